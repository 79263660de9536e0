/*
 * Classes and message lists: making a class record, adding its methods,
 * attributes and extras, registering it by name in a class namespace
 * ("box" for classes that can stand in patcher boxes, "nobox" for the
 * rest) and finding it again.
 *
 * Classes are made and registered at start-up or while an external loads,
 * before objects of them exist; registration makes their tables read-only
 * and from then on any thread may read them without a lock.
 */
#ifndef KIV_KERNEL_CLASS_H
#define KIV_KERNEL_CLASS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message entries hold 8 code bytes; the last is always the end code. */
#define CLASS_CODES_MAX 7

/* Lookups scan the message list up to this many messages and use the
 * hashed method cache above it (the cache costs more than a short scan). */
#define CLASS_MESSAGES_SCANNED 20

/* The kernel's debug switch: off by default; on, class registration posts
 * a trace. Set by the application object's "debug" message. */
extern short g_kiv_debug; /* 16-bit, as externals see it */

/* Kernel start-up step: builds the kernel-wide message entries and the
 * class namespace table. 0, or -1 after posting "couldn't make class
 * namespace". Main thread, once; later calls answer 0. */
kiv_err class_init(void);

/* ---- making and defining ---- */

/* A new class named by the text, with its constructor, free method (either
 * may be null), instance size in bytes (header included), a menu function
 * kept as given and the constructor's argument codes: the first code, then
 * further codes ended by 0 (at most six; 8, 9 and 14 end the list). Its
 * message list holds only "classname". Null when memory fails. */
kivclass *class_new(const char *name, method mnew, method mfree, long size,
                    method mmenu, int type, ...);

/* Frees a class that was never registered: its message list, attribute and
 * extras tables (with what they own) and the record. 0; -2 for null. */
kiv_err class_free(kivclass *c);

/* Adds (or replaces) a method: function, selector text, argument codes
 * ended by 0 (a seventh code is kept and reported as a bug, later ones are
 * not read). Also makes its method object. 0; -2 for a null class. */
kiv_err class_addmethod(kivclass *c, method m, const char *name, ...);

/* Adds an attribute object under its own name ("getname"), replacing and
 * freeing one of the same name; the class owns it. 0; -2 for a null class
 * or attribute or an attribute without a name; -1 when the table cannot be
 * made. */
kiv_err class_addattr(kivclass *c, object *attr);

/* Stores an adornment under its own class name. 0; -2 when null or the
 * table cannot be made. */
kiv_err class_addadornment(kivclass *c, object *o);

/* The adornment stored under a class name, or null. */
void *class_adornment_get(kivclass *c, symbol *classname);

/* Stores a typed wrapper {name, function, codes} for a code-9 method of the
 * same name; the table owns the entry. 0; -2 for a null class or when the
 * table cannot be made. */
kiv_err class_addtypedwrapper(kivclass *c, method m, const char *name, ...);

/* The class's typed wrapper of that name, or null. */
messlist *class_typedwrapper_get(kivclass *c, symbol *name);

/* The typed wrapper for an object: its own (classes with per-object
 * methods first) or its class's; null for a null object or name. */
messlist *object_typedwrapper_get(object *x, symbol *name);

/* The extra stored under the key, or null. */
void *class_extra_lookup(kivclass *c, symbol *key);

/* Stores an extra with hash-table flags 0 (the class owns the object). */
kiv_err class_extra_store(kivclass *c, symbol *key, void *value);

/* Stores an extra with the given hash-table ownership flags. 0; -2 for a
 * null class, key or value; -1 when the table cannot be made. */
kiv_err class_extra_storeflags(kivclass *c, symbol *key, void *value, long flags);

/* Stores value under key in the extra table named by extrakey, making the
 * table first; the table owns the value. 0; -2 for any null; -1 when no
 * table can be made. */
kiv_err class_sticky(kivclass *c, symbol *extrakey, symbol *key, object *value);

/* A null key or "all" deletes the whole extra named by extrakey; any other
 * key deletes that key from it (-1 when the extra does not exist). */
kiv_err class_sticky_clear(kivclass *c, symbol *extrakey, symbol *key);

void class_obexoffset_set(kivclass *c, long offset);
long class_obexoffset_get(kivclass *c);   /* 0 for null */

symbol *class_nameget(kivclass *c);

/* The standard methods answering true and false. */
long method_true(void *x);
long method_false(void *x);

/* For every entry of a non-empty table of attributes, adds a clone of the
 * attribute to the object ("object_clone", then object_addattr). 0. */
long object_attrhash_apply(object *x, struct _hashtab *attrs);

/* ---- queries ---- */

/* object_free for "free"; the method of the class's entry; method_false
 * when there is none. */
method class_method(kivclass *c, symbol *sel);

/* The method object in the class's method cache, or null (no cache before
 * registration). */
object *class_getmethod_object(kivclass *c, symbol *sel);

/* The class attribute of that name, or null. */
object *class_attr_get(kivclass *c, symbol *name);

/* For "get<name>" the getter of attribute <name> (sets *get to 1), for any
 * other selector the setter of the attribute of that name; the attribute
 * in *attr. 0 when the class has no such attribute. */
method class_attr_method(kivclass *c, symbol *sel, object **attr, long *get);

/* The namespace the class was registered in, or the empty symbol. */
symbol *class_namespace(kivclass *c);
symbol *object_namespace(object *x);

/* The class table of a namespace (null = "nobox"), made when missing. Null
 * before class_init. */
struct _hashtab *class_namespace_fromsym(symbol *name_space);

/* The names of the classes of a namespace (null = "nobox"), by the
 * count-and-array convention (the caller frees a made array with
 * sysmem_freeptr). 0; -1 before class_init. */
kiv_err class_namespace_getclassnames(symbol *name_space, long *count, symbol ***names);

/* The loaded class of that name (null namespace = "nobox"), also under the
 * name stripped of an external bundle suffix; null when not loaded. */
kivclass *class_getifloaded(symbol *name_space, symbol *name);

/* As class_getifloaded, then the same two tries ignoring letter case. */
kivclass *class_getifloaded_casefree(symbol *name_space, symbol *name);

/* The class, loading its external bundle when it is not loaded yet
 * (never for "patcher", "p" or names the object maker knows in "box" or a
 * null namespace). Null when it cannot be had. Main thread when loading. */
kivclass *class_findbyname(symbol *name_space, symbol *name);
kivclass *class_findbyname_casefree(symbol *name_space, symbol *name);

/* Loads the external bundle that defines a class. 0 when loaded; -1
 * otherwise, at once (no search) for a name holding "/" or beginning with
 * ".", so that a patcher cannot load native code from a path. */
long class_load(symbol *name);

/* True when a class of that name is loaded in "box" from a folder. */
long classname_isexternal(symbol *name);

/* Records the folder (path id) the class was loaded from; -1 for null. */
long class_setpath(kivclass *c, short path);
short class_getpath(kivclass *c);     /* 0 when none */

/* ---- registration ---- */

/* Registers a class by its name in a namespace (null = "nobox"): makes its
 * tables read-only and its method cache, and for "box" sets the box flag
 * and adds "sendbox". 0; -1 before class_init; -2 for a null class; -3
 * when the namespace holds a class of that name already (which stays). */
kiv_err class_register(symbol *name_space, kivclass *c);

/* Stores a class under its name in a namespace and records the namespace.
 * 0; -3 for a taken name. */
kiv_err class_doregister(symbol *name_space, kivclass *c);

/* Registers a copy of the class record under another name (flag 0x20) in
 * "box" for box classes, else "nobox". The copy shares the message list
 * and tables until either class's list is written. -1 when no memory; the
 * registration result otherwise. */
kiv_err class_alias(kivclass *c, symbol *alias);

/* Registers a copy of a class under a new name (null = same) in a new
 * namespace (null = same); sharing as for class_alias. -1 when the class
 * is not found; the registration result otherwise. */
kiv_err class_copy(symbol *name_space, symbol *name, symbol *new_space, symbol *new_name);

/* ---- prototypes and attribute dumps ---- */

/* Runs class_attr_prototype_cb over every attribute. 0. */
kiv_err class_buildprototype(kivclass *c);

/* Adds "get<attr>" (code 8, object_attr_dumpout) for every attribute users
 * can get. 0; -1 when the class has no attributes. */
kiv_err class_dumpout_wrap(kivclass *c);

/* For "get<attr>": reads the attribute and sends the object's own
 * "dumpout" message with its name and value. 0; -1 when the selector does
 * not fit or the value cannot be read. */
kiv_err object_attr_dumpout(object *x, symbol *sel, long ac, atom *av);

/* The "sendbox" method of box classes: sends the first atom (a non-empty
 * symbol) as a message with the rest to the object's "#B" box. Its
 * result; -1 otherwise. */
kiv_err object_sendbox(object *x, symbol *sel, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
