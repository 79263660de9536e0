// The image surface record (graphics/ only: contexts draw through its
// graphics object).
#pragma once

#include <atomic>
#include <memory>

#include <juce_graphics/juce_graphics.h>

#include "graphics/jgraphics.h"

struct _jsurface {
    juce::Image image;                  // null for a context's internal surface
    juce::Graphics *graphics = nullptr; // made by the first drawing state, or borrowed
    bool owns_graphics = false;
    double area_width = 0; // drawing area of internal surfaces only
    double area_height = 0;
    double offset_x = 0;
    double offset_y = 0;
    std::atomic<int32_t> refcount{1};
    symbol *cachekey = nullptr;                    // the key of a shared file surface
    std::unique_ptr<juce::Image::BitmapData> lock; // the open pixel lock
};

namespace kiv::graphics {

// A new surface holding the image (null for an invalid image).
t_jsurface *surface_from_image(const juce::Image &image);

// Removes a shared file surface from the table of shared surfaces (when
// the table still names it under its key).
void surface_uncache(t_jsurface *s);

// The part of the area (x, y, width, height) that moving it by (dx, dy)
// leaves uncovered.
juce::RectangleList<int> scroll_exposed(int x, int y, int width, int height, long dx, long dy);

// Posts the refusal of an image larger than the limits.
void post_too_large(const char *who, long width, long height);

} // namespace kiv::graphics
