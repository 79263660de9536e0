// The windowing library reads X events when the display connection's socket
// turns readable. Xlib also reads events off the socket while it waits for
// the answer to a request (a property asked for, a sync), and keeps them in
// its own queue: the socket is then drained, and the events wait unseen
// until more traffic comes. On a quiet display that may be never: a close
// request or a key read that way went unhandled until the next event. A
// look at Xlib's queue shortly after events entered it sends the connection,
// when events still wait there, an event the library ignores, so that its
// socket wakes it. Xlib tells when events enter its queue (it converts each
// one from the wire through a procedure per event type, which is wrapped
// here), so nothing looks while the display is quiet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/xqueue.h"

#include "app/activity.h"

#include <atomic>
#include <memory>

// After JUCE's X headers: Xlib's extension interface (XESetWireToEvent).
#include <X11/Xlibint.h>

namespace juce {
// The library's hidden message window: events sent to it are dropped unread.
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace kiv {

namespace {

// Short beside a key press's delay; a look costs no round trip.
constexpr int kLookMs = 20;
// Event codes whose conversion is wrapped: the core events and those of
// extensions, from the first event code (KeyPress, which JUCE's headers
// take out as a name; 0 and 1 are errors and replies) up to 127 (the top
// bit only marks a sent event).
constexpr int kFirstEvent = 2;
constexpr int kEventCodes = 128;

::Display *library_display()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *display = system ? system->getDisplay() : nullptr;
    return juce::juce_messageWindowHandle == 0 ? nullptr : display;
}

// A single look, armed when events enter the queue; the look that follows
// it is armed by the next event.
struct QueueWaker : juce::Timer {
    void timerCallback() override;
};

using WireToEvent = Bool (*)(Display *, XEvent *, xEvent *);

std::unique_ptr<QueueWaker> s_waker;
std::atomic<QueueWaker *> s_active{nullptr};
std::atomic<bool> s_armed{false};
::Display *s_hooked = nullptr;
WireToEvent s_original[kEventCodes] = {};

void QueueWaker::timerCallback()
{
    stopTimer();
    s_armed.store(false);
    xqueue_wake();
}

// Runs inside Xlib with the display locked, on whichever thread reads:
// it makes no X call, only arms the look and notes the activity.
Bool queued(Display *display, XEvent *event, xEvent *wire)
{
    const int code = wire->u.u.type & 0x7f;
    const Bool kept = s_original[code] ? s_original[code](display, event, wire) : False;
    activity_note();
    if (QueueWaker *waker = s_active.load(); waker && !s_armed.exchange(true))
        waker->startTimer(kLookMs);
    return kept;
}

void hook(::Display *display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (int code = kFirstEvent; code < kEventCodes; code++)
        s_original[code] = XESetWireToEvent(display, code, queued);
    s_hooked = display;
}

void unhook()
{
    ::Display *display = library_display();
    if (!s_hooked || display != s_hooked)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (int code = kFirstEvent; code < kEventCodes; code++)
        XESetWireToEvent(display, code, s_original[code]);
    s_hooked = nullptr;
}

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
    if (s_waker)
        return;
    ::Display *display = library_display();
    if (!display)
        return;
    s_waker = std::make_unique<QueueWaker>();
    s_active.store(s_waker.get());
    hook(display);
    // Events may already wait from before the hook.
    s_armed.store(true);
    s_waker->startTimer(kLookMs);
}

void xqueue_stop()
{
    s_active.store(nullptr);
    unhook();
    s_waker.reset();
    s_armed.store(false);
}

} // namespace kiv
