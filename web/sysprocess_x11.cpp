// Bringing a process's window to the front and asking whether ours is
// there, through the window manager's extended hints on the X display.
#include "web/sysprocess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace {

// Opens its own connection for one question: these calls are rare, may
// come from any thread, and must not share the windowing library's.
class Display_ {
public:
    Display_() : d_(XOpenDisplay(nullptr)) {}
    ~Display_()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    Display_(const Display_ &) = delete;
    Display_ &operator=(const Display_ &) = delete;
    Display *get() const { return d_; }

private:
    Display *d_;
};

// One property of a window as a single 32-bit item (a window or a
// cardinal); false when it is missing.
bool read_word(Display *d, Window w, const char *name, Atom type, unsigned long *out)
{
    Atom property = XInternAtom(d, name, True);
    if (property == None)
        return false;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return false;
    bool ok = data && actual == type && format == 32 && count == 1;
    if (ok)
        *out = reinterpret_cast<unsigned long *>(data)[0];
    if (data)
        XFree(data);
    return ok;
}

// The managed top-level window of the process, from the window manager's
// client list (reparenting managers hide clients below frames).
Window window_of(Display *d, long pid)
{
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (list == None)
        return None;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 65536, False, XA_WINDOW, &actual,
                           &format, &count, &after, &data) != Success || !data)
        return None;
    Window found = None;
    auto *windows = reinterpret_cast<Window *>(data);
    for (unsigned long i = 0; i < count && found == None; i++) {
        unsigned long owner;
        if (read_word(d, windows[i], "_NET_WM_PID", XA_CARDINAL, &owner) &&
            long(owner) == pid)
            found = windows[i];
    }
    XFree(data);
    return found;
}

} // namespace

extern "C" {

long sysprocess_activate(long pid)
{
    if (pid <= 0)
        return -1;
    Display_ display;
    Display *d = display.get();
    if (!d)
        return -1;
    Window w = window_of(d, pid);
    if (w == None)
        return -1;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // the source is a pager: acted on without a user-time check
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(d);
    return 0;
}

long sysprocess_isfront(void)
{
    Display_ display;
    Display *d = display.get();
    if (!d)
        return 0;
    unsigned long active, owner;
    if (!read_word(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, &active) ||
        active == None)
        return 0;
    if (!read_word(d, Window(active), "_NET_WM_PID", XA_CARDINAL, &owner))
        return 0;
    return long(owner) == long(getpid()) ? 1 : 0;
}

} // extern "C"
