// Dictionaries before and after they make their table and order list: a
// dictionary keeps its first entries in a block of its own and makes its
// containers when it outgrows it. Every function answers the same in both
// forms: each case here runs on dictionaries made every way there is
// (empty, small, grown past the block, read, cloned, cleared) and compares.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/hashtab.h"
#include "data/jsonwriter.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "support/tracked.h"

namespace {

// The block's size, as a long.
constexpr long kBlock = DICTIONARY_BLOCK_MAX;

symbol *sym(const std::string &s)
{
    return gensym(s.c_str());
}

kivclass *tracked_class()
{
    static kivclass *k = [] {
        kivclass *c = kivtest::tracked_class_new("dict_block_test_tracked", true);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return k;
}

object *tracked(long id)
{
    return &kivtest::tracked_new(tracked_class(), id)->ob;
}

std::vector<std::string> ordered_keys(_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    EXPECT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

std::vector<std::string> table_keys(_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    EXPECT_EQ(dictionary_getkeys(d, &n, &keys), 0);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

std::vector<std::string> walked_keys(_dictionary *d)
{
    std::vector<std::string> out;
    dictionary_funall(
        d,
        [](_dictionary_entry *e, void *arg) -> long {
            static_cast<std::vector<std::string> *>(arg)->push_back(e->key->name);
            return 0;
        },
        &out);
    return out;
}

std::string json_of(_dictionary *d)
{
    kiv_handle h = nullptr;
    EXPECT_EQ(dictionary_serializeblob(d, &h), 0);
    std::string s = h ? std::string(*h) : "";
    sysmem_freehandle(h);
    return s;
}

// The ways a dictionary of n integer entries k0..k(n-1) (value = index) is
// made. Each answers a new dictionary the caller frees.
struct Making {
    const char *name;
    std::function<_dictionary *(long n)> make;
    bool default_table = true;   // a table, once made, of the default size
};

_dictionary *appended(long n)
{
    _dictionary *d = dictionary_new();
    for (long i = 0; i < n; ++i)
        dictionary_appendlong(d, sym("k" + std::to_string(i)), i);
    return d;
}

_dictionary *read_from_json(long n)
{
    std::string text = "{";
    for (long i = 0; i < n; ++i)
        text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    text += "}";
    return dictionary_fromjson(text.c_str());
}

const std::vector<Making> &makings()
{
    static const std::vector<Making> m = {
        {"appended", appended},
        {"read", read_from_json},
        {"read, made writable", [](long n) {
             _dictionary *d = read_from_json(n);
             dictionary_readonly(d, 0);
             return d;
         }},
        {"cloned", [](long n) {
             _dictionary *src = appended(n);
             _dictionary *d = dictionary_clone(src);
             object_free(src);
             return d;
         }},
        {"cleared, then appended", [](long n) {
             _dictionary *d = appended(kBlock + 3);
             dictionary_readonly(d, 1);
             dictionary_clear(d);
             for (long i = 0; i < n; ++i)
                 dictionary_appendlong(d, sym("k" + std::to_string(i)), i);
             return d;
         }},
        {"with its table asked for", [](long n) {
             _dictionary *d = appended(n);
             EXPECT_NE(kiv_dict::table_of(d), nullptr);
             return d;
         }},
        {"with a table of 9 slots", [](long n) {
             _dictionary *d = dictionary_new_hashsize(8);
             for (long i = 0; i < n; ++i)
                 dictionary_appendlong(d, sym("k" + std::to_string(i)), i);
             return d;
         }, false},
    };
    return m;
}

// Sizes on both sides of the block's end.
const long kSizes[] = {0, 1, 5, kBlock, kBlock + 1,
                       2 * kBlock + 7};

class DictionaryBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        kivtest::tracked_clear();
    }
};

// Reading, walking, listing, copying and writing a dictionary give the
// same answers whichever form it is in, empty ones included.
TEST_F(DictionaryBlock, EveryFormAnswersAlike)
{
    for (long n : kSizes) {
        std::vector<std::string> expected;
        for (long i = 0; i < n; ++i)
            expected.push_back("k" + std::to_string(i));
        _dictionary *reference = appended(n);
        // The table order is the containers' own: compared with a twin
        // that made them at once.
        _dictionary *twin = appended(n);
        kiv_dict::table_of(twin);
        const std::vector<std::string> table_order = table_keys(twin);
        const std::string text = json_of(reference);
        for (const Making &m : makings()) {
            SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(n) + " entries");
            _dictionary *d = m.make(n);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(dictionary_getentrycount(d), n);
            EXPECT_EQ(ordered_keys(d), expected);
            EXPECT_EQ(walked_keys(d), expected);
            if (m.default_table) {
                EXPECT_EQ(table_keys(d), table_order);
            }
            EXPECT_EQ(dictionary_getorderedkey(d, n - 1), n ? sym("k" + std::to_string(n - 1)) : nullptr);
            EXPECT_EQ(dictionary_getorderedkey(d, n), nullptr);
            EXPECT_EQ(dictionary_getorderedkey(d, -1), nullptr);
            EXPECT_EQ(json_of(d), text);
            for (long i = 0; i < n; ++i) {
                atom_long v = -1;
                ASSERT_EQ(dictionary_getlong(d, sym("k" + std::to_string(i)), &v), 0) << i;
                EXPECT_EQ(v, i);
            }
            atom_long untouched = 77;
            EXPECT_EQ(dictionary_getlong(d, sym("absent"), &untouched), -1);
            EXPECT_EQ(untouched, 77);
            EXPECT_EQ(dictionary_hasentry(d, sym("absent")), 0);
            EXPECT_EQ(dictionary_deleteentry(d, sym("absent")), -1);
            EXPECT_EQ(dictionary_chuckentry(d, sym("absent")), -1);

            _dictionary *copy = dictionary_clone(d);
            EXPECT_EQ(ordered_keys(copy), expected);
            _dictionary *merged = dictionary_new();
            dictionary_appendlong(merged, sym("first"), 1);
            EXPECT_EQ(dictionary_copy_to_existing(d, merged), 0);
            EXPECT_EQ(dictionary_getentrycount(merged), n + 1);
            EXPECT_EQ(dictionary_getorderedkey(merged, 0), sym("first"));
            object_free(merged);
            object_free(copy);

            EXPECT_EQ(dictionary_clear(d), 0);
            EXPECT_EQ(dictionary_getentrycount(d), 0);
            EXPECT_TRUE(walked_keys(d).empty());
            EXPECT_EQ(dictionary_appendlong(d, sym("after"), 1), 0);
            EXPECT_EQ(ordered_keys(d), std::vector<std::string>{"after"});
            object_free(d);
        }
        object_free(reference);
        object_free(twin);
    }
}

// Replacing, deleting and chucking keep the other entries in their order,
// free what they own and hand over what they chuck, before and after the
// dictionary makes its containers (a removal may happen on either side,
// and a key added back goes to the end).
TEST_F(DictionaryBlock, RemovalsKeepTheOrderOfTheRest)
{
    struct Case {
        long size;
        std::vector<long> deleted;   // by index, in this order
        long chucked;
    };
    const Case cases[] = {
        {3, {0}, 2},
        {6, {5, 2}, 0},
        {kBlock, {0, 31, 15}, 7},
        {kBlock + 4, {33, 0, 20}, 34},
    };
    for (const Case &c : cases) {
        for (bool readonly : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (readonly ? " read-only" : " writable"));
            kivtest::tracked_clear();
            _dictionary *d = dictionary_new();
            if (readonly)
                dictionary_readonly(d, 1);
            std::vector<std::string> expected;
            for (long i = 0; i < c.size; ++i) {
                ASSERT_EQ(dictionary_appendobject(d, sym("k" + std::to_string(i)), tracked(i)), 0);
                expected.push_back("k" + std::to_string(i));
            }
            // Replacing the first keeps its place and frees the old value.
            ASSERT_EQ(dictionary_appendobject(d, sym("k0"), tracked(1000)), 0);
            EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{0});
            std::vector<long> freed = {0};
            for (long i : c.deleted) {
                ASSERT_EQ(dictionary_deleteentry(d, sym("k" + std::to_string(i))), 0);
                freed.push_back(i == 0 ? 1000 : i);
                std::erase(expected, "k" + std::to_string(i));
                EXPECT_EQ(ordered_keys(d), expected);
            }
            object *kept = nullptr;
            const std::string chucked = "k" + std::to_string(c.chucked);
            ASSERT_EQ(dictionary_getobject(d, sym(chucked), &kept), 0);
            ASSERT_EQ(dictionary_chuckentry(d, sym(chucked)), 0);
            std::erase(expected, chucked);
            EXPECT_EQ(ordered_keys(d), expected);
            EXPECT_EQ(walked_keys(d), expected);
            EXPECT_EQ(dictionary_getentrycount(d), static_cast<atom_long>(expected.size()));
            EXPECT_EQ(kivtest::tracked_freed(), freed);
            // Added back, a deleted key goes last.
            const std::string again = "k" + std::to_string(c.deleted[0]);
            ASSERT_EQ(dictionary_appendlong(d, sym(again), 5), 0);
            expected.push_back(again);
            EXPECT_EQ(ordered_keys(d), expected);
            object_free(d);
            // All but the chucked one.
            EXPECT_EQ(kivtest::tracked_freed_sorted().size(), static_cast<size_t>(c.size));
            object_free(kept);
        }
    }
}

// A walk's function that removes the entry it stands on, removes one
// further on and adds a new one sees every other entry once and the new
// one at the end, in both forms; what it removed is freed by the walk's
// end, also from a dictionary that is not read-only (which keeps removed
// entries for as long as a walk may stand on them).
TEST_F(DictionaryBlock, AWalkMayRemoveAndAddEntries)
{
    for (long n : {4L, kBlock + 2}) {
        for (bool readonly : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (readonly ? " read-only" : " writable"));
            kivtest::tracked_clear();
            _dictionary *d = dictionary_new();
            if (readonly)
                dictionary_readonly(d, 1);
            for (long i = 0; i < n; ++i)
                dictionary_appendobject(d, sym("k" + std::to_string(i)), tracked(i));
            struct Walk {
                _dictionary *d;
                std::vector<std::string> seen;
            } w = {d, {}};
            dictionary_funall(
                d,
                [](_dictionary_entry *e, void *arg) -> long {
                    auto *w = static_cast<Walk *>(arg);
                    w->seen.push_back(e->key->name);
                    if (e->key == gensym("k1")) {
                        dictionary_deleteentry(w->d, gensym("k1"));
                        dictionary_deleteentry(w->d, gensym("k3"));
                        dictionary_appendlong(w->d, gensym("added"), 1);
                    }
                    return 0;
                },
                &w);
            std::vector<std::string> expected;
            for (long i = 0; i < n; ++i)
                if (i != 3)
                    expected.push_back("k" + std::to_string(i));
            expected.push_back("added");
            EXPECT_EQ(w.seen, expected);
            std::erase(expected, "k1");
            EXPECT_EQ(ordered_keys(d), expected);
            EXPECT_EQ(kivtest::tracked_freed_sorted(), (std::vector<long>{1, 3}));
            // The holes left during the walk are gone: an index finds the
            // entry, and the block fills up as before.
            EXPECT_EQ(dictionary_getorderedkey(d, 1), sym("k2"));
            for (long i = 0; i < kBlock; ++i)
                dictionary_appendlong(d, sym("more" + std::to_string(i)), i);
            EXPECT_EQ(dictionary_getentrycount(d),
                      static_cast<atom_long>(expected.size()) + kBlock);
            object_free(d);
        }
    }
}

// Duplicate keys in a JSON object: the later value replaces the earlier
// one (freed) in the earlier one's place, whether the duplicate comes
// before or after the object outgrows its block.
TEST_F(DictionaryBlock, ReadDuplicatesReplaceInPlace)
{
    for (long n : {3L, kBlock - 1, kBlock, kBlock + 5}) {
        SCOPED_TRACE(n);
        std::string text = "{";
        for (long i = 0; i < n; ++i)
            text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": \"v" + std::to_string(i) + "\"";
        text += ", \"k1\": [1, 2], \"k0\": 9}";
        _dictionary *d = dictionary_fromjson(text.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dictionary_getentrycount(d), n);
        EXPECT_EQ(dictionary_getorderedkey(d, 0), sym("k0"));
        EXPECT_EQ(dictionary_getorderedkey(d, 1), sym("k1"));
        atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(d, sym("k0"), &v), 0);
        EXPECT_EQ(v, 9);
        EXPECT_EQ(dictionary_entryisatomarray(d, sym("k1")), 1);
        EXPECT_TRUE(kiv_dict::is_readonly(d));
        object_free(d);
    }
}

// A parsed text swapped into a dictionary without containers: it holds
// the parsed entries, read-only, and its own go with the parsed one.
TEST_F(DictionaryBlock, DeserializingSwapsEitherForm)
{
    for (long n : {0L, 3L, kBlock + 2}) {
        SCOPED_TRACE(n);
        kivtest::tracked_clear();
        _dictionary *d = dictionary_new();
        dictionary_appendobject(d, sym("old"), tracked(1));
        _dictionary *src = appended(n);
        ASSERT_EQ(dictionary_deserializeblob(d, 0, json_of(src).c_str()), 0);
        object_free(src);
        EXPECT_EQ(kivtest::tracked_freed(), std::vector<long>{1});
        EXPECT_EQ(dictionary_getentrycount(d), n);
        EXPECT_TRUE(kiv_dict::is_readonly(d));
        object_free(d);
    }
}

class DictionaryBlockThreadTest : public DictionaryBlock {};

// Threads appending their own keys to one shared dictionary, while another
// reads and walks it, lose nothing as it outgrows its block.
TEST_F(DictionaryBlockThreadTest, SharedAppendsSurviveTheMoveToContainers)
{
    constexpr int kThreads = 3;
    constexpr int kKeys = 40;   // together well past the block
    _dictionary *d = dictionary_new();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([d, t, &done] {
            for (int i = 0; i < kKeys; ++i)
                dictionary_appendlong(d, sym("t" + std::to_string(t) + "_" + std::to_string(i)), i);
            done++;
        });
    threads.emplace_back([d, &done] {
        while (done.load() < kThreads) {
            atom_long v = 0;
            dictionary_getlong(d, sym("t0_0"), &v);
            walked_keys(d);
            dictionary_getentrycount(d);
        }
    });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(dictionary_getentrycount(d), kThreads * kKeys);
    for (int t = 0; t < kThreads; ++t) {
        atom_long v = -1;
        EXPECT_EQ(dictionary_getlong(d, sym("t" + std::to_string(t) + "_39"), &v), 0);
        EXPECT_EQ(v, 39);
    }
    object_free(d);
}

} // namespace
