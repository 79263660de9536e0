// Image surfaces: making and freeing them, their pixels, and images over
// memory the caller owns.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"
#include "graphics/pixel.h"
#include "graphics/surface_internal.h"
#include "kiv.h"

namespace gl = kiv::graphics::limits;

namespace {

// Formats other than the two named are not refused: they become single-channel images of one byte
// per pixel.
juce::Image::PixelFormat pixel_format(long format)
{
    switch (format) {
    case JGRAPHICS_FORMAT_ARGB32:
        return juce::Image::ARGB;
    case JGRAPHICS_FORMAT_RGB24:
        return juce::Image::RGB;
    default:
        return juce::Image::SingleChannel;
    }
}

// The pixel size assumed for memory that callers hand in; both the row length check and the pixel
// stride of ExternalDataImage rest on it.
int bytes_per_pixel(juce::Image::PixelFormat format)
{
    return format == juce::Image::RGB ? 3 : format == juce::Image::ARGB ? 4 : 1;
}

int clamp_to_int(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Whether the rectangle has a size and lies wholly inside the image.
bool inside(const juce::Image &image, int64_t x, int64_t y, int64_t w, int64_t h)
{
    return w >= 1 && h >= 1 && x >= 0 && y >= 0 && x + w <= image.getWidth() &&
           y + h <= image.getHeight();
}

// Gives a pointer to the pixel at (x, y), not to the start of the image, with strides in bytes.
// The pointer holds until the next lock or unlock of the same surface. A rectangle that is empty
// or partly outside gives null and leaves the strides unset and an earlier lock in place.
unsigned char *lock(t_jsurface *s, int x, int y, int width, int height, int *linestride,
                    int *pixelstride, juce::Image::BitmapData::ReadWriteMode mode)
{
    if (!s || !s->image.isValid() || !inside(s->image, x, y, width, height))
        return nullptr;
    // One lock at a time: the previous view is released (written back) first.
    s->lock.reset();
    // The reset above has to be separate: assigning alone would build the new view before the old
    // one is destroyed.
    s->lock = std::make_unique<juce::Image::BitmapData>(s->image, x, y, width, height, mode);
    if (linestride)
        *linestride = s->lock->lineStride;
    if (pixelstride)
        *pixelstride = s->lock->pixelStride;
    return s->lock->data;
}

} // namespace

namespace kiv::graphics {

// The surface shares the image's pixels, since copying a juce::Image only adds a reference. An
// invalid image gives null, so creators can pass their result straight through.
t_jsurface *surface_from_image(const juce::Image &image)
{
    if (!image.isValid())
        return nullptr;
    auto *s = new _jsurface;
    s->image = image;
    return s;
}

void post_too_large(const char *who, long width, long height)
{
    error("%s: an image of %ld x %ld pixels is larger than Kiv allows (%d a side, %lld pixels)",
          who, width, height, gl::kImageMaxSide, static_cast<long long>(gl::kImageMaxPixels));
}

// What the moved rectangle no longer covers of its old place. For a 10 x 10 area at (0, 0) moved
// by dx = 3, that is the strip 3 wide and 10 high at its left; a move by 10 or more exposes all of
// it.
juce::RectangleList<int> scroll_exposed(int x, int y, int width, int height, long dx, long dy)
{
    const juce::Rectangle<int> area(x, y, width, height);
    juce::RectangleList<int> exposed(area);
    exposed.subtract(area.translated(clamp_to_int(dx), clamp_to_int(dy)));
    return exposed;
}

} // namespace kiv::graphics

// ------------------------------------------------------------ ExternalDataImage

ExternalDataImage::ExternalDataImage(juce::Image::PixelFormat format, int width, int height,
                                     uint8_t *data, int lineStride, jgraphics_release_fn release,
                                     void *releaseArg)
    : juce::ImagePixelData(format, width, height), pixelStride_(bytes_per_pixel(format)),
      lineStride_(lineStride), data_(data), release_(release), releaseArg_(releaseArg)
{}

// Runs when the last juce::Image sharing these pixels goes, which can be after the surface is
// destroyed. Until then the caller's memory must stay in place.
ExternalDataImage::~ExternalDataImage()
{
    if (release_)
        release_(releaseArg_);
}

// Listeners are told before drawing starts, because whoever takes a context is expected to change
// the pixels.
std::unique_ptr<juce::LowLevelGraphicsContext> ExternalDataImage::createLowLevelContext()
{
    sendDataChangeMessage();
    return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
}

// Points the view straight into the caller's memory. With 4-byte pixels, rows of 40 bytes and a
// height of 10, asking for (2, 3) gives offset 8 + 120 = 128 and leaves a size of 400 - 128 = 272.
// A writable view announces the change when it is opened, not when it is closed.
void ExternalDataImage::initialiseBitmapData(juce::Image::BitmapData &bd, int x, int y,
                                             juce::Image::BitmapData::ReadWriteMode mode)
{
    const size_t offset = size_t(x) * size_t(pixelStride_) + size_t(y) * size_t(lineStride_);
    bd.data = data_ + offset;
    bd.size = size_t(height) * size_t(lineStride_) - offset;
    bd.pixelFormat = pixelFormat;
    bd.lineStride = lineStride_;
    bd.pixelStride = pixelStride_;
    if (mode != juce::Image::BitmapData::readOnly)
        sendDataChangeMessage();
}

// The copy has its own memory and no tie to the release function, so it may outlive the caller's
// data. Rows are copied one by one because the two line strides can differ; padding at the end of
// a row is left behind.
juce::ImagePixelData::Ptr ExternalDataImage::clone()
{
    juce::Image copy(pixelFormat, width, height, false, juce::NativeImageType());
    juce::Image::BitmapData bd(copy, juce::Image::BitmapData::writeOnly);
    const size_t rowbytes = size_t(width) * size_t(pixelStride_);
    for (int y = 0; y < height; y++)
        std::memcpy(bd.getLinePointer(y), data_ + size_t(y) * size_t(lineStride_), rowbytes);
    return juce::ImagePixelData::Ptr(copy.getPixelData());
}

std::unique_ptr<juce::ImageType> ExternalDataImage::createType() const
{
    return std::make_unique<juce::SoftwareImageType>();
}

// ----------------------------------------------------------------- C++ side

t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image)
{
    return kiv::graphics::surface_from_image(image);
}

juce::Image jgraphics_image_from_surface(t_jsurface *s)
{
    return s ? s->image : juce::Image();
}

// ------------------------------------------------------------------ C side

extern "C" {

// A side of 0 is raised to 1, so 0 x 50 gives a cleared 1 x 50 image, while a negative side gives
// null. The size is checked while still long, before the casts to int.
t_jsurface *jgraphics_image_surface_create(long format, long width, long height)
{
    if (width < 0 || height < 0)
        return nullptr;
    if (!gl::image_size_allowed(std::max(width, 1L), std::max(height, 1L))) {
        kiv::graphics::post_too_large("jgraphics_image_surface_create", width, height);
        return nullptr;
    }
    return kiv::graphics::surface_from_image(
        juce::Image(pixel_format(format), int(std::max(width, 1L)), int(std::max(height, 1L)), true,
                    juce::NativeImageType()));
}

// Returns the same pointer for use in an assignment. Each reference taken needs its own
// jgraphics_surface_destroy.
t_jsurface *jgraphics_surface_reference(t_jsurface *s)
{
    if (s)
        s->refcount.fetch_add(1);
    return s;
}

void jgraphics_surface_destroy(t_jsurface *s)
{
    // fetch_sub gives the count before the subtraction, so only the caller that finds 1 goes on to
    // free the surface.
    if (!s || s->refcount.fetch_sub(1) != 1)
        return;
    kiv::graphics::surface_uncache(s);
    // Ends a lock still held while the image it views is alive.
    s->lock.reset();
    // A context the surface does not own is only borrowed and is left to its owner.
    if (s->owns_graphics)
        delete s->graphics;
    delete s;
}

// Wraps the data without copying it. Once a surface is returned, release(arg) tells the caller
// when the memory is free again; when null is returned release has not been called, and the memory
// is still the caller's to free.
t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, long format, long width,
                                                    long height, long rowbytes,
                                                    jgraphics_release_fn release, void *arg)
{
    const juce::Image::PixelFormat pf = pixel_format(format);
    if (!gl::image_size_allowed(width, height)) {
        kiv::graphics::post_too_large("jgraphics_image_surface_create_for_data", width, height);
        return nullptr;
    }
    // Rows may be longer than their pixels but not shorter: 100 RGB pixels need at least 300
    // bytes. The upper bound is there because the line stride is kept as an int.
    if (!data || rowbytes < width * bytes_per_pixel(pf) || rowbytes > INT32_MAX)
        return nullptr;
    auto *pixels =
        new ExternalDataImage(pf, int(width), int(height), data, int(rowbytes), release, arg);
    return kiv::graphics::surface_from_image(juce::Image(juce::ImagePixelData::Ptr(pixels)));
}

t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data, long format,
                                                            long width, long height, long rowbytes,
                                                            jgraphics_release_fn release, void *arg)
{
    // The conversion is done in place, in the caller's own memory, so handing over the same buffer
    // twice would multiply it twice. Other formats have no alpha to apply and pass through
    // unchanged.
    if (format == JGRAPHICS_FORMAT_ARGB32 && data && gl::image_size_allowed(width, height) &&
        rowbytes >= width * 4) {
        for (long y = 0; y < height; y++) {
            unsigned char *p = data + size_t(y) * size_t(rowbytes);
            for (long x = 0; x < width; x++, p += 4) {
                const unsigned a = p[3];
                if (a == 255)
                    continue;
                for (int i = 0; i < 3; i++)
                    p[i] = a == 0 ? 0 : static_cast<unsigned char>((p[i] * a + 127) / 256);
            }
        }
    }
    return jgraphics_image_surface_create_for_data(data, format, width, height, rowbytes, release,
                                                   arg);
}

void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y)
{
    if (!s)
        return;
    // setOrigin moves relative to the current origin, so the context gets only the difference:
    // going from 10 to 25 moves it by 15. The old offsets must therefore be read before they are
    // replaced below.
    if (s->graphics)
        s->graphics->setOrigin(int(jgraphics_round(x - s->offset_x)),
                               int(jgraphics_round(y - s->offset_y)));
    s->offset_x = x;
    s->offset_y = y;
}

// Either output may be null. For a null surface both are left as they were, so callers should set
// them beforehand.
void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y)
{
    if (!s)
        return;
    if (x)
        *x = s->offset_x;
    if (y)
        *y = s->offset_y;
}

long jgraphics_image_surface_get_width(t_jsurface *s)
{
    return s && s->image.isValid() ? s->image.getWidth() : 0;
}

long jgraphics_image_surface_get_height(t_jsurface *s)
{
    return s && s->image.isValid() ? s->image.getHeight() : 0;
}

void jgraphics_image_surface_set_pixel(t_jsurface *s, long x, long y, _jrgba color)
{
    if (!s || !s->image.isValid() || !inside(s->image, x, y, 1, 1))
        return;
    const juce::Colour c = juce_color_from_jrgba(&color);
    if (s->image.getFormat() != juce::Image::ARGB) {
        s->image.setPixelAt(int(x), int(y), c);
        return;
    }
    // JUCE stores ARGB pixels premultiplied, so the colour is converted before it is written raw.
    // The view covers just this pixel, which makes bd.data its address.
    juce::Image::BitmapData bd(s->image, int(x), int(y), 1, 1, juce::Image::BitmapData::writeOnly);
    *reinterpret_cast<juce::PixelARGB *>(bd.data) =
        kiv::graphics::premultiplied(c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue());
}

void jgraphics_image_surface_get_pixel(t_jsurface *s, long x, long y, _jrgba *color)
{
    if (!color)
        return;
    // The output is written even when there is no such pixel, as transparent black; a caller
    // cannot tell that from a pixel that is really clear.
    if (!s || !s->image.isValid() || !inside(s->image, x, y, 1, 1)) {
        *color = _jrgba{0, 0, 0, 0};
        return;
    }
    *color = jrgba_from_juce_color(s->image.getPixelAt(int(x), int(y)));
}

void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int width, int height)
{
    if (!s || !s->image.isValid())
        return;
    // Negative sizes count as 0 and so clear nothing, instead of giving the rectangle a negative
    // extent.
    s->image.clear(juce::Rectangle<int>(x, y, std::max(width, 0), std::max(height, 0)),
                   juce::Colours::transparentBlack);
}

void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int width, int height, long dx,
                                    long dy, t_jpath **exposed)
{
    // Set first, so that an early return leaves null and not a stale pointer. Otherwise the caller
    // receives a new path to free, which is empty when dx and dy are both 0.
    if (exposed)
        *exposed = nullptr;
    if (!s || !s->image.isValid() || width <= 0 || height <= 0)
        return;
    if (exposed) {
        *exposed = new _jpath;
        for (const juce::Rectangle<int> &r :
             kiv::graphics::scroll_exposed(x, y, width, height, dx, dy))
            kiv::graphics::add_rectangle((*exposed)->path, r.toFloat());
    }
    // The target is summed in 64 bits because long is 32 bits on some platforms, where the sum
    // could overflow before the clamp. The move does not clear the strip it uncovers; the old
    // pixels stay there until the caller redraws them.
    s->image.moveImageSection(clamp_to_int(int64_t(x) + dx), clamp_to_int(int64_t(y) + dy), x, y,
                              width, height);
}

unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int width,
                                                  int height, int *linestride, int *pixelstride)
{
    return lock(s, x, y, width, height, linestride, pixelstride,
                juce::Image::BitmapData::readWrite);
}

// The data pointer is not consulted: a surface holds one lock, and this ends it whichever call
// made it. Pointers from that lock must not be used afterwards.
void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *data)
{
    (void)data;
    if (s)
        s->lock.reset();
}

const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y,
                                                                 int width, int height,
                                                                 int *linestride, int *pixelstride)
{
    return lock(s, x, y, width, height, linestride, pixelstride, juce::Image::BitmapData::readOnly);
}

// Ends the surface's one lock just as the writable form does, so it would also end a writable lock
// taken since.
void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *data)
{
    (void)data;
    if (s)
        s->lock.reset();
}

} // extern "C"
