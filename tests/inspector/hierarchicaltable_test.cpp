// The sectioned table: row mapping, selection transformed into sections,
// keyboard selection over header rows, show-more rows and header clicks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "inspector/hierarchicaltablelistbox.h"

namespace {

// Test data for one section. The tables below fill it by position, so the order of the fields
// matters: {"a", true, true, false, 4, 2} is an open section with a header, not showing all, with
// 4 rows of which 2 show.
struct Section {
    std::string name;
    bool header = true;
    bool open = true;
    bool showsAll = false;
    int rows = 0;
    // Left at 0 it sets no limit in the expected layouts: 2 rows with a showing count of 0 give
    // a:0 and a:1.
    int showing = 0; // default showing count
    bool selectable = false;
};

// The table knows a section by the void pointer given out here, which points into the vector.
// Assigning a new vector can move the sections, so the tests take such pointers after the
// assignment.
class Model : public HierarchicalTableListBoxModel {
public:
    std::vector<Section> sections;
    int sectionAnswer = -1; // overrides the count when >= -100 and set
    // This flag alone decides whether sectionAnswer replaces the vector's size. The value isn't
    // checked, so INT_MAX and negative counts reach the table as they are.
    bool overrideCount = false;
    std::vector<std::string> log;

    int getNumSections() override { return overrideCount ? sectionAnswer : int(sections.size()); }
    void *getSectionAtIndex(int i) override
    {
        // An index outside the vector, negative ones included, gives the last section. That lets a
        // claimed count of INT_MAX work with one real section, but the vector must not be empty,
        // since back() would then be undefined.
        return i >= 0 && size_t(i) < sections.size() ? &sections[size_t(i)] : &sections.back();
    }
    static Section &S(void *s) { return *static_cast<Section *>(s); }
    bool sectionHeaderIsSelectable(void *s) override { return S(s).selectable; }
    bool isSectionOpen(void *s) override { return S(s).open; }
    void sectionSetOpen(void *s, bool open) override { S(s).open = open; }
    bool sectionShowsAll(void *s) override { return S(s).showsAll; }
    void sectionSetShowsAll(void *s, bool all) override { S(s).showsAll = all; }
    bool isSectionHeaderVisible(void *s) override { return S(s).header; }
    int getNumRowsForSection(void *s) override { return S(s).rows; }
    juce::String getSectionHeaderName(void *s) override { return S(s).name; }
    int getSectionDefaultShowingItemCount(void *s) override { return S(s).showing; }
    void topWasSelected() override { log.push_back("top"); }
    void returnKeyPressedInSection(void *s, int row) override
    {
        // The row is counted within its section, so "return a 1" means the second row of a, and -1
        // stands for the header.
        log.push_back("return " + S(s).name + " " + std::to_string(row));
    }
};

class HierarchicalTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Components are made and changed on JUCE's message thread: this one.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        box_ = std::make_unique<HierarchicalTableListBox>("table", &model_);
        // Two columns of 100 fill the table's width of 200. Two are needed to tell the first
        // column, which carries the header component, from the others.
        box_->getHeader().addColumn("one", 1, 100);
        box_->getHeader().addColumn("two", 2, 100);
        box_->setSize(200, 400);
    }
    void refresh() { box_->updateContent(); }
    // "section:row", "section:header", or "outside" for each flat row.
    std::vector<std::string> layout()
    {
        std::vector<std::string> out;
        // Goes one row past the end on purpose, so a right mapping finishes with exactly one
        // "outside".
        for (int r = 0; r < box_->getNumRows() + 1; r++) {
            const kiv_sections::Place p = box_->rowToSectionAndRow(r);
            if (p.outside) {
                out.push_back("outside");
                continue;
            }
            const std::string name = Model::S(p.section).name;
            out.push_back(name + ":" + (p.isHeader ? "h" : std::to_string(p.row)));
            // Checks the way back too: section and row must lead to the same flat row. For a
            // header p.row is -1, so headers make the round trip as well.
            EXPECT_EQ(box_->sectionAndRowToRow(p.section, p.row), r);
        }
        return out;
    }
    Model model_;
    // Declared after model_ and so destroyed before it: the table holds the model's address and
    // must not outlive it.
    std::unique_ptr<HierarchicalTableListBox> box_;
};

TEST_F(HierarchicalTableTest, RowsMapOntoSectionsHeadersAndShownRows)
{
    struct Case {
        const char *name;
        std::vector<Section> sections;
        std::vector<std::string> layout;
    };
    // Flat rows are counted through the sections in order. In "closed with header", a keeps just
    // its header at row 0, so b's header is row 1 and b:0 is row 2; without a header a closed
    // section takes no row at all. A negative row count is taken as none, leaving the header.
    const Case cases[] = {
        {"hidden header", {{"a", false, true, false, 2}}, {"a:0", "a:1", "outside"}},
        {"header", {{"a", true, true, false, 1}}, {"a:h", "a:0", "outside"}},
        {"closed with header", {{"a", true, false, false, 5}, {"b", true, true, false, 1}},
         {"a:h", "b:h", "b:0", "outside"}},
        {"closed without header", {{"a", false, false, false, 5}, {"b", false, true, false, 1}},
         {"b:0", "outside"}},
        {"show 2 of 4", {{"a", true, true, false, 4, 2}}, {"a:h", "a:0", "a:1", "outside"}},
        {"shows all", {{"a", false, true, true, 3, 2}}, {"a:0", "a:1", "a:2", "outside"}},
        {"negative rows", {{"a", true, true, false, -5}}, {"a:h", "outside"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model_.sections = c.sections;
        refresh();
        EXPECT_EQ(layout(), c.layout);
    }
    // A section the model never gave out has no flat row, and the answer is -1 rather than a row
    // of some other section.
    Section stranger;
    EXPECT_EQ(box_->sectionAndRowToRow(&stranger, 0), -1);
    EXPECT_TRUE(box_->rowToSectionAndRow(-1).outside);
}

TEST_F(HierarchicalTableTest, ASectionCountBeyondWhatATableShowsIsClamped)
{
    // One row and no header, so each claimed section adds exactly one flat row and the row count
    // equals the clamped section count.
    model_.sections = {{"a", false, true, false, 1}};
    model_.overrideCount = true;
    model_.sectionAnswer = INT_MAX; // every index answers the one section
    EXPECT_EQ(box_->getNumRows(), kiv_sections::kMaxSections);
    model_.sectionAnswer = -3;
    EXPECT_EQ(box_->getNumRows(), 0);
    EXPECT_TRUE(box_->rowToSectionAndRow(0).outside);
}

TEST_F(HierarchicalTableTest, ShowMoreCountsAndTextsFollowTheToggle)
{
    // Ten rows with three showing: the header plus 3 rows make 4, and the text offers the other 10
    // - 3 = 7. After the toggle it is the header plus 10 rows, 11 in all. The link lives on the
    // header and takes no row of its own.
    model_.sections = {{"a", true, true, false, 10, 3}};
    refresh();
    void *a = &model_.sections[0];
    EXPECT_EQ(box_->sectionRowCount(a), 4);
    EXPECT_TRUE(model_.sectionShowsMoreOrLess(a));
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(a), "Show 7 More");
    box_->toggleMoreOrLess(a);
    EXPECT_EQ(box_->sectionRowCount(a), 11);
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(a), "Show First 3 Results");
}

TEST_F(HierarchicalTableTest, SelectionAcrossThreeSectionsIsTransformedRangeByRange)
{
    // Flat rows: a:h is 0, a:0 and a:1 are 1 and 2, b:h is 3, b:0 and b:1 are 4 and 5, and c,
    // having no header, starts at 6.
    model_.sections = {{"a", true, true, false, 2}, {"b", true, true, false, 2},
                       {"c", false, true, false, 2}};
    refresh();
    // Must come before the range is selected, since a list box with single selection doesn't keep
    // a range.
    box_->setMultipleSelectionEnabled(true);
    box_->selectRangeOfRows(1, 7); // a:0 .. c:1
    const auto parts = box_->getSelectedRowsAndSections();
    ASSERT_EQ(parts.size(), 3u);
    const char *names[] = {"a", "b", "c"};
    // Half-open ranges in section rows. Section b is selected with its header, so its range starts
    // at -1; a's header at flat row 0 lies outside the selection, so a starts at 0.
    const juce::Range<int> ranges[] = {{0, 2}, {-1, 2}, {0, 2}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(Model::S(parts[i].section).name, names[i]);
        ASSERT_EQ(parts[i].rows.getNumRanges(), 1);
        EXPECT_EQ(parts[i].rows.getRange(0), ranges[i]) << names[i];
    }
}

TEST_F(HierarchicalTableTest, KeyboardSelectionStepsOverHeadersAsTheFlagsSay)
{
    // Rows: a:h(0) a:0(1) a:1(2) b:h(3) b:0(4)
    struct Case {
        const char *name;
        bool circular, top;
        int from;
        bool down;
        int to; // -1: nothing selected
        bool topped;
    };
    // Neither header is selectable here, so wrapping down from row 4 lands on 1, not 0. When the
    // top is selectable, stepping above the first row clears the selection and tells the model;
    // with wrapping on as well, the top comes between the last row and the first.
    const Case cases[] = {
        {"down skips a header", false, false, 2, true, 4, false},
        {"down on the last stays", false, false, 4, true, 4, false},
        {"up on the first stays", false, false, 1, false, 1, false},
        {"up skips a header", false, false, 4, false, 2, false},
        {"down wraps", true, false, 4, true, 1, false},
        {"up wraps", true, false, 1, false, 4, false},
        {"up to a selectable top", false, true, 1, false, -1, true},
        {"down past the end to the top", true, true, 4, true, -1, true},
        {"up from nothing wraps", true, false, -1, false, 4, false},
        {"up from nothing stays", false, false, -1, false, -1, false},
    };
    model_.sections = {{"a", true, true, false, 2}, {"b", true, true, false, 1}};
    refresh();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model_.selectionIsCircular = c.circular;
        model_.topIsSelectable = c.top;
        // Emptied for each case, because the check below compares the whole log and would
        // otherwise see calls from earlier cases.
        model_.log.clear();
        if (c.from >= 0) {
            box_->selectRow(c.from);
            box_->keyPressed(
                juce::KeyPress(c.down ? juce::KeyPress::downKey : juce::KeyPress::upKey));
        } else {
            // With nothing selected the keys go to the model's
            // keyPressedWhenNothingSelected: the step itself is called.
            box_->deselectAllRows();
            if (c.down)
                box_->selectNext();
            else
                box_->selectPrevious();
        }
        EXPECT_EQ(box_->getSelectedRow(), c.to);
        // Compares the complete log, so a second "top" or any other call fails the case just as a
        // missing one does.
        EXPECT_EQ(model_.log == std::vector<std::string>{"top"}, c.topped);
    }
}

TEST_F(HierarchicalTableTest, ReturnOnAHeaderReachesTheModelAsRowMinusOne)
{
    model_.sections = {{"a", true, true, false, 2}};
    model_.sections[0].selectable = true;
    refresh();
    // Flat row 0 is the header and arrives as -1, flat row 2 is a:1 and arrives as 1. There are
    // just 3 rows, so 9 reaches no section.
    box_->returnKeyPressed(0);
    box_->returnKeyPressed(2);
    box_->returnKeyPressed(9); // outside: nothing
    EXPECT_EQ(model_.log, (std::vector<std::string>{"return a -1", "return a 1"}));
}

TEST_F(HierarchicalTableTest, HeaderClicksToggleByTheTriangleAndTheLink)
{
    model_.sections = {{"a", true, true, false, 10, 3}};
    refresh();
    void *a = &model_.sections[0];
    // No existing component is passed in, so a new one is made, and the caller owns what comes
    // back.
    std::unique_ptr<juce::Component> made(box_->refreshComponentForCell(0, 1, false, nullptr));
    auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(made.get());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(box_->refreshComponentForCell(0, 2, false, nullptr), nullptr); // not the first column
    // Asks for 50 but ends up with the table's 200: the header sets its own width from the table,
    // because it lies across all columns and not just its cell.
    header->setSize(50, 20);
    EXPECT_EQ(header->getWidth(), box_->getWidth()); // spans the table
    // Calls mouseDown directly with a made-up event. The y position is fixed, so x alone decides
    // which part of the header is hit.
    auto click = [&](float x) {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::Point<float> at{x, 5.0f};
        header->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                           {}, juce::MouseInputSource::defaultPressure, 0, 0, 0, 0,
                                           header, header, now, at, now, 1, false));
    };
    // One pixel beyond the triangle: 18 changes nothing here, while 17 further down closes the
    // section.
    click(18); // right of the triangle, left of the link
    EXPECT_TRUE(model_.sections[0].open);
    EXPECT_FALSE(model_.sections[0].showsAll);
    click(float(header->moreTextLeft() + 1));
    EXPECT_TRUE(model_.sections[0].showsAll);
    click(17);
    EXPECT_FALSE(model_.sections[0].open);
    // Showing all makes no difference once the section is closed: just the header row counts.
    EXPECT_EQ(box_->sectionRowCount(a), 1);
    // A header too narrow for its link toggles nothing right of the triangle.
    model_.sections[0].open = true;
    // The table has to shrink first, since the header takes its width from the table and not from
    // its own setSize.
    box_->setSize(60, 400);
    header->setSize(60, 20);
    // -1 says that there is no link to hit, so a caller has to test for it before using the value
    // as a position.
    EXPECT_EQ(header->moreTextLeft(), -1);
    click(40);
    // Still true from the earlier click on the link; a toggle at x = 40 would have turned it off.
    EXPECT_TRUE(model_.sections[0].showsAll);
}

TEST_F(HierarchicalTableTest, AfterAColumnMovesTheHeaderComponentGoesToTheNewFirstColumn)
{
    model_.sections = {{"a", true, true, false, 1}};
    refresh();
    // Moves the column with id 2 to index 0. The first column is the one displayed first, so the
    // header component must now come for id 2, and id 1 gets none.
    box_->getHeader().moveColumn(2, 0);
    EXPECT_EQ(box_->refreshComponentForCell(0, 1, false, nullptr), nullptr);
    std::unique_ptr<juce::Component> made(box_->refreshComponentForCell(0, 2, false, nullptr));
    ASSERT_NE(dynamic_cast<HTLBSectionHeaderComponent *>(made.get()), nullptr);
    made->setSize(10, 20);
    EXPECT_EQ(made->getWidth(), box_->getWidth());
}

} // namespace
