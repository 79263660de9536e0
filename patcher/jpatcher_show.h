/*
 * Showing a patcher through its views, the window and document messages,
 * the boxes and adjusting messages of the older message text, and what a
 * patcher keeps in the saved workspace.
 *
 * A patcher has no window of its own: views ("patcherview" in "nobox")
 * show it. While it has none, the settings views share (rectangle, zoom,
 * presentation) live in the patcher, and "window" messages wait in a list
 * of invocations until the next showing.
 *
 * Main thread only unless a function says otherwise.
 */
#ifndef KIV_PATCHER_JPATCHER_SHOW_H
#define KIV_PATCHER_JPATCHER_SHOW_H

#include "data/binbuf.h"
#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* While non-zero, no subpatcher is shown by its creation or by the older
 * text's "pop" ("setdontshowsubpatcher"). Process-wide, main thread. */
extern long g_dont_show_subpatchers;

/* ------------------------------------------------------------- showing */

/* Shows the patcher: makes a view when none owns a window, runs the
 * waiting view messages once, with bringforward moves windows onto a
 * display ("moveifoffdisplay"), tells the views "vis" (patcher
 * notification) and makes a top-level patcher whose "workspacedisabled"
 * is 0 a client of the saved workspace. The first view, or null (no view
 * class: the waiting messages stay). */
object *jpatcher_vis_imp(_jpatcher *x, long bringforward);
/* The deferred steps of "front" (bring forward) and "frontnocheck". */
void jpatcher_dofront(_jpatcher *x);
void jpatcher_dofrontnocheck(_jpatcher *x);

/* A new "patcherview" of the patcher (owner may be null); null while no
 * such class exists. */
object *jpatcher_makeview(_jpatcher *x, object *owner);

/* Keeps a message to the patcher until it is next shown. */
void jpatcher_appendvismessage(_jpatcher *x, symbol *s, long ac, atom *av);

/* Flags of jpatcher_getview. */
enum {
    JPATCHER_GETVIEW_VISIBLE = 1,  /* only a visible view */
    JPATCHER_GETVIEW_FRAME = 2,    /* only one with a frame component */
    JPATCHER_GETVIEW_PARENTS = 4   /* none here: ask the parent, and so on */
};
object *jpatcher_getview(_jpatcher *x, long flags);

/* The deferred steps of "select" and "dispose". */
void jpatcher_doselect(_jpatcher *x);
void jpatcher_dodispose(_jpatcher *x);

/* The settings views share: from the first view, else the patcher's own. */
long jpatcher_getpresentation(_jpatcher *x);
void jpatcher_setpresentation(_jpatcher *x, long on);
/* 0, -1 for a null argument; forsaving takes the view's save rectangle. */
long jpatcher_getrect_imp(_jpatcher *x, _jrect *r, long forsaving);
long jpatcher_setrect(_jpatcher *x, double px, double py, double width, double height);
void jpatcher_setopenrect(_jpatcher *x, double px, double py, double width, double height);
void jpatcher_setgridsize(_jpatcher *x, double gx, double gy);
double jpatcher_getzoomfactor(_jpatcher *x);
void jpatcher_setzoomfactor(_jpatcher *x, double factor);
/* Recomputes an object box after "tallnewobj" changed (other boxes: no). */
void jpatcher_updatetallnewobj(_jbox *b, _jpatcher *x);
/* The object's "imbed" with the argument, when it has one. */
void jpatcher_imbedboxes(object *o, void *arg);
/* Makes the mixer-owner object when a mixer engine is bound and the
 * top-level patcher has none yet. */
void jpatcher_domakemixerpatcherowner(_jpatcher *x);

/* Untitled names (window/jwind.h): marking number n as used so that the
 * counter goes past it. */
void jwind_reserveuntitled(long n);

/* ------------------------------------------------- the older message text */

/* Makes one box from a box message of the older text (selector and its
 * atoms, the first two x and y). The box, or null. */
_jbox *jpatcher_newinstance(_jpatcher *x, symbol *s, long argc, atom *argv);
/* Evaluates the buffer's messages into the patcher ("$n" becomes "#n");
 * with flag set "#PO" is bound to it meanwhile. 0. */
long jpatcher_pastefrombinbuf(_jpatcher *x, binbuf *b, long flag);

/* ------------------------------------------------------ saved workspace */

/* Fills d with the patcher's workspace entry (nothing for a patcher with an
 * owner or without views). */
void jpatcher_getkivworkspacedata(_jpatcher *x, _dictionary *d);
/* Finds or makes the patcher of a workspace entry and applies it; the
 * patcher or null. */
_jpatcher *jpatcher_restorefromkivworkspace(_dictionary *d);
/* Writes one patcher entry (the traversal step). 0. */
long jpatcher_getkivworkspacedata_fun(_jpatcher *x, _dictionary *entry);
void jpatcher_restorefromkivworkspace_initpatcher(_jpatcher *x, _dictionary *d);
void jpatcher_restorefromkivworkspace_initpatcher_withdictionary(_jpatcher *x, _dictionary *d);
void jpatcher_restorefromkivworkspace_initsubpatcher(_jpatcher *x);
void jpatcher_restoreviewsfromkivworkspace(_jpatcher *x, _dictionary *d);
/* A top-level patcher that is a workspace client stores its entry
 * (jpatcher_getkivworkspacedata) in the workspace under its identifier;
 * called when its log is made or deleted, when it is first shown and when
 * its file name changes. */
void jpatcher_notifykivworkspacechange(_jpatcher *x);
/* Creation step: a patcher reopened from the saved workspace under key. */
void jpatcher_kivworkspace_restorepatcher(_jpatcher *x, object *key);
/* Freeing: the saved workspace forgets the patcher and its entry when it
 * was a client. */
void jpatcher_kivworkspace_removeclient(_jpatcher *x);

/* The crash-recovery log of the editing controller (patcher/crashrecovery.h):
 * a log name of the workspace, the replay of the log, and the notice
 * after the whole tree was restored. */
void jpatchercontroller_setlogfilename(object *controller, symbol *name);
void jpatchercontroller_restorependingchanges(object *controller);
void jpatchercontroller_notifyloadfinished(object *controller);

#ifdef __cplusplus
}
#endif

#endif
