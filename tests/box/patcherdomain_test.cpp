// Patcher domains: boxes whose cords are mirrored into their patcher's
// domain graph by the ready-made handlers, loop refusal with its console
// message, the graph's life, edge order, inlets and outlets of domain
// objects, namespaces and the box-group entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box/cord_fixture.h"
#include "box/patcherdomain.h"
#include "data/linklist.h"
#include "kernel/inlet.h"
#include "kernel/outlet.h"
#include "kernel/proxy.h"
#include "support/kernel_fixture.h"

namespace {

using ctest::CordFixture;

// Interned by gensym, so each call answers the same pointer. The node, the getdomain handler and
// the graph lookups must all use this one name, or they would speak of different graphs.
symbol *domain()
{
    return gensym("kivdom");
}

// A box whose object is a node of the "kivdom" graph with two outlets and
// g_inlets inlets (the box itself always has two inlets).
struct DomBox {
    // Must stay the first member: a box pointer from make() or object_alloc() is reinterpreted as
    // a DomBox, and the handlers receive the object pointer as one.
    _jbox box;
    // Made in dombox_new and given back in dombox_free; dom_getnode hands it out without passing
    // on ownership.
    _multinode *node;
};
// Read while a box is being made, so a test sets it before calling dom() and boxes made earlier
// keep their count. SetUp puts it back to 2.
atom_long g_inlets = 2;
// Registered by the first SetUp of the process and kept for the later tests.
kivclass *s_dombox = nullptr;

// Builds the box in the order the graph needs: the box with its inlets and outlets, then the way
// to its patcher, then the node, and jbox_ready last, when the object is complete.
void *dombox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<DomBox *>(object_alloc(s_dombox));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    // This inlet belongs to the box alone. The graph hears only of g_inlets, so the two counts can
    // differ, which the test with a node without inlets relies on.
    inlet_append(&x->box.b_ob, &x->box.b_ob, nullptr, nullptr);
    for (int i = 0; i < 2; i++)
        outlet_append(&x->box.b_ob, nullptr, nullptr);
    object *p = nullptr;
    // The graph is found through "#P", so it has to be in place before the node is made. An entry
    // already there is left alone, and the no-free flag keeps the box from freeing a patcher it
    // does not own.
    if (object_obex_lookup(&x->box.b_ob, gensym("#P"), &p) != 0 || !p)
        object_obex_storeflags(&x->box.b_ob, gensym("#P"), x->box.b_patcher, HASHTAB_FLAG_NOFREE);
    x->node = patcherdomain_node_new(&x->box.b_ob, domain(), g_inlets, 2, nullptr);
    jbox_ready(&x->box);
    return x;
}

// The node is freed after the box, so x->node still points to a live node for a handler called
// while jbox_free runs.
void dombox_free(DomBox *x)
{
    jbox_free(&x->box);
    patcherdomain_node_free(&x->box.b_ob, domain(), x->node);
}

void *dom_getdomain(DomBox *, long, long)
{
    return domain();
}

void *dom_getnode(DomBox *x, symbol *, long, long)
{
    return x->node;
}

// Looks the graph up on each call instead of keeping a pointer, because the graph goes away with
// its last node.
void *dom_getgraph(DomBox *x, symbol *d)
{
    return patcherdomain_graph(&x->box.b_ob, d);
}

class PatcherDomainTest : public CordFixture {
protected:
    void SetUp() override
    {
        CordFixture::SetUp();
        g_inlets = 2;
        // The class outlives a single test, so it is made once; only g_inlets needs resetting for
        // each.
        if (!s_dombox) {
            s_dombox = ctest::box_class(
                "kivdombox", kivtest::M(dombox_new), kivtest::M(dombox_free), sizeof(DomBox),
                [](kivclass *c) {
                    class_addmethod(c, kivtest::M(dom_getdomain), "patcherdomain_getdomain",
                                    A_CANT, 0);
                    class_addmethod(c, kivtest::M(dom_getnode), "patcherdomain_getmultinode",
                                    A_CANT, 0);
                    class_addmethod(c, kivtest::M(dom_getgraph), "patcherdomain_getmultigraph",
                                    A_CANT, 0);
                    // The handler under test: it is what turns a cord made or freed between two of
                    // these boxes into an edge added or removed.
                    class_addmethod(c, kivtest::M(patcherdomain_simple_patchlineupdate),
                                    "patchlineupdate", A_CANT, 0);
                });
        }
    }

    // Makes a 60 by 22 box at the given place in the fixture's patcher. The identifier goes into
    // the JSON unescaped, so it may hold no quotes or backslashes.
    DomBox *dom(const char *id, double x, double y)
    {
        const std::string json = std::string(R"({"id": ")") + id + R"(", "patching_rect": [)" +
                                 std::to_string(x) + ", " + std::to_string(y) + ", 60, 22]}";
        return reinterpret_cast<DomBox *>(make(json.c_str(), nullptr, "kivdombox"));
    }

    _multigraph *graph() { return patcherdomain_graph(&patcher_->p_ob, domain()); }

    // Answers -1 when there is no graph, so that a missing graph is not mistaken for one with 0
    // edges.
    long edges()
    {
        _multigraph *g = graph();
        return g ? static_cast<long>(linklist_getsize(g->edges)) : -1;
    }

    // Compares whole console lines; a text that is only part of a line does not count.
    bool posted(const std::string &text)
    {
        const auto t = posts_->texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
};

TEST_F(PatcherDomainTest, CordsAreMirroredAndLoopsRefused)
{
    // The patcher finds its graph through its own "#P" too.
    object_obex_storeflags(&patcher_->p_ob, gensym("#P"), &patcher_->p_ob, HASHTAB_FLAG_NOFREE);
    DomBox *a = dom("obj-1", 10, 10);
    DomBox *b = dom("obj-2", 10, 100);
    DomBox *c = dom("obj-3", 10, 200);
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(linklist_getsize(graph()->nodes), 3);

    _jpatchline *ab = cord(&a->box, 0, &b->box, 1);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(edges(), 1);
    // The first object is the source. With the edge A to B in place, B to A would close a loop and
    // is refused, and so is A to itself, while B to C is accepted.
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&b->box.b_ob, &a->box.b_ob, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&a->box.b_ob, &a->box.b_ob, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&b->box.b_ob, &c->box.b_ob, 0, 0), 1);

    struct Case {
        const char *name;
        DomBox *src;
        long outlet;
        DomBox *dst;
        long inlet;
    };
    const Case loops[] = {
        {"B back to A", b, 1, a, 0},
        {"A to itself", a, 1, a, 1},
    };
    for (const Case &k : loops) {
        posts_->clear();
        // The cord itself is still made. Refusal means the console message and no new edge, so the
        // graph keeps the single edge A to B.
        _jpatchline *l = cord(&k.src->box, k.outlet, &k.dst->box, k.inlet);
        ASSERT_NE(l, nullptr) << k.name;
        EXPECT_TRUE(posted("infinite loop connecting outlet " + std::to_string(k.outlet) +
                           " to (kivdombox) inlet " + std::to_string(k.inlet)))
            << k.name;
        EXPECT_EQ(edges(), 1) << k.name;
        // Leaves only A to B for the next case.
        object_free(l);
    }
    // Unplugging takes the edge out again.
    object_free(ab);
    EXPECT_EQ(edges(), 0);
}

TEST_F(PatcherDomainTest, ANodeWithoutInletsIgnoresInletZero)
{
    DomBox *a = dom("obj-1", 10, 10);
    // Set between the two makings: A has a node with two inlets, B has one with none.
    g_inlets = 0;
    DomBox *b = dom("obj-2", 10, 100);
    posts_->clear();
    // B's box still has a real inlet 0, so the cord succeeds; only its edge is left out, and the
    // console says so.
    ASSERT_NE(cord(&a->box, 0, &b->box, 0), nullptr);
    EXPECT_TRUE(posted("kivdombox inlet 0 ignored"));
    EXPECT_EQ(patcherdomain_graph(&a->box.b_ob, domain())->edges->count, 0);
}

TEST_F(PatcherDomainTest, TheGraphLivesWhileItHasNodes)
{
    object_obex_storeflags(&patcher_->p_ob, gensym("#P"), &patcher_->p_ob, HASHTAB_FLAG_NOFREE);
    DomBox *a = dom("obj-1", 10, 10);
    _multigraph *first = patcherdomain_graph(&a->box.b_ob, domain());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->owner, &patcher_->p_ob);
    EXPECT_EQ(graph(), first);
    // The graph had this one node, so freeing the box ends the graph as well, and the lookup
    // answers null.
    object_free(&a->box.b_ob);
    EXPECT_EQ(graph(), nullptr);
    DomBox *b = dom("obj-2", 10, 10);
    _multigraph *second = patcherdomain_graph(&b->box.b_ob, domain());
    ASSERT_NE(second, nullptr);
    // Counts the nodes instead of comparing with the first graph, whose memory may have been used
    // again.
    EXPECT_EQ(linklist_getsize(second->nodes), 1);
    // A node in another patcher gets a graph of its own.
    _jpatcher *other = keep(btest::new_patcher());
    DomBox *c = reinterpret_cast<DomBox *>(
        make(R"({"id": "obj-9", "patching_rect": [0, 0, 60, 22]})", other, "kivdombox"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(patcherdomain_graph(&c->box.b_ob, domain()), second);
}

TEST_F(PatcherDomainTest, AnOutletsEdgesRunFromTheRightmostInlet)
{
    DomBox *src = dom("obj-1", 10, 10);
    DomBox *left = dom("obj-2", 100, 100);
    DomBox *right = dom("obj-3", 300, 100);
    DomBox *low = dom("obj-4", 300, 200);
    _jpatchline *l1 = cord(&src->box, 0, &left->box, 0);
    _jpatchline *l2 = cord(&src->box, 0, &right->box, 0);
    _jpatchline *l3 = cord(&src->box, 0, &low->box, 0);
    std::vector<_jpatchline *> got;
    for (linklistelem *e = src->node->outlets[0]->head; e; e = e->next)
        got.push_back(static_cast<_jpatchline *>(static_cast<_multiedge *>(e->thing)->data));
    // The target furthest right comes first; at equal x the lower one does. So (300, 200) precedes
    // (300, 100), and (100, 100) is last.
    EXPECT_EQ(got, (std::vector<_jpatchline *>{l3, l2, l1}));

    _multiedge *a = static_cast<_multiedge *>(src->node->outlets[0]->head->thing);
    _multiedge *b = static_cast<_multiedge *>(src->node->outlets[0]->tail->thing);
    // Answers 1 when the first edge belongs before the second, here x 300 before x 100, and 0
    // otherwise, also for an edge compared with itself.
    EXPECT_EQ(patcherdomain_patchline_cmpfn(a, b), 1);
    EXPECT_EQ(patcherdomain_patchline_cmpfn(b, a), 0);
    EXPECT_EQ(patcherdomain_patchline_cmpfn(a, a), 0);
}

TEST_F(PatcherDomainTest, InletsAndOutletsOfDomainObjects)
{
    _jbox *host = box("obj-1", 10, 10);
    object *x = &host->b_ob;
    long where = 0;
    void **ins = nullptr;
    // The first inlet is implicit, so one inlet needs no proxy and the array stays null. Three
    // inlets need two proxies, stored from the highest number down (2, 1) and ended by a null.
    patcherdomain_makeinlets(x, 1, &ins, &where);
    EXPECT_EQ(ins, nullptr);
    patcherdomain_makeinlets(x, 3, &ins, &where);
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(static_cast<proxy *>(ins[0])->number, 2);
    EXPECT_EQ(static_cast<proxy *>(ins[1])->number, 1);
    EXPECT_EQ(ins[2], nullptr);
    patcherdomain_freeinlets(x, ins);

    // Outlets are counted against this number, so any the host already has do not disturb the
    // checks.
    const long before = outlet_count(x);
    void **outs = nullptr;
    patcherdomain_makeoutlets(x, 0, &outs, nullptr);
    EXPECT_EQ(outs, nullptr);
    patcherdomain_makeoutlets(x, 2, &outs, gensym("signal"));
    ASSERT_NE(outs, nullptr);
    EXPECT_EQ(outlet_count(x), before + 2);
    EXPECT_EQ(outs[0], outlet_nth(x, 0));
    EXPECT_EQ(outs[1], outlet_nth(x, 1));
    EXPECT_EQ(outs[2], nullptr);
    // The wanted count comes before the present one: from 2 to 3 adds one outlet and moves the
    // closing null to index 3. Going to 0 below takes the array away too.
    patcherdomain_outlets_resize(x, 3, &outs, 2, gensym("signal"));
    EXPECT_EQ(outlet_count(x), before + 3);
    ASSERT_NE(outs[2], nullptr);
    EXPECT_EQ(outs[3], nullptr);
    patcherdomain_outlets_resize(x, 0, &outs, 3, nullptr);
    EXPECT_EQ(outs, nullptr);
    EXPECT_EQ(outlet_count(x), before);
    patcherdomain_freeoutlets(x, nullptr);

    // Resizing inlets: proxies serve only those after the implicit first.
    void **grow = nullptr;
    patcherdomain_inlets_resize(x, 3, &grow, 0, &where);
    ASSERT_NE(grow, nullptr);
    EXPECT_NE(grow[1], nullptr);
    EXPECT_EQ(grow[2], nullptr);
    // From 3 inlets to 2 leaves one proxy, at index 0, with the null right after it.
    patcherdomain_inlets_resize(x, 2, &grow, 3, &where);
    EXPECT_NE(grow[0], nullptr);
    EXPECT_EQ(grow[1], nullptr);
    patcherdomain_freeinlets(x, grow);
}

TEST_F(PatcherDomainTest, NamespacesAndClasses)
{
    symbol *space = gensym("kivdomspace");
    patcherdomain_namespace_init(space, nullptr);
    // The new namespace can offer "newobj" only if the "box" namespace already has it, which
    // depends on what was registered before this test.
    if (class_findbyname(gensym("box"), gensym("newobj"))) {
        EXPECT_NE(class_findbyname(space, gensym("newobj")), nullptr);
    }
    // Without the class factory's class, no factory is registered.
    patcherdomain_namespace_init(space, &patcher_->p_ob);
    EXPECT_EQ(object_findregistered(gensym("jpatcher_classfactory"), space), nullptr);

    // Static, so a repeated run in the same process finds the class already registered and does
    // not register the name twice.
    static kivclass *c = [&] {
        kivclass *k = class_new("kivdomclass", nullptr, nullptr, sizeof(object), nullptr, 0);
        k->flags |= CLASS_FLAG_BOX;
        EXPECT_EQ(patcherdomain_class_register(space, k), 0);
        return k;
    }();
    EXPECT_EQ(class_findbyname(space, gensym("kivdomclass")), c);
    EXPECT_TRUE(c->flags & CLASS_FLAG_BOX);
}

TEST_F(PatcherDomainTest, BoxGroupsAreNeverSelected)
{
    jboxgroup_initclass();
    // These entries accept null arguments: both selection calls answer -1 and the dictionary call
    // answers 0.
    EXPECT_EQ(jboxgroup_clearallselection(nullptr), -1);
    EXPECT_EQ(jboxgroup_selectionforbox(nullptr, nullptr), -1);
    EXPECT_EQ(jboxgroup_appendtodictionary(nullptr, nullptr), 0);
}

} // namespace
