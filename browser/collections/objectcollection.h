/*
 * Object-text collections: the texts typed into object boxes, kept per
 * pair of a class namespace and a kind word (or class name) in named
 * lists: "recent" holds the last OBJECTCOLLECTION_RECENT_MAX distinct texts
 * (oldest first), "favorite" and any other list are not capped. They are
 * kept across runs in the simple preferences under "objectcollection":
 * a dictionary keyed "<namespace>|<kind>", each value a dictionary from
 * list name to an array of texts.
 *
 * Each set of lists is a nobox "objectcollection" object, made on first
 * use and kept for the run. A change is saved by the collection's queue
 * element, once per main-thread pass however many texts came. Main thread.
 */
#ifndef KIV_BROWSER_COLLECTIONS_OBJECTCOLLECTION_H
#define KIV_BROWSER_COLLECTIONS_OBJECTCOLLECTION_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct kiv_qelem;

#define OBJECTCOLLECTION_RECENT_MAX 20

/* The record; its lists (name -> texts, oldest first, in the order the
 * lists were made) are kept by the collection table under its key. */
typedef struct t_objectcollection {
    object ob;
    symbol *key;                 /* "<first>|<second>" */
    struct kiv_qelem *savetask;  /* saves every collection */
} t_objectcollection;

/* Class set-up: registers "objectcollection" and restores the collections
 * the simple preferences hold (when they are loaded). Later calls only
 * restore what is not restored yet. */
void objectcollection_initclass(void);

/* A new collection under the key of the two symbols (replacing none: use
 * lookup), or null. */
t_objectcollection *objectcollection_new(symbol *first, symbol *second);
void objectcollection_free(t_objectcollection *x);

/* The collection of the key, made when missing; null when it cannot be. */
t_objectcollection *objectcollection_lookup(symbol *first, symbol *second);

/* Adds text to the named list of the collection (first, second), made
 * when missing; when something was added the collection's save is set.
 * Null or empty text adds nothing. */
void objectcollection_addtext(symbol *first, symbol *second, symbol *listname, const char *text);

/* Adds a box's text to the list of the collection (first, the box's class
 * name). */
void objectcollection_addobject(symbol *first, symbol *listname, object *box);

/* The text of a box's text field, or null. */
const char *objectcollection_getboxtext(object *box);

/* Splits key at its first "|": 0 with the two symbols set, -1 (outputs
 * untouched) when the key holds no "|". */
long objectcollection_parsekey(symbol *key, symbol **first, symbol **second);

/* Appends text to the list (made when missing), dropping the oldest of a
 * "recent" list of OBJECTCOLLECTION_RECENT_MAX or more. 1 when added;
 * 0 for the empty symbol or a text the list holds already (it keeps its
 * place). */
long objectcollection_append_limited(t_objectcollection *x, symbol *listname, symbol *text);

/* 1 when text is not the empty symbol and not yet in list (an atom
 * array); else 0. */
long objectcollection_unique(object *list, symbol *text);

/* Stores every collection in the simple preferences, replacing what they
 * held under "objectcollection"; restore reads them back (saving nothing).
 * Nothing without simple preferences. */
void objectcollection_save(void);
void objectcollection_restore(void);

/* A copy of a list (oldest first) in a new array of symbols the caller
 * frees with sysmem_freeptr; count 0 and null when it is empty or
 * missing. */
void objectcollection_gettexts(symbol *first, symbol *second, symbol *listname, long *count,
                               symbol ***texts);

#ifdef __cplusplus
}
#endif

#endif
