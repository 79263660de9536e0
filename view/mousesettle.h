// The toolkit's timers that watch the mouse for what no event reports
// sleep while the pointer rests. The desktop's looks every 100 ms whether
// the pointer moved without an event, as long as any global mouse listener
// exists (every text editor and the tooltip window are one); the tooltip
// window's looks every 123 ms whether the pointer rests on a component with
// a tip. Both serve a moving pointer: a while after the last mouse event
// they stop, and the next mouse event starts them again. Main thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

// Starts watching the mouse; once there is a display. Again: nothing.
void mousesettle_start();
// Stops watching and leaves the timers running, as the toolkit has them.
void mousesettle_stop();
// A tooltip window's polling timer (period 123 ms), which sleeps and
// wakes with the others while it exists; removed before it is deleted.
void mousesettle_add(juce::Timer *w);
void mousesettle_remove(juce::Timer *w);
// Whether the watched timers sleep now (tests, the idle benchmark).
bool mousesettle_asleep();

} // namespace kiv::view
