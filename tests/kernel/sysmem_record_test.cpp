// The kernel's own records: headerless slots of size-class slabs, freed,
// measured and resized through the ordinary block functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/hashtab.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "support/kernel_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Kept as a nested test because a preprocessor without __has_feature could not parse the call if
// it were joined to the defined check in one expression.
#define KIV_TEST_ASAN 1
#endif
#endif
#ifdef KIV_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Builds the exact log line a refused free posts, trailing newline included. The fixed text takes
// 39 characters, so a pointer printed as 0x and 16 digits still fits in the 64-byte buffer with
// its terminator.
std::string bad_ptr_text(const void *p)
{
    char text[64];
    std::snprintf(text, sizeof text, "sysmem_freeptr: trying to free bad ptr %p\n", p);
    return text;
}

// Records come from slabs in every build (AddressSanitizer's otherwise
// makes them ordinary blocks).
class SysmemRecord : public ::testing::Test {
protected:
    // Held as a member so that slab records are switched on before a test body runs and stay on
    // until it ends.
    kiv::RecordSlabsForTests slabs_;
};

} // namespace

// The table straddles the record limit: 512 bytes still gives a record, 513 an ordinary block.
// Alignment follows the size, so 40 or 72 bytes promise only 8, while 16, 96 or 304 promise 16.
TEST_F(SysmemRecord, SizesAlignmentAndKindAcrossTheClasses)
{
    struct Case {
        long size;
        bool record;   // headerless (small) or an ordinary block
        uintptr_t align;
    };
    std::vector<void *> made;
    for (Case c : {Case{1, true, 8}, Case{7, true, 8}, Case{8, true, 8}, Case{16, true, 16},
                   Case{40, true, 8}, Case{72, true, 8}, Case{96, true, 16},
                   Case{304, true, 16}, Case{456, true, 8}, Case{512, true, 16},
                   Case{513, false, 16}, Case{5000, false, 16}}) {
        // Two of each: the second of an odd class lands between 16-byte
        // boundaries when the first did not.
        for (int k = 0; k < 2; ++k) {
            auto *p = static_cast<unsigned char *>(kiv::record_newclear(c.size));
            ASSERT_NE(p, nullptr) << c.size;
            EXPECT_EQ(kiv::is_record(p), c.record) << c.size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.size;
            // The size reported is the one asked for, not the rounded slot size: a 1-byte record
            // answers 1.
            EXPECT_EQ(sysmem_ptrsize(p), c.size);
            for (long i = 0; i < c.size; ++i)
                ASSERT_EQ(p[i], 0) << c.size << " at " << i;
            // Each block stays allocated and dirty while later ones are made, so a later block
            // overlapping it would fail its own zero check.
            std::memset(p, 0x5A, static_cast<size_t>(c.size));
            made.push_back(p);
        }
    }
    EXPECT_EQ(kiv::record_new(0), nullptr);
    EXPECT_FALSE(kiv::is_record(nullptr));
    // Records and ordinary blocks are mixed in the list, and one free function must accept both
    // without logging anything.
    kivtest::PostRecorder rec;
    for (void *p : made)
        sysmem_freeptr(p);
    EXPECT_TRUE(rec.syslog().empty());
}

TEST_F(SysmemRecord, OrdinaryBlocksKeepTheirHeader)
{
    void *p = sysmem_newptr(40);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(kiv::is_record(p));
    uint64_t tag;
    // The tag sits in the 8 bytes just before the block. Copying it out avoids reading char
    // storage through a uint64_t pointer.
    std::memcpy(&tag, static_cast<char *>(p) - 8, sizeof tag);
    EXPECT_EQ(tag, static_cast<uint64_t>(SYSMEM_TAG_LARG));
    sysmem_freeptr(p);
}

TEST_F(SysmemRecord, BadFreesAreReportedAndFreeNothing)
{
    kivtest::PostRecorder rec;
    // Two neighbours of one class are needed: a takes the bad frees, and b shows whether they
    // disturbed anything else.
    auto *a = static_cast<char *>(kiv::record_new(40));
    auto *b = static_cast<char *>(kiv::record_new(40));
    ASSERT_TRUE(a && b);
    std::memcpy(b, "intact", 7);
    // A pointer inside a slot is not a record; nor is one past every slot
    // handed out so far.
    sysmem_freeptr(a + 8);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(a + 8)});
    // The refused free must leave a alive, so its size can still be read and the proper free below
    // succeeds.
    EXPECT_EQ(sysmem_ptrsize(a), 40);
    rec.clear();
    sysmem_freeptr(a);
    EXPECT_TRUE(rec.syslog().empty());
    // The second free of the same record is refused.
    sysmem_freeptr(a);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(a)});
    EXPECT_STREQ(b, "intact");
    sysmem_freeptr(b);
}

TEST_F(SysmemRecord, ResizeMovesIntoAnOrdinaryBlockAndFreesTheRecord)
{
    auto *p = static_cast<unsigned char *>(kiv::record_new(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 24);
    // 2000 bytes is beyond the record limit, so the contents have to move. Bytes 0 to 23 are
    // carried over and 24 to 1999 must be zero, which is checked at both edges of the growth.
    auto *grown = static_cast<unsigned char *>(sysmem_resizeptrclear(p, 2000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sysmem_ptrsize(grown), 2000);
    EXPECT_EQ(grown[23], 0xAB);
    EXPECT_EQ(grown[24], 0);
    EXPECT_EQ(grown[1999], 0);
    kivtest::PostRecorder rec;
    sysmem_freeptr(p);   // already freed by the resize
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(p)});
    sysmem_freeptr(grown);
}

TEST_F(SysmemRecord, ManyRecordsFillSeveralSlabsWithoutOverlap)
{
    constexpr int kRecords = 6000;   // 72-byte slots: several slabs
    std::vector<char *> records;
    for (int round = 0; round < 2; ++round) {   // the second reuses the freed slots
        for (int i = 0; i < kRecords; ++i) {
            auto *p = static_cast<char *>(kiv::record_new(72));
            ASSERT_NE(p, nullptr);
            // The mask keeps the fill between 0 and 127, so it compares equal to the int later
            // even where char is signed.
            std::memset(p, i & 0x7f, 72);
            records.push_back(p);
        }
        // A slot handed out twice would collapse in the set and make it smaller than the list.
        EXPECT_EQ(std::set<char *>(records.begin(), records.end()).size(), records.size());
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(records[i][71], i & 0x7f) << i;
        // Every other one first, so slabs go from full to partly free.
        for (size_t i = 0; i < records.size(); i += 2)
            sysmem_freeptr(records[i]);
        for (size_t i = 1; i < records.size(); i += 2)
            sysmem_freeptr(records[i]);
        // Round two must start from an empty list, or the reused addresses would count as
        // duplicates.
        records.clear();
    }
}

TEST_F(SysmemRecord, RecordsMadeOnOneThreadAreFreedOnAnother)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    constexpr int kPerRound = 400;
    constexpr long kSizes[] = {1, 8, 24, 40, 72, 80, 136, 304, 456, 512};
    struct Record {
        unsigned char *p;
        long size;
        unsigned char fill;
    };
    // The threads form a ring: thread t fills records, drops them in the inbox of t + 1, then
    // checks and frees what t - 1 left in its own.
    std::vector<std::vector<Record>> inbox(kThreads);
    std::vector<std::mutex> locks(kThreads);
    std::latch start(kThreads);
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each worker makes its own switch, before the latch, so slab records are on for its
            // first allocation.
            kiv::RecordSlabsForTests slabs;
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                std::vector<Record> made;
                for (int i = 0; i < kPerRound; ++i) {
                    // Shifting by round and thread makes the threads ask for different sizes at
                    // the same moment. With i = 3, r = 2 and t = 1 the index is 6, which is 136
                    // bytes.
                    const long size = kSizes[(i + r + t) % std::size(kSizes)];
                    auto *p = static_cast<unsigned char *>(kiv::record_new(size));
                    if (!p || sysmem_ptrsize(p) != size) {
                        faults++;
                        continue;
                    }
                    // Thread t uses the values 16t + 1 to 16t + 16, so fills are nonzero and
                    // differ between threads; the largest is 64.
                    const auto fill = static_cast<unsigned char>(t * 16 + i % 16 + 1);
                    std::memset(p, fill, static_cast<size_t>(size));
                    made.push_back({p, size, fill});
                }
                {
                    // The inner scope drops this lock before the thread takes its own. No thread
                    // holds two locks, so the ring cannot deadlock.
                    std::lock_guard lock(locks[(t + 1) % kThreads]);
                    auto &box = inbox[(t + 1) % kThreads];
                    box.insert(box.end(), made.begin(), made.end());
                }
                std::vector<Record> mine;
                {
                    std::lock_guard lock(locks[t]);
                    // Swapping empties the inbox in one step, and the slow byte checks then run
                    // without the lock.
                    mine.swap(inbox[t]);
                }
                for (const Record &b : mine) {
                    for (long k = 0; k < b.size; ++k) {
                        if (b.p[k] != b.fill) {
                            faults++;
                            break;
                        }
                    }
                    sysmem_freeptr(b.p);
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // A neighbour may deliver after a thread's last swap. Those leftovers are freed here, without
    // locks because the workers have been joined.
    for (int t = 0; t < kThreads; ++t)
        for (const Record &b : inbox[t])
            sysmem_freeptr(b.p);
    EXPECT_EQ(faults.load(), 0);
}

TEST_F(SysmemRecord, ObjectsAndTheirTablesAreRecordsFreedByTheirOwnPath)
{
    kivtest::PostRecorder rec;
    _hashtab *table = hashtab_new(0);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(kiv::is_record(table));
    // Fifty entries make the table allocate more than its own record, so object_free has several
    // blocks to give back without a complaint in the log.
    for (long i = 1; i <= 50; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%ld", i);
        hashtab_storelong(table, gensym(key), i);
    }
    atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(table, gensym("k37"), &v), 0);
    EXPECT_EQ(v, 37);
    object_free(table);
    EXPECT_TRUE(rec.syslog().empty());
}

#ifdef KIV_TEST_ASAN
// Uses no fixture, so nothing switches the slabs on. The suite needs its own name because
// googletest does not allow TEST and TEST_F in one suite.
TEST(SysmemRecordSanitized, RecordsAreOrdinaryBlocksUnlessATestAsks)
{
    void *p = kiv::record_new(40);
    EXPECT_FALSE(kiv::is_record(p));
    EXPECT_EQ(sysmem_ptrsize(p), 40);
    sysmem_freeptr(p);
}
#endif

TEST_F(SysmemRecord, InsideAnArenaScopeARecordIsCarvedLikeAnyBlock)
{
    void *p = nullptr;
    {
        // The fixture has slabs switched on, yet the open scope decides where the record comes
        // from. The block is freed after the scope has closed.
        kiv::ArenaScope scope;
        p = kiv::record_new(40);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(kiv::is_record(p));
        EXPECT_EQ(sysmem_ptrsize(p), 40);
    }
    sysmem_freeptr(p);
}

#ifdef KIV_TEST_ASAN
TEST_F(SysmemRecord, AddressSanitizerSeesPastTheEndAndAfterTheFree)
{
    // 40 bytes asked in a 40-byte class: the gap after the slot is
    // poisoned, and so is a freed slot.
    auto *p = static_cast<char *>(kiv::record_new(40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(p, 40), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 40));
    auto *q = static_cast<char *>(kiv::record_new(37));
    ASSERT_NE(q, nullptr);
    // Here 3 bytes of the 40-byte slot are unused, and the poison must begin at the requested
    // size, not at the slot's end.
    EXPECT_TRUE(__asan_address_is_poisoned(q + 37));
    sysmem_freeptr(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
    sysmem_freeptr(q);
    // The freed slot is held back: records made after it are elsewhere,
    // and it stays poisoned.
    std::vector<void *> later;
    for (int i = 0; i < 100; ++i) {
        later.push_back(kiv::record_new(40));
        EXPECT_NE(later.back(), p);
    }
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    for (void *r : later)
        sysmem_freeptr(r);
}
#endif
