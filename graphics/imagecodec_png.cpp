// PNG through libpng's classic interface. libpng reports errors by
// long-jumping to the setjmp of whoever owns the png_struct: here that is
// one function for reading and one for writing, each holding only plain
// pointers (volatile where changed after setjmp), so the jump skips no
// destructor.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/imagecodec_internal.h"

namespace kiv::graphics::codec {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Inches per metre, for the pixel-size chunk.
constexpr double kInchesPerMetre = 39.3700787;

// The colour chunks Kiv ignores, so that pixels equal the file's bytes
// (five bytes each: the name and a zero).
const png_byte kIgnoredChunks[] = "gAMA\0cHRM\0sRGB\0iCCP";
constexpr int kIgnoredChunkCount = 4;

// No single ancillary chunk is worth more than this; a larger one is
// dropped (critical ones then fail the decode).
constexpr png_alloc_size_t kChunkMax = 8u << 20;

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

struct Sink {
    uint8_t *data;
    size_t size;
    size_t capacity;
    bool failed;
};

void fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void warn(png_structp, png_const_charp) {}

png_voidp allocate(png_structp, png_alloc_size_t n)
{
    return codec_allocate(n);
}

void release(png_structp, png_voidp p)
{
    codec_free(p);
}

void read_bytes(png_structp png, png_bytep out, size_t n)
{
    auto *src = static_cast<Source *>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

void write_bytes(png_structp png, png_bytep in, size_t n)
{
    auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
    if (sink->size + n > sink->capacity) {
        size_t capacity = sink->capacity ? sink->capacity : 4096;
        while (capacity < sink->size + n)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(sink->data, capacity));
        if (!grown) {
            sink->failed = true;
            png_error(png, "out of memory");
        }
        sink->data = grown;
        sink->capacity = capacity;
    }
    std::memcpy(sink->data + sink->size, in, n);
    sink->size += n;
}

void flush(png_structp) {}

// Decodes into unpremultiplied RGBA rows from codec_allocate (the caller
// frees *pixels). The one owner of the read struct.
bool read_rgba(const uint8_t *data, size_t size, int max_side, int64_t max_pixels, uint8_t **pixels,
               int *width, int *height)
{
    Source src{data, size, 0};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail, warn, nullptr,
                                               allocate, release);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    uint8_t *volatile image = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        codec_free(rows);
        codec_free(image);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, read_bytes);
    png_set_user_limits(png, png_uint_32(max_side), png_uint_32(max_side));
    png_set_chunk_malloc_max(png, kChunkMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || w > png_uint_32(max_side) || h > png_uint_32(max_side) ||
        int64_t(w) * int64_t(h) > max_pixels)
        png_error(png, "too large");

    png_set_expand(png); // palette and tRNS to alpha, small greys to 8 bits
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowbytes = size_t(w) * 4;
    if (png_get_rowbytes(png, info) != rowbytes)
        png_error(png, "unexpected row size");

    image = static_cast<uint8_t *>(codec_allocate(rowbytes * h));
    rows = static_cast<png_bytep *>(codec_allocate(sizeof(png_bytep) * h));
    if (!image || !rows)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; y++)
        rows[y] = image + rowbytes * y;
    png_read_image(png, rows);

    codec_free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *pixels = image;
    *width = int(w);
    *height = int(h);
    return true;
}

// Encodes rows of 3 or 4 bytes a pixel into sink (realloc'd; the caller
// frees sink->data). The one owner of the write struct.
bool write_rows(png_bytep *rows, int width, int height, bool alpha, double dpi, Sink *sink)
{
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail, warn, nullptr,
                                                allocate, release);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, write_bytes, flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi >= 1) {
        // The chunk holds 31-bit values.
        const double ppm = std::min(std::round(dpi * kInchesPerMetre), double(PNG_UINT_31_MAX));
        png_set_pHYs(png, info, png_uint_32(ppm), png_uint_32(ppm), PNG_RESOLUTION_METER);
    }
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool is_png(const uint8_t *b, size_t n)
{
    return n >= sizeof kSignature && std::memcmp(b, kSignature, sizeof kSignature) == 0;
}

juce::Image decode_png(const uint8_t *b, size_t n, const kiv_image_limits &limits)
{
    uint8_t *pixels = nullptr;
    int width = 0, height = 0;
    const int side = std::min(limits.max_side, limits::kImageMaxSide);
    const int64_t total = std::min(limits.max_pixels, limits::kImageMaxPixels);
    // The header's size, read before libpng starts, so that a refusal for
    // size can be told from a broken file.
    if (n >= 24 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        auto be32 = [](const uint8_t *p) {
            return (int64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        };
        const int64_t w = be32(b + 16), h = be32(b + 20);
        if (w >= 1 && h >= 1 && !size_allowed(w, h, limits))
            return {};
    }
    if (side < 1 || !read_rgba(b, n, side, total, &pixels, &width, &height))
        return {};
    juce::Image image = image_from_rgba(pixels, width, height);
    codec_free(pixels);
    return image;
}

} // namespace kiv::graphics::codec

juce::MemoryBlock kiv_image_encode_png(const juce::Image &image, double dpi)
{
    using namespace kiv::graphics::codec;
    if (!image.isValid())
        return {};
    const int width = image.getWidth(), height = image.getHeight();
    const bool alpha = image.getFormat() != juce::Image::RGB;
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * channels);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const juce::Image::BitmapData bd(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; y++) {
        uint8_t *out = pixels.data() + size_t(y) * size_t(width) * channels;
        rows[size_t(y)] = out;
        for (int x = 0; x < width; x++) {
            // getPixelColour gives the unpremultiplied colour.
            const juce::Colour c = bd.getPixelColour(x, y);
            *out++ = c.getRed();
            *out++ = c.getGreen();
            *out++ = c.getBlue();
            if (alpha)
                *out++ = c.getAlpha();
        }
    }
    Sink sink{nullptr, 0, 0, false};
    juce::MemoryBlock result;
    if (write_rows(rows.data(), width, height, alpha, std::isnan(dpi) ? 0.0 : dpi, &sink))
        result.append(sink.data, sink.size);
    std::free(sink.data);
    return result;
}
