// More faults found by using the real program roughly, each through the
// executable under a virtual display: the test names what broke.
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

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;
namespace fs = std::filesystem;

// The loadbang box of the main road's fixture is filled with this colour
// (its "bgcolor" 1 0.6 0.2); nothing else on the screen has it.
const juce::Colour kBoxColour(255, 153, 51);
// The middle of a window's menu bar, and where its "File" title lies.
constexpr int kMenuBarMiddle = 12;
constexpr int kFileTitle = 70;
// How far above the Save dialog's bottom edge its file name field lies.
constexpr int kFileFieldAboveBottom = 62;
// Its "editing_bgcolor" 0.8 1 0.8.
const juce::Colour kEditingCanvas(204, 255, 204);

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
        return wait_until([&] { return !alive() || find_window(question) != alert; });
    }
    // File > Save As (Ctrl+Shift+S): types the path into the dialog's file
    // field and presses Return, which takes the dialog to the path's folder
    // with the name in the field (a second Return saves). False when no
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
        run_x({"xdotool", "key", "Return"}, xenv());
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

ino_t inode_of(const fs::path &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool have_tools()
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            return false;
    return true;
}

} // namespace

// A duplicated or pasted box was placed 15 units right and down in the
// patcher (and saved there) but its component stayed on the original's
// rectangle: the copy was hidden exactly under the box it was made from.
TEST(Hostile2Test, ADuplicatedOrPastedBoxShowsWhereItWasPlaced)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    struct Case {
        const char *tag;
        std::vector<std::string> keys;
    };
    for (const Case &c : {Case{"duplicate", {"ctrl+d"}}, Case{"paste", {"ctrl+c", "ctrl+v"}}}) {
        SCOPED_TRACE(c.tag);
        Session s(c.tag);
        ASSERT_TRUE(s.started()) << s.errors();
        Span before;
        ASSERT_TRUE(s.wait_for(kBoxColour, &before)) << s.errors();
        // Unlocked, a click on the box selects it.
        ASSERT_TRUE(s.unlock()) << s.errors();
        s.click((before.left + before.right) / 2, (before.top + before.bottom) / 2);
        s.keys(c.keys);
        ASSERT_TRUE(wait_until([&] { return s.dirty(); })) << s.errors();
        // The copy lies 15 pixels right and down (the window is at 100%):
        // the colour spans both boxes.
        Span want = before;
        want.right += 15;
        want.bottom += 15;
        Span after;
        EXPECT_TRUE(wait_until([&] {
            after = s.span_of(kBoxColour);
            return after == want;
        })) << "colour at " << describe(after) << ", want " << describe(want);
        // Saved, so that the quit asks nothing.
        s.keys({"ctrl+s"});
        EXPECT_TRUE(wait_until([&] { return !s.dirty(); }));
        EXPECT_EQ(s.end(), 0) << s.errors();
        EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
    }
}

// Files a user may be handed, each opened alone; Kiv shows its window, keeps
// running and ends cleanly.
TEST(Hostile2Test, OddFilesOpenAndEndCleanly)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    auto patcher = [](const std::string &boxes, const std::string &lines) {
        return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 640.0, 480.0], "boxes": [)" +
               boxes + R"(], "lines": [)" + lines + "]}}";
    };
    auto box = [](const char *id, const char *text, const std::string &rect) {
        return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
               R"(", "text": ")" + text + R"(", "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": )" +
               rect + "}}";
    };
    auto cord = [](const std::string &from, const std::string &to) {
        return R"({"patchline": {"source": )" + from + R"(, "destination": )" + to + "}}";
    };
    const std::string plus = box("obj-1", "+ 1", "[40, 30, 80, 22]");
    const std::string print = box("obj-2", "print x", "[40, 220, 80, 22]");
    struct Case {
        const char *tag;
        std::string text;
    };
    const Case cases[] = {
        // Painted through an image the size of the box: no allocator gives
        // one as large as the canvas reaches, and the program aborted.
        {"hugebox", patcher(box("obj-1", "+ 2", "[40, 40, 1e9, 1e9]"), "")},
        // Cords naming boxes that are not there, lets beyond the boxes' own,
        // negative or fractional numbers, the same cord twice, and entries
        // that are no cord at all.
        {"oddcords",
         patcher(plus + ", " + print,
                 cord(R"(["obj-1", 0])", R"(["obj-9", 0])") + ", " +
                     cord(R"(["obj-9", 0])", R"(["obj-2", 0])") + ", " +
                     cord(R"(["obj-1", 7])", R"(["obj-2", 0])") + ", " +
                     cord(R"(["obj-1", 0])", R"(["obj-2", 99])") + ", " +
                     cord(R"(["obj-1", -1])", R"(["obj-2", 0])") + ", " +
                     cord(R"(["obj-1", 0])", R"(["obj-2", -3])") + ", " +
                     cord(R"(["obj-1", 0])", R"(["obj-2", 0])") + ", " +
                     cord(R"(["obj-1", 0])", R"(["obj-2", 0])") + ", " +
                     cord(R"(["obj-1"])", "[]") + ", " + cord(R"([5, "x"])", R"([1.5, "obj-2"])") +
                     R"(, {"patchline": {}}, {"notaline": 1}, 7)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        Session s(c.tag, c.text);
        ASSERT_TRUE(s.started()) << s.errors();
        // The boxes are painted (or the program has ended).
        EXPECT_TRUE(wait_until([&] { return s.span_of(kBoxColour).found() || !s.alive(); }));
        EXPECT_EQ(s.end(), 0) << s.errors();
        EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
    }
}

// How often a double click is tried, and how many looks 100 ms apart each
// try waits for what it makes.
constexpr int kClickAttempts = 6;
constexpr int kClickWaitPolls = 100;

// A file whose one box, in the box colour, holds the subpatcher "inner"
// (an inlet corded to an outlet).
std::string subpatcher_file()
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

// Opens the subpatcher's window by a double click on its box (the file's
// box colour) in the locked patcher; the window's id, or "" when it never
// showed. A loaded machine may take the two clicks for two single ones,
// which a locked patcher ignores: they come again until the window shows.
std::string open_subpatcher(const Session &s)
{
    Span box;
    if (!s.wait_for(kBoxColour, &box))
        return "";
    std::string window;
    for (int attempt = 0; attempt < kClickAttempts && window.empty(); attempt++) {
        s.double_click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        for (int i = 0; i < kClickWaitPolls && window.empty(); i++) {
            window = shown_window(s.xenv(), "(\\* )?\\[inner\\]");
            if (window.empty())
                usleep(100 * 1000);
        }
    }
    return window;
}

// A double click on a subpatcher's box in a locked patcher opens the
// subpatcher's window. The box's drag-scroll method read the click's point
// through a pointer where the view passes it by value, and the program
// ended with a segmentation fault.
TEST(Hostile2Test, DoubleClickingASubpatcherBoxOpensItsWindow)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("subpatcher", subpatcher_file());
    ASSERT_TRUE(s.started()) << s.errors();
    const bool opened = !open_subpatcher(s).empty();
    EXPECT_TRUE(opened) << s.errors();
    ASSERT_TRUE(s.alive()) << s.errors();
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Ctrl+S in a subpatcher's window saves the file that holds it. The window
// has no file of its own and saves to its parent's; the view dropped the
// flag saying so, and the subpatcher alone was written over the parent's
// file: the "p inner" box and everything else of the parent were lost.
TEST(Hostile2Test, CtrlSInASubpatcherWindowSavesTheWholeFile)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("subsave", subpatcher_file());
    ASSERT_TRUE(s.started()) << s.errors();
    const std::string inner = open_subpatcher(s);
    ASSERT_FALSE(inner.empty()) << s.errors();
    // Emptied behind Kiv's back, the file is written again by Ctrl+S (a
    // clean file is written again too). The key goes again now and then
    // while nothing was written.
    std::ofstream(s.file(), std::ios::trunc).close();
    int since = 0;
    bool typed = false;
    EXPECT_TRUE(wait_until([&] {
        if (!read_file(s.file()).empty())
            return true;
        if (!typed || ++since % 50 == 0)
            typed = focus_and_type_keys(s.xenv(), shown_window(s.xenv(), "(\\* )?\\[inner\\]"),
                                        {"ctrl+s"});
        return false;
    })) << s.errors();
    const Saved saved = read_saved(read_file(s.file()));
    ASSERT_TRUE(saved.read) << read_file(s.file());
    EXPECT_NE(saved.box("p inner"), nullptr) << describe(saved);
    EXPECT_EQ(saved.boxes.size(), 1u) << describe(saved);
    // The subpatcher is still inside its box.
    EXPECT_NE(read_file(s.file()).find("\"inlet\""), std::string::npos) << read_file(s.file());
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// File > New Patcher (Ctrl+N) and New From Clipboard did nothing: the application object took both commands and dropped them.
// Now New opens an empty untitled patcher, and New From Clipboard an
// untitled one holding the copied box, unsaved.
TEST(Hostile2Test, FileNewAndNewFromClipboardOpenUntitledPatchers)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("filenew");
    ASSERT_TRUE(s.started()) << s.errors();
    Span before;
    ASSERT_TRUE(s.wait_for(kBoxColour, &before)) << s.errors();
    s.keys({"ctrl+n"});
    EXPECT_FALSE(s.find_window("Untitled1").empty()) << s.errors();

    // The box copied from the file's window comes out in a window of its
    // own, placed where it stood: the colour now reaches into the new
    // window, which opens at the screen's top left, far above the file's.
    ASSERT_TRUE(s.unlock()) << s.errors();
    s.click((before.left + before.right) / 2, (before.top + before.bottom) / 2);
    s.keys({"ctrl+c"});
    // File > New From Clipboard, the menu's third item.
    ASSERT_TRUE(s.choose(kFileTitle, 3)) << s.errors();
    EXPECT_FALSE(s.find_window("\\* Untitled2").empty()) << s.errors();
    Span after;
    EXPECT_TRUE(wait_until([&] {
        after = s.span_of(kBoxColour);
        return after.found() && after.top < before.top - 100;
    })) << "colour at " << describe(after) << ", first at " << describe(before);

    EXPECT_EQ(s.end_discarding(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Text typed into a box reaches the patcher only when the box's edit ends.
// Ctrl+S while still typing wrote the box without its text (and marked the
// window saved), and Ctrl+W then "Save" did the same: what the user saw in
// the box was lost.
TEST(Hostile2Test, TextStillBeingTypedIntoABoxIsSaved)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("typedsave");
    ASSERT_TRUE(s.started()) << s.errors();
    Span box;
    ASSERT_TRUE(s.wait_for(kBoxColour, &box)) << s.errors();
    ASSERT_TRUE(s.unlock()) << s.errors();
    struct Step {
        const char *text;
        int below; // how far under the file's box the new box goes
        std::vector<std::string> keys;
    };
    // Ctrl+W asks about the unsaved box; Return answers "Save".
    for (const Step &step : {Step{"print typedfirst", 150, {"ctrl+s"}},
                             Step{"print typedsecond", 250, {"ctrl+w"}}}) {
        SCOPED_TRACE(step.text);
        // A double click on empty canvas makes a new box, its text edited;
        // the window, saved until then, shows itself modified.
        // A loaded machine may take the two clicks for two single ones:
        // they come again until a box is made.
        ASSERT_TRUE(wait_until([&] { return !s.dirty(); })) << s.errors();
        for (int attempt = 0; attempt < kClickAttempts && !s.dirty(); attempt++) {
            s.double_click(box.left + 40, box.bottom + step.below);
            for (int i = 0; i < kClickWaitPolls && !s.dirty(); i++)
                usleep(100 * 1000);
        }
        ASSERT_TRUE(s.dirty()) << s.errors();
        s.type(step.text);
        s.keys(step.keys);
        const std::string want = std::string("\"") + step.text + "\"";
        EXPECT_TRUE(wait_until([&] {
            if (read_file(s.file()).find(want) != std::string::npos)
                return true;
            const std::string alert = s.find_window("Save changes to .* before closing\\?");
            if (!alert.empty()) {
                run_x({"xdotool", "windowfocus", "--sync", alert}, s.xenv(), nullptr, true);
                run_x({"xdotool", "key", "Return"}, s.xenv());
            }
            return false;
        })) << read_file(s.file());
    }
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// Save As names the window after the new file at once. The window kept the
// old file's name until its modified mark next changed, so the user was
// shown one file while Save wrote another. A name typed with no suffix
// takes the patcher's: saved bare, the file could not be opened again.
TEST(Hostile2Test, SaveAsNamesTheWindowAfterTheNewFile)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("renamed");
    ASSERT_TRUE(s.started()) << s.errors();
    const fs::path folder = fs::path(s.file()).parent_path();
    struct Step {
        const char *typed, *saved, *window;
    };
    for (const Step &step : {Step{"other.kivpat", "other.kivpat", "other"},
                             Step{"plain", "plain.kivpat", "plain"}}) {
        SCOPED_TRACE(step.typed);
        ASSERT_TRUE(s.save_as((folder / step.typed).string())) << s.errors();
        run_x({"xdotool", "key", "Return"}, s.xenv());
        EXPECT_TRUE(wait_until([&] { return fs::exists(folder / step.saved); })) << s.errors();
        EXPECT_FALSE(s.find_window(step.window).empty()) << s.errors();
    }
    EXPECT_FALSE(fs::exists(folder / "plain"));

    // "plain" again: the file the suffix makes is there, and only the user
    // may have it replaced. Cancel keeps it.
    const ino_t kept = fs::exists(folder / "plain.kivpat") ? inode_of(folder / "plain.kivpat") : 0;
    ASSERT_TRUE(s.save_as((folder / "plain").string())) << s.errors();
    run_x({"xdotool", "key", "Return"}, s.xenv());
    const std::string question = s.find_window("File already exists");
    ASSERT_FALSE(question.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", question}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Escape"}, s.xenv());
    EXPECT_TRUE(wait_until([&] { return shown_window(s.xenv(), "File already exists").empty(); }));
    EXPECT_EQ(inode_of(folder / "plain.kivpat"), kept);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// A folder deleted while the Save dialog is open: the dialog answered as
// if cancelled, so nothing was saved and nothing said so. Now an alert says
// that the file was not saved and why, and the window keeps its changes.
TEST(Hostile2Test, SavingIntoAFolderDeletedMeanwhileSaysSoAndKeepsTheChanges)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("vanished");
    ASSERT_TRUE(s.started()) << s.errors();
    ASSERT_TRUE(s.make_dirty()) << s.errors();

    const fs::path folder = fs::path(s.file()).parent_path() / "soon-gone";
    fs::create_directories(folder);
    const std::string target = (folder / "new.kivpat").string();
    ASSERT_TRUE(s.save_as(target)) << s.errors();
    // Gone before the dialog saves, whether or not it has entered it yet.
    fs::remove_all(folder);
    run_x({"xdotool", "key", "Return"}, s.xenv());
    ASSERT_TRUE(s.acknowledge("new\\.kivpat was not saved\\.")) << s.errors();
    EXPECT_TRUE(s.dirty());
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(s.alive()) << s.errors();
    // Its own file still takes the changes.
    s.keys({"ctrl+s"});
    EXPECT_TRUE(wait_until([&] { return !s.dirty(); }));
    EXPECT_NE(read_file(s.file()).find("obj-3"), std::string::npos);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}

// A file made read-only while its window is open: Ctrl+S went straight to
// the Save dialog, and saving onto the file from there did nothing visible
// at all; only the console's "error 13" told why. Now each failed write
// says in an alert that the file was not saved and why; the file keeps its
// bytes and the window its changes.
TEST(Hostile2Test, AFileThatCannotBeWrittenSaysWhyAndKeepsFileAndChanges)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    Session s("readonly");
    ASSERT_TRUE(s.started()) << s.errors();
    ASSERT_TRUE(s.make_dirty()) << s.errors();
    // Kiv keeps off a file no one may write, whoever runs it (root too).
    fs::permissions(s.file(), fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read);
    const std::string before = read_file(s.file());
    const std::string alert = "readonly\\.kivpat was not saved\\.";

    // Ctrl+S: the alert, then the Save dialog for another name (cancelled).
    s.keys({"ctrl+s"});
    ASSERT_TRUE(s.acknowledge(alert)) << s.errors();
    const std::string dialog = s.find_window("Save");
    ASSERT_FALSE(dialog.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", dialog}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Escape"}, s.xenv());
    EXPECT_TRUE(wait_until([&] { return shown_window(s.xenv(), "Save").empty(); }));

    // Save As onto the file itself, replacing it when asked.
    ASSERT_TRUE(s.save_as(s.file())) << s.errors();
    run_x({"xdotool", "key", "Return"}, s.xenv());
    const std::string question = s.find_window("File already exists");
    ASSERT_FALSE(question.empty()) << s.errors();
    run_x({"xdotool", "windowfocus", "--sync", question}, s.xenv(), nullptr, true);
    run_x({"xdotool", "key", "Return"}, s.xenv());
    EXPECT_TRUE(s.acknowledge(alert)) << s.errors();

    EXPECT_TRUE(s.dirty());
    EXPECT_EQ(read_file(s.file()), before);
    // Writable again, Ctrl+S takes the changes.
    fs::permissions(s.file(), fs::perms::owner_write, fs::perm_options::add);
    s.keys({"ctrl+s"});
    EXPECT_TRUE(wait_until([&] { return !s.dirty(); })) << s.errors();
    EXPECT_NE(read_file(s.file()).find("obj-3"), std::string::npos);
    EXPECT_EQ(s.end(), 0) << s.errors();
    EXPECT_EQ(s.errors().find("Sanitizer"), std::string::npos) << s.errors();
}
