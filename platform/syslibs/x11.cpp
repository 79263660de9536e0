// libX11: the clipboard's watcher, key states, the child windows' hints,
// the watch on events entering Xlib's queue and the test programs' windows. The toolkit opens it by itself for its own
// windows; both reach the same library.
#include "platform/syslibs/syslib.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// XESetWireToEvent, of Xlib's interface for extensions.
#include <X11/Xlibint.h>

#include <cstdlib>

// Forwards the Xlib calls listed here to libX11, opened at the first that needs it. Generated
// stubs open it unconditionally; XOpenDisplay is written by hand so that it can answer without the
// library when no display is named. A start-up without a display therefore avoids the load only as
// long as it calls nothing else from this list before, or after, that null answer. Even
// XSetErrorHandler, which needs no display, would load it.
#define KIV_X11(X)                                                                                 \
    X(XChangeProperty, 8)                                                                          \
    X(XCheckIfEvent, 4)                                                                            \
    X(XCloseDisplay, 1)                                                                            \
    X(XConvertSelection, 6)                                                                        \
    X(XCreateWindow, 12)                                                                           \
    X(XDeleteProperty, 3)                                                                          \
    X(XDestroyWindow, 2)                                                                           \
    X(XESetWireToEvent, 3)                                                                         \
    X(XEventsQueued, 2)                                                                            \
    X(XExtendedMaxRequestSize, 1)                                                                  \
    X(XFlush, 1)                                                                                   \
    X(XFree, 1)                                                                                    \
    X(XGetSelectionOwner, 2)                                                                       \
    X(XGetTransientForHint, 3)                                                                     \
    X(XGetWMHints, 2)                                                                              \
    X(XGetWMProtocols, 4)                                                                          \
    X(XGetWindowProperty, 12)                                                                      \
    X(XIconifyWindow, 3)                                                                           \
    X(XInternAtom, 3)                                                                              \
    X(XInternAtoms, 5)                                                                             \
    X(XKeysymToKeycode, 2)                                                                         \
    X(XMapWindow, 2)                                                                               \
    X(XMaxRequestSize, 1)                                                                          \
    X(XNextEvent, 2)                                                                               \
    X(XOpenDisplay, own)                                                                           \
    X(XPending, 1)                                                                                 \
    X(XQueryKeymap, 2)                                                                             \
    X(XQueryPointer, 9)                                                                            \
    X(XQueryTree, 6)                                                                               \
    X(XSelectInput, 3)                                                                             \
    X(XSendEvent, 5)                                                                               \
    X(XSetErrorHandler, 1)                                                                         \
    X(XSetIOErrorHandler, 1)                                                                       \
    X(XSetSelectionOwner, 4)                                                                       \
    X(XSetTransientForHint, 3)                                                                     \
    X(XSetWMHints, 3)                                                                              \
    X(XSync, 2)                                                                                    \
    X(XWarpPointer, 9)

// XCreateWindow and XGetWindowProperty take 12 arguments, the most the stub macros provide for; a
// longer function would need a further set of them in syslib.h. Result types come from the header
// as well, which lets calls that return a function pointer, such as XSetErrorHandler and
// XESetWireToEvent, be generated like the rest.
KIV_SYSLIB_LIBRARY(kiv_syslib_x11, "libX11.so.6", "libx11-6", KIV_X11)

// Without a name the display is the one DISPLAY names, and with none named
// Xlib answers null at once: a start-up without a display asks exactly
// that, and need not load the library to hear it.
extern "C" Display *XOpenDisplay(const char *name)
{
    // Only a null name is examined. A caller that passes a name goes straight to Xlib, whatever
    // DISPLAY holds.
    if (!name) {
        // The environment is read at each such call and the answer is not kept, so a DISPLAY set
        // after an early null takes effect at the next call.
        const char *named = std::getenv("DISPLAY");
        // An empty DISPLAY counts as none. The null test must come first, since getenv returns
        // null for an unset variable and *named would then read through it. With DISPLAY=:0, named
        // points at the colon and the call goes on to the library.
        if (!named || !*named)
            return nullptr;
    }
    // The name is passed on as it came, null included, and Xlib then reads DISPLAY itself. The
    // result can still be null here, when the server cannot be reached, so callers have one
    // failure to test for whether or not the library was loaded. A display that is returned is the
    // caller's to close with XCloseDisplay.
    return KIV_SYSLIB_REAL(XOpenDisplay)(name);
}
