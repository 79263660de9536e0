/*
 * Services of modules not built yet that classes, dispatch and the object
 * lifecycle call: the registry, attributes, schedulers, dictionaries and
 * outlet sends. Each is declared with its final name and signature and
 * answers as if the module had nothing to say (nothing registered, no
 * attributes, one global scheduler, no dictionaries, no connections).
 *
 * The answers live in kernel/<module>_standin.cpp; when a module lands, its
 * stand-in file is deleted and its declarations here move to (or are
 * replaced by an include of) the module's own header.
 */
#ifndef KIV_KERNEL_STANDIN_H
#define KIV_KERNEL_STANDIN_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- registry (kernel/registry_standin.cpp) ---- */

/* Gives back one reference of the object: 1 when it may be freed now, 0
 * while other references remain. Stand-in: always 1. */
long object_release_canfree(object *x);

/* Ends the object's registration: 0 when it is no longer registered, -1
 * while others still hold it. Stand-in: 0 (nothing is registered). */
kiv_err object_unregister(object *x);

/* The object registered under the name in the namespace, or null.
 * Stand-in: null. */
object *object_findregistered(symbol *name_space, symbol *name);

/* Splits an "obj:namespace:name" symbol naming a registered object: 0 and
 * both outs set, else -1 with both outs null. Stand-in: -1. */
kiv_err reg_object_singlesym_split(symbol *s, symbol **name_space, symbol **name);

/* Detaches a client from a registered object: 0, or -1 when the object is
 * not registered. Stand-in: -1. */
kiv_err object_detach_byptr(object *client, object *registered);

/* Sends a notification from a valid sender: its own "notify" method first
 * when it autostimulates (extension flag 1), then, for a box class that is
 * not an interface class, the sender's "#B" box notifies in turn. 0; -1 for
 * an invalid sender. Stand-in: no client tables exist yet. Any thread. */
kiv_err object_notify(object *x, symbol *msg, void *data);

/* The reference count of the object's registry entry; 0 when it has none.
 * (Registry internals: the free path skips "willfree" at 2 or more.) */
long object_registry_refcount(object *x);

/* ---- attributes (kernel/attr_standin.cpp) ---- */

/* The accessor for a selector naming an attribute of the object (a "get"
 * selector sets *get), or 0. Stand-in: 0, outs untouched. */
method object_attr_method(object *x, symbol *sel, object **attr, long *get);

/* The attribute of that name of the object or its class, or null.
 * Stand-in: null. */
object *object_attr_get(object *x, symbol *name);

/* The object the attribute accessors act on (the class's "attr_gettarget"
 * answer, else the object). Stand-in: the object. */
object *object_attr_gettarget(object *x, symbol *name);

/* The index of the first atom that is a symbol beginning with "@"; the
 * count when there is none. Stand-in: the count. */
long attr_args_offset(short ac, atom *av);

/* Handler of "get<attribute>" messages. Stand-in: does nothing, 0. */
kiv_err object_attr_getdump(object *x, symbol *sel, long ac, atom *av);

/* Handler of messages naming a settable attribute. Stand-in: -1. */
kiv_err object_attr_setvalueof(object *x, symbol *name, long ac, atom *av);

/* Adds an attribute made from text to the object. Stand-in: -1 (no
 * attribute can be made). */
kiv_err object_addattr_parse(object *x, const char *name, const char *type,
                             long flags, const char *parse);

/* ---- schedulers (kernel/sched_standin.cpp) ---- */

/* The scheduler an object's clocks run on; never null. Stand-in: the one
 * global scheduler for every object. */
object *scheduler_fromobject(object *x);

/* The global scheduler. */
object *scheduler_getglobal(void *ignored);

/* The timer critical region of a scheduler. Stand-in: null, which names
 * the global timer critical region. */
kiv_critical scheduler_get_timer_critical(object *s);

/* Removes the object's clocks from a scheduler. Stand-in: nothing. */
void scheduler_purgeclocks(object *s, object *owner);

/* Removes the object's queue elements. Stand-in: nothing. */
void sched_purgeqelems(object *owner);

/* The owner field of a scheduler (the object whose freeing frees it), or
 * null. Stand-in: null. */
object *scheduler_owner_get(object *s);

/* ---- dictionaries (kernel/dict_standin.cpp) ---- */

/* The creation dictionary of a dictionary-constructor class (null without
 * one); *made is set to 1 when it was made here. Stand-in: null. */
object *object_dictionary_fromnewargs(object *patcher, kivclass *c, long ac,
                                      atom *av, long flags, char *made);

/* A read-only clone of the class's prototype dictionary. Stand-in: null. */
object *class_cloneprototype(kivclass *c);

/* Adds the attribute's default to the class's prototype dictionary.
 * Stand-in: nothing, 0. */
long class_attr_prototype_cb(object *attr, kivclass *c);

/* ---- outlet sends (kernel/outlet_standin.cpp) ---- */

/* Sends a message through an outlet. Stand-in: sends nothing, null. */
void *outlet_anything(void *outlet, symbol *s, short ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
