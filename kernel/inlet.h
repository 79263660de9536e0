/*
 * Inlets: the extra entrances of an object. An object's first (left) inlet
 * is the object itself; each further inlet is an inlet record that hands
 * what arrives to a target object (the owner, or a proxy), either as it is
 * or, for an inlet made with a selector, only when the message fits that
 * selector, converted into a call of the method named when the inlet was
 * made ("int" into "in1", say).
 *
 * The owner's header keeps the head of its inlet list. The first record of
 * the list also carries the owner's extension store when the owner's class
 * keeps it there (see obex.h): adding and deleting inlets moves the store
 * along, and an object with a store but no inlet record keeps a
 * placeholder "obex_container" as its only record.
 *
 * Inlets are made by the owner's constructor and freed with the owner.
 * Making, deleting and reading the list happen on the thread that owns
 * the object (the main thread for objects in patchers); messages arrive
 * on any thread.
 */
#ifndef KIV_KERNEL_INLET_H
#define KIV_KERNEL_INLET_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dll;
struct _hashtab;

/* An inlet record (tiny). Field order is seen by externals, and matches
 * the placeholder obex_container, which may stand first in the list. */
typedef struct inlet {
    messlist *messlist;
    ptr_int magic;
    object *target;         /* receives what comes in */
    object *owner;          /* the object the inlet belongs to */
    symbol *selector;       /* null: everything passes; else the one accepted message */
    method fn;              /* the target's method named at creation, or nullfn */
    struct inlet *next;     /* the owner's next inlet */
    struct dll *feeding;    /* one node per outlet connected here */
    struct _hashtab *obex;  /* the owner's store, when this record is first */
    int16_t xpos;           /* left edge on the owner's box, whole pixels; kept by the box layer */
} inlet;

/* Inlet numbers of the "in1".."in9" and "ft1".."ft9" shortcuts. */
#define INLET_NUMBER_FIRST 1
#define INLET_NUMBER_LAST 9

/* ---- making and finding ---- */

/* A new inlet at the front of the owner's inlet list: messages go to
 * target; with a selector only that message passes, to the target's method
 * called methodname (looked up now, posting when missing; nullfn without
 * a name). Takes over the store from the old first record (freeing a
 * placeholder). Null when memory fails. */
inlet *c_inlet_new(object *owner, object *target, symbol *selector, symbol *methodname);

/* As c_inlet_new at the end of the list. A placeholder hands its store on
 * and is freed; one that is not alone in the list posts "%s: inlet
 * obex_container should be only inlet, but is not". */
inlet *inlet_append(object *owner, object *target, symbol *selector, symbol *methodname);

/* As c_inlet_new right after the given inlet; at the front when null. */
inlet *inlet_insert_after(object *owner, object *target, symbol *selector, symbol *methodname,
                          inlet *after);

/* Retargets the inlet; its method (found at creation) is kept. */
void inlet_to(inlet *x, object *target);

/* Records the inlet as the source inlet of its target, which must be an
 * outlet record (anything else is left alone). */
void inlet_chain(inlet *x);

/* 1 for the object itself (0 when its class has no inlets) plus the inlet
 * records; 0 when the first record is the store placeholder. */
long inlet_count(object *x);

/* Index 0: the object itself; n: the n-th inlet record (from 1), or null.
 * Null for every index when the first record is the store placeholder. */
void *inlet_nth(object *x, long index);

/* Removes an inlet from a live object: the patch cords at it go (the
 * patcher's "freelinesconnectedto"), the store it carries moves to the
 * next record (or to a new placeholder), and the inlet is freed. */
void inlet_delete(inlet *x);

/* Posts one line: "inlet:" and the class name of each outlet connected. */
void inlet_print(inlet *x);

/* The class's free method (through freeobject): disconnects the outlets
 * feeding the inlet, frees the store it still carries and unlinks it from
 * its owner ("inlet: %s: didn't find it" when it is not in the list). */
void inlet_free(inlet *x);

/* ---- what arrives (the inlet class's messages) ---- */

/* Errors from the owner when the inlet's selector refuses the message:
 * "inlet: bang: wrong message %s", "inlet: int: wrong message or type %s",
 * "inlet: float: ...", "inlet: fixfix: ...", "inlet: list: wrong message
 * or type", "inlet: wrong message or type". An "int" inlet truncates a
 * float toward zero; a "float" inlet takes an int as a double. Counts are
 * passed on as 16-bit values. */
void inlet_bang(inlet *x);
void inlet_int(inlet *x, atom_long value);
void inlet_float(inlet *x, double value);
void inlet_fixfix(inlet *x, atom_long a, atom_long b);
void inlet_list(inlet *x, symbol *s, long ac, atom *av);
void inlet_anything(inlet *x, symbol *s, long ac, atom *av);

/* Whether an outlet of the given type may connect: 0 (accepted) with no
 * selector, the same selector, int into float, float into int, list into
 * int or float; 1 (refused) otherwise. */
long inlet_checkin(inlet *x, symbol *type);

/* ---- legacy shortcuts ---- */

/* An inlet on the object passing everything (null) or only the named
 * message, to the object's method of the same name. */
inlet *inlet_new(void *x, const char *msg);

/* An inlet converting the message "from" into a call of "to" on target
 * (both null: everything passes). */
inlet *inlet4(void *x, void *target, const char *from, const char *to);

/* An inlet converting "int" into "in<n>" (or "float" into "ft<n>"), n from
 * INLET_NUMBER_FIRST to INLET_NUMBER_LAST; another n posts "- external
 * object error:" and "inlet %ld out of range" and gives null. */
inlet *intin(void *x, short n);
inlet *floatin(void *x, short n);

#ifdef __cplusplus
}

// Kernel internals (outlets and proxies): whether a receiver is an inlet
// record (a placeholder is not).
namespace kiv {
bool is_inlet(const void *x);
}
#endif

#endif
