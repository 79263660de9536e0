// The main-thread pump: waits, coalescing, re-arming, held kinds, the
// event interval, nested loops, and triggers racing shutdown.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/MainThreadEventHandler.h"
#include "app/kivapplication.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"

#include <atomic>
#include <thread>

using namespace apptest;

namespace {

// Fake services: counters, a settable clock and settable holds.
struct Fake {
    static inline double now = 1000.0;
    static inline long stepping = 0;
    static inline long overdrive = 0;
    static inline int dequeues = 0;
    static inline int sysq = 0;
    static inline int polls = 0;
    static inline int firsts = 0;
    static inline kiv::MainThreadEventHandler *self = nullptr;
    static inline int requeue = 0;  // queue requests made from inside a dequeue

    static kiv::PumpServices services()
    {
        return {[] {
                    dequeues++;
                    for (int i = 0; i < requeue; i++)
                        self->triggerSchedDequeue();
                },
                [] { sysq++; },
                [] { polls++; },
                [] { firsts++; },
                [] { return now; },
                [] { return stepping; },
                [] { return overdrive; }};
    }
};

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fake::now = 1000.0;
        Fake::stepping = Fake::overdrive = 0;
        Fake::dequeues = Fake::sysq = Fake::polls = Fake::firsts = Fake::requeue = 0;
        handler = std::make_unique<kiv::MainThreadEventHandler>(Fake::services());
        Fake::self = handler.get();
    }
    void TearDown() override
    {
        handler.reset();
        Fake::self = nullptr;
    }
    bool idle() const
    {
        auto s = handler->state();
        return !s.posted && !s.running;
    }
    std::unique_ptr<kiv::MainThreadEventHandler> handler;
};

} // namespace

TEST_F(PumpTest, WaitsForTheRestOfTheInterval)
{
    struct Case {
        const char *kind;
        double since;      // ms since the kind's last pass
        bool timer;        // a timer rather than a posted message
        int timerms;
    } cases[] = {
        {"queue", 0.5, true, 1},   // 2 - 0.5 = 1.5, truncated
        {"queue", 1.5, false, 0},  // 0.5 left: not worth a timer
        {"queue", 5.0, false, 0},
        {"poll", 0.2, true, 1},
        {"sysqueue", 0.5, true, 1},
        {"sysqueue", 1.5, false, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        handler->setLastPasses(Fake::now - c.since, Fake::now - c.since, Fake::now - c.since);
        std::string kind = c.kind;
        if (kind == "queue")
            handler->triggerSchedDequeue();
        else if (kind == "poll")
            handler->triggerSchedPoll();
        else
            handler->triggerSysqelemDequeue();
        EXPECT_TRUE(handler->state().posted) << kind << " " << c.since;
        EXPECT_EQ(handler->isTimerRunning(), c.timer) << kind << " " << c.since;
        if (c.timer) {
            EXPECT_EQ(handler->getTimerInterval(), c.timerms) << kind << " " << c.since;
        }
        // The pass the wake-up runs serves the kind whatever the wait was.
        ASSERT_TRUE(pump_until([&] { return idle(); })) << kind;
        EXPECT_EQ(Fake::dequeues + Fake::sysq + Fake::polls, 1) << kind;
        TearDown();
    }
}

TEST_F(PumpTest, ManyRequestsMakeOneWakeUpAndOneService)
{
    handler->setLastPasses(0, 0, 0);
    for (int i = 0; i < 1000; i++)
        handler->triggerSchedDequeue();
    EXPECT_EQ(handler->state().wakeups, 1);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(Fake::dequeues, 1);
    EXPECT_EQ(Fake::firsts, 1);
}

TEST_F(PumpTest, WorkQueuedDuringAPassReArmsOnce)
{
    Fake::requeue = 3;
    handler->triggerSchedDequeue();
    handler->invoke();
    // Served once, not recursively; one new wake-up for the new requests.
    EXPECT_EQ(Fake::dequeues, 1);
    EXPECT_EQ(handler->state().wakeups, 2);
    EXPECT_TRUE(handler->state().posted);
    Fake::requeue = 0;
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(Fake::dequeues, 2);
}

TEST_F(PumpTest, DebuggerAndOverdriveHoldTheirKinds)
{
    Fake::stepping = 1;
    handler->triggerSchedDequeue();
    handler->triggerSysqelemDequeue();
    handler->triggerSchedPoll();
    handler->invoke();
    auto s = handler->state();
    EXPECT_EQ(Fake::sysq, 1);
    EXPECT_EQ(Fake::dequeues, 0);
    EXPECT_EQ(Fake::polls, 0);
    EXPECT_TRUE(s.queue && s.poll && !s.sysqueue);
    EXPECT_TRUE(s.posted);

    Fake::stepping = 0;
    Fake::overdrive = 1;
    handler->invoke();
    EXPECT_EQ(Fake::dequeues, 1);
    EXPECT_EQ(Fake::polls, 0);
    EXPECT_TRUE(handler->state().poll);

    Fake::overdrive = 0;
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(Fake::polls, 1);
}

TEST_F(PumpTest, HeldRequestsWaitForATimerInsteadOfSpinning)
{
    // The last passes long ago: a request the pump could serve would be
    // posted at once. A held one must not be, or every wake-up posts the
    // next and the message loop never returns.
    struct Case {
        const char *name;
        long stepping, overdrive;
        bool queue, poll;
    } cases[] = {
        {"overdrive holds a poll", 0, 1, false, true},
        {"the debugger holds a poll", 1, 0, false, true},
        {"the debugger holds the queue", 1, 0, true, false},
    };
    for (const auto &c : cases) {
        SetUp();
        handler->setLastPasses(0, 0, 0);
        Fake::stepping = c.stepping;
        Fake::overdrive = c.overdrive;
        if (c.queue)
            handler->triggerSchedDequeue();
        if (c.poll)
            handler->triggerSchedPoll();
        handler->invoke();
        EXPECT_TRUE(handler->state().posted) << c.name;
        ASSERT_TRUE(handler->isTimerRunning()) << c.name; // else the loop below spins
        EXPECT_EQ(handler->getTimerInterval(), kiv::MainThreadEventHandler::kHeldRetryInterval)
            << c.name;
        // Still held: the loop runs without the pump waking up more than
        // once per retry.
        const long before = handler->state().wakeups;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_LE(handler->state().wakeups - before,
                  50 / kiv::MainThreadEventHandler::kHeldRetryInterval + 2)
            << c.name;
        EXPECT_EQ(Fake::polls + Fake::dequeues, 0) << c.name;
        // Released: served at the next retry.
        Fake::stepping = Fake::overdrive = 0;
        ASSERT_TRUE(pump_until([&] { return idle(); })) << c.name;
        EXPECT_EQ(Fake::polls + Fake::dequeues, 1) << c.name;
        TearDown();
    }
}

TEST(PumpApplication, FollowsTheEventIntervalAttribute)
{
    t_kivapplication *app = kivapplication_get();
    ASSERT_NE(app, nullptr);
    auto *h = static_cast<kiv::MainThreadEventHandler *>(app->handler);
    auto *k = static_cast<object *>(gensym("kiv")->thing);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(h->state().eventinterval, 2.0);
    object_attr_setlong(k, gensym("eventinterval"), 5);
    EXPECT_EQ(h->state().eventinterval, 5.0);
    object_attr_setlong(k, gensym("eventinterval"), 2);
    EXPECT_EQ(h->state().eventinterval, 2.0);
}

TEST(PumpApplication, NestedRunEndsOnlyItsOwnLoop)
{
    static int appquits = 0;
    static std::vector<int> order;
    auto saved = g_kivapplication_quitapp;
    g_kivapplication_quitapp = [] { appquits++; };
    t_kivapplication *app = kivapplication_get();
    ASSERT_NE(app, nullptr);

    kivapplication_quit(app, 0);  // no nested loop: nothing
    EXPECT_EQ(appquits, 0);

    order.clear();
    juce::MessageManager::callAsync([app] {
        // Inside the outer loop: run an inner one and end it.
        juce::MessageManager::callAsync([app] {
            order.push_back(2);
            kivapplication_quit(app, 1);
        });
        kivapplication_run(app);
        order.push_back(3);
        EXPECT_EQ(app->rundepth, 1);
        kivapplication_quit(app, 1);
    });
    order.push_back(1);
    kivapplication_run(app);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(app->rundepth, 0);
    EXPECT_EQ(appquits, 0);
    kivapplication_quit(app, 1);  // at depth 0 it ends the application
    EXPECT_EQ(appquits, 1);
    g_kivapplication_quitapp = saved;
}

// A worker keeps asking for passes while the main-loop object goes away
// and comes back, as it does at shutdown.
TEST(PumpThreadTest, TriggersRaceDetachAndFree)
{
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            kivapplication_triggerscheddequeue();
            kivapplication_triggersysqelemdequeue();
            kivapplication_triggerschedpoll();
        }
    });
    for (int round = 0; round < 20; round++) {
        kivapplication_detach();
        kivapplication_free();
        EXPECT_EQ(kivapplication_get(), nullptr);
        kivapplication_init();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    stop = true;
    worker.join();
    ASSERT_NE(kivapplication_get(), nullptr);
    auto *h = static_cast<kiv::MainThreadEventHandler *>(kivapplication_get()->handler);
    EXPECT_TRUE(pump_until([&] {
        auto s = h->state();
        return !s.posted && !s.running;
    }));
}
