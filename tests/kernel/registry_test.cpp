// The registry: registering and taken names, unique names and their reuse,
// attaching and subscribing, the order of notifications, single-symbol
// names, reference counts against the free path, and registering while
// another thread frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "data/linklist.h"
#include "support/kernel_fixture.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// A recorded event: "<receiver> <what> <sender>".
std::vector<std::string> g_log;

struct Item {
    object ob;
    void *obex;   // extension store at a positive offset
    const char *label;
};

std::string label_of(void *x)
{
    if (!x)
        return "null";
    auto *o = static_cast<object *>(x);
    if (o->magic != OB_MAGIC)
        return "dead";
    const char *l = reinterpret_cast<Item *>(o)->label;
    return l ? l : "?";
}

void *item_notify(Item *x, symbol *name, symbol *msg, void *sender, void *data)
{
    std::string line = label_of(x) + " " + msg->name + " from " + label_of(sender);
    if (name)
        line += std::string(" as ") + name->name;
    if (data)
        line += " data " + label_of(data);
    g_log.push_back(line);
    return nullptr;
}

void item_free(Item *x)
{
    g_log.push_back(label_of(x) + " freed");
}

Item *item_newcopy(Item *x);

kivclass *make_item_class(const char *name, const char *name_space, long flags)
{
    kivclass *k = class_new(name, nullptr, M(item_free), sizeof(Item), nullptr, 0);
    class_obexoffset_set(k, offsetof(Item, obex));
    class_addmethod(k, M(item_notify), "notify", A_CANT, 0);
    class_addmethod(k, M(item_newcopy), "newcopy", A_CANT, 0);
    k->flags |= flags;
    class_register(gensym(name_space), k);
    return k;
}

kivclass *item_class()
{
    static kivclass *c = make_item_class("registry_test_item", "nobox", 0);
    return c;
}

kivclass *other_class()
{
    static kivclass *c = make_item_class("registry_test_other", "nobox", 0);
    return c;
}

object *item(const char *label, kivclass *c = nullptr)
{
    auto *x = reinterpret_cast<Item *>(object_alloc(c ? c : item_class()));
    x->label = label;
    return &x->ob;
}

Item *item_newcopy(Item *x)
{
    std::string *copy = new std::string(std::string(x->label) + "'");
    static std::vector<std::unique_ptr<std::string>> labels;
    labels.emplace_back(copy);
    return reinterpret_cast<Item *>(item(copy->c_str(), object_class(x)));
}

mobex *block(object *x)
{
    return obex_mobex(object_obex_get(x));
}

symbol *S(const char *s)
{
    return gensym(s);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    void TearDown() override { g_debug_restore(); }
    static void g_debug_restore() { g_kiv_debug = 0; }
};

// ------------------------------------------------------------- taken names

TEST_F(Registry, TakenNameGivesTheObjectThereOrNullForAnotherClass)
{
    object *a = item("a");
    ASSERT_EQ(object_register(S("nobox"), S("reg_taken"), a), a);

    // Same class: the second object is freed, the first comes back with
    // both counts raised.
    object *b = item("b");
    EXPECT_EQ(object_register(S("nobox"), S("reg_taken"), b), a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"b freed"}));
    EXPECT_EQ(block(a)->refcount, 2);
    EXPECT_EQ(object_registry_refcount(a), 2);

    // Another class: freed, and nothing comes back.
    g_log.clear();
    object *c = item("c", other_class());
    EXPECT_EQ(object_register(S("nobox"), S("reg_taken"), c), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"c freed"}));
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_taken")), a);

    // Two registrations are given back one at a time.
    g_log.clear();
    object *watcher = item("watcher");
    object_attach(S("nobox"), S("reg_taken"), watcher);
    EXPECT_EQ(object_unregister(a), KIV_ERR_GENERIC);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_taken")), a);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(object_unregister(a), KIV_ERR_NONE);
    EXPECT_EQ(g_log, (std::vector<std::string>{"watcher free from a as reg_taken"}));
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_taken")), nullptr);
    EXPECT_EQ(object_findregisteredbyptr(nullptr, nullptr, a), KIV_ERR_GENERIC);
    freeobject(a);
    freeobject(watcher);
}

TEST_F(Registry, SameObjectTwiceUnderOneNameCountsTwice)
{
    object *a = item("a");
    ASSERT_EQ(object_register(S("nobox"), S("reg_twice"), a), a);
    ASSERT_EQ(object_register(S("nobox"), S("reg_twice"), a), a);
    EXPECT_EQ(object_registry_refcount(a), 2);
    // The entry shows its count as an attribute users can neither get nor set.
    reg_object *r = object_findregistered_regob(S("nobox"), S("reg_twice"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(object_attr_getlong(&r->ob, S("refcount")), 2);
    EXPECT_FALSE(object_attr_usercanget(&r->ob, S("refcount")));
    EXPECT_FALSE(object_attr_usercanset(&r->ob, S("refcount")));
    // The first free gives back one registration and keeps the object
    // alive without telling it "willfree".
    object_attach(S("nobox"), S("reg_twice"), a);
    freeobject(a);
    EXPECT_EQ(g_log, std::vector<std::string>{});
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_twice")), a);
    freeobject(a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a willfree from a as reg_twice",
                                               "a free from a as reg_twice", "a freed"}));
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_twice")), nullptr);
}

TEST_F(Registry, RefusedAndSpecialNames)
{
    PostRecorder rec;
    object *a = item("a");

    // The single-symbol form is reserved.
    EXPECT_EQ(object_register(S("nobox"), S("obj:nobox:x"), a), a);
    EXPECT_EQ(object_findregisteredbyptr(nullptr, nullptr, a), KIV_ERR_GENERIC);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "object_register: trying to register object using single symbol "
                               "registered object syntax obj:nobox:x"}));

    // A null namespace registers in "nobox"; a lookup with it finds nothing.
    ASSERT_EQ(object_register(nullptr, S("reg_nullns"), a), a);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_nullns")), a);
    EXPECT_EQ(object_findregistered(nullptr, S("reg_nullns")), nullptr);
    EXPECT_EQ(object_findregistered(S(""), S("reg_nullns")), nullptr);
    symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, a), KIV_ERR_NONE);
    EXPECT_EQ(ns, S("nobox"));
    EXPECT_EQ(name, S("reg_nullns"));

    // Another namespace is refused and the registration stays.
    rec.clear();
    EXPECT_EQ(object_register(S("box"), S("reg_nullns"), a), nullptr);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "object_register: object already registered in nobox, cannot "
                               "reregister in box"}));
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_nullns")), a);

    // The empty symbol unregisters.
    EXPECT_EQ(object_register(S("nobox"), S(""), a), a);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_nullns")), nullptr);
    freeobject(a);
}

TEST_F(Registry, NewNameMovesOrCopiesASharedRegistration)
{
    object *a = item("a");
    ASSERT_EQ(object_register(S("nobox"), S("reg_old"), a), a);
    EXPECT_EQ(object_register(S("nobox"), S("reg_new"), a), a);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_old")), nullptr);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_new")), a);

    // Held twice under its name: the name stays with the object and a
    // "newcopy" of it takes the new name.
    object *b = item("b");
    ASSERT_EQ(object_register(S("nobox"), S("reg_shared"), b), b);
    ASSERT_EQ(object_register(S("nobox"), S("reg_shared"), b), b);
    object *copy = object_register(S("nobox"), S("reg_other"), b);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, b);
    EXPECT_EQ(label_of(copy), "b'");
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_shared")), b);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_other")), copy);

    // The name taken by another class leaves a still-held object alone.
    object *c = item("c", other_class());
    ASSERT_EQ(object_register(S("nobox"), S("reg_foreign"), c), c);
    ASSERT_EQ(object_register(S("nobox"), S("reg_shared"), b), b);
    g_log.clear();
    EXPECT_EQ(object_register(S("nobox"), S("reg_foreign"), b), nullptr);
    EXPECT_EQ(g_log, std::vector<std::string>{});
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_shared")), b);

    for (object *x : {a, copy, c})
        freeobject(x);
    while (object_findregistered(S("nobox"), S("reg_shared")))
        freeobject(b);
}

// ------------------------------------------------------------- unique names

TEST_F(Registry, UniqueNamesHaveTheirForm)
{
    // Names other tests of this program released may wait in the reuse
    // pool, and come back first while more than REG_UNIQUE_POOL_REUSE - 1
    // wait. Each one handed out shortens the pool and this thread releases
    // none meanwhile, so fresh names follow; the reused ones have the form
    // too. The debug post tells a reused name from a fresh one.
    g_kiv_debug = 1;
    PostRecorder rec;
    auto draw = [&rec](bool *reused) {
        rec.clear();
        symbol *s = symbol_unique();
        auto texts = rec.texts();
        *reused = std::find(texts.begin(), texts.end(),
                            std::string("symbol_unique: reusing ") + s->name) != texts.end();
        return s;
    };
    std::vector<symbol *> drawn;
    bool reused = true;
    for (long i = 0; reused; i++) {
        ASSERT_LT(i, 10L * REG_UNIQUE_POOL_REUSE) << "the reuse pool never ran below its mark";
        drawn.push_back(draw(&reused));
    }
    symbol *u1 = drawn.back();
    symbol *u2 = draw(&reused);
    EXPECT_FALSE(reused) << u2->name << " reused with the pool below its mark";
    drawn.push_back(u2);
    g_kiv_debug = 0;
    EXPECT_NE(u1, u2);
    for (symbol *u : drawn) {
        EXPECT_EQ(std::strlen(u->name), 10u) << u->name;
        EXPECT_TRUE(symbol_is_unique(u)) << u->name;
    }
    // The six counter digits of fresh names count up by one.
    EXPECT_EQ(std::stol(u2->name + 4), std::stol(u1->name + 4) + 1);

    struct Case {
        const char *text;
        long unique;
    } cases[] = {
        {"u123456789", 1}, {"u000000001", 1}, {"u12345678", 0},  {"u1234567890", 0},
        {"x123456789", 0}, {"u12345678a", 0}, {"U123456789", 0}, {"u", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(symbol_is_unique(gensym(c.text)), c.unique) << c.text;
    EXPECT_EQ(symbol_is_unique(nullptr), 0);
}

TEST_F(Registry, ReleasedUniqueNamesAreReusedOldestFirstAfter10001)
{
    // Registered with fresh names first, then all released: the pool fills
    // in release order.
    constexpr int kCount = REG_UNIQUE_POOL_REUSE;
    std::vector<object *> objs;
    std::vector<symbol *> names;
    for (int i = 0; i < kCount; i++) {
        object *x = item("u");
        ASSERT_EQ(object_register(S("reg_unique"), nullptr, x), x);
        symbol *ns = nullptr, *name = nullptr;
        ASSERT_EQ(object_findregisteredbyptr(&ns, &name, x), 0);
        objs.push_back(x);
        names.push_back(name);
    }
    std::set<symbol *> released;
    for (int i = 0; i < kCount - 1; i++) {
        ASSERT_EQ(object_unregister(objs[i]), 0);
        released.insert(names[i]);
    }
    // 10000 waiting: still a fresh name.
    symbol *fresh = symbol_unique();
    EXPECT_EQ(released.count(fresh), 0u);
    // Released twice, a name waits once.
    g_kiv_debug = 1;
    {
        PostRecorder rec;
        ASSERT_EQ(object_unregister(objs[kCount - 1]), 0);
        EXPECT_EQ(rec.texts().back(),
                  std::string("object_unregister: slating unique sym ") + names[kCount - 1]->name +
                      " for reuse");
        rec.clear();
        // The 10001st release: the oldest comes back. Names other tests of
        // this program released earlier are older still and come first.
        symbol *reused = nullptr;
        for (int i = 0; i <= kCount && reused != names[0]; i++) {
            reused = symbol_unique();
            ASSERT_TRUE(reused == names[0] || released.count(reused) == 0)
                << "one of ours came back before the oldest of ours";
        }
        EXPECT_EQ(reused, names[0]);
        EXPECT_EQ(rec.texts().back(), std::string("symbol_unique: reusing ") + names[0]->name);
    }
    g_kiv_debug = 0;
    // Down to 10000 waiting: fresh again.
    EXPECT_EQ(released.count(symbol_unique()), 0u);
    for (object *x : objs)
        freeobject(x);
}

// ------------------------------------------------------------- attaching

TEST_F(Registry, AttachAndDetachByNameAndByPointer)
{
    object *server = item("server");
    object *client = item("client");
    // Nothing registered: nothing remembered.
    EXPECT_EQ(object_attach(S("nobox"), S("reg_attach"), client), nullptr);
    ASSERT_EQ(object_register(S("nobox"), S("reg_attach"), server), server);
    object_notify(server, S("hello"), nullptr);
    EXPECT_TRUE(g_log.empty());

    // Twice attached, stored once.
    EXPECT_EQ(object_attach(S("nobox"), S("reg_attach"), client), server);
    EXPECT_EQ(object_attach(S("nobox"), S("reg_attach"), client), server);
    object_notify(server, S("hello"), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"client hello from server as reg_attach"}));
    EXPECT_EQ(block(client)->servercount, 1);
    EXPECT_EQ(block(client)->server, server);

    // A second server turns the client's storage into a list.
    object *server2 = item("server2");
    ASSERT_EQ(object_register(S("nobox"), S("reg_attach2"), server2), server2);
    EXPECT_EQ(object_attach_byptr(client, server2), 0);
    EXPECT_EQ(block(client)->servercount, 2);
    EXPECT_EQ(linklist_getsize(static_cast<_linklist *>(block(client)->server)), 2);

    // Detached by pointer, by name; a detached client detaches again to 0.
    EXPECT_EQ(object_detach_byptr(client, server), 0);
    EXPECT_EQ(block(client)->servercount, 1);
    EXPECT_EQ(block(client)->server, server2);
    EXPECT_EQ(object_detach(S("nobox"), S("reg_attach2"), client), 0);
    EXPECT_EQ(block(client)->servercount, 0);
    EXPECT_EQ(object_detach(S("nobox"), S("reg_attach2"), client), 0);
    EXPECT_EQ(object_detach(S("nobox"), S("reg_nothing_here"), client), KIV_ERR_GENERIC);
    EXPECT_FALSE(block(server)->flags & OBEX_FLAG_HASCLIENTS);
    g_log.clear();
    object_notify(server, S("hello"), nullptr);
    object_notify(server2, S("hello"), nullptr);
    EXPECT_TRUE(g_log.empty());

    // A server that never had clients answers -1.
    object *lonely = item("lonely");
    ASSERT_EQ(object_register(S("nobox"), S("reg_lonely"), lonely), lonely);
    EXPECT_EQ(object_detach(S("nobox"), S("reg_lonely"), client), KIV_ERR_GENERIC);

    for (object *x : {server, server2, lonely, client})
        freeobject(x);
}

TEST_F(Registry, AttachByPointerNeedsARegisteredObject)
{
    PostRecorder rec;
    object *x = item("x");
    object *client = item("client", other_class());
    EXPECT_EQ(object_attach_byptr(client, x), KIV_ERR_GENERIC);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "object_attach_byptr: registry_test_item is not registered. "
                               "trying to attach registry_test_other"}));
    EXPECT_EQ(object_detach_byptr(client, x), KIV_ERR_GENERIC);

    // ..._register gives it a unique name first.
    EXPECT_EQ(object_attach_byptr_register(client, x, S("reg_space")), 0);
    symbol *ns = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, x), 0);
    EXPECT_EQ(ns, S("reg_space"));
    EXPECT_TRUE(symbol_is_unique(name));
    object_notify(x, S("ping"), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{std::string("client ping from x as ") + name->name}));
    freeobject(client);
    freeobject(x);
}

TEST_F(Registry, FreedServerAndFreedClientLeaveNoTrace)
{
    object *server = item("server");
    object *other = item("other");
    object *client = item("client");
    ASSERT_EQ(object_register(S("nobox"), S("reg_fs1"), server), server);
    ASSERT_EQ(object_register(S("nobox"), S("reg_fs2"), other), other);
    object_attach_byptr(client, server);
    object_attach_byptr(client, other);

    // The server's clients hear it go and lose it from their servers.
    freeobject(server);
    EXPECT_EQ(g_log, (std::vector<std::string>{"client willfree from server as reg_fs1",
                                               "client free from server as reg_fs1",
                                               "server freed"}));
    EXPECT_EQ(block(client)->servercount, 1);
    EXPECT_EQ(block(client)->server, other);

    // A freed client is detached from the servers it still has.
    g_kiv_debug = 1;
    PostRecorder rec;
    freeobject(client);
    EXPECT_EQ(rec.texts().at(0),
              "warning: object " + std::string([&] {
                  char t[32];
                  std::snprintf(t, sizeof t, "%p", static_cast<void *>(client));
                  return std::string(t);
              }()) + " was freed but was still attached to 1 registered object(s)");
    g_kiv_debug = 0;
    EXPECT_FALSE(block(other)->flags & OBEX_FLAG_HASCLIENTS);
    g_log.clear();
    object_notify(other, S("ping"), nullptr);
    EXPECT_TRUE(g_log.empty());
    freeobject(other);
}

// ------------------------------------------------------------- subscribing

TEST_F(Registry, SubscribingBeforeRegistering)
{
    object *client = item("client");
    EXPECT_EQ(object_subscribe(S("nobox"), S("reg_later"), S("registry_test_item"), client), nullptr);
    EXPECT_EQ(object_subscribe(S("nobox"), S("reg_later"), nullptr, client), nullptr);  // already

    // Another class registers: the filter keeps the client out.
    object *foreign = item("foreign", other_class());
    ASSERT_EQ(object_register(S("nobox"), S("reg_later"), foreign), foreign);
    object_notify(foreign, S("ping"), nullptr);
    EXPECT_TRUE(g_log.empty());
    freeobject(foreign);
    g_log.clear();

    // A matching class: attached at once, and every client is told.
    object *x = item("x");
    ASSERT_EQ(object_register(S("nobox"), S("reg_later"), x), x);
    EXPECT_EQ(g_log, (std::vector<std::string>{"client subscribe_attach from x as reg_later data x"}));
    g_log.clear();
    object_notify(x, S("ping"), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"client ping from x as reg_later"}));

    // Subscribing to what is there: attached, and told alone.
    g_log.clear();
    object *second = item("second", other_class());
    EXPECT_EQ(object_subscribe(S("nobox"), S("reg_later"), S("no_such_class"), second), x);
    EXPECT_EQ(g_log, (std::vector<std::string>{"second subscribe_attach from x as reg_later data x"}));

    EXPECT_EQ(object_unsubscribe(S("nobox"), S("reg_later"), nullptr, client), 0);
    EXPECT_EQ(object_unsubscribe(S("nobox"), S("reg_later"), nullptr, client), KIV_ERR_GENERIC);
    EXPECT_EQ(object_unsubscribe(S("nobox"), S("reg_later"), nullptr, second), 0);
    EXPECT_EQ(object_unsubscribe(S("nobox"), S("reg_later"), nullptr, nullptr), KIV_ERR_GENERIC);
    g_log.clear();
    object_notify(x, S("ping"), nullptr);
    EXPECT_TRUE(g_log.empty());

    // Gone for good: a later registration attaches nobody.
    freeobject(x);
    g_log.clear();
    object *y = item("y");
    ASSERT_EQ(object_register(S("nobox"), S("reg_later"), y), y);
    EXPECT_TRUE(g_log.empty());
    for (object *o : {y, client, second})
        freeobject(o);
}

// ------------------------------------------------------------- notifying

TEST_F(Registry, NotificationReachesSelfThenClientsThenTheBox)
{
    static kivclass *boxed = make_item_class("registry_test_boxed", "box", 0);
    static kivclass *ui = make_item_class("registry_test_ui", "box", CLASS_FLAG_UI);
    ASSERT_TRUE(boxed->flags & CLASS_FLAG_BOX);

    object *box = item("box");
    object *boxwatcher = item("boxwatcher");
    ASSERT_EQ(object_register(S("nobox"), S("reg_thebox"), box), box);
    object_attach(S("nobox"), S("reg_thebox"), boxwatcher);

    for (kivclass *c : {boxed, ui}) {
        g_log.clear();
        object *x = item("x", c);
        object_obex_store(x, S("#B"), box);
        ASSERT_EQ(object_register(S("box"), S("reg_sender"), x), x);
        object *client = item("client");
        object_attach(S("box"), S("reg_sender"), client);
        object_attach(S("box"), S("reg_sender"), x);   // hears itself
        EXPECT_EQ(object_notify(x, S("changed"), box), 0);
        std::vector<std::string> expected = {"x changed from x as reg_sender data box",
                                             "client changed from x as reg_sender data box"};
        if (c == boxed)
            expected.push_back("boxwatcher changed from box as reg_thebox data box");
        EXPECT_EQ(g_log, expected) << c->name->name;

        // Only the named client is told by object_notify_specific.
        g_log.clear();
        EXPECT_EQ(object_notify_specific(x, S("just"), nullptr, boxwatcher), 0);
        EXPECT_EQ(g_log, (std::vector<std::string>{"boxwatcher just from x as reg_sender"}));
        freeobject(x);
        freeobject(client);
    }
    EXPECT_EQ(object_notify(nullptr, S("x"), nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(object_notify_specific(nullptr, S("x"), nullptr, box), KIV_ERR_GENERIC);
    freeobject(box);
    freeobject(boxwatcher);
}

// An object made in a patcher whose class keeps its store in the inlet
// list: its patcher, box and scheduler are answered, replaced and its box
// told of its notices alike before it has a store and after one is made.
TEST_F(Registry, ABoxObjectKeepsItsOwnersBeforeAndAfterItHasAStore)
{
    static kivclass *inlist = [] {
        kivclass *k = class_new("registry_test_inlist", nullptr, M(item_free), sizeof(Item), nullptr, 0);
        class_addmethod(k, M(item_notify), "notify", A_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    object *patcher = item("patcher"), *box = item("box"), *other = item("other");
    object *sched = item("sched"), *boxwatcher = item("boxwatcher");
    ASSERT_EQ(object_register(S("nobox"), S("reg_inlistbox"), box), box);
    object_attach(S("nobox"), S("reg_inlistbox"), boxwatcher);

    S("#P")->thing = patcher;
    S("#B")->thing = box;
    g_jnewobj_fresh_poundb = 1;
    object *x = item("x", inlist);
    S("#B")->thing = nullptr;
    object *outside = item("outside", inlist);   // no fresh box: only the patcher
    S("#P")->thing = nullptr;
    object *loose = item("loose", inlist);       // made outside any patcher

    auto owners = [](object *o) {
        std::vector<std::string> v;
        for (const char *k : {"#P", "#B", "#S"}) {
            object *found = nullptr;
            v.push_back(object_obex_lookup(o, S(k), &found) == 0 ? label_of(found) : "none");
        }
        return v;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(owners(outside), (Names{"patcher", "null", "null"}));
    EXPECT_EQ(owners(loose), (Names{"none", "none", "none"}));

    EXPECT_EQ(object_obex_store(x, S("#S"), sched), 0);
    for (bool stored : {false, true}) {
        if (stored) // its first entry of another key makes its store
            ASSERT_EQ(object_obex_storelong(x, S("reg_kept"), 7), 0);
        EXPECT_EQ(owners(x), (Names{"patcher", "box", "sched"})) << stored;
        g_log.clear();
        EXPECT_EQ(object_notify(x, S("changed"), nullptr), 0);
        EXPECT_EQ(g_log, (Names{"boxwatcher changed from box as reg_inlistbox"})) << stored;
    }
    atom_long kept = 0;
    EXPECT_EQ(object_obex_lookuplong(x, S("reg_kept"), &kept), 0);
    EXPECT_EQ(kept, 7);
    EXPECT_EQ(object_obex_store(outside, S("#B"), other), 0);
    EXPECT_EQ(owners(outside), (Names{"patcher", "other", "null"}));

    // The owners belong to their owners: freeing the objects leaves them.
    for (object *o : {x, outside, loose})
        freeobject(o);
    for (object *o : {patcher, box, other, sched})
        EXPECT_EQ(o->magic, OB_MAGIC);
    for (object *o : {patcher, box, other, sched, boxwatcher})
        freeobject(o);
}

TEST_F(Registry, ClientsMayDetachWhileNotified)
{
    // Each client detaches itself when told; all are told once.
    static kivclass *leaving = [] {
        kivclass *k = class_new("registry_test_leaving", nullptr, nullptr, sizeof(Item), nullptr, 0);
        class_obexoffset_set(k, offsetof(Item, obex));
        class_addmethod(k,
                        M(+[](Item *x, symbol *, symbol *msg, object *sender, void *) -> void * {
                            g_log.push_back(label_of(x) + " " + msg->name);
                            object_detach_byptr(&x->ob, sender);
                            return nullptr;
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *server = item("server");
    ASSERT_EQ(object_register(S("nobox"), S("reg_leaving"), server), server);
    std::vector<object *> clients;
    for (int i = 0; i < 20; i++) {
        clients.push_back(item("c", leaving));
        object_attach_byptr(clients.back(), server);
    }
    object_notify(server, S("bye"), nullptr);
    EXPECT_EQ(g_log.size(), 20u);
    g_log.clear();
    object_notify(server, S("bye"), nullptr);
    EXPECT_TRUE(g_log.empty());
    for (object *c : clients)
        freeobject(c);
    freeobject(server);
}

// ------------------------------------------------------------- single symbols

struct Receiver {
    object ob;
    void *obex;
};

std::vector<std::string> g_received;

void *receiver_item(Receiver *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++)
        line += std::string(" ") + (av[i].type == A_SYM ? av[i].value.sym->name : "#");
    g_received.push_back(line);
    return nullptr;
}

TEST_F(Registry, SingleSymbolNames)
{
    PostRecorder rec;
    object *x = item("x");
    ASSERT_EQ(object_register(S("reg_ns"), S("a:b"), x), x);
    EXPECT_EQ(reg_object_singlesym(S("reg_ns"), S("a:b")), S("obj:reg_ns:a:b"));
    EXPECT_EQ(reg_object_singlesym(S("reg_ns"), S("nothing")), nullptr);

    struct Case {
        const char *text;
        kiv_err err;
        const char *ns, *name;
    } cases[] = {
        {"obj:reg_ns:a:b", 0, "reg_ns", "a:b"},
        {"obj:reg_ns:nothing", -1, nullptr, nullptr},
        {"obj:reg_ns", -1, nullptr, nullptr},
        {"obk:reg_ns:a:b", -1, nullptr, nullptr},
        {"obj::a:b", -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        symbol *ns = S("junk"), *name = S("junk");
        EXPECT_EQ(reg_object_singlesym_split(S(c.text), &ns, &name), c.err) << c.text;
        EXPECT_EQ(ns, c.ns ? S(c.ns) : nullptr) << c.text;
        EXPECT_EQ(name, c.name ? S(c.name) : nullptr) << c.text;
    }
    // Longer parts are refused rather than cut.
    std::string longname(REG_SINGLESYM_MAX + 1, 'n');
    EXPECT_EQ(reg_object_singlesym_split(S(("obj:reg_ns:" + longname).c_str()), nullptr, nullptr), -1);

    // Lookups accept the single symbol of their own namespace only.
    EXPECT_EQ(object_findregistered(S("reg_ns"), S("obj:reg_ns:a:b")), x);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{});
    EXPECT_EQ(object_findregistered(S("nobox"), S("obj:reg_ns:a:b")), nullptr);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "object_findregistered: looking for single sym registered object "
                               "obj:reg_ns:a:b in namespace:nobox, but found in reg_ns"}));

    // A message named by the single symbol reaches the receiver's method
    // named after the registered object's class, with the name.
    static kivclass *rc = [] {
        kivclass *k = class_new("registry_test_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        class_addmethod(k, M(receiver_item), "registry_test_item", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *r = object_alloc(rc);
    g_received.clear();
    typedmess(r, S("obj:reg_ns:a:b"), 0, nullptr);
    EXPECT_EQ(g_received, (std::vector<std::string>{"registry_test_item a:b"}));
    freeobject(r);
    freeobject(x);
}

// A class named like a single symbol, whose object is registered under that
// name (or under the name of another such class), led the message lookup
// from the class name back to the same lookup until the stack overflowed.
TEST_F(Registry, SingleSymbolsThatNameTheirOwnClassDoNotLoop)
{
    object *self = item("self", make_item_class("obj:reg_loop:self", "nobox", 0));
    object *a = item("a", make_item_class("obj:reg_loop:b", "nobox", 0));
    object *b = item("b", make_item_class("obj:reg_loop:a", "nobox", 0));
    ASSERT_EQ(object_register(S("reg_loop"), S("self"), self), self);
    ASSERT_EQ(object_register(S("reg_loop"), S("a"), a), a);
    ASSERT_EQ(object_register(S("reg_loop"), S("b"), b), b);
    object *r = item("r");
    for (const char *sel : {"obj:reg_loop:self", "obj:reg_loop:a"}) {
        SCOPED_TRACE(sel);
        PostRecorder rec;
        EXPECT_EQ(typedmess(r, S(sel), 0, nullptr), nullptr);
        EXPECT_FALSE(rec.texts().empty());
        for (const std::string &t : rec.texts())
            EXPECT_EQ(t.rfind("doesn't understand \"obj:reg_loop:", 0), 0u) << t;
    }
    for (object *o : {r, b, a, self})
        freeobject(o);
}

// ------------------------------------------------------------- namespaces

TEST_F(Registry, NamespacesAndTheirNames)
{
    EXPECT_EQ(reg_object_namespace_lookup(S("reg_fresh_ns")), nullptr);
    long count = 7;
    symbol **names = nullptr;
    EXPECT_EQ(object_register_getnames(S("reg_fresh_ns"), &count, &names), 0);
    EXPECT_EQ(count, 0);
    _hashtab *t = reg_object_namespace_lookup(S("reg_fresh_ns"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->slotcount, REG_NAMESPACE_SLOTS_SMALL);
    EXPECT_EQ(reg_object_namespace_fromsym(S("box"))->slotcount, REG_NAMESPACE_SLOTS_LARGE);
    EXPECT_EQ(reg_object_namespace_fromsym(S("dictionary"))->slotcount, REG_NAMESPACE_SLOTS_MEDIUM);
    EXPECT_EQ(reg_object_namespace_fromsym(nullptr), nullptr);
    EXPECT_EQ(reg_object_namespace_fromsym(S("")), nullptr);
    EXPECT_EQ(object_register_getnames(nullptr, &count, &names), KIV_ERR_GENERIC);

    object *a = item("a"), *b = item("b");
    object_register(S("reg_fresh_ns"), S("one"), a);
    object_register(S("reg_fresh_ns"), S("two"), b);
    ASSERT_EQ(object_register_getnames(S("reg_fresh_ns"), &count, &names), 0);
    std::set<std::string> got;
    for (long i = 0; i < count; i++)
        got.insert(names[i]->name);
    sysmem_freeptr(names);
    EXPECT_EQ(got, (std::set<std::string>{"one", "two"}));
    freeobject(a);
    freeobject(b);
}

// ------------------------------------------------------------- reference counts

TEST_F(Registry, RetainKeepsAnObjectAliveThroughAFree)
{
    object *x = item("x");
    EXPECT_EQ(object_retain(x), 0);
    freeobject(x);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(x->magic, OB_MAGIC);
    EXPECT_EQ(object_release(x), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"x freed"}));

    // Registered and retained: the registration lives until the last free.
    g_log.clear();
    object *y = item("y");
    ASSERT_EQ(object_register(S("nobox"), S("reg_retained"), y), y);
    object_retain(y);
    EXPECT_EQ(object_release_canfree(y), 0);
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_retained")), y);
    freeobject(y);
    EXPECT_EQ(g_log, (std::vector<std::string>{"y freed"}));
    EXPECT_EQ(object_findregistered(S("nobox"), S("reg_retained")), nullptr);

    // A class without extension data can be retained by nobody.
    static kivclass *tiny = [] {
        kivclass *k = class_new("registry_test_tiny", nullptr, nullptr, sizeof(object), nullptr, 0);
        k->tiny = 1;
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *t = object_alloc(tiny);
    EXPECT_EQ(object_retain(t), KIV_ERR_GENERIC);
    EXPECT_EQ(object_release_canfree(t), 1);
    freeobject(t);
}

TEST_F(Registry, DebugSwitchTracesRegistering)
{
    object *x = item("x");
    g_kiv_debug = 1;
    PostRecorder rec;
    object_register(S("reg_dbg"), S("traced"), x);
    object_register(S("reg_dbg"), S("traced"), x);
    object_decrement_registered(x);
    object_unregister(x);
    g_kiv_debug = 0;
    char ns[32];
    std::snprintf(ns, sizeof ns, "%p", static_cast<void *>(S("reg_dbg")));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               std::string("registering: traced in ") + ns,
                               std::string("registering: traced in ") + ns,
                               std::string("decrementing: traced in ") + ns + ". ref count now 1",
                               std::string("unregistering: traced in ") + ns + ". ref count now 0",
                           }));
    // Registered twice, the object holds two references.
    freeobject(x);
    freeobject(x);
}

// ------------------------------------------------------------- threads

TEST_F(Registry, RegisteringWhileAnotherThreadFreesFinishes)
{
    // Two threads register objects under a few shared names and free what
    // they got back: every registration either makes the entry or joins
    // the object of the other thread, which may be on its way out.
    constexpr int kRounds = 20000;
    constexpr int kNames = 4;
    static kivclass *quiet = [] {
        kivclass *k = class_new("registry_test_quiet", nullptr, nullptr, sizeof(Item), nullptr, 0);
        class_obexoffset_set(k, offsetof(Item, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    symbol *names[kNames] = {S("reg_race0"), S("reg_race1"), S("reg_race2"), S("reg_race3")};
    auto work = [&](int seed) {
        for (int i = 0; i < kRounds; i++) {
            object *x = object_alloc(quiet);
            object *r = object_register(S("reg_race"), names[(i + seed) % kNames], x);
            if (r)
                freeobject(r);
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    SUCCEED();
}

// One thread registers an object under a name and frees it, again and
// again; others attach to the name, look it up and detach meanwhile. Each
// lookup must use the entry under the lock that unregistering takes to
// free it (AddressSanitizer and ThreadSanitizer watch).
TEST(RegistryThreadTest, AttachLookupAndDetachWhileTheEntryComesAndGoes)
{
    kivtest::start_kernel();
    constexpr int kRounds = 2000;
    constexpr int kClients = 3;
    static kivclass *quiet = [] {
        kivclass *k = class_new("registry_test_quiet2", nullptr, nullptr, sizeof(Item), nullptr, 0);
        class_obexoffset_set(k, offsetof(Item, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    symbol *ns = S("reg_thread"), *name = S("reg_thread_entry");
    std::atomic<bool> done{false};
    std::atomic<long> found{0};
    std::vector<object *> clients;
    for (int i = 0; i < kClients; i++)
        clients.push_back(object_alloc(quiet));
    std::vector<std::thread> threads;
    for (object *client : clients) {
        threads.emplace_back([&, client] {
            while (!done.load()) {
                if (object_attach(ns, name, client))
                    found++;
                object_findregistered(ns, name);
                object_detach(ns, name, client);
            }
        });
    }
    for (int i = 0; i < kRounds; i++) {
        object *x = object_alloc(quiet);
        ASSERT_EQ(object_register(ns, name, x), x);
        freeobject(x);
    }
    done = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(object_findregistered(ns, name), nullptr);
    for (object *client : clients) {
        EXPECT_EQ(obex_mobex(object_obex_get(client))->servercount, 0);
        freeobject(client);
    }
}

} // namespace

namespace {

// A server notifies its clients again and again while other threads attach
// and detach them: the notification walk must not read an entry a detach
// changes or frees meanwhile (ThreadSanitizer and AddressSanitizer watch).
TEST(RegistryThreadTest, NotifyingWhileClientsAttachAndDetach)
{
    kivtest::start_kernel();
    constexpr int kRounds = 3000;
    constexpr int kClients = 3;
    static kivclass *listener = [] {
        kivclass *k = class_new("registry_test_listener", nullptr, nullptr, sizeof(Item),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(Item, obex));
        class_addmethod(
            k, M(+[](Item *x, symbol *, symbol *, void *, void *) -> void * {
                const char *volatile seen = x->label;  // a freed client would fault here
                (void)seen;
                return nullptr;
            }),
            "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    symbol *ns = S("reg_notify_thread"), *name = S("reg_notify_thread_server");
    object *server = object_alloc(listener);
    ASSERT_EQ(object_register(ns, name, server), server);
    std::vector<object *> clients;
    for (int i = 0; i < kClients; i++)
        clients.push_back(object_alloc(listener));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (object *client : clients) {
        threads.emplace_back([&, client] {
            while (!done.load()) {
                object_attach(ns, name, client);
                object_detach(ns, name, client);
            }
        });
    }
    for (int i = 0; i < kRounds; i++)
        object_notify(server, S("ping"), nullptr);
    done = true;
    for (auto &t : threads)
        t.join();
    freeobject(server);
    for (object *client : clients) {
        EXPECT_EQ(obex_mobex(object_obex_get(client))->servercount, 0);
        freeobject(client);
    }
}

} // namespace
