// Xlib stays in this file: its macros (None, Bool, Status) would clash
// with names in the tests.
#include "wm_moveresize.h"

#include <X11/Xlib.h>

namespace wmtest {

bool start_interactive_resize(unsigned long window, int x, int y, long direction)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = x;
    e.xclient.data.l[1] = y;
    e.xclient.data.l[2] = direction;
    e.xclient.data.l[3] = 1; // the button
    e.xclient.data.l[4] = 1; // asked for by an application
    const Status sent = XSendEvent(d, DefaultRootWindow(d), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return sent != 0;
}

} // namespace wmtest
