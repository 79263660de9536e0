#include "dataview/characterheightfont.h"

#include "graphics/jgraphics_juce.h"

CharacterHeightFont::CharacterHeightFont(const juce::String &typefaceName, float characterHeight,
                                         int styleFlags)
    // The resolver's height-to-character-height ratio of the face, as box
    // text uses it: JUCE's own setCharacterHeight reads the face's metrics
    // differently and would make the same size look smaller here.
    : font_(jgraphics_juce_font(typefaceName.toRawUTF8(),
                                (styleFlags & juce::Font::italic) ? 1 : 0,
                                (styleFlags & juce::Font::bold) ? 1 : 0,
                                std::max(0.0f, characterHeight)))
{
}
