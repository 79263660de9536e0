// Kiv's own image codecs against the image corpus (fuzz/corpus/image_decode,
// written by tools/make_image_corpus.py): broken files give null or the
// placeholder whichever way they arrive, never a crash, and no decoder asks
// for more memory than the limits allow.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace codec = kiv::graphics::codec;

const std::string kCorpus = std::string(KIV_TEST_SOURCE_DIR) + "/../../fuzz/corpus/image_decode";

// BadImage relies on an unread file coming back as an empty string, which it takes to mean that
// the corpus has not been generated.
std::string corpus_file(const char *name)
{
    return kivtest::read_file(kCorpus + "/" + name);
}

// Each name is both a file in the corpus and the source of a test name. Two names that differ only
// in punctuation would give the same test name, so keep them distinct in their letters and digits.
const char *const kBadFiles[] = {"truncated.png",  "bad_crc.png", "bad_zlib.png",  "ihdr_30000.png",
                                 "zero_width.png", "garbage.jpg", "truncated.jpg", "huge_65500.jpg",
                                 "huge_65535.gif", "cmyk.jpg"};

class BadImage : public ::testing::TestWithParam<const char *> {};

// Sends the same bytes down three routes. Decoding from memory and from a file must give null,
// while base64 must give a surface holding the placeholder.
TEST_P(BadImage, GivesNullOrThePlaceholderByFileMemoryAndBase64)
{
    const std::string bytes = corpus_file(GetParam());
    // Without this check an absent corpus file would look like a correctly refused one, since no
    // bytes decode to no image either.
    ASSERT_FALSE(bytes.empty()) << "run tools/make_image_corpus.py";
    kivtest::PostRecorder posts;
    // Reset once, ahead of all three routes, so that the bound at the end covers the largest
    // request of any of them: 512 * 512 * 4 + 65536 = 1,114,112 bytes.
    codec::reset_largest_request();

    EXPECT_FALSE(kiv_image_decode(bytes.data(), bytes.size()).isValid());
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(bytes.data(), bytes.size()), nullptr);

    const std::string folder = kivtest::sandbox() + "/badimages";
    fs::create_directories(folder);
    const pathid path = kivtest::register_path(folder);
    ASSERT_NE(path, 0);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next line reads the file.
    std::ofstream(folder + "/" + GetParam(), std::ios::binary) << bytes;
    EXPECT_EQ(jgraphics_image_surface_create_from_file(GetParam(), path), nullptr);

    char *text = nullptr;
    long length = 0;
    ASSERT_EQ(b64_encode_nonl(bytes.data(), long(bytes.size()), &text, &length), 0);
    // Unlike the two routes above, this one returns a surface even for bytes that do not decode,
    // so there is one to destroy here. The length comes from strlen, so the encoded text has to be
    // null-terminated.
    t_jsurface *s = jgraphics_image_surface_create_from_base64(text, std::strlen(text));
    sysmem_freeptr(text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 512) << "the placeholder";
    jgraphics_surface_destroy(s);

    // The placeholder decodes too: the largest request is that of a
    // 512 x 512 image at most.
    EXPECT_LE(codec::largest_request(), size_t(512) * 512 * 4 + 65536) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadImage, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "bad_crc.png" becomes "bad_crc_png".
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ImageCodec, TooLargeImagesAreRefusedBeforeAnyPixelMemoryAndSaySo)
{
    for (const char *name : {"ihdr_30000.png", "huge_65500.jpg", "huge_65535.gif"}) {
        const std::string bytes = corpus_file(name);
        // Reset for each file, so that a large request made for one cannot be counted against the
        // next.
        codec::reset_largest_request();
        EXPECT_FALSE(kiv_image_decode(bytes.data(), bytes.size()).isValid()) << name;
        // The flag describes the latest decode, so it has to be read before anything else is
        // decoded.
        EXPECT_TRUE(kiv_image_last_refused_size()) << name;
        // The bound is 1,048,576 bytes, what 512 x 512 pixels take at four bytes each.
        EXPECT_LT(codec::largest_request(), size_t(1) << 20) << name;
        // Made only after the direct decode, so that the single expected row is the one posted
        // while creating the surface.
        kivtest::PostRecorder posts;
        EXPECT_EQ(jgraphics_image_surface_create_from_filedata(bytes.data(), bytes.size()),
                  nullptr);
        EXPECT_EQ(posts.rows().size(), 1u) << name;
    }
    // The loop ends with the flag set, so reading false afterwards shows that a decode which fails
    // for another reason clears it.
    const std::string broken = corpus_file("bad_zlib.png");
    kiv_image_decode(broken.data(), broken.size());
    EXPECT_FALSE(kiv_image_last_refused_size()) << "a broken file is not too large";
}

struct PixelCase {
    const char *file;
    int width, height;
    juce::Image::PixelFormat format;
    int x, y;
    juce::uint32 argb; // unpremultiplied; 0 skips the pixel check
};

TEST(ImageCodec, GoodFilesDecodeToTheirBytes)
{
    // A file appears once for each pixel looked at and is decoded afresh each time. PNG and GIF
    // are expected as ARGB even when the source is a palette or grey, and JPEG as RGB even when it
    // is grey.
    const std::vector<PixelCase> cases = {
        {"good_rgba.png", 4, 3, juce::Image::ARGB, 0, 0, 0xFFFF0000},
        // Half-transparent green: premultiplied storage keeps 255 at alpha 128.
        {"good_rgba.png", 4, 3, juce::Image::ARGB, 1, 2, 0x8000FF00},
        {"good_palette_trns.png", 2, 2, juce::Image::ARGB, 0, 0, 0xFFFF0000},
        {"good_palette_trns.png", 2, 2, juce::Image::ARGB, 1, 1, 0x00000000},
        // 16-bit grey 0x8000 with a gamma chunk: 128, gamma ignored.
        {"good_grey16_gama.png", 2, 1, juce::Image::ARGB, 0, 0, 0xFF808080},
        {"good_grey16_gama.png", 2, 1, juce::Image::ARGB, 1, 0, 0xFFFFFFFF},
        // A 2 x 2 frame on a 4 x 2 screen: index 0 transparent, 1 blue.
        {"good.gif", 4, 2, juce::Image::ARGB, 0, 0, 0xFF0000FF},
        {"good.gif", 4, 2, juce::Image::ARGB, 1, 0, 0x00000000},
        {"good.gif", 4, 2, juce::Image::ARGB, 3, 1, 0x00000000},
        {"good.jpg", 8, 8, juce::Image::RGB, 0, 0, 0},
        {"good_grey.jpg", 8, 8, juce::Image::RGB, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const std::string bytes = corpus_file(c.file);
        const juce::Image image = kiv_image_decode(bytes.data(), bytes.size());
        ASSERT_TRUE(image.isValid()) << c.file;
        EXPECT_EQ(image.getWidth(), c.width) << c.file;
        EXPECT_EQ(image.getHeight(), c.height) << c.file;
        EXPECT_EQ(image.getFormat(), c.format) << c.file;
        if (c.argb == 0)
            continue;
        const juce::Colour px = image.getPixelAt(c.x, c.y);
        if ((c.argb >> 24) == 0)
            EXPECT_EQ(px.getAlpha(), 0) << c.file;
        else
            EXPECT_EQ(px.getARGB(), c.argb) << c.file << " at " << c.x << "," << c.y;
    }
    // JPEG is lossy, so the grey may be off by two steps, 126 to 130. Red and blue must still
    // agree exactly, since one grey value fills both.
    const std::string grey = corpus_file("good_grey.jpg");
    const juce::Colour g = kiv_image_decode(grey.data(), grey.size()).getPixelAt(3, 3);
    EXPECT_NEAR(g.getRed(), 128, 2);
    EXPECT_EQ(g.getRed(), g.getBlue());
}

TEST(ImageCodec, PngWrittenAndReadGivesTheSamePixels)
{
    // The last argument clears the image, which is why the pixel at (1, 0), never set, must read
    // back fully transparent.
    juce::Image image(juce::Image::ARGB, 3, 2, true);
    image.setPixelAt(0, 0, juce::Colour(0x80336699));
    image.setPixelAt(2, 1, juce::Colour(0xFF010203));
    const juce::MemoryBlock png = kiv_image_encode_png(image, 300);
    const juce::Image back = kiv_image_decode(png.getData(), png.getSize());
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.getPixelAt(2, 1).getARGB(), 0xFF010203u);
    // Only the alpha is compared here: colours are stored multiplied by alpha, so 0x33 at alpha
    // 0x80 may come back a step off. The opaque pixel above loses nothing and is compared whole.
    EXPECT_EQ(back.getPixelAt(0, 0).getAlpha(), 0x80);
    EXPECT_EQ(back.getPixelAt(1, 0).getAlpha(), 0);
    EXPECT_TRUE(kiv_image_encode_png(juce::Image(), 0).isEmpty());
}

TEST(ImageCodec, CallersLimitsAreHonoured)
{
    // The file is 4 x 3, so a side limit of 3 refuses its width and a limit of 4 admits it. It has
    // 12 pixels, so 11 refuses and 12 admits: both limits are inclusive.
    const std::string bytes = corpus_file("good_rgba.png");
    kiv_image_limits small;
    small.max_side = 3;
    EXPECT_FALSE(kiv_image_decode(bytes.data(), bytes.size(), small).isValid());
    small.max_side = 4;
    small.max_pixels = 11;
    EXPECT_FALSE(kiv_image_decode(bytes.data(), bytes.size(), small).isValid());
    small.max_pixels = 12;
    EXPECT_TRUE(kiv_image_decode(bytes.data(), bytes.size(), small).isValid());
}

} // namespace
