// The scaling frame of a view: made and removed by menu_scale and the
// Command rubber band, removed by selection changes and freed boxes; its
// drags scale positions, sizes, fonts and cord midpoints (or only the
// spacing with Command, keeping proportions with Shift), move the boxes
// from inside, and are one undo step each.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/boxcomponent.h"
#include "view/boxscalingcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;
using Mods = juce::ModifierKeys;

symbol *S(const char *s)
{
    return gensym(s);
}

// The fields stand in the order x, y, width, height, so the tables below can write a rectangle as
// {100, 100, 50, 20}.
struct Rect {
    double x, y, w, h;
};

// Every helper here works on the view that pc() returns: select() sets the selection, menu_scale()
// then makes the frame, drag() plays a gesture on it, and rect() or expect_rect() reads the boxes
// back from the patcher.
class BoxScalingTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        // The controller is asked for only after the base SetUp, because p_ comes from there.
        ctl_ = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    }

    // A box that scales in both directions, with an inlet and an outlet.
    _jbox *box(double x, double y, double w, double h)
    {
        // An EXPECT with a null check stands here because a gtest ASSERT returns no value and so
        // cannot be used in a function that returns a pointer.
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, w, h, 1, 1);
        EXPECT_NE(b, nullptr);
        if (b)
            b->b_growboth = 1;
        return b;
    }

    // Reads the patching rectangle from the box itself and not from its component, so results are
    // in canvas units and don't depend on zoom or on a pending layout.
    static Rect rect(_jbox *b)
    {
        _jrect r{};
        jbox_get_patching_rect(&b->b_ob, &r);
        return {r.x, r.y, r.width, r.height};
    }

    // Deselecting first makes the selection exactly the given boxes. It also counts as a selection
    // change, so a frame that is up does not survive this call and menu_scale has to follow it.
    void select(std::initializer_list<_jbox *> boxes)
    {
        pc()->deselectAll();
        for (_jbox *b : boxes)
            pc()->selectBox(&b->b_ob, true);
    }

    // Looks the frame up on each call and gives null when there is none. Code that may delete the
    // frame should ask again or hold a SafePointer, not keep the result.
    BoxScalingComponent *frame() const { return pc()->getScalingFrame(); }

    // A press at a canvas point of the frame, drags through the points,
    // and the release.
    void drag(juce::Point<double> from, std::vector<juce::Point<double>> to, Mods mods = {})
    {
        // The pointer is taken once for the whole gesture, so this helper suits only drags during
        // which the frame stays alive; the test that frees a box mid-drag sends its events itself.
        BoxScalingComponent *f = frame();
        // A failure here returns from the helper only, and the calling test runs on.
        ASSERT_NE(f, nullptr);
        f->mouseDown(kivtest::canvas_mouse_event(pc(), f, from.x, from.y, mods));
        for (auto p : to)
            f->mouseDrag(kivtest::canvas_mouse_event(pc(), f, p.x, p.y, mods));
        // The release is at the last drag point, so it adds no movement of its own. The list of
        // points must not be empty, as back() needs an element.
        f->mouseUp(kivtest::canvas_mouse_event(pc(), f, to.back().x, to.back().y, mods));
    }

    // Gives access to the undo history: canundo is compared as a depth before and after a drag,
    // and undo is expected to return 0.
    _jpatchercontroller *ctl_ = nullptr;
};

// Compares within 1e-6, because scaled values come from a division and a multiplication and need
// not be exact. The trace text tells which box or stage failed when a test calls this several
// times.
void expect_rect(_jbox *b, Rect want, const char *what)
{
    _jrect r{};
    jbox_get_patching_rect(&b->b_ob, &r);
    SCOPED_TRACE(what);
    EXPECT_NEAR(r.x, want.x, 1e-6);
    EXPECT_NEAR(r.y, want.y, 1e-6);
    EXPECT_NEAR(r.width, want.w, 1e-6);
    EXPECT_NEAR(r.height, want.h, 1e-6);
}

// Goes through the toggle from the selection's side: one box gives no frame, two give one, a
// second call takes it away, and a locked view refuses it.
TEST_F(BoxScalingTest, MenuScaleTogglesTheFrameInPlaceOfTheHandlesOnlyForTwoBoxesUnlocked)
{
    _jbox *a = box(100, 100, 50, 20);
    _jbox *b = box(200, 150, 50, 30);
    select({a});
    pc()->menu_scale();
    EXPECT_EQ(frame(), nullptr) << "one box: nothing to scale";

    select({a, b});
    // The count is kept and not written out as a number, since the test only needs the same
    // handles back after the frame is gone.
    const int handles = pc()->getNumSizingHandles();
    EXPECT_GT(handles, 0);
    pc()->menu_scale();
    ASSERT_NE(frame(), nullptr);
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(pc()->getNumSizingHandles(), 0) << "the frame replaces the handles";
    // The span is the union of both boxes: x from 100 to 200 + 50 = 250 and y from 100 to 150 + 30
    // = 180, hence 150 by 80. The 6 units of border are not part of it.
    const _jrect span = frame()->getSpan();
    EXPECT_DOUBLE_EQ(span.x, 100);
    EXPECT_DOUBLE_EQ(span.y, 100);
    EXPECT_DOUBLE_EQ(span.width, 150);
    EXPECT_DOUBLE_EQ(span.height, 80);
    // The frame reaches 6 units beyond the boxes; its inside is rectangle
    // 8, the bottom-right handle 4, and nothing lies far outside.
    int px = 0, py = 0;
    // whichSizingRect takes pixels local to the frame, so each canvas point is converted first.
    pc()->canvasToComponentPosition(frame(), 175, 140, px, py);
    EXPECT_EQ(frame()->whichSizingRect(px, py), BoxScalingComponent::kInside);
    pc()->canvasToComponentPosition(frame(), 250, 180, px, py);
    EXPECT_EQ(frame()->whichSizingRect(px, py), 4);
    // This point is 5.5 units up and left of the span's corner at (100, 100): still within the 6
    // units the frame reaches out, yet on no handle and not inside, so the answer is -1.
    pc()->canvasToComponentPosition(frame(), 94.5, 94.5, px, py);
    EXPECT_EQ(frame()->whichSizingRect(px, py), -1);

    pc()->menu_scale();
    // Pending messages are run before looking, so that deferred work is done when the handles are
    // counted again.
    guitest::pump_pending();
    EXPECT_EQ(frame(), nullptr);
    EXPECT_EQ(pc()->getNumSizingHandles(), handles) << "the handles come back";

    object_attr_setlong(view_, S("locked"), 1);
    pc()->menu_scale();
    EXPECT_EQ(frame(), nullptr) << "a locked view scales nothing";
}

TEST_F(BoxScalingTest, EachDragScalesOrMovesEveryBoxAndOneUndoPutsAllBack)
{
    // A drag moves one corner or edge while the opposite one stays. In the first case the width
    // goes from 150 to 300 and the height from 80 to 160, factor 2 each, so the second box lands
    // at 100 + 100 * 2 = 300 and 100 + 50 * 2 = 200. In the left edge case the right side at 250
    // is fixed and the factor is 75 / 150 = 0.5, so the first box lands at 250 - 150 * 0.5 = 175.
    struct Case {
        const char *what;
        juce::Point<double> from, to;
        int mods;
        Rect a, b;
        std::vector<double> midpoint;
    };
    // JUCE maps commandModifier to Ctrl on platforms other than macOS, so the Command cases are
    // Ctrl drags there.
    const int cmd = Mods::commandModifier, shift = Mods::shiftModifier;
    // Boxes at (100 100 50 20) and (200 150 50 30): the span is
    // (100 100 150 80); the cord bends at (150, 140).
    const Case cases[] = {
        {"bottom-right corner, twice the size", {250, 180}, {400, 260}, 0,
         {100, 100, 100, 40}, {300, 200, 100, 60}, {200, 180}},
        {"bottom-right with Command: the spacing only", {250, 180}, {400, 260}, cmd,
         {100, 100, 50, 20}, {300, 200, 50, 30}, {200, 180}},
        {"bottom-right with Shift keeps the proportions", {250, 180}, {400, 180}, shift,
         {100, 100, 100, 40}, {300, 200, 100, 60}, {200, 180}},
        {"right edge: the widths only", {250, 140}, {400, 140}, 0,
         {100, 100, 100, 20}, {300, 150, 100, 30}, {200, 140}},
        {"bottom edge", {175, 180}, {175, 260}, 0,
         {100, 100, 50, 40}, {200, 200, 50, 60}, {150, 180}},
        {"top-left corner", {100, 100}, {-50, 20}, 0,
         {-50, 20, 100, 40}, {150, 120, 100, 60}, {50, 100}},
        {"left edge", {100, 140}, {175, 140}, 0,
         {175, 100, 25, 20}, {225, 150, 25, 30}, {200, 140}},
        {"inside: a move", {175, 140}, {205, 180}, 0,
         {130, 140, 50, 20}, {230, 190, 50, 30}, {180, 180}},
    };
    // Each case makes its own boxes and cord and frees the boxes at the end, so every drag starts
    // from the same span.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jbox *a = box(100, 100, 50, 20);
        _jbox *b = box(200, 150, 50, 30);
        object *cord = kivtest::cord_new(p_, a, 0, b, 0);
        ASSERT_NE(cord, nullptr);
        const double bend[2] = {150, 140};
        // The setter counts coordinates, 2 for one bend, while the getter below counts points and
        // reports 1.
        jpatchline_setmidpoints(reinterpret_cast<_jpatchline *>(cord), 2, bend);
        double before[2] = {};
        long n = 0;
        // The midpoint is read back before the drag and the undo is compared with this, so any
        // adjustment made while storing it does not matter.
        jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(cord), &n, before);
        ASSERT_EQ(n, 1);
        select({a, b});
        pc()->menu_scale();
        ASSERT_NE(frame(), nullptr);
        // Taken after the boxes, cord and frame exist. After one undo the depth must be back at
        // this value, which it would not be if the two drag events had left a step each.
        const long depth = jpatchercontroller_canundo(ctl_);

        // Two drag events, as a real drag has several: each scales from
        // the start, not from the last.
        const juce::Point<double> half = (c.from + c.to) * 0.5;
        // In the first case the halfway point is (325, 220), which makes the first box 75 wide. If
        // the second event scaled that result by 2 instead of the start width of 50, the box would
        // end at 150 and not at the expected 100.
        drag(c.from, {half, c.to}, Mods(c.mods));
        expect_rect(a, c.a, "first box");
        expect_rect(b, c.b, "second box");
        double after[2] = {};
        jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(cord), &n, after);
        EXPECT_NEAR(after[0], c.midpoint[0], 1e-6);
        EXPECT_NEAR(after[1], c.midpoint[1], 1e-6);
        EXPECT_NE(frame(), nullptr) << "the frame stays for the next drag";

        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        expect_rect(a, {100, 100, 50, 20}, "undone");
        expect_rect(b, {200, 150, 50, 30}, "undone");
        jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(cord), &n, after);
        EXPECT_NEAR(after[0], before[0], 1e-6);
        EXPECT_NEAR(after[1], before[1], 1e-6);
        EXPECT_EQ(jpatchercontroller_canundo(ctl_), depth) << "one step for the whole drag";
        // The boxes are freed with the frame still up, so each round also checks that the frame
        // goes with its boxes and leaves nothing for the next case.
        object_free(&a->b_ob);
        object_free(&b->b_ob);
        guitest::pump_pending();
        EXPECT_EQ(frame(), nullptr);
    }
}

TEST_F(BoxScalingTest, AnObjectBoxScalesItsWidthHeightAndFontTogetherAndOneUndoRestoresTheFont)
{
    // The class has to be registered before a box of it can be made from JSON.
    jnewobj_initclass();
    p_->p_fileversion = 1;
    _jbox *t = kivtest::box_from_json(p_, "newobj",
                                      R"("patching_rect": [100, 100, 80, 22], "text": "abc")");
    ASSERT_NE(t, nullptr);
    _jbox *other = box(300, 100, 40, 40);
    guitest::pump_pending();
    jbox_firstpaint(t);
    // Font and rectangle are read after the first paint, so a size settled there cannot be
    // mistaken for an effect of the drag.
    const double font = jbox_get_fontsize(&t->b_ob);
    const Rect start = rect(t);
    select({t, other});
    pc()->menu_scale();
    ASSERT_NE(frame(), nullptr);
    const _jrect span = frame()->getSpan();
    // The corner is computed from the frame's own span and not from the JSON, because the box may
    // not keep the height it was given. Moving it by one whole span in each direction makes the
    // factor 2.
    const double right = span.x + span.width, bottom = span.y + span.height;
    drag({right, bottom}, {{right + span.width, bottom + span.height}});
    const Rect scaled = rect(t);
    EXPECT_NEAR(scaled.w, start.w * 2, 1e-6);
    // The height and the font have loose bounds, more than 1.5 times and within 5 percent of
    // double, while the width must double exactly. After the undo the font must again be the very
    // value it was.
    EXPECT_GT(scaled.h, start.h * 1.5) << "the height follows the width";
    EXPECT_NEAR(jbox_get_fontsize(&t->b_ob), font * 2, font * 0.05);
    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(&t->b_ob), font);
    expect_rect(t, start, "undone");
}

TEST_F(BoxScalingTest, ASpanWithoutExtentKeepsItsPositionsAndWritesNoNaN)
{
    // Hidden boxes have no span in the view's layout.
    _jbox *a = kivtest::canvas_box(p_, 100, 100, 50, 20, R"("hidden": 1)");
    _jbox *b = kivtest::canvas_box(p_, 100, 200, 50, 20, R"("hidden": 1)");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The boxes are selected through the same helper although they are hidden, so the frame is
    // made with two boxes whose span may have no width or height.
    select({a, b});
    pc()->menu_scale();
    ASSERT_NE(frame(), nullptr);
    const _jrect span = frame()->getSpan();
    const double right = span.x + span.width, bottom = span.y + span.height;
    // A scale factor is the new extent over the old. With an old extent of 0, a pull by 50 would
    // divide by zero and could write infinities or NaN into the rectangles.
    drag({right, bottom}, {{right + 50, bottom + 50}});
    for (_jbox *x : {a, b}) {
        const Rect r = rect(x);
        for (double v : {r.x, r.y, r.w, r.h})
            EXPECT_TRUE(std::isfinite(v));
    }
    // The positions are pinned only when the span really has no width; with a width, the drag may
    // rightly change x.
    if (span.width == 0) {
        EXPECT_DOUBLE_EQ(rect(a).x, 100);
        EXPECT_DOUBLE_EQ(rect(b).x, 100);
    }
}

// Covers both ways a frame goes without menu_scale: another box joins the selection, or a framed
// box is freed between two drag events.
TEST_F(BoxScalingTest, ASelectionChangeOrAFreedBoxRemovesTheFrameEvenMidDrag)
{
    _jbox *a = box(100, 100, 50, 20);
    _jbox *b = box(200, 150, 50, 30);
    _jbox *c = box(400, 100, 50, 20);
    select({a, b});
    pc()->menu_scale();
    ASSERT_NE(frame(), nullptr);
    pc()->selectBox(&c->b_ob, true);
    guitest::pump_pending();
    EXPECT_EQ(frame(), nullptr) << "a selection change";

    select({a, b});
    pc()->menu_scale();
    // A SafePointer turns null when the component is deleted, so the later events can test whether
    // there is still a frame to send to.
    juce::Component::SafePointer<BoxScalingComponent> f(frame());
    ASSERT_NE(f.getComponent(), nullptr);
    f->mouseDown(kivtest::canvas_mouse_event(pc(), f, 250, 180, {}));
    f->mouseDrag(kivtest::canvas_mouse_event(pc(), f, 300, 200, {}));
    // Freed between two drag events, when the frame has already taken this box into its gesture.
    object_free(&b->b_ob);
    // The frame is held until the event is over: a drag reaching it then
    // skips the freed box.
    if (f)
        f->mouseDrag(kivtest::canvas_mouse_event(pc(), f, 350, 220, {}));
    if (f)
        f->mouseUp(kivtest::canvas_mouse_event(pc(), f, 350, 220, {}));
    guitest::pump_pending();
    EXPECT_EQ(f.getComponent(), nullptr);
    EXPECT_EQ(frame(), nullptr);
    // The view must not be left believing that a drag is going on after the frame that ran it has
    // gone.
    EXPECT_FALSE(pc()->isMovingBoxes());
    // Only the first box is read, since the second no longer exists.
    for (double v : {rect(a).x, rect(a).y, rect(a).w, rect(a).h})
        EXPECT_TRUE(std::isfinite(v));
}

// Plays gestures on the content component, so the band, its selection and the frame come about as
// they do for a user.
TEST_F(BoxScalingTest, ARubberBandDraggedWithCommandFramesWhatItTakesAndAClickElsewhereRemovesIt)
{
    box(100, 100, 50, 20);
    box(200, 150, 50, 30);
    juce::Component *content = pc()->getContentComponent();
    // The first point is also sent as a drag, so a list of one point makes a press, a drag without
    // movement and a release, which is how the click below is written.
    auto gesture = [&](std::vector<juce::Point<double>> points, Mods mods) {
        content->mouseDown(
            kivtest::canvas_mouse_event(pc(), content, points.front().x, points.front().y, mods));
        for (auto p : points)
            content->mouseDrag(kivtest::canvas_mouse_event(pc(), content, p.x, p.y, mods));
        content->mouseUp(
            kivtest::canvas_mouse_event(pc(), content, points.back().x, points.back().y, mods));
        guitest::pump_pending();
    };
    const Mods cmd(Mods::commandModifier);
    // The band spans (50, 50) to (300, 250) and so wholly encloses both boxes, which end at (250,
    // 180).
    gesture({{50, 50}, {150, 150}, {300, 250}}, cmd);
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(frame()->getBoxes().size(), 2u);
    // A band without Command selects and frames nothing.
    gesture({{50, 50}, {150, 150}, {300, 250}}, {});
    EXPECT_EQ(frame(), nullptr);
    gesture({{50, 50}, {150, 150}, {300, 250}}, cmd);
    ASSERT_NE(frame(), nullptr);
    // This point lies outside both boxes and beyond the frame's border, which ends at (256, 186),
    // so the press lands on empty canvas.
    gesture({{500, 400}}, {});
    EXPECT_EQ(frame(), nullptr) << "the click deselected the boxes";
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
}

} // namespace

/* ------------------------------------------------ in a real window */

namespace {

// The patcher in a real window with the shipped menus (Ctrl+Z is the Edit
// menu's), driven by xdotool.
class BoxScalingWindowTest : public BoxScalingTest {
protected:
    // A skip returns from here before the base SetUp has run, and gtest still calls TearDown
    // afterwards.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        BoxScalingTest::SetUp();
        // Once per program: commands cannot be defined twice.
        if (!jmenu_lookup(S("editmenu")))
            ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json",
                                               kivtest::register_path(KIV_SHIPPED_INTERFACES)),
                      0);
        // The old bar goes before jmenu_startup, so the menus start without one left by an earlier
        // test.
        jm_destroybar(jm_getbar());
        jmenu_startup();
        const kivtest::WindowView w = kivtest::show_in_window(p_);
        ASSERT_NE(w.view, nullptr);
        ASSERT_TRUE(w.pc && w.pc->isShowing());
        wv_ = w.view;
        wpc_ = w.pc;
        title_ = w.title;
        // Before any edit: the title then gains the modified mark.
        ASSERT_TRUE(guitest::focus_window(title_, *wpc_->getContentComponent()));
    }

    void TearDown() override
    {
        // After a skip no menus were started here, so the bar is left alone.
        if (!IsSkipped())
            jm_destroybar(jm_getbar());
        BoxScalingTest::TearDown();
    }

    // This view is the one in the real window. The inherited select(), frame() and drag() go
    // through pc(), so window tests have to call wpc_ directly.
    object *wv_ = nullptr;
    PatcherComponent *wpc_ = nullptr;
    juce::String title_;
};

TEST_F(BoxScalingWindowTest, DraggingTheBottomRightHandleResizesTheBoxesAndCtrlZRestoresThem)
{
    _jbox *a = box(100, 100, 50, 20);
    _jbox *b = box(200, 150, 50, 30);
    guitest::pump_pending();
    wpc_->deselectAll();
    wpc_->selectBox(&a->b_ob, true);
    wpc_->selectBox(&b->b_ob, true);
    wpc_->menu_scale();
    ASSERT_NE(wpc_->getScalingFrame(), nullptr);
    auto *bc = dynamic_cast<BoxComponent *>(wpc_->boxComponentFromBox(&b->b_ob));
    ASSERT_NE(bc, nullptr);
    // The width on screen is kept so that the test can tell a redrawn component from a box whose
    // data alone changed.
    const int widthBefore = bc->getWidth();
    // The span (100 100 150 80) grows to (100 100 250 130).
    const juce::Point<int> from = guitest::canvas_to_screen(wv_, 250, 180);
    const juce::Point<int> to = guitest::canvas_to_screen(wv_, 350, 230);
    ASSERT_TRUE(guitest::drag(from, to, 5));
    guitest::pump_pending();
    const Rect r = rect(b);
    // The factors are 250 / 150 and 130 / 80, which puts the second box at about (266.67, 181.25)
    // with a size of 83.33 by 48.75. The tolerance is wider than in the other tests because the
    // points pass through whole screen pixels.
    EXPECT_NEAR(r.x, 100 + 100 * 250.0 / 150, 0.01);
    EXPECT_NEAR(r.y, 100 + 50 * 130.0 / 80, 0.01);
    EXPECT_NEAR(r.w, 50 * 250.0 / 150, 0.01);
    EXPECT_NEAR(r.h, 30 * 130.0 / 80, 0.01);
    // The box gains about 33 units in width, so 30 pixels is a bound just below that.
    EXPECT_GT(bc->getWidth(), widthBefore + 30) << "the component on screen grew";
    EXPECT_NE(wpc_->getScalingFrame(), nullptr);

    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+z"}), 0);
    // The key press reaches the program as a window event, so the test runs the message loop until
    // the undo shows. The exact comparison with 50 works because undo puts the old value back and
    // does not scale in reverse.
    ASSERT_TRUE(guitest::pump_until([&] { return rect(b).w == 50; }));
    expect_rect(a, {100, 100, 50, 20}, "undone");
    expect_rect(b, {200, 150, 50, 30}, "undone");
}

} // namespace
