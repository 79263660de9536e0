// What a box shows inside its component beside its own painting: a
// component handed over by the box (a held view, a button, a list) and a
// progress bar over a value the caller keeps.
#include "view/boxcomponent.h"

#include "view/patchercomponent.h"

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"

namespace kiv::view {

void BoxComponent::setContainedComponent(juce::Component *c)
{
    // Handed over again: resetting the owner would delete what we keep.
    if (c && c == contained_)
        return;
    if (contained_)
        removeChildComponent(contained_);
    containedOwner_.reset(c);
    contained_ = c;
    containedIntercepts_ = containedChildrenIntercept_ = false;
    if (c) {
        c->getInterceptsMouseClicks(containedIntercepts_, containedChildrenIntercept_);
        addAndMakeVisible(c);
        if (pc_ && !pc_->getLocked())
            c->setInterceptsMouseClicks(false, false);
    }
    layoutChildren();
    if (movementWatcher_)
        movementWatcher_->componentMovedOrResized(true, true);
}

void BoxComponent::startProgress(double *value)
{
    if (progress_ || !value)
        return;
    auto bar = std::make_unique<juce::ProgressBar>(*value);
    bar->setPercentageDisplay(false);
    _jrgba bg{1, 1, 1, 1};
    if (box_)
        object_attr_getjrgba(box_, gensym("bgcolor"), &bg);
    _jrgba fg = jgraphics_jrgba_contrasting(&bg, 1.0);
    fg.alpha = 0.5;
    bar->setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white.withAlpha(0.0f));
    bar->setColour(juce::ProgressBar::foregroundColourId, juce_color_from_jrgba(&fg));
    addAndMakeVisible(bar.get());
    progress_ = std::move(bar);
    layoutChildren();
}

void BoxComponent::stopProgress()
{
    if (!progress_)
        return;
    // The bar reads the caller's value on its timer: it goes with it.
    removeChildComponent(progress_.get());
    progress_.reset();
}

} // namespace kiv::view
