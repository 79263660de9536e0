// The full-screen and minimised states go through the manager: client
// messages to the root window, as the window-manager conventions ask.
#include "window/toplevelwindow_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <initializer_list>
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

// A request about the window to the manager: a client message to the root,
// as the window-manager conventions ask.
void send_to_manager(Display *d, unsigned long window, const char *type,
                     std::initializer_list<long> data)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    std::copy(data.begin(), data.end(), e.xclient.data.l);
    XSendEvent(d, DefaultRootWindow(d), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

} // namespace

int x11_set_fullscreen(unsigned long window, bool on)
{
    Display *d = display();
    if (!d || !window)
        return -1;
    send_to_manager(d, window, "_NET_WM_STATE",
                    {on ? 1 : 0, // _NET_WM_STATE_ADD / _REMOVE
                     long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)), 0,
                     1}); // a normal application
    XSync(d, False);
    return 0;
}

bool x11_manager_running(Display *d)
{
    if (!d)
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    // The check window names itself: a stale property left by a manager
    // that has gone names a window that no longer does.
    const auto named = property_items(d, DefaultRootWindow(d), check, XA_WINDOW, 1);
    if (named.size() != 1 || named[0] == 0)
        return false;
    const auto self = property_items(d, Window(named[0]), check, XA_WINDOW, 1);
    return self.size() == 1 && self[0] == named[0];
}

void x11_request_frame_extents(Display *d, unsigned long window)
{
    if (!d || !window)
        return;
    send_to_manager(d, window, "_NET_REQUEST_FRAME_EXTENTS", {});
    XFlush(d);
}

bool x11_frame_extents_known(Display *d, unsigned long window)
{
    if (!d || !window)
        return false;
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
    return extents != None &&
           property_items(d, Window(window), extents, XA_CARDINAL, 4).size() == 4;
}

void x11_refuse_focus(Display *d, unsigned long window)
{
    if (!d || !window)
        return;
    if (XWMHints *hints = XGetWMHints(d, Window(window))) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(d, Window(window), hints);
        XFree(hints);
    }
    // A user time of 0 asks the manager not to focus the window on map.
    const long zero = 0;
    XChangeProperty(d, Window(window), XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(&zero), 1);
    XFlush(d);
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
