/*
 * The text-editor window, class "jed" in "nobox": one text document shown
 * in a window object ("jwind") with the editor frame (code editor, find
 * bar, status line). Used stand-alone for text files and untitled texts,
 * and by owner objects (the dictionary editor, file lists, externals) that
 * get the text back when the window closes and are asked first before the
 * editor acts ("getsyntax", "okclose", "edsave", "edclose" and the rest).
 *
 * Main thread only: every function here, every message and the class
 * set-up. A call made on another thread is handed to the main thread.
 */
#ifndef KIV_CONTROLS_JED_H
#define KIV_CONTROLS_JED_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

/* Creation flag: make the window but do not show it yet. */
#define JED_FLAG_NOVIS 1

/* Syntax table of file-name suffixes (compared as interned symbols, so
 * case-sensitively). */
#define JED_SYNTAX_COUNT 5

typedef struct _jed {
    object j_ob;
    void *j_obex;
    object *owner;          /* the owning object, or null; not owned */
    object *wind;           /* the window object, owned; null when none */
    void *frame;            /* JedFrameComponent, owned */
    void *editor;           /* the frame's JedTextEditor; not owned */
    symbol *filename;       /* empty symbol when none */
    symbol *title;
    short path;             /* folder of the file, 0 when none */
    double rect[4];         /* x, y, width, height while there is no window */
    char dirty;
    char visible;
    char scratch;           /* close without asking to save */
    symbol *font_name;
    double font_size;
    long font_face;         /* 0 plain, 1 bold, 2 italic, 3 bold italic */
    symbol *syntax;         /* the syntax last applied to the editor */
    struct _linklist *errors; /* clones of the error dictionaries; owned */
} t_jed;

/* Registers the class, its preferences "jed_fontname" and "jed_fontsize"
 * and the suffix table. Later calls do nothing. */
void jed_initclass(void);

/* A new editor: owner (may be null) and creation flags. Shown unless
 * flags has JED_FLAG_NOVIS. Null before jed_initclass or when the object
 * cannot be made. Free it with object_free (or its "close"). */
t_jed *jed_new(object *owner, long flags);

/* Opens the file in a new editor without owner. A legacy binary message
 * file is shown as its text, under an untitled name unless its suffix
 * could be a text suffix. 0 (or settext's answer); -1 after an error
 * message when the file cannot be read or no editor can be made. */
long jed_openfile(const char *name, short path);

/* The open dialog for text files (its folder remembered apart); the file
 * chosen opens in a new editor. */
void jed_open(void);

/* Shows the text of a message buffer (it stays the caller's) in a new
 * editor without owner, file name or title. */
void jed_binbuf(void *binbuf);

/* The syntax the editor should use now: the owner's "getsyntax" answer
 * when it gives one, else the suffix table's entry for the file name's
 * suffix, else the empty symbol. */
symbol *jed_getsyntax(t_jed *x);

/* Computes the syntax and, when it differs from the last applied one,
 * rebuilds the editor with the text kept (undo history emptied, dirty
 * cleared, annotations re-added from errors). */
void jed_updatesyntax(t_jed *x);

/* The text-editor font preferences' current values. */
symbol *jed_default_fontname(void);
double jed_default_fontsize(void);

#ifdef __cplusplus
}
#endif

#endif
