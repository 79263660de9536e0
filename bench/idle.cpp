// An idle Kiv, the whole program as a user leaves it: started on a patcher
// file (its loadbang prints "bang"), left alone for 20 s with no input and
// no clock set, measured from outside through /proc: the main thread's
// wake-ups a second (its context switches: each return from its wait is
// one) and the process's CPU time, all threads, as a share of one core.
// Three cases in the same run: Kiv without a display (headless), Kiv on a
// virtual display of its own (tests/support/xvfb-session) with the console
// and the patcher's window open, and `pd -nogui` when it is installed, for
// comparison. Targets: the windowed Kiv at most 10 main-thread wake-ups a
// second and at most 0.2% of a core above the headless one.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// The quiet span measured, as the figures it is compared with were taken.
constexpr int kIdleSeconds = 20;
// Left to start-up after its first row before measuring: windows settling
// with the manager's answers, the first paints, deferred start-up work.
constexpr int kSettleSeconds = 5;
// A guard against a hang while waiting for start-up, not a target.
constexpr int kStartGuardSeconds = 300;

struct Sample {
    long switches = 0; // the main thread's context switches so far
    double cpu = 0;    // the process's CPU seconds so far, every thread
    bool read = false;
};

long status_field(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

Sample sample(pid_t pid)
{
    Sample s;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    const long voluntary = status_field(task + "/status", "voluntary_ctxt_switches:");
    const long forced = status_field(task + "/status", "nonvoluntary_ctxt_switches:");
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is the 3rd
    // field, utime and stime the 14th and 15th.
    const size_t close = text.rfind(')');
    if (voluntary < 0 || forced < 0 || close == std::string::npos)
        return s;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14)
            utime = std::strtol(field.c_str(), nullptr, 10);
        if (i == 15) {
            stime = std::strtol(field.c_str(), nullptr, 10);
            break;
        }
    }
    s.switches = voluntary + forced;
    s.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    s.read = true;
    return s;
}

struct Figures {
    double wakeups = 0; // main-thread wake-ups a second
    double cpu = 0;     // percent of one core
    std::string error;
};

bool have(const std::string &tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts the command in a process group of its own, standard error into a
// pipe. The process whose figures count writes its own id to pidfile (the
// windowed case starts Kiv through the display starter).
struct Run {
    pid_t group = -1;
    int err = -1;
};

Run spawn(const std::vector<std::string> &args, bool display)
{
    Run run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (display || std::string(*e).rfind("DISPLAY=", 0) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return run;
    }
    run.group = pid;
    run.err = fds[0];
    return run;
}

// Reads standard error until it holds the text; false on its end or the
// guard.
bool wait_for(int fd, const std::string &text, std::string &seen)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kStartGuardSeconds)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0)
            return false;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Standard error keeps being read on a thread of its own while the
// process idles, so that rows it writes never block it on a full pipe.
Figures measure(const std::vector<std::string> &args, bool display, const std::string &ready,
                const std::string &pidfile)
{
    Figures f;
    Run run = spawn(args, display);
    if (run.group <= 0) {
        f.error = "cannot start " + args[0];
        return f;
    }
    std::string seen;
    const bool started = wait_for(run.err, ready, seen);
    std::thread drain([fd = run.err] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {
        }
    });
    pid_t pid = run.group;
    if (!pidfile.empty()) {
        // A failed read leaves 0, which kill would take as this process's
        // own group.
        std::ifstream in(pidfile);
        long read = 0;
        pid = (in >> read) && read > 0 ? pid_t(read) : -1;
    }
    if (!started || pid <= 0) {
        f.error = args[0] + " did not start; it wrote: " + seen.substr(0, 300);
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
        const Sample a = sample(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const Sample b = sample(pid);
        const double span =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!a.read || !b.read) {
            f.error = "no figures from /proc for " + args[0];
        } else {
            f.wakeups = double(b.switches - a.switches) / span;
            f.cpu = 100.0 * (b.cpu - a.cpu) / span;
        }
    }
    // The whole group, the virtual display included: Kiv first, so that
    // its shutdown runs while its display is still there.
    if (pid > 0)
        kill(pid, SIGTERM);
    kill(-run.group, SIGTERM);
    int status = 0;
    waitpid(run.group, &status, 0);
    kill(-run.group, SIGKILL);
    drain.join();
    close(run.err);
    return f;
}

std::map<std::string, Figures> s_figures;

void report(benchmark::State &state, const std::string &name, const Figures &f)
{
    s_figures[name] = f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    state.SetIterationTime(kIdleSeconds);
    state.counters["wakeups_per_s"] = f.wakeups;
    state.counters["cpu_pct"] = f.cpu;
}

// The program measured: this tree's, unless KIV_BENCH_EXECUTABLE names
// another build to compare with.
std::string executable()
{
    const char *other = std::getenv("KIV_BENCH_EXECUTABLE");
    return other && *other ? other : KIV_EXECUTABLE;
}

std::string patcher()
{
    return kivbench::plus_patcher_file(kivbench::scratch_folder(), 0);
}

void BM_idle_headless(benchmark::State &state)
{
    for (auto _ : state)
        report(state, "headless", measure({executable(), patcher()}, false, "bang", ""));
}

void BM_idle_windowed(benchmark::State &state)
{
    const std::string pidfile = kivbench::scratch_folder() + "/idle-kiv.pid";
    std::remove(pidfile.c_str());
    for (auto _ : state)
        report(state, "windowed",
               measure({KIV_XVFB_SESSION, "sh", "-c", "echo $$ >\"$1\"; shift; exec \"$@\"", "sh",
                        pidfile, executable(), patcher()},
                       // A windowed Kiv's rows go to its console window; start-up
                       // names its language on standard error all the same.
                       true, "code: en, name English\n", pidfile));
}

void BM_idle_pd(benchmark::State &state)
{
    if (!have("pd")) {
        state.SkipWithError("pd is not installed");
        return;
    }
    // Pd writes nothing once started; its start is waited for through a
    // message it prints itself.
    const std::string script = kivbench::scratch_folder() + "/idle.pd";
    {
        std::ofstream out(script);
        out << "#N canvas 0 0 400 300 12;\n#X obj 10 10 loadbang;\n"
               "#X obj 10 40 print started;\n#X connect 0 0 1 0;\n";
    }
    for (auto _ : state)
        report(state, "pd", measure({"pd", "-nogui", "-noaudio", "-nomidi", "-stderr", script},
                                    false, "started", ""));
}

BENCHMARK(BM_idle_headless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_idle_windowed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_idle_pd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        std::printf("\nidle for %d s, no input, no clock set:\n", kIdleSeconds);
        for (const char *name : {"headless", "windowed", "pd"}) {
            auto it = s_figures.find(name);
            if (it == s_figures.end() || !it->second.error.empty())
                continue;
            std::printf("  %-9s main-thread wake-ups %.1f/s, CPU %.3f%% of a core\n", name,
                        it->second.wakeups, it->second.cpu);
        }
        auto head = s_figures.find("headless"), win = s_figures.find("windowed");
        if (head == s_figures.end() || win == s_figures.end() || !head->second.error.empty() ||
            !win->second.error.empty())
            return;
        auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        std::printf("  windowed wake-ups %.1f/s (target at most 10: %s)\n", win->second.wakeups,
                    verdict(win->second.wakeups <= 10));
        std::printf("  windowed CPU %.3f%% against headless %.3f%% (target at most 0.2 above: "
                    "%s)\n",
                    win->second.cpu, head->second.cpu,
                    verdict(win->second.cpu <= head->second.cpu + 0.2));
    }
};

} // namespace

int main(int argc, char **argv)
{
    // A scratch home for the started programs (their preferences, support
    // folders and temporary files), removed at the end.
    kivbench::start_application();
    if (patcher().empty())
        return 1;
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
