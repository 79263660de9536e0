/*
 * Text preference files: small files in the preferences folder whose
 * lines are messages to the application object (the object bound to the
 * symbol "kiv"), written as message text. A line reads
 * "kiv <selector> <atoms>;" so that evaluating the file sends each line to
 * the application object.
 */
#ifndef KIV_FILES_TEXTPREFS_H
#define KIV_FILES_TEXTPREFS_H

#include "kernel/kivtypes.h"
#include "data/binbuf.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new, empty preference buffer, or null when memory fails. Hand it to
 * textpreferences_close. Main thread. */
binbuf *textpreferences_open(void);

/* Appends one line: "kiv", then one atom per format letter ("s" symbol,
 * "l" 32-bit integer, "f" double, "o" object; other characters skipped,
 * at most BINBUF_FORMAT_MAX letters), then a semicolon. A null buffer or
 * format does nothing. */
void textpreferences_add(binbuf *b, const char *fmt, ...);

/* Writes the buffer as the 'TEXT' file of that name in the folder (0: the
 * preferences folder, made when missing), replacing an old one whole, and
 * frees the buffer. 0, or non-zero when the folder cannot be had or the
 * file cannot be written (the old file is then kept). */
long textpreferences_close(binbuf *b, const char *name, pathid path);

/* Reads the named file of the folder (0: the preferences folder) and sends
 * its lines as messages. A missing file does nothing. 0, or non-zero when
 * there is no such file or it cannot be read; flags is not used. Main
 * thread. */
long textpreferences_read(const char *name, pathid path, long flags);

#ifdef __cplusplus
}
#endif

#endif
