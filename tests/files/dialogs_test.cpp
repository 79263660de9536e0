// File dialogs: suppression, a scripted platform dialog, remembered folders
// per key and their preference file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using kiv::files::fourcc;

namespace {

// The platform dialogs, scripted: each answers the next result in line and
// records what it was shown.
struct Script {
    // Zero lets a scripted dialog succeed and hand over its answers; another value is returned as
    // it is, and the tests use 1 for a dialog the user cancelled.
    short result = 0;
    pathid answer_path = 0;
    filetype answer_type = 0;
    // Starts at -1 because 0 is a start folder the tests expect: a dialog that was not reached
    // cannot pass for one that started without a folder.
    pathid shown_start = -1;
    short shown_count = 0;
    filetype shown_type = 0;
    std::string shown_default;
    // Also -1 at first, so that the 0 expected after saveas_autoextension(0) must have come
    // through the call.
    long autosuffix = -1;
    int calls = 0;
};
// The hooks are plain functions with no context argument, so they find the running test's script
// through this pointer. SetUp points it at a fixture member and TearDown clears it before that
// member is gone.
Script *g_script = nullptr;

// On a cancel this one still writes the folder, unlike the other two scripted dialogs. Name and
// type are filled only when the result is 0.
short scripted_getfile(char *name, short *path, uint32_t *type, const uint32_t *, short count,
                       short start, const char *, const char *)
{
    ++g_script->calls;
    g_script->shown_start = start;
    g_script->shown_count = count;
    if (g_script->result == 0) {
        std::snprintf(name, KIV_PATH_BUFSIZE, "chosen.txt");
        *path = g_script->answer_path;
        *type = g_script->answer_type;
    } else {
        *path = g_script->answer_path;
    }
    return g_script->result;
}

// The type argument goes both ways: on entry it holds the preselected type, on return the chosen
// one. It is recorded before the answer overwrites it.
short scripted_savefile(char *name, short *path, uint32_t *type, const uint32_t *, short count,
                        short start, const char *defaultname, const char *, const char *,
                        long autosuffix)
{
    ++g_script->calls;
    g_script->shown_start = start;
    g_script->shown_count = count;
    g_script->shown_type = *type;
    // The default name may be null, and building a std::string from a null pointer is undefined.
    g_script->shown_default = defaultname ? defaultname : "";
    g_script->autosuffix = autosuffix;
    if (g_script->result == 0) {
        std::snprintf(name, KIV_PATH_BUFSIZE, "saved.txt");
        *path = g_script->answer_path;
        // An answer type of 0 leaves the preselected type standing, like a user who picks a name
        // and does not touch the type menu.
        if (g_script->answer_type)
            *type = g_script->answer_type;
    }
    return g_script->result;
}

// A cancel leaves the caller's path as it was.
short scripted_choosefolder(short *path, short start)
{
    ++g_script->calls;
    g_script->shown_start = start;
    if (g_script->result == 0)
        *path = g_script->answer_path;
    return g_script->result;
}

// Puts scripted functions in place of the platform dialogs and gives each test two registered
// folders. Keys, remembered folders and suppression live outside the fixture, so SetUp and
// TearDown both clean up shared state.
class Dialogs : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The table is copied before the first hook is replaced; a later copy would keep the
        // scripted functions installed after the test.
        saved_ = g_kiv_hooks;
        g_script = &script_;
        g_kiv_hooks.jdialog_getfile = scripted_getfile;
        g_kiv_hooks.jdialog_savefile = scripted_savefile;
        g_kiv_hooks.jdialog_choosefolder = scripted_choosefolder;
        // Folders remembered by an earlier test in the same process would otherwise answer lookups
        // here.
        fileutils_clearpaths();
        kivtest::make_folder(at("one"));
        kivtest::make_folder(at("two"));
        one_ = kivtest::register_path(at("one"));
        two_ = kivtest::register_path(at("two"));
    }
    void TearDown() override
    {
        // Suppression and a pending key outlast a test. A key that no dialog used up would be
        // applied to the first dialog of the next test.
        fileutils_setdialogsuppress(0);
        dialog_setkey(0);
        fileutils_clearpaths();
        g_kiv_hooks = saved_;
        g_script = nullptr;
        TreeTest::TearDown();
    }
    // Gives an empty string when there is no preference folder, since name is then not filled in.
    std::string prefs_file() const
    {
        pathid prefs = 0;
        char name[KIV_PATH_BUFSIZE] = "";
        if (preferences_path(nullptr, 1, &prefs) == 0)
            path_toabsolutesystempath(prefs, FILEUTILS_DIALOGPATHS_FILE, name);
        return name;
    }
    static std::string read(const std::string &path) { return kivtest::read_file(path); }
    kiv_hooks saved_;
    Script script_;
    pathid one_ = 0, two_ = 0;
};

// Suppressed dialogs return 1, the same as a cancel, without reaching the platform. They must not
// use up the one-shot key and folder set beforehand.
TEST_F(Dialogs, SuppressionAnswersCancelledAndLeavesPresetsAndKey)
{
    fileutils_setdialogsuppress(1);
    dialog_setkey(fourcc("ksav"));
    saveasdialog_pathset(one_, 1);
    char name[KIV_PATH_BUFSIZE] = "x";
    pathid path = 0;
    filetype type = 0;
    short binary = 1;
    const filetype text = fourcc("TEXT");
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, &text, 1), 1);
    EXPECT_EQ(saveas_dialog(name, &path, &binary), 1);
    EXPECT_EQ(getfolder(&path), 1);
    EXPECT_EQ(script_.calls, 0);
    // Key and preset folder are still there for the next real dialog.
    fileutils_setdialogsuppress(0);
    // The real dialog is cancelled on purpose: what counts is the folder it was shown and the key
    // it used.
    script_.result = 1;
    saveasdialog_extended(name, &path, &type, &text, 1);
    EXPECT_EQ(script_.shown_start, one_);
    pathid remembered = 0;
    // Nothing was filed under this key before, and an unknown key gives -1. Finding it now shows
    // that the key set before the suppressed calls was still pending.
    EXPECT_EQ(fileutils_getdialogpath(fourcc("ksav"), &remembered), 0);
}

// The key selects the start folder from what was remembered, and after success the chosen folder
// replaces it: one_ goes in, two_ comes out.
TEST_F(Dialogs, OpenDialogStartsInTheKeysFolderAndRemembersTheNewOne)
{
    fileutils_savedialogpath(fourcc("kopn"), one_, 0);
    script_.answer_path = two_;
    dialog_setkey(fourcc("kopn"));
    char name[KIV_PATH_BUFSIZE] = "";
    pathid path = 0;
    filetype type = 0;
    ASSERT_EQ(open_dialog(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(script_.shown_start, one_);
    EXPECT_EQ(script_.shown_count, -1);   // an empty list shows every type
    EXPECT_EQ(path, two_);
    pathid remembered = 0;
    ASSERT_EQ(fileutils_getdialogpath(fourcc("kopn"), &remembered), 0);
    EXPECT_EQ(remembered, two_);
    // The key lasted for one dialog.
    open_dialog(name, &path, &type, nullptr, 0);
    // The key's folder is two_ by now, so a key still in force would show two_ here instead of 0.
    EXPECT_EQ(script_.shown_start, 0);
}

// A cancelled save files folder 0 under its key. The entry exists, so the lookup succeeds, but it
// has no folder worth writing to the preference file.
TEST_F(Dialogs, CancelledSaveRemembersNoFolderAndIsLeftOutOfThePreferenceFile)
{
    // This second key with a real folder is the control: it proves that the file was written and
    // that only the cancelled key is missing from it.
    fileutils_savedialogpath(fourcc("otxt"), one_, 0);
    script_.answer_path = two_;
    dialog_setkey(fourcc("ksav"));
    char name[KIV_PATH_BUFSIZE] = "doc.txt";
    pathid path = 0;
    filetype type = 0;
    const filetype text = fourcc("TEXT");
    ASSERT_EQ(saveasdialog_extended(name, &path, &type, &text, 1), 0);
    script_.result = 1;
    dialog_setkey(fourcc("ksav"));
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, &text, 1), 1);
    // Preset to -1 so that the 0 below must have been written by the lookup.
    pathid remembered = -1;
    ASSERT_EQ(fileutils_getdialogpath(fourcc("ksav"), &remembered), 0);
    EXPECT_EQ(remembered, 0);

    fileutils_saveprefs();
    char one[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_topathname(one_, nullptr, one), 0);
    const std::string text_written = read(prefs_file());
    EXPECT_NE(text_written.find("kiv setdialogpath otxt"), std::string::npos) << text_written;
    EXPECT_NE(text_written.find(one), std::string::npos) << text_written;
    EXPECT_EQ(text_written.find("ksav"), std::string::npos) << text_written;
}

TEST_F(Dialogs, PreferenceFileRoundTripThroughTheApplicationObject)
{
    kivtest::AppObjectStandin app;
    // "fol " ends in a blank: written with three characters, read back
    // padded to four.
    const uint32_t blank_key = fourcc("fol ");
    fileutils_savedialogpath(fourcc("kopn"), one_, 0);
    fileutils_savedialogpath(blank_key, two_, 0);
    fileutils_saveprefs();
    const std::string text = read(prefs_file());
    EXPECT_NE(text.find("setdialogpath fol "), std::string::npos) << text;

    // With the table emptied, the lookups below can only be answered from the file.
    fileutils_clearpaths();
    fileutils_init();
    pathid a = 0, b = 0;
    ASSERT_EQ(fileutils_getdialogpath(fourcc("kopn"), &a), 0);
    ASSERT_EQ(fileutils_getdialogpath(blank_key, &b), 0);
    EXPECT_EQ(a, one_);
    EXPECT_EQ(b, two_);
    // One message for each of the two saved keys.
    EXPECT_EQ(app.messages().size(), 2u);
}

// Only blanks that end a key are left out of the file: a key with a blank
// before another character must come back as the same key.
TEST_F(Dialogs, KeysWithBlanksBeforeOtherCharactersSurviveThePreferenceFile)
{
    kivtest::AppObjectStandin app;
    // The last key has both kinds of blank: the one inside must be written, the one at the end is
    // cut and padded back on reading.
    const uint32_t keys[] = {fourcc("a bc"), fourcc(" abc"), fourcc("ab c"), fourcc("x y ")};
    for (const uint32_t key : keys)
        fileutils_savedialogpath(key, one_, 0);
    fileutils_saveprefs();
    fileutils_clearpaths();
    fileutils_init();
    for (const uint32_t key : keys) {
        pathid path = 0;
        EXPECT_EQ(fileutils_getdialogpath(key, &path), 0) << key;
        EXPECT_EQ(path, one_) << key;
    }
}

// A key is cut to its first four characters, so "kopnextra" lands under "kopn". A folder that
// cannot be found files nothing at all, which differs from the 0 entry a cancelled save leaves.
TEST_F(Dialogs, SetDialogPathCutsLongKeysAndIgnoresUnknownFolders)
{
    char name[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_topathname(one_, nullptr, name), 0);
    fileutils_setdialogpath(gensym("kopnextra"), gensym(name));
    fileutils_setdialogpath(gensym("ksav"), gensym("Root:/no/such/folder"));
    // Nothing is asserted about the empty key itself; the call must simply leave the entry for
    // "kopn" intact.
    fileutils_setdialogpath(gensym(""), gensym(name));
    pathid path = 0;
    EXPECT_EQ(fileutils_getdialogpath(fourcc("kopn"), &path), 0);
    EXPECT_EQ(path, one_);
    EXPECT_EQ(fileutils_getdialogpath(fourcc("ksav"), &path), -1);
}

TEST_F(Dialogs, SaveAsPresetsAreOneShot)
{
    const filetype types[] = {fourcc("JSON"), fourcc("TEXT")};
    saveasdialog_pathset(one_, 1);
    saveas_setselectedtype(fourcc("TEXT"));
    saveas_autoextension(0);
    char name[KIV_PATH_BUFSIZE] = "patch";
    pathid path = 0;
    // The caller's own type differs from the preset one, so the TEXT shown below can only come
    // from saveas_setselectedtype.
    filetype type = fourcc("JSON");
    script_.answer_path = two_;
    ASSERT_EQ(saveasdialog_extended(name, &path, &type, types, 2), 0);
    EXPECT_EQ(script_.shown_start, one_);
    EXPECT_EQ(script_.shown_type, fourcc("TEXT"));
    EXPECT_EQ(script_.shown_default, "patch");
    EXPECT_EQ(script_.autosuffix, 0);
    EXPECT_STREQ(name, "saved.txt");
    EXPECT_EQ(path, two_);
    // The caller's type pointer is not the list: the next dialog starts
    // with no type and no folder.
    ASSERT_EQ(saveasdialog_extended(name, &path, &type, types, 2), 0);
    EXPECT_EQ(script_.shown_start, 0);
    EXPECT_EQ(script_.shown_type, 0u);
    // TearDown does not reset this setting, so the test turns it back on for those that follow.
    saveas_autoextension(1);
}

// The binary flag is translated both ways: 1 on entry preselects "kivb", and on return it is 2 for
// "kivb" and 0 for TEXT. Without a flag pointer the caller cannot learn the choice, so a single
// type is offered instead of two.
TEST_F(Dialogs, LegacySaveDialogReportsBinaryChoice)
{
    char name[KIV_PATH_BUFSIZE] = "p";
    pathid path = 0;
    short binary = 1;
    script_.answer_type = fourcc("kivb");
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_EQ(script_.shown_count, 2);
    EXPECT_EQ(script_.shown_type, fourcc("kivb"));
    EXPECT_EQ(binary, 2);
    script_.answer_type = fourcc("TEXT");
    // Set again because the first dialog left 2 here; the 0 expected next must be written by the
    // second one.
    binary = 1;
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_EQ(binary, 0);
    script_.answer_type = 0;
    ASSERT_EQ(saveas_dialog(name, &path, nullptr), 0);
    EXPECT_EQ(script_.shown_count, 1);
    script_.result = 1;
    EXPECT_EQ(saveas_dialog(name, &path, nullptr), 1);
}

// getfolder needs no dialog_setkey, as it uses the fixed key "fold". A cancel keeps the folder
// remembered before, unlike a cancelled save, which stores 0.
TEST_F(Dialogs, GetFolderStartsAndRemembersUnderFold)
{
    fileutils_savedialogpath(fourcc("fold"), one_, 0);
    script_.answer_path = two_;
    pathid path = 0;
    ASSERT_EQ(getfolder(&path), 0);
    EXPECT_EQ(script_.shown_start, one_);
    EXPECT_EQ(path, two_);
    pathid remembered = 0;
    fileutils_getdialogpath(fourcc("fold"), &remembered);
    EXPECT_EQ(remembered, two_);
    script_.result = 1;
    EXPECT_EQ(getfolder(&path), 1);
    fileutils_getdialogpath(fourcc("fold"), &remembered);
    EXPECT_EQ(remembered, two_);
}

TEST_F(Dialogs, KernelDialogHooksReachTheseDialogs)
{
    fileutils_savedialogpath(fourcc("kopn"), one_, 0);
    fileutils_init();   // installs the hooks
    // Set again after init, which installs hooks of its own and could have replaced the scripted
    // one.
    g_kiv_hooks.jdialog_getfile = scripted_getfile;
    g_kiv_hooks.dialog_setkey(fourcc("kopn"));
    char name[KIV_PATH_BUFSIZE] = "";
    short path = 0;
    uint32_t type = 0;
    script_.result = 1;
    EXPECT_EQ(g_kiv_hooks.open_dialog(name, &path, &type, nullptr, 0), 1);
    // One call shows that the kernel's open_dialog hook ended up in the scripted platform dialog.
    EXPECT_EQ(script_.calls, 1);
}

} // namespace
