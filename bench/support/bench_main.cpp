/*
 * Starts the kernel, runs the registered benchmarks and turns their times into ratio lines.
 * ReportRuns files each case's time under its name while the library runs, and Finalize then calls
 * summary(), which looks the times up by the same names. run_ratios and run_scale differ in who
 * builds the ratio list and in the clock compared; both go through run_interleaved and so through
 * run.
 */
#include "bench_main.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kiv.h"

namespace kivbench {

void start_kernel()
{
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    obex_init();
    jsonreader_initclass();
    jsonwriter_initclass();
}

int run(int argc, char **argv, benchmark::BenchmarkReporter *reporter)
{
    // Initialize takes the flags it knows out of argv and lowers argc, so whatever is left over is
    // an unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (reporter)
        benchmark::RunSpecifiedBenchmarks(reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int run_interleaved(int argc, char **argv, benchmark::BenchmarkReporter *reporter)
{
    // First, so that the command line can still turn it off.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Works on a copy, as the caller's array has no room for another entry. {prog, --x} becomes
    // {prog, interleave, --x, null}, and the count passed on is 3, without the closing null.
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
    args.push_back(nullptr);
    return run(static_cast<int>(args.size() - 1), args.data(), reporter);
}

void SummaryReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
        if (r.error_occurred)
            continue;
        const bool one = r.run_type == Run::RT_Iteration && r.iterations > 0;
        const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        // Means, deviations and other aggregates are dropped, or they would overwrite the median
        // under the same name.
        if (!one && !median)
            continue;
        // Built from the function name and arguments only, such as BM_paint/50, so that a
        // repetition count in the full name cannot spoil the lookup.
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty())
            name += "/" + r.run_name.args;
        // Repetitions report each run and then their median: the median
        // comes last and stays.
        times_[name] = {clock_ == Clock::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime(),
                        benchmark::GetTimeUnitString(r.time_unit), long(r.repetitions)};
    }
}

void SummaryReporter::Finalize()
{
    ConsoleReporter::Finalize();
    summary();
}

double SummaryReporter::time(const std::string &name) const
{
    auto f = times_.find(name);
    return f == times_.end() ? 0.0 : f->second.value;
}

namespace {

// A time with enough digits for a time below ten to compare.
std::string figure(double t)
{
    char text[32];
    // 9.5 prints as 9.500 and 12.34 as 12.3.
    std::snprintf(text, sizeof text, t < 10 ? "%.3f" : "%.1f", t);
    return text;
}

} // namespace

void SummaryReporter::print_ratio(const RatioSummary &r) const
{
    auto s = times_.find(r.small.name), l = times_.find(r.large.name);
    // Besides cases that did not run, this keeps a zero time out of the division below.
    if (s == times_.end() || l == times_.end() || s->second.value <= 0 || l->second.value <= 0)
        return;
    const Time &small = s->second, &large = l->second;
    // Both cases must use the same time unit, since the plain values are divided: 2 and 50 give
    // 25, which misses a target of 20.
    const double ratio = large.value / small.value;
    std::string runs;
    if (small.runs > 1)
        runs = " (median " + std::string(clock_ == Clock::Cpu ? "CPU " : "") + "of " +
               std::to_string(small.runs) + " runs)";
    else if (clock_ == Clock::Cpu)
        runs = " (CPU)";
    std::printf("%s%s: %s %s %s, %s %s %s: ratio %.2f (target within %g: %s)\n", r.text.c_str(),
                runs.c_str(), r.small.label.c_str(), figure(small.value).c_str(), small.unit,
                r.large.label.c_str(), figure(large.value).c_str(), large.unit, ratio, r.target,
                ratio <= r.target ? "met" : "MISSED");
}

// The two sizes are spelled out again in the names run_scale looks up; change them together. Work
// that grows in line with n gives a ratio near 20.
void scale_cases(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)
        ->Arg(20000)
        ->Repetitions(kScaleRuns)
        ->DisplayAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

namespace {

class RatioReporter : public SummaryReporter {
public:
    RatioReporter(std::vector<RatioSummary> ratios, Clock clock)
        : SummaryReporter(clock), ratios_(std::move(ratios))
    {
    }

protected:
    void summary() override
    {
        std::printf("\n");
        for (const RatioSummary &r : ratios_)
            print_ratio(r);
    }

private:
    std::vector<RatioSummary> ratios_;
};

} // namespace

int run_ratios(int argc, char **argv, std::vector<RatioSummary> ratios)
{
    RatioReporter reporter(std::move(ratios), SummaryReporter::Clock::Real);
    return run_interleaved(argc, argv, &reporter);
}

int run_scale(int argc, char **argv, std::vector<std::string> names, double target)
{
    std::vector<RatioSummary> ratios;
    // For BM_foo this compares BM_foo/1000 with BM_foo/20000 under the text "foo".
    for (const std::string &name : names)
        ratios.push_back({{name + "/1000", "n=1000"},
                          {name + "/20000", "n=20000"},
                          name.rfind("BM_", 0) == 0 ? name.substr(3) : name,
                          target});
    RatioReporter reporter(std::move(ratios), SummaryReporter::Clock::Cpu);
    return run_interleaved(argc, argv, &reporter);
}

} // namespace kivbench
