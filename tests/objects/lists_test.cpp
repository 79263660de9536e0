// trigger, pack, unpack and bangbang: kinds, conversions and the right to
// left order of their outputs.
#include "objects_fixture.h"

#include "kernel/commonsyms.h"

using namespace kivtest::atoms;
using objtest::Case;
using objtest::Msg;

namespace {

class Lists : public objtest::Objects {};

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

TEST_F(Lists, TriggerKindsAndOrder)
{
    run({
        {"trigger", {}, {I(5)}, {"o1 int 5", "o0 int 5"}},
        {"t", {S("b"), S("i")}, {I(5)}, {"o1 int 5", "o0 bang"}},
        {"t", {S("s")}, {I(5)}, {"o0 msg[]"}},
        {"t", {S("s")}, {Lst({L(1), S("a")})}, {"o0 msg[] 1 a"}},
        {"t", {S("f"), S("i")}, {Fm(2.5)}, {"o1 int 2", "o0 float 2.5"}},
        {"t",
         {S("l"), S("i"), S("f")},
         {Lst({F(1.5), L(2)})},
         {"o2 float 1.5", "o1 int 1", "o0 list 1.5 2"}},
        {"t",
         {S("i"), S("f"), S("l")},
         {Sel("foo", {L(1)})},
         {"o2 msg[foo] 1", "o1 float 0", "o0 int 0"}},
        {"t", {S("l"), S("b")}, {B()}, {"o1 bang", "o0 bang"}},
        {"t", {L(3), F(1.5), S("go")}, {B()}, {"o2 msg[go]", "o1 float 1.5", "o0 int 3"}},
        {"t",
         {S("#1")},
         {Lst({L(4), L(5)}), Lst({S("x"), L(5)}), I(2), Fm(0.5)},
         {"o0 int 4", "o0 msg[] x 5", "o0 int 2", "o0 float 0.5"}},
        {"t", {S("i")}, {Lst({S("x"), L(5)})}, {"o0 int 0"}},
        // An empty list does nothing.
        {"t", {S("b")}, {Lst({})}, {}},
    });
}

TEST_F(Lists, TriggerOutletTypesAndAssist)
{
    object *x = make("t", {S("b"), S("i"), L(3), F(0.5), S("go"), S("getthing"), S("l")});
    ASSERT_NE(x, nullptr);
    std::vector<std::string> types;
    for (outlet *o = x->outlets; o; o = o->next)
        types.push_back(o->type ? o->type->name : "-");
    EXPECT_EQ(types, (std::vector<std::string>{"bang", "int", "int", "float", "go", "-", "-"}));
    EXPECT_EQ(assist(x, 1, 0), "Message to be Fanned to Multiple Outputs");
    EXPECT_EQ(assist(x, 2, 0), "Output Order 7 (bang)");
    EXPECT_EQ(assist(x, 2, 2), "Output Order 5 (3)");
    EXPECT_EQ(assist(x, 2, 3), "Output Order 4 (0.500000)");
    EXPECT_EQ(assist(x, 2, 4), "Output Order 3 (go)");
    EXPECT_EQ(assist(x, 2, 6), "Output Order 1 (list)");
    EXPECT_EQ(assist(x, 2, 9), "Output Order -2 (bang)");
    // The default outlets carry anything.
    object *d = make("t", {});
    for (outlet *o = d->outlets; o; o = o->next)
        EXPECT_EQ(o->type, nullptr);
}

TEST_F(Lists, PackCoercionsAndInlets)
{
    run({
        {"pack",
         {L(0), S("f"), S("sym")},
         {Lst({F(1.7), L(2), L(3)}), Sel("nth", {L(0)}), Sel("nth", {L(2)}), Sel("nth", {L(4)})},
         {"o0 list 1 2 ", "o0 float 2"}},
        {"pack", {}, {I(4, 1), I(3), Fm(2.9, 1), B()}, {"o0 list 3 4", "o0 list 3 2"}},
        {"list",
         {S("i"), S("f")},
         {Sel("set", {L(9), L(8)}), B(), Sel("symbol", {S("z")}, 1), B()},
         {"o0 list 9 8", "o0 list 9 0"}},
        // A symbol first element makes the selector of the output.
        {"pack", {S("a"), L(0)}, {I(5, 1), Sel("go", {L(7), L(8)})}, {"o0 msg[go] 7"}},
        {"pack",
         {L(0), L(0), L(0)},
         {Sel("go", {L(7), L(8)}, 1), B(), Lst({L(1), L(2), L(3)}, 2), B()},
         {"o0 list 0 0 7", "o0 list 0 0 1"}},
        // bang in a proxy does nothing.
        {"pack", {}, {B(1)}, {}},
    });
}

TEST_F(Lists, PackSendAndAssist)
{
    object *x = make("pack", {L(1), F(2.0), S("s")});
    ASSERT_NE(x, nullptr);
    symbol *name = gensym("objects_test_packtarget");
    name->thing = keep(objtest::recorder("t"));
    send(x, "send", {S("objects_test_packtarget")});
    name->thing = nullptr;
    EXPECT_EQ(take(), objtest::Log{"t list 1 2 s"});
    {
        kivtest::PostRecorder rec;
        send(x, "send", {});
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"missing or incorrect arguments to send"});
    }
    EXPECT_EQ(assist(x, 1, 0), "int to be Element 1 In List, Causes Output");
    EXPECT_EQ(assist(x, 1, 1), "float to be Element 2 In List");
    EXPECT_EQ(assist(x, 1, 2), "symbol to be Element 3 In List");
    EXPECT_EQ(assist(x, 2, 0), "Combined list from Inputs");
}

TEST_F(Lists, PackPresetRecordStopsAtItsBound)
{
    binbuf *buf = binbuf_new();
    symbol *preset = gensym("_preset");
    void *was = preset->thing;
    preset->thing = buf;
    std::vector<atom> args(PACK_PRESET_MAX + 20, L(7));
    object *big = make("pack", args);
    object *small = make("pack", {L(1), S("a")});
    object_method(big, gensym("preset"));
    object_method(small, gensym("preset"));
    preset->thing = was;
    std::vector<atom> got = atoms_of(buf);
    // Object, class name, "list", the elements, and the message end.
    ASSERT_EQ(got.size(), size_t(3 + PACK_PRESET_MAX + 1 + 3 + 2 + 1));
    EXPECT_EQ(got[0].value.obj, big);
    EXPECT_EQ(got[1].value.sym, gensym("pack"));
    EXPECT_EQ(got[2].value.sym, gensym("list"));
    EXPECT_EQ(got[3 + PACK_PRESET_MAX].type, A_SEMI);
    freeobject(buf);
}

// A pack sends its own elements, not a copy: a receiver down the line that
// frees the pack (here on a trigger's bang) must not take the list away
// from the receivers still to come, by the outlet or by "send".
TEST_F(Lists, APackFreedDuringItsOutputLeavesTheListToTheReceiversAfter)
{
    for (bool by_send : {false, true}) {
        std::vector<atom> args = {L(1), L(2)};
        auto *p = static_cast<object *>(
            object_new_typed(gensym("box"), gensym("pack"), long(args.size()), args.data()));
        ASSERT_NE(p, nullptr);
        weakref *alive = weakref_new(p);
        object *t = make("t", {S("l"), S("b")});
        ASSERT_NE(t, nullptr);
        outlet_add(outlet_nth(t, 0), keep(objtest::recorder("o0")));
        outlet_add(outlet_nth(t, 1), keep(objtest::freer(p)));
        if (by_send) {
            symbol *name = gensym("objects_test_lendtarget");
            name->thing = t;
            atom to = S("objects_test_lendtarget");
            typedmess(p, gensym("send"), 1, &to);
            name->thing = nullptr;
        } else {
            outlet_add(p->outlets, t);
            typedmess(p, gensym("bang"), 0, nullptr);
        }
        EXPECT_EQ(take(), (objtest::Log{"freed", "o0 list 1 2"})) << by_send;
        EXPECT_EQ(weakref_get(alive), nullptr);
        weakref_free(alive);
    }
}

TEST_F(Lists, UnpackSlots)
{
    run({
        {"unpack",
         {S("i"), S("s")},
         {Lst({F(1.5), S("foo")}), Lst({L(1), L(2)})},
         {"o1 msg[foo]", "o0 int 1", "o1 int 2", "o0 int 1"}},
        {"unpack",
         {},
         {Lst({L(1), L(2), L(3)}), B()},
         {"o1 int 2", "o0 int 1", "o1 int 2", "o0 int 1"}},
        {"unpack",
         {S("f"), L(0), F(0.0)},
         {Lst({S("x"), F(2.7), L(3)}), I(4)},
         {"o2 float 3", "o1 int 2", "o0 float 0", "o0 float 4"}},
        // The atoms fill slots 1 and up (as many as there are), then the
        // selector slot 0.
        {"unpack",
         {S("s"), S("s"), S("s")},
         {Sel("go", {L(1), F(0.5), S("z")})},
         {"o2 float 0.5", "o1 int 1", "o0 msg[go]"}},
        {"unpack",
         {S("i"), S("i")},
         {Sel("go", {L(1), L(2), L(3)}), Fm(-2.5)},
         {"o1 int 1", "o0 int 0", "o0 int -2"}},
    });
    object *x = keep(unpack_new(gensym("unpack"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("unpack"));
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(assist(x, 2, 1), "Element 2 of List");
}

// A receiver that frees the object from inside one of its outputs (a cord
// into something that deletes the box): the object reads nothing of itself
// afterwards and the outlets to the left, freed with it, send nothing.
TEST_F(Lists, AnObjectFreedByItsOwnOutputSendsNoMore)
{
    run_freed({
        {"t", {S("b"), S("b")}, 1, {B()}, {"freed"}},
        {"t", {S("b"), S("b"), S("i")}, 1, {I(5)}, {"o2 int 5", "freed"}},
        {"t", {S("l"), S("s")}, 1, {Sel("go", {L(1)})}, {"freed"}},
        {"b", {L(3)}, 1, {Sel("go")}, {"o2 bang", "freed"}},
        {"unpack", {L(0), L(0), L(0)}, 1, {Lst({L(1), L(2), L(3)})}, {"o2 int 3", "freed"}},
        {"unpack", {L(0), L(0)}, 1, {Sel("go", {L(1)})}, {"freed"}},
        {"unpack", {L(0), L(0)}, 1, {B()}, {"freed"}},
        // Through a right inlet (a proxy), as from a cord out of its own
        // outlet: the delivery returns into an owner that is gone.
        {"pack", {L(5), L(0)}, 0, {Sel("nth", {L(1)}, 1)}, {"freed"}},
        {"pack", {S("go"), L(0), L(0)}, 0, {Sel("nth", {L(1)}, 2)}, {"freed"}},
    });
}

TEST_F(Lists, BangbangOutletsAndOrder)
{
    object *many = make("bangbang", {L(50)});
    object *none = make("b", {L(0)});
    ASSERT_NE(many, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(outlet_count(many), BANGBANG_OUTLETS_MAX);
    EXPECT_EQ(outlet_count(none), 2);
    run({
        {"b",
         {L(3)},
         {I(1), Sel("foo")},
         {"o2 bang", "o1 bang", "o0 bang", "o2 bang", "o1 bang", "o0 bang"}},
    });
    object *x = make("b", {L(3)});
    EXPECT_EQ(assist(x, 2, 2), "First bang Output");
    EXPECT_EQ(assist(x, 2, 1), "bang Output After Right Outlet");
    EXPECT_EQ(assist(x, 2, 0), "Last bang Output");
}

} // namespace

namespace {

TEST(ObjectsRegistration, EveryStartUpClassAndAliasIsInTheBoxNamespace)
{
    objtest::init_classes();
    objtest::init_classes(); // a second start-up registers nothing twice
    const char *rows[][2] = {
        {"abs", "abs"},           {"accum", "accum"}, {"bag", "bag"},       {"change", "change"},
        {"int", "int"},           {"i", "int"},       {"random", "random"}, {"trigger", "trigger"},
        {"t", "trigger"},         {"pack", "pack"},   {"list", "pack"},     {"unpack", "unpack"},
        {"bangbang", "bangbang"}, {"b", "bangbang"},  {"route", "route"},   {"routepass", "route"},
        {"messfilt", "messfilt"}, {"gate", "gate"},   {"switch", "switch"}, {"grab", "grab"},
    };
    for (auto &row : rows) {
        kivclass *c = class_findbyname(gensym("box"), gensym(row[0]));
        kivclass *main = class_findbyname(gensym("box"), gensym(row[1]));
        ASSERT_NE(c, nullptr) << row[0];
        ASSERT_NE(main, nullptr) << row[1];
        // An alias is a record of its own with the class's constructor.
        EXPECT_EQ(class_nameget(main), gensym(row[1])) << row[0];
        EXPECT_EQ(c->constructor.fn, main->constructor.fn) << row[0];
    }
}

} // namespace
