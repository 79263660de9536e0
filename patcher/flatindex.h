/*
 * The containers under a patcher's bookkeeping indexes. C++ only, patcher/
 * only.
 *
 * A patcher of tens of thousands of boxes and cords looks an entry up on
 * every link, unlink and connect. Node-based standard maps cost an
 * allocation per entry and two or three dependent cache misses per lookup,
 * which made the work per box grow with the patcher's size; these tables
 * keep keys and values inline in one array probed in one sequence, and the
 * short cord lists keep their first entries inline.
 */
#ifndef KIV_PATCHER_FLATINDEX_H
#define KIV_PATCHER_FLATINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/prefetch.h"

namespace kiv_patcher {

/* Spreads the bits of a pointer-sized key over the whole word (the low
 * bits of a pointer are mostly alignment zeros). */
inline uint64_t mix_bits(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

struct PointerHash {
    size_t operator()(const void *p) const
    {
        return static_cast<size_t>(mix_bits(reinterpret_cast<uintptr_t>(p)));
    }
};

/* The largest storage page of the index tables. */
constexpr size_t kPageBytes = 4096;
/* Table storage starts on a cache line, so that a slot of 16, 32 or 64
 * bytes never straddles two. */
constexpr std::align_val_t kSlotAlignment{64};

/* Storage pages of the index tables, kept for reuse after a table lets
 * them go (a patcher freed and the next one built reuse the same memory, as
 * the allocator's own small-block lists do), up to a bound. page_get
 * answers bytes of fresh or reused memory aligned to kSlotAlignment
 * (throws std::bad_alloc); page_put
 * takes back what page_get answered for the same size. Any thread. */
void *page_get(size_t bytes);
void page_put(void *page, size_t bytes);

/* Blocks of at least this many bytes go through the page pool rather than
 * the allocator: the system allocator (glibc) serves such a request, or
 * takes back such a block, only after merging every small block freed so
 * far (1,024 bytes is where its large bins start on 64-bit targets). After
 * a large patcher freed its boxes one by one, those are tens of thousands
 * of blocks out of cache, each a miss. */
constexpr size_t kPooledBlockBytes = 1024;

/* A block of bytes (any size; aligned to kSlotAlignment), pooled from
 * kPooledBlockBytes up. Throws std::bad_alloc. block_put takes back what
 * block_get answered for the same size. Any thread. */
inline void *block_get(size_t bytes)
{
    return bytes >= kPooledBlockBytes ? page_get(bytes) : ::operator new(bytes, kSlotAlignment);
}
inline void block_put(void *block, size_t bytes)
{
    if (bytes >= kPooledBlockBytes)
        page_put(block, bytes);
    else
        ::operator delete(block, kSlotAlignment);
}

/* A standard allocator over block_get and block_put, for the vectors of
 * the indexes that grow with the patcher. */
template <class T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(block_get(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { block_put(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U> &) const noexcept
    {
        return true;
    }
};

/* Whether a default-made key (null, zero) can never be a real key, and so
 * can mark a free slot: pointer keys, and key types that declare
 * kZeroIsFree (for example hashes made never to be zero). */
template <class K, class = void>
struct FlatKeyHasNull {
    static constexpr bool value = std::is_pointer_v<K>;
};
template <class K>
struct FlatKeyHasNull<K, std::void_t<decltype(K::kZeroIsFree)>> {
    static constexpr bool value = K::kZeroIsFree;
};

/* A table slot. Pointer keys are never null in the indexes, so a null key
 * marks a free slot and the slot needs no flag of its own (a third smaller
 * for pointer values, and more slots to each cache line). */
template <class K, class V, bool NullIsFree = FlatKeyHasNull<K>::value>
struct FlatSlot {
    K key{};
    V value{};
    bool used = false;
    bool live() const { return used; }
    void set_live(bool on) { used = on; }
};
template <class K, class V>
struct FlatSlot<K, V, true> {
    K key{};
    V value{};
    bool live() const { return !(key == K{}); }
    void set_live(bool on)
    {
        if (!on)
            key = K{};
    }
};

/* An open-addressing hash map with linear probing and backward-shift
 * erasure (no tombstones, so a long run of links and unlinks never slows
 * lookups down). V must be default-constructible and movable; a moved-from
 * or default V holds nothing. Pointers to values are valid until the next
 * insertion or erasure. A pointer key must not be null (nor a key of a
 * kZeroIsFree type default): inserting one throws std::invalid_argument,
 * and looking one up finds nothing. Not
 * thread-safe: the patcher's lists are main-thread only. */
template <class K, class V, class Hash = PointerHash>
class FlatMap {
public:
    FlatMap() = default;
    ~FlatMap() { release(); }
    FlatMap(const FlatMap &) = delete;
    FlatMap &operator=(const FlatMap &) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    V *find(const K &k)
    {
        if (!size_ || null_key(k))
            return nullptr;
        for (size_t i = home(k);; i = (i + 1) & mask_) {
            Slot &s = at(i);
            if (!s.live())
                return nullptr;
            if (s.key == k)
                return &s.value;
        }
    }
    const V *find(const K &k) const { return const_cast<FlatMap *>(this)->find(k); }

    /* Starts loading the slot where a lookup of k begins, so that lookups
     * in several tables wait for memory together rather than one after
     * another; and the next slot's line, where a probe that starts at a
     * line's last slot goes on. Changes nothing. */
    void prefetch(const K &k) const
    {
        if (cap_ && !null_key(k)) {
            const size_t i = home(k);
            kiv::prefetch(&at(i));
            kiv::prefetch(&at((i + 1) & mask_));
        }
    }
    bool count(const K &k) const { return find(k) != nullptr; }

    /* The value of k, made default when k is absent. Throws std::bad_alloc
     * when the table cannot grow (as the standard maps did). */
    V &operator[](const K &k)
    {
        if (V *v = find(k))
            return *v;
        return insert_new(k);
    }

    /* Adds k with v unless k is present; true when added. */
    bool emplace(const K &k, V v)
    {
        if (find(k))
            return false;
        insert_new(k) = std::move(v);
        return true;
    }

    /* Removes k; true when it was present. */
    bool erase(const K &k)
    {
        if (!size_ || null_key(k))
            return false;
        size_t i = home(k);
        for (;; i = (i + 1) & mask_) {
            if (!at(i).live())
                return false;
            if (at(i).key == k)
                break;
        }
        at(i).value = V();
        // Pull back every later entry of the run that may sit in the hole,
        // so that a probe from any entry's home still reaches it.
        for (size_t j = (i + 1) & mask_; at(j).live(); j = (j + 1) & mask_) {
            const size_t h = home(at(j).key);
            const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (between)
                continue;
            at(i).key = at(j).key;
            at(i).value = std::move(at(j).value);
            at(j).value = V();
            i = j;
        }
        at(i).set_live(false);
        size_--;
        return true;
    }

    /* Forgets every entry and the storage. */
    void clear() { release(); }

    /* Room for n entries without growing. */
    void reserve(size_t n)
    {
        if (n * kLoadDen > cap_ * kLoadNum)
            rehash(capacity_for(n));
    }

    /* Calls f(key, value) for every entry, in no particular order. f must
     * not insert or erase. */
    template <class F>
    void for_each(F &&f) const
    {
        for (size_t i = 0; i < cap_; i++)
            if (at(i).live())
                f(at(i).key, at(i).value);
    }
    /* As above, with the values open to change (keys stay). */
    template <class F>
    void for_each(F &&f)
    {
        for (size_t i = 0; i < cap_; i++)
            if (at(i).live())
                f(static_cast<const K &>(at(i).key), at(i).value);
    }

private:
    using Slot = FlatSlot<K, V>;
    // Three quarters full at most: probes stay short (about 2.5 slots for a
    // hit, 8.5 for a miss, next to each other in memory), and a table of
    // tens of thousands of entries stays small enough to keep in cache.
    static constexpr size_t kLoadNum = 3;
    static constexpr size_t kLoadDen = 4;

    static bool null_key(const K &k)
    {
        if constexpr (FlatKeyHasNull<K>::value)
            return k == K{};
        else
            return false;
    }
    // The first table: small patchers allocate little.
    static constexpr size_t kMinCapacity = 16;

    size_t home(const K &k) const { return Hash()(k) & mask_; }

    static size_t capacity_for(size_t n)
    {
        size_t cap = kMinCapacity;
        while (n * kLoadDen > cap * kLoadNum)
            cap *= 2;
        return cap;
    }

    V &insert_new(const K &k)
    {
        if (null_key(k))
            throw std::invalid_argument("FlatMap: null key");
        if ((size_ + 1) * kLoadDen > cap_ * kLoadNum)
            rehash(capacity_for(size_ + 1));
        size_t i = home(k);
        while (at(i).live())
            i = (i + 1) & mask_;
        at(i).key = k;
        at(i).set_live(true);
        size_++;
        return at(i).value;
    }

    Slot &at(size_t i) { return segs_[i >> seg_shift_][i & seg_mask_]; }
    const Slot &at(size_t i) const { return segs_[i >> seg_shift_][i & seg_mask_]; }

    // Segments of a small table come straight from the allocator; larger
    // ones go through the page pool (see kPooledBlockBytes).
    static Slot *new_segment(size_t per)
    {
        void *raw = block_get(sizeof(Slot) * per);
        auto *seg = static_cast<Slot *>(raw);
        for (size_t i = 0; i < per; i++)
            new (seg + i) Slot();
        return seg;
    }

    static void free_segment(Slot *seg, size_t per)
    {
        for (size_t i = 0; i < per; i++)
            seg[i].~Slot();
        block_put(seg, sizeof(Slot) * per);
    }

    // The table of segments: 4 KB for a table of 64K slots, so pooled too.
    static Slot **new_segment_table(size_t nseg)
    {
        auto **segs = static_cast<Slot **>(block_get(sizeof(Slot *) * nseg));
        std::fill(segs, segs + nseg, nullptr);
        return segs;
    }

    static void free_segments(Slot **segs, size_t nseg, size_t per)
    {
        for (size_t k = 0; k < nseg; k++)
            if (segs[k])
                free_segment(segs[k], per);
        block_put(segs, sizeof(Slot *) * nseg);
    }

    size_t segment_count() const { return cap_ ? cap_ / (seg_mask_ + 1) : 0; }

    void rehash(size_t cap)
    {
        // Allocated first: when that fails the table stays as it was.
        const size_t per = std::min(cap, kSegmentSlots);
        const size_t nseg = cap / per;
        Slot **fresh = new_segment_table(nseg);
        try {
            for (size_t k = 0; k < nseg; k++)
                fresh[k] = new_segment(per);
        } catch (...) {
            free_segments(fresh, nseg, per);
            throw;
        }
        Slot **old = segs_;
        const size_t old_cap = cap_, old_shift = seg_shift_, old_mask = seg_mask_;
        const size_t old_nseg = segment_count();
        segs_ = fresh;
        cap_ = cap;
        mask_ = cap - 1;
        seg_shift_ = 0;
        while ((size_t{1} << seg_shift_) < per)
            seg_shift_++;
        seg_mask_ = per - 1;
        // The moves land all over the new table: the slots a few entries
        // ahead start loading while this one moves.
        constexpr size_t kAhead = 8;
        for (size_t i = 0; i < old_cap; i++) {
            if (i + kAhead < old_cap) {
                const Slot &next = old[(i + kAhead) >> old_shift][(i + kAhead) & old_mask];
                if (next.live())
                    kiv::prefetch(&at(home(next.key)));
            }
            Slot &o = old[i >> old_shift][i & old_mask];
            if (!o.live())
                continue;
            size_t j = home(o.key);
            while (at(j).live())
                j = (j + 1) & mask_;
            at(j).key = o.key;
            at(j).value = std::move(o.value);
            at(j).set_live(true);
        }
        if (old)
            free_segments(old, old_nseg, old_mask + 1);
    }

    void release()
    {
        if (segs_)
            free_segments(segs_, segment_count(), seg_mask_ + 1);
        segs_ = nullptr;
        cap_ = mask_ = size_ = seg_shift_ = seg_mask_ = 0;
    }

    // A large table lives in pages of at most kPageBytes rather than one
    // block: a block that large would be mapped fresh (or trimmed off the
    // heap) at every growth and free, and on some systems each new page
    // costs more than all the lookups made in it.
    static constexpr size_t segment_slots()
    {
        size_t n = 1;
        while (n * 2 * sizeof(Slot) <= kPageBytes)
            n *= 2;
        return n;
    }
    static constexpr size_t kSegmentSlots = segment_slots();

    Slot **segs_ = nullptr;
    size_t cap_ = 0;
    size_t mask_ = 0;
    size_t size_ = 0;
    size_t seg_shift_ = 0;
    size_t seg_mask_ = 0;
};

/* A map whose values live outside its table, in blocks of storage filled
 * in the order keys are added (the place of an erased value is taken again
 * first). The table holds only each key and its value's address: a
 * quarter of the memory of one holding values of a cache line, which a
 * large patcher probes at random. The values of keys added one after
 * another (boxes as they are made) sit side by side, so that work done in
 * that order reads them in order. A value keeps its address until its key
 * is erased or the map cleared. V must be default-constructible and
 * move-assignable; an erased value is reset to a default one. Keys as for
 * FlatMap. Not thread-safe. */
template <class K, class V, class Hash = PointerHash>
class PackedMap {
public:
    PackedMap() = default;
    ~PackedMap() { clear(); }
    PackedMap(const PackedMap &) = delete;
    PackedMap &operator=(const PackedMap &) = delete;

    size_t size() const { return table_.size(); }
    bool empty() const { return table_.empty(); }

    V *find(const K &k)
    {
        V **v = table_.find(k);
        return v ? *v : nullptr;
    }
    const V *find(const K &k) const { return const_cast<PackedMap *>(this)->find(k); }
    /* Starts loading the table slot of k (not the value: its address is
     * in the slot). */
    void prefetch(const K &k) const { table_.prefetch(k); }

    /* The value of k, made default when k is absent. Throws std::bad_alloc
     * (nothing changed) or std::invalid_argument for a null key. */
    V &operator[](const K &k)
    {
        if (V *v = find(k))
            return *v;
        V *v = take();
        try {
            table_.emplace(k, v);
        } catch (...) {
            give(v);
            throw;
        }
        return *v;
    }

    /* Removes k; true when it was present. */
    bool erase(const K &k)
    {
        V **found = table_.find(k);
        if (!found)
            return false;
        V *v = *found;
        table_.erase(k);
        give(v);
        return true;
    }

    /* Room for n entries without growing the table. May throw
     * std::bad_alloc. */
    void reserve(size_t n) { table_.reserve(n); }

    /* Forgets every entry and gives the storage back. */
    void clear()
    {
        table_.clear();
        for (size_t b = 0; b < blocks_.size(); b++) {
            const size_t n = block_values(b);
            for (size_t i = 0; i < n; i++)
                blocks_[b][i].~V();
            block_put(blocks_[b], n * sizeof(V));
        }
        blocks_.clear();
        blocks_.shrink_to_fit();
        spare_.clear();
        spare_.shrink_to_fit();
        used_ = 0;
    }

    /* Calls f(key, value) for every entry, in no particular order. f must
     * not insert or erase. */
    template <class F>
    void for_each(F &&f)
    {
        table_.for_each([&f](const K &k, V *v) { f(k, *v); });
    }
    template <class F>
    void for_each(F &&f) const
    {
        table_.for_each([&f](const K &k, const V *v) { f(k, static_cast<const V &>(*v)); });
    }

private:
    // Blocks double from a few values (a small patcher's index stays
    // small) to a storage page of values (at least one value).
    static constexpr size_t kBlockValues =
        sizeof(V) >= kPageBytes ? 1 : kPageBytes / sizeof(V);
    static constexpr size_t kFirstBlockValues = kBlockValues < 4 ? kBlockValues : 4;
    static size_t block_values(size_t b)
    {
        size_t n = kFirstBlockValues;
        for (size_t i = 0; i < b && n < kBlockValues; i++)
            n *= 2;
        return std::min(n, kBlockValues);
    }
    static_assert(alignof(V) <= static_cast<size_t>(kSlotAlignment),
                  "blocks are aligned to a cache line");

    V *take()
    {
        if (!spare_.empty()) {
            V *v = spare_.back();
            spare_.pop_back();
            return v;
        }
        if (blocks_.empty() || used_ == block_values(blocks_.size() - 1)) {
            const size_t n = block_values(blocks_.size());
            grow(blocks_, blocks_.size() + 1);
            auto *block = static_cast<V *>(block_get(n * sizeof(V)));
            for (size_t i = 0; i < n; i++)
                new (block + i) V();
            blocks_.push_back(block);
            used_ = 0;
        }
        return blocks_.back() + used_++;
    }

    template <class Vec>
    static void grow(Vec &v, size_t n)
    {
        if (v.capacity() < n)
            v.reserve(std::max(n, 2 * v.capacity()));
    }

    // The list of spares grows only as values are given back (a patcher
    // being loaded gives none back: room for one spare a value would cost
    // it 8 to 16 bytes a box). A value that finds no room in it stays
    // unused in its block until the map is cleared.
    void give(V *v) noexcept
    {
        *v = V();
        try {
            spare_.push_back(v);
        } catch (const std::bad_alloc &) {
        }
    }

    FlatMap<K, V *, Hash> table_;
    std::vector<V *, PoolAllocator<V *>> blocks_;
    // Values given back, the last one first taken again.
    std::vector<V *, PoolAllocator<V *>> spare_;
    size_t used_ = 0;   // values handed out of the last block
};

/* A short list of pointers kept first to last, with room at the front:
 * adding before the first is constant time (amortised), so a list kept
 * newest first never moves its entries on a link. The first N entries live
 * inline; a longer list moves to the heap. data() is contiguous and valid
 * until the next change. */
template <class T, size_t N>
class FrontList {
    static_assert(N >= 1, "at least one inline entry");

public:
    FrontList() = default;
    FrontList(const FrontList &) = delete;
    FrontList &operator=(const FrontList &) = delete;
    FrontList(FrontList &&o) noexcept { take(o); }
    FrontList &operator=(FrontList &&o) noexcept
    {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~FrontList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The entries the storage holds (inline: N).
    size_t capacity() const { return cap_ ? cap_ : N; }
    T *data() { return cap_ ? heap_.ptr + heap_.begin : inline_; }
    const T *data() const { return cap_ ? heap_.ptr + heap_.begin : inline_; }
    T *begin() { return data(); }
    T *end() { return data() + size_; }
    T &front() { return data()[0]; }

    /* Adds t before the first entry. Throws std::bad_alloc when the list
     * cannot grow (as std::vector did). */
    void push_front(T t)
    {
        if (!cap_ && size_ < N) {
            std::memmove(inline_ + 1, inline_, size_ * sizeof(T));
            inline_[0] = t;
            size_++;
            return;
        }
        if (!cap_ || heap_.begin == 0)
            grow();
        heap_.ptr[--heap_.begin] = t;
        size_++;
    }

    /* Removes the first entry equal to t; false when there is none. */
    bool erase(T t)
    {
        T *d = data();
        size_t i = 0;
        while (i < size_ && d[i] != t)
            i++;
        if (i == size_)
            return false;
        if (cap_ && i < size_ / 2) {
            // Nearer the front: shift the front part back by one.
            std::memmove(d + 1, d, i * sizeof(T));
            heap_.begin++;
        } else {
            std::memmove(d + i, d + i + 1, (size_ - i - 1) * sizeof(T));
        }
        size_--;
        return true;
    }

    bool contains(T t) const
    {
        const T *d = data();
        for (size_t i = 0; i < size_; i++)
            if (d[i] == t)
                return true;
        return false;
    }

    /* Empties the list and gives back its storage. */
    void clear()
    {
        release();
        size_ = 0;
    }

private:
    void grow()
    {
        // Room freed at the back (entries erased there) is taken back
        // before the block doubles: a list whose size stays put while its
        // entries change must not grow with every change.
        if (cap_ && size_ <= cap_ / 2) {
            const uint32_t at = cap_ - size_;
            std::memmove(heap_.ptr + at, heap_.ptr + heap_.begin, size_ * sizeof(T));
            heap_.begin = at;
            return;
        }
        const size_t cap = cap_ ? cap_ * 2 : 4 * N;
        T *heap = static_cast<T *>(std::malloc(cap * sizeof(T)));
        if (!heap)
            throw std::bad_alloc();
        // Entries go to the back, leaving the new room at the front.
        std::memcpy(heap + (cap - size_), data(), size_ * sizeof(T));
        std::free(cap_ ? heap_.ptr : nullptr);
        heap_.ptr = heap;
        heap_.begin = static_cast<uint32_t>(cap - size_);
        cap_ = static_cast<uint32_t>(cap);
    }

    void release()
    {
        if (cap_)
            std::free(heap_.ptr);
        cap_ = 0;
    }

    void take(FrontList &o)
    {
        size_ = o.size_;
        cap_ = o.cap_;
        if (cap_)
            heap_ = o.heap_;
        else
            std::memcpy(inline_, o.inline_, size_ * sizeof(T));
        o.cap_ = 0;
        o.size_ = 0;
    }

    // On the heap the entries start at begin, leaving room at the front;
    // that index shares the inline room, so a list of two pointers takes
    // 24 bytes (a box's two lists and its element fill one cache line).
    struct Heap {
        T *ptr;
        uint32_t begin;
    };
    union {
        T inline_[N];
        Heap heap_;
    };
    uint32_t size_ = 0;
    uint32_t cap_ = 0; // 0: the entries are inline
};

/* A FrontList whose entries each carry a 32-bit tag, kept in an array of
 * their own in the same order: data() stays the contiguous list a caller
 * reads, and a search by tag reads no entry's target. The first N entries
 * live inline; a longer list moves to the heap. Pointers are valid until
 * the next change. T trivially copyable. */
template <class T, size_t N>
class TaggedFrontList {
    static_assert(N >= 1, "at least one inline entry");
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");
    static_assert(alignof(T) >= alignof(uint32_t), "the tags follow the entries in a block");

public:
    TaggedFrontList() = default;
    TaggedFrontList(const TaggedFrontList &) = delete;
    TaggedFrontList &operator=(const TaggedFrontList &) = delete;
    TaggedFrontList(TaggedFrontList &&o) noexcept { take(o); }
    TaggedFrontList &operator=(TaggedFrontList &&o) noexcept
    {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~TaggedFrontList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The entries the storage holds (inline: N).
    size_t capacity() const { return cap_ ? cap_ : N; }
    T *data() { return cap_ ? heap_.items + heap_.begin : in_.items; }
    const T *data() const { return cap_ ? heap_.items + heap_.begin : in_.items; }
    const uint32_t *tags() const { return cap_ ? heap_.tags + heap_.begin : in_.tags; }
    T *begin() { return data(); }
    T *end() { return data() + size_; }
    const T *begin() const { return data(); }
    const T *end() const { return data() + size_; }

    /* Adds an entry before the first. Throws std::bad_alloc when the list
     * cannot grow. */
    void push_front(T t, uint32_t tag)
    {
        if (!cap_ && size_ < N) {
            std::memmove(in_.items + 1, in_.items, size_ * sizeof(T));
            std::memmove(in_.tags + 1, in_.tags, size_ * sizeof(uint32_t));
            in_.items[0] = t;
            in_.tags[0] = tag;
            size_++;
            return;
        }
        if (!cap_ || heap_.begin == 0)
            grow();
        const uint32_t b = --heap_.begin;
        heap_.items[b] = t;
        heap_.tags[b] = tag;
        size_++;
    }

    /* The place of the first entry equal to t, or size() when none is. */
    size_t find(T t) const
    {
        const T *d = data();
        size_t i = 0;
        while (i < size_ && !(d[i] == t))
            i++;
        return i;
    }
    bool contains(T t) const { return find(t) < size_; }

    /* Removes the first entry equal to t; false when there is none. */
    bool erase(T t)
    {
        const size_t i = find(t);
        if (i == size_)
            return false;
        T *d = data();
        uint32_t *g = mutable_tags();
        if (cap_ && i < size_ / 2) {
            // Nearer the front: shift the front part back by one.
            std::memmove(d + 1, d, i * sizeof(T));
            std::memmove(g + 1, g, i * sizeof(uint32_t));
            heap_.begin++;
        } else {
            const size_t rest = size_ - i - 1;
            std::memmove(d + i, d + i + 1, rest * sizeof(T));
            std::memmove(g + i, g + i + 1, rest * sizeof(uint32_t));
        }
        size_--;
        return true;
    }

    /* Empties the list and gives back its storage. */
    void clear()
    {
        release();
        size_ = 0;
    }

private:
    uint32_t *mutable_tags() { return cap_ ? heap_.tags + heap_.begin : in_.tags; }

    void grow()
    {
        // As FrontList::grow: room freed at the back is taken back first.
        if (cap_ && size_ <= cap_ / 2) {
            const uint32_t at = cap_ - size_;
            std::memmove(heap_.items + at, heap_.items + heap_.begin, size_ * sizeof(T));
            std::memmove(heap_.tags + at, heap_.tags + heap_.begin, size_ * sizeof(uint32_t));
            heap_.begin = at;
            return;
        }
        const size_t cap = cap_ ? size_t{cap_} * 2 : 4 * N;
        if (cap > UINT32_MAX / 2)
            throw std::bad_alloc();
        auto *block = static_cast<char *>(std::malloc(cap * (sizeof(T) + sizeof(uint32_t))));
        if (!block)
            throw std::bad_alloc();
        // The entries, then their tags, in one block; both go to the back,
        // leaving the new room at the front.
        auto *items = reinterpret_cast<T *>(block);
        auto *tags = reinterpret_cast<uint32_t *>(block + cap * sizeof(T));
        const size_t at = cap - size_;
        std::memcpy(items + at, data(), size_ * sizeof(T));
        std::memcpy(tags + at, this->tags(), size_ * sizeof(uint32_t));
        release();
        heap_.items = items;
        heap_.tags = tags;
        heap_.begin = static_cast<uint32_t>(at);
        cap_ = static_cast<uint32_t>(cap);
    }

    void release()
    {
        if (cap_)
            std::free(heap_.items);
        cap_ = 0;
    }

    void take(TaggedFrontList &o)
    {
        size_ = o.size_;
        cap_ = o.cap_;
        if (cap_) {
            heap_ = o.heap_;
        } else {
            std::memcpy(in_.items, o.in_.items, size_ * sizeof(T));
            std::memcpy(in_.tags, o.in_.tags, size_ * sizeof(uint32_t));
        }
        o.cap_ = 0;
        o.size_ = 0;
    }

    // Inline, two pointers and their tags take the room of the heap's two
    // pointers and start: a box's two lists and its element still fill one
    // cache line.
    struct Inline {
        T items[N];
        uint32_t tags[N];
    };
    struct Heap {
        T *items;
        uint32_t *tags;
        uint32_t begin;
    };
    union {
        Inline in_;
        Heap heap_;
    };
    uint32_t size_ = 0;
    uint32_t cap_ = 0; // 0: the entries are inline
};

} // namespace kiv_patcher

#endif
