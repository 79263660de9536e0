/*
 * The fast path cache: every file of a set of folders indexed once under
 * its lower-cased name and its lower-cased name without suffix, so that a
 * file on the search path is found by a table look-up instead of a walk
 * through every folder.
 *
 * Each cached folder is watched (files/filewatcher.h): when a burst of
 * changes has settled the folder is listed again and the cache's
 * folder-changed callback runs. A file is checked on disk again whenever
 * it is handed out, so a file deleted before the watcher settles is never
 * handed out. Names beginning with "." are never cached. Start-up
 * installs the process-wide cache (path_buildcache); with none installed
 * no folder counts as covered and single files cannot be added. Main
 * thread.
 *
 * The cache and its entries are objects of the nobox classes
 * "pathcache_fast", "folder_entry", "basename_entry" and "file_entry",
 * made only here.
 */
#ifndef KIV_FILES_PATHCACHE_FAST_H
#define KIV_FILES_PATHCACHE_FAST_H

#include "kernel/kivtypes.h"
#include "files/path.h"
#include "files/filewatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pathcache_fast pathcache_fast;

/* Called with the user data and the folder's path id when a cached folder
 * changed on disk (after its entries were listed again). */
typedef void (*pathcache_fast_folderchanged)(void *userdata, pathid path);

/* A new, empty cache, or null when it cannot be made. Free with
 * pathcache_fast_free. */
pathcache_fast *pathcache_fast_new(void);
/* Frees every folder entry (with its watcher and files) and every single
 * file; clears the process-wide cache when it is this one. */
void pathcache_fast_free(pathcache_fast *cache);

/* The process-wide cache (null: none) and its replacement; the old one
 * stays the caller's. */
pathcache_fast *path_getfastcache(void);
void path_setfastcache(pathcache_fast *cache);

void pathcache_fast_setfolderchangedcallback(pathcache_fast *cache,
                                             pathcache_fast_folderchanged fn, void *userdata);

/* Adds a single file of the folder (belonging to no folder entry). type 0:
 * from the name's suffix. 0, or -1 when no entry was made (no cache, an
 * empty name or one beginning with ".", a missing file). */
long pathcache_fast_addfile(pathcache_fast *cache, const char *name, pathid path, filetype type);

/* Adds the folder and every item directly in it (sub-folders as items),
 * and watches it. Adding a cached folder again replaces its entry. 0, or -1
 * when the folder cannot be opened. */
long pathcache_fast_addfolder(pathcache_fast *cache, pathid path);

/* 1 when the folder was added with pathcache_fast_addfolder, else 0. */
long pathcache_fast_containsfolder(pathcache_fast *cache, pathid path);

/* Removes the file of that (lower-cased) name: path 0 as
 * pathcache_fast_removefile. Otherwise the entry handed out for the name
 * goes when it lies in that folder (or is a link resolving into it), else
 * it only loses its duplicate mark (the other copy is gone). 0, or -1 when
 * the name is not cached. */
long pathcache_fast_removefileinfolder(pathcache_fast *cache, const char *name, pathid path);

/* Frees the entry a look-up without a type list would hand out for the
 * name. */
void pathcache_fast_removefile(pathcache_fast *cache, const char *name);

/* Drops the folder, its files and its watcher. */
void pathcache_fast_removefolder(pathcache_fast *cache, pathid path);

/* Finds a file by name (case-insensitively, ASCII letters only). A name
 * with a suffix of the listed types, or any name without a list (count 0
 * or less), is looked up whole: the first copy added wins. Otherwise every
 * file of that base name whose type is listed is a candidate: one named
 * exactly so wins at once, else the one whose type comes first in the
 * list, the first added on ties. A file found for a name that two cached
 * files share posts a warning to the console, once. 0 with the folder, the
 * type and the file's own name written back (name: KIV_PATH_BUFSIZE
 * bytes; a link is resolved to its target); -1 when nothing is found. */
long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *typelist, short count);

/* Writes the cache to the system log: a count line, then per folder its
 * signature (MD5 of its files' names, dates and sizes), newest file date
 * and full path name, and per file its size, type, date and name. A null
 * cache writes nothing. */
void pathcache_fast_dump(pathcache_fast *cache);

#ifdef __cplusplus
}

namespace kiv::files {
/* The watcher of a cached folder, or null (tests drive its clock). */
t_filewatcher *pathcache_fast_folderwatcher(pathcache_fast *cache, pathid path);
} // namespace kiv::files
#endif

#endif
