// The full-screen and minimised states go through the manager: client
// messages to the root window, as the window-manager conventions ask.
#include "window/toplevelwindow_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

Display *display()
{
    static Display *d = XOpenDisplay(nullptr);
    return d;
}

// The items of a window property of format 32 and the given type (Xlib
// hands them as longs, whatever their width); none when it is missing or
// of another type or format.
std::vector<long> property_items(Display *d, Window w, Atom property, Atom type, long most)
{
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(d, w, property, 0, most, False, type, &got, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (got == type && format == 32) {
            const auto *longs = reinterpret_cast<const long *>(data);
            items.assign(longs, longs + count);
        }
        XFree(data);
    }
    return items;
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
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const auto states =
        property_items(d, Window(window), XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 64);
    return std::find(states.begin(), states.end(), long(full)) != states.end();
}

bool x11_is_minimised(unsigned long window)
{
    Display *d = display();
    if (!d || !window)
        return false;
    const Atom state = XInternAtom(d, "WM_STATE", False);
    const auto items = property_items(d, Window(window), state, state, 2);
    return !items.empty() && items[0] == IconicState;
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

void x11_make_window_manager_atoms()
{
    static const char *const names[] = {
        "WM_PROTOCOLS",          "WM_DELETE_WINDOW",    "WM_TAKE_FOCUS",
        "_NET_WM_PING",          "WM_STATE",            "WM_CHANGE_STATE",
        "_NET_WM_WINDOW_TYPE",   "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",  "_NET_WM_STATE_FULLSCREEN",
    };
    Display *d = display();
    if (!d)
        return;
    Atom atoms[std::size(names)];
    // The connection stays open, so a server that resets when its last
    // client leaves keeps them until the toolkit has connected.
    XInternAtoms(d, const_cast<char **>(names), int(std::size(names)), False, atoms);
    XSync(d, False);
}
