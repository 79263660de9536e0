/*
 * The 56 shared colour swatches of the colour selectors: built-in colours,
 * replaced by the swatches file "swatches.kivswatches" in the preferences
 * folder (an older "swatches.kivpref" is read when that one cannot be),
 * read on first use and written back at quit when a swatch was stored or
 * a swatches file loaded.
 *
 * The file is outside input: a JSON object {"swatches": [{"color":
 * [r, g, b, a]}, ...]}. At most the first 56 entries are used; an entry
 * whose "color" holds fewer than four values, or any value that is not a
 * number (NaN counts as not a number), leaves its swatch as it was; numbers
 * are clamped to 0..1. A file whose top level is not an object, or whose
 * "swatches" is missing, empty or not an array, changes nothing.
 *
 * Main thread only.
 */
#ifndef KIV_CONTROLS_SWATCHES_H
#define KIV_CONTROLS_SWATCHES_H

#include "box/jbox.h"
#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How many shared swatches there are: 7 rows of 8. */
#define SWATCHES_COUNT 56

struct _dictionary;

/* Reads the swatches file once (later calls do nothing): the preferences
 * folder's "swatches.kivswatches", else "swatches.kivpref"; when neither
 * can be read the built-in colours stay. */
void swatches_init(void);

/* Reads the named swatches file of the folder into the swatches. 0, or -1
 * when the file cannot be read or holds no swatches (nothing changes). */
long swatches_read(const char *filename, pathid path);

/* As swatches_read, from a dictionary already read; the caller keeps it. */
long swatches_apply(struct _dictionary *d);

/* Writes the 56 swatches to the named file of the folder, replacing an
 * older file whole (a failure leaves it as it was). 0 or the write's
 * error. */
long swatches_write(const char *filename, pathid path);

/* At quit: writes "swatches.kivswatches" to the preferences folder when
 * the swatches were changed. 0, or the write's error. */
long swatches_shutdown(void);

/* Swatch i (0..55); black outside the range. Reads the file first when it
 * has not been read. */
_jrgba swatches_get(long i);
/* Sets swatch i (0..55; others do nothing), clamped to 0..1, and marks the
 * swatches changed. */
void swatches_set(long i, _jrgba c);
/* Marks the swatches changed (or not), so that quit writes them. */
void swatches_setchanged(long changed);
long swatches_getchanged(void);

/* Puts the built-in colours back and forgets the file was read. Tests. */
void swatches_reset(void);

#ifdef __cplusplus
}
#endif

#endif
