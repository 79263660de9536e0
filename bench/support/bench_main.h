// What the benchmark programs share: the kernel start-up they measure
// against and the run of the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kivbench {

// The start-up steps of the object system and the JSON classes, on the
// calling (main) thread.
void start_kernel();

// Runs the benchmarks the command line selects, through the reporter when
// one is given. The program's exit status.
int run(int argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr);

// As run, with the repetitions of different cases interleaved: scale
// benchmarks compare sizes by their medians, and on a shared machine whose
// speed drifts all the small runs first and the large ones after would
// compare two different machines.
int run_interleaved(int argc, char **argv, benchmark::BenchmarkReporter *reporter);

// One summary line comparing two cases: "text (median of N runs): small.label
// S unit, large.label L unit: ratio L/S (target within target: met)". The
// cases are named as SummaryReporter names them.
struct RatioSummary {
    struct Case {
        std::string name;
        std::string label;
    };
    Case small, large;
    std::string text;
    double target;
};

// The console report, then the program's own summary lines from the times
// it collected. A case's time is its median when it was repeated, else its
// one run; cases are named "BM_name" or "BM_name/args".
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Real, Cpu };
    explicit SummaryReporter(Clock clock = Clock::Real) : clock_(clock) {}

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

protected:
    // Prints the summary once every case has run.
    virtual void summary() = 0;
    // The case's time in its own unit, or 0 when it did not run.
    double time(const std::string &name) const;
    // The ratio's line; nothing when either case did not run.
    void print_ratio(const RatioSummary &r) const;

private:
    struct Time {
        double value;
        const char *unit;
        long runs;
    };
    Clock clock_;
    std::map<std::string, Time> times_;
};

// run_interleaved, ending with a blank line and the ratio lines.
int run_ratios(int argc, char **argv, std::vector<RatioSummary> ratios);

// The cases of a scale benchmark, for BENCHMARK(...)->Apply(scale_cases):
// n = 1,000 and 20,000, kScaleRuns repetitions compared by their medians,
// in microseconds.
constexpr int kScaleRuns = 5;
void scale_cases(benchmark::internal::Benchmark *b);

// run_interleaved, ending with one ratio line (median CPU times) per
// benchmark name, of its cases n = 1,000 and n = 20,000.
int run_scale(int argc, char **argv, std::vector<std::string> names, double target);

} // namespace kivbench
