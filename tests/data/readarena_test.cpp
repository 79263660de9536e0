// Trees read from JSON live in slabs the parse carved, and their records
// take the short free path: entries removed, moved, deleted during a walk
// or freed on another thread must behave exactly as separately allocated
// ones, and a freed record must still be reported when read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/jsonreader.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "support/kernel_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define READ_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READ_ARENA_ASAN 1
#endif
#endif

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

_dictionary *read_json(const std::string &text)
{
    _jsonreader *r = jsonreader_new();
    atom v{};
    long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &v);
    object_free(r);
    EXPECT_EQ(err, 0) << text.substr(0, 80);
    if (err != 0 || v.type != A_OBJ)
        return nullptr;
    return reinterpret_cast<_dictionary *>(v.value.obj);
}

_dictionary_entry *entry_of(_dictionary *d, const char *key)
{
    void *e = nullptr;
    hashtab_lookup(kiv_dict::table_of(d), sym(key), &e);
    return static_cast<_dictionary_entry *>(e);
}

class ReadArena : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

// A value taken out of a read dictionary (chucked, or appended to another
// dictionary and then chucked) keeps working after the tree it came from
// is freed: its records must not go with the slab's other records.
TEST_F(ReadArena, AMovedOutValueOutlivesItsDictionary)
{
    _dictionary *d = read_json(R"({"keep": {"n": [1, 2.5, "three"], "s": "text"},
                                   "move": {"deep": {"x": 7}}, "other": 1})");
    ASSERT_TRUE(d);
    object *keep = nullptr, *move = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("keep"), &keep), 0);
    ASSERT_EQ(dictionary_getdictionary(d, sym("move"), &move), 0);
    ASSERT_EQ(dictionary_chuckentry(d, sym("keep")), 0);
    _dictionary *other = dictionary_new();
    // Shared first (the source still owns it), then handed over.
    ASSERT_EQ(dictionary_appendobject_flags(other, sym("moved"), move, DICTIONARY_ENTRY_NOFREE), 0);
    ASSERT_EQ(dictionary_chuckentry(d, sym("move")), 0);
    ASSERT_EQ(dictionary_appenddictionary(other, sym("moved"), move), 0);
    object_free(d);

    auto *k = reinterpret_cast<_dictionary *>(keep);
    EXPECT_EQ(dictionary_getentrycount(k), 2);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(k, sym("s"), &text), 0);
    EXPECT_STREQ(text, "text");
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(k, sym("n"), &n, &av), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getlong(av), 1);
    EXPECT_EQ(atom_getsym(av + 2), sym("three"));
    // Growing, replacing and deleting in the survivor.
    for (int i = 0; i < 200; ++i)
        dictionary_appendlong(k, sym(("added" + std::to_string(i)).c_str()), i);
    dictionary_appendstring(k, sym("s"), "replaced");
    EXPECT_EQ(dictionary_deleteentry(k, sym("n")), 0);
    _dictionary *copy = dictionary_clone(k);
    object_free(keep);
    ASSERT_TRUE(copy);
    EXPECT_EQ(dictionary_getentrycount(copy), 201);
    object_free(copy);

    object *deep = nullptr, *moved = nullptr;
    ASSERT_EQ(dictionary_getdictionary(other, sym("moved"), &moved), 0);
    EXPECT_EQ(moved, move);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<_dictionary *>(moved), sym("deep"), &deep), 0);
    atom_long x = 0;
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<_dictionary *>(deep), sym("x"), &x), 0);
    EXPECT_EQ(x, 7);
    object_free(other);
}

// Entries deleted from inside a walk of a read dictionary (the one the
// walk stands on, one ahead and one behind) are not visited again and every
// other entry is visited once.
TEST_F(ReadArena, EntriesDeletedDuringAWalk)
{
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": {\"v\": [" + std::to_string(i) +
                ", \"s\"]}";
    text += "}";
    _dictionary *d = read_json(text);
    ASSERT_TRUE(d);
    struct Walk {
        _dictionary *d;
        std::vector<std::string> seen;
    } walk{d, {}};
    dictionary_funall(
        d,
        [](_dictionary_entry *e, void *arg) -> long {
            auto *w = static_cast<Walk *>(arg);
            std::string key = e->key->name;
            w->seen.push_back(key);
            int i = std::stoi(key.substr(1));
            if (i % 4 == 0) {
                dictionary_deleteentry(w->d, e->key);                      // itself
                dictionary_deleteentry(w->d, sym(("k" + std::to_string(i + 1)).c_str()));  // next
                if (i > 0)
                    dictionary_deleteentry(w->d, sym(("k" + std::to_string(i - 2)).c_str()));
            }
            return 0;
        },
        &walk);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i)
        if (i % 4 != 1)
            expected.push_back("k" + std::to_string(i));
    EXPECT_EQ(walk.seen, expected);
    // Left: k3, k7, ... k39 and k38 (the last k(4n+2) no later step deleted).
    EXPECT_EQ(dictionary_getentrycount(d), 11);
    EXPECT_TRUE(dictionary_hasentry(d, sym("k38")));
    EXPECT_FALSE(dictionary_hasentry(d, sym("k34")));
    object_free(d);
}

// One object of 100,000 keys: every key found, half deleted, the rest kept
// in order.
TEST_F(ReadArena, AnObjectOfAHundredThousandKeys)
{
    constexpr int kKeys = 100000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i)
        text += (i ? ", \"key" : "\"key") + std::to_string(i) + "\": " + std::to_string(i);
    text += "}";
    _dictionary *d = read_json(text);
    ASSERT_TRUE(d);
    ASSERT_EQ(dictionary_getentrycount(d), kKeys);
    for (int i = 0; i < kKeys; ++i) {
        atom_long v = -1;
        ASSERT_EQ(dictionary_getlong(d, sym(("key" + std::to_string(i)).c_str()), &v), 0) << i;
        ASSERT_EQ(v, i);
    }
    for (int i = 0; i < kKeys; i += 2)
        ASSERT_EQ(dictionary_deleteentry(d, sym(("key" + std::to_string(i)).c_str())), 0);
    EXPECT_EQ(dictionary_getentrycount(d), kKeys / 2);
    EXPECT_EQ(dictionary_getorderedkey(d, 0), sym("key1"));
    EXPECT_EQ(dictionary_getorderedkey(d, kKeys / 2 - 1), sym(("key" + std::to_string(kKeys - 1)).c_str()));
    object_free(d);
}

// A clone, filled without locking, is handed out as a live dictionary: its
// table, every bucket and its order list lock again; nested clones too.
TEST_F(ReadArena, AClonedDictionaryLocksAgain)
{
    std::string text = "{";
    for (int i = 0; i < 300; ++i)   // enough for the table to grow while filled
        text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": {\"n\": " + std::to_string(i) + "}";
    text += "}";
    _dictionary *d = read_json(text);
    ASSERT_TRUE(d);
    _dictionary *copy = dictionary_clone(d);
    object_free(d);
    ASSERT_TRUE(copy);
    auto unlocked = [](_dictionary *x) {
        int n = kiv_dict::table_of(x)->readonly != 0 || kiv_dict::order_of(x)->readonly != 0;
        for (atom_long i = 0; i < kiv_dict::table_of(x)->slotcount; ++i)
            if (kiv_dict::table_of(x)->slots[i] && kiv_dict::table_of(x)->slots[i]->readonly)
                n++;
        return n;
    };
    EXPECT_EQ(unlocked(copy), 0);
    EXPECT_EQ(dictionary_getentrycount(copy), 300);
    object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(copy, sym("k299"), &inner), 0);
    EXPECT_EQ(unlocked(reinterpret_cast<_dictionary *>(inner)), 0);
    atom_long n = 0;
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<_dictionary *>(inner), sym("n"), &n), 0);
    EXPECT_EQ(n, 299);
    object_free(copy);
}

// A weakly referenced record of a read tree takes the general free path:
// the reference is cleared when the tree goes.
TEST_F(ReadArena, AWeakReferenceToAReadRecordIsCleared)
{
    _dictionary *d = read_json(R"({"a": {"b": "c"}, "list": [1, 2, 3]})");
    ASSERT_TRUE(d);
    object *inner = nullptr, *list = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("a"), &inner), 0);
    ASSERT_EQ(dictionary_getobject(d, sym("list"), &list), 0);
    weakref *to_entry = weakref_new(&entry_of(d, "a")->ob);
    weakref *to_inner = weakref_new(inner);
    weakref *to_list = weakref_new(list);
    ASSERT_TRUE(to_entry && to_inner && to_list);
    EXPECT_EQ(weakref_get(to_inner), inner);
    object_free(d);
    EXPECT_EQ(weakref_get(to_entry), nullptr);
    EXPECT_EQ(weakref_get(to_inner), nullptr);
    EXPECT_EQ(weakref_get(to_list), nullptr);
    weakref_free(to_entry);
    weakref_free(to_inner);
    weakref_free(to_list);
}

// A list that holds itself frees itself from inside its own free method:
// that second free must do nothing (no double free under the sanitizers).
TEST_F(ReadArena, AContainerFreedAgainFromItsOwnFreeDoesNothing)
{
    _linklist *l = linklist_new();
    linklist_append(l, l);
    linklist_append(l, dictionary_new());
    EXPECT_EQ(object_free(l), 0);
}

#ifdef READ_ARENA_ASAN
// A record of a read tree, freed while other records of its slab live on,
// is poisoned: reading it is reported as the use after free it is.
TEST_F(ReadArena, ReadingAFreedEntryIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            _dictionary *d = read_json(R"({"gone": 1, "kept": "still here"})");
            _dictionary_entry *gone = entry_of(d, "gone");
            dictionary_deleteentry(d, sym("gone"));
            volatile atom_long flags = gone->flags;   // freed: the sanitizer stops here
            (void)flags;
            object_free(d);
        },
        "use-after-poison|heap-use-after-free");
}
#endif

class ReadArenaThreadTest : public ReadArena {};

// Freeing a long array of read dictionaries reads ahead by the memory runs
// the parse laid out; elements taken out, replaced by separately made
// dictionaries, swapped out of address order or emptied must not upset it:
// every record of the tree goes (the leak check), and what was taken out
// still works afterwards.
TEST_F(ReadArena, AnArrayOfDictionariesFreesWholeAroundForeignElements)
{
    constexpr int kElements = 400;
    std::string text = "{\"list\": [";
    for (int i = 0; i < kElements; ++i)
        text += (i ? ", " : "") + std::string("{\"k\": {\"v\": [") + std::to_string(i) +
                ", {\"w\": \"s\"}], \"t\": \"a:b\\\\c\"}}";
    text += "]}";
    _dictionary *d = read_json(text);
    ASSERT_TRUE(d);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, sym("list"), &n, &av), 0);
    ASSERT_EQ(n, kElements);
    object *arrayobj = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("list"), &arrayobj), 0);
    auto *array = reinterpret_cast<_atomarray *>(arrayobj);

    std::vector<object *> taken;
    for (long i = 0; i < kElements; ++i) {
        atom a{};
        ASSERT_EQ(atomarray_getindex(array, i, &a), 0);
        if (i % 7 == 3) {
            // Taken out, a dictionary of our own in its place.
            taken.push_back(a.value.obj);
            _dictionary *own = dictionary_new();
            _dictionary *inner = dictionary_new();
            dictionary_appendlong(inner, sym("x"), i);
            dictionary_appenddictionary(own, sym("inner"), reinterpret_cast<object *>(inner));
            atom_setobj(&a, own);
            ASSERT_EQ(atomarray_setindex(array, i, &a), 0);
        } else if (i % 11 == 5) {
            // Freed early: the slot holds no object.
            object_free(a.value.obj);
            atom_setobj(&a, nullptr);
            ASSERT_EQ(atomarray_setindex(array, i, &a), 0);
        } else if (i % 13 == 0 && i + 1 < kElements) {
            // Swapped with its neighbour: the runs now lie out of order.
            atom b{};
            ASSERT_EQ(atomarray_getindex(array, i + 1, &b), 0);
            if (b.type == A_OBJ && (i + 1) % 7 != 3 && (i + 1) % 11 != 5) {
                ASSERT_EQ(atomarray_setindex(array, i, &b), 0);
                ASSERT_EQ(atomarray_setindex(array, i + 1, &a), 0);
                ++i;
            }
        }
    }
    object_free(d);

    ASSERT_FALSE(taken.empty());
    for (object *o : taken) {
        object *k = nullptr, *w = nullptr;
        ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<_dictionary *>(o), sym("k"), &k), 0);
        atom_long vn = 0;
        atom *vv = nullptr;
        ASSERT_EQ(dictionary_getatoms(reinterpret_cast<_dictionary *>(k), sym("v"), &vn, &vv), 0);
        ASSERT_EQ(vn, 2);
        EXPECT_EQ(atom_getlong(vv) % 7, 3);
        w = static_cast<object *>(atom_getobj(vv + 1));
        const char *s = nullptr;
        ASSERT_EQ(dictionary_getstring(reinterpret_cast<_dictionary *>(w), sym("w"), &s), 0);
        EXPECT_STREQ(s, "s");
        ASSERT_EQ(dictionary_getstring(reinterpret_cast<_dictionary *>(k), sym("t"), &s), 0);
        EXPECT_STREQ(s, "a:b\\c");
        object_free(o);
    }
}

// Threads read a handed-out tree at once (numbers, arrays and nested
// dictionaries: no getter converts anything), then each frees a tree read
// on another thread: slab records are given back from any thread.
TEST_F(ReadArenaThreadTest, ReadersShareATreeAndFreeOthersTrees)
{
    constexpr int kThreads = 4;
    constexpr int kBoxes = 300;
    std::string text = "{\"boxes\": [";
    for (int i = 0; i < kBoxes; ++i)
        text += (i ? ", {\"id\": " : "{\"id\": ") + std::to_string(i) +
                ", \"rect\": [1, 2, 3, 4], \"sub\": {\"n\": " + std::to_string(i * 2) + "}}";
    text += "]}";
    _dictionary *shared = read_json(text);
    ASSERT_TRUE(shared);
    std::vector<_dictionary *> trees(kThreads, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            trees[t] = read_json(text);
            atom_long n = 0;
            atom *boxes = nullptr;
            if (dictionary_getatoms(shared, sym("boxes"), &n, &boxes) != 0 || n != kBoxes) {
                failures++;
                return;
            }
            for (int i = 0; i < kBoxes; ++i) {
                auto *box = reinterpret_cast<_dictionary *>(atom_getobj(boxes + i));
                atom_long id = -1, sub_n = -1;
                object *sub = nullptr;
                if (dictionary_getlong(box, sym("id"), &id) != 0 || id != i ||
                    dictionary_getdictionary(box, sym("sub"), &sub) != 0 ||
                    dictionary_getlong(reinterpret_cast<_dictionary *>(sub), sym("n"), &sub_n) != 0 ||
                    sub_n != 2 * i)
                    failures++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { object_free(trees[(t + 1) % kThreads]); });
    for (auto &th : threads)
        th.join();
    object_free(shared);
}

// A clone handed out takes its locks again: threads appending distinct
// keys to it at once lose none (the thread sanitizer reports a race if the
// clone were left unlocked).
TEST_F(ReadArenaThreadTest, ThreadsAppendToAClone)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 200;
    _dictionary *d = read_json(R"({"a": 1, "b": {"c": [1, 2]}})");
    ASSERT_TRUE(d);
    _dictionary *copy = dictionary_clone(d);
    object_free(d);
    ASSERT_TRUE(copy);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([copy, t] {
            for (int i = 0; i < kKeys; ++i)
                dictionary_appendlong(copy, sym(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str()), i);
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(dictionary_getentrycount(copy), 2 + kThreads * kKeys);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kKeys; ++i)
            EXPECT_TRUE(dictionary_hasentry(copy, sym(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str())));
    object_free(copy);
}

} // namespace
