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
