// Inlets: what a typed or selector-less inlet does with each message, the
// legacy shortcuts, counting, and the extension store that rides on the
// first record of the inlet list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// The Rx methods are lambdas without captures, so they have no log of their own to write to and
// share this one. SetUp empties it, and tests empty it again just before a message whose record
// they compare whole.
std::vector<std::string> g_log;

// Records every message it gets in g_log.
struct Rx {
    // The object header is the first and only member, so an Rx can be handled through a plain
    // object pointer.
    object ob;
};

// The function-local static runs the setup lambda once, so the class is built and registered a
// single time however many tests ask for it. Typed methods get their arguments unpacked, while the
// A_GIMME ones get selector, count and atoms; the log text shows which form was used.
kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("inlet_test_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, M(+[](Rx *) { g_log.push_back("bang"); }), "bang", 0);
        class_addmethod(k, M(+[](Rx *, atom_long v) { g_log.push_back("int " + std::to_string(v)); }),
                        "int", A_LONG, 0);
        class_addmethod(k, M(+[](Rx *, double v) { g_log.push_back("float " + num(v)); }), "float",
                        A_FLOAT, 0);
        // "in1" and "ft1" are where intin(x, 1) and floatin(x, 1) deliver. Their own log words
        // tell a numbered inlet apart from a plain "int" or "float".
        class_addmethod(k, M(+[](Rx *, atom_long v) { g_log.push_back("in1 " + std::to_string(v)); }),
                        "in1", A_LONG, 0);
        class_addmethod(k, M(+[](Rx *, double v) { g_log.push_back("ft1 " + num(v)); }), "ft1",
                        A_FLOAT, 0);
        class_addmethod(k,
                        M(+[](Rx *, atom_long a, atom_long b) {
                            g_log.push_back("fixfix " + std::to_string(a) + " " + std::to_string(b));
                        }),
                        "fixfix", A_LONG, A_LONG, 0);
        class_addmethod(k,
                        M(+[](Rx *, symbol *s, long ac, atom *av) {
                            g_log.push_back(std::string("list ") + s->name + args_text(ac, av));
                        }),
                        "list", A_GIMME, 0);
        // Catches selectors without a method of their own and keeps the original one in s: "foo"
        // with the argument 1 is logged as "anything foo 1".
        class_addmethod(k,
                        M(+[](Rx *, symbol *s, long ac, atom *av) {
                            g_log.push_back(std::string("anything ") + s->name + args_text(ac, av));
                        }),
                        "anything", A_GIMME, 0);
        class_addmethod(k,
                        M(+[](Rx *, symbol *s, long ac, atom *av) {
                            g_log.push_back(std::string("set ") + s->name + args_text(ac, av));
                        }),
                        "set", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A class whose instances have no inlet of their own.
kivclass *noinlet_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("inlet_test_noinlet", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        // With this set, inlet_count leaves out the object itself, so a new instance counts 0
        // inlets where an Rx counts 1.
        k->noinlet = 1;
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The caller owns the result. Tests that free the object themselves use this and not make(), whose
// objects TearDown would free a second time.
object *new_rx()
{
    return object_alloc(rx_class());
}

class Inlets : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    // Frees in order of creation, so a receiver can go before the outlets that feed it. This
    // relies on a freed inlet disconnecting those outlets, which
    // FreeingAnInletDisconnectsTheOutletsFeedingIt checks.
    void TearDown() override
    {
        for (object *x : made_)
            freeobject(x);
    }
    object *make()
    {
        object *x = new_rx();
        made_.push_back(x);
        return x;
    }
    // Objects to be freed by TearDown; a test must not free one of these itself.
    std::vector<object *> made_;
};

// One message into an inlet through its class's message list, as an
// untyped outlet would deliver it.
void send_to(inlet *in, const char *sel, std::vector<atom> args)
{
    // args is a by-value copy, so data() gives a writable pointer while the const case table stays
    // untouched. With no arguments the count is 0 and the pointer may be null.
    typedmess(reinterpret_cast<object *>(in), gensym(sel), static_cast<short>(args.size()),
              args.data());
}

TEST_F(Inlets, EachKindOfInletHandlesEachMessage)
{
    // Exactly one of expect and error is set in a row; the loop tests expect to decide which way
    // to judge.
    struct Case {
        const char *inlet;            // how the inlet is made
        const char *sel;              // the message sent in
        std::vector<atom> args;
        const char *expect;           // the receiver's record, or
        const char *error;            // the owner's error
    };
    // Example: {"intin", "float", {F(-2.9)}} makes intin(x, 1) and sends it -2.9; the "in1" method
    // gets -2 and logs "in1 -2". Rounding down would give -3, which is why a negative value is in
    // the table.
    const Case cases[] = {
        // Selector-less: everything passes to the target as it is.
        {"all", "bang", {}, "bang", nullptr},
        {"all", "int", {L(5)}, "int 5", nullptr},
        {"all", "float", {F(2.5)}, "float 2.5", nullptr},
        {"all", "fixfix", {L(1), L(2)}, "fixfix 1 2", nullptr},
        {"all", "list", {L(1), F(2.5)}, "list list 1 2.5", nullptr},
        {"all", "set", {L(1)}, "set set 1", nullptr},
        {"all", "foo", {L(1)}, "anything foo 1", nullptr},
        // "int" into "in1": floats arrive truncated toward zero.
        {"intin", "int", {L(7)}, "in1 7", nullptr},
        {"intin", "float", {F(2.9)}, "in1 2", nullptr},
        {"intin", "float", {F(-2.9)}, "in1 -2", nullptr},
        {"intin", "bang", {}, nullptr, "inlet: bang: wrong message int"},
        {"intin", "list", {L(1), L(2)}, nullptr, "inlet: list: wrong message or type"},
        {"intin", "foo", {}, nullptr, "inlet: wrong message or type"},
        {"intin", "fixfix", {L(1), L(2)}, nullptr, "inlet: fixfix: wrong message or type int"},
        // "float" into "ft1": ints arrive as doubles.
        {"floatin", "int", {L(3)}, "ft1 3", nullptr},
        {"floatin", "float", {F(0.25)}, "ft1 0.25", nullptr},
        {"floatin", "bang", {}, nullptr, "inlet: bang: wrong message float"},
        // A named message into itself.
        {"bang", "bang", {}, "bang", nullptr},
        {"bang", "int", {L(1)}, nullptr, "inlet: int: wrong message or type bang"},
        {"bang", "float", {F(1)}, nullptr, "inlet: float: wrong message or type bang"},
        {"set", "set", {L(1), L(2)}, "set set 1 2", nullptr},
        {"set", "foo", {L(1)}, nullptr, "inlet: wrong message or type"},
        {"list", "list", {L(4), L(5)}, "list list 4 5", nullptr},
    };
    for (const Case &c : cases) {
        // A new receiver for each case, since the inlets made stay on their owner and would
        // otherwise pile up.
        object *x = make();
        std::string kind = c.inlet;
        // "all" gives an inlet without a selector, and the two numbered kinds use their shortcuts.
        // For the rest the kind is itself the selector, so "set" makes an inlet that takes "set".
        inlet *in = kind == "all"     ? inlet_new(x, nullptr)
                    : kind == "intin"   ? intin(x, 1)
                    : kind == "floatin" ? floatin(x, 1)
                                        : inlet_new(x, c.inlet);
        ASSERT_NE(in, nullptr) << kind;
        g_log.clear();
        // Made after the inlet and destroyed at the end of the pass, so its rows come from this
        // one send.
        PostRecorder rec;
        send_to(in, c.sel, c.args);
        std::string what = kind + " <- " + c.sel;
        if (c.expect) {
            EXPECT_EQ(g_log, std::vector<std::string>{c.expect}) << what;
            // Both outcomes are checked from both sides: a handled message must post nothing, and
            // a refused one must not reach the receiver.
            EXPECT_TRUE(rec.rows().empty()) << what;
        } else {
            EXPECT_TRUE(g_log.empty()) << what;
            ASSERT_EQ(rec.rows().size(), 1u) << what;
            EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_ERROR) << what;
            EXPECT_EQ(rec.rows()[0].obj, x) << what;
            EXPECT_EQ(rec.rows()[0].text, c.error) << what;
        }
    }
}

TEST_F(Inlets, Inlet4ConvertsOneMessageIntoAnotherForItsTarget)
{
    object *x = make();
    object *target = make();
    // x owns the inlet but target gets the message: "int" 5 going in comes out as "in1" 5, hence
    // "in1 5" and not "int 5" in the log.
    inlet *in = inlet4(x, target, "int", "in1");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->owner, x);
    send_to(in, "int", {L(5)});
    EXPECT_EQ(g_log, std::vector<std::string>{"in1 5"});

    // Wrong messages are reported from the owner, not the target.
    PostRecorder rec;
    send_to(in, "bang", {});
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].obj, x);

    // Retargeting keeps the method found when the inlet was made.
    object *other = make();
    // other is an Rx like target, so the method that was looked up for target fits it too.
    inlet_to(in, other);
    EXPECT_EQ(in->target, other);
    g_log.clear();
    send_to(in, "int", {L(6)});
    EXPECT_EQ(g_log, std::vector<std::string>{"in1 6"});
}

TEST_F(Inlets, NumberedShortcutsOutOfRangeAreRefused)
{
    object *x = make();
    // 0 and -1 lie below the accepted numbers, 10 above them.
    for (short n : {0, 10, -1}) {
        PostRecorder rec;
        EXPECT_EQ(intin(x, n), nullptr);
        EXPECT_EQ(floatin(x, n), nullptr);
        std::string range = "inlet " + std::to_string(n) + " out of range";
        // Each refusal posts two rows, a heading and the range text, so the two calls make four.
        // For 10 the second and fourth read "inlet 10 out of range".
        EXPECT_EQ(rec.texts(), (std::vector<std::string>{"- external object error:", range,
                                                           "- external object error:", range}));
    }
    // The 1 is the object's own inlet, which has no record in the list; the refused calls added
    // nothing.
    EXPECT_EQ(inlet_count(x), 1);
}

TEST_F(Inlets, CheckinAcceptsTheTypesThatFit)
{
    object *x = make();
    struct Case {
        const char *selector;   // null: selector-less
        const char *type;
        long refused;
    };
    // "int" and "float" take each other and also "list", while "bang", "list" and "set" refuse a
    // different type. Passing this check does not mean the message is handled: an inlet made by
    // intin reports an error when a list is sent to it.
    const Case cases[] = {
        {nullptr, "bang", 0}, {nullptr, "foo", 0}, {"int", "int", 0},    {"int", "float", 0},
        {"float", "int", 0},  {"int", "list", 0},  {"float", "list", 0}, {"bang", "int", 1},
        {"int", "bang", 1},   {"list", "int", 1},  {"set", "list", 1},   {"set", "set", 0},
    };
    for (const Case &c : cases) {
        symbol *s = c.selector ? gensym(c.selector) : nullptr;
        // The inlets add up on x, which does no harm here because each is checked through its own
        // pointer.
        inlet *in = c_inlet_new(x, x, s, nullptr);
        EXPECT_EQ(inlet_checkin(in, gensym(c.type)), c.refused)
            << (c.selector ? c.selector : "(none)") << " <- " << c.type;
    }
}

TEST_F(Inlets, CountAndNthFollowTheList)
{
    object *x = make();
    EXPECT_EQ(inlet_count(x), 1);
    inlet *a = inlet_new(x, nullptr);
    inlet *b = inlet_new(x, nullptr);
    EXPECT_EQ(inlet_count(x), 3);
    // Index 0 is the object itself, so the records in the list start at index 1.
    EXPECT_EQ(inlet_nth(x, 0), x);
    // The inlet made last comes first.
    EXPECT_EQ(inlet_nth(x, 1), b);
    EXPECT_EQ(inlet_nth(x, 2), a);
    // One step past the end gives null, which a caller can use to stop a walk.
    EXPECT_EQ(inlet_nth(x, 3), nullptr);

    // The list goes from b, a to b, a, c with the append and to b, d, a, c with the insert. With x
    // at index 0 that puts d at 2, a at 3 and c at 4.
    inlet *c = inlet_append(x, x, nullptr, nullptr);
    inlet *d = inlet_insert_after(x, x, nullptr, nullptr, b);
    EXPECT_EQ(inlet_nth(x, 2), d);
    EXPECT_EQ(inlet_nth(x, 4), c);

    object *bare = object_alloc(noinlet_class());
    // A class without its own inlet counts list records alone, so the count goes from 0 to 1 here
    // and not from 1 to 2.
    EXPECT_EQ(inlet_count(bare), 0);
    inlet_new(bare, nullptr);
    EXPECT_EQ(inlet_count(bare), 1);
    freeobject(bare);
}

TEST_F(Inlets, TheStoreRidesOnTheFirstRecord)
{
    object *x = make();
    object_obex_storelong(x, gensym("kept"), 42);
    _hashtab *store = object_obex_get(x);
    ASSERT_NE(store, nullptr);
    // With a store and no inlet, the placeholder stands first: the object
    // then reports no inlets at all.
    EXPECT_EQ(inlet_count(x), 0);
    EXPECT_EQ(inlet_nth(x, 0), nullptr);

    // The first real inlet replaces the placeholder and takes over its store. The object's own
    // inlet counts again as well, so the count jumps from 0 to 2.
    inlet *a = inlet_new(x, nullptr);
    EXPECT_EQ(x->inlets, a);
    EXPECT_EQ(a->obex, store);
    EXPECT_EQ(a->next, nullptr) << "the placeholder was freed";
    EXPECT_EQ(inlet_count(x), 2);

    // b goes to the front, so the store moves to it and a gives it up; one record at a time holds
    // the pointer.
    inlet *b = inlet_new(x, nullptr);
    EXPECT_EQ(b->obex, store);
    EXPECT_EQ(a->obex, nullptr);

    // Starts at 0, so a 42 below can only have been written by the lookup.
    atom_long kept = 0;
    EXPECT_EQ(object_obex_lookuplong(x, gensym("kept"), &kept), 0);
    EXPECT_EQ(kept, 42);

    // Deleting inlets hands the store on, finally to a new placeholder.
    inlet_delete(b);
    EXPECT_EQ(x->inlets, a);
    EXPECT_EQ(a->obex, store);
    inlet_delete(a);
    // The list cannot become empty while there is a store, because the store hangs on a record; a
    // container record takes the place of the last inlet.
    ASSERT_NE(x->inlets, nullptr);
    EXPECT_EQ(x->inlets->obex, store);
    EXPECT_EQ(object_classname(x->inlets), gensym("obex_container"));
    EXPECT_EQ(inlet_count(x), 0);
    EXPECT_EQ(object_obex_lookuplong(x, gensym("kept"), &kept), 0);
    EXPECT_EQ(kept, 42);
}

TEST_F(Inlets, AppendingToAPlaceholderTakesItsStore)
{
    object *x = make();
    object_obex_storelong(x, gensym("kept"), 7);
    _hashtab *store = object_obex_get(x);
    PostRecorder rec;
    // Appending normally puts a record last, but a placeholder is replaced and not followed, so
    // the new inlet is first in the list and holds the store.
    inlet *a = inlet_append(x, x, nullptr, nullptr);
    EXPECT_EQ(x->inlets, a);
    EXPECT_EQ(a->obex, store);
    EXPECT_TRUE(rec.rows().empty());
}

// A stand-in patcher that records the cords it is asked to remove.
struct Patcher {
    object ob;
};
// Three entries for each call, in the order box, flag, port.
std::vector<void *> g_freed_lines;

kivclass *patcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("inlet_test_patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
        // The method takes raw pointers, not atoms, hence A_CANT in place of argument types.
        class_addmethod(k,
                        M(+[](Patcher *, object *box, void *flag, void *port) {
                            g_freed_lines.push_back(box);
                            g_freed_lines.push_back(flag);
                            g_freed_lines.push_back(port);
                        }),
                        "freelinesconnectedto", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Inlets, DeletingAnInletRemovesItsCordsFirst)
{
    object *patcher = object_alloc(patcher_class());
    object *box = make();
    object *x = make();
    // inlet_delete finds the patcher and the box through these two entries on x. The box is a
    // separate object here, so the record shows that the box is handed over and not x.
    object_obex_store(x, gensym("#P"), patcher);
    object_obex_store(x, gensym("#B"), box);
    inlet *a = inlet_new(x, nullptr);
    g_freed_lines.clear();
    inlet_delete(a);
    // Three entries mean exactly one call. The inlet is already deleted, so a serves only as an
    // address to compare.
    EXPECT_EQ(g_freed_lines, (std::vector<void *>{box, nullptr, a}));
    EXPECT_EQ(inlet_count(x), 0) << "only the placeholder with the store is left";
    freeobject(patcher);
}

TEST_F(Inlets, FreeingAnInletDisconnectsTheOutletsFeedingIt)
{
    object *src = make();
    outlet *o = intout(src);
    // Not from make(), because the test frees x itself before TearDown.
    object *x = new_rx();
    inlet *in = intin(x, 1);
    ASSERT_EQ(outlet_add(o, reinterpret_cast<object *>(in)), 0);
    // The cord leads to the inlet, yet the question is asked about x: a connection to an inlet
    // counts as one to its owner.
    EXPECT_TRUE(outlet_connected(o, x));
    freeobject(x);
    EXPECT_EQ(outlet_get(o), nullptr);
    g_log.clear();
    // Sending through an outlet with nothing left connected still reports success, and nothing
    // arrives.
    EXPECT_NE(outlet_int(o, 1), nullptr);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Inlets, PrintNamesTheOutletsConnected)
{
    object *x = make();
    inlet *in = inlet_new(x, nullptr);
    object *a = make();
    object *b = make();
    // Each outlet belongs to a different object, and the printed row has one word for each
    // connection, so two are expected.
    outlet_add(outlet_new(a, nullptr), reinterpret_cast<object *>(in));
    outlet_add(outlet_new(b, nullptr), reinterpret_cast<object *>(in));
    PostRecorder rec;
    inlet_print(in);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"inlet: outlet outlet"});
}

TEST_F(Inlets, ChainMarksTheTargetOutlet)
{
    object *x = make();
    object *inner = make();
    outlet *o = outlet_new(inner, nullptr);
    // The inlet sits on x but its target is an outlet of inner; chaining writes the inlet into
    // that outlet's sourceinlet.
    inlet *in = c_inlet_new(x, reinterpret_cast<object *>(o), nullptr, nullptr);
    inlet_chain(in);
    EXPECT_EQ(o->sourceinlet, in);
    // A target that is not an outlet is left alone.
    inlet *plain = inlet_new(x, nullptr);
    // There is no result to compare. The call just has to return after finding that x is not an
    // outlet.
    inlet_chain(plain);
}

} // namespace
