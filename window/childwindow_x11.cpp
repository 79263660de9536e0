// WM_TRANSIENT_FOR on a connection of our own: JUCE keeps its own display
// connection to itself.
#include "window/childwindow_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *display()
{
    // Opened once, at the first call. A failed open is remembered too, so later calls keep
    // reporting no display.
    static Display *d = XOpenDisplay(nullptr);
    return d;
}

} // namespace

int x11_set_transient_for(unsigned long child, unsigned long parent)
{
    Display *d = display();
    if (!d)
        return -1;
    XSetTransientForHint(d, Window(child), Window(parent));
    // Xlib buffers requests; the sync sends this one now and waits until the server has handled
    // it.
    XSync(d, False);
    return 0;
}

int x11_clear_transient_for(unsigned long child)
{
    Display *d = display();
    if (!d)
        return -1;
    XDeleteProperty(d, Window(child), XA_WM_TRANSIENT_FOR);
    XSync(d, False);
    return 0;
}

unsigned long x11_transient_for(unsigned long child)
{
    Display *d = display();
    Window parent = 0;
    // A zero child is turned away before the server is asked.
    if (!d || !child || !XGetTransientForHint(d, Window(child), &parent))
        return 0;
    return parent;
}
