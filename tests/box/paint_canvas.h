// An image to paint boxes and cords into headless, as a view would: a
// white surface, a drawing context on it set as the view's current one,
// and pixel queries with a tolerance for anti-aliased edges.
#pragma once

#include <functional>
#include <string>

#include "kiv.h"
#include "view/paintcontext.h"

namespace ptest {

class Canvas {
public:
    // A white image of that size, painted through view (any object).
    Canvas(object *view, long width, long height);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    t_jgraphics *graphics() const { return g_; }
    object *view() const { return view_; }

    // Runs fn with the context set on the view and its origin moved to
    // (x, y), as the view places a box's top-left corner.
    void paint(double x, double y, const std::function<void()> &fn);

    _jrgba at(long x, long y) const;
    // The smallest rectangle holding every pixel for which keep answers
    // true; width and height 0 when none does.
    _jrect bounds(const std::function<bool(const _jrgba &)> &keep) const;
    long count(const std::function<bool(const _jrgba &)> &keep) const;
    // Writes the image as name.png into the folder named by the
    // environment variable KIV_PAINT_IMAGES, when it is set (to look at).
    void save(const std::string &name) const;

    long width() const { return w_; }
    long height() const { return h_; }

private:
    object *view_;
    long w_, h_;
    t_jsurface *surface_;
    t_jgraphics *g_;
};

// Each channel within tol of the expected colour's.
bool near(const _jrgba &a, const _jrgba &b, double tol = 0.04);
// (red + green + blue) / 3.
double lightness(const _jrgba &c);
std::string to_string(const _jrgba &c);

} // namespace ptest
