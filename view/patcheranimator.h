/*
 * The patcher animator ("jpatcheranimator", namespace "nobox"): short
 * animations of a patcher's objects, such as a cord that wiggles once it
 * is connected. Each task calls its target's "animate" method,
 * animate(target, data, done, progress), about 30 times a second until its
 * duration has passed; the last call has done 1 and progress exactly 1.
 *
 * One animator per patcher, made on first use and kept in the patcher's
 * extension store under "##patcheranimator##" (freed with the patcher).
 * Its clock runs only while tasks remain.
 *
 * A task holds its target weakly: a target freed without cancelling its
 * tasks is dropped at the next tick without a call. Targets may add,
 * cancel and free (themselves included) from inside "animate": a tick
 * walks the tasks it started with, a cancel during it only marks, and
 * tasks added during it wait for the next one.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERANIMATOR_H
#define KIV_VIEW_PATCHERANIMATOR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
#include <vector>

extern "C" {
#endif

struct kiv_clock;
struct _linklist;

typedef struct _jpatcheranimator {
    object a_ob;
    object *a_patcher;          /* the patcher it belongs to */
    struct kiv_clock *a_clock;  /* owned; runs the tick on the main thread */
    struct _linklist *a_tasks;  /* owned task records (plain memory) */
    double a_now;               /* time of the current tick, ms of the system timer */
    struct _linklist *a_pending;/* tasks added during a tick, owned */
    long a_ticking;             /* 1 while a tick walks the tasks */
} _jpatcheranimator;

/* The patcher's animator, made (and stored in the patcher) when it has
 * none; null for a null patcher or when it cannot be made. */
object *jpatcheranimator_get(object *patcher);

/* Adds a task for target starting now, calling its "animate" method with
 * data for duration ms (0: one last call). When the task is the only one,
 * the clock is set to fire at once; otherwise the running clock serves it
 * at its next tick. A target without "animate" is dropped at the next tick
 * without any call. */
void jpatcheranimator_addtask(object *animator, object *target, void *data, double duration);

/* Removes every task of target without a last call. */
void jpatcheranimator_canceltasks(object *animator, object *target);

#ifdef __cplusplus
}

namespace kiv::view {

/* Test seams: the millisecond clock the animator reads (null: the system
 * timer), one tick run now as if its clock fired, and the tasks waiting
 * (pending ones last). */
void patcheranimator_setclock(double (*now)(void));
void patcheranimator_tick(object *animator);

struct AnimatorTask {
    object *target; /* null once freed or cancelled */
    void *data;
    double start;
    double duration;
};
std::vector<AnimatorTask> patcheranimator_tasks(object *animator);

} // namespace kiv::view
#endif

#endif
