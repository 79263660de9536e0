// Windows on a real display: the focus check under openbox and bare, a
// pop-up kept above its owner, the frame the manager draws, and the
// modifier keys and caps lock as the X server holds them.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "support/sandbox.h"
#include "window/childwindow.h"
#include "window/jdesktop.h"
#include "window/keycodes.h"

#include "platform/spawn.h"

#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes the keyboard and records the characters typed.
struct Typed : juce::Component {
    Typed() { setWantsKeyboardFocus(true); }
    bool keyPressed(const juce::KeyPress &key) override
    {
        text << juce::String::charToString(key.getTextCharacter());
        return true;
    }
    juce::String text;
};

// The focus check, first of every windowed suite: a window made, activated
// and given keys by xdotool, without a click.
TEST(FocusCheckTest, KeysReachANewWindowWithoutAClick)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        std::unique_ptr<guitest::WindowManager> wm;
        if (managed) {
            wm = std::make_unique<guitest::WindowManager>();
            ASSERT_TRUE(wm->running()) << "openbox did not answer: run scripts/install-deps";
        } else {
            ASSERT_FALSE(guitest::window_manager_answers());
        }
        Typed content;
        const juce::String title = managed ? "Focus check managed" : "Focus check bare";
        guitest::TestWindow window(title, content, 200, 120);
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(managed ? guitest::activate_window(title, content)
                            : guitest::focus_window(title, content));
        ASSERT_EQ(guitest::run_xdotool({"type", "kiv"}), 0);
        EXPECT_TRUE(guitest::pump_until([&] { return content.text == "kiv"; })) << content.text;
    }
}

// Without a window manager nothing frames, raises or minimises a window:
// what Kiv meets on a bare display.
TEST(BareDisplayTest, NoManagerMeansNoFrameAndNoMinimise)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    ASSERT_FALSE(guitest::window_manager_answers());
    juce::Component content;
    guitest::TestWindow window("Bare window", content, 200, 120);
    window.setUsingNativeTitleBar(true);
    ASSERT_TRUE(window.waitShown());
    auto *peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    window.setMinimised(true);
    guitest::pump_pending();
    EXPECT_FALSE(peer->isMinimised());
    const auto frame = peer->getFrameSizeIfPresent();
    EXPECT_TRUE(!frame || frame->getTop() == 0);
}

// The frame openbox draws: a title bar above, thin edges elsewhere.
TEST(WindowManagerTest, FrameExtentsAnswerWithinTheHangGuard)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    juce::Component content;
    guitest::TestWindow window("Framed window", content, 200, 120);
    window.setUsingNativeTitleBar(true);
    ASSERT_TRUE(window.waitShown());
    juce::BorderSize<int> frame;
    ASSERT_TRUE(guitest::wait_frame_size(window, &frame));
    // A title bar above, thin edges elsewhere.
    EXPECT_GT(frame.getTop(), frame.getLeft());
    EXPECT_GT(frame.getTop(), 0);
    RecordProperty("frame", std::to_string(frame.getLeft()) + " " + std::to_string(frame.getRight()) + " " +
                                std::to_string(frame.getTop()) + " " + std::to_string(frame.getBottom()));
}

// The child's window is marked transient for its parent's, the mark reads
// back, and the manager keeps the child above its parent even when the
// parent is activated.
TEST(WindowManagerTest, APopUpStaysAboveTheWindowItBelongsTo)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    Typed parentContent, childContent;
    guitest::TestWindow parent("Owner window", parentContent, 300, 200);
    guitest::TestWindow child("Pop-up window", childContent, 120, 80);
    child.setTopLeftPosition(40, 40);
    ASSERT_TRUE(parent.waitShown());
    ASSERT_TRUE(child.waitShown());
    const auto parentWindow = reinterpret_cast<unsigned long>(parent.getPeer()->getNativeHandle());
    AssociateWithParent(&child, &parent);
    EXPECT_EQ(ParentWindowOf(&child), parentWindow);

    ASSERT_TRUE(guitest::activate_window("Owner window", parentContent));
    std::string stacking;
    ASSERT_EQ(guitest::run_x({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, {}, &stacking), 0);
    const auto at = [&](unsigned long w) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", w);
        return stacking.find(hex);
    };
    const auto childWindow = reinterpret_cast<unsigned long>(child.getPeer()->getNativeHandle());
    ASSERT_NE(at(parentWindow), std::string::npos) << stacking;
    ASSERT_NE(at(childWindow), std::string::npos) << stacking;
    // Bottom to top: the child comes after its parent.
    EXPECT_GT(at(childWindow), at(parentWindow)) << stacking;

    // Handing the keyboard back to the parent is not checked here: openbox
    // refuses a client's own activation request while the child is active.
    MakeParentKeyWindow(&child);

    DisassociateFromParent(&child);
    EXPECT_EQ(ParentWindowOf(&child), 0ul);
    // Nothing to undo twice, and components without windows are ignored.
    DisassociateFromParent(&child);
    juce::Component loose;
    AssociateWithParent(&loose, &parent);
    EXPECT_EQ(ParentWindowOf(&loose), 0ul);
    MakeParentKeyWindow(&loose);
}

// Holds keys with xdotool until the gate file appears, so the test can
// read the server's state while they are down.
pid_t hold_keys(const std::vector<std::string> &keys, const std::string &gate)
{
    std::vector<std::string> argv = {"timeout", "120", "xdotool"};
    for (const auto &k : keys)
        argv.insert(argv.end(), {"keydown", k});
    // exec takes every word after it: the shell lets go of the keys.
    argv.insert(argv.end(), {"exec", "--sync", "/bin/sh", "-c",
                             "g=$1; shift; until [ -e \"$g\" ]; do sleep 0.01; done; "
                             "exec xdotool keyup \"$@\"",
                             "sh", gate});
    argv.insert(argv.end(), keys.begin(), keys.end());
    return kiv::platform::spawn_process(argv, false);
}

TEST(RealtimeModifiersTest, HeldKeysAndCapsLockAreSeenNow)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    struct Case {
        std::vector<std::string> keys;
        t_keymodifiers bits;
    } cases[] = {{{"ctrl"}, KIV_KEYMOD_COMMAND},
                 {{"shift"}, KIV_KEYMOD_SHIFT},
                 {{"alt"}, KIV_KEYMOD_OPTION},
                 {{"super"}, KIV_KEYMOD_CONTROL},
                 {{"ctrl", "shift"}, KIV_KEYMOD_COMMAND | KIV_KEYMOD_SHIFT}};
    const std::string gate = kivtest::sandbox() + "/keys-held";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys.front());
        unlink(gate.c_str());
        const pid_t pid = hold_keys(c.keys, gate);
        EXPECT_TRUE(guitest::pump_until([&] {
            return (jkeyboard_getcurrentmodifiers_realtime() & 15) == c.bits;
        })) << jkeyboard_getcurrentmodifiers_realtime();
        std::ofstream(gate) << "go\n";
        EXPECT_EQ(guitest::finish(pid), 0);
        EXPECT_TRUE(guitest::pump_until(
            [] { return (jkeyboard_getcurrentmodifiers_realtime() & 15) == 0; }));
    }
    unlink(gate.c_str());

    // Caps lock stays on after its key is let go; events carry it too.
    ASSERT_EQ(guitest::run_xdotool({"key", "Caps_Lock"}), 0);
    EXPECT_TRUE(guitest::pump_until(
        [] { return (jkeyboard_getcurrentmodifiers_realtime() & KIV_KEYMOD_CAPSLOCK) != 0; }));
    EXPECT_EQ(kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys(), 0), KIV_KEYMOD_CAPSLOCK);
    EXPECT_NE(jkeyboard_getcurrentmodifiers() & KIV_KEYMOD_CAPSLOCK, 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Caps_Lock"}), 0);
    EXPECT_TRUE(guitest::pump_until(
        [] { return (jkeyboard_getcurrentmodifiers_realtime() & KIV_KEYMOD_CAPSLOCK) == 0; }));
}

// The pointer warps where it is told, clamped, and reads back.
TEST(PointerTest, WarpedPointerReadsBack)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    jmouse_setposition_global(321, 234);
    int x = 0, y = 0;
    EXPECT_TRUE(guitest::pump_until([&] {
        jmouse_getposition_global(&x, &y);
        return x == 321 && y == 234;
    })) << x << "," << y;
    jmouse_getposition_global(nullptr, nullptr);
    // Far beyond the screen: clamped to what X carries (never wrapped to
    // the other side), and the server keeps the pointer on screen.
    jmouse_setposition_global(1 << 30, -(1 << 30));
    EXPECT_TRUE(guitest::pump_until([&] {
        jmouse_getposition_global(&x, &y);
        return x == 1279 && y == 0;
    })) << x << "," << y;
}

} // namespace
