// The sectioned table: row mapping, selection transformed into sections,
// keyboard selection over header rows, show-more rows and header clicks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dataview/hierarchicaltablelistbox.h"
#include "support/gui_harness.h"
#include "window/lookandfeel.h"

namespace {

// One section's state. Its address is the handle the table passes around as void *. The tests fill
// it by position, as in {"a", true, true, false, 10, 3}, so the order of the fields matters: a new
// one belongs at the end.
struct Section {
    std::string name;
    bool header = true;
    bool open = true;
    bool showsAll = false;
    int rows = 0;
    // 0 sets no limit: a section of 2 rows with 0 here shows both.
    int showing = 0; // default showing count
    bool selectable = false;
};

class Model : public HierarchicalTableListBoxModel {
public:
    // The handles point into this vector, so assigning or growing it can leave old ones dangling.
    // Tests that replace it normally call refresh() next.
    std::vector<Section> sections;
    int sectionAnswer = -1; // overrides the count when >= -100 and set
    // This flag alone decides whether sectionAnswer replaces the real count, whatever value
    // sectionAnswer has.
    bool overrideCount = false;
    std::vector<std::string> log;

    int getNumSections() override { return overrideCount ? sectionAnswer : int(sections.size()); }
    // An index past the end answers the last section, which lets a test claim far more sections
    // than exist. The vector must not be empty when that happens, as back() needs an element.
    void *getSectionAtIndex(int i) override
    {
        return i >= 0 && size_t(i) < sections.size() ? &sections[size_t(i)] : &sections.back();
    }
    // Turns a handle back into its section. It must be the address of a live Section; nothing here
    // checks that.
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
        log.push_back("return " + S(s).name + " " + std::to_string(row));
    }
    void deleteKeyPressedInSection(void *s, int row) override
    {
        log.push_back("delete " + S(s).name + " " + std::to_string(row));
    }
    bool otherKeyPressedInSection(const juce::KeyPress &k, void *s, int row) override
    {
        // The description of the key x is "X", so the log reads "key X b 0" for that key on the
        // first item of b. A header gives -1 as its row.
        log.push_back("key " + k.getTextDescription().toStdString() + " " + S(s).name + " " +
                      std::to_string(row));
        return true;
    }
    bool keyPressedWhenNothingSelected(const juce::KeyPress &k) override
    {
        log.push_back("nothing " + k.getTextDescription().toStdString());
        return true;
    }
    // What ignoreAllKeyPresses answers.
    bool ignoring = false;
    bool ignoreAllKeyPresses() override { return ignoring; }
    void paintBackground(juce::Graphics &, int x, int y, int w, int h) override
    {
        log.push_back("background " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
    }
    // Set: the model frees itself when a section opens or closes, as an
    // owner that closes on a click would.
    bool freeOnOpening = false;
    // delete this is valid only for a model made with new, so the flag must stay off for the
    // fixture's model_, which is a member. Nothing may touch the object after the delete, neither
    // here nor in the table that made the call.
    void sectionOpeningChanged(void *) override
    {
        if (freeOnOpening)
            delete this;
    }
};

class HierarchicalTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Components are made and changed on JUCE's message thread: this one.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        // The two columns, with ids 1 and 2, are 100 wide each and together fill the 200 of the
        // table.
        box_ = std::make_unique<HierarchicalTableListBox>("table", &model_);
        box_->getHeader().addColumn("one", 1, 100);
        box_->getHeader().addColumn("two", 2, 100);
        box_->setSize(200, 400);
    }
    // Makes the table read the sections again; called after a test has changed them.
    void refresh() { box_->updateContent(); }
    // "section:row", "section:header", or "outside" for each flat row.
    std::vector<std::string> layout()
    {
        std::vector<std::string> out;
        // Goes one row past the last, so every layout ends in "outside". The bound is asked again
        // on each pass because mapping a row can make the table reread its sections and change the
        // count.
        for (int r = 0; r < box_->getNumRows() + 1; r++) {
            const kiv_sections::Place p = box_->rowToSectionAndRow(r);
            if (p.outside) {
                out.push_back("outside");
                continue;
            }
            const std::string name = Model::S(p.section).name;
            out.push_back(name + ":" + (p.isHeader ? "h" : std::to_string(p.row)));
            // The two mappings must stay inverses of each other, so each place found is mapped
            // back to the flat row it came from, headers included.
            EXPECT_EQ(box_->sectionAndRowToRow(p.section, p.row), r);
        }
        return out;
    }
    // Declared before the table so that it is destroyed after it.
    Model model_;
    std::unique_ptr<HierarchicalTableListBox> box_;
};

TEST_F(HierarchicalTableTest, RowsMapOntoSectionsHeadersAndShownRows)
{
    struct Case {
        const char *name;
        std::vector<Section> sections;
        // The expected rows in flat order, with the "outside" that layout() adds from the row
        // after the last.
        std::vector<std::string> layout;
    };
    // A closed section keeps one row for a visible header and takes none when the header is
    // hidden. A showing count of 2 limits 4 rows to 2, but not once the section shows all, and a
    // negative row count is taken as no rows.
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
    Section stranger;
    // A section the table does not hold has no flat row, even though the pointer itself is valid.
    EXPECT_EQ(box_->sectionAndRowToRow(&stranger, 0), -1);
    EXPECT_TRUE(box_->rowToSectionAndRow(-1).outside);
}

TEST_F(HierarchicalTableTest, ASectionCountBeyondWhatATableShowsIsClamped)
{
    model_.sections = {{"a", false, true, false, 1}};
    model_.overrideCount = true;
    // Each section has one row and no header, so the number of rows equals the number of sections
    // the table accepted. Without a limit it would have to walk about two billion of them.
    model_.sectionAnswer = INT_MAX; // every index answers the one section
    refresh();
    EXPECT_EQ(box_->getNumRows(), kiv_sections::kMaxSections);
    // A negative count is treated as no sections at all.
    model_.sectionAnswer = -3;
    refresh();
    EXPECT_EQ(box_->getNumRows(), 0);
    EXPECT_TRUE(box_->rowToSectionAndRow(0).outside);
}

TEST_F(HierarchicalTableTest, ShowMoreCountsAndTextsFollowTheToggle)
{
    model_.sections = {{"a", true, true, false, 10, 3}};
    refresh();
    void *a = &model_.sections[0];
    // The header plus the first 3 of 10 rows. The link offers the other 10 - 3 = 7, and after the
    // toggle the count is the header plus all 10.
    EXPECT_EQ(box_->sectionRowCount(a), 4);
    EXPECT_TRUE(model_.sectionShowsMoreOrLess(a));
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(a), "Show 7 More");
    box_->toggleMoreOrLess(a);
    EXPECT_EQ(box_->sectionRowCount(a), 11);
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(a), "Show First 3 Results");
}

TEST_F(HierarchicalTableTest, SelectionAcrossThreeSectionsIsTransformedRangeByRange)
{
    // Flat rows: a:h(0) a:0(1) a:1(2) b:h(3) b:0(4) b:1(5) c:0(6) c:1(7). Section c has no header,
    // so its first item directly follows b's last.
    model_.sections = {{"a", true, true, false, 2}, {"b", true, true, false, 2},
                       {"c", false, true, false, 2}};
    refresh();
    box_->setMultipleSelectionEnabled(true);
    // Both ends are included, so seven rows are selected. This needs multiple selection, since a
    // list box otherwise keeps one row at a time.
    box_->selectRangeOfRows(1, 7); // a:0 .. c:1
    const auto parts = box_->getSelectedRowsAndSections();
    ASSERT_EQ(parts.size(), 3u);
    const char *names[] = {"a", "b", "c"};
    // Ranges exclude their end and count rows within the section, with a header as -1. The
    // selection takes in b's header, so b gives {-1, 2}, meaning -1, 0 and 1; a starts after its
    // header and gives {0, 2}.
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
        // The model's selectionIsCircular and topIsSelectable for this case.
        bool circular, top;
        int from;
        bool down;
        int to; // -1: nothing selected
        bool topped;
    };
    // Down from 2 meets the header at 3 and goes on to 4. Up from 1 meets the header at 0 and runs
    // off the start: it stays at 1, wraps to 4 when circular, or goes to the top when that is
    // selectable. With both flags set, down from 4 reaches the top first and does not wrap
    // straight to 1.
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
        // Cleared so that a "top" from the case before cannot count for this one.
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
        // The selected row is -1 both for the top and for nothing selected, so the log has to tell
        // them apart. The whole log is compared, so the model must have been told exactly once and
        // of nothing else.
        EXPECT_EQ(model_.log == std::vector<std::string>{"top"}, c.topped);
    }
}

TEST_F(HierarchicalTableTest, ReturnOnAHeaderReachesTheModelAsRowMinusOne)
{
    model_.sections = {{"a", true, true, false, 2}};
    model_.sections[0].selectable = true;
    refresh();
    box_->returnKeyPressed(0);
    // Flat row 2 less the header is the second item, logged as row 1.
    box_->returnKeyPressed(2);
    box_->returnKeyPressed(9); // outside: nothing
    EXPECT_EQ(model_.log, (std::vector<std::string>{"return a -1", "return a 1"}));
}

TEST_F(HierarchicalTableTest, HeaderClicksToggleByTheTriangleAndTheLink)
{
    model_.sections = {{"a", true, true, false, 10, 3}};
    refresh();
    void *a = &model_.sections[0];
    // The caller owns the component returned, hence the unique_ptr. The arguments are flat row 0
    // and column id 1; with no existing component to reuse, a new one is made.
    std::unique_ptr<juce::Component> made(box_->refreshComponentForCell(0, 1, false, nullptr));
    auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(made.get());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(box_->refreshComponentForCell(0, 2, false, nullptr), nullptr); // not the first column
    // A table gives a cell's component the size of its cell. The header component widens itself to
    // the whole table instead, so asking for 50 still gives 200.
    header->setSize(50, 20);
    EXPECT_EQ(header->getWidth(), box_->getWidth()); // spans the table
    // Calls mouseDown directly with x in the header's own coordinates, so the component needs no
    // parent or window.
    auto click = [&](float x) {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::Point<float> at{x, 5.0f};
        header->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                           {}, juce::MouseInputSource::defaultPressure, 0, 0, 0, 0,
                                           header, header, now, at, now, 1, false));
    };
    click(18); // right of the triangle, left of the link
    EXPECT_TRUE(model_.sections[0].open);
    EXPECT_FALSE(model_.sections[0].showsAll);
    // One pixel inside the link's left edge. The edge is asked for because it depends on the text
    // and the width.
    click(float(header->moreTextLeft() + 1));
    EXPECT_TRUE(model_.sections[0].showsAll);
    // 17 is the last x that belongs to the triangle.
    click(17);
    EXPECT_FALSE(model_.sections[0].open);
    // Closing leaves only the header row, even though the section is still set to show all.
    EXPECT_EQ(box_->sectionRowCount(a), 1);
    // A header too narrow for its link toggles nothing right of the triangle.
    model_.sections[0].open = true;
    box_->setSize(60, 400);
    header->setSize(60, 20);
    EXPECT_EQ(header->moreTextLeft(), -1);
    // showsAll is still true from the click on the link earlier, so a toggle here would turn it
    // false.
    click(40);
    EXPECT_TRUE(model_.sections[0].showsAll);
}

TEST_F(HierarchicalTableTest, AfterAColumnMovesTheHeaderComponentGoesToTheNewFirstColumn)
{
    model_.sections = {{"a", true, true, false, 1}};
    refresh();
    // Moves the column with id 2 to index 0. The header component follows the column's position
    // and not its id, so column 1 now gives none.
    box_->getHeader().moveColumn(2, 0);
    EXPECT_EQ(box_->refreshComponentForCell(0, 1, false, nullptr), nullptr);
    std::unique_ptr<juce::Component> made(box_->refreshComponentForCell(0, 2, false, nullptr));
    ASSERT_NE(dynamic_cast<HTLBSectionHeaderComponent *>(made.get()), nullptr);
    // The component made for column 2 has to widen itself just as the one for column 1 did.
    made->setSize(10, 20);
    EXPECT_EQ(made->getWidth(), box_->getWidth());
}

// The probe a user would see: after the columns are dragged into another
// order, the table as painted still shows the header band across both.
TEST_F(HierarchicalTableTest, AfterAColumnDragTheHeaderBandStillSpansTheTableAsPainted)
{
    model_.sections = {{"a", true, true, false, 1}};
    refresh();
    box_->getHeader().moveColumn(2, 0);
    // Updates the table after the move, before the snapshot is taken.
    refresh();
    const juce::Image snap = box_->createComponentSnapshot(box_->getLocalBounds());
    // The first row starts right below the table's own header and is 20 high, so 15 is still
    // inside the band.
    const int y = box_->getHeader().getHeight() + 15; // below the triangle, in the band
    const juce::Colour band = snap.getPixelAt(5, y);
    // The same x one row lower. Without this check, a table painted in a single colour would pass
    // the loop below.
    EXPECT_NE(band, snap.getPixelAt(5, y + 20)); // the item row below is not the band
    // Each column is 100 wide, so 50 lies in the first and the other three in the second, the last
    // one close to the table's right edge.
    for (const int x : {50, 110, 150, 195})
        EXPECT_EQ(snap.getPixelAt(x, y), band) << x;
}

// The table reads its sections as it updates; a model that changes them
// without telling it is still asked only of the sections it has now
// (AddressSanitizer watches the freed ones): a change found while mapping
// a row makes the table read them again.
TEST_F(HierarchicalTableTest, AModelChangedWithoutAnUpdateIsAskedOnlyOfItsSectionsNow)
{
    model_.sections = {{"a", true, true, false, 2}, {"b", true, true, false, 2}};
    refresh();
    // Six rows become eight, and refresh() is deliberately not called before the layout is read.
    model_.sections[1].rows = 4;
    EXPECT_EQ(layout(), (std::vector<std::string>{"a:h", "a:0", "a:1", "b:h", "b:0", "b:1", "b:2",
                                                  "b:3", "outside"}));
    model_.sections = {{"c", false, true, false, 3}}; // a and b are freed
    // No refresh() yet: each row must be either outside or in the new section. A handle to a or b
    // would be a stale one.
    for (int r = 0; r < 6; r++) {
        const kiv_sections::Place p = box_->rowToSectionAndRow(r);
        EXPECT_TRUE(p.outside || p.section == &model_.sections[0]) << r;
    }
    // After a proper update the layout has to match the new section exactly.
    refresh();
    EXPECT_EQ(layout(), (std::vector<std::string>{"c:0", "c:1", "c:2", "outside"}));
}

TEST_F(HierarchicalTableTest, IgnoringAllKeysLetsNoKeyThroughToTheTableOrTheModel)
{
    model_.sections = {{"a", false, true, false, 3}};
    refresh();
    const juce::KeyPress keys[] = {
        juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::upKey),
        juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::deleteKey),
        juce::KeyPress(juce::KeyPress::endKey), juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0),
        juce::KeyPress('x')};
    // With multiple selection on, Ctrl+A can select all rows, so a key that got through while
    // ignoring would show in the number of selected rows.
    box_->setMultipleSelectionEnabled(true);
    // The second round is the control: the same keys are all used and the model hears of some, so
    // the zero in the first round comes from ignoring and not from keys that do nothing anyway.
    for (const bool ignoring : {true, false}) {
        SCOPED_TRACE(ignoring ? "ignoring" : "listening");
        model_.ignoring = ignoring;
        EXPECT_EQ(box_->ignoreAllKeyPresses(), ignoring);
        model_.log.clear();
        // Sets the selection again for each round, as the checks while ignoring expect row 1 alone
        // to be selected still.
        box_->selectRow(1);
        int used = 0;
        for (const juce::KeyPress &k : keys)
            used += box_->keyPressed(k) ? 1 : 0;
        EXPECT_EQ(used, ignoring ? 0 : int(std::size(keys)));
        EXPECT_EQ(model_.log.empty(), ignoring);
        if (ignoring) {
            EXPECT_EQ(box_->getNumSelectedRows(), 1);
            EXPECT_EQ(box_->getSelectedRow(), 1);
        }
    }
}

TEST_F(HierarchicalTableTest, OtherKeysGoToTheSectionOrToTheModelWhenNothingIsSelected)
{
    model_.sections = {{"a", true, true, false, 2}, {"b", true, true, false, 2}};
    refresh(); // rows: a:h a:0 a:1 b:h b:0 b:1
    struct Case {
        const char *name;
        juce::KeyPress key;
        // The row handed to otherKeyPressed as the last one selected; it need not exist, as with
        // 99.
        int last;
        std::string logged; // empty: stepped, nothing told the model
        int selected;
    };
    // Row 4 is b's first item and row 3 its header, which is reported as -1. Row 99 is past the
    // six rows and is handled as if nothing were selected. Down from 2 passes the header at 3 to
    // reach 4, and up from 4 passes it to reach 2.
    const Case cases[] = {
        {"a key on an item", juce::KeyPress('x'), 4, "key X b 0", 4},
        {"a key on a header", juce::KeyPress('x'), 3, "key X b -1", 3},
        {"nothing selected", juce::KeyPress('x'), -1, "nothing X", -1},
        {"outside the rows", juce::KeyPress('x'), 99, "nothing X", -1},
        {"down steps over the header", juce::KeyPress(juce::KeyPress::downKey), 2, "", 4},
        {"up steps over the header", juce::KeyPress(juce::KeyPress::upKey), 4, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model_.log.clear();
        // Only a real row can be selected; -1 and 99 both start with an empty selection.
        if (c.last >= 0 && c.last < box_->getNumRows())
            box_->selectRow(c.last);
        else
            box_->deselectAllRows();
        // Called directly and not through keyPressed, because the test chooses the last row
        // itself.
        EXPECT_TRUE(box_->otherKeyPressed(c.key, c.last));
        EXPECT_EQ(model_.log, c.logged.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.logged});
        EXPECT_EQ(box_->getSelectedRow(), c.selected);
    }
    // Delete outside every section is a key pressed with nothing selected.
    model_.log.clear();
    box_->deleteKeyPressed(-1);
    // Flat row 1 is the item below a's header, so the model hears of row 0.
    box_->deleteKeyPressed(1);
    EXPECT_EQ(model_.log, (std::vector<std::string>{"nothing delete", "delete a 0"}));
}

TEST_F(HierarchicalTableTest, TheModelPaintsTheAreaBelowTheLastRowAndNothingWhenRowsFillTheTable)
{
    // 400 high with a header of its own: what rows leave free is the model's.
    const int top = box_->getHeader().getHeight();
    struct Case {
        int rows;
        // Empty when the model must not be asked to paint at all.
        std::string painted;
    };
    // Rows are 20 high, so 3 of them take 60 and the free area starts at top + 60 with 400 - top -
    // 60 left. 40 rows need 800, more than the table has, so nothing is free.
    const Case cases[] = {
        {0, "background 0," + std::to_string(top) + " 200x" + std::to_string(400 - top)},
        {3, "background 0," + std::to_string(top + 60) + " 200x" + std::to_string(400 - top - 60)},
        {40, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        model_.sections = {{"a", false, true, false, c.rows}};
        refresh();
        model_.log.clear();
        juce::Image img(juce::Image::RGB, 200, 400, true);
        juce::Graphics g(img);
        box_->paint(g);
        EXPECT_EQ(model_.log, c.painted.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.painted});
    }
    // Called directly, the hook forwards what it is given.
    model_.log.clear();
    juce::Image img(juce::Image::RGB, 10, 10, true);
    juce::Graphics g(img);
    // Four different values, so any two swapped on the way would show in the log.
    box_->paintBackground(g, 1, 2, 3, 4);
    EXPECT_EQ(model_.log, std::vector<std::string>{"background 1,2 3x4"});
}

// A model freed while the table shows it: the table is left empty and no
// entry reads the freed model (AddressSanitizer watches).
TEST_F(HierarchicalTableTest, AModelFreedUnderTheTableLeavesItEmpty)
{
    auto *model = new Model;
    // Section a takes its header and 2 of its 3 rows, and b takes 2 rows with no header, so there
    // are five flat rows, 0 to 4.
    model->sections = {{"a", true, true, false, 3, 2}, {"b", false, true, false, 2}};
    HierarchicalTableListBox box("table", model);
    box.getHeader().addColumn("one", 1, 100);
    box.setSize(200, 200);
    box.updateContent();
    box.setMultipleSelectionEnabled(true);
    // Every row but a's header, so there is a selection across both sections to lose when the
    // model goes.
    box.selectRangeOfRows(1, 4);
    // Dangles once the model is deleted. From then on the table may compare it but must not read
    // through it.
    void *a = &model->sections[0];
    // Made while the model lives and kept by the test beyond its end, as a component already on
    // screen would be.
    std::unique_ptr<juce::Component> header(box.refreshComponentForCell(0, 1, false, nullptr));
    ASSERT_NE(dynamic_cast<HTLBSectionHeaderComponent *>(header.get()), nullptr);
    header->setSize(200, 20);
    ASSERT_EQ(box.getNumRows(), 5);

    delete model;
    // The table was not told of the delete and has to find out by itself.
    EXPECT_EQ(box.getHierarchicalModel(), nullptr);
    EXPECT_EQ(box.getNumRows(), 0);
    EXPECT_TRUE(box.rowToSectionAndRow(1).outside);
    EXPECT_EQ(box.sectionAndRowToRow(a, 0), -1);
    // Rows 1 to 4 were selected before the delete, but with no model there are no sections to
    // report them in.
    EXPECT_TRUE(box.getSelectedRowsAndSections().empty());
    box.createComponentSnapshot(box.getLocalBounds());
    // The header component must also paint and take clicks without a model, apart from the table.
    header->createComponentSnapshot(header->getLocalBounds());
    header->mouseDown(guitest::mouse_event(*header, {10, 5}));
    header->mouseDoubleClick(guitest::mouse_event(*header, {100, 5}, {}, 2));
    for (const juce::KeyPress &k :
         {juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::upKey),
          juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::deleteKey),
          juce::KeyPress('x')})
        box.keyPressed(k);
    // From here each call is one that would normally ask or tell the model something. Those that
    // return a value must fall back to a neutral one: width 0, an empty tooltip, a void
    // description.
    box.selectNext();
    box.selectPrevious();
    box.toggleHeaderOpen(a);
    box.toggleMoreOrLess(a);
    box.scrollToSectionHeader(a);
    box.cellClicked(1, 1, guitest::mouse_event(box, {10, 40}));
    box.mouseEnteredCell(1, 1, guitest::mouse_event(box, {10, 40}));
    box.mouseMovedInCell(1, 1, guitest::mouse_event(box, {11, 40}));
    box.mouseExitedCell(1, 1, guitest::mouse_event(box, {11, 40}));
    box.backgroundClicked(guitest::mouse_event(box, {10, 190}));
    box.sortOrderChanged(1, true);
    EXPECT_EQ(box.getColumnAutoSizeWidth(1), 0);
    EXPECT_TRUE(box.getCellTooltip(1, 1).isEmpty());
    juce::SparseSet<int> dragged;
    dragged.addRange({1, 3});
    EXPECT_TRUE(box.getDragSourceDescription(dragged).isVoid());
    // Without a model there is nobody to ask for keys to be ignored, so the answer is false.
    EXPECT_FALSE(box.ignoreAllKeyPresses());
    // Once it has painted without its model, the table drops its rows.
    EXPECT_TRUE(guitest::pump_until([&] { return box.getViewport()->getViewedComponent() &&
                                                  box.getViewport()->getViewedComponent()->getHeight() == 0; }));
}

TEST_F(HierarchicalTableTest, AModelThatFreesItselfAsASectionOpensIsNotCalledAgain)
{
    auto *model = new Model;
    model->sections = {{"a", true, true, false, 3}};
    // Toggling the section calls sectionOpeningChanged, and there the model deletes itself while
    // the table is still inside toggleHeaderOpen.
    model->freeOnOpening = true;
    HierarchicalTableListBox box("table", model);
    box.getHeader().addColumn("one", 1, 100);
    box.setSize(200, 200);
    box.updateContent();
    // The section's address is worked out before the call and is gone when it returns, as is
    // model. The checks below therefore go through the table only.
    box.toggleHeaderOpen(&model->sections[0]);
    EXPECT_EQ(box.getHierarchicalModel(), nullptr);
    EXPECT_EQ(box.getNumRows(), 0);
}

// Under Kiv's look: its table header above the rows, and the header row's
// triangle (open, pointing down) in the model's header text colour.
TEST_F(HierarchicalTableTest, RowsAndHeadersPaintThroughKivsLook)
{
    KivLookAndFeel look;
    // JUCE keeps only a pointer to the default look, and this one is a local, so it has to be
    // taken back before the test ends.
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    model_.sections = {{"a", true, true, false, 2}};
    refresh();
    // The table was built in SetUp under another look, so it is told to pick up the new one before
    // it is painted.
    box_->sendLookAndFeelChange();
    const juce::Image snap = box_->createComponentSnapshot(box_->getLocalBounds());
    // The table header's background painted by itself at the same size, to compare with the same
    // pixel of the whole table.
    juce::Image alone(juce::Image::ARGB, 200, box_->getHeader().getHeight(), true);
    {
        juce::Graphics g(alone);
        look.drawTableHeaderBackground(g, box_->getHeader());
    }
    EXPECT_EQ(snap.getPixelAt(50, 2), alone.getPixelAt(50, 2));
    const int row0 = box_->getHeader().getHeight();
    // Both points share x = 13: 8 pixels down is inside the triangle, 16 pixels down is below its
    // tip and must not have its colour.
    EXPECT_EQ(snap.getPixelAt(13, row0 + 8), model_.getSectionHeaderTextColour(nullptr, false));
    EXPECT_NE(snap.getPixelAt(13, row0 + 16), model_.getSectionHeaderTextColour(nullptr, false));
    // Null brings back JUCE's own default look. The table belongs to the fixture and outlives
    // look, so it is told of the change as well.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    box_->sendLookAndFeelChange();
}

} // namespace
