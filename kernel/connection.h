/*
 * Connection nodes and named connections.
 *
 * A connection node (class "dll") is one element of a doubly linked list:
 * an outlet's list of receivers, or an inlet's list of the outlets that
 * feed it. A node can carry keyed entries (a monitor watching one patch
 * cord, a watchpoint) in its extension store; the node never owns them.
 *
 * A named connection (class "connection") is a meeting place by name
 * between one server object and any number of clients. Clients chain
 * through a field of their own that only their next-client function knows;
 * they hear "newserver" when a server arrives and "freeserver" when it
 * goes. Named connections are offered to externals; Kiv itself makes none.
 *
 * Nodes are changed by whoever owns their list (outlets change theirs
 * inside their scheduler's timer critical region). Named connections take
 * no lock: use them from one thread (in practice the main thread).
 */
#ifndef KIV_KERNEL_CONNECTION_H
#define KIV_KERNEL_CONNECTION_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag values of a node, as monitors and watchpoints pass them. */
enum {
    DLL_FLAG_MONITOR = 1,    /* the outlet tells the "monitor" entry before each delivery */
    DLL_FLAG_BREAK = 2       /* a break watchpoint sits on the connection */
};

/* A connection node. Field order is seen by externals. */
typedef struct dll {
    object ob;
    struct dll *next;
    struct dll *prev;
    object *target;   /* outlet list: the receiver; inlet list: the outlet's own node */
    method fn;        /* outlet list: the cached method of a typed outlet, or null;
                         inlet list: the outlet (as a pointer) */
    long flags;       /* DLL_FLAG_ values; changed through dll_addentry and
                         dll_removeentry only */
} dll;

/* Makes the class "dll" (not registered in a namespace). Made on first use
 * too; later calls do nothing. Any thread. */
void dll_initclass(void);

/* A new node linked in front of next (null: a list of one); the caller
 * makes it the head of its list. Null when memory fails. */
dll *dll_new(dll *next);

/* The free method: links the node's neighbours to each other. The caller
 * moves its list head first when the node was the head. Free nodes with
 * freeobject. */
void dll_free(dll *x);

/* Sets the node's flags to exactly the given bits, removes any entry under
 * the key without freeing it and stores the entry under the key (not
 * owned). The store's result: 0, or -1 when the node can keep no store. */
kiv_err dll_addentry(dll *x, long flags, symbol *key, object *entry);

/* Clears the given bits and removes the entry under the key without
 * freeing it. 0; -1 when the node has no store. */
kiv_err dll_removeentry(dll *x, long flags, symbol *key);

/* When the node has an entry under the key, calls
 * object_method(entry, key, s, ac, av); nothing otherwise. */
void dll_notify(dll *x, symbol *key, symbol *s, long ac, atom *av);

/* ---------------------------------------------------- named connections */

/* Connection names are cut to this many characters before ".connect" is
 * appended (the name and the suffix fit a 256-byte buffer). */
#define CONNECTION_NAME_MAX 246

/* What connection_client answers when the server's class is not the one
 * the client asked for. */
#define CONNECTION_CLASS_MISMATCH ((object *)(intptr_t)-1)

/* A client's next-client function: answers the client after this one (or
 * null) and sets *place to the address of this client's own "next" field. */
typedef object *(*connection_nextfn)(object *client, object ***place);

/* A named connection. Field order is seen by externals. */
typedef struct connection {
    messlist *messlist;          /* tiny header */
    ptr_int magic;
    symbol *name;                /* the name followed by ".connect" */
    object *server;
    object *firstclient;
    connection_nextfn nextfn;
} connection;

/* The connection symbol of a name: its text cut to CONNECTION_NAME_MAX
 * characters, followed by ".connect". */
symbol *connection_name(symbol *name);

/* Makes the object the server of the name. An old server's clients hear
 * "freeserver", then every client hears "newserver". */
void connection_server(object *server, symbol *name);

/* Adds a client (at the end of the chain). The current server, null when
 * there is none yet, or CONNECTION_CLASS_MISMATCH (nothing changed) when
 * the server's class name is not classname. */
object *connection_client(object *client, symbol *name, symbol *classname,
                          connection_nextfn fn);

/* When the object is the server of the name, calls each client's method
 * for the selector with (client, server, arg). */
void connection_send(object *server, symbol *name, symbol *s, void *arg);

/* Removes the object as the server (clients hear "freeserver"; with no
 * clients the connection goes) or as a client of the name. */
void connection_delete(object *x, symbol *name);

/* The number of nodes whose monitor flag is set: outlet sends look at
 * node flags only while it is not 0. Kept by dll_addentry, dll_removeentry
 * and dll_free; changed atomically, read with __atomic_load_n. */
extern int32_t g_kiv_dll_monitored;

#ifdef __cplusplus
}
#endif

#endif
