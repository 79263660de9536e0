// The text-editor window object headless: its window object is a recording
// stand-in, its owner a recording object. Syntax from the owner or the
// file name, the close answers, saving (and failing to save without losing
// anything), opening files, the selection messages, find, line breaks and
// the hooks filled for the loader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/jed.h"
#include "controls/jed_internal.h"
#include "files/loader.h"
#include "jed_owner.h"
#include "kiv.h"
#include "support/kernel_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "window/findbar.h"

namespace {

// Symbols are interned: the same text gives the same pointer, so the tests can compare symbols
// with EXPECT_EQ.
symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------- the recording window

struct Wind {
    // The header has to come first, because object pointers are cast straight to Wind and back.
    object ob;
    std::vector<std::string> *heard;
};

// The list the next window will write to. SetUp points it at the running test's heard_ before an
// editor can make a window, and TearDown clears it.
std::vector<std::string> *g_heard = nullptr;

void wind_hear(Wind *x, const char *what)
{
    x->heard->push_back(what);
}

// Built and registered once per process; later calls, one for each test, return the same class.
kivclass *wind_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("jedtestwind", kivtest::M(+[](symbol *, long, atom *) -> void * {
                                    // A lambda turned into a plain function pointer cannot capture
                                    // k, so the constructor looks its class up by name. That works
                                    // because registration is done before an instance can be made.
                                    auto *x = reinterpret_cast<Wind *>(
                                        object_alloc(class_findbyname(S("nobox"), S("jedtestwind"))));
                                    // Copied at construction: moving g_heard later does not
                                    // redirect a window that exists already.
                                    x->heard = g_heard;
                                    return x;
                                }),
                                nullptr, sizeof(Wind), nullptr, A_GIMME, 0);
        class_addmethod(k, kivtest::M(+[](Wind *x) { wind_hear(x, "vis"); }), "vis", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Wind *x) { wind_hear(x, "invis"); }), "invis", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Wind *x) { wind_hear(x, "close"); }), "close", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Wind *x) { wind_hear(x, "save"); }), "save", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Wind *x) { wind_hear(x, "saveas"); }), "saveas", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// ---------------------------------------------------- the recording owner

struct Owner {
    // First for the same reason as in Wind: the editor is given &owner->ob and the handlers get it
    // back as an Owner.
    object ob;
    symbol *syntax;        // answered to "getsyntax" (null: none)
    long edsave;           // answered to "edsave"
    short okclose;         // written by "okclose" when not 0
    std::string *closed;   // the text "edclose" brought
    long edcloses;
    long edsaves;
    long copies;           // "copy" commands it took over
};

// The editor reaches its owner by these message names and argument lists. The handlers answer from
// fields that a test sets beforehand, and count or keep what came in.
kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("jedtestowner", kivtest::M(+[](symbol *, long, atom *) -> void * {
                                    auto *x = reinterpret_cast<Owner *>(
                                        object_alloc(class_findbyname(S("nobox"), S("jedtestowner"))));
                                    x->syntax = nullptr;
                                    x->edsave = 0;
                                    x->okclose = 0;
                                    // On the heap because object_alloc runs no C++ constructor;
                                    // the class's free function deletes it.
                                    x->closed = new std::string;
                                    x->edcloses = x->edsaves = x->copies = 0;
                                    return x;
                                }),
                                kivtest::M(+[](Owner *x) { delete x->closed; }), sizeof(Owner), nullptr, A_GIMME,
                                0);
        class_addmethod(k, kivtest::M(+[](Owner *x, symbol **out, object *) {
                            // A null syntax is passed on as it is, which the syntax test uses for
                            // an owner that has no opinion.
                            if (out)
                                *out = x->syntax;
                        }),
                        "getsyntax", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Owner *x, char **, long, const char *, long) -> void * {
                            x->edsaves++;
                            // The number travels in the pointer-sized return value. Not 0 means
                            // the owner has done the saving; 0 leaves it to the editor.
                            return reinterpret_cast<void *>(intptr_t(x->edsave));
                        }),
                        "edsave", A_CANT, 0);
        // Takes exactly length bytes through the handle instead of looking for a terminator, and
        // copies them so that the test can read the text after the editor is gone.
        class_addmethod(k, kivtest::M(+[](Owner *x, char **h, long length, object *) {
                            x->edcloses++;
                            *x->closed = std::string(*h, size_t(length));
                        }),
                        "edclose", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Owner *x, char *, short *result) {
                            // With okclose 0 the result is left alone, so the answer the editor
                            // worked out by itself stands.
                            if (x->okclose)
                                *result = x->okclose;
                        }),
                        "okclose", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Owner *x, symbol *, long, atom *, atom *rv) -> long {
                            x->copies++;
                            // The 1 in rv is what tells the editor that the command was taken
                            // over; the return value plays no part in it.
                            atom_setlong(rv, 1);
                            return 0;
                        }),
                        "copy", A_GIMMEBACK, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

Owner *new_owner()
{
    // The class must be registered before object_new_typed can find it by name.
    owner_class();
    return static_cast<Owner *>(object_new_typed(S("nobox"), S("jedtestowner"), 0, nullptr));
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test a fresh folder, a window class that records, and lists of the editors and owners
// to free at the end. Editors made through make() and owners made through owner() are entered by
// themselves; an editor that a call under test opens has to be added to made_ by hand.
class JedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        jed_initclass();
        // Set before any editor is made, since each window copies the pointer when it is
        // constructed.
        g_heard = &heard_;
        wind_class();
        // From here on the editors make their window objects from the recording class, which is
        // why these tests need no display.
        kiv::jed::set_window_class(S("jedtestwind"));
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name, so tests do not see each other's files. It is
        // emptied first because some tests check that a file does not exist, and one left by an
        // earlier run would fail them.
        folder_ = kivtest::sandbox() + "/jed/" + info->name();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // The kernel names a file by a name and a short folder number; this is the number for
        // folder_, and 0 would mean it was not registered.
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        // Editors go before owners: freeing an editor sends "edclose" to its owner, which must
        // still be alive to take the text.
        for (t_jed *x : made_)
            object_free(&x->j_ob);
        for (Owner *o : owners_)
            object_free(&o->ob);
        kiv::jed::set_window_class(nullptr);
        // Cleared last, and heard_ itself outlives this method, so the "invis" a window hears
        // while its editor is freed still has a list to go to.
        g_heard = nullptr;
    }
    t_jed *make(Owner *owner = nullptr, long flags = 0)
    {
        t_jed *x = jed_new(owner ? &owner->ob : nullptr, flags);
        if (x)
            made_.push_back(x);
        return x;
    }
    Owner *owner()
    {
        Owner *o = new_owner();
        owners_.push_back(o);
        return o;
    }
    // For an editor that the test frees itself; without this TearDown would free it a second time.
    void forget(t_jed *x) { made_.erase(std::remove(made_.begin(), made_.end(), x), made_.end()); }
    static std::string text(t_jed *x) { return kiv::jed::editor_of(x)->getText().toStdString(); }
    static JedCodeEditorComponent &code(t_jed *x) { return kiv::jed::editor_of(x)->getCodeEditor(); }
    static juce::Range<int> selection(t_jed *x) { return code(x).getHighlightedRegion(); }
    // Goes in at the caret, which is at the start after settext: typing "x" into "var a" gives
    // "xvar a". It takes the same way as user typing, so it marks the text dirty and can be
    // undone.
    static void type(t_jed *x, const char *s) { code(x).insertTextAtCaret(juce::String::fromUTF8(s)); }
    static long saveto(t_jed *x, const char *name, short path)
    {
        // The message gets a writable buffer of full path size rather than the caller's literal.
        char buf[KIV_PATH_BUFSIZE];
        std::snprintf(buf, sizeof buf, "%s", name);
        // The answer is a number in a pointer: 0 for saved, -1 for failed.
        return long(intptr_t(object_method(&x->j_ob, S("saveto"), buf, reinterpret_cast<void *>(intptr_t(path)))));
    }
    void write(const std::string &name, const std::string &bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the next line runs. Binary mode keeps line breaks and non-UTF-8 bytes as given.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
    }
    static void settext(t_jed *x, const char *s)
    {
        object_method(&x->j_ob, S("settext"), s, S("utf-8"));
    }

    std::vector<std::string> heard_;
    std::vector<t_jed *> made_;
    std::vector<Owner *> owners_;
    std::string folder_;
    short path_ = 0;
};

// Runs from owner to suffix to nothing. For "a.cpp" an owner that says ".lua" wins, and one that
// answers null falls back to ".cpp". "a.cp" also counts as ".cpp", while "a.JS" (wrong case) and
// "js" (no dot) give no syntax.
TEST_F(JedTest, TheSyntaxComesFromTheOwnerElseTheCaseSensitiveSuffixElseNone)
{
    struct Case {
        const char *filename;
        const char *ownersyntax; // null: the owner answers nothing, or no owner
        bool owned;
        const char *syntax;
    } const cases[] = {
        {"", nullptr, false, ""},
        {"a.cp", nullptr, false, ".cpp"},
        {"a.cpp", nullptr, false, ".cpp"},
        {"a.js", nullptr, false, ".js"},
        {"a.JS", nullptr, false, ""},
        {"a.lua", nullptr, false, ".lua"},
        {"a.zubexpr", nullptr, false, ".zubexpr"},
        {"a.txt", nullptr, false, ""},
        {"js", nullptr, false, ""},
        {"a.cpp", ".lua", true, ".lua"},
        {"a.cpp", nullptr, true, ".cpp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filename) + " " + (c.ownersyntax ? c.ownersyntax : "-"));
        Owner *o = c.owned ? owner() : nullptr;
        // Set before the editor exists, so the answer is right whenever the editor asks for it.
        if (o)
            o->syntax = c.ownersyntax ? S(c.ownersyntax) : nullptr;
        t_jed *x = make(o);
        ASSERT_NE(x, nullptr);
        // No such file is in the folder: naming the editor is enough to choose the syntax.
        object_method(&x->j_ob, S("filename"), c.filename, reinterpret_cast<void *>(intptr_t(path_)));
        EXPECT_EQ(object_attr_getsym(&x->j_ob, S("syntax")), S(c.syntax));
        // Brings the editor component in line with the attribute, so the tokeniser can be checked
        // next.
        jed_updatesyntax(x);
        // No syntax means no tokeniser: plain text, no automatic indent.
        EXPECT_EQ(kiv::jed::editor_of(x)->getTokeniser() == nullptr, c.syntax[0] == 0);
    }
}

// A scratch editor answers 3 and any other 0, although the text was changed. An owner's answer
// replaces either: 4 in place of 0, and 2 in place of the scratch editor's 3.
TEST_F(JedTest, ScratchClosesUnaskedOtherwiseTheOwnerMayChangeTheStandardQuestion)
{
    struct Case {
        char scratch;
        short ownersays;
        bool owned;
        short result;
    } const cases[] = {
        {1, 0, false, 3}, {0, 0, false, 0}, {0, 0, true, 0}, {0, 4, true, 4}, {1, 2, true, 2},
    };
    for (const Case &c : cases) {
        Owner *o = c.owned ? owner() : nullptr;
        if (o)
            o->okclose = c.ownersays;
        t_jed *x = make(o);
        object_attr_setchar(&x->j_ob, S("scratch"), c.scratch);
        type(x, "changed");
        // Starts at a value no case expects, so a 0 found afterwards must have been written by the
        // message.
        short result = -1;
        // A writable array, since "okclose" hands the prompt on as a plain char pointer.
        char prompt[] = "Save changes to x before closing?";
        object_method(&x->j_ob, S("okclose"), prompt, &result);
        EXPECT_EQ(result, c.result) << int(c.scratch) << " " << c.ownersays;
    }
}

// Going from no suffix to ".js" changes the syntax and so replaces the editor's document. The
// text, the error list and its annotations have to be carried across; the undo history is not.
TEST_F(JedTest, SavingUnderAnotherSuffixKeepsTextAndErrorsButNotUndo)
{
    t_jed *x = make();
    settext(x, "var a = 1;\n");
    type(x, "x");
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 1);
    _dictionary *err = dictionary_new();
    dictionary_appendlong(err, S("line"), 1);
    dictionary_appendsym(err, S("msg"), S("bad"));
    atom a;
    atom_setobj(&a, err);
    atom rv;
    object_method_typed(&x->j_ob, S("seterror"), 1, &a, &rv);
    // Freed before the annotation is counted, so the editor must have kept what it needs from the
    // dictionary.
    object_free(err);
    EXPECT_EQ(kiv::jed::editor_of(x)->getAnnotationComponent().getNumAnnotations(), 1);

    ASSERT_EQ(saveto(x, "new.js", path_), 0);
    EXPECT_EQ(read_all(folder_ + "/new.js"), "xvar a = 1;\n");
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S("new.js"));
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("title")), S("new.js"));
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 0);
    EXPECT_EQ(text(x), "xvar a = 1;\n");
    EXPECT_EQ(x->syntax, S(".js"));
    EXPECT_NE(kiv::jed::editor_of(x)->getTokeniser(), nullptr);
    // An empty history shows that the document is a new one: the typed "x" could have been undone
    // in the old one.
    EXPECT_FALSE(kiv::jed::editor_of(x)->getDocument().getUndoManager().canUndo());
    EXPECT_EQ(kiv::jed::editor_of(x)->getAnnotationComponent().getNumAnnotations(), 1);
    // The list holds the errors and the annotations show them; both must survive the change
    // together.
    EXPECT_EQ(linklist_getsize(x->errors), 1);

    // The same suffix again: no rebuild, the undo history stays.
    type(x, "y");
    ASSERT_EQ(saveto(x, "other.js", path_), 0);
    EXPECT_TRUE(kiv::jed::editor_of(x)->getDocument().getUndoManager().canUndo());

    // Preset to -1 so that the 0 checked below can only come from the message.
    atom_setlong(&rv, -1);
    object_method_typed(&x->j_ob, S("clearerrors"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    EXPECT_EQ(kiv::jed::editor_of(x)->getAnnotationComponent().getNumAnnotations(), 0);
    EXPECT_EQ(linklist_getsize(x->errors), 0);
}

// The editor asks its owner with "edsave" first and writes a file only when the answer is 0.
// Either way the save counts as done: the name is taken and the dirty flag drops.
TEST_F(JedTest, AnOwnerThatSavesItselfTakesTheSaveNoFileIsWritten)
{
    Owner *o = owner();
    o->edsave = 1;
    t_jed *x = make(o);
    type(x, "owned");
    ASSERT_EQ(saveto(x, "kept.txt", path_), 0);
    EXPECT_EQ(o->edsaves, 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/kept.txt"));
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 0);
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S("kept.txt"));

    // An owner that answers 0 leaves the file to the editor.
    o->edsave = 0;
    // The caret is still behind "owned" after the first save, so the file ends up with "owned+".
    type(x, "+");
    ASSERT_EQ(saveto(x, "written.txt", path_), 0);
    EXPECT_EQ(read_all(folder_ + "/written.txt"), "owned+");
}

// What makes a save fail: a folder the user cannot write (not for the
// super-user, who writes anyway), a folder where the file should be.
TEST_F(JedTest, ASaveThatFailsLosesNothingAndSaysSo)
{
    struct Case {
        const char *what;
        const char *name;
        bool readonly;
    } const cases[] = {
        {"read-only folder", "old.txt", true},
        {"a folder by that name", "adir", false},
    };
    // The second case saves to this name; a folder cannot be written as a file.
    std::filesystem::create_directories(folder_ + "/adir");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The super-user could write here despite the mode, so the save would succeed.
        if (c.readonly && ::geteuid() == 0)
            continue;
        // Written anew for each case, so that the check on its bytes does not depend on the case
        // before.
        write("old.txt", "the old text\n");
        t_jed *x = make();
        object_method(&x->j_ob, S("filename"), "old.txt", reinterpret_cast<void *>(intptr_t(path_)));
        settext(x, "the old text\n");
        // Makes the text differ from the file: "new " must stay in the editor and must not reach
        // old.txt.
        type(x, "new ");
        // Mode 0555 does not make old.txt itself read-only; it stops new entries in the folder.
        // The save is expected to fail all the same, since it has to create a file beside the old
        // one.
        if (c.readonly)
            ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
        // Made before the save, so that it catches what the save posts.
        kivtest::PostRecorder posts;
        // The result is kept and checked later, because the folder must be writable again before a
        // failing check can leave the test or the next case writes its file.
        const long r = saveto(x, c.name, path_);
        ::chmod(folder_.c_str(), 0755);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 1);
        // Name, title and path stay those of the last good file, even when the save was aimed at
        // "adir".
        EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S("old.txt"));
        EXPECT_EQ(object_attr_getsym(&x->j_ob, S("title")), S("old.txt"));
        EXPECT_EQ(x->path, path_);
        EXPECT_EQ(read_all(folder_ + "/old.txt"), "the old text\n");
        EXPECT_EQ(text(x), "new the old text\n");
        // The message has to name the target: "old.txt: error" or "adir: error" somewhere in the
        // posted lines.
        bool said = false;
        for (const std::string &t : posts.texts())
            said = said || t.find(std::string(c.name) + ": error") != std::string::npos;
        EXPECT_TRUE(said);
    }
}

// The editors a call made, found as the newest registered "jed" objects.
using controlstest::editors;

// Each file must open exactly as named, shown and not dirty. In the Mac Roman case the byte 0x8e
// cannot begin a UTF-8 character, so the whole text is read as Mac Roman and comes out as two
// UTF-8 bytes, 0xc3 0xa9.
TEST_F(JedTest, OpenedFilesShowTheirTextUnderTheirNameExceptLegacyBinaryOnes)
{
    struct Case {
        const char *name;
        // Empty marks the legacy case: the loop then writes the file with binbuf_write, and the
        // text field is not used.
        std::string bytes;
        std::string text;     // what the editor shows
        bool named;           // takes the file's name (else untitled)
    } const cases[] = {
        {"utf8.txt", "caf\xc3\xa9\n", "caf\xc3\xa9\n", true},
        // Text that is not UTF-8 reads as Mac Roman: 0x8e is an e acute.
        {"roman.txt", "caf\x8e\n", "caf\xc3\xa9\n", true},
        {"code.js", "var a;\n", "var a;\n", true},
        // Legacy binary patchers, written below in that format: a suffix
        // that cannot be a text suffix opens untitled.
        {"old.mxb", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty()) {
            binbuf *b = binbuf_new();
            atom a[2];
            atom_setsym(a, S("hello"));
            atom_setlong(a + 1, 3);
            binbuf_insert(b, nullptr, 2, a);
            ASSERT_EQ(binbuf_write(b, c.name, path_, 1), 0);
            object_free(b);
        } else {
            write(c.name, c.bytes);
        }
        // jed_openfile returns a status and not the editor, so the new one is found as the object
        // that is registered after the call but was not before.
        std::vector<t_jed *> before = editors();
        const long r = jed_openfile(c.name, path_);
        std::vector<t_jed *> after = editors();
        t_jed *x = nullptr;
        for (t_jed *e : after)
            if (std::find(before.begin(), before.end(), e) == before.end())
                x = e;
        ASSERT_NE(x, nullptr);
        // Not made through make(), so it is entered here for TearDown to free.
        made_.push_back(x);
        EXPECT_EQ(r, 0);
        if (c.bytes.empty())
            EXPECT_EQ(text(x), "hello 3;\n") << "a legacy file shows its message text";
        if (c.named) {
            if (!c.bytes.empty())
                EXPECT_EQ(text(x), c.text);
            EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S(c.name));
            EXPECT_EQ(x->path, path_);
        } else {
            EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S(""));
            // rfind with position 0 looks at the start alone, so 0 means that the title begins
            // with the untitled prefix.
            EXPECT_EQ(std::string(object_attr_getsym(&x->j_ob, S("title"))->name).rfind(jwind_getuntitledprefix(), 0),
                      0u);
        }
        EXPECT_EQ(object_attr_getchar(&x->j_ob, S("dirty")), 0);
        EXPECT_EQ(heard_.empty() ? "" : heard_.back(), "vis");
    }
}

// A missing file, one without read permission and a folder must all give -1, leave no half-made
// editor registered and post a line that contains the name.
TEST_F(JedTest, AFileThatCannotBeReadOpensNothingAndSaysWhy)
{
    write("locked.txt", "secret");
    ::chmod((folder_ + "/locked.txt").c_str(), 0);
    const bool root = ::geteuid() == 0;
    std::filesystem::create_directories(folder_ + "/adir");
    for (const char *name : {"missing.txt", "locked.txt", "adir"}) {
        // The super-user can read the file whatever its mode, so this case cannot fail for them.
        if (root && std::string(name) == "locked.txt")
            continue;
        kivtest::PostRecorder posts;
        const size_t before = editors().size();
        EXPECT_EQ(jed_openfile(name, path_), -1) << name;
        EXPECT_EQ(editors().size(), before) << name;
        bool said = false;
        for (const std::string &t : posts.texts())
            said = said || t.find(name) != std::string::npos;
        EXPECT_TRUE(said) << name;
    }
    ::chmod((folder_ + "/locked.txt").c_str(), 0644);
}

TEST_F(JedTest, ScrollSelectsFromStartToTheLargerAndSelectlineFindsItsLine)
{
    t_jed *x = make();
    settext(x, "0123456789abcdefghijklmnopqrstuvwxyz\nsecond line\nthird");
    struct Scroll {
        // The second number is an end and not a length: 5 and 8 select 5 to 8. An end before the
        // start gives an empty selection at the start (5, 3 gives 5 to 5), and both are held
        // within 0 and 54.
        long start, second;
        int from, to;
    } const scrolls[] = {
        {5, 20, 5, 20}, {5, 8, 5, 8}, {5, 3, 5, 5}, {-4, 3, 0, 3}, {40, 1000, 40, 54}, {1000, 2000, 54, 54},
    };
    for (const Scroll &s : scrolls) {
        object_method(&x->j_ob, S("scroll"), reinterpret_cast<void *>(s.start), reinterpret_cast<void *>(s.second));
        EXPECT_EQ(selection(x), juce::Range<int>(s.from, s.to)) << s.start << " " << s.second;
    }
    struct Line {
        // Lines count from 1 and the selection leaves out the line feed. Numbers below 1 pick the
        // first line and numbers past the end pick the last, so 99 gives 49 to 54.
        long line;
        int from, to;
    } const lines[] = {
        {0, 0, 36}, {1, 0, 36}, {2, 37, 48}, {3, 49, 54}, {99, 49, 54}, {-5, 0, 36},
    };
    for (const Line &l : lines) {
        object_method(&x->j_ob, S("selectline"), reinterpret_cast<void *>(l.line));
        EXPECT_EQ(selection(x), juce::Range<int>(l.from, l.to)) << l.line;
    }
}

TEST_F(JedTest, FindGoesForwardAndBackWithoutFindingTheSameMatchTwice)
{
    t_jed *x = make();
    // With case ignored, "one" is found at 0, 8 and 16.
    settext(x, "one Two one two ONE");
    // The search text lives in the find bar, which need not be shown for the find messages to use
    // it.
    kiv::jed::frame_of(x)->getFindBar()->setFindText("one");
    atom rv;
    object_method_typed(&x->j_ob, S("findnext"), 0, nullptr, &rv);
    EXPECT_EQ(selection(x), juce::Range<int>(0, 3));
    // The search starts behind the selected match; starting at its beginning would find 0 to 3
    // again.
    object_method_typed(&x->j_ob, S("findnext"), 0, nullptr, &rv);
    EXPECT_EQ(selection(x), juce::Range<int>(8, 11));
    // Going back starts before the selected match, so from 8 it reaches 0.
    object_method_typed(&x->j_ob, S("findprev"), 0, nullptr, &rv);
    EXPECT_EQ(selection(x), juce::Range<int>(0, 3));
    // Back from the first wraps to the last, case ignored.
    object_method_typed(&x->j_ob, S("findprev"), 0, nullptr, &rv);
    EXPECT_EQ(selection(x), juce::Range<int>(16, 19));
    object_method(&x->j_ob, S("findnextclicked"));
    EXPECT_EQ(selection(x), juce::Range<int>(0, 3)) << "past the end wraps to the start";
    // Nothing found changes nothing.
    kiv::jed::frame_of(x)->getFindBar()->setFindText("absent");
    // A failed search must also leave the last selection, 0 to 3, as it was.
    object_method(&x->j_ob, S("findprevclicked"));
    EXPECT_EQ(selection(x), juce::Range<int>(0, 3));
}

TEST_F(JedTest, CtrlFShowsTheFindBarAndCtrlGFindsOnAndBack)
{
    t_jed *x = make();
    // The matches are at 0, 3 and 6, so two steps forward select 3 to 5 and one step back 0 to 2.
    settext(x, "ab ab ab");
    EXPECT_FALSE(kiv::jed::frame_of(x)->isFindBarShown());
    // The key goes straight to the component, so no window needs the keyboard focus. JUCE's
    // commandModifier is Ctrl except on macOS, where it is Cmd.
    EXPECT_TRUE(code(x).keyPressed(juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(kiv::jed::frame_of(x)->isFindBarShown());
    kiv::jed::frame_of(x)->getFindBar()->setFindText("ab");
    const juce::KeyPress next('g', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress prev('g', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    EXPECT_TRUE(code(x).keyPressed(next));
    EXPECT_TRUE(code(x).keyPressed(next));
    EXPECT_EQ(selection(x), juce::Range<int>(3, 5));
    EXPECT_TRUE(code(x).keyPressed(prev));
    EXPECT_EQ(selection(x), juce::Range<int>(0, 2));
    code(x).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(kiv::jed::frame_of(x)->isFindBarShown());
}

// A carriage return followed by a line feed is one break, a lone one of either kind is also one.
// So "\r\r\n\n" splits into a return, a pair and a line feed, and becomes three line feeds.
TEST_F(JedTest, NormalizeMakesLineBreaksLineFeedsAndLosesNoCharacter)
{
    struct Case {
        const char *in, *out;
    } const cases[] = {
        {"a\r\nb\rc", "a\nb\nc"}, {"x", "x"}, {"ab\r\nc", "ab\nc"}, {"\r\r\n\n", "\n\n\n"}, {"", ""},
    };
    t_jed *x = make();
    for (const Case &c : cases) {
        // Set on the component directly, so the carriage returns are still there when "normalize"
        // runs.
        kiv::jed::editor_of(x)->setText(juce::String::fromUTF8(c.in), true);
        object_method(&x->j_ob, S("normalize"));
        EXPECT_EQ(text(x), c.out);
        // The caret goes back to the start, as offsets into the old text no longer fit once pairs
        // have shrunk.
        EXPECT_EQ(code(x).getCaretPos().getPosition(), 0);
    }
}

// The same commands run on an editor with an owner and on one without. The owner here handles just
// "copy", so the others must work in both.
TEST_F(JedTest, CommandsGoToAnOwnerThatTakesThemElseTheEditorRunsThem)
{
    Owner *o = owner();
    t_jed *owned = make(o), *plain = make();
    for (t_jed *x : {owned, plain}) {
        settext(x, "hello world");
        atom rv;
        object_method_typed(&x->j_ob, S("selectall"), 0, nullptr, &rv);
        EXPECT_EQ(selection(x), juce::Range<int>(0, 11));
        // "updatecommand" says whether a command can be used now: "cut" needs a selection, so it
        // is 1 here and 0 once the text has been cleared.
        EXPECT_EQ(long(intptr_t(object_method(&x->j_ob, S("updatecommand"), S("cut")))), 1);
        object_method_typed(&x->j_ob, S("copy"), 0, nullptr, &rv);
        object_method_typed(&x->j_ob, S("clr"), 0, nullptr, &rv);
        EXPECT_EQ(text(x), "");
        EXPECT_EQ(long(intptr_t(object_method(&x->j_ob, S("updatecommand"), S("cut")))), 0);
        EXPECT_EQ(long(intptr_t(object_method(&x->j_ob, S("updatecommand"), S("undo")))), 1);
        // One undo brings back the whole text that "clr" removed.
        object_method_typed(&x->j_ob, S("undo"), 0, nullptr, &rv);
        EXPECT_EQ(text(x), "hello world");
        // Both windows write to the same list, which already holds what they heard when they were
        // made.
        heard_.clear();
        object_method_typed(&x->j_ob, S("windsave"), 0, nullptr, &rv);
        object_method_typed(&x->j_ob, S("windsaveas"), 0, nullptr, &rv);
        EXPECT_EQ(heard_, (std::vector<std::string>{"save", "saveas"}));
    }
    // "copy" was sent to both editors, but one of them has no owner, so the count is 1 and not 2.
    EXPECT_EQ(o->copies, 1) << "the owner took its copy over";
}

TEST_F(JedTest, FreeingHandsTheTextToTheOwnerAndTheCloseMessagesFree)
{
    Owner *o = owner();
    t_jed *x = make(o);
    settext(x, "{ \"k\": 1 }");
    type(x, "x");
    // Has to be set up while the object is alive; afterwards it tells that the object is gone
    // without touching its memory.
    kiv::WeakWatch watch(&x->j_ob);
    // Done before "close", because that message frees x.
    forget(x);
    object_method(&x->j_ob, S("close"));
    EXPECT_TRUE(watch.gone());
    EXPECT_EQ(o->edcloses, 1);
    // The owner gets the text with the unsaved "x" in it, so closing does not drop the last
    // change.
    EXPECT_EQ(*o->closed, "x{ \"k\": 1 }");
    EXPECT_EQ(heard_.back(), "invis");

    // Without a window object "wclose" frees at once; with one it asks
    // the window to run its close.
    t_jed *y = make();
    // The list still holds what the windows of x and y heard before this point.
    heard_.clear();
    object_method(&y->j_ob, S("wclose"));
    // The recording window notes "close" and does nothing more, so y is still alive and TearDown
    // frees it.
    EXPECT_EQ(heard_, (std::vector<std::string>{"close"}));
}

TEST_F(JedTest, TheAttributesOfTheWindow)
{
    // With this flag the window is made but not told "vis"; setting the visible attribute later
    // shows it.
    t_jed *x = make(nullptr, JED_FLAG_NOVIS);
    EXPECT_TRUE(heard_.empty()) << "not shown when asked not to be";
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("visible")), 0);
    object_attr_setchar(&x->j_ob, S("visible"), 1);
    EXPECT_EQ(heard_, (std::vector<std::string>{"vis"}));
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("listwindow")), 1);
    object_attr_setchar(&x->j_ob, S("visible"), 0);
    // Repeated on purpose: setting the value it already has must not send a second "invis".
    object_attr_setchar(&x->j_ob, S("visible"), 0);
    EXPECT_EQ(heard_, (std::vector<std::string>{"vis", "invis"})) << "hidden once";
    EXPECT_EQ(object_attr_getobj(&x->j_ob, S("wind")) != nullptr, true);
    EXPECT_EQ(object_attr_getchar(&x->j_ob, S("fontpanel_isfixedwidth")), 1);
    EXPECT_EQ(object_attr_getobj(&x->j_ob, S("fonttarget")), &x->j_ob);

    // No file: no path; a file: its full path.
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filepath")), S(""));
    // The full path is put together from the folder number and the name; the file does not have to
    // exist.
    object_method(&x->j_ob, S("filename"), "f.txt", reinterpret_cast<void *>(intptr_t(path_)));
    EXPECT_EQ(std::string(object_attr_getsym(&x->j_ob, S("filepath"))->name), folder_ + "/f.txt");
    short path = 0;
    object_method(&x->j_ob, S("getpath"), &path);
    EXPECT_EQ(path, path_);

    // The default types.
    char ext[16] = {};
    // The buffer's size goes along with it, so the editor knows how much it may write.
    object_method(&x->j_ob, S("getdefext"), ext, reinterpret_cast<void *>(intptr_t(sizeof ext)));
    EXPECT_STREQ(ext, ".txt");
    long count = 0;
    uint32_t *types = nullptr;
    object_method(&x->j_ob, S("gettypelist"), &count, &types);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], 0x54455854u);
    // The editor allocates the array and the caller frees it; the text that "gettext" returns
    // further down works the same way.
    sysmem_freeptr(types);

    // Text in another encoding is converted; the text out is UTF-8.
    object_method(&x->j_ob, S("settext"), "caf\x8e", S("macroman"));
    char *out = nullptr;
    object_method(&x->j_ob, S("gettext"), &out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "caf\xc3\xa9");
    sysmem_freeptr(out);
    // Null text is refused with -1.
    EXPECT_EQ(long(intptr_t(object_method(&x->j_ob, S("settext"), nullptr, S("utf-8")))), -1);
}

// Calls the loader's hooks directly, one with a message buffer and one with a file. The buffer has
// no file behind it, so its editor has an empty filename.
TEST_F(JedTest, TheLoaderHooksShowTextInANewEditor)
{
    std::vector<t_jed *> before = editors();
    binbuf *b = binbuf_new();
    atom a[2];
    atom_setsym(a, S("hello"));
    atom_setlong(a + 1, 3);
    binbuf_insert(b, nullptr, 2, a);
    g_kiv_hooks.jed_binbuf(b);
    // Freed before the editor's text is read, so the hook must have made its own copy of the text.
    object_free(b);
    std::vector<t_jed *> after = editors();
    ASSERT_EQ(after.size(), before.size() + 1);
    t_jed *x = nullptr;
    for (t_jed *e : after)
        if (std::find(before.begin(), before.end(), e) == before.end())
            x = e;
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    EXPECT_EQ(text(x), "hello 3;\n");
    EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S(""));

    write("hook.txt", "through the hook");
    EXPECT_EQ(g_kiv_hooks.jed_openfile("hook.txt", path_), 0);
    // Compared with the list taken after the first hook, so the editor opened there is not taken
    // for the new one.
    for (t_jed *e : editors())
        if (std::find(after.begin(), after.end(), e) == after.end()) {
            // Entered before the check, so the editor is freed whatever the result.
            made_.push_back(e);
            EXPECT_EQ(text(e), "through the hook");
        }
}

} // namespace

namespace {

// What a user opening a text file gets from the loader (File > Open, a file
// on the command line, a drop): its text in an editor under its name, with
// the syntax its suffix names, and no object of its own.
TEST_F(JedTest, TheLoaderShowsTextFilesInEditorsUnderTheirNames)
{
    struct Case {
        const char *name;
        const char *text;
        symbol *syntax;
    } const cases[] = {
        {"loaded.txt", "read by the loader\n", S("")},
        {"loaded.js", "var loaded = 1;\n", S(".js")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.text);
        const std::vector<t_jed *> before = editors();
        // Null is the right answer for a text file: the loader opens an editor and has no object
        // to hand back.
        EXPECT_EQ(fileload(c.name, path_), nullptr);
        t_jed *x = nullptr;
        for (t_jed *e : editors())
            if (std::find(before.begin(), before.end(), e) == before.end()) {
                // x is still null at the first new editor; a second one would find it set and fail
                // here.
                EXPECT_EQ(x, nullptr) << "one editor";
                x = e;
            }
        ASSERT_NE(x, nullptr);
        made_.push_back(x);
        EXPECT_EQ(text(x), c.text);
        EXPECT_EQ(object_attr_getsym(&x->j_ob, S("filename")), S(c.name));
        EXPECT_EQ(object_attr_getsym(&x->j_ob, S("syntax")), c.syntax);
    }
}

} // namespace
