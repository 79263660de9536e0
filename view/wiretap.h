/*
 * Watchpoints: the kernel class "wiretap" (namespace "nobox") that sits on
 * one patch cord's connection, and "history", the ring of atoms it keeps.
 *
 * A watchpoint sees every message through its connection while message
 * tracing is on: it keeps the last message, counts messages and appends
 * their atoms to its history. Its flags (1 watch, 2 break, 3 both, 0
 * neither) are the flags of its monitor entry on the connection, which is
 * how the outlet knows to call it and the message debugger to stop there.
 * Each watchpoint has an id from 1 to WIRETAP_IDS_MAX (0 when every id is
 * taken), shown by the cord's badge and the watchpoints window
 * (view/tapwindow.h). A cord makes and removes its watchpoint through its
 * "wiretap_info" attribute.
 *
 * Threads: "monitor" runs on whatever thread sends through the cord. It
 * writes the last message, the count and the history under the
 * watchpoint's own lock and sets a queue element; the main thread then
 * notifies "attr_modified" for "lastmessage" (several messages between two
 * passes give one notification). Every other function is main-thread only;
 * readers of the last message, count and history copy them out under the
 * lock.
 */
#ifndef KIV_VIEW_WIRETAP_H
#define KIV_VIEW_WIRETAP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ids run from 1 to this; 0 means that none was free. */
#define WIRETAP_IDS_MAX 1000
/* The atoms a watchpoint's history keeps; also what history_new gives for a
 * capacity of 0 or less. */
#define WIRETAP_HISTORY_CAPACITY 2048

/* Flag bits (the monitor entry's flags, see kernel/connection.h). */
enum { WIRETAP_FLAG_WATCH = 1, WIRETAP_FLAG_BREAK = 2 };

/* A ring of atoms. */
typedef struct _history {
    object h_ob;
    long h_capacity;
    long h_start;    /* the oldest atom once the ring is full */
    long h_count;
    atom *h_atoms;   /* h_capacity atoms, owned */
} t_history;

/* A watchpoint. The fields up to w_flags are the record externals see;
 * w_state is Kiv's own. */
typedef struct _wiretap {
    object w_ob;
    symbol *w_classname;       /* the sending object's class; the empty symbol without one */
    object *w_patcher;
    object *w_source;
    object *w_destination;
    object *w_cord;
    void *w_outlet;
    long w_id;
    long w_lastcount;          /* guarded */
    atom *w_lastmessage;       /* guarded; owned */
    void *w_inlet;             /* the receiver that names the watched connection */
    long w_count;              /* guarded */
    t_history *w_history;      /* guarded contents; owned */
    long w_historyenabled;     /* guarded */
    int32_t w_flags;
    struct wiretap_state *w_state;
} t_wiretap;

/* Registers "wiretap", "history" and the watchpoints window's classes
 * ("tapviewer", "tapdisplay", "tapcontroller"), binds tapcontroller_show
 * to the symbol "tapcontroller_show", defines the preference
 * "tapwindow_rect", installs the kernel's "wiretap_redraw" hook and starts
 * with no watchpoint. Later calls do nothing. 0. */
long wiretap_initclass(void);

/* A watchpoint on the connection from the outlet to the inlet (the cord's
 * kernel inlet), with the requested id when it is from 1 to
 * WIRETAP_IDS_MAX and free, else the lowest free id (0 when none is). Its
 * monitor entry gets the flags. Null when memory fails or the class is not
 * set up. The caller (the cord) hands it back with wiretap_remove. */
t_wiretap *wiretap_new(void *outlet, object *source, object *destination, void *inlet,
                       object *patcher, object *cord, long id, long flags);

/* Sets the flags (0 to 3), re-registering the monitor entry with them,
 * and tells the cord and the window's row that they changed. */
void wiretap_setflags(t_wiretap *x, long flags);

/* Ends a watchpoint: withdraws its monitor entry (inside the timer
 * critical region of the outlet owner's scheduler, which sends through the
 * outlet in that region), takes it out of the list and the window, frees
 * its id and, when it was the last, switches message tracing off. The
 * memory goes later on the main thread (defer_low), so that a send that
 * found the entry just before still writes into a live watchpoint. The
 * caller forgets x. Null does nothing. */
void wiretap_remove(t_wiretap *x);

/* The lowest id no watchpoint has, or 0 when every id is in use. */
long wiretap_freeid(void);

/* The number of watchpoints. */
long wiretap_count(void);

/* Every watchpoint, in id order (a copy). */
long wiretap_list(t_wiretap ***out);

/* Tells every watched cord that it changed (its badge follows the tracing
 * state) and redraws the rows of the watchpoints window. */
void wiretap_redraw(void);

/* The number of messages seen, and setting it to 0 ("Reset Count"). */
long wiretap_getcount(t_wiretap *x);
void wiretap_resetcount(t_wiretap *x);
/* Whether messages go into the history, and switching that. */
long wiretap_gethistoryenabled(t_wiretap *x);
void wiretap_sethistoryenabled(t_wiretap *x, long on);
/* The number of atoms in the history; emptying it. */
long wiretap_historycount(t_wiretap *x);
void wiretap_clearhistory(t_wiretap *x);
/* history_textrecent on the watchpoint's history, under its lock. */
void wiretap_historyrecent(t_wiretap *x, long k, long maxlen, char *text);
/* history_open on a copy of the history (the editor window outlives no
 * lock). */
void wiretap_openhistory(t_wiretap *x);

/* -------------------------------------------------------------- history */

/* A ring of capacity atoms (WIRETAP_HISTORY_CAPACITY for 0 or less). Null
 * when memory fails. Free with history_free (or object_free). */
t_history *history_new(long capacity);
void history_free(t_history *h);
/* Appends; a full ring drops its oldest atom. */
void history_appendatom(t_history *h, const atom *a);
/* The k atoms before the newest one, newest first (k: 3 for 0, at most 16
 * and at most count - 1), as text of at most maxlen bytes with its
 * terminator; the empty text with fewer than 2 atoms. */
void history_textrecent(t_history *h, long k, long maxlen, char *text);
/* The first n atoms (at most count) from the oldest, as a new text the
 * caller frees with sysmem_freeptr, its length in *len. A ring that has
 * wrapped gives the atoms from start to the end of the array, a blank and
 * the rest. flags is unused. 0, or -1 (nothing allocated) when memory
 * fails. */
long history_totext_count(t_history *h, long n, long flags, long *len, char **text);
/* Shows the whole history in a new text window titled "Wiretap History
 * (name)"; nothing when the history is empty or Kiv has no text window. */
void history_open(t_history *h, symbol *name);

#ifdef __cplusplus
}
#endif

#endif
