// Connection nodes (links and keyed entries) and named connections between
// a server and its clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// Watchers and clients append a line for each message they receive, so the order of the entries is
// the order of delivery. Tests clear it before the step they want to look at.
std::vector<std::string> g_log;

// ------------------------------------------------------------ nodes

TEST(ConnectionNodes, NewLinksInFrontAndFreeLinksTheNeighbours)
{
    // dll_new puts the new node directly in front of the one it is given. The chain grows from c
    // to a, c and then to a, b, c, because b goes between c and the node that was in front of it.
    dll *c = dll_new(nullptr);
    dll *a = dll_new(c);
    dll *b = dll_new(c);   // between a and c
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(a->prev, nullptr);
    // Freeing the middle node has to join its two neighbours in both directions; the next two
    // lines check one direction each.
    freeobject(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    freeobject(a);
    EXPECT_EQ(c->prev, nullptr);
    freeobject(c);
}

struct Watcher {
    object ob;
    // Borrowed, not copied, so it has to outlive the watcher; the tests pass string literals.
    const char *name;
};

kivclass *watcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("connection_test_watcher", nullptr, nullptr, sizeof(Watcher), nullptr, 0);
        class_addmethod(k,
                        M(+[](Watcher *w, symbol *s, long ac, atom *av) {
                            // Reads the first atom as an integer without looking at the count, so
                            // "monitor" must be sent with at least one integer atom.
                            g_log.push_back(std::string(w->name) + " " + s->name + " " + std::to_string(ac) +
                                            " " + std::to_string(av[0].value.integer));
                        }),
                        "monitor", A_CANT, 0);
        class_addmethod(k, M(+[](Watcher *w) { g_log.push_back(std::string(w->name) + " other"); }),
                        "other", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The caller has to free the watcher, since a node that holds it as an entry does not.
Watcher *watcher(const char *name)
{
    auto *w = reinterpret_cast<Watcher *>(object_alloc(watcher_class()));
    w->name = name;
    return w;
}

TEST(ConnectionNodes, EntriesAreKeyedNotOwnedAndFlagsAreValues)
{
    g_log.clear();
    dll *n = dll_new(nullptr);
    Watcher *first = watcher("first");
    Watcher *second = watcher("second");
    atom a;
    atom_setlong(&a, 5);

    dll_notify(n, ps_monitor, ps_int, 1, &a);   // no entry: nothing
    EXPECT_TRUE(g_log.empty());

    // The flags describe the node and the symbol is the key of the entry. dll_notify looks for
    // that key and sends the object stored there the message of the same name.
    EXPECT_EQ(dll_addentry(n, DLL_FLAG_MONITOR, ps_monitor, &first->ob), 0);
    EXPECT_EQ(n->flags, DLL_FLAG_MONITOR);
    dll_notify(n, ps_monitor, ps_int, 1, &a);
    // Replacing the entry does not free the one replaced; the flags are set
    // to exactly what is given.
    EXPECT_EQ(dll_addentry(n, DLL_FLAG_BREAK, ps_monitor, &second->ob), 0);
    EXPECT_EQ(n->flags, DLL_FLAG_BREAK);
    dll_notify(n, ps_monitor, ps_int, 1, &a);
    // Each notification reached only the object that was the entry at the time: first before the
    // replacement, second after it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"first int 1 5", "second int 1 5"}));

    // Now the node has two entries, second under "monitor" and first under "other", and both flags
    // are set.
    dll_addentry(n, DLL_FLAG_MONITOR | DLL_FLAG_BREAK, gensym("other"), &first->ob);
    // Removes one key and clears only the flag named here, so MONITOR and BREAK together become
    // BREAK.
    EXPECT_EQ(dll_removeentry(n, DLL_FLAG_MONITOR, ps_monitor), 0);
    EXPECT_EQ(n->flags, DLL_FLAG_BREAK);
    g_log.clear();
    dll_notify(n, ps_monitor, ps_int, 1, &a);
    dll_notify(n, gensym("other"), ps_int, 1, &a);
    // The "monitor" notification finds no entry any more, while "other" still works.
    EXPECT_EQ(g_log, std::vector<std::string>{"first other"});

    freeobject(n);
    // The entries outlive the node.
    EXPECT_EQ(first->ob.magic, OB_MAGIC);
    // Although second was taken out of the node before the node was freed, it is still alive as
    // well.
    EXPECT_EQ(second->ob.magic, OB_MAGIC);
    freeobject(first);
    freeobject(second);
}

// ------------------------------------------------------------ named connections

// A client keeps the chain in its own field.
struct Client {
    object ob;
    const char *name;
    // Link to the next client in the chain. The connection code changes it through client_next, so
    // tests leave it alone.
    object *next;
};

object *client_next(object *c, object ***place)
{
    auto *x = reinterpret_cast<Client *>(c);
    *place = &x->next;
    // The caller gets the next client and, through place, the address of the link itself, so it
    // can take a client out of the chain without knowing the layout of Client.
    return x->next;
}

// Its objects play both parts, client and server. Each of the three messages logs who received it,
// what it was and the server's name.
kivclass *client_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("connection_test_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k,
                        M(+[](Client *x, object *server, void *) {
                            // Casts the server to Client to read its name, so every server used
                            // here needs the layout of Client, whatever its class is.
                            g_log.push_back(std::string(x->name) + " newserver " +
                                            reinterpret_cast<Client *>(server)->name);
                        }),
                        "newserver", A_CANT, 0);
        class_addmethod(k,
                        M(+[](Client *x, object *server, void *) {
                            g_log.push_back(std::string(x->name) + " freeserver " +
                                            reinterpret_cast<Client *>(server)->name);
                        }),
                        "freeserver", A_CANT, 0);
        class_addmethod(k,
                        M(+[](Client *x, object *server, void *arg) {
                            // The argument is the pointer given to connection_send, passed on
                            // unchanged and read here as a C string.
                            g_log.push_back(std::string(x->name) + " hello " +
                                            reinterpret_cast<Client *>(server)->name + " " +
                                            static_cast<const char *>(arg));
                        }),
                        "hello", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A server of another class.
kivclass *other_class()
{
    static kivclass *c = [] {
        // Uses the size of Client, because make fills in the name through a Client pointer for
        // this class too.
        kivclass *k = class_new("connection_test_other", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class NamedConnections : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    // Frees all the objects that make created. A test that connects objects calls
    // connection_delete for them first, so no named connection is left pointing at freed objects.
    void TearDown() override
    {
        for (object *x : made_)
            freeobject(x);
    }
    // Creates an object, of client_class unless another class is given, and notes it for TearDown.
    // Tests must not free it themselves.
    object *make(const char *name, kivclass *c = nullptr)
    {
        auto *x = reinterpret_cast<Client *>(object_alloc(c ? c : client_class()));
        x->name = name;
        made_.push_back(&x->ob);
        return &x->ob;
    }
    std::vector<object *> made_;
};

TEST_F(NamedConnections, ClientsBeforeAndAfterTheServer)
{
    symbol *name = gensym("ct_meet");
    symbol *cls = gensym("connection_test_client");
    object *early = make("early");
    // No server exists yet, so the answer is null, but the client is remembered and hears of the
    // server when it arrives.
    EXPECT_EQ(connection_client(early, name, cls, client_next), nullptr);
    object *server = make("server");
    connection_server(server, name);
    EXPECT_EQ(g_log, std::vector<std::string>{"early newserver server"});
    object *late = make("late");
    // A server is already there, so the client receives it directly as the return value.
    EXPECT_EQ(connection_client(late, name, cls, client_next), server);

    g_log.clear();
    connection_send(server, name, gensym("hello"), const_cast<char *>("there"));
    // Only the server's messages are passed on. This one comes from a client and leaves no entry
    // in the log.
    connection_send(late, name, gensym("hello"), const_cast<char *>("ignored"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"early hello server there", "late hello server there"}));

    // A client naming another class is refused and the chain stays.
    object *odd = make("odd");
    EXPECT_EQ(connection_client(odd, name, gensym("connection_test_other"), client_next),
              CONNECTION_CLASS_MISMATCH);
    g_log.clear();
    connection_send(server, name, gensym("hello"), const_cast<char *>("again"));
    // Still two receivers, early and late, so the refused client was not put into the chain.
    EXPECT_EQ(g_log.size(), 2u);

    // A new server: the clients hear the old one go and the new one come.
    object *second = make("second");
    g_log.clear();
    connection_server(second, name);
    EXPECT_EQ(g_log, (std::vector<std::string>{"early freeserver server", "late freeserver server",
                                               "early newserver second", "late newserver second"}));

    // Deleting the server keeps the connection for its clients.
    g_log.clear();
    connection_delete(second, name);
    EXPECT_EQ(g_log, (std::vector<std::string>{"early freeserver second", "late freeserver second"}));
    // The name keeps its connection while clients are waiting on it, which is how the next server
    // finds them.
    EXPECT_NE(connection_name(name)->thing, nullptr);
    g_log.clear();
    connection_server(server, name);
    EXPECT_EQ(g_log, (std::vector<std::string>{"early newserver server", "late newserver server"}));

    // Clients leave; with none left, deleting the server frees the
    // connection and the name is free again.
    connection_delete(early, name);
    g_log.clear();
    connection_send(server, name, gensym("hello"), const_cast<char *>("x"));
    EXPECT_EQ(g_log, std::vector<std::string>{"late hello server x"});
    // The last client leaves before the server, so it is the server's removal that finally frees
    // the connection.
    connection_delete(late, name);
    connection_delete(server, name);
    EXPECT_EQ(connection_name(name)->thing, nullptr);
}

TEST_F(NamedConnections, AClientInTheMiddleLeavesTheChainWhole)
{
    symbol *name = gensym("ct_chain");
    symbol *cls = gensym("connection_test_client");
    object *server = make("server");
    connection_server(server, name);
    object *a = make("a");
    object *b = make("b");
    object *c = make("c");
    // Joining in this order puts b between a and c, the position where a wrong link would lose c.
    for (object *x : {a, b, c})
        connection_client(x, name, cls, client_next);
    connection_delete(b, name);
    g_log.clear();
    connection_send(server, name, gensym("hello"), const_cast<char *>("!"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a hello server !", "c hello server !"}));
    connection_delete(a, name);
    connection_delete(c, name);
    connection_delete(server, name);
    EXPECT_EQ(connection_name(name)->thing, nullptr);
}

TEST_F(NamedConnections, AServerOfAnotherClassRefusesClients)
{
    symbol *name = gensym("ct_other");
    object *server = make("server", other_class());
    connection_server(server, name);
    object *x = make("x");
    // The class the client names is compared with the server's real class, and here they differ.
    EXPECT_EQ(connection_client(x, name, gensym("connection_test_client"), client_next),
              CONNECTION_CLASS_MISMATCH);
    // The refusal leaves nothing behind: the same object can try again with the right class and
    // gets the server.
    EXPECT_EQ(connection_client(x, name, gensym("connection_test_other"), client_next), server);
    connection_delete(x, name);
    connection_delete(server, name);
}

TEST_F(NamedConnections, LongNamesShareTheirFirst246Characters)
{
    // The base fills the whole length allowed, so the two names differ only in the part that is
    // cut off.
    std::string base(CONNECTION_NAME_MAX, 'n');
    symbol *a = gensym((base + "tail one").c_str());
    symbol *b = gensym((base + "tail two").c_str());
    EXPECT_EQ(connection_name(a), connection_name(b));
    // The suffix comes after the shortened name, so it is never cut off itself.
    EXPECT_EQ(std::string(connection_name(a)->name), base + ".connect");
    EXPECT_EQ(std::string(connection_name(gensym("x"))->name), "x.connect");
}

} // namespace
