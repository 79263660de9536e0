// Atom arrays: growth and shrinking with exact blocks, setting from the
// array's own atoms, copying out, ownership of objects under flag 1,
// duplicate and clone, and the class messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "support/tracked.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

using kiv::as_method;

using kivtest::Tracked;

// Built and registered on the first call, then kept in a static, so every test shares one class.
// Unlike clonable_class it passes no second argument, and object_clone on an array holding such an
// object puts null in its place.
kivclass *plain_class()
{
    static kivclass *c = [] {
        kivclass *k = kivtest::tracked_class_new("atomarray_test_plain");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Registered once like plain_class, with the extra true. A clone of the tracked object with id 1
// appears with id 101, so the list of freed ids tells the copy from its source.
kivclass *clonable_class()
{
    static kivclass *c = [] {
        kivclass *k = kivtest::tracked_class_new("atomarray_test_clonable", true);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The integers of an array (non-integers read as -1).
std::vector<atom_long> longs(_atomarray *x)
{
    // An atom that really holds -1 would look like a non-integer here, so the tests that compare
    // through this keep to values of zero and above.
    std::vector<atom_long> out;
    for (atom_long i = 0; i < x->count; ++i)
        out.push_back(x->atoms[i].type == A_LONG ? x->atoms[i].value.integer : -1);
    return out;
}

// The vector dies on return. That is fine because atomarray_new copies the atoms into the array's
// own block; the caller frees the array with object_free.
_atomarray *make(std::vector<atom_long> values)
{
    std::vector<atom> atoms;
    for (atom_long v : values)
        atoms.push_back(L(v));
    return atomarray_new(static_cast<long>(atoms.size()), atoms.data());
}

class AtomArray : public ::testing::Test {
protected:
    // The tests compare the whole list of freed ids, so ids left over from an earlier test would
    // make them fail.
    void SetUp() override { kivtest::tracked_clear(); }
};

TEST_F(AtomArray, NewCopiesTheAtomsIntoABlockOfExactSize)
{
    atom source[3] = {L(1), L(2), L(3)};
    _atomarray *x = atomarray_new(3, source);
    ASSERT_NE(x, nullptr);
    source[0] = L(99);   // a copy, not the caller's atoms
    EXPECT_EQ(longs(x), (std::vector<atom_long>{1, 2, 3}));
    // Exactly three atoms with no spare room, so any change of the count also means a block of
    // another size.
    EXPECT_EQ(sysmem_ptrsize(x->atoms), 3 * static_cast<long>(sizeof(atom)));
    EXPECT_EQ(atomarray_getflags(x), 0);
    EXPECT_EQ(object_classname(x), gensym("atomarray"));
    object_free(x);

    // An empty array has a null block, not a block of zero size, so code must look at the count
    // before it touches atoms.
    _atomarray *empty = atomarray_new(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(atomarray_getsize(empty), 0);
    EXPECT_EQ(empty->atoms, nullptr);
    object_free(empty);
    EXPECT_EQ(atomarray_getsize(nullptr), 0);
}

TEST_F(AtomArray, AppendGrowsOneAtomAtATimeAndChuckShrinks)
{
    _atomarray *x = atomarray_new(0, nullptr);
    atom one = L(1);
    ASSERT_EQ(atomarray_appendatom(x, &one), 0);   // empty array: set to one atom
    EXPECT_EQ(longs(x), (std::vector<atom_long>{1}));
    // The size is checked after each append: with v at 4 the block must hold exactly 4 atoms, so
    // growing in larger steps to save allocations would fail here.
    for (atom_long v = 2; v <= 5; ++v) {
        atom a = L(v);
        ASSERT_EQ(atomarray_appendatom(x, &a), 0);
        EXPECT_EQ(sysmem_ptrsize(x->atoms), v * static_cast<long>(sizeof(atom)));
    }
    atom more[2] = {L(6), L(7)};
    ASSERT_EQ(atomarray_appendatoms(x, 2, more), 0);
    // A null source is accepted when the count is zero, and the array stays as it was.
    EXPECT_EQ(atomarray_appendatoms(x, 0, nullptr), 0);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{1, 2, 3, 4, 5, 6, 7}));

    struct Case {
        long index;
        kiv_err result;
        std::vector<atom_long> after;
    };
    // The cases run in order on one array, so each result is the start of the next case. Removing
    // index 3 from 1 to 7 takes out the 4, removing index 0 then takes out the 1, and index 4 of
    // the five that remain is the 7.
    const Case cases[] = {
        {3, 0, {1, 2, 3, 5, 6, 7}},     // middle
        {0, 0, {2, 3, 5, 6, 7}},        // first
        {4, 0, {2, 3, 5, 6}},           // last
        {4, -1, {2, 3, 5, 6}},          // at the count: nothing
        {-1, -1, {2, 3, 5, 6}},         // negative: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(atomarray_chuckindex(x, c.index), c.result);
        EXPECT_EQ(longs(x), c.after);
        EXPECT_EQ(sysmem_ptrsize(x->atoms), x->count * static_cast<long>(sizeof(atom)));
    }
    // Four atoms are left and the rest move down after each removal, so index 0 is valid four
    // times. The last removal must bring back the null block of an empty array.
    for (int i = 0; i < 4; ++i)
        atomarray_chuckindex(x, 0);
    EXPECT_EQ(atomarray_getsize(x), 0);
    EXPECT_EQ(x->atoms, nullptr);
    object_free(x);
}

TEST_F(AtomArray, SetAtomsKeepsTheBlockOnlyForTheSameNonZeroCount)
{
    _atomarray *x = make({1, 2, 3});
    // The address is kept to show that an equal count overwrites in place; comparing the values
    // alone could not tell this from a new block.
    atom *block = x->atoms;
    atom same[3] = {L(4), L(5), L(6)};
    ASSERT_EQ(atomarray_setatoms(x, 3, same), 0);
    EXPECT_EQ(x->atoms, block);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{4, 5, 6}));

    atom two[2] = {L(7), L(8)};
    ASSERT_EQ(atomarray_setatoms64(x, 2, two), 0);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{7, 8}));
    EXPECT_EQ(sysmem_ptrsize(x->atoms), 2 * static_cast<long>(sizeof(atom)));

    ASSERT_EQ(atomarray_setatoms(x, 0, nullptr), 0);
    EXPECT_EQ(atomarray_getsize(x), 0);
    // A null source is an error once the count is above zero, while the same call with zero, just
    // above, empties the array.
    EXPECT_EQ(atomarray_setatoms(x, 2, nullptr), -1);
    EXPECT_EQ(atomarray_setatoms(x, -1, two), -1);
    EXPECT_EQ(atomarray_setatoms(nullptr, 2, two), -1);
    object_free(x);
}

// The sanitizers catch a read of the old block after it was freed.
TEST_F(AtomArray, SettingAndAppendingFromItsOwnAtoms)
{
    _atomarray *x = make({1, 2, 3, 4});
    ASSERT_EQ(atomarray_setatoms(x, 4, x->atoms), 0);             // itself, in place
    EXPECT_EQ(longs(x), (std::vector<atom_long>{1, 2, 3, 4}));
    // The source lies inside the block being replaced, so atoms 2 and 3 must be copied out before
    // that block is freed.
    ASSERT_EQ(atomarray_setatoms(x, 2, x->atoms + 1), 0);         // a part: new block
    EXPECT_EQ(longs(x), (std::vector<atom_long>{2, 3}));
    // Growing may move the block the source points into. The two atoms must be taken from valid
    // memory, giving 2 3 2 3.
    ASSERT_EQ(atomarray_appendatoms(x, 2, x->atoms), 0);          // its own atoms again
    EXPECT_EQ(longs(x), (std::vector<atom_long>{2, 3, 2, 3}));
    ASSERT_EQ(atomarray_appendatom(x, x->atoms + 3), 0);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{2, 3, 2, 3, 3}));
    object_free(x);
}

TEST_F(AtomArray, ReadingAtomsAndIndexes)
{
    _atomarray *x = make({10, 20, 30});
    long count = 0;
    atom *atoms = nullptr;
    ASSERT_EQ(atomarray_getatoms(x, &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(atoms, x->atoms);   // the array's own, no copy
    atom_long count64 = 0;
    ASSERT_EQ(atomarray_getatoms64(x, &count64, &atoms), 0);
    EXPECT_EQ(count64, 3);
    EXPECT_EQ(atomarray_getatoms(x, nullptr, &atoms), -1);
    EXPECT_EQ(atomarray_getatoms(nullptr, &count, &atoms), -1);

    atom a = L(0);
    EXPECT_EQ(atomarray_getindex(x, 2, &a), 0);
    EXPECT_EQ(atom_getlong(&a), 30);
    // These are the indexes just outside the valid range 0 to 2. The atom is preset to 7 to show
    // that a failed read leaves the caller's value alone.
    for (long bad : {-1L, 3L}) {
        SCOPED_TRACE(bad);
        a = L(7);
        EXPECT_EQ(atomarray_getindex(x, bad, &a), -1);
        EXPECT_EQ(atom_getlong(&a), 7);
        EXPECT_EQ(atomarray_setindex(x, bad, &a), -1);
    }
    a = L(21);
    EXPECT_EQ(atomarray_setindex(x, 1, &a), 0);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{10, 21, 30}));

    // Into the caller's array, cut to its count.
    atom two[2];
    // On entry count is the room in the caller's array and atoms its address. Three atoms are cut
    // to two, and two[1] is the 21 stored by atomarray_setindex above.
    count = 2;
    atoms = two;
    ASSERT_EQ(atomarray_copyatoms(x, &count, &atoms), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(atoms, two);
    EXPECT_EQ(atom_getlong(&two[1]), 21);
    // Into a new block.
    count = 0;
    atoms = nullptr;
    // With a null address the function allocates the block and sets count to 3. The block then
    // belongs to the caller, hence the sysmem_freeptr below.
    ASSERT_EQ(atomarray_copyatoms(x, &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    EXPECT_NE(atoms, x->atoms);
    EXPECT_EQ(atom_getlong(&atoms[2]), 30);
    sysmem_freeptr(atoms);
    object_free(x);
}

TEST_F(AtomArray, FlagOneFreesTheObjectsOnlyWhenTheArrayIsFreed)
{
    Tracked *a = kivtest::tracked_new(plain_class(), 1);
    Tracked *b = kivtest::tracked_new(plain_class(), 2);
    Tracked *c = kivtest::tracked_new(plain_class(), 3);
    // The integer and the null object are there on purpose: freeing an owning array has to pass
    // over both.
    atom atoms[5] = {O(a), L(9), O(b), O(nullptr), O(c)};
    _atomarray *x = atomarray_new(5, atoms);
    atomarray_flags(x, ATOMARRAY_FLAG_OWNS);
    EXPECT_EQ(atomarray_getflags(x), ATOMARRAY_FLAG_OWNS);

    ASSERT_EQ(atomarray_chuckindex(x, 4), 0);   // c removed, not freed
    atom nine = L(9);
    ASSERT_EQ(atomarray_setindex(x, 2, &nine), 0);   // b overwritten, not freed
    EXPECT_TRUE(kivtest::tracked_freed().empty());
    // Of the three objects only a is still in the array, so id 1 is the whole list. The test still
    // owns b and c and reuses them below.
    object_free(x);
    EXPECT_EQ(kivtest::tracked_freed(), (std::vector<long>{1}));

    // Without the flag, and after a clear with it, nothing is freed.
    atom again[2] = {O(b), O(c)};
    _atomarray *y = atomarray_new(2, again);
    object_free(y);
    _atomarray *z = atomarray_new(2, again);
    atomarray_flags(z, ATOMARRAY_FLAG_OWNS);
    atomarray_clear(z);
    EXPECT_EQ(atomarray_getsize(z), 0);
    object_free(z);
    EXPECT_EQ(kivtest::tracked_freed(), (std::vector<long>{1}));
    // Neither array took b or c with it, so they are still valid and must be freed here.
    object_free(b);
    object_free(c);
}

TEST_F(AtomArray, DuplicateSharesObjectsAndCloneClonesThem)
{
    // Must be alive before the clone is made, because it captures the syslog lines compared
    // further down.
    kivtest::PostRecorder recorder;
    Tracked *clonable = kivtest::tracked_new(clonable_class(), 1);
    Tracked *plain = kivtest::tracked_new(plain_class(), 2);
    atom atoms[4] = {O(clonable), L(5), O(plain), O(nullptr)};
    _atomarray *x = atomarray_new(4, atoms);
    atomarray_flags(x, ATOMARRAY_FLAG_OWNS);

    _atomarray *dup = atomarray_duplicate(x);
    ASSERT_NE(dup, nullptr);
    // The duplicate points at the same objects, so it must not inherit the owning flag: freeing
    // both arrays would otherwise free the objects twice.
    EXPECT_EQ(atomarray_getflags(dup), 0);
    EXPECT_NE(dup->atoms, x->atoms);
    EXPECT_EQ(dup->atoms[0].value.obj, &clonable->ob);
    object_free(dup);
    EXPECT_TRUE(kivtest::tracked_freed().empty());

    // Going through object_clone tests the class's clone method. The clone keeps the owning flag
    // because it holds copies of its own.
    auto *clone = reinterpret_cast<_atomarray *>(object_clone(&x->ob));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(atomarray_getflags(clone), ATOMARRAY_FLAG_OWNS);
    ASSERT_EQ(atomarray_getsize(clone), 4);
    auto *copied = reinterpret_cast<Tracked *>(clone->atoms[0].value.obj);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, clonable);
    EXPECT_EQ(copied->id, 101);
    EXPECT_EQ(atom_getlong(&clone->atoms[1]), 5);
    // Objects that cannot be cloned leave an object atom holding null.
    for (int i : {2, 3}) {
        EXPECT_EQ(clone->atoms[i].type, A_OBJ);
        EXPECT_EQ(clone->atoms[i].value.obj, nullptr);
    }
    // One line for each object that could not be cloned, in array order: index 2 is the plain
    // object, and index 3 is null, whose class is written as <NULL>.
    EXPECT_EQ(recorder.syslog(),
              (std::vector<std::string>{
                  "atomarray_clone: non-clonable entity; class is atomarray_test_plain",
                  "atomarray_clone: non-clonable entity; class is <NULL>"}));

    object_free(clone);
    EXPECT_EQ(kivtest::tracked_freed(), (std::vector<long>{101}));
    object_free(x);
    // Freeing the source adds ids 1 and 2. The list is compared sorted, so the order in which an
    // array frees its objects is not fixed by this test.
    EXPECT_EQ(kivtest::tracked_freed_sorted(), (std::vector<long>{1, 2, 101}));
}

// Each call appends one atom until there are five: funall reads the count
// again before every call, so the appended atoms are visited too.
long grow_to_five(atom *a, void *arg)
{
    auto *x = static_cast<_atomarray *>(arg);
    // The value is read into a local atom before the append, which may replace the block that a
    // points into.
    atom next = L(atom_getlong(a) + 1);
    if (atomarray_getsize(x) < 5)
        atomarray_appendatom(x, &next);
    return 0;
}

TEST_F(AtomArray, FunallVisitsAtomsAddedDuringTheWalk)
{
    // The atoms 1 to 4 each add their successor. The call for 5 finds five atoms and adds none,
    // which ends the walk.
    _atomarray *x = make({1});
    atomarray_funall(x, grow_to_five, x);
    EXPECT_EQ(longs(x), (std::vector<atom_long>{1, 2, 3, 4, 5}));
    object_free(x);
}

TEST_F(AtomArray, MessagesReachTheFunctions)
{
    symbol *nobox = gensym("nobox");
    atom atoms[2] = {L(1), L(2)};
    // Made by class name instead of through atomarray_new; the count 2 travels cast to a pointer,
    // followed by the atoms.
    auto *x = static_cast<object *>(
        object_new(nobox, gensym("atomarray"), reinterpret_cast<void *>(2), atoms));
    ASSERT_NE(x, nullptr);
    atom probe = O(x);
    EXPECT_TRUE(atomisatomarray(&probe));
    EXPECT_FALSE(atomisstring(&probe));

    atom three = L(3);
    EXPECT_EQ(object_method(x, gensym("append"), &three), nullptr);
    // The size comes back as the method's pointer result, so it is cast to an integer and not
    // followed.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, gensym("getsize"))), 3);

    long count = 0;
    // Starts as null, so the values arrive in a block that the caller has to free.
    atom *out = nullptr;
    ASSERT_EQ(object_getvalueof(x, &count, &out), 0);
    EXPECT_EQ(count, 3);
    sysmem_freeptr(out);

    atom four[1] = {L(4)};
    // Setting the value replaces the contents and does not append: three atoms become the single
    // 4.
    EXPECT_EQ(object_setvalueof(x, 1, four), 0);
    EXPECT_EQ(longs(reinterpret_cast<_atomarray *>(x)), (std::vector<atom_long>{4}));
    object_method(x, gensym("clear"));
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(x)), 0);
    object_free(x);
}

} // namespace
