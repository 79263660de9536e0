// The display list every display query of the window layer answers from,
// so that placement can be tested with any set of displays. C++ only. Main
// thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kiv::window {

struct DisplayArea {
    juce::Rectangle<int> total; // the whole display
    juce::Rectangle<int> user;  // without panels and docks
};

// Where the stand-in display stands when there is none: the displays'
// answers stay usable for placing windows offscreen.
constexpr int kVirtualDisplayWidth = 1280;
constexpr int kVirtualDisplayHeight = 800;

// The displays as the source gives them, less those of zero area (JUCE
// lists one under Xvfb with Xinerama); JUCE's displays by default.
struct DisplayList {
    std::vector<DisplayArea> areas; // never empty
    bool real = false;              // false: areas holds the stand-in
};
DisplayList displays();

// Replaces the source of the displays (tests); an empty function restores
// JUCE's. The source answers the displays in order, the main one first.
void set_display_source(std::function<std::vector<DisplayArea>()> source);

// Asks the windowing library to read its displays again (no-op for an
// injected source).
void refresh_displays();

// The display containing the point, else the nearest one.
const DisplayArea &display_for_point(const DisplayList &list, juce::Point<int> p);

} // namespace kiv::window
