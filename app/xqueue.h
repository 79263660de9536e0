// Wakes the windowing library for X events already read off the display
// connection but not yet handled.
#pragma once

namespace kiv {

// Starts looking for X events that wait in Xlib's queue unseen, a few
// milliseconds after events enter it (nothing is looked at while the display
// is quiet); call once the library has connected to the display. Main
// thread.
void xqueue_start();
// One look: when events wait in Xlib's queue, sends the library's
// connection an event it ignores, so that its socket wakes it.
void xqueue_wake();
// Stops the looking; before the library lets go of the display. Main thread.
void xqueue_stop();

} // namespace kiv
