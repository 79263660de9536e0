// Without a display named, the windowing library falls back to ":0.0" (its
// X system opens that when DISPLAY is empty), and its Xlib calls go through
// a table of its own that it loads by name, past Kiv's own wrapper of
// XOpenDisplay. So its X system is made at once, while DISPLAY holds a name
// that Xlib refuses without connecting anywhere: the library finds no X
// server, and stays without one for the rest of the process. DISPLAY is
// then unset again, as the user started Kiv.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/headless.h"

#include <cstdlib>

namespace kiv {

namespace {

// No host and no display number: Xlib cannot parse it, and answers null
// before it opens any socket.
constexpr const char *kNoDisplay = "none";

} // namespace

void refuse_unnamed_display()
{
    const char *named = std::getenv("DISPLAY");
    if ((named && *named) || juce::XWindowSystem::getInstanceWithoutCreating())
        return;
    const bool was_set = named != nullptr;
    setenv("DISPLAY", kNoDisplay, 1);
    juce::XWindowSystem::getInstance();
    // A program that ends without the library's shutdown (a test program
    // listing its tests) still frees it before the library's statics go.
    static const bool freed_at_exit =
        std::atexit([] { juce::XWindowSystem::deleteInstance(); }) == 0;
    (void)freed_at_exit;
    if (was_set)
        setenv("DISPLAY", "", 1);
    else
        unsetenv("DISPLAY");
}

} // namespace kiv
