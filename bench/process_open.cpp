// The whole program as a user starts it: `kiv file.kivpat` without a
// display, timed from its start to the first console row (the patcher's
// loadbang printing "bang", which a headless Kiv also writes to standard
// error), its peak resident memory read from the process then. The files
// are those of the in-process load benchmark (n "+ 0" object boxes, about
// two cords a box), n = 0 (only the loadbang and its print), 1,000 and
// 20,000. Beside them, the floor of any start-up: a program of the same
// tree that starts the toolkit's message loop and ends at its first
// callback. The summary prints the medians of repeated runs against the
// targets: the 20,000 load within 20 times the 1,000 one, at most 2 KB
// of peak memory a box over the empty patcher's, and the empty patcher's
// first row within 2 times the floor.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"
#include "patcher_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

// A guard against a hang, not a target: past it the run is an error.
constexpr int kHangGuardMs = 300 * 1000;

struct Outcome {
    double seconds = 0;  // start to the awaited text on standard error
    long peak_kb = 0;    // the process's peak resident memory when the text came
    std::string error;
};

// The peak resident memory of a running process ("VmHWM"), 0 when unknown.
long peak_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts the program (DISPLAY removed from its environment: headless),
// waits until its standard error holds text, then ends it with SIGTERM
// (Kiv's whole shutdown runs) and reads its peak memory.
Outcome run_until(const std::vector<std::string> &args, const std::string &text)
{
    Outcome out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        out.error = "no pipe";
        return out;
    }
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        out.error = "cannot start " + args[0];
        return out;
    }
    std::string seen;
    bool found = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (waited.count() > kHangGuardMs || poll(&p, 1, 1000) < 0)
            break;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(text) != std::string::npos) {
            found = true;
            break;
        }
    }
    out.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The program's own high-water mark: the ended process's rusage would
    // also count this one's memory, which a spawned child starts out with.
    out.peak_kb = peak_kb(pid);
    kill(pid, SIGTERM);
    // Drained so that a shutdown writing rows cannot block on a full pipe.
    char sink[4096];
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!found)
        out.error = args[0] + " wrote no \"" + text + "\"; it wrote: " + seen.substr(0, 300);
    return out;
}

// The peak memory of each case's runs, for the summary's medians.
std::map<std::string, std::vector<long>> s_peaks;

void record(benchmark::State &state, const std::string &name, const Outcome &o)
{
    if (!o.error.empty()) {
        state.SkipWithError(o.error.c_str());
        return;
    }
    state.SetIterationTime(o.seconds);
    s_peaks[name].push_back(o.peak_kb);
    state.counters["peak_kb"] = static_cast<double>(o.peak_kb);
}

// The program started: this tree's, unless KIV_BENCH_EXECUTABLE names
// another build to compare with.
std::string executable()
{
    const char *other = std::getenv("KIV_BENCH_EXECUTABLE");
    return other && *other ? other : KIV_EXECUTABLE;
}

void BM_process_open(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string file = kivbench::plus_patcher_file(kivbench::scratch_folder(), n);
    for (auto _ : state) {
        record(state, "BM_process_open/" + std::to_string(n),
               run_until({executable(), file}, "bang"));
        if (state.error_occurred())
            break;
    }
}

void BM_loop_baseline(benchmark::State &state)
{
    for (auto _ : state) {
        record(state, "BM_loop_baseline", run_until({KIV_LOOP_BASELINE}, "first callback"));
        if (state.error_occurred())
            break;
    }
}

constexpr int kRuns = 5;
BENCHMARK(BM_loop_baseline)->Iterations(1)->Repetitions(kRuns)->UseManualTime()
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_process_open)->Arg(0)->Arg(1000)->Arg(20000)->Iterations(1)
    ->Repetitions(kRuns)->UseManualTime()->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

long median(std::vector<long> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall-clock medians: a start-up is waited for as a whole, its children and
// its idle waits included.
class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        const double base = time("BM_loop_baseline"), empty = time("BM_process_open/0"),
                     small = time("BM_process_open/1000"),
                     large = time("BM_process_open/20000");
        const long m0 = median(s_peaks["BM_process_open/0"]),
                   m20 = median(s_peaks["BM_process_open/20000"]);
        std::printf("\nwhole process (median of %d runs):\n", kRuns);
        if (base > 0 && empty > 0)
            std::printf("  start-up to the first row of an empty patcher %.1f ms, message-loop "
                        "floor %.1f ms, ratio %.2f (target within 2: %s)\n",
                        empty, base, empty / base, verdict(empty / base <= 2));
        if (small > 0 && large > 0)
            std::printf("  load to the first row: n=1000 %.1f ms, n=20000 %.1f ms, ratio %.2f "
                        "(target within 20: %s)\n",
                        small, large, large / small, verdict(large / small <= 20));
        if (m0 > 0 && m20 > 0) {
            const double per_box = (m20 - m0) * 1024.0 / 20000;
            std::printf("  peak memory: empty %ld KB, n=20000 %ld KB, %.0f bytes a box "
                        "(target at most 2048: %s)\n",
                        m0, m20, per_box, verdict(per_box <= 2048));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // A scratch home for the started programs (their preferences, support
    // folders and temporary files), removed at the end.
    kivbench::start_application();
    for (long n : {0L, 1000L, 20000L})
        if (kivbench::plus_patcher_file(kivbench::scratch_folder(), n).empty())
            return 1;
    SummaryReporter reporter;
    return kivbench::run_interleaved(argc, argv, &reporter);
}
