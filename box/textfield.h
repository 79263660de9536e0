/*
 * The "textfield" object: the editable text of a box with its margins,
 * colour, justification and editing flags. Boxes reach it by its messages
 * ("settext", "gettextptr", "getlayoutinfo", "paint" ...) and the
 * textfield_get_* accessors (patcher/jpatcher_accessors.h); this header
 * holds what is not a message.
 *
 * "gettextptr" hands out the buffer and its capacity: a writer stays
 * within capacity characters plus the terminator. The debug build checks
 * the terminator at the field's next call and puts it back (posting an
 * error) when it is gone.
 *
 * Main thread only.
 */
#ifndef KIV_BOX_TEXTFIELD_H
#define KIV_BOX_TEXTFIELD_H

#include "graphics/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up the class "textfield" in "nobox", once. 0, or -1 when it could
 * not be made. Main thread, at start-up (the box layer's own set-up calls
 * it too). */
long textfield_initclass(void);

/* The text the in-place editor inserted last (UTF-8), or null when there
 * is none. */
const char *textfield_get_inserted(void);
/* Replaces that text with a copy (null clears it); for the editor. */
void textfield_set_inserted(const char *utf8);

/* The "textmargins" of a text field (left, top, right, bottom) read
 * from its record, as the attribute holds them: 1; 0, leaving m alone,
 * when tf is not a text field. For a view placing every field of a large
 * patcher on a zoom, where a read by attribute name costs more than the
 * rest of the placing. */
long textfield_get_margins(void *tf, double m[4]);

/* How text fields measure text: the font's wrapped measure and its em
 * size unless a test replaces them. */
typedef struct _textfield_metrics {
    void (*measure)(t_jfont *font, const char *utf8, double wrapwidth, long includewhitespace,
                    double *width, double *height, long *numlines);
    void (*em)(t_jfont *font, double *width, double *height);
} t_textfield_metrics;

/* Installs measuring functions (null restores the fonts' own) and answers
 * the ones in use before. */
t_textfield_metrics textfield_set_metrics(const t_textfield_metrics *metrics);

#ifdef __cplusplus
}
#endif

#endif
