// One drag event of a move of 1,000 boxes in a view of 2,000 boxes and in
// one of 20,000, in one run with the sizes interleaved: every moved box's
// rectangle set through the editing controller in the gesture's one
// transaction, the cords among the moved boxes, the gesture listeners
// (snapping off) and the drag-over feedback, whose candidates are listed
// once per gesture. Without a window: nothing is painted.
#include "app_start.h"
#include "bench_main.h"
#include "view_scene.h"

#include "kiv.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_document.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace kiv::view;

constexpr long kMoved = 1000;

struct Scene : kivbench::ViewScene {
    std::vector<atom> moved;

    explicit Scene(int boxes) : ViewScene(boxes / 100 * 99, 100, 1024, 768)
    {
        long n = 0;
        atom *all = nullptr;
        jpatcher_getboxes(patcher, &n, &all);
        moved.assign(all, all + std::min(n, kMoved));
        sysmem_freeptr(all);
    }
};

std::unique_ptr<Scene> s_small, s_large;

Scene &scene(int n)
{
    auto &s = n == 2000 ? s_small : s_large;
    if (!s)
        s = std::make_unique<Scene>(n);
    return *s;
}

void BM_move_event(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    s.pc->beginMoveBoxes(long(s.moved.size()), s.moved.data(), "Move", true);
    double d = 0;
    for (auto _ : state) {
        d = d > 0 ? 0 : 7; // back and forth, so the patcher stays as it was
        s.pc->moveBoxes(d, d);
    }
    s.pc->endMoveBoxes();
    state.counters["boxes"] = double(s.moved.size());
}

BENCHMARK(BM_move_event)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

class Summary : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double small = time("BM_move_event/2000");
        const double large = time("BM_move_event/20000");
        if (small <= 0 || large <= 0)
            return;
        std::printf("\nOne drag event moving 1,000 boxes (median of 5 runs): among 2,000 boxes "
                    "%.1f us, among 20,000 boxes %.1f us: ratio %.2f (target within 3: %s)\n",
                    small, large, large / small, large / small <= 3 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kivbench::start_application();
    Summary reporter;
    const int rc = kivbench::run_interleaved(argc, argv, &reporter);
    s_small.reset();
    s_large.reset();
    return rc;
}
