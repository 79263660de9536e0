/*
 * Placeholders: the object an object box holds when its text made nothing,
 * and the inlets and outlets it grows so that saved cords still find ends.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JBOGUS_H
#define KIV_BOX_JBOGUS_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes sure the box's contained object has inlet n (counted as the box
 * counts them, jbox_getinlet) by appending inlets that pass every message
 * to the object, and returns that inlet; null for a null box, a box
 * without an object, a negative n or when memory fails. Inlets already
 * there are kept. */
void *jbogus_makeinlet(_jbox *b, long n);

/* The same for outlets: appends untyped outlets until outlet n exists and
 * returns it. */
void *jbogus_makeoutlet(_jbox *b, long n);

#ifdef __cplusplus
}
#endif

#endif
