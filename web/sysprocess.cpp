// Named semaphores, shared memory, launching and finding processes, and
// the process watcher, on POSIX and /proc.
#include "web/sysprocess.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <semaphore.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

extern char **environ;

struct _sysshmem {
    int64_t size;
    void *address;
    int64_t descriptor;
};

struct _sysprocesswatcher {
    object ob;
    long stop;
    long pid;
    void (*callback)(void *);
    void *argument;
    kiv_thread thread;
    int wake; // eventfd that freeing writes, so a wait ends at once
};

namespace {

// Owner read and write only: a segment or semaphore readable by every
// local user would let any of them read and change another's data.
constexpr mode_t kNameMode = 0600;

// /proc polling interval where a process cannot be waited on by descriptor.
constexpr int kPollMs = 100;

// The children this process launched and has not reaped yet: they are
// reaped here, so that a finished child is not "running" as a zombie.
std::mutex s_children_mutex;
std::set<pid_t> s_children;

bool proc_alive(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold blanks and parentheses: the state follows
    // the last ')'.
    const char *close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ')
        return false;
    char state = close[2];
    return state != 'Z' && state != 'X' && state != 0;
}

std::string read_exe(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, size_t(n));
}

std::string cut_bundle(const std::string &path)
{
    size_t at = path.find("/Contents/");
    return at == std::string::npos ? path : path.substr(0, at);
}

// The program a path stands for: a folder is a bundle whose executable is
// Contents/Linux/<folder name without suffix>. Empty when there is none.
std::string program_of(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode))
        return path;
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string name = folder.substr(folder.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    std::string exe = folder + "/Contents/Linux/" + name;
    if (stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(exe.c_str(), X_OK) != 0)
        return {};
    return exe;
}

// The argument text cut into words at blanks: a blank ends a word and the
// blanks after it are skipped; what follows the last blank is always the
// last word, even when empty.
std::vector<std::string> cut_words(const char *text)
{
    std::vector<std::string> words;
    const char *p = text ? text : "";
    for (;;) {
        if (words.size() == SYSPROCESS_MAX_ARGS) {
            error("sysprocess_launch: too many arguments, skipping %s", p);
            break;
        }
        const char *blank = std::strchr(p, ' ');
        if (!blank) {
            words.emplace_back(p);
            break;
        }
        words.emplace_back(p, size_t(blank - p));
        p = blank;
        while (*p == ' ')
            p++;
    }
    return words;
}

} // namespace

extern "C" {

// ------------------------------------------------------------ semaphores

long syssem_new(syssem *handle, const char *name, long create, long flags, long count)
{
    (void)flags;
    if (!handle || !name)
        return -1;
    *handle = nullptr;
    sem_t *s;
    if (create) {
        sem_unlink(name);
        s = sem_open(name, O_CREAT, kNameMode, unsigned(uint32_t(count)));
    } else {
        s = sem_open(name, 0);
    }
    if (s == SEM_FAILED)
        return -1;
    *handle = s;
    return 0;
}

long syssem_create(syssem *handle, const char *name, long flags, long count)
{
    return syssem_new(handle, name, 1, flags, count);
}

long syssem_open(syssem *handle, const char *name, long flags)
{
    return syssem_new(handle, name, 0, flags, 0);
}

long syssem_close(syssem handle)
{
    if (!handle)
        return 0;
    return sem_close(static_cast<sem_t *>(handle)) == 0 ? 0 : -1;
}

long syssem_wait(syssem handle)
{
    if (!handle)
        return -1;
    return sem_wait(static_cast<sem_t *>(handle)) == 0 ? 0 : -1;
}

long syssem_trywait(syssem handle)
{
    if (!handle)
        return -1;
    return sem_trywait(static_cast<sem_t *>(handle)) == 0 ? 0 : -1;
}

long syssem_post(syssem handle)
{
    if (!handle)
        return -1;
    return sem_post(static_cast<sem_t *>(handle)) == 0 ? 0 : -1;
}

// -------------------------------------------------------- shared memory

long sysshmem_alloc(sysshmem *handle, const char *name, long size, long flags)
{
    if (!handle || !name)
        return -1;
    *handle = nullptr;
    if (size < 0)
        return -1;
    const bool readonly = (flags & SYSSHMEM_FLAGS_READONLY) != 0;
    int oflags = readonly ? O_RDONLY : O_RDWR;
    if (size > 0) {
        shm_unlink(name);
        oflags |= O_CREAT;
    }
    int fd = shm_open(name, oflags, kNameMode);
    if (fd < 0)
        return -1;
    struct stat st;
    void *address = MAP_FAILED;
    sysshmem h = nullptr;
    if (size > 0 && ftruncate(fd, off_t(size)) != 0)
        goto fail;
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        goto fail;
    address = mmap(nullptr, size_t(st.st_size), readonly ? PROT_READ : PROT_READ | PROT_WRITE,
                   MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        goto fail;
    h = static_cast<sysshmem>(sysmem_newptr(long(sizeof(_sysshmem))));
    if (!h)
        goto fail;
    h->size = int64_t(st.st_size);
    h->address = address;
    h->descriptor = fd;
    *handle = h;
    return 0;
fail:
    if (address != MAP_FAILED)
        munmap(address, size_t(st.st_size));
    close(fd);
    return -1;
}

long sysshmem_open(sysshmem *handle, const char *name, long flags)
{
    return sysshmem_alloc(handle, name, 0, flags);
}

long sysshmem_close(sysshmem handle)
{
    if (!handle)
        return -1;
    long rc = 0;
    if (handle->address && munmap(handle->address, size_t(handle->size)) != 0)
        rc = -1;
    if (handle->descriptor && close(int(handle->descriptor)) != 0)
        rc = -1;
    sysmem_freeptr(handle);
    return rc;
}

unsigned long sysshmem_getsize(sysshmem handle)
{
    return handle ? (unsigned long)handle->size : 0;
}

void *sysshmem_getptr(sysshmem handle)
{
    return handle ? handle->address : nullptr;
}

// ------------------------------------------------------------ processes

long sysprocess_launch(const char *path, const char *arguments)
{
    if (!path)
        return 0;
    std::string program = program_of(path);
    if (program.empty())
        return 0;
    std::vector<std::string> words = cut_words(arguments);
    std::vector<char *> argv;
    argv.push_back(program.data());
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    // Only the standard streams go to the child: no listening socket,
    // token file or pipe of ours may leak into a program we start.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // Holding the lock over the spawn keeps a reaper from seeing the pid
    // before it is recorded.
    std::lock_guard<std::mutex> lock(s_children_mutex);
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    s_children.insert(pid);
    return long(pid);
}

long sysprocess_isrunning(long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return 0;
    {
        std::lock_guard<std::mutex> lock(s_children_mutex);
        auto it = s_children.find(pid_t(pid));
        if (it != s_children.end()) {
            int status;
            pid_t r = waitpid(pid_t(pid), &status, WNOHANG);
            if (r == 0)
                return 1;
            s_children.erase(it);
            if (r == pid_t(pid))
                return 0;
            // Reaped elsewhere: the id may already be another process's.
        }
    }
    return proc_alive(pid_t(pid)) ? 1 : 0;
}

long sysprocess_getcurrentid(void)
{
    return long(getpid());
}

long sysprocess_getid(const char *path)
{
    if (!path)
        return 0;
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return 0;
    struct stat st;
    if (stat(resolved, &st) != 0)
        return 0;
    const std::string want(resolved);
    const bool bundle = S_ISDIR(st.st_mode);
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    long found = 0;
    while (dirent *e = readdir(proc)) {
        char *end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        std::string exe = read_exe(pid_t(pid));
        if (exe.empty())
            continue;
        char real[PATH_MAX];
        std::string r = realpath(exe.c_str(), real) ? std::string(real) : exe;
        bool match = bundle ? r.rfind(want + "/Contents/", 0) == 0 : r == want;
        if (match && proc_alive(pid_t(pid))) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

long sysprocess_getpath(long pid, char **path)
{
    if (!path)
        return -1;
    if (pid <= 0 || pid > INT_MAX)
        return -1;
    std::string exe = read_exe(pid_t(pid));
    if (exe.empty())
        return -1;
    std::string cut = cut_bundle(exe);
    char *text = static_cast<char *>(sysmem_newptr(long(cut.size() + 1)));
    if (!text)
        return -1;
    std::memcpy(text, cut.c_str(), cut.size() + 1);
    *path = text;
    return 0;
}

long sysprocess_fitsarch(long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return 0;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
    int fd = open(link, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char ident[5] = {};
    ssize_t n = read(fd, ident, sizeof ident);
    close(fd);
    if (n != 5 || std::memcmp(ident, "\177ELF", 4) != 0)
        return 0;
    return ident[4] == 2 ? 0x1000000 : 0; // ELFCLASS64
}

// ------------------------------------------------------------ the watcher

namespace {

kivclass *s_watcher_class = nullptr;
std::once_flag s_watcher_once;

// Waits until the process ends or freeing wakes the thread: by descriptor
// where the kernel offers one, else by polling /proc.
void *watcher_thread(void *arg)
{
    auto *x = static_cast<sysprocesswatcher *>(arg);
    while (!__atomic_load_n(&x->stop, __ATOMIC_ACQUIRE)) {
        long pid = __atomic_load_n(&x->pid, __ATOMIC_RELAXED);
        if (!sysprocess_isrunning(pid))
            break;
        int pidfd = (pid > 0 && pid <= INT_MAX) ? int(syscall(SYS_pidfd_open, pid_t(pid), 0)) : -1;
        pollfd fds[2] = {{x->wake, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // With a descriptor the wait lasts until the end; the pid attribute
        // may change meanwhile, so it is read anew each time round.
        int rc = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : kPollMs);
        (void)rc;
        if (pidfd >= 0)
            close(pidfd);
    }
    if (!__atomic_load_n(&x->stop, __ATOMIC_ACQUIRE) && x->callback)
        x->callback(x->argument);
    return nullptr;
}

} // namespace

long sysprocesswatcher_initclass(void)
{
    std::call_once(s_watcher_once, [] {
        kivclass *c = class_new("sysprocesswatcher", kiv::as_method(sysprocesswatcher_new),
                                kiv::as_method(sysprocesswatcher_free),
                                long(sizeof(sysprocesswatcher)), nullptr, A_CANT, 0);
        class_addattr(c, attr_offset_new("pid", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(sysprocesswatcher, pid))));
        class_register(gensym("nobox"), c);
        s_watcher_class = c;
    });
    return 0;
}

sysprocesswatcher *sysprocesswatcher_new(long pid, void (*callback)(void *), void *argument)
{
    sysprocesswatcher_initclass();
    auto *x = reinterpret_cast<sysprocesswatcher *>(object_alloc(s_watcher_class));
    if (!x)
        return nullptr;
    x->stop = 0;
    x->pid = pid;
    x->callback = callback;
    x->argument = argument;
    x->thread = nullptr;
    x->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (x->wake < 0 || systhread_create(watcher_thread, x, 0, 0, 0, &x->thread) != 0) {
        x->callback = nullptr;
        object_free(x);
        return nullptr;
    }
    return x;
}

void sysprocesswatcher_free(sysprocesswatcher *x)
{
    if (!x)
        return;
    __atomic_store_n(&x->stop, 1, __ATOMIC_RELEASE);
    if (x->wake >= 0) {
        uint64_t one = 1;
        ssize_t n = write(x->wake, &one, sizeof one);
        (void)n;
    }
    if (x->thread) {
        unsigned int rv;
        systhread_join(x->thread, &rv);
        x->thread = nullptr;
    }
    if (x->wake >= 0)
        close(x->wake);
    x->wake = -1;
}

} // extern "C"
