/*
 * Tests the kernel's memory functions from the caller's side: tagged blocks with a header,
 * headerless records from slabs, resizable handles, and the pool that serves 16-byte size classes.
 * Misuse is observed through a PostRecorder, which collects the log lines posted while it lives,
 * so a test makes one before the calls it wants to judge and clears it between cases. The thread
 * tests pass blocks around a ring of inboxes and count damage in an atomic, which the main thread
 * reads after joining. Pools keep their free lists from one test to the next, so records taken are
 * given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/hashtab.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem_internal.h"
#include "support/kernel_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The check is nested since a preprocessor
// lacking that operator would reject it even behind a defined test.
#define KIV_TEST_ASAN 1
#endif
#endif
#ifdef KIV_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Gives the one line expected from a refused free. Tests compare the whole recorded list with it,
// so an extra or missing line fails too.
std::string bad_ptr_text(const void *p)
{
    char text[64];
    std::snprintf(text, sizeof text, "sysmem_freeptr: trying to free bad ptr %p\n", p);
    return text;
}

// Reads 8 bytes at a signed distance from the block, so header fields take negative offsets. The
// copy avoids alignment and aliasing trouble.
uint64_t header_word(void *p, int offset)
{
    uint64_t word;
    std::memcpy(&word, static_cast<char *>(p) + offset, sizeof word);
    return word;
}

// Takes the length from the handle instead of looking for a terminator, so zero bytes inside or at
// the end show up in comparisons.
std::string contents(kiv_handle h)
{
    return std::string(*h, static_cast<size_t>(sysmem_handlesize(h)));
}

// Makes a handle exactly as long as the string, with no terminator added. It returns null if the
// allocation fails, and the caller frees the handle.
kiv_handle handle_of(const std::string &bytes)
{
    kiv_handle h = sysmem_newhandle(static_cast<long>(bytes.size()));
    if (h && !bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

} // namespace

// ---------------------------------------------------------------- blocks

TEST(SysmemBlock, HeaderHoldsSizeAndTag)
{
    // Zero bytes gives no block at all, and a null pointer measures as 0.
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0);

    auto *p = static_cast<unsigned char *>(sysmem_newptrclear(24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(sysmem_ptrsize(p), 24);
    // The header takes the 16 bytes before the block: the requested size first, then the tag. A
    // block of 24 bytes therefore stores 24 at -16.
    EXPECT_EQ(header_word(p, -16), 24u);
    EXPECT_EQ(header_word(p, -8), static_cast<uint64_t>(SYSMEM_TAG_LARG));
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(p[i], 0) << i;
    kivtest::PostRecorder rec;
    sysmem_freeptr(p);
    // Freeing null is accepted silently; it must not produce the bad pointer line.
    sysmem_freeptr(nullptr);
    EXPECT_TRUE(rec.syslog().empty());
}

TEST(SysmemBlock, FreeRefusesBlocksWithoutAValidTag)
{
    kivtest::PostRecorder rec;
    // A 'SMAL' tag is accepted, anything else is reported and kept.
    struct Case {
        uint64_t tag;
        bool freed;
    };
    for (const Case c : {Case{0x12345678, false}, Case{0, false}, Case{SYSMEM_TAG_SMAL, true}}) {
        rec.clear();
        void *p = sysmem_newptr(32);
        ASSERT_NE(p, nullptr);
        // Overwrites only the tag, leaving the size word at -16 alone, so the size can still be
        // read after the refusal.
        std::memcpy(static_cast<char *>(p) - 8, &c.tag, sizeof c.tag);
        sysmem_freeptr(p);
        if (c.freed) {
            EXPECT_TRUE(rec.syslog().empty()) << std::hex << c.tag;
        } else {
            EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(p)}) << std::hex << c.tag;
            // Still ours: the size is intact and, tagged again, it frees.
            EXPECT_EQ(sysmem_ptrsize(p), 32);
            // A refused block is still allocated. Restoring a valid tag is what lets the test
            // release it.
            uint64_t good = SYSMEM_TAG_LARG;
            std::memcpy(static_cast<char *>(p) - 8, &good, sizeof good);
            sysmem_freeptr(p);
        }
    }
}

TEST(SysmemBlock, SecondFreeIsReportedNotPerformed)
{
    kivtest::PostRecorder rec;
    void *p = sysmem_newptr(40);
    ASSERT_NE(p, nullptr);
    sysmem_freeptr(p);
    // The log is checked between the two frees, so the line found afterwards can only come from
    // the second.
    EXPECT_TRUE(rec.syslog().empty());
    sysmem_freeptr(p);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(p)});
}

TEST(SysmemBlock, PointerThatWasNeverABlockIsReported)
{
    kivtest::PostRecorder rec;
    // Starting 16 bytes into the array keeps a read of the would-be header inside storage. The
    // alignment matches a real block's, so the pointer is not odd on that account.
    alignas(16) unsigned char storage[48] = {};
    sysmem_freeptr(storage + 16);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(storage + 16)});
}

TEST(SysmemBlock, ImpossibleSizesAreLoggedAndAnswerNull)
{
    kivtest::PostRecorder rec;
    // One size is negative and the other leaves no room for a header without overflowing a long.
    for (long size : {-1L, LONG_MAX}) {
        rec.clear();
        EXPECT_EQ(sysmem_newptr(size), nullptr);
        EXPECT_EQ(sysmem_newptrclear(size), nullptr);
        // The clearing variant logs under the plain function's name too, so the same line is
        // expected twice.
        std::string text = "sysmem_newptr: unable to allocate block of size " + std::to_string(size) + "!\n";
        EXPECT_EQ(rec.syslog(), (std::vector<std::string>{text, text}));
    }
}

TEST(SysmemBlock, ResizeKeepsTheLeadingBytes)
{
    struct Case {
        long newsize;
        long kept;
    };
    // The kept length is the smaller of 6 and the new size: shrinking to 3 leaves abc, while
    // growing to 100 keeps all six letters. The bytes beyond are unspecified and not checked.
    for (const Case c : {Case{3, 3}, Case{6, 6}, Case{100, 6}}) {
        void *p = sysmem_newptr(6);
        std::memcpy(p, "abcdef", 6);
        auto *q = static_cast<char *>(sysmem_resizeptr(p, c.newsize));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(sysmem_ptrsize(q), c.newsize);
        EXPECT_EQ(std::string(q, static_cast<size_t>(c.kept)), std::string("abcdef", static_cast<size_t>(c.kept)));
        sysmem_freeptr(q);
    }

    kivtest::PostRecorder rec;
    void *p = sysmem_newptr(6);
    EXPECT_EQ(sysmem_resizeptr(p, 0), nullptr);  // frees the block
    void *fresh = sysmem_resizeptr(nullptr, 8);   // null counts as size 0
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(sysmem_ptrsize(fresh), 8);
    sysmem_freeptr(fresh);
    EXPECT_TRUE(rec.syslog().empty());
}

// A large block is resized by the system allocator (remapped, not
// copied): growing and shrinking keep its bytes and its size is the new one.
TEST(SysmemBlock, ALargeBlockGrowsAndShrinksKeepingItsBytes)
{
    constexpr long kMiB = 1L << 20;
    auto *p = static_cast<unsigned char *>(sysmem_newptr(16 * kMiB));
    ASSERT_NE(p, nullptr);
    // Marks one byte per 4096 instead of filling 16 MiB. The mark is the step number modulo 256,
    // so the pattern repeats every 1 MiB.
    for (long i = 0; i < 16 * kMiB; i += 4096)
        p[i] = static_cast<unsigned char>(i / 4096);
    // The last byte lies off the 4096 grid, so it is marked separately to catch a move that loses
    // the tail.
    p[16 * kMiB - 1] = 0x5A;
    auto *grown = static_cast<unsigned char *>(sysmem_resizeptr(p, 64 * kMiB));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sysmem_ptrsize(grown), 64 * kMiB);
    bool kept = grown[16 * kMiB - 1] == 0x5A;
    for (long i = 0; i < 16 * kMiB && kept; i += 4096)
        kept = grown[i] == static_cast<unsigned char>(i / 4096);
    EXPECT_TRUE(kept);
    // Writing the final byte shows that the grown block is usable to its very end.
    grown[64 * kMiB - 1] = 0xA5;
    auto *shrunk = static_cast<unsigned char *>(sysmem_resizeptr(grown, kMiB));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(sysmem_ptrsize(shrunk), kMiB);
    kept = true;
    // Only the first 1 MiB survives the shrink, which leaves 256 marks to compare, 0 to 255.
    for (long i = 0; i < kMiB && kept; i += 4096)
        kept = shrunk[i] == static_cast<unsigned char>(i / 4096);
    EXPECT_TRUE(kept);
    sysmem_freeptr(shrunk);
}

TEST(SysmemBlock, ResizeClearZeroesOnlyTheGrowth)
{
    auto *p = static_cast<char *>(sysmem_newptr(4));
    std::memcpy(p, "wxyz", 4);
    // The first four bytes must survive while 4 to 11 become zero. Clearing from the start would
    // lose wxyz.
    auto *q = static_cast<char *>(sysmem_resizeptrclear(p, 12));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q, 4), "wxyz");
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(q[i], 0) << i;
    sysmem_freeptr(q);
}

TEST(SysmemBlock, CopyHandlesOverlap)
{
    char text[] = "abcdefgh";
    // The source comes first, the destination second, and the destination is returned. Copying
    // abcde two places up overlaps forwards, and a plain ascending copy would repeat ab instead.
    EXPECT_EQ(sysmem_copyptr(text, text + 2, 5), text + 2);
    EXPECT_STREQ(text, "ababcdeh");
    // Now the overlap runs the other way: abcde moves from offset 2 back to 0, and the old bytes
    // from offset 5, deh, stay.
    EXPECT_EQ(sysmem_copyptr(text + 2, text, 5), text);
    EXPECT_STREQ(text, "abcdedeh");
}

namespace {
// Written by record_free and read by the test. A global is needed because a plain function pointer
// carries no state of its own.
void *g_freed_by_class = nullptr;
// Only notes the address it was given and releases nothing. The variadic signature is the one
// free_method takes.
void *record_free(void *x, ...)
{
    g_freed_by_class = x;
    return nullptr;
}
} // namespace

TEST(SysmemBlock, FreerawCallsTheClassFreeFunctionFirst)
{
    kivclass with_free{};
    with_free.free_method = record_free;
    kivclass without_free{};
    kivtest::PostRecorder rec;
    // Covers a class with a free function, a class without one, and no class. The cast gives the
    // braced list a single element type.
    for (kivclass *c : {&with_free, &without_free, static_cast<kivclass *>(nullptr)}) {
        // Reset on each pass, or the address noted for the first class would still be there for
        // the other two.
        g_freed_by_class = nullptr;
        void *p = sysmem_newptr(16);
        freeraw(p, c);
        EXPECT_EQ(g_freed_by_class, c == &with_free ? p : nullptr);
    }
    EXPECT_TRUE(rec.syslog().empty());
}

// Blocks of the given sizes made on one thread (by make, with records in
// slabs when asked) and freed on another: the number of blocks that came
// back null, with the wrong size, or without the bytes written into them.
int pass_blocks_between_threads(void *(*make)(long), const std::vector<long> &sizes,
                                bool record_slabs)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    constexpr int kPerRound = 300;
    struct Block {
        unsigned char *p;
        long size;
        unsigned char fill;
    };
    // Each thread fills blocks and hands them to the next thread, which
    // checks and frees them.
    std::vector<std::vector<Block>> inbox(kThreads);
    // The vector is sized once here and must not grow, because a mutex can be neither copied nor
    // moved.
    std::vector<std::mutex> locks(kThreads);
    std::latch start(kThreads);
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The optional keeps the slab switch alive for the whole thread when records are asked
            // for, and makes none otherwise.
            std::optional<kiv::RecordSlabsForTests> slabs;
            if (record_slabs)
                slabs.emplace();
            // Nobody allocates until every thread has arrived, so the rounds really overlap.
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                std::vector<Block> made;
                for (int i = 0; i < kPerRound; ++i) {
                    // Walks the size list from a start that differs by round and thread. With 18
                    // sizes, i = 20, r = 0 and t = 1 give 21 % 18 = 3, the fourth size.
                    const long size = sizes[static_cast<size_t>(i + r + t) % sizes.size()];
                    auto *p = static_cast<unsigned char *>(make(size));
                    if (!p || sysmem_ptrsize(p) != size) {
                        // A null or wrongly sized block is counted and dropped. Googletest
                        // assertions stay out of the workers, and the total is judged by the
                        // caller.
                        faults++;
                        continue;
                    }
                    // The value depends on both thread and position, and it is at least 1, so a
                    // neighbour's write or freshly zeroed memory shows up as a mismatch.
                    const auto fill = static_cast<unsigned char>(t * 16 + i % 16 + 1);
                    std::memset(p, fill, static_cast<size_t>(size));
                    made.push_back({p, size, fill});
                }
                {
                    // Held only for the append and released at the end of this scope, before the
                    // thread locks its own inbox.
                    std::lock_guard lock(locks[(t + 1) % kThreads]);
                    auto &box = inbox[(t + 1) % kThreads];
                    box.insert(box.end(), made.begin(), made.end());
                }
                std::vector<Block> mine;
                {
                    std::lock_guard lock(locks[t]);
                    mine.swap(inbox[t]);
                }
                for (const Block &b : mine) {
                    for (long k = 0; k < b.size; ++k) {
                        if (b.p[k] != b.fill) {
                            faults++;
                            // One damaged block counts once, however many of its bytes are wrong.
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
    // Blocks delivered after their receiver's last round are freed here. Their bytes are not
    // checked.
    for (int t = 0; t < kThreads; ++t)
        for (const Block &b : inbox[t])
            sysmem_freeptr(b.p);
    return faults.load();
}

// Every living block distinct and keeping its bytes.
TEST(SysmemBlockThreadTest, BlocksPassBetweenThreadsWithoutSharingMemory)
{
    // The sizes cluster around boundaries, such as 15, 16, 17 and 255, 256, 257, where an error in
    // rounding would let neighbours touch.
    EXPECT_EQ(pass_blocks_between_threads(
                  sysmem_newptr,
                  {1, 8, 15, 16, 17, 48, 64, 100, 255, 256, 257, 320, 321, 700, 1023, 1024, 1025,
                   3000},
                  false),
              0);
}

// The kernel's headerless records, of the sizes of a patcher's records,
// freed on another thread than the one that made them.
TEST(SysmemBlockThreadTest, RecordsPassBetweenThreadsWithoutSharingMemory)
{
    // 513 is one byte past the record limit, so ordinary blocks travel among the records and both
    // kinds meet the same free call.
    EXPECT_EQ(pass_blocks_between_threads(kiv::record_new,
                                          {1, 8, 24, 40, 72, 80, 136, 304, 456, 512, 513}, true),
              0);
}

TEST(SysmemBlock, LivingSmallBlocksNeverOverlap)
{
    constexpr int kBlocks = 5000;
    std::vector<char *> blocks;
    for (int round = 0; round < 2; ++round) {   // the second round reuses freed memory
        for (int i = 0; i < kBlocks; ++i) {
            auto *p = static_cast<char *>(sysmem_newptrclear(40));
            ASSERT_NE(p, nullptr);
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(p[k], 0) << i;
            // Leaves the block dirty, so in the second round the zero check above has real
            // leftovers to find in reused memory.
            std::memset(p, i & 0x7f, 40);
            blocks.push_back(p);
        }
        std::set<char *> distinct(blocks.begin(), blocks.end());
        EXPECT_EQ(distinct.size(), blocks.size());
        // The last byte of each block is compared after all have been written, which catches a
        // block running into the next one.
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_EQ(blocks[i][39], i & 0x7f) << i;
        for (char *p : blocks)
            sysmem_freeptr(p);
        blocks.clear();
    }
}

// ---------------------------------------------------------------- records

// The kernel's own records: headerless slots of size-class slabs, freed,
// measured and resized through the ordinary block functions.

namespace {

// Records come from slabs in every build (AddressSanitizer's otherwise
// makes them ordinary blocks).
class SysmemRecord : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it. Tests without this fixture keep the
    // build's default.
    kiv::RecordSlabsForTests slabs_;
};

} // namespace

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
            // Which kind is expected depends on size alone: up to 512 bytes a record, above that a
            // block with a header.
            EXPECT_EQ(kiv::is_record(p), c.record) << c.size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.size;
            EXPECT_EQ(sysmem_ptrsize(p), c.size);
            for (long i = 0; i < c.size; ++i)
                ASSERT_EQ(p[i], 0) << c.size << " at " << i;
            std::memset(p, 0x5A, static_cast<size_t>(c.size));
            made.push_back(p);
        }
    }
    // As with ordinary blocks, zero bytes yields null, and null does not count as a record.
    EXPECT_EQ(kiv::record_new(0), nullptr);
    EXPECT_FALSE(kiv::is_record(nullptr));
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
    std::memcpy(&tag, static_cast<char *>(p) - 8, sizeof tag);
    // The slab switch affects record_new and leaves sysmem_newptr alone: 40 bytes would fit a
    // slot, yet the block still carries its tag.
    EXPECT_EQ(tag, static_cast<uint64_t>(SYSMEM_TAG_LARG));
    sysmem_freeptr(p);
}

TEST_F(SysmemRecord, BadFreesAreReportedAndFreeNothing)
{
    kivtest::PostRecorder rec;
    auto *a = static_cast<char *>(kiv::record_new(40));
    auto *b = static_cast<char *>(kiv::record_new(40));
    ASSERT_TRUE(a && b);
    std::memcpy(b, "intact", 7);
    // A pointer inside a slot is not a record; nor is one past every slot
    // handed out so far.
    sysmem_freeptr(a + 8);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(a + 8)});
    EXPECT_EQ(sysmem_ptrsize(a), 40);
    rec.clear();
    sysmem_freeptr(a);
    EXPECT_TRUE(rec.syslog().empty());
    // The second free of the same record is refused.
    sysmem_freeptr(a);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{bad_ptr_text(a)});
    // The neighbour was written before any bad free, so this shows that none of them touched its
    // slot.
    EXPECT_STREQ(b, "intact");
    sysmem_freeptr(b);
}

TEST_F(SysmemRecord, ResizeMovesIntoAnOrdinaryBlockAndFreesTheRecord)
{
    auto *p = static_cast<unsigned char *>(kiv::record_new(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 24);
    auto *grown = static_cast<unsigned char *>(sysmem_resizeptrclear(p, 2000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sysmem_ptrsize(grown), 2000);
    // Byte 23 is the last one carried over and byte 24 the first one cleared, so an off-by-one in
    // the copied length shows here.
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
            std::memset(p, i & 0x7f, 72);
            records.push_back(p);
        }
        EXPECT_EQ(std::set<char *>(records.begin(), records.end()).size(), records.size());
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(records[i][71], i & 0x7f) << i;
        // Every other one first, so slabs go from full to partly free.
        for (size_t i = 0; i < records.size(); i += 2)
            sysmem_freeptr(records[i]);
        for (size_t i = 1; i < records.size(); i += 2)
            sysmem_freeptr(records[i]);
        records.clear();
    }
}

TEST_F(SysmemRecord, ObjectsAndTheirTablesAreRecordsFreedByTheirOwnPath)
{
    kivtest::PostRecorder rec;
    _hashtab *table = hashtab_new(0);
    ASSERT_NE(table, nullptr);
    // The object itself is a slab record, so object_free has to release memory that has no header.
    EXPECT_TRUE(kiv::is_record(table));
    for (long i = 1; i <= 50; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%ld", i);
        hashtab_storelong(table, gensym(key), i);
    }
    atom_long v = 0;
    // A return of 0 means the key was found, and the value arrives through the pointer.
    EXPECT_EQ(hashtab_lookuplong(table, gensym("k37"), &v), 0);
    EXPECT_EQ(v, 37);
    object_free(table);
    EXPECT_TRUE(rec.syslog().empty());
}

#ifdef KIV_TEST_ASAN
TEST(SysmemRecordSanitized, RecordsAreOrdinaryBlocksUnlessATestAsks)
{
    void *p = kiv::record_new(40);
    // Without the fixture's switch a sanitized build takes the ordinary path, and the size is
    // still reported as 40.
    EXPECT_FALSE(kiv::is_record(p));
    EXPECT_EQ(sysmem_ptrsize(p), 40);
    sysmem_freeptr(p);
}
#endif

TEST_F(SysmemRecord, InsideAnArenaScopeARecordIsCarvedLikeAnyBlock)
{
    void *p = nullptr;
    {
        kiv::ArenaScope scope;
        p = kiv::record_new(40);
        ASSERT_NE(p, nullptr);
        // An open arena scope takes precedence over the fixture's slabs.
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
    // Only 37 of the slot's 40 bytes were asked for, so the byte at offset 37 is already out of
    // bounds although it lies inside the slot.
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
        // Checked on every allocation, since immediate reuse of the freed slot would hide a late
        // access to it.
        EXPECT_NE(later.back(), p);
    }
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    for (void *r : later)
        sysmem_freeptr(r);
}
#endif

// --------------------------------------------------------------- handles

TEST(SysmemHandle, ResizeKeepsContents)
{
    kiv_handle h = handle_of("hello");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 5);
    ASSERT_EQ(sysmem_resizehandle(h, 4096), 0);
    // A handle keeps its identity across a resize, but its data may move, so the bytes are read
    // again through the handle.
    EXPECT_EQ(sysmem_handlesize(h), 4096);
    EXPECT_EQ(std::string(*h, 5), "hello");
    ASSERT_EQ(sysmem_resizehandle(h, 3), 0);
    EXPECT_EQ(contents(h), "hel");
    ASSERT_EQ(growhandle(h, 0), 0);
    // Size 0 empties the handle without freeing it; it can still be measured and must still be
    // released.
    EXPECT_EQ(sysmem_handlesize(h), 0);
    // The two resize functions answer a negative size differently, one with an error code and the
    // other with -1.
    EXPECT_EQ(sysmem_resizehandle(h, -1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(growhandle(h, -1), -1);
    EXPECT_EQ(sysmem_resizehandle(nullptr, 8), KIV_ERR_INVALID_PTR);
    sysmem_freehandle(h);
    sysmem_freehandle(nullptr);
    EXPECT_EQ(sysmem_handlesize(nullptr), 0);
}

TEST(SysmemHandle, LockStateIsBit0x80)
{
    kiv_handle h = sysmem_newhandleclear(16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(*h, 16), std::string(16, '\0'));
    // The call sets the new state and returns the previous one. Locking twice gives 0 then 1, and
    // unlocking twice gives 1 then 0.
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);  // newhandleclear leaves it unlocked
    EXPECT_EQ(sysmem_lockhandle(h, 1), 1);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 1);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    sysmem_hlock(h);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 1);
    sysmem_hunlock(h);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    disposhandle(h);
}

TEST(SysmemHandle, AppendAndPrependBytes)
{
    kiv_handle h = newhandle(0);
    ASSERT_NE(h, nullptr);
    char tail[] = "cd";
    char head[] = "ab";
    // From empty, the three calls build cd, then abcd, then abcdc, the last one taking only the
    // first byte of tail.
    EXPECT_EQ(sysmem_ptrandhand(tail, h, 2), 0);
    EXPECT_EQ(sysmem_ptrbeforehand(head, h, 2), 0);
    EXPECT_EQ(sysmem_ptrandhand(tail, h, 1), 0);
    EXPECT_EQ(contents(h), "abcdc");

    EXPECT_EQ(sysmem_ptrandhand(nullptr, h, 2), -1);
    EXPECT_EQ(sysmem_ptrandhand(tail, nullptr, 2), -1);
    EXPECT_EQ(sysmem_ptrandhand(tail, h, 0), -1);
    EXPECT_EQ(sysmem_ptrbeforehand(nullptr, h, 2), -1);
    EXPECT_EQ(sysmem_ptrbeforehand(head, nullptr, 2), -1);
    EXPECT_EQ(sysmem_ptrbeforehand(head, h, 0), -1);
    // A null source, a null handle and a zero count were all refused, and the contents must be
    // unchanged.
    EXPECT_EQ(contents(h), "abcdc");
    sysmem_freehandle(h);
}

TEST(SysmemHandle, AppendTextStartsOnATrailingZero)
{
    struct Case {
        std::string before;
        const char *text;
        std::string after;
    };
    // The strings with embedded zeros are given explicit lengths, since a plain literal would stop
    // at the first one. Appending bc to an a with its terminator gives 4 bytes, not 5, because the
    // old zero is overwritten.
    const Case cases[] = {
        {std::string("a\0", 2), "bc", std::string("abc\0", 4)},
        {"a", "bc", std::string("abc\0", 4)},
        {"", "bc", std::string("bc\0", 3)},
        {std::string("a\0", 2), "", std::string("a\0", 2)},
    };
    for (const Case &c : cases) {
        kiv_handle h = handle_of(c.before);
        ASSERT_EQ(sysmem_appendtextptrtohand(c.text, h), 0);
        EXPECT_EQ(contents(h), c.after) << "appending \"" << c.text << "\"";
        sysmem_freehandle(h);
    }
    kiv_handle h = handle_of("x");
    EXPECT_EQ(sysmem_appendtextptrtohand(nullptr, h), -1);
    EXPECT_EQ(sysmem_appendtextptrtohand("y", nullptr), -1);
    sysmem_freehandle(h);
}

TEST(SysmemHandle, NullTerminateAddsAZeroOnlyWhenMissing)
{
    struct Case {
        std::string before;
        std::string after;
    };
    // The empty handle grows to one zero byte, and a handle already ending in zero keeps its
    // length.
    const Case cases[] = {
        {"", std::string("\0", 1)},
        {"ab", std::string("ab\0", 3)},
        {std::string("ab\0", 3), std::string("ab\0", 3)},
    };
    for (const Case &c : cases) {
        kiv_handle h = handle_of(c.before);
        EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
        EXPECT_EQ(contents(h), c.after);
        sysmem_freehandle(h);
    }
    EXPECT_EQ(sysmem_nullterminatehandle(nullptr), -1);
}

// ------------------------------------------------------------------ pools

TEST(SysmemPool, FreedRecordIsReusedByItsSizeClass)
{
    memoryheap *pool = s_util_heap_kiv_16mem;
    ASSERT_NE(pool, nullptr);

    // 20 bytes take a 32-byte record (class 2); 17 bytes are class 2 too.
    auto *p = static_cast<char *>(getbytes16(20));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // Fills the full 32 bytes, not just the 20 requested, because the whole rounded record belongs
    // to the caller.
    std::memset(p, 0x5a, 32);
    memoryheap_freebytes(pool, p, 20);
    // The free list is last in, first out, so the freed record sits at the head of its class and
    // the next request of that class gets it.
    EXPECT_EQ(pool->freelists[2], p);
    void *again = getbytes16(17);
    EXPECT_EQ(again, p);

    // freebytes16 gives a record back to its own size class.
    freebytes16(again, 32);
    // 48 bytes is class 3, so this request must pass over the record waiting in class 2.
    void *other_class = getbytes16(48);
    EXPECT_NE(other_class, again);
    EXPECT_EQ(getbytes16(32), again);
    freebytes16(again, 32);
    freebytes16(other_class, 48);
}

TEST(SysmemPool, ZeroByteRequestsTakeARecordOfTheirOwn)
{
    auto *zero = static_cast<char *>(getbytes16(0));
    auto *next = static_cast<char *>(getbytes16(16));
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(zero, next);
    // Written before the zero-byte record is freed, so a free that stored anything beyond that
    // record would damage this text.
    std::memcpy(next, "intact", 7);
    freebytes16(zero, 0);
    EXPECT_STREQ(next, "intact");
    // Freed with size 0, the record returns to the class that a zero-byte request draws from.
    EXPECT_EQ(getbytes16(0), zero);
    freebytes16(zero, 0);
    freebytes16(next, 16);
}

TEST(SysmemPool, LargeRequestsAreTaggedBlocks)
{
    kivtest::PostRecorder rec;
    void *p = getbytes16(8192);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysmem_ptrsize(p), 8192);
    freebytes16(p, 8192);
    // 8176 is the last multiple of 16 below 8192. The pool's free takes the size from the caller,
    // so it must match the request.
    void *small = getbytes16(8176);
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0);
    freebytes16(small, 8176);
    EXPECT_TRUE(rec.syslog().empty());
}

TEST(SysmemPool, CarvingContinuesInTheSpareChunk)
{
    // More records than one 32 KB chunk holds: all distinct, all usable.
    constexpr int kRecords = 3 * 0x8000 / 16;
    // The count is 98304 / 16 = 6144 records, while one chunk holds at most 2048 of this size, so
    // carving has to move on to further chunks.
    std::vector<char *> records;
    std::set<char *> distinct;
    for (int i = 0; i < kRecords; ++i) {
        auto *r = static_cast<char *>(getbytes16(16));
        ASSERT_NE(r, nullptr) << i;
        std::memset(r, i & 0xff, 16);
        records.push_back(r);
        distinct.insert(r);
    }
    EXPECT_EQ(distinct.size(), records.size());
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(static_cast<unsigned char>(records[i][15]), i & 0xff) << i;
    for (char *r : records)
        freebytes16(r, 16);
    // The low-memory flag must still be clear, so no chunk allocation fell short along the way.
    EXPECT_EQ(g_kiv_memislow, 0);
}

TEST(SysmemPool, ConcurrentUseNeverHandsOutARecordTwice)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> faults{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::vector<std::pair<unsigned char *, long>> mine;
            for (int r = 0; r < kRounds; ++r) {
                // Cycles through 16, 32, 48, 64 and 80 bytes, so the threads compete for several
                // size classes.
                long size = 16 + 16 * (r % 5);
                auto *p = static_cast<unsigned char *>(getbytes16(size));
                std::memset(p, t, static_cast<size_t>(size));
                mine.emplace_back(p, size);
                // Records are released in batches of three, which keeps a few alive while other
                // threads allocate.
                if (r % 3 != 2)
                    continue;
                for (auto [q, n] : mine) {
                    // Only the first and last bytes are compared; either one differing means
                    // another thread wrote into this record.
                    if (q[0] != t || q[n - 1] != t)
                        faults.fetch_add(1);
                    freebytes16(q, n);
                }
                mine.clear();
            }
            // Round 1999 does not complete a batch, so two records are still held and are freed
            // here.
            for (auto [q, n] : mine)
                freebytes16(q, n);
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);
}

#ifdef KIV_TEST_ASAN
TEST(SysmemPool, FreeRecordsArePoisoned)
{
    auto *p = static_cast<char *>(getbytes16(64));
    EXPECT_EQ(__asan_region_is_poisoned(p, 64), nullptr);
    freebytes16(p, 64);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
    // Unlike a freed slab record, a pool record is handed out again at once, and its poison must
    // be lifted over all 64 bytes.
    EXPECT_EQ(getbytes16(64), p);
    EXPECT_EQ(__asan_region_is_poisoned(p, 64), nullptr);
    freebytes16(p, 64);
}
#endif

TEST(SysmemPool, ReportPostsBothCounters)
{
    kivtest::PostRecorder rec;
    // The counters span earlier tests, so they are reset to make the report predictable.
    utils_resetcount();
    void *p = getbytes16(20);
    freebytes16(p, 20);
    utils_report();
    // Bytes are counted after rounding: a request of 20 adds 32 to gb and freeing it adds 32 to
    // fb. The other pool was not used and reports 0.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"s_util_heap_kiv_mem: gb 0, fb 0",
                                                     "s_util_heap_kiv_16mem: gb 32, fb 32"}));
    // Here zero bytes answers null, whereas getbytes16 gives a record for the same request.
    EXPECT_EQ(getbytes(0), nullptr);
}
