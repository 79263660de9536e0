// What the rough-use tests of the real program share (tests/app_hostile,
// tests/app_saving and tests/app_editors): Kiv on a display of its own
// opened on a file of the test's, driven from outside as a user would.
#pragma once

#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace roughuse {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;
namespace fs = std::filesystem;

// The loadbang box of the main road's fixture is filled with this colour
// (its "bgcolor" 1 0.6 0.2); nothing else on the screen has it.
inline const juce::Colour kBoxColour(255, 153, 51);
// The middle of a window's menu bar, and where its "File" title lies.
constexpr int kMenuBarMiddle = 12;
constexpr int kFileTitle = 70;
// How far above the Save dialog's bottom edge its file name field lies.
constexpr int kFileFieldAboveBottom = 62;
// Its "editing_bgcolor" 0.8 1 0.8.
inline const juce::Colour kEditingCanvas(204, 255, 204);

// Kiv on a display of its own, opened on a file of the test's.
class Session : public KivRun {
public:
    // The file holds the text, or the main road's fixture when it is empty.
    explicit Session(const std::string &tag, const std::string &text = {})
    {
        folder_ = fs::path(kivtest::sandbox()) / ("hostile2-" + tag);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = (folder_ / (tag + ".kivpat")).string();
        if (text.empty())
            fs::copy_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat", file_);
        else
            std::ofstream(file_, std::ios::binary) << text;
        start(folder_.string(), KIV_EXECUTABLE, {file_}, Manager::none);
        if (KivRun::started())
            window_ = find_shown_window(xenv(), "(\\* )?" + tag);
    }

    // Started, with the file's window shown.
    bool started() const { return !window_.empty(); }
    const std::string &file() const { return file_; }

    // Typed once the window has the focus; false when it never got it.
    bool keys(const std::vector<std::string> &names) const
    {
        return focus_and_type_keys(xenv(), window_, names);
    }
    void click(int x, int y) const
    {
        run_x({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
              xenv());
    }
    // Ctrl+E unlocks the window: then its canvas takes the file's editing
    // colour. False when that never shows.
    bool unlock() const
    {
        keys({"ctrl+e"});
        return wait_until([&] { return span_of(kEditingCanvas).found(); });
    }
    void type(const std::string &text) const
    {
        run_x({"xdotool", "type", "--delay", "60", text}, xenv());
    }
    // Opens the menu whose title lies that far right of the window's left
    // edge on its menu bar, and chooses its item that many Down keys away
    // (the keys skip greyed items) once the menu's window shows; false when
    // it never did.
    bool choose(int title_x, int downs) const
    {
        std::map<std::string, int> g = window_geometry(xenv(), window_);
        click(g["X"] + title_x, g["Y"] + kMenuBarMiddle);
        if (find_window("menu").empty())
            return false;
        std::vector<std::string> words = {"xdotool"};
        for (int i = 0; i < downs; i++)
            words.insert(words.end(), {"key", "Down"});
        words.insert(words.end(), {"key", "Return"});
        return run_x(words, xenv()) == 0;
    }
    std::string find_window(const std::string &title) const
    {
        return find_shown_window(xenv(), title);
    }
    // Unlocks the window, selects the main road's coloured box and
    // duplicates it; false when a step does not show.
    bool make_dirty() const
    {
        Span box;
        if (!wait_for(kBoxColour, &box) || !unlock())
            return false;
        click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        keys({"ctrl+d"});
        return wait_until([&] { return dirty(); });
    }
    // Presses Return in the alert of that title once it shows, and waits
    // until it has gone; false when none shows.
    bool acknowledge(const std::string &title) const
    {
        const std::string alert = find_window(title);
        if (alert.empty())
            return false;
        run_x({"xdotool", "windowfocus", "--sync", alert}, xenv(), nullptr, true);
        run_x({"xdotool", "key", "Return"}, xenv());
        return wait_until([&] { return shown_window(xenv(), title).empty(); });
    }
    // Answers "Don't Save" to the unsaved-changes question once it shows
    // (Tab walks to the third button) and waits until it has gone; false
    // when none shows before Kiv has ended.
    bool answer_dont_save() const
    {
        const std::string question = "Save changes to .* before closing\\?";
        std::string alert;
        wait_until([&] { return !alive() || !(alert = shown_window(xenv(), question)).empty(); });
        if (alert.empty())
            return false;
        run_x({"xdotool", "windowfocus", "--sync", alert}, xenv(), nullptr, true);
        for (const char *k : {"Tab", "Tab", "Return"})
            run_x({"xdotool", "key", k}, xenv());
        // One look each time: a wait for the next question would wait out
        // its whole guard when none comes.
        return wait_until([&] { return !alive() || shown_window(xenv(), question) != alert; });
    }
    // File > Save As (Ctrl+Shift+S): types the path into the dialog's file
    // field, where the caller's Return saves under it. False when no
    // dialog showed.
    bool save_as(const std::string &path) const
    {
        keys({"ctrl+shift+s"});
        const std::string dialog = find_window("Save");
        if (dialog.empty())
            return false;
        std::map<std::string, int> g = window_geometry(xenv(), dialog);
        if (g.empty())
            return false;
        // A click in the field gives it the keys.
        click(g["X"] + g["WIDTH"] / 2, g["Y"] + g["HEIGHT"] - kFileFieldAboveBottom);
        run_x({"xdotool", "key", "ctrl+a"}, xenv());
        type(path);
        return true;
    }
    bool alive() const { return running(); }
    bool dirty() const
    {
        std::string name;
        run_x({"xdotool", "getwindowname", window_}, xenv(), &name, true);
        return name.rfind("* ", 0) == 0;
    }

    // Where the screen shows the colour.
    Span span_of(juce::Colour colour) const
    {
        return exetest::span_of(xenv(), colour, (folder_ / "screen.xwd").string());
    }

    // Waits until the screen shows the colour; where, in *span.
    bool wait_for(juce::Colour colour, Span *span) const
    {
        return wait_until([&] {
            *span = span_of(colour);
            return span->found();
        });
    }

    // Ends Kiv, answering "Don't Save" for each patcher it asks about.
    int end_discarding()
    {
        kill(pid(), SIGTERM);
        while (wait_until([&] { return !alive() || answer_dont_save(); }) && alive())
            ;
        return ended();
    }

private:
    std::string file_, window_;
    fs::path folder_;
};

inline ino_t inode_of(const fs::path &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline bool have_tools()
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            return false;
    return true;
}

// How often a double click is tried, and how many looks 100 ms apart each
// try waits for what it makes.
constexpr int kClickAttempts = 6;
constexpr int kClickWaitPolls = 100;

// A file whose one box, in the box colour, holds the subpatcher "inner"
// (an inlet corded to an outlet).
inline std::string subpatcher_file()
{
    const std::string inner =
        R"({"fileversion": 1, "rect": [40.0, 60.0, 400.0, 300.0], "boxes": [)"
        R"({"box": {"kivclass": "inlet", "id": "obj-1", "patching_rect": [50, 10, 30, 30]}},)"
        R"({"box": {"kivclass": "outlet", "id": "obj-2", "patching_rect": [50, 200, 30, 30]}}],)"
        R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]})";
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 640.0, 480.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "p inner",)"
           R"( "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40, 120, 80, 22], "patcher": )" +
           inner + R"(}}], "lines": []}})";
}

// Double-clicks the box filled with the box colour (in a locked patcher)
// until a window whose title matches shows; its id, or "" when none ever
// did. A loaded machine may take the two clicks for two single ones, which
// a locked patcher ignores: they come again until the window shows.
inline std::string open_by_double_click(const Session &s, const std::string &title)
{
    Span box;
    if (!s.wait_for(kBoxColour, &box))
        return "";
    std::string window;
    for (int attempt = 0; attempt < kClickAttempts && window.empty(); attempt++) {
        s.double_click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        for (int i = 0; i < kClickWaitPolls && window.empty(); i++) {
            window = shown_window(s.xenv(), title);
            if (window.empty())
                usleep(100 * 1000);
        }
    }
    return window;
}

// Opens the subpatcher's window by a double click on its box.
inline std::string open_subpatcher(const Session &s)
{
    return open_by_double_click(s, "(\\* )?\\[inner\\]");
}

} // namespace roughuse
