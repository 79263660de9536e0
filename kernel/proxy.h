/*
 * Proxies: extra inlets for objects that take every kind of message in
 * every inlet and need to know which inlet a message came through. A
 * proxy is the target of an ordinary inlet record; what reaches it goes to
 * the owner's own "bang", "int", "float", "list" and "anything" methods,
 * while the proxy's number is written into a field of the owner (when one
 * was given) and is readable with proxy_getinlet for the length of the
 * call.
 *
 * The number readable with proxy_getinlet is per thread, so two threads
 * delivering through proxies of one owner each read their own. The
 * owner's number field is one field: with deliveries on several threads
 * at once it holds the number written last.
 *
 * Proxies are made by the owner's constructor and freed by the owner's
 * free method (freeobject); the inlet feeding a proxy belongs to the owner.
 * The owner may delete a proxy, or free itself, while a message through
 * that proxy reaches it: the delivery touches neither afterwards.
 */
#ifndef KIV_KERNEL_PROXY_H
#define KIV_KERNEL_PROXY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct inlet;

/* A proxy. Field order is seen by externals. */
typedef struct proxy {
    object ob;
    long *numberfield;          /* the owner's field written during a delivery, or null */
    object *owner;
    long number;                /* this proxy's inlet number */
    method intfn;               /* the owner's methods, found once at creation */
    method bangfn;
    method floatfn;
    method listfn;
    symbol *anythingsel;        /* set: "anything" reaches the owner under this selector */
    struct inlet *proxyinlet;   /* the inlet that feeds the proxy */
} proxy;

/* Start-up step: makes the class "proxy" ("nobox"). Also made on first
 * use; later calls do nothing. */
void proxy_initclass(void);

/* A proxy numbered `number` fed by a new inlet at the front of the owner's
 * inlet list (proxy_new), at its end (proxy_append), or right after the
 * inlet of the given proxy (proxy_insert; at the front when null). Each
 * sets *numberfield to 0 when given. Null when memory fails. */
proxy *proxy_new(object *owner, long number, long *numberfield);
proxy *proxy_append(object *owner, long number, long *numberfield);
proxy *proxy_insert(object *owner, long number, long *numberfield, proxy *after);

/* A proxy that takes over an existing inlet (its target becomes the
 * proxy); the inlet may be null. */
proxy *proxy_new_forinlet(object *owner, long number, long *numberfield, struct inlet *in);

/* Gives the proxy another inlet (null: none): the old inlet targets the
 * owner again, the new one the proxy. Answers the old inlet. */
struct inlet *proxy_setinletptr(proxy *x, struct inlet *in);
struct inlet *proxy_getinletptr(proxy *x);

/* Deletes the proxy's inlet from the live owner (inlet_delete) and frees
 * the proxy. */
void proxy_delete(proxy *x);

/* The number of the proxy through which the calling thread's current
 * message reached the object; 0 for its left inlet or when no proxy of
 * the object is delivering on this thread. */
long proxy_getinlet(object *x);

/* The proxy's messages. "bang", "int" and "float" post "%s doesn't
 * understand \"%s\"" when the owner had no such method at creation; a
 * list goes to the owner's "list" or, without one, by typedmess. */
void proxy_bang(proxy *x);
void proxy_int(proxy *x, atom_long value);
void proxy_float(proxy *x, double value);
void proxy_list(proxy *x, symbol *s, long ac, atom *av);
void proxy_anything(proxy *x, symbol *s, long ac, atom *av);
/* Every "anything" message then reaches the owner as
 * object_method(owner, s, selector, count, atoms); null turns it off. */
void proxy_anythingmap(proxy *x, symbol *s);

#ifdef __cplusplus
}
#endif

#endif
