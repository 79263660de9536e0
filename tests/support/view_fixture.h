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

// The patcher in a real document window of the view class ("jwind"),
// unlocked and shown: its view (null when none could be made), component
// and window title. Needs a display; main thread.
struct WindowView {
    object *view = nullptr;
    kiv::view::PatcherComponent *pc = nullptr;
    juce::String title;
};
WindowView show_in_window(_jpatcher *p);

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
