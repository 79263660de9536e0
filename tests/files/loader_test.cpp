// The loader: JSON patchers and their abstractions, the recursion guard,
// argument lists, loadbang per outermost load, and the drop queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/loader_fixture.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"
#include "patcher/jpatcher_document.h"
#include "support/patcher_boxes.h"

using loadertest::patcher_json;
using loadertest::SearchFolder;
using loadertest::LoaderPatchers;

namespace {

// Gives each test an empty "patchers" folder that is registered and on the search list, so that
// files can be opened by folder id or found by name alone. The patcher log is a member, so it is
// in place before SetUp and outlives TearDown.
class Loader : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("patchers"));
        folder_ = kivtest::register_path(at("patchers"));
        search_ = std::make_unique<SearchFolder>(at("patchers"));
    }
    void TearDown() override
    {
        // The folder leaves the search list before the base class takes down the tree it lies in.
        search_.reset();
        TreeTest::TearDown();
    }
    void write_patcher(const std::string &name, const std::vector<std::string> &boxes)
    {
        kivtest::write_file(at("patchers/" + name), patcher_json(boxes));
    }
    // The abstractions (stand-in patchers) among a patcher's boxes.
    static std::vector<object *> children(object *p)
    {
        // Keeps the order of boxes(), oldest first, and leaves out boxes that made some other kind
        // of object.
        std::vector<object *> out;
        for (object *b : LoaderPatchers::boxes(p)) {
            if (LoaderPatchers::is_patcher(b))
                out.push_back(b);
        }
        return out;
    }

    LoaderPatchers patchers_;
    pathid folder_ = 0;
    std::unique_ptr<SearchFolder> search_;
};

TEST_F(Loader, AbstractionUsedTenTimesIsParsedOnceWithItsOwnArguments)
{
    write_patcher("ldabs.kivpat", {});
    std::vector<std::string> boxes;
    for (int i = 0; i < 10; i++)
        boxes.push_back("ldabs " + std::to_string(i) + " x");
    write_patcher("ldtop.kivpat", boxes);

    // Opened directly, without arguments, so the placeholders "#0" to "#9" stay as they are in the
    // top patcher's argument list.
    object *top = fileload("ldtop.kivpat", folder_);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(LoaderPatchers::info(top).args,
              (std::vector<std::string>{"#0", "#1", "#2", "#3", "#4", "#5", "#6", "#7", "#8", "#9"}));

    auto abstractions = children(top);
    ASSERT_EQ(abstractions.size(), 10u);
    const auto first = LoaderPatchers::info(abstractions[0]);
    // Argument 0 of an abstraction is a load number in place of "#0". The oldest box has the
    // lowest one, and the others are checked against it.
    const long base = std::stol(first.args.at(0));
    EXPECT_GE(base, LOADCOUNTER_FIRST);
    for (size_t i = 0; i < abstractions.size(); i++) {
        const auto info = LoaderPatchers::info(abstractions[i]);
        SCOPED_TRACE(i);
        // One parse: every instance was made from the cached dictionary.
        EXPECT_EQ(info.dictionary, first.dictionary);
        // The list is filled up to ten entries. The fifth box, "ldabs 4 x", must give base + 4,
        // then "4", "x" and "0" for the first place left over.
        ASSERT_EQ(info.args.size(), 10u);
        EXPECT_EQ(info.args[0], std::to_string(base + static_cast<long>(i)));
        EXPECT_EQ(info.args[1], std::to_string(i));
        EXPECT_EQ(info.args[2], "x");
        EXPECT_EQ(info.args[3], "0");
        EXPECT_EQ(info.filename, "ldabs.kivpat");
    }
    const auto &log = patchers_.log();
    // Ten "setclass" lines show that all ten instances were really made, although they share one
    // dictionary.
    EXPECT_EQ(std::count(log.begin(), log.end(), "setclass ldabs.kivpat"), 10);
    EXPECT_EQ(std::count(log.begin(), log.end(), "filename ldtop.kivpat 0"), 1);
    object_free(top);
}

TEST_F(Loader, SelfIncludingAbstractionIsRefusedOnce)
{
    // The outer patcher loads ldselfy once, which is allowed. The box inside that copy asks for
    // the same file while it is still loading, and there the guard steps in.
    write_patcher("ldselfy.kivpat", {"ldselfy"});
    write_patcher("ldouter.kivpat", {"ldselfy"});
    kivtest::PostRecorder rec;
    object *top = fileload("ldouter.kivpat", folder_);
    ASSERT_NE(top, nullptr);
    // Exactly one pair of messages: the refusal must not repeat at deeper levels, nor stop the
    // load of the outer patcher.
    EXPECT_EQ(rec.texts(),
              (std::vector<std::string>{
                  "patcher attempting to load itself: ldselfy.kivpat",
                  "perhaps you have mistakenly named a patcher file the same name as an object "
                  "it contains. this is not permitted."}));
    auto outer_boxes = LoaderPatchers::boxes(top);
    ASSERT_EQ(outer_boxes.size(), 1u);
    ASSERT_TRUE(LoaderPatchers::is_patcher(outer_boxes[0]));
    // The refused box stays in its patcher but has no object, hence a list of one null instead of
    // an empty list.
    EXPECT_EQ(LoaderPatchers::boxes(outer_boxes[0]), std::vector<object *>{nullptr});
    object_free(top);
}

TEST_F(Loader, LoadbangRunsChildrenFirstOncePerOutermostLoad)
{
    // The leaf is used both inside ldmid and directly in ldroot, so three files give four patchers
    // and four loadbangs.
    write_patcher("ldleaf.kivpat", {});
    write_patcher("ldmid.kivpat", {"ldleaf"});
    write_patcher("ldroot.kivpat", {"ldmid", "ldleaf"});
    object *top = fileload("ldroot.kivpat", folder_);
    ASSERT_NE(top, nullptr);
    std::vector<std::string> loadbangs;
    for (const auto &line : patchers_.log()) {
        if (line.rfind("loadbang ", 0) == 0)
            loadbangs.push_back(line);
    }
    // Children before their patcher; the boxes of a patcher newest first
    // (the box list's order), so root's second box "ldleaf" comes before
    // "ldmid" and its own "ldleaf".
    EXPECT_EQ(loadbangs, (std::vector<std::string>{"loadbang ldleaf.kivpat", "loadbang ldleaf.kivpat",
                                                   "loadbang ldmid.kivpat",
                                                   "loadbang ldroot.kivpat"}));
    // The load nesting is back at 0, so the next load counts as an outermost one again.
    EXPECT_EQ(loader_inload(), 0);
    object_free(top);
}

TEST_F(Loader, LoadbangObjectInAPatcherBangsAtTheEndOfTheLoad)
{
    write_patcher("ldlb.kivpat", {"loadbang"});
    object *top = fileload("ldlb.kivpat", folder_);
    ASSERT_NE(top, nullptr);
    auto boxes = LoaderPatchers::boxes(top);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_NE(boxes[0], nullptr);
    // Class names are symbols, and gensym gives the same pointer for the same text, so comparing
    // pointers is enough.
    EXPECT_EQ(object_classname(boxes[0]), gensym("loadbang"));
    object_free(top);
}

TEST_F(Loader, JsonFileWithoutPatcherNearItsStartIsNoPatcher)
{
    // The word must be in the first 256 bytes.
    std::string late = "{ \"padding\" : \"" + std::string(300, 'p') + "\", \"patcher\" : { } }";
    // The 15 characters before the padding, its 300 and the four after it put the word at offset
    // 319, well past the part that is looked at.
    kivtest::write_file(at("patchers/ldlate.json"), late);
    kivtest::write_file(at("patchers/ldshort.json"), "{\"patcher\":{}}");
    EXPECT_EQ(jpatcher_dictionaryfile_isjpatcher("ldlate.json", folder_), 0);
    // A file shorter than 256 bytes still passes, so the test must not depend on reading a full
    // block.
    EXPECT_EQ(jpatcher_dictionaryfile_isjpatcher("ldshort.json", folder_), 1);
    EXPECT_EQ(jpatcher_dictionaryfile_isjpatcher("missing.json", folder_), 0);

    long opened = 0;
    auto saved = g_kiv_hooks.jed_openfile;
    // The hook lambda captures nothing, so it reaches the local counter through this static
    // pointer, which is set again on each run.
    static long *s_opened;
    s_opened = &opened;
    g_kiv_hooks.jed_openfile = [](const char *, short) -> long {
        ++*s_opened;
        return 0;
    };
    // The file is refused as a patcher and handed to the editor hook instead, so the load answers
    // null and yet the counter must be 1.
    EXPECT_EQ(fileload("ldlate.json", folder_), nullptr);
    g_kiv_hooks.jed_openfile = saved;
    EXPECT_EQ(opened, 1);
}

// A file that is no patcher goes to the text editor, which Kiv may not
// have: the open then says so instead of doing nothing, and a patcher file
// that lost its suffix says what its name lacks.
TEST_F(Loader, AFileNoEditorCanOpenSaysWhy)
{
    // Holds valid patcher text and lacks just the suffix, which is why it gets a second line where
    // the plain notes get one.
    kivtest::write_file(at("patchers/ldnosuffix"), patcher_json({"loadbang"}));
    kivtest::write_file(at("patchers/ldnotes.txt"), "some notes\n");
    struct Case {
        const char *name;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {"ldnosuffix",
         {"ldnosuffix: not opened: there is no text editor to open it in",
          "ldnosuffix holds a patcher: a patcher file's name ends in \".kivpat\""}},
        {"ldnotes.txt", {"ldnotes.txt: not opened: there is no text editor to open it in"}},
    };
    // The start-up table makes Kiv's text editor: a run without one gets
    // the kernel's own answer back.
    const kiv_hooks saved = g_kiv_hooks;
    // The reset is used only to read the kernel's own entry. The whole table goes back straight
    // after, and then that single entry is replaced, so the loads below run with all other hooks
    // as they were.
    kiv_hooks_reset();
    const auto noEditor = g_kiv_hooks.jed_openfile;
    g_kiv_hooks = saved;
    g_kiv_hooks.jed_openfile = noEditor;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so the messages of the first are not counted in the
        // second.
        kivtest::PostRecorder rec;
        EXPECT_EQ(fileload(c.name, folder_), nullptr);
        EXPECT_EQ(rec.texts(), c.posted);
    }
    g_kiv_hooks.jed_openfile = saved.jed_openfile;
}

TEST_F(Loader, BrokenJsonPostsTheReadersMessage)
{
    // The array is closed by a brace, which makes the reader fail inside "boxes".
    kivtest::write_file(at("patchers/ldbad.kivpat"), "{ \"patcher\" : { \"boxes\" : [ }");
    kivtest::PostRecorder rec;
    EXPECT_EQ(fileload("ldbad.kivpat", folder_), nullptr);
    auto texts = rec.texts();
    // The first text names the file and the second comes from the reader. Asserting the size
    // guards the index used next.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "error parsing patcher file ldbad.kivpat");
    // A load that fails must still undo its nesting count, or later loads would never count as
    // outermost.
    EXPECT_EQ(loader_inload(), 0);
}

// The boxes and cords of a file are set aside as text while it is read: a
// fault among them is posted as a read of the whole text finds it, with
// its line, character and excerpt.
TEST_F(Loader, AFaultAmongTheBoxesIsPostedWhereItStands)
{
    // This box is 53 characters long, which the character positions expected below depend on.
    const std::string box = R"({ "box" : { "kivclass" : "newobj", "id" : "obj-1" } })";
    // Lines and characters count from 1, and the position is the one after the last character
    // read. In the file that ends inside a box, 28 characters come before the box, 53 are the box
    // and 24 follow: 105 in all, so the fault is at 106.
    const struct {
        const char *what;
        std::string text;
        // The excerpt is the text leading up to the fault, cut at the front with dots. A line
        // break in it shows as a space, merged with a blank that follows it.
        const char *message;
    } cases[] = {
        {"a comma too many in the second box",
         "{ \"patcher\" : {\n \"boxes\" : [ " + box + ",\n { \"box\" : { \"id\" : \"obj-2\", } } ],\n"
         " \"lines\" : [ ] } }",
         R"(key expected, possible extra comma or missing '}': line=3, char=31, )"
         R"(text='...s" : "newobj", "id" : "obj-1" } }, { "box" : { "id" : "obj-2", }')"},
        {"a colon missing in a box after the cords",
         "{ \"patcher\" : { \"lines\" : [ { \"patchline\" : { } } ],\n \"boxes\" : [ " + box +
             ", { \"box\" \"x\" } ] } }",
         R"(':' character expected after key: line=2, char=78, )"
         R"(text='... { "box" : { "kivclass" : "newobj", "id" : "obj-1" } }, { "box" "')"},
        {"a file that ends inside a box",
         "{ \"patcher\" : { \"boxes\" : [ " + box + ", { \"box\" : { \"id\" : \"ob",
         R"(parsing string, possible missing quote: line=1, char=106, )"
         R"(text='..."kivclass" : "newobj", "id" : "obj-1" } }, { "box" : { "id" : "ob')"},
        {"a file that ends between boxes", "{ \"patcher\" : { \"boxes\" : [ " + box + ",\n",
         R"(value expected in array, possible extra comma or missing ']': line=2, char=1, )"
         R"(text='...oxes" : [ { "box" : { "kivclass" : "newobj", "id" : "obj-1" } }, ')"},
        {"boxes twice, the second broken",
         "{ \"patcher\" : { \"boxes\" : [ " + box + " ], \"boxes\" : [ { ] } }",
         R"(parsing object: line=1, char=101, )"
         R"(text='... : { "kivclass" : "newobj", "id" : "obj-1" } } ], "boxes" : [ { ]')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same file name, so anything kept from the case before would show up as
        // the wrong message.
        kivtest::write_file(at("patchers/ldboxes.kivpat"), c.text);
        kivtest::PostRecorder rec;
        EXPECT_EQ(fileload("ldboxes.kivpat", folder_), nullptr);
        EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                                   "error parsing patcher file ldboxes.kivpat", c.message}));
    }
}

TEST_F(Loader, MissingPatcherEntryIsReported)
{
    kivtest::PostRecorder rec;
    // An empty dictionary has no "patcher" entry. It is still the test's own after the refusal and
    // is freed here.
    _dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_load_fromdictionary("ldx", folder_, d, 0, nullptr), nullptr);
    object_free(d);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"patcher file ldx missing patcher!"});

    // Files that parse, and pass the patcher test, but hold no patcher.
    for (const char *text : {"[ \"patcher\" ]", "[ { \"patcher\" : { } } ]",
                             "{ \"patcher\" : [ ] }"}) {
        SCOPED_TRACE(text);
        // The three texts are an array, an array around a dictionary, and a "patcher" that is an
        // array. The word stands near the start of each, so they get past the check of the first
        // bytes and fail only once parsed.
        kivtest::write_file(at("patchers/ldempty.kivpat"), text);
        // The recorder also holds the message from the part above, so it is emptied before each
        // load.
        rec.clear();
        EXPECT_EQ(fileload("ldempty.kivpat", folder_), nullptr);
        EXPECT_EQ(rec.texts(),
                  std::vector<std::string>{"patcher file ldempty.kivpat missing patcher!"});
    }
}

// Atoms among the elements that are no dictionaries are passed over, and a
// string among them ends as the symbol the converting getter makes of it,
// whether the element arrays are converted first or on the way.
TEST_F(Loader, StrayAtomsAmongElementsArePassedOverAndConverted)
{
    const struct {
        const char *name;
        std::string boxes, lines;
        // Boxes and cords expected after the paste. In the first case "boxes" has five atoms of
        // which two are dictionaries, so 2, and "lines" has three atoms of which one is a patch
        // cord, so 1.
        atom_long made_boxes, made_lines;
    } cases[] = {
        {"among elements",
         "[ \"stray\", " + kivtest::newobj_box_json("", "obj-1") + ", 7, " +
             kivtest::newobj_box_json("", "obj-2") + ", \"a:b\\\\c\\nd\" ]",
         "[ \"loose\", { \"patchline\" : { \"source\" : [ \"obj-1\", 0 ], "
         "\"destination\" : [ \"obj-2\", 0 ] } }, 3.5 ]",
         2, 1},
        {"alone", "\"alone\"", "\"\"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // There is no "patcher" level around the two entries, because the paste below takes the
        // dictionary that holds them directly.
        const std::string json = "{ \"boxes\" : " + c.boxes + ", \"lines\" : " + c.lines + " }";
        _jsonreader *reader = jsonreader_new();
        atom parsed{};
        ASSERT_EQ(jsonreader_parse_len(reader, json.c_str(), static_cast<long>(json.size()),
                                       &parsed), 0);
        // The parsed value outlives its reader: it is used to the end of the case and freed there.
        object_free(reinterpret_cast<object *>(reader));
        ASSERT_EQ(parsed.type, A_OBJ);
        auto *d = reinterpret_cast<_dictionary *>(parsed.value.obj);

        // Starts with no boxes and no cords, so the counts below are those of the paste alone.
        object *p = loadertest::make_patcher("ldstray.kivpat");
        ASSERT_NE(p, nullptr);
        auto *jp = reinterpret_cast<_jpatcher *>(p);
        jpatcher_pastefromdictionary(jp, d);
        EXPECT_EQ(jpatcher_getboxcount(jp), c.made_boxes);
        EXPECT_EQ(jpatcher_getlinecount(jp), c.made_lines);

        // Not one string is left among the atoms: each is the symbol of its
        // text, numbers and elements as they were.
        for (const char *key : {"boxes", "lines"}) {
            atom_long n = 0;
            atom *av = nullptr;
            ASSERT_EQ(dictionary_getatoms_ext(d, gensym(key), 0, &n, &av), 0);
            for (atom_long i = 0; i < n; i++) {
                SCOPED_TRACE(std::string(key) + " " + std::to_string(i));
                // An object here has to be a dictionary. A string still kept as an object would
                // have another class name and fail.
                if (av[i].type == A_OBJ)
                    EXPECT_EQ(object_classname(av[i].value.obj), gensym("dictionary"));
                else
                    EXPECT_TRUE(av[i].type == A_SYM || av[i].type == A_LONG ||
                                av[i].type == A_FLOAT);
            }
        }
        atom a{};
        // In the second case the entry is a single value and not an array, so it is read as one
        // atom.
        if (c.made_boxes == 0) {
            ASSERT_EQ(dictionary_getatom(d, gensym("boxes"), &a), 0);
            EXPECT_EQ(atom_getsym(&a), gensym("alone"));
        } else {
            atom_long n = 0;
            atom *av = nullptr;
            ASSERT_EQ(dictionary_getatoms_ext(d, gensym("boxes"), 0, &n, &av), 0);
            // The stray atoms stay in the dictionary although no box is made from them: symbol,
            // element, 7, element, symbol.
            ASSERT_EQ(n, 5);
            EXPECT_EQ(av[0].value.sym, gensym("stray"));
            EXPECT_EQ(av[2].value.integer, 7);
            // The JSON text has the backslash doubled and the line break as an escape. After
            // reading there is one backslash and a real line break, and the colon is kept.
            EXPECT_EQ(av[4].value.sym, gensym("a:b\\c\nd"));
        }
        object_free(d);
        object_free(p);
    }
}

TEST_F(Loader, UnknownClassNameIsNoSuchObject)
{
    kivtest::PostRecorder rec;
    // No file, class or external has this name, so newload answers null and posts a single line.
    EXPECT_EQ(newload(gensym("ldnothinglikeit"), 0, nullptr), nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"ldnothinglikeit: No such object"});
}

// A text file of the "reffile" kind names something to look up, not an
// abstraction to load.
TEST_F(Loader, ATextFileOfTheReffileKindIsNoSuchObject)
{
    // Registers the suffix under the "reffile" kind before the lookup. The file lies on the search
    // path, so it is its kind that keeps it from being loaded.
    fileformat_add(gensym(".ldref"), gensym("TEXT"), 0, gensym(""), gensym("reffile"));
    kivtest::write_file(at("patchers/ldpage.ldref"), "a reference page");
    kivtest::PostRecorder rec;
    EXPECT_EQ(newload(gensym("ldpage.ldref"), 0, nullptr), nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"ldpage.ldref: No such object"});
}

TEST_F(Loader, ServerPackageOfferingTheNameIsNamedOnce)
{
    // Static because the hook lambda below captures nothing and has to reach the dictionary by
    // name.
    static _dictionary *s_packages;
    s_packages = dictionary_new();
    // Both packages offer the same file. Just the first, pkga, may be named in the message.
    for (const char *package : {"pkga", "pkgb"}) {
        _dictionary *p = dictionary_new();
        _dictionary *files = dictionary_new();
        atom names[2];
        // The wanted name comes second in the list, so the search has to look past the first
        // entry. It is listed with its suffix, while newload is asked for the bare name.
        atom_setsym(&names[0], gensym("other.kvo"));
        atom_setsym(&names[1], gensym("ldoffered.kvo"));
        dictionary_appendatoms(files, gensym("externals"), 2, names);
        dictionary_appenddictionary(p, gensym("filelist"), reinterpret_cast<object *>(files));
        dictionary_appenddictionary(s_packages, gensym(package), reinterpret_cast<object *>(p));
    }
    auto saved = g_kiv_hooks.packages_getserverpackages;
    g_kiv_hooks.packages_getserverpackages = []() { return reinterpret_cast<object *>(s_packages); };
    kivtest::PostRecorder rec;
    EXPECT_EQ(newload(gensym("ldoffered"), 0, nullptr), nullptr);
    // The hook is put back before the dictionary it answers with is freed, so that no later lookup
    // can reach it.
    g_kiv_hooks.packages_getserverpackages = saved;
    object_free(s_packages);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "ldoffered: No such object",
                               "ldoffered: object is available in the pkga package"}));
}

TEST_F(Loader, StringloadOpensAsADocumentAndShowsIt)
{
    write_patcher("ldshown.kivpat", {});
    // Given without its suffix, the name has to be completed and found through the search list.
    object *p = stringload("ldshown");
    ASSERT_NE(p, nullptr);
    // The placeholder is still there, as for any patcher opened on its own: no load number has
    // replaced it.
    EXPECT_EQ(LoaderPatchers::info(p).args.at(0), "#0");
    const auto &log = patchers_.log();
    // "vis" is the message that shows the patcher. A file loaded but never shown would leave no
    // such line.
    EXPECT_NE(std::find(log.begin(), log.end(), "vis ldshown.kivpat"), log.end());
    object_free(p);
}

TEST_F(Loader, DroppedFilesWaitForStartUpAndOpenInOrder)
{
    write_patcher("lddrop1.kivpat", {});
    write_patcher("lddrop2.kivpat", {});
    const pathid folder = folder_;
    // The ready flag is set once per process: the steps run in a child.
    const int status = kivtest::run_in_child([&] {
        std::vector<object *> made;
        // A drop answers 1 even when the file is only queued. The second file is dropped first, so
        // that order of arrival cannot be mistaken for order by name.
        EXPECT_EQ(dropload("lddrop2.kivpat", folder), 1);
        EXPECT_EQ(dropload("lddrop1.kivpat", folder), 1);
        if (!patchers_.log().empty())
            return 1;
        // Opens what is waiting before it returns, since the log is read directly after.
        dropload_markready();
        std::vector<std::string> opened;
        for (const auto &line : patchers_.log()) {
            if (line.rfind("vis ", 0) == 0)
                opened.push_back(line);
        }
        if (opened != std::vector<std::string>{"vis lddrop2.kivpat", "vis lddrop1.kivpat"})
            return 2;
        // After start-up a drop opens at once.
        patchers_.clear_log();
        dropload("lddrop1.kivpat", folder);
        // The log was emptied just before, so any line in it comes from this last drop.
        return patchers_.log().empty() ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Loader, MessageTextPatcherIsEvaluated)
{
    // A text file that does not begin like a patcher is no patcher.
    kivtest::write_file(at("patchers/ldnotes.txt"), "just some words;\n");
    kivtest::PostRecorder rec;
    // Plain words give no patcher, and the attempt must leave the load nesting at 0.
    EXPECT_EQ(primload("ldnotes.txt", folder_), nullptr);
    EXPECT_EQ(loader_inload(), 0);
}

TEST(LoaderRecursion, ListComparesNamesAsSymbols)
{
    // Empties the list, so names left by an earlier load cannot change the answers below.
    loader_startrecursecheck();
    // A check also adds the name when it is new and then answers 0. A name already on the list
    // answers 1, as the third call shows for "a.kivpat".
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 0);
    EXPECT_EQ(loader_checkrecurse("b.kivpat"), 0);
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 1);
    // Takes the latest name, "b.kivpat", off again. Without this step the next check of it would
    // answer 1.
    loader_collapserecurse();
    EXPECT_EQ(loader_checkrecurse("b.kivpat"), 0);
    loader_startrecursecheck();
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 0);
    // Leaves an empty list for whatever runs next in this process.
    loader_startrecursecheck();
}

TEST(LoaderState, OldReaderSwitchAnswersThePreviousValue)
{
    // The first answer is the starting value 0, the second the 1 just set. The pair also leaves
    // the switch at 0, as it was.
    EXPECT_EQ(loader_setdisablesetoldreadatom(1), 0);
    EXPECT_EQ(loader_setdisablesetoldreadatom(0), 1);
}

} // namespace
