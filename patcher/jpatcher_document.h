/*
 * The patcher as a document: its attributes, the dictionary it is made
 * from and writes itself to, saving to a file, its name and dirty state,
 * and the start-up table of the patcher interface classes.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_DOCUMENT_H
#define KIV_PATCHER_JPATCHER_DOCUMENT_H

#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ the class */

/* Sets up the class "jpatcher" with its attributes and messages
 * (jpatcher_init) and the classes patchers make for themselves: the tab
 * record "patchertabimpl" and the file watchers "filewatchermanager" and
 * "filewatcherclient". Once (later calls only install jpatcher_init's
 * hooks again). 0, or -1 when a class cannot be made. Main thread, at
 * start-up. */
long jpatcher_initclass(void);

/* The global patcher-name table (symbol -> patcher, not owned), or null
 * before set-up. */
_hashtab *jpatcher_globalnametable(void);

/* -------------------------------------------------------------- loading */

/* Takes attributes, boxes and cords from a patcher dictionary (which is
 * left as found, so a cached dictionary serves the next instance). "filename"
 * and "vol" are taken only when d is the dictionary the loader stamped
 * (jpatcher_loadstamp). 0; -1 for null arguments. */
long jpatcher_fromdictionary(_jpatcher *x, _dictionary *d);

/* Makes the styles, boxes and cords of a patcher dictionary, or of a
 * dictionary with a "patcher" entry, in x. Identifiers already taken in x
 * get fresh ones and the pasted cords follow them. */
void jpatcher_pastefromdictionary(_jpatcher *x, _dictionary *d);

/* Gives a box made while pasting the new name of its style when merging
 * the pasted styles renamed it. */
void jpatcher_checkstylename(_jpatcher *x, object *box);

/* Makes one box: argv[0] a dictionary ({"box": {...}} or the box
 * dictionary) or, otherwise, the first atom names a message the patcher
 * sends itself. 0 when a box (perhaps a placeholder) was made; -1 when the
 * atoms make nothing or "kivclass" is missing. *result (may be null) gets
 * the box or null. */
long jpatcher_newobject(_jpatcher *x, symbol *s, long argc, atom *argv, atom *result);

/* Makes one cord from {"patchline": {...}} in argv[0]; *result gets the
 * cord or null. 0. */
long jpatcher_newpatchline(_jpatcher *x, symbol *s, long argc, atom *argv, atom *result);

/* The placeholder box of a class that was not found or made nothing; the
 * dictionary (may be null) is copied. The box, or null. Posts "%s: no such
 * object". */
_jbox *jpatcher_makejuibogus(_jpatcher *x, symbol *classname, _dictionary *boxdict);

/* Adds the paste offset to the box's positions. */
void jpatcher_offsetobject(_jpatcher *x, _jbox *b);

/* The dependencies of d ("dependencies"): names that are one bare file
 * name are recorded, others skipped with "patcher: dependency %s ignored". */
void jpatcher_restoredependencies(_jpatcher *x, _dictionary *d);

/* Appends "toolbaradditions" and "toolbarexclusions" of d to x's lists. */
void jpatcher_toolbarmods_fromdictionary(_jpatcher *x, _dictionary *d);

/* Every box as an object atom, newest first, in a new array (free with
 * sysmem_freeptr; null when there are none). 0, or -1 for null outputs. */
long jpatcher_getboxes(_jpatcher *x, long *count, atom **boxes);

/* The loader marks the dictionary it stamped with "filename" and "vol"
 * around the constructor call; null clears the mark. Nested loads save
 * and restore it. */
void jpatcher_loadstamp(_dictionary *d);
_dictionary *jpatcher_getloadstamp(void);

/* --------------------------------------------------------------- saving */

/* Appends "patcher" = a new dictionary describing x. 0, or -1 for a null
 * dictionary. The dictionaries made here (the patcher's, each box's and
 * cord's holder, and the one each box and cord is given to fill) take no
 * locks, as a parsed document's do: the tree is meant for the calling
 * thread (written, then freed); switch one back with
 * dictionary_readonly(d, 0) before sharing it with another thread.
 * Memory: the tree's small records are carved in order from slabs of the
 * save's own, so that writing and freeing it walk memory in order; so is
 * any other small block that a box's or cord's "appendtodictionary" (or
 * anything it calls) allocates on this thread meanwhile. Such a block is
 * an ordinary block to everyone (valid until freed, freed with
 * sysmem_freeptr on any thread), but one kept long after the save holds
 * its whole 64 KB slab until then: code that makes a lasting block from a
 * save (a cache, a registry entry) makes it under a kiv::ArenaPause
 * (kernel/sysmem_internal.h). Locks made on first use and console rows
 * already are. */
long jpatcher_appendtodictionary(_jpatcher *x, _dictionary *d);

/* Appends "appversion" for this application. 0, or -1. */
long jpatcher_appendappversiontodictionary(_dictionary *d);

/* Append "boxes" (oldest first) or "lines" (newest first); markedonly
 * takes only boxes carrying the current temporary mark (cords carrying
 * their temporary flag); a cord whose "appendtodictionary" answers
 * non-zero (one still being drawn) is left out. The append's result. */
long jpatcher_doappendboxestodictionary(_jpatcher *x, _dictionary *d, long markedonly);
long jpatcher_doappendlinestodictionary(_jpatcher *x, _dictionary *d, long markedonly);

/* The chosen boxes and cords, as the clipboard and the editing controller
 * write them. Boxes (a box, its moniker or its identifier): "boxes" of
 * only those, oldest first, through a temporary mark of its own. Cords (a
 * cord or its moniker): "lines" of only those, in cord-list order. The
 * append's result; -1 for a missing argument. */
long jpatcher_appendboxestodictionary(_jpatcher *x, _dictionary *d, long count, atom *boxes);
long jpatcher_appendlinestodictionary(_jpatcher *x, _dictionary *d, long count, atom *cords);
/* A new array of count atoms (free with sysmem_freeptr; the caller owns
 * the dictionaries): element i holds {"patchline": cord dictionary} when
 * atom i names a cord of this patcher (a cord or its moniker), else
 * nothing (A_NOTHING). 0, or -1 for a missing argument or no memory. */
long jpatcher_linestodictionaries(_jpatcher *x, long count, atom *cords, atom **out);

/* The optional entries of the patcher dictionary d. "dependency_cache"
 * (top-level patchers): one {"name": "CLASS.kvo", "type": "kvXT"} for
 * each class loaded from a file that boxes of the tree use, once each
 * (filter: the dependency list's externals only when explicit; that list
 * is not kept yet). "dependencies": the dependency names of a patcher
 * without a project, when there are any. "toolbaradditions" and
 * "toolbarexclusions": the lists, when not empty. The append's result, 0
 * when there was nothing to write, -1 for a null argument. */
long jpatcher_doappenddependencycachetodictionary(_jpatcher *x, _dictionary *d, long filter);
long jpatcher_savedependencies(_jpatcher *x, _dictionary *d);
long jpatcher_toolbarmods_appendtodictionary(_jpatcher *x, _dictionary *d);
/* "styles": the patcher's local styles, one dictionary each in name
 * order, when it has any. 0, or -1 for a null argument. */
long jpatcher_boxstyles_appendtodictionary(_jpatcher *x, _dictionary *d);

/* Writes x as a patcher file named name in the folder path, through a
 * temporary file renamed over the target: on any failure the old file
 * stays whole, "jpatcher_saveto: error %d writing %s" is posted, and the
 * name and dirty state are kept. An existing file that may not be written
 * (no write bit for anyone, or none for this user) is refused (EACCES), and
 * so is a pipe, socket or device (EINVAL).
 * flags bit 0: a subpatcher without a file saves its enclosing file. 0 or
 * the error code. */
long jpatcher_saveto(_jpatcher *x, object *view, const char *name, short path, long flags);

/* Test seam: called before each block of the file text is written with
 * the bytes written so far; a non-zero answer fails the write there with
 * that error. Null (the default) never fails. */
typedef long (*jpatcher_writefault_fn)(size_t written);
void jpatcher_setwritefault(jpatcher_writefault_fn fn);

/* ---------------------------------------------------- name and dirtiness */

/* Takes a file name and folder: the name must be one path component (no
 * "/", not "." or "..", not empty), else "patcher: bad file name %s" is
 * posted and nothing changes. "name" becomes the name without the suffix
 * of the patcher's file type. 0, or -1 for a refused name. */
long jpatcher_filename(_jpatcher *x, const char *name, short path);

/* 0: marks x and its subpatchers without a file of their own clean (the
 * saved serial takes the controller's top serial; a forced-dirty mark is
 * cleared). Non-zero: forces x dirty until the next clean. */
void jpatcher_setdirty(_jpatcher *x, long dirty);

/* The computed "dirty" attribute: 0 when x cannot be saved or belongs to a
 * collective; else 1 when x or a subpatcher without a file of its own has
 * changed since the last clean, or x was forced dirty. */
long jpatcher_getdirty(_jpatcher *x);

/* The editing controller's top undo serial (an edit moves it). */
uintptr_t jpatcher_gettopserial(_jpatcher *x);

/* ---------------------------------------------------- interface start-up */

/* One entry of the interface start-up table: the set-up function of a
 * class (or of a few), in the place start-up runs it. */
typedef struct _jpatcher_api_entry {
    long step;          /* the step it belongs to, 1 to 58 */
    const char *name;   /* the set-up function's name (static text) */
    void (*fn)(void);   /* null while Kiv does not build its classes */
    long flags;         /* JPATCHER_API_ flags */
    long ran;           /* 0, or its place among the entries that ran (from 1) */
} t_jpatcher_api_entry;

/* Entry flags. */
enum {
    JPATCHER_API_WINDOWED = 1 /* runs only when the run shows windows */
};

/* Sets up the patcher interface classes: the first call runs every filled
 * entry of the table in order, leaving out the windowed ones (views and
 * windows) unless kiv_startup_windowed says the run shows windows; later
 * calls do nothing. Main thread, at start-up (step 34). */
void jpatcher_api_init(void);

/* 1 once jpatcher_api_init ran. */
long jpatcher_api_done(void);

/* The table in its order, *count entries. Read-only. Any thread once
 * start-up is over. */
const t_jpatcher_api_entry *jpatcher_api_entries(long *count);

/* Sends the object bound to "kiv", when there is one, "fileformat" ".json"
 * "JSON": files with that suffix get the type 'JSON'. Main thread. */
void jpatcher_registerfileformats(void);

#ifdef __cplusplus
}
#endif

#endif
