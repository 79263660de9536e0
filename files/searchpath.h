/*
 * Search-path lists and the user's search-path preference slots.
 *
 * A list is a chain of pathlink entries in insertion order, each folder at
 * most once, reached through its head (a pathlink *). The process-wide
 * heads are bound to hook symbols by path_init: "__pathlist_search__",
 * "__pathlist_startup__", "__pathlist_help__" and "__pathlist_default__"
 * (their thing is the address of the head). Lists are changed and walked
 * on the main thread; they have no lock.
 *
 * Walks into sub-folders skip names beginning with '.', count packages as
 * files, follow symbolic links to folders while the resolve-aliases
 * setting is on, and never enter a folder they are already inside, so a
 * link loop ends the walk there.
 */
#ifndef KIV_FILES_SEARCHPATH_H
#define KIV_FILES_SEARCHPATH_H

#include "kernel/kivtypes.h"
#include "files/path.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Preference list numbers. */
enum {
    PATH_PREFLIST_STARTUP = 0,
    PATH_PREFLIST_SEARCH = 1,
    PATH_PREFLIST_STARTUP2 = 2,
    PATH_PREFLIST_HELP = 3
};

/* A walk callback: called for each sub-folder with the list, the folder,
 * the root and the enclosing folder's id; non-zero enters the folder. */
typedef long (*pathlink_proc)(pathlink **head, pathobject *po, pathid root, pathid parent);

/* The process-wide heads of the lists without hook symbols. */
pathlink **path_searchlist(void);
pathlink **path_supportlist(void);
pathlink **path_actionlist(void);
pathlink **path_startuplist(void);
pathlink **path_helplist(void);

/* ---- building and changing lists ------------------------------------------- */

/* Adds the folder (root itself, parent 0) and, with recursive, all its
 * sub-folders. An id of 0 does nothing; a recursive build from the root
 * folder is refused with the error "cannot build search path from root
 * directory". A folder already listed is not added again, but a recursive
 * build still walks it for new sub-folders. A recursive walk follows a
 * symbolic link to a folder only inside the search folder's own tree; a
 * link loop, or a link to "/" or the home folder, is skipped with one
 * warning per walk. */
void path_build(pathlink **head, pathid id, short recursive);

/* Appends the entry (then owned by the list): 1; 0 when its id is listed
 * (that entry goes to *existing when not null; the caller frees the new
 * one). */
long pathlink_append(pathlink **head, pathlink *entry, pathlink **existing);

/* Walk callback appending a recursive entry; 1 when appended, or when
 * the folder is listed already without its sub-folders (the walk then
 * enters it). */
long pathlink_add(pathlink **head, pathobject *po, pathid root, pathid parent);

/* Walks the folder's sub-folders with the callback. */
void path_eachdo(pathid id, pathlink_proc proc, pathlink **head, pathid root);
void path_getsubdirectories(const pathobject *po, pathlink_proc proc, pathlink **head, pathid root);

/* The skip list (folder names not entered) while it is enabled. */
void path_addtoskiplist(const char *name);
long path_checkskiplist(const char *name);

/* Adds the support folder and its named sub-folders to the search list. */
void path_buildresources(void);

/* Adds the application folder's part of the search list (none when it is a
 * volume's root; recursive unless a standalone, which also adds its
 * resources folder to the search and support lists). */
void path_getapppaths(void);

/* The default list rebuilt from the folder, never recursive. */
void path_restoredefault(pathid id);

/* Adds the folder to the search list; a non-zero slot also stores the
 * folder's absolute name in that search-path slot. */
void path_addpath(pathid id, short recursive, long slot);

/* Parses the name and adds the folder to the startup (0), search (1) or
 * help (3) list; other numbers and unknown names do nothing. */
void path_addnamed(long list, const char *name, short recursive);

/* A flat search entry (root: the first search entry's id). 1 when added. */
long path_addsearchpath(pathid id, pathid parent);

/* Removes every entry whose root is the id. */
void path_removefromlist(pathlink **head, pathid id);
void path_removepath(pathid id);
void path_removenamed(const char *name);

/* Removes the entry of the id, with children first its descendants. */
void path_remove(pathlink **head, pathid id, short withchildren);

/* Removes every entry whose parent is the id, with recursive also their
 * descendants. */
void path_removechildren(pathlink **head, pathid id, short recursive);

/* Sets the mark of the entry and, with children, its descendants. */
void path_settemp(pathlink **head, pathid id, short withchildren, short mark);

/* Walk callback of the update after a change on disk: appends a new
 * folder or clears the mark of a listed one; always 1. */
long path_watch_updatefolder(pathlink **head, pathobject *po, pathid root, pathid parent);

/* Brings the search list up to date after the folder changed on disk: a
 * folder gone is removed with its descendants; for a recursive entry new
 * sub-folders are added and vanished ones removed. The first argument is
 * not used. */
void path_pathcache_notifyfolderchanged(void *unused, pathid id);

/* Installs the process-wide fast path cache when there is none (start-up
 * does, in path_init) and adds every folder of the search list to it; from
 * then on folders entering or leaving the search list enter or leave the
 * cache too. Main thread. */
void path_buildcache(void);
/* Does nothing: the in-memory cache has nothing to show. */
void path_dumppathcache(object *x, symbol *s, long argc, atom *argv);

/* ---- queries ---------------------------------------------------------------- */

/* *id 0: the first entry's id; else the id after *id. 0, or -1 when the id
 * is absent or last (or the list is empty). */
long path_getnext(pathlink *list, pathid *id);

long path_listcount(pathlink *list);

/* Posts " %s" with each entry's absolute name. */
void path_printlist(pathlink *list);

/* Posts " %s" with the folder path_sysnameinpath finds, or
 * " <no named path>". */
void path_printnamed(const char *name);

/* A new handle with each entry's absolute name and a line feed, then a
 * zero byte; null when memory fails. The caller frees it. */
kiv_handle path_tobuffer(pathlink *list);

/* The first search entry whose folder's last name is the name: 0 and
 * *out, or -1 (also for an empty name). */
short nameinpath(const char *name, short *out);

/* Among the search entries whose parent is the id, and that entry itself,
 * the first with the name: 0 and *out, or -1. */
long path_nameinpath(const char *name, pathid id, pathid *out);

/* A named system folder ("init", "extensions", ...): the support folder's
 * sub-folder, the application folder's, one at or directly below the
 * support folder's "support" sub-folder in the search list, then any
 * search folder of that name. 0 and *out, or -1. */
long path_sysnameinpath(const char *name, pathid *out);

/* ---- search-path preferences -------------------------------------------------- */

/* "setsearchpath" / "setsearchpath_nonrecursive" (by selector): optional
 * slot index (default -1: the first free slot), folder name, label. The
 * folder is added to the search list (recursively for "setsearchpath"),
 * then the slot set. A slot that held another folder has that folder, and
 * everything added under it, removed from the search list first; a folder
 * another slot names stays listed. 0; -1
 * with an error posted, and nothing changed, for a slot above 1,024. */
long path_setsearchpath(object *x, symbol *s, long argc, atom *argv);

/* "sethelppath": adds the folder to the help list recursively unless the
 * name is "<none>", and records the help name. */
void path_sethelppath(object *x, symbol *name);

/* "setactionpath": does nothing. 0. */
long path_setactionpath(object *x, symbol *s, long argc, atom *argv);

/* Parses the name into a folder and builds that list from it. */
void path_makefromsymbol(long list, symbol *name, short recursive);

/* Stores a preference: list 3 the help name, 0 the startup name, 1 the
 * slot (grown as needed): path, flags, label. */
void path_setprefstring(long list, long index, symbol *name, int64_t flags, symbol *label);

/* Reads a preference (see the lists above): 1 when it is "<none>", else 0.
 * Posts "path_getprefstring: path_nameconform" when conversion fails. */
long path_getprefstring(long list, long index, symbol **out);
long path_getpreflabel(long list, long index, symbol **out);
long path_getprefflags(long list, long index, int64_t *out);

/* For the search list: slots up to the last used one (at least 1); 1
 * otherwise. */
long path_getprefsize(long list);

/* Makes or grows the slot array for the index: the slot to use; -1 for an
 * index above 1,024, or when no free slot is left under that limit. */
long path_expandsearchnames(long index, long flag, int64_t flags);

/* Empties the slots from first (0-based) to the end. */
void path_fillsearchnames(long first);

/* Kept for externals: do nothing. */
void path_saveprefpaths(void);
void path_setpermanent(void);

#ifdef __cplusplus
}
#endif

#endif
