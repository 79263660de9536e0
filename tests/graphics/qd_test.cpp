// The pen-drawing calls: colours in 16 bits, the pen's lines and caps,
// integer and float rectangles, shapes and recorded polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/qd.h"
#include "kiv.h"
#include "patcher/jpatcher.h"

namespace {

// Drives the qd drawing calls and reads their effect back from pixels, from the context's state or
// from the values the calls fill in. Every test gets a 60 x 60 ARGB surface, a context on it and a
// qd that draws through that context. Pen place, pen size and colours stay in the qd from one call
// to the next and paint stays on the surface, so the order of calls within a test matters and
// several tests clear the surface between steps.
class QdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        surface_ = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 60, 60);
        g_ = jgraphics_create(surface_);
        qd_ = qd_new(g_);
        ASSERT_NE(qd_, nullptr);
    }
    void TearDown() override
    {
        // Goes in the reverse order of SetUp, because the qd keeps a pointer to the context and
        // the context draws on the surface.
        object_free(qd_);
        jgraphics_destroy(g_);
        jgraphics_surface_destroy(surface_);
    }
    juce::Colour at(long x, long y) const
    {
        _jrgba c{};
        jgraphics_image_surface_get_pixel(surface_, x, y, &c);
        return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    }
    // Partly covered pixels count as drawn too, since an alpha above 0 is enough.
    bool drawn(long x, long y) const { return at(x, y).getAlpha() != 0; }

    t_jsurface *surface_ = nullptr;
    t_jgraphics *g_ = nullptr;
    t_qd *qd_ = nullptr;
};

TEST_F(QdTest, ColoursConvertBetweenSixteenBitsAndUnitValues)
{
    struct Case {
        double unit;
        unsigned short bits;
    } to16[] = {{1.0, 65535}, {0.0, 0}, {0.5, 32768}, {2.0, 65535}, {-1.0, 0}, {NAN, 0}};
    // Unit values are scaled by 65535 and rounded, so 0.5 gives 32767.5 and then 32768. Values
    // outside 0 to 1 are held to the ends, and NaN becomes 0.
    for (const Case &c : to16) {
        const _jrgba j{c.unit, c.unit, c.unit, 1};
        // Starts at 1 in each channel, so the cases that expect 0 pass only if the call wrote it.
        t_qd_rgb out{1, 1, 1};
        qd_JRGBAToRGBColor(&j, &out);
        EXPECT_EQ(out.red, c.bits) << c.unit;
        EXPECT_EQ(out.blue, c.bits) << c.unit;
    }
    const t_qd_rgb full{65535, 0, 32768};
    _jrgba j{};
    qd_RGBColorToJRGBA(&full, &j);
    EXPECT_EQ(j.red, 1.0);
    EXPECT_EQ(j.green, 0.0);
    EXPECT_DOUBLE_EQ(j.blue, 32768.0 / 65535.0);
    EXPECT_EQ(j.alpha, 1.0);
    // The foreground is the context's source; the background only erases.
    qd_RGBForeColor(qd_, &full);
    t_qd_rgb back{};
    qd_GetForeColor(qd_, &back);
    EXPECT_EQ(back.red, 65535);
    EXPECT_EQ(back.blue, 32768);
    EXPECT_EQ(g_->state->colour, juce::Colour::fromFloatRGBA(1, 0, float(j.blue), 1));
    qd_BoxcolorIndexForeColor(qd_, 1);
    _jrgba box1{};
    set_jrgba_from_boxcolor_index(1, &box1);
    _jrgba fore{};
    qd_GetForeJColor(qd_, &fore);
    EXPECT_EQ(fore.red, box1.red);
    EXPECT_EQ(fore.green, box1.green);
    // The operation colour keeps its alpha through a reset.
    const _jrgba op{0.1, 0.2, 0.3, 0.4};
    qd_SetOpJColor(qd_, &op);
    qd_initialize(qd_, g_);
    _jrgba after{};
    qd_GetOpJColor(qd_, &after);
    EXPECT_EQ(after.red, 0);
    EXPECT_EQ(after.alpha, 0.4);
}

TEST_F(QdTest, LinesAreMovedByHalfThePenWithSquareCapsUnlessSlanted)
{
    struct Case {
        double x, y;
        long cap;
    } cases[] = {{10, 0, 2}, {0, 10, 2}, {0, 0, 2}, {10, 10, 1}};
    for (const Case &c : cases) {
        qd_MoveTo(qd_, 0, 0);
        qd_LineTo(qd_, c.x, c.y);
        // Lines along one axis and the line of no length take cap 2, the square one. Only (10,
        // 10), which moves in both x and y, takes cap 1.
        EXPECT_EQ(jgraphics_get_line_cap(g_), c.cap) << c.x << "," << c.y;
        double px = 0, py = 0;
        qd_GetPenLoc(qd_, &px, &py);
        EXPECT_EQ(px, c.x);
        EXPECT_EQ(py, c.y);
    }
    // From (0, 0) to (10, 0) with a 1 x 1 pen: the stroke runs along y 0.5
    // and its square cap covers x from 0 to 11.
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    qd_MoveTo(qd_, 0, 0);
    qd_LineTo(qd_, 10, 0);
    EXPECT_TRUE(drawn(0, 0));
    EXPECT_TRUE(drawn(10, 0));
    // x 12 lies past the cap's end at 11, and y 2 lies below a stroke that covers y 0 to 1.
    EXPECT_FALSE(drawn(12, 0));
    EXPECT_FALSE(drawn(5, 2));
    qd_Line(qd_, 0, 5);
    double px = 0, py = 0;
    qd_GetPenLoc(qd_, &px, &py);
    EXPECT_EQ(py, 5);
}

TEST_F(QdTest, RectangleArithmetic)
{
    t_qd_rect r{};
    const _jrect f{1.7, 2.9, 3.5, 4.5};
    // The edges are cut to whole numbers, not the size: right is 1.7 + 3.5 = 5.2, so 5, while the
    // cut left and width would add up to 4.
    qd_TRectToRect(&f, &r);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 5);
    EXPECT_EQ(r.bottom, 7);
    // Here the origin is dropped and the size itself is cut: 3.5 by 4.5 gives 3 by 4.
    qd_TRectToRectZero(&f, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    qd_SetRect(&r, 10, 20, 30, 60);
    qd_InsetRect(&r, 2, 5);
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.right, 28);
    EXPECT_EQ(r.top, 25);
    EXPECT_EQ(r.bottom, 55);
    // The inset rectangle 12, 25, 28, 55 becomes 10, 30, 26, 60, which is 16 wide and 30 high as a
    // float rectangle.
    qd_OffsetRect(&r, -2, 5);
    _jrect t{};
    qd_RectToTRect(&r, &t);
    EXPECT_TRUE(qd_EqualTRect(&t, std::vector<_jrect>{{10, 30, 16, 30}}.data()));
    // An inset takes its amount off both sides, so the width falls by 2 and the height by 4. The
    // result spans x 12 to 26 and y 33 to 59, the corners tested below.
    qd_InsetTRect(&t, 1, 2);
    qd_OffsetTRect(&t, 1, 1);
    EXPECT_TRUE(qd_EqualTRect(&t, std::vector<_jrect>{{12, 33, 14, 26}}.data()));
    // Edges included.
    EXPECT_TRUE(qd_TPtInTRect(&t, 26, 59));
    EXPECT_TRUE(qd_TPtInTRect(&t, 12, 33));
    EXPECT_FALSE(qd_TPtInTRect(&t, 26.01, 40));
    // Past the 16-bit range a side is held, not wrapped.
    const _jrect huge{1e9, -1e9, NAN, 1};
    qd_TRectToRect(&huge, &r);
    EXPECT_EQ(r.left, 32767);
    EXPECT_EQ(r.top, -32768);
    EXPECT_EQ(r.right, 0);
}

TEST_F(QdTest, EraseFillsWithTheBackgroundAndKeepsTheForegroundAsSource)
{
    const t_qd_rgb green{0, 65535, 0};
    qd_RGBBackColor(qd_, &green);
    // Sets a foreground that differs from the background, so that an erase leaving green as the
    // context's source would show.
    qd_White(qd_);
    t_qd_rect r{};
    qd_SetRect(&r, 0, 0, 20, 20);
    qd_EraseRect(qd_, &r);
    EXPECT_EQ(at(10, 10), juce::Colours::lime);
    EXPECT_EQ(g_->state->colour, juce::Colours::white);
    qd_SetRect(&r, 30, 30, 40, 40);
    qd_PaintRect(qd_, &r);
    EXPECT_EQ(at(35, 35), juce::Colours::white);
    EXPECT_FALSE(drawn(45, 45));
}

TEST_F(QdTest, ShapesPaintInsideAndFrameAlongTheirRectangle)
{
    t_qd_rect r{};
    qd_SetRect(&r, 10, 10, 50, 50);
    // The 4 x 4 pen lies inside the rectangle, so at y 30 the ring's left side covers x 10 to 14.
    qd_PenSize(qd_, 4, 4);
    qd_FrameOval(qd_, &r);
    EXPECT_TRUE(drawn(12, 30)) << "the left side of the ring";
    EXPECT_FALSE(drawn(30, 30)) << "hollow";
    EXPECT_FALSE(drawn(8, 30)) << "inside the rectangle";
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    qd_PaintOval(qd_, &r);
    EXPECT_TRUE(drawn(30, 30));
    // The corner point is about 25 from the centre (30, 30), outside the radius of 20.
    EXPECT_FALSE(drawn(12, 12));
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    // A quarter pie from the top clockwise: the upper right quarter.
    qd_PaintArc(qd_, &r, 0, 90);
    EXPECT_TRUE(drawn(40, 20));
    EXPECT_FALSE(drawn(20, 20));
    EXPECT_FALSE(drawn(40, 40));
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    qd_FrameRoundRect(qd_, &r, 10, 10);
    EXPECT_TRUE(drawn(30, 11));
    EXPECT_FALSE(drawn(30, 30));
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    qd_PaintRoundRect(qd_, &r, 10, 10);
    EXPECT_TRUE(drawn(30, 30));
    qd_FrameRect(qd_, &r);
    qd_FrameArc(qd_, &r, 90, 180);
}

TEST_F(QdTest, PolygonsRecordOnlyWhileOpenAndCloseOnce)
{
    EXPECT_EQ(qd_ClosePoly(qd_), nullptr) << "nothing open";
    qd_OpenPoly(qd_);
    qd_OpenRgn(qd_); // a polygon is open: no region starts
    EXPECT_EQ(qd_CloseRgn(qd_), nullptr);
    qd_MoveTo(qd_, 10, 10);
    qd_LineTo(qd_, 50, 10);
    qd_LineTo(qd_, 30, 50);
    EXPECT_FALSE(drawn(30, 10)) << "lines of an open polygon are recorded, not drawn";
    t_jpath *poly = qd_ClosePoly(qd_);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(qd_ClosePoly(qd_), nullptr) << "closed already";
    qd_PaintPoly(qd_, poly);
    // At y 20 the triangle spans x 15 to 45, and at y 40 only 25 to 35, which leaves (12, 40)
    // outside.
    EXPECT_TRUE(drawn(30, 20));
    EXPECT_FALSE(drawn(12, 40));
    jgraphics_image_surface_clear(surface_, 0, 0, 60, 60);
    qd_PenSize(qd_, 3, 3);
    qd_FramePoly(qd_, poly);
    EXPECT_TRUE(drawn(30, 10));
    EXPECT_FALSE(drawn(30, 25));
    qd_KillPoly(qd_, poly);

    qd_OpenRgn(qd_);
    qd_MoveTo(qd_, 0, 0);
    qd_LineSegment(qd_, 0, 0, 20, 0);
    qd_LineTo(qd_, 20, 20);
    t_jpath *rgn = qd_CloseRgn(qd_);
    ASSERT_NE(rgn, nullptr);
    qd_FrameRgn(qd_, rgn);
    qd_PaintRgn(qd_, rgn);
    qd_DisposeRgn(qd_, rgn);
}

TEST_F(QdTest, PixelsAndStateCopies)
{
    const t_qd_rgb blue{0, 0, 65535};
    qd_SetCPixel(surface_, 3, 4, &blue);
    t_qd_rgb got{};
    qd_GetCPixel(surface_, 3.9, 4.2, &got);
    EXPECT_EQ(got.blue, 65535);
    // The variable still holds the blue just read, so 0 shows that coordinates off the surface
    // overwrite it.
    qd_GetCPixel(surface_, 1e300, NAN, &got);
    EXPECT_EQ(got.blue, 0);

    t_qd *other = qd_new(nullptr);
    qd_PenSize(other, 5, 6);
    qd_MoveTo(other, 7, 8);
    // Given a value that qd_ does not have, so that a copy of this field would be noticed.
    other->poly_word = 9;
    qd_copystate(qd_, other);
    EXPECT_EQ(qd_->pen_width, 5);
    EXPECT_EQ(qd_->pen_x, 7);
    EXPECT_EQ(qd_->g, g_) << "the context stays";
    EXPECT_EQ(qd_->poly_word, 0) << "the polygon word stays";
    qd_PenNormal(qd_);
    EXPECT_EQ(qd_->pen_height, 1);
    // A qd without a context draws nothing and does not crash.
    t_qd_rect r{};
    qd_SetRect(&r, 0, 0, 10, 10);
    qd_PaintOval(other, &r);
    qd_LineTo(other, 3, 3);
    object_free(other);
}

} // namespace
