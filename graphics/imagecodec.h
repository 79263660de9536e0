// Kiv's own image codecs: PNG, JPEG and GIF decoding and PNG writing.
//
// Image bytes from outside (files, base64 text, pasted or dropped data)
// are decoded only here, never by JUCE's image loaders: those long-jump
// through dead frames or return into libjpeg on corrupt data. Every
// decoder checks the declared size against the limits before it asks for
// any pixel memory, and all of its memory comes through one function
// (codec_allocate in imagecodec.cpp), so that a file cannot make Kiv ask
// for more than the limits allow.
//
// Any thread: the codecs keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

#include "graphics/limits.h"

struct kiv_image_limits {
    int max_side = kiv::graphics::limits::kImageMaxSide;
    int64_t max_pixels = kiv::graphics::limits::kImageMaxPixels;
};

// The image the bytes hold, or an invalid image when they hold none that
// Kiv reads or it is larger than the limits. PNG and GIF give ARGB (GIF:
// the first frame on a transparent canvas of the screen's size), JPEG
// gives RGB. PNG colour chunks (gAMA, cHRM, sRGB, iCCP) are ignored, so
// pixels equal the file's bytes.
juce::Image kiv_image_decode(const void *bytes, size_t size, const kiv_image_limits &limits = {});

// Whether the last kiv_image_decode on this thread failed because the
// image declared a size above the limits (the caller may say so).
bool kiv_image_last_refused_size();

// Whether the bytes start as a PNG, JPEG or GIF file.
bool kiv_image_is_known_format(const void *bytes, size_t size);

// The image as a PNG file: RGB for RGB images, RGBA otherwise, 8 bits a
// channel; a pHYs chunk of round(dpi x 39.3700787) pixels per metre when
// dpi is 1 or more, none otherwise; no colour chunk. Empty on failure.
juce::MemoryBlock kiv_image_encode_png(const juce::Image &image, double dpi);

namespace kiv::graphics::codec {

// The one allocator of the decoders: null for a request above the limit
// of a decoded image's pixels (4 bytes each) plus room for a row, or when
// memory runs out. Freed with codec_free.
void *codec_allocate(size_t bytes);
void codec_free(void *p);

// The largest request codec_allocate has seen since the last reset (for
// tests that prove no file made the decoders ask for more).
size_t largest_request();
void reset_largest_request();

// The most a single request may ask for.
constexpr size_t kMaxRequest =
    size_t(limits::kImageMaxPixels) * 4 + size_t(limits::kImageMaxSide) * 8 + 65536;

} // namespace kiv::graphics::codec
