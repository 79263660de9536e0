/*
 * The patcher view: the kernel object ("patcherview" in "nobox") through
 * which one patcher is shown in one place. A view owns the PatcherComponent
 * that paints the canvas and, when it made one, the window that shows it;
 * it keeps the per-view state (lock, presentation, grid, scroll bars,
 * title) and hears the patcher's "boxnotify", "linenotify" and
 * "patchernotify", which it routes to its component.
 *
 * A patcher owns its views (it frees them with its "free" notification);
 * a view never frees its patcher. Every pointer a view keeps to an object
 * it does not own (owner, key delegate, find master, explorer target,
 * caption owner, temporary windows, mouse-listener objects) is a weak
 * reference: it reads null once that object is gone.
 *
 * Main thread only. A message that answers nothing and arrives on another
 * thread is sent again on the main thread; one that answers posts
 * "patcherview: <message> needs the main thread" and answers -1 or null.
 */
#ifndef KIV_VIEW_PATCHERVIEW_H
#define KIV_VIEW_PATCHERVIEW_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _jpatcher;
struct _linklist;
struct _dictionary;
struct weakref;

/* The zoom steps a view offers, in percent. */
#define PATCHERVIEW_ZOOMSTEPS 9
/* "zoomfactor" is kept within these bounds. */
#define PATCHERVIEW_MINZOOM 0.25
#define PATCHERVIEW_MAXZOOM 4.0

typedef struct _patcherview {
    object pv_ob;
    void *pv_obex;                  /* "#P" is the patcher */
    object *pv_patcher;             /* not owned: the patcher frees the view */
    struct weakref *pv_owner;       /* hosts the view; may take over operations */
    object *pv_window;              /* the window that shows the view, or null */
    long pv_ownswindow;             /* 1: made here and freed with the view */
    void *pv_component;             /* kiv::view::PatcherComponent, owned */
    void *pv_frame;                 /* the frame with toolbars; none yet */
    t_jgraphics *pv_jgraphics;      /* the context a box paints into now */
    symbol *pv_title;               /* a title set on the view, or null */
    char pv_visible;
    char pv_locked;
    char pv_unlockedinteraction;
    char pv_presentation;
    char pv_hscroll;
    char pv_vscroll;
    char pv_skipactivation;
    char pv_listwindow;
    char pv_recreating;             /* hiding now sends no "closebang" */
    char pv_grid;
    char pv_gridsnap;
    char pv_snaptoobjects;
    char pv_toolbarvisible;
    char pv_active;
    char pv_closing;
    char pv_showcpuusage;
    symbol *pv_toolbarid;
    struct weakref *pv_findmaster;
    void *pv_findqelem;             /* runs the find bar's search */
    char pv_findactive_editing;
    char pv_findactive_locked;
    long pv_matchcount;
    object *pv_matches;             /* atom array, owned, or null */
    long pv_othermatchcount;
    object *pv_othermatches;        /* atom array, owned, or null */
    long pv_currentmatch;
    long pv_drawerwidth;
    double pv_minimumviewspan[4];
    struct _linklist *pv_mouselisteners; /* created on first use */
    object *pv_drawercontroller;
    struct weakref *pv_keydelegate;
    struct _linklist *pv_tempwindows;   /* weak references, created on first use */
    struct weakref *pv_explorertarget;
    struct weakref *pv_captionowner;
    char pv_fitinwindow;
    char pv_overridelockedcommandenable;
} _patcherview;

/* Registers "patcherview" in "nobox" (once) after starting the view layer
 * (patcherview_initjuce). 0. */
long patcherview_initclass(void);

/* The class constructor: atoms (patcher [owner | window-class args...]).
 * Only a "jpatcher" is accepted as patcher; a window class must be "jwind"
 * or the empty symbol (no window). Null when refused. */
void *patcherview_new(symbol *s, long argc, atom *argv);
void patcherview_free(_patcherview *x);

/* Shows the view and brings its window to the front / hides it. */
void patcherview_vis(_patcherview *x);
void patcherview_invis(_patcherview *x);
/* The showing steps; front brings the window forward and focuses. */
void patcherview_dovisible(_patcherview *x, long front);

/* The context a box's "paint" method draws into, null outside a paint (or
 * off the main thread). set answers 0, -1 for a null view. */
t_jgraphics *patcherview_get_jgraphics(object *view);
long patcherview_set_jgraphics(object *view, t_jgraphics *g);

/* Writes PATCHERVIEW_ZOOMSTEPS and the steps in percent (25 ... 400) into
 * values (room for PATCHERVIEW_ZOOMSTEPS doubles). */
void patcherview_get_zoomtable(object *view, long *count, double *values);

/* The view's rectangle on screen: the owner's "getrect" when it answers,
 * else the component's screen bounds, else the patcher's "defrect". */
kiv_err patcherview_getrect(_patcherview *x, _jrect *r);
kiv_err patcherview_setrect(_patcherview *x, const _jrect *r);
/* The rectangle a patcher saves and the workspace keeps: patcherview_getrect
 * grown upwards by the bars its window frame shows above the patcher, so
 * that opening the patcher again gives the same window whether or not a
 * bar shows then. */
kiv_err patcherview_getsaverect(_patcherview *x, _jrect *r);
/* The visible part of the canvas, in canvas coordinates (all 0 without a
 * component); set refuses non-positive sizes (-1). */
kiv_err patcherview_getvisiblecanvasrect(_patcherview *x, _jrect *r);
kiv_err patcherview_setvisiblecanvasrect(_patcherview *x, const _jrect *r);
/* The span the viewport shows, in canvas coordinates. */
kiv_err patcherview_getviewspan(_patcherview *x, _jrect *r);

/* Whether the box is selected in the view: 0 in a locked view; a view of
 * another class answers by its "selectedboxes". Main thread. */
long patcherview_isboxselected(object *view, object *box);

/* The view of the innermost canvas at that screen point, or null. */
object *patcherview_findpatcherview(long x, long y);
/* The object kept under "##mixerpatcherowner##" by the view's top-level
 * patcher, or null. */
object *patcherview_getmixerpatcherowner(object *view);

/* Mouse listeners: obj receives "mousemove", "mouseenter", "mouseleave",
 * "mousedown", "mousedrag", "mouseup", "mousedoubleclick" (view, point,
 * modifiers) and "mousewheel" (view, point, modifiers, dx, dy) as direct
 * calls of its own methods. add: 0, -1 without component or object;
 * remove: 0 when one was removed, else -1. */
long patcherview_addmouselistener(_patcherview *x, object *obj);
long patcherview_removemouselistener(_patcherview *x, object *obj);

/* ---- mouse gestures ---- */

/* A new object box at the canvas point (at the centre of the visible
 * canvas when both are exactly 0), opened for typing. */
void patcherview_newobjectbox(object *view, double x, double y);
/* Makes an object box with the first atom's text (empty without atoms)
 * at the canvas point through the patcher's controller, one undo step,
 * and opens it for typing, with completion when asked. The new box, or
 * null. */
object *patcherview_inserttextobj_autocomplete(object *view, long count, atom *atoms,
                                               double x, double y, long completion);
/* Creates the box of the dictionary ("box" entry of the creation) through
 * the controller, to be edited once made. 0, or -1 without a patcher or
 * controller. */
long patcherview_doinsert(object *view, struct _dictionary *box);

/* ---- window, tabs, drawer and toolbars ---- */

struct t_jmenu;
struct t_jcommand;

/* Follows the window's activation (flag non-zero: active). Nothing when
 * the state does not change; otherwise the window's command target
 * becomes this view, the find bar follows it and, unless the view is
 * closing or the pass was skipped for a window re-creation, every
 * "active" object of the view's own patcher hears the new state. An
 * "active" object may free the view: nothing is touched after that. */
void patcherview_activate(_patcherview *x, long flag);

/* 1 when the toolbar item of the command shows in this view's toolbars:
 * the owner decides when it answers "toolbarcommandvisible"; else the
 * interface's command groups for the kind of patcher, and with applylists
 * also the "default_excluded" group and the patcher's own toolbar
 * additions and exclusions. 0 for a null view or command. */
long patcherview_toolbarcommandvisible(_patcherview *x, symbol *command, long applylists);

/* Makes the tab that shows this view current in its window: 0, or -1
 * without a window or when no tab of the root frame shows the view. */
long patcherview_showtab(_patcherview *x);

/* On a root view: shows the view (null: the drawer controller's active
 * view, else its default tab) in the frame's drawer. Nothing without a
 * frame. */
void patcherview_opendrawerwithpatcherview(_patcherview *x, object *view);

/* Adds one enumerated item of the command per parent patcher, outermost
 * first, named as plain text (the name, else the window title, without
 * brackets), its value counting the parents from 0 for the immediate one;
 * then a separator. A top-level patcher adds nothing. */
void patcherview_listparents(_patcherview *x, struct t_jmenu *menu, struct t_jcommand *command);

/* The patcher's "toolbars_unpinned_last_save": the frame's unpinned
 * toolbars as bits (1 left, 2 top, 4 right, 8 bottom). Run as the view
 * hides; nothing without a frame. */
void patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(_patcherview *x);
/* Lets the hiding toolbar of one side (bit 1, 2, 4 or 8) hide again;
 * other values do nothing. */
void patcherview_unlockunpinnedtoolbar(_patcherview *x, long side);

/* The number of views that exist (the debug value
 * "patcherview_instances"). */
long patcherview_instancecount(void);

#ifdef __cplusplus
}
#endif

#endif
