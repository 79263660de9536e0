/*
 * The file cache index: for files kept in the cache folder ("kiv" in
 * $XDG_CACHE_HOME, else ~/.cache: poster images, lesson images, snapshot
 * icons), when each was last used and which source file and modification date it was
 * made from, so that a cached file can be checked for staleness.
 *
 * The index is a dictionary saved as "cacheinfo.json" in the cache folder:
 * each key a caller's cache key, each value a dictionary with
 * "last_accessed" (local seconds since 1904) and, when a source file was
 * given, "path" (its absolute name) and "modified" (its modification date,
 * seconds since 1904). The file is replaced whole at each write, so an
 * interrupted write leaves the previous index. Main thread.
 */
#ifndef KIV_FILES_KIVCACHE_H
#define KIV_FILES_KIVCACHE_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIVCACHE_INDEX_FILE "cacheinfo.json"

/* Once per run: registers the "nobox" class "kivcache", makes its one
 * instance, finds or makes the cache folder and reads the index (empty when
 * the file is missing or unreadable). Every operation below calls it. */
void kivcache_init(void);

/* The cache folder's id; 0 when it cannot be had. */
pathid kivcache_getpath(void);

/* With path 0: 1 when the key has an entry. Otherwise 1 only when the entry
 * has "modified" and "path", the named file exists, its modification date
 * equals "modified" and its absolute name equals "path"; else 0. */
long kivcache_checkfile(symbol *key, pathid path, const char *name);

/* Finds or makes the key's entry and sets "last_accessed" to now; with a
 * path and a name also "path" (when the absolute name can be made) and
 * "modified" (when the file's dates can be read). Writes the index at once
 * and once more from the main thread's queue. */
void kivcache_usefile(symbol *key, pathid path, const char *name);

#ifdef __cplusplus
}
#endif

#endif
