// Patcher queries at scale: a hit test on empty canvas (every box a
// candidate, none within reach of the point) and findconnected down a
// chain of n boxes from its head; n = 1,000 and 20,000. The summary prints
// the times and their ratios (target: each 20,000 figure within 30 times
// the 1,000 figure of the same run). Both read every box once, so the
// ratio is 20 plus what the larger set loses in the caches.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "patcher_cords.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_query.h"

namespace {

// The view the queries measure against: unlocked patching.
struct View {
    object ob;
    char locked;
    char presentation;
};

kivclass *s_box = nullptr;
kivclass *s_view = nullptr;

void setup_classes()
{
    if (s_box)
        return;
    jpatcher_init();
    s_box = kivbench::bench_box_class("benchquerybox", false);
    kivbench::cord_class();
    s_view = class_new("benchqueryview", nullptr, nullptr, sizeof(View), nullptr, 0);
    class_addattr(s_view, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr,
                                          offsetof(View, locked)));
    class_addattr(s_view, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                          offsetof(View, presentation)));
    class_register(gensym("nobox"), s_view);
}

// n boxes on a grid of 40 x 30 cells, 30 x 20 each, cabled in one chain.
struct Chain {
    _jpatcher *p = nullptr;
    std::vector<_jbox *> boxes;
    explicit Chain(long n)
    {
        p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        for (long i = 0; i < n; i++)
            boxes.push_back(kivbench::bench_box_new(s_box, p, i));
        for (long i = 0; i + 1 < n; i++) {
            atom av[5];
            atom_setobj(av, p);
            atom_setobj(av + 1, boxes[static_cast<size_t>(i)]);
            atom_setlong(av + 2, 0);
            atom_setobj(av + 3, boxes[static_cast<size_t>(i + 1)]);
            atom_setlong(av + 4, 0);
            object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av);
        }
    }
    ~Chain() { object_free(p); }
};

void BM_hittest_empty(benchmark::State &state)
{
    setup_classes();
    Chain chain(static_cast<long>(state.range(0)));
    object *view = static_cast<object *>(object_alloc(s_view));
    long hits = 0;
    for (auto _ : state) {
        long hit = 0, index = 0;
        _jbox *box = nullptr;
        // Below and right of every box: a miss for all of them.
        jpatcher_hittest(chain.p, view, &hit, &box, &index, 5000, 5000);
        hits += hit;
    }
    benchmark::DoNotOptimize(hits);
    object_free(view);
}

void BM_findconnected(benchmark::State &state)
{
    setup_classes();
    Chain chain(static_cast<long>(state.range(0)));
    atom head;
    atom_setobj(&head, chain.boxes.front());
    long total = 0;
    for (auto _ : state) {
        long n = 0;
        atom *out = nullptr;
        jpatcher_findconnected(chain.p, 1, &head, &n, &out);
        total += n;
        sysmem_freeptr(out);
    }
    benchmark::DoNotOptimize(total);
}

// Repetitions compared by their medians, interleaved across sizes, as the
// other scale benchmarks do.
BENCHMARK(BM_hittest_empty)->Apply(kivbench::scale_cases);
BENCHMARK(BM_findconnected)->Apply(kivbench::scale_cases);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    return kivbench::run_scale(argc, argv, {"BM_hittest_empty", "BM_findconnected"}, 30);
}
