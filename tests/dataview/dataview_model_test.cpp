// The data-view model: sections, rows, settings, columns, notifications
// and the client questions that do not sort or search.
#include <cstring>
#include <functional>

#include "dataview_fixture.h"
#include "support/test_pump.h"

using dvtest::N;
using dvtest::R;
using dvtest::S;

namespace {

// Pins the values a data view starts with, since tests further down rely on them, such as the open
// section named "default" that gets rows added without a section.
TEST_F(DataViewTest, ANewDataViewHasOneOpenDefaultSectionAndTheDefaultSettings)
{
    ASSERT_EQ(jdataview_numsections(dv_), 1);
    EXPECT_EQ(jdataview_section_getname(dv_, first()), S("default"));
    EXPECT_EQ(jdataview_section_isopen(dv_, first()), 1);
    EXPECT_EQ(jdataview_section_headervisible(dv_, first()), 0);
    EXPECT_EQ(jdataview_getnthsection(dv_, 1), nullptr);
    EXPECT_EQ(jdataview_getheight(dv_), 18.0);
    EXPECT_EQ(jdataview_getfontsize(dv_), 14.0);
    EXPECT_EQ(jdataview_getcolumnheaderheight(dv_), 22.0);
    EXPECT_EQ(jdataview_getdrawgrid(dv_), 1);
    EXPECT_EQ(jdataview_getkeyfocusable(dv_), 1);
    EXPECT_EQ(jdataview_getfontname(dv_), systemfontsym());
    // The same height is also answered to the "getheight" message, where the number 18 comes back
    // in a pointer-sized result.
    EXPECT_EQ(object_method(dv_, S("getheight")), R(18));
    // The colour is filled with 0.5 beforehand so that an unwanted write would show: with no
    // border colour set, the getter answers 0 and leaves the caller's struct as it was.
    _jrgba border{0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(jdataview_getbordercolor(dv_, &border), 0);
    EXPECT_EQ(border.red, 0.5);
}

TEST_F(DataViewTest, RowsGoToTheFirstSectionAndAreCountedInAll)
{
    // The fifth argument is the open state, so b starts open and c closed. The totals below
    // include c's row, which shows that being closed does not take a row out of the data view.
    t_jdv_section *b = jdataview_newsection(dv_, "b", nullptr, nullptr, 1, 1);
    t_jdv_section *c = jdataview_newsection(dv_, "c", nullptr, nullptr, 0, 1);
    add({10, 11}, b);
    add({12}, c);
    add({1, 2});
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2}));
    // Two rows in the first section, two in b and one in the closed c make 5.
    EXPECT_EQ(jdataview_getnumrows(dv_), 5);
    t_jdv_section *found = nullptr;
    // The answer is the row's place within its own section, counted from zero, and the section
    // comes back through the pointer. Row 11 is second in b, so its place is 1.
    EXPECT_EQ(jdataview_row2id(dv_, R(11), &found), 1);
    EXPECT_EQ(found, b);
    // A row that is nowhere gives -1 but still sets the section, to the first one instead of
    // leaving b there. Callers must test the place, not the section pointer.
    EXPECT_EQ(jdataview_row2id(dv_, R(99), &found), -1);
    EXPECT_EQ(found, first());
    EXPECT_EQ(jdataview_id2row(dv_, c, 0), R(12));
    EXPECT_EQ(jdataview_id2row(dv_, c, 1), nullptr);
    // The same row in two sections is found in the first of them.
    add({11});
    // Row 11 was appended after 1 and 2, so its place is now 2 in the first section, and its copy
    // in b is no longer the one found.
    EXPECT_EQ(jdataview_row2id(dv_, R(11), &found), 2);
    EXPECT_EQ(found, first());

    // The array ends with a null entry and belongs to the caller. It goes section by section, and
    // a row held by two sections, here 11, is listed twice.
    void **all = jdataview_getallrows(dv_);
    std::vector<long> got;
    for (void **r = all; r && *r; r++)
        got.push_back(N(*r));
    sysmem_freeptr(all);
    EXPECT_EQ(got, (std::vector<long>{1, 2, 11, 10, 11, 12}));
}

TEST_F(DataViewTest, ARowAlreadyInTheSectionOrNullIsRefusedWithAnError)
{
    add({1, 2});
    // Two of the four entries are refused, 1 because the section has it already and the null one.
    // The others are still added in their order, so a bad entry does not stop the call.
    void *more[] = {R(3), R(1), nullptr, R(4)};
    jdataview_addrows(dv_, 4, more);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2, 3, 4}));
    // Both refusals are counted in a single message, hence the 2 in its text.
    bool posted = false;
    for (const auto &row : posts_.rows())
        posted |= row.kind == 1 && row.text.find("2 row(s) not added") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST_F(DataViewTest, ClearKeepsOnlyTheFirstSectionEmptyWithItsState)
{
    t_jdv_section *b = jdataview_newsection(dv_, "b", nullptr, nullptr, 1, 1);
    add({1, 2});
    add({3}, b);
    // A new default section would be open, so closing this one first is what tells a kept section
    // from one made afresh by the clear.
    jdataview_section_setopen(dv_, first(), 0);
    jdataview_clear(dv_);
    ASSERT_EQ(jdataview_numsections(dv_), 1);
    EXPECT_EQ(jdataview_getnumrows(dv_), 0);
    EXPECT_EQ(jdataview_section_getname(dv_, first()), S("default"));
    EXPECT_EQ(jdataview_section_isopen(dv_, first()), 0);
    // No rows gives a null pointer, not an empty array, so callers must check the pointer before
    // walking it.
    EXPECT_EQ(jdataview_getallrows(dv_), nullptr);
}

TEST_F(DataViewTest, SectionOpennessIsSavedAndRestored)
{
    jdataview_newsection(dv_, "b", nullptr, nullptr, 0, 1);
    jdataview_newsection(dv_, "c", nullptr, nullptr, 1, 1);
    char *state = nullptr;
    // The data view allocates the state and the caller frees it. It has one char for each section
    // in order, then a zero: the three sections read 1, 0, 1, and the fourth char is the end.
    jdataview_getsectionopenness(dv_, &state);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::vector<int>(state, state + 4), (std::vector<int>{1, 0, 1, 0}));
    // One entry for each section and no closing zero: the array has to be as long as there are
    // sections. The second section goes from closed to open and the third from open to closed.
    char flipped[] = {0, 1, 0};
    jdataview_setsectionopenness(dv_, flipped);
    EXPECT_EQ(jdataview_section_isopen(dv_, jdataview_getnthsection(dv_, 1)), 1);
    EXPECT_EQ(jdataview_section_isopen(dv_, jdataview_getnthsection(dv_, 2)), 0);
    sysmem_freeptr(state);
}

// Every change reaches each component once, and each component forwards
// it once to the objects attached to the data view.
TEST_F(DataViewTest, EachChangeNotifiesEveryComponentOnceAndIsForwardedOnce)
{
    // The columns, sections and rows are made before any component exists, so that none of this
    // setup shows up in the recorders' logs.
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    add({1, 2});
    t_jdv_section *closed = jdataview_newsection(dv_, "closed", nullptr, nullptr, 0, 1);
    add({5}, closed);
    t_jcolumn *a = jdataview_getnamedcolumn(dv_, S("a"));
    // One change and the notification names that each component should get from it, in order. An
    // empty list means the change must stay silent.
    struct Case {
        const char *name;
        std::function<void()> change;
        std::vector<std::string> heard;
    };
    _jrgba colour{0.1, 0.2, 0.3, 1};
    // The cases run in order on the same data view, and some need an earlier one: "same width" is
    // silent only because "width" has already set 80, and "column deleted" removes the column that
    // "hidden column" added. Keep such pairs in order when adding or moving cases.
    const Case cases[] = {
        {"addrow", [&] { jdataview_addrow(dv_, R(3)); }, {"numrowschanged"}},
        {"addrows", [&] {
             // Two rows added in one call make one notification, not one for each row.
             void *r[] = {R(7), R(8)};
             jdataview_addrows(dv_, 2, r);
         }, {"numrowschanged"}},
        {"deleterow absent", [&] { jdataview_deleterow(dv_, R(42)); }, {"numrowschanged"}},
        {"open same state", [&] { jdataview_section_setopen(dv_, first(), 1); }, {}},
        {"open a closed section", [&] { jdataview_section_setopen(dv_, closed, 1); },
         {"numrowschanged"}},
        {"height", [&] { jdataview_setheight(dv_, 20); }, {"rowheightchanged"}},
        {"header height", [&] { jdataview_setcolumnheaderheight(dv_, 0); },
         {"columnheaderheightchanged"}},
        {"row colour", [&] { jdataview_setrowcolor2(dv_, &colour); }, {"rowcolorchanged"}},
        {"border", [&] { jdataview_setbordercolor(dv_, &colour); }, {"borderchanged"}},
        {"font", [&] { jdataview_setfontname(dv_, S("Arial")); }, {"fontnamechanged"}},
        {"font size", [&] { jdataview_setfontsize(dv_, 11); }, {"fontsizechanged"}},
        {"multiple", [&] { jdataview_setcanselectmultiple(dv_, 1); }, {"canselectchanged"}},
        {"key focus", [&] { jdataview_setkeyfocusable(dv_, 0); }, {"keyfocuschanged"}},
        {"no notification", [&] { jdataview_setdrawgrid(dv_, 0); }, {}},
        {"column added", [&] { jdataview_addcolumn(dv_, S("b"), nullptr, 1); }, {"columnadded"}},
        {"hidden column", [&] { jdataview_addcolumn_hidden(dv_, S("h"), nullptr); },
         {"columnadded_hidden"}},
        {"width", [&] { jcolumn_setwidth(a, 80); }, {"columnwidthchanged"}},
        {"same width", [&] { jcolumn_setwidth(a, 80); }, {}},
        {"label", [&] { jcolumn_setlabel(a, S("A")); }, {"columnnamechanged"}},
        {"min", [&] { jcolumn_setminwidth(a, 10); }, {"columnminmaxchanged"}},
        {"visible", [&] { jcolumn_setvisible(a, 0); }, {"visibilitychanged"}},
        {"sortable", [&] { jcolumn_setsortable(a, 0); }, {"sortablechanged"}},
        {"redraw cell", [&] { jdataview_redrawcell(dv_, S("a"), R(2)); }, {"1cellchanged"}},
        {"redraw unknown column", [&] { jdataview_redrawcell(dv_, S("zz"), R(2)); },
         {"cellschanged"}},
        {"redraw row", [&] { jdataview_redrawrow(dv_, R(1)); }, {"rowchanged"}},
        {"redraw absent row", [&] { jdataview_redrawrow(dv_, R(99)); }, {"cellschanged"}},
        {"redraw column", [&] { jdataview_redrawcolumn(dv_, S("a")); }, {"columnchanged"}},
        {"enable row", [&] { jdataview_enablerow(dv_, R(1), 0); }, {"rowenabled", "rowchanged"}},
        {"enable cell", [&] { jdataview_enablecell(dv_, S("a"), R(1), 1); },
         {"cellenabled", "1cellchanged"}},
        {"enable unknown cell", [&] { jdataview_enablecell(dv_, S("zz"), R(1), 1); }, {}},
        {"show row", [&] { jdataview_showrow(dv_, R(1)); }, {"showrow"}},
        {"resort", [&] { jdataview_resort(dv_); }, {"resort"}},
        {"sort column", [&] { jdataview_sortcolumn(dv_, S("a"), 0); }, {"sortcolumn"}},
        {"show hidden", [&] { object_method(dv_, S("showhidden")); }, {"showallcolumns"}},
        {"any notification", [&] { object_method(dv_, S("notifycomponents"), S("insetchanged"), nullptr); },
         {"insetchanged"}},
        {"column deleted", [&] {
             // Deleting takes the column out of the data view but does not free it, so the case
             // frees it itself.
             t_jcolumn *h = jdataview_getnamedcolumn(dv_, S("h"));
             jdataview_deletecolumn(dv_, h);
             object_free(h);
         }, {"columndeleted"}},
    };
    // Two components are needed to show that each change reaches both, and that the listener hears
    // it once from each.
    dvtest::Recorder *one = show();
    dvtest::Recorder *two = show();
    listen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        one->log.clear();
        two->log.clear();
        heard_.clear();
        c.change();
        // A log entry may carry arguments after a space. Only the name before it is compared here;
        // an entry without a space is kept whole, because the search then gives npos.
        std::vector<std::string> names;
        for (const std::string &entry : one->log)
            names.push_back(entry.substr(0, entry.find(' ')));
        EXPECT_EQ(names, c.heard);
        // The full entries, arguments included, must be the same in both components.
        EXPECT_EQ(two->log, one->log);
        // Both components forward a notification before the next one goes out. For "enable row"
        // the listener therefore hears rowenabled, rowenabled, rowchanged, rowchanged, and not the
        // pair repeated.
        std::vector<std::string> twice;
        for (const std::string &n : c.heard) {
            twice.push_back(n);
            twice.push_back(n);
        }
        EXPECT_EQ(heard_, twice);
    }
    // The cell notifications carry the row's place and the column's id.
    jdataview_redrawcell(dv_, S("a"), R(2));
    // Row 2 is second in the first section, so the place sent is 1; the row's own value is not
    // what arrives.
    EXPECT_EQ(one->last.row, 1);
    EXPECT_EQ(one->last.column, jcolumn_getid(a));
    jdataview_enablecell(dv_, S("a"), R(2), 0);
    EXPECT_EQ(one->lastenable, 0);
}

TEST_F(DataViewTest, AComponentIsBroughtUpToDateWhenItIsMade)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    jdataview_sortcolumn(dv_, S("a"), 1); // no component yet: kept
    jdataview_setusecharheightfont(dv_, 1);
    dvtest::Recorder *r = show();
    // The log is read without clearing it first, since these entries are what the component gets
    // while it is being made. Their order is checked as well: the kept sort comes last, after the
    // settings and the update.
    EXPECT_EQ(r->log, (std::vector<std::string>{"usecharheight", "rowheightchanged",
                                                "fontnamechanged", "fontsizechanged",
                                                "canselectchanged", "update", "keyfocuschanged",
                                                "borderchanged", "sortcolumn"}));
    // The kept sort goes to the first component only.
    dvtest::Recorder *second = show();
    EXPECT_EQ(std::count(second->log.begin(), second->log.end(), "sortcolumn"), 0);
}

TEST_F(DataViewTest, UnknownNotificationsArePostedAndStillForwarded)
{
    dvtest::Recorder *r = show();
    // Drops what the component received while it was being made, so that only the unknown name is
    // left to compare.
    r->log.clear();
    listen();
    object_method(dv_, S("notifycomponents"), S("nosuchthing"), nullptr);
    EXPECT_EQ(r->log, (std::vector<std::string>{"nosuchthing"}));
    // Only one component is shown, so the listener hears the name once.
    EXPECT_EQ(heard_, (std::vector<std::string>{"nosuchthing"}));
    bool posted = false;
    for (const std::string &t : posts_.texts())
        posted |= t.find("unknown notification [nosuchthing]") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST_F(DataViewTest, SelectionIsTheFirstComponentsAndNothingWithoutOne)
{
    add({1, 2, 3});
    // The selection, the sort and the scroll position are held by components, not by the data
    // view. With none shown, the questions answer null, 0 or -1.
    EXPECT_EQ(jdataview_getselectedrows(dv_), nullptr);
    EXPECT_EQ(jdataview_selectedrowcount(dv_), 0);
    EXPECT_EQ(jdataview_getsortcolumn(dv_), 0);
    double v = 0;
    EXPECT_EQ(jdataview_getvertscrollvalues(dv_, &v, &v, &v, &v), -1);

    dvtest::Recorder *one = show();
    dvtest::Recorder *two = show();
    one->selection = {R(3), R(1)};
    two->selection = {R(2)};
    // The rows come in the order the first component holds them, 3 before 1, and the array ends
    // with null and is freed by the caller. Row 2, selected in the second view, is not in it.
    void **sel = jdataview_getselectedrows(dv_);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel[0], R(3));
    EXPECT_EQ(sel[1], R(1));
    EXPECT_EQ(sel[2], nullptr);
    sysmem_freeptr(sel);
    EXPECT_EQ(jdataview_selectedrowcountforview(dv_, views_[1]), 1);

    // The rows leave the data view itself, so row 2 is gone for both views although only the
    // second one had it selected.
    jdataview_deleteselectedrowsforview(dv_, views_[1]);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 3}));
    // Only that view's selection went; the first view keeps its own.
    EXPECT_TRUE(two->selection.empty());
    EXPECT_EQ(one->selection.size(), 2u);
}

TEST_F(DataViewTest, SelectCellSelectsInEveryComponentThenAsksTheClient)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    add({1, 2});
    dvtest::Recorder *one = show();
    dvtest::Recorder *two = show();
    // The call returns what the client answers for the row, after the components have made the
    // selection.
    EXPECT_EQ(jdataview_selectcellinview(dv_, views_[1], S("a"), R(2)), R(1002));
    // The entry gives the row's place and the column's id: row 2 is at place 1.
    EXPECT_EQ(one->log.back(), "selectcell 1," + std::to_string(jdataview_colname2id(dv_, S("a"))));
    // The second recorder logs one more entry after its selection, so the one to check is the last
    // but one.
    EXPECT_EQ(two->log.end()[-2], "(selectcell)");
    // The client is asked once, although two components made the selection.
    EXPECT_EQ(state_.log, (std::vector<std::string>{"selected 2"}));
    jdataview_selectedrow(dv_, R(99)); // not in the view: not asked
    jdataview_selectedrow(dv_, R(1));
    jdataview_doubleclick(dv_, S("a"), R(2));
    jdataview_contextualclick(dv_, S("a"), R(2)); // the client has no method
    // Row 99 left no entry, and neither did the contextual click.
    EXPECT_EQ(state_.log, (std::vector<std::string>{"selected 2", "selectedrow 1", "doubleclick 2"}));
}

TEST_F(DataViewTest, RowColoursAlternateForAClientWithoutGetrowcolor)
{
    _jrgba one{1, 0, 0, 1}, two{0, 1, 0, 1};
    jdataview_setrowcolor1(dv_, &one);
    jdataview_setrowcolor2(dv_, &two);
    // The colour follows the third argument and not the row's value: row 1 is passed with 0 and
    // gets the first colour, row 2 with 1 and gets the second.
    for (long row = 0; row < 6; row++) {
        _jrgba c{};
        jdataview_getrowcolor(dv_, R(row + 1), row % 2, &c);
        EXPECT_EQ(c.red, row % 2 ? 0.0 : 1.0) << row;
        jdataview_getcellcolor(dv_, S("a"), R(row + 1), row % 2, &c);
        EXPECT_EQ(c.green, row % 2 ? 1.0 : 0.0) << row;
    }
    EXPECT_EQ(jdataview_colorbycell(dv_), 0);
}

TEST_F(DataViewTest, CellsAreEditableUnlessTheClientSaysOtherwise)
{
    // The fixture's client is made without the full set of methods, so this is the data view's own
    // default.
    EXPECT_EQ(jdataview_getcelleditable(dv_, S("a"), R(2)), 1);
    // The state is declared before the client that points to it, so it is still there when the
    // client is freed at the end.
    dvtest::ClientState other;
    dvtest::Client *full = dvtest::client_new(&other, true);
    jdataview_setclient(dv_, &full->ob);
    EXPECT_EQ(jdataview_getcelleditable(dv_, S("a"), R(2)), 0);
    EXPECT_EQ(jdataview_getcelleditable(dv_, S("a"), R(1)), 1);
    // Without a column the full client's refusal of row 2 does not apply, and the default of 1
    // comes back.
    EXPECT_EQ(jdataview_getcelleditable(dv_, nullptr, R(2)), 1);
    _jrgba c{};
    jdataview_getrowcolor(dv_, R(5), 0, &c);
    // This client answers colours itself, giving the row's value as red, so the alternating
    // colours are not used.
    EXPECT_EQ(c.red, 5.0);
    // The fixture's client goes back in before the local one is freed, so that the data view is
    // not left pointing at a freed object.
    jdataview_setclient(dv_, &client_->ob);
    object_free(full);
}

TEST_F(DataViewTest, CellQuestionsWithoutClientRowOrColumnAskNothing)
{
    // The buffer starts with known text because a refused question must leave it alone, not empty
    // it.
    char buf[16] = "untouched";
    EXPECT_EQ(jdataview_getcelltext(dv_, nullptr, R(1), buf, 16), -1);
    EXPECT_EQ(jdataview_getcelltext(dv_, S("a"), nullptr, buf, 16), -1);
    EXPECT_EQ(jdataview_getcelltext(dv_, S(""), R(1), buf, 16), -1);
    EXPECT_STREQ(buf, "untouched");
    // The counter shows that the client was never asked; the -1 answers alone would not prove
    // that.
    EXPECT_EQ(state_.textcalls, 0);
    // Null is accepted for both outputs when only the kind is wanted.
    long kind = jdataview_getcellcomponent(dv_, S("a"), R(1), nullptr, nullptr);
    EXPECT_EQ(kind, 0);
    jdataview_setclient(dv_, nullptr);
    EXPECT_EQ(jdataview_getcelltext(dv_, S("a"), R(1), buf, 16), -1);
}

TEST_F(DataViewTest, TextInRowsJoinsNonEmptyCellsAndEndsRowsWithReturns)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    jdataview_addcolumn(dv_, S("b"), nullptr, 1);
    jdataview_addcolumn(dv_, S("c"), nullptr, 1);
    text("a", 1, "one");
    text("c", 1, "three");
    text("b", 2, "two");
    // The rows are passed in directly and were never added to the data view; the list ends at the
    // null.
    void *rows[] = {R(1), R(2), R(3), nullptr};
    char *out = nullptr;
    jdataview_gettextinrows(dv_, rows, const_cast<char *>("\t"), &out);
    ASSERT_NE(out, nullptr);
    // Row 1 has nothing in column b, so a single tab stands between "one" and "three". Row 3 has
    // no text at all and adds no return of its own.
    EXPECT_STREQ(out, "one\tthree\rtwo\r");
    sysmem_freeptr(out);
    char *none = nullptr;
    void *empty[] = {R(3), nullptr};
    jdataview_gettextinrows(dv_, empty, const_cast<char *>("\t"), &none);
    // When no row has text nothing is allocated: the pointer stays null and there is nothing to
    // free.
    EXPECT_EQ(none, nullptr);
}

TEST_F(DataViewTest, RowTextsAreSizedByTheirLengthAndMadeValidText)
{
    dvtest::ClientState other;
    dvtest::Client *full = dvtest::client_new(&other, true);
    jdataview_setclient(dv_, &full->ob);
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    const std::string long_text(5000, 'x');
    other.text[{"a", 1}] = long_text;
    other.text[{"a", 2}] = "ok\xff\xfe" "bad\xc3";
    struct Case {
        long answer;
        size_t length;
    };
    // Believed answers size the buffer; a negative or huge one gives the
    // smallest buffer, which cuts the text.
    const Case cases[] = {{5000, 5000}, {-7, JDATAVIEW_TEXT_MIN - 1},
                          {JDATAVIEW_TEXT_MAX + 1, JDATAVIEW_TEXT_MIN - 1}, {10, JDATAVIEW_TEXT_MIN - 1}};
    void *rows[] = {R(1), nullptr};
    // The text is 5000 characters long in each case; only the length the client claims changes. An
    // answer of 10 is below the minimum, so the buffer is raised to JDATAVIEW_TEXT_MIN and the
    // text is cut to one less, leaving room for the closing zero.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        other.textlength = c.answer;
        char *out = nullptr;
        jdataview_gettextinrows(dv_, rows, const_cast<char *>(""), &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::strlen(out), c.length + 1); // with its "\r"
        sysmem_freeptr(out);
    }
    char buf[64];
    ASSERT_EQ(jdataview_getcelltext(dv_, S("a"), R(2), buf, sizeof buf), 0);
    // Each bad byte becomes its own replacement character, EF BF BD: one for FF, one for FE and
    // one for the lead byte C3 that has nothing after it. The literals are split before "bad"
    // because its letters are hex digits and would be read as part of the escape.
    EXPECT_STREQ(buf, "ok\xEF\xBF\xBD\xEF\xBF\xBD" "bad\xEF\xBF\xBD");
    // A cut never splits a character.
    other.text[{"a", 3}] = "ab\xC3\xA9";
    // Four bytes hold three and the closing zero. The text is "ab" plus the two-byte C3 A9, so a
    // cut at three would leave C3 alone; the whole character is dropped instead.
    char small[4];
    ASSERT_EQ(jdataview_getcelltext(dv_, S("a"), R(3), small, sizeof small), 0);
    EXPECT_STREQ(small, "ab");
    jdataview_setclient(dv_, &client_->ob);
    object_free(full);
}

TEST_F(DataViewTest, EditCellOpensTheEditorAfterAPause)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    add({1, 2});
    dvtest::Recorder *r = show();
    r->log.clear();
    kivtest::TestPump pump;
    // The scheduler's time stands still here (no timer thread): the
    // editor's clock is found and fired at its logical time, read from the
    // scheduler itself (a windowed run's message loop may have moved it on
    // from the system timer's).
    double now = 0;
    scheduler_gettime(scheduler_getglobal(nullptr), &now);
    // The clocks already waiting are noted before the edit is asked for, since that is the only
    // way to tell the editor's clock from the others.
    const auto before = kivtest::global_clocks_from(now);
    jdataview_editcell(dv_, S("a"), R(2));
    // Running the queue now shows that the editor does not open at once.
    pump.drain();
    EXPECT_TRUE(r->log.empty());
    // The earliest new clock: a clock another test put off may be set
    // again meanwhile, later than the editor's.
    double due = -1;
    for (kiv_clock *c : kivtest::global_clocks_from(now)) {
        // A negative due time means none has been found yet. If the edit set no clock it stays at
        // -1 and the check below fails.
        if (std::find(before.begin(), before.end(), c) == before.end() && (due < 0 || c->when < due))
            due = c->when;
    }
    EXPECT_EQ(due, now + 300);
    // Fires everything due up to just before the editor's time, to show that it does not open
    // early; the second call then goes just past it.
    kivtest::fire_global_clocks_before(due - 1);
    pump.drain();
    EXPECT_TRUE(r->log.empty());
    kivtest::fire_global_clocks_before(due + 1);
    ASSERT_TRUE(pump.run_until([&] { return !r->log.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(r->log.front(), "editcell 1," + std::to_string(jdataview_colname2id(dv_, S("a"))));
}

TEST_F(DataViewTest, RedrawingACellOfAClosedSectionDoesNothing)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    t_jdv_section *closed = jdataview_newsection(dv_, "c", nullptr, nullptr, 0, 1);
    add({4}, closed);
    dvtest::Recorder *r = show();
    r->log.clear();
    // The row's section is closed, so the row is not displayed and there is no cell to redraw.
    jdataview_redrawcell(dv_, S("a"), R(4));
    EXPECT_TRUE(r->log.empty());
    // Without a cell, every cell is redrawn once however often it is asked.
    kivtest::TestPump pump;
    // These three requests are merged and arrive later, so the pump has to run. An unknown column
    // or an absent row, as in the notification cases above, sends its cellschanged at once
    // instead.
    jdataview_redrawcell(dv_, nullptr, R(4));
    jdataview_redrawrow(dv_, nullptr);
    jdataview_redrawcolumn(dv_, S(""));
    ASSERT_TRUE(pump.run_until([&] { return !r->log.empty(); }, std::chrono::seconds(5)));
    // Runs whatever is still queued, so that a second cellschanged would be in the log before the
    // comparison.
    pump.drain();
    EXPECT_EQ(r->log, (std::vector<std::string>{"cellschanged"}));
}

TEST_F(DataViewTest, FreeingWithAComponentAttachedDetachesItAndPostsABug)
{
    add({1});
    dvtest::Recorder *r = show();
    t_jdataview *dv = dv_;
    // The component is still attached here on purpose. It outlives the data view, so its pointer
    // back must be cleared or it would refer to freed memory.
    object_free(dv);
    dv_ = jdataview_new(); // for TearDown
    EXPECT_EQ(r->dataView(), nullptr);
    r->log.clear();
    // Calls the handler directly, as a late notification would; without a data view the component
    // must ignore it.
    r->handleNotification(S("update"), nullptr); // inert
    EXPECT_TRUE(r->log.empty());
    bool bug = false;
    for (const auto &row : posts_.rows())
        bug |= row.kind == 3 && row.text.find("still show it") != std::string::npos;
    EXPECT_TRUE(bug);
}

TEST_F(DataViewTest, PatcherinvisForgetsOnlyThatViewsComponent)
{
    dvtest::Recorder *one = show();
    dvtest::Recorder *two = show();
    // The view stays in views_, so TearDown makes this same call for it again.
    jdataview_patcherinvis(dv_, views_[0]);
    one->log.clear();
    two->log.clear();
    jdataview_setheight(dv_, 30);
    EXPECT_TRUE(one->log.empty());
    EXPECT_EQ(two->log.size(), 1u);
}

// ---------------------------------------------------------------- columns

TEST_F(DataViewTest, ColumnIdsCountAcrossDataViews)
{
    t_jcolumn *a = jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    t_jdataview *other = jdataview_new();
    t_jcolumn *b = jdataview_addcolumn(other, S("a"), nullptr, 1);
    t_jcolumn *c = jdataview_addcolumn(dv_, S("c"), nullptr, 1);
    // The ids come from one counter shared by all data views. They are compared with a's id and
    // not with fixed numbers, because columns made by other tests move the counter on.
    EXPECT_EQ(jcolumn_getid(b), jcolumn_getid(a) + 1);
    EXPECT_EQ(jcolumn_getid(c), jcolumn_getid(a) + 2);
    EXPECT_EQ(jdataview_id2column(dv_, jcolumn_getid(c)), c);
    // The id of the other data view's column is not found in this one.
    EXPECT_EQ(jdataview_id2colname(dv_, jcolumn_getid(b)), nullptr);
    object_free(other);
}

TEST_F(DataViewTest, ColumnsGoBeforeTheirInsertBeforeNameOrAtTheEnd)
{
    struct Case {
        const char *name;
        const char *before;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"a", nullptr, {"a"}},
        {"b", nullptr, {"a", "b"}},
        {"x", "b", {"a", "x", "b"}},
        {"y", "nosuch", {"a", "x", "b", "y"}},
        {"z", "a", {"z", "a", "x", "b", "y"}},
    };
    // The columns build up from case to case, so each expected order includes the ones before it.
    for (const Case &c : cases) {
        t_jcolumn *col = jdataview_addcolumn(dv_, S(c.name), c.before ? S(c.before) : nullptr, 1);
        // The name asked for is kept as given, even when no such column exists, as for y, which
        // goes to the end.
        EXPECT_EQ(jcolumn_getinsertbefore(col), c.before ? S(c.before) : nullptr);
        std::vector<std::string> order;
        for (long i = 0; i < jdataview_getnumcolumns(dv_); i++)
            order.push_back(jcolumn_getname(jdataview_getnthcolumn(dv_, i))->name);
        EXPECT_EQ(order, c.order) << c.name;
        // The index expected is the name's position in the list: x is at 1 in a, x, b.
        EXPECT_EQ(jdataview_colname2index(dv_, S(c.name)),
                  std::find(c.order.begin(), c.order.end(), c.name) - c.order.begin());
    }
    EXPECT_EQ(jdataview_colname2index(dv_, S("nosuch")), -1);
    EXPECT_EQ(jdataview_colname2id(dv_, S("nosuch")), -1);
}

TEST_F(DataViewTest, ADuplicateColumnNameAnswersTheExistingColumn)
{
    t_jcolumn *a = jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    jcolumn_setwidth(a, 77);
    dvtest::Recorder *r = show();
    r->log.clear();
    // The second call asks for a hidden column but gets the existing one back, neither hidden nor
    // changed, and nothing is notified. Both pointers are the same column, so it must not be freed
    // twice.
    EXPECT_EQ(jdataview_addcolumn_hidden(dv_, S("a"), nullptr), a);
    EXPECT_EQ(jdataview_getnumcolumns(dv_), 1);
    EXPECT_EQ(jcolumn_getwidth(a), 77); // still alive and as it was
    EXPECT_EQ(jcolumn_getvisible(a), 1);
    EXPECT_TRUE(r->log.empty());
    bool posted = false;
    for (const auto &row : posts_.rows())
        posted |= row.kind == 1 && row.text.find("\"a\" already exists") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST_F(DataViewTest, ColumnSettersAndCheckBoxes)
{
    t_jcolumn *c = jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    EXPECT_EQ(jcolumn_getwidth(c), 50);
    EXPECT_EQ(jcolumn_getminwidth(c), 50);
    EXPECT_EQ(jcolumn_getmaxwidth(c), 100);
    EXPECT_EQ(jcolumn_getsortable(c), 1);
    EXPECT_EQ(jcolumn_getdraggable(c), 1);
    // Giving a message name makes the column a check box and numeric, and answers 1. Null undoes
    // both and answers 0.
    EXPECT_EQ(jcolumn_setcheckbox(c, S("toggled")), 1);
    EXPECT_EQ(jcolumn_getcomponent(c), JCOLUMN_COMPONENT_CHECKBOX);
    EXPECT_EQ(jcolumn_getnumeric(c), 1);
    EXPECT_EQ(jdataview_getcellcomponent(dv_, S("a"), R(1), nullptr, nullptr),
              JCOLUMN_COMPONENT_CHECKBOX);
    EXPECT_EQ(jcolumn_setcheckbox(c, nullptr), 0);
    EXPECT_EQ(jcolumn_getcomponent(c), JCOLUMN_COMPONENT_NONE);
    EXPECT_EQ(jcolumn_getnumeric(c), 0);
    // With no value message the change is refused with the kernel's words.
    jdataview_setcellvalue(dv_, S("a"), R(1), 0, nullptr);
    bool warned = false;
    for (const std::string &t : posts_.texts())
        warned |= t.find("trying to call NULL method") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(DataViewTest, ColumnWidthsAreRestoredAndSavedInHeaderOrder)
{
    t_jcolumn *a = jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    t_jcolumn *b = jdataview_addcolumn(dv_, S("b"), nullptr, 1);
    _dictionary *none = nullptr;
    // The order to save in comes from a component's header. With none shown the dictionary is
    // still made, but empty although there are two columns, and the caller frees it.
    jdataview_savecolumnwidths(dv_, &none);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(dictionary_getentrycount(none), 0);
    object_free(none);

    dvtest::Recorder *r = show();
    // The header order is the reverse of the order of adding, so the saved keys show which of the
    // two was used.
    r->header = {jcolumn_getid(b), jcolumn_getid(a)};
    _dictionary *d = dictionary_new();
    // A width of 0 stands for a hidden column: restoring it hides a. The name that matches no
    // column is passed over.
    dictionary_appendlong(d, S("a"), 0);
    dictionary_appendlong(d, S("b"), 120);
    dictionary_appendlong(d, S("nosuch"), 30);
    jdataview_restorecolumnwidths(dv_, d);
    object_free(d);
    EXPECT_EQ(jcolumn_getvisible(a), 0);
    EXPECT_EQ(jcolumn_getvisible(b), 1);
    EXPECT_EQ(jcolumn_getwidth(b), 120);

    _dictionary *saved = nullptr;
    jdataview_savecolumnwidths(dv_, &saved);
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(saved, &count, &keys), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(keys[0], S("b"));
    EXPECT_EQ(keys[1], S("a"));
    // Starts at -1 so that the 0 read below must have come from the dictionary. A hidden column is
    // saved as 0, which hides it again when restored.
    atom_long w = -1;
    dictionary_getlong(saved, S("a"), &w);
    EXPECT_EQ(w, 0);
    dictionary_getlong(saved, S("b"), &w);
    EXPECT_EQ(w, 120);
    dictionary_freekeys(saved, count, keys);
    object_free(saved);
    // The header's order also numbers the columns.
    EXPECT_EQ(jdataview_getnthcolumn(dv_, 0), b);
    EXPECT_EQ(jdataview_getnthcolumn(dv_, 2), nullptr);
}

TEST_F(DataViewTest, ADeletedColumnBelongsToTheCallerAndNotifiesNoMore)
{
    t_jcolumn *a = jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    // The column is made the search column so that deleting it has to clear that reference as
    // well.
    jdataview_setsearchcolumn(dv_, a);
    dvtest::Recorder *r = show();
    jdataview_deletecolumn(dv_, a);
    EXPECT_EQ(jdataview_getnamedcolumn(dv_, S("a")), nullptr);
    EXPECT_EQ(jdataview_getnumcolumns(dv_), 0);
    EXPECT_EQ(jdataview_getsearchcolumn(dv_), nullptr);
    // Removes the entries from making the component and deleting the column, leaving the log to
    // show whether the width change is still sent.
    r->log.clear();
    jcolumn_setwidth(a, 99);
    EXPECT_TRUE(r->log.empty());
    // The deleted column is still a working object, as the width change shows, and the caller has
    // to free it.
    object_free(a);
}

TEST_F(DataViewTest, ContainerSizeFollowsTheCanvasOnlyWhenAskedTo)
{
    double w = 5, h = 6;
    // With neither side set to follow, the answer is 0 and both sizes are left as passed in.
    EXPECT_EQ(jdataview_containersize(dv_, nullptr, &w, &h, 300, 200), 0);
    EXPECT_EQ(w, 5);
    jdataview_setautosizeright(dv_, 1);
    // Only the right side follows, so the width becomes the canvas's 300 while the height stays 6.
    // The answer 1 says that a size was changed.
    EXPECT_EQ(jdataview_containersize(dv_, nullptr, &w, &h, 300, 200), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 6);
}

} // namespace
