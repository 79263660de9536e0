// What Kiv's tooltip window asks of a component beyond its text: how long
// to wait before the tip shows, and where the tip goes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class KivTooltipClient : public juce::TooltipClient {
public:
    /* Milliseconds before the tip shows. */
    virtual int getDelayBeforeTipAppears() { return 0; }
    /* The screen rectangle of a tip of that size. */
    virtual juce::Rectangle<int> setTooltipBounds(juce::Rectangle<int> tip) { return tip; }
};

} // namespace kiv::view
