/*
 * SVG pictures: a handle on one parsed picture, drawing it through a
 * context, the cache of named pictures and colour remapping. Externals
 * call the jsvg_create_*, jsvg_get_size, jsvg_destroy and jsvg_render
 * functions by name: names, argument orders and results are fixed. The
 * JUCE side (the drawable, the remapper class) is graphics/jsvg_juce.h.
 *
 * Every SVG text, wherever it comes from, passes Kiv's pre-check
 * (graphics/svg_precheck.h) before it is parsed: a refused text posts
 * "jsvg: SVG refused (<reason>)" and the creating function answers null.
 *
 * Threads. Creating a picture may be done on any thread: off the message
 * thread it takes the message-manager lock for the calling thread, and
 * gives up (answering null) when that thread is asked to exit (a JUCE
 * thread) or Kiv is quitting (any other thread). Destroying off the
 * message thread takes no lock: the drawable is deleted on the message
 * thread at its next pass. Drawing happens on the thread that paints.
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_SVG_H
#define KIV_GRAPHICS_JGRAPHICS_SVG_H

#include "graphics/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jsvg t_jsvg;             /* one parsed picture */
typedef struct _jsvg_remap t_jsvg_remap; /* a colour remapper on a picture */

/* A new picture from an SVG file in the folder (a collective's volume
 * too: its entry is copied to a temporary file, deleted once read). Null
 * when the file cannot be found or read (the file layer posts why),
 * when it is refused (posted), or when it holds no picture. */
t_jsvg *jsvg_create_from_file(const char *filename, pathid path);

/* A new picture from zero-terminated SVG text; null for null text, a
 * refused text (posted) or one without a picture. */
t_jsvg *jsvg_create_from_xmlstring(const char *xml);

/* A new picture from a resource of an external's bundle: the name with
 * ".svg", else as it is (jgraphics_get_resource_data). Null when not
 * found or empty, or as jsvg_create_from_xmlstring. */
t_jsvg *jsvg_create_from_resource(const void *bundle, const char *name);

/* The right and bottom edges of the picture's whole-pixel bounds (left +
 * width, top + height); each output may be null and is 0 without a
 * picture. */
void jsvg_get_size(t_jsvg *svg, double *width, double *height);

/* Frees the picture (see Threads above); null is ignored. A picture of
 * the cache (jsvg_load_cached) is never destroyed. */
void jsvg_destroy(t_jsvg *svg);

/* Draws the picture at opacity 1 through the context's user and base
 * transforms; nothing when either is null. */
void jsvg_render(t_jsvg *svg, t_jgraphics *g);

/* Draws the picture fitted into the rectangle (base coordinates: the user
 * transform is not applied), keeping its aspect ratio and centred, at the
 * opacity. Nothing when the context, picture or rectangle is missing. */
void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, _jrect *rect, double opacity);

/* The picture of the SVG file of that name on the search path, loaded
 * once for the run and kept (keyed by the file's resolved path, so two
 * names of one file share it). *svg is set to it, and left as it was when
 * the file is not found or does not load. 0 when found, else -1. Main
 * thread. */
long jsvg_load_cached(symbol *name, t_jsvg **svg);

/* ---------------------------------------------------------- remapping */

/* A remapper on the picture's drawable (the picture stays the caller's
 * and must outlive it); null for a null picture. */
t_jsvg_remap *jsvg_remap_create(t_jsvg *svg);

/* Replaces fills and strokes of exactly the source colour (8-bit ARGB,
 * alpha included) by the replacement colour in later copies. */
void jsvg_remap_addcolor(t_jsvg_remap *r, const _jrgba *src, const _jrgba *dst);

/* A recoloured copy as a new picture in *svg (the caller destroys it with
 * jsvg_destroy); the source picture is unchanged. Answers the copy's
 * drawable (a juce::Drawable, see graphics/jsvg_juce.h), or null (then
 * *svg is null). */
void *jsvg_remap_perform(t_jsvg_remap *r, t_jsvg **svg);

/* Frees the remapper; its picture is not touched. Null is ignored. */
void jsvg_remap_destroy(t_jsvg_remap *r);

#ifdef __cplusplus
}
#endif

#endif
