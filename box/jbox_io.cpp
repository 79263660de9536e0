#include "box/jbox_io.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <utility>
#include <vector>

#include "box/box_internal.h"
#include "box/jbox_hit.h"
#include "kernel/attr.h"
#include "kernel/connection.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/outlet_internal.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"

using namespace kiv_box;

namespace kiv_box {

_jbox *box_of(object *o)
{
    if (!o)
        return nullptr;
    if (jbox_isbox(o))
        return reinterpret_cast<_jbox *>(o);
    // A subpatcher inlet box's kernel inlet passes to the box's outlet.
    if (kiv::is_outlet(o))
        return box_of(reinterpret_cast<outlet *>(o)->owner);
    object *box = nullptr;
    if (object_obex_lookup(o, syms().B, &box) == 0 && box && jbox_isbox(box))
        return reinterpret_cast<_jbox *>(box);
    return nullptr;
}

} // namespace kiv_box

namespace {

// The patcher's inlet geometry, or its defaults for a box without one.
struct IoGeometry {
    double target = 7.0; // inlettargetwidth
    double ratio = 0.85; // inletscaleratio
    double inset = 6.0;  // inletinset
};

IoGeometry geometry_of(_jbox *b)
{
    IoGeometry g;
    if (_jpatcher *p = patcher_of(b)) {
        g.target = p->p_inlettargetwidth;
        g.ratio = p->p_inletscaleratio;
        g.inset = p->p_inletinset;
    }
    return g;
}

// The object whose inlet and outlet records the box shows.
object *io_object(_jbox *b)
{
    return b->b_firstin ? b->b_firstin : &b->b_ob;
}

// One walk down the list: asking inlet_nth for each index walks it again
// every time, and counts are asked for each inlet a box places.
long inlet_records(_jbox *b)
{
    long n = 0;
    for (auto *in = static_cast<inlet *>(inlet_nth(io_object(b), 1)); in; in = in->next)
        n++;
    return n;
}

int16_t truncated(double x)
{
    constexpr double lo = std::numeric_limits<int16_t>::min();
    constexpr double hi = std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(std::clamp(std::trunc(x), lo, hi));
}

// The one object an inlet or outlet box's attribute holds; null when the
// box has no such attribute or it holds anything else.
object *let_object(_jbox *b, const char *name)
{
    if (!b)
        return nullptr;
    symbol *s = gensym(name);
    if (!object_attr_get(&b->b_ob, s))
        return nullptr;
    long ac = 0;
    atom *av = nullptr;
    object *o = nullptr;
    if (object_attr_getvalueof(&b->b_ob, s, &ac, &av) == 0 && ac == 1 && av &&
        atom_gettype(av) == A_OBJ)
        o = static_cast<object *>(atom_getobj(av));
    sysmem_freeptr(av);
    return o;
}

// jbox_ioplacement with the count of inlets or outlets (k) already known.
long placement(_jbox *b, long n, long k, _jrect *r, double *hotzone, long outlets)
{
    if (n < 0 || n >= k)
        return -1;
    const IoGeometry g = geometry_of(b);
    const double W = b->b_patching_rect.width;
    const double H = b->b_patching_rect.height;
    if (outlets) {
        r->height = JBOX_OUTLET_HEIGHT;
        r->y = H - JBOX_OUTLET_OFFSET - JBOX_OUTLET_HEIGHT / 2;
    } else {
        r->height = JBOX_INLET_HEIGHT;
        r->y = JBOX_INLET_OFFSET - JBOX_INLET_HEIGHT / 2;
    }
    if (hotzone)
        *hotzone = JBOX_HOTZONE;
    const double t = g.target;
    double m = g.inset + t / 2;
    double w = t;
    double c = m;
    if (k >= 2) {
        w = (W - 2 * m) * g.ratio / (k - g.ratio);
        if (w > t)
            w = t;
        if (w < 4) {
            w = 4;
            if (4.0 * k > W - 2 * m + 4)
                m = std::max(0.3 * JBOX_CORNER_SIZE, (W - 4.0 * (k - 1)) / 2);
        }
        c = m + (W - 2 * m) * n / (k - 1);
    } else if (m + t / 2 > W - 3) {
        const double e = W - 3;
        if (e - m >= 3) {
            w = 2 * (e - m);
        } else if (W - 9 > 1) {
            r->x = W - 9;
            r->width = 6;
            return 0;
        } else {
            r->x = 0.1 * W;
            r->width = std::min(0.8 * W, 6.0);
            return 0;
        }
    }
    double x = c - w / 2;
    if (x < 0)
        x = 0;
    if (n == 0 && x > g.inset) {
        x = g.inset;
        w = t;
    }
    r->x = x;
    r->width = w;
    return 0;
}

} // namespace

void kiv_box::io_install()
{
    entries().iosetup = jbox_io;
    entries().rect_changed = [](_jbox *b, symbol *) { jbox_updateinletoutletxpos(b); };
}

extern "C" {

void jbox_io(_jbox *b)
{
    if (b)
        jbox_updateinletoutletxpos(b);
}

long jbox_iosetup(_jbox *b, object *o)
{
    if (!b)
        return -1;
    if (o) {
        kivclass *c = object_class(o);
        b->b_drawfirstin = c && !c->noinlet ? 1 : 0;
    }
    jbox_io(b);
    return 0;
}

void jbox_setinlet(_jbox *b, object *o)
{
    if (!b)
        return;
    jbox_redraw(b);
    b->b_drawfirstin = 0;
    b->b_firstin = o;
    if (!o)
        return;
    if (zgetfn(o, gensym("imbed"))) {
        object_method(o, gensym("imbed"), b);
        return;
    }
    kivclass *c = object_class(o);
    b->b_drawfirstin = c && !c->noinlet ? 1 : 0;
    jbox_io(b);
}

long jbox_inlet(_jbox *b, inlet *in)
{
    if (!b)
        return -1;
    jbox_io(b);
    return jbox_moveinlet(b, in);
}

long jbox_outlet(_jbox *b, outlet *out)
{
    if (!b)
        return -1;
    jbox_io(b);
    return jbox_moveoutlet(b, out);
}

long jinlet_get_inlet(_jbox *b, inlet **in)
{
    object *o = let_object(b, "inlet");
    if (!o || !in)
        return -1;
    *in = reinterpret_cast<inlet *>(o);
    return 0;
}

long joutlet_get_outlet(_jbox *b, outlet **out)
{
    object *o = let_object(b, "outlet");
    if (!o || !out)
        return -1;
    *out = reinterpret_cast<outlet *>(o);
    return 0;
}

long jbox_numinlets(_jbox *b)
{
    if (!b)
        return 0;
    return (b->b_drawfirstin ? 1 : 0) + inlet_records(b);
}

long jbox_numoutlets(_jbox *b)
{
    return b ? outlet_count(io_object(b)) : 0;
}

void *jbox_getinlet(_jbox *b, long n)
{
    if (!b || n < 0)
        return nullptr;
    object *o = io_object(b);
    if (b->b_drawfirstin)
        return n == 0 ? o : inlet_nth(o, n);
    // A cord read from a file may name any number: the last one has no
    // inlet after it to count to.
    if (n == std::numeric_limits<long>::max())
        return nullptr;
    return inlet_nth(o, n + 1);
}

void *jbox_getoutlet(_jbox *b, long n)
{
    return b && n >= 0 ? outlet_nth(io_object(b), n) : nullptr;
}

long jbox_ioplacement(_jbox *b, object *, long n, _jrect *r, double *hotzone, long outlets)
{
    if (!b || !r)
        return -1;
    return placement(b, n, outlets ? jbox_numoutlets(b) : jbox_numinlets(b), r, hotzone, outlets);
}

void jbox_updateinletoutletxpos(_jbox *b)
{
    if (!b)
        return;
    // Counted once and walked once: a box with thousands of inlets (a long
    // pack) would otherwise take minutes to place them.
    object *o = io_object(b);
    const long first = b->b_drawfirstin ? 1 : 0;
    const long ins = jbox_numinlets(b);
    const long outs = jbox_numoutlets(b);
    // Written only when changed: a moved box keeps its ports where they
    // were on it, and a port record left clean is not written back.
    const auto put = [](auto *port, double x) {
        const auto v = truncated(x);
        if (port->xpos != v)
            port->xpos = v;
    };
    _jrect r{};
    long i = first;
    for (auto *in = static_cast<inlet *>(inlet_nth(o, 1)); in; in = in->next, i++) {
        if (placement(b, i, ins, &r, nullptr, 0) == 0)
            put(in, r.x);
    }
    long n = 0;
    for (outlet *out = o->outlets; out; out = out->next, n++) {
        if (placement(b, n, outs, &r, nullptr, 1) == 0)
            put(out, r.x);
    }
}

double jbox_iowidth(_jbox *b)
{
    if (!b || !b->b_patcher)
        return 0;
    const IoGeometry g = geometry_of(b);
    const double M = static_cast<double>(std::max(jbox_numinlets(b), jbox_numoutlets(b)));
    return M * g.target + 2 * g.inset + (M - 1) * g.target / 2;
}

void jbox_inlet_loc(object *, object *destination, double *x, double *y)
{
    double lx = 0, ly = 0;
    if (destination && kiv::is_inlet(destination)) {
        auto *in = reinterpret_cast<inlet *>(destination);
        lx = in->xpos;
        if (_jbox *box = box_of(in->owner)) {
            lx += box->b_patching_rect.x;
            ly = box->b_patching_rect.y;
        }
    } else if (_jbox *box = box_of(destination)) {
        lx = box->b_patching_rect.x;
        ly = box->b_patching_rect.y;
    }
    if (x)
        *x = lx;
    if (y)
        *y = ly;
}

namespace {

struct Location {
    double x = 0, y = 0;
};

// The order of two connections at these locations (jbox_compare_inlets).
long compare_locations(const Location &p, const Location &q)
{
    const double d = std::trunc(q.x) == std::trunc(p.x) ? q.y - p.y : q.x - p.x;
    return static_cast<long>(std::trunc(d));
}

Location location_of(object *patcher, dll *n)
{
    Location l;
    jbox_inlet_loc(patcher, n->target, &l.x, &l.y);
    return l;
}

// Lists up to this long are checked pair by pair before they are sorted.
constexpr size_t kPairsChecked = 16;

// A connection and where it goes.
using Placed = std::pair<dll *, Location>;

// Whether a connection goes before one listed ahead of it.
bool any_inverted(const std::vector<Placed> &listed)
{
    for (size_t i = 0; i < listed.size(); i++)
        for (size_t j = i + 1; j < listed.size(); j++)
            if (compare_locations(listed[i].second, listed[j].second) > 0)
                return true;
    return false;
}

} // namespace

long jbox_compare_inlets(object *patcher, dll *p, dll *q)
{
    if (!p || !q)
        return 0;
    return compare_locations(location_of(patcher, p), location_of(patcher, q));
}

long jbox_sort_outlet(_jbox *b, outlet *o)
{
    if (!o)
        return -1;
    // One connection is in order as it stands.
    if (!o->connections || !o->connections->next)
        return 0;
    // Each destination's location is looked up once, not at every
    // comparison: an outlet may feed thousands of boxes. Kept in one array
    // in address order (a node each would cost an allocation, and every
    // box moved sorts the outlets feeding it).
    object *patcher = b ? b->b_patcher : nullptr;
    // The box each connection goes to, read from the outlet's cords where
    // one goes there: asking the inlet's owner for its box is a look into
    // its table of attached values, several misses per connection in a
    // large patcher. A connection without a cord is asked as before.
    // The arrays are kept from one call to the next: every box moved sorts
    // the outlets feeding it, and nothing called here sorts again.
    using Reached = std::pair<object *, _jbox *>;
    static thread_local std::vector<Reached> boxes;
    boxes.clear();
    long ncords = 0;
    _jpatchline **cords =
        b && jpatcher_is(patcher)
            ? jpatcher_getlinesout(reinterpret_cast<_jpatcher *>(patcher), b, &ncords)
            : nullptr;
    for (long i = 0; cords && i < ncords; i++) {
        _jpatchline *l = cords[i];
        if (l && l->l_outlet == o && l->l_inlet && l->l_box2)
            boxes.emplace_back(static_cast<object *>(l->l_inlet), l->l_box2);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Reached &p, const Reached &q) {
        return std::less<object *>()(p.first, q.first);
    });
    const auto located = [&](dll *n) {
        auto at = std::lower_bound(boxes.begin(), boxes.end(), n->target,
                                   [](const Reached &e, object *k) {
                                       return std::less<object *>()(e.first, k);
                                   });
        if (at != boxes.end() && at->first == n->target) {
            // The cord's box, when it holds the object that owns the inlet.
            const bool record = kiv::is_inlet(n->target);
            object *owner =
                record ? reinterpret_cast<inlet *>(n->target)->owner : n->target;
            _jbox *box = at->second;
            if (jbox_getobject(box) == owner)
                return Location{box->b_patching_rect.x +
                                    (record ? reinterpret_cast<inlet *>(n->target)->xpos : 0),
                                box->b_patching_rect.y};
        }
        return location_of(patcher, n);
    };
    static thread_local std::vector<Placed> at;
    at.clear();
    for (dll *n = o->connections; n; n = n->next)
        at.emplace_back(n, located(n));
    // A move mostly leaves the order as it stands. When no connection of a
    // short list goes before one listed ahead of it, the merge would move
    // none, and the list is neither locked nor relinked. Every pair is
    // compared, not only neighbours: locations less than a pixel apart tie,
    // and ties are not transitive.
    if (at.size() <= kPairsChecked && !any_inverted(at))
        return 0;
    std::sort(at.begin(), at.end(),
              [](const Placed &p, const Placed &q) { return std::less<dll *>()(p.first, q.first); });
    return outlet_sort(
        o,
        [](void *ctx, dll *p, dll *q) {
            const auto &m = *static_cast<const std::vector<Placed> *>(ctx);
            // A connection made since (by another thread) sorts as the
            // patcher's origin, as it did when found in no table.
            const auto where = [&m](dll *n) {
                auto at = std::lower_bound(m.begin(), m.end(), n, [](const Placed &e, dll *k) {
                    return std::less<dll *>()(e.first, k);
                });
                return at != m.end() && at->first == n ? at->second : Location{};
            };
            return compare_locations(where(p), where(q));
        },
        &at);
}

long jbox_place_connection(_jbox *b, outlet *o, object *receiver)
{
    if (!o)
        return -1;
    struct Placing {
        object *patcher;
        dll *moved;
        Location where;
    } placing{b ? b->b_patcher : nullptr, nullptr, {}};
    for (dll *n = o->connections; n; n = n->next) {
        if (n->target == receiver) {
            placing.moved = n;
            placing.where = location_of(placing.patcher, n);
            break;
        }
    }
    if (!placing.moved)
        return -1;
    return kiv::outlet_place(
        o, receiver,
        [](void *ctx, dll *p, dll *q) {
            auto &c = *static_cast<Placing *>(ctx);
            const Location lp = p == c.moved ? c.where : location_of(c.patcher, p);
            const Location lq = q == c.moved ? c.where : location_of(c.patcher, q);
            return compare_locations(lp, lq);
        },
        &placing);
}

long jbox_outletcanconnecttoinlet(_jbox *dst, _jbox *src, long outletindex, long inletindex)
{
    if (!dst || !src || dst == src)
        return 0;
    const long ins = jbox_numinlets(dst);
    const long outs = jbox_numoutlets(src);
    if (ins == 0 || outs == 0)
        return 0;
    if (outletindex >= outs || inletindex >= ins)
        return 0;
    if (outletindex < 0 && inletindex < 0)
        return 0;
    auto canadd = [](void *o, void *in) {
        return o && in && outlet_canadd(static_cast<outlet *>(o), static_cast<object *>(in));
    };
    if (outletindex >= 0 && inletindex >= 0) {
        void *o = jbox_getoutlet(src, outletindex);
        void *in = jbox_getinlet(dst, inletindex);
        if (!canadd(o, in))
            return 0;
        object *so = jbox_getobject(src);
        object *dso = jbox_getobject(dst);
        if (!so || !dso)
            return 1;
        static symbol *const accept = gensym("connectionaccept");
        method m = zgetfn(so, accept);
        if (!m)
            return 1;
        using Accept = long (*)(object *, object *, long, long, object *, object *);
        return kiv::fn_cast<Accept>(m)(so, dso, outletindex, inletindex, static_cast<object *>(o),
                                       static_cast<object *>(in))
                   ? 1
                   : 0;
    }
    if (outletindex >= 0) {
        void *o = jbox_getoutlet(src, outletindex);
        for (long i = 0; i < ins; i++) {
            if (canadd(o, jbox_getinlet(dst, i)))
                return 1;
        }
        return 0;
    }
    void *in = jbox_getinlet(dst, inletindex);
    for (long i = 0; i < outs; i++) {
        if (canadd(jbox_getoutlet(src, i), in))
            return 1;
    }
    return 0;
}

long jbox_outletcanconnect(_jbox *dst, _jbox *src, long outletindex)
{
    return jbox_outletcanconnecttoinlet(dst, src, outletindex, -1);
}

long jbox_inletcanconnect(_jbox *src, _jbox *dst, long inletindex)
{
    return jbox_outletcanconnecttoinlet(dst, src, -1, inletindex);
}

} // extern "C"
