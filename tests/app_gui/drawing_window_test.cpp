// A window painting through a drawing context on its component's graphics
// shows on the display what the same routine renders offscreen: the
// reviewed image of the drawing tests, read back from the screen with xwd.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "platform/spawn.h"
#include "support/drawing.h"
#include "support/sandbox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 128;
// The routine the window paints: a filled and stroked path of curves and
// lines, antialiased everywhere.
constexpr long kRoutine = 5;
// Paints and readings of the window before what it shows counts as wrong.
constexpr int kReadings = 25;

// Paints the routine as a box component does: a context on the graphics
// it is handed, detached and released before the paint returns.
class RoutineComponent : public juce::Component {
public:
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::white);
        t_jgraphics *ctx = jgraphics_create_internal(g, {}, getWidth(), getHeight());
        kivtest::paint_tester_routine(ctx, kRoutine, getWidth(), getHeight());
        jgraphics_internal_detach(ctx);
        jgraphics_destroy(ctx);
        painted++;
    }
    int painted = 0;
};

TEST(DrawingWindowTest, WindowShowsTheOffscreenImage)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or no xdotool";
    const juce::Image golden =
        kivtest::read_png(KIV_TEST_SOURCE_DIR "/../graphics/golden/routine_05.png");
    ASSERT_TRUE(golden.isValid());
    // The reviewed image is transparent around the drawing: over white, as
    // the window paints it.
    juce::Image want(juce::Image::RGB, kSide, kSide, true);
    {
        juce::Graphics g(want);
        g.fillAll(juce::Colours::white);
        g.drawImageAt(golden, 0, 0);
    }

    auto window = std::make_unique<RoutineComponent>();
    window->setBounds(100, 100, kSide, kSide);
    window->addToDesktop(0);
    window->setVisible(true);
    ASSERT_TRUE(guitest::pump_until([&] { return window->painted > 0; }));
    ASSERT_TRUE(guitest::pump_pending());

    // A paint may reach the display after the window is read back (the
    // first one may even come before the window is mapped): the window is
    // painted and read again, a few times at most, until it shows the
    // drawing (the differences of the last reading are reported).
    const auto handle = reinterpret_cast<uintptr_t>(window->getWindowHandle());
    const std::string dump = kivtest::sandbox() + "/routine.xwd";
    std::vector<std::string> where;
    int differences = -1;
    for (int attempt = 0; attempt < kReadings && differences != 0; attempt++) {
        if (attempt) {
            const int before = window->painted;
            window->repaint();
            ASSERT_TRUE(guitest::pump_until([&] { return window->painted > before; }));
            ASSERT_TRUE(guitest::pump_pending());
        }
        const pid_t pid = kiv::platform::spawn_process(
            {"/usr/bin/xwd", "-silent", "-id", std::to_string(handle), "-out", dump}, false);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(guitest::finish(pid), 0);
        const juce::Image shown = kivtest::read_xwd(dump);
        ASSERT_EQ(shown.getBounds(), want.getBounds());
        where.clear();
        differences = kivtest::image_differences(shown, want, &where);
    }
    EXPECT_EQ(differences, 0);
    for (const std::string &w : where)
        ADD_FAILURE() << w;
}

} // namespace
