// The JUCE side of SVG pictures (graphics/jgraphics_svg.h): the drawable a
// picture holds, pictures made from drawables, and the colour remapper.
// C++ only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_svg.h"

// The picture's drawable (still the picture's), or null.
juce::Drawable *jsvg_get_drawable(t_jsvg *svg);

// jsvg_load_cached, then the found picture's drawable in *drawable and as
// the answer; null (and *drawable untouched) when nothing was found. Main
// thread.
juce::Drawable *jsvg_load_drawable(symbol *name, juce::Drawable **drawable);

// A new picture owning the drawable; null for null.
t_jsvg *jsvg_create_from_drawable(std::unique_ptr<juce::Drawable> drawable);

// Makes recoloured copies of a drawable: fills and strokes of shapes whose
// plain colour is exactly a mapped colour (32-bit ARGB, alpha included)
// get the mapped fill; gradient and image fills stay. The map's values are
// fill dictionaries as jgraphics_filltype_from_dictionary reads them,
// taken over the box (0, 0, 100, 100) unless they give "width" and
// "height". Main thread (the drawables are components).
class DrawableRemapper {
public:
    // Remembers the drawable (not owned; it must outlive the remapper).
    explicit DrawableRemapper(juce::Drawable *drawable);
    ~DrawableRemapper();
    DrawableRemapper(const DrawableRemapper &) = delete;
    DrawableRemapper &operator=(const DrawableRemapper &) = delete;

    void setDrawable(juce::Drawable *drawable);
    // Maps the colour to {"type": "color", "color": r g b a (each / 255)},
    // replacing and freeing an earlier entry for it.
    void setMapColor(juce::Colour source, juce::Colour replacement);
    // Maps the colour to the dictionary, which the map owns from then on
    // (an earlier entry is freed).
    void setMapDictionary(juce::Colour source, _dictionary *fill);
    // Empties the map, freeing its dictionaries.
    void clear();
    // A recoloured copy of the drawable (the caller owns it), or null
    // without a drawable.
    std::unique_ptr<juce::Drawable> copyAndRemap() const;
    // Recolours the tree of the drawable in place.
    void remapInternal(juce::Drawable *drawable) const;

private:
    bool mappedFill(const juce::FillType &fill, juce::FillType &out) const;

    juce::Drawable *drawable_;
    _hashtab *map_; // ARGB value -> fill dictionary (owned)

    JUCE_LEAK_DETECTOR(DrawableRemapper)
};
