// Frees asked for at awkward moments: by a client while the sender's
// notification walk is running, and by an object of itself while it is
// already being freed (from its "willfree" or "free" notice, or its own
// free method). None may read freed memory or free twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

using kivtest::M;
using kivtest::PostRecorder;

std::vector<std::string> g_log;

struct Node {
    object ob;
    void *obex;
    const char *label;
    symbol *free_on;    // a notice on which this node frees `victim`
    object *victim;
    bool free_self_in_free_method;
};

void *node_notify(Node *x, symbol *, symbol *msg, object *sender, void *)
{
    g_log.push_back(std::string(x->label) + " " + msg->name + " from " +
                    reinterpret_cast<Node *>(sender)->label);
    if (x->free_on == msg && x->victim)
        freeobject(x->victim);
    return nullptr;
}

void node_free(Node *x)
{
    g_log.push_back(std::string(x->label) + " freed");
    if (x->free_self_in_free_method)
        freeobject(&x->ob);
}

kivclass *node_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("freeing_test_node", nullptr, M(node_free), sizeof(Node), nullptr,
                                0);
        class_obexoffset_set(k, offsetof(Node, obex));
        class_addmethod(k, M(node_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Node *node(const char *label)
{
    auto *x = reinterpret_cast<Node *>(object_alloc(node_class()));
    x->label = label;
    return x;
}

class Freeing : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        g_log.clear();
    }
};

TEST_F(Freeing, AClientFreesTheSenderDuringTheWalk)
{
    PostRecorder rec;
    Node *sender = node("sender");
    Node *first = node("first");
    Node *second = node("second");
    symbol *ns = gensym("nobox"), *name = gensym("freeing_test_sender");
    ASSERT_EQ(object_register(ns, name, &sender->ob), &sender->ob);
    object_attach(ns, name, &first->ob);
    object_attach(ns, name, &second->ob);
    // One client frees the sender; the other still hears the notice after.
    first->free_on = gensym("poke");
    first->victim = &sender->ob;
    weakref *gone = weakref_new(&sender->ob);

    object_notify(&sender->ob, gensym("poke"), nullptr);

    // Both heard the notice before anything was freed; the free then ran
    // once, in order, after the walk let go of the sender.
    EXPECT_EQ(weakref_get(gone), nullptr);
    ASSERT_EQ(g_log.size(), 7u);
    std::vector<std::string> pokes(g_log.begin(), g_log.begin() + 2);
    std::sort(pokes.begin(), pokes.end());
    EXPECT_EQ(pokes, (std::vector<std::string>{"first poke from sender",
                                               "second poke from sender"}));
    std::vector<std::string> willfree(g_log.begin() + 2, g_log.begin() + 4);
    std::vector<std::string> freed(g_log.begin() + 4, g_log.begin() + 6);
    std::sort(willfree.begin(), willfree.end());
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(willfree, (std::vector<std::string>{"first willfree from sender",
                                                  "second willfree from sender"}));
    EXPECT_EQ(freed, (std::vector<std::string>{"first free from sender",
                                               "second free from sender"}));
    EXPECT_EQ(g_log.back(), "sender freed");
    EXPECT_EQ(object_findregistered(ns, name), nullptr);
    EXPECT_TRUE(rec.texts().empty());
    weakref_free(gone);
    freeobject(&first->ob);
    freeobject(&second->ob);
}

TEST_F(Freeing, ANotifyThatDoesNotFreeLeavesTheSenderAndItsCounts)
{
    Node *sender = node("sender");
    Node *client = node("client");
    symbol *ns = gensym("nobox"), *name = gensym("freeing_test_kept");
    object_register(ns, name, &sender->ob);
    object_attach(ns, name, &client->ob);
    mobex *b = obex_mobex(object_obex_get(&sender->ob));
    int32_t before = b->refcount;
    object_notify(&sender->ob, gensym("poke"), nullptr);
    EXPECT_EQ(b->refcount, before);
    EXPECT_EQ(object_registry_refcount(&sender->ob), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"client poke from sender"}));
    freeobject(&sender->ob);
    EXPECT_EQ(object_findregistered(ns, name), nullptr);
    freeobject(&client->ob);
}

// Where the object asks to be freed again while its first free runs.
struct Reentry {
    const char *name;
    const char *notice;   // null: from its free method
};

class FreeingAgain : public Freeing, public ::testing::WithParamInterface<Reentry> {};

TEST_P(FreeingAgain, DoesNothingMore)
{
    PostRecorder rec;
    Node *x = node("x");
    symbol *ns = gensym("nobox"), *name = gensym("freeing_test_again");
    ASSERT_EQ(object_register(ns, name, &x->ob), &x->ob);
    object_attach(ns, name, &x->ob);   // hears its own notices
    if (GetParam().notice) {
        x->free_on = gensym(GetParam().notice);
        x->victim = &x->ob;
    } else {
        x->free_self_in_free_method = true;
    }
    weakref *gone = weakref_new(&x->ob);

    freeobject(&x->ob);

    EXPECT_EQ(weakref_get(gone), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"x willfree from x", "x free from x", "x freed"}));
    EXPECT_TRUE(rec.texts().empty());
    EXPECT_EQ(object_findregistered(ns, name), nullptr);
    weakref_free(gone);
}

INSTANTIATE_TEST_SUITE_P(Moments, FreeingAgain,
                         ::testing::Values(Reentry{"from_willfree", "willfree"},
                                           Reentry{"from_free_notice", "free"},
                                           Reentry{"from_free_method", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
