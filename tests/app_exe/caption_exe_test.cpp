// The size caption of the real executable: resizing a box by its corner
// handle shows the caption bubble inside the patcher window, and the drag
// goes on through the caption to the canvas under it.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace exetest;
using guitest::run_x;

const juce::Colour kBoxColour(255, 153, 51); // the box's "bgcolor" 1 0.6 0.2

bool near_colour(juce::Colour a, juce::Colour b)
{
    return std::abs(int(a.getRed()) - int(b.getRed())) <= 2 &&
           std::abs(int(a.getGreen()) - int(b.getGreen())) <= 2 &&
           std::abs(int(a.getBlue()) - int(b.getBlue())) <= 2;
}

juce::Image capture(const XEnv &xenv)
{
    const std::string path = kivtest::sandbox() + "/caption-screen.xwd";
    std::filesystem::remove(path);
    if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv) != 0)
        return {};
    return kivtest::read_xwd(path);
}

// Where the screen shows the box's colour: its fill.
juce::Rectangle<int> box_fill(const juce::Image &shot)
{
    int left = shot.getWidth(), top = shot.getHeight(), right = -1, bottom = -1;
    const juce::Image::BitmapData px(shot, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < shot.getHeight(); y++)
        for (int x = 0; x < shot.getWidth(); x++)
            if (near_colour(px.getPixelColour(x, y), kBoxColour)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
}

// The dark grey pixels of the area: a caption bubble's body is a gradient
// of greys from 151 down to 18, which neither the green canvas nor the
// orange box has.
int dark_greys(const juce::Image &shot, juce::Rectangle<int> area)
{
    area = area.getIntersection(shot.getBounds());
    int n = 0;
    const juce::Image::BitmapData px(shot, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); y++)
        for (int x = area.getX(); x < area.getRight(); x++) {
            const juce::Colour c = px.getPixelColour(x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            if (std::abs(r - g) <= 3 && std::abs(g - b) <= 3 && r >= 30 && r <= 120)
                n++;
        }
    return n;
}

TEST(CaptionExecutableTest, ASizeCaptionShowsWhileABoxIsResizedAndTheDragGoesThroughIt)
{
    for (const char *tool : {"/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox() + "/caption";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/caption-box.kivpat";
    std::ofstream(file) << R"({"patcher": {"fileversion": 1, "rect": [40, 40, 560, 420],
        "editing_bgcolor": [0.8, 1.0, 0.8, 1.0], "gridsnaponopen": 0,
        "boxes": [{"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang",
        "numinlets": 1, "numoutlets": 1, "outlettype": ["bang"],
        "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [60.0, 60.0, 64.0, 22.0]}}],
        "lines": []}})";
    KivRun run;
    run.start(dir, KIV_EXECUTABLE, {file}, Manager::none);
    ASSERT_TRUE(run.started()) << run.errors();
    const std::string window = find_shown_window(run.xenv(), "caption-box");
    ASSERT_NE(window, "") << run.errors();
    // Unlocked for editing.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), window, {"ctrl+e"}));

    juce::Rectangle<int> fill;
    ASSERT_TRUE(wait_until([&] { return !(fill = box_fill(capture(run.xenv()))).isEmpty(); }))
        << run.errors();
    // A click selects the box: its sizing handles come.
    const juce::Point<int> centre = fill.getCentre();
    run_x({"xdotool", "mousemove", std::to_string(centre.x), std::to_string(centre.y), "click",
           "1"},
          run.xenv());
    // The box's corner lies a border's width outside its fill.
    const juce::Point<int> corner(fill.getRight() + 1, fill.getBottom() + 1);
    const juce::Rectangle<int> around = fill.expanded(160, 120);
    const int before = dark_greys(capture(run.xenv()), around);

    auto move = [&](juce::Point<int> p) {
        run_x({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)}, run.xenv());
    };
    move(corner);
    run_x({"xdotool", "mousedown", "1"}, run.xenv());
    for (int i = 1; i <= 4; i++)
        move(corner + juce::Point<int>(6 * i, 2 * i));
    // The caption shows while the button is held.
    juce::Image shot;
    const bool shown = wait_until([&] {
        shot = capture(run.xenv());
        return dark_greys(shot, around) > before + 150;
    });
    EXPECT_TRUE(shown) << "no caption near the box; " << run.errors();
    // On through the caption: the drag goes on to the canvas under it and
    // the box takes the size where the button is let go.
    const juce::Point<int> end = corner + juce::Point<int>(70, 20);
    for (int i = 1; i <= 5; i++)
        move(corner + juce::Point<int>(24 + (70 - 24) * i / 5, 8 + (20 - 8) * i / 5));
    run_x({"xdotool", "mouseup", "1"}, run.xenv());
    juce::Rectangle<int> grown;
    EXPECT_TRUE(wait_until([&] {
        grown = box_fill(capture(run.xenv()));
        return std::abs(grown.getRight() - end.x) <= 4;
    })) << "box fill " << grown.toString() << ", let go at " << end.toString();
    // Once the gesture ends the caption goes.
    EXPECT_TRUE(wait_until([&] { return dark_greys(capture(run.xenv()), around) <= before + 20; }));
    // Saved, so that the end asks nothing.
    ASSERT_TRUE(focus_and_type_keys(run.xenv(), window, {"ctrl+s"}));
    EXPECT_TRUE(wait_until([&] { return window_title(run.xenv(), window).rfind("* ", 0) != 0; }));
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

} // namespace
