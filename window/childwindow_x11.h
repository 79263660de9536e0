// The X side of the child-window helpers, apart from JUCE (Xlib's macros
// break its headers). A connection of its own, kept open. Main thread.
#pragma once

// 0 when done, -1 without a display.
int x11_set_transient_for(unsigned long child, unsigned long parent);
int x11_clear_transient_for(unsigned long child);
// The window child is transient for, or 0.
unsigned long x11_transient_for(unsigned long child);
