/*
 * Parallel workers: one piece of work split over up to 64 workers. An
 * execution runs workers 0 to n-2 on pooled threads and the last worker on
 * the calling thread, and returns when all have finished; code that must
 * finish a computation within one audio vector or one frame uses it, so
 * high-priority pool threads take the real-time policy of the thread that
 * first asked for them. Threads live in pools of 64 slots and are reused
 * from one execution to the next.
 *
 * One task executes on a pool at a time: a second caller gets -1 at once
 * instead of waiting. An execution that answers 0 has run every worker.
 */
#ifndef KIV_KERNEL_PARALLEL_H
#define KIV_KERNEL_PARALLEL_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Workers a task has at most; also the slots of a pool. */
#define SYSPARALLEL_MAX_WORKERS 64

/* Priorities of a task ("priority" attribute). Any value with a bit of
 * SYSPARALLEL_PRIORITY_OWNPOOL asks for a pool of the task's own; any
 * other value is low. */
enum {
    SYSPARALLEL_PRIORITY_LOW = 0,
    SYSPARALLEL_PRIORITY_MEDIUM = 4,
    SYSPARALLEL_PRIORITY_HIGH = 8,       /* the real-time policy */
    SYSPARALLEL_PRIORITY_OWNPOOL = 0xA0
};

/* Slot states. */
enum {
    SYSPARALLEL_STATE_IDLE = 0,
    SYSPARALLEL_STATE_RUN = 1,
    SYSPARALLEL_STATE_EXIT = 3
};

struct sysparallel_task;
struct sysparallel_pool;

/* A worker, an instance of "sysparallel_worker" in "nobox" (attributes
 * "id", "begintime", "endtime"; message "execute"). Field order is seen by
 * externals. */
typedef struct sysparallel_worker {
    object ob;
    void *obex;
    void *data;                       /* the task's data */
    method workerproc;                /* workerproc(worker) */
    struct sysparallel_task *task;
    long id;                          /* its index, 0 to n-1 */
    double begintime;                 /* timer ms, when the task benchmarks */
    double endtime;
} sysparallel_worker;

/* A pool slot. */
typedef struct sysparallel_slot {
    kiv_thread thread;                /* null until first used */
    kiv_mutex mutex;
    kiv_cond cond;
    sysparallel_worker *worker;       /* the worker to run */
    long state;                       /* SYSPARALLEL_STATE_ */
    struct sysparallel_pool *pool;
} sysparallel_slot;

/* A pool: 64 slots and a control block. */
typedef struct sysparallel_pool {
    sysparallel_slot slots[SYSPARALLEL_MAX_WORKERS];
    long busycount;                   /* slots running; guarded by mutex */
    kiv_mutex mutex;
    kiv_cond cond;
    long inuse;                       /* an execution owns the pool */
} sysparallel_pool;

/* A task, an instance of "sysparallel_task" in "nobox" (attributes
 * "priority", "benchmark", "iteration", "begintime", "endtime"; messages
 * "execute", "cancel", "workerproc", "data", "workercount", "benchprint").
 * Field order is seen by externals. */
typedef struct sysparallel_task {
    object ob;
    void *obex;
    void *data;                       /* handed to every worker */
    method workerproc;                /* workerproc(worker) */
    long workercount;                 /* workers of the next execution */
    sysparallel_worker *workers[SYSPARALLEL_MAX_WORKERS];
    char priority;
    char benchmark;                   /* take begin and end times */
    long iteration;                   /* free for the worker function */
    double begintime;                 /* timer ms of the last execution, else 0 */
    double endtime;
    long cancel;                      /* set by "cancel"; workers may poll it */
    sysparallel_pool *ownpool;        /* null, or the task's own pool */
    long maxworkers;                  /* the count at creation */
} sysparallel_task;

/* Makes both classes and the shared pools (once; later calls do nothing).
 * Every other operation runs it on first use. */
void sysparallel_init(void);

/* A task of count workers (0 or less: the processor count; at most 64)
 * for workerproc, with ids 0 to n-1. Null when workerproc is null or
 * memory fails. Free with freeobject. */
sysparallel_task *sysparallel_task_new(void *data, method workerproc, long count);

/* The free method: stops and joins the threads of its own pool, then
 * frees the workers. */
void sysparallel_task_free(sysparallel_task *x);

/* Runs the workers (see the header comment) and answers 0 when every one
 * of them ran; -1 when another execution holds the pool. */
long sysparallel_task_execute(sysparallel_task *x);

/* Sets the cancel flag; 0. */
long sysparallel_task_cancel(sysparallel_task *x);

/* Set the worker function or data of the task and of every worker. */
void sysparallel_task_workerproc(sysparallel_task *x, method workerproc);
void sysparallel_task_data(sysparallel_task *x, void *data);

/* Workers of the next execution: min(maximum, count); 0 or less means the
 * processor count. 0. */
long sysparallel_task_workercount(sysparallel_task *x, long count);

/* The pool the task executes on (made on first use for its own), or null
 * when it must run on the calling thread alone. */
sysparallel_pool *sysparallel_task_getpool(sysparallel_task *x);

/* Hands workers 0 to count-2 to the idle slots of the task's pool
 * (starting their threads when needed), raising the pool's busy count for
 * each; a worker no slot can take (busy slot, no thread, no pool) runs on
 * the calling thread before this returns, so none is skipped. Does not
 * wait for the slots: execute does that. */
void sysparallel_task_signalworkers(sysparallel_task *x);

/* Posts the benchmark of the last execution. */
void sysparallel_task_benchprint(sysparallel_task *x);

/* A worker of the task. Null when workerproc or the task is null. */
sysparallel_worker *sysparallel_worker_new(void *data, method workerproc,
                                           sysparallel_task *task);

/* Runs the worker function (timed when the task benchmarks). */
void sysparallel_worker_execute(sysparallel_worker *x);

/* The free method; does nothing. */
void sysparallel_worker_free(sysparallel_worker *x);

/* Makes the slots' and control block's mutexes and conditions; every slot
 * idle without a thread. */
void sysparallel_thread_pool_init(sysparallel_pool *pool);

/* Stops and joins every slot's thread, frees the mutexes and conditions
 * and clears the pool. */
void sysparallel_thread_pool_free_resources(sysparallel_pool *pool);

/* The pool thread of a slot. */
void *sysparallel_threadproc(sysparallel_slot *slot);

/* The number of processors the host schedules. */
long sysparallel_processorcount(void);

/* Read the calling thread's scheduling policy as the high policy (error
 * "get_threadpolicy() time constraint failed. %d" on failure); apply it to
 * the calling thread ("set_threadpolicy() time constraint failed. %d"). */
void sysparallel_get_threadpolicy_high(void);
void sysparallel_set_threadpolicy_high(void);

#ifdef __cplusplus
}
#endif

#endif
