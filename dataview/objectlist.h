/*
 * The object list: the objects one inspector inspects together, in order.
 * It finds the attributes they share, sets, adds and removes an attribute
 * on all of them, attaches a client to all of them and answers the
 * inspector's questions about an attribute across the list.
 *
 * Members are held weakly: a member that is freed drops out of the list at
 * the next call (it never compares equal to a new object made at the same
 * address), so a list can outlive what it names without being read
 * through a stale pointer.
 *
 * Objects reach an inspector box through its "inspectees" as tokens, never
 * as addresses: objectlist_token hands out a token for a live object, and
 * objectlist_new_fromatoms with the token flag redeems it, once. An
 * integer nobody was handed, or one already redeemed, names nothing. This
 * way a patcher file holding an inspector box names no object at all.
 *
 * Main thread.
 */
#ifndef KIV_DATAVIEW_OBJECTLIST_H
#define KIV_DATAVIEW_OBJECTLIST_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _objectlist objectlist;
struct _jpatchercontroller;
struct _dictionary;

/* ---- tokens ---- */

/* A token that names the live object for one later objectlist_new_fromatoms
 * with the token flag; 0 for a null object or when memory fails. Tokens
 * are never reused and name nothing once redeemed or once the object is
 * freed. */
atom_long objectlist_token(object *x);

/* Tokens of the objects as integer atoms, written into tokens (count of
 * them). 0; -1 for null arguments or an object that has no token. */
kiv_err objectlist_tokens(long count, object **objects, atom *tokens);

/* ---- making and reading ---- */

/* A list of count objects copied from the array (null members skipped),
 * or an empty list for a null array. Free with object_free. Null when
 * memory fails. */
objectlist *objectlist_new(long count, object **objects);

/* A list from atoms: with tokens set, integer atoms redeemed as tokens
 * (objectlist_token; an unknown or spent token is dropped); otherwise
 * object atoms (others dropped). Never null unless memory fails. */
objectlist *objectlist_new_fromatoms(long count, atom *atoms, long tokens);

/* The live objects as a new array of object atoms (free with
 * sysmem_freeptr; null for an empty list). 0; -1 for null arguments. */
kiv_err objectlist_toatoms(objectlist *x, long *count, atom **atoms);

/* The objects that the list's boxes hold (an interface object's box is
 * the object itself), as a new list. Members that are no boxes are kept
 * as they are. */
objectlist *objectlist_fromboxobjectlist(objectlist *x);

long objectlist_count(objectlist *x);
object *objectlist_getfirst(objectlist *x);
/* The live object at index, or null. */
object *objectlist_getnth(objectlist *x, long index);

/* ---- comparing ---- */

long objectlist_same(objectlist *a, objectlist *b);
long objectlist_atom_sameobjects(objectlist *x, long count, atom *atoms);
long objectlist_matchlist(objectlist *x, long count, object **objects);
long objectlist_contains(objectlist *x, object *o);
long objectlist_sameclass(objectlist *x);
symbol *objectlist_classname(objectlist *x);

/* Removes the last occurrence of the object, keeping the others' order. */
void objectlist_remove(objectlist *x, object *o);

/* ---- clients and notifications ---- */

/* Attaches the client to every object (registering an object in "box"
 * first when it is not registered); detaches it again. */
void objectlist_attach(objectlist *x, object *client);
void objectlist_detach(objectlist *x, object *client);
void objectlist_notify(objectlist *x, symbol *msg, void *data);
/* Reveals the objects in their patchers with a flash. */
void objectlist_show(objectlist *x);
/* Redraws a patcher as a patcher, a cord by telling it that it changed,
 * anything else as a box. */
void objectlist_redraw(objectlist *x);

/* ---- attributes ---- */

/* The names of the attributes every object has and shows, in the first
 * object's order; with more than one object, attributes marked unique are
 * left out. *names is a new array (sysmem_freeptr; null for none). */
void objectlist_getcommonboxattributes(objectlist *x, long *count, symbol ***names);
/* The inspectable attribute names of the first object when all objects
 * are of one class that is not a patcher, else none. */
void objectlist_getcommonobjattributes(objectlist *x, long *count, symbol ***names);

/* Sets the attribute on every object directly (a patcher through its
 * editing controller's undoable patcher-attribute change). */
void objectlist_attr_setvalueof(objectlist *x, symbol *name, long count, atom *atoms);
/* One undoable change of the attribute on all objects through the
 * controller; a single dictionary atom sets "<name>_<key>" per entry.
 * Nothing for an empty list or a null controller. */
void objectlist_setattr(objectlist *x, symbol *name, struct _jpatchercontroller *c, long count,
                        atom *atoms);
/* Applies the dictionary's entry for the name to every object, as one
 * undo step "pasteattr" when the first object's patcher has a controller.
 * 0; -1 when the dictionary has no such entry (nothing changes). */
kiv_err objectlist_apply(objectlist *x, symbol *name, struct _dictionary *d);

/* Every object gets a new attribute (marked "instanceattr" 1) set to the
 * atoms; the first object's new attribute object is answered. */
object *objectlist_addattr(objectlist *x, symbol *name, symbol *type, long flags, long count,
                           atom *atoms);
void objectlist_deleteattr(objectlist *x, symbol *name);
void objectlist_freeze(objectlist *x, symbol *name, long way);
void objectlist_attr_setunits(objectlist *x, symbol *name, symbol *units);
/* The first object's "enumenabled" values (a new array, or none). */
void objectlist_attr_getenumenabled(objectlist *x, symbol *name, long *count, atom **atoms);

long objectlist_attr_anyfrozen(objectlist *x, symbol *name);
long objectlist_attr_anyfrozen_deviating(objectlist *x, symbol *name);
long objectlist_attr_hasnameddefault_deviating(objectlist *x, symbol *name);
long objectlist_attr_allbasic(objectlist *x, symbol *name);
long objectlist_attr_alljboxattr(objectlist *x, symbol *name);
long objectlist_attr_allsaveable(objectlist *x, symbol *name);

/* ---- names and tabs ---- */

/* The objects' common name for a window title: a "helpname" answer or the
 * class name (of the held object when held is set and the box does not
 * inspect itself). Different names: the empty symbol for a sidebar, else
 * "multiple objects". */
symbol *objectlist_objectname(objectlist *x, long held, long sidebar);

/* Remembers the tab for the objects' class (when they share one) and, for
 * a single object, in its extension store under "inspector_tab". */
void objectlist_savetabpreference(objectlist *x, symbol *tab);
/* The tab remembered for a class, or null. */
symbol *objectlist_classtab(symbol *classname);
/* The tab an object keeps in its extension store, or null (only the
 * wrapper objectlist_savetabpreference writes counts). */
symbol *objectlist_objecttab(object *o);

#ifdef __cplusplus
}
#endif

#endif
