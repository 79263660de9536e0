// Box and cord bookkeeping: identifiers, "connect", cord lookup, marks and
// the new-object log.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "patcher/patcher_fixture.h"
#include "kernel/method_cast.h"
#include "support/atoms.h"

using namespace kivtest::atoms;
using ptest::PatcherTest;

namespace {

// One row of the identifier test: `counter` is put into p_nextboxnumber before the call, and
// `counter_after` is what must stand there afterwards, one past the number used. With obj-3 taken
// and the counter at 3, obj-3 is passed over, obj-4 is handed out and the counter ends at 5.
struct NewIdCase {
    std::vector<const char *> taken;
    atom_long counter;
    const char *expected;
    atom_long counter_after;
};

TEST_F(PatcherTest, FreshIdentifiersSkipTakenOnesAndNeverGoBack)
{
    // A gap below the counter is not filled: with obj-1 taken and the counter at 3 the answer is
    // obj-3, not obj-2. Zero and negative counters are used as they stand, so -2 gives a name with
    // two dashes and moves on to -1.
    const NewIdCase cases[] = {
        {{}, 1, "obj-1", 2},
        {{"obj-3"}, 3, "obj-4", 5},
        {{"obj-3", "obj-4", "obj-5"}, 3, "obj-6", 7},
        {{"obj-1"}, 3, "obj-3", 4},
        // Around the numbers whose names are remembered.
        {{}, 262143, "obj-262143", 262144},
        {{"obj-262144"}, 262144, "obj-262145", 262146},
        {{}, 0, "obj-0", 1},
        {{}, -2, "obj--2", -1},
    };
    for (const auto &c : cases) {
        _jpatcher *p = ptest::new_patcher();
        for (const char *id : c.taken)
            ptest::make_box(p, id);
        // Set after the boxes are made, so that whatever making them did to the counter has no
        // bearing on the row.
        p->p_nextboxnumber = c.counter;
        // gensym gives one symbol for one text, so comparing the pointers compares the names, and
        // also proves that the answer came from the symbol table and is not a look-alike.
        EXPECT_EQ(jpatcher_newobjid(p), gensym(c.expected)) << c.expected;
        EXPECT_EQ(p->p_nextboxnumber, c.counter_after) << c.expected;
        object_free(p);
    }
}

class PatcherIdsThreadTest : public PatcherTest {};

// Each thread names the boxes of its own patcher (made on the main
// thread): the names remembered by number are shared, and every thread
// gets the symbols the symbol table has.
TEST_F(PatcherIdsThreadTest, IdentifiersMadeOnSeveralThreadsAreTheSymbols)
{
    // Thread t makes the numbers from 1 + t * 1000 to t * 1000 + 3000. Thread 0 thus covers 1 to
    // 3000 and thread 1 covers 1001 to 4000, so 2000 names are wanted by both at about the same
    // time.
    constexpr int kThreads = 4;
    constexpr long kIds = 3000;
    std::vector<_jpatcher *> patchers;
    for (int t = 0; t < kThreads; t++)
        patchers.push_back(keep(ptest::new_patcher()));
    // Sized before the threads start, so the outer vector does not move while they run. A thread
    // appends to its own inner vector, which is why no lock is needed here.
    std::vector<std::vector<symbol *>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // Different starting points: some names are new, some shared.
            patchers[t]->p_nextboxnumber = 1 + t * 1000;
            for (long i = 0; i < kIds; i++)
                made[t].push_back(jpatcher_newobjid(patchers[t]));
        });
    // The results are read after the joins; reading them earlier would race with the appends.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        for (long i = 0; i < kIds; i++) {
            // The patchers hold no boxes, so no number is skipped and the i-th name is the
            // starting number plus i.
            const std::string name = "obj-" + std::to_string(1 + t * 1000 + i);
            ASSERT_EQ(made[t][i], gensym(name.c_str())) << name;
        }
}

TEST_F(PatcherTest, OldIdentifiersOfFreedAndRenamedBoxesAnswerNull)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "obj-1");
    _jbox *b = ptest::make_box(p, "obj-2");
    // Looked up once before the rename, as obj-2 is before it is freed. If the patcher remembers
    // an answer, the second question then shows whether the rename or the free made it forget.
    ASSERT_EQ(jpatcher_getboxfromid(p, gensym("obj-1")), a);
    ptest::set_id(a, "renamed");
    EXPECT_EQ(jpatcher_getboxfromid(p, gensym("obj-1")), nullptr);
    EXPECT_EQ(jpatcher_getboxfromid(p, gensym("renamed")), a);
    ASSERT_EQ(jpatcher_getboxfromid(p, gensym("obj-2")), b);
    object_free(b);
    EXPECT_EQ(jpatcher_getboxfromid(p, gensym("obj-2")), nullptr);
    EXPECT_EQ(jpatcher_getboxcount(p), 1);
    // A symbol atom is taken as an identifier, and it must be the new one.
    atom s = S("renamed");
    EXPECT_EQ(jpatcher_boxfromatom(p, &s), a);
    // An object that is no box of this patcher is not taken for one.
    _jpatcher *other = keep(ptest::new_patcher());
    _jbox *foreign = ptest::make_box(other);
    atom o = O(foreign);
    EXPECT_EQ(jpatcher_boxfromatom(p, &o), nullptr);
    // An integer is not read as a list index here, unlike in "connect": box a stands at index 0,
    // and the answer is still null.
    atom n = L(0);
    EXPECT_EQ(jpatcher_boxfromatom(p, &n), nullptr);
}

TEST_F(PatcherTest, BoxIndexesFollowLinkUnlinkAndMove)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jbox *c = ptest::make_box(p);
    // New boxes go to the front, so the three stand as c, b, a. Moving c to place 2 gives b, a, c,
    // and freeing b then leaves a, c. Places outside the list, on either side, answer null.
    EXPECT_EQ(jpatcher_getnthobject(p, 0), c);
    EXPECT_EQ(jpatcher_getnthobject(p, 2), a);
    EXPECT_EQ(jpatcher_getnthobject(p, 3), nullptr);
    EXPECT_EQ(jpatcher_getnthobject(p, -1), nullptr);
    jpatcher_movebox(p, c, 2);
    EXPECT_EQ(jpatcher_getnthobject(p, 0), b);
    EXPECT_EQ(jpatcher_getnthobject(p, 2), c);
    // The list itself is asked too, so that the patcher's answer by index and the real order
    // cannot drift apart unnoticed.
    EXPECT_EQ(linklist_getindex(p->p_boxes, 2), c);
    object_free(b);
    EXPECT_EQ(jpatcher_getnthobject(p, 0), a);
    EXPECT_EQ(jpatcher_getnthobject(p, 1), c);
    // Linking twice changes nothing.
    jpatcher_linkbox(p, a);
    // The box count and the list size are both checked, as a second link could show in one and not
    // in the other.
    EXPECT_EQ(jpatcher_getboxcount(p), 2);
    EXPECT_EQ(linklist_getsize(p->p_boxes), 2);
}

TEST_F(PatcherTest, ABoxUnlinkedBeforeItsCordsListsThemUntilTheyGoAndRelinksClean)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jpatchline *ab = ptest::make_line(p, a, 0, b, 0);
    // A cord from b to itself is an incoming and an outgoing cord of the same box, so freeing it
    // has to clear it from both sides.
    _jpatchline *loop = ptest::make_line(p, b, 1, b, 1);
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(loop, nullptr);
    jpatcher_unlinkbox(p, b);
    // Starts at a value that is no count, so a call that leaves it unwritten fails the check
    // below.
    long n = -1;
    EXPECT_EQ(jpatcher_getboxcount(p), 1);
    // The cords outlive the box's place in the list: still linked, they
    // are still its cords, found by their ends; freeing them forgets them.
    _jpatchline **in = jpatcher_getlinesin(p, b, &n);
    // The cord made last comes first: loop, then ab.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(in[0], loop);
    EXPECT_EQ(in[1], ab);
    EXPECT_EQ(jpatcher_getpatchline(p, b, 1, b, 1), loop);
    object_free(loop);
    object_free(ab);
    // A box without cords answers a null array and writes 0 to the count, which still held 2 from
    // the call above.
    EXPECT_EQ(jpatcher_getlinesout(p, a, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(jpatcher_getlinecount(p), 0);
    // The box comes back at the front of the list, and with no cords, since both were freed while
    // it was out.
    jpatcher_linkbox(p, b);
    EXPECT_EQ(jpatcher_getboxcount(p), 2);
    EXPECT_EQ(jpatcher_getnthobject(p, 0), b);
    EXPECT_EQ(jpatcher_getlinesin(p, b, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(PatcherTest, LinkingALinkedCordAgainChangesNothingEvenAfterItsEndsMoved)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    ASSERT_NE(l, nullptr);
    // Making the cord has already linked it, so this is a second link with its ends unchanged.
    jpatcher_linkline(p, l);
    EXPECT_EQ(jpatcher_getlinecount(p), 1);
    EXPECT_EQ(linklist_getsize(p->p_lines), 1);
    // Ends changed behind the patcher's back (no rekey): the cord is not
    // under its new ends, yet it is linked, and stays linked once.
    l->l_outletnum = 3;
    jpatcher_linkline(p, l);
    EXPECT_EQ(jpatcher_getlinecount(p), 1);
    EXPECT_EQ(linklist_getsize(p->p_lines), 1);
    // The old outlet is put back before the lookup, so the cord's fields agree again with the ends
    // it was linked under.
    l->l_outletnum = 0;
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), l);
    object_free(l);
    EXPECT_EQ(jpatcher_getlinecount(p), 0);
    EXPECT_EQ(linklist_getsize(p->p_lines), 0);
}

TEST_F(PatcherTest, ACordWhoseEndsMovedWithoutRekeyLeavesNothingBehindWhenFreed)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jbox *c = ptest::make_box(p);
    // A second cord between the same two boxes, on other numbers. It shows that freeing the moved
    // cord takes out that one and leaves its neighbour in the lists of a and b.
    _jpatchline *keep_ab = ptest::make_line(p, a, 1, b, 1);
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    ASSERT_NE(keep_ab, nullptr);
    ASSERT_NE(l, nullptr);
    // Moved behind the patcher's back: still filed under a, 0, b, 0.
    l->l_box2 = c;
    l->l_inletnum = 2;
    // The cord's fields now name a, 0, c, 2. Removal that trusted them would look in the wrong
    // place and leave a pointer to freed memory under the old ends.
    object_free(l);
    // Asking by the old ends, or for the old boxes' cords, reads no freed
    // cord (AddressSanitizer) and finds only what is left.
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), nullptr);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 1, b, 1), keep_ab);
    long n = -1;
    _jpatchline **out = jpatcher_getlinesout(p, a, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0], keep_ab);
    _jpatchline **in = jpatcher_getlinesin(p, b, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(in[0], keep_ab);
    // Box c was written into the cord without a rekey, and after the free it has no incoming cord.
    EXPECT_EQ(jpatcher_getlinesin(p, c, &n), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p), 1);
}

// A row for "connect" that is meant to make a cord, or fail to, from the newest box's outlet 0 to
// inlet 0 of the box before it.
struct ConnectCase {
    const char *name;
    std::vector<atom> args; // boxes as indexes: 0 newest (c), 1 (b), 2 (a)
    long result;
    // Whether the "invalid arguments" text is posted. It is false for an index beyond the list,
    // where the atoms have the right types and the failure is of another kind.
    bool posts;
    bool hidden;
    long color_number; // 0: the cord keeps its own colour
};

TEST_F(PatcherTest, ConnectShapes)
{
    // The first four atoms are source box, outlet, destination box and inlet. In the row with a
    // fifth atom of 5 the expected colour is number 4, one less; -1 hides the cord instead, and 0
    // leaves both its visibility and its colour alone.
    const ConnectCase cases[] = {
        {"four integers", {L(0), L(0), L(1), L(0)}, 0, false, false, 0},
        {"fifth atom -1 hides", {L(0), L(0), L(1), L(0), L(-1)}, 0, false, true, 0},
        {"fifth atom 0 keeps the default", {L(0), L(0), L(1), L(0), L(0)}, 0, false, false, 0},
        {"fifth atom 5 colours", {L(0), L(0), L(1), L(0), L(5)}, 0, false, false, 4},
        {"index beyond the list", {L(0), L(0), L(9), L(0)}, -1, false, false, 0},
        {"symbol box", {S("x"), L(0), L(1), L(0)}, -1, true, false, 0},
        {"float outlet", {L(0), F(0.5), L(1), L(0)}, -1, true, false, 0},
        {"symbol colour", {L(0), L(0), L(1), L(0), S("red")}, -1, true, false, 0},
        {"three atoms", {L(0), L(0), L(1)}, -1, true, false, 0},
    };
    for (const auto &c : cases) {
        _jpatcher *p = ptest::new_patcher();
        ptest::make_box(p);
        // The box made before this one is index 2, which no row names, so it needs no variable.
        // This one becomes index 1 once the next is made.
        _jbox *b = ptest::make_box(p);
        _jbox *newest = ptest::make_box(p);
        posts().clear();
        // A copy, because the row is const and the call takes a pointer to atoms that may be
        // written.
        std::vector<atom> args = c.args;
        EXPECT_EQ(jpatcher_connect(p, gensym("connect"), long(args.size()), args.data()),
                  c.result)
            << c.name;
        const auto texts = posts().texts();
        const bool posted = std::find(texts.begin(), texts.end(),
                                      "patcher: connect: invalid arguments") != texts.end();
        EXPECT_EQ(posted, c.posts) << c.name;
        // Looked up by box pointers rather than indexes, so the row also proves that index 0 meant
        // the newest box and index 1 the one before it.
        _jpatchline *l = jpatcher_getpatchline(p, newest, 0, b, 0);
        if (c.result == 0) {
            ASSERT_NE(l, nullptr) << c.name;
            EXPECT_EQ(jpatcher_getlastline(p), l) << c.name;
            EXPECT_EQ(l->l_hidden != 0, c.hidden) << c.name;
            EXPECT_EQ(l->l_owncolor != 0, c.color_number != 0) << c.name;
            if (c.color_number) {
                _jrgba want;
                set_jrgba_from_boxcolor_index(c.color_number, &want);
                EXPECT_DOUBLE_EQ(l->l_patchlinecolor.red, want.red) << c.name;
                EXPECT_DOUBLE_EQ(l->l_patchlinecolor.blue, want.blue) << c.name;
            }
            // The same cord again makes nothing.
            EXPECT_EQ(jpatcher_connect(p, gensym("connect"), 4, args.data()), -1) << c.name;
            EXPECT_EQ(jpatcher_getlinecount(p), 1) << c.name;
        } else {
            EXPECT_EQ(jpatcher_getlinecount(p), 0) << c.name;
        }
        // A fresh patcher for the next row keeps the indexes and the cord count from depending on
        // the rows before it.
        object_free(p);
    }
}

TEST_F(PatcherTest, ConnectNamingNoBoxOrANegativeNumberSaysSo)
{
    struct Case {
        const char *name;
        std::vector<atom> args; // boxes as indexes: 0 newest, 1 oldest
        const char *posted;
    };
    // The atoms here have types that "connect" accepts, so the failure lies in their values. With
    // two boxes, index 9 is past the end and -1 is before the start; both get the same text as a
    // null object.
    const Case cases[] = {
        {"source beyond the list", {L(9), L(0), L(1), L(0)}, "patcher: connect: no such box"},
        {"destination beyond the list", {L(0), L(0), L(9), L(0)},
         "patcher: connect: no such box"},
        {"negative index", {L(-1), L(0), L(1), L(0)}, "patcher: connect: no such box"},
        {"box of no patcher", {O(nullptr), L(0), L(1), L(0)}, "patcher: connect: no such box"},
        {"negative outlet", {L(0), L(-1), L(1), L(0)},
         "patcher: connect: negative outlet or inlet"},
        {"negative inlet", {L(0), L(0), L(1), L(-5)},
         "patcher: connect: negative outlet or inlet"},
    };
    // One patcher serves the whole table, because a refused "connect" leaves no cord behind for
    // the next row to meet.
    _jpatcher *p = keep(ptest::new_patcher());
    ptest::make_box(p);
    ptest::make_box(p);
    for (const auto &c : cases) {
        posts().clear();
        std::vector<atom> args = c.args;
        EXPECT_EQ(jpatcher_connect(p, gensym("connect"), long(args.size()), args.data()), -1)
            << c.name;
        // The full list of posts is compared, so a second message, or a less exact one beside it,
        // fails as well.
        EXPECT_EQ(posts().texts(), std::vector<std::string>{c.posted}) << c.name;
        EXPECT_EQ(jpatcher_getlinecount(p), 0) << c.name;
    }
}

TEST_F(PatcherTest, ConnectTakesBoxObjectsAndTheHiddenCreationFlag)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    // Set before connecting, this makes the new cord hidden although the message has no fifth atom
    // to ask for it.
    p->p_hiddencreation = 1;
    // Boxes are given as objects here, where the tables above use list indexes. Distinct outlet
    // and inlet numbers, 2 and 3, show up a mix-up of the two ends.
    std::vector<atom> args = {O(a), L(2), O(b), L(3)};
    EXPECT_EQ(jpatcher_connect(p, gensym("connect"), 4, args.data()), 0);
    _jpatchline *l = jpatcher_getpatchline(p, a, 2, b, 3);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->l_hidden, 1);
    long n = 0;
    _jpatchline **out = jpatcher_getlinesout(p, a, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0], l);
    _jpatchline **in = jpatcher_getlinesin(p, b, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(in[0], l);
    // The last cord clears when it goes.
    object_free(l);
    // The pointer to the last cord must not outlive the cord, or the next reader would follow
    // freed memory.
    EXPECT_EQ(jpatcher_getlastline(p), nullptr);
    EXPECT_EQ(jpatcher_getlinesout(p, a, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(PatcherTest, DuplicateCordsFromADictionaryAreFoundInListOrder)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jpatchline *older = ptest::make_line(p, a, 0, b, 0);
    ASSERT_NE(older, nullptr);
    // The kernel takes one connection per outlet and inlet: a second cord
    // with the same ends plugs while the first one holds none.
    object_attr_setchar(&older->l_ob, gensym("disabled"), 1);
    _jpatchline *newer = ptest::make_line(p, a, 0, b, 0);
    ASSERT_NE(newer, nullptr);
    ASSERT_NE(older, newer);
    // Of two cords with the same ends the lookup gives the one nearer the front of the list, which
    // is the newer. Freeing that one brings the older back into view.
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), newer);
    EXPECT_EQ(linklist_getindex(p->p_lines, 0), newer);
    object_free(newer);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), older);

    // Renumbered by the cord layer: found under its new ends only.
    older->l_inletnum = 4;
    // The old ends are passed in because the cord already holds the new ones, and the patcher
    // needs the old ones to take it out of its former place.
    jpatcher_linerekey(p, older, a, 0, b, 0);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), nullptr);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 4), older);
}

TEST_F(PatcherTest, RenumberingCordsOntoTheEndsOfOthersKeepsListOrder)
{
    // Each row renumbers one cord onto ends another cord has; the cord of
    // those ends found first is always the one first in the cord list.
    struct Row {
        const char *name;
        int moved; // 0: the oldest cord, 2: the newest
        int onto;
    };
    // The numbers are places in `cords`, where 0 is the oldest. They double as inlet numbers,
    // since cord i is made to inlet i.
    const Row rows[] = {
        {"older onto newer", 0, 2},
        {"newer onto older", 2, 0},
        {"middle onto oldest", 1, 0},
        {"oldest onto middle", 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        _jpatcher *p = keep(ptest::new_patcher());
        _jbox *a = ptest::make_box(p);
        _jbox *b = ptest::make_box(p);
        _jpatchline *cords[3];
        for (int i = 0; i < 3; i++) {
            cords[i] = ptest::make_line(p, a, 0, b, i);
            ASSERT_NE(cords[i], nullptr);
        }
        // The inlet is saved before it is overwritten, since the rekey has to be told the end that
        // the cord is leaving.
        _jpatchline *moved = cords[row.moved];
        const atom_long old = moved->l_inletnum;
        moved->l_inletnum = row.onto;
        jpatcher_linerekey(p, moved, a, 0, b, old);
        // A higher index means a newer cord, and newer cords stand nearer the front. Moving 0 onto
        // 2 leaves cord 2 first and the moved cord second; moving 2 onto 0 puts the moved cord
        // first.
        _jpatchline *first = row.moved > row.onto ? moved : cords[row.onto];
        _jpatchline *second = first == moved ? cords[row.onto] : moved;
        EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, row.onto), first);
        EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, old), nullptr);
        object_free(first);
        EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, row.onto), second);
        // The two cords left are each listed once under each of their boxes.
        long n = 0;
        _jpatchline **out = jpatcher_getlinesout(p, a, &n);
        // Three cords less the one just freed leaves two. Comparing the entries catches a moved
        // cord that was listed twice in place of its neighbour.
        ASSERT_EQ(n, 2);
        EXPECT_NE(out[0], out[1]);
        _jpatchline **in = jpatcher_getlinesin(p, b, &n);
        ASSERT_EQ(n, 2);
        EXPECT_NE(in[0], in[1]);
        object_free(second);
        EXPECT_EQ(jpatcher_getlinecount(p), 1);
    }
}

TEST_F(PatcherTest, CordsPendingAtAnEndAreFoundByTheirEndsInListOrder)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    // Pending at the source, twice with the same ends, and at the
    // destination; a whole cord beside them.
    _jpatchline *older = ptest::make_line(p, nullptr, 0, b, 0);
    _jpatchline *whole = ptest::make_line(p, a, 0, b, 0);
    _jpatchline *newer = ptest::make_line(p, nullptr, 0, b, 0);
    _jpatchline *open_end = ptest::make_line(p, a, 1, nullptr, 2);
    for (_jpatchline *l : {older, whole, newer, open_end})
        ASSERT_NE(l, nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p), 4);
    // A null box counts as an end like another: it matches cords that are pending there and not
    // the whole cord, which differs from them just in its source.
    EXPECT_EQ(jpatcher_getpatchline(p, nullptr, 0, b, 0), newer);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, b, 0), whole);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 1, nullptr, 2), open_end);
    EXPECT_EQ(jpatcher_getpatchline(p, nullptr, 0, b, 1), nullptr);
    long n = 0;
    jpatcher_getlinesin(p, b, &n);
    // The two pending cords and the whole one end at b; open_end has no destination yet.
    EXPECT_EQ(n, 3);
    object_free(newer);
    EXPECT_EQ(jpatcher_getpatchline(p, nullptr, 0, b, 0), older);
    // Given its source, the cord is found under it, and only there.
    older->l_box1 = a;
    older->l_outletnum = 5;
    jpatcher_linerekey(p, older, nullptr, 0, b, 0);
    EXPECT_EQ(jpatcher_getpatchline(p, nullptr, 0, b, 0), nullptr);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 5, b, 0), older);
    _jpatchline **out = jpatcher_getlinesout(p, a, &n);
    ASSERT_EQ(n, 3);
    // The cord that was given its source last comes first among the outgoing cords of a, although
    // it was made before the other two. A box's own cords therefore need not follow the order of
    // the cord list.
    EXPECT_EQ(out[0], older);
    for (_jpatchline *l : {older, whole, open_end})
        object_free(l);
    EXPECT_EQ(jpatcher_getlinecount(p), 0);
    EXPECT_EQ(jpatcher_getlinesout(p, a, &n), nullptr);
    EXPECT_EQ(jpatcher_getlinesin(p, b, &n), nullptr);
}

TEST_F(PatcherTest, ACordWhoseEndWentMissingWithoutRekeyLeavesNothingBehindWhenFreed)
{
    // Made with ends (from, to), changed behind the patcher's back to
    // (now_from, now_to), then freed. 0 and 1 name the boxes a and b, -1
    // none.
    struct Row {
        const char *name;
        int from, to, now_from, now_to;
    };
    const Row rows[] = {
        {"destination lost", 0, 1, 0, -1},
        {"source lost", 0, 1, -1, 1},
        {"both lost", 0, 1, -1, -1},
        {"pending source found", -1, 1, 0, 1},
        {"pending destination found", 0, -1, 0, 1},
        {"pending source moved to the destination", -1, 1, 1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        _jpatcher *p = keep(ptest::new_patcher());
        _jbox *boxes[2] = {ptest::make_box(p), ptest::make_box(p)};
        // Turns a row's number into a box, or into null for -1, so that pending and whole cords
        // are made and changed by the same code.
        auto box = [&](int i) { return i < 0 ? nullptr : boxes[i]; };
        _jpatchline *l = ptest::make_line(p, box(row.from), 0, box(row.to), 0);
        ASSERT_NE(l, nullptr);
        // Both ends are overwritten without a rekey, so at the free the cord's fields may name a
        // box it was not filed under, or no box where it was filed.
        l->l_box1 = box(row.now_from);
        l->l_box2 = box(row.now_to);
        object_free(l);
        EXPECT_EQ(jpatcher_getlinecount(p), 0);
        // No list still names the freed cord (AddressSanitizer reads each).
        for (_jbox *b : boxes) {
            long n = -1;
            EXPECT_EQ(jpatcher_getlinesout(p, b, &n), nullptr);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(jpatcher_getlinesin(p, b, &n), nullptr);
            EXPECT_EQ(n, 0);
            // Asks for pairs with b as source and as destination, the null end included, because a
            // cord that began pending was filed under null. The cast gives the three list items
            // one type, which the loop needs.
            for (_jbox *other : {boxes[0], boxes[1], static_cast<_jbox *>(nullptr)}) {
                EXPECT_EQ(jpatcher_getpatchline(p, b, 0, other, 0), nullptr);
                EXPECT_EQ(jpatcher_getpatchline(p, other, 0, b, 0), nullptr);
            }
        }
    }
}

TEST_F(PatcherTest, NestedMarksUseTheirOwnBitsAndMarkingOutsideAPushPostsABug)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    atom one = O(a);
    posts().clear();
    // No push has been made, so there is no mark to set: the call posts a bug and the box's mark
    // bits stay 0.
    jpatcher_box_marktemp(p, 1, &one);
    ASSERT_EQ(posts().rows().size(), 1u);
    EXPECT_EQ(posts().rows()[0].kind, 3);
    EXPECT_EQ(posts().rows()[0].text, "jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!");
    EXPECT_EQ(a->b_temp, 0u);

    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    jpatcher_box_marktemp(p, 1, &one);
    EXPECT_EQ(jpatcher_box_checktemp(p, a), 1u);
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    // The second atom names box a by its identifier, so objects and symbols are both accepted in
    // one call.
    atom two[] = {O(b), S(a->b_id->name)};
    jpatcher_box_marktemp(p, 2, two);
    // The check answers with the bit of the innermost push, so a gives 1 at the outer level and 2
    // here, although it was marked at both. A non-zero answer should be read as "marked", not
    // compared with 1.
    EXPECT_EQ(jpatcher_box_checktemp(p, a), 2u);
    EXPECT_EQ(jpatcher_box_checktemp(p, b), 2u);
    jpatcher_box_poptemp(p);
    EXPECT_EQ(jpatcher_box_checktemp(p, a), 1u); // the outer mark survived
    EXPECT_EQ(jpatcher_box_checktemp(p, b), 0u);
    EXPECT_EQ(jpatcher_box_checktemp(p, nullptr), 0u);
    jpatcher_box_poptemp(p);
    // Two pushes and two pops bring the level back to where it began. A push left without its pop
    // would shift the bits of later marks.
    EXPECT_EQ(p->p_tempmark, 0);
}

TEST_F(PatcherTest, NewObjectLogAnswersBoxesInCreationOrder)
{
    _jpatcher *p = keep(ptest::new_patcher());
    long n = 0;
    atom *av = nullptr;
    // Before logging has begun the call fails, as it does when the log is there but empty.
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &av), -1);
    EXPECT_EQ(jpatcher_beginlognewobjects(p), 0);
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &av), -1); // empty
    std::vector<_jbox *> made;
    for (int i = 0; i < 3; i++) {
        made.push_back(ptest::make_box(p));
        jpatcher_appendnewobject(p, made.back());
        jpatcher_appendnewobject(p, made.back()); // already last: once
    }
    _jbox *gone = ptest::make_box(p);
    jpatcher_appendnewobject(p, gone);
    object_free(gone); // a freed box leaves the log
    // Three boxes, although six appends were made for them and a seventh for the freed one.
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 3);
    ASSERT_EQ(jpatcher_getnewobjects(p, &n, &av), 0);
    ASSERT_EQ(n, 3);
    // Oldest first, the reverse of the box list, where index 0 is the newest.
    for (long i = 0; i < n; i++)
        EXPECT_EQ(atom_getobj(av + i), made[size_t(i)]);
    // The atoms are a copy that the caller owns and has to free; the log keeps its own.
    sysmem_freeptr(av);
    // The log still holds three boxes, so this refusal comes from the missing place for the count.
    EXPECT_EQ(jpatcher_getnewobjects(p, nullptr, &av), -1);
    // Ending the log drops its boxes, so the size is 0 and asking for them fails as it did before
    // the beginning.
    EXPECT_EQ(jpatcher_endlognewobjects(p), 0);
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 0);
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &av), -1);
}

TEST_F(PatcherTest, CordsTouchingABoxSetComeInListOrder)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jbox *c = ptest::make_box(p);
    _jbox *d = ptest::make_box(p);
    // Made in the order ab, cd, ca, so the list runs ca, cd, ab. For a set holding a, a cord
    // counts whichever end touches it: ca arrives there, ab leaves from there, and cd is passed
    // over.
    _jpatchline *ab = jpatcher_doconnectobj(p, a, 0, b, 0);
    _jpatchline *cd = jpatcher_doconnectobj(p, c, 0, d, 0);
    _jpatchline *ca = jpatcher_doconnectobj(p, c, 1, a, 1);
    // An identifier that no box has adds nothing to the set and does not make the call fail.
    atom set[] = {O(a), S("no-such-box")};
    long n = -1;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_getsemiconnectedlines(p, 2, set, &n, &out), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(out), ca); // newest first, as the list has them
    EXPECT_EQ(atom_getobj(out + 1), ab);
    sysmem_freeptr(out);
    atom lonely[] = {O(d)};
    ASSERT_EQ(jpatcher_getsemiconnectedlines(p, 1, lonely, &n, &out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(out), cd);
    sysmem_freeptr(out);
    EXPECT_EQ(jpatcher_getsemiconnectedlines(p, 1, lonely, nullptr, &out), -1);

    // The four atoms are source, outlet, destination and inlet, in the order "connect" takes them.
    atom ends[] = {O(c), L(1), O(a), L(1)};
    EXPECT_TRUE(jpatcher_findline(ca, ends));
    EXPECT_FALSE(jpatcher_findline(cd, ends));
    void *found = nullptr;
    // The list search expects its own kind of test function, so the cord test is cast to it. The
    // search hands over a cord and `ends` as its two arguments.
    auto test = kiv::fn_cast<linklist_test>(kiv::as_method(jpatcher_findline));
    EXPECT_EQ(linklist_findfirst(p->p_lines, &found, test, ends), 0);
    EXPECT_EQ(found, ca);
}

TEST_F(PatcherTest, ContainedWithinLooksAtHoldingBoxes)
{
    _jpatcher *top = keep(ptest::new_patcher());
    // The patchers nest as top, then mid inside holder, then low inside inner. The question is
    // asked of a patcher and answered from the boxes outside it.
    _jbox *holder = ptest::make_box(top);
    _jpatcher *mid = ptest::from_dictionary();
    ptest::hold_subpatcher(holder, mid);
    _jbox *inner = ptest::make_box(mid);
    _jpatcher *low = ptest::from_dictionary();
    ptest::hold_subpatcher(inner, low);
    symbol *cls = gensym("testbox");
    EXPECT_TRUE(jpatcher_containedwithin(low, cls, 1));
    EXPECT_TRUE(jpatcher_containedwithin(mid, cls, 0));
    EXPECT_FALSE(jpatcher_containedwithin(low, gensym("poly~"), 0));
    // Box holder is of the class asked for, but it lies inside top and does not hold it. Nothing
    // holds top, so the answer is false.
    EXPECT_FALSE(jpatcher_containedwithin(top, cls, 0));
}

struct ColorCase {
    long number;
    int r, g, b;
};

TEST_F(PatcherTest, LegacyBoxColourNumbers)
{
    // Numbers run from 1 to 16. Those outside, such as 0, 17 and -3, give white, the same as
    // number 1.
    const ColorCase cases[] = {
        {1, 255, 255, 255}, {2, 204, 156, 97}, {16, 255, 138, 215},
        {0, 255, 255, 255}, {17, 255, 255, 255}, {-3, 255, 255, 255},
    };
    for (const auto &c : cases) {
        // Starts zeroed, so the check for an alpha of 1.0 proves that the call writes it.
        _jrgba color{};
        set_jrgba_from_boxcolor_index(c.number, &color);
        EXPECT_DOUBLE_EQ(color.red, c.r / 255.0) << c.number;
        EXPECT_DOUBLE_EQ(color.green, c.g / 255.0) << c.number;
        EXPECT_DOUBLE_EQ(color.blue, c.b / 255.0) << c.number;
        EXPECT_EQ(color.alpha, 1.0) << c.number;
    }
    for (long number = 1; number <= 16; number++) {
        _jrgba color{};
        set_jrgba_from_boxcolor_index(number, &color);
        color.alpha = 0.25; // ignored
        // The way back counts from 0, so number 1 returns as 0 and 16 as 15. That this holds for
        // the sixteen also shows that no two of their colours are equal.
        EXPECT_EQ(get_boxcolor_index_from_jrgba(&color), number - 1);
    }
    // A colour that is not in the table answers -1, and so does a null pointer.
    _jrgba none{0.1, 0.2, 0.3, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&none), -1);
    EXPECT_EQ(get_boxcolor_index_from_jrgba(nullptr), -1);
}

} // namespace
