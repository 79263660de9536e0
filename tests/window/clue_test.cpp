// The clue table read from clue files of Kiv's own and of packages, the
// shipped file against every caller's keys, and the clue window itself
// under the virtual display: its texts, its start-up preference and its
// font.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/kivobj.h"
#include "box/box.h"
#include "data/dictionary.h"
#include "files/preferences.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/sched.h"
#include "kernel/sysmem.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/patcherview.h"
#include "window/clue.h"
#include "window/jwind.h"

namespace {

// Loads small clue files into the program's one clue table and reads entries back by class and id,
// then drives the clue window through its C interface. A table test starts from an empty table,
// writes a file into a sandbox folder, registers that folder as a path, loads the file and looks
// keys up. The window tests use the program's single clue object and read its state back through
// attributes. Table, translations, preferences and start-up flag are program-wide, so the fixtures
// clear the table or shut the window down between tests.
symbol *S(const char *s)
{
    return gensym(s);
}

// Returns the folder and not the file, because the loaders take a file name and a path id made
// from a folder. The file name is the same on each call, so separate folder names keep the tables
// of a test apart; a second call with the same folder overwrites the file. The stream is a
// temporary, closed at the end of its statement, so the text is on disk before the caller loads
// it.
std::string write_clues(const std::string &folder, const std::string &json)
{
    const std::string dir = kivtest::sandbox() + "/clues/" + folder;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + JCLUE_FILENAME, std::ios::binary) << json;
    return dir;
}

// The field found holds the return code of jclue_getmessage, where 0 is a hit and -1 a miss; it is
// not a truth value.
struct Clue {
    long found;
    std::string head, text;
};

// Both buffers start as "unset", so a miss, which must leave them alone, can be told from an entry
// whose head is really empty. Each has one byte more than JCLUE_TEXT_MAX for the terminator, so a
// text of the greatest length comes back uncut.
Clue clue(const char *cls, const char *id)
{
    char head[JCLUE_TEXT_MAX + 1] = "unset", text[JCLUE_TEXT_MAX + 1] = "unset";
    const long found = jclue_getmessage(cls, id, head, sizeof head, text, sizeof text);
    return {found, head, text};
}

// Each test reads its own files into an empty table; the shipped table
// comes back afterwards for the other tests of the program.
class ClueTableTest : public ::testing::Test {
protected:
    void SetUp() override { kiv::window::clue_cleartable(); }
    void TearDown() override
    {
        // Emptied before the reload, so that no entry of a test stays among the shipped ones.
        kiv::window::clue_cleartable();
        pathid own = 0;
        if (path_sysnameinpath("interfaces", &own) == 0)
            jclue_interface_fromfile(JCLUE_FILENAME, own);
    }
};

// One file mixes good and bad entries: a bad one must cost only itself, so "after" is still found
// behind the string element and "tcls2" behind the number 7.
TEST_F(ClueTableTest, EntriesReadWithMissingKeysTranslationsAndBadElements)
{
    const std::string dir = kivtest::sandbox() + "/clues/tr";
    std::filesystem::create_directories(dir);
    // The first column is the text as the clue file has it, the second what a lookup must give
    // back. The translations are in place before the clue file is read, so the test holds whether
    // texts are translated on reading or on lookup.
    std::ofstream(dir + "/clue_tr.csv") << "Kivcluehead,Kivcluetête\nKivcluetext,Kivcluetexte\n";
    translation_appendfile("clue_tr.csv", kivtest::register_path(dir));
    const std::string folder = write_clues("mixed", R"({"clues": [
        {"class": "tcls", "elements": [
            {"id": "both", "head": "Kivcluehead", "text": "Kivcluetext"},
            {"id": "nohead", "text": "only text"},
            {"id": "emptyhead", "head": "", "text": "t"},
            {"head": "no id", "text": "skipped"},
            "not an object",
            {"id": "after", "head": "h", "text": "x"}]},
        7,
        {"class": "tcls2", "elements": [{"id": "a", "head": "A", "text": "B"}]}]})");
    // Made before the load, because the warnings counted at the end come up while the file is
    // read.
    kivtest::PostRecorder rec;
    ASSERT_EQ(jclue_interface_fromfile(JCLUE_FILENAME, kivtest::register_path(folder)), 0);
    struct Case {
        const char *cls, *id;
        Clue want;
    } cases[] = {
        {"tcls", "both", {0, "Kivcluetête", "Kivcluetexte"}},
        {"tcls", "nohead", {0, "", "only text"}},
        {"tcls", "emptyhead", {0, "", "t"}},
        {"tcls", "after", {0, "h", "x"}},
        {"tcls2", "a", {0, "A", "B"}},
        {"tcls", "missing", {-1, "unset", "unset"}},
        {"nocls", "both", {-1, "unset", "unset"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "/" + c.id);
        const Clue got = clue(c.cls, c.id);
        EXPECT_EQ(got.found, c.want.found);
        EXPECT_EQ(got.head, c.want.head);
        EXPECT_EQ(got.text, c.want.text);
    }
    // The comparison adds 0 or 1 per row. The file has three bad items but two warnings are
    // expected: the element without an id is passed over without one.
    int warnings = 0;
    for (const auto &row : rec.rows())
        warnings += row.kind == 2;
    EXPECT_EQ(warnings, 2) << "the string entry and the number class";
}

// Checks the two places where a text can be cut: at 4096 bytes when the table is read, and again
// at the size of the caller's buffer.
TEST_F(ClueTableTest, AnOverlongTextIsCutAtACharacterBoundaryWithOneWarning)
{
    std::string longtext;
    for (int i = 0; i < 3000; i++)
        longtext += "é"; // two bytes each: 6000 bytes
    // Head and text get the same 6000 bytes, so both are cut in one load and the single warning
    // shows that it counts per file, not per text.
    const std::string folder = write_clues(
        "long", R"({"clues": [{"class": "tlong", "elements": [{"id": "a", "head": ")" + longtext +
                    R"(", "text": ")" + longtext + R"("}]}]})");
    kivtest::PostRecorder rec;
    jclue_interface_fromfile(JCLUE_FILENAME, kivtest::register_path(folder));
    const Clue got = clue("tlong", "a");
    // 4096 bytes are 2048 whole two-byte characters, so the expected text is simply the first 4096
    // bytes of the 6000.
    EXPECT_EQ(got.text.size(), 4096u);
    EXPECT_EQ(got.text, longtext.substr(0, 4096));
    EXPECT_EQ(got.head, got.text);
    EXPECT_EQ(rec.rows().size(), 1u) << "one warning for the file";

    // A smaller buffer cuts again, never inside a character.
    char text[8];
    // A null head with size 0 asks for the text alone. Of the 8 bytes one goes to the terminator;
    // three characters take 6 of the other 7, and the last stays unused because half a character
    // may not be written.
    ASSERT_EQ(jclue_getmessage("tlong", "a", nullptr, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "ééé") << "7 bytes hold three characters, not three and a half";
}

// The return value tells whether the file was found, not whether it held clues: a file of the
// wrong shape or with broken JSON still answers 0 and shows itself only by a warning, while a
// missing file answers -1.
TEST_F(ClueTableTest, FilesThatAreNotClueTablesAreSkippedWithAWarning)
{
    struct Case {
        const char *name, *json;
    } cases[] = {
        {"array", R"([{"class": "x"}])"},
        {"noclues", R"({"other": 1})"},
        {"broken", R"({"clues": [)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::PostRecorder rec;
        EXPECT_EQ(jclue_interface_fromfile(JCLUE_FILENAME,
                                           kivtest::register_path(write_clues(c.name, c.json))),
                  0);
        EXPECT_FALSE(rec.rows().empty());
    }
    // The folder exists and holds a clue file, here rewritten as an empty array, so the -1 comes
    // from the file name alone.
    EXPECT_EQ(jclue_interface_fromfile("nothere.json",
                                       kivtest::register_path(write_clues("array", "[]"))),
              -1);
}

// The same key arrives through both loaders. Kiv's own file goes in first; the package loader then
// has to leave "open" as it is and still add "pkgcmd" from the same element list.
TEST_F(ClueTableTest, APackageAddsCluesButCannotReplaceKivsOwn)
{
    jclue_interface_fromfile(
        JCLUE_FILENAME,
        kivtest::register_path(write_clues("own", R"({"clues": [{"class": "commands",
            "elements": [{"id": "open", "head": "Open", "text": "Kiv's own"}]}]})")));
    kiv::window::clue_readpackagefile(
        JCLUE_FILENAME,
        kivtest::register_path(write_clues("pkg", R"({"clues": [{"class": "commands",
            "elements": [{"id": "open", "head": "Hijack", "text": "a package's"},
                         {"id": "pkgcmd", "head": "P", "text": "new"}]}]})")));
    EXPECT_EQ(clue("commands", "open").text, "Kiv's own");
    EXPECT_EQ(clue("commands", "pkgcmd").text, "new");
}

// Ties two shipped files together: each command listed in the interface file needs an entry of
// class "commands" in the clue file, so a command added to one without the other fails here.
TEST_F(ClueTableTest, TheShippedFileAnswersEveryCommandAndEveryCallersKey)
{
    pathid own = 0;
    ASSERT_EQ(path_sysnameinpath("interfaces", &own), 0);
    ASSERT_EQ(jclue_interface_fromfile(JCLUE_FILENAME, own), 0);
    _dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("kivinterface.json", short(own), &d), 0);
    object *iface = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("interface"), &iface), 0);
    atom_long n = 0;
    atom *commands = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<_dictionary *>(iface), S("commands"), &n,
                                  &commands),
              0);
    // Without a lower bound, an empty or misread list would let the loop below pass with nothing
    // checked.
    ASSERT_GT(n, 50);
    for (atom_long i = 0; i < n; i++) {
        auto *c = static_cast<_dictionary *>(atom_getobj(commands + i));
        symbol *name = nullptr;
        // The key is the command's "cluename" where it has one, else its "message". Two commands
        // can thus share a clue, or one can have a clue under another name.
        if (dictionary_getsym(c, S("cluename"), &name) != 0)
            dictionary_getsym(c, S("message"), &name);
        SCOPED_TRACE(name->name);
        const Clue got = clue("commands", name->name);
        EXPECT_EQ(got.found, 0);
        EXPECT_FALSE(got.text.empty());
    }
    // Freed only after the loop, because the command dictionaries and their strings are reached
    // through it.
    object_free(d);
    // Keys that are looked up from code and not from the command list, so the loop above does not
    // cover them. Adding such a caller means adding its pair here.
    const std::pair<const char *, const char *> keys[] = {
        {"jpatcher", "growbox"},          {"jpatcher", "allowmodwarning"},
        {"jpatcher", "inspectorbutton"},  {"jpatcher", "objectlistbutton"},
        {"patchline_badge", "monitor"},   {"patchline_badge", "monitor_break"},
        {"patchline_badge", "break_enabled"}, {"patchline_badge", "break_disabled"},
        {"patchline_badge", "disabled"},
    };
    for (const auto &[cls, id] : keys) {
        SCOPED_TRACE(std::string(cls) + "/" + id);
        EXPECT_FALSE(clue(cls, id).text.empty());
    }
}

// ------------------------------------------------------------ the window

class ClueWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    }
    // The shutdown comes first, so that the empty texts go to the store kept for the next window:
    // a text written while no window exists waits there and would show up in the next test.
    // GoogleTest runs this after a skipped SetUp too.
    void TearDown() override
    {
        jclue_shutdown();
        jclue_writetext(0, "", "");
        guitest::pump_pending();
    }

    // Null means that there is no clue object, which differs from the empty symbol of a cleared
    // window. Symbols are compared by pointer, since gensym gives the same one for the same text.
    static symbol *shown(const char *attr)
    {
        object *x = jclue_getinstance();
        return x ? object_attr_getsym(x, S(attr)) : nullptr;
    }
};

TEST_F(ClueWindowTest, TextsWrittenBeforeTheWindowShowWhenItDoesAndFollowLaterWrites)
{
    jclue_writetext(1, "Early", "kept until shown");
    EXPECT_EQ(jclue_getinstance(), nullptr);
    jclue_show();
    ASSERT_NE(jclue_getinstance(), nullptr);
    EXPECT_EQ(shown("headline"), S("Early"));
    EXPECT_EQ(shown("text"), S("kept until shown"));
    EXPECT_EQ(g_clue_startupwind, 1);
    // The expected text is read from the table and not written out here, so rewording the shipped
    // clue does not break the test.
    jclue_writemessage("commands", "open");
    char text[JCLUE_TEXT_MAX + 1];
    ASSERT_EQ(jclue_getmessage("commands", "open", nullptr, 0, text, sizeof text), 0);
    EXPECT_EQ(shown("text"), S(text));
    jclue_clear();
    EXPECT_EQ(shown("headline"), S(""));
    EXPECT_EQ(shown("text"), S(""));
    // Read-only to users and to code alike.
    EXPECT_NE(object_attr_setsym(jclue_getinstance(), S("text"), S("x")), 0);
}

// Guards against a font name being split at its blank on the way to the boxes, which would leave
// them with only its first word.
TEST_F(ClueWindowTest, TheSystemFontIsAppliedWholeThoughItsNameHasABlank)
{
    // The test proves something only while the system font's name has a blank, so that is required
    // first.
    ASSERT_NE(std::string(systemfontsym()->name).find(' '), std::string::npos);
    jclue_show();
    object *p = kiv::window::clue_patcher();
    ASSERT_NE(p, nullptr);
    int boxes = 0;
    for (object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b), boxes++) {
        EXPECT_EQ(object_attr_getsym(b, S("fontname")), systemfontsym());
        EXPECT_EQ(object_classname(b), S("comment"));
    }
    // One comment box for the headline and one for the text. The count also shows that the loop
    // saw boxes at all.
    EXPECT_EQ(boxes, 2);
}

// The window's title is a translated text: a blank or an "@" in it is no
// attribute of the patcher.
TEST_F(ClueWindowTest, ATranslatedTitleWithABlankAndAnAtSignStaysWhole)
{
    const std::string dir = kivtest::sandbox() + "/clues/title";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/clue_title.csv") << "Clue,Indice @aide du jour\n";
    translation_appendfile("clue_title.csv", kivtest::register_path(dir));
    // Makes sure that the translation is in force before the window is made, else a wrong title
    // could not be told from a missing translation.
    ASSERT_EQ(symbol_tr(S("Clue")), S("Indice @aide du jour"));
    jclue_show();
    object *p = kiv::window::clue_patcher();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("Indice @aide du jour"));
}

// The preference kept for a closed window raises a width or height below
// 50 to 50.
TEST(CluePreferenceTest, AStoredRectangleIsAtLeast50Across)
{
    ASSERT_EQ(jclue_getinstance(), nullptr) << "read from the stored rectangle";
    // The four numbers are x, y, width and height. In the first case the width 20 becomes 50 and
    // the rest stays; in the second the height 7 becomes 50; the third is large enough and comes
    // back unchanged.
    struct Case {
        double in[4], want[4];
    } cases[] = {
        {{10, 20, 20, 300}, {10, 20, 50, 300}},
        {{10, 20, 140, 7}, {10, 20, 140, 50}},
        {{30, 40, 200, 120}, {30, 40, 200, 120}},
    };
    for (const Case &c : cases) {
        atom a[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(a + i, c.in[i]);
        ASSERT_EQ(preferences_setatoms("cluewindow_rect", 4, a), 0);
        long ac = 0;
        atom *av = nullptr;
        ASSERT_EQ(preferences_getatoms("cluewindow_rect", &ac, &av), 0);
        ASSERT_EQ(ac, 4);
        for (int i = 0; i < 4; i++)
            EXPECT_DOUBLE_EQ(atom_getfloat(av + i), c.want[i]) << i;
        // preferences_getatoms hands over memory that the caller frees, on each turn of the loop.
        sysmem_freeptr(av);
    }
    // Leaves an ordinary rectangle behind, 140 by 300, because the preference outlives this test
    // and the next clue window may read it.
    atom a[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(a + i, std::vector<double>{200, 200, 140, 300}[size_t(i)]);
    preferences_setatoms("cluewindow_rect", 4, a);
}

// The first argument of jclue_writetext picks the background: 0 for system texts, 1 for the
// user's, and -1 keeps the kind in force. A clear has to behave like -1 and not fall back to
// system.
TEST_F(ClueWindowTest, ClearKeepsTheUserBackgroundOfTheLastText)
{
    jclue_show();
    object *p = kiv::window::clue_patcher();
    ASSERT_NE(p, nullptr);
    auto background = [&] {
        _jrgba c{};
        object_attr_getjrgba(p, S("bgcolor"), &c);
        return c;
    };
    jclue_writetext(0, "system", "text");
    const _jrgba system = background();
    jclue_writetext(1, "user", "text");
    const _jrgba user = background();
    EXPECT_FALSE(user.red == system.red && user.green == system.green && user.blue == system.blue);
    jclue_clear();
    EXPECT_EQ(background().blue, user.blue) << "still the user background";
    jclue_writetext(-1, "again", "kept kind");
    EXPECT_EQ(background().blue, user.blue);
}

// A user's close hides the window and turns the start-up preference off;
// the windows closed by a quit leave it on. Either way the clue object
// and its patcher stay until shutdown.
TEST_F(ClueWindowTest, ClosingTurnsTheStartupPreferenceOffAndAQuitKeepsItOn)
{
    auto *app = static_cast<t_kivobject *>(S("kiv")->thing);
    ASSERT_NE(app, nullptr);
    // Both turns use the same clue object. The user's close comes first and leaves the preference
    // off, so the check for 1 after the second show proves that showing turns it on again.
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "closed by the user");
        jclue_show();
        object *p = kiv::window::clue_patcher();
        ASSERT_NE(p, nullptr);
        object *view = jpatcher_get_firstview(p);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(guitest::pump_until([&] { return patcherview_get_visible(view) != 0; }));
        // The view is listened to from the kernel's queue after the show.
        // A queue pass serves only a few elements, and earlier tests and
        // the show itself may have left more than that ahead of ours.
        ASSERT_TRUE(guitest::pump_until([] {
            sched_dequeue();
            return kiv::window::clue_listening() != 0;
        }));
        EXPECT_EQ(g_clue_startupwind, 1);
        auto *jw = reinterpret_cast<t_jwind *>(reinterpret_cast<_patcherview *>(view)->pv_window);
        ASSERT_NE(jw, nullptr);
        // The flag stays up through the pump as well, so that work put off by the close still sees
        // the quit. It is lowered before the checks, since the application object is shared with
        // the other tests.
        app->quitting = quitting ? 1 : 0;
        const long closed = jwind_close(jw);
        guitest::pump_pending();
        app->quitting = 0;
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(g_clue_startupwind, quitting ? 1 : 0);
        EXPECT_EQ(kiv::window::clue_patcher(), p) << "closing frees nothing";
        EXPECT_EQ(patcherview_get_visible(view), 0);
    }
}

} // namespace
