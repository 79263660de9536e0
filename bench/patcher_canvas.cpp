// The canvas of a patcher view at 2,000 and 20,000 plain boxes and cords,
// in one run with the sizes interleaved: a full repaint at zoom 1, a zoom
// change with its relayout, a full repaint at zoom 0.25 showing the same
// 2,000 boxes (the others are beyond the visible area), and a lock toggle.
// Painted into an image, without a window and without a view object: the
// lock toggle is the visibility pass of every box and cord, switching at
// once (fades only run for what is on screen).
#include "app_start.h"
#include "bench_main.h"

#include "kiv.h"
#include "support/canvas_items.h"
#include "view/patchercomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace {

using namespace kiv::view;

constexpr int kWidth = 1024, kHeight = 420;

struct Scene {
    _jpatcher *patcher = nullptr;
    object *view = nullptr;
    std::unique_ptr<PatcherComponent> pc;
    juce::Image image{juce::Image::ARGB, kWidth, kHeight, true};

    explicit Scene(int boxes)
    {
        kivtest::register_canvas_box();
        patcher = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        pc = std::make_unique<PatcherComponent>(&patcher->p_ob, nullptr);
        pc->setBounds(0, 0, kWidth, kHeight);
        pc->setVisible(true);
        _jbox *prev = nullptr;
        for (int i = 0; i < boxes; ++i) {
            // The first 2,000 fill 50 columns of 40 rows; the rest lie to
            // the right of what zoom 0.25 shows.
            const int col = i < 2000 ? i % 50 : 64 + (i - 2000) / 40;
            const int row = i < 2000 ? i / 50 : (i - 2000) % 40;
            _jbox *b = kivtest::canvas_box(patcher, col * 80.0, row * 40.0, 60, 20);
            pc->addBoxComponent(&b->b_ob, new kivtest::PlainBoxComponent(pc.get(), &b->b_ob));
            if (prev && row != 0) {
                atom av[5];
                atom_setobj(av, patcher);
                atom_setobj(av + 1, prev);
                atom_setlong(av + 2, 0);
                atom_setobj(av + 3, b);
                atom_setlong(av + 4, 0);
                auto *cord = static_cast<object *>(
                    object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
                const _jrect &a = prev->b_patching_rect, &z = b->b_patching_rect;
                if (cord)
                    pc->addCordComponent(cord, new kivtest::PlainCordComponent(
                                                   pc.get(), cord, a.x + 5, a.y + a.height,
                                                   z.x + 5, z.y));
            }
            prev = b;
        }
        pc->initBoundsAndVisibility();
    }

    ~Scene()
    {
        pc.reset();
        object_free(&patcher->p_ob);
    }

    void paint()
    {
        juce::Graphics g(image);
        pc->paintEntireComponent(g, true);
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

class Summary : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double r1 = time("BM_repaint_zoom1/20000"), zc = time("BM_zoom_change/20000");
        const double q20 = time("BM_repaint_zoom025/20000"), q2 = time("BM_repaint_zoom025/2000");
        const double lock = time("BM_lock_toggle/20000");
        if (r1 <= 0 || zc <= 0 || q20 <= 0 || q2 <= 0 || lock <= 0)
            return;
        std::printf("\n20,000 boxes and cords (median of 5 runs):\n");
        std::printf("  zoom change with relayout %.1f ms, full repaint at zoom 1 %.1f ms: "
                    "ratio %.2f (target within 5: %s)\n",
                    zc, r1, zc / r1, zc / r1 <= 5 ? "met" : "MISSED");
        std::printf("  full repaint at zoom 0.25 %.1f ms, 2,000 boxes %.1f ms: ratio %.2f "
                    "(target within 2.5: %s)\n",
                    q20, q2, q20 / q2, q20 / q2 <= 2.5 ? "met" : "MISSED");
        std::printf("  lock toggle %.1f ms: %.2f full repaints (target within 5: %s)\n", lock,
                    lock / r1, lock / r1 <= 5 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kivbench::start_application();
    Summary reporter;
    const int rc = kivbench::run_interleaved(argc, argv, &reporter);
    // Before the windowing library goes.
    s_small.reset();
    s_large.reset();
    return rc;
}
