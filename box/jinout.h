/*
 * Subpatcher inlet and outlet boxes: the boxes inside a patcher that give
 * the box holding it its inlets and outlets. An "inlet" box makes a kernel
 * inlet on its patcher that passes what arrives straight to the box's own
 * outlet; an "outlet" box makes a kernel outlet on its patcher that its
 * own inlet passes to. The holding box shows its object's (the patcher's)
 * inlet and outlet lists, placed by the x of these boxes.
 *
 * Also "comlet", the older text's pending comment of the next inlet or
 * outlet box line.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JINOUT_H
#define KIV_BOX_JINOUT_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct inlet;
struct outlet;
struct _dictionary;

typedef struct _jinlet {
    _jbox j_box;
    struct inlet *j_inlet;   /* on the patcher; passes to the box's outlet */
    object *j_comment;       /* a string, owned */
    object *j_patcher;       /* the patcher the box sits in */
    long j_index;            /* the number last shown, 0 while not embedded */
    _jrgba j_tricolor;
} _jinlet;

typedef struct _joutlet {
    _jbox j_box;
    struct outlet *j_outlet; /* on the patcher; fed by the box's inlet */
    object *j_comment;
    object *j_patcher;
    _jrgba j_tricolor;
    long j_index;
} _joutlet;

/* Register the classes "inlet" and "outlet" in "box" (once each). */
void jinlet_initclass(void);
void joutlet_initclass(void);

/* The constructors: the one argument must be the box dictionary (with
 * "#P"); otherwise, or when the box has no patcher, nothing is made. */
void *jinlet_new(symbol *s, long argc, atom *argv);
void *joutlet_new(symbol *s, long argc, atom *argv);
void jinlet_free(_jinlet *x);
void joutlet_free(_joutlet *x);

/* Adds the kernel inlet (outlet) to the holding box, placed by this box's
 * x; skipped when the holding box's store has "##noimbedinoutlets##". */
void jinlet_imbed(_jinlet *x, _jbox *holder);
void joutlet_imbed(_joutlet *x, _jbox *holder);

/* The position from 1 of the kernel inlet (outlet) among the holding
 * box's inlets (outlets); 0 with no holding box or when not there. */
long jinlet_getindex(_jinlet *x);
long joutlet_getindex(_joutlet *x);

/* The label the box shows: its number, or "i" ("o") for 0. */
void jinlet_label(_jinlet *x, char *buf, size_t size);
void joutlet_label(_joutlet *x, char *buf, size_t size);

/* The box's own assistance text (kind and index are not read): the
 * comment in double quotes, at most 511 characters, else the default
 * text. dst holds 512 bytes. */
void jinlet_assist(_jinlet *x, void *b, long kind, long index, char *dst);
void joutlet_assist(_joutlet *x, void *b, long kind, long index, char *dst);

/* Builders of the box dictionary from an older text line: the pending
 * comment (if any) is taken and dropped; with a dictionary,
 * "patching_rect" is (x, y, size, size) from the first three atoms and
 * "comment" the pending text. */
void jinlet_stdargs(struct _dictionary *d, symbol *s, long argc, atom *argv);
void joutlet_stdargs(struct _dictionary *d, symbol *s, long argc, atom *argv);

/* The object maker's "comlet": keeps the atoms as the pending comment
 * (replacing one pending), reachable through "g_inout_binlet". Makes no
 * object (null). */
void *comlet_new(symbol *s, long argc, atom *argv);

#ifdef __cplusplus
}
#endif

#endif
