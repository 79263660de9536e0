// Global symbols: references made before and after binding, notifications
// to the referencing clients, one binding per class, pairs whose names
// and classes only join to the same text, unbinding, and freeing a binding
// when its last reference goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/globalsymbol.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "support/kernel_fixture.h"

namespace {

using kiv::as_method;

// One notification as a client received it. The message name is copied as text, while sender and
// data are bare pointers that can outlive what they point at.
struct Heard {
    std::string msg;
    void *sender;
    void *data;
};

// The object header must come first, because the tests cast between Client and object pointers.
// The list is held by pointer since object_alloc works from a class and a byte size and runs no
// C++ constructor.
struct Client {
    object ob;
    std::vector<Heard> *heard;
};

void *client_notify(Client *x, symbol *, symbol *msg, void *sender, void *data)
{
    x->heard->push_back({msg->name, sender, data});
    return nullptr;
}

// Runs as the class's free method, so object_free on a client also releases its list.
void client_free(Client *x)
{
    delete x->heard;
}

// Returns the class of that name, making it on first use. The listens argument counts only then: a
// later call with the same name gets the existing class, whatever it asks for.
kivclass *make_class(const char *name, bool listens)
{
    // Classes stay registered from one test to the next, so a second request must find the first
    // class and not register the name again.
    kivclass *c = class_getifloaded(gensym("nobox"), gensym(name));
    if (c)
        return c;
    // A listening class needs room for the whole Client, and the free method that goes with it.
    // The others are bare object headers.
    c = class_new(name, nullptr, listens ? as_method(client_free) : nullptr,
                  static_cast<long>(listens ? sizeof(Client) : sizeof(object)), nullptr, 0);
    if (listens)
        class_addmethod(c, as_method(client_notify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), c);
    return c;
}

// An object of a class named as the test needs, freed with the test.
struct Thing {
    // The class name given to the constructor matters: globalsymbol_bind takes no class argument,
    // and a reference finds the object under the name of its class.
    object *o;
    explicit Thing(const char *classname) : o(object_alloc(make_class(classname, false))) {}
    ~Thing() { object_free(o); }
};

struct Listener {
    Client *c;
    Listener() : c(reinterpret_cast<Client *>(object_alloc(make_class("gstest_client", true))))
    {
        // Must be done before the client is used as a reference, since client_notify appends to
        // this list without a check.
        c->heard = new std::vector<Heard>;
    }
    ~Listener() { object_free(c); }
    object *o() const { return reinterpret_cast<object *>(c); }
    const std::vector<Heard> &heard() const { return *c->heard; }
};

// Bindings are kept globally and not per test, so the tests use different names to stay out of
// each other's way.
class GlobalSymbol : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(GlobalSymbol, AReferenceMadeBeforeBindingHearsTheBinding)
{
    Listener client;
    Thing buffer("gstest_buffer");
    // Null means that nothing is bound yet, but the reference is recorded all the same. That is
    // why the bind below reaches this client.
    EXPECT_EQ(globalsymbol_reference(client.o(), "x1", "gstest_buffer"), nullptr);
    ASSERT_EQ(globalsymbol_bind(buffer.o, "x1"), 0);
    ASSERT_EQ(client.heard().size(), 1u);
    EXPECT_EQ(client.heard()[0].msg, "globalsymbol_binding");
    EXPECT_EQ(client.heard()[0].data, buffer.o);
    // The sender of the notification is the binding itself, which gives the test a way to look at
    // its name, class and count.
    auto *binding = static_cast<globalsymbol *>(client.heard()[0].sender);
    EXPECT_EQ(globalsymbol_getname(binding), gensym("x1"));
    EXPECT_EQ(binding->classname, gensym("gstest_buffer"));

    Listener second;
    // With an object already bound, the reference returns it at once and sends no binding message,
    // so "changed" is the first thing the second client hears.
    EXPECT_EQ(globalsymbol_reference(second.o(), "x1", "gstest_buffer"), buffer.o);
    EXPECT_EQ(binding->refcount, 2);

    // The last argument is passed through untouched. The address of second serves only as a
    // recognisable value.
    globalsymbol_notify(buffer.o, "x1", gensym("changed"), &second);
    ASSERT_EQ(second.heard().size(), 1u);
    EXPECT_EQ(second.heard()[0].msg, "changed");
    EXPECT_EQ(second.heard()[0].data, &second);

    globalsymbol_unbind(buffer.o, "x1");
    EXPECT_EQ(client.heard().back().msg, "globalsymbol_unbinding");
    EXPECT_EQ(client.heard().back().data, buffer.o);
    globalsymbol_dereference(client.o(), "x1", "gstest_buffer");
    globalsymbol_dereference(second.o(), "x1", "gstest_buffer");
}

TEST_F(GlobalSymbol, EachClassHasItsOwnBindingOfAName)
{
    Thing buffer("gstest_buffer");
    Thing table("gstest_table");
    ASSERT_EQ(globalsymbol_bind(buffer.o, "x2"), 0);
    ASSERT_EQ(globalsymbol_bind(table.o, "x2"), 0);
    EXPECT_EQ(globalsymbol_reference(nullptr, "x2", "gstest_buffer"), buffer.o);
    EXPECT_EQ(globalsymbol_reference(nullptr, "x2", "gstest_table"), table.o);
    // Only the buffer's binding is emptied. The table bound under the same name is still found.
    globalsymbol_unbind(buffer.o, "x2");
    EXPECT_EQ(globalsymbol_reference(nullptr, "x2", "gstest_buffer"), nullptr);
    EXPECT_EQ(globalsymbol_reference(nullptr, "x2", "gstest_table"), table.o);
    globalsymbol_unbind(table.o, "x2");
    for (const char *cls : {"gstest_buffer", "gstest_buffer", "gstest_table"})
        globalsymbol_dereference(nullptr, "x2", cls);
}

// Joined with "_" alone, ("a_b", "gsc") and ("a", "b_gsc") give one key and
// the second bind would be refused as "already bound".
TEST_F(GlobalSymbol, PairsThatJoinToTheSameTextAreTwoBindings)
{
    Thing first("gsc");
    Thing second("b_gsc");
    kivtest::PostRecorder rec;
    EXPECT_EQ(globalsymbol_bind(first.o, "a_b"), 0);
    EXPECT_EQ(globalsymbol_bind(second.o, "a"), 0);
    // A refused bind would post a message, so an empty recorder confirms that both were accepted.
    EXPECT_TRUE(rec.rows().empty());
    EXPECT_EQ(globalsymbol_reference(nullptr, "a_b", "gsc"), first.o);
    EXPECT_EQ(globalsymbol_reference(nullptr, "a", "b_gsc"), second.o);
    // The joined text is not a name in its own right: asking for it with an empty class finds
    // neither object.
    EXPECT_EQ(globalsymbol_reference(nullptr, "a_b_gsc", ""), nullptr);
    globalsymbol_unbind(first.o, "a_b");
    globalsymbol_unbind(second.o, "a");
    globalsymbol_dereference(nullptr, "a_b", "gsc");
    globalsymbol_dereference(nullptr, "a", "b_gsc");
}

TEST_F(GlobalSymbol, TheBindingLivesUntilItsLastReferenceGoes)
{
    Listener client;
    Listener watcher;
    Thing buffer("gstest_buffer");
    globalsymbol_reference(client.o(), "x3", "gstest_buffer");
    globalsymbol_bind(buffer.o, "x3");
    auto *binding = static_cast<globalsymbol *>(client.heard().at(0).sender);
    // Attaching the watcher straight to the binding lets it hear "willfree" without adding to the
    // reference count.
    ASSERT_EQ(object_attach_byptr(watcher.o(), reinterpret_cast<object *>(binding)), 0);

    globalsymbol_unbind(buffer.o, "x3");
    EXPECT_EQ(binding->obj, nullptr);
    for (const Heard &h : watcher.heard())
        EXPECT_NE(h.msg, "willfree");
    // A reference counts even with a null client and no object bound: the client's one and this
    // one make 2. The dereference below brings it back to 1, which must not free the binding.
    EXPECT_EQ(globalsymbol_reference(nullptr, "x3", "gstest_buffer"), nullptr);
    EXPECT_EQ(binding->refcount, 2);
    globalsymbol_dereference(nullptr, "x3", "gstest_buffer");
    for (const Heard &h : watcher.heard())
        EXPECT_NE(h.msg, "willfree");

    // The count goes from 1 to 0 and the binding is freed, so the binding pointer must not be used
    // from here on. The watcher's list is still readable because it belongs to the watcher.
    globalsymbol_dereference(client.o(), "x3", "gstest_buffer");
    bool freed = false;
    for (const Heard &h : watcher.heard())
        freed = freed || h.msg == "willfree";
    EXPECT_TRUE(freed);
    // A new reference finds an empty binding, not the freed one.
    Listener later;
    EXPECT_EQ(globalsymbol_reference(later.o(), "x3", "gstest_buffer"), nullptr);
    globalsymbol_bind(buffer.o, "x3");
    ASSERT_EQ(later.heard().size(), 1u);
    EXPECT_EQ(later.heard()[0].data, buffer.o);
    globalsymbol_unbind(buffer.o, "x3");
    globalsymbol_dereference(later.o(), "x3", "gstest_buffer");
}

// An object replaced under its name by a newer one of its class must not
// unbind the newer one when it goes away.
TEST_F(GlobalSymbol, AReplacedObjectCannotUnbindItsSuccessor)
{
    Listener client;
    Thing old_buffer("gstest_buffer");
    Thing new_buffer("gstest_buffer");
    globalsymbol_reference(client.o(), "x4", "gstest_buffer");
    globalsymbol_bind(old_buffer.o, "x4");
    // A second bind under the same name and class needs no unbind first. It replaces the object
    // and tells the client again, hence two messages.
    globalsymbol_bind(new_buffer.o, "x4");
    ASSERT_EQ(client.heard().size(), 2u);
    EXPECT_EQ(client.heard()[1].data, new_buffer.o);
    // The object passed in is no longer the bound one, so nothing changes and no unbinding message
    // is sent. The message count stays at 2.
    globalsymbol_unbind(old_buffer.o, "x4");
    EXPECT_EQ(client.heard().size(), 2u);
    EXPECT_EQ(globalsymbol_reference(nullptr, "x4", "gstest_buffer"), new_buffer.o);
    globalsymbol_unbind(new_buffer.o, "x4");
    globalsymbol_dereference(nullptr, "x4", "gstest_buffer");
    globalsymbol_dereference(client.o(), "x4", "gstest_buffer");
}

TEST_F(GlobalSymbol, EmptyNamesBindAndReferenceNothing)
{
    Listener client;
    Thing buffer("gstest_buffer");
    EXPECT_EQ(globalsymbol_bind(buffer.o, ""), -1);
    EXPECT_EQ(globalsymbol_bind(buffer.o, nullptr), -1);
    EXPECT_EQ(globalsymbol_bind(nullptr, "x5"), -1);
    EXPECT_EQ(globalsymbol_reference(client.o(), "", "gstest_buffer"), nullptr);
    // None of these three calls has a binding to act on, and each must return quietly. Had the
    // reference to the empty name above been kept, the notify on that name would show up in the
    // client's list.
    globalsymbol_unbind(buffer.o, "");
    globalsymbol_notify(buffer.o, "", gensym("changed"), nullptr);
    globalsymbol_notify(buffer.o, "nobody", gensym("changed"), nullptr);
    EXPECT_TRUE(client.heard().empty());
}

} // namespace
