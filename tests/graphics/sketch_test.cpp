// The "sketch" object on real headless GL (EGL surfaceless, llvmpipe):
// creation and rebuilding, the sync between GL and memory read back as
// pixels, GL error texts, and a few rasterised shapes.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "gl_recorder.h"
#include "graphics/glheadless.h"
#include "graphics/nativeimage.h"
#include "sketch_fixture.h"
#include "support/test_pump.h"

namespace {

using namespace sketchtest;

class SketchTest : public SketchFixture {};

// The creation and rebuild cases: logical size, buffer size and the
// antialiasing attribute after each step.
TEST_F(SketchTest, SizesAndAntialiasingFollowCreationAndAttributes)
{
    // The sizes below are those of real GL buffers; when GL can't be loaded the test stops here
    // and shows the reason.
    ASSERT_TRUE(kiv::gl::loaded()) << kiv::gl::load_failure();
    struct Case {
        const char *what;
        std::vector<atom> args;
        // Run after creation, with null for no further step. It may hold checks of its own for
        // states that are gone by the end of the case.
        std::function<void(t_sketch *)> then;
        // width and height are the logical size. The buffer is twice that on each side while
        // antialiasing is on, and fsaa is what the attribute reads, which can differ from the
        // stored field.
        long width, height, buffer_width, buffer_height, fsaa;
    };
    // Creation and the "size" message have different ranges: creation holds a side to 8..2048, so
    // 4 and 5000 become 8 and 2048 with a 16 x 4096 buffer, while "size" goes down to 1 and up to
    // 4096. A single value sets both sides, and a NaN side ends up as 1.
    const Case cases[] = {
        {"defaults", {}, nullptr, 32, 32, 64, 64, 1},
        {"sides held to 8..2048", {L(4), L(5000)}, nullptr, 8, 2048, 16, 4096, 1},
        {"size 100, one value, unclamped",
         {},
         [](t_sketch *x) { send(x, "size", {L(100)}); },
         100, 100, 200, 200, 1},
        {"size 100000 held to the side limit",
         {},
         [](t_sketch *x) {
             // Antialiasing goes off first, so that the buffer has the logical size and the limit
             // of 4096 shows in both.
             send(x, "fsaa", {L(0)});
             send(x, "size", {L(100000), L(3)});
         },
         4096, 3, 4096, 3, 0},
        {"size 0 held to one pixel",
         {},
         [](t_sketch *x) { send(x, "size", {L(0), F(std::numeric_limits<double>::quiet_NaN())}); },
         1, 1, 2, 2, 1},
        {"fsaa 0 halves the buffer",
         {},
         [](t_sketch *x) { send(x, "fsaa", {L(0)}); },
         32, 32, 32, 32, 0},
        {"nofsaa 1 reads as fsaa 0, its own value kept",
         {L(20), L(10)},
         [](t_sketch *x) {
             object_method(x, gensym("nofsaa"), (void *)1);
             // The attribute reads 0 under nofsaa, but the field behind it keeps its 1 and can
             // come back into force later.
             EXPECT_EQ(x->fsaa, 1);
         },
         20, 10, 20, 10, 0},
        {"fsaa set under nofsaa is stored without a rebuild",
         {L(20), L(10)},
         [](t_sketch *x) {
             object_method(x, gensym("nofsaa"), (void *)1);
             // The image pointer is compared before and after as the sign that no rebuild took
             // place.
             t_sketch_native_image *before = x->image;
             send(x, "fsaa", {L(0)});
             EXPECT_EQ(x->image, before);
             EXPECT_EQ(x->fsaa, 0);
             // With nofsaa off again the stored 0 counts by itself, so the buffer stays at 20 x 10
             // and the attribute at 0.
             object_method(x, gensym("nofsaa"), (void *)0);
         },
         20, 10, 20, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_sketch *x = make(c.args);
        ASSERT_NE(x, nullptr);
        if (c.then)
            c.then(x);
        EXPECT_EQ(x->width, c.width);
        EXPECT_EQ(x->height, c.height);
        ASSERT_NE(x->image, nullptr);
        EXPECT_EQ(x->image->width, c.buffer_width);
        EXPECT_EQ(x->image->height, c.buffer_height);
        EXPECT_EQ(attr(x, "fsaa"), c.fsaa);
        // Every rebuild leaves an opaque white buffer.
        EXPECT_TRUE(all_pixels(x, {255, 255, 255, 255}));
        // Freed here so that sketches don't pile up over the cases. Its entry must leave made_ as
        // well, since the fixture still owns what is listed there; it is the last entry because
        // nothing else was made since.
        object_free(x);
        made_.pop_back();
    }
}

TEST_F(SketchTest, EachRebuildAppliesTheSetUpOfItsMode)
{
    // Stands in for the driver before the sketch is made, so the arguments of each set-up call can
    // be compared.
    gltest::GlRecorder gl;
    struct Case {
        long mode;
        const char *projection;
        std::vector<double> args;
        // Whether the first glEnable or glDisable of the set-up is expected to turn the depth test
        // on.
        bool depth;
    } cases[] = {
        // A 64 x 32 sketch: x spans -2..2 and y -1..1.
        {0, "glOrtho", {-2, 2, -1, 1, -1, 100}, false},
        {1, "gluPerspective", {53, 2, 0.1, 100}, true},
        {2, "glOrtho", {-2, 2, -1, 1, -1, 100}, true},
        {7, "glOrtho", {-2, 2, -1, 1, -1, 100}, false},
    };
    // Twice as wide as high, so that an aspect ratio swapped or left out would show: x runs to 2
    // where y runs to 1.
    t_sketch *x = make({L(64), L(32)});
    ASSERT_NE(x, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Leaves just the calls of the rebuild that the next message causes; the exact counts
        // below rely on it.
        gl.clear();
        send(x, "defaultmode", {L(c.mode)});
        // The value is kept as given, even 7, which gets the same set-up as mode 0.
        EXPECT_EQ(attr(x, "defaultmode"), c.mode);
        const auto projection = gl.named(c.projection);
        ASSERT_EQ(projection.size(), 1u);
        // Compared with a tolerance, as the bounds are computed values.
        for (size_t k = 0; k < c.args.size(); k++)
            EXPECT_NEAR(projection[0].args[k], c.args[k], 1e-6);
        const auto lookat = gl.named("gluLookAt");
        ASSERT_EQ(lookat.size(), 1u);
        // The eye sits at z = 2, looks at the origin and has y pointing up, the same in each mode
        // tried.
        EXPECT_EQ(lookat[0].args, (std::vector<double>{0, 0, 2, 0, 0, 0, 0, 1, 0}));
        const double depth_test = GL_DEPTH_TEST;
        EXPECT_EQ(gl.named(c.depth ? "glEnable" : "glDisable").front().args.front(), depth_test);
        // Point size and line width follow the antialiasing factor.
        EXPECT_EQ(gl.named("glPointSize").front().args.front(), 2);
        EXPECT_EQ(gl.named("glClearColor").front().args, (std::vector<double>{1, 1, 1, 1}));
        EXPECT_EQ(gl.named("glBlendFunc").front().args,
                  (std::vector<double>{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}));
    }
}

TEST_F(SketchTest, PendingGlErrorsArePostedWithTheirTexts)
{
    // With the recorder the error code can be chosen freely, including ones that a real driver
    // would be hard to bring to raise.
    gltest::GlRecorder gl;
    kivtest::PostRecorder posts;
    t_sketch *x = make();
    ASSERT_NE(x, nullptr);
    // Codes 1280 to 1285 have texts of their own. Any other falls back to its number in decimal
    // and hex: 1286 is 5 * 256 + 6, so 506.
    struct Case {
        unsigned code;
        const char *text;
    } cases[] = {
        {1280, "sketch - sketch poly_mode:: GL Error: Invalid enumeration"},
        {1281, "sketch - sketch poly_mode:: GL Error: Invalid value"},
        {1282, "sketch - sketch poly_mode:: GL Error: Invalid operation"},
        {1283, "sketch - sketch poly_mode:: GL Error: Stack overflow"},
        {1284, "sketch - sketch poly_mode:: GL Error: Stack underflow"},
        {1285, "sketch - sketch poly_mode:: GL Error: Out of memory"},
        {1286, "sketch - sketch poly_mode:: GL Error: 1286, hex 506"},
    };
    for (const auto &c : cases) {
        posts.clear();
        // Arms one error, which the check made by the next message picks up. The row must name the
        // operation that checked, since GL doesn't say which call failed.
        gl.fail_next(c.code);
        send(x, "default2d");
        const auto rows = posts.rows();
        // Exactly one row: an error that has been read must not be posted again.
        ASSERT_EQ(rows.size(), 1u) << c.text;
        EXPECT_EQ(rows[0].kind, 1);
        EXPECT_EQ(rows[0].text, c.text);
    }
    posts.clear();
    // With no error pending this posts nothing, and it must also cope without a sketch and without
    // a place name. After the armed error the place is left blank in the text, hence the two
    // colons.
    sketch_gl_report_error(nullptr, nullptr);
    gl.fail_next(1281);
    sketch_gl_report_error(nullptr, nullptr);
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "sketch: : GL Error: Invalid value");
}

TEST_F(SketchTest, ARealStackOverflowIsReportedByTheNextCheck)
{
    kivtest::PostRecorder posts;
    t_sketch *x = make({L(16), L(16)});
    ASSERT_NE(x, nullptr);
    // Pushes act on the stack of the current matrix mode, here the projection stack, which is far
    // shallower than 80 entries.
    send(x, "glmatrixmode", {S("projection")});
    // GL remembers the error until it is asked for. The push messages don't ask, so nothing is
    // posted yet.
    for (int i = 0; i < 80; i++)
        send(x, "glpushmatrix");
    EXPECT_TRUE(posts.texts().empty());
    // This message does check, so the overflow is posted under its name although the pushes caused
    // it.
    send(x, "default2d");
    const auto texts = posts.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "sketch - sketch poly_mode:: GL Error: Stack overflow");
}

// ---- the two-way sync, read back as pixels ----

TEST_F(SketchTest, AGlDrawIsSeenByACpuReadWithNoMessageBetween)
{
    t_sketch *x = make({L(16), L(16)});
    ASSERT_NE(x, nullptr);
    // The buffer becomes 16 x 16, and (8, 8) is its centre.
    send(x, "fsaa", {L(0)});
    send(x, "glcolor", {L(1), L(0), L(0)});
    send(x, "glrect", {L(-1), L(-1), L(1), L(1)});
    // Reading the pixel is what has to bring the GL result into memory; no flush or other message
    // is sent first. The order is blue, green, red, alpha, so this is opaque red.
    const auto p = pixel(x, 8, 8);
    EXPECT_EQ(p, (std::array<int, 4>{0, 0, 255, 255})) << str(p);
    // Outside the square (x spans -1..1 over 16 pixels) stays white.
    t_sketch_native_image *im = native(x);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(sketch_native_image_getwidth(im), 16);
}

TEST_F(SketchTest, ACpuWriteIsBlendedByALaterGlDraw)
{
    t_sketch *x = make({L(16), L(16)});
    ASSERT_NE(x, nullptr);
    send(x, "fsaa", {L(0)});
    t_sketch_native_image *im = native(x);
    ASSERT_NE(im, nullptr);
    // Writes to the memory alone, so GL's own copy is out of date until the next draw brings it
    // over.
    sketch_native_image_clearfloat(im, 1, 0, 0, 1);  // opaque red, straight into memory
    send(x, "glcolor", {L(0), L(0), L(1), F(0.5)});
    // The colours tell whether the write arrived: half blue over red leaves blue at 128, but over
    // the white of a new sketch blue would stay at 255.
    send(x, "glrect", {L(-1), L(-1), L(1), L(1)});
    // Half blue over the red the GL draw found in the buffer; alpha blends
    // by the same factors (0.5 * 0.5 + 1 * 0.5).
    EXPECT_TRUE(near(pixel(x, 8, 8), {128, 0, 127, 191})) << str(pixel(x, 8, 8));
    // The corner is read as well, to show that the whole buffer was taken over and not just its
    // middle.
    EXPECT_TRUE(near(pixel(x, 0, 0), {128, 0, 127, 191})) << str(pixel(x, 0, 0));
}

TEST_F(SketchTest, MemoryRowsRunTopDown)
{
    t_sketch *x = make({L(16), L(16)});
    ASSERT_NE(x, nullptr);
    send(x, "fsaa", {L(0)});
    send(x, "glcolor", {L(0), L(1), L(0)});
    // The top half of the view: y from 0 up to 1.
    send(x, "glrect", {L(-1), L(0), L(1), L(1)});
    // GL counts rows from the bottom and memory from the top, so the upper half of the view must
    // land in rows 0 to 7: row 2 is green and row 13 still white.
    EXPECT_EQ(pixel(x, 4, 2), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(x, 4, 13), (std::array<int, 4>{255, 255, 255, 255}));
    // A CPU write to the bottom row survives the next GL work, at the bottom.
    t_sketch_native_image *im = native(x);
    sketch_native_image_setpixelfloat(im, 0, 15, 0, 0, 0, 1);
    // A point at the centre, far from the pixel just written, serves to force one trip from memory
    // to GL and back.
    send(x, "point", {L(0), L(0), L(0)});
    EXPECT_EQ(pixel(x, 0, 15), (std::array<int, 4>{0, 0, 0, 255}));
    // Still green: if one of the two directions failed to flip the rows, the black pixel or the
    // green half would have changed ends.
    EXPECT_EQ(pixel(x, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(SketchTest, InterleavedSketchesKeepTheirOwnPixels)
{
    t_sketch *a = make({L(8), L(8)});
    t_sketch *b = make({L(8), L(8)});
    ASSERT_TRUE(a && b);
    // Both colours are set before either sketch draws, so a colour kept in common would make the
    // two squares alike.
    send(a, "glcolor", {L(1), L(0), L(0)});
    send(b, "glcolor", {L(0), L(1), L(0)});
    send(a, "glrect", {L(-1), L(-1), L(1), L(1)});
    send(b, "glrect", {L(-1), L(-1), L(1), L(1)});
    // Leaves a primitive open in one sketch while the other one clears. GL forbids most calls
    // between glBegin and glEnd, so this works only if each sketch has a context of its own.
    send(a, "glbegin", {S("points")});
    send(b, "glclear");
    send(a, "glend");
    // With the default antialiasing the buffer is 16 x 16, so this is the centre. The first sketch
    // keeps its red and the second has been cleared to white.
    EXPECT_EQ(pixel(a, 8, 8), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(b, 8, 8), (std::array<int, 4>{255, 255, 255, 255}));
}

// Another GL user's context, made current behind the sketch's back, with a
// framebuffer of its own cleared to black.
struct OtherContext {
    void *lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    // Depends on lib, which is declared above it and so is initialised first; null if the library
    // didn't open.
    PFNEGLGETPROCADDRESSPROC proc =
        lib ? reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress")) : nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0;

    // Looks the function up anew on each use and calls through proc, so it must not be used before
    // make() has found proc non-null.
    template <typename F> F get(const char *name) { return reinterpret_cast<F>(proc(name)); }

    // Makes the context and then makes it current, as the GL calls that follow act on whichever
    // context is current. False means that there is no usable context, and the members then hold
    // what the destructor needs to clean up.
    bool make()
    {
        if (!proc)
            return false;
        auto create = get<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
        const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        // Shares the sketch's display but no objects. It has no config and no surface, which is
        // why it needs a framebuffer of its own to draw into.
        context = create(kiv::gl::display(), EGLConfig(nullptr), EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || !current())
            return false;
        get<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(1, &colour);
        get<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer")(GL_RENDERBUFFER, colour);
        get<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
        get<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
        get<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
        get<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer")(
            GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // Opaque black differs from both the white of a new sketch and the blue drawn later, so a
        // stray drawing would be seen.
        get<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor")(0, 0, 0, 1);
        get<void (*)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT);
        return true;
    }
    // Goes straight to EGL, past the sketch code, which therefore keeps its old idea of the
    // current context. This is the situation that the test needs.
    bool current()
    {
        return get<PFNEGLMAKECURRENTPROC>("eglMakeCurrent")(kiv::gl::display(), EGL_NO_SURFACE,
                                                            EGL_NO_SURFACE, context);
    }
    unsigned pixel()
    {
        // Taking the context back is also a side effect that the test uses: after this call the
        // sketch's context is no longer current.
        current();
        unsigned p = 0;
        get<void (*)()>("glFinish")();
        // One pixel away from the edge of the 4 x 4 buffer, as a word with alpha in the top byte,
        // then red, green and blue: opaque black is 0xFF000000.
        get<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)>("glReadPixels")(
            1, 1, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &p);
        return p;
    }
    // The context is released before it is destroyed, because EGL puts off destroying one that is
    // still current. The library goes last, since the functions called here come from it.
    ~OtherContext()
    {
        if (context != EGL_NO_CONTEXT) {
            get<PFNEGLMAKECURRENTPROC>("eglMakeCurrent")(kiv::gl::display(), EGL_NO_SURFACE,
                                                         EGL_NO_SURFACE, EGL_NO_CONTEXT);
            get<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext")(kiv::gl::display(), context);
        }
        if (lib)
            dlclose(lib);
    }
};

TEST_F(SketchTest, AContextMadeCurrentBehindASketchDoesNotGetItsDrawing)
{
    t_sketch *x = make({L(8), L(8)});
    ASSERT_NE(x, nullptr);
    send(x, "glcolor", {L(0), L(0), L(1)});
    OtherContext other;
    ASSERT_TRUE(other.make());
    // Confirms the starting colour and leaves the other context current for the draw below.
    ASSERT_EQ(other.pixel(), 0xFF000000u);
    // g_sketch_context still names the sketch; EGL's current context does not.
    EXPECT_EQ(g_sketch_context, x->context);
    // A sketch that went by g_sketch_context alone would skip the switch and paint this rectangle
    // into the other framebuffer.
    send(x, "glrect", {L(-1), L(-1), L(1), L(1)});
    EXPECT_EQ(pixel(x, 8, 8), (std::array<int, 4>{255, 0, 0, 255}));
    // Read after the sketch's pixel, so the drawing has surely been carried out by then: it went
    // to the sketch, and nothing reached the other buffer.
    EXPECT_EQ(other.pixel(), 0xFF000000u);
}

// ---- the texture upload, read back through a framebuffer ----

// GL entry points for looking at the sketch's own GL state.
struct Gl {
    // These helpers act on whatever context is current, so a test sends "setcontext" to the sketch
    // before using them.
    void *lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    template <typename F> F get(const char *name)
    {
        auto proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress"));
        return reinterpret_cast<F>(proc(name));
    }
    ~Gl() { dlclose(lib); }

    // The texture's pixels as four-byte words, bottom row first (GL's order).
    std::vector<uint32_t> texture(GLuint name, int w, int h)
    {
        // The sketch's own framebuffer binding is saved here and put back at the end; otherwise
        // later drawing would go elsewhere.
        GLint before = 0;
        get<void (*)(GLenum, GLint *)>("glGetIntegerv")(GL_FRAMEBUFFER_BINDING, &before);
        GLuint fb = 0;
        get<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &fb);
        get<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, fb);
        get<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(
            GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        // Each word has alpha in the top byte and blue in the lowest, which matches the byte order
        // of the image memory on a little-endian machine.
        get<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)>("glReadPixels")(
            0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out.data());
        get<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, GLuint(before));
        get<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &fb);
        return out;
    }
    // Asks about level 0 of the texture bound at the moment, so the sketch's texture must still be
    // bound.
    GLint texture_size(GLenum which)
    {
        GLint v = 0;
        get<void (*)(GLenum, GLint, GLenum, GLint *)>("glGetTexLevelParameteriv")(GL_TEXTURE_2D, 0,
                                                                                 which, &v);
        return v;
    }
    // Sixteen values, column by column, so the scales of x and y are at places 0 and 5.
    std::vector<float> texture_matrix()
    {
        std::vector<float> m(16);
        get<void (*)(GLenum, GLfloat *)>("glGetFloatv")(GL_TEXTURE_MATRIX, m.data());
        return m;
    }
};

TEST_F(SketchTest, BoundImagesArePaddedToPowersOfTwoWithTheirEdgesRepeated)
{
    struct Case {
        long w, h, tw, th;
        // The share of the padded texture that the image fills: 5 / 8 = 0.625 and 3 / 4 = 0.75.
        // The 1 x 1 image shows that a side has at least 4 texels, which gives 1 / 4.
        float sx, sy;
    } cases[] = {{5, 3, 8, 4, 0.625f, 0.75f}, {1, 1, 4, 4, 0.25f, 0.25f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        t_sketch *x = make({L(8), L(8)});
        object *image = make_image(c.w, c.h);
        ASSERT_TRUE(x && image);
        auto *native = static_cast<t_sketch_native_image *>(object_method(image, gensym("getnative")));
        ASSERT_NE(native, nullptr);
        // Pixel (i, j) holds its own coordinates in blue and green.
        for (long j = 0; j < c.h; j++)
            for (long i = 0; i < c.w; i++) {
                unsigned char *p = native->data + j * native->rowstride + i * 4;
                // Steps of 10 make each column and row distinct, and the added 1 keeps the first
                // from being zero like an unwritten texel.
                p[0] = static_cast<unsigned char>(i * 10 + 1);
                p[1] = static_cast<unsigned char>(j * 10 + 1);
                p[2] = 7;
                p[3] = 255;
            }
        send(x, "glbindtexture", {O(image)});
        ASSERT_EQ(x->texture_made, 1);
        // The staging size is that of the padded copy, not of the image.
        EXPECT_EQ(x->staging_width, c.tw);
        EXPECT_EQ(x->staging_height, c.th);
        // Makes the sketch's context current, which the direct GL queries below depend on.
        send(x, "setcontext");
        Gl gl;
        EXPECT_EQ(gl.texture_size(GL_TEXTURE_WIDTH), c.tw);
        EXPECT_EQ(gl.texture_size(GL_TEXTURE_HEIGHT), c.th);
        const auto m = gl.texture_matrix();
        // The matrix scales texture coordinates 0..1 down to the filled part, so a caller need not
        // know about the padding.
        EXPECT_FLOAT_EQ(m[0], c.sx);
        EXPECT_FLOAT_EQ(m[5], c.sy);
        const auto texels = gl.texture(GLuint(x->texture), int(c.tw), int(c.th));
        for (long j = 0; j < c.th; j++)
            for (long i = 0; i < c.tw; i++) {
                // Past the image's edge its last column or row is expected again. In the 5 x 3
                // case texel (7, 3) repeats pixel (4, 2): blue 41, green 21, so 0xFF071529. Row j
                // of the texture is row j of the memory, with no flip.
                const long si = std::min(i, c.w - 1), sj = std::min(j, c.h - 1);
                const uint32_t expected = 0xFF070000u | uint32_t(sj * 10 + 1) << 8 | uint32_t(si * 10 + 1);
                EXPECT_EQ(texels[size_t(j * c.tw + i)], expected) << i << "," << j;
            }
    }
}

TEST_F(SketchTest, ATexturedRectangleShowsTheBoundImage)
{
    t_sketch *x = make({L(8), L(8)});
    object *image = make_image(2, 2);
    ASSERT_TRUE(x && image);
    // The arguments are red, green, blue and alpha, so the image is plain green and the exact spot
    // sampled doesn't matter.
    send(image, "clear", {L(0), L(1), L(0), L(1)});
    send(x, "glbindtexture", {O(image)});
    // White, so that a texture multiplied by the current colour comes out unchanged.
    send(x, "glcolor", {L(1), L(1), L(1)});
    send(x, "glbegin", {S("quads")});
    for (auto v : {std::array<int, 2>{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        // Maps -1 and 1 to 0 and 1. It must precede the vertex, because GL gives a vertex the
        // coordinate that is current when the vertex is sent.
        send(x, "gltexcoord", {L((v[0] + 1) / 2), L((v[1] + 1) / 2)});
        send(x, "glvertex", {L(v[0]), L(v[1]), L(0)});
    }
    send(x, "glend");
    EXPECT_EQ(pixel(x, 8, 8), (std::array<int, 4>{0, 255, 0, 255})) << str(pixel(x, 8, 8));
}

TEST_F(SketchTest, OnlyAnImageWithPixelsIsBoundAndFreeingDeletesTheTexture)
{
    t_sketch *a = make({L(8), L(8)});
    t_sketch *b = make({L(8), L(8)});
    ASSERT_TRUE(a && b);
    // No argument, a number, a symbol and another sketch: each must be turned down before a
    // texture is created.
    for (std::vector<atom> args : {std::vector<atom>{}, {L(3)}, {S("image")}, {O(b)}}) {
        send(a, "glbindtexture", args);
        EXPECT_EQ(a->texture_made, 0);
    }
    object *image = make_image(3, 3);
    send(a, "glbindtexture", {O(image)});
    ASSERT_EQ(a->texture_made, 1);
    const auto first = a->texture;
    // Binding again must fill the existing texture; a new name each time would leave the old one
    // behind in GL.
    send(a, "glbindtexture", {O(image)});
    EXPECT_EQ(a->texture, first) << "one texture name, reused";
    // The other sketch is current when the first goes: it stays current.
    send(b, "glcolor", {L(0), L(0), L(1)});
    // Taken out of made_ before it is freed, so the fixture doesn't free it again. It has to be
    // searched for, as other objects were made after it.
    made_.erase(std::find(made_.begin(), made_.end(), reinterpret_cast<object *>(a)));
    object_free(a);
    // Deleting a texture needs the context it belongs to, so the sketch in use before must be the
    // current one again afterwards; the draw that follows proves it in pixels.
    EXPECT_EQ(g_sketch_context, b->context);
    send(b, "glrect", {L(-1), L(-1), L(1), L(1)});
    EXPECT_EQ(pixel(b, 8, 8), (std::array<int, 4>{255, 0, 0, 255}));
}

// ---- rasterised shapes against known pixels ----

TEST_F(SketchTest, ShapesRasteriseWhereTheyArePlaced)
{
    // The view of -1..1 covers 32 pixels, 16 to a unit, which turns the coordinates below into
    // pixel positions.
    t_sketch *x = make({L(32), L(32)});
    ASSERT_NE(x, nullptr);
    send(x, "fsaa", {L(0)});
    // A red disc of radius 0.5 at the centre: 8 pixels of the 16 to an edge.
    send(x, "glcolor", {L(1), L(0), L(0)});
    send(x, "circle", {F(0.5)});
    // A blue triangle in the top-left quadrant, at the pen's right.
    send(x, "glcolor", {L(0), L(0), L(1)});
    send(x, "tri", {F(-1), F(1), L(0), F(-0.5), F(1), L(0), F(-1), F(0.5), L(0)});
    // A green cube outline seen face on, in the bottom-right quadrant.
    send(x, "glcolor", {L(0), L(1), L(0)});
    // Pixel x is (0.75 + 1) * 16 = 28, and pixel y is (1 + 0.75) * 16 = 28 counted from the top,
    // where the cube is looked for.
    send(x, "moveto", {F(0.75), F(-0.75), L(0)});
    send(x, "shapeslice", {L(4)});
    send(x, "cube", {F(0.2)});
    // Pixel (20, 12) is about 5.7 from the centre and so within the disc's 8, while (27, 16) is
    // over 11 away. The triangle's legs are 8 pixels long, so (1, 1) is inside it and (6, 6) is
    // past its slanted side.
    struct Golden {
        long px, py;
        std::array<int, 4> bgra;
    } golden[] = {
        {16, 16, {0, 0, 255, 255}},    // disc centre
        {20, 12, {0, 0, 255, 255}},    // inside the disc
        {27, 16, {255, 255, 255, 255}},  // beyond its rim
        {1, 1, {255, 0, 0, 255}},      // triangle corner
        {6, 6, {255, 255, 255, 255}},  // beyond the triangle's hypotenuse
        {28, 28, {0, 255, 0, 255}},    // the cube's front face
        {31, 31, {255, 255, 255, 255}},
    };
    for (const Golden &g : golden)
        EXPECT_EQ(pixel(x, g.px, g.py), g.bgra) << g.px << "," << g.py << ": " << str(pixel(x, g.px, g.py));
}

TEST_F(SketchTest, TheDrawingInterfaceContextDrawsIntoTheSameMemory)
{
    t_sketch *x = make({L(8), L(8)});
    ASSERT_NE(x, nullptr);
    send(x, "glcolor", {L(0), L(0), L(0)});
    // Covers the left half, leaving the right half white for the surface to draw on.
    send(x, "glrect", {L(-1), L(-1), L(0), L(1)});
    sketch_build_jgraphics(x);
    ASSERT_NE(x->jgraphics, nullptr);
    t_jgraphics *g = x->jgraphics;
    // A second call must keep the context that exists, as callers may hold on to the pointer.
    sketch_build_jgraphics(x);
    EXPECT_EQ(x->jgraphics, g);
    // The GL drawing reached the memory the surface wraps.
    EXPECT_EQ(pixel(x, 2, 8), (std::array<int, 4>{0, 0, 0, 255}));
    jgraphics_set_source_rgba(g, 0, 1, 0, 1);
    // In buffer pixels with y going down: columns 12 to 15 and rows 0 to 3, the top right corner
    // of the 16 x 16 buffer.
    jgraphics_rectangle(g, 12, 0, 4, 4);
    jgraphics_fill(g);
    // Drawing on the surface goes past the sketch, which has to be told that its memory is now
    // newer than GL's copy. The blend below needs the green to have reached GL.
    sketch_memory_written(x);
    // A later GL draw blends over what the surface drew.
    send(x, "glcolor", {L(1), L(0), L(0), F(0.5)});
    send(x, "glrect", {F(0.4), L(0), L(1), L(1)});
    // Half red over green gives 128 green and 127 red, and alpha 0.5 * 0.5 + 0.5 = 0.75, or 191.
    // Had the green been missed, blue would not be 0.
    EXPECT_TRUE(near(pixel(x, 14, 1), {0, 128, 127, 191})) << str(pixel(x, 14, 1));
    EXPECT_EQ(pixel(x, 2, 8), (std::array<int, 4>{0, 0, 0, 255}));
}

// ---- threads ----

TEST_F(SketchTest, MessagesFromAnotherThreadRunOnTheMainThread)
{
    kivtest::TestPump pump;
    t_sketch *x = make({L(8), L(8)});
    ASSERT_NE(x, nullptr);
    // The lambda copies the pointer, not the sketch; the join below keeps the sketch alive for as
    // long as the thread uses it.
    std::thread other([x] {
        send(x, "glcolor", {L(0), L(1), L(0)});
        send(x, "glrect", {L(-1), L(-1), L(1), L(1)});
        // Direct calls cannot wait for the main thread: refused there.
        EXPECT_EQ(object_method(x, gensym("getnative")), nullptr);
    });
    // Joining before the queue is run makes the order certain: both messages have been sent, and
    // neither has been handled.
    other.join();
    // Nothing drew yet: the two messages wait in the main thread's queue.
    EXPECT_EQ(x->color[1], 0);
    // Waits for the first message to take effect, with a time limit so that a lost message fails
    // the test instead of hanging it.
    ASSERT_TRUE(pump.run_until([x] { return x->color[1] == 1; }, std::chrono::seconds(10)));
    // The condition above is met by the colour alone, so the rectangle may still be waiting in the
    // queue.
    pump.drain();
    EXPECT_EQ(pixel(x, 8, 8), (std::array<int, 4>{0, 255, 0, 255}));
}

// ---- without GL ----

// In a process of its own: GL is opened once per process, and this one
// must find no EGL vendor at all.
TEST(SketchWithoutGlDeathTest, TheSketchIsMadeAndItsGlMessagesPostOnce)
{
    // This style starts the program afresh for the child, so GL opened by earlier tests is not
    // inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child points EGL at a vendor file that isn't there before anything opens GL. It then
    // needs a sketch with an image but no context, one "no GL context" text for five GL messages,
    // and memory that can still be read, with zeros in the bytes checked. The outcome comes back
    // as the exit code, since checks made in the child don't reach the parent.
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/kiv-no-vendor.json", 1);
            sketch_init();
            kivtest::PostRecorder posts;
            auto *x = static_cast<t_sketch *>(
                object_new_typed(gensym("nobox"), gensym("sketch"), 0, nullptr));
            bool ok = x != nullptr && x->image != nullptr && x->context == nullptr;
            for (const char *m : {"glcolor", "glrect", "circle", "glvertex", "default3d"})
                object_method_typed(x, gensym(m), 0, nullptr, nullptr);
            int nogl = 0;
            for (const auto &t : posts.texts())
                nogl += t == "sketch: no GL context";
            ok = ok && nogl == 1;
            auto *im = static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
            ok = ok && im && im->data && im->data[0] == 0 && im->data[3] == 0;
            object_free(x);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
