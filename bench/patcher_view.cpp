// Opening a generated patcher of 20,000 boxes and 40,000 cords (the load
// benchmark's generator) to its first paint, against loading it alone, in
// one run: the load reads the text into a patcher; opening loads it, makes
// a view (a component for every box and cord, placed in list order), shows
// the view and paints it once into an image the size of a window. No
// display is needed: the view has no window of its own.
#include "bench_main.h"
#include "patcher_text.h"

#include "files/jpatcher_load.h"
#include "kiv.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace {

constexpr long kBoxes = 20000;
constexpr int kWidth = 1024, kHeight = 700;

// The patcher loaded as a file is, without the view and window a loaded
// patcher opens in: the view class is out of sight while it loads, and the
// view is made here.
object *load()
{
    const std::string &text = kivbench::patcher_text(kBoxes);
    _hashtab *t = class_namespace_fromsym(gensym("nobox"));
    void *cls = nullptr;
    hashtab_lookup(t, gensym("patcherview"), &cls);
    hashtab_chuckkey(t, gensym("patcherview"));
    object *p = jpatcher_load_frombuffer("bench.kivpat", 0, text.c_str(),
                                         static_cast<long>(text.size()), 0, nullptr);
    hashtab_storeflags(t, gensym("patcherview"), static_cast<object *>(cls), HASHTAB_FLAG_NOFREE);
    return p;
}

void BM_load(benchmark::State &state)
{
    for (auto _ : state) {
        object *p = load();
        state.PauseTiming();
        const bool whole = p && jpatcher_getlinecount(reinterpret_cast<_jpatcher *>(p)) == 2 * kBoxes;
        object_free(p);
        if (!whole) {
            state.SkipWithError("the patcher did not load whole");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_open_to_first_paint(benchmark::State &state)
{
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state) {
        object *p = load();
        atom a[2];
        atom_setobj(a, p);
        atom_setsym(a + 1, gensym(""));
        auto *v = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
        if (!v) {
            state.SkipWithError("no view");
            break;
        }
        object_method(v, gensym("makevisible"));
        auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
        pc->setBounds(0, 0, kWidth, kHeight);
        pc->setVisible(true);
        {
            juce::Graphics g(image);
            pc->paintEntireComponent(g, true);
        }
        state.PauseTiming();
        const bool whole = pc->getBoxComponents().size() == static_cast<size_t>(kBoxes) &&
                           pc->getCordComponents().size() == static_cast<size_t>(2 * kBoxes);
        object_free(p); // frees its view
        if (!whole) {
            state.SkipWithError("the view did not make every box and cord");
            break;
        }
        state.ResumeTiming();
    }
}

constexpr int kRuns = 5;
// Interleaved, so that both see the same machine.
BENCHMARK(BM_load)->Repetitions(kRuns)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_open_to_first_paint)->Repetitions(kRuns)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)->Iterations(1);

class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    void summary() override
    {
        const double l = time("BM_load"), o = time("BM_open_to_first_paint");
        if (l > 0 && o > 0)
            std::printf("\npatcher view (median CPU of %d runs, %ld boxes): load %.1f ms, "
                        "open to first paint %.1f ms, ratio %.2f (target within 3: %s)\n",
                        kRuns, kBoxes, l, o, o / l, o / l <= 3 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The kernel alone, as the load benchmark runs: the generated file's
    // plain boxes and cords, not the application's classes.
    kivbench::start_kernel();
    kivbench::setup_load_classes();
    jbox_init();
    patcherview_initclass();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
