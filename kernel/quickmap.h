/*
 * Quick maps: a two-way map between pairs of keys (any pointer-size values
 * compared by identity, in practice symbols or objects), kept as two hash
 * tables, one for each direction. The map never owns its keys: freeing it
 * frees only the two tables.
 *
 * Each table locks its own buckets, so lookups may run on any thread; a
 * map switched read-only takes no locks and must not change meanwhile.
 */
#ifndef KIV_KERNEL_QUICKMAP_H
#define KIV_KERNEL_QUICKMAP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _hashtab;

/* The map record, a kernel object of the class "quickmap". */
typedef struct _quickmap {
    object ob;
    struct _hashtab *forward;   /* key one -> key two */
    struct _hashtab *backward;  /* key two -> key one */
} _quickmap;

/* Makes and registers the class "quickmap" in "nobox"; its messages
 * ("add", "drop", "lookup_key1", "lookup_key2", "readonly") are the
 * functions below, callable only directly. A kernel start-up step;
 * quickmap_new calls it on first use. 0, or -1 when the class cannot be
 * made. Later calls do nothing. */
kiv_err quickmap_initclass(void);

/* A new map with two empty tables of the default size, both holding plain
 * values. Null when memory cannot be had. Free with object_free. */
_quickmap *quickmap_new(void);

/* The class free method: frees both tables (never the keys). */
void quickmap_free(_quickmap *x);

/* Stores p2 under p1 in the forward table and p1 under p2 in the backward
 * table (an existing pair of either key is overwritten). */
void quickmap_add(_quickmap *x, void *p1, void *p2);

/* Removes p1 from the forward table and p2 from the backward table,
 * freeing nothing. */
void quickmap_drop(_quickmap *x, void *p1, void *p2);

/* The key paired with p1 (forward) or p2 (backward): 0 and *out set when
 * found; -1 and *out null when not. */
kiv_err quickmap_lookup_key1(_quickmap *x, void *p1, void **out);
kiv_err quickmap_lookup_key2(_quickmap *x, void *p2, void **out);

/* Switches both tables read-only (no locks taken) or back. */
void quickmap_readonly(_quickmap *x, long readonly);

#ifdef __cplusplus
}
#endif

#endif
