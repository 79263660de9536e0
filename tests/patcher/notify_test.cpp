// Change notifications: what recording views hear and in which order, the
// tables kept on the way (scripting names, named-variable clients, cords),
// the redraw queue, deferred cord updates and the dirty report.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"
#include "support/test_pump.h"

using kivtest::view_log;
using kivtest::view_log_count;
using ptest::PatcherTest;

namespace {

// A named-variable stand-in: records what the patcher tells it.
struct PvarStandIn {
    object ob;
};

std::vector<std::string> &pvar_log()
{
    static std::vector<std::string> log;
    return log;
}

void pvar_connectsym(PvarStandIn *, symbol *name)
{
    pvar_log().push_back(std::string("connect ") + name->name);
}

void pvar_disconnectsym(PvarStandIn *, symbol *name)
{
    pvar_log().push_back(std::string("disconnect ") + name->name);
}

// A client of the patcher: records its "varname_set" and "varname_unset".
struct Client {
    object ob;
    // register_stand_ins passes this field's offset to class_obexoffset_set. PvarStandIn has
    // neither the field nor that call.
    void *obex;
};

std::vector<std::string> &client_log()
{
    static std::vector<std::string> log;
    return log;
}

// Other messages sent to an attached client are passed over, so the exact row comparisons in the
// tests depend on the two name messages alone. A null data pointer is logged as "?" instead of
// being read.
void client_notify(Client *, symbol *, symbol *msg, void *, void *data)
{
    if (msg == gensym("varname_set") || msg == gensym("varname_unset"))
        client_log().push_back(std::string(msg->name) + " " +
                               (data ? static_cast<symbol *>(data)->name : "?"));
}

kivclass *s_pvar = nullptr;
kivclass *s_client = nullptr;

// The class pointers are static and stay set for the whole process, so SetUp can call this before
// every test and each class is made once.
void register_stand_ins()
{
    if (!s_pvar) {
        s_pvar = class_new("kivtestpvarstandin", nullptr, nullptr, sizeof(PvarStandIn), nullptr, 0);
        class_addmethod(s_pvar, kivtest::M(pvar_connectsym), "pvar_connectsym", A_CANT, 0);
        class_addmethod(s_pvar, kivtest::M(pvar_disconnectsym), "pvar_disconnectsym", A_CANT, 0);
        class_register(gensym("nobox"), s_pvar);
    }
    if (!s_client) {
        s_client = class_new("kivtestnotifyclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_obexoffset_set(s_client, offsetof(Client, obex));
        class_addmethod(s_client, kivtest::M(client_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), s_client);
    }
}

// What the cord and box layers were asked to do, per cord.
struct CordCalls {
    // The counts start at zero on the first use of a key, so a cord without an entry was not
    // reported at all. Comparing a whole map therefore also checks that no other cord was touched.
    std::map<object *, int> ionums, connection, changed;
    std::vector<std::pair<object *, void *>> sorts;
};
// The hooks are plain function pointers, so the lambdas put into them cannot capture the fixture.
// They reach the running test's calls_ through this pointer, which has to be set before a hook can
// fire.
CordCalls *g_calls = nullptr;

class NotifyTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        register_stand_ins();
        view_log().clear();
        pvar_log().clear();
        client_log().clear();
        calls_ = CordCalls{};
        g_calls = &calls_;
        // The hook table is global. The former entries are saved before the recording ones replace
        // them, and TearDown puts them back so that later tests do not run with hooks that use a
        // null g_calls.
        saved_ionums_ = g_kiv_hooks.jpatchline_updateionums;
        saved_connection_ = g_kiv_hooks.jpatchline_updateconnection;
        saved_changed_ = g_kiv_hooks.jpatchline_notifychanged;
        saved_sort_ = g_kiv_hooks.jbox_sort_outlet;
        g_kiv_hooks.jpatchline_updateionums = [](object *l) { g_calls->ionums[l]++; };
        g_kiv_hooks.jpatchline_updateconnection = [](object *l, long mode) {
            // Calls with another mode are let through without being counted, so the connection map
            // speaks of mode 2 alone.
            if (mode == 2)
                g_calls->connection[l]++;
        };
        g_kiv_hooks.jpatchline_notifychanged = [](object *l) { g_calls->changed[l]++; };
        g_kiv_hooks.jbox_sort_outlet = [](object *b, void *o) -> long {
            g_calls->sorts.emplace_back(b, o);
            return 0;
        };
    }
    void TearDown() override
    {
        // Detaching needs both the client and its patcher alive, so it comes before either is
        // freed. A patcher given to client() must therefore last until here, as one passed to
        // keep() does.
        for (auto [c, p] : clients_)
            object_detach_byptr(c, p);
        clients_.clear();
        for (object *o : objects_)
            object_free(o);
        objects_.clear();
        // The recording hooks and g_calls are still in place while the base class cleans up,
        // because cords freed at this point can still call into them. Clearing g_calls earlier
        // would make such a call write through null.
        PatcherTest::TearDown();
        // The recording hooks read the calls of this test only.
        g_kiv_hooks.jpatchline_updateionums = saved_ionums_;
        g_kiv_hooks.jpatchline_updateconnection = saved_connection_;
        g_kiv_hooks.jpatchline_notifychanged = saved_changed_;
        g_kiv_hooks.jbox_sort_outlet = saved_sort_;
        g_calls = nullptr;
    }
    // A view freed with the test (before the patchers).
    kivtest::RecordingView *view(_jpatcher *p, const char *name, bool visible = true)
    {
        // Some tests free the patcher in their body, and the view then outlives it until TearDown.
        // Do not free a view made here by hand, or it is freed twice.
        auto *v = kivtest::recording_view_new(p, name, visible);
        objects_.push_back(&v->ob);
        return v;
    }
    object *pvar(_jpatcher *p)
    {
        object *o = static_cast<object *>(object_alloc(s_pvar));
        linklist_append(p->p_pvars, o);
        objects_.push_back(o);
        return o;
    }
    object *client(_jpatcher *p)
    {
        // The object is noted twice: in clients_ with its patcher, for the detach, and in
        // objects_, for the free that follows.
        object *o = static_cast<object *>(object_alloc(s_client));
        object_attach_byptr(o, &p->p_ob);
        clients_.emplace_back(o, &p->p_ob);
        objects_.push_back(o);
        return o;
    }
    void notify(_jpatcher *p, _jbox *b, const char *msg) { jpatcher_boxnotify(p, b, gensym(msg)); }

    CordCalls calls_;
    decltype(kiv_hooks::jpatchline_updateionums) saved_ionums_ = nullptr;
    decltype(kiv_hooks::jpatchline_updateconnection) saved_connection_ = nullptr;
    decltype(kiv_hooks::jpatchline_notifychanged) saved_changed_ = nullptr;
    decltype(kiv_hooks::jbox_sort_outlet) saved_sort_ = nullptr;

private:
    // Test bodies derive from the fixture and cannot reach these lists, so objects enter them
    // through view(), pvar() and client(), which keeps the clean-up complete.
    std::vector<object *> objects_;
    std::vector<std::pair<object *, object *>> clients_;
};

// Same fixture under a second suite name, used by the tests that start a worker thread, so a test
// filter can pick them out or leave them out.
class NotifyThreadTest : public NotifyTest {};

using Rows = std::vector<std::string>;

TEST_F(NotifyTest, BoxCordAndPatcherNoticesReachEveryViewInViewOrder)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    view(p, "v1");
    view(p, "v2");
    // No pump exists in this test and the rows are there without a drain, so notices raised on
    // this thread are delivered within the call. Each notice reaches v1 and then v2, the order of
    // linking, before the next one starts.
    notify(p, a, "hidden");
    jpatcher_linenotify(p, l, gensym("linechanged"));
    jpatcher_patchernotify(p, gensym("title"));
    jpatcher_redraw(p);
    EXPECT_EQ(view_log(), (Rows{"v1 boxnotify hidden A", "v2 boxnotify hidden A",
                                "v1 linenotify linechanged cord", "v2 linenotify linechanged cord",
                                "v1 patchernotify title", "v2 patchernotify title",
                                "v1 patchernotify redraw", "v2 patchernotify redraw"}));
    view_log().clear();
    jpatcher_updatelines(p);
    EXPECT_EQ(view_log(),
              (Rows{"v1 linenotify linechanged cord", "v2 linenotify linechanged cord"}));
    // The message form of the patcher notification.
    view_log().clear();
    // Sending the message by name must end in the same rows as calling jpatcher_patchernotify
    // directly.
    object_method(p, gensym("patchernotify"), gensym("tabschanged"));
    EXPECT_EQ(view_log(), (Rows{"v1 patchernotify tabschanged", "v2 patchernotify tabschanged"}));
}

// The deferred redraw's own function and the per-cord step of
// jpatcher_updatelines tell the views at once.
TEST_F(NotifyTest, TheRedrawFunctionAndTheCordStepTellTheViewsAtOnce)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    view(p, "v1");
    jpatcher_doredraw(p, nullptr, 0, nullptr);
    // The answer 0 is the one that lets jpatcher_applytolines go on to the next cord; a non-zero
    // answer from a step would end such a walk.
    EXPECT_EQ(jpatcher_updateline_func(l, p), 0);
    EXPECT_EQ(view_log(), (Rows{"v1 patchernotify redraw", "v1 linenotify linechanged cord"}));
}

TEST_F(NotifyTest, NoticesOfBoxesAndCordsOfAnotherPatcherAreDropped)
{
    // The view is linked to p while the boxes and the cord live in q. A notice that was not
    // checked against its owner would show up in v1's log.
    _jpatcher *p = keep(ptest::new_patcher());
    _jpatcher *q = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(q, "A");
    _jbox *b = ptest::make_box(q, "B");
    _jpatchline *l = ptest::make_line(q, a, 0, b, 0);
    view(p, "v1");
    notify(p, a, "hidden");
    jpatcher_linenotify(p, l, gensym("linechanged"));
    // Malformed atoms are ignored.
    std::vector<atom> bad = {kivtest::atoms::L(1), kivtest::atoms::O(a)};
    // A box notice is a symbol followed by the box. The first call has a number where the symbol
    // belongs, the second announces a single atom, so both the type and the count are tried.
    jpatcher_doboxnotify(p, nullptr, 2, bad.data());
    jpatcher_doboxnotify(p, nullptr, 1, bad.data());
    EXPECT_TRUE(view_log().empty());
}

TEST_F(NotifyTest, FreeingABoxFreesItsCordsAndUnsetsItsName)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    ptest::make_line(p, a, 0, b, 0);
    ptest::make_line(p, b, 0, c, 0);
    ptest::make_line(p, b, 0, b, 1); // from the box to itself
    _jpatchline *kept = ptest::make_line(p, a, 0, c, 1);
    ptest::set_varname(b, "osc");
    view(p, "v1");
    pvar(p);
    client(p);
    // From here new objects are logged. Entering b gives the free notice something to remove; an
    // entry left behind would point to a box that is about to be freed.
    jpatcher_beginlognewobjects(p);
    jpatcher_appendnewobject(p, b);

    // This is the notice alone: b stays allocated until object_free further down. Of the four
    // cords, a to b, b to c and b to itself go, which leaves one. The cord from b to itself
    // touches b at both ends but is freed once, hence three pairs of cord rows.
    notify(p, b, "free");
    EXPECT_EQ(jpatcher_getlinecount(p), 1);
    EXPECT_EQ(jpatcher_getpatchline(p, a, 0, c, 1), kept);
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("osc")), nullptr);
    EXPECT_EQ(client_log(), (Rows{"varname_unset osc"}));
    // The box's three cords go with it, each telling the views as it goes.
    EXPECT_EQ(view_log(), (Rows{"v1 boxnotify free B", "v1 linenotify linechanged cord",
                                "v1 linenotify free cord", "v1 linenotify linechanged cord",
                                "v1 linenotify free cord", "v1 linenotify linechanged cord",
                                "v1 linenotify free cord"}));
    EXPECT_NE(b->b_state & JBOX_STATE_FREEREPORTED, 0);
    long n = 0;
    atom *logged = nullptr;
    EXPECT_EQ(jpatcher_getnewobjects(p, &n, &logged), -1); // the log is empty again
    sysmem_freeptr(logged);
    // The named-variable objects let go later, on the main thread's queue.
    EXPECT_TRUE(pvar_log().empty());
    // The client had already heard the name go during the notice, while the named-variable object
    // hears of it in this drain. Code that relies on the two being told together would be wrong.
    pump.drain();
    EXPECT_EQ(pvar_log(), (Rows{"disconnect osc"}));
    object_free(b);
    EXPECT_EQ(jpatcher_getboxcount(p), 2);
}

TEST_F(NotifyTest, AClientFreeingThePatcherWhenANameIsUnsetEndsTheNotice)
{
    // The name can be unset directly or as part of freeing the box. The client frees the patcher
    // at that moment in both cases, so both paths must notice that the patcher is gone and return.
    for (const char *msg : {"varname_unset", "free"}) {
        // Not passed to keep(): the client frees this patcher during the notice, and tear-down
        // would free it a second time.
        _jpatcher *p = ptest::new_patcher();
        _jbox *a = ptest::make_box(p, "A");
        ptest::set_varname(a, "osc");
        ptest::FreeingClient *c = ptest::freeing_client(p, "varname_unset");
        view(p, "v1");
        // Nothing of the freed patcher is read (AddressSanitizer watches).
        notify(p, a, msg);
        // A null doomed shows that the client really did free the patcher. Without this check the
        // test could pass with the dangerous path never taken.
        EXPECT_EQ(c->doomed, nullptr) << msg;
        // The views heard the patcher go, and nothing of the box after that.
        EXPECT_EQ(view_log(), (Rows{"v1 patchernotify free"})) << msg;
        view_log().clear();
        object_free(&c->ob);
    }
}

TEST_F(NotifyTest, RenamingUnsetsTheOldNameAndConnectsTheNewOneAfterLoadbang)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    pvar(p);
    client(p);
    // Names set before the loadbang are not passed on to the named-variable objects, so without
    // this call the connect rows below would not appear.
    jpatcher_loadbang(p);
    ptest::set_varname(a, "one");
    notify(p, a, "varname_set");
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("one")), a);
    EXPECT_TRUE(pvar_log().empty()); // deferred
    pump.drain();
    EXPECT_EQ(pvar_log(), (Rows{"connect one"}));
    EXPECT_EQ(client_log(), (Rows{"varname_set one"}));
    // The box layer tells "varname_unset" before it changes the name.
    notify(p, a, "varname_unset");
    // The notice carries the box and a message but no name, so "one" has to be still on the box
    // when its unset is told. The new name is written afterwards and announced by a notice of its
    // own.
    ptest::set_varname(a, "two");
    notify(p, a, "varname_set");
    pump.drain();
    EXPECT_EQ(pvar_log(), (Rows{"connect one", "disconnect one", "connect two"}));
    EXPECT_EQ(client_log(), (Rows{"varname_set one", "varname_unset one", "varname_set two"}));
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("one")), nullptr);
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("two")), a);
}

TEST_F(NotifyTest, ANameSetWhileLoadingIsEnteredButConnectedOnlyAfterLoadbang)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    pvar(p);
    client(p);
    // As while the loader builds the patcher.
    p->p_constructing = 1;
    // The loading state is made by hand from two parts, the constructing flag and an event context
    // for this patcher. The context must be ended again below, or later code would still run
    // inside it.
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, 0, nullptr, &p->p_ob);
    EXPECT_TRUE(jpatcher_is_tlp_loading(p));
    a->b_varname = gensym("early");
    notify(p, a, "varname_set");
    eventcontext_end();
    p->p_constructing = 0;
    EXPECT_FALSE(jpatcher_is_tlp_loading(p));
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("early")), a);
    // Built, but its loadbang has not run yet.
    b->b_varname = gensym("beforeloadbang");
    notify(p, b, "varname_set");
    EXPECT_EQ(jpatcher_getboxfromvarname(p, gensym("beforeloadbang")), b);
    // Draining first makes the empty logs mean that nothing was queued, not merely that nothing
    // has been delivered yet.
    pump.drain();
    EXPECT_TRUE(pvar_log().empty());
    EXPECT_TRUE(client_log().empty());
    // The loadbang does not make up for the earlier names: after the next drain the logs hold
    // "late" alone, and "early" and "beforeloadbang" were never announced, though both were
    // entered in the name table.
    jpatcher_loadbang(p);
    ptest::set_varname(b, "late");
    notify(p, b, "varname_set");
    pump.drain();
    EXPECT_EQ(pvar_log(), (Rows{"connect late"}));
    EXPECT_EQ(client_log(), (Rows{"varname_set late"}));
}

TEST_F(NotifyTest, RedrawQueueReportsMarkedBoxesInBoxListOrder)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    view(p, "v1");
    ASSERT_NE(p->p_redrawqelem, nullptr);
    // The mark decides the message: 2 gives "redraw", 1 gives "redrawcontents", and 3, tried
    // further down, gives "redrawcontents" as well. Box b keeps the mark 0 and must produce no
    // row.
    a->b_pending_redraw = 2;
    c->b_pending_redraw = 1;
    // Setting the queue element twice before a drain must not report a box twice. The drain clears
    // each mark as it reports it.
    sysqelem_set(reinterpret_cast<kiv_sysqelem *>(p->p_redrawqelem));
    sysqelem_set(reinterpret_cast<kiv_sysqelem *>(p->p_redrawqelem));
    pump.drain();
    // Index 0 is the newest box.
    EXPECT_EQ(view_log(), (Rows{"v1 boxnotify redrawcontents C", "v1 boxnotify redraw A"}));
    EXPECT_EQ(a->b_pending_redraw, 0);
    EXPECT_EQ(c->b_pending_redraw, 0);
    // At once when a view shows.
    view_log().clear();
    b->b_pending_redraw = 3;
    jpatcher_redrawpendingnow(p);
    EXPECT_EQ(view_log(), (Rows{"v1 boxnotify redrawcontents B"}));
    // The first call cleared b's mark, so this one finds nothing pending and the log stays at one
    // row.
    jpatcher_redrawpendingnow(p);
    EXPECT_EQ(view_log().size(), 1u);
}

TEST_F(NotifyThreadTest, AHundredMarksFromAWorkerGiveOneNotification)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    view(p, "v1");
    auto *q = reinterpret_cast<kiv_sysqelem *>(p->p_redrawqelem);
    std::thread worker([&] {
        // What a box's redraw request does from another thread.
        for (int i = 0; i < 100; i++) {
            // The mark is stored before the queue element is set. In the other order a drain could
            // run in between, find no mark and leave the later one unreported. The store is atomic
            // because the field is shared between threads.
            std::atomic_ref<char>(a->b_pending_redraw).store(2);
            sysqelem_set(q);
        }
    });
    // Joining before the drain puts all 100 marks ahead of it. They overwrite one field and share
    // one queue element, so exactly one row can be expected here.
    worker.join();
    pump.drain();
    EXPECT_EQ(view_log(), (Rows{"v1 boxnotify redraw A"}));
}

TEST_F(NotifyThreadTest, MarksWhileTheQueueDrainsAreNeverLost)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    view(p, "v1");
    auto *q = reinterpret_cast<kiv_sysqelem *>(p->p_redrawqelem);
    std::atomic<bool> stop{false};
    std::atomic<long> marks{0};
    std::thread worker([&] {
        while (!stop.load()) {
            std::atomic_ref<char>(a->b_pending_redraw).store(2);
            sysqelem_set(q);
            marks++;
            std::this_thread::yield();
        }
    });
    // The queue is served on this thread while the worker keeps marking, so marks can land before,
    // during and after a drain. The wait ends after more than 200 marks, or after ten seconds.
    pump.run_until([&] { return marks.load() > 200; }, std::chrono::seconds(10));
    stop = true;
    // The worker must have ended before the last drain; otherwise it could mark the box again
    // afterwards and the check for 0 would fail by chance.
    worker.join();
    pump.drain();
    // Whatever the interleaving, the last mark was reported.
    EXPECT_EQ(a->b_pending_redraw, 0);
    // How many marks merge into one row depends on the interleaving, so the test asks for at least
    // one row and not for an exact number.
    EXPECT_GE(view_log_count("redraw A"), 1);
}

TEST_F(NotifyThreadTest, ANoticeRaisedOnAWorkerForABoxFreedBeforeTheQueueDrainsIsDropped)
{
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jpatchline *l = ptest::make_line(p, a, 0, b, 0);
    view(p, "v1");
    // Off the main thread the notices are queued, unlike the direct delivery that other tests see.
    // Three are waiting after this: one for a, one for b and one for the cord.
    std::thread worker([&] {
        jpatcher_boxnotify(p, a, gensym("hidden"));
        jpatcher_boxnotify(p, b, gensym("hidden"));
        jpatcher_linenotify(p, l, gensym("linechanged"));
    });
    worker.join();
    EXPECT_TRUE(view_log().empty()); // queued
    object_free(l); // the cord's own last notices, at once on this thread
    object_free(a);
    // Of the three queued notices, those for a and for the cord find their object gone and are
    // dropped, so the drain adds just the row for B. The two cord rows come from freeing the cord
    // itself.
    pump.drain();
    EXPECT_EQ(view_log(), (Rows{"v1 linenotify linechanged cord", "v1 linenotify free cord",
                                "v1 boxnotify hidden B"}));
}

TEST_F(NotifyTest, MovingABoxUpdatesItsCordsAndResortsTheOutletsFeedingIt)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    _jpatchline *in = ptest::make_line(p, a, 0, b, 0);
    _jpatchline *out = ptest::make_line(p, b, 0, c, 0);
    _jpatchline *other = ptest::make_line(p, a, 0, c, 1);
    // The two integers serve merely as distinct addresses. The cords "in" and "other" share
    // outlet_a, since both leave a's outlet 0.
    int outlet_a = 0, outlet_b = 0;
    in->l_outlet = &outlet_a;
    other->l_outlet = &outlet_a;
    out->l_outlet = &outlet_b;
    notify(p, b, "patching_rect");
    // Only the outlet that feeds the moved box is sorted again.
    ASSERT_EQ(calls_.sorts.size(), 1u);
    EXPECT_EQ(calls_.sorts[0].first, &a->b_ob);
    EXPECT_EQ(calls_.sorts[0].second, &outlet_a);
    // Cord "in" ends at the moved box, so its place in the source outlet is worked out again. Cord
    // "out" starts there and needs just its numbers and a change notice. Cord "other" shares the
    // re-sorted outlet but does not touch b, so it gets neither.
    EXPECT_EQ(calls_.connection, (std::map<object *, int>{{&in->l_ob, 1}}));
    EXPECT_EQ(calls_.ionums, (std::map<object *, int>{{&in->l_ob, 1}, {&out->l_ob, 1}}));
    EXPECT_EQ(calls_.changed, calls_.ionums);
    // The stand-in outlets live on this frame: the cords freed at tear-down
    // must not reach for them.
    for (_jpatchline *l : {in, out, other})
        l->l_outlet = nullptr;
}

TEST_F(NotifyTest, WithCordUpdatesDeferredEachTouchedCordIsUpdatedOnceAtTheEnd)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p, "A");
    _jbox *b = ptest::make_box(p, "B");
    _jbox *c = ptest::make_box(p, "C");
    _jbox *d = ptest::make_box(p, "D");
    // The cords form a ring: a to b, b to c, c to d, d to a. Moving a touches ab and da, moving b
    // touches ab and bc, and cd is left alone.
    _jpatchline *ab = ptest::make_line(p, a, 0, b, 0);
    _jpatchline *bc = ptest::make_line(p, b, 0, c, 0);
    _jpatchline *cd = ptest::make_line(p, c, 0, d, 0);
    _jpatchline *da = ptest::make_line(p, d, 0, a, 1);
    int outlet = 0;
    for (_jpatchline *l : {ab, bc, cd, da})
        l->l_outlet = &outlet;
    jpatcher_beginbulkupdate(p);
    for (int i = 0; i < 100; i++) {
        notify(p, a, "patching_rect");
        notify(p, b, "patching_rect");
    }
    // After 200 notices nothing has been worked out yet; the cords are just remembered until the
    // bulk update is finished.
    EXPECT_TRUE(calls_.ionums.empty());
    EXPECT_TRUE(calls_.sorts.empty());
    jpatcher_finishbulkupdate(p);
    const std::map<object *, int> once = {{&ab->l_ob, 1}, {&bc->l_ob, 1}, {&da->l_ob, 1}};
    EXPECT_EQ(calls_.ionums, once);
    EXPECT_EQ(calls_.changed, once);
    // Re-sorted where a moved box is the destination.
    EXPECT_EQ(calls_.connection, (std::map<object *, int>{{&ab->l_ob, 1}, {&da->l_ob, 1}}));
    // Two boxes feed a moved box, a through ab and d through da, so there are two sorts however
    // often the boxes moved. Cord bc leads to c, which did not move.
    EXPECT_EQ(calls_.sorts.size(), 2u);
    // Both must be back at zero: with the deferral still on, the next move would wait for a finish
    // that does not come, and a stale mark could make a later pass misjudge which boxes moved.
    EXPECT_EQ(p->p_lineupdatedeferred, 0);
    EXPECT_EQ(p->p_tempmark, 0);
    // Afterwards updates happen at once again.
    notify(p, c, "patching_rect");
    // Cord cd had no entry until now, so the count of 1 comes from this move alone.
    EXPECT_EQ(calls_.ionums[&cd->l_ob], 1);
    for (_jpatchline *l : {ab, bc, cd, da})
        l->l_outlet = nullptr;
}

// A view that, told of a box or a cord (only with the selector on, when
// given), frees an object (the box, or the patcher), if given one. It does
// not read the box or cord.
struct FreeingView {
    object ob;
    object *victim;
    symbol *on;
    long heard;
};

void freeing_view_hears(FreeingView *v, symbol *s, long, atom *)
{
    // Counted before the selector is looked at, so heard also includes messages that free nothing.
    v->heard++;
    if (v->on && s != v->on)
        return;
    if (object *o = v->victim) {
        // The victim is forgotten before it is freed. Freeing can send further notices to this
        // same view, and with the pointer still set it would free the object again.
        v->victim = nullptr;
        object_free(o);
    }
}

// The new view is not put into the fixture's lists, so the caller frees it. Its fields are filled
// before it is linked, because from then on the patcher may send to it.
FreeingView *freeing_view_new(_jpatcher *p, object *victim, const char *on = nullptr)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestfreeingview", nullptr, nullptr, sizeof(FreeingView),
                                nullptr, 0);
        for (const char *sel : {"boxnotify", "linenotify"})
            class_addmethod(k, kivtest::M(freeing_view_hears), sel, A_GIMME, 0);
        return k;
    }();
    auto *v = reinterpret_cast<FreeingView *>(object_alloc(c));
    v->victim = victim;
    v->on = on ? gensym(on) : nullptr;
    v->heard = 0;
    jpatcher_linkview(p, &v->ob);
    return v;
}

TEST_F(NotifyTest, AViewFreeingTheMovedBoxOrItsPatcherEndsTheNotice)
{
    struct Case {
        const char *what;
        bool deferred;      // cord updates deferred (a bulk update)
        bool frees_patcher; // else the moved box
    };
    const Case cases[] = {
        {"box, cords updated at once", false, false},
        {"box, cord updates deferred", true, false},
        {"patcher", false, true},
        {"patcher, cord updates deferred", true, true},
    };
    for (const Case &c : cases) {
        _jpatcher *p = ptest::new_patcher();
        _jbox *a = ptest::make_box(p, "A");
        _jbox *b = ptest::make_box(p, "B");
        _jbox *moved = ptest::make_box(p, "C");
        ptest::make_line(p, a, 0, b, 0);
        // The box that is freed has no cords, while the case that frees the patcher moves a, which
        // has one. Carrying on after that would therefore run into freed cords.
        if (c.frees_patcher)
            moved = a;
        view(p, "before");
        // Views are told in linking order: "before" hears the move, this one frees the victim, and
        // "after" shows whether the walk went on.
        FreeingView *fv = freeing_view_new(p, c.frees_patcher ? &p->p_ob : &moved->b_ob);
        FreeingView *after = freeing_view_new(p, nullptr);
        if (c.deferred)
            jpatcher_beginbulkupdate(p);
        // AddressSanitizer watches: nothing freed is read or written.
        notify(p, moved, "patching_rect");
        EXPECT_EQ(view_log_count("before boxnotify patching_rect"), 1) << c.what;
        // A view after one that freed the patcher is not told.
        EXPECT_EQ(after->heard, c.frees_patcher ? 0 : 1) << c.what;
        // When the patcher was the victim it must not be touched again, so the bulk update is left
        // unfinished there. When the box was the victim, A and B remain, and the finish has to
        // cope with a moved box that no longer exists.
        if (!c.frees_patcher) {
            EXPECT_EQ(jpatcher_getboxcount(p), 2) << c.what;
            if (c.deferred)
                jpatcher_finishbulkupdate(p);
            EXPECT_EQ(p->p_tempmark, 0) << c.what;
            object_free(p);
        }
        EXPECT_TRUE(calls_.ionums.empty()) << c.what;
        object_free(&fv->ob);
        object_free(&after->ob);
        view_log().clear();
    }
}

TEST_F(NotifyTest, WalksOverCordsAndBoxesEndWhenAStepFreesThePatcher)
{
    enum Walk { kApply, kUpdateLines, kMoveAtOnce, kMoveInBulk, kRedraw };
    // Indexed by the Walk values, so the names must stay in the order of the enum.
    const char *const names[] = {"applytolines", "updatelines", "move, cords at once",
                                 "move, bulk", "redraw queue"};
    // Static, so that the step function below can use both without a capture and still convert to
    // a plain function pointer.
    static _jpatcher *doomed = nullptr;
    static long steps = 0;
    // As the cord layer does: a changed cord tells the views.
    g_kiv_hooks.jpatchline_notifychanged = [](object *o) {
        auto *l = reinterpret_cast<_jpatchline *>(o);
        jpatcher_linenotify(reinterpret_cast<_jpatcher *>(l->l_patcher), l,
                            gensym("linechanged"));
    };
    for (Walk w : {kApply, kUpdateLines, kMoveAtOnce, kMoveInBulk, kRedraw}) {
        const char *name = names[w];
        _jpatcher *p = ptest::new_patcher();
        _jbox *a = ptest::make_box(p, "A");
        _jbox *b = ptest::make_box(p, "B");
        // Three cords, and two marked boxes for the redraw queue, leave further steps after the
        // first one. With a single item a walk that failed to stop would go unnoticed.
        for (long i = 0; i < 3; i++)
            ptest::make_line(p, a, i, b, i);
        a->b_pending_redraw = b->b_pending_redraw = 1;
        steps = 0;
        doomed = p;
        // The first cord (box, for the redraw queue) told of frees the
        // patcher.
        FreeingView *fv =
            freeing_view_new(p, nullptr, w == kRedraw ? "boxnotify" : "linenotify");
        // Arming comes right before the call under test. In the bulk case the move has already
        // been heard once by then, so without the reset the count would end at 2 instead of 1.
        const auto arm = [&] {
            fv->victim = &p->p_ob;
            fv->heard = 0;
        };
        // AddressSanitizer watches: nothing of the freed patcher is read.
        switch (w) {
        case kApply: {
            const auto free_patcher = [](_jpatchline *, void *) -> long {
                steps++;
                object_free(doomed);
                // The step answers 0, which normally means carry on. The walk must stop because
                // the patcher is gone, and one step out of three shows that it did.
                return 0;
            };
            EXPECT_EQ(jpatcher_applytolines(p, free_patcher, nullptr), 0);
            EXPECT_EQ(steps, 1);
            break;
        }
        case kUpdateLines:
            arm();
            jpatcher_updatelines(p);
            break;
        case kMoveAtOnce:
            arm();
            // The view hears the move itself first but passes it over, as it waits for
            // "linenotify". The first updated cord then frees the patcher, which makes two
            // messages heard.
            notify(p, a, "patching_rect");
            break;
        case kMoveInBulk:
            jpatcher_beginbulkupdate(p);
            notify(p, a, "patching_rect");
            arm();
            jpatcher_finishbulkupdate(p);
            break;
        case kRedraw:
            arm();
            jpatcher_redrawpendingnow(p);
            break;
        }
        if (w != kApply) {
            EXPECT_EQ(fv->victim, nullptr) << name;
            // The move itself, then the first cord: the walk told no more.
            EXPECT_EQ(fv->heard, w == kMoveAtOnce ? 2 : 1) << name;
        }
        object_free(&fv->ob);
    }
}

TEST_F(NotifyTest, DirtyStopsAtAnAbstractionAndClimbsThroughPlainSubpatchers)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jpatcher *sub = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(top), sub);
    _jpatcher *abs = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(sub), abs);
    abs->p_path = 7; // loaded from a file of its own
    _jpatcher *inner = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(abs), inner);
    view(top, "top");
    view(sub, "sub");
    view(abs, "abs");
    view(inner, "inner");

    // The report starts at inner and climbs to abs, which has a path of its own, and ends there:
    // neither sub nor top is told.
    jpatcher_updatedirty(inner);
    EXPECT_EQ(view_log(), (Rows{"inner patchernotify dirty", "abs patchernotify dirty"}));
    view_log().clear();
    jpatcher_updatedirty(sub);
    EXPECT_EQ(view_log(), (Rows{"sub patchernotify dirty", "top patchernotify dirty"}));

    // The state itself: a change in the plain subpatcher makes the top
    // dirty, one in the abstraction does not.
    jpatcher_setdirty(top, 0);
    // The abstraction is cleared separately because clearing top does not reach into it.
    jpatcher_setdirty(abs, 0);
    ptest::push_edit(inner);
    EXPECT_EQ(jpatcher_getdirty(top), 0);
    EXPECT_EQ(jpatcher_getdirty(abs), 1);
    ptest::push_edit(sub);
    EXPECT_EQ(jpatcher_getdirty(top), 1);
    // The edit in sub is still there, but a patcher that cannot be saved answers as not dirty.
    top->p_cansave = 0;
    EXPECT_EQ(jpatcher_getdirty(top), 0);
}

// A save marks the plain subpatchers saved with the file as saved too, and
// their views must hear it: a subpatcher window (open, or hidden and shown
// again) went on showing the modified mark after the file was saved.
// Subpatchers that were not modified, and abstractions (saved by
// themselves), are not told.
TEST_F(NotifyTest, SavingTellsTheViewsOfModifiedPlainSubpatchersTheyAreSaved)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jpatcher *edited = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(top), edited);
    _jpatcher *untouched = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(top), untouched);
    _jpatcher *abs = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(top), abs);
    abs->p_path = 7; // loaded from a file of its own
    _jpatcher *forced = ptest::new_patcher();
    ptest::hold_subpatcher(ptest::make_box(edited), forced);
    view(top, "top");
    view(edited, "edited");
    view(untouched, "untouched", false);
    view(abs, "abs");
    // The view is not visible, yet it must hear the change, or its window would show a stale mark
    // when it is shown again. This subpatcher is also two levels down, so the save has to go
    // deeper than top's direct children.
    view(forced, "forced", false);
    jpatcher_setdirty(top, 0);
    jpatcher_setdirty(abs, 0);
    ptest::push_edit(edited);
    ptest::push_edit(abs);
    // Dirty through the flag instead of an edit, so the save is checked against both ways of being
    // modified.
    forced->p_forcedirty = 1;
    ASSERT_EQ(jpatcher_getdirty(edited), 1);
    ASSERT_EQ(jpatcher_getdirty(top), 1);
    // Drops what the set-up steps reported, so that the rows below come from the save alone.
    view_log().clear();

    jpatcher_setdirty(top, 0);
    EXPECT_EQ(jpatcher_getdirty(top), 0);
    EXPECT_EQ(jpatcher_getdirty(edited), 0);
    EXPECT_EQ(jpatcher_getdirty(forced), 0);
    EXPECT_EQ(jpatcher_getdirty(abs), 1);
    // Sorted because the test does not fix the order in which subpatchers are told. No row for top
    // is expected: setting its state directly does not report to its own views.
    Rows heard = view_log();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (Rows{"edited patchernotify dirty", "forced patchernotify dirty"}));
}

} // namespace
