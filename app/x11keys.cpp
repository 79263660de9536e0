// The key state through a connection of its own: the windowing library's
// connection does not exist yet when start-up asks.
#include "app/x11keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

bool held(Display *d, const char keys[32], KeySym sym)
{
    KeyCode code = XKeysymToKeycode(d, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

} // namespace

extern "C" long x11keys_modifiers(void)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    long mods = 0;
    if (held(d, keys, XK_Shift_L) || held(d, keys, XK_Shift_R))
        mods |= KIV_MOD_SHIFT;
    if (held(d, keys, XK_Alt_L) || held(d, keys, XK_Alt_R))
        mods |= KIV_MOD_OPTION;
    if (held(d, keys, XK_Control_L) || held(d, keys, XK_Control_R))
        mods |= KIV_MOD_CONTROL;
    if (held(d, keys, XK_Super_L) || held(d, keys, XK_Super_R))
        mods |= KIV_MOD_COMMAND;
    XCloseDisplay(d);
    return mods;
}
