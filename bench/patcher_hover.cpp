// One hover event over a box in a view of 2,000 boxes and 1,980 cords and
// in one of 20,000 boxes and 19,800 cords, in one run with the sizes
// interleaved: the component under the point (the windowing library's
// search through the layers' bands), the per-box hover handler with the
// box's own hit test, and the search for a cord over the box. Without a
// window: nothing is painted.
#include "view_scene.h"

#include "kiv.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace {

using namespace kiv::view;

// Columns of 100 boxes chained by 99 cords: 2,000 boxes hold 1,980 cords.
struct Scene : kivbench::ViewScene {
    std::vector<juce::Point<int>> points; // in the PatcherComponent, over box bodies

    explicit Scene(int boxes) : ViewScene(boxes / 100 * 99, 100, 1024, 768)
    {
        // Body points of boxes in the visible area (the windowing library
        // finds the component from the front).
        for (int col = 0; col < 8; col++)
            for (int row = 0; row < 16; row += 3) {
                int x = 0, y = 0;
                pc->canvasToComponentPosition(pc.get(), col * 80.0 + 40, row * 40.0 + 10, x, y);
                points.push_back({x, y});
            }
    }
};

kivbench::Scenes<Scene> scene;

void BM_hover_over_box(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    size_t k = 0;
    long boxes = 0;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (auto _ : state) {
        const juce::Point<int> at = s.points[k++ % s.points.size()];
        juce::Component *c = s.pc->getComponentAt(at);
        BoxComponent *box = nullptr;
        for (; c && !box; c = c->getParentComponent())
            box = dynamic_cast<BoxComponent *>(c);
        if (!box)
            continue;
        const juce::Point<float> local = box->getLocalPoint(s.pc.get(), at).toFloat();
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, local, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 box, box, now, local, now, 0, false);
        s.pc->mouseMove(e, box);
        boxes++;
    }
    state.counters["boxes"] = static_cast<double>(boxes) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_hover_over_box)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(argc, argv,
                              {{{"BM_hover_over_box/2000", "2,000 boxes"},
                                {"BM_hover_over_box/20000", "20,000 boxes"},
                                "One hover event over a box",
                                15}},
                              [] { scene.clear(); });
}
