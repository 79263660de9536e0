// A patcher with unsaved changes, quit or closed through the real
// executable under a virtual display: Ctrl+Q (the console open beside it)
// and the close request a window manager's close button sends (to the last
// window) both ask "Save changes to ... before closing?", and the answer,
// given with xdotool as a user gives it, decides. "Don't Save" leaves the
// file alone and Kiv ends with 0; "Save" writes the file and Kiv ends with
// 0; "Cancel" keeps Kiv running with the window open and still marked
// modified.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;

// The patcher: one box, which Ctrl+A and an arrow key move once Ctrl+E
// has unlocked it; unlocked, its canvas takes the editing colour.
const char *const kPatcher = R"({"patcher":{"rect":[60,80,300,200],)"
                             R"("editing_bgcolor":[0.8,1.0,0.8,1.0],"boxes":[{"box":{)"
                             R"("kivclass":"newobj","id":"obj-1","text":"+ 0",)"
                             R"("patching_rect":[20,20,60,22]}}],"lines":[]}})"
                             "\n";

enum class Ask { CtrlQ, CloseRequest };
enum class Answer { Save, Cancel, DontSave };

struct Case {
    const char *name;
    Ask ask;
    Answer answer;
};

// Kiv with the patcher open, under the window-manager stand-in (which
// gives its windows the close protocol).
class DirtyRun : public KivRun {
public:
    // Fresh: the file is written anew; else the run opens what an earlier
    // run left there.
    explicit DirtyRun(const std::string &tag, bool fresh = true) : tag_(tag)
    {
        const std::string dir = kivtest::sandbox();
        file_ = dir + "/dirty-" + tag + ".kivpat";
        if (fresh)
            std::ofstream(file_) << kPatcher;
        start(dir + "/dirty-" + tag, KIV_EXECUTABLE, {file_}, Manager::standin);
    }

    const std::string &file() const { return file_; }
    // The window's title: the file's name without its suffix.
    std::string title() const { return "dirty-" + tag_; }

    std::string window() const { return find_shown_window(xenv(), "(\\* )?" + title()); }

    bool marked() const { return !shown_window(xenv(), "\\* " + title()).empty(); }

    // Typed once the window has the focus; false when it never got it.
    bool keys(const std::string &window, const std::vector<std::string> &keys) const
    {
        return focus_and_type_keys(xenv(), window, keys);
    }

    // Whether the canvas shows the editing colour (the middle of the
    // window is empty canvas).
    bool unlocked(const std::string &window) const
    {
        std::map<std::string, int> g = window_geometry(xenv(), window);
        if (g.empty())
            return false;
        const std::string path = kivtest::sandbox() + "/dirty-" + tag_ + "-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return false;
        const juce::Colour c = kivtest::read_xwd(path).getPixelAt(g["X"] + g["WIDTH"] / 2,
                                                                  g["Y"] + g["HEIGHT"] / 2);
        return c.getRed() == 204 && c.getGreen() == 255 && c.getBlue() == 204;
    }

    // Unlocked, the box selected and moved: the title gets the modified
    // mark. Ctrl+E toggles, so it is typed again only when it could not be
    // typed into the focused window, or when the patcher still shows
    // locked long after (on a loaded machine a key typed into a window may
    // take seconds to show); the move likewise until the mark shows.
    bool edit()
    {
        const std::string w = window();
        if (w.empty())
            return false;
        int since = 0;
        bool typed = false;
        if (!wait_until([&] {
                if (unlocked(w))
                    return true;
                if (!typed || ++since % 100 == 0)
                    typed = keys(w, {"ctrl+e"});
                return false;
            }))
            return false;
        since = 0;
        typed = false;
        return wait_until([&] {
            if (marked())
                return true;
            if (!typed || ++since % 100 == 0)
                typed = keys(w, {"ctrl+a", "Right"});
            return false;
        });
    }

    // The console, shown at start, closed by the manager's close request:
    // the patcher's window is then the last one.
    bool close_console() const
    {
        if (find_shown_window(xenv(), "Kiv Console").empty())
            return false;
        run_x({KIV_TEST_XWM, "close", "Kiv Console"}, xenv());
        return wait_until([&] {
            std::string found;
            return run_x({"xdotool", "search", "--onlyvisible", "--name", "^Kiv Console$"},
                         xenv(), &found, true) != 0 ||
                   found.empty();
        });
    }

    void ask(Ask how) const
    {
        if (how == Ask::CtrlQ)
            keys(window(), {"ctrl+q"});
        else
            run_x({KIV_TEST_XWM, "close", "* " + title()}, xenv());
    }

    // The question's window, once it shows.
    std::string question() const
    {
        std::string found;
        wait_until([&] { return !(found = shown_question()).empty(); });
        return found;
    }

    // Asked until the question shows: a request that arrives while the
    // alert just answered still holds the modal state is refused, as a
    // click on the close button would be then.
    std::string ask_until_asked(Ask how) const
    {
        std::string found;
        for (int attempt = 0; attempt < 12 && found.empty(); ++attempt) {
            ask(how);
            for (int i = 0; i < 50 && (found = shown_question()).empty(); ++i)
                usleep(100 * 1000);
        }
        return found;
    }

    std::string shown_question() const
    {
        return shown_window(xenv(), "Save changes to " + title() + "\\.kivpat" +
                                           " before closing\\?");
    }

    bool asking() const
    {
        std::string found;
        return run_x({"xdotool", "search", "--onlyvisible", "--name", "^Save changes"},
                     xenv(), &found, true) == 0 &&
               !found.empty();
    }

    // Button 1 ("Save") takes Return; Escape cancels; Tab walks to the
    // third button ("Don't Save").
    void answer(const std::string &alert, Answer a) const
    {
        switch (a) {
        case Answer::Save:
            keys(alert, {"Return"});
            break;
        case Answer::Cancel:
            keys(alert, {"Escape"});
            break;
        case Answer::DontSave:
            keys(alert, {"Tab", "Tab", "Return"});
            break;
        }
    }

    // What xdotool says of the window's place and size.
    std::string geometry() const
    {
        std::string g;
        run_x({"xdotool", "getwindowgeometry", window()}, xenv(), &g);
        return g;
    }

private:
    std::string tag_, file_;
};

class DirtyQuitTest : public ::testing::TestWithParam<Case> {};

TEST_P(DirtyQuitTest, TheAnswerDecides)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const Case &c = GetParam();
    DirtyRun run(c.name);
    ASSERT_TRUE(run.started()) << run.errors();
    // Ctrl+Q quits with the console still open; a close request closes
    // the last window.
    if (c.ask == Ask::CloseRequest) {
        ASSERT_TRUE(run.close_console()) << run.errors();
    }
    ASSERT_TRUE(run.edit()) << run.errors();
    run.ask(c.ask);
    const std::string alert = run.question();
    ASSERT_NE(alert, "") << run.errors();
    run.answer(alert, c.answer);
    switch (c.answer) {
    case Answer::DontSave:
        EXPECT_EQ(run.ended(), 0) << run.errors();
        EXPECT_EQ(read_file(run.file()), kPatcher);
        break;
    case Answer::Save:
        EXPECT_EQ(run.ended(), 0) << run.errors();
        // Written again, with the box moved right of where it was.
        EXPECT_NE(read_file(run.file()).find("\"text\" : \"+ 0\""), std::string::npos)
            << read_file(run.file());
        EXPECT_EQ(read_file(run.file()).find("\"patching_rect\" : [ 20.0, 20.0,"),
                  std::string::npos)
            << read_file(run.file());
        break;
    case Answer::Cancel: {
        // The question goes, the window stays, modified, and Kiv runs on.
        EXPECT_TRUE(wait_until([&] { return !run.asking(); }));
        EXPECT_TRUE(run.running()) << run.errors();
        EXPECT_TRUE(run.marked());
        EXPECT_EQ(read_file(run.file()), kPatcher);
        // Asked again and answered "Don't Save", it ends after all.
        const std::string again = run.ask_until_asked(c.ask);
        ASSERT_NE(again, "") << run.errors();
        run.answer(again, Answer::DontSave);
        EXPECT_EQ(run.ended(), 0) << run.errors();
        EXPECT_EQ(read_file(run.file()), kPatcher);
        break;
    }
    }
    EXPECT_EQ(run.errors().find("Sanitizer"), std::string::npos) << run.errors();
}

// An edit saved by Ctrl+S is in the file (read back) and the mark goes;
// the file opened again shows its window where it was, and saved again
// keeps its rectangle exactly (no creep by the menu bar's height).
TEST(DirtySaveTest, CtrlSWritesTheEditAndTheReopenedWindowKeepsItsRectangle)
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const std::string rect = "\"rect\" : [ 60.0, 80.0, 300.0, 200.0 ]";
    std::string moved;
    {
        DirtyRun run("CtrlS");
        ASSERT_TRUE(run.started()) << run.errors();
        ASSERT_TRUE(run.edit()) << run.errors();
        int tries = 0;
        EXPECT_TRUE(wait_until([&] {
            if (tries++ % 20 == 0)
                run.keys(run.window(), {"ctrl+s"});
            return !run.marked();
        })) << run.errors();
        moved = read_file(run.file());
        EXPECT_NE(moved.find("\"text\" : \"+ 0\""), std::string::npos) << moved;
        EXPECT_EQ(moved.find("\"patching_rect\" : [ 20.0, 20.0,"), std::string::npos) << moved;
        EXPECT_NE(moved.find(rect), std::string::npos) << moved;
        ASSERT_NE(moved.find("\"patching_rect\""), std::string::npos) << moved;
        // Saved, it asks nothing on the way out.
        run.keys(run.window(), {"ctrl+q"});
        EXPECT_EQ(run.ended(), 0) << run.errors();
        EXPECT_FALSE(run.asking());
    }
    DirtyRun again("CtrlS", false);
    ASSERT_TRUE(again.started()) << again.errors();
    ASSERT_NE(again.window(), "") << again.errors();
    // The 24-pixel menu bar sits above the saved content rectangle.
    const std::string g = again.geometry();
    EXPECT_NE(g.find("Position: 60,56"), std::string::npos) << g;
    EXPECT_NE(g.find("Geometry: 300x224"), std::string::npos) << g;
    std::ofstream(again.file(), std::ios::trunc).close();
    int tries = 0;
    EXPECT_TRUE(wait_until([&] {
        if (tries++ % 20 == 0)
            again.keys(again.window(), {"ctrl+s"});
        return !read_file(again.file()).empty();
    }));
    EXPECT_NE(read_file(again.file()).find(rect), std::string::npos) << read_file(again.file());
    EXPECT_NE(read_file(again.file()).find(moved.substr(moved.find("\"patching_rect\""), 40)),
              std::string::npos)
        << "the moved box where the first run saved it";
    again.keys(again.window(), {"ctrl+q"});
    EXPECT_EQ(again.ended(), 0) << again.errors();
    EXPECT_EQ(again.errors().find("Sanitizer"), std::string::npos) << again.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DirtyQuitTest,
    ::testing::Values(Case{"CtrlQDontSave", Ask::CtrlQ, Answer::DontSave},
                      Case{"CtrlQCancel", Ask::CtrlQ, Answer::Cancel},
                      Case{"CtrlQSave", Ask::CtrlQ, Answer::Save},
                      Case{"CloseDontSave", Ask::CloseRequest, Answer::DontSave},
                      Case{"CloseCancel", Ask::CloseRequest, Answer::Cancel},
                      Case{"CloseSave", Ask::CloseRequest, Answer::Save}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
