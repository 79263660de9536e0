// The sketch's bridge between its GL world and its pixels: world and screen
// coordinates through the current matrices, the depth under a pixel, single
// pixels of the memory, and rectangles copied in from other images.
//
// Every pixel operation goes through the memory sync: reads see a GL draw
// still pending, and writes are uploaded before the next GL draw, so that
// neither side loses the other's work.
#include "graphics/limits.h"
#include "graphics/sketch_internal.h"

#include <algorithm>
#include <cmath>

using kiv::sketch::gl;
using kiv::sketch::sym;

namespace {

// Makes the sketch's context current for reading GL state and puts the
// previously current sketch context back when done. An open "glbegin"
// primitive is closed first: GL answers no query inside one.
class Reading {
public:
    // The previous context is taken from the global in the initialiser, before the body switches
    // contexts; read any later, it would already be the sketch's own.
    explicit Reading(t_sketch *x) : previous_(g_sketch_context)
    {
        // A null sketch or a failed switch leaves ok_ false, and callers must test ok() before any
        // GL query.
        ok_ = x && sketch_setcontext(x);
        // The flag is cleared together with the glEnd, so the sketch's record keeps matching GL's
        // state and the primitive is not ended twice.
        if (ok_ && x->inprimitive) {
            gl().glEnd();
            x->inprimitive = 0;
        }
    }
    ~Reading()
    {
        // With no previous context nothing is switched back, and the sketch's own stays current.
        if (previous_ && previous_ != g_sketch_context)
            sketch_setcontext_sys(previous_);
    }
    // A copy would run the destructor twice and switch contexts a second time, so copying is ruled
    // out.
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    bool ok() const { return ok_; }

private:
    t_sketch_context *previous_;
    bool ok_ = false;
};

// A snapshot of the current viewport and matrices. Build it only while a Reading is ok, because
// the constructor queries whichever context is current.
struct Matrices {
    GLint viewport[4] = {0, 0, 0, 0};
    GLdouble modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLdouble projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    explicit Matrices(t_sketch *x)
    {
        // The buffer's size is filled in first, so it remains if GL rejects the viewport query and
        // writes nothing. The identity matrices above serve the same way.
        if (x->image) {
            viewport[2] = x->image->width;
            viewport[3] = x->image->height;
        }
        const auto &g = gl();
        g.glGetIntegerv(GL_VIEWPORT, viewport);
        g.glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
        g.glGetDoublev(GL_PROJECTION_MATRIX, projection);
    }
};

bool finite3(const double *v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Zeroes the three results and returns -1, so a caller can fail in one statement and never hands
// back unset numbers. The pointer must not be null.
long failed(double *out)
{
    out[0] = out[1] = out[2] = 0;
    return -1;
}

// The logical size: the buffer's halved under full-scene antialiasing.
long logical_width(t_sketch *x)
{
    return x->image ? x->image->width / long(kiv::sketch::fsaa_scale(x)) : 0;
}

// Integer division drops an odd last row: a buffer 481 high gives 240 under antialiasing.
long logical_height(t_sketch *x)
{
    return x->image ? x->image->height / long(kiv::sketch::fsaa_scale(x)) : 0;
}

// Takes logical pixels, not buffer pixels. Without an image both sizes are 0, so every position is
// outside.
bool inside(t_sketch *x, long px, long py)
{
    return px >= 0 && py >= 0 && px < logical_width(x) && py < logical_height(x);
}

// ---- messages ----

long m_worldtoscreen(t_sketch *x, symbol *, long ac, atom *av, atom *rv)
{
    double world[3], screen[3];
    for (long i = 0; i < 3; i++)
        world[i] = kiv::sketch::num(ac, av, i);
    // The answer is set even on failure, when the projection has zeroed screen and the result is
    // -1.
    const long result = sketch_doworldtoscreen(x, world, screen);
    kiv::sketch::answer(rv, screen, 3);
    return result;
}

long m_screentoworld(t_sketch *x, symbol *, long ac, atom *av, atom *rv)
{
    const double origin[3] = {0, 0, 0};
    double screen[3], world[3];
    // The world origin's screen position supplies the missing arguments. Given only x and y, the
    // point is therefore unprojected at the origin's depth rather than at depth 0, which would be
    // the near plane.
    sketch_doworldtoscreen(x, origin, screen);
    for (long i = 0; i < 3; i++)
        screen[i] = kiv::sketch::dnum(ac, av, i, screen[i]);
    const long result = sketch_doscreentoworld(x, screen, world);
    kiv::sketch::answer(rv, world, 3);
    return result;
}

long m_depthatpixel(t_sketch *x, symbol *, long ac, atom *av, atom *rv)
{
    GLfloat depth = 0;
    long result = -1;
    {
        // The inner scope puts the previous context back before the answer is set.
        Reading r(x);
        const double s = kiv::sketch::fsaa_scale(x);
        // The scaled position is truncated but kept as a double, so a huge argument cannot
        // overflow GLint before the range test below. At scale 2, 10.7 becomes 21.4 and then
        // buffer column 21.
        const double px = std::trunc(kiv::sketch::dnum(ac, av, 0) * s);
        const double py = std::trunc(kiv::sketch::dnum(ac, av, 1) * s);
        if (r.ok()) {
            const Matrices m(x);
            // Buffer row py, counted from the top as pixels are, is GL's
            // row V - 1 - py; outside the viewport nothing is read.
            const double row = double(m.viewport[3]) - 1 - py;
            // Passing this test is what makes the GLint casts valid. With a viewport 480 high, py
            // 0 reads row 479 and py 479 reads row 0.
            if (px >= 0 && px < m.viewport[2] && row >= 0 && row < m.viewport[3]) {
                gl().glReadPixels(GLint(px), GLint(row), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                                  &depth);
                result = 0;
            }
        }
    }
    // When nothing was read, depth is still 0 and only the -1 result tells that apart from a real
    // depth of 0.
    if (rv)
        atom_setfloat(rv, std::isfinite(depth) ? depth : 0.0);
    return result;
}

long m_getpixel(t_sketch *x, symbol *, long ac, atom *av, atom *rv)
{
    // Opaque black is the answer for a pixel outside the sketch, together with the result -1.
    double rgba[4] = {0, 0, 0, 1};
    const long px = kiv::sketch::integer(ac, av, 0), py = kiv::sketch::integer(ac, av, 1);
    long result = -1;
    if (inside(x, px, py) && x->image) {
        // Must come before the reads, or a pending GL draw would be missing from the memory.
        sketch_sync_memory(x);
        const long s = long(kiv::sketch::fsaa_scale(x));
        double sum[4] = {0, 0, 0, 0};
        // Averages the s by s buffer pixels behind one logical pixel. At scale 2, pixel (3, 4) is
        // the mean of (6, 8), (7, 8), (6, 9) and (7, 9).
        for (long dy = 0; dy < s; dy++)
            for (long dx = 0; dx < s; dx++) {
                float c[4] = {0, 0, 0, 1};
                sketch_native_image_getpixelfloat(x->image, px * s + dx, py * s + dy, c, c + 1,
                                                  c + 2, c + 3);
                for (int i = 0; i < 4; i++)
                    sum[i] += c[i];
            }
        for (int i = 0; i < 4; i++)
            rgba[i] = sum[i] / double(s * s);
        result = 0;
    }
    kiv::sketch::answer(rv, rgba, 4);
    return result;
}

long m_setpixel(t_sketch *x, symbol *, long ac, atom *av)
{
    const long px = kiv::sketch::integer(ac, av, 0), py = kiv::sketch::integer(ac, av, 1);
    if (!inside(x, px, py) || !x->image)
        return 0;
    float c[4];
    // Missing colours read as 0 but a missing alpha as 1, so three numbers set an opaque pixel.
    // All four are held in 0..1.
    for (long i = 0; i < 4; i++)
        c[i] = std::clamp(kiv::sketch::num(ac, av, 2 + i, i == 3 ? 1.0f : 0.0f), 0.0f, 1.0f);
    sketch_sync_memory(x);
    const long s = long(kiv::sketch::fsaa_scale(x));
    // Fills the whole block that m_getpixel averages, so the colour set is the colour read back,
    // within the image's precision.
    for (long dy = 0; dy < s; dy++)
        for (long dx = 0; dx < s; dx++)
            sketch_native_image_setpixelfloat(x->image, px * s + dx, py * s + dy, c[0], c[1], c[2],
                                              c[3]);
    // Marks the memory as changed; without it the write would not be uploaded before the next GL
    // draw.
    sketch_memory_written(x);
    return 0;
}

long m_copypixels(t_sketch *x, symbol *, long ac, atom *av)
{
    object *source = ac > 0 && av && atom_gettype(av) == A_OBJ
                         ? static_cast<object *>(atom_getobj(av))
                         : nullptr;
    if (!source || !x->image)
        return 0;
    // The class is checked before anything is asked of the object, and the cast to t_sketch
    // further down relies on it.
    symbol *cls = object_classname(source);
    const bool from_sketch = cls == sym("sketch");
    if (!from_sketch && cls != sym("sketch_image"))
        return 0;
    auto *from = static_cast<t_sketch_native_image *>(object_method(source, sym("getnative")));
    if (!from)
        return 0;
    long n[6];
    for (long i = 0; i < 6; i++)
        n[i] = kiv::sketch::integer(ac, av, 1 + i);
    // Stays alive to the end of the function, so the sketch's context is current through the sync
    // and the copy as well.
    Reading r(x);
    // Without GL the sketch's stored colour is used and blending counts as off.
    GLfloat colour[4] = {x->color[0], x->color[1], x->color[2], x->color[3]};
    bool blending = false;
    if (r.ok()) {
        blending = gl().glIsEnabled(GL_BLEND);
        gl().glGetFloatv(GL_CURRENT_COLOR, colour);
    }
    const bool da = sketch_fsaa_active(x);
    long flags = 0;
    if (from_sketch) {
        // When just one side is antialiased, that side gets its half flag and the numbers stay
        // logical. When both are, no flag is set and all six numbers are doubled into buffer
        // pixels, so 10 becomes 20. When neither is, nothing changes.
        const bool sa = sketch_fsaa_active(reinterpret_cast<t_sketch *>(source));
        if (sa != da)
            flags |= (sa ? SKETCH_NATIVE_SRC_HALF : 0) | (da ? SKETCH_NATIVE_DST_HALF : 0);
        else if (sa)
            for (long &v : n)
                v *= 2;
        if (blending)
            flags |= SKETCH_NATIVE_BLEND | SKETCH_NATIVE_NOALPHA;
    } else {
        // An image source has no antialiased buffer of its own, so only the destination can need
        // the half flag.
        if (da)
            flags |= SKETCH_NATIVE_DST_HALF;
        if (blending)
            flags |= SKETCH_NATIVE_BLEND;
    }
    sketch_sync_memory(x);
    sketch_native_image_copypixels(x->image, from, flags, n[0], n[1], n[4], colour[3], n[5], n[2],
                                   n[3], n[4], n[5]);
    sketch_memory_written(x);
    return 0;
}

} // namespace

extern "C" {

long sketch_doworldtoscreen(t_sketch *x, const double *world, double *screen)
{
    Reading r(x);
    if (!r.ok() || !world || !screen)
        return screen ? failed(screen) : -1;
    const Matrices m(x);
    double w[3] = {0, 0, 0};
    if (!gl().gluProject(world[0], world[1], world[2], m.modelview, m.projection, m.viewport, w,
                         w + 1, w + 2) ||
        !finite3(w))
        return failed(screen);
    // GL counts y upwards from the bottom and the screen counts downwards from the top, hence the
    // subtraction from the viewport's height.
    const double V = m.viewport[3];
    if (sketch_fsaa_active(x)) {
        // Rounds to a whole buffer pixel and then halves into logical units: 101.3 becomes 101 and
        // then 50.5.
        screen[0] = std::trunc(w[0] + 0.5) * 0.5;
        screen[1] = std::trunc(V - w[1] + 0.5) * 0.5;
    } else {
        screen[0] = w[0];
        screen[1] = V - w[1];
    }
    screen[2] = w[2];
    return 0;
}

long sketch_doscreentoworld(t_sketch *x, const double *screen, double *world)
{
    Reading r(x);
    if (!r.ok() || !screen || !world)
        return world ? failed(world) : -1;
    const Matrices m(x);
    const double s = kiv::sketch::fsaa_scale(x);
    const double V = m.viewport[3];
    // Results gather here and reach world only after every check has passed, so the caller gets a
    // whole point or zeros.
    double out[3] = {0, 0, 0};
    // Scales and flips the screen point back into GL's window coordinates, undoing
    // sketch_doworldtoscreen. A matrix that cannot be inverted makes gluUnProject fail.
    if (!finite3(screen) ||
        !gl().gluUnProject(s * screen[0], V - s * screen[1], screen[2], m.modelview, m.projection,
                           m.viewport, out, out + 1, out + 2) ||
        !finite3(out))
        return failed(world);
    std::copy(out, out + 3, world);
    return 0;
}

} // extern "C"

namespace kiv::sketch {

void add_pixel_methods(kivclass *c)
{
    // These return no value, so off the main thread they can be deferred. Those in the second
    // table answer through a return atom and are refused there.
    const Entry gimme[] = {
        KIV_SKETCH_MESSAGE("setpixel", m_setpixel),
        KIV_SKETCH_MESSAGE("copypixels", m_copypixels),
    };
    for (const Entry &e : gimme)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
    const Entry back[] = {
        KIV_SKETCH_QUERY("worldtoscreen", m_worldtoscreen),
        KIV_SKETCH_QUERY("screentoworld", m_screentoworld),
        KIV_SKETCH_QUERY("depthatpixel", m_depthatpixel),
        KIV_SKETCH_QUERY("getpixel", m_getpixel),
    };
    for (const Entry &e : back)
        class_addmethod(c, e.fn, e.name, A_GIMMEBACK, 0);
}

} // namespace kiv::sketch
