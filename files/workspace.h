/*
 * The saved workspace: for the windows and patchers that are open, the
 * data they need to come back the same way, as one dictionary per client
 * (keyed "kivworkspacedata-<client name>"). There is one workspace, made
 * on first use (kivworkspace_getglobal), of the class "kivworkspace"
 * (namespace "nobox").
 *
 * It is written as JSON to "kivworkspace-<pid>.txt" in the preferences
 * folder: at quit the state as it was before the windows started closing,
 * and while Kiv runs one second after the last change (a clock on the main
 * thread), so that the state survives a crash. While it runs the process
 * holds a flock on "kivworkspace-<pid>.lock" beside the file: a file whose
 * lock can be taken belongs to a process that is gone.
 *
 * Main thread.
 */
#ifndef KIV_FILES_WORKSPACE_H
#define KIV_FILES_WORKSPACE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _linklist;

typedef struct kivworkspace {
    object ob;
    struct _dictionary *data;      /* client key -> the client's dictionary */
    struct _linklist *clients;     /* not owned; nothing adds to it */
    struct _linklist *reserved;    /* not owned; unused */
    void *qelem;                   /* set on every change; does nothing */
    int32_t restoredepth;          /* above 0 while windows are restored */
    char restorebyte;              /* reported by kivworkspace_inside_restore;
                                      set by kivworkspace_set_restoreflag */
    char quitpending;              /* between might-quit and its end */
    struct _dictionary *quitcopy;  /* the data as the quit began, or null */
    void *writeclock;              /* writes the data 1 s after a change */
    char writepending;             /* the clock is set */
} kivworkspace;

/* The workspace, made at first use (null when it cannot be made). */
kivworkspace *kivworkspace_getglobal(void);

/* Stores the client's dictionary (now owned by the workspace) under the
 * client's key, replacing an older one. The store's result. */
long kivworkspace_adddata(kivworkspace *x, symbol *client, object *dict);

/* *out gets the client's dictionary (still the workspace's), null when
 * none. -1 when out is null, else the look-up's result. */
long kivworkspace_getdata(kivworkspace *x, symbol *client, object **out);

/* Deletes (frees) the client's entry. */
void kivworkspace_removedata(kivworkspace *x, symbol *client);

/* The restore depth goes up for a non-zero flag, down otherwise. */
void kivworkspace_set_inside_restore(kivworkspace *x, long flag);

/* 1 while the restore depth is above 0; *out (may be null) gets the
 * reported byte. */
long kivworkspace_inside_restore(kivworkspace *x, char *out);

/* Sets (non-zero flag) or clears the byte kivworkspace_inside_restore
 * reports: set while the launch restores the patchers of a run that
 * crashed, whose replayed edits are then pointed out to the user. */
void kivworkspace_set_restoreflag(kivworkspace *x, long flag);

long kivworkspace_hasclient(kivworkspace *x, object *client);
long kivworkspace_addclient(kivworkspace *x, object *client);
void kivworkspace_removeclient(kivworkspace *x, object *client);
void kivworkspace_removeclient_sync(kivworkspace *x, object *client);
void kivworkspace_notifychange(kivworkspace *x, object *client);

/* The quit sequence: before the windows are asked to close (a copy of the
 * data is taken), when the application quits (the copy is written), and
 * when the quit was cancelled (the copy is dropped). */
void kivworkspace_notifymightquit(kivworkspace *x);
void kivworkspace_notifywillquit(kivworkspace *x);
void kivworkspace_notifyquitcancelled(kivworkspace *x);

/* Writes the dictionary as this process's workspace file (replacing the
 * old one whole). 0, or the write's error; -1 without a preferences
 * folder. The first write also deletes the files of processes that are
 * gone (whose lock can be taken). */
long kivworkspace_writetodisk(struct _dictionary *d);

/* The quit task: frees the workspace; with "restorewindows" off this
 * process's file is deleted. The lock is let go either way. */
void kivworkspace_shutdown(void);

/* A copy (a new dictionary the caller frees) of the newest workspace file
 * of a process that is gone: 0 and *d, or -1 when there is none. Files of
 * running processes are never read, and nothing is deleted here. */
long kivworkspace_readprevious(struct _dictionary **d);

#ifdef __cplusplus
}

namespace kiv::files {

// Runs what the change clock runs: writes the data (the quit copy while
// a quit is pending) now. For tests.
void kivworkspace_flush(kivworkspace *x);

// Whether the change clock is waiting. For tests.
bool kivworkspace_writepending(kivworkspace *x);

// Makes the next write the process's first again (it deletes the files of
// processes gone). For tests.
void kivworkspace_forgetcleaning();

} // namespace kiv::files
#endif

#endif
