// The drawing test box in a patcher: every routine painted through the
// box's "paint" equals its reviewed image, its messages change what it
// paints, and under a display a patcher window shows routine 7 as reviewed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/loader.h"
#include "files/searchpath.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_tester_box.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/atoms.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"
#include "view/paintcontext.h"
#include "view/patcherview.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

namespace {

// One number serves as the box side, the surface side and the side of the region cut from the
// screen. A box typed in without a size is also expected to come up this large, so the value is
// tied to the class's own default and cannot change here alone.
constexpr int kSide = 128;
// Strip chart paints before its image is compared, as its reviewed image
// was made.
constexpr int kScrollPaints = 64;

const std::string kGolden = std::string(KIV_TEST_SOURCE_DIR) + "/../graphics/golden";
const std::string kImages = std::string(KIV_TEST_SOURCE_DIR) + "/../graphics/images";

// The number is padded to two digits, so routine 7 gives "/routine_07.png" under kGolden. The
// slash comes from the format because kGolden does not end in one.
std::string golden_file(long routine)
{
    // The usual name needs 15 characters and the terminator. snprintf gets the size and would cut
    // a longer name instead of running past the array.
    char name[32];
    std::snprintf(name, sizeof name, "/routine_%02ld.png", routine);
    return kGolden + name;
}

using namespace kivtest::atoms;

// Tests follow one path: make() puts a box into p_, send() changes its state through messages, and
// paint() renders it through view_ into an image whose pixels are then checked. Nothing is read
// from the screen here.
class JgraphicsTesterTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        // p_ and view_, which the helpers below use, belong to the base class, so its set-up runs
        // first.
        kivtest::RealViewTest::SetUp();
        // make() names the class in text, so the class must be registered before the first box is
        // made.
        jgraphics_tester_initclass();
        // The image routines find their picture on the search path.
        path_addnamed(1, kImages.c_str(), 0);
    }
    // A tester box placed in the patcher, as typed into an object box.
    t_jgraphics_tester *make()
    {
        // The cast back to the box type relies on the object header being the first thing in the
        // structure. A failed creation passes through as null, which is why callers check the
        // result before using it.
        object *b = newobject_sprintf(&p_->p_ob, "@kivclass jgraphics_tester @patching_rect 20 20 %d %d", kSide,
                                      kSide);
        return reinterpret_cast<t_jgraphics_tester *>(b);
    }
    static void send(t_jgraphics_tester *x, const char *sel, std::vector<atom> args = {})
    {
        // The arguments are taken by value so that data() gives a writable pointer. A message
        // without arguments goes out as count 0 with a null pointer.
        typedmess(&x->box.b_ob, gensym(sel), short(args.size()), args.empty() ? nullptr : args.data());
    }
    // The box painted as its component paints it, into a new image, paints
    // times over the same surface.
    juce::Image paint(t_jgraphics_tester *x, int paints = 1)
    {
        // One surface serves all the paints, so what an earlier round drew is still there for the
        // next. A routine that builds on its previous picture needs this.
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
        for (int i = 0; i < paints; i++) {
            t_jgraphics *g = jgraphics_create(s);
            {
                // The inner block ends the scope before the context is destroyed, so the view is
                // not left with a context that is gone.
                kiv::view::PaintContextScope scope(view_, g);
                object_method(&x->box.b_ob, gensym("paint"), view_);
            }
            jgraphics_destroy(g);
        }
        // A juce::Image is only a counted handle to shared pixels. The deep copy keeps the result
        // independent of the surface destroyed on the next line and of later paints.
        const juce::Image out = jgraphics_image_from_surface(s).createCopy();
        jgraphics_surface_destroy(s);
        return out;
    }
    // The reviewed images come from PNG files, and PNG stores colours without premultiplied alpha
    // while JUCE's ARGB pixels are premultiplied. Sending the painted image through the same
    // format gives translucent pixels the same rounding before they are compared.
    static juce::Image through_png(const juce::Image &img)
    {
        const juce::MemoryBlock png = kivtest::png_of(img);
        return kiv_image_decode(png.getData(), png.getSize());
    }
};

TEST_F(JgraphicsTesterTest, EveryRoutinePaintedByTheBoxEqualsItsReviewedImage)
{
    for (long n = 0; n < JGRAPHICS_TESTER_ROUTINES; n++) {
        SCOPED_TRACE("routine " + std::to_string(n));
        // Each routine gets a box of its own, freed at the end of the round, so no pattern, matrix
        // or scroll state reaches the next one.
        t_jgraphics_tester *x = make();
        ASSERT_NE(x, nullptr);
        send(x, "int", {L(n)});
        EXPECT_EQ(x->routine, jgraphics_tester_routine_get(n));
        // Only routine 25 is painted 64 times over one surface; the others are painted once.
        const juce::Image got = through_png(paint(x, n == 25 ? kScrollPaints : 1));
        const juce::Image want = kivtest::read_png(golden_file(n));
        ASSERT_TRUE(want.isValid());
        // The comparison fills this with descriptions of the differences, and each becomes a
        // failure of its own, next to the routine number from the trace.
        std::vector<std::string> where;
        EXPECT_EQ(kivtest::image_differences(got, want, &where), 0);
        for (const std::string &w : where)
            ADD_FAILURE() << w;
        object_free(&x->box.b_ob);
    }
}

TEST_F(JgraphicsTesterTest, TypedIntoAnObjectBoxItBecomesTheTestBox)
{
    atom typed;
    atom_setsym(&typed, gensym("jgraphics_tester"));
    ASSERT_NE(patcherview_inserttextobj_autocomplete(view_, 1, &typed, 20, 20, 0), nullptr);
    // The new box is still being edited as text. Ending the edit and then pumping lets the typed
    // name become the real object before the patcher's list is read.
    pc()->endEditBox();
    guitest::pump_pending();
    ASSERT_EQ(linklist_getsize(p_->p_boxes), 1);
    auto *b = static_cast<_jbox *>(p_->p_boxes->head->thing);
    EXPECT_EQ(object_classname(&b->b_ob), gensym("jgraphics_tester"));
    // No size was typed, so this is the default size of the class.
    EXPECT_EQ(b->b_patching_rect.width, kSide);
    EXPECT_EQ(b->b_patching_rect.height, kSide);
    atom two;
    atom_setlong(&two, 2);
    typedmess(&b->b_ob, gensym("int"), 1, &two);
    EXPECT_EQ(reinterpret_cast<t_jgraphics_tester *>(b)->routine, jgraphics_tester_routine_get(2));
}

TEST_F(JgraphicsTesterTest, MessagesChooseTheRoutineTheMatrixAndThePattern)
{
    t_jgraphics_tester *x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->routine, nullptr);
    EXPECT_EQ(x->box.b_patching_rect.width, kSide);
    // Numbers outside the table keep the routine; "paintmeth" picks by name.
    send(x, "int", {L(3)});
    send(x, "int", {L(30)});
    send(x, "int", {L(-1)});
    EXPECT_EQ(x->routine, jgraphics_tester_routine_get(3));
    send(x, "paintmeth", {S("rectangle")});
    EXPECT_EQ(x->routine, jgraphics_tester_routine_get(0));
    send(x, "paintmeth", {S("spiral")});
    // An unknown name clears the routine, whereas a number outside the table leaves the old one in
    // place. The checks below rely on this: with no routine set, only the pattern is painted.
    EXPECT_EQ(x->routine, nullptr);

    // A solid pattern paints the whole box under the routine.
    send(x, "setpattern", {F(0), F(0), F(1)});
    // Three floats are red, green and blue. The pixel equals opaque blue, so a missing alpha
    // counts as 1.
    juce::Image img = paint(x);
    EXPECT_EQ(img.getPixelAt(5, 5), juce::Colours::blue);
    // A gradient needs two stops; clearing them drops it.
    send(x, "setpattern", {S("linear"), L(0), L(0), L(kSide), L(0)});
    // The four numbers run the gradient from (0, 0) to (128, 0), but without stops there is no
    // pattern yet.
    EXPECT_EQ(x->pattern, nullptr);
    // A stop is an offset followed by red, green, blue and an optional alpha. Red sits at 0 and
    // green at 1, so x = 2 is about 2/128 of the way and still nearly pure red, and x = 125 is
    // nearly pure green.
    send(x, "addcolorstop", {L(0), L(1), L(0), L(0)});
    send(x, "addcolorstop", {L(1), L(0), L(1), L(0), F(1)});
    ASSERT_NE(x->pattern, nullptr);
    img = paint(x);
    EXPECT_GT(img.getPixelAt(2, 60).getRed(), 200);
    EXPECT_GT(img.getPixelAt(125, 60).getGreen(), 200);
    // x = 100 lies about 78% along the gradient, away from both ends, so halving the scale has to
    // change the colour there.
    const juce::Colour unscaled = img.getPixelAt(100, 60);
    send(x, "patternscale", {F(0.5), F(1)});
    img = paint(x);
    EXPECT_NE(img.getPixelAt(100, 60), unscaled) << "the pattern matrix moves the gradient";
    send(x, "clearcolorstops");
    EXPECT_EQ(x->pattern, nullptr);
    send(x, "setpattern", {S("image")});
    // This box has read no image, so asking for an image pattern leaves it without one.
    EXPECT_EQ(x->pattern, nullptr);

    // The shape matrix moves the routine; autoscale gives it the unit
    // square.
    // Routine 0 strokes a unit square around the origin.
    send(x, "int", {L(0)});
    send(x, "translate", {L(64), L(64)});
    img = paint(x);
    EXPECT_GT(img.getPixelAt(64, 64).getAlpha(), 0) << "a pixel's square moved to the middle";
    EXPECT_EQ(img.getPixelAt(10, 10).getAlpha(), 0);
    // The translation is undone first, so that autoscale alone decides where the square falls.
    send(x, "identity");
    send(x, "autoscale", {L(1)});
    img = paint(x);
    EXPECT_GT(img.getPixelAt(10, 10).getAlpha(), 0) << "the square as large as the box";

    // Kept only, and a size for the box.
    send(x, "param2", {F(0.5)});
    // The message names count from one and the array from zero, so "param2" lands in param[1].
    EXPECT_EQ(x->param[1], 0.5);
    send(x, "size", {L(200), L(90)});
    EXPECT_EQ(x->box.b_patching_rect.width, 200);
    EXPECT_EQ(x->box.b_patching_rect.height, 90);
    send(x, "setmouse", {L(-2)});
    EXPECT_EQ(x->cursor, -2);
    // Nothing is checked after this call; it runs the cursor code with the value just set.
    object_method(&x->box.b_ob, gensym("mouseenter"), view_);
}

TEST_F(JgraphicsTesterTest, SettextChangesTheTextLayoutRoutinesText)
{
    t_jgraphics_tester *x = make();
    send(x, "int", {L(24)});
    // Both images come straight from paint() as separate copies, so they can be compared without
    // the PNG round trip.
    const juce::Image before = paint(x);
    send(x, "settext", {S("other words")});
    const juce::Image after = paint(x);
    EXPECT_GT(kivtest::image_differences(after, before), 0);
}

TEST_F(JgraphicsTesterTest, ReadLoadsAnImageOrAnSvgDrawingLater)
{
    namespace fs = std::filesystem;
    const std::string folder = kivtest::sandbox() + "/tester";
    fs::create_directories(folder);
    const pathid path = kivtest::register_path(folder);
    // The picture is only 4 by 4 pixels, so a red pixel at (100, 100) further down can only come
    // from stretching.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    t_jgraphics *g = jgraphics_create(s);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_paint(g);
    jgraphics_destroy(g);
    char png[] = "red.png";
    ASSERT_EQ(jgraphics_image_surface_writepng(s, png, path, 0), 0);
    jgraphics_surface_destroy(s);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The extension is in capitals, so the read must recognise it in either case.
    std::ofstream(folder + "/green.SVG") << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                                            R"(<rect width="16" height="16" fill="#00ff00"/></svg>)";
    // A PNG signature with no image data after it: it looks like the right type but cannot be
    // decoded. Binary mode keeps the line-end bytes as written.
    std::ofstream(folder + "/cut.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";

    kivtest::TestPump pump;
    t_jgraphics_tester *x = make();
    send(x, "read", {S((folder + "/red.png").c_str())});
    EXPECT_EQ(x->media.image, nullptr) << "read waits for the low-priority queue";
    ASSERT_TRUE(pump.run_until([&] { return x->media.image != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(x->routine, jgraphics_tester_image);
    EXPECT_EQ(paint(x).getPixelAt(100, 100), juce::Colours::red) << "stretched over the box";

    send(x, "read", {S((folder + "/green.SVG").c_str())});
    ASSERT_TRUE(pump.run_until([&] { return x->media.svg != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(x->routine, jgraphics_tester_svg);
    // The drawing is 16 units square. (8, 8) is in the first copy, (120, 8) in the eighth, which
    // spans 112 to 127, and (8, 40) lies below the single row and stays transparent.
    const juce::Image img = paint(x);
    EXPECT_EQ(img.getPixelAt(8, 8), juce::Colours::lime);
    EXPECT_EQ(img.getPixelAt(120, 8), juce::Colours::lime) << "repeated across the width";
    EXPECT_EQ(img.getPixelAt(8, 40).getAlpha(), 0);

    // A file that does not decode, or is not there, changes nothing.
    kivtest::PostRecorder posts;
    send(x, "read", {S((folder + "/cut.png").c_str())});
    send(x, "read", {S((folder + "/absent.png").c_str())});
    // Both reads are only queued by the messages, so the queue has to run dry before the unchanged
    // routine means anything.
    pump.drain();
    EXPECT_EQ(x->routine, jgraphics_tester_svg);
    EXPECT_GE(posts.texts().size(), 2u);
}

// ---------------------------------------------------------- on screen

class JgraphicsTesterWindowTest : public ::testing::Test {
protected:
    // A skip here still leads to TearDown, so p_ starts as null and is tested there before it is
    // freed.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        jgraphics_tester_initclass();
        // The fade time is static and outlives the test, so the old value is kept for TearDown.
        savedFade_ = kiv::view::PatcherComponent::s_boxfadetime;
        kiv::view::PatcherComponent::s_boxfadetime = 0;
    }
    void TearDown() override
    {
        if (p_)
            object_free(&p_->p_ob);
        // Freeing the patcher can leave messages queued for its components, and these run before
        // the next test starts.
        guitest::pump_pending();
        kiv::view::PatcherComponent::s_boxfadetime = savedFade_;
    }
    _jpatcher *p_ = nullptr;
    int savedFade_ = 0;
};

TEST_F(JgraphicsTesterWindowTest, APatcherWindowShowsRoutineSevenAsReviewed)
{
    // Kiv's queue, as the application serves it: the box's redraw goes
    // through the patcher's redraw element.
    kivtest::TestPump queue;
    const std::string folder = kivtest::sandbox() + "/testerwindow";
    std::filesystem::create_directories(folder);
    const std::string json = R"({"patcher": {"rect": [40, 40, 360, 300], "boxes": [)"
                             R"({"box": {"kivclass": "jgraphics_tester", "id": "obj-1",)"
                             R"( "patching_rect": [30, 30, 128, 128]}}]}})";
    std::ofstream(folder + "/tester.kivpat", std::ios::binary) << json;
    p_ = reinterpret_cast<_jpatcher *>(fileload("tester.kivpat", kivtest::register_path(folder)));
    ASSERT_NE(p_, nullptr);
    object_method_typed(&p_->p_ob, gensym("vis"), 0, nullptr, nullptr);
    object *v = jpatcher_get_firstview(&p_->p_ob);
    ASSERT_NE(v, nullptr);
    kiv::view::PatcherComponent *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_NE(pc, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    object_attr_setlong(v, gensym("locked"), 1);
    // The focus step: the window is the front one, as the user sees it.
    ASSERT_TRUE(guitest::focus_window(pc->getTopLevelComponent()->getName(), *pc->getContentComponent()));
    auto *box = reinterpret_cast<t_jgraphics_tester *>(p_->p_boxes->head->thing);
    // As a message box connected to the box would send it.
    atom seven;
    atom_setlong(&seven, 7);
    typedmess(&box->box.b_ob, gensym("int"), 1, &seven);
    // With the canvas scrolled to its origin, the box position (30, 30) from the file can be
    // turned into a fixed screen position.
    pc->scrollViewportTo(0, 0, false);
    guitest::pump_pending();

    const juce::Image golden = kivtest::read_png(golden_file(7));
    ASSERT_TRUE(golden.isValid());
    const juce::Point<int> corner = guitest::canvas_to_screen(v, 30, 30);
    const std::string shot = kivtest::sandbox() + "/tester-screen.xwd";
    juce::Image screen, want;
    // The X server shows the repaint some time after it was asked for:
    // grab until the region matches (bounded by the harness).
    const bool matched = guitest::pump_until([&] {
        // Kiv's queue goes first, because it passes the redraw on to JUCE, whose messages are
        // handled next. Only then is the screen grabbed, and every round repeats this order.
        queue.run_once();
        guitest::pump_pending();
        if (guitest::run_x({"sh", "-c", "xwd -root -silent > '" + shot + "'"}) != 0)
            return false;
        screen = kivtest::read_xwd(shot);
        if (!screen.isValid())
            return false;
        // The reviewed image over the canvas just left of the box.
        const juce::Colour canvas = screen.getPixelAt(corner.x - 6, corner.y + 64);
        want = juce::Image(juce::Image::ARGB, kSide, kSide, true);
        {
            // The block ends the drawing context before the finished image is compared.
            juce::Graphics gfx(want);
            gfx.fillAll(canvas);
            gfx.drawImageAt(golden, 0, 0);
        }
        const juce::Image region = screen.getClippedImage({corner.x, corner.y, kSide, kSide});
        return kivtest::image_differences(region.convertedToFormat(juce::Image::ARGB), want) == 0;
    });
    if (!matched) {
        std::vector<std::string> where;
        // The last valid grab and its expected image come from the same round, so comparing them
        // again gives the differences that kept the wait from ending.
        if (screen.isValid())
            kivtest::image_differences(
                screen.getClippedImage({corner.x, corner.y, kSide, kSide}).convertedToFormat(juce::Image::ARGB),
                want, &where);
        for (const std::string &w : where)
            ADD_FAILURE() << w;
        ADD_FAILURE() << "screen kept: " << guitest::keep_screenshot("tester-routine-7");
    }
    EXPECT_TRUE(matched);
}

} // namespace
