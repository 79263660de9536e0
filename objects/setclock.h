/*
 * Named clocks: the setclock box is a time base of its own (set by
 * messages, advanced by amounts, following an external time, interpolated
 * between inputs or running at a fraction of the scheduler's speed) with
 * its own list of kernel clocks sorted by its time. Timing objects and
 * externals find it as the bound object of its name and schedule clocks
 * on it with setclock_fdelay.
 *
 * Threads: a setclock's clock list and times change only under the clock
 * mutex of the global scheduler (the lock clock_unset takes for its
 * clocks), released while clock functions run, so clocks may be scheduled
 * and unset from any thread while it ticks (also on the timer thread in
 * overdrive). Making, freeing and the "clock" message run on the main
 * thread.
 */
#ifndef KIV_OBJECTS_SETCLOCK_H
#define KIV_OBJECTS_SETCLOCK_H

#include "kernel/clock.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes (setclock_symtomode). */
enum {
    SETCLOCK_MODE_NONE = 0,
    SETCLOCK_MODE_PASS = 1,
    SETCLOCK_MODE_ADD = 2,
    SETCLOCK_MODE_EXT = 4,
    SETCLOCK_MODE_INTERP = 5,
    SETCLOCK_MODE_MUL = 6,
    SETCLOCK_MODE_SMPTE = 7
};

/* The update interval's bounds and start (milliseconds). */
#define SETCLOCK_INTERVAL_MIN 0.001
#define SETCLOCK_INTERVAL_MAX 50000.0
#define SETCLOCK_INTERVAL_DEFAULT 5.0
/* A change of the external time by more than this (ms, either way) is a
 * jump: queued clocks keep their distance from the time. */
#define SETCLOCK_JUMP_MS 500.0

typedef struct setclock {
    object ob;
    kiv_clock *tick;   /* owned; runs setclock_tick */
    kiv_clock *clocks; /* queued clocks in time order (clock mutex) */
    symbol *name;
    long mode;
    double time;               /* ms (clock mutex) */
    double lastupdate;         /* mul: previous tick; interp: previous input */
    double factor;             /* mul */
    double interval;           /* update interval, ms */
    double rate;               /* mul: time per tick; interp: position per tick */
    double position;           /* interp, in 1/1024 of the time */
    double lastinput;          /* interp */
    double base;               /* interp */
    struct setclock *master;   /* the time base the tick runs on; null: global */
    struct setclock *next;     /* process-wide list, newest first ("_clox") */
    struct setclock *shadowed; /* a shadow's master of the name, else null */
    symbol *modeword;
} setclock;

/* The object maker's constructor of "setclock" (selector, count, atoms:
 * name, optional mode word, optional factor): the class is built on first
 * use. Null after "setclock: bad arguments" when the first atom is no
 * symbol. Main thread. */
void *setclock_new(symbol *s, long ac, atom *av);

/* The legacy class's setup function. */
void c_setclock(void);

/* The mode of a mode word: the empty symbol (or null) and "pass" 1, "add"
 * 2, "ext" 4, "interp" 5, "mul" 6, "smpte" 7; another word posts
 * "setclock: no mode %s" and answers 0. */
long setclock_symtomode(symbol *word);

/* Schedules the clock delay ms after the setclock's time (x null: on its
 * scheduler, clock_fdelay), moving it when it is set anywhere. A clock of
 * a scheduler with another clock mutex is refused with "setclock: clock
 * belongs to another scheduler". Any thread. */
void setclock_fdelay(setclock *x, kiv_clock *c, double delay);
void setclock_delay(setclock *x, kiv_clock *c, long delay);

/* Unschedules the clock from wherever it is queued. Any thread. */
void setclock_unset(setclock *x, kiv_clock *c);

/* The time of the setclock: its own in pass, add and mul modes, the
 * external time in ext mode, the external SMPTE time in smpte mode, else
 * (and for null) the calling thread's scheduler time. getftime also stores
 * it; gettime truncates it. Any thread. */
double setclock_fgettime(setclock *x);
double setclock_getftime(setclock *x, double *time);
long setclock_gettime(setclock *x);

/* The tick: updates the time from its source by mode, runs the clocks due
 * by then (each seeing its own time as the setclock's), and in the ticking
 * modes schedules itself again after the update interval. A clock whose
 * function frees the setclock ends the tick: nothing of it is read again. */
void setclock_tick(setclock *x);

/* Runs the queued clocks due by time, each with the setclock's time set
 * to the clock's own during its call; the time is put back afterwards
 * (unless a clock freed the setclock, which ends the run). */
void setclock_dequeue(setclock *x, double time);

/* The process-wide external SMPTE time (ms) the smpte mode follows; 0
 * until an outside source sets it. Any thread. */
void setclock_setsmptetime(double ms);

#ifdef __cplusplus
}
#endif

#endif
