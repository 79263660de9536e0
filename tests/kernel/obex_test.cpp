// Object extensions: where the store lives, its keys and fast block, what
// it owns when the object ends, and the generic clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "kernel/object_internal.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

std::vector<std::string> g_freed;

struct Named {
    object ob;
    symbol *name;
};

void named_free(Named *x)
{
    g_freed.push_back(x->name ? x->name->name : "?");
}

void *named_getname(Named *x)
{
    return x->name;
}

kivclass *named_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("obex_test_named", nullptr, M(named_free), sizeof(Named), nullptr, 0);
        class_addmethod(k, M(named_getname), "getname", A_CANT, 0);
        class_addmethod(k, M(object_clone_generic), "object_clone", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

object *named(const char *name)
{
    auto *x = reinterpret_cast<Named *>(object_alloc(named_class()));
    x->name = gensym(name);
    return &x->ob;
}

// Instances keep their store at a positive offset, right after the header.
struct WithSlot {
    object ob;
    _hashtab *store;
    long value;
};

kivclass *slot_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("obex_test_slot", nullptr, nullptr, sizeof(WithSlot), nullptr, 0);
        class_obexoffset_set(k, offsetof(WithSlot, store));
        class_addmethod(k, M(object_clone_generic), "object_clone", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The same record, but an instance makes its store only when it needs one.
kivclass *lazy_slot_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("obex_test_lazy_slot", nullptr, nullptr, sizeof(WithSlot), nullptr, 0);
        class_obexoffset_set(k, offsetof(WithSlot, store));
        class_addmethod(k, M(object_clone_generic), "object_clone", A_CANT, 0);
        kiv::obex_store_on_demand(k, false);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

const char *store_kind(kivclass *k)
{
    return k == lazy_slot_class() ? "store on demand" : "store at birth";
}

kivclass *plain_class(const char *name, char tiny, long offset)
{
    kivclass *k = class_new(name, nullptr, nullptr, sizeof(WithSlot), nullptr, 0);
    k->tiny = tiny;
    class_obexoffset_set(k, offset);
    return k;
}

TEST(Obex, FirstStoreIntoAnObjectWithoutInletsMakesAPlaceholder)
{
    kivclass *k = plain_class("obex_test_plain", 0, 0);
    object *x = object_alloc(k);
    EXPECT_EQ(object_obex_get(x), nullptr);
    EXPECT_EQ(x->inlets, nullptr);
    object *patcher = named("patcher");
    EXPECT_EQ(object_obex_store(x, gensym("#P"), patcher), 0);
    ASSERT_NE(x->inlets, nullptr);
    EXPECT_EQ(object_classname(x->inlets), gensym("obex_container"));
    EXPECT_EQ(reinterpret_cast<obex_container *>(x->inlets)->owner, x);
    EXPECT_EQ(reinterpret_cast<obex_container *>(x->inlets)->obex, object_obex_get(x));
    g_freed.clear();
    object_free(x);
    EXPECT_TRUE(g_freed.empty());   // the patcher belongs to its owner
    object_free(patcher);
    class_free(k);
}

TEST(Obex, FastKeysAnswerFromTheBlock)
{
    kivclass *k = plain_class("obex_test_fast", 0, 0);
    object *x = object_alloc(k);
    object *patcher = named("patcher");
    object_obex_store(x, gensym("#P"), patcher);
    _hashtab *store = object_obex_get(x);
    ASSERT_NE(store, nullptr);

    object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &found), 0);
    EXPECT_EQ(found, patcher);
    void *in_table = nullptr;
    EXPECT_EQ(hashtab_lookup(store, gensym("#P"), &in_table), KIV_ERR_GENERIC);
    EXPECT_EQ(obex_mobex(store)->patcher, patcher);
    object_obex_chuck(x, gensym("#P"));
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &found), 0);
    EXPECT_EQ(found, patcher);

    // A fast key without a value answers 0 and null; an absent ordinary
    // key answers -1.
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), 0);
    EXPECT_EQ(found, nullptr);
    found = patcher;
    EXPECT_EQ(object_obex_lookup(x, gensym("obex_test_absent"), &found), KIV_ERR_GENERIC);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), nullptr), KIV_ERR_GENERIC);

    // "attributes" and "time" live in both the table and the block.
    _hashtab *attrs = hashtab_new(3);
    object_obex_store(x, gensym("attributes"), reinterpret_cast<object *>(attrs));
    EXPECT_EQ(obex_mobex(store)->attributes, attrs);
    EXPECT_EQ(hashtab_lookup(store, gensym("attributes"), &in_table), 0);
    EXPECT_EQ(in_table, attrs);

    object_free(x);
    object_free(patcher);
    class_free(k);
}

TEST(Obex, PlainWordsAndSymbols)
{
    object *x = object_alloc(slot_class());
    EXPECT_EQ(object_obex_storelong(x, gensym("count"), 42), 0);
    EXPECT_EQ(object_obex_storesym(x, gensym("label"), gensym("hello")), 0);
    atom_long n = 0;
    symbol *s = nullptr;
    EXPECT_EQ(object_obex_lookuplong(x, gensym("count"), &n), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(object_obex_lookupsym(x, gensym("label"), &s), 0);
    EXPECT_EQ(s, gensym("hello"));
    object_free(x);   // frees neither word
}

TEST(Obex, StoreAtAPositiveOffsetIsMadeWithTheObject)
{
    auto *x = reinterpret_cast<WithSlot *>(object_alloc(slot_class()));
    ASSERT_NE(x->store, nullptr);
    EXPECT_EQ(object_obex_get(x), x->store);
    EXPECT_EQ(x->ob.inlets, nullptr);
    mobex *b = obex_mobex(x->store);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(b->notify, MOBEX_NOTIFY_UNRESOLVED);
    object_free(x);
}

TEST(Obex, ClassesThatKeepNoStore)
{
    kivclass *tiny = plain_class("obex_test_tiny", 1, 0);
    kivclass *negative = plain_class("obex_test_negative", 0, -1);
    for (kivclass *k : {tiny, negative}) {
        SCOPED_TRACE(k->name->name);
        object *x = object_alloc(k);
        object *v = named("value");
        g_freed.clear();
        EXPECT_EQ(object_obex_store(x, gensym("key"), v), KIV_ERR_GENERIC);
        object *found = nullptr;
        EXPECT_EQ(object_obex_lookup(x, gensym("key"), &found), KIV_ERR_GENERIC);
        EXPECT_EQ(object_obex_get(x), nullptr);
        object_free(x);
        object_free(v);
        EXPECT_EQ(g_freed, std::vector<std::string>{"value"});
    }
    class_free(tiny);
    class_free(negative);
}

TEST(Obex, StoreOwnsWhatItsFlagsSayAtTheObjectsEnd)
{
    object *x = object_alloc(slot_class());
    object *owned = named("owned");
    object *kept = named("kept");
    object *dumpout = named("dumpout");
    object *box = named("box");
    object_obex_store(x, gensym("owned"), owned);
    object_obex_storeflags(x, gensym("kept"), kept, 1);
    object_obex_store(x, gensym("dumpout"), dumpout);
    object_obex_store(x, gensym("#B"), box);
    g_freed.clear();
    object_free(x);
    EXPECT_EQ(g_freed, std::vector<std::string>{"owned"});
    g_freed.clear();
    object_free(kept);
    object_free(dumpout);
    object_free(box);
    EXPECT_EQ(g_freed.size(), 3u);
}

// The attribute lock and the style marks are kept with the store's block
// (every box has both): stored, replaced, chucked and freed as owned
// entries are.
TEST(Obex, LockAndStyleMarksAreOwnedAsStoredEntries)
{
    for (const char *key : {"attr_lock", "inheritab"}) {
        SCOPED_TRACE(key);
        object *x = object_alloc(slot_class());
        object *sentinel = named("unset");
        object *found = sentinel;
        EXPECT_EQ(object_obex_lookup(x, gensym(key), &found), 0);
        EXPECT_EQ(found, nullptr);
        object_free(sentinel);
        object *first = named("first");
        object *second = named("second");
        EXPECT_EQ(object_obex_store(x, gensym(key), first), 0);
        EXPECT_EQ(object_obex_lookup(x, gensym(key), &found), 0);
        EXPECT_EQ(found, first);
        g_freed.clear();
        EXPECT_EQ(object_obex_store(x, gensym(key), second), 0);
        EXPECT_EQ(g_freed, std::vector<std::string>{"first"});
        EXPECT_EQ(object_obex_chuck(x, gensym(key)), 0);
        EXPECT_EQ(object_obex_lookup(x, gensym(key), &found), 0);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(object_obex_chuck(x, gensym(key)), KIV_ERR_GENERIC);
        EXPECT_EQ(object_obex_store(x, gensym(key), second), 0);
        g_freed.clear();
        object_free(x);
        EXPECT_EQ(g_freed, std::vector<std::string>{"second"});

        // An object whose store is made on first use, and a sticky clear.
        kivclass *k = plain_class((std::string("obex_test_late_") + key).c_str(), 0, 0);
        object *y = object_alloc(k);
        EXPECT_EQ(object_obex_store(y, gensym(key), named("late")), 0);
        g_freed.clear();
        EXPECT_EQ(object_sticky_clear(y, gensym(key), nullptr), 0);
        EXPECT_EQ(g_freed, std::vector<std::string>{"late"});
        EXPECT_EQ(object_sticky_clear(y, gensym(key), nullptr), KIV_ERR_GENERIC);
        object_free(y);
        class_free(k);
    }
}

// A value stored under the lock's or the marks' key with
// HASHTAB_FLAG_NOFREE stays its giver's, as such an entry does: objects
// may share it, and neither a replacement, a sticky clear nor the end of
// the store frees it. It is still answered as stored.
TEST(Obex, LockAndStyleMarksStoredWithoutOwnershipAreNeverFreed)
{
    for (kivclass *k : {slot_class(), lazy_slot_class()}) {
        for (const char *key : {"attr_lock", "inheritab"}) {
            SCOPED_TRACE(std::string(key) + ", " + store_kind(k));
            object *shared = named("shared");
            object *x = object_alloc(k);
            object *y = object_alloc(k);
            object *found = nullptr;
            EXPECT_EQ(object_obex_storeflags(x, gensym(key), shared, HASHTAB_FLAG_NOFREE), 0);
            EXPECT_EQ(object_obex_storeflags(y, gensym(key), shared, HASHTAB_FLAG_NOFREE), 0);
            EXPECT_EQ(object_obex_lookup(x, gensym(key), &found), 0);
            EXPECT_EQ(found, shared);
            // Marks held for many alike need no store of their own.
            if (k == lazy_slot_class() && key == std::string("inheritab"))
                EXPECT_EQ(object_obex_get(x), nullptr);
            g_freed.clear();
            // Replaced by an owned value, which goes with the store.
            EXPECT_EQ(object_obex_store(x, gensym(key), named("own")), 0);
            EXPECT_TRUE(g_freed.empty());
            object_free(x);
            EXPECT_EQ(g_freed, std::vector<std::string>{"own"});
            g_freed.clear();
            EXPECT_EQ(object_sticky_clear(y, gensym(key), nullptr), 0);
            EXPECT_EQ(object_obex_lookup(y, gensym(key), &found), 0);
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(object_obex_storeflags(y, gensym(key), shared, HASHTAB_FLAG_NOFREE), 0);
            object_free(y);
            EXPECT_TRUE(g_freed.empty());
            object_free(shared);
            EXPECT_EQ(g_freed, std::vector<std::string>{"shared"});
        }
    }
}

// An attribute put off is made the first time anything reaches the
// object's own attributes, once, and never when it is taken back first.
int g_made_later = 0;

void make_later(object *x)
{
    g_made_later++;
    object *found = nullptr;
    // Reaching the table while making finds nothing pending: no second run.
    object_obex_lookup(x, gensym("attributes"), &found);
    object_addattr(x, named("later"));
}

bool has_name(object *x, const char *name)
{
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    const bool found = std::any_of(names, names + n, [name](symbol *s) { return s == gensym(name); });
    sysmem_freeptr(names);
    return found;
}

void put_off_and_reached(kivclass *k)
{
    struct Case {
        const char *reach;
        bool makes;
        std::function<bool(object *)> answers; // what the reach saw is as if made
    };
    const Case cases[] = {
        {"looked up", true, [](object *x) { return object_attr_get(x, gensym("later")) != nullptr; }},
        {"read by message", true,
         [](object *x) {
             object *attr = nullptr;
             long get = 0;
             object_attr_method(x, gensym("getlater"), &attr, &get);
             return attr != nullptr && get == 1;
         }},
        {"another added", true,
         [](object *x) {
             object_addattr(x, named("other"));
             return has_name(x, "later") && has_name(x, "other");
         }},
        {"deleted", true,
         [](object *x) {
             g_freed.clear();
             object_deleteattr(x, gensym("later"));
             return g_freed == std::vector<std::string>{"later"} &&
                    !object_attr_get(x, gensym("later"));
         }},
        {"cloned", true,
         [](object *x) {
             object *y = object_clone(x);
             const bool copied = y && object_attr_get(y, gensym("later")) != nullptr;
             object_free(y);
             return copied;
         }},
        {"listed", false, [](object *x) { return has_name(x, "later"); }},
        {"another looked up", false,
         [](object *x) { return object_attr_get(x, gensym("kivt_none")) == nullptr; }},
        {"cleaned", false, [](object *x) { return object_attr_cleanall(x) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reach);
        g_made_later = 0;
        object *x = object_alloc(k);
        ASSERT_TRUE(kiv::obex_defer_attribute(x, gensym("later"), make_later));
        EXPECT_EQ(g_made_later, 0) << "nothing is made when put off";
        EXPECT_TRUE(c.answers(x));
        EXPECT_EQ(g_made_later, c.makes ? 1 : 0);
        EXPECT_EQ(kiv::obex_take_deferred(x, make_later), !c.makes);
        object_attr_get(x, gensym("later"));
        EXPECT_EQ(g_made_later, c.makes ? 1 : 0) << "made once, or never once taken back";
        object_free(x);
    }

    // Taken back first: never made; the object ends without it.
    g_made_later = 0;
    object *x = object_alloc(k);
    ASSERT_TRUE(kiv::obex_defer_attribute(x, gensym("later"), make_later));
    EXPECT_FALSE(kiv::obex_take_deferred(x, [](object *) {})) << "another maker is not taken";
    EXPECT_TRUE(kiv::obex_take_deferred(x, make_later));
    EXPECT_FALSE(kiv::obex_take_deferred(x, make_later));
    EXPECT_EQ(object_attr_get(x, gensym("later")), nullptr);
    EXPECT_FALSE(has_name(x, "later"));
    // Put off and never reached: the object ends without making it.
    object *y = object_alloc(k);
    ASSERT_TRUE(kiv::obex_defer_attribute(y, gensym("later"), make_later));
    object_free(y);
    object_free(x);
    EXPECT_EQ(g_made_later, 0);
}

TEST(Obex, AnAttributePutOffIsMadeWhenAskedForByNameOrTheOwnTableIsReached)
{
    for (kivclass *k : {slot_class(), lazy_slot_class()}) {
        SCOPED_TRACE(store_kind(k));
        put_off_and_reached(k);
    }
    // Put off and taken back, an object without a store still has none.
    object *lazy = object_alloc(lazy_slot_class());
    ASSERT_TRUE(kiv::obex_defer_attribute(lazy, gensym("later"), make_later));
    EXPECT_TRUE(kiv::obex_take_deferred(lazy, make_later));
    EXPECT_EQ(object_obex_get(lazy), nullptr);
    object_free(lazy);

    // A class that keeps no store puts nothing off.
    kivclass *k = plain_class("obex_test_nodefer", 1, 0);
    object *z = object_alloc(k);
    EXPECT_FALSE(kiv::obex_defer_attribute(z, gensym("later"), make_later));
    EXPECT_FALSE(kiv::obex_take_deferred(z, make_later));
    object_free(z);
    class_free(k);
}

// Objects that put off the same attribute each keep their own part of it:
// made or taken back for one, it stays pending for the others; and it is
// reached only by its own name.
TEST(Obex, AnAttributePutOffByManyObjectsIsMadeForEachAlone)
{
    for (kivclass *k : {slot_class(), lazy_slot_class()}) {
        SCOPED_TRACE(store_kind(k));
        g_made_later = 0;
        object *a = object_alloc(k);
        object *b = object_alloc(k);
        object *c = object_alloc(k);
        for (object *x : {a, b, c})
            ASSERT_TRUE(kiv::obex_defer_attribute(x, gensym("later"), make_later));
        symbol *pending = nullptr;
        kiv::obex_own_attributes(a, gensym("sooner"), &pending);
        EXPECT_EQ(pending, gensym("later"));
        EXPECT_EQ(g_made_later, 0) << "another name makes nothing";
        EXPECT_NE(object_attr_get(a, gensym("later")), nullptr);
        EXPECT_EQ(g_made_later, 1);
        EXPECT_TRUE(kiv::obex_take_deferred(b, make_later));
        kiv::obex_own_attributes(c, nullptr, &pending);
        EXPECT_EQ(pending, gensym("later")) << "still pending for the third";
        EXPECT_NE(object_attr_get(c, gensym("later")), nullptr);
        EXPECT_EQ(object_attr_get(b, gensym("later")), nullptr);
        EXPECT_EQ(g_made_later, 2);
        for (object *x : {a, b, c})
            object_free(x);
    }
}

TEST(Obex, StickyTablesAndTheirClearing)
{
    object *x = object_alloc(slot_class());
    symbol *ext = gensym("obex_test_sticky");
    EXPECT_EQ(object_sticky(x, ext, gensym("a"), named("a")), 0);
    EXPECT_EQ(object_sticky(x, ext, gensym("b"), named("b")), 0);
    g_freed.clear();
    EXPECT_EQ(object_sticky_clear(x, ext, gensym("a")), 0);
    EXPECT_EQ(g_freed, std::vector<std::string>{"a"});
    EXPECT_EQ(object_sticky_clear(x, ext, gensym("all")), 0);
    EXPECT_EQ(g_freed, (std::vector<std::string>{"a", "b"}));
    object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, ext, &found), KIV_ERR_GENERIC);
    EXPECT_EQ(object_sticky_clear(x, ext, gensym("a")), KIV_ERR_GENERIC);
    object *c = named("c");
    EXPECT_EQ(object_sticky(x, ext, nullptr, c), KIV_ERR_INVALID_PTR);
    object_free(c);
    object_free(x);
}

TEST(Obex, SecondStoreForAnInletListIsRefused)
{
    kivclass *k = plain_class("obex_test_twostores", 0, 0);
    object *x = object_alloc(k);
    object_obex_storelong(x, gensym("n"), 1);
    _hashtab *first = object_obex_get(x);
    _hashtab *other = hashtab_new(3);
    PostRecorder rec;
    EXPECT_EQ(object_obex_set_sneaky(x, other), KIV_ERR_GENERIC);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{
                               "object_obex_set_sneaky: already existing outlet object hashtab for obex_test_twostores"});
    EXPECT_EQ(object_obex_get(x), first);
    object_free(other);
    object_free(x);
    class_free(k);
}

TEST(Obex, GenericCloneCopiesOwnAttributesAndKeepsItsOwnStore)
{
    auto *x = reinterpret_cast<WithSlot *>(object_alloc(slot_class()));
    x->value = 17;
    ASSERT_EQ(object_addattr(x, named("color")), 0);
    ASSERT_EQ(object_addattr(x, named("size")), 0);
    object *attrs_x = nullptr;
    object_obex_lookup(x, gensym("attributes"), &attrs_x);

    auto *y = reinterpret_cast<WithSlot *>(object_clone(&x->ob));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->value, 17);
    EXPECT_NE(y->store, x->store);
    object *attrs_y = nullptr;
    object_obex_lookup(y, gensym("attributes"), &attrs_y);
    ASSERT_NE(attrs_y, nullptr);
    EXPECT_NE(attrs_y, attrs_x);
    EXPECT_EQ(hashtab_getsize(reinterpret_cast<_hashtab *>(attrs_y)), 2);
    EXPECT_EQ(hashtab_getsize(reinterpret_cast<_hashtab *>(attrs_x)), 2);
    void *cx = nullptr, *cy = nullptr;
    hashtab_lookup(reinterpret_cast<_hashtab *>(attrs_x), gensym("color"), &cx);
    hashtab_lookup(reinterpret_cast<_hashtab *>(attrs_y), gensym("color"), &cy);
    EXPECT_NE(cx, cy);

    g_freed.clear();
    object_free(y);
    EXPECT_EQ(g_freed.size(), 2u);
    g_freed.clear();
    object_free(x);
    EXPECT_EQ(g_freed.size(), 2u);
    EXPECT_TRUE(class_clonable(slot_class()));
    kivclass *k = plain_class("obex_test_noclone", 0, 0);
    EXPECT_FALSE(class_clonable(k));
    class_free(k);
}

TEST(Obex, DamagedStoreIsReportedAndLeftAlone)
{
    kivclass *k = plain_class("obex_test_damaged", 0, 0);
    object *x = object_alloc(k);
    object_obex_storelong(x, gensym("n"), 1);
    _hashtab *store = object_obex_get(x);
    ptr_int magic = store->ob.magic;
    store->ob.magic = 0;
    PostRecorder rec;
    object_obex_free_internal(x);
    char expected[96];
    std::snprintf(expected, sizeof expected, "object_obex_free: %lx: bad obex object",
                  reinterpret_cast<unsigned long>(store));
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{expected});
    EXPECT_EQ(object_obex_get(x), store);
    store->ob.magic = magic;
    object_free(x);
    class_free(k);
}

} // namespace

// An object keeping its store at an offset has the store's block in its
// own allocation, right after the record; a store made later (the first
// one taken away and freed) has a block of its own, freed with it.
TEST(Obex, BlockOfAStoreAtAnOffsetLivesAfterTheRecord)
{
    auto *x = reinterpret_cast<WithSlot *>(object_alloc(slot_class()));
    ASSERT_NE(x->store, nullptr);
    mobex *b = obex_mobex(x->store);
    EXPECT_EQ(reinterpret_cast<char *>(b),
              reinterpret_cast<char *>(x) + kiv::obex_inside_offset(sizeof(WithSlot)));
    // Public flags come and go without touching the placement bit.
    b->flags |= OBEX_FLAG_PURGE_QELEMS;
    b->flags &= ~OBEX_FLAG_PURGE_QELEMS;
    EXPECT_NE(b->flags & kiv::kObexFlagBlockInside, 0);
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(b->patcher, nullptr);

    // The store leaves the object and is freed while the object lives:
    // the block stays with the object (AddressSanitizer would see a free
    // of memory inside the record).
    _hashtab *first = x->store;
    object_obex_set(x, nullptr);
    obex_free(first);
    _hashtab *second = object_obex_enforce(x);
    ASSERT_NE(second, nullptr);
    mobex *own = obex_mobex(second);
    EXPECT_EQ(own->flags & kiv::kObexFlagBlockInside, 0);
    EXPECT_NE(reinterpret_cast<char *>(own),
              reinterpret_cast<char *>(x) + kiv::obex_inside_offset(sizeof(WithSlot)));
    object *v = named("value");
    g_freed.clear();
    object_obex_store(x, gensym("value"), v);
    object_free(x);   // frees the value and the second block (a leak otherwise)
    EXPECT_EQ(g_freed, std::vector<std::string>{"value"});
}

// A class whose instances make their store only when something needs it
// (a box's text field) must answer every store query as the same class
// with a store made at birth: before its first use, after it, and across a
// hold whose free waits.
namespace {

struct Hearing {
    object ob;
    _hashtab *store;
    long notices;
};

long g_hearing_freed = 0;

void hearing_notify(Hearing *x, symbol *, symbol *, void *, void *)
{
    x->notices++;
}

void hearing_free(Hearing *)
{
    g_hearing_freed++;
}

kivclass *hearing_class(const char *name, bool on_demand)
{
    kivclass *k = class_new(name, nullptr, M(hearing_free), sizeof(Hearing), nullptr, 0);
    class_obexoffset_set(k, offsetof(Hearing, store));
    class_addmethod(k, M(hearing_notify), "notify", A_CANT, 0);
    if (on_demand)
        kiv::obex_store_on_demand(k, true);
    class_register(gensym("nobox"), k);
    return k;
}

kivclass *born_class()
{
    static kivclass *c = hearing_class("obex_test_store_at_birth", false);
    return c;
}

kivclass *on_demand_class()
{
    static kivclass *c = hearing_class("obex_test_store_on_demand", true);
    return c;
}

object *hearing(kivclass *c)
{
    object *x = object_alloc(c);
    object_obex_autostimulate_set(x, 1);
    return x;
}

// Every answer of the store functions that need no value stored ("value"
// is each object's own: only whether it is there). The mark and notices
// are asked of a Hearing only.
std::vector<long> store_answers(object *x, bool hearing = true)
{
    std::vector<long> out;
    std::map<std::string, object *> found;
    for (const char *key : {"#P", "#B", "#S", "attributes", "time", "attr_lock", "inheritab",
                            "dumpout", "value", "absent"}) {
        object *v = reinterpret_cast<object *>(1);
        const long err = object_obex_lookup(x, gensym(key), &v);
        out.push_back(err);
        out.push_back(key == std::string("value") ? v != nullptr : reinterpret_cast<long>(v));
        found[key] = err == 0 ? v : nullptr;
    }
    // Finding a scheduler asks for both in one look: it answers as the two.
    object *scheduler = reinterpret_cast<object *>(1), *patcher = scheduler;
    kiv::obex_lookup_scheduling(x, &scheduler, &patcher);
    EXPECT_EQ(scheduler, found["#S"]);
    EXPECT_EQ(patcher, found["#P"]);
    out.push_back(object_obex_chuck(x, gensym("absent")));
    out.push_back(object_obex_chuck(x, gensym("attr_lock")));
    out.push_back(object_sticky_clear(x, gensym("absent"), nullptr));
    out.push_back(object_sticky_clear(x, gensym("inheritab"), nullptr));
    out.push_back(object_sticky_clear(x, gensym("absent"), gensym("key")));
    out.push_back(object_obex_dumpout(x, gensym("bang"), 0, nullptr));
    out.push_back(object_obex_flags_get(x));
    out.push_back(object_obex_needsconsolepurge_set(x, 0));
    out.push_back(object_registry_refcount(x));
    if (!hearing)
        return out;
    out.push_back(object_obex_autostimulate_set(x, 1));
    const long before = reinterpret_cast<Hearing *>(x)->notices;
    object_notify(x, gensym("ping"), nullptr);
    out.push_back(reinterpret_cast<Hearing *>(x)->notices - before);
    return out;
}

} // namespace

namespace {

// A box's record: its store after the header, then its patcher.
struct BoxLike {
    object ob;
    _hashtab *store;
    object *patcher;
};

kivclass *box_like_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("obex_test_box_like", nullptr, nullptr, sizeof(BoxLike), nullptr, 0);
        class_obexoffset_set(k, offsetof(BoxLike, store));
        kiv::obex_store_on_demand(k, false, offsetof(BoxLike, patcher));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

object *lookup(object *x, const char *key)
{
    object *found = reinterpret_cast<object *>(1);
    EXPECT_EQ(object_obex_lookup(x, gensym(key), &found), 0) << key;
    return found;
}

} // namespace

// A box without a store is its own box, and its patcher is its record's:
// set by the first patcher stored, then followed. Any other box or patcher
// makes the store, which starts from what the box answered.
TEST(Obex, AStorelessBoxIsItsOwnBoxAndItsRecordHoldsItsPatcher)
{
    object *p1 = named("p1");
    object *p2 = named("p2");
    object *other = named("other");
    auto *b = reinterpret_cast<BoxLike *>(object_alloc(box_like_class()));
    object *x = &b->ob;
    EXPECT_EQ(lookup(x, "#B"), x);
    EXPECT_EQ(lookup(x, "#P"), nullptr);
    EXPECT_EQ(object_obex_store(x, gensym("#P"), p1), 0);
    EXPECT_EQ(object_obex_storeflags(x, gensym("#B"), x, HASHTAB_FLAG_NOFREE), 0);
    EXPECT_EQ(b->patcher, p1);
    EXPECT_EQ(object_obex_get(x), nullptr);
    b->patcher = p2;   // the box moved
    EXPECT_EQ(lookup(x, "#P"), p2);
    object *scheduler = other, *patcher = nullptr;
    kiv::obex_lookup_scheduling(x, &scheduler, &patcher);
    EXPECT_EQ(scheduler, nullptr);
    EXPECT_EQ(patcher, p2);
    EXPECT_EQ(object_obex_store(x, gensym("#B"), other), 0);
    ASSERT_NE(object_obex_get(x), nullptr);
    EXPECT_EQ(lookup(x, "#B"), other);
    EXPECT_EQ(lookup(x, "#P"), p2);
    b->patcher = p1;   // the store answers from now on
    EXPECT_EQ(lookup(x, "#P"), p2);

    // A second patcher stored while the record holds one goes to a store.
    auto *c = reinterpret_cast<BoxLike *>(object_alloc(box_like_class()));
    object *y = &c->ob;
    EXPECT_EQ(object_obex_store(y, gensym("#P"), p1), 0);
    EXPECT_EQ(object_obex_store(y, gensym("#P"), p2), 0);
    ASSERT_NE(object_obex_get(y), nullptr);
    EXPECT_EQ(lookup(y, "#P"), p2);
    EXPECT_EQ(lookup(y, "#B"), y);
    EXPECT_EQ(c->patcher, p1);

    g_freed.clear();
    object_free(x);
    object_free(y);
    EXPECT_TRUE(g_freed.empty()) << "a box owns neither its patcher nor its box";
    for (object *v : {p1, p2, other})
        object_free(v);
}

TEST(Obex, AStoreMadeOnDemandAnswersAsOneMadeAtBirth)
{
    object *born = hearing(born_class());
    object *lazy = hearing(on_demand_class());
    ASSERT_NE(object_obex_get(born), nullptr);
    EXPECT_EQ(object_obex_get(lazy), nullptr);   // nothing needed it yet
    EXPECT_EQ(store_answers(lazy), store_answers(born));
    EXPECT_EQ(object_obex_get(lazy), nullptr);   // asking made none

    // The first value stored makes it, with the mark it had without one.
    object *value = named("value");
    object *other = named("other");
    EXPECT_EQ(object_obex_store(lazy, gensym("value"), value), 0);
    EXPECT_EQ(object_obex_store(born, gensym("value"), other), 0);
    ASSERT_NE(object_obex_get(lazy), nullptr);
    EXPECT_EQ(store_answers(lazy), store_answers(born));
    object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(lazy, gensym("value"), &found), 0);
    EXPECT_EQ(found, value);

    // Clearing the mark of a store-less object makes its store, and the
    // notices stop as they do for one made at birth.
    object *quiet = hearing(on_demand_class());
    object *quiet_born = hearing(born_class());
    for (object *x : {quiet, quiet_born}) {
        EXPECT_EQ(object_obex_autostimulate_set(x, 0), 0);
        object_notify(x, gensym("ping"), nullptr);
        EXPECT_EQ(reinterpret_cast<Hearing *>(x)->notices, 0);
        EXPECT_EQ(object_obex_flags_get(x) & OBEX_FLAG_AUTOSTIMULATE, 0);
    }
    EXPECT_NE(object_obex_get(quiet), nullptr);

    g_freed.clear();
    g_hearing_freed = 0;
    for (object *x : {born, lazy, quiet, quiet_born})
        object_free(x);
    EXPECT_EQ(g_hearing_freed, 4);
    std::sort(g_freed.begin(), g_freed.end());
    EXPECT_EQ(g_freed, (std::vector<std::string>{"other", "value"}));
}

// Thousands of store-less objects keep their patcher and box apart, in any
// order of freeing, and an object made where a freed one was finds none.
TEST(Obex, ManyStorelessObjectsKeepTheirOwnPatcherAndBoxThroughFreesInAnyOrder)
{
    std::vector<object *> values;
    for (int i = 0; i < 7; i++)
        values.push_back(named(("v" + std::to_string(i)).c_str()));
    auto patcher_of = [&](size_t i) { return values[i % 7]; };
    auto box_of = [&](size_t i) { return values[(i * 3 + 1) % 7]; };
    auto holds = [&](object *x, size_t i) {
        object *p = nullptr, *b = nullptr;
        return object_obex_lookup(x, gensym("#P"), &p) == 0 && p == patcher_of(i) &&
               object_obex_lookup(x, gensym("#B"), &b) == 0 && b == box_of(i);
    };
    constexpr size_t kCount = 5000;
    std::vector<object *> made;
    for (size_t i = 0; i < kCount; i++) {
        object *x = hearing(on_demand_class());
        ASSERT_EQ(object_obex_store(x, gensym("#P"), patcher_of(i)), 0);
        ASSERT_EQ(object_obex_store(x, gensym("#B"), box_of(i)), 0);
        made.push_back(x);
    }
    EXPECT_EQ(object_obex_get(made.front()), nullptr) << "kept without a store";
    // Every third one freed, in a scrambled order.
    std::vector<size_t> order;
    for (size_t i = 0; i < kCount; i += 3)
        order.push_back(i);
    for (size_t k = 0; k < order.size(); k++)
        std::swap(order[k], order[(k * 7919) % order.size()]);
    for (size_t i : order) {
        object_free(made[i]);
        made[i] = nullptr;
    }
    size_t wrong = 0;
    for (size_t i = 0; i < kCount; i++)
        if (made[i] && !holds(made[i], i))
            wrong++;
    EXPECT_EQ(wrong, 0u);
    // New objects, some at the addresses just freed, have neither.
    std::vector<object *> fresh;
    for (size_t i = 0; i < order.size(); i++) {
        object *x = hearing(on_demand_class());
        object *p = reinterpret_cast<object *>(1);
        object_obex_lookup(x, gensym("#P"), &p);
        EXPECT_EQ(p, nullptr);
        fresh.push_back(x);
    }
    for (object *x : fresh)
        object_free(x);
    for (size_t i = 0; i < kCount; i++)
        if (made[i]) {
            EXPECT_TRUE(holds(made[i], i)) << i;
            object_free(made[i]);
        }
    for (object *v : values)
        object_free(v);
}

// A free asked for while the object is held waits for the last hold, also
// when the object has no store to count the holds in, and when the store
// is made at any point in between (its count then takes the holds over).
TEST(Obex, AFreeOfAHeldObjectWithoutAStoreWaitsForTheLastHold)
{
    enum When { never, before_hold, while_held, after_free };
    struct Case {
        const char *name;
        When store;
        int holds;
    } cases[] = {
        {"no store", never, 1},
        {"no store, two holds", never, 2},
        {"store made first", before_hold, 1},
        {"store made while held", while_held, 2},
        {"store made after the free was asked", after_free, 1},
        {"store made after the free, two holds", after_free, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_hearing_freed = 0;
        object *x = hearing(on_demand_class());
        auto make_store = [&] { object_obex_storelong(x, gensym("n"), 7); };
        if (c.store == before_hold)
            make_store();
        for (int i = 0; i < c.holds; i++)
            ASSERT_TRUE(kiv::object_hold(x));
        if (c.store == while_held)
            make_store();
        object_free(x);
        EXPECT_EQ(g_hearing_freed, 0);
        EXPECT_TRUE(kiv::object_header_alive(x));
        if (c.store == after_free)
            make_store();
        EXPECT_EQ(object_obex_get(x) != nullptr, c.store != never);
        for (int i = 0; i < c.holds; i++) {
            EXPECT_EQ(g_hearing_freed, 0) << "hold " << i;
            kiv::object_unhold(x);
        }
        EXPECT_EQ(g_hearing_freed, 1);
    }
    // A hold let go with no free asked for leaves the object as it was.
    object *x = hearing(on_demand_class());
    ASSERT_TRUE(kiv::object_hold(x));
    kiv::object_unhold(x);
    EXPECT_EQ(object_obex_get(x), nullptr);
    g_hearing_freed = 0;
    object_free(x);
    EXPECT_EQ(g_hearing_freed, 1);
}

// An object in a box (its store kept in its inlet list) made its store
// with the first value stored, most often only its patcher and box. Made on
// demand, those values wait aside and the object must answer every store
// query as the same class making its store at once: with nothing stored
// (no store), with only those values, after another value makes the store,
// and as it is freed.
namespace {

kivclass *inlet_store_class(const char *name, bool on_demand)
{
    kivclass *k = class_new(name, nullptr, nullptr, sizeof(object), nullptr, 0);
    if (on_demand)
        kiv::obex_store_on_demand(k, false);
    class_register(gensym("nobox"), k);
    return k;
}

} // namespace

TEST(Obex, AnInletListStoreMadeOnDemandAnswersAsOneMadeAtTheFirstValue)
{
    static kivclass *at_once = inlet_store_class("obex_test_inlets_at_once", false);
    static kivclass *lazy = inlet_store_class("obex_test_inlets_on_demand", true);
    object *patcher = named("patcher");
    object *box = named("box");
    object *scheduler = named("scheduler");
    struct Step {
        const char *key;
        object *value;
        bool owned = false;   // a new value, freed with the store
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool store;   // whether the one on demand has made its store
    } cases[] = {
        {"nothing stored", {}, false},
        {"its patcher", {{"#P", patcher}}, false},
        {"its box, then its patcher", {{"#B", box}, {"#P", patcher}}, false},
        {"its scheduler", {{"#P", patcher}, {"#S", scheduler}}, false},
        {"its patcher set back to null", {{"#P", patcher}, {"#P", nullptr}}, false},
        {"only null", {{"#B", nullptr}}, false},
        {"another value after", {{"#P", patcher}, {"#B", box}, {"value", nullptr, true}}, true},
        {"another value first", {{"value", nullptr, true}, {"#P", patcher}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object *made = object_alloc(at_once);
        object *later = object_alloc(lazy);
        for (object *x : {made, later})
            for (const Step &step : c.steps)
                EXPECT_EQ(object_obex_store(x, gensym(step.key),
                                            step.owned ? named(step.key) : step.value),
                          0);
        EXPECT_EQ(object_obex_get(later) != nullptr, c.store);
        EXPECT_EQ(store_answers(later, false), store_answers(made, false));
        EXPECT_EQ(object_obex_get(later) != nullptr, c.store);   // asking made none
        std::vector<std::string> freed[2];
        for (int i = 0; i < 2; i++) {
            g_freed.clear();
            object_free(i ? later : made);
            freed[i] = g_freed;
        }
        EXPECT_EQ(freed[1], freed[0]);
    }
    for (object *x : {patcher, box, scheduler})
        object_free(x);
}

// A lookup on another thread while the owner makes the store finds the
// value kept aside in one place or the other, never in neither.
TEST(ObexThreadTest, AValueKeptAsideIsFoundWhileTheStoreIsMade)
{
    static kivclass *lazy = inlet_store_class("obex_test_inlets_race", true);
    object *box = named("box");
    long misses = 0;
    for (int round = 0; round < 200; round++) {
        object *x = object_alloc(lazy);
        ASSERT_EQ(object_obex_store(x, gensym("#B"), box), 0);
        std::atomic<bool> started{false}, done{false};
        std::thread reader([&] {
            started = true;
            do {
                object *found = nullptr;
                if (object_obex_lookup(x, gensym("#B"), &found) != 0 || found != box)
                    misses++;
            } while (!done);
        });
        while (!started)
            std::this_thread::yield();
        object_obex_storelong(x, gensym("n"), round);
        done = true;
        reader.join();
        object_free(x);
    }
    EXPECT_EQ(misses, 0);
    object_free(box);
}

// An object without inlets gets its store on first use, and the first uses
// are often work handed to it from other threads at once: deferring to it,
// scheduling for it. Each such path marks the object for a purge in the
// store it finds or makes; two stores made at once would leave one path's
// mark in a store the object no longer has, and freeing the object would
// then skip that purge and run the call on freed memory (AddressSanitizer),
// besides losing the other store (LeakSanitizer). ThreadSanitizer sees the
// stores made and read unlocked.
namespace {

std::atomic<int> g_ran{0};

void ran_call(void *, symbol *, short, atom *)
{
    g_ran.fetch_add(1);
}

} // namespace

TEST(ObexThreadTest, FirstUsesFromThreadsAtOnceShareOneStore)
{
    using Path = void (*)(object *);
    const Path paths[] = {
        [](object *x) { defer_low(x, M(ran_call), gensym("low"), 0, nullptr); },
        [](object *x) { defer_sys_low(x, M(ran_call), gensym("sys"), 0, nullptr); },
        [](object *x) { schedule_fdelay(x, M(ran_call), gensym("later"), 0, nullptr, 1.0e9); },
    };
    kivtest::TestPump pump;
    kivclass *k = plain_class("obex_test_firstuse", 0, 0);
    g_ran = 0;
    for (int round = 0; round < 200; round++) {
        object *x = object_alloc(k);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (Path path : paths)
            threads.emplace_back([&, path] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(std::size(paths))) {
                }
                path(x);
            });
        for (auto &t : threads)
            t.join();
        ASSERT_NE(x->inlets, nullptr);
        EXPECT_EQ(reinterpret_cast<obex_container *>(x->inlets)->next, nullptr)
            << "one placeholder, round " << round;
        EXPECT_EQ(object_obex_flags_get(x) & (OBEX_FLAG_PURGE_QELEMS | OBEX_FLAG_PURGE_CLOCKS),
                  OBEX_FLAG_PURGE_QELEMS | OBEX_FLAG_PURGE_CLOCKS)
            << "round " << round;
        object_free(x);
    }
    pump.drain();
    EXPECT_EQ(g_ran.load(), 0) << "calls to freed objects ran";
    class_free(k);
}
