// Weak references: they read their target while it lives and null once it
// is freed, for objects with and without an extension store; they never
// keep a target alive, and a new object at a freed one's address is not
// mistaken for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernel/object_internal.h"
#include "support/kernel_fixture.h"

namespace {

using kivtest::M;

std::atomic<int> g_freed{0};

struct Plain {
    object ob;
    long value;
};

struct Stored {
    object ob;
    void *obex;
    long value;
};

void count_free(object *)
{
    g_freed++;
}

kivclass *plain_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("weakref_test_plain", nullptr, M(count_free), sizeof(Plain),
                                nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *stored_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("weakref_test_stored", nullptr, M(count_free), sizeof(Stored),
                                nullptr, 0);
        class_obexoffset_set(k, offsetof(Stored, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *tiny_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("weakref_test_tiny", nullptr, M(count_free), sizeof(object) / 2,
                                nullptr, 0);
        k->tiny = 1;
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Kind {
    const char *name;
    kivclass *(*cls)();
};

class WeakrefKinds : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        g_freed = 0;
    }
};

TEST_P(WeakrefKinds, ReadsTheTargetUntilItIsFreed)
{
    object *x = object_alloc(GetParam().cls());
    ASSERT_NE(x, nullptr);
    weakref *a = weakref_new(x);
    weakref *b = weakref_new(x);
    weakref *dropped = weakref_new(x);
    ASSERT_TRUE(a && b && dropped);
    EXPECT_EQ(weakref_get(a), x);
    EXPECT_EQ(weakref_get(b), x);

    // A reference freed before its target leaves the others alone.
    weakref_free(dropped);
    EXPECT_EQ(weakref_get(a), x);

    freeobject(x);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(weakref_get(a), nullptr);
    EXPECT_EQ(weakref_get(b), nullptr);
    weakref_free(a);
    weakref_free(b);
}

TEST_P(WeakrefKinds, AFreshObjectAtAFreedAddressIsNotTheOldTarget)
{
    // Addresses come back quickly for blocks of one size; many rounds make
    // a reuse all but certain without relying on it.
    constexpr int kRounds = 200;
    std::vector<weakref *> refs;
    for (int i = 0; i < kRounds; i++) {
        object *x = object_alloc(GetParam().cls());
        ASSERT_NE(x, nullptr);
        weakref *r = weakref_new(x);
        ASSERT_NE(r, nullptr);
        refs.push_back(r);
        freeobject(x);
        EXPECT_EQ(weakref_get(r), nullptr);
    }
    // Every free ran to the end: no being-freed mark outlived its object.
    EXPECT_EQ(g_freed, kRounds);
    for (weakref *r : refs)
        EXPECT_EQ(weakref_get(r), nullptr);
    for (weakref *r : refs)
        weakref_free(r);
}

INSTANTIATE_TEST_SUITE_P(Objects, WeakrefKinds,
                         ::testing::Values(Kind{"with_store", stored_class},
                                           Kind{"store_made_later", plain_class},
                                           Kind{"tiny", tiny_class}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Weakref, DoesNotKeepItsTargetAliveAndWaitsForTheLastRelease)
{
    kivtest::start_kernel();
    g_freed = 0;
    object *x = object_alloc(stored_class());
    weakref *r = weakref_new(x);
    ASSERT_EQ(object_retain(x), KIV_ERR_NONE);
    freeobject(x);   // one reference given back; the object stays
    EXPECT_EQ(weakref_get(r), x);
    EXPECT_EQ(g_freed, 0);
    object_release(x);
    EXPECT_EQ(weakref_get(r), nullptr);
    EXPECT_EQ(g_freed, 1);
    weakref_free(r);
}

TEST(Weakref, NullAndDeadTargetsGiveNoReference)
{
    kivtest::start_kernel();
    EXPECT_EQ(weakref_new(nullptr), nullptr);
    EXPECT_EQ(weakref_get(nullptr), nullptr);
    weakref_free(nullptr);

    // Memory shaped like an object without the magic word is no target.
    Plain fake{};
    EXPECT_EQ(weakref_new(&fake.ob), nullptr);
}

// Workers take and drop references to objects the main thread frees one
// by one; every reference reads its object or null, never anything else,
// and the side table stays consistent (ThreadSanitizer watches).
TEST(WeakrefThreadTest, ReferencesComeAndGoWhileTargetsAreFreed)
{
    kivtest::start_kernel();
    constexpr int kObjects = 64;
    constexpr int kWorkers = 4;
    constexpr int kRounds = 300;
    object *stable = object_alloc(plain_class());
    std::vector<object *> objects;
    for (int i = 0; i < kObjects; i++)
        objects.push_back(object_alloc(i % 2 ? stored_class() : plain_class()));
    // The workers' own references are taken before the frees start, so
    // every one of them sees its target go.
    std::vector<std::vector<weakref *>> held(kWorkers);
    for (int w = 0; w < kWorkers; w++)
        for (object *x : objects)
            held[w].push_back(weakref_new(x));

    std::atomic<bool> go{false};
    std::atomic<int> strays{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        workers.emplace_back([&, w] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; round++) {
                for (size_t i = 0; i < held[w].size(); i++) {
                    object *seen = weakref_get(held[w][i]);
                    if (seen && seen != objects[i])
                        strays++;
                }
                // Churn in the same table: an object nobody frees meanwhile.
                weakref_free(weakref_new(stable));
            }
        });
    }
    go = true;
    for (object *x : objects)
        freeobject(x);
    for (auto &t : workers)
        t.join();
    EXPECT_EQ(strays, 0);
    freeobject(stable);
    for (auto &refs : held) {
        for (weakref *r : refs) {
            EXPECT_EQ(weakref_get(r), nullptr);
            weakref_free(r);
        }
    }
}

} // namespace

// The being-freed marks: many at once (as deep nesting of frees holds),
// taken off in an order that leaves holes in the middle of probe runs,
// with the addresses around them still answering right. The marks are
// asked by address only, so plain numbers stand in for objects.
TEST(FreeingMarks, ManyMarksComeAndGoInAnyOrder)
{
    constexpr uintptr_t kBase = 0x7f0000100000;
    constexpr int kCount = 3000;
    // Addresses 16 apart share shards and crowd into neighbouring slots.
    auto address = [](int i) { return reinterpret_cast<const void *>(kBase + 16 * i); };
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(kiv::object_freeing_mark(address(i))) << i;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(kiv::object_freeing_marked(address(i))) << i;
        ASSERT_FALSE(kiv::object_freeing_mark(address(i))) << "a free already under way " << i;
    }
    EXPECT_FALSE(kiv::object_freeing_marked(address(kCount)));
    // Every third by unmark (the object stays), every third by finish.
    for (int i = 0; i < kCount; i += 3)
        kiv::object_freeing_unmark(address(i));
    for (int i = 1; i < kCount; i += 3)
        kiv::object_freeing_finish(address(i));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(kiv::object_freeing_marked(address(i)), i % 3 == 2) << i;
    for (int i = kCount - 1; i >= 0; --i)
        kiv::object_freeing_finish(address(i));
    for (int i = 0; i < kCount; ++i)
        ASSERT_FALSE(kiv::object_freeing_marked(address(i))) << i;
    // Unmarking what is not marked changes nothing.
    kiv::object_freeing_unmark(address(5));
    EXPECT_TRUE(kiv::object_freeing_mark(address(5)));
    kiv::object_freeing_finish(address(5));
}

// A weak reference outlives a being-freed mark that is lowered again (the
// object stayed alive), and is cleared by the finished free.
TEST(FreeingMarks, AnUnmarkedObjectKeepsItsWeakReferences)
{
    object *x = object_alloc(plain_class());
    ASSERT_NE(x, nullptr);
    weakref *ref = weakref_new(x);
    ASSERT_NE(ref, nullptr);
    ASSERT_TRUE(kiv::object_freeing_mark(x));
    kiv::object_freeing_unmark(x);
    EXPECT_EQ(weakref_get(ref), x);
    object_free(x);
    EXPECT_EQ(weakref_get(ref), nullptr);
    weakref_free(ref);
}
