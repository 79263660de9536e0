// Starting programs without a shell, and the relaunch helper that starts
// the executable again once the old process has ended.
#include <gtest/gtest.h>

#include "app/sysqueries.h"
#include "platform/spawn.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

int wait_exit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder in the sandbox, with a name a shell would act on.
fs::path odd_folder(const std::string &leaf)
{
    fs::path dir = fs::path(kivtest::sandbox()) / leaf;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A script that records that it ran in "ran.txt" beside itself (its text
// names no path, so nothing in the folder's name reaches its shell as code).
// The marker appears by rename, whole: a test polling for it never reads
// the moment between the shell creating it and writing to it.
fs::path marker_script(const fs::path &dir)
{
    fs::path script = dir / "start again.sh";
    std::ofstream(script) << "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                             "echo ran > \"$d/ran.tmp\" && mv \"$d/ran.tmp\" \"$d/ran.txt\"\n";
    chmod(script.c_str(), 0755);
    return script;
}

TEST(SpawnTest, ArgumentsReachTheProgramVerbatimAndNeverAShell)
{
    fs::path dir = odd_folder("spawn $(touch x) `touch y`");
    fs::path out = dir / "args.txt";
    setenv("KIV_SPAWN_LATE", "set after start", 1);
    std::string odd = "$(touch z); `touch w` \"quoted\" \\ \n new line";
    pid_t pid = kiv::platform::spawn_process(
        {"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"${KIV_SPAWN_LATE-unset}\" > \"$2\"", "sh", odd,
         out.string()},
        false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 0);
    // The kept environment is the one the process started with.
    EXPECT_EQ(kivtest::read_file(out), odd + "|unset");
    for (const char *f : {"x", "y", "z", "w"}) {
        EXPECT_FALSE(fs::exists(dir / f)) << f;
        EXPECT_FALSE(fs::exists(fs::current_path() / f)) << f;
    }
    unsetenv("KIV_SPAWN_LATE");
}

TEST(SpawnTest, AMissingProgramOrAnEmptyVectorFails)
{
    errno = 0;
    EXPECT_EQ(kiv::platform::spawn_process({"/no/such/program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kiv::platform::spawn_process({}), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kiv::platform::spawn_process({""}), -1);
}

TEST(RelaunchTest, TheHelperStartsTheProgramOnlyAfterTheParentEnded)
{
    fs::path dir = odd_folder("relaunch $(touch x)");
    fs::path marker = dir / "ran.txt";
    fs::path script = marker_script(dir);
    // The parent: a process that lives until it is told to end.
    pid_t parent = kiv::platform::spawn_process({"sleep", "600"}, false);
    ASSERT_GT(parent, 0);
    pid_t helper = kiv::app::relaunch_start(KIV_RELAUNCH_HELPER, script.string(), parent);
    ASSERT_GT(helper, 0);
    // However long the helper has had, nothing runs while the parent lives.
    int status = 0;
    EXPECT_EQ(waitpid(helper, &status, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(marker));
    kill(parent, SIGTERM);
    waitpid(parent, nullptr, 0);
    // relaunch_start reaps the helper itself: wait for the marker.
    for (int i = 0; i < 6000 && !fs::exists(marker); i++)
        usleep(10 * 1000);
    EXPECT_EQ(kivtest::read_file(marker), "ran\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(RelaunchTest, AGoneProcessRelaunchesAtOnceAndBadArgumentsFail)
{
    fs::path dir = odd_folder("relaunch gone");
    fs::path marker = dir / "ran.txt";
    fs::path script = marker_script(dir);
    pid_t gone = kiv::platform::spawn_process({"true"}, false);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    pid_t helper = kiv::platform::spawn_process({KIV_RELAUNCH_HELPER, script.string(),
                                                 std::to_string(gone)}, false);
    EXPECT_EQ(wait_exit(helper), 0);  // the script's own exit status
    EXPECT_TRUE(fs::exists(marker));

    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{KIV_RELAUNCH_HELPER}, 2},
        {{KIV_RELAUNCH_HELPER, script.string(), "12x"}, 2},
        {{KIV_RELAUNCH_HELPER, script.string(), "-1"}, 2},
        {{KIV_RELAUNCH_HELPER, (dir / "missing").string(), std::to_string(gone)}, 1},
    };
    for (const auto &c : cases) {
        pid_t p = kiv::platform::spawn_process(c.args, false);
        EXPECT_EQ(wait_exit(p), c.status) << c.args.size();
    }
    // A helper that is not there answers -1.
    EXPECT_EQ(kiv::app::relaunch_start((dir / "no-helper").string(), script.string(), gone), -1);
}

} // namespace
