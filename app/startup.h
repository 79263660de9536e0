/*
 * The application's start-up and shutdown orders. Each order is a table of
 * named rows, one row per operation, numbered by the step it belongs to (a
 * step may hold several operations). A row whose operation belongs to a
 * subsystem that is not built yet has a null function: the runner traces
 * it as skipped, and its owner puts its function in the row.
 *
 * Test programs run the start-up table minus the rows marked
 * KIV_STEP_APPONLY (locale, key state, start-up folders, the audio
 * library, the timer thread, the closing steps), so that they start the
 * way the application does.
 */
#ifndef KIV_APP_STARTUP_H
#define KIV_APP_STARTUP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row flags. */
enum {
    KIV_STEP_APPONLY = 1 /* runs in the application only, not in test programs */
};

/* The tables, for kiv_steps and the trace. */
enum {
    KIV_TABLE_STARTUP = 0,   /* kiv_startup: 69 steps */
    KIV_TABLE_SHUTDOWN = 1,  /* kiv_shutdown: 17 steps */
    KIV_TABLE_OBJINIT = 2,   /* m_obj_init: 7 steps */
    KIV_TABLE_INTERNALS = 3  /* internals_initclass: one row per built-in class */
};

/* One operation of an order. */
typedef struct kiv_step {
    long step;          /* the step it belongs to, counted from 1 */
    const char *name;   /* the operation's name (static text) */
    long (*fn)(void);   /* null while its owner is not built; a non-zero answer
                           ends the table after this row */
    long flags;         /* KIV_STEP_ flags */
} kiv_step;

/* Told of every row a runner reaches: ran 1 when its function was called,
 * 0 when the row was null or skipped by flags. Main thread. Null (the
 * default) traces nothing. */
typedef void (*kiv_steptrace_fn)(long table, const kiv_step *row, long ran);
extern kiv_steptrace_fn g_kiv_steptrace;

/* The rows of a table (writable: owners and tests replace functions) and
 * their count in *count; null with *count 0 for an unknown table. */
kiv_step *kiv_steps(long table, long *count);

/* Runs count rows in order, skipping (and tracing as skipped) rows whose
 * flags meet skipflags. Answers 1 when a row ended the table early, else
 * 0. Main thread. */
long kiv_steps_run(long table, const kiv_step *rows, long count, long skipflags);

/* Brings the system up in the fixed order; answers 0 (each step handles
 * its own failures). Main thread, once. */
long kiv_startup(void);

/* The start-up table without the application-only rows: what test
 * programs run instead of their own list. Main thread, once. */
void kiv_startup_withoutapp(void);

/* Whether this run shows windows: the application says so before
 * kiv_startup when it could open a display. Patchers get views and windows
 * only then (start-up step 34 sets their classes up); test programs and
 * headless runs leave it 0. Main thread. */
void kiv_startup_setwindowed(long on);
long kiv_startup_windowed(void);

/* Queued by the last start-up step: the loader becomes ready and opens the
 * files that reached it during start-up. Main thread, once. */
void kiv_startup_phase2(void);

/* Shuts the system down in the fixed order. Main thread, once, after the
 * main loop has ended. */
void kiv_shutdown(void);

/* Start-up step 2: safe mode when Shift, Option (Alt) and Control are held. */
void detect_safemode(void);

/* Start-up step 42: loads the audio library and calls its "z_sysinit"
 * entry with 0; each failure posts one message and start-up goes on. */
void ad_load(void);

/* Start-up step 59: the built-in classes, one table row each. */
void internals_initclass(void);

/* The plug-in options: audio, MIDI and extra. */
void plug_setoptions(long audio, long midi, void *extra);
void plug_getoptions(long *audio, long *midi, void **extra);
/* Kept for external objects: the first two do nothing, the third posts
 * that it is no longer supported. */
void plug_init(void);
void plug_free(void);
void plug_setloopfun(void *fn);

/* Entry points of the host-sequencer edition: nothing in this system. */
void qdv_init(void);
void qdv_idle(void);

/* The command-line arguments joined by single blanks (a process-owned
 * block), or null when that text is empty. */
extern char *g_kivapp_commandline;
/* 1 in safe mode (defined by the file layer, files/path.h, whose packages
 * read it). */
extern char g_kiv_safemode;
/* The legacy resource file recorded at start-up: always 0 here. */
extern short g_kiv_resfile;

#ifdef __cplusplus
}
#endif

#endif
