// Subclassing, super and this calls, construction through the base class,
// and the small entry points that live with them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// Interning gives one symbol per text, so the tests below can compare symbols and look up methods
// by address.
symbol *S(const char *s)
{
    return gensym(s);
}

// Shared trace of the calls in this file: record and base_notify append to it. Every test of the
// fixture starts with it empty, and a test that traces a second call clears it first, so an
// expected list covers just that call.
std::vector<std::string> g_log;

// Three levels: base <- mid <- bottom; each constructor builds on the one
// above it and the bottom class is the one allocated.
struct Base {
    // The object header has to come first. The casts between object, Base, Mid and Bottom keep the
    // same address and rely on it.
    object ob;
    // base_class gives this field's offset to the kernel and subclasses inherit the number. It
    // stays right for them because Base sits at offset 0 of Mid, and Mid at offset 0 of Bottom.
    void *obex;
    long arg;
    long base_done;
};
// The parent struct is the first member, so base_new can fill arg and base_done through a Base
// pointer whichever class was allocated.
struct Mid {
    Base b;
    long mid_done;
};
struct Bottom {
    Mid m;
    long bottom_done;
};

// Declared ahead because the two sides need each other: the constructors ask for their class, and
// the class functions take the constructors' addresses.
kivclass *base_class();
kivclass *mid_class();
kivclass *bottom_class();

// The one constructor that allocates. It names base_class(), yet when reached through
// class_super_construct the object comes out as the class being built, with room for that class's
// own fields.
void *base_new(long arg)
{
    auto *x = reinterpret_cast<Base *>(object_alloc(base_class()));
    if (x) {
        x->arg = arg;
        x->base_done = 1;
    }
    return x;
}

// Passes its own class, not the base: class_super_construct finds the class above it. The super
// call must come first, since it yields the memory that mid_done is written to, and a null result
// is passed on untouched.
void *mid_new(long arg)
{
    auto *x = static_cast<Mid *>(class_super_construct(mid_class(), reinterpret_cast<void *>(arg)));
    if (x)
        x->mid_done = 1;
    return x;
}

// For an argument of 7 the calls go bottom_new, mid_new, base_new. The value arrives unchanged in
// arg, and the marks are then set on the way back: base_done, mid_done, bottom_done.
void *bottom_new(long arg)
{
    auto *x = static_cast<Bottom *>(class_super_construct(bottom_class(), reinterpret_cast<void *>(arg)));
    if (x)
        x->bottom_done = 1;
    return x;
}

// Each records the class running for the object at the time.
void record(const char *what, object *x)
{
    // The running class is null when no super call is in progress for the object, and that is
    // logged as "-". Reading its name without the test would go through a null pointer.
    kivclass *c = object_class_stack_get(x);
    g_log.push_back(std::string(what) + " [" + (c ? c->name->name : "-") + "]");
}

// Each level of describe adds its own decimal digit: 1 here, 10 in the middle, 100 at the bottom.
// The sum tells which levels ran: 111 for all three, 11 when the bottom override was passed over.
void *base_describe(object *x)
{
    record("base describe", x);
    return reinterpret_cast<void *>(1);
}

void *mid_describe(object *x)
{
    record("mid describe", x);
    return reinterpret_cast<void *>(10 + reinterpret_cast<intptr_t>(object_super_method(x, S("describe"))));
}

void *bottom_describe(object *x)
{
    record("bottom describe", x);
    return reinterpret_cast<void *>(100 + reinterpret_cast<intptr_t>(object_super_method(x, S("describe"))));
}

// Asks for describe by a this call, so the answer depends on the class running at the time and not
// just on the object's class.
void *base_chain(object *x)
{
    record("base chain", x);
    return object_this_method(x, S("describe"));
}

// Has no describe call of its own. It climbs to the inherited chain, so base_chain then runs with
// the middle class as the running one.
void *bottom_chain(object *x)
{
    record("bottom chain", x);
    return object_super_method(x, S("chain"));
}

// Logs the message and, when data is given, the class of the object passed as data. The attribute
// test reads these entries to count notifications.
void *base_notify(object *x, symbol *, symbol *msg, object *, void *data)
{
    g_log.push_back(std::string("notify ") + msg->name +
                    (data ? std::string(" ") + object_classname(data)->name : ""));
    (void)x;
    return nullptr;
}

kivclass *base_class()
{
    // A function-local static is initialised once, even with several threads, so the class is
    // built and registered at the first call and later calls return the same pointer.
    static kivclass *c = [] {
        kivclass *k = class_new("subclass_test_base", M(base_new), nullptr, sizeof(Base), nullptr, A_LONG, 0);
        class_obexoffset_set(k, offsetof(Base, obex));
        class_addmethod(k, M(base_describe), "describe", A_CANT, 0);
        class_addmethod(k, M(base_chain), "chain", A_CANT, 0);
        class_addmethod(k, M(base_notify), "notify", A_CANT, 0);
        // A method attribute and a class attribute, both copied to subclasses.
        void *mo = nullptr;
        // The method object for chain exists only after the class_addmethod call above, so this
        // lookup has to follow it. The label is put on that object before any subclass copies it,
        // which is how it reaches the middle class.
        hashtab_lookup(static_cast<_hashtab *>(class_extra_lookup(k, S("methods"))), S("chain"), &mo);
        object_addattr_parse(static_cast<object *>(mo), "label", S("symbol"), 0, "chained");
        class_addattr(k, attr_offset_new("arg", S("long"), 0, nullptr, nullptr, offsetof(Base, arg)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *mid_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("subclass_test_mid", M(mid_new), nullptr, sizeof(Mid), nullptr, A_LONG, 0);
        // Calling base_class() here makes the base complete before it is copied. The class's own
        // describe is added after the copy, so mid_describe is what the class ends up with, while
        // chain stays the base's function.
        class_subclass(base_class(), k);
        class_addmethod(k, M(mid_describe), "describe", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *bottom_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("subclass_test_bottom", M(bottom_new), nullptr, sizeof(Bottom), nullptr, A_LONG, 0);
        // Subclasses the middle class, whose own build brings in the base, so one call to
        // bottom_class() makes all three.
        class_subclass(mid_class(), k);
        class_addmethod(k, M(bottom_describe), "describe", A_CANT, 0);
        class_addmethod(k, M(bottom_chain), "chain", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class Subclass : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests create objects by class name, which does not run the functions above. Building
        // the bottom class here registers all three names first.
        bottom_class();
        g_log.clear();
    }
};

TEST_F(Subclass, TwoLevelConstructionAllocatesTheBottomClass)
{
    // The constructors take a long, so the number travels in a pointer-sized argument.
    auto *x = static_cast<Bottom *>(object_new(S("nobox"), S("subclass_test_bottom"), reinterpret_cast<void *>(7)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), bottom_class());
    EXPECT_EQ(x->m.b.arg, 7);
    EXPECT_EQ(x->m.b.base_done, 1);
    EXPECT_EQ(x->m.mid_done, 1);
    EXPECT_EQ(x->bottom_done, 1);
    // Nothing is left on the inheritance stack for the next allocation.
    EXPECT_EQ(class_inheritance_stack_get(), nullptr);
    object *plain = object_alloc(base_class());
    EXPECT_EQ(object_class(plain), base_class());
    freeobject(plain);

    // The middle class builds itself the same way.
    auto *m = static_cast<Mid *>(object_new(S("nobox"), S("subclass_test_mid"), reinterpret_cast<void *>(3)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(object_class(m), mid_class());
    EXPECT_EQ(m->b.arg, 3);
    EXPECT_EQ(m->mid_done, 1);
    freeobject(m);
    freeobject(x);

    // Without a base there is nothing to construct.
    EXPECT_EQ(class_super_construct(base_class(), nullptr), nullptr);
}

TEST_F(Subclass, SuperCallsClimbAndPutTheClassStackBack)
{
    object *x = static_cast<object *>(object_new(S("nobox"), S("subclass_test_bottom"), nullptr));
    ASSERT_NE(x, nullptr);
    // 100 from the bottom, 10 from the middle and 1 from the base.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, S("describe"))), 111);
    // The first entry has no class because an ordinary object_method call starts no super call.
    // The others name the class each super call reached.
    EXPECT_EQ(g_log, (std::vector<std::string>{"bottom describe [-]",
                                               "mid describe [subclass_test_mid]",
                                               "base describe [subclass_test_base]"}));
    EXPECT_EQ(object_class_stack_get(x), nullptr);

    // A this call inside a method reached by a super call finds the
    // version of the class running then, not the bottom's override.
    g_log.clear();
    // bottom_chain climbs to the chain method that the middle class copied from the base. The this
    // call there starts from the middle class, so describe gives 10 + 1 and the bottom's 100 is
    // missing.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, S("chain"))), 11);
    EXPECT_EQ(g_log, (std::vector<std::string>{"bottom chain [-]",
                                               "base chain [subclass_test_mid]",
                                               "mid describe [subclass_test_mid]",
                                               "base describe [subclass_test_base]"}));
    EXPECT_EQ(object_class_stack_get(x), nullptr);

    // From outside any super call, a this call reaches the object's class.
    g_log.clear();
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_this_method(x, S("describe"))), 111);
    EXPECT_EQ(g_log.front(), "bottom describe [-]");
    freeobject(x);
}

TEST_F(Subclass, MissingBaseOrMethodIsReported)
{
    PostRecorder rec;
    object *b = static_cast<object *>(object_new(S("nobox"), S("subclass_test_base"), nullptr));
    ASSERT_NE(b, nullptr);
    // The base class has a describe of its own but no class above it, so the super call answers
    // null. A class above that lacks the method gives the same message, as the next call shows.
    EXPECT_EQ(object_super_method(b, S("describe")), nullptr);
    object *x = static_cast<object *>(object_new(S("nobox"), S("subclass_test_bottom"), nullptr));
    EXPECT_EQ(object_super_method(x, S("nothing")), nullptr);
    EXPECT_EQ(object_this_method(x, S("nothing")), nullptr);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "object_super_method: no super class or method for describe",
                               "object_super_method: no super class or method for nothing",
                               "object_this_method: no method for nothing"}));
    // Kind 1 is what error_sym records further down; an ordinary post has kind 0.
    for (const auto &row : rec.rows())
        EXPECT_EQ(row.kind, 1);
    EXPECT_EQ(rec.rows()[0].obj, b);
    EXPECT_EQ(object_class_stack_get(x), nullptr);
    freeobject(b);
    freeobject(x);
}

kivclass *g_seen_here = nullptr;
// Starts false so that a probe that never ran fails the test.
bool g_seen_there_empty = false;

// Reached by a super call: looks at the class stack from this thread and
// from another one.
void *probe_base_look(object *x)
{
    g_seen_here = object_class_stack_get(x);
    // The second thread looks while the super call is still in progress here, so this thread has a
    // running class at that moment. The join keeps the object in that state until the look is done
    // and makes the flag readable afterwards.
    std::thread t([x] { g_seen_there_empty = object_class_stack_get(x) == nullptr; });
    t.join();
    return nullptr;
}

void *probe_derived_look(object *x)
{
    return object_super_method(x, S("look"));
}

TEST_F(Subclass, TheClassStackIsKeptPerThread)
{
    // Neither probe class has a constructor, so the object is made with object_alloc directly
    // instead of by name.
    static kivclass *pb = [] {
        kivclass *k = class_new("subclass_test_probe_base", nullptr, nullptr, sizeof(Base), nullptr, 0);
        class_addmethod(k, M(probe_base_look), "look", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    static kivclass *pd = [] {
        kivclass *k = class_new("subclass_test_probe", nullptr, nullptr, sizeof(Base), nullptr, 0);
        class_subclass(pb, k);
        class_addmethod(k, M(probe_derived_look), "look", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    object *x = object_alloc(pd);
    object_method(x, S("look"));
    EXPECT_EQ(g_seen_here, pb);
    EXPECT_TRUE(g_seen_there_empty);
    EXPECT_EQ(object_class_stack_get(x), nullptr);
    freeobject(x);
}

TEST_F(Subclass, ManyLiveObjectsMakeSuperCalls)
{
    // More live objects than a process has thread keys: each keeps its own
    // running class while its super calls run.
    constexpr int kObjects = 1500;
    // All objects are made before the first call, so the full 1500 are alive during every super
    // call. Making and freeing them one by one would let a scarce per-object resource be reused.
    std::vector<object *> objs;
    for (int i = 0; i < kObjects; i++)
        objs.push_back(static_cast<object *>(object_new(S("nobox"), S("subclass_test_bottom"), nullptr)));
    for (object *x : objs) {
        g_log.clear();
        ASSERT_EQ(reinterpret_cast<intptr_t>(object_method(x, S("describe"))), 111);
    }
    for (object *x : objs)
        freeobject(x);
}

TEST_F(Subclass, SubclassCopiesRecordFieldsMethodsAndAttributes)
{
    kivclass *b = base_class();
    kivclass *m = mid_class();
    EXPECT_EQ(m->superclass, b);
    EXPECT_EQ(m->obexoffset, b->obexoffset);
    EXPECT_EQ(m->free_method, b->free_method);
    EXPECT_NE(m->constructor.fn, b->constructor.fn);   // it had its own

    // A class without a constructor takes the base's.
    kivclass *bare = class_new("subclass_test_bare", nullptr, nullptr, sizeof(Mid), nullptr, 0);
    class_subclass(b, bare);
    EXPECT_EQ(bare->constructor.fn, b->constructor.fn);
    EXPECT_EQ(bare->flags, b->flags);
    class_free(bare);

    // The copied method keeps its method attribute and says where it came from.
    object *mo = class_getmethod_object(m, S("chain"));
    ASSERT_NE(mo, nullptr);
    // The label was added to the base's method object, so finding it here shows that the
    // attributes travelled with the method.
    EXPECT_EQ(object_attr_getsym(mo, S("label")), S("chained"));
    EXPECT_EQ(object_attr_getsym(mo, S("derived")), S("subclass_test_base"));
    // The class attribute is a copy, not the base's own.
    object *battr = class_attr_get(b, S("arg"));
    object *mattr = class_attr_get(m, S("arg"));
    ASSERT_NE(mattr, nullptr);
    EXPECT_NE(mattr, battr);
    // An override is the class's own, and super still reaches the base.
    EXPECT_EQ(class_method(m, S("describe")), M(mid_describe));
    EXPECT_EQ(class_method(m, S("chain")), M(base_chain));
}

TEST_F(Subclass, TouchingAnAttributeNotifiesWithoutChangingIt)
{
    object *x = static_cast<object *>(object_new(S("nobox"), S("subclass_test_base"), reinterpret_cast<void *>(5)));
    ASSERT_NE(x, nullptr);
    object_obex_autostimulate_set(x, 1);
    // Cleared after the switch is set, so the log holds only what the touches send.
    g_log.clear();
    EXPECT_EQ(object_attr_touch(x, S("arg")), 0);
    EXPECT_EQ(object_attr_touch(x, S("nothing")), KIV_ERR_GENERIC);
    // The unknown name and the number are passed over without failing the call. The two "arg"
    // words send one notification each, which with the first touch makes the three expected below.
    EXPECT_EQ(object_attr_touch_parse(x, "arg nothing 3 arg"), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"notify attr_modified attr_offset",
                                               "notify attr_modified attr_offset",
                                               "notify attr_modified attr_offset"}));
    EXPECT_EQ(object_attr_getlong(x, S("arg")), 5);
    object_obex_autostimulate_set(x, 0);
    freeobject(x);
}

std::vector<std::string> g_typed;

void *typed_setter(object *, symbol *s, long ac, atom *av)
{
    // Reads the first atom without looking at the count, so it must be called with at least one.
    g_typed.push_back(std::string(s->name) + " " + std::to_string(ac) + " " +
                      std::to_string(atom_getlong(av)));
    return nullptr;
}

TEST_F(Subclass, TypedFunctionSetterCallsTheHeldMethodObject)
{
    PostRecorder rec;
    object *x = static_cast<object *>(object_new(S("nobox"), S("subclass_test_base"), nullptr));
    object *attr = attribute_new("level", S("long"), 0, nullptr, nullptr);
    ASSERT_NE(attr, nullptr);
    // An attribute without a "typedfun" attribute posts a message but still answers 0. A null
    // attribute, two lines down, is an error code instead.
    EXPECT_EQ(attr_typedfun_set(x, attr, 0, nullptr), 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"attr_typedfun_set: no method object"});
    EXPECT_EQ(attr_typedfun_set(x, nullptr, 0, nullptr), KIV_ERR_INVALID_PTR);

    method_object *mo = method_object_new(M(typed_setter), "setlevel", A_GIMME, 0);
    atom held;
    atom_setobj(&held, mo);
    // The setter finds its function through this attribute of the attribute. The test keeps its
    // own hold on the method object and frees it after the attribute.
    object_addattr(attr, attribute_new_atoms("typedfun", S("object"), 0, 1, &held));
    atom v;
    atom_setlong(&v, 42);
    EXPECT_EQ(attr_typedfun_set(x, attr, 1, &v), 0);
    // The function receives the method object's name, "setlevel", not the attribute's name,
    // "level".
    EXPECT_EQ(g_typed, std::vector<std::string>{"setlevel 1 42"});
    freeobject(attr);
    freeobject(mo);
    freeobject(x);
}

TEST(SubclassSmall, SymbolsSortCompareAndLoseTheirQuotes)
{
    // Quotes come off only as a pair at both ends, so an opening or closing quote alone stays. A
    // single quote character is the exception: it becomes the empty symbol.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"\"quoted\"", "quoted"}, {"\"", ""},       {"\"\"", ""},
        {"\"open", "\"open"},     {"close\"", "close\""}, {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(symbol_stripquotes(S(c.in)), S(c.out)) << c.in;
    EXPECT_EQ(symbol_stripquotes(nullptr), nullptr);

    // The answer is 1 when the first name does not come after the second, so equal names give 1
    // too.
    EXPECT_EQ(symbol_compare(S("a"), S("b")), 1);
    EXPECT_EQ(symbol_compare(S("a"), S("a")), 1);
    EXPECT_EQ(symbol_compare(S("b"), S("a")), 0);

    // The order is by byte value, not alphabetical: "Zed" comes before "alpha" because capitals
    // have smaller codes. The accented name sorts last, so bytes above 127 compare as unsigned,
    // and the duplicate "beta" is kept.
    symbol *names[] = {S("beta"), S("Zed"), S("alpha"), S("Alpha"), S("beta"), S("\xc3\xa9t\xc3\xa9")};
    EXPECT_EQ(symbolarray_sort(6, names), 0);
    std::vector<std::string> got;
    for (symbol *s : names)
        got.push_back(s->name);
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "Zed", "alpha", "beta", "beta",
                                             "\xc3\xa9t\xc3\xa9"}));
}

TEST(SubclassSmall, ClassAndExtensionFlags)
{
    kivclass *c = class_new("subclass_test_flags", nullptr, nullptr, sizeof(Base), nullptr, 0);
    EXPECT_EQ(class_is_box(c), 0);
    EXPECT_EQ(class_is_ui(c), 0);
    class_set_ui(c);
    EXPECT_EQ(class_is_ui(c), 1);
    c->flags |= CLASS_FLAG_BOX;
    EXPECT_EQ(class_is_box(c), 1);
    EXPECT_EQ(class_is_box(nullptr), 0);
    EXPECT_EQ(class_is_ui(nullptr), 0);
    class_set_ui(nullptr);
    class_free(c);

    // Without extension data the console flag cannot be set; the others
    // make it.
    kivclass *k = class_new("subclass_test_flagobj", nullptr, nullptr, sizeof(object), nullptr, 0);
    class_register(S("nobox"), k);
    object *x = object_alloc(k);
    EXPECT_EQ(object_obex_flags_get(x), 0);
    // This call has to come before the other two setters: they create the extension data, after
    // which the same console call succeeds.
    EXPECT_EQ(object_obex_needsconsolepurge_set(x, 1), KIV_ERR_GENERIC);
    EXPECT_EQ(object_obex_needsconsolepurge_get(x), 0);
    EXPECT_EQ(object_obex_needsschedpurge_set(x, 1), 0);
    EXPECT_EQ(object_obex_needsqueuepurge_set(x, 1), 0);
    EXPECT_EQ(object_obex_needsconsolepurge_set(x, 1), 0);
    EXPECT_EQ(object_obex_needsconsolepurge_get(x), 1);
    // Each setter owns a separate bit. They are then cleared one at a time, in another order, and
    // must leave 0.
    EXPECT_EQ(object_obex_flags_get(x), OBEX_FLAG_PURGE_CLOCKS | OBEX_FLAG_PURGE_QELEMS | OBEX_FLAG_PURGE_CONSOLE);
    object_obex_needsqueuepurge_set(x, 0);
    object_obex_needsconsolepurge_set(x, 0);
    object_obex_needsschedpurge_set(x, 0);
    EXPECT_EQ(object_obex_flags_get(x), 0);
    freeobject(x);

    PostRecorder rec;
    object_obex_quickref(nullptr);
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, 2);
    EXPECT_EQ(rec.rows()[0].text, "object_obex_quickref obsolete");
}

TEST(SubclassSmall, PostingASymbolTakesItAsText)
{
    PostRecorder rec;
    // These texts hold format directives on purpose. Used as a format, they would make the post
    // read or write through arguments that were not given.
    error_sym(nullptr, S("100%s done"));
    post_sym(nullptr, S("%d%n"));
    ASSERT_EQ(rec.rows().size(), 2u);
    EXPECT_EQ(rec.rows()[0].kind, 1);
    EXPECT_EQ(rec.rows()[0].text, "100%s done");
    EXPECT_EQ(rec.rows()[1].kind, 0);
    EXPECT_EQ(rec.rows()[1].text, "%d%n");

    // From another thread it waits for the main thread.
    rec.clear();
    kivtest::TestPump pump;
    std::thread t([] { post_sym(nullptr, S("from elsewhere")); });
    // The thread has finished before the recorder is checked, so a post made directly from it
    // would already be there. The message appears only once the pump is drained.
    t.join();
    EXPECT_TRUE(rec.texts().empty());
    pump.drain();
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"from elsewhere"});
}

} // namespace
