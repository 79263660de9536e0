// The patcher frame: its layout with toolbars, bars and the drawer, the
// window bounds it asks for within the display's work area, its
// animations handed to the animator, its teardown, and under a display a
// patcher window holding its view inside the frame with the find bar and
// the message bar at work.
#include <gtest/gtest.h>

#include "recording_animator.h"
#include "wm_moveresize.h"

#include "box/box.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/closebutton.h"
#include "window/displays.h"
#include "window/findbar.h"
#include "window/patcherframe.h"
#include "window/toplevelwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kiv::view::PatcherComponent;
using R = juce::Rectangle<int>;

// Symbols are compared by pointer in this code, so names go through gensym, which gives the same
// symbol for the same text.
symbol *S(const char *s)
{
    return gensym(s);
}

// Each test gets a patcher in p_ and makes frames around views of it with frame(). Animations land
// in animator_, where they stay pending until a test calls finishAll(), so a test can look at the
// state both before and after a slide.
class PatcherFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The assertions return from SetUp at the first failure. Googletest still runs TearDown
        // then, which is why TearDown has to cope with members that were not filled yet.
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        // A test may free the patcher itself or lose it through other teardown. The watch lets
        // TearDown find that out without touching the freed object.
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
    }

    void TearDown() override
    {
        // The frames go before the patcher, since each of them was built around a view of that
        // patcher.
        frames_.clear();
        // watch_ is null when SetUp stopped early, and also when the derived fixture skipped
        // before calling this SetUp.
        if (watch_ && !watch_->gone())
            object_free(&p_->p_ob);
        // The display source is set through a free function and outlives the test, so a made-up
        // display would otherwise still be in force for the next one.
        kiv::window::set_display_source({});
        guitest::pump_pending();
    }

    // A view without a window and a frame around its component.
    PatcherFrameComponent *frame(int w = 600, int h = 400)
    {
        // The view takes two arguments, the patcher it shows and a name symbol.
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        object *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        // A fatal ASSERT cannot be used here, because googletest allows it only in functions
        // returning void.
        EXPECT_NE(v, nullptr);
        // The fixture owns the frame and callers get a plain pointer. Since the vector holds
        // unique_ptrs, that pointer stays valid when a later call makes the vector grow.
        frames_.push_back(std::make_unique<PatcherFrameComponent>(v));
        frames_.back()->setBounds(0, 0, w, h);
        return frames_.back().get();
    }

    // A toolbar given one item (a spacer), its thickness and its pin.
    static void toolbar(PatcherFrameComponent *f, int position, int thickness, bool pinned = true)
    {
        // The factory offers just the spacer. JUCE builds its spacer items itself without asking
        // the factory, so createItem can return null.
        struct SpacerOnly : juce::ToolbarItemFactory {
            void getAllToolbarItemIds(juce::Array<int> &ids) override { ids.add(spacerId); }
            void getDefaultItemSet(juce::Array<int> &ids) override { ids.add(spacerId); }
            juce::ToolbarItemComponent *createItem(int) override { return nullptr; }
        };
        SpacerOnly factory;
        auto *t = f->getPatcherToolbarComponent(position);
        // A toolbar needs at least one item to be shown at all. The check keeps it at one item
        // when the helper is called again for the same side.
        if (t->getNumItems() == 0)
            t->addItem(factory, juce::ToolbarItemFactory::spacerId);
        t->setThickness(thickness);
        t->setPinned(pinned);
        t->setVisible(true);
    }

    // Toolbars on every side (top 36, bottom 30, left 40, right 20) and
    // the find bar shown below the top one.
    void surround(PatcherFrameComponent *f)
    {
        // Positions are numbered 1 for the top, 0 for the bottom, 2 for the left and 3 for the
        // right, here and in the tests.
        toolbar(f, 1, 36);
        toolbar(f, 0, 30);
        toolbar(f, 2, 40);
        toolbar(f, 3, 20);
        // Mode 1 makes the toolbars take room. It is set once they have their items, and the
        // layout is done before the find bar is asked to slide in below the top one.
        f->setToolbarMode(1, false);
        f->layout();
        f->setFindVisible(true, true);
        // The find bar reaches its place when its slide ends, so callers can compare bounds
        // straight away.
        animator_.finishAll();
    }

    RecordingAnimator animator_;
    _jpatcher *p_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
    // Declared after animator_, so that frames left in it are destroyed while the animator still
    // exists.
    std::vector<std::unique_ptr<PatcherFrameComponent>> frames_;
};

TEST_F(PatcherFrameTest, TheLayoutPlacesThePatcherBetweenToolbarsAndBars)
{
    // One row sets up a fresh frame, and the patcher's bounds are the result. Rows share nothing
    // but the fixture's patcher.
    struct Case {
        const char *name;
        int mode;               // toolbar mode
        // Mode 2 survives with the id "patchereditor"; the row with another id behaves as mode 1,
        // where even an unpinned top toolbar takes its 36 pixels.
        const char *toolbarid;  // for mode 2
        int top, bottom, left, right; // thicknesses, 0 for none
        // Matters in mode 2, where an unpinned top toolbar floats over the patcher and leaves it
        // at y 0.
        bool topPinned;
        bool find;              // the find bar shown
        int w, h;
        R patcher;
    };
    // Each side takes its thickness from the frame: with all four toolbars the width is 600 - 40 -
    // 20 = 540 and the height 400 - 36 - 30 = 334. The find bar takes 26 more at the top, so below
    // a 36-pixel toolbar the patcher starts at 62 and is 338 high. In the last row 30 - 60 and 20
    // - 66 are negative and become 0, while the origin stays at (40, 36).
    const Case cases[] = {
        {"no toolbars", 0, "", 0, 0, 0, 0, true, false, 600, 400, {0, 0, 600, 400}},
        {"mode 0 hides every toolbar", 0, "", 36, 30, 40, 20, true, false, 600, 400, {0, 0, 600, 400}},
        {"top toolbar always", 1, "", 36, 0, 0, 0, true, false, 600, 400, {0, 36, 600, 364}},
        {"toolbars on each side", 1, "", 36, 30, 40, 20, true, false, 600, 400, {40, 36, 540, 334}},
        {"auto-hide id keeps mode 2: an unpinned top takes no space", 2, "patchereditor", 36, 0, 0, 0,
         false, false, 600, 400, {0, 0, 600, 400}},
        {"other ids give mode 1", 2, "someid", 36, 0, 0, 0, false, false, 600, 400, {0, 36, 600, 364}},
        {"find bar below no toolbar", 0, "", 0, 0, 0, 0, true, true, 600, 400, {0, 26, 600, 374}},
        {"find bar below the top toolbar", 1, "", 36, 0, 0, 0, true, true, 600, 400, {0, 62, 600, 338}},
        {"find bar over the patcher with an unpinned top", 2, "patchereditor", 36, 0, 0, 0, false,
         true, 600, 400, {0, 0, 600, 400}},
        {"a shrink below the toolbars clamps at 0", 1, "", 36, 30, 40, 20, true, false, 30, 20,
         {40, 36, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PatcherFrameComponent *f = frame(c.w, c.h);
        // The id is in place before the mode is set, because the same mode 2 gives different
        // results for different ids.
        object_attr_setsym(f->getView(), S("toolbarid"), S(c.toolbarid));
        // A thickness of 0 leaves the toolbar without an item, and so hidden whatever the mode.
        if (c.top)
            toolbar(f, 1, c.top, c.topPinned);
        if (c.bottom)
            toolbar(f, 0, c.bottom);
        if (c.left)
            toolbar(f, 2, c.left);
        if (c.right)
            toolbar(f, 3, c.right);
        f->setToolbarMode(c.mode, false);
        if (c.find) {
            f->setFindVisible(true, true);
            // Without this the find bar would still be on its way and the patcher's bounds would
            // depend on the slide.
            animator_.finishAll();
        }
        f->layout();
        EXPECT_EQ(f->getPatcherComponent()->getBounds(), c.patcher);
        // The focus container holds the patcher and the bars, and fills the frame even where
        // toolbars cover its edges.
        EXPECT_EQ(f->getFocusContainer()->getBounds(), R(0, 0, c.w, c.h));
        if (c.find) {
            EXPECT_TRUE(f->isFindVisible());
        }
    }
}

TEST_F(PatcherFrameTest, ToolbarsSitAroundThePatcherAndBarsSpanBetweenTheSideOnes)
{
    PatcherFrameComponent *f = frame();
    surround(f);
    // Content: (40, 62, 540, 308).
    EXPECT_EQ(f->getPatcherComponent()->getBounds(), R(40, 62, 540, 308));
    // Top and bottom toolbars run the full width and the side ones the full height, so they
    // overlap in the corners. The bottom one starts at 400 - 30 = 370 and the right one at 600 -
    // 20 = 580. The find bar's container alone is narrowed, to the 540 pixels between the side
    // toolbars.
    EXPECT_EQ(f->getPatcherToolbarComponent(1)->getBounds(), R(0, 0, 600, 36));
    EXPECT_EQ(f->getPatcherToolbarComponent(0)->getBounds(), R(0, 370, 600, 30));
    EXPECT_EQ(f->getPatcherToolbarComponent(2)->getBounds(), R(0, 0, 40, 400));
    EXPECT_EQ(f->getPatcherToolbarComponent(3)->getBounds(), R(580, 0, 20, 400));
    EXPECT_EQ(f->getFindBarContainer()->getBounds(), R(40, 36, 540, 26));
    // The hidden message container hangs under the find bar's container.
    EXPECT_EQ(f->getMessageBarContainer()->getBottom(), f->getFindBarContainer()->getBottom());
    // The 26 is the find bar; the top toolbar's 36 is not counted among the bars.
    EXPECT_EQ(f->getHeightOfAllTopBars(), 26);
    // Adding back what surrounds the patcher gives the whole frame: 540 + 40 + 20 = 600 wide and
    // 308 + 26 + 36 + 30 = 400 high.
    EXPECT_EQ(f->getBoundsForPatcherAndVisibleBars(), R(0, 0, 600, 400));
    // The saved rectangle is the window's content: the patcher with the
    // bars and the toolbars that take room around it.
    _jrect saved{40, 62, 540, 308};
    // The rectangle is changed in place. Its origin moves left by 40 and up by 36 + 26 = 62, which
    // brings (40, 62) to (0, 0).
    f->adjustPatcherRectForSave(&saved);
    EXPECT_EQ(saved.x, 0);
    EXPECT_EQ(saved.y, 0);
    EXPECT_EQ(saved.width, 600);
    EXPECT_EQ(saved.height, 400);
    // The top toolbar covers the bar containers.
    auto *fc = f->getFocusContainer();
    // In JUCE a child with a higher index is drawn in front, so a bar sliding in comes out from
    // under the top toolbar instead of crossing it.
    EXPECT_GT(fc->getIndexOfChildComponent(f->getPatcherToolbarComponent(1)),
              fc->getIndexOfChildComponent(f->getFindBarContainer()));
    // The patcher lies behind the toolbars, so one that floats without taking room is still
    // visible.
    EXPECT_LT(fc->getIndexOfChildComponent(f->getPatcherComponent()),
              fc->getIndexOfChildComponent(f->getPatcherToolbarComponent(2)));
    // An unknown position gives null instead of some other side's toolbar.
    EXPECT_EQ(f->getPatcherToolbarComponent(7), nullptr);
}

TEST_F(PatcherFrameTest, AToolbarWithoutItemsStaysHiddenInEveryMode)
{
    PatcherFrameComponent *f = frame();
    // A new frame already has a toolbar object for all four sides; without items they are
    // invisible.
    for (int p : {0, 1, 2, 3})
        EXPECT_FALSE(f->getPatcherToolbarComponent(p)->isVisible());
    // Mode 1 would give room to a toolbar that has items; without any the patcher keeps the full
    // 600 x 400 in each mode.
    for (int mode : {0, 1, 2}) {
        f->setToolbarMode(mode, false);
        f->layout();
        EXPECT_EQ(f->getPatcherComponent()->getBounds(), R(0, 0, 600, 400)) << mode;
    }
}

TEST_F(PatcherFrameTest, TheClickScreenLeavesTheFlaggedToolbarsFree)
{
    PatcherFrameComponent *f = frame();
    toolbar(f, 1, 36);
    toolbar(f, 3, 20);
    toolbar(f, 2, 40);
    f->setToolbarMode(1, false);
    const struct {
        // Used as flags and not as sizes: a 1 leaves that side's toolbar free, and the amount
        // comes from the frame. The order is that of juce::BorderSize.
        int top, left, bottom, right;
        R screen;
    } cases[] = {
        {0, 0, 0, 0, {0, 0, 600, 400}},
        // The left flag narrows by 7, not by the toolbar's 40.
        {0, 1, 0, 0, {40, 0, 593, 400}},
        {0, 1, 0, 1, {40, 0, 573, 400}},
        {1, 0, 0, 0, {0, 36, 600, 364}},
    };
    for (const auto &c : cases) {
        // Called again for each row without removing the screen in between, so a second call has
        // to apply the new flags to the bounds. A null view is accepted. With the right flag added
        // to the left one, the width drops by that toolbar's 20, from 593 to 573.
        f->addClickScreen(nullptr, juce::BorderSize<int>(c.top, c.left, c.bottom, c.right));
        EXPECT_EQ(f->getClickScreen()->getBounds(), c.screen);
    }
    f->removeClickScreen();
    EXPECT_EQ(f->getClickScreen(), nullptr);
}

TEST_F(PatcherFrameTest, WindowBoundsAreCutToTheWorkAreaAndMovedOntoIt)
{
    // The work area less openbox's frame (top 20, left 1, bottom 5,
    // right 1) of a 1280 x 800 display with a 24-pixel panel at the top.
    const R mon(1, 44, 1278, 751);
    // The menu bar lies above the content, so the window starts 24 pixels higher and is 24 taller:
    // content at y 100 and 300 high gives a window at 76 and 324 high.
    const juce::BorderSize<int> menu(24, 0, 0, 0);
    // The menu bar is added first, then the size is limited to the work area, then the window is
    // moved onto it. Content hanging below at y 600 gives a window at 576; the area ends at 44 +
    // 751 = 795, so the window goes to 795 - 324 = 471, a shift of -105.
    const struct {
        const char *name;
        R content;
        // With the drawer the left edge stays and the width gives way: from x 900 to the area's
        // right edge at 1279 there are 379 pixels, so 700 becomes 379.
        bool drawer;
        R window;
        // How far the window moved from where the content plus the menu bar would have put it.
        // Content at x -50 moved to the area's left edge at 1 gives 51.
        juce::Point<int> shift;
        // Tells of a loss of width and not of height: the tall row goes from 1024 to 751 and still
        // expects false.
        bool cut;
    } cases[] = {
        {"fits: only the menu bar is added", {100, 100, 400, 300}, false, {100, 76, 400, 324}, {}, false},
        {"left of the display", {-50, 100, 400, 300}, false, {1, 76, 400, 324}, {51, 0}, false},
        {"above the work area", {100, 10, 400, 300}, false, {100, 44, 400, 324}, {0, 58}, false},
        {"hangs below: moved up", {100, 600, 400, 300}, false, {100, 471, 400, 324}, {0, -105}, false},
        {"wider than the display", {100, 100, 2000, 300}, false, {1, 76, 1278, 324}, {-99, 0}, true},
        {"taller than the display", {100, 100, 400, 1000}, false, {100, 44, 400, 751}, {0, -32}, false},
        {"the drawer never moves the window left", {900, 100, 700, 300}, true, {900, 76, 379, 324},
         {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = PatcherFrameComponent::planWindowBounds(c.content, menu, mon, c.drawer);
        EXPECT_EQ(plan.window, c.window);
        EXPECT_EQ(plan.shift, c.shift);
        EXPECT_EQ(plan.widthCut, c.cut);
        // Whatever the row asks for, the planned window lies entirely inside the work area.
        EXPECT_TRUE(mon.contains(plan.window));
    }
}

TEST_F(PatcherFrameTest, TheDrawerGrowsTheWindowOrElseShrinksThePatcher)
{
    // A fixed display of 1280 x 800 makes the room at the right known, whatever screen the test
    // runs on.
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    });
    auto *stuff = new juce::Component();
    // The frame does not take over the component it is given, so the test keeps the ownership.
    std::unique_ptr<juce::Component> keep(stuff);

    // Room at the right: the window grows by the divider and the drawer.
    PatcherFrameComponent *f = frame();
    // The window ends at 700, and the divider's 6 and the drawer's 300 bring it to 1006, well
    // inside 1280.
    f->setTopLeftPosition(100, 100);
    f->openDrawer(stuff);
    ASSERT_EQ(animator_.runs.size(), 1u);
    // This frame has no window around it, so the component animated is the frame itself.
    EXPECT_EQ(animator_.runs.back().c.getComponent(), f);
    EXPECT_EQ(animator_.runs.back().ms, PatcherFrameComponent::kWindowAnimationMs);
    EXPECT_EQ(animator_.runs.back().start, 1.0);
    EXPECT_EQ(animator_.runs.back().end, 1.0);
    // Nothing but the width changes: 600 + 6 + 300 = 906.
    EXPECT_EQ(animator_.runs.back().target, R(100, 100, 906, 400));
    EXPECT_TRUE(f->isWindowAnimating());
    animator_.finishAll();
    EXPECT_FALSE(f->isWindowAnimating());
    // The patcher keeps its 600 pixels and the new room holds the divider at 600 and the drawer
    // from 606.
    EXPECT_EQ(f->getPatcherComponent()->getBounds(), R(0, 0, 600, 400));
    EXPECT_EQ(f->getDivider()->getBounds(), R(600, 0, 6, 400));
    EXPECT_EQ(f->getDrawer()->getBounds(), R(606, 0, 300, 400));
    EXPECT_EQ(f->getDrawerWidth(), 300);
    EXPECT_EQ(stuff->getBounds(), R(0, 0, 300, 400));
    // Closing gives the room back.
    f->closeDrawer(false);
    // The window gives back the same 306 pixels, 906 - 306 = 600, and keeps its origin.
    EXPECT_EQ(animator_.runs.back().target, R(100, 100, 600, 400));
    animator_.finishAll();
    EXPECT_FALSE(f->getDrawer()->isVisible());
    EXPECT_EQ(f->getDrawerWidth(), 0);

    // Near the right edge: the window stays and the patcher gives the room.
    PatcherFrameComponent *g = frame();
    // The window ends at 1200, so 80 pixels are free where 306 are needed.
    g->setTopLeftPosition(600, 100);
    juce::Component other;
    g->openDrawer(&other);
    EXPECT_FALSE(g->isWindowAnimating());
    EXPECT_TRUE(g->isPatcherAnimating());
    // The patcher component is what moves in this case, and the frame's bounds are left alone.
    EXPECT_EQ(animator_.runs.back().c.getComponent(), g->getPatcherComponent());
    EXPECT_EQ(animator_.runs.back().target.getWidth(), 300);
    animator_.finishAll();
    EXPECT_EQ(g->getBounds(), R(600, 100, 600, 400)) << "the window kept its place and size";
    EXPECT_EQ(g->getPatcherComponent()->getWidth(), 300);
    // The divider takes its 6 pixels out of the drawer's share here: 600 - 300 leaves 300, of
    // which the drawer gets 294 from x 306.
    EXPECT_EQ(g->getDrawer()->getBounds(), R(306, 0, 294, 400));
    EXPECT_TRUE(R(0, 0, 1280, 800).contains(g->getScreenBounds()));
}

TEST_F(PatcherFrameTest, AnAnimationEndingElsewhereLeavesAnotherFrameAlone)
{
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    });
    juce::Component a, b;
    PatcherFrameComponent *f = frame();
    PatcherFrameComponent *g = frame();
    // Both frames stand at x 0, where growing to 906 fits the display, so both animate their
    // windows and not their patchers.
    f->openDrawer(&a);
    g->openDrawer(&b);
    ASSERT_TRUE(f->isWindowAnimating());
    ASSERT_TRUE(g->isWindowAnimating());
    // Only f's window reaches its end; the animator tells everyone.
    for (auto &r : animator_.runs)
        if (r.c.getComponent() == f && !r.done) {
            // The end of f's run is played by hand, because finishAll() would finish g's as well.
            r.done = true;
            f->setBounds(r.target);
        }
    // The message says that something changed, not which component. The synchronous form reaches
    // the listeners before it returns, so each frame has checked its own animation by the next
    // line.
    animator_.changes.sendSynchronousChangeMessage();
    EXPECT_FALSE(f->isWindowAnimating());
    EXPECT_TRUE(g->isWindowAnimating()) << "g's own window is still moving";
    // Had g taken the message for its own, its flag would be cleared while its window is still at
    // the old width.
    EXPECT_EQ(g->getWidth(), 600);
}

TEST_F(PatcherFrameTest, BarsSlideForTheirOwnDurations)
{
    PatcherFrameComponent *f = frame();
    // The second argument decides whether the bar offers "select all", which is checked below.
    f->setFindVisible(true, false);
    ASSERT_FALSE(animator_.runs.empty());
    // The container slides, not the find bar inside it.
    EXPECT_EQ(animator_.runs.back().c.getComponent(), f->getFindBarContainer());
    EXPECT_EQ(animator_.runs.back().ms, PatcherFrameComponent::kFindBarAnimationMs);
    EXPECT_EQ(animator_.runs.back().ms, 150);
    EXPECT_EQ(animator_.runs.back().start, 3.0);
    EXPECT_EQ(animator_.runs.back().end, 0.0);
    EXPECT_FALSE(f->getFindBar()->isSelectAllVisible());
    EXPECT_EQ(PatcherFrameComponent::kMessageBarAnimationMs, 250);
    EXPECT_EQ(PatcherFrameComponent::kWindowAnimationMs, 200);
    animator_.finishAll();
    f->setFindVisible(false, false);
    EXPECT_EQ(animator_.runs.back().target.getBottom(), 0) << "slides up under the top";
    animator_.finishAll();
    EXPECT_FALSE(f->isFindVisible());
    // The patcher gets the bar's room back once the slide is over.
    EXPECT_EQ(f->getPatcherComponent()->getBounds(), R(0, 0, 600, 400));
}

TEST_F(PatcherFrameTest, AFrameWithEverythingShownIsTakenDownCleanly)
{
    // Lives outside the loop, so the same component is handed to both frames and outlives them.
    juce::Component drawn;
    // Frame and view refer to each other, and either may go first. One pass deletes the frame and
    // then the view, the other the view and then the frame.
    for (bool frameFirst : {true, false}) {
        SCOPED_TRACE(frameFirst);
        PatcherFrameComponent *f = frame();
        object *view = f->getView();
        for (int p : {0, 1, 2, 3})
            toolbar(f, p, 30);
        f->setToolbarMode(1, false);
        f->setFindVisible(true, true);
        f->getMessageBar()->setMessage("p", "m", "l", "https://x.org", S("t_key"), {});
        // The message bar is started directly on its container, so that together with the find bar
        // and the drawer several animations are pending at once.
        f->getMessageBarContainer()->animateBar(true, 250);
        f->openDrawer(&drawn);
        f->addClickScreen(view, {1, 1, 1, 1});
        // Left running: teardown must not meet a deleted component.
        if (frameFirst) {
            // Destroys the frame, as the vector holds its one owner. The view is then freed with
            // no frame left around it.
            frames_.pop_back();
            object_free(view);
        } else {
            // The frame is still alive with a click screen made for this view, and has to get
            // through its own destruction afterwards without the view.
            object_free(view);
            frames_.pop_back();
        }
        // Finishing the runs now, after their components are gone, shows that a leftover run does
        // no harm.
        animator_.finishAll();
    }
    // Both frames have let go of the drawer's content without deleting it.
    EXPECT_EQ(drawn.getParentComponent(), nullptr);
}

// A drawer controller stand-in: only its "drawerwidth".
struct DrawerController {
    // Has to be the first member, because the struct and the kernel's object are cast to one
    // another by address.
    object ob;
    // Read and written through the attribute by its offset, so the type has to match the "long"
    // given there.
    long drawerwidth;
};

kivclass *drawer_controller_class()
{
    // The static local makes the class on the first call and hands out the same one afterwards, so
    // it is registered once per process.
    static kivclass *c = [] {
        // There is no constructor, so the test allocates an instance with object_alloc and fills
        // in the width itself.
        kivclass *k = class_new("kivtestdrawercontroller", nullptr, nullptr, sizeof(DrawerController),
                                nullptr, 0);
        class_addattr(k, attr_offset_new("drawerwidth", S("long"), 0, nullptr, nullptr,
                                         offsetof(DrawerController, drawerwidth)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(PatcherFrameTest, SizingTheWindowWithCommandHeldGivesTheChangeToTheDrawer)
{
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    });
    FrameSizing sizing;
    // The frame asks this function instead of the real mouse and keys. It captures by reference,
    // so an assignment to sizing is what the frame sees at its next question.
    PatcherFrameComponent::setSizingSource([&](const juce::Component &) { return sizing; });
    // Clears the source on each way out, a failed ASSERT included, since the function refers to a
    // local. Declared after sizing, it is destroyed before it.
    struct Reset {
        ~Reset() { PatcherFrameComponent::setSizingSource({}); }
    } reset;
    // The window the frame is the content of.
    juce::Component window;
    PatcherFrameComponent *f = frame();
    window.addAndMakeVisible(f);
    auto *controller = reinterpret_cast<DrawerController *>(object_alloc(drawer_controller_class()));
    controller->drawerwidth = 0;
    object_attr_setobj(f->getView(), S("drawercontroller"), &controller->ob);
    juce::Component stuff;
    f->openDrawer(&stuff);
    animator_.finishAll();
    ASSERT_TRUE(f->isDrawerOpen());

    // The frame starts at 600 + 6 + 300 = 906 in each row. At 1006 with Command the drawer takes
    // the 100 and becomes 400. At 640 it would fall to 300 - 266 = 34, which is not over 49, so it
    // keeps 300 and the patcher is left with 640 - 300 - 6 = 334.
    const struct {
        const char *what;
        // Two flags: whether the window is being sized by hand, and whether Command is held. The
        // drawer takes the change when both are set.
        FrameSizing sizing;
        int width;         // the frame's new width
        // The remembered width is the drawer's kept one. The controller's "drawerwidth" has to
        // follow it.
        int patcher, drawer, remembered;
    } cases[] = {
        {"Command held while sizing: the drawer takes the change", {true, true}, 1006, 600, 400, 400},
        {"Command held while narrowing: the drawer gives", {true, true}, 806, 600, 200, 200},
        {"sizing without Command: the patcher takes it", {true, false}, 1006, 700, 300, 300},
        {"Command held without sizing: the patcher takes it", {false, true}, 1006, 700, 300, 300},
        {"a drawer left 49 or less and narrower keeps its width", {true, true}, 640, 334, 300, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Back to a 600-pixel patcher beside the 300-pixel drawer.
        sizing = {};
        // The flags are cleared before this, or the return to 906 would itself count as sizing
        // with Command and change the drawer.
        f->getDrawer()->setSize(300, 400);
        f->getDrawer()->setRememberedWidth(300);
        controller->drawerwidth = 300;
        f->setBounds(0, 0, 906, 400);
        // Needed as well as setBounds, because JUCE does not call resized() when the bounds stay
        // the same, as in the first row, where the frame is 906 wide already.
        f->layout();
        ASSERT_EQ(f->getPatcherComponent()->getWidth(), 600);
        // Set before the new bounds, as the frame divides the room while setBounds runs.
        sizing = c.sizing;
        f->setBounds(0, 0, c.width, 400);
        EXPECT_EQ(f->getPatcherComponent()->getWidth(), c.patcher);
        EXPECT_EQ(f->getDrawer()->getWidth(), c.drawer);
        // Whoever takes the change, the drawer stays flush with the frame's right edge.
        EXPECT_EQ(f->getDrawer()->getRight(), c.width);
        EXPECT_EQ(f->getDrawer()->getRememberedWidth(), c.remembered);
        EXPECT_EQ(controller->drawerwidth, c.remembered) << "the controller hears the kept width";
    }

    // With the drawer closed Command changes nothing.
    f->closeDrawer(false);
    animator_.finishAll();
    sizing = {true, true};
    f->setBounds(0, 0, 700, 400);
    // All of the new width goes to the patcher, even with both flags set.
    EXPECT_EQ(f->getPatcherComponent()->getWidth(), 700);
    // The view lets go of the controller before it is freed, so it is not left pointing at a dead
    // object.
    object_attr_setobj(f->getView(), S("drawercontroller"), nullptr);
    object_free(&controller->ob);
}

TEST_F(PatcherFrameTest, InFullScreenOnlyTheTopBarsTakeRoomFromThePatcher)
{
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    });
    kiv::window::KivTopLevelWindow window(nullptr, nullptr);
    PatcherFrameComponent *f = frame();
    // The fixture owns the frame, so the window must not delete it.
    window.setContentNonOwned(f, false);
    window.setBounds(0, 0, 600, 400);
    // Read back from the frame instead of assuming 600 x 400, as a window may keep part of its
    // bounds for itself.
    const int W = f->getWidth(), Hf = f->getHeight();
    surround(f);

    // In a window the sides take 40 + 20 = 60 and top and bottom 36 + 26 + 30 = 92. So a patcher
    // at (100, 100, 300, 200) needs a frame at (60, 38) of 360 x 292. In full screen just the find
    // bar's 26 counts: y 74 and height 226. The last row repeats the first, to show that nothing
    // is lost on the way back.
    const struct {
        const char *what;
        bool fullScreen;
        R patcher;
        R forPatcher; // the frame's bounds for a patcher at (100, 100, 300, 200)
    } cases[] = {
        {"in a window", false, {40, 62, W - 60, Hf - 92}, {60, 38, 360, 292}},
        {"full screen: only the find bar", true, {0, 26, W, Hf - 26}, {100, 74, 300, 226}},
        {"out of full screen", false, {40, 62, W - 60, Hf - 92}, {60, 38, 360, 292}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        window.setReallyFullScreen(c.fullScreen);
        // The window is not on a display here, so the size stays the same and the rows differ by
        // the full-screen state alone.
        ASSERT_EQ(f->getWidth(), W);
        EXPECT_EQ(f->isFullScreen(), c.fullScreen);
        EXPECT_EQ(f->getPatcherComponent()->getBounds(), c.patcher);
        EXPECT_EQ(f->getBoundsForPatcherComponentBounds({100, 100, 300, 200}), c.forPatcher);
        // The bar ends where the patcher begins, at 62 in the window and at 26 in full screen.
        EXPECT_EQ(f->getFindBarContainer()->getBottom(), c.patcher.getY());
    }

    // The drawer opened in full screen waits hidden, and the window stays.
    window.setReallyFullScreen(true);
    const size_t runs = animator_.runs.size();
    juce::Component stuff;
    f->openDrawer(&stuff);
    EXPECT_EQ(animator_.runs.size(), runs) << "nothing animates in full screen";
    // Open and visible are separate states: the drawer counts as open while it and its divider are
    // hidden.
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_FALSE(f->getDrawer()->isVisible());
    EXPECT_FALSE(f->getDivider()->isVisible());
    EXPECT_EQ(f->getPatcherComponent()->getWidth(), W);
    // Out of full screen it shows beside the patcher in the same window.
    window.setReallyFullScreen(false);
    EXPECT_TRUE(f->getDrawer()->isVisible());
    EXPECT_EQ(f->getDrawer()->getRight(), W);
    // From the right edge inwards come the 20-pixel toolbar, the drawer and the divider, and the
    // patcher ends before them.
    EXPECT_EQ(f->getPatcherComponent()->getRight(),
              W - 20 - f->getDrawer()->getWidth() - f->getDivider()->getWidth());
    // Takes the frame out of the window, without deleting it, before the window goes.
    window.clearContentComponent();
}

TEST_F(PatcherFrameTest, AViewsToolbarStaysAsItIsInFullScreen)
{
    kiv::window::set_display_source([] {
        return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    });
    atom a[2];
    atom_setobj(a, p_);
    atom_setsym(a + 1, S(""));
    auto *v = static_cast<_patcherview *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(v, nullptr);
    // The view makes this frame itself, so that its attributes act on it. It is therefore not put
    // into frames_.
    kiv::view::make_frame(v);
    auto *f = static_cast<PatcherFrameComponent *>(kiv::view::frame_component(v));
    ASSERT_NE(f, nullptr);
    kiv::window::KivTopLevelWindow window(nullptr, nullptr);
    window.setContentNonOwned(f, false);
    // With this id a visible toolbar means mode 2, as the last part of the test shows.
    object_attr_setsym(&v->pv_ob, S("toolbarid"), S("patchereditor"));
    object_attr_setlong(&v->pv_ob, S("toolbarvisible"), 0);
    ASSERT_EQ(f->getToolbarMode(), 0);

    window.setReallyFullScreen(true);
    // Refused in full screen: reading the attribute gives the old 0 and the mode stays 0. The same
    // call after leaving full screen is accepted.
    object_attr_setlong(&v->pv_ob, S("toolbarvisible"), 1);
    EXPECT_EQ(object_attr_getlong(&v->pv_ob, S("toolbarvisible")), 0);
    EXPECT_EQ(f->getToolbarMode(), 0);
    window.setReallyFullScreen(false);
    object_attr_setlong(&v->pv_ob, S("toolbarvisible"), 1);
    EXPECT_EQ(object_attr_getlong(&v->pv_ob, S("toolbarvisible")), 1);
    EXPECT_EQ(f->getToolbarMode(), 2);
    object_attr_setlong(&v->pv_ob, S("toolbarvisible"), 0);
    EXPECT_EQ(f->getToolbarMode(), 0);
    animator_.finishAll();
    // The window releases the frame before the view it belongs to is freed.
    window.clearContentComponent();
    object_free(&v->pv_ob);
}

// ------------------------------------------------------------ under a display

class PatcherFrameWindowTest : public PatcherFrameTest {
protected:
    void SetUp() override
    {
        // Skips before the base SetUp, so nothing has been created. TearDown still runs, with
        // loaded_ empty and watch_ null.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherFrameTest::SetUp();
        // Takes the place of the recording animator after the base SetUp. The tests below wait
        // with pump_until for slides to end and do not call finishAll().
        FrameAnimator::set(nullptr);
    }

    // Writes a patcher file with one box for each rectangle, loads it as the application would and
    // shows its window. Returns null when the loading fails, which callers have to check.
    _jpatcher *load(const std::string &name, const std::vector<std::array<double, 4>> &rects)
    {
        std::string boxes;
        for (size_t i = 0; i < rects.size(); i++) {
            const auto &r = rects[i];
            char one[400];
            // The first %s puts a comma before each box but the first, and the ids count from 1.
            // For {20, 30, 60, 40} the first box is "obj-1" with a patching_rect of [20, 30, 60,
            // 40].
            std::snprintf(one, sizeof one,
                          R"(%s{"box": {"kivclass": "kivtestcanvasbox", "id": "obj-%zu", )"
                          R"("numinlets": 1, "numoutlets": 1, "patching_rect": [%g, %g, %g, %g]}})",
                          i ? ", " : "", i + 1, r[0], r[1], r[2], r[3]);
            boxes += one;
        }
        const std::string json = R"({"patcher": {"rect": [60, 50, 420, 260], "boxes": [)" + boxes + "]}}";
        const std::string folder = kivtest::sandbox() + "/framefiles";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is loaded.
        std::ofstream(folder + "/" + name, std::ios::binary) << json;
        const pathid path = kivtest::register_path(folder);
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path));
        if (!p)
            return nullptr;
        // Watch and pointer are added together, so that TearDown can match them by index.
        loaded_.push_back(std::make_unique<kiv::WeakWatch>(&p->p_ob));
        loadedp_.push_back(&p->p_ob);
        object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
        return p;
    }

    void TearDown() override
    {
        // Frees the patchers that a test has not freed already, while the base fixture's own
        // patcher still exists.
        for (size_t i = 0; i < loaded_.size(); i++)
            if (!loaded_[i]->gone())
                object_free(loadedp_[i]);
        loaded_.clear();
        PatcherFrameTest::TearDown();
    }

    // The cast is not checked, and a view without a frame gives null, so callers test the result.
    static PatcherFrameComponent *frame_of(object *v)
    {
        return static_cast<PatcherFrameComponent *>(
            kiv::view::frame_component(reinterpret_cast<_patcherview *>(v)));
    }

    // A patcher file opened in its window under the window manager, once
    // the window shows and its frame extents are known.
    struct Opened {
        // The pointers stay null from the step that failed onwards, so a test checks the last one
        // it needs.
        _jpatcher *patcher = nullptr;
        object *view = nullptr;
        PatcherFrameComponent *frame = nullptr;
        PatcherComponent *pc = nullptr;
        juce::BorderSize<int> border;
    };
    // A patcher file of one box opened in its window, once the view shows.
    Opened open_shown(const std::string &name)
    {
        // Failures are reported with EXPECT, because the function returns a value, and the partly
        // filled result goes back to the caller.
        Opened o;
        o.patcher = load(name, {{20, 30, 60, 40}});
        EXPECT_NE(o.patcher, nullptr);
        if (!o.patcher)
            return o;
        o.view = jpatcher_get_firstview(&o.patcher->p_ob);
        o.frame = frame_of(o.view);
        EXPECT_NE(o.frame, nullptr);
        if (!o.frame)
            return o;
        o.pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(o.view));
        EXPECT_TRUE(guitest::pump_until([&] { return o.pc->isShowing(); }));
        return o;
    }
    Opened open_managed(const std::string &name)
    {
        Opened o = open_shown(name);
        if (o.frame) {
            // The extents come from a window manager, so a test starts its WindowManager before
            // calling this.
            EXPECT_TRUE(guitest::wait_frame_size(*o.frame->getTopLevelComponent(), &o.border));
        }
        return o;
    }

    // Opens a stand-in drawer and waits until it shows beside the patcher.
    static bool open_drawer(PatcherFrameComponent *f, juce::Component &drawer)
    {
        f->openDrawer(&drawer);
        const bool done = guitest::pump_until([&] {
            // Waits for both kinds of animation, since the drawer either grows the window or
            // shrinks the patcher, depending on the room.
            return !f->isWindowAnimating() && !f->isPatcherAnimating() && drawer.isShowing();
        });
        guitest::pump_pending();
        return done;
    }

    // Runs parallel to loadedp_: entry i tells whether the object at loadedp_[i] is gone, and that
    // pointer may be used only if it is not.
    std::vector<std::unique_ptr<kiv::WeakWatch>> loaded_;
    std::vector<object *> loadedp_;
};

TEST_F(PatcherFrameWindowTest, APatcherWindowShowsItsViewInsideTheFrameBelowTheMenuBar)
{
    _jpatcher *p = load("kivframe1.kivpat", {{20, 30, 60, 40}});
    ASSERT_NE(p, nullptr);
    object *v = jpatcher_get_firstview(&p->p_ob);
    PatcherFrameComponent *f = frame_of(v);
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    auto *window = dynamic_cast<juce::ResizableWindow *>(f->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getContentComponent(), f);
    EXPECT_EQ(pc->getParentComponent(), f->getFocusContainer());
    // An editable patcher of its own window shows the editor's toolbar at
    // the bottom, and no bars.
    EXPECT_EQ(pc->getBounds(), f->getLocalBounds().withTrimmedBottom(PatcherToolbarComponent::kThickness))
        << "the view fills the frame above the bottom toolbar";
    // The content border holds the room for the menu bar, so the frame starts right below it.
    EXPECT_EQ(f->getY(), window->getContentComponentBorder().getTop());
    EXPECT_EQ(f->getScreenBounds().getPosition(), juce::Point<int>(60, 50))
        << "the patcher's rectangle is the frame's, below the menu bar";
    // The frame paints the view's background where the view is not.
    juce::Image img = f->createComponentSnapshot(f->getLocalBounds());
    // The point lies clear of the box, which covers (20, 30) to (80, 70), so it shows a light
    // background.
    EXPECT_EQ(img.getPixelAt(200, 200).getBrightness() > 0.5f, true);

    // Zooming is not full screen: the frame keeps its full layout.
    window->setFullScreen(true);
    guitest::pump_pending();
    // The window's own setFullScreen enlarges it without setting the state that hides toolbars and
    // the drawer.
    EXPECT_FALSE(f->isFullScreen());
    window->setFullScreen(false);
    guitest::pump_pending();
}

TEST_F(PatcherFrameWindowTest, TheFindBarShowsFindsBoxesAndEscapeHidesIt)
{
    _jpatcher *p = load("kivframe2.kivpat", {{20, 30, 60, 40}, {120, 30, 60, 40}});
    ASSERT_NE(p, nullptr);
    object *v = jpatcher_get_firstview(&p->p_ob);
    // Unlocked, as the test goes on to select boxes.
    object_attr_setchar(v, S("locked"), 0);
    PatcherFrameComponent *f = frame_of(v);
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    // The title is how the window is found from outside when it is given the focus.
    const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
    ASSERT_TRUE(guitest::focus_window(title, *pc->getContentComponent()));
    // The search runs from a queue element, which the application's pump
    // serves.
    kivtest::TestPump pump;
    // Each poll serves the queue once before it reads the label; without that the search would not
    // run and the wait would end in failure.
    auto results = [&](const char *text) {
        return guitest::pump_until([&] {
            pump.run_once();
            return f->getFindBar()->getResults1Label()->getText() == text;
        });
    };

    atom text;
    // Part of the class name "kivtestcanvasbox", so both boxes match.
    atom_setsym(&text, S("canvasbox"));
    object_method_typed(v, S("executefind"), 1, &text, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return f->isFindVisible(); }));
    FindComponent *bar = f->getFindBar();
    EXPECT_EQ(bar->getFindMaster(), v);
    ASSERT_TRUE(results("2 matches")) << bar->getResults1Label()->getText();
    EXPECT_TRUE(bar->getNextLink()->isEnabled());
    EXPECT_EQ(pc->getY(), FindComponent::kHeight) << "the find bar takes its room above the view";
    // JUCE posts a triggered click as a message, so the pending messages are run before the
    // selection is looked at.
    bar->getNextLink()->triggerClick();
    guitest::pump_pending();
    EXPECT_EQ(pc->getSelectedBoxes().size(), 1u);
    bar->getSelectAllLink()->triggerClick();
    guitest::pump_pending();
    EXPECT_EQ(pc->getSelectedBoxes().size(), 2u);

    // Typing in the field searches again.
    auto *ed = bar->getField()->getEditor();
    ASSERT_TRUE(guitest::focus_window(title, *ed));
    // Ctrl+A selects the old text first, so that the typed text replaces it instead of being added
    // to it.
    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+a", "type", "nothinglikethis"}), 0);
    ASSERT_TRUE(results("0 matches")) << bar->getResults1Label()->getText();
    EXPECT_FALSE(bar->getNextLink()->isEnabled());
    // Escape in the field sends "finddoneclicked": the bar goes and the
    // keys go back to the patcher.
    ASSERT_EQ(guitest::run_xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !f->isFindVisible(); }));
    // The patcher is waited for separately, because it regains its place with the end of the
    // layout change and not necessarily when the bar counts as hidden.
    EXPECT_TRUE(guitest::pump_until([&] { return pc->getY() == 0; }));
    EXPECT_FALSE(bar->hasKeyboardFocus(true));
}

TEST_F(PatcherFrameWindowTest, AnObtrusiveErrorSlidesInAndClearingItShowsTheNext)
{
    _jpatcher *p = load("kivframe3.kivpat", {{20, 30, 60, 40}});
    ASSERT_NE(p, nullptr);
    object *v = jpatcher_get_firstview(&p->p_ob);
    PatcherFrameComponent *f = frame_of(v);
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    object *box = jpatcher_get_firstobject(&p->p_ob);
    object_error_obtrusive(box, "first trouble");
    // Given without an owning box, so its prefix is empty later on, while the first error carries
    // its box's class name.
    jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "second trouble", nullptr, nullptr, "more",
                                   "kiv:quit", 0);
    // The same message again is not queued twice.
    object_error_obtrusive(box, "first trouble");
    // Three errors were sent, and the repeated one was dropped while the first was still waiting.
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 2);
    MessageBarComponent *bar = f->getMessageBar();
    ASSERT_TRUE(guitest::pump_until([&] { return f->getMessageBarContainer()->isShowingBar(); }));
    EXPECT_EQ(bar->getMessage(), "first trouble");
    EXPECT_EQ(bar->getPrefix(), juce::String(object_classname(box)->name));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->getY() == MessageBarComponent::kHeight; }));

    // Calls the handler that a click on the clear button leads to. The next error is in the bar at
    // once, without running any messages.
    f->messageBarClearButtonClicked(bar);
    EXPECT_EQ(bar->getMessage(), "second trouble");
    EXPECT_TRUE(bar->getPrefix().isEmpty());
    ASSERT_NE(bar->getLinkButton(), nullptr);
    // A "kiv:" link outside the allowed commands is refused.
    EXPECT_EQ(jpatcher_obtrusiveerror_linkallowed("kiv:quit"), 0);
    EXPECT_EQ(jpatcher_obtrusiveerror_linkallowed("kiv:preferences"), 1);
    // The link was refused just above, so following it must leave the program running, as the
    // steps after it need.
    f->messageBarLinkButtonClicked(bar, bar->getLinkButton());
    // Clears the last error, so the queue is empty and the bar slides away.
    f->messageBarClearButtonClicked(bar);
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !f->getMessageBarContainer()->isShowingBar(); }));
    EXPECT_TRUE(guitest::pump_until([&] { return pc->getY() == 0; }));
}

// A bar above the patcher takes its room from the patcher only while it
// shows: the rectangle saved (file, workspace, crash recovery) must be the
// one without it, or each reopening with the bar showing (the notice after
// a crash) moves the window down by the bar and shrinks it.
TEST_F(PatcherFrameWindowTest, ARectangleSavedWhileABarShowsIsTheOneWithoutTheBar)
{
    struct Case {
        const char *bar;
        // How the bar is brought up; each of the two cases uses the arguments it needs.
        std::function<void(_jpatcher *, PatcherFrameComponent *)> show;
        int height;
    };
    const Case cases[] = {
        {"message",
         [](_jpatcher *p, PatcherFrameComponent *) {
             jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "Unsaved changes were restored!",
                                            nullptr, nullptr, nullptr, nullptr, 0);
         },
         MessageBarComponent::kHeight},
        {"find",
         [](_jpatcher *, PatcherFrameComponent *f) { f->setFindVisible(true, false); },
         FindComponent::kHeight},
    };
    // Gives each case a file of its own, so the second does not load the first one's patcher.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bar);
        const Opened o = open_shown("kivframesave" + std::to_string(n++) + ".kivpat");
        ASSERT_NE(o.pc, nullptr);
        _jpatcher *p = o.patcher;
        object *v = o.view;
        PatcherComponent *pc = o.pc;
        // Taken before the bar shows, and the measure for all the comparisons below.
        _jrect before{0, 0, 0, 0};
        ASSERT_EQ(jpatcher_getrect_imp(p, &before, 1), 0);
        EXPECT_GT(before.height, 0);

        c.show(p, o.frame);
        ASSERT_TRUE(guitest::pump_until([&] { return pc->getY() == c.height; }));
        double shown[4] = {0, 0, 0, 0};
        ASSERT_EQ(object_attr_getdouble_array(v, S("rect"), 4, shown), 4);
        // What the patcher covers right now starts lower by the bar's height.
        EXPECT_EQ(shown[1], before.y + c.height) << "the bar takes the patcher's room";
        double saved[4] = {0, 0, 0, 0};
        ASSERT_EQ(object_attr_getdouble_array(v, S("saverect"), 4, saved), 4);
        _jrect forSaving{0, 0, 0, 0};
        ASSERT_EQ(jpatcher_getrect_imp(p, &forSaving, 1), 0);
        // The saved rectangle can be had from the view's attribute and from the patcher's
        // function, and both have to leave the bar out.
        for (const _jrect &r : {_jrect{saved[0], saved[1], saved[2], saved[3]}, forSaving}) {
            EXPECT_EQ(r.x, before.x);
            EXPECT_EQ(r.y, before.y);
            EXPECT_EQ(r.width, before.width);
            EXPECT_EQ(r.height, before.height);
        }
        // Hidden, the patcher keeps that rectangle as its own.
        object_method(v, S("invis"));
        _jrect kept{0, 0, 0, 0};
        // Hiding the view stores a rectangle in the patcher, and the bar was still showing at that
        // moment.
        ASSERT_EQ(jpatcher_get_defrect(&p->p_ob, &kept), 0);
        EXPECT_EQ(kept.y, before.y);
        EXPECT_EQ(kept.height, before.height);
        // The fixture's watch notices this, so TearDown does not free the patcher again.
        object_free(&p->p_ob);
        guitest::pump_pending();
    }
}

TEST_F(PatcherFrameWindowTest, UnderAWindowManagerKeysReachThePatcherAndTheDrawerStaysOnTheDisplay)
{
    // Started before the patcher opens, so that its window is managed from the beginning.
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    const Opened o = open_managed("kivframe4.kivpat");
    ASSERT_NE(o.frame, nullptr);
    object *v = o.view;
    PatcherFrameComponent *f = o.frame;
    PatcherComponent *pc = o.pc;
    const juce::BorderSize<int> border = o.border;
    const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
    // Activated without a click: the keys are the patcher component's,
    // never the frame's.
    ASSERT_TRUE(guitest::activate_window(title, *pc->getContentComponent()));
    EXPECT_FALSE(f->hasKeyboardFocus(false));
    EXPECT_FALSE(f->getFocusContainer()->hasKeyboardFocus(false));

    // A stand-in drawer near the display's right edge.
    auto *top = f->getTopLevelComponent();
    const auto area = kiv::window::displays().areas.front().user;
    // Leaves 50 pixels at the right, less than the drawer needs, so the window cannot simply grow.
    top->setTopLeftPosition(area.getRight() - top->getWidth() - 50, top->getY());
    guitest::pump_pending();
    juce::Component drawer;
    ASSERT_TRUE(open_drawer(f, drawer));
    EXPECT_TRUE(pc->isShowing());
    EXPECT_GT(pc->getWidth(), 0);
    // The manager's frame is added, because it too has to stay within the work area.
    const auto shown = border.addedTo(top->getScreenBounds());
    EXPECT_TRUE(area.contains(shown)) << shown.toString() << " in " << area.toString();
    EXPECT_TRUE(area.contains(drawer.getScreenBounds()));
}

TEST_F(PatcherFrameWindowTest, FullScreenHidesTheDrawerUntilItEnds)
{
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    const Opened o = open_managed("kivframe6.kivpat");
    ASSERT_NE(o.frame, nullptr);
    PatcherFrameComponent *f = o.frame;
    auto *top = dynamic_cast<kiv::window::KivTopLevelWindow *>(f->getTopLevelComponent());
    ASSERT_NE(top, nullptr);
    const auto area = kiv::window::displays().areas.front().user;
    // Near the left edge there is room for the window to grow when the drawer opens.
    top->setTopLeftPosition(area.getX() + 20, top->getY());
    guitest::pump_pending();
    juce::Component drawer;
    ASSERT_TRUE(open_drawer(f, drawer));
    const int patcherWidth = o.pc->getWidth();

    // The manager takes the window to the whole display: the patcher
    // fills the frame and the drawer waits.
    top->setReallyFullScreen(true);
    // 306 is the divider's 6 plus the drawer's 300, so the wait ends when the window is wider than
    // it was with the drawer open.
    ASSERT_TRUE(guitest::pump_until([&] { return top->getWidth() > patcherWidth + 306; }))
        << top->getBounds().toString();
    EXPECT_TRUE(f->isFullScreen());
    EXPECT_FALSE(drawer.isShowing());
    // The bottom toolbar gives up its room too, so the patcher covers the frame entirely.
    EXPECT_EQ(o.pc->getBounds(), f->getLocalBounds());
    // Back in the window the drawer shows beside the patcher again.
    top->setReallyFullScreen(false);
    ASSERT_TRUE(guitest::pump_until([&] { return drawer.isShowing() && !f->isFullScreen(); }));
    guitest::pump_pending();
    EXPECT_EQ(f->getDrawer()->getRight(), f->getWidth());
    EXPECT_EQ(o.pc->getRight(), f->getDivider()->getX());
}

TEST_F(PatcherFrameWindowTest, DraggingTheWindowsEdgeWithCtrlHeldSizesTheDrawer)
{
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    const Opened o = open_managed("kivframe5.kivpat");
    ASSERT_NE(o.frame, nullptr);
    PatcherFrameComponent *f = o.frame;
    PatcherComponent *pc = o.pc;
    const juce::BorderSize<int> border = o.border;
    auto *top = f->getTopLevelComponent();
    const auto area = kiv::window::displays().areas.front().user;
    top->setTopLeftPosition(area.getX() + 20, top->getY());
    guitest::pump_pending();
    juce::Component drawer;
    ASSERT_TRUE(open_drawer(f, drawer));
    const int patcherWidth = pc->getWidth(), drawerWidth = f->getDrawer()->getWidth();
    ASSERT_GT(drawerWidth, 0);

    // The manager sizes the window from its right edge while the button is
    // held there (with Ctrl, Kiv's Command, down from the start when
    // asked), the pointer moving by dx in steps of 20.
    const int y = top->getScreenBounds().getCentreY();
    auto drag_edge = [&](int dx, bool ctrl) {
        const auto before = top->getScreenBounds();
        // The middle of the manager's right border, where a user would take hold of the edge.
        const int x = before.getRight() + border.getRight() / 2;
        std::vector<std::string> press = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"};
        if (ctrl)
            press.insert(press.end(), {"keydown", "ctrl"});
        EXPECT_EQ(guitest::run_xdotool(press), 0);
        EXPECT_TRUE(wmtest::start_interactive_resize(
            reinterpret_cast<unsigned long>(top->getPeer()->getNativeHandle()), x, y, wmtest::kSizeRight));
        guitest::pump_pending();
        const int step = dx > 0 ? 20 : -20;
        // With dx 80 the pointer goes to 20, 40, 60 and 80 from the start, with -40 to -20 and
        // -40. A dx that is not a multiple of 20 would stop short and the wait below would fail.
        for (int moved = step; std::abs(moved) <= std::abs(dx); moved += step)
            EXPECT_EQ(guitest::run_xdotool({"mousemove", std::to_string(x + moved), std::to_string(y)}), 0);
        const bool done = guitest::pump_until([&] { return top->getWidth() == before.getWidth() + dx; });
        // Button and key are released even when the width was not reached, so that they are not
        // left down for what follows.
        std::vector<std::string> release = {"mouseup", "1"};
        if (ctrl)
            release.insert(release.end(), {"keyup", "ctrl"});
        EXPECT_EQ(guitest::run_xdotool(release), 0);
        guitest::pump_pending();
        return done;
    };
    ASSERT_TRUE(drag_edge(80, true)) << top->getBounds().toString();
    EXPECT_EQ(pc->getWidth(), patcherWidth) << "the patcher kept its width";
    EXPECT_EQ(f->getDrawer()->getWidth(), drawerWidth + 80);
    EXPECT_EQ(f->getDrawer()->getRememberedWidth(), drawerWidth + 80);

    // Without Ctrl the patcher takes the change.
    ASSERT_TRUE(drag_edge(-40, false)) << top->getBounds().toString();
    // Compared with the width from the first drag, which the drawer keeps while the patcher loses
    // 40.
    EXPECT_EQ(f->getDrawer()->getWidth(), drawerWidth + 80);
    EXPECT_EQ(pc->getWidth(), patcherWidth - 40);
}

} // namespace

namespace {

struct Listener {
    // First member, so that a Listener and its object share one address for the casts.
    object ob;
    long heard;
};

kiv_err listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    // Counts this one message and ignores others, such as those sent when an object is freed.
    if (msg == gensym("mousedown"))
        x->heard++;
    return 0;
}

TEST_F(PatcherFrameTest, AClosebuttonBoxTellsItsListenersOfAClickAndNeedsItsDictionary)
{
    ASSERT_EQ(closebutton_initclass(), 0);
    // The constructor itself, called without the dictionary (the kernel
    // would make one for a dictionary class).
    kivclass *k = class_findbyname(S("box"), S("closebutton"));
    ASSERT_NE(k, nullptr);
    using New = void *(*)(symbol *, long, atom *);
    // The stored function is cast back to the signature it is called with. Null means that no box
    // was made.
    EXPECT_EQ(kiv::fn_cast<New>(k->constructor.fn)(S("closebutton"), 0, nullptr), nullptr);

    _jbox *b = kivtest::canvas_box(p_, 10, 10, 13, 13, "");
    ASSERT_NE(b, nullptr);
    // Made the way the patcher makes a box: from its dictionary.
    _dictionary *d = dictionary_new();
    // The flag keeps the dictionary from freeing the patcher when the dictionary itself is freed
    // below.
    dictionary_appendobject_flags(d, S("#P"), &p_->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *x = static_cast<object *>(object_new_typed(S("box"), S("closebutton"), 1, &a));
    object_free(d);
    ASSERT_NE(x, nullptr);
    static kivclass *c = [] {
        // Made once per process, like the drawer controller's class, and without a constructor, so
        // the counters are set by hand.
        kivclass *k = class_new("t_cblistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(k, kiv::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *one = reinterpret_cast<Listener *>(object_alloc(c));
    auto *two = reinterpret_cast<Listener *>(object_alloc(c));
    one->heard = two->heard = 0;
    // Two listeners are attached to the same box, to show that a click reaches both and each of
    // them once.
    object_attach_byptr(&one->ob, x);
    object_attach_byptr(&two->ob, x);
    object_method(x, S("click"));
    EXPECT_EQ(one->heard, 1);
    EXPECT_EQ(two->heard, 1);
    // A view that cannot hold the button gets none (and leaks none).
    object_method(x, S("newpatcherview"), &one->ob);
    EXPECT_EQ(closebutton_button(reinterpret_cast<_jbox *>(x)), nullptr);
    // Listeners are detached while the box is still alive, then the box is freed, and the
    // listeners after it.
    object_detach_byptr(&one->ob, x);
    object_detach_byptr(&two->ob, x);
    object_free(x);
    object_free(&one->ob);
    object_free(&two->ob);
    object_free(b);
}

} // namespace
