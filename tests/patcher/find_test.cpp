// The patcher's text services: finding boxes, the file list, help names,
// descriptions, window titles and unique global patcher names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patcher/jpatcher_find.h"
#include "patcher/patcher_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

// The boxes string goes into the array verbatim, so a caller with several boxes must put the
// commas between them itself. An empty string gives a patcher with an empty boxes array.
std::string patcher_json(const std::string &boxes)
{
    return R"({"patcher": {"rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)" + boxes +
           R"(], "lines": []}})";
}

// extra lands straight after the closing quote of the text, so it must start with a comma, as in ,
// "varname": "x". Neither id nor text is escaped: a quote or backslash in them would break the
// JSON.
std::string newobj(const char *id, const char *text, const std::string &extra = "")
{
    return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
           R"(", "patching_rect": [10.0, 30.0, 60.0, 22.0], "text": ")" + text + "\"" + extra +
           "}}";
}

// A class loaded from a file, as an external's is.
kivclass *external_class(pathid path)
{
    // The class is made and registered once per process, on the first call. Later calls get the
    // same class and only change its path.
    static kivclass *c = [] {
        // The unary plus turns the lambda into a plain function pointer, which rules out captures.
        // The constructor therefore looks its class up by name instead of using k.
        kivclass *k = class_new("kivtestext", kivtest::M(+[](symbol *, long, atom *) -> void * {
                                    return object_alloc(class_findbyname(gensym("box"),
                                                                         gensym("kivtestext")));
                                }),
                                nullptr, sizeof(object), nullptr, A_GIMME, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    // Set on every call, because the class outlives the test that made it and each test has its
    // own folder.
    class_setpath(c, short(path));
    return c;
}

// The text windows registered now, oldest first.
std::vector<object *> text_windows()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    std::vector<object *> out;
    for (long i = 0; i < n; i++) {
        object *o = object_findregistered(gensym("nobox"), names[i]);
        // Other kinds of object can be registered under nobox too, so only those of class jed are
        // kept.
        if (o && object_classname(o) == gensym("jed"))
            out.push_back(o);
    }
    sysmem_freeptr(names);
    return out;
}

// Gives each test an empty folder named after it and registered as a path, so that files are found
// by name through path_. Text windows still open at the end are freed here.
class FindTest : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = kivtest::sandbox() + "/find/" + info->name();
        // Files left by an earlier run would otherwise still be found by name and could change the
        // results.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        // text_windows returns a separate vector, so freeing an object cannot disturb the loop.
        for (object *j : text_windows())
            object_free(j);
        PatcherTest::TearDown();
    }
    void write(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before load reads it back.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    // Goes through a real file rather than parsing the JSON directly, so the patcher also gets a
    // file name and path. Null when the file does not load.
    _jpatcher *load(const std::string &name, const std::string &json)
    {
        write(name, json);
        object *o = fileload(name.c_str(), path_);
        return o ? keep(reinterpret_cast<_jpatcher *>(o)) : nullptr;
    }
    // Follows id to box to object. The result is null when there is no such box or when its object
    // is not a patcher, so tests check it before use.
    static _jpatcher *sub(_jpatcher *p, const char *id)
    {
        _jbox *b = jpatcher_getboxfromid(p, gensym(id));
        object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
        return jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
    }

    std::string folder_;
    pathid path_ = 0;
};

TEST_F(FindTest, FlagsChooseWhatIsSearchedAndHow)
{
    // The inner patcher uses the id obj-1 again, as its parent does. Matches in here are expected
    // as a count in pairs, not as box ids.
    const std::string inner =
        R"(, "patcher": {"boxes": [)" + newobj("obj-1", "+ 2") + "," + newobj("obj-2", "+ 3") +
        R"(], "lines": []})";
    _jpatcher *p = load("find.kivpat",
                        patcher_json(newobj("obj-1", "+ 1", R"(, "varname": "Égal")") + "," +
                                     newobj("obj-3", "p inner", inner)));
    ASSERT_NE(p, nullptr);
    _jpatcher *in = sub(p, "obj-3");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(jpatcher_getboxcount(in), 2);
    const std::string pat = in->p_patcherid->name;

    constexpr long C = JPATCHER_FIND_CLASSNAME, T = JPATCHER_FIND_TEXT,
                   V = JPATCHER_FIND_VARNAME, CASE = JPATCHER_FIND_CASESENSITIVE,
                   WHOLE = JPATCHER_FIND_WHOLE;
    // boxes holds the ids expected from the searched patcher itself; pairs holds, for each
    // subpatcher with matches, its patcher id and the number of matches.
    struct Case {
        const char *pattern;
        long flags;
        std::vector<std::string> boxes;
        std::vector<std::pair<std::string, long>> pairs;
    };
    // Class names are those of the objects, not the typed text: "p inner" holds a jpatcher, so
    // "jpat" finds obj-3. Likewise "+ 3" finds nothing by class, since that box's class is just
    // "+".
    const Case cases[] = {
        {"+", C, {"obj-1"}, {{pat, 2}}},          // two matches in one subpatcher: one pair
        {"jpat", C, {"obj-3"}, {}},               // the beginning of a class name
        {"jpat", C | WHOLE, {}, {}},              // ... but not the whole name
        {"jpatcher", C | WHOLE, {"obj-3"}, {}},
        {"+ 1", T, {"obj-1"}, {}},
        {"+", T | WHOLE, {}, {}},
        {"P INNER", T, {"obj-3"}, {}},            // capitals find lower case
        {"P INNER", T | CASE, {}, {}},
        {"égal", V, {"obj-1"}, {}},
        {"ÉGAL", V, {"obj-1"}, {}},               // folded beyond ASCII
        {"égal", V | CASE, {}, {}},
        {"+ 3", C | V, {}, {}},                   // text not searched
        {"", C | T | V, {}, {}},                  // an empty pattern finds nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.flags));
        long nb = -1, np = -1;
        atom *boxes = nullptr, *pairs = nullptr;
        ASSERT_EQ(jpatcher_find(p, gensym(c.pattern), c.flags, &nb, &boxes, &np, &pairs), 0);
        std::vector<std::string> got_boxes;
        for (long i = 0; i < nb; i++)
            got_boxes.push_back(atom_getsym(boxes + i)->name);
        std::vector<std::pair<std::string, long>> got_pairs;
        // The pairs come as one flat array of 2 * np atoms: the id at 2i, the count at 2i + 1.
        for (long i = 0; i < np; i++)
            got_pairs.emplace_back(atom_getsym(pairs + 2 * i)->name,
                                   long(atom_getlong(pairs + 2 * i + 1)));
        EXPECT_EQ(got_boxes, c.boxes);
        EXPECT_EQ(got_pairs, c.pairs);
        // Both arrays belong to the caller and are freed after each case.
        sysmem_freeptr(boxes);
        sysmem_freeptr(pairs);
    }
    // The counts start at 5 so that the zeros below prove a refused call resets them.
    long nb = 5, np = 5;
    atom *boxes = nullptr, *pairs = nullptr;
    // A null pattern is an error, unlike the empty one above, which returns 0 with no matches.
    EXPECT_EQ(jpatcher_find(p, nullptr, C, &nb, &boxes, &np, &pairs), -1);
    EXPECT_EQ(nb, 0);
    EXPECT_EQ(np, 0);
    EXPECT_EQ(jpatcher_find(p, gensym("+"), C, &nb, nullptr, &np, &pairs), -1);
}

TEST_F(FindTest, TheFileListNamesEachAbstractionAndExternalOnce)
{
    std::filesystem::create_directories(folder_ + "/ext");
    const pathid ext = kivtest::register_path(folder_ + "/ext");
    external_class(ext);
    // The abstraction contains the external as well, so the class turns up both directly and
    // inside every copy of fwlabs, and must still get a single line.
    write("fwlabs.kivpat", patcher_json(newobj("obj-1", "kivtestext")));
    std::string boxes;
    for (int i = 1; i <= 3; i++)
        boxes += (i > 1 ? "," : "") + newobj(("obj-" + std::to_string(i)).c_str(), "fwlabs");
    for (int i = 4; i <= 6; i++)
        boxes += "," + newobj(("obj-" + std::to_string(i)).c_str(), "kivtestext");
    _jpatcher *p = load("fltop.kivpat", patcher_json(boxes));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(sub(p, "obj-2"), nullptr);
    const std::vector<object *> before = text_windows();
    jpatcher_listfiles(p);
    std::vector<object *> after = text_windows();
    ASSERT_EQ(after.size(), before.size() + 1);
    object *ed = after.back();
    // The new window is the one that was not there before the call, wherever it stands in the
    // list.
    for (object *o : after)
        if (std::find(before.begin(), before.end(), o) == before.end())
            ed = o;
    EXPECT_EQ(object_attr_getsym(ed, gensym("title")), gensym("File List (fltop)"));
    EXPECT_EQ(object_attr_getchar(ed, gensym("dirty")), 0);
    char folder[KIV_PATH_BUFSIZE] = "";
    path_topathname(ext, "", folder);
    // The longest name ("kivtestext.kvo", 14) and 19 make the column.
    const std::vector<std::string> expected = {
        "Externals and subpatcher files for fltop:\n",
        "Abstraction    fwlabs.kivpat     " + std::string(jpatcher_getfilepath(sub(p, "obj-2"))->name) +
            "\n",
        "Kiv Object     kivtestext.kvo    " + std::string(folder) + "\n",
    };
    // In the rows above, the kind takes 15 characters and the file name is padded to 18, so paths
    // start at 15 + 18 = 33, which is 14 + 19.
    std::string all;
    for (const std::string &line : expected)
        all += line;
    char *text = nullptr;
    object_method(ed, gensym("gettext"), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), all);
    sysmem_freeptr(text);
    // The class lives on after this test, so its path is cleared rather than left pointing at this
    // test's folder.
    class_setpath(external_class(ext), 0);
}

TEST_F(FindTest, HelpNamesAndDescriptions)
{
    write("fwhelp.kivpat", patcher_json(""));
    // Only fwhelp gets a help file; that is the one difference between the two abstractions, and
    // it decides which help name is expected.
    write("fwhelp.kivhelp", "{}");
    write("fwnohelp.kivpat", patcher_json(""));
    const std::string inner = R"(, "patcher": {"boxes": [], "lines": []})";
    _jpatcher *p = load("helptop.kivpat",
                        patcher_json(newobj("obj-1", "p inner 7", inner) + "," +
                                     newobj("obj-2", "fwhelp") + "," +
                                     newobj("obj-3", "fwnohelp")));
    ASSERT_NE(p, nullptr);
    _jpatcher *bp_top = keep(ptest::new_patcher());
    // A patcher held by a box that is not an object box: the expected help name and description
    // start from testbox, not from "patcher" or "abstraction".
    _jbox *holder = ptest::make_box(bp_top);
    _jpatcher *bp = ptest::from_dictionary();
    ptest::hold_subpatcher(holder, bp);
    jpatcher_filename(bp, "x.kivpat", 0);
    _jpatcher *untitled = keep(ptest::new_patcher());
    _jpatcher *titled = keep(ptest::new_patcher());
    object_attr_setsym(&titled->p_ob, gensym("title"), gensym("My Title"));

    const pathid saved = path_getdefault();
    // Makes the test's folder the default path while names are looked up; the former default is
    // put back after the loop.
    path_setdefault(path_, 0);
    struct Case {
        const char *what;
        _jpatcher *p;
        const char *help;
        const char *description;
    };
    // A patcher that no box holds has an empty description, and its help name is its title, its
    // file name without the extension, or "patcher".
    const Case cases[] = {
        {"object-box subpatcher", sub(p, "obj-1"), "patcher", "subpatcher inner 7"},
        {"abstraction with help", sub(p, "obj-2"), "fwhelp", "abstraction fwhelp.kivpat"},
        {"abstraction without", sub(p, "obj-3"), "patcher", "abstraction fwnohelp.kivpat"},
        {"bpatcher", bp, "testbox", "testbox x.kivpat"},
        {"top-level file", p, "helptop", ""},
        {"titled", titled, "My Title", ""},
        {"untitled", untitled, "patcher", ""},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.p, nullptr) << c.what;
        char help[JPATCHER_HELPNAME_BUFSIZE];
        jpatcher_helpname(c.p, help);
        EXPECT_STREQ(help, c.help) << c.what;
        char description[JPATCHER_DESCRIPTION_BUFSIZE];
        jpatcher_getdescription(c.p, description, sizeof description);
        EXPECT_STREQ(description, c.description) << c.what;
    }
    path_setdefault(saved, 0);
    // Nine bytes leave room for eight characters and the terminating zero, so "abstraction
    // fwhelp.kivpat" is cut to "abstract".
    char cut[9];
    jpatcher_getdescription(sub(p, "obj-2"), cut, sizeof cut);
    EXPECT_STREQ(cut, "abstract");
}

TEST_F(FindTest, WindowTitlesPreferTheTitle)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // Starts at -1 so that the 0 expected below must have been written by the call.
    long flag = -1;
    EXPECT_EQ(jpatcher_get_windowtitle(p, &flag), gensym(""));
    EXPECT_EQ(flag, 0);
    jpatcher_filename(p, "named.kivpat", 0);
    EXPECT_EQ(jpatcher_get_windowtitle(p, &flag), gensym("named"));
    EXPECT_EQ(flag, 0);
    // The file name is still set here, so this shows the title winning over it; the flag turns to
    // 1 to say the name came from the title.
    object_attr_setsym(&p->p_ob, gensym("title"), gensym("Shown"));
    EXPECT_EQ(jpatcher_get_windowtitle(p, &flag), gensym("Shown"));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(jpatcher_get_windowtitle(p, nullptr), gensym("Shown"));
    // Giving p this file name is not enough for it to be reported as an open window.
    EXPECT_EQ(jpatcher_windowalreadyopen("named.kivpat", 0), nullptr);
}

TEST_F(FindTest, GlobalNamesTakenByAnotherPatcherGetANumber)
{
    _jpatcher *a = keep(ptest::new_patcher());
    _jpatcher *b = keep(ptest::new_patcher());
    _jpatcher *c = keep(ptest::new_patcher());
    symbol *g = gensym("kivtestglobal");
    object_attr_setsym(&a->p_ob, gensym("globalpatchername"), g);
    // Setting the attribute already resolves the clash: b asks for the name a holds and ends up
    // with [1] appended.
    object_attr_setsym(&b->p_ob, gensym("globalpatchername"), g);
    EXPECT_EQ(a->p_globalpatchername, g);
    EXPECT_EQ(b->p_globalpatchername, gensym("kivtestglobal[1]"));
    EXPECT_EQ(jpatcher_uniqueglobalpatchername(a, g), g) << "a holds it";
    // A patcher's own name does not count against it, so b gets [1] again rather than moving on to
    // [2].
    EXPECT_EQ(jpatcher_uniqueglobalpatchername(b, g), gensym("kivtestglobal[1]"));
    // For c both the plain name and [1] are taken, by a and b, so the first free number is 2.
    EXPECT_EQ(jpatcher_uniqueglobalpatchername(c, g), gensym("kivtestglobal[2]"));
    EXPECT_EQ(jpatcher_uniqueglobalpatchername(c, gensym("kivtestfree")), gensym("kivtestfree"));
}

} // namespace
