// A patcher as a user builds one, shown in a patcher component for the view
// benchmarks: real "+ 0" object boxes and real cords.
#pragma once

#include "kiv.h"
#include "view/patchercomponent.h"

#include <memory>

namespace kivbench {

// Object boxes "+ 0" (60 by 20) in columns of rows boxes, 80 units apart
// and 40 between rows, each box but a column's first corded from the box
// above it (outlet 0 to the left inlet), until cords cords are made; every
// box and cord has its component in a patcher component of width by height
// pixels, without a window. Main thread, after start_application.
struct ViewScene {
    ViewScene(long cords, int rows, int width, int height);
    ~ViewScene();
    ViewScene(const ViewScene &) = delete;
    ViewScene &operator=(const ViewScene &) = delete;

    _jpatcher *patcher = nullptr;
    std::unique_ptr<kiv::view::PatcherComponent> pc;
};

// The scene of boxes boxes (a multiple of 100) in columns of 100 chained by
// 99 cords each (2,000 boxes hold 1,980 cords) in a 1024 by 768 component,
// made on first use and kept until free_column_scenes, which the program
// calls before the windowing library goes.
ViewScene &column_scene(int boxes);
void free_column_scenes();

} // namespace kivbench
