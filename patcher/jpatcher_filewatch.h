/*
 * Watching patcher files: one file watcher per file, shared by every
 * patcher loaded from it, and what a patcher does when its file changed,
 * when an abstraction's file was replaced, and when files moved between
 * folders of the search path.
 *
 * A manager (nobox class "filewatchermanager", not registered by name)
 * owns the watcher of one file and lists its clients; it lives while it
 * has clients. A client (nobox class "filewatcherclient") tells its owner
 * "filechanged" unless paused. The managers are kept in one process-wide
 * table by the key "%ld-%s" (the 16-bit path id, the file name).
 *
 * Main thread: the watchers report there.
 */
#ifndef KIV_PATCHER_JPATCHER_FILEWATCH_H
#define KIV_PATCHER_JPATCHER_FILEWATCH_H

#include <stdint.h>

#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/filewatcher.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _filewatchermanager {
    object ob;
    t_filewatcher *watcher;   /* null when none could be made */
    char running;
    _linklist *clients;       /* not owned */
    _linklist *tempclients;   /* clients made while notifying; null otherwise */
    symbol *key;
    /* Kiv's own saves: the file as the last one left it. A change whose
     * file still has this date and size is Kiv's own and is dropped. */
    char ownwrite;
    int64_t own_mtime_ns;
    int64_t own_size;
} t_filewatchermanager;

typedef struct _filewatcherclient {
    object ob;
    t_filewatchermanager *manager;
    object *owner;            /* told "filechanged" (name, path) */
    long paused;              /* non-zero: changes are not passed on */
} t_filewatcherclient;

/* Sets up both classes and the table of managers, once. 0, or -1 when a
 * class cannot be made. */
long filewatchermanager_initclass(void);

/* A client of the manager of (path, name), made when missing (with its
 * watcher, not started). The client is added to the manager's list, or to
 * its temporary list while it notifies: a change already being reported
 * does not reach it. Null when the name is null or empty or memory fails.
 * Freed with object_free. */
t_filewatcherclient *filewatcherclient_new(object *owner, short path, const char *name);

/* Starts the manager's watcher unless it runs: 0 when it runs afterwards,
 * else the watcher's error. Stop stops it when it runs. Starting or
 * stopping twice changes nothing more. */
long filewatcherclient_start(t_filewatcherclient *x);
void filewatcherclient_stop(t_filewatcherclient *x);

/* Records the watched file as it is now as Kiv's own write: a change that
 * leaves it so is not passed on. */
void filewatcherclient_ownwrite(t_filewatcherclient *x);

/* The key of the manager of (path, name): "%ld-%s". */
symbol *filewatchermanager_key(short path, const char *name);

/* The managers' "filechanged": each client gets "filechanged" (clients
 * made meanwhile get the next change only; one freed meanwhile is not
 * told); a manager left without clients frees itself. The clients'
 * "filechanged": the owner gets it unless the client is paused. */
void filewatchermanager_filechanged(t_filewatchermanager *x, symbol *name, long path);
void filewatcherclient_filechanged(t_filewatcherclient *x, symbol *name, long path);

/* The manager of a key, or null. */
t_filewatchermanager *filewatchermanager_find(symbol *key);

/* ------------------------------------------------------------ patchers */

/* Step 4 of "filename": a client whose key differs from (path, name) is
 * freed; a patcher without one, in a folder of the path table (negative
 * path), gets one; the client is started. */
void jpatcher_watchfile(_jpatcher *x, const char *name, short path);

/* The patcher's "filechanged": its box (else its owner) reloads it from
 * the file through "pupdate", unless there is none, it is held by a
 * plug-in device, it or a patcher under that object has unsaved changes
 * (posted "%s: changed on disk, not reloaded (unsaved changes)"), or the
 * file no longer parses (the loader's error is posted). Then the
 * top-level patcher's computed dependency list is freed and its clients
 * hear "pupdate". x may be freed by the reload. */
void jpatcher_filechanged(_jpatcher *x);

/* Sends o "pupdate" (o, x) with the default path set to x's and inside an
 * event context naming x's top-level patcher; the default path is
 * restored afterwards. Nothing for a null o. */
void jpatcher_pupdate(_jpatcher *x, object *o);

/* "updatepathids": walks the tree (not into a patcher whose own file
 * moved); a patcher found elsewhere on the search path takes the new
 * path and later (deferred) gets "filechanged"; the boxes of the others
 * update their paths. */
void jpatcher_updatepathids(_jpatcher *x);
/* Its steps: 1 when x's own file moved, else 0 (then the boxes were
 * updated); resolvepath answers the same for a given previous path. */
long jpatcher_updateobjectpaths(_jpatcher *x);
long jpatcher_resolvepath(_jpatcher *x, short previous);

/* Declares "filechanged", "pupdate", "classupdate" and "updatepathids". */
void jpatcher_filewatch_declare(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
