// The component tree of a patcher view: layers and their bands, zoom and
// the world, the canvas extent and scrolling, the background and grid, the
// visibility of boxes and cords under lock and presentation, and (under a
// display) focus, animated lock and automatic scrolling.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "files/preferences.h"
#include "graphics/jgraphics.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv::view;
using kivtest::PlainBoxComponent;

// A box component that counts its layouts and paints.
class CountingBox : public PlainBoxComponent {
public:
    using PlainBoxComponent::PlainBoxComponent;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override
    {
        ++layouts;
        PlainBoxComponent::getBoundsCanvasRelative(x, y, w, h);
    }
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override
    {
        ++paints;
        PlainBoxComponent::paint(g, t);
    }
    int layouts = 0;
    int paints = 0;
};

class PatcherComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_views();
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        p_ = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        view_ = kivtest::recording_view_new(p_, "v");
        pc_ = std::make_unique<PatcherComponent>(&p_->p_ob, &view_->ob);
        pc_->setSize(400, 300);
        pc_->setVisible(true); // hit tests start at a visible component
    }

    void TearDown() override
    {
        PatcherViewport::setClock(nullptr);
        window_.reset();
        pc_.reset();
        guitest::pump_pending();
        if (view_)
            object_free(&view_->ob);
        if (p_)
            object_free(&p_->p_ob);
    }

    template <class T = PlainBoxComponent>
    T *add_box(double x, double y, double w, double h, const std::string &extra = "")
    {
        _jbox *b = kivtest::canvas_box(p_, x, y, w, h, extra);
        EXPECT_NE(b, nullptr);
        if (!b)
            return nullptr;
        auto *c = new T(pc_.get(), &b->b_ob);
        pc_->addBoxComponent(&b->b_ob, c);
        return c;
    }

    PatcherViewport &vp() { return *pc_->getViewport(); }
    juce::Point<int> viewPos() { return {vp().getViewPositionX(), vp().getViewPositionY()}; }

    // The point of the content component where a canvas point is.
    juce::Point<int> contentPoint(double x, double y)
    {
        int px, py;
        pc_->canvasToComponentPosition(pc_->getContentComponent(), x, y, px, py);
        return {px, py};
    }

    void show(const char *title, int w = 400, int h = 300)
    {
        window_ = std::make_unique<guitest::TestWindow>(title, *pc_, w, h);
        ASSERT_TRUE(window_->waitShown());
    }

    _jpatcher *p_ = nullptr;
    kivtest::RecordingView *view_ = nullptr;
    std::unique_ptr<PatcherComponent> pc_;
    std::unique_ptr<guitest::TestWindow> window_;
};

TEST_F(PatcherComponentTest, SixLayersInTheWorldInsideTheScrolledContent)
{
    PatcherContentComponent *content = pc_->getContentComponent();
    PatcherWorldComponent *world = pc_->getWorldComponent();
    EXPECT_EQ(vp().getViewedComponent(), content);
    EXPECT_EQ(world->getParentComponent(), content);
    ASSERT_EQ(world->getNumChildComponents(), PatcherComponent::kNumLayers);
    for (int i = 0; i < PatcherComponent::kNumLayers; ++i) {
        auto *layer = pc_->getLayer(static_cast<PatcherComponent::Layer>(i));
        EXPECT_EQ(world->getChildComponent(i), layer) << i;
        EXPECT_EQ(layer->getBounds(), juce::Rectangle<int>(0, 0, kWorldSize, kWorldSize)) << i;
    }
    EXPECT_EQ(world->getWidth(), kWorldSize);
    bool self, children;
    pc_->getLayer(PatcherComponent::kCordLayer)->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);
    pc_->getLayer(PatcherComponent::kBoxLayer)->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(!self && children);
    EXPECT_TRUE(content->getWantsKeyboardFocus());
    EXPECT_TRUE(content->isKeyboardFocusContainer());
    EXPECT_FALSE(vp().getWantsKeyboardFocus());
}

TEST_F(PatcherComponentTest, BandsKeepTheOrderOfOneLayerForPaintingAndHits)
{
    std::vector<PlainBoxComponent *> boxes;
    for (int i = 0; i < 1100; ++i)
        boxes.push_back(add_box(10 + (i % 7), 10, 50, 50));
    pc_->initBoundsAndVisibility();
    PatcherLayerComponent *layer = pc_->getLayer(PatcherComponent::kBoxLayer);
    EXPECT_EQ(layer->getNumItems(), 1100);
    EXPECT_EQ(layer->getNumBands(), 3);
    EXPECT_EQ(layer->getNumChildComponents(), 3);
    // The last made is on top of them all, across bands.
    const juce::Point<int> p = pc_->getLocalPoint(pc_->getContentComponent(), contentPoint(30, 30));
    EXPECT_EQ(pc_->getComponentAt(p), boxes.back());
    // Freeing one takes it out at once and deletes it later.
    juce::Component::SafePointer<juce::Component> gone(boxes.back());
    EXPECT_TRUE(pc_->freeBoxComponent(static_cast<object *>(boxes.back()->getObject())));
    EXPECT_EQ(pc_->getComponentAt(p), boxes[1098]);
    EXPECT_NE(gone.getComponent(), nullptr);
    guitest::pump_pending();
    EXPECT_EQ(gone.getComponent(), nullptr);
    EXPECT_EQ(pc_->getBoxComponents().size(), 1099u);
}

TEST_F(PatcherComponentTest, BackgroundBoxesGoToTheBackLayer)
{
    auto *bg = add_box(0, 0, 10, 10, R"("background": 1)");
    auto *fg = add_box(0, 0, 10, 10);
    EXPECT_TRUE(pc_->getLayer(PatcherComponent::kBackgroundBoxLayer)->holds(bg));
    EXPECT_TRUE(pc_->getLayer(PatcherComponent::kBoxLayer)->holds(fg));
    EXPECT_EQ(pc_->boxComponentFromBox(static_cast<object *>(bg->getObject())), bg);
}

TEST_F(PatcherComponentTest, CanvasExtentFollowsBoxesAndTheScrolledView)
{
    add_box(-100, -50, 40, 40);
    add_box(1000, 800, 50, 50);
    pc_->initBoundsAndVisibility();
    PatcherContentComponent *content = pc_->getContentComponent();
    // Left and top reach the negative box; the canvas origin sits there.
    EXPECT_EQ(contentPoint(-100, -50), juce::Point<int>(0, 0));
    EXPECT_GE(content->getWidth(), 1150);
    EXPECT_GE(content->getHeight(), 900);
    // Scrolled past every box the canvas grows to the visible edges.
    pc_->scrollViewportTo(1050, 850, false);
    pc_->doUpdateBounds();
    const int right = viewPos().x + vp().getViewWidth();
    EXPECT_LE(right, content->getWidth());
    EXPECT_GE(content->getWidth(), contentPoint(1050, 0).x);
}

TEST_F(PatcherComponentTest, ZoomAnchorsAPointTheSelectionOrTheVisibleCentre)
{
    auto *far = add_box(2000, 1500, 100, 100);
    add_box(0, 0, 10, 10);
    add_box(6000, 6000, 10, 10); // room to centre the selection
    pc_->initBoundsAndVisibility();

    // Around a point: that point stays under the same viewport pixel.
    pc_->scrollViewportTo(500, 400, false);
    const juce::Point<int> before = contentPoint(600, 450) - viewPos();
    pc_->ZoomTo(2, true, 600, 450);
    EXPECT_EQ(pc_->getZoomFactor(), 2.0);
    EXPECT_EQ(contentPoint(600, 450) - viewPos(), before);

    // The selection's centre lands at the viewport's centre.
    pc_->getSelectedBoxSet().addToSelection(far);
    pc_->ZoomTo(1.5, false, 0, 0);
    const juce::Point<int> centre = contentPoint(2050, 1550) - viewPos();
    EXPECT_NEAR(centre.x, vp().getViewWidth() / 2, 1);
    EXPECT_NEAR(centre.y, vp().getViewHeight() / 2, 1);

    // Nothing selected: the canvas point at the visible centre stays there.
    pc_->getSelectedBoxSet().deselect(far);
    double cx, cy;
    pc_->componentPositionToCanvas(pc_->getContentComponent(),
                                   viewPos().x + vp().getViewWidth() / 2,
                                   viewPos().y + vp().getViewHeight() / 2, cx, cy);
    pc_->ZoomTo(3, false, 0, 0);
    const juce::Point<int> kept = contentPoint(cx, cy) - viewPos();
    EXPECT_NEAR(kept.x, vp().getViewWidth() / 2, 2);
    EXPECT_NEAR(kept.y, vp().getViewHeight() / 2, 2);
}

TEST_F(PatcherComponentTest, AZoomRequestWithinAThousandthRelaysOutNothing)
{
    auto *box = add_box<CountingBox>(10, 10, 20, 20);
    pc_->initBoundsAndVisibility();
    pc_->ZoomTo(2, false, 0, 0);
    const int layouts = box->layouts;
    pc_->ZoomTo(2.0009, false, 0, 0);
    pc_->ZoomTo(1.9995, true, 10, 10);
    EXPECT_EQ(box->layouts, layouts);
    EXPECT_EQ(pc_->getZoomFactor(), 2.0);
    pc_->ZoomTo(1.005, false, 0, 0);
    EXPECT_EQ(pc_->getZoomFactor(), 1.0);
    EXPECT_GT(box->layouts, layouts);
}

TEST_F(PatcherComponentTest, AZoomRequestWithinAThousandthPaintsNothing)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    auto *box = add_box<CountingBox>(10, 10, 20, 20);
    pc_->initBoundsAndVisibility();
    show("kiv zoom paints");
    ASSERT_TRUE(guitest::pump_until([&] { return box->paints > 0; }));
    guitest::pump_pending();
    const int paints = box->paints;
    pc_->ZoomTo(1.0004, false, 0, 0);
    guitest::pump_pending();
    EXPECT_EQ(box->paints, paints);
}

TEST_F(PatcherComponentTest, AtZoomFourABoxFarRightIsPaintedAndHit)
{
    auto *box = add_box(9000, 20, 30, 30);
    pc_->initBoundsAndVisibility();
    pc_->ZoomTo(4, false, 0, 0);
    pc_->scrollViewportTo(8990, 10, false);
    // Within the world: a 2^16 world ends at canvas 8,192 at zoom 4.
    const juce::Rectangle<int> b = box->getBounds();
    EXPECT_EQ(b.getWidth(), 120);
    EXPECT_EQ(b.getX(), kWorldOrigin + 36000);
    const juce::Point<int> inside =
        pc_->getLocalPoint(pc_->getContentComponent(), contentPoint(9015, 35));
    ASSERT_TRUE(pc_->getLocalBounds().contains(inside));
    EXPECT_EQ(pc_->getComponentAt(inside), box);
    EXPECT_EQ(guitest::colour_at(*pc_, inside), juce::Colours::darkgrey);
}

TEST_F(PatcherComponentTest, BackgroundColoursWithoutAWindow)
{
    pc_->initBoundsAndVisibility();
    _jrgba locked{0.2, 0.4, 0.6, 1};
    ASSERT_EQ(jpatcher_set_bgcolor(&p_->p_ob, &locked), 0);
    object_attr_setdouble_array(&p_->p_ob, gensym("editing_bgcolor"), 4,
                                std::vector<double>{1, 1, 0.8, 1}.data());
    p_->p_gridsize.x = p_->p_gridsize.y = 0; // the setter keeps sizes above 1
    PatcherContentComponent &content = *pc_->getContentComponent();
    const juce::Colour editingColour = juce::Colour::fromFloatRGBA(1, 1, 0.8f, 1);
    // Unlocked: the editing colour from the canvas origin on.
    EXPECT_EQ(guitest::colour_at(content, contentPoint(50, 50)), editingColour);
    // Locked: the patcher's background everywhere.
    view_->locked = 1;
    pc_->updateVisibilityOfContent(false, false);
    EXPECT_EQ(guitest::colour_at(content, contentPoint(50, 50)),
              juce::Colour::fromFloatRGBA(0.2f, 0.4f, 0.6f, 1));
}

TEST_F(PatcherComponentTest, GridBrushAndHugeCells)
{
    PatcherContentComponent &content = *pc_->getContentComponent();
    jpatcher_set_gridsize(&p_->p_ob, 7, 10.5);
    content.makeGridBrushImageCurrent();
    ASSERT_TRUE(content.getBrushImage().isValid());
    EXPECT_EQ(content.getBrushImage().getWidth(), 511);
    EXPECT_EQ(content.getBrushImage().getHeight(), 515);
    EXPECT_DOUBLE_EQ(content.getBrushResidueY(), 0.5);
    // A 10,000-unit cell at zoom 4: lines drawn directly, no brush at all.
    jpatcher_set_gridsize(&p_->p_ob, 10000, 10000);
    pc_->ZoomTo(4, false, 0, 0);
    content.makeGridBrushImageCurrent();
    EXPECT_FALSE(content.getBrushImage().isValid());
    EXPECT_TRUE(content.drawsGridDirectly());
    pc_->initBoundsAndVisibility();
    (void)guitest::colour_at(content, {0, 0}); // paints without a brush
    // No grid: no cells.
    p_->p_gridsize.x = 0; // the setter keeps sizes above 1
    content.makeGridBrushImageCurrent();
    EXPECT_EQ(content.getBrushCellWidth(), 0);
}

TEST_F(PatcherComponentTest, AnAnimatedScrollEndsOnTargetAfterALateTick)
{
    for (int i = 0; i < 4; ++i)
        add_box(i * 1000, i * 1000, 20, 20);
    pc_->initBoundsAndVisibility();
    int64_t now = 5000;
    PatcherViewport::setClock([&] { return now; });
    vp().setViewPosition(900, 700, 200);
    EXPECT_TRUE(vp().isScrollAnimating());
    EXPECT_EQ(viewPos(), juce::Point<int>(900, 700)); // readers see the target
    now += 33;
    vp().timerCallback();
    EXPECT_TRUE(vp().isScrollAnimating());
    EXPECT_GT(vp().getViewPosition().x, 0);
    EXPECT_LT(vp().getViewPosition().x, 900);
    now += 1000; // late
    vp().timerCallback();
    EXPECT_FALSE(vp().isScrollAnimating());
    EXPECT_EQ(vp().getViewPosition(), juce::Point<int>(900, 700));
}

TEST_F(PatcherComponentTest, ScrollToShowMovesOnlyWhenNeeded)
{
    for (int i = 0; i < 4; ++i)
        add_box(i * 1000, i * 1000, 20, 20);
    pc_->initBoundsAndVisibility();
    const juce::Point<int> start = viewPos();
    pc_->scrollViewportToShow({10, 10, 50, 50}, false);
    EXPECT_EQ(viewPos(), start);
    // Wider than the visible area: its left edge shows.
    pc_->scrollViewportToShow({1500, 1500, 2000, 20}, false);
    EXPECT_EQ(viewPos().x, contentPoint(1500, 0).x);
}

// The desktop's scroll multiplier scales a wheel step: twice the default
// scrolls twice as far, the default as far as JUCE's own viewport.
TEST_F(PatcherComponentTest, TheScrollMultiplierScalesAWheelStep)
{
    for (int i = 0; i < 4; ++i)
        add_box(i * 1000, i * 1000, 20, 20);
    pc_->initBoundsAndVisibility();
    auto step_down = [&](double multiplier) {
        jgraphics_setscrollmultiplier(multiplier);
        vp().setViewPosition(500, 500);
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f},
                                 {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                                 0.0f, &vp(), &vp(), now, {10.0f, 10.0f}, now, 1, false);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = -50.0f / 256.0f; // one notch of an X11 wheel, down
        vp().mouseWheelMove(e, wheel);
        return vp().getViewPositionY() - 500;
    };
    const int juce_step = juce::roundToInt(50.0f / 256.0f * 14.0f * 16.0f);
    struct Case {
        double multiplier;
        int scrolled;
    } cases[] = {{6, juce_step}, {12, 2 * juce_step}, {3, juce_step / 2}};
    for (const Case &c : cases)
        EXPECT_NEAR(step_down(c.multiplier), c.scrolled, 1) << c.multiplier;
    jgraphics_setscrollmultiplier(6);
}

TEST_F(PatcherComponentTest, SnapMarginPreferenceStoresNoNegative)
{
    if (!preferences_class())
        GTEST_SKIP() << "no preference store";
    ASSERT_EQ(preferences_setlong("patcher_boxsnapmargin", 5), 0);
    EXPECT_EQ(PatcherComponent::s_boxsnapmargin, 5);
    EXPECT_EQ(preferences_getlong("patcher_boxsnapmargin"), 5);
    ASSERT_EQ(preferences_setlong("patcher_boxsnapmargin", -3), 0);
    EXPECT_EQ(PatcherComponent::s_boxsnapmargin, 0);
    PatcherComponent::s_boxsnapmargin = 2;
}

// A file may place boxes as far away as a double reaches: the canvas then
// spans the whole world, wider than the toolkit's fixed-point clipping can
// hold, and its background must still paint (unlocked, with the device
// frame, and locked) without overflowing.
TEST_F(PatcherComponentTest, ACanvasStretchedByFarAwayBoxesPaintsItsBackground)
{
    add_box(1e308, -1e308, 50, 1e300);
    add_box(-1e308, 1e308, 40, 40);
    pc_->initBoundsAndVisibility();
    PatcherContentComponent *content = pc_->getContentComponent();
    ASSERT_GT(content->getWidth(), 1 << 23) << "the canvas reaches across the world";
    for (const long locked : {0L, 1L}) {
        view_->locked = locked;
        pc_->updateVisibilityOfContent(false, false);
        for (const juce::Point<int> at : {juce::Point<int>(0, 0), viewPos(),
                                          juce::Point<int>(content->getWidth() - 50,
                                                           content->getHeight() - 50)}) {
            const juce::Image shot =
                content->createComponentSnapshot(juce::Rectangle<int>(at.x, at.y, 40, 40));
            EXPECT_TRUE(shot.isValid()) << locked;
        }
    }
}

// Under a display: the window, its focus and real input.
class PatcherWindowTest : public PatcherComponentTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherComponentTest::SetUp();
    }
};

// Remembers the keys the content sees (it passes them on unhandled).
struct KeySpy : juce::KeyListener {
    bool keyPressed(const juce::KeyPress &key, juce::Component *) override
    {
        keys.push_back(key);
        return false;
    }
    std::vector<juce::KeyPress> keys;
};

TEST_F(PatcherWindowTest, AfterTheFocusStepATypedKeyReachesTheContent)
{
    add_box(10, 10, 20, 20);
    pc_->initBoundsAndVisibility();
    show("kiv canvas keys");
    KeySpy spy;
    PatcherContentComponent &content = *pc_->getContentComponent();
    content.addKeyListener(&spy);
    ASSERT_TRUE(guitest::focus_window("kiv canvas keys", content));
    EXPECT_TRUE(content.hasKeyboardFocus(false));
    ASSERT_EQ(guitest::run_xdotool({"key", "x"}), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return !spy.keys.empty(); }));
    content.removeKeyListener(&spy);
    ASSERT_FALSE(spy.keys.empty());
    EXPECT_EQ(spy.keys[0].getTextCharacter(), 'x');
}

TEST_F(PatcherWindowTest, AnAnimatedLockEndsWithShownBoxesOpaqueAndHiddenOnesGone)
{
    auto *shown = add_box(20, 20, 40, 40);
    auto *hidden = add_box(100, 20, 40, 40, R"("hidden": 1)");
    auto *farHidden = add_box(3000, 3000, 40, 40, R"("hidden": 1)");
    object_attr_setlong(&p_->p_ob, gensym("boxanimatetime"), 150);
    pc_->initBoundsAndVisibility();
    show("kiv canvas lock");
    guitest::pump_pending();
    EXPECT_TRUE(hidden->isVisible());
    view_->locked = 1;
    pc_->updateVisibilityOfContent(true, false);
    // Out of sight: switched at once, not faded.
    EXPECT_FALSE(farHidden->isVisible());
    auto &animator = juce::Desktop::getInstance().getAnimator();
    ASSERT_TRUE(guitest::pump_until([&] { return !animator.isAnimating(); }));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->getAlpha(), 1.0f);
    EXPECT_FALSE(hidden->isVisible());
    // Unlocked again, the hidden box comes back opaque.
    view_->locked = 0;
    pc_->updateVisibilityOfContent(true, false);
    ASSERT_TRUE(guitest::pump_until([&] { return !animator.isAnimating(); }));
    EXPECT_TRUE(hidden->isVisible());
    EXPECT_EQ(hidden->getAlpha(), 1.0f);
}

TEST_F(PatcherWindowTest, HoldingTheMouseBeyondTheRightEdgeKeepsScrolling)
{
    add_box(10, 10, 20, 20);
    add_box(4000, 10, 20, 20);
    pc_->initBoundsAndVisibility();
    show("kiv canvas autoscroll");
    ASSERT_TRUE(guitest::focus_window("kiv canvas autoscroll", *pc_->getContentComponent()));
    std::vector<int> seen;
    const juce::Point<int> from = guitest::screen_point(vp(), {200, 150});
    const juce::Point<int> past = guitest::screen_point(vp(), {vp().getViewWidth() + 60, 150});
    // One xdotool holds the button until it is ended: the X server lets go
    // of it then.
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string fx = std::to_string(from.x), fy = std::to_string(from.y);
        const std::string px = std::to_string(past.x), py = std::to_string(past.y);
        execlp("xdotool", "xdotool", "mousemove", fx.c_str(), fy.c_str(), "mousedown", "1",
               "mousemove", px.c_str(), py.c_str(), "sleep", "30", "mouseup", "1",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int last = viewPos().x;
    const bool stepped = guitest::pump_until([&] {
        const int x = viewPos().x;
        if (x != last) {
            seen.push_back(x - last);
            last = x;
        }
        return seen.size() >= 3;
    });
    kill(pid, SIGTERM);
    guitest::finish(pid);
    guitest::run_xdotool({"mouseup", "1"});
    ASSERT_TRUE(stepped) << "steps seen: " << seen.size();
    // 60 pixels past the edge: a fifth of that a step (a busy machine may
    // run two ticks between two looks, never part of one).
    for (int step : seen) {
        EXPECT_GT(step, 0);
        EXPECT_EQ(step % 12, 0) << step;
    }
}

} // namespace
