// Bubbles, popups, tips and the disable screen in a real patcher window on a
// bare virtual display, driven by a real pointer: a bubble lets clicks reach
// the canvas under it, assistance comes and goes with an outlet, a popup
// behind another window stays hidden, a locked box's hint shows, a popup
// asked for from a worker thread shows on the main thread, and the disable
// screen follows a resized window.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/assistance.h"
#include "view/boxcomponent.h"
#include "view/bubble.h"
#include "view/canvasmarkers.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"
#include "view/popup.h"
#include "view/trackingtooltipwindow.h"
#include "view/viewlayer.h"
#include "window/toplevelwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// Each test gets a fresh patcher with one unlocked view in a real, focused window, and works
// through the raw pointers kept here. TearDown frees the patcher alone: no test frees the view or
// the boxes it makes, and none may touch them after that.
class BubbleWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before any object is made, yet TearDown still runs, with p_
        // null.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // The fade time is static and so outlives the fixture; the old value is kept here for
        // TearDown to put back.
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S("jwind"));
        v_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(v_, nullptr);
        // Unlocked, so that a click can select a box. The hint test locks the view itself once its
        // box is ready.
        object_attr_setlong(v_, S("locked"), 0);
        object_method(v_, S("vis"));
        pc_ = component_of(reinterpret_cast<_patcherview *>(v_));
        ASSERT_NE(pc_, nullptr);
        title_ = juce::String(object_attr_getsym(v_, S("title"))->name);
        // The window must be showing before it can take the focus, and the real pointer and clicks
        // depend on both.
        ASSERT_TRUE(guitest::pump_until([&] { return pc_->isShowing(); }));
        ASSERT_TRUE(guitest::focus_window(title_, *pc_->getContentComponent()));
    }

    // Runs after a skipped or failed SetUp too, hence the null test. Pumping after the free lets
    // deletions still queued on the message thread finish before the next test.
    void TearDown() override
    {
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
    }

    kiv::window::KivTopLevelWindow *window() const
    {
        return dynamic_cast<kiv::window::KivTopLevelWindow *>(pc_->getTopLevelComponent());
    }

    // Makes an 80 by 30 box with its top left at (x, y) in canvas units, then pumps so that
    // pending view updates run before the caller asks for its component. EXPECT is used because a
    // fatal ASSERT can't stand in a function that returns a value.
    _jbox *box(double x, double y, long ins = 1, long outs = 1)
    {
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, 80, 30, ins, outs);
        EXPECT_NE(b, nullptr);
        guitest::pump_pending();
        return b;
    }

    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(&b->b_ob));
    }

    juce::Point<int> screen(double x, double y) const
    {
        return guitest::canvas_to_screen(v_, x, y);
    }

    // True means only that xdotool succeeded; callers then pump until the effect of the move is
    // seen.
    bool move_to(juce::Point<int> at)
    {
        return guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}) == 0;
    }

    std::vector<object *> selected() const { return pc_->getSelectedBoxes(); }

    _jpatcher *p_ = nullptr;
    object *v_ = nullptr;
    PatcherComponent *pc_ = nullptr;
    juce::String title_;
    int savedFade_ = 0;
};

TEST_F(BubbleWindowTest, AClickOnTheCanvasUnderAShownBubbleSelectsTheBoxThere)
{
    ASSERT_NE(window(), nullptr);
    // The test holds a plain pointer and ends the bubble's life with deleteMe; the SafePointer
    // turns null when the component is really gone.
    auto *bubble = new MyBubbleMessageComponent();
    juce::Component::SafePointer<MyBubbleMessageComponent> safe(bubble);
    ASSERT_TRUE(bubble->attachTo(pc_));
    EXPECT_EQ(bubble->getParentComponent(), &window()->overlay());
    const juce::Point<int> near = screen(150, 100);
    bubble->showAt({near.x, near.y, 4, 4}, "a bubble over the box a bubble over the box");
    ASSERT_TRUE(guitest::pump_until([&] { return bubble->isShowing(); }));
    // A box right under the bubble's middle.
    const juce::Point<int> at = bubble->getScreenBounds().getCentre();
    double cx = 0, cy = 0;
    pc_->screenToCanvas(at.x, at.y, cx, cy);
    // Half of the 80 by 30 box is taken off to centre it on the point: for a middle at (200, 100)
    // the box starts at (160, 85) and ends at (240, 115).
    _jbox *b = box(cx - 40, cy - 15);
    ASSERT_TRUE(component(b)->getScreenBounds().contains(at)) << "the bubble covers the box";
    // With anything selected beforehand, a count of one afterwards would not show that the click
    // did it.
    ASSERT_TRUE(selected().empty());
    ASSERT_TRUE(guitest::click(at, 1));
    EXPECT_TRUE(guitest::pump_until([&] { return selected().size() == 1; }));
    // The wait above doesn't end the test when it fails, so the list may still be empty here and
    // must not be indexed.
    EXPECT_EQ(selected().empty() ? nullptr : selected()[0], &b->b_ob);
    bubble->deleteMe();
    EXPECT_TRUE(guitest::pump_until([&] { return safe == nullptr; }));
}

TEST_F(BubbleWindowTest, AnAssistanceBubbleAppearsOverAnOutletAndGoesOnLeaving)
{
    _jbox *b = box(100, 100, 1, 2);
    auto *assist = dynamic_cast<AssistancePatcherComponentListener *>(
        pc_->getListener(PatcherComponent::kAssistanceListener));
    ASSERT_NE(assist, nullptr);
    const juce::Point<double> outlet = kivtest::let_centre(b, v_, 1, true);
    ASSERT_TRUE(move_to(screen(outlet.x, outlet.y - 1)));
    // The assistance component and its bubble may each be missing until the hover takes effect, so
    // each is tested before the next is asked.
    ASSERT_TRUE(guitest::pump_until([&] {
        AssistanceComponent *a = assist->getAssistanceComponent();
        return a && a->getBubble() && a->getBubble()->isShowing();
    }));
    MyBubbleMessageComponent *bubble = assist->getAssistanceComponent()->getBubble();
    juce::Component::SafePointer<MyBubbleMessageComponent> safe(bubble);
    EXPECT_EQ(bubble->getParentComponent(), &window()->overlay());
    EXPECT_FALSE(bubble->getText().isEmpty());
    // Well clear of the box, which covers (100, 100) to (180, 130).
    ASSERT_TRUE(move_to(screen(400, 300)));
    EXPECT_TRUE(guitest::pump_until([&] { return assist->getAssistanceComponent() == nullptr; }));
    EXPECT_TRUE(guitest::pump_until([&] { return safe == nullptr; }));
}

TEST_F(BubbleWindowTest, APopupBehindAnotherWindowIsPlacedButNotShown)
{
    _jbox *b = box(60, 60);
    kiv_popup *h = popup_new();
    ASSERT_NE(h, nullptr);
    // Shown in the open: it appears.
    popup_show(h, &b->b_ob, v_, "in the open");
    PopupComponent *shown = popup_component(h);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(guitest::pump_until([&] { return shown->isVisible(); }));
    EXPECT_TRUE(shown->isOnDesktop());
    popup_free(h);

    // Another window over the whole view.
    juce::Component cover;
    // Declared after its content, the window is destroyed first, so it never outlives the
    // component it shows.
    guitest::TestWindow front("Bubble cover", cover, 1200, 900);
    ASSERT_TRUE(front.waitShown());
    front.toFront(false);
    guitest::pump_pending();
    kiv_popup *hidden = popup_new();
    popup_show(hidden, &b->b_ob, v_, "behind");
    PopupComponent *placed = popup_component(hidden);
    ASSERT_NE(placed, nullptr);
    // Gives a popup that was about to appear its chance to do so, or the check for invisibility
    // would prove little.
    guitest::pump_pending();
    EXPECT_FALSE(placed->isVisible());
    // A placement that isn't empty shows the popup was worked out and then held back, not simply
    // dropped.
    EXPECT_FALSE(placed->getScreenPlacement().isEmpty());
    popup_free(hidden);
}

// The handle outlives its component: hiding the box destroys the component, while the same handle
// serves the second show and is freed once at the end.
TEST_F(BubbleWindowTest, AHiddenBoxTakesItsPopupAlongAndTheNextShowMakesANewOne)
{
    _jbox *b = box(60, 60);
    kiv_popup *h = popup_new();
    popup_show(h, &b->b_ob, v_, "first");
    juce::Component::SafePointer<PopupComponent> first(popup_component(h));
    ASSERT_NE(first, nullptr);
    component(b)->setVisible(false);
    EXPECT_TRUE(guitest::pump_until([&] { return first == nullptr; }));
    component(b)->setVisible(true);
    popup_show(h, &b->b_ob, v_, "second");
    EXPECT_NE(popup_component(h), nullptr);
    popup_free(h);
}

TEST_F(BubbleWindowTest, APopupAskedForFromAWorkerThreadShowsOnTheMainThread)
{
    _jbox *b = box(60, 60);
    kiv_popup *h = popup_new();
    std::thread worker([&] { popup_show(h, &b->b_ob, v_, "from a worker"); });
    // The main thread blocks here, so popup_show must return without waiting for it, or both would
    // hang. Nothing is pumped before the next check, so the request is still pending there.
    worker.join();
    EXPECT_EQ(popup_component(h), nullptr) << "nothing is made off the main thread";
    ASSERT_TRUE(guitest::pump_until([&] {
        PopupComponent *c = popup_component(h);
        return c && c->isVisible();
    }));
    EXPECT_EQ(popup_component(h)->getText(), "from a worker");
    // Freed from a worker too: the bubble goes once the main thread runs.
    juce::Component::SafePointer<PopupComponent> bubble(popup_component(h));
    // The handle is dead after this, so the SafePointer taken beforehand is the only way left to
    // watch the component.
    std::thread freer([h] { popup_free(h); });
    freer.join();
    EXPECT_TRUE(guitest::pump_until([&] { return bubble == nullptr; }));
}

TEST_F(BubbleWindowTest, ALockedBoxsHintAppearsUnderThePointer)
{
    _jbox *b = box(100, 100);
    jbox_set_hintstring(&b->b_ob, "the box's hint");
    object_attr_setlong(v_, S("locked"), 1);
    guitest::pump_pending();
    patcherview_initjuce();
    ASSERT_TRUE(move_to(screen(130, 112)));
    // A second small move, still inside the box, gives the view motion over it and not just an
    // arrival.
    ASSERT_TRUE(move_to(screen(132, 114)));
    // Searches the desktop's top-level components for a visible tip window and gives null when
    // there is none, so it can be polled.
    auto shown = [] {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); i++)
            if (auto *t = dynamic_cast<TrackingTooltipWindow *>(desktop.getComponent(i));
                t && t->isVisible())
                return t;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<TrackingTooltipWindow *>(nullptr);
    };
    ASSERT_TRUE(guitest::pump_until([&] { return shown() != nullptr; }));
    EXPECT_EQ(shown()->getTipShowing(), "the box's hint");
    // The component found through the overlays is the box's.
    EXPECT_EQ(TrackingTooltipWindow::tooltipComponentAt(screen(132, 114), shown()), component(b));
}

TEST_F(BubbleWindowTest, TheDisableScreenCoversTheViewAfterAResize)
{
    object_method(v_, S("disableui"), 1L);
    // The pointer is kept across the resize, so the later comparison tests that this same screen
    // followed the view.
    PatcherComponentDisableScreen *s = pc_->getDisableScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getBounds(), pc_->getLocalBounds());
    auto *w = static_cast<object *>(object_method(v_, S("getholder")));
    ASSERT_NE(w, nullptr);
    _jrect r{0, 0, 700, 520};
    object_method(w, S("setrect"), &r);
    ASSERT_TRUE(guitest::pump_until([&] { return pc_->getWidth() > 650; }));
    EXPECT_EQ(s->getBounds(), pc_->getLocalBounds());
    // A click on the screen reaches no box.
    _jbox *b = box(60, 60);
    // The point lies inside the box, which covers (60, 60) to (140, 90), so without the screen the
    // click would land on it.
    ASSERT_TRUE(guitest::click(screen(80, 75), 1));
    EXPECT_TRUE(selected().empty());
    (void)b;
    object_method(v_, S("disableui"), 0L);
    EXPECT_EQ(pc_->getDisableScreen(), nullptr);
}

} // namespace
