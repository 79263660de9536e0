/*
 * Renders the drawing routines off screen, reads stored or dumped pictures, and compares two
 * images pixel by pixel. The renderer and both readers give the same image type, so
 * image_differences can take either side from any of them. The comparison is strict where the
 * wanted image is flat and lenient at its edges. The readers answer an unreadable file with an
 * invalid image, which the caller has to check for.
 */
#include "support/drawing.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "graphics/imagecodec.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_tester.h"

namespace kivtest {

namespace {

// The largest difference of one channel allowed at an edge.
constexpr int kEdgeTolerance = 24;
// Strip chart paints before the image is taken.
constexpr int kScrollPaints = 64;

// Neighbours outside the image are skipped, so a corner pixel is judged by the three neighbours it
// has.
bool flat_around(const juce::Image &img, int x, int y)
{
    const juce::Colour c = img.getPixelAt(x, y);
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < img.getWidth() && ny < img.getHeight() &&
                img.getPixelAt(nx, ny) != c)
                return false;
        }
    return true;
}

int channel_difference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())});
}

uint32_t be32(const std::vector<unsigned char> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
           uint32_t(b[at + 3]);
}

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. The test for a zero mask
// gives 0 for it; without that test the loop would never find a set bit and never end.
int shift_of(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

} // namespace

void paint_tester_routine(t_jgraphics *g, long n, double width, double height)
{
    t_jgraphics_tester_media media{};
    jgraphics_tester_routine routine = jgraphics_tester_routine_get(n);
    if (!routine)
        return;
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    // The routine takes only the context and the size, so the media reaches it through this
    // current pointer, which is reset before the media is cleared.
    jgraphics_tester_set_current(&media);
    routine(g, width, height);
    jgraphics_tester_set_current(nullptr);
    jgraphics_tester_media_clear(&media);
}

juce::Image render_tester_routine(long n, int side)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, side, side);
    t_jgraphics_tester_media media{};
    const int paints = n == 25 ? kScrollPaints : 1;
    jgraphics_tester_routine routine = jgraphics_tester_routine_get(n);
    // The media outlives each paint's context, so what one paint leaves in it is there for the
    // next, and all paints go onto the same surface. When n has no routine the loop is skipped and
    // the unpainted surface is returned.
    for (int i = 0; routine && i < paints; i++) {
        t_jgraphics *g = jgraphics_create(s);
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        jgraphics_tester_set_current(&media);
        routine(g, side, side);
        jgraphics_tester_set_current(nullptr);
        jgraphics_destroy(g);
    }
    jgraphics_tester_media_clear(&media);
    // The copy owns its pixels, so it must be made before the surface is destroyed.
    juce::Image out = jgraphics_image_from_surface(s).createCopy();
    jgraphics_surface_destroy(s);
    return out;
}

juce::MemoryBlock png_of(const juce::Image &image)
{
    return kiv_image_encode_png(image, 0);
}

juce::Image read_png(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    return kiv_image_decode(bytes.data(), bytes.size());
}

int image_differences(const juce::Image &got, const juce::Image &want,
                      std::vector<std::string> *where)
{
    // Images of different size count as wholly different, with nothing added to where. The minimum
    // of 1 keeps an empty want from reading as a match.
    if (got.getBounds() != want.getBounds())
        return std::max(1, want.getWidth() * want.getHeight());
    int n = 0;
    for (int y = 0; y < want.getHeight(); y++)
        for (int x = 0; x < want.getWidth(); x++) {
            const juce::Colour a = got.getPixelAt(x, y), b = want.getPixelAt(x, y);
            const int d = channel_difference(a, b);
            // In a flat area a difference of 1 already counts; at an edge 24 passes and 25 counts.
            if (d == 0 || (!flat_around(want, x, y) && d <= kEdgeTolerance))
                continue;
            if (where && where->size() < 5)
                where->push_back("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                 ") is " + a.toString().toStdString() + ", want " +
                                 b.toString().toStdString());
            n++;
        }
    return n;
}

juce::Image read_xwd(const std::string &file)
{
    // A screen's dump is some megabytes, read and unpacked several times a
    // second while a windowed test polls the screen: in one read, and
    // through one view of the image's pixels rather than one per pixel.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? std::streamsize(in.tellg()) : 0;
    // The last header field read below ends at byte 80, so this minimum covers all the be32 calls.
    if (size < 100)
        return {};
    std::vector<unsigned char> b(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(b.data()), size))
        return {};
    const uint32_t header = be32(b, 0), width = be32(b, 16), height = be32(b, 20);
    const uint32_t byte_order = be32(b, 28), bpp = be32(b, 44), bpl = be32(b, 48);
    const uint32_t rmask = be32(b, 56), gmask = be32(b, 60), bmask = be32(b, 64);
    const uint32_t ncolors = be32(b, 76);
    // The pixels follow the header and a colour table of 12 bytes an entry: a header of 107 bytes
    // with 256 entries puts them at 107 + 3072 = 3179.
    const size_t data = size_t(header) + size_t(ncolors) * 12;
    if ((bpp != 32 && bpp != 24) || data + size_t(bpl) * height > b.size())
        return {};
    juce::Image img(juce::Image::RGB, int(width), int(height), true);
    const int bytes = int(bpp / 8);
    const int rshift = shift_of(rmask), gshift = shift_of(gmask), bshift = shift_of(bmask);
    {
        const juce::Image::BitmapData pixels(img, juce::Image::BitmapData::writeOnly);
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const unsigned char *p = &b[data + size_t(y) * bpl + size_t(x) * bytes];
                uint32_t v = 0;
                // The bytes 10 20 30 (hex) become 302010 when byte_order is 0, and 102030
                // otherwise.
                for (int i = 0; i < bytes; i++)
                    v |= uint32_t(p[i]) << (byte_order == 0 ? 8 * i : 8 * (bytes - 1 - i));
                pixels.setPixelColour(int(x), int(y),
                                      juce::Colour(juce::uint8((v & rmask) >> rshift),
                                                   juce::uint8((v & gmask) >> gshift),
                                                   juce::uint8((v & bmask) >> bshift)));
            }
    }
    return img;
}

} // namespace kivtest
