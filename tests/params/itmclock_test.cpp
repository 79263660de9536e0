// Tick clocks on a transport of the test's own scheduler, woken at times the
// test sets (at tempo 125 a tick lasts 1 ms): the order of due events, the
// early and late tolerances, the per-wake-up limit, moving regular events in
// a seek, permanent events, named event lists and the dump.
#include "itm_fixture.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel/method_cast.h"

using namespace itmtest;

namespace {

// With a tick of 1 ms, scheduler times and transport ticks read as the same numbers while the
// transport runs from 0: a clock set for tick 480 is due at run_until(480).
constexpr double kOneTickPerMs = 125;

using Log = std::vector<std::pair<std::string, double>>;

// An event's owner: records its name and the transport's ticks when run.
struct Probe {
    // Must stay the first field: object_alloc hands back an object that is reinterpret_cast to
    // Probe.
    object ob;
    const char *name;
    Log *log;
    itm *transport;
    itmclock *clock;
    long reinstalls; // times it installs itself again, 0 tick later
};

// The static initialiser registers the class on the first call only. It has no constructor or
// destructor, so TickClocks::probe allocates instances directly and fills in the fields itself.
kivclass *probe_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("itmtest_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The method behind each probe's clock. The tick is read inside the call, so the log shows the
// position the event sees, not the time the test ran the scheduler to. The count drops before the
// clock is set again, so a probe with reinstalls = n runs n + 1 times.
void probe_fire(Probe *p)
{
    p->log->push_back({p->name, itm_getticks(p->transport)});
    if (p->reinstalls > 0) {
        p->reinstalls--;
        itmclock_delay(p->clock, p->transport, nullptr, 0, 0);
    }
}

// Drops the ticks, for tests that compare only which events ran and in what order.
std::vector<std::string> names(const Log &log)
{
    std::vector<std::string> out;
    for (const auto &[name, ticks] : log)
        out.push_back(name);
    return out;
}

// Gives each test one transport, x_, and one log shared by the probes. Probes and their clocks
// belong to the fixture through probes_, so a test never frees what probe() or at() returns.
class TickClocks : public Transport {
protected:
    void SetUp() override
    {
        x_ = make("itmtest_events");
        ASSERT_NE(x_, nullptr);
        object_attr_setfloat(&x_->ob, S("tempo"), kOneTickPerMs);
    }
    void TearDown() override
    {
        {
            // Clocks are freed on the scheduler and before the probes, because each clock was made
            // with its probe as owner. The transport goes last, in the base class.
            OnScheduler on(sched_.get());
            for (Probe *p : probes_)
                object_free(p->clock);
        }
        for (Probe *p : probes_)
            object_free(p);
        Transport::TearDown();
    }

    // A probe with its tick clock (permanent or regular).
    Probe *probe(const char *name, bool permanent = false)
    {
        auto *p = reinterpret_cast<Probe *>(object_alloc(probe_class()));
        p->name = name;
        p->log = &log_;
        p->transport = x_;
        p->clock = itmclock_new(&p->ob, nullptr, kiv::as_method(probe_fire), 0, permanent);
        probes_.push_back(p);
        return p;
    }
    // Installs a new probe's clock at an absolute tick in the transport's main lists. The clock is
    // returned so a test can read fields such as when, latecomer and installed.
    itmclock *at(const char *name, double when, bool permanent = false)
    {
        itmclock *c = probe(name, permanent)->clock;
        itmclock_set(c, x_, nullptr, when);
        return c;
    }
    void start() { itm_resume(x_); }

    itm *x_ = nullptr;
    Log log_;
    std::vector<Probe *> probes_;
};

// "fourth" is installed last but due first, so the list is ordered by tick. Among equal ticks the
// earlier install wins. The run goes on to 1000, yet the events log 480 and 960.
TEST_F(TickClocks, EqualTicksRunInInstallationOrderAfterEarlierTicks)
{
    OnScheduler on(sched_.get());
    start();
    at("first", 960);
    at("second", 960);
    at("third", 960);
    at("fourth", 480);
    sched_.run_until(1000);
    EXPECT_EQ(log_, (Log{{"fourth", 480}, {"first", 960}, {"second", 960}, {"third", 960}}))
        << "each event sees its own tick";
    EXPECT_EQ(linklist_getsize(x_->m_list), 0) << "regular events leave the list";
}

// "due" causes the wake-up at 480. An event at 482 or 483 runs along with it, while one at 484
// needs a wake-up of its own.
TEST_F(TickClocks, AnEventDueAtMostThreeTicksAheadRunsInTheSameWakeUp)
{
    const struct {
        double ahead;
        bool runs;
    } cases[] = {{2, true}, {3, true}, {4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ahead);
        log_.clear();
        OnScheduler on(sched_.get());
        // The transport is shared by the cases, so time and position both go back to 0 before the
        // next pair is installed.
        sched_.set_time(0);
        itm_seek(x_, itm_getticks(x_), 0);
        start();
        at("due", 480);
        at("ahead", 480 + c.ahead);
        sched_.run_until(480);
        EXPECT_EQ(names(log_), c.runs ? (std::vector<std::string>{"due", "ahead"})
                                      : std::vector<std::string>{"due"});
        // Holds for all three cases: an event that already ran early must not run a second time
        // when its own tick comes.
        sched_.run_until(480 + c.ahead);
        EXPECT_EQ(log_.size(), 2u) << "a waiting event is woken for at its tick";
        itm_pause(x_);
    }
}

// The limit keeps a self-reinstalling event from holding the scheduler: a
// kernel clock due at the same time runs between the batches.
TEST_F(TickClocks, ThreeHundredEventsAWakeUpThenOtherClocksHaveTheirTurn)
{
    OnScheduler on(sched_.get());
    start();
    Probe *p = probe("again");
    // Makes ITM_EVENTLIMIT + 1 runs in all, one more than a single wake-up allows.
    p->reinstalls = ITM_EVENTLIMIT;
    itmclock_set(p->clock, x_, nullptr, 100);
    kiv_clock *other = clock_new_withscheduler(
        &log_, kiv::as_method(+[](Log *log) { log->push_back({"other", 0}); }), sched_.get());
    // The time given here is 1000 ahead of the one run_until takes, so 1000 + 100 falls together
    // with tick 100.
    clock_fset(other, 1000 + 100);
    sched_.run_until(100);
    // A full batch of "again" comes first, then the kernel clock, then the one run left over.
    std::vector<std::string> expected(ITM_EVENTLIMIT, "again");
    expected.push_back("other");
    expected.push_back("again");
    EXPECT_EQ(names(log_), expected);
    clock_free(other);
}

// More events due at once than a wake-up runs: the rest run at the next
// wake-up, not at some later install or seek.
TEST_F(TickClocks, EventsBeyondAFullWakeUpRunAtTheNextOne)
{
    OnScheduler on(sched_.get());
    start();
    // The <= installs one event more than the limit.
    for (long i = 0; i <= ITM_EVENTLIMIT; i++)
        at("due", 100);
    // The second wake-up still comes at time 100, so the leftover event runs without time moving
    // on.
    sched_.run_until(100);
    EXPECT_EQ(log_.size(), static_cast<size_t>(ITM_EVENTLIMIT + 1));
    EXPECT_EQ(linklist_getsize(x_->m_list), 0);
}

// The seek from 1000 to 0 shifts regular events by -1000. "later" goes from 1200 to 200. "due"
// would land on -100 but is held at the new position, 0. The latecomer, already behind when it was
// installed, keeps its distance and lands on -100.
TEST_F(TickClocks, SeekMovesRegularEventsByTheirKind)
{
    OnScheduler on(sched_.get());
    // Installed while stopped; due but not run yet when the seek comes.
    itmclock *due = at("due", 900);
    start();
    // Moves time without running any clock, so the transport reads 1000 while "due" is still
    // waiting.
    sched_.set_time(1000);
    itmclock *late = at("latecomer", 900);
    itmclock *later = at("later", 1200);
    EXPECT_EQ(due->latecomer, 0);
    EXPECT_EQ(late->latecomer, 1) << "installed while running";

    itm_seek(x_, 1000, 0);
    EXPECT_EQ(due->when, 0);
    EXPECT_EQ(late->when, -100);
    EXPECT_EQ(later->when, 200);

    // The list keeps its order (0, -100, 200); a new event still goes
    // before the first greater tick.
    at("new", 100);
    // Time 1000 is now tick 0, so only the two events at or behind 0 run. Ticks 100 and 200 follow
    // by time 1200.
    sched_.run_until(1000);
    EXPECT_EQ(log_, (Log{{"due", 0}, {"latecomer", -100}}));
    sched_.run_until(1200);
    EXPECT_EQ(log_, (Log{{"due", 0}, {"latecomer", -100}, {"new", 100}, {"later", 200}}));
}

// The event is set for tick 1000 with a grid of 480. A seek landing at most 3 ticks past 1000
// leaves it there, as 1002 and 1003 show. Otherwise it moves to the next multiple of 480 after the
// new position: 900 gives 960, while 1004 and 1250 give 1440.
TEST_F(TickClocks, QuantizedEventSnapsToItsGridAfterASeek)
{
    const struct {
        double to, when;
    } cases[] = {{1250, 1440}, {1002, 1000}, {1003, 1000}, {1004, 1440}, {900, 960}};
    OnScheduler on(sched_.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        itm_seek(x_, itm_getticks(x_), 0);
        itmclock *q = probe("q")->clock;
        // The 480 is the grid and the 1000 the distance in ticks, counted from position 0 after
        // the seek above.
        itmclock_delay(q, x_, nullptr, 480, 1000);
        EXPECT_EQ(q->quantum, 480);
        itm_seek(x_, 0, c.to);
        EXPECT_EQ(q->when, c.when);
    }
}

TEST_F(TickClocks, PermanentEventRunsEachTimeTheTransportPassesIt)
{
    OnScheduler on(sched_.get());
    start();
    at("perm", 960, true);
    // Scheduler time keeps growing while the seek returns the transport to 0, so tick 960 comes
    // round at times 960, 1960 and 2960.
    double t = 0;
    for (int round = 1; round <= 3; round++) {
        t += 1000;
        sched_.run_until(t);
        EXPECT_EQ(log_.size(), static_cast<size_t>(round));
        EXPECT_EQ(log_.back().second, 960);
        itm_seek(x_, itm_getticks(x_), 0);
    }
    EXPECT_EQ(linklist_getsize(x_->m_permlist), 1) << "permanent events stay";
}

// After the seek to 450, tick 400 is 50 behind and never runs, though a regular event there would.
// Tick 480 is reached 30 ms later.
TEST_F(TickClocks, PermanentEventMoreThanATickBehindIsSkipped)
{
    OnScheduler on(sched_.get());
    start();
    itm_seek(x_, 0, 450);
    at("behind", 400, true);
    at("due", 480, true);
    sched_.run_until(30);
    EXPECT_EQ(log_, (Log{{"due", 480}}));
}

// Up to 5 ticks late, the wake-up counts as happening at 960. At 964 this keeps "at965" waiting,
// since it is 5 ticks from 960 and beyond the early tolerance of 3. At 966 the real position
// counts: "at960" is 6 behind and skipped, "at965" is 1 behind and runs.
TEST_F(TickClocks, PermanentClockLateByFiveTicksRunsAsIfOnTime)
{
    const struct {
        double late;
        const char *runs;
    } cases[] = {{4, "at960"}, {5, "at960"}, {6, "at965"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.late);
        log_.clear();
        OnScheduler on(sched_.get());
        sched_.set_time(0);
        itm_seek(x_, itm_getticks(x_), 0);
        start();
        itmclock *a = at("at960", 960, true);
        itmclock *b = at("at965", 965, true);
        EXPECT_EQ(x_->m_permwhen, 960);
        sched_.set_time(960 + c.late);
        // Called directly, because set_time jumps past the due time without running the clock.
        itm_permtick(x_);
        EXPECT_EQ(names(log_), std::vector<std::string>{c.runs});
        itm_pause(x_);
        // Permanent events stay in the list after running, so they are taken out before the next
        // case installs its own pair.
        itmclock_unset(a);
        itmclock_unset(b);
    }
}

TEST_F(TickClocks, NamedEventLists)
{
    OnScheduler on(sched_.get());
    // The address alone serves as the key: the list of names gives back the same pointer.
    int key = 0;
    itm_switcheventlist(x_, &key);
    EXPECT_EQ(x_->m_curlist, nullptr) << "a missing key leaves no current list";

    itmclock *c = probe("listed", true)->clock;
    itmclock_set(c, x_, &key, 100);
    // The list exists only because setting the clock with this key made it. Before that, switching
    // to the key left no current list.
    _linklist *l = itm_getlistforeventlist(x_, &key, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(linklist_getsize(l), 1);
    EXPECT_EQ(itm_getlist(x_, c, 0), l);
    long count = 0;
    symbol **keys = nullptr;
    itm_geteventlistnames(x_, &count, &keys);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(static_cast<void *>(keys[0]), &key);
    // The array of names is the caller's to free.
    sysmem_freeptr(keys);

    itm_switcheventlist(x_, &key);
    EXPECT_EQ(x_->m_curlist, l);
    // The list deleted here is the current one and still holds an event, so both the current list
    // and the clock have to be reset.
    itm_deleteeventlist(x_, &key);
    EXPECT_EQ(x_->m_curlist, x_->m_permlist) << "the main list becomes current";
    EXPECT_EQ(c->installed, nullptr) << "its events are left not installed";
    EXPECT_EQ(itmclock_unset(c), 0);
    EXPECT_EQ(itm_getlistforeventlist(x_, &key, 0), nullptr);
    itm_deleteeventlist(x_, &key); // missing: nothing
    itm_switcheventlist(x_, nullptr);
    EXPECT_EQ(x_->m_curlist, x_->m_permlist);
}

// The transport is never started, so the events stay in their lists. "bad" is permanent and the
// main permanent list is also made current, which is why its line appears twice.
TEST_F(TickClocks, DumpNamesEveryEventsOwner)
{
    OnScheduler on(sched_.get());
    kivtest::PostRecorder posts;
    at("a", 100);
    itmclock *orphan = itmclock_new(nullptr, nullptr, nullptr, 0, 0);
    itmclock_set(orphan, x_, nullptr, 200);
    // An owner that is no longer an object.
    object gone{};
    itmclock *bad = itmclock_new(&gone, nullptr, nullptr, 0, 1);
    itmclock_set(bad, x_, nullptr, 300);
    itm_switcheventlist(x_, nullptr);
    itm_dump(x_);
    EXPECT_EQ(posts.texts(),
              (std::vector<std::string>{"itmtest_events regular list:", "itmtest_probe 100.00",
                                        "<no owner> 200.00", "itmtest_events permanent list:",
                                        "BAD OWNER -- this is not good",
                                        "itmtest_events current eventlist:",
                                        "BAD OWNER -- this is not good"}));
    // These two clocks were not made through probe(), so TearDown does not know them. "bad" also
    // has to go before its owner on the stack does.
    object_free(orphan);
    object_free(bad);
}

// The clock outlives its transport. Its installed pointer must be cleared, or TearDown would free
// a clock that still points at freed memory.
TEST_F(TickClocks, FreeingTheTransportLeavesItsEventsNotInstalled)
{
    OnScheduler on(sched_.get());
    itm *y = make("itmtest_events_freed");
    Probe *p = probe("p");
    itmclock_set(p->clock, y, nullptr, 100);
    EXPECT_EQ(p->clock->installed, y);
    forget(y);
    object_free(y);
    EXPECT_EQ(p->clock->installed, nullptr);
}

TEST_F(TickClocks, DueTickThatIsNotFiniteIsNotInstalled)
{
    OnScheduler on(sched_.get());
    // Minus infinity is included because it would compare as long overdue, and NaN because it has
    // no place in a list ordered by tick.
    for (double when : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        itmclock *c = at("never", when);
        EXPECT_EQ(c->installed, nullptr);
    }
    // A tick far beyond the clock's range arms the clock at most 2^31 ms
    // ahead.
    at("far", 1e300);
    sched_.run_until(1e6);
    EXPECT_TRUE(log_.empty());
}

} // namespace
