/*
 * Translations: the table from English interface text to the text of the
 * chosen language, the functions through which interface code asks for
 * its text, and the Language preference that chooses the translation.
 *
 * A translation is a folder named after a language (normally its code,
 * "de", "ja") in the translations folder. Its files of quoted pairs and
 * comma-separated files fill the table at start-up; the choice is kept in
 * "translation2.kivpref" in the preferences folder and takes effect at the
 * next start. English needs no folder.
 *
 * Threads: the table and the list of translations are filled on the main
 * thread during start-up and only read afterwards, without a lock; the
 * look-ups may then be called from any thread.
 */
#ifndef KIV_FILES_TRANSLATION_H
#define KIV_FILES_TRANSLATION_H

#include <stddef.h>

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A quoted string of a translation file longer than this many characters
 * is dropped with its pair (the original reader kept 4000). */
#define TRANSLATION_STRING_MAX 4000
/* The buffer that translation_entryforlanguage fills: a leading space,
 * two quotes, a display name and a code of at most a file name's length. */
#define TRANSLATION_ENTRY_BUFSIZE 512
/* The buffer mayquote quotes into (the original's static buffer). */
#define MAYQUOTE_BUFSIZE 512

/* ---- translated strings ---- */

/* The table's text for the symbol, else the symbol itself; null for null.
 * Consults the table whether or not a translation is active. Any thread. */
symbol *symbol_tr(symbol *s);

/* The symbol of the text (null: the empty text), translated with
 * symbol_tr when a translation is active. Any thread. */
symbol *gensym_tr(const char *text);

/* With a translation active the text of gensym_tr (owned by the symbol
 * table); otherwise the same pointer. Any thread. */
const char *str_tr(const char *text);

/* Formats like sprintf into buffer with the format translated first. The
 * translated format is used only when its conversions equal the English
 * format's, in order, and it holds no "%n"; otherwise the English format
 * is used. The buffer must hold the result: Kiv's own code uses
 * snprintf_tr; this form is kept for external objects. Answers as sprintf.
 * Any thread. */
int sprintf_tr(char *buffer, const char *format, ...);

/* As sprintf_tr, writing at most size bytes (zero-terminated when size is
 * not 0). Answers as snprintf. Any thread. */
int snprintf_tr(char *buffer, size_t size, const char *format, ...);

/* The text itself when it begins and ends with a double quote or holds no
 * white space; otherwise the text between double quotes (inner quotes and
 * backslashes escaped) in a buffer of MAYQUOTE_BUFSIZE bytes of the
 * calling thread, cut to fit and overwritten by the thread's next call.
 * "" for null. Any thread. */
const char *mayquote(const char *text);

/* ---- translation files ---- */

/* Adds the entries of the file to the table: a name holding ".csv" is read
 * as comma-separated lines, any other as quoted pairs. A later entry for a
 * key replaces an earlier one. A file that cannot be read adds nothing.
 * Main thread. */
void translation_appendfile(const char *name, pathid path);

/* ---- the Language preference ---- */

/* Whether two language names match: the same symbol, or the same first two
 * characters after the "(" of each (from the start of a name without one),
 * so "Deutsch (de)", "de" and "de_AT" match. 0 for null. */
long translation_matchsym(symbol *a, symbol *b);

/* Start-up step after the path table exists: registers the preference
 * client, lists the translation folders, reads the chosen translation's
 * files into the table and makes it active. English (nothing active) when
 * anything is missing. Installs gensym_tr as the kernel's hook. Once per
 * process; later calls do nothing. Main thread. */
void translation_init(void);

/* Start-up step after the search path is built: with a translation
 * active, puts its "help", "docs", "content", "tours" and "extras"
 * folders in place of the English ones and collects the file names of its
 * "interfaces" folder. Main thread. */
void translation_initpaths(void);

/* Declares the preference "translation" (label and category "Language",
 * basic, style "enum", one choice per translation). Called by
 * preferences_preload before any restore. Main thread. */
void translation_initpreferences(void);

/* Chooses the language for the next start: an empty name or one matching
 * "en" chooses English; a name matching no translation posts "%s: no such
 * translation" and changes nothing. The choice is written to
 * "translation2.kivpref" (an old file is kept when the write fails). The
 * table and the search path do not change now. Main thread. */
void translation_set(symbol *name);

/* The folder of the interface file: the active translation's "interfaces"
 * folder when it (or a folder inside it) holds a file of that name, else
 * the system folder "interfaces" (path_sysnameinpath). 0 with *path set,
 * or the path layer's error. Main thread. */
long translation_getinterfacepath(const char *name, pathid *path);

/* The preferred language's code and display name (the code again when no
 * display name is known), newly allocated: the caller frees both with
 * sysmem_freeptr. From the environment saved by
 * translation_saveenvironment, else the current one. "en" when none is
 * set. Any thread. */
void translation_getpreferredlanguage(char **code, char **name);

/* Writes the language's entry of the Language list into buffer
 * (TRANSLATION_ENTRY_BUFSIZE bytes): with a known display name a space
 * (when leadingspace is non-zero), then the display name and the code
 * "(%s)" between double quotes; else the space and the code (cut to fit).
 * Null arguments write nothing. */
void translation_entryforlanguage(const char *code, char *buffer, long leadingspace);

/* Keeps the language settings of the environment (the first entry of
 * LANGUAGE, LC_ALL, LC_MESSAGES, LANG) before start-up resets the locale
 * variables. Called once by the process entry; later calls replace the
 * kept values. Main thread, before other threads run. */
void translation_saveenvironment(void);

#ifdef __cplusplus
}
#endif

#endif
