/*
 * The scheduler service and the timer thread.
 *
 * The service is the process-wide machinery around the global scheduler:
 * the poll that fires due clocks of the global list and delivers MIDI
 * packets, the queue pass that runs queue elements on the main thread,
 * their throttles and slop, stopping and resuming the whole scheduler,
 * overdrive (clocks fired on the timer thread) and takeover (the audio
 * library driving the global scheduler from its own thread).
 *
 * The main-thread pump of the application calls sched_dequeue,
 * sysqelem_dequeue and sched_poll(1) when asked through the pump's trigger
 * hooks. The timer thread watches the head of the global list and, when a
 * clock is due, asks the pump for a poll (normal mode) or polls itself
 * (overdrive). It also owns the timer clock, the millisecond clock every
 * part of the kernel reads.
 */
#ifndef KIV_KERNEL_SCHED_H
#define KIV_KERNEL_SCHED_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defaults of the service's settings. */
#define SCHED_POLLTHROTTLE_DEFAULT 20   /* clocks (and MIDI packets) a poll */
#define SCHED_QUEUETHROTTLE_DEFAULT 10  /* queue elements a queue pass */
#define SCHED_SLOP_DEFAULT 25.0         /* ms late before a clock runs at "now" */

/* The record published as the thing of "__takeover" and read by the audio
 * library. Its layout (ten 8-byte words) is fixed. */
typedef struct sched_takeover_record {
    void (*takeaction)(void);          /* systimer_takeaction */
    void (*settakeover)(void *);       /* sched_set_takeover */
    double time;                       /* takeover time, ms */
    double rate1, invrate1;            /* 44.1 and 1/44.1 */
    double rate2, invrate2;            /* 44.1 and 1/44.1 */
    double *privatetime;               /* a double of the service */
    int64_t reserved;                  /* 0 */
    unsigned char *overdrive;          /* the overdrive flag */
} sched_takeover_record;

/* The record of one MIDI port (104 bytes). The MIDI manager (midi/)
 * makes and keeps it; drivers, built in or loaded, read and write it
 * directly, so its layout is fixed. Every byte from `marked` on is zero
 * when the port is made. The service's packet delivery writes the parsing
 * state (statuskind to curbytes) on the thread that polls. Fields another
 * thread may change while packets flow (driver, channeloffset, enabled)
 * are read and written whole, through atomic references. */
typedef struct sysmidi_port {
    struct symbol *name;         /*  0 compared by identity */
    struct object *driver;       /*  8 the driver that made it; null once retired */
    void *refnum;                /* 16 the driver's own reference, opaque */
    long id;                     /* 24 unique among ports */
    int16_t abbrev;              /* 32 0 none, 1-26 the letters a-z */
    int16_t channeloffset;       /* 34 added to the channel of status bytes */
    unsigned char enabled;       /* 36 creation flag bit 0 */
    unsigned char createdonrequest; /* 37 creation flag bit 1 */
    unsigned char saveprefs;     /* 38 creation flag bit 2 */
    unsigned char marked;        /* 39 marked for deletion */
    void *data1;                 /* 40 free for the driver */
    unsigned char driverflags;   /* 48 free for the driver (bit 2: shown in style 2) */
    unsigned char driverarea[15];/* 49 free for the driver */
    long statuskind;             /* 64 bits 4-6 of the last status byte */
    long channel;                /* 72 its low 4 bits plus the offset */
    long sysex;                  /* 80 inside a system-exclusive message */
    long curlen;                 /* 88 the packet being delivered */
    unsigned char *curbytes;     /* 96 */
} sysmidi_port;

/* ------------------------------------------------------------ start-up */

/* Start-up step after the event context: binds "##suspend##",
 * "##_initialenable_##", "sched_start", "__takeover",
 * "sched_midipacket_scheduler" and "sched_disablequeue", fills the
 * takeover record and makes the system queue element class. Once. */
void sched_init(void);

/* Late start-up step: starts the timer thread. */
void sched_start(void);

/* Start-up step: starts the MIDI manager. */
void sched_midiinit(void);

/* Shutdown step: stops the timer thread, then MIDI. */
void sched_close(void);

/* --------------------------------------------------------- polls, passes */

/* A poll at the timer thread's current time. The pump passes 1, the timer
 * thread 0. */
void sched_poll(long flag);

/* The poll at *time: at most the poll throttle of due clocks of the global
 * list and of MIDI packets. Returns at once when another thread polls.
 * The stopped service empties the global list instead. A pump poll
 * (flag 1) that leaves clocks wakes the timer thread. */
void sched_takepoll(long flag, double *time);

/* The queue pass, on the main thread: at most the queue throttle of
 * elements, counted when the pass starts; asks for another pass while the
 * queue is not empty (and passes are not disabled). */
void sched_dequeue(void);

/* Runs the idle queue (always empty). 1 when fewer than 10 elements wait
 * in the main queue. */
long sched_idledequeue(void);

/* ----------------------------------------------------- stop and suspend */

/* Stops the scheduler (a counter): the first stop empties the global list
 * and shows "Choose Resume to restart the scheduler."; every run and poll
 * then drops its clocks until sched_restart. */
void sched_stop(void);
void sched_restart(void);

/* Set and clear the suspended flag and defer telling the outlet stored in
 * "##suspend##" (0 suspend, 1 resume). */
void sched_suspend(void);
void sched_resume(void);
void sched_notifysuspend(void);
void sched_notifyresume(void);

/* Flag 1: Command-Period is ignored; 0: ignored for one more second. The
 * previous flag. */
long sched_ignorecancel(long flag);
void sched_resetcancel(void);

/* While set, queue passes run nothing. The previous flag. */
long sched_disablequeue(long flag);

/* --------------------------------------------------------------- settings */

/* Set the throttle unless value is -1; the old value (also in *old when
 * not null). */
long sched_setpollthrottle(long value, long *old);
long sched_setqueuethrottle(long value, long *old);

/* Sets the slop unless value is -1; the old value. (Argument order as
 * externals call it.) */
double sched_setslop(double *old, double value);

/* ------------------------------------------------------------ questions */

/* Whether the calling thread is inside a scheduler poll (sched_takepoll on
 * this thread), or, while unchained schedulers or overdrive make other
 * scheduler threads possible, is a scheduler thread. Answers for the
 * calling thread only. */
long sched_isinpoll(void);

/* Whether a queue pass is running and the caller is the main thread. */
long sched_isinqueue(void);

/* Whether the calling thread is a scheduler thread. */
long isr(void);

/* The event-pass counter: stepped by every queue and system-queue pass; 1
 * before the first pass, so that 0 can mean "no pass". */
int64_t serialno(void);

/* Steps the event-pass counter (the passes call it). */
void sched_serialno_step(void);

/* Whether the service is stopped (sched_stop). */
long sched_isstopped(void);

/* The current poll throttle and slop. */
long sched_pollthrottle(void);
double sched_slop(void);

/* The overdrive flag (through the application's hook), read as one atomic
 * byte. Any thread. */
long sched_overdrive(void);

/* ------------------------------------------------------ takeover and MIDI */

/* Non-null while not in takeover: enter it (the timer thread stops in
 * overdrive); null while in takeover: leave it. */
void sched_set_takeover(void *p);

/* Overdrive changing in takeover: starts or stops the timer thread. */
void sched_preempt(long oldval, long newval);

/* Delivers one MIDI packet at time `time` to the MIDI input objects of the
 * scheduler (null: the global one). */
void sched_midipacket_scheduler(sysmidi_port *port, unsigned char *bytes, long len,
                                object *sched, double time);

/* ---------------------------------------------------------------- dumps */

/* Posts "time %.4f", then "%3ld: t %8.2f %8.2f" per clock of the global
 * list. */
void sched_takedump(void);

/* Does nothing. */
void sched_printthreads(void);

/* A one-shot clock on the global scheduler that calls fn(target, s, ac,
 * av) after the delay (the atoms are copied); the target is never looked
 * at, so it need not be an object. Null when memory fails. (The
 * schedule_delay hook defaults to scheduled calls, kernel/schedule.h.) */
void *sched_delaycall(void *target, method fn, double delay, symbol *s, short ac, atom *av);

/* --------------------------------------------------------- timer thread */

/* Starts the timer thread (once; binds "systimer_notifystartiovector"). */
void systimer_start(void);

/* Stops the timer thread when started. */
void systimer_stop(void);

/* The timer time: milliseconds of the monotonic clock since the first
 * reading (moved by systimer_settime). Any thread, never cached. */
double systimer_gettime(void);

/* Resets the timer clock to read `time` now, and stores it as the current
 * timer time. NaN, infinities and times more than 2^61 ns (about 73 years)
 * either side of 0 are refused: nothing changes. */
void systimer_settime(double time);

/* The time the timer thread stored last (when it decided to poll); the
 * time of sched_poll. */
double systimer_getcurrenttime(void);

/* Wakes the timer thread so that it recomputes its wait. Call it with the
 * global clock mutex held, so that the wake-up cannot fall between the
 * thread's look at the list and its wait. */
void systimer_signal(void);

/* sched_poll(0): a poll on the timer thread. */
void systimer_pollaction(void);

/* Called by the audio library in takeover: in overdrive, resynchronises
 * the timer clock (100 ms tolerance) and polls at the takeover time. */
void systimer_takeaction(void);

/* Called by the audio library at each audio vector: resynchronises the
 * timer clock with a tolerance of 1 ms. */
void systimer_notifystartiovector(void);

/* Resets the timer clock to the takeover time when they differ by more
 * than the tolerance. */
void systimer_dosynctakeovertime(double tolerance);

/* Stores max(1.0, interval); the thread's waits do not depend on it. */
void systimer_setinterval(double interval);
double systimer_getinterval(void);

/* 1 while the timer thread runs. */
long systimer_running(void);

/* The host layer under the timer operations. */
void mactimer_init(void);
double mactimer_gettime(void);
void mactimer_settime(double time);
void mactimer_signal(void);
void mactimer_start(void);
void mactimer_stop(void);

/* Gives the calling thread the timer's real-time policy (through the
 * systimer_setrealtime hook); on refusal writes
 * "mactimer: move_pthread_to_realtime_scheduling_class failed!\n" to the
 * system log and leaves the thread at normal priority. */
void move_pthread_to_realtime_scheduling_class(void);

/* The default of that hook: the deadline policy (period 1 ms, runtime
 * 0.9 ms, deadline 0.99 ms), else FIFO. 0 when either was granted. */
long systimer_setrealtime_host(void);

/* Retired: post "isr_set: not supported!" / "inisr_set: not supported!". */
long isr_set(long value);
long inisr_set(long value);

#ifdef __cplusplus
}
#endif

#endif
