/*
 * Atom arrays: a growable array of atoms kept in one block of exactly as
 * many atoms as it holds. Dictionaries store several values under one key
 * as an atom array, and externals use it directly.
 *
 * The class "atomarray" is registered in "nobox"; every operation below
 * that names a message is also that message, callable only directly
 * (object_method). An array has no lock: one thread changes it at a time,
 * and readers on other threads must be kept out while it changes.
 *
 * Ownership: an array never frees the objects of its object atoms, except
 * when its flags hold ATOMARRAY_FLAG_OWNS: then atomarray_free (and so
 * object_free of the array) frees them with object_free. Removing or
 * overwriting an atom never frees its object, whatever the flags.
 */
#ifndef KIV_DATA_ATOMARRAY_H
#define KIV_DATA_ATOMARRAY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Array flags. */
enum {
    ATOMARRAY_FLAG_OWNS = 1   /* the objects of the object atoms are freed with the array */
};

/* The array record. Field order and sizes are seen by externals. */
typedef struct _atomarray {
    object ob;
    atom_long count;      /* number of atoms */
    atom *atoms;          /* a block (sysmem_newptr) of exactly count atoms; null when empty */
    atom_long flags;      /* ATOMARRAY_FLAG_ bits */
} _atomarray;

/* A function called on each atom by atomarray_funall: fn(atom, argument).
 * Its result is ignored. */
typedef long (*atomarray_fun)(atom *a, void *arg);

/* Makes and registers the class "atomarray" (the class namespaces must
 * exist). Kernel start-up, main thread; later calls do nothing. 0, or -1
 * when the class cannot be made. */
kiv_err atomarray_initclass(void);

/* A new array holding a copy of the count atoms, flags 0; a count of 0 (or
 * below, or null atoms) gives an empty array. Null before
 * atomarray_initclass or when memory cannot be had. Free with
 * object_free. Any thread. */
_atomarray *atomarray_new(long count, const atom *atoms);

/* The class free method: with ATOMARRAY_FLAG_OWNS, frees the object of
 * every object atom with object_free; then frees the block. Called by
 * freeobject; do not call it directly. */
void atomarray_free(_atomarray *x);

/* ("setatoms", "setvalueof") Replaces the content by a copy of the count
 * atoms. The atoms may be the array's own, or part of them. A count equal
 * to the current non-zero count is copied in place (the block stays);
 * otherwise a block of exactly count atoms replaces the old one. The
 * objects of the old atoms are not freed. 0; -1 (leaving an empty array)
 * when the block cannot be allocated; -1 and no change for a null array, a
 * negative count, or null atoms with a count above 0. */
kiv_err atomarray_setatoms(_atomarray *x, long count, const atom *atoms);
/* ("setatoms64") The same. */
kiv_err atomarray_setatoms64(_atomarray *x, atom_long count, const atom *atoms);

/* ("getatoms", "getatoms64") *count and *atoms receive the count and the
 * array's own atoms (no copy: valid until the array next changes). 0; -1
 * when any argument is null. */
kiv_err atomarray_getatoms(_atomarray *x, long *count, atom **atoms);
kiv_err atomarray_getatoms64(_atomarray *x, atom_long *count, atom **atoms);

/* ("copyatoms", "getvalueof") copyatoms on the content: into the caller's
 * array up to *count atoms when *count is non-zero and *atoms is not null,
 * else into a new block (free it with sysmem_freeptr). *count becomes the
 * number copied. copyatoms's result (-1 also for an empty array when a
 * block would be made); -1 for a null array. */
kiv_err atomarray_copyatoms(_atomarray *x, long *count, atom **atoms);

/* ("getindex") Copies the atom at index into *a. 0; -1 for an index
 * outside 0 .. count-1 or a null argument. */
kiv_err atomarray_getindex(_atomarray *x, long index, atom *a);

/* ("setindex") Overwrites the atom at index (its old object is not freed).
 * 0; -1 outside the range or for a null argument. */
kiv_err atomarray_setindex(_atomarray *x, long index, const atom *a);

/* ("duplicate") A new array with a copy of the atoms and flags 0: the
 * objects are shared, not cloned. Null for a null array or no memory. */
_atomarray *atomarray_duplicate(_atomarray *x);

/* ("object_clone") A new array with the flags of x, in which every object
 * atom holds object_clone of the source atom's object. An object that
 * cannot be cloned leaves an object atom holding null and is reported on
 * the system log. Null for a null array or no memory. */
_atomarray *atomarray_clone(_atomarray *x);

/* ("getsize") The count; 0 for a null array. */
atom_long atomarray_getsize(_atomarray *x);

/* ("append") Appends one atom, growing the block by one atom. 0; -1 for a
 * null argument or when memory cannot be had (the array is then
 * unchanged). */
kiv_err atomarray_appendatom(_atomarray *x, const atom *a);

/* ("appendatoms") Appends a copy of count atoms (they may be the array's
 * own). 0 (also for a count of 0); -1 for a null array, null atoms with a
 * count above 0, a negative count, or no memory (the array is then
 * unchanged). */
kiv_err atomarray_appendatoms(_atomarray *x, long count, const atom *atoms);

/* ("chuckindex") Removes the atom at index, moving the rest down and
 * shrinking the block by one atom; its object is not freed. 0; -1 and no
 * change for an index outside 0 .. count-1 or when memory cannot be had. */
kiv_err atomarray_chuckindex(_atomarray *x, long index);

/* ("clear") Frees the block and sets the count to 0; objects are not freed,
 * whatever the flags. */
void atomarray_clear(_atomarray *x);

/* ("funall") Calls fn(address of atom i, arg) for i from 0 while i is below
 * the count, reading the count and the block again before every call (fn
 * may change the array; an atom address is valid only during its call). */
void atomarray_funall(_atomarray *x, atomarray_fun fn, void *arg);

/* Set / get the flags (ATOMARRAY_FLAG_ bits); get answers 0 for null. */
void atomarray_flags(_atomarray *x, long flags);
long atomarray_getflags(_atomarray *x);

#ifdef __cplusplus
}
#endif

#endif
