/*
 * Packages: folders that add patchers, externals, help, media, interface
 * files and start-up files to Kiv, and the lists of their sub-folders that
 * the rest of Kiv asks for ("init", "extensions", "extras", "styles",
 * "templates", "palettes", "interfaces", ...).
 *
 * Where packages live. Three packages folders are scanned, in this order:
 * "Vmr:/packages/" (the support folder's "packages"), "./packages/" (the
 * one beside the executable) and the user package folder,
 * "$XDG_DATA_HOME/kiv/packages" (else ~/.local/share/kiv/packages), made
 * when the first package is installed there. Each sub-folder of a packages
 * folder is one package; its optional "package-info.json" gives its name,
 * version and requirements.
 *
 * The registry. A dictionary keyed by package name (base packages first,
 * then the packages of each packages folder in folder order, then those
 * only the active translation supplies), rebuilt whole at start-up, when
 * a package is enabled and when a packages folder changes on disk. The
 * user's settings per package ("enable", "domain") are kept in
 * "kivpackages.json" in the preferences folder; a missing file, entry or
 * key means enabled and domain 0. In safe mode nothing is built and every
 * sub-path list is empty.
 *
 * Main thread only.
 */
#ifndef KIV_FILES_PACKAGES_H
#define KIV_FILES_PACKAGES_H

#include "kernel/kivtypes.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A package's information file, in the package folder. */
#define PACKAGES_INFO_FILE "package-info.json"
/* The user's settings per package, in the preferences folder. */
#define PACKAGES_SETTINGS_FILE "kivpackages.json"

/* Where a copy of a package resides (its "domain"; "domains" ORs them). */
enum {
    PACKAGE_DOMAIN_OTHER = 0,   /* supplied only by the active translation */
    PACKAGE_DOMAIN_BASE = 1,    /* a base package in one of Kiv's two packages folders */
    PACKAGE_DOMAIN_USER = 4,    /* in the user package folder: removable */
    PACKAGE_DOMAIN_USERINFO = 16,
    PACKAGE_DOMAIN_APP = 32     /* any other package in Kiv's two packages folders */
};

/* ---- sub-path lists ------------------------------------------------------
 *
 * The usual question of the rest of Kiv: "every enabled package's folder
 * named X", for example every "styles" folder:
 *
 *     _linklist *list = packages_createsubpathlist("styles", 0);
 *     for (long i = 0; i < linklist_getsize(list); i++) {
 *         pathid folder = packages_subpathlist_getpath(list, i);
 *         ...
 *     }
 *     object_free(list);
 */

/* A new list (never null; the caller frees it with object_free) of path
 * ids, each at most once:
 * - head 0: nothing in front; a negative head: that path id first; any
 *   other head: Kiv's own folder of that name first (path_sysnameinpath,
 *   or the support folder for ".") when there is one;
 * - then, for each enabled package with a folder, in registry order, its
 *   sub-folder of that name (the name compared ignoring case; a folder of
 *   exactly that name wins over other spellings in the same package), or
 *   the package folder itself for the name ".".
 * Elements are path ids stored as the list's pointers (list flag
 * LINKLIST_FLAG_DATA: freeing the list frees no element); read them with
 * packages_subpathlist_getpath. Empty in safe mode, before the registry is
 * built and for a null name. */
_linklist *packages_createsubpathlist(const char *name, long head);

/* The path id at that index of a sub-path list (0 past the end). */
static inline pathid packages_subpathlist_getpath(_linklist *list, long index)
{
    return (pathid)(ptr_int)linklist_getindex(list, index);
}

/* One file found by packages_getsubpathcontents: an object of the nobox
 * class "packages_subpathcontents", owned by the dictionary holding it. */
typedef struct packages_subpathcontents {
    object ob;
    symbol *filename;   /* the file's whole name */
    symbol *basename;   /* the name without its suffix: the dictionary key */
    pathid path;        /* the folder holding it */
} packages_subpathcontents;

/* The sub-path list of name and head (*list, when not null; else freed)
 * and a new dictionary (*contents, when not null; else freed) of the
 * files in those folders whose suffix (from the last "." on, the dot
 * included, case kept) is the suffix, keyed by the name without it. For a
 * name found twice the first folder in list order wins and the warning
 * "multiple %s files named '%s', only the first one will be used" is
 * posted. Entries are ordered by the lower-cased first character of the
 * file name, ties keeping list order. 0. */
long packages_getsubpathcontents(const char *name, const char *suffix, long head,
                                 _linklist **list, _dictionary **contents);

/* ---- the registry -------------------------------------------------------- */

/* Once, unless in safe mode: makes the classes "packages" and
 * "packagewatcher", resolves the packages folders (making the user
 * package folder), makes the one "packages" object and the watcher of the
 * packages folders, whose changes rebuild the registry, refresh the Extras
 * menu and tell the package manager. The watcher goes with a quit task. */
void packages_initpaths(void);

/* Rebuilds the registry from disk and adds the sub-folders of the enabled
 * packages to the search list (recursively; "snippets" folders never).
 * Nothing in safe mode. */
void packages_path_build(void);

/* packages_path_build, then extras_update, then, with notify set,
 * packages_notifymanager. */
void packages_rebuild(long notify);

/* The "enable" setting of the package (1 when none) and its "domain"
 * setting (0 when none), read from the settings file. */
long packages_getenable(const char *name);
long packages_getactivedomain(const char *name);

/* Makes domain the package's active domain in the settings file. 0 when
 * done (the package disabled and enabled again); 1 when the registered
 * copy's folder holds externals and Kiv has started: a restart is needed
 * and nothing else changed; -1 when the settings cannot be made. */
long packages_setactivedomain(const char *name, long domain);

/* State 1 enables the package (settings written, registry rebuilt, its
 * "init" folder run, and its "extensions" folder unless Kiv is starting),
 * 0 disables it and -1 forgets its settings (its folders leave the search
 * list; the manager is told when notify is set). */
void packages_enablepackage_internal(const char *name, long state, long notify);

/* The registered package's folder ("vol"), 0 when unknown. */
pathid packages_getpackagepath(const char *name);

/* Whether the package folder's sub-folders hold an external or a Java
 * archive (a restart is needed to replace it), or a lesson file. False
 * for path 0. */
long packages_needsrestart(pathid path);
long packages_containslesson(pathid path);

/* Sends "package_changed" to the object bound to "##synophrys_pman##" (the
 * package manager), when there is one. */
void packages_notifymanager(void);

/* A new copy of the registry (the caller frees it); with publiconly each
 * package keeps only "name", "author", "description", "version", "domain",
 * "os", "displayname", "domains", "kiv_version_min", "kiv_version_max",
 * "website", "homepatcher", "extends" and "extensible". An empty
 * dictionary when there is no registry; null when memory fails. */
_dictionary *packages_cloneinfo(long publiconly);

/* The nineteen sub-folder names that packages join to the search path,
 * in order ("examples" ... "object-icons"); *count gets 19. */
const char *const *packages_getsearchpaths(long *count);

/* Once: reads the active translation's "packages" folder (inside the
 * language folder path), whose packages then stand in for the packages of
 * the same names. */
void packages_settranslation(pathid path);

/* The start-up flag: set until the start-up installation step has run.
 * While it is set, enabling runs no "extensions" folder and asks for no
 * lesson harvest. */
long packages_getinstartup(void);
void packages_setinstartup(long flag);

/* Test seam: forgets the registry, the settings read, the removed names,
 * the translation packages and the watcher, so that the next
 * packages_initpaths starts afresh; with given set, it then uses vmr and
 * app (0: none) as Kiv's two packages folders instead of "Vmr:/packages/"
 * and "./packages/". */
void packages_testreset(long given, pathid vmr, pathid app);

#ifdef __cplusplus
}
#endif

#endif
