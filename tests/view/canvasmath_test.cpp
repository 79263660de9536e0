// The arithmetic of the canvas: its scrollable extent, coordinate
// conversions and zoom requests, what shows under lock and presentation,
// the grid brush, and the steps of animated and automatic scrolling.
#include <gtest/gtest.h>

#include "view/canvasmath.h"
#include "view/zoomcontroller.h"

#include <cstdint>

namespace {

using namespace kiv::view;

// A viewport of 400 x 300 with 15-pixel bars, at zoom 1, showing the
// canvas from (0, 0); own size 400 x 300.
CanvasExtentInput base()
{
    CanvasExtentInput in;
    in.vx1 = 400;
    in.vy1 = 300;
    in.ownWidth = 400;
    in.ownHeight = 300;
    in.viewportWidth = 400;
    in.viewportHeight = 300;
    in.scrollBarThickness = 15;
    return in;
}

TEST(CanvasExtent, FollowsBoxesOriginViewSpanAndBars)
{
    struct Case {
        const char *name;
        void (*setup)(CanvasExtentInput &);
        CanvasExtent want;
    };
    const Case cases[] = {
        {"empty patcher: the view itself", [](CanvasExtentInput &) {}, {0, 0, 400, 300}},
        {"boxes left of and above the origin",
         [](CanvasExtentInput &in) { in.span = {-50, -20, 100, 60}; },
         // 450 wide overflows 400; the span fits the height: the bar's
         // room comes off the bottom.
         {-50, -20, 400, 285}},
        {"scrolled right of and below every box: reaches the visible edges",
         [](CanvasExtentInput &in) {
             in.span = {10, 10, 50, 50};
             in.vx1 = 900;
             in.vy1 = 700;
         },
         // Both overflow the viewport: the horizontal overflow with a span
         // that fits takes the bar's room off the bottom.
         {0, 0, 900, 685}},
        {"minimum view span grows every side",
         [](CanvasExtentInput &in) {
             in.hasMinimumViewSpan = true;
             in.minimumViewSpan = {-30, -40, 500, 380};
         },
         // 530 wide overflows 400; the span (none) fits the height.
         {-30, -40, 470, 325}},
        {"wide boxes and tall boxes: both bars take room",
         [](CanvasExtentInput &in) { in.span = {0, 0, 800, 600}; },
         {0, 0, 800, 615}},
        {"only tall: right grows when the span is wider than the room",
         [](CanvasExtentInput &in) { in.span = {0, 0, 390, 600}; },
         {0, 0, 415, 600}},
        {"only tall, narrow span: right shrinks",
         [](CanvasExtentInput &in) { in.span = {0, 0, 100, 600}; },
         {0, 0, 385, 600}},
        {"overlay bars never shrink",
         [](CanvasExtentInput &in) {
             in.span = {0, 0, 100, 600};
             in.overlayBars = true;
         },
         {0, 0, 400, 600}},
        {"no correction above zoom 1",
         [](CanvasExtentInput &in) {
             in.span = {0, 0, 100, 600};
             in.zoom = 2;
         },
         {0, 0, 400, 600}},
        {"disabled bar: nothing changes",
         [](CanvasExtentInput &in) {
             in.span = {0, 0, 100, 600};
             in.vBarEnabled = false;
         },
         {0, 0, 400, 600}},
        {"clamped to what the world holds at zoom 4",
         [](CanvasExtentInput &in) {
             in.zoom = 4;
             in.span = {-5e6, 0, 1e7, 10};
         },
         {-(1 << 23) / 4.0, 0, (1 << 23) / 4.0 - 0.25, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CanvasExtentInput in = base();
        c.setup(in);
        const CanvasExtent e = canvas_extent(in);
        EXPECT_DOUBLE_EQ(e.left, c.want.left);
        EXPECT_DOUBLE_EQ(e.top, c.want.top);
        EXPECT_DOUBLE_EQ(e.right, c.want.right);
        EXPECT_DOUBLE_EQ(e.bottom, c.want.bottom);
    }
}

TEST(CanvasCoordinates, ConvertAtZoomOneTwoAndAQuarter)
{
    struct Case {
        double zoom, x, y;
        int dx, dy; // world pixels from the origin
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0},       {1, 10.4, -10.4, 10, -10}, {1, -0.5, 0.5, 0, 1},
        {2, 10.25, 0, 21, 0},  {2, -10.25, 3, -20, 6},    {0.25, 10, -10, 3, -2},
        {0.25, 9000, 0, 2250, 0}, {4, 9000, -9000, 36000, -36000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " at " << c.x << ", " << c.y);
        ZoomController zc(nullptr, nullptr);
        zc.ZoomTo(c.zoom);
        int wx, wy;
        zc.canvasToWorld(c.x, c.y, wx, wy);
        EXPECT_EQ(wx - kWorldOrigin, c.dx);
        EXPECT_EQ(wy - kWorldOrigin, c.dy);
        double bx, by;
        zc.worldToCanvas(wx, wy, bx, by);
        EXPECT_DOUBLE_EQ(bx, c.dx / c.zoom);
        EXPECT_DOUBLE_EQ(by, c.dy / c.zoom);
    }
    ZoomController zc(nullptr, nullptr);
    int wx, wy;
    zc.canvasToWorld(0, 0, wx, wy);
    EXPECT_EQ(wx, 1 << 23);
    EXPECT_EQ(wy, 1 << 23);
}

TEST(CanvasCoordinates, ZoomRequestsNearOneOrNearTheCurrentFactor)
{
    EXPECT_EQ(zoom_normalise(1.005), 1.0);
    EXPECT_EQ(zoom_normalise(0.995), 1.0);
    EXPECT_EQ(zoom_normalise(0.99), 0.99);
    EXPECT_EQ(zoom_normalise(2.0), 2.0);
    EXPECT_FALSE(zoom_changes(2.0, 2.0));
    EXPECT_FALSE(zoom_changes(2.0, 2.0009));
    EXPECT_TRUE(zoom_changes(2.0, 2.002));
}

TEST(CanvasVisibility, LockPresentationAndHiddenDecide)
{
    // locked, presentation, hidden, included in presentation -> box, cord
    struct Case {
        bool locked, presentation, hidden, included, box, cord;
    };
    const Case cases[] = {
        {false, false, false, false, true, true},  {false, false, true, false, true, true},
        {true, false, false, false, true, true},   {true, false, true, false, false, false},
        {false, true, false, false, false, false}, {false, true, false, true, true, false},
        {false, true, true, true, true, false},    {true, true, true, true, false, false},
        {true, true, false, true, true, false},    {true, true, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locked << c.presentation << c.hidden << c.included);
        EXPECT_EQ(box_shows(c.locked, c.presentation, c.hidden, c.included), c.box);
        EXPECT_EQ(cord_shows(c.locked, c.presentation, c.hidden), c.cord);
    }
}

TEST(GridBrush, WholeCellsAboutHalfAKilopixel)
{
    struct Case {
        double cell;
        long cells;
        int pixels;
        double residue;
    };
    const Case cases[] = {
        {7, 73, 511, 0}, {10.5, 49, 515, 0.5}, {512, 1, 512, 0},
        {700.4, 1, 700, -0.4}, {0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        const BrushAxis a = brush_axis(c.cell);
        EXPECT_EQ(a.cells, c.cells);
        EXPECT_EQ(a.pixels, c.pixels);
        EXPECT_NEAR(a.residue, c.residue, 1e-9);
    }
    // The anchor keeps grid points on multiples of the cell from the
    // origin, moving back by the residue of each whole tile passed.
    EXPECT_EQ(brush_anchor(100, 10.5, 0.5, 0, 515), canvas_round((100 / 10.5 - 9) * 10.5));
    EXPECT_EQ(brush_anchor(100, 10.5, 0.5, 515 * 4 + 3, 515),
              canvas_round((100 / 10.5 - 9) * 10.5) - 2);
    EXPECT_EQ(brush_anchor(-21, 7, 0, 0, 511), 0);
}

TEST(Scrolling, AnimatedStepsEndOnTargetHoweverLate)
{
    // Linear: 200 ms left at 33 ms a tick is 6 steps.
    ScrollStep s = scroll_step(1200, 1000, 33, 0, 0, 600, -60);
    EXPECT_FALSE(s.done);
    EXPECT_EQ(s.x, 100);
    EXPECT_EQ(s.y, -10);
    // A tick after the end time (the unsigned difference would wrap).
    s = scroll_step(1200, 1300, 33, 5, 5, 600, -60);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.x, 600);
    EXPECT_EQ(s.y, -60);
    // Nothing left to move.
    s = scroll_step(5000, 1000, 33, 7, 7, 7, 7);
    EXPECT_TRUE(s.done);
    // Around the wrap of a 32-bit millisecond counter.
    const int64_t near = 0xFFFFFF00LL;
    s = scroll_step(near + 0x200, near + 0x300, 33, 0, 0, 40, 40);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.x, 40);
}

TEST(Scrolling, AutoScrollIsAFifthOfTheOvershoot)
{
    struct Case {
        int pos, visible, step;
    };
    const Case cases[] = {
        {450, 400, 10}, {1000, 400, 100}, {904, 400, 100}, {899, 400, 99},
        {200, 400, 0},  {-50, 400, -10},  {-600, 400, -120}, {404, 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(autoscroll_step(c.pos, c.visible), c.step);
    }
}

} // namespace
