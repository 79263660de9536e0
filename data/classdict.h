/*
 * Dictionaries of classes, attributes and boxes: the dictionary of default
 * attribute values every class may carry (its prototype), single
 * attributes read from and written to dictionaries, the dictionary of a
 * box made from the text typed into an object box, and the creation of
 * boxes in a patcher from such dictionaries.
 *
 * A patcher receives a box as a dictionary whose only entry "box" holds
 * the box's own dictionary ("kivclass" names the class, "text" holds the
 * typed text) and answers the message "newobject" with the new object.
 *
 * Results are 0 for success and -1 for failure unless said otherwise.
 * Class prototypes are read-only dictionaries (their containers take no
 * lock): they are filled while classes register and read on the main
 * thread.
 */
#ifndef KIV_DATA_CLASSDICT_H
#define KIV_DATA_CLASSDICT_H

#include <stdarg.h>

#include "kernel/kivtypes.h"
#include "data/dictionary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the text buffers of dictionary_fromboxtext and
 * newobject_sprintf, as those of dictionary_sprintf. */
#define CLASSDICT_TEXT_SIZE 4096

/* ------------------------------------------------------ class prototypes */

/* The class's prototype dictionary, kept in its extras under "prototype"
 * and owned by the class: made empty and read-only on the first request.
 * Null for a null class or when memory fails. */
_dictionary *dictionary_prototypefromclass(kivclass *c);

/* A read-only clone of the class's prototype (the caller frees it); null
 * for a null class or when memory fails. */
object *class_cloneprototype(kivclass *c);

/* Enters an attribute's default in its class's prototype: the value of the
 * attribute's own attribute "default", else of "defaultname" (then the
 * attribute is also registered with the object defaults through the
 * defaults_register hook), under the attribute's name. Attributes with
 * neither are left out. 0. Called by class registration. */
long class_attr_prototype_cb(object *attr, kivclass *c);

/* The creation dictionary of a dictionary-constructor class, from the
 * patcher being built (or null), the class and the creation atoms. A
 * dictionary as first atom is used as given, completed with the class's
 * defaults (dictionary_copyunique_defaults) and consumed. Otherwise the
 * patcher's "getoverriddenprototype" answer is cloned, or the class
 * prototype is cloned and the patcher entered under "#P" (not owned);
 * *made is then set to 1 and the caller frees the dictionary. Remaining
 * atoms go to the class's "stdargs" method, then their "@name value"
 * runs into the dictionary. Null when no dictionary can be made. */
object *object_dictionary_fromnewargs(object *patcher, kivclass *c, long ac, atom *av,
                                      long flags, char *made);

/* ------------------------------------------------ attributes and entries */

/* dictionary_appendattribute_frozen with frozen 0. */
kiv_err dictionary_appendattribute(_dictionary *d, symbol *key, symbol *attrname, object *x);

/* Stores the object's value of the attribute under the key: its current
 * value, or with frozen non-zero its frozen value when the attribute is
 * frozen. One atom of an attribute that is not an array attribute is
 * stored as that atom with entry flags 1 (an object it holds stays the
 * attribute's); several (or an array attribute's) as a new atom array
 * that does not own their objects. -1 when the object has no such
 * attribute; an attribute without atoms stores nothing and gives 0 or the
 * getter's error. */
kiv_err dictionary_appendattribute_frozen(_dictionary *d, symbol *key, symbol *attrname,
                                          long frozen, object *x);

/* Sets the object's attribute from the key's atoms (object_attr_setvalueof),
 * taking them from the class prototype when the dictionary is null or
 * lacks the key. The setter's result; -1 when neither has the key. */
kiv_err dictionary_getattribute(_dictionary *d, symbol *key, symbol *attrname, object *x);

/* Appends the class's default attribute values for every key dst lacks.
 * The defaults are the class prototype's, or those of the "defaults"
 * object of the patcher being built ("createoverridenprototype"); while a
 * patcher of the older interface loads, an attribute's "legacydefault"
 * takes their place. Object values are cloned (a value that cannot be is
 * reported on the system log and left out). 0; -1 for null arguments. */
kiv_err dictionary_copyunique_defaults(_dictionary *dst, kivclass *c);

/* The per-entry function of dictionary_copyunique_defaults, for
 * dictionary_funall; arg is that call's private state. 0. */
long dictionary_copyunique_defaults_cb(_dictionary_entry *entry, void *arg);

/* Sets one attribute of the object from a dictionary of foreign keys: the
 * key equal to the attribute name (when the attribute has "fill", every
 * other key beginning with the name sets the attribute it names), else the first
 * key in table order whose atoms have the shape of the current value
 * (style "onoff": one integer of at most 1; style "rgba": four numbers of
 * at most 1.0, the first a float; else the same count and types, integers
 * and floats alike). object_attr_setvalueof's result; -1 when nothing
 * matched. */
kiv_err dictionary_applyattributes(_dictionary *d, object *x, symbol *attrname);

/* Replaces argument markers ("#1".. with marker '#', dollar atoms with
 * '$') in the key's atoms in place by the arguments (atom_replacearg;
 * keep_unmatched keeps markers beyond argc). Arguments count from 1:
 * "#1" takes argv[0], "#n" argv[n-1]; "#0" is left as it is. 1 when the value changed:
 * *oldcount and *oldatoms then hold a copy of the old atoms, text objects
 * shown as symbols, that the caller frees with sysmem_freeptr. 0 when
 * nothing changed, the key is missing or an out-argument is null (the
 * outs are then 0 and null). */
long dictionary_replaceargs(_dictionary *d, symbol *key, long argc, atom *argv, char marker,
                            long keep_unmatched, long *oldcount, atom **oldatoms);

/* ------------------------------------------------------------------ boxes */

/* The dictionary of a box for text typed into an object box: text
 * beginning with "newobj" is read as attribute text after "@kivclass ";
 * any other text becomes "kivclass" newobj and "text" holding the text
 * (double quotes and backslashes kept; a text beginning with "@" too). Text that does not fit in
 * CLASSDICT_TEXT_SIZE bytes is cut at a character boundary. Null only
 * when no dictionary can be made. */
_dictionary *dictionary_fromboxtext(const char *text);

/* Sends the patcher "newobject" with one object atom holding the
 * dictionary (which stays the caller's) and answers the object the
 * patcher answers, or null. */
object *newobject_fromdictionary(object *patcher, _dictionary *d);

/* dictionary_fromboxtext wrapped as the entry "box" of a new dictionary,
 * then newobject_fromdictionary; the dictionaries are freed once the
 * patcher has answered. The new object or null. */
object *newobject_fromboxtext(object *patcher, const char *text);

/* Formats attribute text into CLASSDICT_TEXT_SIZE bytes (the "C" numeric
 * locale; longer output is cut), then as newobject_fromboxtext with
 * dictionary_fromtext. */
object *newobject_sprintf(object *patcher, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
