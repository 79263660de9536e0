/*
 * A patcher's dependencies: the explicit list the user names (saved with
 * the patcher under "dependencies"), the "dependency" message, and the
 * computed list that the project layer builds by walking the patcher.
 *
 * Until projects and collectives exist, the computed list comes from
 * stand-ins: dependencylist_new makes a list that its builder fills (by
 * default with nothing); a test installs a builder of its own.
 *
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_DEPENDENCY_H
#define KIV_PATCHER_JPATCHER_DEPENDENCY_H

#include <stdint.h>

#include "data/dictionary.h"
#include "files/filetype.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatchercontroller.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file type of a folder. */
#define JPATCHER_DEPENDENCY_FOLDER 0x666f6c64 /* 'fold' */

/* Flags of a computed dependency. */
enum {
    DEPENDENCY_FLAG_EXPLICIT = 1,       /* named by the user */
    DEPENDENCY_FLAG_FROMONLYFOLDER = 2  /* found only through a folder */
};

/* One entry of a computed list. */
typedef struct _dependency {
    symbol *name;
    filetype type;
    pathid path;
    long flags;
    int64_t moddate;      /* the file's modification time, seconds since 1970 */
    int64_t size;         /* its size on disk */
    long nsources;
    symbol **sources;     /* the patchers that use it (owned by the list) */
} t_dependency;

/* A computed list (nobox class "dependencylist"), freed with object_free. */
typedef struct _dependencylist t_dependencylist;

/* Stand-ins of the project layer: new builds the list of the patcher
 * (null when memory fails), refresh builds it again (0), getsize and
 * getindex read it (0 / null for a null list or index out of range).
 * The builder fills a list being built; null restores the default, which
 * adds nothing. */
typedef void (*dependencylist_builder)(t_dependencylist *list, _jpatcher *patcher);
/* Sets up the class "dependencylist" in "nobox", once: 0, or -1 when it
 * could not be made. Start-up calls it; the first list made does too. */
long dependencylist_initclass(void);
t_dependencylist *dependencylist_new(_jpatcher *patcher);
long dependencylist_refresh(t_dependencylist *list);
long dependencylist_getsize(t_dependencylist *list);
t_dependency *dependencylist_getindex(t_dependencylist *list, long index);
void dependencylist_setbuilder(dependencylist_builder fn);
/* Adds an entry (copies the sources). For builders. */
void dependencylist_append(t_dependencylist *list, const t_dependency *entry);

/* Appends (name, type) unless an entry of that name with a matching type
 * exists (a request of type 0 matches every type) and tells the
 * dependencies editor. 0; -1 for a null patcher or name, an existing
 * entry, or a failed allocation (the editor is told then too). */
long jpatcher_adddependency(_jpatcher *x, symbol *name, filetype type);
/* The number of explicit entries (0 for null or none). */
long jpatcher_getnumdependencies(_jpatcher *x);
/* The entry at the index: *name (null when missing) and *type (0 when
 * missing) set; 0, or -1 for a null patcher, no list or no such entry. */
long jpatcher_getdependencyat(_jpatcher *x, long index, symbol **name, filetype *type);
/* The matching rule as a list-search step: entry (a dictionary of the
 * list) against key (a t_dependency holding name and type). */
long jpatcher_finddependency(void *entry, void *key);
/* Sends the object stored under "dependencies_editor" "updatedependencies". */
void jpatcher_updatedependencies(_jpatcher *x);
/* The computed list: made on the first request, rebuilt on a later one
 * while the patcher is dirty. The patcher keeps it. */
t_dependencylist *jpatcher_getdependencylist(_jpatcher *x);
/* Frees the computed list (the next request builds a new one). */
void jpatcher_cleardependencylist(_jpatcher *x);
/* The "dependency" message: add, addfolder, remove, removeat, clear, dump,
 * dumpall, cleardependencylist, build. */
void jpatcher_dependency(_jpatcher *x, symbol *s, long argc, atom *argv);

/* The controller's operations on the explicit list: add (the duplicate
 * rule), remove at an index, clear. Each that changes the list tells the
 * dependencies editor and marks the patcher dirty; none is undoable.
 * 0, or -1 when nothing changed (removeat: the error of
 * jpatcher_getdependencyat for a missing index). */
long jpatchercontroller_adddependency(_jpatchercontroller *x, symbol *name, filetype type);
long jpatchercontroller_removedependencyat(_jpatchercontroller *x, long index);
long jpatchercontroller_cleardependencies(_jpatchercontroller *x);

/* Declares "dependency", "updatedependencies" and "getdependencylist". */
void jpatcher_dependency_declare(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
