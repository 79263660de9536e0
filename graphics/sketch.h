/*
 * "sketch": a "nobox" object that draws with OpenGL into an off-screen
 * buffer, read back as pixels through its native image. Externals make it
 * by class name ("nobox", "sketch", width, height) and send it drawing
 * messages; the direct methods "getnative", "getnativedata" and
 * "getnativerowbytes" hand out its memory.
 *
 * The GL framebuffer and the memory image are kept equal lazily: GL work
 * marks the framebuffer newer, CPU work marks the memory newer, and each
 * side is brought up to date before the other is used (sketch_sync_memory,
 * sketch_memory_written).
 *
 * Main thread. A message arriving on another thread is deferred to it.
 */
#ifndef KIV_GRAPHICS_SKETCH_H
#define KIV_GRAPHICS_SKETCH_H

#include "graphics/jgraphics.h"
#include "graphics/nativeimage.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _sketch_context {
    void *glcontext;                  /* the headless GL context, owned */
    t_sketch_native_image *target;    /* the memory it is copied into */
    char gl_newer;                    /* GL drew since the memory was synced */
    char memory_newer;                /* the memory was written since the GL upload */
} t_sketch_context;

typedef struct _sketch {
    object header;
    void *obex;
    t_sketch_native_image *image;
    t_sketch_context *context;
    long width, height;
    long defaultmode;
    long depthbuffer;
    long fsaa;
    long nofsaa;
    long quality;
    float color[4];
    float pen[3];
    float shapeorient[3];
    long shapeslice[2];
    long shapeprim;
    char inprimitive;
    symbol *font;
    float fontsize;
    symbol *textalign[2];
    long texture_made;
    uint32_t texture;
    long staging_width, staging_height;
    uint32_t *staging;
    object *stroke;
    t_jgraphics *jgraphics;
    t_jsurface *surface;
    char nogl_posted;                 /* "sketch: no GL context" was posted */
} t_sketch;

/* The sketch context this code last made current, or null. */
extern t_sketch_context *g_sketch_context;

/* Registers "sketch" and "sketch_image" in "nobox" (once). Opens no GL. */
void sketch_init(void);

/* 1 while full-scene antialiasing doubles the buffer. */
long sketch_fsaa_active(t_sketch *x);

/* A context drawing into target's memory, made current and stored in
 * g_sketch_context; null (with an error for a null target) when it
 * cannot be made. params is unused. */
t_sketch_context *sketch_create_context(t_sketch_native_image *target, void *params);
/* Frees the context (and clears g_sketch_context when it names it). 1. */
long sketch_destroy_context(t_sketch_context *c);
/* Stores c in g_sketch_context and makes its GL context current. 1. */
long sketch_setcontext_sys(t_sketch_context *c);
t_sketch_context *sketch_getcontext_sys(void);
/* Makes the sketch's context current when g_sketch_context or EGL's
 * current context differs, uploads memory written since the last GL
 * work, and marks GL newer. 0 when the sketch has no context (the first
 * time posting "sketch: no GL context"), else 1. */
long sketch_enforcecontext(t_sketch *x);
/* As sketch_enforcecontext, without marking GL newer. */
long sketch_setcontext(t_sketch *x);
/* Closes a primitive still open from "glbegin" and waits for GL. */
void sketch_glend(t_sketch *x);
/* Posts a pending GL error under label (may be null). */
void sketch_gl_report_error(void *ignored, const char *label);
/* Makes the drawing-interface context over the buffer when missing; the
 * buffer's pixels are premultiplied in place. */
void sketch_build_jgraphics(t_sketch *x);

/* Brings the memory up to date with GL before a CPU read or write. */
void sketch_sync_memory(t_sketch *x);
/* Records a CPU write into the memory: GL gets it before its next call. */
void sketch_memory_written(t_sketch *x);

/* World point to screen point (logical pixels from the top left, and the
 * window depth) through the sketch's current matrices, and back. 0, or -1
 * with a zero point when GL cannot project (a singular matrix, no
 * context). The previously current sketch context is current afterwards. */
long sketch_doworldtoscreen(t_sketch *x, const double *world, double *screen);
long sketch_doscreentoworld(t_sketch *x, const double *screen, double *world);

/* Register the two stroke classes in "nobox" (once). */
void sketch_stroke_line_init(void);
void sketch_stroke_basic2d_init(void);

/* Argument readers: missing, NaN and infinite values read as 0. */
void point_2d_atom_read(float *out, long index, long ac, atom *av);
void point_3d_atom_read(float *out, long index, long ac, atom *av);
void point_4d_atom_read(float *out, long index, long ac, atom *av);
/* A primitive name of "glbegin" (GL_LINES for an unknown one). */
long glprim_from_sym(symbol *s);
void glprim_atom_read(long *out, long ignored, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
