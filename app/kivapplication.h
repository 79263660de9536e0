/*
 * The main-loop object "kivapplication": the single instance in "nobox"
 * that owns the main-thread event pump, offers a nested dispatch loop and
 * ends the application. The trigger functions are what the kernel's hooks
 * call from any thread to ask for a pass over its main-thread queues.
 */
#ifndef KIV_APP_KIVAPPLICATION_H
#define KIV_APP_KIVAPPLICATION_H

#include <stdint.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_kivapplication {
    object ob;
    int64_t rundepth;   /* nested dispatch loops now running */
    void *handler;      /* the owned event handler */
} t_kivapplication;

/* Makes the class and the single instance, bound to "kivapplication" and
 * attached to the application object; copies its "eventinterval"; installs
 * the pump's kernel hooks; then asks for a system-queue pass and a queue
 * pass. Main thread; does nothing when the instance exists. */
void kivapplication_init(void);
/* Installs the pump's kernel hooks (the triggers, "run" and "quit"), which
 * do nothing while no instance is attached. Called before the start-up
 * table so that the timer thread, once started, never sees them change;
 * kivapplication_init calls it too (entries already in place are not
 * written again). Main thread, before the timer thread starts. */
void kivapplication_installhooks(void);
/* The instance, or null before kivapplication_init and after
 * kivapplication_free. Main thread. */
t_kivapplication *kivapplication_get(void);
/* Turns the triggers into no-ops; returns once no trigger is inside the
 * handler. Any thread. */
void kivapplication_detach(void);
/* Frees the instance and its handler (detaching first) and unbinds it.
 * Main thread, after the timer thread has stopped. */
void kivapplication_free(void);

/* Ask for a queue pass, a system-queue pass or a scheduler poll. Any
 * thread; nothing while no instance is attached. */
void kivapplication_triggerscheddequeue(void);
void kivapplication_triggersysqelemdequeue(void);
void kivapplication_triggerschedpoll(void);

/* "run": a nested dispatch loop until "quit" ends it or the application
 * quits; answers 0. Main thread. */
long kivapplication_run(t_kivapplication *x);
/* "quit": with a non-zero flag ends the innermost nested loop or, with
 * none, the application; with 0 only a nested loop. Main thread. */
long kivapplication_quit(t_kivapplication *x, long flag);
/* "notify": follows the application object's "eventinterval". 0. */
long kivapplication_notify(t_kivapplication *x, symbol *s, symbol *msg, void *sender, void *data);

/* Ends the application's main loop; "quit" calls it at depth 0. Tests
 * replace it. Default: the windowing library's quit. */
extern void (*g_kivapplication_quitapp)(void);

#ifdef __cplusplus
}
#endif

#endif
