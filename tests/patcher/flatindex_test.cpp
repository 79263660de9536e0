// The containers under the patcher's indexes, against the standard ones:
// erasing from an open-addressing table must pull later entries back
// without losing any (runs that wrap past the end of the table, keys that
// all land on one home), and a list kept newest first must keep its order
// across the move from inline storage to the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "patcher/flatindex.h"

namespace {

using kiv_patcher::FlatMap;
using kiv_patcher::FrontList;
using kiv_patcher::TaggedFrontList;

// Hashes that crowd keys together: every key on a few homes, so that runs
// are long, wrap around the table's end and cross each other.
struct FewHomes {
    size_t operator()(uintptr_t k) const { return (k % 3) * 7 + 5; }
};
struct OneHome {
    size_t operator()(uintptr_t) const { return ~size_t{0}; } // the last slot
};
// The last slot and the first: a run from the end wraps over entries whose
// home is the start, which must not be pulled back past it.
struct TwoEnds {
    size_t operator()(uintptr_t k) const { return k % 2 ? ~size_t{0} : 0; }
};
struct Spread {
    size_t operator()(uintptr_t k) const { return kiv_patcher::mix_bits(k); }
};

// A value that owns heap storage, so that a lost or doubled move shows
// under AddressSanitizer.
struct Owned {
    std::string text;
};

template <class Hash>
void against_standard_map(unsigned seed, int steps, uintptr_t keyspace)
{
    FlatMap<uintptr_t, Owned, Hash> flat;
    std::unordered_map<uintptr_t, std::string> ref;
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; step++) {
        const uintptr_t k = 1 + rng() % keyspace;
        switch (rng() % 4) {
        case 0:
        case 1: {
            const std::string v = "value of " + std::to_string(k) + " at " + std::to_string(step);
            flat[k].text = v;
            ref[k] = v;
            break;
        }
        case 2:
            ASSERT_EQ(flat.erase(k), ref.erase(k) == 1) << "step " << step;
            break;
        default: {
            const bool added = flat.emplace(k, Owned{"kept"});
            ASSERT_EQ(added, ref.emplace(k, "kept").second) << "step " << step;
            break;
        }
        }
        ASSERT_EQ(flat.size(), ref.size()) << "step " << step;
        // Every key of the reference answers its value; the rest answer none.
        if (step % 16 == 0 || step == steps - 1) {
            for (uintptr_t q = 1; q <= keyspace; q++) {
                auto found = ref.find(q);
                const Owned *v = flat.find(q);
                ASSERT_EQ(v != nullptr, found != ref.end()) << "key " << q << " step " << step;
                if (v) {
                    ASSERT_EQ(v->text, found->second) << "key " << q << " step " << step;
                }
            }
            size_t seen = 0;
            flat.for_each([&](uintptr_t key, const Owned &v) {
                seen++;
                EXPECT_EQ(ref.at(key), v.text);
            });
            ASSERT_EQ(seen, ref.size());
        }
    }
}

TEST(PatcherFlatIndex, MapAgreesWithStandardMapUnderCrowdedHashes)
{
    struct Case {
        const char *what;
        void (*run)(unsigned, int, uintptr_t);
        uintptr_t keyspace;
    };
    const Case cases[] = {
        {"few homes, small table", against_standard_map<FewHomes>, 12},
        {"few homes, growing table", against_standard_map<FewHomes>, 300},
        {"one home at the table's end", against_standard_map<OneHome>, 40},
        {"homes at both ends", against_standard_map<TwoEnds>, 40},
        {"spread, past one storage page", against_standard_map<Spread>, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned seed = 1; seed <= 3; seed++)
            c.run(seed, 3000, c.keyspace);
    }
}

// Pointer keys: a null key marks a free slot, so the table keeps no flag;
// the same crowding must not lose an entry, and a null key is refused.
struct PointerFewHomes {
    size_t operator()(const int *p) const { return (reinterpret_cast<uintptr_t>(p) / 8) % 4; }
};

TEST(PatcherFlatIndex, PointerKeyedMapAgreesWithStandardMap)
{
    FlatMap<int *, Owned, PointerFewHomes> flat;
    std::unordered_map<int *, std::string> ref;
    std::mt19937 rng(7);
    auto key = [](uintptr_t k) { return reinterpret_cast<int *>(k * 8); };
    for (int step = 0; step < 4000; step++) {
        int *k = key(1 + rng() % 60);
        if (rng() % 2) {
            flat[k].text = std::to_string(step);
            ref[k] = std::to_string(step);
        } else {
            ASSERT_EQ(flat.erase(k), ref.erase(k) == 1) << "step " << step;
        }
        ASSERT_EQ(flat.size(), ref.size());
    }
    for (uintptr_t q = 1; q <= 60; q++) {
        auto found = ref.find(key(q));
        const Owned *v = flat.find(key(q));
        ASSERT_EQ(v != nullptr, found != ref.end()) << "key " << q;
        if (v) {
            EXPECT_EQ(v->text, found->second);
        }
    }
    EXPECT_EQ(flat.find(nullptr), nullptr);
    EXPECT_FALSE(flat.erase(nullptr));
    EXPECT_THROW(flat[nullptr], std::invalid_argument);
    EXPECT_EQ(flat.size(), ref.size());
}

// A key type whose zero marks a free slot (as the cord index's hashes do):
// the same crowding, and a zero key refused like a null pointer.
struct ZeroFreeKey {
    static constexpr bool kZeroIsFree = true;
    uint64_t v = 0;
    bool operator==(const ZeroFreeKey &o) const { return v == o.v; }
};
struct ZeroFreeFewHomes {
    size_t operator()(const ZeroFreeKey &k) const { return k.v % 4; }
};

TEST(PatcherFlatIndex, ZeroFreeKeyedMapAgreesWithStandardMap)
{
    static_assert(sizeof(kiv_patcher::FlatSlot<ZeroFreeKey, void *>) == 16,
                  "no flag beside a key whose zero marks a free slot");
    FlatMap<ZeroFreeKey, Owned, ZeroFreeFewHomes> flat;
    std::unordered_map<uint64_t, std::string> ref;
    std::mt19937 rng(11);
    for (int step = 0; step < 4000; step++) {
        const uint64_t k = 1 + rng() % 60;
        if (rng() % 2) {
            flat[ZeroFreeKey{k}].text = std::to_string(step);
            ref[k] = std::to_string(step);
        } else {
            ASSERT_EQ(flat.erase(ZeroFreeKey{k}), ref.erase(k) == 1) << "step " << step;
        }
        ASSERT_EQ(flat.size(), ref.size());
    }
    for (uint64_t q = 1; q <= 60; q++) {
        auto found = ref.find(q);
        const Owned *v = flat.find(ZeroFreeKey{q});
        ASSERT_EQ(v != nullptr, found != ref.end()) << "key " << q;
        if (v) {
            EXPECT_EQ(v->text, found->second);
        }
    }
    EXPECT_EQ(flat.find(ZeroFreeKey{}), nullptr);
    EXPECT_FALSE(flat.erase(ZeroFreeKey{}));
    EXPECT_THROW(flat[ZeroFreeKey{}], std::invalid_argument);
}

TEST(PatcherFlatIndex, MapClearReserveAndReuse)
{
    FlatMap<uintptr_t, Owned, Spread> flat;
    flat.reserve(10000);
    for (uintptr_t k = 1; k <= 10000; k++)
        flat[k].text = std::to_string(k);
    ASSERT_EQ(flat.size(), 10000u);
    for (uintptr_t k = 1; k <= 10000; k += 2)
        ASSERT_TRUE(flat.erase(k));
    EXPECT_EQ(flat.find(9999), nullptr);
    ASSERT_NE(flat.find(10000), nullptr);
    EXPECT_EQ(flat.find(10000)->text, "10000");
    flat.clear();
    EXPECT_EQ(flat.size(), 0u);
    EXPECT_EQ(flat.find(10000), nullptr);
    // A second table takes the pages the first gave back.
    FlatMap<uintptr_t, Owned, Spread> again;
    for (uintptr_t k = 1; k <= 10000; k++)
        again[k].text = "again";
    EXPECT_EQ(again.find(1)->text, "again");
    EXPECT_FALSE(again.erase(10001));
}

// A tagged list's tags must follow their entries through every shift.
uint32_t tag_of(uintptr_t v)
{
    return static_cast<uint32_t>(v * 2654435761u);
}

TEST(PatcherFlatIndex, FrontListKeepsNewestFirstAcrossGrowth)
{
    // Adds to the front and erases at the front, the back and the middle,
    // crossing the inline size both ways; the tagged list alongside.
    for (unsigned seed = 1; seed <= 5; seed++) {
        FrontList<uintptr_t, 2> list;
        TaggedFrontList<uintptr_t, 2> tagged;
        std::deque<uintptr_t> ref;
        std::mt19937 rng(seed);
        uintptr_t next = 1;
        for (int step = 0; step < 4000; step++) {
            const unsigned op = rng() % 5;
            if (op < 3 || ref.empty()) {
                list.push_front(next);
                tagged.push_front(next, tag_of(next));
                ref.push_front(next);
                next++;
            } else {
                const size_t at = op == 3 ? 0 : rng() % ref.size();
                const uintptr_t gone = ref[at];
                ASSERT_EQ(tagged.find(gone), at);
                ASSERT_TRUE(list.erase(gone));
                ASSERT_TRUE(tagged.erase(gone));
                ref.erase(ref.begin() + static_cast<long>(at));
                ASSERT_FALSE(list.erase(gone));
                ASSERT_FALSE(tagged.erase(gone));
                ASSERT_EQ(tagged.find(gone), tagged.size());
            }
            ASSERT_EQ(list.size(), ref.size());
            ASSERT_TRUE(std::equal(ref.begin(), ref.end(), list.data())) << "step " << step;
            ASSERT_EQ(tagged.size(), ref.size());
            for (size_t i = 0; i < ref.size(); i++) {
                ASSERT_EQ(tagged.data()[i], ref[i]) << "step " << step;
                ASSERT_EQ(tagged.tags()[i], tag_of(ref[i])) << "step " << step;
            }
        }
        TaggedFrontList<uintptr_t, 2> moved_tagged(std::move(tagged));
        EXPECT_TRUE(tagged.empty());
        ASSERT_EQ(moved_tagged.size(), ref.size());
        for (size_t i = 0; i < ref.size(); i++)
            EXPECT_EQ(moved_tagged.tags()[i], tag_of(ref[i]));
        // Moving a list hands over its entries and leaves the source empty.
        FrontList<uintptr_t, 2> moved(std::move(list));
        EXPECT_EQ(list.size(), 0u);
        ASSERT_EQ(moved.size(), ref.size());
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), moved.data()));
        moved.clear();
        EXPECT_TRUE(moved.empty());
        moved.push_front(7);
        EXPECT_EQ(moved.front(), 7u);
    }
}

TEST(PatcherFlatIndex, FrontListAddingAtTheFrontAndErasingAtTheBackStaysItsSize)
{
    // A box whose oldest cord goes as a new one comes (a patch rewired by
    // script, again and again): the room freed at the back was never used
    // again, and the storage doubled every time the front ran out, growing
    // with the number of changes rather than the number of cords.
    FrontList<uintptr_t, 2> list;
    TaggedFrontList<uintptr_t, 2> tagged;
    constexpr uintptr_t kKept = 5;
    for (uintptr_t v = 1; v <= kKept; v++) {
        list.push_front(v);
        tagged.push_front(v, tag_of(v));
    }
    for (uintptr_t v = kKept + 1; v < 100000; v++) {
        list.push_front(v);
        tagged.push_front(v, tag_of(v));
        ASSERT_TRUE(list.erase(v - kKept));
        ASSERT_TRUE(tagged.erase(v - kKept));
        ASSERT_EQ(list.front(), v);
        ASSERT_EQ(tagged.data()[kKept - 1], v - kKept + 1);
        ASSERT_EQ(tagged.tags()[kKept - 1], tag_of(v - kKept + 1));
    }
    EXPECT_LE(list.capacity(), 4 * kKept);
    EXPECT_LE(tagged.capacity(), 4 * kKept);
}

// The storage pages are shared by every thread: tables built and freed on
// several threads at once must each keep their own entries.
TEST(PatcherFlatIndexThreadTest, TablesOnSeveralThreadsShareThePages)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 20; round++) {
                FlatMap<uintptr_t, uintptr_t, Spread> flat;
                const uintptr_t base = static_cast<uintptr_t>(t + 1) << 32;
                for (uintptr_t k = 1; k <= 3000; k++)
                    flat[base + k] = k * 3 + static_cast<uintptr_t>(t);
                for (uintptr_t k = 1; k <= 3000; k++) {
                    const uintptr_t *v = flat.find(base + k);
                    if (!v || *v != k * 3 + static_cast<uintptr_t>(t))
                        wrong[static_cast<size_t>(t)]++;
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

} // namespace

// Tables large enough to take their segments and segment tables from the
// page pool: every entry stays findable through the growths, erasures pull
// the runs back, and a second table built after the first is freed (on
// the reused blocks) answers the same.
TEST(PatcherFlatIndex, LargeTablesKeepEveryEntryOnPooledBlocks)
{
    constexpr uintptr_t kEntries = 200000; // a segment table of several KB
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        FlatMap<uintptr_t, uintptr_t, Spread> flat;
        for (uintptr_t k = 1; k <= kEntries; k++)
            flat[k] = k * 3;
        ASSERT_EQ(flat.size(), kEntries);
        for (uintptr_t k = 1; k <= kEntries; k += 3)
            ASSERT_TRUE(flat.erase(k)) << k;
        for (uintptr_t k = 1; k <= kEntries; k++) {
            const uintptr_t *v = flat.find(k);
            if (k % 3 == 1) {
                ASSERT_EQ(v, nullptr) << k;
            } else {
                ASSERT_NE(v, nullptr) << k;
                ASSERT_EQ(*v, k * 3);
            }
        }
        EXPECT_EQ(flat.find(kEntries + 1), nullptr);
    }
}

// The positional vector's allocator: blocks below the pooled size and
// above it, given back and taken again, hold what was written.
TEST(PatcherFlatIndex, PoolAllocatorServesSmallAndLargeBlocks)
{
    using Vec = std::vector<uintptr_t, kiv_patcher::PoolAllocator<uintptr_t>>;
    for (size_t n : {size_t{1}, size_t{100}, size_t{128}, size_t{5000}, size_t{100000}}) {
        SCOPED_TRACE(n);
        Vec v;
        for (size_t i = 0; i < n; i++)
            v.push_back(i);
        Vec w;
        w.swap(v);
        ASSERT_EQ(w.size(), n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(w[i], i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data()) % 64, 0u);
    }
}

namespace {

// A value of one cache line that owns heap storage, as a box's entry does.
struct alignas(64) LineValue {
    std::string text;
};

} // namespace

// The map with values beside its table, against the standard map, under a
// long random run of adds, erasures and lookups: the same answers, and a
// value keeps its address for as long as its key stays (the table's slots
// move on every growth and erasure; the values must not).
TEST(PatcherFlatIndex, PackedMapAgreesWithStandardMapAndKeepsValuesInPlace)
{
    for (uintptr_t keyspace : {uintptr_t{40}, uintptr_t{3000}}) {
        SCOPED_TRACE(keyspace);
        kiv_patcher::PackedMap<const void *, LineValue> packed;
        std::unordered_map<const void *, std::pair<std::string, const LineValue *>> ref;
        std::mt19937 rng(static_cast<unsigned>(keyspace));
        const auto key = [](uintptr_t k) { return reinterpret_cast<const void *>(k * 48); };
        for (int step = 0; step < 20000; step++) {
            const void *k = key(1 + rng() % keyspace);
            if (rng() % 3 == 0) {
                ASSERT_EQ(packed.erase(k), ref.erase(k) == 1) << step;
            } else {
                const std::string v = "value at step " + std::to_string(step);
                LineValue &slot = packed[k];
                auto [at, added] = ref.emplace(k, std::make_pair(std::string(), &slot));
                if (!added) {
                    ASSERT_EQ(at->second.second, &slot) << "a value moved, step " << step;
                }
                slot.text = v;
                at->second.first = v;
            }
            ASSERT_EQ(packed.size(), ref.size()) << step;
            if (step % 64 == 0 || step == 19999) {
                for (uintptr_t q = 1; q <= keyspace; q++) {
                    auto found = ref.find(key(q));
                    LineValue *v = packed.find(key(q));
                    ASSERT_EQ(v != nullptr, found != ref.end()) << q << " at " << step;
                    if (v) {
                        ASSERT_EQ(v, found->second.second) << q << " at " << step;
                        ASSERT_EQ(v->text, found->second.first) << q << " at " << step;
                    }
                }
                size_t seen = 0;
                packed.for_each([&](const void *k, LineValue &v) {
                    seen++;
                    EXPECT_EQ(&v, ref.at(k).second);
                });
                ASSERT_EQ(seen, ref.size());
            }
        }
        packed.clear();
        EXPECT_TRUE(packed.empty());
        EXPECT_EQ(packed.find(key(1)), nullptr);
        packed[key(1)].text = "after clear";
        EXPECT_EQ(packed.find(key(1))->text, "after clear");
    }
}

// Values of keys added one after another lie side by side (a new block
// now and then: a few small ones first, then storage pages), and the place
// of an erased value is the next one taken, reset to a default value.
TEST(PatcherFlatIndex, PackedMapLaysValuesOutInTheOrderKeysCame)
{
    constexpr uintptr_t kKeys = 1000;
    constexpr size_t kPerPage = kiv_patcher::kPageBytes / sizeof(LineValue);
    kiv_patcher::PackedMap<const void *, LineValue> packed;
    const auto key = [](uintptr_t k) { return reinterpret_cast<const void *>(k * 4096 + 8); };
    std::vector<LineValue *> at;
    for (uintptr_t k = 1; k <= kKeys; k++)
        at.push_back(&packed[key(k)]);
    size_t apart = 0;
    for (size_t i = 1; i < at.size(); i++)
        apart += at[i] != at[i - 1] + 1;
    // The doubling blocks before the first full page: 4, 8, 16 and 32.
    constexpr size_t kSmallBlocks = 4;
    EXPECT_LE(apart, kKeys / kPerPage + kSmallBlocks);
    packed[key(10)].text = "held";
    ASSERT_TRUE(packed.erase(key(10)));
    LineValue &again = packed[key(kKeys + 1)];
    EXPECT_EQ(&again, at[9]);
    EXPECT_TRUE(again.text.empty());
}
