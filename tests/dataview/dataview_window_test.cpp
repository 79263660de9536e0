// The data-view table under a user's pointer and keys (a virtual display,
// no window manager): "jdatatest" and "fcb" placed in a locked patcher
// shown in two views side by side, driven by xdotool. Clicks, Ctrl+clicks,
// a right click, a double click and typed keys; the header sorting on two
// clicks; its column menu hiding a column in both views; "fcb" cells
// clicked, and lists in and out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/dataviewtable.h"
#include "dataview/dictionaryview.h"
#include "dataview/testclients.h"
#include "dataview_support.h"
#include "kernel/method_cast.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "support/view_fixture.h"
#include "view/patcherview_internal.h"

namespace {

using dvtest::N;
using dvtest::R;
using dvtest::S;

constexpr const char *kTitle = "kiv data views";

class DataViewWindowTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jdatatest_initclass(), 0);
        object_attr_setlong(view_, S("locked"), 1);
        view2_ = kivtest::real_view_new(p_);
        ASSERT_NE(view2_, nullptr);
        object_attr_setlong(view2_, S("locked"), 1);
        test_ = newobject_sprintf(&p_->p_ob, "@kivclass jdatatest @patching_rect 10 10 300 200");
        fcb_ = newobject_sprintf(&p_->p_ob, "@kivclass fcb @patching_rect 10 220 300 150");
        ASSERT_TRUE(test_ && fcb_);
        pc1()->setBounds(0, 0, 330, 400);
        pc2()->setBounds(330, 0, 330, 400);
        pc2()->scrollViewportTo(0, 0, false);
        holder_.setSize(660, 400);
        holder_.addAndMakeVisible(pc1());
        holder_.addAndMakeVisible(pc2());
        window_ = std::make_unique<guitest::TestWindow>(kTitle, holder_, 660, 400);
        ASSERT_TRUE(window_->waitShown());
        guitest::pump_pending();
        one_ = table(test_, view_);
        two_ = table(test_, view2_);
        ASSERT_TRUE(one_ && two_);
    }
    void TearDown() override
    {
        window_.reset();
        holder_.removeAllChildren();
        if (view2_)
            object_free(view2_);
        kivtest::RealViewTest::TearDown();
    }
    juce::Component *pc1() { return pc(); }
    kiv::view::PatcherComponent *pc2()
    {
        return kiv::view::component_of(reinterpret_cast<_patcherview *>(view2_));
    }
    DataViewComponent *table(object *box, object *view)
    {
        return dynamic_cast<DataViewComponent *>(
            jdataview_componentforview(testclient_dataview(box), view));
    }
    t_jdataview *dv() { return testclient_dataview(test_); }
    // The screen point in the middle of a cell of jdatatest's table.
    juce::Point<int> cell(DataViewComponent *c, int section, int row, const char *column)
    {
        auto *t = c->getTable();
        const int id = int(jdataview_colname2id(testclient_dataview(test_), S(column)));
        const auto r = t->getSectionCellPosition(jdataview_getnthsection(dv(), section), id, row, true);
        return guitest::screen_point(*t, r.getCentre());
    }
    juce::Point<int> header(DataViewComponent *c, const char *column)
    {
        auto &h = c->getTable()->getHeader();
        const int id = int(jdataview_colname2id(dv(), S(column)));
        const auto r = h.getColumnPosition(h.getIndexOfColumnId(id, true));
        return guitest::screen_point(h, r.getCentre());
    }
    static std::vector<std::string> at(juce::Point<int> p)
    {
        return {"mousemove", std::to_string(p.x), std::to_string(p.y)};
    }
    int clickAt(juce::Point<int> p, const std::vector<std::string> &extra)
    {
        std::vector<std::string> words = at(p);
        words.insert(words.end(), extra.begin(), extra.end());
        return guitest::run_xdotool(words);
    }
    std::vector<long> selected(DataViewComponent *c)
    {
        std::vector<long> out;
        for (void *r : c->selectedRows())
            out.push_back(N(r));
        std::sort(out.begin(), out.end());
        return out;
    }

    object *view2_ = nullptr;
    object *test_ = nullptr;
    object *fcb_ = nullptr;
    juce::Component holder_;
    std::unique_ptr<guitest::TestWindow> window_;
    DataViewComponent *one_ = nullptr;
    DataViewComponent *two_ = nullptr;
};

TEST_F(DataViewWindowTest, ClicksCtrlClicksRightClickAndDoubleClickSelectAsAUserExpects)
{
    jdataview_setcanselectmultiple(dv(), 1);
    ASSERT_TRUE(guitest::focus_window(kTitle, *one_->getTable()));
    ASSERT_EQ(clickAt(cell(one_, 1, 0, "one"), {"click", "1"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return selected(one_) == std::vector<long>{1}; }));
    ASSERT_EQ(clickAt(cell(one_, 2, 1, "one"), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return selected(one_) == std::vector<long>{1, 4}; }));
    ASSERT_EQ(clickAt(cell(one_, 1, 0, "one"), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return selected(one_) == std::vector<long>{4}; }));
    // A right click on another row leaves the selection as it was.
    ASSERT_EQ(clickAt(cell(one_, 1, 1, "two"), {"click", "3"}), 0);
    guitest::pump_pending();
    EXPECT_EQ(selected(one_), std::vector<long>{4});
    // The other view keeps a selection of its own.
    EXPECT_TRUE(selected(two_).empty());

    // A double click reaches the client with its row.
    dvtest::ClientState state;
    dvtest::Client *logger = dvtest::client_new(&state);
    jdataview_setclient(dv(), &logger->ob);
    ASSERT_TRUE(guitest::click(cell(one_, 2, 0, "one"), 2));
    const bool heard = guitest::pump_until([&] {
        return std::find(state.log.begin(), state.log.end(), "doubleclick 3") != state.log.end();
    });
    jdataview_setclient(dv(), test_);
    object_free(logger);
    EXPECT_TRUE(heard);
}

TEST_F(DataViewWindowTest, TypedKeysSearchAsOneBurst)
{
    ASSERT_EQ(clickAt(cell(one_, 1, 0, "one"), {"click", "1"}), 0);
    ASSERT_TRUE(guitest::focus_window(kTitle, *one_->getTable()));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "30", "1-x"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return one_->typeAhead().text() == "1-x"; }))
        << one_->typeAhead().text();
    // Space and Tab in a row are taken and search nothing.
    ASSERT_EQ(guitest::run_xdotool({"key", "space", "Tab"}), 0);
    EXPECT_EQ(one_->typeAhead().text(), "1-x");
}

TEST_F(DataViewWindowTest, TwoHeaderClicksSortAscendingThenDescending)
{
    t_jdv_section *second = jdataview_getnthsection(dv(), 2);
    ASSERT_EQ(clickAt(header(one_, "one"), {"click", "1"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] {
        return one_->getSortColumn() == jdataview_colname2id(dv(), S("one")) &&
               one_->getTable()->getHeader().isSortedForwards();
    }));
    EXPECT_EQ(dvtest::rows_of(dv(), second), (std::vector<long>{3, 4}));
    ASSERT_EQ(clickAt(header(one_, "one"), {"click", "1"}), 0);
    ASSERT_TRUE(guitest::pump_until(
        [&] { return dvtest::rows_of(dv(), second) == std::vector<long>{4, 3}; }));
    EXPECT_FALSE(one_->getTable()->getHeader().isSortedForwards());
}

TEST_F(DataViewWindowTest, TheHeadersColumnMenuHidesAColumnInBothViews)
{
    const int three = int(jdataview_colname2id(dv(), S("three")));
    ASSERT_TRUE(two_->getTable()->getHeader().isColumnVisible(three));
    ASSERT_EQ(clickAt(header(one_, "two"), {"click", "3"}), 0);
    ASSERT_TRUE(guitest::pump_until([] { return guitest::menu_showing(); }));
    // The table's two auto-size items, then the hideable column alone:
    // "three", ticked, the last item.
    ASSERT_EQ(guitest::run_xdotool({"key", "Up", "Return"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !two_->getTable()->getHeader().isColumnVisible(three); }));
    EXPECT_FALSE(one_->getTable()->getHeader().isColumnVisible(three));
    EXPECT_EQ(jcolumn_getvisible(jdataview_getnamedcolumn(dv(), S("three"))), 0);
}

TEST_F(DataViewWindowTest, FcbCellsClickedAndListsInAndOut)
{
    DataViewComponent *grid = table(fcb_, view_);
    ASSERT_NE(grid, nullptr);
    t_jdataview *g = testclient_dataview(fcb_);
    auto *t = grid->getTable();
    const int c3 = int(jdataview_colname2id(g, S("c 3")));
    const auto pos = [&](long row) {
        return t->getSectionCellPosition(jdataview_getnthsection(g, 0), c3, int(row - 1), true);
    };
    t->scrollToEnsureSectionRowIsOnscreen(jdataview_getnthsection(g, 0), 1);
    guitest::pump_pending();
    // A click selects the cell: it turns grey 0.67.
    ASSERT_EQ(clickAt(guitest::screen_point(*t, pos(2).getCentre().translated(20, 0)), {"click", "1"}), 0);
    const auto grey = [&](long row) {
        const juce::Colour c = guitest::colour_at(*t, pos(row).getTopLeft().translated(2, 2));
        return std::abs(c.getFloatRed() - 0.67f) < 0.02f && std::abs(c.getFloatBlue() - 0.67f) < 0.02f;
    };
    ASSERT_TRUE(guitest::pump_until([&] { return grey(2); }));

    // A list of two numbers outputs the cell and selects it alone.
    std::vector<std::vector<double>> got;
    dvtest::ListCatcher *out = dvtest::list_catcher_new(&got);
    outlet_add(outlet_nth(fcb_, 0), &out->ob);
    atom av[3];
    atom_setlong(av, 3);
    atom_setlong(av + 1, 3);
    object_method_typed(fcb_, S("list"), 2, av, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return grey(4) && !grey(2); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<double>{3, 3, 29}));
    // Three numbers set the cell; out of range is ignored.
    atom_setfloat(av + 2, 1.25);
    object_method_typed(fcb_, S("list"), 3, av, nullptr);
    atom_setlong(av, 99);
    object_method_typed(fcb_, S("list"), 3, av, nullptr);
    char text[32] = "";
    jdataview_getcelltext(g, S("c 3"), R(4), text, sizeof text);
    EXPECT_STREQ(text, "1.25");
    outlet_rm(outlet_nth(fcb_, 0), &out->ob);
    object_free(out);
}

} // namespace

namespace {

// "dvwindow": a double click opens a window whose viewer fills it and
// shows the window's dictionary; a second one brings the same window
// forward.
TEST(DictionaryWindowTest, DoubleClickOpensAWindowShowingItsDictionary)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    ASSERT_EQ(dictionaryview_initclass(), 0);
    ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    auto *w = static_cast<object *>(object_new_typed(S("box"), S("dvwindow"), 0, nullptr));
    ASSERT_NE(w, nullptr);
    object_method(w, S("dblclick"));
    object *viewer = dvwindow_viewer(w);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return dictview_tree(viewer) != nullptr; }));
    juce::TreeView *tree = dictview_tree(viewer);
    // title, count, plain list, mixed list (a branch), nested (a branch)
    ASSERT_TRUE(guitest::pump_until([&] { return tree->getRootItem()->getNumSubItems() == 5; }));
    EXPECT_EQ(tree->getRootItem()->getSubItem(3)->getNumSubItems(), 2);
    object_method(w, S("dblclick"));
    EXPECT_EQ(dvwindow_viewer(w), viewer);
    object_free(w);
    guitest::pump_pending();
}

} // namespace
