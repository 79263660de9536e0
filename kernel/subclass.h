/*
 * Single inheritance between classes (subclassing, super and this calls,
 * construction through the base class), and small kernel entry points:
 * symbol sorting and quote stripping, class flag queries, the purge flags
 * of an object's extension data and touching an attribute.
 *
 * The running class of a super call is kept per object and per thread, so
 * super calls on one object from two threads do not disturb each other.
 */
#ifndef KIV_KERNEL_SUBCLASS_H
#define KIV_KERNEL_SUBCLASS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* object_attr_touch_parse reads at most this many atoms from its text. */
#define OBJECT_ATTR_TOUCH_ATOMS_MAX 256

/* ---- inheritance ---- */

/* Makes derived (made with class_new, not yet registered) a subclass of
 * base: it takes base's tiny, no-inlet and class flags and extension
 * offset, base's constructor and free method where it has none, copies of
 * base's methods (with their method attributes) and clones of base's class
 * attributes. Methods and attributes added to derived afterwards replace
 * the copies. 0. Main thread, while classes are set up. */
kiv_err class_subclass(kivclass *base, kivclass *derived);

/* Calls the base class's version of the method for s, the base being the
 * superclass of the class now running for x on this thread (x's own class
 * outside any super call). The method's result; null after the object
 * error "object_super_method: no super class or method for %s". Up to 8
 * pointer-size arguments. */
void *object_super_method(object *x, symbol *s, ...);
void *object_super_method_imp(object *x, symbol *s, void *a1, void *a2, void *a3, void *a4,
                              void *a5, void *a6, void *a7, void *a8);

/* Calls the version of the class now running for x (inside a base method
 * reached by a super call: the base's own version). Null after the object
 * error "object_this_method: no method for %s". */
void *object_this_method(object *x, symbol *s, ...);
void *object_this_method_imp(object *x, symbol *s, void *a1, void *a2, void *a3, void *a4,
                             void *a5, void *a6, void *a7, void *a8);

/* Runs the constructor of derived's base class so that it allocates an
 * instance of derived (or of a class further down that is being built on
 * this thread). The object it made; null without base or constructor. */
void *class_super_construct(kivclass *derived, ...);
void *class_super_construct_imp(kivclass *derived, void *a1, void *a2, void *a3, void *a4,
                                void *a5, void *a6, void *a7, void *a8);

/* Records c as the class running for x on this thread (null: none). */
void object_class_stack_set(object *x, kivclass *c);

/* The class recorded for x on this thread, or null. */
kivclass *object_class_stack_get(object *x);

/* ---- attributes set by a typed method ---- */

/* Setter of attributes whose value is set by a typed method: calls the
 * method object held by the attribute's own attribute "typedfun" with the
 * atoms. 0 (also after the error "attr_typedfun_set: no method object");
 * -2 for a null attribute. */
kiv_err attr_typedfun_set(object *x, object *attr, long ac, atom *av);

/* Notifies "attr_modified" with the attribute as data without changing
 * it: the notification's result; -1 when x has no such attribute. */
kiv_err object_attr_touch(object *x, symbol *name);

/* Touches every attribute named by a symbol of the text. 0; -1 for null. */
kiv_err object_attr_touch_parse(object *x, const char *text);

/* ---- posting a symbol ---- */

/* Post the symbol's name (as plain text, never a format) as an error or a
 * normal line for the object, on the main thread. */
void error_sym(object *x, symbol *s);
void post_sym(object *x, symbol *s);

/* ---- symbols ---- */

/* 1 when a's name sorts before or equal to b's in byte order, else 0. */
long symbol_compare(symbol *a, symbol *b);

/* Sorts the symbols in place into ascending byte order of their names.
 * 0; -1 when the list cannot be made. */
kiv_err symbolarray_sort(long ac, symbol **av);

/* The symbol of the text between a leading and a trailing double quote;
 * else s itself. */
symbol *symbol_stripquotes(symbol *s);

/* ---- class flags ---- */

long class_is_box(kivclass *c);   /* flag 0x1; 0 for null */
long class_is_ui(kivclass *c);    /* flag 0x10; 0 for null */
void class_set_ui(kivclass *c);

/* ---- extension flags ---- */

/* The flags word of x's extension data, or 0. */
long object_obex_flags_get(object *x);

/* Set or clear "owns clocks" (0x10) and "owns queue elements" (0x20),
 * making the extension data. 0; -1 when x can have none. */
kiv_err object_obex_needsschedpurge_set(object *x, long flag);
kiv_err object_obex_needsqueuepurge_set(object *x, long flag);

/* "Posted to the console" (0x40): get (0 without extension data); set only
 * when extension data exists (-1 otherwise). */
long object_obex_needsconsolepurge_get(object *x);
kiv_err object_obex_needsconsolepurge_set(object *x, long flag);

/* Retired: posts the warning "object_obex_quickref obsolete". */
void object_obex_quickref(object *x);

#ifdef __cplusplus
}
#endif

#endif
