/*
 * Headless OpenGL for the "sketch" object: a compatibility-profile context
 * per sketch on EGL's surfaceless platform, drawing into a framebuffer
 * object of its own, and the copies that keep that framebuffer and the
 * sketch's memory image equal.
 *
 * Nothing here is linked: libEGL and libGLU are opened at the first
 * sketch that is made (a start-up without a display never maps them), and
 * every GL and GLU call goes through a table of function pointers filled
 * from them. Tests swap a recorder in for that table.
 *
 * Main thread only, like every GL call of the sketch.
 */
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

namespace kiv::gl {

// Every GL and GLU function the sketch calls. The declarations come from
// the headers, so a table entry cannot disagree with its function.
#define KIV_GL_CALLS(X)                                                                            \
    X(glBegin)                                                                                     \
    X(glBindTexture)                                                                               \
    X(glBlendFunc)                                                                                 \
    X(glClear)                                                                                     \
    X(glClearColor)                                                                                \
    X(glClearDepth)                                                                                \
    X(glClipPlane)                                                                                 \
    X(glColor3f)                                                                                   \
    X(glColor4f)                                                                                   \
    X(glColorMask)                                                                                 \
    X(glColorMaterial)                                                                             \
    X(glCullFace)                                                                                  \
    X(glDeleteTextures)                                                                            \
    X(glDepthMask)                                                                                 \
    X(glDepthRange)                                                                                \
    X(glDisable)                                                                                   \
    X(glEdgeFlag)                                                                                  \
    X(glEnable)                                                                                    \
    X(glEnd)                                                                                       \
    X(glFinish)                                                                                    \
    X(glFlush)                                                                                     \
    X(glFogf)                                                                                      \
    X(glFogi)                                                                                      \
    X(glFrustum)                                                                                   \
    X(glGenTextures)                                                                               \
    X(glGetDoublev)                                                                                \
    X(glGetError)                                                                                  \
    X(glGetFloatv)                                                                                 \
    X(glGetIntegerv)                                                                               \
    X(glHint)                                                                                      \
    X(glIsEnabled)                                                                                 \
    X(glLightModelfv)                                                                              \
    X(glLightModeli)                                                                               \
    X(glLightfv)                                                                                   \
    X(glLineStipple)                                                                               \
    X(glLineWidth)                                                                                 \
    X(glLoadIdentity)                                                                              \
    X(glLoadMatrixd)                                                                               \
    X(glLogicOp)                                                                                   \
    X(glMaterialfv)                                                                                \
    X(glMatrixMode)                                                                                \
    X(glMultMatrixd)                                                                               \
    X(glNormal3f)                                                                                  \
    X(glOrtho)                                                                                     \
    X(glPointSize)                                                                                 \
    X(glPolygonMode)                                                                               \
    X(glPolygonOffset)                                                                             \
    X(glPopAttrib)                                                                                 \
    X(glPopMatrix)                                                                                 \
    X(glPushAttrib)                                                                                \
    X(glPushMatrix)                                                                                \
    X(glRectf)                                                                                     \
    X(glReadPixels)                                                                                \
    X(glRotatef)                                                                                   \
    X(glScalef)                                                                                    \
    X(glScissor)                                                                                   \
    X(glShadeModel)                                                                                \
    X(glTexCoord2f)                                                                                \
    X(glTexEnvfv)                                                                                  \
    X(glTexEnvi)                                                                                   \
    X(glTexGenfv)                                                                                  \
    X(glTexImage2D)                                                                                \
    X(glTexParameterfv)                                                                            \
    X(glTexParameteri)                                                                             \
    X(glTranslatef)                                                                                \
    X(glVertex3f)                                                                                  \
    X(glViewport)                                                                                  \
    X(gluLookAt)                                                                                   \
    X(gluOrtho2D)                                                                                  \
    X(gluPerspective)                                                                              \
    X(gluProject)                                                                                  \
    X(gluUnProject)

// What the headless layer itself calls: the framebuffer objects and the
// copies between the framebuffer and memory. These always reach the real
// library, so that a recorder sees only the sketch's own calls.
#define KIV_GL_OWN_CALLS(X)                                                                        \
    X(glBindFramebuffer)                                                                           \
    X(glBindRenderbuffer)                                                                          \
    X(glBindTexture)                                                                               \
    X(glCheckFramebufferStatus)                                                                    \
    X(glDeleteFramebuffers)                                                                        \
    X(glDeleteRenderbuffers)                                                                       \
    X(glDeleteTextures)                                                                            \
    X(glFinish)                                                                                    \
    X(glFramebufferRenderbuffer)                                                                   \
    X(glFramebufferTexture2D)                                                                      \
    X(glGenFramebuffers)                                                                           \
    X(glGenRenderbuffers)                                                                          \
    X(glGenTextures)                                                                               \
    X(glGetError)                                                                                  \
    X(glGetIntegerv)                                                                               \
    X(glPixelStorei)                                                                               \
    X(glReadPixels)                                                                                \
    X(glRenderbufferStorage)                                                                       \
    X(glTexImage2D)                                                                                \
    X(glTexParameteri)                                                                             \
    X(glTexSubImage2D)                                                                             \
    X(glViewport)

#define KIV_GL_ENTRY_(f) decltype(&::f) f = nullptr;

// The sketch's calls.
struct Table {
    KIV_GL_CALLS(KIV_GL_ENTRY_)
};

struct OwnTable {
    KIV_GL_OWN_CALLS(KIV_GL_ENTRY_)
};

#undef KIV_GL_ENTRY_

// The table the sketch calls through: the real library's once loaded()
// succeeded, or a recorder a test put in place. Before either, every
// entry is null: call it only after loaded() answered true.
const Table &api();

// Puts a table in place of the real one and answers the table it
// replaced, null for the real one; null puts the real one back. For tests.
const Table *swap_api(const Table *replacement);

// Opens libEGL and libGLU, the surfaceless display and the tables, once.
// False, for good, when any of it is missing (no GL on this machine).
bool loaded();

// Why loaded() answered false, or "" while it has not failed.
const char *load_failure();

// The surfaceless EGL display (an EGLDisplay), or null before loaded().
void *display();

// One sketch's GL context with its framebuffer: a colour texture (RGBA8)
// and a 16-bit depth buffer of width by height pixels.
struct Context;

// A new context, made current with its framebuffer bound and the viewport
// covering it. Null when it cannot be made (no GL, a size over GL's
// limits, no memory); what was current before is then current again.
Context *context_create(int width, int height);

// Releases the context (nothing for null). When it was current, no
// context is current afterwards.
void context_destroy(Context *c);

// Makes c current (true), or answers false when EGL refuses.
bool make_current(Context *c);

// Whether c is EGL's current context on this thread.
bool is_current(const Context *c);

// The EGL context behind c (an EGLContext), for tests.
void *egl_context(const Context *c);

// Copies the framebuffer into memory, top row first (GL's rows run bottom
// up): GL is finished first. data holds height rows of rowstride bytes,
// four bytes a pixel, blue first. c must be current.
void read_back(Context *c, unsigned char *data, int rowstride);

// Copies memory laid out as for read_back into the framebuffer's colour.
// The texture binding and the unpacking state are left as they were. c
// must be current.
void upload(Context *c, const unsigned char *data, int rowstride);

} // namespace kiv::gl
