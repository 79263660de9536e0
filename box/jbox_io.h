/*
 * The inlets and outlets of a box: numbering, where each is drawn on the
 * box, and the order of an outlet's connections.
 *
 * Main thread, unless a function says otherwise.
 */
#ifndef KIV_BOX_JBOX_IO_H
#define KIV_BOX_JBOX_IO_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct inlet;
struct outlet;
struct dll;

/* Fixed geometry of inlets and outlets, in pixels, until the patcher
 * carries its own values: inlets and outlets are 8 tall and straddle the
 * box's edge (offset 0), the cord hot zone is 3 and corners are square. */
#define JBOX_INLET_HEIGHT 8.0f
#define JBOX_INLET_OFFSET 0.0f
#define JBOX_OUTLET_HEIGHT 8.0f
#define JBOX_OUTLET_OFFSET 0.0f
#define JBOX_HOTZONE 3.0
#define JBOX_CORNER_SIZE 0.0

/* The inlet count: 1 for the object's own first inlet when drawfirstin is
 * set, plus the object's inlet records. The outlet count: its outlet
 * records. 0 for a null box. The records are those of the contained object
 * (jbox_getobject). */
long jbox_numinlets(_jbox *b);
long jbox_numoutlets(_jbox *b);

/* Re-reads the inlets and outlets of the box's object: the box shows the
 * object's own inlet and outlet lists (nothing is copied), so this stores
 * each record's horizontal position (jbox_updateinletoutletxpos). A box
 * without a contained object shows its own lists. Nothing for null. */
void jbox_io(_jbox *b);

/* The "iosetup" message: sets drawfirstin unless the class of o has no
 * implicit first inlet (o null: drawfirstin is left), then jbox_io. 0, or
 * -1 for a null box. */
long jbox_iosetup(_jbox *b, object *o);

/* Makes o the box's contained object (the object box, when its object is
 * made or replaced): the whole box is redrawn and drawfirstin cleared; for
 * a non-null o with an "imbed" method, that method is called with o and
 * the box and nothing else is done; otherwise drawfirstin is set unless
 * o's class has no implicit first inlet, and jbox_io runs. o stays its
 * owner's. Nothing for a null box. */
void jbox_setinlet(_jbox *b, object *o);

/* A subpatcher inlet (outlet) box attaching to the box holding its
 * patcher: re-reads the box's lists (jbox_io), then places the record by
 * its inlet (outlet) box's x (jbox_moveinlet / jbox_moveoutlet). 0, or -1
 * when the box is null or the record is not in the box's object's list. */
long jbox_inlet(_jbox *b, struct inlet *in);
long jbox_outlet(_jbox *b, struct outlet *out);

/* The kernel inlet (outlet) a subpatcher inlet (outlet) box stands for:
 * its "inlet" ("outlet") attribute, when that holds exactly one object,
 * written to *in (*out). 0, or -1 otherwise (then *in / *out is left). */
long jinlet_get_inlet(_jbox *b, struct inlet **in);
long joutlet_get_outlet(_jbox *b, struct outlet **out);

/* Inlet n (the contained object itself for inlet 0 when drawfirstin is
 * set, else an inlet record) or outlet n; null when out of range or the
 * box is null. The records stay their owner's. */
void *jbox_getinlet(_jbox *b, long n);
void *jbox_getoutlet(_jbox *b, long n);

/* Where inlet (outlets non-zero: outlet) n is drawn, in the box's own
 * patching coordinates, written to *r; *hotzone (when given) receives the
 * cord hot zone. view is not used. 0, or -1 when the box or r is missing
 * or n is not below the count. */
long jbox_ioplacement(_jbox *b, object *view, long n, _jrect *r, double *hotzone, long outlets);

/* Stores the truncated left edge of every inlet and outlet record's
 * placement in the record's xpos. */
void jbox_updateinletoutletxpos(_jbox *b);

/* The narrowest width that shows every inlet and outlet apart: with M the
 * larger of the two counts, M x target width + 2 x inset + (M - 1) x
 * target width / 2. 0 when the box has no patcher. */
double jbox_iowidth(_jbox *b);

/* The location of a connection's destination (an inlet record or an
 * object reached at its first inlet): the record's xpos plus the patching
 * x of its owner's box and that box's patching y; an object's box's
 * patching x and y; with no box, the xpos (or 0) and 0. patcher is not
 * used. */
void jbox_inlet_loc(object *patcher, object *destination, double *x, double *y);

/* The order of two connections of one outlet: p is already placed, q is
 * being placed; a positive answer puts q before p. When the integer parts
 * of the two x locations are equal, y(q) - y(p), else x(q) - x(p),
 * truncated toward zero after the subtraction. */
long jbox_compare_inlets(object *patcher, struct dll *p, struct dll *q);

/* Re-orders the outlet's connections so that destinations further right
 * come first, then lower ones; equal ones keep their order (outlet_sort,
 * inside the owner scheduler's timer critical region). 0, or -1 for a
 * null outlet. */
long jbox_sort_outlet(_jbox *b, struct outlet *o);

/* Moves the connection of the outlet to receiver to its place in that
 * order, the other connections standing in it already (as after a
 * connection is made): found by binary search, each location looked up
 * once. 0, or -1 for a null outlet or a receiver not connected. */
long jbox_place_connection(_jbox *b, struct outlet *o, object *receiver);

/* Whether a cord may join outlet outletindex of src to inlet inletindex of
 * dst; a negative index means any. False when a box is null, both are the
 * same box, dst has no inlet, src has no outlet, an index is out of range
 * or both are negative. With both indexes given: false when the kernel
 * refuses (outlet_canadd), else the answer of src's object's
 * "connectionaccept" method (src object, dst object, outlet index, inlet
 * index, outlet, inlet) when it has one, else true. With one "any": true
 * when the kernel accepts some pairing ("connectionaccept" not asked).
 * Never fails. */
long jbox_outletcanconnecttoinlet(_jbox *dst, _jbox *src, long outletindex, long inletindex);

/* jbox_outletcanconnecttoinlet with any inlet / with any outlet. */
long jbox_outletcanconnect(_jbox *dst, _jbox *src, long outletindex);
long jbox_inletcanconnect(_jbox *src, _jbox *dst, long inletindex);

#ifdef __cplusplus
}
#endif

#endif
