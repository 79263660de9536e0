/*
 * Attribute states: per-object marks the editor and the inspector put on
 * attributes (disabled, invisible, frozen), the obsolete accessor stubs
 * that let retired attributes and messages still be declared, and the
 * substitution of a patcher's arguments into atoms.
 *
 * Disabled marks live in the object's extension store under
 * "disabledattrs" (a table of attribute name -> 1 or 0). Invisible and
 * frozen marks are attributes of the attribute ("invisible", "frozen" of
 * type "char", "freezevalue" of type "atom"); they are kept on the
 * object's own copy of the attribute, made on the first mark, so that
 * marking one object never marks the other objects of its class.
 *
 * Main thread (the editor and the inspector call these); nothing here
 * takes a lock of its own.
 */
#ifndef KIV_KERNEL_ATTRSTATE_H
#define KIV_KERNEL_ATTRSTATE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of an object's "disabledattrs" table: an object disables few of
 * its attributes. */
#define ATTRSTATE_DISABLED_SLOTS 3

/* ---- disabled ---- */

/* 1 when the attribute is disabled for the object, else 0. The object's
 * "disabledattrs" table decides when it has one (a name never marked
 * answers 0); an interface object without a table uses the table of the
 * object its box holds; without any table the attribute's own attribute
 * "disabled" decides. 0 for a null object or name. */
long object_attr_getdisabled(object *x, symbol *attrname);

/* Marks the attribute disabled (non-zero) or enabled (0) for this object
 * alone, making its "disabledattrs" table first, and notifies
 * "attr_setdisabled" with the attribute object as data. 0; -1 when the
 * object has no such attribute or the table cannot be made. */
kiv_err object_attr_setdisabled(object *x, symbol *attrname, long way);

/* ---- invisible ---- */

/* Sets the attribute's "invisible" to way (adding it, type "char", when
 * missing) and notifies "attr_setinvisible" with the attribute object. 0;
 * -1 when the object has no such attribute. */
kiv_err object_attr_setinvisible(object *x, symbol *attrname, long way);

/* ---- frozen ---- */

/* Freezes (non-zero) or unfreezes (0) the attribute. Freezing stores the
 * current value in "freezevalue" (type "atom") and sets "frozen"; freezing
 * again replaces the stored value; unfreezing clears "frozen" and keeps
 * the stored value. Notifies "attr_freeze" with the attribute object. 0;
 * -1 when the object has no such attribute, and when an attribute that
 * was never frozen is unfrozen (nothing is notified then). */
kiv_err object_attr_freeze(object *x, symbol *attrname, long way);

/* 1 when the attribute's "frozen" is non-zero, else 0. */
long object_attr_frozen(object *x, symbol *attrname);

/* The stored "freezevalue" when the attribute is frozen; otherwise -1 when
 * frozenonly is set, else the current value (object_attr_getvalueof).
 * Count-and-array convention. The fetch's result. */
kiv_err object_attr_getvalueof_frozen(object *x, symbol *attrname, long frozenonly, long *ac,
                                      atom **av);

/* ---- patcher arguments ---- */

/* Replaces "#<digit>" placeholders among the atoms, in place, by the
 * arguments of the patcher that holds the object (its "#P" entry, whose
 * attribute "arguments" gives the values), passing the two flags on to
 * atom_replacearg as its keep-unfilled and keep-string flags. 0; -1 when
 * the object has no patcher. */
kiv_err object_replaceargs(object *x, long ac, atom *av, long keep_unfilled, long keep_string);

/* ---- obsolete stubs ---- */

/* A getter for retired attributes: count 0, atoms null. 0. */
kiv_err object_attr_obsolete_getter(object *x, object *attr, long *ac, atom **av);

/* A setter for retired attributes: does nothing. 0. */
kiv_err object_attr_obsolete_setter(object *x, object *attr, long ac, atom *av);

/* A method for retired messages: does nothing. */
void object_method_obsolete(object *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
