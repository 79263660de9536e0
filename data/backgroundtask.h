/*
 * Background tasks: four worker threads on which slow work runs away from
 * the main thread and the scheduler. A request carries a task function and
 * an optional completion function (or a message to send and one to send
 * when done); requests are taken in the order they were made. The service
 * starts on the first request and is stopped by the kernel's shutdown.
 *
 * Any thread may queue, cancel or join. Cancelling and joining wait in 5 ms
 * steps, so a task or completion must not cancel or join its own request.
 * Tasks and completions run on the worker thread; a completion that must
 * act on the main thread defers itself.
 */
#ifndef KIV_DATA_BACKGROUNDTASK_H
#define KIV_DATA_BACKGROUNDTASK_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Worker threads of the service. */
#define BACKGROUNDTASK_THREADS 4

/* How long waiting workers, cancels and joins sleep between looks, ms. */
#define BACKGROUNDTASK_POLL_MS 5

/* Request states. */
enum {
    BACKGROUNDTASK_STATE_DONE = 0,     /* task finished; the completion runs */
    BACKGROUNDTASK_STATE_WAITING = 1,
    BACKGROUNDTASK_STATE_RUNNING = 2
};

struct t_backgroundtask;

/* Called as fn(args, flags, request). */
typedef void (*backgroundtask_fn)(void *args, long flags, struct t_backgroundtask *request);

/* One request (a block of sysmem_newptr, freed by the service). */
typedef struct t_backgroundtask {
    void *owner;                   /* the caller's; not used by the service */
    int64_t state;                 /* BACKGROUNDTASK_STATE_* */
    int64_t reserved;              /* 0 */
    void *args;                    /* handed to both functions */
    long flags;                    /* handed to both functions */
    backgroundtask_fn task;        /* or null */
    backgroundtask_fn completion;  /* or null */
} t_backgroundtask;

/* The arguments of a request made by backgroundtask_execute_method. */
typedef struct t_backgroundtask_methodcall {
    object *target;
    symbol *selector;
    long argc;
    atom *argv;                    /* a copy, or null */
    object *completion_target;
    symbol *completion_selector;
    long completion_argc;
    atom *completion_argv;         /* a copy, or null */
} t_backgroundtask_methodcall;

/* Starts the service when needed and queues a request in the waiting
 * state; *request (when not null) is set to it. 0; -1 without memory or
 * after backgroundtask_terminate (nothing queued, *request null). */
kiv_err backgroundtask_execute(void *args, long flags, backgroundtask_fn task,
                               backgroundtask_fn completion, t_backgroundtask **request,
                               void *owner);

/* Queues "send selector with the atoms to target" (typed, object_method_
 * typed) and, when it has run, "send completion_selector with its atoms to
 * completion_target"; both atom lists are copied. Null targets skip their
 * send. 0; -1 without memory or after termination. */
kiv_err backgroundtask_execute_method(object *target, symbol *selector, long argc, atom *argv,
                                      object *completion_target, symbol *completion_selector,
                                      long completion_argc, atom *completion_argv,
                                      t_backgroundtask **request, void *owner);

/* 0 when the request was still waiting: it is removed and freed (with its
 * method call) and neither function runs. Otherwise waits until it is no
 * longer running and answers 1. 0 when the service was never started. The
 * request pointer is only compared, never read, once it has left the
 * service, so a request that already finished is safe to pass. */
long backgroundtask_cancel(t_backgroundtask *request);

/* Waits until the request is neither waiting nor running. 0 when it was
 * found at least once, -1 when it was already gone at the first look; 0
 * when the service was never started. After termination a waiting request
 * never runs: the answer is then 0 at once. */
long backgroundtask_join(t_backgroundtask *request);

/* Cancels every request that concerns the object (its args pointer is the
 * object, or it is a method call with the object as either target):
 * waiting ones are removed and freed, running ones waited for. */
void backgroundtask_purge_object(object *x);

/* Waits for every request that concerns the object. */
void backgroundtask_join_object(object *x);

/* A new list (flags 1: requests not owned) of the requests that concern
 * the object, waiting ones first, then running ones; the caller frees it
 * with linklist_chuck. Null when the service was never started. */
struct _linklist *backgroundtask_object_requestlist(object *x);

/* Starts the service once: four workers (one that cannot be made posts
 * "backgroundtask thread could not be created: %d" and leaves its slot
 * empty). */
void backgroundtask_init(void);

/* Stops the service, only when started: no request is accepted from now
 * on, each worker finishes the request it runs and ends, and is joined.
 * Waiting requests are neither run nor freed; they can still be cancelled.
 * Cancel, join and purge stay safe afterwards. Main thread. */
void backgroundtask_terminate(void);

/* The task and completion of backgroundtask_execute_method. */
void backgroundtask_method_caller_task(t_backgroundtask_methodcall *call, long flags,
                                       t_backgroundtask *request);
void backgroundtask_method_caller_complete(t_backgroundtask_methodcall *call, long flags,
                                           t_backgroundtask *request);
/* Frees both atom copies and the method call. */
void backgroundtask_method_caller_free(t_backgroundtask_methodcall *call);

#ifdef __cplusplus
}
#endif

#endif
