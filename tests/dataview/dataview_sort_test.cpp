// Sorting a data view's rows by a column, and type-ahead search.
#include <random>

#include "dataview_fixture.h"
#include "dataview/dataview_typeahead.h"

using dvtest::N;
using dvtest::R;
using dvtest::S;

namespace {

// The order linklist_sort gives the rows with the comparison, for the
// per-comparison order a sort of keys must reproduce.
std::vector<long> list_order(const std::vector<long> &rows, long (*cmp)(void *, void *))
{
    // The rows are small integers cast to pointers, not objects, so the list is flagged as holding
    // plain data before anything goes into it.
    _linklist *list = linklist_new();
    linklist_flags(list, LINKLIST_FLAG_DATA);
    for (long r : rows)
        linklist_append(list, R(r));
    linklist_sort(list, cmp);
    std::vector<long> out;
    for (long i = 0; i < long(rows.size()); i++)
        out.push_back(N(linklist_getindex(list, i)));
    object_free(list);
    return out;
}

// Per-comparison forms of the built-in sorts, asking the client each time
// as a sort that caches nothing would.
t_jdataview *g_dv = nullptr;
symbol *g_col = nullptr;
long g_forwards = 1;
long g_asked = 0;

// Gives the cell's number as the client answers it at this moment, or 0 when count comes back 0,
// which is how the test client reports a cell without a value. It reads g_dv and g_col, because a
// list comparison receives only the two rows.
double value_of(void *row)
{
    g_asked++;
    long count = 1;
    atom a;
    atom_setlong(&a, 0);
    jdataview_getcellvalue(g_dv, g_col, row, &count, &a);
    return count ? atom_getfloat(&a) : 0;
}
// A nonzero result means a may stay before b. Forwards this is a strict a < b, so equal values
// give 0; backwards it is the negation, a >= b, so equal values give 1. For 2 and 2 the result is
// thus 0 forwards and 1 backwards, the asymmetry that the tie test depends on.
long numeric_cmp(void *a, void *b)
{
    const bool greater = value_of(b) > value_of(a);
    return g_forwards ? greater : !greater;
}
// Unlike numeric_cmp, equal texts give 1 in both directions, so "ab" and "AB" keep their places
// whichever way the sort runs.
long text_cmp(void *a, void *b)
{
    char ta[512], tb[512];
    g_asked += 2;
    jdataview_getcelltext(g_dv, g_col, a, ta, sizeof ta);
    jdataview_getcelltext(g_dv, g_col, b, tb, sizeof tb);
    const int order = strcasecmp(ta, tb);
    return g_forwards ? order <= 0 : order >= 0;
}

class DataViewSortTest : public DataViewTest {
protected:
    // Leaves one numeric and one text column, and points g_dv at this test's view. The comparisons
    // also need g_col and g_forwards, which each test sets before it calls list_order.
    void SetUp() override
    {
        DataViewTest::SetUp();
        num_ = jdataview_addcolumn(dv_, S("num"), nullptr, 1);
        jcolumn_setnumeric(num_, 1);
        jdataview_addcolumn(dv_, S("name"), nullptr, 1);
        g_dv = dv_;
    }
    t_jcolumn *num_ = nullptr;
};

TEST_F(DataViewSortTest, NumericAndTextColumnsSortBothWays)
{
    struct Case {
        const char *name;
        const char *column;
        long forwards;
        std::vector<long> want;
    };
    // Rows 1, 2, 3 hold 3, 1, 2 and the texts "b", "A", "c".
    const Case cases[] = {
        {"numeric forwards", "num", 1, {2, 3, 1}},
        {"numeric backwards", "num", 0, {1, 3, 2}},
        {"text forwards", "name", 1, {2, 1, 3}},
        {"text backwards", "name", 0, {3, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the order 1, 2, 3, so a sort that did nothing could not pass
        // on the order left by the case before it.
        jdataview_clear(dv_);
        add({1, 2, 3});
        value("num", 1, 3);
        value("num", 2, 1);
        value("num", 3, 2);
        text("name", 1, "b");
        text("name", 2, "A");
        text("name", 3, "c");
        jdataview_sort(dv_, S(c.column), c.forwards);
        EXPECT_EQ(dvtest::rows_of(dv_, first()), c.want);
        t_jcolumn *col = jdataview_getnamedcolumn(dv_, S(c.column));
        jcolumn_setsortable(col, 0); // an unsortable column keeps its order
        // Asking for the opposite direction makes a wrongly performed sort visible: for "numeric
        // forwards" it would turn 2, 3, 1 into 1, 3, 2.
        jdataview_sort(dv_, S(c.column), !c.forwards);
        EXPECT_EQ(dvtest::rows_of(dv_, first()), c.want);
        // The next case may use the same column, so it has to be sortable again.
        jcolumn_setsortable(col, 1);
    }
}

// The expected order is checked twice, against strcasecmp run through a list and against literal
// rows, so that an error shared by the sort and the comparison would still show.
TEST_F(DataViewSortTest, TextSortFoldsCaseToLowerAndComparesBytesAsStrcasecmp)
{
    // Folded to lower case "_" sorts before letters; a prefix before the
    // longer text; "AB" ties with "ab" and keeps its place; UTF-8 bytes
    // follow ASCII.
    const char *texts[] = {"b", "B_", "a", "_", "ab", "AB", "", "\xC3\xA9", "Z", "z1", "abc"};
    std::vector<long> rows;
    for (long r = 1; r <= 11; r++) {
        rows.push_back(r);
        text("name", r, texts[r - 1]);
    }
    g_col = S("name");
    // As texts this reads "", "_", "a", "ab", "AB", "abc", "b", "B_", "Z", "z1" and the accented
    // letter. "_" is 0x5F, between "Z" (0x5A) and "a" (0x61), so folding to upper case would have
    // put it after the letters instead.
    const std::vector<long> ascending = {7, 4, 3, 5, 6, 11, 1, 2, 9, 10, 8};
    // This is not the plain reverse of the ascending order: rows 5 and 6 tie and stand as 5, 6 in
    // both.
    const std::vector<long> descending = {8, 10, 9, 2, 1, 11, 5, 6, 3, 4, 7};
    for (long forwards : {1L, 0L}) {
        SCOPED_TRACE(forwards);
        // Only the rows are removed and added again. The texts live in the client's table, keyed
        // by column and row, and serve both directions.
        jdataview_clear(dv_);
        for (long r : rows)
            jdataview_addrow(dv_, R(r));
        jdataview_sort(dv_, S("name"), forwards);
        g_forwards = forwards;
        EXPECT_EQ(dvtest::rows_of(dv_, first()), list_order(rows, text_cmp));
        EXPECT_EQ(dvtest::rows_of(dv_, first()), forwards ? ascending : descending);
    }
}

TEST_F(DataViewSortTest, TiesFollowTheListRuleInEachDirection)
{
    // Equal numbers change places forwards and keep them backwards, as the
    // per-comparison rule of lists has it.
    const std::vector<long> rows = {1, 2, 3, 4, 5, 6};
    // Indexed by row number, so entry 0 is a filler; odd rows hold 2 and even rows hold 1.
    const double values[] = {0, 2, 1, 2, 1, 2, 1};
    for (long forwards : {1L, 0L}) {
        SCOPED_TRACE(forwards);
        jdataview_clear(dv_);
        for (long r : rows) {
            jdataview_addrow(dv_, R(r));
            value("num", r, values[r]);
        }
        jdataview_sort(dv_, S("num"), forwards);
        g_col = S("num");
        g_forwards = forwards;
        EXPECT_EQ(dvtest::rows_of(dv_, first()), list_order(rows, numeric_cmp));
    }
    // The view still has the order of the last pass, which ran backwards: the 2s first (1, 3, 5),
    // then the 1s (2, 4, 6), each group in the order it was added.
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 3, 5, 2, 4, 6}));
}

TEST_F(DataViewSortTest, KeyOnceSortingGivesThePerComparisonOrderWithOneQuestionARow)
{
    // The fixed seed repeats the same thirty rounds in every run, so a round number in a failure
    // trace can be reproduced.
    std::mt19937 rng(2503);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        // Lengths run from 0 to 59, so empty and single-row sections can come up as well.
        const long n = long(rng() % 60);
        const bool numeric = round % 2;
        // Column kind changes every round and direction every second round, so four successive
        // rounds cover each pairing: round 0 is text backwards, 1 numeric backwards, 2 text
        // forwards and 3 numeric forwards.
        const long forwards = long((round / 2) % 2);
        jdataview_clear(dv_);
        std::vector<long> rows;
        for (long r = 1; r <= n; r++) {
            rows.push_back(r);
            jdataview_addrow(dv_, R(r));
            // Five possible values over up to 59 rows make ties frequent, and ties are where a
            // sort by keys could part from the per-comparison order. The short texts of a, b and c
            // in mixed case do the same for the other column.
            value("num", r, double(rng() % 5));
            std::string t(1 + rng() % 3, 'a');
            for (char &ch : t)
                ch = char((rng() % 2 ? 'a' : 'A') + rng() % 3);
            text("name", r, t);
        }
        const char *col = numeric ? "num" : "name";
        // Counting starts right before the sort, so questions asked while the rows were being
        // added do not count.
        state_.textcalls = state_.valuecalls = 0;
        jdataview_sort(dv_, S(col), forwards);
        // This has to be checked before list_order runs, since its comparisons put their questions
        // to the same client and raise the same counters.
        EXPECT_EQ(numeric ? state_.valuecalls : state_.textcalls, n);
        g_col = S(col);
        g_forwards = forwards;
        g_asked = 0;
        EXPECT_EQ(dvtest::rows_of(dv_, first()), list_order(rows, numeric ? numeric_cmp : text_cmp));
    }
}

TEST_F(DataViewSortTest, ACustomSortTellsTheClientAndCallsItsComparison)
{
    t_jcolumn *c = jdataview_addcolumn(dv_, S("custom"), nullptr, 1);
    jcolumn_setcustomsort(c, S("mycompare"));
    add({3, 1, 2});
    // The comparison takes no account of direction. Rows come out ascending although the sort
    // below asks for direction 0, which shows that the view hands the direction to the client and
    // does not reverse the result itself.
    state_.compare = [](long a, long b) { return long(a <= b); };
    jdataview_sort(dv_, S("custom"), 0);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(state_.log, (std::vector<std::string>{"sortdata"}));
    ASSERT_NE(state_.request, nullptr);
    // The client kept only the pointer it was given, so these reads rely on the request outliving
    // the call to jdataview_sort.
    EXPECT_EQ(state_.request->column, c);
    EXPECT_EQ(state_.request_direction, 0);
    EXPECT_EQ(state_.request->dataview, dv_);
    EXPECT_GT(state_.comparecalls, 0);
    // The direction is the low byte of the request's second word.
    EXPECT_EQ(offsetof(t_jdv_sortrequest, direction), sizeof(void *));
    // Together with the offset above, this pins the memory layout that clients read: direction
    // begins right after one pointer, and the whole takes four pointer-sized words.
    EXPECT_EQ(sizeof(t_jdv_sortrequest), 4 * sizeof(void *));

    // The client sorting itself: its comparison is not called.
    jcolumn_setoverridesort(c, 1);
    state_.comparecalls = 0;
    jdataview_sort(dv_, S("custom"), 1);
    EXPECT_EQ(state_.comparecalls, 0);
    // A comparison the client lacks leaves the order.
    jcolumn_setcustomsort(c, S("nosuchcompare"));
    jcolumn_setoverridesort(c, 0);
    // This comparison would produce 3, 2, 1 if it were called, so finding 1, 2, 3 afterwards
    // proves that it was not.
    state_.compare = [](long a, long b) { return long(a >= b); };
    jdataview_sort(dv_, S("custom"), 1);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2, 3}));
}

TEST_F(DataViewSortTest, AComparisonThatAddsARowKeepsItAndDoesNotDeadlock)
{
    t_jcolumn *c = jdataview_addcolumn(dv_, S("custom"), nullptr, 1);
    jcolumn_setcustomsort(c, S("mycompare"));
    add({3, 1, 2});
    t_jdataview *dv = dv_;
    bool added = false;
    // The first call changes the very section being sorted; the flag limits that to a single extra
    // row. Row 9 is expected last, behind the three sorted rows.
    state_.compare = [&](long a, long b) {
        if (!added) {
            added = true;
            jdataview_addrow(dv, R(9));
        }
        return long(a <= b);
    };
    jdataview_sort(dv_, S("custom"), 1);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2, 3, 9}));
}

TEST_F(DataViewSortTest, ANestedSortIsRefused)
{
    t_jcolumn *c = jdataview_addcolumn(dv_, S("custom"), nullptr, 1);
    jcolumn_setcustomsort(c, S("mycompare"));
    add({3, 1, 2});
    // With 9 in row 1 and no value in the others, a nested sort by "num" that went through would
    // move row 1 to the end, and the final 1, 2, 3 would not hold.
    value("num", 1, 9);
    t_jdataview *dv = dv_;
    // Every comparison tries to start another sort of the same view while the outer one is still
    // running.
    state_.compare = [&](long a, long b) {
        jdataview_sort(dv, S("num"), 1);
        return long(a <= b);
    };
    jdataview_sort(dv_, S("custom"), 1);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2, 3}));
    bool bug = false;
    // The refusal is looked for among the posted rows of kind 3, whereas the test of bad requests
    // counts kind 1.
    for (const auto &row : posts_.rows())
        bug |= row.kind == 3 && row.text.find("refused") != std::string::npos;
    EXPECT_TRUE(bug);
    EXPECT_EQ(state_.request->column, c); // the request was not overwritten
}

TEST_F(DataViewSortTest, BadSortRequestsAreRefusedWithAnError)
{
    add({2, 1});
    value("num", 1, 1);
    value("num", 2, 2);
    // One request names an unknown column and the other a direction that is neither 0 nor 1. Each
    // has to post one "sort:" error, and row order 2, 1 has to survive, although a valid sort by
    // "num" would give 1, 2.
    jdataview_sort(dv_, S("nosuch"), 1);
    jdataview_sort(dv_, S("num"), 7);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{2, 1}));
    long errors = 0;
    for (const auto &row : posts_.rows())
        errors += row.kind == 1 && row.text.find("sort:") != std::string::npos;
    EXPECT_EQ(errors, 2);
    // Sorting also sorts every other section, and the direction is kept.
    t_jdv_section *b = jdataview_newsection(dv_, "b", nullptr, nullptr, 0, 1);
    add({4, 3}, b);
    value("num", 3, 3);
    value("num", 4, 4);
    jdataview_sort(dv_, S("num"), 1);
    EXPECT_EQ(dvtest::rows_of(dv_, first()), (std::vector<long>{1, 2}));
    EXPECT_EQ(dvtest::rows_of(dv_, b), (std::vector<long>{3, 4}));
}

// ---------------------------------------------------------------- type-ahead

class TypeAheadTest : public DataViewTest {
protected:
    // In sorted order the names are alpha (row 3), beta (4), bravo (2) and delta (1). The rows are
    // added in another order, so a search that walked them as they stand would give different
    // answers.
    void SetUp() override
    {
        DataViewTest::SetUp();
        t_jcolumn *c = jdataview_addcolumn(dv_, S("name"), nullptr, 1);
        const char *names[] = {"delta", "bravo", "alpha", "beta"};
        for (long r = 1; r <= 4; r++) {
            text("name", r, names[r - 1]);
            jdataview_addrow(dv_, R(r));
        }
        jdataview_setsearchcolumn(dv_, c);
    }
    // The row type-ahead selected (0 for none), the cache freed after.
    long find(const char *typed)
    {
        // Emptying the log first makes 0 mean that this search selected nothing, not that an older
        // entry was found.
        state_.log.clear();
        std::string t = typed;
        jdataview_keynavigate(dv_, t.data());
        char empty[] = "";
        jdataview_keynavigate(dv_, empty);
        // "selected " is nine characters long, so the rest of the entry is the row number:
        // "selected 4" gives 4.
        return state_.log.empty() ? 0 : std::stol(state_.log.back().substr(9));
    }
};

TEST_F(TypeAheadTest, FindsTheLongestMatchOrTheNeighbourInSortedOrder)
{
    struct Case {
        const char *typed;
        long row;
    };
    // A text that matches nothing goes to a neighbour: "c" falls between bravo and delta and gives
    // delta, "0" lies before everything and gives alpha, "z" lies past the end and gives the last
    // name. "b" matches two names and takes the first in sorted order, beta.
    const Case cases[] = {{"b", 4},  {"br", 2}, {"BR", 2}, {"c", 1}, {"z", 1},
                          {"0", 3}, {"alpha", 3}, {"bet", 4}, {"deltax", 1}};
    for (const Case &c : cases)
        EXPECT_EQ(find(c.typed), c.row) << c.typed;
}

TEST_F(TypeAheadTest, ShowsAndSelectsTheRowInEveryComponent)
{
    dvtest::Recorder *r = show();
    r->log.clear();
    EXPECT_EQ(find("br"), 2);
    ASSERT_GE(r->log.size(), 2u);
    EXPECT_EQ(r->log[0], "(forcecellvisible)");
    // The number is the row's zero-based position, not its name: row 2 was added second, hence 1.
    EXPECT_EQ(r->log[1].substr(0, 12), "selectcell 1");
}

TEST_F(TypeAheadTest, NothingWithoutSearchColumnOrWithEveryRowInAClosedSection)
{
    jdataview_setsearchcolumn(dv_, nullptr);
    EXPECT_EQ(find("b"), 0);
    // The search column is put back so that the closed section is the only possible reason for the
    // second 0.
    jdataview_setsearchcolumn(dv_, jdataview_getnamedcolumn(dv_, S("name")));
    jdataview_section_setopen(dv_, first(), 0);
    EXPECT_EQ(find("b"), 0);
}

TEST_F(TypeAheadTest, TheCacheLastsTheBurstAndKeepsThirtyOneBytes)
{
    std::string t = "b";
    // The first key builds the cache of names. No empty string follows it, so the cache is still
    // in place when row 5 arrives.
    jdataview_keynavigate(dv_, t.data());
    state_.textcalls = 0;
    jdataview_addrow(dv_, R(5));
    text("name", 5, "bz");
    std::string bz = "bz";
    jdataview_keynavigate(dv_, bz.data());
    EXPECT_EQ(state_.textcalls, 0); // not rebuilt: row 5 unseen
    EXPECT_NE(state_.log.back(), "selected 5");
    char empty[] = "";
    // An empty string ends the burst and drops the cache; the searches below can then see the rows
    // added since.
    jdataview_keynavigate(dv_, empty);

    const std::string longname = std::string(31, 'q') + "tail";
    text("name", 6, longname);
    jdataview_addrow(dv_, R(6));
    // Name and typed text differ only after byte 31, so both are cut to the same 31 letters.
    EXPECT_EQ(find((std::string(31, 'q') + "anything").c_str()), 6);
    // A cut at 31 bytes never splits a character.
    text("name", 7, std::string(30, 'r') + "\xC3\xA9" "x");
    jdataview_addrow(dv_, R(7));
    // The accented letter would take bytes 31 and 32. As it may not be split, the kept name ends
    // after the 30 letters and equals what is typed here.
    EXPECT_EQ(find(std::string(30, 'r').c_str()), 7);
}

TEST_F(TypeAheadTest, KeysLessThanASecondApartFormOneSearch)
{
    uint32_t now = 5000;
    // The clock is passed in and reads now by reference, so the test moves time forward by
    // assignment and never waits.
    DataViewTypeAhead typing(dv_, [&] { return now; });
    t_jcolumn *c = jdataview_getnamedcolumn(dv_, S("name"));
    (void)c;
    text("name", 8, "foo");
    text("name", 9, "fo");
    jdataview_addrow(dv_, R(8));
    jdataview_addrow(dv_, R(9));
    std::vector<std::string> searched;
    for (char32_t k : {U'f', U'o', U' ', U'o'}) {
        now += 300;
        typing.key(k);
        searched.push_back(typing.text());
    }
    // The space adds nothing to the text but does not end the search either: the last "o" still
    // extends "fo" to "foo".
    EXPECT_EQ(searched, (std::vector<std::string>{"f", "fo", "fo", "foo"}));
    EXPECT_EQ(state_.log.back(), "selected 8");
    // A gap of 1200 is longer than the second allowed between keys, so "b" starts a new search and
    // does not become "foob".
    now += 1200;
    typing.key(U'b');
    EXPECT_EQ(typing.text(), "b");
    EXPECT_EQ(state_.log.back(), "selected 4");
}

} // namespace
