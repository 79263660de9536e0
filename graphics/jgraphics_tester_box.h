/*
 * "jgraphics_tester": the drawing test box. It paints one of the thirty
 * fixed routines of graphics/jgraphics_tester.h, or a loaded image or SVG
 * drawing, through a shape matrix and an optional pattern that messages
 * change, for checking the drawing interface by eye in a patcher.
 *
 * Main thread; "read" does its work at low priority later.
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_TESTER_BOX_H
#define KIV_GRAPHICS_JGRAPHICS_TESTER_BOX_H

#include "box/jbox.h"
#include "graphics/jgraphics_tester.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One gradient stop given by "addcolorstop". */
typedef struct _jgraphics_tester_stop {
    double offset;
    double red;
    double green;
    double blue;
    double alpha;
} t_jgraphics_tester_stop;

typedef struct _jgraphics_tester {
    _jbox box;
    long cursor;                       /* -1 none, 0 and up standard, -2 the drawn circle */
    jgraphics_tester_routine routine;  /* what "paint" draws, or null */
    double param[4];                   /* "param1" to "param4": kept only */
    t_jmatrix shape_matrix;
    t_jpattern *pattern;               /* painted under the routine, or null */
    t_jmatrix pattern_matrix;
    t_jgraphics_tester_media media;    /* loaded image and SVG, strip chart */
    double gradient[6];                /* x0 y0 r0 x1 y1 r1 (linear: x0 y0 x1 y1 in 0, 1, 3, 4) */
    long radial;
    t_jgraphics_tester_stop *stops;
    long stopcount;
    long autoscale;
    symbol *text;                      /* the text-layout routine's text */
} t_jgraphics_tester;

/* Registers "jgraphics_tester" in "box" (once). */
void jgraphics_tester_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
