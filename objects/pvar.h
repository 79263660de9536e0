/*
 * pvar: a stand-in for the box of its patcher that carries a scripting
 * name. Messages sent to it go to that box's object; the object's outlets
 * also feed the pvar's own. It follows the name through the patcher's
 * notifications (patcher/jpatcher_pvar.h), and holds both the object and
 * its patcher through weak references, so either may be freed first.
 * Main thread.
 */
#ifndef KIV_OBJECTS_PVAR_H
#define KIV_OBJECTS_PVAR_H

#include "kernel/kivtypes.h"
#include "kernel/weakref.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest outlet count a pvar takes: a larger one is refused as a
 * negative one is ("pvar: bad outlet count argument", no outlets). Far
 * above what any object has to relay. */
#define PVAR_OUTLETS_MAX 32768

typedef struct pvarobj {
    object ob;
    symbol *name;       /* the empty symbol when none */
    void **sources;     /* outcount entries: the relayed outlet of the object, or null */
    weakref *connected; /* the object while connected, else null */
    atom_long outcount; /* 0 or more */
    void **outs;        /* own outlets, left to right (outcount entries) */
    char pending;       /* named, but no box had the name when made */
    weakref *patcher;   /* the patcher being loaded when made, or null */
} pvarobj;

/* Start-up registration in "box": "pvar". Main thread; later calls do
 * nothing. */
void pvar_initclass(void);

/* The patcher's notifications (reached as the direct-call methods of the
 * same names): when name is the pvar's own, connectsym connects to the
 * object of the box that now carries it (nothing when none does) and
 * disconnectsym lets the connected object go. Both answer 0. Main thread. */
long pvar_connectsym(pvarobj *x, symbol *name);
long pvar_disconnectsym(pvarobj *x, symbol *name);

#ifdef __cplusplus
}
#endif

#endif
