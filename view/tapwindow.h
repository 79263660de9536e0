/*
 * The Watchpoints window: a locked patcher window holding one box of the
 * class "tapviewer", a data-view client with one row ("tapdisplay") per
 * watchpoint (view/wiretap.h): its number on a coloured disc, its action,
 * the sending class, the patcher, the last value, the count and the recent
 * history. Menus in the first two columns remove and modify watchpoints
 * (one undoable step each, through the cord's patcher's controller), show
 * their patcher, reset counts and manage histories. A single
 * "tapcontroller" owns the window; the window's rectangle is the
 * preference "tapwindow_rect" and its column widths live in
 * "tapwindow.kivpref" in the preferences folder.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_TAPWINDOW_H
#define KIV_VIEW_TAPWINDOW_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _wiretap;
struct _jdataview;

/* The file of the saved column widths, in the preferences folder. */
#define TAPWINDOW_PREFS_FILE "tapwindow.kivpref"

/* Registers "tapviewer" (namespace "box"), "tapdisplay" and
 * "tapcontroller" (namespace "nobox"), binds tapcontroller_show to the
 * symbol "tapcontroller_show" and defines the preference "tapwindow_rect".
 * Called by wiretap_initclass. 0, or -1 when a class cannot be made. */
long tapwindow_initclass(void);

/* Adds a row for the watchpoint to the viewer (null: the current one);
 * nothing without a viewer. */
void tapviewer_addwiretap(struct _wiretap *w, object *viewer);

/* Drops the current viewer's rows of the watchpoint. */
void tapviewer_removewiretap(struct _wiretap *w);

/* Sets the cord's "wiretap_info" to (id, flags) as one undoable step of
 * its patcher titled with the translation of title (directly when the
 * patcher has no controller). */
void tapwindow_setcordwatch(object *cord, long id, long flags, const char *title);

/* Opens the window (made on first use) and brings it to the front. */
void tapcontroller_show(void);

/* Removes every watchpoint: one undoable step in each patcher that had
 * any. */
void tapcontroller_removeall(void);

/* Redraws every row while the window exists. */
void tapcontroller_redraw(void);

/* The current viewer box, its data view and the window's patcher; null
 * while there is none. */
object *tapviewer_current(void);
struct _jdataview *tapviewer_dataview(object *viewer);
object *tapcontroller_patcher(void);

/* The row object of the watchpoint in the current viewer, or null. */
object *tapviewer_rowof(struct _wiretap *w);

/* The default window rectangle (x, y, width, height): the last closed
 * window's, or the preference's. */
void tapcontroller_getdefaultrect(double rect[4]);

#ifdef __cplusplus
}
#endif

#endif
