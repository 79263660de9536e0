/*
 * "mgraphics": drawing by message names. A client that can only send
 * messages (a script, an object painting a box for a script) draws with the
 * drawing interface through it: each operation is a message named after the
 * operation, its arguments numbers, symbols or objects; answers come back
 * in the return atom. An mgraphics either borrows the context its owning
 * box hands it while painting, or owns an off-screen image.
 *
 * With "relative_coords" on, the drawing area runs from -1 (bottom) to 1
 * (top) vertically, origin in the middle; the horizontal range keeps the
 * aspect ratio of "size".
 *
 * Patterns, paths and SVG drawings crossing the message interface are the
 * small objects "mgraphics_pattern", "mgraphics_path" and "mgraphics_svg".
 *
 * Main thread only.
 */
#ifndef KIV_GRAPHICS_MGRAPHICS_H
#define KIV_GRAPHICS_MGRAPHICS_H

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_svg.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _mgraphics {
    object ob;
    void *obex;
    long autosketch;      /* "autosketch": kept for the client */
    long autopaint;       /* "autopaint": kept for the client */
    long autofill;        /* "autofill": shape operations marked so fill at once */
    long relative_coords; /* "relative_coords" */
    t_jgraphics *jgraphics; /* "jgraphics" (private): what every operation draws into */
    t_jsurface *surface;  /* the owned image, or null with an owning box */
    object *box;          /* the owning box, or null */
    long size[2];         /* "size": width and height in pixels */
    object *view;         /* "view" (private): the view "parentpaint" paints for */
    long painting;        /* inside "parentpaint" now */
    long reentry_posted;  /* the re-entered "parentpaint" was reported */
} t_mgraphics;

/* An "mgraphics_pattern": one reference to a pattern, or none. */
typedef struct _mgraphics_pattern {
    object ob;
    t_jpattern *pattern;
} t_mgraphics_pattern;

/* An "mgraphics_path": a path it owns, or none. */
typedef struct _mgraphics_path {
    object ob;
    t_jpath *path;
} t_mgraphics_path;

/* An "mgraphics_svg": a parsed drawing and its colour maps, both owned. */
typedef struct _mgraphics_svg {
    object ob;
    t_jsvg *drawing;
    long loaded; /* "loaded": 1 when a drawing was made */
    t_jsvg_remap *remap;
} t_mgraphics_svg;

/* How a relative-coordinates hook rewrites a message's numbers in place
 * (the record's count of them). */
typedef void (*mgraphics_hook)(t_mgraphics *x, double *v);
/* A handler reads the atoms itself. Answers 0. */
typedef long (*mgraphics_handler)(t_mgraphics *x, symbol *s, long ac, atom *av);

/* One message of the dispatch table. fn is the drawing function, called
 * with the context and count doubles; null when a handler reads the
 * atoms. */
typedef struct _mgraphics_method {
    symbol *selector;
    method fn;
    mgraphics_hook hook;
    mgraphics_handler handler;
    long count; /* numbers needed, 0 to 6 */
    long autofill;
} t_mgraphics_method;

/* Messages in the dispatch table, and the table's hash slots. */
#define MGRAPHICS_TABLE_SIZE 48
#define MGRAPHICS_TABLE_SLOTS 29
/* Font names "getfontlist" answers at most. */
#define MGRAPHICS_FONTLIST_MAX 512

/* Builds "mgraphics", "mgraphics_pattern", "mgraphics_path" and
 * "mgraphics_svg" in "nobox" and the dispatch table (once; later calls do
 * nothing). */
void mgraphics_initclass(void);

/* Makes a dispatch record, stores it in the table and installs the shared
 * dispatch method under the selector. */
void mgraphics_add_jgraphics_method(kivclass *c, method fn, mgraphics_hook hook,
                                    mgraphics_handler handler, const char *selector, long count,
                                    long autofill);

/* The table's record of a selector, or null. */
const t_mgraphics_method *mgraphics_method_lookup(symbol *selector);

/* The hooks of the table, for clients that convert numbers the same way. */
void mgraphics_relative_point(t_mgraphics *x, double *v);        /* (x, y) */
void mgraphics_relative_length(t_mgraphics *x, double *v);       /* one length */
void mgraphics_relative_offset(t_mgraphics *x, double *v);       /* (dx, dy) */
void mgraphics_relative_translation(t_mgraphics *x, double *v);  /* (tx, ty) */
void mgraphics_relative_arc(t_mgraphics *x, double *v);          /* point, radius */
void mgraphics_relative_ovalarc(t_mgraphics *x, double *v);      /* point, two radii */
void mgraphics_relative_curve(t_mgraphics *x, double *v);        /* three points */
void mgraphics_relative_rel_curve(t_mgraphics *x, double *v);    /* three offsets */
void mgraphics_relative_rect(t_mgraphics *x, double *v);         /* point, two lengths */
void mgraphics_relative_rounded_rect(t_mgraphics *x, double *v); /* point, four lengths */

/* A point of the drawing area converted back to relative units. */
void mgraphics_relative_answer(t_mgraphics *x, double *px, double *py);

/* An atom read as a drawing number: integers converted, subnormal and the
 * smallest normal numbers, the largest, infinities and NaN read as 0. */
double mgraphics_atom_number(const atom *a);

/* The surface an image argument names (see "image_surface_draw"): *made
 * is set to a temporary object the caller frees after drawing (or null).
 * Null when there is no image; av[0] may be "vrt_matrix", skipped. *used
 * is the number of atoms the image took. */
t_jsurface *mgraphics_image_argument(long ac, atom *av, object **made, long *used);

#ifdef __cplusplus
}
#endif

#endif
