/*
 * The components of one box and one patch cord in a view, in their first,
 * plain form: a box sits at its rectangle for the view and paints through
 * its object's "paint" method when it has one (else a plain frame); a cord
 * is a line between its two end points. Both pass their mouse events to
 * the PatcherComponent, which keeps the gesture record.
 *
 * Main thread only. Made and deleted by the PatcherComponent; a component
 * whose object went is detached (getObject answers null) before it is
 * deleted later.
 */
#ifndef KIV_VIEW_BOXCOMPONENT_H
#define KIV_VIEW_BOXCOMPONENT_H

#include "view/zoomcontroller.h"

#include "kernel/kivtypes.h"

namespace kiv::view {

class PatcherComponent;

class BoxComponent : public SelectableComponent {
public:
    BoxComponent(PatcherComponent *pc, object *box);
    ~BoxComponent() override;

    void *getObject() override { return box_; }
    const char *getType() override { return "box"; }
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;

    /* The box's rectangle changed (patching or presentation). */
    void notify_rect();
    void notify_presentation_rect();
    void notify_presentation();
    void notify_canhilite(bool locked);
    void notify_textmargins();
    void notify_editonclick();
    /* Repaints the box's area less inset canvas units on each side. */
    void repaintCanvasInset(double inset);
    void invalidateFrame();
    /* A contained component (a text field, a held view), or null. */
    juce::Component *getContainedComponent() const { return contained_; }

    /* The box is gone: nothing reads it any more. */
    void detach() { box_ = nullptr; }

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    PatcherComponent *pc_;
    object *box_;
    juce::Component *contained_ = nullptr;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxComponent)
};

} // namespace kiv::view

#endif
