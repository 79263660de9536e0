// The saved workspace: its data, the quit copy, the file written while Kiv
// runs and at quit, and the files that processes gone left behind.
#include "files/workspace.h"

#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// file_name builds names from this prefix and other_files parses them back, so the two patterns
// must change together.
constexpr const char *kPrefix = "kivworkspace";
// The longest client key, as the keys of older files were made.
constexpr size_t kKeyMax = 127;
// A change is written once this many milliseconds pass without another.
constexpr double kWriteDelayMs = 1000;

kivclass *s_class = nullptr;
// Set by kivworkspace_getglobal and cleared by kivworkspace_free, so a later request makes a new
// workspace.
kivworkspace *s_global = nullptr;

// This process's lock: the open lock file and the process that took it (a
// child made by fork inherits the descriptor, not the lock's meaning).
int s_lockfd = -1;
pid_t s_lockpid = 0;
bool s_cleaned = false; // the files of processes gone were deleted

symbol *sym(const char *s)
{
    return gensym(s);
}

// The prefix takes 17 of the 127 bytes, so the first 110 bytes of a client's name tell it apart; a
// null client gives the bare prefix.
symbol *client_key(symbol *client)
{
    std::string key = std::string("kivworkspacedata-") + (client ? client->name : "");
    if (key.size() > kKeyMax)
        key.resize(kKeyMax);
    return gensym(key.c_str());
}

// An empty string means the folder could not be found or turned into a system path; callers test
// for that before they build a file name.
std::string prefs_folder(bool create)
{
    pathid folder = 0;
    if (preferences_path(nullptr, create ? 1 : 0, &folder) != 0)
        return {};
    char dst[KIV_PATH_BUFSIZE] = {};
    if (path_toabsolutesystempath(folder, "", dst) != 0)
        return {};
    std::string s = dst;
    // Callers append "/" and a name, so trailing slashes go; a lone "/" is kept, as an empty
    // result would mean failure.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string file_name(long pid, const char *suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s-%ld.%s", kPrefix, pid, suffix);
    return name;
}

// Takes the lock file's flock without waiting: the open descriptor, or -1
// when another process holds it (or it cannot be opened).
int try_lock(const std::string &path)
{
    // Without O_CLOEXEC a program started by this process would inherit the descriptor and keep
    // the flock alive after this process has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Called when the workspace is made and again before each write: it returns at once while this
// process holds its lock, and otherwise tries again, which covers both an earlier failure and a
// forked child.
void hold_own_lock(const std::string &folder)
{
    if (s_lockfd >= 0 && s_lockpid == getpid())
        return;
    if (s_lockfd >= 0)
        ::close(s_lockfd); // the parent's: it keeps its own descriptor
    s_lockfd = try_lock(folder + "/" + file_name(long(getpid()), "lock"));
    s_lockpid = getpid();
}

void release_own_lock(const std::string &folder)
{
    // A forked child must not delete the lock file of its parent, so only the process that took
    // the lock goes on.
    if (s_lockfd < 0 || s_lockpid != getpid())
        return;
    // The name is removed while the lock is still held; without a folder only the lock itself is
    // dropped.
    if (!folder.empty())
        ::unlink((folder + "/" + file_name(long(getpid()), "lock")).c_str());
    ::close(s_lockfd);
    s_lockfd = -1;
}

struct Previous {
    long pid;
    std::string path;
    struct timespec mtime;
};

// The workspace files of other processes, each with its process id.
std::vector<Previous> other_files(const std::string &folder)
{
    std::vector<Previous> found;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (struct dirent *e = ::readdir(dir)) {
        long pid = 0;
        int end = 0;
        const std::string prefix = std::string(kPrefix) + "-%ld.txt%n";
        // %n stores how many characters matched, and it is reached only after ".txt".
        // "kivworkspace-12.txt" gives 19, its full length; "kivworkspace-12.txt.bak" also gives 19
        // but is 23 long, and for "kivworkspace-12.lock" end stays 0, so both are skipped.
        if (std::sscanf(e->d_name, prefix.c_str(), &pid, &end) != 1 ||
            std::strlen(e->d_name) != size_t(end) || pid <= 0 || pid == long(getpid()))
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        // A file may vanish between readdir and stat when another process cleans up at the same
        // time.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found.push_back({pid, path, st.st_mtim});
    }
    ::closedir(dir);
    return found;
}

// Whether the process that wrote the file is gone: its lock file is
// missing or its lock can be taken. With remove set the file and its lock
// file are deleted while the lock is held.
bool gone(const std::string &folder, const Previous &p, bool remove)
{
    const std::string lock = folder + "/" + file_name(p.pid, "lock");
    // Opened without O_CREAT, so that asking about a process leaves no new lock file behind.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    // Only a missing lock file proves anything; after another error, such as denied access, the
    // process counts as running and its file is kept.
    if (fd < 0 && errno != ENOENT)
        return false;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    if (remove) {
        ::unlink(p.path.c_str());
        if (fd >= 0)
            ::unlink(lock.c_str());
    }
    // Closing the descriptor also lets go of the lock taken for the test.
    if (fd >= 0)
        ::close(fd);
    return true;
}

void clean_previous(const std::string &folder)
{
    // gone returns before it deletes anything when the lock is held, so files of running processes
    // survive the sweep.
    for (const Previous &p : other_files(folder))
        gone(folder, p, true);
}

// Each change sets the clock again: changes at 0 and 600 ms lead to a single write at about 1600
// ms.
void changed(kivworkspace *x)
{
    qelem_set(static_cast<kiv_qelem *>(x->qelem));
    clock_fdelay(static_cast<kiv_clock *>(x->writeclock), kWriteDelayMs);
    x->writepending = 1;
}

// While a quit is pending the copy is written, so that entries removed by closing windows do not
// reach the file. If no copy could be made, the live data is used.
void write_clock(kivworkspace *x)
{
    x->writepending = 0;
    kivworkspace_writetodisk(x->quitpending && x->quitcopy ? x->quitcopy : x->data);
}

// The qelem needs a function to call; the writing itself is left to the clock.
void nothing(kivworkspace *) {}

void *kivworkspace_new()
{
    auto *x = reinterpret_cast<kivworkspace *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->data = dictionary_new();
    x->clients = linklist_new();
    x->reserved = linklist_new();
    if (x->clients)
        linklist_flags(x->clients, 1);
    if (x->reserved)
        linklist_flags(x->reserved, 1);
    x->qelem = qelem_new(x, kiv::as_method(nothing));
    x->writeclock = clock_new(x, kiv::as_method(write_clock));
    x->restoredepth = 0;
    x->restorebyte = 0;
    x->quitpending = 0;
    x->quitcopy = nullptr;
    x->writepending = 0;
    return x;
}

// Deletes this process's file first when windows are not to be restored, then stops the clock
// before freeing the dictionaries that write_clock reads, and lets go of the lock last, so the
// file is covered by it until the end.
void kivworkspace_free(kivworkspace *x)
{
    // Asked for without creating it: freeing the workspace should not make a preferences folder.
    const std::string folder = prefs_folder(false);
    if (!g_kiv_restorewindows && !folder.empty())
        ::unlink((folder + "/" + file_name(long(getpid()), "txt")).c_str());
    if (x->writeclock) {
        clock_unset(static_cast<kiv_clock *>(x->writeclock));
        clock_free(static_cast<kiv_clock *>(x->writeclock));
    }
    if (x->qelem)
        qelem_free(static_cast<kiv_qelem *>(x->qelem));
    if (x->quitcopy)
        object_free(&x->quitcopy->ob);
    if (x->data)
        object_free(&x->data->ob);
    if (x->clients)
        object_free(x->clients);
    if (x->reserved)
        object_free(x->reserved);
    // The process lock goes with the global workspace; freeing another object of the class leaves
    // it held.
    if (x == s_global) {
        s_global = nullptr;
        release_own_lock(folder);
    }
}

void shutdown_task(void *)
{
    kivworkspace_shutdown();
}

} // namespace

namespace kiv::files {

void kivworkspace_flush(kivworkspace *x)
{
    if (!x)
        return;
    // Stops the waiting clock first, or the same change would be written a second time.
    clock_unset(static_cast<kiv_clock *>(x->writeclock));
    write_clock(x);
}

bool kivworkspace_writepending(kivworkspace *x)
{
    return x && x->writepending;
}

void kivworkspace_forgetcleaning()
{
    s_cleaned = false;
}

} // namespace kiv::files

extern "C" {

kivworkspace *kivworkspace_getglobal(void)
{
    if (s_global)
        return s_global;
    // The class outlives the workspace: after a shutdown only the object is made again.
    if (!s_class) {
        s_class = class_new("kivworkspace", kiv::as_method(kivworkspace_new),
                            kiv::as_method(kivworkspace_free), long(sizeof(kivworkspace)),
                            nullptr, 0);
        if (!s_class)
            return nullptr;
        class_register(sym("nobox"), s_class);
    }
    s_global = static_cast<kivworkspace *>(object_new(sym("nobox"), sym("kivworkspace")));
    if (s_global) {
        // The lock is taken before the first file is written, so that other processes do not
        // mistake that file for one left behind. A failure here is not fatal, as
        // kivworkspace_writetodisk tries again.
        const std::string folder = prefs_folder(true);
        if (!folder.empty())
            hold_own_lock(folder);
        g_kiv_hooks.quittask_install(kiv::as_method(shutdown_task), nullptr);
    }
    return s_global;
}

long kivworkspace_adddata(kivworkspace *x, symbol *client, object *dict)
{
    if (!x || !x->data || !client || !dict)
        return -1;
    // The write is scheduled whatever the store returns.
    const long err = dictionary_appenddictionary(x->data, client_key(client), dict);
    changed(x);
    return err;
}

long kivworkspace_getdata(kivworkspace *x, symbol *client, object **out)
{
    // *out is cleared before the other arguments are checked, so a caller that ignores the result
    // still finds null.
    if (!out)
        return -1;
    *out = nullptr;
    if (!x || !x->data || !client)
        return -1;
    return dictionary_getdictionary(x->data, client_key(client), out);
}

void kivworkspace_removedata(kivworkspace *x, symbol *client)
{
    if (!x || !x->data || !client)
        return;
    dictionary_deleteentry(x->data, client_key(client));
    changed(x);
}

void kivworkspace_set_inside_restore(kivworkspace *x, long flag)
{
    // A count rather than a flag, so restores can nest: after two starts and one end the depth is
    // 1 and still counts as inside. Each start needs its matching end.
    if (x)
        x->restoredepth += flag ? 1 : -1;
}

void kivworkspace_set_restoreflag(kivworkspace *x, long flag)
{
    if (x)
        x->restorebyte = flag ? 1 : 0;
}

long kivworkspace_inside_restore(kivworkspace *x, char *out)
{
    if (!x)
        return 0;
    // The byte is independent of the depth, and *out is left untouched when x is null.
    if (out)
        *out = x->restorebyte;
    return x->restoredepth > 0;
}

long kivworkspace_hasclient(kivworkspace *x, object *client)
{
    return x && x->clients && client && linklist_objptr2index(x->clients, client) >= 0;
}

// Accepts the client without recording it; what gets saved comes in through kivworkspace_adddata.
long kivworkspace_addclient(kivworkspace *, object *)
{
    return 0;
}

void kivworkspace_removeclient(kivworkspace *, object *) {}

void kivworkspace_removeclient_sync(kivworkspace *, object *) {}

void kivworkspace_notifychange(kivworkspace *, object *) {}

// Must come before the windows close, since closing may change the data. A repeated call replaces
// the older copy with the present state.
void kivworkspace_notifymightquit(kivworkspace *x)
{
    if (!x)
        return;
    x->quitpending = 1;
    if (x->quitcopy)
        object_free(&x->quitcopy->ob);
    x->quitcopy = x->data ? dictionary_clone(x->data) : nullptr;
}

void kivworkspace_notifywillquit(kivworkspace *x)
{
    if (!x)
        return;
    x->quitpending = 0;
    // What the closing windows changed since the copy is not written.
    clock_unset(static_cast<kiv_clock *>(x->writeclock));
    x->writepending = 0;
    // Without an earlier kivworkspace_notifymightquit there is no copy, and the file stays as the
    // last write left it.
    if (x->quitcopy) {
        kivworkspace_writetodisk(x->quitcopy);
        object_free(&x->quitcopy->ob);
        x->quitcopy = nullptr;
    }
}

// With the pending mark and the copy gone, a clock that is still waiting writes the live data
// again.
void kivworkspace_notifyquitcancelled(kivworkspace *x)
{
    if (!x)
        return;
    x->quitpending = 0;
    if (x->quitcopy) {
        object_free(&x->quitcopy->ob);
        x->quitcopy = nullptr;
    }
}

// Takes the lock, sweeps old files once per process, then writes, for example,
// "kivworkspace-412.txt" for process 412. Without a system path the lock and the sweep are skipped
// but the write is still tried.
long kivworkspace_writetodisk(_dictionary *d)
{
    if (!d)
        return -1;
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return -1;
    const std::string system = prefs_folder(true);
    if (!system.empty()) {
        hold_own_lock(system);
        // The sweep also deletes what kivworkspace_readprevious would return, so a launch that
        // restores has to read before the first write.
        if (!s_cleaned) {
            clean_previous(system);
            s_cleaned = true;
        }
    }
    return dictionary_write(d, file_name(long(getpid()), "txt").c_str(), folder);
}

void kivworkspace_shutdown(void)
{
    // kivworkspace_free clears s_global, so a second call does nothing.
    if (s_global)
        object_free(&s_global->ob);
}

long kivworkspace_readprevious(_dictionary **d)
{
    if (!d)
        return -1;
    *d = nullptr;
    const std::string folder = prefs_folder(false);
    if (folder.empty())
        return -1;
    // Points into files, which must therefore stay alive and unchanged until the path has been
    // used.
    const Previous *newest = nullptr;
    std::vector<Previous> files = other_files(folder);
    for (const Previous &p : files) {
        if (!gone(folder, p, false))
            continue;
        // Seconds decide and nanoseconds break a tie: 100 s 5 ns beats 100 s 3 ns. With equal
        // times the file found first stays.
        if (!newest || p.mtime.tv_sec > newest->mtime.tv_sec ||
            (p.mtime.tv_sec == newest->mtime.tv_sec && p.mtime.tv_nsec > newest->mtime.tv_nsec))
            newest = &p;
    }
    if (!newest)
        return -1;
    char file[KIV_FILENAME_BUFSIZE] = {};
    pathid id = 0;
    if (path_frompathname(newest->path.c_str(), &id, file) != 0)
        return -1;
    // Read into a local, so *d stays null when the read fails.
    _dictionary *read = nullptr;
    if (dictionary_read(file, id, &read) != 0 || !read)
        return -1;
    *d = read;
    return 0;
}

} // extern "C"
