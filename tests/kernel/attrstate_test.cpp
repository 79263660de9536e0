// Attribute states: disabled marks per object, invisible and frozen marks
// that stay with one object, freezing and reading frozen values, patcher
// argument substitution and the obsolete stubs.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/atoms.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using namespace kivtest::atoms;

namespace {

using kivtest::M;

symbol *S_(const char *s)
{
    return gensym(s);
}

// As with any object here, the header comes first so that a pointer to it can be cast to Thing.
// Both test classes below use this layout.
struct Thing {
    object ob;
    atom_long a;
    atom_long b;
};

// "a" is a plain attribute; "b" is disabled by its class.
kivclass *thing_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_state_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addattr(k, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Thing, a)));
        class_addattr(k, attr_offset_new("b", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Thing, b)));
        class_attr_addattr_parse(k, "b", "disabled", gensym("long"), 0, "1");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Has the same layout and the same "a" as the plain class, and differs in being marked as an
// interface class before it is registered. A difference in the answers therefore comes from that
// mark.
kivclass *ui_thing_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_state_uithing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addattr(k, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Thing, a)));
        class_set_ui(k);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Owns one object for the length of a scope. The conversion lets it be passed wherever an object
// pointer is wanted, and the arrow reaches the fields, which holds only for classes laid out as
// Thing.
struct Ptr {
    object *x;
    explicit Ptr(kivclass *c) : x(object_alloc(c)) {}
    ~Ptr() { object_free(x); }
    operator object *() const { return x; }
    Thing *operator->() const { return reinterpret_cast<Thing *>(x); }
};

// A client that records the notifications it is sent.
struct Note {
    std::string msg;
    void *data;
};

// Holds a pointer to a vector and not the vector itself, because object_alloc knows only the class
// record and cannot run a C++ constructor. The vector belongs to the Listening that made the
// client.
struct Listener {
    object ob;
    std::vector<Note> *notes;
};

// Keeps the message name and the data pointer in order of arrival. The data is stored as a bare
// pointer, so it is good for comparing identities.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *data)
{
    x->notes->push_back({msg->name, data});
}

kivclass *listener_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_state_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, M(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Attaches a recording client to an object for the length of a scope. Declare it after the Ptr it
// listens to: locals are destroyed in reverse order, and the destructor still needs the server
// alive in order to detach.
struct Listening {
    std::vector<Note> notes;
    object *client;
    object *server;
    explicit Listening(object *x) : server(x)
    {
        client = object_alloc(listener_class());
        // Set before attaching, so that a notification can never find the pointer unset.
        reinterpret_cast<Listener *>(client)->notes = &notes;
        object_attach_byptr_register(client, x, gensym("nobox"));
    }
    ~Listening()
    {
        // Detaching comes before freeing, so the server is not left with a client that no longer
        // exists.
        object_detach_byptr(client, server);
        object_free(client);
    }
    // Picks out one message name, so that the counts in the tests are not disturbed by other
    // notifications, such as those a changed value may send.
    std::vector<Note> named(const char *msg) const
    {
        std::vector<Note> out;
        for (const auto &n : notes)
            if (n.msg == msg)
                out.push_back(n);
        return out;
    }
};

// Reads an attribute's value as a list of integers and hands the error code back through result.
// When the call fails and leaves the count at 0, the list is empty, so a caller has to look at
// both.
std::vector<atom_long> longs(object *x, const char *name, bool frozenonly, kiv_err *result)
{
    long ac = 0;
    atom *av = nullptr;
    *result = object_attr_getvalueof_frozen(x, gensym(name), frozenonly, &ac, &av);
    std::vector<atom_long> out;
    for (long i = 0; i < ac; i++)
        out.push_back(atom_getlong(av + i));
    sysmem_freeptr(av);
    return out;
}

// --------------------------------------------------------------- disabled

TEST(AttrStateDisabled, MarksOneObjectOnlyAndNotifies)
{
    Ptr x(thing_class()), y(thing_class());
    Listening l(x);
    EXPECT_EQ(object_attr_getdisabled(x, S_("a")), 0);
    ASSERT_EQ(object_attr_setdisabled(x, S_("a"), 1), 0);
    EXPECT_EQ(object_attr_getdisabled(x, S_("a")), 1);
    EXPECT_EQ(object_attr_getdisabled(y, S_("a")), 0) << "another object of the class";
    auto notes = l.named("attr_setdisabled");
    ASSERT_EQ(notes.size(), 1u);
    // The data sent is the attribute object that x itself answers with, so a client can act on it
    // without looking it up by name.
    EXPECT_EQ(notes[0].data, object_attr_get(x, S_("a")));

    ASSERT_EQ(object_attr_setdisabled(x, S_("a"), 0), 0);
    EXPECT_EQ(object_attr_getdisabled(x, S_("a")), 0);
    // Clearing a mark notifies just as setting one does: one message from each of the two calls.
    EXPECT_EQ(l.named("attr_setdisabled").size(), 2u);
}

TEST(AttrStateDisabled, TableDecidesOnceMadeElseTheAttributeItself)
{
    Ptr x(thing_class());
    // No table yet: "b" is disabled by its class attribute's "disabled".
    EXPECT_EQ(object_attr_getdisabled(x, S_("b")), 1);
    // Marking "a" is enough to create x's table, and from then on the table answers for all names.
    // So "b" goes from 1 to 0 below although nobody touched it.
    ASSERT_EQ(object_attr_setdisabled(x, S_("a"), 1), 0);
    // With a table, a name never marked answers 0.
    EXPECT_EQ(object_attr_getdisabled(x, S_("b")), 0);
}

TEST(AttrStateDisabled, MissingAttributeFails)
{
    Ptr x(thing_class());
    Listening l(x);
    EXPECT_EQ(object_attr_setdisabled(x, S_("nosuch"), 1), -1);
    EXPECT_TRUE(l.named("attr_setdisabled").empty());
    EXPECT_EQ(object_attr_getdisabled(x, S_("nosuch")), 0);
}

// An interface object without marks of its own uses those of the object
// its box holds.
object *g_held = nullptr;

// Makes every box appear to hold the given object and puts the former hook back at scope end. The
// former hook is saved by a member initializer, which runs before the constructor body replaces
// it. The replacement captures nothing, so the held object reaches it through a global.
struct HeldObjectHook {
    decltype(kiv_hooks::jbox_get_object) saved = g_kiv_hooks.jbox_get_object;
    explicit HeldObjectHook(object *held)
    {
        g_held = held;
        g_kiv_hooks.jbox_get_object = [](object *) { return g_held; };
    }
    ~HeldObjectHook()
    {
        g_kiv_hooks.jbox_get_object = saved;
        g_held = nullptr;
    }
};

TEST(AttrStateDisabled, InterfaceObjectUsesTheHeldObjectsMarks)
{
    Ptr ui(ui_thing_class()), held(thing_class()), plain(thing_class());
    ASSERT_EQ(object_attr_setdisabled(held, S_("a"), 1), 0);
    // Declared after the three objects, so the hook is restored before the held object is freed.
    HeldObjectHook hook(held);
    EXPECT_EQ(object_attr_getdisabled(ui, S_("a")), 1);
    // Only interface classes look through their box.
    EXPECT_EQ(object_attr_getdisabled(plain, S_("a")), 0);
    // Marks of its own win.
    ASSERT_EQ(object_attr_setdisabled(ui, S_("a"), 0), 0);
    EXPECT_EQ(object_attr_getdisabled(ui, S_("a")), 0);
}

// -------------------------------------------------------------- invisible

TEST(AttrStateInvisible, SetsTheMarkForOneObjectAndNotifies)
{
    Ptr x(thing_class()), y(thing_class());
    Listening l(x);
    ASSERT_EQ(object_attr_setinvisible(x, S_("a"), 1), 0);
    EXPECT_EQ(object_attr_attr_getlong(x, S_("a"), S_("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getlong(y, S_("a"), S_("invisible")), 0);
    // Null here means the class attribute has no "invisible" at all, not one holding 0. The mark
    // is kept apart from what the objects of the class share.
    EXPECT_EQ(class_attr_attr_get(thing_class(), S_("a"), S_("invisible")), nullptr)
        << "the class attribute stays unmarked";
    auto notes = l.named("attr_setinvisible");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].data, object_attr_get(x, S_("a")));

    ASSERT_EQ(object_attr_setinvisible(x, S_("a"), 0), 0);
    EXPECT_EQ(object_attr_attr_getlong(x, S_("a"), S_("invisible")), 0);
    EXPECT_EQ(object_attr_setinvisible(x, S_("nosuch"), 1), -1);
    // Still 2, one for setting and one for clearing: the failed call on an unknown name sent
    // nothing.
    EXPECT_EQ(l.named("attr_setinvisible").size(), 2u);
}

// ----------------------------------------------------------------- frozen

TEST(AttrStateFreeze, FreezeRefreezeUnfreezeKeepTheRightValue)
{
    Ptr x(thing_class());
    Listening l(x);
    kiv_err r = 0;
    object_attr_setlong(x, S_("a"), 5);
    EXPECT_EQ(object_attr_frozen(x, S_("a")), 0);
    // The call stands in a statement of its own because it also writes r, which the next line
    // checks.
    EXPECT_EQ(longs(x, "a", true, &r).size(), 0u);
    EXPECT_EQ(r, -1) << "frozen only, not frozen";

    ASSERT_EQ(object_attr_freeze(x, S_("a"), 1), 0);
    EXPECT_EQ(object_attr_frozen(x, S_("a")), 1);
    object_attr_setlong(x, S_("a"), 6);
    // The live value is 6 by now, but without the frozen-only request a frozen attribute still
    // answers with the stored 5.
    EXPECT_EQ(longs(x, "a", false, &r), std::vector<atom_long>{5});
    EXPECT_EQ(r, 0);

    // Freezing again keeps the value of the second freeze.
    ASSERT_EQ(object_attr_freeze(x, S_("a"), 1), 0);
    // The second freeze took the live 6 although a read at that moment would have answered 5. Had
    // it stored what a read returns, the value would have stayed 5 for good.
    object_attr_setlong(x, S_("a"), 7);
    EXPECT_EQ(longs(x, "a", true, &r), std::vector<atom_long>{6});

    // Unfrozen: the current value, or nothing when only frozen is asked;
    // the stored value stays.
    ASSERT_EQ(object_attr_freeze(x, S_("a"), 0), 0);
    EXPECT_EQ(object_attr_frozen(x, S_("a")), 0);
    EXPECT_EQ(longs(x, "a", false, &r), std::vector<atom_long>{7});
    longs(x, "a", true, &r);
    EXPECT_EQ(r, -1);
    long ac = 0;
    atom *av = nullptr;
    // Reads the stored value directly, past the check of the frozen mark. Unfreezing clears the
    // mark and leaves the 6 behind.
    ASSERT_EQ(object_attr_attr_getvalueof(x, S_("a"), S_("freezevalue"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 6);
    sysmem_freeptr(av);

    auto notes = l.named("attr_freeze");
    // One message each for the freeze, the second freeze and the unfreeze.
    ASSERT_EQ(notes.size(), 3u);
    for (const auto &n : notes)
        EXPECT_EQ(n.data, object_attr_get(x, S_("a")));
}

TEST(AttrStateFreeze, FreezingOneObjectLeavesTheOthersOfItsClass)
{
    Ptr x(thing_class()), y(thing_class());
    kiv_err r = 0;
    object_attr_setlong(x, S_("a"), 1);
    object_attr_setlong(y, S_("a"), 2);
    ASSERT_EQ(object_attr_freeze(x, S_("a"), 1), 0);
    EXPECT_EQ(object_attr_frozen(y, S_("a")), 0);
    // Changes y after x was frozen. Had the freeze marked the class, y would answer 2 here and not
    // 3.
    object_attr_setlong(y, S_("a"), 3);
    EXPECT_EQ(longs(y, "a", false, &r), std::vector<atom_long>{3});
    // y's own freeze stores y's value, x keeps its own.
    ASSERT_EQ(object_attr_freeze(y, S_("a"), 1), 0);
    EXPECT_EQ(longs(x, "a", true, &r), std::vector<atom_long>{1});
    EXPECT_EQ(longs(y, "a", true, &r), std::vector<atom_long>{3});
}

TEST(AttrStateFreeze, FailuresNotifyNothing)
{
    Ptr x(thing_class());
    Listening l(x);
    EXPECT_EQ(object_attr_freeze(x, S_("nosuch"), 1), -1);
    // Unfreezing needs an earlier freeze. Without one it fails and, like the unknown name above,
    // sends no message.
    EXPECT_EQ(object_attr_freeze(x, S_("a"), 0), -1) << "never frozen";
    EXPECT_EQ(object_attr_frozen(x, S_("a")), 0);
    EXPECT_TRUE(l.named("attr_freeze").empty());
}

// ------------------------------------------------------ patcher arguments

TEST(AttrStateReplaceArgs, PlaceholdersTakeThePatchersArguments)
{
    // The patcher can be a plain object here, since what is needed of it is an "arguments"
    // attribute. Its first atom is skipped when counting, so "#1" becomes 7 and "#2" becomes foo,
    // while "#3" has nothing to take.
    Ptr x(thing_class()), patcher(thing_class());
    // The load number, then the box's arguments.
    ASSERT_EQ(object_addattr_parse(patcher, "arguments", gensym("atom"), 0, "1000 7 foo"), 0);
    struct Case {
        long keep_unfilled;
        const char *third;   // what "#3" becomes
    };
    for (const Case &c : {Case{0, "0"}, Case{1, "#3"}}) {
        // Rebuilt for each round because replacement writes into the array itself.
        std::vector<atom> av = {S("#1"), S("#2"), S("#3"), S("plain")};
        EXPECT_EQ(object_replaceargs(x, 4, av.data(), c.keep_unfilled, 0), -1) << "no patcher yet";
        EXPECT_EQ(atom_getsym(&av[0]), gensym("#1"));
    }
    // The object is linked to its patcher under this key. Before the link exists the calls above
    // fail and leave the atoms as they were.
    ASSERT_EQ(object_obex_store(x, gensym("#P"), patcher), 0);
    for (const Case &c : {Case{0, "0"}, Case{1, "#3"}}) {
        std::vector<atom> av = {S("#1"), S("#2"), S("#3"), S("plain")};
        ASSERT_EQ(object_replaceargs(x, 4, av.data(), c.keep_unfilled, 0), 0);
        EXPECT_EQ(av[0].type, A_LONG);
        EXPECT_EQ(atom_getlong(&av[0]), 7);
        EXPECT_EQ(atom_getsym(&av[1]), gensym("foo"));
        // Compared as text because the type differs between the two rounds: an unfilled
        // placeholder turns into 0 in one and stays the symbol "#3" in the other.
        EXPECT_STREQ(atom_string(&av[2]), c.third);
        EXPECT_EQ(atom_getsym(&av[3]), gensym("plain"));
    }
    // The link is cut before the scope ends. The patcher is declared after x and so is freed
    // first, which would leave x pointing at a freed object.
    object_obex_store(x, gensym("#P"), nullptr);
}

// ---------------------------------------------------------- obsolete stubs

TEST(AttrStateObsolete, StubsAnswerNothing)
{
    // The count and the pointer start out filled, so the checks show that the getter empties both
    // and does not just leave them alone.
    atom one = L(1);
    long ac = 3;
    atom *av = &one;
    EXPECT_EQ(object_attr_obsolete_getter(nullptr, nullptr, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(object_attr_obsolete_setter(nullptr, nullptr, 1, &one), 0);
    object_method_obsolete(nullptr, gensym("x"), 1, &one);
}

} // namespace
