/*
 * The message-debug stack and trace mode.
 *
 * While trace mode is on, every message an outlet sends on the main thread
 * pushes a node on the thread's message stack (source object, outlet
 * number, selector, a copy of the arguments) and pops it when the outlet's
 * send returns; the destination is filled in as each connection is
 * called. When a connection carries a break watchpoint, or while the user
 * steps, the outlet code enters the trace loop: a nested run of the
 * application's event loop (the kivapplication_run hook) from which only a
 * step (msg_debug_step), an automatic step or quitting returns. The
 * debugger window and the patcher view read the stack.
 *
 * Each thread has its own stack; only the main thread's outlets push, and
 * only the main thread runs the trace loop. A stack's mutex guards its
 * links because viewers on the main thread may read another thread's
 * stack. The debugger flags are plain globals of the main thread.
 */
#ifndef KIV_KERNEL_MSGDEBUG_H
#define KIV_KERNEL_MSGDEBUG_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments a node keeps; a message with more is recorded with these. */
#define MSG_STACK_NODE_MAX_ARGS 256

/* Milliseconds an automatic step waits. */
#define MSG_DEBUG_AUTOSTEP_INTERVAL 2000

/* A node: one message on its way, an instance of "msg_stack_node" in
 * "nobox". Field order is seen by externals. */
typedef struct msg_stack_node {
    object ob;
    struct msg_stack_node *below;   /* pushed before it, toward the bottom */
    struct msg_stack_node *above;   /* pushed after it, toward the top */
    symbol *selector;
    long count;                     /* at most MSG_STACK_NODE_MAX_ARGS */
    atom *arguments;                /* the node's own copy */
    object *source;                 /* the object whose outlet sent it */
    object *destination;            /* the receiver; an inlet's owner */
    long outletnum;                 /* the sending outlet's position, from 0 */
    long inletnum;                  /* the receiving inlet's position */
    long watchpoint;                /* the cord's watchpoint number, 0: none */
} msg_stack_node;

/* A thread's stack, an instance of "msg_stack" in "nobox". Field order is
 * seen by externals. */
typedef struct msg_stack {
    object ob;
    kiv_thread thread;              /* the thread it belongs to */
    int64_t clients;                /* viewers; nodes are registered while > 0 */
    msg_stack_node *bottom;
    msg_stack_node *top;
    kiv_mutex mutex;                /* guards the links */
    long depth;                     /* nodes on the stack */
} msg_stack;

/* Trace mode (set by trace_enable). */
extern long g_kiv_trace;
/* The application's trace-wait flag; trace_enable clears it. */
extern long g_kiv_tracewait;
/* The debugger's flags, main thread only: in the trace loop, stepping,
 * continuing without stopping at breaks, auto-step, and want abort (bit
 * 0: the outlet code drops the rest of the chain). */
extern long g_msg_debug_intraceloop;
extern long g_msg_debug_stepping;
extern long g_msg_debug_ignorebreaks;
extern long g_msg_debug_autostep;
extern long g_msg_debug_wantabort;

/* ---- start-up and the thread's stack ---- */

/* Start-up step (after charset_init): makes the classes "msg_stack",
 * "msg_stack_node" and "msg_stack_stats", the thread table, and binds
 * "__MSG_STACK_CURRENT__" to msg_stack_current. Later calls do nothing. */
void msg_stack_init(void);

/* The calling thread's stack, made on first use (registered in "stack"
 * under a unique name). Null when memory fails. */
object *msg_stack_current(void);

/* Constructor and free method of stacks. */
object *msg_stack_new(void);
void msg_stack_free(object *stack);

/* ---- pushing and popping (the stack's own thread) ---- */

/* Pushes a node (destination may be null; at most 256 of the atoms are
 * copied) and answers it; registered in "stack" while the stack has
 * clients. Null when memory fails (nothing pushed). */
object *msg_stack_push(object *stack, object *destination, symbol *s, long ac, atom *av);

/* Unlinks the top node and frees it (with its copy of the arguments). 0. */
long msg_stack_pop(object *stack);

/* The bottom and top nodes, or null. */
object *msg_stack_getstackbase(object *stack);
object *msg_stack_getstacktop(object *stack);

/* One viewer more or less. 0. */
long msg_stack_addclient(object *stack);
long msg_stack_removeclient(object *stack);

/* ---- what outlets call ---- */

/* Pushes a node for the outlet's send: source the outlet's owner, outlet
 * number its position. 0. */
long message_debug_push_outlet(object *stack, void *outlet, symbol *s, long ac, atom *av);

/* Names the top node's destination from the connection about to be
 * called (an inlet stands for its owner); notifies the stack's clients
 * "modified"; at a break watchpoint (unless breaks are ignored), or while
 * stepping, runs the trace loop. 0. */
long message_debug_outlet_target(object *stack, void *outlet, void *connection);

/* Pops the outlet's node and notifies "modified". When the stack is now
 * empty the episode ends: stepping and want abort are cleared, and when
 * breaks were ignored in trace mode, trace mode ends (watchpoints redrawn,
 * menu check mark cleared, one overdrive lock level released). 0. */
long message_debug_pop_outlet(object *stack, void *outlet);

/* The outlet's position among its owner's outlets from 0; 0 without an
 * owner. */
long outlet_ordinal(void *outlet);

/* ---- the trace loop and stepping (main thread) ---- */

/* The pause: shows the debugger, highlights the top node's cord and runs
 * the nested event loop until a step. */
void msg_stack_traceloop(object *stack);

/* In the trace loop: ends it (kivapplication_quit). Nothing otherwise. */
void msg_debug_step(void);

/* Stepping in the trace loop: stop stepping, ignore breaks from now on,
 * and step. */
void msg_debug_autocontinue(void);

/* 1 when stepping in the trace loop. */
long msg_debug_canstep(void);

/* 1 when trace mode is on and the calling thread's stack is not empty. */
long msg_debug_canpause(void);

/* 1 while the trace loop runs (the default of the hook of that name). */
long msg_debug_intraceloop(void);

/* The automatic step's poll, run by a system queue element in every
 * system-queue pass while the trace loop runs: steps once auto-step is on
 * and its time has come. */
void msg_debug_pollautostep(void);

/* Turns trace mode on (non-zero) or off; nothing when it is already so.
 * On takes one level of the overdrive lock (overdrive is off while
 * tracing). Off while stepping in the trace loop continues without
 * stopping; trace mode then ends when the chain has unwound. Otherwise the
 * state is stored, the menu check mark set, the watchpoints redrawn and,
 * turning off, the overdrive lock level released. Clears the trace-wait
 * flag. Main thread. */
void trace_enable(long flag);

/* ---- nodes ---- */

/* A node for the destination, selector and arguments (at most 256 copied).
 * Null when memory fails. */
object *msg_stack_node_new(object *destination, symbol *s, long ac, atom *av);

/* The free method: frees the node's copy of the arguments. */
void msg_stack_node_free(object *node);

/* Nodes from this one to the top. */
long msg_stack_node_getsize(object *node);

/* The node index steps above this one, or null. */
object *msg_stack_node_getindex(object *node, long index);

object *msg_stack_node_getsrc(object *node);
object *msg_stack_node_getdst(object *node);

/* Asks the destination's patcher for the cord from source to destination,
 * reveals the source, makes the cord pulsate and stores its watchpoint
 * number in the node. The cord, or null. Main thread. */
object *msg_stack_node_hilite(object *node);

/* ---- questions about the calling thread's stack ---- */

/* 1 when the object is the source of the bottom node or the destination of
 * any node. */
long msg_stack_contains_object(object *x);

/* Nodes on the stack. */
long msg_stack_objectcount(void);

/* ---- statistics records (made by nobody in Kiv; offered to externals) ---- */

/* A record of an object, a selector and at most 4 of the atoms; freeing it
 * frees the object it refers to. */
object *msg_stack_stats_new(object *obj, symbol *s, long ac, atom *av);
void msg_stack_stats_free(object *stats);

#ifdef __cplusplus
}
#endif

#endif
