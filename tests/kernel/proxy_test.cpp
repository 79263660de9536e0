// Proxies: which inlet a message came through, as the owner's number field
// and as proxy_getinlet, nested and on two threads at once; owners that
// free themselves or their proxy from inside a delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/atoms.h"
#include "support/kernel_fixture.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;
using kivtest::atoms::F;
using kivtest::atoms::L;

struct Owner {
    object ob;
    long inletnum;                 // the number field the proxies write
    proxy *p1, *p2;
    std::vector<std::string> *log;
    bool nest;                     // on "int" via proxy 1, send to itself through proxy 2
    struct Owner *peer;            // on "int", also ask proxy_getinlet of this object
};

std::string seen(Owner *x, const std::string &what)
{
    return what + " field " + std::to_string(x->inletnum) + " getinlet " +
           std::to_string(proxy_getinlet(&x->ob));
}

void owner_int(Owner *x, atom_long v)
{
    x->log->push_back(seen(x, "int " + std::to_string(v)));
    if (x->peer)
        x->log->push_back("peer getinlet " + std::to_string(proxy_getinlet(&x->peer->ob)));
    if (x->nest && proxy_getinlet(&x->ob) == 1) {
        x->nest = false;
        atom zero;
        atom_setlong(&zero, 0);
        typedmess(reinterpret_cast<object *>(x->p2->proxyinlet), ps_int, 1, &zero);
        x->log->push_back(seen(x, "after nested"));
    }
}

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("proxy_test_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, M(owner_int), "int", A_LONG, 0);
        class_addmethod(k, M(+[](Owner *x) { x->log->push_back(seen(x, "bang")); }), "bang", 0);
        class_addmethod(k,
                        M(+[](Owner *x, symbol *s, long ac, atom *) {
                            x->log->push_back(seen(x, std::string("anything ") + s->name + " " +
                                                          std::to_string(ac)));
                        }),
                        "anything", A_GIMME, 0);
        class_addmethod(k,
                        M(+[](Owner *x, symbol *s, long ac, atom *av) {
                            x->log->push_back(std::string("foo ") + s->name + " " + std::to_string(ac) +
                                              " " + std::to_string(av[0].value.integer) + " " +
                                              std::to_string(av[1].value.integer));
                        }),
                        "foo", A_CANT, 0);
        class_addmethod(k, M(+[](Owner *x, double v) { x->log->push_back(seen(x, "float " + std::to_string(v))); }),
                        "float", A_FLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Understands only "float".
kivclass *floaty_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("proxy_test_floaty", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, M(+[](Owner *x, double) { x->log->push_back("float"); }), "float", A_FLOAT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Proxies : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (object *x : made_) {
            auto *o = reinterpret_cast<Owner *>(x);
            if (o->p1)
                freeobject(o->p1);
            if (o->p2)
                freeobject(o->p2);
            freeobject(x);
        }
    }
    Owner *make(kivclass *c = nullptr)
    {
        auto *x = reinterpret_cast<Owner *>(object_alloc(c ? c : owner_class()));
        x->log = &log_;
        x->inletnum = 99;
        // Made right to left: proxy 1 is the first inlet record.
        x->p2 = proxy_new(&x->ob, 2, &x->inletnum);
        x->p1 = proxy_new(&x->ob, 1, &x->inletnum);
        made_.push_back(&x->ob);
        return x;
    }
    std::vector<std::string> log_;
    std::vector<object *> made_;
};

void send_int(proxy *p, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    typedmess(reinterpret_cast<object *>(p->proxyinlet), ps_int, 1, &a);
}

TEST_F(Proxies, TheOwnerSeesWhichInletAMessageCameThrough)
{
    Owner *x = make();
    EXPECT_EQ(x->inletnum, 0) << "the constructors clear the field";
    EXPECT_EQ(inlet_count(&x->ob), 3);
    EXPECT_EQ(inlet_nth(&x->ob, 1), x->p1->proxyinlet);

    x->inletnum = 5;
    send_int(x->p2, 7);
    send_int(x->p1, 8);
    atom zero;
    atom_setlong(&zero, 0);
    typedmess(&x->ob, ps_int, 1, &zero);   // the left inlet
    typedmess(reinterpret_cast<object *>(x->p2->proxyinlet), ps_bang, 0, nullptr);
    EXPECT_EQ(log_, (std::vector<std::string>{"int 7 field 2 getinlet 2", "int 8 field 1 getinlet 1",
                                              "int 0 field 5 getinlet 0", "bang field 2 getinlet 2"}));
    EXPECT_EQ(x->inletnum, 5) << "put back after each call";
    EXPECT_EQ(proxy_getinlet(&x->ob), 0);
}

TEST_F(Proxies, ANestedDeliverySeesItsOwnNumberAndTheOuterOneAfterwards)
{
    Owner *x = make();
    x->nest = true;
    send_int(x->p1, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"int 1 field 1 getinlet 1", "int 0 field 2 getinlet 2",
                                              "after nested field 1 getinlet 1"}));
}

TEST_F(Proxies, AnotherObjectsProxyDoesNotCount)
{
    Owner *x = make();
    Owner *y = make();
    y->peer = x;
    send_int(y->p2, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"int 1 field 2 getinlet 2", "peer getinlet 0"}));
}

TEST_F(Proxies, MissingMethodsAndLists)
{
    Owner *f = make(floaty_class());
    {
        PostRecorder rec;
        send_int(f->p1, 3);
        EXPECT_TRUE(log_.empty());
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"proxy_test_floaty doesn't understand \"int\""});
    }

    // A list to an owner without "list" goes by typedmess, here to "anything".
    Owner *x = make();
    atom av[3];
    atom_setlong(&av[0], 1);
    atom_setlong(&av[1], 2);
    atom_setlong(&av[2], 3);
    typedmess(reinterpret_cast<object *>(x->p2->proxyinlet), ps_list, 3, av);
    EXPECT_EQ(log_, std::vector<std::string>{"anything list 3 field 2 getinlet 2"});

    // With "anythingmap", every message reaches the mapped method.
    log_.clear();
    object_method(x->p1, gensym("anythingmap"), gensym("foo"));
    typedmess(reinterpret_cast<object *>(x->p1->proxyinlet), gensym("set"), 2, av);
    EXPECT_EQ(log_, std::vector<std::string>{"foo set 2 1 2"});
    proxy_anythingmap(x->p1, nullptr);
    log_.clear();
    typedmess(reinterpret_cast<object *>(x->p1->proxyinlet), gensym("set"), 2, av);
    EXPECT_EQ(log_, std::vector<std::string>{"anything set 2 field 1 getinlet 1"});
}

std::atomic<int> g_wrong{0};

// Checks, inside each delivery, that the number it was sent is the inlet
// proxy_getinlet reports.
kivclass *checker_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("proxy_test_checker", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k,
                        M(+[](Owner *o, atom_long expect) {
                            if (proxy_getinlet(&o->ob) != expect)
                                g_wrong.fetch_add(1);
                        }),
                        "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Proxies, TwoThreadsEachSeeTheirOwnInlet)
{
    Owner *c = make(checker_class());
    g_wrong = 0;
    constexpr int kRounds = 20000;
    auto worker = [](proxy *p, long n) {
        for (int i = 0; i < kRounds; i++)
            send_int(p, n);
    };
    std::thread t1(worker, c->p1, 1);
    std::thread t2(worker, c->p2, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(g_wrong.load(), 0);
}

TEST_F(Proxies, InletsCanBeHandedBetweenProxyAndOwner)
{
    Owner *x = make();
    inlet *plain = inlet_new(&x->ob, nullptr);
    proxy *p = proxy_new_forinlet(&x->ob, 3, nullptr, plain);
    EXPECT_EQ(plain->target, reinterpret_cast<object *>(p));
    send_int(p, 4);
    EXPECT_EQ(log_.back(), "int 4 field 0 getinlet 3");

    inlet *other = inlet_append(&x->ob, &x->ob, nullptr, nullptr);
    EXPECT_EQ(proxy_setinletptr(p, other), plain);
    EXPECT_EQ(plain->target, &x->ob);
    EXPECT_EQ(other->target, reinterpret_cast<object *>(p));
    EXPECT_EQ(proxy_getinletptr(p), other);

    long before = inlet_count(&x->ob);
    proxy_delete(p);
    EXPECT_EQ(inlet_count(&x->ob), before - 1);

    proxy *appended = proxy_append(&x->ob, 4, nullptr);
    EXPECT_EQ(inlet_nth(&x->ob, inlet_count(&x->ob) - 1), appended->proxyinlet);
    proxy *inserted = proxy_insert(&x->ob, 5, nullptr, x->p1);
    // The records now: plain, p1, inserted, p2, appended.
    EXPECT_EQ(inlet_nth(&x->ob, 3), inserted->proxyinlet);
    freeobject(appended);
    freeobject(inserted);
}

// An owner that, on any message through a proxy, frees itself (its free
// method frees its proxies, as every owner's must), deletes only the proxy,
// or both: a box whose outlet is corded into its own right inlet and whose
// answer ends in the box being deleted.
enum class Act { FreeSelf, DeleteProxy, DeleteProxyThenSelf, FreeSelfFromNested };

struct Victim {
    object ob;
    long inletnum;
    proxy *p1, *p2;
    Act act;
    long *after; // the field as the owner saw it in its outer call, when it lives
};

void victim_act(Victim *x)
{
    if (x->act == Act::FreeSelfFromNested && proxy_getinlet(&x->ob) == 1) {
        // Through the other proxy, from inside this delivery: the inner
        // call frees the owner.
        x->act = Act::FreeSelf;
        typedmess(reinterpret_cast<object *>(x->p2->proxyinlet), ps_bang, 0, nullptr);
        return;
    }
    if (x->act == Act::DeleteProxy || x->act == Act::DeleteProxyThenSelf) {
        proxy_delete(x->p1);
        x->p1 = nullptr;
        *x->after = proxy_getinlet(&x->ob);
    }
    if (x->act != Act::DeleteProxy)
        freeobject(&x->ob);
}

kivclass *victim_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("proxy_test_victim", nullptr, M(+[](Victim *x) {
                                    if (x->p1)
                                        freeobject(x->p1);
                                    if (x->p2)
                                        freeobject(x->p2);
                                }),
                                sizeof(Victim), nullptr, 0);
        class_addmethod(k, M(+[](Victim *x) { victim_act(x); }), "bang", 0);
        class_addmethod(k, M(+[](Victim *x, atom_long) { victim_act(x); }), "int", A_LONG, 0);
        class_addmethod(k, M(+[](Victim *x, double) { victim_act(x); }), "float", A_FLOAT, 0);
        class_addmethod(k, M(+[](Victim *x, symbol *, long, atom *) { victim_act(x); }), "list",
                        A_GIMME, 0);
        class_addmethod(k, M(+[](Victim *x, symbol *, long, atom *) { victim_act(x); }), "anything",
                        A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The delivery put the owner's number field back after the call: into freed
// memory when the call had freed the owner. Every kind of message, for each
// way the owner can go; an owner that only lost the proxy gets its field back.
TEST(ProxyOwnerFreed, NothingOfAnOwnerFreedDuringADeliveryIsTouchedAfterwards)
{
    const std::vector<std::pair<const char *, std::vector<atom>>> messages = {
        {"bang", {}}, {"int", {L(3)}}, {"float", {F(0.5)}}, {"list", {L(1), L(2)}}, {"go", {L(1)}}};
    for (Act act :
         {Act::FreeSelf, Act::DeleteProxy, Act::DeleteProxyThenSelf, Act::FreeSelfFromNested}) {
        for (const auto &[selector, args] : messages) {
            const std::string what = std::string(selector) + " act " + std::to_string(int(act));
            auto *x = reinterpret_cast<Victim *>(object_alloc(victim_class()));
            ASSERT_NE(x, nullptr) << what;
            long after = -1;
            x->after = &after;
            x->act = act;
            x->p2 = proxy_new(&x->ob, 2, &x->inletnum);
            x->p1 = proxy_new(&x->ob, 1, &x->inletnum);
            x->inletnum = 7;
            weakref *alive = weakref_new(&x->ob);
            std::vector<atom> av = args;
            typedmess(reinterpret_cast<object *>(x->p1->proxyinlet), gensym(selector),
                      short(av.size()), av.data());
            EXPECT_EQ(proxy_getinlet(&x->ob), 0) << what;
            if (act == Act::DeleteProxy) {
                ASSERT_NE(weakref_get(alive), nullptr) << what;
                EXPECT_EQ(after, 0) << what << ": its proxy is no longer delivering";
                EXPECT_EQ(x->inletnum, 7) << what << ": the field is put back";
                EXPECT_EQ(inlet_count(&x->ob), 2) << what;
                freeobject(&x->ob);
            } else {
                EXPECT_EQ(weakref_get(alive), nullptr) << what;
            }
            weakref_free(alive);
        }
    }
}

} // namespace
