// The row index map of a data-view section.
#include <gtest/gtest.h>

#include <vector>

#include "dataview_support.h"
#include "dataview/indexmap.h"

using dvtest::N;
using dvtest::R;

namespace {

// Checks the two-way map between rows and their positions through its C functions. The fixture
// makes a fresh map before a test and frees it after. Tests load it with fill and read it back
// with rows, which looks a row up by position and then that position up by row, so comparing the
// result with an expected list checks both directions. Growth, refused appends, single and batch
// deletes, clearing and sorting are covered. For sorting, a linked list sorted with the same
// comparison is the reference.
class IndexMapTest : public ::testing::Test {
protected:
    void SetUp() override { map_ = indexmap_new(); }
    void TearDown() override { indexmap_free(map_); }

    // The ASSERT returns from this helper alone; after a failed append the calling test still goes
    // on.
    void fill(long n)
    {
        for (long i = 1; i <= n; i++)
            ASSERT_EQ(indexmap_append(map_, R(i)), 0);
    }
    // Rows in order, and every row's position found where it stands.
    std::vector<long> rows()
    {
        std::vector<long> out;
        for (long i = 0; i < indexmap_getsize(map_); i++) {
            void *row = indexmap_datafromindex(map_, i);
            // Starts at -1, which is no valid position, so a lookup that writes nothing cannot
            // pass for row 0.
            long at = -1;
            EXPECT_EQ(indexmap_indexfromdata(map_, row, &at), 0);
            EXPECT_EQ(at, i) << "row " << N(row);
            out.push_back(N(row));
        }
        return out;
    }
    t_indexmap *map_ = nullptr;
};

TEST_F(IndexMapTest, AppendedRowsKeepTheirPositionsPastEveryGrowth)
{
    fill(250);
    ASSERT_EQ(indexmap_getsize(map_), 250);
    std::vector<long> want;
    for (long i = 1; i <= 250; i++)
        want.push_back(i);
    EXPECT_EQ(rows(), want);
    // The valid positions are 0 to 249; one step outside at either end gives null.
    EXPECT_EQ(indexmap_datafromindex(map_, -1), nullptr);
    EXPECT_EQ(indexmap_datafromindex(map_, 250), nullptr);
}

TEST_F(IndexMapTest, ASecondAppendOfTheSameRowIsRefusedAndChangesNothing)
{
    fill(3);
    EXPECT_EQ(indexmap_append(map_, R(2)), -1);
    EXPECT_EQ(indexmap_append(map_, nullptr), -1);
    EXPECT_EQ(rows(), (std::vector<long>{1, 2, 3}));
    // Deleting it once leaves no stale entry behind.
    EXPECT_EQ(indexmap_delete(map_, R(2)), 0);
    EXPECT_EQ(indexmap_delete(map_, R(2)), -1);
    EXPECT_EQ(rows(), (std::vector<long>{1, 3}));
}

TEST_F(IndexMapTest, DeletingRenumbersTheRowsAfter)
{
    fill(10);
    ASSERT_EQ(indexmap_delete(map_, R(4)), 0); // position 3
    EXPECT_EQ(rows(), (std::vector<long>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
    // A failed lookup must leave the caller's variable alone, so the 77 has to survive.
    long at = 77;
    EXPECT_EQ(indexmap_indexfromdata(map_, R(4), &at), -1);
    EXPECT_EQ(at, 77);
}

TEST_F(IndexMapTest, DeleteMultiRemovesOnlyThePresentRowsInOneSweep)
{
    struct Case {
        const char *name;
        std::vector<long> remove;
        std::vector<long> left;
    };
    const Case cases[] = {
        {"some absent", {2, 99, 5, 100}, {1, 3, 4, 6}},
        {"all", {6, 5, 4, 3, 2, 1}, {}},
        {"none present", {7, 8}, {1, 2, 3, 4, 5, 6}},
        {"repeated", {3, 3, 1}, {2, 4, 5, 6}},
        {"first and last", {1, 6}, {2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one map, so the rows left by the last case must go before the next fill.
        indexmap_clear(map_);
        fill(6);
        std::vector<void *> remove;
        for (long r : c.remove)
            remove.push_back(R(r));
        // Absent and repeated rows are no error: {3, 3, 1} takes out 3 once and 1, returns 0 and
        // leaves 2, 4, 5, 6.
        EXPECT_EQ(indexmap_delete_multi(map_, long(remove.size()), remove.data()), 0);
        EXPECT_EQ(rows(), c.left);
    }
}

TEST_F(IndexMapTest, ClearEmptiesAndTheMapIsUsableAgain)
{
    fill(120);
    indexmap_clear(map_);
    EXPECT_EQ(indexmap_getsize(map_), 0);
    // Fails if clearing left the row-to-position side filled while the size already read 0.
    EXPECT_EQ(indexmap_indexfromdata(map_, R(1), nullptr), -1);
    fill(2);
    EXPECT_EQ(rows(), (std::vector<long>{1, 2}));
}

long always(void *, void *)
{
    // Says yes for both orders of a pair, so the result depends on how the sort merges, not on the
    // rows.
    return 1;
}
long never(void *, void *)
{
    return 0;
}
long descending(void *a, void *b)
{
    return N(a) >= N(b);
}

TEST_F(IndexMapTest, SortFollowsTheMergeRuleOfLists)
{
    struct Case {
        const char *name;
        indexmap_cmp cmp;
    };
    const Case cases[] = {{"always", always}, {"never", never}, {"descending", descending}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        indexmap_clear(map_);
        _linklist *list = linklist_new();
        linklist_flags(list, LINKLIST_FLAG_DATA);
        for (long i = 1; i <= 13; i++) {
            indexmap_append(map_, R(i));
            linklist_append(list, R(i));
        }
        indexmap_sort(map_, c.cmp);
        linklist_sort(list, c.cmp);
        // No fixed list is expected here: whatever order the list's sort gives for the same
        // comparison is right.
        std::vector<long> want;
        for (long i = 0; i < 13; i++)
            want.push_back(N(linklist_getindex(list, i)));
        EXPECT_EQ(rows(), want);
        object_free(list);
    }
    indexmap_clear(map_);
    fill(5);
    indexmap_sort(map_, always);
    EXPECT_EQ(rows(), (std::vector<long>{1, 2, 3, 4, 5}));
}

} // namespace
