// Growth with size: reading one JSON object of 10,000 and of 400,000 keys
// into a dictionary, and making 100,000 and 3,000,000 new symbols. The
// summary prints the cost per key and per symbol of each size and the
// ratio of the larger to the smaller (target: within 3 times).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "kiv.h"

namespace {

// Text of one flat object whose names are all different, so that the entry count must equal keys.
// For 2 keys it is {"scale_key_0":0,"scale_key_1":1}.
std::string object_of(long keys)
{
    std::string s = "{";
    for (long i = 0; i < keys; i++) {
        if (i)
            s += ",";
        s += "\"scale_key_" + std::to_string(i) + "\":" + std::to_string(i);
    }
    s += "}";
    return s;
}

// The text and the reader are made before the loop, which leaves the parse call alone between the
// two clock readings.
void BM_read_object(benchmark::State &state)
{
    const long keys = state.range(0);
    const std::string text = object_of(keys);
    _jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a;
        const auto t0 = std::chrono::steady_clock::now();
        long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &a);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (err != 0 || a.type != A_OBJ) {
            state.SkipWithError("parse failed");
            break;
        }
        // A repeated or dropped key would make the timing meaningless, so the count is checked.
        // There is no break on failure, because the object must still be freed below.
        if (dictionary_getentrycount(reinterpret_cast<_dictionary *>(a.value.obj)) != keys)
            state.SkipWithError("keys lost");
        object_free(a.value.obj);  // not timed
    }
    object_free(r);
    state.SetItemsProcessed(state.iterations() * keys);
}

// Each run makes names no earlier run made.
void BM_new_symbols(benchmark::State &state)
{
    // Static, so that it goes on counting across both sizes: if the small case used scale_sym_0_,
    // the large one gets scale_sym_1_ and meets none of its names.
    static int round = 0;
    const long count = state.range(0);
    for (auto _ : state) {
        const std::string prefix = "scale_sym_" + std::to_string(round++) + "_";
        std::string name;
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < count; i++) {
            // Building the name is inside the timed span; refilling one string keeps its buffer,
            // so that allocation adds little to the figure.
            name.assign(prefix);
            name += std::to_string(i);
            benchmark::DoNotOptimize(gensym(name.c_str()));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// UseManualTime makes the library take the time given to SetIterationTime. The smaller size must
// stay first, since Finalize tells the two apart by their order alone.
BENCHMARK(BM_read_object)->Arg(10000)->Arg(400000)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_new_symbols)->Arg(100000)->Arg(3000000)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Prints nanoseconds per item of each size and the ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // The rate turned round gives the cost: 2,000,000 items per second is 500 ns per item.
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && it->second > 0)
                per_item_[r.run_name.function_name].push_back(1e9 / it->second);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const auto &[name, ns] : per_item_) {
            // A filtered or failed case leaves fewer than two values, and then there is no ratio
            // to print.
            if (ns.size() != 2)
                continue;
            std::printf("%-16s small %8.1f ns/item   large %8.1f ns/item   ratio %5.2f%s\n",
                        name.c_str(), ns[0], ns[1], ns[1] / ns[0],
                        ns[1] / ns[0] <= 3.0 ? "" : "  MISSED (target 3)");
        }
    }

private:
    std::map<std::string, std::vector<double>> per_item_;
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
