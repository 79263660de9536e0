/*
 * The life of an object: allocation for a class, creation by namespace and
 * class name, the single free path with its fixed order of steps, the
 * object's own attributes and methods, and the value-of protocol.
 *
 * An object is valid from object_alloc until freeobject clears its magic
 * word. Objects are made and freed on any thread.
 */
#ifndef KIV_KERNEL_OBJECT_H
#define KIV_KERNEL_OBJECT_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set by the object box just before it makes the object it holds: the next
 * box-class allocation on the same thread stores the object bound to "#B"
 * in the new object and lowers the flag. One per thread: a box-class object
 * made on a worker thread (an expression compiled there) neither reads nor
 * lowers the main thread's flag. */
#ifdef __cplusplus
extern thread_local long g_jnewobj_fresh_poundb;
#else
extern _Thread_local long g_jnewobj_fresh_poundb;
#endif

/* Kernel start-up step (before it, allocations log "trying to do this too
 * early"): the kernel-wide message entries, the class namespaces, the
 * method-object class and the object maker. Main thread, once; 0 or -1. */
kiv_err obex_kernel_init(void);

/* A new object of the class (or of the class a superclass construction on
 * this thread asked for), header set, zero-filled unless the class says
 * not. Null for a null class or when memory fails. */
object *object_alloc(kivclass *c);

/* Zero-fills the object after its header up to the instance size. */
void object_zero_do(object *x);

/* Does nothing (kept for externals). */
void object_zero(object *x);

/* Finds the class (loading it when needed) and calls its constructor with
 * 8 pointer-size arguments. The new object; null when there is no such
 * class or it has no constructor. */
void *object_new_imp(symbol *name_space, symbol *classname, void *a1, void *a2,
                     void *a3, void *a4, void *a5, void *a6, void *a7, void *a8);

/* object_new_imp with up to 8 pointer-size arguments. */
void *object_new(symbol *name_space, symbol *classname, ...);

/* Creates an object from atoms through the object maker (conversion and
 * messages of typed dispatch). The new object or null. */
void *object_new_typed(symbol *name_space, symbol *classname, long ac, atom *av);

/* As object_new_typed; flag 1 gives a "stdargs" method every atom. */
void *object_new_typed_flags(symbol *name_space, symbol *classname, long ac, atom *av,
                             long flags);

/* The dictionary when the count is above 0 and the first atom is a
 * dictionary object; else null. */
object *object_dictionaryarg(long ac, atom *av);

/* -2 for a null object or one without message list; else freeobject, 0. */
kiv_err object_free(void *x);

/* Frees an object in a fixed order: reference given back, "willfree",
 * unregistration, free methods (subclass first, each method once), purges,
 * extension store, outlets and inlets, then the memory; every weak
 * reference to it reads null from then on. A free asked for while the same
 * object is already being freed (from its "willfree" or "free" notice or
 * its free method) does nothing. A null or already freed object is
 * reported ("freeobject: %lx: bad object") and left alone. Any thread; box
 * classes hold their scheduler's timer critical region while their free
 * methods run. */
void freeobject(void *x);

/* For a box-class object, enters its scheduler's timer critical region and
 * answers it; null otherwise. */
kiv_critical freeobject_lock_enter(object *x);

/* Non-zero while any freeobject is between unregistering and releasing
 * the extension store. */
long within_freeobject(void);

/* The object's "object_clone" answer, or null. */
object *object_clone(object *x);

/* The object's class; null for a null object. */
kivclass *object_class(void *x);

/* The class name; the empty symbol for a null object or one without class. */
symbol *object_classname(void *x);

/* True when the class name is the symbol; false for a null name. */
long object_classname_compare(void *x, symbol *name);

/* "getvalueof" with the two outs (count-and-array convention). -2 for a
 * null out. */
kiv_err object_getvalueof(void *x, long *ac, atom **av);

/* "setvalueof" with the atoms, then notifies "setvalueof". -2 for a zero
 * count or null atoms. */
kiv_err object_setvalueof(void *x, long ac, atom *av);

kiv_err object_getvalueof_ext(void *x, long *ac, atom **av, void *extra);
kiv_err object_setvalueof_ext(void *x, long ac, atom *av, void *extra);

/* One symbol atom "object (<classname>)", allocating the atom when *ac is
 * 0 or *av null (the caller frees it). 0; -2 for a null pointer. */
kiv_err object_getvalueof_default(void *x, long *ac, atom **av);

/* The value of an attribute by its getter (the held object's for an object
 * box). 0 or the getter's result; -1 for no attribute or no getter. */
kiv_err object_attr_getvalueof(void *x, symbol *name, long *ac, atom **av);

/* Adds an attribute of the object's own (the object's store owns it),
 * replacing and freeing one of the same name; notifies "attr_added". 0;
 * -2 for null or a nameless attribute; -1 when no table can be made. */
kiv_err object_addattr(void *x, object *attr);

/* Notifies "attr_deleted", then removes and frees the object's own
 * attribute (an unknown name answers 0). -2 for null; -1 without table. */
kiv_err object_deleteattr(void *x, symbol *name);

/* Removes the attribute without notifying or freeing it. */
kiv_err object_chuckattr(void *x, symbol *name);

/* Adds a method of the object's own (codes ended by 0, at most seven); its
 * class consults own methods first from then on. 0; -2 for null. */
kiv_err object_addmethod(void *x, method m, const char *name, ...);

/* Removes and frees the object's own method object. 0; -2 for null; -1
 * without own methods. object_chuckmethod does not free it. */
kiv_err object_deletemethod(void *x, symbol *s);
kiv_err object_chuckmethod(void *x, symbol *s);

/* Stores value under key in the table kept in the object's store under
 * extkey, making the table first; the table owns the value. 0; -2 for
 * any null; -1 when no table can be made. */
kiv_err object_sticky(void *x, symbol *extkey, symbol *key, object *value);

/* The calling thread's inheritance slot: the class a superclass
 * construction must allocate instead of its base. */
kivclass *class_inheritance_stack_get(void);
void class_inheritance_stack_set(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
