/*
 * A thin line over the canvas at an edge or centre a moved or sized box
 * snapped to: one canvas unit wide, scaled with the zoom, in the view's
 * overlay layer, filled with the interface colour "alignmentguide".
 * Whoever makes one deletes it. Main thread only.
 */
#ifndef KIV_VIEW_ALIGNMENTGUIDE_H
#define KIV_VIEW_ALIGNMENTGUIDE_H

#include "data/dictionary.h" /* patcher/jpatcher.h needs it first */
#include "patcher/jpatcher.h"
#include "view/zoomcontroller.h"

namespace kiv::view {

class PatcherComponent;

class AlignmentGuideComponent : public ZoomableComponent {
public:
    /* Adds itself to the owner's overlay layer, placed from the two end
     * points in canvas units. */
    AlignmentGuideComponent(PatcherComponent *owner, _jpoint p1, _jpoint p2);
    ~AlignmentGuideComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    /* The line's box; a width or height of 0 or less is 1. */
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    _jpoint getStart() const { return p1_; }
    _jpoint getEnd() const { return p2_; }

private:
    PatcherComponent *owner_;
    _jpoint p1_, p2_;
};

} // namespace kiv::view

#endif
