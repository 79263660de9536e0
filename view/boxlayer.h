/*
 * Box layers: off-screen images that cache part of a box's drawing in one
 * view, kept by name on the box's component in that view.
 *
 * A box's "paint" method follows one protocol for each layer:
 *   g = jbox_start_layer(box, view, name, width, height);
 *   if (g) { draw into g in canvas units; jbox_end_layer(box, view, name); }
 *   jbox_paint_layer(box, view, name, x, y);
 * and calls jbox_invalidate_layer when what the layer shows changes.
 *
 * Main thread only, inside or beside a box's paint.
 */
#ifndef KIV_VIEW_BOXLAYER_H
#define KIV_VIEW_BOXLAYER_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A layer's pixel size is kept within these bounds by lowering its
 * resolution: a large panel at a high zoom would otherwise ask for
 * gigabytes. */
#define BOXLAYER_MAX_SIDE 8192
#define BOXLAYER_MAX_PIXELS (16L * 1024 * 1024)

/* The record of class "boxlayer" (namespace "nobox"). */
typedef struct _boxlayer {
    object ob;
    symbol *name;
    double width, height;  /* canvas units the image was made for */
    double zoom;           /* the view's zoom at the last start */
    double scale;          /* image pixels per canvas unit, before the device */
    t_jsurface *surface;   /* owned, or null */
    t_jgraphics *context;  /* open between start and end, owned, or null */
    long invalid;          /* 1: the image must be drawn again */
} t_boxlayer;

/* Registers "boxlayer" (once). 0, or -1 when the class cannot be made. */
long boxlayer_initclass(void);

/* The box's layer of that name in the view, made when missing; null when
 * an argument is null or the box has no component in the view. */
object *jbox_get_layer(object *box, object *view, symbol *name);

/* Opens the layer for drawing when its image must be made again (marked
 * invalid, none yet, or another pixel size) and answers a context drawing
 * in canvas units; null when the image is still good or nothing can be
 * drawn. A width or height of 0 takes the box's own for the view. */
t_jgraphics *jbox_start_layer(object *box, object *view, symbol *name, double width,
                              double height);

/* Closes the context jbox_start_layer opened. 0, or -1 for a null
 * argument, no layer or no open context. */
kiv_err jbox_end_layer(object *box, object *view, symbol *name);

/* Draws the layer's image at (x, y) into the view's current context,
 * scaled to the layer's canvas size when its resolution differs from the
 * view's. 0, or -1 for a null argument, no layer, no image or no current
 * context. */
kiv_err jbox_paint_layer(object *box, object *view, symbol *name, double x, double y);

/* Marks the layer (every layer of the box when name is null) in the view
 * (every view of the box's patcher when view is null) for drawing again.
 * The last view's answer: 0, -1 when it has no component for the box or
 * no such layer; 0 when there is no view. */
kiv_err jbox_invalidate_layer(object *box, object *view, symbol *name);

/* Frees the layer in the view, or in every view of the box's patcher when
 * view is null. The last view's answer (0; -1 when the box has no layers
 * there). */
kiv_err jbox_remove_layer(object *box, object *view, symbol *name);

#ifdef __cplusplus
}

namespace kiv::view {
/* Adds the view's messages "getboxlayer", "invalidateboxlayer",
 * "removeboxlayer", "invalidateallboxlayers" (box, name or box) and
 * "getdevicescalefactor" (pointer to a double) to the view class. */
void add_boxlayer_methods(kivclass *c);
} // namespace kiv::view
#endif

#endif
