// A patcher as a user builds one, shown in a patcher component for the view
// benchmarks: real "+ 0" object boxes and real cords.
#pragma once

#include "bench_main.h"
#include "kiv.h"
#include "view/patchercomponent.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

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

// A benchmark's scenes, one per size, made on first use as Scene(n) and
// kept until clear.
template <class Scene>
class Scenes {
public:
    Scene &operator()(int n)
    {
        auto &s = scenes_[n];
        if (!s)
            s = std::make_unique<Scene>(n);
        return *s;
    }
    void clear() { scenes_.clear(); }

private:
    std::map<int, std::unique_ptr<Scene>> scenes_;
};

// The main of a view benchmark: starts the windowing library and the
// application, runs the benchmarks interleaved with their ratio lines, then
// calls free_scenes before the windowing library goes.
int run_view(int argc, char **argv, std::vector<RatioSummary> ratios,
             const std::function<void()> &free_scenes);

// The scene of boxes boxes (a multiple of 100) in columns of 100 chained by
// 99 cords each (2,000 boxes hold 1,980 cords) in a 1024 by 768 component,
// made on first use and kept until free_column_scenes, which the program
// calls before the windowing library goes.
ViewScene &column_scene(int boxes);
void free_column_scenes();

} // namespace kivbench
