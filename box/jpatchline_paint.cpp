// Cord paths and painting: the drawn path of a cord (straight segments with
// rounded corners, or a curve), cached on the cord with its bounds, the
// paint of control cords and of the typed cords of the paint-method table,
// and the test of a rectangle against a cord's drawn path.
#include <cmath>
#include <unordered_map>

#include "box/jpatchline_internal.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "view/paintcontext.h"

using namespace kiv_cord;

namespace {

// How the patcher draws its cords. Patchers keep these for their whole
// life, so the cord layer holds them beside the curve height.
constexpr bool kOutline = true;          // cords are outlined bands
constexpr double kContrast = 0.3;        // outline of a control cord against its colour
constexpr double kCordWidth = 3.0;       // width of the band
constexpr double kOutlineWidth = 0.5;    // line width of outlines
constexpr double kTypedContrast = 0.75;  // contrast of typed cords' second colour

// Corner radius of a polyline cord, and per unit of curve height of a
// curved one.
constexpr double kCornerRadius = 3;
constexpr double kCurvedCornerRadius = 50;

// The loose end's dot, the selection stroke.
constexpr double kLooseEndDiameter = 6;
constexpr _jrgba kLooseEndColour{0.7, 0.7, 0.7, 1};
constexpr double kSelectionWidth = 5;
constexpr _jrgba kSelectionColour{0, 0.2, 0.8, 0.35};
constexpr _jrgba kSignalOutline{180 / 255.0, 180 / 255.0, 180 / 255.0, 1};
constexpr _jrgba kTextureColour{142 / 255.0, 198 / 255.0, 243 / 255.0, 1};

// A probed signal cord's dashes: one phase step moves them by 1/16 of an
// 8-unit period.
constexpr int kProbeSteps = 16;

symbol *S(const char *name)
{
    return gensym(name);
}

_jpatcher *patcher_of(_jpatchline *l)
{
    return reinterpret_cast<_jpatcher *>(l->l_patcher);
}

// The width of the band the cord is drawn as.
double band_width()
{
    return kCordWidth > 1 ? kCordWidth - 1 : kCordWidth;
}

// One context builds every path (main thread only), kept for the life of
// the process and released at its end, after the drawing library's own
// records it was made with.
t_jgraphics *builder()
{
    struct Builder {
        t_jgraphics *g = jgraphics_create(nullptr);
        ~Builder() { jgraphics_destroy(g); }
    };
    static Builder b;
    return b.g;
}

using PaintFn = void (*)(_jpatchline *, object *, long, long);

std::unordered_map<symbol *, PaintFn> &paint_methods()
{
    static auto *m = new std::unordered_map<symbol *, PaintFn>;
    return *m;
}

void drop_path(_jpatchline *l)
{
    // Most cords have no path (none is made without a view): their record
    // is not written, so that updating the cords of a moved box leaves
    // their lines clean.
    if (!l->l_path)
        return;
    jgraphics_path_destroy(static_cast<t_jpath *>(l->l_path));
    l->l_path = nullptr;
}

// The cord's animation values: wiggle phase a, end-move fraction b, and
// whether anything animates (which draws the cord curved).
struct Motion {
    double a = 1;
    double b = 1;
    bool forced = false;
};

Motion motion_of(_jpatchline *l)
{
    Motion m;
    double start = 0, progress = 0;
    jpatchline_curvedanimator_state(&start, nullptr, &progress);
    if (start > 0 && progress < 1) {
        m.forced = true;
        m.a = progress;
    } else if (auto *an = static_cast<_jpatchline_animation *>(l->l_animation)) {
        m.forced = true;
        const double t = an->progress, s = an->split;
        if (an->freewhendone)
            m.b = t;
        else if (t < s)
            m.b = t / s;
        else
            m.a = 1 - s > 0 ? (t - s) / (1 - s) : 1;
    }
    return m;
}

// An end point, slid by the animation from where it was when that end
// moves; when the point cannot be computed the other end stands in.
bool moving_point(_jpatchline *l, const Motion &m, bool start, double *x, double *y)
{
    long rc = start ? jpatchline_getstartpoint(l, x, y) : jpatchline_getendpoint(l, x, y);
    auto *an = static_cast<_jpatchline_animation *>(l->l_animation);
    if (an && (start ? an->startmoves : an->endmoves)) {
        if (rc != 0)
            rc = start ? jpatchline_getendpoint(l, x, y) : jpatchline_getstartpoint(l, x, y);
        *x = an->oldx * (1 - m.b) + *x * m.b;
        *y = an->oldy * (1 - m.b) + *y * m.b;
    }
    return rc == 0;
}

double pix(double v, double d)
{
    return std::trunc(v) + d;
}

void curve_segment(t_jgraphics *g, double h, double a, double d, double x0, double y0, double x1,
                   double y1)
{
    double c[6];
    if (jpatchline_curvecontrols(h, a, d, x0, y0, x1, y1, c) == 1)
        jgraphics_line_to(g, c[4], c[5]);
    else
        jgraphics_curve_to(g, c[0], c[1], c[2], c[3], c[4], c[5]);
}

// Whether a loose cord's segment next to its free end is drawn curved.
bool curved_loose_segment(_jpatchline *l, bool curved)
{
    return curved && (!l->l_box1 || !l->l_box2) && l->l_straightthresh == 0;
}

_jrgba patcher_colour(_jpatchline *l, const char *name, _jrgba fallback)
{
    _jrgba c = fallback;
    if (l->l_patcher)
        object_attr_getjrgba(l->l_patcher, S(name), &c);
    return c;
}

// A typed cord's colour: its own, else the patcher's default for the type.
_jrgba typed_colour(_jpatchline *l, const char *defaultname, const _jrgba *fixed)
{
    if (l->l_owncolor)
        return l->l_patchlinecolor;
    if (fixed)
        return *fixed;
    _jrgba c = patcher_colour(l, defaultname, _jrgba{0.3, 0.3, 0.3, 1});
    jpatcher_getdefaultcolor(patcher_of(l), S(defaultname), &c);
    return c;
}

void stroke_path(t_jgraphics *g, t_jpath *path, const _jrgba &colour, double width,
                 double *dashes, long ndashes)
{
    jgraphics_new_path(g);
    jgraphics_append_path(g, path);
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_set_line_width(g, width);
    jgraphics_set_dash(g, dashes, ndashes, 0);
    jgraphics_stroke(g);
}

// The typed cords: a solid band, dashes over it, and an outline. first
// and second are the colours of the two strokes.
void paint_typed(_jpatchline *l, object *view, const _jrgba &first, const _jrgba &second,
                 double *dashes, long ndashes, const _jrgba &outline)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    auto *path = static_cast<t_jpath *>(l->l_path);
    if (!g || !path)
        return;
    const double w = band_width();
    stroke_path(g, path, first, w, nullptr, 0);
    stroke_path(g, path, second, w, dashes, ndashes);
    if (kOutline) {
        t_jpath *band = jgraphics_path_createstroked(path, w, 0, 0);
        stroke_path(g, band, outline, kOutlineWidth, nullptr, 0);
        jgraphics_path_destroy(band);
    }
}

void paint_signal(_jpatchline *l, object *view, long, long)
{
    const _jrgba colour = typed_colour(l, "default_sigplcolor", nullptr);
    const _jrgba contrast = jgraphics_jrgba_contrasting(&colour, kTypedContrast);
    double dashes[32];
    long n = 2;
    if (l->l_probephase == 0) {
        dashes[0] = dashes[1] = 4;
    } else {
        double f = std::fmod(static_cast<double>(l->l_probephase), kProbeSteps) / kProbeSteps;
        if (f == 0)
            f = 0.01;
        n = 32;
        dashes[0] = 8 * f;
        for (int i = 1; i <= 30; i++)
            dashes[i] = 4;
        dashes[31] = 8 * (1 - f);
    }
    paint_typed(l, view, colour, contrast, dashes, n, kSignalOutline);
}

void paint_vrt_matrix(_jpatchline *l, object *view, long, long)
{
    const _jrgba colour = typed_colour(l, "default_matrixplcolor", nullptr);
    const _jrgba contrast = jgraphics_jrgba_contrasting(&colour, kTypedContrast);
    double dashes[] = {4, 2};
    paint_typed(l, view, contrast, colour, dashes, 2, contrast);
}

void paint_vrt_gl_texture(_jpatchline *l, object *view, long, long)
{
    const _jrgba colour = typed_colour(l, nullptr, &kTextureColour);
    const _jrgba contrast = jgraphics_jrgba_contrasting(&colour, kTypedContrast);
    double dashes[] = {4, 2};
    paint_typed(l, view, contrast, colour, dashes, 2, contrast);
}

void paint_control(_jpatchline *l, t_jgraphics *g)
{
    auto *path = static_cast<t_jpath *>(l->l_path);
    const _jrgba colour = l->l_owncolor ? l->l_patchlinecolor
                                        : patcher_colour(l, "patchlinecolor", l->l_patchlinecolor);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_new_path(g);
    if (kOutline) {
        t_jpath *band = jgraphics_path_createstroked(path, band_width(), 0, 1);
        jgraphics_append_path(g, band);
        jgraphics_fill_preserve(g);
        const _jrgba edge = jgraphics_jrgba_contrasting(&colour, kContrast);
        jgraphics_set_source_jrgba(g, &edge);
        jgraphics_set_line_width(g, kOutlineWidth);
        jgraphics_stroke(g);
        jgraphics_path_destroy(band);
    } else {
        jgraphics_append_path(g, path);
        jgraphics_stroke(g);
    }
}

bool needs_rebuild(_jpatchline *l)
{
    double start = 0;
    jpatchline_curvedanimator_state(&start, nullptr, nullptr);
    return l->l_pathcurveheight != jpatchline_patchercurveheight(l) ||
           l->l_pathcurved != jpatchline_getcurved() || start > 0 || l->l_animation;
}

} // namespace

namespace kiv_cord {

void install_paint_methods()
{
    jpatchline_addpaintmethod(S("signal"), kiv::as_method(paint_signal));
    jpatchline_addpaintmethod(S("vrt_matrix"), kiv::as_method(paint_vrt_matrix));
    jpatchline_addpaintmethod(S("vrt_gl_texture"), kiv::as_method(paint_vrt_gl_texture));
}

void free_path(_jpatchline *l)
{
    drop_path(l);
}

} // namespace kiv_cord

extern "C" {

void jpatchline_addpaintmethod(symbol *type, method fn)
{
    if (type && fn)
        paint_methods()[type] = kiv::fn_cast<PaintFn>(fn);
}

void jpatchline_initpaintmethod(_jpatchline *l)
{
    if (!l)
        return;
    l->l_paintmethod = nullptr;
    symbol *type = nullptr;
    if (l->l_outlet)
        type = outlet_gets2(l->l_outlet, nullptr, nullptr);
    else if (l->l_inlet)
        type = jpatchline_gettype(l);
    if (!type)
        type = l->l_defpaintmethod;
    if (!type)
        return;
    auto it = paint_methods().find(type);
    if (it != paint_methods().end())
        l->l_paintmethod = reinterpret_cast<void *>(it->second);
}

void jpatchline_updatepath(_jpatchline *l)
{
    t_jgraphics *g = builder();
    if (!l || !g)
        return;
    const Motion m = motion_of(l);
    const double h = jpatchline_curveheight(l);
    // The patcher's height is kept, not the reduced one, so that a level
    // cord is not rebuilt at every paint.
    l->l_pathcurveheight = jpatchline_patchercurveheight(l);
    const bool curved = m.forced || jpatchline_getcurved();
    l->l_pathcurved = m.forced ? 1 : jpatchline_getcurved();
    const double d = kOutline && static_cast<long>(kCordWidth) % 2 == 0 ? 0 : 0.5;

    jgraphics_new_path(g);
    drop_path(l);
    l->l_bounds = _jrect{0, 0, 0, 0};
    double sx, sy;
    if (!moving_point(l, m, true, &sx, &sy))
        return; // nothing to draw from: no path
    const long n = mid_count(l);
    const double *bends = mid_points(l);
    jgraphics_move_to(g, pix(sx, d), pix(sy, d));
    double px = sx, py = sy;
    for (long i = 0; i < n; i++) {
        const double bx = bends[2 * i], by = bends[2 * i + 1];
        if (i == 0 && curved_loose_segment(l, curved))
            curve_segment(g, h, m.a, d, px, py, bx, by);
        else
            jgraphics_line_to(g, pix(bx, d), pix(by, d));
        px = bx;
        py = by;
    }
    double ex, ey;
    if (!moving_point(l, m, false, &ex, &ey)) {
        if (n > 0)
            jgraphics_arc(g, px + d, py + d, 2, 0, 2 * M_PI);
    } else if (curved && (n == 0 || (n == 1 && curved_loose_segment(l, curved)))) {
        curve_segment(g, h, m.a, d, px, py, ex, ey);
    } else {
        jgraphics_line_to(g, pix(ex, d), pix(ey, d));
    }
    jgraphics_path_roundcorners(g, curved ? kCurvedCornerRadius * h : kCornerRadius);
    double x1, y1, x2, y2;
    jgraphics_fill_extents(g, &x1, &y1, &x2, &y2);
    const double margin = l->l_box1 && l->l_box2 ? 2 : 3;
    l->l_bounds = _jrect{x1 - margin, y1 - margin, x2 - x1 + 2 * margin, y2 - y1 + 2 * margin};
    l->l_path = jgraphics_copy_path(g);
    jgraphics_new_path(g);
}

t_jpath *jpatchline_getpath(_jpatchline *l)
{
    if (!l)
        return nullptr;
    if (!l->l_path)
        jpatchline_updatepath(l);
    return static_cast<t_jpath *>(l->l_path);
}

long jpatchline_getbounds(_jpatchline *l, _jrect *r)
{
    if (!l || !r)
        return -1;
    if (!l->l_path)
        jpatchline_updatepath(l);
    *r = l->l_path ? l->l_bounds : _jrect{0, 0, 0, 0};
    return 0;
}

void jpatchline_paint(_jpatchline *l, object *view, long selected, long flag)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!l || !g)
        return;
    if (needs_rebuild(l) || !l->l_path)
        jpatchline_updatepath(l);
    auto *path = static_cast<t_jpath *>(l->l_path);
    if (!path)
        return;
    if (l->l_paintmethod)
        reinterpret_cast<PaintFn>(l->l_paintmethod)(l, view, selected, flag);
    else
        paint_control(l, g);
    jgraphics_set_dash(g, nullptr, 0, 0);

    if ((l->l_box1 == nullptr) != (l->l_box2 == nullptr)) {
        double x, y;
        const long rc = l->l_box1 ? jpatchline_getendpoint(l, &x, &y)
                                  : jpatchline_getstartpoint(l, &x, &y);
        if (rc == 0) {
            jgraphics_new_path(g);
            jgraphics_ellipse(g, x - kLooseEndDiameter / 2, y - kLooseEndDiameter / 2,
                              kLooseEndDiameter, kLooseEndDiameter);
            jgraphics_set_source_jrgba(g, &kLooseEndColour);
            jgraphics_fill(g);
        }
    }
    if (selected && !l->l_editactive) {
        jgraphics_new_path(g);
        jgraphics_append_path(g, path);
        jgraphics_set_line_cap(g, 0); // butt
        jgraphics_set_line_width(g, kSelectionWidth);
        jgraphics_set_source_jrgba(g, &kSelectionColour);
        jgraphics_stroke(g);
    }
}

} // extern "C"
