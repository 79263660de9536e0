/*
 * The value-of messages of strings ("getvalueof", "setvalueof"): a
 * string's text read as message-text atoms, and atoms written into a
 * string as one line of text.
 */
#ifndef KIV_DATA_STRING_VALUE_H
#define KIV_DATA_STRING_VALUE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _string;

/* ("getvalueof") The atoms of the string's text (atom_setparse), by the
 * count-and-array convention; a string without text gives count 0. The
 * parse result; -1 for a null string, count or array pointer. */
kiv_err string_getvalueof(struct _string *x, long *ac, atom **av);

/* ("setvalueof") The text becomes the atoms written as one line
 * (atom_gettext, no flags) in a new block, whose size (the text's length
 * plus one) is the new capacity. 0; -1 for a null string or atoms that
 * cannot be written (the string is then unchanged). */
kiv_err string_setvalueof(struct _string *x, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
