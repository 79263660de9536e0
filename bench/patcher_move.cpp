// One drag event of a move of 1,000 boxes in a view of 2,000 boxes and in
// one of 20,000, in one run with the sizes interleaved: every moved box's
// rectangle set through the editing controller in the gesture's one
// transaction, the cords among the moved boxes, the gesture listeners
// (snapping off) and the drag-over feedback, whose candidates are listed
// once per gesture. Without a window: nothing is painted.
#include "view_scene.h"

#include "kiv.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_document.h"
#include "view/patchercomponent.h"

#include <algorithm>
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

kivbench::Scenes<Scene> scene;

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

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(argc, argv,
                              {{{"BM_move_event/2000", "among 2,000 boxes"},
                                {"BM_move_event/20000", "among 20,000 boxes"},
                                "One drag event moving 1,000 boxes",
                                3}},
                              [] { scene.clear(); });
}
