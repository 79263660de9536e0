/*
 * The memory of an extension store's block past its public record. C++
 * only; private to the kernel's object and extension code.
 */
#ifndef KIV_KERNEL_OBEX_BLOCK_H
#define KIV_KERNEL_OBEX_BLOCK_H

#include "kernel/obex.h"

namespace kiv {

// What the store keeps past the public block, in the same memory: the
// object's attribute lock and its style inheritance marks, which every
// object whose attributes follow a style has (a large patcher's boxes all
// do). Kept as hash entries they would cost the store a bucket list, an
// entry and an element each. Their keys are held by the block alone,
// which owns their values as the store owns an entry stored without flags
// (a value replaced or left at the store's end is freed, a chucked one is
// not) and, as the store, not one stored with HASHTAB_FLAG_NOFREE (marked
// in its slot: see obex.cpp).
struct DeferredAttribute {
    void (*make)(object *);
    symbol *name;
};

struct mobex_tail {
    object *attrlock;   // "attr_lock"
    object *inheritab;  // "inheritab"
    // The own attribute the object put off (obex_defer_attribute), or null
    // once it is made or taken back; shared, never freed.
    const DeferredAttribute *deferred;
};

// The bytes of a store's block: the public record and its tail.
constexpr long kObexBlockBytes = static_cast<long>(sizeof(mobex) + sizeof(mobex_tail));

} // namespace kiv

#endif
