// The sketch's coordinates, pixels and text on real headless GL: world and
// screen round trips, single pixels and copies kept across GL draws by the
// memory sync, hostile coordinates, and text drawn and measured in the
// pinned fonts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "graphics/glheadless.h"
#include "graphics/jgraphics.h"
#include "graphics/limits.h"
#include "sketch_fixture.h"

namespace {

using namespace sketchtest;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs messages against small sketches on a real GL context and checks both what they answer and
// what lands in the buffer. The sketch helper makes the object, ask sends a message and unpacks
// its return atom, and dark counts drawn pixels without depending on exact glyph shapes. Message
// coordinates are logical pixels, while the fixture's pixel reads the buffer, which is twice as
// large each way under antialiasing; tests that use both must scale.
class SketchPixelsTest : public SketchFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first. If GL did not load, the fatal assertion makes gtest skip the
        // test body, so no test goes on to draw without it.
        SketchFixture::SetUp();
        ASSERT_TRUE(kiv::gl::loaded()) << kiv::gl::load_failure();
    }
    // A sketch of 32 x 32, antialiased or not.
    t_sketch *sketch(bool fsaa, long side = 32)
    {
        // Antialiasing is switched off by message but never on, so fsaa = true relies on a new
        // sketch starting antialiased. A failed creation is passed on as null.
        t_sketch *x = make({L(side), L(side)});
        if (x && !fsaa)
            send(x, "fsaa", {L(0)});
        return x;
    }
    // The values stay empty when a message answers with neither an object nor a float, so tests
    // check the size before indexing wherever that matters to them.
    struct Answer {
        long result = 0;
        std::vector<double> values;
    };
    // A message with a return atom: its result and the numbers answered.
    static Answer ask(t_sketch *x, const char *msg, std::vector<atom> args = {})
    {
        atom rv;
        // Starting rv as a long means that a message which leaves it alone matches neither branch
        // below, and so yields no values rather than a stray number.
        atom_setlong(&rv, -12345);
        Answer a;
        a.result = object_method_typed(x, gensym(msg), long(args.size()), args.data(), &rv);
        // An object answer is taken to be an atom array. Its numbers are copied out before the
        // array is freed, because the caller of the message owns it and av must not be used
        // afterwards.
        if (atom_gettype(&rv) == A_OBJ) {
            auto *arr = static_cast<_atomarray *>(atom_getobj(&rv));
            long n = 0;
            atom *av = nullptr;
            atomarray_getatoms(arr, &n, &av);
            for (long i = 0; i < n; i++)
                a.values.push_back(atom_getfloat(av + i));
            object_free(arr);
        } else if (atom_gettype(&rv) == A_FLOAT) {
            a.values.push_back(atom_getfloat(&rv));
        }
        return a;
    }
    // Buffer pixels of the logical area (x0..x1, y0..y1) darker than
    // mid-grey.
    static long dark(t_sketch *x, long x0, long y0, long x1, long y1)
    {
        // Scales the logical area to the buffer: columns 22..28 become 44..56 under antialiasing.
        // The upper bounds are exclusive. The count is in buffer pixels, so the same drawing
        // counts about four times as high there.
        const long s = sketch_fsaa_active(x) ? 2 : 1;
        long n = 0;
        for (long py = y0 * s; py < y1 * s; py++)
            for (long px = x0 * s; px < x1 * s; px++) {
                const auto p = pixel(x, px, py);
                // The sum is compared with 384, so a pure colour counts as dark as well: blue
                // gives 255, white 765. Alpha is ignored. The area must lie within the buffer,
                // since pixel's four -1 values would also pass as dark.
                n += p[0] + p[1] + p[2] < 3 * 128;
            }
        return n;
    }
};

// The edge cases of the coordinates, fonts and pixels, as one table.
TEST_F(SketchPixelsTest, CoordinatesFontsAndPixelsFollowTheirCases)
{
    // One row of the table: a label for the failure trace, the antialiasing mode and the check to
    // run. A fatal assertion inside a check leaves that lambda alone, so the remaining cases still
    // run.
    struct Case {
        const char *what;
        bool fsaa;
        std::function<void(t_sketch *)> check;
    };
    const Case cases[] = {
        {"the origin is the middle, and back", false,
         [](t_sketch *x) {
             // World 0 falls on the middle of 32 pixels, hence 16 in both directions.
             const Answer s = ask(x, "worldtoscreen", {L(0), L(0), L(0)});
             EXPECT_EQ(s.result, 0);
             ASSERT_EQ(s.values.size(), 3u);
             EXPECT_NEAR(s.values[0], 16, 1e-4);
             EXPECT_NEAR(s.values[1], 16, 1e-4);
             // The depth is left out here, and the point is still expected on the plane z = 0.
             const Answer w = ask(x, "screentoworld", {L(16), L(16)});
             EXPECT_EQ(w.result, 0);
             ASSERT_EQ(w.values.size(), 3u);
             for (double v : w.values)
                 EXPECT_NEAR(v, 0, 1e-4);
         }},
        {"the origin is the middle under antialiasing too, and back", true,
         [](t_sketch *x) {
             const Answer s = ask(x, "worldtoscreen");
             ASSERT_EQ(s.values.size(), 3u);
             // The buffer is 64 wide in this mode, but the answer stays in logical pixels: 16, not
             // 32.
             EXPECT_EQ(s.values[0], 16);
             EXPECT_EQ(s.values[1], 16);
             const Answer w = ask(x, "screentoworld", {L(16), L(16)});
             ASSERT_EQ(w.values.size(), 3u);
             for (double v : w.values)
                 EXPECT_NEAR(v, 0, 1e-4);
         }},
        {"a corner of the world round trips", false,
         [](t_sketch *x) {
             // Each world unit spans 16 pixels and screen y runs downwards: x is 16 * (1 - 0.5) =
             // 8 and y is 16 * (1 - 0.75) = 4.
             const Answer s = ask(x, "worldtoscreen", {F(-0.5), F(0.75), L(0)});
             EXPECT_NEAR(s.values[0], 8, 1e-4);
             EXPECT_NEAR(s.values[1], 4, 1e-4);
             // The screen depth is handed back as well, so that the point is unprojected at the
             // depth it was projected to.
             const Answer w =
                 ask(x, "screentoworld", {F(s.values[0]), F(s.values[1]), F(s.values[2])});
             EXPECT_NEAR(w.values[0], -0.5, 1e-4);
             EXPECT_NEAR(w.values[1], 0.75, 1e-4);
         }},
        {"a singular matrix cannot be unprojected", false,
         [](t_sketch *x) {
             // Scaling by zero leaves a matrix with no inverse. The message must then report -1
             // and still answer three zeros.
             send(x, "glscale", {L(0), L(0), L(0)});
             const Answer w = ask(x, "screentoworld", {L(3), L(4), F(0.5)});
             EXPECT_EQ(w.result, -1);
             EXPECT_EQ(w.values, (std::vector<double>{0, 0, 0}));
         }},
        {"fontsize 0.5 stores 1, NaN 1, a huge size the limit; font alone is Geneva", false,
         [](t_sketch *x) {
             send(x, "fontsize", {F(0.5)});
             EXPECT_EQ(x->fontsize, 1);
             send(x, "fontsize", {F(kNaN)});
             EXPECT_EQ(x->fontsize, 1);
             // The limit is cast to float so that both sides of the comparison have the same
             // precision.
             send(x, "fontsize", {F(1e30)});
             EXPECT_EQ(x->fontsize, float(kiv::graphics::limits::kSketchFontSizeMax));
             send(x, "fontsize");
             EXPECT_EQ(x->fontsize, 9);
             send(x, "font", {S("Arial")});
             // Symbols are interned, one pointer for each text, so comparing pointers compares
             // names.
             EXPECT_EQ(x->font, gensym("Arial"));
             send(x, "font");
             EXPECT_EQ(x->font, gensym("Geneva"));
             send(x, "font", {S("Sans Serif")});
             EXPECT_EQ(x->font, gensym("Geneva"));
             send(x, "textalign", {S("right"), L(3)});
             EXPECT_EQ(x->textalign[0], gensym("right"));
             EXPECT_EQ(x->textalign[1], gensym(""));
             send(x, "textalign", {S("center")});
             EXPECT_EQ(x->textalign[1], gensym("")) << "only given arguments are stored";
         }},
        {"setpixel then getpixel", false,
         [](t_sketch *x) {
             send(x, "setpixel", {L(3), L(4), L(1), L(0), L(0), L(1)});
             // The message answers red, green, blue, alpha as 0..1, whereas pixel gives bytes
             // starting with blue. Red is therefore {1, 0, 0, 1} here and {0, 0, 255, 255} on the
             // next line.
             EXPECT_EQ(ask(x, "getpixel", {L(3), L(4)}).values, (std::vector<double>{1, 0, 0, 1}));
             EXPECT_TRUE(near(pixel(x, 3, 4), {0, 0, 255, 255}));
         }},
        {"setpixel then getpixel under antialiasing: a 2 x 2 block", true,
         [](t_sketch *x) {
             send(x, "setpixel", {L(3), L(4), L(1), L(0), L(0), L(1)});
             EXPECT_EQ(ask(x, "getpixel", {L(3), L(4)}).values, (std::vector<double>{1, 0, 0, 1}));
             // Logical (3, 4) covers buffer columns 6..7 and rows 8..9. The check after the loop
             // takes column 5, just left of the block, which must stay white.
             for (long dy = 0; dy < 2; dy++)
                 for (long dx = 0; dx < 2; dx++)
                     EXPECT_TRUE(near(pixel(x, 6 + dx, 8 + dy), {0, 0, 255, 255}));
             EXPECT_TRUE(near(pixel(x, 5, 8), {255, 255, 255, 255}));
         }},
        {"getpixel averages the block under antialiasing", true,
         [](t_sketch *x) {
             t_sketch_native_image *im = native(x);
             // Writes straight into the buffer to make a block that setpixel could not. Logical
             // (1, 1) covers buffer pixels 2..3 both ways; two of the four turn black, so red
             // averages (1 + 1 + 0 + 0) / 4 = 0.5 while alpha stays 1.
             sketch_native_image_setpixelfloat(im, 2, 2, 0, 0, 0, 1);
             sketch_native_image_setpixelfloat(im, 3, 3, 0, 0, 0, 1);
             const Answer a = ask(x, "getpixel", {L(1), L(1)});
             ASSERT_EQ(a.values.size(), 4u);
             EXPECT_NEAR(a.values[0], 0.5, 1e-6);
             EXPECT_NEAR(a.values[3], 1, 1e-6);
         }},
        {"getpixel outside the sketch answers (0, 0, 0, 1) and -1", false,
         [](t_sketch *x) {
             // 32 is the first coordinate past the edge. In the last pair NaN reads as 0, which is
             // inside, so it is the negative y that puts the point outside.
             for (const auto &at : std::vector<std::vector<atom>>{{L(-1), L(0)},
                                                                  {L(32), L(0)},
                                                                  {L(0), L(32)},
                                                                  {F(1e300), F(-1e300)},
                                                                  {F(kNaN), L(-2147483647)}}) {
                 const Answer a = ask(x, "getpixel", at);
                 EXPECT_EQ(a.result, -1);
                 EXPECT_EQ(a.values, (std::vector<double>{0, 0, 0, 1}));
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new sketch for every case keeps fonts, matrices and pixels from leaking into the next
        // one.
        t_sketch *x = sketch(c.fsaa);
        ASSERT_NE(x, nullptr);
        c.check(x);
    }
}

// Pixel writes and GL draws in every order: neither loses the other.
TEST_F(SketchPixelsTest, PixelsAndGlDrawsKeepEachOther)
{
    for (const bool fsaa : {false, true}) {
        SCOPED_TRACE(fsaa ? "antialiased" : "plain");
        {
            SCOPED_TRACE("a setpixel survives a later GL draw elsewhere");
            t_sketch *x = sketch(fsaa);
            send(x, "setpixel", {L(2), L(2), L(0), L(1), L(0), L(1)});
            send(x, "glcolor", {L(0), L(0), L(1)});
            // World x 0.5 is column 24, inside the strip 22..28 counted below and well away from
            // the pixel at (2, 2). The line is blue, which dark still counts.
            send(x, "linesegment", {F(0.5), F(-1), L(0), F(0.5), L(1), L(0)});
            EXPECT_EQ(ask(x, "getpixel", {L(2), L(2)}).values, (std::vector<double>{0, 1, 0, 1}));
            EXPECT_GT(dark(x, 22, 0, 28, 32), 0) << "the line is drawn too";
        }
        {
            SCOPED_TRACE("getpixel right after a GL draw sees it");
            t_sketch *x = sketch(fsaa);
            send(x, "glclearcolor", {L(0), L(0), L(1), L(1)});
            send(x, "glclear");
            EXPECT_EQ(ask(x, "getpixel", {L(5), L(5)}).values, (std::vector<double>{0, 0, 1, 1}));
            // A second write after reading: still kept by the next draw.
            send(x, "setpixel", {L(5), L(5), L(1), L(1), L(1), L(1)});
            // The point falls near (1.6, 30.4), far from (5, 5). It is there to make GL draw after
            // the pixel write, not to be looked at.
            send(x, "point", {F(-0.9), F(-0.9), L(0)});
            EXPECT_EQ(ask(x, "getpixel", {L(5), L(5)}).values, (std::vector<double>{1, 1, 1, 1}));
        }
        {
            SCOPED_TRACE("text followed by a line keeps the text");
            t_sketch *x = sketch(fsaa, 64);
            send(x, "moveto", {F(-0.9), F(0.2), L(0)});
            send(x, "fontsize", {L(16)});
            send(x, "text", {S("WWW")});
            // The counted rows stop at 40, while the later line lies at 32 * 1.9 = 60.8. The two
            // counts can thus be compared exactly: a difference means that text was lost or
            // changed.
            const long before = dark(x, 0, 0, 64, 40);
            EXPECT_GT(before, 10);
            send(x, "linesegment", {L(-1), F(-0.9), L(0), L(1), F(-0.9), L(0)});
            EXPECT_EQ(dark(x, 0, 0, 64, 40), before);
            EXPECT_GT(dark(x, 0, 58, 64, 64), 0) << "the line is drawn below";
        }
    }
}

TEST_F(SketchPixelsTest, HostileCoordinatesTouchNothingOutside)
{
    t_sketch *x = sketch(true);
    // NaN reads as 0, which is inside: it has its own check below.
    const double far[] = {-1, 32, 1e300, -1e300, 2147483647.0, -2147483648.0, 1e18, -1e18};
    // Pairs every far value with 0 and with itself, and setpixel also gets the pair swapped. At
    // least one coordinate is always outside, so no write may land.
    for (double a : far)
        for (double b : {0.0, a}) {
            send(x, "setpixel", {F(a), F(b), L(0), L(0), L(0), L(1)});
            send(x, "setpixel", {F(b), F(a), L(0), L(0), L(0), L(1)});
            ask(x, "getpixel", {F(a), F(b)});
            ask(x, "depthatpixel", {F(a), F(b)});
            send(x, "copypixels",
                 {O(reinterpret_cast<object *>(x)), F(a), F(b), F(a), F(b), F(a), F(b)});
        }
    EXPECT_TRUE(all_pixels(x, {255, 255, 255, 255})) << "nothing was written";
    // NaN as x reads as 0, so this blackens (0, 2). The next line reads (0, 0), still white, and
    // the one after finds the black pixel through NaN again.
    send(x, "setpixel", {F(kNaN), L(2), L(0), L(0), L(0), L(1)});
    EXPECT_EQ(ask(x, "getpixel", {L(0), F(kNaN)}).values, (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(ask(x, "getpixel", {F(kNaN), L(2)}).values, (std::vector<double>{0, 0, 0, 1}));
    // Colours: NaN reads as 0, everything is held to 0..1.
    send(x, "setpixel", {L(1), L(1), F(kNaN), F(7), F(-3), F(kNaN)});
    // Red NaN becomes 0, green 7 is cut to 1, blue -3 is raised to 0 and alpha NaN becomes 0.
    EXPECT_EQ(ask(x, "getpixel", {L(1), L(1)}).values, (std::vector<double>{0, 1, 0, 0}));
    // A message without arguments, or with the wrong kinds, is harmless.
    for (const char *m :
         {"setpixel", "getpixel", "copypixels", "depthatpixel", "text", "gettextinfo",
          "worldtoscreen", "screentoworld", "font", "fontsize", "textalign"}) {
        // The answers are dropped on purpose: the check is that the calls return at all.
        ask(x, m);
        ask(x, m, {S("x"), S("y"), S("z")});
    }
    // Text far off the buffer is not drawn and moves the pen by its width.
    send(x, "moveto", {F(1e30), F(-1e30), L(0)});
    send(x, "text", {S("far")});
    // 1e30 still fits in a float, so the pen starts finite, and moving it by the text's width must
    // not turn it into infinity or NaN.
    EXPECT_TRUE(std::isfinite(x->pen[0]) && std::isfinite(x->pen[1]));
}

TEST_F(SketchPixelsTest, ReadingAnotherSketchPutsTheCurrentContextBack)
{
    t_sketch *a = sketch(false), *b = sketch(true);
    atom args[2] = {O(reinterpret_cast<object *>(a)), L(0)};
    for (const char *m :
         {"worldtoscreen", "screentoworld", "depthatpixel", "getpixel", "copypixels"}) {
        SCOPED_TRACE(m);
        // Sent again in every round, so that each message starts with a's context current whatever
        // the round before left behind.
        send(a, "setcontext");
        ASSERT_EQ(sketch_getcontext_sys(), a->context);
        // This message needs a source, and a is given as one, so b has to read another sketch's
        // pixels while a is current. The other messages go without arguments.
        if (std::string(m) == "copypixels")
            object_method_typed(reinterpret_cast<object *>(b), gensym(m), 2, args, nullptr);
        else
            ask(b, m);
        EXPECT_EQ(sketch_getcontext_sys(), a->context);
    }
}

TEST_F(SketchPixelsTest, DepthAtPixelReadsTheDepthBuffer)
{
    for (const bool fsaa : {false, true}) {
        SCOPED_TRACE(fsaa ? "antialiased" : "plain");
        t_sketch *x = sketch(fsaa);
        send(x, "ortho3d");
        Answer a = ask(x, "depthatpixel", {L(16), L(16)});
        EXPECT_EQ(a.result, 0);
        ASSERT_EQ(a.values.size(), 1u);
        EXPECT_NEAR(a.values[0], 1, 1e-3) << "cleared to the far plane";
        // A quad at z = 0 over the left half: the eye at z = 2, near -1 and
        // far 100 put it at (2 + 1) / 101 of the range.
        send(x, "quad",
             {L(-1), L(-1), L(0), L(0), L(-1), L(0), L(0), L(1), L(0), L(-1), L(1), L(0)});
        // Column 8 is in the left half, under the quad, and column 24 below is in the right half,
        // where the cleared depth must remain. The projection is orthographic, so depth is linear
        // and 3 / 101, about 0.03, can be compared directly.
        a = ask(x, "depthatpixel", {L(8), L(16)});
        EXPECT_NEAR(a.values[0], 3.0 / 101.0, 1e-3);
        a = ask(x, "depthatpixel", {L(24), L(16)});
        EXPECT_NEAR(a.values[0], 1, 1e-3);
        a = ask(x, "depthatpixel", {L(-1), L(16)});
        EXPECT_EQ(a.result, -1) << "outside the buffer nothing is read";
    }
}

TEST_F(SketchPixelsTest, CopypixelsCopiesWithEachFlag)
{
    // One copy to try. With source_sketch false the source is an image and source_fsaa is not
    // used. The numbers follow the source in the message, and an empty list copies the whole
    // source.
    struct Case {
        const char *what;
        bool source_sketch, source_fsaa, fsaa, blend;
        std::vector<atom> numbers;
        long painted; // logical side of the square expected red at the top left
        std::array<int, 4> red;
    };
    const std::array<int, 4> kRed{0, 0, 255, 255};
    // Red at alpha 0.5 over white: blue and green become 255 * 0.5 = 127.5 and red stays 255. The
    // tolerance of 2 absorbs rounding either way.
    const std::array<int, 4> kHalf{127, 127, 255, 255};
    const Case cases[] = {
        {"both antialiased, whole source", true, true, true, false, {}, 32, kRed},
        {"both antialiased, 8 x 8",
         true,
         true,
         true,
         false,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kRed},
        {"source antialiased only: read at half resolution",
         true,
         true,
         false,
         false,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kRed},
        {"destination antialiased only: written in blocks",
         true,
         false,
         true,
         false,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kRed},
        {"neither", true, false, false, false, {L(0), L(0), L(0), L(0), L(8), L(8)}, 8, kRed},
        {"blending by the colour's alpha",
         true,
         false,
         false,
         true,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kHalf},
        {"from an image into an antialiased sketch",
         false,
         false,
         true,
         false,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kRed},
        {"from an image, blending",
         false,
         false,
         false,
         true,
         {L(0), L(0), L(0), L(0), L(8), L(8)},
         8,
         kHalf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        object *source = nullptr;
        if (c.source_sketch) {
            t_sketch *s = sketch(c.source_fsaa);
            send(s, "glclearcolor", {L(1), L(0), L(0), L(1)});
            send(s, "glclear");
            source = reinterpret_cast<object *>(s);
        } else {
            source = make_image(32, 32);
            send(source, "clear", {L(1), L(0), L(0), L(1)});
        }
        t_sketch *x = sketch(c.fsaa);
        if (c.blend) {
            // Only the alpha of this colour should count. If its black were mixed in, the red
            // channel would fall below 255. Blending itself is not switched on here, so the case
            // relies on a new sketch having it enabled.
            send(x, "glcolor", {L(0), L(0), L(0), F(0.5)});
        } else {
            // With blending off the copy must replace the white underneath.
            send(x, "gldisable", {S("blend")});
        }
        std::vector<atom> args{O(source)};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        send(x, "copypixels", args);
        const long s = c.fsaa ? 2 : 1;
        EXPECT_TRUE(near(pixel(x, 0, 0), c.red, 2)) << str(pixel(x, 0, 0));
        // The far corner of the painted square: for 8 logical pixels under antialiasing that is
        // buffer pixel 15, and the check below takes 16 as the first one outside.
        EXPECT_TRUE(near(pixel(x, c.painted * s - 1, c.painted * s - 1), c.red, 2))
            << str(pixel(x, c.painted * s - 1, c.painted * s - 1));
        // A copy of all 32 pixels has no neighbour to the right, and reading there would give
        // pixel's out-of-range answer instead of white.
        if (c.painted < 32) {
            EXPECT_TRUE(near(pixel(x, c.painted * s, 0), {255, 255, 255, 255}))
                << str(pixel(x, c.painted * s, 0));
        }
        // A GL draw afterwards keeps the copy.
        send(x, "point", {F(0.9), F(-0.9), L(0)});
        EXPECT_TRUE(near(pixel(x, 0, 0), c.red, 2)) << "after a draw: " << str(pixel(x, 0, 0));
    }
    {
        SCOPED_TRACE("anything but a sketch or an image copies nothing");
        t_sketch *x = sketch(false);
        // Created outside make and make_image, so the fixture does not own it and the test frees
        // it itself.
        object *other = reinterpret_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("linklist"), 0, nullptr));
        send(x, "copypixels", {O(other), L(0), L(0)});
        send(x, "copypixels", {L(3), L(0), L(0)});
        if (other)
            object_free(other);
        EXPECT_TRUE(all_pixels(x, {255, 255, 255, 255}));
    }
}

TEST_F(SketchPixelsTest, TextStandsOnTheSideOfThePenItsAlignmentSays)
{
    struct Case {
        const char *horizontal;
        long left_of_pen, right_of_pen; // dark pixels expected: 0 none, 1 some
    };
    const Case cases[] = {{"left", 0, 1}, {"right", 1, 0}, {"center", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.horizontal);
        t_sketch *x = sketch(false, 64);
        send(x, "fontsize", {L(14)});
        send(x, "textalign", {S(c.horizontal), S("center")});
        send(x, "text", {S("WWW")});
        // The pen is at the origin: the middle, (32, 32).
        EXPECT_EQ(dark(x, 0, 0, 31, 64) > 0, c.left_of_pen != 0);
        EXPECT_EQ(dark(x, 33, 0, 64, 64) > 0, c.right_of_pen != 0);
        // Together with the next line this confines the text to rows 20..43, twelve rows either
        // way of the pen's row 32.
        EXPECT_EQ(dark(x, 0, 0, 64, 20), 0) << "centred vertically on the pen";
        EXPECT_EQ(dark(x, 0, 44, 64, 64), 0);
    }
}

TEST_F(SketchPixelsTest, TextMovesThePenAndIsMeasuredInThePinnedFonts)
{
    for (const bool fsaa : {false, true}) {
        SCOPED_TRACE(fsaa ? "antialiased" : "plain");
        t_sketch *x = sketch(fsaa, 64);
        {
            // This block has to come before the first "text" message, because it checks the size
            // used while no text has been drawn yet.
            SCOPED_TRACE("gettextinfo before any text: the drawing interface's default size");
            const Answer info = ask(x, "gettextinfo", {S("Hello")});
            EXPECT_EQ(info.result, 0);
            // A fresh drawing context of its own, with the sketch's face.
            t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 8);
            t_jgraphics *g = jgraphics_create(surface);
            jgraphics_select_font_face(g, "Geneva", JGRAPHICS_FONT_SLANT_NORMAL,
                                       JGRAPHICS_FONT_WEIGHT_NORMAL);
            double w = 0, h = 0;
            jgraphics_text_measure(g, "Hello", &w, &h);
            jgraphics_destroy(g);
            jgraphics_surface_destroy(surface);
            ASSERT_EQ(info.values.size(), 2u);
            EXPECT_EQ(info.values[0], std::trunc(w));
            EXPECT_EQ(info.values[1], std::trunc(h));
            EXPECT_GT(w, 0);
        }
        send(x, "fontsize", {L(12)});
        send(x, "font", {S("Arial")});
        send(x, "moveto", {F(-0.8), L(0), L(0)});
        // Taken before the text is sent, since drawing it moves the pen that is read here.
        const Answer start = ask(x, "worldtoscreen", {F(x->pen[0]), F(x->pen[1]), F(x->pen[2])});
        // The two atoms are drawn as one string joined by a space, which is why "Hello world" is
        // measured below.
        send(x, "text", {S("Hello"), S("world")});
        const Answer info = ask(x, "gettextinfo", {S("Hello world")});
        // The same measure through a font of the same face and size.
        t_jfont *font = jfont_create("Arial", 0, 0, 12.0 * (fsaa ? 2 : 1));
        double w = 0, h = 0;
        jfont_text_measure(font, "Hello world", &w, &h);
        jfont_destroy(font);
        ASSERT_EQ(info.values.size(), 2u);
        EXPECT_EQ(info.values[0], std::trunc(w));
        EXPECT_EQ(info.values[1], std::trunc(h));
        EXPECT_GT(dark(x, 0, 0, 64, 64), 10) << "the text is drawn";
        const Answer after = ask(x, "worldtoscreen", {F(x->pen[0]), F(x->pen[1]), F(x->pen[2])});
        const double scale = fsaa ? 2 : 1;
        // The width is in buffer pixels and the pen's movement in logical ones, hence the division
        // by scale. The tolerance leaves room for about one pixel of rounding.
        EXPECT_NEAR(after.values[0] - start.values[0], w / scale, 1.01)
            << "left text advances the pen";
        EXPECT_NEAR(after.values[1], start.values[1], 0.51);
        for (const char *align : {"right", "center"}) {
            SCOPED_TRACE(align);
            send(x, "textalign", {S(align)});
            // Copied because "text" may change the pen in place. With these alignments it should
            // stay put; 0.05 world units is 1.6 pixels here.
            const float pen[3] = {x->pen[0], x->pen[1], x->pen[2]};
            send(x, "text", {S("stay")});
            EXPECT_NEAR(x->pen[0], pen[0], 0.05);
            EXPECT_NEAR(x->pen[1], pen[1], 0.05);
        }
    }
}

} // namespace
