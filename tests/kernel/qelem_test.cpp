// Queue elements, deferral and system queue elements: run once however
// often set, the pass limits, defer on and off the main thread, and the
// purge of work whose target is freed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

long queued()
{
    // Holds the critical section during the count, so that no other thread can change the queue
    // meanwhile.
    qelem_critical_enter();
    long n = qelem_queue_count_nolock(1 << 30);
    qelem_critical_exit();
    return n;
}

// Elements that record their runs by name.
struct Tagged {
    std::string name;
    std::vector<std::string> *log;
    // Filled in after construction, because qelem_new needs the address of the finished Tagged as
    // its argument.
    kiv_qelem *q = nullptr;
};

void tagged_run(Tagged *t)
{
    t->log->push_back(t->name);
}

class QelemTest : public ::testing::Test {
protected:
    // Registering a box class queues a request of its own (the reference
    // pages); whatever earlier tests queued that way runs first.
    void SetUp() override
    {
        // The bound keeps an element that queues itself again on each run from hanging the setup.
        for (int i = 0; i < 1000 && queued() > 0; i++)
            sched_dequeue();
    }
    void TearDown() override
    {
        for (auto &t : made_)
            qelem_free(t->q);
        // Checked after the frees, which take this test's elements out of the queue, so whatever
        // is still counted was queued by something else.
        EXPECT_EQ(queued(), 0) << "a test left elements queued";
    }
    kiv_qelem *make(const std::string &name)
    {
        auto t = std::make_unique<Tagged>();
        t->name = name;
        t->log = &log_;
        t->q = qelem_new(t.get(), as_method(tagged_run));
        made_.push_back(std::move(t));
        return made_.back()->q;
    }
    std::vector<std::string> log_;
    // Held by pointer because the queue elements keep the address of their Tagged, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<Tagged>> made_;
};

TEST_F(QelemTest, SetThreeTimesRunsOnce)
{
    kivtest::TestPump pump;
    kiv_qelem *q = make("q");
    qelem_set(q);
    qelem_set(q);
    qelem_set(q);
    EXPECT_EQ(pump.dequeue_requests(), 1) << "only the first set asks for a pass";
    pump.drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"q"}));
}

TEST_F(QelemTest, FrontMovesToTheHeadAndUnsetTailAppendsCorrectly)
{
    kiv_qelem *a = make("a");
    kiv_qelem *b = make("b");
    kiv_qelem *c = make("c");
    kiv_qelem *d = make("d");
    // The queue goes a, then a b c after the two sets, c a b after the second front call, c a
    // after the unset, and c a d at the end. Were the tail still at b, d would be linked behind an
    // element that has left and would never run.
    qelem_front(a);   // empty queue: head and tail
    qelem_set(b);
    qelem_set(c);
    qelem_front(c);   // from the back to the head
    qelem_unset(b);   // the last one leaves: the tail moves back
    qelem_set(d);
    sched_dequeue();
    EXPECT_EQ(log_, (std::vector<std::string>{"c", "a", "d"}));
}

struct Again {
    int runs = 0;
    kiv_qelem *q = nullptr;
};

// Queues itself from inside its own run until the third one. If a pass also took elements set
// while it runs, the first pass would make all three runs.
void again_run(Again *a)
{
    ++a->runs;
    if (a->runs < 3)
        qelem_set(a->q);   // waits for the next pass
}

TEST_F(QelemTest, ElementSettingItselfRunsOncePerPass)
{
    Again a;
    a.q = qelem_new(&a, as_method(again_run));
    qelem_set(a.q);
    sched_dequeue();
    EXPECT_EQ(a.runs, 1);
    sched_dequeue();
    EXPECT_EQ(a.runs, 2);
    sched_dequeue();
    EXPECT_EQ(a.runs, 3);
    qelem_free(a.q);
}

TEST_F(QelemTest, PassRunsTenAndAsksForAnother)
{
    kivtest::TestPump pump;
    for (int i = 0; i < 15; ++i)
        qelem_set(make(std::to_string(i)));
    // Read after the sets, because the first of them already asked for a pass.
    long before = pump.dequeue_requests();
    sched_dequeue();
    // Elements 0 to 9 run in this pass and five stay behind, hence the one further request. The
    // next pass empties the queue.
    EXPECT_EQ(log_.size(), 10u);
    EXPECT_EQ(pump.dequeue_requests(), before + 1);
    sched_dequeue();
    EXPECT_EQ(log_.size(), 15u);
    EXPECT_EQ(log_.back(), "14");
    EXPECT_EQ(pump.dequeue_requests(), before + 1) << "an empty queue asks for nothing";
}

TEST_F(QelemTest, FreeingAQueuedElementTakesItOut)
{
    kiv_qelem *a = make("a");
    qelem_set(a);
    qelem_free(a);
    // TearDown frees the element of each Tagged, so without this the same one would be freed
    // twice.
    made_.front()->q = nullptr;
    sched_dequeue();
    EXPECT_TRUE(log_.empty());
}

TEST_F(QelemTest, DisabledQueueRunsNothingAndIsNotReArmedUntilEnabled)
{
    kivtest::TestPump pump;
    qelem_set(make("a"));
    long before = pump.dequeue_requests();
    // Returns the former state, here 0 for enabled. The matching call below returns 1 and asks for
    // the pass that was held back, because an element is still waiting.
    EXPECT_EQ(sched_disablequeue(1), 0);
    sched_dequeue();
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(pump.dequeue_requests(), before);
    EXPECT_EQ(sched_disablequeue(0), 1);
    EXPECT_EQ(pump.dequeue_requests(), before + 1);
    pump.drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
}

void record_context(std::vector<std::string> *log)
{
    // The element's argument is the log itself, so comparing ec_object with it checks that the
    // context names the target of the running element.
    eventcontext *ec = eventcontext_get();
    log->push_back(ec && ec->ec_class == EVENTCONTEXT_CLASS_QUEUE && ec->ec_object == reinterpret_cast<object *>(log)
                       ? "queue context"
                       : "other");
    log->push_back(sched_isinqueue() ? "in queue" : "not in queue");
}

TEST_F(QelemTest, FunctionRunsInAQueueContext)
{
    kiv_qelem *q = qelem_new(&log_, as_method(record_context));
    int64_t before = serialno();
    qelem_set(q);
    sched_dequeue();
    EXPECT_EQ(log_, (std::vector<std::string>{"queue context", "in queue"}));
    EXPECT_EQ(serialno(), before + 1);
    EXPECT_EQ(sched_isinqueue(), 0);
    qelem_free(q);
}

double g_delay = 0;

// Only notes the delay and schedules nothing, so the test can check the one second without waiting
// for it.
void *record_delay(void *, method, double delay, symbol *, short, atom *)
{
    g_delay = delay;
    return nullptr;
}

TEST_F(QelemTest, CommandPeriodStopsTheSchedulerOnce)
{
    kivtest::PostRecorder rec;
    // The keys count as held down for the rest of the test, so each pass below sees them.
    g_kiv_hooks.CmdPeriodDown = [] { return 1L; };
    g_kiv_hooks.schedule_delay = record_delay;
    sched_dequeue();
    sched_dequeue();
    EXPECT_EQ(sched_isstopped(), 1);
    EXPECT_EQ(rec.syslog().size(), 1u) << "one alert however many passes see the keys";
    // The stop has to be lifted first, or the checks below that nothing is stopped would fail
    // because of the earlier passes.
    sched_restart();

    // While a dialog asks to ignore Command-Period, nothing stops; after it
    // the keys stay ignored for one more second.
    EXPECT_EQ(sched_ignorecancel(1), 0);
    sched_dequeue();
    EXPECT_EQ(sched_isstopped(), 0);
    EXPECT_EQ(sched_ignorecancel(0), 1);
    EXPECT_DOUBLE_EQ(g_delay, 1000);
    sched_dequeue();
    EXPECT_EQ(sched_isstopped(), 0);
    // The end of the ignoring was handed to record_delay, which drops it, so the state is cleared
    // here for the tests that follow.
    sched_resetcancel();
}

// -------------------------------------------------------------- deferral

struct Received {
    void *target = nullptr;
    // Read from the target through a volatile pointer so that the compiler keeps the access. The
    // value is not compared: the read itself is the check.
    ptr_int magic = 0;
    symbol *s = nullptr;
    std::vector<long> values;
    bool mainthread = false;
    int calls = 0;
};
Received g_received;

void receive(void *target, symbol *s, short ac, atom *av)
{
    // Touches the target, as a method would: AddressSanitizer reports a
    // call that reaches a freed one.
    if (target)
        g_received.magic = static_cast<volatile object *>(target)->magic;
    g_received.target = target;
    g_received.s = s;
    // Only the last call's values are kept, while calls adds up. The order test relies on this to
    // tell which call ran last.
    g_received.values.clear();
    for (short i = 0; i < ac; ++i)
        g_received.values.push_back(static_cast<long>(av[i].value.integer));
    g_received.mainthread = systhread_ismainthread() != 0;
    ++g_received.calls;
}

atom long_atom(long v)
{
    atom a;
    a.type = A_LONG;
    a.value.integer = v;
    return a;
}

class DeferTest : public QelemTest {
protected:
    void SetUp() override
    {
        QelemTest::SetUp();
        // Reset after the base setup, whose passes may still run calls left by an earlier test and
        // write here.
        g_received = Received{};
        cls_ = class_new("defertest_target", nullptr, nullptr, sizeof(object), nullptr, 0);
        ASSERT_NE(cls_, nullptr);
    }
    void TearDown() override
    {
        // The tests free their own targets, so no object of the class should be left when it goes.
        class_free(cls_);
        QelemTest::TearDown();
    }
    kivclass *cls_ = nullptr;
};

TEST_F(DeferTest, DeferOnTheMainThreadRunsAtOnce)
{
    atom av[2] = {long_atom(1), long_atom(2)};
    // Null is the result of a call made at once: nothing was queued, so there is no deferral to
    // return.
    EXPECT_EQ(defer(nullptr, as_method(receive), gensym("x"), 2, av), nullptr);
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.values, (std::vector<long>{1, 2}));
    EXPECT_EQ(queued(), 0);
}

TEST_F(DeferTest, DeferElsewhereQueuesACopyOfTheAtoms)
{
    kivtest::TestPump pump;
    object *target = object_alloc(cls_);
    kiv_defer *d = nullptr;
    std::thread worker([&] {
        atom av[3] = {long_atom(7), long_atom(8), long_atom(9)};
        d = defer(target, as_method(receive), gensym("list"), 3, av);
        av[0] = long_atom(-1);   // the caller may reuse its array at once
    });
    // After the join the worker's array no longer exists, so the values seen later can only come
    // from the copy made by defer.
    worker.join();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(g_received.calls, 0);
    pump.drain();
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.target, target);
    EXPECT_EQ(g_received.s, gensym("list"));
    EXPECT_EQ(g_received.values, (std::vector<long>{7, 8, 9}));
    EXPECT_TRUE(g_received.mainthread);
    freeobject(target);
}

TEST_F(DeferTest, DeferLowAlwaysQueuesAndFrontGoesFirst)
{
    atom one = long_atom(1), two = long_atom(2);
    EXPECT_NE(defer_low(nullptr, as_method(receive), nullptr, 1, &one), nullptr);
    EXPECT_EQ(g_received.calls, 0);
    EXPECT_NE(defer_front(nullptr, as_method(receive), nullptr, 1, &two), nullptr);
    sched_dequeue();
    EXPECT_EQ(g_received.calls, 2);
    // The front call carries 2 and was queued last, but runs first. The low call then overwrites
    // the record with its 1.
    EXPECT_EQ(g_received.values, (std::vector<long>{1})) << "the front call ran first";
}

TEST_F(DeferTest, IdlePriorityAtTheFrontIsMarked)
{
    kiv_defer *d = defer_front(nullptr, as_method(receive), gensym("idlepriority"), 0, nullptr);
    ASSERT_NE(d, nullptr);
    // Looked at before the pass, while the call is still queued.
    EXPECT_TRUE(d->flags & DEFER_FLAG_IDLEPRIORITY);
    sched_dequeue();
    EXPECT_EQ(g_received.calls, 1);
}

// Every kind of deferral whose target is freed before the pass: dropped,
// never run (AddressSanitizer watches the freed target).
TEST_F(DeferTest, CallsForAFreedTargetAreDroppedUnrun)
{
    kivtest::TestPump pump;
    using deferral = kiv_defer *(*)(void *, method, symbol *, short, atom *);
    struct Case {
        const char *name;
        deferral fn;
    } cases[] = {
        {"defer_low", defer_low},
        {"defer_front", defer_front},
        {"defer_sys_low", defer_sys_low},
    };
    for (const Case &c : cases) {
        for (symbol *s : {gensym("plain"), gensym("idlepriority")}) {
            object *target = object_alloc(cls_);
            atom a = long_atom(3);
            // A non-null result shows that the call was really queued. Otherwise the zero count
            // below would prove nothing.
            ASSERT_NE(c.fn(target, as_method(receive), s, 1, &a), nullptr) << c.name;
            // Freed between queueing and the pass, which is the moment under test. The count is
            // not reset in the loop, so it must stay 0 over all six pairs of function and symbol.
            freeobject(target);
            pump.drain();
            EXPECT_EQ(g_received.calls, 0) << c.name << " " << s->name;
        }
    }
}

// A target that keeps no extension store cannot carry the purge mark; its
// calls are still dropped.
TEST_F(DeferTest, CallsForAFreedStorelessTargetAreDropped)
{
    kivtest::TestPump pump;
    kiv_clock *storeless = clock_new_withscheduler(nullptr, as_method(receive), nullptr);
    // The test only means something if a clock has no store, so that is checked before the calls
    // are queued.
    ASSERT_EQ(object_obex_get(storeless), nullptr);
    defer_low(storeless, as_method(receive), nullptr, 0, nullptr);
    defer_sys_low(storeless, as_method(receive), nullptr, 0, nullptr);
    clock_free(storeless);
    pump.drain();
    EXPECT_EQ(g_received.calls, 0);
}

TEST_F(DeferTest, PurgeLeavesOtherTargetsAlone)
{
    object *gone = object_alloc(cls_);
    object *kept = object_alloc(cls_);
    defer_low(gone, as_method(receive), nullptr, 0, nullptr);
    defer_low(kept, as_method(receive), nullptr, 0, nullptr);
    freeobject(gone);
    sched_dequeue();
    // Exactly one call shows both halves: the one for the freed target was dropped, and its
    // neighbour in the queue stayed.
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.target, kept);
    freeobject(kept);
}

TEST_F(DeferTest, ForeignTargetIsNeverCalled)
{
    // Ordinary memory that is not a kernel object. Such a target is refused, unlike a null one,
    // for which the deferral tests above expect the call to go through.
    struct {
        long a, b;
    } foreign = {};
    defer_low(&foreign, as_method(receive), nullptr, 0, nullptr);
    sched_dequeue();
    EXPECT_EQ(g_received.calls, 0);
}

// ------------------------------------------------ system queue elements

struct SysCount {
    int runs = 0;
};

void sys_run(SysCount *c, kiv_sysqelem *)
{
    ++c->runs;
}

class SysqelemTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The elements live longer than the SysCount on a test's stack, so a test must leave none
        // of them queued when it returns.
        for (kiv_sysqelem *x : made_)
            freeobject(x);
    }
    kiv_sysqelem *make(SysCount *count)
    {
        kiv_sysqelem *x = sysqelem_new(count, as_method(sys_run), nullptr, nullptr);
        made_.push_back(x);
        return x;
    }
    std::vector<kiv_sysqelem *> made_;
};

TEST_F(SysqelemTest, PassRunsAThousandAndAsksForAnother)
{
    kivtest::TestPump pump;
    SysCount count;
    for (int i = 0; i < 1500; ++i)
        sysqelem_set(make(&count));
    long before = pump.sysqelem_requests();
    sysqelem_dequeue();
    // The first pass stops at 1000 of the 1500 and asks for another. The second runs the other 500
    // and asks for nothing.
    EXPECT_EQ(count.runs, 1000);
    EXPECT_EQ(pump.sysqelem_requests(), before + 1);
    sysqelem_dequeue();
    EXPECT_EQ(count.runs, 1500);
    EXPECT_EQ(pump.sysqelem_requests(), before + 1);
}

TEST_F(SysqelemTest, SetTwiceRunsOnceAndUnsetRemoves)
{
    SysCount count;
    kiv_sysqelem *a = make(&count);
    kiv_sysqelem *b = make(&count);
    // Goes by message name rather than by function, so this also covers the methods of the class.
    // Of the two elements only a still waits at the pass, and it runs once.
    object_method(a, gensym("set"));
    object_method(a, gensym("set"));
    sysqelem_set(b);
    object_method(b, gensym("unset"));
    sysqelem_dequeue();
    EXPECT_EQ(count.runs, 1);
}

TEST_F(SysqelemTest, NegativeFlushRateSpacesPasses)
{
    kivtest::TestPump pump;
    SysCount count;
    sysqelem_set(make(&count));
    sysqelem_dequeue();   // unlimited rate: runs, and is the last pass
    EXPECT_EQ(count.runs, 1);

    // A negative rate is the least time between passes in milliseconds: -60000 blocks the pass
    // just below, while -1 lets one through after the 5 ms sleep.
    g_kiv_hooks.flushrate = [] { return -60000.0; };
    sysqelem_set(make(&count));
    long before = pump.sysqelem_requests();
    sysqelem_dequeue();   // within 60 s of the last pass: runs nothing
    EXPECT_EQ(count.runs, 1);
    // Without this request the waiting element would have nothing to bring about its later pass.
    EXPECT_EQ(pump.sysqelem_requests(), before + 1) << "still asks while elements wait";

    g_kiv_hooks.flushrate = [] { return -1.0; };
    systhread_sleep(5);
    sysqelem_dequeue();   // more than 1 ms later: runs
    EXPECT_EQ(count.runs, 2);
    g_kiv_hooks.flushrate = [] { return 33.333333; };
}

TEST_F(SysqelemTest, ThrottleSetterReportsAndMinusOneKeeps)
{
    long old = 0;
    sysqelem_setthrottle(-1, &old);
    EXPECT_EQ(old, 1000);
    sysqelem_setthrottle(3, nullptr);
    // Reports the 3 set just before and puts back 1000, the limit that the test of the full pass
    // counts on.
    sysqelem_setthrottle(1000, &old);
    EXPECT_EQ(old, 3);
}

} // namespace
