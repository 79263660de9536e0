// Event contexts are opened around every clock, queue element and audio or
// MIDI callback, so beginning and ending one must cost no allocation while
// the pool has records. Measured: a begin/end pair (pool record) on 1 and 8
// threads, a pair with the pool exhausted (allocated records), and, as the
// yardstick, a malloc/free pair of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kernel/eventcontext.h"

namespace {

void BM_BeginEndPool(benchmark::State &state)
{
    for (auto _ : state) {
        eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_SCHEDULER, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(ec);
        eventcontext_end();
    }
}
BENCHMARK(BM_BeginEndPool)->Threads(1)->Threads(8);

void BM_BeginEndPoolExhausted(benchmark::State &state)
{
    std::vector<eventcontext *> held;
    for (int i = 0; i < EVENTCONTEXT_POOLSIZE; ++i)
        held.push_back(eventcontext_new(EVENTCONTEXT_CLASS_AUDIO, 0, nullptr, nullptr));
    for (auto _ : state) {
        eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_SCHEDULER, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(ec);
        eventcontext_end();
    }
    for (eventcontext *ec : held)
        eventcontext_free(ec);
}
BENCHMARK(BM_BeginEndPoolExhausted);

void BM_MallocFreeYardstick(benchmark::State &state)
{
    for (auto _ : state) {
        void *p = std::malloc(sizeof(eventcontext));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFreeYardstick)->Threads(1)->Threads(8);

} // namespace

BENCHMARK_MAIN();
