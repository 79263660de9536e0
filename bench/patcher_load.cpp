// Loading and saving generated patchers of n boxes with two cords per box,
// n = 1,000, 5,000 and 20,000: the JSON text is read by the loader's buffer
// path (parse, then the patcher, its boxes and cords), and saved as the
// patcher's dictionary written to JSON text (what a save writes to its
// file). Parsing the same text into dictionaries alone is measured beside.
// The summary prints the ratios the targets name, from the medians of
// repeated runs: the 20,000 load within 20 times the 1,000 load, the 1,000
// load under 2 times its parse, the 20,000 save within 20 times the 1,000
// save.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "patcher_text.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/jpatcher_load.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

void BM_parse(benchmark::State &state)
{
    const std::string &text = kivbench::patcher_text(state.range(0));
    for (auto _ : state) {
        _jsonreader *reader = jsonreader_new();
        atom parsed{};
        jsonreader_parse_len(reader, text.c_str(), static_cast<long>(text.size()), &parsed);
        if (parsed.type == A_OBJ)
            object_free(parsed.value.obj);
        object_free(reinterpret_cast<object *>(reader));
    }
}

void BM_load(benchmark::State &state)
{
    kivbench::setup_load_classes();
    const std::string &text = kivbench::patcher_text(state.range(0));
    for (auto _ : state) {
        object *p = jpatcher_load_frombuffer("bench.kivpat", 0, text.c_str(),
                                             static_cast<long>(text.size()), 0, nullptr);
        state.PauseTiming();
        if (!p || jpatcher_getlinecount(reinterpret_cast<_jpatcher *>(p)) != 2 * state.range(0))
            state.SkipWithError("the patcher did not load whole");
        object_free(p);
        state.ResumeTiming();
    }
}

void BM_save(benchmark::State &state)
{
    kivbench::setup_load_classes();
    const std::string &text = kivbench::patcher_text(state.range(0));
    object *p = jpatcher_load_frombuffer("bench.kivpat", 0, text.c_str(),
                                         static_cast<long>(text.size()), 0, nullptr);
    for (auto _ : state) {
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(reinterpret_cast<_jpatcher *>(p), d);
        _jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        kiv_handle out = nullptr;
        jsonwriter_getoutput(w, &out);
        benchmark::DoNotOptimize(out);
        object_free(reinterpret_cast<object *>(w));
        object_free(d);
    }
    object_free(p);
}

// Repetitions of each case, compared by their medians: the large sizes run
// one iteration at a time, and a single one measures a cold first pass
// (fresh memory, new symbols) plus whatever else the machine was doing.
constexpr int kRuns = 5;
BENCHMARK(BM_parse)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Compares median CPU times: the machine may be shared, and waiting for a
// core is not work done.
class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    void summary() override
    {
        const double p1 = time("BM_parse/1000"), l1 = time("BM_load/1000"),
                     l20 = time("BM_load/20000"), s1 = time("BM_save/1000"),
                     s20 = time("BM_save/20000");
        auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        if (p1 > 0 && l1 > 0 && s1 > 0)
            std::printf("\npatcher load (median CPU of %d runs): load 1000 %.2f ms, "
                        "20000 %.2f ms; parse 1000 %.2f ms; save 1000 %.2f ms, 20000 %.2f ms\n"
                        "  load 20000/1000 %.2f (target within 20: %s)\n"
                        "  load/parse at 1000 %.2f (target under 2: %s)\n"
                        "  save 20000/1000 %.2f (target within 20: %s)\n",
                        kRuns, l1, l20, p1, s1, s20, l20 / l1, verdict(l20 / l1 <= 20), l1 / p1,
                        verdict(l1 / p1 < 2), s20 / s1, verdict(s20 / s1 <= 20));
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
