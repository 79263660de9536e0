// Headless GL on EGL's surfaceless platform. Mesa renders there with
// llvmpipe when no GPU is reachable, with or without a display; each
// sketch's context draws into a framebuffer object, since a surfaceless
// context has no window framebuffer of its own.
#include "graphics/glheadless.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::gl {

namespace {

// Entry points looked up at run time by open_all. They are null before that, so code here calls
// them only once loading has succeeded or a context exists.
struct Egl {
    PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
    PFNEGLINITIALIZEPROC Initialize = nullptr;
    PFNEGLBINDAPIPROC BindAPI = nullptr;
    PFNEGLQUERYSTRINGPROC QueryString = nullptr;
    PFNEGLCHOOSECONFIGPROC ChooseConfig = nullptr;
    PFNEGLCREATECONTEXTPROC CreateContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC DestroyContext = nullptr;
    PFNEGLMAKECURRENTPROC MakeCurrent = nullptr;
    PFNEGLGETCURRENTCONTEXTPROC GetCurrentContext = nullptr;
    PFNEGLGETCURRENTDISPLAYPROC GetCurrentDisplay = nullptr;
    PFNEGLGETCURRENTSURFACEPROC GetCurrentSurface = nullptr;
};

// One record for the whole process. The table real is what api() hands out, unless active
// overrides it; own serves this code's drawing calls, so a table put in by swap_api does not
// affect them.
struct State {
    Egl egl;
    Table real;
    OwnTable own;
    const Table *active = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // null: contexts without a config
    bool ok = false;
    std::string failure;
};

State &state()
{
    static State s;
    return s;
}

const Table kEmpty{};

// The library's exported symbols are tried first, then eglGetProcAddress, which is needed for
// extension functions that libEGL need not export. The failure text names the missing function.
template <typename F> bool find_egl(State &s, void *lib, F &out, const char *name)
{
    out = reinterpret_cast<F>(::dlsym(lib, name));
    if (!out && s.egl.GetProcAddress)
        out = reinterpret_cast<F>(s.egl.GetProcAddress(name));
    if (!out)
        s.failure = std::string("libEGL has no ") + name;
    return out != nullptr;
}

template <typename F> bool find_gl(State &s, F &out, const char *name)
{
    out = reinterpret_cast<F>(s.egl.GetProcAddress(name));
    if (!out)
        s.failure = std::string("GL has no ") + name;
    return out != nullptr;
}

// GLU is a separate library on top of GL, so its functions come from its own handle, not from
// eglGetProcAddress.
template <typename F> bool find_glu(State &s, void *glu, F &out, const char *name)
{
    out = reinterpret_cast<F>(::dlsym(glu, name));
    if (!out)
        s.failure = std::string("libGLU has no ") + name;
    return out != nullptr;
}

bool open_all(State &s)
{
    // Local: GL's names stay out of the program's namespace, where an
    // external's own GL (or the toolkit's) resolves its calls.
    void *egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!egl) {
        s.failure = "cannot load libEGL.so.1 (Debian package libegl1)";
        return false;
    }
    Egl &e = s.egl;
    // eglGetProcAddress must come first: the later lookups fall back on it. The chain stops at the
    // first missing name, which keeps that name in the failure text.
    if (!find_egl(s, egl, e.GetProcAddress, "eglGetProcAddress") ||
        !find_egl(s, egl, e.Initialize, "eglInitialize") ||
        !find_egl(s, egl, e.BindAPI, "eglBindAPI") ||
        !find_egl(s, egl, e.QueryString, "eglQueryString") ||
        !find_egl(s, egl, e.ChooseConfig, "eglChooseConfig") ||
        !find_egl(s, egl, e.CreateContext, "eglCreateContext") ||
        !find_egl(s, egl, e.DestroyContext, "eglDestroyContext") ||
        !find_egl(s, egl, e.MakeCurrent, "eglMakeCurrent") ||
        !find_egl(s, egl, e.GetCurrentContext, "eglGetCurrentContext") ||
        !find_egl(s, egl, e.GetCurrentDisplay, "eglGetCurrentDisplay") ||
        !find_egl(s, egl, e.GetCurrentSurface, "eglGetCurrentSurface") ||
        !find_egl(s, egl, e.GetPlatformDisplayEXT, "eglGetPlatformDisplayEXT"))
        return false;
    s.display = e.GetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (s.display == EGL_NO_DISPLAY || !e.Initialize(s.display, nullptr, nullptr)) {
        s.failure = "no surfaceless EGL display";
        return false;
    }
    if (!e.BindAPI(EGL_OPENGL_API)) {
        s.failure = "EGL offers no desktop OpenGL";
        return false;
    }
    // Without this extension a context needs a config, so one is chosen here; otherwise config
    // stays null. The surface type is given as 0 because EGL's default asks for window support,
    // which a surfaceless display may not offer.
    const char *extensions = e.QueryString(s.display, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_KHR_no_config_context")) {
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint n = 0;
        if (!e.ChooseConfig(s.display, wanted, &s.config, 1, &n) || n < 1) {
            s.failure = "no EGL configuration for desktop OpenGL";
            return false;
        }
    }
    // Neither library handle is closed on success, since the tables keep pointing into both.
    void *glu = ::dlopen("libGLU.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!glu) {
        s.failure = "cannot load libGLU.so.1 (Debian package libglu1-mesa)";
        return false;
    }
// The name itself selects the library. The comparison is case-sensitive, so gluPerspective would
// go to GLU while glUniform1f, with its capital U, would go to GL.
#define KIV_GL_FIND_(f)                                                                            \
    if (!(std::strncmp(#f, "glu", 3) == 0 ? find_glu(s, glu, s.real.f, #f)                        \
                                           : find_gl(s, s.real.f, #f)))                           \
        return false;
    KIV_GL_CALLS(KIV_GL_FIND_)
#undef KIV_GL_FIND_
#define KIV_GL_FIND_OWN_(f)                                                                        \
    if (!find_gl(s, s.own.f, #f))                                                                  \
        return false;
    KIV_GL_OWN_CALLS(KIV_GL_FIND_OWN_)
#undef KIV_GL_FIND_OWN_
    return true;
}

} // namespace

// The colour texture holds the picture that read_back reads and upload writes; the depth buffer
// serves only the drawing. Zero means an object was not made.
struct Context {
    EGLContext egl = EGL_NO_CONTEXT;
    GLuint framebuffer = 0;
    GLuint colour = 0;  // texture
    GLuint depth = 0;   // renderbuffer
    int width = 0;
    int height = 0;
};

// Loading is tried once per process, and threads that arrive meanwhile wait for it. A failure is
// final: later calls return false without trying again.
bool loaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        State &s = state();
        s.ok = open_all(s);
    });
    return state().ok;
}

// Empty until loaded() has run and failed. The pointer goes into the shared record and stays good,
// as the text is not changed after that one attempt.
const char *load_failure()
{
    return state().failure.c_str();
}

// Does not load anything itself: before loaded() has succeeded it gives the empty table, unless a
// replacement is active, which wins in either case.
const Table &api()
{
    State &s = state();
    if (s.active)
        return *s.active;
    return s.ok ? s.real : kEmpty;
}

// Returns the previous replacement so that a caller can put it back, which lets swaps nest; null
// brings back the real table. The pointer is kept, not a copy, so the table must outlive its use.
// The change holds for the whole process, not for one thread.
const Table *swap_api(const Table *replacement)
{
    State &s = state();
    const Table *before = s.active;
    s.active = replacement;
    return before;
}

void *display()
{
    return state().ok ? state().display : nullptr;
}

namespace {

// What the calling thread had current. Both surfaces are kept because another EGL user may draw to
// one and read from the other.
struct Current {
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
};

Current current()
{
    const Egl &e = state().egl;
    return {e.GetCurrentDisplay(), e.GetCurrentSurface(EGL_DRAW), e.GetCurrentSurface(EGL_READ),
            e.GetCurrentContext()};
}

void restore(const Current &c)
{
    const Egl &e = state().egl;
    // If nothing was current, this code's own context is released instead. That needs a real
    // display, hence ours and not the saved one.
    if (c.context == EGL_NO_CONTEXT || c.display == EGL_NO_DISPLAY)
        e.MakeCurrent(state().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    else
        e.MakeCurrent(c.display, c.draw, c.read, c.context);
}

// The owning context must be current, since GL names mean something only within it. Names are
// zeroed afterwards, so a second call does nothing.
void drop_objects(Context *c)
{
    const OwnTable &g = state().own;
    if (c->framebuffer)
        g.glDeleteFramebuffers(1, &c->framebuffer);
    if (c->depth)
        g.glDeleteRenderbuffers(1, &c->depth);
    if (c->colour)
        g.glDeleteTextures(1, &c->colour);
    c->framebuffer = c->depth = c->colour = 0;
}

} // namespace

// On success the new context stays current with its framebuffer bound, ready to draw; the caller's
// earlier context is not put back. On a failure after the switch, everything made so far is
// undone, the earlier context returns and the result is null.
Context *context_create(int width, int height)
{
    if (!loaded() || width < 1 || height < 1)
        return nullptr;
    State &s = state();
    const Egl &e = s.egl;
    const OwnTable &g = s.own;
    const Current before = current();
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    // Bound again each time: the API is per thread and another EGL user
    // may have chosen GLES.
    e.BindAPI(EGL_OPENGL_API);
    // A null config is accepted here because open_all chose one wherever the extension was absent.
    // No context is given to share with, so each has its own textures and buffers.
    EGLContext egl = e.CreateContext(s.display, s.config ? s.config : EGLConfig(nullptr),
                                     EGL_NO_CONTEXT, attributes);
    if (egl == EGL_NO_CONTEXT)
        return nullptr;
    auto *c = new Context;
    c->egl = egl;
    c->width = width;
    c->height = height;
    if (!e.MakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl)) {
        e.DestroyContext(s.display, egl);
        delete c;
        restore(before);
        return nullptr;
    }
    // Stays 0 if the query fails, so the size check then refuses the context.
    GLint most = 0;
    g.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &most);
    bool ok = width <= most && height <= most;
    if (ok) {
        // Errors left from before would make the check after the setup fail, so they are drained
        // first.
        while (g.glGetError() != GL_NO_ERROR) {
        }
        g.glGenTextures(1, &c->colour);
        g.glBindTexture(GL_TEXTURE_2D, c->colour);
        // The default minifying filter expects mipmaps; with this one level the texture would
        // count as incomplete when sampled.
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Passing null reserves the storage without filling it, so the first picture is undefined
        // until something clears or uploads it.
        g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA,
                       GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        g.glBindTexture(GL_TEXTURE_2D, 0);
        g.glGenRenderbuffers(1, &c->depth);
        g.glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
        g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
        g.glGenFramebuffers(1, &c->framebuffer);
        g.glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
        g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->colour, 0);
        g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, c->depth);
        // Out of memory shows as an error or an incomplete framebuffer.
        ok = g.glGetError() == GL_NO_ERROR &&
             g.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!ok) {
        // The objects go while their context is still current; the context is then released before
        // it is destroyed, as EGL puts off destroying one that is in use.
        drop_objects(c);
        e.MakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        e.DestroyContext(s.display, egl);
        delete c;
        restore(before);
        return nullptr;
    }
    // GL takes its first viewport from the window surface. There is none here, so it must be set
    // or nothing would show.
    g.glViewport(0, 0, width, height);
    return c;
}

void context_destroy(Context *c)
{
    if (!c)
        return;
    State &s = state();
    const Egl &e = s.egl;
    const Current before = current();
    // If the context cannot be made current, its objects go with it, as nothing shares them.
    if (e.MakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl))
        drop_objects(c);
    // A context that was current itself must not be restored, because it is destroyed next.
    if (before.context != c->egl)
        restore(before);
    else
        e.MakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    e.DestroyContext(s.display, c->egl);
    delete c;
}

bool make_current(Context *c)
{
    if (!c)
        return false;
    State &s = state();
    // The bound API is per thread, so it is set before each switch, as in context_create.
    s.egl.BindAPI(EGL_OPENGL_API);
    return s.egl.MakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl) == EGL_TRUE;
}

bool is_current(const Context *c)
{
    // Asks about the calling thread only; the context may be current on another.
    return c && state().ok && state().egl.GetCurrentContext() == c->egl;
}

void *egl_context(const Context *c)
{
    return c ? c->egl : nullptr;
}

// Copies the picture into memory as 32-bit pixels, top row first. The context must be current. Its
// framebuffer stays bound afterwards.
void read_back(Context *c, unsigned char *data, int rowstride)
{
    if (!c || !data)
        return;
    const OwnTable &g = state().own;
    g.glFinish();
    // Another GL user may have bound another framebuffer in this context.
    g.glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length counts pixels, not bytes: a stride of 416 gives 104, even for a picture 100
    // wide. The stride must therefore be a multiple of 4.
    g.glPixelStorei(GL_PACK_ROW_LENGTH, rowstride / 4);
    g.glReadPixels(0, 0, c->width, c->height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, data);
    g.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL's first row is the bottom one; memory's is the top one.
    const size_t bytes = static_cast<size_t>(c->width) * 4;
    std::vector<unsigned char> row(bytes);
    // Swaps rows in place from both ends; with five rows, 0 and 4, then 1 and 3, while 2 stays.
    // Only the pixels move, so padding after each row is left alone.
    for (int top = 0, bottom = c->height - 1; top < bottom; top++, bottom--) {
        unsigned char *a = data + static_cast<size_t>(top) * rowstride;
        unsigned char *b = data + static_cast<size_t>(bottom) * rowstride;
        std::memcpy(row.data(), a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, row.data(), bytes);
    }
}

// Writes a picture, top row first, into the colour texture, flipping it on the way: row 0 goes to
// GL row height - 1. The context must be current.
void upload(Context *c, const unsigned char *data, int rowstride)
{
    if (!c || !data)
        return;
    const OwnTable &g = state().own;
    // The sketch's own GL code shares this context, so the binding and unpack settings changed
    // below are saved here and put back at the end.
    GLint bound = 0, alignment = 4, length = 0;
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    g.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
    g.glBindTexture(GL_TEXTURE_2D, c->colour);
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Sending one row per call does the flip without a second buffer and allows a stride that is
    // not a whole number of pixels.
    for (int y = 0; y < c->height; y++)
        g.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, c->height - 1 - y, c->width, 1, GL_BGRA,
                          GL_UNSIGNED_INT_8_8_8_8_REV, data + static_cast<size_t>(y) * rowstride);
    g.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    g.glPixelStorei(GL_UNPACK_ROW_LENGTH, length);
}

} // namespace kiv::gl
