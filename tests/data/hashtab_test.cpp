// Hash tables: slot counts, value ownership by table and entry flags, key
// lists and statistics, walks, the class messages, and concurrent stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "support/tracked.h"

namespace {

using kiv::as_method;

// Tracked objects that also count the "ping" messages they get.
using Counted = kivtest::Tracked;

void *counted_ping(Counted *x)
{
    x->pings++;
    return nullptr;
}

kivclass *counted_class()
{
    static kivclass *c = [] {
        kivclass *k = kivtest::tracked_class_new("hashtab_test_counted");
        class_addmethod(k, as_method(counted_ping), "ping", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Counted *counted(long id)
{
    return kivtest::tracked_new(counted_class(), id);
}

std::vector<long> freed_ids()
{
    return kivtest::tracked_freed_sorted();
}

symbol *key(int n)
{
    return gensym(("hashtab_test.key." + std::to_string(n)).c_str());
}

class HashTab : public ::testing::Test {
protected:
    void SetUp() override { kivtest::tracked_clear(); }
};

TEST_F(HashTab, SlotCountIsOddWithADefault)
{
    struct Case {
        atom_long asked;
        atom_long made;
    } cases[] = {{0, 59}, {-3, 59}, {10, 11}, {7, 7}, {1, 1}, {2, 3}};
    for (const Case &c : cases) {
        _hashtab *x = hashtab_new(c.asked);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->slotcount, c.made) << c.asked;
        EXPECT_EQ(x->slots, nullptr) << "the slot array waits for the first store";
        ASSERT_EQ(hashtab_storelong(x, key(1), 1), 0);
        ASSERT_NE(x->slots, nullptr);
        EXPECT_EQ(x->slotcount, c.made) << c.asked;
        long buckets = 0;
        for (atom_long i = 0; i < x->slotcount; i++)
            buckets += x->slots[i] != nullptr;
        EXPECT_EQ(buckets, 1) << c.asked;
        object_free(x);
    }
}

// A table never stored into has no slot array yet. Every operation on it
// answers as on a table whose entries were all removed, and it works on
// from there.
TEST_F(HashTab, ATableNeverStoredIntoAnswersAsAnEmptiedOne)
{
    using Op = std::function<std::string(_hashtab *)>;
    auto walked = [](void *, void *n) -> long { return ++*static_cast<long *>(n); };
    struct Case {
        const char *name;
        Op op;
    } cases[] = {
        {"lookup", [](_hashtab *x) {
             void *v = &v;
             long r = hashtab_lookup(x, key(1), &v);
             return std::to_string(r) + (v ? " set" : " null");
         }},
        {"lookuplong", [](_hashtab *x) {
             atom_long v = 5;
             return std::to_string(hashtab_lookuplong(x, key(1), &v)) + " " + std::to_string(v);
         }},
        {"lookupsym", [](_hashtab *x) {
             symbol *v = key(9);
             return std::to_string(hashtab_lookupsym(x, key(1), &v)) + (v ? " set" : " null");
         }},
        {"lookupflags", [](_hashtab *x) {
             void *v = &v;
             long f = 7;
             return std::to_string(hashtab_lookupflags(x, key(1), &v, &f)) + " " +
                    std::to_string(f) + (v ? " set" : " null");
         }},
        {"lookupentry", [](_hashtab *x) {
             _hashtab_entry *e = reinterpret_cast<_hashtab_entry *>(x);
             return std::to_string(hashtab_lookupentry(x, key(1), &e)) + (e ? " set" : " null");
         }},
        {"delete", [](_hashtab *x) { return std::to_string(hashtab_delete(x, key(1))); }},
        {"chuckkey", [](_hashtab *x) { return std::to_string(hashtab_chuckkey(x, key(1))); }},
        {"getsize", [](_hashtab *x) { return std::to_string(hashtab_getsize(x)); }},
        {"getkeys, new array", [](_hashtab *x) {
             long kc = 0;
             symbol **kv = nullptr;
             long r = hashtab_getkeys(x, &kc, &kv);
             return std::to_string(r) + " " + std::to_string(kc) + (kv ? " array" : " none");
         }},
        {"getkeys, caller's array", [](_hashtab *x) {
             symbol *two[2] = {};
             symbol **kv = two;
             long kc = 2;
             long r = hashtab_getkeys(x, &kc, &kv);
             return std::to_string(r) + " " + std::to_string(kc) + (kv == two ? " same" : " other");
         }},
        {"tolinklist", [](_hashtab *x) {
             _linklist *l = hashtab_tolinklist(x, nullptr);
             _linklist *given = linklist_new();
             _linklist *back = hashtab_entriestolinklist(x, given);
             std::string out = std::string(l ? "list" : "none") + (back == given ? " given" : " other") +
                               " " + std::to_string(linklist_getsize(given));
             if (l)
                 linklist_chuck(l);
             linklist_chuck(given);
             return out;
         }},
        {"funall", [walked](_hashtab *x) {
             long n = 0;
             hashtab_funall(x, walked, &n);
             hashtab_objfunall(x, walked, &n);
             long r = hashtab_funall_sorted(x, walked, &n, nullptr);
             long m = hashtab_methodall(x, gensym("ping"));
             return std::to_string(r) + " " + std::to_string(m) + " " + std::to_string(n);
         }},
        {"findfirst", [](_hashtab *x) {
             void *v = &v;
             long r = hashtab_findfirst(x, &v, [](void *, void *) -> long { return 1; }, nullptr);
             return std::to_string(r) + (v ? " set" : " null");
         }},
        {"keyflags", [](_hashtab *x) {
             return std::to_string(hashtab_keyflags(x, key(1), HASHTAB_FLAG_DATA)) + " " +
                    std::to_string(hashtab_getkeyflags(x, key(1)));
         }},
        {"print", [](_hashtab *x) {
             kivtest::PostRecorder recorder;
             hashtab_print(x);
             std::string out;
             for (const std::string &t : recorder.texts())
                 out += t + "\n";
             return out;
         }},
        {"clear", [](_hashtab *x) { return std::to_string(hashtab_clear(x)); }},
    };
    for (const Case &c : cases) {
        for (const bool readonly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readonly ? ", read-only" : ""));
            _hashtab *fresh = hashtab_new(5);
            _hashtab *emptied = hashtab_new(5);
            hashtab_storelong(emptied, key(2), 2);
            hashtab_delete(emptied, key(2));
            hashtab_readonly(fresh, readonly);
            hashtab_readonly(emptied, readonly);
            EXPECT_EQ(fresh->slots, nullptr);
            EXPECT_EQ(c.op(fresh), c.op(emptied));
            // The first store after it makes the array the table then uses.
            EXPECT_EQ(hashtab_storelong(fresh, key(3), 3), 0);
            atom_long v = 0;
            EXPECT_EQ(hashtab_lookuplong(fresh, key(3), &v), 0);
            EXPECT_EQ(v, 3);
            EXPECT_EQ(hashtab_getsize(fresh), 1);
            object_free(fresh);
            object_free(emptied);
        }
    }
    // Freeing a table that never had slots, by either road, leaks nothing
    // and frees nothing else (the sanitizer reports a leak).
    for (const bool readonly : {false, true}) {
        _hashtab *x = hashtab_new(0);
        hashtab_readonly(x, readonly);
        EXPECT_EQ(hashtab_chuck(x), -1);
    }
    EXPECT_TRUE(freed_ids().empty());
}

// ------------------------------------------------------------- ownership

struct OwnCase {
    const char *name;
    long tableflags;
    long entryflags;
    std::vector<long> freed;
};

void PrintTo(const OwnCase &c, std::ostream *os)
{
    *os << c.name;
}

class HashTabOwnership : public HashTab, public ::testing::WithParamInterface<OwnCase> {};

// Replacement, delete, chuckkey, clear and the table's free, one value
// each: 1 is replaced by 5, 2 deleted, 3 chucked, 4 and 5 cleared, 6 goes
// with the table.
TEST_P(HashTabOwnership, EachRemovalReleasesExactlyWhatTheFlagsOwn)
{
    const OwnCase &c = GetParam();
    std::vector<Counted *> objs;
    for (long id = 1; id <= 6; id++)
        objs.push_back(counted(id));
    _hashtab *x = hashtab_new(7);
    hashtab_flags(x, c.tableflags);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(hashtab_storeflags(x, key(i), objs[i], c.entryflags), 0);
    EXPECT_EQ(hashtab_storeflags(x, key(0), objs[4], c.entryflags), 0);
    EXPECT_EQ(hashtab_getsize(x), 4);
    EXPECT_EQ(hashtab_delete(x, key(1)), 0);
    EXPECT_EQ(hashtab_delete(x, key(1)), -1);
    EXPECT_EQ(hashtab_chuckkey(x, key(2)), 0);
    EXPECT_EQ(hashtab_clear(x), -1);
    EXPECT_EQ(hashtab_getsize(x), 0);
    hashtab_storeflags(x, key(5), objs[5], c.entryflags);
    object_free(x);

    EXPECT_EQ(freed_ids(), c.freed) << c.name;
    for (long id = 1; id <= 6; id++)
        if (!std::count(c.freed.begin(), c.freed.end(), id))
            object_free(objs[id - 1]);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, HashTabOwnership,
    ::testing::Values(OwnCase{"owned", 0, 0, {1, 2, 4, 5, 6}},
                      OwnCase{"table does not own", 1, 0, {}},
                      OwnCase{"table holds words", 2, 0, {}},
                      OwnCase{"entries do not own", 0, 1, {}},
                      OwnCase{"entries hold words", 0, 2, {}},
                      OwnCase{"silent table still owns", 0x100, 0, {1, 2, 4, 5, 6}},
                      OwnCase{"flag 1 wins over flag 4", 4, 1, {}}),
    [](const auto &info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// Flag 4 in the table or the entry frees memory blocks; the sanitizer
// reports a block freed twice or never.
TEST_F(HashTab, MemoryBlocksAreFreedWithSysmem)
{
    for (long flags : {0L, 4L}) {
        _hashtab *x = hashtab_new(0);
        hashtab_flags(x, flags);
        long entryflags = flags ? 0 : HASHTAB_FLAG_MEMORY;
        hashtab_storeflags(x, key(1), sysmem_newptr(8), entryflags);
        hashtab_storeflags(x, key(1), sysmem_newptr(8), entryflags);  // replaces
        hashtab_storeflags(x, key(2), sysmem_newptr(8), entryflags);
        hashtab_storeflags(x, key(3), sysmem_newptr(8), entryflags);
        hashtab_delete(x, key(2));
        void *kept = nullptr;
        hashtab_lookup(x, key(3), &kept);
        hashtab_chuckkey(x, key(3));
        sysmem_freeptr(kept);
        object_free(x);
    }
}

TEST_F(HashTab, StoringAWordAndDeletingItFreesNothing)
{
    _hashtab *x = hashtab_new(0);
    EXPECT_EQ(hashtab_storelong(x, key(1), 5), 0);
    EXPECT_EQ(hashtab_storesym(x, key(2), key(9)), 0);
    atom_long n = 0;
    EXPECT_EQ(hashtab_lookuplong(x, key(1), &n), 0);
    EXPECT_EQ(n, 5);
    symbol *s = nullptr;
    EXPECT_EQ(hashtab_lookupsym(x, key(2), &s), 0);
    EXPECT_EQ(s, key(9));
    EXPECT_EQ(hashtab_getkeyflags(x, key(1)), HASHTAB_FLAG_DATA);
    EXPECT_EQ(hashtab_delete(x, key(1)), 0);
    object_free(x);
}

TEST_F(HashTab, StoringTheValueAlreadyHeldKeepsIt)
{
    _hashtab *x = hashtab_new(0);
    Counted *one = counted(1);
    hashtab_store(x, key(1), one);
    hashtab_store(x, key(1), one);
    EXPECT_TRUE(freed_ids().empty());
    EXPECT_EQ(one->ob.magic, OB_MAGIC);
    object_free(x);
    EXPECT_EQ(freed_ids(), (std::vector<long>{1}));
}

TEST_F(HashTab, StoreSafeNeitherReleasesNorChangesFlags)
{
    _hashtab *x = hashtab_new(0);
    Counted *one = counted(1);
    Counted *two = counted(2);
    hashtab_storeflags(x, key(1), one, HASHTAB_FLAG_NOFREE);
    hashtab_store_safe(x, key(1), two);
    EXPECT_EQ(hashtab_getkeyflags(x, key(1)), HASHTAB_FLAG_NOFREE);
    hashtab_store_safe(x, key(2), one);
    EXPECT_EQ(hashtab_getkeyflags(x, key(2)), 0);
    hashtab_chuckkey(x, key(2));
    object_free(x);
    EXPECT_TRUE(freed_ids().empty());
    object_free(one);
    object_free(two);
}

TEST_F(HashTab, LookupsAnswerNullOrZeroWhenMissing)
{
    _hashtab *x = hashtab_new(0);
    Counted *one = counted(1);
    hashtab_storeflags(x, key(1), one, HASHTAB_FLAG_NOFREE);
    void *v = one;
    long flags = 9;
    _hashtab_entry *entry = nullptr;
    EXPECT_EQ(hashtab_lookup(x, key(2), &v), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_lookup(x, key(1), nullptr), -1);
    EXPECT_EQ(hashtab_lookupflags(x, key(2), &v, &flags), -1);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(hashtab_lookupflags(x, key(1), &v, &flags), 0);
    EXPECT_EQ(v, one);
    EXPECT_EQ(flags, HASHTAB_FLAG_NOFREE);
    EXPECT_EQ(hashtab_lookupentry(x, key(1), &entry), 0);
    EXPECT_EQ(entry->key, key(1));
    EXPECT_EQ(entry->owner, x);
    EXPECT_EQ(hashtab_getkeyflags(x, key(2)), 0);
    EXPECT_EQ(hashtab_keyflags(x, key(2), 1), -1);
    EXPECT_EQ(hashtab_lookup(nullptr, key(1), &v), -1);
    EXPECT_EQ(hashtab_storeflags(nullptr, key(1), one, 0), -1);
    EXPECT_EQ(hashtab_getsize(nullptr), 0);
    object_free(x);
    object_free(one);
}

// An entry whose key flags keep it is unlinked but not freed: it no longer
// points at its table, and its value stays its own business.
TEST_F(HashTab, KeyFlagsKeepTheEntryWhenItsKeyGoes)
{
    _hashtab *x = hashtab_new(0);
    Counted *one = counted(1);
    hashtab_store(x, key(1), one);
    _hashtab_entry *entry = nullptr;
    hashtab_lookupentry(x, key(1), &entry);
    EXPECT_EQ(hashtab_keyflags(x, key(1), HASHTAB_FLAG_NOFREE), 0);
    EXPECT_EQ(hashtab_delete(x, key(1)), 0);
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_EQ(entry->ob.magic, OB_MAGIC);
    EXPECT_EQ(entry->owner, nullptr);
    EXPECT_EQ(entry->value, nullptr) << "delete nulls a value it may not release";
    object_free(x);
    object_free(entry);
    EXPECT_TRUE(freed_ids().empty());
    object_free(one);
}

// ---------------------------------------------------------------- key lists

TEST_F(HashTab, GetKeysFillsTheCallersArrayOrANewOne)
{
    _hashtab *x = hashtab_new(3);
    for (int i = 0; i < 5; i++)
        hashtab_storelong(x, key(i), i);

    symbol *two[2] = {};
    symbol **kv = two;
    long kc = 2;
    EXPECT_EQ(hashtab_getkeys(x, &kc, &kv), 0);
    EXPECT_EQ(kc, 2);
    EXPECT_EQ(kv, two);
    EXPECT_NE(two[1], nullptr);

    kv = nullptr;
    kc = 0;
    EXPECT_EQ(hashtab_getkeys(x, &kc, &kv), 0);
    ASSERT_EQ(kc, 5);
    std::vector<symbol *> got(kv, kv + kc);
    sysmem_freeptr(kv);
    std::vector<symbol *> want;
    for (int i = 0; i < 5; i++)
        want.push_back(key(i));
    // Slot order, then the order of first store within a slot.
    std::stable_sort(want.begin(), want.end(), [](symbol *a, symbol *b) {
        return (uintptr_t)a % 3 < (uintptr_t)b % 3;
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(got[0], two[0]);
    EXPECT_EQ(got[1], two[1]);

    _linklist *values = hashtab_tolinklist(x, nullptr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(linklist_getsize(values), 5);
    for (long i = 0; i < kc; i++) {
        atom_long v = -1;
        hashtab_lookuplong(x, got[i], &v);
        EXPECT_EQ((intptr_t)linklist_getindex(values, i), (intptr_t)v) << "same order as the keys";
    }
    linklist_chuck(values);
    _linklist *entries = hashtab_entriestolinklist(x, nullptr);
    EXPECT_EQ(static_cast<_hashtab_entry *>(linklist_getindex(entries, 4))->key, got[4]);
    linklist_chuck(entries);
    object_free(x);

    _hashtab *empty = hashtab_new(0);
    kv = two;
    kc = 0;
    EXPECT_EQ(hashtab_getkeys(empty, &kc, &kv), 0);
    EXPECT_EQ(kc, 0);
    EXPECT_EQ(kv, nullptr);
    EXPECT_EQ(hashtab_tolinklist(empty, nullptr), nullptr);
    object_free(empty);
}

TEST_F(HashTab, PrintPostsSlotStatistics)
{
    _hashtab *x = hashtab_new(11);
    std::vector<symbol *> keys = {key(1), key(2), key(3)};
    for (symbol *k : keys)
        hashtab_storelong(x, k, 0);
    std::vector<long> per_slot(11);
    for (symbol *k : keys)
        per_slot[(uintptr_t)k % 11]++;
    std::vector<std::string> want;
    long used = 0;
    long most = 0;
    for (int i = 0; i < 11; i++) {
        if (!per_slot[i])
            continue;
        want.push_back("slot[" + std::to_string(i) + "] contains " +
                       std::to_string(per_slot[i]) + " entries");
        used++;
        most = std::max(most, per_slot[i]);
    }
    char average[64];
    snprintf(average, sizeof average, "%f", 3.0 / (double)used);
    want.push_back("total size is 3 entries");
    want.push_back("using " + std::to_string(used) + " out of 11 slots");
    want.push_back(std::string("average entries per non-empty slot is ") + average);
    want.push_back("maximum entries in a slot is " + std::to_string(most));
    {
        kivtest::PostRecorder recorder;
        hashtab_print(x);
        EXPECT_EQ(recorder.texts(), want);
    }
    object_free(x);

    _hashtab *empty = hashtab_new(0);
    kivtest::PostRecorder recorder;
    hashtab_print(empty);
    std::vector<std::string> texts = recorder.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "total size is 0 entries");
    EXPECT_EQ(texts[1], "using 0 out of 59 slots");
    const std::string avg = "average entries per non-empty slot is ";
    EXPECT_EQ(texts[2].substr(0, avg.size()), avg);
    EXPECT_NE(texts[2].find("nan"), std::string::npos) << "0 divided by 0";
    EXPECT_EQ(texts[3], "maximum entries in a slot is 0");
    object_free(empty);
}

// ----------------------------------------------------------- notifications

// Records what a table tells itself: the table is made to receive its own
// notifications (autostimulate) through a notify method set in its block.
struct Heard {
    std::string msg;
    void *data;
    bool key_still_there;
};

std::vector<Heard> g_heard;

void *hear(_hashtab *x, symbol *, symbol *msg, void *, void *data)
{
    void *v = nullptr;
    // Looking the key up from inside also shows the bucket is not locked.
    bool there = data && hashtab_lookup(x, static_cast<symbol *>(data), &v) == 0;
    if (std::string(msg->name).rfind("hashtab", 0) == 0)  // not the free path's "willfree"
        g_heard.push_back({msg->name, data, there});
    return nullptr;
}

void listen(_hashtab *x)
{
    mobex *b = obex_mobex(object_obex_enforce(x));
    ASSERT_NE(b, nullptr);
    b->flags |= OBEX_FLAG_AUTOSTIMULATE;
    b->notify = kiv::as_method(hear);
}

TEST_F(HashTab, ChangesAreNotifiedBeforeRemovalsUnlessSilenced)
{
    g_heard.clear();
    _hashtab *x = hashtab_new(0);
    listen(x);
    hashtab_storelong(x, key(1), 1);
    hashtab_storelong(x, key(1), 2);  // a replacement is news too
    hashtab_store_safe(x, key(2), nullptr);
    hashtab_delete(x, key(1));
    hashtab_chuckkey(x, key(2));
    hashtab_storeflags(x, key(3), nullptr, HASHTAB_FLAG_NONOTIFY);
    hashtab_delete(x, key(3));
    hashtab_clear(x);
    std::vector<std::string> msgs;
    for (const Heard &h : g_heard)
        msgs.push_back(h.msg);
    EXPECT_EQ(msgs, (std::vector<std::string>{"hashtab_entry_new", "hashtab_entry_new",
                                              "hashtab_entry_new", "hashtab_entry_free",
                                              "hashtab_entry_free", "hashtab_free"}));
    ASSERT_EQ(g_heard.size(), 6u);
    EXPECT_EQ(g_heard[0].data, key(1));
    EXPECT_EQ(g_heard[3].data, key(1));
    EXPECT_TRUE(g_heard[3].key_still_there) << "told before the entry goes";
    EXPECT_TRUE(g_heard[4].key_still_there);
    EXPECT_EQ(g_heard[5].data, nullptr);

    g_heard.clear();
    EXPECT_EQ(hashtab_chuck(x), -1);
    EXPECT_EQ(g_heard.size(), 2u) << "chuck and the free method both tell";

    g_heard.clear();
    _hashtab *quiet = hashtab_new(0);
    listen(quiet);
    hashtab_flags(quiet, HASHTAB_FLAG_NONOTIFY);
    hashtab_storelong(quiet, key(1), 1);
    hashtab_delete(quiet, key(1));
    hashtab_clear(quiet);
    object_free(quiet);
    EXPECT_TRUE(g_heard.empty());
}

// ------------------------------------------------------------------- walks

TEST_F(HashTab, WalksVisitEveryEntryAndSkipNonObjects)
{
    _hashtab *x = hashtab_new(5);
    Counted *owned = counted(1);
    Counted *borrowed = counted(2);
    hashtab_store(x, key(1), owned);
    hashtab_storeflags(x, key(2), borrowed, HASHTAB_FLAG_NOFREE);
    hashtab_storelong(x, key(3), 77);
    void *block = sysmem_newptr(8);
    hashtab_storeflags(x, key(4), block, HASHTAB_FLAG_MEMORY);

    long entries = 0;
    hashtab_funall(x, [](void *, void *n) -> long { return ++*static_cast<long *>(n); },
                   &entries);
    EXPECT_EQ(entries, 4);

    long objects = 0;
    hashtab_objfunall(x, [](void *, void *n) -> long { return ++*static_cast<long *>(n); },
                      &objects);
    EXPECT_EQ(objects, 2);

    EXPECT_EQ(hashtab_methodall(x, gensym("ping")), 0);
    EXPECT_EQ(owned->pings, 1);
    EXPECT_EQ(borrowed->pings, 1) << "flag 1 values still get messages";
    hashtab_flags(x, HASHTAB_FLAG_DATA);
    hashtab_methodall(x, gensym("ping"));
    EXPECT_EQ(owned->pings, 1) << "flag 2 in the table: no messages";
    hashtab_flags(x, 0);

    void *found = nullptr;
    EXPECT_EQ(hashtab_findfirst(
                  x, &found, [](void *v, void *) -> long { return v == (void *)(intptr_t)77; },
                  nullptr),
              0);
    EXPECT_EQ(found, (void *)(intptr_t)77);
    EXPECT_EQ(hashtab_findfirst(x, &found, [](void *, void *) -> long { return 0; }, nullptr),
              -1);
    EXPECT_EQ(found, nullptr);

    std::vector<symbol *> order;
    hashtab_funall_sorted(
        x,
        [](void *e, void *out) -> long {
            static_cast<std::vector<symbol *> *>(out)->push_back(
                static_cast<_hashtab_entry *>(e)->key);
            return 0;
        },
        &order,
        [](void *a, void *b) -> long {
            return strcmp(static_cast<_hashtab_entry *>(a)->key->name,
                          static_cast<_hashtab_entry *>(b)->key->name) <= 0;
        });
    EXPECT_EQ(order, (std::vector<symbol *>{key(1), key(2), key(3), key(4)}));

    object_free(x);
    EXPECT_EQ(freed_ids(), (std::vector<long>{1}));
    object_free(borrowed);
}

// A walk's function deletes keys, its own and others: each value goes
// once, and the table ends empty.
TEST_F(HashTab, DeletingKeysDuringAWalk)
{
    _hashtab *x = hashtab_new(1);  // one bucket: every key in one list
    for (int i = 0; i < 6; i++)
        hashtab_store(x, key(i), counted(i));
    hashtab_funall(
        x,
        [](void *e, void *t) -> long {
            auto *table = static_cast<_hashtab *>(t);
            symbol *k = static_cast<_hashtab_entry *>(e)->key;
            hashtab_delete(table, k);
            for (int i = 0; i < 6; i += 2)
                hashtab_delete(table, key(i));  // later ones wait for the sweep
            return 0;
        },
        x);
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_EQ(freed_ids(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
    object_free(x);
}

TEST_F(HashTab, ChuckReleasesNoValue)
{
    // Read-only tables (the JSON reader's) take a shorter path; a table
    // grown past its starting slots and one holding several keys per
    // bucket go the same way.
    struct Case {
        long slots;
        bool readonly;
        int keys;
    };
    for (const Case c : {Case{0, false, 1}, Case{0, true, 1}, Case{1, true, 40},
                         Case{3, false, 40}, Case{59, true, 300}}) {
        _hashtab *x = hashtab_new(c.slots);
        if (c.readonly)
            hashtab_readonly(x, 1);
        std::vector<Counted *> values;
        for (int i = 0; i < c.keys; i++) {
            values.push_back(counted(i));
            hashtab_store(x, key(i), values.back());
        }
        EXPECT_EQ(hashtab_chuck(x), -1);
        EXPECT_TRUE(freed_ids().empty()) << c.slots << " " << c.readonly;
        for (Counted *v : values)
            object_free(v);
        EXPECT_EQ(freed_ids().size(), values.size());
        kivtest::tracked_clear();
    }
}

// An entry kept by its key flags outlives a chuck of its table, on the
// locked and on the read-only path: it must not point at the freed table,
// and it holds no value (chuck releases none).
TEST_F(HashTab, ChuckLeavesAKeptEntryWithoutItsTable)
{
    for (const bool readonly : {false, true}) {
        _hashtab *x = hashtab_new(0);
        Counted *one = counted(1);
        Counted *two = counted(2);
        hashtab_store(x, key(1), one);
        hashtab_store(x, key(2), two);
        _hashtab_entry *entry = nullptr;
        hashtab_lookupentry(x, key(1), &entry);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(hashtab_keyflags(x, key(1), HASHTAB_FLAG_NOFREE), 0);
        if (readonly)
            hashtab_readonly(x, 1);
        EXPECT_EQ(hashtab_chuck(x), -1);
        EXPECT_EQ(entry->ob.magic, OB_MAGIC) << readonly;
        EXPECT_EQ(entry->owner, nullptr) << readonly;
        EXPECT_EQ(entry->value, nullptr) << readonly;
        object_free(entry);
        EXPECT_TRUE(freed_ids().empty()) << readonly;
        object_free(one);
        object_free(two);
        kivtest::tracked_clear();
    }
}

TEST_F(HashTab, ReadOnlySwitchesEveryBucket)
{
    _hashtab *x = hashtab_new(3);
    hashtab_storelong(x, key(1), 1);
    hashtab_readonly(x, 1);
    hashtab_storelong(x, key(2), 2);
    hashtab_storelong(x, key(3), 3);
    for (atom_long i = 0; i < x->slotcount; i++) {
        if (x->slots[i]) {
            EXPECT_NE(x->slots[i]->readonly, 0) << i;
        }
    }
    atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(x, key(3), &v), 0);
    EXPECT_EQ(v, 3);
    hashtab_readonly(x, 0);
    for (atom_long i = 0; i < x->slotcount; i++) {
        if (x->slots[i]) {
            EXPECT_EQ(x->slots[i]->readonly, 0) << i;
        }
    }
    object_free(x);
}

// Class set-up fills thousands of small tables, mostly one entry a slot,
// and registration makes them read-only: neither may make a lock for each
// bucket (a tenth of the memory start-up touched). A bucket gets its lock
// at the first step that needs one, and works the same.
TEST_F(HashTab, FirstStoresAndTheReadOnlySwitchMakeNoBucketLocks)
{
    _hashtab *x = hashtab_new(0);
    for (int k = 1; k <= 5; k++)
        hashtab_storelong(x, key(k), k);
    // A bucket a second key landed in was locked for that store.
    auto buckets = [x] {
        std::vector<_linklist *> single;
        for (atom_long i = 0; i < x->slotcount; i++)
            if (x->slots[i] && x->slots[i]->count == 1)
                single.push_back(x->slots[i]);
        return single;
    };
    ASSERT_FALSE(buckets().empty());
    hashtab_readonly(x, 1);
    for (_linklist *b : buckets()) {
        EXPECT_EQ(b->mutex, nullptr);
        EXPECT_NE(b->readonly, 0);
    }
    hashtab_readonly(x, 0);
    for (_linklist *b : buckets()) {
        EXPECT_EQ(b->mutex, nullptr);
        EXPECT_EQ(b->readonly, 0);
    }
    for (int k = 1; k <= 5; k++) {
        atom_long v = 0;
        EXPECT_EQ(hashtab_lookuplong(x, key(k), &v), 0);
        EXPECT_EQ(v, k);
    }
    hashtab_storelong(x, key(1), 10);
    atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(x, key(1), &v), 0);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(hashtab_getsize(x), 5);
    object_free(x);
}

TEST_F(HashTab, OperationsAreMessagesOfTheClass)
{
    _hashtab *x = hashtab_new(0);
    EXPECT_EQ(object_classname(x), gensym("hashtab"));
    EXPECT_EQ(object_method(x, gensym("class_hashtab")), (void *)1);
    EXPECT_EQ(object_method(x, gensym("storeflags"), key(1), (void *)42, (void *)2), nullptr);
    void *v = nullptr;
    EXPECT_EQ(object_method(x, gensym("lookup"), key(1), &v), nullptr);
    EXPECT_EQ(v, (void *)42);
    EXPECT_EQ(object_method(x, gensym("getsize")), (void *)1);
    EXPECT_EQ(object_method(x, gensym("delete"), key(1)), nullptr);
    EXPECT_EQ(object_method(x, gensym("getsize")), (void *)0);
    _hashtab_entry *e = hashtab_entry_new(key(1), nullptr);
    EXPECT_EQ(object_classname(e), gensym("hashtab_entry"));
    object_free(e);
    object_free(x);
}

// The class namespaces are hash tables made at start-up before the table
// and list classes exist; those classes adopt them, so they are ordinary
// objects afterwards.
TEST_F(HashTab, TablesMadeBeforeTheClassesBecomeTheirObjects)
{
    _hashtab *nobox = class_namespace_fromsym(gensym("nobox"));
    ASSERT_NE(nobox, nullptr);
    EXPECT_EQ(nobox->ob.magic, OB_MAGIC);
    EXPECT_EQ(object_classname(nobox), gensym("hashtab"));
    long buckets = 0;
    for (atom_long i = 0; i < nobox->slotcount; i++) {
        _linklist *b = nobox->slots[i];
        if (!b)
            continue;
        buckets++;
        EXPECT_EQ(object_classname(b), gensym("linklist"));
        for (linklistelem *e = b->head; e; e = e->next)
            EXPECT_EQ(object_classname(e->thing), gensym("hashtab_entry"));
    }
    EXPECT_GT(buckets, 0);
    kivclass *c = nullptr;
    EXPECT_EQ(hashtab_lookup(nobox, gensym("hashtab"), (void **)&c), 0);
    EXPECT_EQ(c, object_class(nobox));
}

// --------------------------------------------------------------- threads

// Two threads store different keys into the same empty slot at the same
// moment, round after round: neither entry may be lost.
TEST_F(HashTab, ConcurrentFirstStoresIntoOneSlotKeepBothEntries)
{
    constexpr int kRounds = 2000;
    std::vector<_hashtab *> tables;
    for (int r = 0; r < kRounds; r++)
        tables.push_back(hashtab_new(1));
    std::barrier sync(2);
    auto worker = [&](int who) {
        for (int r = 0; r < kRounds; r++) {
            sync.arrive_and_wait();
            hashtab_storelong(tables[r], key(who), who + 1);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    int lost = 0;
    for (_hashtab *t : tables) {
        atom_long first = 0;
        atom_long second = 0;
        if (hashtab_lookuplong(t, key(0), &first) || hashtab_lookuplong(t, key(1), &second) ||
            first != 1 || second != 2 || hashtab_getsize(t) != 2)
            lost++;
        object_free(t);
    }
    EXPECT_EQ(lost, 0);
}

// Two threads replace, delete and look up the same few keys of a table
// that owns memory blocks: every block is freed exactly once (the
// sanitizer reports a double free, a use after free or a leak).
TEST_F(HashTab, ConcurrentStoresOfOneKeyReleaseEachValueOnce)
{
    _hashtab *x = hashtab_new(1);
    hashtab_flags(x, HASHTAB_FLAG_MEMORY);
    std::barrier sync(2);
    auto worker = [&](unsigned seed) {
        sync.arrive_and_wait();
        unsigned r = seed;
        for (int i = 0; i < 20000; i++) {
            r = r * 1103515245u + 12345u;
            symbol *k = key((int)((r >> 16) % 3));
            switch ((r >> 8) % 4) {
            case 0:
                hashtab_delete(x, k);
                break;
            case 1: {
                void *v = nullptr;
                hashtab_lookup(x, k, &v);
                break;
            }
            default:
                hashtab_store(x, k, sysmem_newptr(16));
                break;
            }
        }
    };
    std::thread a(worker, 1u);
    std::thread b(worker, 2u);
    a.join();
    b.join();
    EXPECT_LE(hashtab_getsize(x), 3);
    object_free(x);
}

} // namespace

namespace {

class HashTabThreadTest : public HashTab {};

// Two threads store the same key into the same empty slot at once, round
// after round, in tables that own memory blocks: one block stays and the
// other is freed once (the sanitizer reports a leak or a double free).
TEST_F(HashTabThreadTest, ConcurrentFirstStoresOfOneKeyKeepOneValue)
{
    constexpr int kRounds = 2000;
    std::vector<_hashtab *> tables;
    for (int r = 0; r < kRounds; r++) {
        tables.push_back(hashtab_new(1));
        hashtab_flags(tables.back(), HASHTAB_FLAG_MEMORY);
    }
    std::barrier sync(2);
    auto worker = [&] {
        for (int r = 0; r < kRounds; r++) {
            sync.arrive_and_wait();
            hashtab_store(tables[r], key(7), sysmem_newptr(16));
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    int wrong = 0;
    for (_hashtab *t : tables) {
        void *v = nullptr;
        if (hashtab_getsize(t) != 1 || hashtab_lookup(t, key(7), &v) != 0 || !v)
            wrong++;
        object_free(t);
    }
    EXPECT_EQ(wrong, 0);
}

// One thread walks a table that owns its values, sending each a message;
// another replaces, deletes and chucks the same keys meanwhile. A value
// replaced or removed while the walk may be in a step on it must outlive
// that step (the sanitizers report a use after free or a race), and every
// value the table owned is released exactly once in the end.
TEST_F(HashTabThreadTest, ValuesTakenOutDuringAWalkOnAnotherThreadOutliveIt)
{
    constexpr int kKeys = 4;
    constexpr int kRounds = 20000;
    _hashtab *x = hashtab_new(1);  // one bucket: the walk and the changes meet
    long next_id = 0;
    for (int i = 0; i < kKeys; i++)
        hashtab_store(x, key(i), counted(next_id++));
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done.load())
            hashtab_methodall(x, gensym("ping"));
    });
    std::vector<Counted *> chucked;
    unsigned r = 7;
    for (int i = 0; i < kRounds; i++) {
        r = r * 1103515245u + 12345u;
        symbol *k = key((int)((r >> 16) % kKeys));
        switch ((r >> 8) % 3) {
        case 0:
            hashtab_delete(x, k);
            break;
        case 1: {
            void *v = nullptr;
            if (hashtab_lookup(x, k, &v) == 0 && hashtab_chuckkey(x, k) == 0)
                chucked.push_back(static_cast<Counted *>(v));
            break;
        }
        default:
            hashtab_store(x, k, counted(next_id++));
            break;
        }
    }
    done = true;
    walker.join();
    for (Counted *c : chucked)
        object_free(c);
    object_free(x);
    EXPECT_EQ((long)freed_ids().size(), next_id);
}

} // namespace

namespace {

// A table grows from its starting slot count as it fills: every key stays
// found, counted and listed, and removals keep working afterwards.
TEST_F(HashTab, GrowsAsItFillsAndLosesNothing)
{
    constexpr int kKeys = 3000;
    _hashtab *x = hashtab_new(3);
    for (int i = 0; i < kKeys; i++)
        ASSERT_EQ(hashtab_storelong(x, key(i), i), 0);
    EXPECT_GT(x->slotcount, 3);
    EXPECT_EQ(x->slotcount % 2, 1);
    EXPECT_EQ(hashtab_getsize(x), kKeys);
    int wrong = 0;
    for (int i = 0; i < kKeys; i++) {
        atom_long v = -1;
        if (hashtab_lookuplong(x, key(i), &v) != 0 || v != i)
            wrong++;
    }
    EXPECT_EQ(wrong, 0);
    long kc = 0;
    symbol **kv = nullptr;
    ASSERT_EQ(hashtab_getkeys(x, &kc, &kv), 0);
    std::vector<symbol *> keys(kv, kv + kc);
    sysmem_freeptr(kv);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()) - keys.begin(), kKeys);
    for (int i = 0; i < kKeys; i += 2)
        EXPECT_EQ(hashtab_delete(x, key(i)), 0);
    EXPECT_EQ(hashtab_getsize(x), kKeys / 2);
    void *v = nullptr;
    EXPECT_EQ(hashtab_lookup(x, key(2), &v), -1);
    EXPECT_EQ(hashtab_lookup(x, key(3), &v), 0);
    object_free(x);

    // Owned values are released once, grown or not.
    _hashtab *owned = hashtab_new(1);
    for (int i = 0; i < 50; i++)
        hashtab_store(owned, key(i), counted(i));
    EXPECT_GT(owned->slotcount, 1);
    object_free(owned);
    EXPECT_EQ(freed_ids().size(), 50u);
}

// Several threads store and look up their own keys in one small table
// while it grows under them, and a walk runs meanwhile: nothing is lost.
TEST_F(HashTabThreadTest, StoresAndLookupsWhileTheTableGrows)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1500;
    _hashtab *x = hashtab_new(1);
    std::atomic<long> misses{0};
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done.load())
            hashtab_funall(x, [](void *, void *) -> long { return 0; }, nullptr);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                const int n = t * kPerThread + i;
                hashtab_storelong(x, key(n), n);
                atom_long v = -1;
                if (hashtab_lookuplong(x, key(n), &v) != 0 || v != n)
                    misses++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    done = true;
    walker.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(hashtab_getsize(x), kThreads * kPerThread);
    // A table never grows under a walk; the first store after it does.
    hashtab_storelong(x, key(kThreads * kPerThread), 0);
    EXPECT_GT(x->slotcount, 1);
    EXPECT_EQ(hashtab_getsize(x), kThreads * kPerThread + 1);
    object_free(x);
}

} // namespace

namespace {

// The slot a key falls in: its address modulo the slot count (what
// hashtab_print reports per slot).
atom_long slot_of_key(const _hashtab *x, symbol *k)
{
    return (atom_long)((uint64_t)(uintptr_t)k % (uint64_t)x->slotcount);
}

// A walk's own function stores a key whose bucket it makes in a later,
// empty slot: the walk still meets that entry, in tables small enough to
// keep a record of their filled slots and in larger ones, locked or not.
TEST_F(HashTab, WalksMeetBucketsTheirFunctionMakesInLaterSlots)
{
    for (const long slots : {7L, 63L, 127L}) {
        for (const bool readonly : {false, true}) {
            _hashtab *x = hashtab_new(slots);
            if (readonly)
                hashtab_readonly(x, 1);
            symbol *first = nullptr;
            symbol *later = nullptr;
            for (int n = 0; !later && n < 100000; n++) {
                symbol *k = key(5000 + n);
                if (!first && slot_of_key(x, k) < slots - 1)
                    first = k;
                else if (first && slot_of_key(x, k) > slot_of_key(x, first))
                    later = k;
            }
            ASSERT_NE(later, nullptr);
            hashtab_storelong(x, first, 1);
            struct Walk {
                _hashtab *table;
                symbol *first;
                symbol *later;
                std::vector<symbol *> met;
            } w{x, first, later, {}};
            hashtab_funall(
                x,
                [](void *e, void *arg) -> long {
                    auto *walk = static_cast<Walk *>(arg);
                    symbol *k = static_cast<_hashtab_entry *>(e)->key;
                    walk->met.push_back(k);
                    if (k == walk->first)
                        hashtab_storelong(walk->table, walk->later, 2);
                    return 0;
                },
                &w);
            EXPECT_EQ(w.met, (std::vector<symbol *>{first, later})) << slots << " " << readonly;
            EXPECT_EQ(x->slotcount, slots);
            object_free(x);
        }
    }
}

// Entries kept by their key flags, in a table that grew from a few slots
// (past the size whose filled slots it keeps a record of), was cleared and
// filled again, or became read-only after filling: a chuck on the
// read-only path and on the locked one still reaches every bucket. An
// entry it missed would still point at the freed table (and its bucket
// would leak); counts, key lists and walks see every key before.
TEST_F(HashTab, EveryBucketIsFoundAfterGrowingClearingAndRefilling)
{
    enum Mode { locked, readonly_from_start, readonly_after_filling };
    struct Case {
        long slots;
        int keys;
        Mode mode;
        bool cleared_first;
    };
    for (const Case c : {Case{3, 20, readonly_from_start, false}, Case{3, 20, locked, false},
                         Case{31, 100, readonly_from_start, true},
                         Case{31, 200, readonly_after_filling, false},
                         Case{63, 60, readonly_from_start, true}, Case{63, 130, locked, true},
                         Case{1, 64, readonly_after_filling, true}, Case{59, 40, locked, false}}) {
        SCOPED_TRACE(std::to_string(c.slots) + " slots, " + std::to_string(c.keys) +
                     " keys, mode " + std::to_string(c.mode) +
                     (c.cleared_first ? ", cleared first" : ""));
        _hashtab *x = hashtab_new(c.slots);
        if (c.mode == readonly_from_start)
            hashtab_readonly(x, 1);
        if (c.cleared_first) {
            for (int i = 0; i < c.keys; i += 3)
                hashtab_storelong(x, key(i), i);
            hashtab_clear(x);
            EXPECT_EQ(hashtab_getsize(x), 0);
        }
        std::vector<_hashtab_entry *> kept;
        for (int i = 0; i < c.keys; i++)
            ASSERT_EQ(hashtab_storelong(x, key(i), i), 0);
        for (int i = 0; i < c.keys; i++) {
            _hashtab_entry *e = nullptr;
            ASSERT_EQ(hashtab_lookupentry(x, key(i), &e), 0);
            ASSERT_EQ(hashtab_keyflags(x, key(i), HASHTAB_FLAG_DATA), 0);
            kept.push_back(e);
        }
        if (c.mode == readonly_after_filling)
            hashtab_readonly(x, 1);
        EXPECT_EQ(hashtab_getsize(x), c.keys);
        long kc = 0;
        symbol **kv = nullptr;
        ASSERT_EQ(hashtab_getkeys(x, &kc, &kv), 0);
        sysmem_freeptr(kv);
        EXPECT_EQ(kc, c.keys);
        long walked = 0;
        hashtab_funall(x, [](void *, void *n) -> long { return ++*static_cast<long *>(n); },
                       &walked);
        EXPECT_EQ(walked, c.keys);
        EXPECT_EQ(hashtab_chuck(x), -1);
        long still_owned = 0;
        for (_hashtab_entry *e : kept) {
            if (e->owner)
                still_owned++;
            object_free(e);
        }
        EXPECT_EQ(still_owned, 0);
    }
}

// Several threads make the first buckets of a small table's slots at the
// same moment, round after round: counts, walks and a chuck on the
// read-only path then find every entry.
TEST_F(HashTabThreadTest, FirstStoresIntoManySlotsAtOnceAreAllFound)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 15;  // 60 keys in 63 slots: the table does not grow
    constexpr int kRounds = 200;
    std::vector<_hashtab *> tables;
    for (int r = 0; r < kRounds; r++)
        tables.push_back(hashtab_new(63));
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                sync.arrive_and_wait();
                for (int i = 0; i < kPerThread; i++)
                    hashtab_storelong(tables[r], key(t * kPerThread + i), i);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    int wrong = 0;
    long still_owned = 0;
    for (_hashtab *x : tables) {
        long walked = 0;
        hashtab_funall(x, [](void *, void *n) -> long { return ++*static_cast<long *>(n); },
                       &walked);
        if (hashtab_getsize(x) != kThreads * kPerThread || walked != kThreads * kPerThread)
            wrong++;
        std::vector<_hashtab_entry *> kept;
        for (int n = 0; n < kThreads * kPerThread; n++) {
            _hashtab_entry *e = nullptr;
            if (hashtab_lookupentry(x, key(n), &e) == 0) {
                hashtab_keyflags(x, key(n), HASHTAB_FLAG_DATA);
                kept.push_back(e);
            }
        }
        hashtab_readonly(x, 1);
        hashtab_chuck(x);
        for (_hashtab_entry *e : kept) {
            if (e->owner)
                still_owned++;
            object_free(e);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(still_owned, 0);
}

} // namespace
