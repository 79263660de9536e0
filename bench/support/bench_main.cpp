#include "bench_main.h"

#include <cstdio>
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
        if (!one && !median)
            continue;
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty())
            name += "/" + r.run_name.args;
        // Repetitions report each run and then their median: the median
        // comes last and stays.
        times_[name] = clock_ == Clock::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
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
    return f == times_.end() ? 0.0 : f->second;
}

void SummaryReporter::print_scale(const char *name, int runs, double target) const
{
    const std::string base = name;
    const double small = time(base + "/1000"), large = time(base + "/20000");
    if (small <= 0 || large <= 0)
        return;
    const double ratio = large / small;
    std::printf("%s (median %s of %d runs): n=1000 %.1f us, n=20000 %.1f us, "
                "ratio %.2f (target within %g: %s)\n",
                base.rfind("BM_", 0) == 0 ? name + 3 : name, clock_ == Clock::Cpu ? "CPU" : "real",
                runs, small, large, ratio, target, ratio <= target ? "met" : "MISSED");
}

void scale_cases(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)
        ->Arg(20000)
        ->Repetitions(kScaleRuns)
        ->DisplayAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

namespace {

class ScaleReporter : public SummaryReporter {
public:
    ScaleReporter(std::vector<std::string> names, double target)
        : SummaryReporter(Clock::Cpu), names_(std::move(names)), target_(target)
    {
    }

protected:
    void summary() override
    {
        for (const std::string &name : names_)
            print_scale(name.c_str(), kScaleRuns, target_);
    }

private:
    std::vector<std::string> names_;
    double target_;
};

} // namespace

int run_scale(int argc, char **argv, std::vector<std::string> names, double target)
{
    ScaleReporter reporter(std::move(names), target);
    return run_interleaved(argc, argv, &reporter);
}

} // namespace kivbench
