/*
 * Markers a PatcherComponent shows over its canvas for other parts of Kiv:
 * the disable screen over a view whose interface is off, the tinge that
 * points out boxes, the pulsing target where a palette object will land,
 * and the badge of a box that would take what is dragged over it.
 *
 * The PatcherComponent keeps each marker through a SafePointer; a marker
 * that ends itself (a faded tinge) is removed from its layer and deleted
 * after the current callback (PatcherComponent::deleteLater). Main thread
 * only.
 */
#ifndef KIV_VIEW_CANVASMARKERS_H
#define KIV_VIEW_CANVASMARKERS_H

#include "kernel/kivtypes.h"
#include "view/canvasmath.h"
#include "view/zoomcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class BoxComponent;
class PatcherComponent;

/* Greys out the whole view and takes every click meant for it. */
class PatcherComponentDisableScreen : public juce::Component, public juce::ComponentListener {
public:
    explicit PatcherComponentDisableScreen(PatcherComponent *owner);
    ~PatcherComponentDisableScreen() override;
    void paint(juce::Graphics &g) override;
    /* Keeps covering the view as it is resized. */
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

private:
    juce::Component::SafePointer<juce::Component> owner_;
};

/* A rounded highlight over a canvas rectangle: shown at alpha 0.5, it
 * waits (2.5 s for a highlight, 1 s otherwise), then fades by 0.05 every
 * 100 ms and goes; a persistent one waits until told to fade. */
class TingeComponent : public ZoomableComponent, public juce::Timer {
public:
    static constexpr int kHiliteWaitMs = 2500;
    static constexpr int kObjectWaitMs = 1000;
    static constexpr int kFadeStepMs = 100;
    static constexpr double kStartAlpha = 0.5;
    static constexpr double kAlphaStep = 0.05;

    TingeComponent(const CanvasRect &rect, PatcherComponent *owner);
    ~TingeComponent() override;

    /* Puts itself in the overlay layer and starts waiting (unless
     * persistent). */
    void show(bool hilite, bool persistent);
    /* Starts the fade now. */
    void fadeNow();
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void timerCallback() override;

    double getAlpha() const { return alpha_; }
    bool hasStarted() const { return started_; }
    juce::Colour getColour() const { return colour_; }
    /* Corner size in pixels at the current zoom. */
    float getCornerSize() const;

private:
    CanvasRect rect_;
    double alpha_ = kStartAlpha;
    juce::Colour colour_;
    bool started_ = false;
    PatcherComponent *owner_;
};

/* Marks a canvas point for the user to find: a small red target whose
 * pulse catches the eye on a busy patcher. */
class PaletteTargetComponent : public ZoomableComponent, public juce::Timer {
public:
    static constexpr int kSize = 20;
    static constexpr int kPulseMs = 200;

    PaletteTargetComponent(PatcherComponent *owner, int x, int y);
    ~PaletteTargetComponent() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void timerCallback() override;

    double getAlpha() const { return alpha_; }
    juce::Point<int> getPosition() const { return {x_, y_}; }

private:
    PatcherComponent *owner_;
    int size_ = kSize;
    int x_, y_;
    double alpha_ = 0.2;
    double step_ = 0.1;
};

/* The badge at a box's top-right corner with the icon the object that
 * would take the drop names ("drawdragoverfeedback"). Found again by its
 * component ID "<box address>_dofbadge". */
class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, object *target, int size);
    ~DragoverFeedbackBadgeComponent() override;

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;

    BoxComponent *getBoxComponent() const;
    object *getTarget() const { return target_; }
    void setTarget(object *target);
    /* The icon, once the target named one that was found. */
    juce::Drawable *getIcon() const { return icon_; }

    /* The component ID of the badge of a box. */
    static juce::String idFor(object *box);

private:
    void loadIcon();

    juce::Component::SafePointer<juce::Component> box_;
    object *target_;
    int size_;
    juce::DropShadowEffect shadow_;
    juce::Drawable *icon_ = nullptr; /* the shared SVG cache's */
    bool iconAsked_ = false;
};

} // namespace kiv::view

#endif
