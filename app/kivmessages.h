/*
 * The message table of the application object (class "kiv"): one row per
 * message in registration order, the handlers that decide something about
 * the scheduler, overdrive, the version and diagnostics, and the settings
 * that only the application object stores.
 */
#ifndef KIV_APP_KIVMESSAGES_H
#define KIV_APP_KIVMESSAGES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* The "undocumented" value a row's method gets. */
enum {
    KIV_MSG_UNDOCUMENTED = 0, /* "undocumented" 1 (from the sticky attribute) */
    KIV_MSG_DOCUMENTED = 1,   /* "undocumented" 0 */
    KIV_MSG_UNMARKED = 2      /* added after the sticky attribute is cleared: none */
};

/* Argument codes per row: at most five (the widest row, "test5floats" and
 * "boxcolor", takes five), zero-terminated. */
#define KIV_MSG_ARGS_MAX 6

/* One message of the class. */
typedef struct kiv_message_row {
    const char *selector;
    method fn;
    short args[KIV_MSG_ARGS_MAX]; /* A_LONG, A_GIMME, ...; A_END terminated */
    short documented;             /* KIV_MSG_ */
} kiv_message_row;

/* The rows in registration order and their count (325: the last ten are
 * KIV_MSG_UNMARKED). Static storage; any thread. */
const kiv_message_row *kiv_messages(long *count);

/* Adds every row to the class: sets the sticky method attribute
 * "undocumented" 1, adds the marked rows (giving the documented ones
 * "undocumented" 0), calls between (when given), clears the sticky
 * attribute and adds the unmarked rows. Main thread, while the class is
 * set up (kiv_initclass). */
void kiv_addmessages(kivclass *c, void (*between)(void));

/* The getter convention: sends the selector with the atoms to the object
 * bound to the symbol; nothing when s is null, empty or bound to nothing.
 * Thread of the caller. */
void kiv_sendtobound(symbol *s, symbol *selector, long ac, atom *av);

/* ---- overdrive ---- */

/* Overdrive now on, overdrive as the user asked for it, the lock depth
 * (0: free) and the state saved by the first lock. Written on the main
 * thread; g_kiv_preempt is read from any thread. */
extern char g_kiv_preempt;
extern char g_kiv_wantpreempt;
extern char g_kiv_lockpreempt;
extern char g_kiv_savepreempt;

/* "preempt": sets the application object's "overdrive" preference to 1 for
 * a non-zero flag, else 0 (its notifier calls kiv_overdrive). Answers 0.
 * Main thread. */
long kiv_setoverdrive(struct t_kivobject *x, long flag);

/* Switches the scheduler (sched_preempt from the old to the new state) and
 * stores the flag in g_kiv_preempt, g_kiv_wantpreempt and the kernel's
 * overdrive byte. The "overdrive" preference's notifier; installed as the
 * hook kiv_overdrive. Main thread. */
void kiv_overdrive(long flag);

/* Enter and leave one level of the overdrive lock. The first lock saves
 * the state and sets overdrive to the flag; a nested lock asking for off
 * while overdrive is on leaves it on. A nested unlock leaves overdrive as
 * it is; the last restores the saved state. An unlock of a free lock does
 * nothing. Installed as the hooks kiv_lockoverdrive / kiv_unlockoverdrive.
 * Main thread. */
void kiv_lockoverdrive(long flag);
void kiv_unlockoverdrive(long flag);

/* ---- settings only the application object keeps ---- */

/* Read by their owners when those exist (the patcher view, the graphics
 * layer); main thread. */
typedef struct kiv_appsettings {
    long enablerefresh;                 /* 1 */
    long defaultpatcherwidth;           /* 600; only values above 100 are taken */
    long defaultpatcherheight;          /* 400; likewise */
    double fixwidthratio;               /* 1.0 */
    long debugrepaints;                 /* 0 */
    long coalescerepaintrectangles;     /* 0 */
    long triggerrepaintsfrommainthread; /* 0 */
    long notypeinfo;                    /* 0: files get type codes */
    long optionsdirty;                  /* 1 once "interval" or "optionsdirty" ran */
} kiv_appsettings;

/* The process-wide settings (never null). */
kiv_appsettings *kiv_appsettings_get(void);

/* Sets the optional debug flag (g_kiv_debug) as "debug" does, posting the
 * texts; raises SIGTRAP first only when a debugger is attached. */
void kiv_debugmsg(struct t_kivobject *x, long flag);

/* 1 when a debugger is attached to the process (procfs TracerPid). */
long kiv_debugger_attached(void);

#ifdef __cplusplus
}
#endif

#endif
