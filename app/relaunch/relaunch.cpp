// kiv-relaunch EXECUTABLE PID: waits until the process PID has ended, then
// becomes EXECUTABLE (execv, no shell, no arguments), which starts the
// application again. Started by the application's relaunch just before it
// quits; answers 2 for wrong arguments and 1 when the executable cannot be
// run, and otherwise never returns.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Waits for the process to end. A process that no longer exists has ended;
// a pid descriptor becomes readable when its process ends, whoever reaps it.
bool wait_for_exit(pid_t pid)
{
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    close(fd);
    return n > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || !argv[1][0]) {
        std::fprintf(stderr, "usage: kiv-relaunch EXECUTABLE PID\n");
        return 2;
    }
    char *end = nullptr;
    errno = 0;
    long pid = std::strtol(argv[2], &end, 10);
    if (errno || !end || *end || pid <= 0) {
        std::fprintf(stderr, "kiv-relaunch: not a process id: %s\n", argv[2]);
        return 2;
    }
    if (!wait_for_exit(pid_t(pid))) {
        std::perror("kiv-relaunch: waiting for the process");
        return 1;
    }
    char *const args[] = {argv[1], nullptr};
    execv(argv[1], args);
    std::perror("kiv-relaunch: starting the executable");
    return 1;
}
