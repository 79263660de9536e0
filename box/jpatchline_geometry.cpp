// Cord geometry that needs no drawing: inserting, removing and moving
// bends and segments, curve heights and the control points of a curved
// segment, and which segment a rectangle touches (a cord without bends
// through its drawn path).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "box/jpatchline_internal.h"
#include "graphics/jgraphics.h"
#include "kiv.h"

using namespace kiv_cord;

namespace {

// How much longer the block grows than its count when a bend is inserted
// into a full one.
constexpr atom_long kGrowBy = 20;

// The curve height of the patcher's cords. Patchers keep the default for
// their whole life, so the cord layer holds it.
constexpr double kPatcherCurveHeight = 0.3;

struct Pt {
    float x, y;
};

bool in_unit(float t)
{
    return t >= 0.0f && t <= 1.0f;
}

// The class library's line-intersection rule, in single precision: segments
// that meet end to start intersect; parallel ones only in the cases below.
bool juce_lineIntersection(Pt p1, Pt p2, Pt p3, Pt p4)
{
    if (p2.x == p3.x && p2.y == p3.y)
        return true;
    const Pt d1{p2.x - p1.x, p2.y - p1.y};
    const Pt d2{p4.x - p3.x, p4.y - p3.y};
    const float q = d1.x * d2.y - d2.x * d1.y;
    if (q != 0.0f) {
        const float t1 = ((p1.y - p3.y) * d2.x - (p1.x - p3.x) * d2.y) / q;
        const float t2 = ((p1.y - p3.y) * d1.x - (p1.x - p3.x) * d1.y) / q;
        return in_unit(t1) && in_unit(t2);
    }
    const bool zero1 = d1.x == 0.0f && d1.y == 0.0f;
    const bool zero2 = d2.x == 0.0f && d2.y == 0.0f;
    if (zero1 || zero2)
        return false;
    if (d1.y == 0.0f && d2.y != 0.0f)
        return in_unit((p1.y - p3.y) / d2.y);
    if (d2.y == 0.0f && d1.y != 0.0f)
        return in_unit((p3.y - p1.y) / d1.y);
    if (d1.x == 0.0f && d2.x != 0.0f)
        return in_unit((p1.x - p3.x) / d2.x);
    if (d2.x == 0.0f && d1.x != 0.0f)
        return in_unit((p3.x - p1.x) / d1.x);
    return false;
}

// Point k of the full sequence: start, bends, end.
void seq_point(_jpatchline *l, long k, long n, double *x, double *y)
{
    if (k == 0) {
        jpatchline_getstartpoint(l, x, y);
    } else if (k <= n) {
        *x = mid_points(l)[2 * (k - 1)];
        *y = mid_points(l)[2 * (k - 1) + 1];
    } else {
        jpatchline_getendpoint(l, x, y);
    }
}

} // namespace

namespace kiv_cord {

long msg_insertsegment(_jpatchline *l, long index, double x, double y)
{
    return jpatchline_insertsegment(l, index, x, y);
}

long msg_removesegment(_jpatchline *l, long index)
{
    return jpatchline_removesegment(l, index);
}

long msg_setmidpoint(_jpatchline *l, long index, double x, double y)
{
    return jpatchline_setmidpoint(l, index, x, y);
}

long msg_movesegment(_jpatchline *l, symbol *, long ac, atom *av, atom *)
{
    if (ac < 3 || !av)
        return -1;
    const bool free = ac > 3 && atom_getlong(av + 3) != 0;
    return jpatchline_movesegment(l, static_cast<long>(atom_getlong(av)), atom_getfloat(av + 1),
                                  atom_getfloat(av + 2), free ? 1 : 0);
}

long msg_hittest(_jpatchline *l, symbol *, long ac, atom *av, atom *rv)
{
    if (ac < 4 || !av)
        return -1;
    const _jrect r{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                   atom_getfloat(av + 3)};
    if (rv)
        atom_setlong(rv, jpatchline_hittest(l, &r));
    return 0;
}

} // namespace kiv_cord

extern "C" {

long jpatchline_setmidpoint(_jpatchline *l, long index, double x, double y)
{
    const long r = jpatchline_dosetmidpoint(l, index, x, y);
    if (r == 0)
        jpatchline_notifychanged(l);
    return r;
}

long jpatchline_insertsegment(_jpatchline *l, long index, double x, double y)
{
    if (!l)
        return -4;
    MidHead *h = mid_head(l);
    if (!h) {
        // The cord's first bend: its block is made now.
        if (!(h = mid_alloc(JPATCHLINE_MIDPOINTS_MIN)))
            return -4;
        l->l_midpoints = h;
    }
    if (h->count >= h->capacity) {
        MidHead *g = mid_alloc(h->count + kGrowBy);
        if (!g)
            return -4;
        g->count = h->count;
        std::memcpy(g + 1, h + 1, sizeof(double) * 2 * static_cast<size_t>(h->count));
        sysmem_freeptr(h);
        l->l_midpoints = g;
        h = g;
    }
    const long n = static_cast<long>(h->count);
    if (index < 0 || index >= n)
        index = n;
    double *p = mid_points(l);
    std::memmove(p + 2 * (index + 1), p + 2 * index,
                 sizeof(double) * 2 * static_cast<size_t>(n - index));
    p[2 * index] = x;
    p[2 * index + 1] = y;
    h->count++;
    jpatchline_notifychanged(l);
    return 0;
}

long jpatchline_removesegment(_jpatchline *l, long index)
{
    if (!l)
        return 0;
    const long n = mid_count(l);
    if (n > 0) {
        if (index < 0 || index >= n)
            index = n - 1;
        double *p = mid_points(l);
        std::memmove(p + 2 * index, p + 2 * (index + 1),
                     sizeof(double) * 2 * static_cast<size_t>(n - index - 1));
        mid_head(l)->count--;
    }
    jpatchline_notifychanged(l);
    return 0;
}

long jpatchline_movesegment(_jpatchline *l, long k, double dx, double dy, long free)
{
    const long n = l ? mid_count(l) : 0;
    if (k < 1 || k > n - 1)
        return -1;
    double *p = mid_points(l) + 2 * (k - 1);
    double *q = mid_points(l) + 2 * k;
    if (!free) {
        // A level segment only moves up and down, a plumb one sideways.
        if (p[0] == q[0])
            dy = 0;
        if (p[1] == q[1])
            dx = 0;
    }
    p[0] += dx;
    p[1] += dy;
    q[0] += dx;
    q[1] += dy;
    jpatchline_notifychanged(l);
    return 0;
}

long jpatchline_lineintersectsrect(const _jpoint *p1, const _jpoint *p2, const _jrect *r)
{
    if (!p1 || !p2 || !r)
        return 0;
    const double left = r->x, top = r->y, right = r->x + r->width, bottom = r->y + r->height;
    if ((p1->x < left && p2->x < left) || (p1->y < top && p2->y < top) ||
        (p1->x > right && p2->x > right) || (p1->y > bottom && p2->y > bottom))
        return 0;
    const Pt a{static_cast<float>(p1->x), static_cast<float>(p1->y)};
    const Pt b{static_cast<float>(p2->x), static_cast<float>(p2->y)};
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float rr = static_cast<float>(right), bb = static_cast<float>(bottom);
    const Pt edges[4][2] = {
        {{l, t}, {l, bb}},   // left
        {{l, t}, {rr, t}},   // top
        {{l, bb}, {rr, bb}}, // bottom
        {{rr, t}, {rr, bb}}, // right
    };
    for (const auto &e : edges)
        if (juce_lineIntersection(a, b, e[0], e[1]))
            return 1;
    return 0;
}

long jpatchline_hittest(_jpatchline *l, const _jrect *r)
{
    if (!l || !r)
        return -1;
    const long n = mid_count(l);
    if (n == 0) {
        // Without bends the drawn path is what is hit, as last drawn; a
        // cord whose path was never built is hit nowhere.
        auto *path = static_cast<t_jpath *>(l->l_path);
        if (!path)
            return -1;
        const double x0 = r->x, y0 = r->y, x1 = r->x + r->width, y1 = r->y + r->height;
        const double edges[4][4] = {
            {x0, y0, x1, y0}, // top
            {x1, y0, x1, y1}, // right
            {x0, y1, x1, y1}, // bottom
            {x0, y0, x0, y1}, // left
        };
        for (const auto &e : edges)
            if (jgraphics_path_intersectsline(path, e[0], e[1], e[2], e[3]))
                return 0;
        return -1;
    }
    // Segment n reaches the end point: a loose end has none to touch.
    const long last = l->l_box2 ? n : n - 1;
    for (long k = 0; k <= last; k++) {
        _jpoint a, b;
        seq_point(l, k, n, &a.x, &a.y);
        seq_point(l, k + 1, n, &b.x, &b.y);
        if (jpatchline_lineintersectsrect(&a, &b, r))
            return k;
    }
    return -1;
}

double jpatchline_patchercurveheight(_jpatchline *)
{
    return kPatcherCurveHeight;
}

double jpatchline_curveheight(_jpatchline *l)
{
    const double h = jpatchline_patchercurveheight(l);
    if (!l || mid_count(l) > 0)
        return h;
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    const double ady = std::fabs(ey - sy);
    // A nearly level cord is drawn flatter, down to half at exactly level.
    if (std::fabs(ex - sx) > 20 && ady < 20)
        return h - (20 - ady) / 40 * h;
    return h;
}

long jpatchline_curvecontrols(double h, double a, double d, double x0, double y0, double x1,
                              double y1, double *out)
{
    if (!out)
        return -1;
    if (a == 1 && x1 == x0) {
        out[0] = out[2] = out[4] = x1;
        out[1] = out[3] = out[5] = y1;
        return 1;
    }
    const double dx = x1 - x0, dy = y1 - y0;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Short cords bend and wiggle in proportion to their length.
    if (len < 100)
        h = h * len / 100;
    double w = 0;
    if (a < 1) {
        w = 25 * std::exp(-1.5 * a) * std::sin(4 * M_PI * a);
        if (len < 100)
            w = w * len / 100;
    }
    double stretch = 1;
    const double rise = std::fabs(dy);
    if (rise > 50)
        stretch = rise - 50 > 140 ? 1.8 : 1 + 0.8 * (rise - 50) / 140;
    const double hh = h * stretch;
    double p1x = x0, p1y = y0, p2x = x0, p2y = y0;
    if (len != 0) {
        p1x = x0 - dy * w / len;
        p1y = y0 + dx * w / len;
        p2x = x1 + dy * w / len;
        p2y = y1 - dx * w / len;
    }
    auto c1x = static_cast<atom_long>(p1x);
    auto c2x = static_cast<atom_long>(p2x);
    if (y0 > y1) {
        // Climbing to an inlet above: the curve swings out sideways so that
        // it does not fold back over itself.
        const auto k = static_cast<atom_long>(std::min({30.0, 2 * std::fabs(dx) * hh, y0 - y1}));
        if (x1 > x0) {
            c1x += k;
            c2x -= k;
        } else {
            c1x -= k;
            c2x += k;
        }
    }
    const auto c1y = static_cast<atom_long>(p1y + 100 * hh);
    const auto c2y = static_cast<atom_long>(p2y - 100 * hh);
    out[0] = static_cast<double>(c1x) + d;
    out[1] = static_cast<double>(c1y) + d;
    out[2] = static_cast<double>(c2x) + d;
    out[3] = static_cast<double>(c2y) + d;
    out[4] = static_cast<double>(static_cast<atom_long>(x1)) + d;
    out[5] = static_cast<double>(static_cast<atom_long>(y1)) + d;
    return 0;
}

} // extern "C"
