// Starting programs with an argument vector and the kept environment.
#include "platform/spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace kiv::platform {

namespace {

std::vector<std::string> copy_environment()
{
    std::vector<std::string> out;
    for (char **e = environ; e && *e; e++)
        out.emplace_back(*e);
    return out;
}

// Made while the process loads, before main and so before start-up unsets
// LANG and sets its own locale.
const std::vector<std::string> s_kept = copy_environment();

} // namespace

const std::vector<std::string> &kept_environment()
{
    return s_kept;
}

pid_t spawn_process(const std::vector<std::string> &argv, bool reap)
{
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &v : s_kept)
        envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (reap) {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

} // namespace kiv::platform
