/*
 * A directed multigraph whose nodes have numbered inlets and outlets and
 * whose edges join an outlet of one node to an inlet of another; families
 * of objects that run a graph of their own (patcher domains) build one.
 * It refuses edges that would close a loop, gives the dependency order of
 * its nodes, and schedules them for parallel workers in that order.
 *
 * Records are kernel objects of "nobox" ("multinode", "multiedge",
 * "graph", "multigraph_scheduler"); their fields are seen by externals.
 * Ownership of a node's or edge's data follows its flags: bit 1 or 2 set,
 * not owned; otherwise bit 4, a memory block (sysmem_freeptr); otherwise an
 * object (object_free). A graph owns its nodes and edges.
 *
 * Building a graph runs on one thread (the main thread for patcher
 * domains). A scheduled run is shared by the parallel workers: the
 * scheduler's mutex guards its lists and counts, and the completed counts
 * of nodes are raised atomically.
 */
#ifndef KIV_KERNEL_MULTIGRAPH_H
#define KIV_KERNEL_MULTIGRAPH_H

#include "kernel/kivtypes.h"
#include "kernel/parallel.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

/* Data ownership flags. */
enum {
    MULTIGRAPH_FLAG_NOFREE = 1,  /* data not owned */
    MULTIGRAPH_FLAG_DATA = 2,    /* data not owned */
    MULTIGRAPH_FLAG_MEMORY = 4   /* data is a memory block, freed */
};

typedef struct _multinode {
    object ob;
    atom_long flags;
    void *data;
    atom_long numinlets;
    struct _linklist **inlets;     /* per inlet, the edges arriving */
    atom_long incoming;
    atom_long numoutlets;
    struct _linklist **outlets;    /* per outlet, the edges leaving */
    atom_long outgoing;
    int32_t completed;             /* changed atomically during a run */
} _multinode;

typedef struct _multiedge {
    object ob;
    atom_long flags;
    void *data;
    _multinode *src;
    atom_long outlet;
    _multinode *dst;
    atom_long inlet;
} _multiedge;

typedef struct _multigraph {
    object ob;
    atom_long flags;               /* stored only */
    object *owner;
    struct _linklist *nodes;       /* owns the nodes */
    struct _linklist *edges;       /* owns the edges */
    struct _linklist *sources;     /* nodes with no incoming edge */
    struct _linklist *sinks;       /* nodes with no outgoing edge */
} _multigraph;

typedef struct _multigraph_scheduler {
    object ob;
    kiv_mutex mutex;
    kiv_cond cond;
    _multigraph *graph;
    struct _linklist *pending;     /* not handed out yet in this run */
    struct _linklist *done;        /* handed out */
    atom_long idle;                /* workers waiting */
    atom_long ready;               /* nodes that may run now; -1 when the run is over */
} _multigraph_scheduler;

/* callback(worker, node, data) for each node of a run. */
typedef void (*multigraph_callback)(sysparallel_worker *worker, _multinode *node, void *data);

typedef struct _multigraph_parallel_iterator {
    sysparallel_task *task;
    _multigraph_scheduler *scheduler;
    void *data;                    /* the iterator itself when none was given */
    multigraph_callback callback;
} _multigraph_parallel_iterator;

/* fn(item, data) for multinode_iterfun; non-zero may stop (flag 16). */
typedef long (*multinode_iterfn)(void *item, void *data);

/* Walk flags of multinode_iterfun. */
enum {
    MULTINODE_ITER_UPSTREAM = 1,   /* along incoming edges */
    MULTINODE_ITER_EDGES = 2,      /* pass edges, not nodes */
    MULTINODE_ITER_DATA = 4,       /* pass the nodes' data */
    MULTINODE_ITER_ONCE = 8,       /* each item once */
    MULTINODE_ITER_STOP = 16,      /* a non-zero result ends a node's edges */
    MULTINODE_ITER_FLAT = 32,      /* the node's own edges only */
    MULTINODE_ITER_SELF = 64       /* the starting node first */
};

/* Registers the four classes (kernel start-up; later calls do nothing). */
void multigraph_init(void);

/* ---- nodes and edges ---- */

/* A node with that many empty inlet and outlet lists (negative: 0). */
_multinode *multinode_new(atom_long inlets, atom_long outlets, void *data, atom_long flags);

/* Changes the number of inlets and outlets: the first lists stay, new ones
 * are empty, and the lists of removed ones go with their edges still
 * counted and connected elsewhere: disconnect those first. */
void multinode_resizeio(_multinode *x, atom_long inlets, atom_long outlets);

/* An edge appended to the source's outlet list and the destination's
 * inlet list; null when a node is null or an index is negative or not
 * below the node's count. multinode_connect counts it in both nodes too. */
_multiedge *multiedge_new(_multinode *src, atom_long outlet, _multinode *dst, atom_long inlet,
                          void *data, atom_long flags);
_multiedge *multinode_connect(_multinode *src, atom_long outlet, _multinode *dst,
                              atom_long inlet, void *data, atom_long flags);

/* Finds the edge with exactly these ends, counts it out of both nodes and
 * takes it out of both lists; the caller frees it. Null when none. */
_multiedge *multinode_disconnect(_multinode *src, atom_long outlet, _multinode *dst,
                                 atom_long inlet);

/* Takes the edge out of its source's outlet list unless the source is
 * node, and out of its destination's inlet list unless that is node. */
void multiedge_disconnect(_multiedge *e, _multinode *node);

/* True when other is reachable from x along outgoing edges (x itself only
 * through a cycle). */
long multinode_hasdescendant(_multinode *x, _multinode *other);

/* Walks the graph from x with the MULTINODE_ITER_ flags. Without
 * MULTINODE_ITER_ONCE a cycle is walked forever. */
void multinode_iterfun(_multinode *x, long flags, multinode_iterfn fn, void *data);

/* ---- graphs ---- */

_multigraph *multigraph_new(object *owner, atom_long flags);

/* Appends the node (and to sources and sinks when it has no incoming or
 * outgoing edge) and notifies the graph's clients "add" with it. The
 * number of nodes. */
atom_long multigraph_add(_multigraph *g, _multinode *x);

/* Disconnects all its edges, takes it out of the graph (not freed: the
 * caller's again) and notifies "remove". The number of nodes left. */
atom_long multigraph_remove(_multigraph *g, _multinode *x);

/* Disconnects every edge at every inlet and outlet of the node. */
void multigraph_disconnectnode(_multigraph *g, _multinode *x);

/* Connects src's outlet to dst's inlet, with the data and its flags, and
 * notifies "connect" with the edge. -1 when an argument is null, when dst
 * is src or already reaches it (a loop), or when an index is out of range;
 * 0 when connected. connect_relaxed skips the loop test and answers 0 for
 * a null graph or node. */
long multigraph_connect(_multigraph *g, _multinode *src, atom_long outlet, _multinode *dst,
                        atom_long inlet, void *data, atom_long flags);
long multigraph_connect_relaxed(_multigraph *g, _multinode *src, atom_long outlet,
                                _multinode *dst, atom_long inlet, void *data, atom_long flags);

/* Removes and frees that edge (its data per its flags) after notifying
 * "disconnect" with it. -1 when there is no such edge; 0 otherwise. */
long multigraph_disconnect(_multigraph *g, _multinode *src, atom_long outlet, _multinode *dst,
                           atom_long inlet);

/* The nodes in dependency order (each after every node that feeds it), in
 * a new list that does not own them (the caller frees the list). Null on a
 * cycle, with a node of it in *cycle (may be null). A graph whose nodes
 * all lie on cycles has no sink and gives an empty list. */
struct _linklist *multigraph_dependency_chain(_multigraph *g, _multinode **cycle);
struct _linklist *multinode_dependency_chain(_multinode *x, _multinode **cycle);

/* ---- scheduling ---- */

/* A run over the graph's dependency order; free with object_free. */
_multigraph_scheduler *multigraph_scheduler_new(_multigraph *g);

/* The next node whose feeding nodes have all been released, waiting while
 * none is ready; null when the run is over. Any worker thread. */
_multinode *multigraph_scheduler_acquire(_multigraph_scheduler *x);

/* Marks the node's outgoing edges completed; the number of nodes that
 * became ready. The last release ends the run and wakes every waiter. */
long multigraph_scheduler_release(_multigraph_scheduler *x, _multinode *node);

/* Readies the scheduler to run the same order again. */
void multigraph_scheduler_complete(_multigraph_scheduler *x);

/* Workers running a scheduler: up to workers threads (flag: the task's
 * pool priority) call callback for each node. Free with
 * multigraph_parallel_iterator_free. */
_multigraph_parallel_iterator *multigraph_parallel_iterator_new(_multigraph_scheduler *s,
                                                                void *data,
                                                                multigraph_callback callback,
                                                                long workers, long flag);
void multigraph_parallel_iterator_scheduler(_multigraph_parallel_iterator *x,
                                            _multigraph_scheduler *s);
void multigraph_parallel_iterator_data(_multigraph_parallel_iterator *x, void *data);
/* Runs the workers and returns when all are done; nothing when the
 * scheduler has nothing to run. */
void multigraph_parallel_iterator_execute(_multigraph_parallel_iterator *x);
void multigraph_parallel_iterator_free(_multigraph_parallel_iterator *x);
void multigraph_parallel_iterator_workerproc(sysparallel_worker *w);

#ifdef __cplusplus
}
#endif

#endif
