/*
 * Drawing shared by box classes of the box layer. The object box and the
 * placeholders declare their own paint entries (box/jnewobj.h,
 * box/jbogus.h); this header holds the one a class outside those files
 * calls from its "paint".
 *
 * Main thread, inside a paint: the context is the view's current one
 * (patcherview_get_jgraphics), in box coordinates.
 */
#ifndef KIV_BOX_BOX_PAINT_H
#define KIV_BOX_BOX_PAINT_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Draws a subpatcher inlet box (isinlet non-zero) or outlet box: the
 * patcher's "bgcolor" over the box, the triangle in the box's "tricolor"
 * (the patcher's "color" for a box without that attribute) pointing down
 * into the patcher below an inlet's label or out of it above an outlet's,
 * and, on a box at least 14 wide, the number (1 for the leftmost), or "i"
 * / "o" for 0, bold in the patcher's font at 0.4 of the width, in its
 * "textcolor_inverse". Keeping the shown number and redrawing the peers
 * when it changes is the caller's. Nothing without a context. */
void jinoutlet_paint(_jbox *b, object *view, long number, long isinlet);

#ifdef __cplusplus
}
#endif

#endif
