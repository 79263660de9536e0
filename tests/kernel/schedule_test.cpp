// Scheduled calls, spawns, scheduled queues and the lock-free ring: calls at
// their logical times, work that goes with its freed target, spawn steps on
// the main thread, and the ring under a producer and a consumer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object_internal.h"

namespace {

using kiv::as_method;

atom long_atom(long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

// ------------------------------------------------------------------ ring

TEST(LockFreeQueueThreadTest, SizesAreRoundedToPowersOfTwo)
{
    lockfreequeue *q = lockfreequeue_new(1, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->capacity, 32u);
    EXPECT_EQ(q->capacity2, 64u);
    EXPECT_EQ(q->elemsize, 8u);
    EXPECT_EQ(lockfreequeue_resize(q, 20, 12), 0);
    EXPECT_EQ(q->capacity, 32u);
    EXPECT_EQ(q->elemsize, 16u);
    EXPECT_EQ(lockfreequeue_resize(q, 32, 16), -1) << "same sizes: nothing to do";
    EXPECT_EQ(lockfreequeue_resize(q, LOCKFREEQUEUE_MAX_CAPACITY + 1, 8), -1);
    EXPECT_EQ(q->capacity, 32u) << "a refused resize keeps the ring";
    lockfreequeue_free(q);
}

TEST(LockFreeQueueThreadTest, FullEmptyAndOrderAcrossCounterWrap)
{
    lockfreequeue *q = lockfreequeue_new(32, 8);
    ASSERT_NE(q, nullptr);
    // Counters near 2^32 wrap during the test.
    q->write = q->read = 0xFFFFFFF0u;
    uint64_t v = 0;
    EXPECT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_EMPTY);
    for (uint64_t i = 0; i < 32; ++i)
        ASSERT_EQ(lockfreequeue_push(q, &i), LOCKFREEQUEUE_OK) << i;
    uint64_t extra = 99;
    EXPECT_EQ(lockfreequeue_push(q, &extra), LOCKFREEQUEUE_FULL) << "the 33rd";
    ASSERT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(lockfreequeue_push(q, &extra), LOCKFREEQUEUE_OK) << "room after one pop";
    for (uint64_t i = 1; i < 32; ++i) {
        ASSERT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_OK);
        EXPECT_EQ(v, i);
    }
    ASSERT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_OK);
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_EMPTY);
    lockfreequeue_free(q);
}

// An odd counter is the other side in the middle of a copy: the entry it
// is copying is not touched.
TEST(LockFreeQueueThreadTest, EntryBeingCopiedIsBusy)
{
    lockfreequeue *q = lockfreequeue_new(4, 8);
    ASSERT_NE(q, nullptr);
    uint64_t v = 7;
    // A push has begun (write one past read): nothing to pop yet.
    q->write = 1;
    EXPECT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_BUSY);
    // Full ring whose oldest entry is being read: the push would overwrite it.
    q->write = 8;
    q->read = 1;
    EXPECT_EQ(lockfreequeue_push(q, &v), LOCKFREEQUEUE_BUSY);
    q->read = 0;
    EXPECT_EQ(lockfreequeue_push(q, &v), LOCKFREEQUEUE_FULL);
    lockfreequeue_free(q);
}

// One producer and one consumer thread; every value arrives once, in order.
TEST(LockFreeQueueThreadTest, ProducerConsumerStressKeepsEveryValueInOrder)
{
    constexpr uint64_t kCount = 200000;
    lockfreequeue *q = lockfreequeue_new(64, 16);
    ASSERT_NE(q, nullptr);
    struct Pair {
        uint64_t value, check;
    };
    std::thread producer([q] {
        for (uint64_t i = 0; i < kCount;) {
            Pair p{i, ~i};
            if (lockfreequeue_push(q, &p) == LOCKFREEQUEUE_OK)
                ++i;
            else
                std::this_thread::yield();
        }
    });
    uint64_t expected = 0;
    bool torn = false, disordered = false;
    while (expected < kCount) {
        Pair p{};
        if (lockfreequeue_pop(q, &p) != LOCKFREEQUEUE_OK) {
            std::this_thread::yield();
            continue;
        }
        torn |= p.check != ~p.value;
        disordered |= p.value != expected;
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(torn) << "an entry was read while being written";
    EXPECT_FALSE(disordered);
    uint64_t rest[2];
    EXPECT_EQ(lockfreequeue_pop(q, rest), LOCKFREEQUEUE_EMPTY);
    lockfreequeue_free(q);
}

// ------------------------------------------------------- the fixture

struct Call {
    void *target;
    std::string selector;
    std::vector<long> values;
    double logical;
    bool mainthread;
};

std::mutex g_calls_mutex;
std::vector<Call> g_calls;

void record_call(void *target, symbol *s, short ac, atom *av)
{
    // Reads the target as a method would: AddressSanitizer reports a call
    // that reaches a freed one.
    if (target)
        (void)static_cast<volatile object *>(target)->magic;
    Call c{target, s ? s->name : "", {}, clock_gettime_logical(), systhread_ismainthread() != 0};
    for (short i = 0; i < ac; ++i)
        c.values.push_back(static_cast<long>(atom_getlong(av + i)));
    std::lock_guard lock(g_calls_mutex);
    g_calls.push_back(c);
}

std::vector<Call> calls()
{
    std::lock_guard lock(g_calls_mutex);
    return g_calls;
}

// A scheduler of its own, driven from the test (its time reads exactly),
// made the test thread's current one, and targets that run on it.
class ScheduleThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        cls_ = class_new("scheduletest_target", nullptr, nullptr, sizeof(object), nullptr, 0);
        ASSERT_NE(cls_, nullptr);
        sched_ = scheduler_new();
        ASSERT_NE(sched_, nullptr);
        scheduler_is_run_by_pluginterface(sched_);
        scheduler_settime(sched_, kStart);
        previous_ = scheduler_set(sched_);
    }
    void TearDown() override
    {
        scheduler_set(previous_ == scheduler_getglobal(nullptr) ? nullptr : previous_);
        freeobject(sched_);
        class_free(cls_);
    }
    object *target()
    {
        object *x = object_alloc(cls_);
        object_obex_storeflags(x, gensym("#S"), sched_, HASHTAB_FLAG_NOFREE);
        return x;
    }
    void run(double t) { scheduler_run(sched_, t); }

    static constexpr double kStart = 1000.0;
    kivclass *cls_ = nullptr;
    object *sched_ = nullptr;
    object *previous_ = nullptr;
};

// ------------------------------------------------------- scheduled calls

TEST_F(ScheduleThreadTest, CallsRunOnceAtTheirLogicalTimesInOrder)
{
    object *t = target();
    atom a = long_atom(1);
    schedule(t, as_method(record_call), 1050, gensym("at1050"), 1, &a);
    schedulef(t, as_method(record_call), gensym("at1010.5"), 0, nullptr, 1010.5);
    schedule_delay(t, as_method(record_call), 30, gensym("delay30"), 0, nullptr);
    schedule_fdelay(t, as_method(record_call), gensym("fdelay20"), 0, nullptr, 20.0);
    schedule(t, as_method(record_call), 900, gensym("past"), 0, nullptr);
    schedule_delay(t, as_method(record_call), -5, gensym("negative"), 0, nullptr);
    a.value.integer = 2;   // the call keeps its own copy

    run(1040);
    struct Expected {
        const char *selector;
        double logical;
    } expected[] = {{"past", 1000}, {"negative", 1000}, {"at1010.5", 1010.5},
                    {"fdelay20", 1020}, {"delay30", 1030}};
    std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].selector, expected[i].selector) << i;
        EXPECT_DOUBLE_EQ(seen[i].logical, expected[i].logical) << seen[i].selector;
        EXPECT_EQ(seen[i].target, t);
    }
    run(1100);
    seen = calls();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[5].selector, "at1050");
    EXPECT_EQ(seen[5].values, std::vector<long>{1});
    run(2000);
    EXPECT_EQ(calls().size(), 6u) << "each call runs once";
    freeobject(t);
}

// Freeing the target frees its waiting calls at once, unrun; AddressSanitizer
// reports a call that reaches the freed target and LeakSanitizer a call
// that is never freed.
TEST_F(ScheduleThreadTest, FreeingTheTargetFreesItsWaitingCalls)
{
    object *t = target();
    object *other = target();
    atom a = long_atom(5);
    schedule_delay(t, as_method(record_call), 10, gensym("gone"), 1, &a);
    schedule_fdefer(t, as_method(record_call), gensym("gone"), 1, &a, 10.0);
    schedulef(t, as_method(record_call), gensym("gone"), 0, nullptr, 1005);
    schedule_delay(other, as_method(record_call), 10, gensym("kept"), 0, nullptr);
    freeobject(t);
    run(1100);
    std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].selector, "kept");
    freeobject(other);
}

// A deferred call fires on the scheduler's thread and runs on the main
// thread; when the target goes between the two, it never runs.
TEST_F(ScheduleThreadTest, DeferredCallsRunOnTheMainThread)
{
    kivtest::TestPump pump;
    object *kept = target();
    object *dropped = target();
    atom a = long_atom(8);
    schedule_defer(kept, as_method(record_call), 10, gensym("deferred"), 1, &a);
    schedule_defer(dropped, as_method(record_call), 10, gensym("dropped"), 0, nullptr);
    std::thread runner([this] {
        object *previous = scheduler_set(sched_);
        run(1020);
        scheduler_set(previous == scheduler_getglobal(nullptr) ? nullptr : previous);
    });
    runner.join();
    EXPECT_TRUE(calls().empty()) << "nothing runs on the scheduler's thread";
    freeobject(dropped);
    pump.drain();
    std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].selector, "deferred");
    EXPECT_TRUE(seen[0].mainthread);
    EXPECT_EQ(seen[0].values, std::vector<long>{8});
    freeobject(kept);
}

// The kernel's own delayed calls (the schedule_delay hook) are scheduled
// calls too.
TEST_F(ScheduleThreadTest, HookDefaultIsAScheduledCall)
{
    object *t = target();
    void *x = g_kiv_hooks.schedule_delay(t, as_method(record_call), 15, gensym("hook"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("schedule"));
    run(1020);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_DOUBLE_EQ(calls()[0].logical, 1015);
    freeobject(t);
}

// Stopping the scheduler drops its waiting clocks unrun; a scheduled call
// frees itself only when it runs, so one that is dropped is freed by the
// stop (LeakSanitizer reports it otherwise), and it does not run after
// "resume".
TEST(ScheduleStop, AStopFreesTheScheduledCallsItDrops)
{
    kivtest::PostRecorder rec;
    static int runs = 0;
    runs = 0;
    auto count = [](void *, symbol *, short, atom *) { runs++; };
    void *x = g_kiv_hooks.schedule_delay(nullptr, as_method(+count), 1000.0, nullptr, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(kiv::object_header_alive(x));
    sched_stop();
#if defined(__SANITIZE_ADDRESS__)
    // Only a sanitizer build may ask about freed memory.
    EXPECT_FALSE(kiv::object_header_alive(x)) << "the dropped call was not freed";
#endif
    sched_restart();
    sched_poll(0);
    EXPECT_EQ(runs, 0);
}

// ------------------------------------------------------- scheduled queues

std::vector<uintptr_t> g_values;
kiv_schedule_queue *g_pushing_queue = nullptr;

// Takes a value and, for the first eight, pushes one more (the test thread
// is the only producer), as a producer that keeps pushing during a run.
void take_value(void *, void *value)
{
    g_values.push_back(reinterpret_cast<uintptr_t>(value));
    if (g_pushing_queue && g_values.size() <= 8)
        schedule_queue(g_pushing_queue, reinterpret_cast<void *>(32 + g_values.size()));
}

TEST_F(ScheduleThreadTest, QueueRunStopsAfter32AndPushesSetTheClockForTheRest)
{
    g_values.clear();
    object *t = target();
    kiv_schedule_queue *q = schedule_queue_new(t, as_method(take_value));
    ASSERT_NE(q, nullptr);
    for (uintptr_t i = 1; i <= 32; ++i)
        ASSERT_EQ(schedule_queue(q, reinterpret_cast<void *>(i)), 0);
    EXPECT_EQ(schedule_queue(q, reinterpret_cast<void *>(99)), -1) << "ring full";
    clock_unset(q->clock);
    g_pushing_queue = q;
    schedule_queue_exec(q);
    EXPECT_EQ(g_values.size(), 32u) << "one run, 32 calls";
    EXPECT_EQ(clock_isset_nolock(q->clock), 1) << "the pushes meanwhile set the clock";
    g_pushing_queue = nullptr;
    run(1001);
    ASSERT_EQ(g_values.size(), 40u);
    for (uintptr_t i = 0; i < g_values.size(); ++i)
        EXPECT_EQ(g_values[i], i + 1);
    ASSERT_EQ(schedule_queue(q, reinterpret_cast<void *>(41)), 0);
    schedule_queue_free(q);
    EXPECT_EQ(g_values.size(), 41u) << "freeing delivers what waits";
    freeobject(t);
}

std::atomic<uintptr_t> g_next_value{0};
std::atomic<bool> g_value_order_ok{true};

void take_value_checked(void *, void *value)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    if (v != g_next_value.load())
        g_value_order_ok = false;
    g_next_value = v + 1;
}

// A producer thread pushes while the scheduler runs on the test thread:
// every value arrives once, in order.
TEST_F(ScheduleThreadTest, QueueFromAProducerThread)
{
    constexpr uintptr_t kCount = 20000;
    g_next_value = 0;
    g_value_order_ok = true;
    object *t = target();
    kiv_schedule_queue *q = schedule_queue_new(t, as_method(take_value_checked));
    ASSERT_NE(q, nullptr);
    std::thread producer([q] {
        for (uintptr_t i = 0; i < kCount;) {
            if (schedule_queue(q, reinterpret_cast<void *>(i)) == 0)
                ++i;
            else
                std::this_thread::yield();
        }
    });
    double time = 1000;
    while (g_next_value.load() < kCount)
        run(time += 1);
    producer.join();
    EXPECT_TRUE(g_value_order_ok.load());
    schedule_queue_free(q);
    EXPECT_EQ(g_next_value.load(), kCount);
    freeobject(t);
}

// ------------------------------------------------------------------ spawn

struct SpawnLog {
    std::vector<int64_t> answers;   // what the steps answer, in order
    size_t steps = 0;
    bool freetarget_in_step = false;
    object *target = nullptr;
    std::vector<bool> mainthread;
    int done = 0;
    kiv_spawn *done_with = nullptr;
    std::vector<long> done_values;
};
SpawnLog g_spawn;

int64_t spawn_step(void *target, symbol *, short, atom *)
{
    if (target)
        (void)static_cast<volatile object *>(target)->magic;
    g_spawn.mainthread.push_back(systhread_ismainthread() != 0);
    size_t i = g_spawn.steps++;
    if (g_spawn.freetarget_in_step && target) {
        freeobject(static_cast<object *>(target));
        g_spawn.target = nullptr;
    }
    return i < g_spawn.answers.size() ? g_spawn.answers[i] : -1;
}

void spawn_done(kiv_spawn *x, symbol *, short ac, atom *av)
{
    ++g_spawn.done;
    g_spawn.done_with = x;
    g_spawn.done_values.clear();
    for (short i = 0; i < ac; ++i)
        g_spawn.done_values.push_back(static_cast<long>(atom_getlong(av + i)));
}

class SpawnThreadTest : public ScheduleThreadTest {
protected:
    void SetUp() override
    {
        ScheduleThreadTest::SetUp();
        g_spawn = SpawnLog{};
    }
};

TEST_F(SpawnThreadTest, StepsAnswering0Then0ThenMinus1RunInThreePasses)
{
    g_spawn.answers = {0, 0, -1};
    atom a = long_atom(4);
    kiv_spawn *x = spawn_new(nullptr, as_method(spawn_step), as_method(spawn_done),
                             gensym("spawned"), 1, &a, 0);
    ASSERT_NE(x, nullptr);
    for (size_t pass = 1; pass <= 3; ++pass) {
        EXPECT_EQ(g_spawn.done, 0);
        sched_dequeue();
        EXPECT_EQ(g_spawn.steps, pass);
    }
    EXPECT_EQ(g_spawn.done, 1);
    EXPECT_EQ(g_spawn.done_with, x) << "the done function gets the spawn itself";
    EXPECT_EQ(g_spawn.done_values, std::vector<long>{4});
    sched_dequeue();
    EXPECT_EQ(g_spawn.steps, 3u);
}

// A spawn made on another thread steps on the main thread; a positive
// answer waits that long on the global scheduler first.
TEST_F(SpawnThreadTest, SpawnFromAnotherThreadStepsOnTheMainThread)
{
    kivtest::TestPump pump;
    g_spawn.answers = {5, 0, -1};
    std::thread other([] {
        spawn_new(nullptr, as_method(spawn_step), as_method(spawn_done), nullptr, 0, nullptr, 1);
    });
    other.join();
    pump.drain();
    ASSERT_EQ(g_spawn.steps, 1u);
    double now = 0;
    scheduler_gettime(scheduler_getglobal(nullptr), &now);
    double later = now + 1000;
    sched_takepoll(1, &later);
    EXPECT_TRUE(pump.run_until([] { return g_spawn.done == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(g_spawn.steps, 3u);
    EXPECT_EQ(g_spawn.mainthread, (std::vector<bool>{true, true, true}));
}

TEST_F(SpawnThreadTest, KilledSpawnIsFreedWithoutStepping)
{
    kiv_spawn *x = spawn_new(nullptr, as_method(spawn_step), as_method(spawn_done), nullptr, 0,
                             nullptr, 0);
    ASSERT_NE(x, nullptr);
    spawn_kill(x);
    spawn_kill(nullptr);
    sched_dequeue();
    EXPECT_EQ(g_spawn.steps, 0u);
    EXPECT_EQ(g_spawn.done, 1);
}

// Freeing the target frees the spawn wherever it waits, and calls its done
// function at once; freed inside the step, as soon as the step returns.
TEST_F(SpawnThreadTest, FreeingTheTargetFreesTheSpawnAndCallsDone)
{
    enum class When { queued, onclock, instep };
    for (When when : {When::queued, When::onclock, When::instep}) {
        g_spawn = SpawnLog{};
        g_spawn.answers = {when == When::onclock ? 50 : 0, 0, 0};
        g_spawn.freetarget_in_step = when == When::instep;
        object *t = target();
        g_spawn.target = t;
        ASSERT_NE(spawn_new(t, as_method(spawn_step), as_method(spawn_done), nullptr, 0, nullptr, 0),
                  nullptr);
        if (when != When::queued)
            sched_dequeue();
        if (when != When::instep) {
            freeobject(t);
            EXPECT_EQ(g_spawn.done, 1) << "done at once";
        }
        EXPECT_EQ(g_spawn.done, 1);
        size_t steps = g_spawn.steps;
        double now = 0;
        scheduler_gettime(scheduler_getglobal(nullptr), &now);
        double later = now + 1000;
        sched_takepoll(1, &later);
        sched_dequeue();
        sched_dequeue();
        EXPECT_EQ(g_spawn.steps, steps) << "no step after the target went";
        EXPECT_EQ(g_spawn.done, 1);
    }
}

} // namespace
