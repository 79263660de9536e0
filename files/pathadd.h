/*
 * Search-path additions: single files and whole folders saved outside the
 * search path made findable by name at once, through the fast path cache
 * (files/pathcache_fast.h) and new search-path slots, and the location
 * questions that decide whether such an addition is needed. Main thread.
 *
 * The content index that also records these files does nothing in Kiv,
 * so the fast path cache alone makes added files findable.
 */
#ifndef KIV_FILES_PATHADD_H
#define KIV_FILES_PATHADD_H

#include "kernel/kivtypes.h"
#include "data/atomarray.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name updatepath_pathhaschanged looks at. */
#define UPDATEPATH_NAME_MAX 511

/* path_doaddfile with the user flag set. */
long path_addfile(const char *name);

/* Adds the file (an absolute name) to the fast path cache under its folder.
 * A name that no longer parses is removed as by path_doremovefile and the
 * parse error answered; -1 when its folder may not be added
 * (path_canaddpath) or there is no cache; else the cache's answer (0). */
long path_doaddfile(const char *name, long user);

/* Adds each symbol of the array; the number of files added. */
long path_addfiles(_atomarray *names);
long path_doaddfiles(_atomarray *names, long user);

/* path_doremovefile with the user flag set. */
long path_removefile(const char *name);

/* Removes the file from the fast path cache. The name is parsed as given
 * (its folder must exist); the cache drops the entry of exactly that file
 * name, else one whose name differs only in case. The parse error; 1 when
 * the cache covers the folder (its own listing keeps it current); -1 when
 * the removal failed or there is no cache; else 0. */
long path_doremovefile(const char *name, long user);

/* Removes each symbol of the array. 0. */
long path_removefiles(_atomarray *names);
long path_doremovefiles(_atomarray *names, long user);

/* Adds each folder named in the array that may be added (path_canaddpath)
 * to the search path recursively, in the first free search-path slot,
 * labelled with the name's last part. The number added; 0 when there is no
 * fast path cache. */
long path_addfolders(_atomarray *names);

/* 1 when the folder is not in the fast cache and lies neither inside the
 * user's "Kiv" Documents folder, nor inside the shared "kiv" folder,
 * nor inside a project folder; else 0. */
long path_canaddpath(pathid id);

/* 1 when the folder is the ancestor or lies inside it; 0 otherwise, also
 * for 0 ids. */
long path_inpath(pathid id, pathid ancestor);

/* 1 for the application, support, desktop, temporary, home and Documents
 * folders, "kiv" in the user's data folder and the shared "kiv"; else 0. */
long path_isknownlocation(pathid id);

/* 1 when the folder directly holds a project file (type 'kPrj'); 0 for id
 * 0 and well-known folders. */
long path_inprojectfolder_test(pathid id);

/* 1 when the folder is inside the default projects or devices folder,
 * holds a project file, or its parent holds one; 0 for well-known folders. */
long path_inprojectfolder(pathid id);

/* 1 when the folder holds nothing but dot-files and folders that are
 * themselves essentially empty (packages count as folders), and when it
 * cannot be opened; else 0. A folder already being walked (a link loop) is
 * not walked again. */
long path_folder_is_essentially_empty(pathid id);

/* The folder and file name of the collective file that owns the volume;
 * -1 when no open collective has it (there are no collectives yet). */
long path_collpathnamefrompath(short vol, pathid *path, char *filename);

/* Looks the name (at most UPDATEPATH_NAME_MAX characters used) up again
 * without collectives: 0 when it is not found, or found under the same
 * name in the same folder; otherwise the id of the folder it is in now. */
pathid updatepath_pathhaschanged(const char *name, pathid path);

#ifdef __cplusplus
}
#endif

#endif
