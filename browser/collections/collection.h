/*
 * Collections: named groups of files the browser shows, filters by and
 * searches in. A collection is a list of file names, a saved search (the
 * atoms of a search text) or a container of other collections.
 *
 * Stored forms, one collection as a JSON dictionary {"name", "type",
 * "contents"}:
 * - the user's collections one file each, "<name>.kivcoll" (file type
 *   'kQur'), in "collections" of the user's Kiv folder (path_userkivfolder);
 *   a "Collections" folder beside it, left by an older layout, is read too;
 * - package collections the same way in each enabled package's
 *   "collections" folder;
 * - the factory collections in the list file "factory_content.json" of the
 *   system folder "interfaces": {"collections": [dictionary, ...]}.
 *
 * Sources, a bit set: COLLECTION_SOURCE_USER, _FACTORY, _PACKAGES.
 *
 * A collection's name becomes a file name, so writing, renaming and
 * deleting refuse a name that is empty, "." or "..", begins with ".",
 * holds "/" or a control character, or is longer than
 * COLLECTION_NAME_MAX bytes: -1 and one console line "collection: bad
 * name %s". Reading functions treat such a name as not found.
 *
 * Changes are told by the one "collectionmanager" object, bound to
 * "##collectionmanager##": "modified" with the name symbol after a
 * collection file was written, "delete" after one was deleted. Clients
 * attach with object_attach_byptr.
 *
 * Nothing is cached: each lookup reads the files again. Main thread only.
 */
#ifndef KIV_BROWSER_COLLECTIONS_COLLECTION_H
#define KIV_BROWSER_COLLECTIONS_COLLECTION_H

#include <stdint.h>

#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;
struct _atomarray;
struct _dictionary;

/* Type codes; any code other than these reads and answers as "unknown". */
enum {
    COLLECTION_TYPE_UNKNOWN = 0,
    COLLECTION_TYPE_CONTAINER = 1,   /* nested collections */
    COLLECTION_TYPE_FILELIST = 2,    /* file names, as string objects */
    COLLECTION_TYPE_QUERY = 4        /* the atoms of a search text */
};

/* Collection sources. */
enum {
    COLLECTION_SOURCE_USER = 1,
    COLLECTION_SOURCE_FACTORY = 2,
    COLLECTION_SOURCE_PACKAGES = 4
};

/* The longest name that may become a file name: with ".kivcoll" it stays
 * well inside the 255 bytes a Linux file name holds. */
#define COLLECTION_NAME_MAX 200

#define COLLECTION_SUFFIX ".kivcoll"
#define COLLECTION_FACTORY_FILE "factory_content.json"

/* "collection" (nobox). contents is null when the collection was made from
 * no atoms; otherwise a read-only list of separately allocated atoms (list
 * flag LINKLIST_FLAG_MEMORY) whose objects (strings, nested collections)
 * the collection owns. */
typedef struct t_collection {
    object ob;
    symbol *name;                  /* never null, never the empty symbol */
    struct _linklist *contents;
    int32_t type;
} t_collection;

/* "collectionlist" (nobox): the collections, owned. */
typedef struct t_collectionlist {
    object ob;
    struct _linklist *collections;
} t_collectionlist;

/* "collectionmanager" (nobox): the one object clients attach to. */
typedef struct t_collectionmanager {
    object ob;
} t_collectionmanager;

/* Registers the three classes, the 'kQur' suffix ".kivcoll" and the
 * symbols, and makes the manager, once. Class set-up of the patcher
 * interface. */
void collection_initclass(void);

/* The manager (null before collection_initclass). */
t_collectionmanager *collectionmanager_get(void);

/* ---- one collection ------------------------------------------------------ */

/* A new collection, or null for a null or empty name. The atoms are
 * copied: a string object is cloned, a dictionary becomes a nested
 * collection in a container (and is skipped otherwise), other objects are
 * skipped, atoms without object are copied. The constructor of the class
 * (direct arguments). */
t_collection *collection_new(symbol *name, long type, long argc, atom *argv);
void collection_free(t_collection *x);

/* ("getname", "gettype") The name; the type's name symbol. */
symbol *collection_getname(t_collection *x);
symbol *collection_gettype(t_collection *x);

/* ("getcontents") The contents as a new atom array that owns its objects
 * (nested collections as their dictionaries); empty without contents. */
struct _atomarray *collection_getcontents(t_collection *x);

/* ("object_clone") A copy of a file list or query; null for other types. */
t_collection *collection_clone(t_collection *x);

/* A contents list as a new owning atom array (see getcontents); empty for
 * a null list. */
struct _atomarray *collection_linklist_toatomarray(struct _linklist *list);

/* The dictionary form, new (caller frees); null for null. */
struct _dictionary *collection_todictionary(t_collection *x);

/* A collection of the dictionary form, or null: no dictionary, no "name"
 * or "contents", a name that is no symbol. "type" missing or unknown reads
 * as COLLECTION_TYPE_UNKNOWN. */
t_collection *collection_fromdictionary(struct _dictionary *d);

/* Writes "<name>.kivcoll" into the folder (0: the user collections folder,
 * made when missing) through the atomic writer, then the manager tells
 * "modified". Only file lists and queries are written. 0; the JSON
 * writer's error; -1 for null, a bad name, a type not written or no
 * folder. */
long collection_write(t_collection *x, pathid path);

/* Deletes the user collection file of the name (from "collections", else
 * from an older "Collections"), then "delete". 0, or -1: bad name, no
 * folder, no such file, or it cannot be deleted. */
long collection_deletenamed(const char *name);

/* Renames a user collection: the file of the old name is read, written
 * under the new name into "collections" ("modified" new name), and only
 * then deleted ("delete" old name). An existing collection of the new name
 * is replaced. The same name: 0, nothing touched. -1 with the old file
 * untouched: a bad name on either side, no such file, a container or
 * unknown type, a failed write. */
long collection_renamenamed(const char *oldname, const char *newname);

/* The named collection of a place, new, or null. listfile null: the file
 * "<name>.kivcoll" of the folder; otherwise the clone of the member of
 * that name in the list file (a container or unknown type gives null).
 * path 0: the user collections folder (an older "Collections" too). */
t_collection *collection_getnamedinvol(const char *listfile, pathid path, const char *name);

/* Writes the dictionary's "collections" one file each into the user
 * collections folder. 0, or -1 for null or no list. */
long collection_updatefromdictionary(struct _dictionary *d);

/* The collection dictionaries of a place in a new owning atom array:
 * listfile null, every 'kQur' file of the folder (not validated);
 * otherwise a copy of the list file's "collections". Null when the folder
 * (the list file) cannot be read. path 0 as above. */
struct _atomarray *collection_getatomarrayforvol(const char *listfile, pathid path);

/* The names of a place: *count and a new array of symbols the caller frees
 * with sysmem_freeptr (0 and null first). Folder: the part before the
 * first ".kivcoll" of each 'kQur' file, in folder order; list file: the
 * list's names. Bad names are left out. 0, or -1 when the place cannot be
 * read. */
long collection_getnamesinvol(const char *listfile, pathid path, long *count, symbol ***names);

/* Appends a place's names as symbol atoms to *names, made when null. */
void collection_dogetallnames(struct _atomarray **names, const char *listfile, pathid path);

/* The names of the sources (user, factory, packages in order), duplicates
 * kept: *names a new array or null. 0 when any name was found, else -1. */
long collection_getallnames(struct _atomarray **names, long sources);

/* The collection dictionaries of the sources in a new owning array
 * (never null unless memory fails). 0. */
long collection_getall(struct _atomarray **all, long sources);

/* The named collection, new, from the first source (user, factory,
 * packages) that lists the name, even when reading it there then fails.
 * Null when none lists it. */
t_collection *collection_findnamed(symbol *name, long sources);

/* Depth-first search of a container for a collection (not a container) of
 * the name: 1 and *found (not copied), else 0. */
long collection_findbyname(t_collection *container, t_collection **found, symbol *name);

/* Appends the names of a container's collections (depth-first; nested
 * containers entered, not named) to the list as symbols. */
void collection_getnames(t_collection *container, struct _linklist *names);

/* ---- lists --------------------------------------------------------------- */

t_collectionlist *collectionlist_new(void);
void collectionlist_free(t_collectionlist *x);

/* ("getsize", "getindex", "getnamed") The count; the collection at index
 * (null outside 0..size-1); the collection of the name, searched inside
 * containers (null when absent). The list keeps what it hands out. */
long collectionlist_getsize(t_collectionlist *x);
t_collection *collectionlist_getindex(t_collectionlist *x, long index);
t_collection *collectionlist_getnamed(t_collectionlist *x, symbol *name);

/* The same as getnamed: 1 and *found, else 0. */
long collectionlist_findbyname(t_collectionlist *x, t_collection **found, symbol *name);

/* ("getnames") The names (containers entered) in a new array of symbols
 * (caller frees with sysmem_freeptr; null when there are none) and their
 * count. Nothing when either out pointer is null. 0. */
long collectionlist_getnames(t_collectionlist *x, long *count, symbol ***names);

/* ("todictionary") {"collections": [...]}, new; null for an empty list. */
struct _dictionary *collectionlist_todictionary(t_collectionlist *x);

/* ("write") The list as one JSON file, through the atomic writer. 0, the
 * writer's error, -1 for an empty list. */
long collectionlist_write(t_collectionlist *x, const char *filename, pathid path);

/* A list of the dictionary's "collections" (members that do not convert
 * are skipped), or null when there is none or it is empty. */
t_collectionlist *collectionlist_fromdictionary(struct _dictionary *d);

/* Reads a list file: 0 and *list, or -1 and null. */
long collectionlist_read(const char *filename, pathid path, t_collectionlist **list);

/* Writes each member with collection_write into the folder (0: the user
 * collections folder, made when missing); containers and unknown types
 * are passed over. Nothing when there is no folder. */
void collectionlist_writeindividual(t_collectionlist *x, pathid path);

/* ---- the manager --------------------------------------------------------- */

t_collectionmanager *collectionmanager_new(void);
void collectionmanager_free(t_collectionmanager *x);

#ifdef __cplusplus
}
#endif

#endif
