// Cords painted headless into images as a view paints them: control,
// signal, matrix and texture cords, a cord being drawn with its loose end, a
// selected cord; the cached path and its bounds; the hit test of a cord
// without bends against its drawn path.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "box/cord_fixture.h"
#include "box/jpatchline.h"
#include "box/paint_canvas.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"

namespace {

using ptest::Canvas;
using ptest::lightness;
using ptest::near;
using ptest::to_string;

symbol *S(const char *name)
{
    return gensym(name);
}

const _jrgba kBlue{0, 0, 1, 1};
const _jrgba kWhite{1, 1, 1, 1};

class CordPaintTest : public ctest::CordFixture {
protected:
    void SetUp() override
    {
        CordFixture::SetUp();
        view_ = &view(patcher_, true)->ob;
        object_attr_setjrgba(&patcher_->p_ob, S("patchlinecolor"), &kBlue);
        was_curved_ = jpatchline_getcurved();
        // A switch of curved cords made elsewhere may still animate every
        // cord: let it end.
        for (int i = 0; i < 100 && animating(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            jpatchline_curvedanimator_tick();
        }
        pump();
        ASSERT_FALSE(animating());
    }
    void TearDown() override
    {
        set_curved(was_curved_);
        CordFixture::TearDown();
    }

    static bool animating()
    {
        double start = 0;
        jpatchline_curvedanimator_state(&start, nullptr, nullptr);
        return start > 0;
    }

    // Curved cords on or off, without animating.
    void set_curved(long on)
    {
        jpatchline_setcurved_quietly(on);
        ASSERT_EQ(jpatchline_getcurved(), on);
    }

    void paint(Canvas &c, _jpatchline *l, long selected = 0)
    {
        c.paint(0, 0, [&] { object_method(&l->l_ob, S("paint"), c.view(), selected, 0); });
    }

    // The point at distance d along the cord's path.
    static _jpoint along(_jpatchline *l, double fraction)
    {
        auto *path = static_cast<t_jpath *>(jpatchline_getpath(l));
        _jpoint p{};
        jgraphics_path_getpointalongpath(path, fraction * jgraphics_path_getlength(path), &p.x,
                                         &p.y);
        return p;
    }

    object *view_ = nullptr;
    long was_curved_ = 1;
};

// ------------------------------------------------------------ paint kinds

TEST_F(CordPaintTest, AStraightCordIsABandOfItsPatchersCordColour)
{
    set_curved(0);
    _jpatchline *l = cord(box("obj-1", 100, 20), 0, box("obj-2", 100, 200), 0);
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    ASSERT_EQ(sx, ex);
    Canvas c(view_, 300, 300);
    paint(c, l);
    c.save("cord_straight");
    const long x = static_cast<long>(sx), mid = static_cast<long>((sy + ey) / 2);
    EXPECT_TRUE(near(c.at(x, mid), kBlue, 0.1)) << to_string(c.at(x, mid));
    EXPECT_TRUE(near(c.at(x + 4, mid), kWhite)) << to_string(c.at(x + 4, mid));
    EXPECT_TRUE(near(c.at(x - 4, mid), kWhite)) << to_string(c.at(x - 4, mid));
    // Nothing but the cord: its ink lies within its bounds.
    _jrect bounds{};
    ASSERT_EQ(jpatchline_getbounds(l, &bounds), 0);
    const _jrect ink = c.bounds([](const _jrgba &p) { return !near(p, kWhite, 0.02); });
    EXPECT_GE(ink.x, bounds.x);
    EXPECT_GE(ink.y, bounds.y);
    EXPECT_LE(ink.x + ink.width, bounds.x + bounds.width);
    EXPECT_LE(ink.y + ink.height, bounds.y + bounds.height);
    // The bounds are the path's, 2 around the line from start to end.
    EXPECT_NEAR(bounds.x, std::trunc(sx) + 0.5 - 2, 0.01);
    EXPECT_NEAR(bounds.width, 4, 0.01);
    EXPECT_NEAR(bounds.y, std::trunc(sy) + 0.5 - 2, 0.01);
    EXPECT_NEAR(bounds.height, std::trunc(ey) - std::trunc(sy) + 4, 0.01);
}

TEST_F(CordPaintTest, ACurvedCordFollowsItsCurveNotTheStraightLine)
{
    set_curved(1);
    _jpatchline *l = cord(box("obj-1", 20, 20), 0, box("obj-2", 250, 200), 0);
    double sx, sy, ex, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &ex, &ey);
    Canvas c(view_, 320, 260);
    paint(c, l);
    c.save("cord_curved");
    const _jpoint q = along(l, 0.2);
    EXPECT_TRUE(near(c.at(long(q.x), long(q.y)), kBlue, 0.25)) << to_string(c.at(long(q.x), long(q.y)));
    // A fifth of the way along the straight line lies well off the curve.
    const long lx = long(sx + 0.2 * (ex - sx)), ly = long(sy + 0.2 * (ey - sy));
    EXPECT_TRUE(near(c.at(lx, ly), kWhite)) << to_string(c.at(lx, ly));
    // The curve leaves its outlet going down: its bounds reach below the
    // start by less than the first control point hangs.
    _jrect bounds{};
    jpatchline_getbounds(l, &bounds);
    EXPECT_LT(bounds.y, sy);
    EXPECT_GT(bounds.y + bounds.height, ey);
}

// Walks down the centre column of a vertical cord from its start point
// and checks each pixel whose centre lies clear of a dash's end: on a dash
// it shows the dash colour, between dashes the band's colour. The dash
// lengths repeat from the start point.
void check_dashes(const Canvas &c, double sx, double sy, const std::vector<double> &dashes,
                  const _jrgba &dash, const _jrgba &band, const char *name)
{
    const long x = long(std::trunc(sx)), y0 = long(std::trunc(sy));
    double period = 0;
    for (double d : dashes)
        period += d;
    long checked = 0;
    for (long y = y0 + 1; y < y0 + 40; y++) {
        double s = std::fmod(double(y - y0), period);
        bool on = true, clear = true;
        for (double d : dashes) {
            if (std::fabs(s) < 0.6 || std::fabs(s - d) < 0.6)
                clear = false;
            if (s < d)
                break;
            s -= d;
            on = !on;
        }
        if (!clear)
            continue;
        const _jrgba p = c.at(x, y);
        EXPECT_TRUE(near(p, on ? dash : band, 0.08))
            << name << ": " << (y - y0) << " below the start " << to_string(p);
        checked++;
    }
    EXPECT_GT(checked, 15) << name;
}

TEST_F(CordPaintTest, TypedCordsDrawTheirDashesInTheirColours)
{
    set_curved(0);
    const _jrgba texture{142 / 255.0, 198 / 255.0, 243 / 255.0, 1};
    // The patcher's default colours, as the object defaults may give them.
    _jrgba sig{}, matrix{};
    object_attr_getjrgba(&patcher_->p_ob, S("default_sigplcolor"), &sig);
    jpatcher_getdefaultcolor(patcher_, S("default_sigplcolor"), &sig);
    object_attr_getjrgba(&patcher_->p_ob, S("default_matrixplcolor"), &matrix);
    jpatcher_getdefaultcolor(patcher_, S("default_matrixplcolor"), &matrix);
    std::vector<double> probed5(32, 4.0), probed16(32, 4.0);
    probed5.front() = 8 * 5 / 16.0;
    probed5.back() = 8 * 11 / 16.0;
    probed16.front() = 0.08;
    probed16.back() = 8 * 0.99;
    struct Case {
        const char *name;
        bool signal;                 // from a signal outlet
        const char *deftype;         // "defpaintmethod", or null
        long phase;                  // probe phase
        _jrgba cord;                 // the cord colour
        std::vector<double> dashes;  // from the start point
        bool dashes_in_contrast;     // else the band is the contrast colour
    };
    const Case cases[] = {
        {"signal", true, nullptr, 0, sig, {4, 4}, true},
        {"signal, probe phase 5", true, nullptr, 5, sig, probed5, true},
        {"signal, probe phase 16: the first dash 0.08 long", true, nullptr, 16, sig, probed16,
         true},
        {"matrix", false, "vrt_matrix", 0, matrix, {4, 2}, false},
        {"texture", false, "vrt_gl_texture", 0, texture, {4, 2}, false},
    };
    for (const Case &k : cases) {
        _jbox *a = box("obj-1", 100, 20, k.signal);
        _jbox *b = box("obj-2", 100, 220);
        const long let = k.signal ? 1 : 0;
        _jpatchline *l = cord(a, let, b, let);
        ASSERT_NE(l, nullptr) << k.name;
        if (k.deftype)
            object_attr_setsym(&l->l_ob, S("defpaintmethod"), S(k.deftype));
        ASSERT_NE(l->l_paintmethod, nullptr) << k.name;
        l->l_probephase = static_cast<signed char>(k.phase);
        double sx, sy, ex, ey;
        jpatchline_getstartpoint(l, &sx, &sy);
        jpatchline_getendpoint(l, &ex, &ey);
        ASSERT_EQ(sx, ex) << k.name;
        Canvas c(view_, 300, 300);
        paint(c, l);
        c.save(std::string("cord_typed_") + std::to_string(&k - cases));
        const _jrgba contrast = jgraphics_jrgba_contrasting(&k.cord, 0.75);
        ASSERT_FALSE(near(contrast, k.cord, 0.1)) << k.name;
        if (k.dashes_in_contrast)
            check_dashes(c, sx, sy, k.dashes, contrast, k.cord, k.name);
        else
            check_dashes(c, sx, sy, k.dashes, k.cord, contrast, k.name);
        object_free(l);
        object_free(&a->b_ob);
        object_free(&b->b_ob);
    }
}

TEST_F(CordPaintTest, ACordBeingDrawnEndsInADotAndASelectedCordIsHighlighted)
{
    set_curved(0);
    _jbox *a = box("obj-1", 100, 20);
    _jbox *b = box("obj-2", 100, 220);
    const _jrgba dot{0.7, 0.7, 0.7, 1};
    // Drawn: a loose end following the mouse at (200, 150).
    _jpatchline *drawn = cord(a, 0, nullptr, 0);
    jpatchline_insertsegment(drawn, -1, 200, 150);
    {
        Canvas c(view_, 300, 300);
        paint(c, drawn);
        c.save("cord_drawn");
        EXPECT_TRUE(near(c.at(200, 150), dot, 0.06)) << to_string(c.at(200, 150));
        EXPECT_TRUE(near(c.at(199, 151), dot, 0.06)) << to_string(c.at(199, 151));
        EXPECT_TRUE(near(c.at(200, 157), kWhite)) << to_string(c.at(200, 157));
        // A connected cord has no dot.
        _jpatchline *l = cord(a, 0, b, 0);
        Canvas d(view_, 300, 300);
        paint(d, l);
        EXPECT_EQ(d.count([&](const _jrgba &p) { return near(p, dot, 0.03); }), 0);
    }
    _jpatchline *l = cord(a, 1, b, 1);
    double sx, sy, ey;
    jpatchline_getstartpoint(l, &sx, &sy);
    jpatchline_getendpoint(l, &sx, &ey);
    const long x = long(sx), mid = long((sy + ey) / 2);
    struct Case {
        const char *name;
        long selected;
        char editactive;
        bool highlighted;
    };
    const Case cases[] = {
        {"not selected", 0, 0, false},
        {"selected", 1, 0, true},
        {"selected while its ends are edited", 1, 1, false},
    };
    for (const Case &k : cases) {
        l->l_editactive = k.editactive;
        Canvas c(view_, 300, 300);
        paint(c, l, k.selected);
        // Two units beside the band: under the 5-wide translucent blue.
        const _jrgba side = c.at(x + 2, mid);
        if (k.highlighted) {
            EXPECT_GT(side.blue, side.red + 0.15) << k.name << to_string(side);
            EXPECT_GT(side.red, 0.4) << k.name << to_string(side);
        } else {
            EXPECT_TRUE(near(side, kWhite)) << k.name << to_string(side);
        }
    }
}

// A paint function registered for a made-up type: which one was called.
int g_painted_by = 0;
void paint_first(_jpatchline *, object *, long, long)
{
    g_painted_by = 1;
}
void paint_second(_jpatchline *, object *, long, long)
{
    g_painted_by = 2;
}

TEST_F(CordPaintTest, APaintMethodRegisteredAgainForATypeReplacesTheFirst)
{
    _jpatchline *l = cord(box("obj-1", 100, 20), 0, box("obj-2", 100, 200), 0);
    jpatchline_addpaintmethod(S("kivtestcordtype"), kiv::as_method(paint_first));
    object_attr_setsym(&l->l_ob, S("defpaintmethod"), S("kivtestcordtype"));
    Canvas c(view_, 300, 300);
    g_painted_by = 0;
    paint(c, l);
    EXPECT_EQ(g_painted_by, 1);
    jpatchline_addpaintmethod(S("kivtestcordtype"), kiv::as_method(paint_second));
    object_attr_setsym(&l->l_ob, S("defpaintmethod"), S("kivtestcordtype"));
    paint(c, l);
    EXPECT_EQ(g_painted_by, 2);
    // A type without one paints as a control cord.
    object_attr_setsym(&l->l_ob, S("defpaintmethod"), S("kivtestnopainter"));
    EXPECT_EQ(l->l_paintmethod, nullptr);
}

TEST_F(CordPaintTest, BoundsHoldThePathWithAMarginOfTwoOrThreeForALooseEnd)
{
    set_curved(0);
    _jbox *a = box("obj-1", 100, 20);
    _jbox *b = box("obj-2", 100, 220);
    struct Case {
        const char *name;
        bool connected;
        double margin;
    };
    const Case cases[] = {{"connected", true, 2}, {"being drawn", false, 3}};
    for (const Case &k : cases) {
        _jpatchline *l = cord(a, 0, k.connected ? b : nullptr, 0);
        ASSERT_NE(l, nullptr) << k.name;
        if (!k.connected)
            jpatchline_insertsegment(l, -1, 105, 150);
        double sx, sy, ex, ey;
        jpatchline_getstartpoint(l, &sx, &sy);
        jpatchline_getendpoint(l, &ex, &ey);
        _jrect r{};
        ASSERT_EQ(jpatchline_getbounds(l, &r), 0) << k.name;
        EXPECT_NEAR(r.y, std::trunc(sy) + 0.5 - k.margin, 0.01) << k.name;
        EXPECT_NEAR(r.y + r.height, std::trunc(ey) + 0.5 + k.margin, 0.01) << k.name;
        object_free(&l->l_ob);
    }
}

// ------------------------------------------------------------ the cache

TEST_F(CordPaintTest, ThePathIsKeptUntilTheCordOrTheCurveSettingChanges)
{
    set_curved(1);
    _jbox *a = box("obj-1", 20, 20);
    _jbox *b = box("obj-2", 250, 30); // nearly level: drawn flatter
    _jpatchline *l = cord(a, 0, b, 0);
    EXPECT_EQ(l->l_path, nullptr);
    Canvas c(view_, 320, 100);
    paint(c, l);
    void *first = l->l_path;
    ASSERT_NE(first, nullptr);
    // The patcher's curve height is kept, not the flatter one drawn with.
    EXPECT_EQ(l->l_pathcurveheight, jpatchline_patchercurveheight(l));
    EXPECT_LT(jpatchline_curveheight(l), jpatchline_patchercurveheight(l));
    paint(c, l);
    EXPECT_EQ(l->l_path, first) << "painted again with nothing changed";
    EXPECT_EQ(jpatchline_getpath(l), first);

    // Moving a box tells its cords: the path goes and comes back reaching
    // the end's new place.
    _jrect r = b->b_patching_rect;
    r.y += 40;
    jbox_set_patching_rect(&b->b_ob, &r);
    EXPECT_EQ(l->l_path, nullptr);
    double ex, ey;
    jpatchline_getendpoint(l, &ex, &ey);
    _jrect after{};
    jpatchline_getbounds(l, &after);
    EXPECT_NE(l->l_path, nullptr);
    EXPECT_GE(after.y + after.height, std::trunc(ey) + 0.5 + 2 - 0.01);

    // Switching curved cords off rebuilds at the next paint.
    set_curved(0);
    paint(c, l);
    EXPECT_EQ(l->l_pathcurved, 0);
}

TEST_F(CordPaintTest, AnAnimatedCordIsRebuiltAtEachPaintWithItsEndSliding)
{
    set_curved(0);
    _jpatchline *l = cord(box("obj-1", 100, 20), 0, box("obj-2", 100, 200), 0);
    double ex, ey;
    jpatchline_getendpoint(l, &ex, &ey);
    // Half way through the slide of its end from (300, 250).
    auto *an = static_cast<_jpatchline_animation *>(
        sysmem_newptrclear(sizeof(_jpatchline_animation)));
    an->progress = 0.25;
    an->split = 0.5;
    an->oldx = 300;
    an->oldy = 250;
    an->endmoves = 1;
    l->l_animation = an;
    Canvas c(view_, 400, 300);
    paint(c, l);
    void *first = l->l_path;
    ASSERT_NE(first, nullptr);
    const _jpoint end = along(l, 1);
    // Drawn curved (everything animating is), ending between the two
    // places, at the pixel centre.
    EXPECT_NEAR(end.x, std::trunc((300 + ex) / 2) + 0.5, 0.01);
    EXPECT_NEAR(end.y, std::trunc((250 + ey) / 2) + 0.5, 0.01);
    EXPECT_EQ(l->l_pathcurved, 1);
    paint(c, l);
    EXPECT_NE(l->l_path, nullptr);
    EXPECT_NE(jgraphics_path_getlength(static_cast<t_jpath *>(l->l_path)), 0);
    jpatchline_cancelanimations(l);
    // Done animating: the next paint builds it straight again, and the
    // one after keeps it.
    paint(c, l);
    EXPECT_EQ(l->l_pathcurved, 0);
    void *settled = l->l_path;
    paint(c, l);
    EXPECT_EQ(l->l_path, settled);
}

// ------------------------------------------------------------ hit test

TEST_F(CordPaintTest, ACurvedCordIsHitOnAndNearItsDrawnPathAtEveryZoom)
{
    set_curved(1);
    _jpatchline *l = cord(box("obj-1", 20, 20), 0, box("obj-2", 250, 220), 0);
    _jrect r{};
    // Before any path was built the cord is hit nowhere.
    double sx, sy;
    jpatchline_getstartpoint(l, &sx, &sy);
    r = {sx - 2, sy + 5, 4, 4};
    EXPECT_EQ(jpatchline_hittest(l, &r), -1);
    ASSERT_NE(jpatchline_getpath(l), nullptr);

    // A point on the curve and the curve's normal there.
    const _jpoint p = along(l, 0.3), q = along(l, 0.31);
    const double tx = q.x - p.x, ty = q.y - p.y, len = std::hypot(tx, ty);
    const double nx = -ty / len, ny = tx / len;
    struct Case {
        const char *name;
        double off; // along the normal
        long hit[3]; // at zoom 0.5, 1, 4
    };
    const Case cases[] = {
        {"on the path", 0, {0, 0, 0}},
        {"3 units beside it", 3, {-1, -1, 0}},
        {"3 units on the other side", -3, {-1, -1, 0}},
        {"15 units away", 15, {-1, -1, -1}},
    };
    const double zooms[] = {0.5, 1, 4};
    for (const Case &k : cases)
        for (int z = 0; z < 3; z++) {
            // The square the view asks with around the mouse point.
            const double side = std::max(1.0, std::round(3.5 * zooms[z]));
            const double x = p.x + k.off * nx, y = p.y + k.off * ny;
            r = {x - side / 2, y - side / 2, side, side};
            EXPECT_EQ(jpatchline_hittest(l, &r), k.hit[z]) << k.name << " at zoom " << zooms[z];
            // Through the message, as the view asks.
            atom av[4], rv;
            atom_setfloat(av, r.x);
            atom_setfloat(av + 1, r.y);
            atom_setfloat(av + 2, r.width);
            atom_setfloat(av + 3, r.height);
            object_method_typed(&l->l_ob, S("hittest"), 4, av, &rv);
            EXPECT_EQ(atom_getlong(&rv), k.hit[z]) << k.name << " at zoom " << zooms[z];
        }
}

} // namespace
