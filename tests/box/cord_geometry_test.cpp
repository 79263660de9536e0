// Cord geometry without drawing: curve heights and control points, bends
// inserted, removed and moved, hit tests of segments, and routing around
// boxes with its search.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "box/astar.h"
#include "box/cord_fixture.h"
#include "support/kernel_fixture.h"

namespace {

using ctest::CordFixture;

class CordGeometryTest : public CordFixture {
protected:
    void TearDown() override
    {
        // The budget is set without naming a cord, so the -1 that one test sets would make later
        // tests' searches fail too; 0 lets them run.
        jpatchline_setroutebudget(0);
        CordFixture::TearDown();
    }

    // Sends a message by name with float atoms; the method's answer, and
    // the result atom in *rv when given.
    long send(_jpatchline *l, const char *msg, std::vector<double> values, atom *rv = nullptr)
    {
        std::vector<atom> av(values.size());
        for (size_t i = 0; i < values.size(); i++)
            atom_setfloat(&av[i], values[i]);
        atom dummy;
        return object_method_typed(&l->l_ob, gensym(msg), long(av.size()), av.data(),
                                   rv ? rv : &dummy);
    }

    static atom_long capacity(_jpatchline *l)
    {
        // The block's second atom_long is its room in points, not the number of bends in use.
        // l_midpoints must not be null, so insert a bend first.
        return static_cast<atom_long *>(l->l_midpoints)[1];
    }

    // A cord between two boxes whose start and end points are level.
    _jpatchline *level_cord(double dx)
    {
        _jbox *a = box("obj-1", 10, 100);
        _jbox *b = box("obj-2", 10 + dx, 100);
        _jpatchline *l = cord(a, 0, b, 0);
        double sx, sy, ex, ey;
        jpatchline_getstartpoint(l, &sx, &sy);
        jpatchline_getendpoint(l, &ex, &ey);
        // Shifts b by the gap between the two heights: with a start at y 122 and an end at y 100,
        // b moves down 22. The rectangle is written directly, so this relies on the end point
        // being worked out from it when next asked for.
        b->b_patching_rect.y += sy - ey;
        return l;
    }
};

// ------------------------------------------------------------ curves

TEST_F(CordGeometryTest, CurveControlPoints)
{
    // a is the wiggle's phase, where 1 is at rest, and d is the pixel offset. want holds the two
    // control points and then the end, as x y pairs, so {0, 115, 200, 85, 200, 100} hangs the
    // first point 15 below the start and lifts the second 15 above the end.
    struct Case {
        const char *name;
        double h, a, d, x0, y0, x1, y1;
        long straight;
        double want[6];
    };
    // 25 * exp(-0.1875) is about 20.73, so the last row expects 50.73 and -50.73 cut towards zero
    // to 50 and -50.
    const double w = 25 * std::exp(-1.5 * 0.125); // the wiggle at phase 1/8
    // Coordinates are cut to whole pixels, which is why an end at x 0.5 is expected at 0. In the
    // stretched row 30 * (1 + 0.8 * 70 / 140) is 42, giving y values of 42 and 120 - 42 = 78. In
    // the steep climb the swing is 10, so the points land at x 10 and 0 instead of 30 and -20.
    const Case cases[] = {
        {"level and long: 100 h below and above", 0.15, 1, 0, 0, 100, 200, 100, 0,
         {0, 115, 200, 85, 200, 100}},
        {"the pixel offset moves every point", 0.15, 1, 0.5, 0, 100, 200, 100, 0,
         {0.5, 115.5, 200.5, 85.5, 200.5, 100.5}},
        {"short cords bend in proportion", 0.3, 1, 0, 0, 0, 50, 0, 0, {0, 15, 50, -15, 50, 0}},
        {"stretched when far below", 0.3, 1, 0, 0, 0, 0.5, 120, 0,
         {0, static_cast<double>(static_cast<long>(30 * (1 + 0.8 * 70 / 140))), 0,
          static_cast<double>(static_cast<long>(120 - 30 * (1 + 0.8 * 70 / 140))), 0, 120}},
        {"climbing far: swung out by 30", 0.3, 1, 0, 0, 300, 200, 100, 0,
         {30, 354, 170, 46, 200, 100}},
        {"climbing leftwards: swung the other way", 0.3, 1, 0, 200, 300, 0, 100, 0,
         {170, 354, 30, 46, 0, 100}},
        {"climbing steeply: swung by 2 dx H", 0.3, 1, 0, 0, 300, 10, 100, 0,
         {10, 354, 0, 46, 10, 100}},
        {"vertical: straight, without offset", 0.3, 1, 0.5, 50, 0, 50, 200, 1,
         {50, 200, 50, 200, 50, 200}},
        {"wiggling: pushed sideways", 0.3, 0.125, 0, 0, 0, 200, 0, 0,
         {0, static_cast<double>(static_cast<long>(w + 30)), 200,
          static_cast<double>(static_cast<long>(-w - 30)), 200, 0}},
    };
    for (const Case &c : cases) {
        double out[6];
        EXPECT_EQ(jpatchline_curvecontrols(c.h, c.a, c.d, c.x0, c.y0, c.x1, c.y1, out),
                  c.straight)
            << c.name;
        for (int i = 0; i < 6; i++)
            EXPECT_DOUBLE_EQ(out[i], c.want[i]) << c.name << " value " << i;
    }
    // A vertical cord that wiggles is a curve.
    double out[6];
    EXPECT_EQ(jpatchline_curvecontrols(0.3, 0.5, 0, 50, 0, 50, 200, out), 0);
}

TEST_F(CordGeometryTest, CurveHeightsOfCords)
{
    _jpatchline *level = level_cord(200);
    ASSERT_NE(level, nullptr);
    EXPECT_DOUBLE_EQ(jpatchline_patchercurveheight(level), 0.3);
    // This level cord gets half its patcher's height, so it hangs 100 * 0.15 = 15 pixels instead
    // of 30.
    EXPECT_DOUBLE_EQ(jpatchline_curveheight(level), 0.15);
    // Its control points hang 15 pixels below the start and above the end.
    double sx, sy, ex, ey, out[6];
    jpatchline_getstartpoint(level, &sx, &sy);
    jpatchline_getendpoint(level, &ex, &ey);
    ASSERT_EQ(sy, ey);
    jpatchline_curvecontrols(jpatchline_curveheight(level), 1, 0, sx, sy, ex, ey, out);
    EXPECT_EQ(out[1] - std::trunc(sy), 15);
    EXPECT_EQ(std::trunc(ey) - out[3], 15);

    // With a bend, or steep, or narrow, the full height.
    const double bend[] = {300, 300};
    // The count is in doubles, not bends: 2 means one point.
    jpatchline_setmidpoints(level, 2, bend);
    EXPECT_DOUBLE_EQ(jpatchline_curveheight(level), 0.3);
    _jbox *c = box("obj-3", 10, 400);
    _jbox *d = box("obj-4", 25, 405);
    EXPECT_DOUBLE_EQ(jpatchline_curveheight(cord(c, 0, d, 0)), 0.3);
}

// ------------------------------------------------------------ bends

TEST_F(CordGeometryTest, InsertingAndRemovingBends)
{
    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 300, 300), 0);
    ASSERT_NE(l, nullptr);
    // Removing from none leaves none; inserting stores exactly, unsnapped.
    EXPECT_EQ(send(l, "removesegment", {0}), 0);
    EXPECT_EQ(object_attr_getlong(&l->l_ob, gensym("nummidpoints")), 0);
    for (double x : {100.0, 200.0, 300.0})
        EXPECT_EQ(send(l, "insertsegment", {100, x, x + 0.5}), 0);
    EXPECT_EQ(bends(l), (std::vector<double>{100, 100.5, 200, 200.5, 300, 300.5}));
    // Index 100 appends; index 0 goes first.
    send(l, "insertsegment", {100, 400, 1});
    send(l, "insertsegment", {0, 5, 6});
    EXPECT_EQ(bends(l), (std::vector<double>{5, 6, 100, 100.5, 200, 200.5, 300, 300.5, 400, 1}));
    // Out of range removes the last.
    send(l, "removesegment", {-3});
    send(l, "removesegment", {1});
    EXPECT_EQ(bends(l), (std::vector<double>{5, 6, 200, 200.5, 300, 300.5}));

    // The eleventh bend of a fresh cord grows the block to 30 points.
    _jpatchline *fresh = cord(box("obj-3", 10, 400), 0, box("obj-4", 10, 600), 0);
    // Index -1 appends. Ten bends just fill the first block, so the capacity is checked on both
    // sides of the insertion that overflows it.
    for (int i = 0; i < 10; i++)
        jpatchline_insertsegment(fresh, -1, i, i);
    EXPECT_EQ(capacity(fresh), 10);
    jpatchline_insertsegment(fresh, -1, 10, 10);
    EXPECT_EQ(capacity(fresh), 30);
    std::vector<double> want;
    for (int i = 0; i <= 10; i++)
        want.insert(want.end(), {double(i), double(i)});
    EXPECT_EQ(bends(fresh), want);
}

TEST_F(CordGeometryTest, MovingSegments)
{
    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 300, 300), 0);
    ASSERT_NE(l, nullptr);
    // Bends straight from the insert message: plumb segment 1, level
    // segment 2, slanted segment 3.
    for (auto p : {std::pair{100.0, 100.0}, {100.0, 200.0}, {200.0, 200.0}, {250.0, 260.0}})
        jpatchline_insertsegment(l, -1, p.first, p.second);
    struct Case {
        const char *name;
        std::vector<double> args;
        long result;
        std::vector<double> after;
    };
    // The rows run in order on one cord, so each starts from the bends the row before left.
    // Segment i joins bend i - 1 to bend i, so with four bends segments 1 to 3 can move, while 0
    // and 4 each end at a box. A fourth argument of 1 frees a level segment: {2, 5, 7, 1} takes
    // (105, 207) and (200, 207) to (110, 214) and (205, 214).
    const Case cases[] = {
        {"too few atoms", {1, 5}, -1, {100, 100, 100, 200, 200, 200, 250, 260}},
        {"segment 0 leaves the outlet", {0, 5, 7}, -1, {100, 100, 100, 200, 200, 200, 250, 260}},
        {"segment n reaches the inlet", {4, 5, 7}, -1, {100, 100, 100, 200, 200, 200, 250, 260}},
        {"a plumb segment moves sideways only", {1, 5, 7}, 0,
         {105, 100, 105, 200, 200, 200, 250, 260}},
        {"a level one up and down only", {2, 5, 7}, 0, {105, 100, 105, 207, 200, 207, 250, 260}},
        {"free moves both ways", {2, 5, 7, 1}, 0, {105, 100, 110, 214, 205, 214, 250, 260}},
        {"a slanted one both ways", {3, -5, 6}, 0, {105, 100, 110, 214, 200, 220, 245, 266}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(send(l, "movesegment", c.args), c.result) << c.name;
        EXPECT_EQ(bends(l), c.after) << c.name;
    }
}

TEST_F(CordGeometryTest, SetMidpointSnapsAndNeedsBends)
{
    _jpatchline *l = cord(box("obj-1", 10, 10), 0, box("obj-2", 300, 300), 0);
    EXPECT_EQ(jpatchline_setmidpoint(l, 0, 100, 100), -1);
    const double v[] = {150, 150, 250, 250};
    jpatchline_setmidpoints(l, 4, v);
    // Bend 1 four pixels off level with bend 0 is levelled; index 9 means
    // the last.
    EXPECT_EQ(send(l, "setmidpoint", {9, 250, 154}), 0);
    EXPECT_EQ(bends(l)[3], 150);
}

// ------------------------------------------------------------ hit tests

TEST_F(CordGeometryTest, SegmentAgainstRectangle)
{
    const _jrect r{100, 100, 50, 50};
    struct Case {
        const char *name;
        _jpoint a, b;
        long hit;
    };
    // The rectangle spans 100 to 150 both ways and only its edges count. The line from (90, 120)
    // to (120, 90) keeps x + y at 210, so it cuts in at (100, 110) and out at (110, 100). The one
    // from (140, 80) is already at x 160 when it reaches y 100, so it misses the corner.
    const Case cases[] = {
        {"crossing the left edge", {80, 120}, {120, 120}, 1},
        {"crossing all the way", {80, 120}, {200, 130}, 1},
        {"wholly inside touches no edge", {110, 110}, {140, 140}, 0},
        {"both left", {10, 90}, {99, 200}, 0},
        {"both above", {90, 10}, {200, 99}, 0},
        {"both right", {151, 90}, {200, 200}, 0},
        {"both below", {90, 151}, {200, 200}, 0},
        {"diagonal past the corner", {90, 120}, {120, 90}, 1},
        {"passing beside the corner", {140, 80}, {170, 110}, 0},
        {"ending on the edge", {80, 120}, {100, 120}, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jpatchline_lineintersectsrect(&c.a, &c.b, &r), c.hit) << c.name;
}

TEST_F(CordGeometryTest, HitTestFindsTheSegment)
{
    _jbox *a = box("obj-1", 10, 10);
    _jbox *b = box("obj-2", 300, 300);
    _jpatchline *l = cord(a, 0, b, 0);
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    atom rv;
    // A known integer goes in first, so that the type check below shows the atom was changed and
    // no segment number was put in it.
    atom_setlong(&rv, 77);
    // Three values: -1 and the result atom stays as the dispatcher left it.
    EXPECT_EQ(send(l, "hittest", {1, 2, 3}, &rv), -1);
    EXPECT_NE(atom_gettype(&rv), A_LONG);
    // No bends and no drawn path: nothing is hit.
    EXPECT_EQ(send(l, "hittest", {sx - 2, sy + 10, 4, 4}, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), -1);

    const double v[] = {sx, 150, ex, 150};
    jpatchline_setmidpoints(l, 4, v);
    struct Case {
        const char *name;
        std::vector<double> rect;
        long segment;
    };
    // The method returns 0 even when nothing is hit; the segment, or -1, comes back in rv. In the
    // last row the rectangle spans y 140 to 160, so both plumb segments cross its edges, and the
    // lower number is the answer.
    const Case cases[] = {
        {"across the first segment", {sx - 2, 80, 4, 4}, 0},
        {"across the level one", {200, 148, 4, 4}, 1},
        {"across the last, to the inlet", {ex - 2, 200, 4, 4}, 2},
        {"nowhere near", {500, 500, 4, 4}, -1},
        // The level segment inside touches no edge; the first one crossing
        // into the rectangle is what is hit.
        {"holding the level segment whole", {sx - 50, 140, ex + 100 - sx, 20}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(send(l, "hittest", c.rect, &rv), 0) << c.name;
        EXPECT_EQ(atom_getlong(&rv), c.segment) << c.name;
    }
}

TEST_F(CordGeometryTest, ALooseEndsLastSegmentIsNotTested)
{
    _jbox *a = box("obj-1", 10, 10);
    _jpatchline *l = cord(a, 0, nullptr, 0);
    ASSERT_NE(l, nullptr);
    double sx, sy;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_insertsegment(l, -1, sx, 100);
    jpatchline_insertsegment(l, -1, 200, 100);
    _jrect r{198, 98, 4, 4};
    EXPECT_EQ(jpatchline_hittest(l, &r), 1);
    // The "end point" falls back on the last bend: segment 2 is never tried.
    r = {sx - 2, 50, 4, 4};
    EXPECT_EQ(jpatchline_hittest(l, &r), 0);
}

// ------------------------------------------------------------ routing

TEST_F(CordGeometryTest, StraightBelowGivesTwoLevelBendsOneCellDown)
{
    _jpatchline *l = cord(box("obj-1", 99, 99), 0, box("obj-2", 99, 300), 0);
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    ASSERT_EQ(sx, ex);
    atom rv;
    EXPECT_EQ(object_method_typed(&l->l_ob, gensym("route"), 0, nullptr, &rv), 0);
    // Integer division finds the 3-pixel cell holding the start, and the bends go one cell lower:
    // a start at y 121 is in cell 40, so they land at 3 * 41 = 123. Both share that point because
    // the cord's ends have the same x.
    const double y = 3 * (static_cast<long>(sy) / 3 + 1);
    EXPECT_EQ(bends(l), (std::vector<double>{sx, y, sx, y}));
    EXPECT_EQ(jpatchline_route(l), 0);
}

// Whether any segment of the cord passes through the rectangle.
bool crosses(_jpatchline *l, _jrect r)
{
    std::vector<_jpoint> p(1);
    jpatchline_getstartpoint(l, &p[0].x, &p[0].y);
    long n = 0;
    jpatchline_getmidpoints(l, &n, nullptr);
    std::vector<double> v(2 * n);
    jpatchline_getmidpoints(l, &n, v.data());
    for (long i = 0; i < n; i++)
        p.push_back({v[2 * i], v[2 * i + 1]});
    p.push_back({});
    jpatchline_getendpoint(l, &p.back().x, &p.back().y);
    // Pulled in by one pixel on each side, so that a cord touching the border where it plugs in
    // does not count as crossing the box.
    r = {r.x + 1, r.y + 1, r.width - 2, r.height - 2};
    for (size_t i = 0; i + 1 < p.size(); i++)
        if (jpatchline_lineintersectsrect(&p[i], &p[i + 1], &r))
            return true;
    return false;
}

TEST_F(CordGeometryTest, UpwardRoutesGoAroundTheSourceBox)
{
    _jbox *src = box("obj-1", 100, 300, false, 80, 30);
    _jbox *dst = box("obj-2", 100, 100);
    _jpatchline *l = cord(src, 0, dst, 0);
    EXPECT_EQ(jpatchline_route(l), 0);
    // Going down, sideways, up, sideways and down again takes four bends, which is eight values.
    EXPECT_GE(bends(l).size(), 8u);
    EXPECT_FALSE(crosses(l, src->b_patching_rect));
    EXPECT_FALSE(crosses(l, dst->b_patching_rect));
    // Around a box standing in between as well.
    _jbox *wall = box("obj-3", 40, 180, false, 200, 40);
    // The wall covers x 40 to 240 and y 180 to 220, across the way from dst down to src. It was
    // made after l was routed, so m alone is checked against it.
    _jpatchline *m = cord(dst, 1, src, 1);
    EXPECT_EQ(jpatchline_route(m), 0);
    EXPECT_FALSE(crosses(m, wall->b_patching_rect));
}

TEST_F(CordGeometryTest, MovementCostsAroundBoxes)
{
    _jbox *src = box("obj-1", 100, 100);
    _jbox *dst = box("obj-2", 100, 400);
    _jbox *panel = box("obj-3", 0, 0, false, 400, 200);    // behind the source
    _jbox *other = box("obj-4", 300, 300, false, 30, 30); // an obstacle
    (void)panel;
    (void)other;
    _jpatchline *l = cord(src, 0, dst, 0);
    ASSERT_EQ(jpatchline_route_init(l), 0);
    _astar *s = astar_new(&l->l_ob, 1500);
    ASSERT_NE(s, nullptr);
    auto *node = reinterpret_cast<_astarnode *>(object_alloc(class_findbyname(
        gensym("nobox"), gensym("astarnode"))));
    ASSERT_NE(node, nullptr);
    struct Case {
        const char *name;
        atom_long nx, ny, dir, x, y, cost;
    };
    // Positions are 3-pixel cells: (41, 36) is pixel (123, 108), inside the source, and (97, 104)
    // is (291, 312), 9 pixels left of obj-4. The panel encloses the source box, and a step inside
    // it costs the plain 10. A turn doubles that to 20, and a diagonal is 10 * sqrt(2) cut to 14.
    const Case cases[] = {
        {"open canvas, inside the panel", 60, 10, 3, 61, 10, 10},
        {"a turn doubles", 60, 10, 5, 61, 10, 20},
        {"through the source box", 40, 36, 3, 41, 36, 500},
        {"through another box", 104, 104, 3, 105, 104, 500},
        {"beside another box", 96, 104, 3, 97, 104, 20},
        {"off the canvas", 0, 5, 7, -1, 5, 100},
        {"a diagonal step", 60, 60, 4, 61, 61, 14},
    };
    for (const Case &c : cases) {
        node->n_x = c.nx;
        node->n_y = c.ny;
        node->n_direction = c.dir;
        // Works out the step's direction from the cells: 3 right, 4 right and down, 7 left, 5
        // down. Where it differs from the node's own direction the step is a turn, as in the
        // second row, 5 followed by 3.
        const atom_long dir = c.x > c.nx ? (c.y > c.ny ? 4 : 3) : c.x < c.nx ? 7 : 5;
        EXPECT_EQ(jpatchline_movementcost(s, node, c.x, c.y, dir), c.cost) << c.name;
    }
    object_free(node);
    object_free(s);
    jpatchline_route_uninit(l);
    EXPECT_EQ(l->l_routedata, nullptr);
}

TEST_F(CordGeometryTest, AFailedSearchLinesTheCordUp)
{
    jpatchline_setroutebudget(-1);
    _jpatchline *down = cord(box("obj-1", 100, 100), 0, box("obj-2", 200, 300), 0);
    _jpatchline *up = cord(box("obj-3", 400, 300), 0, box("obj-4", 500, 100), 0);
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(down, &sx, &sy);
    jpatchline_getendpoint(down, &ex, &ey);
    EXPECT_EQ(jpatchline_route(down), -1);
    const double m = (sy + ey) / 2;
    EXPECT_EQ(bends(down), (std::vector<double>{sx, m, ex, m}));

    jpatchline_getstartpoint(up, &sx, &sy);
    jpatchline_getendpoint(up, &ex, &ey);
    EXPECT_EQ(jpatchline_route(up), -1);
    // The upward fallback leaves 10 below the start and arrives from 10 above the end, changing
    // over half way between. From (410, 322) to (510, 100) the bends would be (410, 332), (460,
    // 332), (460, 90) and (510, 90).
    const double c = (sx + ex) / 2;
    EXPECT_EQ(bends(up),
              (std::vector<double>{sx, sy + 10, c, sy + 10, c, ey - 10, ex, ey - 10}));
    EXPECT_EQ(up->l_routedata, nullptr);
}

// ------------------------------------------------------------ the search

// An owner whose costs are 10 a step and nothing to go; it records which
// node each cost was asked from and into which cell.
struct Owner {
    object ob;
};
// Filled by owner_move throughout a search; clear it before each one, or the indexes checked below
// point at old entries.
std::vector<std::string> g_asked;

long owner_move(_astar *, _astarnode *n, atom_long x, atom_long y, atom_long)
{
    g_asked.push_back(std::to_string(n->n_x) + "," + std::to_string(n->n_y) + ">" +
                      std::to_string(x) + "," + std::to_string(y));
    return 10;
}

long owner_guess(_astar *, atom_long, atom_long)
{
    // With no estimate added, a node's total is just the cost of the path to it, so ties are
    // common and the order among them shows.
    return 0;
}

object *make_owner()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivastarowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, kivtest::M(owner_move), "movementcost", A_CANT, 0);
        class_addmethod(k, kivtest::M(owner_guess), "heuristiccost", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<object *>(object_alloc(c));
}

TEST_F(CordGeometryTest, SearchTakesTheNewestOfEqualTotalsAndEntersTheGoalFree)
{
    object *owner = make_owner();
    _astar *s = astar_new(owner, 1500);
    s->a_orthogonal = 1;
    g_asked.clear();
    ASSERT_EQ(astar_process(s, 0, 0, 0, 2), 0);
    // The start's four neighbours all total 10: the one made last (to the
    // left, direction 7) is expanded first.
    ASSERT_GE(g_asked.size(), 5u);
    // The start's questions fill entries 0 to 3, with left asked last; entry 4 is then the first
    // one asked from the next node expanded.
    EXPECT_EQ(g_asked[3], "0,0>-1,0");
    EXPECT_EQ(g_asked[4].substr(0, 5), "-1,0>");
    // No cost was ever asked for a step into the goal.
    for (const std::string &a : g_asked)
        EXPECT_EQ(a.find(">0,2"), std::string::npos) << a;
    long n = 0;
    atom_long *cells = nullptr;
    ASSERT_EQ(astar_getpath(s, &n, &cells), 0);
    ASSERT_EQ(n, 3);
    // n counts cells, start and goal included, and each gives an x and a y, so three cells are six
    // values. The caller has to free the array.
    EXPECT_EQ((std::vector<atom_long>(cells, cells + 6)), (std::vector<atom_long>{0, 0, 0, 1, 0, 2}));
    sysmem_freeptr(cells);
    object_free(s);
    object_free(owner);

    // Default costs: diagonal steps, and no path before a search.
    _astar *d = astar_new(nullptr, 1500);
    EXPECT_EQ(astar_getpath(d, &n, &cells), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(astar_process(d, 0, 0, 3, 3), 0);
    ASSERT_EQ(astar_getpath(d, &n, &cells), 0);
    // Three diagonal steps pass through four cells; steps along the axes alone would give seven.
    EXPECT_EQ(n, 4);
    sysmem_freeptr(cells);
    object_free(d);
}

} // namespace
