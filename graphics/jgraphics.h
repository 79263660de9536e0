/*
 * The drawing interface's C side: the matrix record, geometric tests,
 * colour records and their arithmetic, colour attributes, and image
 * surfaces with their files. Externals call these by name: names,
 * argument orders and results are fixed.
 *
 * Records are plain values: nothing here allocates except the surface
 * functions. Surfaces are reference counted (1 at creation; _reference
 * adds one, _destroy releases one and frees at 0; null is ignored).
 * Boolean results are 1 or 0, except jgraphics_rectintersectsrect and
 * jgraphics_rectcontainsrect, which answer -1 for true.
 *
 * Everything runs on the main thread unless a function says otherwise.
 * Drawing contexts, paths, patterns, filling and clipping are declared in
 * graphics/jgraphics_draw.h, fonts, text layout and rendering settings in
 * graphics/jgraphics_text.h, both included at the end. The conversions to and
 * from JUCE's types are in graphics/jgraphics_juce.h (C++ only).
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_H
#define KIV_GRAPHICS_JGRAPHICS_H

#include "box/jbox.h"
#include "data/dictionary.h"
#include "files/path.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An affine map taking (x, y) to (xx*x + xy*y + x0, yx*x + yy*y + y0). */
typedef struct _jmatrix {
    double xx;
    double yx;
    double xy;
    double yy;
    double x0;
    double y0;
} t_jmatrix;

typedef struct _jsurface t_jsurface; /* an image surface */
typedef struct _jpath t_jpath;       /* a path (the drawing context's) */

/* Pixel formats of image surfaces. Any other value is alpha only. */
typedef enum _jgraphics_format {
    JGRAPHICS_FORMAT_ARGB32 = 0, /* 8 bits a channel, premultiplied */
    JGRAPHICS_FORMAT_RGB24 = 1,
    JGRAPHICS_FORMAT_A8 = 2
} t_jgraphics_format;

/* File kinds of the surface writers. */
typedef enum _jgraphics_fileformat {
    JGRAPHICS_FILEFORMAT_PNG = 0,
    JGRAPHICS_FILEFORMAT_JPEG = 1
} t_jgraphics_fileformat;

/* The release function of a surface over caller memory: called once, with
 * its argument, when the image is freed. */
typedef void (*jgraphics_release_fn)(void *arg);

/* ------------------------------------------------------- colour records */

/* The nearest integer, halves rounding up (1.5e-8 is added first); NaN
 * gives 0 and values beyond the 32-bit range are clamped to it. */
long jgraphics_round(double d);

void jrgba_set(_jrgba *c, double red, double green, double blue, double alpha);
/* Copies all four channels; nothing when either is null. */
void jrgba_copy(_jrgba *dest, const _jrgba *src);
/* 1 when all four channels are equal (NaN never equals), else 0; 0 for null. */
long jrgba_compare(const _jrgba *a, const _jrgba *b);
/* Four float atoms: red, green, blue, alpha. */
void jrgba_to_atoms(const _jrgba *c, atom *av);
/* Fewer than 3 atoms: -1, the colour untouched. Else red, green, blue and
 * alpha (1.0 without a fourth atom) as floats, and 0. */
long atoms_to_jrgba(long ac, const atom *av, _jrgba *c);

/* Reads the attribute's value (at most four atoms) as floats into the
 * colour; the read's error unchanged (the colour untouched), else 0. */
kiv_err object_attr_getjrgba(void *x, symbol *name, _jrgba *c);
/* Sets the attribute to the four doubles as a double array; its result. */
kiv_err object_attr_setjrgba(void *x, symbol *name, const _jrgba *c);

/* The setter classes install for four-number colour attributes: an
 * attribute aliasing a styled attribute hands the atoms to that one;
 * otherwise four doubles are written at the attribute's offset (missing
 * red, green, blue: 0; missing alpha: 1). 0, or the aliased setter's
 * result. The attribute must be a four-double array (checked in debug
 * builds). */
kiv_err jgraphics_attr_setrgba(void *x, void *attr, long ac, atom *av);
/* The setter of older three-integer (0..255) colour attributes standing
 * for a newer four-number one ("stylealias"); the called setter's result. */
kiv_err jgraphics_attr_setrgb_alias(void *x, void *attr, long ac, atom *av);

/* ------------------------------------------------------ geometric tests */

/* 1 when x <= px < x + width and y <= py < y + height. */
long jgraphics_ptinrect(_jpoint p, _jrect r);
/* 1 when the point is inside the rectangle with rounded corners (the
 * corner sizes are radii). */
long jgraphics_ptinroundedrect(_jpoint p, _jrect r, double ovalwidth, double ovalheight);
/* -1 when the two overlap (edges only touching do not) and a has a
 * positive size; else 0. */
long jgraphics_rectintersectsrect(const _jrect *a, const _jrect *b);
/* -1 when inner lies within outer (edges may touch); else 0. */
long jgraphics_rectcontainsrect(const _jrect *outer, const _jrect *inner);
/* 1 when the segment crosses an edge of the rectangle (top, left, right,
 * bottom tried in that order), the crossing in *ix, *iy; else 0 (the
 * outputs then carry no meaning). */
long jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2, _jrect r,
                                    double *ix, double *iy);
/* 1 when a and b lie strictly on the same side of the line through c, d. */
long jgraphics_points_on_same_side_of_line(_jpoint a, _jpoint b, _jpoint c, _jpoint d);

/* ------------------------------------------------------------- matrices */

void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy, double x0,
                           double y0);
void jgraphics_matrix_init_identity(t_jmatrix *m);
void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty);
void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy);
void jgraphics_matrix_init_rotate(t_jmatrix *m, double radians);
/* These three append the step after the matrix (it acts on the output),
 * and like every operation below pass through single precision. */
void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty);
void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy);
void jgraphics_matrix_rotate(t_jmatrix *m, double radians);
/* A matrix whose determinant is 0 is left unchanged. */
void jgraphics_matrix_invert(t_jmatrix *m);
/* result = a followed by b; result may be a or b. */
void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b);
void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y);

/* ----------------------------------------------------- colour arithmetic */

/* Each passes through an 8-bit colour, so results come in steps of 1/255. */
_jrgba jgraphics_jrgba_contrasting(const _jrgba *c, double amount);
_jrgba jgraphics_jrgba_contrastwith(const _jrgba *a, const _jrgba *b);
_jrgba jgraphics_jrgba_darker(const _jrgba *c, double amount);
_jrgba jgraphics_jrgba_brighter(const _jrgba *c, double amount);
_jrgba jgraphics_jrgba_overlay(const _jrgba *below, const _jrgba *above);
_jrgba jgraphics_jrgba_interpolate(const _jrgba *a, const _jrgba *b, double proportion);
void jgraphics_jrgba_gethsb(const _jrgba *c, double *h, double *s, double *b);
_jrgba jgraphics_jrgba_fromhsb(double h, double s, double b, double alpha);
/* Brighter by amount when amount > 0, else darker by -amount. */
void jgraphics_jrgba_set_brightness(_jrgba *c, double amount);
/* Clamps each channel to 0..1 in place; NaN becomes 0. */
void jgraphics_clip_rgba(_jrgba *c);

/* --------------------------------------------------------- image surfaces */

/* A cleared surface; a side of 0 becomes 1. Null for a negative side,
 * and null with an error posted for a size above the image limit. */
t_jsurface *jgraphics_image_surface_create(long format, long width, long height);
t_jsurface *jgraphics_surface_reference(t_jsurface *s);
void jgraphics_surface_destroy(t_jsurface *s);

/* The surface shared by every holder of the file (one more reference), or
 * a new one loaded from it; null when loading fails. */
t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, pathid path);
/* A new surface from a PNG, JPEG or GIF file; null on failure (path 0 too). */
t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, pathid path);
/* Whether the file's name says it is an image Kiv can read. */
long jgraphics_image_file_supported(const char *filename);
/* The 34 file types image files may have: a static list, not to be freed
 * (*alloc is 0). */
void jgraphics_getfiletypes(void *dummy, long *count, filetype **types, char *alloc);
/* A new surface from PNG, JPEG or GIF bytes; null when they are no image. */
t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long size);
/* Encodes the surface (0 PNG, 1 JPEG) into a new block the caller frees
 * with sysmem_freeptr; another type, or a failure, gives an empty block
 * (*data null, *size 0). */
void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long type, void **data, long *size);
/* Decodes base64 (one line) into a surface; bytes that are no image give
 * the placeholder image; null for null text, length 0 or no base64. */
t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, unsigned long length);
/* Encodes as for file data, then as base64 text the caller frees. Nothing
 * happens when an argument is null. */
void jgraphics_write_image_surface_to_base64(t_jsurface *s, long type, char **text, long *length);
/* A surface from a resource of an external's bundle (the handle its entry
 * point was given): the name with ".png", ".jpg", then as it is; null when
 * not found or empty. */
t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle, const char *name);
/* Reads the bundle's resource file, trying each extension then none, into
 * a new block (sysmem_freeptr); outputs untouched when not found. 0. */
long jgraphics_get_resource_data(const void *bundle, const char *name, long extcount, atom *exts,
                                 void **data, unsigned long *size);
/* A surface over the caller's pixels (no copy); release is called once
 * with its argument when the image goes. Null for a size above the limit,
 * a null data pointer or a row shorter than the width. */
t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, long format, long width,
                                                    long height, long rowbytes,
                                                    jgraphics_release_fn release, void *arg);
/* The same, premultiplying ARGB memory in place first. */
t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data, long format,
                                                            long width, long height, long rowbytes,
                                                            jgraphics_release_fn release,
                                                            void *arg);
/* Writes the image as PNG (a pixel-size chunk at dpi 1 or more) or JPEG
 * (quality 1.0, no alpha), replacing the file only once every byte is
 * written; a read-only file or folder is refused. 0, or -1. */
long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, pathid path, long dpi);
long jgraphics_image_surface_writejpeg(t_jsurface *s, const char *filename, pathid path);

void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y);
void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y);
long jgraphics_image_surface_get_width(t_jsurface *s);
long jgraphics_image_surface_get_height(t_jsurface *s);
/* Outside the image: set does nothing, get gives transparent black. */
void jgraphics_image_surface_set_pixel(t_jsurface *s, long x, long y, _jrgba color);
void jgraphics_image_surface_get_pixel(t_jsurface *s, long x, long y, _jrgba *color);
/* Moves the area by (dx, dy). *exposed, when asked, is a new path handle
 * of the part the moved copy leaves uncovered (null when nothing moved). */
void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int width, int height, long dx,
                                    long dy, t_jpath **exposed);
/* The pixels of the area (null unless it lies inside the image); strides
 * in bytes. One lock per surface: a new lock ends the previous one. */
unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int width,
                                                  int height, int *linestride, int *pixelstride);
void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *data);
const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y,
                                                                 int width, int height,
                                                                 int *linestride, int *pixelstride);
void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *data);
/* Sets the rectangle to transparent black. */
void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int width, int height);

/* Used inside Kiv: the image-importer component's reader and a movie
 * frame (both null when the component or movie object is absent). */
t_jsurface *jgraphics_image_surface_create_from_qtfile(const char *filename, pathid path);
t_jsurface *jgraphics_image_surface_create_from_vrt_movie(const char *nativepath);

#ifdef __cplusplus
}
#endif

#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_text.h"

#endif
