// The windowed harness itself: structural pixel checks, screen points of a
// view's canvas, and the screenshot a failing windowed test leaves.
#include <gtest/gtest.h>

#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"
#include "view/keyrule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// The blue block starts at (20, 20) and measures 40 by 30, so in the 120 by 90 component below it
// keeps white on all four sides, which lets its bounds be told apart from the component's own.
struct Painted : juce::Component {
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::blue);
        g.fillRect(20, 20, 40, 30);
    }
};

TEST(HarnessTest, PaintingIsCheckedByItsBoundsAndColoursNotByGoldenImages)
{
    Painted p;
    p.setSize(120, 90);
    // The colour passed is the background: the result is the box round the pixels that differ from
    // it, here the blue block.
    EXPECT_EQ(guitest::painted_bounds(p, juce::Colours::white), juce::Rectangle<int>(20, 20, 40, 30));
    EXPECT_EQ(guitest::colour_at(p, {30, 30}), juce::Colours::blue);
    EXPECT_EQ(guitest::colour_at(p, {5, 5}), juce::Colours::white);
    // With blue as the background it is the white that counts as painted, so the box reaches the
    // corner at (0, 0).
    EXPECT_TRUE(guitest::painted_bounds(p, juce::Colours::blue).contains(juce::Point<int>(0, 0)));
    juce::Component empty;
    empty.setSize(10, 10);
    EXPECT_TRUE(guitest::painted_bounds(empty, juce::Colours::transparentBlack).isEmpty());
}

// A view stand-in answering "canvastoscreen" as a view does: the canvas
// point shifted by its window's place, doubled by its zoom.
struct View {
    // The object header comes first, so the pointer from object_alloc and the View pointer the
    // method receives are the same address.
    object ob;
};

void view_canvastoscreen(View *, double x, double y, long *sx, long *sy)
{
    *sx = long(100 + 2 * x);
    *sy = long(50 + 2 * y);
}

TEST(HarnessTest, ScreenPointsOfACanvasComeFromTheView)
{
    // The static makes the class once per process, so running this test again does not register
    // the name twice.
    static kivclass *c = [] {
        kivclass *k = class_new("t_harnessview", nullptr, nullptr, long(sizeof(View)), nullptr, 0);
        class_addmethod(k, kiv::as_method(view_canvastoscreen), "canvastoscreen", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *view = object_alloc(c);
    // (10, 20) becomes 100 + 2 * 10 = 120 and 50 + 2 * 20 = 90.
    EXPECT_EQ(guitest::canvas_to_screen(view, 10.0, 20.0), juce::Point<int>(120, 90));
    EXPECT_EQ(guitest::canvas_to_screen(nullptr, 10.0, 20.0), juce::Point<int>());
    object_free(view);
}

// Headless: a handler called with a made event reads it as a real one.
struct Clicked : juce::Component {
    // No expected value is -1, so a handler that did not run shows up as a mismatch.
    long mods = -1;
    int clicks = 0;
    juce::Point<int> at;
    void mouseDown(const juce::MouseEvent &e) override
    {
        mods = kiv::view::keymodifiers(e.mods);
        clicks = e.getNumberOfClicks();
        at = e.getPosition();
    }
};

TEST(HarnessTest, MadeMouseEventsReachHandlersWithoutADisplay)
{
    using M = juce::ModifierKeys;
    Clicked c;
    c.setSize(100, 100);
    struct Case {
        int flags, clicks;
        long mods;
    } cases[] = {{M::rightButtonModifier, 1, kiv::view::kModRightButton | kiv::view::kModPopupClick},
                 {M::ctrlModifier | M::leftButtonModifier, 2,
                  kiv::view::kModCommand | kiv::view::kModLeftButton}};
    for (const Case &k : cases) {
        c.mouseDown(guitest::mouse_event(c, {12.0f, 34.0f}, M(k.flags), k.clicks));
        EXPECT_EQ(c.mods, k.mods);
        EXPECT_EQ(c.clicks, k.clicks);
        EXPECT_EQ(c.at, juce::Point<int>(12, 34));
    }
}

// Fails on purpose with a window on screen; run only as a child below.
TEST(HarnessChild, DISABLED_FailsOnPurpose)
{
    // Declared before the window that shows it, so it is destroyed after it.
    juce::Component content;
    guitest::TestWindow window("Failing on purpose", content, 200, 100);
    ASSERT_TRUE(window.waitShown());
    ADD_FAILURE() << "failing on purpose";
}

TEST(HarnessTest, AFailingWindowedTestLeavesAPictureOfTheScreen)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    const fs::path shots = fs::path(kivtest::sandbox()) / "shots";
    // Pictures from an earlier run would break the count of one below.
    fs::remove_all(shots);
    std::string out;
    // The child is this same binary, with the filter narrowed to the one disabled test and the
    // picture directory passed in its environment.
    int status = guitest::run_x({fs::read_symlink("/proc/self/exe").string(),
                                 "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=HarnessChild.DISABLED_FailsOnPurpose"},
                                {{"KIV_TEST_SCREENSHOTS", shots.string()}}, &out, true);
    EXPECT_NE(status, 0) << out;
    std::vector<std::string> kept;
    // With an error code a missing directory gives an empty loop instead of an exception, and the
    // size check then prints the child's output.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(shots, ec))
        kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u) << out;
    EXPECT_EQ(kept[0].rfind("HarnessChild_DISABLED_FailsOnPurpose-", 0), 0u) << kept[0];
    EXPECT_EQ(fs::path(kept[0]).extension(), ".xwd");
    EXPECT_GT(fs::file_size(shots / kept[0]), 1000u);
}

} // namespace
