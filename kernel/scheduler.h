/*
 * Schedulers: a logical time in milliseconds and a list of clocks sorted by
 * time. Running a scheduler fires its due clocks in order and moves its
 * time forward.
 *
 * One global scheduler is made at start-up; the timer thread watches its
 * list and the global poll serves it. Top-level patchers, the audio
 * library and host code make more. A scheduler chained to the global one
 * keeps its own logical time but its clocks lie in the global list and use
 * the global clock mutex and timer critical region (its "target" is the
 * global scheduler; an unchained scheduler is its own target).
 *
 * Every thread has a current scheduler (the global one until it sets
 * another): clock_gettime_logical reads it and new clocks without an owner
 * take it. Schedulers are handled as kernel objects (object *).
 */
#ifndef KIV_KERNEL_SCHEDULER_H
#define KIV_KERNEL_SCHEDULER_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"
#include "kernel/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The scheduler record, an instance of the kernel class "scheduler" in
 * "nobox". Field order is seen by externals. Times are read and written
 * atomically; the list is guarded by the target's clock mutex. */
typedef struct kiv_scheduler {
    object ob;
    object *owner;            /* freeing it frees the scheduler */
    kiv_clock *clocks;        /* own list (empty while chained) */
    double time;              /* logical time */
    double audiotime;         /* time seen on audio threads; 0: not set */
    double timerlastrun;      /* timer time at the start of the last run */
    double cachedtime;        /* last extrapolated time handed out */
    kiv_mutex clockmutex;     /* plain */
    kiv_critical critical;    /* held for a whole run */
    int64_t chained;          /* 1: clocks live in the global list */
    char runbyplug;           /* driven from outside: no extrapolation */
} kiv_scheduler;

/* Flags of scheduler_run_flags. */
enum {
    SCHEDULER_RUN_NOSTACKSETUP = 1,  /* leave the thread's stack limit alone */
    SCHEDULER_RUN_NOLOCK = 2         /* take neither the region nor the mutex */
};

/* Start-up step inside obex_init: makes the class and the global scheduler
 * (chained to itself), which adopts the global timer critical region of
 * systhread_init. Later calls do nothing. Main thread. */
void scheduler_init(void);

/* Makes and registers the class "scheduler" (once). */
void scheduler_initclass(void);

/* A new, unchained scheduler with its own clock mutex and timer critical
 * region; free with freeobject. Null when memory fails. */
object *scheduler_new(void);

/* The free method: clears the calling thread's current scheduler when it
 * is this one, unsets every clock of this scheduler, frees its locks. */
void scheduler_free(object *s);

/* The global scheduler (the argument is ignored). */
object *scheduler_getglobal(void *ignored);

/* The calling thread's current scheduler, the global one when it has none. */
object *scheduler_get(void);

/* Makes s (null: none) the calling thread's current scheduler; answers the
 * previous one (the global one when there was none). */
object *scheduler_set(object *s);

/* The target's clock list head, clock mutex and timer critical region. */
kiv_clock **scheduler_getclkset(object *s);
kiv_mutex scheduler_get_clock_mutex(object *s);
kiv_critical scheduler_get_timer_critical(object *s);

/* Moves the scheduler's pending clocks into the global list (flag 1) or
 * back into its own list (flag 0); a clock keeps its time but loses its
 * offset. Nothing when the flag is already so. Any thread. */
void scheduler_chaintoglobal(object *s, long flag);

/* The "chaintoglobal" attribute accessors: the setter reads the first atom
 * as an integer (non-zero: 1), -1 without atoms; the getter answers one
 * integer atom (count-and-array convention). */
kiv_err scheduler_attrsetchaintoglobal(object *s, void *attr, long ac, atom *av);
kiv_err scheduler_attrgetchaintoglobal(object *s, void *attr, long *ac, atom **av);

/* Fires the clocks of the scheduler's own list due by `time` (at most the
 * poll throttle), then sets its logical time to `time`. Skips when another
 * thread runs it. The stopped service empties the list instead. 0. */
long scheduler_run(object *s, double time);
void scheduler_run_flags(object *s, long flags, double time);

/* Sets the scheduler's own logical time; null sets the takeover time and
 * the global time. Answers the time. */
double scheduler_settime(object *s, double time);

/* The target's audio-scheduler time (0: not set). get stores the current
 * time instead when it is not set; null stores nothing. */
void scheduler_setaudioschedulertime(object *s, double time);
void scheduler_getaudioschedulertime(object *s, double *time);

/* The logical time seen from the calling thread: the audio time on audio
 * threads, else scheduler_gettime_nocache. */
void scheduler_gettime(object *s, double *time);

/* Inside a poll or run (or for a scheduler driven from outside) the
 * target's logical time; elsewhere extrapolated from the timer clock and
 * the target's last run, advancing in steps of more than 2 ms. Null: the
 * global logical time. */
void scheduler_gettime_nocache(object *s, double *time);

/* Adds delta to the logical time and to every clock of this scheduler in
 * its own list. */
void scheduler_shift(object *s, double delta);

/* The scheduler of the object: its "#S", else its patcher's "#S" (cached
 * in the object), else the global one. Never null. */
object *scheduler_fromobject(object *x);

/* Unlinks every clock owned by the object and belonging to s from s's
 * target list (they are left unset). Called by freeobject. */
void scheduler_purgeclocks(object *s, object *owner);

/* 1 when clocks may run on threads other than the main one: overdrive is
 * on, or a scheduler other than the global one is not chained. */
long scheduler_any_threads_possible(void);

/* Marks the scheduler as driven from outside. */
void scheduler_is_run_by_pluginterface(object *s);

/* The owner field (the "owner" attribute), or null. */
object *scheduler_owner_get(object *s);

/* Sets the owner field. */
void scheduler_owner_set(object *s, object *owner);

#ifdef __cplusplus
}
#endif

#endif
