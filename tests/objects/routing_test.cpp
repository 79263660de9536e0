// route, routepass, messfilt, select, gate, switch and grab: what matches,
// which outlet answers, and the clamps of the chosen outlet or inlet.
#include "objects_fixture.h"

#include "kernel/sched.h"

using namespace kivtest::atoms;
using objtest::Case;
using objtest::Msg;

namespace {

class Routing : public objtest::Objects {
protected:
    objtest::Log drive(object *x, const std::vector<Msg> &msgs)
    {
        take();
        for (const Msg &m : msgs)
            deliver(x, m);
        return take();
    }
};

Msg I(atom_long v, long inlet = 0)
{
    return {"int", {L(v)}, inlet};
}
Msg Fm(double v, long inlet = 0)
{
    return {"float", {F(v)}, inlet};
}
Msg B(long inlet = 0)
{
    return {"bang", {}, inlet};
}
Msg Lst(std::vector<atom> av, long inlet = 0)
{
    return {"list", av, inlet};
}
Msg Sel(const char *s, std::vector<atom> av = {}, long inlet = 0)
{
    return {s, av, inlet};
}

TEST_F(Routing, RouteMatching)
{
    run({
        {"route", {L(1), L(1)}, {I(1), I(2)}, {"o0 bang", "o1 bang", "o2 int 2"}},
        {"route", {L(1)}, {Lst({L(1), L(2)})}, {"o0 int 2"}},
        {"routepass", {L(1)}, {Lst({L(1), L(2)}), I(1)}, {"o0 list 1 2", "o0 int 1"}},
        {"route",
         {S("list")},
         {Lst({L(1), L(2)}), Lst({S("list"), L(2)})},
         {"o0 list 1 2", "o0 int 2"}},
        // An integer never matches a float; a list's first number does.
        {"route", {L(1)}, {Fm(1.0), Lst({F(1.0), L(5)})}, {"o1 float 1", "o0 int 5"}},
        {"route",
         {F(1.5)},
         {Fm(1.5), I(1), Lst({L(2), L(3)})},
         {"o0 bang", "o1 int 1", "o1 list 2 3"}},
        {"route", {F(2.0)}, {Lst({L(2), F(0.5)})}, {"o0 float 0.5"}},
        {"route", {}, {I(0), I(1)}, {"o0 bang", "o1 int 1"}},
        {"route",
         {S("foo")},
         {Sel("foo", {L(1), L(2)}), Sel("foo"), Sel("bar", {L(3)}), Sel("foo", {S("bar"), L(3)})},
         {"o0 list 1 2", "o0 bang", "o1 msg[bar] 3", "o0 msg[bar] 3"}},
        {"routepass", {S("foo")}, {Sel("foo", {L(1)})}, {"o0 msg[foo] 1"}},
        {"route", {S("int"), S("float")}, {I(3), Fm(2.5)}, {"o0 int 3", "o1 float 2.5"}},
        {"route", {S("bang")}, {B(), Sel("foo")}, {"o0 bang", "o1 msg[foo]"}},
        {"route",
         {L(1), L(2)},
         {Lst({L(1), L(2), L(3)}), Lst({L(2), S("go"), L(3)}), Lst({L(7)})},
         {"o0 list 2 3", "o1 msg[go] 3", "o2 list 7"}},
        // A match inlet changes the match and sends nothing.
        {"route",
         {L(1), L(2)},
         {I(5, 1), I(5), Sel("zz", {}, 2), Sel("zz"), Fm(0.5, 1), Fm(0.5)},
         {"o0 bang", "o1 bang", "o0 bang"}},
        {"route",
         {L(1)},
         {Lst({S("go"), L(1)}, 1), Sel("go", {L(4)}), B(1), B()},
         {"o0 int 4", "o0 bang"}},
    });
}

TEST_F(Routing, RouteAssistAndHelpName)
{
    object *x = make("route", {L(1), S("foo")});
    object *p = make("routepass", {L(1)});
    ASSERT_NE(x, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inlet_count(x), 3);
    EXPECT_EQ(outlet_count(x), 3);
    EXPECT_EQ(assist(x, 1, 0), "Number or list to be Routed");
    EXPECT_EQ(assist(x, 1, 2), "Change Selector for Match foo");
    EXPECT_EQ(assist(x, 2, 0), "Outputs if Input Matches 1");
    EXPECT_EQ(assist(x, 2, 2), "Input if Input Doesn't Match");
    char name[256] = "";
    object_method(x, gensym("helpname"), name);
    EXPECT_STREQ(name, "route");
    object_method(p, gensym("helpname"), name);
    EXPECT_STREQ(name, "routepass");
}

TEST_F(Routing, Messfilt)
{
    run({
        {"messfilt",
         {S("int"), S("foo"), S("int")},
         {I(3), Fm(1.5)},
         {"o2 int 3", "o0 int 3", "o3 float 1.5"}},
        {"messfilt",
         {S("foo"), L(1)},
         {Sel("foo", {L(1)}), Sel("foo", {L(1), L(2)}), Sel("foo"), Sel("foo", {S("bar")}),
          Sel("bar", {L(2)}), I(1)},
         {"o0 int 1", "o0 list 1 2", "o0 bang", "o0 msg[bar]", "o2 msg[bar] 2", "o2 int 1"}},
        {"messfilt", {S("list"), S("bang")}, {Lst({L(1), L(2)}), B()}, {"o0 list 1 2", "o1 bang"}},
    });
    std::vector<atom> many(14, S("int"));
    object *x = make("messfilt", many);
    EXPECT_EQ(outlet_count(x), MESSFILT_ENTRIES_MAX + 1);
    object *y = make("messfilt", {S("foo"), L(3)});
    EXPECT_EQ(assist(y, 2, 0), "Message Arguments if Message is foo");
    EXPECT_EQ(assist(y, 2, 1), "Message Arguments if Message is 3");
    EXPECT_EQ(assist(y, 2, 2), "Input Message if Message Doesn't Match");
}

// A receiver of a matched output that frees the object (a cord into
// something that deletes the box): the entries after it are not tested
// and the object reads nothing of itself again.
TEST_F(Routing, RouteAndMessfiltFreedByAMatchedOutputSendNoMore)
{
    run_freed({
        {"route", {L(1), L(1)}, 0, {I(1)}, {"freed"}},
        {"route", {L(1), L(1), L(1)}, 1, {I(1)}, {"o0 bang", "freed"}},
        {"route", {F(1.5), F(1.5)}, 0, {Fm(1.5)}, {"freed"}},
        {"route", {L(1), L(1)}, 0, {Lst({L(1), L(2)})}, {"freed"}},
        {"routepass", {S("go"), S("go")}, 0, {Sel("go", {L(1)})}, {"freed"}},
        {"route", {S("bang"), S("bang")}, 0, {B()}, {"freed"}},
        {"messfilt", {S("int"), S("int")}, 1, {I(1)}, {"freed"}},
        {"messfilt", {S("list"), S("list")}, 1, {Lst({L(1), L(2)})}, {"freed"}},
        {"messfilt", {S("go"), S("go"), S("go")}, 1, {Sel("go")}, {"o2 bang", "freed"}},
    });
}

TEST_F(Routing, Select)
{
    struct Row {
        std::vector<atom> args;
        std::vector<Msg> msgs;
        objtest::Log expect;
    };
    std::vector<Row> rows = {
        {{L(3)}, {Fm(3.7), Fm(-3.2)}, {"o0 bang", "o1 float -3.2000000000000002"}},
        // A float match takes an integer only once a number came through a match inlet.
        {{F(3.5)}, {I(3), Fm(3.5), Fm(3.5, 1), I(3)}, {"o1 int 3", "o0 bang", "o0 bang"}},
        {{S("a"), S("b")},
         {B(), Sel("symbol", {S("b")}), Sel("c", {L(1)})},
         {"o2 msg[symbol] bang", "o1 bang", "o2 msg[c] 1"}},
        {{S("bang")}, {B()}, {"o0 bang"}},
        {{L(1), L(2)}, {I(2)}, {"o1 bang"}},
        {{L(1), L(1)}, {I(1)}, {"o0 bang"}},
        {{}, {I(0), Lst({L(5), L(7)}), I(7)}, {"o0 bang", "o1 int 5", "o0 bang"}},
        {{S("foo")},
         {Sel("foo", {L(1)}), Lst({S("foo"), L(2)}), Sel("foo", {}, 1)},
         {"o0 bang", "o0 bang"}},
        {{L(1), L(2)},
         {Sel("x", {}, 2), Sel("x"), Lst({L(9), L(9)}, 1), I(1), Sel("in1", {L(8)}), I(8)},
         {"o1 bang", "o0 bang", "o0 bang"}},
    };
    for (const Row &r : rows) {
        object *x = watch(keep(
            select_new(gensym("select"), long(r.args.size()), const_cast<atom *>(r.args.data()))));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(drive(x, r.msgs), r.expect) << args_text(long(r.args.size()), r.args.data());
    }
    object *a = keep(select_new(gensym("sel"), 0, nullptr));
    object *b = keep(select_new(gensym("select"), 0, nullptr));
    EXPECT_EQ(object_class(a), object_class(b));
    EXPECT_EQ(object_classname(a), gensym("select"));
    EXPECT_EQ(assist(a, 1, 1), "Set Value (0) to Match");
    EXPECT_EQ(assist(a, 2, 0), "bang if Input Matches 0");
    EXPECT_EQ(assist(a, 2, 1), "Input if Input Doesn't Match");
}

TEST_F(Routing, GateAndSwitchClamp)
{
    object *g = made("gate", {L(3)});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(drive(g, {I(1, 1), I(-5), I(1, 1), I(9), Sel("foo", {L(2)}, 1), B(), I(0), I(1, 1),
                        B(), Fm(2.9), Fm(4.0, 1)}),
              (objtest::Log{"o0 int 1", "o2 msg[foo] 2", "o0 int 3", "o0 int 0", "o1 float 4"}));
    EXPECT_EQ(assist(g, 2, 1), "Gate Output 2 (Currently Open)");
    EXPECT_EQ(assist(g, 2, 0), "Gate Output 1 (Currently Closed)");
    EXPECT_EQ(assist(g, 1, 1), " Incoming Gated Messages");
    char cold = 0;
    object_method(g, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(0), &cold);
    EXPECT_EQ(cold, 1);
    object_method(g, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(1), &cold);
    EXPECT_EQ(cold, 0);

    EXPECT_EQ(outlet_count(make("gate", {L(500)})), GATE_OUTLETS_MAX);
    EXPECT_EQ(outlet_count(make("gate", {L(-1)})), 1);
    object *open = made("gate", {L(2), L(7)});
    EXPECT_EQ(drive(open, {B()}), objtest::Log{"o0 int 2"});

    object *s = made("switch", {L(3)});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(inlet_count(s), 4);
    EXPECT_EQ(drive(s, {I(5, 1), I(-2), I(5, 1), I(6, 2), B(), I(INT64_MIN), I(7, 3), I(0), I(7, 3),
                        B()}),
              (objtest::Log{"o0 int 6", "o0 int 2", "o0 int 7", "o0 int 0"}));
    EXPECT_EQ(inlet_count(make("switch", {L(1)})), 3);
    EXPECT_EQ(inlet_count(make("switch", {L(1000)})), SWITCH_INLETS_MAX + 1);
    object *chosen = made("switch", {L(2), L(1)});
    EXPECT_EQ(drive(chosen, {I(4, 1)}), objtest::Log{"o0 int 4"});
    EXPECT_EQ(assist(chosen, 1, 1), "Switch Input 1 (Currently Open)");
    EXPECT_EQ(assist(chosen, 1, 2), "Switch Input 2 (Currently Closed)");
}

TEST_F(Routing, GrabThroughACordAndByName)
{
    // The grabbed object: an adder whose own outlet goes to "usual".
    object *plus = make("+", {L(5)});
    ASSERT_NE(plus, nullptr);
    object *usual = keep(objtest::recorder("usual"));
    outlet_add(plus->outlets, usual);

    object *g = make("grab", {});
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(outlet_count(g), 2);
    object *caught = keep(objtest::recorder("caught"));
    outlet_add(outlet_nth(g, 0), caught);
    outlet_add(outlet_nth(g, 1), plus);

    send_int(g, 3);
    send_float(g, 10.9);
    send_bang(g);
    EXPECT_EQ(take(), (objtest::Log{"caught int 8", "caught int 15", "caught int 15"}));
    // Its own connections are back.
    send_int(plus, 1);
    EXPECT_EQ(take(), objtest::Log{"usual int 6"});
    send_int(plus, 10);
    take();

    // A cord into any inlet but the leftmost is skipped with an error.
    object *other = make("+", {L(1)});
    outlet_add(outlet_nth(g, 1), static_cast<object *>(inlet_nth(other, 1)));
    {
        kivtest::PostRecorder rec;
        send_int(g, 10);
        EXPECT_EQ(rec.texts(),
                  std::vector<std::string>{"grab: can only connect to leftmost inlet"});
    }
    EXPECT_EQ(take(), objtest::Log{"caught int 15"});

    // By receiver name: no connect outlet, the named object is grabbed.
    object *named = make("grab", {L(1), S("objects_test_grabbed")});
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(outlet_count(named), 1);
    outlet_add(outlet_nth(named, 0), keep(objtest::recorder("byname")));
    symbol *name = gensym("objects_test_grabbed");
    name->thing = plus;
    send_int(named, 2);
    send(named, "set", {S("objects_test_nobody")});
    send_int(named, 2);
    name->thing = nullptr;
    EXPECT_EQ(take(), objtest::Log{"byname int 7"});
    EXPECT_EQ(assist(g, 2, 1), "Connect to Object That Will Receive Message");
    EXPECT_EQ(assist(g, 2, 0), "Result of Remote Message");
    EXPECT_EQ(outlet_count(make("grab", {L(-3)})), 1);
}

// A name whose receivers are receive objects: the grab reaches them through
// the peer they joined, and what the object behind a receive answers comes
// out of the grab, not out of that object's own outlet.
TEST_F(Routing, GrabByNameCatchesWhatTheObjectBehindAReceiveAnswers)
{
    object *r = make("receive", {S("objects_test_gname")});
    ASSERT_NE(r, nullptr);
    object *value = make("i", {L(5)});
    ASSERT_NE(value, nullptr);
    outlet_add(r->outlets, value);
    outlet_add(value->outlets, keep(objtest::recorder("usual")));
    object *g = make("grab", {L(1), S("objects_test_gname")});
    ASSERT_NE(g, nullptr);
    outlet_add(outlet_nth(g, 0), keep(objtest::recorder("caught")));

    send_bang(g);
    EXPECT_EQ(take(), objtest::Log{"caught int 5"});
    // The receive's own road is untouched afterwards.
    send_bang(value);
    EXPECT_EQ(take(), objtest::Log{"usual int 5"});
}

// A receiver on the grab's connect outlet that frees the grab: the grab
// must not go on to its next receiver through its freed connections.
TEST_F(Routing, AGrabFreedByAReceiverOfItsConnectOutletCallsNoMore)
{
    auto *g = static_cast<object *>(object_new_typed(gensym("box"), gensym("grab"), 0, nullptr));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(outlet_count(g), 2);
    // Two of them, so that whichever the walk reaches first frees the grab
    // and the other must not be called.
    outlet_add(outlet_nth(g, 1), keep(objtest::freer(g)));
    outlet_add(outlet_nth(g, 1), keep(objtest::freer(g)));
    weakref *alive = weakref_new(g);
    // Straight to the grab: a sender's cord would outlive it.
    typedmess(g, gensym("bang"), 0, nullptr);
    EXPECT_EQ(weakref_get(alive), nullptr);
    weakref_free(alive);
}

// Grabs whose connect outlets lead back into grabs call one another with no
// outlet send in between; the kernel's send guard must still stop them
// before the stack runs out, as it stops any other loop of cords.
TEST_F(Routing, AGrabWiredBackIntoAGrabStopsAtTheSendGuard)
{
    struct Loop {
        const char *shape;
        int grabs;
        std::vector<std::pair<int, int>> cords;   // connect outlet of grab i into grab j
    };
    const Loop loops[] = {
        {"one grab into itself", 1, {{0, 0}}},
        {"two grabs into each other", 2, {{0, 1}, {1, 0}}},
    };
    for (const Loop &loop : loops) {
        SCOPED_TRACE(loop.shape);
        kivtest::PostRecorder rec;
        objtest::GuardedPatcher p;
        keep(p.patcher());
        std::vector<object *> g;
        for (int i = 0; i < loop.grabs; i++) {
            g.push_back(make("grab", {}));
            ASSERT_NE(g.back(), nullptr);
            p.hold(g.back());
        }
        for (auto [from, to] : loop.cords)
            ASSERT_EQ(outlet_add(outlet_nth(g[from], 1), g[to]), 0);

        send_bang(g[0]);
        sched_dequeue();
        ASSERT_EQ(p.banners().size(), 1u) << "one banner for the whole loop";
        EXPECT_EQ(p.banners()[0].text, OUTLET_OVERFLOW_TEXT);
        EXPECT_TRUE(p.disabled());
        EXPECT_EQ(object_classname(g_kiv_overflow_owner), gensym("grab"));
        EXPECT_TRUE(rec.texts().empty());

        // Cleared, the patcher works again: with the loop cut the same grab
        // lends its result outlet as usual.
        p.clear_banners();
        EXPECT_FALSE(p.disabled());
        for (auto [from, to] : loop.cords)
            outlet_rm(outlet_nth(g[from], 1), g[to]);
        object *plus = make("+", {L(5)});
        outlet_add(outlet_nth(g[0], 0), keep(objtest::recorder("caught")));
        outlet_add(outlet_nth(g[0], 1), plus);
        take();
        send_int(g[0], 3);
        EXPECT_EQ(take(), objtest::Log{"caught int 8"});
    }
}

} // namespace
