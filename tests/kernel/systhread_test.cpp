/*
 * Exercises the systhread interface and the critical regions from both sides of a thread boundary:
 * creation, priorities, mutexes, conditions and read-write locks. A typical test sets up state on
 * its own thread, lets a second thread probe it, and compares the answers after the join, which is
 * what lets plain captured variables carry results back. Result variables often start at a value
 * the check would reject, so a probe that never ran cannot pass. Marks and regions entered on the
 * test's thread are left again before the test ends, because later tests run on that same thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "support/kernel_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole microseconds since the given point, rounded down by duration_cast. The steady clock never
// goes backwards, so the lower bounds checked with it hold even if the wall clock is changed
// during a test.
long elapsed_us(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
}

// Runs fn on a new thread and waits for it.
template <class F>
void on_other_thread(F fn)
{
    // Joining before returning keeps the caller's locals alive for as long as fn can use them, and
    // it orders fn's writes before the caller's reads. That is why lambdas passed here may capture
    // by reference and write non-atomic variables.
    std::thread t(fn);
    t.join();
}

} // namespace

// ------------------------------------------------------------- threads

TEST(SysthreadThreadTest, MainThreadIsTheOneThatRanInit)
{
    EXPECT_EQ(systhread_ismainthread(), 1);
    // Neither 0 nor 1, so the check below fails if the lambda never stores an answer.
    short other = -1;
    on_other_thread([&] { other = systhread_ismainthread(); });
    EXPECT_EQ(other, 0);
}

namespace {
// Hands its argument straight back as the thread's result, so the test knows exactly which bits
// systhread_join has to work with.
void *return_value(void *arg)
{
    return arg;
}
} // namespace

TEST(SysthreadThreadTest, JoinStoresTheLow32BitsOfTheResult)
{
    kiv_thread t = nullptr;
    // With 64-bit pointers the thread returns 0x1234567887654321 and the join must keep only
    // 0x87654321, dropping the upper half 0x12345678. With 32-bit pointers the cast to uintptr_t
    // has already dropped it, so the expected value is the same.
    void *result = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234567887654321ULL));
    ASSERT_EQ(systhread_create(return_value, result, 0, 0, 0, &t), 0);
    unsigned int got = 0;
    EXPECT_EQ(systhread_join(t, &got), 0);
    EXPECT_EQ(got, 0x87654321u);
    EXPECT_EQ(systhread_join(nullptr, &got), -1);
}

namespace {
// The argument is only a flag: non-null means set up as a scheduler thread first. The answer, 0 or
// 1, travels back as the thread's result, and it fits in the 32 bits that systhread_join stores.
void *run_as_scheduler(void *arg)
{
    if (arg)
        systhread_timerstacksetup();
    return reinterpret_cast<void *>(static_cast<intptr_t>(systhread_istimerthread()));
}
} // namespace

// Threads that ran a scheduler end through outlet_thread_destroy (a direct
// call, which resets only the ending thread's own send record).
TEST(SysthreadThreadTest, OnlyThreadsThatRanASchedulerAreTimerThreads)
{
    struct Case {
        bool runs_scheduler;
        unsigned int timer_thread;
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        kiv_thread t = nullptr;
        void *arg = c.runs_scheduler ? reinterpret_cast<void *>(1) : nullptr;
        ASSERT_EQ(systhread_create(run_as_scheduler, arg, 0, 0, 0, &t), 0);
        // Different from both expected answers, so a join that succeeds without storing a result
        // is caught.
        unsigned int timer = 99;
        ASSERT_EQ(systhread_join(t, &timer), 0);
        EXPECT_EQ(timer, c.timer_thread) << "scheduler thread " << c.runs_scheduler;
    }
}

// The counterpart of the case above: the same setup call that marks a created thread must leave
// the main thread unmarked, so the answer stays 0 after it.
TEST(SysthreadThreadTest, TimerStackSetupDoesNotMarkTheMainThread)
{
    systhread_timerstacksetup();
    EXPECT_EQ(systhread_istimerthread(), 0);
}

TEST(SysthreadThreadTest, StackBaseLiesBelowTheCurrentFrame)
{
    // The address of a local variable stands in for the current stack position. On a stack that
    // grows downwards the base is the lowest address, so it must lie below that position but less
    // than one stack size below it. With a size of 8 MiB, for example, the base has to be within
    // the 8 MiB under the variable.
    auto check = [] {
        char here;
        long size = systhread_getstacksize();
        EXPECT_GT(size, 0);
        auto base = reinterpret_cast<uintptr_t>(systhread_getstackbase());
        auto top = reinterpret_cast<uintptr_t>(&here);
        EXPECT_LT(base, top);
        EXPECT_GT(base, top - static_cast<uintptr_t>(size));
    };
    // Checked on the test's own thread and on a std::thread, whose stacks are set up differently,
    // so the base and size must be those of the calling thread.
    check();
    on_other_thread(check);
}

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
namespace {
// The smallest normal double is about 2.2e-308, so a quarter of it can only be held as a denormal.
// The volatile variables force the division to happen at run time on this thread, under its own
// floating-point mode, instead of being folded by the compiler. Returns 1 if the quotient compares
// equal to zero.
void *denormal_is_flushed(void *)
{
    volatile double smallest = std::numeric_limits<double>::min();
    volatile double quarter = smallest / 4.0;
    return reinterpret_cast<void *>(static_cast<intptr_t>(quarter == 0.0));
}
} // namespace

TEST(SysthreadThreadTest, CreatedThreadsFlushDenormalsToZero)
{
    kiv_thread t = nullptr;
    ASSERT_EQ(systhread_create(denormal_is_flushed, nullptr, 0, 0, 0, &t), 0);
    unsigned int flushed = 0;
    ASSERT_EQ(systhread_join(t, &flushed), 0);
    EXPECT_EQ(flushed, 1u);
}
#endif

TEST(SysthreadThreadTest, SleepTakesMillisecondsOrNegatedMicroseconds)
{
    // Lower bounds only: a loaded machine may sleep longer.
    struct Case {
        long n;
        long at_least_us;
    };
    // A positive count is in milliseconds and a negative one in microseconds: 20 must last at
    // least 20000 us, while -500 must last at least 500 us. Zero has no lower bound to meet.
    for (const Case c : {Case{0, 0}, Case{-500, 500}, Case{20, 20000}}) {
        auto start = Clock::now();
        systhread_sleep(c.n);
        EXPECT_GE(elapsed_us(start), c.at_least_us) << "systhread_sleep(" << c.n << ")";
    }
}

// Two begins and one end leave the mark in place, so it is counted and not a simple flag. The
// second thread reads 0 meanwhile, which shows the count belongs to the calling thread. The last
// end brings it back to 0 for the tests that follow.
TEST(SysthreadThreadTest, AudioThreadMarksNest)
{
    EXPECT_EQ(systhread_isaudiothread(), 0);
    systhread_markasaudiothread_begin();
    systhread_markasaudiothread_begin();
    systhread_markasaudiothread_end();
    EXPECT_EQ(systhread_isaudiothread(), 1);
    short other = -1;
    on_other_thread([&] { other = systhread_isaudiothread(); });
    EXPECT_EQ(other, 0);
    systhread_markasaudiothread_end();
    EXPECT_EQ(systhread_isaudiothread(), 0);
}

namespace {
// Serves only as a non-null pointer for systhread_key_create to refuse.
void some_destructor(void *) {}
} // namespace

TEST(SysthreadThreadTest, KeysRefuseDestructors)
{
    // Has to exist before the refused call, since the error message posted by that call is what
    // gets examined.
    kivtest::PostRecorder rec;
    kiv_key key = 0;
    EXPECT_EQ(systhread_key_create(&key, some_destructor), -1);
    // Fatal on purpose: the next lines index row 0, which must exist.
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, 1);
    EXPECT_EQ(rec.rows()[0].text, "systhread_key_create: destructor must be NULL!");
    EXPECT_EQ(systhread_key_create(nullptr, nullptr), -1);

    ASSERT_EQ(systhread_key_create(&key, nullptr), 0);
    int value = 0;
    EXPECT_EQ(systhread_setspecific(key, &value), 0);
    EXPECT_EQ(systhread_getspecific(key), &value);
    // Starts non-null so that the nullptr expected later can only come from systhread_getspecific:
    // a value set on one thread is not visible on another.
    void *seen_elsewhere = &value;
    on_other_thread([&] { seen_elsewhere = systhread_getspecific(key); });
    EXPECT_EQ(seen_elsewhere, nullptr);
    EXPECT_EQ(systhread_key_delete(key), 0);
}

// ----------------------------------------------------------- priorities

TEST(SysthreadPriority, DefaultPolicyHasOneLevelAndNoDivisionByZero)
{
    long got = -99;
    long set = -99;
    // The policy is asserted inside the lambda because a fatal failure there leaves only the
    // lambda. Both results then keep -99 and the checks after the join fail too.
    on_other_thread([&] {
        int policy;
        sched_param sp;
        pthread_getschedparam(pthread_self(), &policy, &sp);
        ASSERT_EQ(policy, SCHED_OTHER);
        // The lowest and highest priority coincide here, so the range that the -30 to 30 scale
        // would be mapped onto has width zero. Setting 30 must still succeed, and reading back
        // must answer 0 without dividing by that width.
        ASSERT_EQ(sched_get_priority_min(policy), sched_get_priority_max(policy));
        set = systhread_setpriority(systhread_self(), 30);
        got = systhread_getpriority(systhread_self());
    });
    EXPECT_EQ(set, 0);
    EXPECT_EQ(got, 0);
}

namespace {

// Filled in by probe_priorities on its own thread and read by the test only after the join. Index
// i of each array belongs to the scale values -30, 0 and 30 in that order.
struct PriorityProbe {
    long host_after_create = 0;  // host priority applied by systhread_create
    long results[3] = {};
    int host[3] = {};
    long back[3] = {};
};

// Asks pthread directly for the calling thread's priority, so the result of systhread_setpriority
// is checked independently of systhread_getpriority.
int host_priority()
{
    int policy;
    sched_param sp;
    pthread_getschedparam(pthread_self(), &policy, &sp);
    return sp.sched_priority;
}

void *report_host_priority(void *)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(host_priority()));
}

// Must run on a thread that already has a real-time policy. For each scale value it records the
// return code, the host priority that resulted and the value read back, then starts a child to see
// which priority creation gives it.
void *probe_priorities(void *arg)
{
    auto *probe = static_cast<PriorityProbe *>(arg);
    const long scale[3] = {-30, 0, 30};
    for (int i = 0; i < 3; ++i) {
        probe->results[i] = systhread_setpriority(systhread_self(), scale[i]);
        probe->host[i] = host_priority();
        probe->back[i] = systhread_getpriority(systhread_self());
    }
    // A thread started from here inherits the round-robin policy at the
    // lowest level, and systhread_create applies the requested priority.
    systhread_setpriority(systhread_self(), -30);
    kiv_thread child = nullptr;
    // The parent has just gone back to the lowest level, so a child reporting the highest one can
    // only have got it from the requested 30. If creation fails, host_after_create keeps 0 and the
    // test's last check rejects it.
    if (systhread_create(report_host_priority, nullptr, 0, 30, 0, &child) == 0) {
        unsigned int p = 0;
        systhread_join(child, &p);
        probe->host_after_create = p;
    }
    return nullptr;
}

} // namespace

TEST(SysthreadPriority, ScaleMapsOntoTheRangeOfARealTimePolicy)
{
    const int lo = sched_get_priority_min(SCHED_RR);
    const int hi = sched_get_priority_max(SCHED_RR);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without explicit scheduling the new thread would inherit its creator's policy, and the
    // policy and priority set on these attributes would be ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    sched_param sp{};
    sp.sched_priority = lo;
    pthread_attr_setschedparam(&attr, &sp);
    PriorityProbe probe;
    pthread_t t;
    // Created with pthread directly because the probe needs a chosen policy from the start. The
    // system answers EPERM when the process may not use real-time scheduling, and the test is then
    // skipped, not failed.
    int rc = pthread_create(&t, &attr, probe_priorities, &probe);
    pthread_attr_destroy(&attr);
    if (rc == EPERM)
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    ASSERT_EQ(rc, 0);
    pthread_join(t, nullptr);

    // The ends of the scale map to the ends of the range and 0 to the middle, cut to a whole
    // number. With a range of 1 to 99, as on Linux, that gives 1, 50 and 99, and reading back must
    // return exactly -30, 0 and 30.
    const int expected_host[3] = {lo, static_cast<int>((lo + hi) / 2.0), hi};
    const long expected_back[3] = {-30, 0, 30};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(probe.results[i], 0) << i;
        EXPECT_EQ(probe.host[i], expected_host[i]) << i;
        EXPECT_EQ(probe.back[i], expected_back[i]) << i;
    }
    EXPECT_EQ(probe.host_after_create, hi);
}

// -------------------------------------------------------------- mutexes

TEST(SysthreadMutexThreadTest, KindsDifferOnRelockByTheOwner)
{
    struct Case {
        long flags;
        long owner_trylock;  // trylock by the thread that holds it
    };
    // Only the recursive kind lets its owner in again. The other two answer EBUSY to the owner
    // just as they do to a stranger.
    for (const Case c : {Case{SYSTHREAD_MUTEX_NORMAL, EBUSY},
                         Case{SYSTHREAD_MUTEX_ERRORCHECK, EBUSY},
                         Case{SYSTHREAD_MUTEX_RECURSIVE, 0}}) {
        kiv_mutex m = nullptr;
        ASSERT_EQ(systhread_mutex_new(&m, c.flags), 0);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(systhread_mutex_lock(m), 0);
        EXPECT_EQ(systhread_mutex_trylock(m), c.owner_trylock) << "flags " << c.flags;
        long other = -1;
        on_other_thread([&] { other = systhread_mutex_trylock(m); });
        EXPECT_EQ(other, EBUSY) << "flags " << c.flags;
        // A recursive mutex is now held twice, so it takes one unlock more than the other kinds
        // before it may be freed.
        if (c.owner_trylock == 0) {
            EXPECT_EQ(systhread_mutex_unlock(m), 0);
        }
        EXPECT_EQ(systhread_mutex_unlock(m), 0);
        EXPECT_EQ(systhread_mutex_free(m), 0);
    }
}

TEST(SysthreadMutexThreadTest, ErrorCheckingMutexReportsMisuse)
{
    kiv_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_ERRORCHECK), 0);
    ASSERT_EQ(systhread_mutex_lock(m), 0);
    // An error-checking mutex reports the owner's second lock as EDEADLK instead of blocking. The
    // attempt does not add a hold, so one unlock releases the mutex and the next one gets EPERM.
    EXPECT_EQ(systhread_mutex_lock(m), EDEADLK);
    long other = -1;
    on_other_thread([&] { other = systhread_mutex_unlock(m); });
    EXPECT_EQ(other, EPERM);
    EXPECT_EQ(systhread_mutex_unlock(m), 0);
    EXPECT_EQ(systhread_mutex_unlock(m), EPERM);
    systhread_mutex_free(m);
}

TEST(SysthreadMutexThreadTest, NewlockFromManyThreadsMakesOneMutex)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        // Fresh in each round, because the threads can only race to create the mutex while this
        // pointer is still null.
        kiv_mutex shared = nullptr;
        std::vector<kiv_mutex> seen(kThreads, nullptr);
        // Holds the threads back until the last one has arrived, so their calls to
        // systhread_mutex_newlock overlap as much as possible.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                EXPECT_EQ(systhread_mutex_newlock(&shared, 0), 0);
                // Other threads may be accessing the pointer at this moment, so it is read
                // atomically. The call above returned with the mutex locked, hence the unlock that
                // follows; without it the remaining threads would block.
                seen[i] = std::atomic_ref<kiv_mutex>(shared).load();
                systhread_mutex_unlock(seen[i]);
            });
        }
        for (auto &t : threads)
            t.join();
        ASSERT_NE(shared, nullptr);
        // Each slot was written by one thread and is read after the joins. Had two threads each
        // made a mutex, at least one slot would differ from the final pointer.
        for (int i = 0; i < kThreads; ++i)
            ASSERT_EQ(seen[i], shared) << "round " << round << " thread " << i;
        systhread_mutex_free(shared);
    }
}

// ----------------------------------------------------------- conditions

class SysthreadCondThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(systhread_mutex_new(&mutex_, 0), 0);
        ASSERT_EQ(systhread_cond_new(&cond_, 0), 0);
    }
    void TearDown() override
    {
        systhread_cond_free(cond_);
        systhread_mutex_free(mutex_);
    }

    // Waits for ready_ with the given time-out; answers the last result.
    long wait_for_ready(double seconds)
    {
        // The mutex is held from the first look at ready_ until the wait begins, so a signal
        // cannot slip in between. The loop repeats after a wake-up without ready_ set, and each
        // pass waits the full time anew. If ready_ is already set it answers 0 without waiting.
        systhread_mutex_lock(mutex_);
        long rc = 0;
        while (!ready_ && rc == 0)
            rc = systhread_cond_timedwait(cond_, mutex_, seconds);
        systhread_mutex_unlock(mutex_);
        return rc;
    }

    void make_ready_later()
    {
        // The pause makes it likely that the waiter is already asleep, but the result does not
        // depend on it: ready_ changes under the mutex, so a waiter that arrives late sees it and
        // never waits.
        helper_ = std::thread([this] {
            systhread_sleep(10);
            systhread_mutex_lock(mutex_);
            ready_ = true;
            systhread_cond_signal(cond_);
            systhread_mutex_unlock(mutex_);
        });
    }

    kiv_mutex mutex_ = nullptr;
    kiv_cond cond_ = nullptr;
    bool ready_ = false;
    // The test that starts it must join it: destroying or reassigning a std::thread that is still
    // joinable ends the process.
    std::thread helper_;
};

TEST_F(SysthreadCondThreadTest, TimedWaitTimesOutWhenNobodySignals)
{
    struct Case {
        double seconds;
        long at_least_us;
    };
    // Nothing sets ready_ here, so only a time-out can end the wait. A time of 0.05 s must last at
    // least 50000 us, while zero and negative times must still answer ETIMEDOUT instead of waiting
    // for ever or reporting success.
    for (const Case c : {Case{0.05, 50000}, Case{0, 0}, Case{-3, 0}}) {
        auto start = Clock::now();
        EXPECT_EQ(wait_for_ready(c.seconds), ETIMEDOUT) << c.seconds;
        EXPECT_GE(elapsed_us(start), c.at_least_us) << c.seconds;
    }
}

TEST_F(SysthreadCondThreadTest, SignalEndsAWaitBeforeItsTimeOut)
{
    // 1e12 seconds is beyond a 32-bit count: it must mean one year, not a
    // deadline that has already passed.
    for (double seconds : {30.0, 1e12}) {
        // Written without the mutex, which is fine only because no helper is running: the previous
        // one was joined at the end of the last pass.
        ready_ = false;
        make_ready_later();
        EXPECT_EQ(wait_for_ready(seconds), 0) << seconds;
        helper_.join();
    }
}

TEST_F(SysthreadCondThreadTest, BroadcastWakesEveryWaiter)
{
    constexpr int kWaiters = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            systhread_mutex_lock(mutex_);
            // These waits have no time-out. A waiter that gets the mutex only after the broadcast
            // finds ready_ set and skips the wait, so the joins below finish whatever order the
            // threads start in.
            while (!ready_)
                systhread_cond_wait(cond_, mutex_);
            systhread_mutex_unlock(mutex_);
            woken.fetch_add(1);
        });
    }
    systhread_mutex_lock(mutex_);
    ready_ = true;
    // Waking a single waiter would not do: the others could sleep on and the joins would hang.
    systhread_cond_broadcast(cond_);
    systhread_mutex_unlock(mutex_);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
}

// ----------------------------------------------------- critical regions

TEST(SysthreadCritical, NullAndMinusOneAreTheGlobalRecursiveRegion)
{
    kiv_critical global = systhread_global_critical();
    ASSERT_NE(global, nullptr);

    // Three entries under three different names must count on one region. That is why it also
    // takes three exits, in whatever mix of names, before another thread can get in.
    ASSERT_EQ(critical_enter(nullptr), 0);
    EXPECT_EQ(critical_enter(KIV_CRITICAL_GLOBAL), 0);  // re-entered, not deadlocked
    EXPECT_EQ(critical_tryenter(global), 0);
    for (kiv_critical name : {static_cast<kiv_critical>(nullptr), KIV_CRITICAL_GLOBAL, global}) {
        long other = 0;
        // Recursion would let the owner in again, so only a different thread can show that the
        // region is busy under each name.
        on_other_thread([&] { other = critical_tryenter(name); });
        EXPECT_NE(other, 0) << "busy region answered to " << name;
    }
    EXPECT_EQ(critical_exit(global), 0);
    EXPECT_EQ(critical_exit(KIV_CRITICAL_GLOBAL), 0);
    EXPECT_EQ(critical_exit(nullptr), 0);

    long other = -1;
    on_other_thread([&] {
        other = critical_tryenter(KIV_CRITICAL_GLOBAL);
        if (other == 0)
            critical_exit(nullptr);
    });
    EXPECT_EQ(other, 0);
}

TEST(SysthreadCritical, OwnRegionsAreRecursiveAndSeparate)
{
    kiv_critical region = nullptr;
    critical_new(&region);
    ASSERT_NE(region, nullptr);
    critical_new(nullptr);  // does nothing
    ASSERT_EQ(critical_enter(region), 0);
    EXPECT_EQ(critical_enter(region), 0);
    long global_free = -1;
    // Runs while this thread still holds its own region twice. Getting into the global region from
    // elsewhere proves that the two do not share a lock.
    on_other_thread([&] {
        global_free = critical_tryenter(nullptr);
        if (global_free == 0)
            critical_exit(nullptr);
    });
    EXPECT_EQ(global_free, 0);
    critical_exit(region);
    critical_exit(region);
    EXPECT_EQ(critical_free(region), 0);

    // Freeing the global region's names does nothing: it still works.
    EXPECT_EQ(critical_free(nullptr), 0);
    EXPECT_EQ(critical_free(KIV_CRITICAL_GLOBAL), 0);
    EXPECT_EQ(critical_enter(nullptr), 0);
    EXPECT_EQ(critical_exit(nullptr), 0);
}

// ------------------------------------------------------ read-write locks

TEST(SysthreadRwlock, MakingAndSpinTimes)
{
    kiv_rwlock lock = nullptr;
    // An unknown kind must be refused with the output pointer left untouched, so the null from the
    // line above has to survive.
    EXPECT_EQ(systhread_rwlock_new(&lock, 2), -1);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(systhread_rwlock_new(nullptr, SYSTHREAD_RWLOCK_LITE), -1);

    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0);
    double spin = -1;
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), 0);
    EXPECT_EQ(spin, 0.0);
    EXPECT_EQ(systhread_rwlock_setspintime(lock, 2.5), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), 0);
    EXPECT_EQ(spin, 2.5);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, nullptr), -1);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);

    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_HOST), 0);
    // Spin times belong to the lite kind; the host kind refuses both setting and reading one.
    EXPECT_EQ(systhread_rwlock_setspintime(lock, 2.5), -1);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), -1);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);

    // The listed functions share one signature, which is what lets a single loop pass null to each
    // of them.
    for (auto op : {systhread_rwlock_rdlock, systhread_rwlock_wrlock, systhread_rwlock_free,
                    systhread_lite_rwlock_rdlock, systhread_lite_rwlock_trywrlock,
                    systhread_lite_rwlock_rdunlock})
        EXPECT_EQ(op(nullptr), -1);
}

// The parameter is the kind given to systhread_rwlock_new, so both implementations must pass the
// same tests.
class SysthreadRwlockThreadTest : public ::testing::TestWithParam<long> {};

TEST_P(SysthreadRwlockThreadTest, TryLocksRespectTheOtherSide)
{
    kiv_rwlock lock = nullptr;
    ASSERT_EQ(systhread_rwlock_new(&lock, GetParam()), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    long other_write = 0;
    long other_read = -1;
    // With one reader inside, a writer must be turned away while a second reader is let in. The
    // second reader leaves again at once, since the write lock taken further down would otherwise
    // wait for it.
    on_other_thread([&] {
        other_write = systhread_rwlock_trywrlock(lock);
        other_read = systhread_rwlock_tryrdlock(lock);
        if (other_read == 0)
            systhread_rwlock_rdunlock(lock);
    });
    EXPECT_NE(other_write, 0);
    EXPECT_EQ(other_read, 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);

    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    on_other_thread([&] {
        other_write = systhread_rwlock_trywrlock(lock);
        other_read = systhread_rwlock_tryrdlock(lock);
    });
    EXPECT_NE(other_write, 0);
    EXPECT_NE(other_read, 0);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);
}

// Readers and writers hammer one lock (spin time 0 for the lite kind). The
// test finishing is the point: a reader and a writer that arrive together
// must not wait for each other for ever. Along the way no reader may ever
// see a writer inside, and writers must exclude each other.
TEST_P(SysthreadRwlockThreadTest, ReaderWriterStressFinishesWithExclusion)
{
    constexpr int kReaders = 4;
    constexpr int kWriters = 3;
    constexpr int kRounds = 3000;
    kiv_rwlock lock = nullptr;
    ASSERT_EQ(systhread_rwlock_new(&lock, GetParam()), 0);

    std::atomic<int> readers_inside{0};
    std::atomic<int> writers_inside{0};
    std::atomic<int> faults{0};
    long shared_value = 0;  // written only under the write lock
    std::latch start(kReaders + kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                // A lock call that gives up counts as a fault, so with contention and no spin time
                // set each call is expected to wait until it gets in.
                if (systhread_rwlock_rdlock(lock) != 0) {
                    faults.fetch_add(1);
                    continue;
                }
                readers_inside.fetch_add(1);
                if (writers_inside.load() != 0)
                    faults.fetch_add(1);
                // The volatile copy keeps the compiler from dropping the read, so readers really
                // touch the value that writers change.
                volatile long seen = shared_value;
                (void)seen;
                // Leaves the count before releasing the lock. The other way round, a writer let in
                // straight after the unlock could still see this reader and record a false fault.
                readers_inside.fetch_sub(1);
                systhread_rwlock_rdunlock(lock);
            }
        });
    }
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                if (systhread_rwlock_wrlock(lock) != 0) {
                    faults.fetch_add(1);
                    continue;
                }
                // fetch_add returns the earlier value, so anything but 0 means another writer was
                // already inside.
                if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0)
                    faults.fetch_add(1);
                // Deliberately not atomic: if two writers overlapped, increments could be lost and
                // the total would fall short of 3 * 3000 = 9000.
                ++shared_value;
                writers_inside.fetch_sub(1);
                systhread_rwlock_wrunlock(lock);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(shared_value, static_cast<long>(kWriters) * kRounds);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SysthreadRwlockThreadTest,
                         ::testing::Values(SYSTHREAD_RWLOCK_HOST, SYSTHREAD_RWLOCK_LITE),
                         [](const auto &info) {
                             // The returned text becomes the test's suffix, so a failure shows
                             // which kind of lock it concerns.
                             return info.param == SYSTHREAD_RWLOCK_HOST ? "Host" : "Lite";
                         });

TEST(SysthreadLiteRwlock, ReaderGivesUpOnAWriterThatNeverLeaves)
{
    kiv_rwlock lock = nullptr;
    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0);
    // The spin time is in milliseconds, so a reader blocked by the writer has to keep trying for
    // at least 5000 us before it answers -1.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 5), 0);
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);

    long read = 0;
    long waited_us = 0;
    on_other_thread([&] {
        auto start = Clock::now();
        read = systhread_rwlock_rdlock(lock);
        waited_us = elapsed_us(start);
    });
    EXPECT_EQ(read, -1);
    EXPECT_GE(waited_us, 5000);

    // The reader left the counts as they were: once the writer goes, a
    // writer gets in at once (no reader is counted).
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    long write = -1;
    on_other_thread([&] {
        write = systhread_rwlock_trywrlock(lock);
        if (write == 0)
            systhread_rwlock_wrunlock(lock);
    });
    EXPECT_EQ(write, 0);
    systhread_rwlock_free(lock);
}

TEST(SysthreadLiteRwlock, WriterGivesUpOnAReaderThatNeverLeaves)
{
    kiv_rwlock lock = nullptr;
    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0);
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 5), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);

    long write = 0;
    long read_after = -1;
    on_other_thread([&] {
        // Gives up with -1 once the spin time has passed, because the main thread keeps its read
        // lock throughout.
        write = systhread_rwlock_wrlock(lock);
        // The writer's count was taken back: readers still get in.
        read_after = systhread_rwlock_tryrdlock(lock);
        if (read_after == 0)
            systhread_rwlock_rdunlock(lock);
    });
    EXPECT_EQ(write, -1);
    EXPECT_EQ(read_after, 0);

    // And the writer mutex was released: a writer gets in once readers go.
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    long second = -1;
    // Tried from a new thread after the failed writer's thread has ended. Anything that writer had
    // kept locked would still be held now and would turn this attempt away.
    on_other_thread([&] {
        second = systhread_rwlock_trywrlock(lock);
        if (second == 0)
            systhread_rwlock_wrunlock(lock);
    });
    EXPECT_EQ(second, 0);
    systhread_rwlock_free(lock);
}
