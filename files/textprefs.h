/*
 * Text preference files: small files in the preferences folder whose
 * lines are messages, written as message text. A line written by
 * textpreferences_add reads "kiv <selector> <atoms>;" so that evaluating
 * the file sends the line to the application object (the object bound to
 * the symbol "kiv"); textpreferences_addraw names any receiver.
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

/* As textpreferences_add without the leading "kiv": the first value names
 * the receiver. */
void textpreferences_addraw(binbuf *b, const char *fmt, ...);

/* As textpreferences_add with "setoption" after "kiv". */
void textpreferences_addoption(binbuf *b, const char *fmt, ...);

/* Appends the line "kiv <name> a b c d;". A null buffer or name does
 * nothing. */
void textpreferences_addrect(binbuf *b, const char *name, long a, long b_, long c, long d);

/* Writes the buffer as the 'TEXT' file of that name in the folder (0: the
 * preferences folder, made when missing), replacing an old one whole
 * (written beside it and renamed over it), and frees the buffer either
 * way. 0, or non-zero when the folder cannot be had or the file cannot be
 * written (the old file is then kept). */
long textpreferences_close(binbuf *b, const char *name, pathid path);

/* Reads the named file of the preferences folder and executes its lines
 * as messages (the loader's primload, with the default path and the
 * old-format switch saved and restored). Path must be 0: any other path
 * id reads nothing and answers 0. 0 when read; when the folder or the file
 * is missing, with report non-zero posts the internal error
 * "textprefernces_default: not longer supported" and answers -1, else
 * answers the folder's error or -1. Main thread. */
long textpreferences_read(const char *name, pathid path, long report);

/* Retired: posts the internal error "textprefernces_default: not longer
 * supported" and answers -1. The arguments are ignored. */
long textpreferences_default(const char *name, pathid path, long flags);

#ifdef __cplusplus
}
#endif

#endif
