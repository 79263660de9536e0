#include "bench_main.h"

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

} // namespace kivbench
