// The patcher's own part of arranging boxes at scale: "moveboxes" and
// "remove" of every other box of a patcher of n plain boxes (the box head
// alone, its rectangle a plain value: setting it tells nobody, so no cord
// is updated) with two cords out of each (to the next box and the one
// after); n = 1,000 and 20,000. The same figures as bench/patcher_arrange
// without the box and cord layers' reaction to a move, to tell the two
// apart (target: each 20,000 figure within 25 times the 1,000 figure).
#include <benchmark/benchmark.h>

#include "arrange_cases.h"
#include "bench_main.h"
#include "patcher_cords.h"

#include <cstddef>
#include <vector>

#include "kiv.h"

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
    const char *fault(long) const { return nullptr; }
};

void BM_moveboxes_half(benchmark::State &state)
{
    setup_classes();
    kivbench::moveboxes_half<Patcher>(state);
}

void BM_remove_half(benchmark::State &state)
{
    setup_classes();
    kivbench::remove_half<Patcher>(state);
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
