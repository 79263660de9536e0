// The main road through the real executable, walked as a new user would
// under a virtual display with no window manager: a patcher file opened in
// its window and unlocked with Ctrl+E, a box typed in, two cords dragged, a
// box moved, the move undone and redone, every step saved with Ctrl+S and
// the file read back; then the saved file opened again, where loadbang
// runs through the typed box into the printing one.
//
// Nothing reaches inside Kiv: positions come from the fixture's and the
// saved file's rectangles through the canvas origin found on a capture of
// the screen, input goes through xdotool, and what happened is read from
// the window's title, the saved file and the console's rows as a user
// copies them. A step that does not reach its state fails by its name and
// keeps the screen as a PNG in the test results folder.
#include <gtest/gtest.h>

#include "executable_support.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The fixture (tests/app_hostile/fixtures/main-road.kivpat): its boxes' places and
// the colours that tell them apart on the screen.
const Rect kLoadbang = {40, 30, 64, 22};
const Rect kPrint = {260, 200, 80, 22};
const juce::Colour kLoadbangColour(255, 153, 51); // its "bgcolor" 1 0.6 0.2
const juce::Colour kCanvasColour(204, 255, 204);  // "editing_bgcolor" 0.8 1 0.8
// Where the new box goes, and how far "print result" is dragged.
constexpr double kNewX = 40, kNewY = 120;
constexpr double kMoveBy = 40;
// Points are aimed this far inside a box's corners; the canvas must show
// this far outside each side.
constexpr int kInside = 3;
// Inlet and outlet 0 start this far from the box's left edge (the
// patcher's "inletinset") and are 7 wide: they are aimed at their middle.
constexpr double kLetX = 6 + 3.5;
constexpr int kOutside = 10;
// Drags move the pointer at most this far per xdotool call.
constexpr int kDragStep = 4;
// A row the start-up file posts, so that a copy of the console is known to
// have happened even when nothing else was posted.
const std::string kStartRow = "kivmainroad value 0 (0)";

bool near_colour(juce::Colour a, juce::Colour b)
{
    return std::abs(int(a.getRed()) - int(b.getRed())) <= 2 &&
           std::abs(int(a.getGreen()) - int(b.getGreen())) <= 2 &&
           std::abs(int(a.getBlue()) - int(b.getBlue())) <= 2;
}

/* --------------------------------------------------------- one Kiv run */

// A Kiv run on its own display and what the road reads from it.
class Road : public KivRun {
public:
    Road(const std::string &exe, const std::string &file, const std::string &tag)
        : file_(file), tag_(tag)
    {
        start(kivtest::sandbox() + "/mainroad-" + tag, exe, {file}, Manager::none);
    }

    // The patcher window, found by its title with or without the mark.
    bool find_window()
    {
        window_ = find_shown_window(xenv(), "(\\* )?main-road");
        return !window_.empty();
    }

    std::string title() const { return window_title(xenv(), window_); }

    bool dirty() const { return title().rfind("* ", 0) == 0; }

    // Waits until X reports the window focused: a key typed before then
    // would go to the window that had the focus.
    void focus(const std::string &window) const { give_focus(xenv(), window); }

    void key(const std::string &keys) const
    {
        focus(window_);
        run_x({"xdotool", "key", keys}, xenv());
    }

    void type(const std::string &text) const
    {
        focus(window_);
        run_x({"xdotool", "type", "--delay", "80", text}, xenv());
    }

    juce::Image capture() const
    {
        const std::string path = kivtest::sandbox() + "/mainroad-screen.xwd";
        std::filesystem::remove(path);
        if (run_x({"xwd", "-root", "-silent", "-out", path}, xenv()) != 0)
            return {};
        return kivtest::read_xwd(path);
    }

    // Keeps the screen as <results>/mainroad-<tag>-<step>.png; the path, or
    // why there is none.
    std::string keep_png(const std::string &step) const
    {
        const juce::Image shot = capture();
        if (!shot.isValid())
            return "no picture (xwd failed)";
        const std::string path =
            guitest::results_folder() + "/mainroad-" + tag_ + "-" + step + ".png";
        std::filesystem::create_directories(guitest::results_folder());
        const juce::MemoryBlock png = kivtest::png_of(shot);
        std::ofstream(path, std::ios::binary)
            .write(static_cast<const char *>(png.getData()), std::streamsize(png.getSize()));
        return path;
    }

    // The message of a failed step: its name, its picture, the title and
    // Kiv's standard error.
    std::string failed(const std::string &step) const
    {
        return "step \"" + step + "\" failed; screen: " + keep_png(step) + "; title: \"" + title() +
               "\"\n" + errors();
    }

    // Canvas (0, 0) on the screen, from the loadbang box's colour: its
    // bounding box is the box's rectangle less its border and bands.
    bool find_origin(const Rect &loadbang)
    {
        const juce::Image shot = capture();
        if (shot.isNull())
            return false;
        int left = shot.getWidth(), top = shot.getHeight(), right = -1, bottom = -1;
        const juce::Image::BitmapData pixels(shot, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < shot.getHeight(); y++)
            for (int x = 0; x < shot.getWidth(); x++)
                if (near_colour(pixels.getPixelColour(x, y), kLoadbangColour)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return false;
        // The border is the same on opposite sides; an object box's top and
        // bottom add the bands its inlets and outlets sit on.
        const int across = int(loadbang.w) - (right - left + 1);
        const int down = int(loadbang.h) - (bottom - top + 1);
        if (across < 0 || across > 8 || across % 2 || down < 0 || down > 12 || down % 2)
            return false;
        origin_ = {left - across / 2 - int(loadbang.x), top - down / 2 - int(loadbang.y)};
        return true;
    }

    // The colour on the screen at a canvas point.
    juce::Colour colour_at(double x, double y) const
    {
        const juce::Point<int> p = at(x, y);
        return capture().getPixelAt(p.x, p.y);
    }

    juce::Point<int> at(double x, double y) const
    {
        return origin_ + juce::Point<int>(int(x), int(y));
    }

    // Each box shows 3 units inside its corners and the canvas 10 units
    // outside each side; the first that does not, or "".
    std::string check_boxes(const std::vector<Rect> &boxes, juce::Colour canvas) const
    {
        const juce::Image shot = capture();
        auto colour = [&](double x, double y) {
            const juce::Point<int> p = at(x, y);
            return shot.getPixelAt(p.x, p.y);
        };
        for (const Rect &r : boxes) {
            const double l = r.x, t = r.y, rt = r.x + r.w - 1, b = r.y + r.h - 1;
            for (auto [x, y] : {std::pair{l + kInside, t + kInside},
                                {rt - kInside, t + kInside},
                                {l + kInside, b - kInside},
                                {rt - kInside, b - kInside}})
                if (near_colour(colour(x, y), canvas))
                    return "canvas inside " + describe(r);
            const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
            for (auto [x, y] : {std::pair{l - kOutside, cy},
                                {rt + kOutside, cy},
                                {cx, t - kOutside},
                                {cx, b + kOutside}})
                if (!near_colour(colour(x, y), canvas))
                    return "no canvas outside " + describe(r);
        }
        return {};
    }

    // Something other than canvas within 3 pixels of the middle of the
    // cord from outlet 0 of one box to inlet 0 of another.
    bool cord_shows(const Rect &from, const Rect &to, juce::Colour canvas) const
    {
        const juce::Image shot = capture();
        const juce::Point<int> a = at(from.x + kLetX, from.y + from.h);
        const juce::Point<int> b = at(to.x + kLetX, to.y);
        const juce::Point<int> mid = (a + b) / 2;
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++)
                if (!near_colour(shot.getPixelAt(mid.x + dx, mid.y + dy), canvas))
                    return true;
        return false;
    }

    // A double click at a canvas point.
    void double_click_canvas(double x, double y) const
    {
        const juce::Point<int> p = at(x, y);
        double_click(p.x, p.y);
    }

    // A drag between canvas points: press, moves of at most kDragStep
    // pixels each in its own xdotool call, release.
    void drag(double x0, double y0, double x1, double y1) const
    {
        const juce::Point<int> from = at(x0, y0), to = at(x1, y1);
        auto move = [&](juce::Point<int> p) {
            run_x({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)}, xenv());
        };
        move(from);
        run_x({"xdotool", "mousedown", "1"}, xenv());
        const int steps = std::max(
            1, (std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) + kDragStep - 1) /
                   kDragStep);
        for (int i = 1; i <= steps; i++)
            move(from + (to - from) * i / steps);
        run_x({"xdotool", "mouseup", "1"}, xenv());
    }

    // The console's rows as a user copies them: focus, Ctrl+A, Ctrl+C, the
    // clipboard read back, until it holds every wanted text (the start-up
    // row at least); then the patcher window has the focus again.
    bool copy_console(std::string *rows, const std::vector<std::string> &wanted)
    {
        const std::string console = find_shown_window(xenv(), "Kiv Console");
        if (console.empty())
            return false;
        run_x({"sh", "-c", "printf none | xclip -selection clipboard -i"}, xenv());
        bool copied = wait_until([&] {
            focus(console);
            run_x({"xdotool", "key", "ctrl+a", "ctrl+c"}, xenv());
            usleep(300 * 1000);
            std::string clip;
            if (run_x({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, xenv(),
                      &clip, true) != 0)
                return false;
            for (const std::string &w : wanted)
                if (clip.find(w) == std::string::npos)
                    return false;
            *rows = clip;
            return true;
        });
        if (!window_.empty())
            focus(window_);
        return copied;
    }

    // Ctrl+S, then waits until the mark is gone and the file was replaced
    // (a new inode); the file's bytes in *bytes.
    bool save(ino_t *inode, std::string *bytes)
    {
        const ino_t before = *inode;
        int tries = 0;
        const bool saved = wait_until([&] {
            // Sent again now and then: a key may reach a window still
            // taking the focus.
            if (tries++ % 50 == 0)
                key("ctrl+s");
            struct stat st {};
            return stat(file_.c_str(), &st) == 0 && st.st_ino != before && !dirty();
        });
        struct stat st {};
        if (!saved || stat(file_.c_str(), &st) != 0)
            return false;
        *inode = st.st_ino;
        *bytes = read_file(file_);
        return true;
    }

private:
    std::string file_, tag_, window_;
    juce::Point<int> origin_;
};

// The copied rows, one a line (the copy may or may not end its last line).
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> folder_entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(MainRoadTest, OpenTypeConnectMoveUndoRedoAndSaveThroughTheRealExecutable)
{
    for (const char *tool :
         {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/xwd"})
        if (!have(tool))
            GTEST_SKIP() << tool << " missing: run scripts/install-deps";
    const auto began = std::chrono::steady_clock::now();
    const std::string exe =
        install_with_init("mainroad", {{"row.txt", "kiv printsymvalue kivmainroad;\n"}});
    ASSERT_FALSE(exe.empty());
    // The menus and their keys come from the interfaces beside the program.
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(KIV_EXECUTABLE).parent_path() / "interfaces",
                          std::filesystem::path(exe).parent_path() / "interfaces",
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string folder = kivtest::sandbox() + "/mainroad";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/main-road.kivpat";
    std::filesystem::copy_file(std::string(KIV_APP_FIXTURES) + "/main-road.kivpat", file);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ino_t inode = st.st_ino;

    std::string first_rows;
    std::string bytes;
    Saved saved;
    {
        Road road(exe, file, "run1");
        ASSERT_TRUE(road.started()) << road.errors();
        ASSERT_TRUE(road.find_window()) << road.failed("open");
        EXPECT_EQ(road.title(), "main-road") << "no mark on a file just opened";
        ASSERT_TRUE(road.copy_console(&first_rows, {kStartRow})) << road.failed("first-copy");

        // A file opens locked: Ctrl+E unlocks it for editing, and the canvas
        // takes the editing colour, which the mapping needs.
        ASSERT_TRUE(wait_until([&] { return road.find_origin(kLoadbang); }))
            << road.failed("find-loadbang");
        road.key("ctrl+e");
        ASSERT_TRUE(wait_until([&] {
            return road.check_boxes({kLoadbang, kPrint}, kCanvasColour).empty();
        })) << road.check_boxes({kLoadbang, kPrint}, kCanvasColour)
            << "; " << road.failed("unlock-and-map");
        ASSERT_TRUE(road.find_origin(kLoadbang)) << road.failed("map");
        EXPECT_FALSE(road.dirty()) << "unlocking changes nothing in the file";

        // Each step: what it does, then the mark, then Ctrl+S and the file.
        auto step = [&](const std::string &name, const std::function<void()> &act,
                        const std::function<std::string(const Saved &)> &check) {
            act();
            if (!wait_until([&] { return road.dirty(); })) {
                ADD_FAILURE() << "no \"* \" mark; " << road.failed(name);
                return false;
            }
            if (!road.save(&inode, &bytes)) {
                ADD_FAILURE() << "not saved; " << road.failed(name);
                return false;
            }
            saved = read_saved(bytes);
            const std::string wrong = check(saved);
            if (!wrong.empty()) {
                ADD_FAILURE() << wrong << "\nsaved: " << describe(saved) << "\n"
                              << road.failed(name);
                return false;
            }
            EXPECT_EQ(mode_of(file), mode_t(0640)) << name;
            EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"main-road.kivpat"}) << name;
            return true;
        };
        const SavedCord cord1{"obj-1", 0, "", 0}, cord2{"", 0, "obj-2", 0};
        std::string new_id;
        auto placed = [&](const Saved &s, const Rect &print, size_t cords) -> std::string {
            if (s.boxes.size() != 3 || s.cords.size() != cords)
                return "want three boxes and " + std::to_string(cords) + " cords";
            const SavedBox *l = s.box("loadbang"), *p = s.box("print result"), *n = s.box("+ 5");
            if (!l || !p || !n || l->id != "obj-1" || p->id != "obj-2" || n->cls != "newobj")
                return "the boxes are not the fixture's two and a new \"+ 5\"";
            if (!(l->rect == kLoadbang) || !(p->rect == print))
                return "a box is off its place";
            // The new box keeps its identifier from save to save.
            if (new_id.empty())
                new_id = n->id;
            else if (n->id != new_id)
                return "the new box's identifier changed from " + new_id;
            SavedCord want1 = cord1, want2 = cord2;
            want1.to = want2.from = n->id;
            std::vector<SavedCord> want = {want1, want2};
            want.resize(cords);
            for (const SavedCord &c : want)
                if (std::find(s.cords.begin(), s.cords.end(), c) == s.cords.end())
                    return "a cord is missing";
            return "";
        };
        Rect added;

        ASSERT_TRUE(step(
            "1-new-box",
            [&] {
                // The box exists (the patcher is modified) before it is typed
                // into. A loaded machine may take the two clicks for two
                // single ones: they come again until the box is made.
                for (int attempt = 0; attempt < 6 && !road.dirty(); attempt++) {
                    road.double_click_canvas(kNewX, kNewY);
                    for (int i = 0; i < 100 && !road.dirty(); i++)
                        usleep(100 * 1000);
                }
                road.type("+ 5");
                road.key("Return");
            },
            [&](const Saved &s) {
                const std::string wrong = placed(s, kPrint, 0);
                if (!wrong.empty())
                    return wrong;
                added = s.box("+ 5")->rect;
                return added.x == kNewX && added.y == kNewY && added.w > 0 && added.h > 0
                           ? std::string()
                           : "the new box is at " + describe(added);
            }));
        ASSERT_TRUE(step(
            "2-cord-from-loadbang",
            [&] {
                road.drag(kLoadbang.x + kLetX, kLoadbang.y + kLoadbang.h - kInside, added.x + kLetX,
                          added.y + kInside);
            },
            [&](const Saved &s) { return placed(s, kPrint, 1); }));
        ASSERT_TRUE(step(
            "3-cord-to-print",
            [&] {
                road.drag(added.x + kLetX, added.y + added.h - kInside, kPrint.x + kLetX,
                          kPrint.y + kInside);
            },
            [&](const Saved &s) { return placed(s, kPrint, 2); }));
        Rect moved = kPrint;
        moved.x += kMoveBy;
        ASSERT_TRUE(step(
            "4-move-print",
            [&] {
                const double x = kPrint.x + kPrint.w * 3 / 4, y = kPrint.y + kPrint.h / 2;
                road.drag(x, y, x + kMoveBy, y);
            },
            [&](const Saved &s) { return placed(s, moved, 2); }));
        ASSERT_TRUE(step(
            "5-undo", [&] { road.key("ctrl+z"); },
            [&](const Saved &s) { return placed(s, kPrint, 2); }));
        ASSERT_TRUE(step(
            "6-redo", [&] { road.key("ctrl+shift+z"); },
            [&](const Saved &s) { return placed(s, moved, 2); }));

        // Saved again with no change: the same bytes, in a new file again.
        const std::string last = bytes;
        ASSERT_TRUE(road.save(&inode, &bytes)) << road.failed("7-save-unchanged");
        EXPECT_EQ(bytes, last);
        EXPECT_EQ(mode_of(file), mode_t(0640));
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"main-road.kivpat"});

        // Nothing was posted by the whole road.
        std::string rows;
        ASSERT_TRUE(road.copy_console(&rows, {kStartRow})) << road.failed("last-copy");
        EXPECT_EQ(lines_of(rows), lines_of(first_rows));
        EXPECT_EQ(road.end(), 0) << "a dirty patcher would ask, and the quit would wait\n"
                                 << road.errors();
        EXPECT_EQ(road.errors().find("Sanitizer"), std::string::npos) << road.errors();
    }

    // Run 2: the saved file opened again; loadbang reaches "print result"
    // through "+ 5" once.
    {
        Road road(exe, file, "run2");
        ASSERT_TRUE(road.started()) << road.errors();
        ASSERT_TRUE(road.find_window()) << road.failed("reopen");
        std::string rows;
        ASSERT_TRUE(road.copy_console(&rows, {kStartRow, "result: 5"})) << road.failed("result");
        std::vector<std::string> want = lines_of(first_rows);
        want.push_back("result: 5");
        EXPECT_EQ(lines_of(rows), want);
        EXPECT_EQ(road.title(), "main-road");
        // Opened locked, the canvas has the locked colour, read where the
        // canvas is empty (above the bottom toolbar).
        ASSERT_TRUE(wait_until([&] { return road.find_origin(kLoadbang); }))
            << road.failed("reopen-find-loadbang");
        const juce::Colour canvas = road.colour_at(500, 340);
        const SavedBox *n = saved.box("+ 5");
        ASSERT_NE(n, nullptr);
        Rect moved = kPrint;
        moved.x += kMoveBy;
        const std::vector<Rect> boxes = {kLoadbang, n->rect, moved};
        ASSERT_TRUE(wait_until([&] { return road.check_boxes(boxes, canvas).empty(); }))
            << road.check_boxes(boxes, canvas) << "; " << road.failed("reopen-boxes");
        EXPECT_TRUE(road.cord_shows(kLoadbang, n->rect, canvas)) << road.failed("reopen-cord-1");
        EXPECT_TRUE(road.cord_shows(n->rect, moved, canvas)) << road.failed("reopen-cord-2");
        EXPECT_FALSE(road.dirty());
        EXPECT_EQ(road.end(), 0) << road.errors();
        EXPECT_EQ(road.errors().find("Sanitizer"), std::string::npos) << road.errors();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "main road: %.1f s\n", seconds);
    RecordProperty("seconds", std::to_string(int(seconds)));
}
