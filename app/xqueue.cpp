// The windowing library reads X events when the display connection's socket
// turns readable. Xlib also reads events off the socket while it waits for
// the answer to a request (a property asked for, a sync), and keeps them in
// its own queue: the socket is then drained, and the events wait unseen
// until more traffic comes. On a quiet display that may be never: a close
// request or a key read that way went unhandled until the next event. A
// timer looks at Xlib's queue and, when events wait there, sends the
// connection an event the library ignores, so that its socket wakes it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/xqueue.h"

#include <memory>

namespace juce {
// The library's hidden message window: events sent to it are dropped unread.
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace kiv {

namespace {

// Short beside a key press's delay; a look costs no round trip.
constexpr int kLookMs = 20;

::Display *library_display()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *display = system ? system->getDisplay() : nullptr;
    return juce::juce_messageWindowHandle == 0 ? nullptr : display;
}

struct QueueWaker : juce::Timer {
    void timerCallback() override { xqueue_wake(); }
};

std::unique_ptr<QueueWaker> s_waker;

} // namespace

void xqueue_wake()
{
    ::Display *display = library_display();
    if (!display)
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

void xqueue_start()
{
    if (!s_waker)
        s_waker = std::make_unique<QueueWaker>();
    s_waker->startTimer(kLookMs);
}

void xqueue_stop()
{
    s_waker.reset();
}

} // namespace kiv
