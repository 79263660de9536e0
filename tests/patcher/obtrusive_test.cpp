// Obtrusive errors: where an error is queued or posted, one record per
// text, the window brought forward once, the cap, dismissing with the
// owner told, the outlet-overflow banner, links to the application
// object, and the close refused while the debugger holds an object.
#include <string>
#include <vector>

#include "kernel/hooks.h"
#include "kernel/msgdebug.h"
#include "kernel/outlet.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

using kivtest::RecordingView;
using kivtest::view_log_count;
using ptest::PatcherTest;

namespace {

// A view that counts what brings its window forward and what the bar
// reads; shown, with a window of its own.
struct FrontView {
    // The header has to stay the first member, because the tests cast between object * and
    // FrontView *.
    object ob;
    void *obex;
    // Weak, so the view doesn't keep its patcher alive and either of the two may be freed first.
    weakref *patcher;
    char visible;
    char viewownswindow;
    // Counts "vis" messages, one for each time the window is brought forward.
    long vis;
    // Counts only those "patchernotify" messages whose first atom is obtrusiveerror.
    long bar;
};

kivclass *front_view_class()
{
    // The static's initializer runs on the first call only, so the class is registered once and
    // later calls return the same pointer.
    static kivclass *c = [] {
        kivclass *k = class_new(
            "kivtestfrontview", nullptr, kivtest::M(+[](FrontView *v) {
                // The reference reads null once the patcher is gone, and then there is nothing to
                // unlink from. The weakref itself is freed in both cases.
                if (object *p = weakref_get(v->patcher))
                    jpatcher_unlinkview(reinterpret_cast<_jpatcher *>(p), &v->ob);
                weakref_free(v->patcher);
            }),
            sizeof(FrontView), nullptr, 0);
        class_obexoffset_set(k, offsetof(FrontView, obex));
        class_addmethod(k, kivtest::M(+[](FrontView *v) { v->vis++; }), "vis", A_CANT, 0);
        // The count is tested before the atom, so a notification without arguments never reads av.
        class_addmethod(k, kivtest::M(+[](FrontView *v, symbol *, long ac, atom *av) {
                            if (ac > 0 && atom_getsym(av) == gensym("obtrusiveerror"))
                                v->bar++;
                        }),
                        "patchernotify", A_GIMME, 0);
        // Both flags are attributes laid over the struct fields, so they can be read by name
        // through a plain object pointer.
        class_addattr(k, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(FrontView, visible)));
        class_addattr(k, attr_offset_new("viewownswindow", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(FrontView, viewownswindow)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// An owner told when its error is dismissed.
struct Owner {
    object ob;
    // Borrowed from the test body. It has to live until the last dismissal that can reach this
    // owner.
    std::vector<long> *told;
};

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtesterrorowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        // The parameter is a small number carried in a pointer: queued as (void *)7, it is
        // recorded here as 7.
        class_addmethod(k, kivtest::M(+[](Owner *o, void *param) {
                            o->told->push_back(reinterpret_cast<long>(param));
                        }),
                        "errordismissed", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A loop inside a patcher: each "int" goes out again into itself.
struct Looper {
    object ob;
    void *obex;
    outlet *out;
};

kivclass *looper_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestlooper", nullptr, nullptr, sizeof(Looper), nullptr, 0);
        class_obexoffset_set(k, offsetof(Looper, obex));
        // Each value goes out one higher, 0 then 1 then 2, with no end condition of its own. Only
        // the kernel's overflow check ends the recursion.
        class_addmethod(k, kivtest::M(+[](Looper *x, atom_long v) { outlet_int(x->out, v + 1); }),
                        "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Stands in for the application object: counts "preferences".
struct App {
    object ob;
    // No constructor sets this, so the test zeroes it after object_alloc.
    long preferences;
};

kivclass *app_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestapp", nullptr, nullptr, sizeof(App), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](App *a) { a->preferences++; }), "preferences", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Asks for the text alone by passing null for the other results. If there is no record at i, m
// stays null and "(none)" comes back, which a test can compare like any other text.
std::string message_at(_jpatcher *p, long i)
{
    const char *m = nullptr;
    jpatcher_get_obtrusiveerror(&p->p_ob, i, nullptr, &m, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return m ? m : "(none)";
}

class ObtrusiveTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        // The log is shared between tests, so it is emptied before each one to make counts start
        // at zero.
        kivtest::view_log().clear();
        // The box layer's answer: the patcher a box is linked into.
        g_kiv_hooks.jbox_get_patcher = [](object *b) -> object * {
            // The field is checked to be a patcher before it is handed out, so a box that isn't
            // linked into one gives null.
            return jpatcher_is(reinterpret_cast<_jbox *>(b)->b_patcher)
                       ? reinterpret_cast<_jbox *>(b)->b_patcher
                       : nullptr;
        };
    }
    // The test's own objects go first, while the base fixture is still standing.
    void TearDown() override
    {
        for (object *o : objects_)
            object_free(o);
        objects_.clear();
        PatcherTest::TearDown();
    }
    // A shown view; with a window of its own unless embedded.
    RecordingView *shown(_jpatcher *p, bool window = true)
    {
        // The name "v" is the prefix of this view's log lines, as in "v patchernotify
        // obtrusiveerror".
        RecordingView *v = kivtest::recording_view_new(p, "v");
        v->viewownswindow = window ? 1 : 0;
        objects_.push_back(&v->ob);
        return v;
    }
    FrontView *front(_jpatcher *p)
    {
        // object_alloc runs no constructor of this class, so each field the test relies on is
        // filled in by hand.
        auto *v = reinterpret_cast<FrontView *>(object_alloc(front_view_class()));
        v->patcher = weakref_new(&p->p_ob);
        v->visible = v->viewownswindow = 1;
        v->vis = v->bar = 0;
        // Linked last, so the patcher can't reach the view before its flags and counters are set.
        jpatcher_linkview(p, &v->ob);
        objects_.push_back(&v->ob);
        return v;
    }
    // With keep false the caller must free the owner. Registering it as well would free it a
    // second time in TearDown.
    Owner *owner(std::vector<long> *told, bool keep = true)
    {
        auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        o->told = told;
        if (keep)
            objects_.push_back(&o->ob);
        return o;
    }
    long posted(const std::string &text)
    {
        // Adds one for each error row whose whole text matches. Repeats count separately, so a
        // text posted twice gives 2.
        long n = 0;
        for (const auto &row : posts().rows())
            n += row.kind == KIV_POST_KIND_ERROR && row.text == text;
        return n;
    }
    kivtest::HookGuard hooks_;
    // Objects to free at the end of the test. Each may be listed once only, and not if the test
    // frees it itself.
    std::vector<object *> objects_;
};

TEST_F(ObtrusiveTest, AnErrorGoesToTheNearestShownWindowElseToTheConsole)
{
    struct Case {
        const char *what;
        bool top_shown, top_window, sub_shown;
        long on_top, on_sub, posted;
    };
    // The search starts at the subpatcher that holds the box and moves outward. In the second row
    // the subpatcher has no view, so the error lands on top. In the third, top's view has no
    // window of its own and is passed over. In the fourth, top_window means nothing because no
    // view is made.
    const Case cases[] = {
        {"its own window", false, true, true, 0, 1, 0},
        {"subpatcher closed: the parent's window", true, true, false, 1, 0, 0},
        {"only an embedded view: posted", true, false, false, 0, 0, 1},
        {"no window at all: posted", false, true, false, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        posts().clear();
        _jpatcher *top = ptest::new_patcher();
        _jpatcher *sub = ptest::loaded_subpatcher(top);
        ASSERT_NE(sub, nullptr);
        _jbox *box = ptest::make_box(sub);
        if (c.top_shown)
            shown(top, c.top_window);
        if (c.sub_shown)
            shown(sub);
        // Twice: one record per text.
        object_error_obtrusive(&box->b_ob, "trouble %d", 1);
        object_error_obtrusive(&box->b_ob, "trouble %d", 1);
        EXPECT_EQ(jpatcher_count_obtrusiveerrors(&top->p_ob), c.on_top);
        EXPECT_EQ(jpatcher_count_obtrusiveerrors(&sub->p_ob), c.on_sub);
        // The console doesn't merge repeats as the queue does: where nothing is queued, both calls
        // leave a row, hence 2 * 1.
        EXPECT_EQ(posted("trouble 1"), 2 * c.posted);
        _jpatcher *holder = c.on_top ? top : sub;
        object *poster = nullptr;
        jpatcher_get_obtrusiveerror(&holder->p_ob, 0, &poster, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        if (c.on_top || c.on_sub) {
            EXPECT_EQ(poster, &box->b_ob);
            EXPECT_EQ(message_at(holder, 0), "trouble 1");
            // One notification for two calls, since the repeated text adds no record.
            EXPECT_EQ(view_log_count("v patchernotify obtrusiveerror"), 1);
        }
        object_free(top);
        for (object *o : objects_)
            object_free(o);
        // Cleaned up per row, so the next row starts without views and TearDown doesn't free these
        // again.
        objects_.clear();
        kivtest::view_log().clear();
    }
}

TEST_F(ObtrusiveTest, OnlyTheFirstErrorBringsTheWindowForwardAndTheQueueIsBounded)
{
    _jpatcher *p = keep(ptest::new_patcher());
    FrontView *v = front(p);
    // Seventy different texts, e0 to e69, so none is merged with another and the cap is what stops
    // the queue.
    for (int i = 0; i < 70; i++)
        jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, ("e" + std::to_string(i)).c_str(),
                                       nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(v->vis, 1);
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 64);
    // One notification per queued error. The six past the cap, e64 to e69, go to the console and
    // leave the bar alone.
    EXPECT_EQ(v->bar, 64);
    EXPECT_EQ(posted("e63"), 0);
    // e63 is the 64th text and the last to fit; e64 is the first to be posted instead.
    EXPECT_EQ(posted("e64"), 1);
    EXPECT_EQ(posted("e69"), 1);
    // Emptied, the queue's next first error brings it forward again.
    jpatcher_clearall_obtrusiveerrors(&p->p_ob);
    jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "again", nullptr, nullptr, nullptr,
                                   nullptr, 0);
    EXPECT_EQ(v->vis, 2);
}

TEST_F(ObtrusiveTest, DismissingShowsTheNextAndTellsOnlyAnOwnerStillThere)
{
    _jpatcher *p = keep(ptest::new_patcher());
    shown(p);
    _jbox *box = ptest::make_box(p);
    std::vector<long> told;
    Owner *first = owner(&told);
    // Not registered for TearDown, because the test frees this owner while its error is still
    // queued.
    Owner *second = owner(&told, false);
    jpatcher_error_obtrusive_owner(&p->p_ob, &box->b_ob, "one", &first->ob,
                                   reinterpret_cast<void *>(7), "more", "kiv:preferences", 0);
    jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "two", &second->ob,
                                   reinterpret_cast<void *>(9), nullptr, nullptr, 0);
    object *x = nullptr, *o = nullptr;
    void *param = nullptr;
    const char *link = nullptr, *target = nullptr;
    jpatcher_get_obtrusiveerror(&p->p_ob, 0, &x, nullptr, &o, &param, &link, &target, nullptr);
    EXPECT_EQ(x, &box->b_ob);
    EXPECT_EQ(o, &first->ob);
    EXPECT_EQ(param, reinterpret_cast<void *>(7));
    EXPECT_STREQ(link, "more");
    EXPECT_STREQ(target, "kiv:preferences");
    // The owner is given only with the object.
    o = nullptr;
    jpatcher_get_obtrusiveerror(&p->p_ob, 0, nullptr, nullptr, &o, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_EQ(o, nullptr);

    // Drops the notifications from queueing, so the count below covers the dismissal alone.
    kivtest::view_log().clear();
    jpatcher_clear_obtrusiveerror(&p->p_ob, 0);
    EXPECT_EQ(told, std::vector<long>{7});
    // Removing record 0 moves the next one down, so "two" is now read at index 0.
    EXPECT_EQ(message_at(p, 0), "two");
    EXPECT_EQ(view_log_count("v patchernotify obtrusiveerror"), 1);

    // An object and an owner freed since read as null; the owner hears
    // nothing (AddressSanitizer).
    object_free(&second->ob);
    jpatcher_get_obtrusiveerror(&p->p_ob, 0, &x, nullptr, &o, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o, nullptr);
    jpatcher_clear_obtrusiveerror(&p->p_ob, 0);
    // The 9 queued with the second owner never arrives, yet its record is removed all the same.
    EXPECT_EQ(told, std::vector<long>{7});
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 0);
    EXPECT_EQ(message_at(p, 0), "(none)");
    jpatcher_clear_obtrusiveerror(&p->p_ob, 0); // nothing left: no effect
}

TEST_F(ObtrusiveTest, APatcherFreedWithQueuedErrorsDismissesThem)
{
    _jpatcher *p = ptest::new_patcher();
    shown(p);
    std::vector<long> told;
    // Kept in objects_, so the owner is still alive when the patcher is freed and can be told.
    Owner *o = owner(&told);
    jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "one", &o->ob, reinterpret_cast<void *>(1),
                                   nullptr, nullptr, 0);
    jpatcher_error_obtrusive_owner(&p->p_ob, nullptr, "two", &o->ob, reinterpret_cast<void *>(2),
                                   nullptr, nullptr, 0);
    object_free(p); // LeakSanitizer watches the records
    // The parameters differ so that the order shows: the oldest error is dismissed first.
    EXPECT_EQ(told, (std::vector<long>{1, 2}));
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 0);
}

TEST_F(ObtrusiveTest, DismissingTheOverflowBannerEnablesTheOutletsAgain)
{
    _jpatcher *p = keep(ptest::new_patcher());
    shown(p);
    auto *loop = reinterpret_cast<Looper *>(object_alloc(looper_class()));
    objects_.push_back(&loop->ob);
    // The looper is not a box, so this "#P" entry is what ties it to the patcher.
    object_obex_store(loop, gensym("#P"), &p->p_ob);
    loop->out = outlet_new(loop, nullptr);
    outlet_add(loop->out, &loop->ob);
    // Starts the loop with 0; the outlet leads back to the looper itself.
    outlet_int(loop->out, 0);
    // Runs whatever the overflow left on the scheduler's queue before the banner is looked for.
    sched_dequeue();
    ASSERT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 1);
    EXPECT_EQ(message_at(p, 0), OUTLET_OVERFLOW_TEXT);
    // The flag is on the patcher, not on the one outlet that overflowed.
    EXPECT_EQ(p->p_outletsdisabled, 1);
    jpatcher_clear_obtrusiveerror(&p->p_ob, 0);
    EXPECT_EQ(p->p_outletsdisabled, 0);
    // Breaks the looper's connection to itself before it is freed in TearDown.
    outlet_rm(loop->out, &loop->ob);
}

TEST_F(ObtrusiveTest, AKivLinkSendsItsSelectorToTheApplicationObject)
{
    _jpatcher *p = keep(ptest::new_patcher());
    auto *app = reinterpret_cast<App *>(object_alloc(app_class()));
    app->preferences = 0;
    symbol *kiv = gensym("kiv");
    void *was = kiv->thing;
    kiv->thing = app;
    jpatcher_obtrusiveerror_linkclicked(&p->p_ob, "Preferences", "kiv:preferences");
    // Ends in the same word but has another scheme, so the count has to stay at 1.
    jpatcher_obtrusiveerror_linkclicked(&p->p_ob, "Web", "https://example.org/preferences");
    kiv->thing = was;
    EXPECT_EQ(app->preferences, 1);
    object_free(&app->ob);
}

TEST_F(ObtrusiveTest, ClosingIsRefusedWhileTheDebuggerHoldsAnObjectOfThePatcher)
{
    _jpatcher *p = keep(ptest::new_patcher());
    shown(p);
    // A second box that isn't held, so the result must name the held box and not just any box of
    // the patcher.
    ptest::make_box(p);
    _jbox *held = ptest::make_box(p);
    _jbox *elsewhere = ptest::make_box(keep(ptest::new_patcher()));
    // The stack has to be set up before msg_stack_current can return one.
    msg_stack_init();
    object *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // Null means the close may go ahead; a refusal returns the object that is in the way.
    EXPECT_EQ(object_method(p, gensym("forbidclose")), nullptr) << "the debugger holds nothing";
    // The stack is no longer empty, but its only object belongs to another patcher, so closing is
    // still allowed.
    msg_stack_push(stack, &elsewhere->b_ob, gensym("bang"), 0, nullptr);
    EXPECT_EQ(jpatcher_forbidclose(&p->p_ob), nullptr);
    msg_stack_push(stack, &held->b_ob, gensym("bang"), 0, nullptr);
    EXPECT_EQ(object_method(p, gensym("forbidclose")), &held->b_ob);
    // One pop for each push, leaving the debugger holding nothing again.
    msg_stack_pop(stack);
    msg_stack_pop(stack);
    // Only the refused call queued an error; the two allowed ones before it left none.
    ASSERT_EQ(jpatcher_count_obtrusiveerrors(&p->p_ob), 1);
    EXPECT_EQ(message_at(p, 0), "patcher cannot be closed because objects are in use by debugger");
    // With the stack empty the close is allowed again, even though the earlier error is still
    // queued.
    EXPECT_EQ(jpatcher_forbidclose(&p->p_ob), nullptr);
}

} // namespace
