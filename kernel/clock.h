/*
 * Clocks: call one function with one argument when the logical time of a
 * scheduler reaches the time the clock was set for. Every timed action of
 * objects (delays, metronomes, polling) goes through them.
 *
 * A clock belongs to one scheduler and, while set, lies in a list sorted by
 * time: its scheduler's own list, or the global scheduler's list when its
 * scheduler is chained to the global one. Being set and being in a list
 * are the same thing. Clocks set for equal times run in the order they
 * were set.
 *
 * Clocks are set, unset and freed from any thread; the function runs on
 * the thread that runs the scheduler (the main thread in normal mode, the
 * timer thread in overdrive, the caller of scheduler_run otherwise), with
 * no clock lock held. All times are milliseconds of logical time.
 */
#ifndef KIV_KERNEL_CLOCK_H
#define KIV_KERNEL_CLOCK_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kiv_qelem;

/* A clock: an instance of the tiny kernel class "clock". Field order is
 * seen by externals. The list fields are guarded by the clock mutex of the
 * scheduler whose list the clock lies on. */
typedef struct kiv_clock {
    struct messlist *messlist;   /* tiny header */
    ptr_int magic;
    struct kiv_clock *next;      /* following clock of the list, or null */
    void *arg;                   /* handed to the function */
    method fn;                   /* fn(arg) */
    struct kiv_clock **list;     /* head of the list it lies on; null: unset */
    double sorttime;             /* when + offset: the list's order */
    double when;                 /* the logical time it is due */
    object *scheduler;           /* never null once made */
    object *owner;               /* freeing it removes the clock, or null */
    struct kiv_qelem *qelem;     /* runs the function on the main thread, or null */
} kiv_clock;

/* The legacy class handle of "clock", made on first use: free method
 * clock_dofree, tiny, no messages. Binds "clock_setowner". */
messlist *c_clock(void);

/* An unset clock for fn(arg) on the scheduler scheduler_fromobject finds
 * for the argument. Null when memory fails. */
kiv_clock *clock_new(void *arg, method fn);

/* An unset clock on the given scheduler (null: the global one). When the
 * argument is a live kernel object it becomes the owner and is marked to
 * have its clocks purged when it is freed. Null when memory fails. */
kiv_clock *clock_new_withscheduler(void *arg, method fn, object *scheduler);

/* Set the clock for an absolute logical time (offset 0); a set clock is
 * moved. 0. */
long clock_set(kiv_clock *c, int64_t when);
long clock_fset(kiv_clock *c, double when);
long clock_insert(kiv_clock *c, double when);

/* Set for `when`, sorted at when + offset. When the clock becomes the new
 * head of the global list, the timer thread is woken. 0. */
long clock_fset2(kiv_clock *c, double when, double offset);

/* Set for the scheduler's current logical time plus the delay (a negative
 * integer delay counts as 0). 0. */
long clock_delay(kiv_clock *c, int64_t delay);
long clock_fdelay(kiv_clock *c, double delay);
long clock_fdelay2(kiv_clock *c, double delay, double offset);

/* Takes the clock off its list (checked again under the lock, so a clock
 * run or purged meanwhile is left alone) and cancels a pending main-thread
 * run. An unset clock is left alone without locking. 0. */
long clock_unset(kiv_clock *c);

/* The same with the clock lock of the clock's list held by the caller. */
void clock_unset_nolock(kiv_clock *c);

/* 1 when set, else 0. Exact only with the clock lock held. */
long clock_isset_nolock(kiv_clock *c);

/* Runs a clock its scheduler has taken off (lock released): through its
 * main-thread queue element when it has one, else fn(arg) at once inside
 * an event context of class scheduler. */
void clock_execute(kiv_clock *c);

/* Calls fn(arg); the function of the main-thread queue element. */
void *clock_doexecute(kiv_clock *c);

/* Flag set: the function runs in the next queue pass of the main thread
 * (once, however often the clock fired before it); clear: on the thread
 * that runs the scheduler. */
void clock_set_mainthread(kiv_clock *c, long flag);

/* Replaces the owner; no purge mark is touched. */
void clock_setowner(kiv_clock *c, object *owner);

/* Frees the clock (freeobject): unset first. Null does nothing. */
void clock_free(kiv_clock *c);

/* The free method: unsets and frees the main-thread queue element. */
void clock_dofree(kiv_clock *c);

/* The logical time of the calling thread's current scheduler. (The name
 * clock_gettime is the host's own; this is its kernel equivalent.) */
double clock_gettime_logical(void);

/* Store the logical time of the calling thread's current scheduler, as
 * scheduler_gettime and scheduler_gettime_nocache read it. */
void clock_getftime(double *time);
void clock_getftime_nocache(double *time);

/* Stores the logical time of the object's scheduler. */
void object_getftime(object *x, double *time);

#ifdef __cplusplus
}
#endif

#endif
