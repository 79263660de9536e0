/*
 * Patcher domains: families of objects whose patchers are compiled or run
 * by an engine of their own mirror their patch cords into a multigraph,
 * one per patcher and domain (registered under the domain's name in a
 * namespace of the patcher). A domain object's class supplies, as methods
 * called by name:
 *   "patcherdomain_getdomain" (is outlet, index)       -> symbol *
 *   "patcherdomain_getmultinode" (domain, is outlet, index) -> _multinode *
 *   "patcherdomain_getmultigraph" (domain)             -> _multigraph *
 * and may install the ready-made connection handlers below. Also the
 * box-group entries, which do nothing. Main thread.
 */
#ifndef KIV_BOX_PATCHERDOMAIN_H
#define KIV_BOX_PATCHERDOMAIN_H

#include "kernel/kivtypes.h"
#include "kernel/multigraph.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _jpatchline;
struct proxy;
struct outlet;

/* A node for the object (its data, not owned) added to the graph of the
 * object's patcher ("#P") and the domain, made when there is none; *graph
 * (may be null) gets that graph. Null when the node cannot be made. */
_multinode *patcherdomain_node_new(object *x, symbol *domain, atom_long inlets,
                                   atom_long outlets, _multigraph **graph);

/* Takes the node out of the domain's graph and frees it; the graph goes
 * with its last node. */
void patcherdomain_node_free(object *x, symbol *domain, _multinode *node);

/* The graph of the object's patcher and the domain, or null. */
_multigraph *patcherdomain_graph(object *x, symbol *domain);

/* A class's "connectionaccept": 1 when both ends have nodes and the
 * destination's does not already reach the source's (nor is it), else 0. */
long patcherdomain_simple_connectionaccept(object *src, object *dst, long outlet, long inlet);

/* A class's "patchlineupdate": mirrors the cord into the graph, acting
 * only for the source object. Kind 1 connects (posting "%s inlet 0
 * ignored" for a node without inlets, or "infinite loop connecting outlet
 * %ld to (%s) inlet %ld" when the edge would close a loop, and answering
 * -1), kind 1 and 2 order the outlet's edges like kernel connections,
 * kind 0 disconnects. 0 otherwise. */
long patcherdomain_simple_patchlineupdate(object *x, struct _jpatchline *cord, long kind,
                                          object *src, long outlet, object *dst, long inlet);

/* 1 when a's cord ends further right than b's, or as far right and lower:
 * a comes first. */
long patcherdomain_patchline_cmpfn(_multiedge *a, _multiedge *b);

/* Inlets and outlets of domain objects. makeinlets: with count 2 or more,
 * count entries: proxies for inlets count-1 down to 1, then null.
 * makeoutlets: with count 1 or more, count + 1 entries, entry k outlet k,
 * then null. Otherwise *array is null. */
void patcherdomain_makeinlets(object *x, long count, void ***array, long *stuff);
void patcherdomain_makeoutlets(object *x, long count, void ***array, symbol *type);
/* Resize to count (proxies serve only the inlets after an implicit first
 * one), keeping what remains, appending or deleting from the end; the new
 * array replaces the old. */
void patcherdomain_inlets_resize(object *x, long count, void ***array, long oldcount,
                                 long *stuff);
void patcherdomain_outlets_resize(object *x, long count, void ***array, long oldcount,
                                  symbol *type);
/* freeinlets deletes the proxies and frees the array; freeoutlets frees
 * only the array (the outlets go with the object). */
void patcherdomain_freeinlets(object *x, void **array);
void patcherdomain_freeoutlets(object *x, void **array);

/* Sets up the domain's class namespace: a "jpatcher_classfactory" for it
 * when an owner is given and the class exists, and copies of "box"'s
 * "newobj" and "comment". */
void patcherdomain_namespace_init(symbol *domain, object *owner);

/* Registers a class in the domain's namespace, keeping its box flag. */
long patcherdomain_class_register(symbol *domain, kivclass *c);

/* Box groups: these do nothing; the two selection calls answer -1 (the
 * box is in no selected group). */
void jboxgroup_initclass(void);
long jboxgroup_appendtodictionary(object *patcher, object *d);
long jboxgroup_attach_patcherview(object *patcher, object *view);
long jboxgroup_restorefromdictionary(object *patcher, object *d);
long patcherview_newgroup_fromnewobjects(object *view);
long jboxgroup_clearallselection(object *view);
long jboxgroup_selectionforbox(object *view, object *box);

#ifdef __cplusplus
}
#endif

#endif
