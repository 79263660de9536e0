// The mouse-watching timers sleep once the pointer rests and wake at the
// next mouse event.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "view/mousesettle.h"
#include "view/trackingtooltipwindow.h"

namespace {

TEST(MouseSettle, WatchersSleepWhileThePointerRestsAndWakeWhenItMoves)
{
    // The test needs a real display, because the pointer is moved by a separate program further
    // down.
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    kiv::view::mousesettle_start();
    juce::Component target;
    target.setBounds(0, 0, 200, 150);
    target.addToDesktop(0);
    target.setVisible(true);
    TrackingTooltipWindow tips(nullptr, 700);
    ASSERT_TRUE(guitest::pump_until([&] { return target.isShowing(); }));
    // Sleep is reached first without any movement, so the loop starts from the resting state.
    EXPECT_TRUE(guitest::pump_until([] { return kiv::view::mousesettle_asleep(); }));

    // The two x values differ so that each pass really moves the pointer; the second wakes a
    // watcher that has already slept twice.
    for (const char *x : {"50", "120"}) {
        ASSERT_EQ(guitest::run_xdotool({"mousemove", x, "60"}), 0);
        EXPECT_TRUE(guitest::pump_until([] { return !kiv::view::mousesettle_asleep(); })) << x;
        EXPECT_TRUE(guitest::pump_until([] { return kiv::view::mousesettle_asleep(); })) << x;
    }
    // Stopping clears the asleep state that the last pass left set.
    kiv::view::mousesettle_stop();
    EXPECT_FALSE(kiv::view::mousesettle_asleep());
}

} // namespace
