// Images on the X11 CLIPBOARD selection, which JUCE 7 neither reads nor
// serves: Kiv asks the selection's owner for an image itself and, when it
// puts an image, owns the selection and answers other programs itself, on
// a display connection of its own. Main thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::app::clipimage {

// The longest any single wait for the owner lasts: a stalled or vanished
// owner costs at most this much.
constexpr int kWaitMs = 2000;
// The whole of one read, however steadily an owner trickles.
constexpr int kReadMs = 10000;

// Whether the owner offers "image/png", "image/jpeg" or "image/gif" (its
// TARGETS only are asked for).
bool offered();

// The clipboard's image, decoded under the graphics limits; an invalid
// image when there is no display, no owner, no image target, an owner that
// stalls, or bytes that are no image Kiv reads.
juce::Image read();

// Makes Kiv the owner of CLIPBOARD offering the image as "image/png" until
// another program takes it. False without a display or when the image
// cannot be encoded or the selection cannot be taken.
bool put(const juce::Image &image);

// Whether Kiv holds CLIPBOARD with an image (asked of the server).
bool owned();

// Called once JUCE holds text Kiv put: while it does, the clipboard holds
// no image, and JUCE's window is never asked for one.
void text_put();

} // namespace kiv::app::clipimage
