/*
 * Quitting: the quit sequence that lets every window refuse, the quit tasks
 * run at shutdown, and the alert functions the kernel, the window layer and
 * external objects use to ask the user something.
 *
 * Alert answers: 1 for the first button, 3 for the second, 2 for the
 * third, 0 when dismissed (the alert provider decides; see kiv_hooks
 * alert_show).
 */
#ifndef KIV_APP_QUIT_H
#define KIV_APP_QUIT_H

#include "kernel/kivtypes.h"
#include "kernel/post.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A quit task: run by quittask_exec with its argument. */
typedef struct quittask {
    struct quittask *next;
    method fn;
    void *arg;
} quittask;

/* Set when the quit sequence has decided to quit; the message debugger
 * abandons stepping when it is set. Any thread reads it. */
extern char g_kiv_quit;
/* Set by wind_nocancel, cleared by the window layer after each close; the
 * alerts here do not read it. */
extern char g_kiv_advise_nocancel;

/* Registers fn(arg) to run at shutdown, after the tasks installed later.
 * Answers the record (owned by the list), or null when memory fails. Main
 * thread. */
quittask *quittask_install(method fn, void *arg);
/* Removes and frees the most recently installed task with that function
 * (remove2: function and argument); nothing when there is none. Main
 * thread. */
void quittask_remove(method fn);
void quittask_remove2(method fn, void *arg);
/* Runs and frees every task, last installed first, including tasks
 * installed while it runs. Main thread (shutdown). */
void quittask_exec(void);

/* The quit sequence: refused while the message debugger steps; otherwise
 * asks every window to close ("quitting" is 1 meanwhile) and, when none
 * refuses, ends the main loop. A call while it runs does nothing. Main
 * thread. */
void wind_quit(void);
/* "quitnow": the quit sequence at once on the main thread; from any other
 * thread it is queued (defer_low) instead. */
void kiv_doquit(void);
/* 1 when the quit sequence decided to quit before the application object
 * existed (and forgets it), else 0; the object's maker then quits. Main
 * thread. */
long kiv_takequitpending(void);
/* "quit": queues the quit sequence (defer_low) and returns. Any thread. */
void kiv_quitlow(void);

/* "clean": marks the patcher of every window as not dirty. Main thread. */
void wind_allclean(void);
/* Marks the patcher of one window as not dirty. Main thread. */
void wind_clean(object *window);

/* Formats into 256 bytes and shows it with the button "OK" on the main
 * thread; from any other thread hands the text to warn_defer. */
void ouchstring(const char *format, ...) KIV_FORMAT_PRINTF(1, 2);
/* As ouchstring for a final text (never formatted). Any thread. */
void ouchstring_text(const char *text);
/* Formats into 256 bytes and asks "Yes" (1), "No" (3), "Cancel" (2). Main
 * thread. */
long advise(const char *format, ...) KIV_FORMAT_PRINTF(1, 2);
/* Asks with the texts given (null buttons are left out); 0 for a null
 * text. Main thread. */
long advise_explain(const char *text, const char *explanation, const char *button1,
                    const char *button2, const char *button3);
/* Formats into 2048 bytes and asks on the window "Save" (1), "Cancel" (3),
 * "Don't Save" (2). Main thread. */
long wind_advise(object *window, const char *format, ...) KIV_FORMAT_PRINTF(2, 3);
/* As advise_explain, on the window. Main thread. */
long wind_advise_explain(object *window, const char *text, const char *explanation,
                         const char *button1, const char *button2, const char *button3);
/* ouchstring("Out of memory"). */
void memouch(void);
/* Posts the error "<name>: read failed" (no alert). Any thread. */
void readerror(const char *name);
/* Sets g_kiv_advise_nocancel. */
void wind_nocancel(void);

/* Keeps one warning (at most 255 bytes) for the main thread: a warning
 * that arrives while another waits is dropped. Any thread. */
void warn_defer(const char *text);
/* Shows the waiting warning unchanged, then forgets it. Main thread. */
void warn_exec(void);

#ifdef __cplusplus
}
#endif

#endif
