/*
 * The entry block: where a dictionary keeps its entries until it makes its
 * table and order list. A document read from JSON is mostly small
 * dictionaries (a box's attributes, a cord's ends), and each entry of the
 * table and list costs four records of its own (the table's entry, its
 * bucket list and element, the order list's element) besides the entry:
 * the block costs a key and a pointer. Lookups compare the key with each
 * one's, which for DICTIONARY_BLOCK_MAX keys side by side is as quick as
 * hashing.
 */
#include "data/dictionary_internal.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"

namespace kiv_dict {

namespace {

/* The state word: the read-only mark, the block's lock, a mark that
 * entries removed during a walk wait for it to end, and above them the
 * number of walks running on the block. */
constexpr atom_long kReadonlyBit = 1;
constexpr atom_long kLockBit = 2;
constexpr atom_long kHeldBit = 4;
constexpr int kWalkShift = 8;
constexpr atom_long kWalkUnit = atom_long(1) << kWalkShift;

/* A first block of this many places when nobody said how many to expect:
 * most dictionaries of a document hold a handful of entries. */
constexpr uint32_t kFirstPlaces = 4;

/* Spins on a held lock before giving the processor away: the lock is held
 * for a few dozen instructions at a time. */
constexpr int kSpinsBeforeYield = 64;

struct Block {
    uint32_t used;       // places in use, holes included
    uint32_t live;       // entries
    uint32_t capacity;   // places
    uint32_t holes;
};
static_assert(sizeof(Block) % alignof(BlockSlot) == 0, "the places follow the header");

BlockSlot *places(Block *b)
{
    return reinterpret_cast<BlockSlot *>(b + 1);
}

std::atomic_ref<atom_long> state_ref(const _dictionary *d)
{
    return std::atomic_ref<atom_long>(const_cast<_dictionary *>(d)->state);
}

atom_long state_of(const _dictionary *d)
{
    return state_ref(d).load(std::memory_order_acquire);
}

_hashtab *table_now(const _dictionary *d)
{
    return std::atomic_ref<_hashtab *>(const_cast<_dictionary *>(d)->table)
        .load(std::memory_order_acquire);
}

Block *block_now(const _dictionary *d)
{
    return static_cast<Block *>(d->block);
}

/* Holds d's block lock for one step, unless d is read-only: a read-only
 * dictionary is used by one thread at a time. Nothing the caller gave
 * (a walk's function, a value's free method) runs while it is held. */
class BlockGuard {
public:
    explicit BlockGuard(const _dictionary *d)
        : d_((state_of(d) & kReadonlyBit) ? nullptr : const_cast<_dictionary *>(d))
    {
        if (!d_)
            return;
        std::atomic_ref<atom_long> s = state_ref(d_);
        for (int spins = 0;; ++spins) {
            atom_long v = s.load(std::memory_order_relaxed);
            if (!(v & kLockBit) && s.compare_exchange_weak(v, v | kLockBit,
                                                           std::memory_order_acquire,
                                                           std::memory_order_relaxed))
                return;
            if (spins >= kSpinsBeforeYield)
                sched_yield();
        }
    }
    ~BlockGuard()
    {
        if (d_)
            state_ref(d_).fetch_and(~kLockBit, std::memory_order_release);
    }
    BlockGuard(const BlockGuard &) = delete;
    BlockGuard &operator=(const BlockGuard &) = delete;

private:
    _dictionary *d_;
};

atom_long walks_of(const _dictionary *d)
{
    return state_of(d) >> kWalkShift;
}

/* Entries removed from a shared dictionary while a walk of it ran: another
 * thread's walk may stand on one, so each is freed when the dictionary's
 * last walk ends. Rare, so one list for the process. */
std::mutex s_held_mutex;
std::vector<std::pair<_dictionary *, _dictionary_entry *>> s_held;

/* Takes d's waiting entries out of the list. */
std::vector<_dictionary_entry *> take_held(_dictionary *d)
{
    std::vector<_dictionary_entry *> out;
    std::lock_guard lock(s_held_mutex);
    auto keep = std::stable_partition(s_held.begin(), s_held.end(),
                                      [d](const auto &p) { return p.first != d; });
    for (auto it = keep; it != s_held.end(); ++it)
        out.push_back(it->second);
    s_held.erase(keep, s_held.end());
    return out;
}

long find(Block *b, symbol *key)
{
    if (!b)
        return -1;
    const BlockSlot *p = places(b);
    for (uint32_t i = 0; i < b->used; ++i)
        if (p[i].key == key && p[i].entry)
            return static_cast<long>(i);
    return -1;
}

/* Closes the holes (no walk runs). */
void compact(Block *b)
{
    if (!b || !b->holes)
        return;
    BlockSlot *p = places(b);
    uint32_t n = 0;
    for (uint32_t i = 0; i < b->used; ++i)
        if (p[i].entry)
            p[n++] = p[i];
    b->used = n;
    b->holes = 0;
}

Block *block_new(uint32_t capacity)
{
    auto *b = static_cast<Block *>(
        sysmem_newptr(static_cast<long>(sizeof(Block) + capacity * sizeof(BlockSlot))));
    if (!b)
        return nullptr;
    b->used = 0;
    b->live = 0;
    b->capacity = capacity;
    b->holes = 0;
    return b;
}

/* d's block with room for one more place, grown when full; null when
 * memory fails (d keeps its block). */
Block *room_for_one(_dictionary *d)
{
    Block *b = block_now(d);
    if (b && b->used < b->capacity)
        return b;
    if (b && b->holes && walks_of(d) == 0) {
        compact(b);
        return b;
    }
    // Up to the block's size; past it only while a walk runs.
    uint32_t capacity = kFirstPlaces;
    if (b)
        capacity = b->capacity >= DICTIONARY_BLOCK_MAX
                       ? b->capacity * 2
                       : std::min<uint32_t>(b->capacity * 2, DICTIONARY_BLOCK_MAX);
    Block *grown = block_new(capacity);
    if (!grown)
        return nullptr;
    if (b) {
        std::memcpy(places(grown), places(b), b->used * sizeof(BlockSlot));
        grown->used = b->used;
        grown->live = b->live;
        grown->holes = b->holes;
    }
    d->block = grown;
    sysmem_freeptr(b);
    return grown;
}

/* Makes d's table and order list holding the block's entries in order,
 * with d's read-only setting, then drops the block. Under the block lock
 * (or on d's one thread). False when memory fails: d is then unchanged. */
bool make_containers(_dictionary *d)
{
    _hashtab *t = hashtab_new(0);
    _linklist *o = linklist_new();
    if (!t || !o) {
        if (t)
            hashtab_chuck(t);
        if (o)
            linklist_chuck(o);
        return false;
    }
    if (state_of(d) & kReadonlyBit) {
        // Nobody else holds them yet: the fields are set, no lock taken.
        t->readonly = 1;
        o->readonly = 1;
    }
    Block *b = block_now(d);
    if (b) {
        const BlockSlot *p = places(b);
        for (uint32_t i = 0; i < b->used; ++i) {
            if (!p[i].entry)
                continue;
            if (hashtab_store(t, p[i].key, p[i].entry) != KIV_ERR_NONE ||
                linklist_append(o, p[i].entry) < 0) {
                // Neither container may free the entries, which stay the block's.
                hashtab_chuck(t);
                linklist_chuck(o);
                return false;
            }
        }
    }
    d->order = o;
    std::atomic_ref<_hashtab *>(d->table).store(t, std::memory_order_release);
    d->block = nullptr;
    sysmem_freeptr(b);
    return true;
}

/* The table order of the containers' table: by slot of a default table
 * (the key's address modulo its slot count), then in insertion order. */
atom_long slot_of(symbol *key)
{
    return static_cast<atom_long>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) %
                                  static_cast<uint64_t>(HASHTAB_DEFAULT_SLOTS));
}

} // namespace

/* ------------------------------------------------------------------ API */

_hashtab *containers_of(const _dictionary *d)
{
    return table_now(d);
}

BlockAnswer block_lookup(_dictionary *d, symbol *key, _dictionary_entry **out)
{
    if (table_now(d))
        return BlockAnswer::full;
    BlockGuard guard(d);
    if (table_now(d))
        return BlockAnswer::full;
    Block *b = block_now(d);
    const long i = find(b, key);
    if (i < 0)
        return BlockAnswer::missing;
    *out = places(b)[i].entry;
    return BlockAnswer::done;
}

BlockAnswer block_append(_dictionary *d, symbol *key, const atom *value, long flags)
{
    object *old = nullptr;
    {
        if (table_now(d))
            return BlockAnswer::full;
        BlockGuard guard(d);
        if (table_now(d))
            return BlockAnswer::full;
        Block *b = block_now(d);
        const long i = find(b, key);
        if (i >= 0) {
            _dictionary_entry *e = places(b)[i].entry;
            // Storing the object the entry already holds must not free it.
            const bool same = e->value.type == A_OBJ && value->type == A_OBJ &&
                              e->value.value.obj == value->value.obj;
            if (!same && e->value.type == A_OBJ &&
                !(e->flags & (DICTIONARY_ENTRY_NOFREE | DICTIONARY_ENTRY_DATA)))
                old = e->value.value.obj;
            e->value = *value;
            e->flags = flags;
        } else {
            if (b && b->used == b->capacity && b->capacity >= DICTIONARY_BLOCK_MAX &&
                walks_of(d) == 0) {
                // Outgrown (a walk lets it grow on and makes them later).
                return make_containers(d) ? BlockAnswer::full : BlockAnswer::failed;
            }
            b = room_for_one(d);
            if (!b)
                return BlockAnswer::failed;
            _dictionary_entry *e = dictionary_entry_new(key, value);
            if (!e)
                return BlockAnswer::failed;
            e->flags = flags;
            places(b)[b->used++] = {key, e};
            b->live++;
        }
    }
    // The old value's free runs without the lock: it may be anything's.
    release_object(old);
    return BlockAnswer::done;
}

BlockAnswer block_remove(_dictionary *d, symbol *key, bool keep_value)
{
    _dictionary_entry *e = nullptr;
    bool held = false;
    {
        if (table_now(d))
            return BlockAnswer::full;
        BlockGuard guard(d);
        if (table_now(d))
            return BlockAnswer::full;
        Block *b = block_now(d);
        const long i = find(b, key);
        if (i < 0)
            return BlockAnswer::missing;
        BlockSlot *p = places(b);
        e = p[i].entry;
        if (keep_value)
            atom_setlong(&e->value, 0);
        b->live--;
        const atom_long state = state_of(d);
        if ((state >> kWalkShift) == 0) {
            std::memmove(p + i, p + i + 1, (b->used - static_cast<uint32_t>(i) - 1) * sizeof(BlockSlot));
            b->used--;
        } else {
            // A walk reads the places by index: the others stay put.
            p[i].entry = nullptr;
            b->holes++;
            if (!(state & kReadonlyBit)) {
                std::lock_guard lock(s_held_mutex);
                try {
                    s_held.emplace_back(d, e);
                    held = true;
                } catch (...) {
                    // No room to wait: freed now, as an unwalked removal is.
                }
                if (held)
                    state_ref(d).fetch_or(kHeldBit, std::memory_order_relaxed);
            }
        }
    }
    if (!held)
        object_free(e);
    return BlockAnswer::done;
}

BlockAnswer block_walk(_dictionary *d, dictionary_fun fn, void *arg)
{
    {
        if (table_now(d))
            return BlockAnswer::full;
        BlockGuard guard(d);
        if (table_now(d))
            return BlockAnswer::full;
        if (!block_now(d))
            return BlockAnswer::done;
        state_ref(d).fetch_add(kWalkUnit, std::memory_order_relaxed);
    }
    for (uint32_t i = 0;; ++i) {
        _dictionary_entry *e = nullptr;
        {
            BlockGuard guard(d);
            Block *b = block_now(d);
            // Containers made meanwhile end the walk where it stands.
            if (b && !table_now(d)) {
                const BlockSlot *p = places(b);
                while (i < b->used && !p[i].entry)
                    ++i;
                if (i < b->used)
                    e = p[i].entry;
            }
        }
        if (!e)
            break;
        fn(e, arg);
    }
    bool held = false;
    {
        BlockGuard guard(d);
        const atom_long state = state_ref(d).fetch_sub(kWalkUnit, std::memory_order_relaxed);
        if (((state >> kWalkShift) - 1) == 0) {
            if (!table_now(d))
                compact(block_now(d));
            held = (state & kHeldBit) != 0;
            if (held)
                state_ref(d).fetch_and(~kHeldBit, std::memory_order_relaxed);
        }
    }
    if (held)
        for (_dictionary_entry *e : take_held(d))
            object_free(e);
    return BlockAnswer::done;
}

BlockAnswer block_count(const _dictionary *d, atom_long *count)
{
    if (table_now(d))
        return BlockAnswer::full;
    BlockGuard guard(d);
    if (table_now(d))
        return BlockAnswer::full;
    const Block *b = block_now(d);
    *count = b ? b->live : 0;
    return BlockAnswer::done;
}

BlockAnswer block_entries(const _dictionary *d, void (*add)(_dictionary_entry *, void *),
                          void *arg)
{
    if (table_now(d))
        return BlockAnswer::full;
    BlockGuard guard(d);
    if (table_now(d))
        return BlockAnswer::full;
    if (Block *b = block_now(d)) {
        const BlockSlot *p = places(b);
        for (uint32_t i = 0; i < b->used; ++i)
            if (p[i].entry)
                add(p[i].entry, arg);
    }
    return BlockAnswer::done;
}

BlockAnswer block_entry_at(const _dictionary *d, atom_long index, _dictionary_entry **out)
{
    if (table_now(d))
        return BlockAnswer::full;
    BlockGuard guard(d);
    if (table_now(d))
        return BlockAnswer::full;
    *out = nullptr;
    if (Block *b = block_now(d); b && index >= 0) {
        const BlockSlot *p = places(b);
        for (uint32_t i = 0; i < b->used; ++i)
            if (p[i].entry && index-- == 0) {
                *out = p[i].entry;
                break;
            }
    }
    return BlockAnswer::done;
}

BlockAnswer block_keys_table_order(const _dictionary *d, std::vector<symbol *> &keys)
{
    if (table_now(d))
        return BlockAnswer::full;
    BlockGuard guard(d);
    if (table_now(d))
        return BlockAnswer::full;
    if (Block *b = block_now(d)) {
        const BlockSlot *p = places(b);
        for (uint32_t i = 0; i < b->used; ++i)
            if (p[i].entry)
                keys.push_back(p[i].key);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](symbol *a, symbol *b) { return slot_of(a) < slot_of(b); });
    return BlockAnswer::done;
}

void block_reserve(_dictionary *d, atom_long count)
{
    if (table_now(d) || block_now(d) || count <= 0)
        return;
    d->block = block_new(static_cast<uint32_t>(std::min<atom_long>(count, DICTIONARY_BLOCK_MAX)));
}

void block_free(_dictionary *d)
{
    Block *b = nullptr;
    {
        BlockGuard guard(d);
        b = block_now(d);
        d->block = nullptr;
    }
    if (b) {
        const BlockSlot *p = places(b);
        for (uint32_t i = 0; i < b->used; ++i)
            if (p[i].entry)
                object_free(p[i].entry);
        sysmem_freeptr(b);
    }
    if (state_of(d) & kHeldBit) {
        state_ref(d).fetch_and(~kHeldBit, std::memory_order_relaxed);
        for (_dictionary_entry *e : take_held(d))
            object_free(e);
    }
}

void set_readonly_mark(_dictionary *d, bool readonly)
{
    if (readonly)
        state_ref(d).fetch_or(kReadonlyBit, std::memory_order_release);
    else
        state_ref(d).fetch_and(~kReadonlyBit, std::memory_order_release);
}

bool readonly_mark(const _dictionary *d)
{
    return (state_of(d) & kReadonlyBit) != 0;
}

const BlockSlot *block_slots(const _dictionary *d, atom_long *count)
{
    const Block *b = d ? block_now(d) : nullptr;
    *count = b ? b->used : 0;
    return b ? places(const_cast<Block *>(b)) : nullptr;
}

_hashtab *table_of(_dictionary *d)
{
    if (!d)
        return nullptr;
    if (_hashtab *t = table_now(d))
        return t;
    BlockGuard guard(d);
    if (!table_now(d))
        make_containers(d);
    return table_now(d);
}

_linklist *order_of(_dictionary *d)
{
    return table_of(d) ? d->order : nullptr;
}

bool is_readonly(const _dictionary *d)
{
    if (_hashtab *t = table_now(d))
        return t->readonly != 0;
    return readonly_mark(d);
}

} // namespace kiv_dict
