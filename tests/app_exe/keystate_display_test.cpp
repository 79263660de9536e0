// Key state under a virtual display: a small probe program runs under
// xvfb-run while xdotool holds keys and prints what the key queries see.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The probe's "name value" lines, as a map.
std::map<std::string, long> probe_values(const std::string &text)
{
    std::map<std::string, long> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        long value = 0;
        if (words >> name >> value)
            values[name] = value;
    }
    return values;
}

TEST(KeyStateDisplayTest, HeldKeysAreSeenUnderAVirtualDisplay)
{
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run or xdotool missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string out = dir + "/keyprobe.txt";
    // xdotool keeps the keys held only while it stays connected: it runs
    // the probe itself and waits for it.
    const std::string script = "\"$0\" >\"$1\" 2>\"$1.err\"; echo \"rc $?\" >>\"$1\"";
    std::vector<std::string> args = {
        "xvfb-run", "-a",     "xdotool", "keydown", "Shift_L", "Alt_L",          "Control_L",
        "exec",     "--sync", "sh",      "-c",      script,    KIVTEST_KEYPROBE, out};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/xvfb-stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string text = kivtest::read_file(out);
    const std::map<std::string, long> want = {
        // Held: Shift_L, Alt_L (Option) and Control_L (Command).
        {"ShiftKeyDown", 1},
        {"IsKeyDown56", 1},
        {"OptionKeyDown", 1},
        {"IsKeyDown58", 1},
        {"CmdKeyDown", 1},
        {"IsKeyDown55", 1},
        {"commandshift", 1},
        {"CurrentOptionKeysDown", 0x100 | 0x200 | 0x800},
        // Not held: the Control key (Super), "a", period, the mouse button;
        // Command-Period needs period too.
        {"CtrlKeyDown", 0},
        {"IsKeyDown0", 0},
        {"IsKeyDown47", 0},
        {"CmdPeriodDown", 0},
        {"IsLeftMouseButtonDown", 0},
        // "debug" without a debugger leaves the process running to its end.
        {"debugger", 0},
        {"rc", 0}};
    auto got = probe_values(text);
    for (const auto &[name, value] : want) {
        ASSERT_TRUE(got.count(name)) << name << " missing from:\n" << text;
        EXPECT_EQ(got[name], value) << name;
    }
    EXPECT_NE(text.find("still running"), std::string::npos) << text;
    EXPECT_NE(kivtest::read_file(out + ".err").find("turning on debugging"), std::string::npos);
}

} // namespace
