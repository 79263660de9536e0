/*
 * The console: every posted message ends here. Posting threads put entries
 * in a locked ring; a drain on the main thread turns them into rows; the
 * console object keeps the rows, answers the row commands and hands rows to
 * whatever window shows them.
 *
 * Threads: object_poststring_console, object_consolepurge_console and the
 * enqueue/dequeue pair run on any thread; everything else is main-thread
 * only unless its comment says otherwise.
 */
#ifndef KIV_APP_CONSOLE_H
#define KIV_APP_CONSOLE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ring's capacity: the most entries held between two drains, and the
 * most a single drain takes out before handing the rest to a later pass. */
#define KIV_CONSOLE_RINGSIZE 10000
/* The least time between two drain starts, in milliseconds: lines posted
 * in a burst are shown together instead of each waking the main thread. */
#define KIV_CONSOLE_DRAININTERVAL 200
/* Rows handed to the window in one call (a window adds them at once). */
#define KIV_CONSOLE_BATCH 128
/* Longest line assembled from partial posts; one more than the kernel's
 * 2048-byte formatting plus room for a joining blank. */
#define KIV_CONSOLE_LINEBUF 2050

/* Post flags given by the poster. */
enum {
    KIV_POSTFLAG_ENDPENDING = 1,  /* end any pending partial line first */
    KIV_POSTFLAG_APPEND = 2,      /* add the text to the line buffer */
    KIV_POSTFLAG_ENDLINE = 4,     /* end the line: the buffer becomes a row */
    KIV_POSTFLAG_ENDOTHER = 8     /* end the pending line when another object owns it */
};

/* One console row. The posting object is cleared when that object is
 * freed; the text is owned by the row. */
typedef struct postrow {
    object ob;
    object *obj;        /* posting object, or null */
    symbol *objname;    /* name shown for it ("jpatcher" stored as "patcher") */
    char *text;         /* owned, never null */
    long kind;          /* 0 post, 1 error, 2 warning, 3 internal error */
    long namewidth;     /* drawn width of the name in pixels; -1 until painted */
    long seq;           /* posting order: one past the last row kept when made */
} postrow;

/* The single console object. Its ring and line buffer are private. */
typedef struct jkivwindow jkivwindow;

/* Registers the classes "postrow" and "jkivwindow" and sets the console
 * font to "Arial" 12. Main thread; later calls do nothing. */
void jkivwindow_initclass(void);
/* The console, made on the first call; making it moves the posts made
 * before it into the ring in order. Null after jkivwindow_shutdown. Main
 * thread. */
jkivwindow *jkivwindow_getinstance(void);
/* The console when it exists, without making it. Main thread. */
jkivwindow *jkivwindow_get(void);
/* Shows the console window (makes the console first when needed) and sets
 * the start-up window flag. The window is a window object ("jwind") owned
 * by the console, closed through the window's close flow like any other;
 * the close only hides it, and a close by hand while another window stays
 * on screen (not while quitting) clears the start-up flag. Nothing without
 * a display. Main thread. */
void jkivwindow_show(void);
/* At start-up: shows the console when "kivatstartup" is on, or, leaving
 * the setting alone, when no other window is on screen. Main thread. */
void jkivwindow_showatstart(void);
/* Removes every row, deferred to the main thread. Any thread. */
void jkivwindow_clearwindow(void);
/* Frees the console and its window; from then on posts from any thread go
 * to standard error. Main thread; later calls do nothing. */
void jkivwindow_shutdown(void);

/* Start-up step 57: the kernel's post_init, the console classes, the
 * console object, the posting hooks and the quit task that shuts the
 * console down. Answers 0. Main thread, once. */
long console_post_init(void);
/* The posting hooks and the mirror setting alone, without the console:
 * posts collect in the pre-console list until post_init makes the console,
 * so that what the start-up files post before step 57 shows in it. The
 * application calls it before its start-up table; post_init calls it too.
 * Main thread, before any other thread posts. */
void console_install_sink(void);

/* The posting sink installed in object_poststring: text is copied, the
 * caller keeps its own. Any thread. */
void object_poststring_console(object *x, long kind, long flags, const char *text);
/* Installed in object_consolepurge: forgets x in every queued entry and in
 * the pending line. Any thread (freeobject's). */
void object_consolepurge_console(object *x);

/* Ring access. enqueue copies text (one trailing line feed removed) and
 * answers 0, or -1 when the entry was dropped (ring full or overflowed).
 * dequeue answers 0 with the entry's fields stored (the caller owns *text,
 * freed with free()), or -1 when the ring is empty; the last entry
 * out of an overflowed ring posts the truncation error after unlocking.
 * Any thread. */
long jkivwindow_enqueue(jkivwindow *x, object *obj, symbol *objname, long kind, long flags,
                        const char *text);
long jkivwindow_dequeue(jkivwindow *x, object **obj, symbol **objname, long *kind, long *flags,
                        char **text);
/* The drain: at most KIV_CONSOLE_RINGSIZE entries become rows, the rest
 * wait for another pass. Main thread. */
void jkivwindow_qfn(jkivwindow *x);
/* The rate-limit clock's function: starts a drain. Thread of the global
 * scheduler. */
void jkivwindow_tick(jkivwindow *x);

/* The pre-console list: a post kept until the console is made, and
 * freeing the list. Any thread. */
void prepost_new(object *obj, long kind, long flags, const char *text);
void prepost_empty(void);

/* A new row (its text copied), attached to obj so that it hears "free".
 * Null when memory fails. Main thread. */
postrow *postrow_new(object *obj, symbol *objname, const char *text, long kind);
/* Extends the row's text with a blank and text. Main thread. */
void postrow_append(postrow *row, const char *text);
/* The name shown for an object: its "postname" answer when that is a
 * non-empty symbol, else its class name; the empty symbol for a null or
 * invalid pointer. The caller must keep obj alive. Any thread. */
symbol *postrow_refname(object *obj);

/* Rows of the console model (null model: the single console's). addrow
 * makes a row and appends it to the all-rows list, showing it unless the
 * show-only-errors flag hides it; flushrows hands waiting rows to the
 * window (when force is 0, only a full batch); appendtorow extends a shown
 * row. Main thread. */
postrow *kivviewer_addrow(jkivwindow *x, object *obj, symbol *objname, const char *text,
                          long kind);
void kivviewer_flushrows(jkivwindow *x, long force);
void kivviewer_appendtorow(jkivwindow *x, postrow *row, const char *text);

/* Whether the console is mirrored to the system log (the console_mirror
 * hook's answer) and setting it. Any thread. */
long jkivwindow_getmirror(void);
void jkivwindow_setmirror(long on);

/* Row commands of the console, by name: "cut", "copy", "clr", "selectall",
 * "sortbytime", "showonlyerrors", "kivclearall", "reveal", "dialog".
 * command answers 1 when the name is a row command (and it ran when
 * enabled), else 0;
 * updatecommand answers 1 for a row command with *enabled and *checked
 * stored, else 0. Main thread. */
long jkivwindow_command(jkivwindow *x, symbol *cmd);
long jkivwindow_updatecommand(jkivwindow *x, symbol *cmd, long *enabled, long *checked);

/* Shows the row's object in its patcher, brought forward, its box
 * highlighted with the row's text: the console's "reveal" (enabled while
 * exactly one row is selected and its object is still there) and a
 * double click on a row. Nothing for a row whose object was freed. The
 * console's "dialog" (enabled as "reveal") opens the inspector on it. */
void jkivwindow_revealrow(postrow *row);

/* "saveto": writes the shown rows as "name: text" lines to the file
 * (replaced whole, never half-written); nothing when there are no rows.
 * Answers 0, or an errno after posting the failure as an error. Main
 * thread. */
long jkivwindow_saveto(jkivwindow *x, const char *filename, short path);

/* Sets the console font shared by every view of the console: the name
 * unless null or empty, the size only when above 0. With a console, its
 * window takes the font (rows 1.5 times the font's height). Any thread:
 * from another, the font is set on a later pass of the main thread. */
void jkivwindow_setfont(jkivwindow *x, symbol *name, double size);

/* The console window's Save As ("windsaveas"; "windsave" is the same, as
 * the console keeps no file): "saveas" to the console's window object,
 * whose flow asks the console's "getdeftype", "gettypelist" and
 * "getdefext" (type "TEXT", suffix ".txt"), runs the save dialog, then
 * saveto, and adds the saved file to the recent files. A null console is
 * the single console. Answers 0 when saved, -1 when cancelled or when the
 * console has no window (no display), else saveto's error. From another
 * thread the save is deferred to the main thread (answer 0). */
long jkivwindow_saveas(jkivwindow *x);

/* The line and column of the last post: always 0 and 0. */
long post_getpos(long *line, long *column);

#ifdef __cplusplus
}
#endif

#endif
