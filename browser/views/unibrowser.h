/*
 * The set-up of the unified browser windows: the documentation ("docs"),
 * the file browser ("file") and the package manager ("pman"). Kiv shows
 * no such window: creating "unibrowser" (nobox) by name answers null for
 * every argument, and every caller goes on without one. What exists is
 * the set-up: the window commands of the class, the three stored window
 * rectangles and open states as hidden preferences ("unibrowser_docsrect",
 * "unibrowser_docsopen", "unibrowser_filerect", ...), one "unistyle"
 * record per view, and each view's base URL, found at start-up in the
 * versioned folders "<Kiv's version>/unibrowser/{docs,file,package}" of
 * the preferences folder's "Updates" and of the system folder "docs".
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_VIEWS_UNIBROWSER_H
#define KIV_BROWSER_VIEWS_UNIBROWSER_H

#include "box/jbox.h"
#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The size of a base URL and of a joined URL, with the zero. */
#define UNIBROWSER_URL_MAX 2048
/* The size of an installed version text, with the zero. */
#define UNIBROWSER_VERSION_MAX 64

/* The views, in the order of the stored rectangles and base URLs. */
enum { UNIBROWSER_DOCS = 0, UNIBROWSER_FILE = 1, UNIBROWSER_PMAN = 2, UNIBROWSER_VIEWS = 3 };

/* "unistyle": a view's style, kept in the style table under its name. */
typedef struct t_unistyle {
    object ob;
    symbol *name;
    double rect[4];        /* a copy of the view's stored rectangle */
    int64_t reserved;
    double *stored;        /* the view's stored rectangle, or null */
    _jrgba color;
} t_unistyle;

/* A window object as the class defines it (none is ever made). */
typedef struct t_unibrowser {
    object ob;
    object *patcher;
    object *view;          /* also the attribute "view" */
    object *webview;
    symbol *url;
    symbol *kind;          /* "docs", "file" or "pman" */
    double rect[4];
} t_unibrowser;

/* Registers the class with its commands, makes the style table and the
 * three styles, defines the six preferences and works out the base URLs.
 * Once; class set-up of the patcher interface. */
void unibrowser_initclass(void);

/* The class's constructor: makes nothing and answers null. */
void *unibrowser_new(symbol *s, long ac, atom *av);

/* A style made from the name, rectangle and colour, stored in the table
 * under its name (replacing the table's entry, not freeing it). */
t_unistyle *unistyle_new(symbol *name, const double *rect, const _jrgba *color);

/* The style of a view name, or null. */
t_unistyle *unistyle_find(symbol *name);

/* Works out the three base URLs again. */
void unibrowser_getbasepaths(void);

/* The base URL of a view ("" when none was found). */
const char *unibrowser_baseurl(long view);

/* The installed version of a view ("" when none was read). */
const char *unibrowser_installedversion(long view);

/* The stored rectangle of a view (four doubles). */
const double *unibrowser_storedrect(long view);

/* Requests a window of the view (which yields none). */
void unibrowser_newbrowser(symbol *view);

/* Shows a page in a window: through the page hook "##synophrys_docs##"
 * ("goto_url" with {"url": relative part}) when the window's page was
 * under its view's base URL, else "read" with the full URL to its web
 * view. Nothing for a null window or URL. */
void unibrowser_goto_url(t_unibrowser *x, const char *url);

/* Test seam: the folder that stands for the system folder "docs" (0: the
 * system folder again). */
void unibrowser_setdocsfolder(pathid docs);

/* Test seam: forget the installed versions, so the next search reads them
 * again, and put the stored rectangles back to their first value. */
void unibrowser_reset(void);

#ifdef __cplusplus
}
#endif

#endif
