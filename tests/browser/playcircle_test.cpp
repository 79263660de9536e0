// The play circle: its ring and icon drawn on images, what a click tells
// its owner, and the "playcircle" box's turn of the ring on the test clock.
#include <gtest/gtest.h>

#include "browser/views/playcircle.h"
#include "kiv.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"

#include <string>
#include <vector>

namespace {

using kiv::browser::PlayCircleComponent;

symbol *S(const char *s)
{
    return gensym(s);
}

struct Owner {
    object ob;
};
kivclass *s_owner = nullptr;
std::vector<std::string> g_heard;

void owner_resume(Owner *, symbol *id, PlayCircleComponent *c)
{
    g_heard.push_back(std::string("resume '") + (id ? id->name : "<null>") + "'" + (c ? " circle" : ""));
}
void owner_pause(Owner *)
{
    g_heard.push_back("pause");
}

object *new_owner()
{
    if (!s_owner) {
        s_owner = class_new("kivtestplaycircleowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(s_owner, kivtest::M(owner_resume), "resume", A_CANT, 0);
        class_addmethod(s_owner, kivtest::M(owner_pause), "pause", A_CANT, 0);
        class_register(S("nobox"), s_owner);
    }
    return object_alloc(s_owner);
}

juce::Image draw(PlayCircleComponent &c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

bool same(const juce::Image &a, const juce::Image &b)
{
    for (int y = 0; y < a.getHeight(); y++)
        for (int x = 0; x < a.getWidth(); x++)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

bool grey(juce::Colour c)
{
    return c.getAlpha() > 200 && std::abs(int(c.getRed()) - 160) < 40 && c.getRed() == c.getBlue();
}

class PlayCircleTest : public ::testing::Test {
protected:
    void SetUp() override { g_heard.clear(); }
    void TearDown() override { g_heard.clear(); }
};

TEST_F(PlayCircleTest, NothingPlayedDrawsTheWholeRingLikeDone)
{
    PlayCircleComponent c(nullptr);
    c.setSize(22, 22);
    c.setProgress(0);
    const juce::Image none = draw(c);
    c.setProgress(1);
    EXPECT_TRUE(same(none, draw(c)));
    c.setProgress(0.25);
    const juce::Image quarter = draw(c);
    EXPECT_FALSE(same(none, quarter));
    // A quarter from angle 0 (the top) clockwise: the top is coloured, the
    // left side still shows the grey ring under it.
    EXPECT_FALSE(grey(quarter.getPixelAt(11, 2)));
    EXPECT_TRUE(grey(quarter.getPixelAt(2, 11))) << quarter.getPixelAt(2, 11).toDisplayString(true);
    EXPECT_FALSE(grey(none.getPixelAt(2, 11)));
}

TEST_F(PlayCircleTest, RingAndIconGeometryOfTheSmallBox)
{
    const juce::Rectangle<float> r = PlayCircleComponent::iconBounds(22, 22);
    EXPECT_NEAR(r.getX(), 7.66, 0.01);
    EXPECT_NEAR(r.getY(), 7.0, 0.01);
    EXPECT_NEAR(r.getWidth(), 6.68, 0.01);
    EXPECT_NEAR(r.getHeight(), 8.0, 0.01);
    // Nothing negative for a tiny circle.
    EXPECT_EQ(PlayCircleComponent::iconBounds(2, 2).getWidth(), 0);

    PlayCircleComponent c(nullptr);
    c.setSize(22, 22);
    const juce::Image play = draw(c);
    // Ring of radius 9.5 round (11, 11), three pixels wide: drawn at the
    // ring, clear between ring and icon and outside it.
    EXPECT_GT(play.getPixelAt(11, 2).getAlpha(), 200);
    EXPECT_GT(play.getPixelAt(20, 11).getAlpha(), 200);
    EXPECT_EQ(play.getPixelAt(11, 5).getAlpha(), 0);
    EXPECT_EQ(play.getPixelAt(0, 0).getAlpha(), 0);
    // The play triangle fills its left middle; pause bars leave a gap.
    EXPECT_GT(play.getPixelAt(10, 11).getAlpha(), 200);
    c.setState(1);
    const juce::Image pause = draw(c);
    EXPECT_GT(pause.getPixelAt(9, 11).getAlpha(), 200);
    // The gap between the bars (10.3 to 11.7) leaves pixels 10 and 11 two
    // thirds clear.
    EXPECT_LT(pause.getPixelAt(10, 11).getAlpha(), 128);
    EXPECT_LT(pause.getPixelAt(11, 11).getAlpha(), 128);
    EXPECT_GT(pause.getPixelAt(13, 11).getAlpha(), 200);
}

TEST_F(PlayCircleTest, ClicksTellTheOwnerResumeThenPause)
{
    object *owner = new_owner();
    struct Case {
        const char *id;
        std::vector<std::string> heard;
    } cases[] = {
        {"", {"resume '' circle", "pause"}},
        {"kick.wav", {"resume 'kick.wav' circle", "pause"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        g_heard.clear();
        PlayCircleComponent c(owner);
        c.setComponentID(k.id);
        c.click();
        EXPECT_EQ(c.getState(), 1);
        c.click();
        EXPECT_EQ(c.getState(), 0);
        EXPECT_EQ(g_heard, k.heard);
    }
    // An owner that is gone hears nothing, and the icon still flips.
    PlayCircleComponent c(owner);
    object_free(owner);
    g_heard.clear();
    c.click();
    EXPECT_EQ(c.getState(), 1);
    EXPECT_TRUE(g_heard.empty());
}

// ------------------------------------------------ the box on the test clock

class PlayCircleBoxTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        ASSERT_EQ(playcircle_initclass(), 0);
        sched_ = scheduler_new();
        scheduler_is_run_by_pluginterface(sched_);
        scheduler_settime(sched_, now_);
        previous_ = scheduler_set(sched_);
        box_ = newobject_sprintf(&p_->p_ob, "@kivclass playcircle @patching_rect 10 10 22 22");
        ASSERT_NE(box_, nullptr);
        ASSERT_NE(circle(), nullptr);
    }
    void TearDown() override
    {
        RealViewTest::TearDown();
        scheduler_set(previous_ == scheduler_getglobal(nullptr) ? nullptr : previous_);
        freeobject(sched_);
    }
    PlayCircleComponent *circle() { return kiv::browser::playcircle_component(box_); }
    void send(long v)
    {
        atom a;
        atom_setlong(&a, v);
        typedmess(box_, S("int"), 1, &a);
    }
    // n ticks of the test clock, then the main thread's queue.
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            now_ += 100.0;
            scheduler_run(sched_, now_);
        }
        pump_.drain();
    }
    double progress() { return kiv::browser::playcircle_progress(box_); }

    kivtest::TestPump pump_;
    double now_ = 1000;
    object *sched_ = nullptr;
    object *previous_ = nullptr;
    object *box_ = nullptr;
};

TEST_F(PlayCircleBoxTest, StopAndStartContinueAndAFullTurnStartsOver)
{
    send(1);
    EXPECT_EQ(circle()->getState(), 1);
    ticks(75);
    EXPECT_DOUBLE_EQ(progress(), 0.5);
    EXPECT_DOUBLE_EQ(circle()->getProgress(), 0.5);
    send(0);
    EXPECT_EQ(circle()->getState(), 0);
    ticks(10);
    EXPECT_DOUBLE_EQ(progress(), 0.5);

    send(1);
    ticks(74);
    EXPECT_EQ(circle()->getState(), 1);
    ticks(1);
    EXPECT_DOUBLE_EQ(circle()->getProgress(), 1.0);
    EXPECT_EQ(circle()->getState(), 0);
    ticks(5);
    EXPECT_DOUBLE_EQ(progress(), 1.0);

    send(1);
    EXPECT_DOUBLE_EQ(progress(), 0.0);
    ticks(1);
    EXPECT_NEAR(circle()->getProgress(), 1.0 / 150, 1e-12);
    send(0);
}

TEST_F(PlayCircleBoxTest, AClickInTheBoxOnlyFlipsTheIcon)
{
    circle()->click();
    EXPECT_EQ(circle()->getState(), 1);
    circle()->click();
    EXPECT_EQ(circle()->getState(), 0);
    EXPECT_DOUBLE_EQ(progress(), 0.0);
    ticks(3);
    EXPECT_DOUBLE_EQ(progress(), 0.0);
}

// A user places these boxes by typing their names into an object box.
TEST_F(PlayCircleBoxTest, TypingTheNamesIntoAnObjectBoxMakesTheBoxes)
{
    ASSERT_EQ(results_initclass(), 0);
    for (const char *name : {"playcircle", "results"}) {
        SCOPED_TRACE(name);
        object *b = newobject_sprintf(&p_->p_ob, "@kivclass newobj @text %s @patching_rect 40 40 60 60", name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(object_classname(b), S(name));
    }
}

} // namespace
