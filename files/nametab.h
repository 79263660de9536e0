/*
 * Object-name tables: several object names may live in one external or
 * abstraction file (the application object's "objectfile" message). The
 * tables map an object name to the file that holds it and its help file,
 * and a file name to the entries registered for it.
 *
 * The tables are made on the first registration, live until the process
 * ends, and are used on the main thread without a lock.
 */
#ifndef KIV_FILES_NAMETAB_H
#define KIV_FILES_NAMETAB_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

/* nametab_filename copies at most this many characters (and a NUL). */
#define NAMETAB_FILENAME_MAX 511
/* nametab_helpname copies at most this many characters (and a NUL). */
#define NAMETAB_HELPNAME_MAX 255

/* One registration. */
typedef struct nametab_entry {
    symbol *objectname;
    symbol *filename;   /* as registered */
    symbol *helpname;   /* the file name when registered without one */
} nametab_entry;

/* Registers the object name as living in the file, with a help name (null
 * or the empty symbol: the file name). A later registration of the same
 * object name replaces the earlier one for lookups by object name; both
 * stay in their files' lists. Nulls for the object or file name do
 * nothing. */
void nametab_add(symbol *objectname, symbol *filename, symbol *helpname);

/* Copies into out (NAMETAB_FILENAME_MAX + 1 bytes) the file registered for
 * the object name, or the object name itself: 1 when registered, else 0.
 * 0 with nothing copied when either argument is null. */
long nametab_filename(char *out, symbol *objectname);

/* Copies into out (NAMETAB_HELPNAME_MAX + 1 bytes) the help name
 * registered for the object name: 1; otherwise an empty text and 0. */
long nametab_helpname(char *out, symbol *objectname);

/* The file name without a suffix of the types '????', 'kvFL', 'kivb',
 * 'TEXT', 'kvXT' or 'kv64': when entries are registered for it, *objectname
 * is the first one's object name and the answer 1; otherwise *objectname is
 * the stripped name and the answer 0. */
long nametab_objectname(const char *filename, symbol **objectname);

/* The file's list of entries (the table's own list of nametab_entry
 * records: do not free or change it), or null; *stripped (may be null)
 * gets the file name without a suffix of the types '????', 'kvFL', 'kivb',
 * 'TEXT' or 'kvXT'. */
struct _linklist *nametab_oblist(const char *filename, symbol **stripped);

/* The number of entries registered for the file plus one (1 for none). */
long nametab_objectcount(const char *filename);

/* For every entry of the file whose object name is not a loaded "box"
 * class (letter case ignored), declares it an alias of the class being
 * installed (alias). Call it inside a c_setup .. c_install bracket. */
void nametab_makealiases(const char *filename);

#ifdef __cplusplus
}
#endif

#endif
