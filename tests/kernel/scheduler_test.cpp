// Schedulers and the scheduler service: runs on their own threads, the run
// and poll limits, chaining to the global list, stopping, the objects'
// schedulers and MIDI delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

// In milliseconds, so 20000 seconds. Tests that share the global scheduler place their clocks and
// polls relative to it, for example a clock at kBase + 10 and a poll at kBase + 20.
constexpr double kBase = 2.0e7;

// The cast checks nothing, so the argument must really be a scheduler. Tests use the result to
// read fields such as time, chained and clocks directly.
kiv_scheduler *rec(object *s)
{
    return reinterpret_cast<kiv_scheduler *>(s);
}

// What one firing of a probe saw. The values are taken inside the clock function because the
// current scheduler and the times change again as the run goes on and ends.
struct Seen {
    double logical = 0;    // clock_gettime_logical() inside the function
    double own = 0;        // the scheduler's own time field
    object *current = nullptr;
    long isr = 0;
};

// The argument a clock hands to probe_fire. The sched and log pointers are borrowed and must be
// non-null by the time the clock fires, since probe_fire dereferences both.
struct Probe {
    object *sched = nullptr;
    std::vector<Seen> *log = nullptr;
    kiv_clock *clock = nullptr;
};

// Appends one Seen per firing, so the log's length is the number of firings and its order is the
// firing order. There is no locking: a test that runs the scheduler on another thread must join
// that thread before it reads the log.
void probe_fire(Probe *p)
{
    Seen s;
    s.logical = clock_gettime_logical();
    s.own = rec(p->sched)->time;
    s.current = scheduler_get();
    s.isr = isr();
    p->log->push_back(s);
}

// Probes on one scheduler, freed at the end.
struct Probes {
    explicit Probes(object *s) : sched(s) {}
    // The clocks are freed here, before the members are destroyed, so each Probe still exists
    // while its clock goes away. A Probes declared after its SchedulerPtr is also destroyed before
    // that scheduler.
    ~Probes()
    {
        for (auto &p : all)
            clock_free(p->clock);
    }
    // Returns an unset clock that Probes keeps owning. Each Probe has its own heap block, so the
    // raw pointer given to the clock stays valid when the vector grows. The probes also point to
    // this object's log, so a Probes must not be copied or moved once a clock is made.
    kiv_clock *make()
    {
        auto p = std::make_unique<Probe>();
        p->sched = sched;
        p->log = &log;
        p->clock = clock_new_withscheduler(p.get(), as_method(probe_fire), sched);
        all.push_back(std::move(p));
        return all.back()->clock;
    }
    object *sched;
    std::vector<Seen> log;
    std::vector<std::unique_ptr<Probe>> all;
};

// Lets unique_ptr free a scheduler through the kernel's freeobject instead of delete. The tests
// that check the freeing itself hold a raw pointer instead.
struct SchedulerDeleter {
    void operator()(object *s) const { freeobject(s); }
};
using SchedulerPtr = std::unique_ptr<object, SchedulerDeleter>;

SchedulerPtr new_scheduler()
{
    return SchedulerPtr(scheduler_new());
}

// Whether the clock waits in the global scheduler's list.
bool in_global_list(kiv_clock *c)
{
    // The start time lies far below the times used in these tests, so the list is searched from
    // its beginning.
    const std::vector<kiv_clock *> all = kivtest::global_clocks_from(-1e300);
    return std::find(all.begin(), all.end(), c) != all.end();
}

// One poll of the global scheduler on the calling thread. The test chooses the time, so no real
// waiting is needed, and t may be earlier than that of the previous poll.
void poll(double t)
{
    sched_takepoll(1, &t);
}

object *global()
{
    return scheduler_getglobal(nullptr);
}

TEST(SchedulerThreadTest, GlobalSchedulerIsChainedToItselfAndUsesTheGlobalRegion)
{
    object *g = global();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(rec(g)->chained, 1);
    EXPECT_EQ(scheduler_get_timer_critical(g), systhread_global_critical());
    EXPECT_EQ(scheduler_get(), g);
    EXPECT_EQ(object_classname(g), gensym("scheduler"));
}

// The clocks are set out of order, at 30, 10 and 20, and must fire in time order. The run to 5
// fires none, the run to 25 fires those at 10 and 20, and the run to 40 fires the last, which
// gives the running counts 0, 2, 3.
TEST(SchedulerThreadTest, RunOnItsOwnThreadFiresDueClocksAtTheirTimes)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    clock_fset(probes.make(), 30);
    clock_fset(probes.make(), 10);
    clock_fset(probes.make(), 20);

    std::vector<size_t> counts;
    std::vector<double> times;
    object *currentafter = nullptr;
    std::thread t([&] {
        for (double now : {5.0, 25.0, 40.0}) {
            scheduler_run(s.get(), now);
            counts.push_back(probes.log.size());
            times.push_back(rec(s.get())->time);
        }
        // Read on the running thread, after its last run, because the main thread's answer would
        // not show what the runs did to this thread.
        currentafter = scheduler_get();
    });
    // The vectors and the log are filled by the other thread without locks, so they may be read
    // only after the join.
    t.join();

    EXPECT_EQ(counts, (std::vector<size_t>{0, 2, 3}));
    EXPECT_EQ(times, (std::vector<double>{5, 25, 40})) << "a run ends at its own time";
    ASSERT_EQ(probes.log.size(), 3u);
    double expected[] = {10, 20, 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(probes.log[i].logical, expected[i]);
        EXPECT_EQ(probes.log[i].current, s.get()) << "the run's scheduler is current";
        EXPECT_EQ(probes.log[i].isr, 1) << "a thread that runs a scheduler is a scheduler thread";
    }
    EXPECT_EQ(currentafter, global()) << "the previous current scheduler is restored";
}

// All 25 clocks are due at 10. The first run stops after 20 and leaves 5 set, and a second run to
// the same time picks those up, so the limit counts per run and loses no clock.
TEST(SchedulerThreadTest, RunFiresAtMostThePollThrottle)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    for (int i = 0; i < 25; ++i)
        clock_fset(probes.make(), 10);
    scheduler_run(s.get(), 10);
    EXPECT_EQ(probes.log.size(), 20u);
    scheduler_run(s.get(), 10);
    EXPECT_EQ(probes.log.size(), 25u);
}

// Lateness is taken from the scheduler's time before the run, 100, and not from the run's target,
// 120. The clock at 10 is too late to keep its time and runs at 120. The clock at 110 is not late
// and runs at 110, so the time field goes back between the two firings.
TEST(SchedulerThreadTest, RunMeasuresLatenessAgainstItsLogicalTime)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    scheduler_settime(s.get(), 100);
    clock_fset(probes.make(), 10);   // 90 ms behind the logical time
    clock_fset(probes.make(), 110);  // ahead of it: runs at its own time
    scheduler_run(s.get(), 120);
    ASSERT_EQ(probes.log.size(), 2u);
    EXPECT_DOUBLE_EQ(probes.log[0].own, 120);
    EXPECT_DOUBLE_EQ(probes.log[1].own, 110);
}

TEST(SchedulerThreadTest, RunReturnsAtOnceWhileAnotherThreadHoldsItsRegion)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    clock_fset(probes.make(), 10);
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        // The same thread must enter and leave the region, so the holder keeps it and waits for
        // the release flag instead of handing it over.
        critical_enter(scheduler_get_timer_critical(s.get()));
        holding = true;
        while (!release)
            std::this_thread::yield();
        critical_exit(scheduler_get_timer_critical(s.get()));
    });
    // Without this wait the run below could start before the region is taken, and the clock would
    // fire.
    while (!holding)
        std::this_thread::yield();
    scheduler_run(s.get(), 20);
    EXPECT_TRUE(probes.log.empty());
    release = true;
    holder.join();
    // The skipped run left the clock set, so the same call fires it once the region is free.
    scheduler_run(s.get(), 20);
    EXPECT_EQ(probes.log.size(), 1u);
}

// Follows two clocks through both moves. The one at kBase + 10 fires from the global list while
// the scheduler is chained. The one at kBase + 50 goes back to the scheduler's own list and fires
// only in scheduler_run.
TEST(SchedulerThreadTest, ChainingMovesPendingClocksIntoTheGlobalListAndBack)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    EXPECT_EQ(scheduler_any_threads_possible(), 1) << "an unchained scheduler exists";
    kiv_clock *early = probes.make();
    kiv_clock *late = probes.make();
    // The last argument is an offset added to the sort time, which is kBase + 13 while the clock
    // waits in its own scheduler's list. Moving to the global list sets it back to the plain time,
    // kBase + 10.
    clock_fset2(early, kBase + 10, 3);
    clock_fset(late, kBase + 50);

    scheduler_chaintoglobal(s.get(), 1);
    // The answer covers all schedulers, so it becomes 0 only if no other unchained scheduler is
    // alive. A test that leaves one behind would make this fail.
    EXPECT_EQ(scheduler_any_threads_possible(), 0);
    EXPECT_EQ(rec(s.get())->clocks, nullptr);
    // The clock's list field points to the head of the list it waits in, so comparing addresses
    // tells which scheduler holds it.
    EXPECT_EQ(early->list, scheduler_getclkset(global()));
    EXPECT_DOUBLE_EQ(early->sorttime, kBase + 10) << "the offset is not kept";
    EXPECT_EQ(scheduler_get_clock_mutex(s.get()), scheduler_get_clock_mutex(global()));

    poll(kBase + 20);   // the global poll serves chained schedulers
    EXPECT_EQ(probes.log.size(), 1u);

    scheduler_chaintoglobal(s.get(), 0);
    // Only this scheduler's: an earlier test may have left a clock of its own.
    EXPECT_FALSE(in_global_list(early));
    EXPECT_FALSE(in_global_list(late));
    // Back in the scheduler's own list: the clock points to that scheduler's clocks field again.
    EXPECT_EQ(late->list, &rec(s.get())->clocks);
    poll(kBase + 60);
    EXPECT_EQ(probes.log.size(), 1u) << "an unchained scheduler's clocks wait for its own run";
    scheduler_run(s.get(), kBase + 60);
    EXPECT_EQ(probes.log.size(), 2u);
}

// Calls the setter and getter directly first, then goes through the class's attributes by name.
// With no atoms the setter answers -1, and any non-zero value such as 7 is stored as 1.
TEST(SchedulerThreadTest, ChainToGlobalAttributeAccessors)
{
    SchedulerPtr s = new_scheduler();
    atom a;
    a.type = A_LONG;
    a.value.integer = 7;
    EXPECT_EQ(scheduler_attrsetchaintoglobal(s.get(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(scheduler_attrsetchaintoglobal(s.get(), nullptr, 1, &a), 0);
    // A zero count and a null pointer make the getter allocate the atoms itself. The caller then
    // owns them and frees them with sysmem_freeptr.
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(scheduler_attrgetchaintoglobal(s.get(), nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].value.integer, 1);
    sysmem_freeptr(av);
    scheduler_chaintoglobal(s.get(), 0);

    // The same through the class's attributes.
    EXPECT_EQ(object_attr_setlong(s.get(), gensym("chaintoglobal"), 1), 0);
    EXPECT_EQ(rec(s.get())->chained, 1);
    EXPECT_EQ(object_attr_getlong(s.get(), gensym("chaintoglobal")), 1);
    // The scheduler serves as its own owner here because any object will do. The attribute can be
    // read, but usercanset answers 0, so code sets the owner through scheduler_owner_set.
    scheduler_owner_set(s.get(), s.get());
    EXPECT_EQ(object_attr_getobj(s.get(), gensym("owner")), s.get());
    EXPECT_EQ(object_attr_usercanset(s.get(), gensym("owner")), 0);
    scheduler_owner_set(s.get(), nullptr);
    scheduler_chaintoglobal(s.get(), 0);
}

// scheduler_set returns the scheduler that was current before, here the global one. Freeing the
// scheduler while it is current must not leave scheduler_get answering a freed object.
TEST(SchedulerThreadTest, FreeingTheCurrentSchedulerLeavesTheGlobalOneCurrent)
{
    object *s = scheduler_new();
    EXPECT_EQ(scheduler_set(s), global());
    EXPECT_EQ(scheduler_get(), s);
    freeobject(s);
    EXPECT_EQ(scheduler_get(), global());
}

// The scheduler is chained, so its clock waits in the global list, which outlives it. If the clock
// stayed there, a later poll would call probe_fire with a freed scheduler and with a Probe and log
// that ended with this test.
TEST(SchedulerThreadTest, FreeingASchedulerUnsetsItsClocks)
{
    object *s = scheduler_new();
    scheduler_chaintoglobal(s, 1);
    std::vector<Seen> log;
    Probe p{s, &log};
    p.clock = clock_new_withscheduler(&p, as_method(probe_fire), s);
    clock_fset(p.clock, kBase);
    freeobject(s);
    EXPECT_EQ(clock_isset_nolock(p.clock), 0);
    EXPECT_FALSE(in_global_list(p.clock));
    // The clock outlives its scheduler, and freeing it afterwards has to work too. This is the
    // reverse of the order in the tests that use Probes.
    clock_free(p.clock);
}

// The shift adds 50 to both the time and the waiting clock, 100 to 150 and 110 to 160, so the
// clock stays 10 ahead. The run to 155 is past the old time but fires nothing. The run to 160
// fires it, as a clock is due at exactly its own time.
TEST(SchedulerThreadTest, ShiftMovesTimeAndOwnClocks)
{
    SchedulerPtr s = new_scheduler();
    Probes probes(s.get());
    kiv_clock *k = probes.make();
    scheduler_settime(s.get(), 100);
    clock_fset(k, 110);
    scheduler_shift(s.get(), 50);
    EXPECT_DOUBLE_EQ(rec(s.get())->time, 150);
    EXPECT_DOUBLE_EQ(k->when, 160);
    scheduler_run(s.get(), 155);
    EXPECT_TRUE(probes.log.empty());
    scheduler_run(s.get(), 160);
    EXPECT_EQ(probes.log.size(), 1u);
}

// Two plain objects, one stored as the other's patcher under #P. scheduler_fromobject goes from
// the box to the patcher and looks for a scheduler under #S there.
class SchedulerFromObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        cls_ = class_new("schedtest_thing", nullptr, nullptr, sizeof(object), nullptr, 0);
        ASSERT_NE(cls_, nullptr);
        patcher_ = object_alloc(cls_);
        box_ = object_alloc(cls_);
        ASSERT_EQ(object_obex_store(box_, gensym("#P"), patcher_), 0);
    }
    void TearDown() override
    {
        // The box refers to the patcher, so it goes first. The class is freed last because both
        // objects are instances of it.
        freeobject(box_);
        freeobject(patcher_);
        class_free(cls_);
    }
    kivclass *cls_ = nullptr;
    object *patcher_ = nullptr, *box_ = nullptr;
};

// The global scheduler is answered as a fallback and not stored in the box, so a scheduler given
// to the patcher later is not hidden by an old entry.
TEST_F(SchedulerFromObject, PatcherWithoutSchedulerAnswersGlobalAndStoresNothing)
{
    EXPECT_EQ(scheduler_fromobject(box_), global());
    object *stored = nullptr;
    object_obex_lookup(box_, gensym("#S"), &stored);
    EXPECT_EQ(stored, nullptr);
}

TEST_F(SchedulerFromObject, PatcherSchedulerIsFoundAndCachedInTheObject)
{
    SchedulerPtr s = new_scheduler();
    object_obex_store(patcher_, gensym("#S"), s.get());
    EXPECT_EQ(scheduler_fromobject(box_), s.get());
    object *stored = nullptr;
    object_obex_lookup(box_, gensym("#S"), &stored);
    EXPECT_EQ(stored, s.get());
    // Clocks made for the object run on its patcher's scheduler.
    kiv_clock *k = clock_new(box_, as_method(probe_fire));
    EXPECT_EQ(k->scheduler, s.get());
    clock_free(k);
    // The scheduler is freed at the end of this body, before TearDown frees the box and the
    // patcher. Clearing both entries keeps those objects from holding a pointer to a freed
    // scheduler.
    object_obex_store(patcher_, gensym("#S"), nullptr);
    object_obex_store(box_, gensym("#S"), nullptr);
}

TEST(SchedulerThreadTest, NullAndForeignPointersAnswerTheGlobalScheduler)
{
    // Readable memory that is all zero and so has no valid object header. The lookup must notice
    // this and not treat the memory as an object.
    struct {
        long a, b;
    } plain = {};
    EXPECT_EQ(scheduler_fromobject(nullptr), global());
    EXPECT_EQ(scheduler_fromobject(reinterpret_cast<object *>(&plain)), global());
}

// ---------------------------------------------------------- the service

TEST(SchedServiceThreadTest, StopDropsClocksAlertsOnceAndRestartResumes)
{
    // Within this test rec is the recorder and hides the rec() cast helper.
    kivtest::PostRecorder rec;
    std::vector<Seen> log;
    Probe p{global(), &log};
    // A null scheduler means the global one, which is why the polls below serve this clock.
    p.clock = clock_new_withscheduler(&p, as_method(probe_fire), nullptr);
    SchedulerPtr s = new_scheduler();
    Probes own(s.get());

    clock_fset(p.clock, kBase + 10);
    sched_stop();
    // The second stop must change nothing and post nothing, so the message is expected once.
    sched_stop();
    EXPECT_EQ(clock_isset_nolock(p.clock), 0) << "dropped clocks no longer look set";
    EXPECT_EQ(rec.syslog(), (std::vector<std::string>{"Choose Resume to restart the scheduler.\n"}));

    // A clock set while stopped does not wait for the restart: after the poll it has not fired and
    // no longer looks set.
    clock_fset(p.clock, kBase + 10);
    poll(kBase + 20);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(clock_isset_nolock(p.clock), 0);
    // The stop also covers a scheduler that runs on its own. Its run drops the due clock without
    // calling the function.
    kiv_clock *k = own.make();
    clock_fset(k, 5);
    scheduler_run(s.get(), 10);
    EXPECT_TRUE(own.log.empty());
    EXPECT_EQ(clock_isset_nolock(k), 0);

    // The stop is shared by the whole program, so leaving it on would silence the tests that
    // follow. Dropped clocks do not come back, so the clock is set again before the poll.
    sched_restart();
    EXPECT_EQ(sched_isstopped(), 0);
    clock_fset(p.clock, kBase + 10);
    poll(kBase + 20);
    EXPECT_EQ(log.size(), 1u);
    clock_free(p.clock);
}

// Only one thread polls at a time. A poll that finds the global region taken returns without
// waiting, and the clock stays set for the next poll.
TEST(SchedServiceThreadTest, PollReturnsAtOnceWhileAnotherThreadPolls)
{
    std::vector<Seen> log;
    Probe p{global(), &log};
    p.clock = clock_new_withscheduler(&p, as_method(probe_fire), nullptr);
    clock_fset(p.clock, kBase + 10);
    std::atomic<bool> holding{false}, release{false};
    std::thread poller([&] {
        critical_enter(nullptr);   // what a poll on another thread holds
        holding = true;
        while (!release)
            std::this_thread::yield();
        critical_exit(nullptr);
    });
    while (!holding)
        std::this_thread::yield();
    poll(kBase + 20);
    EXPECT_TRUE(log.empty());
    release = true;
    poller.join();
    poll(kBase + 20);
    EXPECT_EQ(log.size(), 1u);
    clock_free(p.clock);
}

TEST(SchedServiceThreadTest, PollFiresAtMostThePollThrottle)
{
    // Clocks left by earlier tests would use up part of the limit of 20, so those before kBase are
    // fired first.
    kivtest::fire_global_clocks_before(kBase);
    Probes probes(global());
    // Due at kBase to kBase + 24, so the poll at kBase + 30 finds all 25 due. It fires 20, and the
    // same poll again fires the other 5.
    for (int i = 0; i < 25; ++i)
        clock_fset(probes.make(), kBase + i);
    poll(kBase + 30);
    EXPECT_EQ(probes.log.size(), 20u);
    poll(kBase + 30);
    EXPECT_EQ(probes.log.size(), 25u);
}

// Each setter returns the previous value and also writes it through the pointer if there is one. A
// value of -1 reads without changing, so setting 5 and then the default returns the default and
// then 5. The defaults are put back at the end because other tests count on them.
TEST(SchedServiceThreadTest, SettersReportAndMinusOneOnlyReports)
{
    long old = 0;
    EXPECT_EQ(sched_setpollthrottle(-1, &old), SCHED_POLLTHROTTLE_DEFAULT);
    EXPECT_EQ(old, SCHED_POLLTHROTTLE_DEFAULT);
    EXPECT_EQ(sched_setpollthrottle(5, nullptr), SCHED_POLLTHROTTLE_DEFAULT);
    EXPECT_EQ(sched_setpollthrottle(SCHED_POLLTHROTTLE_DEFAULT, &old), 5);
    EXPECT_EQ(sched_setqueuethrottle(-1, &old), SCHED_QUEUETHROTTLE_DEFAULT);

    double oldslop = 0;
    EXPECT_DOUBLE_EQ(sched_setslop(&oldslop, 40), SCHED_SLOP_DEFAULT);
    EXPECT_DOUBLE_EQ(oldslop, SCHED_SLOP_DEFAULT);
    // Reads the 40 set above. The -1 is not stored, since the next call still returns 40.
    EXPECT_DOUBLE_EQ(sched_setslop(nullptr, -1), 40);
    EXPECT_DOUBLE_EQ(sched_setslop(nullptr, SCHED_SLOP_DEFAULT), 40);
}

// Other code finds these entries by name through the symbol's thing field, so the names and what
// they point to are an interface. The two rates must stay inverse: 1 / 44.1 is 0.0226757.
TEST(SchedServiceThreadTest, InitPublishesTheTakeoverRecordAndSymbols)
{
    auto *r = static_cast<sched_takeover_record *>(gensym("__takeover")->thing);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->takeaction, systimer_takeaction);
    EXPECT_EQ(r->settakeover, sched_set_takeover);
    EXPECT_DOUBLE_EQ(r->rate1, 44.1);
    EXPECT_DOUBLE_EQ(r->invrate1, 0.022675736961451247);
    EXPECT_EQ(r->overdrive, g_kiv_hooks.overdrive);
    // The thing field holds the plain number 1 here, not an address, and must not be dereferenced.
    EXPECT_EQ(gensym("##_initialenable_##")->thing, reinterpret_cast<void *>(1));
    EXPECT_EQ(gensym("sched_start")->thing, reinterpret_cast<void *>(systimer_start));
    EXPECT_EQ(gensym("sched_disablequeue")->thing, reinterpret_cast<void *>(sched_disablequeue));
    EXPECT_NE(gensym("##suspend##")->thing, nullptr);
}

TEST(SchedServiceThreadTest, SuspendPostsUnderDebugAndTellsTheOutletLater)
{
    // The deferred-call class is made on first use; with the debug switch
    // on its registration would be traced too.
    defer_low(nullptr, as_method(+[](void *, symbol *, short, atom *) {}), nullptr, 0, nullptr);
    // Drained whole: registering box classes queues requests of its own.
    for (int i = 0; i < 1000; i++) {
        // The _nolock count needs the caller to hold the queue's region. The region is left again
        // before sched_dequeue runs the queued functions.
        qelem_critical_enter();
        long left = qelem_queue_count_nolock(1);
        qelem_critical_exit();
        if (!left)
            break;
        sched_dequeue();
    }
    // Made after the queue is drained, so posts from the drained functions are not recorded.
    kivtest::PostRecorder rec;
    long debug = g_kiv_debug;
    // Switched on just around the two calls, and the former value is put back before the checks,
    // so other traces do not reach the recorder.
    g_kiv_debug = 1;
    sched_suspend();
    sched_resume();
    g_kiv_debug = debug;
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"sched_suspend", "sched_resume"}));
    qelem_critical_enter();
    // The queue was empty before the calls, so the two entries are one from the suspend and one
    // from the resume.
    long queued = qelem_queue_count_nolock(10);
    qelem_critical_exit();
    EXPECT_EQ(queued, 2) << "the notifications are deferred";
    sched_dequeue();   // no outlet stored: nothing to tell
}

// The global list is shared with every other test of the program: clocks
// they left set far ahead are listed after this one's, numbered on.
TEST(SchedServiceThreadTest, DumpPostsTheGlobalList)
{
    kivtest::PostRecorder rec;
    Probes probes(global());
    // Sets the time shown in the heading, 5.0000. Anything this poll posts is cleared before the
    // dump is taken.
    poll(5);
    rec.clear();
    sched_takedump();
    // The heading and the rows of clocks that were there already, kept to build the expected text.
    const std::vector<std::string> before = rec.texts();
    // Time 10 with offset 2 is listed as 12.00, the sort time, followed by 10.00, the clock's own
    // time.
    clock_fset2(probes.make(), 10, 2);
    rec.clear();
    sched_takedump();
    std::vector<std::string> want{"time 5.0000", "  1: t    12.00    10.00"};
    // Starts at 1 to skip the heading. The new clock takes number 1, so old row i becomes i + 1.
    // The text after the colon is kept, and a row that began with "  1:" is now expected with "
    // 2:".
    for (size_t i = 1; i < before.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%3zu:", i + 1);
        want.push_back(number + before[i].substr(before[i].find(':') + 1));
    }
    EXPECT_EQ(rec.texts(), want);
    clock_unset(probes.all[0]->clock);
}

// A flat log of the delayed calls: the target as a number, 1 if the symbol was the expected one,
// then the atoms' integers. A call with target 3 and atoms 4 and 5 adds 3, 1, 4, 5.
std::vector<long> g_delayed;

void delayed(void *target, symbol *s, short ac, atom *av)
{
    // The targets are small numbers passed as pointers, so they are converted back and not
    // dereferenced.
    g_delayed.push_back(reinterpret_cast<intptr_t>(target));
    g_delayed.push_back(s == gensym("delayed") ? 1 : 0);
    for (short i = 0; i < ac; ++i)
        g_delayed.push_back(static_cast<long>(av[i].value.integer));
}

// The default of the schedule_delay hook: a one-shot clock with a copy of
// the atoms, freed after it ran.
TEST(SchedServiceThreadTest, DelayedCallRunsOnceWithCopiedAtoms)
{
    g_delayed.clear();
    atom av[2];
    av[0].type = av[1].type = A_LONG;
    av[0].value.integer = 4;
    av[1].value.integer = 5;
    void *d = sched_delaycall(reinterpret_cast<void *>(3), as_method(delayed), 10, gensym("delayed"), 2, av);
    ASSERT_NE(d, nullptr);
    // Changes the caller's atom after the call was scheduled. The log must still show 4, which
    // proves that the atoms were copied.
    av[0].value.integer = -1;
    // Far past the call's time from wherever earlier tests left the clock.
    double start = 0;
    scheduler_gettime_nocache(nullptr, &start);
    poll(start + 1.0e12);
    EXPECT_EQ(g_delayed, (std::vector<long>{3, 1, 4, 5}));
    // A clock that repeated would fire again here and make the log longer than its four entries.
    poll(start + 2.0e12);
    EXPECT_EQ(g_delayed.size(), 4u);
}

// The scheduler keeps the time it last answered for a short step; once its
// time is set back (a poll at an earlier time), a clock delayed now counts
// from the new time, not from the time kept before.
TEST(SchedServiceThreadTest, ADelayCountsFromATimeSetBack)
{
    g_delayed.clear();
    poll(kBase + 1.0e9);
    double ahead = 0;
    // Asking for the time makes the scheduler keep this far-ahead value, which the poll below must
    // make invalid.
    scheduler_gettime(global(), &ahead);
    ASSERT_GE(ahead, kBase + 1.0e9);
    // Sets the time back by 1.0e9. The delayed call must now fall due near kBase + 10. Counted
    // from the kept time it would be due after kBase + 1.0e9, and the last poll would not reach
    // it.
    poll(kBase);
    void *d = sched_delaycall(reinterpret_cast<void *>(7), as_method(delayed), 10, gensym("delayed"),
                              0, nullptr);
    ASSERT_NE(d, nullptr);
    // Long enough for any test machine to reach this poll (the delay counts
    // from the system timer since the last poll), far short of the kept time.
    poll(kBase + 1.0e6);
    EXPECT_EQ(g_delayed, (std::vector<long>{7, 1}));
}

// ------------------------------------------------------------------ MIDI

struct MidiRecord {
    long kind;
    std::vector<unsigned char> bytes;
    // The scheduler's uncached time during delivery, which shows at what logical time the packet
    // was handled.
    double time;
};
std::vector<MidiRecord> g_midi;
std::vector<std::vector<unsigned char>> g_stdin;
// Stands in for the driver's queue: the bytes and time stamp of each waiting packet, oldest first.
std::vector<std::pair<std::vector<unsigned char>, double>> g_ring;
// The port carries the parser's state from one packet to the next, such as the status kind, the
// channel and whether a system exclusive message is open.
sysmidi_port g_port;

long midi_using() { return 1; }
// Answers 1 when nothing waits, which ends the poll's reading, and 0 when it has handed out a
// packet.
long midi_rcv(void **port, unsigned char **bytes, double *time, long *len)
{
    // Static because the caller gets a pointer into it after the queue entry is erased. The bytes
    // stay valid until the next call.
    static std::vector<unsigned char> current;
    if (g_ring.empty())
        return 1;
    current = g_ring.front().first;
    *time = g_ring.front().second;
    g_ring.erase(g_ring.begin());
    *port = &g_port;
    *bytes = current.data();
    *len = static_cast<long>(current.size());
    return 0;
}
// Copies the bytes, since the buffer belongs to the caller and is reused for later packets.
void midi_in(long kind, object *, void *, unsigned char *bytes, long len)
{
    double t = 0;
    scheduler_gettime_nocache(nullptr, &t);
    g_midi.push_back({kind, std::vector<unsigned char>(bytes, bytes + len), t});
}
void midi_stdin(object *, void *, unsigned char *bytes, long len)
{
    g_stdin.emplace_back(bytes, bytes + len);
}

class SchedMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_midi.clear();
        g_stdin.clear();
        g_ring.clear();
        // Clears the parser state of the previous test. An open system exclusive message would
        // change how the next packet is read.
        std::memset(&g_port, 0, sizeof g_port);
        g_kiv_hooks.sysmidi_usingdriver = midi_using;
        g_kiv_hooks.sysmidi_rcvpacket = midi_rcv;
        g_kiv_hooks.midiin_sendinput = midi_in;
        g_kiv_hooks.stdin_sendinput = midi_stdin;
    }
    // Puts the default hooks back, so polls in other tests do not reach these fakes.
    void TearDown() override { kiv_hooks_reset(); }
};

// The first packet is 2000 ms old at the poll, over the limit of 1000, and is moved up to the
// poll's time. The second is 500 ms old and keeps its own time stamp.
TEST_F(SchedMidi, StalePacketIsDeliveredAtThePollTime)
{
    g_ring.push_back({{0x90, 60, 100}, kBase - 2000});
    g_ring.push_back({{0x80, 60, 0}, kBase - 500});
    poll(kBase);
    ASSERT_EQ(g_midi.size(), 2u);
    EXPECT_DOUBLE_EQ(g_midi[0].time, kBase) << "older than 1000 ms";
    EXPECT_DOUBLE_EQ(g_midi[1].time, kBase - 500);
    EXPECT_EQ(g_stdin[0], (std::vector<unsigned char>{60, 100})) << "status byte skipped";
}

// Packets have the same limit per poll as clocks: 20 of the 25 are delivered first, and the other
// 5 stay in the driver's queue for the next poll.
TEST_F(SchedMidi, PollDeliversAtMostThePollThrottleOfPackets)
{
    for (int i = 0; i < 25; ++i)
        g_ring.push_back({{0xF8}, kBase});
    poll(kBase);
    EXPECT_EQ(g_midi.size(), 20u);
    poll(kBase);
    EXPECT_EQ(g_midi.size(), 25u);
}

TEST_F(SchedMidi, PacketKindsStatusAndSystemExclusive)
{
    // Added to the channel from the status byte: 0x93 has channel 3 in its low four bits, so the
    // port reports 3 + 16 = 19.
    g_port.channeloffset = 16;
    unsigned char realtime[] = {0xF8};
    sched_midipacket_scheduler(&g_port, realtime, 1, nullptr, kBase);
    unsigned char note[] = {0x93, 64, 90};
    sched_midipacket_scheduler(&g_port, note, 3, nullptr, kBase);
    EXPECT_EQ(g_port.statuskind, 1);
    EXPECT_EQ(g_port.channel, 3 + 16);
    unsigned char sysex1[] = {0xF0, 0x7E, 0x01};
    sched_midipacket_scheduler(&g_port, sysex1, 3, nullptr, kBase);
    EXPECT_EQ(g_port.sysex, 1);
    // Starts with a data byte and no status. It is read as more of the message opened by the
    // packet before, because the port still has sysex at 1, and the closing 0xF7 sets that back to
    // 0.
    unsigned char sysex2[] = {0x02, 0xF7};
    sched_midipacket_scheduler(&g_port, sysex2, 2, nullptr, kBase);
    EXPECT_EQ(g_port.sysex, 0);

    std::vector<long> kinds;
    for (const auto &m : g_midi)
        kinds.push_back(m.kind);
    // The real-time byte gives kind 1 and the note kind 2. Each of the two system exclusive
    // packets gives 2 and then 3.
    EXPECT_EQ(kinds, (std::vector<long>{1, 2, 2, 3, 2, 3}));
    ASSERT_EQ(g_stdin.size(), 3u) << "a real-time byte goes to no standard input";
    // A system exclusive packet keeps its first byte on the way to standard input, unlike a note,
    // whose status byte is dropped.
    EXPECT_EQ(g_stdin[1], (std::vector<unsigned char>{0xF0, 0x7E, 0x01}));
    sched_midipacket_scheduler(nullptr, note, 3, nullptr, kBase);   // no port: nothing
    EXPECT_EQ(g_midi.size(), 6u);
}

} // namespace
