// The sketch's strokes: points collected one at a time by a stroke object
// ("sketch_stroke_line", a coloured 3-D line, or "sketch_stroke_basic2d", a
// ribbon in the x-y plane), fitted with a B-spline and drawn at the end.
#include "graphics/sketch_stroke.h"
#include "graphics/limits.h"
#include "graphics/sketch_internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

using kiv::sketch::gl;
using kiv::sketch::sym;

namespace {

// Gathers points and drawing parameters into a B-spline curve while a stroke is open, and turns
// the curve into GL lines or triangles when it ends. The sketch's beginstroke makes the stroke
// object, strokepoint and strokeparam are passed on to it unchanged, and endstroke has it draw and
// then frees it. Parameters write into a template point from which new points are made, so a
// parameter counts for the points added after it. The curve keeps a degree for each coordinate: -1
// holds the coordinate constant, a positive degree interpolates it.
enum class Style { line, basic2d };

enum : long {
    kClosed = SKETCH_STROKE_CLOSED,
    kOutline = SKETCH_STROKE_OUTLINE,
    kOutcolor = SKETCH_STROKE_OUTCOLOR
};

// Coordinates of a line point.
enum : long { kLineX = 0, kLineRed = 3, kLineAlpha = 6, kLineCoordinates = 7 };

// Coordinates of a ribbon point; the last one is carried but not drawn.
enum : long {
    kX = 0,
    kY = 1,
    kRed = 2,
    kAlpha = 5,
    // Four values in the same order as kRed to kAlpha, so that stroke_param can copy the fill
    // colour over the outline colour as one block.
    kOutRed = 6,
    kOutAlpha = 9,
    kScale = 10,
    kTexture = 11,
    kRibbonCoordinates = 13
};

constexpr long kSegmentsDefault = 20;

// Null until the init functions at the end have run; stroke_new allocates from these.
kivclass *s_line_class = nullptr;
kivclass *s_basic2d_class = nullptr;

// No bounds check: the coordinate must be below the number the curve was made with, 7 for a line
// and 13 for a ribbon.
double &templ(t_sketch_stroke *x, long coordinate)
{
    return x->current->values[coordinate];
}

// Coordinates first..last follow the curve's degree from now on: a colour
// or width changed after the first point is interpolated along the curve.
void interpolate(t_sketch_stroke *x, long first, long last)
{
    // Before the first point a parameter only sets the value the stroke starts with, so the
    // coordinate can stay constant.
    if (x->count < 1)
        return;
    // Coordinate 0 is a position and is never set to -1, so its degree is the one the whole curve
    // uses.
    for (long c = first; c <= last; c++)
        x->curve->degrees[c] = x->curve->degrees[0];
}

// If either allocation fails, object_free goes through stroke_free, so the part that was made is
// not left behind.
template <Style S>
void *stroke_new()
{
    kivclass *c = S == Style::line ? s_line_class : s_basic2d_class;
    auto *x = reinterpret_cast<t_sketch_stroke *>(object_alloc(c));
    if (!x)
        return nullptr;
    const long n = S == Style::line ? long(kLineCoordinates) : long(kRibbonCoordinates);
    x->flags = S == Style::line ? 0L : long(kOutline);
    x->segments = kSegmentsDefault;
    x->curve = spline_curve_new(n, 3);
    x->current = spline_curve_point_new(n, nullptr);
    if (!x->curve || !x->current) {
        object_free(x);
        return nullptr;
    }
    if (S == Style::line) {
        // The position keeps the degree given above; everything after it starts constant, until
        // interpolate gives it a degree.
        std::fill(x->curve->degrees + kLineRed, x->curve->degrees + n, -1);
        templ(x, kLineAlpha) = 1;
    } else {
        std::fill(x->curve->degrees + kRed, x->curve->degrees + n, -1);
        templ(x, kAlpha) = 1;
        templ(x, kOutAlpha) = 1;
        // The full width of the ribbon: basic2d_end puts half of it, here 0.0005, on each side of
        // the curve.
        templ(x, kScale) = 0.001;
    }
    return x;
}

void stroke_free(t_sketch_stroke *x)
{
    spline_curve_free(x->curve);
    x->curve = nullptr;
    spline_curve_point_free(x->current);
    x->current = nullptr;
}

// Only the position comes from the message; colour, width and texture come from the template. The
// template also keeps the last position, so a missing argument repeats it: a ribbon point 1 2
// followed by a point 5 gives (5, 2).
template <Style S>
long stroke_point(t_sketch_stroke *x, symbol *, long ac, atom *av)
{
    using kiv::graphics::limits::kStrokePointsMax;
    // Points past the limit are dropped, with one error for the whole stroke; what was collected
    // before is still drawn.
    if (x->count >= kStrokePointsMax) {
        if (!x->full_posted)
            error("sketch: a stroke holds at most %ld points", long(kStrokePointsMax));
        x->full_posted = 1;
        return 0;
    }
    const long given = S == Style::line ? 3 : 2;
    for (long i = 0; i < given && i < ac; i++)
        templ(x, i) = double(kiv::sketch::num(ac, av, i));
    // The count moves only when the append succeeds, because interpolate and the check for a
    // refused evaluation rely on the number of points really in the curve.
    if (spline_curve_append(x->curve, spline_curve_point_new(x->curve->dimensions, x->current)) ==
        0)
        x->count++;
    return 0;
}

// Values after the name, as far as given, into coordinates from first on
// (at most count of them). The number stored.
long store(t_sketch_stroke *x, long ac, atom *av, long first, long count)
{
    // Atom 0 is the parameter's name, hence the n + 1. For "color 1 0.5" two values are stored and
    // 2 is returned; blue and alpha keep what the template had.
    long n = 0;
    for (; n < count && n + 1 < ac; n++)
        templ(x, first + n) = double(kiv::sketch::num(ac, av, n + 1));
    return n;
}

// Atom 0 names the parameter and the values follow it. A name that matches no branch changes
// nothing.
template <Style S>
long stroke_param(t_sketch_stroke *x, symbol *, long ac, atom *av)
{
    symbol *name = kiv::sketch::name(ac, av, 0);
    if (!name)
        return 0;
    const bool has_value = ac > 1;
    t_spline_curve *curve = x->curve;
    if (name == sym("segments") || name == sym("slices")) {
        using kiv::graphics::limits::kSplineSegmentsMax;
        // Zero and negative requests end up as 1 through the test below, so the evaluation gets at
        // least one step; without a value the setting stays.
        if (has_value)
            x->segments = std::clamp(kiv::sketch::integer(ac, av, 1), 0L, long(kSplineSegmentsMax));
        if (x->segments <= 0)
            x->segments = 1;
    } else if (name == sym("order")) {
        // Without a value the present degree is kept. Constant coordinates are skipped, since a
        // positive degree would make them interpolated.
        const long degree = std::clamp(kiv::sketch::integer(ac, av, 1, curve->degrees[0]), 1L,
                                       long(SPLINE_DEGREE_MAX));
        for (long c = 0; c < curve->dimensions; c++)
            if (curve->degrees[c] > 0)
                curve->degrees[c] = degree;
    } else if (S == Style::line) {
        // Alpha alone switches all four colour coordinates as well, because line_end looks only at
        // the degree of red to decide whether the colour varies. This branch takes every remaining
        // name for a line, so the parameters further down reach ribbons only.
        if (name == sym("color") && store(x, ac, av, kLineRed, 4) > 0)
            interpolate(x, kLineRed, kLineAlpha);
        else if (name == sym("alpha") && store(x, ac, av, kLineAlpha, 1) > 0)
            interpolate(x, kLineRed, kLineAlpha);
    } else if (name == sym("color")) {
        if (store(x, ac, av, kRed, 4) > 0) {
            interpolate(x, kRed, kAlpha);
            // Until an outline colour is given, its values follow the fill colour. A short
            // "outcolor" is completed from them: after "color 0.2 0.4 0.6 1", "outcolor 1" gives 1
            // 0.4 0.6 1.
            if (!(x->flags & kOutcolor))
                std::copy(&templ(x, kRed), &templ(x, kAlpha) + 1, &templ(x, kOutRed));
        }
    } else if (name == sym("alpha")) {
        if (store(x, ac, av, kAlpha, 1) > 0)
            interpolate(x, kRed, kAlpha);
    } else if (name == sym("outcolor")) {
        // From here on basic2d_end takes the outline from its own coordinates, and later "color"
        // messages no longer overwrite them.
        x->flags |= kOutcolor;
        store(x, ac, av, kOutRed, 4);
        interpolate(x, kOutRed, kOutAlpha);
    } else if (name == sym("scale")) {
        if (store(x, ac, av, kScale, 1) > 0)
            interpolate(x, kScale, kScale);
    } else if (name == sym("texture")) {
        if (store(x, ac, av, kTexture, 1) > 0)
            interpolate(x, kTexture, kTexture);
    } else if (name == sym("closed")) {
        // Two flags for two readers: the stroke's own keeps basic2d_end from drawing lines across
        // the ends, the curve's is for the spline code.
        x->flags |= kClosed;
        curve->flags |= SPLINE_CURVE_CLOSED;
    } else if (name == sym("outline")) {
        if (has_value) {
            if (kiv::sketch::integer(ac, av, 1) != 0)
                x->flags |= kOutline;
            else
                x->flags &= ~kOutline;
        }
    }
    return 0;
}

// ---- drawing ----

// An evaluated curve read point by point: a coordinate held constant has
// one value, which serves every point.
class Evaluated {
public:
    // The evaluation belongs to this object and may stay null, which the readers below answer with
    // no points and zeros.
    Evaluated(t_spline_curve *curve, long segments) { spline_curve_evaluate(curve, segments, &e_); }
    ~Evaluated() { spline_curve_eval_free(e_); }
    // A copy would free the same evaluation a second time.
    Evaluated(const Evaluated &) = delete;
    Evaluated &operator=(const Evaluated &) = delete;

    // A curve of points that yields nothing: past the evaluation's limits
    // (or out of memory). Said once, since nothing is drawn.
    static bool refused(const Evaluated &e, const t_sketch_stroke *x)
    {
        // With fewer than two points an empty evaluation is expected, so it is no error; the
        // callers then stop at their own test of the point count.
        if (e.e_ || x->count < 2)
            return false;
        error("sketch: stroke of %ld points too long to draw at order %ld", x->count,
              x->curve->degrees[0]);
        return true;
    }
    // Coordinate 0 is interpolated in every stroke, so its count is the number of curve points; a
    // constant coordinate would say 1.
    long points() const { return e_ && e_->dimensions > 0 ? e_->results[0].count : 0; }
    double at(long coordinate, long k) const
    {
        if (!e_ || coordinate < 0 || coordinate >= e_->dimensions)
            return 0;
        const t_spline_curve_result &r = e_->results[coordinate];
        if (r.count < 1)
            return 0;
        // The clamp is what lets one value serve every point: with a count of 1, any k reads index
        // 0.
        return r.values[std::clamp(k, 0L, r.count - 1)];
    }
    // GL takes floats: a value past their range is held at its edge.
    float f(long coordinate, long k) const
    {
        // Converting a double outside the float range is undefined in C++, so the clamp has to
        // come before the cast.
        return float(std::clamp(at(coordinate, k), double(-FLT_MAX), double(FLT_MAX)));
    }
    // The four coordinates from first on must be red, green, blue and alpha, as both layouts have
    // them.
    void color(long first, long k) const
    {
        gl().glColor4f(f(first, k), f(first + 1, k), f(first + 2, k), f(first + 3, k));
    }

private:
    t_spline_curve_eval *e_ = nullptr;
};

// A constant colour is set once before the strip; an interpolated one is set before each vertex,
// since GL takes the current colour with the vertex.
long line_end(t_sketch_stroke *x, symbol *, long, atom *)
{
    const Evaluated e(x->curve, x->segments);
    const long n = e.points();
    if (Evaluated::refused(e, x) || n < 1)
        return 0;
    const bool interpolated = x->curve->degrees[kLineRed] > 0;
    const auto &g = gl();
    e.color(kLineRed, 0);
    g.glBegin(GL_LINE_STRIP);
    for (long k = 0; k < n; k++) {
        if (interpolated)
            e.color(kLineRed, k);
        g.glVertex3f(e.f(kLineX, k), e.f(kLineX + 1, k), e.f(kLineX + 2, k));
    }
    g.glEnd();
    return 0;
}

// Turns curve points into the ribbon's two edges. The offsets ox and oy hold one entry per point
// and must be filled before left, right, mx or my is used; e is only referred to and has to
// outlive the ribbon.
struct Ribbon {
    const Evaluated &e;
    std::vector<double> ox, oy;
    bool texturing = false;

    // Point k pushed out to the left (side -1) or right (side +1) by the
    // offset (dx, dy).
    void vertex(long k, int side, double dx, double dy, bool textured) const
    {
        const auto &g = gl();
        // The texture runs along the curve by the "texture" coordinate and across the ribbon from
        // 0 on the left to 1 on the right.
        if (textured && texturing)
            g.glTexCoord2f(e.f(kTexture, k), side < 0 ? 0.0f : 1.0f);
        // The signs of x and y differ because the offset is the direction turned by a quarter.
        // With dx 0 and dy 0.5, the left vertex lies 0.5 above the point and the right one 0.5
        // below.
        const double px = e.at(kX, k) + side * dx, py = e.at(kY, k) - side * dy;
        g.glVertex3f(float(std::clamp(px, double(-FLT_MAX), double(FLT_MAX))),
                     float(std::clamp(py, double(-FLT_MAX), double(FLT_MAX))), 0.0f);
    }
    void left(long k, bool textured = true) const
    {
        vertex(k, -1, ox[size_t(k)], oy[size_t(k)], textured);
    }
    void right(long k, bool textured = true) const
    {
        vertex(k, 1, ox[size_t(k)], oy[size_t(k)], textured);
    }
    // The offset of k averaged with that of k - 1.
    double mx(long k) const { return 0.5 * (ox[size_t(k)] + ox[size_t(k - 1)]); }
    // Both averages need k >= 1, as point 0 has no offset before it.
    double my(long k) const { return 0.5 * (oy[size_t(k)] + oy[size_t(k - 1)]); }
};

// Works out an offset for each point, then draws in one of two ways: segment by segment when
// colours or texture call for it, or as one strip with one outline loop. At least two points are
// needed, since the last offset is derived from the one before.
long basic2d_end(t_sketch_stroke *x, symbol *, long, atom *)
{
    const Evaluated e(x->curve, x->segments);
    const long n = e.points();
    if (Evaluated::refused(e, x) || n < 2)
        return 0;
    const long *degrees = x->curve->degrees;
    const bool scaled = degrees[kScale] > 0;
    const bool coloured = degrees[kRed] > 0;
    const bool outline = x->flags & kOutline;
    const bool closed = x->flags & kClosed;
    const long out = x->flags & kOutcolor ? kOutRed : kRed;
    const bool outcoloured = degrees[out] > 0;
    const auto &g = gl();

    Ribbon r{e, std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    // Asked here because GL allows no such query between glBegin and glEnd.
    r.texturing = g.glIsEnabled(GL_TEXTURE_2D);
    // Direction used when the curve begins with points in one place: along x.
    double cx = 1, cy = 0;
    for (long k = 0; k + 1 < n; k++) {
        const double h = 0.5 * e.at(kScale, k);
        const double dx = e.at(kX, k + 1) - e.at(kX, k), dy = e.at(kY, k + 1) - e.at(kY, k);
        const double length = std::hypot(dx, dy);
        // Two points in one place keep the direction before them.
        if (length != 0 && std::isfinite(length)) {
            cx = dx / length;
            cy = dy / length;
        }
        // For a segment running along x (cx 1, cy 0) with width 1, ox is 0 and oy is 0.5, which
        // sets the edges above and below the curve.
        r.ox[size_t(k)] = h * cy;
        r.oy[size_t(k)] = h * cx;
    }
    // The last point has no segment after it, so it takes the offset before it, scaled to its own
    // width: widths 0.2 then 0.1 give a ratio of 0.5. A width of 0 before it gives 0 instead of a
    // division by zero.
    double ratio = 1;
    if (scaled) {
        const double before = e.at(kScale, n - 2);
        ratio = before == 0 ? 0 : e.at(kScale, n - 1) / before;
        if (!std::isfinite(ratio))
            ratio = 0;
    }
    r.ox[size_t(n - 1)] = r.ox[size_t(n - 2)] * ratio;
    r.oy[size_t(n - 1)] = r.oy[size_t(n - 2)] * ratio;

    // An outline in its own colour, an outline with texturing on, or a varying fill all need the
    // segment path; otherwise one colour serves the fill and the outline.
    const bool segments = (outline && (r.texturing || (x->flags & kOutcolor))) || coloured;
    if (segments) {
        for (long k = 0; k + 1 < n; k++) {
            // Set again for each segment, because the outline of the segment before may have
            // changed GL's current colour.
            if (!coloured)
                e.color(kRed, 0);
            g.glBegin(GL_TRIANGLE_STRIP);
            if (coloured)
                e.color(kRed, k);
            r.left(k);
            r.right(k);
            if (coloured)
                e.color(kRed, k + 1);
            // The next segment starts from these same two corners, so neighbouring pieces meet
            // without a gap.
            r.left(k + 1);
            r.right(k + 1);
            g.glEnd();
            if (!outline)
                continue;
            if (!outcoloured)
                e.color(out, 0);
            // The line across the start belongs to the first segment only; a closed ribbon has no
            // ends to cover.
            if (k == 0 && !closed) {
                if (outcoloured)
                    e.color(out, 0);
                g.glBegin(GL_LINES);
                r.left(0, false);
                r.right(0, false);
                g.glEnd();
            }
            g.glBegin(GL_LINES);
            // Two separate lines, one per edge, each from k to k + 1 with the outline colour of
            // its own end.
            for (const bool is_left : {true, false}) {
                for (const long p : {k, k + 1}) {
                    if (outcoloured)
                        e.color(out, p);
                    if (is_left)
                        r.left(p, false);
                    else
                        r.right(p, false);
                }
            }
            g.glEnd();
        }
        if (outline && !closed) {
            e.color(out, n - 1);
            g.glBegin(GL_LINES);
            r.left(n - 1, false);
            r.right(n - 1, false);
            g.glEnd();
            sketch_gl_report_error(nullptr, "GLERR2");
        }
        return 0;
    }

    e.color(kRed, 0);
    g.glBegin(GL_TRIANGLE_STRIP);
    for (long k = 0; k < n; k++) {
        // Inner points take the mean of the offsets on both sides, which smooths the corners; the
        // two ends use their own.
        const bool mean = k > 0 && k < n - 1;
        const double dx = mean ? r.mx(k) : r.ox[size_t(k)], dy = mean ? r.my(k) : r.oy[size_t(k)];
        r.vertex(k, -1, dx, dy, true);
        r.vertex(k, 1, dx, dy, true);
    }
    g.glEnd();
    if (outline) {
        // Runs up the right edge and back down the left one. For three points that is right 0, 1,
        // 2, then left 2, 1, 0, and the loop closes across the start.
        g.glBegin(GL_LINE_LOOP);
        r.right(0, false);
        for (long k = 1; k < n; k++)
            r.vertex(k, 1, r.mx(k), r.my(k), false);
        for (long k = n - 1; k >= 1; k--)
            r.vertex(k, -1, r.mx(k), r.my(k), false);
        r.left(0, false);
        g.glEnd();
    }
    return 0;
}

// Both stroke classes share the record and stroke_free; only the constructor and the three
// handlers differ. Registering under "nobox" is what lets m_beginstroke create them by name.
kivclass *make_class(const char *name, method ctor, method point, method param, method end)
{
    kivclass *c = class_new(name, ctor, kiv::as_method(stroke_free), sizeof(t_sketch_stroke),
                            nullptr, A_CANT, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, point, "strokepoint", A_CANT, 0);
    class_addmethod(c, param, "strokeparam", A_CANT, 0);
    class_addmethod(c, end, "endstroke", A_CANT, 0);
    class_register(sym("nobox"), c);
    return c;
}

// ---- the sketch's messages ----

// Draws the stroke in progress (when there is GL to draw with) and frees it.
void finish(t_sketch *x)
{
    if (!x->stroke)
        return;
    // Ends a primitive the sketch may still have open, as the stroke issues its own glBegin.
    sketch_glend(x);
    if (x->context && x->context->glcontext)
        object_method(x->stroke, sym("endstroke"), sym("endstroke"), nullptr, nullptr);
    object_free(x->stroke);
    // Cleared so that points and parameters arriving after the end are ignored by m_forward.
    x->stroke = nullptr;
}

// A stroke still open is drawn and freed first, so there is at most one per sketch. Any first
// argument other than "basic2d", or none, gives a line.
long m_beginstroke(t_sketch *x, symbol *, long ac, atom *av)
{
    finish(x);
    const bool ribbon = kiv::sketch::name(ac, av, 0) == sym("basic2d");
    x->stroke = static_cast<object *>(
        object_new(sym("nobox"), sym(ribbon ? "sketch_stroke_basic2d" : "sketch_stroke_line")));
    return 0;
}

long m_endstroke(t_sketch *x, symbol *, long, atom *)
{
    finish(x);
    return 0;
}

long m_forward(t_sketch *x, symbol *s, long ac, atom *av)
{
    // The stroke's methods carry the same names as the sketch's messages, so s selects the
    // handler. The count travels as a pointer-sized argument and is read back as a long.
    if (x->stroke)
        object_method(x->stroke, s, s, reinterpret_cast<void *>(ac), av);
    return 0;
}

} // namespace

extern "C" {

// Has to run before the first line stroke is begun; a second call changes nothing.
void sketch_stroke_line_init(void)
{
    if (!s_line_class)
        s_line_class =
            make_class("sketch_stroke_line", kiv::as_method(stroke_new<Style::line>),
                       kiv::as_method(stroke_point<Style::line>),
                       kiv::as_method(stroke_param<Style::line>), kiv::as_method(line_end));
}

void sketch_stroke_basic2d_init(void)
{
    if (!s_basic2d_class)
        s_basic2d_class =
            make_class("sketch_stroke_basic2d", kiv::as_method(stroke_new<Style::basic2d>),
                       kiv::as_method(stroke_point<Style::basic2d>),
                       kiv::as_method(stroke_param<Style::basic2d>), kiv::as_method(basic2d_end));
}

} // extern "C"

namespace kiv::sketch {

// Both forwarded messages share one handler, which tells them apart by the message name.
void add_stroke_methods(kivclass *c)
{
    const Entry entries[] = {
        KIV_SKETCH_MESSAGE("beginstroke", m_beginstroke),
        KIV_SKETCH_MESSAGE("endstroke", m_endstroke),
        KIV_SKETCH_MESSAGE("strokepoint", m_forward),
        KIV_SKETCH_MESSAGE("strokeparam", m_forward),
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
}

} // namespace kiv::sketch
