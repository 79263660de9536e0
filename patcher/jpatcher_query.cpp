// Box-set filters, cord queries, hit testing, spans, nearest ports, box
// ordering and snapping: the geometry the views and the controller ask of
// a patcher.
#include "patcher/jpatcher_query.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jbox_hit.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Distances at or beyond this are "nothing found" in the nearest-box and
// nearest-port searches.
constexpr double kFar = 1e10;

// How far outside its rectangle a box's own hit test can answer: its
// inlets and outlets overhang it by less than their height and are hit in
// a grown zone around them; a selected box in a halo. The hit test asks
// no box farther than this: it would answer a miss.
constexpr double kHitReach = JBOX_INLET_HEIGHT + JBOX_OUTLET_HEIGHT + JBOX_HIT_IO_GROW_X +
                             JBOX_HIT_IO_GROW_Y + JBOX_HIT_SELECTED_HALO;

// How many boxes ahead a walk of every box asks for the rectangle it will
// read: about as many records as the memory system has loads in flight.
constexpr size_t kPrefetchAhead = 32;

symbol *sym_patching() { return gensym("patching_rect"); }
symbol *sym_presentation() { return gensym("presentation_rect"); }

// A null view counts as not in presentation, so queries made without a view work on the patching
// rectangles.
bool view_presentation(object *view)
{
    return view && object_attr_getlong(view, gensym("presentation")) != 0;
}

// Without a view nothing counts as locked, so hidden cords are then included in a span.
bool view_locked(object *view)
{
    return view && object_attr_getlong(view, gensym("locked")) != 0;
}

symbol *rect_name(object *view)
{
    return view_presentation(view) ? sym_presentation() : sym_patching();
}

// Turns the 0 that jbox_getrect gives on success into true. The rectangle may be read only after a
// true answer.
bool rect_of(_jbox *b, symbol *which, _jrect *r)
{
    return jbox_getrect(b, which, r) == 0;
}

// Squared distance from the point to the rectangle, 0 inside.
double sqdist(const _jrect &r, double px, double py)
{
    // For a rectangle at 10, 10 of size 20 by 20, the point 33, 34 is 3 beyond the right edge and
    // 4 below the bottom, so the answer is 25. Callers compare it with squared limits and save the
    // root.
    double dx = 0, dy = 0;
    if (px < r.x)
        dx = r.x - px;
    else if (px > r.x + r.width)
        dx = px - (r.x + r.width);
    if (py < r.y)
        dy = r.y - py;
    else if (py > r.y + r.height)
        dy = py - (r.y + r.height);
    return dx * dx + dy * dy;
}

// The left and top edges belong to the rectangle, the right and bottom ones don't, so of two boxes
// side by side just one holds a point on the shared edge. A point on the right edge thus isn't
// contained although sqdist gives 0 for it.
bool contains(const _jrect &r, double px, double py)
{
    return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
}

// A copy of the pointers in list order, so a caller's loop isn't upset by a change of the list. It
// doesn't keep a box alive.
std::vector<_jbox *> list_boxes(_jpatcher *x)
{
    const std::vector<object *> objects = kiv_patcher::snapshot(x->p_boxes);
    std::vector<_jbox *> out;
    out.reserve(objects.size());
    for (object *o : objects)
        out.push_back(reinterpret_cast<_jbox *>(o));
    return out;
}

std::vector<_jpatchline *> list_lines(_jpatcher *x)
{
    std::vector<_jpatchline *> out;
    for (object *o : kiv_patcher::snapshot(x->p_lines))
        out.push_back(reinterpret_cast<_jpatchline *>(o));
    return out;
}

// The boxes of a set (monikers resolved, other atoms dropped), or every box
// of the patcher for a count of 0 when all is set.
std::vector<_jbox *> set_boxes(_jpatcher *x, long count, atom *boxes, bool all)
{
    // A count of 0 means the whole patcher or nothing at all, depending on the last argument. A
    // null array with a count other than 0 gives an empty set.
    if (count == 0 && all)
        return list_boxes(x);
    std::vector<_jbox *> out;
    for (long i = 0; boxes && i < count; i++)
        if (_jbox *b = jpatcher_boxfromatom(x, boxes + i))
            out.push_back(b);
    return out;
}

// The in-place filter every filter shares.
template <typename Pred>
long keep_if(_jpatcher *x, long *count, atom *boxes, Pred pass)
{
    // The kept atoms move to the front in their old order, and the write position can't pass the
    // read position. If B fails in A, B, C, the array becomes A, C, C with a count of 2; what lies
    // beyond the count is leftover. A moniker that passes stays a moniker, and an atom that names
    // no box is dropped.
    long kept = 0;
    for (long i = 0; i < *count; i++) {
        _jbox *b = jpatcher_boxfromatom(x, boxes + i);
        if (b && pass(b))
            boxes[kept++] = boxes[i];
    }
    *count = kept;
    return 0;
}

// Takes a mark bit, clears it everywhere and marks the set; the bracket
// gives the bit back.
struct TempMark {
    _jpatcher *x;
    TempMark(_jpatcher *p, long count, atom *boxes) : x(p)
    {
        // The order matters: take a bit, clear what it still holds from earlier use, then mark the
        // set. Since a level of its own is taken, a mark in use further out isn't disturbed. The
        // bit must be given back in reverse order, which scoping the object ensures.
        jpatcher_box_pushtemp(x);
        jpatcher_box_cleartemp(x);
        jpatcher_box_marktemp(x, count, boxes);
    }
    TempMark(const TempMark &) = delete;
    TempMark &operator=(const TempMark &) = delete;
    ~TempMark() { jpatcher_box_poptemp(x); }
    bool has(_jbox *b) const { return b && jpatcher_box_checktemp(x, b) != 0; }
};

// Hands back the cords for which match accepts the pair "source box in the set, destination box in
// the set". The caller frees the array with sysmem_freeptr. Nothing found is a success with a
// count of 0 and a null array; -1 means bad arguments or no memory.
template <typename Pred>
long line_query(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out, Pred match)
{
    if (!outcount || !out)
        return -1;
    *outcount = 0;
    *out = nullptr;
    if (!x)
        return -1;
    std::vector<_jpatchline *> found;
    {
        // The mark makes each test of a cord's end a single look at its box, so the time doesn't
        // grow with the product of boxes and cords. The block gives the bit back before the result
        // is built.
        TempMark mark(x, count, boxes);
        for (_jpatchline *l : list_lines(x))
            if (match(mark.has(l->l_box1), mark.has(l->l_box2)))
                found.push_back(l);
    }
    if (found.empty())
        return 0;
    *out = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom) * found.size())));
    if (!*out)
        return -1;
    for (size_t i = 0; i < found.size(); i++)
        atom_setobj(*out + i, found[i]);
    *outcount = static_cast<long>(found.size());
    return 0;
}

// Null stands both for an empty list and for failed memory, so callers deal with an empty list
// before they call.
atom *new_box_array(const std::vector<_jbox *> &boxes)
{
    if (boxes.empty())
        return nullptr;
    auto *a = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom) * boxes.size())));
    if (a)
        for (size_t i = 0; i < boxes.size(); i++)
            atom_setobj(a + i, boxes[i]);
    return a;
}

// Centre of inlet (or outlet) n of the box in the view's coordinates.
bool port_centre(_jbox *b, object *view, long n, bool outlet, double *cx, double *cy)
{
    // The placement is relative to the box's corner, so both are added. A box at 100, 50 with a
    // port at 10, 0 of size 8 by 4 gives the centre 114, 52. On a false answer the outputs aren't
    // written.
    _jrect place, box;
    if (jbox_ioplacement(b, view, n, &place, nullptr, outlet ? 1 : 0) != 0 ||
        !rect_of(b, rect_name(view), &box))
        return false;
    *cx = box.x + place.x + place.width * 0.5;
    *cy = box.y + place.y + place.height * 0.5;
    return true;
}

bool numeric(const atom &a)
{
    return a.type == A_LONG || a.type == A_FLOAT;
}

// An integer and a float are equal when their values are, so 3 matches 3.0. Symbols are compared
// by pointer. Other types, such as objects, don't match even themselves.
bool atoms_equal(const atom &a, const atom &b)
{
    if (numeric(a) && numeric(b))
        return atom_getfloat(&a) == atom_getfloat(&b);
    if (a.type == A_SYM && b.type == A_SYM)
        return a.value.sym == b.value.sym;
    return false;
}

// The ordered test of queryattr; false (with the post) where it has no
// meaning.
bool ordered_less(_jpatcher *x, long n, const atom *have, const atom *given)
{
    // Order is defined for a single value, not for lists such as colours, so those get a message
    // and false.
    if (n != 1) {
        object_error(&x->p_ob, "jpatcher_queryattr: can't test array attr in this way");
        return false;
    }
    if (!numeric(have[0]) || !numeric(given[0])) {
        object_error(&x->p_ob, "jpatcher_queryattr: not meaningful on this data type");
        return false;
    }
    // Two integers are compared as integers, which keeps large values exact; a mixed pair is
    // compared as floats.
    if (have[0].type == A_LONG && given[0].type == A_LONG)
        return atom_getlong(&have[0]) < atom_getlong(&given[0]);
    return atom_getfloat(&have[0]) < atom_getfloat(&given[0]);
}

// A bottom-up merge sort that takes the left run's element whenever cmp
// answers non-zero: the comparison decides stability, as the callers'
// comparisons are defined.
template <typename T, typename Cmp>
void merge_sort(std::vector<T> &list, Cmp cmp)
{
    // The runs double with each pass: 1, 2, 4 and so on until one covers the list. std::sort can't
    // stand in here, because it needs a strict ordering and some of the callers' comparisons
    // answer true for equal elements. With <= equal elements keep their order; with > the right
    // one goes first and they come out reversed.
    std::vector<T> tmp(list.size());
    for (size_t width = 1; width < list.size(); width *= 2) {
        for (size_t lo = 0; lo < list.size(); lo += 2 * width) {
            // Both ends are clamped, so a short run at the end is merged or copied over unchanged.
            // Five elements at width 2 give the runs 0 to 2, 2 to 4 and a lone last one.
            const size_t mid = std::min(lo + width, list.size());
            const size_t hi = std::min(lo + 2 * width, list.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                tmp[k++] = cmp(list[i], list[j]) ? list[i++] : list[j++];
            while (i < mid)
                tmp[k++] = list[i++];
            while (j < hi)
                tmp[k++] = list[j++];
        }
        // After the swap the list holds the pass's result again, so it needs no copy back whatever
        // the number of passes.
        list.swap(tmp);
    }
}

} // namespace

extern "C" {

/* ------------------------------------------------------------- filters */

long jpatcher_outletcanconnect(_jpatcher *x, _jbox *src, long index, long *count, atom *boxes)
{
    if (!x || !src || !count || !boxes)
        return -1;
    // The test is the box's own and sees one candidate at a time; keep_if does the resolving, the
    // compacting and the new count.
    return keep_if(x, count, boxes,
                   [&](_jbox *b) { return jbox_outletcanconnect(b, src, index) != 0; });
}

long jpatcher_inletcanconnect(_jpatcher *x, _jbox *dst, long index, long *count, atom *boxes)
{
    if (!x || !dst || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes,
                   [&](_jbox *b) { return jbox_inletcanconnect(b, dst, index) != 0; });
}

long jpatcher_rectintersectsboxrect(_jpatcher *x, _jrect *r, symbol *which, long *count,
                                    atom *boxes)
{
    if (!x || !r || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes, [&](_jbox *b) { return jbox_intersectsrect(b, which, r); });
}

long jpatcher_ptintersectsboxrect(_jpatcher *x, _jpoint *pt, symbol *which, long *count,
                                  atom *boxes)
{
    if (!x || !pt || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes,
                   [&](_jbox *b) { return jbox_intersectspt(b, which, pt->x, pt->y); });
}

// Splits a set at a horizontal line. The top edge is tested when topedge is set, otherwise the
// bottom one.
long jpatcher_boxverticalposition(_jpatcher *x, long above, long topedge, double y,
                                  long *count, atom *boxes)
{
    if (!x || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes, [&](_jbox *b) {
        // The patching rectangle is read whatever a view shows, since no view is passed in.
        const _jrect &r = b->b_patching_rect;
        const double edge = topedge ? r.y : r.y + r.height;
        // The two halves are complementary: a box whose edge lies exactly on y isn't above it.
        // With y at 100, a box from 80 to 100 tested by its bottom edge is kept when above is 0.
        return above ? edge < y : edge >= y;
    });
}

// Keeps the boxes that have at least one port which box b could be joined to and which lies on the
// same side of both lines as the reference point. Each line is an array of two points.
long jpatcher_hasconnectableiobetweenlines(_jpatcher *x, object *view, _jbox *b, long index,
                                           _jpoint *ref, _jpoint *line1, _jpoint *line2,
                                           long inlet, long *count, atom *boxes)
{
    if (!x || !b || !ref || !line1 || !line2 || !count || !boxes)
        return -1;
    // The sign tells which side of the line the point lies on.
    auto side = [](const _jpoint *l, double px, double py) {
        // The cross product of the line's direction with the vector to the point. For the line
        // from 0, 0 to 10, 0 a point with y 5 gives 50 and one with y -5 gives -50; the line
        // itself gives 0.
        return (l[1].x - l[0].x) * (py - l[0].y) + (l[0].y - l[1].y) * (px - l[0].x);
    };
    // Computed once since they don't depend on the box. A reference point lying on one of the
    // lines gives 0, and then no product below is positive and nothing is kept.
    const double ref1 = side(line1, ref->x, ref->y), ref2 = side(line2, ref->x, ref->y);
    return keep_if(x, count, boxes, [&](_jbox *k) {
        const long ports = inlet ? jbox_numinlets(k) : jbox_numoutlets(k);
        for (long n = 0; n < ports; n++) {
            // The box with the inlet comes first, then the one with the outlet, then the outlet's
            // number and the inlet's. When inlets are sought index is an outlet of b, otherwise an
            // inlet of b.
            const bool joins = inlet ? jbox_outletcanconnecttoinlet(k, b, index, n)
                                     : jbox_outletcanconnecttoinlet(b, k, n, index);
            double cx, cy;
            // The link test runs first, so centres are computed just for ports that could be
            // joined. A positive product means the centre and the reference point lie on the same
            // side.
            if (joins && port_centre(k, view, n, !inlet, &cx, &cy) &&
                side(line1, cx, cy) * ref1 > 0 && side(line2, cx, cy) * ref2 > 0)
                return true;
        }
        return false;
    });
}

long jpatcher_hasconnectableinletbetweenlines(_jpatcher *x, object *view, _jbox *b, long index,
                                              _jpoint *ref, _jpoint *line1, _jpoint *line2,
                                              long *count, atom *boxes)
{
    return jpatcher_hasconnectableiobetweenlines(x, view, b, index, ref, line1, line2, 1, count,
                                                 boxes);
}

long jpatcher_hasconnectableoutletbetweenlines(_jpatcher *x, object *view, _jbox *b,
                                               long index, _jpoint *ref, _jpoint *line1,
                                               _jpoint *line2, long *count, atom *boxes)
{
    return jpatcher_hasconnectableiobetweenlines(x, view, b, index, ref, line1, line2, 0, count,
                                                 boxes);
}

long jpatcher_understands(_jpatcher *x, symbol *selector, long *count, atom *boxes)
{
    if (!x || !selector || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes,
                   [&](_jbox *b) { return my_object_getmethod(b, selector) != nullptr; });
}

// Tests against the mark level that is current, without taking one. The caller must have pushed
// and set that mark before the call and pop it afterwards.
long jpatcher_excludemarkedboxes(_jpatcher *x, long *count, atom *boxes)
{
    if (!x || !count || !boxes)
        return 0;
    return keep_if(x, count, boxes, [&](_jbox *b) { return !jpatcher_box_checktemp(x, b); });
}

long jpatcher_excludeboxes(_jpatcher *x, long excount, atom *excluded, long *count,
                           atom *boxes)
{
    if (!x || !count || !boxes || (excount && !excluded))
        return -1;
    // The mark has to live until keep_if has returned, as its test reads the bit. With excount 0
    // the excluded array may be null and nothing is marked.
    TempMark mark(x, excount, excluded);
    return keep_if(x, count, boxes, [&](_jbox *b) { return !mark.has(b); });
}

// Keeps the boxes whose attribute compares with the given values: op 0 tests equality, -1 less
// than, 1 not less than. negate turns the result around.
long jpatcher_queryattr(_jpatcher *x, symbol *attr, long op, long negate, long valuecount,
                        atom *values, long *count, atom *boxes)
{
    if (!x || !attr || !valuecount || !values || !count || !boxes)
        return -1;
    return keep_if(x, count, boxes, [&](_jbox *b) {
        // A box without the attribute drops out whether or not the test is negated.
        if (!object_attr_get(&b->b_ob, attr))
            return false;
        // Starting from a null pointer lets the attribute's getter allocate the array, so it has
        // to be freed here after the test.
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(b, attr, &ac, &av) != 0)
            return false;
        long neg = negate ? 1 : 0;
        bool test = false;
        if (op == 0) {
            // Lists are equal when they have the same length and each pair of atoms matches; the
            // loop stops at the first pair that doesn't.
            test = ac == valuecount;
            for (long i = 0; test && i < ac; i++)
                test = atoms_equal(av[i], values[i]);
        } else if (op == -1 || op == 1) {
            // "Greater or equal" is the opposite of "less": for the value 5 against 3, less is
            // false and turning it around gives true. Together with negate it becomes "less"
            // again.
            if (op == 1)
                neg = !neg;
            test = ac == valuecount && ordered_less(x, ac, av, values);
            if (ac != valuecount)
                test = false;
        } else {
            object_error(&x->p_ob, "jpatcher_queryattr: unknown attr_op");
        }
        if (av)
            sysmem_freeptr(av);
        // Two booleans that differ mean the box passes: a true test without negation, or a false
        // one with it.
        return test != (neg != 0);
    });
}

/* -------------------------------------------------------- cord queries */

long jpatcher_getfullyconnectedlines(_jpatcher *x, long count, atom *boxes, long *outcount,
                                     atom **out)
{
    return line_query(x, count, boxes, outcount, out, [](bool s, bool d) { return s && d; });
}

long jpatcher_getinletlines(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out)
{
    return line_query(x, count, boxes, outcount, out, [](bool, bool d) { return d; });
}

long jpatcher_getoutletlines(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out)
{
    return line_query(x, count, boxes, outcount, out, [](bool s, bool) { return s; });
}

// Saves the cords at a box as dictionaries, so they can be rebuilt after the box is gone. The
// caller owns the dictionaries and the array that holds them.
long jpatcher_baglines(_jpatcher *x, _jbox *b, long *outcount, atom **out)
{
    if (!outcount || !out)
        return -1;
    *outcount = 0;
    *out = nullptr;
    if (!x || !b)
        return 0;
    std::vector<_dictionary *> bag;
    for (_jpatchline *l : list_lines(x)) {
        // A cord that leaves or enters the box counts. One that joins the box to itself is taken
        // once, since the walk meets each cord once.
        if (l->l_box1 != b && l->l_box2 != b)
            continue;
        _dictionary *line = dictionary_new();
        // A cord that can't be written is left out and the others are still saved.
        if (jpatchline_appendtodictionary(l, line) != 0) {
            object_free(line);
            continue;
        }
        _dictionary *d = dictionary_new();
        // The outer dictionary takes over the inner one. That is why the cleanup below, when the
        // array can't be allocated, frees just the outer ones.
        dictionary_appenddictionary(d, gensym("patchline"), &line->ob);
        dictionary_readonly(d, 1);
        bag.push_back(d);
    }
    if (bag.empty())
        return 0;
    *out = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom) * bag.size())));
    if (!*out) {
        for (_dictionary *d : bag)
            object_free(d);
        return -1;
    }
    for (size_t i = 0; i < bag.size(); i++)
        atom_setobj(*out + i, bag[i]);
    *outcount = static_cast<long>(bag.size());
    return 0;
}

// Makes a cord from each object atom, one at a time, and passes over the others. The answer is 0
// even when a single cord couldn't be made, since its result isn't looked at.
long jpatcher_restorelines(_jpatcher *x, long count, atom *dicts)
{
    if (!x || !count || !dicts)
        return -1;
    for (long i = 0; i < count; i++)
        if (dicts[i].type == A_OBJ && dicts[i].value.obj)
            jpatcher_newpatchline(x, nullptr, 1, dicts + i, nullptr);
    return 0;
}

// Gives the boxes that can be reached downstream from the set, with the set itself included. Box
// order in the result is that of the patcher and not the order of discovery.
long jpatcher_findconnected(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out)
{
    if (!x || !outcount || !out)
        return -1;
    *outcount = 0;
    *out = nullptr;
    if (!x->p_lines)
        return 0;
    // One pass over the cords builds the downstream buckets, so the walk is
    // linear in boxes plus cords however long the chains are.
    std::unordered_map<_jbox *, std::vector<_jbox *>> downstream;
    for (_jpatchline *l : list_lines(x))
        if (l->l_box1 && l->l_box2)
            downstream[l->l_box1].push_back(l->l_box2);
    std::vector<_jbox *> result;
    {
        // The mark also records what has been visited, so loops end. With A to B, B to C and C
        // back to A, starting from A marks B and C, finds A marked already and stops.
        TempMark mark(x, count, boxes);
        std::vector<_jbox *> stack;
        // A box named twice is stacked twice, which does no harm: the second time its neighbours
        // are marked already.
        for (long i = 0; boxes && i < count; i++)
            if (_jbox *b = jpatcher_boxfromatom(x, boxes + i))
                stack.push_back(b);
        while (!stack.empty()) {
            _jbox *b = stack.back();
            stack.pop_back();
            auto it = downstream.find(b);
            if (it == downstream.end())
                continue;
            for (_jbox *d : it->second)
                if (!mark.has(d)) {
                    // Marked when stacked and not when taken off, so a box with many cords into it
                    // is stacked here just once.
                    jpatcher_box_settemp(x, d, 1);
                    stack.push_back(d);
                }
        }
        for (_jbox *b : list_boxes(x))
            if (mark.has(b))
                result.push_back(b);
    }
    if (result.empty())
        return 0;
    *out = new_box_array(result);
    if (!*out)
        return -1;
    *outcount = static_cast<long>(result.size());
    return 0;
}

/* --------------------------------------------------------- hit testing */

long jpatcher_hittest(_jpatcher *x, object *view, long *hit, _jbox **box, long *index,
                      double px, double py)
{
    // The outputs are cleared before the arguments are checked, so after a failure they don't hold
    // values of an earlier call.
    if (hit)
        *hit = 0;
    if (box)
        *box = nullptr;
    if (index)
        *index = 0;
    if (!x || !view)
        return -1;
    symbol *which = rect_name(view);
    // pos counts boxes in walk order from 1, so a larger one lies nearer the top. dist is squared
    // and is 0 for a box that holds the point.
    struct Candidate {
        _jbox *box;
        size_t pos;
        bool inside;
        double dist;
    };
    // Candidates within reach of their own hit test, to be asked in order;
    // each box out of reach would answer a miss.
    std::vector<Candidate> cands;
    // Hidden boxes and those that ignore clicks are passed over, and so are background boxes while
    // the background is locked.
    auto clickable = [x](_jbox *b) {
        return !(b->b_hidden || b->b_ignoreclick || (x->p_bglocked && b->b_background));
    };
    // Of the boxes out of reach only the one asked last matters: the
    // farthest, the later in the list of equals. With want_clickable unset
    // their flags are not read (on a large patcher the time goes to reading
    // the boxes).
    const jpatcher_index::BoxVector *positions = kiv_patcher::box_positions(x);
    // The rectangle is the record's own field (what jbox_getrect reads),
    // chosen once rather than by name for every box.
    const bool presentation = which == sym_presentation();
    // The first walk collects the candidates and finds the farthest other box. A second walk must
    // not collect, or the candidates would be listed twice.
    auto walk = [&](bool collect, bool want_clickable) {
        // The distance starts at -1 so that the first box out of reach is taken whatever its
        // distance.
        Candidate last{nullptr, 0, false, -1};
        size_t i = 0;
        auto visit = [&](_jbox *b) {
            i++;
            const _jrect &r = presentation ? b->b_presentation_rect : b->b_patching_rect;
            const bool in = contains(r, px, py);
            const double d = in ? 0 : sqdist(r, px, py);
            // The limit applies to the squared distance, so boxes 100000 units away or more aren't
            // considered at all.
            if (!in && d >= kFar)
                return;
            // The reach is squared to match d. A box beyond it costs no hit test and is remembered
            // just when it is at least as far as the last; equality lets the later one win.
            if (!in && d > kHitReach * kHitReach) {
                if (d >= last.dist && (!want_clickable || clickable(b)))
                    last = {b, i, false, d};
            } else if (collect && clickable(b)) {
                cands.push_back({b, i, in, d});
            }
        };
        if (positions) {
            // The boxes in list order from the patcher's array: their
            // records load side by side, where a walk of the list reads one
            // element after the other, a miss each in a large patcher.
            // Nothing called here links or unlinks a box.
            _jbox *const *v = positions->data();
            // The array runs opposite to the list, so it is read from its end. The test comes
            // before the decrement because an unsigned index can't go below 0.
            for (size_t k = positions->size(); k-- > 0;) {
                // Without this test the index would wrap around for the last boxes of the walk.
                if (k >= kPrefetchAhead) {
                    _jbox *ahead = v[k - kPrefetchAhead];
                    __builtin_prefetch(presentation ? &ahead->b_presentation_rect
                                                    : &ahead->b_patching_rect);
                }
                visit(v[k]);
            }
        } else {
            // Without the array the list itself is walked. Marked or empty elements are skipped,
            // as they don't stand for a live box.
            for (linklistelem *e = x->p_boxes ? x->p_boxes->head : nullptr; e; e = e->next)
                if (e->thing && !e->marked)
                    visit(static_cast<_jbox *>(e->thing));
        }
        return last.box;
    };
    _jbox *farthest = walk(true, false);
    // Rarely: the farthest box is not clickable, and a second walk finds
    // the farthest that is.
    if (farthest && !clickable(farthest))
        farthest = walk(false, true);
    // Boxes holding the point, topmost (last in the list) first; then the
    // others nearest first, the earlier in the list winning a tie.
    std::sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) {
        // Boxes with the point inside go before the rest. Of two such boxes at positions 3 and 7
        // the one at 7 is asked first; of two outside at squared distances 4 and 9 the one at 4
        // is.
        if (a.inside != b.inside)
            return a.inside;
        if (a.inside)
            return a.pos > b.pos;
        if (a.dist != b.dist)
            return a.dist < b.dist;
        return a.pos < b.pos;
    });
    // The outputs are written for each box asked, even on a miss, so after a run of misses they
    // name the last one asked. The first answer other than nothing ends the search.
    for (const Candidate &c : cands) {
        long code = 0, port = 0;
        jbox_hittest(c.box, view, 0, &code, &port, px, py);
        if (box)
            *box = c.box;
        if (hit)
            *hit = code;
        if (index)
            *index = port;
        if (code != JBOX_HIT_NOTHING)
            return 0;
    }
    // Nothing was hit. Had the boxes out of reach been asked too, the farthest would have come
    // last and left its name in the outputs, so it is put there with the code for a miss.
    if (farthest) {
        if (box)
            *box = farthest;
        if (hit)
            *hit = JBOX_HIT_NOTHING;
        if (index)
            *index = 0;
    }
    return 0;
}

// Finds the smallest rectangle around the boxes of a set and, outside presentation, the cords
// between them. Boxes and cords the view doesn't show are left out.
long jpatcher_boxspan(_jpatcher *x, object *view, long count, atom *boxes, _jrect *r)
{
    if (!x || !r)
        return -1;
    // The view asks for the span of every box (count 0) on each zoom and
    // each change of its canvas: those are read from the patcher's array
    // of boxes, where a copy of the list would read one element after the
    // other. Nothing called below links or unlinks a box.
    const jpatcher_index::BoxVector *all =
        count == 0 ? kiv_patcher::box_positions(x) : nullptr;
    // Filled when a set was given or the patcher has no array. Below, set and size hide which of
    // the two sources is in use.
    std::vector<_jbox *> picked;
    if (!all)
        picked = set_boxes(x, count, boxes, true);
    _jbox *const *set = all ? all->data() : picked.data();
    const size_t size = all ? all->size() : picked.size();
    symbol *which = rect_name(view);
    // The edges start inside out, so the first rectangle replaces all four. If none comes, left
    // stays greater than right, which is how an empty span is told apart.
    double left = kFar, top = kFar, right = -kFar, bottom = -kFar;
    auto widen = [&](const _jrect &q) {
        left = std::min(left, q.x);
        top = std::min(top, q.y);
        right = std::max(right, q.x + q.width);
        bottom = std::max(bottom, q.y + q.height);
    };
    // jbox_hiddenforview's test with the view's two flags read once, not
    // once per box.
    const bool locked = view_locked(view), presentation = view_presentation(view);
    for (size_t i = 0; i < size; i++) {
        _jbox *b = set[i];
        // A hidden box is left out just while the view is locked, and a box outside presentation
        // just while the view presents. Without a view no box is skipped.
        if (view && ((b->b_hidden && locked) || (!b->b_presentation && presentation)))
            continue;
        _jrect q;
        if (rect_of(b, which, &q))
            widen(q);
    }
    if (left > right) {
        left = top = right = bottom = 0;
    }
    // Cords are drawn in the patching view, so they take no part in a presentation span.
    if (!presentation && size > 0) {
        std::vector<_jpatchline *> lines;
        if (all) {
            // The cords between two boxes of the patcher, as
            // jpatcher_getfullyconnectedlines finds them for every box; a
            // mark of its own set on every box needs no clearing first.
            struct Level {
                _jpatcher *x;
                explicit Level(_jpatcher *p) : x(p) { jpatcher_box_pushtemp(x); }
                ~Level() { jpatcher_box_poptemp(x); }
                bool has(_jbox *b) const { return b && jpatcher_box_checktemp(x, b) != 0; }
            } mark(x);
            // Every box is marked, so whatever the bit held before is overwritten. A cord then
            // passes when both its ends are boxes of this patcher.
            for (_jbox *b : *all)
                jpatcher_box_settemp(x, b, 1);
            // The linked cords from the index's table, whose slots lie side
            // by side, rather than from the list; their order does not
            // change the span.
            lines.reserve(x->p_index->linenodes.size());
            x->p_index->linenodes.for_each([&](_jpatchline *l, linklistelem *) {
                if (mark.has(l->l_box1) && mark.has(l->l_box2))
                    lines.push_back(l);
            });
        } else {
            // The query takes atoms, so the set is wrapped in them. Its result array is this
            // function's to free once the cords are copied out.
            std::vector<atom> av(size);
            for (size_t i = 0; i < size; i++)
                atom_setobj(&av[i], set[i]);
            long n = 0;
            atom *found = nullptr;
            jpatcher_getfullyconnectedlines(x, static_cast<long>(av.size()), av.data(), &n, &found);
            for (long i = 0; i < n; i++)
                lines.push_back(static_cast<_jpatchline *>(atom_getobj(found + i)));
            if (found)
                sysmem_freeptr(found);
        }
        for (_jpatchline *l : lines) {
            // As with boxes, what is hidden still counts while the view is unlocked, because it
            // can be seen and edited there.
            if (locked && l->l_hidden)
                continue;
            _jrect q;
            // A cord can bend out beyond the boxes it joins, so its own bounds are needed.
            if (jpatchline_getbounds(l, &q) == 0)
                widen(q);
        }
    }
    // Edges become origin and size. Boxes at 10, 10 of 50 by 20 and at 100, 40 of 60 by 20 give
    // left 10, top 10, right 160 and bottom 60, hence 150 by 50.
    r->x = left;
    r->y = top;
    r->width = right - left;
    r->height = bottom - top;
    return 0;
}

// Finds the port closest to a point. With a source box just the ports that could be joined to its
// port index count; without one any port of the set does.
long jpatcher_nearestconnectableio(_jpatcher *x, object *view, _jbox *src, long index,
                                   long outlets, long inlets, double px, double py, long count,
                                   atom *boxes, _jbox **box, long *portindex, long *isinlet)
{
    if (box)
        *box = nullptr;
    // -1 tells that no port was found. isinlet isn't preset: it is written just together with a
    // find, so it may be read only after the port index has been checked.
    if (portindex)
        *portindex = -1;
    if (!x || !boxes)
        return -1;
    // Distances are squared here as well, so ports 100000 units away or more aren't found.
    double best = kFar;
    auto consider = [&](_jbox *b, long n, bool outlet) {
        double cx, cy;
        if (!port_centre(b, view, n, outlet, &cx, &cy))
            return;
        const double d = (cx - px) * (cx - px) + (cy - py) * (cy - py);
        // The strict test lets the first of equal ports win: the earlier box in the set, and
        // within one box an outlet before an inlet.
        if (d < best) {
            best = d;
            if (box)
                *box = b;
            if (portindex)
                *portindex = n;
            if (isinlet)
                *isinlet = outlet ? 0 : 1;
        }
    };
    // A count of 0 means no boxes here, not the whole patcher.
    for (_jbox *b : set_boxes(x, count, boxes, false)) {
        if (b == src)
            continue;
        // When outlets are sought index is an inlet of the source box; in the loop for inlets it
        // is one of its outlets.
        if (outlets)
            for (long n = 0, m = jbox_numoutlets(b); n < m; n++)
                if (!src || jbox_outletcanconnecttoinlet(src, b, n, index))
                    consider(b, n, true);
        if (inlets)
            for (long n = 0, m = jbox_numinlets(b); n < m; n++)
                if (!src || jbox_outletcanconnecttoinlet(b, src, index, n))
                    consider(b, n, false);
    }
    return 0;
}

long jpatcher_nearestinlet(_jpatcher *x, object *view, long count, atom *boxes, _jbox **box,
                           long *index, double px, double py)
{
    // No source box, so no link test is made, and of the two port kinds just inlets are asked for.
    return jpatcher_nearestconnectableio(x, view, nullptr, 0, 0, 1, px, py, count, boxes, box,
                                         index, nullptr);
}

long jpatcher_nearestoutlet(_jpatcher *x, object *view, long count, atom *boxes, _jbox **box,
                            long *index, double px, double py)
{
    return jpatcher_nearestconnectableio(x, view, nullptr, 0, 1, 0, px, py, count, boxes, box,
                                         index, nullptr);
}

// Collects up to n boxes that lie closest below the given one's bottom edge or around it. They
// come in the order the slots were filled, not sorted by distance.
long jpatcher_getneighbors(_jpatcher *x, _jbox *b, long flags, long n, symbol **excluded,
                           long *outcount, atom **out)
{
    if (!x || !b || !outcount || !out)
        return -1;
    *outcount = 0;
    *out = nullptr;
    if (n <= 0)
        return 0;
    const _jrect &g = b->b_patching_rect;
    // The distance runs from the middle of this box's bottom edge to the middle of the other's top
    // edge, where a cord would go.
    const double rx = g.x + g.width * 0.5, ry = g.y + g.height;
    std::vector<_jbox *> slots;
    std::vector<double> dists;
    for (_jbox *k : list_boxes(x)) {
        if (k == b)
            continue;
        // Boxes without inlets can't take a cord and are left out unless bit 0 of flags is set.
        if (!(flags & 1) && jbox_numinlets(k) == 0)
            continue;
        bool skip = false;
        // No count is passed for the excluded class names, so the array has to carry an end mark;
        // a null entry ends it.
        for (symbol **e = excluded; e && *e && *e != gensym(""); e++)
            if (object_classname(k) == *e)
                skip = true;
        if (skip)
            continue;
        const _jrect &r = k->b_patching_rect;
        // The sum of the two offsets, not the straight line. From 130, 120 to a box at 150, 160
        // that is 40 wide, the top middle is 170, 160 and the distance 40 + 40 = 80.
        const double d = std::fabs(r.y - ry) + std::fabs(r.x + r.width * 0.5 - rx);
        // The first n boxes are taken whatever their distance; from then on a box has to push
        // another one out.
        if (static_cast<long>(slots.size()) < n) {
            slots.push_back(k);
            dists.push_back(d);
            continue;
        }
        // The size stands for "none found". Of the slots farther than d the farthest is replaced:
        // with 30 and 80 held, a box at 50 takes the place of 80 and one at 90 changes nothing.
        size_t worst = dists.size();
        for (size_t i = 0; i < dists.size(); i++)
            if (dists[i] > d && (worst == dists.size() || dists[i] > dists[worst]))
                worst = i;
        if (worst < dists.size()) {
            slots[worst] = k;
            dists[worst] = d;
        }
    }
    if (slots.empty())
        return 0;
    *out = new_box_array(slots);
    if (!*out)
        return -1;
    *outcount = static_cast<long>(slots.size());
    return 0;
}

// Finds the box an arrow key would move to. The return value is 0 in all cases; a null result
// tells that there is none.
long jpatcher_findnextbox(_jpatcher *x, object *view, _jbox *b, long direction, long count,
                          atom *boxes, _jbox **result)
{
    if (result)
        *result = nullptr;
    if (!x || !b || !result)
        return 0;
    symbol *which = rect_name(view);
    _jrect g;
    if (!rect_of(b, which, &g))
        return 0;
    _jbox *best = nullptr;
    double bestd = 0;
    bool bestoverlap = false;
    for (_jbox *k : set_boxes(x, count, boxes, true)) {
        if (k == b)
            continue;
        _jrect r;
        if (!rect_of(k, which, &r))
            continue;
        const double gl = g.x, gr = g.x + g.width, gt = g.y, gb = g.y + g.height;
        const double kl = r.x, kr = r.x + r.width, kt = r.y, kb = r.y + r.height;
        double d = 0;
        bool overlap = false;
        // Two ranges meet when either end of the second lies in the first or when the second
        // covers it. Ranges that just touch count as meeting.
        auto spans = [](double a0, double a1, double b0, double b1) {
            return (b0 >= a0 && b0 <= a1) || (b1 >= a0 && b1 <= a1) || (b0 <= a0 && b1 >= a1);
        };
        switch (direction) {
        case JPATCHER_DIR_UP:
            // The gap between the facing edges, or, when the boxes overlap, the offset of their
            // top edges. With this box's top at 100, one from 60 to 90 gives 10 and one from 80 to
            // 110 gives 20. The other directions follow the same plan.
            d = gt - kb < 0 ? gt - kt : gt - kb;
            overlap = spans(gl, gr, kl, kr);
            break;
        case JPATCHER_DIR_DOWN:
            d = kt - gb < 0 ? kb - gb : kt - gb;
            overlap = spans(gl, gr, kl, kr);
            break;
        case JPATCHER_DIR_LEFT:
            d = gl - kr < 0 ? gl - kl : gl - kr;
            overlap = spans(gt, gb, kt, kb);
            break;
        case JPATCHER_DIR_RIGHT:
            d = kl - gr < 0 ? kr - gr : kl - gr;
            overlap = spans(gt, gb, kt, kb);
            break;
        default:
            // An unknown direction ends the search with the result still null.
            return 0;
        }
        // Zero or less means the box doesn't lie in the direction asked for.
        if (d <= 0)
            continue;
        // A box in line with this one beats any that is off to the side, however near: in line at
        // 200 wins over aside at 20. Among equals of that kind the nearer wins, and at the same
        // distance the later in the set.
        if (!best || (overlap && !bestoverlap) || (overlap == bestoverlap && d <= bestd)) {
            best = k;
            bestd = d;
            bestoverlap = overlap;
        }
    }
    *result = best;
    return 0;
}

/* ------------------------------------------------------------- sorting */

long jpatcher_sortboxes(_jpatcher *x, long count, atom *boxes, jbox_cmpfn cmp)
{
    if (!x || !boxes || !cmp)
        return -1;
    // A shorter array is left exactly as it is, whatever its atom holds.
    if (count < 2)
        return 0;
    // Just object atoms take part and they are taken to be boxes. A moniker isn't resolved here
    // and drops out.
    std::vector<_jbox *> list;
    for (long i = 0; i < count; i++)
        if (boxes[i].type == A_OBJ && boxes[i].value.obj)
            list.push_back(reinterpret_cast<_jbox *>(boxes[i].value.obj));
    merge_sort(list, cmp);
    // The array keeps its length: places left over by dropped atoms are filled with null objects
    // at the end. Three atoms with one symbol among them become two boxes and a null.
    for (long i = 0; i < count; i++)
        atom_setobj(boxes + i, static_cast<size_t>(i) < list.size() ? list[i] : nullptr);
    return 0;
}

// The operators are chosen for merge_sort. <= keeps boxes at the same position in their order,
// while > reverses them, so sorting right to left gives exactly the left-to-right result read
// backwards. A null box answers 0.
#define KIV_CMP(name, field, axis, op)                                                          \
    long name(_jbox *a, _jbox *b) { return a && b && (a->field.axis op b->field.axis); }
KIV_CMP(jbox_cmpfn_patching_rect_leftright, b_patching_rect, x, <=)
KIV_CMP(jbox_cmpfn_patching_rect_rightleft, b_patching_rect, x, >)
KIV_CMP(jbox_cmpfn_presentation_rect_leftright, b_presentation_rect, x, <=)
KIV_CMP(jbox_cmpfn_presentation_rect_rightleft, b_presentation_rect, x, >)
KIV_CMP(jbox_cmpfn_patching_rect_topbottom, b_patching_rect, y, <=)
KIV_CMP(jbox_cmpfn_patching_rect_bottomtop, b_patching_rect, y, >)
KIV_CMP(jbox_cmpfn_presentation_rect_topbottom, b_presentation_rect, y, <=)
KIV_CMP(jbox_cmpfn_presentation_rect_bottomtop, b_presentation_rect, y, >)
#undef KIV_CMP

long jpatcher_sortboxes_byxpos_sym(_jpatcher *x, symbol *which, long lefttoright, long count,
                                   atom *boxes)
{
    // Any name but "patching_rect", null included, selects the presentation rectangle.
    const bool patching = which == sym_patching();
    jbox_cmpfn cmp = patching ? (lefttoright ? jbox_cmpfn_patching_rect_leftright
                                             : jbox_cmpfn_patching_rect_rightleft)
                              : (lefttoright ? jbox_cmpfn_presentation_rect_leftright
                                             : jbox_cmpfn_presentation_rect_rightleft);
    return jpatcher_sortboxes(x, count, boxes, cmp);
}

long jpatcher_sortboxes_byypos_sym(_jpatcher *x, symbol *which, long toptobottom, long count,
                                   atom *boxes)
{
    const bool patching = which == sym_patching();
    jbox_cmpfn cmp = patching ? (toptobottom ? jbox_cmpfn_patching_rect_topbottom
                                             : jbox_cmpfn_patching_rect_bottomtop)
                              : (toptobottom ? jbox_cmpfn_presentation_rect_topbottom
                                             : jbox_cmpfn_presentation_rect_bottomtop);
    return jpatcher_sortboxes(x, count, boxes, cmp);
}

// Puts a set into the patcher's box order, or the opposite one when reverse is set, which brings
// the topmost box to the front.
long jpatcher_sortboxes_byzorder(_jpatcher *x, long reverse, long count, atom *boxes)
{
    if (!x || !boxes)
        return -1;
    if (count < 2)
        return 0;
    std::vector<_jbox *> ordered;
    {
        // Sorting by marking needs one walk of the box list and no comparisons. A box named twice
        // has one mark and comes out once, so the array may end in null objects.
        TempMark mark(x, count, boxes);
        std::vector<_jbox *> all = list_boxes(x);
        if (reverse)
            std::reverse(all.begin(), all.end());
        for (_jbox *b : all)
            if (mark.has(b))
                ordered.push_back(b);
    }
    for (long i = 0; i < count; i++)
        atom_setobj(boxes + i, static_cast<size_t>(i) < ordered.size() ? ordered[i] : nullptr);
    return 0;
}

// The leftmost of the cord's two ends; bends aren't looked at. The zeros stand in for an end that
// can't be had.
static double line_minx(_jpatchline *l)
{
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    return std::min(sx, ex);
}

long jpatcher_sortlines_cmpfun(_jpatchline *a, _jpatchline *b)
{
    // Non-zero when a starts strictly left of b, which sorts from left to right. Equal cords
    // answer 0, so merge_sort takes the right one first and reverses them.
    return line_minx(b) > line_minx(a);
}

long jpatcher_sortlines(_jpatcher *, long count, atom *cords)
{
    if (!cords || count < 2)
        return 0;
    std::vector<_jpatchline *> list;
    // Nothing is filtered out here, so each atom has to hold a cord: the comparison uses it
    // without a test.
    for (long i = 0; i < count; i++)
        list.push_back(static_cast<_jpatchline *>(atom_getobj(cords + i)));
    merge_sort(list, jpatcher_sortlines_cmpfun);
    for (long i = 0; i < count; i++)
        atom_setobj(cords + i, list[i]);
    return 0;
}

// Non-zero when a goes before b or is equal to it, the form merge_sort needs to keep equal strings
// in order. Neither string may be null.
long jpatcher_string_cmpfn(const char *a, const char *b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    const size_t n = std::min(la, lb);
    for (size_t i = 0; i < n; i++) {
        // Bytes are compared as signed values whatever the platform's plain char is. A byte of
        // 0x80 or above is then negative and sorts before the ASCII letters.
        const auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    // With one string the start of the other, the shorter goes first: "ab" before "abc".
    return la <= lb;
}

/* ------------------------------------------------------------ snapping */

void jpatcher_snappointtogrid(_jpatcher *x, double *px, double *py)
{
    if (!x)
        return;
    auto snap = [](double v, double g) {
        // A grid of 0 or less leaves the value alone; fmod by 0 would give no number.
        if (g <= 0)
            return v;
        // Half a step is added away from zero and the remainder cut off, which rounds to the
        // nearest line. With a grid of 15, 22 becomes 29.5 and then 15, and 23 becomes 30.5 and
        // then 30. fmod keeps the sign, so -23 gives -30 in the same way.
        const double t = v > 0 ? v + g / 2 : v - g / 2;
        return t - std::fmod(t, g);
    };
    if (px)
        *px = snap(*px, x->p_gridsize.x);
    if (py)
        *py = snap(*py, x->p_gridsize.y);
}

// The same in-place filter as keep_if, for a test given as a function pointer with its data.
long jpatcher_apply_selector(_jpatcher *x, jpatcher_selector test, void *data, long *count,
                             atom *boxes)
{
    if (!test || !count || !boxes)
        return -1;
    long kept = 0;
    for (long i = 0; i < *count; i++) {
        // Without a patcher monikers can't be resolved, so the atoms are then taken to hold the
        // boxes themselves.
        auto *b = x ? jpatcher_boxfromatom(x, boxes + i)
                    : static_cast<_jbox *>(atom_getobj(boxes + i));
        if (b && test(b, data))
            boxes[kept++] = boxes[i];
    }
    *count = kept;
    return 0;
}

static long edge_near(_jbox *b, void *data, long kind)
{
    auto *t = static_cast<_jpatcher_edgetest *>(data);
    _jrect r;
    if (!t || !rect_of(b, t->which, &r))
        return 0;
    double edge = 0, v = 0;
    // Left, right and the horizontal centre are compared with the point's x, the others with its
    // y. JPATCHER_EDGE_VCENTER is the middle of the height and so a y value.
    switch (kind) {
    case JPATCHER_EDGE_LEFT: edge = r.x; v = t->x; break;
    case JPATCHER_EDGE_TOP: edge = r.y; v = t->y; break;
    case JPATCHER_EDGE_RIGHT: edge = r.x + r.width; v = t->x; break;
    case JPATCHER_EDGE_BOTTOM: edge = r.y + r.height; v = t->y; break;
    case JPATCHER_EDGE_VCENTER: edge = r.y + r.height * 0.5; v = t->y; break;
    case JPATCHER_EDGE_HCENTER: edge = r.x + r.width * 0.5; v = t->x; break;
    default: return 0;
    }
    // Both limits count as near: with the value 100 and a tolerance of 5, edges from 95 to 105
    // pass.
    return !(edge > v + t->tolerance) && !(edge < v - t->tolerance);
}

// The numbers 1 to 6 in these selectors must agree with the edge constants in the switch above and
// with the positions in the table of jpatcher_snappointtoobject.
long jpatcher_leftedgeisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 1); }
long jpatcher_topedgeisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 2); }
long jpatcher_rightedgeisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 3); }
long jpatcher_bottomedgeisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 4); }
long jpatcher_vcenterisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 5); }
long jpatcher_hcenterisnearto_selector(_jbox *b, void *d) { return edge_near(b, d, 6); }

// Prefers the topmost box that holds the point and falls back on the nearest one. Boxes 100000
// units away or more aren't found, and then the result is null.
long jpatcher_nearestbox(_jpatcher *x, object *view, long count, atom *boxes, _jbox **result,
                         double px, double py)
{
    if (!x || !boxes || !result)
        return -1;
    *result = nullptr;
    symbol *which = rect_name(view);
    // The boxes holding the point are gathered in a separate array, because the sort rewrites its
    // atoms and the caller's set has to stay as it is.
    std::vector<atom> inside;
    for (long i = 0; i < count; i++) {
        _jbox *b = jpatcher_boxfromatom(x, boxes + i);
        _jrect r;
        if (b && rect_of(b, which, &r) && contains(r, px, py)) {
            inside.emplace_back();
            atom_setobj(&inside.back(), b);
        }
    }
    if (!inside.empty()) {
        // Topmost is the end of the box list.
        jpatcher_sortboxes_byzorder(x, 1, static_cast<long>(inside.size()), inside.data());
        *result = static_cast<_jbox *>(atom_getobj(&inside[0]));
        return 0;
    }
    double best = kFar;
    for (long i = 0; i < count; i++) {
        _jbox *b = jpatcher_boxfromatom(x, boxes + i);
        _jrect r;
        if (!b || !rect_of(b, which, &r))
            continue;
        const double d = sqdist(r, px, py);
        // The strict test lets the earlier box in the set win at the same distance.
        if (d < best) {
            best = d;
            *result = b;
        }
    }
    return 0;
}

// Moves a point onto the chosen edge or centre of a box near it. Null means nothing was near
// enough, and the point is unchanged.
_jbox *jpatcher_snappointtoobject(_jpatcher *x, object *view, double *px, double *py,
                                  long count, atom *boxes, double tolerance, long excount,
                                  atom *excluded, long edge)
{
    if (!x || !px || !py)
        return nullptr;
    std::vector<atom> cands;
    // A null array stands for the whole patcher, whatever the count says. The filters below shrink
    // this copy, so the caller's array isn't touched.
    for (_jbox *b : set_boxes(x, boxes ? count : 0, boxes, true)) {
        cands.emplace_back();
        atom_setobj(&cands.back(), b);
    }
    if (cands.empty())
        return nullptr;
    // Each filter lowers n and leaves leftover atoms behind it, so from here on n counts and not
    // the size of the vector.
    long n = static_cast<long>(cands.size());
    const bool presentation = view_presentation(view);
    symbol *which = presentation ? sym_presentation() : sym_patching();
    if (excount && excluded)
        jpatcher_excludeboxes(x, excount, excluded, &n, cands.data());
    if (view) {
        // With a view, boxes outside the visible part of the canvas don't attract the point. The
        // rectangle starts at zero in case the view has no such method.
        _jrect canvas = {0, 0, 0, 0};
        object_method(view, gensym("getvisiblecanvasrect"), &canvas);
        jpatcher_rectintersectsboxrect(x, &canvas, which, &n, cands.data());
    }
    static const jpatcher_selector tests[] = {
        nullptr, jpatcher_leftedgeisnearto_selector, jpatcher_topedgeisnearto_selector,
        jpatcher_rightedgeisnearto_selector, jpatcher_bottomedgeisnearto_selector,
        jpatcher_vcenterisnearto_selector, jpatcher_hcenterisnearto_selector};
    // The edge is used as an index into the table, whose first entry is null, so it has to be
    // checked before the lookup.
    if (edge < 1 || edge > 6)
        return nullptr;
    _jpatcher_edgetest data = {which, *px, *py, tolerance};
    jpatcher_apply_selector(x, tests[edge], &data, &n, cands.data());
    if (n == 0)
        return nullptr;
    _jbox *found = nullptr;
    // Several boxes may have an edge within the tolerance. The one nearest to the point as a whole
    // is taken, not the one with the closest edge.
    jpatcher_nearestbox(x, view, n, cands.data(), &found, *px, *py);
    _jrect r;
    if (!found || !rect_of(found, which, &r))
        return nullptr;
    // Just the coordinate across the edge changes: snapping to a left edge moves x and leaves y,
    // so the point can still slide along it.
    switch (edge) {
    case JPATCHER_EDGE_LEFT: *px = r.x; break;
    case JPATCHER_EDGE_TOP: *py = r.y; break;
    case JPATCHER_EDGE_RIGHT: *px = r.x + r.width; break;
    case JPATCHER_EDGE_BOTTOM: *py = r.y + r.height; break;
    case JPATCHER_EDGE_VCENTER: *py = r.y + r.height * 0.5; break;
    case JPATCHER_EDGE_HCENTER: *px = r.x + r.width * 0.5; break;
    default: break;
    }
    return found;
}

// Looks for a nearly vertical, straight cord at the box and reports both its ends. The caller can
// line the box up by shifting it by otherx minus boxx. A port of -1 means there is none.
long jpatcher_snapobjecttoconnection(_jpatcher *x, _jbox *b, long count, atom *moving,
                                     long skipport0, long *port, double tolerance, double *boxx,
                                     double *boxy, long *boxisdest, double *otherx,
                                     double *othery)
{
    if (!x || !b || !port)
        return -1;
    *port = -1;
    bool found = false, founddest = false;
    long foundport = -1;
    // The boxes that move along with this one. A count of 0 gives an empty set here, not the whole
    // patcher.
    std::vector<_jbox *> movers = set_boxes(x, moving ? count : 0, moving, false);
    for (_jpatchline *l : list_lines(x)) {
        const bool isdest = l->l_box2 == b;
        if (l->l_box1 != b && !isdest)
            continue;
        // An inlet number when the box is the cord's destination, otherwise an outlet number.
        const long p = static_cast<long>(isdest ? l->l_inletnum : l->l_outletnum);
        // Asking with a null array gives just the number of bends. A cord with bends has no single
        // direction to straighten, so it is passed over.
        long bends = 0;
        jpatchline_getmidpoints(l, &bends, nullptr);
        if (bends > 0 || (p == 0 && skipport0))
            continue;
        // Once a cord into the box is found, cords out of it no longer count, and a lower port
        // number doesn't replace a higher one. After inlet 1, outlet 3 is skipped, inlet 2 is
        // taken and inlet 0 is skipped.
        if (found && ((founddest && !isdest) || p < foundport))
            continue;
        _jbox *other = isdest ? l->l_box1 : l->l_box2;
        // When the other end moves too, the cord keeps its slant and gives nothing to line up
        // with.
        if (std::find(movers.begin(), movers.end(), other) != movers.end())
            continue;
        double sx, sy, ex, ey;
        if (jpatchline_getstartpoint(l, &sx, &sy) != 0 || jpatchline_getendpoint(l, &ex, &ey) != 0)
            continue;
        // y grows down the screen: a cord running downwards starts higher.
        if (!(sy < ey) || std::fabs(ex - sx) > tolerance)
            continue;
        // The outputs follow the best cord so far and are overwritten by a better one later in the
        // list. boxx and boxy are the end at this box, otherx and othery the far end.
        found = true;
        founddest = isdest;
        foundport = p;
        *port = p;
        if (boxisdest)
            *boxisdest = isdest ? 1 : 0;
        if (boxx)
            *boxx = isdest ? ex : sx;
        if (boxy)
            *boxy = isdest ? ey : sy;
        if (otherx)
            *otherx = isdest ? sx : ex;
        if (othery)
            *othery = isdest ? sy : ey;
    }
    return 0;
}

} // extern "C"

namespace {

// The message forms: direct callers wait for the answer, so off the main
// thread they are refused rather than deferred.
bool on_main_thread(const char *name)
{
    if (systhread_ismainthread())
        return true;
    post("patcher: %s needs the main thread", name);
    return false;
}

// On a refusal the outputs aren't even cleared, as the call behind doesn't run. A caller has to
// check for -1 before reading them; the same holds for the other message forms that fill outputs.
long msg_hittest(_jpatcher *x, object *view, long *hit, _jbox **box, long *index, double px,
                 double py)
{
    return on_main_thread("hittest") ? jpatcher_hittest(x, view, hit, box, index, px, py) : -1;
}

long msg_boxspan(_jpatcher *x, object *view, long count, atom *boxes, _jrect *r)
{
    return on_main_thread("boxspan") ? jpatcher_boxspan(x, view, count, boxes, r) : -1;
}

long msg_getneighbors(_jpatcher *x, _jbox *b, long flags, long n, symbol **excluded,
                      long *outcount, atom **out)
{
    return on_main_thread("getneighbors")
               ? jpatcher_getneighbors(x, b, flags, n, excluded, outcount, out)
               : -1;
}

long msg_baglines(_jpatcher *x, _jbox *b, long *outcount, atom **out)
{
    return on_main_thread("baglines") ? jpatcher_baglines(x, b, outcount, out) : -1;
}

long msg_restorelines(_jpatcher *x, long count, atom *dicts)
{
    return on_main_thread("restorelines") ? jpatcher_restorelines(x, count, dicts) : -1;
}

long msg_findconnected(_jpatcher *x, long count, atom *boxes, long *outcount, atom **out)
{
    return on_main_thread("findconnected")
               ? jpatcher_findconnected(x, count, boxes, outcount, out)
               : -1;
}

} // namespace

namespace kiv_patcher {

void declare_queries(kivclass *c)
{
    // A_CANT methods take raw C arguments, so these signatures are part of the contract with
    // callers. The versions bound here are the ones that check the thread; C callers of the plain
    // functions get no such check.
    class_addmethod(c, kiv::as_method(msg_hittest), "hittest", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_boxspan), "boxspan", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_getneighbors), "getneighbors", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_baglines), "baglines", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_restorelines), "restorelines", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_findconnected), "findconnected", A_CANT, 0);
}

} // namespace kiv_patcher
