// Weak references and the being-freed mark, kept in side tables keyed by
// object address: the object header has no spare word (tiny
// objects have only two) and an object may have no extension store, so
// neither can live in the object. The tables are only ever asked by address;
// nothing here reads the memory of an object that may have been freed.
#include "kernel/weakref.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "kernel/object_internal.h"

struct weakref {
    // Cleared under the target's shard lock by the free path; read alone by
    // weakref_get.
    std::atomic<object *> target;
};

namespace {

// The addresses of objects being freed. Open addressing with linear
// probing in one array: a free marks and unmarks its object, and a node
// allocated and released for each (as a node-based map does) cost as much
// as the rest of freeing a small object. Only objects whose free is under
// way are held, so the set stays as small as the nesting of frees.
class AddressSet {
public:
    bool contains(const void *x) const
    {
        if (!x)
            return has_null_;
        if (slots_.empty())
            return false;
        for (size_t i = home(x);; i = (i + 1) & mask()) {
            if (slots_[i] == x)
                return true;
            if (!slots_[i])
                return false;
        }
    }

    // False when x was there already. Throws std::bad_alloc when the set
    // cannot grow.
    bool insert(const void *x)
    {
        if (!x) {
            const bool was = has_null_;
            has_null_ = true;
            return !was;
        }
        if (contains(x))
            return false;
        if ((count_ + 1) * 2 > slots_.size())
            rehash(slots_.empty() ? kStartSlots : slots_.size() * 2);
        size_t i = home(x);
        while (slots_[i])
            i = (i + 1) & mask();
        slots_[i] = x;
        count_++;
        return true;
    }

    void erase(const void *x)
    {
        if (!x) {
            has_null_ = false;
            return;
        }
        if (slots_.empty())
            return;
        size_t i = home(x);
        while (slots_[i] != x) {
            if (!slots_[i])
                return;
            i = (i + 1) & mask();
        }
        // Backward shift: later members of the probe run move into the
        // hole when their home allows, so no tombstones build up.
        for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
            const size_t h = home(slots_[j]);
            const bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
            if (movable) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        count_--;
    }

private:
    // A power of two; the set doubles past half full.
    static constexpr size_t kStartSlots = 16;

    size_t mask() const { return slots_.size() - 1; }
    size_t home(const void *x) const
    {
        // Fibonacci hashing: object addresses differ mostly in the middle
        // bits.
        auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(x));
        return static_cast<size_t>((a * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void rehash(size_t n)
    {
        std::vector<const void *> old(n, nullptr);
        old.swap(slots_);
        for (const void *x : old) {
            if (!x)
                continue;
            size_t i = home(x);
            while (slots_[i])
                i = (i + 1) & mask();
            slots_[i] = x;
        }
    }

    std::vector<const void *> slots_;
    size_t count_ = 0;
    bool has_null_ = false;
};

// Shards keep threads that free unrelated objects from queueing on one
// lock; a prime count spreads aligned addresses evenly.
constexpr size_t kShards = 31;

struct Shard {
    std::mutex mutex;
    AddressSet freeing;                                        // frees under way
    std::unordered_map<const void *, std::vector<weakref *>> refs;  // weak references
};

// How many objects with at least one weak reference hash to each counter:
// asking whether an object may have one takes no lock. 4096 counters keep
// false answers rare with thousands of weakly referenced objects alive.
constexpr size_t kReferencedCounters = 4096;
std::atomic<int32_t> s_referenced[kReferencedCounters];

std::atomic<int32_t> &referenced_counter(const void *x)
{
    auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(x));
    return s_referenced[(a * 0x9E3779B97F4A7C15ull) >> 52];
}

Shard &shard_of(const void *x)
{
    // Built on first use and kept for the process: objects are freed during
    // static destruction too.
    static Shard *shards = new Shard[kShards];
    auto a = reinterpret_cast<uintptr_t>(x);
    return shards[(a >> 4) % kShards];
}

} // namespace

namespace kiv {

bool object_freeing_mark(const void *x)
{
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    try {
        return s.freeing.insert(x);
    } catch (const std::bad_alloc &) {
        // No room to remember the free: refusing it (as for a free under
        // way) leaks the object rather than risking a second free.
        return false;
    }
}

bool object_freeing_marked(const void *x)
{
    if (!x)
        return false;
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    return s.freeing.contains(x);
}

void object_freeing_unmark(const void *x)
{
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    s.freeing.erase(x);
}

void object_freeing_finish(const void *x)
{
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    s.freeing.erase(x);
    auto it = s.refs.find(x);
    if (it == s.refs.end())
        return;
    for (weakref *r : it->second)
        r->target.store(nullptr, std::memory_order_release);
    s.refs.erase(it);
    referenced_counter(x).fetch_sub(1, std::memory_order_release);
}

bool weakref_maybe(const void *x)
{
    return referenced_counter(x).load(std::memory_order_acquire) != 0;
}

} // namespace kiv

extern "C" {

weakref *weakref_new(object *target)
{
    if (!kiv::object_header_alive(target))
        return nullptr;
    auto *ref = new (std::nothrow) weakref;
    if (!ref)
        return nullptr;
    ref->target.store(target, std::memory_order_relaxed);
    Shard &s = shard_of(target);
    std::lock_guard lock(s.mutex);
    try {
        auto &refs = s.refs[target];
        if (refs.empty())
            referenced_counter(target).fetch_add(1, std::memory_order_acq_rel);
        try {
            refs.push_back(ref);
        } catch (const std::bad_alloc &) {
            if (refs.empty()) {
                s.refs.erase(target);
                referenced_counter(target).fetch_sub(1, std::memory_order_release);
            }
            throw;
        }
    } catch (const std::bad_alloc &) {
        delete ref;
        return nullptr;
    }
    return ref;
}

object *weakref_get(weakref *ref)
{
    return ref ? ref->target.load(std::memory_order_acquire) : nullptr;
}

void weakref_free(weakref *ref)
{
    if (!ref)
        return;
    if (object *target = ref->target.load(std::memory_order_acquire)) {
        Shard &s = shard_of(target);
        std::lock_guard lock(s.mutex);
        // Read again under the lock: the free path may have cleared it (and
        // dropped the list) in between.
        if (ref->target.load(std::memory_order_relaxed) == target) {
            auto it = s.refs.find(target);
            if (it != s.refs.end()) {
                auto &refs = it->second;
                refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
                if (refs.empty()) {
                    s.refs.erase(it);
                    referenced_counter(target).fetch_sub(1, std::memory_order_release);
                }
            }
        }
    }
    delete ref;
}

} // extern "C"
