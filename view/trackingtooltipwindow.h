// The one tooltip window of Kiv's windows, with its tracking mode: while
// tracking, the tip stays up as the mouse moves and clicks, and a tip can be
// shown at once for a given component (while the mouse drags over inlets,
// say).
//
// A stand-in until the tooltip window of its own lands: it is JUCE's
// tooltip window with the tracking flag and trackMouse; JUCE 7 offers no
// hooks to keep a tip up while tracking or to find tips through overlays.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "view/mousesettle.h"

class TrackingTooltipWindow : public juce::TooltipWindow {
public:
    // Its timer sleeps while the mouse rests (view/mousesettle.h).
    TrackingTooltipWindow(juce::Component *parent, int delayMs) : juce::TooltipWindow(parent, delayMs)
    {
        kiv::view::mousesettle_add(this);
    }
    ~TrackingTooltipWindow() override { kiv::view::mousesettle_remove(this); }

    // Hides a tip on screen, then tracks / stops tracking.
    void startTracking()
    {
        hideTip();
        tracking_ = true;
    }
    void stopTracking()
    {
        hideTip();
        tracking_ = false;
    }
    // Changes the flag and nothing else.
    void setTracking(bool on) { tracking_ = on; }
    bool isTracking() const { return tracking_; }

    // Shows the tip of the component (a TooltipClient) at the mouse now.
    void trackMouse(juce::Component *c)
    {
        auto *client = dynamic_cast<juce::TooltipClient *>(c);
        if (!client)
            return;
        displayTip(juce::Desktop::getMousePosition(), client->getTooltip());
        repaint();
    }

private:
    bool tracking_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackingTooltipWindow)
};
