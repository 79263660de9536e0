// More faults found by using the real program roughly, each through the
// executable under a virtual display: the test names what broke.
#include <gtest/gtest.h>

#include "rough_session.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace roughuse;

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
