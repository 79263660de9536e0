// What the drawing tests share: the drawing test box's routines rendered
// as the box paints them, and images compared pixel by pixel.
#pragma once

#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "graphics/jgraphics.h"

namespace kivtest {

// Paints routine n of the drawing test box into the context as the box
// does: opaque black source, the media current during the call.
void paint_tester_routine(t_jgraphics *g, long n, double width, double height);

// Routine n rendered into a new side x side ARGB surface; the strip chart
// (routine 25) after 64 paints.
juce::Image render_tester_routine(long n, int side);

// The image's PNG bytes (no pixel-size chunk).
juce::MemoryBlock png_of(const juce::Image &image);

// The image decoded from a PNG file (invalid when missing or unreadable).
juce::Image read_png(const std::string &file);

// A window dump of xwd (24 or 32 bits a pixel) as an opaque image; invalid
// for any other form or an unreadable file.
juce::Image read_xwd(const std::string &file);

// The number of pixels where got differs from want, allowing a difference
// of at most a few steps per channel only where want has an edge (its
// 3 x 3 neighbourhood is not one colour): antialiasing may round
// differently, flat areas may not. The first few differences are
// described in *where.
int image_differences(const juce::Image &got, const juce::Image &want,
                      std::vector<std::string> *where = nullptr);

} // namespace kivtest
