// Faults in saving found by using the real program roughly, each through
// the executable under a virtual display: the test names what broke.
#include <gtest/gtest.h>

#include "rough_session.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace roughuse;

// Ctrl+S in a subpatcher's window saves the file that holds it. The window
// has no file of its own and saves to its parent's; the view dropped the
// flag saying so, and the subpatcher alone was written over the parent's
// file: the "p inner" box and everything else of the parent were lost.
TEST(Hostile2Test, CtrlSInASubpatcherWindowSavesTheWholeFile)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("subsave", subpatcher_file());
    ASSERT_TRUE(s.started()) << s.errors();
    const std::string inner = open_subpatcher(s);
    ASSERT_FALSE(inner.empty()) << s.errors();
    // Emptied behind Kiv's back, the file is written again by Ctrl+S (a
    // clean file is written again too). The key goes again now and then
    // while nothing was written.
    std::ofstream(s.file(), std::ios::trunc).close();
    int since = 0;
    bool typed = false;
    EXPECT_TRUE(wait_until([&] {
        if (!read_file(s.file()).empty())
            return true;
        if (!typed || ++since % 50 == 0)
            typed = focus_and_type_keys(s.xenv(), shown_window(s.xenv(), "(\\* )?\\[inner\\]"),
                                        {"ctrl+s"});
        return false;
    })) << s.errors();
    const Saved saved = read_saved(read_file(s.file()));
    ASSERT_TRUE(saved.read) << read_file(s.file());
    EXPECT_NE(saved.box("p inner"), nullptr) << describe(saved);
    EXPECT_EQ(saved.boxes.size(), 1u) << describe(saved);
    // The subpatcher is still inside its box.
    EXPECT_NE(read_file(s.file()).find("\"inlet\""), std::string::npos) << read_file(s.file());
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Text typed into a box reaches the patcher only when the box's edit ends.
// Ctrl+S while still typing wrote the box without its text (and marked the
// window saved), and Ctrl+W then "Save" did the same: what the user saw in
// the box was lost.
TEST(Hostile2Test, TextStillBeingTypedIntoABoxIsSaved)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("typedsave");
    ASSERT_TRUE(s.started()) << s.errors();
    Span box;
    ASSERT_TRUE(s.wait_for(kBoxColour, &box)) << s.errors();
    ASSERT_TRUE(s.unlock()) << s.errors();
    struct Step {
        const char *text;
        int below; // how far under the file's box the new box goes
        std::vector<std::string> keys;
    };
    // Ctrl+W asks about the unsaved box; Return answers "Save".
    for (const Step &step : {Step{"print typedfirst", 150, {"ctrl+s"}},
                             Step{"print typedsecond", 250, {"ctrl+w"}}}) {
        SCOPED_TRACE(step.text);
        // A double click on empty canvas makes a new box, its text edited;
        // the window, saved until then, shows itself modified.
        // A loaded machine may take the two clicks for two single ones:
        // they come again until a box is made.
        ASSERT_TRUE(wait_until([&] { return !s.dirty(); })) << s.errors();
        for (int attempt = 0; attempt < kClickAttempts && !s.dirty(); attempt++) {
            s.double_click(box.left + 40, box.bottom + step.below);
            for (int i = 0; i < kClickWaitPolls && !s.dirty(); i++)
                usleep(100 * 1000);
        }
        ASSERT_TRUE(s.dirty()) << s.errors();
        s.type(step.text);
        s.keys(step.keys);
        const std::string want = std::string("\"") + step.text + "\"";
        EXPECT_TRUE(wait_until([&] {
            if (read_file(s.file()).find(want) != std::string::npos)
                return true;
            const std::string alert = s.find_window("Save changes to .* before closing\\?");
            if (!alert.empty()) {
                run_x({"xdotool", "windowfocus", "--sync", alert}, s.xenv(), nullptr, true);
                run_x({"xdotool", "key", "Return"}, s.xenv());
            }
            return false;
        })) << read_file(s.file());
    }
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Save As names the window after the new file at once. The window kept the
// old file's name until its modified mark next changed, so the user was
// shown one file while Save wrote another. A name typed with no suffix
// takes the patcher's: saved bare, the file could not be opened again.
TEST(Hostile2Test, SaveAsNamesTheWindowAfterTheNewFile)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("renamed");
    ASSERT_TRUE(s.started()) << s.errors();
    const fs::path folder = fs::path(s.file()).parent_path();
    struct Step {
        const char *typed, *saved, *window;
    };
    for (const Step &step : {Step{"other.kivpat", "other.kivpat", "other"},
                             Step{"plain", "plain.kivpat", "plain"}}) {
        SCOPED_TRACE(step.typed);
        ASSERT_TRUE(s.save_as((folder / step.typed).string())) << s.errors();
        run_x({"xdotool", "key", "Return"}, s.xenv());
        EXPECT_TRUE(wait_until([&] { return fs::exists(folder / step.saved); })) << s.errors();
        EXPECT_FALSE(s.find_window(step.window).empty()) << s.errors();
    }
    EXPECT_FALSE(fs::exists(folder / "plain"));

    // "plain" again: the file the suffix makes is there, and only the user
    // may have it replaced. Cancel keeps it.
    const ino_t kept = fs::exists(folder / "plain.kivpat") ? inode_of(folder / "plain.kivpat") : 0;
    ASSERT_TRUE(s.save_as((folder / "plain").string())) << s.errors();
    run_x({"xdotool", "key", "Return"}, s.xenv());
    const std::string question = s.find_window("File already exists");
    ASSERT_FALSE(question.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", question}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Escape"}, s.xenv());
    EXPECT_TRUE(wait_until([&] { return shown_window(s.xenv(), "File already exists").empty(); }));
    EXPECT_EQ(inode_of(folder / "plain.kivpat"), kept);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// A folder deleted while the Save dialog is open: the dialog answered as
// if cancelled, so nothing was saved and nothing said so. Now an alert says
// that the file was not saved and why, and the window keeps its changes.
TEST(Hostile2Test, SavingIntoAFolderDeletedMeanwhileSaysSoAndKeepsTheChanges)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("vanished");
    ASSERT_TRUE(s.started()) << s.errors();
    ASSERT_TRUE(s.make_dirty()) << s.errors();

    const fs::path folder = fs::path(s.file()).parent_path() / "soon-gone";
    fs::create_directories(folder);
    const std::string target = (folder / "new.kivpat").string();
    ASSERT_TRUE(s.save_as(target)) << s.errors();
    // Gone before the dialog saves, whether or not it has entered it yet.
    fs::remove_all(folder);
    run_x({"xdotool", "key", "Return"}, s.xenv());
    ASSERT_TRUE(s.acknowledge("new\\.kivpat was not saved\\.")) << s.errors();
    EXPECT_TRUE(s.dirty());
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(s.alive()) << s.errors();
    // Its own file still takes the changes.
    s.keys({"ctrl+s"});
    EXPECT_TRUE(wait_until([&] { return !s.dirty(); }));
    EXPECT_NE(read_file(s.file()).find("obj-3"), std::string::npos);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// A file made read-only while its window is open: Ctrl+S went straight to
// the Save dialog, and saving onto the file from there did nothing visible
// at all; only the console's "error 13" told why. Now each failed write
// says in an alert that the file was not saved and why; the file keeps its
// bytes and the window its changes.
TEST(Hostile2Test, AFileThatCannotBeWrittenSaysWhyAndKeepsFileAndChanges)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("readonly");
    ASSERT_TRUE(s.started()) << s.errors();
    ASSERT_TRUE(s.make_dirty()) << s.errors();
    // Kiv keeps off a file no one may write, whoever runs it (root too).
    fs::permissions(s.file(), fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read);
    const std::string before = read_file(s.file());
    const std::string alert = "readonly\\.kivpat was not saved\\.";

    // Ctrl+S: the alert, then the Save dialog for another name (cancelled).
    s.keys({"ctrl+s"});
    ASSERT_TRUE(s.acknowledge(alert)) << s.errors();
    const std::string dialog = s.find_window("Save");
    ASSERT_FALSE(dialog.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", dialog}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Escape"}, s.xenv());
    EXPECT_TRUE(wait_until([&] { return shown_window(s.xenv(), "Save").empty(); }));

    // Save As onto the file itself, replacing it when asked.
    ASSERT_TRUE(s.save_as(s.file())) << s.errors();
    run_x({"xdotool", "key", "Return"}, s.xenv());
    const std::string question = s.find_window("File already exists");
    ASSERT_FALSE(question.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", question}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Return"}, s.xenv());
    EXPECT_TRUE(s.acknowledge(alert)) << s.errors();

    EXPECT_TRUE(s.dirty());
    EXPECT_EQ(read_file(s.file()), before);
    // Writable again, Ctrl+S takes the changes.
    fs::permissions(s.file(), fs::perms::owner_write, fs::perm_options::add);
    s.keys({"ctrl+s"});
    EXPECT_TRUE(wait_until([&] { return !s.dirty(); })) << s.errors();
    EXPECT_NE(read_file(s.file()).find("obj-3"), std::string::npos);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}
