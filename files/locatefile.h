/*
 * Finding a file by name: in collectives, the default folder, the search
 * path and, in collective-exclusive mode, the support list, adding the
 * registered suffixes of the wanted types to a name given without one.
 *
 * Name buffers are KIV_PATH_BUFSIZE bytes, read and written: on success a
 * name may become the file's own name (a name given as a path), the name
 * with a suffix (a suffix search), the form of the name found on disk
 * (see below), or an alias target's name; on failure it holds the name as
 * given. Type lists come from the file-type registry; a count of 0 or less
 * takes any type.
 *
 * Names are bytes on Linux: a name is looked for as given first, then in
 * its composed (NFC) and decomposed (NFD) forms.
 *
 * With the fast path cache installed (start-up does), the search path is
 * answered from the cache; it is searched folder by folder only without a
 * cache or in slow-but-complete mode. A name holds a path only when it has
 * a '/' or begins with ':': "a:b.txt" and "a\b.txt" are file names. Lookups
 * run on their caller's thread and read the lists without a lock of their
 * own.
 */
#ifndef KIV_FILES_LOCATEFILE_H
#define KIV_FILES_LOCATEFILE_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* locatefile_extended_flags flags. */
enum {
    LOCATEFILE_SKIP_COLLECTIVES = 1,  /* collectives are not searched */
    LOCATEFILE_EXCLUSIVE = 2,         /* no project; searched as in collective-exclusive mode */
    LOCATEFILE_SKIP_DEFAULT = 8       /* the default list is not searched */
};

/* The main lookup: 0 with *outvol and *outtype set, else non-zero. The
 * kernel's locatefile_extended hook. */
short locatefile_extended(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                          short count);

/* The same search with flags (bound to "__locatefile_extended_flags__"). */
short locatefile_extended_flags(char *name, pathid *outvol, filetype *outtype,
                                const filetype *typelist, short count, int64_t flags);

/* The search order itself (no name composition, no project): 0, or 1
 * (posting "%s: no such file in collective" in exclusive mode). */
short locatefile_extended_flags_internal(char *name, pathid *outvol, filetype *outtype,
                                         const filetype *typelist, short count, int64_t flags);

/* The older form: collectives (any type), else the default list and the
 * search list for 'kivb' and 'TEXT' files (links not followed); *binary 1
 * for 'kivb'. 0, or non-zero. In collective-exclusive mode a file not in a
 * collective posts "%s: can't find in collective". */
short locatefile(char *name, pathid *outvol, short *binary);

/* One list of the older form. 0 or 1. */
short path_searchkivfile(pathlink *list, char *name, pathid *outvol, short *binary);

/* Collectives, then the default list, then the search list, for one type
 * (0: any) and creator (0: any); links not followed. 0, or 1. */
short locatefiletype(char *name, pathid *outvol, filetype type, filetype creator);

/* The name as a path, then collectives, then the list (links followed). */
short locatefile_pathlist(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                          const filetype *typelist, short count);

/* The default list, then the search list; links not followed. */
short locatefilelist(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                     short count);

/* The first entry of the list whose folder holds the file: 0, or 1. With
 * follow a match through a symbolic link gives the target's folder and
 * (in name) its name. */
short path_searchfilelist(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                          const filetype *typelist, filetype creator, short count, short follow);

/* The file in one folder: its type checked against the creator (0: any)
 * and list; a link is refused (-1) without follow, else resolved (target
 * folder in *resolved, target name in name). Plain folders are not files.
 * 0, or non-zero. */
long path_findfile(char *name, pathid path, pathid *resolved, filetype *outtype,
                   const filetype *typelist, filetype creator, short count, short follow);

/* The name read as a path (only names holding '/', ':' or '\'): 0 with the
 * folder, type and own name; -1. When the item exists but its type is not
 * wanted, name becomes the item's own name. */
long path_searchpathname(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                         filetype creator, short count);

/* Collectives with each allowed suffix: 0 with *lowpriority set, or 1. */
short path_xpcollextendedsearch(char *name, pathid *outvol, filetype *outtype,
                                const filetype *typelist, short count, short *lowpriority);

/* The first step of every lookup by name: the innermost collective-load
 * event of the calling thread (EVENTCONTEXT_CLASS_COLLECTIVELOAD, its
 * object a patcher whose "vol" is a collective's volume) is searched for
 * the name, then for the name with each allowed suffix of the wanted
 * types. 0 for a match that is not of low priority (name may take the
 * suffix; *outvol and *outtype set); 1 otherwise, so that the disk is
 * searched before a low-priority entry. A loading patcher without a
 * positive volume is logged ("bad trigger of collective load for patcher
 * %s") and skipped. */
short event_locatefile_collectiveload(char *name, pathid *outvol, filetype *outtype,
                                      const filetype *typelist, short count);

/* The list with each allowed suffix (links followed): 0, or 1. A name
 * that already ends in a suffix of a wanted type is not tried further. */
short path_pathlistextendedsearch(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                                  const filetype *typelist, short count);

/* Composes a name holding non-ASCII characters to NFC in place, within
 * KIV_PATH_BUFSIZE bytes. */
void locatefile_conformname(char *name);

/* The running event's extra search folders (a collective's temporary
 * folder or a project's search path); none exist yet: 0 and *array null.
 * Bound to "__path_getsearchpath_forcontext__". */
long path_getsearchpath_forcontext(long *count, pathid **array);

/* Slow-but-complete mode (the application object's
 * "useslowbutcompletesearching"): after the fast path cache the search list
 * is searched folder by folder too. Off by default. Main thread. */
void locatefile_setslowbutcomplete(long on);
long locatefile_getslowbutcomplete(void);

/* Collective-exclusive mode (the application option
 * "searchformissingfiles" 0): outside collectives only the support list is
 * searched. Main thread. */
void locatefile_setexclusive(long on);
long locatefile_getexclusive(void);

#ifdef __cplusplus
}
#endif

#endif
