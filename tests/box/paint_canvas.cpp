/*
 * Gives paint tests an in-memory ARGB image to draw into and measure. The constructor makes a
 * surface and a context on it, paint() lends that context to the view while a callback draws, and
 * the queries read pixels back through at(). Nothing clears the image between paints, so drawings
 * accumulate.
 */
#include "box/paint_canvas.h"

#include "support/files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ptest {

// g_ is built from surface_, so surface_ must stay declared before it: members initialise in
// declaration order.
Canvas::Canvas(object *view, long width, long height)
    : view_(view), w_(width), h_(height),
      surface_(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, width, height)),
      g_(jgraphics_create(surface_))
{
    jgraphics_set_source_rgba(g_, 1, 1, 1, 1);
    jgraphics_rectangle_fill_fast(g_, 0, 0, static_cast<double>(w_), static_cast<double>(h_));
}

Canvas::~Canvas()
{
    jgraphics_destroy(g_);
    jgraphics_surface_destroy(surface_);
}

void Canvas::paint(double x, double y, const std::function<void()> &fn)
{
    jgraphics_save(g_);
    jgraphics_translate(g_, x, y);
    {
        // The inner block ends this scope before the context's state is restored below.
        kiv::view::PaintContextScope scope(view_, g_);
        fn();
    }
    jgraphics_restore(g_);
}

_jrgba Canvas::at(long x, long y) const
{
    _jrgba c{};
    jgraphics_image_surface_get_pixel(surface_, x, y, &c);
    return c;
}

_jrect Canvas::bounds(const std::function<bool(const _jrgba &)> &keep) const
{
    // The box starts inverted, so the first kept pixel sets all four edges; x1 stays -1 only when
    // none is kept.
    long x0 = w_, y0 = h_, x1 = -1, y1 = -1;
    for (long y = 0; y < h_; y++)
        for (long x = 0; x < w_; x++)
            if (keep(at(x, y))) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return {0, 0, 0, 0};
    // Edges are inclusive, hence the + 1: kept columns 4 to 6 give x 4, width 3.
    return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

long Canvas::count(const std::function<bool(const _jrgba &)> &keep) const
{
    long n = 0;
    for (long y = 0; y < h_; y++)
        for (long x = 0; x < w_; x++)
            n += keep(at(x, y)) ? 1 : 0;
    return n;
}

void Canvas::save(const std::string &name) const
{
    const char *dir = std::getenv("KIV_PAINT_IMAGES");
    if (!dir)
        return;
    std::filesystem::create_directories(dir);
    const std::string file = name + ".png";
    jgraphics_image_surface_writepng(surface_, file.c_str(), kivtest::register_path(dir), 72);
}

bool near(const _jrgba &a, const _jrgba &b, double tol)
{
    // Alpha counts too: equal red, green and blue do not match if opacity differs by more than
    // tol.
    return std::fabs(a.red - b.red) <= tol && std::fabs(a.green - b.green) <= tol &&
           std::fabs(a.blue - b.blue) <= tol && std::fabs(a.alpha - b.alpha) <= tol;
}

double lightness(const _jrgba &c)
{
    return (c.red + c.green + c.blue) / 3;
}

std::string to_string(const _jrgba &c)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.3f %.3f %.3f %.3f)", c.red, c.green, c.blue, c.alpha);
    return buf;
}

} // namespace ptest
