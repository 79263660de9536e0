// The cord's side of the editor's feedback, with the patcher animator on a
// clock the tests move and a fake watchpoint class: connect and
// disconnect animations, the curved-cords preference, signal probes,
// watchpoints and the debugger's highlight.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box/cord_fixture.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "kernel/attr.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "support/kernel_fixture.h"
#include "view/patcheranimator.h"
#include "view/wiretap.h"

namespace {

using ctest::CordFixture;

// The patcher animator's clock, moved by the tests.
double g_now = 1000;
double test_now()
{
    return g_now;
}

// ---- a view that records line notifications ----

struct LineView {
    // The object header comes first, so the same address serves as an object * for the kernel and
    // as a LineView * for the tests.
    object ob;
    void *obex;
    // Points to the fixture's vector instead of holding one: object_alloc makes the view from its
    // size and runs no C++ constructor. SetUp must set it before the view is linked.
    std::vector<std::string> *rows;
};

// Keeps the first atom, the name of what happened, and ignores the rest. A message with fewer than
// two atoms is dropped.
void lineview_linenotify(LineView *v, symbol *, long argc, atom *argv)
{
    if (argc >= 2)
        v->rows->push_back(atom_getsym(argv)->name);
}

// ---- a stand-in application object for the preferences ----

struct AppStandin {
    object ob;
};

// The classes outlive a test, so they are registered on the first call and later calls return at
// once.
void register_fakes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    kivclass *v = class_new("kivcordfeedbackview", nullptr, nullptr, sizeof(LineView), nullptr, 0);
    class_obexoffset_set(v, offsetof(LineView, obex));
    class_addmethod(v, kivtest::M(lineview_linenotify), "linenotify", A_GIMME, 0);
    class_register(gensym("nobox"), v);

    kivclass *app = class_new("kivcordprefsapp", nullptr, nullptr, sizeof(AppStandin), nullptr, 0);
    // The preferences are added to the class before it is registered, so that objects made from it
    // can stand in for the application.
    preferences_kivclass(app);
    class_register(gensym("nobox"), app);
}

// Returned by fake_modifiers() as the keys held down; the curved-cord cases use 2 for Shift.
long g_modifiers = 0;
long fake_modifiers()
{
    return g_modifiers;
}

class CordFeedbackTest : public CordFixture {
protected:
    void SetUp() override
    {
        CordFixture::SetUp();
        register_fakes();
        ASSERT_EQ(wiretap_initclass(), 0);
        // From here the animator reads g_now, so animations advance when a test calls tick() and
        // not with real time.
        kiv::view::patcheranimator_setclock(test_now);
        ctest::probe_log().clear();
        app_ = static_cast<object *>(
            object_alloc(class_findbyname(gensym("nobox"), gensym("kivcordprefsapp"))));
        old_kiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_;
        // This is the 350 that a completed connection later shows as its task's duration.
        preferences_setlong("wiggletime", 350);
        // The preference is declared once the preferences exist.
        ASSERT_EQ(jpatchline_initclass(), 0);
        g_modifiers = 0;
        jpatchline_setmodifiersource(fake_modifiers);
        view_ = reinterpret_cast<LineView *>(
            object_alloc(class_findbyname(gensym("nobox"), gensym("kivcordfeedbackview"))));
        // Set before linking, because a notification writes through this pointer as soon as the
        // patcher knows the view.
        view_->rows = &rows_;
        jpatcher_linkview(patcher_, &view_->ob);
    }

    void TearDown() override
    {
        jpatcher_unlinkview(patcher_, &view_->ob);
        object_free(view_);
        CordFixture::TearDown();
        jpatchline_setmodifiersource(nullptr);
        gensym("kiv")->thing = old_kiv_;
        object_free(app_);
        kiv::view::patcheranimator_setclock(nullptr);
    }

    object *animator() { return jpatcheranimator_get(&patcher_->p_ob); }
    std::vector<kiv::view::AnimatorTask> tasks()
    {
        return kiv::view::patcheranimator_tasks(animator());
    }
    // One tick of the animator at the time that gives its first task the
    // progress.
    void tick(double progress)
    {
        const auto now = tasks();
        // The progress is absolute, not added to the last one. A task started at 1000 that lasts
        // 350 is ticked at 1175 for 0.5 and at 1350 for 1. Without tasks the clock stays put and
        // the animator is ticked all the same.
        if (!now.empty())
            g_now = now[0].start + progress * now[0].duration;
        kiv::view::patcheranimator_tick(animator());
    }

    // Null when no animation is running on the cord, which is how the tests see that one has ended
    // or was cancelled.
    _jpatchline_animation *anim(_jpatchline *l)
    {
        return static_cast<_jpatchline_animation *>(l->l_animation);
    }

    // The centre of the box's inlet 0, as a cord's end point.
    void inlet_point(_jbox *b, double *x, double *y)
    {
        // A throwaway box and cord let the cord code itself work out the point. No event context
        // is open, so making the cord starts no animation, and the cord is freed before the box it
        // is attached to.
        _jbox *tmp = box("obj-tmp", 0, 0);
        _jpatchline *l = cord(tmp, 0, b, 0);
        jpatchline_getendpoint(l, x, y);
        object_free(l);
        object_free(&tmp->b_ob);
    }

    // A cord drawn from a's outlet 0 whose last bend, following the mouse,
    // is at (x, y).
    _jpatchline *drawn(_jbox *a, double x, double y)
    {
        // With no destination box the cord stays unplugged, and index -1 appends the bend after
        // those already there.
        _jpatchline *l = cord(a, 0, nullptr, 0);
        jpatchline_insertsegment(l, -1, x, y);
        return l;
    }

    // Looks at everything recorded since rows_ was last cleared, so a test clears it first when it
    // matters which call did the telling.
    bool heard(const char *what)
    {
        return std::find(rows_.begin(), rows_.end(), what) != rows_.end();
    }

    object *app_ = nullptr;
    void *old_kiv_ = nullptr;
    LineView *view_ = nullptr;
    std::vector<std::string> rows_;
};

// RAII event context.
struct Context {
    // The context lasts as long as the object, so the tests put it in a block of its own and it
    // closes even when an ASSERT returns early.
    explicit Context(int64_t cls) { eventcontext_begin(cls, 0, nullptr, nullptr); }
    ~Context() { eventcontext_end(); }
};

// ------------------------------------------------------------ connecting

TEST_F(CordFeedbackTest, ADroppedEndSlidesHomeThenWiggles)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 200, 200);
    double ix, iy;
    inlet_point(b, &ix, &iy);
    // split is the share of the duration spent sliding, before the wiggle. At 50 pixels it is
    // 0.25, which is 87.5 of the 350; at 10 pixels or none it is 0 and the cord wiggles from the
    // start.
    struct Case {
        const char *name;
        double dx; // where the mouse let go, beside the inlet's centre
        double split;
    };
    const Case cases[] = {{"50 pixels away", 50, 0.25}, {"exactly there", 0, 0}, {"10 away", 10, 0}};
    for (const Case &c : cases) {
        _jpatchline *l = drawn(a, ix + c.dx, iy);
        // Drawing a loose cord starts nothing, and the pass before must have left no task,
        // otherwise tick() would follow the wrong one.
        ASSERT_TRUE(tasks().empty()) << c.name;
        {
            // Completing the connection animates because a user action is current. The block ends
            // the context before the ticks.
            Context ui(EVENTCONTEXT_CLASS_UI);
            ASSERT_EQ(jpatchline_completeconnection(l, b, 0), 0) << c.name;
        }
        ASSERT_NE(anim(l), nullptr) << c.name;
        ASSERT_EQ(tasks().size(), 1u);
        EXPECT_EQ(tasks()[0].duration, 350) << c.name;
        EXPECT_EQ(anim(l)->split, c.split) << c.name;
        EXPECT_EQ(anim(l)->endmoves, 1) << c.name;
        EXPECT_EQ(anim(l)->startmoves, 0) << c.name;
        // The old point is where the mouse let go, and the end slides from there to the inlet.
        // Here the end moves and the start stays.
        EXPECT_EQ(anim(l)->oldx, ix + c.dx) << c.name;
        EXPECT_EQ(anim(l)->oldy, iy) << c.name;
        // The bend that followed the mouse is gone.
        EXPECT_TRUE(bends(l).empty()) << c.name;
        // Cleared so that "linechanged" can come from the tick alone and not from making the
        // connection.
        rows_.clear();
        tick(0.5);
        EXPECT_EQ(anim(l)->progress, 0.5);
        EXPECT_TRUE(heard("linechanged"));
        // At full progress the animation is removed but the cord lives on, so the test frees it.
        // The next pass can then connect the same outlet and inlet again.
        tick(1);
        EXPECT_EQ(anim(l), nullptr) << c.name;
        object_free(l);
    }
}

// Making a cord starts a wiggle in a user-interface context. Under loading, under the scheduler or
// with no context, the same cord appears without any task.
TEST_F(CordFeedbackTest, OnlyUserActionsWiggle)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 200);
    struct Case {
        const char *name;
        int64_t context; // -1: none current
        bool animates;
    };
    const Case cases[] = {
        {"a user action", EVENTCONTEXT_CLASS_UI, true},
        {"loading a patcher", EVENTCONTEXT_CLASS_LOADING, false},
        {"the scheduler", EVENTCONTEXT_CLASS_SCHEDULER, false},
        {"no context", -1, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(tasks().empty()) << c.name;
        _jpatchline *l = nullptr;
        // The -1 is this table's own mark: no context is opened and the cord is made directly
        // instead of from a dictionary.
        if (c.context >= 0) {
            Context ctx(c.context);
            l = cord(R"({"source": ["obj-1", 0], "destination": ["obj-2", 0]})");
        } else {
            l = cord(a, 0, b, 0);
        }
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(tasks().size(), c.animates ? 1u : 0u) << c.name;
        if (c.animates) {
            // Made whole, it wiggles in place.
            EXPECT_EQ(anim(l)->split, 0) << c.name;
            EXPECT_EQ(anim(l)->endmoves + anim(l)->startmoves, 0) << c.name;
        }
        // The cord is freed while its wiggle is still waiting, so the task has to go with it; left
        // behind, it would point to freed memory.
        object_free(l);
        // Freeing cancelled its tasks: a late tick reaches nothing.
        EXPECT_TRUE(tasks().empty()) << c.name;
        tick(1);
    }
}

TEST_F(CordFeedbackTest, WithoutWiggleTimeCordsCompleteAtOnce)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 200);
    _jpatchline *l = drawn(a, 50, 50);
    // A duration of 0 takes the animated entry point straight to the finished state: plugged, with
    // no animation and no task.
    EXPECT_EQ(jpatchline_completeconnection_animated(l, b, 0, 0), 0);
    EXPECT_EQ(anim(l), nullptr);
    EXPECT_EQ(l->l_plugged, 1);
    EXPECT_TRUE(tasks().empty());
    // A null cord is refused with -1, and the patcher's cord count is unchanged.
    EXPECT_EQ(jpatchline_free_animated(nullptr, 125), -1);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
}

TEST_F(CordFeedbackTest, AnAbandonedCordSlidesBackAndFreesItself)
{
    _jbox *a = box("obj-1", 10, 10);
    double sx, sy;
    _jpatchline *l = drawn(a, 100, 100);
    jpatchline_getstartpoint(l, &sx, &sy);
    // The cord now has bends at (100, 100) and (200, 150). The abandoned end sits at the last one,
    // so that bend becomes the slide's old point and the first one stays.
    jpatchline_insertsegment(l, -1, 200, 150);
    // The editor's duration with Shift held.
    ASSERT_EQ(jpatchline_free_animated(l, 2000), 0);
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].duration, 2000);
    EXPECT_EQ(bends(l), (std::vector<double>{100, 100}));
    EXPECT_EQ(anim(l)->endmoves, 1);
    // A split of 1 spends the whole duration sliding, with no wiggle at the end.
    EXPECT_EQ(anim(l)->split, 1);
    EXPECT_EQ(anim(l)->freewhendone, 1);
    EXPECT_EQ(anim(l)->oldx, 200);
    EXPECT_EQ(anim(l)->oldy, 150);
    tick(0.25);
    tick(0.75);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    // This tick frees the cord through freewhendone, so l must not be used after it; the test asks
    // the patcher and the recorded rows instead.
    tick(1);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 0);
    EXPECT_TRUE(heard("free"));

    // Drawn backwards from an inlet, its start slides.
    _jbox *b = box("obj-2", 300, 300);
    // Attached at the inlet, the cord has its loose end at the start, so the first bend (40, 40)
    // is taken as the old point and (60, 60) stays.
    _jpatchline *back = cord(nullptr, 0, b, 0);
    jpatchline_insertsegment(back, -1, 40, 40);
    jpatchline_insertsegment(back, -1, 60, 60);
    ASSERT_EQ(jpatchline_free_animated(back, 125), 0);
    EXPECT_EQ(anim(back)->startmoves, 1);
    EXPECT_EQ(anim(back)->oldx, 40);
    EXPECT_EQ(bends(back), (std::vector<double>{60, 60}));
    // Freed early by someone else: the tasks go with it.
    object_free(back);
    EXPECT_TRUE(tasks().empty());
}

// A cord has one animation at a time: starting another drops the first together with its task, so
// the duration found is 400 and not 300.
TEST_F(CordFeedbackTest, ANewAnimationReplacesTheRunningOne)
{
    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 10, 200), 0);
    jpatchline_wiggle(l, 300);
    jpatchline_wiggle(l, 400);
    // The first task went without a last call; only the new one runs.
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].duration, 400);
    // The task points to the cord's current animation record and to the cord itself, which is why
    // both must go when either one does.
    EXPECT_EQ(tasks()[0].data, l->l_animation);
    EXPECT_EQ(tasks()[0].target, &l->l_ob);
    // A completion without wiggle time cancels it.
    jpatchline_cancelanimations(l);
    EXPECT_EQ(l->l_animation, nullptr);
    EXPECT_TRUE(tasks().empty());
}

// ------------------------------------------------------------ curved cords

TEST_F(CordFeedbackTest, SwitchingCurvedCordsAnimatesEveryCord)
{
    // The duration depends on direction and Shift: 500 for switching off, 1000 for switching on,
    // 2500 either way with Shift.
    struct Case {
        const char *name;
        long value, modifiers;
        double duration;
    };
    const Case cases[] = {
        {"off", 0, 0, 500},
        {"on", 1, 0, 1000},
        {"off with Shift", 0, 2, 2500},
        {"on with Shift", 5, 2, 2500},
    };
    for (const Case &c : cases) {
        g_modifiers = c.modifiers;
        // Setting the preference is what starts the animation. Any value but 0 is stored as 1, so
        // the 5 reads back as 1.
        ASSERT_EQ(preferences_setlong("patchline_curved", c.value), 0) << c.name;
        EXPECT_EQ(jpatchline_getcurved(), c.value ? 1 : 0) << c.name;
        EXPECT_EQ(preferences_getlong("patchline_curved"), c.value ? 1 : 0) << c.name;
        double start, duration, progress;
        jpatchline_curvedanimator_state(&start, &duration, &progress);
        EXPECT_GT(start, 0) << c.name;
        EXPECT_EQ(duration, c.duration) << c.name;
    }
    // A tick inside the duration moves the progress on and keeps it running.
    jpatchline_curvedanimator_tick();
    double start, duration, progress;
    jpatchline_curvedanimator_state(&start, &duration, &progress);
    EXPECT_GT(start, 0);
    EXPECT_GE(progress, 0);
    EXPECT_LT(progress, 1);
    pump();

    // At start-up the value only changes: the running animation is not
    // restarted.
    {
        Context startup(EVENTCONTEXT_CLASS_STARTUP);
        preferences_setlong("patchline_curved", 0);
    }
    double later;
    jpatchline_curvedanimator_state(&later, &duration, nullptr);
    EXPECT_EQ(jpatchline_getcurved(), 0);
    EXPECT_EQ(duration, 2500);
    // The modifier is still 2, so a restart would show 2500 as well; the start time tells them
    // apart. It is either the one read before or 0, for an animation no longer running.
    EXPECT_TRUE(later == start || later == 0);
}

// ------------------------------------------------------------ probes

TEST_F(CordFeedbackTest, SignalDashesAdvanceAndWrap)
{
    _jpatchline *sig = cord(box("obj-1", 10, 10, true), 1, box("obj-2", 10, 200), 0);
    _jpatchline *plain = cord(box("obj-3", 200, 10), 0, box("obj-4", 200, 200), 0);
    using Show = long (*)(_jpatchline *, long, long *);
    using Exit = long (*)(_jpatchline *, long *);
    // The methods are looked up by name and called directly, so the cast must match their real
    // parameters. The second argument of showprobe says whether to step the phase.
    auto show = kiv::fn_cast<Show>(zgetfn(&sig->l_ob, gensym("showprobe")));
    auto exit = kiv::fn_cast<Exit>(zgetfn(&sig->l_ob, gensym("exitprobe")));
    long changed = -1;
    show(sig, 0, &changed);
    EXPECT_EQ(changed, 1); // phase 0 shows the plain dashes
    show(sig, 1, &changed);
    EXPECT_EQ(sig->l_probephase, 1);
    changed = -1;
    // Without a step the phase stays at 1, and changed is written as 0, where phase 0 gave 1.
    show(sig, 0, &changed);
    EXPECT_EQ(changed, 0);
    // One step was taken above, so 31 more make 32 and the phase wraps to 0.
    for (int i = 0; i < 31; i++)
        show(sig, 1, &changed);
    EXPECT_EQ(sig->l_probephase, 0); // 32 steps came round
    // Steps away from 0 again, so that exitprobe has a phase to reset and reports a change.
    show(sig, 1, &changed);
    exit(sig, &changed);
    EXPECT_EQ(sig->l_probephase, 0);
    EXPECT_EQ(changed, 1);
    // A control cord has no dashes.
    changed = -1;
    // The -1 put in beforehand survives both calls: a control cord writes nothing to changed and
    // keeps phase 0.
    show(plain, 1, &changed);
    exit(plain, &changed);
    EXPECT_EQ(changed, -1);
    EXPECT_EQ(plain->l_probephase, 0);
}

// The cord passes each probe request to the object at its source, naming the outlet: the log's
// "value 1" is outlet 1. l_probing remembers that a probe is open, so a second endprobe is not
// passed on.
TEST_F(CordFeedbackTest, ProbesAskTheFeedingObject)
{
    _jpatchline *sig = cord(box("obj-1", 10, 10, true), 1, box("obj-2", 10, 200), 0);
    _jpatchline *plain = cord(box("obj-3", 200, 10), 0, box("obj-4", 200, 200), 0);
    using Start = long (*)(_jpatchline *, long *);
    using Value = long (*)(_jpatchline *, void *, long *, atom **);
    using End = long (*)(_jpatchline *);
    auto start = kiv::fn_cast<Start>(zgetfn(&sig->l_ob, gensym("startprobe")));
    auto value = kiv::fn_cast<Value>(zgetfn(&sig->l_ob, gensym("getprobevalue")));
    auto end = kiv::fn_cast<End>(zgetfn(&sig->l_ob, gensym("endprobe")));
    long result = 7;
    start(sig, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sig->l_probing, 1);
    long count = 0;
    atom *av = nullptr;
    value(sig, nullptr, &count, &av);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(atom_getfloat(av), 0.5);
    // The atoms are allocated for the caller, who frees them.
    sysmem_freeptr(av);
    end(sig);
    EXPECT_EQ(sig->l_probing, 0);
    end(sig); // not probing: nothing more
    EXPECT_EQ(ctest::probe_log(), (std::vector<std::string>{"start", "value 1", "end"}));

    // Untyped: nothing found.
    result = 7;
    start(plain, &result);
    EXPECT_EQ(result, -1);
    count = 3;
    av = nullptr;
    // count goes in as 3 and must come back as 0, so a caller does not read atoms that were never
    // given.
    value(plain, nullptr, &count, &av);
    EXPECT_EQ(count, 0);

    // Freed while probing, the probe ends.
    ctest::probe_log().clear();
    start(sig, &result);
    object_free(sig);
    EXPECT_EQ(ctest::probe_log(), (std::vector<std::string>{"start", "end"}));
}

// ------------------------------------------------------------ watchpoints

// Watchpoints freed by their cords go on a later queue pass.
void run_queue()
{
    // A fixed number of passes instead of a wait until the queue is empty, so the loop ends
    // whatever the queue holds.
    for (int i = 0; i < 100; i++)
        sched_dequeue();
}

// Reads the flags held by the watchpoint itself, apart from the cord's l_wiretapflags. The cord
// must have a watchpoint, as the pointer is not tested.
long flags_of(_jpatchline *l)
{
    return long(reinterpret_cast<t_wiretap *>(l->l_wiretap)->w_flags);
}

TEST_F(CordFeedbackTest, WatchpointsAreMadeUpdatedAndRemoved)
{
    // Counts are compared with this starting number, since watchpoints of other tests may still
    // exist.
    const long before = wiretap_count();
    using Add = long (*)(_jpatchline *, long, long);
    using Remove = long (*)(_jpatchline *);
    _jpatchline *other = cord(box("obj-3", 200, 10), 0, box("obj-4", 200, 200), 0);
    // Looked up on one cord and used on both, as both are of the same class.
    auto add = kiv::fn_cast<Add>(zgetfn(&other->l_ob, gensym("addwiretap")));
    auto remove = kiv::fn_cast<Remove>(zgetfn(&other->l_ob, gensym("removewiretap")));
    auto disable = kiv::fn_cast<Remove>(zgetfn(&other->l_ob, gensym("disablewiretap")));
    add(other, 5, 1);
    ASSERT_EQ(other->l_wiretapid, 5);

    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 10, 200), 0);
    // The other cord already holds id 5, so this one gets a watchpoint under a different id
    // instead of being refused.
    add(l, 5, 1);
    ASSERT_NE(l->l_wiretap, nullptr);
    EXPECT_NE(l->l_wiretapid, 5); // taken: another id
    EXPECT_EQ(object_attr_getlong(l->l_wiretap, gensym("id")), l->l_wiretapid);
    EXPECT_TRUE(heard("addwiretap"));
    object *first = l->l_wiretap;
    add(l, l->l_wiretapid, 3);
    EXPECT_EQ(l->l_wiretap, first); // the same watchpoint, new flags
    EXPECT_EQ(flags_of(l), 3);
    // On a watchpoint another id, or flags out of range, change nothing the
    // cord would save.
    const atom_long id = l->l_wiretapid;
    add(l, 99999, 7);
    EXPECT_EQ(l->l_wiretap, first);
    EXPECT_EQ(l->l_wiretapid, id);
    EXPECT_EQ(l->l_wiretapflags, 3);
    EXPECT_EQ(flags_of(l), 3);
    // Disabling sets the flags to 0 on both the cord and the watchpoint but keeps the watchpoint,
    // so the count still includes both cords' watchpoints.
    disable(l);
    EXPECT_EQ(l->l_wiretapflags, 0);
    EXPECT_EQ(flags_of(l), 0);
    EXPECT_EQ(wiretap_count(), before + 2);

    // It tells the cord of each message it sees.
    using Notify = long (*)(_jpatchline *, symbol *, symbol *, void *, void *);
    auto notify = kiv::fn_cast<Notify>(zgetfn(&l->l_ob, gensym("notify")));
    rows_.clear();
    // Both the message and the attribute have to fit. This call has the wrong attribute and the
    // next one the wrong message, so neither reaches the views; attr_modified with lastmessage
    // does.
    notify(l, gensym("x"), gensym("attr_modified"), l->l_wiretap,
           object_attr_get(l->l_wiretap, gensym("id")));
    notify(l, gensym("x"), gensym("free"), l->l_wiretap,
           object_attr_get(l->l_wiretap, gensym("lastmessage")));
    EXPECT_TRUE(rows_.empty());
    notify(l, gensym("x"), gensym("attr_modified"), l->l_wiretap,
           object_attr_get(l->l_wiretap, gensym("lastmessage")));
    EXPECT_EQ(rows_, std::vector<std::string>{"watchpoint_gotmessage"});

    // Unlike disabling, removing gives up the watchpoint and sets the id back to 0.
    remove(l);
    EXPECT_EQ(l->l_wiretap, nullptr);
    EXPECT_EQ(l->l_wiretapid, 0);
    EXPECT_TRUE(heard("removewiretap"));
    EXPECT_EQ(wiretap_count(), before + 1);

    // Through the attribute: a pair adds, 0 0 removes.
    object_attr_setlong_array(&l->l_ob, gensym("wiretap_info"), 2,
                              std::vector<atom_long>{9, 1}.data());
    ASSERT_NE(l->l_wiretap, nullptr);
    EXPECT_EQ(l->l_wiretapid, 9);
    object_attr_setlong_array(&l->l_ob, gensym("wiretap_info"), 2,
                              std::vector<atom_long>{0, 0}.data());
    EXPECT_EQ(l->l_wiretap, nullptr);
    // A cord freed with a watchpoint removes it first.
    add(l, 2, 1);
    EXPECT_EQ(wiretap_count(), before + 2);
    // Freeing the cord and removing the other's watchpoint bring the count back to the start at
    // once; run_queue() afterwards lets the queued frees happen.
    object_free(l);
    remove(other);
    EXPECT_EQ(wiretap_count(), before);
    run_queue();
}

TEST_F(CordFeedbackTest, AWatchpointWaitsForPlugging)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 10, 200);
    _jpatchline *l = drawn(a, 40, 40);
    using Add = long (*)(_jpatchline *, long, long);
    // On a loose cord the request is just remembered: the id is stored and no watchpoint is made
    // until the connection is completed, which then uses the stored pair.
    kiv::fn_cast<Add>(zgetfn(&l->l_ob, gensym("addwiretap")))(l, 3, 1);
    EXPECT_EQ(l->l_wiretap, nullptr);
    EXPECT_EQ(l->l_wiretapid, 3);
    ASSERT_EQ(jpatchline_completeconnection(l, b, 0), 0);
    ASSERT_NE(l->l_wiretap, nullptr);
    EXPECT_EQ(l->l_wiretapid, 3);
    EXPECT_EQ(flags_of(l), 1);

    // A file's pair is outside input: out of range, or half of it, makes
    // no watchpoint, and the cord keeps what it read.
    struct Case {
        const char *name;
        const char *keys;
        bool tapped;
        atom_long id, flags; // what the cord keeps; id -1: any but 3
    };
    const Case cases[] = {
        {"both keys", R"("watchpoint_id": 4, "watchpoint_flags": 1)", true, 4, 1},
        {"only the id", R"("watchpoint_id": 4)", false, 0, 0},
        {"only the flags", R"("watchpoint_flags": 1)", false, 0, 0},
        {"an id past the last", R"("watchpoint_id": 1001, "watchpoint_flags": 1)", false, 1001, 1},
        {"a negative id", R"("watchpoint_id": -7, "watchpoint_flags": 1)", false, -7, 1},
        {"flags past 3", R"("watchpoint_id": 8, "watchpoint_flags": 4)", false, 8, 4},
        {"a taken id", R"("watchpoint_id": 3, "watchpoint_flags": 2)", true, -1, 2},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The boxes and cords of earlier passes stay in the patcher, so each pass needs names of
        // its own: "from-0" and "to-0", then "from-1" and "to-1".
        const std::string from = "from-" + std::to_string(n), to = "to-" + std::to_string(n);
        box(from.c_str(), 300 + 40 * n, 10);
        box(to.c_str(), 300 + 40 * n, 200);
        n++;
        const std::string json = R"({"source": [")" + from + R"(", 0], "destination": [")" + to +
                                 R"(", 0], )" + c.keys + "}";
        _jpatchline *m = cord(json.c_str());
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->l_wiretap != nullptr, c.tapped) << c.name;
        if (c.id >= 0)
            EXPECT_EQ(m->l_wiretapid, c.id) << c.name;
        else
            EXPECT_NE(m->l_wiretapid, 3) << c.name;
        EXPECT_EQ(m->l_wiretapflags, c.flags) << c.name;
    }
}

TEST_F(CordFeedbackTest, PulsateTellsTheViews)
{
    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 10, 200), 0);
    atom av;
    // Any value but 0 counts as on, so 3 is stored as 1. Switching on and switching off each
    // notify the views, which makes the two rows counted below.
    atom_setlong(&av, 3);
    object_method_typed(&l->l_ob, gensym("pulsate"), 1, &av, nullptr);
    EXPECT_EQ(l->l_pulsate, 1);
    atom_setlong(&av, 0);
    object_method_typed(&l->l_ob, gensym("pulsate"), 1, &av, nullptr);
    EXPECT_EQ(l->l_pulsate, 0);
    EXPECT_EQ(std::count(rows_.begin(), rows_.end(), "pulsate"), 2);
}

} // namespace
