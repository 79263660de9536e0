/*
 * The fast path cache, in a small in-memory form: which folders are cached
 * and which file names (lower-cased) they hold. It knows no file watching;
 * a cached folder is listed once when added. The process-wide cache is
 * null until one is installed (the path-cache setting off): without it no
 * folder counts as covered and single files cannot be added. Main thread.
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

/* Adds the folder and every file directly in it. 0, or -1 when the folder
 * cannot be opened. */
long pathcache_fast_addfolder(pathcache_fast *cache, pathid path);

/* 1 when the folder was added with pathcache_fast_addfolder, else 0. */
long pathcache_fast_containsfolder(pathcache_fast *cache, pathid path);

/* Removes the file entry of that name (case ignored) in that folder. 0, or
 * -1 when there is none. */
long pathcache_fast_removefileinfolder(pathcache_fast *cache, const char *name, pathid path);

/* Drops the folder and its files from the cache. */
void pathcache_fast_removefolder(pathcache_fast *cache, pathid path);

/* Finds a file by its name, case ignored: 0 with the folder and the file's
 * own name written back (name KIV_PATH_BUFSIZE bytes); -1 when it is not
 * cached. The type list is not consulted (the stand-in keeps no types;
 * *type is set to 0). */
long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *typelist, short count);

#ifdef __cplusplus
}
#endif

#endif
