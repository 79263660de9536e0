/*
 * Classic font numbers and legacy text encodings. Old patchers store fonts
 * as classic font numbers and sizes, and text in the script encoding of
 * the machine that wrote them. This maps font numbers to names and back,
 * scales old font sizes by the "importfontscale" preference, and
 * re-interprets text that was read as Mac Roman in another legacy text
 * encoding.
 *
 * Legacy text encodings are numbered as the classic text-encoding
 * converter numbers them (0 Mac Roman, 1 Mac Japanese, 7 Mac Cyrillic,
 * 0x0201 ISO Latin-1, 0x0500 Windows Latin-1, 0x0A01 Shift-JIS, ...) and
 * converted through iconv.
 *
 * The tables are filled at start-up (fontinfo_init) and read from any
 * thread afterwards; fontinfo_add locks them.
 */
#ifndef KIV_DATA_FONTINFO_H
#define KIV_DATA_FONTINFO_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of fontinfo_convert besides 0: characters without a mapping
 * were replaced (the text is still handed out); the encoding is not one
 * this converter knows. */
#define FONTINFO_USED_FALLBACKS (-8783)
#define FONTINFO_UNSUPPORTED_ENCODING (-8738)

/* The name given for a number without a record. */
#define FONTINFO_DEFAULT_NAME "Arial"

/* Start-up step: fills both tables with the built-in pairs (once). 0. */
long fontinfo_init(void);

/* Stores a new record of the number and name under the number and under
 * the lower-cased name, replacing earlier records under either key. 0; -1
 * for a null name. The first argument is ignored. */
long fontinfo_add(void *unused, short number, symbol *name);

/* The symbol of the name with ASCII letters lowered (at most 1023
 * characters kept); null for null. */
symbol *fontinfo_lowersym(symbol *name);

/* The name of the number's record; FONTINFO_DEFAULT_NAME without one (the
 * host has no classic font identifiers to ask). */
symbol *fontinfo_getname(short number);

/* The number of the record of the name (any letter case), or -1. */
short fontinfo_getnumber(symbol *name);

/* The size times the application's "importfontscale" preference. */
double fontinfo_getsize(long size);

/* Kept for old callers: 0, no effect. */
long fontinfo_getencoding(void);
long fontinfo_makefile(void);
long fontinfo_makecode(void);

/* The check-encoding preference flag (1 at start). */
char fontinfo_prefcheckencoding(void);

/* Converts length bytes of text (a negative length: up to its zero byte)
 * from the legacy encoding to UTF-8. On 0 or FONTINFO_USED_FALLBACKS
 * *out is a new zero-terminated block (free with sysmem_freeptr); bytes
 * that cannot be converted become U+FFFD and give FONTINFO_USED_FALLBACKS.
 * Any other status (an unknown encoding, -1 for null arguments) posts
 * "error %ld converting text" as x's error and leaves *out null. */
long fontinfo_convert(object *x, const char *text, long length, long encoding, char **out);

/* Converts UTF-8 text to Mac Roman, then those bytes with
 * fontinfo_convert: for text that was read as Mac Roman but was written in
 * another encoding. -1 when the first step fails. */
long fontinfo_reconvert(object *x, const char *text, long length, long encoding, char **out);

/* fontinfo_reconvert of the handle's zero-terminated text (the handle
 * locked meanwhile); on success the handle holds the new text and its zero
 * byte. The status. */
long fontinfo_reconverthandle(object *x, kiv_handle h, long encoding);

#ifdef __cplusplus
}
#endif

#endif
