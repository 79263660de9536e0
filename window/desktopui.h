// The borderless desktop window an object owns, paints and gets the mouse
// from, with timed fades (the C side is jdesktopui_ in window/jdesktop.h).
// C++ only. Main thread only, except requestRepaint.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "graphics/repaint.h"
#include "kernel/weakref.h"
#include "window/jdesktop.h"

class DesktopUIComponent : public juce::Component, public juce::Timer {
public:
    // The fade timer's period.
    static constexpr int kFadeTickMs = 33;

    // The milliseconds clock fades are timed by (JUCE's millisecond
    // counter by default); tests give their own, an empty one restores it.
    static void setClock(std::function<uint32_t()> clock);

    DesktopUIComponent(object *owner, long flags);
    ~DesktopUIComponent() override;

    // Show or hide, fading when the fade time is not 0.
    void show(bool visible);
    void setFadeTimes(int fadeInMs, int fadeOutMs);

    object *getOwner() const; // null once the owner is freed
    t_jgraphics *getJGraphics() const { return jgraphics; }
    float getOpacity() const { return opacity; }
    // Any thread: the owner's code may ask for a repaint from its own.
    void requestRepaint() { repainter.repaint(); }
    void requestRepaint(juce::Rectangle<int> area) { repainter.repaint(area); }
    bool isFadingIn() const { return fadingIn; }
    long getFlags() const { return flags; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void timerCallback() override;

private:
    void startFadeIn();
    void startFadeOut();
    void sendMouse(const char *message, const juce::MouseEvent &e);

    weakref *owner; // the owner is not ours: a weak reference
    long flags;     // stored; no flag changes the behaviour
    t_jgraphics *jgraphics = nullptr;
    int32_t fadeInTime = 0;
    int32_t fadeOutTime = 0;
    float opacity = 1.0f;
    bool fadingIn = false;
    uint32_t fadeEndTime = 0;
    kiv::graphics::Repainter repainter{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesktopUIComponent)
};
