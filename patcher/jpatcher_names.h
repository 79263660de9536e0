/*
 * Box names and name paths: scripting names and identifiers written as
 * paths whose elements are separated by "::" (voice::gain names the box gain
 * inside the subpatcher of the box named voice).
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_NAMES_H
#define KIV_PATCHER_JPATCHER_NAMES_H

#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The identifier path of the box holding the patcher ("obj-1::obj-4"),
 * with ".<n>" after a holding object's identifier when it numbers its
 * instances; the empty symbol for a top-level patcher. */
symbol *jpatcher_get_boxpath(_jpatcher *x);

/* Path lengths: an element of more characters, or a path of more elements,
 * names nothing (never a cut name that could name another box). */
enum { JPATCHER_NAMEPATH_ELEMENT_MAX = 511, JPATCHER_NAMEPATH_ELEMENTS_MAX = 255 };

/* Splits a name path at runs of ':' ("a::b" gives a and b; "::x::y" gives
 * global, x and y). *out gets a new array (free with sysmem_freeptr) of the
 * elements ended by null; the number of elements, or 0 (and *out null) for
 * an empty path, one over the bounds, or no memory. */
long jpatcher_namepath_symarray_new(symbol *path, symbol ***out);

/* The box named name in this patcher alone (the varname table), else, for
 * "name.N" (N > 0) the box named name, with its subpatcher N - 1 in *sub
 * when its object is a "poly~". Null when none. */
_jbox *jpatcher_getnamedbox_ex(_jpatcher *x, symbol *name, _jpatcher **sub);

/* The box with that identifier in this patcher alone, else, for "id.N"
 * (N > 0), the box with the identifier id, with its subpatcher N - 1 in
 * *sub when its object is a "poly~". Null when none. */
_jbox *jpatcher_getboxfromid_ex(_jpatcher *x, symbol *id, _jpatcher **sub);

/* Resolves an identifier path ("obj-1::obj-4", as jpatcher_get_boxpath
 * writes it): a box whose identifier is the whole path at once, else each
 * element but the last names a box (jpatcher_getboxfromid_ex) whose
 * numbered or first subpatcher the walk enters, and the last is an
 * identifier in the patcher reached. The box, or null. The symarray form
 * takes the elements ended by null. */
_jbox *jpatcher_resolvebox_boxpath(_jpatcher *x, symbol *path);
_jbox *jpatcher_resolvebox_boxpath_symarray(_jpatcher *x, symbol **elements);
object *jpatcher_resolveobj_boxpath(_jpatcher *x, symbol *path);

/* The box's object when it is a patcher, else the object's subpatcher at
 * index, or null. */
_jpatcher *jpatcher_subpatcherfrombox_withindex(_jbox *b, long index);

/* Resolves path elements (ended by null) from x: "parent", "global" (first
 * only, through the global name table), box names and "name.N"; an
 * attribute of the box named by the second-to-last element as the last
 * element answers that box with *attr set. *patcher (may be null) gets the
 * patcher reached. The box, or null. */
_jbox *jpatcher_resolvebox_symarray_ex(_jpatcher *x, symbol **elements, symbol **attr,
                                       _jpatcher **patcher);
/* The whole path as a name of x first, then split and resolved. */
_jbox *jpatcher_resolvebox(_jpatcher *x, symbol *path, symbol **attr);
_jbox *jpatcher_resolvebox_ex(_jpatcher *x, symbol *path, symbol **attr, _jpatcher **patcher);
/* The resolved box's object, or null. */
object *jpatcher_resolveobj(_jpatcher *x, symbol *path, symbol **attr);
/* The patcher a path names: a box's subpatcher, or the patcher a path
 * ending in "parent" or "global" reaches. */
_jpatcher *jpatcher_resolvepatcher(_jpatcher *x, symbol *path);

/* Gives the box the scripting name, first taking it from the box of x
 * that has it. */
void jpatcher_forceboxname(_jpatcher *x, _jbox *b, symbol *name);

/* The rank-th box (from 1) of the tree, in iteration order, whose object is
 * of the class; null for a rank below 1 or beyond the count. */
_jbox *jpatcher_nthintobox(_jpatcher *x, symbol *classname, long rank);

/* The first box of the tree, in iteration order, whose object is of the
 * class named by the first atom and whose box text is exactly the atoms
 * (class first; equal in type and value). Null when none. */
_jbox *jpatcher_classintobox(_jpatcher *x, long ac, atom *av);

/* True (1) when there are at least n atoms and the first n have the given
 * types in order (n codes given as int: A_SYM, A_LONG, A_FLOAT...);
 * else 0. */
long jpatcher_script_validate_args(long ac, const atom *av, long n, ...);

/* Sends the atoms to the object: one number as "int" or "float", a number
 * and more as "list", a symbol first as that selector; nothing else. */
void jpatcher_sendmessage(object *o, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
