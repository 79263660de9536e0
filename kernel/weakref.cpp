// Weak references and the being-freed mark, both kept in one side table
// keyed by object address: the object header has no spare word (tiny
// objects have only two) and an object may have no extension store, so
// neither can live in the object. The table is only ever asked by address;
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

// What the side table knows of one object.
struct Life {
    bool freeing = false;
    std::vector<weakref *> refs;
};

// Shards keep threads that free unrelated objects from queueing on one
// lock; a prime count spreads aligned addresses evenly.
constexpr size_t kShards = 31;

struct Shard {
    std::mutex mutex;
    std::unordered_map<const void *, Life> lives;
};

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
    Life &life = s.lives[x];
    if (life.freeing)
        return false;
    life.freeing = true;
    return true;
}

bool object_freeing_marked(const void *x)
{
    if (!x)
        return false;
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    auto it = s.lives.find(x);
    return it != s.lives.end() && it->second.freeing;
}

void object_freeing_unmark(const void *x)
{
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    auto it = s.lives.find(x);
    if (it == s.lives.end())
        return;
    it->second.freeing = false;
    if (it->second.refs.empty())
        s.lives.erase(it);
}

void object_freeing_finish(const void *x)
{
    Shard &s = shard_of(x);
    std::lock_guard lock(s.mutex);
    auto it = s.lives.find(x);
    if (it == s.lives.end())
        return;
    for (weakref *r : it->second.refs)
        r->target.store(nullptr, std::memory_order_release);
    s.lives.erase(it);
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
        s.lives[target].refs.push_back(ref);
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
            auto it = s.lives.find(target);
            if (it != s.lives.end()) {
                auto &refs = it->second.refs;
                refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
                if (refs.empty() && !it->second.freeing)
                    s.lives.erase(it);
            }
        }
    }
    delete ref;
}

} // extern "C"
