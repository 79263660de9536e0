// Windows whose native peer sleeps while nothing is to be painted.
//
// JUCE's X11 peer paints from a timer at the display's refresh rate that
// runs as long as the window exists, a wake-up of the message thread 60 to
// 100 times a second per window even when nothing changes. The peer made
// here runs that timer only from a repaint request (a component's repaint or
// an exposure from the X server) until the requested areas are on the
// screen, then stops it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::juce_ext {

// A peer for the component as Component::createNewPeer makes it, whose
// paint timer sleeps while idle. For an override of createNewPeer.
juce::ComponentPeer *createIdlePeer(juce::Component &component, int styleFlags,
                                    void *nativeWindowToAttachTo);

// Whether the peer's paint timer runs now: false for a peer made by
// createIdlePeer that has nothing left to paint (tests, the idle
// benchmark). True for any other peer.
bool peerPaintTimerRuns(juce::ComponentPeer *peer);

} // namespace kiv::juce_ext
