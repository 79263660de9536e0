/*
 * Placeholders: the object an object box holds when its text made nothing
 * ("jbogus"), the box that stands in for a box whose interface class is
 * missing ("juibogus"), the inlets and outlets they grow so that saved
 * cords still find ends, and the assistance text of inlets and outlets.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JBOGUS_H
#define KIV_BOX_JBOGUS_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A placeholder grows inlets and outlets up to this index, no further. A
 * cord read from a file may name any number, and one naming outlet 2^31
 * would have the box grow until memory ran out; the bound is far above
 * what a real object shows (a long pack), so that a missing class's cords
 * are kept and saved back. */
#define JBOGUS_LETS_MAX 32768

/* Makes sure the box's contained object has inlet n (counted as the box
 * counts them, jbox_getinlet) by appending inlets that pass every message
 * to the object, and returns that inlet; null for a null box, a box
 * without an object, a negative n, n of JBOGUS_LETS_MAX or more, or when
 * memory fails. Inlets already there are kept. */
void *jbogus_makeinlet(_jbox *b, long n);

/* The same for outlets: appends untyped outlets until outlet n exists and
 * returns it. */
void *jbogus_makeoutlet(_jbox *b, long n);

/* Keeps, on an object box's placeholder (a "jbogus"; anything else is
 * left alone), what the box's file entry d said that the box would not
 * write back as it was: "numinlets", "numoutlets" and "outlettype", and
 * every entry the box has no attribute for. Copies; d stays the caller's.
 * Nothing is kept when memory fails. */
void jbogus_keepsaved(object *placeholder, _jbox *b, struct _dictionary *d);

/* Writes what jbogus_keepsaved kept into the box's saved dictionary d,
 * over what the box wrote under those keys. */
void jbogus_writesaved(object *placeholder, struct _dictionary *d);

/* Assistance texts are cut to this many bytes (the buffer of
 * assist_getstring holds one more for the terminating 0). */
#define ASSIST_STRING_MAX 511
/* The name part, the type part and the list of message names are each cut
 * to this many characters. */
#define ASSIST_PART_MAX 127
/* The help name of a placeholder is cut to this many characters. */
#define JBOGUS_HELPNAME_MAX 255

/* The record of "juibogus": a box whose contained object is itself. */
typedef struct _juibogus {
    _jbox j_box;
    symbol *j_realclass;       /* the missing class's name ("realclass") */
    struct _dictionary *j_kept; /* the dictionary it was made from, owning
                                 * the object values its attributes show */
} _juibogus;

/* The box dictionary a dictionary constructor is given first, or null when
 * argv does not begin with a dictionary. */
struct _dictionary *jbox_dictionaryarg(long argc, atom *argv);

/* Keeps what a box class does not know: every entry of the box dictionary d
 * that the box has no attribute for becomes an instance attribute of the
 * box, marked with the attribute-attribute mark set to 1 (when given), so
 * that the box can write it back unchanged. The values live in the copy of
 * d answered, which the caller owns and frees with the box (null when
 * memory fails). Unless keepwritten, the keys the box dictionary's writer
 * adds itself (the class, text, hint and the like) are left to it. */
struct _dictionary *jbox_keepextraattributes(_jbox *b, struct _dictionary *d, const char *mark,
                                             long keepwritten);

/* Writes the kept entries (jbox_keepextraattributes with that mark) into
 * the box dictionary d as they were read: a single value stays one, an
 * array stays an array; values holding objects are left out. Nothing
 * without kept or d. */
void jbox_savekeptattributes(_jbox *b, struct _dictionary *kept, const char *mark,
                             struct _dictionary *d);

/* Sets up "jbogus" and "juibogus" in the "box" namespace (once; later calls
 * do nothing). Main thread, at start-up, through the patcher's interface
 * class table. */
void jbogus_initclass(void);

/* The help name of a "jbogus": the first word of its box's text (at most
 * JBOGUS_HELPNAME_MAX characters, replaced by the name table's help name
 * when it has one), or "jbogus" without a box, a text field or text. The
 * caller's buffer holds JBOGUS_HELPNAME_MAX + 1 bytes. */
void jbogus_helpname(object *x, char *name);

/* Draws the interface placeholder into the view's current context
 * (box/box_paint.cpp): a grey outline, hatching in the first colour of the
 * interface colour "object_bogus_color" at alpha 0.6, and "(realclass)"
 * fitted from 24 down to 10 in the bold system font; a label too wide for
 * 10 is not drawn. */
void juibogus_paint(_juibogus *x, object *view);

/* Draws the text on one line in the largest size from largest down to
 * smallest (steps of 1) whose measure fits the rectangle less inset times
 * its width and height, placed at that inset, cut with an ellipsis; a
 * text that fits no size is not drawn. context is a t_jgraphics. */
void jgraphics_textbox(object *context, const char *text, _jrect *rect, _jrgba *color,
                       long justification, symbol *fontname, double inset, double smallest,
                       double largest, long slant, long weight);

/* Writes the assistance text of inlet (kind 1) or outlet (kind 2) number
 * index of the box into text, a buffer of at least ASSIST_STRING_MAX + 1
 * bytes, and for an inlet sets *info (may be null) to 0 for a hot inlet
 * and non-zero for a cold one. A box without an object writes nothing (the
 * buffer is left as it was); any other kind gives the empty text. The
 * object's own "assist" method writes the text when it has one, behind the
 * box's "description" as a prefix. */
void assist_getstring(_jbox *b, long kind, long index, char *text, char *info);

#ifdef __cplusplus
}
#endif

#endif
