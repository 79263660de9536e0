/*
 * Typed dispatch and direct calls: how a message reaches an object.
 *
 * typedmess carries a selector and atoms; the receiver's method is found by
 * selector and the atoms are checked against, and converted to, its
 * argument codes before it is called. object_method carries up to eight
 * pointer-size arguments that are handed on unchanged.
 *
 * Dispatch takes no lock and runs on the caller's thread; it only reads
 * class records and tables that are read-only after registration and the
 * object's own extension tables.
 */
#ifndef KIV_KERNEL_DISPATCH_H
#define KIV_KERNEL_DISPATCH_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The class word of objects of the matrix-processing library ("VRT!"). */
#define KIV_VRT_CLASS_WORD ((int64_t)0x56525421)

/* Typed calls convert into a stack list of this many atoms: at most seven
 * codes, each of which may add one atom. */
#define KIV_TYPED_ATOMS_MAX 10

/* Kernel-wide entries handed out by lookups (filled by class_init):
 * "nonmethod" (method_false), "free" (object_free), and the attribute
 * messages "g_mess_attr_getdump" and "g_mess_attr_setvalueof" (code 8). */
extern messlist *mess_nonmethod;
extern messlist *mess_freemethod;
extern messlist *g_mess_attr_getdump;
extern messlist *g_mess_attr_set;

/* The object maker: the legacy object whose message list holds the
 * constructors of built-in legacy classes; messages to it call their
 * method without an object and leave the result in g_kiv_newest (only
 * calls on the main thread write the slot). */
extern object *g_kiv_qnewobj;
extern object *g_kiv_newest;

/* ---- typed dispatch ---- */

/* Sends a selector with atoms. The method's result; null when no method
 * was found or the arguments were refused (after posting why). */
void *typedmess(object *x, symbol *s, short ac, atom *av);

/* The entry to call for a selector, or null after the message of a miss
 * ("doesn't understand"). With exact set, "anything" is not tried. */
messlist *typedmess_lookup(object *x, symbol *s, long exact);

/* Calls an entry found by typedmess_lookup. The method's result or null. */
void *typedmess_fun(object *x, messlist *m, symbol *s, short ac, atom *av);

/* Checks atoms against an entry's codes and converts them into outv (room
 * for KIV_TYPED_ATOMS_MAX atoms). 0 fits; -1 bad arguments; -2 extra
 * arguments (the fitting ones converted); -3 missing arguments. */
long typedmess_checkandconverttypes(messlist *m, long ac, atom *av, long *outc, atom *outv);

/* Calls a constructor with converted atoms and no object. Integer-class
 * atoms go as pointer-size integers, floats as doubles; combinations of 1
 * to 4 atoms of any kind, 5 to 8 integer-class atoms. Otherwise posts
 * "unknown argument combination" and answers null. */
void *funcall(method m, symbol *s, long ac, atom *av);

/* The same with the object first. */
void *ob_funcall(method m, void *x, symbol *s, long ac, atom *av);

/* Typed call by name; a null selector takes the first atom when it is a
 * symbol, else "list". 0; -1 for an invalid object, no method or a code-9
 * method; the method's result for a code-14 method given rv. rv, when
 * given, is cleared first. */
long object_method_typed(void *x, symbol *s, long ac, atom *av, atom *rv);

/* As object_method_typed for an entry already found. */
long object_method_typedfun(void *x, messlist *m, symbol *s, long ac, atom *av, atom *rv);

/* ---- direct calls ---- */

/* Calls the method for a selector with 8 pointer-size arguments, falling
 * back to attribute accessors, a "decorator" delegate and the default
 * "getvalueof"; legacy objects are freed by "free". The method's result;
 * 0 when nothing answered (no message for a valid kernel object). */
void *object_method_imp(void *x, symbol *s, void *a1, void *a2, void *a3, void *a4,
                        void *a5, void *a6, void *a7, void *a8);

/* object_method_imp with up to 8 pointer-size arguments (pass integers as
 * pointer-size values, never as int). */
void *object_method(void *x, symbol *s, ...);

/* The object's entry for a selector; mess_freemethod for "free";
 * mess_nonmethod for a null object or one without message list, or for a
 * miss in a class with per-object methods first; else null on a miss. */
messlist *object_mess(object *x, symbol *s);

/* As object_mess for a class (per-object methods not consulted). */
messlist *class_mess(kivclass *c, symbol *s);

/* The entry in the class's method cache (above CLASS_MESSAGES_SCANNED
 * messages), else by scanning its list; null when absent. */
messlist *class_fastmess(kivclass *c, symbol *s);

/* The method object from the object's own "methods", else the class's
 * method cache; null. */
object *object_getmethod_object(object *x, symbol *s);

/* The function for a selector (class method, else attribute accessor;
 * legacy objects through zgetfn); method_false for a null object. */
method object_getmethod(void *x, symbol *s);

/* The function object_method would call, or nullfn after a warning for
 * what it refuses (attribute accessors, the default "getvalueof"). */
method object_method_direct_getmethod(object *x, symbol *s);

/* The object object_method would reach: the "decorator" delegate when the
 * selector is neither an attribute accessor nor the object's own method. */
void *object_method_direct_getobject(object *x, symbol *s);

/* Method lookups: getfn posts for a corrupt object or a missing method and
 * answers nullfn; egetfn answers nullfn silently for a missing method;
 * zgetfn answers 0. getfn_shared is the lookup under the three. */
method getfn(object *x, symbol *s);
method egetfn(object *x, symbol *s);
method zgetfn(object *x, symbol *s);
method getfn_shared(object *x, symbol *s);

/* The entry of the object's own message list with that name, or null. */
messlist *getml(object *x, symbol *s);

/* The do-nothing method: answers null. */
void *nullfn(void);

/* True once the matrix-library functions are resolved from the object
 * bound to "vortil". Any thread. */
long obex_vrt_init(void);

#ifdef __cplusplus
}
#endif

#endif
