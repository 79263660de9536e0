// The frame a window manager puts around a document window, learnt before
// the window is shown. Requests go on the windowing library's own display
// connection, so they reach the server after the window it made and before
// the map that shows it. Main thread. C++ only.
#pragma once

namespace kiv::window {

// Whether a window manager runs on the display: it names a window of its
// own on the root (_NET_SUPPORTING_WM_CHECK) that names itself. False
// without a display.
bool frame_manager_running();

// Asks the manager what frame it will give the window
// (_NET_REQUEST_FRAME_EXTENTS); the answer lands on the window as
// _NET_FRAME_EXTENTS, before the window is ever shown. Nothing without a
// display or window.
void frame_request_extents(unsigned long window);

// Whether the manager's answer is on the window (one round trip).
bool frame_extents_known(unsigned long window);

// Marks the window as one the manager never focuses (x11_refuse_focus).
// Nothing without a display or window.
void frame_refuse_focus(unsigned long window);

} // namespace kiv::window
