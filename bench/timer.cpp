// Timer lateness: 10,000 clocks 1 ms apart on the global scheduler, served
// by the timer thread (normal mode: it asks the main-thread pump, which
// polls), each measuring the timer time inside its function minus its own
// time. The same figures for a plain clock_nanosleep loop with absolute
// deadlines on the same thread show what the machine allows. Target: the
// median within twice the plain loop's.
//
// The same clocks again while four threads post to the console without
// pause: the posts go through the console's ring and its drains on the main
// thread, which serves the clocks too. Target: the 99th percentile within
// twice the quiet run's, in the same run.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/startup.h"
#include "kernel/method_cast.h"
#include "kiv.h"

// The tests' pump and sandbox, built into this program (they need no test
// framework): the start-up table reads and writes the user's folders.
#include "../tests/support/sandbox.cpp"
#include "../tests/support/test_pump.cpp"
#include "kernel/hooks.h"

namespace {

constexpr int kClocks = 10000;
constexpr double kSpacingMs = 1.0;
// Room to set every clock before the first is due.
constexpr double kLeadMs = 500.0;
// The posting threads of the loaded run.
constexpr int kPosters = 4;

struct Figures {
    double median_us = 0, p99_us = 0;
};
Figures g_timer, g_posting, g_plain;
int g_timer_policy = -1;
long g_posts = 0;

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

// Sets the clocks, serves them through the pump until all have fired and
// stores the figures in *out. False when a clock did not fire.
bool measure(Figures *out)
{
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
        clocks[i] = clock_new_withscheduler(&probes[i], kiv::as_method(probe_fire), nullptr);
        clock_fset(clocks[i], probes[i].when);
    }
    pump.run_until([&] { return lateness_us.size() == static_cast<size_t>(kClocks); },
                   std::chrono::milliseconds(static_cast<long>(kLeadMs + kClocks * kSpacingMs) +
                                             5000));
    sched_close();
    for (kiv_clock *c : clocks)
        clock_free(c);
    // What the posts left queued becomes rows now, outside the measurement.
    pump.drain();
    if (lateness_us.size() != static_cast<size_t>(kClocks))
        return false;
    *out = summarise(lateness_us);
    return true;
}

void BM_TimerThreadLateness(benchmark::State &state)
{
    for (auto _ : state) {
        if (!measure(&g_timer)) {
            state.SkipWithError("not every clock fired");
            return;
        }
    }
    state.counters["median_us"] = g_timer.median_us;
    state.counters["p99_us"] = g_timer.p99_us;
}
BENCHMARK(BM_TimerThreadLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TimerThreadLatenessWhilePosting(benchmark::State &state)
{
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> posts{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < kPosters; ++t) {
            posters.emplace_back([&, t] {
                long n = 0;
                while (!stop.load(std::memory_order_relaxed))
                    post("poster %d line %ld", t, n++);
                posts += n;
            });
        }
        const bool fired = measure(&g_posting);
        stop = true;
        for (auto &p : posters)
            p.join();
        g_posts = posts.load();
        if (!fired) {
            state.SkipWithError("not every clock fired");
            return;
        }
    }
    state.counters["median_us"] = g_posting.median_us;
    state.counters["p99_us"] = g_posting.p99_us;
    state.counters["posts"] = double(g_posts);
}
BENCHMARK(BM_TimerThreadLatenessWhilePosting)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// The application's start-up table without the application-only steps, as
// the test programs run it: it makes the console (step 57) and installs its
// posting sink, so posts travel the ring as in Kiv.
void start_kernel()
{
    kivtest::sandbox();
    kiv_startup_withoutapp();
    // Without a display the console mirrors every row to standard error;
    // the ring and its drains are what is measured, not the terminal.
    jkivwindow_setmirror(0);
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
    std::printf("  while %d threads post: median %8.1f us   p99 %8.1f us   (%ld posts)\n",
                kPosters, g_posting.median_us, g_posting.p99_us, g_posts);
    if (g_timer.p99_us > 0)
        std::printf("  p99 ratio posting/quiet %.2f (target: within 2)\n",
                    g_posting.p99_us / g_timer.p99_us);
    return 0;
}
