// Outlets: connecting with each check, calling order, each send through
// typed and untyped outlets, disconnecting during a send, monitors, the
// grab, and the guard that stops a chain of sends before the stack ends.
#include <gtest/gtest.h>

#include "kernel/sched.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/hooks.h"
#include "kernel/msgdebug.h"
#include "kernel/outlet_internal.h"
#include "kernel/scheduler.h"
#include "kernel/systhread.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

using kivtest::M;

std::vector<std::string> g_log;

// ---- a receiver that records what it gets under its name ----

struct Rx {
    object ob;
    const char *name;
    std::function<void(Rx *)> *action;   // run after recording, or null
};

void record(Rx *x, const std::string &what)
{
    g_log.push_back(std::string(x->name ? x->name : "?") + " " + what);
    if (x->action)
        (*x->action)(x);
}

kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, M(+[](Rx *x) { record(x, "bang"); }), "bang", 0);
        class_addmethod(k, M(+[](Rx *x, atom_long v) { record(x, "int " + std::to_string(v)); }), "int",
                        A_LONG, 0);
        class_addmethod(k, M(+[](Rx *x, double v) { record(x, "float " + num(v)); }), "float", A_FLOAT,
                        0);
        class_addmethod(k, M(+[](Rx *x, double v) { record(x, "ft1 " + num(v)); }), "ft1", A_FLOAT, 0);
        class_addmethod(k, M(+[](Rx *x, atom_long v) { record(x, "in1 " + std::to_string(v)); }), "in1",
                        A_LONG, 0);
        class_addmethod(k,
                        M(+[](Rx *x, symbol *s, long ac, atom *av) {
                            record(x, std::string("list ") + s->name + args_text(ac, av));
                        }),
                        "list", A_GIMME, 0);
        class_addmethod(k,
                        M(+[](Rx *x, symbol *s, long ac, atom *av) {
                            record(x, std::string("anything ") + s->name + args_text(ac, av));
                        }),
                        "anything", A_GIMME, 0);
        class_addmethod(k,
                        M(+[](Rx *x, symbol *, long ac, atom *av) {
                            record(x, std::string("set") + args_text(ac, av));
                        }),
                        "set", A_GIMME, 0);
        class_addmethod(k, M(+[](Rx *x, outlet *) { record(x, "userconnect"); }), "userconnect",
                        A_CANT, 0);
        class_addmethod(k,
                        M(+[](Rx *x, symbol *s, long ac, atom *av) {
                            record(x, std::string("monitor ") + s->name + args_text(ac, av));
                        }),
                        "monitor", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Understands "int" only.
kivclass *quiet_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_quiet", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, M(+[](Rx *x, atom_long v) { record(x, "int " + std::to_string(v)); }), "int",
                        A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Understands "bang" only.
kivclass *banger_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_banger", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, M(+[](Rx *x) { record(x, "bang"); }), "bang", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Outlets : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    void TearDown() override
    {
        // The cords go first, as a patcher removes them before its boxes.
        for (object *x : made_) {
            for (outlet *o = x->outlets; o; o = o->next) {
                while (object *r = outlet_get(o))
                    outlet_rm(o, r);
            }
        }
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            freeobject(*it);
    }
    Rx *make(const char *name, kivclass *c = nullptr)
    {
        auto *x = reinterpret_cast<Rx *>(object_alloc(c ? c : rx_class()));
        x->name = name;
        made_.push_back(&x->ob);
        return x;
    }
    // Forgets an object the test freed itself.
    void forget(object *x) { std::erase(made_, x); }
    std::vector<object *> made_;
};

object *ob(Rx *x)
{
    return &x->ob;
}
object *ob(inlet *x)
{
    return reinterpret_cast<object *>(x);
}
object *ob(outlet *x)
{
    return reinterpret_cast<object *>(x);
}

// ------------------------------------------------------------ connecting

TEST_F(Outlets, ConnectingChecksTheReceiver)
{
    Rx *src = make("src");
    Rx *r = make("r");
    outlet *typed = intout(src);

    // An int outlet into a "float" inlet delivers a double.
    inlet *ft = floatin(r, 1);
    EXPECT_EQ(outlet_add(typed, ob(ft)), 0);
    outlet_int(typed, 3);
    EXPECT_EQ(g_log, std::vector<std::string>{"r ft1 3"});

    // Into an inlet that takes only "bang": refused with the owners' classes.
    inlet *bang = inlet_new(r, "bang");
    {
        PostRecorder rec;
        EXPECT_FALSE(outlet_canadd(typed, ob(bang)));
        EXPECT_TRUE(rec.rows().empty()) << "canadd posts nothing";
        EXPECT_EQ(outlet_add(typed, ob(bang)), 1);
        ASSERT_EQ(rec.rows().size(), 2u);
        EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_ERROR);
        EXPECT_EQ(rec.rows()[0].obj, ob(src));
        EXPECT_EQ(rec.rows()[0].text, "can't connect (outlet_test_rx) to (outlet_test_rx)");
        EXPECT_EQ(rec.rows()[1].text, "(doesn't match \"int\")");
    }
    EXPECT_FALSE(outlet_connected(typed, ob(bang)) && outlet_getorder(typed, ob(bang)) >= 0);

    // The same receiver twice: one connection and a warning from it.
    {
        PostRecorder rec;
        EXPECT_EQ(outlet_add(typed, ob(ft)), 1);
        ASSERT_EQ(rec.rows().size(), 1u);
        EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_WARNING);
        EXPECT_EQ(rec.rows()[0].obj, ob(ft));
        EXPECT_EQ(rec.rows()[0].text, "outlet_add: already in table");
        EXPECT_FALSE(outlet_hasmultipleconnections(typed));
    }

    struct Case {
        const char *type;       // null: untyped
        kivclass *receiver;
        long refused;
    };
    const Case cases[] = {
        {"int", quiet_class(), 0},     // has the method
        {"float", quiet_class(), 0},   // a number, and it takes ints
        {"list", quiet_class(), 0},
        {"bang", quiet_class(), 1},    // silently
        {"int", banger_class(), 1},
        {"bang", banger_class(), 0},
        {"foo", rx_class(), 0},        // "anything"
        {nullptr, banger_class(), 0},  // untyped takes anyone
    };
    for (const Case &c : cases) {
        Rx *s = make("s");
        Rx *t = make("t", c.receiver);
        outlet *o = outlet_new(s, c.type);
        PostRecorder rec;
        EXPECT_EQ(outlet_canadd(o, ob(t)), !c.refused) << (c.type ? c.type : "untyped");
        EXPECT_EQ(outlet_add(o, ob(t)), c.refused) << (c.type ? c.type : "untyped");
        EXPECT_TRUE(rec.rows().empty()) << (c.type ? c.type : "untyped");
    }

    PostRecorder rec;
    EXPECT_EQ(outlet_add(nullptr, ob(r)), 1);
    EXPECT_EQ(outlet_add(reinterpret_cast<outlet *>(r), ob(src)), 1);
    EXPECT_EQ(outlet_add(typed, nullptr), 1);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"chainapply", "chainapply"}));
}

TEST_F(Outlets, AListOutletIntoAnIntInletConnectsButItsListsAreRefused)
{
    Rx *src = make("src");
    Rx *r = make("r");
    outlet *o = listout(src);
    inlet *in = intin(r, 1);
    EXPECT_EQ(outlet_add(o, ob(in)), 0);
    PostRecorder rec;
    atom av[] = {L(1), L(2)};
    EXPECT_NE(outlet_list(o, ps_list, 2, av), nullptr);
    EXPECT_TRUE(g_log.empty());
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].obj, ob(r));
    EXPECT_EQ(rec.rows()[0].text, "inlet: list: wrong message or type");
}

TEST_F(Outlets, ConnectionsAreCalledNewestFirstUntilReordered)
{
    Rx *src = make("src");
    Rx *a = make("a");
    Rx *b = make("b");
    outlet *o = intout(src);
    ASSERT_EQ(outlet_add(o, ob(a)), 0);
    ASSERT_EQ(outlet_add(o, ob(b)), 0);
    EXPECT_EQ(outlet_getorder(o, ob(b)), 0);
    EXPECT_EQ(outlet_getorder(o, ob(a)), 1);
    EXPECT_EQ(outlet_getorder(o, ob(src)), -1);
    EXPECT_EQ(outlet_get(o), ob(b));
    EXPECT_TRUE(outlet_hasmultipleconnections(o));
    outlet_int(o, 4);
    EXPECT_EQ(g_log, (std::vector<std::string>{"b int 4", "a int 4"}));

    EXPECT_EQ(outlet_rm(o, ob(b)), 0);
    EXPECT_FALSE(outlet_connected(o, ob(b)));
    EXPECT_FALSE(outlet_hasmultipleconnections(o));
    PostRecorder rec;
    outlet_rm(o, ob(b));
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"outlet_rm: wasn't in table"});
}

TEST_F(Outlets, ConnectedSeesReceiversAndTheirInlets)
{
    Rx *src = make("src");
    Rx *r = make("r");
    outlet *o = outlet_new(src, nullptr);
    inlet *in = inlet_new(r, nullptr);
    EXPECT_FALSE(outlet_connected(o, ob(r)));
    outlet_add(o, ob(in));
    EXPECT_TRUE(outlet_connected(o, ob(r)));
    EXPECT_TRUE(outlet_connected(o, ob(in)));
    EXPECT_FALSE(outlet_connected(o, ob(src)));
}

TEST_F(Outlets, OutletsAreIndexedFromTheLeft)
{
    Rx *x = make("x");
    outlet *first = bangout(x);
    outlet *second = intout(x);
    EXPECT_EQ(outlet_count(ob(x)), 2);
    EXPECT_EQ(outlet_nth(ob(x), 0), second) << "made last, leftmost";
    EXPECT_EQ(outlet_nth(ob(x), 1), first);
    EXPECT_EQ(outlet_nth(ob(x), 2), nullptr);
    outlet *end = outlet_append(ob(x), nullptr, ps_float);
    outlet *mid = outlet_insert_after(ob(x), nullptr, nullptr, second);
    EXPECT_EQ(outlet_nth(ob(x), 1), mid);
    EXPECT_EQ(outlet_nth(ob(x), 3), end);
    EXPECT_EQ(end->type, ps_float);
    outlet_delete(mid);
    EXPECT_EQ(outlet_count(ob(x)), 3);
    EXPECT_EQ(outlet_nth(ob(x), 1), first);

    EXPECT_EQ(floatout(x)->type, ps_float);
    EXPECT_EQ(listout(x)->type, ps_list);
    EXPECT_EQ(outlet_new(x, "foo")->type, gensym("foo"));
    EXPECT_EQ(outlet_new(x, nullptr)->type, nullptr);
    EXPECT_EQ(outlet_count(ob(x)), 7);
}

// ------------------------------------------------------------ sends

TEST_F(Outlets, EachSendReachesItsMethodThroughTypedAndUntypedOutlets)
{
    struct Case {
        const char *type;   // of the outlet; null untyped
        std::function<void *(outlet *)> send;
        const char *expect;
    };
    atom list[] = {L(1), F(2.5), S("x")};
    atom args[] = {L(7)};
    const Case cases[] = {
        {"bang", [](outlet *o) { return outlet_bang(o); }, "r bang"},
        {nullptr, [](outlet *o) { return outlet_bang(o); }, "r bang"},
        {"int", [](outlet *o) { return outlet_int(o, -3); }, "r int -3"},
        {nullptr, [](outlet *o) { return outlet_int(o, -3); }, "r int -3"},
        {"float", [](outlet *o) { return outlet_float(o, 0.5); }, "r float 0.5"},
        {nullptr, [](outlet *o) { return outlet_float(o, 0.5); }, "r float 0.5"},
        {"list", [&](outlet *o) { return outlet_list(o, ps_list, 3, list); }, "r list list 1 2.5 x"},
        {nullptr, [&](outlet *o) { return outlet_list(o, ps_list, 3, list); }, "r list list 1 2.5 x"},
        {nullptr, [&](outlet *o) { return outlet_anything(o, gensym("foo"), 1, args); }, "r anything foo 7"},
        {nullptr, [&](outlet *o) { return outlet_anything(o, gensym("set"), 1, args); }, "r set 7"},
        {nullptr, [&](outlet *o) { return outlet_anything_exact(o, gensym("set"), 1, args); }, "r set 7"},
        {nullptr, [&](outlet *o) { return outlet_anything(o, ps_int, 1, args); }, "r int 7"},
    };
    for (const Case &c : cases) {
        Rx *src = make("src");
        Rx *r = make("r");
        outlet *o = outlet_new(src, c.type);
        ASSERT_EQ(outlet_add(o, ob(r)), 0);
        g_log.clear();
        PostRecorder rec;
        EXPECT_EQ(c.send(o), reinterpret_cast<void *>(1)) << c.expect;
        EXPECT_EQ(g_log, std::vector<std::string>{c.expect});
        EXPECT_TRUE(rec.rows().empty()) << c.expect;
    }
}

// An object of an external-style class: its one outlet has no type and its
// "int" method sends on through it with the header's own send, as a method
// compiled against the public headers does.
struct Passer {
    object ob;
    outlet *out;
};

kivclass *passer_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_passer", nullptr, nullptr, sizeof(Passer), nullptr, 0);
        class_addmethod(k, M(+[](Passer *x, atom_long v) { outlet_int(x->out, v + 1); }), "int",
                        A_LONG, 0);
        class_addmethod(k, M(+[](Passer *x, double v) { outlet_float(x->out, v + 1); }), "float",
                        A_FLOAT, 0);
        class_addmethod(k, M(+[](Passer *x) { outlet_bang(x->out); }), "bang", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A receiver class of its own for each case, so that methods added to it
// reach no other test.
kivclass *fresh_class(const char *what)
{
    static int made = 0;
    const std::string name = "outlet_test_fresh_" + std::to_string(++made) + "_" + what;
    kivclass *k = class_new(name.c_str(), nullptr, nullptr, sizeof(Rx), nullptr, 0);
    class_register(gensym("nobox"), k);
    return k;
}

void *rx_int(Rx *x, atom_long v)
{
    record(x, "int " + std::to_string(v));
    return nullptr;
}
void *rx_float(Rx *x, double v)
{
    record(x, "float " + num(v));
    return nullptr;
}
void *rx_anything(Rx *x, symbol *s, long ac, atom *av)
{
    record(x, std::string("anything ") + s->name + args_text(ac, av));
    return nullptr;
}

// Sends through an outlet of no type reach the receiver's method once
// found as a typed outlet's do: each case sends three times, once
// outermost and twice from inside a sender's own method (the header's
// inline send), and must deliver the same each time, including after the
// receiver's methods change between sends.
TEST_F(Outlets, UntypedSendsKeepWhatTheyDeliveredAsTheirMethodsChange)
{
    struct Case {
        const char *what;
        std::function<void(kivclass *)> before;   // the receiver class's methods
        std::function<void *(outlet *)> send;
        std::vector<std::string> expect;           // for each of the three sends
        std::function<void(kivclass *, Rx *)> between = nullptr;   // after the first send
        std::vector<std::string> posts = {};
    };
    const Case cases[] = {
        {"int into an int method",
         [](kivclass *k) { class_addmethod(k, M(rx_int), "int", A_LONG, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {"r int 4", "r int 5", "r int 5"}},
        {"float into a float method",
         [](kivclass *k) { class_addmethod(k, M(rx_float), "float", A_FLOAT, 0); },
         [](outlet *o) { return outlet_float(o, 0.5); },
         {"r float 0.5", "r float 1.5", "r float 1.5"}},
        {"int into a float-only receiver",
         [](kivclass *k) { class_addmethod(k, M(rx_float), "float", A_FLOAT, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {},
         nullptr,
         {"doesn't understand \"int\"", "doesn't understand \"int\"",
          "doesn't understand \"int\""}},
        {"int into an anything-only receiver",
         [](kivclass *k) { class_addmethod(k, M(rx_anything), "anything", A_GIMME, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {},
         nullptr,
         {"doesn't understand \"int\"", "doesn't understand \"int\"",
          "doesn't understand \"int\""}},
        {"the class gains an int method after the first send",
         [](kivclass *k) { class_addmethod(k, M(rx_float), "float", A_FLOAT, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {"r int 5", "r int 5"},
         [](kivclass *k, Rx *) { class_addmethod(k, M(rx_int), "int", A_LONG, 0); },
         {"doesn't understand \"int\""}},
        {"the int method is replaced after the first send",
         [](kivclass *k) { class_addmethod(k, M(rx_int), "int", A_LONG, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {"r int 4", "r float 5", "r float 5"},
         [](kivclass *k, Rx *) {
             class_addmethod(k, M(+[](Rx *x, atom_long v) { record(x, "float " + num(v)); }), "int",
                             A_LONG, 0);
         }},
        {"the receiver gains its own int method after the first send",
         [](kivclass *k) { class_addmethod(k, M(rx_int), "int", A_LONG, 0); },
         [](outlet *o) { return outlet_int(o, 4); },
         {"r int 4", "r own 5", "r own 5"},
         [](kivclass *, Rx *r) {
             object_addmethod(r, M(+[](Rx *x, atom_long v) { record(x, "own " + std::to_string(v)); }),
                              "int", A_LONG, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivclass *k = fresh_class("rx");
        c.before(k);
        Rx *src = make("src");
        auto *passer = reinterpret_cast<Passer *>(object_alloc(passer_class()));
        made_.push_back(&passer->ob);
        passer->out = outlet_new(passer, nullptr);
        Rx *r = make("r", k);
        outlet *o = outlet_new(src, nullptr);
        ASSERT_EQ(outlet_add(o, ob(r)), 0);
        ASSERT_EQ(outlet_add(passer->out, ob(r)), 0);
        // The passer sends what it gets plus one: the second and third sends
        // come from inside its method.
        outlet *into_passer = outlet_new(src, nullptr);
        ASSERT_EQ(outlet_add(into_passer, &passer->ob), 0);
        g_log.clear();
        PostRecorder rec;
        EXPECT_NE(c.send(o), nullptr);
        if (c.between)
            c.between(k, r);
        EXPECT_NE(c.send(into_passer), nullptr);
        EXPECT_NE(c.send(into_passer), nullptr);
        EXPECT_EQ(g_log, c.expect);
        EXPECT_EQ(rec.texts(), c.posts);
    }
}

// A receiver deleted from inside its own method, as a box is (its cords
// first), reached through an untyped outlet whose method is already found:
// nothing touches it after, and the next send finds no connection
// (AddressSanitizer checks).
TEST_F(Outlets, AnUntypedSendSurvivesAReceiverFreedInsideIt)
{
    Passer *passer = nullptr;
    std::function<void(Rx *)> free_self = [&](Rx *x) {
        outlet_rm(passer->out, ob(x));
        forget(ob(x));
        freeobject(ob(x));
    };
    Rx *src = make("src");
    passer = reinterpret_cast<Passer *>(object_alloc(passer_class()));
    made_.push_back(&passer->ob);
    passer->out = outlet_new(passer, nullptr);
    Rx *r = make("r", quiet_class());
    outlet *o = outlet_new(src, nullptr);
    outlet_add(o, &passer->ob);
    outlet_add(passer->out, ob(r));
    g_log.clear();
    outlet_int(o, 1);
    outlet_int(o, 2);
    r->action = &free_self;
    outlet_int(o, 3);
    EXPECT_EQ(outlet_get(passer->out), nullptr);
    outlet_int(o, 4);
    EXPECT_EQ(g_log, (std::vector<std::string>{"r int 2", "r int 3", "r int 4"}))
        << "the fourth send has nobody left to reach";
}

TEST_F(Outlets, ReceiversThatDoNotUnderstandAreReportedAndSkipped)
{
    Rx *src = make("src");
    Rx *quiet = make("quiet", quiet_class());
    Rx *r = make("r");
    outlet *o = outlet_new(src, nullptr);
    outlet_add(o, ob(r));
    outlet_add(o, ob(quiet));   // called first
    struct Case {
        std::function<void *()> send;
        const char *selector;
    };
    atom one[] = {L(1)};
    const Case cases[] = {
        {[&] { return outlet_bang(o); }, "bang"},
        {[&] { return outlet_float(o, 1.5); }, "float"},
        {[&] { return outlet_anything(o, gensym("foo"), 1, one); }, "foo"},
    };
    for (const Case &c : cases) {
        g_log.clear();
        PostRecorder rec;
        EXPECT_NE(c.send(), nullptr);
        EXPECT_EQ(g_log.size(), 1u) << c.selector << ": the other receiver is still served";
        ASSERT_EQ(rec.rows().size(), 1u) << c.selector;
        EXPECT_EQ(rec.rows()[0].obj, ob(quiet));
        EXPECT_EQ(rec.rows()[0].text, std::string("doesn't understand \"") + c.selector + "\"");
    }
    // The exact lookup does not fall back on "anything".
    Rx *only = make("only");
    outlet *o2 = outlet_new(src, nullptr);
    outlet_add(o2, ob(only));
    g_log.clear();
    {
        PostRecorder rec;
        outlet_anything_exact(o2, gensym("foo"), 1, one);
        EXPECT_TRUE(g_log.empty());
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"doesn't understand \"foo\""});
    }
    outlet_anything(o2, gensym("foo"), 1, one);
    EXPECT_EQ(g_log, std::vector<std::string>{"only anything foo 1"});
}

TEST_F(Outlets, EmptyAndNullOutlets)
{
    Rx *src = make("src");
    outlet *o = intout(src);
    EXPECT_EQ(outlet_int(o, 1), reinterpret_cast<void *>(1));
    EXPECT_EQ(outlet_bang(nullptr), nullptr);
    EXPECT_EQ(outlet_int(nullptr, 1), nullptr);
    EXPECT_EQ(outlet_anything(nullptr, ps_bang, 0, nullptr), nullptr);
    EXPECT_EQ(outlet_get(o), nullptr);
}

TEST_F(Outlets, AnOutletForwardsWhatItGetsToItsOwnReceivers)
{
    Rx *src = make("src");
    Rx *relay = make("relay");
    Rx *r = make("r");
    outlet *a = intout(src);
    outlet *b = outlet_new(relay, nullptr);
    ASSERT_EQ(outlet_add(a, ob(b)), 0);
    ASSERT_EQ(outlet_add(b, ob(r)), 0);
    outlet_int(a, 5);
    outlet *u = outlet_new(src, nullptr);
    outlet_add(u, ob(b));
    atom one[] = {L(2)};
    outlet_anything(u, gensym("foo"), 1, one);
    outlet_list(u, ps_list, 1, one);
    outlet_bang(u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"r int 5", "r anything foo 2", "r list list 2", "r bang"}));
}

// ------------------------------------------------------------ stdlist, stdfloat, nomess

struct Spread {
    object ob;
};

kivclass *spread_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_spread", nullptr, nullptr, sizeof(Spread), nullptr, 0);
        class_addmethod(k, M(+[](Spread *, atom_long v) { g_log.push_back("int " + std::to_string(v)); }),
                        "int", A_LONG, 0);
        class_addmethod(k, M(stdfloat), "float", A_FLOAT, 0);
        class_addmethod(k, M(+[](Spread *, double v) { g_log.push_back("ft1 " + num(v)); }), "ft1",
                        A_FLOAT, 0);
        class_addmethod(k, M(+[](Spread *, atom_long v) { g_log.push_back("in2 " + std::to_string(v)); }),
                        "in2", A_LONG, 0);
        class_addmethod(k, M(+[](Spread *, atom_long v) { g_log.push_back("in3 " + std::to_string(v)); }),
                        "in3", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Outlets, AListIsSpreadOverTheInletsOfAnObjectWithoutAListMethod)
{
    object *x = object_alloc(spread_class());
    made_.push_back(x);
    // Made right to left, so that the first record is the leftmost inlet.
    c_inlet_new(x, x, ps_int, gensym("in3"));
    c_inlet_new(x, x, ps_int, gensym("in2"));
    c_inlet_new(x, x, ps_float, gensym("ft1"));
    atom av[] = {L(1), F(2.5), S("foo"), L(4)};
    stdlist(x, ps_list, 4, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"ft1 2.5", "in3 4", "int 1"}));

    // More atoms than inlets: the rest is dropped; a first atom that is no
    // number is dropped too; stdfloat truncates.
    g_log.clear();
    atom many[] = {F(-2.9), L(1), L(2), L(3), L(4), L(5)};
    stdlist(x, ps_list, 6, many);
    EXPECT_EQ(g_log, (std::vector<std::string>{"ft1 1", "in2 2", "in3 3", "int -2"}));
    g_log.clear();
    atom sym[] = {S("foo"), L(3)};
    stdlist(x, ps_list, 2, sym);
    stdlist(x, ps_list, 0, sym);
    EXPECT_EQ(g_log, std::vector<std::string>{"ft1 3"});
}

TEST_F(Outlets, NomessNamesWhatWentWrong)
{
    Rx *r = make("r");
    PostRecorder rec;
    nomess(ob(r), gensym("foo"));
    nomess(ob(r), nullptr);
    nomess(nullptr, gensym("foo"));
    ASSERT_EQ(rec.rows().size(), 3u);
    EXPECT_EQ(rec.rows()[0].obj, ob(r));
    EXPECT_EQ(rec.rows()[0].text, "doesn't understand \"foo\"");
    EXPECT_EQ(rec.rows()[1].text, "bad message");
    EXPECT_EQ(rec.rows()[2].text, "bad receiver");
}

// ------------------------------------------------------------ disconnecting during a send

TEST_F(Outlets, DisconnectingDuringASendNeitherSkipsNorRepeatsAReceiver)
{
    enum Action { SELF, NEXT, SELF_AND_NEXT, NEXT_READDED, LAST, PREVIOUS };
    struct Case {
        Action action;
        const char *who;                    // the receiver that acts
        std::vector<std::string> called;    // receiver names in call order
    };
    const Case cases[] = {
        {SELF, "a", {"a", "b", "c"}},         {NEXT, "a", {"a", "c"}},
        {SELF_AND_NEXT, "a", {"a", "c"}},     {NEXT_READDED, "a", {"a", "c"}},
        {LAST, "a", {"a", "b"}},              {PREVIOUS, "b", {"a", "b", "c"}},
        {NEXT, "b", {"a", "b"}},              {SELF, "c", {"a", "b", "c"}},
    };
    struct Kind {
        const char *name;
        const char *type;
        std::function<void *(outlet *)> send;
    };
    atom one[] = {L(1)};
    const Kind kinds[] = {
        {"bang", "bang", [](outlet *o) { return outlet_bang(o); }},
        {"untyped bang", nullptr, [](outlet *o) { return outlet_bang(o); }},
        {"int", "int", [](outlet *o) { return outlet_int(o, 1); }},
        {"untyped int", nullptr, [](outlet *o) { return outlet_int(o, 1); }},
        {"float", "float", [](outlet *o) { return outlet_float(o, 1); }},
        {"list", nullptr, [&](outlet *o) { return outlet_list(o, ps_list, 1, one); }},
        {"anything", nullptr, [&](outlet *o) { return outlet_anything(o, gensym("foo"), 1, one); }},
        {"exact", nullptr, [&](outlet *o) { return outlet_anything_exact(o, gensym("set"), 1, one); }},
    };
    for (const Kind &k : kinds) {
        for (const Case &c : cases) {
            Rx *src = make("src");
            Rx *a = make("a");
            Rx *b = make("b");
            Rx *r3 = make("c");
            outlet *o = outlet_new(src, k.type);
            for (Rx *r : {r3, b, a})
                ASSERT_EQ(outlet_add(o, ob(r)), 0);
            std::function<void(Rx *)> act = [&](Rx *self) {
                self->action = nullptr;   // act once
                switch (c.action) {
                case SELF: outlet_rm(o, ob(self)); break;
                case NEXT: outlet_rm(o, ob(self == a ? b : r3)); break;
                case SELF_AND_NEXT:
                    outlet_rm(o, ob(self));
                    outlet_rm(o, ob(b));
                    break;
                case NEXT_READDED:
                    outlet_rm(o, ob(b));
                    outlet_add(o, ob(b));
                    break;
                case LAST: outlet_rm(o, ob(r3)); break;
                case PREVIOUS: outlet_rm(o, ob(a)); break;
                }
            };
            Rx *actor = std::string(c.who) == "a" ? a : std::string(c.who) == "b" ? b : r3;
            actor->action = &act;
            g_log.clear();
            EXPECT_NE(k.send(o), nullptr);
            std::vector<std::string> called;
            for (const std::string &line : g_log)
                called.push_back(line.substr(0, line.find(' ')));
            EXPECT_EQ(called, c.called) << k.name << ", case " << c.action << " by " << c.who;
            actor->action = nullptr;
        }
    }
}

TEST_F(Outlets, AReceiverMayFreeTheSenderDuringItsSend)
{
    for (const char *type : {"int", static_cast<const char *>(nullptr)}) {
        Rx *src = make("src");
        Rx *a = make("a");
        Rx *b = make("b");
        outlet *o = outlet_new(src, type);
        outlet_add(o, ob(b));
        outlet_add(o, ob(a));
        std::function<void(Rx *)> act = [&](Rx *) {
            forget(ob(src));
            freeobject(ob(src));
        };
        a->action = &act;
        g_log.clear();
        outlet_int(o, 1);
        EXPECT_EQ(g_log, std::vector<std::string>{"a int 1"});
        a->action = nullptr;
    }
}

// ------------------------------------------------------------ monitors

TEST_F(Outlets, AMonitorHearsEachDeliveryOnItsConnection)
{
    Rx *src = make("src");
    Rx *r = make("r");
    Rx *other = make("other");
    Rx *mon = make("mon");
    outlet *o = intout(src);
    outlet_add(o, ob(other));
    outlet_add(o, ob(r));
    EXPECT_EQ(outlet_addmonitor(o, ob(mon), ob(src), ps_monitor, DLL_FLAG_MONITOR), ob(mon))
        << "no such connection";
    EXPECT_EQ(outlet_addmonitor(o, ob(mon), ob(r), ps_monitor, DLL_FLAG_MONITOR), nullptr);
    outlet_int(o, 9);
    EXPECT_EQ(g_log, (std::vector<std::string>{"mon monitor int 9", "r int 9", "other int 9"}));

    // A break watchpoint alone does not notify.
    g_log.clear();
    outlet_addmonitor(o, ob(mon), ob(r), ps_monitor, DLL_FLAG_BREAK);
    outlet_int(o, 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"r int 1", "other int 1"}));

    g_log.clear();
    outlet_addmonitor(o, ob(mon), ob(r), ps_monitor, DLL_FLAG_MONITOR);
    EXPECT_EQ(outlet_removemonitor(o, ob(r), ps_monitor, DLL_FLAG_MONITOR), 0);
    EXPECT_EQ(outlet_removemonitor(o, ob(src), ps_monitor, DLL_FLAG_MONITOR), 0);
    outlet_int(o, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"r int 2", "other int 2"}));

    // Each kind of send shows the monitor its message.
    outlet *u = outlet_new(src, nullptr);
    outlet_add(u, ob(r));
    outlet_addmonitor(u, ob(mon), ob(r), ps_monitor, DLL_FLAG_MONITOR);
    g_log.clear();
    atom two[] = {L(1), L(2)};
    outlet_bang(u);
    outlet_float(u, 1.5);
    outlet_list(u, ps_list, 2, two);
    outlet_anything(u, gensym("foo"), 2, two);
    EXPECT_EQ(g_log, (std::vector<std::string>{"mon monitor bang bang", "r bang", "mon monitor float 1.5",
                                               "r float 1.5", "mon monitor list 1 2", "r list list 1 2",
                                               "mon monitor foo 1 2", "r anything foo 1 2"}));
}

// ------------------------------------------------------------ notify, delete, msg

TEST_F(Outlets, UserconnectReachesTheObjectsThatReallySend)
{
    Rx *sender = make("sender");
    outlet *direct = outlet_new(sender, nullptr);
    outlet_notify(direct);
    EXPECT_EQ(g_log, std::vector<std::string>{"sender userconnect"});

    // A subpatcher: the patcher object's inlet feeds the inner inlet
    // object's outlet; notifying that outlet reaches whoever feeds the inlet.
    Rx *patcher = make("patcher");
    Rx *inner = make("inner");
    outlet *inner_out = outlet_new(inner, nullptr);
    inlet *pin = c_inlet_new(ob(patcher), ob(inner_out), nullptr, nullptr);
    inlet_chain(pin);
    Rx *outside = make("outside");
    outlet *feed = outlet_new(outside, nullptr);
    outlet_add(feed, ob(pin));
    g_log.clear();
    outlet_notify(inner_out);
    EXPECT_EQ(g_log, std::vector<std::string>{"outside userconnect"});
}

TEST_F(Outlets, FreeingAnOwnerDisconnectsItsOutlets)
{
    Rx *src = make("src");
    Rx *r = make("r");
    outlet *o = intout(src);
    inlet *in = intin(r, 1);
    outlet_add(o, ob(in));
    outlet_add(o, ob(r));
    forget(ob(src));
    freeobject(ob(src));
    // The inlet no longer lists the freed outlet.
    PostRecorder rec;
    inlet_print(in);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"inlet:"});
}

TEST_F(Outlets, OutletMsgCallsOwnersOfTheNamedClass)
{
    Rx *src = make("src");
    Rx *r = make("r");
    Rx *quiet = make("quiet", quiet_class());
    outlet *o = outlet_new(src, nullptr);
    outlet_add(o, ob(inlet_new(r, nullptr)));
    outlet_add(o, ob(inlet_new(quiet, nullptr)));
    outlet_add(o, ob(make("direct")));   // not an inlet record: passed over
    outlet_msg(o, gensym("outlet_test_rx"), gensym("userconnect"), o, nullptr);
    EXPECT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].rfind("r userconnect", 0), 0u);
}

// ------------------------------------------------------------ grab

// Sends 1 through its first outlet and 2 through its second on "bang".
struct Twice {
    object ob;
    outlet *first, *second;
};

kivclass *twice_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_twice", nullptr, nullptr, sizeof(Twice), nullptr, 0);
        class_addmethod(k,
                        M(+[](Twice *x) {
                            outlet_int(x->first, 1);
                            outlet_int(x->second, 2);
                        }),
                        "bang", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A Twice kept with the test's objects, its outlets feeding the receivers
// given.
Twice *new_twice(std::vector<object *> &made, Rx *first = nullptr, Rx *second = nullptr)
{
    auto *t = reinterpret_cast<Twice *>(object_alloc(twice_class()));
    made.push_back(&t->ob);
    t->second = intout(t);
    t->first = intout(t);
    if (first)
        outlet_add(t->first, ob(first));
    if (second)
        outlet_add(t->second, ob(second));
    return t;
}

TEST_F(Outlets, AGrabLendsOnlyAsManyOutletsAsItHasSubstitutes)
{
    Twice *t = new_twice(made_, make("usual1"), make("usual2"));

    Rx *grab = make("grab");
    outlet *result = outlet_new(grab, nullptr);
    outlet *left = outlet_new(grab, nullptr);
    Rx *caught = make("caught");
    outlet_add(result, ob(caught));
    outlet_add(left, &t->ob);

    EXPECT_NE(outlet_substmess(left, result, ps_bang, 0, nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"caught int 1", "usual2 int 2"}));

    // Everything is put back.
    g_log.clear();
    typedmess(&t->ob, ps_bang, 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"usual1 int 1", "usual2 int 2"}));
    EXPECT_EQ(t->first->type, ps_int);

    // Through an outlet connected to outlets (a named binding's receivers).
    Rx *binding = make("binding");
    outlet *fan = outlet_new(binding, nullptr);
    outlet_add(fan, ob(left));
    g_log.clear();
    EXPECT_NE(outlet_fanmess(fan, result, ps_bang, 0, nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"caught int 1", "usual2 int 2"}));

    // Into an inlet record: its owner is grabbed.
    outlet *into_inlet = outlet_new(grab, nullptr);
    outlet_add(into_inlet, ob(inlet_new(&t->ob, nullptr)));
    g_log.clear();
    outlet_substmess(into_inlet, result, ps_bang, 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"caught int 1", "usual2 int 2"}));
}

// Whatever the receivers reached through a grab's lent outlets do to the
// cords meanwhile must reach the cords they meant: a freed grab, receiver
// or cord is never used again, and the receiver gets back its own cords
// as the changes left them.
TEST_F(Outlets, ChangesMadeWhileAGrabLendsReachTheCordsTheyMean)
{
    enum Action { FREE_GRAB, CUT_SUBSTITUTE, CUT_OWN, ADD_OWN, FREE_RECEIVER };
    using Log = std::vector<std::string>;
    struct Case {
        const char *what;
        Action action;
        bool through_binding;   // two receivers fed by a named binding's outlets
        Log during;             // what the grab's send reached
        Log after;              // a bang to the receiver afterwards (none when it is gone)
    };
    const Case cases[] = {
        {"grab freed", FREE_GRAB, false, {"caught1 int 1"}, {"usual1 int 1", "usual2 int 2"}},
        {"grab freed, named", FREE_GRAB, true, {"caught1 int 1"}, {"usual1 int 1", "usual2 int 2"}},
        {"substitute's cord cut", CUT_SUBSTITUTE, false, {"caught1 int 1"},
         {"usual1 int 1", "usual2 int 2"}},
        {"substitute's cord cut, named", CUT_SUBSTITUTE, true, {"caught1 int 1", "caught1 int 1"},
         {"usual1 int 1", "usual2 int 2"}},
        {"own cord cut", CUT_OWN, false, {"caught1 int 1", "caught2 int 2"}, {"usual1 int 1"}},
        {"own cord added", ADD_OWN, false, {"caught1 int 1", "caught2 int 2"},
         {"usual1 int 1", "added int 2", "usual2 int 2"}},
        {"receiver freed", FREE_RECEIVER, false, {"caught1 int 1", "caught2 int 2"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rx *usual2 = make("usual2");
        Twice *t = new_twice(made_, make("usual1"), usual2);
        Rx *added = make("added");

        Rx *grab = make("grab");
        outlet *result2 = outlet_new(grab, nullptr);
        outlet *result1 = outlet_new(grab, nullptr);
        outlet *left = outlet_new(grab, nullptr);
        Rx *caught1 = make("caught1");
        Rx *caught2 = make("caught2");
        outlet_add(result1, ob(caught1));
        outlet_add(result2, ob(caught2));

        std::function<void(Rx *)> act = [&](Rx *self) {
            self->action = nullptr;
            switch (c.action) {
            case FREE_GRAB:
                forget(ob(grab));
                freeobject(ob(grab));
                break;
            case CUT_SUBSTITUTE: outlet_rm(result2, ob(caught2)); break;
            case CUT_OWN: outlet_rm(t->second, ob(usual2)); break;
            case ADD_OWN: outlet_add(t->second, ob(added)); break;
            case FREE_RECEIVER:
                // Its cords first, as a patcher frees a box.
                outlet_rm(left, &t->ob);
                forget(&t->ob);
                freeobject(&t->ob);
                break;
            }
        };
        (c.action == FREE_RECEIVER ? caught2 : caught1)->action = &act;

        PostRecorder rec;
        g_log.clear();
        if (c.through_binding) {
            // Two receive outlets, each feeding a receiver of its own.
            Rx *binding = make("binding");
            outlet *fan = outlet_new(binding, nullptr);
            Rx *receives = make("receives");
            outlet *second_receive = outlet_new(receives, nullptr);
            outlet *first_receive = outlet_new(receives, nullptr);
            outlet_add(first_receive, &t->ob);
            outlet_add(second_receive, &new_twice(made_)->ob);
            outlet_add(fan, ob(second_receive));
            outlet_add(fan, ob(first_receive));
            outlet_fanmess(fan, result1, ps_bang, 0, nullptr);
        } else {
            outlet_add(left, &t->ob);
            outlet_substmess(left, result1, ps_bang, 0, nullptr);
        }
        EXPECT_EQ(g_log, c.during);
        EXPECT_EQ(rec.texts(), Log{});
        caught1->action = caught2->action = nullptr;

        if (c.action != FREE_RECEIVER) {
            g_log.clear();
            typedmess(&t->ob, ps_bang, 0, nullptr);
            EXPECT_EQ(g_log, c.after);
            EXPECT_EQ(t->first->type, ps_int);
            EXPECT_EQ(t->second->type, ps_int);
        }
    }
}

// A typed outlet with one connection calls that receiver without reading
// its connection node: whatever changes the connections (connecting,
// disconnecting, a receiver changing them from inside the send, a grab
// lending the outlet) must reach the next send, and sends of another
// message through the outlet must still look their method up.
TEST_F(Outlets, AnOutletWithOneCordSendsWhereItsCordsGoNow)
{
    struct Kind {
        const char *type;
        std::function<void *(outlet *)> send;
        const char *heard;   // what a receiver records
    };
    const Kind kinds[] = {
        {"int", [](outlet *o) { return outlet_int(o, 7); }, "int 7"},
        {"bang", [](outlet *o) { return outlet_bang(o); }, "bang"},
        {"float", [](outlet *o) { return outlet_float(o, 0.5); }, "float 0.5"},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.type);
        Rx *src = make("src");
        Rx *a = make("a");
        Rx *b = make("b");
        outlet *o = outlet_new(src, k.type);
        auto heard = [&] {
            g_log.clear();
            EXPECT_EQ(k.send(o), reinterpret_cast<void *>(1));
            return g_log;
        };
        using Log = std::vector<std::string>;
        const std::string ha = std::string("a ") + k.heard, hb = std::string("b ") + k.heard;
        EXPECT_EQ(heard(), Log{});
        ASSERT_EQ(outlet_add(o, ob(a)), 0);
        EXPECT_EQ(heard(), Log{ha});
        EXPECT_EQ(heard(), Log{ha});   // the second send through what the first kept
        ASSERT_EQ(outlet_add(o, ob(b)), 0);
        EXPECT_EQ(heard(), (Log{hb, ha}));
        outlet_rm(o, ob(a));
        EXPECT_EQ(heard(), Log{hb});
        EXPECT_EQ(heard(), Log{hb});
        // The receiver moves the cord to another receiver while it is called.
        std::function<void(Rx *)> move = [&](Rx *self) {
            self->action = nullptr;
            outlet_rm(o, ob(self));
            outlet_add(o, ob(a));
        };
        b->action = &move;
        EXPECT_EQ(heard(), Log{hb});
        EXPECT_EQ(heard(), Log{ha});
        // Another message through the typed outlet: the receiver's own
        // method for it, not the one the cord keeps.
        g_log.clear();
        if (std::string(k.type) == "int")
            outlet_bang(o);
        else
            outlet_int(o, 3);
        EXPECT_EQ(g_log, Log{std::string(k.type) == "int" ? "a bang" : "a int 3"});
        outlet_rm(o, ob(a));
        EXPECT_EQ(heard(), Log{});
    }

    // A grab lends an outlet that has sent through its one cord already.
    auto *t = reinterpret_cast<Twice *>(object_alloc(twice_class()));
    made_.push_back(&t->ob);
    t->second = intout(t);
    t->first = intout(t);
    Rx *usual = make("usual");
    outlet_add(t->first, ob(usual));
    typedmess(&t->ob, ps_bang, 0, nullptr);
    Rx *grab = make("grab");
    outlet *result = outlet_new(grab, "int");
    outlet *left = outlet_new(grab, nullptr);
    Rx *caught = make("caught");
    outlet_add(result, ob(caught));
    outlet_add(left, &t->ob);
    g_log.clear();
    outlet_substmess(left, result, ps_bang, 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"caught int 1"}));
    g_log.clear();
    typedmess(&t->ob, ps_bang, 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"usual int 1"}));
}

// ------------------------------------------------------------ sends inside sends

// Passes what it gets on through its own outlet (of the same type), as an
// object in a chain does: after the send ("after") or as its last act
// ("last"), whose frame the send may take over.
struct Relay {
    object ob;
    const char *name;
    outlet *out;
    bool last;
};

template <class... A>
void *relay_on(Relay *x, const std::string &what, void *(*send)(void *, A...), A... args)
{
    g_log.push_back(std::string(x->name) + " " + what);
    if (x->last)
        return send(x->out, args...);
    send(x->out, args...);
    g_log.push_back(std::string(x->name) + " after");
    return nullptr;
}

kivclass *relay_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_relay", nullptr, nullptr, sizeof(Relay), nullptr, 0);
        class_addmethod(k, M(+[](Relay *x) { return relay_on(x, "bang", outlet_bang); }), "bang", 0);
        class_addmethod(k,
                        M(+[](Relay *x, atom_long v) {
                            return relay_on(x, "int " + std::to_string(v), outlet_int, v);
                        }),
                        "int", A_LONG, 0);
        class_addmethod(k,
                        M(+[](Relay *x, double v) {
                            return relay_on(x, "float " + num(v), outlet_float, v);
                        }),
                        "float", A_FLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A message through two relays to a receiver: every send after the first
// runs inside another, where a one-cord typed outlet may hand its frame to
// its receiver. Each step of a send must hold there as it does outermost:
// cords changed between sends and during them, a second cord, a monitor,
// the debugger's stack, typed inlets converting, a grab lending the
// relay's outlet.
TEST_F(Outlets, SendsInsideSendsKeepEveryStepOfASend)
{
    struct Kind {
        const char *type;
        std::function<void *(outlet *)> send;
        const char *heard;       // what a relay or receiver records
        const char *inlet_type;  // a typed inlet the message is converted for, or null
        const char *converted;   // what the receiver records through it
        std::vector<atom> args;  // the message as a grab passes it
    };
    const Kind kinds[] = {
        {"int", [](outlet *o) { return outlet_int(o, 7); }, "int 7", "float", "ft1 7", {L(7)}},
        {"bang", [](outlet *o) { return outlet_bang(o); }, "bang", nullptr, nullptr, {}},
        {"float", [](outlet *o) { return outlet_float(o, 2.5); }, "float 2.5", "int", "in1 2",
         {F(2.5)}},
    };
    using Log = std::vector<std::string>;
    for (const Kind &k : kinds) {
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string(k.type) + (last ? ", relays send last" : ", relays send first"));
            Rx *src = make("src");
            outlet *o = outlet_new(src, k.type);
            Relay *r[2];
            for (int i = 0; i < 2; i++) {
                r[i] = reinterpret_cast<Relay *>(object_alloc(relay_class()));
                made_.push_back(&r[i]->ob);
                r[i]->name = i == 0 ? "r1" : "r2";
                r[i]->out = outlet_new(r[i], k.type);
                r[i]->last = last;
            }
            Rx *z = make("z");
            Rx *y = make("y");
            ASSERT_EQ(outlet_add(o, &r[0]->ob), 0);
            ASSERT_EQ(outlet_add(r[0]->out, &r[1]->ob), 0);
            ASSERT_EQ(outlet_add(r[1]->out, ob(z)), 0);
            const std::string h = std::string(" ") + k.heard;
            // What the relays record around the receivers' lines.
            auto through = [&](Log inner) {
                Log l{"r1" + h, "r2" + h};
                l.insert(l.end(), inner.begin(), inner.end());
                if (!last) {
                    l.push_back("r2 after");
                    l.push_back("r1 after");
                }
                return l;
            };
            auto heard = [&] {
                g_log.clear();
                EXPECT_EQ(k.send(o), reinterpret_cast<void *>(1));
                return g_log;
            };
            EXPECT_EQ(heard(), through({"z" + h}));
            EXPECT_EQ(heard(), through({"z" + h})) << "through what the first send kept";

            // Cords changed between sends.
            outlet_rm(r[1]->out, ob(z));
            ASSERT_EQ(outlet_add(r[1]->out, ob(y)), 0);
            EXPECT_EQ(heard(), through({"y" + h}));

            // The receiver of the inner send moves that send's cord.
            std::function<void(Rx *)> move = [&](Rx *self) {
                self->action = nullptr;
                outlet_rm(r[1]->out, ob(self));
                outlet_add(r[1]->out, ob(z));
            };
            y->action = &move;
            EXPECT_EQ(heard(), through({"y" + h}));
            EXPECT_EQ(heard(), through({"z" + h}));

            // A second cord: both, the newest first; then the one again.
            ASSERT_EQ(outlet_add(r[1]->out, ob(y)), 0);
            EXPECT_EQ(heard(), through({"y" + h, "z" + h}));
            outlet_rm(r[1]->out, ob(y));
            EXPECT_EQ(heard(), through({"z" + h}));

            // A monitor on the inner cord.
            Rx *mon = make("mon");
            outlet_addmonitor(r[1]->out, ob(mon), ob(z), ps_monitor, DLL_FLAG_MONITOR);
            Log monitored = heard();
            ASSERT_EQ(monitored.size(), through({"", ""}).size());
            EXPECT_EQ(monitored[2].rfind("mon monitor ", 0), 0u) << monitored[2];
            EXPECT_EQ(monitored[3], "z" + h);
            outlet_removemonitor(r[1]->out, ob(z), ps_monitor, DLL_FLAG_MONITOR);
            EXPECT_EQ(heard(), through({"z" + h}));

            // The debugger's stack holds every send of the chain while the
            // receiver runs, and nothing after.
            long stacked = -1;
            std::function<void(Rx *)> look = [&](Rx *self) {
                self->action = nullptr;
                stacked = msg_stack_objectcount();
            };
            z->action = &look;
            g_kiv_trace = 1;
            EXPECT_EQ(heard(), through({"z" + h}));
            g_kiv_trace = 0;
            EXPECT_EQ(stacked, 3);
            EXPECT_EQ(msg_stack_objectcount(), 0);
            // Tracing turned on by the receiver of an untraced chain.
            std::function<void(Rx *)> trace_on = [&](Rx *self) {
                self->action = nullptr;
                g_kiv_trace = 1;
            };
            z->action = &trace_on;
            EXPECT_EQ(heard(), through({"z" + h}));
            g_kiv_trace = 0;
            EXPECT_EQ(msg_stack_objectcount(), 0);
            EXPECT_EQ(heard(), through({"z" + h}));

            // A typed inlet converts what the inner send gives it.
            if (k.inlet_type) {
                outlet_rm(r[1]->out, ob(z));
                inlet *in = std::string(k.inlet_type) == "float" ? floatin(z, 1) : intin(z, 1);
                ASSERT_EQ(outlet_add(r[1]->out, ob(in)), 0);
                EXPECT_EQ(heard(), through({std::string("z ") + k.converted}));
                EXPECT_EQ(heard(), through({std::string("z ") + k.converted}));
                outlet_rm(r[1]->out, ob(in));
                ASSERT_EQ(outlet_add(r[1]->out, ob(z)), 0);
            }

            // A grab, itself inside a send, lends the second relay's outlet,
            // which has sent through its one cord already.
            Rx *grab = make("grab");
            outlet *result = outlet_new(grab, k.type);
            outlet *left = outlet_new(grab, nullptr);
            outlet_add(result, ob(y));
            outlet_add(left, &r[1]->ob);
            Rx *trigger = make("trigger");
            outlet *t = bangout(src);
            outlet_add(t, ob(trigger));
            std::function<void(Rx *)> lend = [&](Rx *) {
                outlet_substmess(left, result, gensym(k.type), k.args.empty() ? 0 : 1,
                                 k.args.empty() ? nullptr : const_cast<atom *>(k.args.data()));
            };
            trigger->action = &lend;
            g_log.clear();
            outlet_bang(t);
            Log lent{"trigger bang", "r2" + h, "y" + h};
            if (!last)
                lent.push_back("r2 after");
            EXPECT_EQ(g_log, lent);
            outlet_rm(left, &r[1]->ob);
            EXPECT_EQ(heard(), through({"z" + h}));
        }
    }
}

// ------------------------------------------------------------ the overflow guard

// A stand-in top-level patcher with its outlets-disabled byte, and the
// banner calls the guard makes.
struct TopPatcher {
    object ob;
    char disabled;
};

kivclass *patcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_patcher", nullptr, nullptr, sizeof(TopPatcher), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Banner {
    object *patcher, *x;
    std::string text;
    object *owner;
    void *param;
};
std::vector<Banner> g_banners;

// Loops: each "int" goes out again through its own outlet, connected back
// into itself; counts the depth reached.
struct Looper {
    object ob;
    outlet *out;
    long calls;
    long deepest;
    long depth;
};

kivclass *looper_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_looper", nullptr, nullptr, sizeof(Looper), nullptr, 0);
        class_addmethod(k,
                        M(+[](Looper *x, atom_long v) {
                            x->calls++;
                            x->depth++;
                            if (x->depth > x->deepest)
                                x->deepest = x->depth;
                            outlet_int(x->out, v + 1);
                            x->depth--;
                        }),
                        "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Overflow : public Outlets {
protected:
    void SetUp() override
    {
        Outlets::SetUp();
        g_banners.clear();
    }
    void TearDown() override
    {
        dismiss_all();
        Outlets::TearDown();
        kiv_hooks_reset();
    }
    // The stand-in patcher document: every call is installed after the
    // console recorder of the test (whose end resets the hooks).
    static void install(bool has_view)
    {
        g_kiv_hooks.jpatcher_get_toppatcher = [](object *p) -> object * {
            return object_classname(p) == gensym("outlet_test_patcher") ? p : nullptr;
        };
        g_kiv_hooks.jpatcher_outletsdisabled = [](object *p) -> char * {
            return object_classname(p) == gensym("outlet_test_patcher")
                       ? &reinterpret_cast<TopPatcher *>(p)->disabled
                       : nullptr;
        };
        if (has_view)
            g_kiv_hooks.jpatcher_error_obtrusive_owner = [](object *p, object *x, const char *text,
                                                            object *owner, void *param, const char *,
                                                            const char *, long) {
                g_banners.push_back({p, x, text, owner, param});
            };
        else
            g_kiv_hooks.jpatcher_error_obtrusive_owner = [](object *p, object *x, const char *text,
                                                            object *owner, void *param, const char *,
                                                            const char *, long) {
                object_error(x, "%s", text);
                g_banners.push_back({p, x, text, owner, param});
            };
    }
    static void dismiss_all()
    {
        for (const Banner &b : g_banners)
            object_method(b.owner, gensym("errordismissed"), b.param);
        g_banners.clear();
    }
    TopPatcher *patcher()
    {
        auto *p = reinterpret_cast<TopPatcher *>(object_alloc(patcher_class()));
        made_.insert(made_.begin(), &p->ob);   // freed last
        return p;
    }
    Looper *looper(TopPatcher *p)
    {
        auto *x = reinterpret_cast<Looper *>(object_alloc(looper_class()));
        made_.push_back(&x->ob);
        if (p)
            object_obex_store(x, gensym("#P"), &p->ob);
        x->out = intout(x);
        EXPECT_EQ(outlet_add(x->out, &x->ob), 0);
        return x;
    }
};

// Far more sends than any real patch nests, but far fewer than the stack
// would hold: shows the loop ran deep before it was stopped.
constexpr long kDeepEnough = 200;

TEST_F(Overflow, ARunawayLoopStopsAndDisablesItsPatcherUntilTheBannerIsCleared)
{
    PostRecorder rec;
    install(true);
    TopPatcher *p = patcher();
    Looper *x = looper(p);
    Rx *r = make("r");
    object_obex_store(r, gensym("#P"), &p->ob);
    outlet *quiet = intout(r);
    outlet_add(quiet, ob(make("listener")));

    EXPECT_NE(outlet_int(x->out, 0), nullptr) << "the outermost send called its receiver";
    EXPECT_GT(x->deepest, kDeepEnough);
    EXPECT_EQ(x->depth, 0);
    EXPECT_EQ(g_kiv_overflow_owner, &x->ob);
    EXPECT_TRUE(g_banners.empty()) << "the banner waits for the main thread's queue pass";
    sched_dequeue();
    ASSERT_EQ(g_banners.size(), 1u) << "one banner for the whole chain";
    EXPECT_EQ(g_banners[0].patcher, &p->ob);
    EXPECT_EQ(g_banners[0].x, &x->ob);
    EXPECT_EQ(g_banners[0].text, OUTLET_OVERFLOW_TEXT);
    EXPECT_EQ(object_classname(g_banners[0].owner), gensym("outlet_error_listener"));
    EXPECT_EQ(p->disabled, 1);
    EXPECT_TRUE(rec.rows().empty());

    // Every outlet of the patcher is silent while the banner stands.
    x->calls = 0;
    g_log.clear();
    EXPECT_EQ(outlet_int(x->out, 0), nullptr);
    EXPECT_EQ(outlet_int(quiet, 0), nullptr);
    EXPECT_EQ(x->calls, 0);
    EXPECT_TRUE(g_log.empty());
    // Other patchers' objects are not.
    Rx *elsewhere = make("elsewhere");
    outlet *free_o = intout(elsewhere);
    outlet_add(free_o, ob(make("heard")));
    EXPECT_NE(outlet_int(free_o, 3), nullptr);
    EXPECT_EQ(g_log, std::vector<std::string>{"heard int 3"});

    dismiss_all();
    EXPECT_EQ(p->disabled, 0);
    g_log.clear();
    EXPECT_NE(outlet_int(quiet, 4), nullptr);
    EXPECT_EQ(g_log, std::vector<std::string>{"listener int 4"});

    // The loop stops again, as many times as it is started.
    x->deepest = 0;
    EXPECT_NE(outlet_int(x->out, 0), nullptr);
    EXPECT_GT(x->deepest, kDeepEnough);
    sched_dequeue();
    EXPECT_EQ(g_banners.size(), 1u);
}

// Loops whose objects send as their last act: a send may then hand its
// frame to its receiver, and a loop of such objects can go round without
// the stack growing by itself; the guard must stop it all the same.
struct LastLooper {
    object ob;
    outlet *out;
    long calls;
};

kivclass *last_looper_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("outlet_test_lastlooper", nullptr, nullptr, sizeof(LastLooper), nullptr, 0);
        class_addmethod(k, M(+[](LastLooper *x) { return x->calls++, outlet_bang(x->out); }), "bang",
                        0);
        class_addmethod(k,
                        M(+[](LastLooper *x, atom_long v) {
                            return x->calls++, outlet_int(x->out, v + 1);
                        }),
                        "int", A_LONG, 0);
        class_addmethod(k,
                        M(+[](LastLooper *x, double v) {
                            return x->calls++, outlet_float(x->out, v + 1);
                        }),
                        "float", A_FLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Overflow, ALoopOfObjectsSendingAsTheirLastActStopsToo)
{
    struct Kind {
        const char *type;
        std::function<void *(outlet *)> send;
    };
    const Kind kinds[] = {
        {"int", [](outlet *o) { return outlet_int(o, 0); }},
        {"bang", [](outlet *o) { return outlet_bang(o); }},
        {"float", [](outlet *o) { return outlet_float(o, 0); }},
    };
    for (const Kind &k : kinds) {
        for (int ring : {1, 2}) {
            SCOPED_TRACE(std::string(k.type) + " through " + std::to_string(ring));
            PostRecorder rec;
            install(true);
            TopPatcher *p = patcher();
            std::vector<LastLooper *> xs;
            for (int i = 0; i < ring; i++) {
                auto *x = reinterpret_cast<LastLooper *>(object_alloc(last_looper_class()));
                made_.push_back(&x->ob);
                object_obex_store(x, gensym("#P"), &p->ob);
                x->out = outlet_new(x, k.type);
                xs.push_back(x);
            }
            for (int i = 0; i < ring; i++)
                ASSERT_EQ(outlet_add(xs[i]->out, &xs[(i + 1) % ring]->ob), 0);

            EXPECT_NE(k.send(xs[0]->out), nullptr) << "the outermost send called its receiver";
            EXPECT_GT(xs[0]->calls, kDeepEnough);
            sched_dequeue();
            ASSERT_EQ(g_banners.size(), 1u) << "one banner for the whole loop";
            EXPECT_EQ(g_banners[0].text, OUTLET_OVERFLOW_TEXT);
            EXPECT_EQ(p->disabled, 1);
            EXPECT_TRUE(rec.rows().empty());

            // Cleared and cut, the loop's objects send as usual.
            dismiss_all();
            EXPECT_EQ(p->disabled, 0);
            outlet_rm(xs[ring - 1]->out, &xs[0]->ob);
            Rx *end = make("end");
            ASSERT_EQ(outlet_add(xs[ring - 1]->out, ob(end)), 0);
            g_log.clear();
            EXPECT_NE(k.send(xs[0]->out), nullptr);
            EXPECT_EQ(g_log.size(), 1u);
            outlet_rm(xs[ring - 1]->out, ob(end));
        }
    }
}

// A looper whose methods send on either through the header's inline sends
// or through the exported functions (as an external built without the
// header's definitions does). Each call notes whether the thread's send
// depth counts every send it runs inside, and whether its own send was
// dropped.
struct PathLooper {
    object ob;
    outlet *out;
    long calls;
    long deepest;
    long depth;
    long miscounted;   // calls that saw a depth other than their own
    long dropped;      // sends of its own that answered null
};

template <class Send>
void path_step(PathLooper *x, Send send)
{
    x->calls++;
    x->depth++;
    x->deepest = std::max(x->deepest, x->depth);
    if (g_kiv_send.depth != x->depth)
        x->miscounted++;
    if (!send())
        x->dropped++;
    x->depth--;
}

void *(*volatile g_exported_bang)(void *) = outlet_bang;
void *(*volatile g_exported_int)(void *, atom_long) = outlet_int;
void *(*volatile g_exported_float)(void *, double) = outlet_float;

template <bool Exported>
kivclass *path_looper_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new(Exported ? "outlet_test_exportedlooper" : "outlet_test_inlinelooper",
                                nullptr, nullptr, sizeof(PathLooper), nullptr, 0);
        class_addmethod(k, M(+[](PathLooper *x) {
                            path_step(x, [x] {
                                return Exported ? g_exported_bang(x->out) : outlet_bang(x->out);
                            });
                        }),
                        "bang", 0);
        class_addmethod(k, M(+[](PathLooper *x, atom_long v) {
                            path_step(x, [x, v] {
                                return Exported ? g_exported_int(x->out, v + 1)
                                                : outlet_int(x->out, v + 1);
                            });
                        }),
                        "int", A_LONG, 0);
        class_addmethod(k, M(+[](PathLooper *x, double v) {
                            path_step(x, [x, v] {
                                return Exported ? g_exported_float(x->out, v + 1)
                                                : outlet_float(x->out, v + 1);
                            });
                        }),
                        "float", A_FLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A send made inside another may skip the exported function once its
// outlet has cached its one cord; every step of the exported send must
// hold all the same: the depth count, a monitor, the debugger's stack, a
// disabled patcher, and the stop of a runaway loop.
TEST_F(Overflow, SendsInlinedIntoTheSenderKeepEveryStepOfTheExportedSend)
{
    struct Kind {
        const char *type;
        std::function<void *(outlet *)> send;
        const char *heard;   // what the looper's receiver records
    };
    const Kind kinds[] = {
        {"int", [](outlet *o) { return outlet_int(o, 1); }, "after int 2"},
        {"bang", [](outlet *o) { return outlet_bang(o); }, "after bang"},
        {"float", [](outlet *o) { return outlet_float(o, 1.5); }, "after float 2.5"},
    };
    struct Path {
        const char *name;
        kivclass *c;
    };
    const Path paths[] = {{"inline", path_looper_class<false>()},
                          {"exported", path_looper_class<true>()}};
    for (const Kind &k : kinds) {
        long deepest[2] = {0, 0};
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(std::string(k.type) + " " + paths[i].name);
            PostRecorder rec;
            install(true);
            TopPatcher *p = patcher();
            auto *x = reinterpret_cast<PathLooper *>(object_alloc(paths[i].c));
            made_.push_back(&x->ob);
            object_obex_store(x, gensym("#P"), &p->ob);
            x->out = outlet_new(x, k.type);
            // The sender is in no patcher, and its first outlet goes
            // elsewhere, or the patcher would be found through it.
            Rx *outside = make("outside");
            outlet *in = outlet_new(outside, k.type);
            ASSERT_EQ(outlet_add(intout(outside), ob(make("elsewhere"))), 0);
            Rx *after = make("after");
            ASSERT_EQ(outlet_add(in, &x->ob), 0);
            ASSERT_EQ(outlet_add(x->out, ob(after)), 0);
            auto heard = [&] {
                g_log.clear();
                EXPECT_NE(k.send(in), nullptr);
                return g_log;
            };
            using Log = std::vector<std::string>;
            EXPECT_EQ(heard(), Log{k.heard});
            EXPECT_EQ(heard(), Log{k.heard}) << "through the cord the first send kept";

            Rx *mon = make("mon");
            outlet_addmonitor(x->out, ob(mon), ob(after), ps_monitor, DLL_FLAG_MONITOR);
            Log monitored = heard();
            ASSERT_EQ(monitored.size(), 2u);
            EXPECT_EQ(monitored[0].rfind("mon monitor ", 0), 0u) << monitored[0];
            EXPECT_EQ(monitored[1], k.heard);
            outlet_removemonitor(x->out, ob(after), ps_monitor, DLL_FLAG_MONITOR);

            long stacked = -1;
            std::function<void(Rx *)> look = [&](Rx *self) {
                self->action = nullptr;
                stacked = msg_stack_objectcount();
            };
            after->action = &look;
            g_kiv_trace = 1;
            EXPECT_EQ(heard(), Log{k.heard});
            g_kiv_trace = 0;
            EXPECT_EQ(stacked, 2) << "both sends on the debugger's stack";
            EXPECT_EQ(msg_stack_objectcount(), 0);

            object_patcher_disableoutlets(&x->ob);
            EXPECT_EQ(p->disabled, 1);
            x->calls = 0;
            EXPECT_EQ(heard(), Log{});
            EXPECT_EQ(x->calls, 1) << "the sender outside the patcher is not disabled";
            EXPECT_EQ(x->dropped, 1) << "the send inside it is";
            sched_dequeue();
            dismiss_all();
            EXPECT_EQ(p->disabled, 0);
            EXPECT_EQ(heard(), Log{k.heard});
            EXPECT_EQ(x->dropped, 1);

            // The other sends through the same outlet, whose cord cached
            // this type's method, reach the receiver's own methods.
            outlet *untyped = outlet_new(outside, nullptr);
            ASSERT_EQ(outlet_add(untyped, &x->ob), 0);
            for (const Kind &other : kinds) {
                if (&other == &k)
                    continue;
                g_log.clear();
                EXPECT_NE(other.send(untyped), nullptr);
                EXPECT_EQ(g_log, Log{other.heard}) << other.type;
            }

            // Corded into itself.
            outlet_rm(x->out, ob(after));
            ASSERT_EQ(outlet_add(x->out, &x->ob), 0);
            x->dropped = 0;
            x->deepest = 0;
            EXPECT_NE(k.send(x->out), nullptr) << "the outermost send called its receiver";
            EXPECT_GT(x->deepest, kDeepEnough);
            EXPECT_EQ(x->dropped, 1) << "only the send that found the stack's end";
            EXPECT_EQ(x->depth, 0);
            EXPECT_EQ(g_kiv_send.depth, 0);
            EXPECT_EQ(g_kiv_overflow_owner, &x->ob);
            sched_dequeue();
            ASSERT_EQ(g_banners.size(), 1u);
            EXPECT_EQ(g_banners[0].text, OUTLET_OVERFLOW_TEXT);
            EXPECT_EQ(p->disabled, 1);
            EXPECT_TRUE(rec.rows().empty());
            EXPECT_EQ(x->miscounted, 0);
            deepest[i] = x->deepest;
            dismiss_all();
        }
        // One frame a hop instead of two: the inline loop went deeper in
        // the same stack, so it really ran without the exported function.
        EXPECT_GT(deepest[0], deepest[1]) << k.type;
    }
}

TEST_F(Overflow, WithoutATopLevelPatcherNothingIsDisabledOrPosted)
{
    PostRecorder rec;
    install(true);
    Looper *x = looper(nullptr);
    EXPECT_NE(outlet_int(x->out, 0), nullptr);
    EXPECT_GT(x->deepest, kDeepEnough);
    sched_dequeue();
    EXPECT_TRUE(g_banners.empty());
    EXPECT_TRUE(rec.rows().empty());
    // The very next send works.
    outlet_rm(x->out, &x->ob);
    outlet_add(x->out, ob(make("r")));
    EXPECT_NE(outlet_int(x->out, 5), nullptr);
    EXPECT_EQ(g_log, std::vector<std::string>{"r int 5"});
}

TEST_F(Overflow, APatcherWithoutAViewGetsTheTextPostedAndStaysDisabled)
{
    PostRecorder rec;
    install(false);
    TopPatcher *p = patcher();
    Looper *x = looper(p);
    outlet_int(x->out, 0);
    sched_dequeue();
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_ERROR);
    EXPECT_EQ(rec.rows()[0].obj, &x->ob);
    EXPECT_EQ(rec.rows()[0].text, OUTLET_OVERFLOW_TEXT);
    EXPECT_EQ(p->disabled, 1);
    x->calls = 0;
    EXPECT_EQ(outlet_int(x->out, 0), nullptr);
    EXPECT_EQ(x->calls, 0);
}

// Banners never cleared (a patcher without a view shows none): the kernel's
// shutdown frees their listeners and queue elements, also when the patcher
// went first, and a patcher still there gets its outlets back.
TEST_F(Overflow, ShutdownFreesTheListenersOfBannersNeverCleared)
{
    PostRecorder rec;
    install(false);
    TopPatcher *kept = patcher();
    Looper *x = looper(kept);
    outlet_int(x->out, 0);
    auto *gone = reinterpret_cast<TopPatcher *>(object_alloc(patcher_class()));
    {
        // Made and freed here, before its patcher: a looper in made_ would
        // look its freed patcher up when freed at the end.
        auto *y = reinterpret_cast<Looper *>(object_alloc(looper_class()));
        object_obex_store(y, gensym("#P"), &gone->ob);
        y->out = intout(y);
        outlet_add(y->out, &y->ob);
        outlet_int(y->out, 0);
        object_free(y);
    }
    sched_dequeue();
    ASSERT_EQ(g_banners.size(), 2u);
    std::vector<weakref *> listeners;
    for (const Banner &b : g_banners)
        listeners.push_back(weakref_new(b.owner));
    g_banners.clear();   // nobody clears them
    object_free(gone);

    kiv::outlet_freelisteners();
    for (weakref *w : listeners) {
        EXPECT_EQ(weakref_get(w), nullptr);
        weakref_free(w);
    }
    EXPECT_EQ(kept->disabled, 0);
    x->calls = 0;
    outlet_int(x->out, 0);
    EXPECT_GT(x->calls, 0);
    sched_dequeue();
    g_banners.clear();
    kiv::outlet_freelisteners();
}

// A receiver in a patcher found through the first connection of the
// sender's first outlet: the sender belongs to no patcher itself.
TEST_F(Overflow, ThePatcherIsFoundThroughTheFirstConnection)
{
    PostRecorder rec;
    install(true);
    TopPatcher *p = patcher();
    Rx *src = make("src");
    Rx *r = make("r");
    object_obex_store(r, gensym("#P"), &p->ob);
    outlet_add(intout(src), ob(r));
    EXPECT_EQ(object_top_patcher(ob(src)), nullptr);
    EXPECT_EQ(object_top_patcher_with_fallback(ob(src)), &p->ob);
    object_patcher_disableoutlets(ob(src));
    EXPECT_EQ(p->disabled, 1);
    sched_dequeue();
    ASSERT_EQ(g_banners.size(), 1u);
    object_patcher_disableoutlets(ob(src));
    sched_dequeue();
    EXPECT_EQ(g_banners.size(), 1u) << "already disabled";
}

// The guard reads the real bounds of the thread's stack: a loop that starts
// deep in a small stack still stops before its end.
struct DeepRun {
    Looper *x;
    size_t consume;
    long deepest;
};

__attribute__((noinline)) void run_at_depth(DeepRun *run, uintptr_t start)
{
    volatile char pad[4096];
    pad[0] = 1;
    pad[sizeof pad - 1] = pad[0];
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (start - here < run->consume) {
        run_at_depth(run, start);
        return;
    }
    run->x->deepest = 0;
    outlet_int(run->x->out, 0);
    run->deepest = run->x->deepest;
}

void *deep_thread(void *arg)
{
    auto *run = static_cast<DeepRun *>(arg);
    run_at_depth(run, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    return nullptr;
}

TEST_F(Overflow, ALoopStartedDeepInASmallThreadStackStopsBeforeItsEnd)
{
    Looper *x = looper(nullptr);
    constexpr size_t kStack = 1u << 20;
    for (size_t consume : {size_t{0}, kStack / 2, kStack * 3 / 4}) {
        DeepRun run{x, consume, 0};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kStack);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, deep_thread, &run), 0);
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_GT(run.deepest, 10) << "started after " << consume << " bytes";
    }
}

// On a thread whose whole stack is no larger than the reserve, the guard
// must not sit above the stack's top: an ordinary send goes through, and a
// runaway loop is still stopped before the stack ends.
struct SmallRun {
    outlet *plain;
    Looper *x;
    void *plain_result;
    long deepest;
};

void *small_thread(void *arg)
{
    auto *run = static_cast<SmallRun *>(arg);
    run->plain_result = outlet_int(run->plain, 7);
    run->x->deepest = 0;
    outlet_int(run->x->out, 0);
    run->deepest = run->x->deepest;
    return nullptr;
}

TEST_F(Overflow, SmallThreadStacksSendAndStillStopALoop)
{
    Rx *src = make("src");
    outlet *plain = intout(src);
    outlet_add(plain, ob(make("small")));
    Looper *x = looper(nullptr);
    for (size_t stack : {size_t{OUTLET_STACK_RESERVE}, size_t{OUTLET_STACK_RESERVE / 2}}) {
        g_log.clear();
        SmallRun run{plain, x, nullptr, 0};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, small_thread, &run), 0);
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_NE(run.plain_result, nullptr) << stack << " bytes of stack";
        EXPECT_EQ(g_log, std::vector<std::string>{"small int 7"}) << stack << " bytes of stack";
        EXPECT_GT(run.deepest, 1) << stack << " bytes of stack";
        EXPECT_EQ(x->depth, 0);
    }
}

TEST_F(Overflow, AnUnlimitedStackLimitIsHandled)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the hard stack limit is not unlimited";
    struct rlimit unlimited = saved;
    unlimited.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &unlimited), 0);
    outlet_thread_destroy();   // read the bounds again at the next send
    Looper *x = looper(nullptr);
    outlet_int(x->out, 0);
    setrlimit(RLIMIT_STACK, &saved);
    outlet_thread_destroy();
    EXPECT_GT(x->deepest, kDeepEnough);
}

// ------------------------------------------------------------ re-sorting

// A comparison by a key per receiver: a positive answer puts q before p,
// so the receivers end up in falling key order.
long by_key(void *ctx, dll *p, dll *q)
{
    auto *keys = static_cast<std::vector<std::pair<object *, long>> *>(ctx);
    auto key = [keys](object *o) {
        for (auto &k : *keys) {
            if (k.first == o)
                return k.second;
        }
        return 0L;
    };
    return key(q->target) - key(p->target);
}

TEST_F(Outlets, SortOrdersByTheComparisonAndKeepsTiesInTheirOrder)
{
    struct Case {
        const char *what;
        std::vector<long> keys;          // of receivers r0, r1, ... in connecting order
        std::vector<std::string> order;  // calling order after the sort
    };
    const Case cases[] = {
        {"falling keys come first", {1, 3, 2}, {"r1", "r2", "r0"}},
        {"all equal keep newest first", {5, 5, 5}, {"r2", "r1", "r0"}},
        {"ties among others stay stable", {2, 7, 2, 7}, {"r3", "r1", "r2", "r0"}},
        {"one connection", {4}, {"r0"}},
        {"no connection", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        Rx *src = make("src");
        outlet *o = intout(src);
        std::vector<std::pair<object *, long>> keys;
        static const char *const names[] = {"r0", "r1", "r2", "r3"};
        for (size_t i = 0; i < c.keys.size(); i++) {
            Rx *r = make(names[i]);
            keys.push_back({ob(r), c.keys[i]});
            ASSERT_EQ(outlet_add(o, ob(r)), 0);
        }
        outlet_int(o, 1); // fills the send cache before the sort
        g_log.clear();
        ASSERT_EQ(outlet_sort(o, by_key, &keys), 0);
        EXPECT_EQ(o->cache[0], nullptr);
        EXPECT_EQ(o->cache[1], nullptr);
        outlet_int(o, 2);
        std::vector<std::string> want;
        for (const auto &n : c.order)
            want.push_back(n + " int 2");
        EXPECT_EQ(g_log, want);
        // The links run both ways after the sort.
        dll *last = nullptr;
        for (dll *n = o->connections; n; n = n->next) {
            EXPECT_EQ(n->prev, last);
            last = n;
        }
        // Sorting again changes nothing.
        g_log.clear();
        ASSERT_EQ(outlet_sort(o, by_key, &keys), 0);
        outlet_int(o, 2);
        EXPECT_EQ(g_log, want);
    }
}

// Placing each new connection (made in front of a sorted list) gives what
// sorting the whole list gives, below and above the length from which an
// outlet keeps an index of its connections; and so does placing after
// connections were taken out of the middle and made again. A receiver
// already connected is refused, indexed or not.
// by_key through a table: the lists below are long.
long by_table(void *ctx, dll *p, dll *q)
{
    auto &keys = *static_cast<std::unordered_map<object *, long> *>(ctx);
    return keys[q->target] - keys[p->target];
}

TEST_F(Outlets, PlacingANewConnectionGivesTheOrderASortGives)
{
    for (long count : {5L, 300L}) {
        SCOPED_TRACE(count);
        Rx *placed_src = make("placed");
        Rx *sorted_src = make("sorted");
        outlet *placed = intout(placed_src);
        outlet *sorted = intout(sorted_src);
        std::unordered_map<object *, long> keys;
        std::vector<object *> receivers;
        for (long i = 0; i < count; i++) {
            object *r = ob(make("r"));
            receivers.push_back(r);
            // Scrambled keys with ties, so that each lands inside the list.
            keys[r] = (i * 37) % 23;
        }
        auto order = [](outlet *o) {
            std::vector<object *> out;
            dll *last = nullptr;
            for (dll *n = o->connections; n; n = n->next) {
                EXPECT_EQ(n->prev, last);
                last = n;
                out.push_back(n->target);
            }
            return out;
        };
        auto connect = [&](object *r) {
            ASSERT_EQ(outlet_add(placed, r), 0);
            ASSERT_EQ(kiv::outlet_place(placed, r, by_table, &keys), 0);
            ASSERT_EQ(outlet_add(sorted, r), 0);
            ASSERT_EQ(outlet_sort(sorted, by_table, &keys), 0);
        };
        for (object *r : receivers)
            connect(r);
        ASSERT_EQ(order(placed), order(sorted));
        for (size_t i = 0; i < receivers.size(); i += 3) {
            ASSERT_EQ(outlet_rm(placed, receivers[i]), 0);
            ASSERT_EQ(outlet_rm(sorted, receivers[i]), 0);
        }
        for (size_t i = 0; i < receivers.size(); i += 3)
            connect(receivers[i]);
        EXPECT_EQ(order(placed), order(sorted));
        EXPECT_EQ(outlet_getorder(placed, receivers.back()),
                  outlet_getorder(sorted, receivers.back()));
        {
            PostRecorder rec;
            EXPECT_EQ(outlet_add(placed, receivers[1]), 1);
            EXPECT_EQ(rec.texts(), std::vector<std::string>{"outlet_add: already in table"});
        }
        EXPECT_EQ(kiv::outlet_place(placed, ob(make("stranger")), by_table, &keys), KIV_ERR_GENERIC);
        // Sent through, every receiver is reached once, in the placed order.
        g_log.clear();
        outlet_int(placed, 1);
        EXPECT_EQ(g_log.size(), receivers.size());
    }
}

TEST_F(Outlets, SortRefusesWhatIsNotAnOutletOrHasNoComparison)
{
    Rx *src = make("src");
    outlet *o = intout(src);
    EXPECT_EQ(outlet_sort(o, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(outlet_sort(nullptr, by_key, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(outlet_sort(reinterpret_cast<outlet *>(src), by_key, nullptr), KIV_ERR_INVALID_PTR);
}

// Counts deliveries per receiver; only the sending thread writes.
struct Counted {
    object ob;
    long id;
    std::vector<long> *seen;
};

kivclass *counted_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("outlet_test_counted", nullptr, nullptr, sizeof(Counted), nullptr, 0);
        class_addmethod(k, M(+[](Counted *x, atom_long) { x->seen->push_back(x->id); }), "int",
                        A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

long by_id(void *ctx, dll *p, dll *q)
{
    const long sign = *static_cast<long *>(ctx);
    return sign * (reinterpret_cast<Counted *>(q->target)->id -
                   reinterpret_cast<Counted *>(p->target)->id);
}

class OutletSortThreadTest : public Outlets {};

TEST_F(OutletSortThreadTest, ReSortsWhileTheSchedulerSends)
{
    constexpr long kReceivers = 6;
    constexpr int kSends = 2000;
    Rx *src = make("src");
    outlet *o = intout(src);
    std::vector<long> seen;
    for (long i = 0; i < kReceivers; i++) {
        auto *r = reinterpret_cast<Counted *>(object_alloc(counted_class()));
        r->id = i;
        r->seen = &seen;
        made_.push_back(&r->ob);
        ASSERT_EQ(outlet_add(o, &r->ob), 0);
    }
    // The scheduler's poll holds its timer critical region while clocks
    // send, as this thread does.
    kiv_critical region = scheduler_get_timer_critical(scheduler_fromobject(ob(src)));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kSends; i++) {
            critical_enter(region);
            outlet_int(o, i);
            critical_exit(region);
        }
        done = true;
    });
    long sign = 1;
    long sorts = 0;
    while (!done.load() || sorts < 10) {
        sign = -sign;
        ASSERT_EQ(outlet_sort(o, by_id, &sign), 0);
        sorts++;
    }
    sender.join();
    // Every send reached each receiver once, in one of the two whole orders.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kSends * kReceivers));
    for (size_t s = 0; s < seen.size(); s += kReceivers) {
        const bool rising = seen[s] == 0;
        for (long i = 0; i < kReceivers; i++)
            ASSERT_EQ(seen[s + i], rising ? i : kReceivers - 1 - i) << "send " << s / kReceivers;
    }
}

} // namespace
