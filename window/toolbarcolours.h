// The named interface colours the toolbar, its items and its controls
// paint with, looked up on every paint. Main thread. C++ only.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::window {
// The interface colour of that name, or the fallback when there is none.
juce::Colour toolbar_colour(const char *name, juce::Colour fallback);
} // namespace kiv::window
