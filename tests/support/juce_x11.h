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

} // namespace guitest
