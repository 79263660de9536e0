// Speech bubbles, canvas markers, assistance and probes without a display:
// placements against a given area, fades on a clock the test moves, the
// tinge and target timelines, the assistance delays and the probe meter.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "files/prefkeys.h"
#include "patcher/jpatcher.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/assistance.h"
#include "view/boxcomponent.h"
#include "view/bubble.h"
#include "view/canvasmarkers.h"
#include "view/patchercomponent.h"
#include "view/signalprobe.h"
#include "window/clue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace {

using namespace kiv::view;
using Edge = MyBubbleComponent::Edge;

/* A balloon of a fixed content size: 50 by 20, 66 by 36 with the margins. */
struct FixedBubble : MyBubbleComponent {
    // A size that depends on no font lets the tests below state exact positions: the margins add 8
    // on each side, giving a body of 66 by 36.
    void getContentSize(int &w, int &h) override
    {
        w = 50;
        h = 20;
    }
    void paintContent(juce::Graphics &, int, int) override {}
};

// The area is shared by all bubbles, so it is set for one scope and cleared even when an ASSERT
// leaves the test early. The destructor sets an empty rectangle and not the former one, so scopes
// must not be nested.
struct AreaScope {
    explicit AreaScope(juce::Rectangle<int> a) { MyBubbleComponent::setAreaForTests(a); }
    ~AreaScope() { MyBubbleComponent::setAreaForTests({}); }
};

/* The body in screen pixels: where the content rectangle was placed. */
juce::Rectangle<int> body_of(const MyBubbleComponent &b)
{
    // The content rectangle is relative to the bubble's own top left, so the placement's position
    // is added to get screen pixels.
    return b.getContentRect() + b.getScreenPlacement().getPosition();
}

// The pointer sits on the body's edge that faces the target, so a bubble placed to the left has
// its pointer on the right.
TEST(BubblePlacementTest, SidePlacementTakesTheSideWithTheMostSpaceAndBelowOnATie)
{
    // In the first case the left has 900 pixels and above and below 390 each. The tip is 10 from
    // the target, 900 - 10 = 890, and the body ends 6 before it at 818 + 66 = 884. Its top is the
    // centre 400 less half of 36, which is 382. In the tie all four sides have 480.
    struct Case {
        const char *name;
        juce::Rectangle<int> area, target;
        Edge edge;
        juce::Point<int> tip, body;
    } cases[] = {
        // Near the right edge: most space left, pointer on the body's right.
        {"left", {0, 0, 1000, 800}, {900, 390, 40, 20}, Edge::right, {890, 400}, {818, 382}},
        {"right", {0, 0, 1000, 800}, {60, 390, 40, 20}, Edge::left, {110, 400}, {116, 382}},
        {"above", {0, 0, 1000, 800}, {480, 700, 40, 20}, Edge::bottom, {500, 690}, {467, 648}},
        {"below", {0, 0, 1000, 800}, {480, 60, 40, 20}, Edge::top, {500, 90}, {467, 96}},
        {"four-way tie", {0, 0, 1000, 1000}, {480, 480, 40, 40}, Edge::top, {500, 530},
         {467, 536}},
    };
    for (const Case &c : cases) {
        AreaScope area(c.area);
        FixedBubble b;
        b.setPosition(c.target);
        EXPECT_EQ(b.getPointerEdge(), c.edge) << c.name;
        EXPECT_EQ(b.getTip(), c.tip) << c.name;
        EXPECT_EQ(body_of(b).getPosition(), c.body) << c.name;
        EXPECT_EQ(body_of(b).getWidth(), 66) << c.name;
        // The whole component, pointer included, must lie in the area, not just the body.
        EXPECT_TRUE(c.area.contains(b.getScreenPlacement())) << c.name;
    }
}

TEST(BubblePlacementTest, SidePlacementKeepsABubbleThatDoesNotFitInsideTheArea)
{
    // Below wins, but the target hugs the right edge: the body would pass it.
    AreaScope area({0, 0, 120, 400});
    FixedBubble b;
    // Below has 400 - 30 = 370 pixels and wins. Centred on x = 105 the body would run from 72 to
    // 138, past the area's right edge at 120.
    b.setPosition({100, 20, 10, 10});
    EXPECT_EQ(b.getPointerEdge(), Edge::top);
    EXPECT_TRUE(juce::Rectangle<int>(0, 0, 120, 400).contains(b.getScreenPlacement()));
    // The bubble is shifted only as far as needed, so it ends exactly on the edge, and the pointer
    // stays on top.
    EXPECT_EQ(b.getScreenPlacement().getRight(), 120);
}

TEST(BubblePlacementTest, PointPlacementAtAnEdgeFollowsTheBias)
{
    // The tip is 5 pixels beside the point and the body 10 beyond the point. At x = 20 the right
    // side gives tip 25 and body 35; the left side gives tip 15 and a body from -61 to 5, which is
    // kept there although it leaves the area. At x = 980 a body on the right would end at 990 + 66
    // = 1056, so the left is taken.
    struct Case {
        int x, bias;
        Edge edge;
        int bodyX, tipX;
    } cases[] = {
        // At the left edge there is no room on the left: the right side, unless
        // the bias rules it out (-1), which leaves the left.
        {20, -1, Edge::right, -61, 15},
        {20, 0, Edge::left, 35, 25},
        {20, 1, Edge::left, 35, 25},
        // At the right edge only the left side fits, whatever the bias.
        {980, -1, Edge::right, 899, 975},
        {980, 0, Edge::right, 899, 975},
        {980, 1, Edge::right, 899, 975},
    };
    AreaScope area({0, 0, 1000, 800});
    for (const Case &c : cases) {
        FixedBubble b;
        b.setBias(c.bias);
        // The target is 32 by 32 and centred on the point, so neither side is preferred by the
        // target and only room and bias decide.
        b.setPosition(c.x, 400, {c.x - 16, 384, 32, 32});
        EXPECT_EQ(b.getPointerEdge(), c.edge) << c.x << " " << c.bias;
        EXPECT_EQ(body_of(b).getX(), c.bodyX) << c.x << " " << c.bias;
        EXPECT_EQ(b.getTip().x, c.tipX) << c.x << " " << c.bias;
        // Not above the target's centre: below it, the tip under the point.
        EXPECT_EQ(body_of(b).getY(), 384 + 32 + 8);
        // The tip is 5 below the point, the same distance it keeps sideways.
        EXPECT_EQ(b.getTip().y, 405);
    }
    // Left of the target's centre with room: the left, unless the bias is 1.
    FixedBubble b;
    // The target's centre is (512, 412), so the point is left of it and the body goes left with
    // the pointer on its right.
    b.setPosition(500, 400, {496, 396, 32, 32});
    EXPECT_EQ(b.getPointerEdge(), Edge::right);
    // A new bias takes effect with the next setPosition, so the bubble is placed again.
    b.setBias(1);
    b.setPosition(500, 400, {496, 396, 32, 32});
    EXPECT_EQ(b.getPointerEdge(), Edge::left);
}

TEST(BubblePlacementTest, TheCircleIsKeptInTheBoundsAndSidePlacementDropsIt)
{
    AreaScope area({0, 0, 1000, 800});
    FixedBubble b;
    // The circle belongs to point placement: it is set up before setPosition, and the placement
    // then has to make room for it.
    b.setUseCircle(true, 20.0f, 3.0f, MyBubbleComponent::kCircleRight, true);
    b.setPosition(500, 400, {496, 396, 32, 32});
    EXPECT_FALSE(b.getCircle().isEmpty());
    // The square is 40 wide, twice the 20 given above. The bubble's bounds must hold it whole, or
    // the circle would be clipped when painted.
    EXPECT_TRUE(b.getScreenPlacement().contains(juce::Rectangle<int>(475, 375, 40, 40)));
    EXPECT_EQ(b.getCircleColour(), juce::Colours::blue.withAlpha(0.3f));
    // The overload that takes only a target places by side, and the circle must be empty
    // afterwards although its use was never switched off.
    b.setPosition({480, 60, 40, 20});
    EXPECT_TRUE(b.getCircle().isEmpty());
}

TEST(BubbleTextTest, OutsideBytesAreCutOnACharacterAndBadBytesReplaced)
{
    // Null gives an empty string, so callers may pass text that is not there.
    EXPECT_EQ(bubble_text(nullptr), juce::String());
    // Percent signs come through unchanged, which shows that the text is not taken as a format
    // string.
    EXPECT_EQ(bubble_text("%s %n plain"), "%s %n plain");
    // The literals are split because a hex escape takes every hex digit that follows, so "\xffb"
    // would be read as one escape. The invalid byte becomes U+FFFD, whose UTF-8 form is the three
    // bytes EF BF BD.
    EXPECT_EQ(bubble_text("a\xff" "b"), juce::String::fromUTF8("a\xef\xbf\xbd" "b"));
    // A two-byte character across the limit is left out whole.
    std::string text(kBubbleTextMax - 1, 'x');
    // The first byte of the two-byte character is number kBubbleTextMax and the second is past it.
    // Cutting by bytes alone would leave half a character, so the result is one byte shorter than
    // the limit.
    text += "\xc3\xa9tail";
    const juce::String cut = bubble_text(text.c_str());
    EXPECT_EQ(cut.getNumBytesAsUTF8(), kBubbleTextMax - 1);
    EXPECT_TRUE(cut.containsOnly("x"));
}

/* ------------------------------------------------------------- fades */

struct ClockScope {
    // Milliseconds that move only when a test adds to them, so fades can be checked at exact
    // moments without sleeping.
    uint32_t now = 1000;
    ClockScope()
    {
        // The callback reads this object's member, so it must not outlive the scope; the
        // destructor takes it out again. The clock is shared by all message bubbles.
        MyBubbleMessageComponent::setClock([this] { return now; });
    }
    ~ClockScope() { MyBubbleMessageComponent::setClock(nullptr); }
};

TEST(BubbleFadeTest, ASecondDeleteMeDuringAFadeDoesNothingAndTheFadeEndsInDeletion)
{
    AreaScope area({0, 0, 1000, 800});
    ClockScope clock;
    // Made with new because a bubble deletes itself at the end of its fade. The SafePointer shows
    // when that has happened.
    auto *b = new MyBubbleMessageComponent();
    juce::Component::SafePointer<MyBubbleMessageComponent> safe(b);
    // No fade-in, so the bubble is at full opacity right after showAt, and 200 ms for the way out.
    b->setFadeTimes(0, 200);
    b->showAt({480, 60, 40, 20}, "fading");
    ASSERT_TRUE(b->isVisible());
    EXPECT_EQ(b->getOpacity(), 1.0);
    b->deleteMe();
    EXPECT_TRUE(b->isDeleting());
    EXPECT_EQ(b->getTargetOpacity(), 0.0);
    clock.now += 100;
    // The timer callback is called by hand: it works out the opacity from the clock, which now
    // stands 100 ms into a fade of 200.
    b->timerCallback(MyBubbleMessageComponent::kFadeTimer);
    const double half = b->getOpacity();
    EXPECT_GT(half, 0.0);
    EXPECT_LT(half, 1.0);
    // Again during the fade: the end stays where it was.
    b->deleteMe();
    // This makes 200 ms since the first deleteMe. If the second call had started the fade afresh,
    // only 100 ms of it would have passed and the opacity would still be above 0.
    clock.now += 100;
    b->timerCallback(MyBubbleMessageComponent::kFadeTimer);
    EXPECT_EQ(b->getOpacity(), 0.0);
    EXPECT_FALSE(b->isVisible());
    // The bubble is hidden at once but deleted later, from the message loop, so the loop has to
    // run before the pointer turns null.
    ASSERT_TRUE(guitest::pump_until([&] { return safe == nullptr; }));

    // Without a fade-out time it goes at once.
    auto *quick = new MyBubbleMessageComponent();
    juce::Component::SafePointer<MyBubbleMessageComponent> gone(quick);
    quick->showAt({480, 60, 40, 20}, "quick");
    // The same two stages hold here: hidden before deleteMe returns, deleted when the loop runs.
    quick->deleteMe();
    EXPECT_FALSE(quick->isVisible());
    ASSERT_TRUE(guitest::pump_until([&] { return gone == nullptr; }));
}

TEST(BubbleFadeTest, AFadeInRisesOverItsTimeOnTheClock)
{
    AreaScope area({0, 0, 1000, 800});
    ClockScope clock;
    MyBubbleMessageComponent b;
    b.setFadeTimes(250, 0);
    // Showing with a fade-in time makes the bubble visible at opacity 0 and sets the target to 1;
    // the timer does the rest.
    b.showAt({480, 60, 40, 20}, "rising");
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.getOpacity(), 0.0);
    EXPECT_EQ(b.getTargetOpacity(), 1.0);
    double last = 0;
    // Eight steps of 33 ms make 264, past the 250 of the fade, while seven make only 231. The last
    // step overshoots and must still end at exactly 1 with the timer stopped.
    for (int step = 0; step < 8; step++) {
        clock.now += 33;
        b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
        EXPECT_GE(b.getOpacity(), last);
        last = b.getOpacity();
    }
    EXPECT_EQ(b.getOpacity(), 1.0);
    EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kFadeTimer));
}

TEST(BubbleFadeTest, HoveringStopsTheDurationAndLeavingRestartsItWhole)
{
    AreaScope area({0, 0, 1000, 800});
    MyBubbleMessageComponent b;
    b.setMessageDuration(1500);
    b.showAt({480, 60, 40, 20}, "hover me");
    // The timer is started here by hand, so the test has it running whatever showAt did.
    b.startTimer(MyBubbleMessageComponent::kDurationTimer, 1500);
    auto src = juce::Desktop::getInstance().getMainMouseSource();
    // The event is built directly and passed to the handlers, since there is no real pointer over
    // the bubble. Its position is inside the bubble.
    const juce::MouseEvent e(src, {5.0f, 5.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &b, &b,
                             juce::Time::getCurrentTime(), {5.0f, 5.0f},
                             juce::Time::getCurrentTime(), 0, false);
    b.mouseEnter(e);
    EXPECT_TRUE(b.isMouseOver());
    EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));
    b.mouseExit(e);
    EXPECT_FALSE(b.isMouseOver());
    EXPECT_TRUE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));
    // The interval is the whole 1500 again and not what was left when the mouse came in.
    EXPECT_EQ(b.getTimerInterval(MyBubbleMessageComponent::kDurationTimer), 1500);
    // Its running out fades the bubble away (at once without a fade time).
    b.timerCallback(MyBubbleMessageComponent::kDurationTimer);
    EXPECT_FALSE(b.isVisible());
    b.stopTimer(MyBubbleMessageComponent::kDurationTimer);
}

TEST(BubbleTextLayoutTest, AWideTextWrapsAt250PixelsAndTheBubbleGrowsInHeight)
{
    AreaScope area({0, 0, 1000, 800});
    MyBubbleMessageComponent one, many;
    one.showAt({480, 60, 40, 20}, "short");
    juce::String wide;
    // Words are added until the line is at least 600 pixels wide in bold 13 point. At no more than
    // 250 pixels a line that needs three lines or more.
    while (juce::Font(13.0f, juce::Font::bold).getStringWidthFloat(wide) < 600)
        wide += "word ";
    many.showAt({480, 60, 40, 20}, wide);
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    one.getContentSize(w1, h1);
    many.getContentSize(w2, h2);
    EXPECT_LE(w2, MyBubbleMessageComponent::kMaxTextWidth);
    // The short text has one line, so h1 is the height of a line; the 2 pixels leave room for
    // rounding.
    EXPECT_GE(h2, 3 * h1 - 2);
    EXPECT_GT(many.getScreenPlacement().getHeight(), one.getScreenPlacement().getHeight());
    // The activity dot takes 11 pixels beside the text.
    one.setUseActivityIndicator(true, juce::Colours::yellow, juce::Colours::grey, false);
    int w3 = 0, h3 = 0;
    // The content size is asked again after the indicator is switched on, and it must be wider by
    // the indicator alone, with the same text.
    one.getContentSize(w3, h3);
    EXPECT_EQ(w3, w1 + MyBubbleMessageComponent::kIndicatorWidth);
}

TEST(BubbleTextLayoutTest, APulseLightsTheDotUntilItsTick)
{
    AreaScope area({0, 0, 1000, 800});
    MyBubbleMessageComponent b;
    // Switched on before showAt, so that showing the message is what lights the dot.
    b.setUseActivityIndicator(true, juce::Colours::yellow, juce::Colours::grey, false);
    b.showAt({480, 60, 40, 20}, "pulse");
    ActivityIndicator *dot = b.getActivityIndicator();
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->isLit());
    EXPECT_EQ(dot->getTimerInterval(), ActivityIndicator::kPulseMs);
    // One tick ends the pulse. Calling it directly spares the test the wait.
    dot->timerCallback();
    EXPECT_FALSE(dot->isLit());
    // Switching the indicator off also removes the component, so a pointer to the dot must not be
    // used after this.
    b.setUseActivityIndicator(false, {}, {}, false);
    EXPECT_EQ(b.getActivityIndicator(), nullptr);
}

/* -------------------------------------------------- markers on a view */

class MarkerTest : public kivtest::RealViewTest {};

TEST_F(MarkerTest, ATingeWaitsAtHalfAlphaThenFadesInTenStepsAndGoes)
{
    struct Case {
        bool hilite;
        int wait;
    } cases[] = {{true, TingeComponent::kHiliteWaitMs}, {false, TingeComponent::kObjectWaitMs}};
    for (const Case &c : cases) {
        // A tinge is known by a handle that is looked up each time, because it may delete itself
        // between two calls. The last argument makes it persistent.
        const long handle = pc()->tinge({10, 10, 40, 20}, c.hilite, false, false, false);
        juce::Component::SafePointer<TingeComponent> t(pc()->getTinge(handle));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getAlpha(), 0.5);
        EXPECT_FALSE(t->hasStarted());
        EXPECT_EQ(t->getTimerInterval(), c.wait);
        EXPECT_EQ(t->getBounds().getWidth(), 48); // grown by 4 on each side
        int ticks = 0;
        // The pointer is tested on each round since a tick may delete the tinge, and the limit of
        // 100 keeps a fade that never ends from hanging the test.
        while (t && t->isTimerRunning() && ticks < 100) {
            t->timerCallback();
            ticks++;
            if (t && ticks == 1) {
                // The first tick ends the wait and switches the timer to the short interval. It
                // counts among the ten.
                EXPECT_TRUE(t->hasStarted());
                EXPECT_EQ(t->getTimerInterval(), TingeComponent::kFadeStepMs);
            }
        }
        EXPECT_EQ(ticks, 10);
        ASSERT_TRUE(guitest::pump_until([&] { return t == nullptr; }));
        // Once the tinge is gone its handle finds nothing, so a caller may hold on to an old
        // handle and still ask.
        EXPECT_EQ(pc()->getTinge(handle), nullptr);
        // A stale handle only goes out of the table.
        pc()->fadeTingeAndDelete(handle);
    }
    // A persistent tinge never fades until told.
    const long kept = pc()->tinge({10, 10, 40, 20}, true, false, false, true);
    TingeComponent *t = pc()->getTinge(kept);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isTimerRunning());
    // For a persistent tinge this call does what the end of the wait does for the others: it
    // starts the fade at the step interval.
    pc()->fadeTingeAndDelete(kept);
    EXPECT_TRUE(t->hasStarted());
    EXPECT_EQ(t->getTimerInterval(), TingeComponent::kFadeStepMs);
}

TEST_F(MarkerTest, ATingesCornerIsNineCanvasUnitsAtEveryZoom)
{
    pc()->ZoomTo(2.0, false, 0, 0);
    const long handle = pc()->tinge({10, 10, 40, 20}, false, false, false, true);
    TingeComponent *t = pc()->getTinge(handle);
    ASSERT_NE(t, nullptr);
    // The corner is 9 * 2 = 18 pixels. The margin of 4 is in canvas units too, so the width is (40
    // + 8) * 2 = 96.
    EXPECT_FLOAT_EQ(t->getCornerSize(), 18.0f);
    EXPECT_EQ(t->getBounds().getWidth(), 96);
}

TEST_F(MarkerTest, TheTargetPulsesBetweenTwoAndEightTenthsAndIsReplaced)
{
    pc()->showTarget(30, 40);
    PaletteTargetComponent *t = pc()->getTarget();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTimerInterval(), PaletteTargetComponent::kPulseMs);
    EXPECT_EQ(t->getPosition(), juce::Point<int>(30, 40));
    // Each tick moves the alpha by 0.1, starting from 0.2, and the direction turns at 0.8 and at
    // 0.2. The thirteen values cover one full cycle and the first step of the next.
    const double expected[] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.3};
    for (double a : expected) {
        t->timerCallback();
        EXPECT_NEAR(t->getAlpha(), a, 1e-9);
    }
    juce::Component::SafePointer<PaletteTargetComponent> old(t);
    pc()->showTarget(50, 60);
    // The old target is gone as soon as showTarget returns, with no message loop between, so there
    // is never more than one.
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(pc()->getTarget()->getPosition(), juce::Point<int>(50, 60));
    pc()->hideTarget();
    EXPECT_FALSE(pc()->getTargetShown());
}

TEST_F(MarkerTest, TheDisableScreenCoversTheViewAsItIsResized)
{
    pc()->setPatcherDisabled(true);
    PatcherComponentDisableScreen *s = pc()->getDisableScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getBounds(), pc()->getLocalBounds());
    EXPECT_EQ(s->getParentComponent(), pc());
    // The screen gets its new bounds during the resize itself, so no strip of the view is left
    // uncovered.
    pc()->setSize(900, 700);
    EXPECT_EQ(s->getBounds(), juce::Rectangle<int>(0, 0, 900, 700));
    // Whatever is added later stays under it.
    juce::Component later;
    pc()->addAndMakeVisible(later);
    // JUCE paints children in index order, so the last index is the front. A newly added child
    // would normally take that place, and the screen has to move back above it.
    EXPECT_EQ(pc()->getIndexOfChildComponent(s), pc()->getNumChildComponents() - 1);
    pc()->removeChildComponent(&later);
    pc()->setPatcherDisabled(false);
    EXPECT_EQ(pc()->getDisableScreen(), nullptr);
}

TEST_F(MarkerTest, ABoxFreedUnderABadgeTakesTheBadgeAlong)
{
    _jbox *a = kivtest::canvas_box(p_, 10, 10, 60, 30);
    _jbox *b = kivtest::canvas_box(p_, 100, 10, 60, 30);
    ASSERT_TRUE(a && b);
    // The box components are made by pending work, so the loop runs before they are looked up.
    guitest::pump_pending();
    auto *ca = dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&a->b_ob));
    auto *cb = dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    ASSERT_TRUE(ca && cb);
    // The badge on a answers for b, the one on b for a.
    pc()->addDragoverFeedbackBadge(ca, &b->b_ob);
    // The badges are crossed on purpose: freeing one box then hits one badge through the box it
    // answers for and the other through the component it sits on.
    pc()->addDragoverFeedbackBadge(cb, &a->b_ob);
    ASSERT_NE(pc()->getDragoverFeedbackBadge(&a->b_ob), nullptr);
    object_free(&b->b_ob);
    guitest::pump_pending();
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&a->b_ob), nullptr);
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&b->b_ob), nullptr);
    // Painting what is left reads no freed box (AddressSanitizer).
    auto img = juce::Image(juce::Image::ARGB, 600, 500, true);
    juce::Graphics g(img);
    pc()->paintEntireComponent(g, false);
}

TEST_F(MarkerTest, ABadgeWithoutAnIconDrawsNothing)
{
    _jbox *a = kivtest::canvas_box(p_, 10, 10, 60, 30);
    guitest::pump_pending();
    auto *ca = dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&a->b_ob));
    ASSERT_NE(ca, nullptr);
    // The canvas box has no "drawdragoverfeedback": no icon is looked up.
    DragoverFeedbackBadgeComponent badge(ca, &a->b_ob, 16);
    badge.setBounds(0, 0, 16, 16);
    // The image starts fully transparent, so any pixel with alpha must have come from the badge.
    auto img = juce::Image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(img);
    badge.paintEntireComponent(g, false);
    // Asked after painting, so it also shows that painting did not fetch an icon.
    EXPECT_EQ(badge.getIcon(), nullptr);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

/* ------------------------------------------------------- assistance */

class AssistanceTest : public kivtest::RealViewTest {
protected:
    // Puts the assistance on a clock the test moves and records each hint, then makes two boxes
    // with inlets and outlets and lets their components appear.
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        AssistancePatcherComponentListener::setClock([this] { return now_; });
        kiv::window::clue_setobserver([this](long, const char *h, const char *t) {
            // A hint is recorded as "title|text" with null written as nothing, so a cleared hint
            // shows up as a lone "|".
            clue_.push_back(std::string(h ? h : "") + "|" + (t ? t : ""));
        });
        box_ = kivtest::canvas_box_with_lets(p_, 40, 40, 60, 30, 2, 2);
        other_ = kivtest::canvas_box_with_lets(p_, 200, 40, 60, 30, 2, 2);
        guitest::pump_pending();
    }
    void TearDown() override
    {
        // The current modifiers are global to JUCE and one test sets Command, so they are reset
        // here or later tests would run as if the key were held.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // The clock and the observer both capture this fixture, so they are removed before it is
        // destroyed.
        AssistancePatcherComponentListener::setClock(nullptr);
        kiv::window::clue_setobserver({});
        kivtest::RealViewTest::TearDown();
    }
    AssistancePatcherComponentListener *listener() const
    {
        return dynamic_cast<AssistancePatcherComponentListener *>(
            pc()->getListener(PatcherComponent::kAssistanceListener));
    }
    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }
    // Plays the mouse coming near a part of a box by calling what the view calls on hit testing,
    // so no event or pixel position is needed. The last argument is 0 in every call here.
    void enter(_jbox *b, _HitTestResult kind)
    {
        pc()->updateMouseNearParameters(kind, component(b), 0);
    }
    // With no component and nothing hit, the listener sees the mouse leaving whatever it was on.
    void leave() { pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0); }

    uint32_t now_ = 5000;
    std::vector<std::string> clue_;
    _jbox *box_ = nullptr;
    _jbox *other_ = nullptr;
};

TEST_F(AssistanceTest, TheDelayIsShortForTheSameBoxSoonAfter)
{
    // The delay is 200 ms when the mouse comes back to the same box soon enough, else 750. Soon
    // means under 1000 ms for an outlet, so 999 is short and 1000 is long, while for an inlet 1999
    // is still short and 2500 is not. Another box gets the long delay however soon it follows.
    struct Case {
        _HitTestResult kind;
        bool sameBox;
        uint32_t after;
        int delay;
    } cases[] = {
        {HITTEST_OUTLET, true, 500, 200},  {HITTEST_OUTLET, true, 999, 200},
        {HITTEST_OUTLET, true, 1000, 750}, {HITTEST_OUTLET, false, 500, 750},
        {HITTEST_INLET, true, 1500, 200},  {HITTEST_INLET, true, 1999, 200},
        {HITTEST_INLET, true, 2500, 750},  {HITTEST_INLET, false, 100, 750},
    };
    ASSERT_NE(listener(), nullptr);
    for (const Case &c : cases) {
        // The jump is far longer than either window, so what the last case left behind cannot
        // shorten the first delay of this one.
        now_ += 100000; // nothing recent
        enter(box_, c.kind);
        EXPECT_EQ(listener()->getTimerInterval(), 750);
        leave();
        now_ += c.after;
        // The clock moved between leaving and this second entry, so the case's time is counted
        // from when the mouse left.
        enter(c.sameBox ? box_ : other_, c.kind);
        EXPECT_EQ(listener()->getTimerInterval(), c.delay)
            << (c.kind == HITTEST_INLET ? "inlet" : "outlet") << " " << c.after;
        leave();
        // No timer is left running to fire into the next case.
        listener()->stopTimer();
    }
}

TEST_F(AssistanceTest, TheHintIsWrittenAtOnceAndCommandSuppressesHintAndBubble)
{
    enter(box_, HITTEST_OUTLET);
    ASSERT_FALSE(clue_.empty());
    EXPECT_EQ(clue_.back(), "connect|Click and drag to connect from the outlet");
    leave();
    // Leaving clears the hint by writing an empty one, not by staying silent.
    EXPECT_EQ(clue_.back(), "|");
    enter(box_, HITTEST_INLET);
    EXPECT_EQ(clue_.back(), "connect|Drag to connect from this inlet");
    leave();
    listener()->stopTimer();

    clue_.clear();
    // Set directly because no real key is held. TearDown puts the modifiers back.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::commandModifier);
    enter(box_, HITTEST_OUTLET);
    // The list was cleared just before, so an empty one proves that no hint was written at all,
    // not even a blank one.
    EXPECT_TRUE(clue_.empty());
    EXPECT_FALSE(listener()->isTimerRunning());
}

TEST_F(AssistanceTest, APresentationViewGetsTheHintButNoAssistance)
{
    object_attr_setlong(view_, gensym("presentation"), 1);
    guitest::pump_pending();
    enter(box_, HITTEST_OUTLET);
    EXPECT_EQ(clue_.back(), "connect|Click and drag to connect from the outlet");
    // The callback is run by hand in place of waiting for the delay, so the missing component is a
    // refusal and not a timer that has not fired yet.
    listener()->timerCallback();
    EXPECT_EQ(listener()->getAssistanceComponent(), nullptr);
}

TEST_F(AssistanceTest, AViewInNoKivWindowMakesTheComponentButNoBubble)
{
    enter(box_, HITTEST_OUTLET);
    listener()->timerCallback();
    AssistanceComponent *a = listener()->getAssistanceComponent();
    ASSERT_NE(a, nullptr);
    // The component is added to the view but stays hidden, and it holds no bubble, so anyone using
    // it must expect a null from getBubble.
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(a->getParentComponent(), pc());
    EXPECT_EQ(a->getBubble(), nullptr);
    leave();
    // Leaving removes the component at once, with no message loop in between.
    EXPECT_EQ(listener()->getAssistanceComponent(), nullptr);
}

/* ------------------------------------------------------------ probes */

TEST(ProbeMeterTest, OneSegmentPer3dBAndARedOneAtFullScale)
{
    // The meter has 12 segments of 3 dB. A level of 0.5 is about -6 dB, two segments down, which
    // leaves 10; 0.25 is about -12 dB and leaves 8; 0.001 is -60 dB and below the whole range.
    // Zero and negative levels have no logarithm and light nothing, and 2.0 stays at 12.
    struct Case {
        double level;
        int lit;
        bool red;
    } cases[] = {{1.0, 12, true}, {2.0, 12, true}, {0.5, 10, false}, {0.25, 8, false},
                 {0.001, 0, false}, {0.0, 0, false}, {-1.0, 0, false}};
    AreaScope area({0, 0, 1000, 800});
    for (const Case &c : cases) {
        // The count is checked on its own first, so a wrong number can be told from a fault in
        // laying out the segments.
        EXPECT_EQ(SignalBubbleMessageComponent::litSegments(c.level, 12), c.lit) << c.level;
        SignalBubbleMessageComponent b;
        b.setMargins(12, 8, 10);
        b.setMinimumWidth(53);
        b.showAt(100, 100, {84, 84, 32, 32}, "0.5000");
        b.setLevel(c.level);
        const auto segs = b.meterSegments();
        // The red segment comes on top of the 12, so full scale gives 13 and the red one is the
        // last.
        ASSERT_EQ(int(segs.size()), c.lit + (c.red ? 1 : 0)) << c.level;
        if (c.red)
            EXPECT_EQ(segs.back().colour, juce::Colour(255, 0, 0));
        if (c.lit == 12) {
            // The indices sit where the colour changes: green through segment 5, yellow from 6,
            // and orange by 9. They run from left to right.
            EXPECT_EQ(segs[0].colour, juce::Colour(0, 153, 0));
            EXPECT_EQ(segs[5].colour, juce::Colour(0, 153, 0));
            EXPECT_EQ(segs[6].colour, juce::Colour(214, 214, 0));
            EXPECT_EQ(segs[9].colour, juce::Colour(255, 153, 0));
            EXPECT_LT(segs[0].bounds.getX(), segs[1].bounds.getX());
            EXPECT_EQ(segs[0].bounds.getHeight(), 5);
        }
    }
}

class ProbeTest : public kivtest::RealViewTest {};

TEST_F(ProbeTest, ACordThatCannotBeProbedIsNotRemembered)
{
    // Two plain canvas boxes, so the cord between them carries nothing that the probe could show.
    _jbox *a = kivtest::canvas_box_with_lets(p_, 40, 40, 60, 30, 1, 1);
    _jbox *b = kivtest::canvas_box_with_lets(p_, 40, 140, 60, 30, 1, 1);
    object *cord = kivtest::cord_new(p_, a, 0, b, 0);
    ASSERT_NE(cord, nullptr);
    guitest::pump_pending();
    auto *line = pc()->cordComponentFromCord(cord);
    ASSERT_NE(line, nullptr);
    auto *probe = dynamic_cast<SignalProbePatcherComponentListener *>(
        pc()->getListener(PatcherComponent::kSignalProbeListener));
    ASSERT_NE(probe, nullptr);
    // Tried with probing off and on: the cord must be turned down for what it is, not only because
    // the switch is off.
    for (char enable : {0, 1}) {
        g_kiv_probeenable = enable;
        pc()->updateMouseNearParameters(HITTEST_LINE, line, 0);
        // The listener must not keep the line, show a bubble or start its timer, or it would go on
        // polling a cord it cannot read.
        EXPECT_EQ(probe->getProbedLine(), nullptr);
        EXPECT_EQ(probe->getBubble(), nullptr);
        EXPECT_FALSE(probe->isTimerRunning());
        pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        // Checked after the mouse has left, so the refused cord has not switched the listener to
        // probing without a bubble either.
        EXPECT_FALSE(probe->getProbeWithoutBubble());
    }
    // The switch is a global, so it is turned off again for the tests that run after this one.
    g_kiv_probeenable = 0;
}

} // namespace
