// Patcher bookkeeping at scale: n boxes and 2n cords (n by "connect" with
// box indexes, n by box objects named through their identifiers), every
// identifier looked up, half the boxes freed one by one (with their cords),
// then the patcher freed; n = 1,000 and 20,000. The summary prints both
// times and their ratio (target: the 20,000 run within 25 times the 1,000
// run, which linear-time indexes give at about 20).
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "patcher_cords.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

struct Box {
    _jbox box;
};

kivclass *s_box = nullptr;

void box_free(Box *x)
{
    auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher);
    // The box layer frees a box's cords before the box.
    long n = 0;
    for (bool any = true; any;) {
        any = false;
        if (_jpatchline **out = jpatcher_getlinesout(p, &x->box, &n); n > 0) {
            object_free(out[0]);
            any = true;
        } else if (_jpatchline **in = jpatcher_getlinesin(p, &x->box, &n); n > 0) {
            object_free(in[0]);
            any = true;
        }
    }
    jpatcher_unlinkbox(p, &x->box);
}

void setup_classes()
{
    if (s_box)
        return;
    jpatcher_init();
    s_box = class_new("benchbox", nullptr, kiv::as_method(box_free), sizeof(Box), nullptr, 0);
    class_obexoffset_set(s_box, offsetof(_jbox, b_obex));
    class_register(gensym("box"), s_box);
    kivbench::cord_class();
}

_jbox *make_box(_jpatcher *p)
{
    auto *x = reinterpret_cast<Box *>(object_alloc(s_box));
    x->box.b_patcher = &p->p_ob;
    x->box.b_varname = gensym("");
    x->box.b_prototypename = gensym("");
    x->box.b_id = jpatcher_newobjid(p);
    jpatcher_linkbox(p, &x->box);
    return &x->box;
}

void BM_bookkeeping(benchmark::State &state)
{
    setup_classes();
    const long n = static_cast<long>(state.range(0));
    for (auto _ : state) {
        auto *p = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        std::vector<_jbox *> boxes;
        std::vector<symbol *> ids;
        boxes.reserve(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            boxes.push_back(make_box(p));
            ids.push_back(boxes.back()->b_id);
        }
        // A chain by box indexes: newest box (index 0) to the one before it...
        for (long i = 0; i < n; i++) {
            atom av[4];
            atom_setlong(av, i);
            atom_setlong(av + 1, 0);
            atom_setlong(av + 2, (i + 1) % n);
            atom_setlong(av + 3, 0);
            jpatcher_connect(p, gensym("connect"), 4, av);
        }
        // ...and a second cord per box by identifiers.
        for (long i = 0; i < n; i++) {
            _jbox *src = jpatcher_getboxfromid(p, ids[static_cast<size_t>(i)]);
            _jbox *dst = jpatcher_getboxfromid(p, ids[static_cast<size_t>((i + 7) % n)]);
            atom av[4];
            atom_setobj(av, src);
            atom_setlong(av + 1, 1);
            atom_setobj(av + 2, dst);
            atom_setlong(av + 3, 1);
            jpatcher_connect(p, gensym("connect"), 4, av);
        }
        long found = 0;
        for (symbol *id : ids)
            found += jpatcher_getboxfromid(p, id) != nullptr;
        benchmark::DoNotOptimize(found);
        for (long i = 0; i < n; i += 2)
            object_free(boxes[static_cast<size_t>(i)]);
        object_free(p);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Repetitions of each size, compared by their medians: a single run of the
// large size measures a cold first pass (fresh memory, new symbols) plus
// whatever else the machine was doing. The repetitions of the two sizes
// are interleaved (see main): on a shared machine whose speed drifts, all
// the small runs first and the large ones after would compare two
// different machines.
constexpr int kRuns = 5;
BENCHMARK(BM_bookkeeping)
    ->Arg(1000)
    ->Arg(20000)
    ->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Compares CPU times: the machine may be shared, and waiting for a core is
// not work done.
class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    void summary() override
    {
        const double small = time("BM_bookkeeping/1000"), large = time("BM_bookkeeping/20000");
        if (small <= 0 || large <= 0)
            return;
        const double ratio = large / small;
        std::printf("\nbookkeeping (median CPU of %d runs): n=1000 %.3f ms, n=20000 %.3f ms, "
                    "ratio %.2f (target within 25: %s)\n",
                    kRuns, small, large, ratio, ratio <= 25 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run_interleaved(argc, argv, &reporter);
}
