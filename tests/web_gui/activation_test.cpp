// Bringing a process's window to the front by its id, under a window
// manager.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/gui_harness.h"
#include "web/sysprocess.h"

TEST(Activation, HelperWindowAndOursBecomeActiveByProcessId)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    EXPECT_EQ(sysprocess_activate(0x3fffffff), -1); // no window of that id

    juce::Component content;
    guitest::TestWindow ours("kiv activation", content, 200, 100);
    ASSERT_TRUE(ours.waitShown());

    long helper = sysprocess_launch("/usr/bin/python3", KIV_TEST_SOURCE_DIR "/x11_helper_window.py");
    ASSERT_GT(helper, 0);
    // The helper needs time to start and map its window, so the call is repeated until a window of
    // that process is found.
    ASSERT_TRUE(guitest::pump_until([&] { return sysprocess_activate(helper) == 0; }));
    // Waiting until we have lost the front matters: otherwise the check for 1 below could pass
    // without our own activation doing anything.
    ASSERT_TRUE(guitest::pump_until([&] { return sysprocess_isfront() == 0; }));

    EXPECT_EQ(sysprocess_activate(sysprocess_getcurrentid()), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return sysprocess_isfront() == 1; }));

    kill(pid_t(helper), SIGKILL);
    // Waits for the killed helper to be gone, so its window does not linger into a later test.
    guitest::pump_until([&] { return sysprocess_isrunning(helper) == 0; });
}
