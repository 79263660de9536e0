// The test clients "jdatatest" and "fcb" and the dictionary viewer, as a
// user places them in a patcher: in a real patcher and view (headless),
// their data views shown in the boxes, their cells answered, list input
// and output, bad input ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dictionary.h"
#include "dataview/dataviewtable.h"
#include "dataview/dictionaryview.h"
#include "dataview/testclients.h"
#include "dataview_support.h"
#include "kernel/method_cast.h"
#include "objects/dictobj.h"
#include "support/gui_harness.h"
#include "support/canvas_items.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"
#include "view/boxcomponent.h"

namespace {

// The tests place the clients in a patcher as boxes and read back what their data views or tree
// show. Input goes in as messages to the box, output is caught at its outlet, and painting is
// checked by sampling colours. The fixture registers the classes before the first box is made, and
// pumps pending work after each box so that a test sees the settled state. Cell checks go straight
// to the data view, while layout and paint checks need the component that shows it in a view.
symbol *S(const char *s)
{
    return gensym(s);
}
// Row ids travel as pointer-sized values that hold plain numbers, so row 3 is the pointer value 3
// and must not be dereferenced.
void *R(long n)
{
    return reinterpret_cast<void *>(ptr_int(n));
}

class TestClientsTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        // This runs before each test in the process, so registering a class again must also return
        // 0.
        ASSERT_EQ(jdatatest_initclass(), 0);
        ASSERT_EQ(dictionaryview_initclass(), 0);
    }
    object *make(const char *text)
    {
        object *b = newobject_sprintf(&p_->p_ob, "%s", text);
        guitest::pump_pending();
        return b;
    }
    // Gives null when the box's data view has no component in the fixture's view, so callers check
    // it before use.
    DataViewComponent *shown(object *box)
    {
        return dynamic_cast<DataViewComponent *>(
            jdataview_componentforview(testclient_dataview(box), view_));
    }
    std::string text(t_jdataview *dv, const char *col, long row)
    {
        // The buffer starts empty, so a cell that gives no answer reads as "".
        char buf[64] = "";
        jdataview_getcelltext(dv, S(col), R(row), buf, sizeof buf);
        return buf;
    }
};

TEST_F(TestClientsTest, JDataTestShowsInItsBoxWithSectionsAndItsHeader)
{
    object *box = make("@kivclass jdatatest @patching_rect 10 10 320 240");
    ASSERT_NE(box, nullptr);
    DataViewComponent *c = shown(box);
    ASSERT_NE(c, nullptr);
    // Held by the box's component in the view, as the user sees it.
    EXPECT_NE(c->findParentComponentOfClass<kiv::view::BoxComponent>(), nullptr);
    EXPECT_EQ(c->getTable()->getHeaderHeight(), 40);
    // Two sections, each a header row and two rows.
    EXPECT_EQ(c->getTable()->getNumRows(), 6);
    // Passing true counts visible columns only; index 3 in the next check is therefore the fourth
    // visible column.
    EXPECT_EQ(c->getTable()->getHeader().getNumColumns(true), 5);
    EXPECT_EQ(c->getTable()->getHeader().getColumnName(
                  c->getTable()->getHeader().getColumnIdOfIndex(3, true)),
              "checked?");
}

TEST_F(TestClientsTest, ABoxAlreadyInThePatcherShowsInAViewMadeLater)
{
    // As a saved patcher opens: its boxes exist before its view.
    object *box = make("@kivclass jdatatest @patching_rect 10 10 320 240");
    // A second view on the same patcher, next to the one the fixture already holds.
    object *later = kivtest::real_view_new(p_);
    ASSERT_NE(later, nullptr);
    auto *c = dynamic_cast<DataViewComponent *>(
        jdataview_componentforview(testclient_dataview(box), later));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->findParentComponentOfClass<kiv::view::BoxComponent>(), nullptr);
    kivtest::TestPump pump; // takes what freeing the view puts off
    object_free(later);
    // Checked before the drain: the data view must forget the freed view at once, not when the
    // postponed work runs. The pointer serves only as a key here.
    EXPECT_EQ(jdataview_componentforview(testclient_dataview(box), later), nullptr);
    pump.drain();
}

TEST_F(TestClientsTest, JDataTestAnswersItsCells)
{
    object *box = make("@kivclass jdatatest");
    t_jdataview *dv = testclient_dataview(box);
    ASSERT_NE(dv, nullptr);
    struct Case {
        const char *col;
        long row;
        const char *want;
    };
    // Column "two" answers with one number, 6 for row 3, while the others join two with dashes, as
    // "1--2" for column "one" and row 2. Column "five" gives 0 as its first number.
    for (const Case &k : {Case{"two", 3, "6"}, Case{"one", 2, "1--2"}, Case{"three", 4, "3--4"},
                          Case{"five", 1, "0--1"}})
        EXPECT_EQ(text(dv, k.col, k.row), k.want) << k.col << " " << k.row;
    // Two sections of two rows make four, and the added row answers to id 5, with 0 as the second
    // number of its text.
    object_method(box, S("addrow"));
    EXPECT_EQ(jdataview_row2id(dv, R(5), nullptr), 0); // into the first section
    EXPECT_EQ(text(dv, "one", 5), "1--0");
    // The same cell is asked three times and the answer flips with each call, so one more query
    // before this loop would turn the expected 1, 0, 1 around.
    std::vector<long> editable;
    for (int i = 0; i < 3; i++)
        editable.push_back(jdataview_getcelleditable(dv, S("one"), R(2)));
    EXPECT_EQ(editable, (std::vector<long>{1, 0, 1}));
}

TEST_F(TestClientsTest, JDataTestPaintsItsCustomColumnThroughTheView)
{
    object *box = make("@kivclass jdatatest @patching_rect 0 0 520 240");
    DataViewComponent *c = shown(box);
    ASSERT_NE(c, nullptr);
    c->setSize(520, 240);
    auto *table = c->getTable();
    const int id = int(jdataview_colname2id(testclient_dataview(box), S("three")));
    t_jdv_section *one = jdataview_getnthsection(testclient_dataview(box), 1);
    // The sample points below are worked out from this rectangle in the table's coordinates; if it
    // were empty, they would hit some other part of the table, so the test stops first.
    const juce::Rectangle<int> cell = table->getSectionCellPosition(one, id, 0, true);
    ASSERT_FALSE(cell.isEmpty());
    // Inside the grey square, off both diagonals.
    const juce::Colour got =
        guitest::colour_at(*table, {cell.getCentreX(), cell.getY() + 6});
    // An exact match is not possible: 0.9 of 255 is 229.5, and a colour of eight bits per channel
    // can only hold a neighbour such as 230, which is about 0.902.
    EXPECT_NEAR(got.getFloatRed(), 0.9f, 0.02f);
    EXPECT_NEAR(got.getFloatBlue(), 0.9f, 0.02f);
    // The centre is on the black cross.
    EXPECT_LT(guitest::colour_at(*table, cell.getCentre()).getBrightness(), 0.5f);
}

TEST_F(TestClientsTest, FcbStartsWithItsGridAndIgnoresCellsOutOfRange)
{
    object *box = make("@kivclass fcb");
    t_jdataview *dv = testclient_dataview(box);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 10);
    EXPECT_EQ(jdataview_getnumrows(dv), 10);
    EXPECT_EQ(text(dv, "c 3", 3), "26.00"); // row index 2, column 3: 20 + 2 x 3
    // Out of range, negative, or not a number: nothing changes and
    // nothing is written outside the grid (AddressSanitizer).
    const char *bad[] = {"setcell 100 100 5", "setcell -1 0 5", "setcell 0 10 5",
                         "setcell 10 0 5",   "list 10 10 1.5",  "setcell 1 1 foo",
                         "list 1 1 bar",     "setcell 1 1",     "list -3 2"};
    for (const char *msg : bad) {
        long ac = 0;
        atom *av = nullptr;
        ASSERT_EQ(atom_setparse(&ac, &av, msg), 0);
        // The first parsed atom is the message name and the rest are its arguments, hence ac - 1
        // and av + 1.
        object_method_typed(box, atom_getsym(av), ac - 1, av + 1, nullptr);
        sysmem_freeptr(av);
    }
    // The whole grid is compared with its starting formula, so a stray write to any cell shows up.
    // Row ids count from 1 and columns from 0: row 10, column 9 must read 20 + 9 x 9 = 101.00.
    for (long r = 1; r <= 10; r++)
        for (long k = 0; k < 10; k++) {
            char col[8];
            std::snprintf(col, sizeof col, "c %ld", k);
            char want[16];
            std::snprintf(want, sizeof want, "%.2f", 20.0 + double((r - 1) * k));
            ASSERT_EQ(text(dv, col, r), want) << r << " " << k;
        }
}

TEST_F(TestClientsTest, FcbListsInAndOut)
{
    object *box = make("@kivclass fcb");
    t_jdataview *dv = testclient_dataview(box);
    // Declared before the catcher, which keeps writing to it, so that it outlives the catcher.
    std::vector<std::vector<double>> lists;
    dvtest::ListCatcher *catcher = dvtest::list_catcher_new(&lists);
    ASSERT_EQ(outlet_add(outlet_nth(box, 0), &catcher->ob), 0);
    atom in[3];
    atom_setlong(in, 2);
    atom_setlong(in + 1, 3);
    // Two numbers select a cell and send out row, column and value. The row in the message counts
    // from 0, so 2 here is row id 3 in the checks below.
    object_method_typed(box, S("list"), 2, in, nullptr);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], (std::vector<double>{2, 3, 26}));
    _jrgba c{};
    jdataview_getcellcolor(dv, S("c 3"), R(3), 0, &c);
    EXPECT_NEAR(c.red, 0.67, 1e-9); // selected
    jdataview_getcellcolor(dv, S("c 2"), R(3), 0, &c);
    EXPECT_NE(c.red, 0.67);
    // A third number turns the same list into a store: cell 2, 3 takes 9.5 and reads back with two
    // decimals.
    atom_setfloat(in + 2, 9.5);
    object_method_typed(box, S("list"), 3, in, nullptr);
    EXPECT_EQ(text(dv, "c 3", 3), "9.50");
    // Unhooked before it is freed, or the outlet would be left with a pointer to a dead object.
    outlet_rm(outlet_nth(box, 0), &catcher->ob);
    object_free(catcher);
}

TEST_F(TestClientsTest, FcbSelectingInAnotherRowRedrawsBoth)
{
    object *box = make("@kivclass fcb");
    t_jdataview *dv = testclient_dataview(box);
    ASSERT_NE(shown(box), nullptr);
    jdataview_selected(dv, S("c 1"), R(2));
    // Nothing clears the first selection in between; the second call itself must take the
    // highlight away from "c 1" in row 2.
    jdataview_selected(dv, S("c 4"), R(6));
    _jrgba c{};
    jdataview_getcellcolor(dv, S("c 1"), R(2), 0, &c);
    EXPECT_NE(c.red, 0.67);
    jdataview_getcellcolor(dv, S("c 4"), R(6), 0, &c);
    EXPECT_NEAR(c.red, 0.67, 1e-9);
}

// ---------------------------------------------------------- dict.view

// The tree's items as "depth text" lines.
void walk(juce::TreeViewItem *item, int depth, std::vector<std::string> &out)
{
    for (int i = 0; i < item->getNumSubItems(); i++) {
        juce::TreeViewItem *sub = item->getSubItem(i);
        out.push_back(std::to_string(depth) + " " + sub->getUniqueName().toStdString());
        walk(sub, depth + 1, out);
    }
}

TEST_F(TestClientsTest, DictViewShowsANamedDictionaryAndForgetsAFreedOne)
{
    object *box = make("@kivclass dict.view @patching_rect 0 0 200 200");
    ASSERT_NE(box, nullptr);
    juce::TreeView *tree = dictview_tree(box);
    ASSERT_NE(tree, nullptr);
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("a"), 1);
    atom list[2];
    atom_setsym(list, S("x"));
    atom_setfloat(list + 1, 2.5);
    dictionary_appendatoms(d, S("b"), 2, list);
    object_method(box, S("setdictionary"), d);
    // The two-atom value of "b" counts as one item at the top level, so two keys give two items.
    EXPECT_EQ(tree->getRootItem()->getNumSubItems(), 2);
    // The test frees the dictionary while the box still shows it, so the viewer has to notice that
    // by itself.
    object_free(d);
    // Freed while shown: the tree is emptied at once.
    EXPECT_EQ(tree->getRootItem()->getNumSubItems(), 0);
    // The colour is ignored; the call makes the emptied tree paint once, which must not reach into
    // the freed dictionary.
    guitest::colour_at(*tree->getParentComponent(), {1, 1});
}

TEST_F(TestClientsTest, DictViewCapsTheDepthOfNesting)
{
    object *box = make("@kivclass dict.view @patching_rect 0 0 200 200");
    _dictionary *top = dictionary_new();
    _dictionary *at = top;
    // Builds a chain 20 levels deeper than the limit, with a single key on each level.
    for (int i = 0; i < kDictViewMaxDepth + 20; i++) {
        _dictionary *inner = dictionary_new();
        dictionary_appenddictionary(at, S("k"), reinterpret_cast<object *>(inner));
        at = inner;
    }
    object_method(box, S("setdictionary"), top);
    juce::TreeView *tree = dictview_tree(box);
    ASSERT_NE(tree, nullptr);
    int depth = 0;
    juce::TreeViewItem *item = tree->getRootItem();
    // Each level has one entry, so following the first child to the end measures the full depth.
    while (item->getNumSubItems() > 0) {
        item = item->getSubItem(0);
        depth++;
    }
    // The extra level is the "......" item that stands in for everything below the limit.
    EXPECT_EQ(depth, kDictViewMaxDepth + 1);
    EXPECT_EQ(item->getUniqueName(), "......");
    // Freed last, since freeing a shown dictionary empties the tree and item points into it.
    object_free(top);
}

} // namespace
