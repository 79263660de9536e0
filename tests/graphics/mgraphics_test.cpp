// Drawing by message names: the dispatch table against the drawing calls
// it stands for, relative coordinates, the answers, the pattern, path and
// SVG objects, and message sequences that once could hang or crash.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/mgraphics.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

using namespace kivtest::atoms;

// Tests make objects through make() or hand them to keep(), and both list them in made_, so a
// failed ASSERT that leaves a test early still frees them. Contexts, surfaces and arrays are not
// listed, and a test frees those itself.
class MgraphicsTest : public ::testing::Test {
protected:
    // This runs before each test, so the class setup is called many times in one program and has
    // to bear being repeated.
    void SetUp() override { mgraphics_initclass(); }
    void TearDown() override
    {
        // Objects go in the order they were listed. An owner that was kept before the mgraphics
        // built on it is therefore freed first.
        for (object *o : made_)
            object_free(o);
    }

    // The atoms become the creation arguments. The result is null when creation is refused, for
    // instance for too large a size, so a caller that can meet that must check before using it.
    t_mgraphics *make(std::vector<atom> args = {})
    {
        // With no arguments the count is 0 and the pointer is an explicit null, because data() of
        // an empty vector may be any value.
        auto *x = static_cast<t_mgraphics *>(object_new_typed(
            gensym("nobox"), gensym("mgraphics"), long(args.size()), args.empty() ? nullptr : args.data()));
        // A refused object must not be listed, since TearDown would then free a null pointer.
        if (x)
            made_.push_back(&x->ob);
        return x;
    }
    // Frees the object with the fixture.
    object *keep(object *o)
    {
        // The pointer is passed straight through, null included, so the call can wrap a cast or a
        // creation. An object given here must not be freed by the test as well.
        if (o)
            made_.push_back(o);
        return o;
    }
    // No place for an answer is given, so messages whose answer matters go through ask(). The
    // atoms are taken by value because the call wants a pointer it may write through, and the
    // caller's own list stays as it was.
    static void send(void *x, const char *sel, std::vector<atom> args = {})
    {
        object_method_typed(x, gensym(sel), long(args.size()), args.empty() ? nullptr : args.data(), nullptr);
    }
    // The answer of a message, or an atom of no type when none came.
    static atom ask(void *x, const char *sel, std::vector<atom> args = {})
    {
        atom rv;
        // Setting a long first gives the value a defined 0. The type is then overwritten, so a
        // method that leaves the atom alone can be told from one that answers 0.
        atom_setlong(&rv, 0);
        rv.type = A_NOTHING;
        object_method_typed(x, gensym(sel), long(args.size()), args.empty() ? nullptr : args.data(), &rv);
        return rv;
    }
    // The numbers of an atomarray answer (the array is freed).
    static std::vector<double> numbers(atom rv)
    {
        // A missing answer gives an empty vector. A comparison with the expected list then fails
        // in the ordinary way instead of reading through a wrong pointer.
        std::vector<double> out;
        if (rv.type != A_OBJ)
            return out;
        auto *arr = static_cast<_atomarray *>(atom_getobj(&rv));
        long ac = 0;
        atom *av = nullptr;
        // The numbers are copied into the vector before the array is freed, and av is not freed on
        // its own. An atom passed here is used up and must not be read as an object again.
        atomarray_getatoms(arr, &ac, &av);
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
        object_free(arr);
        return out;
    }
    static juce::Colour pixel(t_jsurface *s, long x, long y)
    {
        // The surface reports channels as fractions. They are brought to the eight-bit channels of
        // juce::Colour, so tests can compare with == against named colours.
        _jrgba c{};
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    }
    // Within a step of the colour: images read from files go through
    // premultiplied pixels and back.
    static bool close_to(juce::Colour got, juce::Colour want)
    {
        // The eight-bit channels widen to int before the subtraction, so a difference can go below
        // zero: 250 against 252 gives -2 and passes, while 249 against 252 gives -3 and fails.
        return std::abs(got.getRed() - want.getRed()) <= 2 && std::abs(got.getGreen() - want.getGreen()) <= 2 &&
               std::abs(got.getBlue() - want.getBlue()) <= 2 && std::abs(got.getAlpha() - want.getAlpha()) <= 2;
    }
    static bool same_pixels(t_jsurface *a, t_jsurface *b)
    {
        // The size is read from the first surface only, so the second must be at least as large.
        // The table test gives both 200 x 100.
        const long w = jgraphics_image_surface_get_width(a), h = jgraphics_image_surface_get_height(a);
        for (long y = 0; y < h; y++)
            for (long x = 0; x < w; x++)
                if (pixel(a, x, y) != pixel(b, x, y))
                    return false;
        return true;
    }
    static bool blank(t_jsurface *s)
    {
        // Only alpha is looked at, so a pixel with any colour but no opacity counts as blank.
        const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
        for (long y = 0; y < h; y++)
            for (long x = 0; x < w; x++)
                if (pixel(s, x, y).getAlpha() != 0)
                    return false;
        return true;
    }
    static bool posted(const kivtest::PostRecorder &posts, const std::string &text)
    {
        // The text may stand anywhere in a posted line, so a test names only the part it cares
        // about.
        for (const std::string &t : posts.texts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The list owns its objects until TearDown. Nothing is ever taken out of it.
    std::vector<object *> made_;
};

// -------------------------------------------------------- the table

using Draw = std::function<void(t_jgraphics *)>;

// One expected entry of the dispatch table, together with sample arguments and the plain call that
// should paint the same pixels. The first five fields are checked against the entry itself; the
// last two drive the drawing.
struct Row {
    const char *selector;
    // The number of arguments the message needs. With fewer, the dispatch posts an error and draws
    // nothing, as a later test shows for arc, which needs 5 and is sent 2.
    long count;
    // The conversion from relative coordinates, or null where no argument is a position or a
    // length, as with the angle of rotate. The table test draws with relative coordinates off, so
    // there only the pointer is compared.
    mgraphics_hook hook;
    // True when the entry does its work through handler and leaves fn null, false for the reverse.
    // Messages that take symbols, objects or a list of numbers to gather are of the first kind.
    bool handler;
    bool autofill;
    std::vector<atom> args;
    Draw direct; // what the message stands for
};

// One row for each message of the table; a new message needs a row here or the size check fails.
// The rows for set_source and set_source_surface send the number 0, which names no source, and
// their direct call is empty: such a message must leave the scene as it was.
std::vector<Row> table_rows()
{
    using G = t_jgraphics *;
    const mgraphics_hook none = nullptr;
    return {
        {"new_path", 0, none, false, false, {}, [](G g) { jgraphics_new_path(g); }},
        {"close_path", 0, none, false, false, {}, [](G g) { jgraphics_close_path(g); }},
        {"identity_matrix", 0, none, false, false, {}, [](G g) { jgraphics_identity_matrix(g); }},
        {"save", 0, none, false, false, {}, [](G g) { jgraphics_save(g); }},
        {"restore", 0, none, false, false, {}, [](G g) { jgraphics_restore(g); }},
        {"push_group", 0, none, false, false, {}, [](G g) { jgraphics_push_group(g); }},
        {"pop_group_to_source", 0, none, false, false, {}, [](G g) { jgraphics_pop_group_to_source(g); }},
        {"fill", 0, none, false, false, {}, [](G g) { jgraphics_fill(g); }},
        {"fill_preserve", 0, none, false, false, {}, [](G g) { jgraphics_fill_preserve(g); }},
        {"paint", 0, none, false, false, {}, [](G g) { jgraphics_paint(g); }},
        {"stroke", 0, none, false, false, {}, [](G g) { jgraphics_stroke(g); }},
        {"stroke_preserve", 0, none, false, false, {}, [](G g) { jgraphics_stroke_preserve(g); }},
        {"set_font_size", 1, none, false, false, {F(30)}, [](G g) { jgraphics_set_font_size(g, 30); }},
        {"rotate", 1, none, false, false, {F(0.3)}, [](G g) { jgraphics_rotate(g, 0.3); }},
        {"fill_with_alpha", 1, none, false, false, {F(0.5)}, [](G g) { jgraphics_fill_with_alpha(g, 0.5); }},
        {"fill_preserve_with_alpha", 1, none, false, false, {F(0.5)},
         [](G g) { jgraphics_fill_preserve_with_alpha(g, 0.5); }},
        {"paint_with_alpha", 1, none, false, false, {F(0.25)}, [](G g) { jgraphics_paint_with_alpha(g, 0.25); }},
        {"stroke_with_alpha", 1, none, false, false, {F(0.5)}, [](G g) { jgraphics_stroke_with_alpha(g, 0.5); }},
        {"stroke_preserve_with_alpha", 1, none, false, false, {F(0.5)},
         [](G g) { jgraphics_stroke_preserve_with_alpha(g, 0.5); }},
        {"scale", 2, none, false, false, {F(1.5), F(0.5)}, [](G g) { jgraphics_scale(g, 1.5, 0.5); }},
        {"set_source_rgb", 3, none, false, false, {F(1), F(0), L(0)},
         [](G g) { jgraphics_set_source_rgb(g, 1, 0, 0); }},
        {"set_source_rgba", 4, none, false, false, {F(0), F(1), F(0), F(0.5)},
         [](G g) { jgraphics_set_source_rgba(g, 0, 1, 0, 0.5); }},
        {"scale_source_rgba", 4, none, false, false, {F(0.5), F(1), F(1), F(1)},
         [](G g) { jgraphics_scale_source_rgba(g, 0.5, 1, 1, 1); }},
        {"translate_source_rgba", 4, none, false, false, {F(0.5), F(0), F(0), F(0)},
         [](G g) { jgraphics_translate_source_rgba(g, 0.5, 0, 0, 0); }},
        {"path_roundcorners", 1, mgraphics_relative_length, false, false, {F(8)},
         [](G g) { jgraphics_path_roundcorners(g, 8); }},
        {"set_line_width", 1, mgraphics_relative_length, false, false, {F(7)},
         [](G g) { jgraphics_set_line_width(g, 7); }},
        {"move_to", 2, mgraphics_relative_point, false, false, {F(150), F(20)},
         [](G g) { jgraphics_move_to(g, 150, 20); }},
        {"line_to", 2, mgraphics_relative_point, false, false, {F(150), F(20)},
         [](G g) { jgraphics_line_to(g, 150, 20); }},
        {"rel_move_to", 2, mgraphics_relative_offset, false, false, {F(-40), F(30)},
         [](G g) { jgraphics_rel_move_to(g, -40, 30); }},
        {"rel_line_to", 2, mgraphics_relative_offset, false, false, {F(-40), F(30)},
         [](G g) { jgraphics_rel_line_to(g, -40, 30); }},
        {"translate", 2, mgraphics_relative_translation, false, false, {F(30), F(-10)},
         [](G g) { jgraphics_translate(g, 30, -10); }},
        {"arc", 5, mgraphics_relative_arc, false, false, {F(100), F(50), F(30), F(0), F(2)},
         [](G g) { jgraphics_arc(g, 100, 50, 30, 0, 2); }},
        {"arc_negative", 5, mgraphics_relative_arc, false, false, {F(100), F(50), F(30), F(0), F(2)},
         [](G g) { jgraphics_arc_negative(g, 100, 50, 30, 0, 2); }},
        {"ovalarc", 6, mgraphics_relative_ovalarc, false, false, {F(100), F(50), F(60), F(20), F(0), F(4)},
         [](G g) { jgraphics_ovalarc(g, 100, 50, 60, 20, 0, 4); }},
        {"curve_to", 6, mgraphics_relative_curve, false, false, {F(20), F(90), F(180), F(90), F(190), F(5)},
         [](G g) { jgraphics_curve_to(g, 20, 90, 180, 90, 190, 5); }},
        {"rel_curve_to", 6, mgraphics_relative_rel_curve, false, false,
         {F(20), F(60), F(100), F(60), F(150), F(-20)},
         [](G g) { jgraphics_rel_curve_to(g, 20, 60, 100, 60, 150, -20); }},
        {"rectangle", 4, mgraphics_relative_rect, false, true, {F(120), F(30), F(50), F(40)},
         [](G g) { jgraphics_rectangle(g, 120, 30, 50, 40); }},
        {"ellipse", 4, mgraphics_relative_rect, false, true, {F(120), F(30), F(50), F(40)},
         [](G g) { jgraphics_ellipse(g, 120, 30, 50, 40); }},
        {"rectangle_rounded", 6, mgraphics_relative_rounded_rect, false, true,
         {F(120), F(30), F(50), F(40), F(20), F(10)},
         [](G g) { jgraphics_rectangle_rounded(g, 120, 30, 50, 40, 20, 10); }},
        {"show_text", 1, none, true, false, {S("Kiv")}, [](G g) { jgraphics_show_text(g, "Kiv"); }},
        {"text_path", 1, none, true, false, {S("Kiv")}, [](G g) { jgraphics_text_path(g, "Kiv"); }},
        {"set_source", 1, none, true, false, {L(0)}, [](G) {}},
        {"set_source_surface", 1, none, true, false, {L(0)}, [](G) {}},
        {"set_line_cap", 1, none, true, false, {S("round")}, [](G g) { jgraphics_set_line_cap(g, 1); }},
        {"set_line_join", 1, none, true, false, {S("bevel")}, [](G g) { jgraphics_set_line_join(g, 2); }},
        {"set_dash", 2, none, true, false, {F(6), F(3)},
         [](G g) {
             // The message's two numbers become one array of two lengths, 6 drawn and 3 skipped,
             // with the pattern starting at offset 0.
             double d[2] = {6, 3};
             jgraphics_set_dash(g, d, 2, 0);
         }},
        {"transform", 6, none, true, false, {F(1), F(0.2), F(0), F(1), F(5), F(5)},
         [](G g) {
             // The six numbers go into the struct in the order the message sends them, the last
             // two being the translation (5, 5).
             t_jmatrix m{1, 0.2, 0, 1, 5, 5};
             jgraphics_transform(g, &m);
         }},
        {"set_matrix", 6, none, true, false, {F(1), F(0), F(0.3), F(1), F(-5), F(2)},
         [](G g) {
             t_jmatrix m{1, 0, 0.3, 1, -5, 2};
             jgraphics_set_matrix(g, &m);
         }},
    };
}

// The scene around every message: a red path with a line in it before,
// then a blue outlined rectangle and the path filled, so that whatever the
// message changes (path, state, source, transform) shows in the pixels.
void before(t_jgraphics *g)
{
    // The path is left open and undrawn with its current point at (90, 15). That gives the
    // relative messages a place to start, so rel_line_to by (-40, 30) ends at (50, 45), and it
    // gives fill, stroke and close_path something to act on.
    jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 1);
    jgraphics_set_font_size(g, 14);
    // This differs from the 7 that set_line_width sends, so a message that did nothing would show
    // in the strokes.
    jgraphics_set_line_width(g, 3);
    jgraphics_move_to(g, 10, 10);
    jgraphics_line_to(g, 60, 80);
    jgraphics_line_to(g, 90, 15);
}

void after(t_jgraphics *g)
{
    // The line joins whatever path the message left, and the stroke uses the source, width, dash
    // and transform it left. Both must come before the source is replaced, or a changed source
    // would not show.
    jgraphics_line_to(g, 30, 70);
    jgraphics_stroke_preserve(g);
    // The blue is not fully opaque, so what lies under the fill still counts in the comparison.
    jgraphics_set_source_rgba(g, 0.1, 0.2, 0.9, 0.8);
    jgraphics_fill(g);
    // The fill has used up the old path, so this outline shows the transform and line settings on
    // a shape that is the same for every message.
    jgraphics_rectangle(g, 40, 40, 100, 30);
    jgraphics_stroke(g);
}

TEST_F(MgraphicsTest, TheTableHoldsItsFortyEightMessagesAndDrawsAsTheCallsTheyNameOnAnOwnedImage)
{
    const std::vector<Row> rows = table_rows();
    // The rows name different selectors and each must be found below, so equal sizes mean that no
    // entry of the table goes untested.
    ASSERT_EQ(rows.size(), size_t(MGRAPHICS_TABLE_SIZE));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.selector);
        const t_mgraphics_method *m = mgraphics_method_lookup(gensym(r.selector));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->selector, gensym(r.selector));
        EXPECT_EQ(m->count, r.count);
        EXPECT_EQ(m->hook, r.hook);
        // An entry has either a handler or a plain function to call. The two checks together
        // refuse an entry with both and an entry with neither.
        EXPECT_EQ(m->handler != nullptr, r.handler);
        EXPECT_EQ(m->fn != nullptr, !r.handler);
        EXPECT_EQ(m->autofill != 0, r.autofill);

        // The message on a 200 x 100 mgraphics against the call on a
        // context of its own.
        t_mgraphics *x = make({L(200), L(100)});
        // Each row gets a fresh mgraphics, so no state left by one message can hide or cause a
        // difference in the next.
        ASSERT_NE(x, nullptr);
        t_jsurface *want = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 200, 100);
        t_jgraphics *g = jgraphics_create(want);
        // Both contexts receive the same calls in the same order. Only the message on one side and
        // the direct call on the other can make the pixels differ.
        before(x->jgraphics);
        before(g);
        std::vector<atom> args = r.args;
        send(x, r.selector, args);
        r.direct(g);
        after(x->jgraphics);
        after(g);
        // The comparison is exact, without the tolerance of close_to(), because neither image
        // passes through a file.
        EXPECT_TRUE(same_pixels(x->surface, want));
        // An open group holds what was drawn after it.
        if (std::string(r.selector) != "push_group")
            EXPECT_FALSE(blank(x->surface));
        // The context goes before the surface it draws on.
        jgraphics_destroy(g);
        jgraphics_surface_destroy(want);
    }
    EXPECT_EQ(mgraphics_method_lookup(gensym("get_matrix")), nullptr) << "answers are no table messages";
}

TEST_F(MgraphicsTest, SizesAreClampedAndTooLargeAnImageIsRefused)
{
    kivtest::PostRecorder posts;
    // With no arguments at all the image is 64 x 64.
    t_mgraphics *plain = make();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->size[0], 64);
    EXPECT_EQ(plain->size[1], 64);
    EXPECT_EQ(jgraphics_image_surface_get_width(plain->surface), 64);
    t_mgraphics *one = make({L(40)});
    EXPECT_EQ(one->size[1], 40) << "the height is the width again";
    // Both numbers are below one pixel and become 1. This clamping is silent, which the empty list
    // of posts confirms.
    t_mgraphics *small = make({L(-3), F(0.5)});
    EXPECT_EQ(small->size[0], 1);
    EXPECT_EQ(small->size[1], 1);
    EXPECT_TRUE(posts.texts().empty());
    // 100000 x 100000 would ask for 40 GB.
    EXPECT_EQ(make({L(100000), L(100000)}), nullptr);
    // Each side is clamped to 16384 before the area is judged, so the message shows the clamped
    // size and not the one asked for. At four bytes a pixel even that would take 1 GiB.
    EXPECT_TRUE(posted(posts, "mgraphics: size 16384 x 16384 too large"));
    EXPECT_EQ(make({F(1e300), F(1e300)}), nullptr);
    // The huge width is clamped to 16384 and the NaN height ends up as 1, so a long thin image
    // passes where the square one was refused.
    t_mgraphics *thin = make({F(1e300), F(NAN)});
    ASSERT_NE(thin, nullptr) << "16384 x 1 is an image the limits allow";
    EXPECT_EQ(thin->size[1], 1);
}

// -------------------------------------------------- relative coordinates

TEST_F(MgraphicsTest, RelativeCoordinatesRunFromMinusOneAtTheBottomToOneAtTheTop)
{
    t_mgraphics *x = make({L(200), L(100)});
    // The height spans two units and x uses the same unit, so a 200 x 100 image has 50 pixels to
    // the unit and x runs from -2 to 2. A point (x, y) lands at pixel (100 + 50x, 50 - 50y): (-2,
    // 1) gives (0, 0).
    x->relative_coords = 1;
    t_jgraphics *g = x->jgraphics;
    double px = -1, py = -1;
    struct Point {
        const char *what;
        double x, y, want_x, want_y;
    } points[] = {
        {"the origin is the middle", 0, 0, 100, 50},
        {"top-left", -2, 1, 0, 0},
        {"bottom-right", 2, -1, 200, 100},
    };
    for (const Point &p : points) {
        SCOPED_TRACE(p.what);
        send(x, "move_to", {F(p.x), F(p.y)});
        jgraphics_get_current_point(g, &px, &py);
        EXPECT_DOUBLE_EQ(px, p.want_x);
        EXPECT_DOUBLE_EQ(py, p.want_y);
        // The answer is converted back, so a script reads the numbers it sent and not pixels.
        // Exact equality holds because these values have no rounding in them.
        EXPECT_EQ(numbers(ask(x, "get_current_point")), (std::vector<double>{p.x, p.y}));
    }
    // Whole-number atoms are converted just as floats are: (2, -1) gives pixel (200, 100).
    send(x, "move_to", {L(0), L(0)});
    send(x, "line_to", {L(2), L(-1)});
    jgraphics_get_current_point(g, &px, &py);
    EXPECT_DOUBLE_EQ(px, 200);
    EXPECT_DOUBLE_EQ(py, 100);

    // A length is only scaled, with no shift to the middle: 0.02 times 50 pixels is a width of 1.
    send(x, "set_line_width", {F(0.02)});
    EXPECT_DOUBLE_EQ(jgraphics_get_line_width(g), 1);

    // Translations keep y's direction: up is not turned into down.
    send(x, "translate", {L(1), L(1)});
    t_jmatrix m;
    jgraphics_get_matrix(g, &m);
    // The offset (1, 1) becomes (50, 50), scaled but neither centred nor flipped. As a point, the
    // same pair would be pixel (150, 0).
    EXPECT_DOUBLE_EQ(m.x0, 50);
    EXPECT_DOUBLE_EQ(m.y0, 50);
    // Only the translation part is turned back into relative units, 50 / 50 = 1.
    EXPECT_EQ(numbers(ask(x, "get_matrix")), (std::vector<double>{1, 0, 0, 1, 1, 1}));

    // Points given to the conversions are relative too: the round trip is
    // the identity.
    send(x, "rotate", {F(0.7)});
    send(x, "scale", {F(2), F(0.5)});
    // The relative point (0.25, -0.5) is pixel (112.5, 75) before the matrix is applied. Rotation
    // and uneven scaling make the round trip fail if either direction drops the centring or the
    // flip of y.
    const std::vector<double> device = numbers(ask(x, "user_to_device", {F(0.25), F(-0.5)}));
    // The size is asserted because numbers() returns nothing when no answer came, and the next
    // line indexes the result.
    ASSERT_EQ(device.size(), 2u);
    const std::vector<double> back = numbers(ask(x, "device_to_user", {F(device[0]), F(device[1])}));
    ASSERT_EQ(back.size(), 2u);
    // The drawing interface keeps its matrices in single precision.
    EXPECT_NEAR(back[0], 0.25, 1e-5);
    EXPECT_NEAR(back[1], -0.5, 1e-5);
}

// ------------------------------------ autofill, images and SVG edge cases

TEST_F(MgraphicsTest, ShapeMessagesFillAtOnceOnlyWithAutofill)
{
    // Each selector runs with autofill off and on. Filling is expected only when the message is a
    // shape and the attribute is set; line_to must never fill.
    struct Case {
        const char *selector;
        std::vector<atom> args;
        bool fills;
    } cases[] = {
        {"rectangle", {L(50), L(20), L(40), L(40)}, true},
        {"ellipse", {L(50), L(20), L(40), L(40)}, true},
        {"rectangle_rounded", {L(50), L(20), L(40), L(40), L(5), L(5)}, true},
        {"line_to", {L(90), L(60)}, false},
    };
    for (const Case &c : cases)
        for (long autofill : {0L, 1L}) {
            SCOPED_TRACE(std::string(c.selector) + (autofill ? " with autofill" : " without"));
            t_mgraphics *x = make({L(200), L(100)});
            object_attr_setlong(&x->ob, gensym("autofill"), autofill);
            // This gives line_to a point to start from, so in that row too there is a path that
            // could be used up.
            send(x, "move_to", {L(50), L(20)});
            send(x, c.selector, c.args);
            // The pixel (70, 40) is the middle of the 40 x 40 shape at (50, 20), well away from
            // any edge or rounded corner.
            const bool filled = pixel(x->surface, 70, 40).getAlpha() != 0;
            EXPECT_EQ(filled, c.fills && autofill);
            // The copy belongs to the test and is destroyed in each round. Without autofill the
            // path must still be there for a later fill or stroke.
            t_jpath *p = jgraphics_copy_path(x->jgraphics);
            EXPECT_EQ(p->path.isEmpty(), c.fills && autofill) << "a fill uses the path up";
            jgraphics_path_destroy(p);
        }
}

TEST_F(MgraphicsTest, DashesSwitchOffWithTwoZerosAndNeedTwoNumbers)
{
    t_mgraphics *x = make({L(200), L(100)});
    kivtest::PostRecorder posts;
    // (4, 0) is handed on as it is; the context makes what it can of it.
    t_jgraphics *g = jgraphics_create(nullptr);
    // This second context has no surface and draws nothing. It only holds the dash state that the
    // direct call makes of the same two numbers.
    double four_zero[2] = {4, 0};
    jgraphics_set_dash(g, four_zero, 2, 0);
    send(x, "set_dash", {L(4), L(0)});
    EXPECT_FALSE(x->jgraphics->state->dashes.empty());
    EXPECT_EQ(x->jgraphics->state->dashes, g->state->dashes);
    jgraphics_destroy(g);
    // The dashes were not empty a moment ago, so an empty list here shows that the two zeros
    // really switched them off.
    send(x, "set_dash", {L(0), L(0)});
    EXPECT_TRUE(x->jgraphics->state->dashes.empty());
    send(x, "set_dash", {L(3), L(3)});
    // A good pattern is set just before, so the refused message has something it could have
    // spoiled.
    send(x, "set_dash", {L(5)});
    EXPECT_TRUE(posted(posts, "mgraphics: not enough arguments for set_dash"));
    EXPECT_EQ(x->jgraphics->state->dashes, (std::vector<float>{3, 3})) << "the refused message changed nothing";
}

TEST_F(MgraphicsTest, GetfontlistAnswersEveryFontNameFirstIncluded)
{
    t_mgraphics *x = make();
    long count = 0;
    symbol **names = nullptr;
    // The font library's own list is the reference for both count and order.
    jfont_getfontlist(&count, &names);
    atom rv = ask(x, "getfontlist");
    ASSERT_GT(count, 0) << "the test fonts are installed";
    ASSERT_EQ(rv.type, A_OBJ);
    auto *arr = static_cast<_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(arr, &ac, &av);
    // The answer is cut at MGRAPHICS_FONTLIST_MAX names, so the last name is compared at ac - 1 in
    // both lists and not at count - 1.
    EXPECT_EQ(ac, std::min<long>(count, MGRAPHICS_FONTLIST_MAX));
    EXPECT_EQ(atom_getsym(av), names[0]);
    EXPECT_EQ(atom_getsym(av + ac - 1), names[ac - 1]);
    // Both lists are the test's to free, each in its own way: the answered array as an object, the
    // names as plain memory.
    object_free(arr);
    sysmem_freeptr(names);
}

TEST_F(MgraphicsTest, ImageSurfaceDrawTakesASourceThenADestinationRectangle)
{
    // A 40 x 40 picture file whose top-left 10 x 10 is red, the rest green.
    t_mgraphics *pic = make({L(40), L(40)});
    // The green covers the whole picture first and the red corner is laid over it. The other order
    // would leave no red.
    jgraphics_set_source_rgba(pic->jgraphics, 0, 1, 0, 1);
    jgraphics_paint(pic->jgraphics);
    jgraphics_set_source_rgba(pic->jgraphics, 1, 0, 0, 1);
    jgraphics_rectangle(pic->jgraphics, 0, 0, 10, 10);
    jgraphics_fill(pic->jgraphics);
    const std::string folder = kivtest::sandbox() + "/mgraphics";
    std::filesystem::create_directories(folder);
    char name[] = "corner.png";
    // The rest of the test reads this file back, so a failed write ends it here.
    ASSERT_EQ(jgraphics_image_surface_writepng(pic->surface, name, kivtest::register_path(folder), 0), 0);
    // A symbol names an image file.
    const atom image = S((folder + "/corner.png").c_str());

    t_mgraphics *x = make({L(100), L(100)});
    // With one rectangle, source and destination are the same place: the red corner lands on 0 to
    // 10 and the pixel at (15, 15) stays untouched.
    send(x, "image_surface_draw", {image, L(0), L(0), L(10), L(10)});
    EXPECT_TRUE(close_to(pixel(x->surface, 5, 5), juce::Colours::red));
    EXPECT_EQ(pixel(x->surface, 15, 15).getAlpha(), 0) << "only the source rectangle, in its own place";
    // The 10 x 10 source is stretched to 40 x 40 at (20, 20), covering 20 to 60. Drawn unscaled it
    // would end at 30 and leave (50, 50) empty, while (62, 62) lies outside either way.
    send(x, "image_surface_draw", {image, L(0), L(0), L(10), L(10), L(20), L(20), L(40), L(40)});
    EXPECT_TRUE(close_to(pixel(x->surface, 30, 30), juce::Colours::red));
    EXPECT_TRUE(close_to(pixel(x->surface, 50, 50), juce::Colours::red)) << "scaled into the destination";
    EXPECT_EQ(pixel(x->surface, 62, 62).getAlpha(), 0);
    // The pixel at (35, 35) is red from the step before and green in the picture, so the change of
    // colour proves that this call drew.
    send(x, "image_surface_draw", {image});
    EXPECT_TRUE(close_to(pixel(x->surface, 35, 35), juce::Colours::lime)) << "the whole image at its own size";
}

TEST_F(MgraphicsTest, AnObjectOwnedInstanceOwnsNoImageAndClearsNothing)
{
    // Any object will do as the owner here. Passing an object instead of numbers is what makes an
    // mgraphics without an image of its own.
    object *owner = keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 0, nullptr)));
    t_mgraphics *x = make({O(owner)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->box, owner);
    EXPECT_EQ(x->surface, nullptr);
    EXPECT_EQ(x->jgraphics, nullptr);
    // There is neither surface nor context yet, and the message must simply return.
    send(x, "clear_surface");
    // Drawing into the borrowed context; clearing leaves it alone.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 20, 20);
    t_jgraphics *g = jgraphics_create(s);
    // The context is only lent: the test still destroys it, and its surface, at the end.
    object_attr_setobj(&x->ob, gensym("jgraphics"), g);
    ASSERT_EQ(x->jgraphics, g);
    send(x, "set_source_rgb", {L(1), L(0), L(0)});
    send(x, "paint");
    send(x, "clear_surface");
    EXPECT_EQ(pixel(s, 3, 3), juce::Colours::red);
    // And the owned one clears to transparent.
    t_mgraphics *own = make({L(20), L(20)});
    send(own, "paint");
    // Without this check, the blank image after clear_surface would prove nothing, as it could
    // have been blank all along.
    ASSERT_NE(pixel(own->surface, 3, 3).getAlpha(), 0);
    send(own, "clear_surface");
    EXPECT_TRUE(blank(own->surface));
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

TEST_F(MgraphicsTest, DispatchErrorsNameTheirSelectorAndDrawNothing)
{
    t_mgraphics *x = make({L(50), L(50)});
    object *owner = keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 0, nullptr)));
    t_mgraphics *borrowed = make({O(owner)});
    // The first two cases have a context but too few arguments. The last two have all they need
    // except a context, so each error has one cause only.
    struct Case {
        t_mgraphics *target;
        const char *selector;
        std::vector<atom> args;
        const char *error;
    } cases[] = {
        {x, "arc", {L(1), L(2)}, "mgraphics: not enough arguments for arc"},
        {x, "set_source_rgba", {L(1), L(2), L(3)}, "mgraphics: not enough arguments for set_source_rgba"},
        {borrowed, "rectangle", {L(1), L(2), L(3), L(4)}, "mgraphics: no jgraphics context"},
        {borrowed, "get_matrix", {}, "mgraphics: no jgraphics context"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        // A new recorder for each case keeps the error of an earlier one from being taken for this
        // one's.
        kivtest::PostRecorder posts;
        atom rv = ask(c.target, c.selector, c.args);
        EXPECT_TRUE(posted(posts, c.error));
        EXPECT_EQ(rv.type, A_NOTHING) << "no answer after the error";
    }
    // A selector outside the table reaching the dispatch method.
    kivtest::PostRecorder posts;
    using Gimme = long (*)(void *, symbol *, long, atom *);
    // The method registered for rectangle takes the selector as an argument and looks it up, so it
    // can be called with a name it was not registered under. The cast restores the real signature,
    // without which the call would be undefined.
    auto dispatch = kiv::fn_cast<Gimme>(object_getmethod(x, gensym("rectangle")));
    // The name begins like a known message, so a lookup that matched only the beginning would be
    // caught as well.
    dispatch(x, gensym("rectangle_wobbly"), 0, nullptr);
    EXPECT_TRUE(posted(posts, "mgraphics: rectangle_wobbly is an unrecognized method"));
}

TEST_F(MgraphicsTest, AnswersWithoutAContextAreTheirStatedDefaults)
{
    // The instance has an owner and is never given a context, so every message below runs without
    // one.
    object *owner = keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 0, nullptr)));
    t_mgraphics *x = make({O(owner)});
    kivtest::PostRecorder posts;
    atom r = ask(x, "font_extents");
    EXPECT_EQ(atom_getlong(&r), -1);
    r = ask(x, "text_measure", {S("abc")});
    EXPECT_EQ(atom_getlong(&r), -1);
    r = ask(x, "get_line_width");
    EXPECT_EQ(atom_getfloat(&r), -1);
    r = ask(x, "get_line_cap");
    EXPECT_EQ(atom_getsym(&r), gensym("butt"));
    r = ask(x, "get_line_join");
    EXPECT_EQ(atom_getsym(&r), gensym("miter"));
    // One number is too few, which is reported even though there is no context, and the answer is
    // still -1.
    r = ask(x, "in_fill", {L(1)});
    EXPECT_EQ(atom_getlong(&r), -1);
    EXPECT_TRUE(posted(posts, "mgraphics: in_fill needs x and y args"));
    // These leave the answer atom alone instead of filling in a default. Two numbers are sent so
    // that the conversions do not fail for want of a point.
    for (const char *s : {"get_current_point", "user_to_device", "device_to_user", "fill_extents", "copy_path"})
        EXPECT_EQ(ask(x, s, {L(1), L(2)}).type, A_NOTHING) << s;
}

TEST_F(MgraphicsTest, NonFiniteAndExtremeNumbersReadAsZero)
{
    // The cut-offs lie inside the range of double: 1e300 is kept but 1e308 reads as 0, and 1e-300
    // is kept but 2.3e-308 reads as 0, although it is still a normal number.
    struct Case {
        double in, out;
    } cases[] = {
        {1.5, 1.5}, {-2, -2}, {0, 0}, {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0}, {1e308, 0},
        {4.9e-324, 0}, {2.3e-308, 0}, {1e-300, 1e-300}, {1e300, 1e300},
    };
    for (const Case &c : cases) {
        atom a = F(c.in);
        EXPECT_EQ(mgraphics_atom_number(&a), c.out) << c.in;
    }
    // An integer atom goes through the same function and keeps its value.
    atom l = L(7);
    EXPECT_EQ(mgraphics_atom_number(&l), 7);
}

// ------------------------------------------------ pattern, path and svg

TEST_F(MgraphicsTest, PatternObjectsAnswerTheirKindExtendAndMatrix)
{
    t_mgraphics *x = make({L(100), L(100)});
    atom lin = ask(x, "pattern_create_linear", {L(0), L(0), L(100), L(0)});
    ASSERT_EQ(lin.type, A_OBJ);
    // The answer hands a new object to the caller, and keep() takes it over for the fixture.
    object *p = keep(static_cast<object *>(atom_getobj(&lin)));
    EXPECT_EQ(object_classname(p), gensym("mgraphics_pattern"));
    atom r = ask(p, "get_type");
    EXPECT_EQ(atom_getsym(&r), gensym("linear"));
    send(p, "set_extend", {S("reflect")});
    r = ask(p, "get_extend");
    EXPECT_EQ(atom_getsym(&r), gensym("reflect"));
    // An unknown name sets "none"; it does not leave the earlier "reflect" in place.
    send(p, "set_extend", {S("sideways")});
    r = ask(p, "get_extend");
    EXPECT_EQ(atom_getsym(&r), gensym("none"));
    // With one number the missing y counts as 0, so the translation is (5, 0).
    send(p, "translate", {L(5)});
    EXPECT_EQ(numbers(ask(p, "get_matrix")), (std::vector<double>{1, 0, 0, 1, 5, 0}));
    send(p, "identity_matrix");
    EXPECT_EQ(numbers(ask(p, "get_matrix")), (std::vector<double>{1, 0, 0, 1, 0, 0}));

    // A group popped as a pattern has the kind of the group's pattern.
    send(x, "push_group");
    send(x, "paint");
    atom grp = ask(x, "pop_group");
    ASSERT_EQ(grp.type, A_OBJ);
    object *gp = keep(static_cast<object *>(atom_getobj(&grp)));
    // The cast relies on the object header being the first member of t_mgraphics_pattern.
    const long kind = jgraphics_pattern_get_type(reinterpret_cast<t_mgraphics_pattern *>(gp)->pattern);
    // The names stand in the order of the numeric pattern types, so kind 1 is "surface". The
    // expected name is looked up from the kind the library reports, not fixed in the test.
    const char *kinds[] = {"solid", "surface", "linear", "radial"};
    r = ask(gp, "get_type");
    EXPECT_EQ(atom_getsym(&r), gensym(kinds[kind]));

    // An empty pattern object: the identity, "solid", "none", and no effect.
    object *empty = keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics_pattern"), 0, nullptr)));
    EXPECT_EQ(numbers(ask(empty, "get_matrix")), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    r = ask(empty, "get_type");
    EXPECT_EQ(atom_getsym(&r), gensym("solid"));
    // Nothing is checked after these last messages. Reaching the end is the test: neither a
    // pattern object holding no pattern nor a plain number may crash set_source.
    send(empty, "translate", {L(3), L(3)});
    send(x, "set_source", {O(empty)});
    send(x, "set_source", {L(3)});
}

TEST_F(MgraphicsTest, PathsGoOutAndComeBackAsObjects)
{
    t_mgraphics *x = make({L(100), L(100)});
    // Autofill is off unless asked for, so the rectangle stays in the path and can be copied.
    send(x, "rectangle", {L(10), L(10), L(30), L(30)});
    atom rv = ask(x, "copy_path");
    ASSERT_EQ(rv.type, A_OBJ);
    object *path = keep(static_cast<object *>(atom_getobj(&rv)));
    // The context's own path is emptied first, so whatever is filled below can only have come from
    // the copy.
    send(x, "new_path");
    send(x, "append_path", {O(path)});
    // An mgraphics is not a path object. The message must be ignored and must leave the appended
    // square, 10 to 40 on both axes, as it is.
    send(x, "append_path", {O(x)});
    send(x, "fill");
    EXPECT_NE(pixel(x->surface, 20, 20).getAlpha(), 0);
    EXPECT_EQ(pixel(x->surface, 60, 60).getAlpha(), 0);
}

// Adds to the base fixture the thread that drawings need. getInstance() makes the message manager
// on its first call, and the thread that makes it becomes the message thread.
class MgraphicsSvgTest : public MgraphicsTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the class setup has to be called by hand.
        MgraphicsTest::SetUp();
        // Drawings are components: they are made on the message thread.
        ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    }
    // The one symbol may hold SVG markup or a file name. The object is listed for freeing even
    // when a test ignores the result.
    object *svg(const std::string &text)
    {
        atom a = S(text.c_str());
        return keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics_svg"), 1, &a)));
    }
};

TEST_F(MgraphicsSvgTest, TextThatIsNoSvgMakesAnEmptyObjectAfterTheError)
{
    kivtest::PostRecorder posts;
    // This is well-formed XML whose root is not an svg element. The error comes from the markup
    // path, whereas the plain name further down is searched for as a file.
    object *bad = svg("<g></g>");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(posted(posts, "could not create svg object from XML string"));
    EXPECT_EQ(object_attr_getlong(bad, gensym("loaded")), 0);
    long ac = 0;
    atom *av = nullptr;
    // The count and pointer start at zero and null, the call supplies the memory, and the test
    // frees it below.
    object_attr_getvalueof(bad, gensym("size"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getfloat(av), 0);
    EXPECT_EQ(atom_getfloat(av + 1), 0);
    sysmem_freeptr(av);
    posts.clear();
    svg("nowhere-to-be-found.svg");
    EXPECT_TRUE(posted(posts, "could not locate svg file: nowhere-to-be-found.svg"));
    // Rendering an empty object draws nothing.
    t_mgraphics *x = make({L(20), L(20)});
    // The object exists but holds no drawing, so its emptiness has to be noticed at render time.
    send(x, "svg_render", {O(bad)});
    EXPECT_TRUE(blank(x->surface));
}

TEST_F(MgraphicsSvgTest, MappedColoursRenderUntilTheMapIsReset)
{
    const std::string red = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">)"
                            R"(<rect x="0" y="0" width="20" height="20" fill="#ff0000"/></svg>)";
    object *s = svg(red);
    EXPECT_EQ(object_attr_getlong(s, gensym("loaded")), 1);
    t_mgraphics *x = make({L(20), L(20)});
    // Eight numbers are two RGBA colours, the one to replace and the one to put in its place:
    // opaque red becomes opaque blue.
    send(s, "mapcolor", {L(1), L(0), L(0), L(1), L(0), L(0), L(1), L(1)});
    send(x, "svg_render", {O(s)});
    EXPECT_EQ(pixel(x->surface, 10, 10), juce::Colours::blue);
    send(s, "mapreset");
    // The red square is opaque and as large as the image, so it covers the blue of the first
    // render completely.
    send(x, "svg_render", {O(s)});
    EXPECT_EQ(pixel(x->surface, 10, 10), juce::Colours::red);
    // Text given straight to svg_render makes a temporary object; a
    // rectangle scales the drawing into it.
    send(x, "clear_surface");
    // The surface was cleared first because it was red all over, which would have hidden where
    // this drawing ends. The 20 x 20 drawing is scaled into 10 x 10, so (5, 5) is covered and (15,
    // 15) is not.
    send(x, "svg_render", {S(red.c_str()), L(0), L(0), L(10), L(10)});
    EXPECT_EQ(pixel(x->surface, 5, 5), juce::Colours::red);
    EXPECT_EQ(pixel(x->surface, 15, 15).getAlpha(), 0);
}

// ------------------------------------------------------------- hazards

// A box stand-in whose paint sends "parentpaint" back to its mgraphics,
// as a script's paint method may.
struct Repainter {
    // The header must stay the first member, because the kernel handles the box through a pointer
    // to it.
    object ob;
    // A link back, not owned: the fixture frees both objects from its list.
    t_mgraphics *mg;
    long paints;
};
// The class is registered once and kept for the rest of the program, so a repeated run of the test
// does not register it twice.
kivclass *s_repainter = nullptr;

void repainter_paint(Repainter *r, object *)
{
    // The count goes up before the message is sent, so a nested paint that got through would be
    // counted too. Without the guard in parentpaint, these two functions would call each other
    // until the stack ran out.
    r->paints++;
    object_method(r->mg, gensym("parentpaint"));
}

TEST_F(MgraphicsTest, HazardousSequencesEndPromptlyAndDrawNothingWrong)
{
    kivtest::PostRecorder posts;
    struct Step {
        const char *selector;
        std::vector<atom> args;
    };
    // For these two, ending at all is the check. Doubles near 1e20 lie 16384 apart, so a loop that
    // moves that angle by full turns would never get anywhere, and dashes of negative length would
    // never advance along the line.
    const std::vector<std::vector<Step>> sequences = {
        {{"arc", {L(0), L(0), L(10), F(1e20), L(0)}}, {"stroke", {}}},
        {{"set_dash", {L(-1), L(-1)}}, {"move_to", {L(0), L(0)}}, {"line_to", {L(200), L(100)}}, {"stroke", {}}},
    };
    for (const auto &seq : sequences) {
        t_mgraphics *x = make({L(200), L(100)});
        for (const Step &s : seq)
            send(x, s.selector, s.args);
    }
    // A gradient with no stops as the source fills nothing.
    t_mgraphics *x = make({L(200), L(100)});
    atom grad = ask(x, "pattern_create_linear", {L(0), L(0), L(200), L(0)});
    ASSERT_EQ(grad.type, A_OBJ);
    keep(static_cast<object *>(atom_getobj(&grad)));
    // The pattern object stays in the fixture's list, and the atom is merely used again as the
    // argument.
    send(x, "set_source", {grad});
    send(x, "rectangle", {L(0), L(0), L(200), L(100)});
    send(x, "fill");
    EXPECT_TRUE(blank(x->surface));

    // An image argument naming a truncated PNG: the error, nothing drawn.
    namespace fs = std::filesystem;
    const std::string folder = kivtest::sandbox() + "/mgraphics";
    fs::create_directories(folder);
    {
        // The inner block closes the stream, so the bytes are in the file before it is read.
        std::ofstream out(folder + "/cut.png", std::ios::binary);
        // The PNG signature is followed by 40 filler bytes instead of real chunks, so the file
        // looks like a PNG at its start but cannot be decoded.
        out << "\x89PNG\r\n\x1a\n" << std::string(40, '\x01');
    }
    // Earlier steps may have posted messages of their own, and only those about the file should
    // count below.
    posts.clear();
    send(x, "image_surface_draw", {S((folder + "/cut.png").c_str())});
    send(x, "image_surface_draw", {S("vrt_matrix"), S((folder + "/cut.png").c_str()), L(0), L(0), L(5), L(5)});
    send(x, "set_source_surface", {S((folder + "/cut.png").c_str())});
    EXPECT_TRUE(posted(posts, "can't read file"));
    EXPECT_TRUE(blank(x->surface));
}

TEST_F(MgraphicsTest, AReenteredParentpaintStopsAtOneLevelAndSaysSoOnce)
{
    if (!s_repainter) {
        s_repainter = class_new("kivtest_repainter", nullptr, nullptr, sizeof(Repainter), nullptr, 0);
        class_addmethod(s_repainter, kivtest::M(repainter_paint), "paint", A_CANT, 0);
        class_register(gensym("nobox"), s_repainter);
    }
    auto *box = reinterpret_cast<Repainter *>(object_alloc(s_repainter));
    keep(&box->ob);
    t_mgraphics *x = make({O(box)});
    // The link can only be set now, since the mgraphics needed the box as its creation argument.
    box->mg = x;
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10);
    t_jgraphics *g = jgraphics_create(s);
    object *view = keep(static_cast<object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 0, nullptr)));
    // The context and the view are both in place before the first parentpaint is sent.
    object_attr_setobj(&x->ob, gensym("jgraphics"), g);
    object_attr_setobj(&x->ob, gensym("view"), view);
    kivtest::PostRecorder posts;
    // Each round calls the box's paint once, and that paint sends one nested message which is
    // refused. Three rounds give 3 paints, while the three refusals share a single posted line.
    for (int i = 0; i < 3; i++)
        send(x, "parentpaint");
    EXPECT_EQ(box->paints, 3) << "each outer paint once, the nested ones refused";
    int said = 0;
    // The comparison is worked out before the addition, so each matching line adds 1.
    for (const std::string &t : posts.texts())
        said += t.find("mgraphics: parentpaint re-entered") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(x->jgraphics->saved.size(), 0u) << "the state saved for the paint is restored";
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

} // namespace
