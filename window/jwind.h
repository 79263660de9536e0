/*
 * The window object, class "jwind" in "nobox": the kernel-side face of one
 * document window. A patcher view (or another client) makes it with itself
 * as owner; the object owns its native window, mirrors the owner's title
 * and dirty state, runs the close flow with the unsaved-changes question,
 * Save and Save As through the owner's "saveto", answers the window
 * protocol the views use and the older "window" messages, and offers the
 * walks over every document window (closing all, iterating, the untitled
 * names). Main thread only, unless said otherwise.
 */
#ifndef KIV_WINDOW_JWIND_H
#define KIV_WINDOW_JWIND_H

#include <stdint.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queued words of the older "window" messages, at most this many. */
#define JWIND_MAXPENDINGWORDS 20

typedef struct _jwind {
    object j_ob;
    void *j_obex;
    void *j_window;               /* KivTopLevelWindow, owned; null when none */
    object *j_assoc;              /* the owner, not owned */
    object *j_commandtarget;      /* receives "activate"; the owner at first */
    int64_t j_refcount;           /* above 0: a close only hides */
    symbol *j_pendingwords[JWIND_MAXPENDINGWORDS];
    atom j_pendingrect[4];
    int64_t j_pendingwordcount;
    void *j_repaintqelem;
    char j_pendingrectkind;       /* 0 none, 1 owner's "rect", 2 "windowrect" */
    char j_hasmenu;
    char j_active;
    int32_t j_contentlimits[4];   /* min width, min height, max width, max height */
} t_jwind;

/* Registers the class once (later calls do nothing). */
void jwind_initclass(void);
/* The class, or null before jwind_initclass. */
kivclass *jwind_class(void);

/* Top-level windows of the windowing library, all kinds, in creation
 * order; the window object of the one at an index (null for windows that
 * are not document windows). */
long jwind_getcount(void);
t_jwind *jwind_getat(long index);
/* The window object of the active top-level window / the frontmost native
 * window, or null. */
t_jwind *jwind_getactive(void);
t_jwind *jwind_gettopwindow(void);

/* "Untitled" followed by the counter, which then advances by 1. */
symbol *jwind_nextuntitled(void);
const char *jwind_getuntitledprefix(void);
/* When n is at least the counter, the counter becomes n + 1. */
void jwind_setuntitlednum_inuse(int64_t n);

/* Removes the temporary desktop windows (pop-up menus and the like);
 * shutdown. */
void jwind_close_temporaries(void);
/* Nothing on Linux: there is one rendering engine. */
void jwind_setrenderingengine(long engine);
/* "processactive" with the flag to the owner of every window object. */
void jwind_notifyprocessactive(long flag);
/* Locks the active-window tracking: activation changes are not passed on
 * while it is locked. */
void jwind_setlockactivewindow(long flag);
/* Whether the top-level component is a document window whose object is
 * the application's "activenonfloatingwindow" / is floating. */
long jwind_isactivenonfloatingwindow(void *toplevel);
long jwind_isfloating(void *toplevel);

/* The class functions, also reached through class_method. */
long jwind_closeall(void);
void *jwind_iterate(long (*fn)(object *owner, void *arg, object *wind), void *arg);
t_jwind *jwind_withnativehandle(void *handle);

/* The flows; 0 when done, -1 when refused or cancelled. */
long jwind_close(t_jwind *x);
long jwind_save(t_jwind *x);
long jwind_saveas(t_jwind *x);

/* Clears the application's "activewindow" when it is this window object. */
void jwind_checkactive(t_jwind *x);

#ifdef __cplusplus
}
#endif

#endif
