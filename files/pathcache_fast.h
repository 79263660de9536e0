/*
 * The fast path cache, in a small in-memory form: which folders are cached
 * and which file names (lower-cased) they hold. A cached folder is listed
 * once when added and then watched (inotify): the changes queued so far are
 * applied before each lookup, so a file made or removed is seen at the next
 * lookup. A folder that cannot be watched (the system's watch limit) is
 * listed again at each lookup. Start-up installs the process-wide cache
 * (path_buildcache); with none installed no folder counts as covered and
 * single files cannot be added. Main thread.
 */
#ifndef KIV_FILES_PATHCACHE_FAST_H
#define KIV_FILES_PATHCACHE_FAST_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pathcache_fast pathcache_fast;

/* A new, empty cache, or null when memory fails. Free with
 * pathcache_fast_free. */
pathcache_fast *pathcache_fast_new(void);
void pathcache_fast_free(pathcache_fast *cache);

/* The process-wide cache (null: none) and its replacement; the old one
 * stays the caller's. */
pathcache_fast *path_getfastcache(void);
void path_setfastcache(pathcache_fast *cache);

/* Adds one file of the folder (its name kept, looked up lower-cased). The
 * flag is not used. 0, or -1 for a missing cache, name or folder, or a file
 * that does not exist. */
long pathcache_fast_addfile(pathcache_fast *cache, const char *name, pathid path, long flag);

/* Adds the folder and every file directly in it, and watches it. Adding a
 * cached folder again does nothing. 0, or -1 when the folder cannot be
 * opened. */
long pathcache_fast_addfolder(pathcache_fast *cache, pathid path);

/* 1 when the folder was added with pathcache_fast_addfolder, else 0. */
long pathcache_fast_containsfolder(pathcache_fast *cache, pathid path);

/* Removes the file entry of that name in that folder: the entry of exactly
 * that name, else one whose name differs only in case. 0, or -1 when there
 * is none. */
long pathcache_fast_removefileinfolder(pathcache_fast *cache, const char *name, pathid path);

/* Drops the folder and its files from the cache. */
void pathcache_fast_removefolder(pathcache_fast *cache, pathid path);

/* Finds a file by its name, an entry with the name's exact bytes before
 * those that differ only in case: 0 with the folder, the file's type and its
 * own name written back (name KIV_PATH_BUFSIZE bytes); -1 when no cached
 * entry is still a file of a wanted type (a count of 0 or less: any type;
 * links are followed). */
long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *typelist, short count);

/* Writes the cache to the system log: a count line, then per folder its
 * signature (MD5 of its files' names, dates and sizes), newest file date
 * and full path name, and per file its size, type, date and name. A null
 * cache writes nothing. */
void pathcache_fast_dump(pathcache_fast *cache);

#ifdef __cplusplus
}
#endif

#endif
