// Selecting in a view of 2,000 boxes and 1,980 cords and in one of 20,000
// boxes and 19,800 cords, in one run with the sizes interleaved: select-all
// (every box taken by a rubber band without a rectangle), and one drag
// event of a rubber band over about half the boxes whose edge moves by one
// box each event. Without a window: nothing is painted.
#include "view_scene.h"

#include "kiv.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace {

using namespace kiv::view;

void BM_select_all(benchmark::State &state)
{
    kivbench::ViewScene &s = kivbench::column_scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.pc->selectWithin(true, false, nullptr, false);
        state.PauseTiming();
        s.pc->deselectAll();
        // The handles of the boxes in view are deleted from the loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
}

void BM_rubber_band_drag_event(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    kivbench::ViewScene &s = kivbench::column_scene(n);
    s.pc->deselectAll();
    s.pc->startRubberBand();
    // The band covers the left half of the columns; its right edge moves
    // back and forth by one column (80 units) between events.
    const double half = (n / 100) * 80.0 / 2;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ZoomController *zc = s.pc->getZoomController();
    zc->canvasToWorld(-10, -10, x0, y0);
    zc->canvasToWorld(half, 4000, x1, y1);
    zc->canvasToWorld(half + 80, 4000, x2, y2);
    juce::Rectangle<int> narrow(x0, y0, x1 - x0, y1 - y0), wide(x0, y0, x2 - x0, y2 - y0);
    bool flip = false;
    for (auto _ : state) {
        s.pc->selectWithin(true, false, flip ? &wide : &narrow, false);
        flip = !flip;
    }
    state.counters["selected"] = static_cast<double>(s.pc->getSelectedBoxes().size());
    s.pc->endRubberBand();
    s.pc->deselectAll();
}

BENCHMARK(BM_select_all)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rubber_band_drag_event)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

kivbench::RatioSummary ratio(const char *name, const char *text)
{
    return {{std::string(name) + "/2000", "2,000 boxes"},
            {std::string(name) + "/20000", "20,000 boxes"},
            text,
            15};
}

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(argc, argv,
                              {ratio("BM_select_all", "Select-all"),
                               ratio("BM_rubber_band_drag_event", "One rubber-band drag event")},
                              kivbench::free_column_scenes);
}
