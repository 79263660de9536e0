// Document windows of the real executable under a real window manager
// (openbox on a virtual display), driven as a user drives them: what only a
// manager does with a window (framing it, activating it, stacking,
// minimising, full screen, maximising, keeping it above the others, framing
// the alert that asks before a close) must leave Kiv's windows where they
// were and the window the user worked in active, and clicks must reach
// what the user clicked.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;

using Geometry = std::map<std::string, int>;

std::string describe(const Geometry &g)
{
    if (g.empty())
        return "(no window)";
    return std::to_string(g.at("X")) + "," + std::to_string(g.at("Y")) + " " +
           std::to_string(g.at("WIDTH")) + "x" + std::to_string(g.at("HEIGHT"));
}

// The same place and size (a window given a new native window has a new
// id).
bool same_place(const Geometry &a, const Geometry &b)
{
    for (const char *key : {"X", "Y", "WIDTH", "HEIGHT"})
        if (!a.count(key) || !b.count(key) || a.at(key) != b.at(key))
            return false;
    return true;
}

// The canvas of the patcher that shapes its window ("bgcolor" 0.2 0.4 0.8).
const juce::Colour kCanvas(51, 102, 204);

// The pixels a content area of "rect" x y w h covers on the screen.
Span span_of_rect(int x, int y, int w, int h)
{
    return {x, y, x + w - 1, y + h - 1};
}

// The in-window menu bar's height above a patcher's content.
constexpr int kMenuBarHeight = 24;

// The screen xvfb-run gives (start_virtual).
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

// Kiv under openbox, opened on the files named.
class ManagedRun : public KivRun {
public:
    ManagedRun(const std::string &tag, const std::string &exe, const std::vector<std::string> &files)
    {
        start(kivtest::sandbox() + "/managed-" + tag, exe, files, Manager::openbox);
    }

    // The shown window whose title the expression matches whole; a window
    // given a new native window keeps its title but not its id.
    std::string window(const std::string &title) const { return find_shown_window(xenv(), title); }

    // Whether such a window is shown now (one look).
    bool shown(const std::string &title) const { return !shown_window(xenv(), title).empty(); }

    Geometry geometry(const std::string &title) const
    {
        const std::string w = window(title);
        return w.empty() ? Geometry{} : window_geometry(xenv(), w);
    }

    // The title of the window the manager holds active.
    std::string active() const
    {
        std::string name;
        if (run_x({"xdotool", "getactivewindow", "getwindowname"}, xenv(), &name, true) != 0)
            return {};
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    // Activates the window titled title (the text itself) as a click on it
    // would, until the manager holds it active.
    bool activate(const std::string &title) const
    {
        std::string pattern;
        for (char c : title) {
            if (std::strchr(".?*+^$()[]{}|\\", c))
                pattern += '\\';
            pattern += c;
        }
        return wait_until([&] {
            const std::string w = window(pattern);
            if (!w.empty() && active() != title)
                run_x({"xdotool", "windowactivate", "--sync", w}, xenv(), nullptr, true);
            return active() == title;
        });
    }

    // Keys typed into whatever window has the keyboard.
    void keys(const std::vector<std::string> &names) const
    {
        std::vector<std::string> words = {"xdotool", "key", "--delay", "100"};
        words.insert(words.end(), names.begin(), names.end());
        run_x(words, xenv(), nullptr, true);
    }

    // Types a key whose action may safely be repeated until the condition
    // holds: again every few seconds, in case it came while the window
    // was still taking the keyboard.
    bool type_until(const std::string &key, const std::function<bool()> &done) const
    {
        int looks = 0;
        return wait_until([&] {
            if (looks++ % 100 == 0)
                keys({key});
            return done();
        });
    }

    // The colour the screen shows at a point.
    juce::Colour pixel(int x, int y) const
    {
        const std::string path = kivtest::sandbox() + "/managed-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return {};
        return kivtest::read_xwd(path).getPixelAt(x, y);
    }

    // Where the screen shows the colour (one screenshot).
    Span span_of(juce::Colour colour) const
    {
        return exetest::span_of(xenv(), colour, kivtest::sandbox() + "/managed-screen.xwd");
    }

    // The top left of Kiv's own window (inside the manager's frame) on the
    // screen, as xwininfo tells it: xdotool adds the frame's offset again.
    std::pair<int, int> origin(const std::string &title) const
    {
        const std::string w = window(title);
        std::string out;
        if (w.empty() || run_x({"xwininfo", "-id", w}, xenv(), &out, true) != 0)
            return {-1, -1};
        std::smatch x, y;
        if (!std::regex_search(out, x, std::regex("Absolute upper-left X: +(-?[0-9]+)")) ||
            !std::regex_search(out, y, std::regex("Absolute upper-left Y: +(-?[0-9]+)")))
            return {-1, -1};
        return {std::stoi(x[1]), std::stoi(y[1])};
    }

    // A property of the window as xprop prints it.
    std::string property(const std::string &title, const std::string &name) const
    {
        const std::string w = window(title);
        std::string out;
        if (w.empty() || run_x({"xprop", "-id", w, name}, xenv(), &out, true) != 0)
            return {};
        return out;
    }

    // The frame the manager puts around the window ("_NET_FRAME_EXTENTS":
    // left, right, top, bottom); empty when it has told none.
    std::vector<int> frame(const std::string &title) const
    {
        std::smatch m;
        const std::string text = property(title, "_NET_FRAME_EXTENTS");
        if (!std::regex_search(text, m,
                               std::regex("= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)")))
            return {};
        return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }

    int close_request(const std::string &title) const
    {
        return run_x({KIV_TEST_XWM, "close", title}, xenv());
    }

    bool gone(const std::string &title) const
    {
        return wait_until([&] { return !shown(title); });
    }
};

bool have_tools()
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xprop",
                             "/usr/bin/xwd", "/usr/bin/xwininfo", "/usr/bin/openbox"})
        if (!have(tool))
            return false;
    return true;
}

// A patcher file of boxes (kivclass "newobj" with the text given, placed
// down the canvas) and cords ("from outlet to"), its content at rect.
std::string patcher_text(const std::string &rect, const std::vector<std::string> &boxes,
                         const std::vector<std::string> &cords)
{
    std::string text = "{\"patcher\":{\"rect\":[" + rect + "],\"boxes\":[";
    for (size_t i = 0; i < boxes.size(); i++)
        text += std::string(i ? "," : "") + "{\"box\":{\"kivclass\":\"newobj\",\"id\":\"obj-" +
                std::to_string(i + 1) + "\",\"text\":\"" + boxes[i] +
                "\",\"patching_rect\":[20," + std::to_string(20 + 30 * i) + ",200,22]}}";
    text += "],\"lines\":[";
    for (size_t i = 0; i < cords.size(); i++) {
        int from = 0, outlet = 0, to = 0;
        std::sscanf(cords[i].c_str(), "%d %d %d", &from, &outlet, &to);
        text += std::string(i ? "," : "") + "{\"patchline\":{\"source\":[\"obj-" +
                std::to_string(from) + "\"," + std::to_string(outlet) +
                "],\"destination\":[\"obj-" + std::to_string(to) + "\",0]}}";
    }
    return text + "]}}\n";
}

// The "rect" of a patcher file's top patcher as its numbers ("" when there
// is none): the first key of that name, which comes before its boxes.
std::string saved_rect(const std::string &text)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"rect\"\\s*:\\s*\\[([^\\]]*)\\]")))
        return {};
    std::istringstream in(std::regex_replace(m[1].str(), std::regex(","), " "));
    std::ostringstream numbers;
    for (double v; in >> v;)
        numbers << (numbers.tellp() > 0 ? " " : "") << v;
    return numbers.str();
}

} // namespace

// A patcher opens with its content exactly where its "rect" says, in
// screen coordinates: Kiv's window begins one menu bar higher (the bar is
// inside it) and the manager's title bar lies above that. Saved and opened
// again, twice over, the file keeps "rect" to the pixel and the window
// lands in the same place: it never creeps by the frame.
TEST(ManagedWindowTest, APatcherOpensWhereItsRectSaysThroughSavesAndReopens)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd, xwininfo or openbox missing: run scripts/install-deps";
    const std::string file = kivtest::sandbox() + "/placed.kivpat";
    std::string text = patcher_text("120,140,400,300", {"print placed"}, {});
    text.insert(text.find("\"rect\""), "\"bgcolor\":[0.2,0.4,0.8,1.0],");
    std::ofstream(file) << text;
    // The editor's toolbar (34 pixels) takes the bottom of the content.
    const Span content = span_of_rect(120, 140, 400, 300 - 34);
    constexpr int kSaves = 2;
    for (int opening = 0; opening <= kSaves; opening++) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        ManagedRun run("placed", KIV_EXECUTABLE, {file});
        ASSERT_TRUE(run.started()) << run.errors();
        ASSERT_NE(run.window("placed"), "") << run.errors();
        Span canvas;
        EXPECT_TRUE(wait_until([&] {
            canvas = run.span_of(kCanvas);
            return canvas == content;
        })) << "canvas at " << describe(canvas) << ", wanted " << describe(content);
        EXPECT_EQ(run.origin("placed"), std::make_pair(120, 140 - kMenuBarHeight));
        if (opening < kSaves) {
            const auto before = std::filesystem::last_write_time(file);
            ASSERT_TRUE(run.activate("placed")) << run.errors();
            EXPECT_TRUE(run.type_until("ctrl+s", [&] {
                return std::filesystem::last_write_time(file) != before;
            })) << run.errors();
        }
        EXPECT_EQ(run.end(), 0) << run.errors();
        EXPECT_EQ(saved_rect(read_file(file)), "120 140 400 300");
        EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
    }
}

// Under the manager, an edit made with the mouse and keys reaches the file
// through Ctrl+S: unlocked by Ctrl+E, a double click on empty canvas makes
// a box, "+ 7" is typed into it and Return ends its edit; Ctrl+S writes the
// file, which Kiv's own reader reads back with the new box where the click
// made it and every box, cord and the window's rectangle as they were.
TEST(ManagedWindowTest, AnEditMadeWithMouseAndKeysIsInTheFileAfterCtrlS)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd, xwininfo or openbox missing: run scripts/install-deps";
    const std::string file = kivtest::sandbox() + "/edited.kivpat";
    std::string text = patcher_text("120,140,400,300", {"+ 1", "print edited"}, {"1 0 2"});
    text.insert(text.find("\"rect\""), "\"editing_bgcolor\":[0.8,1.0,0.8,1.0],");
    std::ofstream(file) << text;
    const Saved before = read_saved(text);
    ASSERT_TRUE(before.read);
    const juce::Colour editing(204, 255, 204);
    // Where the new box goes on the canvas: empty, below the two boxes.
    constexpr int kNewX = 40, kNewY = 150;

    ManagedRun run("edited", KIV_EXECUTABLE, {file});
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_NE(run.window("edited"), "") << run.errors();
    ASSERT_TRUE(run.activate("edited")) << run.errors();
    const auto [left, top] = run.origin("edited");
    ASSERT_GE(left, 0) << run.errors();
    // The canvas's top left on the screen, below the menu bar.
    const int cx = left, cy = top + kMenuBarHeight;
    EXPECT_TRUE(run.type_until("ctrl+e", [&] { return run.pixel(cx + 300, cy + 250) == editing; }))
        << run.pixel(cx + 300, cy + 250).toDisplayString(false) << "\n" << run.errors();

    // A loaded machine may take the two clicks for two single ones: they
    // come again, now and then, until the box is made.
    int looks = 0;
    ASSERT_TRUE(wait_until([&] {
        if (looks++ % 100 == 0)
            run.double_click(cx + kNewX, cy + kNewY);
        return run.shown("\\* edited");
    })) << run.errors();
    run_x({"xdotool", "type", "--delay", "80", "+ 7"}, run.xenv());
    run.keys({"Return"});
    Saved after;
    EXPECT_TRUE(run.type_until("ctrl+s", [&] {
        after = read_saved(read_file(file));
        return after.box("+ 7") && !run.shown("\\* edited");
    })) << read_file(file) << "\n" << run.errors();

    ASSERT_TRUE(after.read) << read_file(file);
    const SavedBox *added = after.box("+ 7");
    ASSERT_NE(added, nullptr) << describe(after);
    EXPECT_EQ(added->cls, "newobj");
    EXPECT_EQ(added->rect.x, kNewX) << describe(added->rect);
    EXPECT_EQ(added->rect.y, kNewY) << describe(added->rect);
    EXPECT_GT(added->rect.w, 0);
    EXPECT_GT(added->rect.h, 0);
    EXPECT_EQ(after.boxes.size(), before.boxes.size() + 1) << describe(after);
    for (const SavedBox &b : before.boxes) {
        SCOPED_TRACE(b.id);
        EXPECT_NE(added->id, b.id);
        auto kept = std::find_if(after.boxes.begin(), after.boxes.end(),
                                 [&](const SavedBox &a) { return a.id == b.id; });
        ASSERT_NE(kept, after.boxes.end()) << describe(after);
        EXPECT_EQ(kept->cls, b.cls);
        EXPECT_EQ(kept->text, b.text);
        EXPECT_EQ(kept->rect, b.rect) << describe(kept->rect);
    }
    EXPECT_EQ(after.cords, before.cords) << describe(after);
    EXPECT_EQ(saved_rect(read_file(file)), "120 140 400 300");
    // Saved, it asks nothing on the way out.
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// A double click on a subpatcher box's drawn middle reaches the box under
// the manager as without one: the subpatcher's window opens, where its own
// "rect" says, and shown again after it was closed it comes back to the
// same place, not to one the manager picks.
TEST(ManagedWindowTest, DoubleClickingASubpatcherBoxOpensItsWindowInPlaceEveryTime)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd, xwininfo or openbox missing: run scripts/install-deps";
    // The box is filled with this colour ("bgcolor" 1 0.6 0.2), the
    // subpatcher's canvas with the other (0.8 0.2 0.4).
    const juce::Colour box_colour(255, 153, 51), inner_canvas(204, 51, 102);
    const std::string inner =
        R"({"rect": [700.0, 300.0, 400.0, 300.0], "bgcolor": [0.8, 0.2, 0.4, 1.0], "boxes": [)"
        R"({"box": {"kivclass": "inlet", "id": "obj-1", "patching_rect": [50, 10, 30, 30]}}],)"
        R"( "lines": []})";
    const std::string file = kivtest::sandbox() + "/opening.kivpat";
    std::ofstream(file)
        << R"({"patcher": {"rect": [40.0, 60.0, 640.0, 480.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "p inner",)"
           R"( "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40, 120, 80, 22], "patcher": )" +
               inner + R"(}}], "lines": []}})";
    ManagedRun run("opening", KIV_EXECUTABLE, {file});
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_NE(run.window("opening"), "") << run.errors();
    // The console's window would lie over the subpatcher's.
    EXPECT_EQ(run.close_request("Kiv Console"), 0);
    ASSERT_TRUE(run.gone("Kiv Console")) << run.errors();
    ASSERT_TRUE(run.activate("opening")) << run.errors();
    Span box;
    ASSERT_TRUE(wait_until([&] {
        box = run.span_of(box_colour);
        return box.found();
    })) << run.errors();
    // The editor's toolbar (34 pixels) takes the bottom of the subpatcher's
    // content too.
    const Span content = span_of_rect(700, 300, 400, 300 - 34);
    for (const char *showing : {"first opening", "opening again after a close"}) {
        SCOPED_TRACE(showing);
        // A loaded machine may take the two clicks for two single ones,
        // which a locked patcher ignores: they come again until the window
        // shows.
        EXPECT_TRUE(wait_until([&] {
            if (!run.shown("\\[inner\\]"))
                run.double_click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
            return run.shown("\\[inner\\]");
        })) << "box at " << describe(box) << "\n" << run.errors();
        Span canvas;
        EXPECT_TRUE(wait_until([&] {
            canvas = run.span_of(inner_canvas);
            return canvas == content;
        })) << "canvas at " << describe(canvas) << ", wanted " << describe(content);
        ASSERT_TRUE(run.activate("[inner]")) << run.errors();
        run.keys({"ctrl+w"});
        ASSERT_TRUE(run.gone("\\[inner\\]")) << run.errors();
    }
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// Three patcher windows cycle in the Window-menu order: "nextwindow" sends
// the active window to the back and brings the next to front, so three in
// a row visit every window once and come back; "previouswindow" walks
// back the same way. A window minimised by "minimize" comes back, where it
// was, when the walk reaches it. Kiv's shipped menus name none of these
// commands: the user's own interface definitions give them keys.
TEST(ManagedWindowTest, ThreeWindowsCycleByNextAndPreviousAndAMinimisedOneComesBack)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd or openbox missing: run scripts/install-deps";
    const std::string exe = install_with_interfaces("cycling", [](const std::string &shipped) {
        std::string text = shipped;
        const std::string commands = "\"commands\": [";
        const size_t at = text.find(commands);
        if (at == std::string::npos)
            return shipped;
        text.insert(at + commands.size(),
                    R"({"message": "nextwindow", "label": "Next Window", "target": "window",)"
                    R"( "shortcut": "J"},)"
                    R"({"message": "previouswindow", "label": "Previous Window",)"
                    R"( "target": "window", "shortcut": "shift J"},)"
                    R"({"message": "minimize", "label": "Minimize", "target": "window",)"
                    R"( "shortcut": "Y"},)");
        const std::string menu = "\"id\": \"windowmenu\",";
        const size_t m = text.find(menu);
        const size_t list = m == std::string::npos ? m : text.find(commands, m);
        if (list == std::string::npos)
            return shipped;
        text.insert(list + commands.size(), R"("nextwindow", "previouswindow", "minimize", "-",)");
        return text;
    });
    ASSERT_FALSE(exe.empty()) << "the interface definitions changed shape";
    const std::string dir = kivtest::sandbox();
    const std::vector<std::string> titles = {"cycle-a", "cycle-b", "cycle-c"};
    const std::vector<std::string> rects = {"40,120,300,160", "400,120,300,160",
                                            "760,120,300,160"};
    std::vector<std::string> files;
    for (size_t i = 0; i < titles.size(); i++) {
        files.push_back(dir + "/" + titles[i] + ".kivpat");
        std::ofstream(files.back()) << patcher_text(rects[i], {}, {});
    }
    ManagedRun run("cycling", exe, files);
    ASSERT_TRUE(run.started()) << run.errors();
    // The console's window takes its turn too: closed, it leaves the three.
    ASSERT_NE(run.window("Kiv Console"), "") << run.errors();
    EXPECT_EQ(run.close_request("Kiv Console"), 0);
    ASSERT_TRUE(run.gone("Kiv Console")) << run.errors();
    std::map<std::string, Geometry> placed;
    for (const std::string &t : titles) {
        ASSERT_NE(run.window(t), "") << t << "\n" << run.errors();
        placed[t] = run.geometry(t);
    }
    ASSERT_TRUE(run.activate("cycle-a")) << run.errors();

    // The next active window after a key: one of the three, not the one
    // before.
    auto after = [&](const std::string &key, const std::string &from) {
        run.keys({key});
        std::string now;
        wait_until([&] {
            now = run.active();
            return now != from && std::find(titles.begin(), titles.end(), now) != titles.end();
        });
        return now;
    };
    std::vector<std::string> visited = {"cycle-a"};
    for (int i = 0; i < 3; i++)
        visited.push_back(after("ctrl+j", visited.back()));
    EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end() - 1).size(), 3u)
        << visited[0] << " " << visited[1] << " " << visited[2] << " " << visited[3];
    EXPECT_EQ(visited[3], "cycle-a") << "three steps come back";
    // Back the way it came.
    EXPECT_EQ(after("ctrl+shift+j", "cycle-a"), visited[2]);
    EXPECT_EQ(after("ctrl+shift+j", visited[2]), visited[1]);
    for (const std::string &t : titles)
        EXPECT_TRUE(same_place(run.geometry(t), placed[t]))
            << t << " at " << describe(run.geometry(t)) << ", was " << describe(placed[t]);

    // Minimised, cycle-a leaves the screen; it stays in the order, so
    // within three steps from another window the walk brings it back,
    // restored in place.
    ASSERT_TRUE(run.activate("cycle-a")) << run.errors();
    run.keys({"ctrl+y"});
    EXPECT_TRUE(run.gone("cycle-a")) << run.errors();
    ASSERT_TRUE(run.activate("cycle-b")) << run.errors();
    std::vector<std::string> walk = {"cycle-b"};
    while (walk.size() < 4 && walk.back() != "cycle-a")
        walk.push_back(after("ctrl+j", walk.back()));
    EXPECT_EQ(walk.back(), "cycle-a") << walk[1];
    EXPECT_TRUE(same_place(run.geometry("cycle-a"), placed["cycle-a"]))
        << describe(run.geometry("cycle-a")) << ", was " << describe(placed["cycle-a"]);

    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// Four patchers without a saved place (their rectangles start at 0, 0)
// open on the first four places of the cascade, 25 pixels apart down the
// diagonal from 25, 25, in the order named. The manager may shift a window
// it maps by its frame (then the frame begins at the place): that shift
// keeps the place, so a fifth window (File > New) takes the fifth. A
// window the user moves away gives its place back, and the next new window
// takes it.
TEST(ManagedWindowTest, FourWindowsCascadeToFourPlacesWhichOnlyAMoveGivesBack)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd, xwininfo or openbox missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    std::vector<std::string> files;
    for (int i = 0; i < 4; i++) {
        files.push_back(dir + "/cascade" + std::to_string(i) + ".kivpat");
        std::ofstream(files.back()) << patcher_text("0,0,240,160", {}, {});
    }
    ManagedRun run("cascade", KIV_EXECUTABLE, files);
    ASSERT_TRUE(run.started()) << run.errors();
    constexpr int kStep = 25, kPlaces = 6;
    // The cascade place the window (or its frame) begins at, -1 for none.
    auto place = [&](const std::string &title) {
        const auto [x, y] = run.origin(title);
        const std::vector<int> f = run.frame(title);
        for (int k = 0; k < kPlaces; k++) {
            const int at = kStep + kStep * k;
            if ((x == at && y == at) || (f.size() == 4 && x - f[0] == at && y - f[2] == at))
                return k;
        }
        return -1;
    };
    auto lands_on = [&](const std::string &title, int k) {
        EXPECT_TRUE(wait_until([&] { return place(title) == k; }))
            << title << " at " << run.origin(title).first << "," << run.origin(title).second
            << ", frame " << run.property(title, "_NET_FRAME_EXTENTS") << "\n" << run.errors();
    };
    for (int i = 0; i < 4; i++) {
        const std::string title = "cascade" + std::to_string(i);
        ASSERT_NE(run.window(title), "") << title << "\n" << run.errors();
        lands_on(title, i);
    }

    // File > New in the last of them.
    ASSERT_TRUE(run.activate("cascade3")) << run.errors();
    run.keys({"ctrl+n"});
    ASSERT_NE(run.window("Untitled1"), "") << run.errors();
    lands_on("Untitled1", 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(place("cascade" + std::to_string(i)), i);

    // Moved well away by the user, cascade1 gives its place back. No
    // "--sync": under a manager the frame shifts the window off the asked
    // place and xdotool would wait for it until its time ran out; the
    // origin is polled instead. A busy manager can drop a move that comes
    // while it is still settling the window, so the move is asked again
    // every few seconds until it lands.
    int looks = 0;
    ASSERT_TRUE(wait_until([&] {
        if (looks++ % 30 == 0)
            run_x({"xdotool", "windowmove", run.window("cascade1"), "600", "500"}, run.xenv());
        return run.origin("cascade1").first >= 600;
    })) << run.origin("cascade1").first << "," << run.origin("cascade1").second;
    ASSERT_TRUE(run.activate("cascade3")) << run.errors();
    run.keys({"ctrl+n"});
    ASSERT_NE(run.window("Untitled2"), "") << run.errors();
    lands_on("Untitled2", 1);

    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// A patcher that shapes its own window, keyed: its key object's keys go
// through select to thispatcher as "fullscreen 1" and "fullscreen 0",
// "window zoom 1" or "window zoom 0" each followed by "window exec",
// "topmost 1", and "window flags nozoom noclose" followed by "window exec".
// Each step takes effect, and the window comes back to the place it had,
// still active, with the keyboard (the next key reaches it).
TEST(ManagedWindowTest, FullScreenZoomTopmostAndExecKeepBoundsAndActivation)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd or openbox missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/shaping.kivpat";
    std::string text = patcher_text(
        "200,160,400,300",
        {"key", "sel 49 50 51 52 53 54", "pack fullscreen 1", "pack fullscreen 0", "t b b",
         "pack window zoom 1", "pack window exec", "t b b", "pack window zoom 0",
         "pack topmost 1", "t b b", "pack window flags nozoom noclose", "thispatcher"},
        {"1 0 2", "2 0 3", "2 1 4", "2 2 5", "2 3 8", "2 4 10", "2 5 11", "5 1 6", "5 0 7",
         "8 1 9", "8 0 7", "11 1 12", "11 0 7", "3 0 13", "4 0 13", "6 0 13", "7 0 13", "9 0 13",
         "10 0 13", "12 0 13"});
    // A canvas colour nothing else on the screen has.
    text.insert(text.find("\"rect\""), "\"bgcolor\":[0.2,0.4,0.8,1.0],");
    std::ofstream(file) << text;
    ManagedRun run("shaping", KIV_EXECUTABLE, {file});
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_NE(run.window("shaping"), "") << run.errors();
    ASSERT_TRUE(run.activate("shaping")) << run.errors();
    const Geometry before = run.geometry("shaping");
    ASSERT_FALSE(before.empty());
    auto state = [&] { return run.property("shaping", "_NET_WM_STATE"); };
    auto back = [&](const char *what) {
        SCOPED_TRACE(what);
        Geometry now;
        EXPECT_TRUE(wait_until([&] {
            now = run.geometry("shaping");
            return same_place(now, before) && run.active() == "shaping";
        })) << describe(now) << ", was " << describe(before) << "; active: " << run.active();
    };
    {
        SCOPED_TRACE("full screen on and off");
        EXPECT_TRUE(run.type_until("1", [&] {
            const Geometry g = run.geometry("shaping");
            return !g.empty() && g.at("WIDTH") == kScreenWidth && g.at("HEIGHT") == kScreenHeight;
        })) << describe(run.geometry("shaping")) << "\n" << run.errors();
        EXPECT_NE(state().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << state();
        // Kiv has laid the patcher out at that size (as the user sees it)
        // before it is asked back.
        EXPECT_TRUE(wait_until([&] {
            return run.pixel(kScreenWidth - 4, kScreenHeight - 4) == kCanvas;
        })) << run.pixel(kScreenWidth - 4, kScreenHeight - 4).toDisplayString(false);
        EXPECT_TRUE(run.type_until("2", [&] { return same_place(run.geometry("shaping"), before); }));
        back("full screen off");
        EXPECT_EQ(state().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << state();
    }
    {
        SCOPED_TRACE("zoom on and off");
        EXPECT_TRUE(run.type_until("3", [&] {
            const Geometry g = run.geometry("shaping");
            return !g.empty() && g.at("WIDTH") > before.at("WIDTH") &&
                   g.at("HEIGHT") > before.at("HEIGHT");
        })) << describe(run.geometry("shaping")) << "\n" << run.errors();
        EXPECT_NE(state().find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state();
        EXPECT_TRUE(run.type_until("4", [&] { return same_place(run.geometry("shaping"), before); }));
        back("zoom off");
    }
    {
        SCOPED_TRACE("topmost");
        EXPECT_TRUE(run.type_until("5", [&] {
            return state().find("_NET_WM_STATE_ABOVE") != std::string::npos;
        })) << state() << "\n" << run.errors();
        back("topmost");
    }
    {
        SCOPED_TRACE("window flags nozoom noclose, then exec");
        // What the window offers the manager: the functions of its Motif
        // hints (move 0x4, maximise 0x10, close 0x20).
        auto functions = [&] {
            const std::string hints = run.property("shaping", "_MOTIF_WM_HINTS");
            const size_t comma = hints.find(',');
            return comma == std::string::npos ? -1L : std::strtol(hints.c_str() + comma + 1, nullptr, 16);
        };
        EXPECT_TRUE(run.type_until("6", [&] {
            const long f = functions();
            return f >= 0 && (f & 0x4) && !(f & 0x30);
        })) << run.property("shaping", "_MOTIF_WM_HINTS") << "\n" << run.errors();
        back("exec");
        EXPECT_NE(state().find("_NET_WM_STATE_ABOVE"), std::string::npos)
            << "still above the others: " << state();
    }
    // Still active with the keyboard: a key reaches the patcher again.
    EXPECT_TRUE(run.type_until("1", [&] {
        return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    })) << state() << "\n" << run.errors();
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// A place a script asks for while the window is full screen, or right as
// it leaves full screen, is where the window settles: the way out puts the
// window back where it stood before only when nothing else was asked.
TEST(ManagedWindowTest, APlaceAskedForInOrOnTheWayOutOfFullScreenHolds)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd or openbox missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/placing.kivpat";
    // 1: full screen; 2: out of it and at once to 60,80 (same size);
    // 3: to 100,120 (same size) while full screen; 4: out of it.
    const std::string text = patcher_text(
        "200,160,400,300",
        {"key", "sel 49 50 51 52", "pack fullscreen 1", "t b b b", "pack fullscreen 0",
         "pack window size 60 80 460 380", "pack window exec", "thispatcher", "t b b",
         "pack window size 100 120 500 420"},
        {"1 0 2", "2 0 3", "2 1 4", "2 2 9", "2 3 5", "4 2 5", "4 1 6", "4 0 7", "9 1 10",
         "9 0 7", "3 0 8", "5 0 8", "6 0 8", "7 0 8", "10 0 8"});
    std::ofstream(file) << text;
    ManagedRun run("placing", KIV_EXECUTABLE, {file});
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_NE(run.window("placing"), "") << run.errors();
    ASSERT_TRUE(run.activate("placing")) << run.errors();
    const Geometry before = run.geometry("placing");
    ASSERT_FALSE(before.empty());
    auto full = [&] {
        const Geometry g = run.geometry("placing");
        return !g.empty() && g.at("WIDTH") == kScreenWidth && g.at("HEIGHT") == kScreenHeight;
    };
    auto moved_by = [&](int dx, int dy) {
        Geometry g = before;
        g["X"] += dx;
        g["Y"] += dy;
        return g;
    };
    // Reached, then still there once any way back would have run.
    auto settles_at = [&](const Geometry &wanted) {
        Geometry now;
        EXPECT_TRUE(wait_until([&] { return same_place(now = run.geometry("placing"), wanted); }))
            << describe(now) << ", wanted " << describe(wanted) << "\n" << run.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        now = run.geometry("placing");
        EXPECT_TRUE(same_place(now, wanted)) << describe(now) << ", wanted " << describe(wanted);
    };
    {
        SCOPED_TRACE("asked for on the way out");
        EXPECT_TRUE(run.type_until("1", full)) << describe(run.geometry("placing")) << "\n" << run.errors();
        run.keys({"2"});
        settles_at(moved_by(-140, -80));
    }
    {
        SCOPED_TRACE("asked for while full screen");
        EXPECT_TRUE(run.type_until("1", full)) << describe(run.geometry("placing")) << "\n" << run.errors();
        run.keys({"3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(full()) << "still full screen: " << describe(run.geometry("placing"));
        run.keys({"4"});
        settles_at(moved_by(-100, -40));
    }
    EXPECT_EQ(run.end(), 0) << run.errors();
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// Made dirty (a key sends "dirty" to thispatcher), the last patcher window
// asked to close by the manager's close request asks first in an alert the
// manager frames; "Don't Save", typed there, closes it without writing,
// and as the last window it ends Kiv with 0.
TEST(ManagedWindowTest, ADirtyLastWindowAsksBeforeClosingThenEndsKiv)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool, xprop, xwd or openbox missing: run scripts/install-deps";
    const std::string dir = kivtest::sandbox();
    const std::string file = dir + "/closing.kivpat";
    const std::string text =
        patcher_text("120,140,400,300", {"key", "sel 55", "t dirty", "thispatcher"},
                     {"1 0 2", "2 0 3", "3 0 4"});
    std::ofstream(file) << text;
    ManagedRun run("closing", KIV_EXECUTABLE, {file});
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_NE(run.window("closing"), "") << run.errors();
    EXPECT_EQ(run.close_request("Kiv Console"), 0);
    EXPECT_TRUE(run.gone("Kiv Console"));
    ASSERT_TRUE(run.activate("closing")) << run.errors();
    ASSERT_TRUE(run.type_until("7", [&] { return run.shown("\\* closing"); })) << run.errors();
    EXPECT_EQ(run.close_request("* closing"), 0);
    const std::string question = "Save changes to closing.kivpat before closing?";
    ASSERT_TRUE(wait_until([&] { return run.shown("Save changes to closing\\.kivpat before closing\\?"); }))
        << run.errors();
    ASSERT_TRUE(run.activate(question)) << run.errors();
    // Tab walks from "Save" to "Don't Save".
    run.keys({"Tab", "Tab", "Return"});
    EXPECT_EQ(run.ended(), 0) << run.errors();
    EXPECT_EQ(read_file(file), text) << "not written";
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}
