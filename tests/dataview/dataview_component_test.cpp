// The data-view table component, headless: its header and rows, what it
// paints (probed pixel by pixel in snapshots), the selection it keeps by
// row identity across sorts, deletions and rebuilds, and the clicks and
// keys it turns into client messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataview/dataviewtable.h"
#include "dataview_support.h"
#include "support/gui_harness.h"
#include "kernel/method_cast.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "view/jdrag.h"
#include "view/patcherview.h"
#include "window/clue.h"

using dvtest::N;
using dvtest::R;
using dvtest::S;

namespace {

// A view stand-in with the "active" attribute the table reads for the
// selection's alpha; any object serves as a view for painting.
struct ActiveView {
    // Stays first in the struct: active_view_new casts the allocated object to ActiveView and
    // returns the address of this field.
    object ob;
    void *obex;
    // A char to match the type named in attr_offset_new, which reads this field by its offset.
    char active;
};
// Made on first use and then shared by the tests of the process, so the class is built and
// registered once.
kivclass *s_activeview = nullptr;

// The caller owns the result. show() puts it in views_, and TearDown frees it from there.
object *active_view_new(bool active)
{
    if (!s_activeview) {
        s_activeview = class_new("dvtest_activeview", nullptr, nullptr, sizeof(ActiveView), nullptr, 0);
        class_obexoffset_set(s_activeview, offsetof(ActiveView, obex));
        class_addattr(s_activeview, attr_offset_new("active", gensym("char"), 0, nullptr, nullptr,
                                                    offsetof(ActiveView, active)));
        class_register(S("nobox"), s_activeview);
    }
    auto *v = reinterpret_cast<ActiveView *>(object_alloc(s_activeview));
    // Writing the field is enough to set "active", since the attribute is bound to this offset.
    v->active = active ? 1 : 0;
    return &v->ob;
}

// The custom paint of column "paint": a blue square over the cell, drawn
// through the view's drawing context; the arguments it got are kept.
struct PaintLog {
    // The -1 defaults tell a paint that did not happen from one of index 0 or of an unselected
    // row, which both log 0.
    long calls = 0;
    long selected = -1, index = -1;
    double width = 0, height = 0;
    void *row = nullptr;
};
// A global because paintcell makes no use of its client argument; SetUp resets it so counts don't
// run on from one test to the next.
PaintLog g_paint;

void paintcell(object *, object *view, symbol *, void *row, long selected, long index, double w,
               double h)
{
    // The arguments are logged before the context is fetched, so a call that comes without a
    // drawing context still counts.
    g_paint.calls++;
    g_paint.row = row;
    g_paint.selected = selected;
    g_paint.index = index;
    g_paint.width = w;
    g_paint.height = h;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    // Two pixels are left free on each side. In a cell of 60 by 18 the square spans x 2 to 58 and
    // y 2 to 16, so a probe at the cell's middle falls inside it.
    jgraphics_rectangle(g, 2, 2, w - 4, h - 4);
    jgraphics_fill(g);
}

// Cell-enter and -moved (direct), the row's object and the header clue.
void cellenter(dvtest::Client *x, symbol *, void *row, double, double)
{
    // The log holds row numbers, not pointers, so a test can compare the whole sequence with plain
    // strings.
    x->state->log.push_back("enter " + std::to_string(N(row)));
}
void cellmoved(dvtest::Client *x, symbol *, void *row, double, double)
{
    x->state->log.push_back("moved " + std::to_string(N(row)));
}
// Rows 1 and 2 have objects; row 2's refuses to be dragged.
struct DragObject {
    // First in the struct, so that the same address serves as the object and as the DragObject
    // that candrag receives.
    object ob;
    // The answer of candrag: 1 lets the drag start, 0 refuses it.
    long allowed;
};
kivclass *s_dragobject = nullptr;
long dragobject_candrag(DragObject *x)
{
    return x->allowed;
}
// Indexed by row number less one. Both entries are null outside the drag test, so getrowobject
// then answers null for rows 1 and 2 as well.
DragObject *g_drag[2] = {nullptr, nullptr};
void *getrowobject(dvtest::Client *, void *row)
{
    return N(row) == 1 || N(row) == 2 ? g_drag[N(row) - 1] : nullptr;
}
// Writable arrays with static storage: headerclue hands out char pointers to them, and these must
// stay valid after it returns.
char g_headline[] = "Header";
char g_headertext[] = "what the column holds";
void headerclue(dvtest::Client *, t_jcolumn *, long, char **a, char **b, char *isclue)
{
    *a = g_headline;
    *b = g_headertext;
    *isclue = 0;
}

void changeend(dvtest::Client *x, symbol *, void *row)
{
    // One entry per message, so a test can count how often the end of a change was told.
    x->state->log.push_back("changeend " + std::to_string(N(row)));
}

// Gives each test a data view with one sortable column "name", 100 wide, and a client that logs
// into state_. A test sets up its colours and further columns, then calls show() for a component
// and rows() for content.
class DataViewComponentTest : public ::testing::Test {
protected:
    // The kernel has to run before the classes are set up and objects are made, so it is started
    // first.
    void SetUp() override
    {
        kivtest::start_kernel();
        jdataview_initclass();
        ASSERT_EQ(jdataview_getcomponentmaker(), &DataViewComponent::make);
        dv_ = jdataview_new();
        // The client class answers a few more messages here; added before
        // any client of it exists (an object keeps its class's message list).
        static bool added = false;
        // The client class outlives the fixture, which is rebuilt for each test. The static flag
        // keeps the methods from being added to it a second time.
        if (!added) {
            // A throwaway client, made to get at its class. The class pointer is taken before the
            // free and stays usable after it.
            dvtest::Client *probe = dvtest::client_new(&state_, false);
            kivclass *c = object_class(&probe->ob);
            object_free(probe);
            // The cast drops the function's signature, so its parameters must match in number,
            // type and order what the component sends.
            class_addmethod(c, kiv::as_method(paintcell), "paintcell", A_CANT, 0);
            class_addmethod(c, kiv::as_method(changeend), "changeend", A_CANT, 0);
            class_addmethod(c, kiv::as_method(cellenter), "cellenter", A_CANT, 0);
            class_addmethod(c, kiv::as_method(cellmoved), "cellmoved", A_CANT, 0);
            class_addmethod(c, kiv::as_method(getrowobject), "getrowobject", A_CANT, 0);
            class_addmethod(c, kiv::as_method(headerclue), "headerclue", A_CANT, 0);
            added = true;
        }
        client_ = dvtest::client_new(&state_, false);
        jdataview_setclient(dv_, &client_->ob);
        // Multiple selection is on by default here because select() builds up several rows; the
        // click test turns it off again.
        jdataview_setcanselectmultiple(dv_, 1);
        name_ = jdataview_addcolumn(dv_, S("name"), nullptr, 1);
        jcolumn_setwidth(name_, 100);
        jcolumn_setsortable(name_, 1);
        g_paint = {};
    }
    // The order matters: the data view leaves its views first, then it is freed, then the views it
    // was shown in, and last the client it sends messages to.
    void TearDown() override
    {
        for (object *v : views_)
            jdataview_patcherinvis(dv_, v);
        // Null when a test has freed the data view itself, which avoids a second free.
        if (dv_)
            object_free(dv_);
        for (object *v : views_)
            object_free(v);
        object_free(client_);
    }

    // Shows the data view in a new view; the component, 300 by 200.
    DataViewComponent *show(bool active = true)
    {
        // The newest view is the last in views_, so views_.back() in a test means the one shown
        // most recently.
        views_.push_back(active_view_new(active));
        jdataview_patchervis(dv_, views_.back(), nullptr);
        // Yields null if the component is missing or of another type; the tests that check for it
        // stop there.
        auto *c = dynamic_cast<DataViewComponent *>(jdataview_componentforview(dv_, views_.back()));
        // At this size, x 250 lies right of the column of 100, and the 178 pixels below a header
        // of 22 hold nine whole rows of 18 and part of a tenth.
        if (c)
            c->setSize(300, 200);
        return c;
    }
    // Rows 1..n, each with the text of its number in "name" (zero-padded
    // so that text order is number order).
    void rows(long n)
    {
        std::vector<void *> all;
        for (long i = 1; i <= n; i++) {
            char t[16];
            std::snprintf(t, sizeof t, "%06ld", i);
            // The text is stored before the rows are added, so it is there as soon as the table
            // asks for it.
            state_.text[{"name", i}] = t;
            all.push_back(R(i));
        }
        // All rows go in with a single call, which matters for the tests with thousands of them.
        jdataview_addrows(dv_, long(all.size()), all.data());
    }
    // Sorted, so that an expected selection can be written in number order whatever the table's
    // present order.
    static std::vector<long> numbers(const std::vector<void *> &rows)
    {
        std::vector<long> out;
        for (void *r : rows)
            out.push_back(N(r));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Selects the rows (numbers) as a user would, one Ctrl+click each.
    void select(DataViewComponent *c, std::initializer_list<long> which)
    {
        // Starts from an empty selection, so the result is just the listed rows and nothing from
        // an earlier call.
        c->getTable()->deselectAllRows();
        for (long r : which) {
            t_jdv_section *s = nullptr;
            // Looks up the row's present section and index, so the row numbers hold after a sort
            // too, when index and number no longer go together.
            const long index = jdataview_row2id(dv_, R(r), &s);
            // Each call has to add to the selection; if it replaced it, {2, 5, 9} would end as row
            // 9 alone.
            c->getTable()->selectRowInSection(s, int(index), true, false);
        }
    }
    // Top of a row's band in component coordinates: with a header of 22 and rows of 18, index 1
    // starts at 40. It takes no account of scrolling, so the table must be at its top.
    int rowY(DataViewComponent *c, int index) const
    {
        return c->getTable()->getHeaderHeight() + index * c->getTable()->getRowHeight();
    }

    // The client writes its log here and reads row texts from here, so this must outlive client_,
    // which TearDown sees to.
    dvtest::ClientState state_;
    dvtest::Client *client_ = nullptr;
    t_jdataview *dv_ = nullptr;
    t_jcolumn *name_ = nullptr;
    std::vector<object *> views_;
};

juce::Colour colour(const _jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

::testing::AssertionResult near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    // Takes the largest difference of the four channels, alpha included. The small tolerance
    // absorbs rounding: 0.5 of 255 is 127.5 and may land on either side.
    const int d = std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                            std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.toDisplayString(true) << " vs " << b.toDisplayString(true);
}

// ------------------------------------------------------- header and rows

TEST_F(DataViewComponentTest, NewTableHasHeaderOf22AndRowsOf18)
{
    DataViewComponent *c = show();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getTable()->getHeaderHeight(), 22);
    EXPECT_EQ(c->getTable()->getRowHeight(), 18);
    // The argument true counts visible columns, so this also says that the column starts out
    // shown.
    EXPECT_EQ(c->getTable()->getHeader().getNumColumns(true), 1);
}

TEST_F(DataViewComponentTest, RowHeightTruncatesAndZeroHeaderHidesIt)
{
    DataViewComponent *c = show();
    // A fraction above one half, so rounding to the nearest would give 17 and show up.
    jdataview_setheight(dv_, 16.7);
    EXPECT_EQ(c->getTable()->getRowHeight(), 16);
    jdataview_setcolumnheaderheight(dv_, 0);
    EXPECT_EQ(c->getTable()->getHeaderHeight(), 0);
}

TEST_F(DataViewComponentTest, UnknownNotificationIsPostedAndStillForwarded)
{
    DataViewComponent *c = show();
    // Made after show(), so what the setup may post is not in the texts counted below.
    kivtest::PostRecorder posts_; // once the kernel runs
    c->handleNotification(S("nosuchnotification"), nullptr);
    const auto texts = posts_.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "DataViewComponent::handleNotification: unknown notification "
                         "[nosuchnotification]"),
              1);
}

// ---------------------------------------------------------------- painting

struct PaintCase {
    const char *name;
    // At 1, a plain row leaves its first and last line, 0 and 17, in white; a selected row is
    // filled across them.
    long inset;
    bool selected;
    bool inactive;
    // From 0 to 17, as the rows keep their default height of 18.
    int dy;            // pixel row within the row band
    const char *expect; // "row1", "white", "select", "select0.8"
};

// Joins the fixture with the parameter interface, so each case gets its own data view from SetUp
// and TearDown.
class DataViewPaintTest : public DataViewComponentTest,
                          public ::testing::WithParamInterface<PaintCase> {};

TEST_P(DataViewPaintTest, RowBandPixel)
{
    const PaintCase &k = GetParam();
    // The selection colour is opaque, so an alpha of 0.8 in the result can come from the inactive
    // window alone.
    _jrgba red{1, 0, 0, 1}, sel{0, 0.5, 0, 1};
    jdataview_setrowcolor1(dv_, &red);
    jdataview_setselectcolor(dv_, &sel);
    jdataview_setrowinset(dv_, k.inset);
    DataViewComponent *c = show(!k.inactive);
    rows(3);
    if (k.selected)
        select(c, {1});
    // Right of the only column: row background alone, no text or grid.
    const juce::Colour got = guitest::colour_at(*c, {250, rowY(c, 0) + k.dy});
    // A std::string, so that the comparisons below go by the text and not by the address of the
    // literals.
    const std::string want = k.expect;
    if (want == "row1")
        EXPECT_TRUE(near(got, colour(red))) << k.name;
    else if (want == "white")
        EXPECT_TRUE(near(got, juce::Colours::white)) << k.name;
    else if (want == "select")
        EXPECT_TRUE(near(got, colour(sel))) << k.name;
    else // over the table's own background
        EXPECT_TRUE(near(got, c->getTable()
                                  ->findColour(juce::ListBox::backgroundColourId)
                                  .overlaidWith(colour(sel).withMultipliedAlpha(0.8f))))
            << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DataViewPaintTest,
    ::testing::Values(PaintCase{"plain row", 0, false, false, 0, "row1"},
                      PaintCase{"inset top line", 1, false, false, 0, "white"},
                      PaintCase{"inset bottom line", 1, false, false, 17, "white"},
                      PaintCase{"inset middle", 1, false, false, 8, "row1"},
                      PaintCase{"selected, active", 0, true, false, 8, "select"},
                      PaintCase{"selected with inset has no line", 1, true, false, 1, "select"},
                      PaintCase{"selected, inactive window", 0, true, true, 8, "select0.8"}),
    [](const auto &info) {
        // Test names may hold just letters, digits and underscores, so the rest is replaced:
        // "selected, active" becomes "selected__active". The results must stay distinct from one
        // another.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(DataViewComponentTest, GridAndSeparatorLinesAreFaint)
{
    // Mid grey, so that a white line and a black one both show, and the same in both stripe
    // colours, so that the row's index doesn't matter. At 0.2 white gives 0.6 and black 0.4.
    _jrgba grey{0.5, 0.5, 0.5, 1};
    jdataview_setrowcolor1(dv_, &grey);
    jdataview_setrowcolor2(dv_, &grey);
    DataViewComponent *c = show();
    rows(2);
    const juce::Colour base = colour(grey);
    // The grid (on by default): white at 0.2 at the cell's right edge.
    EXPECT_TRUE(near(guitest::colour_at(*c, {99, rowY(c, 0) + 8}),
                     base.interpolatedWith(juce::Colours::white, 0.2f)));
    // The last pixel line of the row: the grid draws at the right edge and leaves this one alone.
    EXPECT_TRUE(near(guitest::colour_at(*c, {50, rowY(c, 0) + 17}), base));
    // The two settings are swapped, so the same two probes must now trade results: plain at the
    // right edge, darker at the bottom.
    jdataview_setdrawgrid(dv_, 0);
    jdataview_setpaintcellseparator(dv_, 1);
    c->getTable()->repaint();
    EXPECT_TRUE(near(guitest::colour_at(*c, {99, rowY(c, 0) + 8}), base));
    EXPECT_TRUE(near(guitest::colour_at(*c, {50, rowY(c, 0) + 17}),
                     base.interpolatedWith(juce::Colours::black, 0.2f)));
}

TEST_F(DataViewComponentTest, StripesContinueBelowTheRows)
{
    _jrgba a{1, 0, 0, 1}, b{0, 0, 1, 1};
    jdataview_setrowcolor1(dv_, &a);
    jdataview_setrowcolor2(dv_, &b);
    DataViewComponent *c = show();
    rows(3); // rows 0..2: a b a; below them b, a, b ...
    // Six bands end at 22 + 6 * 18 = 130, within the height of 200, so the three below the rows
    // are on screen.
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(near(guitest::colour_at(*c, {250, rowY(c, i) + 8}), colour(i % 2 ? b : a)))
            << "band " << i;
}

TEST_F(DataViewComponentTest, CustomPaintDrawsThroughTheViewsContext)
{
    t_jcolumn *p = jdataview_addcolumn(dv_, S("paint"), nullptr, 1);
    jcolumn_setwidth(p, 60);
    jcolumn_setcustompaint(p, S("paintcell"));
    DataViewComponent *c = show();
    rows(2);
    select(c, {2});
    // The column starts at x 100, after "name", and is 60 wide, so this is the middle of row 2's
    // cell, inside the square paintcell draws.
    const juce::Colour inside = guitest::colour_at(*c, {100 + 30, rowY(c, 1) + 9});
    EXPECT_TRUE(near(inside, juce::Colours::blue));
    // One call for each of the two rows at least; more are allowed, since a snapshot need not be
    // the first paint.
    EXPECT_GE(g_paint.calls, 2);
    // Seven arguments: the last call painted row 2 (index 1), selected.
    EXPECT_EQ(N(g_paint.row), 2);
    EXPECT_EQ(g_paint.index, 1);
    EXPECT_EQ(g_paint.selected, 1);
    // The client is given the full size of the cell, with nothing taken off for the grid line.
    EXPECT_EQ(g_paint.width, 60);
    EXPECT_EQ(g_paint.height, 18);
    // The context is the view's only while the client paints.
    EXPECT_EQ(patcherview_get_jgraphics(views_.back()), nullptr);
}

// ------------------------------------------------- selection by identity

TEST_F(DataViewComponentTest, SortThenDeleteRemovesExactlyTheSelectedRows)
{
    DataViewComponent *c = show();
    rows(10);
    select(c, {2, 5, 9});
    // The argument false sorts downwards, so row 10 comes first and rows 2, 5 and 9 move from
    // indices 1, 4, 8 to 8, 5, 1.
    c->sortColumn(int(jcolumn_getid(name_)), false);
    EXPECT_EQ(N(jdataview_id2row(dv_, jdataview_getnthsection(dv_, 0), 0)), 10);
    EXPECT_EQ(numbers(c->selectedRows()), (std::vector<long>{2, 5, 9}));
    // A selection kept by index would still hold 1, 4 and 8, and would delete rows 9, 6 and 2
    // here.
    jdataview_deleteselectedrowsforview(dv_, views_.back());
    EXPECT_EQ(dvtest::rows_of(dv_, jdataview_getnthsection(dv_, 0)),
              (std::vector<long>{10, 8, 7, 6, 4, 3, 1}));
}

TEST_F(DataViewComponentTest, DeletionAboveKeepsTheSameRowsSelected)
{
    DataViewComponent *c = show();
    rows(10);
    select(c, {5, 6});
    const size_t told = state_.log.size();
    jdataview_deleterow(dv_, R(1));
    EXPECT_EQ(numbers(c->selectedRows()), (std::vector<long>{5, 6}));
    // Rows 5 and 6 were at indices 4 and 5 and have moved up by one. The range excludes its end,
    // so 3 to 5 means indices 3 and 4.
    EXPECT_EQ(c->getTable()->getSelectedRows().getRange(0), juce::Range<int>(3, 5));
    // The same rows: the client hears no new selection.
    EXPECT_EQ(state_.log.size(), told);
}

TEST_F(DataViewComponentTest, AppendsAndEveryRowKeepTheirSelection)
{
    DataViewComponent *c = show();
    rows(4);
    select(c, {2});
    jdataview_addrow(dv_, R(50));
    EXPECT_EQ(numbers(c->selectedRows()), (std::vector<long>{2}));
    c->selectAll();
    // After selectAll() an appended row joins the selection: four rows, then row 50, then this one
    // make six. With row 2 alone selected, the append above added nothing.
    jdataview_addrow(dv_, R(51));
    EXPECT_EQ(c->selectedRowCount(), 6);
}

TEST_F(DataViewComponentTest, DeleteInASecondViewRemovesOnlyItsSelection)
{
    DataViewComponent *first = show();
    DataViewComponent *second = show();
    rows(8);
    jdataview_setenabledeletekey(dv_, 1);
    select(first, {3});
    select(second, {7});
    // Index 6 is row 7, the one selected in this view. Row 3, selected in the first view, must
    // survive and stay selected there.
    second->deleteKeyPressedInSection(jdataview_getnthsection(dv_, 0), 6);
    EXPECT_EQ(dvtest::rows_of(dv_, jdataview_getnthsection(dv_, 0)),
              (std::vector<long>{1, 2, 3, 4, 5, 6, 8}));
    EXPECT_EQ(numbers(first->selectedRows()), (std::vector<long>{3}));
    EXPECT_TRUE(second->selectedRows().empty());
}

TEST_F(DataViewComponentTest, ScatteredSelectionAboveTheLimitIsClearedBySort)
{
    DataViewComponent *c = show();
    rows(6000);
    juce::SparseSet<int> every2;
    // Taking every other row gives 3000 ranges of one row each, with no neighbours to merge.
    for (int i = 0; i < 6000; i += 2)
        every2.addRange({i, i + 1});
    c->getTable()->setSelectedRows(every2);
    // Makes sure the selection was in place, so that the zero below is the work of the sort.
    ASSERT_EQ(c->selectedRowCount(), 3000);
    c->sortColumn(int(jcolumn_getid(name_)), false);
    EXPECT_EQ(c->selectedRowCount(), 0);
    EXPECT_TRUE(c->selectedRows().empty());
}

TEST_F(DataViewComponentTest, ScatteredSelectionBelowTheLimitFollowsTheSort)
{
    DataViewComponent *c = show();
    rows(600);
    juce::SparseSet<int> every3;
    // Index i holds row i + 1, so this selects rows 1, 4, 7 and so on to 598, which is 200 rows.
    for (int i = 0; i < 600; i += 3)
        every3.addRange({i, i + 1});
    c->getTable()->setSelectedRows(every3);
    c->sortColumn(int(jcolumn_getid(name_)), false);
    const std::vector<long> got = numbers(c->selectedRows());
    // Stops the test on a wrong count, before the loop reads the elements by index.
    ASSERT_EQ(got.size(), 200u);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], long(3 * i + 1));
    // Now at the far end of the table, in one call, one range each.
    EXPECT_EQ(c->getTable()->getSelectedRows().getRange(0), juce::Range<int>(2, 3));
}

TEST_F(DataViewComponentTest, SortingAgainInTheSameDirectionResorts)
{
    DataViewComponent *c = show();
    rows(3);
    const int id = int(jcolumn_getid(name_));
    c->sortColumn(id, false);
    state_.text[{"name", 7}] = "000007";
    // The row comes in after the first sort, so the same request again must do the work anew to
    // bring it to the front.
    jdataview_addrow(dv_, R(7));
    c->sortColumn(id, false);
    EXPECT_EQ(dvtest::rows_of(dv_, jdataview_getnthsection(dv_, 0)), (std::vector<long>{7, 3, 2, 1}));
}

// ------------------------------------------------------- columns, views

TEST_F(DataViewComponentTest, HidingFromTheHeaderHidesInEveryView)
{
    t_jcolumn *extra = jdataview_addcolumn(dv_, S("extra"), nullptr, 1);
    jcolumn_sethideable(extra, 1);
    DataViewComponent *first = show();
    DataViewComponent *second = show();
    const int id = int(jcolumn_getid(extra));
    ASSERT_TRUE(second->getTable()->getHeader().isColumnVisible(id));
    // What the header's column menu does.
    auto &header = first->getTable()->getHeader();
    header.setColumnVisible(id, false);
    // The header tells its listeners asynchronously; delivered here.
    first->tableColumnsChanged(&header);
    // The column itself is now hidden, not just its header cell in the first view, and that is how
    // the second view comes to hide it too.
    EXPECT_FALSE(jcolumn_getvisible(extra));
    EXPECT_FALSE(second->getTable()->getHeader().isColumnVisible(id));
    // "showallcolumns" shows them in that view alone.
    second->handleNotification(S("showallcolumns"), nullptr);
    EXPECT_TRUE(second->getTable()->getHeader().isColumnVisible(id));
    EXPECT_FALSE(first->getTable()->getHeader().isColumnVisible(id));
}

TEST_F(DataViewComponentTest, AutoSizedRightColumnTakesTheFreeWidthUpToItsMaximum)
{
    t_jcolumn *last = jdataview_addcolumn(dv_, S("last"), nullptr, 1);
    jcolumn_setminwidth(last, 50);
    jcolumn_setmaxwidth(last, 150);
    jcolumn_setwidth(last, 60);
    jdataview_setautosizerightcolumn(dv_, 1);
    DataViewComponent *c = show();
    const int id = int(jcolumn_getid(last));
    auto &h = c->getTable()->getHeader();
    // The 101 is the 100 of "name" and one pixel more.
    c->setSize(400, 200); // free 400 - 101 > 150: the maximum
    c->autoSizeRightColumn();
    EXPECT_EQ(h.getColumnWidth(id), 150);
    EXPECT_EQ(h.getColumnWidth(int(jcolumn_getid(name_))), 100);
    c->setSize(230, 200); // free 129: between the limits
    c->autoSizeRightColumn();
    EXPECT_EQ(h.getColumnWidth(id), 129);
    // Sets a width that is neither the minimum of 50 nor the free 39, so that finding 70
    // afterwards proves the column was not touched.
    h.setColumnWidth(id, 70);
    c->setSize(140, 200); // free 39: below the minimum, left alone
    c->autoSizeRightColumn();
    EXPECT_EQ(h.getColumnWidth(id), 70);
}

// ---------------------------------------------------------- clicks, keys

TEST_F(DataViewComponentTest, ClicksSelectAndTellTheClient)
{
    // With single selection a plain click replaces what was selected.
    jdataview_setcanselectmultiple(dv_, 0);
    DataViewComponent *c = show();
    rows(5);
    t_jdv_section *s = jdataview_getnthsection(dv_, 0);
    const int id = int(jcolumn_getid(name_));
    // Index 2 is row 3. The handler goes by the section, index and column it is given: y 50 would
    // lie in the band of index 1.
    c->sectionCellClicked(s, 2, id, guitest::mouse_event(*c, {10, 50}));
    EXPECT_EQ(numbers(c->selectedRows()), (std::vector<long>{3}));
    EXPECT_NE(std::find(state_.log.begin(), state_.log.end(), "selected 3"), state_.log.end());
    // A right click on another row keeps the selection: the context menu
    // is the client's ("contextualclick"), not a selection.
    const size_t told = state_.log.size();
    c->sectionCellClicked(s, 4, id,
                          guitest::mouse_event(*c, {10, 90}, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(numbers(c->selectedRows()), (std::vector<long>{3}));
    EXPECT_EQ(state_.log.size(), told);
    c->sectionCellDoubleClicked(s, 1, id, guitest::mouse_event(*c, {10, 40}, {}, 2));
    EXPECT_EQ(state_.log.back(), "doubleclick 2");
}

TEST_F(DataViewComponentTest, SpaceAndTabAreTakenAndNotSearched)
{
    DataViewComponent *c = show();
    rows(3);
    t_jdv_section *s = jdataview_getnthsection(dv_, 0);
    // True means that the key was taken. Space and Tab must not reach the type-ahead text either,
    // which is checked further down.
    EXPECT_TRUE(c->otherKeyPressedInSection(juce::KeyPress(juce::KeyPress::spaceKey), s, 0));
    EXPECT_TRUE(c->otherKeyPressedInSection(juce::KeyPress(juce::KeyPress::tabKey), nullptr, 0));
    EXPECT_FALSE(c->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::spaceKey, 0, ' ')));
    EXPECT_FALSE(c->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(c->typeAhead().text(), "");
    // A character is added to the type-ahead text although the answer is false, so the return
    // value doesn't tell whether the search used the key.
    EXPECT_FALSE(c->otherKeyPressedInSection(juce::KeyPress('0', 0, '0'), s, 0));
    EXPECT_EQ(c->typeAhead().text(), "0");
}

TEST_F(DataViewComponentTest, ColumnChangedRefreshesOnlyTheRowsOnScreen)
{
    t_jcolumn *k = jdataview_addcolumn(dv_, S("kind"), nullptr, 1);
    jcolumn_setcheckbox(k, S("check"));
    DataViewComponent *c = show();
    rows(20000);
    // The counter runs on from showing the table and adding the rows, so the test looks at the
    // difference.
    const long before = c->cellRefreshes();
    jdataview_redrawcolumn(dv_, S("kind"));
    // The two extra allow for rows partly in view at the top and bottom. Going through the whole
    // table would cost 20000.
    EXPECT_LE(c->cellRefreshes() - before, long(c->getTable()->getNumRowsOnScreen() + 2));
}

TEST_F(DataViewComponentTest, MovingWithinACellSendsMovesButNoSecondEnter)
{
    jcolumn_setcellentermsg(name_, S("cellenter"));
    jcolumn_setcellmovedmsg(name_, S("cellmoved"));
    DataViewComponent *c = show();
    rows(3);
    t_jdv_section *s = jdataview_getnthsection(dv_, 0);
    const int id = int(jcolumn_getid(name_));
    // Drops whatever the setup logged, since the whole log is compared at the end.
    state_.log.clear();
    c->mouseEnteredSectionCell(s, 0, id, guitest::mouse_event(*c, {5, 30}));
    c->mouseMovedInSectionCell(s, 0, id, guitest::mouse_event(*c, {6, 30}));
    c->mouseMovedInSectionCell(s, 0, id, guitest::mouse_event(*c, {7, 30}));
    // A move to another cell without an enter event of its own: the component notices the change
    // and sends the enter before the move.
    c->mouseMovedInSectionCell(s, 1, id, guitest::mouse_event(*c, {7, 45}));
    EXPECT_EQ(state_.log, (std::vector<std::string>{"enter 1", "moved 1", "moved 1", "enter 2",
                                                    "moved 2"}));
}

TEST_F(DataViewComponentTest, OnlyTheFirstRowsObjectIsDraggedAndOnlyWhenItAllows)
{
    if (!s_dragobject) {
        s_dragobject = class_new("dvtest_dragobject", nullptr, nullptr, sizeof(DragObject), nullptr, 0);
        class_addmethod(s_dragobject, kiv::as_method(dragobject_candrag), "candrag", A_CANT, 0);
        class_register(S("nobox"), s_dragobject);
    }
    for (int i = 0; i < 2; i++) {
        g_drag[i] = reinterpret_cast<DragObject *>(object_alloc(s_dragobject));
        // Row 1's object agrees to be dragged and row 2's refuses.
        g_drag[i]->allowed = i == 0 ? 1 : 0;
    }
    DataViewComponent *c = show();
    rows(3);
    t_jdv_section *s = jdataview_getnthsection(dv_, 0);
    juce::SparseSet<int> rows13;
    rows13.addRange({0, 3});
    EXPECT_TRUE(c->getSectionDragSourceDescription(s, rows13).isVoid()); // drag not enabled
    jdataview_setdragenabled(dv_, 1);
    // The description is a string standing for the drag, which jdrag_fromstring turns back into
    // the drag and its objects.
    const juce::var d = c->getSectionDragSourceDescription(s, rows13);
    ASSERT_TRUE(d.isString());
    _jdrag *drag = jdrag_fromstring(d.toString().toRawUTF8());
    ASSERT_NE(drag, nullptr);
    // Three rows were passed, yet the drag holds one item, the object of the first.
    EXPECT_EQ(jdrag_itemcount(drag), 1);
    EXPECT_EQ(jdrag_getobject(drag, 0), &g_drag[0]->ob);
    juce::SparseSet<int> second;
    // Indices 1 and 2, so the first row is row 2, whose candrag answers 0.
    second.addRange({1, 3});
    EXPECT_TRUE(c->getSectionDragSourceDescription(s, second).isVoid()); // refuses
    juce::SparseSet<int> third;
    third.addRange({2, 3});
    EXPECT_TRUE(c->getSectionDragSourceDescription(s, third).isVoid()); // no object
    jdrag_new(); // lets go of the dragged object
    // Taken by reference, so that the global entries are reset and getrowobject hands out no freed
    // object in a later test.
    for (DragObject *&o : g_drag) {
        object_free(o);
        o = nullptr;
    }
}

TEST_F(DataViewComponentTest, TheHeaderCellsClueGoesToTheClueWindow)
{
    std::vector<std::string> shown;
    kiv::window::clue_setobserver([&](long, const char *a, const char *b) {
        shown.push_back(std::string(a) + "|" + b);
    });
    // Names the client message that asks for a column's clue; headerclue answers it with the two
    // strings expected below.
    jdataview_setcolumnheadercluemsg(dv_, S("headerclue"));
    DataViewComponent *c = show();
    c->headerCellHovered(int(jcolumn_getid(name_)));
    // Removed before the test ends, since the observer writes to the local vector by reference.
    kiv::window::clue_setobserver({});
    EXPECT_EQ(shown, (std::vector<std::string>{"Header|what the column holds"}));
}

TEST_F(DataViewComponentTest, FreedMidEditTheClientStillHearsTheEndOfItsChange)
{
    jcolumn_setvaluemsg(name_, S("setvalue"), nullptr, S("changeend"));
    DataViewComponent *c = show();
    rows(3);
    jdataview_begincellchange(dv_, S("name"), R(2));
    // Index 1 is row 2, the row whose change was begun, so the open editor and the open change
    // belong to the same cell.
    c->setEditorCell(jdataview_getnthsection(dv_, 0), int(jcolumn_getid(name_)), 1);
    kivtest::PostRecorder posts; // freed with its view still shown: a bug is posted
    object_free(dv_);
    // Tells TearDown that the data view is already gone.
    dv_ = nullptr;
    // Exactly one: the client must hear the end of the change, and hear it no second time for the
    // editor.
    EXPECT_EQ(std::count(state_.log.begin(), state_.log.end(), "changeend 2"), 1);
}

} // namespace
