// Opening and closing a patcher as a user does, in the process: the
// application's start-up table as the test programs run it, a generated
// patcher file of n "+ 0" object boxes (about two cords a box, a loadbang
// corded to a print) read by the loader from disk, its object boxes made
// by the object maker from their text, its cords connected and its
// loadbang sent; then the patcher freed, as closing its window does. The
// summary prints, from the medians of repeated runs (CPU time), the 20,000
// load within 20 times the 1,000 load and the same for the free.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"
#include "patcher_text.h"

#include <cstring>
#include <string>

#include "files/loader.h"
#include "kernel/sched.h"
#include "kernel/hooks.h"
#include "files/pathname.h"
#include "kiv.h"

namespace {

// The console rows that the print box wrote: one per load.
long s_bangs = 0;
void (*s_poststring)(object *, long, long, const char *) = nullptr;

void count_bangs(object *x, long kind, long flags, const char *text)
{
    if (text && std::strstr(text, "bang"))
        s_bangs++;
    else if (s_poststring)
        s_poststring(x, kind, flags, text);
}

// The patcher loaded from the generated file, checked whole (every box made
// its object, every cord is there); null with error set when not.
object *open_plus(long n, std::string &error)
{
    const std::string file = kivbench::plus_patcher_file(kivbench::scratch_folder(), n);
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = "";
    if (file.empty() || path_frompathname(file.c_str(), &folder, name) != 0) {
        error = "cannot write or find the patcher file";
        return nullptr;
    }
    const long bangs = s_bangs;
    // A patcher sends its loadbang once per event pass; here each load
    // stands in a pass of its own, as a document opened by a user does.
    sched_serialno_step();
    object *o = fileload(name, folder);
    auto *p = reinterpret_cast<_jpatcher *>(o);
    const long cords = n >= 2 ? 2 * n - 3 + 1 : 1;
    if (!p || jpatcher_getboxcount(p) != n + 2 || jpatcher_getlinecount(p) != cords) {
        error = "the patcher did not load whole";
    } else if (_jbox *last = jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(n)).c_str()));
               !last || jbox_get_bogus(last)) {
        error = "the last box made no \"+\" object";
    } else if (s_bangs != bangs + 1) {
        error = "the loadbang did not reach the print box";
    }
    return o;
}

void BM_real_load(benchmark::State &state)
{
    const long n = state.range(0);
    for (auto _ : state) {
        std::string error;
        object *p = open_plus(n, error);
        state.PauseTiming();
        if (p)
            object_free(p);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
}

void BM_real_free(benchmark::State &state)
{
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        object *p = open_plus(n, error);
        if (!error.empty()) {
            if (p)
                object_free(p);
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
        object_free(p);
    }
}

BENCHMARK(BM_real_load)->Apply(kivbench::scale_cases);
BENCHMARK(BM_real_free)->Apply(kivbench::scale_cases);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    s_poststring = g_kiv_hooks.object_poststring;
    g_kiv_hooks.object_poststring = count_bangs;
    // The rows are counted, not mirrored to standard error between the
    // benchmark's lines.
    g_kiv_hooks.console_mirror = [] { return 0L; };
    // The file of each size is written before anything is timed.
    for (long n : {1000L, 20000L})
        if (kivbench::plus_patcher_file(kivbench::scratch_folder(), n).empty())
            return 1;
    return kivbench::run_scale(argc, argv, {"BM_real_load", "BM_real_free"}, 20);
}
