// The clue window of the real executable on a virtual display: it follows
// the pointer over a box's sizing handle, comes back at the next start
// when it was open at quit and stays away when the user closed it, and,
// under a real window manager, never takes the active window from the
// patcher the user types into.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;
namespace fs = std::filesystem;

// The loadbang box's colour (bgcolor 1 0.6 0.2): nothing else shows it.
const juce::Colour kBoxColour(255, 153, 51);
// The message box's colour (bgcolor 0.2 0.6 0.2).
const juce::Colour kMessageColour(51, 153, 51);
// The unlocked canvas ("editing_bgcolor" 0.8 1 0.8) and the locked one
// ("bgcolor" 0.8 0.8 1).
const juce::Colour kEditingCanvas(204, 255, 204);
const juce::Colour kLockedCanvas(204, 204, 255);
// Where the clue window is moved for the screenshots: clear of the
// patcher's window (40..600 across) and the console (700.. across, above
// 600).
constexpr int kClueLeft = 700, kClueTop = 620;
// The inset from the clue window's edges that the ink count leaves out.
constexpr int kInset = 3;

bool have_tools()
{
    for (const char *tool :
         {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd", "/usr/bin/openbox"})
        if (!have(tool))
            return false;
    return true;
}

// A patcher whose message box (in the message colour) shows the clue
// window, by its loadbang box (in the box colour, at 40 30, 64 by 22)
// when the two are connected.
std::string clue_patcher(bool connected)
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], )"
           R"("bgcolor": [0.8, 0.8, 1.0, 1.0], "editing_bgcolor": [0.8, 1.0, 0.8, 1.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang",)"
           R"( "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40.0, 30.0, 64.0, 22.0]}},)"
           R"({"box": {"kivclass": "message", "id": "obj-2", "text": "; kiv showclue",)"
           R"( "bgcolor": [0.2, 0.6, 0.2, 1.0], "patching_rect": [40.0, 200.0, 120.0, 22.0]}}],)"
           R"( "lines": [)" +
           std::string(connected ? R"({"patchline": {"source": ["obj-1", 0], )"
                                   R"("destination": ["obj-2", 0]}})"
                                 : "") +
           "]}}";
}

std::string write_file(const fs::path &folder, const std::string &name, const std::string &text)
{
    fs::create_directories(folder);
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// How many pixels inside the window differ from its background (the
// colour at its inner bottom-right corner, below any text), from one
// screenshot: the text it shows. -1 when the screen could not be read.
int ink(const XEnv &xenv, const std::string &window, const std::string &shot)
{
    std::map<std::string, int> g = window_geometry(xenv, window);
    fs::remove(shot);
    if (g.empty() || run_x({"xwd", "-root", "-silent", "-out", shot}, xenv) != 0)
        return -1;
    const juce::Image image = kivtest::read_xwd(shot);
    if (image.isNull())
        return -1;
    const int left = g["X"] + kInset, top = g["Y"] + kInset;
    const int right = g["X"] + g["WIDTH"] - kInset, bottom = g["Y"] + g["HEIGHT"] - kInset;
    const juce::Colour ground = image.getPixelAt(right - 1, bottom - 1);
    int n = 0;
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++)
            n += image.getPixelAt(x, y) != ground;
    return n;
}

// The patcher's window and, when it is to show at start, the clue window,
// once they show.
struct ClueRun : KivRun {
    ClueRun(const fs::path &folder, const std::vector<std::string> &files, Manager manager,
            const fs::path &config, bool clueAtStart = true)
        : shot_((folder / "screen.xwd").string())
    {
        start(folder.string(), KIV_EXECUTABLE, files, manager,
              {{"XDG_CONFIG_HOME", config.string()}});
        if (!started())
            return;
        if (!files.empty())
            patcher = find_shown_window(xenv(), "(\\* )?cluewin");
        clue = clueAtStart ? find_shown_window(xenv(), "Clue") : shown_window(xenv(), "Clue");
    }
    int ink() const { return ::ink(xenv(), clue, shot_); }
    Span span(juce::Colour c) const { return span_of(xenv(), c, shot_); }
    void pointer(int x, int y) const
    {
        run_x({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, xenv());
    }

    std::string patcher, clue;

private:
    std::string shot_;
};

// The clue window shows the sizing handle's clue while the pointer is over
// the handle of a selected box, and clears as it leaves. It is open at
// quit, so the next start shows it again; closed by the user, the start
// after that does not.
TEST(ClueWindowRun, FollowsTheSizingHandleAndComesBackOnlyWhenOpenAtQuit)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xwd or openbox missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "cluewindow";
    fs::remove_all(folder);
    const fs::path config = folder / "kept-config";
    fs::create_directories(config);
    const std::string file = write_file(folder / "files", "cluewin.kivpat", clue_patcher(true));
    {
        ClueRun run(folder / "first", {file}, Manager::none, config);
        ASSERT_FALSE(run.patcher.empty()) << run.errors();
        ASSERT_FALSE(run.clue.empty()) << "the loadbang's message shows it" << run.errors();
        run_x({"xdotool", "windowmove", "--sync", run.clue, std::to_string(kClueLeft),
               std::to_string(kClueTop), "windowraise", run.clue},
              run.xenv());
        ASSERT_TRUE(focus_and_type_keys(run.xenv(), run.patcher, {"ctrl+e"}));
        ASSERT_TRUE(wait_until([&] { return run.span(kEditingCanvas).found(); })) << run.errors();
        const Span box = run.span(kBoxColour);
        ASSERT_TRUE(box.found());
        // A click selects the box: an object box's sizing handles show at
        // the middle of its sides. The pointer then rests on the canvas,
        // away from them.
        run_x({"xdotool", "mousemove", std::to_string((box.left + box.right) / 2),
               std::to_string((box.top + box.bottom) / 2), "click", "1"},
              run.xenv());
        run.pointer(box.left + 200, box.top + 100);
        int blank = -1;
        ASSERT_TRUE(wait_until([&] {
            blank = run.ink();
            return blank >= 0 && blank == run.ink();
        }));
        run.pointer(box.right, (box.top + box.bottom) / 2);
        int shown = 0;
        EXPECT_TRUE(wait_until([&] { return (shown = run.ink()) > blank + 50; }))
            << "the handle's clue: " << shown << " pixels of text against " << blank;
        run.pointer(box.left + 200, box.top + 100);
        EXPECT_TRUE(wait_until([&] { return run.ink() == blank; })) << "cleared as it leaves";
        EXPECT_EQ(run.end(), 0) << run.errors();
    }
    EXPECT_EQ(saved_preference(config.string(), "cluewindow_startup"), "1");
    {
        ClueRun run(folder / "second", {}, Manager::none, config);
        ASSERT_FALSE(run.clue.empty()) << "open at quit, back at start" << run.errors();
        EXPECT_EQ(run_x({KIV_TEST_XWM, "close", "Clue"}, run.xenv()), 0);
        EXPECT_TRUE(wait_until([&] { return shown_window(run.xenv(), "Clue").empty(); }));
        EXPECT_EQ(run.end(), 0) << run.errors();
    }
    EXPECT_EQ(saved_preference(config.string(), "cluewindow_startup"), "0") << "closed by the user, not shown at the next start";
}

// Shown by a click on a message box in the patcher, under openbox, the
// clue window is never made the active window: the patcher keeps the
// keyboard, and its next key (Ctrl+E, unlocking it) reaches it.
TEST(ClueWindowRun, ShownUnderAManagerItNeverBecomesTheActiveWindow)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xwd or openbox missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "cluewindow-managed";
    fs::remove_all(folder);
    const fs::path config = folder / "kept-config";
    fs::create_directories(config);
    const std::string file = write_file(folder / "files", "cluewin.kivpat", clue_patcher(false));
    ClueRun run(folder, {file}, Manager::openbox, config, false);
    ASSERT_FALSE(run.patcher.empty()) << run.errors();
    EXPECT_TRUE(run.clue.empty()) << "not shown before it is asked for";
    const auto active = [&] {
        std::string id;
        run_x({"xdotool", "getactivewindow"}, run.xenv(), &id, true);
        while (!id.empty() && id.back() == '\n')
            id.pop_back();
        return id;
    };
    ASSERT_TRUE(wait_until([&] {
        if (active() != run.patcher)
            run_x({"xdotool", "windowactivate", "--sync", run.patcher}, run.xenv(), nullptr,
                  true);
        return active() == run.patcher;
    }));
    Span message;
    ASSERT_TRUE(wait_until([&] { return (message = run.span(kMessageColour)).found(); }));
    const auto click_message = [&] {
        run_x({"xdotool", "mousemove", std::to_string((message.left + message.right) / 2),
               std::to_string((message.top + message.bottom) / 2), "click", "1"},
              run.xenv());
    };
    click_message();
    const std::string clue = find_shown_window(run.xenv(), "Clue");
    ASSERT_FALSE(clue.empty()) << run.errors();
    EXPECT_EQ(active(), run.patcher);
    run_x({"xdotool", "key", "ctrl+e"}, run.xenv());
    EXPECT_TRUE(wait_until([&] { return run.span(kEditingCanvas).found(); }))
        << "the patcher still has the keyboard";
    EXPECT_EQ(active(), run.patcher);
    // Shown again while up, from the locked patcher: still not active.
    run_x({"xdotool", "key", "ctrl+e"}, run.xenv());
    ASSERT_TRUE(wait_until([&] { return run.span(kLockedCanvas).found(); }));
    click_message();
    run_x({"xdotool", "key", "ctrl+e"}, run.xenv());
    EXPECT_TRUE(wait_until([&] { return run.span(kEditingCanvas).found(); }));
    EXPECT_EQ(active(), run.patcher);
    EXPECT_EQ(run.end(), 0) << run.errors();
}

} // namespace
