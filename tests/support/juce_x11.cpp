// JUCE's X connection (see juce_x11.h). JUCE shows its X classes only to
// files that ask for them, and Xlib's macros stay out of the harness's
// other files.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/juce_x11.h"

namespace juce {
// JUCE's hidden message window: events sent to it are dropped unread.
extern ::Window juce_messageWindowHandle;
} // namespace juce

void guitest::wake_queued_x_events()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *display = system ? system->getDisplay() : nullptr;
    if (!display || juce::juce_messageWindowHandle == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (XEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent wake = {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = XA_INTEGER;
    wake.xclient.format = 32;
    XSendEvent(display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    XFlush(display);
}
