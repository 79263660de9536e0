/*
 * The bounded symbol list ("fifo", in "nobox"): the names of recently
 * changed attributes, newest first, at most `capacity` of them; and the
 * inspector's recent lists built on it (one for box attributes, one per
 * object class) with their file "inspector_recent.kivpref" in the
 * preferences folder.
 *
 * Symbols are never owned. Main thread.
 */
#ifndef KIV_DATAVIEW_FIFO_H
#define KIV_DATAVIEW_FIFO_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _fifo fifo;

/* Flags of fifo_symbols_fromatoms. */
enum {
    FIFO_ADD_UNIQUE = 2,   /* add with fifo_add_unique */
    FIFO_FIRST_TO_LAST = 4 /* walk the atoms from the first to the last */
};

/* Capacity of the box-attribute list and of each class's list. */
#define FIFO_RECENT_BOX_CAPACITY 4
#define FIFO_RECENT_CLASS_CAPACITY 10
/* The recent file names at most this many classes; further keys are
 * skipped, so that a large file costs no more than a normal one. */
#define FIFO_RECENT_MAX_CLASSES 1000

/* A new empty list keeping at most capacity symbols (at least 1). Free
 * with object_free. Null when memory fails. */
fifo *fifo_new(long capacity);
long fifo_getitemcount(fifo *x);
long fifo_getcapacity(fifo *x);

/* Adds at the front; answers the oldest symbol dropped to stay within the
 * capacity, or null. */
symbol *fifo_add(fifo *x, symbol *s);
/* The newest already: nothing. Elsewhere: moved to the front. Absent:
 * added. */
void fifo_add_unique(fifo *x, symbol *s);
void fifo_deleteindex(fifo *x, long index);
void fifo_clear(fifo *x);
long fifo_contains(fifo *x, symbol *s);
/* A new array of the symbols, newest first (sysmem_freeptr). */
void fifo_getall_newestfirst(fifo *x, long *count, symbol ***symbols);
/* A new array of symbol atoms, newest first; nothing for an empty list. */
void fifo_symbols_toatoms_newestfirst(fifo *x, long *count, atom **atoms);
/* Adds the symbol atoms (others skipped) from the last to the first, or
 * the first to the last with FIFO_FIRST_TO_LAST; unique with
 * FIFO_ADD_UNIQUE. */
void fifo_symbols_fromatoms(fifo *x, long count, atom *atoms, long flags);

/* ---- the inspector's recent attributes ---- */

/* The list of box attributes, made on first use. */
fifo *recentattrs_boxlist(void);
/* The list of the class, made when missing and make is set; else null. */
fifo *recentattrs_classlist(symbol *classname, long make);
/* Records an attribute of an object as recent: in the box list when the
 * object marks it "jboxattr", else in its class's list. Only attributes
 * the inspector shows are recorded. */
void recentattrs_record(object *x, symbol *name);
/* 1 when the name is in the box list (boxattr set) or in the class's list. */
long recentattrs_contains(symbol *classname, long boxattr, symbol *name);
/* Empties every list. */
void recentattrs_clear(void);

/* Writes the lists to "inspector_recent.kivpref" in the folder, replacing
 * the old file whole. 0 or the writer's error. */
kiv_err recentattrs_write(short path);
/* Reads that file when present: the box list gets its symbols added
 * unique, each class its list anew. Arrays are read up to their list's
 * capacity, non-symbols and non-arrays are skipped, and at most
 * FIFO_RECENT_MAX_CLASSES classes are taken. 0; the reader's error when
 * the file is missing or malformed (the lists stay as they were). */
kiv_err recentattrs_read(short path);
/* Makes the recent lists follow the preferences: read after each restore,
 * written after each save. Once. */
void recentattrs_init(void);

#ifdef __cplusplus
}
#endif

#endif
