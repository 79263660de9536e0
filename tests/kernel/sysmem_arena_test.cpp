// The parse arena's blocks are blocks like any other: sized, resized and
// freed with the sysmem calls, on any thread, before or after their scope
// ends, and refused when freed twice.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "kernel/systhread.h"
#include "support/kernel_fixture.h"

namespace {

uint64_t tag_of(void *p)
{
    uint64_t t;
    std::memcpy(&t, static_cast<char *>(p) - 8, sizeof t);
    return t;
}

constexpr uint64_t kSlab = 0x534C4142;

class SysmemArena : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(SysmemArena, SmallBlocksInAScopeAreSlabBlocks)
{
    struct Case {
        long size;
        bool slab;
    };
    std::vector<void *> made;
    {
        kiv::ArenaScope scope;
        for (Case c : {Case{1, true}, Case{16, true}, Case{kiv::kArenaRecordMax, true},
                       Case{kiv::kArenaRecordMax + 1, false}, Case{100000, false}}) {
            void *p = sysmem_newptr(c.size);
            ASSERT_TRUE(p);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            EXPECT_EQ(sysmem_ptrsize(p), c.size);
            EXPECT_EQ((tag_of(p) & 0xFFFFFFFFu) == kSlab, c.slab) << c.size;
            std::memset(p, 0xAB, static_cast<size_t>(c.size));
            made.push_back(p);
        }
        EXPECT_EQ(sysmem_newptr(0), nullptr);
    }
    // Outside the scope: ordinary blocks again.
    void *plain = sysmem_newptr(32);
    EXPECT_EQ(tag_of(plain), static_cast<uint64_t>(SYSMEM_TAG_LARG));
    sysmem_freeptr(plain);
    // Resized after the scope: the copy is an ordinary block, the slab
    // block is freed.
    made[0] = sysmem_resizeptrclear(made[0], 64);
    EXPECT_EQ(static_cast<unsigned char *>(made[0])[0], 0xAB);
    EXPECT_EQ(static_cast<unsigned char *>(made[0])[63], 0);
    for (void *p : made)
        sysmem_freeptr(p);
}

TEST_F(SysmemArena, ABlockFreedTwiceIsRefused)
{
    kivtest::PostRecorder rec;
    void *keep, *p;
    {
        kiv::ArenaScope scope;
        keep = sysmem_newptr(40);   // keeps the slab alive
        p = sysmem_newptr(40);
    }
    sysmem_freeptr(p);
    sysmem_freeptr(p);
    sysmem_freeptr(keep);
    bool refused = false;
    for (const std::string &line : rec.syslog())
        refused = refused || line.find("trying to free bad ptr") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(SysmemArena, ScopesNest)
{
    void *outer1, *inner, *outer2;
    {
        kiv::ArenaScope outer;
        outer1 = sysmem_newptr(24);
        {
            kiv::ArenaScope nested;
            inner = sysmem_newptr(24);
        }
        outer2 = sysmem_newptr(24);
    }
    // The outer scope carves on where it stopped; the inner had a slab of
    // its own.
    EXPECT_EQ(static_cast<char *>(outer2) - static_cast<char *>(outer1), 16 + 32);
    EXPECT_EQ((tag_of(inner) & 0xFFFFFFFFu), kSlab);
    for (void *p : {outer1, inner, outer2})
        sysmem_freeptr(p);
}

bool is_slab_block(void *p)
{
    return (tag_of(p) & 0xFFFFFFFFu) == kSlab;
}

// A pause makes ordinary blocks; the scope carves on where it stopped
// afterwards, and a scope opened inside a pause carves again.
TEST_F(SysmemArena, APauseSuspendsCarvingUntilItEnds)
{
    std::vector<void *> made;
    const long slabs = kiv::arena_slab_count();
    {
        kiv::ArenaScope scope;
        void *first = sysmem_newptr(24);
        made.push_back(first);
        EXPECT_EQ(kiv::arena_slab_count(), slabs + 1);
        {
            kiv::ArenaPause pause;
            void *plain = sysmem_newptr(24);
            EXPECT_EQ(tag_of(plain), static_cast<uint64_t>(SYSMEM_TAG_LARG));
            made.push_back(plain);
            {
                kiv::ArenaScope inner;
                void *carved = sysmem_newptr(24);
                EXPECT_TRUE(is_slab_block(carved));
                made.push_back(carved);
            }
            void *again = sysmem_newptr(24);
            EXPECT_EQ(tag_of(again), static_cast<uint64_t>(SYSMEM_TAG_LARG));
            made.push_back(again);
        }
        void *next = sysmem_newptr(24);
        EXPECT_EQ(static_cast<char *>(next) - static_cast<char *>(first), 16 + 32);
        made.push_back(next);
    }
    for (void *p : made)
        sysmem_freeptr(p);
    // Every carved block freed: no slab is left.
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
}

// Inside a lasting scope (start-up's) a pause keeps carving from the same
// slab, a passing scope opened there pauses as usual, and the lasting
// scope's blocks still go back to the system with their last free.
TEST_F(SysmemArena, ALastingScopeCarvesThroughPauses)
{
    const long slabs = kiv::arena_slab_count();
    std::vector<void *> made;
    {
        kiv::ArenaScope lasting(kiv::ArenaScope::lasting);
        void *first = sysmem_newptr(24);
        made.push_back(first);
        {
            kiv::ArenaPause pause;
            void *paused = sysmem_newptr(24);
            EXPECT_EQ(static_cast<char *>(paused) - static_cast<char *>(first), 16 + 32);
            made.push_back(paused);
            // What pauses protect against: a lock made on first use.
            kiv_mutex m = nullptr;
            ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), 0);
            EXPECT_TRUE(is_slab_block(m));
            systhread_mutex_free(m);
            {
                kiv::ArenaScope passing;
                {
                    kiv::ArenaPause inner;
                    void *plain = sysmem_newptr(24);
                    EXPECT_EQ(tag_of(plain), static_cast<uint64_t>(SYSMEM_TAG_LARG));
                    made.push_back(plain);
                }
            }
        }
        EXPECT_EQ(kiv::arena_slab_count(), slabs + 1);
    }
    for (void *p : made)
        sysmem_freeptr(p);
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
}

// The kernel's records made while start-up's lasting scope is open live as
// long as the process: they are headerless records, not carved blocks, and
// a class filling slab after slab there keeps every record intact. A
// passing scope opened inside still carves them with its own blocks.
TEST_F(SysmemArena, RecordsOfALastingScopeAreHeaderlessAndOfAPassingOneCarved)
{
    kiv::RecordSlabsForTests slabs;
    // 4,000 records of 40 bytes fill two slabs of their class and start a
    // third.
    constexpr long kRecords = 4000;
    std::vector<unsigned char *> kept;
    void *ordinary = nullptr;
    void *carved = nullptr;
    {
        kiv::ArenaScope lasting(kiv::ArenaScope::lasting);
        for (long i = 0; i < kRecords; i++) {
            auto *r = static_cast<unsigned char *>(kiv::record_newclear(40));
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(kiv::is_record(r)) << i;
            std::memset(r, static_cast<int>(i % 251), 40);
            kept.push_back(r);
        }
        ordinary = sysmem_newptr(40);
        {
            kiv::ArenaScope passing;
            carved = kiv::record_new(40);
        }
    }
    EXPECT_EQ(tag_of(ordinary) & 0xFFFFFFFFu, kSlab);
    EXPECT_FALSE(kiv::is_record(carved));
    EXPECT_EQ(tag_of(carved) & 0xFFFFFFFFu, kSlab);
    kivtest::PostRecorder rec;
    for (long i = 0; i < kRecords; i++) {
        EXPECT_EQ(sysmem_ptrsize(kept[static_cast<size_t>(i)]), 40);
        for (int b = 0; b < 40; b++)
            ASSERT_EQ(kept[static_cast<size_t>(i)][b], i % 251) << i;
        sysmem_freeptr(kept[static_cast<size_t>(i)]);
    }
    sysmem_freeptr(ordinary);
    sysmem_freeptr(carved);
    EXPECT_TRUE(rec.syslog().empty());
}

// What lives on after the work that made it is never carved: a lock made
// on first use, and whatever the console keeps of a post.
TEST_F(SysmemArena, LocksAndPostedRowsAreNeverCarved)
{
    static std::vector<void *> kept;
    kept.clear();
    g_kiv_hooks.object_poststring = [](object *, long, long, const char *text) {
        const long n = static_cast<long>(std::strlen(text)) + 1;
        void *row = sysmem_newptr(n);
        std::memcpy(row, text, static_cast<size_t>(n));
        kept.push_back(row);
    };
    kiv_mutex lock = nullptr;
    const long slabs = kiv::arena_slab_count();
    {
        kiv::ArenaScope scope;
        void *record = sysmem_newptr(40);
        ASSERT_TRUE(is_slab_block(record));
        ASSERT_EQ(systhread_mutex_newlock(&lock, SYSTHREAD_MUTEX_NORMAL), 0);
        systhread_mutex_unlock(lock);
        post("kept %d", 1);
        error("kept %d", 2);
        sysmem_freeptr(record);
    }
    ASSERT_TRUE(lock);
    EXPECT_FALSE(is_slab_block(lock));
    ASSERT_EQ(kept.size(), 2u);
    for (void *row : kept)
        EXPECT_FALSE(is_slab_block(row));
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
    systhread_mutex_free(lock);
    for (void *row : kept)
        sysmem_freeptr(row);
    kept.clear();
}

// Nor is what an object keeps in its extension store or the registry keeps
// for it, when a save (an arena scope) is what first makes it: objects with
// their store at an offset and without (a placeholder container), a store
// made before the scope and one made in it.
TEST_F(SysmemArena, ExtensionStoresAndRegistryEntriesAreNeverCarved)
{
    struct Kept {
        object ob;
        _hashtab *store;
    };
    static kivclass *with_offset = [] {
        kivclass *k = class_new("arena_kept_slot", nullptr, nullptr, sizeof(Kept), nullptr, 0);
        class_obexoffset_set(k, offsetof(Kept, store));
        return k;
    }();
    static kivclass *without = class_new("arena_kept_plain", nullptr, nullptr, sizeof(Kept),
                                         nullptr, 0);
    object *early = object_alloc(with_offset);
    ASSERT_EQ(object_obex_storelong(early, gensym("arena_kept_first"), 1), 0);
    object *fresh = object_alloc(with_offset);
    object *plain = object_alloc(without);
    const long slabs = kiv::arena_slab_count();
    {
        kiv::ArenaScope scope;
        void *record = sysmem_newptr(40);
        ASSERT_TRUE(is_slab_block(record));
        for (object *x : {early, fresh, plain})
            ASSERT_EQ(object_obex_storelong(x, gensym("arena_kept_later"), 2), 0);
        ASSERT_EQ(object_register(gensym("arena_kept_ns"), gensym("arena_kept_name"), plain),
                  plain);
        sysmem_freeptr(record);
    }
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
    for (object *x : {early, fresh, plain}) {
        atom_long v = 0;
        EXPECT_EQ(object_obex_lookuplong(x, gensym("arena_kept_later"), &v), 0);
        EXPECT_EQ(v, 2);
    }
    EXPECT_EQ(object_findregistered(gensym("arena_kept_ns"), gensym("arena_kept_name")), plain);
    object_unregister(plain);
    for (object *x : {early, fresh, plain})
        object_free(x);
}

// A batch gives its counts to the slabs when its outermost level ends, also
// when the blocks of two slabs are freed in turn; until then a slab whose
// blocks are all freed stays.
TEST_F(SysmemArena, AFreeBatchReleasesItsSlabsWhenItEnds)
{
    const long slabs = kiv::arena_slab_count();
    std::vector<void *> first, second;
    {
        kiv::ArenaScope a;
        for (int i = 0; i < 3; ++i)
            first.push_back(sysmem_newptr(32));
        {
            kiv::ArenaScope b;   // carves a slab of its own
            for (int i = 0; i < 3; ++i)
                second.push_back(sysmem_newptr(32));
        }
    }
    ASSERT_EQ(kiv::arena_slab_count(), slabs + 2);
    {
        kiv::FreeBatch outer;
        {
            kiv::FreeBatch inner;
            for (int i = 0; i < 3; ++i) {
                sysmem_freeptr(first[static_cast<size_t>(i)]);
                sysmem_freeptr(second[static_cast<size_t>(i)]);
            }
        }
        // Only the last run (one slab) is still counted on the thread.
        EXPECT_EQ(kiv::arena_slab_count(), slabs + 1);
        void *late = nullptr;
        {
            kiv::ArenaScope c;
            late = sysmem_newptr(32);
        }
        sysmem_freeptr(late);
        EXPECT_GE(kiv::arena_slab_count(), slabs + 1);
    }
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
}

class SysmemArenaThreadTest : public SysmemArena {};

// n carved blocks of several slabs, block i holding the number i.
std::vector<void *> carve_numbered(int n)
{
    std::vector<void *> blocks;
    kiv::ArenaScope scope;
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<int *>(sysmem_newptr(48));
        *p = i;
        blocks.push_back(p);
    }
    return blocks;
}

// Blocks of one slab freed from several threads at once: the slab goes
// back exactly once, after its last block.
TEST_F(SysmemArenaThreadTest, BlocksOfOneSlabFreedOnManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kBlocks = 4000;   // several slabs' worth
    std::vector<void *> blocks = carve_numbered(kBlocks);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kBlocks; i += kThreads) {
                EXPECT_EQ(*static_cast<int *>(blocks[i]), i);
                sysmem_freeptr(blocks[i]);
            }
        });
    }
    for (auto &th : threads)
        th.join();
}

// Threads freeing the blocks of the same slabs in batches of their own, in
// turns that switch slab at every block: each slab goes back once, after
// its last block, whichever thread gives the last count.
TEST_F(SysmemArenaThreadTest, BatchesOnManyThreadsShareSlabs)
{
    constexpr int kThreads = 4;
    constexpr int kBlocks = 4000;
    const long slabs = kiv::arena_slab_count();
    std::vector<void *> blocks = carve_numbered(kBlocks);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            kiv::FreeBatch batch;
            for (int i = t; i < kBlocks / 2; i += kThreads) {
                EXPECT_EQ(*static_cast<int *>(blocks[i]), i);
                sysmem_freeptr(blocks[i]);
                EXPECT_EQ(*static_cast<int *>(blocks[kBlocks - 1 - i]), kBlocks - 1 - i);
                sysmem_freeptr(blocks[kBlocks - 1 - i]);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(kiv::arena_slab_count(), slabs);
}

// ------------------------------------------------------------ huge pages

// Whether the system lists the mapping that holds p as marked for huge
// pages ("hg" among its "VmFlags" in /proc/self/smaps).
bool in_huge_page_mapping(const void *p)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool holds = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
            holds = at >= from && at < to;
        } else if (holds && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;)
                if (flag == "hg")
                    return true;
            return false;
        }
    }
    return false;
}

constexpr long kHugePage = 2L << 20;

// Regions are whole huge pages, aligned to one and marked for them, where
// the system offers them; any other size, or a system that refuses, gets
// nothing rather than memory of another kind.
TEST(SysmemHugePages, RegionsAreWholeAlignedHugePagesOrNothing)
{
    struct Case {
        long bytes;
        bool valid;
    };
    const Case cases[] = {{kHugePage, true}, {2 * kHugePage, true}, {0, false},
                          {kHugePage / 2, false}, {kHugePage + 4096, false},
                          {-kHugePage, false}};
    for (bool refused : {false, true}) {
        std::optional<kiv::HugePagesRefusedForTests> refusal;
        if (refused)
            refusal.emplace();
        const bool offered = kiv::huge_pages_offered();
        if (refused) {
            EXPECT_FALSE(offered);
        }
        for (const Case &c : cases) {
            auto *p = static_cast<char *>(kiv::huge_region_new(c.bytes));
            SCOPED_TRACE(std::to_string(c.bytes) + (refused ? " refused" : ""));
            if (!c.valid || !offered) {
                EXPECT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u);
            p[0] = 1;
            p[c.bytes - 1] = 2;
            EXPECT_TRUE(in_huge_page_mapping(p));
            EXPECT_TRUE(in_huge_page_mapping(p + c.bytes - 1));
            // Trimmed to the region: the next byte is another mapping's.
            EXPECT_FALSE(in_huge_page_mapping(p + c.bytes) && in_huge_page_mapping(p - 1));
        }
    }
}

// A lasting scope's slabs share the huge pages of the records where they
// are offered, and are ordinary blocks of the system allocator's where they
// are not; either way the blocks are blocks, never records, and a slab
// given back is carved again by the next lasting scope.
TEST_F(SysmemArena, LastingSlabsAreHugePagesOnlyWhereOffered)
{
    const bool offered = kiv::huge_pages_offered();
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "offered if the system offers");
        std::optional<kiv::HugePagesRefusedForTests> refusal;
        if (refused)
            refusal.emplace();
        const long slabs = kiv::arena_slab_count();
        uintptr_t piece = 0;
        for (int round = 0; round < 2; ++round) {
            void *block = nullptr;
            {
                kiv::ArenaScope lasting(kiv::ArenaScope::lasting);
                block = sysmem_newptr(40);
                ASSERT_NE(block, nullptr);
                std::memset(block, 0x5A, 40);
            }
            EXPECT_TRUE(is_slab_block(block));
            EXPECT_FALSE(kiv::is_record(block));
            EXPECT_EQ(sysmem_ptrsize(block), 40);
            EXPECT_EQ(in_huge_page_mapping(block), offered && !refused);
            EXPECT_EQ(kiv::arena_slab_count(), slabs + 1);
            const uintptr_t at = reinterpret_cast<uintptr_t>(block) & ~uintptr_t{0xFFFF};
            if (round == 1 && offered && !refused) {
                EXPECT_EQ(at, piece);
            }
            piece = at;
            kivtest::PostRecorder rec;
            sysmem_freeptr(block);
            EXPECT_TRUE(rec.syslog().empty());
            EXPECT_EQ(kiv::arena_slab_count(), slabs);
        }
    }
}

// Records made while a lasting scope is open come in huge pages where they
// are offered; made outside one, or where huge pages are refused, they come
// from the system allocator as ever. Each case makes more records than the
// batch in hand and the slabs given back can hold, so its last records come
// from a batch of its own; all stay intact and are freed quietly.
TEST_F(SysmemArena, RecordsComeInHugePagesOnlyInALastingScopeWhereOffered)
{
    kiv::RecordSlabsForTests record_slabs;
    const bool offered = kiv::huge_pages_offered();
    struct Case {
        bool lasting;
        bool refused;
    };
    // About 6 MB of 504-byte records each.
    constexpr long kRecords = 12288;
    constexpr long kSize = 504;
    std::vector<unsigned char *> kept;
    for (Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.lasting ? "lasting" : "no scope") +
                     (c.refused ? ", refused" : ""));
        std::optional<kiv::HugePagesRefusedForTests> refusal;
        if (c.refused)
            refusal.emplace();
        std::optional<kiv::ArenaScope> lasting;
        if (c.lasting)
            lasting.emplace(kiv::ArenaScope::lasting);
        unsigned char *last = nullptr;
        for (long i = 0; i < kRecords; ++i) {
            last = static_cast<unsigned char *>(kiv::record_new(kSize));
            ASSERT_NE(last, nullptr);
            ASSERT_TRUE(kiv::is_record(last)) << i;
            std::memset(last, static_cast<int>(kept.size() % 251), kSize);
            kept.push_back(last);
        }
        EXPECT_EQ(in_huge_page_mapping(last), offered && c.lasting && !c.refused);
    }
    kivtest::PostRecorder rec;
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(sysmem_ptrsize(kept[i]), kSize);
        ASSERT_EQ(kept[i][0], i % 251) << i;
        ASSERT_EQ(kept[i][kSize - 1], i % 251) << i;
        sysmem_freeptr(kept[i]);
    }
    EXPECT_TRUE(rec.syslog().empty());
}

} // namespace
