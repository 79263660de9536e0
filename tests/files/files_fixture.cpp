/*
 * Makes folders and files for the tests, and runs work in forked children where a second process
 * is needed. TreeTest creates a unique folder under the sandbox and stores its canonical path,
 * which at() builds on, so SetUp must run first. LockHolder uses two pipes: one tells the parent
 * whether the lock was taken, the other keeps the child waiting until the destructor.
 */
#include "files/files_fixture.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linuxfs.h"

namespace kivtest {

void make_folder(const std::string &path)
{
    ASSERT_EQ(kiv::platform::make_folders(path, 0777), 0) << path << ": " << std::strerror(errno);
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << path;
    out << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string canonical(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

int run_in_child(const std::function<int()> &step)
{
    // Empties the stdio buffers before the fork; pending text would otherwise be copied into the
    // child and written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = 1;
        try {
            rc = step();
        } catch (...) {
            rc = 2;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by signal 9 gives 128 + 9 = 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

LockHolder::LockHolder(const std::string &folder)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    if (pipe(release_) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The child must drop its own copy of the write end, or its read below would not see end
        // of file when the parent closes the other copy.
        close(release_[1]);
        kiv::platform::make_folders(folder, 0700);
        const int fd = open((folder + "/.lock").c_str(), O_CREAT | O_RDWR, 0600);
        const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        char byte;
        (void)!read(release_[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char ok = 0;
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    // Closing the last write end wakes the child, whose exit releases the lock; the wait makes
    // sure that has happened before the destructor returns.
    close(release_[1]);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

void TreeTest::SetUp()
{
    std::string templ = sandbox() + "/tree-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = canonical(templ);
}

void TreeTest::TearDown()
{
    // Read-only folders that a test made are opened up by the removal.
    if (!root_.empty()) {
        EXPECT_EQ(kiv::platform::remove_tree(root_), 0) << root_;
    }
}

} // namespace kivtest
