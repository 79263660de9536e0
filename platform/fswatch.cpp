// Folder change events: one inotify descriptor, one reader thread, one
// counted record per watched folder.
#include "platform/fswatch.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// What every watch asks for: changes of the folder's entries, and the
// folder itself going away.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Events of the folder itself after which the kernel's watch is gone or
// no longer names the folder that was asked for.
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

struct Folder;

} // namespace

struct kiv_fswatch {
    Folder *folder;
    kiv_fswatch_fn fn;
    void *arg;
};

namespace {

struct Folder {
    int wd;
    uint32_t mask;                       // the union of the users' masks
    bool alive;                          // false once the kernel's watch is gone
    std::vector<kiv_fswatch *> watches;  // its users; the record goes with the last
};

// Never freed: the reader thread runs until the process ends.
struct Layer {
    std::mutex mutex;
    int fd = -1;
    int start_error = 0;
    int fault = 0;
    std::unordered_map<int, Folder *> by_wd;  // folders whose kernel watch is alive
    std::vector<Folder *> folders;            // every record, alive or not
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

Layer &layer()
{
    static Layer *l = [] {
        auto *made = new Layer;
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return made;
    }();
    return *l;
}

// A child made by fork() has none of the parent's threads: the lock may
// have been held by the reader at that moment, and the inotify instance is
// the parent's. Taking the lock across fork() leaves the records whole;
// the child then forgets the parent's instance and starts its own with its
// first watch.
void before_fork()
{
    layer().mutex.lock();
}

void after_fork_in_parent()
{
    layer().mutex.unlock();
}

void after_fork_in_child()
{
    Layer &l = layer();
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
    l.start_error = 0;
    for (auto &[wd, folder] : l.by_wd)
        folder->alive = false;
    l.by_wd.clear();
    l.mutex.unlock();
}

void notify_all(Folder *f)
{
    for (kiv_fswatch *w : f->watches)
        w->fn(w->arg);
}

void dispatch(const inotify_event *ev)
{
    Layer &l = layer();
    if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: anyone may have missed a change.
        for (Folder *f : l.folders)
            notify_all(f);
        return;
    }
    const auto found = l.by_wd.find(ev->wd);
    if (found == l.by_wd.end())
        return;  // a watch removed since the event was queued
    Folder *f = found->second;
    notify_all(f);
    if (ev->mask & kGoneMask) {
        l.by_wd.erase(found);
        f->alive = false;
        if (!(ev->mask & IN_IGNORED))
            inotify_rm_watch(l.fd, f->wd);
    }
}

void reader(int fd)
{
    // Large enough for many events at once; aligned as the events are.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        std::lock_guard<std::mutex> lock(layer().mutex);
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buffer + at);
            dispatch(ev);
            at += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
}

// Under the lock. The descriptor and its thread are made once.
int ensure_started(Layer &l)
{
    if (l.fd >= 0 || l.start_error)
        return l.start_error;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return l.start_error = errno;
    try {
        std::thread(reader, fd).detach();
    } catch (...) {
        close(fd);
        return l.start_error = EAGAIN;
    }
    l.fd = fd;
    return 0;
}

} // namespace

extern "C" {

int kiv_fswatch_add(const char *folder, kiv_fswatch_fn fn, void *arg, kiv_fswatch **out)
{
    if (!out)
        return EINVAL;
    *out = nullptr;
    if (!folder || !fn)
        return EINVAL;
    Layer &l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.fault)
        return l.fault;
    if (const int error = ensure_started(l))
        return error;
    // IN_MASK_ADD: a folder watched already keeps its users' masks.
    const int wd = inotify_add_watch(l.fd, folder, kMask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0)
        return errno;
    Folder *f;
    const auto found = l.by_wd.find(wd);
    if (found != l.by_wd.end()) {
        f = found->second;
        f->mask |= kMask;
    } else {
        f = new Folder{wd, kMask, true, {}};
        l.by_wd[wd] = f;
        l.folders.push_back(f);
    }
    auto *w = new kiv_fswatch{f, fn, arg};
    f->watches.push_back(w);
    *out = w;
    return 0;
}

void kiv_fswatch_remove(kiv_fswatch *watch)
{
    if (!watch)
        return;
    Layer &l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    Folder *f = watch->folder;
    f->watches.erase(std::find(f->watches.begin(), f->watches.end(), watch));
    delete watch;
    if (!f->watches.empty())
        return;
    if (f->alive) {
        inotify_rm_watch(l.fd, f->wd);
        l.by_wd.erase(f->wd);
    }
    l.folders.erase(std::find(l.folders.begin(), l.folders.end(), f));
    delete f;
}

void kiv_fswatch_setfault(int error)
{
    std::lock_guard<std::mutex> lock(layer().mutex);
    layer().fault = error;
}

void kiv_fswatch_overflow(void)
{
    inotify_event ev{};
    ev.wd = -1;
    ev.mask = IN_Q_OVERFLOW;
    std::lock_guard<std::mutex> lock(layer().mutex);
    dispatch(&ev);
}

long kiv_fswatch_foldercount(void)
{
    std::lock_guard<std::mutex> lock(layer().mutex);
    return long(layer().by_wd.size());
}

} // extern "C"
