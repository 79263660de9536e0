/*
 * Colour attributes of objects as _jrgba records: the form every painting
 * box reads its colours in.
 */
#ifndef KIV_PATCHER_ATTRCOLOR_H
#define KIV_PATCHER_ATTRCOLOR_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a colour attribute of four numbers into *c. -1 for a null colour
 * or a value of other than four atoms (the colour then untouched); the
 * read's error unchanged; else 0. */
kiv_err object_attr_getcolor(void *x, symbol *name, _jrgba *c);

/* Sets the attribute to four float atoms, each channel first rounded to
 * single precision. -1 for a null object or colour; else the setter's
 * result. */
kiv_err object_attr_setcolor(void *x, symbol *name, const _jrgba *c);

#ifdef __cplusplus
}
#endif

#endif
