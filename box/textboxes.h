/*
 * The comment box (class "comment") and the message box (class "message"):
 * boxes that show their text in the box's font. A comment has one inlet
 * and no outlet; "set" replaces its text. A message box has one inlet and
 * one outlet; a bang, or a click in a locked view, sends its text: the
 * part before the first semicolon out of its outlet (commas separate
 * messages), each "; name message" line to the object bound to name; a
 * number or a list arriving fills $1 to $9 first and then sends; "set"
 * replaces the text without sending.
 *
 * Both keep what they do not know: a box dictionary's entries that are not
 * attributes of the class are saved back unchanged.
 *
 * Main thread.
 */
#ifndef KIV_BOX_TEXTBOXES_H
#define KIV_BOX_TEXTBOXES_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of both classes. */
typedef struct _jtextbox {
    _jbox j_box;
    _jrgba j_bgcolor;            /* "bgcolor" */
    void *j_outlet;              /* the message box's outlet; null for a comment */
    struct _dictionary *j_kept;  /* owns the values of the kept attributes */
} _jtextbox;

/* Set up the classes in the "box" namespace, once (later calls do
 * nothing). Main thread, at start-up, through the patcher interface's
 * table. */
void jcomment_initclass(void);
void jmessage_initclass(void);

/* Sends the message box's text with argc atoms of argv as $1..$9 (a
 * comment sends nothing). */
void jmessage_send(_jtextbox *x, long argc, atom *argv);

#ifdef __cplusplus
}
#endif

#endif
