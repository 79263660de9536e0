// Reaching a table by name: only a "tabledata" object answers.
#include "objects_fixture.h"

using namespace kivtest::atoms;
using objtest::FakeTable;
using objtest::fake_tabledata;

namespace {

struct Client {
    object ob;
    long modified;
};

kivclass *client_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objects_test_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Client *x, symbol *, symbol *msg, void *, void *) {
                            // Other notices can arrive through the same method, so only "modified"
                            // is counted.
                            if (msg == gensym("modified"))
                                x->modified++;
                            return static_cast<void *>(nullptr);
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Table : public objtest::Objects {};

TEST_F(Table, OnlyATabledataObjectAnswers)
{
    // A marker that is never dereferenced. Together with 99 it shows that a refused call leaves
    // both outputs untouched.
    kiv_handle h = reinterpret_cast<kiv_handle>(0x1);
    long n = 99;
    make("send", {S("tb_through")});
    object *other = keep(objtest::recorder("x"));
    gensym("tb_other")->thing = other;
    // The three cases are a name used by a send object, a name bound to nothing and a name bound
    // to an object of another class.
    const char *refused[] = {"tb_through", "tb_unbound", "tb_other"};
    for (const char *name : refused) {
        EXPECT_EQ(table_get(gensym(name), &h, &n), -1) << name;
        EXPECT_EQ(table_dirty(gensym(name)), -1) << name;
    }
    EXPECT_EQ(table_get(nullptr, &h, &n), -1);
    EXPECT_EQ(h, reinterpret_cast<kiv_handle>(0x1)) << "nothing is filled";
    EXPECT_EQ(n, 99);
    // The symbol outlives the test, so it must not keep pointing at an object the fixture will
    // free.
    gensym("tb_other")->thing = nullptr;
}

TEST_F(Table, ATabledataObjectHandsOverItsDataAndTellsItsClients)
{
    auto *t = reinterpret_cast<FakeTable *>(keep(object_alloc(fake_tabledata())));
    t->data = sysmem_newhandleclear(3 * long(sizeof(int64_t)));
    reinterpret_cast<int64_t *>(*t->data)[2] = 42;
    t->size = 3;
    gensym("tb_table")->thing = t;
    kiv_handle h = nullptr;
    long n = 0;
    EXPECT_EQ(table_get(gensym("tb_table"), &h, &n), 0);
    // The caller gets the table's own handle and not a copy, so the 42 written above is read
    // through it.
    EXPECT_EQ(h, t->data);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(reinterpret_cast<int64_t *>(*h)[2], 42);

    auto *client = reinterpret_cast<Client *>(object_alloc(client_class()));
    ASSERT_EQ(object_attach_byptr_register(&client->ob, &t->ob, gensym("objects_test_tables")), 0);
    // table_dirty reaches the client through the attachment made above, and a single call gives a
    // single "modified".
    EXPECT_EQ(table_dirty(gensym("tb_table")), 0);
    EXPECT_EQ(client->modified, 1);
    // Detached before it is freed, so the table keeps no link to a dead client.
    object_detach_byptr(&client->ob, &t->ob);
    freeobject(client);
    gensym("tb_table")->thing = nullptr;
    sysmem_freehandle(t->data);
    EXPECT_EQ(tabfromhandle(nullptr, 0), nullptr);
}

} // namespace
