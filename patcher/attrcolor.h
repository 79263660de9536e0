/*
 * Colours, rectangles, points and sizes as plain records, moved to and
 * from the forms attributes and dictionaries hold them in: four
 * floating-point atoms for a colour (red, green, blue, alpha) or a
 * rectangle (x, y, width, height), two for a point or a size. Every
 * painting box reads its colours through here.
 *
 * Attribute setters round each value to single precision first (0.1 is
 * stored as 0.100000001490116...); the dictionary appenders keep full
 * double precision. Main thread, as the attributes and dictionaries
 * involved are.
 */
#ifndef KIV_PATCHER_ATTRCOLOR_H
#define KIV_PATCHER_ATTRCOLOR_H

#include "box/jbox.h"
#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A size: width and height. */
typedef struct _jsize {
    double width;
    double height;
} _jsize;

/* ------------------------------------------------------------ attributes */

/* Reads a colour attribute of four numbers into *c. -1 for a null colour
 * or a value of other than four atoms (the colour then untouched); the
 * read's error unchanged; else 0. */
kiv_err object_attr_getcolor(void *x, symbol *name, _jrgba *c);

/* Sets the attribute to four float atoms, each channel first rounded to
 * single precision. -1 for a null object or colour; else the setter's
 * result. */
kiv_err object_attr_setcolor(void *x, symbol *name, const _jrgba *c);

/* As the colour pair, for a rectangle attribute (x, y, width, height), a
 * point (x, y) and a size (width, height). Each answers -1 for a null
 * object, attribute name or record. A getter reads into a buffer of as
 * many atoms as the record holds and answers -1 when the attribute gives
 * another number (an array attribute fills only the atoms asked for, so
 * a point read from a rectangle is its x and y); a getter that fails
 * leaves the record as it was. */
kiv_err object_attr_get_rect(void *x, symbol *name, _jrect *r);
kiv_err object_attr_set_rect(void *x, symbol *name, const _jrect *r);
/* object_attr_set_rect with the rectangle of the four numbers. */
kiv_err object_attr_set_xywh(void *x, symbol *name, double rx, double ry, double width,
                             double height);
kiv_err object_attr_getpt(void *x, symbol *name, _jpoint *pt);
kiv_err object_attr_setpt(void *x, symbol *name, const _jpoint *pt);
kiv_err object_attr_getsize(void *x, symbol *name, _jsize *size);
kiv_err object_attr_setsize(void *x, symbol *name, const _jsize *size);

/* For an attribute setter that stores a colour: the first four atoms, read
 * as numbers, become red, green, blue and alpha; further atoms are
 * ignored. -1 (the colour untouched) for fewer than four atoms or a null
 * colour or atoms; else 0. */
kiv_err jrgba_attr_set(_jrgba *c, long argc, const atom *argv);

/* ----------------------------------------------------------------- atoms */

/* Writes four floating-point atoms: red, green, blue, alpha. Nothing for a
 * null argument. */
void jrgbatoatoms(const _jrgba *c, atom *argv);

/* The colour of up to four atoms, each read as a number: missing red,
 * green and blue are 0 and a missing alpha 1 (no atoms: opaque black);
 * atoms after the fourth are ignored. Null atoms count as none; nothing
 * for a null colour. */
void atomstojrgba(long argc, const atom *argv, _jrgba *c);

/* ------------------------------------------------------------ dictionaries */

/* Appends the key with the colour's four atoms. The dictionary's result
 * (-1 for a null colour). */
kiv_err dictionary_appendjrgba(_dictionary *d, symbol *key, const _jrgba *c);

/* The key's atoms as a colour (atomstojrgba): 0. When the key cannot be
 * read, *c is a copy of *def (when given) and the dictionary's error is
 * answered. -1 for a null colour. */
kiv_err dictionary_getdefjrgba(_dictionary *d, symbol *key, _jrgba *c,
                               const _jrgba *def);

/* The first four (rectangle) or two (point) atoms of the key: 0. The
 * dictionary's error when the key cannot be read; -1 when it holds fewer
 * atoms or the record is null. The record is written only on success. */
kiv_err dictionary_gettrect(_dictionary *d, symbol *key, _jrect *r);
kiv_err dictionary_gettpt(_dictionary *d, symbol *key, _jpoint *pt);

/* Append the key with four (rectangle) or two (point) floating-point atoms
 * at full double precision. The dictionary's result (-1 for a null
 * record). */
kiv_err dictionary_appendtrect(_dictionary *d, symbol *key, const _jrect *r);
kiv_err dictionary_appendtpt(_dictionary *d, symbol *key, const _jpoint *pt);

#ifdef __cplusplus
}
#endif

#endif
