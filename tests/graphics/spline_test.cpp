// Spline curves without GL: how many values each coordinate yields for a
// point count, degree and segment count, what the values are for lines and
// constants, and that hostile curves (wrapped knots, NaN, huge counts) give
// only finite values within the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "graphics/limits.h"
#include "graphics/spline.h"
#include "kiv.h"
#include "support/kernel_fixture.h"

namespace {

using kiv::graphics::limits::kSplineSegmentsMax;
using kiv::graphics::limits::kSplineStepsMax;
using kiv::graphics::limits::kSplineValuesMax;

// Deleters for the smart pointers below, so that the library's own free functions run even when a
// failed ASSERT leaves a test early.
struct CurveFree {
    void operator()(t_spline_curve *c) const { spline_curve_free(c); }
};
struct EvalFree {
    void operator()(t_spline_curve_eval *e) const { spline_curve_eval_free(e); }
};
using Curve = std::unique_ptr<t_spline_curve, CurveFree>;
using Eval = std::unique_ptr<t_spline_curve_eval, EvalFree>;

// A curve of two coordinates: the first of the given degree, the second
// held constant; one point per value.
Curve curve_of(const std::vector<double> &values, long degree, bool closed = false)
{
    Curve c(spline_curve_new(2, degree));
    if (!c)
        return c;
    // A degree of -1 marks a coordinate as constant. It replaces the degree given to
    // spline_curve_new and must be set before evaluation, or coordinate 1 would yield a full run
    // of values like coordinate 0.
    c->degrees[1] = -1;
    if (closed)
        c->flags |= SPLINE_CURVE_CLOSED;
    for (double v : values) {
        t_spline_curve_point *p = spline_curve_point_new(2, nullptr);
        p->values[0] = v;
        // The offset keeps the two coordinates apart: for the single point 7 the constant
        // coordinate must give 107, so a mix-up of the two shows.
        p->values[1] = v + 100;
        // EXPECT and not ASSERT: a fatal assertion contains a plain return, which does not compile
        // in a function that returns a value.
        EXPECT_EQ(spline_curve_append(c.get(), p), 0);
    }
    return c;
}

Eval evaluate(t_spline_curve *c, long segments)
{
    // Starts as null, so a curve without a result comes back as an empty Eval, which must not be
    // passed to values().
    t_spline_curve_eval *e = nullptr;
    spline_curve_evaluate(c, segments, &e);
    return Eval(e);
}

// Copies one coordinate's values, so the vector may outlive the Eval it came from. The Eval must
// not be empty.
std::vector<double> values(const Eval &e, long coordinate)
{
    const t_spline_curve_result &r = e->results[coordinate];
    return std::vector<double>(r.values, r.values + r.count);
}

// True for an empty vector, which the one-point case with its count of 0 relies on.
bool all_finite(const std::vector<double> &v)
{
    for (double d : v)
        if (!std::isfinite(d))
            return false;
    return true;
}

// An open curve of n points has n - 1 intervals, each evaluated at both ends and between: (n - 1)
// * (segments + 1) values. Five points at 20 segments give 4 * 21 = 84; with segments raised from
// 0 to 1 they give 4 * 2 = 8. Where two intervals meet, the shared end is counted twice.
TEST(Spline, ValueCountsFollowPointsDegreeAndSegments)
{
    struct Case {
        const char *what;
        std::vector<double> points;
        long degree, segments;
        bool closed;
        long count;
    };
    const std::vector<double> five{0, 1, 2, 3, 4};
    const Case cases[] = {
        {"five points, default segments: 4 intervals of 21", five, 3, 20, false, 84},
        {"one point: no interval, no value", {7}, 3, 20, false, 0},
        {"segments 0 counts as 1: each interval's two ends", five, 3, 0, false, 8},
        {"negative segments likewise", five, 3, -50, false, 8},
        {"segments 1e9 held to the limit", five, 3, 1000000000L, false,
         4 * (kSplineSegmentsMax + 1)},
        {"degree 64 over five points: still four intervals", five, 64, 20, false, 84},
        {"degree 1: straight pieces", five, 1, 20, false, 84},
        {"two points, degree 3", {0, 1}, 3, 20, false, 21},
        {"closed, five points", five, 3, 20, true, 84},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve curve = curve_of(c.points, c.degree, c.closed);
        ASSERT_TRUE(curve);
        Eval e = evaluate(curve.get(), c.segments);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->dimensions, 2);
        EXPECT_EQ(e->results[0].count, c.count);
        EXPECT_TRUE(all_finite(values(e, 0)));
        // The constant coordinate: the first point's value, once.
        EXPECT_EQ(values(e, 1), std::vector<double>{c.points[0] + 100});
    }
}

TEST(Spline, ACurveWithoutPointsGivesNoResult)
{
    Curve c(spline_curve_new(0, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->dimensions, 1) << "at least one coordinate";
    EXPECT_EQ(c->degrees[0], 3) << "degree 0 means 3";
    // A pointer that is not null, so the check below passes only if evaluation itself clears the
    // output.
    t_spline_curve_eval *e = reinterpret_cast<t_spline_curve_eval *>(1);
    spline_curve_evaluate(c.get(), 20, &e);
    EXPECT_EQ(e, nullptr);
    spline_curve_evaluate(nullptr, 20, &e);
    EXPECT_EQ(e, nullptr);
}

TEST(Spline, DegreeOneInterpolatesStraightAndEqualPointsStayPut)
{
    {
        SCOPED_TRACE("degree 1: each interval from point to point");
        Curve c = curve_of({0, 10, 20}, 1);
        // Two segments give three values per interval, at its start, middle and end: 0, 5, 10 and
        // then 10, 15, 20, with the middle point given twice.
        Eval e = evaluate(c.get(), 2);
        EXPECT_EQ(values(e, 0), (std::vector<double>{0, 5, 10, 10, 15, 20}));
    }
    for (const bool closed : {false, true}) {
        for (const long degree : {1L, 3L, 7L, 64L}) {
            SCOPED_TRACE(testing::Message()
                         << "repeated points, degree " << degree << (closed ? " closed" : ""));
            // Every step mixes two equal values: the curve cannot leave them,
            // wrapped knots or not.
            Curve c = curve_of({2.5, 2.5, 2.5, 2.5}, degree, closed);
            Eval e = evaluate(c.get(), 5);
            for (double v : values(e, 0))
                EXPECT_NEAR(v, 2.5, 1e-9);
        }
    }
    {
        SCOPED_TRACE("an open cubic over a straight ramp stays within it, rising");
        Curve c = curve_of({0, 1, 2, 3, 4}, 3);
        // The temporary Eval lives until the end of this statement, long enough for values() to
        // copy from it.
        const std::vector<double> v = values(evaluate(c.get(), 20), 0);
        for (size_t i = 0; i < v.size(); i++) {
            EXPECT_GE(v[i], 0);
            EXPECT_LE(v[i], 4);
            // Neighbouring intervals repeat their common end, so equal values are allowed, and the
            // small slack absorbs rounding.
            if (i > 0) {
                EXPECT_GE(v[i], v[i - 1] - 1e-12);
            }
        }
    }
}

TEST(Spline, HostileCurvesGiveOnlyFiniteValuesWithinTheLimit)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    // Just below the largest float, about 3.4e38: the difference of two such values with opposite
    // signs, 6e38, fits a double but not a float.
    const double kBig = 3e38;
    struct Case {
        const char *what;
        std::vector<double> points;
        long degree;
        bool closed;
    };
    const Case cases[] = {
        {"closed, repeated points, degree above the point count", {1, 1, 2, 2, 1}, 64, true},
        {"closed, two points: empty spans everywhere", {0, 5}, 3, true},
        {"closed, two equal points", {3, 3}, 64, true},
        {"open, NaN and infinity among the points", {0, kNaN, kInf, -kInf, 4}, 3, false},
        {"open, degree 1, NaN read as 0", {kNaN, kNaN}, 1, false},
        {"closed, NaN and infinity", {kNaN, kInf, 1, 2}, 5, true},
        {"closed, float-sized values at the top degree",
         {kBig, -kBig, kBig, -kBig, kBig, -kBig},
         64,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve curve = curve_of(c.points, c.degree, c.closed);
        Eval e = evaluate(curve.get(), 20);
        ASSERT_TRUE(e);
        EXPECT_TRUE(all_finite(values(e, 0)));
        // An upper bound and not an exact count, since an interval whose knots do not rise yields
        // no values, and closed curves with repeated points can have such intervals.
        EXPECT_LE(e->results[0].count, long(c.points.size() - 1) * 21);
        // The points that start with NaN matter here: NaN + 100 is still NaN, and the constant
        // coordinate is taken from the first point.
        EXPECT_TRUE(std::isfinite(values(e, 1)[0])) << "the constant coordinate too";
    }
    {
        SCOPED_TRACE("points read NaN as 0");
        Curve curve = curve_of({kNaN, 1}, 1);
        EXPECT_EQ(values(evaluate(curve.get(), 1), 0), (std::vector<double>{0, 1}));
    }
    struct Large {
        const char *what;
        long points, degree, most, least;
    };
    // Mixing steps for one value by de Boor's scheme: degree d takes d + (d - 1) + ... + 1 of
    // them, so degree 3 takes 3 * 4 / 2 = 6.
    const long kTopSteps = SPLINE_DEGREE_MAX * (SPLINE_DEGREE_MAX + 1) / 2;
    const Large large[] = {
        {"many points at the top segment count: the value limit", 5000, 3, kSplineValuesMax,
         kSplineValuesMax / 2},
        {"the top degree: the step limit", 1000, SPLINE_DEGREE_MAX, kSplineStepsMax / kTopSteps,
         kSplineStepsMax / kTopSteps / 2},
        {"the top degree over many points: one segment, no fewer", 4000, SPLINE_DEGREE_MAX,
         2 * 3999, 2 * 3999},
    };
    for (const Large &c : large) {
        SCOPED_TRACE(c.what);
        std::vector<double> ramp(size_t(c.points));
        for (size_t i = 0; i < ramp.size(); i++)
            ramp[i] = double(i);
        Curve curve = curve_of(ramp, c.degree);
        Eval e = evaluate(curve.get(), kSplineSegmentsMax);
        ASSERT_TRUE(e);
        EXPECT_LE(e->results[0].count, c.most);
        // Half the limit is a fair lower bound: rounding down to a whole number of values per
        // interval loses less than half, as long as at least one fits.
        EXPECT_GE(e->results[0].count, c.least) << "lowered only as far as needed";
        EXPECT_EQ(e->results[0].count % (c.points - 1), 0) << "the same steps in every interval";
    }
    {
        SCOPED_TRACE("too long for the step limit even at one segment: no result");
        std::vector<double> ramp(5000, 1.0);
        // At one segment this curve needs 2 * 4999 = 9998 values, against the 2 * 3999 = 7998 that
        // the last case above still gets at the same degree.
        Curve curve = curve_of(ramp, SPLINE_DEGREE_MAX);
        EXPECT_FALSE(evaluate(curve.get(), 1));
        // The same curve with the same points, so the refusal above can only come from the
        // degree's cost.
        curve->degrees[0] = 3;
        EXPECT_TRUE(evaluate(curve.get(), 1)) << "a lower degree is cheap enough";
    }
}

TEST(Spline, DeBoorSkipsEmptySpansAndZeroesWhatIsNotFinite)
{
    // Wrapped knots: a de Boor step over the zero span from knot 1 to
    // knot 3 keeps its value instead of dividing by 0.
    const double coefficients[] = {1, 2, 3};
    const double knots[] = {0, 0, 1, 0};
    double out[8];
    // Not a possible count, so a call that leaves it unwritten is noticed.
    long count = -1;
    bspl_to_points(2, 1, coefficients, knots, 3, out, &count);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(all_finite(std::vector<double>(out, out + count)));
    // An interval whose knots do not rise yields nothing.
    const double falling[] = {0, 1, 1, 0};
    // Two intervals are asked for: knots 0 to 1 rise and give 3 + 1 values, knots 1 to 1 do not.
    // The buffer of 8 would hold both.
    bspl_to_points(1, 2, coefficients, falling, 3, out, &count);
    EXPECT_EQ(count, 4) << "the first interval only";
    const double nan_coefficients[] = {std::numeric_limits<double>::quiet_NaN(), 1};
    const double line[] = {0, 1};
    // Both ends are affected, although the second lies on the good coefficient: NaN times a weight
    // of 0 is still NaN.
    bspl_to_points(1, 1, nan_coefficients, line, 1, out, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0], 0) << "what a NaN reaches is given as 0";
    EXPECT_EQ(out[1], 0);
    bspl_to_points(SPLINE_DEGREE_MAX + 1, 1, coefficients, knots, 1, out, &count);
    EXPECT_EQ(count, 0) << "a degree past the work array does nothing";
}

TEST(Spline, PointsCopyTheirTemplate)
{
    t_spline_curve_point *t = spline_curve_point_new(3, nullptr);
    ASSERT_NE(t, nullptr);
    t->values[0] = 1;
    t->values[2] = 3;
    // Any recognisable pointer would do. It is only compared, to show that the field is copied
    // along with the values.
    t->reserved = t;
    t_spline_curve_point *same = spline_curve_point_new(3, t);
    t_spline_curve_point *shorter = spline_curve_point_new(2, t);
    t_spline_curve_point *longer = spline_curve_point_new(4, t);
    // The middle value was never set in the template, so its 0 also shows that a new point starts
    // cleared.
    EXPECT_EQ(std::vector<double>(same->values, same->values + 3), (std::vector<double>{1, 0, 3}));
    EXPECT_EQ(same->reserved, t);
    EXPECT_EQ(std::vector<double>(shorter->values, shorter->values + 2),
              (std::vector<double>{1, 0}));
    EXPECT_EQ(std::vector<double>(longer->values, longer->values + 4),
              (std::vector<double>{0, 0, 0, 0}))
        << "a template with fewer values is not read past its end";
    EXPECT_EQ(longer->reserved, nullptr);
    // These points were never appended to a curve, so the test frees them itself.
    for (t_spline_curve_point *p : {t, same, shorter, longer})
        spline_curve_point_free(p);
}

} // namespace
