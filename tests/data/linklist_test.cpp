// Linked lists: ownership flags, removal during (nested) iteration,
// reordering and searching, the class messages, and two threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "support/tracked.h"

namespace {

using kiv::as_method;

// Tracked objects that also count the "ping" messages they get.
using Counted = kivtest::Tracked;

// Adds amount to the object's count and answers the new total, so a caller can check both the
// delivery and the returned value: 3 followed by 1 answers 4.
void *counted_ping(Counted *x, void *amount)
{
    // The number travels inside a pointer argument, so it is turned back through intptr_t before
    // it is narrowed to long.
    x->pings += (long)(intptr_t)amount;
    return (void *)(intptr_t)x->pings;
}

// Builds and registers the class on the first call and hands the same pointer to later ones. The
// static local makes that initialisation run once even if threads arrive together.
kivclass *counted_class()
{
    static kivclass *c = [] {
        kivclass *k = kivtest::tracked_class_new("linklist_test_counted");
        class_addmethod(k, as_method(counted_ping), "ping", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The caller owns the new object until it is put in a list that frees its objects. One that stays
// outside a list has to be freed by the test.
Counted *counted(long id)
{
    return kivtest::tracked_new(counted_class(), id);
}

// Compared against lists in ascending order, so a test states which objects were freed and how
// often, but not in what order.
std::vector<long> freed_ids()
{
    return kivtest::tracked_freed_sorted();
}

class LinkList : public ::testing::Test {
protected:
    // Empties the record of freed objects. Tests that loop over cases call this again by hand, or
    // the ids freed in one case would show up in the next.
    void SetUp() override { kivtest::tracked_clear(); }

    // A list of counted objects with the given ids, in order.
    _linklist *make(std::initializer_list<long> ids)
    {
        // The list keeps its initial flags, under which it owns its objects, so a plain
        // object_free on the list also frees what make put in it.
        _linklist *x = linklist_new();
        for (long id : ids)
            linklist_append(x, counted(id));
        return x;
    }

    // Follows the links directly instead of using the list's own walk, so looking at the order
    // does not start an iteration or move the cursor.
    static std::vector<long> ids(_linklist *x)
    {
        std::vector<long> out;
        // An element without an object is shown as -1 instead of being dereferenced.
        for (linklistelem *e = x->head; e; e = e->next)
            out.push_back(e->thing ? static_cast<Counted *>(e->thing)->id : -1);
        return out;
    }

    // The links agree both ways and with the count.
    static void expect_sound(_linklist *x)
    {
        // prev starts as null, so the first element must have no predecessor. For an empty list
        // the loop is skipped and the last two checks demand a null tail and a count of 0.
        atom_long n = 0;
        linklistelem *prev = nullptr;
        for (linklistelem *e = x->head; e; e = e->next, n++) {
            EXPECT_EQ(e->prev, prev);
            prev = e;
        }
        EXPECT_EQ(x->tail, prev);
        EXPECT_EQ(x->count, n);
    }

    // Frees the list and every object it holds, whatever its flags.
    static void drop(_linklist *x)
    {
        // Either the list's flags or an element's own flags can keep an object alive, so both are
        // cleared before the list is freed. Tests that leave such flags set end with this instead
        // of object_free.
        linklist_flags(x, 0);
        for (linklistelem *e = x->head; e; e = e->next)
            e->flags = 0;
        object_free(x);
    }
};

// ---------------------------------------------------------------- flags

struct FlagCase {
    const char *name;
    long listflags;
    long elemflags;  // on the element holding id 2
    // Ids the list must have freed by the end, ascending. The test frees the others itself.
    std::vector<long> freed;
};

// Found by the test framework when it prints a parameter, so a failure shows the case's name
// instead of the raw bytes of the struct.
void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkListFlags : public LinkList, public ::testing::WithParamInterface<FlagCase> {};

// Runs one object through each way of leaving a list and compares what was freed with the flags in
// force. Ids 6 and 7 leave by chuck and are in no expected list, since chuck hands the object back
// whatever the flags are.
TEST_P(LinkListFlags, EachRemovalReleasesExactlyWhatTheFlagsOwn)
{
    const FlagCase &c = GetParam();
    // Every removal path, one object each: 1 deleteindex, 2 deleteobject,
    // 3 deleteobjrange, 4 prune, 5 clear, 6 chuckindex, 7 chuckobject;
    // then 8 and 9 go with the list.
    std::vector<Counted *> objs;
    // objs holds id n at index n - 1 and outlives the list, so objects the flags kept can still be
    // freed at the end.
    _linklist *x = linklist_new();
    for (long id = 1; id <= 9; id++) {
        objs.push_back(counted(id));
        linklist_append(x, objs.back());
    }
    linklist_flags(x, c.listflags);
    // Marks the element of id 2 alone. The flags belong to the element, so they must be set after
    // the append and before that element is removed.
    linklist_objptrflags(x, objs[1], c.elemflags);

    // The indexes below depend on this order. Index 0 is id 1; after ids 2, 3 and 4 have gone too,
    // the list is 5 6 7 8 9, so index 1 is id 6, and taking out 7 leaves 5 8 9.
    EXPECT_EQ(linklist_deleteindex(x, 0), 0);
    EXPECT_EQ(linklist_deleteobject(x, objs[1]), 0);
    void *range[] = {objs[2], nullptr};
    linklist_deleteobjrange(x, range);
    linklist_prune(
        x, [](void *o, void *) -> long { return static_cast<Counted *>(o)->id == 4; }, nullptr,
        0);
    EXPECT_EQ(linklist_chuckindex(x, 1), 1);      // id 6
    EXPECT_EQ(linklist_chuckobject(x, objs[6]), 0);
    EXPECT_EQ(ids(x), (std::vector<long>{5, 8, 9}));
    linklist_chuckindex(x, 1);  // 8 and 9 leave and come back: the list
    linklist_chuckindex(x, 1);  // is cleared with 5 alone, then freed
    linklist_clear(x);
    linklist_append(x, objs[7]);
    linklist_append(x, objs[8]);
    object_free(x);

    EXPECT_EQ(freed_ids(), c.freed) << c.name;
    // What the list kept now belongs to the test. Freeing just the ids missing from the expected
    // set avoids both a leak and a double free.
    std::set<long> gone(c.freed.begin(), c.freed.end());
    for (long id = 1; id <= 9; id++)
        if (!gone.count(id))
            object_free(objs[id - 1]);
}

// List flags 1 and 2 keep every object, while the same bits on one element keep only id 2. Bit 4
// on an element changes nothing, so that case expects the same ids as the first.
INSTANTIATE_TEST_SUITE_P(
    Flags, LinkListFlags,
    ::testing::Values(FlagCase{"owned objects", 0, 0, {1, 2, 3, 4, 5, 8, 9}},
                      FlagCase{"element kept by flag 1", 0, 1, {1, 3, 4, 5, 8, 9}},
                      FlagCase{"element kept by flag 2", 0, 2, {1, 3, 4, 5, 8, 9}},
                      FlagCase{"objects not owned", 1, 0, {}},
                      FlagCase{"opaque data", 2, 0, {}},
                      FlagCase{"element flag 4 means nothing", 0, 4, {1, 2, 3, 4, 5, 8, 9}}),
    [](const auto &info) {
        // Test names may not contain spaces, so they become underscores: "opaque data" turns into
        // opaque_data.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// Flag 4 frees memory blocks: a leak or a double free here is reported by
// the sanitizer, and blocks kept by flag 1 on their element stay usable.
TEST_F(LinkList, MemoryBlocksAreFreedWithSysmemUnlessTheElementKeepsThem)
{
    _linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_MEMORY);
    std::vector<char *> blocks;
    for (int i = 0; i < 5; i++) {
        blocks.push_back(static_cast<char *>(sysmem_newptr(32)));
        linklist_append(x, blocks.back());
    }
    // Set while all five blocks are still listed. The flag goes to the last element, which stays
    // in place until the list itself is freed.
    linklist_objptrflags(x, blocks[4], LINKLIST_FLAG_NOFREE);
    // Each removal shifts the rest forward: index 0 is blocks[0] here, and after blocks[1] has
    // been deleted by pointer, index 0 is blocks[2].
    linklist_deleteindex(x, 0);
    linklist_deleteobject(x, blocks[1]);
    linklist_chuckindex(x, 0);  // blocks[2]: the test frees it
    object_free(x);             // frees blocks[3], keeps blocks[4]
    blocks[4][0] = 'k';
    sysmem_freeptr(blocks[2]);
    sysmem_freeptr(blocks[4]);
}

TEST_F(LinkList, ChuckFreesTheListButNoObject)
{
    _linklist *x = make({1, 2, 3});
    std::vector<Counted *> objs;
    // The pointers are copied out first, because chuck destroys the elements that lead to them and
    // the test must free the objects afterwards.
    for (linklistelem *e = x->head; e; e = e->next)
        objs.push_back(static_cast<Counted *>(e->thing));
    linklist_chuck(x);
    EXPECT_TRUE(freed_ids().empty());
    for (Counted *o : objs)
        object_free(o);
    EXPECT_EQ(freed_ids(), (std::vector<long>{1, 2, 3}));
}

// ----------------------------------------------------- order and positions

TEST_F(LinkList, InsertIndexClampsToTheEnds)
{
    // answer is the position where the object landed, not the index asked for: with three
    // elements, -5 gives 0 and 10 gives 3, which is the append position.
    struct Case {
        atom_long index;
        atom_long answer;
        std::vector<long> order;
    } cases[] = {
        {-5, 0, {9, 1, 2, 3}}, {0, 0, {9, 1, 2, 3}}, {1, 1, {1, 9, 2, 3}},
        {2, 2, {1, 2, 9, 3}},  {3, 3, {1, 2, 3, 9}}, {10, 3, {1, 2, 3, 9}},
    };
    for (const Case &c : cases) {
        _linklist *x = make({1, 2, 3});
        EXPECT_EQ(linklist_insertindex(x, counted(9), c.index), c.answer) << c.index;
        EXPECT_EQ(ids(x), c.order) << c.index;
        expect_sound(x);
        object_free(x);
    }
}

TEST_F(LinkList, RotateMovesTailOrHeadAround)
{
    // A positive n moves the tail to the front n times, a negative one moves the head to the back.
    // Whole turns cancel out: with three elements 4 acts like 1, and 2 gives 3 1 2 and then 2 3 1,
    // the same as -1.
    struct Case {
        atom_long n;
        std::vector<long> order;
    } cases[] = {
        {1, {3, 1, 2}},  {-1, {2, 3, 1}}, {4, {3, 1, 2}},   {-4, {2, 3, 1}},
        {3, {1, 2, 3}},  {0, {1, 2, 3}},  {2, {2, 3, 1}},
    };
    for (const Case &c : cases) {
        _linklist *x = make({1, 2, 3});
        linklist_rotate(x, c.n);
        EXPECT_EQ(ids(x), c.order) << c.n;
        expect_sound(x);
        object_free(x);
    }
    // With one element every rotation is a whole turn, and the element must not end up linked to
    // itself.
    _linklist *one = make({1});
    linklist_rotate(one, 5);
    EXPECT_EQ(ids(one), (std::vector<long>{1}));
    object_free(one);
}

TEST_F(LinkList, ReverseSwapAndShuffleKeepEveryObject)
{
    _linklist *x = make({1, 2, 3, 4, 5});
    linklist_reverse(x);
    EXPECT_EQ(ids(x), (std::vector<long>{5, 4, 3, 2, 1}));
    expect_sound(x);

    // After the reverse, index 0 holds id 5. The swap then brings id 1 to the head, and the flag
    // is expected on the head element, not on the one id 5 moved to.
    linklist_objptrflags(x, linklist_getindex(x, 0), LINKLIST_FLAG_NOFREE);
    linklist_swap(x, 0, 4);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 4, 3, 2, 5}));
    EXPECT_EQ(x->head->flags, LINKLIST_FLAG_NOFREE) << "element flags stay with the position";
    // Left in place, this flag would keep an object alive when the list is freed below, and it
    // would leak.
    x->head->flags = 0;
    // The list has indexes 0 to 4, so 5 is just past the end. One bad index is enough to make the
    // whole swap do nothing.
    linklist_swap(x, 0, 5);  // outside: nothing
    linklist_swap(x, -1, 2);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 4, 3, 2, 5}));

    linklist_shuffle(x);
    // The shuffled order cannot be predicted, so the sorted ids are compared: none lost, none
    // doubled.
    std::vector<long> after = ids(x);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<long>{1, 2, 3, 4, 5}));
    expect_sound(x);
    object_free(x);
}

// Answers whether a may stand before b. Equal tens count as true: 31 and 32 both give 3, so either
// may come first and the sort keeps them as they were.
long by_id_le(void *a, void *b)
{
    return static_cast<Counted *>(a)->id / 10 <= static_cast<Counted *>(b)->id / 10;
}

// The strict form: objects with equal tens answer false in both directions.
long by_id_lt(void *a, void *b)
{
    return static_cast<Counted *>(a)->id / 10 < static_cast<Counted *>(b)->id / 10;
}

// Ids compare by their tens; the units tell equal objects apart.
TEST_F(LinkList, SortIsStableWhenCompareAnswersTrueForEqualObjects)
{
    // Within each tens group the units already rise in list order, so a stable sort gives fully
    // ascending ids, and any swap of equals would show.
    _linklist *x = make({31, 10, 20, 32, 11, 21, 33, 12});
    linklist_sort(x, by_id_le);
    EXPECT_EQ(ids(x), (std::vector<long>{10, 11, 12, 20, 21, 31, 32, 33}));
    EXPECT_EQ(linklist_issorted(x, by_id_le), 1);
    expect_sound(x);
    object_free(x);

    // 11 and 12 both compare as 1, so the strict test is false and the right one is taken first.
    // For the same reason linklist_issorted answers 0 for equal neighbours under this compare,
    // however they are ordered.
    _linklist *y = make({11, 12});
    linklist_sort(y, by_id_lt);
    EXPECT_EQ(ids(y), (std::vector<long>{12, 11})) << "a strict compare takes the right one";
    EXPECT_EQ(linklist_issorted(y, by_id_lt), 0);
    expect_sound(y);
    object_free(y);

    // With no pair of neighbours to fail the test, an empty list counts as sorted, and so does a
    // null one.
    _linklist *empty = linklist_new();
    linklist_sort(empty, by_id_le);
    EXPECT_EQ(linklist_issorted(empty, by_id_lt), 1);
    EXPECT_EQ(linklist_issorted(nullptr, by_id_lt), 1);
    object_free(empty);
}

TEST_F(LinkList, SortLargeListMatchesStableSort)
{
    _linklist *x = linklist_new();
    std::vector<long> want;
    for (long i = 0; i < 1000; i++) {
        // The part above the units runs through all of 0 to 996 before it repeats, so 1000 entries
        // give exactly three ties: i = 0 and 997 make ids 0 and 7, 1 and 998 make 9401 and 9408, 2
        // and 999 make 8832 and 8839.
        long id = (i * 7919) % 997 * 10 + i % 10;
        want.push_back(id);
        linklist_append(x, counted(id));
    }
    // std::stable_sort requires a strict compare, while linklist_sort needs one that is true for
    // equals. Each form keeps ties in insertion order for its own algorithm, so the results must
    // match.
    std::stable_sort(want.begin(), want.end(), [](long a, long b) { return a / 10 < b / 10; });
    linklist_sort(x, by_id_le);
    EXPECT_EQ(ids(x), want);
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, InsertSortedPlacesBeforeTheFirstThatCompares)
{
    _linklist *x = make({10, 30});
    // The new object is the first argument of the compare. For 20 against 10, 2 <= 1 is false;
    // against 30, 2 <= 3 is true, so it goes in at index 1. 40 compares true with none and lands
    // at the end.
    EXPECT_EQ(linklist_insert_sorted(x, counted(20), by_id_le), 1);
    EXPECT_EQ(linklist_insert_sorted(x, counted(40), by_id_le), 3);
    EXPECT_EQ(linklist_insert_sorted(x, counted(5), by_id_le), 0);
    EXPECT_EQ(ids(x), (std::vector<long>{5, 10, 20, 30, 40}));
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, InsertAndMoveAroundExistingObjects)
{
    _linklist *x = make({1, 2, 3});
    void *one = linklist_getindex(x, 0);
    void *three = linklist_getindex(x, 2);
    Counted *nine = counted(9);
    EXPECT_NE(linklist_insertafterobjptr(x, nine, three), nullptr);  // after the tail
    EXPECT_NE(linklist_insertbeforeobjptr(x, counted(8), one), nullptr);
    EXPECT_EQ(ids(x), (std::vector<long>{8, 1, 2, 3, 9}));
    // stray is never put in the list and serves as an anchor that cannot be found.
    Counted *stray = counted(7);
    Counted *six = counted(6);
    // A missing anchor answers null and inserts nothing, so six still belongs to the test and is
    // freed at the end with stray.
    EXPECT_EQ(linklist_insertafterobjptr(x, six, stray), nullptr);
    EXPECT_EQ(linklist_getsize(x), 5);

    // The order goes from 8 1 2 3 9 to 8 2 3 9 1: the object leaves its old place and becomes the
    // new tail.
    EXPECT_NE(linklist_moveafterobjptr(x, one, nine), nullptr);
    EXPECT_EQ(ids(x), (std::vector<long>{8, 2, 3, 9, 1}));
    EXPECT_NE(linklist_movebeforeobjptr(x, nine, linklist_getindex(x, 0)), nullptr);
    EXPECT_EQ(ids(x), (std::vector<long>{9, 8, 2, 3, 1}));
    // Moving an object next to itself counts as success and leaves the order alone, unlike the
    // missing anchor below, which answers null.
    EXPECT_NE(linklist_moveafterobjptr(x, nine, nine), nullptr);
    EXPECT_EQ(ids(x), (std::vector<long>{9, 8, 2, 3, 1}));
    EXPECT_EQ(linklist_movebeforeobjptr(x, nine, stray), nullptr);
    expect_sound(x);
    object_free(six);
    object_free(stray);
    object_free(x);
}

TEST_F(LinkList, DeleteObjRangeWalksForwardWhateverLaterEntriesName)
{
    _linklist *x = make({1, 2, 3, 4});  // W X Y Z
    Counted *q = counted(99);
    // Only the first entry is looked up. Each later one just counts a further element, so q, which
    // is not in the list, stands for id 3 here. The null ends the array.
    void *range[] = {linklist_getindex(x, 1), q, nullptr};
    linklist_deleteobjrange(x, range);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 4}));
    EXPECT_EQ(freed_ids(), (std::vector<long>{2, 3}));
    // The list is now 1 4, so index 1 is the tail. The two further entries find no element left,
    // and only id 4 is removed.
    void *tail[] = {linklist_getindex(x, 1), q, q, nullptr};  // stops at the end
    linklist_deleteobjrange(x, tail);
    EXPECT_EQ(ids(x), (std::vector<long>{1}));
    expect_sound(x);
    object_free(q);
    object_free(x);
}

TEST_F(LinkList, ReadingOperationsAndTheirMisses)
{
    // Two different objects share id 2. The callbacks match by id and find both, while calls that
    // take an object match the pointer and find the first.
    _linklist *x = make({1, 2, 3, 2});
    void *two = linklist_getindex(x, 1);
    EXPECT_EQ(linklist_getindex(x, -1), nullptr);
    EXPECT_EQ(linklist_getindex(x, 4), nullptr);
    EXPECT_EQ(linklist_objptr2index(x, two), 1);
    EXPECT_EQ(linklist_objptr2index(x, nullptr), -1);
    EXPECT_EQ(linklist_getsize(nullptr), 0);
    EXPECT_EQ(linklist_getindex(nullptr, 0), nullptr);
    EXPECT_EQ(linklist_append(nullptr, two), -1);

    void *found = nullptr;
    auto is_two = [](void *o, void *) -> long { return static_cast<Counted *>(o)->id == 2; };
    EXPECT_EQ(linklist_findfirst(x, &found, is_two, nullptr), 1);
    EXPECT_EQ(found, two);
    // The result list is created by linklist_findall when something matches. With no match the
    // pointer is set to null, which also replaces the stale pointer left by the chuck.
    _linklist *all = nullptr;
    linklist_findall(x, &all, is_two, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(ids(all), (std::vector<long>{2, 2}));
    // The result holds the same objects as x, so it is chucked. Freeing it normally would release
    // objects that x still owns.
    linklist_chuck(all);
    linklist_findall(x, &all, [](void *, void *) -> long { return 0; }, nullptr);
    EXPECT_EQ(all, nullptr);

    void *array[8];
    EXPECT_EQ(linklist_makearray(x, array, 8), 4);
    // The third argument caps what is written: two of the four objects fit, and the answer is the
    // number stored.
    EXPECT_EQ(linklist_makearray(x, array, 2), 2);
    EXPECT_EQ(array[1], two);
    atom atoms[8];
    EXPECT_EQ(linklist_makeatomarray(x, 8, atoms), 4);
    EXPECT_EQ(atoms[1].type, A_OBJ);
    EXPECT_EQ(atoms[1].value.obj, two);
    _linklist *empty = linklist_new();
    EXPECT_EQ(linklist_makearray(empty, array, 8), -1);
    EXPECT_EQ(linklist_makeatomarray(empty, 8, atoms), -1);
    EXPECT_EQ(linklist_makearray(x, nullptr, 8), -1);
    object_free(empty);

    // The object is already listed, so the size stays at 4.
    linklist_append_unique(x, two);
    EXPECT_EQ(linklist_getsize(x), 4);
    Counted *five = counted(5);
    // After this the list owns five, and two belongs to the test. The second call finds no two to
    // replace and answers -1.
    EXPECT_EQ(linklist_substitute(x, two, five), 0);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 5, 3, 2}));
    EXPECT_EQ(linklist_substitute(x, two, five), -1);
    linklist_deleteindex(x, 3);  // the other 2
    EXPECT_EQ(freed_ids(), (std::vector<long>{2})) << "a substituted object is not released";
    object_free(two);
    object_free(x);
}

TEST_F(LinkList, NextPrevAndLastWalkThroughTheCursor)
{
    _linklist *x = make({1, 2, 3});
    void *o = nullptr;
    linklist_last(x, &o);
    EXPECT_EQ(static_cast<Counted *>(o)->id, 3);
    EXPECT_EQ(x->cursor, x->tail);
    std::vector<long> back;
    // o is both the object to start from and the place for the answer. Going back from the head
    // stores null, which ends the loop.
    for (; o; linklist_prev(x, o, &o))
        back.push_back(static_cast<Counted *>(o)->id);
    EXPECT_EQ(back, (std::vector<long>{3, 2, 1}));

    o = linklist_getindex(x, 0);
    std::vector<long> fwd;
    for (; o; linklist_next(x, o, &o))
        fwd.push_back(static_cast<Counted *>(o)->id);
    EXPECT_EQ(fwd, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(x->cursor, nullptr) << "next from the tail clears the cursor";

    Counted *stray = counted(9);
    // An object the list does not hold has no successor, so o is overwritten with null.
    linklist_next(x, stray, &o);
    EXPECT_EQ(o, nullptr);
    object_free(stray);
    object_free(x);
}

TEST_F(LinkList, FlagsAndElementFlags)
{
    _linklist *x = make({1, 2});
    void *two = linklist_getindex(x, 1);
    linklist_flags(x, LINKLIST_FLAG_NOFREE);
    EXPECT_EQ(linklist_getflags(x), LINKLIST_FLAG_NOFREE);
    linklist_objptrflags(x, two, LINKLIST_FLAG_DATA);
    EXPECT_EQ(linklist_getobjptrflags(x, two), LINKLIST_FLAG_DATA);
    EXPECT_EQ(linklist_getobjptrflags(x, nullptr), 0);
    // Read-only mode does not show in linklist_getflags, and reading the size still works while it
    // is on.
    linklist_readonly(x, 1);
    EXPECT_EQ(linklist_getflags(x), LINKLIST_FLAG_NOFREE);
    EXPECT_EQ(linklist_getsize(x), 2);
    linklist_readonly(x, 0);
    drop(x);
}

// --------------------------------------------------------------- messages

TEST_F(LinkList, MethodAllSendsOnlyToObjectLists)
{
    // Lists flagged 2 or 4 hold plain data, so no message may be sent to their contents. The other
    // two deliver 3 to each object; linklist_methodindex then adds 1 to the second and answers 4,
    // or null if nothing was sent.
    struct Case {
        long flags;
        long pings;
    } cases[] = {{0, 3}, {1, 3}, {2, 0}, {4, 0}};
    for (const Case &c : cases) {
        _linklist *x = make({1, 2});
        linklist_flags(x, c.flags);
        linklist_methodall(x, gensym("ping"), (void *)(intptr_t)3);
        auto *first = static_cast<Counted *>(linklist_getindex(x, 0));
        auto *second = static_cast<Counted *>(linklist_getindex(x, 1));
        EXPECT_EQ(first->pings, c.pings) << c.flags;
        EXPECT_EQ(second->pings, c.pings) << c.flags;
        EXPECT_EQ(linklist_methodindex(x, 1, gensym("ping"), (void *)(intptr_t)1),
                  c.pings ? (void *)(intptr_t)4 : nullptr)
            << c.flags;
        drop(x);
    }
}

TEST_F(LinkList, OperationsAreMessagesOfTheClass)
{
    _linklist *x = linklist_new();
    EXPECT_EQ(object_classname(x), gensym("linklist"));
    Counted *one = counted(1);
    Counted *two = counted(2);
    // Numeric answers come back as pointers. The list is 1 after the append and 2 1 after the
    // insert at index 0, so index 1 is one and the reverse gives 1 2.
    EXPECT_EQ(object_method(x, gensym("append"), one), (void *)1);
    EXPECT_EQ(object_method(x, gensym("insert"), two, (void *)0), (void *)0);
    EXPECT_EQ(object_method(x, gensym("getsize")), (void *)2);
    EXPECT_EQ(object_method(x, gensym("getindex"), (void *)1), one);
    object_method(x, gensym("reverse"));
    EXPECT_EQ(ids(x), (std::vector<long>{1, 2}));
    object_method(x, gensym("methodall"), gensym("ping"), (void *)5);
    EXPECT_EQ(one->pings, 5);
    EXPECT_EQ(object_method(x, gensym("delete"), (void *)0), (void *)0);
    EXPECT_EQ(freed_ids(), (std::vector<long>{1}));
    EXPECT_EQ(object_method(x, gensym("isiterating")), (void *)0);
    // Frees the list and leaves id 2 alive, so the test frees it next. Id 1 already went with the
    // delete.
    object_method(x, gensym("chuck"));
    object_free(two);
}

// --------------------------------------------------- removal while walking

struct Walk {
    _linklist *list;
    // Ids in the order visited, including those whose object was freed during the visit.
    std::vector<long> seen;
    // May be empty, in which case the walk only records. It receives the Walk so that it can reach
    // the list it is changing.
    std::function<void(Walk &, Counted *)> body;
};

// The callback handed to the list's walking functions, with a Walk as its argument. It answers 0,
// which a walk that can stop early takes as a request to go on.
long walk_step(void *o, void *arg)
{
    auto *w = static_cast<Walk *>(arg);
    auto *c = static_cast<Counted *>(o);
    // Recorded before the body runs, since the body may delete c.
    w->seen.push_back(c->id);
    if (w->body)
        w->body(*w, c);
    return 0;
}

TEST_F(LinkList, DeletingTheVisitedElementUnlinksItAtOnce)
{
    _linklist *x = make({1, 2, 3, 4});
    std::vector<atom_long> sizes;
    Walk w{x, {}, [&](Walk &w, Counted *c) {
               if (c->id % 2 == 0)
                   linklist_deleteobject(w.list, c);
               // Taken after a possible delete: id 1 sees 4, id 2 removes itself and sees 3, id 3
               // sees 3, id 4 removes itself and sees 2.
               sizes.push_back(linklist_getsize(w.list));
           }};
    linklist_funall(x, walk_step, &w);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(sizes, (std::vector<atom_long>{4, 3, 3, 2}));
    EXPECT_EQ(freed_ids(), (std::vector<long>{2, 4}));
    EXPECT_EQ(ids(x), (std::vector<long>{1, 3}));
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, DeletingALaterElementDefersItToTheSweep)
{
    _linklist *x = make({1, 2, 3, 4});
    atom_long answer = 0;
    std::vector<long> freed_during;
    Walk w{x, {}, [&](Walk &w, Counted *c) {
               if (c->id == 1) {
                   // Index 2 is id 3, which the walk has not reached. The answer is -1 and the
                   // element stays in the count until the walk ends, but its object is freed now
                   // and must not be visited.
                   answer = linklist_deleteindex(w.list, 2);
                   freed_during = freed_ids();
                   EXPECT_EQ(linklist_getsize(w.list), 4);
                   EXPECT_NE(linklist_isiterating(w.list), 0);
               }
           }};
    linklist_funall(x, walk_step, &w);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(freed_during, (std::vector<long>{3})) << "the object goes at once";
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2, 4}));
    EXPECT_EQ(linklist_getsize(x), 3);
    EXPECT_EQ(linklist_isiterating(x), 0);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 2, 4}));
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, AppendingDuringAWalkIsSeenUnlessOnTheLastElement)
{
    _linklist *x = make({1, 2});
    // The append at id 1 lands behind id 2 and is still reached. Id 10 is the last element when
    // its step starts, so the 20 added there is not visited.
    Walk w{x, {}, [&](Walk &w, Counted *c) {
               if (c->id == 1)
                   linklist_append(w.list, counted(10));
               if (c->id == 10)
                   linklist_append(w.list, counted(20));
           }};
    linklist_funall(x, walk_step, &w);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2, 10}));
    EXPECT_EQ(ids(x), (std::vector<long>{1, 2, 10, 20}));
    object_free(x);
}

TEST_F(LinkList, ClearingDuringAWalkEmptiesAtOnceAndFreesEverythingAfter)
{
    _linklist *x = make({1, 2, 3, 4});
    Walk w{x, {}, [&](Walk &w, Counted *c) {
               if (c->id == 2) {
                   // The list is empty and usable straight away. Id 7, added next, belongs to the
                   // new contents: the running walk does not visit it, and the final sweep does
                   // not free it.
                   linklist_clear(w.list);
                   EXPECT_EQ(linklist_getsize(w.list), 0);
                   linklist_append(w.list, counted(7));  // a fresh list meanwhile
               }
           }};
    linklist_funall(x, walk_step, &w);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2})) << "no further calls";
    EXPECT_EQ(freed_ids(), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(ids(x), (std::vector<long>{7}));
    EXPECT_EQ(x->orphans, nullptr) << "the cut-off elements are freed by the sweep";
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, ClearingInsideNestedWalksIsSafe)
{
    _linklist *x = make({1, 2, 3});
    int inner_calls = 0;
    // The inner walk clears the list while the outer one stands on id 2 as well. Both must end
    // there, so each records 1 2 and id 3 is visited by neither.
    Walk inner{x, {}, [&](Walk &w, Counted *c) {
                   inner_calls++;
                   if (c->id == 2)
                       linklist_clear(w.list);
               }};
    Walk outer{x, {}, [&](Walk &, Counted *c) {
                   if (c->id == 2)
                       linklist_funall(x, walk_step, &inner);
               }};
    linklist_funall(x, walk_step, &outer);
    EXPECT_EQ(outer.seen, (std::vector<long>{1, 2}));
    EXPECT_EQ(inner.seen, (std::vector<long>{1, 2}));
    EXPECT_EQ(freed_ids(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(linklist_getsize(x), 0);
    object_free(x);
}

// The inner walk stands on the element the outer walk stands on, or on the
// one the outer walk goes on with, and deletes it: the element must live
// until the outer walk has moved past it.
TEST_F(LinkList, NestedWalkNeverFreesAnElementTheOuterWalkHolds)
{
    struct Case {
        long outer_on;  // the inner walk starts while the outer stands here
        long victim;    // and deletes this one when it reaches it
        std::vector<long> outer_seen;
    } cases[] = {
        {2, 2, {1, 2, 3, 4}},  // the outer walk's current element
        {2, 3, {1, 2, 4}},     // its successor: skipped, not freed under it
        {1, 1, {1, 2, 3, 4}},  // the head
        {4, 4, {1, 2, 3, 4}},  // the tail: nothing follows
        {1, 3, {1, 2, 4}},     // held by nobody else: unlinked at once
    };
    for (const Case &c : cases) {
        // Resets the freed ids for each case, so the check below sees this case's victim alone.
        SetUp();
        _linklist *x = make({1, 2, 3, 4});
        Walk inner{x, {}, [&](Walk &w, Counted *o) {
                       if (o->id == c.victim)
                           linklist_deleteobject(w.list, o);
                   }};
        // Starts the inner walk from inside the outer step. For the pair 2 and 3 the inner walk
        // visits every element and deletes 3 on the way, and the outer walk then goes from 2 to 4.
        Walk outer{x, {}, [&](Walk &, Counted *o) {
                       if (o->id == c.outer_on)
                           linklist_funall(x, walk_step, &inner);
                   }};
        linklist_funall(x, walk_step, &outer);
        EXPECT_EQ(outer.seen, c.outer_seen) << c.outer_on << "/" << c.victim;
        EXPECT_EQ(freed_ids(), std::vector<long>{c.victim}) << c.victim;
        EXPECT_EQ(linklist_getsize(x), 3) << c.victim;
        // Once both walks have ended the list must hold no record of them, or a later removal
        // would be deferred with no walk left to finish it.
        EXPECT_EQ(x->walks, nullptr);
        EXPECT_EQ(x->current, nullptr);
        expect_sound(x);
        object_free(x);
    }
}

// A prune whose test runs a nested walk that deletes the element the prune
// stands on: the prune must neither touch a freed element nor release the
// object a second time.
TEST_F(LinkList, NestedDeleteUnderPruneReleasesOnce)
{
    _linklist *x = make({1, 2, 3});
    // The prune test is a lambda without captures, so that it converts to a plain function
    // pointer. The list and the inner walk therefore reach it through the argument.
    struct Ctx {
        _linklist *x;
        Walk inner;
    } ctx{x, Walk{x, {}, [](Walk &w, Counted *o) {
                      if (o->id == 2)
                          linklist_deleteobject(w.list, o);
                  }}};
    linklist_prune(
        x,
        [](void *o, void *arg) -> long {
            auto *cx = static_cast<Ctx *>(arg);
            if (static_cast<Counted *>(o)->id != 2)
                return 0;
            // Deletes id 2 while the prune stands on it. The answer 1 that follows asks the prune
            // to remove the same element again, and the object must still be released once.
            linklist_funall(cx->x, walk_step, &cx->inner);
            return 1;
        },
        &ctx, 0);
    EXPECT_EQ(freed_ids(), (std::vector<long>{2}));
    EXPECT_EQ(ids(x), (std::vector<long>{1, 3}));
    expect_sound(x);
    object_free(x);
}

TEST_F(LinkList, PruneSurvivesATestThatDeletesItsOwnElement)
{
    _linklist *x = make({1, 2, 3, 4});
    struct Ctx {
        _linklist *x;
        int calls;
    } ctx{x, 0};
    linklist_prune(
        x,
        [](void *o, void *arg) -> long {
            auto *cx = static_cast<Ctx *>(arg);
            cx->calls++;
            // The id is copied before the delete, because o may be gone by the time the answer is
            // worked out.
            long id = static_cast<Counted *>(o)->id;
            if (id == 2)
                linklist_deleteobject(cx->x, o);  // gone before prune acts
            return id % 2 == 0;
        },
        &ctx, 0);
    EXPECT_EQ(ctx.calls, 4);
    EXPECT_EQ(freed_ids(), (std::vector<long>{2, 4})) << "each released once";
    EXPECT_EQ(ids(x), (std::vector<long>{1, 3}));
    expect_sound(x);

    // With flag 1 the prune hands the objects back instead of freeing them, so their pointers are
    // saved first and freed at the end.
    void *left[] = {linklist_getindex(x, 0), linklist_getindex(x, 1)};
    linklist_prune(
        x, [](void *, void *) -> long { return 1; }, nullptr, 1);
    EXPECT_EQ(linklist_getsize(x), 0);
    EXPECT_EQ(freed_ids(), (std::vector<long>{2, 4})) << "flag 1 only unlinks";
    object_free(x);
    for (void *o : left)
        object_free(o);
}

TEST_F(LinkList, FunallBreakStopsAtTheFirstTrueCall)
{
    _linklist *x = make({1, 2, 3});
    Walk w{x, {}, nullptr};
    // Unlike walk_step it answers true at id 2. The same callback is given to both functions to
    // show that linklist_funall ignores the answer.
    auto stop_at_two = [](void *o, void *arg) -> long {
        walk_step(o, arg);
        return static_cast<Counted *>(o)->id == 2;
    };
    EXPECT_EQ(linklist_funall_break(x, stop_at_two, &w), 1);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2}));
    w.seen.clear();
    EXPECT_EQ(linklist_funall(x, stop_at_two, &w), 0);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2, 3})) << "funall never stops early";
    EXPECT_EQ(linklist_funall_break(x, [](void *, void *) -> long { return 0; }, nullptr), 0);
    // Passes on the callback's answer: index 2 holds id 3, which gives 30. Index 3 is outside, so
    // the callback is not run and the answer is 0, not 1.
    EXPECT_EQ(linklist_funindex(x, 2, [](void *o, void *) -> long {
                  return static_cast<Counted *>(o)->id * 10;
              }, nullptr),
              30);
    EXPECT_EQ(linklist_funindex(x, 3, [](void *, void *) -> long { return 1; }, nullptr), 0);
    object_free(x);
}

TEST_F(LinkList, ReadOnlyListWalksDeferEveryRemoval)
{
    _linklist *x = make({1, 2, 3});
    linklist_readonly(x, 1);
    // Deletes the element being visited, which a normal list would unlink at once. Here the walk
    // must still reach id 3, release id 2 once and leave sound links.
    Walk w{x, {}, [&](Walk &w, Counted *c) {
               if (c->id == 2)
                   linklist_deleteobject(w.list, c);
           }};
    linklist_funall(x, walk_step, &w);
    EXPECT_EQ(w.seen, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(freed_ids(), (std::vector<long>{2}));
    EXPECT_EQ(ids(x), (std::vector<long>{1, 3}));
    expect_sound(x);
    linklist_readonly(x, 0);
    object_free(x);
}

// --------------------------------------------------------------- threads

// Two threads append, delete, walk and prune one list; a walking thread
// deletes what the other is walking over. The sanitizer reports any use of
// a freed element; the final count must match the links.
TEST_F(LinkList, TwoThreadsChangeAndWalkOneList)
{
    _linklist *x = linklist_new();
    // Plain memory blocks stand in for objects, so every release is a real free that the sanitizer
    // can track.
    linklist_flags(x, LINKLIST_FLAG_MEMORY);
    constexpr int kRounds = 4000;
    // Holds both workers until the second has arrived, so that their rounds overlap.
    std::latch start(2);
    auto worker = [&](int seed) {
        start.arrive_and_wait();
        // Unsigned, so that the multiplication below may wrap. Each thread has its own seed and a
        // repeatable series of operations; only the interleaving varies.
        unsigned r = (unsigned)seed;
        for (int i = 0; i < kRounds; i++) {
            r = r * 1103515245u + 12345u;
            // Uses the upper bits, because the low bits of this kind of generator repeat after
            // very few steps.
            switch ((r >> 16) % 6) {
            case 0:
            case 1:
                linklist_append(x, sysmem_newptr(16));
                break;
            case 2:
                linklist_deleteindex(x, (atom_long)((r >> 8) % 8));
                break;
            case 3:
                linklist_funall(
                    x,
                    [](void *, void *arg) -> long {
                        // Deletes the head at each step, which may be the element this walk or the
                        // other thread's walk stands on. The callback leaves its own object
                        // argument untouched, since the block may already be freed.
                        linklist_deleteindex(static_cast<_linklist *>(arg), 0);
                        return 0;
                    },
                    x);
                break;
            case 4:
                // Chooses by the address alone and does not read the block.
                linklist_prune(
                    x, [](void *o, void *) -> long { return ((uintptr_t)o >> 4) % 3 == 0; },
                    nullptr, 0);
                break;
            default:
                linklist_insertindex(x, sysmem_newptr(16), (atom_long)((r >> 8) % 4));
                break;
            }
        }
    };
    std::thread a(worker, 1);
    std::thread b(worker, 2);
    a.join();
    b.join();
    // Checked after both joins: expect_sound reads the links without a lock, so no other thread
    // may be using the list.
    EXPECT_EQ(linklist_isiterating(x), 0);
    expect_sound(x);
    object_free(x);
}

} // namespace

namespace {

// Another thread removes the element a walk stands on while the walk's
// step still uses its object: the object must outlive the step and go at
// the end of the walk, once.
class LinkListThreadTest : public LinkList {};

TEST_F(LinkListThreadTest, RemovingUnderAnotherThreadsWalkKeepsTheObjectUntilTheWalkEnds)
{
    const struct {
        const char *name;
        void (*remove)(_linklist *x, void *standing);
        // Three cases remove id 2 alone and free nothing yet. Clear frees 1 and 3 at once but must
        // hold back 2, which the walk is using.
        std::vector<long> freed_at_once;   // before the walk moves on
        std::vector<long> freed_at_end;
        std::vector<long> left;
    } cases[] = {
        {"deleteindex", [](_linklist *x, void *) { linklist_deleteindex(x, 1); }, {}, {2}, {1, 3}},
        {"deleteobject", [](_linklist *x, void *o) { linklist_deleteobject(x, o); }, {}, {2},
         {1, 3}},
        {"deleteptr", [](_linklist *x, void *) { linklist_deleteptr(x, x->head->next); }, {},
         {2}, {1, 3}},
        {"clear", [](_linklist *x, void *) { linklist_clear(x); }, {1, 3}, {1, 2, 3}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        _linklist *x = make({1, 2, 3});
        std::mutex m;
        std::condition_variable cv;
        // The handshake, guarded by m: 0 at the start, 1 when the walker stands on id 2, 2 when
        // the removal has been done.
        int stage = 0;
        Counted *standing = nullptr;
        std::vector<long> freed_in_step;
        long pings = -1;
        Walk w{x, {}, [&](Walk &, Counted *o) {
                   if (o->id != 2)
                       return;
                   std::unique_lock lock(m);
                   // Written under m before stage changes, so the main thread can read it once it
                   // has seen stage 1.
                   standing = o;
                   stage = 1;
                   cv.notify_all();
                   // Waiting releases m, which lets the main thread go on. The condition is
                   // checked again after each wake-up, so an early or spurious one does no harm.
                   cv.wait(lock, [&] { return stage == 2; });
                   lock.unlock();
                   // Read after the removal and before the step returns, so it shows whether the
                   // object was kept while still in use.
                   freed_in_step = freed_ids();
                   o->pings += 1;   // the step goes on using its object
                   pings = o->pings;
               }};
        std::thread walker([&] { linklist_funall(x, walk_step, &w); });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stage == 1; });
        }
        // Called while the walker is parked in its step. The removal must return without waiting
        // for the walk to end: stage 2 is set after it, so waiting here would hang the test.
        c.remove(x, standing);
        const std::vector<long> freed_at_once = freed_ids();
        {
            std::lock_guard lock(m);
            stage = 2;
        }
        cv.notify_all();
        walker.join();
        EXPECT_EQ(freed_at_once, c.freed_at_once);
        EXPECT_EQ(freed_in_step, c.freed_at_once);
        // One increment on a new object. Reading it back shows that the object still worked after
        // it had been removed from the list.
        EXPECT_EQ(pings, 1);
        EXPECT_EQ(freed_ids(), c.freed_at_end);
        EXPECT_EQ(ids(x), c.left);
        // Objects kept back for a walk wait on the list. After the last walk none may be left
        // there.
        EXPECT_EQ(x->held, nullptr);
        expect_sound(x);
        object_free(x);
    }
}

} // namespace

namespace {

// A list's mutex is made on its first locked use. Threads that all reach a
// fresh list at once must end up under one mutex: every append lands, and
// the list switched to read-only and back still locks.
TEST_F(LinkListThreadTest, ThreadsReachingAFreshListAtOnceShareItsMutex)
{
    constexpr int kThreads = 6;
    constexpr int kAppends = 200;
    constexpr int kLists = 20;
    // The race for the first use happens once per list, so several new lists give it more chances
    // to show.
    for (int round = 0; round < kLists; ++round) {
        _linklist *x = linklist_new();
        ASSERT_NE(x, nullptr);
        // The stored values are numbers in pointer form, not objects. Without this flag the list
        // would try to free them.
        linklist_flags(x, LINKLIST_FLAG_NOFREE);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Gives each thread its own range: thread 0 stores 1 to 200, thread 5 stores 1001
                // to 1200. The + 1 keeps null out of the list.
                for (int i = 0; i < kAppends; ++i)
                    linklist_append(x, reinterpret_cast<void *>((uintptr_t)(t * kAppends + i + 1)));
                linklist_getflags(x);
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(linklist_getsize(x), kThreads * kAppends);
        EXPECT_NE(x->mutex, nullptr);
        // A set merges duplicates, so its size of 1200 together with the count proves that every
        // value arrived exactly once.
        std::set<void *> seen;
        linklist_funall(
            x, [](void *o, void *arg) -> long {
                static_cast<std::set<void *> *>(arg)->insert(o);
                return 0;
            },
            &seen);
        EXPECT_EQ(seen.size(), size_t(kThreads * kAppends));
        linklist_readonly(x, 1);
        linklist_readonly(x, 0);
        // The value 1 is already in the list. A plain append accepts duplicates, so the size still
        // grows by one, to 1201.
        linklist_append(x, reinterpret_cast<void *>(uintptr_t(1)));
        EXPECT_EQ(linklist_getsize(x), kThreads * kAppends + 1);
        object_free(x);
    }
}

} // namespace
