// The inspector's road through the real executable, as a user walks it on
// a virtual display with no window manager: a patcher unlocked with
// Ctrl+E, a box clicked, Ctrl+I for the inspector window, a value typed
// into the box's row with Return, and Ctrl+Z in the patcher window taking
// the change back in one step. What happened is read from the screen: the
// box's colour shows its width. A step that does not reach its state fails
// by its name and keeps the screen as a PNG in the test results folder.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;

// The fixture's loadbang box (tests/app_hostile/fixtures/main-road.kivpat):
// 64 wide, in a colour nothing else in the patcher window has.
const juce::Colour kLoadbangColour(255, 153, 51);
constexpr int kLoadbangWidth = 64;
// The width typed into its Patching Rectangle row: the box stays clear of
// the inspector window, which opens at 200 200.
constexpr int kTypedWidth = 100;
const char *const kTyped = "40 30 100 22";
// The inspector window's layout: the view tabs across its top, and in the
// All view the Appearance section first, whose fifth row (by label) is
// Patching Rectangle; its value is in the column right of the labels.
constexpr int kTabHeight = 30;
constexpr int kRowHeight = 24;
constexpr int kPatchingRectRow = 5;
constexpr int kValueColumnX = 250;

class InspectorRoad : public KivRun {
public:
    InspectorRoad(const std::string &exe, const std::string &file)
    {
        start(kivtest::sandbox() + "/inspectorroad-run", exe, {file}, Manager::none);
    }

    juce::Image capture() const
    {
        const std::string path = kivtest::sandbox() + "/inspectorroad-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return {};
        return kivtest::read_xwd(path);
    }

    // The loadbang box's span on the screen within the area (the patcher
    // window, short of the inspector window, whose colour swatch shows the
    // same orange).
    Span box_span(juce::Rectangle<int> area) const
    {
        const juce::Image shot = capture();
        Span s;
        if (shot.isNull())
            return s;
        area = area.getIntersection(shot.getBounds());
        int left = shot.getWidth(), top = shot.getHeight(), right = -1, bottom = -1;
        const juce::Image::BitmapData pixels(shot, juce::Image::BitmapData::readOnly);
        for (int y = area.getY(); y < area.getBottom(); y++)
            for (int x = area.getX(); x < area.getRight(); x++)
                if (pixels.getPixelColour(x, y) == kLoadbangColour) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right >= 0)
            s = {left, top, right, bottom};
        return s;
    }

    void click(int x, int y, int times = 1) const
    {
        run_x({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
               std::to_string(times), "--delay", "80", "1"},
              xenv());
    }

    std::string keep_png(const std::string &step) const
    {
        const juce::Image shot = capture();
        if (!shot.isValid())
            return "no picture (xwd failed)";
        const std::string path = guitest::results_folder() + "/inspectorroad-" + step + ".png";
        std::filesystem::create_directories(guitest::results_folder());
        const juce::MemoryBlock png = kivtest::png_of(shot);
        std::ofstream(path, std::ios::binary)
            .write(static_cast<const char *>(png.getData()), std::streamsize(png.getSize()));
        return path;
    }

    std::string failed(const std::string &step) const
    {
        return "step \"" + step + "\" failed; screen: " + keep_png(step) + "\n" + errors();
    }
};

juce::Rectangle<int> rect_of(const std::map<std::string, int> &g)
{
    if (g.count("X") == 0 || g.count("WIDTH") == 0)
        return {};
    return {g.at("X"), g.at("Y"), g.at("WIDTH"), g.at("HEIGHT")};
}

} // namespace

TEST(InspectorRoadTest, AValueTypedInTheInspectorChangesTheBoxAndCtrlZInThePatcherUndoesIt)
{
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string exe = install_with_init("inspectorroad", {});
    ASSERT_FALSE(exe.empty());
    // The menus and their keys (Ctrl+E, Ctrl+I, Ctrl+Z) come from the
    // interfaces beside the program.
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(KIV_EXECUTABLE).parent_path() / "interfaces",
                          std::filesystem::path(exe).parent_path() / "interfaces",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::skip_existing,
                          ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string folder = kivtest::sandbox() + "/inspectorroad";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/inspector-road.kivpat";
    std::filesystem::copy_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat", file);

    InspectorRoad road(exe, file);
    ASSERT_TRUE(road.started()) << road.errors();
    const std::string patcher = find_shown_window(road.xenv(), "(\\* )?inspector-road");
    ASSERT_FALSE(patcher.empty()) << road.failed("open");
    juce::Rectangle<int> area = rect_of(window_geometry(road.xenv(), patcher));
    ASSERT_FALSE(area.isEmpty()) << road.failed("patcher-geometry");
    Span box;
    ASSERT_TRUE(wait_until([&] { return (box = road.box_span(area)).found(); }))
        << road.failed("find-box");
    const int border = kLoadbangWidth - (box.right - box.left + 1);

    // Unlocked, a click selects the box and Ctrl+I shows its inspector.
    ASSERT_TRUE(focus_and_type_keys(road.xenv(), patcher, {"ctrl+e"})) << road.failed("unlock");
    std::string inspector;
    ASSERT_TRUE(wait_until([&] {
        road.click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        if (!focus_and_type_keys(road.xenv(), patcher, {"ctrl+i"}))
            return false;
        inspector = shown_window(road.xenv(), "loadbang inspector");
        return !inspector.empty();
    })) << road.failed("open-inspector");
    const juce::Rectangle<int> insp = rect_of(window_geometry(road.xenv(), inspector));
    ASSERT_FALSE(insp.isEmpty()) << road.failed("inspector-geometry");
    // The box is looked for only left of the inspector window from now on.
    if (insp.getX() > area.getX())
        area.setRight(std::min(area.getRight(), insp.getX()));

    // The All tab, then a double click on the row's value edits it; the
    // typed value and Return set it.
    // On a loaded machine the tab's rows or the cell's editor can come
    // after the clicks meant for them: the whole edit is tried again
    // until the box shows it (typing over a selected text is the same
    // edit however often it is made).
    const int rowY = insp.getY() + kTabHeight + kRowHeight * kPatchingRectRow + kRowHeight / 2;
    int polls = 0;
    ASSERT_TRUE(wait_until([&] {
        box = road.box_span(area);
        if (box.found() && box.right - box.left + 1 + border == kTypedWidth)
            return true;
        if (polls++ % 40 == 0) {
            road.click(insp.getX() + insp.getWidth() * 7 / 8, insp.getY() + kTabHeight / 2);
            road.click(insp.getX() + kValueColumnX, rowY, 2);
            run_x({"xdotool", "key", "ctrl+a"}, road.xenv());
            run_x({"xdotool", "type", "--delay", "60", kTyped}, road.xenv());
            run_x({"xdotool", "key", "Return"}, road.xenv());
        }
        return false;
    })) << "box " << describe(box) << "; " << road.failed("type-value");

    // Ctrl+Z in the patcher window: the box is as it was, in one step.
    ASSERT_TRUE(focus_and_type_keys(road.xenv(), patcher, {"ctrl+z"})) << road.failed("undo-key");
    EXPECT_TRUE(wait_until([&] {
        box = road.box_span(area);
        return box.found() && box.right - box.left + 1 + border == kLoadbangWidth;
    })) << "box " << describe(box) << "; " << road.failed("undo");
}
