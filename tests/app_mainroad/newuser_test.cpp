// What a new user met in the first minutes, through the real executable on
// a virtual display: menus that ignored the first click, a file opened
// twice at launch, and the editor's single-key commands. Each test names
// what broke.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace exetest;
using guitest::run_x;
using kivtest::read_file;
namespace fs = std::filesystem;

// The middle of a window's in-window menu bar, and where its "File" title
// lies from the window's left edge.
constexpr int kMenuBarMiddle = 12;
constexpr int kFileTitle = 70;
// How far above the Open dialog's bottom edge its file name field lies.
constexpr int kFileFieldAboveBottom = 62;
// The box colour of the files below (bgcolor 1 0.6 0.2): nothing else on
// the screen has it.
const juce::Colour kBoxColour(255, 153, 51);
// Their unlocked canvas ("editing_bgcolor" 0.8 1 0.8).
const juce::Colour kEditingCanvas(204, 255, 204);

bool have_tools()
{
    for (const char *tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!have(tool))
            return false;
    return true;
}

// A patcher file whose loadbang box (in the box colour, at 40 30, 64 by
// 22) prints the word.
std::string loadbang_file(const std::string &word)
{
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 560.0, 420.0], )"
           R"("editing_bgcolor": [0.8, 1.0, 0.8, 1.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang",)"
           R"( "bgcolor": [1.0, 0.6, 0.2, 1.0], "patching_rect": [40.0, 30.0, 64.0, 22.0]}},)"
           R"({"box": {"kivclass": "newobj", "id": "obj-2", "text": "print )" +
           word + R"(", "patching_rect": [40.0, 200.0, 100.0, 22.0]}}],)"
           R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";
}

std::string write_file(const fs::path &folder, const std::string &name, const std::string &text)
{
    fs::create_directories(folder);
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// One click on the window's "File" title (placed from the window's own
// corner, wherever a manager's frame puts it); true when a menu showed.
bool file_menu_opens(const XEnv &xenv, const std::string &window)
{
    run_x({"xdotool", "mousemove", "--window", window, std::to_string(kFileTitle),
           std::to_string(kMenuBarMiddle), "click", "1"},
          xenv);
    const bool shown = !find_shown_window(xenv, "menu").empty();
    run_x({"xdotool", "key", "Escape"}, xenv);
    wait_until([&] { return shown_window(xenv, "menu").empty(); });
    return shown;
}

// How many shown windows have that title.
int windows_titled(const XEnv &xenv, const std::string &title)
{
    std::string out;
    run_x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, xenv, &out, true);
    std::istringstream lines(out);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += !line.empty();
    return n;
}

class FirstClick : public ::testing::TestWithParam<Manager> {};

// The in-window menu bar of a window without the keyboard focus (the
// console at start; a patcher just opened from the Open dialog) was
// disabled and handed the first click to the window: only a second click
// opened a menu, and without a window manager none ever did. The Open
// dialog's file field answered Return on a typed full path of a file by
// going to its folder, waiting for another Return.
TEST_P(FirstClick, FileMenusOpenAtTheFirstClickAndReturnOpensATypedPath)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const bool wm = GetParam() == Manager::openbox;
    const fs::path folder = fs::path(kivtest::sandbox()) / (wm ? "firstclick-wm" : "firstclick");
    fs::remove_all(folder);
    const std::string file = write_file(folder / "files", "clicked.kivpat", loadbang_file("a"));
    KivRun run;
    run.start(folder.string(), KIV_EXECUTABLE, {}, GetParam());
    ASSERT_TRUE(run.started()) << run.errors();
    const std::string console = find_shown_window(run.xenv(), "Kiv Console");
    ASSERT_FALSE(console.empty()) << run.errors();
    EXPECT_TRUE(file_menu_opens(run.xenv(), console)) << "the console's File menu" << run.errors();

    ASSERT_TRUE(focus_and_type_keys(run.xenv(), console, {"ctrl+o"}));
    const std::string dialog = find_shown_window(run.xenv(), "Open");
    ASSERT_FALSE(dialog.empty()) << run.errors();
    std::map<std::string, int> g = window_geometry(run.xenv(), dialog);
    ASSERT_FALSE(g.empty());
    run_x({"xdotool", "mousemove", "--window", dialog, std::to_string(g["WIDTH"] / 2),
           std::to_string(g["HEIGHT"] - kFileFieldAboveBottom), "click", "1"},
          run.xenv());
    run_x({"xdotool", "key", "ctrl+a", "type", "--delay", "30", file}, run.xenv());
    run_x({"xdotool", "key", "Return"}, run.xenv());
    const std::string patcher = find_shown_window(run.xenv(), "clicked");
    ASSERT_FALSE(patcher.empty()) << "one Return on the typed path opens it" << run.errors();
    EXPECT_TRUE(file_menu_opens(run.xenv(), patcher)) << "the patcher's File menu" << run.errors();
    EXPECT_EQ(run.end(), 0) << run.errors();
}

INSTANTIATE_TEST_SUITE_P(Managers, FirstClick, ::testing::Values(Manager::none, Manager::openbox),
                         [](const ::testing::TestParamInfo<Manager> &info) {
                             return std::string(info.param == Manager::none ? "NoManager"
                                                                            : "Openbox");
                         });

// A file named on the command line that the previous run's workspace also
// named opened twice (its loadbang ran twice); a run without a display
// reopened the workspace's patchers where no one could see them.
TEST(Launch, AFileOnTheCommandLineAndInTheWorkspaceOpensOnceAndHeadlessOpensNone)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "openonce";
    fs::remove_all(folder);
    const std::string config = (folder / "kept-config").string();
    fs::create_directories(config);
    const std::string file = write_file(folder / "files", "onceA.kivpat", loadbang_file("onceA"));
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config}};
    {
        // The first run leaves a workspace naming the file.
        KivRun first;
        first.start((folder / "first").string(), KIV_EXECUTABLE, {file}, Manager::none, env);
        ASSERT_TRUE(first.started()) << first.errors();
        ASSERT_FALSE(find_shown_window(first.xenv(), "onceA").empty()) << first.errors();
        ASSERT_EQ(first.end(), 0) << first.errors();
    }
    {
        KivRun second;
        second.start((folder / "second").string(), KIV_EXECUTABLE, {file}, Manager::none, env);
        ASSERT_TRUE(second.started()) << second.errors();
        ASSERT_FALSE(find_shown_window(second.xenv(), "onceA").empty()) << second.errors();
        // Both copies would be shown by now: the Kiv Console comes last.
        ASSERT_FALSE(find_shown_window(second.xenv(), "Kiv Console").empty());
        EXPECT_EQ(windows_titled(second.xenv(), "onceA"), 1) << second.errors();
        ASSERT_EQ(second.end(), 0) << second.errors();
    }
    // Headless: the console's rows go to standard error, the loadbang's
    // "onceA: bang" among them had the workspace opened the file.
    const std::string exe = install_with_init("openonce", {{"quit.txt", "kiv quit;\n"}});
    ASSERT_FALSE(exe.empty());
    const std::string err = (folder / "headless-stderr.txt").string();
    std::map<std::string, std::string> headless = env;
    const pid_t pid = spawn({exe}, err, false, headless);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_code(pid), 0) << read_file(err);
    EXPECT_EQ(read_file(err).find("onceA"), std::string::npos) << read_file(err);
}

// Kiv on a file whose loadbang box shows in the box colour, unlocked,
// for the single-key commands; the screen tells where the canvas is.
class KeyRun : public KivRun {
public:
    KeyRun(const fs::path &folder, const std::string &exe)
        : file_(write_file(folder / "files", "keys.kivpat", loadbang_file("keys"))),
          shot_((folder / "screen.xwd").string())
    {
        start(folder.string(), exe, {file_}, Manager::none);
        if (KivRun::started())
            window_ = find_shown_window(xenv(), "(\\* )?keys");
    }
    bool ready() const { return !window_.empty(); }
    const std::string &file() const { return file_; }
    bool keys(const std::vector<std::string> &names) const
    {
        return focus_and_type_keys(xenv(), window_, names);
    }
    // Ctrl+E, then the box's place once the canvas shows its editing
    // colour.
    bool unlock(Span *box)
    {
        keys({"ctrl+e"});
        if (!wait_until([&] { return span_of(xenv(), kEditingCanvas, shot_).found(); }))
            return false;
        *box = span_of(xenv(), kBoxColour, shot_);
        return box->found();
    }
    Span box() const { return span_of(xenv(), kBoxColour, shot_); }
    void pointer(int x, int y) const
    {
        run_x({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, xenv());
    }

private:
    std::string file_, shot_, window_;
};

// The editor's single-key commands ship with Kiv: "n" makes an object box
// at the mouse, open for typing, and "=" and "-" zoom, in an unlocked
// patcher. The mechanism was there but nothing defined a key.
TEST(KeyCommands, NMakesABoxAtTheMouseAndEqualsZoomsIn)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "keycommands";
    fs::remove_all(folder);
    KeyRun run(folder, KIV_EXECUTABLE);
    ASSERT_TRUE(run.ready()) << run.errors();
    Span box;
    ASSERT_TRUE(run.unlock(&box)) << run.errors();
    // The loadbang box is at canvas (40, 30); the new box goes at (60, 110).
    const int x = box.left + 20, y = box.top + 80;
    run.pointer(x, y);
    ASSERT_TRUE(run.keys({"n"}));
    run_x({"xdotool", "type", "--delay", "60", "print keyed"}, run.xenv());
    run_x({"xdotool", "key", "Return"}, run.xenv());
    const std::string saved_text = [&] {
        std::string text;
        wait_until([&] {
            run.keys({"ctrl+s"});
            text = read_file(run.file());
            return read_saved(text).box("print keyed") != nullptr;
        });
        return text;
    }();
    const Saved saved = read_saved(saved_text);
    const SavedBox *keyed = saved.box("print keyed");
    ASSERT_NE(keyed, nullptr) << saved_text << run.errors();
    EXPECT_NEAR(keyed->rect.x, 60, 6) << describe(keyed->rect);
    EXPECT_NEAR(keyed->rect.y, 110, 6) << describe(keyed->rect);

    const int width = box.right - box.left;
    run.pointer(x, y);
    ASSERT_TRUE(run.keys({"equal"}));
    EXPECT_TRUE(wait_until([&] { return run.box().right - run.box().left > width * 1.15; }))
        << "\"=\" zooms in";
    ASSERT_TRUE(run.keys({"minus"}));
    EXPECT_TRUE(wait_until([&] {
        const Span now = run.box();
        return std::abs((now.right - now.left) - width) <= 1;
    })) << "\"-\" zooms back out";
    EXPECT_EQ(run.end(), 0) << run.errors();
}

// "m" and "c" make a message box and a comment at the mouse, open for
// typing as "n" opens an object box: Return ends a message box's text, a
// click on the canvas a comment's (Return there starts a new line).
TEST(KeyCommands, MAndCMakeAMessageBoxAndACommentAtTheMouse)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    const fs::path folder = fs::path(kivtest::sandbox()) / "keycommands-mc";
    fs::remove_all(folder);
    KeyRun run(folder, KIV_EXECUTABLE);
    ASSERT_TRUE(run.ready()) << run.errors();
    Span box;
    ASSERT_TRUE(run.unlock(&box)) << run.errors();
    // The loadbang box is at canvas (40, 30): the message box goes at
    // (60, 110), the comment at (60, 170).
    run.pointer(box.left + 20, box.top + 80);
    ASSERT_TRUE(run.keys({"m"}));
    run_x({"xdotool", "type", "--delay", "60", "hello 1"}, run.xenv());
    run_x({"xdotool", "key", "Return"}, run.xenv());
    run.pointer(box.left + 20, box.top + 140);
    ASSERT_TRUE(run.keys({"c"}));
    run_x({"xdotool", "type", "--delay", "60", "a keyed note"}, run.xenv());
    run_x({"xdotool", "mousemove", std::to_string(box.left + 300), std::to_string(box.top + 260),
           "click", "1"},
          run.xenv());
    std::string text;
    wait_until([&] {
        run.keys({"ctrl+s"});
        text = read_file(run.file());
        const Saved saved = read_saved(text);
        return saved.box("hello 1") && saved.box("a keyed note");
    });
    const Saved saved = read_saved(text);
    struct Case {
        const char *text, *cls;
        double x, y;
    } cases[] = {{"hello 1", "message", 60, 110}, {"a keyed note", "comment", 60, 170}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const SavedBox *b = saved.box(c.text);
        ASSERT_NE(b, nullptr) << text << run.errors();
        EXPECT_EQ(b->cls, c.cls);
        EXPECT_NEAR(b->rect.x, c.x, 6) << describe(b->rect);
        EXPECT_NEAR(b->rect.y, c.y, 6) << describe(b->rect);
    }
    EXPECT_EQ(saved.boxes.size(), 4u) << text;
    EXPECT_EQ(run.end(), 0) << run.errors();
}

// A user's own start-up file, in a package's start-up folder (read after
// Kiv's own), removes a shipped key ("n" does nothing) and redefines
// another ("=" zooms out).
TEST(KeyCommands, AUsersStartupFileRemovesAndRedefinesKeys)
{
    if (!have_tools())
        GTEST_SKIP() << "xvfb-run, xdotool or xwd missing: run scripts/install-deps";
    // An installed Kiv: the executable with Kiv's own interfaces and
    // start-up file beside it, and a package of the user's.
    const std::string shipped = read_file(std::string(KIV_SHIPPED_INIT) + "/kiv-keycommands.txt");
    ASSERT_FALSE(shipped.empty());
    const std::string exe = install_with_init("userkeys", {{"kiv-keycommands.txt", shipped}});
    ASSERT_FALSE(exe.empty());
    const fs::path installed = fs::path(exe).parent_path();
    fs::copy(KIV_SHIPPED_INTERFACES, installed / "interfaces", fs::copy_options::recursive);
    write_file(installed / "packages" / "mykeys" / "init", "mykeys.txt",
               "kiv definecommand n patcher nothing;\nkiv definecommand = patcher zoomkey -1;\n");
    const fs::path folder = fs::path(kivtest::sandbox()) / "userkeys";
    fs::remove_all(folder);
    KeyRun run(folder, exe);
    ASSERT_TRUE(run.ready()) << run.errors();
    Span box;
    ASSERT_TRUE(run.unlock(&box)) << run.errors();
    const int width = box.right - box.left;
    run.pointer(box.left + 20, box.top + 80);
    ASSERT_TRUE(run.keys({"equal"}));
    EXPECT_TRUE(wait_until([&] { return run.box().right - run.box().left < width * 0.9; }))
        << "\"=\" zooms out now";
    ASSERT_TRUE(run.keys({"n"}));
    run_x({"xdotool", "type", "--delay", "60", "print nokey"}, run.xenv());
    run_x({"xdotool", "key", "Return"}, run.xenv());
    std::string text;
    ASSERT_TRUE(wait_until([&] {
        std::ofstream(run.file(), std::ios::trunc).close();
        run.keys({"ctrl+s"});
        text = read_file(run.file());
        return read_saved(text).read;
    })) << run.errors();
    EXPECT_EQ(read_saved(text).box("print nokey"), nullptr) << text;
    EXPECT_EQ(read_saved(text).boxes.size(), 2u) << text;
    EXPECT_EQ(run.end(), 0) << run.errors();
}

}  // namespace
