// send, receive and value: delivery by name, renaming a receive, the
// shared value, names taken by other objects, and presets collected
// through a send.
#include "objects_fixture.h"

#include "data/binbuf.h"

#include <algorithm>
#include <functional>

using namespace kivtest::atoms;
using objtest::Log;

namespace {

class SendReceive : public objtest::Objects {
protected:
    object *sender(const char *name) { return make("send", {S(name)}); }
};

// Each of the five messages has to log twice, once for either sr_all receiver; a delivery to the
// sr_other one would add a third line. Both log as o0, so the log shows how many answered and with
// what, not which came first.
TEST_F(SendReceive, EveryReceiverOfTheNameGetsEveryMessageUnchanged)
{
    object *s = sender("sr_all");
    made("receive", {S("sr_all")});
    made("r", {S("sr_all")});
    made("r", {S("sr_other")});
    ASSERT_NE(s, nullptr);
    send_bang(s);
    send_int(s, 5);
    send_float(s, 2.5);
    send_list(s, {L(1), S("a")});
    send(s, "foo", {L(3)});
    // The receivers are called newest first; the third hears another name.
    EXPECT_EQ(take(),
              (Log{"o0 bang", "o0 bang", "o0 int 5", "o0 int 5", "o0 float 2.5", "o0 float 2.5",
                   "o0 list 1 a", "o0 list 1 a", "o0 msg[foo] 3", "o0 msg[foo] 3"}));
}

TEST_F(SendReceive, AReceiveWithoutANameHasAnInletAndHearsOnlyAfterSet)
{
    object *s = sender("sr_set");
    // Made with make(), not made(), so what it receives is not logged. It stays bound to sr_set to
    // the end, which is why the later sends show one line, from r, although two receives hold the
    // name.
    object *named = make("receive", {S("sr_set")});
    EXPECT_EQ(inlet_count(named), 0) << "a named receive shows no inlet";
    object *r = made("receive");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(inlet_count(r), 1) << "the unnamed one shows the inlet set arrives through";
    EXPECT_EQ(assist(r, 1, 0), "set Changes Receive Source (currently not assigned)");
    EXPECT_EQ(assist(r, 2, 0), "Message Received from send ");
    send_int(s, 1);
    EXPECT_EQ(take(), Log{});
    send(r, "set", {S("sr_set")});
    send_int(s, 2);
    EXPECT_EQ(take(), Log{"o0 int 2"});
    EXPECT_EQ(assist(r, 1, 0), "set Changes Receive Source (currently sr_set)");
    send(r, "set", {S("sr_set")}); // the same name changes nothing
    send_int(s, 3);
    EXPECT_EQ(take(), Log{"o0 int 3"});
    send(r, "set");
    send_int(s, 4);
    EXPECT_EQ(take(), Log{});
}

TEST_F(SendReceive, SetMovesAReceiveBetweenNamesAndFreesTheOldBinding)
{
    object *r = made("receive", {S("sr_from")});
    send(r, "set", {S("sr_to")});
    // The symbol's thing is what marks a name as taken, so the last receive to leave has to clear
    // it.
    EXPECT_EQ(gensym("sr_from")->thing, nullptr) << "nobody holds the old name";
    object *s = sender("sr_to");
    send_int(s, 7);
    EXPECT_EQ(take(), Log{"o0 int 7"});
}

// Two patchers being loaded one after the other: each receive belongs to
// the patcher bound to "#P" while it is made.
TEST_F(SendReceive, ASendReachesReceivesInAnotherPatcher)
{
    object *p1 = keep(objtest::recorder("p1"));
    object *p2 = keep(objtest::recorder("p2"));
    symbol *hash_p = gensym("#P");
    // The binding of "#P" is shared by the whole process. Without putting it back, objects made by
    // later tests would find p2 there after it is freed.
    void *saved = hash_p->thing;
    hash_p->thing = p1;
    object *s = sender("sr_two");
    hash_p->thing = p2;
    made("r", {S("sr_two")});
    hash_p->thing = saved;
    send(s, "hello", {S("world")});
    EXPECT_EQ(take(), Log{"o0 msg[hello] world"});
}

// Four attempts meet a name whose thing is a recorder: making a send, a receive and a value, which
// return null, and a set on a living receive, which must leave it on sr_keep. Each posts the same
// error, hence the count of 4.
TEST_F(SendReceive, ANameBoundToAnotherKindOfObjectIsRefused)
{
    kivtest::PostRecorder rec;
    object *other = keep(objtest::recorder("x"));
    symbol *name = gensym("sr_taken");
    name->thing = other;
    EXPECT_EQ(make("send", {S("sr_taken")}), nullptr);
    EXPECT_EQ(make("receive", {S("sr_taken")}), nullptr);
    EXPECT_EQ(make("value", {S("sr_taken")}), nullptr);
    object *r = made("receive", {S("sr_keep")});
    send(r, "set", {S("sr_taken")});
    name->thing = nullptr;
    object *s = sender("sr_keep");
    send_int(s, 1);
    EXPECT_EQ(take(), Log{"o0 int 1"}) << "the old name stays";
    auto texts = rec.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "sr_taken: already exists"), 4);
}

TEST_F(SendReceive, ValuesOfOneNameShareTheirValue)
{
    object *a = made("value", {S("sr_v")});
    object *b = made("v", {S("sr_v")});
    send_bang(b);
    EXPECT_EQ(take(), Log{}) << "an empty value outputs nothing";
    send_int(a, 5);
    EXPECT_EQ(take(), Log{}) << "storing outputs nothing";
    send_bang(b);
    EXPECT_EQ(take(), Log{"o0 int 5"});
    send(a, "symbol", {S("foo")});
    send_bang(b);
    EXPECT_EQ(take(), Log{"o0 msg[symbol] foo"});
    // A third made with arguments replaces the shared value.
    made("value", {S("sr_v"), L(1), L(2)});
    send_bang(a);
    EXPECT_EQ(take(), Log{"o0 list 1 2"});
    // Each row is stored through b and read back through a. A list that starts with a symbol comes
    // back as a message with that symbol as its selector: list go 1 is output as msg[go] 1, while
    // list 1 2.5 x stays a list.
    const std::vector<std::pair<objtest::Msg, const char *>> rows = {
        {{"float", {F(2.5)}}, "o0 float 2.5"},
        {{"list", {L(1), F(2.5), S("x")}}, "o0 list 1 2.5 x"},
        {{"list", {S("go"), L(1)}}, "o0 msg[go] 1"},
        {{"foo", {}}, "o0 msg[foo]"},
        {{"foo", {L(1), L(2)}}, "o0 msg[foo] 1 2"},
    };
    for (const auto &row : rows) {
        deliver(b, row.first);
        send_bang(a);
        EXPECT_EQ(take(), Log{row.second}) << row.second;
    }
    EXPECT_EQ(assist(a, 2, 0), "Value Shared by All value sr_v Objects");
}

TEST_F(SendReceive, AValueWithoutANameIsNotMade)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(make("value"), nullptr);
    EXPECT_EQ(make("value", {L(1)}), nullptr);
    auto texts = rec.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "value: new: missing or bad arguments"), 2);
}

TEST_F(SendReceive, AssistanceTextsAndTypedOutletsIntoASend)
{
    object *s = sender("sr_help");
    // A send takes a cord from an outlet of any declared type.
    object *from = keep(objtest::recorder("from"));
    for (const char *type : {"bang", "int", "signal", "foo"}) {
        void *o = outlet_new(from, type);
        EXPECT_EQ(outlet_add(static_cast<outlet *>(o), s), 0) << type;
        outlet_rm(static_cast<outlet *>(o), s);
    }
    EXPECT_EQ(assist(s, 1, 0), "Message to Send to receive sr_help");
    object *r = make("receive", {S("sr_help")});
    EXPECT_EQ(assist(r, 2, 0), "Message Received from send sr_help");
    object *v = make("value", {S("sr_help")});
    EXPECT_EQ(assist(v, 1, 0), "int or float Sets Value, bang Causes Output");
}

// ---- presets -------------------------------------------------------------------

struct Presetter {
    // Has to stay first: the code casts between object * and Presetter *, and the kernel reads the
    // object at the start of the allocation.
    object ob;
    long atoms; // how many atoms its preset message holds after "int"
};

kivclass *presetter_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objects_test_presetter", nullptr, nullptr, sizeof(Presetter), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Presetter *x) {
                            // The collector is reached only through the symbol, and whatever is
                            // bound there is taken to be a binbuf. With nothing bound the method
                            // writes nothing.
                            auto *buf = static_cast<binbuf *>(gensym("_preset")->thing);
                            if (!buf)
                                return;
                            // With atoms at 1 the message is x int 1: the object's own address,
                            // the selector, then numbers counting up from 1. The closing semicolon
                            // is not part of it.
                            std::vector<atom> msg = {O(x), S("int")};
                            for (long i = 0; i < x->atoms; i++)
                                msg.push_back(L(i + 1));
                            binbuf_insert(buf, nullptr, long(msg.size()), msg.data());
                        }),
                        "preset", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The preset message goes from the send through the receive to the presetter, which writes p int
// 1. What has to end up in the collector is s send 1 and a semicolon, with the send's address in
// place of p's and send in place of int, so the entry addresses the send and not the object behind
// it.
TEST_F(SendReceive, APresetThroughASendAddressesTheSend)
{
    object *s = sender("sr_preset");
    object *r = make("receive", {S("sr_preset")});
    auto *p = reinterpret_cast<Presetter *>(keep(object_alloc(presetter_class())));
    p->atoms = 1;
    outlet_add(r->outlets, &p->ob);
    binbuf *collector = binbuf_new();
    symbol *slot = gensym("_preset");
    slot->thing = collector;
    object_method(s, gensym("preset"));
    EXPECT_EQ(slot->thing, collector) << "the collector's buffer is bound again";
    EXPECT_EQ(show(atoms_of(collector)), show({O(s), S("send"), L(1), T(A_SEMI)}));

    // The rewrite holds at most 256 atoms: the message is cut, its end kept.
    binbuf_clear(collector);
    // 400 numbers after the address and the selector make 402 atoms, well over what the rewrite
    // holds.
    p->atoms = 400;
    object_method(s, gensym("preset"));
    std::vector<atom> got = atoms_of(collector);
    ASSERT_EQ(got.size(), size_t(SEND_PRESET_ATOMS_MAX));
    EXPECT_EQ(got.front().value.obj, static_cast<void *>(s));
    EXPECT_EQ(got.back().type, A_SEMI);
    // Number n sits at index n + 1, behind the address and send. The last index, 255, is the
    // semicolon, so index 254 holds the last number kept, 253, which is SEND_PRESET_ATOMS_MAX - 3.
    EXPECT_EQ(got[SEND_PRESET_ATOMS_MAX - 2].value.integer, SEND_PRESET_ATOMS_MAX - 3);

    // Without a collector nothing is rewritten and the slot stays empty.
    slot->thing = nullptr;
    object_method(s, gensym("preset"));
    EXPECT_EQ(slot->thing, nullptr);
    outlet_rm(r->outlets, &p->ob);
    freeobject(collector);
}

// "_preset" is a name a user may give a receive, a value or a setclock:
// what it is bound to then is no collector's buffer, and a preset written
// into it would corrupt that object.
TEST_F(SendReceive, APresetIsNotWrittenIntoAnObjectNamedUnderscorePreset)
{
    // Three kinds of object that can be bound to "_preset". They are wrapped as functions because
    // the name holds one kind at a time: the loop makes one, tests it and frees it before the
    // next.
    auto receive = [this] { return make("receive", {S("_preset")}); };
    auto value = [this] { return make("value", {S("_preset")}); };
    auto clock = [this] {
        atom name = S("_preset");
        return keep(setclock_new(gensym("setclock"), 1, &name));
    };
    object *s = sender("sr_named_preset");
    object *r = make("receive", {S("sr_named_preset")});
    auto *p = reinterpret_cast<Presetter *>(keep(object_alloc(presetter_class())));
    p->atoms = 1;
    outlet_add(r->outlets, &p->ob);
    object *pack = make("pack", {L(1), L(2)});
    for (const auto &binder : {std::function<object *()>(receive), std::function<object *()>(value),
                               std::function<object *()>(clock)}) {
        object *b = binder();
        ASSERT_NE(b, nullptr);
        void *bound = gensym("_preset")->thing;
        ASSERT_NE(bound, nullptr);
        object_method(pack, gensym("preset"));
        object_method(s, gensym("preset"));
        EXPECT_EQ(gensym("_preset")->thing, bound) << object_classname(b)->name;
        // b leaves the fixture's list before it is freed here, or teardown would free it a second
        // time. Freeing it also has to unbind the name, which the next binder needs.
        made_.erase(std::find(made_.begin(), made_.end(), b));
        freeobject(b);
        EXPECT_EQ(gensym("_preset")->thing, nullptr) << object_classname(b)->name;
    }
    outlet_rm(r->outlets, &p->ob);
}

} // namespace

#include "kernel/sched.h"

#include <thread>

namespace {

// "set" from another thread is queued for the main thread, where the
// receive's connections change.
TEST(ReceiveSetThreadTest, SetFromAWorkerRunsOnTheMainThread)
{
    objtest::init_classes();
    auto *r =
        static_cast<receiveobj *>(object_new_typed(gensym("box"), gensym("receive"), 0, nullptr));
    ASSERT_NE(r, nullptr);
    // The atom lives on the worker's stack and is gone once the thread is joined, so the queued
    // call cannot depend on it when the main thread runs it later.
    std::thread worker([r] {
        atom name;
        atom_setsym(&name, gensym("sr_worker"));
        object_method_typed(r, gensym("set"), 1, &name, nullptr);
    });
    // Joined before r is read: the set has then been issued for certain, and a binding that is
    // still null shows it was queued and not carried out on the worker.
    worker.join();
    EXPECT_EQ(r->binding, nullptr) << "nothing changes before the main thread runs it";
    // Stops at the first binding and gives up after 20 passes, so a lost set fails the next
    // assertion instead of hanging the test.
    for (int i = 0; i < 20 && !r->binding; i++)
        sched_dequeue();
    ASSERT_NE(r->binding, nullptr);
    EXPECT_EQ(r->binding->name, gensym("sr_worker"));
    freeobject(r);
    EXPECT_EQ(gensym("sr_worker")->thing, nullptr);
}

} // namespace
