// A markup box in the running Kiv, on a virtual display: its styled word
// and its link show on the canvas, and a click on the link sends the
// link's message out of the box to a "print" box, whose row the console
// shows.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace exetest;
using guitest::run_x;
namespace fs = std::filesystem;

// Colours nothing else on the screen has: the bold word's red and the
// link's blue (its underline is drawn in exactly that colour).
const juce::Colour kBoldColour(255, 0, 0);
const juce::Colour kLinkColour(0, 0, 255);

// A locked patcher whose loadbang turns on the console's copy to standard
// error and prints "docsready"; a markup box with a red bold word and a
// link, its outlet into a print box.
std::string patcher_file()
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], )"
           R"("boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang", )"
           R"("patching_rect": [40.0, 300.0, 64.0, 22.0]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-2", "text": "t b b", )"
           R"("patching_rect": [40.0, 340.0, 60.0, 22.0]}}, )"
           R"({"box": {"kivclass": "message", "id": "obj-3", "text": "; kiv setmirrortoconsole 1", )"
           R"("patching_rect": [160.0, 340.0, 180.0, 22.0]}}, )"
           R"({"box": {"kivclass": "message", "id": "obj-4", "text": "docsready", )"
           R"("patching_rect": [40.0, 380.0, 60.0, 22.0]}}, )"
           R"({"box": {"kivclass": "markup", "id": "obj-10", "fontsize": 16.0, )"
           R"("text": "plain <font color=\"#ff0000\"><b>bold</b></font> and <a href=\"clicked 7\">the link</a>", )"
           R"("linkcolor": [0.0, 0.0, 1.0, 1.0], "patching_rect": [40.0, 40.0, 320.0, 80.0]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-20", "text": "print", )"
           R"("patching_rect": [40.0, 200.0, 60.0, 22.0]}}], "lines": [)"
           R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 1], "destination": ["obj-3", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 0], "destination": ["obj-4", 0]}}, )"
           R"({"patchline": {"source": ["obj-4", 0], "destination": ["obj-20", 0]}}, )"
           R"({"patchline": {"source": ["obj-10", 0], "destination": ["obj-20", 0]}}]}})";
}

TEST(MarkupExecutable, AMarkupBoxShowsItsStylesAndItsLinkSendsThroughTheOutlet)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "markup-exe";
    fs::remove_all(folder);
    fs::create_directories(folder / "files");
    const std::string file = (folder / "files" / "markupbox.kivpat").string();
    std::ofstream(file, std::ios::binary) << patcher_file();
    KivRun run;
    run.start(folder.string(), KIV_EXECUTABLE, {file}, Manager::none);
    ASSERT_TRUE(run.started()) << run.errors();
    const std::string window = find_shown_window(run.xenv(), "(\\* )?markupbox");
    ASSERT_FALSE(window.empty()) << run.errors();
    ASSERT_TRUE(wait_until([&] { return console_row_after(run.errors(), 0, "docsready"); })) << run.errors();

    // The capture: the bold word in its colour, the link in the link
    // colour after it on the same line.
    const std::string shot = (folder / "screen.xwd").string();
    Span bold, link;
    ASSERT_TRUE(wait_until([&] { return (bold = span_of(run.xenv(), kBoldColour, shot)).found(); }))
        << run.errors();
    ASSERT_TRUE(wait_until([&] { return (link = span_of(run.xenv(), kLinkColour, shot)).found(); }))
        << run.errors();
    EXPECT_GT(link.left, bold.right) << describe(bold) << " " << describe(link);
    EXPECT_GT(bold.right - bold.left, 10) << describe(bold);
    EXPECT_GT(link.right - link.left, 30) << describe(link);

    // A click on the link: its message goes out of the box into print.
    ASSERT_TRUE(give_focus(run.xenv(), window));
    const size_t seen = run.errors().size();
    run_x({"xdotool", "mousemove", std::to_string((link.left + link.right) / 2),
           std::to_string((link.top + link.bottom) / 2), "click", "1"},
          run.xenv());
    EXPECT_TRUE(wait_until([&] { return console_row_after(run.errors(), seen ? seen - 1 : 0, "clicked 7"); }))
        << run.errors().substr(seen);
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

} // namespace
