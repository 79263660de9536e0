// What the benchmark programs share: the kernel start-up they measure
// against and the run of the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

namespace kivbench {

// The start-up steps of the object system and the JSON classes, on the
// calling (main) thread.
void start_kernel();

// Runs the benchmarks the command line selects, through the reporter when
// one is given. The program's exit status.
int run(int argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr);

} // namespace kivbench
