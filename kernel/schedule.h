/*
 * Scheduled calls, spawns and the lock-free queue: three conveniences built
 * on clocks and queue elements.
 *
 * A scheduled call runs fn(target, selector, count, atoms) once at a given
 * logical time of the target's scheduler, then frees itself. A spawn runs
 * a step function on the main thread again and again, each time after the
 * delay the step itself answers, until the step answers a negative value
 * or the spawn is killed; its done function runs when it goes. A scheduled
 * queue hands pointer-sized values from one producer thread (an audio or
 * MIDI thread, say) to a function that runs in the target's scheduler,
 * through a single-producer single-consumer lock-free ring.
 *
 * Work belongs to its target: freeing the target (freeobject) frees the
 * scheduled calls and spawns waiting for it at once, without running them
 * and without reading the target again; a spawn's done function is still
 * called. A target that keeps no extension store (a tiny kernel object)
 * cannot carry the mark that asks for this: keep such a target alive until
 * its scheduled calls have run.
 */
#ifndef KIV_KERNEL_SCHEDULE_H
#define KIV_KERNEL_SCHEDULE_H

#include "kernel/kivtypes.h"
#include "kernel/clock.h"
#include "kernel/qelem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- the lock-free ring */

/* A single-producer single-consumer ring of fixed-size entries. Each
 * counter advances by 2 per operation, by 1 before the entry is copied and
 * by 1 after, so an odd counter means that side is in the middle of a
 * copy. Entry index = (counter / 2) modulo capacity; counter differences
 * are taken modulo 2^32. Field order is seen by externals. */
typedef struct lockfreequeue {
    uint32_t write;          /* changed only by the producer, atomically */
    uint32_t read;           /* changed only by the consumer, atomically */
    uint32_t capacity;       /* entries, a power of two */
    uint32_t capacity2;      /* twice the capacity */
    uint32_t elemsize;       /* bytes per entry, a power of two */
    char *buffer;            /* capacity * 2 * elemsize bytes, zero-filled */
} lockfreequeue;

/* Defaults of lockfreequeue_new for a capacity below 2 and an element size
 * of 0 or less; also the ring of a scheduled queue (one pointer a value). */
#define LOCKFREEQUEUE_DEFAULT_CAPACITY 32
#define LOCKFREEQUEUE_DEFAULT_ELEMSIZE 8

/* The largest capacity and element size: twice the capacity must fit the
 * 32-bit counters' range with room to tell full from busy. */
#define LOCKFREEQUEUE_MAX_CAPACITY (1L << 24)
#define LOCKFREEQUEUE_MAX_ELEMSIZE (1L << 16)

/* Answers of lockfreequeue_push and lockfreequeue_pop. */
enum {
    LOCKFREEQUEUE_OK = 0,
    LOCKFREEQUEUE_FULL = 1,    /* push: full; pop: empty */
    LOCKFREEQUEUE_BUSY = 2     /* the other side is copying the entry needed */
};
#define LOCKFREEQUEUE_EMPTY LOCKFREEQUEUE_FULL

/* A new ring (capacity below 2: 32 entries; element size 0 or less: 8
 * bytes), both raised to powers of two. Null when memory fails or a size
 * exceeds its maximum. Free with lockfreequeue_free. */
lockfreequeue *lockfreequeue_new(long capacity, long elemsize);

/* Raises both sizes to powers of two; -1 when both equal the current ones
 * (nothing done) or exceed their maximum or memory fails (the old buffer
 * is kept then); otherwise replaces the buffer with a zero-filled one and
 * answers 0. The counters are kept, so only resize an empty ring that
 * nobody uses meanwhile. */
long lockfreequeue_resize(lockfreequeue *x, long capacity, long elemsize);

/* Copies elemsize bytes from elem into the ring. 0; 1 when full; 2 when the
 * consumer is copying the last free entry out. Producer thread only; no
 * lock, no allocation. */
long lockfreequeue_push(lockfreequeue *x, const void *elem);

/* Copies the oldest entry into elem (elemsize bytes). 0; 1 when empty; 2
 * when the producer is still copying that entry in. Consumer thread only;
 * no lock, no allocation. */
long lockfreequeue_pop(lockfreequeue *x, void *elem);

/* Frees the buffer and the ring record. Null does nothing. Nobody may use
 * the ring any more. */
void lockfreequeue_free(lockfreequeue *x);

/* --------------------------------------------------------- scheduled calls */

/* The function of a scheduled call: fn(target, selector, count, atoms). */
typedef void (*schedule_fn)(void *target, symbol *s, short ac, atom *av);

/* A scheduled call, an instance of the tiny kernel class "schedule". Field
 * order is seen by externals. */
typedef struct kiv_schedule {
    messlist *messlist;      /* tiny header */
    ptr_int magic;
    object *target;          /* may be null */
    symbol *selector;
    method fn;               /* a schedule_fn */
    short count;
    atom *atoms;             /* a copy, or null when count is 0 */
    kiv_clock *clock;        /* on the target's scheduler */
} kiv_schedule;

/* Each makes a scheduled call of fn(target, s, ac, av) (the atoms are
 * copied) and sets its clock on the target's scheduler (the global one for
 * a null target); 0, also when memory fails (nothing is scheduled then).
 * Any thread.
 *   schedule, schedulef: at the logical time `time` of the calling
 *     thread's scheduler: max(0, time - now) ms from now.
 *   schedule_delay, schedule_fdelay: after the delay (clock_delay: a
 *     negative integer delay counts as 0; clock_fdelay).
 *   schedule_defer, schedule_fdefer: after the delay, then on the main
 *     thread (defer: at once when the clock runs there, else queued). */
long schedule(void *target, method fn, int64_t time, symbol *s, short ac, atom *av);
long schedulef(void *target, method fn, symbol *s, short ac, atom *av, double time);
long schedule_delay(void *target, method fn, int64_t delay, symbol *s, short ac, atom *av);
long schedule_fdelay(void *target, method fn, symbol *s, short ac, atom *av, double delay);
long schedule_defer(void *target, method fn, int64_t delay, symbol *s, short ac, atom *av);
long schedule_fdefer(void *target, method fn, symbol *s, short ac, atom *av, double delay);

/* schedule_fdelay answering the scheduled call (null when memory fails);
 * the default of the schedule_delay hook. Any thread. */
void *schedule_fdelay_record(void *target, method fn, double delay, symbol *s, short ac, atom *av);

/* The record of a scheduled call with no clock yet: the atoms copied and,
 * for a live target, the target marked to purge its clocks when freed.
 * Null when memory fails. */
kiv_schedule *schedule_setup(void *target, method fn, symbol *s, short ac, atom *av);

/* The clock's function: calls fn(target, s, ac, av) when the target is null
 * or a live kernel object and fn is set, then frees the call. */
void schedule_exec(kiv_schedule *x);

/* The same through defer (at once on the main thread, else queued with a
 * copy of the atoms), then frees the call. */
void schedule_execdefer(kiv_schedule *x);

/* The free method: frees the atoms and the clock. */
void schedule_free(kiv_schedule *x);

/* Frees the call without running it. */
void schedule_purgefree(kiv_schedule *x);

/* ------------------------------------------------------- scheduled queues */

/* The function of a scheduled queue: fn(target, value). */
typedef void (*schedule_queue_fn)(void *target, void *value);

/* A scheduled queue, an instance of the tiny kernel class "schedule_queue".
 * Field order is seen by externals. */
typedef struct kiv_schedule_queue {
    messlist *messlist;      /* tiny header */
    ptr_int magic;
    object *target;
    lockfreequeue *ring;     /* 32 entries of 8 bytes */
    kiv_clock *clock;        /* runs schedule_queue_exec on the target's scheduler */
    method fn;               /* a schedule_queue_fn */
} kiv_schedule_queue;

/* Values a run of schedule_queue_exec delivers at most; the rest wait for
 * the next run. */
#define SCHEDULE_QUEUE_RUN_MAX 32

/* A new scheduled queue for fn(target, value). Null when memory fails.
 * Free it with schedule_queue_free. */
kiv_schedule_queue *schedule_queue_new(void *target, method fn);

/* Pushes the value and sets the clock to fire now. 0; -1 when the ring is
 * full or busy (the value is not queued). One producer thread at a time.
 * The push takes no lock and allocates nothing, but setting the clock
 * takes the clock mutex of the target's scheduler, which other threads
 * hold only for the few steps of setting, unsetting or taking a clock
 * (never while a clock function runs): a real-time caller may wait that
 * long. */
long schedule_queue(kiv_schedule_queue *x, void *value);

/* The clock's function: fn(target, value) for each waiting value, at most
 * SCHEDULE_QUEUE_RUN_MAX calls a run; values pushed meanwhile set the
 * clock again and wait for the next run. The consumer side of the ring:
 * only the thread that runs the target's scheduler calls it. */
void schedule_queue_exec(kiv_schedule_queue *x);

/* Frees the clock, delivers what is waiting (schedule_queue_exec), then
 * frees the ring and the queue. The producer must have stopped. */
void schedule_queue_free(kiv_schedule_queue *x);

/* ------------------------------------------------------------------ spawn */

struct kiv_spawn;

/* A spawn's step: the delay in ms before the next step (0: the next queue
 * pass), or a negative value to stop. */
typedef int64_t (*spawn_step_fn)(void *target, symbol *s, short ac, atom *av);
/* A spawn's done function; its first argument is the spawn itself. */
typedef void (*spawn_done_fn)(struct kiv_spawn *x, symbol *s, short ac, atom *av);

/* A spawn, an instance of the tiny kernel class "spawn". Field order is
 * seen by externals. */
typedef struct kiv_spawn {
    messlist *messlist;      /* tiny header */
    ptr_int magic;
    object *target;          /* may be null */
    symbol *selector;
    method step;             /* a spawn_step_fn */
    method done;             /* a spawn_done_fn, or null */
    short count;
    atom *atoms;             /* a copy, or null when count is 0 */
    kiv_qelem *qelem;        /* runs spawn_exec */
    short front;             /* the element goes to the front of the queue */
    short killed;
    int64_t last;            /* the last step's answer, ms */
    kiv_clock *clock;        /* runs spawn_tick, on the main thread */
} kiv_spawn;

/* A spawn of step(target, s, ac, av) (the atoms are copied), its first step
 * queued for the next queue pass (at the front with the front flag). Null
 * when memory fails. Any thread; the steps run on the main thread. */
kiv_spawn *spawn_new(void *target, method step, method done, symbol *s, short ac, atom *av,
                     short front);

/* The queue element's function, on the main thread: steps the spawn or,
 * when it was killed, its target was freed or it has no step function,
 * frees it. */
void spawn_exec(kiv_spawn *x);

/* The clock's function: queues the next step. */
void spawn_tick(kiv_spawn *x);

/* Marks the spawn killed: it is freed at its next step without stepping.
 * Null does nothing. Any thread. */
void spawn_kill(kiv_spawn *x);

/* The free method: frees the queue element and the clock, calls done(x, s,
 * ac, av) when set, then frees the atoms. */
void spawn_free(kiv_spawn *x);

/* --------------------------------------------------------- kernel wiring */

/* For scheduler_purgeclocks, after it took the clocks of a freed owner off
 * their list (no lock held): frees the scheduled call riding on the clock,
 * if any. */
void schedule_clock_purged(kiv_clock *c);

/* For sched_purgeqelems, as an object that owns queued work is freed: every
 * spawn stepping that object is freed (its done function runs), or, when
 * it is stepping right now, freed as soon as the step returns. */
void spawn_purge(object *owner);

#ifdef __cplusplus
}
#endif

#endif
