// A manager answers a frame-extents request as soon as its loop sees it,
// which is why the question goes out when the native window is made and the
// answer is looked for only when it is about to be shown.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "window/windowframe_x11.h"
#include "window/toplevelwindow_x11.h"

namespace kiv::window {

namespace {

::Display *library_display()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system ? system->getDisplay() : nullptr;
}

} // namespace

bool frame_manager_running()
{
    ::Display *d = library_display();
    if (!d)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return x11_manager_running(d);
}

void frame_request_extents(unsigned long window)
{
    ::Display *d = library_display();
    if (!d)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11_request_frame_extents(d, window);
}

bool frame_extents_known(unsigned long window)
{
    ::Display *d = library_display();
    if (!d)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return x11_frame_extents_known(d, window);
}

void frame_refuse_focus(unsigned long window)
{
    ::Display *d = library_display();
    if (!d)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11_refuse_focus(d, window);
}

} // namespace kiv::window
