// The directed multigraph of patcher domains: nodes with inlets and
// outlets, edges, loop refusal, dependency order and a parallel scheduler.
#include "kernel/multigraph.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// The four class pointers stay null until multigraph_init has run; s_node also serves as its
// already-done mark.
kivclass *s_node = nullptr;
kivclass *s_edge = nullptr;
kivclass *s_graph = nullptr;
kivclass *s_sched = nullptr;

symbol *S(const char *name)
{
    return gensym(name);
}

// Decides what becomes of the user data of a node or an edge when its holder is freed. NOFREE and
// DATA are tested first, so either one wins over MEMORY; with none of the three set the data must
// be an object, since it goes to object_free.
void free_data(atom_long flags, void *data)
{
    if (!data || (flags & (MULTIGRAPH_FLAG_NOFREE | MULTIGRAPH_FLAG_DATA)))
        return;
    if (flags & MULTIGRAPH_FLAG_MEMORY)
        sysmem_freeptr(data);
    else
        object_free(data);
}

// A list that does not own what it holds.
_linklist *list_new(bool readonly = false)
{
    // The same node can stand in the graph's nodes, sources and sinks at once, and an edge in an
    // outlet's list, an inlet's list and the graph's edges. Lists made here therefore must not
    // free their elements, or these would be freed more than once.
    _linklist *l = linklist_new();
    if (l) {
        linklist_flags(l, LINKLIST_FLAG_NOFREE);
        if (readonly)
            linklist_readonly(l, 1);
    }
    return l;
}

// Copies the pointers out before the caller looks at them, so a loop over the result may unlink
// elements from the list itself, as multigraph_disconnectnode does. A null list gives an empty
// vector.
template <class T>
std::vector<T *> items(_linklist *l)
{
    std::vector<T *> v;
    for (linklistelem *e = l ? l->head : nullptr; e; e = e->next)
        if (e->thing)
            v.push_back(static_cast<T *>(e->thing));
    return v;
}

// One empty, non-owning list per inlet or outlet. Null stands for both no lists wanted and no
// memory.
_linklist **lists_new(atom_long n)
{
    if (n <= 0)
        return nullptr;
    auto **a = static_cast<_linklist **>(
        sysmem_newptrclear(static_cast<long>(sizeof(_linklist *) * static_cast<size_t>(n))));
    if (a)
        for (atom_long i = 0; i < n; i++)
            a[i] = list_new();
    return a;
}

// n must be the count the array was made with. The edges in the lists are left alone, as the lists
// do not own them.
void lists_free(_linklist **a, atom_long n)
{
    if (!a)
        return;
    for (atom_long i = 0; i < n; i++)
        if (a[i])
            object_free(a[i]);
    sysmem_freeptr(a);
}

// An atomic view of the plain int32_t in the node, so the struct itself needs no atomic member.
// The counter holds how many incoming edges have been satisfied in the current run.
std::atomic_ref<int32_t> completed(_multinode *n)
{
    return std::atomic_ref<int32_t>(n->completed);
}

// Frees the node's lists and, by its flags, its data. Edges are not touched: they belong to the
// graph's edges list or to whoever made them.
void node_free(_multinode *x)
{
    lists_free(x->inlets, x->numinlets);
    lists_free(x->outlets, x->numoutlets);
    x->inlets = x->outlets = nullptr;
    free_data(x->flags, x->data);
}

void edge_free(_multiedge *x)
{
    free_data(x->flags, x->data);
}

void graph_free(_multigraph *g)
{
    // Sources and sinks only borrow their nodes and just disappear; freeing the edges and nodes
    // lists also frees what they hold.
    for (_linklist **l : {&g->sources, &g->sinks, &g->edges, &g->nodes}) {
        if (*l)
            object_free(*l);
        *l = nullptr;
    }
}

// Tests each part, so a scheduler that was only partly built can be freed too. The nodes and the
// graph stay, as both lists only borrow.
void sched_free(_multigraph_scheduler *x)
{
    if (x->pending)
        object_free(x->pending);
    if (x->done)
        object_free(x->done);
    if (x->cond)
        systhread_cond_free(x->cond);
    if (x->mutex)
        systhread_mutex_free(x->mutex);
}

kivclass *make_class(const char *name, method mfree, long size)
{
    kivclass *c = class_new(name, nullptr, mfree, size, nullptr, 0);
    if (c)
        class_register(S("nobox"), c);
    return c;
}

// Moves the node in or out of the sources and sinks after its edge counts
// changed from the ones given.
void update_ends(_multigraph *g, _multinode *n, atom_long in_before, atom_long out_before)
{
    // Only a change between zero and non-zero matters. Incoming going 0 to 1 takes the node out of
    // the sources, 1 to 2 changes nothing, 1 to 0 puts it back, so a node is never appended twice.
    // The caller must read the counts before it changes the edges.
    if (in_before == 0 && n->incoming > 0)
        linklist_chuckobject(g->sources, n);
    else if (in_before > 0 && n->incoming == 0)
        linklist_append(g->sources, n);
    if (out_before == 0 && n->outgoing > 0)
        linklist_chuckobject(g->sinks, n);
    else if (out_before > 0 && n->outgoing == 0)
        linklist_append(g->sinks, n);
}

// ---- the walk ----

struct Walk {
    long flags;
    multinode_iterfn fn;
    void *data;
    // Holds what was handed to the callback: edges, data pointers or nodes, depending on the
    // flags.
    std::unordered_set<void *> seen;
};

// Depth first, calling the function on an item before descending past it. On a graph with a loop,
// which multigraph_connect_relaxed permits, it is the seen set that ends the descent, so such
// graphs need ONCE.
void walk(Walk &w, _multinode *x)
{
    const bool up = w.flags & MULTINODE_ITER_UPSTREAM;
    // The counts decide before the lists are looked at. multinode_connect raises them and
    // multiedge_new does not, so a node whose count is zero is not walked even when its lists hold
    // an edge.
    if ((up ? x->incoming : x->outgoing) == 0)
        return;
    const atom_long n = up ? x->numinlets : x->numoutlets;
    _linklist **lists = up ? x->inlets : x->outlets;
    for (atom_long i = 0; i < n; i++) {
        for (_multiedge *e : items<_multiedge>(lists[i])) {
            _multinode *next = up ? e->src : e->dst;
            if (!next)
                continue;
            void *item = (w.flags & MULTINODE_ITER_EDGES) ? static_cast<void *>(e)
                         : (w.flags & MULTINODE_ITER_DATA) ? next->data
                                                            : static_cast<void *>(next);
            if (w.flags & MULTINODE_ITER_ONCE) {
                // An item met before is skipped together with the descent behind it. With DATA the
                // comparison is on the data pointer, so two nodes sharing one count as the same
                // item.
                if (!w.seen.insert(item).second)
                    continue;
            }
            const long r = w.fn(item, w.data);
            if ((w.flags & MULTINODE_ITER_STOP) && r)
                return;
            if (!(w.flags & MULTINODE_ITER_FLAT))
                walk(w, next);
        }
    }
}

// ---- dependency order ----

struct Order {
    // Numbers grow along the chain: give appends with the highest number so far. Comparing two
    // numbers therefore tells which node stands first without searching the chain.
    std::unordered_map<_multinode *, long> number;
    // Built from the receivers back to the feeders, so a node must end up after those it feeds;
    // result reverses it.
    std::vector<_multinode *> chain;
    long counter = 1;
    _multinode *cycle = nullptr;

    bool numbered(_multinode *n) const { return number.count(n) != 0; }

    void give(_multinode *n)
    {
        number[n] = counter++;
        chain.push_back(n);
    }

    // Moves s to the end of the chain, with everything feeding it that now
    // stands before it; meeting the target on the way is a cycle.
    bool shift(_multinode *s, _multinode *target)
    {
        // Erasing first keeps one entry per node; give then overwrites the old number with the new
        // highest one.
        chain.erase(std::find(chain.begin(), chain.end(), s));
        give(s);
        for (atom_long i = 0; i < s->numinlets; i++) {
            for (_multiedge *e : items<_multiedge>(s->inlets[i])) {
                _multinode *t = e->src;
                if (!t)
                    continue;
                if (t == target) {
                    cycle = target;
                    return false;
                }
                // Feeders without a number yet are left out here; they get one when process
                // reaches s.
                auto it = number.find(t);
                if (it != number.end() && it->second < number[s] && !shift(t, target))
                    return false;
            }
        }
        return true;
    }

    // Numbers the direct feeders of n first, then recurses into the new ones. Take A to B, A to C
    // and B to C, with A met first: C is 1, A is 2, B is 3. Processing B finds A at 2, before B,
    // and shifts it to 4. The chain C, B, A reversed gives A, B, C.
    bool process(_multinode *n)
    {
        if (!numbered(n))
            give(n);
        std::vector<_multinode *> fresh;
        for (atom_long i = 0; i < n->numinlets; i++) {
            for (_multiedge *e : items<_multiedge>(n->inlets[i])) {
                _multinode *s = e->src;
                if (!s)
                    continue;
                if (!numbered(s)) {
                    give(s);
                    fresh.push_back(s);
                } else if (number[s] < number[n] && !shift(s, n)) {
                    return false;
                }
            }
        }
        for (_multinode *s : fresh)
            if (!process(s))
                return false;
        return true;
    }

    // On a cycle the answer is null and cycle_out names a node on it. Otherwise the caller gets a
    // new list to free, which does not own the nodes in it.
    _linklist *result(_multinode **cycle_out, bool ok)
    {
        if (cycle_out)
            *cycle_out = ok ? nullptr : cycle;
        if (!ok)
            return nullptr;
        _linklist *l = list_new();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            linklist_append(l, *it);
        return l;
    }
};

} // namespace

extern "C" {

// Called by the constructors here too, so no separate start-up call is needed before making a
// node, an edge, a graph or a scheduler.
void multigraph_init(void)
{
    if (s_node)
        return;
    s_node = make_class("multinode", kiv::as_method(node_free), sizeof(_multinode));
    s_edge = make_class("multiedge", kiv::as_method(edge_free), sizeof(_multiedge));
    s_sched = make_class("multigraph_scheduler", kiv::as_method(sched_free),
                         sizeof(_multigraph_scheduler));
    s_graph = make_class("graph", kiv::as_method(graph_free), sizeof(_multigraph));
}

// Negative inlet or outlet counts become 0. The edge counts and the completed counter are not set
// here, so they rely on object_alloc giving cleared memory. The node belongs to the caller until
// multigraph_add hands it to a graph.
_multinode *multinode_new(atom_long inlets, atom_long outlets, void *data, atom_long flags)
{
    multigraph_init();
    auto *x = reinterpret_cast<_multinode *>(object_alloc(s_node));
    if (!x)
        return nullptr;
    x->flags = flags;
    x->data = data;
    x->numinlets = std::max<atom_long>(inlets, 0);
    x->numoutlets = std::max<atom_long>(outlets, 0);
    x->inlets = lists_new(x->numinlets);
    x->outlets = lists_new(x->numoutlets);
    return x;
}

void multinode_resizeio(_multinode *x, atom_long inlets, atom_long outlets)
{
    if (!x)
        return;
    auto resize = [](_linklist **&lists, atom_long &count, atom_long want) {
        want = std::max<atom_long>(want, 0);
        if (want == count)
            return;
        _linklist **fresh = lists_new(want);
        // Lists that survive are moved over with their edges, replacing the empty ones just made.
        // Going from 2 to 3, positions 0 and 1 keep their old lists and position 2 keeps its new
        // empty one.
        for (atom_long i = 0; i < std::min(want, count); i++) {
            object_free(fresh[i]);
            fresh[i] = lists[i];
        }
        for (atom_long i = want; i < count; i++)
            object_free(lists[i]);
        sysmem_freeptr(lists);
        lists = fresh;
        count = want;
    };
    resize(x->inlets, x->numinlets, inlets);
    resize(x->outlets, x->numoutlets, outlets);
}

// Links the edge into the lists at both ends but leaves incoming and outgoing alone;
// multinode_connect adds those. When a position is out of range the answer is null and data stays
// with the caller.
_multiedge *multiedge_new(_multinode *src, atom_long outlet, _multinode *dst, atom_long inlet,
                          void *data, atom_long flags)
{
    if (!src || !dst || outlet < 0 || inlet < 0 || outlet >= src->numoutlets ||
        inlet >= dst->numinlets)
        return nullptr;
    multigraph_init();
    auto *e = reinterpret_cast<_multiedge *>(object_alloc(s_edge));
    if (!e)
        return nullptr;
    e->flags = flags;
    e->data = data;
    e->src = src;
    e->outlet = outlet;
    e->dst = dst;
    e->inlet = inlet;
    linklist_append(src->outlets[outlet], e);
    linklist_append(dst->inlets[inlet], e);
    return e;
}

// Works on the two nodes only. The graph's edges, sources and sinks are kept by
// multigraph_connect_relaxed, so nodes already in a graph should be joined through that.
_multiedge *multinode_connect(_multinode *src, atom_long outlet, _multinode *dst,
                              atom_long inlet, void *data, atom_long flags)
{
    _multiedge *e = multiedge_new(src, outlet, dst, inlet, data, flags);
    if (e) {
        src->outgoing++;
        dst->incoming++;
    }
    return e;
}

// Unlinks the first edge matching both ends and answers it without freeing it; the caller takes it
// over. The same positions may be joined more than once, and then one call removes one edge.
_multiedge *multinode_disconnect(_multinode *src, atom_long outlet, _multinode *dst,
                                 atom_long inlet)
{
    if (!src || !dst || outlet < 0 || outlet >= src->numoutlets)
        return nullptr;
    for (_multiedge *e : items<_multiedge>(src->outlets[outlet])) {
        if (e->src == src && e->outlet == outlet && e->dst == dst && e->inlet == inlet) {
            src->outgoing--;
            dst->incoming--;
            multiedge_disconnect(e, nullptr);
            return e;
        }
    }
    return nullptr;
}

// node names an end whose list is to be left as it is; null unlinks both ends. The counts are not
// changed here, which is why multinode_disconnect lowers them itself.
void multiedge_disconnect(_multiedge *e, _multinode *node)
{
    if (!e)
        return;
    if (e->src && e->src != node && e->outlet >= 0 && e->outlet < e->src->numoutlets)
        linklist_chuckobject(e->src->outlets[e->outlet], e);
    if (e->dst && e->dst != node && e->inlet >= 0 && e->inlet < e->dst->numinlets)
        linklist_chuckobject(e->dst->inlets[e->inlet], e);
}

// Searches downstream along the outlets. x itself is not tested at the start, so asking whether x
// descends from x gives 1 only when a loop leads back to it.
long multinode_hasdescendant(_multinode *x, _multinode *other)
{
    if (!x || !other)
        return 0;
    struct Find {
        _multinode *other;
        bool found;
    } find{other, false};
    multinode_iterfun(
        x, MULTINODE_ITER_ONCE | MULTINODE_ITER_STOP,
        [](void *item, void *data) -> long {
            auto *f = static_cast<Find *>(data);
            // found is set and never cleared, so a later call for another item cannot lose the
            // hit.
            if (item == f->other)
                f->found = true;
            return item == f->other ? 1 : 0;
        },
        &find);
    return find.found ? 1 : 0;
}

void multinode_iterfun(_multinode *x, long flags, multinode_iterfn fn, void *data)
{
    if (!x || !fn)
        return;
    Walk w{flags, fn, data, {}};
    // SELF has no effect with EDGES, as the starting node was not reached through an edge. The
    // callback's answer for the start is ignored, and with ONCE the start is marked so that a loop
    // does not deliver it again.
    if ((flags & MULTINODE_ITER_SELF) && !(flags & MULTINODE_ITER_EDGES)) {
        void *item = (flags & MULTINODE_ITER_DATA) ? x->data : static_cast<void *>(x);
        fn(item, data);
        if (flags & MULTINODE_ITER_ONCE)
            w.seen.insert(item);
    }
    walk(w, x);
}

_multigraph *multigraph_new(object *owner, atom_long flags)
{
    multigraph_init();
    auto *g = reinterpret_cast<_multigraph *>(object_alloc(s_graph));
    if (!g)
        return nullptr;
    g->flags = flags;
    g->owner = owner;
    g->nodes = linklist_new(); // owns the nodes
    g->edges = linklist_new(); // owns the edges
    g->sources = list_new();
    g->sinks = list_new();
    return g;
}

// The graph owns the node from here on. A node without edges is both a source and a sink, so it
// enters both lists. Answers the number of nodes, also when x is null.
atom_long multigraph_add(_multigraph *g, _multinode *x)
{
    if (!g || !x)
        return g ? linklist_getsize(g->nodes) : 0;
    linklist_append(g->nodes, x);
    if (x->incoming == 0)
        linklist_append(g->sources, x);
    if (x->outgoing == 0)
        linklist_append(g->sinks, x);
    object_notify(&g->ob, S("add"), x);
    return linklist_getsize(g->nodes);
}

void multigraph_disconnectnode(_multigraph *g, _multinode *x)
{
    if (!g || !x)
        return;
    for (atom_long i = 0; i < x->numinlets; i++)
        for (_multiedge *e : items<_multiedge>(x->inlets[i]))
            multigraph_disconnect(g, e->src, e->outlet, e->dst, e->inlet);
    // The outlets are read after the inlet pass has finished, so an edge from the node to itself,
    // already freed there, no longer shows up.
    for (atom_long i = 0; i < x->numoutlets; i++)
        for (_multiedge *e : items<_multiedge>(x->outlets[i]))
            multigraph_disconnect(g, e->src, e->outlet, e->dst, e->inlet);
}

// Takes the node out without freeing it; it belongs to the caller again.
atom_long multigraph_remove(_multigraph *g, _multinode *x)
{
    if (!g || !x)
        return g ? linklist_getsize(g->nodes) : 0;
    // Must come before the lists are cleaned: losing its last edges puts the node into the sources
    // and sinks, and the calls below then remove it from both.
    multigraph_disconnectnode(g, x);
    linklist_chuckobject(g->nodes, x);
    linklist_chuckobject(g->sources, x);
    linklist_chuckobject(g->sinks, x);
    object_notify(&g->ob, S("remove"), x);
    return linklist_getsize(g->nodes);
}

// Joins without looking for loops. Answers -1 when no edge could be made, but 0 for a null
// argument, unlike multigraph_connect.
long multigraph_connect_relaxed(_multigraph *g, _multinode *src, atom_long outlet,
                                _multinode *dst, atom_long inlet, void *data, atom_long flags)
{
    if (!g || !src || !dst)
        return 0;
    const atom_long src_in = src->incoming, src_out = src->outgoing;
    const atom_long dst_in = dst->incoming, dst_out = dst->outgoing;
    _multiedge *e = multinode_connect(src, outlet, dst, inlet, data, flags);
    if (!e)
        return -1;
    linklist_append(g->edges, e);
    update_ends(g, src, src_in, src_out);
    // For a node joined to itself the first call has already handled both counts; a second would
    // move it again.
    if (dst != src)
        update_ends(g, dst, dst_in, dst_out);
    object_notify(&g->ob, S("connect"), e);
    return 0;
}

long multigraph_connect(_multigraph *g, _multinode *src, atom_long outlet, _multinode *dst,
                        atom_long inlet, void *data, atom_long flags)
{
    if (!g || !src || !dst)
        return -1;
    // A node joined to itself would wait for itself: never ready, it and
    // all it feeds would be skipped by every run.
    if (src == dst || multinode_hasdescendant(dst, src))
        return -1;
    return multigraph_connect_relaxed(g, src, outlet, dst, inlet, data, flags);
}

// Removes one edge and frees it, with its data as its flags say. Answers -1 when there is no such
// edge.
long multigraph_disconnect(_multigraph *g, _multinode *src, atom_long outlet, _multinode *dst,
                           atom_long inlet)
{
    if (!g || !src || !dst)
        return 0;
    const atom_long src_in = src->incoming, src_out = src->outgoing;
    const atom_long dst_in = dst->incoming, dst_out = dst->outgoing;
    _multiedge *e = multinode_disconnect(src, outlet, dst, inlet);
    if (!e)
        return -1;
    // Sent while the edge is still valid, so listeners can read it. It must also leave the owning
    // list before it is freed, or that list would free it again.
    object_notify(&g->ob, S("disconnect"), e);
    linklist_chuckobject(g->edges, e);
    object_free(e);
    update_ends(g, src, src_in, src_out);
    if (dst != src)
        update_ends(g, dst, dst_in, dst_out);
    return 0;
}

// Starts from the sinks and works upstream, so nodes that lead to no sink, such as a loop with no
// way out, do not appear. An empty graph gives an empty list, not null.
_linklist *multigraph_dependency_chain(_multigraph *g, _multinode **cycle)
{
    if (cycle)
        *cycle = nullptr;
    if (!g)
        return nullptr;
    Order o;
    bool ok = true;
    for (_multinode *sink : items<_multinode>(g->sinks))
        if (!(ok = o.process(sink)))
            break;
    return o.result(cycle, ok);
}

// Covers x and what feeds it, directly or not, with x last.
_linklist *multinode_dependency_chain(_multinode *x, _multinode **cycle)
{
    if (cycle)
        *cycle = nullptr;
    if (!x)
        return nullptr;
    Order o;
    return o.result(cycle, o.process(x));
}

_multigraph_scheduler *multigraph_scheduler_new(_multigraph *g)
{
    multigraph_init();
    auto *x = reinterpret_cast<_multigraph_scheduler *>(object_alloc(s_sched));
    if (!x)
        return nullptr;
    systhread_mutex_new(&x->mutex, 0);
    systhread_cond_new(&x->cond, 0);
    x->graph = g;
    // The order is computed once, here; nodes added to the graph later are not in it. When the
    // graph has a cycle there is no order and pending starts empty.
    x->pending = g ? multigraph_dependency_chain(g, nullptr) : nullptr;
    if (!x->pending)
        x->pending = list_new();
    linklist_readonly(x->pending, 1);
    x->done = list_new(true);
    // Sources wait for nothing, so they are the nodes that can run at once. From here ready counts
    // runnable nodes not yet taken, and -1 means the run is over.
    x->ready = g ? linklist_getsize(g->sources) : 0;
    return x;
}

// Blocks until a node can run and hands it over, or answers null at the end of the run. The caller
// must pass each node to multigraph_scheduler_release, or those waiting for it never become ready.
_multinode *multigraph_scheduler_acquire(_multigraph_scheduler *x)
{
    if (!x)
        return nullptr;
    systhread_mutex_lock(x->mutex);
    // Despite its name, idle is the number of workers not waiting here: it starts at the worker
    // count and is one lower for each worker in the wait. With 4 workers and 3 waiting it is 1.
    x->idle--;
    // Rechecked after waking, since another worker may have taken the node first. The -1 of a
    // finished run also ends the wait.
    while (x->ready == 0)
        systhread_cond_wait(x->cond, x->mutex);
    x->idle++;
    _multinode *got = nullptr;
    if (x->ready > 0) {
        for (_multinode *n : items<_multinode>(x->pending)) {
            // A source passes with 0 >= 0. pending is in dependency order, so the first match is
            // the one standing furthest upstream.
            if (completed(n).load() >= n->incoming) {
                got = n;
                break;
            }
        }
        if (got) {
            linklist_chuckobject(x->pending, got);
            linklist_append(x->done, got);
            x->ready--;
        }
    }
    // Read under the lock, acted on outside it.
    const bool wake_one = x->ready > x->idle;
    systhread_mutex_unlock(x->mutex);
    if (wake_one)
        systhread_cond_signal(x->cond);
    return got;
}

// Reports a node as done, counts it at its receivers and answers how many of them became ready.
long multigraph_scheduler_release(_multigraph_scheduler *x, _multinode *node)
{
    if (!x || !node)
        return 0;
    systhread_mutex_lock(x->mutex);
    long made = 0;
    if (node->outgoing > 0) {
        for (atom_long i = 0; i < node->numoutlets; i++) {
            for (_multiedge *e : items<_multiedge>(node->outlets[i])) {
                if (!e->dst)
                    continue;
                // Counted per edge, just as incoming is. For a receiver with incoming 3, two edges
                // from one node bring it to 2 and one from another to 3; equality holds at that
                // last step alone, so it is counted as ready once.
                const int32_t now = completed(e->dst).fetch_add(1) + 1;
                if (now == e->dst->incoming)
                    made++;
            }
        }
    }
    x->ready += made;
    // Back to zero for the next run. Its feeders have all been released by now, so nothing more is
    // added in this one.
    completed(node).store(0);
    bool wake_all = false;
    // Nothing is left to hand out, though other workers may still be running their last nodes.
    // Workers in the wait would see no further node, so all are woken to leave.
    if (x->ready == 0 && linklist_getsize(x->pending) == 0) {
        x->ready = -1;
        wake_all = true;
    }
    // The releasing worker counts in idle and will acquire again itself, so one new node in a
    // plain chain wakes nobody; a signal goes out when there are more nodes than workers not
    // waiting.
    const bool wake_one = x->ready > x->idle;
    systhread_mutex_unlock(x->mutex);
    if (wake_all)
        systhread_cond_broadcast(x->cond);
    else if (wake_one)
        systhread_cond_signal(x->cond);
    return made;
}

// Prepares the next run and must be called between runs, when pending is empty. The done list can
// serve as the new pending, because nodes were taken only after their feeders and so stand in a
// valid order.
void multigraph_scheduler_complete(_multigraph_scheduler *x)
{
    if (!x)
        return;
    systhread_mutex_lock(x->mutex);
    std::swap(x->pending, x->done);
    x->ready = x->graph ? linklist_getsize(x->graph->sources) : 0;
    systhread_mutex_unlock(x->mutex);
}

void multigraph_parallel_iterator_workerproc(sysparallel_worker *w)
{
    auto *it = static_cast<_multigraph_parallel_iterator *>(w ? w->data : nullptr);
    if (!it || !it->scheduler)
        return;
    // Every worker runs this same loop until acquire answers null. The release has to follow the
    // callback, as it lets the receivers start on other workers. Without a callback the nodes are
    // still stepped through.
    while (_multinode *n = multigraph_scheduler_acquire(it->scheduler)) {
        if (it->callback)
            it->callback(w, n, it->data);
        multigraph_scheduler_release(it->scheduler, n);
    }
}

// The scheduler is borrowed. Null data makes the callback receive the iterator itself. When the
// task cannot be made the iterator is still returned, and executing it does nothing.
_multigraph_parallel_iterator *multigraph_parallel_iterator_new(_multigraph_scheduler *s,
                                                                void *data,
                                                                multigraph_callback callback,
                                                                long workers, long flag)
{
    auto *it = static_cast<_multigraph_parallel_iterator *>(
        sysmem_newptrclear(sizeof(_multigraph_parallel_iterator)));
    if (!it)
        return nullptr;
    it->task = sysparallel_task_new(it, kiv::as_method(multigraph_parallel_iterator_workerproc),
                                    workers);
    if (it->task)
        it->task->priority = static_cast<char>(flag);
    it->scheduler = s;
    it->data = data ? data : it;
    it->callback = callback;
    return it;
}

void multigraph_parallel_iterator_scheduler(_multigraph_parallel_iterator *x,
                                            _multigraph_scheduler *s)
{
    if (x)
        x->scheduler = s;
}

void multigraph_parallel_iterator_data(_multigraph_parallel_iterator *x, void *data)
{
    // none
    if (x)
        x->data = data ? data : x;
}

// Runs what the scheduler has pending. multigraph_scheduler_complete is not called here, so
// without it a second execute finds nothing pending and returns.
void multigraph_parallel_iterator_execute(_multigraph_parallel_iterator *x)
{
    if (!x || !x->task || !x->scheduler)
        return;
    _multigraph_scheduler *s = x->scheduler;
    systhread_mutex_lock(s->mutex);
    // True after a finished run and for an empty graph. In an empty graph ready is 0 and no
    // release would ever set it to -1, so workers started on it would wait forever.
    const bool idle = s->ready <= 0 && linklist_getsize(s->pending) == 0;
    // Has to be set before the workers start, as they count down from it. The lock is dropped
    // before the task runs because the workers take it themselves.
    if (!idle)
        s->idle = x->task->workercount;
    systhread_mutex_unlock(s->mutex);
    if (idle)
        return;
    sysparallel_task_execute(x->task);
}

// Frees the task and the iterator; the scheduler and the data remain the caller's.
void multigraph_parallel_iterator_free(_multigraph_parallel_iterator *x)
{
    if (!x)
        return;
    if (x->task)
        object_free(x->task);
    sysmem_freeptr(x);
}

} // extern "C"
