/*
 * Patch cords: the "jpatchline" class. A cord joins one outlet of a source
 * box to one inlet of a destination box and owns the kernel connection
 * between them; it reads and writes the cord dictionary ({"source": [id,
 * n], "destination": [id, n], ...}) of a patcher's "lines", and keeps its
 * bends ("midpoints").
 *
 * Cords are made through the object maker in "nobox":
 *   (patcher, cord dictionary)                 as the patcher loads;
 *   (patcher, box1, outlet, box2, inlet)       as the patcher connects;
 * an end may be missing (pending cord), which "completeconnection" fills.
 *
 * Everything here runs on the main thread; the kernel connection itself is
 * changed inside outlet_add / outlet_rm, under the source owner's
 * scheduler. Errors are kernel error codes (0 done, -1 refused) unless a
 * function says otherwise.
 */
#ifndef KIV_BOX_JPATCHLINE_H
#define KIV_BOX_JPATCHLINE_H

#include "box/jbox.h"
#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jbox.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Limits. */
enum {
    /* Bends a fresh cord has room for. */
    JPATCHLINE_MIDPOINTS_MIN = 10,
    /* Values the "midpoints" and "allpoints" attributes hold at most
     * (x and y of 512 points). */
    JPATCHLINE_POINTS_MAX = 1024
};

/* Registers the class in "nobox" (once; later calls do nothing). The
 * patcher's class table calls it at start-up; tests may call it directly.
 * 0, or -1 when the class cannot be made. */
long jpatchline_initclass(void);

/* Completes a pending cord: with a box, attaches it as the missing end
 * (the destination when the source is set, else the source) with the
 * index; without one, only plugs. Posts "jpatchline_completeconnection:
 * connection already completed." for a plugged cord and
 * "jpatchline_completeeconnection: not enough information." while an end
 * is missing; posts the translated "patchcord inlet out of range: deleting
 * patchcord" on a destination box that lacks the inlet and is not a
 * placeholder. 0 when plugged, else -1. Once plugged, a wiggle time above
 * 0 starts the connect animation (an end dropped more than 10 pixels from
 * its inlet or outlet slides there first); 0 cancels any animation.
 * jpatchline_completeconnection takes the "wiggletime" preference in a
 * user-interface event context and 0 in any other. */
long jpatchline_completeconnection(_jpatchline *l, _jbox *box, long index);
long jpatchline_completeconnection_animated(_jpatchline *l, _jbox *box, long index,
                                            long wiggletime);

/* Plugs a cord whose two boxes are set: takes the outlet and inlet (a
 * placeholder box grows them on demand), connects them in the kernel
 * (unless disabled or in a "pelk" patcher), re-sorts the outlet, straightens
 * the ends, tells the views and reports kind 1. A refused kernel connection
 * posts "error connecting outlet %d to %s inlet %d" (1-based) on the source
 * object. 0, or -1 with the cord left unplugged. */
long jpatchline_plugin(_jpatchline *l);

/* Unplugs: reports kind 0, removes the kernel connection, clears the
 * outlet and inlet. The boxes and indexes stay. Always 0. */
long jpatchline_unplug(_jpatchline *l);

/* Connection-change report to the source object's and then the destination
 * object's "patchlineupdate" method (object, cord, kind, source object,
 * outlet index, destination object, inlet index). kind 0 disconnected,
 * 1 connected, 2 the connection's place in its outlet may have changed:
 * reported only when it differs from the place last reported. 0, or -1
 * when an end is missing. */
long jpatchline_patchlineupdate(_jpatchline *l, long kind);

/* Renumber an end of a plugged cord after its box's inlets (outlets)
 * changed; notify non-zero tells the views. Posts
 * "jpatchline_updateinletnum: inlet not found" (".. outlet ..") and keeps
 * the number when the box no longer has the cord's inlet (outlet). 0 or
 * -1. */
long jpatchline_updateinletnum(_jpatchline *l, long notify);
long jpatchline_updateoutletnum(_jpatchline *l, long notify);

/* Sets the cord's own colour; it counts as the cord's own unless it equals
 * the patcher's "default_plcolor". Tells the views "color". */
void jpatchline_setcolor(_jpatchline *l, const _jrgba *color);

/* A new dictionary (the caller's) with "patchlinecolor" (only with an own
 * colour), "disabled" and "hidden"; null for a null cord. */
struct _dictionary *jpatchline_getformatting(_jpatchline *l);

/* Applies such a dictionary's entries to the cord through its attributes;
 * the result of the last one set (0 when none). */
long jpatchline_applyformatting(_jpatchline *l, struct _dictionary *d);

/* Drops the cached path and tells the views "linechanged". */
void jpatchline_notifychanged(_jpatchline *l);

/* Writes the cord dictionary into d (the caller's). A pending cord read from
 * a file writes back the dictionary it was read from, unchanged; a pending
 * cord the editor made writes nothing and answers -1 (it is not saved). 0
 * otherwise. */
long jpatchline_appendtodictionary(_jpatchline *l, struct _dictionary *d);

/* The start point (the centre of the source outlet) and the end point (the
 * centre of the destination inlet, one pixel higher) in patcher
 * coordinates; a missing end falls back on the nearest bend, then on the
 * other end. 0, or non-zero when nothing gives a point (*x, *y are 0). */
long jpatchline_getstartpoint(_jpatchline *l, double *x, double *y);
long jpatchline_getendpoint(_jpatchline *l, double *x, double *y);

/* The bends. setmidpoints replaces them with the pairs of values (an odd
 * last value is ignored), each snapped against the one before, then
 * straightens the ends and tells the views. The count is in *count; the
 * values x1 y1 x2 y2 ... are copied to points (room for 2 x count), which
 * may be null. */
long jpatchline_setmidpoints(_jpatchline *l, long count, const double *values);
long jpatchline_getmidpoints(_jpatchline *l, long *count, double *points);

/* The cord's bounds ("getbounds"): its drawn path's extents grown by 2 (3
 * for a cord with a loose end), building the path first when there is
 * none; all zero when no path can be built. 0, or -1 for a null cord or
 * r. */
long jpatchline_getbounds(_jpatchline *l, _jrect *r);

/* Places bend i (out of range: the last) at x, y, levelled or plumbed
 * against its neighbour within the cord's "straightthresh"; the first
 * segment leaving an outlet is never levelled. -1 without bends. */
long jpatchline_dosetmidpoint(_jpatchline *l, long i, double x, double y);

/* Decides from the bends whether each end is held plumb (straightstart,
 * straightend, a fixed 6-pixel window) and applies it. */
void jpatchline_straightenends(_jpatchline *l);

/* Re-applies straightstart and straightend; notify non-zero tells the
 * views when one of them is set. 0. */
long jpatchline_dostraighten(_jpatchline *l, long notify);

/* The type of what reaches an outlet, following chained outlets (the
 * outlet of a subpatcher's "inlet" object forwards what enters the box's
 * inlet) back to the outlet that really sends: *owner (may be null) gets
 * that outlet's owner, *index (may be null) its position among its owner's
 * outlets; the answer is its type, null when untyped or when a chain
 * breaks. */
symbol *outlet_gets2(void *o, object **owner, long *index);

/* The same walk, taking at each chained inlet the first connection at
 * position n or later. With n > 0 on an unchained outlet and flag 0,
 * nothing is reported (*type untouched). type must be given. 0 when a type
 * (maybe null) was reported, else -1. */
long outlet_gets2_nth(void *o, long n, object **owner, symbol **type, long *index, long flag);

/* The type of the cord's messages: its outlet's (outlet_gets2), else the
 * one message its inlet accepts, else null. */
symbol *jpatchline_gettype(_jpatchline *l);

/* True when the cord carries that type: without an outlet, when its inlet
 * accepts exactly that message; with one, when any sender reached through
 * chained outlets has that type. */
long jpatchline_istype(_jpatchline *l, symbol *type);

/* "connect" with a format cord: makes the cord as jpatcher_doconnectobj
 * does and applies the format cord's formatting to it. 0, or -1 when no
 * cord was made. */
long jpatcher_connectobj_withlineformat(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                        long inlet, _jpatchline *format);


/* ---- bends, segments and hit tests ---- */

/* Places bend index with snapping (jpatchline_dosetmidpoint) and tells the
 * views. 0, or -1 without bends. */
long jpatchline_setmidpoint(_jpatchline *l, long index, double x, double y);

/* Inserts a bend at index (outside 0 .. n-1: appended) exactly where
 * given; a full block grows to 20 more points than the count. 0, or -4
 * when the block cannot grow (nothing changes). */
long jpatchline_insertsegment(_jpatchline *l, long index, double x, double y);

/* Removes bend index (outside 0 .. n-1: the last); nothing without bends.
 * Always 0. */
long jpatchline_removesegment(_jpatchline *l, long index);

/* Moves inner segment k (1 .. n-1, between bends k-1 and k) by dx, dy; a
 * level segment only up and down and a plumb one only sideways unless free
 * is non-zero. 0, or -1 for another k. */
long jpatchline_movesegment(_jpatchline *l, long k, double dx, double dy, long free);

/* The first segment the rectangle touches (segment k joins point k and
 * k+1 of start, bends, end; a loose end's last segment is not tested), or
 * -1. A cord without bends is tested against its cached drawn path (0 when
 * an edge of the rectangle crosses it; not rebuilt here), and one that has
 * none is not hit. */
long jpatchline_hittest(_jpatchline *l, const _jrect *r);

/* 1 when the segment crosses an edge of the rectangle (single precision);
 * a segment wholly inside without touching an edge is no hit. */
long jpatchline_lineintersectsrect(const _jpoint *p1, const _jpoint *p2, const _jrect *r);

/* ---- curves ---- */

/* The curve height of the cord's patcher (0.3), and the one the cord is
 * drawn with: a cord without bends, more than 20 pixels wide and less than
 * 20 high, is flatter, down to half when level. */
double jpatchline_patchercurveheight(_jpatchline *l);
double jpatchline_curveheight(_jpatchline *l);

/* The cubic of a curved segment from (x0, y0) to (x1, y1), with curve
 * height h, wiggle phase a (1: none) and pixel offset d: out gets the two
 * control points and the end point (six values), as they are appended to
 * a path. 1 when the segment is a straight line instead (vertical and not
 * wiggling: every point is the end, without offset), 0 for a curve, -1
 * without out. */
long jpatchline_curvecontrols(double h, double a, double d, double x0, double y0, double x1,
                              double y1, double *out);


/* ---- paths and painting ---- */

struct _jpath;

/* Rebuilds the cord's drawn path and bounds, dropping the old path: from
 * the start point through the bends to the end point, with corners rounded
 * (radius 3, or 50 x the curve height when curved), a connected cord
 * without bends one curve when curved cords are on, and only a loose
 * cord's free segment curved otherwise. The cord keeps the patcher's curve
 * height and the curved setting it was built with. An animation moves the
 * ends and wiggles the curve. Main thread (one shared builder). */
void jpatchline_updatepath(_jpatchline *l);

/* The cached path ("getpath"), built when there is none; null when no
 * path can be built. The cord owns it (dropped by jpatchline_notifychanged
 * and when the cord is freed). */
struct _jpath *jpatchline_getpath(_jpatchline *l);

/* Paints the cord ("paint") into the view's current drawing context
 * (patcherview_get_jgraphics): rebuilds the path when the curve height or
 * the curved setting differ from those it was built with or while anything
 * animates; then the paint method of the cord's type, or a control cord
 * (an outlined band of the cord's colour); a dot on a loose end; a blue
 * stroke over a selected cord that is not being edited. Nothing without a
 * context or a path. */
void jpatchline_paint(_jpatchline *l, object *view, long selected, long flag);

/* Registers the paint function of cords carrying messages of the type (a
 * later registration replaces an earlier one). The class registers
 * "signal", "vrt_matrix" and "vrt_gl_texture". fn is called with (cord,
 * view, selected, flag) and the cord's path built. */
void jpatchline_addpaintmethod(symbol *type, method fn);

/* Chooses the cord's paint method from its outlet's type (else its inlet's,
 * else "defpaintmethod"); none (a control cord) for a type without one. */
void jpatchline_initpaintmethod(_jpatchline *l);

/* ---- routing ---- */

/* Lays the cord out around the patcher's boxes (the "route" message): a
 * search over 3-pixel cells from one cell below the outlet to one cell
 * above the inlet, whose corners become the bends. When nothing is found
 * within the budget (1.5 s) the cord is lined up instead and -1 answered;
 * 0 when routed. */
long jpatchline_route(_jpatchline *l);

/* Squares the cord: two bends halfway down when the inlet is below the
 * outlet, else four that go 10 pixels below the outlet, across and 10
 * above the inlet. 0. */
long jpatchline_lineup(_jpatchline *l);

/* The obstacles of a route, kept on the cord while it routes: every box of
 * the patcher but one that encloses the source or the destination box (a
 * panel behind it), and each grown by 10 pixels. uninit drops them. 0, or
 * -1 for a null cord. */
long jpatchline_route_init(_jpatchline *l);
void jpatchline_route_uninit(_jpatchline *l);

/* The cost of the search's step from node into cell (x, y) by direction,
 * the search's owner being the cord: 10 a cell, doubled at a turn (the
 * first step counts as one); times 10 off the canvas, 50 through a box
 * and 2 within 10 pixels of one. */
struct _astar;
struct _astarnode;
long jpatchline_movementcost(struct _astar *search, struct _astarnode *node, atom_long x,
                             atom_long y, atom_long direction);

/* Test seam: the search budget of "route" in milliseconds (0 puts 1500
 * back; a negative budget makes every search fail). */
void jpatchline_setroutebudget(atom_long ms);

/* ---- animation, probes and watchpoints ---- */

/* A connect or disconnect animation, owned by the cord (l_animation). */
typedef struct _jpatchline_animation {
    double progress;   /* 0 to 1 */
    double split;      /* part of the time spent sliding an end */
    double oldx, oldy; /* where the sliding end was */
    char startmoves;
    char endmoves;
    char freewhendone; /* the cord frees itself at the end */
} _jpatchline_animation;

/* Starts a new animation of the cord with the patcher's animator (one
 * running is replaced); nothing without an animator. 0. */
long jpatchline_wiggle(_jpatchline *l, long duration);

/* Lets a pending cord's loose end slide back over duration ms and frees
 * the cord at the end. Without an animator nothing happens (the caller
 * frees the cord). 0 when animating, -1 otherwise. */
long jpatchline_free_animated(_jpatchline *l, long duration);

/* Stops and releases the cord's animation. */
void jpatchline_cancelanimations(_jpatchline *l);

/* The curved-cords preference (1 until set) and the process-wide animator
 * that animates every cord when it changes: its start time (ms of the
 * system timer, 0 when not running), duration (ms) and progress (0 to 1);
 * all 0 before the first change. Any pointer may be null. */
long jpatchline_getcurved(void);
void jpatchline_curvedanimator_state(double *start, double *duration, double *progress);
/* Test seams: the modifier keys (kernel bits: 2 Shift) as the setter of
 * "patchline_curved" reads them (null: the keyboard's), and one tick of
 * the cord animator's clock. */
void jpatchline_setmodifiersource(long (*fn)(void));
void jpatchline_curvedanimator_tick(void);
/* Test seam: the curved-cords value set without the preference and
 * without animating, as a value restored at start-up takes effect. */
void jpatchline_setcurved_quietly(long on);

#ifdef __cplusplus
}
#endif

#endif
