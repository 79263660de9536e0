// Asks the window manager to start sizing a window interactively, as a
// press on the window's edge would: the manager then follows the pointer
// with the button held and ends at its release (_NET_WM_MOVERESIZE).
#pragma once

namespace wmtest {

// Directions of the request: the right edge.
constexpr long kSizeRight = 3;

// Sends the request for the X window with the pointer at the screen point
// and button 1 held. True when it was sent.
bool start_interactive_resize(unsigned long window, int x, int y, long direction);

} // namespace wmtest
