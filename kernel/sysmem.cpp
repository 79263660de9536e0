// Memory: tagged blocks, relocatable handles and the small-record pools.
#include "kernel/sysmem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kernel/class.h"
#include "kernel/post.h"
#include "kernel/prefetch.h"
#include "kernel/symbol.h"
#include "kernel/sysmem_internal.h"
#include "kernel/systhread.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif

#ifdef KIV_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ----------------------------------------------------------------- blocks

// The header before every block. Externals read the size at -16 and the
// tag at -8, so the layout is fixed.
struct BlockHeader {
    uint64_t size;
    uint64_t tag;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr long kHeaderSize = sizeof(BlockHeader);
// The largest request whose size with its header still fits a long.
constexpr long kMaxBlockSize = std::numeric_limits<long>::max() - kHeaderSize;

BlockHeader *header_of(void *ptr)
{
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<uintptr_t>(ptr) - kHeaderSize);
}

// ASan marks freed memory (and memory that was never a block, such as the
// redzones around other allocations) as poisoned; reading the header of
// such a pointer would be reported as a fault of ours rather than the
// caller's bad free, so the header is asked about first.
bool header_unreadable(const BlockHeader *h)
{
#ifdef KIV_ASAN
    return __asan_region_is_poisoned(const_cast<BlockHeader *>(h), sizeof *h) != nullptr;
#else
    (void)h;
    return false;
#endif
}

void poison(void *p, long n)
{
#ifdef KIV_ASAN
    if (n > 0)
        __asan_poison_memory_region(p, static_cast<size_t>(n));
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(void *p, long n)
{
#ifdef KIV_ASAN
    if (n > 0)
        __asan_unpoison_memory_region(p, static_cast<size_t>(n));
#else
    (void)p;
    (void)n;
#endif
}

// Pool chunks are never given back, and once a chunk is abandoned for the
// spare only the (poisoned, so unscanned) free lists point into it: the
// leak checker is told that chunks are meant to live for ever.
#ifdef KIV_ASAN
void ignore_for_leaks(void *raw)
{
    // g++ takes the const pointer parameter for a read of the new bytes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    if (raw)
        __lsan_ignore_object(raw);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}
#endif

char *new_chunk(long chunksize, long granularity)
{
    void *raw = std::malloc(static_cast<size_t>(chunksize + granularity));
#ifdef KIV_ASAN
    ignore_for_leaks(raw);
#endif
    return static_cast<char *>(raw);
}

// ---------------------------------------------------------------- handles

// The master record a handle points into: the handle is the address of
// its first field, so *h is always the contents' current address.
struct HandleMaster {
    char *data;            // null while the handle is empty
    long size;
    unsigned char state;   // SYSMEM_HANDLE_LOCKED
};

HandleMaster *master_of(kiv_handle h)
{
    return reinterpret_cast<HandleMaster *>(h);
}

// ------------------------------------------------------------------ pools

// Bytes below a chunk's end at which, with no spare chunk in hand, memory
// counts as low.
constexpr long kLowWaterMargin = 1024;

// One lock for all pools, made on first use.
kiv_mutex s_pool_lock = nullptr;

void pool_lock()
{
    systhread_mutex_newlock(&s_pool_lock, SYSTHREAD_MUTEX_NORMAL);
}

void pool_unlock()
{
    systhread_mutex_unlock(s_pool_lock);
}

char *align_up(char *raw, long granularity)
{
    auto g = static_cast<uintptr_t>(granularity);
    auto p = (reinterpret_cast<uintptr_t>(raw) + g - 1) & ~(g - 1);
    return reinterpret_cast<char *>(p);
}

// The request raised to a multiple of the granularity. A request of 0
// takes one granule: a record of 0 bytes would share its address with the
// next record carved, and giving it back would write the free-list link
// into that record.
long pool_size(const memoryheap *heap, long size)
{
    long g = heap->granularity;
    if (size < 0 || size > std::numeric_limits<long>::max() - g)
        return size;  // large: sysmem_newptr refuses it
    if (size == 0)
        return g;
    return (size + g - 1) & ~(g - 1);
}

// Large requests go to sysmem_newptr. The mask is exact when
// granularity * count is a power of two (both pools of utils_init); the
// bound on the class keeps any other pool within its free lists.
bool pool_large(const memoryheap *heap, long n)
{
    return (n & heap->largemask) != 0 || (n >> heap->shift) >= heap->count;
}

void count_bytes(long &counter, long n)
{
    std::atomic_ref<long>(counter).fetch_add(n, std::memory_order_relaxed);
}

// A counter of a pool that may be null (0 then).
long read_count(memoryheap *heap, long memoryheap::*counter)
{
    return heap ? std::atomic_ref<long>(heap->*counter).load(std::memory_order_relaxed) : 0;
}

// With the pool lock held.
void poll_locked(memoryheap *heap)
{
    if (heap->spare)
        return;
    char *raw = new_chunk(heap->chunksize, heap->granularity);
    if (!raw)
        return;
    heap->spare = align_up(raw, heap->granularity);
    poison(heap->spare, heap->chunksize);
}

// ------------------------------------------------------------------ slabs

// 'SLAB' in the low half of a slab block's tag; its offset in the slab, in
// units of the block alignment, in the high half.
constexpr uint64_t kSlabTag = 0x534C4142;
constexpr uint64_t kTagLowMask = 0xFFFFFFFFu;
constexpr int kOffsetShift = 32;
// Blocks are 16-byte aligned, as the system allocator aligns them.
constexpr long kSlabAlign = 16;
// How far ahead of the carving the slab is read: a few of the larger
// records (a table's first slots take some 700 bytes).
constexpr long kCarveAheadBytes = 2048;

// The start of every slab. live counts the blocks not yet freed; while a
// scope carves the slab it holds kCarving more, less the blocks carved so
// far (which the scope counts apart, sparing an atomic step per block), so
// frees meanwhile never bring it to zero.
struct SlabHeader {
    std::atomic<long> live;
    long from_stock;   // a piece of the record stock's huge batch, given back there
};
static_assert(sizeof(SlabHeader) % kSlabAlign == 0);
// More than a slab can hold blocks.
constexpr long kCarving = 1L << 40;

thread_local kiv::ArenaScope::State *t_arena = nullptr;
// Slabs taken from the system and not yet given back, on all threads.
std::atomic<long> s_slabs{0};

// A lasting scope's slab from the record stock's huge pages, null while
// the stock has none (see the record slabs); and its way back there.
char *stock_arena_piece();
void stock_arena_give_back(char *piece);

// Takes n from the live count; the last one out frees the slab.
void slab_release(char *slab, long n)
{
    auto *s = reinterpret_cast<SlabHeader *>(slab);
    if (s->live.fetch_sub(n, std::memory_order_acq_rel) != n)
        return;
    unpoison(slab + sizeof(SlabHeader), kiv::kArenaSlabBytes - static_cast<long>(sizeof(SlabHeader)));
    const bool from_stock = s->from_stock != 0;
    s->~SlabHeader();
    if (from_stock)
        stock_arena_give_back(slab);
    else
        std::free(slab);
    s_slabs.fetch_sub(1, std::memory_order_relaxed);
}

// The scope is done carving its slab: its hold less the blocks it carved.
void slab_retire(kiv::ArenaScope::State &a)
{
    if (a.slab)
        slab_release(a.slab, kCarving - a.carved);
    a.slab = nullptr;
    a.carved = 0;
}

// Makes the whole pages of a new slab present in one step. Taken one fault
// at a time, the pages of a slab cost the system about twice what one
// request for them all does (start-up alone carves some eighty slabs).
// Only for slabs that will be carved from end to end: a lasting scope's,
// and a scope's second and later ones (a small parse's first slab keeps
// most of its pages untouched). Where the system cannot (before Linux
// 5.14) the pages come at first touch, as before.
void populate(char *raw, long bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(raw) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(raw) + static_cast<uintptr_t>(bytes)) & ~(page - 1);
    if (to > from)
        (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)raw;
    (void)bytes;
#endif
}

// A block of size bytes (1 to kArenaRecordMax) from the scope's slab, a new
// slab when the current one is full; null when no slab can be had.
void *slab_take(kiv::ArenaScope::State &a, long size)
{
    long need = kHeaderSize + ((size + kSlabAlign - 1) & ~(kSlabAlign - 1));
    if (!a.slab || a.end - a.position < need) {
        // Start-up's slabs share the huge pages of the kernel's records
        // where the system offers them (see the record slabs).
        char *raw = a.lasting ? stock_arena_piece() : nullptr;
        const bool from_stock = raw != nullptr;
        if (!raw)
            raw = static_cast<char *>(std::malloc(static_cast<size_t>(kiv::kArenaSlabBytes)));
        if (!raw)
            return nullptr;
        if (!from_stock && (a.lasting || a.slab))
            populate(raw, kiv::kArenaSlabBytes);
        s_slabs.fetch_add(1, std::memory_order_relaxed);
        slab_retire(a);
        new (raw) SlabHeader{{kCarving}, from_stock ? 1 : 0};
        a.slab = raw;
        a.position = raw + sizeof(SlabHeader);
        a.end = raw + kiv::kArenaSlabBytes;
        a.ahead = a.position;
        poison(a.position, a.end - a.position);
    }
    char *at = a.position;
    a.position += need;
    // A large read or load carves far more than the cache holds, into
    // memory last touched long ago: the lines a little ahead of the carving
    // start loading now, so that writing the next blocks does not wait for
    // each line in turn.
    char *limit = a.end - a.position > kCarveAheadBytes ? a.position + kCarveAheadBytes : a.end;
    for (; a.ahead < limit; a.ahead += kiv::kCacheLineBytes)
        kiv::prefetch(a.ahead);
    // Only the header and the bytes asked for: a read past them still
    // trips AddressSanitizer.
    unpoison(at, kHeaderSize + size);
    a.carved++;
    auto *h = reinterpret_cast<BlockHeader *>(at);
    h->size = static_cast<uint64_t>(size);
    h->tag = kSlabTag | (static_cast<uint64_t>((at - a.slab) / kSlabAlign) << kOffsetShift);
    return h + 1;
}

// The thread's free batches: how deep they nest, and the blocks freed
// since the last release, all of one slab.
struct FreeBatchState {
    int depth = 0;
    char *slab = nullptr;
    long freed = 0;
};
thread_local FreeBatchState t_free_batch;

void free_batch_flush(FreeBatchState &b)
{
    if (b.slab)
        slab_release(b.slab, b.freed);
    b.slab = nullptr;
    b.freed = 0;
}

void slab_free(BlockHeader *h)
{
    char *slab = reinterpret_cast<char *>(h) - static_cast<long>(h->tag >> kOffsetShift) * kSlabAlign;
    long size = static_cast<long>(h->size);
    h->tag = 0;
    poison(h, kHeaderSize + size);
    FreeBatchState &b = t_free_batch;
    if (b.depth == 0) {
        slab_release(slab, 1);
        return;
    }
    // The count not yet taken keeps the slab alive: it cannot reach zero
    // before the batch gives it.
    if (b.slab != slab) {
        free_batch_flush(b);
        b.slab = slab;
    }
    b.freed++;
}


// ---------------------------------------------------------- record slabs

// The kernel's own records (objects, list elements, the blocks of stores
// and tables) come from slabs of fixed-size slots with no header before
// each block: a large patcher holds some twenty such records a box, and
// the 16-byte header and the system allocator's own word and rounding
// came to a sixth of its memory. A slot's slab is found by masking its
// address; the slab keeps for each slot one byte, the slot's bytes less
// the size asked for (kSlotFree while the slot is free), so the size is
// still answered exactly and a second free is still refused. Slabs come
// from the system allocator (so that a slab reuses memory a load has
// just given back, such as that of the file's parse), aligned to their
// size; a map with one bit for each slab-sized piece of address space
// tells a slot from an ordinary block.
constexpr long kRecordSlabBytes = 64 * 1024;
// Slots are sizes in steps of 8 bytes. A slot whose size is a multiple of
// 16 is 16-byte aligned, the others 8: a type that needs 16 has a size
// that is a multiple of 16.
constexpr long kRecordGranule = 8;
constexpr long kRecordAlign = 16;
constexpr long kRecordMax = 512;
constexpr int kRecordClasses = static_cast<int>(kRecordMax / kRecordGranule);
constexpr uint8_t kSlotFree = 0xFF;
// Pieces of address space the map covers (47 bits' worth); a block above
// it is never a record.
constexpr uintptr_t kRecordPieces = (uintptr_t{1} << 47) / kRecordSlabBytes;
#ifdef KIV_ASAN
// A poisoned gap after every slot, so that AddressSanitizer still sees a
// write past the end of a record.
constexpr long kRecordRedzone = 16;
#else
constexpr long kRecordRedzone = 0;
#endif

struct RecordSlab {
    RecordSlab *next;    // the next slab of the class with a free slot
    RecordSlab *prev;
    char *free;          // freed slots, linked through their first word
    char *first;         // the first slot
    uint32_t slot;       // bytes a slot takes
    uint32_t count;      // slots
    uint32_t used;       // live slots
    uint32_t carved;     // slots handed out at least once (the rest untouched)
    int cls;
    bool listed;         // in its class's list of slabs with a free slot
    uint8_t slack[1];    // per slot, count of them
};

struct RecordClass {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    RecordSlab *open = nullptr;   // slabs with a free slot
    bool filled = false;          // a slab of the class has been full
};

RecordClass s_record_classes[kRecordClasses];

// The map's words, of which only those for slabs' addresses are ever
// written (and so take memory); null when it cannot be had, and then no
// block is a record.
uint64_t *record_map()
{
    static uint64_t *map = []() -> uint64_t * {
#if defined(__GLIBC__)
        void *raw = mmap(nullptr, kRecordPieces / 8, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return raw == MAP_FAILED ? nullptr : static_cast<uint64_t *>(raw);
#else
        return nullptr;   // elsewhere records are ordinary blocks
#endif
    }();
    return map;
}

bool in_record_range(const void *p)
{
    const uintptr_t piece = reinterpret_cast<uintptr_t>(p) / kRecordSlabBytes;
    uint64_t *map = record_map();
    if (!map || piece >= kRecordPieces)
        return false;
    const uint64_t word = std::atomic_ref<uint64_t>(map[piece / 64]).load(std::memory_order_relaxed);
    return (word >> (piece % 64)) & 1;
}

class ClassLock {
public:
    explicit ClassLock(RecordClass &c) : c_(c)
    {
        while (c_.busy.test_and_set(std::memory_order_acquire))
            while (c_.busy.test(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    ~ClassLock() { c_.busy.clear(std::memory_order_release); }
    ClassLock(const ClassLock &) = delete;
    ClassLock &operator=(const ClassLock &) = delete;

private:
    RecordClass &c_;
};

// Slabs are taken from the system sixteen at a time: one aligned request
// for each costs the system allocator up to a slab's bytes of leading gap.
constexpr long kRecordSlabsAtOnce = 16;

// While start-up makes the process's lasting records and blocks, and the
// system offers huge pages to memory that asks for them, a batch is
// instead one huge page, aligned to it: start-up's few megabytes are then
// made present in a few faults rather than some eight hundred, each of
// which costs tens of microseconds on a busy machine. Where huge pages are
// not offered, or the system refuses them, batches come from the system
// allocator as above.
constexpr long kHugePageBytes = 2L << 20;
static_assert(kHugePageBytes % kRecordSlabBytes == 0);

std::atomic<int> s_huge_refused_for_tests{0};
// An earlier request was refused.
std::atomic<bool> s_huge_refused{false};

// Whether huge pages are to be asked for: the system's setting says
// "always" or "madvise" (read once), and no request was refused.
bool huge_pages_offered()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    static const bool offered = [] {
        std::FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
        if (!f)
            return false;
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        return read && (std::strstr(line, "[always]") || std::strstr(line, "[madvise]"));
    }();
    return offered && !s_huge_refused.load(std::memory_order_relaxed) &&
           s_huge_refused_for_tests.load(std::memory_order_relaxed) == 0;
#else
    return false;
#endif
}

// bytes (a multiple of kHugePageBytes) aligned to a huge page and asked to
// be backed by huge pages; null when they are not offered or the system
// refuses, and then nothing is left mapped.
char *huge_region_map(long bytes)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    if (bytes <= 0 || bytes % kHugePageBytes != 0 || !huge_pages_offered())
        return nullptr;
    // Mapped one huge page larger, then trimmed to the alignment.
    const auto whole = static_cast<size_t>(bytes + kHugePageBytes);
    void *raw = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (start + kHugePageBytes - 1) & ~static_cast<uintptr_t>(kHugePageBytes - 1);
    const uintptr_t end = at + static_cast<uintptr_t>(bytes);
    if (at > start)
        munmap(raw, at - start);
    if (start + whole > end)
        munmap(reinterpret_cast<void *>(end), start + whole - end);
    auto *region = reinterpret_cast<char *>(at);
    if (madvise(region, static_cast<size_t>(bytes), MADV_HUGEPAGE) != 0) {
        // The setting said yes but the system does not: it will not
        // change its mind while the process lives.
        s_huge_refused.store(true, std::memory_order_relaxed);
        munmap(region, static_cast<size_t>(bytes));
        return nullptr;
    }
    // Made present at once, one huge page (or, where none is free just now,
    // its small pages in one request): start-up fills it anyway.
    populate(region, bytes);
#ifdef KIV_ASAN
    // Slots and start-up's blocks may hold the only pointers to other
    // blocks: the leak checker scans the region as it scanned the system
    // allocator's batches (skipping poisoned, freed memory).
    __lsan_register_root_region(region, static_cast<size_t>(bytes));
#endif
    return region;
#else
    (void)bytes;
    return nullptr;
#endif
}

struct SlabStock {
    std::mutex lock;
    char *next = nullptr;   // the next slab of the last batch
    char *end = nullptr;
    char *huge_next = nullptr;   // the same of the last huge batch
    char *huge_end = nullptr;
    RecordSlab *empty = nullptr;   // slabs whose every slot was freed
    // Pieces of huge batches a lasting scope carved and gave back (not in
    // the map), linked through their first word.
    char *loose = nullptr;
};

SlabStock &slab_stock()
{
    static SlabStock *stock = new SlabStock;
    return *stock;
}

// A slab whose last record was freed serves any class next: a patcher
// closed leaves no memory that only records of its sizes can use.
void record_slab_give_back(RecordSlab *s)
{
    SlabStock &stock = slab_stock();
    std::lock_guard hold(stock.lock);
    s->next = stock.empty;
    stock.empty = s;
}

// Huge pages are asked for only while a lasting scope (start-up) makes
// the process's lasting records and blocks, all of them new memory that is
// filled at once. Other batches come from the system allocator: a load's
// records there reuse the memory its parse gave back (huge pages instead
// left that idle: a 20,000-box patcher peaked some 40 MB higher), and a
// large patcher's walks were measured no faster with every block of the
// heap in huge pages.
bool huge_batch_wanted()
{
    return t_arena && t_arena->lasting && huge_pages_offered();
}

// The next piece of the huge batch in hand, or of a new one when asked
// for; null when there is none. Under the stock's lock.
char *huge_piece_take(SlabStock &stock, bool refill)
{
    if (stock.huge_next == stock.huge_end) {
        char *region = refill ? huge_region_map(kHugePageBytes) : nullptr;
        if (!region)
            return nullptr;
        // Above the map's reach it could serve no record: left mapped, as a
        // batch of the system allocator's is there, and no more are asked
        // for (never seen in practice).
        if (reinterpret_cast<uintptr_t>(region + kHugePageBytes - 1) / kRecordSlabBytes >=
            kRecordPieces) {
            s_huge_refused.store(true, std::memory_order_relaxed);
            return nullptr;
        }
        stock.huge_next = region;
        stock.huge_end = region + kHugePageBytes;
    }
    char *piece = stock.huge_next;
    stock.huge_next += kRecordSlabBytes;
    return piece;
}

// The first piece given back by a lasting scope, or null. Under the
// stock's lock.
char *loose_piece_take(SlabStock &stock)
{
    char *piece = stock.loose;
    if (piece) {
        unpoison(piece, sizeof(char *));
        stock.loose = *reinterpret_cast<char **>(piece);
    }
    return piece;
}

// The next piece of the system allocator's batch in hand, or of a new
// one; null when memory cannot be had. Under the stock's lock.
char *heap_piece_take(SlabStock &stock)
{
    if (stock.next == stock.end) {
#if defined(__GLIBC__)
        auto *batch = static_cast<char *>(
            std::aligned_alloc(kRecordSlabBytes, kRecordSlabBytes * kRecordSlabsAtOnce));
#else
        char *batch = nullptr;   // never reached: there is no map
#endif
        const uintptr_t last =
            (reinterpret_cast<uintptr_t>(batch) + kRecordSlabBytes * kRecordSlabsAtOnce - 1) /
            kRecordSlabBytes;
        if (!batch || last >= kRecordPieces) {
            std::free(batch);
            return nullptr;
        }
#ifdef KIV_ASAN
        // Slabs live for ever, and their slots may hold the only pointers
        // to other blocks: the leak checker scans them and reports none.
        ignore_for_leaks(batch);
#endif
        stock.next = batch;
        stock.end = batch + kRecordSlabBytes * kRecordSlabsAtOnce;
    }
    char *piece = stock.next;
    stock.next += kRecordSlabBytes;
    return piece;
}

// A piece of kRecordSlabBytes aligned to its size, marked in the map; null
// when memory cannot be had. Pieces already made present (a huge batch's)
// go first.
char *record_piece_new()
{
    uint64_t *map = record_map();
    if (!map)
        return nullptr;
    SlabStock *stock = &slab_stock();
    char *at = nullptr;
    {
        std::lock_guard hold(stock->lock);
        if (RecordSlab *s = stock->empty) {
            stock->empty = s->next;
            return reinterpret_cast<char *>(s);
        }
        at = loose_piece_take(*stock);
        if (!at)
            at = huge_piece_take(*stock, huge_batch_wanted());
        if (!at)
            at = heap_piece_take(*stock);
        if (!at)
            return nullptr;
    }
    const uintptr_t piece = reinterpret_cast<uintptr_t>(at) / kRecordSlabBytes;
    std::atomic_ref<uint64_t>(map[piece / 64])
        .fetch_or(uint64_t{1} << (piece % 64), std::memory_order_relaxed);
    return at;
}

char *stock_arena_piece()
{
    // Without the map there are no batches to share.
    if (!huge_pages_offered() || !record_map())
        return nullptr;
    SlabStock &stock = slab_stock();
    std::lock_guard hold(stock.lock);
    if (char *piece = loose_piece_take(stock)) {
        unpoison(piece, kRecordSlabBytes);
        return piece;
    }
    return huge_piece_take(stock, true);
}

void stock_arena_give_back(char *piece)
{
    SlabStock &stock = slab_stock();
    std::lock_guard hold(stock.lock);
    *reinterpret_cast<char **>(piece) = stock.loose;
    stock.loose = piece;
    poison(piece, kRecordSlabBytes);
}

// A new slab for the class, null when memory cannot be had. Under the
// class's lock.
RecordSlab *record_slab_new(int cls)
{
    char *at = record_piece_new();
    if (!at)
        return nullptr;
    // A slab given back had another class's layout.
    unpoison(at, kRecordSlabBytes);
    const long slot = (cls + 1) * kRecordGranule + kRecordRedzone;
    const long room = kRecordSlabBytes - static_cast<long>(offsetof(RecordSlab, slack)) -
                      kRecordAlign;
    const long count = room / (slot + 1);
    auto *s = reinterpret_cast<RecordSlab *>(at);
    s->next = nullptr;
    s->prev = nullptr;
    s->free = nullptr;
    const auto first = (reinterpret_cast<uintptr_t>(s->slack) + static_cast<uintptr_t>(count) +
                        kRecordAlign - 1) & ~static_cast<uintptr_t>(kRecordAlign - 1);
    s->first = reinterpret_cast<char *>(first);
    s->slot = static_cast<uint32_t>(slot);
    s->count = static_cast<uint32_t>(count);
    s->used = 0;
    s->carved = 0;
    s->cls = cls;
    s->listed = false;
    poison(s->first, slot * count);
    return s;
}

// The class's list of slabs with a free slot; under the class's lock.
void open_push(RecordClass &c, RecordSlab *s)
{
    s->prev = nullptr;
    s->next = c.open;
    if (c.open)
        c.open->prev = s;
    c.open = s;
    s->listed = true;
}

void open_remove(RecordClass &c, RecordSlab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        c.open = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->next = s->prev = nullptr;
    s->listed = false;
}

void *record_take(long size)
{
    const int cls = static_cast<int>((size - 1) / kRecordGranule);
    RecordClass &c = s_record_classes[cls];
    char *p;
    RecordSlab *s;
    {
        ClassLock hold(c);
        s = c.open;
        if (!s) {
            s = record_slab_new(cls);
            if (!s)
                return nullptr;
            // A class that has filled a slab while the process's lasting
            // records are made (start-up) fills this one too: its pages
            // are made present in one request, as a lasting arena's are.
            if (c.filled && t_arena && t_arena->lasting)
                populate(reinterpret_cast<char *>(s), kRecordSlabBytes);
            open_push(c, s);
        }
        if (s->free) {
            p = s->free;
            unpoison(p, sizeof(char *));
            s->free = *reinterpret_cast<char **>(p);
        } else {
            p = s->first + static_cast<size_t>(s->carved) * s->slot;
            s->carved++;
        }
        s->slack[(p - s->first) / s->slot] = static_cast<uint8_t>(s->slot - size);
        if (++s->used == s->count) {
            open_remove(c, s);
            c.filled = true;
        }
    }
    poison(p, s->slot);
    unpoison(p, size);
    return p;
}

RecordSlab *record_slab_of(const void *p)
{
    return reinterpret_cast<RecordSlab *>(reinterpret_cast<uintptr_t>(p) &
                                          ~static_cast<uintptr_t>(kRecordSlabBytes - 1));
}

// The slot's index, or -1 when p is not the start of a slot ever handed out.
long record_index(const RecordSlab *s, const void *p)
{
    auto *c = static_cast<const char *>(p);
    if (s->slot == 0 || c < s->first)   // a slab never made, or its header
        return -1;
    const auto off = static_cast<unsigned long>(c - s->first);
    const unsigned long at = off / s->slot;
    if (off % s->slot != 0 || at >= s->carved)
        return -1;
    return static_cast<long>(at);
}

long record_size(const void *p)
{
    const RecordSlab *s = record_slab_of(p);
    const long at = record_index(s, p);
    if (at < 0 || s->slack[at] == kSlotFree)
        return 0;
    return static_cast<long>(s->slot) - s->slack[at];
}

// The slot goes back on its slab's free list. Under the class's lock.
void record_release(RecordClass &c, RecordSlab *s, char *p)
{
    unpoison(p, s->slot);
    *reinterpret_cast<char **>(p) = s->free;
    s->free = p;
    poison(p, s->slot);
    if (!s->listed)
        open_push(c, s);
    // The class keeps one slab at hand, so that a record made and freed
    // over and over does not take a slab and give it back each time.
    if (--s->used == 0 && (c.open != s || s->next)) {
        open_remove(c, s);
        record_slab_give_back(s);
    }
}

#ifdef KIV_ASAN
// Under AddressSanitizer a freed record waits in a queue before its slot
// is made again, as the sanitizer's own allocator holds freed blocks back:
// a use after the free then meets a poisoned slot rather than the next
// record.
constexpr size_t kQuarantineRecords = 1 << 14;

struct Quarantine {
    std::mutex lock;
    std::vector<char *> ring = std::vector<char *>(kQuarantineRecords, nullptr);
    size_t next = 0;
};

// The record that leaves the queue to make room for p, or null.
char *quarantine_swap(char *p)
{
    static Quarantine *q = new Quarantine;
    std::lock_guard hold(q->lock);
    char *out = q->ring[q->next];
    q->ring[q->next] = p;
    q->next = (q->next + 1) % kQuarantineRecords;
    return out;
}
#endif

void record_free(void *vp)
{
    auto *p = static_cast<char *>(vp);
    RecordSlab *s = record_slab_of(p);
    RecordClass &c = s_record_classes[s->cls];
    const long at = record_index(s, p);
    {
        ClassLock hold(c);
        if (at >= 0 && s->slack[at] != kSlotFree) {
            // Marked at once: a second free is refused even while the slot
            // waits in the queue.
            s->slack[at] = kSlotFree;
#ifdef KIV_ASAN
            poison(p, s->slot);
#else
            record_release(c, s, p);
            return;
#endif
        } else {
            p = nullptr;
        }
    }
    if (!p) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", vp);
        return;
    }
#ifdef KIV_ASAN
    if (char *out = quarantine_swap(p)) {
        RecordSlab *os = record_slab_of(out);
        RecordClass &oc = s_record_classes[os->cls];
        ClassLock hold(oc);
        record_release(oc, os, out);
    }
#endif
}

// A block made or grown to this size is an array or buffer about to be
// filled: its pages are asked to be huge ones, where the system offers
// them. Writing ten million atoms into fresh small pages costs a fault
// every 4 KB (about a second for 160 MB on a busy machine); huge pages take
// a five-hundredth of the faults. A block this large is a mapping of its
// own, so at most the last huge page of it goes partly unused.
constexpr long kHugeGrowthBytes = 4 * kHugePageBytes;

void advise_huge(void *data, long size)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    if (size < kHugeGrowthBytes || !huge_pages_offered())
        return;
    // The whole pages the block touches: a block this large is a mapping
    // of its own, and advice for only a part of it would split it in two,
    // which the allocator could then no longer remap when it grows (it
    // would copy instead). Huge pages go where 2 MB lies aligned inside.
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t to =
        (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(size) + page - 1) & ~(page - 1);
    // Advice only: a refusal leaves the small pages.
    (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

#ifdef KIV_ASAN
// Under AddressSanitizer records are ordinary blocks unless a test asks
// for slabs: the leak checker reports a leaked block, never a leaked slot.
thread_local int t_record_slabs = 0;
#endif

bool records_in_slabs()
{
#ifdef KIV_ASAN
    return t_record_slabs > 0;
#else
    return true;
#endif
}

} // namespace

extern "C" {

short g_kiv_memislow = 0;
memoryheap *s_util_heap_kiv_mem = nullptr;
memoryheap *s_util_heap_kiv_16mem = nullptr;

// ----------------------------------------------------------------- blocks

void *sysmem_newptr(long size)
{
    return sysmem_newptr_imp(size);
}

void *sysmem_newptr_imp(long size)
{
    if (size == 0)
        return nullptr;
    if (t_arena && size > 0 && size <= kiv::kArenaRecordMax) {
        if (void *p = slab_take(*t_arena, size))
            return p;
    }
    void *raw = nullptr;
    if (size > 0 && size <= kMaxBlockSize)
        raw = std::malloc(static_cast<size_t>(size + kHeaderSize));
    if (!raw) {
        cpost("sysmem_newptr: unable to allocate block of size %ld!\n", size);
        return nullptr;
    }
    auto *h = static_cast<BlockHeader *>(raw);
    h->size = static_cast<uint64_t>(size);
    h->tag = SYSMEM_TAG_LARG;
    advise_huge(h + 1, size);
    return h + 1;
}

void *sysmem_newptrclear(long size)
{
    void *p = sysmem_newptr(size);
    if (p)
        std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

long sysmem_ptrsize(void *ptr)
{
    if (!ptr)
        return 0;
    if (in_record_range(ptr))
        return record_size(ptr);
    return static_cast<long>(header_of(ptr)->size);
}

void sysmem_freeptr(void *ptr)
{
    sysmem_freeptr_imp(ptr);
}

void sysmem_freeptr_imp(void *ptr)
{
    if (!ptr)
        return;
    if (in_record_range(ptr)) {
        record_free(ptr);
        return;
    }
    BlockHeader *h = header_of(ptr);
    if (header_unreadable(h)) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", ptr);
        return;
    }
    if ((h->tag & kTagLowMask) == kSlabTag && (h->tag >> kOffsetShift) != 0) {
        slab_free(h);
        return;
    }
    if (h->tag != SYSMEM_TAG_LARG && h->tag != SYSMEM_TAG_SMAL) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", ptr);
        return;
    }
    h->tag = 0;
    std::free(h);
}

void *sysmem_resizeptr(void *ptr, long newsize)
{
    // A block of the system allocator's own is resized by it: in place
    // where it can, and a large one remapped rather than copied, so that an
    // array grown by doubling to hundreds of megabytes is not copied at
    // every step.
    if (ptr && newsize > 0 && newsize <= kMaxBlockSize && !in_record_range(ptr)) {
        BlockHeader *h = header_of(ptr);
        if (!header_unreadable(h) && h->tag == SYSMEM_TAG_LARG) {
            void *raw = std::realloc(h, static_cast<size_t>(newsize + kHeaderSize));
            if (!raw) {
                sysmem_freeptr(ptr);
                cpost("sysmem_newptr: unable to allocate block of size %ld!\n", newsize);
                return nullptr;
            }
            auto *fresh = static_cast<BlockHeader *>(raw);
            fresh->size = static_cast<uint64_t>(newsize);
            advise_huge(fresh + 1, newsize);
            return fresh + 1;
        }
    }
    long oldsize = sysmem_ptrsize(ptr);
    void *fresh = sysmem_newptr(newsize);
    if (fresh && ptr) {
        long keep = oldsize < newsize ? oldsize : newsize;
        std::memcpy(fresh, ptr, static_cast<size_t>(keep));
    }
    sysmem_freeptr(ptr);
    return fresh;
}

void *sysmem_resizeptrclear(void *ptr, long newsize)
{
    long oldsize = sysmem_ptrsize(ptr);
    auto *fresh = static_cast<char *>(sysmem_resizeptr(ptr, newsize));
    if (fresh && newsize > oldsize)
        std::memset(fresh + oldsize, 0, static_cast<size_t>(newsize - oldsize));
    return fresh;
}

void *sysmem_copyptr(const void *src, void *dst, long bytes)
{
    if (bytes > 0)
        std::memmove(dst, src, static_cast<size_t>(bytes));
    return dst;
}

void freeraw(void *ptr, kivclass *c)
{
    if (c && c->free_method)
        c->free_method(ptr);
    sysmem_freeptr(ptr);
}

// ---------------------------------------------------------------- handles

kiv_handle sysmem_newhandle(long size)
{
    if (size < 0)
        return nullptr;
    auto *m = static_cast<HandleMaster *>(std::calloc(1, sizeof(HandleMaster)));
    if (!m)
        return nullptr;
    if (size > 0) {
        m->data = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
        if (!m->data) {
            std::free(m);
            return nullptr;
        }
        m->size = size;
    }
    if (m->size != size)
        cpost("sysmem_newhandle: allocsize %lld is not equal to requested size %lld\n",
              static_cast<long long>(m->size), static_cast<long long>(size));
    return &m->data;
}

kiv_handle sysmem_newhandleclear(long size)
{
    kiv_handle h = sysmem_newhandle(size);
    if (h) {
        sysmem_hlock(h);
        if (size > 0)
            std::memset(*h, 0, static_cast<size_t>(size));
        sysmem_hunlock(h);
    }
    return h;
}

long sysmem_resizehandle(kiv_handle h, long size)
{
    if (!h || size < 0)
        return KIV_ERR_INVALID_PTR;
    HandleMaster *m = master_of(h);
    if (size == 0) {
        std::free(m->data);
        m->data = nullptr;
        m->size = 0;
    } else if (size != m->size) {
        void *grown = std::realloc(m->data, static_cast<size_t>(size));
        if (!grown)
            return KIV_ERR_OUT_OF_MEM;
        m->data = static_cast<char *>(grown);
        m->size = size;
    }
    if (m->size != size)
        cpost("sysmem_resizehandle: allocsize %lld is not equal to requested size %lld\n",
              static_cast<long long>(m->size), static_cast<long long>(size));
    return 0;
}

long sysmem_handlesize(kiv_handle h)
{
    return h ? master_of(h)->size : 0;
}

void sysmem_freehandle(kiv_handle h)
{
    if (!h)
        return;
    HandleMaster *m = master_of(h);
    std::free(m->data);
    std::free(m);
}

long sysmem_lockhandle(kiv_handle h, long lock)
{
    if (!h)
        return 0;
    HandleMaster *m = master_of(h);
    long was = (m->state & SYSMEM_HANDLE_LOCKED) != 0;
    if (lock)
        m->state |= SYSMEM_HANDLE_LOCKED;
    else
        m->state &= static_cast<unsigned char>(~SYSMEM_HANDLE_LOCKED);
    return was;
}

void sysmem_hlock(kiv_handle h)
{
    sysmem_lockhandle(h, 1);
}

void sysmem_hunlock(kiv_handle h)
{
    sysmem_lockhandle(h, 0);
}

long sysmem_ptrandhand(void *bytes, kiv_handle h, long count)
{
    if (!bytes || !h || count <= 0)
        return -1;
    long old = sysmem_handlesize(h);
    if (count > std::numeric_limits<long>::max() - old)
        return KIV_ERR_OUT_OF_MEM;
    long rc = sysmem_resizehandle(h, old + count);
    if (rc != 0)
        return rc;
    std::memcpy(*h + old, bytes, static_cast<size_t>(count));
    return 0;
}

long sysmem_ptrbeforehand(void *bytes, kiv_handle h, long count)
{
    if (!bytes || !h || count <= 0)
        return -1;
    long old = sysmem_handlesize(h);
    if (count > std::numeric_limits<long>::max() - old)
        return KIV_ERR_OUT_OF_MEM;
    long rc = sysmem_resizehandle(h, old + count);
    if (rc != 0)
        return rc;
    if (old > 0)
        std::memmove(*h + count, *h, static_cast<size_t>(old));
    std::memcpy(*h, bytes, static_cast<size_t>(count));
    return 0;
}

long sysmem_appendtextptrtohand(const char *text, kiv_handle h)
{
    if (!text || !h)
        return -1;
    long len = static_cast<long>(std::strlen(text)) + 1;
    long size = sysmem_handlesize(h);
    long at = (size > 0 && (*h)[size - 1] == '\0') ? size - 1 : size;
    long rc = sysmem_resizehandle(h, at + len);
    if (rc != 0)
        return rc;
    std::memcpy(*h + at, text, static_cast<size_t>(len));
    return 0;
}

long sysmem_nullterminatehandle(kiv_handle h)
{
    if (!h)
        return -1;
    long size = sysmem_handlesize(h);
    if (size > 0 && (*h)[size - 1] == '\0')
        return 0;
    if (sysmem_resizehandle(h, size + 1) != 0)
        return -1;
    (*h)[size] = '\0';
    return 0;
}

kiv_handle newhandle(long size)
{
    return sysmem_newhandle(size);
}

void disposhandle(kiv_handle h)
{
    sysmem_freehandle(h);
}

long growhandle(kiv_handle h, long size)
{
    return sysmem_resizehandle(h, size) != 0 ? -1 : 0;
}

// ------------------------------------------------------------------ pools

void utils_init(void)
{
    if (s_util_heap_kiv_16mem)
        return;
#if defined(__GLIBC__) && !defined(KIV_ASAN)
    // No fast bins: small blocks freed once the thread's cache is full
    // would wait in them uncoalesced until a larger request swept them all
    // at once. In a large patcher they have long left the processor's
    // cache by then, and that sweep made a fifth of the misses of linking
    // and freeing its boxes and cords; freed blocks now coalesce while
    // they are still warm.
    mallopt(M_MXFAST, 0);
    // Coalesced at once, the memory of a closed patcher would go straight
    // back to the system, to be faulted in again page by page by the next
    // one: reopening a 20,000-box patcher took some 70% longer to
    // connect its cords. The allocator raises both bounds below by itself
    // as large blocks come and go, up to these values; they hold from the
    // start (setting one stops that sliding scale). Up to 64 MB of free
    // memory stays in the heap; blocks of 32 MB and more have mappings of
    // their own, given back when freed.
    constexpr int kKeptFreeBytes = 64 << 20;
    constexpr int kOwnMappingBytes = 32 << 20;
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
    // Chunk sizes and classes: the eight-byte pool covers requests below
    // 16 KB in 256 KB chunks, the sixteen-byte pool those below 8 KB in
    // 32 KB chunks.
    s_util_heap_kiv_mem = memoryheap_new(0x40000, 8, 2048, 3);
    s_util_heap_kiv_16mem = memoryheap_new(0x8000, 16, 512, 4);
    gensym("willfree");
}

memoryheap *memoryheap_new(long chunksize, long granularity, long count, long shift)
{
    auto *heap = static_cast<memoryheap *>(sysmem_newptrclear(sizeof(memoryheap)));
    if (!heap)
        return nullptr;
    heap->freelists = static_cast<void **>(sysmem_newptrclear(count * static_cast<long>(sizeof(void *))));
    char *raw = new_chunk(chunksize, granularity);
    if (!heap->freelists || !raw) {
        std::free(raw);
        sysmem_freeptr(heap->freelists);
        sysmem_freeptr(heap);
        return nullptr;
    }
    heap->chunk = raw;
    heap->position = align_up(raw, granularity);
    heap->end = heap->position + chunksize;
    heap->lowwater = heap->end - kLowWaterMargin;
    heap->spare = nullptr;
    heap->chunksize = chunksize;
    heap->granularity = granularity;
    heap->count = count;
    heap->largemask = 1 - granularity * count;
    heap->fb = 0;
    heap->gb = 0;
    heap->shift = shift;
    poison(heap->position, chunksize);
    return heap;
}

void memoryheap_poll(memoryheap *heap)
{
    if (!heap)
        return;
    pool_lock();
    poll_locked(heap);
    pool_unlock();
}

void *memoryheap_getbytes(memoryheap *heap, long size)
{
    if (!heap)
        return nullptr;
    long n = pool_size(heap, size);
    count_bytes(heap->gb, n);
    if (pool_large(heap, n))
        return sysmem_newptr(n);

    pool_lock();
    void **list = &heap->freelists[n >> heap->shift];
    if (*list) {
        void *rec = *list;
        unpoison(rec, n);
        *list = *static_cast<void **>(rec);
        pool_unlock();
        return rec;
    }

    char *answer = heap->position;
    auto next = reinterpret_cast<uintptr_t>(answer) + static_cast<uintptr_t>(n);
    if (!heap->spare) {
        poll_locked(heap);
        if (!heap->spare && next > reinterpret_cast<uintptr_t>(heap->lowwater)) {
            g_kiv_memislow = 1;
            if (g_kiv_debug)
                post("setting g_kiv_memislow");
        }
    }
    if (next > reinterpret_cast<uintptr_t>(heap->end)) {
        if (!heap->spare) {
            pool_unlock();
            return nullptr;
        }
        // The rest of the current chunk is abandoned; carving goes on in
        // the spare, and a new spare is made at once.
        answer = heap->spare;
        heap->spare = nullptr;
        heap->end = answer + heap->chunksize;
        heap->lowwater = heap->end - kLowWaterMargin;
        next = reinterpret_cast<uintptr_t>(answer) + static_cast<uintptr_t>(n);
        poll_locked(heap);
    }
    heap->position = reinterpret_cast<char *>(next);
    unpoison(answer, n);
    pool_unlock();
    return answer;
}

void memoryheap_freebytes(memoryheap *heap, void *ptr, long size)
{
    if (!heap || !ptr)
        return;
    long n = pool_size(heap, size);
    count_bytes(heap->fb, n);
    if (pool_large(heap, n)) {
        sysmem_freeptr(ptr);
        return;
    }
    pool_lock();
    void **list = &heap->freelists[n >> heap->shift];
    *static_cast<void **>(ptr) = *list;
    *list = ptr;
    poison(ptr, n);
    pool_unlock();
}

void *getbytes(long size)
{
    return sysmem_newptr(size);
}

void freebytes(void *ptr, long)
{
    sysmem_freeptr(ptr);
}

void *getbytes16(long size)
{
    return memoryheap_getbytes(s_util_heap_kiv_16mem, size);
}

void freebytes16(void *ptr, long size)
{
    memoryheap_freebytes(s_util_heap_kiv_16mem, ptr, size);
}

void utils_report(void)
{
    memoryheap *h8 = s_util_heap_kiv_mem;
    memoryheap *h16 = s_util_heap_kiv_16mem;
    post("s_util_heap_kiv_mem: gb %ld, fb %ld", read_count(h8, &memoryheap::gb),
         read_count(h8, &memoryheap::fb));
    post("s_util_heap_kiv_16mem: gb %ld, fb %ld", read_count(h16, &memoryheap::gb),
         read_count(h16, &memoryheap::fb));
}

void utils_resetcount(void)
{
    for (memoryheap *h : {s_util_heap_kiv_mem, s_util_heap_kiv_16mem}) {
        if (h) {
            std::atomic_ref<long>(h->gb).store(0, std::memory_order_relaxed);
            std::atomic_ref<long>(h->fb).store(0, std::memory_order_relaxed);
        }
    }
}

} // extern "C"

namespace kiv {

void *record_new(long size)
{
    // A lasting scope's blocks live as long as the process, so its records
    // gain nothing from being carved together: they go to the record
    // slabs, without the header and rounding that came to a fifth of the
    // memory class set-up touches.
    if (size > 0 && size <= kRecordMax && (!t_arena || t_arena->lasting) && records_in_slabs()) {
        if (void *p = record_take(size))
            return p;
    }
    return sysmem_newptr(size);
}

void *record_newclear(long size)
{
    void *p = record_new(size);
    if (p)
        std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

RecordSlabsForTests::RecordSlabsForTests()
{
#ifdef KIV_ASAN
    t_record_slabs++;
#endif
}

RecordSlabsForTests::~RecordSlabsForTests()
{
#ifdef KIV_ASAN
    t_record_slabs--;
#endif
}

bool is_record(const void *p)
{
    return p && in_record_range(p);
}

ArenaScope::ArenaScope(Kind kind)
    : state_{nullptr, nullptr, nullptr, 0, t_arena, nullptr, kind == lasting}
{
    t_arena = &state_;
}

ArenaScope::~ArenaScope()
{
    t_arena = state_.previous;
    slab_retire(state_);
}

FreeBatch::FreeBatch()
{
    t_free_batch.depth++;
}

FreeBatch::~FreeBatch()
{
    if (--t_free_batch.depth == 0)
        free_batch_flush(t_free_batch);
}

ArenaPause::ArenaPause() : suspended_(t_arena)
{
    if (!t_arena || !t_arena->lasting)
        t_arena = nullptr;
}

ArenaPause::~ArenaPause()
{
    t_arena = suspended_;
}

long arena_slab_count()
{
    return s_slabs.load(std::memory_order_relaxed);
}

HugePagesRefusedForTests::HugePagesRefusedForTests()
{
    s_huge_refused_for_tests.fetch_add(1, std::memory_order_relaxed);
}

HugePagesRefusedForTests::~HugePagesRefusedForTests()
{
    s_huge_refused_for_tests.fetch_sub(1, std::memory_order_relaxed);
}

bool huge_pages_offered()
{
    return ::huge_pages_offered();
}

void *huge_region_new(long bytes)
{
    return huge_region_map(bytes);
}

} // namespace kiv
