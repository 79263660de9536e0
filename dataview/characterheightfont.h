// A font whose size is the height of its characters rather than of its
// whole line, in the face Kiv resolves the name to: what data views and
// result lists draw their rows with, so that a size reads the same as in
// a box. Main thread.
#pragma once

#include <juce_graphics/juce_graphics.h>

class CharacterHeightFont {
public:
    // styleFlags: juce::Font's (bold 1, italic 2).
    CharacterHeightFont(const juce::String &typefaceName, float characterHeight, int styleFlags);

    const juce::Font &font() const { return font_; }
    operator const juce::Font &() const { return font_; }

private:
    juce::Font font_;
};
