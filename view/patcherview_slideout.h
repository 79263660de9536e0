/*
 * The browser slide-out seen from the patcher window it shows in: the
 * category commands of the left toolbar and the menus ("browser_objects",
 * "browser_audio", ...), which open a category's slide-out beside the view
 * or close the one open, and the placing of a slide-out's own view in the
 * window's frame: right of the left toolbar, over the canvas, at the
 * content's full height, with the frame's click screen behind it.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERVIEW_SLIDEOUT_H
#define KIV_VIEW_PATCHERVIEW_SLIDEOUT_H

#include "view/patcherview.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shows the slide-out view in the target's window: its component becomes
 * a child of the target's frame at the given width, in front of a click
 * screen that tells clicktarget "clickinscreen" for a click anywhere else
 * over the canvas; the left toolbar, when unpinned, stays out meanwhile.
 * 0; -1 (nothing shown) when the target has no frame or the view no
 * component. */
long patcherview_slideout_show(object *target, object *slideoutview, object *clicktarget,
                               double width);

/* The slide-out's size in its frame; 0 and 0 when it is not shown. */
void patcherview_slideout_size(object *slideoutview, double *width, double *height);

/* Narrows a shown slide-out (a drag out of it leaves it a sliver). */
void patcherview_slideout_setwidth(object *slideoutview, double width);

/* Takes the frame's click screen away: a drag out of the slide-out then
 * reaches the canvas. */
void patcherview_slideout_dropscreen(object *target);

/* Takes the slide-out's component out of the target's frame, removes the
 * click screen and lets the left toolbar slide back. Either may be null. */
void patcherview_slideout_hide(object *target, object *slideoutview);

#ifdef __cplusplus
}

namespace kiv::view {
// Adds the category commands to the view class.
void add_slideout_commands(kivclass *c);
} // namespace kiv::view
#endif

#endif
