/*
 * Queue elements, system queue elements and deferral: how work reaches the
 * main thread.
 *
 * A queue element (qelem) calls fn(arg) once in the next queue pass of the
 * main thread, however often it was set before. A system queue element
 * does the same through a second list with its own, larger throttle (used
 * by drawing). Deferral wraps a message (target, selector, atoms) into a
 * deferred call that rides on an element and is freed after it ran.
 *
 * Work owned by an object is purged when the object is freed
 * (sched_purgeqelems): a deferred call whose target has been freed is
 * dropped, never run.
 *
 * Setting, unsetting and deferring: any thread. Functions run on the main
 * thread with no lock held; they may set, unset or free any element,
 * their own included.
 */
#ifndef KIV_KERNEL_QELEM_H
#define KIV_KERNEL_QELEM_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A queue element. Field order is seen by externals; the first word is the
 * queue link. Fields are guarded by the queue lock. */
typedef struct kiv_qelem {
    struct kiv_qelem *next;  /* following element while queued */
    void *arg;
    method fn;               /* fn(arg) */
    short set;               /* 1 while queued */
    object *owner;           /* freeing it removes the element, or null */
} kiv_qelem;

/* The message function of a deferred call. */
typedef void (*defer_fn)(void *target, symbol *s, short ac, atom *av);

/* A deferred call: an instance of the tiny kernel class "defer". */
typedef struct kiv_defer {
    struct messlist *messlist;  /* tiny header */
    ptr_int magic;
    object *target;             /* may be null */
    symbol *selector;
    defer_fn fn;                /* fn(target, selector, count, atoms) */
    short count;
    atom *atoms;                /* a copy, or null when count is 0 */
    void *qelem;                /* a kiv_qelem, or a sysqelem object */
    long flags;                 /* DEFER_FLAG_ bits */
} kiv_defer;

/* Flags of a deferred call. */
enum {
    DEFER_FLAG_IDLEPRIORITY = 0x1,   /* put at the front with "idlepriority" */
    DEFER_FLAG_SYSQUEUE = 0x2,       /* rides on a system queue element */
    DEFER_FLAG_TARGETOBJECT = 0x4    /* target was a live object when deferred */
};

/* A system queue element: an instance of the kernel class "sysqelem" in
 * "nobox" (messages "set", "unset" and "setowner", callable directly). */
typedef struct kiv_sysqelem {
    object ob;
    void *extra1, *extra2;      /* further constructor arguments, unused */
    method fn;                  /* fn(arg, element) */
    void *arg;
    char set;                   /* 1 while listed */
    object *owner;              /* freeing it removes the element, or null */
    struct kiv_sysqelem *prev, *next;
} kiv_sysqelem;

/* ------------------------------------------------------------- qelems */

/* An unset element with no owner. Null when memory fails. */
kiv_qelem *qelem_new(void *arg, method fn);

/* Appends the element unless it is already queued, then asks the pump for
 * a queue pass. */
void qelem_set(kiv_qelem *q);

/* Puts the element at the head of the queue (moving it when queued), then
 * asks for a queue pass. */
void qelem_front(kiv_qelem *q);

/* Takes the element out of the queue when queued. */
void qelem_unset(kiv_qelem *q);

/* Stores the owner; a non-null owner is marked so that freeing it purges
 * its elements. */
void qelem_setowner(kiv_qelem *q, object *owner);

/* Unsets and frees the element. Null does nothing. */
void qelem_free(kiv_qelem *q);

/* The same as qelem_set, qelem_front, qelem_unset, qelem_free. */
void qelem_idleset(kiv_qelem *q);
void qelem_idlefront(kiv_qelem *q);
void qelem_idleunset(kiv_qelem *q);
void qelem_idlefree(kiv_qelem *q);

/* Take and release the queue lock (a plain mutex made on first use). */
void qelem_critical_enter(void);
void qelem_critical_exit(void);

/* For the queue pass, with the queue lock held: the number of queued
 * elements counted from the head, at most max; and the head taken off
 * (unset), or null. */
long qelem_queue_count_nolock(long max);
kiv_qelem *qelem_queue_takehead_nolock(void);

/* Removes from the queue and the system list every element the object
 * owns; deferred calls among them are freed without running. Called by
 * freeobject. */
void sched_purgeqelems(object *owner);

/* For freeobject: 1 (once) when the object owns queued work but could not
 * carry the purge mark (it keeps no extension store). */
long sched_qelemowner_unmarked(object *x);

/* Posts "%ld: %lx" for every queued element. */
void sched_printqueue(void);

/* ------------------------------------------------------------ deferral */

/* Kernel start-up step: makes the symbol "idlepriority". */
void defer_init(void);

/* On the main thread calls fn(target, s, ac, av) at once and answers null;
 * elsewhere defer_low. */
kiv_defer *defer(void *target, method fn, symbol *s, short ac, atom *av);
kiv_defer *defer_medium(void *target, method fn, symbol *s, short ac, atom *av);

/* Always queues: a deferred call with a copy of the atoms, on a new qelem
 * owned by the target. Null when memory fails (nothing queued). */
kiv_defer *defer_low(void *target, method fn, symbol *s, short ac, atom *av);

/* Like defer_low, but at the head of the queue. */
kiv_defer *defer_front(void *target, method fn, symbol *s, short ac, atom *av);

/* Like defer_low, but on a new system queue element owned by the target. */
kiv_defer *defer_sys_low(void *target, method fn, symbol *s, short ac, atom *av);

/* Runs the call (when its target is null or was a live object when it was
 * deferred) and frees it. The function of the elements deferral makes. */
void defer_exec(kiv_defer *d);

/* The free method: frees the atom copy and the element. */
void defer_free(kiv_defer *d);

/* ----------------------------------------------- system queue elements */

/* Makes the class "sysqelem" and the system list (once). */
void sysqelem_initclass(void);

/* The constructor: an unset element for fn(arg, element). */
kiv_sysqelem *sysqelem_new(void *arg, method fn, void *extra1, void *extra2);

/* Appends the element unless listed, then asks the pump for a system-queue
 * pass. */
void sysqelem_set(kiv_sysqelem *x);

/* Takes the element out of the list when listed; also the free method. */
void sysqelem_unset(kiv_sysqelem *x);

/* Stores the owner, marked so that freeing it purges the element. */
void sysqelem_setowner(kiv_sysqelem *x, object *owner);

/* Stores the old throttle in *old (when not null) and sets the new one
 * unless it is -1. */
void sysqelem_setthrottle(long value, long *old);

/* The system-queue pass, on the main thread: up to the throttle elements
 * (1000 by default), each unset before its function runs; a negative flush
 * rate -R skips passes closer than R ms to the last. Asks for another pass
 * while elements remain. */
void sysqelem_dequeue(void);

#ifdef __cplusplus
}
#endif

#endif
