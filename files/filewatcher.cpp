// File watchers: folder events settle on a clock, then the item's date is
// compared and the owner told.
#include "files/filewatcher.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "files/fileops.h"
#include "files/pathname.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"
#include "platform/fswatch.h"

namespace {

// A burst of events settles for this long before the item is read; a
// watcher without events reads it this often.
constexpr double kSettleMs = 1000;

kivclass *s_class = nullptr;

// Positive path ids belong to a collective's volume, where there is no folder to watch.
// filewatcher_start refuses them, and check returns before it sets the clock again.
bool collective_volume(short path)
{
    return path > 0;
}

// All zeros stands for an item that could not be read, so a file that disappears or comes back
// differs from the last state recorded.
struct ItemState {
    uint64_t moddate = 0;  // seconds since 1904
    int64_t mtime_ns = 0;
    int64_t size = 0;
    uint64_t inode = 0;
};

// The item's dates and size; false when it cannot be read.
bool read_item(const t_filewatcher *x, ItemState *out)
{
    char full[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(x->path, x->name, full) != 0)
        return false;
    struct stat st;
    if (stat(full, &st) != 0)
        return false;
    // An empty name means the folder itself, whose date comes from another call than that of a
    // file in it.
    const long err = x->name[0] ? path_getfilemoddate(x->name, x->path, &out->moddate)
                                : path_getmoddate(x->path, &out->moddate);
    if (err != 0)
        return false;
    // Whole seconds would miss a second save within the same second: 12.3 s and 12.9 s both have
    // tv_sec 12, but become 12300000000 and 12900000000 here.
    out->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->size = int64_t(st.st_size);
    out->inode = uint64_t(st.st_ino);
    return true;
}

// Sets what the next check compares with. moddate is kept only for the attribute; the comparison
// uses the other three.
void record(t_filewatcher *x, const ItemState &now)
{
    x->moddate = atom_long(now.moddate);
    x->mtime_ns = now.mtime_ns;
    x->size = now.size;
    x->inode = now.inode;
}

// Reader thread: only the clock is touched.
void on_event(void *arg)
{
    clock_fdelay(static_cast<t_filewatcher *>(arg)->clock, kSettleMs);
}

// The clock's task, on the main thread: reads the item again, compares it with the recorded state
// and tells the owner.
void check(t_filewatcher *x)
{
    if (collective_volume(x->path))
        return;
    // Set again before the early returns below, or polling would end at the first check that finds
    // no change. It also comes before the owner's call, so that a filewatcher_stop made there
    // still unsets the clock.
    if (x->polling)
        clock_fdelay(x->clock, kSettleMs);
    ItemState now;
    // A deleted file is reported once: its zeros differ from the recorded state, are then recorded
    // themselves, and match at later checks until the file is back.
    if (!read_item(x, &now))
        now = ItemState{};
    // A folder reports every burst; a polled folder only when it changed,
    // or it would report every second.
    const bool compare = x->name[0] || x->polling;
    if (compare && now.mtime_ns == x->mtime_ns && now.size == x->size && now.inode == x->inode)
        return;
    // Recorded before the call, so that an owner reading "moddate" in its method gets the new
    // date.
    record(x, now);
    using filechanged_fn = void (*)(object *, symbol *, long);
    method m = getfn(x->owner, gensym("filechanged"));
    kiv::fn_cast<filechanged_fn>(m)(x->owner, gensym(x->name), long(x->path));
}

void filewatcher_free(t_filewatcher *x)
{
    if (x->started)
        filewatcher_stop(x);
    // Null when filewatcher_new could not make the clock and frees the half-made watcher.
    if (x->clock)
        clock_free(x->clock);
}

// Runs once. If class_new fails, s_class stays null and later calls of filewatcher_new answer null
// without another try.
void define_class()
{
    kivclass *c = class_new("filewatcher", kiv::as_method(filewatcher_new),
                            kiv::as_method(filewatcher_free), long(sizeof(t_filewatcher)), nullptr,
                            A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(filewatcher_start), "start", A_CANT, 0);
    class_addmethod(c, kiv::as_method(filewatcher_stop), "stop", A_CANT, 0);
    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attr_offset_new("path", gensym("filepath"), readonly, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, path))));
    class_addattr(c, attr_offset_new("moddate", gensym("atom_long"), 0, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, moddate))));
    class_addattr(c, attr_offset_new("started", gensym("char"), readonly, nullptr, nullptr,
                                     long(offsetof(t_filewatcher, started))));
    class_register(gensym("nobox"), c);
    s_class = c;
}

} // namespace

extern "C" {

t_filewatcher *filewatcher_new(object *owner, short path, const char *name)
{
    static std::once_flag once;
    std::call_once(once, define_class);
    if (!s_class)
        return nullptr;
    if (!name)
        name = "";
    short watched = path;
    const char *kept = name;
    // With path -3 and the name "samples" of a sub-folder whose id is -8, the watcher keeps path
    // -8 and an empty name, and those are what the owner is told.
    if (name[0] && path_namesfolder(path, name, 1)) {
        pathid sub = 0;
        if (path_getpath(path, name, &sub) != 0 || !sub) {
            g_kiv_hooks.outputdebugstring("filewatcher_new: error in path_getpath(), fatal.\n");
            return nullptr;
        }
        watched = sub;
        kept = "";
    }
    auto *x = reinterpret_cast<t_filewatcher *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->path = watched;
    strncpy_zero(x->name, kept, sizeof x->name);
    x->clock = clock_new(x, kiv::as_method(check));
    if (!x->clock) {
        object_free(&x->ob);
        return nullptr;
    }
    return x;
}

long filewatcher_start(t_filewatcher *x)
{
    if (!x || collective_volume(x->path))
        return -1;
    // Read before anything is stopped: when the item cannot be read, a watcher already running
    // goes on as it was.
    ItemState now;
    if (!read_item(x, &now))
        return -1;
    record(x, now);
    // Drops the old subscription and the polling mark, so that a restart does not leave two
    // sources of events.
    if (x->started)
        filewatcher_stop(x);
    x->subscription = nullptr;
    char folder[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(x->path, "", folder) != 0) {
        error("filewatcher: %s: can't reference file, error %d", x->name, -1);
        return -1;
    }
    // The whole folder is watched even for a single file, so changes to its neighbours also lead
    // to a check, which finds the item unchanged and stays silent.
    kiv_fswatch *watch = nullptr;
    if (kiv_fswatch_add(folder, on_event, x, &watch) == 0) {
        x->subscription = watch;
    } else {
        // The watch limit (or no inotify at all): read the date instead.
        x->polling = 1;
        clock_fdelay(x->clock, kSettleMs);
    }
    x->started = 1;
    return 0;
}

void filewatcher_stop(t_filewatcher *x)
{
    if (!x)
        return;
    // First the events, so that none sets the clock once it is unset.
    kiv_fswatch_remove(static_cast<kiv_fswatch *>(x->subscription));
    x->subscription = nullptr;
    x->started = 0;
    x->polling = 0;
    clock_unset(x->clock);
}

} // extern "C"
