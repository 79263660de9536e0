/*
 * Reaching a table by its name. Tables are objects of the class
 * "tabledata" bound to their name's symbol; that class is not part of the
 * built-in objects (nothing here makes tables), so these functions answer
 * -1 for every name until some object provides it.
 */
#ifndef KIV_OBJECTS_TABLE_H
#define KIV_OBJECTS_TABLE_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* When the name's bound object is a "tabledata" object: asks it for its
 * data handle ("gettabhandle" with handle) and its size ("getsize" with
 * size), and answers 0; the handle stays the table's. Otherwise (no bound
 * object, another class, a null name) -1 and neither place is written.
 * Main thread (the table's own rule). */
long table_get(symbol *name, kiv_handle *handle, long *size);

/* When the name's bound object is a "tabledata" object: notifies its
 * clients with "modified" (no data) and answers 0; otherwise -1. */
long table_dirty(symbol *name);

/* What turns the integers of a table file into a table object: there is
 * no table class here, so it makes nothing and answers null. */
void *tabfromhandle(kiv_handle integers, long count);

#ifdef __cplusplus
}
#endif

#endif
