/*
 * Named bindings: the object behind sending and receiving by name. The
 * send, receive and value objects (and the MIDI and standard input objects
 * and the application's remote sends) find the binding of a name, connect
 * receivers to it and send through it; a send is an ordinary outlet send
 * to every receiver.
 *
 * A binding is the thing of its name's symbol. Receivers that run on a
 * scheduler of their own are connected to a peer of the binding, one peer
 * per scheduler that has receivers: a send made on one scheduler reaches
 * the receivers of another scheduler, unless both are chained to the
 * global one, through a pending list and a clock on the receiving
 * scheduler, at the same logical time as the send. Everything else is
 * called at once on the sending thread, inside the timer region of the
 * receivers' scheduler (in which their connections change); a send made
 * on the main thread reaches every receiver at once. When that region is
 * busy on another thread, or earlier sends still wait for the receivers,
 * the send waits in their pending list and their scheduler's clock
 * delivers it (not with THROUGH_FLAG_NOQUEUE: such a send waits for the
 * region instead).
 *
 * Any thread may send, add and remove receivers. A receiver may add or
 * remove receivers (of this name or another) while a send is delivered to
 * it: peers taken off meanwhile are freed once the send is done with them.
 */
#ifndef KIV_KERNEL_THROUGH_H
#define KIV_KERNEL_THROUGH_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"
#include "kernel/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A binding or a peer, an instance of the kernel class "through" in
 * "nobox". Its one untyped outlet, the first of the header's outlet list,
 * carries the receivers. Field order is seen by externals. */
typedef struct through {
    object ob;
    symbol *name;
    int32_t refcount;        /* binding: holders of the name; peer: receivers */
    atom *value;             /* the value objects' storage, owned */
    long valuecount;
    object *scheduler;       /* null for the binding; the scheduler a peer serves */
    kiv_critical pendinglock;/* guards pending */
    void *pending;           /* sends waiting for this peer's scheduler (internal) */
    kiv_clock *clock;        /* delivers them on the peer's scheduler */
    kiv_rwlock peerslock;    /* made with the first peer; guards peers */
    struct _linklist *peers; /* the binding's peers, not owned by the list */
    int32_t holds;           /* internal: the reason to exist plus sends under way */
} through;

/* Flags of a send: with THROUGH_FLAG_NOQUEUE, peers that would need a
 * queued delivery get nothing. */
enum { THROUGH_FLAG_NOQUEUE = 1 };

/* What a queued send calls when the last receiving scheduler has delivered
 * it (or at once when nothing was queued); its answer is the send's. */
typedef void *(*through_completion)(void *data);

/* Makes the class (once; later calls do nothing). Start-up step with the
 * built-in classes; through_new makes it on first use too. */
void through_initclass(void);

/* The binding of the name, made and bound to the symbol when the name is
 * free; its reference count is raised by 1. When the symbol's thing is
 * something else: error "%s: already exists" and null. Null when memory
 * fails. Any thread. */
through *through_new(symbol *name);

/* Lowers the reference count by 1; at 0 the name is free again and the
 * binding is freed (once sends under way are done with it). */
void through_detach(through *x);

/* A binding or peer (outlet, count 0, no value, clock on the scheduler,
 * the scheduler stored as "#S") not bound to the symbol. Null when memory
 * fails. */
through *through_alloc(object *scheduler, symbol *name);

/* Connects the receiver to the binding's outlet (null scheduler) or to the
 * outlet of the peer for the scheduler, made on demand; each receiver of a
 * peer raises its reference count. bug "through_add: peer is NULL!" for a
 * null binding. */
void through_add(through *x, object *scheduler, object *receiver);

/* Disconnects the receiver from the binding's outlet (null scheduler) or
 * the peer's; the peer's count is lowered and at 0 the peer is taken out of
 * the binding and freed. Nothing without a peer for the scheduler. */
void through_rm(through *x, object *scheduler, object *receiver);

/* The peer for the scheduler, or null (also when there are no peers). Not
 * held: use it only while its receivers stay. */
through *through_findpeer(through *x, object *scheduler);

/* Frees the old value storage and answers new room for count atoms (null
 * for 0 or when memory fails), setting the value count. */
atom *through_newdata(through *x, short count);

/* Sends s with the atoms to every receiver from the sending scheduler
 * (ignored on the main thread). With a handler, then calls its
 * "handlesend" method with (name, s, ac, av). When a delivery was queued,
 * answers null and the completion runs after the last queued delivery;
 * otherwise calls the completion with data and answers its result, or the
 * handler's result without a completion. The atoms are copied for queued
 * deliveries and stay the caller's. */
void *through_scheduler_sendit_extended(through *x, object *sched, object *handler, long flags,
                                        symbol *s, long ac, atom *av,
                                        through_completion completion, void *data);
void *through_scheduler_sendit(through *x, object *sched, object *handler, long flags, symbol *s,
                               long ac, atom *av);
void *through_scheduler_bang(through *x, object *sched, object *handler, long flags);
void *through_scheduler_int(through *x, object *sched, object *handler, long flags,
                            atom_long value);
void *through_scheduler_float(through *x, object *sched, object *handler, long flags,
                              double value);
void *through_scheduler_list(through *x, object *sched, object *handler, long flags, symbol *s,
                             long ac, atom *av);
void *through_scheduler_anything(through *x, object *sched, object *handler, long flags,
                                 symbol *s, long ac, atom *av);

/* The class's messages: send from the calling thread's scheduler, no
 * handler, no flags. */
void through_bang(through *x);
void through_int(through *x, atom_long value);
void through_float(through *x, double value);
void through_list(through *x, symbol *s, long ac, atom *av);
void through_anything(through *x, symbol *s, long ac, atom *av);

/* Delivers one message to the peer's receivers at once ("bang", "int" and
 * "float" of the first atom, "list", else "anything"); nothing without
 * receivers. */
void through_sendit(through *x, symbol *s, long ac, atom *av);

/* The clock's function: delivers, on the peer's scheduler, the queued
 * sends whose time has come, in the order they were sent. */
void through_sendpending(through *x);

/* The free method. */
void through_free(through *x);

#ifdef __cplusplus
}
#endif

#endif
