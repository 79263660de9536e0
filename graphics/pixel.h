// Premultiplying one pixel, shared by every writer of ARGB pixels in
// graphics/ (pixel setters and the decoders).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::graphics {

// The premultiplied pixel, each channel c * a / 255 rounded to nearest.
// JUCE's own premultiply divides by 256 and rounds down, so a channel of
// 255 at alpha 128 read back unpremultiplied comes out 253; rounded this
// way it comes back 255, and every channel within a step or two.
inline juce::PixelARGB premultiplied(juce::uint8 a, juce::uint8 r, juce::uint8 g, juce::uint8 b)
{
    auto scale = [a](juce::uint8 c) { return juce::uint8((unsigned(c) * a + 127) / 255); };
    return juce::PixelARGB(a, scale(r), scale(g), scale(b));
}

} // namespace kiv::graphics
