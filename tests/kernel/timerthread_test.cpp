// The timer thread: starting and stopping with the real-time policy
// granted and refused, clocks served through the pump in normal mode and
// by the thread itself in overdrive, and the timer clock.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

// Generous: only a missing wake-up (the thread would sleep its idle 5 s)
// or a clock that never fires runs into these.
constexpr auto kPatience = std::chrono::milliseconds(3000);

struct Fired {
    std::atomic<int> count{0};
    std::atomic<bool> onmain{false};
    std::atomic<long> isr{0};
    std::atomic<double> late{0};
    double when = 0;
};

void fired(Fired *f)
{
    f->onmain = systhread_ismainthread() != 0;
    f->isr = isr();
    f->late = systimer_gettime() - f->when;
    ++f->count;
}

std::atomic<int> g_policy{-1};
std::atomic<long> g_granted{-1};

long realtime_recording()
{
    long r = systimer_setrealtime_host();
    g_granted = r;
    g_policy = sched_getscheduler(0);
    return r;
}

long realtime_refused()
{
    g_policy = sched_getscheduler(0);
    return -1;
}

class TimerThreadTest : public ::testing::Test {
protected:
    void SetUp() override { g_policy = -1; }
    void TearDown() override
    {
        sched_close();
        EXPECT_EQ(systimer_running(), 0);
        *g_kiv_hooks.overdrive = 0;
        g_kiv_hooks.systimer_setrealtime = systimer_setrealtime_host;
    }

    // Starts the thread and waits until it runs its loop.
    static void start()
    {
        sched_start();
        for (int i = 0; i < 3000 && !systimer_running(); ++i)
            systhread_sleep(1);
        ASSERT_EQ(systimer_running(), 1);
    }

    // A clock due `ahead` ms from now on the global scheduler.
    kiv_clock *due_in(Fired &f, double ahead)
    {
        kiv_clock *c = clock_new_withscheduler(&f, as_method(fired), nullptr);
        f.when = systimer_gettime() + ahead;
        clock_fset(c, f.when);
        return c;
    }
};

TEST_F(TimerThreadTest, StartsWithTheRealTimePolicyAndStopsCleanly)
{
    kivtest::PostRecorder rec;
    g_kiv_hooks.systimer_setrealtime = realtime_recording;
    start();
    for (int i = 0; i < 2; ++i) {   // stop and start again
        sched_close();
        EXPECT_EQ(systimer_running(), 0);
        start();
    }
    sched_close();
    ASSERT_EQ(g_granted, 0) << "this machine grants real-time policies";
    EXPECT_TRUE(g_policy == SCHED_DEADLINE || g_policy == SCHED_FIFO) << g_policy;
    EXPECT_TRUE(rec.syslog().empty());
}

TEST_F(TimerThreadTest, RefusedPolicyIsLoggedAndTheThreadStillServesClocks)
{
    kivtest::PostRecorder rec;
    kivtest::TestPump pump;
    g_kiv_hooks.systimer_setrealtime = realtime_refused;
    start();
    EXPECT_EQ(rec.syslog(),
              (std::vector<std::string>{"mactimer: move_pthread_to_realtime_scheduling_class failed!\n"}));
    EXPECT_EQ(g_policy, SCHED_OTHER);
    Fired f;
    kiv_clock *c = due_in(f, 2);
    EXPECT_TRUE(pump.run_until([&] { return f.count > 0; }, kPatience));
    sched_close();
    clock_free(c);
}

// Normal mode: the thread only asks; the clock runs in the pump's poll on
// the main thread. The list was empty, so setting the clock woke the thread.
TEST_F(TimerThreadTest, NormalModeRunsClocksOnTheMainThreadThroughThePump)
{
    kivtest::TestPump pump;
    start();
    Fired f;
    kiv_clock *c = due_in(f, 2);
    ASSERT_TRUE(pump.run_until([&] { return f.count > 0; }, kPatience));
    EXPECT_TRUE(f.onmain);
    EXPECT_EQ(f.isr, 0);
    EXPECT_GE(f.late, 0.0) << "never early";
    EXPECT_GE(pump.poll_requests(), 1);
    sched_close();
    clock_free(c);
}

// While a due clock waits for the pump, the thread asks again every
// millisecond.
TEST_F(TimerThreadTest, DueClockIsAskedForUntilThePollTakesIt)
{
    kivtest::TestPump pump;
    start();
    Fired f;
    kiv_clock *c = due_in(f, 0);
    for (int i = 0; i < 3000 && pump.poll_requests() < 2; ++i)
        systhread_sleep(1);
    EXPECT_GE(pump.poll_requests(), 2);
    EXPECT_EQ(f.count, 0) << "only the pump runs clocks in normal mode";
    ASSERT_TRUE(pump.run_until([&] { return f.count > 0; }, kPatience));
    sched_close();
    clock_free(c);
}

TEST_F(TimerThreadTest, OverdrivePollsOnTheTimerThreadItself)
{
    kivtest::TestPump pump;
    *g_kiv_hooks.overdrive = 1;
    start();
    Fired f;
    kiv_clock *c = due_in(f, 2);
    for (int i = 0; i < 3000 && f.count == 0; ++i)
        systhread_sleep(1);
    ASSERT_EQ(f.count, 1);
    EXPECT_FALSE(f.onmain);
    EXPECT_EQ(f.isr, 1) << "the timer thread becomes a scheduler thread";
    EXPECT_EQ(pump.poll_requests(), 0);
    sched_close();
    clock_free(c);
}

TEST_F(TimerThreadTest, SettingTheTimerClockTakesEffectAtOnce)
{
    double before = systimer_gettime();
    systimer_settime(before + 1000);
    double after = systimer_gettime();
    EXPECT_GE(after, before + 1000);
    EXPECT_LT(after, before + 2000);
    EXPECT_DOUBLE_EQ(systimer_getcurrenttime(), before + 1000);
    systimer_settime(systimer_gettime() - 1000);
}

TEST_F(TimerThreadTest, TakeoverResyncLeavesTheClockWithinTheTolerance)
{
    auto *rec = static_cast<sched_takeover_record *>(gensym("__takeover")->thing);
    ASSERT_NE(rec, nullptr);
    double saved = rec->time;
    double now = systimer_gettime();
    rec->time = now + 500;
    systimer_dosynctakeovertime(1000);
    EXPECT_LT(systimer_gettime(), now + 500) << "within the tolerance: left alone";
    rec->time = now + 5000;
    systimer_dosynctakeovertime(1000);
    EXPECT_GE(systimer_gettime(), now + 5000);
    systimer_settime(systimer_gettime() - 5000);
    rec->time = saved;
}

TEST_F(TimerThreadTest, RetiredCallsSayTheyAreNotSupported)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(isr_set(1), 0);
    EXPECT_EQ(inisr_set(1), 0);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"isr_set: not supported!", "inisr_set: not supported!"}));
    systimer_setinterval(0.2);
    EXPECT_DOUBLE_EQ(systimer_getinterval(), 1.0);
}

} // namespace
