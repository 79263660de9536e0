// The connection multigraph: edges and their bad ends, loop refusal,
// sources and sinks, walks, dependency order with cycles, data ownership,
// and the scheduler run alone and by parallel workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "data/linklist.h"
#include "kernel/method_cast.h"
#include "kernel/multigraph.h"
#include "support/kernel_fixture.h"

namespace {

// A graph with named nodes of 2 inlets and 2 outlets; freed at the end.
class MultigraphTest : public ::testing::Test {
protected:
    // Runs before every test, so multigraph_init is called repeatedly in one process. It comes
    // before the first graph is made.
    void SetUp() override
    {
        multigraph_init();
        g_ = multigraph_new(nullptr, 0);
        ASSERT_NE(g_, nullptr);
    }
    void TearDown() override { object_free(g_); }

    // Adds the node to the graph, which owns it from then on; a test that takes it out with
    // multigraph_remove has to free it. Nodes appear in the graph's lists in the order they are
    // added here.
    _multinode *node(const std::string &name, atom_long ins = 2, atom_long outs = 2)
    {
        _multinode *n = multinode_new(ins, outs, nullptr, MULTIGRAPH_FLAG_NOFREE);
        names_[n] = name;
        multigraph_add(g_, n);
        return n;
    }

    // Joins the names in list order with single spaces. A null list gives an empty string, and
    // elements without a thing are skipped.
    std::string names(_linklist *l)
    {
        std::string out;
        for (linklistelem *e = l ? l->head : nullptr; e; e = e->next)
            if (e->thing)
                out += (out.empty() ? "" : " ") + names_[static_cast<_multinode *>(e->thing)];
        return out;
    }

public:
    _multigraph *g_ = nullptr;
    std::map<_multinode *, std::string> names_;
};

TEST_F(MultigraphTest, LoopsAndBadEndsAreRefused)
{
    _multinode *a = node("A"), *b = node("B"), *c = node("C");
    ASSERT_EQ(multigraph_connect(g_, a, 0, b, 0, nullptr, 1), 0);
    ASSERT_EQ(multigraph_connect(g_, b, 1, c, 1, nullptr, 1), 0);
    struct Case {
        const char *name;
        _multinode *src;
        atom_long outlet;
        _multinode *dst;
        atom_long inlet;
    };
    // The graph holds A -> B -> C. The first three rows would close a loop, the next three name a
    // port outside 0 to 1, and the last has no destination. A refusal has to return -1 and leave
    // the edge count at 2.
    const Case refused[] = {
        {"B back to A", b, 0, a, 0},
        {"C back to A, two steps", c, 0, a, 1},
        {"A to itself", a, 1, a, 1},
        {"outlet not below the count", a, 2, c, 0},
        {"inlet not below the count", a, 0, c, 2},
        {"negative outlet", a, -1, c, 0},
        {"no destination", a, 0, nullptr, 0},
    };
    for (const Case &k : refused) {
        EXPECT_EQ(multigraph_connect(g_, k.src, k.outlet, k.dst, k.inlet, nullptr, 1), -1)
            << k.name;
        EXPECT_EQ(linklist_getsize(g_->edges), 2) << k.name;
    }
    // The port check is also made when an edge is built without a graph: outlet 5 of 2 gives null.
    EXPECT_EQ(multiedge_new(a, 5, b, 0, nullptr, 1), nullptr);
    // Two edges between the same ports are fine: it is a multigraph.
    EXPECT_EQ(multigraph_connect(g_, a, 0, b, 0, nullptr, 1), 0);
    // Counts edges, not destinations: both go from A to B.
    EXPECT_EQ(a->outgoing, 2);
    EXPECT_EQ(multinode_hasdescendant(a, c), 1);
    EXPECT_EQ(multinode_hasdescendant(c, a), 0);
    // A node is not its own descendant unless a path leads back to it, as the edge made below
    // does.
    EXPECT_EQ(multinode_hasdescendant(a, a), 0);
    // Without the test a node may even feed itself.
    EXPECT_EQ(multigraph_connect_relaxed(g_, a, 1, a, 1, nullptr, 1), 0);
    EXPECT_EQ(multinode_hasdescendant(a, a), 1);
}

TEST_F(MultigraphTest, SourcesAndSinksFollowTheEdges)
{
    _multinode *a = node("A"), *b = node("B"), *c = node("C");
    // A node without edges is a source and a sink at once.
    EXPECT_EQ(names(g_->sources), "A B C");
    EXPECT_EQ(names(g_->sinks), "A B C");
    multigraph_connect(g_, a, 0, b, 0, nullptr, 1);
    multigraph_connect(g_, b, 0, c, 0, nullptr, 1);
    EXPECT_EQ(names(g_->sources), "A");
    EXPECT_EQ(names(g_->sinks), "C");
    EXPECT_EQ(multigraph_disconnect(g_, b, 0, c, 1), -1) << "no such edge";
    EXPECT_EQ(multigraph_disconnect(g_, b, 0, c, 0), 0);
    // C has lost its only incoming edge and joins the sources at the end. In the same way B, now
    // without outgoing edges, goes behind C in the sinks.
    EXPECT_EQ(names(g_->sources), "A C");
    EXPECT_EQ(names(g_->sinks), "C B");
    // Removing a node takes its edges.
    EXPECT_EQ(multigraph_remove(g_, b), 2);
    EXPECT_EQ(linklist_getsize(g_->edges), 0);
    EXPECT_EQ(a->outgoing, 0);
    // A lost its last edge with B, so it becomes a sink and is appended after C.
    EXPECT_EQ(names(g_->sinks), "C A");
    // The graph no longer holds the removed node, so TearDown would not free it.
    object_free(b);
}

TEST_F(MultigraphTest, DependencyOrder)
{
    // The edges below are made out of dependency order, B -> C before A -> B, and D is added after
    // the B it feeds, so the order of adding nodes would not pass.
    _multinode *a = node("A"), *b = node("B"), *c = node("C"), *d = node("D"), *e = node("E");
    multigraph_connect(g_, b, 0, c, 0, nullptr, 1);
    multigraph_connect(g_, a, 0, b, 0, nullptr, 1);
    multigraph_connect(g_, d, 0, b, 1, nullptr, 1);
    multigraph_connect(g_, a, 1, c, 1, nullptr, 1);
    (void)e;
    // Starts out non-null to show that a successful call sets it to null.
    _multinode *cycle = a;
    _linklist *chain = multigraph_dependency_chain(g_, &cycle);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(cycle, nullptr);
    const std::string order = names(chain);
    // The chain only refers to the nodes: freeing it leaves them alive, and b is used again below.
    object_free(chain);
    // Every node after all that feed it.
    auto at = [&](const char *n) { return order.find(n); };
    // The names are single letters, so their offsets in the joined string compare like positions
    // in the chain.
    EXPECT_LT(at("A"), at("B")) << order;
    EXPECT_LT(at("D"), at("B")) << order;
    EXPECT_LT(at("B"), at("C")) << order;
    EXPECT_LT(at("A"), at("C")) << order;
    EXPECT_NE(at("E"), std::string::npos) << order;

    // From one node: what feeds it.
    chain = multinode_dependency_chain(b, nullptr);
    ASSERT_NE(chain, nullptr);
    // B itself with A and D, which feed it; C lies downstream and E is unconnected.
    EXPECT_EQ(linklist_getsize(chain), 3);
    object_free(chain);
}

TEST_F(MultigraphTest, CyclesInTheOrder)
{
    // Every node on a cycle: no sink, an empty chain.
    _multinode *a = node("A"), *b = node("B");
    multigraph_connect_relaxed(g_, a, 0, b, 0, nullptr, 1);
    multigraph_connect_relaxed(g_, b, 0, a, 0, nullptr, 1);
    _multinode *cycle = nullptr;
    _linklist *chain = multigraph_dependency_chain(g_, &cycle);
    // The chain is built back from the sinks. Without a sink the result is an empty list, not
    // null, so a caller cannot take a non-null result to mean there are no cycles.
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(linklist_getsize(chain), 0);
    object_free(chain);

    // A cycle upstream of a sink: null, and a node of the cycle named.
    _multinode *c = node("C"), *d = node("D"), *s = node("S");
    multigraph_connect_relaxed(g_, c, 0, d, 0, nullptr, 1);
    multigraph_connect_relaxed(g_, d, 0, c, 1, nullptr, 1);
    multigraph_connect_relaxed(g_, c, 1, s, 0, nullptr, 1);
    EXPECT_EQ(multigraph_dependency_chain(g_, &cycle), nullptr);
    // Either node of the cycle may be reported, depending on where the walk closes it.
    EXPECT_TRUE(cycle == c || cycle == d) << names_[cycle];
}

TEST_F(MultigraphTest, Walks)
{
    // A -> B -> C, A -> C; the nodes carry their names as data.
    std::vector<std::string> data = {"A", "B", "C"};
    std::vector<_multinode *> n;
    // Taken by reference, because each node stores a pointer to the vector's own string. The
    // vector must not grow afterwards, and NOFREE keeps the kernel from freeing the strings.
    for (auto &s : data) {
        n.push_back(multinode_new(1, 2, &s, MULTIGRAPH_FLAG_NOFREE));
        names_[n.back()] = s;
        multigraph_add(g_, n.back());
    }
    multigraph_connect(g_, n[0], 0, n[1], 0, nullptr, 1);
    multigraph_connect(g_, n[1], 0, n[2], 0, nullptr, 1);
    multigraph_connect(g_, n[0], 1, n[2], 0, nullptr, 1);
    struct Seen {
        MultigraphTest *t;
        long flags;
        std::string out;
        std::string stop_at;
    };
    // Has no captures, so it can be passed as a plain function pointer; its state comes in through
    // d. Returning 1 ends the walk when MULTINODE_ITER_STOP is set.
    auto fn = [](void *item, void *d) -> long {
        auto *s = static_cast<Seen *>(d);
        std::string name;
        // The flags decide what item points to, an edge, the node's data or the node, so the cast
        // has to follow the same flags as the walk.
        if (s->flags & MULTINODE_ITER_EDGES)
            name = "e" + s->t->names_[static_cast<_multiedge *>(item)->dst];
        else if (s->flags & MULTINODE_ITER_DATA)
            name = *static_cast<std::string *>(item);
        else
            name = s->t->names_[static_cast<_multinode *>(item)];
        s->out += name;
        return name == s->stop_at ? 1 : 0;
    };
    struct Case {
        int start;
        long flags;
        const char *stop;
        const char *want;
    };
    // Without flags the walk goes depth first and visits a node once per path: from A to B, on to
    // C, then C again over the direct edge, "BCC". ONCE drops the repeat. FLAT stays with A's
    // direct neighbours, which here gives the same "BC". EDGES passes A -> B, B -> C and A -> C,
    // each named by its destination.
    const Case cases[] = {
        {0, 0, "", "BCC"},
        {0, MULTINODE_ITER_ONCE, "", "BC"},
        {0, MULTINODE_ITER_FLAT, "", "BC"},
        {0, MULTINODE_ITER_DATA | MULTINODE_ITER_SELF | MULTINODE_ITER_ONCE, "", "ABC"},
        {0, MULTINODE_ITER_EDGES, "", "eBeCeC"},
        {2, MULTINODE_ITER_UPSTREAM | MULTINODE_ITER_ONCE, "", "BA"},
        {0, MULTINODE_ITER_STOP, "B", "B"},
        {2, 0, "", ""},
    };
    for (const Case &c : cases) {
        Seen s{this, c.flags, "", c.stop};
        multinode_iterfun(n[static_cast<size_t>(c.start)], c.flags, fn, &s);
        EXPECT_EQ(s.out, c.want) << "flags " << c.flags;
    }
}

// An object that logs its freeing.
struct Payload {
    object ob;
};
std::vector<std::string> g_freed;
void payload_free(Payload *)
{
    g_freed.push_back("object");
}
Payload *payload()
{
    // Built and registered on the first call only; later payloads share the class.
    static kivclass *c = [] {
        kivclass *k = class_new("kivgraphpayload", nullptr, kiv::as_method(payload_free),
                                sizeof(Payload), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return reinterpret_cast<Payload *>(object_alloc(c));
}

TEST_F(MultigraphTest, DataIsFreedPerItsFlags)
{
    _multinode *a = node("A"), *b = node("B");
    g_freed.clear();
    Payload *kept = payload();
    // Three kinds of data: an object freed with its edge, an object that stays with the caller,
    // and a plain memory block. The first two edges are cut below; the third is left for the graph
    // to free.
    multigraph_connect(g_, a, 0, b, 0, payload(), 0);
    multigraph_connect(g_, a, 1, b, 1, kept, MULTIGRAPH_FLAG_NOFREE);
    multigraph_connect(g_, a, 0, b, 1, sysmem_newptr(16), MULTIGRAPH_FLAG_MEMORY);
    multigraph_disconnect(g_, a, 0, b, 0);
    multigraph_disconnect(g_, a, 1, b, 1);
    EXPECT_EQ(g_freed, std::vector<std::string>{"object"});
    // The rest go with the graph (the memory block too: ASan would see it).
    _multinode *owner = multinode_new(0, 0, payload(), 0);
    multigraph_add(g_, owner);
    // Freed early to see the owner's payload go with it. A new graph takes its place because
    // TearDown frees g_ again.
    object_free(g_);
    g_ = multigraph_new(nullptr, 0);
    EXPECT_EQ(g_freed, (std::vector<std::string>{"object", "object"}));
    // Still alive after its edge was cut, so the test frees it.
    object_free(kept);
}

TEST_F(MultigraphTest, ResizingKeepsTheFirstLists)
{
    _multinode *a = node("A", 1, 1), *b = node("B", 1, 1);
    multigraph_connect(g_, a, 0, b, 0, nullptr, 1);
    // Grows the inlets from 1 to 3 and asks for -4 outlets, which is clamped to 0. Inlet 0 keeps
    // its edge, and the new inlet 2 can be connected at once.
    multinode_resizeio(b, 3, -4);
    EXPECT_EQ(b->numinlets, 3);
    EXPECT_EQ(b->numoutlets, 0);
    EXPECT_EQ(linklist_getsize(b->inlets[0]), 1);
    EXPECT_EQ(multigraph_connect(g_, a, 0, b, 2, nullptr, 1), 0);
    EXPECT_EQ(multigraph_connect(g_, b, 0, a, 0, nullptr, 1), -1);
}

TEST_F(MultigraphTest, ClientsHearOfChanges)
{
    struct Listener {
        object ob;
    };
    // Static, so the captureless notify function can reach it. It outlives a single run of the
    // test, hence the clear below.
    static std::vector<std::string> heard;
    static kivclass *c = [] {
        kivclass *k = class_new("kivgraphlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k,
                        kiv::as_method(+[](Listener *, symbol *, symbol *msg, void *, void *) {
                            heard.push_back(msg->name);
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *l = reinterpret_cast<Listener *>(object_alloc(c));
    object_attach_byptr_register(&l->ob, &g_->ob, gensym("nobox"));
    // Drops anything heard while attaching, so the list starts with the two adds made by node().
    heard.clear();
    _multinode *a = node("A"), *b = node("B");
    multigraph_connect(g_, a, 0, b, 0, nullptr, 1);
    multigraph_disconnect(g_, a, 0, b, 0);
    multigraph_remove(g_, b);
    EXPECT_EQ(heard, (std::vector<std::string>{"add", "add", "connect", "disconnect", "remove"}));
    object_detach_byptr(&l->ob, &g_->ob);
    object_free(l);
    object_free(b);
}

TEST_F(MultigraphTest, TheSchedulerHandsOutNodesInOrderAndRunsAgain)
{
    _multinode *a = node("A"), *b = node("B"), *c = node("C"), *d = node("D");
    multigraph_connect(g_, a, 0, c, 0, nullptr, 1);
    multigraph_connect(g_, b, 0, c, 1, nullptr, 1);
    multigraph_connect(g_, c, 0, d, 0, nullptr, 1);
    _multigraph_scheduler *s = multigraph_scheduler_new(g_);
    ASSERT_NE(s, nullptr);
    // Counts the nodes that can run now: A and B, which nothing feeds.
    EXPECT_EQ(s->ready, 2);
    for (int run = 0; run < 2; run++) {
        _multinode *first = multigraph_scheduler_acquire(s);
        _multinode *second = multigraph_scheduler_acquire(s);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(names_[first] + names_[second], names_[first] == "A" ? "AB" : "BA");
        // Release returns how many nodes became ready. C waits for both A and B, so the first
        // release gives 0 and the second 1.
        EXPECT_EQ(multigraph_scheduler_release(s, first), 0);
        EXPECT_EQ(multigraph_scheduler_release(s, second), 1); // C is ready
        _multinode *third = multigraph_scheduler_acquire(s);
        EXPECT_EQ(names_[third], "C");
        EXPECT_EQ(multigraph_scheduler_release(s, third), 1);
        _multinode *fourth = multigraph_scheduler_acquire(s);
        EXPECT_EQ(names_[fourth], "D");
        multigraph_scheduler_release(s, fourth);
        // -1 marks the end of the run, and acquire then returns null at once.
        // multigraph_scheduler_complete has to be called before the nodes can be handed out again.
        EXPECT_EQ(s->ready, -1);
        EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);
        multigraph_scheduler_complete(s);
        EXPECT_EQ(s->ready, 2);
        // The next run hands them out in the same order.
        EXPECT_EQ(names(s->pending),
                  names_[first] + " " + names_[second] + " " + "C D");
    }
    object_free(s);
}

// ---- parallel workers ----

struct RunLog {
    std::atomic<int> running{0};
    // The highest number of nodes seen running at once. It is not reset between passes, so a final
    // 1 holds for all of them.
    std::atomic<int> most{0};
    std::mutex m;
    std::vector<std::string> order;
    std::map<_multinode *, std::string> *names;
};

void run_node(sysparallel_worker *, _multinode *n, void *data)
{
    auto *r = static_cast<RunLog *>(data);
    const int now = ++r->running;
    int most = r->most.load();
    // Raises the peak without a lock. A failed exchange reloads most with the stored value, so the
    // loop ends once this thread's number is stored or another thread has stored one at least as
    // high.
    while (now > most && !r->most.compare_exchange_weak(most, now)) {
    }
    {
        // Guards the name lookup too, since operator[] on a map may insert.
        std::lock_guard<std::mutex> lock(r->m);
        r->order.push_back((*r->names)[n]);
    }
    // Yields while still counted as running, which gives other workers a chance to overlap and
    // show up in the peak.
    std::this_thread::yield();
    --r->running;
}

// The same fixture under its own suite name, so the threaded tests can be selected apart.
class MultigraphThreadTest : public MultigraphTest {};

TEST_F(MultigraphThreadTest, FourWorkersOnAChainTakeOneNodeAtATime)
{
    _multinode *a = node("A"), *b = node("B"), *c = node("C");
    multigraph_connect(g_, a, 0, b, 0, nullptr, 1);
    multigraph_connect(g_, b, 0, c, 0, nullptr, 1);
    _multigraph_scheduler *s = multigraph_scheduler_new(g_);
    RunLog run;
    run.names = &names_;
    // Four workers share a graph in which only one node is ever ready, so the others have to wait
    // and must be woken when the run ends.
    _multigraph_parallel_iterator *it =
        multigraph_parallel_iterator_new(s, &run, run_node, 4, 0);
    ASSERT_NE(it, nullptr);
    ASSERT_NE(it->task, nullptr);
    for (int pass = 0; pass < 3; pass++) {
        run.order.clear();
        multigraph_parallel_iterator_execute(it);
        // Every worker came out of its wait: the run ended for all.
        EXPECT_EQ(run.order, (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(run.most.load(), 1);
        EXPECT_EQ(s->ready, -1);
        EXPECT_EQ(s->idle, 4);
        multigraph_scheduler_complete(s);
    }
    // Freed before the scheduler it works on.
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

TEST_F(MultigraphThreadTest, WideGraphsRunEveryNodeOnce)
{
    // Sources feeding one sink: every node runs, the sink last.
    std::vector<_multinode *> n;
    // One inlet for each of the eight sources, so Z becomes ready only after the last of them is
    // released.
    _multinode *sink = node("Z", 8, 1);
    for (int i = 0; i < 8; i++) {
        n.push_back(node(std::string(1, char('a' + i))));
        multigraph_connect(g_, n.back(), 0, sink, i, nullptr, 1);
    }
    _multigraph_scheduler *s = multigraph_scheduler_new(g_);
    RunLog run;
    run.names = &names_;
    _multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &run, run_node, 4, 0);
    multigraph_parallel_iterator_execute(it);
    // Eight sources and the sink. The order among the sources is left open, as it depends on how
    // the threads are scheduled.
    ASSERT_EQ(run.order.size(), 9u);
    EXPECT_EQ(run.order.back(), "Z");
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

} // namespace
