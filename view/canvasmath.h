/*
 * The arithmetic of a patcher view's canvas, free of components so that
 * each rule can be checked on its own: the scrollable extent, which items
 * show under lock and presentation, the grid brush's size, and the steps
 * of animated and automatic scrolling.
 */
#ifndef KIV_VIEW_CANVASMATH_H
#define KIV_VIEW_CANVASMATH_H

#include <cstdint>

namespace kiv::view {

struct CanvasRect {
    double x = 0, y = 0, width = 0, height = 0;
};

/* What the extent of the canvas depends on. Visible corners and span are
 * canvas units; the viewport's sizes and the bar thickness are pixels. */
struct CanvasExtentInput {
    double vx1 = 0, vy1 = 0; // far corner of the visible canvas rectangle
    CanvasRect span;         // all boxes shown in the view (zero when none)
    double ownWidth = 0, ownHeight = 0;
    bool hasMinimumViewSpan = false;
    CanvasRect minimumViewSpan;
    double zoom = 1;
    int viewportWidth = 0, viewportHeight = 0, scrollBarThickness = 0;
    bool hBarEnabled = true, vBarEnabled = true, overlayBars = false;
};

struct CanvasExtent {
    double left = 0, top = 0, right = 0, bottom = 0;
};

/* The canvas rectangle the content must hold: every box, the canvas
 * origin, the minimum view span and the visible area's far edges, with the
 * room scroll bars take at zoom 1 and below; clamped to what the world
 * holds at this zoom. */
CanvasExtent canvas_extent(const CanvasExtentInput &in);

/* Whether a box shows: hidden boxes only while unlocked, and in
 * presentation only boxes included in it. */
bool box_shows(bool locked, bool presentation, bool hidden, bool inPresentation);
/* Whether a cord shows: never in presentation, hidden ones only while
 * unlocked. */
bool cord_shows(bool locked, bool presentation, bool hidden);

/* One axis of the grid brush: a whole number of cells about 512 pixels
 * long (one cell from 512 up), its whole-pixel length and the difference
 * between that length and the cells' exact span. */
struct BrushAxis {
    long cells = 0;
    int pixels = 0;
    double residue = 0;
};
BrushAxis brush_axis(double cellPixels);
/* Above this many pixels per cell the grid is drawn line by line: a brush
 * would be one cell of that size. */
inline constexpr double kBrushMaxCell = 2048.0;
/* The tile anchor on one axis: keeps grid points on multiples of the cell
 * from the canvas origin though the image length is rounded. */
int brush_anchor(int originPixel, double cellPixels, double residue, int viewPosition,
                 int imagePixels);

/* One tick of an animated scroll, in signed arithmetic on the clock so a
 * late tick lands on the target. done is set when the position is now the
 * target. */
struct ScrollStep {
    int x = 0, y = 0;
    bool done = false;
};
ScrollStep scroll_step(int64_t endTime, int64_t now, int period, int curX, int curY,
                       int targetX, int targetY);

/* The automatic scroll of one axis while the mouse is dragged at pos
 * (relative to the viewport) beyond the visible length: a fifth of the
 * overshoot, at most 100 beyond the far edge. */
int autoscroll_step(int pos, int visible);

} // namespace kiv::view

#endif
