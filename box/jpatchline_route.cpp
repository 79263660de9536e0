// Cords that lay themselves out: a search over 3-pixel cells from just
// below the outlet to just above the inlet that goes around boxes, turns
// little and stays on the canvas; squared bends when it finds nothing.
#include <cmath>
#include <vector>

#include "box/astar.h"
#include "box/jpatchline_internal.h"
#include "kiv.h"
#include "patcher/jpatcher_document.h"

using namespace kiv_cord;

namespace {

// Grid cells are this many pixels square.
constexpr atom_long kCell = 3;
// How long one cord may search before it is lined up instead.
constexpr atom_long kBudgetMs = 1500;
// Room kept around boxes, in pixels; passing through it costs double.
constexpr long kMargin = 10;
// Cost factors: off the canvas, through a box, near a box.
constexpr long kOffCanvas = 10, kThroughBox = 50, kNearBox = 2;

// Shared by all cords: jpatchline_route hands it to each new search, so a change affects later
// searches.
atom_long s_budget = kBudgetMs;

struct IRect {
    long x, y, w, h;
};

// Positive-area overlap of integer rectangles.
bool overlaps(const IRect &a, const IRect &b)
{
    // The comparisons are strict, so rectangles that merely share an edge do not overlap, and one
    // without width or height overlaps nothing. A box from x 30 with width 18 covers the cell at x
    // 45 but not the one at x 48.
    return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && a.x < b.x + b.w && b.x < a.x + a.w &&
           a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(const _jrect &outer, const _jrect &inner)
{
    // Shared edges count as contained, so two boxes with equal rectangles contain each other.
    return outer.x <= inner.x && outer.y <= inner.y &&
           outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// The obstacles of one search, in canvas pixels. They hang on the cord's l_routedata, where
// jpatchline_movementcost reads them for each step, so the patcher's boxes are fetched once per
// route and not once per cell.
struct RouteData {
    std::vector<IRect> boxes;
    std::vector<IRect> grown;
};

} // namespace

extern "C" long jpatchline_route_init(_jpatchline *l)
{
    if (!l)
        return -1;
    // Frees data left by an earlier call, which the assignment to l_routedata below would
    // otherwise leak.
    jpatchline_route_uninit(l);
    auto *rd = new RouteData;
    _jpatcher *p = reinterpret_cast<_jpatcher *>(l->l_patcher);
    _jbox *src = l->l_box1, *dst = l->l_box2;
    const _jrect sr = src ? src->b_patching_rect : _jrect{};
    const _jrect dr = dst ? dst->b_patching_rect : _jrect{};
    long n = 0;
    atom *boxes = nullptr;
    if (p)
        jpatcher_getboxes(p, &n, &boxes);
    for (long i = 0; i < n; i++) {
        auto *b = static_cast<_jbox *>(atom_getobj(boxes + i));
        if (!b)
            continue;
        const _jrect r = b->b_patching_rect;
        // A panel behind either end's box is no obstacle; the end boxes
        // themselves are.
        if ((src && b != src && contains(r, sr)) || (dst && b != dst && contains(r, dr)))
            continue;
        const IRect ir{static_cast<long>(r.x), static_cast<long>(r.y),
                       static_cast<long>(r.width), static_cast<long>(r.height)};
        rd->boxes.push_back(ir);
        // A box at 100, 50 sized 60 by 20 grows to 90, 40 sized 80 by 40. The clamp keeps sizes
        // from going negative.
        rd->grown.push_back({ir.x - kMargin, ir.y - kMargin, std::max(0L, ir.w + 2 * kMargin),
                             std::max(0L, ir.h + 2 * kMargin)});
    }
    sysmem_freeptr(boxes);
    l->l_routedata = rd;
    return 0;
}

extern "C" void jpatchline_route_uninit(_jpatchline *l)
{
    if (!l)
        return;
    delete static_cast<RouteData *>(l->l_routedata);
    // Cleared so that a second call deletes null, which does nothing, and jpatchline_movementcost
    // sees no obstacles.
    l->l_routedata = nullptr;
}

namespace kiv_cord {

long msg_lineup(_jpatchline *l)
{
    return jpatchline_lineup(l);
}

long msg_route(_jpatchline *l)
{
    return jpatchline_route(l);
}

long msg_movementcost(object *search, object *node, atom_long x, atom_long y,
                      atom_long direction)
{
    return jpatchline_movementcost(reinterpret_cast<_astar *>(search),
                                   reinterpret_cast<_astarnode *>(node), x, y, direction);
}

} // namespace kiv_cord

extern "C" {

// Takes the search's own cost for the step and multiplies it. From a base of 10, a turn makes 20,
// and that turn then costs 40 near a box, 1000 through one and 200 off the canvas. No cell is
// forbidden here, only made dear.
long jpatchline_movementcost(_astar *s, _astarnode *n, atom_long x, atom_long y,
                             atom_long direction)
{
    if (!s || !n)
        return 0;
    long c = astar_movementcost(s, n, x, y);
    // Every turn costs, the first step from the start included.
    if (direction != n->n_direction)
        c *= 2;
    const IRect cell{static_cast<long>(kCell * x), static_cast<long>(kCell * y), kCell, kCell};
    // Tested before the boxes, so their factors do not apply out here. Only the left and top edges
    // count; the canvas has no limit to the right or below.
    if (cell.x < 0 || cell.y < 0)
        return c * kOffCanvas;
    // The owner is cast without a check, so a search priced by this function must be owned by a
    // cord, as the one made in jpatchline_route is.
    auto *l = reinterpret_cast<_jpatchline *>(s->a_owner);
    auto *rd = l ? static_cast<RouteData *>(l->l_routedata) : nullptr;
    if (!rd)
        return c;
    // Boxes come before their grown copies because a box lies inside its own margin and would
    // otherwise get the smaller factor. The first hit returns, so overlapping boxes do not add up.
    for (const IRect &r : rd->boxes)
        if (overlaps(r, cell))
            return c * kThroughBox;
    for (const IRect &r : rd->grown)
        if (overlaps(r, cell))
            return c * kNearBox;
    return c;
}

long jpatchline_lineup(_jpatchline *l)
{
    if (!l)
        return 0;
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    // With the inlet below the outlet, one horizontal run at half height is enough: from 100, 50
    // to 300, 150 the corners are 100, 100 and 300, 100.
    if (ey > sy) {
        const double m = (sy + ey) / 2;
        const double v[4] = {sx, m, ex, m};
        jpatchline_setmidpoints(l, 4, v);
    } else {
        // With the inlet level or higher, the cord leaves 10 pixels downward, crosses at the
        // middle x and enters 10 pixels from above. From 100, 200 to 300, 50 the corners are 100,
        // 210, then 200, 210, then 200, 40, then 300, 40.
        const double c = (sx + ex) / 2;
        const double v[8] = {sx, sy + 10, c, sy + 10, c, ey - 10, ex, ey - 10};
        jpatchline_setmidpoints(l, 8, v);
    }
    return 0;
}

// Answers the search's result, not whether midpoints were set: after a failed search the cord is
// lined up and the nonzero result is still returned.
long jpatchline_route(_jpatchline *l)
{
    if (!l)
        return -1;
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    // Has to precede astar_process, since the step costs depend on l_routedata.
    jpatchline_route_init(l);
    _astar *search = astar_new(&l->l_ob, s_budget);
    long result = -1;
    if (search) {
        search->a_orthogonal = 1;
        // Truncates to whole pixels, then to cells. An outlet at y 50 is in cell 16, so the search
        // starts in cell 17, at y 51; an inlet at y 100 is in cell 33, so it ends in cell 32, at y
        // 96.
        const auto cx = [](double v) { return static_cast<atom_long>(v) / kCell; };
        result = astar_process(search, cx(sx), cx(sy) + 1, cx(ex), cx(ey) - 1);
    }
    long count = 0;
    atom_long *cells = nullptr;
    if (result == 0)
        astar_getpath(search, &count, &cells);
    if (result != 0 || count == 0) {
        jpatchline_lineup(l);
    } else {
        std::vector<atom_long> path(cells, cells + 2 * count);
        // A single cell is doubled so that there are separate first and last points to take sx and
        // ex below.
        if (count == 1)
            path.insert(path.end(), {path[0], path[1]});
        const long n = static_cast<long>(path.size() / 2);
        // Keep the ends and every cell where the step changes.
        std::vector<double> kept;
        for (long i = 0; i < n; i++) {
            bool keep = i == 0 || i == n - 1;
            if (!keep) {
                const atom_long inx = path[2 * i] - path[2 * (i - 1)];
                const atom_long iny = path[2 * i + 1] - path[2 * (i - 1) + 1];
                const atom_long outx = path[2 * (i + 1)] - path[2 * i];
                const atom_long outy = path[2 * (i + 1) + 1] - path[2 * i + 1];
                keep = inx != outx || iny != outy;
            }
            if (keep)
                kept.insert(kept.end(), {static_cast<double>(path[2 * i] * kCell),
                                         static_cast<double>(path[2 * i + 1] * kCell)});
        }
        auto points = [&] { return static_cast<long>(kept.size() / 2); };
        if (points() == 2) {
            // A straight path leaves two points. Giving both the first one's height makes the run
            // between them horizontal, so any difference between sx and ex is crossed there and
            // not by a slanted line.
            kept[3] = kept[1];
        } else if (points() >= 3) {
            // End points that merely lie on the vertical runs to the outlet and inlet are dropped.
            // The points 30, 51, then 30, 90, then 120, 90, then 120, 150 become 30, 90 and 120,
            // 90.
            const long k = points();
            if (kept[2 * (k - 1)] == kept[2 * (k - 2)])
                kept.resize(kept.size() - 2);
            if (points() >= 2 && kept[0] == kept[2])
                kept.erase(kept.begin(), kept.begin() + 2);
        }
        // Points lie on multiples of 3, so an outlet at x 31 gives a point at x 30. Putting the
        // exact x back keeps the first and last runs vertical.
        kept[0] = sx;
        kept[2 * (points() - 1)] = ex;
        jpatchline_setmidpoints(l, static_cast<long>(kept.size()), kept.data());
    }
    sysmem_freeptr(cells);
    jpatchline_route_uninit(l);
    if (search)
        object_free(search);
    return result;
}

void jpatchline_setroutebudget(atom_long ms)
{
    // Zero restores the default; other values are stored as given.
    s_budget = ms == 0 ? kBudgetMs : ms;
}

} // extern "C"
