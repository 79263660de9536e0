// The sectioned table under a real pointer: moving over its cells gives
// the model enter, move and exit of each cell, in order, as a user's
// pointer crosses them (a virtual display, no window manager).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/hierarchicaltablelistbox.h"
#include "support/gui_harness.h"

namespace {

// One section of three rows without a header, in two columns; each
// crossing is logged as "enter 0:1" (row within the section : column).
class HoverModel : public HierarchicalTableListBoxModel {
public:
    std::vector<std::string> log;
    int section = 0;

    int getNumSections() override { return 1; }
    void *getSectionAtIndex(int) override { return &section; }
    bool isSectionOpen(void *) override { return true; }
    void sectionSetOpen(void *, bool) override {}
    bool sectionShowsAll(void *) override { return true; }
    bool isSectionHeaderVisible(void *) override { return false; }
    int getNumRowsForSection(void *) override { return 3; }
    juce::String getSectionHeaderName(void *) override { return {}; }
    void mouseEnteredSectionCell(void *, int row, int column, const juce::MouseEvent &) override
    {
        add("enter", row, column);
    }
    void mouseMovedInSectionCell(void *, int row, int column, const juce::MouseEvent &) override
    {
        add("move", row, column);
    }
    void mouseExitedSectionCell(void *, int row, int column, const juce::MouseEvent &) override
    {
        add("exit", row, column);
    }

private:
    void add(const char *what, int row, int column)
    {
        log.push_back(std::string(what) + " " + std::to_string(row) + ":" + std::to_string(column));
    }
};

class HierarchicalTablePointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        table.getHeader().addColumn("one", 1, 100);
        table.getHeader().addColumn("two", 2, 100);
        table.setWantsKeyboardFocus(true);
        window = std::make_unique<guitest::TestWindow>("Sectioned table", table, 220, 160);
        ASSERT_TRUE(window->waitShown());
        ASSERT_TRUE(guitest::focus_window("Sectioned table", table));
    }
    // The pointer to the middle of a cell (with an offset), and JUCE has
    // handled what that caused.
    void moveTo(int column, int row, int dx = 0)
    {
        const juce::Rectangle<int> cell = table.getCellPosition(column, row, true);
        moveToScreen(guitest::screen_point(table, cell.getCentre().translated(dx, 0)));
    }
    void moveToScreen(juce::Point<int> p)
    {
        ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}), 0);
    }
    HoverModel model;
    HierarchicalTableListBox table{"table", &model};
    std::unique_ptr<guitest::TestWindow> window;
};

TEST_F(HierarchicalTablePointerTest, APointerPathOverThreeCellsEntersMovesAndExitsEachInOrder)
{
    // From well away from the window: the path starts outside every cell.
    moveToScreen({900, 900});
    model.log.clear();
    moveTo(1, 0);
    moveTo(1, 0, 10);
    moveTo(2, 0);
    moveTo(2, 1);
    moveToScreen({900, 900});
    EXPECT_TRUE(guitest::pump_until([&] { return model.log.size() >= 7; }));
    EXPECT_EQ(model.log, (std::vector<std::string>{"enter 0:1", "move 0:1", "exit 0:1", "enter 0:2",
                                                   "exit 0:2", "enter 1:2", "exit 1:2"}));
}

} // namespace
