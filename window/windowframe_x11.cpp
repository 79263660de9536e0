// A manager answers a frame-extents request as soon as its loop sees it,
// which is why the question goes out when the native window is made and the
// answer is looked for only when it is about to be shown.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "window/windowframe_x11.h"

namespace kiv::window {

namespace {

::Display *library_display()
{
    auto *system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system ? system->getDisplay() : nullptr;
}

// The count items of a format-32 window property of the given type, or
// false when it is missing or of another shape.
bool property_items(::Display *d, ::Window w, const char *name, ::Atom type, long count,
                    long *items)
{
    const ::Atom property = XInternAtom(d, name, True);
    if (property == None)
        return false;
    ::Atom got = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = false;
    if (XGetWindowProperty(d, w, property, 0, count, False, type, &got, &format, &n, &after,
                           &data) == Success &&
        data) {
        // Xlib hands format-32 items as longs, whatever their width.
        if (got == type && format == 32 && long(n) == count) {
            const auto *longs = reinterpret_cast<const long *>(data);
            for (long i = 0; i < count; i++)
                items[i] = longs[i];
            ok = true;
        }
        XFree(data);
    }
    return ok;
}

} // namespace

bool frame_manager_running()
{
    ::Display *d = library_display();
    if (!d)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Window root = DefaultRootWindow(d);
    long check = 0, self = 0;
    // The check window names itself: a stale property left by a manager
    // that has gone names a window that no longer does.
    return property_items(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1, &check) &&
           check != 0 &&
           property_items(d, ::Window(check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1, &self) &&
           self == check;
}

void frame_request_extents(unsigned long window)
{
    ::Display *d = library_display();
    if (!d || !window)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ::Window(window);
    e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(d);
}

bool frame_extents_known(unsigned long window)
{
    ::Display *d = library_display();
    if (!d || !window)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    long extents[4] = {};
    return property_items(d, ::Window(window), "_NET_FRAME_EXTENTS", XA_CARDINAL, 4, extents);
}

} // namespace kiv::window
