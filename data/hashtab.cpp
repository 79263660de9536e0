#include "data/hashtab.h"
#include "data/hashtab_internal.h"
#include "data/linklist_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/direct_methods.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/prefetch.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"

using kiv_containers::EarlyKind;

namespace {

/* A function as a message-list entry; dispatch calls it through the type
 * its argument codes give. The detour through void (*)(void) says the cast
 * is meant. */
using kiv::as_method;

std::atomic<kivclass *> s_hashtab_class{nullptr};
std::atomic<kivclass *> s_entry_class{nullptr};

symbol *sym_entry_new()
{
    static symbol *s = gensym("hashtab_entry_new");
    return s;
}

symbol *sym_entry_free()
{
    static symbol *s = gensym("hashtab_entry_free");
    return s;
}

symbol *sym_free()
{
    static symbol *s = gensym("hashtab_free");
    return s;
}

constexpr long kKeepValue = HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_DATA;
constexpr long kNoMessages = HASHTAB_FLAG_DATA | HASHTAB_FLAG_MEMORY;

/* Holds a bucket list's mutex unless the list is read-only. The table's
 * code works on a bucket's elements directly under it, calling no locking
 * list operation of the same bucket meanwhile. */
class BucketGuard {
public:
    explicit BucketGuard(_linklist *b)
        : m_(b->readonly ? nullptr : kiv_containers::list_mutex(b))
    {
        if (m_)
            systhread_mutex_lock(m_);
    }
    ~BucketGuard()
    {
        if (m_)
            systhread_mutex_unlock(m_);
    }
    BucketGuard(const BucketGuard &) = delete;
    BucketGuard &operator=(const BucketGuard &) = delete;

private:
    kiv_mutex m_;
};

/* What walks and removals on different threads share, kept in a hidden
 * header in front of the slot array (the table record keeps its layout).
 * A value or entry taken out while a walk runs may still be in use by that
 * walk's step on another thread: it is set aside and released when the
 * last walk of the table ends. */
struct SetAside {
    void *obj;           /* a value, or an entry (entry set) */
    long flags;          /* release flags of a value */
    bool entry;
    bool clear_value;    /* an entry's value is not released (chuckkey) */
};

/* A mutex in one word, for the table's walk count and set-aside list:
 * 0 free, 1 held, 2 held with a thread perhaps waiting (woken at the
 * unlock). Like std::mutex it promises waiters no order. It is held for a
 * few instructions at a time, so that a word in the table's one line does
 * the work of a 40-byte std::mutex. */
class WordMutex {
public:
    void lock()
    {
        uint32_t c = 0;
        if (s_.compare_exchange_strong(c, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return;
        if (c != 2)
            c = s_.exchange(2, std::memory_order_acquire);
        while (c != 0) {
            s_.wait(2, std::memory_order_relaxed);
            c = s_.exchange(2, std::memory_order_acquire);
        }
    }
    void unlock()
    {
        if (s_.exchange(0, std::memory_order_release) == 2)
            s_.notify_one();
    }

private:
    std::atomic<uint32_t> s_{0};
};

/* The resize lock in one word: the count of steps holding it shared, the
 * writer bit while a growth holds it, and a bit saying a step waits for
 * that growth to end. A growth only ever tries the lock (it never waits),
 * so shared holders are never held back by a writer in line, and a thread
 * may take it shared again while it holds it (a walk's function storing
 * into the table it walks). */
class ResizeWord {
public:
    void lock_shared()
    {
        uint32_t v = w_.load(std::memory_order_relaxed);
        for (;;) {
            if (!(v & kWriter)) {
                if (w_.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                    return;
                continue;
            }
            if (!(v & kWaiting)
                && !w_.compare_exchange_weak(v, v | kWaiting, std::memory_order_relaxed,
                                             std::memory_order_relaxed))
                continue;
            w_.wait(v | kWaiting, std::memory_order_relaxed);
            v = w_.load(std::memory_order_relaxed);
        }
    }
    void unlock_shared() { w_.fetch_sub(1, std::memory_order_release); }
    bool try_lock()
    {
        uint32_t v = 0;
        return w_.compare_exchange_strong(v, kWriter, std::memory_order_acquire,
                                          std::memory_order_relaxed);
    }
    void unlock()
    {
        if (w_.exchange(0, std::memory_order_release) & kWaiting)
            w_.notify_all();
    }

private:
    // The top two bits: a shared count reaching them would need a
    // thousand million threads in steps on one table at once.
    static constexpr uint32_t kWriter = 1u << 31;
    static constexpr uint32_t kWaiting = 1u << 30;
    std::atomic<uint32_t> w_{0};
};

/* What few tables ever need, made on its first need: values set aside
 * during walks, and the blocks of a grown table. */
struct TableRare {
    std::vector<SetAside> later;  /* under the table's mutex */
    void *grown = nullptr;        /* the slot block in use once grown */
    /* Blocks replaced by a later growth. A thread may have read the old
     * slot pointer just before the growth and still reach for its header,
     * so they stay until the table goes (together less than the block in
     * use, since each growth doubles). */
    std::vector<void *> retired;
};

/* Tables of up to this many slots keep a mask of the slots that may hold
 * a bucket (the bits of one 64-bit word), so that a walk or a free reads
 * only those slots; larger tables scan every slot. */
constexpr atom_long kMaskSlots = 64;

/* The table's shared record, kept within one cache line with the slot
 * array's header: every table has one (an object's three-slot extension
 * store too), so what only some tables need lives in TableRare. */
struct TableShared {
    WordMutex mutex;
    /* Held shared by every step on the buckets of a table that is not
     * read-only, exclusively while the table grows. */
    ResizeWord resize;
    std::atomic<int> walkers{0};  /* changed under mutex; read anywhere */
    /* Every slot was emptied by a chuck that frees the table next: its
     * free has no bucket to look for. A bucket made later (a table whose
     * free was refused and that is used on) clears it. */
    std::atomic<bool> emptied{false};
    std::atomic<atom_long> entries{0};  /* entries stored, for growing */
    /* Bit i: slot i may hold a bucket (tables of up to kMaskSlots slots).
     * Set after a bucket is installed, cleared before buckets are taken
     * out, so that a slot holding a bucket always has its bit once the
     * store that made it is done. */
    std::atomic<uint64_t> occupied{0};
    std::atomic<TableRare *> rare{nullptr};  /* made on first need */
};

/* In front of every slot array: the table's shared record. The first
 * array lives in one block with that record; a grown array has a block of
 * its own. */
struct SlotsHeader {
    TableShared *shared;
};

constexpr size_t kHeaderSize = sizeof(TableShared) + sizeof(SlotsHeader);
static_assert(kHeaderSize <= kiv::kCacheLineBytes,
              "the shared record and slot header fit one cache line");
static_assert(kHeaderSize % 16 == 0, "the slots stay 16-byte aligned");

/* A slot array larger than this cannot be sized in a long. */
constexpr atom_long kMaxSlots =
    (LONG_MAX - (atom_long)kHeaderSize) / (atom_long)sizeof(_linklist *);

/* A table grows when its entries pass this many per slot: few enough that
 * a bucket stays within a cache line or two of elements. */
constexpr atom_long kGrowLoad = 2;

/* The slot array pointer, read whole: a growth on another thread replaces
 * it while steps read it to find the resize lock. */
_linklist **slots_of(const _hashtab *x)
{
    return std::atomic_ref<_linklist **>(const_cast<_hashtab *>(x)->slots)
        .load(std::memory_order_acquire);
}

TableShared *shared_of(_hashtab *x)
{
    return (reinterpret_cast<SlotsHeader *>(slots_of(x)) - 1)->shared;
}

/* The table's rare record, made when absent; null when memory cannot be
 * had. Two threads making it at once keep the first. */
TableRare *rare_for(TableShared *sh)
{
    TableRare *r = sh->rare.load(std::memory_order_acquire);
    if (r)
        return r;
    auto *made = new (std::nothrow) TableRare;
    if (!made)
        return nullptr;
    if (sh->rare.compare_exchange_strong(r, made, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
        return made;
    delete made;
    return r;
}

/* A zeroed slot array of count slots behind a fresh shared record; null
 * when memory cannot be had. */
_linklist **slots_new(atom_long count)
{
    auto *base = static_cast<char *>(
        kiv::record_newclear((long)(kHeaderSize + (size_t)count * sizeof(_linklist *))));
    if (!base)
        return nullptr;
    auto *sh = new (base) TableShared;
    reinterpret_cast<SlotsHeader *>(base + sizeof(TableShared))->shared = sh;
    return reinterpret_cast<_linklist **>(base + kHeaderSize);
}

/* Frees a first slot block (its shared record, the rare record and the
 * blocks of any growth). */
void slots_block_free(_linklist **first)
{
    TableShared *sh = (reinterpret_cast<SlotsHeader *>(first) - 1)->shared;
    if (TableRare *r = sh->rare.load(std::memory_order_acquire)) {
        if (r->grown)
            sysmem_freeptr(r->grown);
        for (void *block : r->retired)
            sysmem_freeptr(block);
        delete r;
    }
    sh->~TableShared();
    sysmem_freeptr(sh);
}

void slots_free(_hashtab *x)
{
    // A grown table's slots point into a later block; the shared record
    // leads the first one.
    slots_block_free(reinterpret_cast<_linklist **>(
        reinterpret_cast<char *>(shared_of(x)) + kHeaderSize));
}

/* Makes the slot array of a table that has none yet, at its first store:
 * most tables of a large patcher (an object's extension store, a box's
 * attribute store) never get an entry. Two threads storing first at once
 * keep the first array made. False when memory cannot be had. */
bool slots_install(_hashtab *x)
{
    // The count does not change while the table has no slots: only a
    // growth changes it, and a growth needs entries.
    _linklist **made = slots_new(x->slotcount);
    if (!made)
        return false;
    std::atomic_ref<_linklist **> slots(x->slots);
    if (x->readonly) {
        // Used by one thread at a time: nobody races for the array.
        slots.store(made, std::memory_order_release);
        return true;
    }
    _linklist **expected = nullptr;
    if (!slots.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        slots_block_free(made);
    return true;
}

/* Marks slot i as holding a bucket. A read-only table is used by one
 * thread at a time and skips the locked instruction. */
void mark_slot(_hashtab *x, TableShared *sh, atom_long i)
{
    if (x->slotcount > kMaskSlots)
        return;
    const uint64_t bit = uint64_t(1) << i;
    if (x->readonly)
        sh->occupied.store(sh->occupied.load(std::memory_order_relaxed) | bit,
                           std::memory_order_relaxed);
    else
        sh->occupied.fetch_or(bit, std::memory_order_release);
}

/* The first slot at or after i that may hold a bucket: i itself for a
 * table too large for the mask, the slot count when none is left. The
 * mask is read afresh at each call, so a walk meets a bucket that its own
 * function made in a later slot, as a scan of every slot does. */
atom_long next_slot(_hashtab *x, TableShared *sh, atom_long i)
{
    const atom_long count = x->slotcount;
    if (count > kMaskSlots || i >= count)
        return i;
    const uint64_t m = sh->occupied.load(std::memory_order_acquire) & (~uint64_t(0) << i);
    return m ? (atom_long)std::countr_zero(m) : count;
}

/* Holds the table's resize lock shared for one step on its buckets, unless
 * the table is read-only (whose user touches it from one thread). */
class StepGuard {
public:
    explicit StepGuard(_hashtab *x)
        : sh_(x && slots_of(x) && !x->readonly ? shared_of(x) : nullptr)
    {
        if (sh_)
            sh_->resize.lock_shared();
    }
    ~StepGuard()
    {
        if (sh_)
            sh_->resize.unlock_shared();
    }
    StepGuard(const StepGuard &) = delete;
    StepGuard &operator=(const StepGuard &) = delete;

private:
    TableShared *sh_;
};

/* Slots are read and installed atomically: a first store into an empty
 * slot may race with stores and lookups on other threads. */
_linklist *slot_load(_hashtab *x, atom_long i)
{
    return std::atomic_ref<_linklist *>(x->slots[i]).load(std::memory_order_acquire);
}

atom_long slot_of(const _hashtab *x, const void *key)
{
    return (atom_long)((uint64_t)(uintptr_t)key % (uint64_t)x->slotcount);
}

_linklist *bucket_of(_hashtab *x, const void *key)
{
    return slot_load(x, slot_of(x, key));
}

/* Puts a bucket made by this thread into slot i. A read-only table is used
 * by one thread at a time: no other store can race for the slot. False
 * when another thread's bucket got there first (the made list is then
 * the caller's still). */
bool install_bucket(_hashtab *x, atom_long i, _linklist *made)
{
    TableShared *sh = shared_of(x);
    if (sh->emptied.load(std::memory_order_relaxed))
        sh->emptied.store(false, std::memory_order_relaxed);
    std::atomic_ref<_linklist *> slot(x->slots[i]);
    if (x->readonly) {
        made->readonly = 1;
        slot.store(made, std::memory_order_release);
    } else {
        _linklist *expected = nullptr;
        if (!slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return false;
    }
    mark_slot(x, sh, i);
    return true;
}

/* The bucket of key, made on the first store into its slot. When two
 * threads make it at once, the loser drops its list and uses the winner's.
 * Null when no list can be made. */
_linklist *bucket_for_store(_hashtab *x, const void *key)
{
    atom_long i = slot_of(x, key);
    _linklist *b = slot_load(x, i);
    if (b)
        return b;
    _linklist *made = linklist_new();
    if (!made)
        return nullptr;
    if (install_bucket(x, i, made))
        return made;
    linklist_chuck(made);
    return slot_load(x, i);
}

/* A new entry of key holding value, appended to bucket b, which no other
 * thread can reach yet or whose lock the caller holds. Null when it cannot
 * be made: the caller's value is then not released. */
_hashtab_entry *append_entry(_hashtab *x, _linklist *b, symbol *key, void *value, long flags)
{
    _hashtab_entry *entry = hashtab_entry_new(key, value);
    if (!entry)
        return nullptr;
    entry->flags = flags;
    entry->owner = x;
    if (linklist_append_nolock(b, entry) < 0) {
        entry->value = nullptr;
        kiv_containers::release_object(entry);
        return nullptr;
    }
    return entry;
}

/* How a first store into an empty slot went. */
enum class FirstStore { stored, slot_taken, no_list, no_entry };

/* The first store into an empty slot: the bucket is made already holding
 * the new entry and only then put into the slot, so no other thread can
 * reach it half made and the store takes no lock. A bucket's mutex is then
 * made at the first step that locks it, if any ever does: most tables of
 * class set-up (attributes of attributes, method tables) get one entry a
 * slot and are not read until much later, and a mutex per bucket was a
 * tenth of the memory start-up touched. slot_taken when another store
 * filled the slot first: nothing was changed, the store goes the usual
 * way. */
FirstStore store_into_new_bucket(_hashtab *x, atom_long i, symbol *key, void *value,
                                 long flags)
{
    _linklist *made = linklist_new();
    if (!made)
        return FirstStore::no_list;
    _hashtab_entry *entry = append_entry(x, made, key, value, flags);
    if (!entry) {
        kiv_containers::release_object(made);
        return FirstStore::no_entry;
    }
    if (install_bucket(x, i, made))
        return FirstStore::stored;
    // Lost the slot: nobody saw the entry or its list. The caller's value
    // is not theirs to release.
    entry->value = nullptr;
    kiv_containers::release_object(entry);
    linklist_chuck(made);
    return FirstStore::slot_taken;
}

/* Adds delta to the table's entry count; answers the new count. A
 * read-only table is used by one thread at a time and skips the locked
 * instruction. */
atom_long count_entry(_hashtab *x, atom_long delta)
{
    std::atomic<atom_long> &entries = shared_of(x)->entries;
    if (x->readonly) {
        const atom_long n = entries.load(std::memory_order_relaxed) + delta;
        entries.store(n, std::memory_order_relaxed);
        return n;
    }
    return entries.fetch_add(delta) + delta;
}

/* The element of the bucket holding the entry of key (lock held). */
linklistelem *find_key(_linklist *b, const void *key)
{
    for (linklistelem *e = b->head; e; e = e->next) {
        auto *entry = static_cast<_hashtab_entry *>(e->thing);
        if (entry && entry->key == key)
            return e;
    }
    return nullptr;
}

bool is_object(void *v)
{
    return v && static_cast<object *>(v)->magic == OB_MAGIC;
}

/* Releases a value the table owns under the given (table | entry) flags.
 * Replacement uses object_free, removal freeobject. Values without the
 * magic word are left alone, unless they are early tables or lists. */
void release_value(void *v, long flags, bool replacement)
{
    if (!v || (flags & kKeepValue))
        return;
    if (flags & HASHTAB_FLAG_MEMORY) {
        sysmem_freeptr(v);
    } else if (is_object(v)) {
        if (replacement)
            object_free(v);
        else
            freeobject(v);
    } else {
        kiv_containers::release_if_early(v);
    }
}

/* Entry fields a walk's step on another thread may read while a store or
 * a removal changes them are read and written whole. */
template <class T>
T load_field(T &f)
{
    return std::atomic_ref<T>(f).load(std::memory_order_acquire);
}

template <class T>
void store_field(T &f, T v)
{
    std::atomic_ref<T>(f).store(v, std::memory_order_release);
}

void release_set_aside(const std::vector<SetAside> &items)
{
    for (const SetAside &a : items) {
        if (!a.entry) {
            release_value(a.obj, a.flags, true);
            continue;
        }
        auto *e = static_cast<_hashtab_entry *>(a.obj);
        if (a.clear_value)
            e->value = nullptr;
        kiv_containers::release_object(e);
    }
}

/* Keeps a replaced value or a removed entry until the table's last walk
 * ends. False (nothing kept) when no walk runs: the caller releases it now.
 * A walk that starts later cannot reach it: it was replaced or unlinked
 * under its bucket's lock before this check. */
bool set_aside(_hashtab *x, const SetAside &a)
{
    TableShared *sh = shared_of(x);
    if (sh->walkers.load() == 0)
        return false;
    std::lock_guard lock(sh->mutex);
    if (sh->walkers.load() == 0)
        return false;
    // Without memory for the record or the list, the value is released at
    // once, as before walks were counted.
    TableRare *r = rare_for(sh);
    if (!r)
        return false;
    try {
        r->later.push_back(a);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

/* Counts a walk of the table for its lifetime; the last walk to end
 * releases what was set aside meanwhile. */
class TableWalk {
public:
    explicit TableWalk(_hashtab *x) : sh_(x && slots_of(x) ? shared_of(x) : nullptr)
    {
        if (sh_) {
            // Counted under the resize lock: a table never grows under a
            // walk, which reads its slots unguarded.
            StepGuard step(x);
            std::lock_guard lock(sh_->mutex);
            sh_->walkers.fetch_add(1);
        }
    }
    ~TableWalk()
    {
        if (!sh_)
            return;
        std::vector<SetAside> items;
        {
            std::lock_guard lock(sh_->mutex);
            if (sh_->walkers.fetch_sub(1) == 1)
                if (TableRare *r = sh_->rare.load(std::memory_order_acquire))
                    items.swap(r->later);
        }
        release_set_aside(items);
    }
    TableWalk(const TableWalk &) = delete;
    TableWalk &operator=(const TableWalk &) = delete;

private:
    TableShared *sh_;
};

void notify(_hashtab *x, symbol *msg, void *data)
{
    // A table made before its class has no header yet: nobody can be
    // attached to it.
    if (x->ob.messlist)
        object_notify(&x->ob, msg, data);
}

/* Every bucket list, in slot order. Lists are taken one at a time. */
template <class F>
void for_each_bucket(_hashtab *x, F f)
{
    if (!x || !slots_of(x))
        return;
    StepGuard step(x);
    TableShared *sh = shared_of(x);
    for (atom_long i = next_slot(x, sh, 0); i < x->slotcount; i = next_slot(x, sh, i + 1))
        if (_linklist *b = slot_load(x, i))
            f(b);
}

/* An entry kept by its element flags (hashtab_keyflags with 1 or 2)
 * outlives its table: it must not point at it any more. */
void disown_kept_entries(_linklist *b)
{
    BucketGuard g(b);
    for (linklistelem *e = b->head; e; e = e->next)
        if (e->thing && (e->flags & kKeepValue))
            static_cast<_hashtab_entry *>(e->thing)->owner = nullptr;
}

/* Takes the bucket of slot i out and frees it (a step on the table). */
void free_bucket(_hashtab *x, atom_long i)
{
    // An empty slot is passed over without a locked instruction; a bucket
    // installed just after the look is one installed after the free, as it
    // would be after the exchange.
    if (!slot_load(x, i))
        return;
    _linklist *b = std::atomic_ref<_linklist *>(x->slots[i]).exchange(nullptr);
    if (b) {
        disown_kept_entries(b);
        kiv_containers::release_object(b);
    }
}

/* Frees every bucket list, leaving the slots empty. */
void free_buckets(_hashtab *x)
{
    if (!slots_of(x) || shared_of(x)->emptied.load(std::memory_order_relaxed))
        return;
    StepGuard step(x);
    TableShared *sh = shared_of(x);
    sh->entries.store(0);
    if (x->slotcount <= kMaskSlots) {
        // The mask is cleared before the buckets go: a bucket installed
        // meanwhile sets its bit again and is one installed after the free.
        for (uint64_t m = sh->occupied.exchange(0, std::memory_order_acq_rel); m; m &= m - 1)
            free_bucket(x, std::countr_zero(m));
        return;
    }
    for (atom_long i = 0; i < x->slotcount; i++)
        free_bucket(x, i);
}

/* Doubles the slots of a table that has passed its load, moving every
 * element to its new bucket. Skipped (to be tried at a later store) while
 * another thread steps on the table or a walk runs, and when memory runs
 * short: the table then keeps working at its present size. */
void grow(_hashtab *x)
{
    TableShared *sh = shared_of(x);
    std::unique_lock lock(sh->resize, std::defer_lock);
    if (!x->readonly && !lock.try_lock())
        return;
    if (sh->walkers.load() != 0)
        return;
    const atom_long old_count = x->slotcount;
    if (sh->entries.load() <= kGrowLoad * old_count || old_count > (kMaxSlots - 1) / 2)
        return;
    const atom_long count = old_count * 2 + 1;
    auto *block = static_cast<char *>(
        kiv::record_newclear((long)(sizeof(SlotsHeader) + (size_t)count * sizeof(_linklist *))));
    if (!block)
        return;
    reinterpret_cast<SlotsHeader *>(block)->shared = sh;
    auto **slots = reinterpret_cast<_linklist **>(block + sizeof(SlotsHeader));
    _linklist **old = x->slots;
    // Every bucket is made before anything moves, so that a failure
    // leaves the table as it was.
    bool made = true;
    for (atom_long i = 0; i < old_count && made; i++) {
        for (linklistelem *e = old[i] ? old[i]->head : nullptr; e && made; e = e->next) {
            auto *entry = static_cast<_hashtab_entry *>(e->thing);
            atom_long j = (atom_long)((uint64_t)(uintptr_t)(entry ? entry->key : nullptr)
                                      % (uint64_t)count);
            if (!slots[j] && !(slots[j] = linklist_new()))
                made = false;
            else if (x->readonly)
                slots[j]->readonly = 1;
        }
    }
    // The record of the grown blocks, and room in it for the block this
    // growth retires, are taken before anything moves, so that running
    // short of memory leaves the table as it was.
    TableRare *r = made ? rare_for(sh) : nullptr;
    if (!r) {
        made = false;
    } else if (r->grown) {
        try {
            r->retired.reserve(r->retired.size() + 1);
        } catch (const std::bad_alloc &) {
            made = false;
        }
    }
    if (!made) {
        for (atom_long j = 0; j < count; j++)
            if (slots[j])
                linklist_chuck(slots[j]);
        sysmem_freeptr(block);
        return;
    }
    for (atom_long i = 0; i < old_count; i++) {
        _linklist *b = old[i];
        if (!b)
            continue;
        for (linklistelem *e = b->head; e;) {
            linklistelem *next = e->next;
            auto *entry = static_cast<_hashtab_entry *>(e->thing);
            _linklist *nb = slots[(uint64_t)(uintptr_t)(entry ? entry->key : nullptr)
                                  % (uint64_t)count];
            e->prev = nb->tail;
            e->next = nullptr;
            if (nb->tail)
                nb->tail->next = e;
            else
                nb->head = e;
            nb->tail = e;
            nb->count++;
            e = next;
        }
        b->head = b->tail = b->cursor = b->current = nullptr;
        b->count = 0;
        linklist_chuck(b);
    }
    if (r->grown)
        r->retired.push_back(r->grown);  // room reserved before the move
    if (count <= kMaskSlots) {
        // No step runs on the table (or it is read-only): the mask is
        // made anew for the new slots.
        uint64_t mask = 0;
        for (atom_long j = 0; j < count; j++)
            if (slots[j])
                mask |= uint64_t(1) << j;
        sh->occupied.store(mask, std::memory_order_relaxed);
    }
    std::atomic_ref<_linklist **>(x->slots).store(slots, std::memory_order_release);
    x->slotcount = count;
    r->grown = block;
}

/* What a store changed, for the release and the notification after it. */
struct Stored {
    void *old = nullptr;  /* the value replaced, if any */
    long oldflags = 0;    /* the replaced entry's flags */
    long entryflags = 0;  /* the stored entry's flags */
    bool full = false;    /* the table passed its load */
};

/* The store into the bucket of key, made empty first when the slot has
 * none, under the bucket's lock (and a step on the table, held by the
 * caller). 0; -1 when the entry cannot be made; 1 when no bucket can. */
long store_locked(_hashtab *x, symbol *key, void *value, long flags, bool safe, Stored &out)
{
    _linklist *b = bucket_for_store(x, key);
    if (!b)
        return 1;
    BucketGuard g(b);
    if (linklistelem *el = find_key(b, key)) {
        auto *entry = static_cast<_hashtab_entry *>(el->thing);
        if (!safe) {
            out.old = entry->value;
            out.oldflags = entry->flags;
            store_field(entry->flags, (atom_long)flags);
        }
        store_field(entry->value, value);
        out.entryflags = entry->flags;
        return 0;
    }
    _hashtab_entry *entry = append_entry(x, b, key, value, safe ? 0 : flags);
    if (!entry)
        return -1;
    out.entryflags = entry->flags;
    out.full = count_entry(x, 1) > kGrowLoad * x->slotcount;
    return 0;
}

kiv_err store(_hashtab *x, symbol *key, void *value, long flags, bool safe)
{
    if (!x || (!slots_of(x) && !slots_install(x)))
        return -1;
    Stored done;
    {
        StepGuard step(x);
        const atom_long i = slot_of(x, key);
        FirstStore first = slot_load(x, i)
                               ? FirstStore::slot_taken
                               : store_into_new_bucket(x, i, key, value, safe ? 0 : flags);
        if (first == FirstStore::no_list)
            return 0;
        if (first == FirstStore::no_entry)
            return -1;
        if (first == FirstStore::stored) {
            done.entryflags = safe ? 0 : flags;
            done.full = count_entry(x, 1) > kGrowLoad * x->slotcount;
        } else if (long r = store_locked(x, key, value, flags, safe, done)) {
            return r < 0 ? -1 : 0;
        }
    }
    if (done.full)
        grow(x);
    // Released after the update, unlocked, and once: concurrent stores of
    // one key each release the value they replaced. Storing the value
    // already held releases nothing. A walk on another thread may be using
    // the old value: it then goes when the last walk ends.
    void *old = done.old;
    const long oldflags = done.oldflags;
    if (old != value && old && !((x->flags | oldflags) & kKeepValue)
        && !set_aside(x, SetAside{old, (long)(x->flags | oldflags), false, false}))
        release_value(old, x->flags | oldflags, true);
    if (!((x->flags | done.entryflags) & HASHTAB_FLAG_NONOTIFY))
        notify(x, sym_entry_new(), key);
    return 0;
}

/* Removes key: delete releases the value per the flags, chuck never. The
 * notification goes out before the removal, with the bucket unlocked. */
kiv_err remove_key(_hashtab *x, symbol *key, bool chuck)
{
    if (!x || !slots_of(x))
        return -1;
    _hashtab_entry *entry;
    long entryflags;
    {
        StepGuard step(x);
        _linklist *b = bucket_of(x, key);
        if (!b)
            return -1;
        BucketGuard g(b);
        linklistelem *el = find_key(b, key);
        if (!el)
            return -1;
        entry = static_cast<_hashtab_entry *>(el->thing);
        if (!chuck && ((x->flags | entry->flags) & kKeepValue))
            store_field(entry->value, (void *)nullptr);
        entryflags = entry->flags;
    }
    if (!((x->flags | entryflags) & HASHTAB_FLAG_NONOTIFY))
        notify(x, sym_entry_free(), key);
    kiv_containers::Removal r;
    {
        // The table may have grown meanwhile: the bucket is looked up again.
        StepGuard step(x);
        _linklist *b = bucket_of(x, key);
        if (!b)
            return 0;
        BucketGuard g(b);
        // Found again: a client may have removed the key meanwhile.
        linklistelem *el = b->head;
        while (el && !(el->thing == entry && entry->key == key))
            el = el->next;
        if (!el)
            return 0;
        count_entry(x, -1);
        if (el->flags & kKeepValue) {
            // Kept by whoever set the element flags: only disowned.
            if (chuck)
                store_field(entry->value, (void *)nullptr);
            store_field(entry->owner, (_hashtab *)nullptr);
            r = kiv_containers::take_locked(b, el, true);
        } else {
            // Unlinked without releasing the entry: a walk on another
            // thread may be in a step on it or its value.
            r = kiv_containers::take_locked(b, el, false);
            if (!set_aside(x, SetAside{entry, 0, true, chuck})) {
                if (chuck)
                    entry->value = nullptr;
                r.obj = entry;
                r.how = 1;  // freeobject, as the bucket releases its entries
            }
        }
    }
    kiv_containers::finish_removal(r);
    return 0;
}

/* Arguments of hashtab_methodall, for the walk of each bucket. */
struct Message {
    symbol *s;
    void *p[7];
};

long forward_entry(void *entry, void *arg)
{
    auto *m = static_cast<Message *>(arg);
    hashtab_entry_forward(static_cast<_hashtab_entry *>(entry), m->s, m->p[0], m->p[1],
                          m->p[2], m->p[3], m->p[4], m->p[5], m->p[6]);
    return 0;
}

struct ObjFun {
    hashtab_fun fn;
    void *arg;
};

long objfun_entry(void *entry, void *arg)
{
    auto *f = static_cast<ObjFun *>(arg);
    hashtab_entry_objfun(static_cast<_hashtab_entry *>(entry), f->fn, f->arg);
    return 0;
}

long null_entry(void *entry, void *)
{
    hashtab_entry_null(static_cast<_hashtab_entry *>(entry));
    return 0;
}

/* The entries of the table in slot and bucket order, as pointers taken
 * under each bucket's lock. */
std::vector<_hashtab_entry *> entries_of(_hashtab *x)
{
    std::vector<_hashtab_entry *> out;
    for_each_bucket(x, [&](_linklist *b) {
        BucketGuard g(b);
        for (linklistelem *e = b->head; e; e = e->next)
            if (e->thing)
                out.push_back(static_cast<_hashtab_entry *>(e->thing));
    });
    return out;
}

} // namespace

/* ---------------------------------------------------------------- class */

extern "C" long hashtab_initclass(void)
{
    if (s_hashtab_class.load())
        return 0;
    gensym("forward");
    gensym("objfun");

    kivclass *ec = class_new("hashtab_entry", as_method(hashtab_entry_new),
                             as_method(hashtab_entry_free), (long)sizeof(_hashtab_entry),
                             nullptr, A_CANT, 0);
    if (!ec)
        return -1;
    ec->flags |= CLASS_FLAG_NOZERO;
    class_addmethod(ec, as_method(hashtab_entry_forward), "forward", A_CANT, 0);
    class_addmethod(ec, as_method(hashtab_entry_objfun), "objfun", A_CANT, 0);

    kivclass *c = class_new("hashtab", as_method(hashtab_new), as_method(hashtab_free),
                            (long)sizeof(_hashtab), nullptr, A_CANT, 0);
    if (!c) {
        class_free(ec);
        return -1;
    }
    c->flags |= CLASS_FLAG_NOZERO;
    static const kiv::direct_method messages[] = {
        {"class_hashtab", as_method(method_true)},
        {"store", as_method(hashtab_store)},
        {"lookup", as_method(hashtab_lookup)},
        {"delete", as_method(hashtab_delete)},
        {"clear", as_method(hashtab_clear)},
        {"chuckkey", as_method(hashtab_chuckkey)},
        {"chuck", as_method(hashtab_chuck)},
        {"getsize", as_method(hashtab_getsize)},
        {"print", as_method(hashtab_print)},
        {"findfirst", as_method(hashtab_findfirst)},
        {"methodall", as_method(hashtab_methodall_imp)},
        {"funall", as_method(hashtab_funall)},
        {"funall_sorted", as_method(hashtab_funall_sorted)},
        {"objfunall", as_method(hashtab_objfunall)},
        {"getkeys", as_method(hashtab_getkeys)},
        {"readonly", as_method(hashtab_readonly)},
        {"flags", as_method(hashtab_flags)},
        {"getflags", as_method(hashtab_getflags)},
        {"storeflags", as_method(hashtab_storeflags)},
        {"lookupflags", as_method(hashtab_lookupflags)},
        {"lookupentry", as_method(hashtab_lookupentry)},
        {"keyflags", as_method(hashtab_keyflags)},
        {"getkeyflags", as_method(hashtab_getkeyflags)},
        {"tolinklist", as_method(hashtab_tolinklist)},
    };
    kiv::class_adddirectmethods(c, messages);

    symbol *nobox = gensym("nobox");
    class_register(nobox, ec);
    class_register(nobox, c);
    kiv::object_fastfree_class(ec);
    kiv::object_fastfree_class(c);
    kiv_containers::early_adopt(EarlyKind::entry, ec);
    kiv_containers::early_adopt(EarlyKind::table, c);
    s_entry_class.store(ec);
    s_hashtab_class.store(c);
    return 0;
}

/* ------------------------------------------------------- making, freeing */


extern "C" _hashtab *hashtab_new(atom_long slotcount)
{
    if (slotcount <= 0)
        slotcount = HASHTAB_DEFAULT_SLOTS;
    else if (slotcount % 2 == 0)
        slotcount++;  // an odd count spreads aligned pointers over more slots
    if (slotcount > kMaxSlots)
        return nullptr;
    kivclass *c = s_hashtab_class.load();
    auto *x = static_cast<_hashtab *>(
        c ? object_alloc(c) : kiv_containers::early_alloc(sizeof(_hashtab), EarlyKind::table));
    if (!x)
        return nullptr;
    // The class leaves instances unzeroed: every field is set here.
    x->slotcount = slotcount;
    x->readonly = 0;
    x->flags = 0;
    x->ext = nullptr;
    x->slots = nullptr;  // made at the first store
    return x;
}

namespace kiv_containers {

void table_prefetch(const _hashtab *x)
{
    if (!x)
        return;
    _linklist **slots = slots_of(x);
    if (!slots)
        return;
    // The first block holds the shared record and the slots together; a
    // grown table's shared record stays in that first block, which an
    // address computed from the grown slots misses (harmlessly: a prefetch
    // reads nothing). The slot count is not read (it changes under the
    // resize lock): one line of slots is what a removal from a small table
    // reads, and what the store of an object has.
    const char *base = reinterpret_cast<const char *>(slots) - kHeaderSize;
    constexpr size_t span = kHeaderSize + kiv::kCacheLineBytes;
    for (size_t at = 0; at < span; at += kiv::kCacheLineBytes)
        kiv::prefetch(base + at);
    kiv::prefetch(base + span - 1);
}

} // namespace kiv_containers

extern "C" void hashtab_free(_hashtab *x)
{
    if (!x)
        return;
    free_buckets(x);
    if (x->slots) {
        // No walk runs on a table being freed: what waits goes now.
        std::vector<SetAside> items;
        if (TableRare *r = shared_of(x)->rare.load(std::memory_order_acquire))
            items.swap(r->later);
        release_set_aside(items);
        slots_free(x);
    }
    x->slots = nullptr;
    if (!(x->flags & HASHTAB_FLAG_NONOTIFY))
        notify(x, sym_free(), nullptr);
}

extern "C" kiv_err hashtab_clear(_hashtab *x)
{
    if (!x)
        return -1;
    free_buckets(x);
    if (!(x->flags & HASHTAB_FLAG_NONOTIFY))
        notify(x, sym_free(), nullptr);
    return -1;
}

/* hashtab_funall(x, null_entry) for a read-only table no walk is on (its
 * user works on it from one thread, and is not inside a walk of it): the
 * bucket elements are gone through directly, without a walk record per
 * bucket. False, having done nothing, for any other table. */
static bool null_entries_private(_hashtab *x)
{
    _linklist **slots = slots_of(x);
    if (!slots || !x->readonly)
        return false;
    TableShared *sh = shared_of(x);
    if (sh->walkers.load() != 0)
        return false;
    for (atom_long i = next_slot(x, sh, 0); i < x->slotcount; i = next_slot(x, sh, i + 1)) {
        if (_linklist *b = slots[i]) {
            for (linklistelem *e = b->head; e; e = e->next)
                if (e->thing)
                    hashtab_entry_null(static_cast<_hashtab_entry *>(e->thing));
        }
    }
    return true;
}

/* hashtab_chuck's work for a read-only table no walk is on, used from one
 * thread, that has no extension store, so that nobody can be attached to
 * hear "hashtab_free" between the values being let go and the buckets
 * being freed: both in one pass, reading the buckets, their first elements
 * and their entries ahead in stages so that their cache misses overlap (a
 * freed document's tables are cold). False, having done nothing, for any
 * other table. */
static bool chuck_private(_hashtab *x)
{
    _linklist **slots = slots_of(x);
    if (!x->readonly)
        return false;
    if (!slots)
        return !object_obex_get(x);  // never stored into: nothing to let go
    TableShared *sh = shared_of(x);
    if (sh->walkers.load() != 0 || object_obex_get(x))
        return false;
    // The buckets of a batch of slots: a table small enough for the mask
    // is one batch of the slots it marks, and only their cache lines are
    // read (a freed document's tables are cold, most of their slots
    // empty); a larger table is read in batches of every slot.
    constexpr atom_long kBatch = 64;
    static_assert(kBatch >= kMaskSlots, "a masked table is one batch");
    _linklist *batch[kBatch];
    sh->entries.store(0, std::memory_order_relaxed);
    const bool masked = x->slotcount <= kMaskSlots;
    for (atom_long first = 0; first < x->slotcount; first += kBatch) {
        int n = 0;
        auto take = [&](atom_long i) {
            if (_linklist *b = slot_load(x, i)) {
                std::atomic_ref<_linklist *>(slots[i]).store(nullptr, std::memory_order_relaxed);
                kiv::prefetch(b);
                batch[n++] = b;
            }
        };
        if (masked) {
            for (uint64_t m = sh->occupied.load(std::memory_order_relaxed); m; m &= m - 1)
                take(std::countr_zero(m));
        } else {
            const atom_long end = std::min(first + kBatch, x->slotcount);
            for (atom_long i = first; i < end; i++)
                take(i);
        }
        for (int j = 0; j < n; j++)
            kiv::prefetch(batch[j]->head);
        for (int j = 0; j < n; j++)
            if (linklistelem *e = batch[j]->head)
                kiv::prefetch(e->thing);
        for (int j = 0; j < n; j++) {
            _linklist *b = batch[j];
            for (linklistelem *e = b->head; e; e = e->next) {
                if (auto *entry = static_cast<_hashtab_entry *>(e->thing)) {
                    hashtab_entry_null(entry);
                    if (e->flags & kKeepValue)
                        entry->owner = nullptr;
                }
            }
            kiv_containers::release_object(b);
        }
    }
    sh->occupied.store(0, std::memory_order_relaxed);
    sh->emptied.store(true, std::memory_order_relaxed);
    return true;
}

extern "C" kiv_err hashtab_chuck(_hashtab *x)
{
    if (!x)
        return -1;
    if (chuck_private(x)) {
        // Nothing can hear the notification: the table goes at once.
        kiv_containers::release_object(x);
        return -1;
    }
    if (!null_entries_private(x))
        hashtab_funall(x, null_entry, nullptr);
    if (!(x->flags & HASHTAB_FLAG_NONOTIFY))
        notify(x, sym_free(), nullptr);
    kiv_containers::release_object(x);
    return -1;
}

/* -------------------------------------------------------------- storing */

extern "C" kiv_err hashtab_storeflags(_hashtab *x, symbol *key, void *value, long flags)
{
    return store(x, key, value, flags, false);
}

extern "C" kiv_err hashtab_store(_hashtab *x, symbol *key, void *value)
{
    return store(x, key, value, 0, false);
}

extern "C" kiv_err hashtab_storelong(_hashtab *x, symbol *key, atom_long value)
{
    return store(x, key, (void *)(intptr_t)value, HASHTAB_FLAG_DATA, false);
}

extern "C" kiv_err hashtab_storesym(_hashtab *x, symbol *key, symbol *value)
{
    return store(x, key, value, HASHTAB_FLAG_DATA, false);
}

extern "C" kiv_err hashtab_store_safe(_hashtab *x, symbol *key, void *value)
{
    return store(x, key, value, 0, true);
}

/* -------------------------------------------------------------- looking up */

/* Reads the entry of key under its bucket's lock: read(entry). False when
 * the key is absent. */
template <class F>
static bool with_entry(_hashtab *x, const void *key, F read)
{
    if (!x || !slots_of(x))
        return false;
    StepGuard step(x);
    _linklist *b = bucket_of(x, key);
    if (!b)
        return false;
    BucketGuard g(b);
    linklistelem *el = find_key(b, key);
    if (!el)
        return false;
    read(static_cast<_hashtab_entry *>(el->thing), el);
    return true;
}

extern "C" kiv_err hashtab_lookup(_hashtab *x, symbol *key, void **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    return with_entry(x, key, [&](_hashtab_entry *e, linklistelem *) { *out = e->value; }) ? 0
                                                                                          : -1;
}

extern "C" kiv_err hashtab_lookuplong(_hashtab *x, symbol *key, atom_long *out)
{
    if (!out)
        return -1;
    *out = 0;
    return with_entry(x, key,
                      [&](_hashtab_entry *e, linklistelem *) { *out = (atom_long)(intptr_t)e->value; })
               ? 0
               : -1;
}

extern "C" kiv_err hashtab_lookupsym(_hashtab *x, symbol *key, symbol **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    return with_entry(x, key,
                      [&](_hashtab_entry *e, linklistelem *) { *out = static_cast<symbol *>(e->value); })
               ? 0
               : -1;
}

extern "C" kiv_err hashtab_lookupflags(_hashtab *x, symbol *key, void **value, long *flags)
{
    if (!value || !flags)
        return -1;
    *value = nullptr;
    *flags = 0;
    return with_entry(x, key,
                      [&](_hashtab_entry *e, linklistelem *) {
                          *value = e->value;
                          *flags = (long)e->flags;
                      })
               ? 0
               : -1;
}

extern "C" kiv_err hashtab_lookupentry(_hashtab *x, symbol *key, _hashtab_entry **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    return with_entry(x, key, [&](_hashtab_entry *e, linklistelem *) { *out = e; }) ? 0 : -1;
}

/* ------------------------------------------------------------- removing */

extern "C" kiv_err hashtab_delete(_hashtab *x, symbol *key)
{
    return remove_key(x, key, false);
}

extern "C" kiv_err hashtab_chuckkey(_hashtab *x, symbol *key)
{
    return remove_key(x, key, true);
}

/* ------------------------------------------------------------ whole table */

extern "C" atom_long hashtab_getsize(_hashtab *x)
{
    atom_long n = 0;
    // Each count is read under its bucket's lock: a walk on another thread
    // sweeps removed elements and lowers the count meanwhile.
    for_each_bucket(x, [&](_linklist *b) {
        BucketGuard g(b);
        n += b->count;
    });
    return n;
}

extern "C" kiv_err hashtab_getkeys(_hashtab *x, long *kc, symbol ***kv)
{
    if (!kc || !kv) {
        if (kc)
            *kc = 0;
        return -1;
    }
    const bool allocate = *kc == 0 || *kv == nullptr;
    if (!x) {
        *kc = 0;
        if (allocate)
            *kv = nullptr;
        return -1;
    }
    long limit = allocate ? (long)hashtab_getsize(x) : *kc;
    if (allocate) {
        *kv = limit > 0 ? static_cast<symbol **>(sysmem_newptr(limit * (long)sizeof(symbol *)))
                        : nullptr;
        if (!*kv)
            limit = 0;
    }
    long n = 0;
    symbol **keys = *kv;
    for_each_bucket(x, [&](_linklist *b) {
        BucketGuard g(b);
        for (linklistelem *e = b->head; e && n < limit; e = e->next)
            if (e->thing)
                keys[n++] = static_cast<_hashtab_entry *>(e->thing)->key;
    });
    *kc = n;
    return 0;
}

static _linklist *to_list(_hashtab *x, _linklist *list, bool values)
{
    if (!x)
        return list;
    std::vector<void *> items;
    for_each_bucket(x, [&](_linklist *b) {
        BucketGuard g(b);
        for (linklistelem *e = b->head; e; e = e->next)
            if (auto *entry = static_cast<_hashtab_entry *>(e->thing))
                items.push_back(values ? entry->value : entry);
    });
    if (items.empty())
        return list;
    if (!list && !(list = linklist_new()))
        return nullptr;
    for (void *item : items)
        linklist_append(list, item);
    return list;
}

extern "C" _linklist *hashtab_tolinklist(_hashtab *x, _linklist *list)
{
    return to_list(x, list, true);
}

extern "C" _linklist *hashtab_entriestolinklist(_hashtab *x, _linklist *list)
{
    return to_list(x, list, false);
}

extern "C" void hashtab_funall(_hashtab *x, hashtab_fun fn, void *arg)
{
    if (!fn)
        return;
    TableWalk walk(x);
    for_each_bucket(x, [&](_linklist *b) { linklist_funall(b, fn, arg); });
}

extern "C" kiv_err hashtab_funall_sorted(_hashtab *x, hashtab_fun fn, void *arg, linklist_cmp cmp)
{
    if (!x || !fn)
        return -1;
    TableWalk walk(x);
    _linklist *list = linklist_new();
    if (!list)
        return -1;
    for (_hashtab_entry *e : entries_of(x))
        linklist_append(list, e);
    if (cmp)
        linklist_sort(list, cmp);
    linklist_funall(list, fn, arg);
    linklist_chuck(list);
    return 0;
}

extern "C" void hashtab_objfunall(_hashtab *x, hashtab_fun fn, void *arg)
{
    if (!fn)
        return;
    ObjFun f{fn, arg};
    hashtab_funall(x, objfun_entry, &f);
}

extern "C" kiv_err hashtab_methodall_imp(_hashtab *x, symbol *s, void *p1, void *p2, void *p3,
                                         void *p4, void *p5, void *p6, void *p7)
{
    if (!x || !s)
        return -1;
    Message m{s, {p1, p2, p3, p4, p5, p6, p7}};
    hashtab_funall(x, forward_entry, &m);
    return 0;
}

// The arguments are read as pointer-size words whatever the caller passed
// (the unused ones are never looked at by the method); reading past the
// caller's arguments is not a fault to report.
extern "C" __attribute__((no_sanitize_address)) kiv_err hashtab_methodall(_hashtab *x, symbol *s, ...)
{
    void *p[7];
    va_list ap;
    va_start(ap, s);
    for (void *&a : p)
        a = va_arg(ap, void *);
    va_end(ap);
    return hashtab_methodall_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

extern "C" kiv_err hashtab_findfirst(_hashtab *x, void **out, linklist_test test, void *arg)
{
    if (out)
        *out = nullptr;
    if (!x || !slots_of(x) || !out || !test)
        return -1;
    StepGuard step(x);
    TableShared *sh = shared_of(x);
    for (atom_long i = next_slot(x, sh, 0); i < x->slotcount; i = next_slot(x, sh, i + 1)) {
        _linklist *b = slot_load(x, i);
        if (!b)
            continue;
        BucketGuard g(b);
        for (linklistelem *e = b->head; e; e = e->next) {
            auto *entry = static_cast<_hashtab_entry *>(e->thing);
            if (entry && test(entry->value, arg)) {
                *out = entry->value;
                return 0;
            }
        }
    }
    return -1;
}

extern "C" void hashtab_print(_hashtab *x)
{
    if (!x)
        return;
    // A table never stored into has its slots still to make: all empty.
    // Once made, the array stays, so the guard below then holds the table.
    const bool made = slots_of(x) != nullptr;
    StepGuard step(x);
    long total = 0;
    long used = 0;
    long most = 0;
    for (atom_long i = 0; made && i < x->slotcount; i++) {
        _linklist *b = slot_load(x, i);
        long n = b ? (long)linklist_getsize(b) : 0;
        if (!n)
            continue;
        post("slot[%ld] contains %ld entries", (long)i, n);
        total += n;
        used++;
        if (n > most)
            most = n;
    }
    post("total size is %ld entries", total);
    post("using %ld out of %ld slots", used, (long)x->slotcount);
    // An empty table divides 0 by 0: the average is NaN, printed as the
    // C locale prints it whatever the user's locale.
    char average[64];
    volatile double entries = (double)total;
    double value = entries / (double)used;
    auto r = std::to_chars(average, average + sizeof average - 1, value,
                           std::chars_format::fixed, 6);
    *r.ptr = '\0';
    post("average entries per non-empty slot is %s", average);
    post("maximum entries in a slot is %ld", most);
}

/* -------------------------------------------------------- flags, settings */

extern "C" void hashtab_readonly(_hashtab *x, long readonly)
{
    if (!x)
        return;
    x->readonly = readonly;
    for_each_bucket(x, [&](_linklist *b) {
        // A bucket never locked has no mutex, and the table is switched by
        // its one user: the flag is set without making a mutex only to
        // hold it once (registration switches every class's tables).
        if (!std::atomic_ref<kiv_mutex>(b->mutex).load(std::memory_order_acquire))
            std::atomic_ref<atom_long>(b->readonly).store(readonly, std::memory_order_release);
        else
            linklist_readonly(b, readonly);
    });
}

extern "C" void hashtab_flags(_hashtab *x, long flags)
{
    if (x)
        x->flags = flags;
}

extern "C" long hashtab_getflags(_hashtab *x)
{
    return x ? (long)x->flags : 0;
}

extern "C" kiv_err hashtab_keyflags(_hashtab *x, symbol *key, long flags)
{
    return with_entry(x, key,
                      [&](_hashtab_entry *e, linklistelem *el) {
                          store_field(e->flags, (atom_long)flags);
                          if (flags & kKeepValue)
                              el->flags = flags;
                      })
               ? 0
               : -1;
}

extern "C" long hashtab_getkeyflags(_hashtab *x, symbol *key)
{
    long flags = 0;
    with_entry(x, key, [&](_hashtab_entry *e, linklistelem *) { flags = (long)e->flags; });
    return flags;
}

/* ---------------------------------------------------------------- entries */

extern "C" _hashtab_entry *hashtab_entry_new(symbol *key, void *value)
{
    kivclass *c = s_entry_class.load();
    auto *x = static_cast<_hashtab_entry *>(
        c ? object_alloc(c)
          : kiv_containers::early_alloc(sizeof(_hashtab_entry), EarlyKind::entry));
    if (!x)
        return nullptr;
    x->key = key;
    x->value = value;
    x->flags = 0;
    x->owner = nullptr;
    return x;
}

extern "C" void hashtab_entry_free(_hashtab_entry *x)
{
    if (!x)
        return;
    long flags = x->flags | (x->owner ? x->owner->flags : 0);
    release_value(x->value, flags, false);
    x->value = nullptr;
    x->flags = 0;
    x->owner = nullptr;
}

extern "C" void hashtab_entry_forward(_hashtab_entry *x, symbol *s, void *p1, void *p2,
                                      void *p3, void *p4, void *p5, void *p6, void *p7)
{
    if (!x || !s)
        return;
    _hashtab *owner = load_field(x->owner);
    long flags = load_field(x->flags) | (owner ? owner->flags : 0);
    void *value = load_field(x->value);
    if (!(flags & kNoMessages) && is_object(value))
        object_method_imp(value, s, p1, p2, p3, p4, p5, p6, p7, nullptr);
}

extern "C" void hashtab_entry_objfun(_hashtab_entry *x, hashtab_fun fn, void *arg)
{
    if (!x || !fn)
        return;
    // A word or a memory block is no object, and reading a magic word from
    // it could fault.
    _hashtab *owner = load_field(x->owner);
    long flags = load_field(x->flags) | (owner ? owner->flags : 0);
    void *value = load_field(x->value);
    if (!(flags & kNoMessages) && is_object(value))
        fn(value, arg);
}

extern "C" void hashtab_entry_null(_hashtab_entry *x)
{
    if (x)
        x->value = nullptr;
}

extern "C" long hashtab_cmpfn(_hashtab_entry *x, hashtab_cmpfn_pair *pair)
{
    if (!x || !pair || !pair->test)
        return 0;
    return pair->test(x->value, pair->arg);
}
