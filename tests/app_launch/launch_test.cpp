// The real executable started on a virtual display of its own: the
// console's window and its remembered place and columns, patcher windows
// that keep their rectangles launch after launch, and the preferences a
// run writes at its end.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using kivtest::read_file;
using namespace exetest;
// X clients (xdotool, xclip, xwd, the window-manager stand-in) run on the
// virtual display Kiv was started on, through the windowed test harness.
using guitest::run_x;

// The console's stand-in window under a virtual display: what the kernel
// posted while a start-up file ran (before the console existed) is a row,
// Ctrl+A and Ctrl+C put every row on the clipboard as "name: text" lines,
// and a window manager's close request ends the program like the last
// window closing: status 0, after shutdown, temporary folder removed.
TEST(ExecutableTest, ConsoleWindowRowsCopyAndCloseUnderAVirtualDisplay)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xclip"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string exe =
        install_with_init("console", {{"unknown.txt", "kiv nosuchselector 1;\nkiv otherselector;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string dir = kivtest::sandbox();
    const std::string err = dir + "/kiv-console-stderr.txt";
    const std::string where = dir + "/kiv-console-display.txt";
    unlink(where.c_str());
    const auto before = leftover_temp_folders(dir);
    // The window-manager stand-in runs Kiv and keeps the display's atoms;
    // the shell writes down which display (and its key) the clients need.
    const std::string script =
        "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" >\"$1\"; exec \"$0\" 2>\"$2\"";
    const pid_t pid = spawn({"xvfb-run", "-a", KIV_TEST_XWM, "run", "sh", "-c", script, exe, where,
                             err},
                            dir + "/xvfb-console-stderr.txt", true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    std::string display = read_file(where), auth;
    const size_t cut = display.find('\n');
    ASSERT_NE(cut, std::string::npos);
    auth = display.substr(cut + 1);
    display.resize(cut);
    if (!auth.empty() && auth.back() == '\n')
        auth.pop_back();
    const std::map<std::string, std::string> xenv = {{"DISPLAY", display}, {"XAUTHORITY", auth}};

    // No window manager: the focus step gives the window the X focus, and
    // the window hands the keyboard to its rows without a click. Only the
    // shown window counts (JUCE makes and replaces hidden ones while it
    // builds a window), and xdotool gives up with BadWindow when a window
    // it walks past goes away meanwhile: it looks again a few times.
    constexpr int kFindTries = 20;
    constexpr useconds_t kFindPause = 250 * 1000;
    bool focused = false;
    for (int i = 0; i < kFindTries && !focused; i++) {
        if (i)
            usleep(kFindPause);
        std::string window;
        if (run_x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kiv Console$"}, xenv,
                  &window) != 0)
            continue;
        window.resize(window.find('\n') == std::string::npos ? window.size() : window.find('\n'));
        focused = run_x({"xdotool", "windowfocus", "--sync", window}, xenv) == 0;
    }
    EXPECT_TRUE(focused) << "no shown window titled \"Kiv Console\"";
    // The keys are sent until the clipboard has the rows: the window may
    // take a moment to hand the focus on after the X focus came.

    // The posted row, named by its object; and the start-up file's other
    // row, there only when Ctrl+A selected more than the clicked row.
    const std::string row = "kiv: doesn't understand \"nosuchselector\"";
    const std::string other = "kiv: doesn't understand \"otherselector\"";
    // The keys are handled on Kiv's main thread in its own time: look again
    // for a while (a hang guard, not a speed check).
    constexpr int kClipboardLooks = 120;
    constexpr useconds_t kClipboardPause = 500 * 1000;
    std::string clip;
    bool copied = false;
    for (int i = 0; i < kClipboardLooks && !copied; i++) {
        if (i)
            usleep(kClipboardPause);
        if (i % 4 == 0)
            run_x({"xdotool", "key", "ctrl+a", "ctrl+c"}, xenv);
        copied = run_x({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, xenv,
                       &clip, true) == 0 &&
                 clip.find(row) != std::string::npos && clip.find(other) != std::string::npos;
    }
    const std::string shot = copied ? "" : guitest::keep_screenshot("kiv-console-window", xenv);
    EXPECT_TRUE(copied) << "clipboard: [" << clip << "]\nscreenshot: " << shot << "\n"
                        << read_file(err);
    // Each row is a line of its own.
    EXPECT_NE(("\n" + clip + "\n").find("\n" + row + "\n"), std::string::npos) << clip;
    // No row about the audio library, which is not made for Linux.
    EXPECT_EQ(clip.find("audio lib"), std::string::npos) << clip;

    const int closed = run_x({KIV_TEST_XWM, "close", "Kiv Console"}, xenv);
    EXPECT_EQ(closed, 0) << "1: no such window; 2: it does not take WM_DELETE_WINDOW";
    if (closed != 0)
        kill(-pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("LeakSanitizer"), std::string::npos) << read_file(err);
    EXPECT_EQ(leftover_temp_folders(dir), before);
}

// "kivatstartup" 0 keeps the console closed only when something else is on
// screen: a start with no window at all would leave nothing to bring it
// back, so the console shows all the same.
TEST(ExecutableTest, ConsoleShowsAtStartWhenNoOtherWindowWould)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string exe = install_with_init("hidden", {{"hide.txt", "kiv kivatstartup 0;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string err = kivtest::sandbox() + "/kiv-hidden-stderr.txt";
    const VirtualRun run = start_virtual(exe, {}, err);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    EXPECT_NE(find_shown_window(run.xenv, "Kiv Console"), "") << read_file(err);
    kill(run.kiv, SIGTERM);
    EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
}

// Preferences are written back byte for byte when nothing changed: the
// order of their keys does not depend on the run.
TEST(ExecutableTest, TwoRunsWriteTheSamePreferences)
{
    const std::string exe = install_with_init("twice", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-twice";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::string err = dir + "/kiv-twice-stderr.txt";
    std::vector<std::string> written;
    for (int run = 0; run < 3; run++) {
        const pid_t pid = spawn({exe}, err, false, {{"XDG_CONFIG_HOME", config}});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(exit_code(pid), 0) << read_file(err);
        const std::string file = find_preferences(config);
        ASSERT_NE(file, "");
        written.push_back(read_file(file));
    }
    // The first run wrote what it found missing; the later ones change
    // nothing.
    EXPECT_EQ(written[1], written[2]);
    EXPECT_NE(written[1].find("\"kivatstartup\""), std::string::npos) << written[1];
}

// A preferences file that cannot be written at quit (here a folder stands
// in its place): with a display the failure went only to the console
// window, which quit was taking down, so nobody heard of it. What is
// posted while Kiv shuts down now reaches standard error as well, with and
// without a display, once.
TEST(ExecutableTest, APreferencesFileThatCannotBeWrittenAtQuitIsReported)
{
    const std::string exe = install_with_init("prefsfail", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string dir = kivtest::sandbox();
    const std::string err = dir + "/kiv-prefsfail-stderr.txt";
    const std::string said = "error 21 writing kivpreferences.kivpref";
    for (bool display : {false, true}) {
        SCOPED_TRACE(display ? "under xvfb-run" : "without a display");
        if (display && !have("/usr/bin/xvfb-run"))
            continue;
        const std::string config = dir + "/config-prefsfail";
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config + "/kiv/kivpreferences.kivpref");
        std::vector<std::string> args = {exe};
        if (display)
            args.insert(args.begin(), {"xvfb-run", "-a"});
        const pid_t pid = spawn(args, err, display, {{"XDG_CONFIG_HOME", config}});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_code(pid), 0) << read_file(err);
        const std::string text = read_file(err);
        const size_t at = text.find(said);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(said, at + 1), std::string::npos) << "said twice:\n" << text;
        EXPECT_TRUE(std::filesystem::is_directory(config + "/kiv/kivpreferences.kivpref"));
    }
}

// The console's column-widths file is read at start and written back at the
// end: a file in another layout comes back in Kiv's own, with its values.
TEST(ExecutableTest, TheConsoleColumnWidthsFileSurvivesARestart)
{
    const std::string exe = install_with_init("widths", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-console-widths";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::string err = dir + "/kiv-widths-stderr.txt";
    // A display no server answers: without any, the windowing library tries
    // ":0", which another session on the machine may hold and take away.
    const std::map<std::string, std::string> extra = {{"XDG_CONFIG_HOME", config},
                                                      {"DISPLAY", ":65000"}};
    pid_t pid = spawn({exe}, err, false, extra);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(exit_code(pid), 0) << read_file(err);
    const std::string prefs = find_preferences(config);
    ASSERT_NE(prefs, "");
    const std::string widths =
        std::filesystem::path(prefs).parent_path().string() + "/kivwindow.kivpref";
    EXPECT_FALSE(std::filesystem::exists(widths)) << "written without having been read";

    std::ofstream(widths, std::ios::binary | std::ios::trunc) << "{\"object\":80,\"message\":410}";
    pid = spawn({exe}, err, false, extra);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(exit_code(pid), 0) << read_file(err);
    const std::string text = read_file(widths);
    EXPECT_NE(text, "{\"object\":80,\"message\":410}") << "not written back";
    EXPECT_NE(text.find("\"object\" : 80"), std::string::npos) << text;
    EXPECT_NE(text.find("\"message\" : 410"), std::string::npos) << text;
}

namespace {

// The shown console's place and size, looked at again (the window may
// still be placed, or replaced) until done answers true of them, within the
// step guard; empty when no console is shown.
std::map<std::string, int> console_geometry(const VirtualRun &run,
                                            bool (*done)(std::map<std::string, int> &))
{
    std::map<std::string, int> g;
    bool shown = true;
    wait_until([&] {
        const std::string window = find_shown_window(run.xenv, "Kiv Console");
        shown = !window.empty();
        if (shown)
            g = window_geometry(run.xenv, window);
        return !shown || done(g);
    });
    return shown ? g : std::map<std::string, int>();
}

} // namespace

// The console remembers where it was put; a place saved for a larger or
// another screen is brought back inside this one (xvfb-run's screen is
// 1280x1024), shrunk when it does not fit.
TEST(ExecutableTest, ConsoleRemembersItsPlaceAndComesBackOnScreen)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-console-rect";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::map<std::string, std::string> extra = {{"XDG_CONFIG_HOME", config}};
    const std::string err = dir + "/kiv-rect-stderr.txt";

    VirtualRun run = start_virtual(KIV_EXECUTABLE, {}, err, extra);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    // Kiv places the window again as it finishes starting, undoing a move
    // made before, and a window moved while it starts may not be seen
    // moving (and the window found may be replaced meanwhile). So the move
    // is made again, through another place so that each time is a real move,
    // until it has held three times in a row.
    int moved = -1;
    int held = 0;
    std::string window;
    std::map<std::string, int> left;
    wait_until([&] {
        window = find_shown_window(run.xenv, "Kiv Console");
        if (window.empty())
            return true;
        moved = run_x({"xdotool", "windowmove", "--sync", window, "210", "160"}, run.xenv) |
                run_x({"xdotool", "windowmove", "--sync", window, "200", "150"}, run.xenv);
        usleep(400 * 1000);
        left = window_geometry(run.xenv, window);
        held = moved == 0 && left["X"] == 200 && left["Y"] == 150 ? held + 1 : 0;
        return held == 3;
    });
    ASSERT_NE(window, "") << read_file(err);
    if (held < 3)
        moved = -1;
    EXPECT_EQ(moved, 0);
    kill(run.kiv, SIGTERM);
    ASSERT_EQ(exit_code(run.group), 0) << read_file(err);
    const std::string file = find_preferences(config);
    ASSERT_NE(file, "");
    std::string text = read_file(file);
    const std::string key = "\"kivwindow_rect\" : [ ";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.compare(at + key.size(), 12, "200.0, 150.0"), 0) << text.substr(at, 60);

    // Started again, it opens where it was left, at the size it had, and
    // keeps that place in the preferences.
    run = start_virtual(KIV_EXECUTABLE, {}, err, extra);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    std::map<std::string, int> again =
        console_geometry(run, [](std::map<std::string, int> &seen) {
            return seen["X"] == 200 && seen["Y"] == 150;
        });
    ASSERT_FALSE(again.empty()) << read_file(err);
    EXPECT_EQ(again["X"], 200);
    EXPECT_EQ(again["Y"], 150);
    EXPECT_EQ(again["WIDTH"], left["WIDTH"]);
    EXPECT_EQ(again["HEIGHT"], left["HEIGHT"]);
    kill(run.kiv, SIGTERM);
    ASSERT_EQ(exit_code(run.group), 0) << read_file(err);
    text = read_file(file);
    at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.compare(at + key.size(), 12, "200.0, 150.0"), 0) << text.substr(at, 60);

    // Off the screen to the lower right, and wider than the screen.
    const size_t end = text.find(']', at);
    text.replace(at, end + 1 - at, key + "3000.0, 2000.0, 1500.0, 480.0 ]");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    run = start_virtual(KIV_EXECUTABLE, {}, err, extra);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    std::map<std::string, int> g = console_geometry(
        run, [](std::map<std::string, int> &seen) { return seen.count("WIDTH") > 0; });
    ASSERT_FALSE(g.empty()) << read_file(err);
    EXPECT_GE(g["X"], 0);
    EXPECT_GE(g["Y"], 0);
    EXPECT_GT(g["WIDTH"], 0);
    EXPECT_LE(g["X"] + g["WIDTH"], 1280) << g["X"] << " + " << g["WIDTH"];
    EXPECT_LE(g["Y"] + g["HEIGHT"], 1024) << g["Y"] << " + " << g["HEIGHT"];
    EXPECT_EQ(g["HEIGHT"], 480);
    kill(run.kiv, SIGTERM);
    EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
}

// A patcher named on the command line opens in a document window with the
// menu bar above its content: the content keeps the saved rectangle. Ctrl+S
// writes the file with that rectangle unchanged, and the manager's close
// request closes the window (a clean patcher asks nothing).
TEST(ExecutableTest, APatcherWindowKeepsItsRectangleSavesOnCtrlSAndCloses)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/windowed.kivpat";
    std::ofstream(file) << "{\"patcher\":{\"rect\":[60,80,300,200],\"boxes\":[],\"lines\":[]}}\n";
    const std::string err = dir + "/kiv-windowed-stderr.txt";
    VirtualRun run = start_virtual(KIV_EXECUTABLE, {file}, err);
    ASSERT_GT(run.kiv, 0) << read_file(err);
    const std::string window = find_shown_window(run.xenv, "windowed");
    ASSERT_NE(window, "") << read_file(err);
    // The 24-pixel menu bar sits above the saved content rectangle (looked
    // at until it does: a window just shown may still be placed).
    std::string geometry;
    wait_until([&] {
        run_x({"xdotool", "getwindowgeometry", window}, run.xenv, &geometry);
        return geometry.find("Position: 60,56") != std::string::npos &&
               geometry.find("Geometry: 300x224") != std::string::npos;
    });
    EXPECT_NE(geometry.find("Position: 60,56"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 300x224"), std::string::npos) << geometry;

    // Emptied behind Kiv's back, the file is written again by Ctrl+S. The
    // key goes again when it could not be typed into the focused window
    // (looked for anew: JUCE may replace it), or now and then while nothing
    // was written (a clean file is only written again).
    std::ofstream(file, std::ios::trunc).close();
    const std::string rect = "\"rect\" : [ 60.0, 80.0, 300.0, 200.0 ]";
    int since = 0;
    bool typed = false;
    const bool saved = wait_until([&] {
        if (read_file(file).find(rect) != std::string::npos)
            return true;
        if (!typed || ++since % 50 == 0)
            typed = focus_and_type_keys(run.xenv, shown_window(run.xenv, "windowed"), {"ctrl+s"});
        return false;
    });
    EXPECT_TRUE(saved) << read_file(file) << "\n" << read_file(err);

    EXPECT_EQ(run_x({KIV_TEST_XWM, "close", "windowed"}, run.xenv), 0);
    EXPECT_TRUE(wait_until([&] { return shown_window(run.xenv, "windowed").empty(); }));
    kill(run.kiv, SIGTERM);
    EXPECT_EQ(exit_code(run.group), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
}

// A patcher window open at quit opens again at the next launch without a
// file named. The workspace reopens it before the menus exist; when their
// bar comes, the window grows above its content, so the content keeps the
// saved rectangle launch after launch, and so do the file's Ctrl+S and the
// workspace (each launch used to move it down by the bar).
TEST(ExecutableTest, AWindowReopenedAtLaunchKeepsItsRectangleLaunchAfterLaunch)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-reopen";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::map<std::string, std::string> extra = {{"XDG_CONFIG_HOME", config}};
    const std::string file = dir + "/reopened.kivpat";
    std::ofstream(file) << "{\"patcher\":{\"rect\":[60,80,300,200],\"boxes\":[],\"lines\":[]}}\n";
    const std::string err = dir + "/kiv-reopen-stderr.txt";
    const std::string rect = "\"rect\" : [ 60.0, 80.0, 300.0, 200.0 ]";
    // The first launch names the file; the later ones open what the
    // workspace of the one before holds.
    for (int launch = 0; launch < 3; launch++) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        VirtualRun run = start_virtual(KIV_EXECUTABLE,
                                       launch == 0 ? std::vector<std::string>{file}
                                                   : std::vector<std::string>{},
                                       err, extra);
        ASSERT_GT(run.kiv, 0) << read_file(err);
        std::string window;
        std::map<std::string, int> g;
        // Looked at until it holds (a window just shown may still be
        // placed, and JUCE may replace it meanwhile).
        wait_until([&] {
            window = shown_window(run.xenv, "reopened");
            g = window.empty() ? std::map<std::string, int>{} : window_geometry(run.xenv, window);
            return g["X"] == 60 && g["Y"] == 56 && g["WIDTH"] == 300 && g["HEIGHT"] == 224;
        });
        ASSERT_NE(window, "") << read_file(err);
        EXPECT_EQ(g["X"], 60);
        EXPECT_EQ(g["Y"], 56);
        EXPECT_EQ(g["WIDTH"], 300);
        EXPECT_EQ(g["HEIGHT"], 224);
        if (launch == 1) {
            // Emptied behind Kiv's back, the file is written again by
            // Ctrl+S with the rectangle it opened with.
            std::ofstream(file, std::ios::trunc).close();
            int since = 0;
            bool typed = false;
            const bool saved = wait_until([&] {
                if (read_file(file).find(rect) != std::string::npos)
                    return true;
                if (!typed || ++since % 50 == 0)
                    typed = focus_and_type_keys(run.xenv, shown_window(run.xenv, "reopened"),
                                                {"ctrl+s"});
                return false;
            });
            EXPECT_TRUE(saved) << read_file(file) << "\n" << read_file(err);
        }
        kill(run.kiv, SIGTERM);
        ASSERT_EQ(exit_code(run.group), 0) << read_file(err);
        EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
        std::string workspace;
        for (const auto &entry : std::filesystem::directory_iterator(config + "/kiv"))
            if (entry.path().filename().string().rfind("kivworkspace", 0) == 0)
                workspace += read_file(entry.path().string());
        EXPECT_NE(workspace.find(rect), std::string::npos) << workspace;
    }
}
