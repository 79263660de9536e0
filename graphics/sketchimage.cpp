// "sketch_image": the message side of the native image.
#include "graphics/sketchimage.h"

#include "files/locatefile.h"
#include "graphics/limits.h"
#include "kernel/method_cast.h"
#include "kiv.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Holds one image of four-byte pixels for scripts and carries out the messages that load, edit,
// copy and resize it. Creation and "size" end in a fresh blank image or in pixels taken from a
// file or another object; the editing messages hand their arguments to the native image functions
// or walk the rows themselves. Width and height describe the image and are set before rebuild
// allocates from them. The image can be null after a failed load or allocation, so handlers test
// it first. For drawing, a surface with its own copy of the pixels is made on request.
kivclass *s_class = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

// A missing argument takes the fallback, which is how the messages get their defaults.
double arg_float(long ac, atom *av, long i, double fallback)
{
    return i < ac && av ? atom_getfloat(av + i) : fallback;
}

long arg_long(long ac, atom *av, long i, long fallback)
{
    return i < ac && av ? static_cast<long>(atom_getlong(av + i)) : fallback;
}

// A missing argument, or one that is no symbol, counts as "red".
long arg_channel(long ac, atom *av, long i)
{
    symbol *s = i < ac && av && atom_gettype(av + i) == A_SYM ? atom_getsym(av + i) : sym("red");
    return sketch_native_image_channel_sym2int(s);
}

object *arg_object(long ac, atom *av, long i)
{
    return i < ac && av && atom_gettype(av + i) == A_OBJ ? static_cast<object *>(atom_getobj(av + i))
                                                         : nullptr;
}

// Maps 0..1 to 0..255 and cuts the fraction: 0.5 gives 127.5 and so 127. Values above 1 become
// 255; negative ones and NaN fail the first test and become 0.
unsigned char unit_byte(double v)
{
    return static_cast<unsigned char>((v >= 0 ? std::min(v, 1.0) : 0.0) * 255);
}

// The pixel buffer goes with the surface, through the free function handed over in make_surface.
void drop_surface(t_sketch_image *x)
{
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

// Takes ownership of the new image and frees the old one, so the old pixels must not be needed any
// more and the two must not be the same. With null the size fields keep their values.
void replace_image(t_sketch_image *x, t_sketch_native_image *image)
{
    sketch_native_image_free(x->image);
    x->image = image;
    if (image) {
        x->width = image->width;
        x->height = image->height;
    }
}

// Sizes come from messages: each side is held to the image limit, and a
// pixel count past it is refused with the error, leaving what was there.
bool size_allowed(long width, long height)
{
    namespace lim = kiv::graphics::limits;
    if (lim::image_size_allowed(width, height))
        return true;
    error("sketch_image: could not create image");
    return false;
}

// Limits the upper end only; a caller that needs a smallest size raises the value itself.
long clamp_side(long v)
{
    return std::min<long>(v, kiv::graphics::limits::kImageMaxSide);
}

// Replaces the image with an opaque black one of x->width by x->height, which the caller must have
// set and checked. The old pixels are gone even on failure, when x->image is left null.
long rebuild(t_sketch_image *x)
{
    drop_surface(x);
    sketch_native_image_free(x->image);
    x->image = sketch_native_image_new(x->width, x->height);
    // An image record may exist without pixel memory; it is useless then and is freed like a
    // complete one.
    if (!x->image || !x->image->data) {
        sketch_native_image_free(x->image);
        x->image = nullptr;
        error("sketch_image: could not create image");
        return -1;
    }
    sketch_native_image_clearfloat(x->image, 0, 0, 0, 1);
    return 0;
}

// The new image is read completely before the old one is given up, so a missing or unreadable file
// leaves the present image in place.
long fromfile(t_sketch_image *x, symbol *name)
{
    char found[2048];
    // The search gets a local buffer it may write to, while the error texts use the name as given.
    // Names past 2047 characters are cut, and strncpy does not terminate those, hence the next
    // line.
    std::strncpy(found, name->name, sizeof found - 1);
    found[sizeof found - 1] = 0;
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(found, &path, &type, nullptr, 0) != 0) {
        error("sketch_image: can't find file %s", name->name);
        return -1;
    }
    t_sketch_native_image *image = sketch_native_image_from_file(found, path);
    if (!image) {
        error("sketch_image: can't read file %s", name->name);
        return -1;
    }
    replace_image(x, image);
    return 0;
}

// The native image behind a "sketch" or "sketch_image", or null.
t_sketch_native_image *native_of(object *o)
{
    // Checks that the object answers "getnative" before calling it. The result still belongs to
    // that object and must not be freed here.
    if (!o || !zgetfn(o, sym("getnative")))
        return nullptr;
    return static_cast<t_sketch_native_image *>(object_method(o, sym("getnative")));
}

// Symbols are unique for each string, so comparing pointers compares names; a null object belongs
// to no class.
bool is_class(object *o, const char *name)
{
    return o && object_classname(o) == sym(name);
}

// An fsaa of 1 means the sketch's buffer has twice the width and height of the picture, so callers
// halve it.
bool antialiased(object *sketch)
{
    return object_attr_getlong(sketch, sym("fsaa")) == 1;
}

// A drawing's premultiplied pixels taken back to plain colour.
long from_drawing(t_sketch_image *x, object *source)
{
    auto *s = zgetfn(source, sym("get_surface_private"))
                  ? static_cast<t_jsurface *>(object_method(source, sym("get_surface_private")))
                  : nullptr;
    if (!s)
        return 0;
    const long w = jgraphics_image_surface_get_width(s);
    const long h = jgraphics_image_surface_get_height(s);
    int stride = 0, bytes = 0;
    const unsigned char *from = jgraphics_image_surface_lockpixels_readonly(
        s, 0, 0, static_cast<int>(w), static_cast<int>(h), &stride, &bytes);
    if (!from)
        return 0;
    // Only four-byte pixels can be read by the loop below, and the size is checked before x is
    // changed.
    if (bytes == 4 && size_allowed(w, h)) {
        x->width = w;
        x->height = h;
        if (rebuild(x) == 0) {
            for (long y = 0; y < h; y++) {
                // Each side steps by its own stride, since rows may be longer than width * 4; the
                // wider type keeps the product from overflowing an int.
                const unsigned char *in = from + static_cast<ptrdiff_t>(y) * stride;
                unsigned char *out = x->image->data + static_cast<ptrdiff_t>(y) * x->image->rowstride;
                for (long i = 0; i < w; i++, in += 4, out += 4) {
                    const long a = in[3];
                    for (int c = 0; c < 3; c++) {
                        // Alpha 0 has nothing to divide by and alpha 255 needs no change, so both
                        // are copied.
                        if (a > 0 && a < 255) {
                            // Divides by alpha in fixed point. With alpha 128 and a byte of 64, f
                            // is 512, the product 32768, and the shift by 8 gives 128. A byte of
                            // 128 would give 65536, past the range, and is held at 255.
                            const long f = 65536 / a;
                            out[c] = f * in[c] > 65535 ? 255 : static_cast<unsigned char>((f * in[c]) >> 8);
                        } else {
                            out[c] = in[c];
                        }
                    }
                    out[3] = in[3];
                }
            }
        }
    }
    // Reached on every path after the lock succeeded, also when the format or size was refused.
    jgraphics_image_surface_unlockpixels_readonly(s, from);
    return 0;
}

// Drawings go through their surface, images and sketches through their native pixels. Any other
// source, or one without pixels, leaves a blank image of the size already set and returns -1.
long fromobject(t_sketch_image *x, object *source)
{
    if (is_class(source, "mgraphics") || is_class(source, "mgraphics_pattern"))
        return from_drawing(x, source);
    const bool image = is_class(source, "sketch_image");
    const bool sketch = is_class(source, "sketch");
    t_sketch_native_image *from = image || sketch ? native_of(source) : nullptr;
    if (!from || !from->data) {
        rebuild(x);
        return -1;
    }
    // An antialiased sketch with a buffer of 640 by 480 gives an image of 320 by 240.
    const bool half = sketch && antialiased(source);
    x->width = half ? from->width / 2 : from->width;
    x->height = half ? from->height / 2 : from->height;
    if (rebuild(x) != 0)
        return -1;
    long flags = 0;
    if (sketch)
        flags |= SKETCH_NATIVE_NOALPHA | (half ? SKETCH_NATIVE_SRC_HALF : 0);
    return sketch_native_image_copypixels(x->image, from, flags, 0, 0, 0, 1, 0, 0, 0, 0, 0);
}

// Accepts nothing, a size, or an object or file name with an optional size after it. The size
// serves blank images; a source that loads brings its own.
void *sketch_image_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<t_sketch_image *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The size that stays when none is given or the one given is refused.
    x->width = 32;
    x->height = 32;
    if (ac < 1 || !av) {
        rebuild(x);
        return x;
    }
    object *source = atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av)) : nullptr;
    symbol *file = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    // Index of the first size argument: 1 when a source or file name comes before it.
    const long first = source || file ? 1 : 0;
    if (first < ac) {
        const long w = std::max(1L, clamp_side(arg_long(ac, av, first, 1)));
        // A missing height takes the width, so a lone 64 makes a 64 by 64 image; zero and negative
        // values become 1.
        const long h = std::max(1L, clamp_side(arg_long(ac, av, first + 1, w)));
        if (kiv::graphics::limits::image_size_allowed(w, h)) {
            x->width = w;
            x->height = h;
        } else {
            error("sketch_image: could not create image");
        }
    }
    if (source)
        fromobject(x, source);
    else if (file)
        fromfile(x, file);
    else
        rebuild(x);
    return x;
}

void sketch_image_free(t_sketch_image *x)
{
    drop_surface(x);
    sketch_native_image_free(x->image);
    x->image = nullptr;
}

// Setter of the "size" attribute. One value makes a square, and a refused size leaves the image as
// it was. An accepted size starts a blank image; the old pixels are not scaled into it.
kiv_err sketch_image_size(t_sketch_image *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    const long w = clamp_side(static_cast<long>(atom_getlong(av)));
    const long h = clamp_side(ac > 1 ? static_cast<long>(atom_getlong(av + 1)) : w);
    if (!size_allowed(w, h))
        return KIV_ERR_GENERIC;
    x->width = w;
    x->height = h;
    rebuild(x);
    return 0;
}

long m_read(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return 0;
    return fromfile(x, atom_getsym(av));
}

long m_setpixel(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (!x->image)
        return -1;
    // Arguments are x, y, red, green, blue and alpha; without an alpha the pixel is opaque.
    return sketch_native_image_setpixelfloat(
        x->image, arg_long(ac, av, 0, 0), arg_long(ac, av, 1, 0),
        static_cast<float>(arg_float(ac, av, 2, 0)), static_cast<float>(arg_float(ac, av, 3, 0)),
        static_cast<float>(arg_float(ac, av, 4, 0)), static_cast<float>(arg_float(ac, av, 5, 1)));
}

long m_getpixel(t_sketch_image *x, symbol *, long ac, atom *av, atom *rv)
{
    if (!x->image || !rv)
        return -1;
    // Opaque black is the answer if the call below writes nothing.
    float c[4] = {0, 0, 0, 1};
    sketch_native_image_getpixelfloat(x->image, arg_long(ac, av, 0, 0), arg_long(ac, av, 1, 0), c,
                                      c + 1, c + 2, c + 3);
    atom out[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(out + i, c[i]);
    // The four values go back as one array object in rv, in the order red, green, blue, alpha.
    _atomarray *arr = atomarray_new(4, out);
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

long m_clear(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (!x->image)
        return -1;
    // Without arguments the image becomes opaque black, as after rebuild.
    return sketch_native_image_clearfloat(
        x->image, static_cast<float>(arg_float(ac, av, 0, 0)), static_cast<float>(arg_float(ac, av, 1, 0)),
        static_cast<float>(arg_float(ac, av, 2, 0)), static_cast<float>(arg_float(ac, av, 3, 1)));
}

long m_clearchannel(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (!x->image)
        return -1;
    return sketch_native_image_clearchannelfloat(x->image, arg_channel(ac, av, 0),
                                                 static_cast<float>(arg_float(ac, av, 1, 1)));
}

// Sets each pixel's alpha by its distance from a key colour and leaves the colour bytes alone. The
// arguments are the key's red, green and blue, the tolerance, the width of the fade, and the alpha
// for near and for far pixels.
long m_alphachroma(t_sketch_image *x, symbol *, long ac, atom *av)
{
    t_sketch_native_image *im = x->image;
    if (!im || !im->data)
        return -1;
    const long key[3] = {unit_byte(arg_float(ac, av, 0, 0)), unit_byte(arg_float(ac, av, 1, 0)),
                         unit_byte(arg_float(ac, av, 2, 0))};
    // Held to 0..4: past that every pixel is within reach anyway (the
    // largest distance is 765), and the products below stay small.
    auto held = [](double v) {
        // The absolute value makes signs irrelevant, and NaN fails the comparison and becomes 0.
        v = std::fabs(v);
        return v >= 0 ? std::min(v, 4.0) : 0.0;
    };
    // 1.0 stands for a distance of 256, roughly one channel's full range; the distance adds up all
    // three channels.
    const long T = static_cast<long>(held(arg_float(ac, av, 3, 0)) * 256);
    const long F = static_cast<long>(held(arg_float(ac, av, 4, 0)) * 256);
    const long lo = unit_byte(arg_float(ac, av, 5, 0));
    const long hi = unit_byte(arg_float(ac, av, 6, 1));
    for (long y = 0; y < im->height; y++) {
        unsigned char *p = im->data + static_cast<ptrdiff_t>(y) * im->rowstride;
        for (long i = 0; i < im->width; i++, p += 4) {
            // Bytes are blue, green, red; the key is red, green, blue.
            const long D = std::labs(p[2] - key[0]) + std::labs(p[1] - key[1]) + std::labs(p[0] - key[2]);
            long a;
            // With no fade (F 0) the first two cases cover every distance, so the division by F
            // below is not reached.
            if (D <= T)
                a = lo;
            else if (D >= T + F)
                a = hi;
            else
                a = lo + (((((D - T) * 256) / F) * (hi - lo)) >> 8);
            p[3] = static_cast<unsigned char>(a);
        }
    }
    return 0;
}

// Shared by "copypixels" and "blendpixels". A source that is neither an image nor a sketch is
// ignored and 0 is returned.
long copy_rect(t_sketch_image *x, long ac, atom *av, bool blend)
{
    object *source = arg_object(ac, av, 0);
    if (!x->image || !(is_class(source, "sketch_image") || is_class(source, "sketch")))
        return 0;
    t_sketch_native_image *from = native_of(source);
    if (!from)
        return 0;
    long flags = blend ? SKETCH_NATIVE_BLEND : 0;
    // Sketches are flagged as in fromobject: their alpha is left out, and an antialiased one is
    // read at half size.
    if (is_class(source, "sketch"))
        flags |= SKETCH_NATIVE_NOALPHA | (antialiased(source) ? SKETCH_NATIVE_SRC_HALF : 0);
    // Blending has an alpha right after the source, which moves the arguments behind it up by one.
    const long at = blend ? 2 : 1;
    const double alpha = blend ? arg_float(ac, av, 1, 1) : 1;
    // One width and one height serve both rectangles, which is why they are passed twice.
    const long w = arg_long(ac, av, at + 4, 0), h = arg_long(ac, av, at + 5, 0);
    return sketch_native_image_copypixels(x->image, from, flags, arg_long(ac, av, at, 0),
                                          arg_long(ac, av, at + 1, 0), w, static_cast<float>(alpha), h,
                                          arg_long(ac, av, at + 2, 0), arg_long(ac, av, at + 3, 0), w, h);
}

long m_copypixels(t_sketch_image *x, symbol *, long ac, atom *av)
{
    return copy_rect(x, ac, av, false);
}

long m_blendpixels(t_sketch_image *x, symbol *, long ac, atom *av)
{
    return copy_rect(x, ac, av, true);
}

// Unlike copy_rect it takes only another "sketch_image" as source, and returns -1 for anything
// else.
long copy_channel(t_sketch_image *x, long ac, atom *av, bool blend)
{
    object *source = arg_object(ac, av, 0);
    if (!x->image || !is_class(source, "sketch_image"))
        return -1;
    const long at = blend ? 2 : 1;
    // The argument after the two channels: any value but 0 inverts.
    long flags = arg_long(ac, av, at + 2, 0) != 0 ? SKETCH_NATIVE_INVERT : 0;
    if (blend)
        flags |= SKETCH_NATIVE_BLEND;
    // The message names its two channels in the opposite order to this call, so at + 1 goes before
    // at.
    return sketch_native_image_copychannel(x->image, native_of(source), flags, arg_channel(ac, av, at + 1),
                                           arg_channel(ac, av, at),
                                           static_cast<float>(blend ? arg_float(ac, av, 1, 1) : 1));
}

long m_copychannel(t_sketch_image *x, symbol *, long ac, atom *av)
{
    return copy_channel(x, ac, av, false);
}

long m_blendchannel(t_sketch_image *x, symbol *, long ac, atom *av)
{
    return copy_channel(x, ac, av, true);
}

long m_flip(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (!x->image)
        return -1;
    // With no arguments both flip settings are 1.
    return sketch_native_image_flip(x->image, arg_long(ac, av, 0, 1), arg_long(ac, av, 1, 1));
}

long m_adjustchannel(t_sketch_image *x, symbol *, long ac, atom *av)
{
    const long channel = arg_channel(ac, av, 0);
    // A negative number means the name is no channel; the image stays unchanged.
    if (!x->image || channel < 0)
        return 0;
    return sketch_native_image_adjustchannel(x->image, channel, static_cast<float>(arg_float(ac, av, 1, 1)),
                                             static_cast<float>(arg_float(ac, av, 2, 0)));
}

long m_swapxy(t_sketch_image *x, symbol *, long, atom *)
{
    if (!x->image)
        return -1;
    // Turning changes the shape, 640 by 480 becoming 480 by 640, so it needs a second image. The
    // old one stays in use until that exists, and replace_image then updates the size fields.
    t_sketch_native_image *turned = sketch_native_image_new(x->image->height, x->image->width);
    if (!turned || !turned->data) {
        sketch_native_image_free(turned);
        error("sketch_image: could not create image");
        return -1;
    }
    sketch_native_image_swapxy(turned, x->image);
    replace_image(x, turned);
    return 0;
}

long m_scale(t_sketch_image *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x->image)
        return 0;
    // The shortest side is 4, so "scale 2" gives 4 by 4. A missing height takes the width, not the
    // old proportions: "scale 100" gives 100 by 100.
    const long w = clamp_side(std::max(4L, arg_long(ac, av, 0, 4)));
    const long h = clamp_side(std::max(4L, arg_long(ac, av, 1, w)));
    if (!size_allowed(w, h))
        return -1;
    t_sketch_native_image *scaled = sketch_native_image_new(w, h);
    if (!scaled || !scaled->data) {
        sketch_native_image_free(scaled);
        error("sketch_image: could not create image");
        return -1;
    }
    t_bitwrap_image from, to;
    sketch_native_image_to_bitwrap(x->image, &from);
    sketch_native_image_to_bitwrap(scaled, &to);
    bitwrap_interp(&from, &to, bitwrap_filter_default(&from, &to), 0);
    // Only after the interpolation, which still reads the old image that is freed here.
    replace_image(x, scaled);
    return 0;
}

// The matrix family's library is not part of Kiv on this platform.
long m_namedmatrix(t_sketch_image *, symbol *, long, atom *)
{
    return -1;
}

// Hands out the image itself, not a copy; the pointer holds only until the image is next rebuilt
// or replaced.
void *m_getnative(t_sketch_image *x)
{
    return x->image;
}

// Counterpart of the sysmem_newptr in make_surface, called when the surface is done with the
// buffer.
void free_surface_memory(void *buffer)
{
    sysmem_freeptr(buffer);
}

// Copies the pixels into a buffer of their own and wraps it in a surface, which is kept in
// x->surface for later requests. Without pixels or memory the result is null.
void *make_surface(t_sketch_image *x, bool premultiply)
{
    if (x->surface || !x->image || !x->image->data)
        return x->surface;
    const t_sketch_native_image *im = x->image;
    // A negative row stride marks rows stored bottom up; the copy always runs top down, so it
    // needs the plain length.
    const long stride = std::abs(im->rowstride);
    auto *buffer = static_cast<unsigned char *>(sysmem_newptr(stride * im->height));
    if (!buffer)
        return nullptr;
    for (long y = 0; y < im->height; y++) {
        const unsigned char *in = im->data + static_cast<ptrdiff_t>(y) * im->rowstride;
        unsigned char *out = buffer + static_cast<ptrdiff_t>(y) * stride;
        if (!premultiply) {
            // Only the pixels of the row are copied, not any padding behind them.
            std::memcpy(out, in, static_cast<size_t>(im->width) * 4);
            continue;
        }
        for (long i = 0; i < im->width; i++, in += 4, out += 4) {
            const long a = in[3];
            // Scales the colour by alpha, the shift standing in for a division by 256: alpha 128
            // and a byte of 200 give 25600 >> 8 = 100.
            for (int c = 0; c < 3; c++)
                out[c] = static_cast<unsigned char>((a * in[c]) >> 8);
            out[3] = in[3];
        }
    }
    x->surface = jgraphics_image_surface_create_for_data(buffer, JGRAPHICS_FORMAT_ARGB32, im->width,
                                                         im->height, stride, free_surface_memory, buffer);
    // The surface owns the buffer only once it exists; after a failure it has to be freed here.
    if (!x->surface)
        sysmem_freeptr(buffer);
    return x->surface;
}

void *m_get_image_surface(t_sketch_image *x)
{
    return make_surface(x, true);
}

void *m_get_image_surface_no_premultiply(t_sketch_image *x)
{
    return make_surface(x, false);
}

} // namespace

extern "C" void sketch_image_init(void)
{
    // Later calls do nothing. s_class is set at the very end, so a failed class_new leaves it null
    // and the next call tries again.
    if (s_class)
        return;
    kivclass *c = class_new("sketch_image", kiv::as_method(sketch_image_new), kiv::as_method(sketch_image_free),
                            sizeof(t_sketch_image), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_sketch_image, obex));
    // Two longs read from the offset of width on, so height must stay directly behind width in the
    // record.
    if (object *a = attr_offset_array_new("size", sym("long"), 2, 0, nullptr,
                                          kiv::as_method(sketch_image_size), 0,
                                          long(offsetof(t_sketch_image, width))))
        class_addattr(c, a);
    struct Entry {
        const char *name;
        method fn;
    };
    const Entry gimme[] = {
        {"read", kiv::as_method(m_read)},
        {"setpixel", kiv::as_method(m_setpixel)},
        {"clear", kiv::as_method(m_clear)},
        {"clearchannel", kiv::as_method(m_clearchannel)},
        {"alphachroma", kiv::as_method(m_alphachroma)},
        {"copypixels", kiv::as_method(m_copypixels)},
        {"blendpixels", kiv::as_method(m_blendpixels)},
        {"copychannel", kiv::as_method(m_copychannel)},
        {"blendchannel", kiv::as_method(m_blendchannel)},
        {"flip", kiv::as_method(m_flip)},
        {"adjustchannel", kiv::as_method(m_adjustchannel)},
        {"swapxy", kiv::as_method(m_swapxy)},
        {"scale", kiv::as_method(m_scale)},
        {"fromnamedmatrix", kiv::as_method(m_namedmatrix)},
        {"tonamedmatrix", kiv::as_method(m_namedmatrix)},
    };
    for (const Entry &e : gimme)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
    // Registered apart from the table because it answers through an extra atom, the rv argument.
    class_addmethod(c, kiv::as_method(m_getpixel), "getpixel", A_GIMMEBACK, 0);
    // These are called from C++ code with plain pointers, as native_of does, and take no atoms.
    class_addmethod(c, kiv::as_method(m_getnative), "getnative", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_get_image_surface), "get_image_surface", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_get_image_surface_no_premultiply),
                    "get_image_surface_no_premultiply", A_CANT, 0);
    // Makes the names used above exist in advance; gensym gives the same symbol for the same
    // string, so later lookups find these.
    for (const char *s : {"sketch_image", "sketch", "fsaa", "getnative", "blendpixels", "blendchannel",
                          "red", "green", "blue", "alpha", "mgraphics", "mgraphics_pattern",
                          "get_surface_private"})
        sym(s);
    class_register(sym("nobox"), c);
    s_class = c;
}
