// The message-debug stack: a chain of sends traced node by node, paused at a
// watchpoint, stepped message by message, continued, aborted and stepped
// automatically, with the application, the debugger window and the patcher
// view played by recording hooks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

// A box that records what reaches it and sends its value plus one on.
struct Node {
    // Must stay the first member, because the tests cast freely between Node * and object *.
    object ob;
    int id;
    outlet *out;
};

// Pairs of receiver and value, in order of arrival. An "int" is logged under the node's id, an
// "in1" under id * 10 + 1.
std::vector<std::pair<int, long>> g_got;
int g_deferred = 0;

void count_deferred(void *, symbol *, short, atom *)
{
    ++g_deferred;
}

// Logs before sending, so g_got reads from the front of the chain to the back. The send is a
// nested call: it returns only when everything downstream has run, which is why a pause further
// down leaves the earlier messages on the stack. A 1 sent into node 2 gives {2, 1}, {3, 2}, {4,
// 3}.
void node_int(Node *x, atom_long v)
{
    g_got.push_back({x->id, static_cast<long>(v)});
    outlet_int(x->out, v + 1);
}

// Sends nothing on, so a chain that enters by this inlet ends here.
void node_in1(Node *x, atom_long v)
{
    g_got.push_back({x->id * 10 + 1, static_cast<long>(v)});
}

// What the hooks saw.
struct Seen {
    int runs = 0, quits = 0, locks = 0, unlocks = 0, redraws = 0;
    // Starts at -1 so that a hook that was never called differs from one called with 0.
    long check = -1;
    std::vector<std::pair<long, long>> showdebugger;
    std::vector<object *> revealed;
    long quitting = 0;
    bool quit = false;
};
Seen g_seen;
// What the test does in each pause (in the nested loop).
std::function<void()> g_pause;
// The main thread's pump, which the nested loop serves.
kivtest::TestPump *g_pump = nullptr;

// Plays the nested application loop of a pause. The quit flag is cleared first because it is still
// set from the previous pause. If g_pause steps, the quit hook has set the flag by the time it
// returns and the pump is skipped; otherwise the pump is served until a quit arrives or ten
// seconds pass.
void run_hook()
{
    ++g_seen.runs;
    g_seen.quit = false;
    if (g_pause)
        g_pause();
    // Nothing stepped: serve the pump until something does (auto-step).
    if (!g_seen.quit && g_pump)
        g_pump->run_until([] { return g_seen.quit; }, std::chrono::seconds(10));
}

class MsgDebugTest : public ::testing::Test {
protected:
    // The hooks are captureless functions, so all they record goes through globals, which have to
    // be reset here for every test. The four nodes are then joined 1 -> 2 -> 3 -> 4; the outlet of
    // node 4 stays unconnected, so the chain ends there.
    void SetUp() override
    {
        g_got.clear();
        g_seen = Seen{};
        g_pause = nullptr;
        pump_ = std::make_unique<kivtest::TestPump>();
        g_pump = pump_.get();
        cls_ = class_new("mdtest_node", nullptr, nullptr, sizeof(Node), nullptr, 0);
        ASSERT_NE(cls_, nullptr);
        class_addmethod(cls_, as_method(node_int), "int", A_LONG, 0);
        class_addmethod(cls_, as_method(node_in1), "in1", A_LONG, 0);
        g_kiv_hooks.kivapplication_run = run_hook;
        // Only raises the flag; run_hook sees it and returns, which ends the pause.
        g_kiv_hooks.kivapplication_quit = [] {
            ++g_seen.quits;
            g_seen.quit = true;
        };
        g_kiv_hooks.kivapplication_quitting = [] { return g_seen.quitting; };
        g_kiv_hooks.showdebugger = [](long a, long b) { g_seen.showdebugger.push_back({a, b}); };
        g_kiv_hooks.object_reveal = [](object *x, long) { g_seen.revealed.push_back(x); };
        g_kiv_hooks.kiv_lockoverdrive = [](long) { ++g_seen.locks; };
        g_kiv_hooks.kiv_unlockoverdrive = [](long) { ++g_seen.unlocks; };
        g_kiv_hooks.wiretap_redraw = [] { ++g_seen.redraws; };
        g_kiv_hooks.traceenable_setcheck = [](long on) { g_seen.check = on; };
        for (int i = 0; i < 4; ++i)
            chain_[i] = node(i + 1);
        for (int i = 0; i < 3; ++i)
            outlet_add(chain_[i]->out, &chain_[i + 1]->ob);
    }
    // Tracing goes off while the recording hooks are still installed. g_pump is cleared before the
    // pump is destroyed so that run_hook cannot reach a dead one, and the objects are freed before
    // their class.
    void TearDown() override
    {
        trace_enable(0);
        // Set directly as well, since trace_enable(0) may leave tracing on until a chain has
        // unwound.
        g_kiv_trace = 0;
        g_msg_debug_ignorebreaks = 0;
        g_msg_debug_autostep = 0;
        g_pump = nullptr;
        pump_.reset();
        kiv_hooks_reset();
        for (object *x : made_)
            freeobject(x);
        class_free(cls_);
        EXPECT_EQ(msg_stack_objectcount(), 0) << "the stack unwound";
    }
    // The class has no constructor function, so id and outlet are filled in by hand. The object is
    // entered in made_, and TearDown frees it; a test must not free it too.
    Node *node(int id)
    {
        auto *x = reinterpret_cast<Node *>(object_alloc(cls_));
        x->id = id;
        x->out = outlet_new(x, nullptr);
        made_.push_back(&x->ob);
        return x;
    }
    // A break watchpoint on the cord from chain[from] to chain[from + 1].
    void watch(int from)
    {
        // The argument is an index into chain_, not a node id: watch(1) covers the cord from node
        // 2 to node 3. It must be 0 to 2, as chain_[from + 1] is read.
        outlet_addmonitor(chain_[from]->out, &chain_[from]->ob, &chain_[from + 1]->ob,
                          gensym("watchpoint"), DLL_FLAG_BREAK);
    }
    // In a pause this is the message that is about to be delivered.
    object *top() { return msg_stack_getstacktop(msg_stack_current()); }
    object *ob(int i) { return &chain_[i]->ob; }

    std::unique_ptr<kivtest::TestPump> pump_;
    kivclass *cls_ = nullptr;
    Node *chain_[4] = {};
    std::vector<object *> made_;
};

std::vector<long> arguments_of(object *node)
{
    long ac = 0;
    atom *av = nullptr;
    // A zero count and a null pointer make the getter allocate the array, which the caller then
    // has to free.
    object_attr_getvalueof(node, gensym("arguments"), &ac, &av);
    std::vector<long> out;
    for (long i = 0; i < ac; ++i)
        out.push_back(static_cast<long>(atom_getlong(av + i)));
    sysmem_freeptr(av);
    return out;
}

// The first message, 1 -> 2, passes unwatched. 2 -> 3 hits the watchpoint with two messages on the
// stack. The step delivers it, and 3 -> 4 pauses only because stepping is on, with three on the
// stack. Node 4 sends into an unconnected outlet, so there is no third pause.
TEST_F(MsgDebugTest, ChainPausesAtTheWatchpointAndStepsMessageByMessage)
{
    watch(1);   // 2 -> 3
    trace_enable(1);
    EXPECT_EQ(g_seen.locks, 1) << "tracing locks overdrive off";
    EXPECT_EQ(g_seen.check, 1);
    kivtest::TestPump &pump = *pump_;
    struct Pause {
        object *src, *dst;
        long depth;
        std::vector<long> args;
    };
    // Filled during the pauses and checked after the chain, because the stack's nodes are gone
    // once it has unwound.
    std::vector<Pause> pauses;
    g_deferred = 0;
    g_pause = [&] {
        object *t = top();
        pauses.push_back({msg_stack_node_getsrc(t), msg_stack_node_getdst(t),
                          msg_stack_objectcount(), arguments_of(t)});
        EXPECT_EQ(msg_debug_canstep(), 1);
        EXPECT_EQ(msg_debug_canpause(), 1);
        if (pauses.size() == 1) {
            // The whole chain so far, from the bottom.
            object *bottom = msg_stack_getstackbase(msg_stack_current());
            EXPECT_EQ(msg_stack_node_getsrc(bottom), ob(0));
            EXPECT_EQ(msg_stack_node_getdst(bottom), ob(1));
            // The size counts the bottom node itself. With two messages, index 1 is the top and
            // index 2 is past the end, which gives null.
            EXPECT_EQ(msg_stack_node_getsize(bottom), 2);
            EXPECT_EQ(msg_stack_node_getindex(bottom, 1), t);
            EXPECT_EQ(msg_stack_node_getindex(bottom, 2), nullptr);
            EXPECT_EQ(msg_stack_contains_object(ob(0)), 1) << "the first sender";
            EXPECT_EQ(msg_stack_contains_object(ob(2)), 1) << "a destination";
            EXPECT_EQ(msg_stack_contains_object(ob(3)), 0);
            EXPECT_EQ(object_attr_getsym(t, gensym("classsym")), gensym("mdtest_node"));
            EXPECT_EQ(object_attr_getsym(t, gensym("senderclasssym")), gensym("mdtest_node"));
            EXPECT_EQ(object_attr_getsym(t, gensym("messagesym")), gensym("int"));
            // These nodes have no patcher attached; the watchpoint cord test below attaches one.
            EXPECT_EQ(object_attr_getsym(t, gensym("patchersym")), gensym("<none>"));
            EXPECT_EQ(object_attr_getsym(t, gensym("breakpoint")), gensym(""))
                << "no cord with a watchpoint was found";
            // While paused, queue passes wait; system passes go on.
            defer_low(nullptr, as_method(count_deferred), nullptr, 0, nullptr);
            pump.run_once();
            pump.run_once();
            EXPECT_EQ(g_deferred, 0);
            EXPECT_EQ(g_kiv_hooks.msg_debug_intraceloop(), 1);
        }
        msg_debug_step();
        msg_debug_step();   // one step ends one pause
    };
    outlet_int(chain_[0]->out, 1);
    // Runs the deferred call only now, after the send has returned and the pause is over.
    pump.drain();
    EXPECT_EQ(g_deferred, 1) << "the held-back queue pass ran after the pause";

    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].src, ob(1));
    EXPECT_EQ(pauses[0].dst, ob(2));
    EXPECT_EQ(pauses[0].depth, 2);
    EXPECT_EQ(pauses[0].args, std::vector<long>{2});
    EXPECT_EQ(pauses[1].src, ob(2)) << "stepping pauses at the next message";
    EXPECT_EQ(pauses[1].dst, ob(3));
    EXPECT_EQ(pauses[1].depth, 3);
    EXPECT_EQ(pauses[1].args, std::vector<long>{3});
    // Each pause called msg_debug_step twice, yet there are 2 quits and not 4: the second call
    // finds the pause already ended.
    EXPECT_EQ(g_seen.quits, 2);
    EXPECT_EQ(g_seen.showdebugger, (std::vector<std::pair<long, long>>{{0, 1}, {0, 1}}));
    EXPECT_EQ(g_got, (std::vector<std::pair<int, long>>{{2, 1}, {3, 2}, {4, 3}}));
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(g_msg_debug_stepping, 0) << "the episode ended with the chain";
    EXPECT_EQ(g_msg_debug_intraceloop, 0);
    EXPECT_EQ(msg_debug_canpause(), 0);

    // Without a watchpoint the same chain runs through.
    g_pause = nullptr;
    g_got.clear();
    // Crosses only the cord 3 -> 4, which paused earlier because of stepping. That ended with its
    // chain, so the run count stays at 2.
    outlet_int(chain_[2]->out, 10);
    EXPECT_EQ(g_got, (std::vector<std::pair<int, long>>{{4, 10}}));
    EXPECT_EQ(g_seen.runs, 2);
}

// Turning trace mode off while paused continues without stopping at the
// next watchpoint; trace mode ends, and overdrive is unlocked, once the
// chain has unwound.
TEST_F(MsgDebugTest, TracingOffWhilePausedContinuesAndEndsWithTheChain)
{
    watch(0);
    watch(2);
    trace_enable(1);
    // Does not step. Turning tracing off has to end the pause itself, or run_hook would serve the
    // pump up to its ten-second limit.
    g_pause = [] {
        trace_enable(0);
        EXPECT_EQ(g_kiv_trace, 1) << "still tracing until the chain unwinds";
    };
    outlet_int(chain_[0]->out, 1);
    EXPECT_EQ(g_seen.runs, 1) << "the second watchpoint was passed";
    EXPECT_EQ(g_got.size(), 3u);
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(g_msg_debug_ignorebreaks, 0);
    EXPECT_EQ(g_seen.locks, 1);
    EXPECT_EQ(g_seen.unlocks, 1);
    EXPECT_EQ(g_seen.check, 0);
}

TEST_F(MsgDebugTest, TraceEnableTwiceChangesNothingAndOffUnlocks)
{
    trace_enable(1);
    trace_enable(1);
    EXPECT_EQ(g_seen.locks, 1);
    // Set by hand to show that turning tracing off clears it.
    g_kiv_tracewait = 1;
    trace_enable(0);
    trace_enable(0);
    EXPECT_EQ(g_seen.unlocks, 1);
    EXPECT_EQ(g_seen.check, 0);
    // One redraw for each real change, on and off; the two repeated calls add none.
    EXPECT_EQ(g_seen.redraws, 2);
    EXPECT_EQ(g_kiv_tracewait, 0);
}

// Quitting while paused drops the rest of the chain.
TEST_F(MsgDebugTest, QuittingWhilePausedAbortsTheChain)
{
    watch(1);
    trace_enable(1);
    // Set before the chain starts, so the kernel finds the application quitting as soon as the
    // pause ends. Node 2 had its message before the pause at 2 -> 3, so {2, 1} is logged and
    // nothing after it.
    g_seen.quitting = 1;
    g_pause = [] { msg_debug_step(); };
    outlet_int(chain_[0]->out, 1);
    EXPECT_EQ(g_got, (std::vector<std::pair<int, long>>{{2, 1}}));
    EXPECT_EQ(g_msg_debug_wantabort, 0) << "cleared when the chain has unwound";
    g_seen.quitting = 0;
    g_pause = [] { msg_debug_step(); };
    g_got.clear();
    outlet_int(chain_[2]->out, 1);
    EXPECT_EQ(g_got.size(), 1u) << "the next chain runs";
}

TEST_F(MsgDebugTest, StepOutsideThePauseDoesNothing)
{
    // Without a pause there is no nested loop to leave, so neither call may reach the quit hook.
    msg_debug_step();
    msg_debug_autocontinue();
    EXPECT_EQ(g_seen.quits, 0);
    EXPECT_EQ(msg_debug_canstep(), 0);
}

// A cord with a watchpoint: the destination's patcher finds it, the source
// is revealed, the cord pulsates while paused, and the node carries the
// watchpoint's number.
struct Patcher {
    object ob;
    symbol *name;
    object *cord;
    // A pointer to the test's vector, not a vector: the memory comes from object_alloc through a
    // cast, so no C++ constructor runs for the members.
    std::vector<std::vector<void *>> *asked;
};
struct Cord {
    object ob;
    object *wiretap;
    std::vector<long> *pulses;
};
struct Wiretap {
    object ob;
    atom_long id;
};

void *patcher_linefromobjects(Patcher *x, void *src, void *dst, void *outletnum, void *inletnum)
{
    x->asked->push_back({src, dst, outletnum, inletnum});
    return x->cord;
}

// The flag arrives as a pointer-sized untyped argument and is turned back into a number: 1 starts
// the pulsating, 0 stops it.
void cord_pulsate(Cord *x, void *on)
{
    x->pulses->push_back(reinterpret_cast<long>(on));
}

TEST_F(MsgDebugTest, WatchpointCordIsHighlightedAndNumbered)
{
    kivclass *pc = class_new("mdtest_patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
    class_addmethod(pc, as_method(patcher_linefromobjects), "linefromobjects", A_CANT, 0);
    class_addattr(pc, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                      offsetof(Patcher, name)));
    kivclass *cc = class_new("mdtest_cord", nullptr, nullptr, sizeof(Cord), nullptr, 0);
    class_addmethod(cc, as_method(cord_pulsate), "pulsate", A_CANT, 0);
    // The watchpoint's number is found through two attributes: "wiretap" on the cord gives the
    // object, and "id" on that object gives the 7 which the node reports as its breakpoint.
    class_addattr(cc, attr_offset_new("wiretap", gensym("object"), 0, nullptr, nullptr,
                                      offsetof(Cord, wiretap)));
    kivclass *wc = class_new("mdtest_wiretap", nullptr, nullptr, sizeof(Wiretap), nullptr, 0);
    class_addattr(wc, attr_offset_new("id", gensym("long"), 0, nullptr, nullptr,
                                      offsetof(Wiretap, id)));

    std::vector<std::vector<void *>> asked;
    std::vector<long> pulses;
    auto *wp = reinterpret_cast<Wiretap *>(object_alloc(wc));
    wp->id = 7;
    auto *cord = reinterpret_cast<Cord *>(object_alloc(cc));
    cord->wiretap = &wp->ob;
    cord->pulses = &pulses;
    auto *patcher = reinterpret_cast<Patcher *>(object_alloc(pc));
    patcher->name = gensym("mypatch");
    patcher->cord = &cord->ob;
    patcher->asked = &asked;
    // The "#P" entry is how the destination's patcher is found. NOFREE keeps the node from freeing
    // the patcher, which the test frees itself.
    object_obex_storeflags(ob(2), gensym("#P"), &patcher->ob, HASHTAB_FLAG_NOFREE);

    watch(1);
    trace_enable(1);
    atom_long breakpoint = 0;
    symbol *patchername = nullptr;
    g_pause = [&] {
        // Only the first pause's destination lives in the patcher.
        if (msg_stack_node_getdst(top()) == ob(2)) {
            breakpoint = object_attr_getlong(top(), gensym("breakpoint"));
            patchername = object_attr_getsym(top(), gensym("patchersym"));
            EXPECT_EQ(pulses, std::vector<long>{1}) << "pulsating while paused";
        }
        msg_debug_step();
    };
    outlet_int(chain_[0]->out, 1);
    EXPECT_EQ(breakpoint, 7);
    EXPECT_EQ(patchername, gensym("mypatch"));
    // Asked once although there are two pauses: ob(3), the second destination, has no "#P" entry.
    // The last two arguments are outlet 0 and inlet 0, which read as null pointers.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<void *>{ob(1), ob(2), nullptr, nullptr}));
    EXPECT_EQ(g_seen.revealed, std::vector<object *>{ob(1)});
    EXPECT_EQ(pulses, (std::vector<long>{1, 0})) << "stopped after the step";

    // Removed before the patcher is freed, because ob(2) lives on until TearDown and would keep a
    // dangling pointer.
    object_obex_storeflags(ob(2), gensym("#P"), nullptr, HASHTAB_FLAG_NOFREE);
    freeobject(&patcher->ob);
    freeobject(&cord->ob);
    freeobject(&wp->ob);
    class_free(pc);
    class_free(cc);
    class_free(wc);
}

// A cord into an inlet names the inlet's owner and the inlet's number.
TEST_F(MsgDebugTest, InletDestinationIsItsOwner)
{
    // Id 9 makes an int that arrives as "in1" log as 9 * 10 + 1 = 91, so the entry shows that it
    // came through the inlet.
    Node *extra = node(9);
    inlet *in = intin(extra, 1);
    ASSERT_NE(in, nullptr);
    // The cord ends at the inlet object, while the stack node is expected to report the inlet's
    // owner, extra, as destination and 1 as inlet number.
    outlet_add(chain_[3]->out, reinterpret_cast<object *>(in));
    outlet_addmonitor(chain_[3]->out, ob(3), reinterpret_cast<object *>(in), gensym("watchpoint"),
                      DLL_FLAG_BREAK);
    trace_enable(1);
    object *dst = nullptr;
    long inletnum = -1;
    symbol *cls = nullptr;
    g_pause = [&] {
        auto *n = reinterpret_cast<msg_stack_node *>(top());
        dst = n->destination;
        inletnum = n->inletnum;
        cls = object_attr_getsym(top(), gensym("classsym"));
        msg_debug_step();
    };
    outlet_int(chain_[3]->out, 5);
    EXPECT_EQ(dst, &extra->ob);
    EXPECT_EQ(inletnum, 1);
    EXPECT_EQ(cls, gensym("mdtest_node"));
    EXPECT_EQ(g_got, (std::vector<std::pair<int, long>>{{91, 5}}));
}

TEST_F(MsgDebugTest, NodeKeepsAtMost256ArgumentsAndFreesThem)
{
    std::vector<atom> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        atom_setlong(&many[i], static_cast<atom_long>(i));
    // Made directly and never put on the stack, so the test owns it. Each atom holds its own
    // index, so args[255] == 255 shows that the first 256 were kept, not the last.
    object *n = msg_stack_node_new(ob(0), gensym("list"), 300, many.data());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<msg_stack_node *>(n)->count, MSG_STACK_NODE_MAX_ARGS);
    std::vector<long> args = arguments_of(n);
    ASSERT_EQ(args.size(), 256u);
    EXPECT_EQ(args[255], 255);
    // A non-null array with its size in ac is filled in place: av still points to it afterwards,
    // and there is nothing to free.
    atom two[2];
    long ac = 2;
    atom *av = two;
    object_attr_getvalueof(n, gensym("arguments"), &ac, &av);
    EXPECT_EQ(ac, 2) << "at most as many as the caller's array holds";
    EXPECT_EQ(av, two);
    freeobject(n);   // LeakSanitizer checks the copy is freed
}

// Viewers (clients of the stack) hear "modified" and see registered nodes.
struct Viewer {
    object ob;
    int modified;
};

// Symbols are unique per name, so comparing pointers is enough.
void viewer_notify(Viewer *x, symbol *, symbol *msg, void *, void *)
{
    if (msg == gensym("modified"))
        ++x->modified;
}

TEST_F(MsgDebugTest, ClientsHearModifiedAndNodesAreRegistered)
{
    kivclass *vc = class_new("mdtest_viewer", nullptr, nullptr, sizeof(Viewer), nullptr, 0);
    class_addmethod(vc, as_method(viewer_notify), "notify", A_CANT, 0);
    auto *viewer = reinterpret_cast<Viewer *>(object_alloc(vc));
    object *stack = msg_stack_current();
    symbol *ns = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, stack), KIV_ERR_NONE);
    EXPECT_EQ(ns, gensym("stack"));
    // Attaching lets the viewer hear the stack's notifications; the client entry is made
    // separately. Both are undone below, and before the viewer is freed.
    ASSERT_EQ(object_attach_byptr(&viewer->ob, stack), KIV_ERR_NONE);
    msg_stack_addclient(stack);
    watch(1);
    trace_enable(1);
    symbol *nodens = nullptr;
    // The lookup has to happen inside the pause, while the node is still on the stack.
    g_pause = [&] {
        symbol *nodename = nullptr;
        object_findregisteredbyptr(&nodens, &nodename, top());
        msg_debug_step();
    };
    outlet_int(chain_[0]->out, 1);
    EXPECT_EQ(nodens, gensym("stack"));
    EXPECT_GT(viewer->modified, 0);
    msg_stack_removeclient(stack);
    object_detach_byptr(&viewer->ob, stack);
    freeobject(&viewer->ob);
    class_free(vc);
}

// With auto-step on, a pause ends by itself after the auto-step interval.
TEST_F(MsgDebugTest, AutoStepEndsThePauseByItself)
{
    watch(2);   // the last cord: one pause
    trace_enable(1);
    // g_pause is left null, so nothing steps by hand. run_hook serves the pump, and the automatic
    // step that fires meanwhile calls the quit hook.
    g_msg_debug_autostep = 1;
    auto begin = std::chrono::steady_clock::now();
    outlet_int(chain_[0]->out, 1);
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(g_seen.runs, 1);
    EXPECT_EQ(g_seen.quits, 1) << "the automatic step ended it";
    EXPECT_EQ(g_got.size(), 3u);
    // The 100 ms below the interval are slack for timer precision; only a lower bound is checked,
    // as a busy machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(MSG_DEBUG_AUTOSTEP_INTERVAL - 100));
}

} // namespace
