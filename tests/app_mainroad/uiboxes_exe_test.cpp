// The interface boxes played by a user in the running Kiv, on a virtual
// display: in a locked patcher a click on a button or a toggle, a number
// typed into a number box and a word typed into an attrui reach a "print"
// box through their cords, and the console shows each value.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;
namespace fs = std::filesystem;

// The anchor box's colour (bgcolor 1 0.6 0.2): nothing else on the screen
// has it.
const juce::Colour kAnchorColour(255, 153, 51);
// Where the anchor box lies on the canvas.
constexpr int kAnchorX = 40, kAnchorY = 300;

// A patcher whose loadbang turns on the console's copy to standard error
// and then prints "uiready"; a button, a toggle, a number box and an
// attrui for the attribute "label" all feed one print box.
std::string patcher_file()
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], )"
           R"("boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang", )"
           R"("bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40.0, 300.0, 64.0, 22.0]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-2", "text": "t b b", )"
           R"("patching_rect": [40.0, 340.0, 60.0, 22.0]}}, )"
           R"({"box": {"kivclass": "message", "id": "obj-3", "text": "; kiv setmirrortoconsole 1", )"
           R"("patching_rect": [160.0, 340.0, 180.0, 22.0]}}, )"
           R"({"box": {"kivclass": "message", "id": "obj-4", "text": "uiready", )"
           R"("patching_rect": [40.0, 380.0, 60.0, 22.0]}}, )"
           R"({"box": {"kivclass": "button", "id": "obj-10", "patching_rect": [40.0, 40.0, 24.0, 24.0]}}, )"
           R"({"box": {"kivclass": "toggle", "id": "obj-11", "patching_rect": [100.0, 40.0, 24.0, 24.0]}}, )"
           R"({"box": {"kivclass": "number", "id": "obj-12", "patching_rect": [160.0, 40.0, 60.0, 22.0]}}, )"
           R"({"box": {"kivclass": "attrui", "id": "obj-13", "attr": "label", )"
           R"("patching_rect": [260.0, 40.0, 160.0, 22.0]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-20", "text": "print", )"
           R"("patching_rect": [40.0, 200.0, 60.0, 22.0]}}], "lines": [)"
           R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 1], "destination": ["obj-3", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 0], "destination": ["obj-4", 0]}}, )"
           R"({"patchline": {"source": ["obj-4", 0], "destination": ["obj-20", 0]}}, )"
           R"({"patchline": {"source": ["obj-10", 0], "destination": ["obj-20", 0]}}, )"
           R"({"patchline": {"source": ["obj-11", 0], "destination": ["obj-20", 0]}}, )"
           R"({"patchline": {"source": ["obj-12", 0], "destination": ["obj-20", 0]}}, )"
           R"({"patchline": {"source": ["obj-13", 0], "destination": ["obj-20", 0]}}]}})";
}

TEST(InterfaceBoxes, ClicksAndTypedValuesReachAPrintBoxInTheRunningKiv)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "uiboxes-exe";
    fs::remove_all(folder);
    fs::create_directories(folder / "files");
    const std::string file = (folder / "files" / "uiboxes.kivpat").string();
    std::ofstream(file, std::ios::binary) << patcher_file();
    KivRun run;
    run.start(folder.string(), KIV_EXECUTABLE, {file}, Manager::none);
    ASSERT_TRUE(run.started()) << run.errors();
    const std::string window = find_shown_window(run.xenv(), "(\\* )?uiboxes");
    ASSERT_FALSE(window.empty()) << run.errors();
    ASSERT_TRUE(wait_until([&] { return console_row_after(run.errors(), 0, "uiready"); })) << run.errors();

    // The canvas (a patcher opens locked), placed on the screen from the
    // anchor box.
    const std::string shot = (folder / "screen.xwd").string();
    Span anchor;
    ASSERT_TRUE(wait_until([&] { return (anchor = span_of(run.xenv(), kAnchorColour, shot)).found(); }))
        << run.errors();
    const int ox = anchor.left - kAnchorX, oy = anchor.top - kAnchorY;
    auto click = [&](int x, int y) {
        run_x({"xdotool", "mousemove", std::to_string(ox + x), std::to_string(oy + y), "click",
               "1"},
              run.xenv());
    };
    ASSERT_TRUE(give_focus(run.xenv(), window));

    struct Step {
        const char *what;
        int x, y;                      // where on the canvas the user clicks
        std::vector<std::string> keys; // then types (xdotool key names)
        const char *row;               // what the console then shows
    } const steps[] = {
        {"a click on the button", 52, 52, {}, "bang"},
        {"a click on the toggle", 112, 52, {}, "1"},
        {"a second click on the toggle", 112, 52, {}, "0"},
        {"4711 typed into the number box", 190, 51, {"4", "7", "1", "1", "Return"}, "4711"},
        {"a word typed into the attrui", 380, 51, {"h", "e", "l", "l", "o", "Return"},
         "label hello"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const size_t seen = run.errors().size();
        click(s.x, s.y);
        if (!s.keys.empty())
            ASSERT_TRUE(focus_and_type_keys(run.xenv(), window, s.keys));
        EXPECT_TRUE(wait_until([&] { return console_row_after(run.errors(), seen ? seen - 1 : 0, s.row); }))
            << run.errors().substr(seen);
    }
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

} // namespace
