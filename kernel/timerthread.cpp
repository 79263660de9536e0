// The timer thread and the timer clock.
//
// The thread sleeps on a condition with the global clock mutex, for as long
// as the head of the global clock list is ahead; whoever changes the head
// signals it. When the head is due (or a MIDI packet waits) it asks the
// main-thread pump for a poll, re-checking every millisecond until the poll
// has taken the clock, or in overdrive polls the global scheduler itself.
#include "kernel/sched.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"

namespace {

// The real-time request: the thread needs at most 0.9 ms of every 1 ms,
// finished within 0.99 ms of each period's start.
constexpr uint64_t kRtPeriodNs = 1000000;
constexpr uint64_t kRtRuntimeNs = 900000;
constexpr uint64_t kRtDeadlineNs = 990000;

// FIFO priority when the deadline policy is refused: above the usual
// real-time priorities of audio servers' client threads (up to about 70),
// below the kernel's own interrupt threads (from about 90).
constexpr int kTimerFifoPriority = 80;

// Longest wait with nothing due: an idle system wakes every 5 s.
constexpr double kIdleWaitMs = 5000.0;
// While a clock is due and the pump has not run it, look again this often.
constexpr double kDueRecheckMs = 1.0;
// The smallest interval a preference may set.
constexpr double kMinIntervalMs = 1.0;

constexpr double kNsPerMs = 1.0e6;
// The farthest time, either way, that the timer may be set to: 2^61 ns
// (about 73 years). The clock counts nanoseconds in 64 bits, and two sets
// to opposite ends must still shift it without overflowing.
constexpr double kSettableMs = 2305843009213693952.0 / kNsPerMs;

bool settable(double time)
{
    return std::isfinite(time) && std::fabs(time) <= kSettableMs;
}

// The deadline policy's attributes (the kernel's struct sched_attr, which
// this C library does not declare).
struct kiv_sched_attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

std::atomic<bool> s_clock_started{false};
std::atomic<int64_t> s_start_ns{0};
std::atomic<double> s_current{0.0};
std::atomic<double> s_interval{0.0};

// The thread's state: changed by start and stop, which the application
// calls from one thread at a time (start-up, shutdown, overdrive changes).
kiv_thread s_thread = nullptr;
kiv_cond s_cond = nullptr;        // made on the first start, kept
std::atomic<bool> s_acquired{false};
std::atomic<bool> s_exit{false};
std::atomic<bool> s_service_started{false};
std::atomic<bool> s_running{false};

int64_t host_ns()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void *mactimer_isr(void *)
{
    move_pthread_to_realtime_scheduling_class();
    s_current.store(systimer_gettime(), std::memory_order_relaxed);
    object *global = scheduler_getglobal(nullptr);
    kiv_mutex mutex = scheduler_get_clock_mutex(global);
    kiv_clock **list = scheduler_getclkset(global);
    s_running.store(true);
    systhread_mutex_lock(mutex);
    while (!s_exit.load(std::memory_order_acquire)) {
        bool packet = g_kiv_hooks.sysmidi_haspacket() != 0;
        double now = systimer_gettime();
        double wait = kIdleWaitMs;
        if (*list)
            wait = std::min(wait, (*list)->sorttime - now);
        if (!packet && wait > 0) {
            systhread_cond_timedwait(s_cond, mutex, wait / 1000.0);
            continue;
        }
        s_current.store(now, std::memory_order_relaxed);
        if (sched_overdrive()) {
            systhread_mutex_unlock(mutex);
            systimer_pollaction();
            systhread_mutex_lock(mutex);
        } else {
            g_kiv_hooks.kivapplication_triggerschedpoll();
            systhread_cond_timedwait(s_cond, mutex, kDueRecheckMs / 1000.0);
        }
    }
    systhread_mutex_unlock(mutex);
    s_running.store(false);
    return nullptr;
}

sched_takeover_record *takeover()
{
    return static_cast<sched_takeover_record *>(gensym("__takeover")->thing);
}

} // namespace

extern "C" {

void mactimer_init(void)
{
    if (s_clock_started.load(std::memory_order_acquire))
        return;
    int64_t expected = 0;
    s_start_ns.compare_exchange_strong(expected, host_ns());
    s_clock_started.store(true, std::memory_order_release);
}

double mactimer_gettime(void)
{
    mactimer_init();
    return static_cast<double>(host_ns() - s_start_ns.load(std::memory_order_relaxed)) / kNsPerMs;
}

void mactimer_settime(double time)
{
    if (!settable(time))
        return;
    double shift = (mactimer_gettime() - time) * kNsPerMs;
    s_start_ns.fetch_add(static_cast<int64_t>(shift), std::memory_order_relaxed);
}

void mactimer_signal(void)
{
    if (s_cond)
        systhread_cond_signal(s_cond);
}

void mactimer_start(void)
{
    if (s_acquired.load())
        return;
    mactimer_init();
    if (!s_cond)
        systhread_cond_new(&s_cond, 0);
    if (s_interval.load() == 0.0)
        s_interval.store(kMinIntervalMs);
    s_exit.store(false);
    long err = systhread_create(mactimer_isr, nullptr, 0, 0, 0, &s_thread);
    if (err) {
        s_thread = nullptr;
        error("mactimer thread could not be created: %ld", err);
    }
    s_acquired.store(true);
}

void mactimer_stop(void)
{
    if (!s_acquired.exchange(false))
        return;
    // The request and the signal go under the clock mutex, so the thread
    // cannot miss them between its look at the flag and its wait.
    kiv_mutex mutex = scheduler_get_clock_mutex(scheduler_getglobal(nullptr));
    systhread_mutex_lock(mutex);
    s_exit.store(true, std::memory_order_release);
    mactimer_signal();
    systhread_mutex_unlock(mutex);
    if (s_thread)
        systhread_join(s_thread, nullptr);
    s_exit.store(false);
    s_thread = nullptr;
}

void systimer_start(void)
{
    static std::atomic<bool> bound{false};
    if (!bound.exchange(true))
        gensym("systimer_notifystartiovector")->thing =
            reinterpret_cast<void *>(systimer_notifystartiovector);
    if (s_service_started.exchange(true))
        return;
    mactimer_start();
}

void systimer_stop(void)
{
    if (!s_service_started.exchange(false))
        return;
    mactimer_stop();
}

long systimer_running(void)
{
    return s_running.load() ? 1 : 0;
}

double systimer_gettime(void)
{
    return mactimer_gettime();
}

void systimer_settime(double time)
{
    if (!settable(time))
        return;
    s_current.store(time, std::memory_order_relaxed);
    mactimer_settime(time);
}

double systimer_getcurrenttime(void)
{
    return s_current.load(std::memory_order_relaxed);
}

void systimer_signal(void)
{
    mactimer_signal();
}

void systimer_pollaction(void)
{
    sched_poll(0);
}

void systimer_dosynctakeovertime(double tolerance)
{
    sched_takeover_record *rec = takeover();
    if (!rec)
        return;
    if (std::fabs(systimer_gettime() - rec->time) > tolerance)
        systimer_settime(rec->time);
}

void systimer_takeaction(void)
{
    constexpr double kTakeoverToleranceMs = 100.0;
    sched_takeover_record *rec = takeover();
    if (!rec || !sched_overdrive())
        return;
    systimer_dosynctakeovertime(kTakeoverToleranceMs);
    double time = rec->time;
    sched_takepoll(0, &time);
}

void systimer_notifystartiovector(void)
{
    constexpr double kVectorToleranceMs = 1.0;
    systimer_dosynctakeovertime(kVectorToleranceMs);
}

void systimer_setinterval(double interval)
{
    s_interval.store(std::max(kMinIntervalMs, interval));
}

double systimer_getinterval(void)
{
    return s_interval.load();
}

long systimer_setrealtime_host(void)
{
    kiv_sched_attr attr = {};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_DEADLINE;
    attr.sched_runtime = kRtRuntimeNs;
    attr.sched_deadline = kRtDeadlineNs;
    attr.sched_period = kRtPeriodNs;
    if (syscall(SYS_sched_setattr, 0, &attr, 0) == 0)
        return 0;
    struct sched_param param = {};
    param.sched_priority = kTimerFifoPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return 0;
    return -1;
}

void move_pthread_to_realtime_scheduling_class(void)
{
    if (g_kiv_hooks.systimer_setrealtime() != 0)
        cpost("mactimer: move_pthread_to_realtime_scheduling_class failed!\n");
}

long isr_set(long)
{
    post("isr_set: not supported!");
    return 0;
}

long inisr_set(long)
{
    post("inisr_set: not supported!");
    return 0;
}

} // extern "C"
