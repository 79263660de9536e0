/*
 * The inspector controller (nobox class "inspectorcontroller"): keeps one
 * inspector in step with a patcher view. It watches which boxes its target
 * view has selected, builds a small locked inspector patcher holding a
 * view-selector tab, a separator line and an inspector box for them, shows
 * the patcher's own attributes when nothing is selected, and carries out
 * the inspector's commands.
 *
 * There is one shared controller for the floating inspector window, and
 * one per holder (the window that holds a patcher view) for inspectors
 * shown in a patcher window's side drawer. A controller made by name with
 * a view atom is the drawer's: it serves that view's holder.
 *
 * Selection changes are gathered: any number of "selectedboxes"
 * notifications in one pass of the queue give one check of the final
 * selection.
 *
 * Preferences: "inspectorwindow_rect", "inspector_tab",
 * "inspector_showattrs", "inspector_showcolumnheader" (category
 * "Inspector").
 *
 * Main thread.
 */
#ifndef KIV_DATAVIEW_INSPECTORCONTROLLER_H
#define KIV_DATAVIEW_INSPECTORCONTROLLER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the class and its preferences and makes the shared
 * controller. Once; 0. */
long inspectorcontroller_initclass(void);

/* The shared controller of the floating window (null before the class is
 * registered). */
object *inspectorcontroller_shared(void);

/* Sets the inspector up for the view's n objects (object atoms; n = 0:
 * none, or the view's patcher itself where that is shown). With sidebar
 * set, the controller of the view's holder (made when missing), else the
 * shared one. Selecting the same objects in the same order again leaves
 * the inspector as it is. The controller, or null without classes. */
object *inspectorcontroller_setup(object *view, long n, atom *atoms, long sidebar);

/* Shows the controller's inspector: the shared controller opens its
 * window, a holder's controller hands a view of its inspector patcher to
 * the target's side drawer. With editname set the All view is chosen and
 * the Value cell of "varname" begins editing. The inspector's view, or
 * null. */
object *inspectorcontroller_vis(object *controller, long editname);

/* Runs the selection check now (force: rebuild even for the same
 * selection, keeping the open sections and the scroll position). */
void inspectorcontroller_checkselection(object *controller, long force);

/* What the controller shows and follows, for its callers and tests. */
object *inspectorcontroller_getbox(object *controller);
object *inspectorcontroller_getpatcher(object *controller);
object *inspectorcontroller_gettarget(object *controller);
object *inspectorcontroller_gettab(object *controller);
/* Number of times the inspector box was made since the controller was. */
long inspectorcontroller_setupcount(object *controller);

#ifdef __cplusplus
}
#endif

#endif
