/*
 * Computes canvas geometry and scroll steps from plain numbers, without keeping state between
 * calls, so each call must be given all that its result depends on. The extent is built by
 * widening a rectangle, correcting it for scroll bars and clamping it last. The two brush
 * functions work as a pair: the pixel length and residue from brush_axis() are what brush_anchor()
 * needs to place the repeated image. scroll_step() is called again with the position it returned
 * until it reports done.
 */
#include "view/canvasmath.h"

#include "view/zoomcontroller.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

CanvasExtent canvas_extent(const CanvasExtentInput &in)
{
    const CanvasRect &s = in.span;
    const double spanRight = s.x + s.width, spanBottom = s.y + s.height;
    CanvasExtent e;
    e.left = std::min(s.x, 0.0);
    e.top = std::min(s.y, 0.0);
    e.right = std::max(in.ownWidth, spanRight);
    e.bottom = std::max(in.ownHeight, spanBottom);
    if (in.hasMinimumViewSpan) {
        const CanvasRect &m = in.minimumViewSpan;
        e.left = std::min(e.left, m.x);
        e.top = std::min(e.top, m.y);
        e.right = std::max(e.right, m.x + m.width);
        e.bottom = std::max(e.bottom, m.y + m.height);
    }
    e.right = std::max(e.right, in.vx1);
    e.bottom = std::max(e.bottom, in.vy1);
    // A horizontal bar takes T pixels of height. With H 300 and T 10, boxes 295 high no longer fit
    // in 290, so the bottom grows by 10 to let them scroll clear; boxes 200 high fit, so it
    // shrinks by 10 and the bar does not cause vertical scrolling by itself. The second branch
    // does the same for a vertical bar.
    if (in.zoom <= 1) {
        const double W = in.viewportWidth, H = in.viewportHeight, T = in.scrollBarThickness;
        const double spanW = std::round(spanRight) - std::round(std::min(s.x, 0.0));
        const double spanH = std::round(spanBottom) - std::round(std::min(s.y, 0.0));
        if (e.right - e.left > W && in.hBarEnabled) {
            if (spanH > H - T && in.vBarEnabled)
                e.bottom += T;
            else if (!in.overlayBars)
                e.bottom -= T;
        } else if (e.right - e.left <= W && e.bottom - e.top > H && in.vBarEnabled) {
            if (spanW > W - T && in.hBarEnabled)
                e.right += T;
            else if (!in.overlayBars)
                e.right -= T;
        }
    }
    // Taking off the bar thickness may have cut into the boxes, so their far edges are put back
    // before the clamp.
    e.right = std::max(e.right, spanRight);
    e.bottom = std::max(e.bottom, spanBottom);
    const double lim = canvas_limit(in.zoom);
    e.left = std::clamp(e.left, -lim, lim);
    e.top = std::clamp(e.top, -lim, lim);
    // One pixel short of the world's far edge, so the content never asks
    // for more than the world holds.
    const double far = lim - 1.0 / (in.zoom > 0 ? in.zoom : 1.0);
    e.right = std::clamp(e.right, -lim, far);
    e.bottom = std::clamp(e.bottom, -lim, far);
    return e;
}

bool box_shows(bool locked, bool presentation, bool hidden, bool inPresentation)
{
    return (!locked || !hidden) && (!presentation || inPresentation);
}

bool cord_shows(bool locked, bool presentation, bool hidden)
{
    return !presentation && !(locked && hidden);
}

// For a cell of 15.3 pixels, 33 cells span 504.9, so the image is 505 pixels long with a residue
// of 0.1. A cell that is not above zero, NaN included, gives an empty axis.
BrushAxis brush_axis(double cell)
{
    BrushAxis a;
    if (!(cell > 0))
        return a;
    a.cells = cell < 512 ? canvas_round(512.0 / cell) : 1;
    if (a.cells < 1)
        a.cells = 1;
    a.pixels = canvas_round(a.cells * cell);
    a.residue = a.pixels - a.cells * cell;
    return a;
}

// Each repeat of the rounded image drifts by the residue, so the drift of the whole images before
// the view position is taken off. With cell 15.3, residue 0.1, image 505, origin 40 and position
// 10100, the part cell is 9 and the drift over 20 images is 2, giving 7.
int brush_anchor(int originPixel, double cell, double residue, int viewPosition,
                 int imagePixels)
{
    if (!(cell > 0) || imagePixels <= 0)
        return 0;
    const double ratio = originPixel / cell;
    const double frac = ratio - std::trunc(ratio);
    const int whole = viewPosition / imagePixels;
    return canvas_round(frac * cell) - canvas_round(residue * whole);
}

// Each tick divides the distance still left by the ticks still left, so rounding does not add up:
// 100 pixels with 50 ms left at a period of 20 is two steps, and this one moves 50.
ScrollStep scroll_step(int64_t endTime, int64_t now, int period, int curX, int curY,
                       int targetX, int targetY)
{
    ScrollStep st{targetX, targetY, true};
    const int64_t steps = period > 0 ? (endTime - now) / period : 0;
    if (steps < 1)
        return st;
    const int dx = canvas_round(double(targetX - curX) / double(steps));
    const int dy = canvas_round(double(targetY - curY) / double(steps));
    // When both moves round to zero the scroll would stand still, so it jumps to the target: 3
    // pixels over 10 steps is 0.3 a tick.
    if (dx == 0 && dy == 0)
        return st;
    st.x = curX + dx;
    st.y = curY + dy;
    st.done = false;
    return st;
}

// Integer division drops overshoots below 5 to no movement. Only the far side is capped: a
// position of -1000 gives -200.
int autoscroll_step(int pos, int visible)
{
    int over = 0;
    if (pos < 0)
        over = pos;
    else if (pos > visible)
        over = pos - visible;
    if (over > 504)
        return 100;
    return over / 5;
}

} // namespace kiv::view
