// A fixture for the view's tests: an empty patcher shown in the view
// layer's own view class, unlocked, its patcher component 600 by 500
// pixels and scrolled to the canvas origin, with box fades off. The box
// classes of support/patcher_boxes.h and support/canvas_items.h are
// registered. Main thread.
#pragma once

#include <gtest/gtest.h>

#include "kiv.h"
#include "view/patchercomponent.h"

namespace kivtest {

class RealViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Frees the patcher (and with it the view), then delivers what that
    // posted.
    void TearDown() override;

    kiv::view::PatcherComponent *pc() const;

    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;

private:
    int savedFade_ = 0;
};

} // namespace kivtest
