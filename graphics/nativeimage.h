/*
 * The native image: the pixel memory under the off-screen "sketch" and the
 * "sketch_image" object. Four bytes a pixel in the order blue, green, red,
 * alpha (channel numbers 0 to 3 are those byte positions), rows 16-byte
 * aligned, not premultiplied. Plain synchronous code for the main thread.
 */
#ifndef KIV_GRAPHICS_NATIVEIMAGE_H
#define KIV_GRAPHICS_NATIVEIMAGE_H

#include <stdint.h>

#include "graphics/bitwrap.h"
#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _sketch_native_image {
    unsigned char *data;      /* rowstride * height bytes, owned */
    int32_t width;
    int32_t height;
    int32_t rowstride;        /* width * 4 rounded up to 16 */
    int32_t bytesperpixel;    /* 4 */
    int32_t bitspercomponent; /* 8 */
    int32_t reserved;         /* 0 */
    void *image;              /* a juce::Image over the same memory, owned */
} t_sketch_native_image;

/* Copy and blend flags of sketch_native_image_copypixels. */
enum {
    SKETCH_NATIVE_SRC_HALF = 1,  /* the source holds each pixel as a 2 x 2 block */
    SKETCH_NATIVE_DST_HALF = 2,  /* the destination likewise */
    SKETCH_NATIVE_BLEND = 4,     /* blend instead of replacing */
    SKETCH_NATIVE_NOALPHA = 8,   /* the source's alpha is not used */
    SKETCH_NATIVE_INVERT = 16    /* copychannel: the source byte inverted */
};

/* A new image with cleared pixels; null for a side under 1, a size over
 * the image limit, or no memory. */
t_sketch_native_image *sketch_native_image_new(long width, long height);
/* A copy of the surface's pixels (as they stand, premultiplied); null for
 * a null surface or one that cannot be read. */
t_sketch_native_image *sketch_native_image_newfromjsurface(t_jsurface *s);
/* A copy of an image file's pixels, looked for in the folder of path;
 * null when the file does not decode. */
t_sketch_native_image *sketch_native_image_from_file(const char *name, pathid path);
void sketch_native_image_free(t_sketch_native_image *x);

unsigned char *sketch_native_image_getdata(t_sketch_native_image *x);
long sketch_native_image_getwidth(t_sketch_native_image *x);   /* -1 for null */
long sketch_native_image_getheight(t_sketch_native_image *x);  /* -1 for null */
long sketch_native_image_getrowstride(t_sketch_native_image *x);

/* Red, green, blue, alpha as floats 0..1. -1 (outputs untouched) outside
 * the image or without pixels. */
long sketch_native_image_getpixelfloat(t_sketch_native_image *x, long px, long py, float *red,
                                       float *green, float *blue, float *alpha);
/* Values above 1 store 255, below 0 (and NaN) 0. -1 as above. */
long sketch_native_image_setpixelfloat(t_sketch_native_image *x, long px, long py, float red,
                                       float green, float blue, float alpha);

long sketch_native_image_clearchar(t_sketch_native_image *x, unsigned char red,
                                   unsigned char green, unsigned char blue, unsigned char alpha);
long sketch_native_image_clearfloat(t_sketch_native_image *x, float red, float green, float blue,
                                    float alpha);
/* -1 for a channel outside 0..3. */
long sketch_native_image_clearchannelchar(t_sketch_native_image *x, long channel,
                                          unsigned char value);
long sketch_native_image_clearchannelfloat(t_sketch_native_image *x, long channel, float value);

/* Copies or blends a rectangle of logical pixels, clipped to both images
 * (a width or height under 1 takes the whole source). 0, or -1 without
 * both images' pixels. */
long sketch_native_image_copypixels(t_sketch_native_image *dst, t_sketch_native_image *src,
                                    long flags, long dstx, long dsty, long dstwidth, float alpha,
                                    long dstheight, long srcx, long srcy, long srcwidth,
                                    long srcheight);
/* Copies (or with SKETCH_NATIVE_BLEND mixes by amount 0..1) one channel
 * over the area both images cover. -1 without pixels or for a channel
 * outside 0..3. */
long sketch_native_image_copychannel(t_sketch_native_image *dst, t_sketch_native_image *src,
                                     long flags, long dstchannel, long srcchannel, float amount);
/* Each byte c of the channel becomes ((c * scale * 256) >> 8) + offset *
 * 255, held to 0..255 (scale and offset held to +-256). */
long sketch_native_image_adjustchannel(t_sketch_native_image *x, long channel, float scale,
                                       float offset);
/* "red" 2, "green" 1, "blue" 0, "alpha" 3, else -1. */
long sketch_native_image_channel_sym2int(symbol *s);
long sketch_native_image_flip(t_sketch_native_image *x, long horizontal, long vertical);
/* dst(c, r) = src(r, c) over the area both cover. */
long sketch_native_image_swapxy(t_sketch_native_image *dst, t_sketch_native_image *src);
/* Describes the image to the resampler. -1 for a null argument. */
long sketch_native_image_to_bitwrap(t_sketch_native_image *x, t_bitwrap_image *out);

#ifdef __cplusplus
}

namespace juce {
class Image;
}
/* The image over the pixel memory (ARGB, blue first in memory, as the
 * memory holds it), or null. */
const juce::Image *sketch_native_image_getjuceimage(t_sketch_native_image *x);
#endif

#endif
