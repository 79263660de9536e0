// What the three decoders share (graphics/ only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/imagecodec.h"

namespace kiv::graphics::codec {

// Counts the request toward the largest seen; false when it is above
// kMaxRequest (the caller then allocates nothing).
bool admit(size_t bytes);

// Marks the current decode as refused for its size.
void note_refused_size();

// Both sides 1 or more and within the caller's limits and Kiv's.
bool size_allowed(int64_t width, int64_t height, const kiv_image_limits &limits);

// A cleared software image, its size counted through admit; invalid when
// refused.
juce::Image new_image(juce::Image::PixelFormat format, int width, int height);

// An ARGB image from unpremultiplied RGBA rows of width * 4 bytes.
juce::Image image_from_rgba(const uint8_t *rgba, int width, int height);

bool is_png(const uint8_t *b, size_t n);
bool is_jpeg(const uint8_t *b, size_t n);
bool is_gif(const uint8_t *b, size_t n);

juce::Image decode_png(const uint8_t *b, size_t n, const kiv_image_limits &limits);
juce::Image decode_jpeg(const uint8_t *b, size_t n, const kiv_image_limits &limits);
juce::Image decode_gif(const uint8_t *b, size_t n, const kiv_image_limits &limits);

} // namespace kiv::graphics::codec
