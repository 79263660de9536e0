// Patcher domains: one multigraph per patcher and domain, mirrored from
// the patch cords by ready-made connection handlers; inlets and outlets
// and class namespaces of domain objects; the box-group entries.
#include "box/patcherdomain.h"

#include <cstdio>
#include <vector>

#include "box/jpatchline.h"
#include "data/linklist.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kernel/proxy.h"
#include "kiv.h"

namespace {

symbol *S(const char *name)
{
    return gensym(name);
}

// The registry namespace of a patcher's domain graphs.
symbol *patcher_space(object *patcher)
{
    // The patcher's address makes the name unique among live patchers. Registering and looking up
    // both go through here, so they agree on the name.
    char name[64];
    std::snprintf(name, sizeof name, "#patcherdomain-%p", static_cast<void *>(patcher));
    return gensym(name);
}

// Null when the object is null or its obex holds no "#P" entry; the callers treat that as having
// no graph.
object *patcher_of(object *x)
{
    object *p = nullptr;
    if (x)
        object_obex_lookup(x, S("#P"), &p);
    return p;
}

symbol *domain_of(object *src, long outlet)
{
    // The integers are cast to pointers because message arguments travel as pointer-sized values.
    // The leading 1 says that the index is an outlet's.
    return static_cast<symbol *>(
        object_method(src, S("patcherdomain_getdomain"), reinterpret_cast<void *>(1L),
                      reinterpret_cast<void *>(outlet)));
}

_multinode *node_of(object *x, symbol *domain, long isoutlet, long index)
{
    return static_cast<_multinode *>(
        object_method(x, S("patcherdomain_getmultinode"), domain,
                      reinterpret_cast<void *>(isoutlet), reinterpret_cast<void *>(index)));
}

_multigraph *graph_of(object *x, symbol *domain)
{
    return static_cast<_multigraph *>(object_method(x, S("patcherdomain_getmultigraph"), domain));
}

// The entries of a null-ended array, at most max of them.
std::vector<void *> entries(void **array, long max)
{
    // Stops at the null end or at max, whichever comes first, so a null array or a max of zero or
    // less gives an empty list.
    std::vector<void *> v;
    for (void **p = array; p && *p && static_cast<long>(v.size()) < max; p++)
        v.push_back(*p);
    return v;
}

// A zeroed array of n pointers, or null.
void **array_new(long n)
{
    return static_cast<void **>(
        sysmem_newptrclear(static_cast<long>(sizeof(void *) * static_cast<size_t>(n))));
}

const char *classname(object *x)
{
    // Falls back to an empty string so that the error texts below can print the result with %s.
    symbol *s = x ? object_classname(x) : nullptr;
    return s ? s->name : "";
}

} // namespace

extern "C" {

_multigraph *patcherdomain_graph(object *x, symbol *domain)
{
    object *p = patcher_of(x);
    if (!p || !domain)
        return nullptr;
    // The graph is looked up afresh each time and not cached, so once the last node has gone and
    // the graph is unregistered, callers get null and no stale pointer.
    return reinterpret_cast<_multigraph *>(object_findregistered(patcher_space(p), domain));
}

// The node is returned even when there is no patcher, no domain or no graph to put it in; *graph
// is then null. The object is attached with the no-free flag, so freeing the node leaves the
// object alone.
_multinode *patcherdomain_node_new(object *x, symbol *domain, atom_long inlets,
                                   atom_long outlets, _multigraph **graph)
{
    if (graph)
        *graph = nullptr;
    _multinode *n = multinode_new(inlets, outlets, x, MULTIGRAPH_FLAG_NOFREE);
    if (!n)
        return nullptr;
    object *p = patcher_of(x);
    _multigraph *g = patcherdomain_graph(x, domain);
    if (!g && p && domain) {
        g = multigraph_new(p, 1);
        // Registered under the domain at once, so that the next object of this patcher and domain
        // joins this graph and does not make a second one.
        if (g)
            object_register(patcher_space(p), domain, &g->ob);
    }
    if (g)
        multigraph_add(g, n);
    if (graph)
        *graph = g;
    return n;
}

// Needs the same domain as patcherdomain_node_new, and the object's patcher must still be
// reachable, because the graph is found through both.
void patcherdomain_node_free(object *x, symbol *domain, _multinode *node)
{
    if (!node)
        return;
    if (_multigraph *g = patcherdomain_graph(x, domain)) {
        if (multigraph_remove(g, node) == 0) {
            // The name is given up before the graph is freed, so that no lookup can return a dead
            // graph.
            object_unregister(&g->ob);
            object_free(g);
        }
    }
    // Freed after it has left the graph, which otherwise would still hold it.
    object_free(node);
}

long patcherdomain_simple_connectionaccept(object *src, object *dst, long outlet, long inlet)
{
    if (!src || !dst)
        return 0;
    symbol *domain = domain_of(src, outlet);
    _multinode *a = node_of(src, domain, 1, outlet);
    _multinode *b = node_of(dst, domain, 0, inlet);
    // The new edge would run from a to b, so it closes a loop exactly when b already leads to a or
    // is a. With A to B to C in place, a cord from C to A is refused because A reaches C.
    if (!a || !b || a == b || multinode_hasdescendant(b, a))
        return 0;
    return 1;
}

// Relies on each edge's data being its cord, as patcherdomain_simple_patchlineupdate stores it. Of
// cords ending at 200, 50 and 100, 50 the first goes ahead; at equal x the one ending lower does.
// Edges without a cord have no order and answer 0.
long patcherdomain_patchline_cmpfn(_multiedge *a, _multiedge *b)
{
    auto *la = static_cast<_jpatchline *>(a ? a->data : nullptr);
    auto *lb = static_cast<_jpatchline *>(b ? b->data : nullptr);
    if (!la || !lb)
        return 0;
    double ax, ay, bx, by;
    jpatchline_getendpoint(la, &ax, &ay);
    jpatchline_getendpoint(lb, &bx, &by);
    return ax > bx || (ax == bx && ay > by) ? 1 : 0;
}

long patcherdomain_simple_patchlineupdate(object *x, _jpatchline *cord, long kind, object *src,
                                          long outlet, object *dst, long inlet)
{
    // Both ends hear each report: the source answers for the pair.
    if (!x || x != src || !dst)
        return 0;
    symbol *domain = domain_of(src, outlet);
    _multigraph *g = graph_of(src, domain);
    _multinode *a = node_of(src, domain, 1, outlet);
    _multinode *b = node_of(dst, domain, 0, inlet);
    if (!g || !a || !b)
        return 0;
    if (kind == 1) {
        // A destination can have a node and yet no inlets in the graph. The cord is then refused
        // before multigraph_connect is given an inlet index that the node does not have.
        if (inlet == 0 && b->numinlets == 0) {
            object_error(x, "%s inlet 0 ignored", classname(dst));
            return -1;
        }
        // The cord becomes the edge's data, which the comparison function reads. The no-free flag
        // leaves its ownership outside the graph.
        const long r = multigraph_connect(g, a, outlet, b, inlet, cord, MULTIGRAPH_FLAG_NOFREE);
        if (r != 0) {
            object_error(x, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet,
                         classname(dst), inlet);
            return r;
        }
    }
    // Kind 2 comes here without connecting, to put the existing edges back in order by the cords'
    // present end points. A single edge needs no sorting.
    if (kind == 1 || kind == 2) {
        if (outlet >= 0 && outlet < a->numoutlets && linklist_getsize(a->outlets[outlet]) > 1)
            linklist_sort(a->outlets[outlet],
                          reinterpret_cast<linklist_cmp>(patcherdomain_patchline_cmpfn));
    } else if (kind == 0) {
        multigraph_disconnect(g, a, outlet, b, inlet);
    }
    return 0;
}

void patcherdomain_makeinlets(object *x, long count, void ***array, long *stuff)
{
    if (!array)
        return;
    *array = nullptr;
    if (count < 2)
        return;
    void **a = array_new(count);
    if (!a)
        return;
    // Proxies are made from the highest inlet down; inlet 0 belongs to the object and gets none.
    // With count 3 the entries are inlet 2, inlet 1 and null, the last left by the zeroed array,
    // and the null is what patcherdomain_freeinlets stops at.
    for (long i = count - 1, k = 0; i >= 1; i--, k++)
        a[k] = proxy_new(x, i, stuff);
    *array = a;
}

void patcherdomain_makeoutlets(object *x, long count, void ***array, symbol *type)
{
    if (!array)
        return;
    *array = nullptr;
    if (count < 1)
        return;
    // The extra entry stays null and ends the array for the functions that walk it.
    void **a = array_new(count + 1);
    if (!a)
        return;
    // Each new outlet goes in front: made from the last, they end in order.
    for (long k = count - 1; k >= 0; k--)
        a[k] = c_outlet_new(x, type);
    *array = a;
}

void patcherdomain_inlets_resize(object *x, long count, void ***array, long oldcount,
                                 long *stuff)
{
    if (!x || !array)
        return;
    kivclass *c = object_class(x);
    // The implicit first inlet is no proxy.
    if (c && !c->noinlet) {
        // Both counts are turned from inlets into proxies. Going from 2 inlets to 4 gives 1 and 3,
        // so one proxy is kept and two are appended, for inlets 2 and 3. A count of zero is left
        // as it is.
        if (count)
            count--;
        if (oldcount)
            oldcount--;
    }
    if (count < 0)
        count = 0;
    const std::vector<void *> old = entries(*array, oldcount);
    // Allocated before any proxy is touched, so a failure leaves the object and its array as they
    // were.
    void **a = array_new(count + 1);
    if (!a)
        return;
    const long offset = c && !c->noinlet ? 1 : 0;
    for (long k = 0; k < count; k++)
        a[k] = k < static_cast<long>(old.size()) ? old[static_cast<size_t>(k)]
                                                 : proxy_append(x, k + offset, stuff);
    // Runs only when shrinking: the proxies that were not carried over are deleted, and the old
    // array, whose pointers have been copied, can then go.
    for (size_t k = static_cast<size_t>(count); k < old.size(); k++)
        proxy_delete(static_cast<proxy *>(old[k]));
    sysmem_freeptr(*array);
    *array = a;
}

void patcherdomain_outlets_resize(object *x, long count, void ***array, long oldcount,
                                  symbol *type)
{
    if (!x || !array)
        return;
    const std::vector<void *> old = entries(*array, oldcount);
    // With no outlets left the array itself goes and *array becomes null, the same state
    // patcherdomain_makeoutlets leaves for a count below 1.
    if (count < 1) {
        for (auto it = old.rbegin(); it != old.rend(); ++it)
            outlet_delete(static_cast<outlet *>(*it));
        sysmem_freeptr(*array);
        *array = nullptr;
        return;
    }
    void **a = array_new(count + 1);
    if (!a)
        return;
    for (long k = 0; k < count; k++)
        a[k] = k < static_cast<long>(old.size()) ? old[static_cast<size_t>(k)]
                                                 : outlet_append(x, nullptr, type);
    // Deletes from the last outlet backwards, so the ones still to be kept do not change position.
    for (long k = static_cast<long>(old.size()) - 1; k >= count; k--)
        outlet_delete(static_cast<outlet *>(old[static_cast<size_t>(k)]));
    sysmem_freeptr(*array);
    *array = a;
}

void patcherdomain_freeinlets(object *, void **array)
{
    for (void **p = array; p && *p; p++)
        proxy_delete(static_cast<proxy *>(*p));
    sysmem_freeptr(array);
}

void patcherdomain_freeoutlets(object *, void **array)
{
    sysmem_freeptr(array);
}

void patcherdomain_namespace_init(symbol *domain, object *owner)
{
    if (!domain)
        return;
    symbol *factories = S("jpatcher_classfactory");
    // The factory is made once per domain: a registered one is kept, so repeated calls add
    // nothing.
    if (owner && !object_findregistered(factories, domain) &&
        class_findbyname(S("nobox"), factories)) {
        if (auto *f = static_cast<object *>(object_new(S("nobox"), factories, domain, owner)))
            object_register(factories, domain, f);
    }
    // "newobj" stands for both copies: when it exists, "comment" is not copied either.
    if (!class_findbyname(domain, S("newobj"))) {
        class_copy(S("box"), S("newobj"), domain, S("newobj"));
        class_copy(S("box"), S("comment"), domain, S("comment"));
    }
}

long patcherdomain_class_register(symbol *domain, kivclass *c)
{
    if (!c)
        return -2;
    // Registering outside "box" must not take the flag that makes the
    // class a box class.
    c->flags &= ~static_cast<int64_t>(CLASS_FLAG_BOX);
    const long r = class_register(domain, c);
    // Set whatever class_register answered, and also on a class that did not have the flag before.
    c->flags |= CLASS_FLAG_BOX;
    return r;
}

void jboxgroup_initclass(void) {}

long jboxgroup_appendtodictionary(object *, object *)
{
    return 0;
}

long jboxgroup_attach_patcherview(object *, object *)
{
    return 0;
}

long jboxgroup_restorefromdictionary(object *, object *)
{
    return 0;
}

long patcherview_newgroup_fromnewobjects(object *)
{
    return 0;
}

long jboxgroup_clearallselection(object *)
{
    return -1;
}

long jboxgroup_selectionforbox(object *, object *)
{
    return -1;
}

} // extern "C"
