// What a patcher hears as a client: the tints a move or a selection puts
// on its other views, changed object defaults, its project going, and the
// snapshot steps; the preview notice to its objects; nested bulk updates;
// patcher notices raised on worker threads.
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/hooks.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"
#include "support/test_pump.h"

using kivtest::RecordingView;
using kivtest::view_log_count;
using ptest::PatcherTest;

namespace {

// Counts from everything the view has recorded, so the number grows over a test and later checks
// compare running totals.
long tinges_of(const RecordingView *v)
{
    long n = 0;
    for (const std::string &s : kivtest::recorded_selectors(v))
        n += s == "tinge";
    return n;
}

// Writes the view's fields directly. Unlike setting the selectedboxes attribute, this sends no
// attr_modified notice, so the moves are tested without a tinge from the selection itself.
void select(RecordingView *v, std::vector<_jbox *> boxes)
{
    v->selectedboxcount = static_cast<long>(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++)
        atom_setobj(&v->selectedboxes[i], boxes[i]);
}

// A box whose object answers "notifypreview", recording the values.
struct PreviewBox {
    // Has to be the first member, because the tests cast between this struct and the box it begins
    // with.
    _jbox box;
    long heard;
    long value;
};

// Built on the first call and kept in a static, so the class is registered once however many boxes
// ask for it.
kivclass *preview_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestpreviewbox", nullptr, nullptr, sizeof(PreviewBox),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(_jbox, b_obex));
        // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
        // A_CANT makes this a direct method, so the value arrives as passed, not as an atom.
        class_addmethod(k, kivtest::M(+[](PreviewBox *x, long value) {
                            x->heard++;
                            x->value = value;
                        }),
                        "notifypreview", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A box class with an attribute that follows its object default, and one
// that does not.
struct DefaultsBox {
    _jbox box;
    long level;
    long plain;
};

kivclass *defaults_box_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdefaultsbox", nullptr, nullptr, sizeof(DefaultsBox),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(_jbox, b_obex));
        class_addattr(k, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(DefaultsBox, level)));
        class_addattr(k, attr_offset_new("plain", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(DefaultsBox, plain)));
        // This attribute alone ties level to the default called kivtestdefaultsbox_level. plain
        // gets no such link, so a change of that default has to leave it alone.
        class_attr_addattr_parse(k, "level", "defaultname", gensym("symbol"), 0,
                                 "kivtestdefaultsbox_level");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A patcher's own defaults object: it has the box default above.
struct LocalDefaults {
    object ob;
    void *obex;
    long level;
};

kivclass *local_defaults_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestlocaldefaults", nullptr, nullptr, sizeof(LocalDefaults),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(LocalDefaults, obex));
        // The name must equal the "defaultname" given to level above; that match is how the local
        // object is found to hold the same default.
        class_addattr(k, attr_offset_new("kivtestdefaultsbox_level", gensym("long"), 0, nullptr,
                                         nullptr, offsetof(LocalDefaults, level)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The snapshot list a patcher keeps: what the patcher asks of it.
struct SnapshotList {
    object ob;
};
// The methods are plain functions without captures, so they count in globals. The test sets both
// to 0 before each case.
long g_deleted = 0, g_devalidated = 0;

kivclass *snapshot_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestsnapshots", nullptr, nullptr, sizeof(SnapshotList),
                                nullptr, 0);
        class_addmethod(k, kivtest::M(+[](SnapshotList *) { g_deleted++; }), "deleteallsnapshots",
                        A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](SnapshotList *) { g_devalidated++; }),
                        "devalidate_snapshot", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Keeps the views it makes and frees them before the base class's tear-down. A test that needs a
// view to go earlier uses drop_view().
class NotificationsTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        // The log is shared between tests, so it is emptied before each one.
        kivtest::view_log().clear();
    }
    void TearDown() override
    {
        for (object *v : views_)
            object_free(v);
        views_.clear();
        PatcherTest::TearDown();
    }
    // A view the patcher hears, as it hears its views.
    RecordingView *view(_jpatcher *p, const char *name, char locked = 0, char presentation = 0)
    {
        RecordingView *v = kivtest::recording_view_new(p, name);
        v->locked = locked;
        v->presentation = presentation;
        // Attaches the patcher as a client of the view. Without this the view's notices, such as
        // startmoveboxes, would not reach the patcher.
        object_attach_byptr_register(&p->p_ob, &v->ob, gensym("nobox"));
        views_.push_back(&v->ob);
        return v;
    }
    void drop_view(RecordingView *v)
    {
        // Taken off the list first, or tear-down would free the view a second time.
        std::erase(views_, &v->ob);
        object_free(&v->ob);
    }
    std::vector<object *> views_;
};

TEST_F(NotificationsTest, AMoveTingesOnlyUnlockedViewsInTheOtherMode)
{
    // The two flags of a view other than the mover, and how many tinges it should have recorded
    // after the move.
    struct Other {
        char locked, presentation;
        long tinged;
    };
    struct Case {
        const char *what;
        std::vector<Other> others;
    };
    // The mover is unlocked and not in presentation, so only an other view with flags 0 and 1
    // qualifies. In the last case that is the middle one, which also shows that each view is
    // judged by itself.
    const Case cases[] = {
        {"one view never tinges", {}},
        {"unlocked, other mode", {{0, 1, 1}}},
        {"locked", {{1, 1, 0}}},
        {"same mode", {{0, 0, 0}}},
        {"three views", {{1, 1, 0}, {0, 1, 1}, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jpatcher *p = ptest::new_patcher();
        _jbox *a = ptest::make_box(p, "A");
        _jbox *b = ptest::make_box(p, "B");
        RecordingView *mover = view(p, "mover");
        select(mover, {a, b});
        std::vector<RecordingView *> others;
        for (const Other &o : c.others)
            others.push_back(view(p, "other", o.locked, o.presentation));
        object_notify(&mover->ob, gensym("startmoveboxes"), nullptr);
        // The count is read after both notices, so a tinged view must have recorded exactly one
        // for the whole move, not one at each end.
        object_notify(&mover->ob, gensym("endmoveboxes"), nullptr);
        EXPECT_EQ(tinges_of(mover), 0);
        for (size_t i = 0; i < others.size(); i++)
            EXPECT_EQ(tinges_of(others[i]), c.others[i].tinged) << "view " << i;
        // The list of running tinges has to be gone at the end of the move, including when no view
        // was tinged.
        EXPECT_EQ(p->p_tingelist, nullptr);
        object_free(p);
        for (RecordingView *v : others)
            drop_view(v);
        drop_view(mover);
    }
}

TEST_F(NotificationsTest, ASelectionTingesTheOtherViewButNotWhileADragRuns)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    RecordingView *v = view(p, "v");
    RecordingView *other = view(p, "other", 0, 1);
    atom sel;
    atom_setobj(&sel, a);
    // Setting the attribute notifies "attr_modified" with it.
    object_attr_setvalueof(&v->ob, gensym("selectedboxes"), 1, &sel);
    EXPECT_EQ(tinges_of(other), 1);
    object_notify(&v->ob, gensym("startdrag"), nullptr);
    EXPECT_EQ(p->p_dragging, 1);
    object_attr_setvalueof(&v->ob, gensym("selectedboxes"), 1, &sel);
    EXPECT_EQ(tinges_of(other), 1) << "no tinge while dragging";
    object_notify(&v->ob, gensym("enddrag"), nullptr);
    EXPECT_EQ(p->p_dragging, 0);
    EXPECT_EQ(tinges_of(other), 2) << "the drag's end tinges the selection";
    // An empty selection tinges nothing.
    object_attr_setvalueof(&v->ob, gensym("selectedboxes"), 0, nullptr);
    EXPECT_EQ(tinges_of(other), 2);
}

TEST_F(NotificationsTest, TingesOfAMoveOutliveNeitherAFreedViewNorTheirPatcher)
{
    // AddressSanitizer and LeakSanitizer watch both orders.
    for (bool free_patcher : {false, true}) {
        SCOPED_TRACE(free_patcher ? "patcher freed mid-move" : "view freed mid-move");
        _jpatcher *p = ptest::new_patcher();
        _jbox *a = ptest::make_box(p, "A");
        RecordingView *mover = view(p, "mover");
        select(mover, {a});
        RecordingView *other = view(p, "other", 0, 1);
        object_notify(&mover->ob, gensym("startmoveboxes"), nullptr);
        // Makes sure a tinge is really pending; without one, the freeing below would prove
        // nothing.
        ASSERT_NE(p->p_tingelist, nullptr);
        if (free_patcher) {
            // Here the patcher goes with its tinges still running, and both views are alive and
            // attached at that moment. They are freed afterwards.
            object_free(p);
            drop_view(other);
            drop_view(mover);
            continue;
        }
        // The view being tinged disappears before the move ends, so the end notice has to pass it
        // by and still clear the list.
        drop_view(other);
        object_notify(&mover->ob, gensym("endmoveboxes"), nullptr);
        EXPECT_EQ(p->p_tingelist, nullptr);
        object_free(p);
        drop_view(mover);
    }
}

TEST_F(NotificationsTest, APatcherLocalDefaultWinsElseThePatcherAndItsOwnBoxesTakeTheNewOne)
{
    object *defs = defaults_getinstance();
    ASSERT_NE(defs, nullptr);
    // The patcher with a local default of the same name.
    auto *local = reinterpret_cast<LocalDefaults *>(object_alloc(local_defaults_class()));
    local->level = 3;
    _hashtab *proto = hashtab_new(0);
    // Stored without ownership: the test frees the local object itself at the end, after both
    // patchers are gone.
    hashtab_storeflags(proto, gensym("defaults"), local, HASHTAB_FLAG_NOFREE);
    jpatcher_setobexprototype(proto);
    // The order of these two lines matters. The checks below show own answering to the local
    // defaults and plain, made after it, following the shared ones.
    _jpatcher *own = ptest::new_patcher();
    _jpatcher *plain = ptest::new_patcher();
    _jpatcher *sub = ptest::loaded_subpatcher(plain);
    ASSERT_NE(sub, nullptr);
    auto box = [](_jpatcher *p) {
        auto *b = reinterpret_cast<DefaultsBox *>(object_alloc(defaults_box_class()));
        ptest::link_box(p, &b->box);
        // Both values start at 1, the old value carried by the change, so a box that took the new
        // default is recognised by its 5.
        b->level = 1;
        b->plain = 1;
        return b;
    };
    DefaultsBox *in_own = box(own), *in_plain = box(plain), *in_sub = box(sub);
    atom one = kivtest::atoms::L(1), five = kivtest::atoms::L(5);
    // The fields are the defaults object, the old count and atoms, the attribute, the class, the
    // new count and atoms, and the default's name. The atoms are held by pointer, so one and five
    // must outlive the notices.
    defaults_change level{defs, 1, &one, gensym("level"), gensym("kivtestdefaultsbox"), 1, &five,
                          gensym("kivtestdefaultsbox_level")};
    // Same class and same default, but aimed at the attribute without the link.
    defaults_change plain_change = level;
    plain_change.attrname = gensym("plain");

    // Straight to one patcher: its own boxes only, not its subpatcher's.
    jpatcher_notify(plain, nullptr, gensym("defaultvaluechanged"), defs, &level);
    jpatcher_notify(plain, nullptr, gensym("defaultvaluechanged"), defs, &plain_change);
    EXPECT_EQ(in_plain->level, 5);
    EXPECT_EQ(in_plain->plain, 1) << "no \"defaultname\" on that attribute";
    EXPECT_EQ(in_sub->level, 1);

    // Through the defaults object: every attached patcher hears it; the
    // local default keeps its patcher's boxes as they are.
    object_notify(defs, gensym("defaultvaluechanged"), &level);
    EXPECT_EQ(in_sub->level, 5);
    EXPECT_EQ(in_own->level, 1);
    // The patcher's own defaults object changing reaches it.
    object_notify(&local->ob, gensym("defaultvaluechanged"), &level);
    EXPECT_EQ(in_own->level, 5);

    // The patcher itself takes a default of its class.
    _jrgba before = own->p_locked_bgcolor;
    atom was[4], now[4];
    const double want[4] = {0.1, 0.2, 0.3, 1.0};
    const double had[4] = {before.red, before.green, before.blue, before.alpha};
    for (int i = 0; i < 4; i++) {
        atom_setfloat(&was[i], had[i]);
        atom_setfloat(&now[i], want[i]);
    }
    defaults_change bg{defs, 4, was, gensym("locked_bgcolor"), gensym("jpatcher"), 4, now,
                       gensym("jpatcher_locked_bgcolor")};
    // own still has its local object, but that one has no default called jpatcher_locked_bgcolor,
    // so the new colour applies.
    jpatcher_notify(own, nullptr, gensym("defaultvaluechanged"), defs, &bg);
    EXPECT_DOUBLE_EQ(own->p_locked_bgcolor.red, 0.1);

    object_free(own);
    object_free(plain);
    // Freed patchers are no longer attached (AddressSanitizer).
    object_notify(defs, gensym("defaultvaluechanged"), &level);
    object_notify(&local->ob, gensym("defaultvaluechanged"), &level);
    object_free(&local->ob);
    // Releases the table but not its entries. The prototype is reset on the next line so that
    // patchers made in later tests do not read the released table.
    hashtab_chuck(proto);
    jpatcher_setobexprototype(nullptr);
}

TEST_F(NotificationsTest, AProjectThatGoesIsForgotten)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // The patcher's link is what is tested, so any object that can be attached to will do as the
    // project.
    object *project = static_cast<object *>(object_alloc(local_defaults_class()));
    jpatcher_setproject(p, project);
    ASSERT_EQ(p->p_project, project);
    object_free(project);
    EXPECT_EQ(p->p_project, nullptr);
    EXPECT_EQ(p->p_projectowned, 0);
}

TEST_F(NotificationsTest, SnapshotsOfAnUntitledNeverSavedPatcherGoWithIt)
{
    // Made before the hook is replaced, so that the previous one can come back when the test ends.
    kivtest::HookGuard hooks;
    g_kiv_hooks.snapshotlist_new = [](object *, object *) -> object * {
        return static_cast<object *>(object_alloc(snapshot_class()));
    };
    struct Case {
        const char *what, *name, *filename;
        long deleted;
    };
    // The snapshots are deleted only when both conditions hold: an untitled name and an empty file
    // name. The second and third cases each break one of them.
    const Case cases[] = {
        {"untitled, never saved", "Untitled3", "", 1},
        {"saved", "Untitled3", "mine.kivpat", 0},
        {"named", "mine", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_deleted = g_devalidated = 0;
        _jpatcher *p = ptest::new_patcher();
        jpatcher_init_snapshotlist(p, nullptr);
        ASSERT_NE(jpatcher_get_snapshotlist(p), nullptr);
        // Set directly on the patcher, because the decision is taken from these two fields when it
        // is freed.
        p->p_name = gensym(c.name);
        p->p_filename = gensym(c.filename);
        // A parameter's change invalidates the current snapshot.
        jpatcher_notify(p, nullptr, gensym("param_valuechanged"), nullptr,
                        reinterpret_cast<void *>(1));
        // With null data the notice does not count as a change, so two notices lead to one
        // invalidation.
        jpatcher_notify(p, nullptr, gensym("param_valuechanged"), nullptr, nullptr);
        EXPECT_EQ(g_devalidated, 1);
        object_free(p);
        EXPECT_EQ(g_deleted, c.deleted);
    }
}

TEST_F(NotificationsTest, ThePreviewNoticeReachesObjectsOfSubpatchers)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    auto *in_top = reinterpret_cast<PreviewBox *>(object_alloc(preview_class()));
    ptest::link_box(top, &in_top->box);
    auto *in_sub = reinterpret_cast<PreviewBox *>(object_alloc(preview_class()));
    ptest::link_box(sub, &in_sub->box);
    ptest::make_box(sub); // answers nothing: skipped
    // The 7 travels as a pointer and arrives in the box's method as a long. One call on the top
    // patcher must reach each preview box exactly once, at both levels.
    EXPECT_EQ(reinterpret_cast<long>(object_method(top, gensym("notifypreview"),
                                                   reinterpret_cast<void *>(7))),
              0);
    EXPECT_EQ(in_top->heard, 1);
    EXPECT_EQ(in_sub->heard, 1);
    EXPECT_EQ(in_sub->value, 7);
}

// Counts how often each cord is repaired by replacing the hook that does it.
class BulkTest : public NotificationsTest {
protected:
    void SetUp() override
    {
        NotificationsTest::SetUp();
        hooks_ = std::make_unique<kivtest::HookGuard>();
        g_updates.clear();
        // The map makes an entry at zero for a cord seen for the first time, then counts it up.
        // The hook takes no captures, which is why the map is static.
        g_kiv_hooks.jpatchline_updateionums = [](object *l) { g_updates[l]++; };
    }
    void TearDown() override
    {
        // The base tear-down runs first, while the counting hook is still in place; the former
        // hooks return after the patchers are gone.
        NotificationsTest::TearDown();
        hooks_.reset();
    }
    static std::map<object *, int> g_updates;
    std::unique_ptr<kivtest::HookGuard> hooks_;
};
std::map<object *, int> BulkTest::g_updates;

TEST_F(BulkTest, AHundredBoxesMovedInABulkUpdateRepairEachCordOnceAtTheEnd)
{
    _jpatcher *p = keep(ptest::new_patcher());
    std::vector<_jbox *> boxes;
    for (int i = 0; i < 100; i++)
        boxes.push_back(ptest::make_box(p));
    std::vector<_jpatchline *> chain;
    for (int i = 0; i + 1 < 100; i++)
        chain.push_back(ptest::make_line(p, boxes[i], 0, boxes[i + 1], 0));
    _jbox *still1 = ptest::make_box(p), *still2 = ptest::make_box(p);
    _jpatchline *untouched = ptest::make_line(p, still1, 0, still2, 0);
    // Making the cords may already have called the hook, so the count starts afresh here.
    g_updates.clear();
    {
        // The block is the update: it begins when this object is made and finishes when the object
        // leaves scope, so the check inside the block sees the state before any repair.
        kiv_patcher::BulkUpdate bulk(p);
        // There are 300 notices for 99 cords. Each cord lies between two moved boxes and is
        // therefore concerned six times, yet it may be repaired once only.
        for (int pass = 0; pass < 3; pass++)
            for (_jbox *b : boxes)
                jpatcher_boxnotify(p, b, gensym("patching_rect"));
        EXPECT_TRUE(g_updates.empty());
    }
    EXPECT_EQ(g_updates.size(), chain.size());
    for (_jpatchline *l : chain)
        EXPECT_EQ(g_updates[&l->l_ob], 1);
    // Uses count() because indexing with a missing key would add it to the map.
    EXPECT_EQ(g_updates.count(&untouched->l_ob), 0u);
    EXPECT_EQ(p->p_lineupdatedeferred, 0);
}

TEST_F(BulkTest, NestedUpdatesLeaveEveryMarkBitFree)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p), *b = ptest::make_box(p);
    _jpatchline *ab = ptest::make_line(p, a, 0, b, 0);
    g_updates.clear();
    // A finish without a begin does nothing.
    jpatcher_finishbulkupdate(p);
    EXPECT_EQ(p->p_tempmark, 0);
    jpatcher_beginbulkupdate(p);
    // The mark taken by the outer update, kept to show that the nested one adds nothing to it.
    const atom_long outer = p->p_tempmark;
    {
        kiv_patcher::BulkUpdate inner(p);
        EXPECT_EQ(p->p_tempmark, outer) << "the inner update takes no bit";
        // A query inside takes and returns a bit of its own.
        jpatcher_box_pushtemp(p);
        jpatcher_boxnotify(p, a, gensym("patching_rect"));
        jpatcher_box_poptemp(p);
    }
    EXPECT_TRUE(g_updates.empty()) << "the outermost finish repairs";
    // Leaving the inner block has finished only the nested update, so the repair is still owed to
    // the outer one.
    EXPECT_EQ(p->p_lineupdatedeferred, 1);
    jpatcher_finishbulkupdate(p);
    EXPECT_EQ(g_updates[&ab->l_ob], 1);
    EXPECT_EQ(p->p_tempmark, 0);
    // Not just the patcher's set of marks but also the bits on the boxes must be clear, or the
    // next user of the same bit would find boxes already marked.
    EXPECT_EQ(a->b_temp, 0u);
    EXPECT_EQ(p->p_lineupdatedeferred, 0);
    // One finish too many must leave the marks at 0, just as the finish before any begin did.
    jpatcher_finishbulkupdate(p);
    EXPECT_EQ(p->p_tempmark, 0);
}

TEST_F(NotificationsTest, APatcherNoticeFromAWorkerArrivesOnTheMainThread)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    view(p, "v");
    // Has no view and is freed by the test itself, so it adds nothing to the log counted below.
    _jpatcher *gone = ptest::new_patcher();
    std::thread worker([&] {
        jpatcher_patchernotify(p, gensym("title"));
        jpatcher_patchernotify(gone, gensym("title"));
    });
    worker.join();
    EXPECT_EQ(view_log_count("v patchernotify title"), 0) << "not on the worker";
    // The deferred notice goes with its patcher (AddressSanitizer).
    object_free(gone);
    pump.drain();
    EXPECT_EQ(view_log_count("v patchernotify title"), 1);
}

} // namespace
