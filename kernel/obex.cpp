// Object extensions: where an object keeps its store, storing and looking
// up by key, the fast-key block, the store's end and the generic clone.
#include "kernel/obex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "data/hashtab.h"
#include "data/hashtab_internal.h"
#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/obex_block.h"
#include "kernel/outlet.h"
#include "kernel/prefetch.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"

using namespace kiv;

namespace {

kivclass *s_container_class = nullptr;
std::mutex s_container_mutex;

void *obex_container_construct(object *owner)
{
    return obex_container_new(owner);
}

// The placeholder leaves its owner's inlet list when freed (as an inlet
// does), so that the owner's free path can free its inlets one by one.
void obex_container_free(obex_container *x)
{
    auto *owner = x->owner;
    if (!owner)
        return;
    auto **link = reinterpret_cast<obex_container **>(&owner->inlets);
    while (*link) {
        if (*link == x) {
            *link = x->next;
            break;
        }
        link = &(*link)->next;
    }
}

// The record at the head of the inlet list and the store it carries are
// read without a lock while another thread may be making the store
// (object_obex_enforce): both are loaded as the maker publishes them.
inline obex_container *first_record(object *x)
{
    return reinterpret_cast<obex_container *>(
        std::atomic_ref<struct inlet *>(x->inlets).load(std::memory_order_acquire));
}

inline _hashtab *record_store(obex_container *first)
{
    return std::atomic_ref<_hashtab *>(first->obex).load(std::memory_order_acquire);
}

// Serialises making a store: the extension data is made on first use, and
// the paths that first use it (deferring to an object, scheduling a call
// for it, retaining it) run on any thread, often two at once for one
// object.
std::mutex s_enforce_mutex;

inline _hashtab **offset_slot(object *x, const kivclass *c)
{
    return reinterpret_cast<_hashtab **>(reinterpret_cast<char *>(x) + c->obexoffset);
}

// Whether objects of the class can keep a store at all.
bool keeps_store(const kivclass *c)
{
    if (!c || c->obexoffset < 0)
        return false;
    return c->obexoffset > 0 || !c->tiny;
}

// Classes whose instances make their store on demand (obex_store_on_demand),
// read without a lock: a slot is written before the count that shows it.
struct OnDemandClass {
    std::atomic<const kivclass *> c{nullptr};
    std::atomic<bool> autostimulate{false};
    // Boxes: the offset of the record's patcher field, which a store-less
    // instance's "#P" is; 0 for other classes.
    std::atomic<long> box_patcher{0};
    // What store-less instances at an offset keep (see Kept), so that the
    // many queries for other names need not look: whether any keeps style
    // marks, and the name of the attribute they put off (kMixedNames once
    // two names were).
    mutable std::atomic<bool> kept_marks{false};
    mutable std::atomic<symbol *> kept_name{nullptr};
};
constexpr int kOnDemandClassesMax = 64;
OnDemandClass s_on_demand[kOnDemandClassesMax];
std::atomic<int> s_on_demand_count{0};

symbol *const kMixedNames = reinterpret_cast<symbol *>(alignof(symbol));

// The classes' entries by address, filled as classes are added and read
// without a lock: every store query of a store-less object asks, and a
// walk of the list cost a large patcher's load a tenth of its time.
constexpr size_t kOnDemandIndexSize = 256;
std::atomic<const OnDemandClass *> s_on_demand_index[kOnDemandIndexSize];

// A table slot for an address, from all of its bits (allocations share
// their low ones); `bits` is the table's size as a power of two.
size_t address_home(const void *p, int bits)
{
    return static_cast<size_t>((reinterpret_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull) >>
                               (64 - bits));
}

size_t on_demand_home(const kivclass *c)
{
    static_assert(kOnDemandIndexSize == 256);
    return address_home(c, 8);
}

const OnDemandClass *on_demand_entry(const kivclass *c)
{
    if (!c)
        return nullptr;
    for (size_t i = on_demand_home(c);; i = (i + 1) % kOnDemandIndexSize) {
        const OnDemandClass *e = s_on_demand_index[i].load(std::memory_order_acquire);
        if (!e || e->c.load(std::memory_order_relaxed) == c)
            return e;
    }
}

// The "#P", "#B" and "#S" of store-less objects of such classes: an object
// in a box holds nothing else in most patchers, and an entry here costs a
// fraction of a store. An entry stands for the store the first of these
// values would have made, so it stays when they are set back to null.
// Sharded by address so that lookups from other threads rarely meet; an
// entry moves into the store when one is made (under s_enforce_mutex, as is
// every change here made while the object has no store) and goes with the
// object.
struct BoxPair {
    object *patcher = nullptr;
    object *box = nullptr;
    object *scheduler = nullptr;
};

// Which of an entry's slots a key names, or null for any other key.
object **pair_slot(BoxPair &p, symbol *key)
{
    const auto &k = syms();
    return key == k.poundP ? &p.patcher
           : key == k.poundB ? &p.box
           : key == k.poundS ? &p.scheduler
                             : nullptr;
}

// A shard's entries, by open addressing with linear probing in a table a
// power of two long and at most three-quarters full. A node-based map costs
// a miss for the bucket and another for the node, and freeing a large
// patcher met both for each of its objects.
template <typename V>
class FlatTable {
public:
    V *find(const object *x)
    {
        if (slots_.empty())
            return nullptr;
        for (size_t i = home(x);; i = (i + 1) & mask()) {
            if (slots_[i].key == x)
                return &slots_[i].value;
            if (!slots_[i].key)
                return nullptr;
        }
    }

    // The entry of x, made empty when there was none; throws bad_alloc.
    V &make(const object *x)
    {
        if (V *p = find(x))
            return *p;
        if ((count_ + 1) * 4 > slots_.size() * 3)
            grow();
        size_t i = home(x);
        while (slots_[i].key)
            i = (i + 1) & mask();
        slots_[i] = Slot{x, V{}};
        count_++;
        return slots_[i].value;
    }

    // Starts loading x's home slot. Read without the shard's lock: the
    // table may grow meanwhile, and a hint at an address gone stale loads
    // nothing useful but reads nothing either.
    void prefetch(const object *x) const
    {
        const uintptr_t base = base_.load(std::memory_order_relaxed);
        if (base)
            kiv::prefetch(reinterpret_cast<const void *>(base + home(x) * sizeof(Slot)));
    }

    // Takes x's entry out into *out; false when there was none.
    bool take(const object *x, V *out)
    {
        if (slots_.empty())
            return false;
        size_t i = home(x);
        while (slots_[i].key != x) {
            if (!slots_[i].key)
                return false;
            i = (i + 1) & mask();
        }
        *out = slots_[i].value;
        // Later entries of the run move back into the hole unless their
        // home lies after it, so that every probe still meets its key
        // before an empty slot.
        for (size_t j = (i + 1) & mask(); slots_[j].key; j = (j + 1) & mask()) {
            const size_t h = home(slots_[j].key);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        count_--;
        return true;
    }

private:
    struct Slot {
        const object *key = nullptr;
        V value;
    };

    size_t mask() const { return slots_.size() - 1; }

    // Shards take addresses by their low bits, so the home mixes them all.
    size_t home(const object *x) const
    {
        return address_home(x, bits_.load(std::memory_order_relaxed));
    }

    void grow()
    {
        std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
        old.swap(slots_);
        int bits = 0;
        while ((size_t{1} << bits) < slots_.size())
            bits++;
        bits_.store(bits, std::memory_order_relaxed);
        for (const Slot &e : old) {
            if (!e.key)
                continue;
            size_t i = home(e.key);
            while (slots_[i].key)
                i = (i + 1) & mask();
            slots_[i] = e;
        }
        base_.store(reinterpret_cast<uintptr_t>(slots_.data()), std::memory_order_relaxed);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    // The size, and the slots' address for prefetch, are also read
    // without the lock.
    std::atomic<int> bits_{0};
    std::atomic<uintptr_t> base_{0};
};

template <typename V>
struct Shard {
    std::mutex lock;
    FlatTable<V> table;
};

constexpr size_t kShards = 64;

template <typename V>
Shard<V> &shard_of(const object *x)
{
    static auto *shards = new Shard<V>[kShards];
    return shards[(reinterpret_cast<uintptr_t>(x) >> 4) % kShards];
}

// Whether x has an entry, copied to *value.
template <typename V>
bool entry_find(const object *x, V *value)
{
    Shard<V> &s = shard_of<V>(x);
    std::lock_guard hold(s.lock);
    const V *v = s.table.find(x);
    if (!v)
        return false;
    *value = *v;
    return true;
}

template <typename V>
void entry_prefetch(const object *x)
{
    shard_of<V>(x).table.prefetch(x);
}

// Takes x's entry out (empty when there was none).
template <typename V>
V entry_take(const object *x)
{
    Shard<V> &s = shard_of<V>(x);
    std::lock_guard hold(s.lock);
    V v;
    s.table.take(x, &v);
    return v;
}

// Changes x's entry, made when missing; one the change leaves empty goes.
// False when memory fails.
template <typename V, typename F>
bool entry_change(const object *x, F change)
{
    Shard<V> &s = shard_of<V>(x);
    std::lock_guard hold(s.lock);
    try {
        V &v = s.table.make(x);
        change(v);
        if (v == V{}) {
            V gone;
            s.table.take(x, &gone);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool pair_find(const object *x, BoxPair *pair)
{
    return entry_find(x, pair);
}

// Sets the slot of key ("#P", "#B" or "#S"); false when memory fails. The
// entry stays when its values go back to null (see BoxPair).
bool pair_set(const object *x, symbol *key, object *value)
{
    Shard<BoxPair> &s = shard_of<BoxPair>(x);
    std::lock_guard hold(s.lock);
    try {
        *pair_slot(s.table.make(x), key) = value;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

BoxPair pair_take(const object *x)
{
    return entry_take<BoxPair>(x);
}

// What a store-less object at an offset keeps that its store's tail would
// hold: the style marks stored with HASHTAB_FLAG_NOFREE (boxes made alike
// share one record, but their marks part as their attributes are set) and
// the attribute it put off. Changed only under s_enforce_mutex while the
// object has no store, and moved into the store when one is made.
struct Kept {
    object *marks = nullptr;
    const DeferredAttribute *deferred = nullptr;
    bool operator==(const Kept &) const = default;
};

bool kept_find(const object *x, Kept *kept)
{
    return entry_find(x, kept);
}

Kept kept_take(const object *x)
{
    return entry_take<Kept>(x);
}

mobex_tail *tail_of(mobex *b)
{
    return reinterpret_cast<mobex_tail *>(reinterpret_cast<char *>(b) + sizeof(mobex));
}

// Keys whose value the block's tail alone holds and owns: the object's
// attribute lock and its style marks.
struct OwnedKeys {
    symbol *attr_lock = gensym("attr_lock");
    symbol *inheritab = gensym("inheritab");
};

const OwnedKeys &owned_keys()
{
    static const OwnedKeys k;
    return k;
}

bool owned_key(symbol *key)
{
    const OwnedKeys &k = owned_keys();
    return key == k.attr_lock || key == k.inheritab;
}

// A store-less object of such a class answers the fast keys as an empty
// store does: present, null.
bool fast_key(symbol *key)
{
    if (!key)
        return false;
    const auto &k = syms();
    return owned_key(key) || key == k.attributes || key == k.poundP || key == k.poundB ||
           key == k.time || key == k.poundS;
}

// The entry of x's class when x keeps its store at an offset, makes it on
// demand and has none yet; null otherwise.
const OnDemandClass *storeless_at_offset(object *x)
{
    if (!x || x->magic != OB_MAGIC)
        return nullptr;
    const kivclass *c = class_of(x);
    if (!c || c->obexoffset <= 0 ||
        std::atomic_ref<_hashtab *>(*offset_slot(x, c)).load(std::memory_order_acquire))
        return nullptr;
    return on_demand_entry(c);
}

// The patcher field of a store-less box (see OnDemandClass::box_patcher).
object **box_patcher_field(object *x, const OnDemandClass *e)
{
    const long at = e->box_patcher.load(std::memory_order_relaxed);
    return at > 0 ? reinterpret_cast<object **>(reinterpret_cast<char *>(x) + at) : nullptr;
}

// Whether key is one a store-less box answers from its own record.
bool box_record_key(object *x, const OnDemandClass *e, symbol *key)
{
    const auto &k = syms();
    return e && box_patcher_field(x, e) && (key == k.poundP || key == k.poundB);
}

// Whether a store-less object at an offset keeps value without a store:
// style marks it does not own, a box's own "#B" or a first "#P".
bool storeless_keeps(object *x, const OnDemandClass *e, symbol *key, object *value, long flags)
{
    const bool marks = key == owned_keys().inheritab && (flags & HASHTAB_FLAG_NOFREE);
    if (!marks && !box_record_key(x, e, key))
        return false;
    if (key == syms().poundB && value != x)
        return false;
    std::lock_guard lock(s_enforce_mutex);
    if (object_obex_get(x))
        return false;
    if (marks) {
        e->kept_marks.store(true, std::memory_order_release);
        return entry_change<Kept>(x, [value](Kept &k) { k.marks = value; });
    }
    if (key == syms().poundB)
        return true;
    // The box's patcher field is set once, by whichever comes first: the
    // kernel storing the patcher it is made in, or the box itself.
    std::atomic_ref<object *> patcher(*box_patcher_field(x, e));
    object *was = patcher.load(std::memory_order_relaxed);
    if (was && was != value)
        return false;
    patcher.store(value, std::memory_order_relaxed);
    return true;
}

// Makes the store of a store-less object at an offset that keeps a value
// under key (see Kept), before that value is taken out or cleared.
void make_store_for_kept(object *x, symbol *key)
{
    Kept k;
    if (!storeless_at_offset(x) || !kept_find(x, &k))
        return;
    if ((key == owned_keys().inheritab && k.marks) || (key == syms().attributes && k.deferred))
        object_obex_enforce(x);
}

// The tail's slot of an owned key, or null for any other key.
object **owned_slot(mobex *b, symbol *key)
{
    const OwnedKeys &k = owned_keys();
    if (key == k.attr_lock)
        return &tail_of(b)->attrlock;
    if (key == k.inheritab)
        return &tail_of(b)->inheritab;
    return nullptr;
}

// A value stored under an owned key with HASHTAB_FLAG_NOFREE is not the
// block's, as an entry stored so is not the store's: its slot carries this
// mark in the pointer's low bit (objects are aligned), and neither a
// replacement, a sticky clear nor the store's end frees it. Many objects
// can so share one value (the style marks of boxes that inherit alike).
constexpr uintptr_t kNotOwned = 1;

object *slot_object(object *slot)
{
    return reinterpret_cast<object *>(reinterpret_cast<uintptr_t>(slot) & ~kNotOwned);
}

bool slot_owns(object *slot)
{
    return slot && !(reinterpret_cast<uintptr_t>(slot) & kNotOwned);
}

// The block slot of a fast key, or null for any other key.
void **fast_slot(mobex *b, symbol *key)
{
    const auto &k = syms();
    if (object **slot = owned_slot(b, key))
        return reinterpret_cast<void **>(slot);
    if (key == k.attributes)
        return reinterpret_cast<void **>(&b->attributes);
    if (key == k.poundP)
        return reinterpret_cast<void **>(&b->patcher);
    if (key == k.poundB)
        return reinterpret_cast<void **>(&b->box);
    if (key == k.time)
        return &b->time;
    if (key == k.poundS)
        return reinterpret_cast<void **>(&b->scheduler);
    return nullptr;
}

using DeferredSlot = std::atomic_ref<const DeferredAttribute *>;

// The record of an attribute put off by maker and name, made when new;
// null when memory fails. The objects of a class put off the same few
// attributes, so each pair is kept once, for the life of the process, and
// a store's block holds a pointer to it rather than the pair.
const DeferredAttribute *deferred_record(void (*make)(object *), symbol *name)
{
    static std::mutex lock;
    static auto *records = new std::vector<const DeferredAttribute *>;
    std::lock_guard hold(lock);
    for (const DeferredAttribute *d : *records)
        if (d->make == make && d->name == name)
            return d;
    auto *d = new (std::nothrow) DeferredAttribute{make, name};
    if (!d)
        return nullptr;
    try {
        records->push_back(d);
    } catch (const std::bad_alloc &) {
        delete d;
        return nullptr;
    }
    return d;
}

// Runs the maker of attributes the object put off, once: the slot is
// emptied first, so that the maker's own lookups find nothing pending.
void settle_deferred(void *x, _hashtab *store)
{
    mobex *b = obex_mobex(store);
    if (!b)
        return;
    DeferredSlot slot(tail_of(b)->deferred);
    if (!slot.load(std::memory_order_acquire))
        return;
    if (const DeferredAttribute *d = slot.exchange(nullptr, std::memory_order_acq_rel))
        d->make(static_cast<object *>(x));
}

bool block_only(symbol *key)
{
    const auto &k = syms();
    return key == k.poundP || key == k.poundB || key == k.poundS || owned_key(key);
}

long clone_attr_into(void *item, void *arg)
{
    return object_clone_attr_fun(static_cast<object *>(item), static_cast<object *>(arg));
}

} // namespace

namespace kiv {

bool obex_defer_attribute(object *x, symbol *name, void (*make)(object *))
{
    if (const OnDemandClass *e = name ? storeless_at_offset(x) : nullptr) {
        const DeferredAttribute *d = make ? deferred_record(make, name) : nullptr;
        if (make && !d)
            return false;
        std::lock_guard lock(s_enforce_mutex);
        if (!object_obex_get(x)) {
            if (d) {
                symbol *was = nullptr;
                if (!e->kept_name.compare_exchange_strong(was, name, std::memory_order_acq_rel) &&
                    was != name)
                    e->kept_name.store(kMixedNames, std::memory_order_release);
            }
            return entry_change<Kept>(x, [d](Kept &k) { k.deferred = d; });
        }
    }
    mobex *b = obex_mobex(object_obex_enforce(x));
    if (!b || !name)
        return false;
    const DeferredAttribute *d = make ? deferred_record(make, name) : nullptr;
    if (make && !d)
        return false;
    DeferredSlot(tail_of(b)->deferred).store(d, std::memory_order_release);
    return true;
}

bool obex_take_deferred(object *x, void (*make)(object *))
{
    if (make && storeless_at_offset(x)) {
        std::lock_guard lock(s_enforce_mutex);
        if (!object_obex_get(x)) {
            Kept k;
            if (!kept_find(x, &k) || !k.deferred || k.deferred->make != make)
                return false;
            return entry_change<Kept>(x, [](Kept &kept) { kept.deferred = nullptr; });
        }
    }
    mobex *b = obex_mobex(object_obex_get(x));
    if (!b || !make)
        return false;
    DeferredSlot slot(tail_of(b)->deferred);
    const DeferredAttribute *d = slot.load(std::memory_order_acquire);
    while (d && d->make == make)
        if (slot.compare_exchange_weak(d, nullptr, std::memory_order_acq_rel))
            return true;
    return false;
}

_hashtab *obex_own_attributes(object *x, symbol *wanted, symbol **pending)
{
    if (pending)
        *pending = nullptr;
    _hashtab *store = object_obex_get(x);
    if (!store) {
        const OnDemandClass *e = storeless_at_offset(x);
        symbol *kept_name = e ? e->kept_name.load(std::memory_order_acquire) : nullptr;
        if (!kept_name || (!pending && wanted != kept_name && kept_name != kMixedNames))
            return nullptr;
        Kept k;
        if (!kept_find(x, &k) || !k.deferred)
            return nullptr;
        if (!wanted || wanted != k.deferred->name) {
            if (pending)
                *pending = k.deferred->name;
            return nullptr;
        }
        store = object_obex_enforce(x);   // starts with the attribute put off
    }
    mobex *b = obex_mobex(store);
    if (!b)
        return nullptr;
    mobex_tail *t = tail_of(b);
    if (const DeferredAttribute *d = DeferredSlot(t->deferred).load(std::memory_order_acquire)) {
        if (wanted && wanted == d->name)
            settle_deferred(x, store);
        else if (pending)
            *pending = d->name;
    }
    return b->attributes;
}

void obex_store_on_demand(kivclass *c, bool autostimulate, long box_patcher)
{
    // An object in a box keeps its store at the head of its inlet list; a
    // box at an offset, and it answers "#P" from its record.
    const bool at_offset =
        c && c->obexoffset > 0 && (box_patcher > 0 || !(c->flags & CLASS_FLAG_BOX));
    const bool in_inlets = c && c->obexoffset == 0 && !c->tiny && !(c->flags & CLASS_FLAG_UI);
    if (!at_offset && !in_inlets)
        return;
    static std::mutex adding;
    std::lock_guard lock(adding);
    if (on_demand_entry(c))
        return;
    const int n = s_on_demand_count.load(std::memory_order_relaxed);
    if (n >= kOnDemandClassesMax)
        return;
    s_on_demand[n].autostimulate.store(autostimulate, std::memory_order_relaxed);
    s_on_demand[n].box_patcher.store(at_offset ? std::max(box_patcher, 0L) : 0,
                                     std::memory_order_relaxed);
    s_on_demand[n].c.store(c, std::memory_order_relaxed);
    s_on_demand_count.store(n + 1, std::memory_order_release);
    size_t i = on_demand_home(c);
    while (s_on_demand_index[i].load(std::memory_order_relaxed))
        i = (i + 1) % kOnDemandIndexSize;
    s_on_demand_index[i].store(&s_on_demand[n], std::memory_order_release);
}

bool obex_on_demand(const kivclass *c, bool *autostimulate)
{
    const OnDemandClass *e = on_demand_entry(c);
    if (autostimulate)
        *autostimulate = e && e->autostimulate.load(std::memory_order_relaxed);
    return e != nullptr;
}

bool obex_answers_storeless(object *x)
{
    if (!x || x->magic != OB_MAGIC)
        return false;
    const kivclass *c = class_of(x);
    if (!on_demand_entry(c) || object_obex_get(x))
        return false;
    BoxPair pair;
    return c->obexoffset > 0 || pair_find(x, &pair);
}

void obex_lookup_scheduling(object *x, object **scheduler, object **patcher)
{
    *scheduler = *patcher = nullptr;
    if (!x || x->magic != OB_MAGIC)
        return;
    const kivclass *c = class_of(x);
    _hashtab *store = object_obex_get(x);
    mobex *b = obex_mobex(store);
    if (b) {
        *scheduler = b->scheduler;
        *patcher = b->patcher;
        return;
    }
    // An operator without a store keeps both in one entry: one look, not
    // one a key.
    if (!store && c && c->obexoffset <= 0 && on_demand_entry(c)) {
        BoxPair pair;
        const bool listed = pair_find(x, &pair);
        if (!object_obex_get(x)) {
            if (listed) {
                *scheduler = pair.scheduler;
                *patcher = pair.patcher;
            }
            return;
        }
    }
    object_obex_lookup(x, syms().poundS, scheduler);
    object_obex_lookup(x, syms().poundP, patcher);
}

bool obex_storeless_autostimulate(object *x)
{
    bool mark = false;
    return x && x->magic == OB_MAGIC && obex_on_demand(class_of(x), &mark) && mark &&
           !object_obex_get(x);
}

_hashtab *obex_store_new(mobex *inside)
{
    // A store lives as long as its object: made during a save, carved, it
    // would hold the save's whole slab for that long.
    kiv::ArenaPause keep;
    _hashtab *store = hashtab_new(OBEX_STORE_SLOTS);
    if (!store)
        return nullptr;
    auto *b = inside ? inside : static_cast<mobex *>(kiv::record_new(kObexBlockBytes));
    if (!b) {
        freeobject(store);
        return nullptr;
    }
    std::memset(static_cast<void *>(b), 0, kObexBlockBytes);
    if (inside)
        b->flags = kObexFlagBlockInside;
    b->notify = MOBEX_NOTIFY_UNRESOLVED;
    b->refcount = 1;
    store->ext = b;
    return store;
}

void obex_store_prefetch_record(const _hashtab *store)
{
    if (!store)
        return;
    kiv::prefetch(store);
    kiv::prefetch(reinterpret_cast<const char *>(store) + sizeof(_hashtab) - 1);
}

void obex_prefetch_side_entries(const object *x)
{
    if (!x)
        return;
    entry_prefetch<BoxPair>(x);
    entry_prefetch<Kept>(x);
}

void obex_store_prefetch_parts(const _hashtab *store)
{
    if (!store)
        return;
    if (const auto *b = static_cast<const char *>(store->ext)) {
        // The flags lead the block, the reference count is past its first
        // line.
        kiv::prefetch(b);
        kiv::prefetch(b + sizeof(mobex) - 1);
    }
    kiv_containers::table_prefetch(store);
}

} // namespace kiv

extern "C" {

mobex *obex_mobex(_hashtab *store)
{
    return store ? static_cast<mobex *>(store->ext) : nullptr;
}

_hashtab *object_obex_get(void *vx)
{
    auto *x = static_cast<object *>(vx);
    if (!x || x->magic != OB_MAGIC)
        return nullptr;
    kivclass *c = class_of(x);
    if (!keeps_store(c))
        return nullptr;
    if (c->obexoffset > 0)
        return *offset_slot(x, c);
    obex_container *first = first_record(x);
    return first ? record_store(first) : nullptr;
}

kiv_err object_obex_set(void *vx, _hashtab *store)
{
    auto *x = static_cast<object *>(vx);
    kivclass *c = class_of(x);
    if (!x || !keeps_store(c))
        return KIV_ERR_GENERIC;
    if (c->obexoffset > 0) {
        *offset_slot(x, c) = store;
        return KIV_ERR_NONE;
    }
    return object_obex_set_sneaky(x, store);
}

kiv_err object_obex_set_sneaky(void *vx, _hashtab *store)
{
    auto *x = static_cast<object *>(vx);
    if (!x)
        return KIV_ERR_GENERIC;
    if (!x->inlets) {
        if (!store)
            return KIV_ERR_NONE;
        obex_container *placeholder = obex_container_new(x);
        if (!placeholder)
            return KIV_ERR_GENERIC;
        std::atomic_ref<struct inlet *>(x->inlets)
            .store(reinterpret_cast<struct inlet *>(placeholder), std::memory_order_release);
    }
    obex_container *first = first_record(x);
    if (!record_store(first) || !store) {
        std::atomic_ref<_hashtab *>(first->obex).store(store, std::memory_order_release);
        return KIV_ERR_NONE;
    }
    object_error(nullptr, "object_obex_set_sneaky: already existing outlet object %s for %s",
                 object_classname(record_store(first))->name, object_classname(x)->name);
    return KIV_ERR_GENERIC;
}

_hashtab *object_obex_enforce(void *vx)
{
    auto *x = static_cast<object *>(vx);
    if (!x || x->magic != OB_MAGIC)
        return nullptr;
    if (_hashtab *store = object_obex_get(x))
        return store;
    if (!keeps_store(class_of(x)))
        return nullptr;
    // Made outside the lock (making it allocates objects); a thread that
    // loses the race to publish frees its own and answers the winner's.
    // The placeholder that may carry it is made under the lock: its class
    // must not be made (and registered) there.
    if (!s_container_class)
        obex_container_init();
    _hashtab *store = obex_store_new();
    if (!store)
        return nullptr;
    const OnDemandClass *on_demand = on_demand_entry(class_of(x));
    if (on_demand && on_demand->autostimulate.load(std::memory_order_relaxed))
        obex_mobex(store)->flags |= OBEX_FLAG_AUTOSTIMULATE;
    _hashtab *made = nullptr;
    bool published = false;
    {
        std::lock_guard lock(s_enforce_mutex);
        made = object_obex_get(x);
        if (!made && on_demand) {
            // The pair is in the block before the store can be seen and
            // leaves the table only after: a lookup that finds no store and
            // then no pair finds the store when it looks again.
            mobex *b = obex_mobex(store);
            BoxPair pair;
            pair_find(x, &pair);
            b->patcher = pair.patcher;
            b->box = pair.box;
            b->scheduler = pair.scheduler;
            const bool at_offset = class_of(x)->obexoffset > 0;
            if (at_offset) {
                // The store starts with what the object answered without it.
                if (object **field = box_patcher_field(x, on_demand)) {
                    b->patcher = *field;
                    b->box = x;
                }
                Kept kept;
                kept_find(x, &kept);
                mobex_tail *t = tail_of(b);
                if (kept.marks)
                    t->inheritab = reinterpret_cast<object *>(
                        reinterpret_cast<uintptr_t>(kept.marks) | kNotOwned);
                t->deferred = kept.deferred;
            }
            published = obex_publish_store(x, store) == KIV_ERR_NONE;
            if (published) {
                pair_take(x);
                if (at_offset)
                    kept_take(x);
            }
        } else if (!made) {
            published = object_obex_set(x, store) == KIV_ERR_NONE;
        }
    }
    if (!published) {
        obex_free(store);
        return made;
    }
    return store;
}

kiv_err object_obex_lookup(void *x, symbol *key, object **value)
{
    if (!value)
        return KIV_ERR_GENERIC;
    *value = nullptr;
    _hashtab *store = object_obex_get(x);
    if (!store) {
        auto *o = static_cast<object *>(x);
        const OnDemandClass *od =
            o && o->magic == OB_MAGIC ? on_demand_entry(class_of(o)) : nullptr;
        if (!od)
            return KIV_ERR_GENERIC;
        const bool in_inlets = class_of(o)->obexoffset <= 0;
        if (const OnDemandClass *e = in_inlets ? nullptr : od) {
            const auto &k = syms();
            // The side table is read only when an instance of the class
            // keeps something there.
            Kept kept;
            if (key == owned_keys().inheritab) {
                if (e->kept_marks.load(std::memory_order_acquire))
                    kept_find(o, &kept);
                // A store made since answers instead.
                if (object_obex_get(o))
                    return object_obex_lookup(o, key, value);
                *value = kept.marks;
                return KIV_ERR_NONE;
            }
            if (key == k.attributes && e->kept_name.load(std::memory_order_acquire) &&
                kept_find(o, &kept) && kept.deferred) {
                // Asked for its attributes, it settles the one put off.
                if (!object_obex_enforce(o))
                    return KIV_ERR_GENERIC;
                return object_obex_lookup(o, key, value);
            }
            if (box_record_key(o, e, key)) {
                *value = key == k.poundB ? o
                                         : std::atomic_ref<object *>(*box_patcher_field(o, e))
                                               .load(std::memory_order_relaxed);
                // A store made since answers instead.
                if (object_obex_get(o))
                    return object_obex_lookup(o, key, value);
                return KIV_ERR_NONE;
            }
        }
        // An object keeping its store in its inlet list had none before its
        // first value: it answers as one with an empty store only once an
        // entry stands for that store.
        BoxPair pair;
        object **slot = pair_slot(pair, key);
        bool listed = false;
        if (in_inlets || slot) {
            listed = pair_find(o, &pair);
            // The store may have been made since: it holds the entry then.
            if (object_obex_get(o))
                return object_obex_lookup(o, key, value);
        }
        if ((in_inlets && !listed) || !fast_key(key))
            return KIV_ERR_GENERIC;
        if (slot)
            *value = *slot;
        return KIV_ERR_NONE;
    }
    if (key == syms().attributes)
        settle_deferred(x, store);
    if (mobex *b = obex_mobex(store)) {
        if (void **slot = fast_slot(b, key)) {
            *value = owned_key(key) ? slot_object(static_cast<object *>(*slot))
                                    : static_cast<object *>(*slot);
            return KIV_ERR_NONE;
        }
    }
    void *v = nullptr;
    kiv_err err = hashtab_lookup(store, key, &v);
    *value = static_cast<object *>(v);
    return err;
}

kiv_err object_obex_lookuplong(void *x, symbol *key, atom_long *value)
{
    object *v = nullptr;
    kiv_err err = object_obex_lookup(x, key, &v);
    if (value)
        *value = reinterpret_cast<atom_long>(v);
    return err;
}

kiv_err object_obex_lookupsym(void *x, symbol *key, symbol **value)
{
    object *v = nullptr;
    kiv_err err = object_obex_lookup(x, key, &v);
    if (value)
        *value = reinterpret_cast<symbol *>(v);
    return err;
}

kiv_err object_obex_storeflags(void *x, symbol *key, object *value, long flags)
{
    auto *o = static_cast<object *>(x);
    const OnDemandClass *e = storeless_at_offset(o);
    if (e && storeless_keeps(o, e, key, value, flags))
        return KIV_ERR_NONE;
    BoxPair probe;
    if (pair_slot(probe, key) && !box_record_key(o, e, key) && o && o->magic == OB_MAGIC &&
        on_demand_entry(class_of(o))) {
        std::lock_guard lock(s_enforce_mutex);
        if (!object_obex_get(o) && pair_set(o, key, value))
            return KIV_ERR_NONE;
    }
    _hashtab *store = object_obex_enforce(x);
    if (!store)
        return KIV_ERR_GENERIC;
    kiv_err err = KIV_ERR_NONE;
    if (!block_only(key)) {
        kiv::ArenaPause keep;   // the entry lives as long as the store
        err = hashtab_storeflags(store, key, value, flags);
    }
    if (mobex *b = obex_mobex(store)) {
        if (object **owned = owned_slot(b, key)) {
            object *old = *owned;
            *owned = value && (flags & HASHTAB_FLAG_NOFREE)
                         ? reinterpret_cast<object *>(reinterpret_cast<uintptr_t>(value) | kNotOwned)
                         : value;
            if (slot_owns(old) && old != value &&
                !(flags & (HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_DATA)))
                freeobject(old);
        } else if (void **slot = fast_slot(b, key)) {
            *slot = value;
        }
    }
    return err;
}

kiv_err object_obex_store(void *x, symbol *key, object *value)
{
    return object_obex_storeflags(x, key, value, 0);
}

kiv_err object_obex_storelong(void *x, symbol *key, atom_long value)
{
    return object_obex_storeflags(x, key, reinterpret_cast<object *>(value), HASHTAB_FLAG_DATA);
}

kiv_err object_obex_storesym(void *x, symbol *key, symbol *value)
{
    return object_obex_storeflags(x, key, reinterpret_cast<object *>(value), HASHTAB_FLAG_DATA);
}

kiv_err object_obex_chuck(void *x, symbol *key)
{
    make_store_for_kept(static_cast<object *>(x), key);
    _hashtab *store = object_obex_get(x);
    if (!store)
        return KIV_ERR_GENERIC;
    if (mobex *b = owned_key(key) ? obex_mobex(store) : nullptr) {
        object **slot = owned_slot(b, key);
        if (!*slot)
            return KIV_ERR_GENERIC;
        *slot = nullptr;
        return KIV_ERR_NONE;
    }
    return hashtab_chuckkey(store, key);
}

kiv_err object_sticky_clear(void *x, symbol *extkey, symbol *key)
{
    make_store_for_kept(static_cast<object *>(x), extkey);
    _hashtab *store = object_obex_get(x);
    if (!store)
        return KIV_ERR_GENERIC;
    if (extkey == syms().attributes)
        settle_deferred(x, store);
    if (!key || key == syms().all) {
        if (mobex *b = owned_key(extkey) ? obex_mobex(store) : nullptr) {
            object **slot = owned_slot(b, extkey);
            object *value = *slot;
            *slot = nullptr;
            if (!value)
                return KIV_ERR_GENERIC;
            if (slot_owns(value))
                freeobject(value);
            return KIV_ERR_NONE;
        }
        kiv_err err = hashtab_delete(store, extkey);
        mobex *b = obex_mobex(store);
        if (b && extkey == syms().attributes)
            b->attributes = nullptr;
        return err;
    }
    void *tab = nullptr;
    if (hashtab_lookup(store, extkey, &tab) != 0 || !tab)
        return KIV_ERR_GENERIC;
    return hashtab_delete(static_cast<_hashtab *>(tab), key);
}

kiv_err object_obex_dumpout(void *x, symbol *s, short ac, atom *av)
{
    object *outlet = nullptr;
    kiv_err err = object_obex_lookup(x, syms().dumpout, &outlet);
    if (!outlet)
        return err;
    return reinterpret_cast<kiv_err>(outlet_anything(outlet, s, ac, av));
}

void object_obex_free(void *)
{
}

void object_obex_free_internal(void *x)
{
    // Also with a store (one attached from outside leaves the entry): the
    // next object made at this address must not find it. Nothing else
    // changes an object's entry while it is freed.
    auto *o = static_cast<object *>(x);
    if (o && o->magic == OB_MAGIC && on_demand_entry(class_of(o))) {
        pair_take(o);
        if (class_of(o)->obexoffset > 0)
            kept_take(o);
    }
    _hashtab *store = object_obex_get(x);
    if (!store)
        return;
    if (store->ob.magic != OB_MAGIC) {
        cpost("object_obex_free: %lx: bad obex object", reinterpret_cast<unsigned long>(store));
        return;
    }
    mobex *b = obex_mobex(store);
    if (b && b->servercount > 0) {
        if (g_kiv_debug)
            post("warning: object %p was freed but was still attached to %d registered object(s)", x,
                 static_cast<int>(b->servercount));
        // Each detach lowers the count; the bound keeps a detach that does
        // not from looping for ever.
        for (long left = b->servercount; b->servercount > 0 && left > 0; left--) {
            void *server = b->servercount >= 2
                               ? linklist_getindex(static_cast<_linklist *>(b->server), 0)
                               : b->server;
            object_detach_byptr(static_cast<object *>(x), static_cast<object *>(server));
        }
    }
    obex_free(store);
    object_obex_set(x, nullptr);
}

void obex_free(_hashtab *store)
{
    if (!store)
        return;
    const auto &k = syms();
    hashtab_chuckkey(store, k.dumpout);
    hashtab_chuckkey(store, k.poundP);
    hashtab_chuckkey(store, k.poundB);
    // A block inside the owner's memory goes with the owner.
    auto *b = static_cast<mobex *>(store->ext);
    // The tail's values go after those of the entries: a value's free may
    // still lock the owner's attributes or read its marks.
    const mobex_tail tail = b ? *tail_of(b) : mobex_tail{};
    if (b && !(std::atomic_ref<int64_t>(b->flags).load(std::memory_order_acquire) &
               kObexFlagBlockInside))
        sysmem_freeptr(b);
    store->ext = nullptr;
    freeobject(store);
    if (slot_owns(tail.inheritab))
        freeobject(tail.inheritab);
    if (slot_owns(tail.attrlock))
        freeobject(tail.attrlock);
}

kiv_err obex_container_init(void)
{
    std::lock_guard lock(s_container_mutex);
    if (s_container_class)
        return KIV_ERR_NONE;
    kivclass *c = class_new("obex_container", as_method(obex_container_construct),
                            as_method(obex_container_free), sizeof(obex_container),
                            nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_NONE;
    c->tiny = 1;
    class_register(syms().nobox, c);
    s_container_class = c;
    return KIV_ERR_NONE;
}

obex_container *obex_container_new(object *owner)
{
    if (!s_container_class)
        obex_container_init();
    kiv::ArenaPause keep;   // lives as long as its owner (see obex_store_new)
    auto *x = reinterpret_cast<obex_container *>(object_alloc(s_container_class));
    if (x)
        x->owner = owner;
    return x;
}

long class_clonable(kivclass *c)
{
    return c && class_method(c, syms().object_clone) != as_method(method_false);
}

long object_clonable(object *x)
{
    return x && class_clonable(object_class(x));
}

object *object_clone_generic(object *x)
{
    kivclass *c = object_class(x);
    if (!x || !c)
        return nullptr;
    object *y = object_alloc(c);
    if (!y)
        return nullptr;
    long header = c->tiny ? static_cast<long>(offsetof(object, inlets)) : static_cast<long>(sizeof(object));
    long size = std::max<long>(static_cast<long>(c->size), header);
    _hashtab *own_store = c->obexoffset > 0 ? *offset_slot(y, c) : nullptr;
    struct inlet *own_inlets = c->tiny ? nullptr : y->inlets;
    std::memcpy(y, x, size);
    if (!c->tiny) {
        // The copy keeps its own store (and the placeholder carrying it).
        y->inlets = own_inlets;
        y->outlets = nullptr;
    }
    if (c->obexoffset > 0)
        *offset_slot(y, c) = own_store;

    object *attrs = nullptr;
    object_obex_lookup(x, syms().attributes, &attrs);
    if (attrs && hashtab_getsize(reinterpret_cast<_hashtab *>(attrs)) > 0) {
        object_obex_enforce(y);
        hashtab_funall(reinterpret_cast<_hashtab *>(attrs), clone_attr_into, y);
    }
    return y;
}

kiv_err object_clone_attr_fun(object *entry, object *target)
{
    auto *e = reinterpret_cast<_hashtab_entry *>(entry);
    if (!e || !e->value)
        return KIV_ERR_GENERIC;
    object *clone = object_clone(static_cast<object *>(e->value));
    if (!clone)
        return KIV_ERR_GENERIC;
    return object_addattr(target, clone);
}

} // extern "C"
