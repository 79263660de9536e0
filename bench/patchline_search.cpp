// The search for the cord under the mouse over 2,000 and 20,000 cords, in
// one run with the sizes interleaved: cord components of real cords
// between boxes in columns, searched at points on cords and on empty
// canvas (a miss walks every cord). Without a window: the search reads the
// components' bounds and asks the cords, it paints nothing.
#include "view_scene.h"

#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include <iterator>
#include <vector>

namespace {

using namespace kiv::view;

// Columns of 40 boxes, 80 apart: the first 2,000 cords fill the visible
// area's 50 columns, the rest lie to the right.
struct Scene : kivbench::ViewScene {
    std::vector<juce::Point<int>> points; // world pixels, hits and misses

    explicit Scene(int cords) : ViewScene(cords, 40, 1024, 420)
    {
        ZoomController *z = pc->getZoomController();
        const auto &all = pc->getCordComponents();
        auto it = all.begin();
        for (int k = 0; k < 8 && it != all.end(); k++, std::advance(it, 199)) {
            // The middle of one of the first 1,600 cords, and the empty
            // canvas 40 units to its right.
            double x0, y0, x1, y1;
            auto *cord = static_cast<object *>((*it)->getObject());
            jpatchline_get_startpoint(cord, &x0, &y0);
            jpatchline_get_endpoint(cord, &x1, &y1);
            for (double dx : {0.0, 40.0}) {
                int wx, wy;
                z->canvasToWorld((x0 + x1) / 2 + dx, (y0 + y1) / 2, wx, wy);
                points.push_back({wx, wy});
            }
        }
    }
};

kivbench::Scenes<Scene> scene;

void BM_cord_search(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    size_t k = 0;
    long found = 0;
    for (auto _ : state) {
        long segment = -1;
        if (patchline_at(*s.pc, s.points[k++ % s.points.size()], &segment))
            found++;
        benchmark::DoNotOptimize(segment);
    }
    state.counters["hits"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_cord_search)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(argc, argv,
                              {{{"BM_cord_search/2000", "2,000 cords"},
                                {"BM_cord_search/20000", "20,000 cords"},
                                "One cord search for a mouse event",
                                15}},
                              [] { scene.clear(); });
}
