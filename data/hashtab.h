/*
 * Hash tables: keys (pointer-size values compared by identity, in practice
 * symbols) mapped to values (kernel objects, memory blocks or plain words).
 * Each slot holds a bucket list (a linked list of entry objects) made on
 * the first store into the slot. A table starts with the slot count it is
 * made with and grows (to twice the count plus one) once it holds more
 * than two entries per slot, so that lookups stay short at any size; it
 * does not grow while a walk runs or another thread is in a step on it,
 * and tries again at a later store.
 *
 * Every operation is also a message of the kernel class "hashtab"
 * (callable only directly). Tables can be made and used before
 * hashtab_initclass has run.
 *
 * Value ownership, from the table flags and the entry flags together:
 *   none of 1, 2, 4  a kernel object owned by the table: released with
 *                    object_free (replaced) or freeobject (removed) when it
 *                    carries the object magic word, else left alone
 *   1                a kernel object not owned: never released, still sent
 *                    messages by hashtab_methodall
 *   2                a word or foreign pointer: never released, no messages
 *   4                a memory block: released with sysmem_freeptr, no
 *                    messages
 * Flag 1 or 2 in either wins over flag 4. Flag 0x100 in the table or the
 * entry switches off the notifications "hashtab_entry_new",
 * "hashtab_entry_free" and "hashtab_free" (sent with object_notify).
 *
 * Locking: the table has no lock of its own. Each step on a bucket
 * (search, store, removal) holds that bucket list's mutex, so keys in
 * different buckets are worked on in parallel and any thread may store,
 * look up and delete. The first store into an empty slot installs its
 * bucket list with an atomic compare-and-swap, so concurrent first stores
 * into one slot lose nothing. A read-only table takes no lock at all. The
 * functions of hashtab_funall and hashtab_objfunall and the messages of
 * hashtab_methodall run with the bucket unlocked; the test of
 * hashtab_findfirst runs with it locked. Replaced and removed values are
 * released with the bucket unlocked; a value replaced or an entry removed
 * while a walk of the table runs (on any thread) is released when the last
 * walk ends, so a walk's step never meets a freed value.
 *
 * A null table gives -1, null or 0 as the result allows.
 */
#ifndef KIV_DATA_HASHTAB_H
#define KIV_DATA_HASHTAB_H

#include "kernel/kivtypes.h"
#include "data/linklist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slot count of a table made with a count of 0 or less. */
#define HASHTAB_DEFAULT_SLOTS 59

/* Table and entry flags. */
enum {
    HASHTAB_FLAG_NOFREE = 1,     /* object values not owned */
    HASHTAB_FLAG_DATA = 2,       /* plain words, not owned, no messages */
    HASHTAB_FLAG_MEMORY = 4,     /* memory blocks owned */
    HASHTAB_FLAG_NONOTIFY = 0x100 /* no notifications */
};

/* The table record. The fields keep this order and size. */
typedef struct _hashtab {
    object ob;
    atom_long slotcount;         /* odd; the starting count, raised as the
                                    table grows */
    _linklist **slots;           /* the slot array, null until the table's
                                    first store; then each slot holds its
                                    bucket list, null until the first store
                                    into that slot */
    atom_long readonly;          /* non-zero: the buckets take no lock */
    atom_long flags;             /* 1, 2, 4 and 0x100, as above */
    void *ext;                   /* zero at creation; not used by the table
                                    (an object's extension store keeps its
                                    own record here) */
} _hashtab;

/* One entry, a kernel object of the class "hashtab_entry". */
typedef struct _hashtab_entry {
    object ob;
    symbol *key;
    void *value;
    atom_long flags;             /* 1, 2, 4 and 0x100, for this entry alone */
    _hashtab *owner;             /* the table, or null */
} _hashtab_entry;

/* A function called for each entry (hashtab_funall) or value
 * (hashtab_objfunall); its result is ignored. */
typedef long (*hashtab_fun)(void *item, void *arg);

/* The pair hashtab_cmpfn receives. */
typedef struct hashtab_cmpfn_pair {
    linklist_test test;
    void *arg;
} hashtab_cmpfn_pair;

/* ---------------------------------------------------------------- class */

/* Makes the classes "hashtab" and "hashtab_entry" with their messages,
 * registers them in "nobox" (the class namespaces must exist) and interns
 * "forward" and "objfun". Tables and entries made before this call become
 * instances of the classes. Kernel start-up, main thread, once; later calls
 * do nothing. 0, or -1 when a class cannot be made. */
long hashtab_initclass(void);

/* ------------------------------------------------------- making, freeing */

/* A new empty table: a count of 0 or less gives 59 slots, an even count
 * is raised by one. The slot array is made at the first store (a table
 * never stored into costs only its record). Null when memory cannot be
 * had. Free
 * with object_free (releases the values per the flags) or hashtab_chuck
 * (releases none). Any thread. A table made before hashtab_initclass is no
 * object until then (object_free refuses it): free such a table with
 * hashtab_clear and hashtab_chuck. */
_hashtab *hashtab_new(atom_long slotcount);

/* The class free method: frees every bucket list (and so every entry and
 * its value per the flags) and the slot array, then notifies
 * "hashtab_free". Called by freeobject; do not call it directly. */
void hashtab_free(_hashtab *x);

/* Frees every bucket list (entries and values per the flags), leaving the
 * table usable with empty slots; notifies "hashtab_free". Answers -1. */
kiv_err hashtab_clear(_hashtab *x);

/* Sets every value to null so that none is released, notifies
 * "hashtab_free", then frees the table (whose free method notifies
 * "hashtab_free" a second time). Answers -1. */
kiv_err hashtab_chuck(_hashtab *x);

/* -------------------------------------------------------------- storing */

/* Stores value under key with flags, or replaces the value and flags of
 * an existing entry; a replaced value (other than the new one) is released
 * per the table flags and the entry's old flags. Notifies
 * "hashtab_entry_new" with the key. 0; -1 when the slot array cannot be
 * made; 0 without storing when the bucket list cannot be made. */
kiv_err hashtab_storeflags(_hashtab *x, symbol *key, void *value, long flags);

/* hashtab_storeflags with flags 0 (store) and 2 (storelong, storesym). */
kiv_err hashtab_store(_hashtab *x, symbol *key, void *value);
kiv_err hashtab_storelong(_hashtab *x, symbol *key, atom_long value);
kiv_err hashtab_storesym(_hashtab *x, symbol *key, symbol *value);

/* Stores or replaces without releasing a replaced value and without
 * changing an existing entry's flags; a new entry gets flags 0. */
kiv_err hashtab_store_safe(_hashtab *x, symbol *key, void *value);

/* -------------------------------------------------------------- looking up */

/* out set to null, then to the value. 0 found, -1 missing (also for a
 * null out pointer). */
kiv_err hashtab_lookup(_hashtab *x, symbol *key, void **out);

/* out set to the value, or 0 when missing. 0 or -1. */
kiv_err hashtab_lookuplong(_hashtab *x, symbol *key, atom_long *out);
kiv_err hashtab_lookupsym(_hashtab *x, symbol *key, symbol **out);

/* Both outs set to 0, then to the value and the entry flags. 0 or -1. */
kiv_err hashtab_lookupflags(_hashtab *x, symbol *key, void **value, long *flags);

/* out set to the entry or null. 0 or -1. The entry belongs to the table. */
kiv_err hashtab_lookupentry(_hashtab *x, symbol *key, _hashtab_entry **out);

/* ------------------------------------------------------------- removing */

/* Removes the key and releases its value per the flags; notifies
 * "hashtab_entry_free" first. 0, or -1 when the key is absent. */
kiv_err hashtab_delete(_hashtab *x, symbol *key);

/* Removes the key without releasing its value; notifies
 * "hashtab_entry_free" first. 0 or -1. */
kiv_err hashtab_chuckkey(_hashtab *x, symbol *key);

/* ------------------------------------------------------------ whole table */

/* Number of entries: the sum of the bucket lists' counts. */
atom_long hashtab_getsize(_hashtab *x);

/* The keys, in slot order and then bucket order. When *kc is 0 or *kv is
 * null, *kv receives a new array of all keys (free it with
 * sysmem_freeptr; null when the table is empty); otherwise the caller's
 * array is filled up to *kc keys. *kc is set to the number written. 0; -1
 * (with *kc 0) for a null table or null out pointers. */
kiv_err hashtab_getkeys(_hashtab *x, long *kc, symbol ***kv);

/* Appends every value (tolinklist) or entry (entriestolinklist), in the
 * order of hashtab_getkeys, to list, or to a new list when list is null.
 * The new list has flags 0: free it with linklist_chuck. Answers the list;
 * null for an empty table and no list given. */
_linklist *hashtab_tolinklist(_hashtab *x, _linklist *list);
_linklist *hashtab_entriestolinklist(_hashtab *x, _linklist *list);

/* fn(entry, arg) for every entry, bucket by bucket in slot order, each
 * bucket walked as linklist_funall walks it (unlocked during the calls). */
void hashtab_funall(_hashtab *x, hashtab_fun fn, void *arg);

/* Collects the entries into a new list, sorts it with compare(entry,
 * entry), calls fn(entry, arg) on each, then drops the list. 0. The
 * entries must not be removed by fn. */
kiv_err hashtab_funall_sorted(_hashtab *x, hashtab_fun fn, void *arg, linklist_cmp cmp);

/* fn(value, arg) for every value that carries the object magic word. */
void hashtab_objfunall(_hashtab *x, hashtab_fun fn, void *arg);

/* Sends s with up to seven pointer-size arguments to every value that
 * carries the object magic word, unless the table or entry flags hold flag
 * 2 or 4. 0. */
kiv_err hashtab_methodall(_hashtab *x, symbol *s, ...);
kiv_err hashtab_methodall_imp(_hashtab *x, symbol *s, void *p1, void *p2, void *p3,
                              void *p4, void *p5, void *p6, void *p7);

/* The first value, in slot and bucket order, for which test(value, arg)
 * is non-zero: 0 and out set, or -1 (out null). The test runs locked. */
kiv_err hashtab_findfirst(_hashtab *x, void **out, linklist_test test, void *arg);

/* Posts the slot statistics to the console. */
void hashtab_print(_hashtab *x);

/* -------------------------------------------------------- flags, settings */

/* Sets readonly and switches every existing bucket list with
 * linklist_readonly. */
void hashtab_readonly(_hashtab *x, long readonly);

/* Set / get the table flags. */
void hashtab_flags(_hashtab *x, long flags);
long hashtab_getflags(_hashtab *x);

/* Sets the entry flags of key; flag 1 or 2 also goes on the entry's
 * element in its bucket, so that removing the key unlinks the entry
 * without freeing it. 0, or -1 when the key is absent. */
kiv_err hashtab_keyflags(_hashtab *x, symbol *key, long flags);
/* The entry flags of key, 0 when absent. */
long hashtab_getkeyflags(_hashtab *x, symbol *key);

/* ---------------------------------------------------------------- entries */

/* A new entry with flags 0 and no owner; null when memory fails. */
_hashtab_entry *hashtab_entry_new(symbol *key, void *value);

/* The class free method of entries: releases the value per the entry's
 * and its owner's flags, then clears value, flags and owner. */
void hashtab_entry_free(_hashtab_entry *x);

/* The entry's "forward" method: sends s with the arguments on to the
 * value under the rules of hashtab_methodall. */
void hashtab_entry_forward(_hashtab_entry *x, symbol *s, void *p1, void *p2, void *p3,
                           void *p4, void *p5, void *p6, void *p7);

/* The entry's "objfun" method: fn(value, arg) when the value carries the
 * object magic word. */
void hashtab_entry_objfun(_hashtab_entry *x, hashtab_fun fn, void *arg);

/* Sets the entry's value to null. */
void hashtab_entry_null(_hashtab_entry *x);

/* For hashtab_findfirst: test(entry's value, arg) with the pair's test and
 * argument. */
long hashtab_cmpfn(_hashtab_entry *x, hashtab_cmpfn_pair *pair);

#ifdef __cplusplus
}
#endif

#endif
