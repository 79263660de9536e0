// The resampler, the native image's memory operations and the
// "sketch_image" object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "graphics/bitwrap.h"
#include "graphics/jgraphics.h"
#include "graphics/nativeimage.h"
#include "graphics/sketch.h"
#include "graphics/sketchimage.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "kernel/method_cast.h"

namespace {

// ------------------------------------------------------------ resampler

// Pixels of an image the resampler reads, four bytes each, rows padded so
// that a stride longer than the row is exercised too.
struct Pixels {
    int width, height;
    std::vector<unsigned char> bytes;
    // The width and height fields are declared before the buffer, so both are set by the time
    // stride() is called to size it. Reordering the fields would size the buffer from a width not
    // yet written.
    Pixels(int w, int h) : width(w), height(h), bytes(size_t(stride()) * size_t(h), 0) {}
    // Eight spare bytes end each row: a width of 7 gives 28 bytes of pixels and a stride of 36.
    // Code that steps rows by width * 4 would land in the wrong place from the second row on.
    int stride() const { return width * 4 + 8; }
    unsigned char *at(int x, int y) { return &bytes[size_t(y) * size_t(stride()) + size_t(x) * 4]; }
    // The record points into this object's own buffer and copies nothing, so the Pixels must
    // outlive it and its vector must not be resized meanwhile. Tests change fields of the returned
    // record to describe images the buffer does not really hold.
    t_bitwrap_image record()
    {
        return {bytes.data(), width, height, stride(), 4, 8, {0, 0}};
    }
};

TEST(Bitwrap, KernelsHaveTheirShapeAndSupport)
{
    struct Case {
        const char *name;
        t_bitwrap_kernel k;
        double support;
        double x, expected;
    } cases[] = {
        {"hermite at 0", bitwrap_filter_filter, 1, 0, 1},
        {"hermite half way", bitwrap_filter_filter, 1, 0.5, 0.5},
        {"box inside", bitwrap_box_filter, 0.5, 0.5, 1},
        {"box at its open edge", bitwrap_box_filter, 0.5, -0.5, 0},
        {"triangle", bitwrap_triangle_filter, 1, -0.25, 0.75},
        {"bell centre", bitwrap_bell_filter, 1.5, 0, 0.75},
        {"bell tail", bitwrap_bell_filter, 1.5, 1, 0.125},
        {"b-spline", bitwrap_bspline_filter, 2, 0, 2.0 / 3.0},
        {"mitchell centre", bitwrap_mitchell_filter, 2, 0, 8.0 / 9.0},
        {"mitchell at one", bitwrap_mitchell_filter, 2, 1, 1.0 / 18.0},
        {"lanczos3 centre", bitwrap_lanczos3_filter, 3, 0, 1},
        {"lanczos3 outside", bitwrap_lanczos3_filter, 3, 3, 0},
    };
    bitwrap_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.k(c.x), c.expected, 1e-12);
        // 99 and the null table are values that no row expects, so the checks below pass if the
        // call has filled in both outputs.
        double support = 99;
        double *table = nullptr;
        bitwrap_filter_support(c.k, &support, &table);
        EXPECT_EQ(support, c.support);
        ASSERT_NE(table, nullptr);
        // Entry i holds the kernel at i / 16384: the last at the support.
        EXPECT_NEAR(table[0], c.k(0), 1e-12);
        // The index is the support times 16384: 8192 for the box, 24576 for the bell, 49152 for
        // Lanczos3. These products are exact in a double, so the cast drops nothing. The table
        // therefore needs one entry more than that product.
        EXPECT_NEAR(table[int(16384 * c.support)], c.k(c.support), 1e-12);
    }
    Pixels a(3, 3), b(5, 5);
    const t_bitwrap_image ra = a.record(), rb = b.record();
    // Enlarging from 3 to 5 and shrinking from 5 to 3 must both choose Mitchell.
    EXPECT_EQ(bitwrap_filter_default(&ra, &rb), bitwrap_mitchell_filter);
    EXPECT_EQ(bitwrap_filter_default(&rb, &ra), bitwrap_mitchell_filter);
}

// A kernel the library does not know, used to exercise tables for foreign kernels. It is 1 at 0,
// 0.5 at 0.5 and falls smoothly to 0 at 1, so its support is 1.
double half_cosine(double x)
{
    return std::fabs(x) < 1 ? 0.5 + 0.5 * std::cos(M_PI * x) : 0;
}

TEST(Bitwrap, AnotherKernelGetsOneTableKeptUntilQuit)
{
    bitwrap_init();
    // For a foreign kernel the support goes in as well as out: the library cannot know it, so the
    // caller sets it to 1 before the call.
    double support = 1, again = 1;
    double *first = nullptr, *second = nullptr;
    bitwrap_filter_support(half_cosine, &support, &first);
    bitwrap_filter_support(half_cosine, &again, &second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "made once, not on every call";
    EXPECT_EQ(support, 1);
    double bad = std::numeric_limits<double>::quiet_NaN();
    // Starts out as a valid table pointer, so that finding null afterwards proves the call cleared
    // it and did not just return early.
    double *none = first;
    bitwrap_filter_support(+[](double) { return 1.0; }, &bad, &none);
    EXPECT_EQ(none, nullptr) << "a support that is no number gets no table";
    // Freed at quit and made again after: LeakSanitizer sees any table lost.
    bitwrap_quit();
    // The tables held by first and second are gone after quit and must not be read from here on.
    // The resampling below has to build a new table for half_cosine, with the support again passed
    // as the last argument.
    bitwrap_init();
    Pixels s(4, 4), d(6, 6);
    auto rs = s.record();
    auto rd = d.record();
    EXPECT_EQ(bitwrap_interp(&rs, &rd, half_cosine, 1), 0);
}

// At equal sizes each destination pixel falls on a source pixel, and its neighbours lie at whole
// distances. These three kernels are 1 at distance 0 and 0 at the other whole distances, so the
// result must match byte for byte. Mitchell would fail here, as it gives 1/18 to each direct
// neighbour.
TEST(Bitwrap, SameSizeIsExactForKernelsThatAreOneAndZeroAtWholePixels)
{
    Pixels s(7, 5);
    // The steps of 37, 91 and 53 make neighbouring columns, rows and channels differ, so a shift
    // by one in any of them shows. For x = 1, y = 2, b = 3 the sum is 37 + 182 + 159 = 378, stored
    // as 122.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++)
            for (int b = 0; b < 4; b++)
                s.at(x, y)[b] = static_cast<unsigned char>((x * 37 + y * 91 + b * 53) % 256);
    const std::pair<const char *, t_bitwrap_kernel> kernels[] = {
        {"box", bitwrap_box_filter},
        {"triangle", bitwrap_triangle_filter},
        {"lanczos3", bitwrap_lanczos3_filter}};
    for (auto [name, k] : kernels) {
        SCOPED_TRACE(name);
        Pixels d(7, 5);
        auto rs = s.record();
        auto rd = d.record();
        // The last argument is 0 here, where half_cosine was given 1: the built-in kernels must
        // work without a support from the caller.
        ASSERT_EQ(bitwrap_interp(&rs, &rd, k, 0), 0);
        // Compares the 28 pixel bytes of each row and leaves out the padding.
        for (int y = 0; y < 5; y++)
            EXPECT_EQ(std::memcmp(s.at(0, y), d.at(0, y), 7 * 4), 0) << "row " << y;
    }
}

// Inside the image the weights at equal size add up to one: 1/18 + 8/9 + 1/18. At an edge one
// neighbour lies outside, and if its weight were simply dropped the border would come out darker.
// Four different channel values also reveal channels mixed with each other.
TEST(Bitwrap, AUniformImageStaysUniformUnderMitchellEdgesIncluded)
{
    Pixels s(6, 4), d(6, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
            const unsigned char v[4] = {10, 200, 30, 255};
            std::memcpy(s.at(x, y), v, 4);
        }
    auto rs = s.record();
    auto rd = d.record();
    ASSERT_EQ(bitwrap_interp(&rs, &rd, bitwrap_mitchell_filter, 2), 0);
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(std::memcmp(s.at(0, y), d.at(0, y), 6 * 4), 0) << "row " << y;
}

TEST(Bitwrap, RingingIsHeldToTheByteRange)
{
    // A hard edge made four times wider: Lanczos3 overshoots on both sides.
    Pixels s(8, 2), d(29, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 4; x < 8; x++)
            std::memset(s.at(x, y), 255, 4);
    auto rs = s.record();
    auto rd = d.record();
    ASSERT_EQ(bitwrap_interp(&rs, &rd, bitwrap_lanczos3_filter, 3), 0);
    // The edge lies between destination columns 12 and 16: a value that
    // wrapped would show as dark on the bright side or bright on the dark.
    for (int x = 0; x < 29; x++) {
        // Overshoot past 255 or below 0 has to be clamped before it is stored: 275 cut to a byte
        // would read 19. The margin of 40 leaves room for the ripples that stay within range.
        const int v = d.at(x, 0)[0];
        if (x <= 11)
            EXPECT_LE(v, 40) << "column " << x;
        if (x >= 17)
            EXPECT_GE(v, 215) << "column " << x;
    }
    EXPECT_EQ(d.at(28, 1)[2], 255);
    EXPECT_EQ(d.at(0, 1)[2], 0);
}

// Each row of the table breaks one precondition of bitwrap_interp and keeps the others, so a
// failure points at a single check.
TEST(Bitwrap, RefusalsWriteNothing)
{
    struct Case {
        const char *what;
        int sw, sh, dw, dh;
        int srcpixelbytes, dstbits;
        t_bitwrap_kernel k;
    } cases[] = {
        {"three bytes a pixel", 4, 4, 4, 4, 3, 8, bitwrap_mitchell_filter},
        {"component sizes differ", 4, 4, 4, 4, 4, 16, bitwrap_mitchell_filter},
        {"no kernel", 4, 4, 4, 4, 4, 8, nullptr},
        {"a 1 x 1 source", 1, 1, 4, 4, 4, 8, bitwrap_mitchell_filter},
        {"a 1 x 40 source", 1, 40, 4, 4, 4, 8, bitwrap_mitchell_filter},
        {"a one-row destination", 4, 4, 40, 1, 4, 8, bitwrap_mitchell_filter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pixels s(c.sw, c.sh), d(c.dw, c.dh);
        std::memset(s.bytes.data(), 200, s.bytes.size());
        // The whole destination is filled with 7, padding included, and the count below must still
        // find every byte. The source holds 200 so that any pixel copied across would be noticed.
        std::memset(d.bytes.data(), 7, d.bytes.size());
        auto rs = s.record();
        auto rd = d.record();
        // Just the record is altered; the buffers keep four bytes a pixel. The claims are
        // therefore tested without making the memory itself too small.
        rs.pixelbytes = c.srcpixelbytes;
        rd.bitspercomponent = c.dstbits;
        EXPECT_EQ(bitwrap_interp(&rs, &rd, c.k, 2), -1);
        EXPECT_EQ(std::count(d.bytes.begin(), d.bytes.end(), 7), long(d.bytes.size()));
    }
    // Past the image limit nothing is asked for: a huge destination over a
    // small buffer is refused before any pixel is touched.
    Pixels s(4, 4), tiny(2, 2);
    auto rs = s.record();
    // The record claims 20000 x 20000 pixels, 1.6 billion bytes, over a buffer of 32. The refusal
    // has to come from the record alone, because touching the pixels would run out of bounds.
    t_bitwrap_image huge = tiny.record();
    huge.width = huge.height = 20000;
    huge.rowbytes = 20000 * 4;
    EXPECT_EQ(bitwrap_interp(&rs, &huge, bitwrap_mitchell_filter, 2), -1);
    // Two images each within the limit whose intermediate would not be.
    t_bitwrap_image tall = rs, wide = tiny.record();
    tall.width = 4096;
    tall.height = 16384;
    tall.rowbytes = 4096 * 4;
    wide.width = 16384;
    wide.height = 4096;
    wide.rowbytes = 16384 * 4;
    EXPECT_EQ(bitwrap_interp(&tall, &wide, bitwrap_mitchell_filter, 2), -1);
    // Created after the refusals, so the one row expected below belongs to bitwrap_wrap_gworld.
    kivtest::PostRecorder posts;
    EXPECT_EQ(bitwrap_wrap_gworld(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(posts.rows().size(), 1u);
    EXPECT_NE(posts.rows()[0].text.find("bitwrap_wrap_gworld: not yet supported on x64"),
              std::string::npos);
}

// ------------------------------------------------------------ native image

struct Native {
    // Owned by this struct and freed with it. It is null when the size is refused, so px and set
    // need a size that the library accepts.
    t_sketch_native_image *x;
    Native(long w, long h) : x(sketch_native_image_new(w, h)) {}
    ~Native() { sketch_native_image_free(x); }
    // Steps rows by the image's own stride, which can exceed width * 4. In a 2 x 2 image the
    // stride is 16, so pixel (1, 1) starts at byte 20.
    unsigned char *px(long cx, long cy) { return x->data + cy * x->rowstride + cx * 4; }
    // Takes the bytes in memory order, blue first, while the library's calls take red first.
    // Channel numbers follow memory order too: 0 blue, 1 green, 2 red, 3 alpha.
    void set(long cx, long cy, unsigned char b, unsigned char g, unsigned char r, unsigned char a)
    {
        unsigned char v[4] = {b, g, r, a};
        std::memcpy(px(cx, cy), v, 4);
    }
};

// Rows are rounded up to a multiple of 16 bytes: 4 pixels fill 16 exactly, and 5 pixels need 20
// and get 32. Empty, negative and too large sizes give a null image, and the getters answer -1 for
// null.
TEST(NativeImage, StridesSizesAndFreshMemory)
{
    struct Case {
        long w, h;
        long stride; // 0: refused
    } cases[] = {{1, 1, 16}, {4, 1, 16}, {5, 1, 32}, {3, 7, 16},
                 {0, 5, 0},  {5, -1, 0}, {20000, 20000, 0}, {16384, 16384, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        t_sketch_native_image *x = sketch_native_image_new(c.w, c.h);
        if (!c.stride) {
            EXPECT_EQ(x, nullptr);
            continue;
        }
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(sketch_native_image_getrowstride(x), c.stride);
        EXPECT_EQ(x->bytesperpixel, 4);
        EXPECT_EQ(x->bitspercomponent, 8);
        // Runs over the stride, not the width, so the padding must be zero as well.
        for (long i = 0; i < c.stride * c.h; i++)
            ASSERT_EQ(x->data[i], 0) << "a new image reads as zero";
        const juce::Image *image = sketch_native_image_getjuceimage(x);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getWidth(), c.w);
        sketch_native_image_free(x);
    }
    EXPECT_EQ(sketch_native_image_getwidth(nullptr), -1);
    EXPECT_EQ(sketch_native_image_getheight(nullptr), -1);
}

// Each block is a case of its own with fresh images, so none depends on what an earlier one left
// behind.
TEST(NativeImage, TheEdgeCasesOfPixelsCopiesChannelsAndFlips)
{
    {
        SCOPED_TRACE("half stores 127 and reads back 127/255");
        Native n(2, 2);
        // 0.5 * 255 is 127.5, and the fraction is dropped. Reading back therefore gives 127 / 255,
        // slightly less than what was set.
        ASSERT_EQ(sketch_native_image_setpixelfloat(n.x, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f), 0);
        for (int b = 0; b < 4; b++)
            EXPECT_EQ(n.px(1, 1)[b], 127);
        float c[4];
        ASSERT_EQ(sketch_native_image_getpixelfloat(n.x, 1, 1, c, c + 1, c + 2, c + 3), 0);
        for (float v : c)
            EXPECT_FLOAT_EQ(v, 127 / 255.0f);
    }
    {
        SCOPED_TRACE("out of range and NaN store 255 and 0; channels by name");
        Native n(1, 1);
        sketch_native_image_setpixelfloat(n.x, 0, 0, 1.5f, -0.2f, std::nanf(""), 1);
        EXPECT_EQ(n.px(0, 0)[2], 255) << "red";
        EXPECT_EQ(n.px(0, 0)[1], 0) << "green";
        EXPECT_EQ(n.px(0, 0)[0], 0) << "blue, from NaN";
        EXPECT_EQ(n.px(0, 0)[3], 255);
    }
    {
        SCOPED_TRACE("reading at x = width answers -1 and leaves the output");
        Native n(3, 2);
        // 42 cannot come from a stored byte, as those read back between 0 and 1, so any write to
        // the outputs would show.
        float r = 42, g = 42, b = 42, a = 42;
        EXPECT_EQ(sketch_native_image_getpixelfloat(n.x, 3, 0, &r, &g, &b, &a), -1);
        EXPECT_EQ(r, 42);
        EXPECT_EQ(sketch_native_image_setpixelfloat(n.x, 0, -1, 1, 1, 1, 1), -1);
    }
    {
        SCOPED_TRACE("a replacing copy at x = -3 starts three pixels into the source");
        Native src(6, 1), dst(6, 1);
        for (int i = 0; i < 6; i++)
            src.set(i, 0, static_cast<unsigned char>(10 * i), 0, 0, 255);
        ASSERT_EQ(sketch_native_image_copypixels(dst.x, src.x, 0, -3, 0, 6, 1, 1, 0, 0, 6, 1), 0);
        // Source pixel i holds 10 * i, so destination 0 takes source 3 and destination 2 takes
        // source 5. Destination 3 would need source 6, which does not exist. It keeps its alpha of
        // 0, whereas each source pixel has 255.
        EXPECT_EQ(dst.px(0, 0)[0], 30);
        EXPECT_EQ(dst.px(2, 0)[0], 50);
        EXPECT_EQ(dst.px(3, 0)[3], 0) << "nothing past the source's end";
    }
    {
        SCOPED_TRACE("a source size of 0 copies the whole source, clipped");
        Native src(4, 4), dst(3, 3);
        sketch_native_image_clearchar(src.x, 1, 2, 3, 4);
        ASSERT_EQ(sketch_native_image_copypixels(dst.x, src.x, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0), 0);
        // Placed at (1, 1), the 4 x 4 source has room for just 2 x 2 pixels. Pixel (0, 0) stays
        // untouched, and (2, 2) is the last one written.
        EXPECT_EQ(dst.px(0, 0)[2], 0);
        EXPECT_EQ(dst.px(1, 1)[2], 1);
        EXPECT_EQ(dst.px(2, 2)[3], 4);
    }
    {
        SCOPED_TRACE("a blend at alpha 1 of an opaque source replaces colour, keeps alpha");
        Native src(1, 1), dst(1, 1);
        src.set(0, 0, 11, 22, 33, 255);
        dst.set(0, 0, 200, 200, 200, 77);
        sketch_native_image_copypixels(dst.x, src.x, SKETCH_NATIVE_BLEND, 0, 0, 1, 1, 1, 0, 0, 1, 1);
        EXPECT_EQ(dst.px(0, 0)[0], 11);
        EXPECT_EQ(dst.px(0, 0)[1], 22);
        EXPECT_EQ(dst.px(0, 0)[2], 33);
        EXPECT_EQ(dst.px(0, 0)[3], 77);
    }
    {
        SCOPED_TRACE("a 2 x 2-block source averages with a truncating shift");
        Native src(2, 2), dst(1, 1);
        src.set(0, 0, 1, 1, 1, 1);
        src.set(1, 0, 2, 2, 2, 2);
        src.set(0, 1, 2, 2, 2, 2);
        src.set(1, 1, 2, 2, 2, 2);
        sketch_native_image_copypixels(dst.x, src.x, SKETCH_NATIVE_SRC_HALF, 0, 0, 0, 1, 0, 0, 0, 0, 0);
        // The sum is 1 + 2 + 2 + 2 = 7, and 7 >> 2 is 1. Rounding to nearest would give 2.
        EXPECT_EQ(dst.px(0, 0)[0], 1);
    }
    {
        SCOPED_TRACE("a destination of 2 x 2 blocks gets each pixel four times");
        Native src(1, 1), dst(2, 2);
        src.set(0, 0, 9, 8, 7, 6);
        sketch_native_image_copypixels(dst.x, src.x, SKETCH_NATIVE_DST_HALF, 0, 0, 0, 1, 0, 0, 0, 0, 0);
        for (auto [cx, cy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            EXPECT_EQ(dst.px(cx, cy)[3], 6);
    }
    {
        SCOPED_TRACE("channel names are exact");
        EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("red")), 2);
        EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("alpha")), 3);
        EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("Red")), -1);
        Native n(1, 1);
        // Channels run from 0 to 3, so 4 is the first number past the end.
        EXPECT_EQ(sketch_native_image_clearchannelchar(n.x, 4, 1), -1);
    }
    {
        SCOPED_TRACE("an odd height flips around its middle row");
        Native n(2, 3);
        // Each pixel holds y * 10 + x, so a value names the place it came from. Flipped both ways,
        // (0, 0) receives 21 from (1, 2), and (1, 2) receives 0 from (0, 0).
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 2; x++)
                n.set(x, y, static_cast<unsigned char>(y * 10 + x), 0, 0, 0);
        ASSERT_EQ(sketch_native_image_flip(n.x, 1, 1), 0);
        EXPECT_EQ(n.px(0, 0)[0], 21);
        EXPECT_EQ(n.px(1, 0)[0], 20);
        EXPECT_EQ(n.px(0, 1)[0], 11) << "the middle row only mirrored";
        EXPECT_EQ(n.px(1, 2)[0], 0);
    }
}

TEST(NativeImage, ChannelsAdjustMixAndTranspose)
{
    Native n(2, 1);
    n.set(0, 0, 0, 0, 100, 0);
    n.set(1, 0, 0, 0, 200, 0);
    // Huge and NaN arguments stay defined: held, then clamped per byte.
    EXPECT_EQ(sketch_native_image_adjustchannel(n.x, 2, 1, 1e30f), 0);
    EXPECT_EQ(n.px(0, 0)[2], 255);
    EXPECT_EQ(sketch_native_image_adjustchannel(n.x, 2, -1e30f, std::nanf("")), 0);
    EXPECT_EQ(n.px(1, 0)[2], 0);
    // Puts back a known value, since the two calls before have driven the channel to its limits.
    n.set(0, 0, 0, 0, 100, 0);
    EXPECT_EQ(sketch_native_image_adjustchannel(n.x, 2, 0.5f, 0.1f), 0);
    // Scaling gives 100 * 0.5 = 50. The offset is a fraction of full range: 0.1 * 255 = 25.5, of
    // which 25 remains.
    EXPECT_EQ(n.px(0, 0)[2], 50 + 25);
    EXPECT_EQ(sketch_native_image_adjustchannel(n.x, 7, 1, 0), -1);

    Native a(3, 2), b(2, 2);
    sketch_native_image_clearchar(a.x, 0, 0, 0, 0);
    sketch_native_image_clearchar(b.x, 200, 0, 0, 0);
    // Writes the alpha of a from the red of b, inverted: 255 - 200 = 55. Only the 2 x 2 area
    // common to both images is touched, so column 2 of a keeps its 0.
    EXPECT_EQ(sketch_native_image_copychannel(a.x, b.x, SKETCH_NATIVE_INVERT, 3, 2, 1), 0);
    EXPECT_EQ(a.px(1, 1)[3], 55);
    EXPECT_EQ(a.px(2, 0)[3], 0) << "outside the smaller image";
    EXPECT_EQ(sketch_native_image_copychannel(a.x, b.x, SKETCH_NATIVE_BLEND, 0, 2, 0.5f), 0);
    // Half of the old 0 and half of 200.
    EXPECT_EQ(a.px(0, 0)[0], 100);

    // The destination of a transpose needs the source's sizes exchanged. Pixel (x, y) of the
    // result comes from (y, x): (1, 2) takes 12 from (2, 1), and (0, 1) takes 1 from (1, 0).
    Native wide(3, 2), tall(2, 3);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            wide.set(x, y, static_cast<unsigned char>(y * 10 + x), 0, 0, 0);
    ASSERT_EQ(sketch_native_image_swapxy(tall.x, wide.x), 0);
    EXPECT_EQ(tall.px(1, 2)[0], 12);
    EXPECT_EQ(tall.px(0, 1)[0], 1);
}

// ------------------------------------------------------------ sketch_image

class SketchImageTest : public ::testing::Test {
protected:
    // Runs before each test, so within one process sketch_image_init has to tolerate being called
    // again.
    void SetUp() override { sketch_image_init(); }
    // Frees what make() has collected. Objects a test creates by other means, such as a SketchOf
    // or a plain atomarray, are not in the list and are freed where they are made.
    void TearDown() override
    {
        for (object *o : made_)
            object_free(o);
    }
    // Builds the object through the registry, as a script would, so the constructor's argument
    // parsing is tested too. The tests pass nothing, a width and height, another object to copy,
    // or a file name. A failed creation returns null and is not recorded for freeing. The fixture
    // keeps ownership of the result.
    t_sketch_image *make(std::vector<atom> args = {})
    {
        auto *o = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("sketch_image"),
                                                        long(args.size()), args.data()));
        if (o)
            made_.push_back(o);
        return reinterpret_cast<t_sketch_image *>(o);
    }
    // Drops whatever the method puts in a result atom and returns the long alone. Messages that
    // answer through an atom need a helper such as pixel().
    static long send(t_sketch_image *x, const char *msg, std::vector<atom> args = {})
    {
        return object_method_typed(x, gensym(msg), long(args.size()), args.data(), nullptr);
    }
    // Returns red, green, blue and alpha as 0 to 1, or an empty vector when the object gives no
    // array, as it does when it has no image.
    static std::vector<double> pixel(t_sketch_image *x, long px, long py)
    {
        atom args[2], rv;
        atom_setlong(args, px);
        atom_setlong(args + 1, py);
        // Gives the result a known type that is not an object, so a method that leaves it alone is
        // recognised below.
        atom_setlong(&rv, 0);
        object_method_typed(x, gensym("getpixel"), 2, args, &rv);
        std::vector<double> out;
        if (atom_gettype(&rv) != A_OBJ)
            return out;
        auto *arr = static_cast<_atomarray *>(atom_getobj(&rv));
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(arr, &n, &av);
        // The values are copied out before the array is freed; the caller of getpixel owns that
        // array.
        for (long i = 0; i < n; i++)
            out.push_back(atom_getfloat(av + i));
        object_free(arr);
        return out;
    }
    std::vector<object *> made_;
};

// L, F, S and O wrap a long, a float, a symbol and an object in an atom, so that argument lists
// can be written inline.
atom L(long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v)
{
    atom a;
    atom_setfloat(&a, v);
    return a;
}
atom S(const char *s)
{
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

TEST_F(SketchImageTest, NewImagesAreOpaqueBlackAtTheirSize)
{
    t_sketch_image *plain = make();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 32);
    EXPECT_EQ(plain->height, 32);
    EXPECT_EQ(pixel(plain, 31, 31), (std::vector<double>{0, 0, 0, 1}));
    // A width of 0 is raised to 1 and not refused, unlike in sketch_native_image_new.
    t_sketch_image *thin = make({L(0), L(5)});
    EXPECT_EQ(sketch_native_image_getwidth(thin->image), 1);
    EXPECT_EQ(sketch_native_image_getheight(thin->image), 5);
    EXPECT_EQ(pixel(thin, 3, 0), (std::vector<double>{0, 0, 0, 1})) << "outside reads opaque black";
    // A copy of another image takes its size and all four bytes.
    send(thin, "setpixel", {L(0), L(4), F(1), F(0), F(0), F(0.5)});
    t_sketch_image *copy = make({O(thin)});
    EXPECT_EQ(copy->height, 5);
    // The alpha of 0.5 was stored as 127, and the copy must carry that over and not reset it to
    // opaque.
    EXPECT_NEAR(pixel(copy, 0, 4)[3], 127 / 255.0, 1e-6);
    EXPECT_EQ(static_cast<t_sketch_native_image *>(object_method(copy, gensym("getnative"))),
              copy->image);
}

TEST_F(SketchImageTest, SizesPastTheLimitAreRefusedWithTheError)
{
    t_sketch_image *x = make({L(8), L(8)});
    kivtest::PostRecorder posts;
    atom size[2] = {L(100000), L(100000)};
    object_attr_setvalueof(&x->ob, gensym("size"), 2, size);
    EXPECT_EQ(x->width, 8) << "the image stays as it was";
    ASSERT_NE(x->image, nullptr);
    send(x, "scale", {L(1000000)});
    EXPECT_EQ(sketch_native_image_getwidth(x->image), 8);
    const auto texts = posts.texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const auto &t : texts)
        EXPECT_NE(t.find("sketch_image: could not create image"), std::string::npos) << t;
    // After two refusals an ordinary size must still work, so a failure may not leave the object
    // stuck.
    atom small[2] = {L(3), L(2)};
    object_attr_setvalueof(&x->ob, gensym("size"), 2, small);
    EXPECT_EQ(sketch_native_image_getwidth(x->image), 3);
}

TEST_F(SketchImageTest, ScaleKeepsAtLeastFourAndResamples)
{
    t_sketch_image *x = make({L(6), L(6)});
    send(x, "clear", {F(1), F(0), F(0), F(1)});
    send(x, "scale", {L(2), L(3)});
    EXPECT_EQ(x->width, 4);
    EXPECT_EQ(x->height, 4);
    // The weights are not normalised: shrinking keeps a uniform image
    // only nearly uniform.
    const auto p = pixel(x, 3, 3);
    ASSERT_EQ(p.size(), 4u);
    const double want[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(p[size_t(i)], want[i], 0.05) << i;
    // Swapping must exchange the object's width and height along with the pixels. The 4 x 4 image
    // is scaled to 9 x 5 and then swapped to 5 x 9.
    send(x, "swapxy");
    send(x, "scale", {L(9), L(5)});
    send(x, "swapxy");
    EXPECT_EQ(x->width, 5);
    EXPECT_EQ(x->height, 9);
}

// The distance from the key is the sum of the three channel differences, so (10, 10, 10) is 30
// away from black. A tolerance of 0.1 reaches about 25 and the fade as far again, which puts 30
// about a fifth of the way up the ramp: 50 of 255, or 204 when the ramp runs from 1 down to 0.
// White is 765 away, three times 255, so a tolerance held to 4 still covers every colour.
TEST_F(SketchImageTest, AlphaChromaRampsBetweenMinimumAndMaximum)
{
    struct Case {
        const char *what;
        unsigned char r, g, b;
        double tolerance, fade, lo, hi;
        int alpha;
    } cases[] = {
        {"the key itself", 0, 0, 0, 0.1, 0.1, 0, 1, 0},
        {"100 away is past the fade", 50, 50, 0, 0.1, 0.1, 0, 1, 255},
        {"30 away is on the ramp", 10, 10, 10, 0.1, 0.1, 0, 1, 50},
        {"tolerance 0 keys only the colour", 1, 0, 0, 0, 0, 0, 1, 255},
        {"a tolerance of 255 reaches every colour", 255, 255, 255, 255, 0, 0, 1, 0},
        {"tolerance 50 (held to 4) keys white too", 255, 255, 255, 50, 1, 0.2, 1, 51},
        {"a minimum above the maximum ramps down", 10, 10, 10, 0.1, 0.1, 1, 0, 204},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_sketch_image *x = make({L(1), L(1)});
        // Taken before the message and read after it, so alphachroma has to work in place and keep
        // the same memory.
        unsigned char *p = x->image->data;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        send(x, "alphachroma", {F(0), F(0), F(0), F(c.tolerance), F(c.fade), F(c.lo), F(c.hi)});
        EXPECT_EQ(p[3], c.alpha);
        EXPECT_EQ(p[2], c.r) << "colour unchanged";
    }
}

TEST_F(SketchImageTest, CopiesAndBlendsFromImagesOnly)
{
    t_sketch_image *dst = make({L(4), L(4)});
    t_sketch_image *src = make({L(4), L(4)});
    send(src, "clear", {F(0), F(1), F(0), F(0)});
    send(dst, "blendpixels", {O(src), F(1)});
    EXPECT_EQ(pixel(dst, 1, 1), (std::vector<double>{0, 0, 0, 1}))
        << "a source of alpha 0 leaves the destination";
    // Copies one pixel from the source's (0, 0) to (2, 2). Unlike the blend above, a copy brings
    // the source's alpha of 0 with it.
    send(dst, "copypixels", {O(src), L(2), L(2), L(0), L(0), L(1), L(1)});
    EXPECT_EQ(pixel(dst, 2, 2), (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(pixel(dst, 3, 3), (std::vector<double>{0, 0, 0, 1}));
    // Channel copies take only another image.
    object *other = static_cast<object *>(object_new(gensym("nobox"), gensym("atomarray")));
    ASSERT_NE(other, nullptr);
    send(dst, "copychannel", {O(other)});
    object_free(other);
    EXPECT_EQ(pixel(dst, 0, 0), (std::vector<double>{0, 0, 0, 1})) << "nothing happens";
    send(dst, "copychannel", {O(src), S("green"), S("red")});
    EXPECT_EQ(pixel(dst, 0, 0)[0], 1);
    // A factor and offset of 0 would turn the channel black, so the unchanged 1 proves that
    // nothing ran.
    send(dst, "adjustchannel", {S("purple"), F(0), F(0)});
    EXPECT_EQ(pixel(dst, 0, 0)[0], 1) << "an unknown channel does nothing";
}

TEST_F(SketchImageTest, SurfacesAreCachedSnapshots)
{
    t_sketch_image *x = make({L(2), L(1)});
    send(x, "setpixel", {L(0), L(0), F(1), F(1), F(1), F(0.5)});
    auto *plain = static_cast<t_jsurface *>(object_method(x, gensym("get_image_surface_no_premultiply")));
    ASSERT_NE(plain, nullptr);
    // Both messages share one cache, so the kind asked for first is what later calls get, even
    // when they ask for the other kind.
    EXPECT_EQ(object_method(x, gensym("get_image_surface")), plain) << "the first one made stays";
    int stride = 0, bytes = 0;
    const unsigned char *p = jgraphics_image_surface_lockpixels_readonly(plain, 0, 0, 2, 1, &stride, &bytes);
    ASSERT_NE(p, nullptr);
    // White at alpha 0.5 keeps 255 in its colour bytes; premultiplied it would be near 127.
    EXPECT_EQ(p[0], 255) << "not premultiplied";
    jgraphics_image_surface_unlockpixels_readonly(plain, p);
    atom size[2] = {L(2), L(1)};
    // Setting the size, even to the same values, makes a new opaque black image and drops the
    // cached surface. The surface in plain must not be used after this.
    object_attr_setvalueof(&x->ob, gensym("size"), 2, size);
    auto *pre = static_cast<t_jsurface *>(object_method(x, gensym("get_image_surface")));
    ASSERT_NE(pre, nullptr);
    send(x, "setpixel", {L(0), L(0), F(1), F(1), F(1), F(0.5)});
    pre = static_cast<t_jsurface *>(object_method(x, gensym("get_image_surface")));
    p = jgraphics_image_surface_lockpixels_readonly(pre, 0, 0, 2, 1, &stride, &bytes);
    ASSERT_NE(p, nullptr);
    // A surface built after the edit would hold an alpha of 127 here.
    EXPECT_EQ(p[3], 255) << "a snapshot from before the edit";
    jgraphics_image_surface_unlockpixels_readonly(pre, p);
}

TEST_F(SketchImageTest, FilesAndMatricesThatCannotBeReadLeaveTheImage)
{
    namespace fs = std::filesystem;
    const std::string folder = kivtest::sandbox() + "/sketchimage";
    fs::create_directories(folder);
    const std::string bad = folder + "/broken.png";
    {
        // The inner scope closes the file before it is read. The contents begin with the PNG
        // signature and go on with junk, so the file is found but cannot be decoded.
        std::ofstream out(bad, std::ios::binary);
        out << "\x89PNG\r\n\x1a\n" << std::string(64, '\x13');
    }
    t_sketch_image *x = make({L(5), L(5)});
    t_sketch_native_image *before = x->image;
    kivtest::PostRecorder posts;
    // The message returns 0 even though the read fails, so the failure shows in the posts and in
    // the unchanged image pointer.
    EXPECT_EQ(send(x, "read", {S(bad.c_str())}), 0);
    EXPECT_EQ(x->image, before);
    EXPECT_EQ(x->width, 5);
    EXPECT_FALSE(posts.texts().empty());
    posts.clear();
    send(x, "read", {S((folder + "/missing.png").c_str())});
    ASSERT_FALSE(posts.texts().empty());
    EXPECT_NE(posts.texts().back().find("sketch_image: can't find file"), std::string::npos);
    // A good file replaces the image and takes its size.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 3, 2);
    _jrgba red = {1, 0, 0, 1};
    jgraphics_image_surface_set_pixel(s, 2, 1, red);
    char name[] = "good.png";
    const pathid path = kivtest::register_path(folder);
    ASSERT_EQ(jgraphics_image_surface_writepng(s, name, path, 0), 0);
    jgraphics_surface_destroy(s);
    send(x, "read", {S((folder + "/good.png").c_str())});
    EXPECT_EQ(x->width, 3);
    EXPECT_EQ(pixel(x, 2, 1), (std::vector<double>{1, 0, 0, 1}));
    // Called directly, as their callers do: no matrix library here.
    using Gimme = long (*)(void *, symbol *, long, atom *);
    for (const char *m : {"fromnamedmatrix", "tonamedmatrix"}) {
        atom name = S("m");
        // The method is fetched and cast to its real signature because a call through the wrong
        // function type is undefined. This also yields the method's own return value.
        EXPECT_EQ(kiv::fn_cast<Gimme>(object_getmethod(x, gensym(m)))(x, gensym(m), 1, &name), -1) << m;
    }
    EXPECT_EQ(x->width, 3);
    t_sketch_image *named = make({S((folder + "/missing.png").c_str())});
    ASSERT_NE(named, nullptr);
    // The object exists without an image, so its methods must cope with a null one: getpixel gives
    // no array and get_image_surface gives null.
    EXPECT_EQ(named->image, nullptr) << "named after a file that did not load";
    EXPECT_TRUE(pixel(named, 0, 0).empty());
    EXPECT_EQ(object_method(named, gensym("get_image_surface")), nullptr);
}

// A real "sketch" of a buffer of width by height pixels: antialiased
// (fsaa 1) it is half that size logically. Its memory is what an image
// reads from it.
struct SketchOf {
    object *x = nullptr;
    // Belongs to the sketch, so the destructor frees x alone and this pointer is dead afterwards.
    t_sketch_native_image *image = nullptr;
    // Takes the size of the buffer, not the logical size: 4 x 2 with fsaa 1 sets a size of 2 x 1.
    // Both numbers should be even then, as an odd one loses a pixel in the division. The native
    // image is fetched last, once both attributes are set.
    SketchOf(long width, long height, long fsaa)
    {
        x = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("sketch"), 0, nullptr));
        atom a[2];
        atom_setlong(a, fsaa);
        object_attr_setvalueof(x, gensym("fsaa"), 1, a);
        atom_setlong(a, fsaa ? width / 2 : width);
        atom_setlong(a + 1, fsaa ? height / 2 : height);
        object_attr_setvalueof(x, gensym("size"), 2, a);
        image = static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
    }
    ~SketchOf() { object_free(x); }
};

TEST_F(SketchImageTest, ASketchGivesOpaquePixelsAndHalvesItsAntialiasedBuffer)
{
    // The fixture registers sketch_image alone, and SketchOf needs the "sketch" class to exist
    // first.
    sketch_init();
    SketchOf sketch(2, 2, 0);
    object *plain = sketch.x;
    ASSERT_NE(sketch.image, nullptr);
    // Alpha is 0 on purpose: if the copy or the blend used the sketch's own alpha, the results
    // below would be transparent or unchanged.
    sketch_native_image_clearchar(sketch.image, 10, 20, 30, 0);
    t_sketch_image *dst = make({L(2), L(2)});
    send(dst, "copypixels", {O(plain)});
    EXPECT_EQ(pixel(dst, 1, 1), (std::vector<double>{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1}))
        << "copied colour, opaque";
    send(dst, "clear", {F(0), F(0), F(0), F(1)});
    send(dst, "blendpixels", {O(plain), F(0.5)});
    // 0.5 of 255 is 127 of 256: (127 * 10) >> 8.
    EXPECT_EQ(pixel(dst, 0, 0)[0], 4 / 255.0f) << "blended by the alpha argument alone";
    send(dst, "copychannel", {O(plain), S("red"), S("alpha")});
    // Had the channel been copied, alpha would now be the sketch's red, 10 / 255.
    EXPECT_EQ(pixel(dst, 0, 0)[3], 1) << "channels come only from images";

    SketchOf smooth(4, 2, 1);
    ASSERT_NE(smooth.image, nullptr);
    ASSERT_EQ(smooth.image->width, 4);
    sketch_native_image_clearchar(smooth.image, 0, 0, 0, 0);
    // The first block sums to 200 and 200 >> 2 is 50. Its alpha bytes are all 0, yet the halved
    // image must come out opaque.
    smooth.image->data[2] = 200; // red of (0, 0); its block averages to 50
    t_sketch_image *half = make({O(smooth.x)});
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(half->height, 1);
    EXPECT_EQ(pixel(half, 0, 0), (std::vector<double>{50 / 255.0f, 0, 0, 1}));
}

} // namespace
