// The one tooltip window of Kiv's windows, with its tracking mode: while
// tracking, the tip stays up as the mouse moves and clicks, and a tip can be
// shown at once for a given component (while the mouse drags over inlets,
// say).
//
// It finds the component under the mouse itself, front to back through
// every component at the point (boxes hit-test in their special mode), so
// that a box's tip is found through the transparent overlays above it; a
// component whose tip is empty passes the search on to what lies behind.
// The delay and the tip's place come from the component when it is a
// KivTooltipClient. A tip appears once the pointer has rested on the same
// component for the delay; moving more than kFastMovePx between two looks
// starts the wait again; within kReshowMs of a tip hiding another shows
// at once. No tip shows while a button is down or the application is not
// the foreground one, unless tracking. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TrackingTooltipWindow : public juce::Component, public juce::Timer {
public:
    static constexpr int kLookMs = 123;
    static constexpr int kFastMovePx = 12;
    static constexpr int kReshowMs = 500;

    // Not shown in a parent: parent must be null.
    TrackingTooltipWindow(juce::Component *parent, int delayMs);
    ~TrackingTooltipWindow() override;

    // Hides a tip on screen, then tracks / stops tracking.
    void startTracking();
    void stopTracking();
    // Changes the flag and nothing else.
    void setTracking(bool on) { tracking_ = on; }
    bool isTracking() const { return tracking_; }

    // Shows the tip of the component (a TooltipClient) at the mouse now.
    void trackMouse(juce::Component *c);

    bool hideWhenMouseMoves() const { return !tracking_; }
    bool hideWhenMouseIsClicked() const { return !tracking_; }
    // The front-most component at the mouse that has a tip, or null.
    juce::Component *getTooltipComponent();
    // The front-most component at the screen point that has a tip.
    static juce::Component *tooltipComponentAt(juce::Point<int> screen, juce::Component *skip);
    static bool HasTooltip(juce::Component *c);

    void hideTip();
    const juce::String &getTipShowing() const { return tipShowing_; }
    int getMillisecondsBeforeTipAppears() const { return delayMs_; }

    void timerCallback() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;

private:
    juce::String tipFor(juce::Component *c) const;
    int delayFor(juce::Component *c) const;
    void showTip(juce::Point<int> at, const juce::String &tip, juce::Component *c);

    int delayMs_;
    bool tracking_ = false;
    bool manual_ = false;    // shown by trackMouse
    bool dismissal_ = false; // a click or wheel since the last look
    juce::String tipShowing_, lastTip_;
    juce::Component *lastComponent_ = nullptr; // compared, never dereferenced
    juce::Point<int> lastMouse_;
    uint32_t lastChange_ = 0, lastHide_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackingTooltipWindow)
};
