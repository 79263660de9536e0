// The sketch's primitives, shapes and GL state messages through a recorder
// of GL calls: vertex counts and values exactly, without rasterising.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gl_recorder.h"
#include "sketch_fixture.h"

namespace {

using namespace sketchtest;
using gltest::Call;

// Sends messages to a sketch and checks the GL calls they cause, along with fields of the sketch
// such as its pen. Most messages go through calls, which empties the recorder, sends the message
// and returns the drawing calls. Lookups by name, counts and vertices then read that same
// recording, so they have to come before the next message that clears it. The sketch is not reset
// in between: pen, slice counts, orientation and an open primitive carry over within a test. The
// larger tests are tables that pair a message and its arguments with the exact call or the number
// of vertices expected.
class SketchCallsTest : public SketchFixture {
protected:
    void SetUp() override
    {
        SketchFixture::SetUp();
        x = make({L(32), L(32)});
        ASSERT_NE(x, nullptr);
        // Drops what was recorded while the sketch was made, so that a test which sends a message
        // directly starts from an empty recording.
        gl.clear();
    }
    // The calls of one message, without the ones around every message.
    std::vector<Call> calls(const char *msg, std::vector<atom> args = {})
    {
        gl.clear();
        send(x, msg, std::move(args));
        return gl.drawing();
    }
    std::vector<std::vector<double>> vertices() const
    {
        // Keeps the order in which the vertices were sent, since tests pick out the centre, the
        // first rim vertex or the last one by index. The values are those passed to GL, before any
        // matrix moves or turns them.
        std::vector<std::vector<double>> out;
        for (const Call &c : gl.named("glVertex3f"))
            out.push_back(c.args);
        return out;
    }
    gltest::GlRecorder gl;
    t_sketch *x = nullptr;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- primitives ----

TEST_F(SketchCallsTest, GlbeginAndShapeprimNamePrimitives)
{
    // Both messages fall back to a default, GL_LINES for glbegin and GL_QUAD_STRIP for shapeprim,
    // when the argument is missing, unknown or a number. The two accept different names:
    // triangle_strip and triangle_fan work for glbegin but leave shapeprim at its default, while
    // tri_grid and quad_grid give a strip in both.
    struct Case {
        std::vector<atom> args;
        double glbegin, shapeprim;
    } cases[] = {
        {{}, GL_LINES, GL_QUAD_STRIP},
        {{S("nonsense")}, GL_LINES, GL_QUAD_STRIP},
        {{L(3)}, GL_LINES, GL_QUAD_STRIP},
        {{S("triangle_strip")}, GL_TRIANGLE_STRIP, GL_QUAD_STRIP},
        {{S("triangle_fan")}, GL_TRIANGLE_FAN, GL_QUAD_STRIP},
        {{S("tri_grid")}, GL_TRIANGLE_STRIP, GL_TRIANGLE_STRIP},
        {{S("quad_grid")}, GL_QUAD_STRIP, GL_QUAD_STRIP},
        {{S("points")}, GL_POINTS, GL_POINTS},
        {{S("polygon")}, GL_POLYGON, GL_POLYGON},
        {{S("line_loop")}, GL_LINE_LOOP, GL_LINE_LOOP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.glbegin);
        const auto begun = calls("glbegin", c.args);
        ASSERT_EQ(gl.count("glBegin"), 1u);
        EXPECT_EQ(gl.named("glBegin")[0].args[0], c.glbegin);
        EXPECT_EQ(x->inprimitive, 1);
        send(x, "shapeprim", c.args);
        EXPECT_EQ(x->shapeprim, long(c.shapeprim));
        gl.clear();
        send(x, "glend");
        EXPECT_EQ(gl.count("glEnd"), 1u);
        EXPECT_EQ(x->inprimitive, 0);
    }
    // A second glbegin closes the first.
    send(x, "glbegin");
    const auto again = calls("glbegin", {S("quads")});
    // GL does not allow a glBegin inside an open primitive, so the glEnd has to be sent before the
    // new glBegin and not after it.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].name, "glEnd");
    EXPECT_EQ(again[1].name, "glBegin");
}

TEST_F(SketchCallsTest, ThePenMovesWithLinesAndPoints)
{
    send(x, "moveto");
    send(x, "line", {L(1), L(0), L(0)});
    send(x, "line", {L(1), L(0), L(0)});
    EXPECT_EQ(x->pen[0], 2);
    // The four calls are glBegin, the pen's old place, the new place and glEnd. The missing z is
    // read as 0, so the line runs from (2, 0, 0) to (2, 5, 0).
    const auto segment = calls("lineto", {L(2), L(5)});
    ASSERT_EQ(segment.size(), 4u);
    EXPECT_EQ(segment[0].args, (std::vector<double>{GL_LINES}));
    EXPECT_EQ(segment[1].args, (std::vector<double>{2, 0, 0}));
    EXPECT_EQ(segment[2].args, (std::vector<double>{2, 5, 0}));
    // Relative to the pen at (2, 5, 0), so it goes to (3, 6, 1) without drawing.
    send(x, "move", {L(1), L(1), L(1)});
    EXPECT_EQ(x->pen[2], 1);
    // Draws between its own two points whatever the pen's place, then leaves the pen on the second
    // one.
    calls("linesegment", {L(1), L(2), L(3), L(4), L(5), L(6)});
    EXPECT_EQ(vertices(), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(x->pen[0], 4);
    // NaN and infinity from outside are read as 0 before any GL call.
    calls("point", {F(kNaN), F(kInf), L(1)});
    EXPECT_EQ(vertices(), (std::vector<std::vector<double>>{{0, 0, 1}}));
    EXPECT_EQ(x->pen[1], 0);
}

TEST_F(SketchCallsTest, TrianglesAndQuadsCarryTheirNormals)
{
    // A normal points to the side from which the corners run counter-clockwise. The first tri
    // gives (0, 0, 1), and frametri, with its last two corners swapped, gives (0, 0, -1). Quads
    // send one normal for each corner, taken from the two sides that meet there. In framequad the
    // second and third corners coincide, so one of those sides has no length and both get a zero
    // normal, while the first and fourth keep (0, 0, 1).
    struct Case {
        const char *msg;
        std::vector<atom> args;
        double prim;
        std::vector<std::vector<double>> normals;
    } cases[] = {
        {"tri", {L(0), L(0), L(0), L(1), L(0), L(0), L(0), L(1), L(0)}, GL_TRIANGLES, {{0, 0, 1}}},
        {"frametri", {L(0), L(0), L(0), L(0), L(1), L(0), L(1), L(0), L(0)}, GL_LINE_LOOP, {{0, 0, -1}}},
        // Three points in one place: a zero normal, not NaN.
        {"tri", {L(1), L(1), L(1), L(1), L(1), L(1), L(1), L(1), L(1)}, GL_TRIANGLES, {{0, 0, 0}}},
        {"quad",
         {L(0), L(0), L(0), L(2), L(0), L(0), L(2), L(2), L(0), L(0), L(2), L(0)},
         GL_QUADS,
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
        {"framequad",
         {L(0), L(0), L(0), L(2), L(0), L(0), L(2), L(0), L(0), L(0), L(2), L(0)},
         GL_LINE_LOOP,
         {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        calls(c.msg, c.args);
        EXPECT_EQ(gl.named("glBegin")[0].args[0], c.prim);
        std::vector<std::vector<double>> normals;
        for (const Call &n : gl.named("glNormal3f"))
            normals.push_back(n.args);
        EXPECT_EQ(normals, c.normals);
        const auto v = vertices();
        ASSERT_FALSE(v.empty());
        // Whatever the shape, the pen ends on the last vertex sent.
        EXPECT_EQ(std::vector<double>(x->pen, x->pen + 3), v.back());
    }
}

// ---- shapes ----

TEST_F(SketchCallsTest, CirclesDrawTheirRimAndFramesAnArc)
{
    const auto circle = calls("circle");
    const auto v = vertices();
    ASSERT_EQ(v.size(), 42u);  // centre and 41 rim vertices
    EXPECT_EQ(gl.named("glBegin")[0].args[0], GL_TRIANGLE_FAN);
    EXPECT_EQ(v[0], (std::vector<double>{0, 0, 0}));
    // The last rim vertex repeats the first, which closes the fan: 40 slices need 41 rim vertices.
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(v[1][size_t(k)], v[41][size_t(k)], 1e-6);
    // Placed at the pen, turned by the orientation, in its own matrix.
    EXPECT_EQ(gl.named("glPushMatrix").size(), 1u);
    EXPECT_EQ(gl.named("glPopMatrix").size(), 1u);
    EXPECT_EQ(gl.named("glRotatef").size(), 3u);

    // Radius 1, from 0 to 90 degrees. A frame has no centre vertex, so all 41 lie on the arc from
    // (1, 0) to (0, 1), and a line strip leaves the ends unjoined.
    calls("framecircle", {L(1), L(0), L(90)});
    const auto arc = vertices();
    ASSERT_EQ(arc.size(), 41u);
    EXPECT_EQ(gl.named("glBegin")[0].args[0], GL_LINE_STRIP);
    EXPECT_NEAR(arc.front()[0], 1, 1e-6);
    EXPECT_NEAR(arc.back()[0], 0, 1e-6);
    EXPECT_NEAR(arc.back()[1], 1, 1e-6);

    // The filled ellipse starts with its centre, so its first rim vertex has index 1. The framed
    // one has no centre and starts at index 0, here at 90 degrees, where y equals the second
    // radius of 1.
    calls("ellipse", {L(2), L(1)});
    EXPECT_NEAR(vertices()[1][0], 2, 1e-6);
    calls("frameellipse", {L(2), L(1), L(90), L(90)});
    EXPECT_NEAR(vertices()[0][1], 1, 1e-6);
}

TEST_F(SketchCallsTest, SliceCountsShapeEveryStripShape)
{
    // A strip across n slices has 2 * (n + 1) vertices, so 10 slices give 22. For torus and plane
    // the first count sets the length of a strip and the second the number of strips: 10 and 3
    // give 3 strips of 22. A circle is one fan of a centre and n + 1 rim vertices, 12 for 10
    // slices. A cube face with 20 slices has 20 strips of 42, and a count of 1 halves to 0 and
    // draws nothing.
    struct Case {
        std::vector<atom> slices;
        const char *shape;
        std::vector<atom> args;
        size_t strips, vertices;
    } cases[] = {
        {{L(10)}, "sphere", {}, 10, 10 * 22},
        {{L(10)}, "cylinder", {}, 10, 10 * 22},
        {{L(10), L(3)}, "torus", {}, 3, 3 * 22},
        {{L(10), L(3)}, "plane", {}, 3, 3 * 22},
        {{L(10)}, "circle", {}, 1, 12},
        // The cube halves the first count: a 20 x 20 grid a face.
        {{L(40)}, "cube", {}, 6 * 20, 6 * 20 * 42},
        {{L(1)}, "cube", {}, 0, 0},
        // No argument sets both counts to 0; counts of 0 or less draw
        // nothing, whatever the shape.
        {{}, "sphere", {}, 0, 0},
        {{}, "cylinder", {}, 0, 0},
        {{}, "torus", {}, 0, 0},
        {{}, "plane", {}, 0, 0},
        {{L(0)}, "circle", {}, 0, 0},
        {{L(0)}, "framecircle", {}, 0, 0},
        {{L(0)}, "ellipse", {}, 0, 0},
        {{L(0)}, "roundedplane", {}, 0, 0},
        {{L(-3)}, "roundedplane", {}, 0, 0},
        {{L(10), L(-3)}, "torus", {}, 0, 0},
        {{L(0)}, "cube", {}, 0, 0},
        // Held to the slice limit: 4096 + 1 rim vertices.
        {{F(1e9)}, "framecircle", {}, 1, 4097},
        {{F(kNaN)}, "framecircle", {}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.strips));
        // Slice counts last until the next shapeslice, so each row sets its own and does not
        // depend on the row before.
        send(x, "shapeslice", c.slices);
        calls(c.shape, c.args);
        EXPECT_EQ(gl.count("glBegin"), c.strips);
        EXPECT_EQ(gl.count("glVertex3f"), c.vertices);
        // Has to hold for the rows that draw nothing as well: a push without its pop would shift
        // everything drawn later.
        EXPECT_EQ(gl.count("glPushMatrix"), gl.count("glPopMatrix"));
    }
    // The third number is ignored, as there are only two counts.
    send(x, "shapeslice", {L(3), L(7), L(9)});
    EXPECT_EQ(x->shapeslice[0], 3);
    EXPECT_EQ(x->shapeslice[1], 7);
    // Together the counts stay within a million cells: the second gives way.
    send(x, "shapeslice", {L(4096), L(4096)});
    EXPECT_EQ(x->shapeslice[0], 4096);
    // 4096 * 4096 would be 16777216 cells; 4096 * 256 is 1048576.
    EXPECT_EQ(x->shapeslice[1], 256);
}

TEST_F(SketchCallsTest, CylindersRunDownZWithTheirSlopeInTheNormal)
{
    send(x, "shapeslice", {L(4)});
    // The first vertex has the first radius at z 2 and the last has the second radius at z -2. The
    // z of the normals is the first radius minus the second, 1 - 0.5 = 0.5.
    calls("cylinder", {L(1), F(0.5), L(-2)});
    const auto v = vertices();
    ASSERT_FALSE(v.empty());
    EXPECT_NEAR(v.front()[2], 2, 1e-6);
    EXPECT_NEAR(v.back()[2], -2, 1e-6);
    EXPECT_NEAR(v.front()[0], 1, 1e-6);
    EXPECT_NEAR(v.back()[0], 0.5, 1e-6);
    for (const Call &n : gl.named("glNormal3f"))
        EXPECT_NEAR(n.args[2], 0.5, 1e-6);
    // A cylinder that widens from 0.5 to 1 turns the sign round: 0.5 - 1 = -0.5.
    calls("cylinder", {F(0.5), L(1)});
    EXPECT_NEAR(gl.named("glNormal3f")[0].args[2], -0.5, 1e-6);
}

TEST_F(SketchCallsTest, RoundedPlanesHoldTheirRadiusInsideTheirSides)
{
    send(x, "shapeslice", {L(2)});
    calls("roundedplane", {L(2), L(1), F(0.5)});
    // The radius is held to the half-width, then to the half-height: 0.5.
    // The top-left corner's fan: its centre at the inner corner, then five
    // vertices from 180 to 90 degrees.
    const auto v = vertices();
    ASSERT_GE(v.size(), 6u);
    // The plane reaches from -1 to 1 across and from -0.5 to 0.5 up. With a radius of 0.5 the
    // inner corner is at (-1 + 0.5, 0.5 - 0.5), so the fan opens from (-1, 0) on the left side to
    // (-0.5, 0.5) on the top.
    EXPECT_NEAR(v[0][0], -0.5, 1e-6);
    EXPECT_NEAR(v[0][1], 0, 1e-6);
    EXPECT_NEAR(v[1][0], -1, 1e-6);
    EXPECT_NEAR(v[1][1], 0, 1e-6);
    EXPECT_NEAR(v[5][0], -0.5, 1e-6);
    EXPECT_NEAR(v[5][1], 0.5, 1e-6);
    // Four corners, four edges and two rows of the centre.
    EXPECT_EQ(gl.count("glBegin"), 10u);
    const auto tex = gl.named("glTexCoord2f");
    for (const Call &t : tex) {
        EXPECT_GE(t.args[0], -1e-6);
        EXPECT_LE(t.args[0], 1 + 1e-6);
    }
}

TEST_F(SketchCallsTest, ShapesArePlacedAtThePenAndTurned)
{
    send(x, "moveto", {L(1), L(2), L(3)});
    send(x, "shapeorient", {L(10), L(20), L(30)});
    // The sphere's vertices are sent around the origin and only the matrix moves them to the pen,
    // which is why the radius check at the end does not subtract (1, 2, 3).
    calls("sphere");
    EXPECT_EQ(gl.named("glTranslatef")[0].args, (std::vector<double>{1, 2, 3}));
    const auto r = gl.named("glRotatef");
    // The order x, y, z is part of the result: GL applies the last rotation to a vertex first, so
    // swapping two of them would turn the shape differently.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].args, (std::vector<double>{10, 1, 0, 0}));
    EXPECT_EQ(r[1].args, (std::vector<double>{20, 0, 1, 0}));
    EXPECT_EQ(r[2].args, (std::vector<double>{30, 0, 0, 1}));
    EXPECT_EQ(gl.named("glMatrixMode")[0].args[0], GL_MODELVIEW);
    // The pen stays where it was.
    EXPECT_EQ(x->pen[0], 1);
    // Every vertex of the sphere is at its radius.
    for (const auto &v : vertices())
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1, 1e-5);
}

// ---- GL state messages and their name tables ----

struct StateCase {
    // The message sent to the sketch; a failing row is traced by this name.
    const char *msg;
    std::vector<atom> args;
    const char *call;  // null: no GL call at all
    // The arguments of that call as numbers, in order and with the enums included. Where GL takes
    // a pointer, the values behind it are written out: four for lights, materials and planes,
    // sixteen for a matrix.
    std::vector<double> expected;
};

// Many of these messages take either a name or a number. A missing argument gives a default, and a
// number outside the table mostly does too: light 8 becomes GL_LIGHT0, clip plane 9 becomes
// GL_CLIP_PLANE0 and blend factor 11 becomes GL_ZERO. glenable with a number and gltexgen with
// coordinate 9 make no call instead. The names are not always GL's own in lower case, as
// and_inverse stands for GL_AND_REVERSE, so a change to a table has to keep its exact spellings.
TEST_F(SketchCallsTest, StateMessagesMapTheirNamesToGl)
{
    // Some rows change the value on its way. Line width, point size and viewport are doubled, so
    // 1.5 becomes 3, while glscissor passes its values as given. A viewport value of 3e9 is held
    // to 2147483647, the largest 32-bit integer. glloadmatrix with four numbers replaces the first
    // four of the identity matrix and keeps the rest. The number after a fog mode goes to
    // GL_FOG_END for linear fog and to GL_FOG_DENSITY for exp2.
    const StateCase cases[] = {
        // Clear
        {"glclear", {}, "glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}},
        {"glclear", {S("stencil")}, "glClear", {GL_STENCIL_BUFFER_BIT}},
        {"glclear", {S("accum")}, "glClear", {GL_ACCUM_BUFFER_BIT}},
        {"glclear", {L(5)}, "glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}},
        // Blend factor
        {"glblendfunc", {}, "glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
        {"glblendfunc", {L(1), L(0)}, "glBlendFunc", {GL_ONE, GL_ZERO}},
        {"glblendfunc", {L(11), S("dst_alpha")}, "glBlendFunc", {GL_ZERO, GL_DST_ALPHA}},
        {"glblendfunc", {S("src_alpha_saturate")}, "glBlendFunc", {GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA}},
        // Clip plane, its four values widened
        {"glclipplane", {L(3), L(1), L(2), L(3), L(4)}, "glClipPlane", {GL_CLIP_PLANE3, 1, 2, 3, 4}},
        {"glclipplane", {S("clip_plane5")}, "glClipPlane", {GL_CLIP_PLANE5, 0, 0, 0, 0}},
        {"glclipplane", {L(9)}, "glClipPlane", {GL_CLIP_PLANE0, 0, 0, 0, 0}},
        // Light and light parameter
        {"gllight", {S("light7"), S("position"), L(1), L(2), L(3), L(0)}, "glLightfv", {GL_LIGHT7, GL_POSITION, 1, 2, 3, 0}},
        {"gllight", {L(2)}, "glLightfv", {GL_LIGHT2, GL_AMBIENT, 0, 0, 0, 0}},
        {"gllight", {L(8), S("quadratic_attenuation"), F(0.5)}, "glLightfv", {GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0.5, 0, 0, 0}},
        // Face, material parameter
        {"glmaterial", {L(1), S("shininess"), L(20)}, "glMaterialfv", {GL_BACK, GL_SHININESS, 20, 0, 0, 0}},
        {"glmaterial", {S("front")}, "glMaterialfv", {GL_FRONT, GL_AMBIENT_AND_DIFFUSE, 0, 0, 0, 0}},
        {"glcolormaterial", {L(7), S("emission")}, "glColorMaterial", {GL_FRONT_AND_BACK, GL_EMISSION}},
        {"glpolygonmode", {L(2), L(1)}, "glPolygonMode", {GL_FRONT, GL_LINE}},
        {"glpolygonmode", {S("back")}, "glPolygonMode", {GL_BACK, GL_FILL}},
        {"glpolygonmode", {L(3), S("point")}, "glPolygonMode", {GL_FRONT_AND_BACK, GL_POINT}},
        // Cull face
        {"glcullface", {}, "glCullFace", {GL_BACK}},
        {"glcullface", {L(2)}, "glCullFace", {GL_FRONT}},
        {"glcullface", {S("front_and_back")}, "glCullFace", {GL_FRONT_AND_BACK}},
        // Light model
        {"gllightmodel", {S("two_side"), L(1)}, "glLightModelfv", {GL_LIGHT_MODEL_TWO_SIDE, 1, 0, 0, 0}},
        {"gllightmodel", {}, "glLightModelfv", {GL_LIGHT_MODEL_AMBIENT, 0, 0, 0, 0}},
        // Matrix mode
        {"glmatrixmode", {L(1)}, "glMatrixMode", {GL_PROJECTION}},
        {"glmatrixmode", {S("texture")}, "glMatrixMode", {GL_TEXTURE}},
        {"glmatrixmode", {L(4)}, "glMatrixMode", {GL_MODELVIEW}},
        // Logic operation
        {"gllogicop", {S("and_inverse")}, "glLogicOp", {GL_AND_REVERSE}},
        {"gllogicop", {S("or_inverted")}, "glLogicOp", {GL_OR_INVERTED}},
        {"gllogicop", {}, "glLogicOp", {GL_COPY}},
        // Hint target and mode
        {"glhint", {S("fog"), S("nicest")}, "glHint", {GL_FOG_HINT, GL_NICEST}},
        {"glhint", {S("line_smooth"), S("dont_care")}, "glHint", {GL_LINE_SMOOTH_HINT, GL_DONT_CARE}},
        {"glhint", {}, nullptr, {}},
        // Capability
        {"glenable", {S("texture")}, "glEnable", {GL_TEXTURE_2D}},
        {"gldisable", {S("polygon_offset_fill")}, "glDisable", {GL_POLYGON_OFFSET_FILL}},
        {"glenable", {S("clip_plane4")}, "glEnable", {GL_CLIP_PLANE4}},
        {"glenable", {L(3)}, nullptr, {}},
        {"glenable", {}, nullptr, {}},
        // Fog: the mode, then the end of linear fog or the density.
        {"glfog", {}, "glFogf", {GL_FOG_END, 0}},
        {"glfog", {S("exp2"), F(0.25)}, "glFogf", {GL_FOG_DENSITY, 0.25}},
        {"glfog", {S("linear"), L(9)}, "glFogf", {GL_FOG_END, 9}},
        // Plain values
        {"gllinestipple", {}, "glLineStipple", {1, 240}},
        {"gllinestipple", {L(2), L(0x1FFFF)}, "glLineStipple", {2, 0xFFFF}},
        {"gllinewidth", {F(1.5)}, "glLineWidth", {3}},
        {"glpointsize", {L(2)}, "glPointSize", {4}},
        {"glscissor", {L(1), L(2), L(3), L(4)}, "glScissor", {1, 2, 3, 4}},
        {"glviewport", {L(1), L(2), L(3), L(4)}, "glViewport", {2, 4, 6, 8}},
        {"glviewport", {F(3e9)}, "glViewport", {2147483647, 0, 0, 0}},
        {"glloadmatrix", {L(2), L(3), L(4), L(5)}, "glLoadMatrixd", {2, 3, 4, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"glmultmatrix", {}, "glMultMatrixd", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"glshademodel", {S("smooth")}, "glShadeModel", {GL_SMOOTH}},
        {"glshademodel", {L(1)}, "glShadeModel", {GL_SMOOTH}},
        {"glshademodel", {S("gouraud")}, "glShadeModel", {GL_FLAT}},
        {"glshademodel", {}, "glShadeModel", {GL_FLAT}},
        {"glcolormask", {L(1), L(0), F(0.5), L(0)}, "glColorMask", {1, 0, 1, 0}},
        {"glpushattrib", {}, "glPushAttrib", {0xFFFFF}},
        {"glrotate", {L(90), L(0), L(0), L(1)}, "glRotatef", {90, 0, 0, 1}},
        {"gltranslate", {L(1), L(2)}, "glTranslatef", {1, 2, 0}},
        {"glscale", {L(2), L(2), L(2)}, "glScalef", {2, 2, 2}},
        {"glrect", {L(-1), L(-1), L(1), L(1)}, "glRectf", {-1, -1, 1, 1}},
        {"glfrustum", {F(0.1), L(1), L(2), L(3), L(4), L(5)}, "glFrustum", {double(0.1f), 1, 2, 3, 4, 5}},
        {"glortho", {F(kNaN)}, "glOrtho", {0, 0, 0, 0, 0, 0}},
        {"glulookat", {L(1), L(2), L(3)}, "gluLookAt", {1, 2, 3, 0, 0, 0, 0, 0, 0}},
        {"gluortho2d", {L(-1), L(1), L(-1), L(1)}, "gluOrtho2D", {-1, 1, -1, 1}},
        {"gluperspective", {L(45), L(1), F(0.5), L(10)}, "gluPerspective", {45, 1, 0.5, 10}},
        {"glcleardepth", {F(0.5)}, "glClearDepth", {0.5}},
        {"gldepthrange", {L(0), L(1)}, "glDepthRange", {0, 1}},
        {"gldepthmask", {L(0)}, "glDepthMask", {0}},
        {"gledgeflag", {L(3)}, "glEdgeFlag", {1}},
        {"glpolygonoffset", {L(1), L(2)}, "glPolygonOffset", {1, 2}},
        {"glclearcolor", {L(1)}, "glClearColor", {1, 0, 0, 0}},
        {"glnormal", {L(0), L(0), L(1)}, "glNormal3f", {0, 0, 1}},
        {"gltexcoord", {F(0.5), L(1)}, "glTexCoord2f", {0.5, 1}},
        // Texture environment, generation and parameters
        {"gltexenv", {S("color"), L(1), L(0), L(0), L(1)}, "glTexEnvfv", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, 1, 0, 0, 1}},
        {"gltexenv", {S("mode"), S("decal")}, "glTexEnvfv", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL, 0, 0, 0}},
        {"gltexenv", {}, "glTexEnvfv", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE, 0, 0, 0}},
        {"gltexgen", {S("t"), S("texture_gen_mode"), S("sphere_map")}, "glTexGenfv", {GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP, 0, 0, 0}},
        {"gltexgen", {L(3), L(2), L(1), L(2), L(3), L(4)}, "glTexGenfv", {GL_Q, GL_EYE_PLANE, 1, 2, 3, 4}},
        {"gltexgen", {S("s")}, "glTexGenfv", {GL_S, GL_TEXTURE_GEN_MODE, 0, 0, 0, 0}},
        {"gltexgen", {L(9)}, nullptr, {}},
        {"gltexparameter", {S("wrap_t"), S("clamp")}, "glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP}},
        {"gltexparameter", {S("min_filter"), S("nearest")}, "glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST}},
        {"gltexparameter", {S("border_color"), L(1), L(1), L(0), L(1)}, "glTexParameterfv", {GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, 1, 1, 0, 1}},
        {"gltexparameter", {S("mag_filter")}, nullptr, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " -> " + (c.call ? c.call : "nothing"));
        // Made anew for each row, so the texts checked below belong to this row's message alone.
        kivtest::PostRecorder posts;
        const auto made = calls(c.msg, c.args);
        if (!c.call) {
            // Searching backwards from position 0 matches only at the start of a name, so this
            // rules out gl and glu calls and lets other recorded names pass.
            for (const Call &m : made)
                EXPECT_NE(m.name.rfind("gl", 0), 0u) << m.name;
            continue;
        }
        const auto found = gl.named(c.call);
        ASSERT_EQ(found.size(), 1u);
        // Has to stop the test on a mismatch, because the loop below indexes the recorded
        // arguments by the expected size.
        ASSERT_EQ(found[0].args.size(), c.expected.size());
        for (size_t k = 0; k < c.expected.size(); k++)
            EXPECT_NEAR(found[0].args[k], c.expected[k], 1e-6) << k;
        // A known name must not post an error. The text after << is evaluated only on failure,
        // when the list has a first element.
        EXPECT_TRUE(posts.texts().empty()) << posts.texts().front();
    }
}

TEST_F(SketchCallsTest, UnknownNamesArePostedAndMakeNoGlCall)
{
    // Only the message and its arguments are used here. One unknown name is enough to drop the
    // whole call, even after a valid one: glblendfunc with one and half sends nothing, not a blend
    // with a default second factor. This differs from glbegin, which falls back to GL_LINES for an
    // unknown name.
    const StateCase cases[] = {
        {"glclear", {S("everything")}, nullptr, {}},
        {"glblendfunc", {S("one"), S("half")}, nullptr, {}},
        {"glclipplane", {S("clip_plane6")}, nullptr, {}},
        {"gllight", {S("sun")}, nullptr, {}},
        {"gllight", {S("light1"), S("colour")}, nullptr, {}},
        {"glmaterial", {S("sideways")}, nullptr, {}},
        {"glcolormaterial", {S("front"), S("glow")}, nullptr, {}},
        {"glcullface", {S("left")}, nullptr, {}},
        {"gllightmodel", {S("two_sided")}, nullptr, {}},
        {"glmatrixmode", {S("colour")}, nullptr, {}},
        {"glpolygonmode", {S("front"), S("wire")}, nullptr, {}},
        {"gllogicop", {S("and_inverted")}, nullptr, {}},
        {"glhint", {S("fog"), S("best")}, nullptr, {}},
        {"glenable", {S("lightning")}, nullptr, {}},
        {"glfog", {S("exp3"), L(1)}, nullptr, {}},
        {"gltexenv", {S("mode"), S("multiply")}, nullptr, {}},
        {"gltexgen", {S("u")}, nullptr, {}},
        {"gltexparameter", {S("wrap_u"), S("clamp")}, nullptr, {}},
        {"gltexparameter", {S("wrap_s"), S("mirror")}, nullptr, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        kivtest::PostRecorder posts;
        for (const Call &m : calls(c.msg, c.args))
            EXPECT_NE(m.name.rfind("gl", 0), 0u) << m.name;
        // Exactly one text for each message, which names the message and then the error, as in
        // "sketch - glclear:: GL Error: Invalid enumeration".
        ASSERT_EQ(posts.texts().size(), 1u);
        EXPECT_EQ(posts.texts()[0], std::string("sketch - ") + c.msg + ":: GL Error: Invalid enumeration");
    }
}

TEST_F(SketchCallsTest, GlcolorSetsAlphaOneAndTheMaterialOfBothFaces)
{
    // Three values go out as glColor3f, yet the stored colour and the material still need an
    // alpha, which is filled in as 1. With a fourth value glColor4f is used instead.
    calls("glcolor", {F(0.25), F(0.5), F(0.75)});
    ASSERT_EQ(gl.count("glColor3f"), 1u);
    EXPECT_EQ(gl.named("glMaterialfv")[0].args,
              (std::vector<double>{GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(x->color[3], 1);
    calls("glcolor", {L(1), L(1), L(1), F(0.5)});
    EXPECT_EQ(gl.named("glColor4f")[0].args, (std::vector<double>{1, 1, 1, 0.5}));
}

TEST_F(SketchCallsTest, GlscissorIsNotDoubledButGlviewportIs)
{
    // With fsaa at 0 the viewport and the line width arrive as sent. In the state table, where
    // fsaa is left as the sketch starts with it, the same messages give 2, 4, 6, 8 and 3.
    send(x, "fsaa", {L(0)});
    calls("glviewport", {L(1), L(2), L(3), L(4)});
    EXPECT_EQ(gl.named("glViewport")[0].args, (std::vector<double>{1, 2, 3, 4}));
    calls("gllinewidth", {F(1.5)});
    EXPECT_EQ(gl.named("glLineWidth")[0].args, (std::vector<double>{1.5}));
}

TEST_F(SketchCallsTest, FinishAndFlushCloseAnOpenPrimitiveFirst)
{
    send(x, "glbegin", {S("points")});
    send(x, "glvertex", {L(1), L(2), L(3)});
    EXPECT_EQ(x->pen[2], 3);
    // Removes the glBegin and the vertex from the recording, so that the first call seen is the
    // first one glflush makes.
    gl.clear();
    send(x, "glflush");
    ASSERT_GE(gl.calls().size(), 2u);
    // GL does not accept glFlush between glBegin and glEnd, so the primitive has to be closed
    // before the flush.
    EXPECT_EQ(gl.calls()[0].name, "glEnd");
    EXPECT_EQ(gl.count("glFlush"), 1u);
    EXPECT_EQ(x->inprimitive, 0);
}

TEST_F(SketchCallsTest, BindingATextureScalesTheTextureMatrixAndReportsErrors)
{
    // The sides are not powers of two, so the texture is made at the next ones up, 8 x 4. The
    // matrix scale is then 5 / 8 = 0.625 and 3 / 4 = 0.75, which makes coordinates from 0 to 1
    // cover just the image.
    object *image = make_image(5, 3);
    ASSERT_NE(image, nullptr);
    kivtest::PostRecorder posts;
    // Set before the message, so that the error is met at the first check, the one after
    // glGenTextures. It is posted once and does not stop the upload, which is still expected
    // below.
    gl.fail_next(GL_OUT_OF_MEMORY);
    calls("glbindtexture", {O(image)});
    ASSERT_EQ(gl.count("glTexImage2D"), 1u);
    EXPECT_EQ(gl.named("glTexImage2D")[0].args,
              (std::vector<double>{GL_TEXTURE_2D, 0, GL_RGBA, 8, 4, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV}));
    EXPECT_EQ(gl.named("glScalef")[0].args, (std::vector<double>{0.625, 0.75, 1}));
    const auto modes = gl.named("glMatrixMode");
    // The mode has to go back to GL_MODELVIEW after the scale, or later matrix calls such as
    // glrotate would change the texture matrix.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].args[0], GL_TEXTURE);
    EXPECT_EQ(modes[1].args[0], GL_MODELVIEW);
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "sketch - bindtexture: glGenTextures:: GL Error: Out of memory");
    // The name is made once and kept.
    calls("glbindtexture", {O(image)});
    EXPECT_EQ(gl.count("glGenTextures"), 0u);
    EXPECT_EQ(gl.named("glBindTexture")[0].args, (std::vector<double>{GL_TEXTURE_2D, 7}));
}

} // namespace
