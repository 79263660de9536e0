/*
 * The badge a box shows while boxes it would accept are moved or sized
 * over it: a small ring at the box's top-right corner in the editing
 * overlay layer, found again by its component ID "<box address>_dofbadge".
 * The icon the target object names waits for the shared drawing cache.
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERCOMPONENT_MOVE_H
#define KIV_VIEW_PATCHERCOMPONENT_MOVE_H

#include "kernel/kivtypes.h"
#include "view/zoomcontroller.h"

#include <string>

namespace kiv::view {

class BoxComponent;

class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, object *target, int size);

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;

    BoxComponent *getBoxComponent() const { return box_.getComponent(); }
    object *getTarget() const { return target_; }
    void setTarget(object *target) { target_ = target; }

    /* The component ID of the badge of a box. */
    static juce::String idFor(object *box);

private:
    juce::Component::SafePointer<BoxComponent> box_;
    object *target_;
    int size_;
};

} // namespace kiv::view

#endif
