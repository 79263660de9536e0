// B-spline curves: points kept in a list, each coordinate evaluated on its
// own with de Boor's algorithm over clamped (open) or wrapped (closed)
// knots.
#include "graphics/spline.h"

#include "graphics/limits.h"
#include "kiv.h"

#include <algorithm>
#include <cmath>

namespace {

// Zero-filled room for count records of T. No constructor runs, so T has to be plain data for
// which zeroed memory is a valid start. A count below 1 still asks for one element, so callers can
// read null as a failed allocation.
template <typename T>
T *alloc_clear(long count)
{
    if (count < 1)
        count = 1;
    return static_cast<T *>(sysmem_newptrclear(count * long(sizeof(T))));
}

long point_free_fn(void *point, void *)
{
    spline_curve_point_free(static_cast<t_spline_curve_point *>(point));
    return 0;
}

// Applied to inputs as they are gathered and to results as they are stored, because finite inputs
// can still overflow in the de Boor arithmetic.
double finite_or_zero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// One coordinate of degree k over the curve's P points, into out (room for
// (P - 1) * (dense + 1) values). False when the work arrays cannot be had.
bool evaluate_coordinate(t_spline_curve *curve, long coordinate, long k, long P, long dense,
                         t_spline_curve_result *out)
{
    const bool closed = curve->flags & SPLINE_CURVE_CLOSED;
    // Sizes follow what bspl_to_points reads for l = P - 1 intervals: l + k coefficients and l +
    // 2k - 1 knots. For 4 points at degree 3 that is 6 and 8.
    double *coefficients = alloc_clear<double>(P + k - 1);
    double *knots = alloc_clear<double>(P + 2 * k - 2);
    if (!coefficients || !knots) {
        sysmem_freeptr(coefficients);
        sysmem_freeptr(knots);
        return false;
    }
    // gathered borrows coefficients with a capacity of P, so the list fills the first P entries
    // and cannot run into the k - 1 extra ones set below.
    t_spline_curve_result gathered = {P, 0, coefficients};
    t_spline_curve_gather gather = {coordinate, &gathered};
    linklist_funall(curve->points, spline_curve_point_iter, &gather);
    // A list shorter than counted (it cannot be, but the arrays are sized
    // by the count) leaves zeros, never unread memory.
    for (long j = 0; j < k - 1; j++)
        coefficients[P + j] = closed ? coefficients[(P - 1 + j) % P] : coefficients[P - 1 + j];
    // With 4 points at degree 3 the open knots are 0 0 0 1 2 3 3 3 and the closed ones 2 3 0 1 2 3
    // 0 1. P is added before the second remainder because % keeps the sign of a negative j + 1 -
    // k.
    for (long j = 0; j < P + 2 * k - 2; j++) {
        if (closed)
            knots[j] = double((((j + 1 - k) % P) + P) % P);
        else
            knots[j] = double(std::clamp(j - k + 1, 0L, P - 1));
    }
    bspl_to_points(k, P - 1, coefficients, knots, dense, out->values, &out->count);
    sysmem_freeptr(coefficients);
    sysmem_freeptr(knots);
    return true;
}

} // namespace

extern "C" {

t_spline_curve *spline_curve_new(long dimensions, long degree)
{
    dimensions = std::max(1L, dimensions);
    auto *c = alloc_clear<t_spline_curve>(1);
    if (!c)
        return nullptr;
    c->dimensions = dimensions;
    c->degrees = alloc_clear<long>(dimensions);
    c->points = linklist_new();
    // A half-built curve goes through the ordinary free function; the record came zeroed, so a
    // member that could not be made is null there.
    if (!c->degrees || !c->points) {
        spline_curve_free(c);
        return nullptr;
    }
    // The list holds plain records the curve frees itself; one thread uses
    // a curve, so the list takes no lock.
    linklist_flags(c->points, LINKLIST_FLAG_DATA);
    linklist_readonly(c->points, 1);
    for (long i = 0; i < dimensions; i++)
        c->degrees[i] = degree > 0 ? degree : 3;
    return c;
}

void spline_curve_free(t_spline_curve *curve)
{
    if (!curve)
        return;
    if (curve->points) {
        // The points are freed while the list can still be walked. Its entries dangle from here
        // on, so nothing may read them before the list itself is gone.
        linklist_funall(curve->points, point_free_fn, nullptr);
        linklist_clear(curve->points);
        linklist_chuck(curve->points);
    }
    sysmem_freeptr(curve->degrees);
    sysmem_freeptr(curve);
}

t_spline_curve_point *spline_curve_point_new(long dimensions, t_spline_curve_point *templ)
{
    dimensions = std::max(1L, dimensions);
    auto *p = alloc_clear<t_spline_curve_point>(1);
    if (!p)
        return nullptr;
    p->dimensions = dimensions;
    p->values = alloc_clear<double>(dimensions);
    if (!p->values) {
        sysmem_freeptr(p);
        return nullptr;
    }
    // The template is used whole or not at all: one with too few values leaves the new point at 0
    // with a null reserved pointer. That pointer is shared, and freeing the point leaves it alone.
    if (templ && templ->values && templ->dimensions >= dimensions) {
        std::copy(templ->values, templ->values + dimensions, p->values);
        p->reserved = templ->reserved;
    }
    return p;
}

void spline_curve_point_free(t_spline_curve_point *point)
{
    if (!point)
        return;
    sysmem_freeptr(point->values);
    sysmem_freeptr(point);
}

long spline_curve_append(t_spline_curve *curve, t_spline_curve_point *point)
{
    if (!curve || !curve->points || !point || linklist_append(curve->points, point) < 0) {
        spline_curve_point_free(point);
        return -1;
    }
    return 0;
}

long spline_curve_point_count(const t_spline_curve *curve)
{
    return curve && curve->points ? long(linklist_getsize(curve->points)) : 0;
}

long spline_curve_point_iter(void *point, void *arg)
{
    auto *p = static_cast<t_spline_curve_point *>(point);
    auto *g = static_cast<t_spline_curve_gather *>(arg);
    t_spline_curve_result *r = g ? g->into : nullptr;
    if (!r || r->count >= r->capacity)
        return 0;
    // An unusable value still takes a slot, so the nth value gathered stays that of the nth point
    // and the coordinates keep in step.
    const bool has = p && p->values && g->coordinate >= 0 && g->coordinate < p->dimensions;
    r->values[r->count++] = has ? finite_or_zero(p->values[g->coordinate]) : 0.0;
    return 0;
}

void bspl_to_points(long k, long l, const double *c, const double *t, long dense, double *points,
                    long *count)
{
    long n = 0;
    if (k >= 1 && k <= SPLINE_DEGREE_MAX && l >= 1 && dense >= 1 && c && t && points) {
        double a[SPLINE_DEGREE_MAX + 1];
        // i walks the l intervals between the k - 1 outer knots at either end, which only support
        // the curve. For k = 3 and l = 3 it runs from 2 to 4.
        for (long i = k - 1; i <= k + l - 2; i++) {
            if (!(t[i + 1] > t[i]))
                continue;
            const long base = i - k + 1; // a[m - base] stands for the step's a[m]
            for (long j = 0; j <= dense; j++) {
                const double u = t[i] + double(j) * (t[i + 1] - t[i]) / double(dense);
                // Only the k + 1 coefficients from base to i + 1 act on this interval. Each u
                // needs a fresh copy because the rounds below overwrite it.
                std::copy(c + base, c + i + 2, a);
                for (long r = 1; r <= k; r++) {
                    // m goes down because a[m] needs a[m - 1] from the previous round; going up
                    // would read one already replaced.
                    for (long m = i + 1; m >= i - k + r + 1; m--) {
                        const double span = t[m + k - r] - t[m - 1];
                        // Wrapped knots of a closed curve are not monotonic:
                        // a step over an empty span has nothing to weigh.
                        if (span == 0)
                            continue;
                        // w is the share of the earlier value. At degree 1, a quarter of the way
                        // through the interval, it is 0.75, so the point mixes 0.75 of the first
                        // coefficient with 0.25 of the second.
                        const double w = (t[m + k - r] - u) / span;
                        a[m - base] = w * a[m - 1 - base] + (1 - w) * a[m - base];
                    }
                }
                points[n++] = finite_or_zero(a[i + 1 - base]);
            }
        }
    }
    if (count)
        *count = n;
}

void spline_curve_evaluate(t_spline_curve *curve, long segments, t_spline_curve_eval **result)
{
    if (!result)
        return;
    *result = nullptr;
    const long P = spline_curve_point_count(curve);
    if (!curve || P < 1 || !curve->degrees)
        return;
    using kiv::graphics::limits::kSplineSegmentsMax;
    using kiv::graphics::limits::kSplineStepsMax;
    using kiv::graphics::limits::kSplineValuesMax;
    long dense = std::clamp(segments, 1L, long(kSplineSegmentsMax));
    // Every non-empty interval yields dense + 1 values, and there are at
    // most P - 1 of them; each value costs k (k + 1) / 2 de Boor steps.
    long top = 0;
    for (long d = 0; d < curve->dimensions; d++)
        top = std::max(top, std::min(curve->degrees[d], long(SPLINE_DEGREE_MAX)));
    // A single point has no interval: the division by P - 1 must be skipped, and its interpolated
    // coordinates end with a count of 0.
    if (P > 1) {
        const long steps = std::max(1L, top * (top + 1) / 2);
        // The highest degree in use sets the cost for all coordinates: degree 3 takes 3 * 4 / 2 =
        // 6 steps per value. The floor of 1 on steps keeps the division valid when every
        // coordinate is held constant.
        const long values = std::min(kSplineValuesMax, kSplineStepsMax / steps);
        if (2 * (P - 1) > values)
            return;
        // With room for 100 values and 11 points, 100 / 10 - 1 gives 9 segments, and 10 intervals
        // of 10 values fill the room exactly.
        dense = std::max(1L, std::min(dense, values / (P - 1) - 1));
    }
    auto *e = alloc_clear<t_spline_curve_eval>(1);
    if (!e)
        return;
    e->dimensions = curve->dimensions;
    e->results = alloc_clear<t_spline_curve_result>(curve->dimensions);
    if (!e->results) {
        sysmem_freeptr(e);
        return;
    }
    for (long d = 0; d < curve->dimensions; d++) {
        t_spline_curve_result *r = e->results + d;
        const long k = std::min(curve->degrees[d], long(SPLINE_DEGREE_MAX));
        if (k <= 0) {
            r->values = alloc_clear<double>(1);
            if (!r->values) {
                spline_curve_eval_free(e);
                return;
            }
            r->capacity = 1;
            // A capacity of 1 makes the callback ignore the points after the first. It counts in
            // this local copy, not in r, so r's count is set by hand.
            t_spline_curve_result first = {1, 0, r->values};
            t_spline_curve_gather gather = {d, &first};
            linklist_funall(curve->points, spline_curve_point_iter, &gather);
            r->count = 1;
            continue;
        }
        r->capacity = std::max(1L, (P - 1) * (dense + 1));
        r->values = alloc_clear<double>(r->capacity);
        if (!r->values || !evaluate_coordinate(curve, d, k, P, dense, r)) {
            spline_curve_eval_free(e);
            return;
        }
    }
    *result = e;
}

void spline_curve_eval_free(t_spline_curve_eval *result)
{
    if (!result)
        return;
    if (result->results)
        for (long d = 0; d < result->dimensions; d++)
            sysmem_freeptr(result->results[d].values);
    sysmem_freeptr(result->results);
    sysmem_freeptr(result);
}

} // extern "C"
