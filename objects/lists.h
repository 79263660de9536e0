/*
 * The boxes that reorder, combine and split messages: trigger (t), pack
 * (list), unpack and bangbang (b). They run on the thread of the message
 * that reaches them and take no locks.
 */
#ifndef KIV_OBJECTS_LISTS_H
#define KIV_OBJECTS_LISTS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct trigger_entry {
    short kind;
    union {
        atom_long i;
        double f;
        symbol *s;
    } value; /* the constant of a constant entry */
    void *out;
} trigger_entry;

typedef struct trigger {
    object ob;
    long count;
    trigger_entry *entries; /* owned; entry i feeds outlet i */
} trigger;

typedef struct pack {
    object ob;
    short count;
    atom *elements; /* owned */
    void **proxies; /* owned; inlets 1 .. count - 1 */
    long inletnum;  /* written by the proxies */
} pack;

typedef struct unpack_slot {
    atom value;
    short type;
    void *out;
} unpack_slot;

typedef struct unpack {
    object ob;
    long count;
    unpack_slot *slots; /* owned; slot i feeds outlet i */
} unpack;

/* The bounds of bangbang's outlet count. */
#define BANGBANG_OUTLETS_MAX 40

typedef struct bangbang {
    object ob;
    void **outs; /* owned; rightmost first */
    short count;
} bangbang;

/* The most elements one pack preset record holds (the record's bound). */
#define PACK_PRESET_MAX 117

/* Start-up registrations in "box": "trigger" (alias "t"), "pack" (alias
 * "list"), "unpack", "bangbang" (alias "b"). Main thread; later calls do
 * nothing. */
void trigger_initclass(void);
void pack_initclass(void);
void unpack_initclass(void);
void bangbang_initclass(void);

/* The object maker's constructor of "unpack" (selector, count, atoms): the
 * same class as the start-up one, registering it first when needed. The
 * new object, or null when memory fails. Main thread. */
void *unpack_new(symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
