// Clocks on the global scheduler, fired by polls at chosen logical times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

// Far from any time other tests use, so leftovers could not fire here.
constexpr double kBase = 1.0e7;

struct Firing {
    std::string name;
    double time;   // logical time seen inside the function
};

// A named clock that records its firings into a shared log.
struct Probe {
    std::string name;
    std::vector<Firing> *log;
    kiv_clock *clock = nullptr;
};

void probe_fire(Probe *p)
{
    p->log->push_back({p->name, clock_gettime_logical()});
}

class ClockTest : public ::testing::Test {
protected:
    // Clocks an earlier test of the program left set (an object's clock
    // set by a delay once these tests have moved logical time past kBase)
    // are not this test's.
    void SetUp() override { earlier_ = kivtest::global_clocks_from(kBase); }

    void TearDown() override
    {
        for (auto &p : probes_)
            clock_free(p->clock);
        std::vector<kiv_clock *> left;
        for (kiv_clock *c : kivtest::global_clocks_from(kBase))
            if (std::find(earlier_.begin(), earlier_.end(), c) == earlier_.end())
                left.push_back(c);
        ASSERT_TRUE(left.empty()) << "a test left clocks in the global list";
    }

    kiv_clock *make(const std::string &name)
    {
        auto p = std::make_unique<Probe>();
        p->name = name;
        p->log = &log_;
        p->clock = clock_new_withscheduler(p.get(), as_method(probe_fire), nullptr);
        probes_.push_back(std::move(p));
        return probes_.back()->clock;
    }

    static void poll(double t) { sched_takepoll(1, &t); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &f : log_)
            out.push_back(f.name);
        return out;
    }

    std::vector<Firing> log_;
    std::vector<std::unique_ptr<Probe>> probes_;
    std::vector<kiv_clock *> earlier_;
};

TEST_F(ClockTest, FiresAtItsLogicalTimeInTimeOrder)
{
    clock_fset(make("c30"), kBase + 30);
    clock_fset(make("c10"), kBase + 10);
    clock_set(make("c20"), static_cast<int64_t>(kBase) + 20);

    poll(kBase + 15);
    ASSERT_EQ(names(), (std::vector<std::string>{"c10"}));
    EXPECT_DOUBLE_EQ(log_[0].time, kBase + 10);

    poll(kBase + 35);
    ASSERT_EQ(names(), (std::vector<std::string>{"c10", "c20", "c30"}));
    EXPECT_DOUBLE_EQ(log_[1].time, kBase + 20);
    EXPECT_DOUBLE_EQ(log_[2].time, kBase + 30);
    double after = 0;
    scheduler_gettime_nocache(nullptr, &after);
    EXPECT_DOUBLE_EQ(after, kBase + 35) << "the poll leaves the global time at its own";
}

// A clock late by the slop (25 ms) or more runs at the poll's time.
TEST_F(ClockTest, LateClockRunsAtItsOwnTimeOnlyWithinTheSlop)
{
    struct Case {
        double late, seen;
    } cases[] = {{10, kBase}, {24.9, kBase}, {25, kBase + 25}, {30, kBase + 30}};
    for (const Case &c : cases) {
        log_.clear();
        kiv_clock *k = make("late");
        clock_fset(k, kBase);
        poll(kBase + c.late);
        ASSERT_EQ(log_.size(), 1u) << c.late;
        EXPECT_DOUBLE_EQ(log_[0].time, c.seen) << "late by " << c.late;
    }
}

TEST_F(ClockTest, EqualTimesRunInTheOrderSetAndSettingAgainMovesBehind)
{
    kiv_clock *a = make("a");
    kiv_clock *b = make("b");
    kiv_clock *c = make("c");
    clock_fset(b, kBase + 10);
    clock_fset(a, kBase + 10);
    clock_fset(c, kBase + 10);
    clock_fset(a, kBase + 10);   // again: now behind c
    poll(kBase + 10);
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(ClockTest, ResetClockRunsOnceAtTheNewTime)
{
    kiv_clock *k = make("k");
    clock_fset(k, kBase + 10);
    clock_fset(k, kBase + 50);
    poll(kBase + 20);
    EXPECT_TRUE(log_.empty());
    poll(kBase + 60);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_DOUBLE_EQ(log_[0].time, kBase + 50);
}

TEST_F(ClockTest, UnsetClockDoesNotRunAndUnsettingAgainIsHarmless)
{
    kiv_clock *k = make("k");
    EXPECT_EQ(clock_isset_nolock(k), 0);
    clock_unset(k);
    clock_fset(k, kBase + 10);
    EXPECT_EQ(clock_isset_nolock(k), 1);
    clock_unset(k);
    clock_unset(k);
    EXPECT_EQ(clock_isset_nolock(k), 0);
    poll(kBase + 20);
    EXPECT_TRUE(log_.empty());
}

// Sort time is when + offset; the function still sees "when".
TEST_F(ClockTest, OffsetOrdersTheListButNotTheTime)
{
    kiv_clock *a = make("a");
    kiv_clock *b = make("b");
    clock_fset2(a, kBase + 10, 5);   // sorted at +15
    clock_fset(b, kBase + 12);
    poll(kBase + 20);
    ASSERT_EQ(names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_DOUBLE_EQ(log_[1].time, kBase + 10);
}

// A negative integer delay schedules for the current logical time: set
// from inside a clock function it runs in the same poll, at that time.
struct Relay {
    kiv_clock *next;
    long delay;
};

void relay_fire(Relay *r)
{
    clock_delay(r->next, r->delay);
}

TEST_F(ClockTest, NegativeDelayCountsAsNow)
{
    kiv_clock *second = make("second");
    Relay relay{second, -5};
    kiv_clock *first = clock_new_withscheduler(&relay, as_method(relay_fire), nullptr);
    clock_fset(first, kBase + 10);
    poll(kBase + 12);
    ASSERT_EQ(names(), (std::vector<std::string>{"second"}));
    EXPECT_DOUBLE_EQ(log_[0].time, kBase + 10);
    clock_free(first);
}

TEST_F(ClockTest, MainThreadClockRunsOnceInTheNextQueuePass)
{
    kiv_clock *k = make("k");
    clock_set_mainthread(k, 1);
    clock_fset(k, kBase + 10);
    poll(kBase + 10);
    clock_fset(k, kBase + 20);
    poll(kBase + 20);
    EXPECT_TRUE(log_.empty()) << "fired twice, but only handed to the main thread";
    sched_dequeue();
    EXPECT_EQ(log_.size(), 1u);
    sched_dequeue();
    EXPECT_EQ(log_.size(), 1u);
}

TEST_F(ClockTest, UnsettingCancelsAPendingMainThreadRun)
{
    kiv_clock *k = make("k");
    clock_set_mainthread(k, 1);
    clock_fset(k, kBase + 10);
    poll(kBase + 10);
    clock_unset(k);
    sched_dequeue();
    EXPECT_TRUE(log_.empty());
    clock_set_mainthread(k, 0);
    EXPECT_EQ(k->qelem, nullptr);
}

TEST_F(ClockTest, ClockGetsTheSchedulerOfItsOwnerAndMarksItForPurge)
{
    kivclass *c = class_new("clocktest_owner", nullptr, nullptr, sizeof(object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    object *owner = object_alloc(c);
    std::vector<Firing> log;
    Probe p{"owned", &log};
    p.clock = clock_new(owner, as_method(probe_fire));
    EXPECT_EQ(p.clock->owner, owner);
    EXPECT_EQ(p.clock->scheduler, scheduler_getglobal(nullptr));
    clock_fset(p.clock, kBase + 10);

    // Freed without freeing its clock: the purge takes the clock off.
    freeobject(owner);
    EXPECT_EQ(clock_isset_nolock(p.clock), 0);
    poll(kBase + 20);
    EXPECT_TRUE(log.empty());
    clock_free(p.clock);
    class_free(c);
}

TEST_F(ClockTest, PlainPointerArgumentHasNoOwner)
{
    struct {
        long a, b;
    } plain = {};
    kiv_clock *k = clock_new(&plain, as_method(probe_fire));
    EXPECT_EQ(k->owner, nullptr);
    EXPECT_EQ(k->scheduler, scheduler_getglobal(nullptr));
    clock_free(k);
}

TEST_F(ClockTest, ClassIsMadeOnceAndPublishesSetOwner)
{
    messlist *h = c_clock();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(c_clock(), h);
    EXPECT_EQ(gensym("clock_setowner")->thing, reinterpret_cast<void *>(clock_setowner));
    kiv_clock *k = make("k");
    EXPECT_EQ(object_classname(k), gensym("clock"));
}

// With an unchained scheduler running on another thread, the main thread's
// polls still give their clocks the clocks' own due times, and a clock that
// re-arms itself by a delay keeps exact steps.
class ClockBesideUnchainedThreadTest : public ClockTest {
protected:
    void SetUp() override
    {
        ClockTest::SetUp();
        other_ = scheduler_new();
        ASSERT_NE(other_, nullptr);
        ASSERT_EQ(scheduler_any_threads_possible(), 1);
        runner_ = std::thread([this] {
            double t = 0;
            while (!stop_.load()) {
                scheduler_run(other_, t);
                t += 1;
                std::this_thread::yield();
            }
        });
    }
    void TearDown() override
    {
        stop_ = true;
        runner_.join();
        freeobject(other_);
        ClockTest::TearDown();
    }

    object *other_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread runner_;
};

TEST_F(ClockBesideUnchainedThreadTest, PolledClocksReadTheirDueTimes)
{
    poll(kBase);
    clock_fset(make("c100"), kBase + 100);
    clock_fset(make("c101"), kBase + 101);
    poll(kBase + 103);
    ASSERT_EQ(names(), (std::vector<std::string>{"c100", "c101"}));
    EXPECT_EQ(log_[0].time, kBase + 100);
    EXPECT_EQ(log_[1].time, kBase + 101);
    EXPECT_EQ(sched_isinpoll(), 0) << "outside the poll";
}

struct Metronome {
    kiv_clock *clock = nullptr;
    std::vector<double> ticks;
};

void metronome_tick(Metronome *m)
{
    m->ticks.push_back(clock_gettime_logical());
    clock_fdelay(m->clock, 10);
}

TEST_F(ClockBesideUnchainedThreadTest, AMetronomeReArmedByDelayKeepsExactSteps)
{
    Metronome m;
    m.clock = clock_new_withscheduler(&m, as_method(metronome_tick), nullptr);
    poll(kBase);
    clock_fset(m.clock, kBase + 10);
    // Each poll comes a little late, as a real pump's do.
    for (double at : {10.4, 20.9, 30.2})
        poll(kBase + at);
    clock_free(m.clock);
    EXPECT_EQ(m.ticks, (std::vector<double>{kBase + 10, kBase + 20, kBase + 30}));
}

} // namespace
