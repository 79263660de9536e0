// Image surfaces: sizes, shared file surfaces, files written and read,
// pixels, locks, scrolling and surfaces over the caller's memory.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/surface_internal.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder with a path id and a list of surfaces to destroy at the end.
// Tests name files relative to path_ when calling the library and use at() to reach the same files
// directly.
class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name is the same for each test, so whatever an earlier one left is removed
        // before the folder is made again. Registration comes last, once the folder exists.
        folder_ = kivtest::sandbox() + "/surfaces";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        // Leave no read-only folder behind for the sandbox to remove.
        std::error_code ec;
        // Failure goes to ec instead of being thrown, so the surfaces below are still destroyed if
        // the folder is gone.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (t_jsurface *s : made_)
            jgraphics_surface_destroy(s);
    }

    // Hands one reference to TearDown, which drops it, so a test must not destroy a kept surface
    // itself. Null passes through unrecorded, which lets the caller wrap a create call and check
    // the result afterwards.
    t_jsurface *keep(t_jsurface *s)
    {
        if (s)
            made_.push_back(s);
        return s;
    }
    std::string at(const std::string &name) const { return folder_ + "/" + name; }

    // A 4 x 2 ARGB surface, left half opaque red, right half half-transparent blue.
    t_jsurface *sample()
    {
        // Already kept, so callers use the result without destroying it. In 8 bits the alpha of
        // 0.5 becomes 128, since 0.5 * 255 = 127.5 is rounded up; the tests that read pixels back
        // expect 128 / 255.
        t_jsurface *s = keep(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 2));
        for (long y = 0; y < 2; y++)
            for (long x = 0; x < 4; x++)
                jgraphics_image_surface_set_pixel(
                    s, x, y, x < 2 ? _jrgba{1, 0, 0, 1} : _jrgba{0, 0, 1, 0.5});
        return s;
    }

    std::string folder_;
    pathid path_ = 0;
    // One entry for each reference to drop, not for each distinct surface.
    std::vector<t_jsurface *> made_;
};

// The pHYs chunk's pixels per metre (x), or -1 without one.
long phys_of(const std::string &png)
{
    // The chunk's data follows its four-letter type directly, so the type and the first number
    // take 8 bytes, and a file that ends sooner counts as having none.
    const size_t at = png.find("pHYs");
    if (at == std::string::npos || at + 8 > png.size())
        return -1;
    // PNG stores numbers with the highest byte first. The bytes 0, 0, 11, 19 give 11 * 256 + 19 =
    // 2835. Reading them as unsigned keeps bytes above 127 from turning negative.
    const auto *p = reinterpret_cast<const unsigned char *>(png.data() + at + 4);
    return (long(p[0]) << 24) | (long(p[1]) << 16) | (long(p[2]) << 8) | long(p[3]);
}

// One row of the parameterised suite. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores. The function takes the base fixture because
// SurfaceCases is declared later and itself needs this type.
struct SurfaceCase {
    const char *what;
    std::function<void(SurfaceTest &)> run;
};

// The using declarations make protected members public, since the lambdas are not members of the
// fixture and could not reach them otherwise.
class SurfaceCases : public SurfaceTest, public ::testing::WithParamInterface<SurfaceCase> {
public:
    // The fixture's helpers, for the cases' lambdas.
    using SurfaceTest::at;
    using SurfaceTest::keep;
    using SurfaceTest::path_;
    using SurfaceTest::sample;
};

TEST_P(SurfaceCases, Behaves)
{
    // A failed ASSERT inside a case returns from its lambda only. Nothing follows the call here,
    // so that also ends the test, and TearDown still runs.
    GetParam().run(*this);
}

// Each lambda casts its argument back to SurfaceCases. That is valid because Behaves, the one
// caller, passes an object of that class.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, SurfaceCases,
    ::testing::Values(
        SurfaceCase{"ZeroByZeroIsOneByOne",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        t_jsurface *s = c.keep(jgraphics_image_surface_create(0, 0, 0));
                        ASSERT_NE(s, nullptr);
                        EXPECT_EQ(jgraphics_image_surface_get_width(s), 1);
                        EXPECT_EQ(jgraphics_image_surface_get_height(s), 1);
                        // Starts with values no cleared pixel has, so the check fails if the call
                        // leaves px untouched.
                        _jrgba px{9, 9, 9, 9};
                        jgraphics_image_surface_get_pixel(s, 0, 0, &px);
                        EXPECT_EQ(px.alpha, 0) << "new pixel memory is cleared";
                    }},
        SurfaceCase{
            "SharedFileSurfaceIsReloadedOnceAllHoldersLetGo",
            [](SurfaceTest &t) {
                auto &c = static_cast<SurfaceCases &>(t);
                ASSERT_EQ(jgraphics_image_surface_writepng(c.sample(), "shared.png", c.path_, 0),
                          0);
                // Not passed to keep(): the case needs to drop both references itself, one for
                // each create call, before it asks for the file again.
                t_jsurface *a = jgraphics_image_surface_create_referenced("shared.png", c.path_);
                t_jsurface *b = jgraphics_image_surface_create_referenced("shared.png", c.path_);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a, b);
                jgraphics_surface_destroy(a);
                jgraphics_surface_destroy(b);
                // Both earlier references are gone by now, so this call has to produce a usable
                // surface anew and not hand out the destroyed one.
                t_jsurface *again =
                    c.keep(jgraphics_image_surface_create_referenced("shared.png", c.path_));
                ASSERT_NE(again, nullptr);
                EXPECT_EQ(jgraphics_image_surface_get_width(again), 4);
            }},
        SurfaceCase{"PathZeroGivesNull",
                    [](SurfaceTest &) {
                        EXPECT_EQ(jgraphics_image_surface_create_from_file("x.png", 0), nullptr);
                    }},
        SurfaceCase{"PngCarriesPixelsPerMetreFromDpi",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        t_jsurface *s = c.sample();
                        // 72 dots per inch are 72 / 0.0254 = 2834.6 per metre, rounded to 2835. A
                        // dpi of 0 writes no pHYs chunk at all, hence the -1 below.
                        ASSERT_EQ(jgraphics_image_surface_writepng(s, "72.png", c.path_, 72), 0);
                        ASSERT_EQ(jgraphics_image_surface_writepng(s, "0.png", c.path_, 0), 0);
                        EXPECT_EQ(phys_of(kivtest::read_file(c.at("72.png"))), 2835);
                        EXPECT_EQ(phys_of(kivtest::read_file(c.at("0.png"))), -1);
                        const std::string png = kivtest::read_file(c.at("0.png"));
                        // Gamma, colour space or profile chunks would allow a reader to alter the
                        // colours, so none may be present.
                        for (const char *chunk : {"gAMA", "sRGB", "iCCP", "cHRM"})
                            EXPECT_EQ(png.find(chunk), std::string::npos) << chunk;
                        // Read back, the pixels are the ones written.
                        t_jsurface *back =
                            c.keep(jgraphics_image_surface_create_from_file("72.png", c.path_));
                        ASSERT_NE(back, nullptr);
                        _jrgba px;
                        // Pixel (3, 1) lies in the half-transparent blue half. Its colour has been
                        // through 8-bit storage scaled by alpha, so blue is compared with a
                        // tolerance of one step.
                        jgraphics_image_surface_get_pixel(back, 3, 1, &px);
                        EXPECT_NEAR(px.blue, 1.0, 1.0 / 255);
                        EXPECT_NEAR(px.alpha, 128.0 / 255, 1e-9);
                    }},
        SurfaceCase{"Base64OfATextFileGivesThePlaceholder",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        const char *text = "aGVsbG8sIHdvcmxkCg=="; // "hello, world\n"
                        // Valid base64 whose bytes are no image gives the 512 x 512 placeholder.
                        // Text that decodes to nothing gives null instead: a single character
                        // carries 6 bits, less than one byte, and a length of 0 carries none.
                        t_jsurface *s = c.keep(
                            jgraphics_image_surface_create_from_base64(text, std::strlen(text)));
                        ASSERT_NE(s, nullptr);
                        EXPECT_EQ(jgraphics_image_surface_get_width(s), 512);
                        EXPECT_EQ(jgraphics_image_surface_get_height(s), 512);
                        EXPECT_EQ(jgraphics_image_surface_create_from_base64("a", 1), nullptr);
                        EXPECT_EQ(jgraphics_image_surface_create_from_base64(text, 0), nullptr);
                    }},
        SurfaceCase{"PremultiplyDividesBy256",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        // The caller's bytes are changed in place, which is why px itself is
                        // compared. With alpha 128 the colours become 200 * 128 / 256 = 100, then
                        // 50 and 25; with alpha 0 they drop to 0.
                        unsigned char px[8] = {200, 100, 50, 128, 9, 9, 9, 0};
                        t_jsurface *s = c.keep(jgraphics_image_surface_create_for_data_premult(
                            px, JGRAPHICS_FORMAT_ARGB32, 2, 1, 8, nullptr, nullptr));
                        ASSERT_NE(s, nullptr);
                        const unsigned char want[8] = {100, 50, 25, 128, 0, 0, 0, 0};
                        EXPECT_EQ(std::memcmp(px, want, 8), 0);
                    }},
        SurfaceCase{"GetPixelUnpremultiplies",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        t_jsurface *s = c.keep(jgraphics_image_surface_create(0, 3, 3));
                        // The red is stored scaled by alpha and has to be divided by it again when
                        // read, so 1.0 comes back and not 0.5.
                        jgraphics_image_surface_set_pixel(s, 1, 1, {1, 0, 0, 0.5});
                        _jrgba px;
                        jgraphics_image_surface_get_pixel(s, 1, 1, &px);
                        EXPECT_NEAR(px.red, 1.0, 1.0 / 255);
                        EXPECT_NEAR(px.alpha, 128.0 / 255, 1e-9);
                        // Column 3 is just past a width of 3, so the write must be ignored. The
                        // read at column -1 has to overwrite px, which still holds the alpha of
                        // the previous read.
                        jgraphics_image_surface_set_pixel(s, 3, 0, {1, 1, 1, 1});
                        jgraphics_image_surface_get_pixel(s, -1, 0, &px);
                        EXPECT_EQ(px.alpha, 0);
                    }},
        SurfaceCase{"ScrollExposesTheStripLeftBehind",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        // Moving the content down by 10 leaves the top 10 rows without a source,
                        // so one strip of 100 x 10 is exposed.
                        const juce::RectangleList<int> exposed =
                            kiv::graphics::scroll_exposed(0, 0, 100, 100, 0, 10);
                        EXPECT_EQ(exposed.getNumRectangles(), 1);
                        EXPECT_EQ(exposed.getBounds(), juce::Rectangle<int>(0, 0, 100, 10));
                        t_jsurface *s = c.keep(jgraphics_image_surface_create(0, 100, 100));
                        jgraphics_image_surface_set_pixel(s, 5, 5, {0, 1, 0, 1});
                        t_jpath *path = nullptr;
                        // The same scroll on a real surface. It reports the exposed strip as a new
                        // path, which the caller destroys, and takes the pixel from (5, 5) to (5,
                        // 15).
                        jgraphics_image_surface_scroll(s, 0, 0, 100, 100, 0, 10, &path);
                        ASSERT_NE(path, nullptr);
                        EXPECT_EQ(jgraphics_juce_path_from_path(path)->getBounds(),
                                  juce::Rectangle<float>(0, 0, 100, 10));
                        jgraphics_path_destroy(path);
                        _jrgba px;
                        jgraphics_image_surface_get_pixel(s, 5, 15, &px);
                        EXPECT_EQ(px.green, 1.0) << "the pixel moved down by 10";
                    }},
        SurfaceCase{"JpegOfArgbIsRgb",
                    [](SurfaceTest &t) {
                        auto &c = static_cast<SurfaceCases &>(t);
                        ASSERT_EQ(jgraphics_image_surface_writejpeg(c.sample(), "a.jpg", c.path_),
                                  0);
                        const std::string bytes = kivtest::read_file(c.at("a.jpg"));
                        // Decoded straight from the file's bytes, so the format checked below is
                        // what the decoder reports for the file: JPEG has no alpha channel.
                        const juce::Image image = kiv_image_decode(bytes.data(), bytes.size());
                        ASSERT_TRUE(image.isValid());
                        EXPECT_EQ(image.getFormat(), juce::Image::RGB);
                        EXPECT_EQ(image.getWidth(), 4);
                    }},
        SurfaceCase{"TooLargeIsRefusedWithAnError",
                    [](SurfaceTest &) {
                        kivtest::PostRecorder posts;
                        EXPECT_EQ(jgraphics_image_surface_create(0, 16385, 1), nullptr);
                        // Both sides are far below the 16385 refused above, so this one is about
                        // the area: 8192 x 8193 is one row more than 8192 x 8192.
                        EXPECT_EQ(jgraphics_image_surface_create(0, 8192, 8193), nullptr);
                        EXPECT_EQ(jgraphics_image_surface_create(0, -1, 1), nullptr);
                        // A single byte stands in for a row of 80000, so the size has to be
                        // refused before the memory is touched.
                        unsigned char byte = 0;
                        EXPECT_EQ(jgraphics_image_surface_create_for_data(&byte, 0, 20000, 1, 80000,
                                                                          nullptr, nullptr),
                                  nullptr);
                        // Four sizes are refused but three messages expected: the width of 16385,
                        // the area and the caller's width of 20000 each post one, while -1 gives
                        // null silently.
                        EXPECT_EQ(posts.rows().size(), 3u) << "a negative size is no image";
                    }}),
    [](const ::testing::TestParamInfo<SurfaceCase> &info) { return info.param.what; });

TEST_F(SurfaceTest, LockingOutsideTheImageAnswersNullAndWritesReachTheImage)
{
    t_jsurface *s = keep(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10));
    int line = 0, pixel = 0;
    struct Rect {
        int x, y, w, h;
    };
    // In turn: starts left of the image, ends at column 11 of 10, has no width, is wider than the
    // image, and has an x + w that overflows a 32-bit int if added without care.
    for (const Rect &r : {Rect{-1, 0, 2, 2}, Rect{9, 9, 2, 1}, Rect{0, 0, 0, 1}, Rect{0, 0, 11, 1},
                          Rect{INT32_MAX, 0, 1, 1}})
        EXPECT_EQ(jgraphics_image_surface_lockpixels(s, r.x, r.y, r.w, r.h, &line, &pixel), nullptr)
            << r.x << "," << r.y << " " << r.w << "x" << r.h;
    // The pointer is to the rectangle's first pixel, (2, 3), not to the start of the image, so
    // p[0] to p[3] are that pixel's bytes.
    unsigned char *p = jgraphics_image_surface_lockpixels(s, 2, 3, 4, 4, &line, &pixel);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pixel, 4);
    // Ten pixels of 4 bytes need 40, but a row may be padded. Code that walks down the rows must
    // step by this value and not by the width.
    EXPECT_GE(line, 40);
    p[0] = 255; // blue, green, red, alpha: opaque blue at (2, 3)
    p[3] = 255;
    jgraphics_image_surface_unlockpixels(s, p);
    _jrgba px;
    jgraphics_image_surface_get_pixel(s, 2, 3, &px);
    EXPECT_EQ(px.blue, 1.0);
    EXPECT_EQ(px.alpha, 1.0);
    EXPECT_EQ(jgraphics_image_surface_lockpixels(nullptr, 0, 0, 1, 1, &line, &pixel), nullptr);
}

// Counts calls of the release function. It is set to 0 at the start of the test, so repeated runs
// in one process start afresh.
int g_released = 0;

TEST_F(SurfaceTest, ExternalDataImageDrawsIntoCallerMemoryAndReleasesOnce)
{
    // Rows of 8 pixels with 8 bytes of slack each.
    std::vector<unsigned char> memory(5 * 40, 0);
    g_released = 0;
    // Not passed to keep(), because the test has to choose the moment of the last destroy. The
    // lambda captures nothing, so it converts to a plain function pointer, and the counter reaches
    // it through the argument.
    t_jsurface *s = jgraphics_image_surface_create_for_data(
        memory.data(), JGRAPHICS_FORMAT_ARGB32, 8, 5, 40,
        [](void *arg) { (*static_cast<int *>(arg))++; }, &g_released);
    ASSERT_NE(s, nullptr);
    juce::Image image = jgraphics_image_from_surface(s);
    {
        // The inner scope ends the Graphics object before the memory is inspected.
        juce::Graphics g(image);
        g.setColour(juce::Colours::red);
        g.fillRect(1, 1, 2, 2);
    }
    // Pixel (1, 1) is at byte 40 + 4: blue, green, red, alpha.
    EXPECT_EQ(memory[44 + 2], 255);
    EXPECT_EQ(memory[44 + 3], 255);
    // Row 0 uses bytes 0 to 31 for its 8 pixels, so byte 36 lies in the slack of bytes 32 to 39.
    EXPECT_EQ(memory[36], 0) << "the slack at the end of a row is left alone";

    // A clone is a copy: drawing into it leaves the caller's memory.
    juce::Image copy = image.createCopy();
    {
        juce::Graphics g(copy);
        g.fillAll(juce::Colours::white);
    }
    // Pixel (0, 0) lies outside the red rectangle, so its first byte stays 0 unless the white fill
    // reached the caller's memory.
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(copy.getPixelAt(1, 1), juce::Colours::white);

    // The extra reference makes two, so the first destroy must not release the memory.
    jgraphics_surface_reference(s);
    jgraphics_surface_destroy(s);
    EXPECT_EQ(g_released, 0);
    // The image shares the surface's pixels, so it is let go first. The destroy that follows then
    // drops the last hold on the memory, and the release is due exactly once.
    image = juce::Image();
    jgraphics_surface_destroy(s);
    EXPECT_EQ(g_released, 1);
}

// The old file is replaced only when the new one is whole, and a target
// that may not be written is refused: its bytes stay.
TEST_F(SurfaceTest, WritingIntoAReadOnlyFolderOrOverAReadOnlyFileKeepsTheOldBytes)
{
    t_jsurface *s = sample();
    for (const char *kind : {"folder", "file"}) {
        // Each round needs a writable folder and file to lay down the old bytes, which is why the
        // permissions are restored at the end of the loop.
        ASSERT_EQ(jgraphics_image_surface_writepng(s, "keep.png", path_, 0), 0);
        const std::string old = kivtest::read_file(at("keep.png"));
        // The two kinds fail for different reasons. Without write permission on the folder no new
        // file can be made in it. With only the file read-only, a rename over it would still
        // succeed on POSIX, so the writer has to check the target itself.
        if (std::string(kind) == "folder")
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::others_read);
        else
            fs::permissions(at("keep.png"),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // The old file was written with a dpi of 0. A dpi of 72 adds a pHYs chunk, so a write that
        // got through would change the bytes even though the pixels are the same.
        EXPECT_EQ(jgraphics_image_surface_writepng(s, "keep.png", path_, 72), -1) << kind;
        EXPECT_EQ(jgraphics_image_surface_writejpeg(s, "keep.png", path_), -1) << kind;
        EXPECT_EQ(kivtest::read_file(at("keep.png")), old) << kind;
        fs::permissions(folder_, fs::perms::owner_all);
        fs::permissions(at("keep.png"), fs::perms::owner_read | fs::perms::owner_write);
        // A failed write must not leave its temporary file behind. Searching backwards from
        // position 0 can match at the start only, so this tests for the prefix.
        for (const auto &e : fs::directory_iterator(folder_))
            EXPECT_EQ(e.path().filename().string().rfind(".kiv-", 0), std::string::npos);
    }
}

TEST_F(SurfaceTest, FileDataAndBase64RoundTrip)
{
    t_jsurface *s = sample();
    for (long type : {JGRAPHICS_FILEFORMAT_PNG, JGRAPHICS_FILEFORMAT_JPEG}) {
        void *data = nullptr;
        long size = 0;
        jgraphics_write_image_surface_to_filedata(s, type, &data, &size);
        ASSERT_NE(data, nullptr);
        t_jsurface *back = keep(
            jgraphics_image_surface_create_from_filedata(data, static_cast<unsigned long>(size)));
        // The caller frees what the writer allocated. This happens before the width is read, so
        // the surface must not depend on the encoded bytes.
        sysmem_freeptr(data);
        ASSERT_NE(back, nullptr) << type;
        EXPECT_EQ(jgraphics_image_surface_get_width(back), 4);

        char *text = nullptr;
        long length = 0;
        jgraphics_write_image_surface_to_base64(s, type, &text, &length);
        ASSERT_NE(text, nullptr);
        // The length comes from strlen, so the text has to end in a zero byte.
        t_jsurface *b64 = keep(jgraphics_image_surface_create_from_base64(
            text, static_cast<unsigned long>(std::strlen(text))));
        sysmem_freeptr(text);
        ASSERT_NE(b64, nullptr);
        // Base64 that does not decode to an image still gives a surface, 512 wide, so a null check
        // alone would not prove the round trip.
        EXPECT_EQ(jgraphics_image_surface_get_width(b64), 4) << "not the placeholder";
    }
    // Both outputs start with values that are neither null nor 0, to show that an unknown type
    // resets them.
    void *data = reinterpret_cast<void *>(1);
    long size = 1;
    jgraphics_write_image_surface_to_filedata(s, 7, &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(nullptr, 4), nullptr);
}

TEST_F(SurfaceTest, FileTypesAndDeviceOffset)
{
    long count = 0;
    filetype *types = nullptr;
    char alloc = 1;
    // alloc starts at 1 and must come back as 0; in keeping with that, the test does not free the
    // table.
    jgraphics_getfiletypes(nullptr, &count, &types, &alloc);
    ASSERT_EQ(count, 34);
    EXPECT_EQ(alloc, 0);
    EXPECT_EQ(types[0], filetype(0x4D6F6F56)); // 'MooV'
    EXPECT_EQ(types[7], types[30]);            // 'FLI ' twice
    t_jsurface *s = keep(jgraphics_image_surface_create(0, 2, 2));
    jgraphics_surface_set_device_offset(s, 1.5, -2);
    double x = 0, y = 0;
    jgraphics_surface_get_device_offset(s, &x, &y);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2);
    // A null surface and a null output must both be tolerated; there is no result to check, only
    // that the call returns.
    jgraphics_surface_get_device_offset(nullptr, &x, nullptr);
}

} // namespace

namespace {

// An external's bundle: its shared object (any library will do) in
// Contents/Linux and its resources in Contents/Resources.
TEST_F(SurfaceTest, ResourcesComeFromTheBundlesResourcesFolderOnly)
{
    const std::string bundle = at("pic.kvo/Contents");
    fs::create_directories(bundle + "/Linux");
    fs::create_directories(bundle + "/Resources");
    // A real shared library is needed because dlopen must load it from inside the bundle: the
    // handle is all that the resource calls are given to find the folder.
    fs::copy_file(GIF_LIBRARY_FOR_TESTS, bundle + "/Linux/pic.so");
    void *handle = dlopen((bundle + "/Linux/pic.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_EQ(jgraphics_image_surface_writepng(sample(), "icon.png", path_, 0), 0);
    fs::copy_file(at("icon.png"), bundle + "/Resources/icon.png");
    // Shares its base name with icon.png but cannot be decoded, so the lookup below succeeds only
    // if the .png name is tried first.
    std::ofstream(bundle + "/Resources/icon", std::ios::binary) << "not an image";
    std::ofstream(bundle + "/Resources/plain.txt", std::ios::binary) << "text";
    std::ofstream(at("pic.kvo/secret"), std::ios::binary) << "outside";

    t_jsurface *s = keep(jgraphics_image_surface_create_from_resource(handle, "icon"));
    ASSERT_NE(s, nullptr) << "\"icon.png\" is tried before \"icon\"";
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 4);

    struct Case {
        const char *name;
        const char *ext;
        const char *want; // null: not found, the outputs untouched
    };
    // The first two rows reach the same file, once with the extension passed apart and once as
    // part of the name.
    for (const Case &c : {Case{"plain", "txt", "text"}, Case{"plain.txt", "", "text"},
                          Case{"../secret", "", nullptr}, Case{"..", "", nullptr},
                          Case{"plain", "../../secret", nullptr}, Case{"", "txt", nullptr}}) {
        atom ext;
        atom_setsym(&ext, gensym(c.ext));
        void *data = nullptr;
        // 99 is a marker: it must survive when nothing is found.
        unsigned long size = 99;
        // The call answers 0 whether or not the resource exists, so a caller has to look at data
        // to tell the two apart.
        EXPECT_EQ(jgraphics_get_resource_data(handle, c.name, c.ext[0] ? 1 : 0, &ext, &data, &size),
                  0);
        if (!c.want) {
            EXPECT_EQ(data, nullptr) << c.name << " " << c.ext;
            EXPECT_EQ(size, 99u);
            continue;
        }
        ASSERT_NE(data, nullptr) << c.name;
        // Built from the pointer and size, so the check does not depend on a zero byte after the
        // data.
        EXPECT_EQ(std::string(static_cast<char *>(data), size), c.want);
        sysmem_freeptr(data);
    }
    EXPECT_EQ(jgraphics_image_surface_create_from_resource(handle, "nosuch"), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_resource(nullptr, "icon"), nullptr);
    // Closed only after the last lookup, since the calls above need the library loaded.
    dlclose(handle);
}

} // namespace
