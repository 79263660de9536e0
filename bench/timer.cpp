// Timer lateness: 10,000 clocks 1 ms apart on the global scheduler, served
// by the timer thread (normal mode: it asks the main-thread pump, which
// polls), each measuring the timer time inside its function minus its own
// time. The same figures for a plain clock_nanosleep loop with absolute
// deadlines on the same thread show what the machine allows. Target: the
// median within twice the plain loop's.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"

// The tests' pump, built into this program (it needs no test framework).
#include "../tests/support/test_pump.cpp"
#include "kernel/hooks.h"

namespace {

constexpr int kClocks = 10000;
constexpr double kSpacingMs = 1.0;
// Room to set every clock before the first is due.
constexpr double kLeadMs = 500.0;

struct Figures {
    double median_us = 0, p99_us = 0;
};
Figures g_timer, g_plain;
int g_timer_policy = -1;

Figures summarise(std::vector<double> lateness_us)
{
    std::sort(lateness_us.begin(), lateness_us.end());
    Figures f;
    f.median_us = lateness_us[lateness_us.size() / 2];
    f.p99_us = lateness_us[lateness_us.size() * 99 / 100];
    return f;
}

struct Probe {
    double when;
    std::vector<double> *lateness_us;
};

void probe_fire(Probe *p)
{
    p->lateness_us->push_back((systimer_gettime() - p->when) * 1000.0);
}

long recording_realtime()
{
    long r = systimer_setrealtime_host();
    g_timer_policy = sched_getscheduler(0);
    return r;
}

void BM_TimerThreadLateness(benchmark::State &state)
{
    for (auto _ : state) {
        kivtest::TestPump pump;
        g_kiv_hooks.systimer_setrealtime = recording_realtime;
        sched_start();
        std::vector<double> lateness_us;
        lateness_us.reserve(kClocks);
        std::vector<Probe> probes(kClocks);
        std::vector<kiv_clock *> clocks(kClocks);
        double first = systimer_gettime() + kLeadMs;
        for (int i = 0; i < kClocks; ++i) {
            probes[i] = {first + i * kSpacingMs, &lateness_us};
            clocks[i] = clock_new_withscheduler(
                &probes[i], kiv::as_method(probe_fire), nullptr);
            clock_fset(clocks[i], probes[i].when);
        }
        pump.run_until([&] { return lateness_us.size() == static_cast<size_t>(kClocks); },
                       std::chrono::milliseconds(static_cast<long>(kLeadMs + kClocks * kSpacingMs) + 5000));
        sched_close();
        for (kiv_clock *c : clocks)
            clock_free(c);
        if (lateness_us.size() != static_cast<size_t>(kClocks)) {
            state.SkipWithError("not every clock fired");
            return;
        }
        g_timer = summarise(lateness_us);
    }
    state.counters["median_us"] = g_timer.median_us;
    state.counters["p99_us"] = g_timer.p99_us;
}
BENCHMARK(BM_TimerThreadLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainNanosleepLateness(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<double> lateness_us;
        lateness_us.reserve(kClocks);
        struct timespec start;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        auto ns = [](const struct timespec &t) {
            return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
        };
        double first = ns(start) + kLeadMs * 1e6;
        for (int i = 0; i < kClocks; ++i) {
            double deadline = first + i * kSpacingMs * 1e6;
            struct timespec d;
            d.tv_sec = static_cast<time_t>(deadline / 1e9);
            d.tv_nsec = static_cast<long>(deadline - static_cast<double>(d.tv_sec) * 1e9);
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) != 0) {
            }
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            lateness_us.push_back((ns(now) - deadline) / 1000.0);
        }
        g_plain = summarise(lateness_us);
    }
    state.counters["median_us"] = g_plain.median_us;
    state.counters["p99_us"] = g_plain.p99_us;
}
BENCHMARK(BM_PlainNanosleepLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void start_kernel()
{
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    defer_init();
    obex_init();
    charset_init();
    eventcontext_startup();
    sched_init();
}

const char *policy_name(int policy)
{
    switch (policy) {
    case SCHED_DEADLINE:
        return "deadline";
    case SCHED_FIFO:
        return "fifo";
    case SCHED_OTHER:
        return "normal";
    default:
        return "?";
    }
}

} // namespace

int main(int argc, char **argv)
{
    start_kernel();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("timer lateness over %d clocks, 1 ms apart (timer thread policy: %s)\n", kClocks,
                policy_name(g_timer_policy));
    std::printf("  timer thread + pump: median %8.1f us   p99 %8.1f us\n", g_timer.median_us,
                g_timer.p99_us);
    std::printf("  clock_nanosleep:     median %8.1f us   p99 %8.1f us\n", g_plain.median_us,
                g_plain.p99_us);
    if (g_plain.median_us > 0)
        std::printf("  median ratio %.2f (target: within 2)\n", g_timer.median_us / g_plain.median_us);
    return 0;
}
