/*
 * The object behind a patcher window's side drawer ("drawercontroller",
 * nobox). The window's component only shows what it is handed; this object
 * decides which tab is open ("activeviewname", "activeview"), how wide the
 * drawer is ("drawerwidth", a view's own width winning over the
 * preference), and makes each tab's view on first use before handing it to
 * the owner view ("opendrawerwithpatcherview"). "tabs" is read-only.
 *
 * Tab views come from classes found by name, once each, and checked,
 * because most of them live in folders that may be missing from a build: "explorer" (box), "refbarwindow" (nobox, "makepatcherview"),
 * the console's "makeview" and the inspector controller
 * ("inspectorcontroller", nobox, made with the view; "setup" with view,
 * count, atoms and the in-drawer flag, then "vis" with the extra object
 * and a view out). A missing class leaves its tab empty; a tab with no
 * view opens nothing, so asking the drawer to open never loops.
 *
 * Preferences: "newpatchershowsdrawer", "helppatchershowsdrawer" (on by
 * default) and "drawerwidth" (400, hidden; a stored width outside
 * [50, the widest display] reads clamped).
 *
 * Main thread only.
 */
#ifndef KIV_WINDOW_DRAWERCONTROLLER_H
#define KIV_WINDOW_DRAWERCONTROLLER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_drawercontroller {
    object ob;
    object *view;
    object *explorerView;
    object *consoleView;
    object *inspectorView;  /* the inspector's answer; not owned */
    object *referenceView;
    object *activeview;     /* attribute "activeview" */
    symbol *activeviewname; /* attribute "activeviewname" */
    object *explorer;       /* the explorer box object made for the drawer */
    object *reference;      /* the reference window object */
    object *inspector;      /* the inspector controller made for this view */
} t_drawercontroller;

/* Registers the class and the preferences (once). */
void drawercontroller_initclass(void);

/* The controller of a view, attached to it; null without the class. */
t_drawercontroller *drawercontroller_new(object *view);

/* "Inspector" when the view's "dialog" command is enabled, else "Kiv". */
symbol *drawercontroller_defaulttab(t_drawercontroller *x);
/* Sends the owner view "opendrawerwithpatcherview" with the view (nothing
 * for a null view). */
void drawercontroller_openview(t_drawercontroller *x, object *view);
void drawercontroller_clicked(t_drawercontroller *x, symbol *tab);
void drawercontroller_objectexplorer(t_drawercontroller *x, long indrawer, long px, long py);
void drawercontroller_kivwindow(t_drawercontroller *x, long indrawer);
void drawercontroller_inspector(t_drawercontroller *x, long indrawer, object *extra);
void drawercontroller_reference(t_drawercontroller *x, long indrawer);
/* What a view asked to open its drawer without a view shows: the
 * reference for help patchers, else the default tab. */
void drawercontroller_opendefault(t_drawercontroller *x);

/* The width the drawer opens at, and its change by the user. */
long drawercontroller_getdrawerwidth(t_drawercontroller *x);
void drawercontroller_setdrawerwidth(t_drawercontroller *x, long width);

/* The six default tab titles. */
#define DRAWERCONTROLLER_TABCOUNT 6

/* The "drawerwidth" preference as stored (unclamped), and its bounds. */
#define DRAWERWIDTH_DEFAULT 400
#define DRAWERWIDTH_MIN 50

#ifdef __cplusplus
}
#endif

#endif
