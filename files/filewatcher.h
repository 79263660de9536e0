/*
 * File watchers: tell an owner object, on the main thread, that a file or
 * a folder changed.
 *
 * A watcher listens for change events of the folder that holds its item
 * (platform/fswatch.h), lets a burst of events settle for a second on its
 * clock, then compares the item's modification time (to the nanosecond),
 * size and inode with what it saw last and calls the owner's "filechanged"
 * method with (name, path id). A watched folder reports every settled
 * burst. Where the system cannot add one more watch (its limit is
 * reached) the watcher reads its item's date every second instead.
 *
 * No plug-in bundle of file-system events is looked for: it would load
 * code from the support folder.
 *
 * Main thread, except that events reach the watcher's clock from the
 * reader thread.
 */
#ifndef KIV_FILES_FILEWATCHER_H
#define KIV_FILES_FILEWATCHER_H

#include "kernel/kivtypes.h"
#include "kernel/clock.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An instance of the nobox class "filewatcher". */
typedef struct _filewatcher {
    object ob;
    object *owner;            /* told "filechanged" (name, path) */
    short path;               /* attribute "path" (filepath), read-only */
    char name[2048];          /* empty: the folder path itself */
    atom_long moddate;        /* attribute "moddate": seconds since 1904 */
    kiv_clock *clock;         /* runs the check on the main thread */
    void *subscription;       /* the folder's change events, or null */
    object *pluginwatcher;    /* always null: no plug-in is loaded */
    char started;             /* attribute "started", read-only */
    /* Kiv's own: what the check compares. */
    char polling;             /* 1: no events could be had, the clock polls */
    int64_t mtime_ns;         /* modification time, nanoseconds since 1970 */
    int64_t size;
    uint64_t inode;           /* a file renamed over the item is a change */
} t_filewatcher;

/* A watcher for the named item of the folder (an empty name: the folder
 * itself). A name that names a folder inside path watches that folder
 * (its own path id, empty name); when that folder's id cannot be had,
 * "filewatcher_new: error in path_getpath(), fatal.\n" goes to the
 * system log and the answer is null. Not started. Freed with object_free
 * (stopped first). */
t_filewatcher *filewatcher_new(object *owner, short path, const char *name);

/* Reads the item's date and starts listening (stops first when started).
 * 0; -1 for a collective's volume (a positive path), an item that cannot
 * be read, or a folder that cannot be named (posted). */
long filewatcher_start(t_filewatcher *x);

/* Stops listening; the pending check is dropped. */
void filewatcher_stop(t_filewatcher *x);

#ifdef __cplusplus
}
#endif

#endif
