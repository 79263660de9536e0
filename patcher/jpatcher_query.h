/*
 * Questions views, the editing controller and external objects ask a
 * patcher about sets of boxes: filters, cord queries, hit testing, spans,
 * nearest inlets and outlets, box ordering and snapping.
 *
 * A box set is a count and an array of atoms; an object atom holds a box of
 * the patcher or a box moniker (resolved by the patcher). Filters work in
 * place: they keep, in order, the boxes that pass, drop atoms that name no
 * box and write the new count back. Cord and box queries that answer an
 * array allocate it (free with sysmem_freeptr); no match gives a count of 0
 * and a null array.
 *
 * A view is any object answering "presentation" and "locked"; a null view
 * counts as unlocked patching. Boxes are measured by their presentation
 * rectangle in a presentation view, else by their patching rectangle.
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_QUERY_H
#define KIV_PATCHER_JPATCHER_QUERY_H

#include "box/jbox.h"
#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------- filters */

/* Each answers 0, or -1 when the patcher, count pointer, array or a
 * required parameter is null; a count of 0 answers 0 at once. */

/* Keeps the boxes some inlet of which outlet index of src can reach. */
long jpatcher_outletcanconnect(_jpatcher *x, _jbox *src, long index, long *count, atom *boxes);
/* Keeps the boxes some outlet of which can reach inlet index of dst. */
long jpatcher_inletcanconnect(_jpatcher *x, _jbox *dst, long index, long *count, atom *boxes);
/* Keeps the boxes whose rectangle named which overlaps *r (r must have a
 * positive size; touching is not overlapping). */
long jpatcher_rectintersectsboxrect(_jpatcher *x, _jrect *r, symbol *which, long *count,
                                    atom *boxes);
/* Keeps the boxes whose rectangle named which holds the point (left and
 * top edges in, right and bottom out). */
long jpatcher_ptintersectsboxrect(_jpatcher *x, _jpoint *pt, symbol *which, long *count,
                                  atom *boxes);
/* Keeps the boxes whose patching top (topedge set) or bottom lies above y
 * (above set: edge < y) or at or below it (edge >= y). */
long jpatcher_boxverticalposition(_jpatcher *x, long above, long topedge, double y,
                                  long *count, atom *boxes);
/* Keeps the boxes with an inlet (inlet set) that outlet index of b can
 * reach, or an outlet (inlet 0) that can reach inlet index of b, whose
 * centre in the view lies strictly on the reference point's side of both
 * lines (each two points). A point on a line is on neither side. */
long jpatcher_hasconnectableiobetweenlines(_jpatcher *x, object *view, _jbox *b, long index,
                                           _jpoint *ref, _jpoint *line1, _jpoint *line2,
                                           long inlet, long *count, atom *boxes);
long jpatcher_hasconnectableinletbetweenlines(_jpatcher *x, object *view, _jbox *b, long index,
                                              _jpoint *ref, _jpoint *line1, _jpoint *line2,
                                              long *count, atom *boxes);
long jpatcher_hasconnectableoutletbetweenlines(_jpatcher *x, object *view, _jbox *b,
                                               long index, _jpoint *ref, _jpoint *line1,
                                               _jpoint *line2, long *count, atom *boxes);
/* Keeps the boxes that have a method for the selector. */
long jpatcher_understands(_jpatcher *x, symbol *selector, long *count, atom *boxes);
/* Drops the boxes carrying the patcher's current temporary mark; 0 also
 * for null pointers. */
long jpatcher_excludemarkedboxes(_jpatcher *x, long *count, atom *boxes);
/* Drops the boxes named by the excluded atoms (a temporary mark of its
 * own). -1 when an argument is null. */
long jpatcher_excludeboxes(_jpatcher *x, long excount, atom *excluded, long *count,
                           atom *boxes);
/* Keeps the boxes whose attribute compares with the values: op 0 equal,
 * -1 smaller, 1 greater or equal (single numbers only); negate inverts.
 * Integers and floats compare as numbers, symbols by identity; any other
 * mix is unequal. Boxes without the attribute are dropped. */
long jpatcher_queryattr(_jpatcher *x, symbol *attr, long op, long negate, long valuecount,
                        atom *values, long *count, atom *boxes);

/* -------------------------------------------------------- cord queries */

/* The cords (object atoms, cord-list order) with both ends / the
 * destination / the source in the set. 0, or -1 for a null result
 * pointer. */
long jpatcher_getfullyconnectedlines(_jpatcher *x, long count, atom *boxes, long *outcount,
                                     atom **out);
long jpatcher_getinletlines(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out);
long jpatcher_getoutletlines(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out);

/* The cords touching the box as read-only dictionaries {"patchline": {...}}
 * (dictionary atoms; the caller frees the dictionaries and the array). 0,
 * or -1 for a null result pointer. */
long jpatcher_baglines(_jpatcher *x, _jbox *b, long *outcount, atom **out);
/* Recreates one cord from each dictionary atom as loading does. 0, or -1
 * when the patcher, count or array is missing. */
long jpatcher_restorelines(_jpatcher *x, long count, atom *dicts);

/* The boxes given and every box reached from them downstream along cords,
 * in box-list order, as a new array. Takes a temporary mark of its own and
 * walks with an explicit stack. 0, or -1 for null pointers. */
long jpatcher_findconnected(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out);

/* --------------------------------------------------------- hit testing */

/* The box under (x, y) in the view: candidates not hidden, not ignoring
 * clicks, not background while the background is locked; those holding
 * the point first (the last of the box list first), then the rest by
 * distance (list position breaking ties); each asked its own hit test
 * until one answers. *hit receives the JBOX_HIT_ code (0 for none), *box
 * the box asked last, *index the inlet or outlet. -1 when the patcher or
 * view is null, else 0. */
long jpatcher_hittest(_jpatcher *x, object *view, long *hit, _jbox **box, long *index,
                      double px, double py);

/* Bounding rectangle of the boxes (all when count is 0) not hidden in the
 * view, and in patching of the cords among them; the zero rectangle when
 * nothing counts. -1 when the patcher or r is null. */
long jpatcher_boxspan(_jpatcher *x, object *view, long count, atom *boxes, _jrect *r);

/* The inlet or outlet whose centre is nearest the point (squared distance
 * below 10^10, the first of equals). With src given, only ports that can
 * join port index of src. *box null and *index -1 when none. -1 when the
 * patcher or set is null. */
long jpatcher_nearestconnectableio(_jpatcher *x, object *view, _jbox *src, long index,
                                   long outlets, long inlets, double px, double py, long count,
                                   atom *boxes, _jbox **box, long *portindex, long *isinlet);
long jpatcher_nearestinlet(_jpatcher *x, object *view, long count, atom *boxes, _jbox **box,
                           long *index, double px, double py);
long jpatcher_nearestoutlet(_jpatcher *x, object *view, long count, atom *boxes, _jbox **box,
                            long *index, double px, double py);

/* Up to n boxes nearest below the box (distance from its bottom centre:
 * |top - y| + |centre x - x|), skipping boxes without inlets unless flag
 * bit 1, and those whose class name is in excluded (ended by the empty
 * symbol; may be null). Slot order; null array when none. */
long jpatcher_getneighbors(_jpatcher *x, _jbox *b, long flags, long n, symbol **excluded,
                           long *outcount, atom **out);

/* Directions of jpatcher_findnextbox. */
enum { JPATCHER_DIR_UP = 1, JPATCHER_DIR_DOWN = 2, JPATCHER_DIR_LEFT = 3, JPATCHER_DIR_RIGHT = 4 };

/* The box an arrow key in direction moves to from b (all boxes when count
 * is 0): boxes overlapping b across the direction win, then the nearest,
 * the last of equals. *result null when none. 0. */
long jpatcher_findnextbox(_jpatcher *x, object *view, _jbox *b, long direction, long count,
                          atom *boxes, _jbox **result);

/* ------------------------------------------------------------- sorting */

typedef long (*jbox_cmpfn)(_jbox *a, _jbox *b);

/* Stable sort of the boxes in place (non-box atoms dropped, the tail
 * filled with null object atoms). -1 when an argument is null, 0. */
long jpatcher_sortboxes(_jpatcher *x, long count, atom *boxes, jbox_cmpfn cmp);
long jpatcher_sortboxes_byxpos_sym(_jpatcher *x, symbol *which, long lefttoright, long count,
                                   atom *boxes);
long jpatcher_sortboxes_byypos_sym(_jpatcher *x, symbol *which, long toptobottom, long count,
                                   atom *boxes);
/* Rewrites the set in box-list order (reverse: from the list's end). */
long jpatcher_sortboxes_byzorder(_jpatcher *x, long reverse, long count, atom *boxes);
/* Sorts cords by the smaller x of their ends, ascending; equal ones end up
 * reversed. 0. */
long jpatcher_sortlines(_jpatcher *x, long count, atom *cords);

long jbox_cmpfn_patching_rect_leftright(_jbox *a, _jbox *b);
long jbox_cmpfn_patching_rect_rightleft(_jbox *a, _jbox *b);
long jbox_cmpfn_presentation_rect_leftright(_jbox *a, _jbox *b);
long jbox_cmpfn_presentation_rect_rightleft(_jbox *a, _jbox *b);
long jbox_cmpfn_patching_rect_topbottom(_jbox *a, _jbox *b);
long jbox_cmpfn_patching_rect_bottomtop(_jbox *a, _jbox *b);
long jbox_cmpfn_presentation_rect_topbottom(_jbox *a, _jbox *b);
long jbox_cmpfn_presentation_rect_bottomtop(_jbox *a, _jbox *b);
long jpatcher_sortlines_cmpfun(_jpatchline *a, _jpatchline *b);
/* Signed byte comparison over the shorter length; a prefix comes first. */
long jpatcher_string_cmpfn(const char *a, const char *b);

/* ------------------------------------------------------------ snapping */

/* Edge kinds of snapping to boxes. */
enum {
    JPATCHER_EDGE_LEFT = 1,
    JPATCHER_EDGE_TOP = 2,
    JPATCHER_EDGE_RIGHT = 3,
    JPATCHER_EDGE_BOTTOM = 4,
    JPATCHER_EDGE_VCENTER = 5,
    JPATCHER_EDGE_HCENTER = 6
};

/* Moves each given coordinate to the nearest multiple of the grid
 * spacing, halves away from zero; a spacing of 0 or less leaves it. */
void jpatcher_snappointtogrid(_jpatcher *x, double *px, double *py);

/* Moves the point's x (left, right, horizontal centre) or y onto the edge
 * of the nearest box in the view's visible canvas whose edge lies within
 * tolerance (bounds included). boxes null: all boxes. The box snapped to,
 * or null. */
_jbox *jpatcher_snappointtoobject(_jpatcher *x, object *view, double *px, double *py,
                                  long count, atom *boxes, double tolerance, long excount,
                                  atom *excluded, long edge);

/* Edge test data and step of jpatcher_apply_selector. */
typedef struct _jpatcher_edgetest {
    symbol *which;
    double x;
    double y;
    double tolerance;
} _jpatcher_edgetest;
typedef long (*jpatcher_selector)(_jbox *b, void *data);
long jpatcher_apply_selector(_jpatcher *x, jpatcher_selector test, void *data, long *count,
                             atom *boxes);
long jpatcher_leftedgeisnearto_selector(_jbox *b, void *data);
long jpatcher_topedgeisnearto_selector(_jbox *b, void *data);
long jpatcher_rightedgeisnearto_selector(_jbox *b, void *data);
long jpatcher_bottomedgeisnearto_selector(_jbox *b, void *data);
long jpatcher_vcenterisnearto_selector(_jbox *b, void *data);
long jpatcher_hcenterisnearto_selector(_jbox *b, void *data);

/* The box holding the point (topmost first), else the nearest (the
 * earliest of equals), in *result (null when none). -1 when the patcher,
 * array or result is null. */
long jpatcher_nearestbox(_jpatcher *x, object *view, long count, atom *boxes, _jbox **result,
                         double px, double py);

/* Finds a straight cord at the box that would turn vertical: no midpoints,
 * port not 0 when skipport0, other end not moving, running downwards,
 * ends within tolerance horizontally; a destination end is preferred and
 * the port must not decrease. *port -1 when none. 0, -1 for null. */
long jpatcher_snapobjecttoconnection(_jpatcher *x, _jbox *b, long count, atom *moving,
                                     long skipport0, long *port, double tolerance, double *boxx,
                                     double *boxy, long *boxisdest, double *otherx,
                                     double *othery);

/* Called by a box's background setter after the flag changed; keeps the
 * count of background boxes right. */
void jpatcher_boxbackgroundchanged(_jpatcher *x, _jbox *b);

/* The number of linked background boxes (those linked with the flag set,
 * or told of through jpatcher_boxbackgroundchanged), kept as boxes come
 * and go: no walk of the box list. 0 for null. */
atom_long jpatcher_getbgboxcount(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
