/*
 * Remote path mirroring: the kernel class "remotekivpathsync" ("nobox"),
 * through which a peer process that shares this application's search path
 * over the remote-object interface is told of every top-level folder added
 * to or removed from the search list, and can add, remove and list them.
 *
 * The most recently made instance is the process-wide one. Its typed
 * messages "addpath", "addpaths" and "removepath" come only from a peer:
 * each asks the remote_request_is_trusted hook first, and an untrusted
 * request answers -1 after posting "remotekivpathsync: request from
 * untrusted peer refused" (folders added to the search list have their
 * externals loaded and run). While a peer's request is carried out the
 * busy flag keeps the change from being echoed back. Main thread.
 */
#ifndef KIV_FILES_REMOTEPATHSYNC_H
#define KIV_FILES_REMOTEPATHSYNC_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct remotekivpathsync {
    object ob;
    symbol *localobjid;    /* unique name bound to the instance */
    symbol *remoteobjid;   /* the peer's matching object */
    object *remote;        /* the peer's proxy, obtained on first need */
    long busy;             /* set while a peer's request runs */
} remotekivpathsync;

/* Registers the class (once). */
void remotekivpathsync_initclass(void);

/* The process-wide instance, or null. */
remotekivpathsync *remotekivpathsync_get(void);

/* The class's constructor and free method (made by class name). */
remotekivpathsync *remotekivpathsync_new(symbol *s, long argc, atom *argv);
void remotekivpathsync_free(remotekivpathsync *x);

/* Direct messages: tell the peer "addpath" (name, recursive flag) and
 * "removepath" (name, 0). */
void remotekivpathsync_notifypathadded(remotekivpathsync *x, pathid id, long recursive);
void remotekivpathsync_notifypathwillberemoved(remotekivpathsync *x, pathid id);

/* Typed messages with a return atom (see above). "addpath": folder name,
 * optional recursive flag; the name must be an existing absolute folder.
 * "removepath": folder name. "addpaths": pairs of name and flag.
 * "getallpaths": rv gets an atomarray of pairs (name, recursive flag), one
 * per top entry of the search list, or nothing. 0, or -1 for a refused or
 * malformed request. */
long remotekivpathsync_addpath(remotekivpathsync *x, symbol *s, long argc, atom *argv, atom *rv);
long remotekivpathsync_removepath(remotekivpathsync *x, symbol *s, long argc, atom *argv, atom *rv);
long remotekivpathsync_addpaths(remotekivpathsync *x, symbol *s, long argc, atom *argv, atom *rv);
long remotekivpathsync_getallpaths(remotekivpathsync *x, symbol *s, long argc, atom *argv, atom *rv);

/* The peer's proxy, obtained once a remoteobjid is known; null when there
 * is no server or no such object. */
object *remotekivpathsync_getremoteobject(remotekivpathsync *x);

/* Tells the peer selector (name, flag) unless busy or unreachable. */
void remotekivpathsync_handlenotify(remotekivpathsync *x, pathid id, symbol *selector, long flag);

/* Called by the search list: a top entry was appended / will be removed. */
void remotekivpathsync_searchlist_added(pathid id, long recursive);
void remotekivpathsync_searchlist_willremove(pathid id);

#ifdef __cplusplus
}
#endif

#endif
