// What the windowed harness asks of JUCE's own X connection.
#pragma once

namespace guitest {

// JUCE reads X events when its connection's socket is readable. A round trip
// made outside that read (a property read, a sync) pulls the events that
// arrived meanwhile into Xlib's queue, where they wait, unseen, until more
// traffic comes; a test's display is quiet, so they may wait for ever (a
// frame extent or a map never noticed). When events wait there, this sends
// JUCE's connection one event it ignores, so the socket wakes JUCE and it
// reads them all. pump_until calls it on each pass, and a timer of the
// windowed programs' main every few milliseconds (modal loops included).
void wake_queued_x_events();

// Sends the X server what JUCE has asked for and not yet flushed (a
// window's map, a pointer warp) and waits until the server has done it:
// input another program makes afterwards comes after it.
void sync_x_requests();

// True when JUCE has handled every event the X server had made for this
// process by the time of the call. A round trip on JUCE's connection
// (as sync_x_requests) brings every earlier event into Xlib's queue; JUCE
// reads that queue whole once woken, in the main thread, so an empty queue
// after the round trip means all were dispatched. When some wait, JUCE is
// woken and the answer is false: call it again after a pass of the loop.
// Main thread only.
bool x_events_handled();

} // namespace guitest
