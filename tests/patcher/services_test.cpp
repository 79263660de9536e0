// New untitled patchers, snapshot lists at creation, the attribute definer,
// scaling steps, temporary marks of cords and the per-element mark steps,
// and the shared view and poly~ stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

using namespace kivtest::atoms;
using ptest::PatcherTest;

namespace {

// Reads the number after the eight characters of "Untitled", so "Untitled12" gives 12. A bare
// "Untitled" gives 0, as atol does for text without digits, and the test rules that out by asking
// for a number above 0.
long untitled_number(_jpatcher *p)
{
    const char *name = p->p_name->name;
    EXPECT_EQ(std::strncmp(name, "Untitled", 8), 0) << name;
    return std::atol(name + 8);
}

TEST_F(PatcherTest, NewDefaultPatchersAreUntitledInTurnAndRunTheirLoadbang)
{
    _jpatcher *a = keep(jpatcher_newdefault());
    _jpatcher *b = keep(jpatcher_newdefault());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Compares the two numbers with each other and not with fixed values, so the check holds
    // whatever number the count has reached.
    EXPECT_EQ(untitled_number(b), untitled_number(a) + 1);
    EXPECT_GT(untitled_number(a), 0);
    // The locked setter keeps the initial state; views take their own.
    EXPECT_EQ(a->p_locked, 1);
    EXPECT_NE(a->p_loadbangpass, 0);
    EXPECT_EQ(a->p_filename, gensym(""));
    EXPECT_EQ(jpatcher_get_loadingparent(a), nullptr);
}

// Two parallel lists filled by the same hook call: entry i of "asked" and entry i of "dicts"
// belong together.
struct SnapshotHookLog {
    std::vector<object *> asked;
    std::vector<object *> dicts;
};
// The hook below is a lambda without captures, so it reaches the test's local log through this
// pointer. It must be set before the first patcher is made.
SnapshotHookLog *s_snapshots = nullptr;

kivclass *snapshot_class()
{
    // The static initializer runs once, so the class is registered on the first call and later
    // calls return the same one.
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestsnapshotlist", nullptr, nullptr, sizeof(object), nullptr,
                                0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(PatcherTest, OnlyTheOutermostPatcherOfALoadGetsASnapshotList)
{
    SnapshotHookLog log;
    s_snapshots = &log;
    // Registers the class ahead of time; otherwise the hook's first call would do it in the middle
    // of making a patcher.
    snapshot_class();
    g_kiv_hooks.snapshotlist_new = [](object *patcher, object *dict) -> object * {
        s_snapshots->asked.push_back(patcher);
        s_snapshots->dicts.push_back(dict);
        return static_cast<object *>(object_alloc(snapshot_class()));
    };
    _jpatcher *top = keep(ptest::new_patcher());
    ASSERT_EQ(log.asked.size(), 1u);
    EXPECT_EQ(log.asked[0], &top->p_ob);
    EXPECT_EQ(log.dicts[0], nullptr);
    ASSERT_NE(jpatcher_get_snapshotlist(top), nullptr);
    EXPECT_EQ(object_classname(jpatcher_get_snapshotlist(top)), gensym("kivtestsnapshotlist"));
    // Asking again keeps the one there.
    object *first = jpatcher_get_snapshotlist(top);
    jpatcher_init_snapshotlist(top, nullptr);
    EXPECT_EQ(jpatcher_get_snapshotlist(top), first);
    EXPECT_EQ(log.asked.size(), 1u);

    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jpatcher_get_snapshotlist(sub), nullptr);
    EXPECT_EQ(log.asked.size(), 1u);

    // A top-level patcher from a dictionary hands the dictionary over.
    _jpatcher *loaded = keep(ptest::from_dictionary());
    // The subpatcher added no entry, so this patcher's call is the second one, at index 1. Its
    // dictionary is set, while entry 0, for a patcher made without one, holds null.
    ASSERT_EQ(log.asked.size(), 2u);
    EXPECT_NE(log.dicts[1], nullptr);

    jpatcher_free_snapshotlist(top);
    EXPECT_EQ(jpatcher_get_snapshotlist(top), nullptr);
    jpatcher_free_snapshotlist(top); // nothing left: no effect
    EXPECT_NE(jpatcher_get_snapshotlist(loaded), nullptr); // freed with it (ASan)
    // The log is a local of this test, so the pointer must not outlast it.
    s_snapshots = nullptr;
}

struct DefinerRecord {
    // Just the object header: the definer keeps no state, and its method records through s_defined
    // instead.
    object ob;
};
// Pairs of patcher and dictionary in the order of the calls. It points at a vector local to the
// test and is null outside it.
std::vector<std::pair<object *, object *>> *s_defined = nullptr;

void definer_defineattributes(DefinerRecord *, object *patcher, object *dict)
{
    s_defined->push_back({patcher, dict});
}

TEST_F(PatcherTest, AttributeDefinerFromThePrototypeTableHearsDefineAttributes)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdefiner", nullptr, nullptr, sizeof(DefinerRecord),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(definer_defineattributes), "defineattributes",
                        A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    std::vector<std::pair<object *, object *>> defined;
    s_defined = &defined;
    auto *definer = static_cast<object *>(object_alloc(c));
    _hashtab *table = hashtab_new(0);
    // The flag keeps the table from freeing the definer along with itself, which is why the test
    // frees both at the end.
    hashtab_storeflags(table, gensym("##attributedefiner##"), definer, HASHTAB_FLAG_NOFREE);
    jpatcher_setobexprototype(table);
    _jpatcher *p = keep(ptest::from_dictionary());
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].first, &p->p_ob);
    EXPECT_NE(defined[0].second, nullptr);
    // Without the entry nothing is sent.
    keep(ptest::new_patcher());
    // The count stays at 1 although no call here takes the table back between the two patchers.
    EXPECT_EQ(defined.size(), 1u);
    // The patcher made with the table goes first, then the table, then the definer the table still
    // points to.
    release(p);
    object_free(table);
    object_free(definer);
    s_defined = nullptr;
}

TEST_F(PatcherTest, ScaleStepsMultiplyRectanglesAndFontSize)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p);
    b->b_patching_rect = _jrect{10, 20, 30, 40};
    b->b_presentation_rect = _jrect{1, 2, 3, 4};
    b->b_fontsize = 12;
    double f = 2.5;
    // The factor is passed by address. Position scales along with size, in both rectangles: x goes
    // from 10 to 25, height from 40 to 100, and the presentation width from 3 to 7.5. The font
    // needs its own step, 12 to 30.
    jpatcher_scalebox(b, &f);
    jpatcher_scaleboxfont(b, &f);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.x, 25);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.height, 100);
    EXPECT_DOUBLE_EQ(b->b_presentation_rect.y, 5);
    EXPECT_DOUBLE_EQ(b->b_presentation_rect.width, 7.5);
    EXPECT_DOUBLE_EQ(b->b_fontsize, 30);
    // A null box or a null factor changes nothing; had the font been scaled a second time it would
    // be 75.
    jpatcher_scalebox(nullptr, &f);
    jpatcher_scalebox(b, nullptr);
    jpatcher_scaleboxfont(b, nullptr);
    EXPECT_DOUBLE_EQ(b->b_fontsize, 30);
}

// Declared ahead because the next test uses it before its body appears.
template <typename F>
linklist_fun step(F fn);

TEST_F(PatcherTest, PerElementMarkStepsUseTheBoxsOwnPatchersBit)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    jpatcher_box_pushtemp(p);
    jpatcher_box_settemp(p, a, 1);
    jpatcher_box_pushtemp(p); // bit 2 now
    jpatcher_box_settemp(p, a, 1);
    jpatcher_box_settemp(p, b, 1);
    long count = 0;
    // The step adds to the count and does not set it, so the count goes back to 0 before each
    // walk.
    linklist_funall(p->p_boxes, step(jbox_counttemp), &count);
    EXPECT_EQ(count, 2);
    jbox_cleartemp(b, nullptr);
    count = 0;
    linklist_funall(p->p_boxes, step(jbox_counttemp), &count);
    EXPECT_EQ(count, 1);
    // Marks of different levels are kept apart: a was marked before and after the second push, b
    // after it. Going back to the first level therefore leaves a counted and b not.
    jpatcher_box_poptemp(p);
    count = 0;
    linklist_funall(p->p_boxes, step(jbox_counttemp), &count);
    EXPECT_EQ(count, 1); // the outer bit on a alone
    // A null box is accepted and gives 0.
    EXPECT_EQ(jbox_counttemp(nullptr, &count), 0);
    jpatcher_box_poptemp(p);
}

// Goes through the generic method type, so one helper serves steps over boxes and steps over
// cords. The casts hide the real signature, so fn must take an element and one argument, as
// linklist_funall calls it.
template <typename F>
linklist_fun step(F fn)
{
    return kiv::fn_cast<linklist_fun>(kiv::as_method(fn));
}

TEST_F(PatcherTest, CordMarksTakeCordsAndMonikersAndSkipEverythingElse)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jpatcher *other = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    _jbox *c = ptest::make_box(other, "far-1");
    _jbox *d = ptest::make_box(other, "far-2");
    _jpatchline *l1 = ptest::make_line(p, a, 0, b, 0);
    _jpatchline *l2 = ptest::make_line(p, b, 0, a, 0);
    _jpatchline *l3 = ptest::make_line(p, a, 1, b, 1);
    _jpatchline *foreign = ptest::make_line(other, c, 0, d, 0);
    object *moniker = jpatcher_monikerforobject(p, &l2->l_ob);
    ASSERT_NE(moniker, nullptr);
    // Of the six atoms two mark something: l1 directly and l2 through its moniker. The foreign
    // cord, the box, the number and the symbol are passed over, and l3 stays 0 because nothing
    // names it.
    atom cords[] = {O(l1), O(moniker), O(foreign), O(a), L(3), S("obj-1")};
    jpatcher_patchline_marktemp(p, 6, cords);
    EXPECT_EQ(l1->l_temp, 1);
    EXPECT_EQ(l2->l_temp, 1);
    EXPECT_EQ(l3->l_temp, 0);
    EXPECT_EQ(foreign->l_temp, 0);
    long count = 0;
    linklist_funall(p->p_lines, step(jpatchline_counttemp), &count);
    EXPECT_EQ(count, 2);
    linklist_funall(p->p_lines, step(jpatchline_cleartemp), nullptr);
    count = 0;
    linklist_funall(p->p_lines, step(jpatchline_counttemp), &count);
    EXPECT_EQ(count, 0);
    // A moniker naming a cord of another patcher marks nothing.
    object *far = jpatcher_monikerforobject(other, &foreign->l_ob);
    ASSERT_NE(far, nullptr);
    atom others[] = {O(far)};
    // The moniker does name a real cord, so the step must also check that the cord belongs to p.
    jpatcher_patchline_marktemp(p, 1, others);
    EXPECT_EQ(foreign->l_temp, 0);
    count = 0;
    linklist_funall(p->p_lines, step(jpatchline_counttemp), &count);
    EXPECT_EQ(count, 0);
    // The test owns both monikers and frees them itself.
    object_free(far);
    object_free(moniker);
}

TEST_F(PatcherTest, RecordingViewsAreKeptInOrderAndOutliveTheirPatcher)
{
    // Not handed to keep(), because the test frees this patcher itself and then looks at the view
    // that is left.
    _jpatcher *p = ptest::new_patcher();
    kivtest::RecordingView *v1 = kivtest::recording_view_new(p, "v1", false);
    kivtest::RecordingView *v2 = kivtest::recording_view_new(p, "v2", false);
    ASSERT_NE(v1, nullptr);
    ASSERT_EQ(linklist_getsize(p->p_views), 2);
    EXPECT_EQ(linklist_getindex(p->p_views, 0), v1);
    EXPECT_EQ(linklist_getindex(p->p_views, 1), v2);
    atom args[] = {L(3), S("a b"), O(p)};
    object_method_typed(v1, gensym("patchernotify"), 3, args, nullptr);
    object_method(&v1->ob, gensym("notify"), gensym("nobox"), gensym("free"), p, nullptr);
    ASSERT_EQ(kivtest::recorded_selectors(v1),
              (std::vector<std::string>{"patchernotify", "notify"}));
    const auto &m = (*v1->log)[0];
    ASSERT_EQ(m.atoms.size(), 3u);
    EXPECT_EQ(atom_getlong(&m.atoms[0]), 3);
    EXPECT_EQ(atom_getsym(&m.atoms[1]), gensym("a b"));
    // The first recorded atom of "notify" is its second argument, "free", and not the leading
    // "nobox".
    EXPECT_EQ(atom_getsym(&(*v1->log)[1].atoms[0]), gensym("free"));
    // Freeing a view takes it off the patcher's list, so the size drops from 2 to 1.
    object_free(v2);
    EXPECT_EQ(linklist_getsize(p->p_views), 1);
    object_free(p); // tells v1 "free", then forgets it without freeing it
    ASSERT_EQ(kivtest::recorded_selectors(v1),
              (std::vector<std::string>{"patchernotify", "notify", "patchernotify"}));
    ASSERT_EQ((*v1->log)[2].atoms.size(), 1u);
    EXPECT_EQ(atom_getsym(&(*v1->log)[2].atoms[0]), gensym("free"));
    object_free(v1);
}

// Counts through the argument pointer; returning 0 lets the traversal go on to the next patcher.
long count_visit(object *, void *arg)
{
    ++*static_cast<long *>(arg);
    return 0;
}

TEST_F(PatcherTest, PolyStandInHoldsVoicesThatTraversalReaches)
{
    kivtest::register_patcher_test_views();
    _jpatcher *top = keep(ptest::new_patcher());
    // The new object finds its parent patcher through this symbol. It is cleared right after the
    // creation, so that nothing made later takes top as its parent.
    gensym("#P")->thing = top;
    atom three = L(3);
    auto *poly = static_cast<kivtest::PolyStandIn *>(
        object_new_typed(gensym("box"), gensym("poly~"), 1, &three));
    gensym("#P")->thing = nullptr;
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->voices->size(), 3u);
    EXPECT_EQ(gensym("__poly~__")->thing, nullptr);
    _jbox *holder = ptest::make_box(top);
    // Makes the poly~ the object of a box in top, which is how the traversal gets from top to the
    // voices.
    holder->b_firstin = &poly->ob;
    long visited = 0;
    jpatcher_traverse(&top->p_ob, count_visit, &visited, nullptr);
    // One visit for top and one for each of the three voices.
    EXPECT_EQ(visited, 4);
    object *voice = (*poly->voices)[1];
    object *assoc = nullptr;
    object_method(voice, gensym("getassoc"), &assoc);
    EXPECT_EQ(assoc, &poly->ob);
    object *parent = nullptr;
    object_method(&poly->ob, gensym("parentpatcher"), &parent);
    EXPECT_EQ(parent, &top->p_ob);
    EXPECT_EQ(scheduler_fromobject(voice), scheduler_fromobject(&top->p_ob));
    // Voice indexes start at 0, so 3 is one past the last voice and gives null. The index travels
    // as a pointer-sized argument.
    EXPECT_EQ(object_method(&poly->ob, gensym("subpatcher"), (void *)3, nullptr), nullptr);
    // Detached before it is freed, so that the box, which lives on with top, does not keep a
    // pointer to a freed object.
    holder->b_firstin = nullptr;
    object_free(poly);
}

} // namespace
