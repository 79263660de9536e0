/*
 * Shows a guide between two canvas points as a filled rectangle on the owner's overlay layer. The
 * constructor joins that layer and the destructor leaves it through the same owner, which must
 * therefore outlive the guide. The two points alone determine the bounds, and painting fills them
 * with one colour.
 */
#include "view/alignmentguide.h"

#include "view/patchercomponent.h"

#include "app/interface.h"
#include "kernel/symbol.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

AlignmentGuideComponent::AlignmentGuideComponent(PatcherComponent *owner, _jpoint p1,
                                                 _jpoint p2)
    : ZoomableComponent(owner->getZoomController()), owner_(owner), p1_(p1), p2_(p2)
{
    setInterceptsMouseClicks(false, false);
    owner_->getLayer(PatcherComponent::kOverlayLayer)->addItem(this, false);
    updateComponentBounds();
    setVisible(true);
}

AlignmentGuideComponent::~AlignmentGuideComponent()
{
    if (PatcherLayerComponent *layer = owner_->getLayer(PatcherComponent::kOverlayLayer))
        layer->removeItem(this);
}

void AlignmentGuideComponent::getBoundsCanvasRelative(double &x, double &y, double &width,
                                                      double &height)
{
    x = std::min(p1_.x, p2_.x);
    y = std::min(p1_.y, p2_.y);
    width = std::fabs(p1_.x - p2_.x);
    height = std::fabs(p1_.y - p2_.y);
    // A straight guide has no extent across its direction, so it gets one unit: (10, 5) to (10,
    // 80) gives width 1 and height 75.
    if (width <= 0)
        width = 1;
    if (height <= 0)
        height = 1;
}

void AlignmentGuideComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    _jrgba on{0, 0, 0, 1}, off{0, 0, 0, 1};
    jcolor_getcolor(gensym("alignmentguide"), &on, &off);
    g.setColour(juce::Colour::fromFloatRGBA(float(on.red), float(on.green), float(on.blue),
                                            float(on.alpha)));
    g.fillAll();
}

} // namespace kiv::view
