/*
 * The zip class "kivzlib" (namespace nobox), through which packages are
 * unpacked and backed up. Its messages are called only directly
 * (object_method), each answering as a pointer-size integer or object:
 *
 * - "getfilelist" (const char *archive): a new atom array of strings, one
 *   per entry name (folders end with "/"), that the caller frees; null
 *   when the archive cannot be read.
 * - "getfiledata" (const char *archive, const char *entry, char **data,
 *   long *size): 0 and a new block (sysmem_freeptr) of the entry's bytes;
 *   -1 when the entry is missing or unreadable, or larger than
 *   KIVZLIB_MAX_ENTRYDATA (never read whole).
 * - "unzip" (const char *archive, const char *folder): 0 when every entry
 *   was extracted below the folder. Nothing is written for an archive that
 *   fails kivzlib_checkentries or kivzlib_checkspace; an entry that
 *   inflates past the size its header announces fails the whole archive
 *   (posted) as soon as it passes that size. Entries are extracted into a
 *   new temporary folder beside the folder and moved into it only when all
 *   succeeded, so a failure leaves nothing behind. Existing items are never
 *   replaced.
 * - "zipext" (const char *folder, const char *destination, const char
 *   *suffix): 0 when the folder (its name the archive's root folder; links
 *   inside left out) was written as the archive destination + suffix,
 *   replacing a file there whole or not at all.
 *
 * Names are system paths. Main thread.
 */
#ifndef KIV_FILES_KIVZLIB_H
#define KIV_FILES_KIVZLIB_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest entry read whole into memory ("getfiledata"), so that an
 * entry posing as a small file cannot exhaust memory. */
#define KIVZLIB_MAX_ENTRYDATA (16L * 1024 * 1024)

/* Makes and registers the class (once). */
void kivzlib_initclass(void);

/* 0 when the archive can be read and every entry name is safe to extract
 * below a folder: not empty, not absolute, no ".." component (a backslash
 * counts as a separator) and no symbolic link; -1 otherwise. */
long kivzlib_checkentries(const char *archive);

/* 0 when the sizes the archive's entries announce, together, fit in the
 * space free on the disk holding the folder; -1, with an error posted,
 * when they do not or the free space cannot be learned, and -1 when the
 * archive cannot be read. Nothing is counted for what extraction would
 * replace. */
long kivzlib_checkspace(const char *archive, const char *folder);

#ifdef __cplusplus
}
#endif

#endif
