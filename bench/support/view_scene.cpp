/*
 * Builds patchers of real boxes and cords inside a patcher component, and runs the view benchmarks
 * on them. Each object is made in the patcher first and then announced to the component, which
 * settles bounds and visibility once at the end.
 */
#include "view_scene.h"

#include "app_start.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <utility>

namespace kivbench {

ViewScene::ViewScene(long cords, int rows, int width, int height)
{
    patcher = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!patcher)
        std::abort();
    pc = std::make_unique<kiv::view::PatcherComponent>(&patcher->p_ob, nullptr);
    pc->setBounds(0, 0, width, height);
    pc->setVisible(true);
    object *above = nullptr;
    // Counts cords, not boxes: 3 cords in columns of 3 take 5 boxes, as the first of each column
    // adds none. rows must be at least 2, or no cord is ever made and the loop does not end.
    for (long made = 0, i = 0; made < cords; ++i) {
        const long col = i / rows, row = i % rows;
        object *box = newobject_sprintf(&patcher->p_ob,
                                        "@kivclass newobj @text \"+ 0\" @patching_rect %ld %ld 60 20",
                                        col * 80, row * 40);
        // Without its box the scene would not measure what it says.
        if (!box)
            std::abort();
        pc->boxnotify_newobject(box);
        if (above && row != 0) {
            atom av[5];
            atom_setobj(av, patcher);
            atom_setobj(av + 1, above);
            atom_setlong(av + 2, 0);
            atom_setobj(av + 3, box);
            atom_setlong(av + 4, 0);
            auto *cord = static_cast<object *>(
                object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
            if (!cord)
                std::abort();
            pc->linenotify_newobject(cord);
            made++;
        }
        above = box;
    }
    pc->initBoundsAndVisibility();
}

ViewScene::~ViewScene()
{
    // The component goes first because it was made on the patcher freed next.
    pc.reset();
    object_free(&patcher->p_ob);
}

namespace {

struct ColumnScene : ViewScene {
    // Whole hundreds only: 250 boxes would give 198 cords, hence 200 boxes.
    explicit ColumnScene(int boxes) : ViewScene(boxes / 100 * 99, 100, 1024, 768) {}
};

// Static, so it outlives the windowing library held in run_view; free_column_scenes must empty it
// before then.
Scenes<ColumnScene> s_column_scenes;

} // namespace

ViewScene &column_scene(int boxes)
{
    return s_column_scenes(boxes);
}

void free_column_scenes()
{
    s_column_scenes.clear();
}

int run_view(int argc, char **argv, std::vector<RatioSummary> ratios,
             const std::function<void()> &free_scenes)
{
    juce::ScopedJuceInitialiser_GUI gui;
    start_application();
    const int rc = run_ratios(argc, argv, std::move(ratios));
    free_scenes();
    return rc;
}

} // namespace kivbench
