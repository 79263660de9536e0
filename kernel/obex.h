/*
 * Object extensions (obex): the per-object store of values by key, kept
 * outside the class's own fields, with a fixed block (mobex) for the keys
 * read on every message and notification.
 *
 * The store is a hash table of 3 slots whose extension-record field holds
 * the object's mobex. It is found by the class's extension offset: above 0
 * a pointer field inside the instance; 0 the first record of the inlet list
 * (an inlet, or an obex_container placeholder); below 0 no store.
 *
 * The store takes no lock of its own (its bucket lists lock); it is written
 * by the object's owner thread and read from any thread.
 */
#ifndef KIV_KERNEL_OBEX_H
#define KIV_KERNEL_OBEX_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of a new store: most objects hold only a few entries. */
#define OBEX_STORE_SLOTS 3

/* The cached notify method of a new block: not looked up yet. */
#define MOBEX_NOTIFY_UNRESOLVED ((method)(intptr_t)74)

/* mobex flags. */
enum {
    OBEX_FLAG_AUTOSTIMULATE = 0x1,
    OBEX_FLAG_REGISTERED = 0x2,
    OBEX_FLAG_HASCLIENTS = 0x4,
    OBEX_FLAG_PURGE_CLOCKS = 0x10,
    OBEX_FLAG_PURGE_QELEMS = 0x20,
    OBEX_FLAG_PURGE_CONSOLE = 0x40
};

/* The fixed block of a store. Field order is seen by externals. */
typedef struct mobex {
    int64_t flags;               /* OBEX_FLAG_ bits */
    symbol *reg_namespace;       /* registered namespace */
    symbol *reg_name;            /* registered name */
    method notify;               /* cached "notify", MOBEX_NOTIFY_UNRESOLVED, or 0 */
    struct _hashtab *attributes; /* the store's "attributes" entry */
    object *patcher;             /* "#P" (only here) */
    object *box;                 /* "#B" (only here) */
    void *time;                  /* the store's "time" entry */
    int32_t refcount;            /* 1 when made; atomic add only */
    object *scheduler;           /* "#S" (only here) */
    long servercount;            /* registered objects this one is a client of */
    void *server;                /* the server (count 1) or a list of them */
    object *regentry;            /* the object's registry entry, or null */
} mobex;

/* The placeholder that carries an object's store at the head of its inlet
 * list when it has no inlets. Shaped like an inlet record: only owner and
 * obex are used. */
typedef struct obex_container {
    struct messlist *messlist;   /* tiny header */
    ptr_int magic;
    object *target;
    object *owner;
    symbol *selector;
    method fn;
    struct obex_container *next;
    void *feeding;
    struct _hashtab *obex;
} obex_container;

/* The store, or null (invalid object, no store kept, or none made yet). */
struct _hashtab *object_obex_get(void *x);

/* Attaches a store (null detaches). 0; -1 for a null object or a class
 * that keeps no store. */
kiv_err object_obex_set(void *x, struct _hashtab *store);

/* Places a store in the first record of the inlet list, making a
 * placeholder when the list is empty. 0; -1 when the placeholder cannot
 * be made or the first record already carries another store (posted). */
kiv_err object_obex_set_sneaky(void *x, struct _hashtab *store);

/* 0 and the value; -1 with *value null for a null out or object, no store
 * or an absent key. The fast keys ("attributes", "#P", "#B", "time",
 * "#S") answer 0 from the block, also when null. */
kiv_err object_obex_lookup(void *x, symbol *key, object **value);
kiv_err object_obex_lookuplong(void *x, symbol *key, atom_long *value);
kiv_err object_obex_lookupsym(void *x, symbol *key, symbol **value);

/* Stores a value (making the store first) with hash-table ownership flags;
 * "#P", "#B" and "#S" go only to the block. 0, or the table's result; -1
 * when the object can keep no store. */
kiv_err object_obex_storeflags(void *x, symbol *key, object *value, long flags);
kiv_err object_obex_store(void *x, symbol *key, object *value);       /* owned */
kiv_err object_obex_storelong(void *x, symbol *key, atom_long value); /* plain */
kiv_err object_obex_storesym(void *x, symbol *key, symbol *value);    /* plain */

/* Removes a key without freeing its value. -1 without store. */
kiv_err object_obex_chuck(void *x, symbol *key);

/* A null key or "all" deletes the store's entry extkey (and what it owns);
 * any other key deletes that key from the table kept under extkey. -1
 * when the store or that table is missing. */
kiv_err object_sticky_clear(void *x, symbol *extkey, symbol *key);

/* Sends a message through the outlet stored under "dumpout". */
kiv_err object_obex_dumpout(void *x, symbol *s, short ac, atom *av);

/* Does nothing (kept for externals). */
void object_obex_free(void *x);

/* Step of the free path: detaches the object from servers it is still a
 * client of, frees its store and detaches it. */
void object_obex_free_internal(void *x);

/* Frees a store: "dumpout", "#P" and "#B" are not freed with it. */
void obex_free(struct _hashtab *store);

/* The block of a store, or null. */
mobex *obex_mobex(struct _hashtab *store);

/* The object's store, made first when its class keeps one; null when it
 * keeps none. */
struct _hashtab *object_obex_enforce(void *x);

/* Makes and registers the class "obex_container"; 0. */
kiv_err obex_container_init(void);

/* A placeholder for the owner, not yet linked; null when no memory. */
obex_container *obex_container_new(object *owner);

/* Whether the class or object answers "object_clone". */
long class_clonable(kivclass *c);
long object_clonable(object *x);

/* A copy of the object's bytes that keeps its own store and gets clones of
 * the object's own attributes; null for a null object or no memory. */
object *object_clone_generic(object *x);

/* Adds a clone of a hash-table entry's attribute to the target. -1 for a
 * null value. */
kiv_err object_clone_attr_fun(object *entry, object *target);

#ifdef __cplusplus
}
#endif

#endif
