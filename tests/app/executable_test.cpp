// The real executable, started as a user would: without a display and
// under a virtual one, ended by signals.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

using kivtest::read_file;

// Waits until the file holds the text; false when the process ended first.
bool wait_for_text(const std::string &path, const std::string &text, pid_t pid)
{
    for (;;) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return read_file(path).find(text) != std::string::npos;
        usleep(50 * 1000);
    }
}

pid_t spawn(const std::vector<std::string> &args, const std::string &errfile, bool display)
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
        envtext.push_back(v);
    }
    std::vector<char *> envp;
    for (auto &v : envtext)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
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

int exit_code(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
