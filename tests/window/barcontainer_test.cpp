// The positioner's edge rules, the bar containers glued below each other
// and between the side toolbars, sliding in and out, and the picture a
// container keeps of a removed bar.
#include <gtest/gtest.h>

#include "recording_animator.h"
#include "support/gui_harness.h"
#include "window/barcontainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

using P = ComponentPositioner;

struct PositionerCase {
    const char *name;
    P::ReferenceEdge edge;
    P::PositioningMode mode;
    int offset;
    juce::Rectangle<int> target, expected;
};

// The line is the reference's edge plus the offset. Moving keeps the size and puts the target's
// near side on the line: for "left move" it is 100 - 5 = 95, and a width of 30 gives x = 65.
// Stretching keeps the far side: for "right stretch" the line is 140, the right side stays at 200,
// and the width becomes 60. Where the far side already lies beyond the line, the size is 0 and the
// position is the line itself.
TEST(ComponentPositionerTest, EachEdgeMovesOrStretchesTheTarget)
{
    // The reference is (100, 50, 40, 30): left 100, right 140, top 50,
    // bottom 80.
    const juce::Rectangle<int> ref(100, 50, 40, 30);
    const PositionerCase cases[] = {
        {"left stretch: right edge to the line", P::leftEdge, P::stretchMode, 0, {20, 0, 50, 10}, {20, 0, 80, 10}},
        {"left stretch past the target's x", P::leftEdge, P::stretchMode, 0, {120, 0, 50, 10}, {100, 0, 0, 10}},
        {"left move", P::leftEdge, P::moveMode, -5, {0, 0, 30, 10}, {65, 0, 30, 10}},
        {"right stretch: left edge to the line", P::rightEdge, P::stretchMode, 0, {100, 0, 100, 10}, {140, 0, 60, 10}},
        {"right stretch never below 0", P::rightEdge, P::stretchMode, 0, {0, 0, 100, 10}, {140, 0, 0, 10}},
        {"right move", P::rightEdge, P::moveMode, 2, {0, 0, 30, 10}, {142, 0, 30, 10}},
        {"top stretch", P::topEdge, P::stretchMode, 0, {0, 10, 5, 20}, {0, 10, 5, 40}},
        {"top move", P::topEdge, P::moveMode, 0, {0, 0, 5, 20}, {0, 30, 5, 20}},
        {"bottom stretch", P::bottomEdge, P::stretchMode, 0, {0, 60, 5, 100}, {0, 80, 5, 80}},
        {"bottom move hidden by its height", P::bottomEdge, P::moveMode, -26, {0, 0, 5, 26}, {0, 54, 5, 26}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is checked twice, first as plain arithmetic and then through a live positioner
        // on two components, so that both ways must agree.
        EXPECT_EQ(P::placed(ref, c.target, c.edge, c.mode, c.offset), c.expected);
        juce::Component reference, target;
        reference.setBounds(ref);
        target.setBounds(c.target);
        P positioner(&reference, &target, c.edge, c.mode);
        positioner.setOffset(c.offset);
        positioner.updateBounds();
        EXPECT_EQ(target.getBounds(), c.expected);
    }
}

// Three toolbars and two stacked containers, as a frame holds them.
class BarContainerTest : public ::testing::Test {
protected:
    // The toolbars leave a gap from x = 30 to x = 570, which is 540 wide, and the top one ends at
    // y = 40. The expected bounds in the tests below follow from these numbers and the bar height
    // of 26.
    void SetUp() override
    {
        left.setBounds(0, 0, 30, 400);
        right.setBounds(570, 0, 30, 400);
        top.setBounds(0, 0, 600, 40);
        bar.setSize(100, 26);
        parent.setBounds(0, 0, 600, 400);
        for (auto *c : {&left, &right, &top})
            parent.addAndMakeVisible(c);
    }

    // A test's containers are locals of its body, so they are gone before these components they
    // refer to.
    juce::Component parent, left, right, top, bar;
    RecordingAnimator animator;
};

TEST_F(BarContainerTest, AHiddenContainerHidesUnderTheComponentAboveAndSpansTheToolbars)
{
    PatcherFrameBarContainerComponent c(nullptr, &left, &top, &right, &bar);
    parent.addAndMakeVisible(c);
    // Hidden means the bottom edges coincide: y = 40 - 26 = 14. The bar starts 100 wide and is
    // stretched to the container's 540.
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(30, 14, 540, 26));
    EXPECT_EQ(c.getBottom(), top.getBottom());
    EXPECT_FALSE(c.isShowingBar());
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(0, 0, 540, 26));

    c.animateBar(true, 0);
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(30, 40, 540, 26));
    EXPECT_TRUE(c.isShowingBar());
    EXPECT_TRUE(animator.runs.empty()) << "no animation below 1 ms";

    // The left toolbar grows: the left edge follows, the right edge stays.
    left.setSize(80, 400);
    // The width is what remains between the toolbars, 570 - 80 = 490. The container follows their
    // bounds without being told.
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(80, 40, 490, 26));
    right.setBounds(500, 0, 100, 400);
    EXPECT_EQ(c.getRight(), 500);
}

TEST_F(BarContainerTest, ContainersHangBelowEachOtherAndSlideWithTheirDurations)
{
    PatcherFrameBarContainerComponent upper(nullptr, &left, &top, &right, &bar);
    juce::Component second;
    second.setSize(10, 26);
    // The upper container takes the place of the top toolbar here, so the lower one is positioned
    // from wherever the upper one's bottom edge is. Being declared later, it is also destroyed
    // first.
    PatcherFrameBarContainerComponent lower(nullptr, &left, &upper, &right, &second);
    upper.animateBar(true, 150);
    ASSERT_EQ(animator.runs.size(), 1u);
    EXPECT_EQ(animator.runs[0].ms, 150);
    EXPECT_EQ(animator.runs[0].start, 3.0);
    EXPECT_EQ(animator.runs[0].end, 0.0);
    EXPECT_EQ(animator.runs[0].target, juce::Rectangle<int>(30, 40, 540, 26));
    // Still at the old place until the animator moves it.
    EXPECT_EQ(upper.getY(), 14);
    upper.animateBar(true, 150);
    EXPECT_EQ(animator.runs.size(), 1u) << "the same value twice starts nothing";

    animator.finishAll();
    EXPECT_EQ(upper.getY(), 40);
    // The lower one hangs below the upper one, hidden under it.
    EXPECT_EQ(lower.getY(), 66 - 26);
    lower.animateBar(true, 250);
    ASSERT_EQ(animator.runs.size(), 2u);
    EXPECT_EQ(animator.runs[1].ms, 250);
    animator.finishAll();
    EXPECT_EQ(lower.getY(), 66);

    upper.animateBar(false, 150);
    animator.finishAll();
    EXPECT_EQ(upper.getY(), 14);
    // The upper container's bottom is back at 14 + 26 = 40, so the lower one, still shown, lands
    // there with no run of its own.
    EXPECT_EQ(lower.getY(), 40) << "the lower bar follows the upper one up";
}

TEST_F(BarContainerTest, ARemovedBarStaysPaintedFromItsPicture)
{
    // A solid colour makes any pixel inside the bar a sufficient test. The bar is declared before
    // the container, so it outlives it.
    struct Red : juce::Component {
        void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::red); }
    } red;
    red.setSize(50, 26);
    PatcherFrameBarContainerComponent c(nullptr, &left, &top, &right, &red);
    c.animateBar(true, 0);
    EXPECT_FALSE(c.getSnapshot().isValid());
    // The picture has to be taken during this call, while the bar can still be painted: it was
    // invalid just before, and afterwards the bar has no parent.
    c.setBarComponent(nullptr);
    EXPECT_EQ(red.getParentComponent(), nullptr);
    ASSERT_TRUE(c.getSnapshot().isValid());
    // The image starts out cleared to transparent, so red at (10, 10) can only come from the
    // container painting its picture.
    juce::Image shown(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        // The inner block ends the Graphics object before the pixel is read, so that all drawing
        // has reached the image.
        juce::Graphics g(shown);
        c.paintEntireComponent(g, false);
    }
    EXPECT_EQ(shown.getPixelAt(10, 10), juce::Colours::red);
    EXPECT_FALSE(c.isShowingBar()) << "a container without a bar shows none";

    c.setBarComponent(&red);
    // With a bar in place again the picture is dropped, or the container would hold a stale one
    // beside the live bar.
    EXPECT_FALSE(c.getSnapshot().isValid());
}

} // namespace
