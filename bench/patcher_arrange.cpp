// Arranging boxes at scale: "moveboxes" and "remove" of every other box of
// a patcher of n "+ 0" object boxes, each made by the object maker from its
// text, with two cords out of each (to the next box's left inlet and the
// right inlet of the one after); n = 1,000 and 20,000. The summary prints
// the times and their ratios (target: each 20,000 figure within 25 times
// the 1,000 figure of the same run). Both visit the given boxes and their
// cords, so the ratio is 20 plus what the larger patcher loses in the
// caches. Real boxes, because a move is mostly what the box and cord
// layers do when a rectangle changes (every cord of a moved box is
// updated), and a removal frees the box's object and cords.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "arrange_cases.h"
#include "bench_main.h"
#include "patcher_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include "files/jpatcher_load.h"
#include "kernel/hooks.h"
#include "kiv.h"

namespace {

struct Patcher {
    _jpatcher *p = nullptr;
    std::vector<atom> half; // every other "+ 0" box, as object atoms
    explicit Patcher(long n)
    {
        const std::string &text = kivbench::plus_patcher_text(n);
        p = reinterpret_cast<_jpatcher *>(
            lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())));
        if (!p)
            return;
        for (long i = 1; i <= n; i += 2) {
            char id[32];
            std::snprintf(id, sizeof id, "obj-%ld", i);
            if (_jbox *b = jpatcher_getboxfromid(p, gensym(id))) {
                atom a;
                atom_setobj(&a, b);
                half.push_back(a);
            }
        }
    }
    ~Patcher()
    {
        if (p)
            object_free(p);
    }
    // Null when the patcher did not load whole: every box, every cord.
    const char *fault(long n) const
    {
        const long cords = 2 * n - 3 + 1; // and the loadbang's cord to the print box
        if (!p || jpatcher_getboxcount(p) != n + 2 || jpatcher_getlinecount(p) != cords ||
            static_cast<long>(half.size()) != (n + 1) / 2)
            return "the patcher did not load whole";
        return nullptr;
    }
};

void BM_moveboxes_half(benchmark::State &state)
{
    kivbench::moveboxes_half<Patcher>(state);
}

void BM_remove_half(benchmark::State &state)
{
    kivbench::remove_half<Patcher>(state);
}

// Repetitions compared by their medians, interleaved across sizes, as the
// other scale benchmarks do.
BENCHMARK(BM_moveboxes_half)->Apply(kivbench::scale_cases);
BENCHMARK(BM_remove_half)->Apply(kivbench::scale_cases);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    // The loadbang's console row of each load stays off the report.
    g_kiv_hooks.console_mirror = [] { return 0L; };
    return kivbench::run_scale(argc, argv, {"BM_moveboxes_half", "BM_remove_half"}, 25);
}
