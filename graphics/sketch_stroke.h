/*
 * The record of the sketch's two stroke classes ("sketch_stroke_line" and
 * "sketch_stroke_basic2d"), made by the sketch's "beginstroke" and freed by
 * its "endstroke". Main thread.
 */
#ifndef KIV_GRAPHICS_SKETCH_STROKE_H
#define KIV_GRAPHICS_SKETCH_STROKE_H

#include "graphics/spline.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of a stroke. */
enum {
    SKETCH_STROKE_CLOSED = 1,
    SKETCH_STROKE_OUTLINE = 2, /* basic2d: outlined (on at creation) */
    SKETCH_STROKE_OUTCOLOR = 4 /* basic2d: "outcolor" was given */
};

typedef struct _sketch_stroke {
    object header;
    long flags;
    long count;                    /* points added so far */
    long segments;                 /* steps per knot interval, 20 at creation */
    t_spline_curve *curve;         /* 7 coordinates (line) or 13 (basic2d), owned */
    t_spline_curve_point *current; /* the template of the next point, owned */
    char full_posted;              /* the point limit was reported */
} t_sketch_stroke;

#ifdef __cplusplus
}
#endif

#endif
