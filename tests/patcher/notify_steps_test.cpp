// The smaller steps around change notifications: cord walks and the bends
// that go along with a box move, the per-view step, a changed object
// default reaching a box, the tints of other views and the class update
// walk.
#include <string>
#include <vector>

#include "box/jpatchline.h"
#include "files/loader.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

using kivtest::view_log;
using ptest::PatcherTest;

namespace {

// A view that answers tints: its attributes are what checktinge reads;
// every "tinge" and "fadetinge" is written to one log.
struct TingeView {
    object ob;
    void *obex;
    _jpatcher *patcher;
    std::string *name; // owned
    long locked;
    long presentation;
    long nselected;
    atom selected[4];
};

std::vector<std::string> &tinge_log()
{
    static std::vector<std::string> log;
    return log;
}

void *tinge(TingeView *v, void *count, atom *boxes, void *, void *, void *, void *collect)
{
    std::string row = *v->name + " tinge " + std::to_string(reinterpret_cast<long>(count));
    for (long i = 0; i < reinterpret_cast<long>(count); i++)
        row += std::string(" ") + static_cast<_jbox *>(atom_getobj(boxes + i))->b_id->name;
    row += " collect " + std::to_string(reinterpret_cast<long>(collect));
    tinge_log().push_back(row);
    return v->name; // the handle: something of this view's own
}

void fadetinge(TingeView *v, void *handle)
{
    tinge_log().push_back(*v->name + " fadetinge " +
                          (handle == v->name ? "own" : "foreign"));
}

kiv_err get_selected(TingeView *v, object *, long *ac, atom **av)
{
    *ac = v->nselected;
    if (*ac == 0)
        return 0;
    *av = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * *ac));
    for (long i = 0; i < *ac; i++)
        (*av)[i] = v->selected[i];
    return 0;
}

void tinge_view_free(TingeView *v)
{
    if (v->patcher)
        jpatcher_unlinkview(v->patcher, &v->ob);
    delete v->name;
}

kivclass *s_tingeview = nullptr;

// An object with a defaults-carrying attribute, and one without the mark.
struct DefaultsObject {
    object ob;
    void *obex;
    long marked;
    long plain;
};
kivclass *s_defaults = nullptr;

void register_classes()
{
    if (!s_tingeview) {
        s_tingeview = class_new("kivtesttingeview", nullptr, kivtest::M(tinge_view_free),
                                sizeof(TingeView), nullptr, 0);
        class_obexoffset_set(s_tingeview, offsetof(TingeView, obex));
        class_addmethod(s_tingeview, kivtest::M(tinge), "tinge", A_CANT, 0);
        class_addmethod(s_tingeview, kivtest::M(fadetinge), "fadetinge", A_CANT, 0);
        class_addattr(s_tingeview, attr_offset_new("locked", gensym("long"), 0, nullptr, nullptr,
                                                   offsetof(TingeView, locked)));
        class_addattr(s_tingeview, attr_offset_new("presentation", gensym("long"), 0, nullptr,
                                                   nullptr, offsetof(TingeView, presentation)));
        class_addattr(s_tingeview, attribute_new("selectedboxes", gensym("atom"), 0,
                                                 kivtest::M(get_selected), nullptr));
        class_register(gensym("nobox"), s_tingeview);
    }
    if (!s_defaults) {
        s_defaults = class_new("kivtestdefaultsobj", nullptr, nullptr, sizeof(DefaultsObject),
                               nullptr, 0);
        class_obexoffset_set(s_defaults, offsetof(DefaultsObject, obex));
        class_addattr(s_defaults, attr_offset_new("marked", gensym("long"), 0, nullptr, nullptr,
                                                  offsetof(DefaultsObject, marked)));
        class_addattr(s_defaults, attr_offset_new("plain", gensym("long"), 0, nullptr, nullptr,
                                                  offsetof(DefaultsObject, plain)));
        class_attr_addattr_parse(s_defaults, "marked", "defaultname", gensym("symbol"), 0,
                                 "kivtestdefaultsobj_marked");
        class_register(gensym("nobox"), s_defaults);
    }
}

class NotifyStepsTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        register_classes();
        tinge_log().clear();
    }
    void TearDown() override
    {
        for (object *o : objects_)
            object_free(o);
        objects_.clear();
        PatcherTest::TearDown();
    }
    TingeView *view(_jpatcher *p, const char *name, long locked, long presentation)
    {
        auto *v = reinterpret_cast<TingeView *>(object_alloc(s_tingeview));
        v->name = new std::string(name);
        v->locked = locked;
        v->presentation = presentation;
        v->patcher = p;
        jpatcher_linkview(p, &v->ob);
        objects_.push_back(&v->ob);
        return v;
    }
    std::vector<object *> objects_;
};

std::vector<double> bends(_jpatchline *l)
{
    long n = 0;
    jpatchline_getmidpoints(l, &n, nullptr);
    std::vector<double> out(static_cast<size_t>(2 * n));
    jpatchline_getmidpoints(l, &n, out.data());
    return out;
}

TEST_F(NotifyStepsTest, OnlyBentCordsBetweenBoxesMovedTogetherTakeTheOffset)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    _jpatchline *ab = ptest::make_line(p, a, 0, b, 0);    // bent, both ends move
    _jpatchline *ac = ptest::make_line(p, a, 0, c, 0);    // bent, c stays
    _jpatchline *ba = ptest::make_line(p, b, 0, a, 1);    // bent, into the moved box
    _jpatchline *straight = ptest::make_line(p, a, 1, b, 1);
    _jpatchline *self = ptest::make_line(p, a, 2, a, 2);  // bent, from a to itself
    const double pts[] = {100, 120, 140, 160};
    for (_jpatchline *l : {ab, ac, ba, self})
        ASSERT_EQ(jpatchline_setmidpoints(l, 4, pts), 0);
    const std::vector<double> ab0 = bends(ab), ac0 = bends(ac), ba0 = bends(ba),
                              self0 = bends(self);

    _jbox *moved[] = {a, b};
    jpatcher_offsetlines(p, a, 5, -7, 2, moved);

    const std::vector<double> ab1 = bends(ab);
    ASSERT_EQ(ab1.size(), ab0.size());
    for (size_t i = 0; i < ab0.size(); i += 2) {
        EXPECT_DOUBLE_EQ(ab1[i], ab0[i] + 5);
        EXPECT_DOUBLE_EQ(ab1[i + 1], ab0[i + 1] - 7);
    }
    // Not along with this box: a cord to a box that stays, one whose source
    // is the other moved box (handled with that box), one to itself.
    EXPECT_EQ(bends(ac), ac0);
    EXPECT_EQ(bends(ba), ba0);
    EXPECT_EQ(bends(self), self0);
    EXPECT_TRUE(bends(straight).empty());

    // Handling the other box moves the cord that it sends.
    jpatcher_offsetlines(p, b, 5, -7, 2, moved);
    EXPECT_DOUBLE_EQ(bends(ba)[0], ba0[0] + 5);
    EXPECT_EQ(bends(ab), ab1);
    // Nothing moved with: nothing happens.
    jpatcher_offsetlines(p, a, 5, -7, 0, moved);
    jpatcher_offsetlines(p, a, 5, -7, 2, nullptr);
    EXPECT_EQ(bends(ab), ab1);
}

TEST_F(NotifyStepsTest, OffsetMidpointsMovesEveryBendAsItStands)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    const double pts[] = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(jpatchline_setmidpoints(l, 6, pts), 0);
    const std::vector<double> before = bends(l);
    atom av[2];
    atom_setfloat(av, -2.5);
    atom_setlong(av + 1, 4); // a whole number is taken as a float
    object_method_typed(&l->l_ob, gensym("offsetmidpoints"), 2, av, nullptr);
    const std::vector<double> after = bends(l);
    ASSERT_EQ(after.size(), 6u);
    for (size_t i = 0; i < after.size(); i += 2) {
        EXPECT_DOUBLE_EQ(after[i], before[i] - 2.5);
        EXPECT_DOUBLE_EQ(after[i + 1], before[i + 1] + 4);
    }
    // A straight cord has nothing to move.
    _jpatchline *s = ptest::make_line(p, a, 1, b, 1);
    object_method_typed(&s->l_ob, gensym("offsetmidpoints"), 2, av, nullptr);
    EXPECT_TRUE(bends(s).empty());
}

TEST_F(NotifyStepsTest, ApplyToLinesVisitsEveryCordUntilAnAnswerAndSurvivesFrees)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    ptest::make_line(p, a, 0, b, 0);
    ptest::make_line(p, b, 0, c, 0);
    _jpatchline *l3 = ptest::make_line(p, a, 0, c, 1);

    std::vector<_jpatchline *> seen;
    auto record = [](_jpatchline *l, void *arg) -> long {
        static_cast<std::vector<_jpatchline *> *>(arg)->push_back(l);
        return 0;
    };
    EXPECT_EQ(jpatcher_applytolines(p, record, &seen), 0);
    // In the patcher's cord-list order.
    std::vector<_jpatchline *> order;
    for (linklistelem *e = p->p_lines->head; e; e = e->next)
        order.push_back(static_cast<_jpatchline *>(e->thing));
    EXPECT_EQ(seen, order);
    ASSERT_EQ(order.size(), 3u);

    // The first non-zero answer ends the walk and is returned.
    seen.clear();
    auto stop_at_second = [](_jpatchline *l, void *arg) -> long {
        auto *v = static_cast<std::vector<_jpatchline *> *>(arg);
        v->push_back(l);
        return v->size() == 2 ? 7 : 0;
    };
    EXPECT_EQ(jpatcher_applytolines(p, stop_at_second, &seen), 7);
    EXPECT_EQ(seen.size(), 2u);

    // Freeing every cord that touches b while walking: the cord freed with
    // an earlier step is skipped, nothing is visited twice (ASan-clean).
    seen.clear();
    struct FreeArg {
        _jbox *box;
        std::vector<_jpatchline *> *seen;
    } arg{b, &seen};
    auto free_step = [](_jpatchline *l, void *v) -> long {
        auto *fa = static_cast<FreeArg *>(v);
        fa->seen->push_back(l);
        return jpatcher_freeifconnected_func(l, fa->box);
    };
    EXPECT_EQ(jpatcher_applytolines(p, free_step, &arg), 0);
    EXPECT_EQ(seen, order);
    seen.clear();
    jpatcher_applytolines(p, record, &seen);
    EXPECT_EQ(seen, (std::vector<_jpatchline *>{l3}));

    // The step itself, and null arguments.
    void *call[2] = {reinterpret_cast<void *>(+stop_at_second), &seen};
    seen.clear();
    EXPECT_EQ(jpatcher_applyfunc(l3, call), 0);
    EXPECT_EQ(jpatcher_applyfunc(nullptr, call), 0);
    EXPECT_EQ(jpatcher_applytolines(nullptr, record, &seen), 0);
    EXPECT_EQ(jpatcher_applytolines(p, nullptr, &seen), 0);
}

TEST_F(NotifyStepsTest, ThePerViewStepSendsTheTypedMessageAndViewNotifyDoesNothing)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    view_log().clear();
    auto *v = kivtest::recording_view_new(p, "V");
    objects_.push_back(&v->ob);
    atom av[2];
    atom_setsym(av, gensym("redraw"));
    atom_setobj(av + 1, a);
    jpatcher_typedcall call{gensym("boxnotify"), 2, av};
    EXPECT_EQ(jpatcher_call_object_method_typed(&v->ob, &call), 0);
    EXPECT_EQ(view_log(), (std::vector<std::string>{"V boxnotify redraw A"}));
    // Through the list walk, as the views are told.
    linklist_funall(p->p_views, kiv::fn_cast<linklist_fun>(kiv::as_method(jpatcher_call_object_method_typed)),
                    &call);
    EXPECT_EQ(view_log().size(), 2u);
    EXPECT_EQ(jpatcher_call_object_method_typed(nullptr, &call), 0);
    EXPECT_EQ(jpatcher_call_object_method_typed(&v->ob, nullptr), 0);
    jpatcher_viewnotify(p, gensym("notify"), gensym("free"), v, nullptr);
    EXPECT_EQ(view_log().size(), 2u);
}

object *g_box_object = nullptr; // the object that every box holds in this test

TEST_F(NotifyStepsTest, AChangedDefaultReachesOnlyMatchingObjectsWithADefaultName)
{
    auto *o = reinterpret_cast<DefaultsObject *>(object_alloc(s_defaults));
    objects_.push_back(&o->ob);
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *b = ptest::make_box(p, "A");
    g_box_object = &o->ob;
    g_kiv_hooks.jbox_get_object = [](object *) -> object * { return g_box_object; };

    // Each case changes the default from 7 to 9 with the object showing 7:
    // only a matching object whose attribute names a default follows.
    struct Case {
        const char *attr, *cls;
        bool applied;
    } cases[] = {
        {"marked", "kivtestdefaultsobj", true},
        {"plain", "kivtestdefaultsobj", false},     // no "defaultname"
        {"marked", "kivtestother", false},          // another class
        {"missing", "kivtestdefaultsobj", false},   // no such attribute
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.cls);
        o->marked = o->plain = 7;
        atom oldv, newv;
        atom_setlong(&oldv, 7);
        atom_setlong(&newv, 9);
        defaults_change record{nullptr, 1, &oldv, gensym(c.attr), gensym(c.cls), 1, &newv,
                               gensym("x")};
        EXPECT_EQ(jpatcher_box_updatedefaultvalue(&record, &b->b_ob), 0);
        const long now = std::string(c.attr) == "plain" ? o->plain : o->marked;
        EXPECT_EQ(now, c.applied ? 9 : 7);
    }
    // An object that no longer shows the old default keeps its own value.
    o->marked = 5;
    atom oldv, newv;
    atom_setlong(&oldv, 7);
    atom_setlong(&newv, 9);
    defaults_change record{nullptr, 1, &oldv, gensym("marked"), gensym("kivtestdefaultsobj"), 1,
                           &newv, gensym("x")};
    EXPECT_EQ(jpatcher_box_updatedefaultvalue(&record, &b->b_ob), 0);
    EXPECT_EQ(o->marked, 5);
    record.classname = nullptr;
    EXPECT_EQ(jpatcher_box_updatedefaultvalue(&record, &b->b_ob), 0);
    EXPECT_EQ(jpatcher_box_updatedefaultvalue(nullptr, &b->b_ob), 0);
    EXPECT_EQ(o->marked, 5);
}

TEST_F(NotifyStepsTest, TintsReachUnlockedViewsOfTheOtherModeAndFadeOnlyLinkedOnes)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    TingeView *from = view(p, "from", 0, 0);
    view(p, "same", 0, 0);       // same mode: left out
    view(p, "locked", 1, 1);     // locked: left out
    TingeView *other = view(p, "other", 0, 1);
    TingeView *gone = view(p, "gone", 0, 1);
    const long count = linklist_getsize(p->p_views);

    // Nothing selected: nothing tinged.
    EXPECT_EQ(jpatcher_checktinge(p, &from->ob, count, 0, 1), nullptr);
    EXPECT_TRUE(tinge_log().empty());

    from->nselected = 2;
    atom_setobj(from->selected, a);
    atom_setobj(from->selected + 1, b);
    EXPECT_EQ(jpatcher_checktinge(p, &from->ob, count, 0, 0), nullptr);
    EXPECT_EQ(tinge_log(), (std::vector<std::string>{"other tinge 2 A B collect 0",
                                                     "gone tinge 2 A B collect 0"}));

    tinge_log().clear();
    jpatcher_tingelist *list = jpatcher_checktinge(p, &from->ob, count, 0, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tinge_log().size(), 2u);
    // A view closed during the move is not told to fade.
    jpatcher_unlinkview(p, &gone->ob);
    gone->patcher = nullptr;
    tinge_log().clear();
    jpatcher_fadetinges(list);
    EXPECT_EQ(tinge_log(), (std::vector<std::string>{"other fadetinge own"}));
    jpatcher_fadetinges(nullptr);

    // One view alone tinges nothing.
    tinge_log().clear();
    EXPECT_EQ(jpatcher_checktinge(p, &other->ob, 1, 0, 1), nullptr);
    EXPECT_TRUE(tinge_log().empty());
}

TEST_F(NotifyStepsTest, ClassUpdateWalkStartsTheRecursionListAndAnswersNothing)
{
    _jpatcher *p = keep(ptest::new_patcher());
    EXPECT_EQ(jpatcher_classupdate(p, gensym("some.kivpat")), 0);
    EXPECT_EQ(jpatcher_classupdate(nullptr, nullptr), 0);
    // A name left in the recursion list by an earlier load is forgotten.
    loader_startrecursecheck();
    EXPECT_EQ(loader_checkrecurse("left.kivpat"), 0);
    EXPECT_EQ(loader_checkrecurse("left.kivpat"), 1);
    jpatcher_dopupdate(gensym("merged"));
    EXPECT_EQ(loader_checkrecurse("left.kivpat"), 0);
    loader_startrecursecheck();
}

} // namespace
