/*
 * What a point in a view hits on a box, whether a box is drawn in a view,
 * the drawing parameters of box frames, and the inlets and outlets of a
 * box changing while it runs or as the boxes inside a subpatcher move.
 *
 * A view is any object answering the attributes "locked",
 * "unlockedinteraction" and "presentation"; a null view counts as
 * unlocked and not in presentation. Main thread unless a function says
 * otherwise.
 */
#ifndef KIV_BOX_JBOX_HIT_H
#define KIV_BOX_JBOX_HIT_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct inlet;
struct outlet;

/* Results of jbox_hittest. */
enum {
    JBOX_HIT_NOTHING = 0,
    JBOX_HIT_BOX = 1,
    JBOX_HIT_INLET = 2,
    JBOX_HIT_OUTLET = 3
};

/* Flag of jbox_hittest that inverts the "prioritizepatchlines" preference. */
#define JBOX_HITTEST_INVERTPRIORITY 0x8

/* Hit zones, in pixels: an inlet or outlet is hit this far beside and
 * above or below its drawn rectangle; a selected box this far around it. */
#define JBOX_HIT_IO_GROW_X 2.0
#define JBOX_HIT_IO_GROW_Y 1.5
#define JBOX_HIT_SELECTED_HALO 3.0

/* The drawing parameters of a box frame, as the patcher sets them. Field
 * order is part of the external interface. */
typedef struct _jboxdrawparams {
    float d_inletheight;
    float d_inletvoffset;
    float d_outletheight;
    float d_outletvoffset;
    float d_reserved; /* the caller's; jbox_getdrawparams leaves it */
    float d_cornersize;
    float d_borderthickness; /* 0 for a box without its outline */
    _jrgba d_bordercolor;
    _jrgba d_boxfillcolor;
} _jboxdrawparams;

/* What the point (x, y) in view coordinates hits: *result (when given)
 * receives a JBOX_HIT_ value and *index (when given) the inlet or outlet
 * number (0 otherwise). Inlets and outlets are hit only in unlocked views
 * outside presentation; the preference "prioritizepatchlines" (inverted by
 * JBOX_HITTEST_INVERTPRIORITY in flags) cuts their hit zones at the box's
 * edge. A box selected in an unlocked view is hit in a halo around it; in
 * a locked view a class "hittest" method (box, view, point relative to the
 * box) decides. Answers the result; JBOX_HIT_NOTHING for a null box. */
long jbox_hittest(_jbox *b, object *view, long flags, long *result, long *index, double x,
                  double y);

/* True when the box is not drawn in the view: hidden in a locked view, or
 * outside the presentation in a presentation view. 0 for a null box or
 * view. */
long jbox_hiddenforview(_jbox *b, object *view);

/* Whether the box is selected in the view (the patcher view answers;
 * false until views exist or for null arguments). */
long jbox_is_selected_in_view(_jbox *b, object *view);

/* Fills *params with the patcher's box frame geometry; d_reserved is left
 * as it is. view is not used. Nothing for a null box or params. */
void jbox_getdrawparams(_jbox *b, object *view, _jboxdrawparams *params);

/* True when a patch cord of the box's patcher starts at outlet index of
 * the box (outlet non-zero) or ends at its inlet index (outlet 0). */
long jbox_io_isconnected(_jbox *b, long outlet, long index);

/* The 1-based position of the record in the box's object's inlet (outlet)
 * list; 0 when it is not there or the box is null. */
long jbox_getinletindex(_jbox *b, struct inlet *in);
long jbox_getoutletindex(_jbox *b, struct outlet *out);

/* Re-places an inlet (outlet) record of a box that holds a subpatcher by
 * the patching x of the inlet box it forwards to (the outlet box feeding
 * it): the record moves before the first record whose box is at the same
 * x or further right. Then the cords at the box are renumbered, the views
 * hear "inletoutlet" and the box is redrawn. 0, or -1 when the record is
 * not the box's. */
long jbox_moveinlet(_jbox *b, struct inlet *in);
long jbox_moveoutlet(_jbox *b, struct outlet *out);

/* An object that changes its inlets or outlets while running brackets the
 * change: jbox_dynlet_begin enters the global critical region,
 * jbox_dynlet_end runs jbox_dynlet_update and leaves it. Any thread; the
 * two must pair on one thread. jbox_dynlet_update re-reads the inlets and
 * outlets (positions), renumbers the cords at the box, sends
 * "inletoutlet" and redraws the box: inside a bracket on any thread,
 * outside one on the main thread only (-1 elsewhere, nothing done). 0, or
 * -1 for a null box. The box messages "dynlet_begin", "dynlet_end" and
 * "dynlet_update" call these. */
long jbox_dynlet_begin(_jbox *b);
long jbox_dynlet_end(_jbox *b);
long jbox_dynlet_update(_jbox *b);

#ifdef __cplusplus
}
#endif

#endif
