// JUCE's X connection (see juce_x11.h). JUCE shows its X classes only to
// files that ask for them, and Xlib's macros stay out of the harness's
// other files.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/juce_x11.h"

#include "app/xqueue.h"

namespace juce {
// JUCE's hidden message window: events sent to it are dropped unread.
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace {

::Display *juce_display()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *display = system ? system->getDisplay() : nullptr;
    return juce::juce_messageWindowHandle == 0 ? nullptr : display;
}

} // namespace

void guitest::wake_queued_x_events()
{
    kiv::xqueue_wake();
}

void guitest::sync_x_requests()
{
    if (::Display *display = juce_display()) {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync(display, False);
    }
}

namespace {

// Counts, in *arg, the queued events JUCE acts on: not the ones for its
// message window (our wakes among them), which it drops, bar a selection
// request. Removes none.
Bool count_unhandled(::Display *, XEvent *ev, XPointer arg)
{
    if (ev->xany.window != juce::juce_messageWindowHandle || ev->type == SelectionRequest)
        ++*reinterpret_cast<int *>(arg);
    return False;
}

} // namespace

bool guitest::x_events_handled()
{
    ::Display *display = juce_display();
    if (!display)
        return true;
    int waiting = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync(display, False);
        // Our own wakes are not waited for: each check would otherwise find
        // the one the last check sent.
        XEvent ev;
        XCheckIfEvent(display, &ev, count_unhandled, reinterpret_cast<XPointer>(&waiting));
    }
    if (waiting == 0)
        return true;
    // Those events wait in Xlib's queue: the wake makes JUCE read them.
    kiv::xqueue_wake();
    return false;
}
