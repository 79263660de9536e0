// The full-screen and minimised states go through the manager: client
// messages to the root window, as the window-manager conventions ask.
#include "window/toplevelwindow_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *display()
{
    static Display *d = XOpenDisplay(nullptr);
    return d;
}

} // namespace

int x11_set_fullscreen(unsigned long window, bool on)
{
    Display *d = display();
    if (!d || !window)
        return -1;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    e.xclient.data.l[2] = 0;
    e.xclient.data.l[3] = 1; // a normal application
    XSendEvent(d, DefaultRootWindow(d), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    return 0;
}

bool x11_is_fullscreen(unsigned long window)
{
    Display *d = display();
    if (!d || !window)
        return false;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, Window(window), state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        auto *atoms = reinterpret_cast<Atom *>(data);
        for (unsigned long i = 0; i < count; i++)
            found = found || atoms[i] == full;
        XFree(data);
    }
    return found;
}

bool x11_is_minimised(unsigned long window)
{
    Display *d = display();
    if (!d || !window)
        return false;
    const Atom state = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(d, Window(window), state, 0, 2, False, state, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // A property of format 32 comes as longs, whatever their width.
        iconic = type == state && format == 32 && count > 0 &&
                 reinterpret_cast<long *>(data)[0] == IconicState;
        XFree(data);
    }
    return iconic;
}

int x11_set_minimised(unsigned long window, bool on)
{
    Display *d = display();
    if (!d || !window)
        return -1;
    if (on) {
        if (!XIconifyWindow(d, Window(window), DefaultScreen(d)))
            return -1;
    } else if (x11_is_minimised(window)) {
        XMapWindow(d, Window(window));
    }
    // Sent now: nothing else may come to flush this connection.
    XSync(d, False);
    return 0;
}
