// Kiv's own font resolver. JUCE on Linux finds a typeface only by its exact
// FreeType family name and knows no aliases, so an unknown name ("Arial",
// "Geneva", "Lato Regular") would give an empty typeface. Every font the
// drawing interface makes goes through here first: fontconfig finds the
// face, FreeType reads its metrics, and the answer names a family and
// style that JUCE lists. C++ only, graphics/ and the application layer.
//
// Any thread: answers are cached under one mutex (text is measured off the
// main thread too). Cached answers live until the process ends.
#pragma once

#include <string>

#include <juce_graphics/juce_graphics.h>

namespace kiv::graphics {

struct ResolvedFont {
    std::string family; // a family JUCE lists
    std::string style;  // that face's FreeType style name ("Bold", "Book")
    std::string file;   // the face's file (empty when JUCE's own default)
    double ratio = 1.0; // height / character height: (ascender - descender) / units per em
    bool fixed = false; // FT_IS_FIXED_WIDTH
    double mratio = 0;  // the JUCE width of "M" at height 1
    // True when the name itself found the face: a listed family, a face's
    // full or PostScript name, a family fontconfig binds strongly to the
    // name (its metric-compatible aliases) or a face fontconfig gives this
    // name and not every name. False for the default sans and for the face
    // any unknown name gets, so callers can tell a name no font has.
    bool by_name = false;
};

// The face for a font name (UTF-8; null is empty) and style flags. A name
// the font map ("fontmap") maps is replaced by its substitute first; then,
// in order: a family JUCE lists; a face's full or PostScript name; what
// fontconfig substitutes, when JUCE lists its family; else the default
// sans. Never null.
const ResolvedFont *kiv_font_resolve(const char *name, bool bold, bool italic);

// The default sans-serif face (what fontconfig gives for "sans-serif").
const ResolvedFont *kiv_font_default_sans(bool bold = false, bool italic = false);

// The face of a JUCE font's family and style (resolved again when Kiv did
// not make the font).
const ResolvedFont *kiv_font_face_of(const juce::Font &font);

// The names of the families JUCE lists, sorted.
juce::StringArray kiv_font_families();

// Drops each name that is another listed name plus a style ending
// (" bold", " italic", " oblique" and their combinations), so a family
// listed as Sans and Sans Bold stays once, as Sans.
void prune_style_names(juce::StringArray &names);

} // namespace kiv::graphics
