// The patcher window's bottom toolbar through the real executable, on a
// virtual display without a window manager: a file opens locked with the
// lock button checked, a click on the button unlocks it so that a box can
// be placed, and Ctrl+E locks it again with the button following.
//
// Nothing reaches inside Kiv: the toolbar, the button's state and the
// canvas are read from captures of the screen by their colours (the
// toolbar's background, the "on" tint of a checked button, the file's
// locked and editing backgrounds), input goes through xdotool.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

const char *kFile = R"({
  "patcher": {
    "fileversion": 1,
    "rect": [40.0, 120.0, 420.0, 300.0],
    "bgcolor": [1.0, 1.0, 0.8, 1.0],
    "editing_bgcolor": [0.8, 1.0, 0.8, 1.0],
    "boxes": [],
    "lines": []
  }
})";

bool near_colour(juce::Colour a, juce::Colour b)
{
    return std::abs(int(a.getRed()) - int(b.getRed())) <= 3 &&
           std::abs(int(a.getGreen()) - int(b.getGreen())) <= 3 &&
           std::abs(int(a.getBlue()) - int(b.getBlue())) <= 3;
}

class ToolbarRun : public KivRun {
public:
    ToolbarRun(const std::string &exe, const std::string &file)
    {
        start(kivtest::sandbox() + "/toolbar-exe", exe, {file}, Manager::none);
    }

    juce::Image capture() const
    {
        const std::string path = kivtest::sandbox() + "/toolbar-exe-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return {};
        return kivtest::read_xwd(path);
    }

    // The screen as it is now: where the toolbar is, how many pixels of
    // its first item show the "on" tint, and whether the canvas shows the
    // colour at the middle of the window above the toolbar.
    struct Look {
        juce::Rectangle<int> toolbar;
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
        int left = shot.getWidth(), top = shot.getHeight(), right = -1, bottom = -1;
        for (int y = 0; y < shot.getHeight(); y++)
            for (int x = 0; x < shot.getWidth(); x++)
                if (px.getPixelColour(x, y) == kToolbar) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return l;
        l.toolbar = {left, top, right - left + 1, bottom - top + 1};
        // The lock button is the first item: 34 pixels from the left.
        for (int y = top; y <= bottom; y++)
            for (int x = left; x < left + 34; x++)
                if (near_colour(px.getPixelColour(x, y), kOn))
                    l.on++;
        l.canvas = px.getPixelColour(l.toolbar.getCentreX(), top - 60);
        return l;
    }

    std::string title() const
    {
        std::string name;
        run_x({"xdotool", "getwindowname", window_}, xenv(), &name, true);
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    bool find_window()
    {
        window_ = find_shown_window(xenv(), "(\\* )?toolbar-lock");
        return !window_.empty();
    }

    void key(const std::string &k) const
    {
        give_focus(xenv(), window_);
        run_x({"xdotool", "key", k}, xenv());
    }

    void click(juce::Point<int> p) const
    {
        run_x({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"}, xenv());
    }

    const std::string &window() const { return window_; }

private:
    std::string window_;
};

} // namespace

TEST(ToolbarExeTest, TheLockButtonShowsTheLockAndClickAndCtrlEDriveIt)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string exe = install_with_init("toolbarexe", {});
    ASSERT_FALSE(exe.empty());
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(exe).parent_path() / "interfaces", ec);
    std::filesystem::copy(std::filesystem::path(KIV_EXECUTABLE).parent_path() / "interfaces",
                          std::filesystem::path(exe).parent_path() / "interfaces",
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string folder = kivtest::sandbox() + "/toolbarexe-files";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/toolbar-lock.kivpat";
    std::ofstream(file) << kFile;

    ToolbarRun run(exe, file);
    ASSERT_TRUE(run.started()) << run.errors();
    ASSERT_TRUE(run.find_window()) << run.errors();
    ASSERT_TRUE(give_focus(run.xenv(), run.window()));

    // Opened locked: the bottom toolbar shows the lock button checked.
    ToolbarRun::Look l;
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return !l.toolbar.isEmpty() && l.on > 0 && l.canvas == kLocked;
    })) << "toolbar " << l.toolbar.toString() << ", on pixels " << l.on << ", canvas "
        << l.canvas.toDisplayString(false) << "\n"
        << run.errors();
    EXPECT_EQ(l.toolbar.getHeight(), 34);

    // A click on the button unlocks: the canvas takes the editing colour
    // and the button is no longer checked.
    const juce::Point<int> button(l.toolbar.getX() + 17, l.toolbar.getCentreY());
    run.click(button);
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return l.on == 0 && l.canvas == kEditing;
    })) << "on pixels " << l.on << ", canvas " << l.canvas.toDisplayString(false);

    // Unlocked, a box can be placed: a double click on the canvas makes
    // one (the title takes the mark) and it takes a name.
    const juce::Point<int> canvas(l.toolbar.getX() + 60, l.toolbar.getY() - 120);
    for (int attempt = 0; attempt < 6 && run.title().rfind("* ", 0) != 0; attempt++) {
        run.double_click(canvas.x, canvas.y);
        for (int i = 0; i < 50 && run.title().rfind("* ", 0) != 0; i++)
            usleep(100 * 1000);
    }
    EXPECT_EQ(run.title().rfind("* ", 0), 0u) << "no box was placed: " << run.title();
    run_x({"xdotool", "type", "--delay", "80", "+ 5"}, run.xenv());
    run.click({canvas.x + 150, canvas.y + 60});

    // Ctrl+E locks again and the button follows.
    run.key("ctrl+e");
    ASSERT_TRUE(wait_until([&] {
        l = run.look();
        return l.on > 0 && l.canvas == kLocked;
    })) << "on pixels " << l.on << ", canvas " << l.canvas.toDisplayString(false);
    // The run holds an unsaved box: a quit would wait for the question
    // about it until the hang guard ran out. It is killed whole when it
    // goes out of scope.
}
