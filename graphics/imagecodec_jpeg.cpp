// JPEG through libjpeg. Its error handler must not return, so it long-jumps
// to the one function that owns the decompressor, which holds only plain
// pointers. The size is checked after the header, before any scan line.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "graphics/imagecodec_internal.h"

namespace kiv::graphics::codec {

namespace {

// A progressive file can ask for thousands of scans over a small image,
// each a pass over every coefficient; real files use a few dozen.
constexpr int kMaxScans = 1000;

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    bool truncated;
};

void error_exit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void emit_message(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    // A file that ends early is padded by libjpeg with grey: a half image,
    // which Kiv treats as no image.
    if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF)
        err->truncated = true;
}

void output_message(j_common_ptr) {}

void progress(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans)
        error_exit(cinfo);
}

// Decodes into rows of 3 (RGB) or 1 (grey) bytes a pixel from
// codec_allocate (the caller frees *pixels). The one owner of the
// decompressor.
bool read_pixels(const uint8_t *data, size_t size, int max_side, int64_t max_pixels,
                 uint8_t **pixels, int *width, int *height, int *components)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr monitor;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = error_exit;
    err.base.emit_message = emit_message;
    err.base.output_message = output_message;
    err.truncated = false;
    uint8_t *volatile image = nullptr;
    if (setjmp(err.jump)) {
        codec_free(image);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg's own buffers (a progressive file's coefficients) stay within
    // what one decoded image may take.
    cinfo.mem->max_memory_to_use = long(kMaxRequest);
    monitor.progress_monitor = progress;
    cinfo.progress = &monitor;
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w >= 1 && h >= 1 && (w > max_side || h > max_side || w * h > max_pixels))
        note_refused_size();
    if (w < 1 || h < 1 || w > max_side || h > max_side || w * h > max_pixels)
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = JCS_RGB;
        break;
    default: // CMYK and YCCK are refused
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_start_decompress(&cinfo);
    const int n = cinfo.output_components;
    if ((n != 1 && n != 3) || int64_t(cinfo.output_width) != w || int64_t(cinfo.output_height) != h)
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    const size_t rowbytes = size_t(w) * size_t(n);
    image = static_cast<uint8_t *>(codec_allocate(rowbytes * size_t(h)));
    if (!image)
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        JSAMPROW row = image + rowbytes * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    if (err.truncated)
        error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *pixels = image;
    *width = int(w);
    *height = int(h);
    *components = n;
    return true;
}

} // namespace

bool is_jpeg(const uint8_t *b, size_t n)
{
    return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

juce::Image decode_jpeg(const uint8_t *b, size_t n, const kiv_image_limits &limits)
{
    uint8_t *pixels = nullptr;
    int width = 0, height = 0, components = 0;
    const int side = std::min(limits.max_side, limits::kImageMaxSide);
    const int64_t total = std::min(limits.max_pixels, limits::kImageMaxPixels);
    if (side < 1 || !read_pixels(b, n, side, total, &pixels, &width, &height, &components))
        return {};
    juce::Image image = new_image(juce::Image::RGB, width, height);
    if (image.isValid()) {
        juce::Image::BitmapData bd(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; y++) {
            const uint8_t *src = pixels + size_t(y) * size_t(width) * size_t(components);
            for (int x = 0; x < width; x++, src += components) {
                auto *p = reinterpret_cast<juce::PixelRGB *>(bd.getPixelPointer(x, y));
                if (components == 3)
                    p->setARGB(255, src[0], src[1], src[2]);
                else
                    p->setARGB(255, src[0], src[0], src[0]);
            }
        }
    }
    codec_free(pixels);
    return image;
}

} // namespace kiv::graphics::codec
