// Geometry and colour records: conversions, colour records and atoms,
// colour attributes, the geometric tests and the matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// NaN compares false with every number, itself included, so a clamp or bounds test made of
// comparisons can let it through unless it is handled on purpose. The tables below use it for that
// reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ChannelCase {
    double value;
    int byte;
};

// Rounding goes to the nearest byte with halves upward: 0.5 x 255 is 127.5 and gives 128, and
// 254.5 / 255 gives 255. The value 127.0 / 255 must come back as 127, and 1e300 has to be clamped
// before it is turned into an integer.
TEST(ColourConversion, EachChannelIsClampedAndRoundedOnItsOwn)
{
    const std::vector<ChannelCase> cases = {
        {-0.2, 0}, {1.7, 255},   {0.5, 128},  {1.0 / 255, 1},     {0.0, 0},          {1.0, 255},
        {kNaN, 0}, {1e300, 255}, {-1e300, 0}, {254.5 / 255, 255}, {127.0 / 255, 127}};
    for (const auto &c : cases) {
        // The tested channel in each position; the others stay at 0.2 (51).
        const juce::Colour r = juce_color_from_doubles(c.value, 0.2, 0.2, 0.2);
        const juce::Colour a = juce_color_from_doubles(0.2, 0.2, 0.2, c.value);
        EXPECT_EQ(r.getRed(), c.byte) << c.value;
        EXPECT_EQ(r.getGreen(), 51) << c.value;
        EXPECT_EQ(a.getAlpha(), c.byte) << c.value;
        EXPECT_EQ(a.getBlue(), 51) << c.value;
    }
    const _jrgba rec{-0.2, 1.7, 0.5, 1.0};
    const juce::Colour col = juce_color_from_jrgba(&rec);
    // The record is ordered red, green, blue, alpha, but the packed value has alpha on top. So
    // -0.2, 1.7, 0.5 and 1.0 become 00, FF, 80 and an alpha of FF, which reads as FF00FF80.
    EXPECT_EQ(col.getARGB(), 0xFF00FF80u);
    const _jrgba back = jrgba_from_juce_color(col);
    EXPECT_DOUBLE_EQ(back.green, 1.0);
    // The way back is not exact: 0.5 became the byte 128 and returns as 128 / 255, about 0.502.
    EXPECT_DOUBLE_EQ(back.blue, 128.0 / 255);
}

TEST(RectangleConversion, TruncatesTowardZeroAndSurvivesHugeAndNaN)
{
    struct Case {
        _jrect in;
        juce::Rectangle<int> out;
    };
    // The ends of the int range are the clamped results, because converting a double outside that
    // range to int is undefined in C++.
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    // Truncation is toward zero, so -1.9 gives -1 where a floor would give -2. Each field is
    // converted by itself: the width 10.5 becomes 10 whatever happened to x.
    const std::vector<Case> cases = {
        {{1.9, -1.9, 10.5, 3.99}, {1, -1, 10, 3}},
        {{1e300, -1e300, 1e300, kNaN}, {big, small, big, 0}},
        {{kNaN, kNaN, kNaN, kNaN}, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // The sevens occur in none of the expected results, so a field that was not written shows
        // up.
        juce::Rectangle<int> out(7, 7, 7, 7);
        juce_rectangle_from_rect(&c.in, &out);
        EXPECT_EQ(out, c.out);
    }
    juce::Rectangle<int> untouched(7, 7, 7, 7);
    // A null source leaves the destination as it was.
    juce_rectangle_from_rect(nullptr, &untouched);
    EXPECT_EQ(untouched, juce::Rectangle<int>(7, 7, 7, 7));
    _jrect r{9, 9, 9, 9};
    const juce::Rectangle<int> in(1, 2, 3, 4);
    rect_from_juce_rectangle(&in, &r);
    // The sum 1 + 2 + 3 + 4 is 10, while an unwritten record would give 36.
    EXPECT_EQ(r.x + r.y + r.width + r.height, 10.0);
    // A null destination has to be accepted; the call passes by returning.
    rect_from_juce_rectangle(&in, nullptr);
}

// Negative halves go up too: -0.5 gives 0 and -1.5 gives -1, where std::round would give -1 and
// -2. The result is a long, but the clamp is to the 32-bit range.
TEST(Round, HalvesGoUpAndOutOfRangeValuesAreClamped)
{
    const std::vector<std::pair<double, long>> cases = {
        {0.5, 1}, {-0.5, 0}, {1.49, 1},          {-1.5, -1},
        {2.5, 3}, {kNaN, 0}, {1e300, INT32_MAX}, {-1e300, INT32_MIN}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(jgraphics_round(in), out) << in;
}

TEST(ColourRecords, SetCopyCompareAndAtoms)
{
    _jrgba a;
    jrgba_set(&a, 0.1, 0.2, 0.3, 0.4);
    _jrgba b{0, 0, 0, 0};
    // The destination comes first in the copy, as it does in the setter.
    jrgba_copy(&b, &a);
    EXPECT_EQ(jrgba_compare(&a, &b), 1);
    jrgba_copy(&b, nullptr);
    EXPECT_EQ(jrgba_compare(&a, nullptr), 0);
    b.alpha = kNaN;
    a.alpha = kNaN;
    EXPECT_EQ(jrgba_compare(&a, &b), 0) << "NaN never compares equal";

    atom av[4];
    // These channels are exact in binary, so they can be compared without a tolerance after
    // passing through atoms.
    const _jrgba c{0.25, 0.5, 0.75, 1.0};
    jrgba_to_atoms(&c, av);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(av[i].type, A_FLOAT);
    // The nines lie outside the channel values used here, so they show whether the record was
    // written or left alone.
    _jrgba out{9, 9, 9, 9};
    EXPECT_EQ(atoms_to_jrgba(3, av, &out), 0);
    EXPECT_EQ(out.blue, 0.75);
    EXPECT_EQ(out.alpha, 1.0) << "three atoms give alpha 1";
    out = {9, 9, 9, 9};
    EXPECT_EQ(atoms_to_jrgba(2, av, &out), -1);
    EXPECT_EQ(out.red, 9) << "two atoms leave the colour untouched";
}

// One point put to both tests, so a row can show where the plain and the rounded rectangle
// disagree.
struct PointCase {
    const char *what;
    _jpoint p;
    long in_rect;
    long in_rounded; // 40 x 40 at (10, 20), corners 10 x 10
};

// The left and top edges belong to the rectangle, the right and bottom ones do not: x = 10 is
// inside and x = 10 + 40 = 50 is outside. Only the exact corner (10, 20) separates the two tests,
// since the rounding cuts it off.
TEST(GeometricTests, PointInRectangleAndRoundedRectangle)
{
    const _jrect r{10, 20, 40, 40};
    const std::vector<PointCase> cases = {
        {"top-left corner", {10, 20}, 1, 0},
        {"right edge", {50, 20}, 0, 0},
        {"bottom edge", {10, 60}, 0, 0},
        {"top edge past the corner", {20, 20}, 1, 1},
        {"left edge past the corner", {10, 30}, 1, 1},
        {"centre", {30, 40}, 1, 1},
        {"inside the corner's curve", {13, 23}, 1, 1},
        {"NaN", {kNaN, 30}, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jgraphics_ptinrect(c.p, r), c.in_rect) << c.what;
        EXPECT_EQ(jgraphics_ptinroundedrect(c.p, r, 10, 10), c.in_rounded) << c.what;
    }
}

// The box hit test skips the rounded test because its corner size is 0:
// with corner 0 the rounded test agrees with the plain one.
TEST(GeometricTests, RoundedRectangleWithCornerZeroIsThePlainRectangle)
{
    const _jrect r{0, 0, 30, 20};
    // The grid puts points just outside, on and just inside the edges. The plain test serves as
    // the reference here, and its own edge rules are fixed by the test above.
    for (double x : {-1.0, 0.0, 0.5, 15.0, 29.9, 30.0})
        for (double y : {-0.1, 0.0, 10.0, 19.99, 20.0}) {
            const _jpoint p{x, y};
            EXPECT_EQ(jgraphics_ptinroundedrect(p, r, 0, 0), jgraphics_ptinrect(p, r))
                << x << "," << y;
        }
}

// These two calls answer -1 for true, unlike the point tests, which answer 1. A caller that
// compares with 1 would miss a hit.
TEST(GeometricTests, RectanglesIntersectingAndContaining)
{
    struct Case {
        const char *what;
        _jrect a, b;
        long intersects, contains;
    };
    // A shared edge is no intersection, yet a rectangle contains one equal to itself. A first
    // rectangle of width 0 meets nothing, even inside a larger one, while a second of size -1
    // lying within the first counts as both meeting and contained.
    const std::vector<Case> cases = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, -1, 0},
        {"shared edge", {0, 0, 10, 10}, {10, 0, 10, 10}, 0, 0},
        {"a of width 0", {0, 0, 0, 10}, {-5, -5, 20, 20}, 0, 0},
        {"b of negative size inside", {0, 0, 10, 10}, {5, 5, -1, -1}, -1, -1},
        {"inside touching edges", {0, 0, 10, 10}, {0, 0, 10, 10}, -1, -1},
        {"apart", {0, 0, 10, 10}, {20, 20, 1, 1}, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jgraphics_rectintersectsrect(&c.a, &c.b), c.intersects) << c.what;
        EXPECT_EQ(jgraphics_rectcontainsrect(&c.a, &c.b), c.contains) << c.what;
    }
}

TEST(GeometricTests, SegmentsCrossingARectangleAndSidesOfALine)
{
    const _jrect r{0, 0, 10, 10};
    struct Case {
        const char *what;
        double x1, y1, x2, y2;
        long crosses;
        double x, y;
    };
    // What counts is crossing the outline, so a segment wholly inside gives 0 just like one wholly
    // outside. From (5, -5) to (5, 5) the top edge y = 0 is met at (5, 0).
    const std::vector<Case> cases = {
        {"down through the top", 5, -5, 5, 5, 1, 5, 0},
        {"in through the left", -5, 5, 5, 5, 1, 0, 5},
        {"out through the right", 5, 5, 15, 5, 1, 10, 5},
        {"wholly inside", 2, 2, 8, 8, 0, 0, 0},
        {"wholly outside", 20, 20, 30, 30, 0, 0, 0},
    };
    for (const auto &c : cases) {
        double x = -1, y = -1;
        EXPECT_EQ(jgraphics_line_intersects_rect(c.x1, c.y1, c.x2, c.y2, r, &x, &y), c.crosses)
            << c.what;
        // The point is compared only after a crossing; the zeros in the other rows are fillers.
        if (c.crosses) {
            EXPECT_NEAR(x, c.x, 1e-4) << c.what;
            EXPECT_NEAR(y, c.y, 1e-4) << c.what;
        }
    }
    // The line is the x axis, so the sign of y decides the side: 1 and 3 agree, 1 and -3 do not,
    // and 0 belongs to neither side.
    const _jpoint c{0, 0}, d{10, 0};
    EXPECT_EQ(jgraphics_points_on_same_side_of_line({1, 1}, {5, 3}, c, d), 1);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line({1, 1}, {5, -3}, c, d), 0);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line({1, 0}, {5, 3}, c, d), 0)
        << "a point on the line is on neither side";
}

// The six wanted values are in the order that jgraphics_matrix_init takes them: xx, yx, xy, yy,
// x0, y0. The vector must hold all six, because it is indexed without a check.
void expect_matrix(const t_jmatrix &m, std::vector<double> want, const char *what)
{
    const double got[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(got[i], want[size_t(i)], 1e-6) << what << " field " << i;
}

TEST(Matrices, StepsAppendAfterTheMatrixAndSingularOnesStay)
{
    t_jmatrix m;
    jgraphics_matrix_init(&m, 2, 0, 0, 2, 0, 0);
    // The shift is applied after the scaling, so the offset stays (1, 1). Applied before it, the
    // offset would be doubled to (2, 2).
    jgraphics_matrix_translate(&m, 1, 1);
    expect_matrix(m, {2, 0, 0, 2, 1, 1}, "translate after scale");

    jgraphics_matrix_init_scale(&m, 2, 3);
    jgraphics_matrix_scale(&m, 10, 100);
    expect_matrix(m, {20, 0, 0, 300, 0, 0}, "scale");

    jgraphics_matrix_init_translate(&m, 1, 0);
    // The origin first moves to (1, 0), and a quarter turn then takes it to (0, 1). In the other
    // order it would end at (1, 0). The tolerance is needed because the cosine of M_PI / 2 is not
    // exactly 0 in floating point.
    jgraphics_matrix_rotate(&m, M_PI / 2);
    double x = 0, y = 0;
    jgraphics_matrix_transform_point(&m, &x, &y);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6) << "rotation acts on the translated point";

    jgraphics_matrix_init(&m, 0, 0, 0, 0, 3, 4);
    // All four scale and shear terms are 0, so there is no inverse. The matrix must stay as it
    // was, including its offset (3, 4).
    jgraphics_matrix_invert(&m);
    expect_matrix(m, {0, 0, 0, 0, 3, 4}, "singular");

    jgraphics_matrix_init(&m, 2, 0, 0, 4, 2, 4);
    // The matrix maps x to 2x + 2 and y to 4y + 4. Solving for the inputs gives 0.5x - 1 and 0.25y
    // - 1, which are the numbers expected below.
    jgraphics_matrix_invert(&m);
    expect_matrix(m, {0.5, 0, 0, 0.25, -1, -1}, "inverse");

    t_jmatrix a, b;
    jgraphics_matrix_init_scale(&a, 2, 2);
    jgraphics_matrix_init_translate(&b, 5, 0);
    // The destination is also the first operand, so the product must not read fields it has
    // already overwritten. The order shows in the offset: scaling and then shifting gives 5, the
    // reverse would give 10.
    jgraphics_matrix_multiply(&a, &a, &b);
    expect_matrix(a, {2, 0, 0, 2, 5, 0}, "a then b, into a");

    jgraphics_matrix_init_rotate(&m, M_PI);
    expect_matrix(m, {-1, 0, 0, -1, 0, 0}, "rotate init");
    jgraphics_matrix_init_identity(&m);
    const juce::AffineTransform t = juce_matrix_from_matrix(&m);
    EXPECT_TRUE(t.isIdentity());
}

// ----------------------------------------------------- colour attributes

struct Painted {
    // The object header has to stay the first field, because the memory from object_alloc is cast
    // to this struct and &x->ob is handed back as the object. The arrays must match the element
    // types and counts declared in painted_class.
    object ob;
    double color[4];
    double styled[4];
    long rgb[3];
};

// The class is built and registered by the first call and kept in a static, so later calls return
// the same pointer and do not register the name again.
kivclass *painted_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("graphicstest_painted", nullptr, nullptr, long(sizeof(Painted)), nullptr, 0);
        // The helper covers only attributes of four float64 values; "rgb" has three integers and
        // is declared by itself below. The offset says where in the struct the values are stored.
        auto add = [&](const char *name, size_t offset, method set) {
            class_addattr(k, attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, set, 0,
                                                   long(offset)));
        };
        add("color", offsetof(Painted, color), kiv::as_method(jgraphics_attr_setrgba));
        add("styled", offsetof(Painted, styled), kiv::as_method(jgraphics_attr_setrgba));
        // This marks "styled" as a style attribute of the kind "rgba".
        class_attr_addattr_parse(k, "styled", "style", gensym("symbol"), 0, "rgba");
        // An older three-integer colour standing for "color".
        class_addattr(k, attr_offset_array_new("rgb", gensym("long"), 3, 0, nullptr,
                                               kiv::as_method(jgraphics_attr_setrgb_alias), 0,
                                               long(offsetof(Painted, rgb))));
        // The style alias names "styled", so that is where the converted integers arrive, as the
        // "rgb" rows of the test expect.
        class_attr_addattr_parse(k, "rgb", "stylealias", gensym("symbol"), 0, "styled");
        // An attribute aliasing the styled one hands its atoms there.
        add("alias", offsetof(Painted, color), kiv::as_method(jgraphics_attr_setrgba));
        // The attribute is laid over the storage of "color", but its alias sends the atoms to
        // "styled". Reading "styled" after the set therefore shows that the alias was followed.
        class_attr_addattr_parse(k, "alias", "alias", gensym("symbol"), 0, "styled");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The attribute that is set and the one that is read may differ, which is how a row shows a
// hand-over.
struct AttrCase {
    const char *what;
    const char *attr;
    std::vector<double> args; // floats, or integers for "rgb"
    const char *reads;        // the attribute that changes
    std::vector<double> want;
};

TEST(ColourAttributes, SettersWriteFourChannelsOrHandOverToTheAlias)
{
    // Missing channels default to 0 and a missing alpha to 1, so a single 0.5 gives (0.5, 0, 0,
    // 1). Integers are divided by 255 and clamped: 300 gives 1, -5 gives 0 and 51 gives 0.2.
    const std::vector<AttrCase> cases = {
        {"one atom", "color", {0.5}, "color", {0.5, 0, 0, 1}},
        {"no atoms: opaque black", "color", {}, "color", {0, 0, 0, 1}},
        {"four atoms", "color", {0.1, 0.2, 0.3, 0.4}, "color", {0.1, 0.2, 0.3, 0.4}},
        {"through the alias", "alias", {0.3, 0.3, 0.3, 0.3}, "styled", {0.3, 0.3, 0.3, 0.3}},
        {"integers through the style alias",
         "rgb",
         {255, 128, 300},
         "styled",
         {1, 128.0 / 255, 1, 1}},
        {"negative integers clamp", "rgb", {-5, 0, 51}, "styled", {0, 0, 0.2, 1}},
    };
    for (const auto &c : cases) {
        // Each row gets a fresh object, so a value left by an earlier row can't satisfy a later
        // one.
        auto *x = reinterpret_cast<Painted *>(object_alloc(painted_class()));
        ASSERT_NE(x, nullptr);
        std::vector<atom> av(c.args.size());
        for (size_t i = 0; i < c.args.size(); i++) {
            // The type of the atoms matters as well as their value: "rgb" is given integers on the
            // 0 to 255 scale, the others floats on the 0 to 1 scale.
            if (std::string(c.attr) == "rgb")
                atom_setlong(&av[i], atom_long(c.args[i]));
            else
                atom_setfloat(&av[i], c.args[i]);
        }
        EXPECT_EQ(object_attr_setvalueof(&x->ob, gensym(c.attr), long(av.size()), av.data()), 0)
            << c.what;
        // No row expects -1, so a getter that reports success without writing would be noticed.
        _jrgba got{-1, -1, -1, -1};
        EXPECT_EQ(object_attr_getjrgba(&x->ob, gensym(c.reads), &got), 0) << c.what;
        EXPECT_NEAR(got.red, c.want[0], 1e-9) << c.what;
        EXPECT_NEAR(got.green, c.want[1], 1e-9) << c.what;
        EXPECT_NEAR(got.blue, c.want[2], 1e-9) << c.what;
        EXPECT_NEAR(got.alpha, c.want[3], 1e-9) << c.what;
        object_free(&x->ob);
    }
}

TEST(ColourAttributes, GetAndSetColourRecords)
{
    auto *x = reinterpret_cast<Painted *>(object_alloc(painted_class()));
    const _jrgba c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_attr_setjrgba(&x->ob, gensym("color"), &c), 0);
    // The comparison is exact because this setter keeps full double precision, unlike
    // object_attr_setcolor further down.
    EXPECT_EQ(x->color[3], 0.4);

    _jrgba got{};
    EXPECT_EQ(object_attr_getcolor(&x->ob, gensym("color"), &got), 0);
    EXPECT_EQ(got.green, 0.2);
    EXPECT_EQ(object_attr_getcolor(&x->ob, gensym("color"), nullptr), -1);
    got = {9, 9, 9, 9};
    // The attribute holds three values where a colour needs four, so the getter reports an error
    // and leaves the record alone.
    EXPECT_NE(object_attr_getcolor(&x->ob, gensym("rgb"), &got), 0) << "three values";
    EXPECT_EQ(got.red, 9);
    EXPECT_NE(object_attr_getjrgba(&x->ob, gensym("nosuch"), &got), 0);
    EXPECT_EQ(got.red, 9);

    // The setter rounds each channel to single precision first.
    const _jrgba fine{0.1, 1.0 / 3, 1e300, kNaN};
    EXPECT_EQ(object_attr_setcolor(&x->ob, gensym("color"), &fine), 0);
    // Narrowing 0.1 to a float and widening it again gives a slightly different double, so the
    // stored value has to be compared with double(0.1f).
    EXPECT_EQ(x->color[0], double(0.1f));
    EXPECT_EQ(x->color[1], double(1.0f / 3));
    // The value 1e300 is beyond the range of a float and becomes infinity; the setter stores that
    // without clamping it to 1.
    EXPECT_TRUE(std::isinf(x->color[2]));
    EXPECT_EQ(object_attr_setcolor(nullptr, gensym("color"), &fine), -1);

    const _jrgba half{1, 0, 0, 0.5};
    object_attr_setcolor(&x->ob, gensym("color"), &half);
    // An alpha of 0.5 rounds to 128, which is 80 in hexadecimal, and takes the top byte ahead of
    // red at FF.
    EXPECT_EQ(object_attr_juce_color(&x->ob, "color").getARGB(), 0x80FF0000u);
    object_free(&x->ob);
}

} // namespace
