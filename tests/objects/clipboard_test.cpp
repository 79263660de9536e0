// The "clipboard" class over the in-memory clipboard: what kinds of data a
// clipboard text is, how many objects it holds, message text into a
// message buffer, JSON into a dictionary and back, and the caches that
// keep a second question from reading the clipboard again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/clipboard.h"
#include "data/binbuf.h"
#include "data/compression.h"
#include "data/dictionary.h"
#include "data/tokenizer.h"
#include "kiv.h"
#include "objects/clipboard.h"
#include "objects_fixture.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jwind.h"
#include "support/kernel_fixture.h"

namespace {

// The text a compression of the JSON gives, copied out of the handle before that is freed. A
// failed compression is only recorded: the fatal ASSERT forms cannot be used in a function that
// returns a value.
std::string compressed(const std::string &json)
{
    char **h = sysmem_newhandle(0);
    EXPECT_EQ(compression_compressjson(json.data(), long(json.size()), h), 0);
    // Read as a C string, so the copy ends at the first zero byte; clip() below goes by the length
    // reported instead.
    std::string out(*h);
    sysmem_freehandle(h);
    return out;
}

// Reads the clipboard directly, not through the object under test, so a test can compare what the
// object really left there.
std::string clip()
{
    long len = 0;
    char **h = sysmem_newhandle(0);
    systemclip_gettext(&len, h);
    std::string out(*h, size_t(len));
    sysmem_freehandle(h);
    return out;
}

// Each test gets its own clipboard object, so nothing the object remembers passes from one test to
// the next. The clipboard's text is not reset here: a test has to put its own text before it
// relies on any.
class ClipboardObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the object is made; put() and clip() then work on the same in-memory text
        // as the object.
        kiv::app::clipboard_use_memory(true);
        clipboard_initclass();
        cb_ = static_cast<_clipboard *>(object_new(gensym("nobox"), gensym("clipboard")));
        ASSERT_NE(cb_, nullptr);
    }
    void TearDown() override { object_free(&cb_->ob); }
    void put(const std::string &t) { systemclip_puttext(t.data(), long(t.size())); }

    _clipboard *cb_ = nullptr;
    // Collects posted rows over the whole test; a test clears it just before the call whose rows
    // it wants to look at.
    kivtest::PostRecorder posts_;
};

// The patchers registered now that were not among those given.
std::vector<_jpatcher *> new_patchers(const std::vector<symbol *> &before)
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    std::vector<_jpatcher *> out;
    for (long i = 0; i < n; i++) {
        // Symbols are compared by pointer. An object registered under a name that was already in
        // the snapshot is therefore not reported as new.
        if (std::find(before.begin(), before.end(), names[i]) != before.end())
            continue;
        object *o = object_findregistered(gensym("nobox"), names[i]);
        // A name may have no object behind it any more, hence the null check before the class is
        // asked.
        if (o && object_classname(o) == gensym("jpatcher"))
            out.push_back(reinterpret_cast<_jpatcher *>(o));
    }
    // Only the array of names is released; the symbols in it are not freed here.
    sysmem_freeptr(names);
    return out;
}

// A snapshot of the registered names. It has to be taken before the call under test, since
// new_patchers() and new_editors() report just what is missing from it.
std::vector<symbol *> registered()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    // Copies the pointers, so the array can go right after. With n at 0 the vector is empty, even
    // if names is still null.
    std::vector<symbol *> out(names, names + n);
    sysmem_freeptr(names);
    return out;
}

// The text windows registered now that were not among those given.
std::vector<object *> new_editors(const std::vector<symbol *> &before)
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    std::vector<object *> out;
    for (long i = 0; i < n; i++) {
        if (std::find(before.begin(), before.end(), names[i]) != before.end())
            continue;
        object *o = object_findregistered(gensym("nobox"), names[i]);
        // Same search as new_patchers(), but for the class of the text windows.
        if (o && object_classname(o) == gensym("jed"))
            out.push_back(o);
    }
    sysmem_freeptr(names);
    return out;
}

// "newfrom": patcher data (JSON or message text) opens as a new untitled
// patcher, marked changed; other text opens in an untitled text window,
// changed as if pasted there; no text does nothing.
TEST_F(ClipboardObject, NewfromOpensPatcherDataAsANewUntitledPatcherAndOtherTextAsText)
{
    objtest::init_classes();
    const std::string prefix = jwind_getuntitledprefix();
    struct Case {
        const char *what;
        std::string text;
        long result;
        long boxes; // -1: no patcher made
        long lines;
        bool texted;
    } const cases[] = {
        {"patcher JSON",
         R"({"boxes": [{"box": {"kivclass": "newobj", "id": "obj-1", "text": "t b b",
             "patching_rect": [10, 10, 60, 22]}},
            {"box": {"kivclass": "newobj", "id": "obj-2", "text": "print a",
             "patching_rect": [10, 60, 60, 22]}}],
           "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]})",
         0, 2, 1, false},
        {"message text", "#P newex 10 10 60 196617 t b b;\r#P newex 10 60 60 196617 print a;\r"
                         "#P connect 1 1 0 0;\r",
         0, 2, 1, false},
        {"plain text", "just words", 0, -1, 0, true},
        {"attribute JSON", R"({"attributes": {"a": 1}})", 0, -1, 0, true},
        {"nothing", "", -1, -1, 0, false},
    };
    // The objects found for a case are freed within its pass, so the next case starts without
    // them.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        put(k.text);
        posts_.clear();
        // Taken after the text is put and right before the call, so that what newfrom opens is the
        // difference.
        const std::vector<symbol *> before = registered();
        EXPECT_EQ(clipboard_newfrom(cb_), k.result);
        std::vector<_jpatcher *> made = new_patchers(before);
        bool texted = false;
        for (object *ed : new_editors(before)) {
            char *text = nullptr;
            // The window hands over a buffer which the caller has to free; the pointer stays null
            // if it gives none.
            object_method(ed, gensym("gettext"), &text);
            const std::string title = object_attr_getsym(ed, gensym("title"))->name;
            // One window must meet all the conditions at once: the exact clipboard text, a title
            // starting with the untitled prefix, and the changed mark.
            texted = texted || (text && k.text == text && title.rfind(prefix, 0) == 0 &&
                                object_attr_getlong(ed, gensym("dirty")) == 1);
            if (text)
                sysmem_freeptr(text);
            object_free(ed);
        }
        EXPECT_EQ(texted, k.texted);
        // No patcher is expected here, and the checks below would take the front of an empty
        // vector.
        if (k.boxes < 0) {
            EXPECT_TRUE(made.empty());
            continue;
        }
        // Fatal, because front() needs an element.
        ASSERT_EQ(made.size(), 1u);
        _jpatcher *p = made.front();
        EXPECT_EQ(jpatcher_getboxcount(p), k.boxes);
        EXPECT_EQ(jpatcher_getlinecount(p), k.lines);
        const std::string name = object_attr_getsym(&p->p_ob, gensym("name"))->name;
        // rfind with position 0 can only match at the start, so 0 means the name begins with the
        // prefix.
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("dirty")), 1);
        object_free(&p->p_ob);
    }
}

TEST_F(ClipboardObject, EachTextHasItsDataTypesAndObjectCount)
{
    const std::string patcher_json =
        R"({"boxes": [{"box": {"id": "obj-1"}}, {"box": {"id": "obj-2"}}], "lines": []})";
    // The types are bits added up: 1 for any text that is not empty, 2 for message text, 4 for
    // patcher JSON and 16 for attribute JSON. So message text gives 1 + 2 = 3, patcher JSON 1 + 4
    // = 5 and attribute JSON 1 + 16 = 17. The count leaves out comments: newex, message and
    // comment give 2.
    struct Case {
        const char *what;
        std::string text;
        long types;
        long count;
    } const cases[] = {
        {"empty", "", 0, 0},
        {"plain text", "hello", 1, 0},
        {"message text after blanks", "  \r\n#N vpatcher 1 2 3 4;\r#P newex 1 2 3 4 t;\r", 3, 1},
        {"header in the middle is not message text", "x kiv v2;\r#P newex;", 1, 0},
        {"connect and pop are no objects",
         "#P newex 1 2 3 4 a;\r#P connect 0 0 1 0;\r#P pop;\r#P fasten 1;\r", 3, 1},
        {"three objects count two", "#P newex a;\r#P message b;\r#P comment c;\r", 3, 2},
        {"copy count wins", "#P window clipboard copycount 1;\r#P newex a;\r#P newex b;\r", 3, 1},
        {"patcher JSON with two boxes", patcher_json, 5, 2},
        {"patcher JSON with one box", R"({"boxes": [{"box": {"id": "a"}}]})", 5, 1},
        {"patcher JSON without boxes", R"({"boxes": []})", 5, 0},
        {"both keys is patcher JSON", R"({"attributes": {}, "boxes": []})", 5, 0},
        {"attribute JSON", R"({"attributes": {"a": 1}})", 17, 0},
        {"JSON of another kind", R"({"x": 1})", 1, 0},
        {"compressed JSON counts nothing", compressed(patcher_json), 5, 0},
    };
    // The same object answers for each text in turn, so an answer kept from the case before would
    // show up wherever the two differ.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.text);
        EXPECT_EQ(clipboard_datatypes(cb_), c.types);
        EXPECT_EQ(clipboard_objectcount(cb_), c.count);
        // The answer is 1 or 0, not the bit itself: for types 5 the mask gives 4, but 1 is
        // expected.
        EXPECT_EQ(clipboard_hasdatatype(cb_, 4), (c.types & 4) ? 1 : 0);
    }
}

TEST_F(ClipboardObject, TwoQuestionsWithoutAChangeReadTheClipboardOnce)
{
    put("#P newex a;\r");
    // The counter runs on across tests, so only its growth from here is compared.
    const long reads = kiv::app::clipboard_reads();
    EXPECT_EQ(clipboard_datatypes(cb_), 3);
    EXPECT_EQ(clipboard_datatypes(cb_), 3);
    EXPECT_EQ(clipboard_hasdatatype(cb_, 2), 1);
    // Three questions, one read: hasdatatype answers from what datatypes has kept.
    EXPECT_EQ(kiv::app::clipboard_reads(), reads + 1);
    EXPECT_EQ(clipboard_objectcount(cb_), 1);
    EXPECT_EQ(clipboard_objectcount(cb_), 1);
    // The object count is kept apart from the types, so its first question costs a second read and
    // its repeat none.
    EXPECT_EQ(kiv::app::clipboard_reads(), reads + 2);
    // New text must outdate both kept answers: types go from 3 to 1 and the count from 1 to 0.
    put("hello");
    EXPECT_EQ(clipboard_datatypes(cb_), 1);
    EXPECT_EQ(clipboard_objectcount(cb_), 0);
}

TEST_F(ClipboardObject, TobinbufWrapsOnlyTextWithoutTheHeaderAndAnswersWhetherItWasThere)
{
    // The wrap argument works both ways. Going in, 1 asks for wrapping; coming out, it says
    // whether the header was found in the text. In the last case 1 goes in and 1 comes back, and
    // the text stays as it was.
    struct Case {
        const char *what;
        std::string text;
        short wrap_in;
        short wrap_out;
        const char *first; // the first symbol of the buffer
    } const cases[] = {
        {"bare lines wrapped", "#P newex 1 2 3 4 t;\r", 1, 0, "kiv v2;"},
        {"bare lines not asked to wrap", "#P newex 1 2 3 4 t;\r", 0, 0, "#P newex"},
        {"header in the middle is found and not wrapped", "x kiv v2;\r#P pop;\r", 1, 1, "x kiv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.text);
        binbuf *b = binbuf_new();
        short wrap = c.wrap_in;
        // Sets the reader to 0 and keeps the former setting. The same call after the conversion
        // puts that back and, by its return value, shows that the conversion left 0 behind.
        const long reader = cmdlex_setoldreadatom(0);
        EXPECT_EQ(clipboard_tobinbuf(cb_, b, &wrap), 0);
        // The older reader is switched on for the parse only.
        EXPECT_EQ(cmdlex_setoldreadatom(reader), 0);
        EXPECT_EQ(wrap, c.wrap_out);
        char **h = sysmem_newhandle(0);
        long len = 0;
        ASSERT_EQ(binbuf_totext(b, h, &len), 0);
        const std::string text(*h, size_t(len));
        sysmem_freehandle(h);
        EXPECT_EQ(text.rfind(c.first, 0), 0u) << text;
        // Only the first case gets here. Wrapping puts the header and a window line in front and a
        // closing pop behind.
        if (c.wrap_in && !c.wrap_out) {
            EXPECT_EQ(text, "kiv v2;\r#N vpatcher 100 100 700 500;\r#P newex 1 2 3 4 t;\r#P pop;\r");
        }
        object_free(b);
    }
}

TEST_F(ClipboardObject, DictionariesGoOutAsJsonOrCompressedAndComeBack)
{
    _dictionary *d = dictionary_new();
    // The value is a plain number, not a list of boxes, yet the types below are still 5: the key
    // is enough.
    dictionary_appendlong(d, gensym("boxes"), 7);
    for (long flag : {0L, 1L}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(clipboard_fromdictionary_compress(cb_, d, flag), 0);
        // The marker is in the text only when compression was asked for.
        EXPECT_EQ(clip().find("begin_kiv5_patcher") != std::string::npos, flag == 1);
        EXPECT_EQ(clipboard_datatypes(cb_), 5);
        _dictionary *back = nullptr;
        ASSERT_EQ(clipboard_todictionary(cb_, &back), 0);
        ASSERT_NE(back, nullptr);
        atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(back, gensym("boxes"), &v), 0);
        EXPECT_EQ(v, 7);
        // The dictionary returned belongs to the caller, and each round makes a new one.
        object_free(back);
    }
    object_free(d);
}

TEST_F(ClipboardObject, TextThatIsNoDictionaryGivesNone)
{
    _dictionary *out = nullptr;
    // Without a place for the result the call fails.
    EXPECT_EQ(clipboard_todictionary(cb_, nullptr), -1);
    // Valid JSON, but its top level is an array, so there is no dictionary to give.
    put("[1, 2]");
    EXPECT_EQ(clipboard_todictionary(cb_, &out), -1);
    EXPECT_EQ(out, nullptr);
    posts_.clear();
    put("{\"boxes\": [1, }");
    EXPECT_NE(clipboard_todictionary(cb_, &out), 0);
    EXPECT_EQ(out, nullptr);
    // The conversion's error, then the reader's own words.
    const auto rows = posts_.rows();
    auto at = std::find_if(rows.begin(), rows.end(), [](const kivtest::PostedRow &r) {
        return r.text == "clipboard JSON conversion";
    });
    // Fatal, as the row is dereferenced next; the same goes for the row after it.
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(at->kind, 1);
    ASSERT_NE(at + 1, rows.end());
    EXPECT_EQ((at + 1)->kind, 1);
    EXPECT_NE((at + 1)->text.find("line="), std::string::npos) << (at + 1)->text;
    // Compressed text that does not decode is refused without a parse.
    std::string broken = compressed("{\"boxes\": []}");
    // Flipping the lowest bit always changes the character. The place is counted from the first
    // dot, which the compressed text has to contain.
    broken[broken.find('.') + 3] ^= 0x01;
    put(broken);
    posts_.clear();
    EXPECT_EQ(clipboard_todictionary(cb_, &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ClipboardObject, CopyTextSizesDataAndTheCallsThatDoNothing)
{
    put("#P window clipboard copytext \"some words\" #E;\r");
    char **h = sysmem_newhandle(0);
    EXPECT_EQ(clipboard_getcopytext(cb_, h), 0);
    EXPECT_STREQ(*h, "some words");
    put("#P newex a;\r");
    // Message text without a copytext line has none to give.
    EXPECT_EQ(clipboard_getcopytext(cb_, h), -1);
    put("hello");
    // The size is the five characters, without a terminating zero. Type 8 is not on the clipboard,
    // so its size is 0 and getting it fails.
    EXPECT_EQ(clipboard_getdatasize(cb_, 1), 5);
    EXPECT_EQ(clipboard_getdatasize(cb_, 8), 0);
    EXPECT_EQ(clipboard_getdata(cb_, h, 1), 0);
    EXPECT_STREQ(*h, "hello");
    EXPECT_EQ(clipboard_getdata(cb_, h, 8), -1);
    // A refused type must leave the clipboard alone, which the next line checks.
    EXPECT_EQ(clipboard_setdata(cb_, 3, 8, "abc"), -1);
    EXPECT_EQ(clip(), "hello");
    EXPECT_EQ(clipboard_setdata(cb_, 3, 1, "abc"), 0);
    EXPECT_EQ(clip(), "abc");
    // Clearing reports success but keeps the text, so "abc" is still there.
    EXPECT_EQ(clipboard_clear(cb_), 0);
    EXPECT_EQ(clip(), "abc");
    void *surface = nullptr;
    EXPECT_EQ(clipboard_getimage(cb_, &surface), -1);
    sysmem_freehandle(h);
}

} // namespace
