// The real executable, started as a user would: without a display and
// under a virtual one, ended by signals, by a start-up file and by a window
// manager's close button.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using kivtest::read_file;

// A guard against a hang, not a speed check: a healthy start, even under
// the sanitizers on a loaded machine, takes a few seconds. Past it the
// process group is killed and the test fails instead of hanging CI.
constexpr int kHangGuardSeconds = 180;
// How often the waits look again.
constexpr useconds_t kPollMicroseconds = 50 * 1000;
constexpr int kPollsPerSecond = 20;

// Waits until the file holds the text; false when the process ended first
// or the hang guard ran out.
bool wait_for_text(const std::string &path, const std::string &text, pid_t pid)
{
    for (int i = 0; i < kHangGuardSeconds * kPollsPerSecond; i++) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return read_file(path).find(text) != std::string::npos;
        usleep(kPollMicroseconds);
    }
    return false;
}

// Starts the program in a process group of its own (so that a hung run can
// be killed whole, virtual display included), standard error to the file.
// Extra variables are added to (or replace those of) this environment.
pid_t spawn(const std::vector<std::string> &args, const std::string &errfile, bool display,
            const std::map<std::string, std::string> &extra = {},
            const std::string &outfile = "/dev/null")
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envtext;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (!display && v.rfind("DISPLAY=", 0) == 0)
            continue;
        if (extra.count(v.substr(0, v.find('='))))
            continue;
        envtext.push_back(v);
    }
    for (const auto &[name, value] : extra)
        envtext.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &v : envtext)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Temporary folders ("temp64-...") left anywhere in the sandbox.
std::vector<std::string> leftover_temp_folders(const std::string &root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("temp64-", 0) == 0)
            found.push_back(it->path().string());
    }
    return found;
}

// The exit status (128 + signal when killed); -1 when the hang guard ran
// out, after killing the process group.
int exit_code(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < kHangGuardSeconds * kPollsPerSecond; i++) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        usleep(kPollMicroseconds);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

bool have(const char *tool)
{
    return access(tool, X_OK) == 0;
}

// A folder of its own holding the executable (a hard link, else a copy) and
// an "init" folder with the given start-up files: an installed Kiv looks for
// its start-up folder beside itself. Answers the executable's path.
std::string install_with_init(const std::string &name,
                              const std::vector<std::pair<std::string, std::string>> &files)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(kivtest::sandbox()) / "installed" / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder / "init");
    const fs::path exe = folder / "kiv";
    fs::create_hard_link(KIV_EXECUTABLE, exe, ec);
    if (ec)
        fs::copy_file(KIV_EXECUTABLE, exe, ec);
    for (const auto &[file, text] : files)
        std::ofstream(folder / "init" / file, std::ios::binary) << text;
    return ec ? std::string() : exe.string();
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
        EXPECT_NE(text.find("Kiv: unable to open missing1.kivpat\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("missing2"), std::string::npos) << text;
        EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
        EXPECT_EQ(leftover_temp_folders(dir), before);
    }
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

namespace {

// Runs an X client (xdotool, xclip, xwd, the window-manager stand-in) on the
// virtual display; answers its exit status, its standard output in *out.
// A failure is told on standard error unless quiet.
int run_x(const std::vector<std::string> &args, const std::map<std::string, std::string> &xenv,
          std::string *out = nullptr, bool quiet = false)
{
    const std::string dir = kivtest::sandbox();
    const std::string outfile = dir + "/x-client-out.txt";
    const pid_t pid = spawn(args, dir + "/x-client-err.txt", true, xenv, outfile);
    if (pid <= 0)
        return -1;
    const int code = exit_code(pid);
    if (out)
        *out = read_file(outfile);
    if (code != 0 && !quiet)
        std::fprintf(stderr, "%s: status %d: %s\n", args[0].c_str(), code,
                     read_file(dir + "/x-client-err.txt").c_str());
    return code;
}

// Keeps a picture of the whole virtual screen in the test results folder
// and answers its path (or why there is none).
std::string keep_screenshot(const std::map<std::string, std::string> &xenv, const char *name)
{
    std::error_code ec;
    std::filesystem::create_directories(KIV_TEST_OUTPUT_DIR, ec);
    const std::string path =
        std::string(KIV_TEST_OUTPUT_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".xwd";
    if (!have("/usr/bin/xwd"))
        return "none (xwd missing: run scripts/install-deps)";
    return run_x({"xwd", "-root", "-silent", "-out", path}, xenv) == 0 ? path : "none (xwd failed)";
}

} // namespace

// A start-up file whose first word is "kiv" is read as messages, so
// "kiv quit;" in the "init" folder ends the program, with or without a
// display, after the whole shutdown.
TEST(ExecutableTest, InitFileQuitEndsItWithZero)
{
    const std::string exe = install_with_init("quit", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string dir = kivtest::sandbox();
    struct Case {
        const char *label;
        bool virtual_display;
    };
    for (const Case c : {Case{"without a display", false}, Case{"under xvfb-run", true}}) {
        SCOPED_TRACE(c.label);
        if (c.virtual_display && !have("/usr/bin/xvfb-run"))
            continue;  // the case without a display still ran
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
        install_with_init("console", {{"unknown.txt", "kiv nosuchselector 1;\n"}});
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

    // No window manager hands the list the keyboard: a click on the first
    // row does, as a user's would. Ctrl+A then selects the other rows too.
    // Only the shown window counts (JUCE makes and replaces hidden ones
    // while it builds a window), and xdotool gives up with BadWindow when a
    // window it walks past goes away meanwhile: it looks again a few times.
    constexpr int kFindTries = 20;
    constexpr useconds_t kFindPause = 250 * 1000;
    bool clicked = false;
    for (int i = 0; i < kFindTries && !clicked; i++) {
        if (i)
            usleep(kFindPause);
        std::string window;
        if (run_x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kiv Console$"}, xenv,
                  &window) != 0)
            continue;
        window.resize(window.find('\n') == std::string::npos ? window.size() : window.find('\n'));
        // The first row lies under the window's menu bar.
        clicked = run_x({"xdotool", "mousemove", "--window", window, "100", "33", "click", "1"},
                        xenv) == 0;
    }
    EXPECT_TRUE(clicked) << "no shown window titled \"Kiv Console\"";
    EXPECT_EQ(run_x({"xdotool", "key", "ctrl+a", "ctrl+c"}, xenv), 0);

    // The posted row, named by its object; and the audio library's row
    // (start-up step 42 finds no library here), there only when Ctrl+A
    // selected more than the clicked row.
    const std::string row = "kiv: doesn't understand \"nosuchselector\"";
    const std::string other = "unable to get frameworks URL to load audio lib!";
    // The keys are handled on Kiv's main thread in its own time: look again
    // for a while (a hang guard, not a speed check).
    constexpr int kClipboardLooks = 120;
    constexpr useconds_t kClipboardPause = 500 * 1000;
    std::string clip;
    bool copied = false;
    for (int i = 0; i < kClipboardLooks && !copied; i++) {
        if (i)
            usleep(kClipboardPause);
        copied = run_x({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, xenv,
                       &clip, true) == 0 &&
                 clip.find(row) != std::string::npos && clip.find(other) != std::string::npos;
    }
    const std::string shot = copied ? "" : keep_screenshot(xenv, "kiv-console-window");
    EXPECT_TRUE(copied) << "clipboard: [" << clip << "]\nscreenshot: " << shot << "\n"
                        << read_file(err);
    // Each row is a line of its own.
    EXPECT_NE(("\n" + clip + "\n").find("\n" + row + "\n"), std::string::npos) << clip;

    const int closed = run_x({KIV_TEST_XWM, "close", "Kiv Console"}, xenv);
    EXPECT_EQ(closed, 0) << "1: no such window; 2: it does not take WM_DELETE_WINDOW";
    if (closed != 0)
        kill(-pid, SIGTERM);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("LeakSanitizer"), std::string::npos) << read_file(err);
    EXPECT_EQ(leftover_temp_folders(dir), before);
}
