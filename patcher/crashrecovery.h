/*
 * The crash-recovery log of unsaved edits. While a patcher differs from
 * its saved file, the commands that separate the two are kept in a log
 * file of its editing controller in "KivEditorLogFiles" of the
 * preferences folder; the saved workspace names the log ("logfilename"),
 * and the next launch, after a crash, loads the file again and replays
 * the edits on top of it.
 *
 * A log is a JSON dictionary: "undo" (the unsaved commands, as
 * undomanager_appendtodictionary writes them) or, while the saved state
 * can no longer be reached by undo or redo in the patcher's tree,
 * "patcher" (the top patcher's whole dictionary), and "savedserial" (the
 * saved serial it was written against). Every write replaces the file
 * whole (temporary file, sync, rename), so a crash leaves the old log or
 * the new one, never half of one.
 *
 * The log is written at most once a second: the manager's queue element
 * arms a one-second clock and every change until it runs joins that
 * write. Saving writes at once; closing a patcher deletes its log.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_CRASHRECOVERY_H
#define KIV_PATCHER_CRASHRECOVERY_H

#include <time.h>

#include "data/dictionary.h"
#include "files/path.h"
#include "patcher/jpatchercontroller.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The log folder's name in the preferences folder. */
#define KIVEDITORLOGS_FOLDER "KivEditorLogFiles"
/* The notice shown on a patcher whose edits were replayed, and its
 * don't-show-again key. */
#define CRASHRECOVERY_NOTICE "Unsaved changes were restored! Revert or undo to rollback."
#define CRASHRECOVERY_NOSHOW_KEY "unsaved_noshow"

/* The process-wide switch of the preference "crashrecovery" ("Never"
 * sets it): while set, logs are neither written nor read. Installed as
 * the kernel's hook entries by crashrecovery_init. */
void crashrecovery_setdisabled(long disabled);
long crashrecovery_getdisabled(void);

/* Fills the hook entries (once; the switch keeps the value the
 * preferences gave it before). */
void crashrecovery_init(void);

/* The log folder, made when missing; 0 without a preferences folder. */
pathid kiveditorlogs_getpath(void);

/* Whether name is a log name this system makes:
 * "stack-YYYY-MM-DD_hh-mm-ss.log", optionally with "[n]" (n > 0) before
 * ".log". Nothing else (no folder part, no other file) is taken from a
 * workspace. */
long kiveditorlogs_isvalidname(const char *name);

/* ---- the controller's log file ---- */

/* Nothing when the controller has a log. Otherwise reserves a new name in
 * the log folder (created with O_EXCL, so two processes never share one;
 * "[n]" is added while the name of that second is taken), stores folder
 * and name and tells the workspace that the patcher changed. Without a
 * folder nothing happens. */
void jpatchercontroller_createlogfile(_jpatchercontroller *x);

/* Copies the folder and the name (either output may be null). */
void jpatchercontroller_getlogfilepath(_jpatchercontroller *x, pathid *path, char **name);

/* With a log: deletes the file, forgets it and, with notify set, tells
 * the workspace that the patcher changed. */
void jpatchercontroller_deletelogfile(_jpatchercontroller *x, long notify);

/* The step that tells the user, for one patcher of a restored tree (a
 * jpatcher_traverse function): when its edits were replayed inside a
 * restore whose flag is set, its notice is queued. 0. */
long jpatcher_notifyloadfinished_fun(object *patcher, void *arg);

/* ---- the undo manager's side ---- */

/* Writes the log now (see the file comment): nothing while switched off;
 * no unsaved command deletes the log. */
void undomanager_doupdatelogfile(undomanager *x);

/* The queue element's task: arms the one-second clock of the log write
 * unless it is armed already. */
void undomanager_logqueued(undomanager *x);

/* Frees the manager's log clock (the manager is being freed). */
void undomanager_freelogclock(undomanager *x);

/* Replays the log the controller names onto the freshly loaded patcher:
 * the loaded commands are lined up with the saved state (the log's
 * "savedserial", else the patcher's) and undone or redone to where they
 * were. A log that cannot be read, is not JSON or holds neither "undo"
 * nor "patcher" as a dictionary leaves the patcher in its saved state
 * with empty stacks: "unsaved changes could not be restored from %s" is
 * posted and the controller forgets the name, so the file stays. */
void undomanager_loadfromlogfile(undomanager *x);

/* ---- launch ---- */

/* The launch step after a crash: unless switched off, restores each entry
 * of the previous run's workspace whose tree names a log (every entry
 * with "restorewindows" on), inside a restore with its flag set. This
 * process's workspace is written first, so a replay that crashes is not
 * replayed again; afterwards the logs the previous workspace named that
 * no patcher took are deleted (a log that could not be read stays). */
void crashrecovery_restoreatlaunch(void);

/* A file the command line opens (its absolute system path), named before
 * the launch step: a workspace entry of that file without unsaved changes
 * is not restored, so that the file opens once, from the command line. */
void crashrecovery_commandlinefile(const char *systempath);

/* 1 when the launch step restored a patcher of that file (absolute system
 * path) with its unsaved changes: the command line leaves it open as it
 * is rather than opening the file a second time. Else 0. */
long crashrecovery_restoredfile(const char *systempath);

#ifdef __cplusplus
}

#include <vector>

namespace kiv_patcher::crashrecovery {

// Test seams.
// The clock that names new logs (null: the system's).
void set_time_source(time_t (*now)(void));
// Runs the pending log write of the manager now; false when none waited.
bool flush(undomanager *x);
// Whether the manager's log clock is armed.
bool pending(undomanager *x);
// Log files written by this process so far.
long writes();
// Called with each workspace entry before it is restored at launch.
void set_replay_hook(void (*hook)(_dictionary *entry));
// The patchers the last launch step brought back, in entry order (not
// owned; a patcher freed since is still listed).
const std::vector<_jpatcher *> &restored();

} // namespace kiv_patcher::crashrecovery
#endif

#endif
