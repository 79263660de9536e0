// Transport events: installing n regular events at random ticks on a
// running transport and dispatching them all by running its scheduler, per
// event, for n = 10 and n = 10,000. Every iteration handles 10,000 events
// (1,000 rounds of 10, or one of 10,000), so the two times compare per
// event. Installation finds its place through the lists' ordered index:
// target, the 10,000-event case within 3 times the 10-event one of the
// same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "app_start.h"
#include "bench_main.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "params/itm.h"

namespace {

constexpr long kEventsPerIteration = 10000;
// Ticks between events on average: at tempo 125 a tick is a millisecond,
// so a round spans n * kSpacing ms of scheduler time.
constexpr double kSpacing = 4;

struct Counter {
    object ob;
    long runs;
};

kivclass *counter_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("itmbench_counter", nullptr, nullptr, sizeof(Counter), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void counter_fire(Counter *c)
{
    c->runs++;
}

void BM_InstallAndDispatch(benchmark::State &state)
{
    const long n = state.range(0);
    object *sched = scheduler_new();
    scheduler_is_run_by_pluginterface(sched);
    double now = 1000;
    scheduler_settime(sched, now);
    object *previous = scheduler_set(sched);
    itm *x = itm_getnamed(gensym("itmbench"), sched, nullptr, 1);
    if (!x) {
        state.SkipWithError("no transport");
        return;
    }
    object_attr_setfloat(&x->ob, gensym("tempo"), 125);
    itm_resume(x);

    auto *counter = reinterpret_cast<Counter *>(object_alloc(counter_class()));
    std::vector<itmclock *> clocks;
    for (long i = 0; i < n; i++)
        clocks.push_back(itmclock_new(&counter->ob, nullptr, kiv::as_method(counter_fire), 0, 0));
    std::mt19937 random(2503);
    std::uniform_real_distribution<double> tick(1, n * kSpacing);
    const long rounds = kEventsPerIteration / n;

    for (auto _ : state) {
        for (long r = 0; r < rounds; r++) {
            const double base = itm_getticks(x);
            for (itmclock *c : clocks)
                itmclock_set(c, x, nullptr, base + tick(random));
            const long expected = counter->runs + n;
            now += n * kSpacing + 10;
            // Each run dispatches at most a wake-up's worth; a run that
            // dispatches nothing means the events never came due.
            for (long before = -1; counter->runs < expected && counter->runs != before;) {
                before = counter->runs;
                scheduler_run(sched, now);
            }
            if (counter->runs < expected) {
                state.SkipWithError("the events did not come due");
                break;
            }
        }
    }
    state.counters["events"] = benchmark::Counter(static_cast<double>(kEventsPerIteration),
                                                  benchmark::Counter::kIsIterationInvariantRate);

    for (itmclock *c : clocks)
        object_free(c);
    object_free(counter);
    object_free(x);
    scheduler_set(previous);
    object_free(sched);
}
BENCHMARK(BM_InstallAndDispatch)
    ->Arg(10)
    ->Arg(10000)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    return kivbench::run_ratios(
        argc, argv,
        {{{"BM_InstallAndDispatch/10", "n=10"},
          {"BM_InstallAndDispatch/10000", "n=10,000"},
          "installing and dispatching regular events, per event",
          3}});
}
