// Arranging boxes at scale: "moveboxes" and "remove" of every other box of
// a patcher of n boxes with two cords out of each (to the next box and the
// one after); n = 1,000 and 20,000. The summary prints the times and their
// ratios (target: each 20,000 figure within 25 times the 1,000 figure of
// the same run). Both visit the given boxes and their cords once, so the
// ratio is 20 plus what the larger patcher loses in the caches.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "patcher_cords.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kiv.h"
#include "patcher/jpatcher_arrange.h"

namespace {

kivclass *s_box = nullptr;

void setup_classes()
{
    if (s_box)
        return;
    jpatcher_init();
    // The rectangle "moveboxes" reads and sets is a plain value: what is
    // measured is the patcher's walk, not the box layer's reaction.
    s_box = kivbench::bench_box_class("bencharrangebox", true);
    kivbench::cord_class();
}

struct Patcher {
    _jpatcher *p = nullptr;
    std::vector<atom> half; // every other box, as object atoms
    explicit Patcher(long n)
    {
        p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        std::vector<_jbox *> boxes;
        for (long i = 0; i < n; i++)
            boxes.push_back(kivbench::bench_box_new(s_box, p, i));
        for (size_t i = 0; i < boxes.size(); i++) {
            for (size_t step : {1, 2}) {
                if (i + step >= boxes.size())
                    continue;
                atom av[5];
                atom_setobj(av, p);
                atom_setobj(av + 1, boxes[i]);
                atom_setlong(av + 2, static_cast<long>(step - 1));
                atom_setobj(av + 3, boxes[i + step]);
                atom_setlong(av + 4, 0);
                object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av);
            }
            if (i % 2 == 0) {
                atom a;
                atom_setobj(&a, boxes[i]);
                half.push_back(a);
            }
        }
    }
    ~Patcher() { object_free(p); }
};

void BM_moveboxes_half(benchmark::State &state)
{
    setup_classes();
    Patcher patcher(static_cast<long>(state.range(0)));
    std::vector<atom> av(3);
    atom_setsym(&av[0], gensym("patching_rect"));
    av.insert(av.end(), patcher.half.begin(), patcher.half.end());
    double dx = 1;
    for (auto _ : state) {
        atom_setfloat(&av[1], dx);
        atom_setfloat(&av[2], dx);
        benchmark::DoNotOptimize(
            jpatcher_moveboxes(patcher.p, static_cast<long>(av.size()), av.data()));
        dx = -dx;
    }
}

void BM_remove_half(benchmark::State &state)
{
    setup_classes();
    const long n = static_cast<long>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto patcher = std::make_unique<Patcher>(n);
        state.ResumeTiming();
        jpatcher_removeboxes(patcher->p, static_cast<long>(patcher->half.size()),
                             patcher->half.data());
        state.PauseTiming();
        patcher.reset();
        state.ResumeTiming();
    }
}

// Repetitions compared by their medians, interleaved across sizes, as the
// other scale benchmarks do.
BENCHMARK(BM_moveboxes_half)->Apply(kivbench::scale_cases);
BENCHMARK(BM_remove_half)->Apply(kivbench::scale_cases);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    return kivbench::run_scale(argc, argv, {"BM_moveboxes_half", "BM_remove_half"}, 25);
}
