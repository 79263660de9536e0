// The patcher record: creation, identifiers, construction bindings,
// schedulers and freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "kernel/hooks.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/test_pump.h"

using namespace kivtest::atoms;
using ptest::PatcherTest;

namespace {

// One row of the defaults table. Readers convert to double so that integer and floating-point
// fields share one comparison loop; the field text is used just to label a failure.
struct DefaultCase {
    const char *field;
    std::function<double(_jpatcher *)> read;
    double expected;
};

TEST_F(PatcherTest, NewPatcherHasItsCreationDefaults)
{
    _jpatcher *p = keep(ptest::new_patcher());
    ASSERT_NE(p, nullptr);
    const DefaultCase cases[] = {
        {"defrect x", [](_jpatcher *x) { return x->p_defrect.x; }, 0},
        {"defrect y", [](_jpatcher *x) { return x->p_defrect.y; }, 0},
        {"defrect width", [](_jpatcher *x) { return x->p_defrect.width; }, 640},
        {"defrect height", [](_jpatcher *x) { return x->p_defrect.height; }, 480},
        {"grid x", [](_jpatcher *x) { return x->p_gridsize.x; }, 15},
        {"grid y", [](_jpatcher *x) { return x->p_gridsize.y; }, 15},
        {"boxanimatetime", [](_jpatcher *x) { return double(x->p_boxanimatetime); }, 200},
        {"fileversion", [](_jpatcher *x) { return double(x->p_fileversion); }, 1},
        {"locked", [](_jpatcher *x) { return double(x->p_locked); }, 1},
        {"next box number", [](_jpatcher *x) { return double(x->p_nextboxnumber); }, 1},
        {"inlettargetwidth", [](_jpatcher *x) { return x->p_inlettargetwidth; }, 7.0},
        {"inletscaleratio", [](_jpatcher *x) { return x->p_inletscaleratio; }, 0.85},
        {"inletinset", [](_jpatcher *x) { return x->p_inletinset; }, 6.0},
        {"zoomfactor", [](_jpatcher *x) { return x->p_zoomfactor; }, 1.0},
        {"statusbarvisible", [](_jpatcher *x) { return double(x->p_statusbarvisible); }, 2},
        {"cansave", [](_jpatcher *x) { return double(x->p_cansave); }, 1},
        {"toolbarvisible", [](_jpatcher *x) { return double(x->p_toolbarvisible); }, 1},
        {"enablehscroll", [](_jpatcher *x) { return double(x->p_enablehscroll); }, 1},
        {"enablevscroll", [](_jpatcher *x) { return double(x->p_enablevscroll); }, 1},
        {"objectsnaponopen", [](_jpatcher *x) { return double(x->p_objectsnaponopen); }, 1},
        {"showrootpatcherontab",
         [](_jpatcher *x) { return double(x->p_showrootpatcherontab); }, 1},
        {"fontsize", [](_jpatcher *x) { return x->p_fontsize; }, 12},
        {"fontface", [](_jpatcher *x) { return double(x->p_fontface); }, 0},
        {"constructing", [](_jpatcher *x) { return double(x->p_constructing); }, 0},
        {"importing", [](_jpatcher *x) { return double(x->p_importing); }, 0},
        {"older-text marker", [](_jpatcher *x) { return double(x->p_oldtext); }, 0},
        {"window font number",
         [](_jpatcher *x) { return double(x->p_windowfont->number); }, -1},
        {"boxes", [](_jpatcher *x) { return double(jpatcher_getboxcount(x)); }, 0},
        {"cords", [](_jpatcher *x) { return double(jpatcher_getlinecount(x)); }, 0},
    };
    // The checks are EXPECT and not ASSERT, so one wrong default does not hide the rows after it.
    // EXPECT_DOUBLE_EQ allows the few units of rounding that a value such as 0.85 may carry.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(c.read(p), c.expected) << c.field;
    // Symbols are compared by address: gensym gives the same pointer for the same text.
    EXPECT_EQ(p->p_classnamespace, gensym("box"));
    EXPECT_EQ(p->p_fontname, gensym("Arial"));
    EXPECT_EQ(p->p_box, nullptr);
    EXPECT_NE(p->p_controller, nullptr);
    EXPECT_EQ(jpatcher_get_loadingparent(p), nullptr);
    // With no parent above it, a patcher is its own top patcher.
    EXPECT_EQ(jpatcher_get_toppatcher(&p->p_ob), &p->p_ob);
}

// Returns the number behind the four-character prefix of the identifier, so "pat-12" gives 12. A
// wrong prefix is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; parsing goes on and atol yields 0 where no digits follow.
long id_number(_jpatcher *p)
{
    const char *name = p->p_patcherid->name;
    EXPECT_EQ(std::strncmp(name, "pat-", 4), 0) << name;
    return std::atol(name + 4);
}

TEST_F(PatcherTest, IdentifiersAreConsecutiveRenewedByLoadingAndForgottenWhenFreed)
{
    _jpatcher *a = keep(ptest::new_patcher());
    // Not handed to keep, because the test frees this one itself further down.
    _jpatcher *b = ptest::new_patcher();
    EXPECT_EQ(id_number(b), id_number(a) + 1);
    EXPECT_EQ(jpatcher_getbypatcherid(a->p_patcherid), &a->p_ob);

    // Loading into an existing patcher initialises it again.
    symbol *before = a->p_patcherid;
    jpatcher_initdefaults(a);
    EXPECT_NE(a->p_patcherid, before);
    // The renewed number comes from the same rising sequence: if a had 5 and b had 6, a now has
    // something above 6. The old identifier is retired at the same moment, so a lookup by it finds
    // nothing.
    EXPECT_GT(id_number(a), id_number(b));
    EXPECT_EQ(jpatcher_getbypatcherid(before), nullptr);
    EXPECT_EQ(jpatcher_getbypatcherid(a->p_patcherid), &a->p_ob);

    // The symbol is read out first, since the record that points to it is gone after the free.
    symbol *gone = b->p_patcherid;
    object_free(b);
    EXPECT_EQ(jpatcher_getbypatcherid(gone), nullptr);
}

// Initialising again resets plain settings but must leave the box list and the identifier index as
// they were, or existing boxes would be lost.
TEST_F(PatcherTest, DefaultsKeepListsAndIndexes)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p);
    // A value other than the default 15, so that the check below proves the reset took place.
    p->p_gridsize = _jpoint{4, 4};
    jpatcher_initdefaults(p);
    EXPECT_EQ(p->p_gridsize.x, 15);
    EXPECT_EQ(jpatcher_getboxcount(p), 1);
    EXPECT_EQ(jpatcher_getboxfromid(p, b->b_id), b);
}

TEST_F(PatcherTest, HashPIsRestoredAfterDictionaryAndKeptAfterNumbers)
{
    symbol *hash_p = gensym("#P");
    _jpatcher *outer = keep(ptest::new_patcher());
    // Whatever "#P" names during creation becomes the new patcher's loading parent, and creation
    // from a dictionary puts this binding back when it is done.
    hash_p->thing = outer;
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("locked"), 0);
    _jpatcher *fromdict = ptest::new_patcher({O(d)});
    ASSERT_NE(fromdict, nullptr);
    EXPECT_EQ(hash_p->thing, outer);
    EXPECT_EQ(fromdict->p_locked, 1); // the setter keeps the initial state
    EXPECT_EQ(jpatcher_get_loadingparent(fromdict), &outer->p_ob);
    keep(fromdict);
    object_free(d);

    // Cleared so that the binding seen next can come from nothing but the creation from numbers.
    hash_p->thing = nullptr;
    // Here the third and fourth numbers become the width and height, 300 by 200. This form leaves
    // "#P" bound to the new patcher until that patcher is freed.
    _jpatcher *fromnumbers = ptest::new_patcher({L(10), L(20), L(300), L(200), L(0), L(0)});
    ASSERT_NE(fromnumbers, nullptr);
    EXPECT_EQ(hash_p->thing, fromnumbers);
    EXPECT_EQ(fromnumbers->p_defrect.width, 300);
    EXPECT_EQ(fromnumbers->p_defrect.height, 200);
    EXPECT_EQ(fromnumbers->p_importing, 1);
    EXPECT_EQ(fromnumbers->p_oldtext, 1);
    EXPECT_EQ(fromnumbers->p_locked, 1);
    object_free(fromnumbers);
    EXPECT_EQ(hash_p->thing, nullptr);
}

TEST_F(PatcherTest, SubpatcherMadeWhileItsParentLoadsUsesTheParentsScheduler)
{
    _jpatcher *top = keep(ptest::new_patcher());
    object *topsched = scheduler_fromobject(&top->p_ob);
    EXPECT_NE(topsched, scheduler_getglobal(nullptr));
    EXPECT_EQ(scheduler_owner_get(topsched), &top->p_ob);
    long ac = 0;
    atom *av = nullptr;
    // Called with a zero count and a null pointer, the getter allocates the atoms itself; the
    // caller then owns them and releases them with sysmem_freeptr.
    ASSERT_EQ(scheduler_attrgetchaintoglobal(topsched, nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 1);
    sysmem_freeptr(av);

    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(scheduler_fromobject(&sub->p_ob), topsched);
    EXPECT_EQ(jpatcher_get_toppatcher(&sub->p_ob), &top->p_ob);
    EXPECT_EQ(jpatcher_get_parentpatcher(&sub->p_ob), &top->p_ob);
    EXPECT_EQ(jpatcher_outletsdisabled(&sub->p_ob), nullptr);
    EXPECT_NE(jpatcher_outletsdisabled(&top->p_ob), nullptr);
    // The current scheduler is back to what it was.
    EXPECT_EQ(scheduler_get(), scheduler_getglobal(nullptr));
}

struct ClockProbe {
    int fired = 0;
};

// The clock passes back the pointer it was created with, which is how the count reaches the probe
// on the test's stack.
void probe_fire(ClockProbe *p)
{
    p->fired++;
}

TEST_F(PatcherTest, ClockOfAnObjectInATopLevelPatcherFiresUnderThePump)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p);
    ClockProbe probe;
    // The scheduler is looked up from the box and not from the patcher, so the next check shows
    // that a box resolves to its patcher's scheduler.
    kiv_clock *c = clock_new_withscheduler(&probe, kivtest::M(probe_fire),
                                           scheduler_fromobject(&b->b_ob));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->scheduler, scheduler_fromobject(&p->p_ob));
    clock_fdelay(c, 1);
    double when = 0;
    clock_getftime(&when);
    // The poll time lies 100 beyond now, well past the clock's delay of 1, so the clock is due.
    when += 100;
    sched_takepoll(1, &when);
    // The pump stops as soon as the probe has fired; the 2000 ms limit keeps a clock that stays
    // silent from hanging the test.
    pump.run_until([&] { return probe.fired > 0; }, std::chrono::milliseconds(2000));
    EXPECT_EQ(probe.fired, 1);
    // The clock holds the address of the local probe, so it has to go before the probe leaves
    // scope.
    clock_free(c);
}

TEST_F(PatcherTest, FreeingTearsDownCordsBeforeBoxesAndIgnoresTheirUnlinks)
{
    _jpatcher *p = ptest::new_patcher();
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jbox *c = ptest::make_box(p);
    ASSERT_NE(jpatcher_doconnectobj(p, a, 0, b, 0), nullptr);
    ASSERT_NE(jpatcher_doconnectobj(p, b, 0, c, 1), nullptr);
    // Copied into a string beforehand, because the box is freed along with the patcher.
    const std::string newest = std::string("box ") + c->b_id->name;
    object_free(p);
    const auto &r = ptest::freed();
    // Two cords and three boxes make five records, with the cords in the first two places.
    ASSERT_EQ(r.order.size(), 5u);
    EXPECT_EQ(r.order[0], "line");
    EXPECT_EQ(r.order[1], "line");
    // Newest box first: index 0 again and again.
    EXPECT_EQ(r.order[2], newest);
    EXPECT_TRUE(std::all_of(r.during_teardown.begin(), r.during_teardown.end(),
                            [](bool t) { return t; }));
}

// A box may own another box of its patcher and free it with itself; the
// teardown must then not free the other one a second time.
TEST_F(PatcherTest, FreeingABoxThatFreesASiblingFreesTheSiblingOnce)
{
    _jpatcher *p = ptest::new_patcher();
    _jbox *owned = ptest::make_box(p, "owned");
    ptest::make_box(p, "other");   // between them in the list
    _jbox *owner = ptest::make_box(p, "owner"); // newest: freed first
    ASSERT_NE(jpatcher_doconnectobj(p, owner, 0, owned, 0), nullptr);
    // The owner box frees the objects in this list during its own free, while the patcher is still
    // walking its boxes.
    reinterpret_cast<ptest::TestBox *>(owner)->subs->push_back(&owned->b_ob);
    object_free(p);
    const auto &r = ptest::freed();
    // Newest first, the list reads owner, other, owned. Freeing owner takes owned with it, so the
    // walk goes on to other and must not meet owned again.
    EXPECT_EQ(r.order, (std::vector<std::string>{"line", "box owner", "box owned", "box other"}));
}

TEST_F(PatcherTest, FreeingTakesThePatcherOffTheLoadbangQueueAndUnbindsHashP)
{
    _jpatcher *first = ptest::from_dictionary();
    _jpatcher *second = keep(ptest::from_dictionary());
    // Added after creation but before the queue is run, so its loadbang count shows whether the
    // second patcher was still reached.
    _jbox *box = ptest::make_box(second);
    object_free(first); // queued: must leave the queue
    // If the freed patcher were still queued, this call would work on released memory.
    loadbang_dequeue();
    EXPECT_EQ(reinterpret_cast<ptest::TestBox *>(box)->loadbangs, 1);

    _jpatcher *bound = ptest::new_patcher({L(0), L(0), L(100), L(100)});
    EXPECT_EQ(gensym("#P")->thing, bound);
    object_free(bound);
    EXPECT_EQ(gensym("#P")->thing, nullptr);
}

TEST_F(PatcherTest, ObjectsPointedToButNotOwnedReadNullOnceFreed)
{
    _jpatcher *outer = ptest::new_patcher();
    // Bound just while inner is created, which makes outer its loading parent, then cleared so
    // that owner is created with no binding in place.
    gensym("#P")->thing = outer;
    _jpatcher *inner = keep(ptest::from_dictionary());
    gensym("#P")->thing = nullptr;
    _jpatcher *owner = ptest::new_patcher();
    jpatcher_set_owner(inner, &owner->p_ob);
    EXPECT_EQ(jpatcher_get_owner(inner), &owner->p_ob);
    EXPECT_EQ(jpatcher_get_loadingparent(inner), &outer->p_ob);
    object_free(outer);
    object_free(owner);
    // Neither object belongs to inner, so their frees must clear its references; otherwise these
    // getters would return dangling pointers.
    EXPECT_EQ(jpatcher_get_loadingparent(inner), nullptr);
    EXPECT_EQ(jpatcher_get_owner(inner), nullptr);
    EXPECT_EQ(jpatcher_get_toppatcher(&inner->p_ob), &inner->p_ob);
}

TEST_F(PatcherTest, NextPrototypeTableServesOnePatcherAndPassesInheritableEntries)
{
    _hashtab *table = hashtab_new(0);
    hashtab_storeflags(table, gensym("plain"), reinterpret_cast<void *>(7), HASHTAB_FLAG_DATA);
    // The two entries differ in the extra 0x1000 flag, and it is this one that a subpatcher
    // receives from its parent. The values 7 and 9 are integers carried in pointer slots and must
    // not be dereferenced.
    hashtab_storeflags(table, gensym("inherited"), reinterpret_cast<void *>(9),
                       HASHTAB_FLAG_DATA | 0x1000);
    g_kiv_hooks.jpatcher_setobexprototype(table);
    _jpatcher *top = keep(ptest::new_patcher());
    // Created second, after top has used up the prototype table, so its lookup of "plain" must
    // fail. The lookup returns 0 when the entry is found.
    _jpatcher *next = keep(ptest::new_patcher());
    object *value = nullptr;
    EXPECT_EQ(object_obex_lookup(top, gensym("plain"), &value), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(value), 7);
    EXPECT_NE(object_obex_lookup(next, gensym("plain"), &value), 0);

    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_obex_lookup(sub, gensym("inherited"), &value), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(value), 9);
    EXPECT_NE(object_obex_lookup(sub, gensym("plain"), &value), 0);
    // The patchers do not take over the table, so freeing it remains the test's job.
    object_free(table);
}

} // namespace
