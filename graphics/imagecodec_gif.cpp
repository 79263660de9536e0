// GIF through giflib: the first frame, composited onto a transparent canvas
// of the logical screen's size. The screen and the frame are checked
// before any line is read.
#include <gif_lib.h>

#include <cstring>
#include <memory>

#include "graphics/imagecodec_internal.h"

namespace kiv::graphics::codec {

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

int read_bytes(GifFileType *gif, GifByteType *out, int n)
{
    auto *src = static_cast<Source *>(gif->UserData);
    if (n <= 0)
        return 0;
    const size_t take = std::min(size_t(n), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, take);
    src->pos += take;
    return int(take);
}

struct CloseGif {
    void operator()(GifFileType *gif) const
    {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

struct FreeCodec {
    void operator()(void *p) const { codec_free(p); }
};

using Buffer = std::unique_ptr<uint8_t, FreeCodec>;

// Skips the rest of an extension; the graphics control block's
// transparent colour index (or -1) is kept.
bool read_extension(GifFileType *gif, int &transparent)
{
    int code = 0;
    GifByteType *ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) != GIF_OK)
        return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
    }
    while (ext) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK)
            return false;
    }
    return true;
}

juce::Image read_first_frame(GifFileType *gif, int transparent, const kiv_image_limits &limits)
{
    if (DGifGetImageDesc(gif) != GIF_OK)
        return {};
    const GifImageDesc &frame = gif->Image;
    const int64_t sw = gif->SWidth, sh = gif->SHeight;
    if (!size_allowed(frame.Width, frame.Height, limits))
        return {};
    const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors)
        return {};
    Buffer canvas(static_cast<uint8_t *>(codec_allocate(size_t(sw * sh) * 4)));
    Buffer line(static_cast<uint8_t *>(codec_allocate(size_t(frame.Width))));
    if (!canvas || !line)
        return {};
    std::memset(canvas.get(), 0, size_t(sw * sh) * 4);

    auto put_row = [&](int64_t y) {
        const int64_t cy = frame.Top + y;
        if (cy < 0 || cy >= sh)
            return;
        for (int64_t x = 0; x < frame.Width; x++) {
            const int index = line.get()[x];
            const int64_t cx = frame.Left + x;
            if (index == transparent || index >= map->ColorCount || cx < 0 || cx >= sw)
                continue;
            uint8_t *p = canvas.get() + size_t(cy * sw + cx) * 4;
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    };
    if (frame.Interlace) {
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; pass++)
            for (int64_t y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
                if (DGifGetLine(gif, line.get(), frame.Width) != GIF_OK)
                    return {};
                put_row(y);
            }
    } else {
        for (int64_t y = 0; y < frame.Height; y++) {
            if (DGifGetLine(gif, line.get(), frame.Width) != GIF_OK)
                return {};
            put_row(y);
        }
    }
    return image_from_rgba(canvas.get(), int(sw), int(sh));
}

} // namespace

bool is_gif(const uint8_t *b, size_t n)
{
    return n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0);
}

juce::Image decode_gif(const uint8_t *b, size_t n, const kiv_image_limits &limits)
{
    Source src{b, n, 0};
    int err = 0;
    std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&src, read_bytes, &err));
    if (!gif || !size_allowed(gif->SWidth, gif->SHeight, limits))
        return {};
    int transparent = -1;
    // Every record costs at least one byte of input, so the loop ends.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK)
            return {};
        if (type == EXTENSION_RECORD_TYPE) {
            if (!read_extension(gif.get(), transparent))
                return {};
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            return read_first_frame(gif.get(), transparent, limits);
        } else {
            return {}; // the end before any frame
        }
    }
}

} // namespace kiv::graphics::codec
