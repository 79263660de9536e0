// The mouse gestures of an unlocked view driven by a real pointer on a
// virtual display: bands and Shift-clicks selecting, boxes dragged by the
// mouse's distance at each zoom and onto the grid, cords drawn by a drag or
// by two clicks, and a cord end moved by its handle; each change that is an
// edit is one undo step of the patcher's controller.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "box/jpatchline.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/test_pump.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinehandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

class RealGestureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        queue_ = std::make_unique<kivtest::TestPump>();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        view_ = kivtest::real_view_new(p_);
        ASSERT_NE(view_, nullptr);
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *pc(), 600, 420);
        ASSERT_TRUE(window_->waitShown());
        ASSERT_TRUE(guitest::focus_window(kTitle, *pc()->getContentComponent()));
    }

    void TearDown() override
    {
        window_.reset();
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        queue_.reset();
        PatcherComponent::s_boxfadetime = savedFade_;
        g_kiv_snaptogrid = 0; // the application's setting, which views share
    }

    PatcherComponent *pc() const
    {
        return component_of(reinterpret_cast<_patcherview *>(view_));
    }

    _jbox *box(double x, double y)
    {
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, 60, 30, 1, 1);
        EXPECT_NE(b, nullptr);
        guitest::pump_pending();
        return b;
    }

    juce::Point<int> screen(juce::Point<double> canvas) const
    {
        return guitest::canvas_to_screen(view_, canvas.x, canvas.y);
    }

    juce::Point<double> let(_jbox *b, bool outlet) const
    {
        return kivtest::let_centre(b, view_, 0, outlet);
    }

    /* A click at the canvas point with the keys held. */
    void click(juce::Point<double> at, const std::vector<std::string> &held = {})
    {
        const juce::Point<int> s = screen(at);
        std::vector<std::string> words{"mousemove", std::to_string(s.x), std::to_string(s.y)};
        for (const std::string &k : held)
            words.insert(words.end(), {"keydown", k});
        words.insert(words.end(), {"click", "1"});
        for (auto k = held.rbegin(); k != held.rend(); ++k)
            words.insert(words.end(), {"keyup", *k});
        ASSERT_EQ(guitest::run_xdotool(words), 0);
    }

    bool drag(juce::Point<double> from, juce::Point<double> to,
              const std::vector<std::string> &held = {})
    {
        return guitest::drag(screen(from), screen(to), 6, 1, held);
    }

    std::vector<object *> selectedBoxes() const
    {
        std::vector<object *> s = pc()->getSelectedBoxes();
        std::sort(s.begin(), s.end());
        return s;
    }

    static std::vector<object *> sorted(std::vector<object *> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    std::vector<std::string> connections() const { return kivtest::connections_of(p_); }

    _jpatchercontroller *controller() const
    {
        return reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    }

    static _jrect rect(_jbox *b)
    {
        _jrect r{};
        jbox_get_patching_rect(&b->b_ob, &r);
        return r;
    }

    static constexpr const char *kTitle = "kiv real gestures";
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<guitest::TestWindow> window_;
    /* The kernel's queue (cord handles, canvas bounds come from it), run
     * where the test says, as the application's pump would. */
    std::unique_ptr<kivtest::TestPump> queue_;
    int savedFade_ = 0;
};

TEST_F(RealGestureTest, BandsAndShiftClicksSelectWhatThePointerSays)
{
    _jbox *a = box(60, 60);
    _jbox *b = box(160, 60);
    _jbox *c = box(300, 200);
    object *ac = kivtest::cord_new(p_, a, 0, c, 0);
    ASSERT_NE(ac, nullptr);
    guitest::pump_pending();

    ASSERT_TRUE(drag({40, 40}, {240, 110}));
    EXPECT_TRUE(guitest::pump_until(
        [&] { return selectedBoxes() == sorted({&a->b_ob, &b->b_ob}); }))
        << "the band takes the two boxes it covers";
    EXPECT_TRUE(pc()->getSelectedLines().empty());

    click({330, 215}, {"shift"});
    EXPECT_TRUE(guitest::pump_until(
        [&] { return selectedBoxes() == sorted({&a->b_ob, &b->b_ob, &c->b_ob}); }))
        << "Shift adds the third";
    click({330, 215}, {"shift"});
    EXPECT_TRUE(guitest::pump_until(
        [&] { return selectedBoxes() == sorted({&a->b_ob, &b->b_ob}); }))
        << "and takes it out again";

    // A band with Option, over the cord's middle and no box: the cord.
    ASSERT_TRUE(drag({140, 175}, {240, 110}, {"alt"}));
    EXPECT_TRUE(guitest::pump_until(
        [&] { return pc()->getSelectedLines() == std::vector<object *>{ac}; }));
    EXPECT_TRUE(pc()->getSelectedBoxes().empty());
}

// The band's rectangle shows on the canvas while the mouse is held, over
// the boxes it crosses, and is gone at the release. Only its result (the
// boxes it selected) used to show.
TEST_F(RealGestureTest, TheRubberBandIsDrawnWhileDraggedAndGoneAtTheRelease)
{
    _jbox *a = box(200, 120);
    const juce::Point<int> from = screen({40, 40}), to = screen({300, 220});
    // Points of the band's left edge: on bare canvas and across the box.
    auto canvas_edge = [&] { return pc()->getLocalPoint(nullptr, screen({40, 100})); };
    auto box_edge = [&] { return pc()->getLocalPoint(nullptr, screen({230, 40})); };
    const juce::Colour canvas = guitest::colour_at(*pc(), canvas_edge());
    juce::Colour held_canvas, held_top;
    bool seen = false;
    guitest::Gate held([&] {
        if (!pc()->isRubberBandStarted() || pc()->getDragRect().getRight() < 250)
            return false;
        held_canvas = guitest::colour_at(*pc(), canvas_edge());
        held_top = guitest::colour_at(*pc(), box_edge());
        seen = true;
        return true;
    });
    const std::string x0 = std::to_string(from.x), y0 = std::to_string(from.y);
    std::vector<std::string> words{"mousemove", x0, y0, "mousedown", "1"};
    for (int i = 1; i <= 6; i++) {
        const juce::Point<int> at = from + (to - from) * i / 6;
        words.insert(words.end(), {"mousemove", std::to_string(at.x), std::to_string(at.y)});
    }
    words.insert(words.end(), {";", guitest::kUntil, held.path(), ";", "mouseup", "1"});
    const pid_t driver = guitest::drive("", words);
    ASSERT_GT(driver, 0);
    EXPECT_TRUE(guitest::pump_until([&] { return seen && !pc()->isRubberBandStarted(); }));
    EXPECT_EQ(guitest::finish(driver), 0);
    guitest::pump_pending();
    ASSERT_TRUE(seen) << "the band never reached its end";
    EXPECT_NE(held_canvas, canvas) << "the band's edge shows on the canvas";
    EXPECT_EQ(held_top.getARGB(), held_canvas.getARGB())
        << "the same edge crosses the box, drawn over it";
    EXPECT_EQ(guitest::colour_at(*pc(), canvas_edge()), canvas) << "gone at the release";
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&a->b_ob});
}

TEST_F(RealGestureTest, ABoxDraggedMovesByThePointersDistanceInCanvasUnitsAndUndoesInOneStep)
{
    struct Case {
        const char *name;
        double zoom;
        bool grid;
        int dx = 46, dy = 28;
    };
    const Case cases[] = {
        {"zoom 1", 1, false},
        {"zoom 2", 2, false},
        {"zoom 1 on the grid", 1, true},
        // A short drag ends on the nearest grid point, and off the grid
        // moves exactly as far as the pointer.
        {"by (7, 4) on the grid", 1, true, 7, 4},
        {"by (7, 4) off the grid", 1, false, 7, 4},
    };
    double gx = 0, gy = 0;
    ASSERT_EQ(jpatcher_get_gridsize(&p_->p_ob, &gx, &gy), 0);
    ASSERT_GT(gx, 1);
    ASSERT_GT(gy, 1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        object_attr_setfloat(view_, S("zoomfactor"), k.zoom);
        // The view's setting is the application's Snap to Grid: one
        // setting for the menu's check mark and the behaviour.
        object_attr_setchar(view_, S("gridsnap"), k.grid ? 1 : 0);
        EXPECT_EQ(g_kiv_snaptogrid, k.grid ? 1 : 0);
        pc()->scrollViewportTo(0, 0, false);
        guitest::pump_pending();
        _jbox *a = box(60, 60);
        const juce::Point<int> from = screen({90, 75});
        const juce::Point<int> to = from + juce::Point<int>(k.dx, k.dy);
        ASSERT_TRUE(guitest::drag(from, to, k.dx > 10 ? 6 : 2));
        ASSERT_TRUE(guitest::pump_until([&] { return !pc()->isMovingBoxes(); }));
        guitest::pump_pending();
        const _jrect r = rect(a);
        if (k.grid) {
            EXPECT_DOUBLE_EQ(std::fmod(r.x, gx), 0) << r.x;
            EXPECT_DOUBLE_EQ(std::fmod(r.y, gy), 0) << r.y;
            EXPECT_LE(std::fabs(r.x - (60 + k.dx)), gx / 2 + 0.5);
            EXPECT_LE(std::fabs(r.y - (60 + k.dy)), gy / 2 + 0.5);
        } else {
            EXPECT_DOUBLE_EQ(r.x, 60 + k.dx / k.zoom);
            EXPECT_DOUBLE_EQ(r.y, 60 + k.dy / k.zoom);
        }
        EXPECT_DOUBLE_EQ(r.width, 60) << "moved, not sized";
        EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
        EXPECT_DOUBLE_EQ(rect(a).x, 60) << "one undo step puts it back";
        EXPECT_DOUBLE_EQ(rect(a).y, 60);
        object_free(&a->b_ob);
        guitest::pump_pending();
    }
}

TEST_F(RealGestureTest, CordsComeFromADragFromTwoClicksAndMoveByTheirHandles)
{
    _jbox *a = box(60, 60);
    _jbox *b = box(60, 250);
    _jbox *c = box(250, 250);
    _jbox *d = box(420, 250);
    const juce::Colour background = guitest::colour_at(*pc(), pc()->getLocalPoint(
                                                                   nullptr, screen({520, 150})));

    // A drag from an outlet to an inlet: one cord, in the patcher and on
    // the screen.
    ASSERT_TRUE(drag(let(a, true), let(b, false)));
    ASSERT_TRUE(guitest::pump_until(
        [&] { return connections() == std::vector<std::string>{"60 0 -> 60 0"}; }));
    guitest::pump_pending();
    const juce::Point<double> mid = (let(a, true) + let(b, false)) / 2.0;
    const juce::Point<int> at = pc()->getLocalPoint(nullptr, screen(mid));
    bool drawn = false;
    for (int dx = -2; dx <= 2 && !drawn; dx++)
        for (int dy = -2; dy <= 2 && !drawn; dy++)
            drawn = guitest::colour_at(*pc(), at + juce::Point<int>(dx, dy)) != background;
    EXPECT_TRUE(drawn) << "the cord is drawn between the two boxes";

    // A click on an outlet leaves a cord following the pointer; a click on
    // an inlet joins it.
    click(let(a, true));
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->getPendingLines().size() == 1; }));
    click(let(c, false));
    ASSERT_TRUE(guitest::pump_until([&] {
        return connections() == std::vector<std::string>{"60 0 -> 250 0", "60 0 -> 60 0"};
    }));
    EXPECT_TRUE(pc()->getPendingLines().empty());

    // The a-to-b cord selected, its inlet handle dragged onto d's inlet.
    click(mid);
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->getSelectedLines().size() == 1; }));
    PatchlineHandleComponent *handle = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        queue_->run_once();
        for (PatchlineHandleComponent *h : pc()->getPatchlineHandleComponents())
            if (h->isInletHandle() && h->getPatchline())
                handle = h;
        return handle != nullptr;
    })) << pc()->getPatchlineHandleComponents().size() << " handles, current "
        << pc()->getPatchlineHandleComponent();
    const juce::Point<float> grip = handle->getCentre();
    ASSERT_TRUE(drag({grip.x, grip.y}, let(d, false)));
    EXPECT_TRUE(guitest::pump_until([&] {
        return connections() == std::vector<std::string>{"60 0 -> 250 0", "60 0 -> 420 0"};
    })) << ::testing::PrintToString(connections());
    EXPECT_EQ(pc()->getGestureState(), PatcherComponent::GestureState::idle);
    EXPECT_TRUE(pc()->getPendingLines().empty());
    EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
    guitest::pump_pending();
    EXPECT_EQ(connections(), (std::vector<std::string>{"60 0 -> 250 0", "60 0 -> 60 0"}))
        << "one undo step re-connects it where it was";
    (void)d;
}

} // namespace
