// The native image's plain-memory operations. Loops address the memory by
// stride and byte offset; blends are integer arithmetic with shifts by 8,
// a weight of 255 counting as 256 so that full opacity copies exactly.
#include "graphics/nativeimage.h"

#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"
#include "kiv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Keeps images as four bytes per pixel, blue first, in one heap block that a JUCE image wraps, so
// both see the same pixels. An image is made empty, from a surface or from a file, then changed in
// place or combined with another one, and finally freed. The channel numbers double as byte
// offsets within a pixel, so they cannot be renumbered apart from the memory layout. An image may
// exist without pixel memory when allocation failed, which is why the pixel operations test for
// data before touching it.
enum { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

// Truncates instead of rounding: 0.5 gives 127.5 and is stored as 127, and only 1 or more reaches
// 255.
unsigned char to_byte(double v)
{
    if (v > 1)
        return 255;
    // Written as a negated test because any comparison with NaN is false; a plain v < 0 would let
    // NaN through to the cast.
    if (!(v >= 0)) // below 0, and NaN
        return 0;
    return static_cast<unsigned char>(v * 255.0);
}

bool has_pixels(const t_sketch_native_image *x)
{
    return x && x->data;
}

bool channel_ok(long c)
{
    return c >= 0 && c <= 3;
}

// Does no range check; callers must keep px and py inside the image. The row offset is widened
// first so that large images do not overflow a 32-bit product.
unsigned char *pixel(t_sketch_native_image *x, long px, long py)
{
    return x->data + static_cast<ptrdiff_t>(py) * x->rowstride + px * 4;
}

long clamp_long(long v, long lo, long hi)
{
    return std::min(std::max(v, lo), hi);
}

// One logical source pixel: itself, or the truncated average of its 2 x 2
// block.
void read_logical(t_sketch_native_image *src, bool half, long lx, long ly, unsigned char out[4])
{
    // In half mode logical pixel (3, 2) covers columns 6 and 7 of rows 4 and 5. Callers limit lx
    // and ly to half the size rounded down, so the second column and row exist even when a side is
    // odd.
    if (!half) {
        std::memcpy(out, pixel(src, lx, ly), 4);
        return;
    }
    const unsigned char *a = pixel(src, 2 * lx, 2 * ly);
    const unsigned char *b = a + 4;
    const unsigned char *c = pixel(src, 2 * lx, 2 * ly + 1);
    const unsigned char *d = c + 4;
    // Each channel, alpha included, is averaged on its own: 10, 11, 11 and 11 add up to 43 and
    // give 10.
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>((a[i] + b[i] + c[i] + d[i]) >> 2);
}

} // namespace

extern "C" {

t_sketch_native_image *sketch_native_image_new(long width, long height)
{
    if (!kiv::graphics::limits::image_size_allowed(width, height))
        return nullptr;
    auto *x = static_cast<t_sketch_native_image *>(sysmem_newptrclear(sizeof(t_sketch_native_image)));
    if (!x)
        return nullptr;
    x->width = static_cast<int32_t>(width);
    x->height = static_cast<int32_t>(height);
    // Rounds each row up to a multiple of 16 bytes: a width of 5 needs 20 bytes and gets 32. Code
    // walking the rows must step by rowstride, not by width times 4.
    x->rowstride = static_cast<int32_t>((width * 4 + 15) & ~15L);
    x->bytesperpixel = 4;
    x->bitspercomponent = 8;
    // Cleared, so that a pixel never shows what the heap held before.
    x->data = static_cast<unsigned char *>(sysmem_newptrclear(long(x->rowstride) * height));
    // If the pixel memory could not be had, the struct is still returned with neither data nor
    // JUCE image, so callers must check for data as well as for null.
    if (x->data) {
        // JUCE's ARGB keeps blue first in memory on this machine: the same
        // layout, so the image reads the bytes as they are.
        x->image = new juce::Image(new ExternalDataImage(juce::Image::ARGB, x->width, x->height,
                                                         x->data, x->rowstride, nullptr, nullptr));
    }
    return x;
}

t_sketch_native_image *sketch_native_image_newfromjsurface(t_jsurface *s)
{
    if (!s)
        return nullptr;
    const long w = jgraphics_image_surface_get_width(s);
    const long h = jgraphics_image_surface_get_height(s);
    t_sketch_native_image *x = sketch_native_image_new(w, h);
    // Covers both failures of the constructor: no struct at all, or a struct without pixels, which
    // still has to be freed.
    if (!x || !x->data) {
        sketch_native_image_free(x);
        return nullptr;
    }
    int stride = 0, bytes = 0;
    const unsigned char *from = jgraphics_image_surface_lockpixels_readonly(
        s, 0, 0, static_cast<int>(w), static_cast<int>(h), &stride, &bytes);
    // Fewer than three bytes per pixel cannot supply blue, green and red. A lock that succeeded is
    // released before giving up.
    if (!from || bytes < 3) {
        if (from)
            jgraphics_image_surface_unlockpixels_readonly(s, from);
        sketch_native_image_free(x);
        return nullptr;
    }
    for (long y = 0; y < h; y++) {
        const unsigned char *in = from + static_cast<ptrdiff_t>(y) * stride;
        unsigned char *out = pixel(x, 0, y);
        for (long i = 0; i < w; i++, in += bytes, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // Three-byte sources carry no alpha, so their pixels become opaque.
            out[3] = bytes >= 4 ? in[3] : 255;
        }
    }
    jgraphics_image_surface_unlockpixels_readonly(s, from);
    return x;
}

t_sketch_native_image *sketch_native_image_from_file(const char *name, pathid path)
{
    t_jsurface *s = jgraphics_image_surface_create_from_file(name, path);
    if (!s)
        return nullptr;
    t_sketch_native_image *x = sketch_native_image_newfromjsurface(s);
    // The pixels were copied into the new image, so the surface is released whether or not the
    // copy succeeded.
    jgraphics_surface_destroy(s);
    return x;
}

void sketch_native_image_free(t_sketch_native_image *x)
{
    if (!x)
        return;
    // The JUCE image goes before the memory it points into.
    delete static_cast<juce::Image *>(x->image);
    sysmem_freeptr(x->data);
    sysmem_freeptr(x);
}

unsigned char *sketch_native_image_getdata(t_sketch_native_image *x)
{
    return x ? x->data : nullptr;
}

long sketch_native_image_getwidth(t_sketch_native_image *x)
{
    // Null answers -1 for width and height, while the row stride below answers 0.
    return x ? x->width : -1;
}

long sketch_native_image_getheight(t_sketch_native_image *x)
{
    return x ? x->height : -1;
}

long sketch_native_image_getrowstride(t_sketch_native_image *x)
{
    return x ? x->rowstride : 0;
}

long sketch_native_image_getpixelfloat(t_sketch_native_image *x, long px, long py, float *red,
                                       float *green, float *blue, float *alpha)
{
    // A point outside the image answers -1 and leaves the output variables unwritten. Each output
    // pointer may be null when that channel is not wanted.
    if (!has_pixels(x) || px < 0 || px >= x->width || py < 0 || py >= x->height)
        return -1;
    const unsigned char *p = pixel(x, px, py);
    if (red)
        *red = p[kRed] / 255.0f;
    if (green)
        *green = p[kGreen] / 255.0f;
    if (blue)
        *blue = p[kBlue] / 255.0f;
    if (alpha)
        *alpha = p[kAlpha] / 255.0f;
    return 0;
}

long sketch_native_image_setpixelfloat(t_sketch_native_image *x, long px, long py, float red,
                                       float green, float blue, float alpha)
{
    if (!has_pixels(x) || px < 0 || px >= x->width || py < 0 || py >= x->height)
        return -1;
    unsigned char *p = pixel(x, px, py);
    p[kRed] = to_byte(red);
    p[kGreen] = to_byte(green);
    p[kBlue] = to_byte(blue);
    p[kAlpha] = to_byte(alpha);
    return 0;
}

long sketch_native_image_clearchar(t_sketch_native_image *x, unsigned char red,
                                   unsigned char green, unsigned char blue, unsigned char alpha)
{
    if (!has_pixels(x))
        return 0;
    // Arguments come in red, green, blue order, but the bytes are laid out as memory holds them,
    // so a whole pixel can be copied at once.
    const unsigned char colour[4] = {blue, green, red, alpha};
    for (long y = 0; y < x->height; y++) {
        unsigned char *p = pixel(x, 0, y);
        for (long i = 0; i < x->width; i++, p += 4)
            std::memcpy(p, colour, 4);
    }
    return 0;
}

long sketch_native_image_clearfloat(t_sketch_native_image *x, float red, float green, float blue,
                                    float alpha)
{
    return sketch_native_image_clearchar(x, to_byte(red), to_byte(green), to_byte(blue),
                                         to_byte(alpha));
}

long sketch_native_image_clearchannelchar(t_sketch_native_image *x, long channel,
                                          unsigned char value)
{
    // Checked before the pixels, so a bad channel answers -1 even for an image without memory,
    // where a good channel answers 0.
    if (!channel_ok(channel))
        return -1;
    if (!has_pixels(x))
        return 0;
    for (long y = 0; y < x->height; y++) {
        unsigned char *p = pixel(x, 0, y) + channel;
        for (long i = 0; i < x->width; i++, p += 4)
            *p = value;
    }
    return 0;
}

long sketch_native_image_clearchannelfloat(t_sketch_native_image *x, long channel, float value)
{
    return sketch_native_image_clearchannelchar(x, channel, to_byte(value));
}

long sketch_native_image_copypixels(t_sketch_native_image *dst, t_sketch_native_image *src,
                                    long flags, long dstx, long dsty, long dstwidth, float alpha,
                                    long dstheight, long srcx, long srcy, long srcwidth,
                                    long srcheight)
{
    if (!has_pixels(dst) || !has_pixels(src))
        return -1;
    const bool srchalf = flags & SKETCH_NATIVE_SRC_HALF;
    const bool dsthalf = flags & SKETCH_NATIVE_DST_HALF;
    const bool blend = flags & SKETCH_NATIVE_BLEND;
    const bool noalpha = flags & SKETCH_NATIVE_NOALPHA;
    // From here on all coordinates count logical pixels. With a half flag one logical pixel stands
    // for a 2 x 2 block, and an odd last column or row is left out.
    const long DW = dsthalf ? dst->width >> 1 : dst->width;
    const long DH = dsthalf ? dst->height >> 1 : dst->height;
    const long SW = srchalf ? src->width >> 1 : src->width;
    const long SH = srchalf ? src->height >> 1 : src->height;
    // Message numbers can be anything: held well inside the range where the
    // sums below cannot overflow, which changes no answer since every image
    // side is far smaller.
    constexpr long kFar = 1L << 40;
    dstx = clamp_long(dstx, -kFar, kFar);
    dsty = clamp_long(dsty, -kFar, kFar);
    dstwidth = clamp_long(dstwidth, -kFar, kFar);
    dstheight = clamp_long(dstheight, -kFar, kFar);
    long sx = clamp_long(srcx, 0, kFar);
    long sy = clamp_long(srcy, 0, kFar);
    srcwidth = clamp_long(srcwidth, -kFar, kFar);
    srcheight = clamp_long(srcheight, -kFar, kFar);
    long dx = dstx, dy = dsty;
    // Captures dx, dy, sx and sy by reference, so the second call below tests the clipped
    // positions, not the ones the message gave.
    auto in_bounds = [&](long w, long h) {
        return DW >= dx && DH >= dy && SW >= sx && SH >= sy &&
               dx + (dstwidth < 1 ? SW : dstwidth) > 0 && dy + (dstheight < 1 ? SH : dstheight) > 0 &&
               w + sx > 0 && h + sy > 0;
    };
    // A source size below 1 means the whole logical source.
    long w = srcwidth < 1 ? SW : srcwidth;
    long h = srcheight < 1 ? SH : srcheight;
    if (!in_bounds(w, h))
        return 0;
    // Cuts off what falls left of the destination and moves the source start by the same amount.
    // With dx = -3 and w = 10, the copy keeps 7 columns, starting 3 further into the source.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    w = std::min({w, DW - dx, SW - sx});
    h = std::min({h, DH - dy, SH - sy});
    // The bounds test alone can pass with nothing left: a width of 4 at dx = -10 becomes w = -6
    // and sx = 10, whose sum is still positive. Hence the separate tests of w and h.
    if (!in_bounds(w, h) || w < 1 || h < 1)
        return 0;
    const double a = alpha >= 0 ? std::min<double>(alpha, 1) : 0; // NaN reads as 0
    // Without source alpha the weight runs to 255, since it may be stored as an alpha byte below.
    // With source alpha it runs to 256, so that full opacity times an alpha of 255, shifted by 8,
    // gives 255.
    const double J = noalpha ? a * 255 : a * 256;
    const long Jint = static_cast<long>(J);
    for (long row = 0; row < h; row++) {
        for (long col = 0; col < w; col++) {
            unsigned char s[4];
            read_logical(src, srchalf, sx + col, sy + row, s);
            const long lx = dx + col, ly = dy + row;
            unsigned char *targets[4];
            int count = 1;
            // A half-size destination writes the same source pixel to all four pixels of its
            // block; when blending, each is mixed with its own old colour.
            if (dsthalf) {
                targets[0] = pixel(dst, 2 * lx, 2 * ly);
                targets[1] = targets[0] + 4;
                targets[2] = pixel(dst, 2 * lx, 2 * ly + 1);
                targets[3] = targets[2] + 4;
                count = 4;
            } else {
                targets[0] = pixel(dst, lx, ly);
            }
            for (int t = 0; t < count; t++) {
                unsigned char *d = targets[t];
                if (!blend) {
                    d[kBlue] = s[kBlue];
                    d[kGreen] = s[kGreen];
                    d[kRed] = s[kRed];
                    // A plain copy takes the source alpha as it is, and the alpha argument has no
                    // effect. With the no-alpha flag the argument itself becomes the stored alpha.
                    d[kAlpha] = noalpha ? static_cast<unsigned char>(Jint) : s[kAlpha];
                    continue;
                }
                long K = Jint;
                if (!noalpha)
                    K = (K * s[kAlpha]) >> 8;
                // Raising 255 to 256 makes the old colour's share zero. An alpha argument of 0.5
                // over a source alpha of 255 gives 128 * 255 >> 8 = 127; mixing 200 over 100 then
                // gives (25400 + 12900) >> 8 = 149.
                const long L = K == 255 ? 256 : K;
                // Blending leaves the destination's alpha byte alone.
                for (int c : {kBlue, kGreen, kRed})
                    d[c] = static_cast<unsigned char>((L * s[c] + (256 - L) * d[c]) >> 8);
            }
        }
    }
    return 0;
}

long sketch_native_image_copychannel(t_sketch_native_image *dst, t_sketch_native_image *src,
                                     long flags, long dstchannel, long srcchannel, float amount)
{
    if (!has_pixels(dst) || !has_pixels(src) || !channel_ok(dstchannel) || !channel_ok(srcchannel))
        return -1;
    // The images are aligned at the top left and only their common area is touched; the rest of
    // dst keeps its values.
    const long w = std::min(dst->width, src->width);
    const long h = std::min(dst->height, src->height);
    const bool mix = flags & SKETCH_NATIVE_BLEND;
    const unsigned char invert = (flags & SKETCH_NATIVE_INVERT) ? 255 : 0;
    // An amount outside 0..1 would mix past either byte and wrap.
    const double m = amount >= 0 ? std::min<double>(amount, 1) : 0;
    // An amount of 1 gives 256 and replaces the old value exactly; 0.5 gives 128, mixing 200 into
    // 100 as 150. The amount counts only with the blend flag.
    const long l = static_cast<long>(m * 256);
    for (long y = 0; y < h; y++) {
        const unsigned char *s = pixel(src, 0, y) + srcchannel;
        unsigned char *d = pixel(dst, 0, y) + dstchannel;
        for (long i = 0; i < w; i++, s += 4, d += 4) {
            // XOR with 255 equals 255 minus the value, and XOR with 0 changes nothing, so one
            // expression serves both cases.
            const long sv = *s ^ invert;
            *d = mix ? static_cast<unsigned char>((l * sv + (256 - l) * *d) >> 8)
                     : static_cast<unsigned char>(sv);
        }
    }
    return 0;
}

long sketch_native_image_adjustchannel(t_sketch_native_image *x, long channel, float scale,
                                       float offset)
{
    if (!has_pixels(x) || !channel_ok(channel))
        return -1;
    // Bounds the factors before they are cast, as casting an out-of-range double to an integer is
    // undefined. NaN fails both comparisons and becomes 0.
    auto held = [](double v) { return v >= -256 ? std::min(v, 256.0) : (v < -256 ? -256.0 : 0.0); };
    // The scale is fixed point with 8 fraction bits, and the offset is in fractions of the full
    // byte range. Scale 1.5 and offset 0.1 give 384 and 25, turning 100 into 150 + 25 = 175. Scale
    // -1 with offset 1 inverts the channel.
    const long a = static_cast<long>(held(scale) * 256);
    const long b = static_cast<long>(held(offset) * 255);
    for (long y = 0; y < x->height; y++) {
        unsigned char *p = pixel(x, 0, y) + channel;
        // The clamp comes after the offset, so a scaled value may pass 255 and be brought back by
        // a negative offset.
        for (long i = 0; i < x->width; i++, p += 4)
            *p = static_cast<unsigned char>(std::clamp(((*p * a) >> 8) + b, 0L, 255L));
    }
    return 0;
}

long sketch_native_image_channel_sym2int(symbol *s)
{
    // The order must match the channel numbers, as the index found is the answer. gensym gives one
    // symbol per name, so comparing pointers is enough.
    static symbol *const names[4] = {gensym("blue"), gensym("green"), gensym("red"),
                                     gensym("alpha")};
    for (long i = 0; i < 4; i++)
        if (s && s == names[i])
            return i;
    return -1;
}

long sketch_native_image_flip(t_sketch_native_image *x, long horizontal, long vertical)
{
    if (!has_pixels(x))
        return -1;
    if (horizontal) {
        for (long y = 0; y < x->height; y++) {
            // Swaps pixels from both ends towards the middle; the middle column of an odd width
            // stays where it is.
            for (long i = 0, j = x->width - 1; i < j; i++, j--)
                std::swap_ranges(pixel(x, i, y), pixel(x, i, y) + 4, pixel(x, j, y));
        }
    }
    if (vertical) {
        // Only the visible bytes of a row are swapped, not its padding. Halving the height leaves
        // an odd middle row in place.
        const size_t bytes = static_cast<size_t>(x->width) * 4;
        for (long y = 0; y < x->height / 2; y++)
            std::swap_ranges(pixel(x, 0, y), pixel(x, 0, y) + bytes, pixel(x, 0, x->height - 1 - y));
    }
    return 0;
}

long sketch_native_image_swapxy(t_sketch_native_image *dst, t_sketch_native_image *src)
{
    if (!has_pixels(dst) || !has_pixels(src))
        return -1;
    // Destination rows are read from source columns, so each limit pairs one image's height with
    // the other's width. Destination pixels beyond that are left as they were.
    const long rows = std::min<long>(dst->height, src->width);
    const long cols = std::min<long>(dst->width, src->height);
    for (long r = 0; r < rows; r++)
        for (long c = 0; c < cols; c++)
            std::memcpy(pixel(dst, c, r), pixel(src, r, c), 4);
    return 0;
}

long sketch_native_image_to_bitwrap(t_sketch_native_image *x, t_bitwrap_image *out)
{
    if (!x || !out)
        return -1;
    // Describes the same memory without copying it, so the result must not be used after the image
    // is freed, and its data is null when the image has no pixels.
    out->data = x->data;
    out->width = x->width;
    out->height = x->height;
    out->rowbytes = x->rowstride;
    out->pixelbytes = 4;
    out->bitspercomponent = 8;
    out->reserved[0] = 0;
    out->reserved[1] = 0;
    return 0;
}

} // extern "C"

const juce::Image *sketch_native_image_getjuceimage(t_sketch_native_image *x)
{
    // The image stays owned by x and dies with it. The answer is also null when the pixel memory
    // could not be allocated.
    return x ? static_cast<const juce::Image *>(x->image) : nullptr;
}
