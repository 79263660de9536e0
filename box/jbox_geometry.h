/*
 * Box geometry: the two rectangles of a box and their size limits, the
 * presentation membership, the font of a box and the text operations of
 * text boxes (fitting the width, re-lining, measuring), which lay text out
 * through the box's text field ("getlayoutinfo").
 *
 * A rectangle operation names its rectangle by the symbol "patching_rect"
 * or "presentation_rect"; any other symbol makes it do nothing. Main
 * thread throughout.
 */
#ifndef KIV_BOX_JBOX_GEOMETRY_H
#define KIV_BOX_JBOX_GEOMETRY_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the text operations, in pixels. */
enum {
    /* Wrapping width of "bfixwidth" when no view tells its visible canvas. */
    JBOX_FIXWIDTH_MAX = 600,
    /* Widest width the re-lining search tries before it gives up. */
    JBOX_RELINE_MAX = 1200,
    /* Step of the re-lining search. */
    JBOX_RELINE_STEP = 2
};

/* Smallest font size a box keeps; smaller sizes are raised to it. */
#define JBOX_FONTSIZE_MIN 4.0

/* Sets a rectangle: the size limits apply (jbox_checksize), an unchanged
 * rectangle stores and tells nothing; otherwise it is stored, the inlet
 * and outlet positions follow a new patching rectangle, the views hear the
 * rectangle's name, and the holding box of a subpatcher re-orders its
 * inlets (outlets) after an "inlet" ("outlet") box moved. 0, or -1 for a
 * null box or another selector. */
long jbox_setrect(_jbox *b, symbol *which, double x, double y, double width, double height);

/* jbox_setrect from the stored rectangle with x, y, width, height replaced
 * by the first one to four atoms (as floats). -1 as jbox_setrect, or for
 * no atoms. */
long jbox_setrect_fromatoms(_jbox *b, symbol *which, long ac, atom *av);

/* Copies the rectangle into *r. 0, or -1 (nothing written) for a null box
 * or r or another selector. */
long jbox_getrect(_jbox *b, symbol *which, _jrect *r);

/* Applies the size limits to *r in place: nothing before the first paint
 * (state bit JBOX_STATE_NOSIZELIMITS); a zero presentation rectangle of a
 * box outside the presentation stays; the class's "oksize" (box, rect) may
 * change it and ends the limits when it answers 0; "min"/"max" of
 * "patching_size"; a text box without growboth takes the height of its
 * text at the width (widened to the text's minimum width). */
void jbox_checksize(_jbox *b, symbol *which, _jrect *r);

/* Sets both rectangles to themselves (the presentation one only when the
 * box is in the presentation) so that the limits apply; nothing before the
 * first paint. */
void jbox_validaterects(_jbox *b);

/* The box's first paint, as the view does it: clears state bit
 * JBOX_STATE_NOSIZELIMITS, reads and removes the instance attribute
 * "boxtextinfo" (fix-width flag, patching and presentation line counts):
 * fits the width when the flag is set, re-lines boxes of "newobj",
 * "comment" and "message" to positive line counts, then applies the limits
 * (jbox_validaterects). Nothing for a null box. */
void jbox_firstpaint(_jbox *b);

/* Presentation membership: a real change stores the flag, copies the
 * patching rectangle into the presentation rectangle (with its limits)
 * when turned on, zeroes it when turned off, and sends "presentation" to
 * the views; otherwise only the flag is stored. 0, or -1 for a null box. */
long jbox_setpresentation(_jbox *b, long on);

/* The rectangle named by message arguments: "patching_rect" with no atoms;
 * a first object atom is a patcher view (stored in *view when view is
 * given): "presentation_rect" when its "presentation" attribute is set,
 * else "patching_rect"; a first non-null symbol atom as it is; anything
 * else "patching_rect". x is not used. */
symbol *jbox_whichviewrect(object *x, long ac, atom *av, object **view);

/* Whether the rectangle overlaps r (r must have positive width and
 * height), and whether the point (x, y) lies in the rectangle (left and
 * top edges in, right and bottom out). 0 for another selector or null
 * arguments. */
long jbox_intersectsrect(_jbox *b, symbol *which, const _jrect *r);
long jbox_intersectspt(_jbox *b, symbol *which, double x, double y);

/* ---------------------------------------------------------------- fonts */

/* Stores font name, face, justification and size; a box whose class can
 * "measuretext" is measured first (or takes the pending measurement of
 * jbox_premeasuretext) and refitted after ("fontfixwidth") so that it keeps
 * its line counts. Then jbox_fontchanged. A null fontname keeps the name. */
void jbox_updatefont(_jbox *b, symbol *attribute, symbol *fontname, long face,
                     long justification, double size);

/* Sets the font size: in a patcher of file version 0 the size is converted
 * by the font's height-to-character-height ratio (jfont_ratio_for_name);
 * then raised to at least
 * JBOX_FONTSIZE_MIN and applied with jbox_updatefont. */
void jbox_setfontsize(_jbox *b, double size);

/* Measures the box's rectangles before a style change alters its font; the
 * next jbox_updatefont uses (and frees) the measurement. */
void jbox_premeasuretext(_jbox *b);

/* After a font change: the limits apply again, the views hear
 * "fontchanged", the justification is applied when attribute is
 * "textjustification", and the whole box is redrawn. */
void jbox_fontchanged(_jbox *b, symbol *attribute);

/* The older font message: the classic font table's name for the number
 * font (data/fontinfo.h) becomes the font name when it is not empty, size
 * becomes the font size when above 0; then jbox_fontchanged with
 * "fontsize". Nothing for a null box. */
void jbox_bfont(_jbox *b, short size, short font);

/* Stores the justification (0 left, 1 centred, 2 right; others count as 0)
 * and gives it to the text field. */
void jbox_settextjustification(_jbox *b, long index);

/* ----------------------------------------------------------- text boxes */

/* Gives the text to the box's text field ("settext"); a box with
 * useimagebuffer is then redrawn. Nothing without a text field or text. */
void jbox_settext(_jbox *b, const char *text);

/* Prints the box's text buffer as text and gives it to the text field
 * (jbox_settext); nothing without a text buffer. The printing is guarded,
 * as the object may change the buffer on its scheduler's thread: without
 * lock not at all; with lock and a mutex under the mutex; with lock and no
 * mutex inside the timer critical region of the box's scheduler (the
 * global one when it has none). jbox_updatetextfield: no lock;
 * _lockmutex: lock and mutex; _safe: lock as given, no mutex. Main
 * thread. */
void jbox_updatetextfield_lock(_jbox *b, long lock, kiv_mutex mutex);
void jbox_updatetextfield(_jbox *b);
void jbox_updatetextfield_lockmutex(_jbox *b, kiv_mutex mutex);
void jbox_updatetextfield_safe(_jbox *b, long lock);

/* Fits the width of the rectangle named by the atoms (jbox_whichviewrect)
 * to the text: wrapped at JBOX_FIXWIDTH_MAX, or at the right edge of the
 * view's "getvisiblecanvasrect" less the box's x less 5 when a view that
 * answers it is given; the width is the text's + 2, at least jbox_iowidth,
 * times the application's fixwidthratio; the height the text's. Sends
 * "textchanged" to the views. Nothing without a text field or text, or for
 * the presentation rectangle of a box outside the presentation whose
 * presentation rectangle is empty. s is not used. */
void jbox_bfixwidth(_jbox *b, symbol *s, long ac, atom *av);

/* The "bfixwidth" of classes without text: resets the size of the
 * rectangle named by the atoms (jbox_whichviewrect) to the one in the
 * class's prototype dictionary, keeping x and y. The entry of that
 * rectangle is used when it has a non-zero width and height; else, for the
 * presentation rectangle, "patching_rect" when present, else "rect"; for
 * the patching rectangle a present entry is used as it is and a missing
 * one is replaced by "rect". The size goes through the "patching_size" or
 * "presentation_size" attribute. Nothing changes when no entry holds at
 * least two numbers. s is not used. */
void jbox_set_to_defaultsize(_jbox *b, symbol *s, long ac, atom *av);

/* Re-lines the text to the number of lines by searching a width in steps
 * of JBOX_RELINE_STEP (see the text operations above); gives up, keeping
 * the starting width, below the minimum width or past JBOX_RELINE_MAX.
 * Nothing without a text field, with "useellipsis" set, or for another
 * selector. */
void jbox_reline(_jbox *b, symbol *which, long lines);

/* The line count of the text laid out in the rectangle and the ratio of
 * the width it needs to the rectangle's width. Both 0 without a text field
 * or for another selector. */
void jbox_measuretext(_jbox *b, symbol *which, long *lines, double *ratio);

/* Refits after a font change: re-lines to lines, then, for a ratio other
 * than 0, sets the width to ceil(needed width / ratio). */
void jbox_fontfixwidth(_jbox *b, symbol *which, long lines, double ratio);

/* Sets the rectangle as the user scales a text box: the font size scales
 * with the height and the text keeps its line count. Boxes without text
 * field or with growboth just take the rectangle. */
void jbox_setrect_scalefontsize(_jbox *b, symbol *which, const _jrect *r);

#ifdef __cplusplus
}
#endif

#endif
