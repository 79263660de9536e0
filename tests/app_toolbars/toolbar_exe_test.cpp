// The patcher window's bottom toolbar through the real executable, on a
// virtual display without a window manager: a file opens locked with the
// lock button checked and Edit > Locked ticked, a click on the button
// unlocks it (the tick goes) so that a box can be placed, and Ctrl+E locks
// it again with the button following; the
// button's caption shows over the patcher without keeping clicks from it;
// an unpinned toolbar slides in when the pointer rests at its edge, and a
// pin set there is saved with the file and holds when it is opened again.
//
// Nothing reaches inside Kiv: the toolbar, the button's state, the caption
// and the canvas are read from captures of the screen by their colours
// (the toolbar's background, which captions share, the "on" tint of a
// checked button, the file's locked and editing backgrounds), input goes
// through xdotool.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;

// The shipped colours the screen is read by: the toolbar's background and
// the tint of a checked button ("toolbar_background_active" and
// "toolbar_enabled_on").
const juce::Colour kToolbar(51, 51, 51);
const juce::Colour kOn(51, 115, 217);
// The file's backgrounds, locked and editing.
const juce::Colour kLocked(255, 255, 204);
const juce::Colour kEditing(204, 255, 204);
// The toolbar's thickness and a caption's height.
constexpr int kThickness = 34, kCaptionHeight = 26;
// The in-window menu bar's height, the widest gap inside a title, and the
// width of a menu's tick column.
constexpr int kMenuBarHeight = 24, kTitleGap = 6, kTickColumn = 18;
// The fewest pixels a menu's tick covers.
constexpr int kTickPixels = 15;

// A patcher file of no boxes; extra is spliced into its "patcher"
// dictionary.
std::string patcher_file(const std::string &extra = "")
{
    return R"({
  "patcher": {
    "fileversion": 1,
    "rect": [40.0, 120.0, 420.0, 300.0],
    "bgcolor": [1.0, 1.0, 0.8, 1.0],
    "editing_bgcolor": [0.8, 1.0, 0.8, 1.0],)" +
           extra + R"(
    "boxes": [],
    "lines": []
  }
})";
}

bool near_colour(juce::Colour a, juce::Colour b)
{
    return std::abs(int(a.getRed()) - int(b.getRed())) <= 3 &&
           std::abs(int(a.getGreen()) - int(b.getGreen())) <= 3 &&
           std::abs(int(a.getBlue()) - int(b.getBlue())) <= 3;
}

// Kiv's executable installed with its interfaces beside it, and a folder
// for the test's files.
struct Installed {
    std::string exe, folder;
};

Installed install(const std::string &name)
{
    Installed in;
    in.exe = install_with_init(name, {});
    if (in.exe.empty())
        return in;
    std::error_code ec;
    const auto interfaces = std::filesystem::path(in.exe).parent_path() / "interfaces";
    std::filesystem::remove_all(interfaces, ec);
    std::filesystem::copy(std::filesystem::path(KIV_EXECUTABLE).parent_path() / "interfaces",
                          interfaces, std::filesystem::copy_options::recursive, ec);
    if (ec) {
        in.exe.clear();
        return in;
    }
    in.folder = kivtest::sandbox() + "/" + name + "-files";
    std::filesystem::remove_all(in.folder);
    std::filesystem::create_directories(in.folder);
    return in;
}

class ToolbarRun : public KivRun {
public:
    ToolbarRun(const std::string &tag, const std::string &exe, const std::string &file,
               const std::string &title)
        : title_(title)
    {
        start(kivtest::sandbox() + "/" + tag, exe, {file}, Manager::none);
    }

    juce::Image capture() const
    {
        const std::string path = kivtest::sandbox() + "/toolbar-exe-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return {};
        return kivtest::read_xwd(path);
    }

    // The screen as it is now: where the toolbar is (the rows that show
    // its colour across most of the widest such row: a caption, in the
    // same colour, is much narrower), how many pixels of its first item
    // show the "on" tint, where a caption shows above it, and the canvas
    // colour 60 pixels above its middle.
    struct Look {
        juce::Rectangle<int> toolbar, caption;
        int on = 0;
        juce::Colour canvas;
    };
    Look look() const
    {
        Look l;
        const juce::Image shot = capture();
        if (shot.isNull())
            return l;
        const juce::Image::BitmapData px(shot, juce::Image::BitmapData::readOnly);
        const int w = shot.getWidth(), h = shot.getHeight();
        std::vector<int> count(size_t(h), 0), first(size_t(h), w), last(size_t(h), -1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (px.getPixelColour(x, y) == kToolbar) {
                    count[size_t(y)]++;
                    first[size_t(y)] = std::min(first[size_t(y)], x);
                    last[size_t(y)] = std::max(last[size_t(y)], x);
                }
        const int widest = *std::max_element(count.begin(), count.end());
        if (widest < 100)
            return l;
        int left = w, top = h, right = -1, bottom = -1;
        for (int y = 0; y < h; y++)
            if (count[size_t(y)] * 10 >= widest * 8) {
                left = std::min(left, first[size_t(y)]);
                right = std::max(right, last[size_t(y)]);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        l.toolbar = {left, top, right - left + 1, bottom - top + 1};
        // The lock button is the first item: 34 pixels from the left.
        for (int y = top; y <= bottom; y++)
            for (int x = left; x < left + kThickness; x++)
                if (near_colour(px.getPixelColour(x, y), kOn))
                    l.on++;
        int cl = w, ct = h, cr = -1, cb = -1;
        for (int y = std::max(0, top - 2 * kCaptionHeight); y < top; y++)
            if (count[size_t(y)] > 0) {
                cl = std::min(cl, first[size_t(y)]);
                cr = std::max(cr, last[size_t(y)]);
                ct = std::min(ct, y);
                cb = std::max(cb, y);
            }
        if (cr >= 0)
            l.caption = {cl, ct, cr - cl + 1, cb - ct + 1};
        l.canvas = px.getPixelColour(l.toolbar.getCentreX(), std::max(0, top - 60));
        return l;
    }

    std::string title() const { return window_title(xenv(), window_); }
    bool edited() const { return title().rfind("* ", 0) == 0; }

    bool find_window()
    {
        window_ = find_shown_window(xenv(), "(\\* )?" + title_);
        return !window_.empty() && give_focus(xenv(), window_);
    }

    void key(const std::string &k) const
    {
        give_focus(xenv(), window_);
        run_x({"xdotool", "key", k}, xenv());
    }

    void move(juce::Point<int> p) const
    {
        run_x({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)}, xenv());
    }

    void click(juce::Point<int> p) const
    {
        run_x({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"},
              xenv());
    }

    // Double-clicks on the unlocked canvas until a box is placed (the
    // title takes the edit mark): a first click may only bring the window
    // forward.
    bool place_box(juce::Point<int> p) const
    {
        for (int attempt = 0; attempt < 6 && !edited(); attempt++) {
            double_click(p.x, p.y);
            wait_until_or([&] { return edited(); }, 5);
        }
        return edited();
    }

    // The window's place and size on the screen.
    juce::Rectangle<int> bounds() const
    {
        const auto g = window_geometry(xenv(), window_);
        if (g.size() < 4)
            return {};
        return {g.at("X"), g.at("Y"), g.at("WIDTH"), g.at("HEIGHT")};
    }

    // How many pixels of the Edit menu's tick column differ from the
    // menu's background: the menu is opened by a click on the bar's third
    // title (the titles are found as runs of text on the bar) and closed
    // again with Escape. -1 when the menu could not be found.
    int edit_menu_ticks() const
    {
        const juce::Rectangle<int> w = bounds();
        const juce::Image before = capture();
        if (w.isEmpty() || before.isNull())
            return -1;
        const int row = w.getY() + kMenuBarHeight / 2;
        const juce::Image::BitmapData px(before, juce::Image::BitmapData::readOnly);
        const juce::Colour bar = px.getPixelColour(w.getRight() - 3, row);
        std::vector<std::pair<int, int>> titles;
        for (int x = w.getX(); x < w.getRight(); x++) {
            bool ink = false;
            for (int y = w.getY() + 4; y < w.getY() + kMenuBarHeight - 4 && !ink; y++)
                ink = !near_colour(px.getPixelColour(x, y), bar);
            if (!ink)
                continue;
            if (!titles.empty() && x - titles.back().second <= kTitleGap)
                titles.back().second = x;
            else
                titles.push_back({x, x});
        }
        if (titles.size() < 3)
            return -1;
        click({(titles[2].first + titles[2].second) / 2, row});
        juce::Rectangle<int> menu;
        juce::Image open;
        wait_until([&] {
            open = capture();
            if (open.isNull())
                return false;
            const juce::Image::BitmapData a(before, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData b(open, juce::Image::BitmapData::readOnly);
            int l = open.getWidth(), t = open.getHeight(), r = -1, bt = -1;
            for (int y = w.getY() + kMenuBarHeight; y < open.getHeight(); y++)
                for (int x = 0; x < open.getWidth(); x++)
                    if (a.getPixelColour(x, y) != b.getPixelColour(x, y)) {
                        l = std::min(l, x);
                        r = std::max(r, x);
                        t = std::min(t, y);
                        bt = std::max(bt, y);
                    }
            // A menu of a dozen items is well over 100 pixels high.
            if (r < 0 || bt - t < 100)
                return false;
            menu = {l, t, r - l + 1, bt - t + 1};
            return true;
        });
        int ticks = -1;
        if (!menu.isEmpty()) {
            const juce::Image::BitmapData b(open, juce::Image::BitmapData::readOnly);
            const juce::Colour background =
                b.getPixelColour(menu.getCentreX(), menu.getBottom() - 3);
            ticks = 0;
            for (int y = menu.getY() + 2; y < menu.getBottom() - 2; y++)
                for (int x = menu.getX() + 3; x < menu.getX() + kTickColumn; x++)
                    if (!near_colour(b.getPixelColour(x, y), background))
                        ticks++;
        }
        run_x({"xdotool", "key", "Escape"}, xenv());
        return ticks;
    }

private:
    static void wait_until_or(const std::function<bool()> &done, int seconds)
    {
        for (int i = 0; i < seconds * 10 && !done(); i++)
            usleep(100 * 1000);
    }

    std::string title_;
    std::string window_;
};

bool tools_missing()
{
    for (const char *tool : {"/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            return true;
    return false;
}

std::string describe(const ToolbarRun::Look &l)
{
    return "toolbar " + l.toolbar.toString().toStdString() + ", on pixels " + std::to_string(l.on) +
           ", caption " + l.caption.toString().toStdString() + ", canvas " +
           l.canvas.toDisplayString(false).toStdString();
}

class ToolbarExeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tools_missing())
            GTEST_SKIP() << "xdotool or xwd missing: run scripts/install-deps";
    }

    // Kiv installed as name, started on a new file name.kivpat (extra
    // spliced into its patcher), its window found and focused.
    std::unique_ptr<ToolbarRun> open(const std::string &name, const std::string &extra = "")
    {
        in_ = install(name);
        if (in_.exe.empty())
            return nullptr;
        file_ = in_.folder + "/" + name + ".kivpat";
        std::ofstream(file_) << patcher_file(extra);
        return reopen(name);
    }

    // Kiv started again on the same file.
    std::unique_ptr<ToolbarRun> reopen(const std::string &tag)
    {
        const std::string title = std::filesystem::path(file_).stem().string();
        auto run = std::make_unique<ToolbarRun>(tag, in_.exe, file_, title);
        if (!run->started() || !run->find_window()) {
            ADD_FAILURE() << "no window: " << run->errors();
            return nullptr;
        }
        return run;
    }

    // Waits until the file shows locked with the bottom toolbar's lock
    // button checked.
    static bool shows_locked(ToolbarRun &run, ToolbarRun::Look &l)
    {
        return wait_until([&] {
            l = run.look();
            return !l.toolbar.isEmpty() && l.on > 0 && l.canvas == kLocked;
        });
    }

    Installed in_;
    std::string file_;
};

} // namespace

TEST_F(ToolbarExeTest, TheLockButtonShowsTheLockAndClickAndCtrlEDriveIt)
{
    auto opened = open("toolbar-lock");
    ASSERT_NE(opened, nullptr);
    ToolbarRun &run = *opened;

    // Opened locked: the bottom toolbar shows the lock button checked.
    ToolbarRun::Look l;
    ASSERT_TRUE(shows_locked(run, l)) << describe(l) << "\n" << run.errors();
    EXPECT_EQ(l.toolbar.getHeight(), kThickness);
    const juce::Rectangle<int> bar = l.toolbar;
    // Edit > Locked shows the same: ticked.
    const int lockedTicks = run.edit_menu_ticks();
    EXPECT_GT(lockedTicks, 0);

    // A click on the button unlocks: the canvas takes the editing colour
    // and the button is no longer checked. The pointer then leaves the
    // button, whose caption would otherwise come up.
    const juce::Point<int> button(bar.getX() + kThickness / 2, bar.getCentreY());
    const juce::Point<int> canvas(bar.getX() + 60, bar.getY() - 120);
    run.click(button);
    run.move({canvas.x + 150, canvas.y + 60});
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return l.on == 0 && l.canvas == kEditing;
    })) << describe(l);
    // Edit > Locked follows: its tick is gone.
    const int unlockedTicks = run.edit_menu_ticks();
    EXPECT_GE(unlockedTicks, 0);
    // The column also holds the menu's border and separators: the tick
    // is what the two states differ by, a filled mark of some dozens of
    // pixels.
    EXPECT_GE(lockedTicks - unlockedTicks, kTickPixels) << lockedTicks << " then " << unlockedTicks;
    ASSERT_TRUE(wait_until([&] { return run.look().canvas == kEditing; }));

    // Unlocked, a box can be placed and it takes a name.
    EXPECT_TRUE(run.place_box(canvas)) << "no box was placed: " << run.title();
    run_x({"xdotool", "type", "--delay", "80", "+ 5"}, run.xenv());
    run.click({canvas.x + 150, canvas.y + 60});

    // Ctrl+E locks again and the button follows.
    run.key("ctrl+e");
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return l.on > 0 && l.canvas == kLocked;
    })) << describe(l);
    // The run holds an unsaved box: a quit would wait for the question
    // about it until the hang guard ran out. It is killed whole when it
    // goes out of scope.
}

TEST_F(ToolbarExeTest, TheButtonsCaptionShowsOverThePatcherAndClicksThereStillReachIt)
{
    auto opened = open("toolbar-caption");
    ASSERT_NE(opened, nullptr);
    ToolbarRun &run = *opened;
    ToolbarRun::Look l;
    ASSERT_TRUE(shows_locked(run, l)) << describe(l) << "\n" << run.errors();
    const juce::Rectangle<int> bar = l.toolbar;
    const juce::Point<int> button(bar.getX() + kThickness / 2, bar.getCentreY());
    const juce::Point<int> away(bar.getX() + 250, bar.getY() - 150);
    run.click(button);
    run.move(away);
    ASSERT_TRUE(wait_until([&] { return run.look().canvas == kEditing; }));

    // Resting on the button brings its caption up over the patcher: right
    // above the button, kept inside the window.
    run.move(button);
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return !l.caption.isEmpty();
    })) << describe(l);
    EXPECT_EQ(l.caption.getBottom(), bar.getY()) << describe(l);
    EXPECT_EQ(l.caption.getHeight(), kCaptionHeight) << describe(l);
    EXPECT_GE(l.caption.getX(), bar.getX()) << describe(l);
    // Leaving the button takes it down.
    run.move(away);
    ASSERT_TRUE(wait_until([&] { return run.look().caption.isEmpty(); }));

    // The caption's layer lies over the whole patcher: a double click
    // where the caption was reaches the canvas and places a box.
    EXPECT_TRUE(run.place_box(l.caption.getCentre())) << "no box was placed: " << run.title();
}

TEST_F(ToolbarExeTest, AnUnpinnedToolbarSlidesInAtItsEdgeAndItsPinIsSavedWithTheFile)
{
    {
        auto opened = open("toolbar-pin", R"(
    "bottomtoolbarpinned": 2,)");
        ASSERT_NE(opened, nullptr);
        ToolbarRun &run = *opened;
        const juce::Rectangle<int> window = run.bounds();
        ASSERT_FALSE(window.isEmpty());
        // Unpinned, the toolbar hides outside the patcher.
        const juce::Point<int> middle = window.getCentre();
        run.move(middle);
        ToolbarRun::Look l;
        const std::string shot = kivtest::sandbox() + "/toolbar-pin-screen.xwd";
        ASSERT_TRUE(wait_until([&] {
            l = run.look();
            return l.toolbar.isEmpty() && span_of(run.xenv(), kLocked, shot).found();
        })) << describe(l);

        // The pointer resting within the strip at the patcher's lower edge
        // slides it in; leaving takes it out again.
        const juce::Point<int> edge(middle.x, window.getBottom() - 2);
        run.move(edge);
        ASSERT_TRUE(wait_until([&] {
            l = run.look();
            return !l.toolbar.isEmpty() && l.toolbar.getHeight() == kThickness &&
                   l.toolbar.getBottom() == window.getBottom();
        })) << describe(l)
            << " in the window " << window.toString();
        run.move(middle);
        ASSERT_TRUE(wait_until([&] { return run.look().toolbar.isEmpty(); }));

        // In again, its pin (on the edge facing the patcher, in the
        // middle) pins it; it then stays when the pointer leaves.
        run.move(edge);
        ASSERT_TRUE(wait_until([&] {
            l = run.look();
            return l.toolbar.getBottom() == window.getBottom() &&
                   l.toolbar.getHeight() == kThickness;
        })) << describe(l);
        run.click({l.toolbar.getCentreX(), l.toolbar.getY() + 3});
        run.key("ctrl+s");
        ASSERT_TRUE(wait_until([&] {
            return kivtest::read_file(file_).find("\"bottomtoolbarpinned\" : 1") !=
                   std::string::npos;
        })) << kivtest::read_file(file_);
        EXPECT_EQ(run.end(), 0) << run.errors();
    }

    // Opened again, the toolbar is pinned: shown, the lock button checked.
    auto reopened = reopen("toolbar-pin-again");
    ASSERT_NE(reopened, nullptr);
    ToolbarRun &again = *reopened;
    const juce::Rectangle<int> window = again.bounds();
    again.move(window.getCentre());
    ToolbarRun::Look l;
    ASSERT_TRUE(wait_until([&] {
        l = again.look();
        return l.on > 0 && l.toolbar.getHeight() == kThickness;
    })) << describe(l);
    EXPECT_EQ(l.toolbar.getBottom(), window.getBottom()) << describe(l);
    EXPECT_EQ(again.end(), 0) << again.errors();
}
