/*
 * B-spline curves of any number of coordinates, evaluated one coordinate at
 * a time with de Boor's algorithm: each coordinate has its own degree, or
 * is held at its first point's value. The sketch's strokes are drawn
 * through it. Plain memory, no GL; one thread at a time per curve.
 */
#ifndef KIV_GRAPHICS_SPLINE_H
#define KIV_GRAPHICS_SPLINE_H

#include "data/linklist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The highest degree: bounds the de Boor work array (degree + 1 values). */
#define SPLINE_DEGREE_MAX 64

enum { SPLINE_CURVE_CLOSED = 1 };

typedef struct _spline_curve_point {
    void *reserved; /* copied from the template point */
    long dimensions;
    double *values; /* one per coordinate, owned */
    long reserved2;
} t_spline_curve_point;

typedef struct _spline_curve {
    long flags;        /* SPLINE_CURVE_CLOSED */
    long dimensions;   /* coordinates per point, at least 1 */
    long *degrees;     /* per coordinate: the degree, or 0 or less held constant */
    _linklist *points; /* t_spline_curve_point, in order; the curve frees them */
    long reserved;
} t_spline_curve;

typedef struct _spline_curve_result {
    long capacity;
    long count;
    double *values; /* owned */
} t_spline_curve_result;

typedef struct _spline_curve_eval {
    long dimensions;
    t_spline_curve_result *results; /* one per coordinate, owned */
} t_spline_curve_eval;

/* A curve of dimensions coordinates (at least 1), each of that degree (3
 * for a degree of 0 or less), without points. Null when memory fails. */
t_spline_curve *spline_curve_new(long dimensions, long degree);
/* Frees the points, the list, the degrees and the curve. Null is ignored. */
void spline_curve_free(t_spline_curve *curve);

/* A point of dimensions values (at least 1), all 0; a template with values
 * and at least as many dimensions gives its first values and its reserved
 * pointer. Null when memory fails. */
t_spline_curve_point *spline_curve_point_new(long dimensions, t_spline_curve_point *templ);
void spline_curve_point_free(t_spline_curve_point *point);

/* Appends a point (the curve owns it from then on). 0, or -1 when it
 * cannot be appended (the point is then freed). */
long spline_curve_append(t_spline_curve *curve, t_spline_curve_point *point);
/* The number of points. */
long spline_curve_point_count(const t_spline_curve *curve);

/* Evaluates every coordinate with segments steps per knot interval (held
 * to 1..kSplineSegmentsMax, and lowered further, down to 1, so that no
 * coordinate yields more than kSplineValuesMax values or costs more than
 * kSplineStepsMax de Boor steps). A coordinate held constant gets one
 * value; an interpolated one gets segments + 1 values per non-empty
 * interval. Every value is finite. *result is left null for a curve
 * without points, one too long for the limits even at one segment, or when
 * memory fails; free it with spline_curve_eval_free. */
void spline_curve_evaluate(t_spline_curve *curve, long segments, t_spline_curve_eval **result);
void spline_curve_eval_free(t_spline_curve_eval *result);

/* What spline_curve_point_iter fills: one coordinate's values, in list
 * order, up to the result's capacity. */
typedef struct _spline_curve_gather {
    long coordinate;
    t_spline_curve_result *into;
} t_spline_curve_gather;

/* The list callback: appends the point's value of the coordinate (0 for a
 * point with fewer coordinates, and for NaN or infinity). Always 0. */
long spline_curve_point_iter(void *point, void *gather);

/* One coordinate of a B-spline of degree k over l intervals: coefficients
 * l + k, knots l + 2k - 1, dense + 1 values per non-empty interval
 * appended to points (room for l * (dense + 1)). A de Boor step whose knot
 * difference is 0 is skipped, and values that would not be finite are
 * given as 0. *count receives the number written. */
void bspl_to_points(long k, long l, const double *coefficients, const double *knots, long dense,
                    double *points, long *count);

#ifdef __cplusplus
}
#endif

#endif
