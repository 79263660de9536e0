// The X side of the document window, apart from JUCE (Xlib's macros break
// its headers): a connection of its own, kept open. Main thread.
#pragma once

// Asks the window manager to put the window into its full-screen state or
// take it out (_NET_WM_STATE_FULLSCREEN). 0 when sent, -1 without a
// display or window.
int x11_set_fullscreen(unsigned long window, bool on);
// Whether the manager lists the window as full screen.
bool x11_is_fullscreen(unsigned long window);
