// Drawing contexts drawn headless into image surfaces: the state stack and
// transforms, paths and shapes, sources and patterns, filling, stroking
// and clipping, the inputs that would hang or crash JUCE, and the
// lifetime of contexts on a caller's graphics object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "box/filldescription.h"
#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"

namespace {

// A context on a cleared ARGB surface.
struct Canvas {
    // The surface is made first because the context is created on it. Sizes are in surface pixels.
    explicit Canvas(int w = 64, int h = 64)
        : s(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h)), g(jgraphics_create(s))
    {}
    // The context goes before the surface it draws into, the reverse of the order in which they
    // were made.
    ~Canvas()
    {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    // A copy would hold the same two handles and destroy them a second time, so copying is ruled
    // out.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    // Coordinates are surface pixels, whatever transform the context has: with a scale of 2, user
    // x 10 is read back at column 20.
    _jrgba px(long x, long y) const
    {
        _jrgba c;
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return c;
    }
    // The current path's JUCE copy (base space).
    juce::Path path() const { return g->path; }

    // Must stay declared before g. Members are initialised in declaration order, and g is created
    // from s.
    t_jsurface *s;
    t_jgraphics *g;
};

::testing::AssertionResult colour_is(const _jrgba &c, double r, double gr, double b, double a,
                                     double tol = 0.02)
{
    // The default tolerance of 0.02 is about five 8-bit steps, enough for rounding and blending. A
    // NaN channel fails, since its comparisons are false. The result carries both colours, so a
    // failed expectation prints them.
    if (std::fabs(c.red - r) <= tol && std::fabs(c.green - gr) <= tol &&
        std::fabs(c.blue - b) <= tol && std::fabs(c.alpha - a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour (" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha
           << "), expected (" << r << ", " << gr << ", " << b << ", " << a << ")";
}

// Looks at alpha alone, because the colour channels of a fully transparent pixel carry no meaning.
// The small margin matches the default tolerance of colour_is.
bool clear(const _jrgba &c)
{
    return c.alpha < 0.02;
}

// One path element cut down to what the tests compare. In the lists below type 0 starts a subpath,
// 1 is a line and 4 closes the subpath.
struct Elem {
    int type;
    float x, y;
};

// The path's elements (type and first point) through the public listing.
std::vector<Elem> elems(t_jgraphics *g)
{
    t_jpath *p = jgraphics_copy_path(g);
    t_jgraphics_path_elem *e = nullptr;
    const long n = jgraphics_path_getpathelems(p, &e);
    std::vector<Elem> out;
    for (long i = 0; i < n; i++)
        out.push_back({e[i].type, e[i].x1, e[i].y1});
    // The listing and the path copy are two separate allocations with different release calls. The
    // elements have been copied into the vector by now, so the result depends on neither.
    sysmem_freeptr(e);
    jgraphics_path_destroy(p);
    return out;
}

// Measures a copy of the current path, so the context still has its path afterwards and a test can
// go on using it.
double path_length(t_jgraphics *g)
{
    t_jpath *p = jgraphics_copy_path(g);
    const double len = jgraphics_path_getlength(p);
    jgraphics_path_destroy(p);
    return len;
}

// One named check. The function is a plain pointer, so the lambdas in the tables cannot capture
// anything and each must build its own canvas.
struct Case {
    const char *name;
    void (*run)();
};

// googletest puts this string into the test's name, so the case names must be letters, digits or
// underscores, and must differ within one suite.
std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// The six empty classes exist to give each group of cases its own suite name. A table further down
// is bound to one of them, and the matching TEST_P runs whatever function the entry holds.
class StateStack : public ::testing::TestWithParam<Case> {};
class Paths : public ::testing::TestWithParam<Case> {};
class Sources : public ::testing::TestWithParam<Case> {};
class Painting : public ::testing::TestWithParam<Case> {};
class Hazards : public ::testing::TestWithParam<Case> {};
class Lifetime : public ::testing::TestWithParam<Case> {};

TEST_P(StateStack, Behaves)
{
    // An ASSERT inside a case returns from that lambda only. Nothing follows the call here, so the
    // test still ends at the failed check.
    GetParam().run();
}
TEST_P(Paths, Behaves)
{
    GetParam().run();
}
TEST_P(Sources, Behaves)
{
    GetParam().run();
}
TEST_P(Painting, Behaves)
{
    GetParam().run();
}
TEST_P(Hazards, ReturnAtOnceOrDrawNothing)
{
    // Many of these cases check little about the pixels: for inputs that could loop for ever,
    // coming back at all is the main result.
    GetParam().run();
}
TEST_P(Lifetime, Behaves)
{
    GetParam().run();
}

// ------------------------------------------------- context and state stack

INSTANTIATE_TEST_SUITE_P(
    Context, StateStack,
    ::testing::Values(Case{"TranslateThenScaleScalesFirst",
                           [] {
                               // The step added last acts first on a point. (1, 1) is scaled to
                               // (2, 2) and then moved by 10 to (12, 2).
                               Canvas c;
                               jgraphics_translate(c.g, 10, 0);
                               jgraphics_scale(c.g, 2, 2);
                               double x = 1, y = 1;
                               jgraphics_user_to_device(c.g, &x, &y);
                               EXPECT_EQ(x, 12);
                               EXPECT_EQ(y, 2);
                               // The same two steps the other way round: (1, 1) is moved to (11,
                               // 1) first and then doubled to (22, 2).
                               Canvas d;
                               jgraphics_scale(d.g, 2, 2);
                               jgraphics_translate(d.g, 10, 0);
                               x = 1, y = 1;
                               jgraphics_user_to_device(d.g, &x, &y);
                               EXPECT_EQ(x, 22);
                               EXPECT_EQ(y, 2);
                           }},
                      Case{"SaveRotateRestoreGivesTheMatrixBack",
                           [] {
                               Canvas c;
                               jgraphics_translate(c.g, 3, 4);
                               t_jmatrix before, after;
                               jgraphics_get_matrix(c.g, &before);
                               jgraphics_save(c.g);
                               jgraphics_rotate(c.g, 0.7);
                               jgraphics_set_line_width(c.g, 9);
                               jgraphics_restore(c.g);
                               jgraphics_get_matrix(c.g, &after);
                               // Compared byte for byte, because restore must bring back the
                               // stored matrix. Undoing the rotation by calculation would leave
                               // small rounding differences.
                               EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
                               // 1.0 is the width the context had before the save, as the test had
                               // not set one, so restore covers the line settings along with the
                               // matrix.
                               EXPECT_EQ(jgraphics_get_line_width(c.g), 1.0);
                           }},
                      Case{"RestoreWithoutSaveChangesNothing",
                           [] {
                               Canvas c;
                               jgraphics_translate(c.g, 3, 4);
                               jgraphics_set_line_width(c.g, 5);
                               // There is no saved state to go back to, so the translation and the
                               // line width set above must both survive this call.
                               jgraphics_restore(c.g);
                               t_jmatrix m;
                               jgraphics_get_matrix(c.g, &m);
                               EXPECT_EQ(m.x0, 3);
                               EXPECT_EQ(m.y0, 4);
                               EXPECT_EQ(jgraphics_get_line_width(c.g), 5);
                               jgraphics_set_source_rgb(c.g, 1, 0, 0);
                               jgraphics_rectangle(c.g, 0, 0, 2, 2);
                               jgraphics_fill(c.g);
                               // The rectangle at user (0, 0) lands on (3, 4) to (5, 6) through
                               // the translation that was kept, so (4, 5) lies inside it.
                               EXPECT_TRUE(colour_is(c.px(4, 5), 1, 0, 0, 1)) << "still draws";
                           }},
                      Case{"DeviceToUserUndoesUserToDevice",
                           [] {
                               Canvas c;
                               jgraphics_translate(c.g, 7, -3);
                               jgraphics_rotate(c.g, 0.4);
                               jgraphics_scale(c.g, 1.5, 0.5);
                               double x = 11, y = 13;
                               jgraphics_user_to_device(c.g, &x, &y);
                               jgraphics_device_to_user(c.g, &x, &y);
                               // The tolerance allows for single-precision rounding on the way
                               // there and back through a rotation and an uneven scale.
                               EXPECT_NEAR(x, 11, 1e-4);
                               EXPECT_NEAR(y, 13, 1e-4);
                           }},
                      Case{"SourceScaleAndOffsetActOnLaterColours",
                           [] {
                               Canvas c;
                               // The scale and the offset apply when a colour is set, so both must
                               // come before the source. Red 1 becomes 1 x 0.5 + 0.25 = 0.75; the
                               // other channels keep a scale of 1 and an offset of 0.
                               jgraphics_scale_source_rgba(c.g, 0.5, 1, 1, 1);
                               jgraphics_translate_source_rgba(c.g, 0.25, 0, 0, 0);
                               jgraphics_set_source_rgba(c.g, 1, 0, 0, 1);
                               // The cast checks that a solid pattern was made. The assertion
                               // after it stops the case before a null pointer is read.
                               auto *solid = dynamic_cast<t_jpattern_solid *>(c.g->state->source);
                               ASSERT_NE(solid, nullptr);
                               EXPECT_DOUBLE_EQ(solid->red, 0.75);
                               jgraphics_paint(c.g);
                               EXPECT_TRUE(colour_is(c.px(0, 0), 0.75, 0, 0, 1));
                           }},
                      Case{"WithoutASurfaceDrawsIntoOneByOne",
                           [] {
                               // With no surface given, the context makes a target of its own, one
                               // pixel in size, so that drawing still has somewhere to go.
                               t_jgraphics *g = jgraphics_create(nullptr);
                               t_jsurface *t = jgraphics_get_target(g);
                               EXPECT_EQ(jgraphics_image_surface_get_width(t), 1);
                               EXPECT_EQ(jgraphics_image_surface_get_height(t), 1);
                               jgraphics_set_source_rgb(g, 0, 0, 1);
                               jgraphics_paint(g);
                               _jrgba p;
                               jgraphics_image_surface_get_pixel(t, 0, 0, &p);
                               EXPECT_TRUE(colour_is(p, 0, 0, 1, 1));
                               jgraphics_destroy(g);
                           }},
                      Case{"ZoomedContextStrokesTwoPixelsButConvertsUnzoomed",
                           [] {
                               t_jsurface *s = jgraphics_image_surface_create(0, 64, 64);
                               // The zoom applies to what is drawn but not to the conversion
                               // calls, so (10, 10) converts to itself although it is drawn at
                               // (20, 20).
                               t_jgraphics *g = jgraphics_create_zoomed(s, 2);
                               double x = 10, y = 10;
                               jgraphics_user_to_device(g, &x, &y);
                               EXPECT_EQ(x, 10);
                               EXPECT_EQ(y, 10);
                               jgraphics_move_to(g, 5, 10);
                               jgraphics_line_to(g, 25, 10);
                               jgraphics_stroke(g);
                               _jrgba p;
                               // The line at y 10 with width 1 becomes y 20 with width 2, covering
                               // 19 to 21, which is exactly the rows 19 and 20. Column 30 lies
                               // well inside its range of 10 to 50.
                               for (long row : {19L, 20L}) {
                                   jgraphics_image_surface_get_pixel(s, 30, row, &p);
                                   EXPECT_TRUE(colour_is(p, 0, 0, 0, 1)) << "row " << row;
                               }
                               for (long row : {18L, 21L}) {
                                   jgraphics_image_surface_get_pixel(s, 30, row, &p);
                                   EXPECT_TRUE(clear(p)) << "row " << row;
                               }
                               jgraphics_destroy(g);
                               jgraphics_surface_destroy(s);
                           }},
                      Case{"BaseTransformOfAComponentPlacesEveryOperation",
                           [] {
                               // A context on a component's graphics: zoom 2, then moved
                               // by (10, 20) as a parent would place it.
                               juce::Image img(juce::Image::ARGB, 64, 64, true);
                               juce::Graphics gfx(img);
                               // A user point (x, y) lands on (2x + 10, 2y + 20). Clipping,
                               // filling and stroking are each checked against this one rule.
                               const auto base = juce::AffineTransform::scale(2).translated(10, 20);
                               t_jgraphics *g = jgraphics_create_internal(gfx, base, 20, 20);
                               // Reads the image itself, so the coordinates are output pixels and
                               // none of the context's transforms take part.
                               auto at = [&](int x, int y) { return img.getPixelAt(x, y); };
                               // The save is there so that the restore below lifts the clip again;
                               // otherwise the fill and the line further down would be cut off by
                               // it.
                               jgraphics_save(g);
                               jgraphics_clip(g, 0, 0, 5, 5); // output (10, 20) to (20, 30)
                               jgraphics_set_source_rgb(g, 1, 0, 0);
                               jgraphics_paint(g);
                               jgraphics_restore(g);
                               EXPECT_EQ(at(10, 20), juce::Colours::red);
                               EXPECT_EQ(at(19, 29), juce::Colours::red);
                               // The far edge is exclusive: 19 and 29 are the last pixels painted,
                               // 20 and 30 the first left alone.
                               EXPECT_EQ(at(20, 30).getAlpha(), 0);
                               EXPECT_EQ(at(9, 20).getAlpha(), 0);
                               jgraphics_set_source_rgb(g, 0, 0, 1);
                               jgraphics_rectangle_fill_fast(g, 10, 0, 2,
                                                             2); // output (30, 20) to (34, 24)
                               EXPECT_EQ(at(30, 20), juce::Colours::blue);
                               EXPECT_EQ(at(33, 23), juce::Colours::blue);
                               EXPECT_EQ(at(34, 24).getAlpha(), 0);
                               jgraphics_set_source_rgb(g, 0, 1, 0);
                               jgraphics_move_to(g, 0, 12);
                               jgraphics_line_to(g, 20, 12); // output y 44, 2 pixels wide
                               jgraphics_stroke(g);
                               EXPECT_EQ(at(30, 43), juce::Colour(0xff00ff00));
                               EXPECT_EQ(at(30, 44), juce::Colour(0xff00ff00));
                               EXPECT_EQ(at(30, 42).getAlpha(), 0);
                               EXPECT_EQ(at(30, 45).getAlpha(), 0);
                               // The context is cut loose while the graphics object it draws on
                               // still exists; the reference is dropped after that.
                               jgraphics_internal_detach(g);
                               jgraphics_destroy(g);
                           }},
                      Case{"ScaleFactorIsTheMappedUnitDiagonal",
                           [] {
                               EXPECT_EQ(jgraphics_scale_factor_from_transform({}), 1.0);
                               EXPECT_NEAR(jgraphics_scale_factor_from_transform(
                                               juce::AffineTransform::scale(3)),
                                           3.0, 1e-6);
                               // The diagonal (1, 1) maps to (3, 4), whose length is 5. Divided by
                               // the diagonal's own length, the square root of 2, this gives the
                               // square root of 12.5, about 3.54.
                               EXPECT_NEAR(jgraphics_scale_factor_from_transform(
                                               juce::AffineTransform::scale(3, 4)),
                                           std::sqrt(12.5), 1e-5);
                           }}),
    case_name);

// ------------------------------------------------------- paths and shapes

INSTANTIATE_TEST_SUITE_P(
    Context, Paths,
    ::testing::Values(
        Case{"ArcFromZeroToThreePiIsOneCircle",
             [] {
                 Canvas c;
                 jgraphics_arc(c.g, 32, 32, 10, 0, 3 * M_PI);
                 // One turn of radius 10 is about 62.8 long. Running the full 3 pi would give
                 // about 94.2, so anything beyond a single turn must be dropped.
                 EXPECT_NEAR(path_length(c.g), 2 * M_PI * 10, 0.5);
             }},
        Case{"ArcFromPiToHalfPiRunsClockwiseThreeQuarters",
             [] {
                 // Both arc calls get the same two angles and must take opposite ways round, so
                 // each entry holds the share of a turn and the direction in which the middle of
                 // its arc lies.
                 struct Way {
                     void (*arc)(t_jgraphics *, double, double, double, double, double);
                     double turns;
                     double mid_dx, mid_dy; // direction of the arc's middle
                 };
                 const double h = std::sqrt(0.5);
                 // Angles grow clockwise on screen because y points down. The first call goes from
                 // pi up to 2.5 pi, with its middle at 1.75 pi, up and to the right. The second
                 // goes down to half pi, with its middle at 0.75 pi, down and to the left.
                 for (const Way &w :
                      {Way{jgraphics_arc, 0.75, h, -h}, Way{jgraphics_arc_negative, 0.25, -h, h}}) {
                     Canvas c;
                     w.arc(c.g, 32, 32, 10, M_PI, M_PI / 2);
                     EXPECT_NEAR(path_length(c.g), w.turns * 2 * M_PI * 10, 0.5);
                     t_jpath *p = jgraphics_copy_path(c.g);
                     double x, y;
                     // The length alone could not tell an arc from its mirror image, so the point
                     // halfway along is checked too.
                     jgraphics_path_getpointalongpath(p, jgraphics_path_getlength(p) / 2, &x, &y);
                     EXPECT_NEAR(x, 32 + 10 * w.mid_dx, 0.3);
                     EXPECT_NEAR(y, 32 + 10 * w.mid_dy, 0.3);
                     jgraphics_path_destroy(p);
                 }
             }},
        Case{"LineToOnAnEmptyPathStartsAtTheBaseOrigin",
             [] {
                 Canvas c;
                 jgraphics_translate(c.g, 5, 5);
                 // With no current point, the line starts at the untransformed origin (0, 0),
                 // while its end goes through the translation: (10, 0) becomes (15, 5).
                 jgraphics_line_to(c.g, 10, 0);
                 const auto e = elems(c.g);
                 ASSERT_EQ(e.size(), 2u);
                 EXPECT_EQ(e[0].type, 0);
                 EXPECT_EQ(e[0].x, 0);
                 EXPECT_EQ(e[0].y, 0);
                 EXPECT_EQ(e[1].type, 1);
                 EXPECT_EQ(e[1].x, 15);
                 EXPECT_EQ(e[1].y, 5);
             }},
        Case{"ArcStartsAPathOrJoinsTheCurrentPoint",
             [] {
                 Canvas c;
                 jgraphics_arc(c.g, 32, 32, 10, 0, M_PI / 2);
                 auto e = elems(c.g);
                 // On an empty path the arc starts a subpath at its first point, 32 + 10 = 42
                 // across and 32 down, with no line leading to it.
                 EXPECT_EQ(e[0].type, 0);
                 EXPECT_NEAR(e[0].x, 42, 1e-4);
                 EXPECT_NEAR(e[0].y, 32, 1e-4);
                 jgraphics_new_path(c.g);
                 jgraphics_move_to(c.g, 1, 2);
                 jgraphics_arc(c.g, 32, 32, 10, 0, M_PI / 2);
                 e = elems(c.g);
                 // Now there is a current point at (1, 2), so the path opens there and a line
                 // joins it to the arc's first point.
                 EXPECT_EQ(e[0].type, 0);
                 EXPECT_EQ(e[1].type, 1);
                 EXPECT_NEAR(e[1].x, 42, 1e-4);
                 EXPECT_NEAR(e[1].y, 32, 1e-4);
             }},
        Case{"RectangleWithNegativeWidthCoversTheSameArea",
             [] {
                 Canvas c;
                 // A width of -10 from x 20 reaches back to 10, so the bounds must run from 10 to
                 // 20.
                 jgraphics_rectangle(c.g, 20, 0, -10, 5);
                 const auto b = c.path().getBounds();
                 EXPECT_EQ(b.getX(), 10);
                 EXPECT_EQ(b.getRight(), 20);
             }},
        Case{"RoundedRectangleBoundsItsCorners",
             [] {
                 Canvas a, b, plain, rect;
                 // The corner oval is 40 wide but the box only 20, so it is limited to 20. Both
                 // calls then ask for the same shape and the paths must be equal.
                 jgraphics_rectangle_rounded(a.g, 0, 0, 20, 20, 40, 20);
                 jgraphics_rectangle_rounded(b.g, 0, 0, 20, 20, 20, 20);
                 EXPECT_TRUE(a.path() == b.path()) << "oval wider than the box uses its width";
                 jgraphics_rectangle_rounded(plain.g, 4, 4, 20, 10, 0, 0);
                 jgraphics_fill(plain.g);
                 EXPECT_TRUE(colour_is(plain.px(4, 4), 0, 0, 0, 1)) << "square corner";
                 jgraphics_fill(a.g);
                 // The corners now have a radius of 10 around (10, 10). The centre of pixel (1, 1)
                 // is about 12 away from there, so it stays outside the shape.
                 EXPECT_TRUE(clear(a.px(1, 1))) << "round corner";
                 EXPECT_TRUE(colour_is(a.px(10, 10), 0, 0, 0, 1));
             }},
        Case{"EllipseFollowsTheUserTransformOvalDoesNot",
             [] {
                 Canvas e, o;
                 // Both contexts get the same scale, so a difference in size can come only from
                 // the shape calls: the ellipse is doubled to 20, while the oval keeps its 10.
                 jgraphics_scale(e.g, 2, 2);
                 jgraphics_scale(o.g, 2, 2);
                 jgraphics_ellipse(e.g, 0, 0, 10, 10);
                 jgraphics_oval(o.g, 0, 0, 10, 10);
                 EXPECT_NEAR(e.path().getBounds().getWidth(), 20, 1e-3);
                 EXPECT_NEAR(o.path().getBounds().getWidth(), 10, 1e-3);
                 const auto first = elems(o.g)[0];
                 EXPECT_EQ(first.x, 5) << "the oval starts at the top centre";
                 EXPECT_EQ(first.y, 0);
             }},
        Case{"RelativeLineAfterATranslateEndsAtTheBasePoint",
             [] {
                 Canvas c;
                 jgraphics_move_to(c.g, 0, 0);
                 jgraphics_translate(c.g, 5, 5);
                 double x, y;
                 jgraphics_get_current_point(c.g, &x, &y);
                 // The current point is kept in base space. After the translation by 5 the same
                 // place reads as -5 in user coordinates.
                 EXPECT_EQ(x, -5);
                 EXPECT_EQ(y, -5);
                 // The step starts from the point as it stands now: user (-5, -5) plus (1, 0) is
                 // (-4, -5), which the translation carries to base (1, 0).
                 jgraphics_rel_line_to(c.g, 1, 0);
                 const auto e = elems(c.g);
                 EXPECT_EQ(e.back().x, 1);
                 EXPECT_EQ(e.back().y, 0);
             }},
        Case{"BubbleOfSizeOneAddsNothingAndCapsItsCorner",
             [] {
                 Canvas c;
                 // A width of 1 here and a height of 0.5 in the next call are both too small for a
                 // bubble, so the path must still be empty after the two.
                 jgraphics_bubble(c.g, 0, 0, 1, 30, 4, 10, 40, 2, 0.5, 4);
                 jgraphics_bubble(c.g, 0, 0, 30, 0.5, 4, 10, 40, 2, 0.5, 4);
                 EXPECT_TRUE(c.path().isEmpty());
                 // A corner of 50 cannot fit into 30 by 10. It is limited to half the smaller
                 // side, 5, which is why the outline starts at (0, 5).
                 jgraphics_bubble(c.g, 0, 0, 30, 10, 50, 10, 40, 2, 0.5, 4);
                 const auto e = elems(c.g);
                 EXPECT_EQ(e[0].x, 0);
                 EXPECT_EQ(e[0].y, 5) << "corner at half the smaller side";
                 EXPECT_NEAR(c.path().getBounds().getBottom(), 40, 1e-4) << "reaches the tip";
             }},
        Case{"RectangleListsSixElements",
             [] {
                 Canvas c;
                 jgraphics_rectangle(c.g, 1, 2, 3, 4);
                 const auto e = elems(c.g);
                 ASSERT_EQ(e.size(), 6u);
                 // A start, four lines and a close: the fourth side is a line of its own and is
                 // not left to the closing element. Code that counts elements relies on this.
                 const int types[] = {0, 1, 1, 1, 1, 4};
                 for (size_t i = 0; i < 6; i++)
                     EXPECT_EQ(e[i].type, types[i]) << i;
             }},
        Case{"CircleExtentsAreItsBox",
             [] {
                 Canvas c;
                 jgraphics_arc(c.g, 0, 0, 10, 0, 2 * M_PI);
                 double x1, y1, x2, y2;
                 // The circle is centred on the origin, so most of it lies off the surface. The
                 // extents must still give the whole box, uncut. The margin covers the
                 // approximation by curves.
                 jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
                 EXPECT_NEAR(x1, -10, 0.05);
                 EXPECT_NEAR(y1, -10, 0.05);
                 EXPECT_NEAR(x2, 10, 0.05);
                 EXPECT_NEAR(y2, 10, 0.05);
             }},
        Case{"PathHandlesMeasureAndStroke",
             [] {
                 Canvas c;
                 jgraphics_move_to(c.g, 0, 10);
                 jgraphics_line_to(c.g, 20, 10);
                 // A copy, independent of the context: it can still be measured and appended after
                 // the context's own path has been cleared below.
                 t_jpath *p = jgraphics_copy_path(c.g);
                 EXPECT_NEAR(jgraphics_path_getlength(p), 20, 1e-4);
                 double x = 0, y = 0;
                 jgraphics_path_getpointalongpath(p, 5, &x, &y);
                 EXPECT_NEAR(x, 5, 1e-4);
                 EXPECT_NEAR(y, 10, 1e-4);
                 // The nearest point to (7, 3) on this level line is (7, 10). The return value is
                 // the distance along the path, 7, and an output that is not wanted may be null.
                 EXPECT_NEAR(jgraphics_path_getnearestpoint(p, 7, 3, &x, nullptr), 7, 1e-3);
                 EXPECT_NEAR(x, 7, 1e-3);
                 EXPECT_EQ(jgraphics_path_intersectsline(p, 5, 0, 5, 20), 1);
                 // The line ends at x 20, so a crossing at 25 would exist only if the segment were
                 // wrongly treated as endless.
                 EXPECT_EQ(jgraphics_path_intersectsline(p, 25, 0, 25, 20), 0);
                 t_jpath *outline = jgraphics_path_createstroked(p, 4, 0, 2);
                 const auto b = jgraphics_juce_path_from_path(outline)->getBounds();
                 EXPECT_NEAR(b.getHeight(), 4, 1e-3);
                 // The line is 20 long and 4 wide. A square cap adds half the width at each end,
                 // so the outline measures 20 + 2 + 2 = 24.
                 EXPECT_NEAR(b.getWidth(), 24, 1e-3) << "square caps";
                 jgraphics_new_path(c.g);
                 jgraphics_translate(c.g, 5, 0);
                 jgraphics_append_path(c.g, p);
                 EXPECT_EQ(c.path().getBounds().getX(), 5) << "appended through the user transform";
                 jgraphics_path_destroy(outline);
                 jgraphics_path_destroy(p);
                 jgraphics_path_destroy(nullptr);
             }},
        Case{"HitTestsUseUserPoints",
             [] {
                 Canvas c;
                 jgraphics_translate(c.g, 100, 0);
                 jgraphics_rectangle(c.g, 0, 0, 10, 10);
                 // User (5, 5) is base (105, 5), inside the rectangle. If points were taken as
                 // base coordinates, the results of this check and the next would swap.
                 EXPECT_EQ(jgraphics_in_fill(c.g, 5, 5), 1);
                 EXPECT_EQ(jgraphics_in_fill(c.g, 105, 5), 0);
                 // The segment starts left of the rectangle and ends inside, so it crosses one
                 // edge. The next one lies wholly to its right.
                 EXPECT_EQ(jgraphics_path_intersects_line(c.g, -5, 5, 5, 5), 1);
                 EXPECT_EQ(jgraphics_path_intersects_line(c.g, 20, 5, 30, 5), 0);
             }}),
    case_name);

// ---------------------------------------------------- sources and patterns

_fillspec two_colour_spec()
{
    // Empty braces zero the fields that are not set below, including the angle, the points switch
    // and the automatic gradient, so each test turns on just the one it needs.
    _fillspec f{};
    f.gradient = 1;
    f.proportion = 0.5;
    f.color1 = {1, 0, 0, 1};
    f.color2 = {0, 0, 1, 1};
    // Green appears in neither gradient colour, so a green result shows that the solid colour was
    // used.
    f.color = {0, 1, 0, 1};
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Context, Sources,
    ::testing::Values(
        Case{"LinearGradientKeepsItsEndColourBeyondTheEnd",
             [] {
                 Canvas c(160, 4);
                 t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 100, 0);
                 jgraphics_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 1);
                 jgraphics_pattern_add_color_stop_rgba(p, 1, 1, 1, 1, 1);
                 jgraphics_set_source(c.g, p);
                 // The context holds its own reference to the source, so the creator's can go
                 // before the painting.
                 jgraphics_pattern_destroy(p);
                 jgraphics_paint(c.g);
                 // The gradient ends at x 100 on a surface 160 wide, so column 150 shows what
                 // happens past the last stop.
                 EXPECT_TRUE(colour_is(c.px(150, 1), 1, 1, 1, 1));
                 EXPECT_TRUE(colour_is(c.px(0, 1), 0, 0, 0, 1));
             }},
        Case{"TypesAndExtendValues",
             [] {
                 t_jpattern *r = jgraphics_pattern_create_radial(0, 0, 1, 1, 1, 2);
                 t_jpattern *l = jgraphics_pattern_create_linear(0, 0, 1, 1);
                 t_jsurface *s = jgraphics_image_surface_create(0, 2, 2);
                 t_jpattern *i = jgraphics_pattern_create_for_surface(s);
                 t_jpattern *c = jgraphics_pattern_create_rgba(1, 0, 0, 1);
                 // The type numbers are 0 for a solid colour, 1 for a surface, 2 for linear and 3
                 // for radial.
                 EXPECT_EQ(jgraphics_pattern_get_type(c), 0);
                 EXPECT_EQ(jgraphics_pattern_get_type(i), 1);
                 EXPECT_EQ(jgraphics_pattern_get_type(l), 2);
                 EXPECT_EQ(jgraphics_pattern_get_type(r), 3);
                 // New patterns differ in how they extend: 3 for the linear gradient, 0 for the
                 // one made from a surface.
                 EXPECT_EQ(jgraphics_pattern_get_extend(l), 3);
                 EXPECT_EQ(jgraphics_pattern_get_extend(i), 0);
                 EXPECT_EQ(jgraphics_pattern_get_surface(i), s);
                 EXPECT_EQ(jgraphics_pattern_get_surface(l), nullptr);
                 for (t_jpattern *p : {r, l, i, c})
                     jgraphics_pattern_destroy(p);
                 jgraphics_surface_destroy(s);
             }},
        Case{"AlphaOfOneFillDoesNotCarryOver",
             [] {
                 Canvas c;
                 t_jpattern *p = jgraphics_pattern_create_rgba(1, 0, 0, 1);
                 jgraphics_set_source(c.g, p);
                 jgraphics_rectangle(c.g, 0, 0, 10, 10);
                 // The alpha belongs to this one call. The second rectangle uses the same source
                 // and must come out opaque, so the pattern itself may not be changed.
                 jgraphics_fill_with_alpha(c.g, 0.5);
                 jgraphics_rectangle(c.g, 20, 0, 10, 10);
                 jgraphics_fill(c.g);
                 EXPECT_TRUE(colour_is(c.px(5, 5), 1, 0, 0, 0.5));
                 EXPECT_TRUE(colour_is(c.px(25, 5), 1, 0, 0, 1));
                 jgraphics_pattern_destroy(p);
             }},
        Case{"SurfaceSourceAtTenTwentyPutsItsCornerThere",
             [] {
                 Canvas c;
                 t_jsurface *img = jgraphics_image_surface_create(0, 4, 4);
                 // One red pixel at the top left and blue elsewhere: an image placed off by even
                 // one pixel would show the wrong colour at the corner.
                 for (long y = 0; y < 4; y++)
                     for (long x = 0; x < 4; x++)
                         jgraphics_image_surface_set_pixel(
                             img, x, y, x + y == 0 ? _jrgba{1, 0, 0, 1} : _jrgba{0, 0, 1, 1});
                 jgraphics_set_source_surface(c.g, img, 10, 20);
                 // The image is released before the fill, so the source has to keep it alive until
                 // it is drawn.
                 jgraphics_surface_destroy(img);
                 jgraphics_rectangle(c.g, 10, 20, 4, 4);
                 jgraphics_fill(c.g);
                 EXPECT_TRUE(colour_is(c.px(10, 20), 1, 0, 0, 1));
                 EXPECT_TRUE(colour_is(c.px(11, 21), 0, 0, 1, 1));
             }},
        Case{"FillSpecificationAngleAndPoints",
             [] {
                 _fillspec f = two_colour_spec();
                 f.angle = 270;
                 _jrect box{0, 0, 64, 64};
                 {
                     Canvas c;
                     t_jpattern *p = jgraphics_setfill_fromfillspec(c.g, &f, &box);
                     ASSERT_NE(p, nullptr);
                     jgraphics_paint(c.g);
                     EXPECT_TRUE(colour_is(c.px(32, 0), 1, 0, 0, 1, 0.05)) << "colour 1 on top";
                     EXPECT_TRUE(colour_is(c.px(32, 63), 0, 0, 1, 1, 0.05));
                     jgraphics_pattern_destroy(p);
                 }
                 // The points are fractions of the box: (0, 0.5) to (1, 0.5) runs from left to
                 // right through the middle. The angle of 270 is still set, so a gradient running
                 // downwards would mean that the points were ignored.
                 f.points = 1;
                 f.pt1_x = 0, f.pt1_y = 0.5, f.pt2_x = 1, f.pt2_y = 0.5;
                 {
                     Canvas c;
                     jgraphics_pattern_destroy(jgraphics_setfill_fromfillspec(c.g, &f, &box));
                     jgraphics_paint(c.g);
                     EXPECT_TRUE(colour_is(c.px(0, 32), 1, 0, 0, 1, 0.05)) << "points win";
                     EXPECT_TRUE(colour_is(c.px(63, 32), 0, 0, 1, 1, 0.05));
                 }
                 // With the gradient off there is no pattern to return, so the result is null, yet
                 // the context's source has been set to the solid colour.
                 f.gradient = 0;
                 {
                     Canvas c;
                     EXPECT_EQ(jgraphics_setfill_fromfillspec(c.g, &f, &box), nullptr);
                     jgraphics_paint(c.g);
                     EXPECT_TRUE(colour_is(c.px(5, 5), 0, 1, 0, 1)) << "solid colour";
                 }
             }},
        Case{"AutoGradientDarkensColourOne",
             [] {
                 _fillspec f = two_colour_spec();
                 f.color1 = {1, 1, 1, 1};
                 // The far end becomes colour one darkened by half: white gives grey 0.5. Colour
                 // two is still blue here, so any blue at the right edge would show that it was
                 // used.
                 f.autogradient = 0.5;
                 f.points = 1;
                 f.pt1_x = 0, f.pt1_y = 0.5, f.pt2_x = 1, f.pt2_y = 0.5;
                 _jrect box{0, 0, 64, 64};
                 Canvas c;
                 jgraphics_pattern_destroy(jgraphics_setfill_fromfillspec(c.g, &f, &box));
                 jgraphics_paint(c.g);
                 EXPECT_TRUE(colour_is(c.px(63, 32), 0.5, 0.5, 0.5, 1, 0.03));
             }},
        Case{"ProportionMovesTheMidColour",
             [] {
                 Canvas c(100, 2);
                 _jrgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
                 _jrect box{0, 0, 100, 2};
                 t_jpattern *p = nullptr;
                 // The proportion of 0.25 puts the halfway colour a quarter of the way along: at x
                 // 25 of 100 the grey is 0.5, where an even gradient would give 0.25. The new
                 // pattern comes back through the pointer, and the caller releases it.
                 jgraphics_gradient_with_points(&black, &white, &box, &p, 0, 0, 1, 0, 0.25);
                 jgraphics_set_source(c.g, p);
                 jgraphics_pattern_destroy(p);
                 jgraphics_paint(c.g);
                 EXPECT_NEAR(c.px(25, 0).red, 0.5, 0.03);
             }},
        Case{"FillTypeOfASpecificationForJuceDrawing",
             [] {
                 _fillspec f = two_colour_spec();
                 // The points switch stays off, yet this call uses the points anyway. From (0, 0)
                 // to (1, 0) the gradient runs left to right, so red is expected at the left edge
                 // and blue at the right.
                 f.pt1_x = 0, f.pt1_y = 0, f.pt2_x = 1, f.pt2_y = 0;
                 f.angle = 270; // not consulted
                 juce::Image img(juce::Image::ARGB, 64, 4, true);
                 {
                     juce::Graphics gfx(img);
                     juce::FillType fill;
                     jgraphics_filltype_from_fillspec(&f, 0, 0, 64, 4, &fill);
                     gfx.setFillType(fill);
                     gfx.fillAll();
                 }
                 EXPECT_GT(img.getPixelAt(0, 1).getRed(), 240);
                 EXPECT_GT(img.getPixelAt(63, 1).getBlue(), 240);
             }},
        Case{"FillTypeOfADictionaryTakesItsOwnWidth",
             [] {
                 _dictionary *d = dictionary_new();
                 atom c1[4], c2[4], p1[2], p2[2];
                 atom_setfloat(c1, 1), atom_setfloat(c1 + 1, 0), atom_setfloat(c1 + 2, 0),
                     atom_setfloat(c1 + 3, 1);
                 atom_setfloat(c2, 0), atom_setfloat(c2 + 1, 0), atom_setfloat(c2 + 2, 1),
                     atom_setfloat(c2 + 3, 1);
                 atom_setfloat(p1, 0), atom_setfloat(p1 + 1, 0);
                 atom_setfloat(p2, 1), atom_setfloat(p2 + 1, 0);
                 dictionary_appendsym(d, gensym("type"), gensym("gradient"));
                 dictionary_appendatoms(d, gensym("color1"), 4, c1);
                 dictionary_appendatoms(d, gensym("color2"), 4, c2);
                 dictionary_appendatoms(d, gensym("pt1"), 2, p1);
                 dictionary_appendatoms(d, gensym("pt2"), 2, p2);
                 // Half the width passed to the call. At x 40 a gradient over 32 has already ended
                 // in pure blue, while one over 64 would still hold about 95 of 255 in red.
                 dictionary_appendlong(d, gensym("width"), 32);
                 juce::Image img(juce::Image::ARGB, 64, 4, true);
                 {
                     juce::Graphics gfx(img);
                     juce::FillType fill;
                     jgraphics_filltype_from_dictionary(d, 0, 0, 64, 4, &fill);
                     gfx.setFillType(fill);
                     gfx.fillAll();
                 }
                 object_free(d);
                 EXPECT_GT(img.getPixelAt(0, 1).getRed(), 240);
                 // The gradient ends at the dictionary's width, not the
                 // one given.
                 EXPECT_GT(img.getPixelAt(40, 1).getBlue(), 240);
                 EXPECT_LT(img.getPixelAt(40, 1).getRed(), 15);
             }},
        Case{"SettingTheSameSourceKeepsItsCount",
             [] {
                 Canvas c;
                 t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 1, 0);
                 jgraphics_set_source(c.g, p);
                 // One reference is the creator's and one the context's. Setting the same source
                 // again must not add a third, or the pattern would never be released.
                 EXPECT_EQ(p->refcount.load(), 2);
                 jgraphics_set_source(c.g, p);
                 EXPECT_EQ(p->refcount.load(), 2);
                 jgraphics_save(c.g);
                 // A saved state holds its own reference to the source, which the restore gives
                 // back.
                 EXPECT_EQ(p->refcount.load(), 3);
                 jgraphics_restore(c.g);
                 jgraphics_set_source_rgb(c.g, 0, 0, 0);
                 // Replacing the source releases the context's reference and leaves the creator's,
                 // which the destroy call below drops.
                 EXPECT_EQ(p->refcount.load(), 1);
                 jgraphics_pattern_destroy(p);
             }},
        Case{"PatternMatrixStepsComeAfterIt",
             [] {
                 t_jpattern *p = jgraphics_pattern_create_rgba(0, 0, 0, 1);
                 jgraphics_pattern_scale(p, 2, 2);
                 // A point is doubled first and then moved by 1, so x becomes 2x + 1. Were the
                 // move applied first, the offset would be doubled to 2.
                 jgraphics_pattern_translate(p, 1, 1);
                 t_jmatrix m;
                 jgraphics_pattern_get_matrix(p, &m);
                 EXPECT_EQ(m.xx, 2);
                 EXPECT_EQ(m.x0, 1) << "the translation acts on the scaled output";
                 jgraphics_pattern_identity_matrix(p);
                 jgraphics_pattern_get_matrix(p, &m);
                 EXPECT_EQ(m.xx, 1);
                 EXPECT_EQ(m.x0, 0);
                 // Pattern calls accept a null pattern; this one and the destroy at the end must
                 // simply return.
                 jgraphics_pattern_translate(nullptr, 1, 1);
                 jgraphics_pattern_destroy(p);
                 jgraphics_pattern_destroy(nullptr);
             }},
        Case{"CheckerboardStartsBlack",
             [] {
                 Canvas c;
                 jgraphics_set_source_shared(c.g, 0);
                 jgraphics_paint(c.g);
                 // The squares are one pixel each and black where x + y is even. At (9, 8) the sum
                 // is 17, which is odd, so white is expected there.
                 EXPECT_TRUE(colour_is(c.px(0, 0), 0, 0, 0, 1));
                 EXPECT_TRUE(colour_is(c.px(1, 0), 1, 1, 1, 1));
                 EXPECT_TRUE(colour_is(c.px(1, 1), 0, 0, 0, 1));
                 EXPECT_TRUE(colour_is(c.px(9, 8), 1, 1, 1, 1)) << "repeats";
             }}),
    case_name);

// -------------------------------------------- filling, stroking, clipping

INSTANTIATE_TEST_SUITE_P(
    Context, Painting,
    ::testing::Values(Case{"FillConsumesThePathPreserveKeepsIt",
                           [] {
                               Canvas c;
                               jgraphics_rectangle(c.g, 0, 0, 10, 10);
                               // The preserving call leaves the outline for the stroke that
                               // follows; the stroke and the plain fill each clear the path.
                               jgraphics_fill_preserve(c.g);
                               EXPECT_FALSE(c.path().isEmpty());
                               jgraphics_stroke(c.g);
                               EXPECT_TRUE(c.path().isEmpty());
                               jgraphics_rectangle(c.g, 0, 0, 10, 10);
                               jgraphics_fill(c.g);
                               EXPECT_TRUE(c.path().isEmpty());
                           }},
                      Case{"WindingFillsTheOverlapEvenOddLeavesIt",
                           [] {
                               // Both rectangles run the same way round and overlap from 10 to 20.
                               // Rule 0 counts the overlap as wound twice and fills it; rule 1
                               // sees an even number of crossings and leaves a hole.
                               for (long rule : {0L, 1L}) {
                                   Canvas c;
                                   jgraphics_set_fill_rule(c.g, rule);
                                   jgraphics_rectangle(c.g, 0, 0, 20, 20);
                                   jgraphics_rectangle(c.g, 10, 10, 20, 20);
                                   jgraphics_fill(c.g);
                                   EXPECT_TRUE(colour_is(c.px(5, 5), 0, 0, 0, 1));
                                   if (rule == 0) {
                                       EXPECT_TRUE(colour_is(c.px(15, 15), 0, 0, 0, 1));
                                   } else {
                                       EXPECT_TRUE(clear(c.px(15, 15)));
                                   }
                               }
                           }},
                      Case{"ScaleTwoDoublesLinesAndDashes",
                           [] {
                               Canvas c;
                               jgraphics_scale(c.g, 2, 2);
                               // Dash lengths are in user units, so 4 becomes 8 pixels: on for 0
                               // to 7, off for 8 to 15, on for 16 to 23 and off for 24 to 31. The
                               // checks look at the first and last pixel of each run.
                               double dashes[] = {4, 4};
                               jgraphics_set_dash(c.g, dashes, 2, 0);
                               jgraphics_move_to(c.g, 0, 10);
                               jgraphics_line_to(c.g, 30, 10);
                               jgraphics_stroke(c.g);
                               for (long row : {19L, 20L})
                                   EXPECT_TRUE(colour_is(c.px(4, row), 0, 0, 0, 1))
                                       << "two pixels wide";
                               EXPECT_TRUE(clear(c.px(4, 18)));
                               EXPECT_TRUE(clear(c.px(4, 21)));
                               for (long x : {0L, 7L, 16L, 23L})
                                   EXPECT_TRUE(colour_is(c.px(x, 20), 0, 0, 0, 1)) << "on at " << x;
                               for (long x : {8L, 15L, 24L, 31L})
                                   EXPECT_TRUE(clear(c.px(x, 20))) << "off at " << x;
                           }},
                      Case{"DashCountZeroIsSolidAgain",
                           [] {
                               Canvas c;
                               double dashes[] = {2, 6};
                               jgraphics_set_dash(c.g, dashes, 2, 0);
                               // A count of 0 switches dashing off even though the array passed is
                               // not null; the lengths in it are not used.
                               jgraphics_set_dash(c.g, dashes, 0, 0);
                               jgraphics_set_line_width(c.g, 2);
                               jgraphics_move_to(c.g, 0, 10);
                               jgraphics_line_to(c.g, 40, 10);
                               jgraphics_stroke(c.g);
                               // With dashes of 2 and 6 still in force, column 2 would be the
                               // first gap, so each pixel along the line is checked.
                               for (long x = 0; x < 40; x++)
                                   ASSERT_TRUE(colour_is(c.px(x, 10), 0, 0, 0, 1)) << x;
                           }},
                      Case{"ClipTruncatesToIntegers",
                           [] {
                               Canvas c;
                               // The origin 10.5 becomes 10 and the far edge lands on 15, so
                               // pixels 10 to 14 are painted with full colour and no half-covered
                               // edge appears.
                               jgraphics_clip(c.g, 10.5, 10.5, 5, 5);
                               jgraphics_paint(c.g);
                               EXPECT_TRUE(colour_is(c.px(10, 10), 0, 0, 0, 1));
                               EXPECT_TRUE(colour_is(c.px(14, 14), 0, 0, 0, 1));
                               EXPECT_TRUE(clear(c.px(15, 15)));
                               EXPECT_TRUE(clear(c.px(9, 10)));
                           }},
                      Case{"ClipIsUndoneByRestore",
                           [] {
                               Canvas c;
                               jgraphics_save(c.g);
                               jgraphics_clip(c.g, 0, 0, 4, 4);
                               jgraphics_restore(c.g);
                               // (60, 60) lies far outside the 4 by 4 clip, so painting it shows
                               // that the clip went away with the restored state.
                               jgraphics_paint(c.g);
                               EXPECT_TRUE(colour_is(c.px(60, 60), 0, 0, 0, 1));
                           }},
                      Case{"FastFillUsesTheLastSolidColour",
                           [] {
                               Canvas c;
                               // Green is set before the gradient and does not occur in it, which
                               // shows that the fast fill goes back to the last plain colour and
                               // not to the current source.
                               jgraphics_set_source_rgb(c.g, 0, 1, 0);
                               t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 10, 0);
                               jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
                               jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
                               jgraphics_set_source(c.g, p);
                               jgraphics_pattern_destroy(p);
                               jgraphics_translate(c.g, 2, 2);
                               // With the translation the corner is at 2.4 and the fill covers
                               // whole pixels from 2 to 11. The fast call must also leave no path
                               // behind.
                               jgraphics_rectangle_fill_fast(c.g, 0.4, 0.4, 10, 10);
                               EXPECT_TRUE(colour_is(c.px(2, 2), 0, 1, 0, 1));
                               EXPECT_TRUE(colour_is(c.px(11, 11), 0, 1, 0, 1));
                               EXPECT_TRUE(clear(c.px(12, 12)));
                               EXPECT_TRUE(c.path().isEmpty());
                           }},
                      Case{"ImageAtHalfOpacityIsNotDarkened",
                           [] {
                               Canvas c;
                               t_jsurface *img = jgraphics_image_surface_create(0, 8, 8);
                               for (long y = 0; y < 8; y++)
                                   for (long x = 0; x < 8; x++)
                                       jgraphics_image_surface_set_pixel(img, x, y, {1, 0, 0, 1});
                               // Only the alpha of this colour matters: the image is drawn at half
                               // opacity and its red must stay at 1, with none of the source's
                               // black mixed in.
                               jgraphics_set_source_rgba(c.g, 0, 0, 0, 0.5);
                               // The 8 by 8 image is stretched over a 16 by 16 area starting at
                               // (4, 4), which ends at 20, so (21, 21) stays clear.
                               jgraphics_image_surface_draw(c.g, img, {0, 0, 8, 8}, {4, 4, 16, 16});
                               EXPECT_TRUE(colour_is(c.px(10, 10), 1, 0, 0, 0.5));
                               EXPECT_TRUE(clear(c.px(21, 21)));
                               // This call takes no rectangles and draws the image from the
                               // origin. Pixel (1, 1) lies outside the stretched copy, so its
                               // colour comes from this call alone.
                               jgraphics_image_surface_draw_fast(c.g, img);
                               EXPECT_TRUE(colour_is(c.px(1, 1), 1, 0, 0, 0.5));
                               jgraphics_surface_destroy(img);
                           }},
                      Case{"CapSevenIsSquare",
                           [] {
                               for (long cap : {0L, 7L}) {
                                   Canvas c;
                                   jgraphics_set_line_cap(c.g, cap);
                                   jgraphics_set_line_width(c.g, 10);
                                   jgraphics_move_to(c.g, 10, 20);
                                   jgraphics_line_to(c.g, 30, 20);
                                   jgraphics_stroke(c.g);
                                   // The line ends at x 30 and is 10 wide. A square cap carries it
                                   // on to 35 and covers (33, 17); cap 0 stops at 30 and leaves
                                   // that pixel clear.
                                   EXPECT_EQ(clear(c.px(33, 17)), cap == 0) << "cap " << cap;
                               }
                           }}),
    case_name);

// ------------------------------------------------------------------ hazards

INSTANTIATE_TEST_SUITE_P(
    Context, Hazards,
    ::testing::Values(Case{"HugeAndInfiniteArcAngles",
                           [] {
                               const double inf = std::numeric_limits<double>::infinity();
                               // 1e20 is finite, but neighbouring doubles of that size are
                               // thousands apart. Taking 2 pi off it changes nothing, so a loop
                               // that reduced the angle turn by turn would never end.
                               for (double a : {1e20, inf, -inf}) {
                                   Canvas c;
                                   jgraphics_arc(c.g, 32, 32, 10, 0, a);
                                   jgraphics_arc(c.g, 32, 32, 10, a, 0);
                                   jgraphics_arc_negative(c.g, 32, 32, 10, 0, a);
                                   jgraphics_ovalarc(c.g, 32, 32, 10, 5, a, -a);
                                   jgraphics_piesegment(c.g, 32, 32, 10, 0, a, 0.5);
                                   // Only infinite angles must add nothing. For 1e20 the case asks
                                   // no more than that the calls return.
                                   if (!std::isfinite(a)) {
                                       EXPECT_TRUE(c.path().isEmpty());
                                   }
                                   // Whatever was added is also stroked, since a bad coordinate in
                                   // the path might show its effect only when it is drawn.
                                   jgraphics_stroke(c.g);
                               }
                           }},
                      Case{"DiagonalFillWithoutSize",
                           [] {
                               const double nan = std::nan("");
                               // Each entry spoils one value, the line spacing, the width or the
                               // height, with zero, a negative number or NaN, and keeps the other
                               // two usable.
                               struct Args {
                                   double pixels, width, height;
                               };
                               for (const Args &a :
                                    {Args{0, 64, 64}, Args{-1, 64, 64}, Args{nan, 64, 64},
                                     Args{1, 0, 64}, Args{1, 64, -1}, Args{1, 64, nan}}) {
                                   Canvas c;
                                   jgraphics_move_to(c.g, 0, 0);
                                   jgraphics_line_to(c.g, 60, 60);
                                   jgraphics_diagonal_line_fill(c.g, a.pixels, 0, 0, a.width,
                                                                a.height);
                                   EXPECT_FALSE(c.path().isEmpty()) << "path left alone";
                                   // The waiting path runs through (30, 30), so a mark there would
                                   // mean that the call had drawn it in spite of the bad sizes.
                                   EXPECT_TRUE(clear(c.px(30, 30)));
                               }
                               Canvas c;
                               // The size is valid here but the spacing is tiny: covering 64 units
                               // in steps of 1e-9 would take 64 billion steps. The call has to
                               // return promptly and leave no path.
                               jgraphics_diagonal_line_fill(c.g, 1e-9, 0, 0, 64, 64);
                               EXPECT_TRUE(c.path().isEmpty());
                           }},
                      Case{"DashesThatWouldNotAdvance",
                           [] {
                               // Pairs whose sum is zero, negative or far below a pixel. Walking
                               // along the line by such lengths would make no useful progress, so
                               // the line is expected to be drawn solid.
                               struct Dash {
                                   double a, b;
                               };
                               for (const Dash &d : {Dash{0, 0}, Dash{-1, -1}, Dash{1e-6, 1e-6}}) {
                                   Canvas c;
                                   double dashes[] = {d.a, d.b};
                                   jgraphics_set_dash(c.g, dashes, 2, 0);
                                   jgraphics_set_line_width(c.g, 2);
                                   jgraphics_move_to(c.g, 0, 10);
                                   jgraphics_line_to(c.g, 60, 10);
                                   jgraphics_stroke(c.g);
                                   EXPECT_TRUE(colour_is(c.px(30, 10), 0, 0, 0, 1)) << "solid";
                               }
                           }},
                      Case{"GradientsWithFewStops",
                           [] {
                               {
                                   // A gradient with no stops has no colour to give, so both the
                                   // paint and the fill must leave the surface clear.
                                   Canvas c;
                                   t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 64, 0);
                                   jgraphics_set_source(c.g, p);
                                   jgraphics_paint(c.g);
                                   jgraphics_rectangle(c.g, 0, 0, 10, 10);
                                   jgraphics_fill(c.g);
                                   jgraphics_pattern_destroy(p);
                                   EXPECT_TRUE(clear(c.px(5, 5)));
                               }
                               {
                                   Canvas c;
                                   t_jpattern *p =
                                       jgraphics_pattern_create_radial(32, 32, 0, 40, 32, 8);
                                   // With a single stop the gradient is one colour throughout,
                                   // even at the corner (0, 0), which lies well outside the
                                   // circles.
                                   jgraphics_pattern_add_color_stop_rgba(p, 0.5, 0, 1, 0, 1);
                                   jgraphics_set_source(c.g, p);
                                   jgraphics_paint(c.g);
                                   jgraphics_pattern_destroy(p);
                                   EXPECT_TRUE(colour_is(c.px(0, 0), 0, 1, 0, 1));
                               }
                               {
                                   Canvas c(100, 2);
                                   t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 100, 0);
                                   // The first stop sits at 0.3, so the part before it has no
                                   // colour of its own and takes that of the first stop: x 10 is
                                   // plain red.
                                   jgraphics_pattern_add_color_stop_rgba(p, 0.3, 1, 0, 0, 1);
                                   jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
                                   jgraphics_set_source(c.g, p);
                                   jgraphics_paint(c.g);
                                   jgraphics_pattern_destroy(p);
                                   EXPECT_TRUE(colour_is(c.px(10, 0), 1, 0, 0, 1));
                                   EXPECT_TRUE(colour_is(c.px(99, 0), 0, 0, 1, 1, 0.03));
                               }
                           }}),
    case_name);

// --------------------------------------------------------------- lifetime

INSTANTIATE_TEST_SUITE_P(
    Context, Lifetime,
    ::testing::Values(Case{"ContextKeptPastItsPaintDrawsNothing",
                           [] {
                               juce::Image img(juce::Image::ARGB, 32, 32, true);
                               t_jgraphics *kept = nullptr;
                               {
                                   auto gfx = std::make_unique<juce::Graphics>(img);
                                   t_jgraphics *g = jgraphics_create_internal(*gfx, {}, 32, 32);
                                   // A second reference, so the context outlives the destroy call
                                   // below and can be used after the graphics object is gone.
                                   kept = jgraphics_reference(g);
                                   jgraphics_save(g); // left open by the painting code
                                   // Detaching has to happen while the graphics object still
                                   // exists, because the save above is open on it. When the block
                                   // ends, the object is destroyed and only the kept context
                                   // remains.
                                   jgraphics_internal_detach(g);
                                   jgraphics_destroy(g);
                               }
                               jgraphics_set_source_rgb(kept, 1, 0, 0);
                               // From here on the context has no graphics object behind it. The
                               // calls run through the state stack, clipping, paths, fast drawing
                               // and groups, and each must return without touching the image.
                               jgraphics_save(kept);
                               jgraphics_clip(kept, 0, 0, 8, 8);
                               jgraphics_rectangle(kept, 0, 0, 32, 32);
                               jgraphics_fill_preserve(kept);
                               jgraphics_stroke(kept);
                               jgraphics_paint(kept);
                               jgraphics_rectangle_fill_fast(kept, 0, 0, 9, 9);
                               jgraphics_rectangle_draw_fast(kept, 0, 0, 9, 9, 1);
                               jgraphics_line_draw_fast(kept, 0, 0, 9, 9, 1);
                               jgraphics_push_group(kept);
                               jgraphics_paint(kept);
                               jgraphics_pop_group_to_source(kept);
                               jgraphics_paint(kept);
                               jgraphics_restore(kept);
                               jgraphics_destroy(kept);
                               // Samples every fifth pixel, 7 by 7 points. They include (0, 0) and
                               // (5, 5), which each of the fills above would have covered.
                               for (int y = 0; y < 32; y += 5)
                                   for (int x = 0; x < 32; x += 5)
                                       ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 0)
                                           << x << ", " << y;
                           }},
                      Case{"UnbalancedSavesGiveTheCallerItsStateBack",
                           [] {
                               juce::Image img(juce::Image::ARGB, 32, 32, true);
                               juce::Graphics gfx(img);
                               // A clip of the caller's own, smaller than the image, so that a
                               // clip wrongly reset to the whole image would be noticed
                               // afterwards.
                               gfx.reduceClipRegion(0, 0, 30, 30);
                               const auto clip = gfx.getClipBounds();
                               t_jgraphics *g = jgraphics_create_internal(gfx, {}, 32, 32);
                               jgraphics_save(g);
                               jgraphics_clip(g, 4, 4, 4, 4);
                               jgraphics_save(g);
                               jgraphics_surface_set_device_offset(jgraphics_get_target(g), 5, 5);
                               jgraphics_push_group(g);
                               jgraphics_save(g);
                               // Three saves, a clip, a moved origin and an unfinished group are
                               // still open at this point. Destroying the context has to undo them
                               // all on the caller's graphics object, which is still in use below.
                               jgraphics_destroy(g);
                               EXPECT_EQ(gfx.getClipBounds(), clip);
                               gfx.setColour(juce::Colours::red);
                               gfx.fillRect(0, 0, 1, 1);
                               EXPECT_EQ(img.getPixelAt(0, 0), juce::Colours::red) << "origin back";
                               // Had the device offset of (5, 5) stayed in force, the red pixel
                               // would have landed here instead of at (0, 0).
                               EXPECT_EQ(img.getPixelAt(5, 5).getAlpha(), 0);
                           }},
                      Case{"GroupOnAHugeAreaAllocatesOnlyTheClip",
                           [] {
                               juce::Image img(juce::Image::ARGB, 100, 50, true);
                               juce::Graphics gfx(img);
                               // The context claims 65536 units each way. At four bytes a pixel a
                               // group of that size would need 16 GiB, so it has to be sized by
                               // the clip, here the 100 by 50 image.
                               t_jgraphics *g = jgraphics_create_internal(gfx, {}, 65536, 65536);
                               jgraphics_push_group(g);
                               t_jsurface *group = jgraphics_get_group_target(g);
                               EXPECT_EQ(jgraphics_image_surface_get_width(group), 100);
                               EXPECT_EQ(jgraphics_image_surface_get_height(group), 50);
                               // Popping hands the group back as a pattern owned by the caller, so
                               // it is released on the spot.
                               jgraphics_pattern_destroy(jgraphics_pop_group(g));
                               jgraphics_internal_detach(g);
                               jgraphics_destroy(g);
                           }},
                      Case{"GroupLandsWhereItWasDrawn",
                           [] {
                               // Zoomed, with a clip whose origin is not the surface's.
                               t_jsurface *s = jgraphics_image_surface_create(0, 64, 64);
                               t_jgraphics *g = jgraphics_create_zoomed(s, 2);
                               jgraphics_clip(g, 4, 4, 20, 20);
                               jgraphics_translate(g, 1, 1);
                               jgraphics_push_group(g);
                               t_jsurface *group = jgraphics_get_group_target(g);
                               // The clip is 20 user units wide and the zoom is 2, which makes 40
                               // pixels. The group starts at output (8, 8), where the clip begins,
                               // and not at the surface's corner.
                               EXPECT_EQ(jgraphics_image_surface_get_width(group), 40);
                               jgraphics_set_source_rgb(g, 0, 0, 1);
                               jgraphics_rectangle(g, 9, 9, 4, 4); // output 20..28
                               jgraphics_fill(g);
                               jgraphics_pop_group_to_source(g);
                               jgraphics_paint_with_alpha(g, 0.5);
                               _jrgba p;
                               // The rectangle covers 20 to 28 on the surface, so 24 lies inside
                               // and 18 and 29 lie just outside. A group put back at the surface's
                               // origin would be 8 pixels off and fail these checks.
                               jgraphics_image_surface_get_pixel(s, 24, 24, &p);
                               EXPECT_TRUE(colour_is(p, 0, 0, 1, 0.5));
                               jgraphics_image_surface_get_pixel(s, 18, 18, &p);
                               EXPECT_TRUE(clear(p));
                               jgraphics_image_surface_get_pixel(s, 29, 29, &p);
                               EXPECT_TRUE(clear(p));
                               jgraphics_destroy(g);
                               jgraphics_surface_destroy(s);
                           }},
                      Case{"GroupSurfaceOutlivesTheContext",
                           [] {
                               Canvas c(16, 16);
                               jgraphics_push_group(c.g);
                               jgraphics_set_source_rgb(c.g, 1, 0, 0);
                               jgraphics_paint(c.g);
                               // The caller gets the surface itself and must destroy it. Nothing
                               // is drawn back onto the target, which is why its pixel is still
                               // clear below.
                               t_jsurface *group = jgraphics_pop_group_surface(c.g);
                               EXPECT_EQ(jgraphics_image_surface_get_width(group), 16);
                               _jrgba p;
                               jgraphics_image_surface_get_pixel(group, 3, 3, &p);
                               EXPECT_TRUE(colour_is(p, 1, 0, 0, 1));
                               EXPECT_TRUE(clear(c.px(3, 3))) << "the target untouched";
                               jgraphics_surface_destroy(group);
                           }}),
    case_name);

} // namespace

namespace {

// The shared checkerboard drawn at once by contexts on two threads, each
// with its own offset: each context places it by its own transform.
TEST(DrawingThreadTest, SharedSourceIsPlacedByEachContext)
{
    // Called once here, before either thread starts.
    jgraphics_init();
    // The thread reports through its own bool and leaves the expectations to the main thread. It
    // makes a new canvas each round, so the only drawing object both threads use is the shared
    // source; the repeated rounds give their drawing time to overlap.
    auto draw = [](double offset, bool *ok) {
        for (int round = 0; round < 50; round++) {
            Canvas c(16, 16);
            jgraphics_translate(c.g, offset, 0);
            jgraphics_set_source_shared(c.g, 0);
            jgraphics_paint(c.g);
            // Black where x - offset + y is even.
            const bool black_at_origin = c.px(0, 0).red < 0.5;
            // At the origin the rule depends on the offset alone: 0 gives black, and 1 gives an
            // odd sum and so white. A source placed by the other thread's transform would show the
            // opposite colour.
            if (black_at_origin != (int(offset) % 2 == 0)) {
                *ok = false;
                return;
            }
        }
        *ok = true;
    };
    // Both start as false, so a thread that does not get through its rounds counts as a failure.
    bool ok1 = false, ok2 = false;
    std::thread a(draw, 0.0, &ok1), b(draw, 1.0, &ok2);
    // Both joins come before the results are read, since the threads write to these two variables.
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace
