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
    // One summary line for a benchmark run at n = 1,000 and 20,000 in
    // microseconds ("BM_name/1000", "BM_name/20000"): both medians of the
    // runs and their ratio against the target. Nothing when either did not
    // run.
    void print_scale(const char *name, int runs, double target) const;

private:
    Clock clock_;
    std::map<std::string, double> times_;
};

// The cases of a scale benchmark, for BENCHMARK(...)->Apply(scale_cases):
// n = 1,000 and 20,000, kScaleRuns repetitions compared by their medians,
// in microseconds.
constexpr int kScaleRuns = 5;
void scale_cases(benchmark::internal::Benchmark *b);

// run_interleaved, ending with one print_scale line (median CPU times) per
// benchmark name.
int run_scale(int argc, char **argv, std::vector<std::string> names, double target);

} // namespace kivbench
