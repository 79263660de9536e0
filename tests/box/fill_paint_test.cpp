// Boxes filled with their fill, painted headless into images, and the
// gradient editor box: its handles, its drags and what it tells its
// clients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/fill.h"
#include "box/filldemo.h"
#include "box/paint_canvas.h"
#include "kernel/method_cast.h"

namespace {

using btest::BoxTest;
using ptest::Canvas;
using ptest::near;
using ptest::to_string;

symbol *S(const char *name)
{
    return gensym(name);
}

const _jrgba kRed{1, 0, 0, 1};
const _jrgba kBlue{0, 0, 1, 1};
const _jrgba kGreen{0, 1, 0, 1};

// A client of the editor box that keeps the names of the notices it hears.
struct Listener {
    object ob;
    std::vector<std::string> *heard;
};
// Made and registered by the first SetUp that finds it null, then shared by the tests that follow,
// so the class is registered once in a run.
kivclass *s_listener = nullptr;

// Keeps a message only if it begins with "fill_dictionary_": rfind with position 0 looks at the
// start of the name and nowhere else. The prefix is 16 characters long, so
// "fill_dictionary_drag_start" is stored as "drag_start". If the prefix changes, the 16 has to
// change with it. Other notices from the box, such as those for changed attributes, are dropped
// here, which lets the tests compare the whole list exactly.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    const std::string m = msg->name;
    if (m.rfind("fill_dictionary_", 0) == 0)
        x->heard->push_back(m.substr(16));
}

// A fill dictionary; values are given as atoms so that they may be
// anything a file could hold.
struct Key {
    const char *name;
    std::vector<double> values;
};

// Returns a new dictionary that the caller owns; set_fill takes it over and frees it. The shape of
// an entry follows from its number of values: {270} becomes a plain float, while {1, 0, 0, 1}
// becomes a list of four float atoms.
_dictionary *fill(const char *type, const std::vector<Key> &keys)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("type"), S(type));
    for (const Key &k : keys) {
        if (k.values.size() == 1) {
            dictionary_appendfloat(d, S(k.name), k.values[0]);
            continue;
        }
        std::vector<atom> av(k.values.size());
        for (size_t i = 0; i < av.size(); i++)
            atom_setfloat(&av[i], k.values[i]);
        dictionary_appendatoms(d, S(k.name), static_cast<long>(av.size()), av.data());
    }
    return d;
}

class FillPaintTest : public BoxTest {
protected:
    // The base fixture goes first because the view is made on patcher_. The view is kept as a
    // plain object since the mouse methods and the canvas both take it that way.
    void SetUp() override
    {
        BoxTest::SetUp();
        if (!s_listener) {
            s_listener = class_new("kivfilllistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
            class_addmethod(s_listener, kiv::as_method(listener_notify), "notify", A_CANT, 0);
            class_register(S("nobox"), s_listener);
        }
        view_ = &view(patcher_, true)->ob;
    }
    // Detaching needs both the listener and the box alive, so it happens before the listener is
    // freed and before the base fixture is torn down. A test that calls listen() must therefore
    // leave demo_ pointing to the box it listened to.
    void TearDown() override
    {
        if (listener_) {
            object_detach_byptr(&listener_->ob, &demo_->f_box.b_ob);
            object_free(listener_);
        }
        BoxTest::TearDown();
    }

    // The box stands at the patcher's origin, and with the default size of 100 by 100 a mouse
    // position divided by 100 is the fill's own 0 to 1 coordinate. A further call replaces demo_
    // without freeing the earlier box.
    _filldemo *demo(double w = 100, double h = 100)
    {
        const std::string json = R"({"patching_rect": [0.0, 0.0, )" + std::to_string(w) + ", " +
                                 std::to_string(h) + "]}";
        demo_ = reinterpret_cast<_filldemo *>(make(json.c_str(), nullptr, "filldemo"));
        return demo_;
    }

    // Takes over d and frees it once the attribute is set, so the caller must not touch it
    // afterwards. The tests go on to read the fill through the box, not through d.
    void set_fill(_filldemo *x, _dictionary *d)
    {
        atom a;
        atom_setobj(&a, d);
        object_attr_setvalueof(&x->f_box.b_ob, S("bgcolor"), 1, &a);
        object_free(d);
    }

    // Notices sent before the attach are not recorded, so the tests set the fill first and listen
    // afterwards. The listener writes into heard_ of this fixture and is released in TearDown.
    void listen(_filldemo *x)
    {
        listener_ = reinterpret_cast<Listener *>(object_alloc(s_listener));
        listener_->heard = &heard_;
        object_attach_byptr_register(&listener_->ob, &x->f_box.b_ob, S("box"));
    }

    void paint(Canvas &c, _filldemo *x)
    {
        c.paint(0, 0, [&] { object_method(&x->f_box.b_ob, S("paint"), c.view()); });
    }

    // A mouse method called as the view calls it: the point by value.
    void mouse(_filldemo *x, const char *what, double px, double py)
    {
        // The method is looked up and called through its real signature because a _jpoint passed
        // by value does not fit the pointer-sized arguments that object_method takes. The
        // assertion returns from this helper alone, so the calling test goes on with the failure
        // recorded.
        method m = object_getmethod(&x->f_box.b_ob, S(what));
        ASSERT_NE(m, nullptr) << what;
        kiv::fn_cast<void (*)(object *, object *, _jpoint, long)>(m)(&x->f_box.b_ob, view_,
                                                                     _jpoint{px, py}, 0);
    }

    object *view_ = nullptr;
    _filldemo *demo_ = nullptr;
    Listener *listener_ = nullptr;
    std::vector<std::string> heard_;
};

// ------------------------------------------------------------ fills

TEST_F(FillPaintTest, ABoxIsFilledWithItsGradientOrItsPlainColour)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
    // A colour left as {} has alpha 0, which the loop below reads as "do not check this edge". The
    // top to bottom gradient, for example, leaves left and right empty because their middles show
    // a mixture of both ends.
    struct Case {
        const char *name;
        const char *type;
        std::vector<Key> keys;
        _jrgba top, bottom, left, right; // at the edges' middles
    };
    const Case cases[] = {
        {"solid", "color", {{"color", red}}, kRed, kRed, kRed, kRed},
        {"top to bottom (270)",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"color", green}, {"angle", {270}}},
         kRed, kBlue, {}, {}},
        {"left to right (0)",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"angle", {0}}},
         {}, {}, kRed, kBlue},
        {"-90 is 270",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"angle", {-90}}},
         kRed, kBlue, {}, {}},
        {"630 is 270",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"angle", {630}}},
         kRed, kBlue, {}, {}},
        {"from points, right to left",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"pt1", {1, 0.5}}, {"pt2", {0, 0.5}}},
         {}, {}, kBlue, kRed},
        {"an endless angle draws the plain colour",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"color", green}, {"angle", {inf}}},
         kGreen, kGreen, kGreen, kGreen},
        {"a proportion that is no number draws the plain colour",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"color", green}, {"proportion", {nan}}},
         kGreen, kGreen, kGreen, kGreen},
        {"endless points draw the plain colour",
         "gradient",
         {{"color1", red}, {"color2", blue}, {"color", green}, {"pt1", {0, -inf}}, {"pt2", {1, 1}}},
         kGreen, kGreen, kGreen, kGreen},
    };
    for (const Case &k : cases) {
        _filldemo *x = demo();
        ASSERT_NE(x, nullptr) << k.name;
        set_fill(x, fill(k.type, k.keys));
        // Each case gets a canvas of its own, so nothing painted for the case before can pass for
        // this one's result.
        Canvas c(view_, 100, 100);
        paint(c, x);
        // The pointer difference is the case's index, so the first image is "fill_0"; inserting a
        // case renames the images after it.
        c.save(std::string("fill_") + std::to_string(&k - cases));
        const struct {
            long px, py;
            const _jrgba &want;
        } probes[] = {{50, 1, k.top}, {50, 98, k.bottom}, {1, 50, k.left}, {98, 50, k.right}};
        // The probes lie just inside the edges. With points running across the full width, the
        // centre of pixel 98 is 1.5 hundredths from the end at 100, so the colour there is almost
        // the pure end colour and well within the tolerance of 0.12.
        for (const auto &p : probes) {
            if (p.want.alpha == 0)
                continue; // not looked at
            EXPECT_TRUE(near(c.at(p.px, p.py), p.want, 0.12))
                << k.name << " at " << p.px << "," << p.py << " " << to_string(c.at(p.px, p.py));
        }
        // The box goes before the next round makes its own, and demo_ is cleared so that it does
        // not keep a pointer to the freed one. This is possible here because no listener is
        // attached to it.
        object_free(&x->f_box.b_ob);
        demo_ = nullptr;
    }
}

// ------------------------------------------------------------ the editor

TEST_F(FillPaintTest, DraggingAnEndTellsTheClientsAndWritesTheFill)
{
    _filldemo *x = demo();
    ASSERT_NE(x, nullptr);
    set_fill(x, fill("gradient", {{"color1", {1, 0, 0, 1}}, {"color2", {0, 0, 1, 1}},
                                  {"angle", {270}}}));
    object_attr_setlong(&x->f_box.b_ob, S("editmode"), 1);
    listen(x);
    // The start handle sits at (50, 5): drag it to (20, 30).
    mouse(x, "mousedown", 50, 5);
    mouse(x, "mousedrag", 30, 20);
    mouse(x, "mouseup", 20, 30);
    // The drag and the release each report a change: the mouse went to (30, 20) and was then let
    // go at (20, 30), a different point. The release position is the one that counts in the checks
    // below.
    EXPECT_EQ(heard_, (std::vector<std::string>{"drag_start", "changed", "changed", "drag_end"}));
    _fillspec s{};
    ASSERT_EQ(object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &s), 0);
    EXPECT_EQ(s.points, 1);
    EXPECT_EQ(s.gradient, 1);
    // 20 / 100 and 30 / 100: the handle's new centre as a share of the box size. The other end was
    // not touched and keeps the place the angle of 270 gave it, (0.5, 0.95).
    EXPECT_NEAR(s.pt1_x, 0.2, 1e-9);
    EXPECT_NEAR(s.pt1_y, 0.3, 1e-9);
    EXPECT_NEAR(s.pt2_x, 0.5, 1e-9);
    EXPECT_NEAR(s.pt2_y, 0.95, 1e-9);
    // The box owns the fill now, with the points written.
    _dictionary *own = nullptr;
    inheritab_getfilldictionary(&x->f_box.b_ob, S("bgcolor"), &own);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(dictionary_hasentry(own, S("pt1")));
}

TEST_F(FillPaintTest, TheEditorAnswersOnlyInEditModeAndOnlyOnItsHandles)
{
    _filldemo *x = demo();
    ASSERT_NE(x, nullptr);
    set_fill(x, fill("gradient", {{"color1", {1, 0, 0, 1}}, {"color2", {0, 0, 1, 1}},
                                  {"angle", {270}}}));
    listen(x);
    // Not in edit mode: the mouse is ignored and only the fill is drawn.
    mouse(x, "mousedown", 50, 5);
    mouse(x, "mouseup", 20, 30);
    EXPECT_TRUE(heard_.empty());
    {
        Canvas c(view_, 100, 100);
        paint(c, x);
        // This is where the start handle's centre would be in edit mode. Red here means that the
        // bare gradient was drawn, without the handle on top.
        EXPECT_TRUE(near(c.at(50, 5), kRed, 0.15)) << to_string(c.at(50, 5));
    }
    // In edit mode a click that hits no handle still starts (no) drag.
    object_attr_setlong(&x->f_box.b_ob, S("editmode"), 1);
    _fillspec before{};
    object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &before);
    mouse(x, "mousedown", 90, 40);
    mouse(x, "mousedrag", 10, 10);
    mouse(x, "mouseup", 10, 10);
    // The press and the release are reported as a pair even when no handle was hit, but there is
    // no "changed" between them, and the fill read afterwards has the same start point.
    EXPECT_EQ(heard_, (std::vector<std::string>{"drag_start", "drag_end"}));
    _fillspec after{};
    object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &after);
    EXPECT_EQ(after.pt1_y, before.pt1_y);
    // Which handle is where: the ends, then the mixing point halfway.
    EXPECT_EQ(filldemo_pt2index(x, 100, 100, 50, 5), 0);
    // A hit need not be on the centre: (53, 97) is 3 across and 2 down from the end's centre at
    // (50, 95). Below, (60, 50) is 10 units from the mixing point and hits nothing, which gives
    // -1.
    EXPECT_EQ(filldemo_pt2index(x, 100, 100, 53, 97), 1);
    EXPECT_EQ(filldemo_pt2index(x, 100, 100, 50, 50), 2);
    EXPECT_EQ(filldemo_pt2index(x, 100, 100, 60, 50), -1);
}

TEST_F(FillPaintTest, AnEndDraggedOutsideIsDrawnOnTheEdgeInLightGrey)
{
    _filldemo *x = demo();
    ASSERT_NE(x, nullptr);
    set_fill(x, fill("gradient", {{"color1", {1, 0, 0, 1}}, {"color2", {0, 0, 1, 1}},
                                  {"angle", {270}}}));
    object_attr_setlong(&x->f_box.b_ob, S("editmode"), 1);
    mouse(x, "mousedown", 50, 95);
    mouse(x, "mouseup", 50, 150); // half a box below
    // Index 1 is the end handle, numbered as filldemo_pt2index numbers them. The flag records that
    // the point lies outside, and the drawing differs for such a handle: it is held at the edge
    // with a lighter ring.
    EXPECT_EQ(x->f_outside[1], 1);
    _fillspec s{};
    object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &s);
    EXPECT_NEAR(s.pt2_y, 1.5, 1e-9) << "the gradient runs to the point outside";
    Canvas c(view_, 100, 100);
    paint(c, x);
    c.save("filldemo_outside");
    // The handle's ring crosses the bottom edge at x 50: light grey at the
    // sides of the circle, the white inside it.
    EXPECT_TRUE(near(c.at(50, 96), {0.85, 0.85, 0.85, 1}, 0.1)) << to_string(c.at(50, 96));
    EXPECT_TRUE(near(c.at(46, 98), {0.85, 0.85, 0.85, 1}, 0.1)) << to_string(c.at(46, 98));
    EXPECT_TRUE(near(c.at(50, 98), {1, 1, 1, 1}, 0.1)) << to_string(c.at(50, 98));
    // The start, inside, has the dark ring.
    EXPECT_TRUE(near(c.at(54, 5), {0.25, 0.25, 0.25, 1}, 0.15)) << to_string(c.at(54, 5));
}

TEST_F(FillPaintTest, TheMixingPointStaysClearOfTheEnds)
{
    _filldemo *x = demo();
    ASSERT_NE(x, nullptr);
    set_fill(x, fill("gradient", {{"color1", {1, 0, 0, 1}}, {"color2", {0, 0, 1, 1}},
                                  {"angle", {270}}}));
    object_attr_setlong(&x->f_box.b_ob, S("editmode"), 1);
    mouse(x, "mousedown", 50, 50);
    mouse(x, "mouseup", 50, 200); // far past the end
    // The proportion stops at 0.99 however far the mouse goes. On the line from 5 to 95 that would
    // be 5 + 0.99 * 90 = 94.1, practically on top of the end handle, which is why the drawing
    // holds the dot further back than the value says.
    EXPECT_DOUBLE_EQ(x->f_spec.proportion, 0.99);
    Canvas c(view_, 100, 100);
    paint(c, x);
    // Drawn 8 units before the end handle's centre (95): the grey dot is
    // at 87, not over the end's handle.
    EXPECT_TRUE(near(c.at(50, 87), {0.8, 0.8, 0.8, 1}, 0.1)) << to_string(c.at(50, 87));
}

TEST_F(FillPaintTest, SettingTheAngleMovesThePointsWithoutWritingTheFill)
{
    _filldemo *x = demo();
    ASSERT_NE(x, nullptr);
    set_fill(x, fill("gradient", {{"color1", {1, 0, 0, 1}}, {"color2", {0, 0, 1, 1}},
                                  {"angle", {0}}}));
    listen(x);
    object_attr_setfloat(&x->f_box.b_ob, S("angle"), 270);
    // The angle 270 runs from top to bottom, so both points move to the middle in x and to 0.05
    // and 0.95 in y. Before this the fill's angle of 0 ran from left to right.
    EXPECT_NEAR(x->f_spec.pt1_x, 0.5, 1e-9);
    EXPECT_NEAR(x->f_spec.pt1_y, 0.05, 1e-9);
    EXPECT_NEAR(x->f_spec.pt2_x, 0.5, 1e-9);
    EXPECT_NEAR(x->f_spec.pt2_y, 0.95, 1e-9);
    EXPECT_NEAR(object_attr_getfloat(&x->f_box.b_ob, S("angle")), 270, 1e-9);
    _fillspec s{};
    object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &s);
    // The new angle lives in the box's f_spec alone. The "bgcolor" fill still has the 0 it was
    // given, and no client is told, unlike after a drag.
    EXPECT_EQ(s.angle, 0) << "the fill is not written back";
    EXPECT_TRUE(heard_.empty());
}

} // namespace
