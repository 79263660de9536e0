/*
 * The boxes that direct messages: route (routepass), messfilt, select
 * (sel), gate, switch and grab. They run on the thread of the message that
 * reaches them and take no locks.
 */
#ifndef KIV_OBJECTS_ROUTING_H
#define KIV_OBJECTS_ROUTING_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct route_entry {
    atom match;
    void *out;
} route_entry;

typedef struct route {
    object ob;
    void *unmatched;
    short count;
    long inletnum;        /* written by the proxies */
    void **proxies;       /* owned; inlets 1 .. count */
    route_entry *entries; /* owned */
    char pass;            /* made as "routepass" */
} route;

/* The most arguments messfilt uses. */
#define MESSFILT_ENTRIES_MAX 10

typedef struct messfilt_entry {
    void *out;
    atom match; /* only a symbol can match */
} messfilt_entry;

typedef struct messfilt {
    object ob;
    short count;
    void *unmatched;
    messfilt_entry entries[MESSFILT_ENTRIES_MAX];
} messfilt;

typedef struct selectobj {
    object ob;
    void *unmatched;
    long inletnum;  /* written by the proxies */
    void **proxies; /* owned; inlets 1 .. count */
    void **outs;    /* owned; one bang outlet per match */
    atom *matches;  /* owned */
    long count;     /* at least 1 */
    char loose;     /* a float match also takes an integer */
} selectobj;

/* The bounds of gate's outlets and switch's inputs. */
#define GATE_OUTLETS_MAX 100
#define SWITCH_INLETS_MAX 100

typedef struct gate {
    object ob;
    void **outs; /* owned; outlet i at index i */
    void *right;
    long count;
    long open; /* 0 closed, else 1 .. count */
} gate;

typedef struct switchobj {
    object ob;
    void **inlets; /* owned; input n at index n - 1 */
    long chosen;   /* 0 none, else 1 .. count */
    long count;
    void *out;
} switchobj;

typedef struct grab {
    object ob;
    symbol *name;  /* receiver name, or null */
    void *connect; /* the rightmost outlet; null with a name */
    long results;
    object *scheduler;
} grab;

/* Start-up registrations in "box": "route" (alias "routepass") with
 * "messfilt", "gate", "switch" and "grab". Main thread; later calls do
 * nothing. */
void route_initclass(void);
void gate_initclass(void);
void switch_initclass(void);
void grab_initclass(void);

/* The object maker's constructor of "select" and "sel" (selector, count,
 * atoms): the class "select" is built on first use. The new object, or
 * null when memory fails. Main thread. */
void *select_new(symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
