/*
 * Global symbols: objects find each other by a name and a class. An object
 * binds itself under a name for its own class; others reference the name
 * with the class they expect and are notified ("globalsymbol_binding",
 * "globalsymbol_unbinding", data: the object) when an object is bound or
 * unbound, also when they referenced the name before anything was bound.
 *
 * One binding exists per (name, class) pair, so the same name can be bound
 * once per class. Reference, dereference, bind and unbind may be called
 * from any thread: they hold one critical region while they touch the
 * table, and send the notifications of bind and unbind inside it.
 */
#ifndef KIV_DATA_GLOBALSYMBOL_H
#define KIV_DATA_GLOBALSYMBOL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One binding (class "globalsymbol" in "nobox"), registered in "nobox"
 * under a unique name so that clients can attach to it. */
typedef struct globalsymbol {
    object ob;
    symbol *name;        /* the bound name */
    symbol *classname;   /* the class the binding is for */
    int64_t refcount;    /* outstanding references */
    int64_t reserved;    /* 0, unused */
    object *obj;         /* the bound object, or null while none is bound */
} globalsymbol;

/* Start-up step: makes the class (message "getname"), the table, the
 * critical region and the notification symbols. 0; a second call does
 * nothing. Main thread. */
long globalsymbol_initclass(void);

/* A new binding with reference count 0, registered and stored in the table
 * under the pair (replacing nothing: callers look up first). Null without
 * memory or before globalsymbol_initclass. */
globalsymbol *globalsymbol_new(symbol *name, symbol *classname, object *obj);

/* The class free method: removes the binding's entry from the table
 * without freeing it. Called by object_free. */
void globalsymbol_free(globalsymbol *x);

/* The bound name. */
symbol *globalsymbol_getname(globalsymbol *x);

/* The object bound under the name for the class, or null. The client is
 * attached to the binding (made empty when missing) and counted, so it
 * hears later bindings. Null and nothing else for a null or empty name or
 * class. */
void *globalsymbol_reference(object *client, const char *name, const char *classname);

/* Detaches the client and drops its reference; the binding is freed when
 * no reference is left and nothing is bound. */
void globalsymbol_dereference(object *client, const char *name, const char *classname);

/* Binds x under the name for x's class, replacing an object bound there
 * before, and sends "globalsymbol_binding" to the binding's clients. 0; -1
 * for a null object or a null or empty name. */
kiv_err globalsymbol_bind(object *x, const char *name);

/* Removes x's binding under the name (only when x's class has one): sends
 * "globalsymbol_unbinding", clears the object and frees the binding when
 * no reference is left. */
void globalsymbol_unbind(object *x, const char *name);

/* Sends msg with data to the clients of the binding of the name for x's
 * class; nothing for an empty name or no binding. Takes no lock. */
void globalsymbol_notify(object *x, const char *name, symbol *msg, void *data);

#ifdef __cplusplus
}
#endif

#endif
