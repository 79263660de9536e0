// The real executable, started as a user would: without a display and
// under a virtual one, ended by signals, by a start-up file and by a window
// manager's close button.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "platform/syslibs/syslib.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kivtest::read_file;
using namespace exetest;

// A virtual X server of the test's own: its process and display name, or
// pid 0. It is stopped when the test leaves by any road, so a failed
// assertion leaves no server running after the test program ends (Kiv
// started on it ends when it goes).
struct Xserver {
    pid_t pid = 0;
    std::string display;
    Xserver() = default;
    Xserver(const Xserver &) = delete;
    Xserver &operator=(const Xserver &) = delete;
    ~Xserver() { stop(); }
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        exit_code(pid);
        pid = 0;
    }
};

// Display numbers start high and at a random place, as
// tests/support/xvfb-session chooses them: a test program run without a
// display falls back to display 0 inside JUCE and would join a server
// there, and die with it.
void start_xvfb(Xserver &server, const std::string &dir, const std::string &tag)
{
    const std::string number = dir + "/xvfb-" + tag + "-display.txt";
    const std::string errors = dir + "/xvfb-" + tag + "-stderr.txt";
    std::srand(unsigned(getpid()) ^ unsigned(time(nullptr)));
    for (int attempt = 0; attempt < 50; attempt++) {
        const std::string candidate = ":" + std::to_string(100 + std::rand() % 900);
        std::filesystem::remove(number);
        const pid_t pid = spawn({"Xvfb", candidate, "-displayfd", "1", "-nolisten", "tcp",
                                 "-screen", "0", "1024x768x24"},
                                errors, false, {}, number);
        if (pid <= 0)
            return;
        if (wait_for_text(number, "\n", pid)) {
            server.pid = pid;
            server.display = candidate;
            return;
        }
        // Taken: the server gave up; another number.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// What temporary folders hold anywhere in the sandbox: every item below a
// folder named "kiv" (in $XDG_RUNTIME_DIR) or "kiv-..." (in $TMPDIR), the
// folders themselves and their locks included.
std::vector<std::string> leftover_temp_folders(const std::string &root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const char *parent : {"/runtime", "/tmp"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(root + parent, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            const std::string below = path.substr(root.size() + std::strlen(parent) + 1);
            if (below == "kiv" || below.rfind("kiv/", 0) == 0 || below.rfind("kiv-", 0) == 0)
                found.push_back(path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A patcher whose loadbang prints a row: a headless run's first console
// row, which the console mirrors to standard error without a display.
std::string write_loadbang_print(const std::string &dir)
{
    const std::string patcher = dir + "/headless.kivpat";
    std::ofstream(patcher) << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ )"
                              R"({ "box" : { "kivclass" : "newobj", "id" : "obj-1", )"
                              R"("text" : "loadbang", "patching_rect" : [ 20.0, 20.0, 60.0, 22.0 ] } }, )"
                              R"({ "box" : { "kivclass" : "newobj", "id" : "obj-2", )"
                              R"("text" : "print", "patching_rect" : [ 20.0, 60.0, 40.0, 22.0 ] } } ], )"
                              R"("lines" : [ )"
                              R"({ "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 0 ] } } )"
                              R"(] } })";
    return patcher;
}




} // namespace

TEST(ExecutableTest, SignalsEndItAfterShutdownWithoutADisplay)
{
    const std::string dir = kivtest::sandbox();
    for (int sig : {SIGTERM, SIGINT}) {
        std::string err = dir + "/kiv-stderr.txt";
        // This test program has a temporary folder of its own in the same home.
        auto before = leftover_temp_folders(dir);
        pid_t pid = spawn({KIV_EXECUTABLE, "missing1.kivpat", "/sms", "missing2.kivpat"}, err,
                          false);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
        kill(pid, sig);
        EXPECT_EQ(exit_code(pid), 0) << read_file(err);
        std::string text = read_file(err);
        EXPECT_NE(text.find("Kiv: unable to open missing1.kivpat: not found\n"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("missing2"), std::string::npos) << text;
        EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
        EXPECT_EQ(leftover_temp_folders(dir), before);
    }
}

// A quit signal while Kiv is already quitting (timeout sends one to the
// process and one to its group): ignored, the quit sequence ends its work
// (the temporary folder goes at its end) and the status is 0. Signals go
// every 5 ms until the process ends, so that some land in its shutdown.
TEST(ExecutableTest, QuitSignalsDuringTheQuitAreIgnored)
{
    const std::string dir = kivtest::sandbox();
    const std::string err = dir + "/kiv-stderr-twice.txt";
    auto before = leftover_temp_folders(dir);
    pid_t pid = spawn({KIV_EXECUTABLE}, err, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    constexpr useconds_t kApart = 5000;
    constexpr int kMostSignals = kHangGuardSeconds * (1000000 / kApart);
    kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < kMostSignals && (done = waitpid(pid, &status, WNOHANG)) == 0; i++) {
        usleep(kApart);
        kill(pid, SIGTERM);
    }
    if (done == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running";
    }
    ASSERT_EQ(done, pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                   << read_file(err);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
    EXPECT_EQ(leftover_temp_folders(dir), before);
}

// The signals the process ignores, from its status in /proc.
unsigned long long ignored_signals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// Started by nohup, Kiv must outlive the terminal that started it: SIGHUP
// stays ignored, and SIGTERM still quits through the shutdown.
TEST(ExecutableTest, NohupKeepsHangupIgnored)
{
    const std::string dir = kivtest::sandbox();
    const std::string err = dir + "/kiv-stderr-nohup.txt";
    pid_t pid = spawn({"nohup", KIV_EXECUTABLE}, err, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    const unsigned long long hangup = 1ull << (SIGHUP - 1);
    EXPECT_EQ(ignored_signals(pid) & hangup, hangup);
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
}

// A patcher named on the command line: start-up opens it in its first
// pass, and SIGTERM still ends the program through its shutdown.
TEST(ExecutableTest, SignalEndsItCleanlyWithAPatcherNamed)
{
    const std::string dir = kivtest::sandbox();
    const std::string patcher = dir + "/fixture.kivpat";
    std::ofstream(patcher) << "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n";
    const std::string err = dir + "/kiv-stderr-fixture.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    const std::string text = read_file(err);
    EXPECT_EQ(text.find("unable to open"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

// Without a display nothing should ask the desktop anything: the toolkit's
// desktop starts its theme and scale probes as child processes, which cost
// a headless start a good part of its time.
TEST(ExecutableTest, ARunWithoutADisplayStartsNoOtherProgram)
{
    ASSERT_TRUE(have("/usr/bin/strace")) << "scripts/install-deps installs strace";
    const std::string dir = kivtest::sandbox();
    const std::string patcher = write_loadbang_print(dir);
    const std::string err = dir + "/kiv-stderr-headless.txt";
    const std::string trace = dir + "/kiv-execve-headless.txt";
    // The leak checker cannot run under a tracer; this run is not about leaks.
    pid_t pid = spawn({"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", trace,
                       KIV_EXECUTABLE, patcher},
                      err, false, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_GT(pid, 0);
    // The console mirrors its rows to standard error without a display.
    ASSERT_TRUE(wait_for_text(err, "\nbang\n", pid)) << read_file(err);
    kill(-pid, SIGTERM);
    exit_code(pid);
    std::istringstream lines(read_file(trace));
    std::vector<std::string> started;
    for (std::string line; std::getline(lines, line);)
        if (line.find("execve(") != std::string::npos && line.find(KIV_EXECUTABLE) == std::string::npos)
            started.push_back(line);
    EXPECT_TRUE(started.empty()) << started.front();
}

// The libraries Kiv opens at first use are not mapped by a run without a
// display that gets as far as its first console row: each costs a start-up
// its mapping and relocation, and their dependencies', for nothing.
TEST(ExecutableTest, ARunWithoutADisplayLoadsNoLibraryItDoesNotCall)
{
    const std::string dir = kivtest::sandbox();
    const std::string patcher = write_loadbang_print(dir);
    const std::string err = dir + "/kiv-stderr-libraries.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "\nbang\n", pid)) << read_file(err);
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    ASSERT_NE(maps.find("/libc.so"), std::string::npos) << maps;
    for (kiv::syslib::Library *const *lib = kiv::syslib::all_libraries(); *lib; lib++) {
        // The MIDI manager's built-in driver opens the ALSA sequencer at
        // every start: that library is called.
        if (std::string((*lib)->soname) == "libasound.so.2")
            continue;
        EXPECT_EQ(maps.find(std::string("/") + (*lib)->soname), std::string::npos)
            << (*lib)->soname << " is mapped";
    }
    // The sketch's GL, opened at the first sketch an external makes.
    for (const char *gl : {"/libEGL.so", "/libGLU.so", "/libGL.so", "/libGLdispatch.so", "/libgbm.so"})
        EXPECT_EQ(maps.find(gl), std::string::npos) << gl << " is mapped";
}

// External objects bind the sound-file header functions of the interface
// by name: the executable exports them. soundfile_info is outside the
// interface's export list and stays inside.
TEST(ExecutableTest, ExportsTheSoundFileHeaderFunctions)
{
    const std::string command = std::string("nm -D --defined-only ") + KIV_EXECUTABLE;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        symbols.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0) << command;
    for (const char *name : {" sndfile_info\n", " sndfile_writeheader\n"})
        EXPECT_NE(symbols.find(name), std::string::npos) << name;
    EXPECT_EQ(symbols.find(" soundfile_info\n"), std::string::npos);
}

// A cord cycle started by loadbang: the stack guard stops it and disables
// the patcher's outlets (no view shows a banner to clear), and at the end
// nothing the guard made is left behind.
TEST(ExecutableTest, ACordCycleStoppedByTheStackGuardLeavesNoLeak)
{
    const std::string dir = kivtest::sandbox();
    const std::string patcher = dir + "/cycle.kivpat";
    std::ofstream(patcher) << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ )"
                              R"({ "box" : { "kivclass" : "newobj", "id" : "obj-1", )"
                              R"("text" : "loadbang", "patching_rect" : [ 20.0, 20.0, 60.0, 22.0 ] } }, )"
                              R"({ "box" : { "kivclass" : "newobj", "id" : "obj-2", )"
                              R"("text" : "t b", "patching_rect" : [ 20.0, 60.0, 30.0, 22.0 ] } }, )"
                              R"({ "box" : { "kivclass" : "newobj", "id" : "obj-3", )"
                              R"("text" : "t b", "patching_rect" : [ 20.0, 100.0, 30.0, 22.0 ] } } ], )"
                              R"("lines" : [ )"
                              R"({ "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 0 ] } }, )"
                              R"({ "patchline" : { "source" : [ "obj-2", 0 ], "destination" : [ "obj-3", 0 ] } }, )"
                              R"({ "patchline" : { "source" : [ "obj-3", 0 ], "destination" : [ "obj-2", 0 ] } } )"
                              R"(] } })";
    const std::string err = dir + "/kiv-stderr-cycle.txt";
    pid_t pid = spawn({KIV_EXECUTABLE, patcher}, err, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "stack overflow -- outlets are disabled", pid))
        << read_file(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("Sanitizer"), std::string::npos) << read_file(err);
}

TEST(ExecutableTest, HeldModifiersStartSafeModeUnderAVirtualDisplay)
{
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run or xdotool missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    std::string err = dir + "/kiv-x-stderr.txt";
    std::string pidfile = dir + "/kiv-x.pid";
    std::string status = dir + "/kiv-x.status";
    unlink(pidfile.c_str());
    // xdotool keeps the keys held only while it stays connected: it runs
    // Kiv itself and waits for it.
    std::string script = "\"$0\" 2>\"$1\" & echo $! >\"$2\"; wait $!; echo $? >\"$3\"";
    pid_t pid = spawn({"xvfb-run", "-a", "xdotool", "keydown", "Shift_L", "Alt_L", "Control_L",
                       "exec", "--sync", "sh", "-c", script, KIV_EXECUTABLE, err, pidfile, status},
                      dir + "/xvfb-stderr.txt", true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    ASSERT_TRUE(wait_for_text(pidfile, "\n", pid));
    kill(std::stoi(read_file(pidfile)), SIGINT);
    exit_code(pid);
    EXPECT_EQ(read_file(status), "0\n") << read_file(err);
    EXPECT_NE(read_file(err).find("Kiv: safemode enabled\n"), std::string::npos) << read_file(err);
}

// X clients (xdotool, xclip, xwd, the window-manager stand-in) run on the
// virtual display Kiv was started on, through the windowed test harness.
using guitest::run_x;

// A start-up file whose first word is "kiv" is read as messages, so
// "kiv quit;" in the "init" folder ends the program, with or without a
// display, after the whole shutdown. "quitnow" is decided before the
// application object exists, and is carried out once it does.
TEST(ExecutableTest, InitFileQuitEndsItWithZero)
{
    const std::string dir = kivtest::sandbox();
    struct Case {
        const char *label;
        const char *message;
        bool virtual_display;
    };
    for (const Case c : {Case{"quit without a display", "quit", false},
                         Case{"quit under xvfb-run", "quit", true},
                         Case{"quitnow without a display", "quitnow", false},
                         Case{"quitnow under xvfb-run", "quitnow", true}}) {
        SCOPED_TRACE(c.label);
        if (c.virtual_display && !have("/usr/bin/xvfb-run"))
            continue;  // the case without a display still ran
        const std::string exe =
            install_with_init(c.message, {{"quit.txt", std::string("kiv ") + c.message + ";\n"}});
        ASSERT_FALSE(exe.empty());
        const std::string err = dir + "/kiv-init-quit-stderr.txt";
        const auto before = leftover_temp_folders(dir);
        std::vector<std::string> args = {exe};
        if (c.virtual_display)
            args.insert(args.begin(), {"xvfb-run", "-a"});
        const pid_t pid = spawn(args, err, c.virtual_display);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_code(pid), 0) << read_file(err);
        EXPECT_EQ(read_file(err).find("LeakSanitizer"), std::string::npos) << read_file(err);
        EXPECT_EQ(leftover_temp_folders(dir), before);
    }
}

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

namespace {

// The preferences file under the configuration folder, found wherever Kiv
// keeps it there; "" when there is none.
std::string find_preferences(const std::string &config)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "kivpreferences.kivpref")
            return it->path().string();
    return {};
}

} // namespace

// A display that goes away (a session ending, a remote display dropping)
// ends Kiv through its shutdown: preferences saved, no temporary folder
// left, one line on standard error and a status that tells it failed.
TEST(ExecutableTest, LosingTheDisplayRunsTheShutdownAndEndsNonZero)
{
    if (!have("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-display-lost";
    const std::string err = dir + "/kiv-lost-stderr.txt";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    Xserver server;
    start_xvfb(server, dir, "lost");
    const std::string &display = server.display;
    ASSERT_GT(server.pid, 0) << read_file(dir + "/xvfb-lost-stderr.txt");
    const auto before = leftover_temp_folders(dir);
    const pid_t pid = spawn({KIV_EXECUTABLE}, err, false,
                            {{"DISPLAY", display}, {"XDG_CONFIG_HOME", config}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    // The console window is up: the connection is in use.
    EXPECT_NE(find_shown_window({{"DISPLAY", display}}, "Kiv Console"), "") << read_file(err);
    server.stop();
    const int code = exit_code(pid);
    EXPECT_NE(code, 0);
    EXPECT_LT(code, 128) << "killed by a signal";
    const std::string text = read_file(err);
    EXPECT_NE(text.find("Kiv: the display was lost; quitting\n"), std::string::npos) << text;
    EXPECT_NE(find_preferences(config), "") << text;
    EXPECT_EQ(leftover_temp_folders(dir), before);
}

// Patchers named on the command line open in windows of their own; a quit
// with two of them open closes both and ends with 0.
TEST(ExecutableTest, QuittingWithTwoPatcherWindowsOpenClosesBothAndEndsWithZero)
{
    if (!have("/usr/bin/Xvfb") || !have("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string config = dir + "/config-two-windows";
    const std::string err = dir + "/kiv-two-windows-stderr.txt";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    for (const char *name : {"first.kivpat", "second.kivpat"})
        std::ofstream(dir + "/" + name)
            << "{\"patcher\":{\"rect\":[40,40,300,200],\"boxes\":[],\"lines\":[]}}\n";
    Xserver server;
    start_xvfb(server, dir, "two-windows");
    const std::string &display = server.display;
    ASSERT_GT(server.pid, 0) << read_file(dir + "/xvfb-two-windows-stderr.txt");
    const std::map<std::string, std::string> xenv = {{"DISPLAY", display}};
    const pid_t pid = spawn({KIV_EXECUTABLE, dir + "/first.kivpat", dir + "/second.kivpat"}, err,
                            false, {{"DISPLAY", display}, {"XDG_CONFIG_HOME", config}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(err, "code: en, name English\n", pid)) << read_file(err);
    EXPECT_NE(find_shown_window(xenv, ".*first.*"), "") << read_file(err);
    EXPECT_NE(find_shown_window(xenv, ".*second.*"), "") << read_file(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    server.stop();
    const std::string text = read_file(err);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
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

// With only a home folder (no XDG variable set), per-user files follow the
// XDG defaults in folders named "kiv", and the temporary folder, made in
// the system temporary folder, is gone after the run.
TEST(ExecutableTest, PerUserFilesGoToTheXdgDefaultsOfAScratchHome)
{
    const std::string exe = install_with_init("xdg", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string home = kivtest::sandbox() + "/scratch-home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/tmp");
    const std::string err = kivtest::sandbox() + "/kiv-xdg-stderr.txt";
    // Set but not absolute counts as unset.
    const pid_t pid = spawn({exe}, err, false,
                            {{"HOME", home},
                             {"TMPDIR", home + "/tmp"},
                             {"XDG_CONFIG_HOME", ""},
                             {"XDG_DATA_HOME", ""},
                             {"XDG_CACHE_HOME", ""},
                             {"XDG_RUNTIME_DIR", ""}});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_TRUE(std::filesystem::exists(home + "/.config/kiv/kivpreferences.kivpref"));
    std::vector<std::string> made;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory())
            made.push_back(it->path().string().substr(home.size()));
    std::sort(made.begin(), made.end());
    // Only the configuration and cache folders are made: the data and
    // Documents folders get Kiv's folders when something is first saved or
    // installed there.
    for (const std::string &folder : made)
        EXPECT_TRUE(folder == "/tmp" || folder == "/.config" || folder.rfind("/.config/kiv", 0) == 0 ||
                    folder == "/.cache" || folder == "/.cache/kiv")
            << folder;
}

// A styles folder in the preferences holding links back into itself (to
// itself and to its parent, the preferences folder): Kiv starts and quits
// as ever, and says once what it passed over.
TEST(ExecutableTest, AStylesFolderLinkedIntoItselfIsReadOnceAtStart)
{
    const std::string exe = install_with_init("styleloop", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string config = kivtest::sandbox() + "/styleloop-config";
    const std::string styles = config + "/kiv/styles";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(styles);
    std::ofstream(styles + "/mine.kivstyle") << R"({"name": "mine", "default": {}})";
    std::filesystem::create_directory_symlink(".", styles + "/self");
    std::filesystem::create_directory_symlink("..", styles + "/up");
    const std::string err = kivtest::sandbox() + "/kiv-styleloop-stderr.txt";
    const pid_t pid = spawn({exe}, err, false, {{"XDG_CONFIG_HOME", config}});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(exit_code(pid), 0) << read_file(err);
    const std::string text = read_file(err);
    size_t lines = 0;
    for (size_t at = text.find("styles: "); at != std::string::npos;
         at = text.find("styles: ", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("a link to a folder it is inside"), std::string::npos) << text;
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

// Ctrl+Q with a patcher window open ends the program with 0 and nothing
// reported by the sanitizers. The font configuration adds the common rule
// rejecting bitmap faces, which fontconfig keeps where a leak checker at
// exit cannot follow it unless fontconfig is given back first.
TEST(ExecutableTest, CtrlQWithAPatcherWindowOpenEndsWithZeroAndNoLeak)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/quitting.kivpat";
    std::ofstream(file) << R"({"patcher":{"rect":[60,80,300,200],"boxes":[{"box":{)"
                        << R"("kivclass":"newobj","id":"obj-1","text":"+ 0",)"
                        << R"("patching_rect":[20,20,60,22]}}],"lines":[]}})" << "\n";
    const char *pinned = std::getenv("FONTCONFIG_FILE");
    ASSERT_NE(pinned, nullptr) << "the test programs pin their fonts";
    const std::string fonts = dir + "/fonts-rejecting-bitmaps.conf";
    std::ofstream(fonts) << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                         << "  <include>" << pinned << "</include>\n"
                         << "  <selectfont><rejectfont><pattern>"
                         << "<patelt name=\"scalable\"><bool>false</bool></patelt>"
                         << "</pattern></rejectfont></selectfont>\n</fontconfig>\n";
    const std::string err = dir + "/kiv-ctrl-q-stderr.txt";
    VirtualRun run = start_virtual(KIV_EXECUTABLE, {file}, err, {{"FONTCONFIG_FILE", fonts}});
    ASSERT_GT(run.kiv, 0) << read_file(err);
    const std::string window = find_shown_window(run.xenv, "quitting");
    ASSERT_NE(window, "") << read_file(err);
    // Typed again only when it could not be typed into the focused window:
    // a second Ctrl+Q would reach a program already quitting.
    bool typed = false;
    const bool ended = wait_until([&] {
        if (kill(run.kiv, 0) != 0)
            return true;
        if (!typed)
            typed = focus_and_type_keys(run.xenv, shown_window(run.xenv, "quitting"), {"ctrl+q"});
        return false;
    });
    EXPECT_TRUE(ended) << read_file(err);
    if (!ended)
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
