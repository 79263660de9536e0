// The full-screen state goes through the manager: a client message to the
// root window, as the window-manager conventions ask.
#include "window/toplevelwindow_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
