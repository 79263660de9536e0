// The view layer's start-up and quit task, event contexts, tooltip tracking
// and the key rule.
#include <gtest/gtest.h>

#include "app/KivApplication.h"
#include "app/console.h"
#include "app/console_internal.h"
#include "app/quit.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "support/gui_harness.h"
#include "view/eventcontextscope.h"
#include "view/keyrule.h"
#include "view/trackingtooltipwindow.h"
#include "view/viewlayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

object *fake(long n)
{
    return reinterpret_cast<object *>(n);
}

TEST(EventContextTest, EachEventTypeHasItsVariantAndOthersNone)
{
    struct Case {
        long type, variant;
    } cases[] = {{0, EVENTCONTEXT_VARIANT_MOUSE},   {1, EVENTCONTEXT_VARIANT_KEYBOARD},
                 {2, EVENTCONTEXT_VARIANT_COMMAND}, {3, EVENTCONTEXT_VARIANT_PAINT},
                 {4, EVENTCONTEXT_VARIANT_WINDOW},  {5, 0},
                 {-1, 0},                           {256, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(patcherview_eventcontext_variant(c.type), c.variant) << "type " << c.type;

    // The listener opens a user-interface context of the type's variant.
    PatcherviewEventContextListener listener;
    eventcontext *before = eventcontext_get();
    listener.eventContextBegin(9, fake(8));
    eventcontext *ec = eventcontext_get();
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->ec_class, EVENTCONTEXT_CLASS_UI);
    EXPECT_EQ(ec->ec_variant, 0);
    EXPECT_EQ(ec->ec_object, fake(8));
    EXPECT_EQ(ec->ec_source, nullptr);
    listener.eventContextEnd();
    EXPECT_EQ(eventcontext_get(), before);
}

TEST(EventContextTest, AScopeIsTheInnermostContextWhileItLivesNestedToo)
{
    eventcontext *before = eventcontext_get();
    {
        EventContextScope outer(EVENTCONTEXT_VARIANT_WINDOW, fake(16));
        eventcontext *o = eventcontext_get();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->ec_class, EVENTCONTEXT_CLASS_UI);
        EXPECT_EQ(o->ec_variant, EVENTCONTEXT_VARIANT_WINDOW);
        EXPECT_EQ(o->ec_object, fake(16));
        {
            EventContextScope inner(EVENTCONTEXT_VARIANT_PAINT, fake(24));
            eventcontext *i = eventcontext_get();
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->ec_variant, EVENTCONTEXT_VARIANT_PAINT);
            EXPECT_EQ(i->ec_object, fake(24));
            EXPECT_EQ(i->ec_previous, o);
        }
        EXPECT_EQ(eventcontext_get(), o);
    }
    EXPECT_EQ(eventcontext_get(), before);
}

TEST(EventContextTest, TheComponentFormTakesTheTopLevelComponentsWindowObject)
{
    juce::Component top, middle, leaf;
    top.addAndMakeVisible(middle);
    middle.addAndMakeVisible(leaf);
    EXPECT_EQ(eventContextWindow(leaf), nullptr);
    setEventContextWindow(leaf, fake(32));  // sets it on the top-level component
    EXPECT_EQ(eventContextWindow(top), fake(32));
    {
        EventContextScope scope(EVENTCONTEXT_VARIANT_MOUSE, leaf);
        EXPECT_EQ(eventcontext_get()->ec_object, fake(32));
    }
    setEventContextWindow(middle, nullptr);
    EXPECT_EQ(eventContextWindow(leaf), nullptr);
}

// ------------------------------------------------------------- the key rule

TEST(KeyRuleTest, ModifierKeysGiveTheKernelBitsOfTheLinuxRule)
{
    using M = juce::ModifierKeys;
    struct Case {
        int flags;
        bool repeat;
        long bits;
    } cases[] = {
        {0, false, 0},
        {M::ctrlModifier, false, kModCommand},  // Ctrl is Command, never Control
        {M::commandModifier, false, kModCommand},
        {M::shiftModifier, false, kModShift},
        {M::altModifier, false, kModOption},
        {M::leftButtonModifier, false, kModLeftButton},
        {M::middleButtonModifier, false, kModMiddleButton},
        // A popup click is the right button, and only that.
        {M::rightButtonModifier, false, kModRightButton | kModPopupClick},
        {M::ctrlModifier | M::leftButtonModifier, false, kModCommand | kModLeftButton},
        {M::shiftModifier, true, kModShift | kModAutoRepeat},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keymodifiers(juce::ModifierKeys(c.flags), c.repeat), c.bits) << c.flags;
}

TEST(KeyRuleTest, WithCtrlAControlCharacterBecomesTheKeyCode)
{
    using M = juce::ModifierKeys;
    struct Case {
        int code, flags;
        juce::juce_wchar text, character;
    } cases[] = {
        {'z', M::ctrlModifier, 26, 'z'},        // as JUCE delivers Ctrl+Z on Linux
        {'Z', M::ctrlModifier | M::shiftModifier, 26, 'Z'},
        {'a', 0, 'a', 'a'},
        {'A', M::shiftModifier, 'A', 'A'},
        {juce::KeyPress::returnKey, 0, 13, 13}, // without Ctrl a control character stays
        {juce::KeyPress::escapeKey, M::ctrlModifier, 27, 27},
        {'q', M::altModifier, 'q', 'q'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keycharacter(juce::KeyPress(c.code, M(c.flags), c.text)), c.character)
            << c.code;
}

TEST(KeyRuleTest, APressRepeatsWhileItsKeyIsHeldSinceTheLastPress)
{
    std::vector<int> held;
    KeysDown keys([&](int code) { return std::find(held.begin(), held.end(), code) != held.end(); });
    juce::KeyPress a('a'), b('b');
    held = {'a'};
    EXPECT_FALSE(keys.press(a)) << "the first press";
    EXPECT_TRUE(keys.press(a)) << "held: a repeat";
    held = {'a', 'b'};
    EXPECT_FALSE(keys.press(b));
    held = {'b'};
    keys.keyStateChanged();
    held = {'a', 'b'};
    EXPECT_FALSE(keys.press(a)) << "released in between: a new press";
    EXPECT_TRUE(keys.press(b));
    // A release the component never heard of: the key is not down, so the
    // next press is new.
    held = {'a'};
    EXPECT_FALSE(keys.press(b));
    EXPECT_EQ(kExtraKeyCode, 0);
}

// --------------------------------------------------------- tooltip tracking

// Tracking works on the layer's tooltip window: without the layer, set
// answers its argument and get 0; with it, the flag follows.
TEST(TooltipTrackingTest, TrackingFollowsTheFlagOnlyWithATooltipWindow)
{
    patcherview_uninitjuce();
    struct Case {
        long flag, without, with, tracking;
    } cases[] = {{0, 0, 0, 0},         {1, 1, 1, 1},          {5, 5, 1, 1},
                 {0x100, 0x100, 0x101, 1}, {0x1ff, 0x1ff, 0x101, 1}, {-1, -1, -255, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(patcherview_set_tooltip_tracking(c.flag), c.without) << c.flag;
        EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    }
    patcherview_start_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    patcherview_track_tooltip_for_component(nullptr);

    patcherview_initjuce();
    ASSERT_EQ(patcherview_juceinitialised(), 1);
    for (const Case &c : cases) {
        EXPECT_EQ(patcherview_set_tooltip_tracking(c.flag), c.with) << c.flag;
        EXPECT_EQ(patcherview_get_tooltip_tracking(), c.tracking) << c.flag;
    }
    patcherview_stop_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    patcherview_start_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 1);
    // Not a tooltip client: nothing to show.
    juce::Component plain;
    patcherview_track_tooltip_for_component(&plain);
    patcherview_stop_tooltip_tracking();
    patcherview_uninitjuce();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
}

// The tooltip window on screen, or null.
TrackingTooltipWindow *shown_tooltip()
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++)
        if (auto *t = dynamic_cast<TrackingTooltipWindow *>(desktop.getComponent(i)); t && t->isVisible())
            return t;
    return nullptr;
}

struct Tipped : juce::Component, juce::TooltipClient {
    Tipped() { setWantsKeyboardFocus(true); }
    juce::String getTooltip() override { return "the box's tip"; }
};

// On screen: tracking shows a component's tip at once, and starting or
// stopping tracking takes a tip on screen away first.
TEST(TooltipTrackingTest, TrackShowsTheTipAtOnceAndStartingTrackingHidesIt)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    patcherview_initjuce();
    Tipped tipped;
    guitest::TestWindow window("Tooltip tracking", tipped, 200, 100);
    ASSERT_TRUE(window.waitShown());
    ASSERT_TRUE(guitest::focus_window("Tooltip tracking", tipped));
    for (void (*change)(void) : {patcherview_start_tooltip_tracking, patcherview_stop_tooltip_tracking}) {
        patcherview_track_tooltip_for_component(&tipped);
        ASSERT_TRUE(guitest::pump_until([] { return shown_tooltip() != nullptr; }));
        EXPECT_EQ(shown_tooltip()->getTipShowing(), "the box's tip");
        change();
        EXPECT_EQ(shown_tooltip(), nullptr);
    }
    patcherview_uninitjuce();
}

TEST(ViewLayerTest, StartingMakesKivsLookAndFeelTheDefaultAndStoppingTakesItAway)
{
    patcherview_uninitjuce();
    EXPECT_EQ(kiv::KivApplication::lookAndFeel, nullptr);
    patcherview_initjuce();
    ASSERT_NE(kiv::KivApplication::lookAndFeel, nullptr);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), kiv::KivApplication::lookAndFeel);
    juce::LookAndFeel *first = kiv::KivApplication::lookAndFeel;
    patcherview_initjuce();  // running: nothing
    EXPECT_EQ(kiv::KivApplication::lookAndFeel, first);
    patcherview_uninitjuce();
    EXPECT_EQ(kiv::KivApplication::lookAndFeel, nullptr);
    EXPECT_EQ(patcherview_juceinitialised(), 0);
    // JUCE's GUI layer is the program's: it still runs.
    EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_NE(juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                  juce::ResizableWindow::backgroundColourId),
              juce::Colour());
}

// ------------------------------------------------------------ the quit task

// The quit task runs in a process of its own, which it ends: each case is a
// disabled test of this program that the test below runs as a child, which
// fails on a failed expectation and on a leak (LeakSanitizer at its end).
int g_console_frees = 0;

// The console's window hooks, counting the console's shutdowns; the rest
// of the window does not matter here.
void count_console_shutdowns()
{
    kiv::console::WindowHooks hooks;
    hooks.destroy = [] { ++g_console_frees; };
    kiv::console::setWindowHooks(hooks);
}

void *shutdown_console_task(void *)
{
    jkivwindow_shutdown();
    return nullptr;
}

// A component that hears of the default look-and-feel changing, and
// whether Kiv's still existed then.
struct LookAndFeelProbe : juce::Component {
    juce::WeakReference<juce::LookAndFeel> kiv;
    int changes = 0;
    bool kivAliveAtChange = false;
    void lookAndFeelChanged() override
    {
        ++changes;
        kivAliveAtChange = kiv.get() != nullptr;
    }
};

void run_quit_tasks(bool console_task_last)
{
    count_console_shutdowns();
    if (!console_task_last)
        quittask_install(kiv::as_method(shutdown_console_task), nullptr);
    patcherview_initjuce();
    if (console_task_last)
        quittask_install(kiv::as_method(shutdown_console_task), nullptr);
    LookAndFeelProbe probe;
    probe.kiv = kiv::KivApplication::lookAndFeel;
    std::unique_ptr<guitest::TestWindow> window;
    if (guitest::display_ready()) {
        window = std::make_unique<guitest::TestWindow>("Look and feel probe", probe, 50, 50);
        guitest::pump_pending();
    }
    probe.changes = 0;
    quittask_exec();
    EXPECT_EQ(g_console_frees, 1) << "the console shut down once";
    EXPECT_EQ(jkivwindow_get(), nullptr);
    EXPECT_EQ(patcherview_juceinitialised(), 0);
    EXPECT_EQ(kiv::KivApplication::lookAndFeel, nullptr);
    EXPECT_EQ(probe.kiv.get(), nullptr) << "Kiv's look-and-feel was deleted";
    if (window) {
        EXPECT_GE(probe.changes, 1);
        EXPECT_TRUE(probe.kivAliveAtChange) << "the default was reset before the deletion";
    }
    // The task left JUCE's GUI layer to the program.
    EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_TRUE(guitest::pump_pending());
}

TEST(ViewQuitChild, DISABLED_ViewTaskRunsBeforeTheConsoles)
{
    run_quit_tasks(false);
}

TEST(ViewQuitChild, DISABLED_ViewTaskRunsAfterTheConsoles)
{
    run_quit_tasks(true);
}

TEST(ViewLayerTest, TheQuitTaskShutsTheConsoleOnceFreesTheLayerAndLeaksNothing)
{
    for (const char *which : {"ViewTaskRunsBeforeTheConsoles", "ViewTaskRunsAfterTheConsoles"}) {
        std::string out;
        int status = guitest::run_x({std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_also_run_disabled_tests",
                                     std::string("--gtest_filter=ViewQuitChild.DISABLED_") + which},
                                    {}, &out, true);
        EXPECT_EQ(status, 0) << which << "\n" << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << which << "\n" << out;
    }
}

} // namespace
