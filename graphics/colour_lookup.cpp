// Interface colours as JUCE colours, for components that paint with the
// toolkit directly.
#include <algorithm>
#include <cmath>

#include "app/interface.h"
#include "graphics/jgraphics_juce.h"

namespace {

// Red, green and blue truncated to bytes (NaN and out-of-range values
// clamped first, so no conversion is undefined); alpha as a float.
juce::Colour from_interface(const _jrgba &c)
{
    auto byte = [](double v) {
        if (std::isnan(v) || v <= 0.0)
            return juce::uint8(0);
        return v >= 1.0 ? juce::uint8(255) : juce::uint8(v * 255.0);
    };
    const double alpha = std::isnan(c.alpha) ? 0.0 : std::clamp(c.alpha, 0.0, 1.0);
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), float(alpha));
}

} // namespace

juce::Colour *jcolor_getjucecolor(symbol *name, juce::Colour *out)
{
    t_jcolor *entry = name ? jcolor_lookup(name) : nullptr;
    if (!entry || !out)
        return nullptr;
    *out = from_interface(entry->oncolor);
    return out;
}

void jcolor_getjucecolors(symbol *name, juce::Colour *first, juce::Colour *second)
{
    t_jcolor *entry = name ? jcolor_lookup(name) : nullptr;
    if (!entry)
        return;
    if (first)
        *first = from_interface(entry->oncolor);
    if (second && !(entry->flags & 1))
        *second = from_interface(entry->offcolor);
}
