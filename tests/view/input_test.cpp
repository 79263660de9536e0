// Real input on a virtual display without a window manager: xdotool's
// pointer and keys reach a component's own handlers with the modifiers and
// key codes of the Linux key rule, inside the event context of their kind.
#include <gtest/gtest.h>

#include "kernel/eventcontext.h"
#include "support/gui_harness.h"
#include "view/eventcontextscope.h"
#include "view/keyrule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

// The window is created with this title and focus_window is given the same one, so both must use
// the constant.
const char *kTitle = "Kiv view input";

object *window_object()
{
    static char stand_in;  // any address: the context only carries it
    return reinterpret_cast<object *>(&stand_in);
}

// What a handler saw.
struct Seen {
    std::string kind;
    juce::Point<int> at;
    long mods = 0;
    int clicks = 0;
    float wheel = 0;
    // Stays -1, with a null window, when no event context was current during the handler.
    long variant = -1;
    object *window = nullptr;
};

struct Key {
    int code;
    juce::juce_wchar character;
    long mods;
    long variant;
};

// Records each mouse and key handler call, each inside the scope every
// Kiv component opens first.
struct Probe : juce::Component {
    std::vector<Seen> seen;
    std::vector<Key> keys;
    // Tells a first press from a repeat, for which both keyPressed and keyStateChanged have to
    // keep it informed.
    KeysDown held;

    // JUCE gives keyboard focus only to components that ask for it, and without focus keyPressed
    // would not be called.
    Probe() { setWantsKeyboardFocus(true); }

    void note(const char *kind, const juce::MouseEvent &e, float wheel = 0)
    {
        // The scope has to be open before the context is read and lasts until note returns, so
        // what is recorded belongs to this event.
        EventContextScope scope(EVENTCONTEXT_VARIANT_MOUSE, *this);
        eventcontext *ec = eventcontext_get();
        seen.push_back({kind, e.getPosition(), keymodifiers(e.mods), e.getNumberOfClicks(), wheel,
                        ec ? long(ec->ec_variant) : -1, ec ? ec->ec_object : nullptr});
    }
    void mouseMove(const juce::MouseEvent &e) override { note("move", e); }
    void mouseDown(const juce::MouseEvent &e) override { note("down", e); }
    void mouseDrag(const juce::MouseEvent &e) override { note("drag", e); }
    void mouseUp(const juce::MouseEvent &e) override { note("up", e); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { note("double", e); }
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override
    {
        note("wheel", e, w.deltaY);
    }
    bool keyPressed(const juce::KeyPress &k) override
    {
        EventContextScope scope(EVENTCONTEXT_VARIANT_KEYBOARD, *this);
        // This comes first because its answer goes into the recorded modifiers: a held key that
        // repeats would give a different mods value from a first press.
        const bool repeat = held.press(k);
        keys.push_back({k.getKeyCode(), keycharacter(k), keymodifiers(k.getModifiers(), repeat),
                        long(eventcontext_get()->ec_variant)});
        // True marks the key as used, so JUCE does not offer it to the parent components.
        return true;
    }
    bool keyStateChanged(bool) override
    {
        held.keyStateChanged();
        return false;
    }
    // What was seen, for failure messages.
    std::string dump() const
    {
        std::string d;
        for (auto &e : seen)
            d += e.kind + "@" + std::to_string(e.at.x) + "," + std::to_string(e.at.y) + " m" +
                 std::to_string(e.mods) + " c" + std::to_string(e.clicks) + "; ";
        return d;
    }
    // Returns copies in the order of arrival, so a result stays usable after seen is cleared or
    // grows.
    std::vector<Seen> of(const std::string &kind) const
    {
        std::vector<Seen> v;
        std::copy_if(seen.begin(), seen.end(), std::back_inserter(v),
                     [&](const Seen &s) { return s.kind == kind; });
        return v;
    }
};

// xdotool takes its arguments as words, so the point (30, 40) becomes "30" and "40".
std::vector<std::string> at(juce::Point<int> p)
{
    return {std::to_string(p.x), std::to_string(p.y)};
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        window = std::make_unique<guitest::TestWindow>(kTitle, probe, 300, 200);
        setEventContextWindow(*window, window_object());
        ASSERT_TRUE(window->waitShown());
        // The window is expected at the screen's origin, so its 300 by 200 area lies well away
        // from (1000, 900), where the pointer is parked below.
        ASSERT_EQ(window->getScreenPosition(), juce::Point<int>(0, 0));
        // The focus step comes before any input, as in every windowed test.
        ASSERT_TRUE(guitest::focus_window(kTitle, probe));
        // Out of the probe, so that every case starts from outside it.
        ASSERT_EQ(guitest::run_xdotool({"mousemove", "1000", "900"}), 0);
        // Focusing and parking the pointer may have caused events of their own; the tests count
        // from an empty list.
        probe.seen.clear();
    }

    // A point of the probe on the screen.
    juce::Point<int> screen(int x, int y) { return guitest::screen_point(probe, {x, y}); }

    // Clicks at a point of the probe with the button, the keys given held
    // down by keydown and let go by keyup.
    void click(juce::Point<int> p, int button, const std::vector<std::string> &held = {})
    {
        // One run: the X server lets go of held keys when xdotool ends.
        std::vector<std::string> words;
        // With shift held and button 1 the words come out as keydown shift, mousemove x y, click
        // 1, keyup shift.
        for (const auto &k : held)
            words.insert(words.end(), {"keydown", k});
        auto w = at(screen(p.x, p.y));
        words.insert(words.end(), {"mousemove", w[0], w[1], "click", std::to_string(button)});
        for (const auto &k : held)
            words.insert(words.end(), {"keyup", k});
        ASSERT_EQ(guitest::run_xdotool(words), 0);
    }

    // The window is built around the probe, so the probe is declared first and destroyed last.
    Probe probe;
    std::unique_ptr<guitest::TestWindow> window;
};

TEST_F(InputTest, MovingWithoutAClickReachesTheProbeWithNoButton)
{
    auto p = at(screen(30, 40));
    ASSERT_EQ(guitest::run_xdotool({"mousemove", p[0], p[1]}), 0);
    // xdotool only sends the input; the handlers run when the message loop is pumped, so the test
    // pumps until the record shows it.
    ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("move").empty(); }));
    // More than one move may arrive, so the last one is checked, copied because of() returns a
    // temporary.
    const Seen last = probe.of("move").back();
    EXPECT_EQ(last.at, juce::Point<int>(30, 40));
    EXPECT_EQ(last.mods, 0);
    EXPECT_TRUE(probe.of("down").empty());
    EXPECT_EQ(last.variant, EVENTCONTEXT_VARIANT_MOUSE);
    EXPECT_EQ(last.window, window_object());
}

TEST_F(InputTest, AClickIsADownAndAnUpOfTheLeftButtonCountedOnce)
{
    click({50, 60}, 1);
    // The release follows the press, so once an up is recorded the downs can be counted.
    ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("up").empty(); }));
    auto downs = probe.of("down");
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].at, juce::Point<int>(50, 60));
    EXPECT_EQ(downs[0].mods, kModLeftButton);
    EXPECT_EQ(downs[0].clicks, 1);
    EXPECT_EQ(downs[0].window, window_object());
    EXPECT_TRUE(probe.of("double").empty());
}

TEST_F(InputTest, ADragInStepsReachesTheProbeAtEachStepWithTheButtonHeld)
{
    ASSERT_TRUE(guitest::drag(screen(20, 100), screen(220, 120), 5)) << probe.dump();
    ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("up").empty(); }));
    auto drags = probe.of("drag");
    ASSERT_EQ(drags.size(), 5u);
    for (size_t i = 0; i < drags.size(); i++) {
        // Only the left button bit is compared, so other flags would not fail this.
        EXPECT_EQ(drags[i].mods & kModLeftButton, kModLeftButton) << i;
        if (i > 0) {
            EXPECT_GE(drags[i].at.x, drags[i - 1].at.x) << i;
        }
    }
    EXPECT_EQ(drags.back().at, juce::Point<int>(220, 120));
    EXPECT_EQ(probe.of("up").back().at, juce::Point<int>(220, 120));
}

TEST_F(InputTest, TwoQuickClicksCountTwoAndMakeADoubleClick)
{
    ASSERT_TRUE(guitest::click(screen(80, 80), 2));
    // JUCE calls mouseDoubleClick right after the mouseUp of the second click, in the same
    // dispatch, so waiting for two ups is enough for the double click as well.
    ASSERT_TRUE(guitest::pump_until([this] { return probe.of("up").size() >= 2; }));
    auto downs = probe.of("down");
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].clicks, 1);
    EXPECT_EQ(downs[1].clicks, 2);
    EXPECT_EQ(probe.of("double").size(), 1u);
}

// Shift, Ctrl and the right button as the key rule reads them: Ctrl is
// Command and no popup; the right button alone is the popup click.
TEST_F(InputTest, ClicksCarryTheModifiersOfTheKeyRule)
{
    struct Case {
        std::vector<std::string> held;
        int button;
        long mods;
    } cases[] = {
        {{"shift"}, 1, kModShift | kModLeftButton},
        {{"ctrl"}, 1, kModCommand | kModLeftButton},
        {{}, 3, kModRightButton | kModPopupClick},
        {{"alt"}, 1, kModOption | kModLeftButton},
    };
    for (const Case &c : cases) {
        // Without this the wait below would be met at once by the previous case's up.
        probe.seen.clear();
        click({100, 100}, c.button, c.held);
        ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("up").empty(); })) << probe.dump();
        auto downs = probe.of("down");
        ASSERT_EQ(downs.size(), 1u) << c.button;
        EXPECT_EQ(downs[0].mods, c.mods) << (c.held.empty() ? "" : c.held[0]) << c.button;
    }
    // The held keys were let go: a plain click again.
    probe.seen.clear();
    click({100, 100}, 1);
    ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("up").empty(); }));
    EXPECT_EQ(probe.of("down").at(0).mods, kModLeftButton);
}

TEST_F(InputTest, WheelButtonsFourAndFiveScrollUpAndDown)
{
    auto p = at(screen(150, 100));
    // Buttons 4 and 5 are how X reports wheel steps; JUCE turns them into a wheel move with a
    // positive deltaY for up and a negative one for down.
    for (const char *button : {"4", "5"}) {
        probe.seen.clear();
        ASSERT_EQ(guitest::run_xdotool({"mousemove", p[0], p[1], "click", button}), 0);
        ASSERT_TRUE(guitest::pump_until([this] { return !probe.of("wheel").empty(); })) << button << ": " << probe.dump();
        const Seen w = probe.of("wheel").front();
        if (std::string(button) == "4")
            EXPECT_GT(w.wheel, 0) << "up";
        else
            EXPECT_LT(w.wheel, 0) << "down";
        EXPECT_EQ(w.at, juce::Point<int>(150, 100));
        EXPECT_TRUE(probe.of("down").empty()) << "a wheel button is no click";
    }
}

TEST_F(InputTest, TypedKeysReachTheFocusedProbeWithTheRulesCodesAndCharacters)
{
    // Letters follow Shift in both code and character, even with Ctrl held; keys without text,
    // such as F5 and Left, give character 0, while Return and Escape give 13 and 27.
    struct Case {
        const char *key;
        int code;
        juce::juce_wchar character;
        long mods;
    } cases[] = {
        {"a", 'a', 'a', 0},
        {"shift+a", 'A', 'A', kModShift},
        {"ctrl+z", 'z', 'z', kModCommand},  // arrives as character 26
        {"ctrl+shift+z", 'Z', 'Z', kModCommand | kModShift},
        {"alt+q", 'q', 'q', kModOption},
        {"Return", juce::KeyPress::returnKey, 13, 0},
        {"Escape", juce::KeyPress::escapeKey, 27, 0},
        {"F5", juce::KeyPress::F5Key, 0, 0},
        {"Left", juce::KeyPress::leftKey, 0, 0},
    };
    for (const Case &c : cases) {
        probe.keys.clear();
        ASSERT_EQ(guitest::run_xdotool({"key", c.key}), 0) << c.key;
        ASSERT_TRUE(guitest::pump_until([this] { return !probe.keys.empty(); })) << c.key;
        ASSERT_EQ(probe.keys.size(), 1u) << c.key;
        const Key &k = probe.keys[0];
        EXPECT_EQ(k.code, c.code) << c.key;
        EXPECT_EQ(k.character, c.character) << c.key;
        EXPECT_EQ(k.mods, c.mods) << c.key << ": not a repeat, never Control";
        EXPECT_EQ(k.variant, EVENTCONTEXT_VARIANT_KEYBOARD) << c.key;
    }
}

} // namespace
