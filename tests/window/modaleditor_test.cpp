// The modal editor's placement against sets of displays, and the box
// editor's answers when it cannot or may not show.
#include <gtest/gtest.h>

#include "app/boxeditor.h"
#include "files/fileutils.h"
#include "window/modaleditor.h"

namespace {

using kiv::window::modaleditor_place;

TEST(ModalEditorPlacement, TheEditorStaysInsideTheDisplayNearEachEdge)
{
    // Two displays side by side, the second with a panel on top.
    const juce::Rectangle<int> left{0, 0, 1280, 1024}, right{1280, 40, 1920, 1040};
    struct Case {
        const char *what;
        juce::Rectangle<int> display;
        juce::Point<int> box, want;
    } cases[] = {
        {"middle", left, {100, 100}, {125, 125}},
        {"near the right edge", left, {1200, 100}, {1280 - 418, 125}},
        {"near the bottom edge", left, {100, 1000}, {125, 1024 - 260}},
        {"in the corner", left, {1270, 1020}, {1280 - 418, 1024 - 260}},
        {"second display's right edge", right, {3100, 500}, {3200 - 418, 525}},
        {"second display's bottom", right, {1300, 1070}, {1325, 1080 - 260}},
        {"near the left and top edges", right, {1280, 40}, {1305, 65}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modaleditor_place(c.box, c.display), c.want);
    }
}

TEST(BoxEditor, AnswersCancelledWithoutABoxOrViewOrWhileDialogsAreSuppressed)
{
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(jdialog_boxeditorwindow(nullptr, nullptr, "p", "t", 0, &out), -1);
    fileutils_setdialogsuppress(1);
    EXPECT_EQ(g_kiv_testing_dialogsuppress, 1);
    EXPECT_EQ(jdialog_boxeditorwindow(nullptr, nullptr, "p", "t", 0, &out), -1);
    fileutils_setdialogsuppress(0);
    EXPECT_EQ(g_kiv_testing_dialogsuppress, 0);
    EXPECT_EQ(out, reinterpret_cast<char *>(1)) << "nothing is written when cancelled";
}

} // namespace
