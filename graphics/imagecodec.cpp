// The codecs' shared parts: the one allocator, the choice of decoder by
// the file's first bytes, and turning decoded pixels into a JUCE image.
#include "graphics/imagecodec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "graphics/imagecodec_internal.h"
#include "graphics/pixel.h"

namespace kiv::graphics::codec {

namespace {

std::atomic<size_t> s_largest{0};
thread_local bool t_refused_size = false;

} // namespace

bool admit(size_t bytes)
{
    size_t seen = s_largest.load(std::memory_order_relaxed);
    while (bytes > seen && !s_largest.compare_exchange_weak(seen, bytes))
        ;
    return bytes <= kMaxRequest;
}

void *codec_allocate(size_t bytes)
{
    if (!admit(bytes))
        return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void codec_free(void *p)
{
    std::free(p);
}

size_t largest_request()
{
    return s_largest.load();
}

void reset_largest_request()
{
    s_largest.store(0);
}

void note_refused_size()
{
    t_refused_size = true;
}

bool size_allowed(int64_t width, int64_t height, const kiv_image_limits &limits)
{
    if (width < 1 || height < 1)
        return false;
    if (width <= limits.max_side && height <= limits.max_side &&
        width * height <= limits.max_pixels && limits::image_size_allowed(width, height))
        return true;
    note_refused_size();
    return false;
}

juce::Image new_image(juce::Image::PixelFormat format, int width, int height)
{
    const size_t bytes = size_t(width) * size_t(height) * (format == juce::Image::RGB ? 3 : 4);
    if (!admit(bytes))
        return {};
    return juce::Image(format, width, height, true, juce::SoftwareImageType());
}

juce::Image image_from_rgba(const uint8_t *rgba, int width, int height)
{
    juce::Image image = new_image(juce::Image::ARGB, width, height);
    if (!image.isValid())
        return image;
    juce::Image::BitmapData bd(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; y++) {
        const uint8_t *src = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; x++, src += 4) {
            *reinterpret_cast<juce::PixelARGB *>(bd.getPixelPointer(x, y)) =
                premultiplied(src[3], src[0], src[1], src[2]);
        }
    }
    return image;
}

} // namespace kiv::graphics::codec

bool kiv_image_last_refused_size()
{
    return kiv::graphics::codec::t_refused_size;
}

bool kiv_image_is_known_format(const void *bytes, size_t size)
{
    using namespace kiv::graphics::codec;
    const auto *b = static_cast<const uint8_t *>(bytes);
    return b && (is_png(b, size) || is_jpeg(b, size) || is_gif(b, size));
}

juce::Image kiv_image_decode(const void *bytes, size_t size, const kiv_image_limits &limits)
{
    using namespace kiv::graphics::codec;
    const auto *b = static_cast<const uint8_t *>(bytes);
    t_refused_size = false;
    if (!b || size == 0)
        return {};
    if (is_png(b, size))
        return decode_png(b, size, limits);
    if (is_jpeg(b, size))
        return decode_jpeg(b, size, limits);
    if (is_gif(b, size))
        return decode_gif(b, size, limits);
    return {};
}
