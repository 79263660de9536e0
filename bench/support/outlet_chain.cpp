/*
 * Builds chains of objects that add what they receive to a sum and pass it on, with several ways
 * down the same nodes. A value can travel through the outlets, by direct calls along next, or by
 * calls with a relay between them. The node makers ask for their class first, so the first object
 * made registers it, and finished chains stay in static maps keyed by length.
 */
#include "outlet_chain.h"

#include <map>

#include "kernel/method_cast.h"

namespace kivbench {

namespace {

using kiv::as_method;

// Not inlined, so that each hop is a real method call, as an object's
// method is when the kernel reaches it through its class's table.
__attribute__((noinline)) void *n_int(Node *x, ptr_int v)
{
    x->sum += v;
    outlet_int(x->oi, v);
    return nullptr;
}
__attribute__((noinline)) void *n_float(Node *x, double v)
{
    x->fsum += v;
    outlet_float(x->of, v);
    return nullptr;
}
__attribute__((noinline)) void *n_list(Node *x, symbol *s, long ac, atom *av)
{
    // Lists and symbol messages add their number of atoms, not their values: a list of 3 items
    // adds 3.
    x->sum += ac;
    outlet_list(x->ol, s, static_cast<short>(ac), av);
    return nullptr;
}
__attribute__((noinline)) void *n_sym(Node *x, symbol *s, long ac, atom *av)
{
    x->sum += ac;
    outlet_anything(x->os, s, static_cast<short>(ac), av);
    return nullptr;
}

} // namespace

// Volatile, so the pointer is read again at each hop and the compiler can neither inline the call
// nor turn the recursion into a loop.
void *(*volatile g_direct_int)(Node *, ptr_int) = direct_int;

__attribute__((noinline)) void *direct_int(Node *x, ptr_int v)
{
    x->sum += v;
    // The callee's result is dropped and null returned after it, so each hop keeps its own frame
    // until the end of the chain is reached.
    if (x->next)
        g_direct_int(x->next, v);
    return nullptr;
}

namespace {

void *relay_int(Node *x, ptr_int v);
void *(*volatile g_relay)(Node *, ptr_int) = relay_int;

// The end of the chain is tested here, since two_frame_int passes on next even when it is null.
// Two nodes a and b run as two_frame_int(a), relay_int(b), two_frame_int(b), relay_int(null): two
// frames for each node.
__attribute__((noinline)) void *relay_int(Node *x, ptr_int v)
{
    if (x)
        g_two_frame_int(x, v);
    asm volatile("" ::: "memory");   // keeps the call a call, not a jump
    return nullptr;
}

} // namespace

void *(*volatile g_two_frame_int)(Node *, ptr_int) = two_frame_int;

__attribute__((noinline)) void *two_frame_int(Node *x, ptr_int v)
{
    x->sum += v;
    g_relay(x->next, v);
    asm volatile("" ::: "memory");
    return nullptr;
}

kivclass *node_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("bench_outlet_node", nullptr, nullptr, sizeof(Node), nullptr, 0);
        // A few other messages first, as a small class has.
        class_addmethod(k, as_method(+[](Node *) {}), "bang", 0);
        class_addmethod(k, as_method(+[](Node *, symbol *, long, atom *) {}), "set", A_GIMME, 0);
        class_addmethod(k, as_method(n_int), "int", A_LONG, 0);
        class_addmethod(k, as_method(n_float), "float", A_FLOAT, 0);
        class_addmethod(k, as_method(n_list), "list", A_GIMME, 0);
        class_addmethod(k, as_method(n_sym), "foo", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Node *node()
{
    // Nothing here sets sum, fsum or next, and the direct calls stop only at a null next, so this
    // relies on object_alloc giving cleared memory.
    auto *x = reinterpret_cast<Node *>(object_alloc(node_class()));
    x->os = outlet_new(x, nullptr);
    x->ol = listout(x);
    x->of = floatout(x);
    x->oi = intout(x);
    return x;
}

namespace {

__attribute__((noinline)) void *u_int(UntypedNode *x, ptr_int v)
{
    x->sum += v;
    outlet_int(x->out, v);
    return nullptr;
}

void *u_new(symbol *, long, atom *)
{
    // Asking for the class here registers it if need be; it does not recurse, as registration only
    // stores the address of u_new.
    auto *x = reinterpret_cast<UntypedNode *>(object_alloc(untyped_class()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

} // namespace

kivclass *untyped_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("benchuntyped", as_method(u_new), nullptr, sizeof(UntypedNode),
                                nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(+[](UntypedNode *) {}), "bang", 0);
        class_addmethod(k, as_method(+[](UntypedNode *, symbol *, long, atom *) {}), "set",
                        A_GIMME, 0);
        class_addmethod(k, as_method(u_int), "int", A_LONG, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

UntypedNode *untyped_node()
{
    return static_cast<UntypedNode *>(u_new(nullptr, 0, nullptr));
}

UntypedChain &untyped_chain(long n)
{
    static std::map<long, UntypedChain> chains;
    auto it = chains.find(n);
    if (it != chains.end())
        return it->second;
    UntypedChain c;
    c.source = untyped_node();
    UntypedNode *prev = c.source;
    // With n = 3 the links are source to 0, 0 to 1 and 1 to 2; the outlet of 2 stays unconnected.
    for (long i = 0; i < n; i++) {
        UntypedNode *x = untyped_node();
        outlet_add(prev->out, &x->ob);
        c.nodes.push_back(x);
        prev = x;
    }
    // The map copies only pointers, not objects, and its entries do not move, so the returned
    // reference holds when other lengths are added.
    return chains.emplace(n, c).first->second;
}

Chain &chain(long n)
{
    static std::map<long, Chain> chains;
    auto it = chains.find(n);
    if (it != chains.end())
        return it->second;
    Chain c;
    c.source = node();
    Node *prev = c.source;
    for (long i = 0; i < n; i++) {
        Node *x = node();
        outlet_add(prev->oi, &x->ob);
        outlet_add(prev->of, &x->ob);
        outlet_add(prev->ol, &x->ob);
        outlet_add(prev->os, &x->ob);
        // The source only feeds the chain, so plain calls start at nodes[0] and its next is left
        // alone.
        if (prev != c.source)
            prev->next = x;
        c.nodes.push_back(x);
        prev = x;
    }
    return chains.emplace(n, c).first->second;
}

} // namespace kivbench
