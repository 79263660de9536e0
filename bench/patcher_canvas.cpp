// The canvas of a patcher view at 2,000 and 20,000 object boxes "+ 0" and
// their cords, in one run with the sizes interleaved: a full repaint at
// zoom 1, a zoom change with its relayout, a full repaint at zoom 0.25
// showing the same boxes at both sizes (the others are beyond the visible
// area), and a lock toggle.
// Painted into an image, without a window and without a view object: the
// lock toggle is the visibility pass of every box and cord, switching at
// once (fades only run for what is on screen).
#include "view_scene.h"

#include "kiv.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

using namespace kiv::view;

// At zoom 0.25 the component shows 3,840 by 1,680 units: the first 48 of
// the 50 columns of 40 rows that 2,000 boxes fill. Columns from the 51st
// on, which only the large scene has, lie beyond it.
constexpr int kWidth = 960, kHeight = 420;

struct Scene : kivbench::ViewScene {
    juce::Image image{juce::Image::ARGB, kWidth, kHeight, true};

    // Columns of 40 boxes chained by 39 cords.
    explicit Scene(int boxes) : ViewScene(boxes / 40 * 39, 40, kWidth, kHeight) {}

    void paint()
    {
        juce::Graphics g(image);
        pc->paintEntireComponent(g, true);
    }
};

kivbench::Scenes<Scene> scene;

void zoom(Scene &s, double z)
{
    s.pc->ZoomTo(z, true, 0, 0);
}

void BM_repaint_zoom1(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    zoom(s, 1);
    for (auto _ : state)
        s.paint();
}

void BM_zoom_change(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        zoom(s, flip ? 0.5 : 1);
        flip = !flip;
    }
    zoom(s, 1);
}

void BM_repaint_zoom025(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    zoom(s, 0.25);
    for (auto _ : state)
        s.paint();
    zoom(s, 1);
}

void BM_lock_toggle(benchmark::State &state)
{
    Scene &s = scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.pc->updateVisibilityOfContent(true, false);
    }
}

BENCHMARK(BM_repaint_zoom1)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zoom_change)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_repaint_zoom025)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lock_toggle)->Arg(2000)->Arg(20000)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return kivbench::run_view(
        argc, argv,
        {{{"BM_repaint_zoom1/20000", "full repaint at zoom 1"},
          {"BM_zoom_change/20000", "zoom change with relayout"},
          "Zoom change, 20,000 boxes and cords",
          5},
         {{"BM_repaint_zoom025/2000", "2,000 boxes"},
          {"BM_repaint_zoom025/20000", "20,000 boxes"},
          "Full repaint at zoom 0.25 showing the same boxes",
          2.5},
         {{"BM_repaint_zoom1/20000", "full repaint at zoom 1"},
          {"BM_lock_toggle/20000", "lock toggle"},
          "Lock toggle, 20,000 boxes and cords",
          5}},
        [] { scene.clear(); });
}
