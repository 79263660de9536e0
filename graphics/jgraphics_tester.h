/*
 * The fixed drawing routines of the drawing test box: each paints a small
 * scene through a context, for checking the drawing interface by eye and
 * against reviewed images. The box class that selects and shows them is
 * built on these.
 *
 * Main thread (the routines keep no state of their own; the strip chart
 * keeps its image in the current tester's media).
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_TESTER_H
#define KIV_GRAPHICS_JGRAPHICS_TESTER_H

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_svg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A routine paints into the context over width x height (1 x 1 when the
 * box scales the context itself). */
typedef void (*jgraphics_tester_routine)(t_jgraphics *g, double width, double height);

/* Number of routines in the table. */
#define JGRAPHICS_TESTER_ROUTINES 30

/* Routine n (0 to 29), or null outside the table. */
jgraphics_tester_routine jgraphics_tester_routine_get(long n);

/* What routines read of the box that paints them: its loaded image and
 * SVG drawing, the text of the text-layout grid and the strip chart kept
 * between paints (made and freed by the routines; release with
 * jgraphics_tester_media_clear). */
typedef struct _jgraphics_tester_media {
    t_jsurface *image;  /* a loaded image, or null */
    t_jsurface *scroll; /* the strip chart's image, or null */
    long scroll_steps;  /* columns added so far */
    t_jsvg *svg;        /* a loaded SVG drawing, or null */
    const char *text;   /* the grid's text; null: the built-in one */
} t_jgraphics_tester_media;

/* The media of the box painting now (null when none): set before calling
 * a routine and cleared after it. */
void jgraphics_tester_set_current(t_jgraphics_tester_media *media);
/* Releases the surfaces and the drawing the media holds (not the text). */
void jgraphics_tester_media_clear(t_jgraphics_tester_media *media);

/* The loaded image stretched over the unit square. */
void jgraphics_tester_image(t_jgraphics *g, double width, double height);
/* The loaded SVG drawing at its own size, repeated across the width. */
void jgraphics_tester_svg(t_jgraphics *g, double width, double height);

#ifdef __cplusplus
}
#endif

#endif
