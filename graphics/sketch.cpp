// "sketch": the object record, its GL context on headless GL, the default
// set-ups, rebuilding and freeing, and the two-way sync of its memory.
#include "graphics/sketch.h"

#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_text.h"
#include "graphics/limits.h"
#include "graphics/sketch_internal.h"
#include "graphics/sketchimage.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

using kiv::sketch::gl;
using kiv::sketch::sym;

// Ties a drawing object to two copies of its pixels, a GL framebuffer and a memory image, and
// keeps track of which one is newer. rebuild() is the centre: it frees what the object owns, makes
// the image, a context over it and the default GL state, and it runs at creation and after changes
// that affect the buffer. Drawing code enters through sketch_enforcecontext(), which uploads newer
// memory and marks GL newer; readers call sketch_sync_memory() first, and writers report with
// sketch_memory_written() afterwards. The global below names the sketch context selected last and
// is shared by all sketches. sketch_init() registers the class and must run before an object can
// be made.
t_sketch_context *g_sketch_context = nullptr;

namespace {

// Null until sketch_init() has succeeded, which makes it the registered-once mark as well as the
// class that sketch_new() allocates from.
kivclass *s_class = nullptr;

kiv::gl::Context *glcontext(t_sketch_context *c)
{
    return c ? static_cast<kiv::gl::Context *>(c->glcontext) : nullptr;
}

// The constructor's range of a side; the "size" attribute's is wider.
constexpr long kNewMinSide = 8;
constexpr long kNewMaxSide = 2048;

// lo must not exceed hi, since std::clamp is undefined otherwise.
long clamp_side(long v, long lo, long hi)
{
    return std::clamp(v, lo, hi);
}

// Puts back the sketch context that was current before an operation that
// only reads.
void restore_context(t_sketch_context *previous)
{
    // With no previous context nothing is switched, so the sketch's own context stays current.
    if (previous && previous != g_sketch_context)
        sketch_setcontext_sys(previous);
}

// Makes the sketch's context current for work of this file's own (no GL
// newer mark, no upload): freeing, reading back.
bool select_context(t_sketch *x)
{
    if (!x->context || !x->context->glcontext)
        return false;
    // The global alone is not enough: it may still name this context while another GL context has
    // become current, so both are compared.
    if (g_sketch_context != x->context || !kiv::gl::is_current(glcontext(x->context)))
        sketch_setcontext_sys(x->context);
    return true;
}

// The order matters. The texture needs its context alive to be deleted, the drawing interface goes
// before the surface under it, and the image goes last because both context and surface point into
// its memory. Pointers are nulled on the way, so rebuild() can start from an empty record.
void free_owned(t_sketch *x)
{
    if (x->stroke) {
        object_free(x->stroke);
        x->stroke = nullptr;
    }
    // A texture name means something only inside its own context, so that context is made current
    // for the deletion and the caller's is put back. If it cannot be selected the name is
    // forgotten all the same.
    if (x->texture_made) {
        t_sketch_context *previous = g_sketch_context;
        if (select_context(x)) {
            GLuint name = x->texture;
            gl().glDeleteTextures(1, &name);
            sketch_gl_report_error(nullptr, "glDeleteTextures");
        }
        restore_context(previous);
        x->texture_made = 0;
        x->texture = 0;
    }
    sysmem_freeptr(x->staging);
    x->staging = nullptr;
    x->staging_width = x->staging_height = 0;
    if (x->jgraphics) {
        jgraphics_destroy(x->jgraphics);
        x->jgraphics = nullptr;
    }
    if (x->surface) {
        jgraphics_surface_destroy(x->surface);
        x->surface = nullptr;
    }
    if (x->context) {
        sketch_destroy_context(x->context);
        x->context = nullptr;
    }
    sketch_native_image_free(x->image);
    x->image = nullptr;
}

// Mode 1 is perspective and mode 2 orthographic, both with depth test and lighting; other values
// act as 0, flat drawing without either. The picture is cleared, but the buffer is kept.
void apply_default(t_sketch *x, long mode)
{
    if (!sketch_enforcecontext(x))
        return;
    const auto &g = gl();
    const float s = kiv::sketch::fsaa_scale(x);
    // The casts matter: 320 by 240 gives 1.333, where integer division would give 1. Orthographic
    // x then runs from -1.333 to 1.333 while y runs from -1 to 1, so shapes keep their
    // proportions.
    const double a = double(x->width) / double(x->height);
    const bool three = mode == 1 || mode == 2;
    g.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    sketch_gl_report_error(nullptr, "sketch poly_mode");
    g.glPointSize(s);
    g.glLineWidth(s);
    sketch_gl_report_error(nullptr, "pointsize/linewidth");
    if (three)
        g.glEnable(GL_DEPTH_TEST);
    else
        g.glDisable(GL_DEPTH_TEST);
    sketch_gl_report_error(nullptr, "depthtest");
    g.glDisable(GL_FOG);
    sketch_gl_report_error(nullptr, "fog");
    // The wrap and filter values belong to the texture bound at this moment. Texturing itself is
    // left off here; "glbindtexture" turns it on.
    g.glEnable(GL_TEXTURE_2D);
    g.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g.glDisable(GL_TEXTURE_2D);
    sketch_gl_report_error(nullptr, "texture");
    // The stored colour outlives the old context, so a rebuild draws on in the colour set last.
    g.glColor4f(x->color[0], x->color[1], x->color[2], x->color[3]);
    g.glShadeModel(GL_SMOOTH);
    if (three) {
        g.glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        g.glEnable(GL_LIGHTING);
        g.glEnable(GL_LIGHT0);
        g.glEnable(GL_NORMALIZE);
        // With lighting on, GL takes a surface's colour from the material and not from glColor, so
        // the colour is given to both.
        g.glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, x->color);
        g.glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, x->color);
    } else {
        // A new context has these off already, but "default2d" may arrive in one that was set up
        // for 3D.
        g.glDisable(GL_LIGHTING);
        g.glDisable(GL_LIGHT0);
        g.glDisable(GL_NORMALIZE);
    }
    sketch_gl_report_error(nullptr, "lighting/shading");
    g.glMatrixMode(GL_PROJECTION);
    g.glLoadIdentity();
    // Half of 53 degrees seen from the eye's distance of 2 gives tan(26.5) * 2, about 1. The plane
    // z = 0 therefore shows y from about -1 to 1 in perspective too, matching the orthographic
    // modes.
    if (mode == 1)
        g.gluPerspective(53, a, 0.1, 100);
    else
        g.glOrtho(-a, a, -1, 1, -1, 100);
    // Modelview is left selected, so the transform messages that follow move the scene and not the
    // projection.
    g.glMatrixMode(GL_MODELVIEW);
    g.glLoadIdentity();
    g.gluLookAt(0, 0, 2, 0, 0, 0, 0, 1, 0);
    sketch_gl_report_error(nullptr, "camera/view/lookat");
    g.glClearColor(1, 1, 1, 1);
    g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g.glEnable(GL_BLEND);
    g.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// What was drawn is lost: the new buffer starts white. With antialiasing active both sides double,
// so a 320 by 240 sketch gets a 640 by 480 image. The drawing interface is not remade here but by
// sketch_build_jgraphics() when next needed.
void rebuild(t_sketch *x)
{
    free_owned(x);
    const long factor = sketch_fsaa_active(x) ? 2 : 1;
    x->image = sketch_native_image_new(x->width * factor, x->height * factor);
    if (!x->image)
        error("sketch: could not create offscreen");
    // A null image is passed on and refused there, so the sketch ends up without a context and its
    // later drawing messages do nothing.
    x->context = sketch_create_context(x->image, nullptr);
    if (!x->context) {
        error("sketch: could not create context");
        return;
    }
    apply_default(x, x->defaultmode);
}

// ---- attributes ----

kiv_err set_size(t_sketch *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    using kiv::graphics::limits::kSketchMaxSide;
    using kiv::graphics::limits::kSketchMinSide;
    const long w = kiv::sketch::integer(ac, av, 0);
    // One number makes a square: "size 64" is 64 by 64.
    const long h = ac > 1 ? kiv::sketch::integer(ac, av, 1) : w;
    x->width = clamp_side(w, kSketchMinSide, kSketchMaxSide);
    x->height = clamp_side(h, kSketchMinSide, kSketchMaxSide);
    // Rebuilds even when the size is unchanged, which clears the picture.
    rebuild(x);
    return KIV_ERR_NONE;
}

// Answers the state in effect, not the stored field: while nofsaa is set the answer is 0 even if
// fsaa holds 1.
kiv_err get_fsaa(t_sketch *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, sketch_fsaa_active(x));
    *ac = 1;
    return KIV_ERR_NONE;
}

kiv_err set_fsaa(t_sketch *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->fsaa = kiv::sketch::integer(ac, av, 0) != 0;
    // While nofsaa is set the buffer's size does not depend on fsaa, so the value is only stored
    // and the picture survives.
    if (!x->nofsaa)
        rebuild(x);
    return KIV_ERR_NONE;
}

// The field is a template argument, so each attribute gets its own plain function that can be
// registered as a setter. Any nonzero number is stored as 1.
template <long t_sketch::*Field> kiv_err set_flag(t_sketch *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->*Field = kiv::sketch::integer(ac, av, 0) != 0;
    rebuild(x);
    return KIV_ERR_NONE;
}

kiv_err set_defaultmode(t_sketch *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->defaultmode = kiv::sketch::integer(ac, av, 0);
    rebuild(x);
    return KIV_ERR_NONE;
}

// Setting an attribute rebuilds the GL context, which belongs to the main
// thread: a setter called elsewhere runs there later with the same atoms,
// as the drawing messages do.
using Setter = kiv_err (*)(t_sketch *, object *, long, atom *);

// Adapts a setter to the deferred call, which carries a short count and no attribute object; the
// setters ignore that argument, so null will do.
template <Setter Set> void set_later(t_sketch *x, symbol *, short ac, atom *av)
{
    Set(x, nullptr, ac, av);
}

template <Setter Set> kiv_err set_on_main(t_sketch *x, object *attr, long ac, atom *av)
{
    if (systhread_ismainthread())
        return Set(x, attr, ac, av);
    // Limited before narrowing: a plain cast would turn 40000 atoms into -25536.
    const short n = static_cast<short>(ac > 32767 ? 32767 : ac < 0 ? 0 : ac);
    defer_low(x, kiv::as_method(set_later<Set>), nullptr, n, av);
    // Says only that the change is queued; the new value is not in place yet when the caller goes
    // on.
    return KIV_ERR_NONE;
}

// ---- creation ----

void *sketch_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<t_sketch *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->width = clamp_side(kiv::sketch::integer(ac, av, 0, 32), kNewMinSide, kNewMaxSide);
    x->height = clamp_side(kiv::sketch::integer(ac, av, 1, 32), kNewMinSide, kNewMaxSide);
    // These must be set before rebuild(), which sizes the buffer by fsaa and hands the colour to
    // GL.
    x->depthbuffer = 1;
    x->fsaa = 1;
    x->color[3] = 1;
    x->shapeslice[0] = x->shapeslice[1] = 40;
    x->shapeprim = GL_QUAD_STRIP;
    x->font = sym("Geneva");
    x->fontsize = 9;
    x->textalign[0] = sym("left");
    x->textalign[1] = sym("bottom");
    rebuild(x);
    // The object is returned even if rebuild() found no image or context; it then exists without
    // drawing.
    return x;
}

void sketch_free(t_sketch *x)
{
    free_owned(x);
}

// ---- messages of the object itself ----

void *m_getoffscreen(t_sketch *x)
{
    if (!systhread_ismainthread() || !x->image)
        return nullptr;
    // Synchronised first, so the caller sees what GL drew. Marked written afterwards because the
    // caller may write through the pointer without telling; the next GL call then uploads the
    // memory.
    sketch_sync_memory(x);
    sketch_memory_written(x);
    return const_cast<juce::Image *>(sketch_native_image_getjuceimage(x->image));
}

void *m_getnative(t_sketch *x)
{
    if (!systhread_ismainthread())
        return nullptr;
    sketch_sync_memory(x);
    sketch_memory_written(x);
    return x->image;
}

// Goes through m_getnative() to get the same thread check, synchronising and marking.
void *m_getnativedata(t_sketch *x)
{
    t_sketch_native_image *image = static_cast<t_sketch_native_image *>(m_getnative(x));
    return image ? image->data : nullptr;
}

// Reads only the layout, so it neither synchronises nor marks. With antialiasing active the stride
// is that of the doubled image.
long m_getnativerowbytes(t_sketch *x)
{
    return x->image ? x->image->rowstride : 0;
}

void m_nofsaa(t_sketch *x, long v)
{
    // Direct calls cannot be deferred: off the main thread it is refused,
    // since the rebuild makes a GL context.
    const long flag = v != 0;
    // An unchanged flag returns early and so keeps the picture.
    if (flag == x->nofsaa || !systhread_ismainthread())
        return;
    x->nofsaa = flag;
    rebuild(x);
}

// Unlike the "defaultmode" attribute this keeps the image and context and only resets state and
// clears. The mode is stored so that a later rebuild() comes up the same way.
template <long Mode> long m_default(t_sketch *x, symbol *, long, atom *)
{
    apply_default(x, Mode);
    x->defaultmode = Mode;
    return 0;
}

long m_setcontext(t_sketch *x, symbol *, long, atom *)
{
    sketch_enforcecontext(x);
    return 0;
}

// Accepted without effect: the context that "setcontext" selected stays current until another is
// chosen.
long m_restorecontext(t_sketch *, symbol *, long, atom *)
{
    return 0;
}

} // namespace

extern "C" {

// nofsaa wins over fsaa. Buffer size and viewport both follow this answer, so a change of either
// field that alters it needs a rebuild().
long sketch_fsaa_active(t_sketch *x)
{
    return x && x->fsaa && !x->nofsaa ? 1 : 0;
}

// The target is borrowed, not owned, and must outlive the context. The new context becomes the
// selected one, and the previous one is not put back.
t_sketch_context *sketch_create_context(t_sketch_native_image *target, void *)
{
    if (!target) {
        error("sketch_create_context: NULL target");
        return nullptr;
    }
    if (!target->data)
        return nullptr;
    kiv::gl::Context *gc = kiv::gl::context_create(target->width, target->height);
    if (!gc) {
        error("sketch_create_context: nsglCreateContext failed");
        return nullptr;
    }
    // Cleared memory means neither side starts out newer, so nothing is copied before the first
    // drawing.
    auto *c = static_cast<t_sketch_context *>(sysmem_newptrclear(sizeof(t_sketch_context)));
    if (!c) {
        kiv::gl::context_destroy(gc);
        return nullptr;
    }
    c->glcontext = gc;
    c->target = target;
    g_sketch_context = c;
    return c;
}

long sketch_destroy_context(t_sketch_context *c)
{
    if (!c)
        return 1;
    // Without this the global would keep a freed pointer, which select_context() compares against
    // and restore_context() may make current again.
    if (g_sketch_context == c)
        g_sketch_context = nullptr;
    kiv::gl::context_destroy(glcontext(c));
    sysmem_freeptr(c);
    return 1;
}

long sketch_setcontext_sys(t_sketch_context *c)
{
    // Null clears the global but leaves GL's own current context as it was.
    g_sketch_context = c;
    if (c && c->glcontext)
        kiv::gl::make_current(glcontext(c));
    return 1;
}

t_sketch_context *sketch_getcontext_sys(void)
{
    return g_sketch_context;
}

long sketch_setcontext(t_sketch *x)
{
    if (!x)
        return 0;
    if (!select_context(x)) {
        // Posted once per object, or each message of a drawing sequence would repeat the error.
        if (!x->nogl_posted) {
            x->nogl_posted = 1;
            error("sketch: no GL context");
        }
        return 0;
    }
    t_sketch_context *c = x->context;
    // Uploaded before any GL call, so that GL draws on top of the written pixels. Clearing the
    // mark lets the calls after it skip the copy.
    if (c->memory_newer && c->target) {
        kiv::gl::upload(glcontext(c), c->target->data, c->target->rowstride);
        c->memory_newer = 0;
    }
    return 1;
}

long sketch_enforcecontext(t_sketch *x)
{
    if (!sketch_setcontext(x))
        return 0;
    // Marked before the drawing itself, so the caller need not report it. Code that only reads
    // should use sketch_setcontext(), to spare a needless read-back.
    x->context->gl_newer = 1;
    return 1;
}

void sketch_glend(t_sketch *x)
{
    if (!sketch_enforcecontext(x))
        return;
    // glEnd without an open glBegin is a GL error, hence the flag.
    if (x->inprimitive)
        gl().glEnd();
    x->inprimitive = 0;
    gl().glFinish();
}

// Returns at once unless GL drew since the last copy, so repeated reads are cheap. It selects the
// context without uploading, because the framebuffer is the side wanted here.
void sketch_sync_memory(t_sketch *x)
{
    if (!x || !x->context || !x->context->gl_newer || !x->image)
        return;
    t_sketch_context *previous = g_sketch_context;
    if (select_context(x)) {
        // Pixels cannot be read inside glBegin and glEnd.
        if (x->inprimitive) {
            gl().glEnd();
            x->inprimitive = 0;
        }
        kiv::gl::read_back(glcontext(x->context), x->image->data, x->image->rowstride);
        x->context->gl_newer = 0;
    }
    restore_context(previous);
}

// Call it after sketch_sync_memory(): the coming upload would otherwise put old memory over what
// GL has drawn.
void sketch_memory_written(t_sketch *x)
{
    if (x && x->context)
        x->context->memory_newer = 1;
}

void sketch_gl_report_error(void *, const char *label)
{
    const auto &g = gl();
    if (!g.glGetError)
        return;
    // Reading the code also clears it in GL, so an error is posted under the first label that asks
    // after it happened.
    const GLenum code = g.glGetError();
    if (code == GL_NO_ERROR)
        return;
    char prefix[512];
    if (label)
        std::snprintf(prefix, sizeof prefix, "sketch - %s:", label);
    else
        std::snprintf(prefix, sizeof prefix, "sketch: ");
    switch (code) {
    case GL_INVALID_ENUM:
        error("%s: GL Error: Invalid enumeration", prefix);
        break;
    case GL_INVALID_VALUE:
        error("%s: GL Error: Invalid value", prefix);
        break;
    case GL_INVALID_OPERATION:
        error("%s: GL Error: Invalid operation", prefix);
        break;
    case GL_STACK_OVERFLOW:
        error("%s: GL Error: Stack overflow", prefix);
        break;
    case GL_STACK_UNDERFLOW:
        error("%s: GL Error: Stack underflow", prefix);
        break;
    case GL_OUT_OF_MEMORY:
        error("%s: GL Error: Out of memory", prefix);
        break;
    default:
        error("%s: GL Error: %d, hex %x", prefix, int(code), unsigned(code));
        break;
    }
}

void sketch_build_jgraphics(t_sketch *x)
{
    // Made at most once per image; free_owned() drops it with the image, and the next call makes
    // it anew.
    if (!x || x->jgraphics || !x->image || !x->image->data)
        return;
    sketch_sync_memory(x);
    x->surface = jgraphics_image_surface_create_for_data_premult(
        x->image->data, JGRAPHICS_FORMAT_ARGB32, x->image->width, x->image->height,
        x->image->rowstride, nullptr, nullptr);
    // Making the surface premultiplies the pixels in place, so GL's copy is out of date from here
    // on.
    sketch_memory_written(x);
    if (!x->surface)
        return;
    x->jgraphics = jgraphics_create(x->surface);
    if (x->jgraphics)
        jgraphics_select_font_face(x->jgraphics, x->font ? x->font->name : "Geneva",
                                   JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
}

void sketch_init(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("sketch", kiv::as_method(sketch_new), kiv::as_method(sketch_free),
                            sizeof(t_sketch), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_sketch, obex));
    symbol *type = sym("long");
    // Two longs starting at width: height must stay directly behind width in t_sketch.
    if (object *a = attr_offset_array_new("size", type, 2, 0, nullptr, kiv::as_method(set_on_main<set_size>), 0,
                                          long(offsetof(t_sketch, width))))
        class_addattr(c, a);
    if (object *a = attr_offset_new("fsaa", type, 0, kiv::as_method(get_fsaa),
                                    kiv::as_method(set_on_main<set_fsaa>), long(offsetof(t_sketch, fsaa))))
        class_addattr(c, a);
    if (object *a = attr_offset_new("depthbuffer", type, 0, nullptr,
                                    kiv::as_method(set_on_main<set_flag<&t_sketch::depthbuffer>>),
                                    long(offsetof(t_sketch, depthbuffer))))
        class_addattr(c, a);
    if (object *a = attr_offset_new("quality", type, 0, nullptr,
                                    kiv::as_method(set_on_main<set_flag<&t_sketch::quality>>),
                                    long(offsetof(t_sketch, quality))))
        class_addattr(c, a);
    if (object *a = attr_offset_new("defaultmode", type, 0, nullptr, kiv::as_method(set_on_main<set_defaultmode>),
                                    long(offsetof(t_sketch, defaultmode))))
        class_addattr(c, a);

    // Direct calls are not deferred to the main thread, so getoffscreen, getnative and nofsaa
    // check the thread themselves.
    class_addmethod(c, kiv::as_method(m_getoffscreen), "getoffscreen", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_getnative), "getnative", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_nofsaa), "nofsaa", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_getnativedata), "getnativedata", A_CANT, 0);
    class_addmethod(c, kiv::as_method(m_getnativerowbytes), "getnativerowbytes", A_CANT, 0);
    const kiv::sketch::Entry own[] = {
        KIV_SKETCH_MESSAGE("default2d", m_default<0>),
        KIV_SKETCH_MESSAGE("default3d", m_default<1>),
        KIV_SKETCH_MESSAGE("ortho3d", m_default<2>),
        KIV_SKETCH_MESSAGE("setcontext", m_setcontext),
        KIV_SKETCH_MESSAGE("restorecontext", m_restorecontext),
    };
    for (const auto &e : own)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
    kiv::sketch::add_shape_methods(c);
    kiv::sketch::add_glstate_methods(c);
    kiv::sketch::add_text_methods(c);
    kiv::sketch::add_pixel_methods(c);
    kiv::sketch::add_stroke_methods(c);
    class_register(sym("nobox"), c);
    // Set only after registration; if class_new() fails it stays null and a later call can try
    // again.
    s_class = c;
    sketch_image_init();
    sketch_stroke_line_init();
    sketch_stroke_basic2d_init();
}

} // extern "C"
