/*
 * Runs another program as a child that drops files, and keeps this process's message loop turning
 * until the child has exited.
 */
#include "support/file_drop.h"

#include <sys/wait.h>
#include <unistd.h>

#include "support/gui_harness.h"

namespace kivtest {

pid_t start_file_drop(const char *program, juce::Point<int> at,
                      const std::vector<std::string> &files)
{
    std::vector<std::string> args{program, std::to_string(at.x), std::to_string(at.y)};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char *> argv;
    // The pointers refer into the strings of args, so args must not change from here on.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int pump_until_exit(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = -1;
    bool ended = false;
    guitest::pump_until([&] {
        // A reaped child cannot be waited for again, so ended keeps the answer for later calls.
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    });
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kivtest
