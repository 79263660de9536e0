/*
 * The registry: objects registered under a name in a namespace, clients
 * attached to them, and the notifications a registered object sends to its
 * clients. Also the reference count of objects, unique names and the tiny
 * "object_reference" class.
 *
 * Locking: every change (register, unregister, attach, detach, release,
 * decrement) happens inside the global timer critical region
 * (critical_enter(NULL)), which is re-entrant on one thread. Lookups and
 * notification take no lock and run on the caller's thread; a client may
 * detach itself or others while it is being notified.
 */
#ifndef KIV_KERNEL_REGISTRY_H
#define KIV_KERNEL_REGISTRY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slot counts of the registry's tables. Names in "box" and "nobox" are
 * many (every box and kernel object that registers), "vortil" and
 * "dictionary" hold a medium number, other namespaces few. */
#define REG_NAMESPACE_SLOTS_LARGE 10007
#define REG_NAMESPACE_SLOTS_MEDIUM 1999
#define REG_NAMESPACE_SLOTS_SMALL 257
#define REG_POINTER_INDEX_SLOTS 3499
#define REG_CLIENT_SLOTS 13

/* Unique names wait in the reuse pool until more than this many were
 * released, so that a stale name is not handed out again soon. */
#define REG_UNIQUE_POOL_REUSE 10001

/* A single-symbol name "obj:<namespace>:<name>" is at most this long. */
#define REG_SINGLESYM_MAX 2047

/* One registered name. */
typedef struct reg_object {
    object ob;
    symbol *name;
    object *object;            /* the registered object */
    long refcount;             /* registrations still held; 1 when made */
    struct _hashtab *clients;  /* client -> client, not owned; made on first attach */
} reg_object;

/* The pointer-index record of a registration. */
typedef struct reg_object_pmap {
    object ob;
    object *object;
    symbol *name;
    symbol *name_space;
} reg_object_pmap;

/* Clients waiting for a name, registered or not. */
typedef struct reg_object_subscription_entry {
    object ob;
    symbol *name_space;
    symbol *name;
    struct _hashtab *subscribers; /* client -> reg_object_subscriber, owned */
} reg_object_subscription_entry;

typedef struct reg_object_subscriber {
    object ob;
    symbol *name_space;
    symbol *name;
    symbol *classname;         /* null or empty: any class */
    object *client;
} reg_object_subscriber;

/* A reference to any object; freeing it leaves the object alone. */
typedef struct object_reference {
    object ob;
    object *ref;
} object_reference;

/* A notify method: receiver, the sender's registered name (null when not
 * registered), message, sender, data. Its result is ignored. */
typedef void *(*notify_method)(void *x, symbol *name, symbol *msg, void *sender, void *data);

/* ---- start-up ---- */

/* Kernel start-up: makes the registration namespace table and the pointer
 * index. 0; -1 after the error "couldn't make registered object
 * namespace". Main thread, once; later calls answer 0. */
kiv_err reg_object_namespace_init(void);

/* Kernel start-up: the classes "reg_object", "reg_object_pmap",
 * "reg_object_subscription_entry" and "reg_object_subscriber" in "nobox",
 * and the symbols "subscribe_attach" and "subscribe_detach". Main thread;
 * later calls do nothing. */
void reg_object_initclass(void);

/* Kernel start-up: the class "object_reference" in "nobox". */
void object_reference_initclass(void);

/* A reference to x (any pointer); null when no memory. Main or any thread. */
object_reference *object_reference_new(object *x);

/* ---- registering ---- */

/* Registers x under name in name_space (null: "nobox"; a null name: a new
 * unique name; the empty symbol: unregisters x and returns it). Returns
 * the object now registered there, which callers use from then on: x, the
 * object of the same class already registered under the name (x is then
 * freed), a "newcopy" of x when x's old registration under another name is
 * still held by others, or null (name taken by another class: x is freed;
 * x registered in another namespace: error, x kept). Any thread. */
object *object_register(symbol *name_space, symbol *name, object *x);

/* Gives back one registration of x: 0 when x is no longer registered (its
 * clients then heard "free"), -1 while others still hold it. Any thread. */
kiv_err object_unregister(object *x);

/* The object registered under the name, or null. A null namespace or the
 * empty symbol finds nothing. Looks the entry up under the global timer
 * region that unregistering takes; the object answered is not held. Any
 * thread. */
object *object_findregistered(symbol *name_space, symbol *name);

/* The entry of the name, or null; accepts an "obj:<ns>:<name>" symbol as
 * name (of the same namespace; another one posts an error). No lock. */
reg_object *object_findregistered_regob(symbol *name_space, symbol *name);

/* 0 with *name_space (when asked) and *name set when x is registered; -1
 * otherwise. No lock. */
kiv_err object_findregisteredbyptr(symbol **name_space, symbol **name, object *x);

/* The names registered in the namespace in a new array (the caller frees
 * it with sysmem_freeptr; null when none) and their count. 0; -1 for a
 * null namespace or the empty symbol. */
kiv_err object_register_getnames(symbol *name_space, long *count, symbol ***names);

/* The name table of a namespace, made when missing; null for a null
 * namespace or the empty symbol. */
struct _hashtab *reg_object_namespace_fromsym(symbol *name_space);

/* The name table of a namespace, or null (never makes one). */
struct _hashtab *reg_object_namespace_lookup(symbol *name_space);

/* The symbol "obj:<namespace>:<name>" when an object is registered under
 * the pair, else null. */
symbol *reg_object_singlesym(symbol *name_space, symbol *name);

/* Splits an "obj:<namespace>:<name>" symbol (the name may hold colons): 0
 * with both outs set when an object is registered under the pair, else -1
 * with both outs null. */
kiv_err reg_object_singlesym_split(symbol *s, symbol **name_space, symbol **name);

/* ---- attaching ---- */

/* Attaches client to the object registered under the name (a client equal
 * to that object receives its own notifications instead). The registered
 * object, also when already attached; null when nothing is registered
 * there (nothing is remembered). The entry is looked up and used under
 * the global timer region, as unregistering does. Any thread. */
object *object_attach(symbol *name_space, symbol *name, object *client);

/* Detaches client. 0 (also when it was not attached); -1 when nothing is
 * registered under the name or no client ever attached to it. Under the
 * global timer region, as object_attach. Any thread. */
kiv_err object_detach(symbol *name_space, symbol *name, object *client);

/* As object_attach for a registered object: 0; -1 after an error when it
 * is not registered. */
kiv_err object_attach_byptr(object *client, object *registered);

/* Registers x under a new unique name in name_space when it is not
 * registered yet, then attaches client to x. 0. */
kiv_err object_attach_byptr_register(object *client, object *x, symbol *name_space);

/* As object_detach for a registered object: its result; -1 when it is not
 * registered. */
kiv_err object_detach_byptr(object *client, object *registered);

/* Subscribes client to a name, registered or not: it is attached now when
 * an object is registered there (and told "subscribe_attach" alone), and
 * later whenever an object whose class name matches classname (null or
 * empty: any) registers under it. The object registered now, else null;
 * null also when client already subscribed. */
object *object_subscribe(symbol *name_space, symbol *name, symbol *classname, object *client);

/* Ends a subscription and detaches client. 0; -1 when client had not
 * subscribed. classname is not used. */
kiv_err object_unsubscribe(symbol *name_space, symbol *name, symbol *classname, object *client);

/* ---- notifying ---- */

/* Sends msg and data from x: x's own "notify" first when it attached to
 * itself, then each client's (in the client table's order), then, for a
 * box class that is not an interface class, x's box notifies in turn. x
 * is held (a reference) for the walk: a client that frees x from its
 * notify method only gives back a reference, and x is freed when the walk
 * ends. 0; -1 for a null or invalid x. No lock; any thread. */
kiv_err object_notify(object *x, symbol *msg, void *data);

/* Calls only client's "notify" with x as sender. 0 (nothing for a sender
 * without extension data); -1 for an invalid x. */
kiv_err object_notify_specific(object *x, symbol *msg, void *data, object *client);

/* The object's "notify" method (cached in its extension data), or null. */
method object_obex_notify_get(object *x);

/* Sets or clears the flag by which x receives its own notifications
 * (making its extension data). 0; -1 when x can have none. */
kiv_err object_obex_autostimulate_set(object *x, long flag);

/* Sets or clears the has-clients flag when x has extension data. */
void object_obex_has_clients_set(object *x, long flag);

/* ---- reference counts ---- */

/* Takes one reference to x. 0; -1 when x can have no extension data. */
kiv_err object_retain(object *x);

/* Frees x through the normal free path, which gives back one reference
 * first (x lives on while others remain). 0. */
kiv_err object_release(object *x);

/* Gives back one reference of x: 1 when x may be freed now, 0 while other
 * references remain (its registration count is then lowered too). */
long object_release_canfree(object *x);

/* Lowers x's registration count by one while it is 2 or more. 0. */
kiv_err object_decrement_registered(object *x);

/* The refcount of x's registry entry; 0 when x has none. (The free path
 * skips "willfree" at 2 or more, when unregistering will keep x alive.) */
long object_registry_refcount(object *x);

/* ---- unique names ---- */

/* A new name "u" + 9 digits, or the oldest released one once more than
 * REG_UNIQUE_POOL_REUSE - 1 wait in the reuse pool. Any thread. */
symbol *symbol_unique(void);

/* 1 when the text is "u" followed by exactly nine digits, else 0. */
long symbol_is_unique(symbol *s);

#ifdef __cplusplus
}
#endif

#endif
