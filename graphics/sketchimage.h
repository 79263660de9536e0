/*
 * "sketch_image": a "nobox" object holding one native image, edited by
 * messages (files, pixels, clears, chroma keys, copies and blends from
 * other images and sketches, flips, transposition, resampling) and handing
 * out image surfaces for drawing. Main thread.
 */
#ifndef KIV_GRAPHICS_SKETCHIMAGE_H
#define KIV_GRAPHICS_SKETCHIMAGE_H

#include "graphics/nativeimage.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _sketch_image {
    object ob;
    void *obex;
    long width;                   /* "size", with height */
    long height;
    t_sketch_native_image *image; /* null when a file named at creation did not load */
    t_jsurface *surface;          /* made on request and kept until a rebuild */
} t_sketch_image;

/* Makes and registers the class (once; later calls do nothing). */
void sketch_image_init(void);

#ifdef __cplusplus
}
#endif

#endif
