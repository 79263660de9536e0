// The kernel's own outlet-to-inlet chain: objects of a plain class whose
// methods add what they get to a sum and send it on through their own
// typed outlet into the next object's left inlet. The outlet benchmark
// measures it against plain calls; the operator benchmark measures the
// built-in objects against it in the same run.
#pragma once

#include <vector>

#include "kiv.h"

namespace kivbench {

// One object of the chain.
struct Node {
    object ob;
    outlet *oi, *of, *ol, *os;   // int, float and list outlets (typed); symbol messages (untyped)
    Node *next;                  // the next object, for chains of plain calls that follow it
    ptr_int sum;
    double fsum;
};

// The class of the chain's objects, "bench_outlet_node" in "nobox",
// registered on the first call. Its "int", "float", "list" and "foo"
// methods add to the sums and send on through oi, of, ol and os. Main
// thread, after the kernel has started.
kivclass *node_class();

// A new object of the chain's class with its four outlets, connected to
// nothing. The caller owns it (freeobject).
Node *node();

// A chain of objects fed by a source object's outlets: each outlet of the
// source and of every object but the last is connected to the next
// object; the last object's outlets go nowhere. Node::next links the
// chain's objects (not the source) for the plain-call chains.
struct Chain {
    Node *source;
    std::vector<Node *> nodes;
};

// The chain of n objects, made on the first call for that n and kept for
// the program's life. Main thread.
Chain &chain(long n);

// The direct-call chain over the same objects: adds v to x's sum and calls
// the same function for x->next through a pointer the compiler cannot see
// through, as an object's method is reached through its class's table.
// What a hop of an outlet chain is measured against.
void *direct_int(Node *x, ptr_int v);
extern void *(*volatile g_direct_int)(Node *, ptr_int);

// The same chain with a second non-inlined frame in each hop, as an
// object's method that sends through the exported outlet_int and then
// returns puts that send's frame inside its own: the method adds v and
// calls a relay, which calls the method for x->next, both through
// pointers. The least a hop of that shape costs, sends aside: deep chains
// of it also pay for the processor's return prediction running out.
void *two_frame_int(Node *x, ptr_int v);
extern void *(*volatile g_two_frame_int)(Node *, ptr_int);

// An object of an external-style class, "benchuntyped" in "box": one
// outlet made with no type, as externals make theirs, whose "int" method
// adds to its sum and sends the int on through that outlet. Registered on
// the first call, so that patchers can name it. Main thread, after the
// kernel has started.
struct UntypedNode {
    object ob;
    outlet *out;
    ptr_int sum;
};
kivclass *untyped_class();

// A new object of that class, connected to nothing; the caller owns it.
UntypedNode *untyped_node();

// A chain of n such objects joined by outlet_add, fed by a source object
// of the same class: the untyped twin of chain(n). Kept for the program's
// life. Main thread.
struct UntypedChain {
    UntypedNode *source;
    std::vector<UntypedNode *> nodes;
};
UntypedChain &untyped_chain(long n);

} // namespace kivbench
