// SvgButtonComponent: what one patcher view shows of an "svgcolor" box: an
// SVG picture as a button, recoloured by the box's global colour map and
// by one of its four state maps (mouse down, mouse over, on, off). It
// tells the box's clients "mouseenter", "mouseleave", "mousedown" and
// "mouseup", flips its value on click in toggle mode, can start a patcher
// drag of the box and can pulsate (its opacity swinging between half and
// full). The view owns it. The gestures are split from the JUCE events so
// that they can be driven without a display. Main thread only. C++ only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/kivtypes.h"

class DrawableRemapper;

class SvgButtonComponent : public juce::Component, public juce::Timer {
public:
    // The remap tables of the box, in this order.
    enum Table { kGlobal = 0, kMouseOver = 1, kMouseDown = 2, kOn = 3, kOff = 4, kTables = 5 };
    // One pulsation step every this many milliseconds.
    static constexpr int kPulseIntervalMs = 50;
    static constexpr float kPulseStep = 0.05f;

    // box: the svgcolor box (it must outlive the component or call
    // detachBox() first); view: the patcher view; filename: the picture.
    SvgButtonComponent(object *box, object *view, symbol *filename);
    ~SvgButtonComponent() override;

    // The box is going: nothing is asked of it or told to it any more.
    void detachBox() { box_ = nullptr; }
    object *getView() const { return view_; }

    // Loads the picture from the SVG loader's cache; a failed load keeps
    // the one shown before.
    void setFilename(symbol *name);
    bool hasDrawing() const { return drawable_ != nullptr; }

    void setToggle(bool on) { toggle_ = on; }
    bool isToggle() const { return toggle_; }
    void setState(long state) { state_ = state; }
    long getState() const { return state_; }
    void setKeepSquare(bool square) { keepSquare_ = square; }
    bool isPressed() const { return pressed_; }
    bool isHover() const { return hover_; }
    bool isDragging() const { return dragging_; }

    // Starts (resets the opacity to full) or stops the pulsation; the
    // timer runs only while the component is showing.
    void pulsate(bool on);
    bool isPulsating() const { return pulsing_; }
    float getAlpha() const { return alpha_; }

    // The state table whose colours apply, given which tables have entries
    // (counts indexed by Table).
    static int chooseStateTable(bool pressed, bool hover, long state, const long counts[kTables]);
    // Where the picture is drawn, centred with its proportions kept.
    juce::Rectangle<float> getTargetArea() const;

    // The gestures.
    void enter();
    void exit();
    void press();
    // A drag of the pointer: true when a patcher drag started.
    bool drag();
    void release();

    // The drag's description: the box as a patcher drag's source when the
    // box is draggable, else empty.
    juce::String getDragSourceDescription() const;

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void timerCallback() override;
    void visibilityChanged() override { updateTimer(); }
    void parentHierarchyChanged() override { updateTimer(); }

private:
    void notifyBox(const char *message);
    void forwardToBox(const juce::MouseEvent &e, bool entering);
    void getAndApplyRemaps();
    void applyRemap(long count, const struct _jrgba *from, const struct _jrgba *to);
    void remap(const struct _jrgba &from, const struct _jrgba &to);
    void updateTimer();

    object *box_;
    object *view_;
    symbol *filename_;
    juce::Drawable *drawable_ = nullptr; // the loader cache's; not owned
    std::unique_ptr<DrawableRemapper> remapper_;
    bool pressed_ = false;
    bool hover_ = false;
    bool toggle_ = false;
    long state_ = 0;
    bool dragging_ = false;
    bool keepSquare_ = true;
    bool pulsing_ = false;
    float alpha_ = 1.0f;
    float alphaStep_ = kPulseStep;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SvgButtonComponent)
};
