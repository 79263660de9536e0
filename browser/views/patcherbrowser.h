/*
 * The browser slide-out: a small patcher shown at the left of a patcher
 * window (its target view) that browses one category of the content
 * index: a title, a search field, the category's filter tabs, the results
 * and the details of the selected one. The box class "patcherbrowser" is
 * the controller behind it: it builds the query from the search text, the
 * category and the chosen tab, hands it to the shared browser model and
 * answers the results protocol (browser/views/results.h) for the results
 * list (prefix "results") and the tab list (prefix "filtertab"). A result
 * double-clicked or dragged out becomes a "browserdragger" drag item that
 * the target patcher inserts. Which tab, subcategory and search text each
 * category showed last is kept until Kiv quits.
 *
 * Lifetimes: the slide-out owns its patcher (and so its view and boxes),
 * its query dictionary, its copy of the owner's tabs and the results it
 * was last told of. It goes when the target view goes, when its own
 * patcher goes, on a click outside it, when another window becomes
 * active, and after a drag out of it ends; frees asked for while the
 * notifier walks its clients are deferred to the slide-out's own queue
 * element.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_VIEWS_PATCHERBROWSER_H
#define KIV_BROWSER_VIEWS_PATCHERBROWSER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct kiv_qelem;

/* The slide-out's record. Boxes are the slide-out patcher's (null when not
 * made); dictionaries are owned. */
typedef struct t_patcherbrowser {
    object ob;
    object *patcher;             /* the slide-out's own patcher (owned) */
    object *view;                /* its patcher view */
    object *target;              /* the view beside which it shows; its key */
    object *title;
    object *results;             /* "results" list box */
    object *filtertabs;          /* "results" box with prefix "filtertab", or null */
    object *searchfield;         /* "searchentry" box */
    object *details;             /* "markup" box */
    symbol *category;            /* also its menu command's name */
    symbol *searchtext;
    object *divider;
    symbol *classnamespace;
    object *listener;            /* content-index listener, or null */
    object *gridlabel, *gridicon, *gridarea;
    object *listlabel, *listicon, *listarea;
    struct _dictionary *resultsdict;
    struct _dictionary *extra;   /* the owner's query dictionary of the tab */
    object *owner;
    struct _dictionary *tabsdict;
    long savedcount;
    atom *savedrows;
    long subcategory;
    long pendingsub;             /* -1: none */
    char shrunk;
    char viewcontrol;
    char popupopen;
    char freeing;                /* a deferred free is pending */
    struct kiv_qelem *freer;
} t_patcherbrowser;

/* Registers "patcherbrowser" (box), "browserdragger" (nobox) and the small
 * boxes its panels use. 0, or -1 when a class cannot be made. Start-up. */
long patcherbrowser_initclass(void);

/* The slide-out shown beside the view, or null. */
object *patcherbrowser_visiblefortarget(object *view);

/* The category command of a patcher view: opens the category's slide-out
 * beside the view, or closes it when that one is open; another category's
 * slide-out there is closed first. Nothing for a category without owner. */
void patcherbrowser_toggle(object *target, symbol *category);

/* Opens the category's slide-out beside the target (shown in its window
 * when it has one) and answers it; null without an owner. */
t_patcherbrowser *patcherbrowser_open(object *target, symbol *category);

/* 1 when a slide-out of the category shows beside the view. */
long patcherbrowser_shownfor(object *target, symbol *category);

/* 1 when the category has an owner in the box namespace. */
long patcherbrowser_hasowner(symbol *category);

/* Lays the boxes out for a slide-out view of the rectangle's size. */
void patcherbrowser_layout(t_patcherbrowser *x, double width, double height);

/* The width of a newly opened slide-out, and its height without a window. */
#define PATCHERBROWSER_WIDTH 240
#define PATCHERBROWSER_HEIGHT 500

/* Test seam: replaces the subcategory pop-up. Gets the item texts; answers
 * the chosen 1-based item or 0 (and may free the slide-out meanwhile). A
 * null function shows the real menu again. */
typedef long (*patcherbrowser_menuchooser)(long count, const char **items, void *data);
void patcherbrowser_setmenuchooser(patcherbrowser_menuchooser chooser, void *data);

/* The browser model every slide-out queries (made on first use). */
object *patcherbrowser_model(void);

/* Forgets every remembered tab (tests). */
void patcherbrowser_forgettabs(void);

#ifdef __cplusplus
}
#endif

#endif
