/*
 * What the patcher loader hands the patcher class beside the document.
 *
 * A document the load owns (JPATCHER_LOADCONSUME_SYMBOL) is read with the
 * objects of its patcher's "boxes" and "lines" set aside as text: their
 * trees are several times their text, and every box must exist before the
 * first cord is made, so the cords' trees would otherwise sit beside all
 * of the boxes, and the boxes' trees beside the whole document. Their
 * places in "boxes" and "lines" hold the empty atom; the patcher makes
 * each one's dictionary when it makes the box or cord.
 *
 * Shared with the patcher class (files/SHARED_INTERNAL). Main thread only.
 */
#ifndef KIV_FILES_JPATCHER_LOAD_INTERNAL_H
#define KIV_FILES_JPATCHER_LOAD_INTERNAL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* While the patcher is made from patcher (the dictionary the loader binds
 * to JPATCHER_LOADCONSUME_SYMBOL), the element of its "lines" at index
 * that was set aside: 0 with *result its dictionary, new and the caller's
 * to free; -1 with *result the empty atom when none was set aside there
 * (the place's empty atom is then the file's own null) or memory ran out.
 * The loader then forgets the elements at index and after it: the patcher
 * takes them from last to first, once each. */
long jpatcher_load_takeline(struct _dictionary *patcher, atom_long index, atom *result);

/* jpatcher_load_takeline for the patcher's "boxes", which the patcher
 * takes from first to last, once each: the loader then forgets the
 * elements at index and before it. */
long jpatcher_load_takebox(struct _dictionary *patcher, atom_long index, atom *result);

#ifdef __cplusplus
}
#endif

#endif
