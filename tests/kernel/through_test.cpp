// Named bindings: one binding per name, several receivers, receivers that
// add and remove receivers while a send reaches them, and delivery across
// schedulers at the sender's logical time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

struct Receiver {
    object ob;
    int id;
};

object *global()
{
    return scheduler_getglobal(nullptr);
}

struct Received {
    int id;
    std::string selector;
    std::vector<double> values;
    bool mainthread;
    object *scheduler;
    double logical;
};

std::mutex g_mutex;
std::vector<Received> g_received;
// What a receiver does when a message reaches it.
std::map<int, std::function<void()>> g_actions;

void record(Receiver *x, symbol *s, long ac, atom *av)
{
    // The logical time the running scheduler's run has reached (its own
    // time field; reading it through the clock interface may extrapolate).
    object *current = scheduler_get();
    object *timed = reinterpret_cast<kiv_scheduler *>(current)->chained ? global() : current;
    Received r{x->id, s->name, {}, systhread_ismainthread() != 0, current,
               reinterpret_cast<kiv_scheduler *>(timed)->time};
    for (long i = 0; i < ac; ++i)
        r.values.push_back(atom_getfloat(av + i));
    std::function<void()> action;
    {
        std::lock_guard lock(g_mutex);
        g_received.push_back(r);
        auto it = g_actions.find(x->id);
        if (it != g_actions.end())
            action = it->second;
    }
    if (action)
        action();
}

void recv_bang(Receiver *x)
{
    record(x, gensym("bang"), 0, nullptr);
}

void recv_int(Receiver *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    record(x, gensym("int"), 1, &a);
}

void recv_float(Receiver *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    record(x, gensym("float"), 1, &a);
}

void recv_list(Receiver *x, symbol *s, long ac, atom *av)
{
    record(x, gensym("list"), ac, av);
}

void recv_anything(Receiver *x, symbol *s, long ac, atom *av)
{
    record(x, s, ac, av);
}

void *handlesend(object *, symbol *name, symbol *s, long ac, atom *)
{
    std::lock_guard lock(g_mutex);
    g_received.push_back({-1, std::string(name->name) + ":" + s->name, {double(ac)}, true,
                          nullptr, 0});
    return reinterpret_cast<void *>(42);
}

std::atomic<int> g_completions{0};
void *completion(void *data)
{
    ++g_completions;
    return data;
}

std::vector<int> ids(const std::vector<Received> &rs)
{
    std::vector<int> out;
    for (const auto &r : rs)
        out.push_back(r.id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Received> taken()
{
    std::lock_guard lock(g_mutex);
    std::vector<Received> out;
    out.swap(g_received);
    return out;
}

class ThroughThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_received.clear();
        g_actions.clear();
        g_completions = 0;
        cls_ = class_new("throughtest_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        ASSERT_NE(cls_, nullptr);
        class_addmethod(cls_, as_method(recv_bang), "bang", 0);
        class_addmethod(cls_, as_method(recv_int), "int", A_LONG, 0);
        class_addmethod(cls_, as_method(recv_float), "float", A_FLOAT, 0);
        class_addmethod(cls_, as_method(recv_list), "list", A_GIMME, 0);
        class_addmethod(cls_, as_method(recv_anything), "anything", A_GIMME, 0);
        class_addmethod(cls_, as_method(handlesend), "handlesend", A_CANT, 0);
    }
    void TearDown() override
    {
        g_actions.clear();
        for (object *r : receivers_)
            freeobject(r);
        for (object *s : schedulers_)
            freeobject(s);
        class_free(cls_);
    }
    object *receiver(int id)
    {
        auto *r = reinterpret_cast<Receiver *>(object_alloc(cls_));
        r->id = id;
        receivers_.push_back(&r->ob);
        return &r->ob;
    }
    // An unchained scheduler driven from the test: its time reads exactly.
    object *scheduler(double time)
    {
        object *s = scheduler_new();
        scheduler_is_run_by_pluginterface(s);
        scheduler_settime(s, time);
        schedulers_.push_back(s);
        return s;
    }
    kivclass *cls_ = nullptr;
    std::vector<object *> receivers_;
    std::vector<object *> schedulers_;
};

TEST_F(ThroughThreadTest, OneBindingPerNameFreedWithItsLastHolder)
{
    symbol *name = gensym("throughtest_shared");
    through *a = through_new(name);
    through *b = through_new(name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(name->thing, a);
    EXPECT_EQ(object_classname(&a->ob), gensym("through"));
    through_detach(a);
    EXPECT_EQ(name->thing, a);
    through_detach(b);
    EXPECT_EQ(name->thing, nullptr) << "the name is free again";
}

TEST_F(ThroughThreadTest, NameBoundToAnotherObjectCannotGetABinding)
{
    kivtest::PostRecorder rec;
    symbol *name = gensym("throughtest_taken");
    object *other = receiver(0);
    name->thing = other;
    EXPECT_EQ(through_new(name), nullptr);
    name->thing = nullptr;
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, 1);
    EXPECT_EQ(rec.rows()[0].text, "throughtest_taken: already exists");
}

// Every receiver of every scheduler gets every kind of message; a send made
// on the main thread reaches them all at once, whatever scheduler it names.
TEST_F(ThroughThreadTest, SeveralReceiversGetEveryKindOfMessage)
{
    through *b = through_new(gensym("throughtest_kinds"));
    ASSERT_NE(b, nullptr);
    object *s = scheduler(1000);
    through_add(b, nullptr, receiver(1));
    through_add(b, nullptr, receiver(2));
    through_add(b, s, receiver(3));
    through_add(b, global(), receiver(4));
    atom two[2];
    atom_setlong(two, 1);
    atom_setfloat(two + 1, 2.5);
    struct Case {
        const char *name;
        std::function<void()> send;
        std::string selector;
        std::vector<double> values;
    } cases[] = {
        {"bang", [&] { through_bang(b); }, "bang", {}},
        {"int", [&] { through_int(b, 5); }, "int", {5}},
        {"float", [&] { through_float(b, 2.5); }, "float", {2.5}},
        {"list", [&] { through_list(b, gensym("list"), 2, two); }, "list", {1, 2.5}},
        {"anything", [&] { through_anything(b, gensym("foo"), 2, two); }, "foo", {1, 2.5}},
        {"typed", [&] { typedmess(&b->ob, gensym("bar"), 1, two); }, "bar", {1}},
        {"other scheduler",
         [&] { through_scheduler_int(b, s, nullptr, 0, 9); }, "int", {9}},
    };
    for (const Case &c : cases) {
        c.send();
        std::vector<Received> got = taken();
        EXPECT_EQ(ids(got), (std::vector<int>{1, 2, 3, 4})) << c.name;
        for (const Received &r : got) {
            EXPECT_EQ(r.selector, c.selector) << c.name;
            EXPECT_EQ(r.values, c.values) << c.name;
        }
    }
    through_rm(b, nullptr, receivers_[0]);
    through_rm(b, nullptr, receivers_[1]);
    through_rm(b, s, receivers_[2]);
    through_rm(b, global(), receivers_[3]);
    through_detach(b);
}

// A receiver may add and remove receivers, of its own name or another, on
// its own scheduler or another, while a send reaches it.
TEST_F(ThroughThreadTest, ReceiversAddAndRemoveReceiversDuringDelivery)
{
    through *b = through_new(gensym("throughtest_busy"));
    through *other = through_new(gensym("throughtest_other"));
    object *s1 = scheduler(1000);
    object *s2 = scheduler(1000);
    object *r1 = receiver(1), *r2 = receiver(2), *r3 = receiver(3), *r4 = receiver(4);
    object *p1 = receiver(5), *p2 = receiver(6), *o1 = receiver(7);
    through_add(b, nullptr, r1);
    through_add(b, nullptr, r2);
    through_add(b, s1, p1);
    g_actions[1] = [&] {
        through_rm(b, nullptr, r2);
        through_add(b, nullptr, r3);
        through_add(other, nullptr, o1);
    };
    // The only receiver of its peer removes itself (the peer goes) and
    // makes a new peer.
    g_actions[5] = [&] {
        through_rm(b, s1, p1);
        through_add(b, s2, p2);
        through_add(b, s2, r4);
        through_int(other, 3);
    };
    through_int(b, 1);
    std::vector<Received> first = taken();
    std::vector<int> firstids = ids(first);
    EXPECT_TRUE(std::count(firstids.begin(), firstids.end(), 1) == 1);
    EXPECT_TRUE(std::count(firstids.begin(), firstids.end(), 5) == 1);
    EXPECT_TRUE(std::count(firstids.begin(), firstids.end(), 7) == 1) << "o1 heard the other name";
    EXPECT_EQ(through_findpeer(b, s1), nullptr) << "the emptied peer went";
    EXPECT_NE(through_findpeer(b, s2), nullptr);

    g_actions.clear();
    through_int(b, 2);
    EXPECT_EQ(ids(taken()), (std::vector<int>{1, 3, 4, 6}));

    through_rm(b, nullptr, r1);
    through_rm(b, nullptr, r3);
    through_rm(b, s2, p2);
    through_rm(b, s2, r4);
    through_rm(other, nullptr, o1);
    through_detach(other);
    through_detach(b);
}

// Senders on two threads queue sends for a peer whose only receiver comes
// and goes on the main thread, so the peer is made and freed again and
// again under them.
TEST_F(ThroughThreadTest, SendersQueueForAPeerThatComesAndGoes)
{
    through *b = through_new(gensym("throughtest_threads"));
    object *sending = scheduler(1000);
    object *receiving = scheduler(1000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&, t] {
            while (!stop.load())
                through_scheduler_sendit_extended(b, sending, nullptr, 0, gensym("int"), 0,
                                                  nullptr, completion, nullptr);
        });
    }
    object *r = receiver(1);
    for (int i = 0; i < 2000; ++i) {
        through_add(b, receiving, r);
        through_rm(b, receiving, r);
    }
    stop = true;
    for (auto &t : senders)
        t.join();
    EXPECT_EQ(through_findpeer(b, receiving), nullptr);
    EXPECT_TRUE(taken().empty()) << "the receiving scheduler never ran";
    through_detach(b);
}

TEST_F(ThroughThreadTest, RemovingTheLastReceiverOfAPeerFreesIt)
{
    through *b = through_new(gensym("throughtest_peer"));
    object *s = scheduler(1000);
    EXPECT_EQ(through_findpeer(b, s), nullptr) << "no peers yet";
    through_rm(b, s, receiver(1));   // no peer: nothing happens
    through_add(b, s, receivers_[0]);
    through_add(b, s, receiver(2));
    through *peer = through_findpeer(b, s);
    ASSERT_NE(peer, nullptr);
    EXPECT_NE(peer, b);
    EXPECT_EQ(peer->refcount, 2);
    EXPECT_EQ(peer->scheduler, s);
    EXPECT_EQ(scheduler_fromobject(&peer->ob), s);
    through_rm(b, s, receivers_[0]);
    EXPECT_EQ(through_findpeer(b, s), peer);
    through_rm(b, s, receivers_[1]);
    EXPECT_EQ(through_findpeer(b, s), nullptr);
    through_detach(b);
}

TEST_F(ThroughThreadTest, ValueStorageIsReplaced)
{
    through *b = through_new(gensym("throughtest_value"));
    atom *v = through_newdata(b, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(b->valuecount, 3);
    EXPECT_EQ(b->value, v);
    EXPECT_EQ(through_newdata(b, 0), nullptr);
    EXPECT_EQ(b->valuecount, 0);
    through_newdata(b, 2);
    through_detach(b);   // frees the storage (LeakSanitizer)
}

// A handler hears every send; without a queued delivery its answer, or the
// completion's, is the send's.
TEST_F(ThroughThreadTest, HandlerAndCompletionWithoutQueuing)
{
    through *b = through_new(gensym("throughtest_handler"));
    through_add(b, nullptr, receiver(1));
    object *handler = receiver(2);
    atom a;
    atom_setlong(&a, 1);
    EXPECT_EQ(through_scheduler_sendit(b, global(), handler, 0, gensym("int"), 1, &a),
              reinterpret_cast<void *>(42));
    std::vector<Received> got = taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].selector, "throughtest_handler:int");
    void *data = reinterpret_cast<void *>(7);
    EXPECT_EQ(through_scheduler_sendit_extended(b, global(), nullptr, 0, gensym("int"), 1, &a,
                                                completion, data),
              data);
    EXPECT_EQ(g_completions, 1) << "called before the send returns";
    through_rm(b, nullptr, receivers_[0]);
    through_detach(b);
}

// ------------------------------------------------- across schedulers

void poll(double t)
{
    sched_takepoll(1, &t);
}

double global_time()
{
    return reinterpret_cast<kiv_scheduler *>(global())->time;
}

// A send on a scheduler that is not chained reaches the receivers of the
// global scheduler through their peer's clock, at the sender's logical
// time; receivers on the sender's own scheduler, and the binding's own,
// get it at once on the sending thread.
TEST_F(ThroughThreadTest, CrossSchedulerDeliveryAtTheSendersLogicalTime)
{
    through *b = through_new(gensym("throughtest_cross"));
    double g0 = global_time();
    object *s = scheduler(g0 + 500);
    through_add(b, nullptr, receiver(1));
    through_add(b, s, receiver(2));
    through_add(b, global(), receiver(3));
    void *answer = reinterpret_cast<void *>(1);
    atom seven;
    atom_setlong(&seven, 7);
    std::thread sender([&] {
        answer = through_scheduler_sendit_extended(b, s, nullptr, 0, gensym("int"), 1, &seven,
                                                   completion, nullptr);
        atom_setlong(&seven, -1);
    });
    sender.join();
    EXPECT_EQ(answer, nullptr) << "a queued send answers null";
    std::vector<Received> got = taken();
    EXPECT_EQ(ids(got), (std::vector<int>{1, 2}));
    for (const Received &r : got)
        EXPECT_FALSE(r.mainthread);
    EXPECT_EQ(g_completions, 0);

    poll(g0 + 400);
    EXPECT_TRUE(taken().empty()) << "not before the sender's time";
    poll(g0 + 505);
    got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 3);
    EXPECT_EQ(got[0].values, std::vector<double>{7}) << "the atoms were copied";
    EXPECT_TRUE(got[0].mainthread);
    EXPECT_DOUBLE_EQ(got[0].logical, g0 + 500);
    EXPECT_EQ(g_completions, 1) << "after the last queued delivery";

    // Two sends at two times arrive at their own times.
    std::thread two([&] {
        scheduler_settime(s, g0 + 600);
        through_scheduler_int(b, s, nullptr, 0, 1);
        scheduler_settime(s, g0 + 620);
        through_scheduler_int(b, s, nullptr, 0, 2);
    });
    two.join();
    taken();
    poll(g0 + 610);
    got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, std::vector<double>{1});
    EXPECT_DOUBLE_EQ(got[0].logical, g0 + 600);
    poll(g0 + 625);
    got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, std::vector<double>{2});
    EXPECT_DOUBLE_EQ(got[0].logical, g0 + 620);

    // With the no-queue flag the global receiver gets nothing.
    std::thread noqueue([&] {
        through_scheduler_int(b, s, nullptr, THROUGH_FLAG_NOQUEUE, 3);
    });
    noqueue.join();
    EXPECT_EQ(ids(taken()), (std::vector<int>{1, 2}));
    poll(g0 + 1000);
    EXPECT_TRUE(taken().empty());

    // Chained to the global scheduler, the sender reaches it at once.
    scheduler_chaintoglobal(s, 1);
    std::thread chained([&] { through_scheduler_int(b, s, nullptr, 0, 4); });
    chained.join();
    EXPECT_EQ(ids(taken()), (std::vector<int>{1, 2, 3}));
    scheduler_chaintoglobal(s, 0);

    through_rm(b, nullptr, receivers_[0]);
    through_rm(b, s, receivers_[1]);
    through_rm(b, global(), receivers_[2]);
    through_detach(b);
}

// Between two schedulers of their own, each receiver runs on its own
// scheduler when that scheduler's run reaches the sender's time.
TEST_F(ThroughThreadTest, DeliveryBetweenTwoSchedulersOfTheirOwn)
{
    through *b = through_new(gensym("throughtest_pair"));
    object *sender = scheduler(5000);
    object *receiving = scheduler(4000);
    through_add(b, receiving, receiver(1));
    std::thread t([&] { through_scheduler_bang(b, sender, nullptr, 0); });
    t.join();
    EXPECT_TRUE(taken().empty());
    scheduler_run(receiving, 4990);
    EXPECT_TRUE(taken().empty());
    scheduler_run(receiving, 5010);
    std::vector<Received> got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scheduler, receiving);
    EXPECT_DOUBLE_EQ(got[0].logical, 5000);
    through_rm(b, receiving, receivers_[0]);
    through_detach(b);
}

// The only receiver of a peer removes itself while its scheduler delivers
// a queued send: the peer goes once the delivery is done with it.
TEST_F(ThroughThreadTest, QueuedReceiverRemovesItselfWhileDelivered)
{
    through *b = through_new(gensym("throughtest_leaving"));
    object *sender = scheduler(5000);
    object *receiving = scheduler(4000);
    object *r = receiver(1);
    through_add(b, receiving, r);
    g_actions[1] = [&] { through_rm(b, receiving, r); };
    std::thread t([&] {
        through_scheduler_int(b, sender, nullptr, 0, 1);
        scheduler_settime(sender, 5001);
        through_scheduler_int(b, sender, nullptr, 0, 2);
    });
    t.join();
    scheduler_run(receiving, 5010);
    std::vector<Received> got = taken();
    ASSERT_EQ(got.size(), 1u) << "the second send left with the peer";
    EXPECT_EQ(got[0].values, std::vector<double>{1});
    EXPECT_EQ(through_findpeer(b, receiving), nullptr);
    through_detach(b);
}

// A peer that goes with sends still waiting releases them: their
// completion runs.
TEST_F(ThroughThreadTest, PeerFreedWithWaitingSendsRunsTheirCompletion)
{
    through *b = through_new(gensym("throughtest_waiting"));
    object *sender = scheduler(5000);
    object *receiving = scheduler(4000);
    through_add(b, receiving, receiver(1));
    std::thread t([&] {
        through_scheduler_sendit_extended(b, sender, nullptr, 0, gensym("bang"), 0, nullptr,
                                          completion, nullptr);
    });
    t.join();
    EXPECT_EQ(g_completions, 0);
    through_rm(b, receiving, receivers_[0]);
    EXPECT_EQ(g_completions, 1);
    EXPECT_TRUE(taken().empty());
    through_detach(b);
}

// Threads at once: receivers that only count, so that nothing but the
// bindings themselves is shared between the threads.
std::atomic<long> g_counted{0};

class ThroughConcurrentThreadTest : public ThroughThreadTest {
protected:
    void SetUp() override
    {
        ThroughThreadTest::SetUp();
        g_counted = 0;
        counting_ = class_new("throughtest_counter", nullptr, nullptr, sizeof(Receiver), nullptr,
                              0);
        ASSERT_NE(counting_, nullptr);
        class_addmethod(counting_, as_method(+[](Receiver *) { ++g_counted; }), "bang", 0);
        class_addmethod(counting_, as_method(+[](Receiver *, atom_long) { ++g_counted; }), "int",
                        A_LONG, 0);
    }
    void TearDown() override
    {
        ThroughThreadTest::TearDown();
        class_free(counting_);
    }
    object *counter()
    {
        object *r = object_alloc(counting_);
        receivers_.push_back(r);
        return r;
    }
    kivclass *counting_ = nullptr;
};

// Three threads send through a binding while a fourth adds and removes its
// receivers, on the binding itself and on a peer of the senders' own
// scheduler: no send may walk a connection the fourth thread frees.
TEST_F(ThroughConcurrentThreadTest, SendsWhileAnotherThreadAddsAndRemovesReceivers)
{
    through *b = through_new(gensym("throughtest_busy"));
    object *kept = counter();
    through_add(b, nullptr, kept);   // always there: every send reaches someone
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            while (!stop.load()) {
                through_scheduler_int(b, global(), nullptr, 0, 1);
                ++sent;
            }
        });
    }
    std::thread changer([&] {
        std::vector<object *> rs;
        for (int i = 0; i < 4; ++i)
            rs.push_back(counter());
        for (int round = 0; round < 1500; ++round) {
            for (object *r : rs)
                through_add(b, round % 2 ? global() : nullptr, r);
            for (object *r : rs)
                through_rm(b, round % 2 ? global() : nullptr, r);
        }
    });
    changer.join();
    stop = true;
    for (auto &t : senders)
        t.join();
    // Sends that found the region busy wait for the global scheduler, each
    // at the time the sender read then: none later than the time now.
    double now = 0;
    scheduler_gettime(global(), &now);
    poll(now + 1);
    EXPECT_GE(g_counted.load(), sent.load()) << "the kept receiver heard every send";
    through_rm(b, nullptr, kept);
    through_detach(b);
}

// A peer on a scheduler that runs on its own thread comes and goes while
// sends queued for it are delivered by that scheduler's runs: each peer is
// freed once, whether or not a run reaches it while its free waits.
TEST_F(ThroughConcurrentThreadTest, APeerLeavesWhileItsSchedulerDeliversToIt)
{
    through *b = through_new(gensym("throughtest_leaving_run"));
    object *sending = scheduler(1000);
    object *receiving = scheduler_new();
    schedulers_.push_back(receiving);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load())
            through_scheduler_sendit_extended(b, sending, nullptr, 0, gensym("bang"), 0, nullptr,
                                              completion, nullptr);
    });
    std::thread runner([&] {
        double t = 0;
        while (!stop.load())
            scheduler_run(receiving, t += 1000);
    });
    object *r = counter();
    for (int i = 0; i < 2000; ++i) {
        through_add(b, receiving, r);
        through_rm(b, receiving, r);
    }
    stop = true;
    sender.join();
    runner.join();
    EXPECT_EQ(through_findpeer(b, receiving), nullptr);
    through_detach(b);
}

} // namespace
