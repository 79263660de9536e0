// The current path of a context and path handles: building, shapes,
// arcs, queries and measuring.
#include <algorithm>
#include <cmath>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"
#include "kiv.h"

namespace gl = kiv::graphics::limits;

namespace {

constexpr double kTwoPi = 2 * M_PI;

// Maps a user-space point into base space, the space g->path is stored in. The mapping happens as
// the point is added, so changing the user transform later does not move points that are already
// in the path.
juce::Point<float> to_base(const t_jgraphics *g, double x, double y)
{
    return juce::Point<float>(float(x), float(y)).transformedBy(g->state->user);
}

// Appends a path built in user space, mapped through the user transform.
void append_user(t_jgraphics *g, const juce::Path &p)
{
    g->path.addPath(p, g->state->user);
}

// The arc's end angle after the increasing normalisation: the smallest
// angle2 + k * 2pi not below angle1, and at most one turn past angle1.
// One fmod step instead of adding 2pi in a loop, which never ends for
// angles like 1e20.
double arc_end_increasing(double a1, double a2)
{
    // From pi to 0: r is pi, so the end becomes pi + (2pi - pi) = 2pi, half a turn on. When r is 0
    // the angles differ by whole turns and the arc is empty; without that case, 2pi to 0 would
    // come out as a full circle.
    if (a1 > a2) {
        const double r = std::fmod(a1 - a2, kTwoPi);
        a2 = r == 0 ? a1 : a1 + (kTwoPi - r);
    }
    // An end that already lies beyond the start is cut to one turn: 0 to 5pi becomes 0 to 2pi.
    return a2 - a1 > kTwoPi ? a1 + kTwoPi : a2;
}

// The mirror image for arcs that run backwards: the largest angle2 - k * 2pi not above angle1, and
// no more than one turn below it. From 0 to pi/2, r is pi/2 and the end becomes -(2pi - pi/2) =
// -3pi/2, so the arc covers the three quarters that the increasing form leaves out.
double arc_end_decreasing(double a1, double a2)
{
    if (a1 < a2) {
        const double r = std::fmod(a2 - a1, kTwoPi);
        a2 = r == 0 ? a1 : a1 - (kTwoPi - r);
    }
    return a1 - a2 > kTwoPi ? a1 - kTwoPi : a2;
}

// Whether the path has any element, a lone move included (JUCE's isEmpty
// counts only lines and curves).
bool has_elements(const juce::Path &p)
{
    juce::Path::Iterator it(p);
    return it.next();
}

// Adds an arc of the ellipse centred on (xc, yc) from a1 to a2 (already
// normalised), joined to the current point. Under a user transform other
// than the identity the path is taken back to user space for the arc, so
// that rotated or unevenly scaled arcs come out as the mapped curves.
void add_arc(t_jgraphics *g, double xc, double yc, double rx, double ry, double a1, double a2)
{
    // JUCE counts from twelve o'clock; the angles here from three. The
    // start is brought near 0 so that single-precision steps advance.
    const double start = std::fmod(a1, kTwoPi);
    // Three o'clock is a quarter turn past twelve, hence the added pi/2: an arc from 0 to pi goes
    // to JUCE as pi/2 to 3pi/2.
    const float from = float(start + M_PI / 2);
    // The length comes from the unreduced pair a2 - a1, so bringing the start near 0 does not
    // change how far the arc sweeps.
    const float to = float(start + (a2 - a1) + M_PI / 2);
    const juce::AffineTransform &user = g->state->user;
    const bool identity = user.isIdentity();
    // The trip back and forth recomputes every point already in the path in single precision, so
    // it is left out when the transform would change nothing. It relies on inverse_user being the
    // exact counterpart of user.
    if (!identity)
        g->path.applyTransform(g->state->inverse_user);
    // The last argument starts a new subpath, wanted only for an empty path. After a lone move the
    // arc must still be joined by a line from that point, which is why has_elements is asked and
    // not isEmpty.
    g->path.addArc(float(xc - rx), float(yc - ry), float(2 * rx), float(2 * ry), from, to,
                   !has_elements(g->path));
    if (!identity)
        g->path.applyTransform(user);
}

// Guards the angle pairs before they are normalised: fmod of an infinite value is NaN, which would
// end up in the path's points.
bool finite(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b);
}

// The older speech-bubble outline: the pointer leaves side whichside at
// arrowpos along it.
void add_bubble(juce::Path &p, float x, float y, float w, float h, float cs, float tipX, float tipY,
                int whichSide, float arrowPos, float arrowWidth)
{
    // Written as a negated test so that a NaN width or height is turned away too; a comparison
    // such as w <= 1 would let it through.
    if (!(w > 1.0f && h > 1.0f))
        return;
    // Holding the corner to half the shorter side keeps w - cs2 and h - cs2 from going negative. A
    // body of 100 by 20 with a corner of 15 gets 10, which leaves no straight part on the short
    // sides.
    cs = std::min({cs, w * 0.5f, h * 0.5f});
    const float cs2 = 2.0f * cs;

    // The outline starts on the left edge under the top left corner and runs clockwise with y
    // pointing down. The pointer is put in as its side is passed: 0 top, 3 right, 2 bottom, 1
    // left. Any other number gives a bubble without a pointer.
    p.startNewSubPath(x, y + cs);
    p.quadraticTo(x, y, x + cs, y);
    if (whichSide == 0) {
        const float halfArrowW = std::min(arrowWidth, w - cs2) * 0.5f;
        // For x = 0, w = 100, cs = 10, arrowPos = 0.5 and arrowWidth = 20, the straight part is 80
        // and half the pointer 10, so its base starts at 10 + (40 - 10) = 40 and ends at 60. The
        // max keeps the base from starting inside the first corner.
        const float arrowX1 = x + cs + std::max(0.0f, (w - cs2) * arrowPos - halfArrowW);
        p.lineTo(arrowX1, y);
        p.lineTo(tipX, tipY);
        p.lineTo(arrowX1 + halfArrowW * 2.0f, y);
    }
    p.lineTo(x + w - cs, y);
    p.quadraticTo(x + w, y, x + w, y + cs);
    if (whichSide == 3) {
        const float halfArrowH = std::min(arrowWidth, h - cs2) * 0.5f;
        const float arrowY1 = y + cs + std::max(0.0f, (h - cs2) * arrowPos - halfArrowH);
        p.lineTo(x + w, arrowY1);
        p.lineTo(tipX, tipY);
        p.lineTo(x + w, arrowY1 + halfArrowH * 2.0f);
    }
    p.lineTo(x + w, y + h - cs);
    p.quadraticTo(x + w, y + h, x + w - cs, y + h);
    if (whichSide == 2) {
        const float halfArrowW = std::min(arrowWidth, w - cs2) * 0.5f;
        const float arrowX1 = x + cs + std::max(0.0f, (w - cs2) * arrowPos - halfArrowW);
        // The bottom runs from right to left, so the far end of the pointer's base comes first;
        // the left side, drawn upwards, does the same. Swapping the two ends would make the
        // outline cross itself.
        p.lineTo(arrowX1 + halfArrowW * 2.0f, y + h);
        p.lineTo(tipX, tipY);
        p.lineTo(arrowX1, y + h);
    }
    p.lineTo(x + cs, y + h);
    p.quadraticTo(x, y + h, x, y + h - cs);
    if (whichSide == 1) {
        const float halfArrowH = std::min(arrowWidth, h - cs2) * 0.5f;
        const float arrowY1 = y + cs + std::max(0.0f, (h - cs2) * arrowPos - halfArrowH);
        p.lineTo(x, arrowY1 + halfArrowH * 2.0f);
        p.lineTo(tipX, tipY);
        p.lineTo(x, arrowY1);
    }
    p.closeSubPath();
}

} // namespace

namespace kiv::graphics {

void add_rectangle(juce::Path &p, const juce::Rectangle<float> &r)
{
    // By hand: JUCE's rectangle has no repeated corner before its close.
    p.startNewSubPath(r.getX(), r.getY());
    p.lineTo(r.getRight(), r.getY());
    p.lineTo(r.getRight(), r.getBottom());
    p.lineTo(r.getX(), r.getBottom());
    // The explicit line back makes the rectangle six elements: a move, four lines and a close.
    p.lineTo(r.getX(), r.getY());
    p.closeSubPath();
}

} // namespace kiv::graphics

// Lends the path inside the handle. The pointer is good only until the handle is destroyed, and
// changes made through it change the handle.
juce::Path *jgraphics_juce_path_from_path(t_jpath *p)
{
    return p ? &p->path : nullptr;
}

extern "C" {

void jgraphics_new_path(t_jgraphics *g)
{
    if (g)
        g->path.clear();
}

// The copy holds the points as stored, already mapped to base space. The caller owns the handle
// and releases it with jgraphics_path_destroy.
t_jpath *jgraphics_copy_path(t_jgraphics *g)
{
    if (!g)
        return nullptr;
    auto *p = new _jpath;
    p->path = g->path;
    return p;
}

void jgraphics_path_destroy(t_jpath *path)
{
    delete path;
}

// The handle's points count as user-space coordinates here: under a user scale of 2, a stored (3,
// 4) lands at (6, 8). The handle itself stays unchanged.
void jgraphics_append_path(t_jgraphics *g, t_jpath *path)
{
    if (g && path)
        append_user(g, path->path);
}

void jgraphics_close_path(t_jgraphics *g)
{
    if (g)
        g->path.closeSubPath();
}

// Works on the points as stored, so the radius is in base units and does not follow the user
// scale. The whole current path is replaced, not just its last subpath.
void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius)
{
    if (g)
        g->path = g->path.createPathWithRoundedCorners(float(cornerradius));
}

// Takes the stored end point back to user space. For an empty path JUCE reports the base origin,
// which is mapped back as well, so under a translated transform the result is not (0, 0). With a
// null argument the outputs keep their values, which the relative calls below rely on.
void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y)
{
    if (!g || !x || !y)
        return;
    const juce::Point<float> p = g->path.getCurrentPosition().transformedBy(g->state->inverse_user);
    *x = p.x;
    *y = p.y;
}

void jgraphics_move_to(t_jgraphics *g, double x, double y)
{
    if (g)
        g->path.startNewSubPath(to_base(g, x, y));
}

void jgraphics_line_to(t_jgraphics *g, double x, double y)
{
    if (g)
        g->path.lineTo(to_base(g, x, y));
}

void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3)
{
    if (g)
        g->path.cubicTo(to_base(g, x1, y1), to_base(g, x2, y2), to_base(g, x3, y3));
}

// The offset is added in user space and the sum mapped again, so a relative step follows the
// user's scale and rotation.
void jgraphics_rel_move_to(t_jgraphics *g, double x, double y)
{
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_move_to(g, cx + x, cy + y);
}

void jgraphics_rel_line_to(t_jgraphics *g, double x, double y)
{
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_line_to(g, cx + x, cy + y);
}

// The three offsets all count from the current point at the time of the call; they are not
// chained. From (10, 10), the offsets (5, 0), (5, 5), (10, 5) give (15, 10), (15, 15), (20, 15).
void jgraphics_rel_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                            double y3)
{
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_curve_to(g, cx + x1, cy + y1, cx + x2, cy + y2, cx + x3, cy + y3);
}

void jgraphics_arc(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                   double angle2)
{
    jgraphics_ovalarc(g, xc, yc, radius, radius, angle1, angle2);
}

void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double radiusx, double radiusy,
                       double angle1, double angle2)
{
    if (!g || !finite(angle1, angle2))
        return;
    add_arc(g, xc, yc, radiusx, radiusy, angle1, arc_end_increasing(angle1, angle2));
}

void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                            double angle2)
{
    if (!g || !finite(angle1, angle2))
        return;
    add_arc(g, xc, yc, radius, radius, angle1, arc_end_decreasing(angle1, angle2));
}

// The segment is a closed figure of its own, so it is built in a separate path and mapped once.
// Unlike an arc it is not joined to the current point, and the existing path needs no trip back to
// user space.
void jgraphics_piesegment(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                          double angle2, double innercircleproportionalsize)
{
    if (!g || !finite(angle1, angle2))
        return;
    const double span = arc_end_increasing(angle1, angle2) - angle1;
    const double start = std::fmod(angle1, kTwoPi);
    juce::Path pie;
    pie.addPieSegment(float(xc - radius), float(yc - radius), float(2 * radius), float(2 * radius),
                      float(start + M_PI / 2), float(start + span + M_PI / 2),
                      float(innercircleproportionalsize));
    append_user(g, pie);
}

void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height)
{
    if (!g)
        return;
    // A negative size means the rectangle extends the other way: x = 10 with width -4 becomes x =
    // 6 with width 4. The corners therefore come in the same order whatever the signs were.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    juce::Path p;
    kiv::graphics::add_rectangle(p, {float(x), float(y), float(width), float(height)});
    append_user(g, p);
}

void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double width, double height,
                                 double ovalwidth, double ovalheight)
{
    if (!g)
        return;
    // ovalwidth and ovalheight are the full size of the corner oval, so the corner radius is half
    // of them. With width 100 and ovalwidth 20 the top line runs from x + 10 to x + 90. Values are
    // held between 0 and the side's length.
    const double cw = std::max(0.0, std::min(width, ovalwidth));
    const double ch = std::max(0.0, std::min(height, ovalheight));
    const bool corners = cw > 0 && ch > 0;
    juce::Path p;
    // Each quarter joins on to the outline so far (the false), with angles counted clockwise from
    // twelve o'clock: 1.5 pi to 2 pi is the top left corner, from the left edge to the top. With
    // both oval sizes 0 only the straight lines remain.
    auto quarter = [&](double bx, double by, float from, float to) {
        if (corners)
            p.addArc(float(bx), float(by), float(cw), float(ch), from, to, false);
    };
    constexpr float kPi = float(M_PI);
    p.startNewSubPath(float(x), float(y + ch / 2));
    quarter(x, y, 1.5f * kPi, 2 * kPi);
    // When the oval is as wide as the rectangle, the two arcs already meet; a line here would have
    // no length.
    if (width - cw > 0)
        p.lineTo(float(x + width - cw / 2), float(y));
    quarter(x + width - cw, y, 0, 0.5f * kPi);
    if (height - ch > 0)
        p.lineTo(float(x + width), float(y + height - ch / 2));
    quarter(x + width - cw, y + height - ch, 0.5f * kPi, kPi);
    if (width - cw > 0)
        p.lineTo(float(x + cw / 2), float(y + height));
    quarter(x, y + height - ch, kPi, 1.5f * kPi);
    p.closeSubPath();
    append_user(g, p);
}

void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height)
{
    if (!g)
        return;
    juce::Path p;
    p.addEllipse(float(x), float(y), float(width), float(height));
    append_user(g, p);
}

void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height)
{
    if (g)
        g->path.addEllipse(float(x), float(y), float(width), float(height));
}

void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3)
{
    if (!g)
        return;
    juce::Path p;
    p.addTriangle(float(x1), float(y1), float(x2), float(y2), float(x3), float(y3));
    append_user(g, p);
}

void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth,
                      double bodyheight, double cornersize, double arrowtipx, double arrowtipy,
                      long whichside, double arrowedgeprop, double arrowwidth)
{
    if (!g)
        return;
    juce::Path p;
    add_bubble(p, float(bodyx), float(bodyy), float(bodywidth), float(bodyheight),
               float(cornersize), float(arrowtipx), float(arrowtipy), int(whichside),
               float(arrowedgeprop), float(arrowwidth));
    append_user(g, p);
}

long jgraphics_in_fill(t_jgraphics *g, double x, double y)
{
    if (!g)
        return 0;
    // The path is stored in base space, so the point is mapped there first. This way the test
    // costs one point and not a transform of the whole path.
    return g->path.contains(to_base(g, x, y), 1.0f) ? 1 : 0;
}

long jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2)
{
    if (!g)
        return 0;
    return g->path.intersectsLine({to_base(g, x1, y1), to_base(g, x2, y2)}, 1.0f) ? 1 : 0;
}

void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2)
{
    if (!g || !x1 || !y1 || !x2 || !y2)
        return;
    // Starting from reversed extremes lets the first segment set all four. A path without segments
    // leaves them as they are, so the box then comes out with its low corner above its high one.
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    // Walking the flattened curve measures the line itself; control points, which may lie well
    // outside it, do not widen the box.
    juce::PathFlatteningIterator it(g->path, {}, 0.6f);
    while (it.next()) {
        minx = std::min({minx, it.x1, it.x2});
        miny = std::min({miny, it.y1, it.y2});
        maxx = std::max({maxx, it.x1, it.x2});
        maxy = std::max({maxy, it.y1, it.y2});
    }
    const auto lo = juce::Point<float>(minx, miny).transformedBy(g->state->inverse_user);
    const auto hi = juce::Point<float>(maxx, maxy).transformedBy(g->state->inverse_user);
    *x1 = lo.x;
    *y1 = lo.y;
    *x2 = hi.x;
    *y2 = hi.y;
}

void jgraphics_diagonal_line_fill(t_jgraphics *g, double pixels, double x, double y, double width,
                                  double height)
{
    // Everything below divides by width, and a zero or endless size would give no usable step or
    // end for the loop.
    if (!g || !(std::isfinite(pixels) && std::isfinite(width) && std::isfinite(height)) ||
        pixels <= 0 || width <= 0 || height <= 0)
        return;
    jgraphics_save(g);
    // The width becomes the unit on both axes, which keeps the lines at 45 degrees; the line width
    // is divided by it so that it still comes to pixels. The save and restore confine both
    // settings to this call.
    jgraphics_scale(g, width, width);
    jgraphics_set_line_width(g, pixels / width);
    const double e = height / width;
    const double step = 2.5 * pixels / width;
    const double end = std::max(2 * e, 2 / e);
    double s = 0;
    // With pixels 2, width 100 and height 50: e is 0.5, step 0.05 and end 4, so about 80 lines.
    // Taking s as n * step avoids adding up rounding errors, and the line limit bounds the work
    // when pixels is tiny beside the width.
    for (int n = 0; s < end && n < gl::kDiagonalFillLinesMax; n++, s = n * step) {
        jgraphics_move_to(g, s, y);
        jgraphics_line_to(g, s - e, y + e);
        jgraphics_stroke_with_alpha(g, 1);
    }
    jgraphics_restore(g);
}

// ------------------------------------------------------------ path handles

t_jpath *jgraphics_path_createstroked(t_jpath *p, double thickness, long join, long cap)
{
    if (!p)
        return nullptr;
    // Numbers other than 0 and 1 are not refused: joins fall to beveled and, below, caps to
    // square.
    const auto j = join == 0   ? juce::PathStrokeType::mitered
                   : join == 1 ? juce::PathStrokeType::curved
                               : juce::PathStrokeType::beveled;
    const auto c = cap == 0   ? juce::PathStrokeType::butt
                   : cap == 1 ? juce::PathStrokeType::rounded
                              : juce::PathStrokeType::square;
    auto *out = new _jpath;
    // The result is the stroke's outline, meant to be filled, in a new handle the caller owns; p
    // is left alone. The 4.0 asks JUCE for finer curves than its default of 1.
    juce::PathStrokeType(float(thickness), j, c).createStrokedPath(out->path, p->path, {}, 4.0f);
    return out;
}

long jgraphics_path_intersectsline(t_jpath *p, double x1, double y1, double x2, double y2)
{
    if (!p)
        return 0;
    // Unlike the context's version, no transform applies here: the line is compared with the
    // handle's points as stored.
    return p->path.intersectsLine({float(x1), float(y1), float(x2), float(y2)}, 1.0f) ? 1 : 0;
}

double jgraphics_path_getlength(t_jpath *p)
{
    return p ? p->path.getLength() : 0;
}

void jgraphics_path_getpointalongpath(t_jpath *p, double distance, double *x, double *y)
{
    if (!p)
        return;
    const juce::Point<float> pt = p->path.getPointAlongPath(float(distance));
    if (x)
        *x = pt.x;
    if (y)
        *y = pt.y;
}

// The returned number is how far along the path the nearest point lies, not its distance from (x,
// y), so it can be passed to jgraphics_path_getpointalongpath. Either output may be null.
double jgraphics_path_getnearestpoint(t_jpath *p, double x, double y, double *path_x,
                                      double *path_y)
{
    if (!p)
        return 0;
    juce::Point<float> nearest;
    const float d = p->path.getNearestPoint({float(x), float(y)}, nearest);
    if (path_x)
        *path_x = nearest.x;
    if (path_y)
        *path_y = nearest.y;
    return d;
}

long jgraphics_path_getpathelems(t_jpath *p, t_jgraphics_path_elem **elems)
{
    if (!p || !elems)
        return 0;
    long n = 0;
    for (juce::Path::Iterator it(p->path); it.next();)
        n++;
    // Room for at least one element, so an empty path still yields a block along with a count of
    // 0. The pointer is stored before the check, so when memory runs out the caller finds null and
    // a count of 0.
    auto *out = static_cast<t_jgraphics_path_elem *>(
        sysmem_newptrclear(std::max(n, 1L) * long(sizeof(t_jgraphics_path_elem))));
    *elems = out;
    if (!out)
        return 0;
    long i = 0;
    for (juce::Path::Iterator it(p->path); it.next() && i < n; i++) {
        t_jgraphics_path_elem &e = out[i];
        using E = juce::Path::Iterator;
        // The last field tells the kind, and with it how many points count: 0 move and 1 line have
        // one, 2 quadratic two, 3 cubic three, 4 close none. Unused coordinates are 0.
        switch (it.elementType) {
        case E::startNewSubPath:
            e = {it.x1, it.y1, 0, 0, 0, 0, 0};
            break;
        case E::lineTo:
            e = {it.x1, it.y1, 0, 0, 0, 0, 1};
            break;
        case E::quadraticTo:
            e = {it.x1, it.y1, it.x2, it.y2, 0, 0, 2};
            break;
        case E::cubicTo:
            e = {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3, 3};
            break;
        case E::closePath:
            e = {0, 0, 0, 0, 0, 0, 4};
            break;
        }
    }
    return n;
}

} // extern "C"
