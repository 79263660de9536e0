// The sketch's strokes: the parameters a stroke keeps, and what "endstroke"
// draws in each style, read through the GL call recorder; one ribbon
// rasterised on real GL.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "gl_recorder.h"
#include "graphics/limits.h"
#include "graphics/sketch_stroke.h"
#include "sketch_fixture.h"

namespace {

using namespace sketchtest;
using gltest::Call;

// Given as message values, to show that a NaN is turned into a usable number before it reaches a
// loop count, a degree or a coordinate.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// GL calls go to a recorder here, not to a driver, so a test can count vertices exactly. A test
// opens a stroke with begin(), feeds it param() and point(), and closes it with end(), which hands
// back the recorded calls; primitives() then groups these by glBegin block. Tests may also read
// the stroke's own fields through stroke(), but only while it is open.
class SketchStrokeTest : public SketchFixture {
protected:
    void SetUp() override
    {
        // The base set-up must come first, since make() belongs to it. The 32 x 32 sketch is made
        // while the recorder is already in place, and the calls of its creation are dropped at the
        // end so that tests start from an empty log.
        SketchFixture::SetUp();
        x = make({L(32), L(32)});
        ASSERT_NE(x, nullptr);
        gl.clear();
    }
    // Null when no stroke is open. The pointer must be fetched again after each "beginstroke" or
    // "endstroke", as both replace or clear x->stroke.
    t_sketch_stroke *stroke() const { return reinterpret_cast<t_sketch_stroke *>(x->stroke); }
    // A null style sends the message without arguments, which leaves the choice to the sketch; the
    // tests below expect a line then. If a stroke is already open, this message draws and ends it
    // first.
    void begin(const char *style = nullptr)
    {
        send(x, "beginstroke", style ? std::vector<atom>{S(style)} : std::vector<atom>{});
    }
    void point(double px, double py, double pz = 0)
    {
        send(x, "strokepoint", {F(px), F(py), F(pz)});
    }
    // The first atom names the parameter and the rest are its values, so a lone name tests the
    // case of a missing value.
    void param(std::vector<atom> args) { send(x, "strokeparam", std::move(args)); }
    // The calls "endstroke" makes, without the ones around every message.
    std::vector<Call> end()
    {
        // Whatever earlier messages recorded is dropped, so that the result holds the drawing of
        // "endstroke" alone.
        gl.clear();
        send(x, "endstroke");
        return gl.drawing();
    }
    // The vertices between each glBegin and its glEnd, by primitive.
    struct Primitive {
        // A double because the recorder keeps call arguments as doubles; GL's small enum values
        // are exact in it, so == is a sound comparison.
        double mode;
        std::vector<std::vector<double>> vertices;
        // Counts of glColor4f and glTexCoord2f inside the block. Zero colours means that a colour
        // set before glBegin holds for the whole primitive.
        size_t colours = 0, texcoords = 0;
    };
    // Walks the calls in order, with a flag for being between glBegin and glEnd. A colour, a
    // glColor4f, then glBegin, 84 vertices and glEnd give one entry with 84 vertices and no
    // colours: what comes before glBegin is not counted.
    static std::vector<Primitive> primitives(const std::vector<Call> &calls)
    {
        std::vector<Primitive> out;
        bool open = false;
        for (const Call &c : calls) {
            if (c.name == "glBegin") {
                out.push_back({c.args[0], {}});
                open = true;
            } else if (c.name == "glEnd") {
                open = false;
            } else if (open && c.name == "glVertex3f") {
                out.back().vertices.push_back(c.args);
            } else if (open && c.name == "glColor4f") {
                out.back().colours++;
            } else if (open && c.name == "glTexCoord2f") {
                out.back().texcoords++;
            }
        }
        return out;
    }
    static size_t count_mode(const std::vector<Primitive> &p, double mode)
    {
        size_t n = 0;
        for (const Primitive &q : p)
            n += q.mode == mode;
        return n;
    }
    // True for an empty list as well, so a caller must also check that something was drawn.
    static bool finite(const std::vector<Primitive> &p)
    {
        for (const Primitive &q : p)
            for (const auto &v : q.vertices)
                for (double d : v)
                    if (!std::isfinite(d))
                        return false;
        return true;
    }
    // A zigzag from x = 0 to 0.8 with y going between 0 and 0.3. Five points make four intervals,
    // from which the vertex counts below follow.
    void five_points()
    {
        for (int i = 0; i < 5; i++)
            point(i * 0.2, (i % 2) * 0.3);
    }

    // As a member it is constructed before SetUp runs, so the sketch never draws ahead of the
    // recorder.
    gltest::GlRecorder gl;
    t_sketch *x = nullptr;
};

TEST_F(SketchStrokeTest, ParametersAreKeptWithinTheirRanges)
{
    struct Case {
        const char *what;
        // Also decides which coordinate is checked for being constant: degree slot 2 with
        // "basic2d", slot 3 with the default line.
        const char *style;
        // Each inner list is one "strokeparam" message, sent in order, so that a later one can be
        // tested against what an earlier one set.
        std::vector<std::vector<atom>> params;
        long segments, degree0;
    };
    const Case cases[] = {
        {"defaults", nullptr, {}, 20, 3},
        {"segments 0 counts as 1", nullptr, {{S("segments"), L(0)}}, 1, 3},
        {"slices is segments", nullptr, {{S("slices"), L(7)}}, 7, 3},
        {"segments 1e9 held to the limit",
         nullptr,
         {{S("segments"), F(1e9)}},
         kiv::graphics::limits::kSplineSegmentsMax,
         3},
        {"segments NaN reads as 0, so 1", nullptr, {{S("segments"), F(kNaN)}}, 1, 3},
        {"order 100 gives 64", nullptr, {{S("order"), L(100)}}, 20, 64},
        {"order 0 gives 1", nullptr, {{S("order"), L(0)}}, 20, 1},
        {"order -5 gives 1", "basic2d", {{S("order"), L(-5)}}, 20, 1},
        {"order NaN gives 1", nullptr, {{S("order"), F(kNaN)}}, 20, 1},
        {"order without a value keeps the degree",
         nullptr,
         {{S("order"), L(5)}, {S("order")}},
         20,
         5},
        {"unknown names are ignored", "basic2d", {{S("nonsense"), L(3)}, {L(4)}}, 20, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh stroke for each case; without it a degree or segment count would carry over from
        // the case before.
        begin(c.style);
        ASSERT_NE(stroke(), nullptr);
        for (const auto &p : c.params)
            param(p);
        EXPECT_EQ(stroke()->segments, c.segments);
        EXPECT_EQ(stroke()->curve->degrees[0], c.degree0);
        // Coordinates held constant stay so: "order" only moves the others.
        EXPECT_LT(stroke()->curve->degrees[c.style ? 2 : 3], 0);
        // No point was given, so there is nothing to draw, yet the stroke must still be closed and
        // x->stroke reset.
        send(x, "endstroke");
        EXPECT_EQ(x->stroke, nullptr);
    }
    {
        SCOPED_TRACE("NaN coordinates read as 0; missing ones keep the last");
        begin();
        send(x, "strokepoint", {F(kNaN), F(2), F(3)});
        // This message gives x alone, so y and z come from the point before it: {0, 2, 3} followed
        // by {5} yields {5, 2, 3}.
        send(x, "strokepoint", {F(5)});
        t_spline_curve_point *second =
            static_cast<t_spline_curve_point *>(linklist_getindex(stroke()->curve->points, 1));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(std::vector<double>(second->values, second->values + 3),
                  (std::vector<double>{5, 2, 3}));
        EXPECT_EQ(stroke()->count, 2);
    }
    {
        SCOPED_TRACE("closed and outline on the ribbon; both ignored by the line");
        begin("basic2d");
        EXPECT_EQ(stroke()->flags, SKETCH_STROKE_OUTLINE);
        // "closed" works without a value, while "outline" must have one.
        param({S("closed")});
        param({S("outline"), L(0)});
        EXPECT_EQ(stroke()->flags, SKETCH_STROKE_CLOSED);
        // The closed state is held twice, in the stroke's flags and in its curve's, and the two
        // must agree.
        EXPECT_TRUE(stroke()->curve->flags & SPLINE_CURVE_CLOSED);
        // The outline is off at this point, so a missing value taken as "on" would show up as a
        // changed flag.
        param({S("outline")});
        EXPECT_EQ(stroke()->flags, SKETCH_STROKE_CLOSED) << "outline needs a value";
        // The ribbon is still open here; this message ends it and puts a line in its place, whose
        // flags start at 0.
        begin("line");
        param({S("closed")});
        param({S("outline"), L(1)});
        EXPECT_EQ(stroke()->flags, 0);
    }
    // The line gets its point and is closed; the two messages after that find x->stroke null and
    // must neither use it nor open a new stroke.
    send(x, "strokepoint", {L(1)});
    send(x, "endstroke");
    send(x, "strokepoint", {L(1)});
    send(x, "strokeparam", {S("order"), L(2)});
    EXPECT_EQ(x->stroke, nullptr) << "stroke messages without a stroke are ignored";
}

TEST_F(SketchStrokeTest, ALineDrawsOneStripOfItsEvaluatedPoints)
{
    struct Case {
        const char *what;
        std::vector<std::vector<atom>> params;
        // Intervals times (segments + 1), because both ends of an interval are evaluated: 4 x 21 =
        // 84 with the default 20 segments. Neighbouring intervals therefore repeat the point they
        // share.
        size_t vertices;
    };
    const Case cases[] = {
        {"five points, default segments: 4 x 21", {}, 84},
        {"segments 0: each interval's two ends", {{S("segments"), L(0)}}, 8},
        {"segments 1e9: held to the limit",
         {{S("segments"), F(1e9)}},
         4 * size_t(kiv::graphics::limits::kSplineSegmentsMax + 1)},
        {"order 100 over five points", {{S("order"), L(100)}}, 84},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        // Sent ahead of the points, since a parameter such as the colour means something else once
        // a point exists.
        for (const auto &p : c.params)
            param(p);
        five_points();
        const auto p = primitives(end());
        // Fatal on failure, as p[0] is read next.
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].mode, GL_LINE_STRIP);
        EXPECT_EQ(p[0].vertices.size(), c.vertices);
        EXPECT_EQ(p[0].colours, 0u) << "a colour given before the points is constant";
        EXPECT_TRUE(finite(p));
    }
    {
        SCOPED_TRACE("a colour after the first point is interpolated: one per vertex");
        begin();
        param({S("color"), L(1), L(0), L(0)});
        point(0, 0);
        // The first point keeps red and the later ones get blue. The colour now varies along the
        // curve and has to be evaluated with each of the 4 x 21 vertices.
        param({S("color"), L(0), L(0), L(1)});
        for (int i = 1; i < 5; i++)
            point(i * 0.2, 0);
        // The whole call list is kept beside the primitives, because the colour set before glBegin
        // belongs to none of them.
        const auto calls = end();
        const auto p = primitives(calls);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].colours, 84u);
        // The colour before the strip is the curve's first: red.
        ASSERT_EQ(calls[0].name, "glColor4f");
        EXPECT_EQ(calls[0].args, (std::vector<double>{1, 0, 0, 1}));
    }
    // One point has no interval to evaluate, so not even an empty glBegin block may appear, in
    // either style.
    for (const char *style : {"line", "basic2d"}) {
        SCOPED_TRACE(std::string("one point draws nothing: ") + style);
        begin(style);
        point(0.5, 0.5);
        EXPECT_TRUE(primitives(end()).empty());
    }
}

TEST_F(SketchStrokeTest, ARibbonDrawsStripOrSegmentsWithItsOutline)
{
    struct Case {
        const char *what;
        std::vector<std::vector<atom>> params;
        bool texturing;
        // strip_vertices is the size of each strip, whereas line_vertices and texcoords are totals
        // over the whole drawing.
        size_t strips, strip_vertices, loops, lines, line_vertices, texcoords;
    };
    // Four points with segments 1 and degree 1: N = 6 evaluated points.
    const size_t N = 6;
    // Three intervals with two ends each give N = 6. One strip has a left and a right vertex per
    // point, 12 in all. Drawn in segments there are 5 strips of 4 vertices, each with 4 line
    // vertices for its two sides; two end caps of 2 vertices bring the lines to 7 and their
    // vertices to 4 + 20 = 24. A closed ribbon has no ends and loses the caps.
    const Case cases[] = {
        {"defaults: one strip and a loop", {}, false, 1, 2 * N, 1, 0, 0, 0},
        {"outline 0: the strip alone", {{S("outline"), L(0)}}, false, 1, 2 * N, 0, 0, 0, 0},
        {"outcolor with the outline: segments, two end caps",
         {{S("outcolor"), L(1), L(0), L(0)}},
         false,
         N - 1,
         4,
         0,
         2 + (N - 1),
         2 * 2 + 4 * (N - 1),
         0},
        {"closed: segments without end caps",
         {{S("outcolor"), L(1), L(0), L(0)}, {S("closed")}},
         false,
         N - 1,
         4,
         0,
         N - 1,
         4 * (N - 1),
         0},
        {"texturing with the outline: segments, texture coordinates on the fill",
         {},
         true,
         N - 1,
         4,
         0,
         2 + (N - 1),
         2 * 2 + 4 * (N - 1),
         4 * (N - 1)},
        {"texturing without the outline: the strip, textured",
         {{S("outline"), L(0)}},
         true,
         1,
         2 * N,
         0,
         0,
         0,
         2 * N},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be set before "endstroke", where the state of texturing decides between strip and
        // segments.
        if (c.texturing)
            gl.enable(GL_TEXTURE_2D);
        begin("basic2d");
        // Degree 1 with one segment keeps the curve to straight pieces, so the evaluated points
        // can be counted by hand.
        param({S("order"), L(1)});
        param({S("segments"), L(1)});
        param({S("scale"), L(1)});
        for (const auto &p : c.params)
            param(p);
        point(-0.5, 0);
        point(0, 0);
        // The path turns a right angle here, so the offsets of the two sides change direction
        // within the ribbon.
        point(0.5, 0);
        point(0.5, 0.5);
        const auto p = primitives(end());
        EXPECT_TRUE(finite(p));
        EXPECT_EQ(count_mode(p, GL_TRIANGLE_STRIP), c.strips);
        EXPECT_EQ(count_mode(p, GL_LINE_LOOP), c.loops);
        EXPECT_EQ(count_mode(p, GL_LINES), c.lines);
        // Summed rather than checked one by one, because an end cap and a segment's sides have
        // different vertex counts.
        size_t line_vertices = 0, texcoords = 0;
        for (const Primitive &q : p) {
            if (q.mode == GL_TRIANGLE_STRIP) {
                EXPECT_EQ(q.vertices.size(), c.strip_vertices);
            }
            if (q.mode == GL_LINE_LOOP) {
                EXPECT_EQ(q.vertices.size(), 2 * N);
            }
            if (q.mode == GL_LINES)
                line_vertices += q.vertices.size();
            texcoords += q.texcoords;
        }
        EXPECT_EQ(line_vertices, c.line_vertices);
        EXPECT_EQ(texcoords, c.texcoords);
        // The enabled state lives in the shared log, not in the case; left set, it would turn the
        // next case into a textured one.
        gltest::log().enabled.clear();
    }
}

TEST_F(SketchStrokeTest, RibbonOffsetsStandAcrossTheDirectionAndSurviveRepeatedPoints)
{
    // A horizontal ribbon of width 1: every left point 0.5 above the line,
    // every right point 0.5 below, also where two evaluated points (and
    // here two given points) coincide.
    begin("basic2d");
    param({S("order"), L(1)});
    param({S("segments"), L(2)});
    param({S("scale"), L(1)});
    param({S("outline"), L(0)});
    // The repeated 0.5 makes the middle interval zero long, so no direction can be taken from its
    // own points. Three intervals of 2 + 1 evaluations give 9 points, hence 18 vertices.
    for (const double px : {0.0, 0.5, 0.5, 1.0})
        point(px, 0.25);
    const auto p = primitives(end());
    ASSERT_EQ(p.size(), 1u);
    const auto &v = p[0].vertices;
    ASSERT_EQ(v.size(), 2u * 9);
    // Vertices come in pairs, left then right. With the line at y = 0.25 and a width of 1 they lie
    // at 0.25 + 0.5 and 0.25 - 0.5, and equal x shows that the offset is square to the direction.
    for (size_t i = 0; i < v.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(v[i][1], 0.75) << "left";
        EXPECT_DOUBLE_EQ(v[i + 1][1], -0.25) << "right";
        EXPECT_DOUBLE_EQ(v[i][0], v[i + 1][0]);
        EXPECT_EQ(v[i][2], 0);
    }
    {
        SCOPED_TRACE("all points in one place: the first direction, never NaN");
        begin("basic2d");
        // No two points differ, so there is no direction anywhere; normalising a zero vector would
        // give NaN vertices.
        for (int i = 0; i < 4; i++)
            point(0.1, 0.1);
        const auto q = primitives(end());
        EXPECT_FALSE(q.empty());
        EXPECT_TRUE(finite(q));
    }
}

TEST_F(SketchStrokeTest, BeginstrokeDrawsTheStrokeInProgressAndRebuildsDropIt)
{
    begin();
    five_points();
    // Drops what the points may have recorded, so that the strip counted next comes from the
    // second "beginstroke".
    gl.clear();
    begin("basic2d");
    EXPECT_EQ(count_mode(primitives(gl.drawing()), GL_LINE_STRIP), 1u) << "the line was drawn";
    EXPECT_STREQ(object_classname(x->stroke)->name, "sketch_stroke_basic2d");
    for (int i = 0; i < 5; i++)
        point(i * 0.1, 0);
    gl.clear();
    // Changing the antialiasing rebuilds the sketch, which discards the open ribbon although it
    // has enough points to be drawn.
    send(x, "fsaa", {L(0)});
    EXPECT_EQ(x->stroke, nullptr);
    EXPECT_EQ(count_mode(primitives(gl.drawing()), GL_TRIANGLE_STRIP), 0u)
        << "a rebuild draws nothing";
}

TEST_F(SketchStrokeTest, AStrokeHoldsAtMostItsPointLimit)
{
    using kiv::graphics::limits::kStrokePointsMax;
    kivtest::PostRecorder posts;
    begin();
    atom a[2] = {F(0.25), F(0.5)};
    // Three points more than fit: the count must stay at the limit, and the three refusals must
    // post one message between them.
    for (long i = 0; i < kStrokePointsMax + 3; i++)
        object_method_typed(x, gensym("strokepoint"), 2, a, nullptr);
    EXPECT_EQ(stroke()->count, kStrokePointsMax);
    size_t reported = 0;
    for (const auto &t : posts.texts())
        reported += t.find("a stroke holds at most") != std::string::npos;
    EXPECT_EQ(reported, 1u);
    // That many at the top degree are too long to draw: said, not drawn.
    send(x, "strokeparam", {S("order"), L(64)});
    // The message about the point limit is cleared away, so that the single text expected below is
    // the one from "endstroke".
    posts.clear();
    const auto drawn = primitives(end());
    EXPECT_TRUE(drawn.empty());
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "sketch: stroke of 8192 points too long to draw at order 64");
    // A stroke that is refused for its length is closed all the same.
    EXPECT_EQ(x->stroke, nullptr);
}

// The same ribbon on real GL: black where the ribbon lies, white beside it.
TEST(SketchStrokePixels, ARibbonIsRasterisedWhereItLies)
{
    // There is no fixture in this test, so it initialises the class, makes the sketch and frees it
    // by itself.
    sketch_init();
    atom args[2] = {L(32), L(32)};
    auto *x = static_cast<t_sketch *>(object_new_typed(gensym("nobox"), gensym("sketch"), 2, args));
    ASSERT_NE(x, nullptr);
    auto sendx = [&](const char *m, std::vector<atom> v) {
        object_method_typed(x, gensym(m), long(v.size()), v.data(), nullptr);
    };
    // One buffer pixel per sketch pixel, so that the 32 x 32 positions read below need no
    // doubling.
    sendx("fsaa", {L(0)});
    sendx("beginstroke", {S("basic2d")});
    // A width of 0.25 in a view 2 high over 32 rows is 4 pixels, about rows 14 to 18: row 16 lies
    // inside, rows 4 and 28 far outside.
    sendx("strokeparam", {S("scale"), F(0.25)});
    sendx("strokeparam", {S("color"), L(1), L(0), L(0)});
    for (const double px : {-0.8, -0.2, 0.4, 0.8})
        sendx("strokepoint", {F(px), L(0)});
    sendx("endstroke", {});
    auto *im = static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
    ASSERT_NE(im, nullptr);
    auto at = [&](int px, int py) {
        // Rows are stepped by rowstride, which need not equal width * 4. The bytes run blue,
        // green, red, alpha, so opaque red reads {0, 0, 255, 255}.
        const unsigned char *p = im->data + py * im->rowstride + px * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_TRUE(near(at(16, 16), {0, 0, 255, 255})) << str(at(16, 16));
    EXPECT_TRUE(near(at(16, 4), {255, 255, 255, 255})) << str(at(16, 4));
    EXPECT_TRUE(near(at(16, 28), {255, 255, 255, 255})) << str(at(16, 28));
    object_free(x);
}

} // namespace
