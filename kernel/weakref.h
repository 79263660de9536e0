/*
 * Weak references: a pointer to an object that does not keep it alive and
 * reads null once the object has been freed. For an object that points at
 * another it does not own and need not act when that one goes (an object
 * that must act keeps attaching and hearing the "free" notice instead).
 *
 * References are kept beside the objects, not in them: any object can be
 * the target, with or without an extension store, tiny or not. freeobject
 * clears every reference to its object before the memory is released.
 */
#ifndef KIV_KERNEL_WEAKREF_H
#define KIV_KERNEL_WEAKREF_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct weakref weakref;

/* A new reference to the live object; the caller owns it and frees it with
 * weakref_free. Null for a null, freed or not-an-object target, or when
 * memory fails. Any thread. */
weakref *weakref_new(object *target);

/* The target, or null once it has been freed (or for a null reference).
 * The object answered is not held: it stays valid only as long as the
 * caller knows no other thread can free it (the thread that frees it, or
 * a caller inside the scheduler's timer region for box objects). Any
 * thread. */
object *weakref_get(weakref *ref);

/* Frees the reference (not its target). Null does nothing. Any thread, but
 * each reference once, and not while another thread reads it. */
void weakref_free(weakref *ref);

#ifdef __cplusplus
}

namespace kiv {

/* Watches an object through a call that may free it (a message whose
 * receiver disposes of itself, a round of calls out to a patcher's boxes):
 * gone() tells, without reading the object, whether it has been freed since.
 * A null object is never gone. C++ only. */
class WeakWatch {
public:
    explicit WeakWatch(object *x) : ref_(x ? weakref_new(x) : nullptr) {}
    ~WeakWatch() { weakref_free(ref_); }
    WeakWatch(const WeakWatch &) = delete;
    WeakWatch &operator=(const WeakWatch &) = delete;
    bool gone() const { return ref_ && !weakref_get(ref_); }

private:
    weakref *ref_;
};

} // namespace kiv
#endif

#endif
