// The object lifecycle: creation by name, the order of the free steps,
// double frees, own methods and attributes, and the inheritance slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "support/kernel_fixture.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// Shared log of the free and notify steps, in the order they happen. Tests clear it after their
// set-up, so that only the steps under test are compared. Nothing locks it, so classes that write
// to it must stay out of the threaded test at the end.
std::vector<std::string> g_steps;

// ---- a class whose instances record every step of their end ----

struct Recorded {
    object ob;
    long within;   // within_freeobject() seen by the free method
};

// Keeps only the message name, since the tests using this handler compare the order of messages
// and not their sender or data.
void *rec_notify(Recorded *, symbol *, symbol *msg, void *, void *)
{
    g_steps.push_back(std::string("notify ") + msg->name);
    return nullptr;
}
void rec_free_derived(Recorded *x)
{
    x->within = within_freeobject();
    g_steps.push_back("free derived");
    // Free methods run while the extension store is still in place.
    object *kept = nullptr;
    // The pointer starts as null and the stored marker is never null, so finding it proves that
    // the store still works while a free method runs.
    object_obex_lookup(x, gensym("kept"), &kept);
    g_steps.push_back(kept ? "store present" : "store gone");
}
// Used by both the base class and the inheriting class, so the number of "free base" entries shows
// how many times it ran.
void rec_free_base(Recorded *) { g_steps.push_back("free base"); }

// A value owned by a store; records its own free.
kivclass *marker_class()
{
    // The class is built and registered on the first call, and later calls return the same
    // pointer. Registering inside the initialiser keeps a second class of the same name from being
    // made. The other class functions here work the same way.
    static kivclass *c = [] {
        // The unary plus turns the captureless lambda into a plain function pointer for M.
        kivclass *k = class_new("object_test_marker", nullptr,
                                M(+[](object *) { g_steps.push_back("store value freed"); }), sizeof(object),
                                nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A port record shaped like an outlet: a tiny object that unlinks itself
// from its owner's outlet list when freed.
struct Port {
    struct messlist *messlist;
    ptr_int magic;
    void *connections;
    // Must be set before the port is freed, because port_free reaches the list through it.
    object *owner;
    symbol *type;
    void *source;
    Port *next;
};

// Unlinks the port by walking the addresses of the links rather than the ports, so removing the
// head needs no special case. With a list A, B, freeing A finds the owner's outlets field itself
// and writes B there. If the port is not in the list the walk ends at null and nothing changes. A
// port left linked would leave the owner pointing at freed memory.
void port_free(Port *p)
{
    g_steps.push_back("outlet freed");
    auto **link = reinterpret_cast<Port **>(&p->owner->outlets);
    while (*link && *link != p)
        link = &(*link)->next;
    if (*link)
        *link = p->next;
}

kivclass *port_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("object_test_port", nullptr, M(port_free), sizeof(Port), nullptr, 0);
        // A Port has its own fields where a full object keeps its inlets and outlets, so the class
        // is marked tiny before any instance is allocated.
        k->tiny = 1;
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *base_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("object_test_base", nullptr, M(rec_free_base), sizeof(Recorded), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *derived_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("object_test_derived", nullptr, M(rec_free_derived), sizeof(Recorded), nullptr, 0);
        // The handler takes raw pointers rather than atoms, hence A_CANT.
        class_addmethod(k, M(rec_notify), "notify", A_CANT, 0);
        // The link is set by hand before registration, and calling base_class() here makes sure
        // the base exists first.
        k->superclass = base_class();
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A subclass that inherited its base's free method (as class_subclass
// gives it one when it has none).
kivclass *inheriting_class()
{
    static kivclass *c = [] {
        // Names the same free method as its superclass, which is the situation that
        // InheritedFreeMethodIsCalledOnce needs.
        kivclass *k = class_new("object_test_inheriting", nullptr, M(rec_free_base), sizeof(Recorded), nullptr, 0);
        k->superclass = base_class();
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(ObjectLife, FreeStepsRunInOrder)
{
    auto *x = reinterpret_cast<Recorded *>(object_alloc(derived_class()));
    ASSERT_NE(x, nullptr);
    // Hear its own notifications, as a registered object attached to itself.
    ASSERT_NE(object_obex_enforce(x), nullptr);
    obex_mobex(object_obex_get(x))->flags |= OBEX_FLAG_AUTOSTIMULATE;
    // The store takes over the marker. The test never frees it, and its "store value freed" entry
    // shows when the store is emptied.
    object_obex_store(x, gensym("kept"), object_alloc(marker_class()));
    auto *port = reinterpret_cast<Port *>(object_alloc(port_class()));
    port->owner = &x->ob;
    // Hangs the port on the object as the head of its outlet list, so that freeing the object must
    // free the port too.
    x->ob.outlets = reinterpret_cast<struct outlet *>(port);

    // Drops whatever the set-up logged, so the expected list starts with the first step of the
    // free.
    g_steps.clear();
    long within_before = within_freeobject();
    freeobject(x);
    // Unregistering an object that hears itself tells it "free" even when
    // it was never registered.
    std::vector<std::string> expected = {"notify willfree", "notify free",       "free derived",
                                         "store present",   "free base",         "store value freed",
                                         "outlet freed"};
    // The derived free method runs before the base one, the store outlives both, and the outlets
    // go last. A free method may therefore still use stored values and outlets.
    EXPECT_EQ(g_steps, expected);
    // Whatever the free raised while it ran must be lowered again, so the value is compared with
    // the one taken before and not with a fixed 0.
    EXPECT_EQ(within_freeobject(), within_before);
}

TEST(ObjectLife, InheritedFreeMethodIsCalledOnce)
{
    object *x = object_alloc(inheriting_class());
    g_steps.clear();
    freeobject(x);
    // Class and superclass both hold this free method, yet a single entry is expected. A second
    // call would release the same instance's resources twice.
    EXPECT_EQ(g_steps, std::vector<std::string>{"free base"});
}

// A global, because the free method below is a captureless lambda and has no other way to hand its
// reading to the test.
long g_within_seen = 0;

TEST(ObjectLife, FreeMethodSeesTheFreeInProgress)
{
    // This class is never registered, so the test can free it at the end, after its one instance
    // is gone.
    kivclass *c = class_new("object_test_spy", nullptr,
                            M(+[](object *) { g_within_seen = within_freeobject(); }), sizeof(object),
                            nullptr, 0);
    g_within_seen = 0;
    freeobject(object_alloc(c));
    EXPECT_GT(g_within_seen, 0);
    class_free(c);
}

TEST(ObjectLife, DoubleFreeIsReportedWithoutACrash)
{
    object *x = object_alloc(base_class());
    freeobject(x);
    // Started after the first, valid free, so the recorder holds only the two bad calls. The
    // second of them passes null and prints as 0.
    PostRecorder rec;
    freeobject(x);
    freeobject(nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "freeobject: %lx: bad object", reinterpret_cast<unsigned long>(x));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{expected, "freeobject: 0: bad object"}));
    // Here the null pointer is checked through the returned error code; the posted texts were
    // already compared above.
    EXPECT_EQ(object_free(nullptr), KIV_ERR_INVALID_PTR);
}

// ---- creation by name ----

struct Made {
    // Must stay first, since the pointer from object_alloc is cast straight to Made.
    object ob;
    long n;
    symbol *s;
    void *p;
};

// Declared early because the constructors allocate from this class while the class itself names
// made_new as its constructor.
kivclass *made_class();

void *made_new(ptr_int n, symbol *s)
{
    auto *m = reinterpret_cast<Made *>(object_alloc(made_class()));
    m->n = n;
    m->s = s;
    return m;
}

// Keeps the first pointer as a number and the second as it is, so the test can tell whether both
// arrived unchanged and in order. The instance belongs to made_class, although the constructor is
// registered under another class.
void *made_new_pointers(void *a, void *b)
{
    auto *m = reinterpret_cast<Made *>(object_alloc(made_class()));
    m->p = b;
    m->n = reinterpret_cast<long>(a);
    return m;
}

kivclass *made_class()
{
    static kivclass *c = [] {
        // The number is required and the symbol optional: without a second atom the constructor
        // receives the empty symbol, and a symbol in the number's place is refused.
        kivclass *k = class_new("object_test_made", M(made_new), nullptr, sizeof(Made), nullptr, A_LONG, A_DEFSYM, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(ObjectLife, CreationByNameWithAtoms)
{
    // The class is built on first use, so it must be called once before anything looks it up by
    // name.
    made_class();
    atom av[2];
    atom_setlong(av, 12);
    atom_setsym(av + 1, gensym("hi"));
    auto *m = static_cast<Made *>(object_new_typed(gensym("nobox"), gensym("object_test_made"), 2, av));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n, 12);
    EXPECT_EQ(m->s, gensym("hi"));
    object_free(m);

    // A null namespace must find the class too. The count of 1 hides the second atom, which still
    // holds "hi", so s has to fall back to its default.
    m = static_cast<Made *>(object_new_typed(nullptr, gensym("object_test_made"), 1, av));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->s, gensym(""));
    object_free(m);

    PostRecorder rec;
    atom_setsym(av, gensym("notanumber"));
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("object_test_made"), 1, av), nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"bad arguments for message \"object_test_made\""});
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("object_test_nothing"), 0, nullptr), nullptr);
}

TEST(ObjectLife, CreationByNameWithPointers)
{
    static kivclass *c = [] {
        kivclass *k = class_new("object_test_pointers", M(made_new_pointers), nullptr, sizeof(Made), nullptr,
                                A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    (void)c;
    made_class();
    int marker = 0;
    // Arguments reach an A_CANT constructor as raw pointers. The 5 travels disguised as a pointer
    // and comes back in n.
    auto *m = static_cast<Made *>(
        object_new(gensym("nobox"), gensym("object_test_pointers"), reinterpret_cast<void *>(5), &marker));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n, 5);
    EXPECT_EQ(m->p, &marker);
    object_free(m);
    EXPECT_EQ(object_new(gensym("nobox"), gensym("object_test_absent")), nullptr);
}

// ---- box classes take the patcher and box being built ----

kivclass *box_class(const char *name, long flags)
{
    kivclass *k = class_new(name, nullptr, nullptr, sizeof(object), nullptr, 0);
    // Adds to the flags that class_new may have set instead of replacing them.
    k->flags |= flags;
    class_register(gensym("box"), k);
    return k;
}

TEST(ObjectLife, BoxObjectsTakeThePatcherAndTheFreshBox)
{
    static kivclass *plain = box_class("object_test_boxed", 0);
    static kivclass *ui = box_class("object_test_boxed_ui", CLASS_FLAG_UI);
    object *patcher = object_alloc(base_class());
    object *box = object_alloc(base_class());
    symbol *P = gensym("#P"), *B = gensym("#B");
    // The patcher and box being built are passed through these two global symbols, so they must be
    // bound before the allocation.
    P->thing = patcher;
    B->thing = box;

    // Raised for one allocation only: the first box object takes the box and lowers the flag, as
    // the next check shows.
    g_jnewobj_fresh_poundb = 1;
    object *x = object_alloc(plain);
    EXPECT_EQ(g_jnewobj_fresh_poundb, 0);
    object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, P, &found), 0);
    EXPECT_EQ(found, patcher);
    EXPECT_EQ(object_obex_lookup(x, B, &found), 0);
    EXPECT_EQ(found, box);

    object *later = object_alloc(plain);   // flag lowered: no box
    EXPECT_EQ(object_obex_lookup(later, B, &found), 0);
    // The lookup succeeds but yields null. Since found held the box just before, this also shows
    // that it was overwritten.
    EXPECT_EQ(found, nullptr);

    // A UI object gets no box even with the flag raised, but still lowers it, so the flag cannot
    // leak into the next allocation.
    g_jnewobj_fresh_poundb = 1;
    object *u = object_alloc(ui);
    EXPECT_EQ(object_obex_lookup(u, B, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(g_jnewobj_fresh_poundb, 0);

    // The symbols outlive this test. Left bound, they would offer freed objects to box objects
    // allocated later.
    P->thing = nullptr;
    B->thing = nullptr;
    // The patcher and box belong to their owners: freeing the objects
    // leaves them alive.
    object_free(x);
    object_free(later);
    object_free(u);
    EXPECT_EQ(patcher->magic, OB_MAGIC);
    object_free(patcher);
    object_free(box);
}

TEST(ObjectLife, UnzeroedClassKeepsHeaderSet)
{
    kivclass *k = class_new("object_test_nozero", nullptr, nullptr, sizeof(Made), nullptr, 0);
    // Without zeroing, the header fields hold whatever was in memory unless the allocation writes
    // them, so each one is checked. The flag must be set before the instance is made.
    k->flags |= CLASS_FLAG_NOZERO;
    object *x = object_alloc(k);
    EXPECT_EQ(x->magic, OB_MAGIC);
    EXPECT_EQ(x->messlist, k->messages + 1);
    EXPECT_EQ(x->inlets, nullptr);
    EXPECT_EQ(x->outlets, nullptr);
    object_free(x);
    class_free(k);
}

TEST(ObjectLife, InheritanceSlotAllocatesTheDerivedClass)
{
    // The slot works once. The next allocation of the base yields the derived class and empties
    // the slot, so the one after that is a plain base object again.
    class_inheritance_stack_set(derived_class());
    object *x = object_alloc(base_class());
    EXPECT_EQ(object_class(x), derived_class());
    EXPECT_EQ(class_inheritance_stack_get(), nullptr);
    object *y = object_alloc(base_class());
    EXPECT_EQ(object_class(y), base_class());
    g_steps.clear();
    object_free(x);
    object_free(y);
}

// ---- own methods and attributes ----

std::string g_said;
// Each handler appends its own tag, so the string shows both which method ran and in what order.
void *say_class(object *) { g_said += "class;"; return nullptr; }
void *say_own(object *) { g_said += "own;"; return nullptr; }

TEST(ObjectLife, OwnMethodsComeFirstForEveryInstance)
{
    kivclass *k = class_new("object_test_own", nullptr, nullptr, sizeof(object), nullptr, 0);
    class_addmethod(k, M(say_class), "hello", 0);
    ASSERT_EQ(class_register(gensym("nobox"), k), 0);
    object *a = object_alloc(k);
    object *b = object_alloc(k);
    // Only one instance gets the method, yet the flag is raised on the class, which affects the
    // lookup for its other instances as well.
    EXPECT_EQ(object_addmethod(a, M(say_own), "hello", 0), 0);
    EXPECT_TRUE(k->flags & CLASS_FLAG_OBJECT_METHOD);

    g_said.clear();
    typedmess(a, gensym("hello"), 0, nullptr);
    typedmess(b, gensym("hello"), 0, nullptr);
    object_method(a, gensym("hello"));
    // The middle entry comes from the other instance, which must still reach the class method. The
    // last one shows that an untyped call prefers the own method too.
    EXPECT_EQ(g_said, "own;class;own;");
    EXPECT_EQ(object_method(b, gensym("absent")), nullptr);

    // Deleting the own method uncovers the class method again. Deleting from the other instance
    // fails, because it never had one of its own.
    EXPECT_EQ(object_deletemethod(a, gensym("hello")), 0);
    g_said.clear();
    typedmess(a, gensym("hello"), 0, nullptr);
    EXPECT_EQ(g_said, "class;");
    EXPECT_EQ(object_deletemethod(b, gensym("hello")), KIV_ERR_GENERIC);
    EXPECT_EQ(object_addmethod(nullptr, M(say_own), "x", 0), KIV_ERR_INVALID_PTR);
    object_free(a);
    object_free(b);
}

void *direct_class(object *, void *) { g_said += "direct;"; return nullptr; }
void *anything_class(object *, symbol *, long, atom *) { g_said += "anything;"; return nullptr; }

// One instance with methods of its own changes how every instance is looked
// up, not what a typed call of a direct method answers.
TEST(ObjectLife, ADirectMethodStaysRefusedByTypedCallsOnceInstancesHaveOwnMethods)
{
    kivclass *k = class_new("object_test_owndirect", nullptr, nullptr, sizeof(object), nullptr, 0);
    class_addmethod(k, M(direct_class), "peek", A_CANT, 0);
    // Present as a possible fallback: a refused typed call must not end up here, or "anything;"
    // would show in the text.
    class_addmethod(k, M(anything_class), "anything", A_GIMME, 0);
    ASSERT_EQ(class_register(gensym("nobox"), k), 0);
    object *a = object_alloc(k);
    object *b = object_alloc(k);
    // The first pass runs before any instance has its own method, the second after one has been
    // added to a alone. Both instances must answer alike each time: -1 for the typed call, and
    // only "direct;" from the untyped one.
    for (bool own : {false, true}) {
        if (own)
            ASSERT_EQ(object_addmethod(a, M(say_own), "hello", 0), 0);
        for (object *o : {a, b}) {
            g_said.clear();
            atom rv;
            EXPECT_EQ(object_method_typed(o, gensym("peek"), 0, nullptr, &rv), -1) << own;
            object_method(o, gensym("peek"), nullptr);
            EXPECT_EQ(g_said, "direct;") << own;
        }
    }
    object_free(a);
    object_free(b);
}

struct Attr {
    object ob;
    symbol *name;
};

kivclass *attr_class();

void *attr_getname(Attr *x) { return x->name; }

Attr *attr_new(const char *name)
{
    auto *a = reinterpret_cast<Attr *>(object_alloc(attr_class()));
    a->name = gensym(name);
    return a;
}

// A bare attribute type: it answers its name, can be cloned, and logs its name when freed, so the
// tests can see who ends its life and when.
kivclass *attr_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("object_test_attr", nullptr,
                                M(+[](Attr *a) { g_steps.push_back(std::string("attr freed ") + a->name->name); }),
                                sizeof(Attr), nullptr, 0);
        class_addmethod(k, M(attr_getname), "getname", A_CANT, 0);
        class_addmethod(k, M(object_clone_generic), "object_clone", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Treats any non-null data as an Attr, so it fits only messages that carry an attribute or
// nothing. The free messages carry nothing and are logged without a suffix.
void *heard(Recorded *, symbol *, symbol *msg, void *, void *data)
{
    std::string text = msg->name;
    if (data)
        text += std::string(" ") + static_cast<Attr *>(data)->name->name;
    g_steps.push_back(text);
    return nullptr;
}

TEST(ObjectLife, OwnAttributesAreAddedReplacedAndDeleted)
{
    static kivclass *k = [] {
        kivclass *c = class_new("object_test_attrowner", nullptr, nullptr, sizeof(Recorded), nullptr, 0);
        class_addmethod(c, M(heard), "notify", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    object *x = object_alloc(k);
    object_obex_enforce(x);
    obex_mobex(object_obex_get(x))->flags |= OBEX_FLAG_AUTOSTIMULATE;
    g_steps.clear();
    Attr *color = attr_new("color");
    EXPECT_EQ(object_addattr(x, &color->ob), 0);
    EXPECT_EQ(object_addattr(x, &attr_new("color")->ob), 0);  // replaces (and frees) the first
    EXPECT_EQ(object_addattr(x, &attr_new("size")->ob), 0);
    object *table = nullptr;
    ASSERT_EQ(object_obex_lookup(x, gensym("attributes"), &table), 0);
    // Two and not three, because the second "color" took the place of the first. The table belongs
    // to the object and is not freed here.
    EXPECT_EQ(hashtab_getsize(reinterpret_cast<_hashtab *>(table)), 2);

    EXPECT_EQ(object_deleteattr(x, gensym("size")), 0);
    // An unknown name also answers 0, but sends no message and frees nothing.
    EXPECT_EQ(object_deleteattr(x, gensym("unknown")), 0);
    std::vector<std::string> expected = {"attr_added color", "attr freed color", "attr_added color",
                                         "attr_added size",  "attr_deleted size", "attr freed size"};
    // On a replacement the old attribute is freed before the new one is announced. On a deletion
    // the message comes first, so listeners can still read the attribute.
    EXPECT_EQ(g_steps, expected);
    EXPECT_EQ(hashtab_getsize(reinterpret_cast<_hashtab *>(table)), 1);
    EXPECT_EQ(object_addattr(x, nullptr), KIV_ERR_INVALID_PTR);
    g_steps.clear();
    object_free(x);
    // The remaining attribute is freed with its owner, after both notifications have gone out.
    EXPECT_EQ(g_steps, (std::vector<std::string>{"willfree", "free", "attr freed color"}));
}

TEST(ObjectLife, ValueOfRefusesMissingArguments)
{
    object *x = object_alloc(base_class());
    EXPECT_EQ(object_setvalueof(x, 0, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(object_getvalueof(x, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(object_getvalueof_default(x, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    atom one;
    // Offers room for one atom. The pointer must come back unchanged, which shows that the value
    // was written in place and not into new memory.
    atom *av = &one;
    long ac = 1;
    EXPECT_EQ(object_getvalueof_default(x, &ac, &av), 0);
    EXPECT_EQ(av, &one);
    EXPECT_STREQ(atom_getsym(&one)->name, "object (object_test_base)");
    EXPECT_EQ(object_classname(nullptr), gensym(""));
    EXPECT_TRUE(object_classname_compare(x, gensym("object_test_base")));
    EXPECT_FALSE(object_classname_compare(x, nullptr));
    object_free(x);
}

TEST(ObjectLife, ObjectsMadeAndFreedOnSeveralThreads)
{
    // Registers the class before the threads start, so that they only have to look it up.
    made_class();
    constexpr int kThreads = 4, kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; i++) {
                atom a;
                atom_setlong(&a, i);
                auto *m = static_cast<Made *>(object_new_typed(gensym("nobox"), gensym("object_test_made"), 1, &a));
                object_obex_storelong(m, gensym("round"), i);
                object_sticky(m, gensym("methods_like"), gensym("k"), object_alloc(made_class()));
                // No round number is negative, so a lookup that fails to write its result cannot
                // pass the check below.
                atom_long back = -1;
                object_obex_lookuplong(m, gensym("round"), &back);
                if (back != i || m->n != i)
                    ADD_FAILURE() << "round " << i;
                object_free(m);
            }
        });
    }
    // The vector's threads must be joined before it is destroyed, since destroying a running
    // std::thread ends the program.
    for (auto &t : threads)
        t.join();
}

} // namespace
