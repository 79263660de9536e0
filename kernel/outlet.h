/*
 * Outlets: an object's exits. An outlet holds its connections in calling
 * order; a send calls each connected receiver's method directly, one after
 * another, on the calling thread. A typed outlet sends one message ("bang",
 * "int", "float", "list"...) and calls the method it cached for each
 * receiver when the connection was made; an untyped outlet looks the
 * method up on every send. Outlets are receivers too ("bang", "int",
 * "float", "list", "anything"), so an outlet can be connected to another.
 *
 * The owner's header keeps the head of its outlet list; c_outlet_new puts
 * a new outlet in front, so the outlet made last is index 0, the leftmost.
 *
 * Connecting and disconnecting hold the timer critical region of the
 * owner's scheduler, the region in which that scheduler runs its clocks;
 * sends take no lock, so another thread must not change the connections
 * of an outlet while it sends (a scheduler sends inside that region). A
 * receiver may disconnect itself or any other connection of the outlet
 * while the outlet is sending to it, on the sending thread: the send goes
 * on with the connections still there, each called once.
 *
 * Every send is guarded: a per-thread depth count and a check of the
 * thread's real stack bounds. When less than OUTLET_STACK_RESERVE bytes of
 * stack remain, the chain of sends stops, and when it has unwound the
 * top-level patcher's outlets are disabled and the banner "stack overflow
 * -- outlets are disabled until this message is cleared" asks the user to
 * clear it; its outlets send again once the banner is dismissed.
 */
#ifndef KIV_KERNEL_OUTLET_H
#define KIV_KERNEL_OUTLET_H

#include "kernel/connection.h"
#include "kernel/kivtypes.h"
#include "kernel/msgdebug.h"
#include "kernel/symbol.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dll;
struct inlet;

/* Bytes of stack a send leaves for the receivers' own work and for the
 * recovery after an overflow. */
#define OUTLET_STACK_RESERVE 0x10000

/* The banner shown (or, for a patcher without a view, posted) after an
 * overflow. */
#define OUTLET_OVERFLOW_TEXT "stack overflow -- outlets are disabled until this message is cleared"

/* An outlet record (tiny). Field order is seen by externals. */
typedef struct outlet {
    messlist *messlist;
    ptr_int magic;
    struct dll *connections;     /* the receivers, in calling order */
    object *owner;
    symbol *type;                /* null: untyped; else the one message sent */
    struct inlet *sourceinlet;   /* set by inlet_chain */
    struct outlet *next;         /* the owner's next outlet */
    void *cache[2];              /* a typed outlet's one receiver and its method once a send
                                  * has gone through that one connection (the receiver also for
                                  * untyped_cache); cleared whenever the connections change */
    int16_t xpos;                /* left edge on the owner's box, whole pixels; kept by the box
                                  * layer */
    void *untyped_cache[3];      /* a bang, int or float sent through an outlet of no type (or
                                  * of another type) with one connection: the receiver's method
                                  * for it, found at the first send; cleared with cache */
    uint32_t untyped_generation; /* the count of method-table changes untyped_cache was found
                                  * under */
} outlet;

/* ---- making and finding ---- */

/* A new outlet at the front of the owner's outlet list (type null:
 * untyped). Null when memory fails. */
outlet *c_outlet_new(object *owner, symbol *type);

/* A new outlet at the end of the list, or right after the given outlet
 * (at the front when none is given). The second argument is ignored. */
outlet *outlet_append(object *owner, void *ignored, symbol *type);
outlet *outlet_insert_after(object *owner, void *ignored, symbol *type, outlet *after);

/* The number of the object's outlets; the outlet at an index from 0, or
 * null. */
long outlet_count(object *x);
outlet *outlet_nth(object *x, long index);

/* Removes an outlet from a live object: the patch cords at it go (the
 * patcher's "freelinesconnectedto"), then the outlet is freed. */
void outlet_delete(outlet *x);

/* The class's free method (through freeobject): disconnects every
 * receiver and unlinks the outlet from its owner ("outlet: %s: didn't find
 * it" when it is not in the list). */
void outlet_free(outlet *x);

/* ---- connections ---- */

/* Connects a receiver (an object, an inlet record or another outlet) in
 * front of the others. 0 when connected; 1 when refused: null receiver,
 * already connected (warning "outlet_add: already in table"), a typed
 * outlet whose type the receiver's "checkin" refuses (error "can't connect
 * (%s) to (%s)" then "(doesn't match \"%s\")"), or a receiver with no
 * method for the type (silently). Any thread; holds the owner's timer
 * critical region. */
long outlet_add(outlet *x, object *receiver);

/* Disconnects a receiver (bug "outlet_rm: wasn't in table" when it was
 * not connected). The result of leaving the critical region (0). */
long outlet_rm(outlet *x, object *receiver);

/* Comparison of outlet_sort: p is a connection already placed, q the one
 * being placed; a positive answer puts q before p. */
typedef long (*outlet_compare_fn)(void *ctx, struct dll *p, struct dll *q);

/* Re-orders the outlet's connections as insertion would: each connection,
 * taken in the current order, goes before the first connection already
 * placed for which cmp answers > 0, else at the end; so connections that
 * compare 0 keep their relative order. (Done as a stable merge, in
 * n log n comparisons; for a cmp that orders consistently the result is
 * insertion's.) Clears the send cache. Runs inside the owner scheduler's
 * timer critical region (the one outlet_add takes), so a scheduler sending
 * through the outlet sees the old order or the new one, never a
 * half-sorted list. cmp must not connect or disconnect. 0, or
 * KIV_ERR_INVALID_PTR for a non-outlet or a null comparison. Any thread. */
long outlet_sort(outlet *x, outlet_compare_fn cmp, void *ctx);

/* True when outlet_add would connect the receiver; posts nothing. */
long outlet_canadd(outlet *x, object *receiver);

/* True when a connection goes to the object or to one of its inlets. */
long outlet_connected(outlet *x, object *obj);

/* The receiver of the first connection, or null. */
object *outlet_get(outlet *x);

/* The position (from 0) of the receiver in calling order, or -1. */
long outlet_getorder(outlet *x, object *receiver);

/* True with two or more connections. */
long outlet_hasmultipleconnections(outlet *x);

/* Tells the objects that really send through this outlet (following the
 * outlets that feed a patcher's inlet) that a user connected to it: their
 * "userconnect" method gets (owner, outlet). */
void outlet_notify(outlet *x);

/* Stores a monitor in the connection to the receiver under the key, with
 * the node's flags set to flags (see dll_addentry). The store's result as
 * a pointer-size value; the monitor itself when there is no such
 * connection. */
void *outlet_addmonitor(outlet *x, object *monitor, object *receiver, symbol *key, long flags);

/* dll_removeentry on the connection to the receiver; 0 when there is
 * none. */
kiv_err outlet_removemonitor(outlet *x, object *receiver, symbol *key, long flags);

/* ---- sends ---- */

/* Each answers (void *)1 when the connections were called (also when
 * there are none) and null when the send was dropped: a null outlet, a
 * thread whose chain of sends overflowed, a top-level patcher whose
 * outlets are disabled, or a stopped debugger. Any thread; no lock; no
 * allocation after the thread's first send. Atoms are the caller's and are
 * never copied. */
void *outlet_bang(void *x);
void *outlet_int(void *x, atom_long value);
void *outlet_float(void *x, double value);
void *outlet_list(void *x, symbol *s, short ac, atom *av);
/* Each receiver's full lookup (methods, attributes, "obj:" names, then
 * "anything"); a receiver that understands nothing is skipped after the
 * lookup's "doesn't understand". */
void *outlet_anything(void *x, symbol *s, short ac, atom *av);
/* The exact lookup: a method or attribute of that name only. */
void *outlet_anything_exact(void *x, symbol *s, short ac, atom *av);

/* ---- the inline sends ----
 *
 * A chain of objects whose methods send on through outlet_int and return
 * nests two frames a hop, the method's and the send's, and their returns
 * alternate between two places; past a few dozen frames the processor
 * mispredicts nearly every return and a hop costs several times a direct
 * call. So outlet_bang, outlet_int and outlet_float are also defined here
 * for GCC and Clang, inlined into their callers: a send made inside
 * another send through a typed outlet with one connection (the usual
 * cord, once a send has cached it) calls the receiver's method from the
 * caller's own frame, after the same steps the kernel takes (the overflow
 * count, the monitored count and tracing all 0, the depth counted, the
 * stack checked against the thread's limit). Every other send calls the
 * exported function, which is unchanged: externals built without these
 * definitions, and calls through a pointer, go there. A send outside any
 * other is never inlined, so that the overflow handling of the outermost
 * send stays in the kernel. Defining KIV_OUTLET_NO_INLINE before the
 * first include leaves the plain declarations. */

/* What an inline send reads of the calling thread's send record. */
typedef struct outlet_sendrecord {
    long depth;         /* sends in progress on the thread */
    uintptr_t limit;    /* the lowest stack address a send may run at; UINTPTR_MAX until the
                         * thread's first send reads its stack bounds */
} outlet_sendrecord;

/* The calling thread's record. Changed by the sends only. */
#if defined(__GNUC__)
extern __thread outlet_sendrecord g_kiv_send __attribute__((tls_model("initial-exec")));
#endif

/* Threads whose chain of sends overflowed plus top-level patchers whose
 * outlets are disabled: while 0, no send can be dropped for either.
 * Changed atomically; read with __atomic_load_n. */
extern int32_t g_kiv_overflow_count;

/* Counts the changes to any class's or object's message table: an untyped
 * outlet's methods are used only while it holds the count they were found
 * under. Changed atomically; read with __atomic_load_n. */
extern uint32_t g_kiv_method_tables_changed;

#if defined(__GNUC__) && !defined(KIV_OUTLET_NO_INLINE)

#define KIV_OUTLET_STR_(x) #x
#define KIV_OUTLET_ASMNAME_(prefix, name) KIV_OUTLET_STR_(prefix) name

/* The exported sends, under names of their own: an inline definition
 * calling itself would be taken for recursion. */
void *outlet_bang_exported_(void *x) __asm__(KIV_OUTLET_ASMNAME_(__USER_LABEL_PREFIX__,
                                                                 "outlet_bang"));
void *outlet_int_exported_(void *x, atom_long value)
    __asm__(KIV_OUTLET_ASMNAME_(__USER_LABEL_PREFIX__, "outlet_int"));
void *outlet_float_exported_(void *x, double value)
    __asm__(KIV_OUTLET_ASMNAME_(__USER_LABEL_PREFIX__, "outlet_float"));

/* The stack pointer where the send is made. */
extern __inline__ __attribute__((gnu_inline, always_inline)) uintptr_t
outlet_stack_here_(void)
{
    uintptr_t sp;
#if defined(__x86_64__)
    __asm__("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    __asm__("mov %0, sp" : "=r"(sp));
#else
    sp = (uintptr_t)__builtin_frame_address(0);
#endif
    return sp;
}

/* A receiver's method, to be cast to its own type before the call. */
typedef void (*outlet_inline_fn_)(void);

/* The method to call directly for a send of the given type through x, or
 * null when the exported send must run. The receiver is then x->cache[0].
 * slot: the send's place in untyped_cache (bang 0, int 1, float 2). */
extern __inline__ __attribute__((gnu_inline, always_inline)) outlet_inline_fn_
outlet_inline_method_(void *x, symbol *type, int slot)
{
    outlet *o = (outlet *)x;
    void *cached;
    outlet_inline_fn_ fn;
    if (!o || g_kiv_send.depth == 0)
        return 0;
    if ((__atomic_load_n(&g_kiv_overflow_count, __ATOMIC_RELAXED) |
         __atomic_load_n(&g_kiv_dll_monitored, __ATOMIC_RELAXED) | g_kiv_trace) != 0)
        return 0;
    /* Stored after the receiver, so that whoever sees it sees its receiver. */
    if (o->type == type)
        cached = __atomic_load_n(&o->cache[1], __ATOMIC_ACQUIRE);
    else if (__atomic_load_n(&o->untyped_generation, __ATOMIC_ACQUIRE) ==
             __atomic_load_n(&g_kiv_method_tables_changed, __ATOMIC_RELAXED))
        cached = __atomic_load_n(&o->untyped_cache[slot], __ATOMIC_ACQUIRE);
    else
        return 0;
    if (!cached || outlet_stack_here_() <= g_kiv_send.limit)
        return 0;
    /* C has no cast from a data pointer to a function pointer. */
    __builtin_memcpy(&fn, &cached, sizeof fn);
    return fn;
}

/* The receiver that goes with the method outlet_inline_method_ answered. */
extern __inline__ __attribute__((gnu_inline, always_inline)) object *
outlet_inline_receiver_(void *x)
{
    return (object *)__atomic_load_n(&((outlet *)x)->cache[0], __ATOMIC_RELAXED);
}

extern __inline__ __attribute__((gnu_inline, always_inline)) void *outlet_bang(void *x)
{
    outlet_inline_fn_ fn = outlet_inline_method_(x, ps_bang, 0);
    if (!fn)
        return outlet_bang_exported_(x);
    g_kiv_send.depth++;
    ((void *(*)(object *))fn)(outlet_inline_receiver_(x));
    g_kiv_send.depth--;
    return (void *)1;
}

extern __inline__ __attribute__((gnu_inline, always_inline)) void *outlet_int(void *x,
                                                                             atom_long value)
{
    outlet_inline_fn_ fn = outlet_inline_method_(x, ps_int, 1);
    if (!fn)
        return outlet_int_exported_(x, value);
    g_kiv_send.depth++;
    ((void *(*)(object *, atom_long))fn)(outlet_inline_receiver_(x), value);
    g_kiv_send.depth--;
    return (void *)1;
}

extern __inline__ __attribute__((gnu_inline, always_inline)) void *outlet_float(void *x,
                                                                               double value)
{
    outlet_inline_fn_ fn = outlet_inline_method_(x, ps_float, 2);
    if (!fn)
        return outlet_float_exported_(x, value);
    g_kiv_send.depth++;
    ((void *(*)(object *, double))fn)(outlet_inline_receiver_(x), value);
    g_kiv_send.depth--;
    return (void *)1;
}

#endif

/* The "grab" send: each receiver (an inlet's owner) gets the message by
 * typedmess while its outlets, from the first, are lent the connections of
 * the substitute outlets, from firstsub, up to a null substitute or x
 * itself (at most OUTLET_SUBST_MAX pairs); what the receiver sends then
 * reaches the substitutes' receivers. */
#define OUTLET_SUBST_MAX 60
void *outlet_substmess(void *x, void *firstsub, symbol *s, short ac, atom *av);

/* outlet_substmess through each outlet connected to this one. */
void *outlet_fanmess(void *x, void *firstsub, symbol *s, short ac, atom *av);

/* object_method(owner, s, a1, a2) on the owner of every inlet record
 * connected to the outlet whose class is classname. Not guarded. */
void outlet_msg(void *x, symbol *classname, symbol *s, void *a1, void *a2);

/* Resets the calling thread's send record (the next send reads the stack
 * bounds again). Other threads' records are never touched. Called as a
 * scheduler thread ends. */
void outlet_thread_destroy(void);

/* ---- methods receivers use ---- */

/* The "list" delivery: nothing for ac 0; an inlet or outlet record gets
 * its "list"; an object with a "list" method gets it; otherwise atoms 1..
 * go to the object's inlet records in order (ints and floats; other atoms
 * use up their inlet) and atom 0 to its "int" or "float". */
void stdlist(object *x, symbol *s, short ac, atom *av);

/* Calls the object's "int" method with the value truncated toward zero. */
void stdfloat(object *x, double value);

/* "bad receiver" (invalid object), "bad message" (null selector), else
 * "doesn't understand \"%s\"" from the object. */
void nomess(object *x, symbol *s);

/* ---- top-level patchers and the overflow guard ---- */

/* The top-level patcher of the patcher under the object's "#P" (or of the
 * object itself when it is a "jpatcher"), or null. */
object *object_top_patcher(object *x);

/* object_top_patcher, else that of the receiver of the first connection of
 * the object's first outlet (an inlet's or outlet's owner), or null. */
object *object_top_patcher_with_fallback(object *x);

/* Disables the outlets of the object's top-level patcher (with fallback)
 * when it has one whose outlets are not disabled yet, and has the banner
 * shown. */
void object_patcher_disableoutlets(object *x);

/* The owner of the outlet whose send last ran out of stack. */
extern object *g_kiv_overflow_owner;

/* ---- legacy shortcuts ---- */

/* An outlet typed by the message (null: untyped), or typed "bang", "int",
 * "float", "list". */
outlet *outlet_new(void *x, const char *type);
outlet *bangout(void *x);
outlet *intout(void *x);
outlet *floatout(void *x);
outlet *listout(void *x);

#ifdef __cplusplus
}

// Kernel internals (inlets and proxies).
namespace kiv {
bool is_outlet(const void *x);
}
#endif

#endif
