// Desktop windows of objects: fades timed by an injected clock, messages to
// the owner, and an owner freed before its window.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "support/repaint_marks.h"
#include "window/desktopui.h"

#include "kernel/method_cast.h"
#include "kiv.h"

#include <cstdint>
#include <thread>
#include <string>
#include <vector>

namespace {

// Drives desktop windows by hand: objects of a small owner class log the messages they get, and
// the fixture supplies the clock and calls the timer callback itself, so fades need no real
// waiting. The fade tests step the clock and look at opacity, visibility and timer. The message
// tests read the log and the last recorded point, modifiers and drawing context. Only the log is
// emptied before each test, so the recorded values count only after a message of the test's own.
// The thread test sends redraws from a worker and pumps the message queue to receive them.
struct Owner {
    object ob;
};

std::vector<std::string> &heard()
{
    static std::vector<std::string> h;
    return h;
}
t_jgraphics *s_painted_with = nullptr;
t_jdesktopui *s_painted_on = nullptr;
_jpoint s_last_point = {};
t_keymodifiers s_last_mods = -1;

// The context can be had only while the paint runs; the pointer kept in s_painted_with is for
// comparing with null later, not for drawing. The red square covers 10 to 30 in both directions,
// so the point (15, 15) that the tests sample lies inside.
void owner_paint(Owner *, t_jdesktopui *c)
{
    heard().push_back("paint");
    s_painted_on = c;
    s_painted_with = jdesktopui_get_jgraphics(c);
    jgraphics_set_source_rgba(s_painted_with, 1, 0, 0, 1);
    jgraphics_rectangle(s_painted_with, 10, 10, 20, 20);
    jgraphics_fill(s_painted_with);
}

void owner_mouse(const char *name, _jpoint pt, t_keymodifiers m)
{
    heard().push_back(name);
    s_last_point = pt;
    s_last_mods = m;
}

void owner_mousemove(Owner *, t_jdesktopui *, _jpoint pt, t_keymodifiers m)
{
    owner_mouse("mousemove", pt, m);
}

void owner_mousedown(Owner *, t_jdesktopui *, _jpoint pt, t_keymodifiers m)
{
    owner_mouse("mousedown", pt, m);
}

// Answers by x alone, so that the test can tell the owner's word from the window's bounds: in a
// window 60 wide, x = 55 is inside and still refused.
long owner_hittest(Owner *, t_jdesktopui *, long x, long y)
{
    heard().push_back("hittest");
    return x < 50 ? 1 : 0;
}

// Registered once, on the first call, and shared by the tests. There is no "mouseup" among the
// methods, which the mouse test relies on.
kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_desktopowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_paint), "paint", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_mousemove), "mousemove", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_mousedown), "mousedown", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_hittest), "hittest", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class DesktopUITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heard().clear();
        // The clock is static, shared by all desktop windows, and this one reads the fixture.
        // TearDown has to take it out again, or a later window would call into a destroyed
        // fixture.
        DesktopUIComponent::setClock([this] { return clock; });
        owner = object_alloc(owner_class());
    }
    void TearDown() override
    {
        DesktopUIComponent::setClock({});
        // A test that frees the owner itself sets the pointer to null, so it is not freed twice.
        if (owner)
            object_free(owner);
    }
    // Moves the clock and runs one tick of the fade timer.
    void tick(DesktopUIComponent &c, uint32_t ms)
    {
        // The clock moves first, because the callback works out the opacity from the time it then
        // reads.
        clock += ms;
        c.timerCallback();
    }

    uint32_t clock = 1000;
    object *owner = nullptr;
};

// The same fixture for the suite that runs under ThreadSanitizer too.
using DesktopUIThreadTest = DesktopUITest;

// The fade is linear: 100 of 400 ms give 0.25. After 399 ms the timer must still run, and the
// 400th ends it at exactly 1.
TEST_F(DesktopUITest, FadeInFromHiddenRunsItsWholeTime)
{
    DesktopUIComponent c(owner, 0);
    c.setFadeTimes(400, 0);
    c.show(true);
    EXPECT_TRUE(c.isVisible());
    EXPECT_TRUE(c.isTimerRunning());
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.0f);
    tick(c, 100);
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.25f);
    tick(c, 299);
    EXPECT_TRUE(c.isTimerRunning());
    tick(c, 1);
    EXPECT_FLOAT_EQ(c.getOpacity(), 1.0f);
    EXPECT_FALSE(c.isTimerRunning());
    // Shown again when whole: nothing starts.
    c.show(true);
    EXPECT_FALSE(c.isTimerRunning());
}

// A fade that turns round goes on from the opacity it had, at the usual speed. From 0.5 with 400
// ms for a whole fade, 200 ms are left: still running after 199, done with one more.
TEST_F(DesktopUITest, FadeInFromHalfOpacityTakesHalfTheTime)
{
    DesktopUIComponent c(owner, 0);
    c.setFadeTimes(400, 400);
    c.show(true);
    tick(c, 400);
    c.show(false); // fade-out from 1
    tick(c, 200);
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.5f);
    EXPECT_FALSE(c.isFadingIn());
    c.show(true); // turns into a fade-in from 0.5
    EXPECT_TRUE(c.isFadingIn());
    tick(c, 199);
    EXPECT_TRUE(c.isTimerRunning());
    tick(c, 1);
    EXPECT_FLOAT_EQ(c.getOpacity(), 1.0f);
    EXPECT_FALSE(c.isTimerRunning());
}

// With a fade-in time of 0 the window is there at once and no timer starts. The fade-out keeps it
// visible until the opacity is 0; the late tick, 1150 ms into a fade of 300, must stop at 0 and
// not go below.
TEST_F(DesktopUITest, FadeOutHidesAtZero)
{
    DesktopUIComponent c(owner, 0);
    c.setFadeTimes(0, 300);
    c.show(true);
    EXPECT_TRUE(c.isVisible());
    EXPECT_FALSE(c.isTimerRunning());
    c.show(false);
    tick(c, 150);
    EXPECT_TRUE(c.isVisible());
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.5f);
    tick(c, 1000); // past the end
    EXPECT_FALSE(c.isVisible());
    EXPECT_FALSE(c.isTimerRunning());
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.0f);
}

TEST_F(DesktopUITest, HidingWithoutFadeOutTimeHidesAtOnceEvenMidFadeIn)
{
    DesktopUIComponent c(owner, 0);
    c.setFadeTimes(400, 0);
    c.show(true);
    tick(c, 100);
    c.show(false);
    EXPECT_FALSE(c.isVisible());
    EXPECT_FALSE(c.isTimerRunning());
    // The opacity keeps its value.
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.25f);
}

TEST_F(DesktopUITest, TheClockWrappingMidFadeKeepsTheFade)
{
    // 256 ms before the 32-bit counter wraps. The tick of 384 takes the clock to 128, less than
    // the start; the unsigned difference is still 384, and 384 of 512 is 0.75. A comparison of the
    // two times, in place of a difference, would fail here.
    clock = 0xffffff00u;
    DesktopUIComponent c(owner, 0);
    c.setFadeTimes(512, 0);
    c.show(true);
    tick(c, 256 + 128); // across the wrap
    EXPECT_FLOAT_EQ(c.getOpacity(), 0.75f);
}

TEST_F(DesktopUITest, OwnerIsPaintedThroughADrawingContextAndGetsTheMouse)
{
    DesktopUIComponent c(owner, 7);
    EXPECT_EQ(c.getFlags(), 7);
    c.setSize(60, 40);
    EXPECT_EQ(guitest::colour_at(c, {15, 15}), juce::Colours::red);
    EXPECT_EQ(s_painted_on, reinterpret_cast<t_jdesktopui *>(&c));
    EXPECT_NE(s_painted_with, nullptr);
    // The context lives only during the paint.
    EXPECT_EQ(jdesktopui_get_jgraphics(reinterpret_cast<t_jdesktopui *>(&c)), nullptr);

    // The ctrl key has to arrive as Kiv's command modifier, and the right button below as the
    // popup modifier. Masks are used because other bits may be set as well.
    c.mouseMove(guitest::mouse_event(c, {3.5f, 4.0f}, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)));
    EXPECT_EQ(heard().back(), "mousemove");
    EXPECT_DOUBLE_EQ(s_last_point.x, 3.5);
    EXPECT_DOUBLE_EQ(s_last_point.y, 4.0);
    EXPECT_EQ(s_last_mods & KIV_KEYMOD_COMMAND, KIV_KEYMOD_COMMAND);
    c.mouseDown(guitest::mouse_event(c, {1, 2}, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ(heard().back(), "mousedown");
    EXPECT_EQ(s_last_mods & KIV_KEYMOD_POPUP, KIV_KEYMOD_POPUP);
    // No "mouseup" method: nothing is sent.
    const size_t n = heard().size();
    c.mouseUp(guitest::mouse_event(c, {1, 2}));
    EXPECT_EQ(heard().size(), n);
    // The owner's hit test decides.
    EXPECT_TRUE(c.hitTest(10, 10));
    EXPECT_FALSE(c.hitTest(55, 10));
}

TEST_F(DesktopUITest, FadingPaintDrawsAtTheOpacity)
{
    DesktopUIComponent c(owner, 0);
    c.setSize(60, 40);
    c.setFadeTimes(400, 0);
    c.show(true);
    tick(c, 200);
    const juce::Colour half = guitest::colour_at(c, {15, 15});
    // The square is drawn opaque, so its alpha is the window's opacity. The tolerance leaves room
    // for rounding to 8-bit colour.
    EXPECT_NEAR(half.getFloatAlpha(), 0.5f, 0.02f);
}

// An external that forgets jdesktopui_destroy: its window outlives it and
// reaches no freed memory (AddressSanitizer watches).
TEST_F(DesktopUITest, AnOwnerFreedFirstIsNoLongerCalled)
{
    DesktopUIComponent c(owner, 0);
    c.setSize(60, 40);
    object_free(owner);
    owner = nullptr;
    // Emptied after the free, so that the last check covers only calls made once the owner was
    // gone.
    heard().clear();
    EXPECT_EQ(c.getOwner(), nullptr);
    EXPECT_EQ(guitest::colour_at(c, {15, 15}).getAlpha(), 0);
    c.mouseMove(guitest::mouse_event(c, {3, 4}));
    c.hitTest(10, 10);
    EXPECT_TRUE(heard().empty());
}

TEST_F(DesktopUITest, TheCInterfaceIgnoresNullAndKeepsRectangles)
{
    jdesktopui_setvisible(nullptr, 1);
    jdesktopui_setrect(nullptr, nullptr);
    jdesktopui_redraw(nullptr);
    jdesktopui_destroy(nullptr);
    EXPECT_EQ(jdesktopui_get_jgraphics(nullptr), nullptr);
    // Filled with numbers other than 0, so that the width of 0 shows that the call with a null
    // window wrote an empty rectangle.
    _jrect r = {1, 2, 3, 4};
    jdesktopui_getrect(nullptr, &r);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(jdesktopui_new(nullptr, 0, &r), nullptr);

    // Each value is rounded to the nearest whole number, the half upwards: 10.4 gives 10, 20.5
    // gives 21 and 30.6 gives 31.
    const _jrect want = {10.4, 20.5, 30.6, 40};
    t_jdesktopui *ui = jdesktopui_new(owner, 0, &want);
    ASSERT_NE(ui, nullptr);
    jdesktopui_getrect(ui, &r);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 21);
    EXPECT_EQ(r.width, 31);
    EXPECT_EQ(r.height, 40);
    jdesktopui_setposition(ui, 5, 6);
    jdesktopui_getrect(ui, &r);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    jdesktopui_destroy(ui);
}

// An external's own thread asks its window for repaints: they reach the
// window on the message thread, the rectangle rounded as on the main thread.
TEST_F(DesktopUIThreadTest, RedrawsFromAnotherThreadArriveOnTheMessageThread)
{
    DesktopUIComponent c(owner, 0);
    c.setSize(60, 40);
    // JUCE drops repaints of a component that is not visible, so without this no mark would be
    // made.
    c.setVisible(true);
    // The component takes ownership of the image and deletes it, so the test does not.
    auto *marks = new kivtest::RepaintMarks;
    c.setCachedComponentImage(marks);
    marks->marks.clear();
    auto *ui = reinterpret_cast<t_jdesktopui *>(&c);
    std::thread worker([ui] {
        const _jrect r = {4.4, 5.5, 10, 10};
        jdesktopui_redrawrect(ui, &r);
    });
    // Joined before the queue is pumped: whatever the worker did directly would already be marked,
    // and off_thread must still be 0. Only the pump lets the redraw through, with 4.4 and 5.5
    // rounded to 4 and 6.
    worker.join();
    EXPECT_EQ(marks->off_thread, 0);
    ASSERT_TRUE(guitest::pump_pending());
    ASSERT_EQ(marks->marks.size(), 1u);
    EXPECT_EQ(marks->marks[0], juce::Rectangle<int>(4, 6, 10, 10));
    std::thread whole([ui] { jdesktopui_redraw(ui); });
    whole.join();
    ASSERT_TRUE(guitest::pump_pending());
    ASSERT_EQ(marks->marks.size(), 2u);
    EXPECT_TRUE(marks->marks[1].isEmpty()) << "the whole window";
    EXPECT_EQ(marks->off_thread, 0);
}

} // namespace
