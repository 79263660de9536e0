/*
 * What the list and hash-table modules share and nobody else uses: objects
 * made before their classes exist, and removal of a list element under a
 * lock the caller holds. C++ only; not part of the public interface.
 */
#ifndef KIV_DATA_LINKLIST_INTERNAL_H
#define KIV_DATA_LINKLIST_INTERNAL_H

#include "data/linklist.h"

namespace kiv_containers {

/* The kinds of objects the two modules can make before their classes
 * exist. */
enum class EarlyKind { list, table, entry };

/* A zeroed object of the given size, remembered until its class adopts it.
 * Its header stays empty (no message list, no magic word) until then, so
 * that no kernel function takes it for an object of a class that does not
 * exist yet. */
void *early_alloc(long size, EarlyKind kind);
/* Gives every remembered object of the kind the class's message list and
 * the magic word. */
void early_adopt(EarlyKind kind, kivclass *c);
/* Frees the object through its class, or, when it is a remembered early
 * object, through its kind's free method and sysmem_freeptr. */
void release_object(void *o);
/* Frees the object when it is a remembered early object; false (nothing
 * done) for any other pointer. */
bool release_if_early(void *o);

/* What removing an element leaves to do once the list is unlocked. */
struct Removal {
    void *obj = nullptr;            /* object to release, or null */
    long how = 0;                   /* 1 freeobject, 2 sysmem_freeptr */
    linklistelem *block = nullptr;  /* unlinked element to free */
    bool removed = false;           /* unlinked now (else marked) */
};
/* Removes an element of the list as the delete (release set) and chuck
 * forms do, with the list's mutex held; call finish_removal unlocked. */
Removal take_locked(_linklist *x, linklistelem *e, bool release);
void finish_removal(const Removal &r);

/* The list's mutex, made on its first use: most lists (a dictionary's
 * order, a table's buckets) are never locked by more than one thread, and
 * a mutex made up front for each was a large share of their cost. Two
 * threads reaching an unmade mutex at once agree on one. When memory for a
 * mutex cannot be had, the list uses a process-wide recursive mutex made
 * with the first list: slower, never unlocked. Any thread. */
kiv_mutex list_mutex(_linklist *x);

/* Makes the shared mutex of list_mutex if it is not made yet: called when
 * a list is made, while memory is still likely to be had. */
void make_fallback_mutex();

/* Frees the list's mutex if one was made and leaves the field null. */
void list_mutex_free(_linklist *x);

} // namespace kiv_containers

#endif
