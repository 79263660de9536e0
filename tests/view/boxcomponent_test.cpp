// The box component: its margin, buffering, what it draws around every box
// (frame, inlets and outlets by lock and presentation state, the selection
// outline, the presentation frame), the first paint, box layers, a paint
// context kept past its paint, and under a display a loaded patcher drawn
// on the screen with its boxes, inlets, outlets, text and cords.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jbox_hit.h"
#include "box/jbox_io.h"
#include "box/jnewobj.h"
#include "box/style.h"
#include "files/loader.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/boxcomponent.h"
#include "view/boxlayer.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/textfield.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

/* ------------------------------------------------ the test box classes */

// "kivtestpaintedbox" fills its box with the colour the test sets and
// counts its paints; "kivtestunpaintedbox" has no "paint". Both have the
// inlets and outlets the test asks for before making them.
struct PaintedBox {
    _jbox box;
};

kivclass *s_painted = nullptr;
kivclass *s_unpainted = nullptr;
long s_inlets = 1, s_outlets = 1;
long s_paints = 0;
juce::Colour s_fill = juce::Colours::yellow;
t_jgraphics *s_kept = nullptr; // a context a box keeps past its paint
double s_grow = 0;              // the size a box takes at its next paint

void *paintedbox_new(kivclass *c, long argc, atom *argv)
{
    auto *x = reinterpret_cast<PaintedBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    for (long i = 1; i < s_inlets; i++)
        inlet_append(&x->box.b_ob, nullptr, nullptr, nullptr);
    for (long i = 0; i < s_outlets; i++)
        outlet_append(&x->box.b_ob, nullptr, nullptr);
    jbox_io(&x->box);
    jbox_ready(&x->box);
    return x;
}

void *painted_new(symbol *, long argc, atom *argv)
{
    return paintedbox_new(s_painted, argc, argv);
}

void *unpainted_new(symbol *, long argc, atom *argv)
{
    return paintedbox_new(s_unpainted, argc, argv);
}

void paintedbox_free(PaintedBox *x)
{
    jbox_free(&x->box);
}

void paintedbox_paint(PaintedBox *x, object *view)
{
    s_paints++;
    if (s_grow > 0) {
        const double side = s_grow;
        s_grow = 0;
        jbox_setrect(&x->box, S("patching_rect"), 0, 0, side, side);
    }
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    _jrect r{};
    jbox_get_rect_for_view(&x->box.b_ob, view, &r);
    const _jrgba c = jrgba_from_juce_color(s_fill);
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_rectangle_fill_fast(g, 0, 0, r.width, r.height);
    if (!s_kept)
        s_kept = jgraphics_reference(g);
}

void register_box_classes()
{
    if (s_painted)
        return;
    using Ctor = void *(*)(symbol *, long, atom *);
    struct Row {
        kivclass **cls;
        const char *name;
        Ctor ctor;
    };
    for (auto [cls, name, ctor] : {Row{&s_painted, "kivtestpaintedbox", painted_new},
                                   Row{&s_unpainted, "kivtestunpaintedbox", unpainted_new}}) {
        kivclass *c = class_new(name, kiv::as_method(ctor), kiv::as_method(paintedbox_free),
                                sizeof(PaintedBox), nullptr, A_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        if (cls == &s_painted)
            class_addmethod(c, kiv::as_method(paintedbox_paint), "paint", A_CANT, 0);
        class_register(S("box"), c);
        *cls = c;
    }
}

_jbox *make_box(_jpatcher *p, const char *cls, double x, double y, double w, double h,
                const std::string &extra = "")
{
    return kivtest::box_of_class(p, cls, x, y, w, h, extra);
}

/* -------------------------------------------------------- the fixture */

class BoxComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        register_box_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        s_inlets = s_outlets = 1;
        s_paints = 0;
        s_fill = juce::Colours::yellow;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        object_attr_setlong(view_, S("locked"), 0);
    }

    void TearDown() override
    {
        if (s_kept) {
            jgraphics_destroy(s_kept);
            s_kept = nullptr;
        }
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
    }

    PatcherComponent *pc() const
    {
        return component_of(reinterpret_cast<_patcherview *>(view_));
    }

    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    // The component's own painting (children included) at zoom 1.
    juce::Image snapshot(BoxComponent *c) const
    {
        return c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f);
    }

    // The pixel of the snapshot at a point of the box (canvas units from its
    // top-left corner, at zoom 1).
    static juce::Colour at(const juce::Image &img, double x, double y, double zoom = 1)
    {
        const int m = BoxComponent::marginForZoom(zoom);
        return img.getPixelAt(int(std::floor(x * zoom)) + m, int(std::floor(y * zoom)) + m);
    }

    // Two colours within rounding of each other (blending onto a clear
    // snapshot rounds each channel).
    static bool near(juce::Colour a, juce::Colour b)
    {
        auto d = [](juce::uint8 x, juce::uint8 y) { return std::abs(int(x) - int(y)); };
        return d(a.getRed(), b.getRed()) <= 3 && d(a.getGreen(), b.getGreen()) <= 3 &&
               d(a.getBlue(), b.getBlue()) <= 3 && d(a.getAlpha(), b.getAlpha()) <= 3;
    }

    static juce::Colour interface(const char *name, bool second = false)
    {
        _jrgba on{}, off{};
        EXPECT_EQ(jcolor_getcolor(S(name), &on, &off), 0) << name << " is in the table";
        return juce_color_from_jrgba(second ? &off : &on);
    }

    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    int savedFade_ = 0;
};

/* ------------------------------------------------------- geometry */

TEST_F(BoxComponentTest, TheMarginIsSevenUnitsRoundedHalfUpAtEveryZoom)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 40, 30, 60, 20);
    ASSERT_NE(b, nullptr);
    BoxComponent *c = component(b);
    ASSERT_NE(c, nullptr);
    struct Case {
        double zoom;
        int margin;
    } cases[] = {{0.5, 4}, {1, 7}, {1.5, 11}, {2, 14}};
    for (const Case &k : cases) {
        object_attr_setfloat(view_, S("zoomfactor"), k.zoom);
        EXPECT_EQ(BoxComponent::marginForZoom(k.zoom), k.margin) << k.zoom;
        EXPECT_EQ(c->getMarginForScreen(), k.margin) << k.zoom;
        // The component is the box grown by the margin on every side.
        EXPECT_NEAR(c->getWidth(), 60 * k.zoom + 2 * 7 * k.zoom, 1.0) << k.zoom;
        EXPECT_NEAR(c->getHeight(), 20 * k.zoom + 2 * 7 * k.zoom, 1.0) << k.zoom;
    }
}

TEST_F(BoxComponentTest, ABufferedBoxIsBufferedUpToZoomFourOnly)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 30, 20);
    _jbox *plain = make_box(p_, "kivtestpaintedbox", 50, 0, 30, 20);
    object_attr_setlong(&b->b_ob, S("useimagebuffer"), 1);
    object_attr_setlong(&b->b_ob, S("opaque"), 1);
    object_attr_setlong(&plain->b_ob, S("useimagebuffer"), 0);
    struct Case {
        double zoom;
        bool buffered;
    } cases[] = {{1, true}, {4, true}, {4.01, false}, {2, true}};
    for (const Case &k : cases) {
        // The view's attribute stops at 4; its component goes further.
        pc()->ZoomTo(k.zoom, false, 0, 0);
        EXPECT_EQ(component(b)->getCachedComponentImage() != nullptr, k.buffered) << k.zoom;
        EXPECT_EQ(component(plain)->getCachedComponentImage(), nullptr) << k.zoom;
        EXPECT_FALSE(component(b)->isOpaque()) << "never opaque, whatever the box says";
    }
}

// A buffered box is painted into its buffer. A box that grew past the
// largest buffer while it painted (as a box re-lining a long text does at
// its first paint) took its buffer away inside that paint, and the paint
// went on in freed memory; the buffer now goes once the paint is over.
TEST_F(BoxComponentTest, ABoxGrowingPastTheBufferWhileItPaintsLosesItAfterThePaint)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 30, 20);
    object_attr_setlong(&b->b_ob, S("useimagebuffer"), 1);
    ASSERT_NE(component(b)->getCachedComponentImage(), nullptr);
    s_grow = 5000;
    // Painted as a child, through its buffer.
    pc()->createComponentSnapshot(juce::Rectangle<int>(0, 0, 40, 40), true, 1.0f);
    EXPECT_EQ(b->b_patching_rect.width, 5000);
    guitest::pump_pending();
    EXPECT_EQ(component(b)->getCachedComponentImage(), nullptr);
}

// A zoom lays each box's children out once, after the box has its new
// bounds: its text field ends where the field's own placing puts it, inset
// by the field's margins, at zooms that round differently.
TEST_F(BoxComponentTest, AfterAZoomTheTextFieldSitsWhereItsOwnPlacingPutsIt)
{
    jnewobj_initclass();
    _jbox *b = kivtest::box_of_class(p_, "newobj", 13.3, 27.6, 61.7, 22.2, R"("text": "+ 5")");
    ASSERT_NE(b, nullptr);
    object *field = jbox_get_textfield(&b->b_ob);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(textfield_set_textmargins(field, 5.3, 2.1, 7.7, 1.4), 0);
    TextfieldComponent *tf = component(b)->getTextfieldComponent();
    ASSERT_NE(tf, nullptr);
    for (double zoom : {2.0, 0.37, 1.0, 3.3, 0.5}) {
        pc()->ZoomTo(zoom, false, 0, 0);
        _jrect r{};
        ASSERT_EQ(jbox_get_patching_rect(&b->b_ob, &r), 0);
        const juce::Rectangle<int> placed = tf->getBounds();
        tf->updateComponentBounds();
        EXPECT_EQ(tf->getBounds(), placed) << zoom;
        EXPECT_NEAR(placed.getX(), (BoxComponent::kMargin + 5.3) * zoom, 1.0) << zoom;
        EXPECT_NEAR(placed.getY(), (BoxComponent::kMargin + 2.1) * zoom, 1.0) << zoom;
        EXPECT_NEAR(placed.getWidth(), (r.width - 5.3 - 7.7) * zoom, 1.0) << zoom;
        EXPECT_NEAR(placed.getHeight(), (r.height - 2.1 - 1.4) * zoom, 1.0) << zoom;
    }
}

/* ------------------------------------------------------- painting */

TEST_F(BoxComponentTest, ABoxWithoutPaintStillGetsItsFrameInletsAndOutlets)
{
    s_inlets = 2;
    s_outlets = 2;
    _jbox *b = make_box(p_, "kivtestunpaintedbox", 20, 20, 80, 30);
    ASSERT_NE(b, nullptr);
    const juce::Image img = snapshot(component(b));
    _jboxdrawparams params{};
    jbox_getdrawparams(b, view_, &params);
    EXPECT_EQ(at(img, 40, 0), juce_color_from_jrgba(&params.d_bordercolor)) << "the border";
    EXPECT_EQ(at(img, 40, 15).getAlpha(), 0) << "no paint: the inside stays clear";
    for (long outlets : {0L, 1L})
        for (long n = 0; n < 2; n++) {
            _jrect r{};
            ASSERT_EQ(jbox_ioplacement(b, view_, n, &r, nullptr, outlets), 0);
            // Below the top edge for an inlet, above the bottom one for an
            // outlet: the half circle inside the box.
            const double y = outlets ? r.y + 1.5 : r.y + 6;
            EXPECT_NE(at(img, r.x + 3.5, y), juce::Colours::transparentBlack)
                << (outlets ? "outlet " : "inlet ") << n;
        }
}

TEST_F(BoxComponentTest, APaintedBoxDrawsInsideItsBoxOnly)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 20, 20, 50, 30);
    BoxComponent *c = component(b);
    const juce::Image img = snapshot(c);
    EXPECT_EQ(s_paints, 1);
    EXPECT_EQ(at(img, 25, 15), s_fill) << "box origin at the box's corner";
    EXPECT_EQ(at(img, -3, 15).getAlpha(), 0) << "the margin is not painted";
}

TEST_F(BoxComponentTest, TheSelectionOutlineIsARectangleOrRoundedByTheCornerSize)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 20, 20, 50, 30);
    BoxComponent *c = component(b);
    pc()->selectBox(&b->b_ob, true);
    ASSERT_TRUE(c->isSelected());
    juce::Colour sel = interface("patcher_box_selection");
    sel = sel.withAlpha(0.8f);
    struct Case {
        long corner;
        bool cornerDrawn;
    } cases[] = {{0, true}, {5, false}};
    for (const Case &k : cases) {
        object_addattr(&b->b_ob, attribute_new("cornersize", S("long"), 0, nullptr, nullptr));
        object_attr_setlong(&b->b_ob, S("cornersize"), k.corner);
        const juce::Image img = snapshot(c);
        // One unit outside the box, line width 2: the middle of an edge is
        // drawn either way; the corner only without rounding (radius 8).
        EXPECT_TRUE(near(at(img, 25, -1.5), sel)) << k.corner;
        EXPECT_TRUE(near(at(img, -1.5, 15), sel)) << k.corner;
        EXPECT_EQ(near(at(img, -1.5, -1.5), sel), k.cornerDrawn) << k.corner;
    }
    object_attr_setlong(view_, S("presentation"), 1);
    object_attr_setlong(&b->b_ob, S("presentation"), 1);
    EXPECT_FALSE(near(at(snapshot(c), 25, -1.5), sel)) << "no outline in presentation mode";
}

// Whether inlet 0 and outlet 0 of a box without cords are drawn, by the
// view's state, the box's draw-inlets-when-locked flag and a hilited
// inlet; and the presentation frame.
TEST_F(BoxComponentTest, InletsAndOutletsShowByLockPresentationFlagAndHilite)
{
    _jbox *b = make_box(p_, "kivtestunpaintedbox", 20, 20, 60, 30);
    object_attr_setlong(&b->b_ob, S("presentation"), 1);
    BoxComponent *c = component(b);
    _jrect in{}, out{};
    ASSERT_EQ(jbox_ioplacement(b, view_, 0, &in, nullptr, 0), 0);
    ASSERT_EQ(jbox_ioplacement(b, view_, 0, &out, nullptr, 1), 0);
    const juce::Colour frame = interface("presentation_frame");
    struct Case {
        bool locked, presentation, drawiolocked, hilited, selected;
        bool inlet, outlet, presentationFrame;
    } cases[] = {
        {false, false, false, false, false, true, true, true},
        {false, false, false, false, true, true, true, false},
        {true, false, false, false, false, false, false, false},
        {true, false, true, false, false, true, true, false},
        {true, false, false, true, false, true, false, false},
        {false, false, false, true, false, true, true, true},
        {false, true, false, false, false, false, false, false},
        {false, true, true, true, false, false, false, false},
        {true, true, true, false, false, false, false, false},
    };
    for (const Case &k : cases) {
        const std::string what = std::string(k.locked ? "locked" : "unlocked") +
                                 (k.presentation ? " presentation" : "") +
                                 (k.drawiolocked ? " drawiolocked" : "") +
                                 (k.hilited ? " hilited" : "") + (k.selected ? " selected" : "");
        object_attr_setlong(view_, S("locked"), k.locked);
        object_attr_setlong(view_, S("presentation"), k.presentation);
        b->b_drawiolocked = k.drawiolocked;
        c->setHilitedInletOutlet(k.hilited ? 0 : -1, -1);
        pc()->selectBox(&b->b_ob, k.selected);
        const juce::Image img = snapshot(c);
        EXPECT_EQ(at(img, out.x + 3.5, out.y + 1.5).getAlpha() != 0, k.outlet) << what;
        // A hilited inlet is 11 units wide from 2 units left of its
        // rectangle, reaching above the box; the others stay inside it.
        EXPECT_EQ(at(img, in.x + 3.5, in.y - 0.5).getAlpha() != 0, k.inlet && k.hilited) << what;
        EXPECT_EQ(at(img, in.x - 3.5, in.y - 0.5).getAlpha(), 0) << what;
        EXPECT_EQ(at(img, in.x + 3.5, in.y + 6).getAlpha() != 0, k.inlet) << what;
        EXPECT_EQ(near(at(img, 40, 1), frame), k.presentationFrame) << what;
    }
}

TEST_F(BoxComponentTest, AConnectedInletIsDrawnConnectedOnceTheCordIsMade)
{
    _jbox *a = make_box(p_, "kivtestunpaintedbox", 20, 20, 60, 30);
    _jbox *b = make_box(p_, "kivtestunpaintedbox", 20, 120, 60, 30);
    object_attr_setlong(view_, S("locked"), 1);
    b->b_drawiolocked = 1;
    object_attr_setfloat(view_, S("zoomfactor"), 4.0);
    _jrect in{};
    ASSERT_EQ(jbox_ioplacement(b, view_, 0, &in, nullptr, 0), 0);
    // On the rim of the half circle, between its core and its edge.
    const double x = in.x + 3.5, y = in.y + 7;
    EXPECT_TRUE(near(at(snapshot(component(b)), x, y, 4), interface("patcher_io_unconnected")));
    atom av[5];
    atom_setobj(av, p_);
    atom_setobj(av + 1, a);
    atom_setlong(av + 2, 0);
    atom_setobj(av + 3, b);
    atom_setlong(av + 4, 0);
    ASSERT_NE(object_new_typed(S("nobox"), S("jpatchline"), 5, av), nullptr);
    ASSERT_TRUE(jbox_io_isconnected(b, 0, 0));
    // The cached frame is drawn again: the hot inlet's colour at its rim,
    // the core inside.
    const juce::Image img = snapshot(component(b));
    EXPECT_TRUE(near(at(img, x, y, 4), interface("patcher_hot_inlet")));
    EXPECT_TRUE(near(at(img, x, in.y + 5, 4), interface("toolbar_background_active")));
}

TEST_F(BoxComponentTest, TheFirstPaintLiftsTheSizeLimitsOnce)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 40, 20);
    b->b_state |= JBOX_STATE_NOSIZELIMITS;
    object_addattr(&b->b_ob, attribute_new("boxtextinfo", S("long"), 0, nullptr, nullptr));
    object_attr_setlong(&b->b_ob, S("boxtextinfo"), 0);
    snapshot(component(b));
    EXPECT_EQ(b->b_state & JBOX_STATE_NOSIZELIMITS, 0);
    EXPECT_EQ(object_attr_get(&b->b_ob, S("boxtextinfo")), nullptr) << "read and removed";
    // A second paint reads nothing again: an attribute added now stays.
    object_addattr(&b->b_ob, attribute_new("boxtextinfo", S("long"), 0, nullptr, nullptr));
    snapshot(component(b));
    EXPECT_NE(object_attr_get(&b->b_ob, S("boxtextinfo")), nullptr);
}

// A box that keeps its paint context and draws on it later (from a timer,
// after the paint) draws nothing and touches no freed memory.
TEST_F(BoxComponentTest, AContextKeptPastThePaintDrawsNothing)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 40, 20);
    BoxComponent *c = component(b);
    snapshot(c);
    ASSERT_NE(s_kept, nullptr);
    bool drew = false;
    juce::Timer::callAfterDelay(1, [&] {
        const _jrgba red{1, 0, 0, 1};
        jgraphics_set_source_jrgba(s_kept, &red);
        jgraphics_rectangle(s_kept, 0, 0, 40, 20);
        jgraphics_fill(s_kept);
        drew = true;
    });
    ASSERT_TRUE(guitest::pump_until([&] { return drew; }));
    EXPECT_EQ(patcherview_get_jgraphics(view_), nullptr) << "the view's slot was given back";
}

/* ---------------------------------------------------------- layers */

// The layer protocol's cases, on a box's component in a view without a
// window (device scale 1).
TEST_F(BoxComponentTest, LayersAreDrawnAgainOnlyWhenInvalidOrResized)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 100, 20);
    object *box = &b->b_ob;
    symbol *name = S("mylayer");
    EXPECT_EQ(jbox_get_layer(nullptr, view_, name), nullptr);
    EXPECT_EQ(jbox_paint_layer(box, view_, name, 0, 0), -1) << "no image yet";
    object *layer = jbox_get_layer(box, view_, name);
    ASSERT_NE(layer, nullptr);
    auto *l = reinterpret_cast<t_boxlayer *>(layer);
    EXPECT_EQ(l->invalid, 1) << "made invalid";
    EXPECT_EQ(jbox_get_layer(box, view_, name), layer) << "one layer per name";

    struct Step {
        const char *what;
        std::function<void()> before;
        double width;
        bool redraw;
        long pw, ph;
    } steps[] = {
        {"first start", [] {}, 100, true, 100, 20},
        {"valid, same size", [] {}, 100, false, 100, 20},
        {"invalidated", [&] { jbox_invalidate_layer(box, view_, name); }, 100, true, 100, 20},
        {"zoom 2", [&] { object_attr_setfloat(view_, S("zoomfactor"), 2.0); }, 100, true, 200, 40},
        {"zoom 4", [&] { pc()->ZoomTo(4, false, 0, 0); }, 100, true, 400, 80},
        {"zoom 8 keeps zoom 4's resolution", [&] { pc()->ZoomTo(8, false, 0, 0); }, 100, false,
         400, 80},
        {"width 0 takes the box's", [&] { jbox_invalidate_layer(box, view_, nullptr); }, 0, true,
         400, 80},
        {"back to zoom 1", [&] { pc()->ZoomTo(1, false, 0, 0); }, 100, true, 100, 20},
    };
    for (const Step &s : steps) {
        s.before();
        t_jgraphics *g = jbox_start_layer(box, view_, name, s.width, 20);
        EXPECT_EQ(g != nullptr, s.redraw) << s.what;
        if (g) {
            EXPECT_EQ(jbox_end_layer(box, view_, name), 0) << s.what;
            EXPECT_EQ(jbox_end_layer(box, view_, name), -1) << s.what << ": nothing open";
        }
        EXPECT_EQ(jgraphics_image_surface_get_width(l->surface), s.pw) << s.what;
        EXPECT_EQ(jgraphics_image_surface_get_height(l->surface), s.ph) << s.what;
        EXPECT_EQ(l->width, 100) << s.what;
    }
    EXPECT_EQ(jbox_paint_layer(box, view_, name, 0, 0), -1) << "no current context";
    EXPECT_EQ(jbox_remove_layer(box, view_, name), 0);
    EXPECT_EQ(reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view_, name))->invalid, 1)
        << "a layer made again after its removal starts invalid";
    EXPECT_EQ(jbox_invalidate_layer(box, view_, S("nosuchlayer")), -1);
}

TEST_F(BoxComponentTest, AHugeLayerIsCappedAndPaintedScaled)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 4000, 3000);
    object *box = &b->b_ob;
    object_attr_setfloat(view_, S("zoomfactor"), 4.0);
    t_jgraphics *g = jbox_start_layer(box, view_, S("big"), 4000, 3000);
    ASSERT_NE(g, nullptr);
    jbox_end_layer(box, view_, S("big"));
    auto *l = reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view_, S("big")));
    const long pw = jgraphics_image_surface_get_width(l->surface);
    const long ph = jgraphics_image_surface_get_height(l->surface);
    EXPECT_LE(pw, BOXLAYER_MAX_SIDE);
    EXPECT_LE(ph, BOXLAYER_MAX_SIDE);
    EXPECT_LE(pw * ph, BOXLAYER_MAX_PIXELS);
    EXPECT_GT(pw * ph, BOXLAYER_MAX_PIXELS * 9 / 10) << "lowered only as far as needed";
    EXPECT_LT(l->scale, l->zoom) << "so the paint scales the image";
}

TEST_F(BoxComponentTest, InvalidatingWithoutAViewReachesEveryViewOfThePatcher)
{
    _jbox *b = make_box(p_, "kivtestpaintedbox", 0, 0, 40, 20);
    object *box = &b->b_ob;
    atom a[2];
    atom_setobj(a, p_);
    atom_setsym(a + 1, S(""));
    auto *second = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(second, nullptr);
    std::vector<t_boxlayer *> layers;
    for (object *v : {view_, second})
        for (const char *n : {"one", "two"}) {
            ASSERT_NE(jbox_start_layer(box, v, S(n), 0, 0), nullptr);
            jbox_end_layer(box, v, S(n));
            layers.push_back(reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, v, S(n))));
            EXPECT_EQ(layers.back()->invalid, 0);
        }
    EXPECT_EQ(jbox_invalidate_layer(box, nullptr, nullptr), 0);
    for (t_boxlayer *l : layers)
        EXPECT_EQ(l->invalid, 1);
    EXPECT_EQ(jbox_remove_layer(box, nullptr, S("one")), 0);
    object_free(second);
}

/* ----------------------------------------------------- under a display */

class BoxComponentWindowTest : public BoxComponentTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        BoxComponentTest::SetUp();
    }

    // The file (name, text) written into a folder of its own, opened and
    // shown in its window, unlocked: the patcher, its view in *view and
    // the view's component in *pc; null when a step failed.
    _jpatcher *show_unlocked(const std::string &name, const std::string &json, object **view,
                             PatcherComponent **pc)
    {
        const std::string folder = kivtest::sandbox() + "/boxfiles";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary) << json;
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), kivtest::register_path(folder)));
        if (!p)
            return nullptr;
        object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
        *view = jpatcher_get_firstview(&p->p_ob);
        *pc = *view ? component_of(reinterpret_cast<_patcherview *>(*view)) : nullptr;
        if (!*pc || !guitest::pump_until([&] { return (*pc)->isShowing(); }))
            return nullptr;
        object_attr_setlong(*view, S("locked"), 0);
        return p;
    }
};

// The screen's pixel at a point, read from an xwd picture of the root
// window (the X server's own pixels, not a snapshot of the component).
class ScreenGrab {
public:
    bool take()
    {
        const std::string path = kivtest::sandbox() + "/screen.xwd";
        std::string out;
        if (guitest::run_x({"sh", "-c", "xwd -root -silent > '" + path + "'"}, {}, &out) != 0)
            return false;
        image_ = kivtest::read_xwd(path);
        return image_.isValid();
    }
    juce::Colour at(juce::Point<int> p) const
    {
        if (p.x < 0 || p.y < 0 || p.x >= image_.getWidth() || p.y >= image_.getHeight())
            return {};
        return image_.getPixelAt(p.x, p.y);
    }

private:
    juce::Image image_;
};

// An object box typed in and one loaded from a file without colours (a
// file of the older kind, without "appversion") look the same: the loaded
// one was given a white body and black text of its own, which it kept
// (and wrote into the file) instead of following the style as the typed
// one does.
TEST_F(BoxComponentWindowTest, ABoxTypedInLooksLikeTheSameBoxLoadedWithoutColours)
{
    jnewobj_initclass();
    const std::string json = R"({"patcher": {"rect": [60, 50, 420, 320], "boxes": [)"
                             R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "print a",)"
                             R"( "patching_rect": [20, 20, 80, 22]}}], "lines": []}})";
    object *v = nullptr;
    PatcherComponent *wpc = nullptr;
    _jpatcher *p = show_unlocked("look.kivpat", json, &v, &wpc);
    ASSERT_NE(p, nullptr);
    auto *loaded = static_cast<_jbox *>(p->p_boxes->head->thing);
    atom typed;
    atom_setsym(&typed, S("print a"));
    ASSERT_NE(patcherview_inserttextobj_autocomplete(v, 1, &typed, 20, 120, 0), nullptr);
    wpc->endEditBox();
    guitest::pump_pending();
    ASSERT_EQ(linklist_getsize(p->p_boxes), 2);
    auto *made = static_cast<_jbox *>(p->p_boxes->head->next->thing);
    wpc->deselectAll();
    guitest::pump_pending();
    auto *a = dynamic_cast<BoxComponent *>(wpc->boxComponentFromBox(&loaded->b_ob));
    auto *b = dynamic_cast<BoxComponent *>(wpc->boxComponentFromBox(&made->b_ob));
    ASSERT_TRUE(a && b);
    // The body inside the border, right of the text: the same pixels.
    const int w = std::min(a->getWidth(), b->getWidth()), h = std::min(a->getHeight(), b->getHeight());
    for (const juce::Point<int> right : {juce::Point<int>(w - 4, 4), juce::Point<int>(w - 4, h - 5)}) {
        EXPECT_EQ(guitest::colour_at(*a, right).getARGB(), guitest::colour_at(*b, right).getARGB())
            << right.toString();
    }
    EXPECT_FALSE(object_attr_get(&loaded->b_ob, S("bgcolor")) &&
                 !object_attr_getinherited(&loaded->b_ob, S("bgcolor")))
        << "the loaded box follows the style as the typed one does";
    object_free(&p->p_ob);
    guitest::pump_pending();
}

TEST_F(BoxComponentWindowTest, ALoadedPatcherShowsItsBoxesInletsOutletsAndCords)
{
    const std::string json = R"({"patcher": {"rect": [60, 50, 420, 320], "boxes": [)"
                             R"({"box": {"kivclass": "kivtestunpaintedbox", "id": "obj-1",)"
                             R"( "patching_rect": [20, 20, 60, 22]}},)"
                             R"({"box": {"kivclass": "kivtestunpaintedbox", "id": "obj-2",)"
                             R"( "patching_rect": [20, 92, 70, 22]}},)"
                             R"({"box": {"kivclass": "kivtestunpaintedbox", "id": "obj-3",)"
                             R"( "patching_rect": [100, 40, 40, 30]}}],)"
                             R"( "lines": [{"patchline": {"source": ["obj-1", 0],)"
                             R"( "destination": ["obj-2", 0]}}]}})";
    // Editing: inlets and outlets show.
    object *v = nullptr;
    PatcherComponent *wpc = nullptr;
    _jpatcher *p = show_unlocked("threeboxes.kivpat", json, &v, &wpc);
    ASSERT_NE(p, nullptr);
    for (double zoom : {1.0, 2.0}) {
        object_attr_setfloat(v, S("zoomfactor"), zoom);
        wpc->scrollViewportTo(0, 0, false);
        guitest::pump_pending();
        ScreenGrab screen;
        // The canvas may be patterned: every colour of a stretch of it.
        std::vector<juce::Colour> canvas;
        auto is_canvas = [&](juce::Colour c) {
            return std::find(canvas.begin(), canvas.end(), c) != canvas.end();
        };
        // The X server shows the repaint some time after the change: grab
        // until the first box's inlet is there (bounded by the harness).
        _jbox *first = static_cast<_jbox *>(p->p_boxes->head->thing);
        _jrect in0{};
        ASSERT_EQ(jbox_ioplacement(first, v, 0, &in0, nullptr, 0), 0);
        const double ix = first->b_patching_rect.x + in0.x + 3.5;
        const double iy = first->b_patching_rect.y + in0.y + 6;
        EXPECT_TRUE(guitest::pump_until([&] {
            guitest::pump_pending();
            if (!screen.take())
                return false;
            canvas.clear();
            // Low on the canvas but above the window's bottom toolbar at
            // either zoom.
            for (int i = 0; i < 6; i++)
                canvas.push_back(
                    screen.at(guitest::canvas_to_screen(v, 4, 130) + juce::Point<int>(i, 0)));
            return !is_canvas(screen.at(guitest::canvas_to_screen(v, ix, iy)));
        })) << "zoom " << zoom;
        // Something other than the canvas within a pixel of the point (the
        // points checked for canvas stay off the grid's 15-unit dots).
        auto drawn_near = [&](double x, double y) {
            const juce::Point<int> at = guitest::canvas_to_screen(v, x, y);
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (!is_canvas(screen.at(at + juce::Point<int>(dx, dy))))
                        return true;
            return false;
        };
        const std::string z = "zoom " + std::to_string(zoom) + " ";
        for (linklistelem *e = p->p_boxes->head; e; e = e->next) {
            auto *b = static_cast<_jbox *>(e->thing);
            const _jrect r = b->b_patching_rect;
            const std::string name = z + b->b_id->name;
            EXPECT_TRUE(drawn_near(r.x + r.width / 3, r.y)) << name << ": its border";
            EXPECT_FALSE(drawn_near(r.x + r.width / 3, r.y - 5)) << name << ": canvas above";
            for (long outlets : {0L, 1L}) {
                _jrect io{};
                ASSERT_EQ(jbox_ioplacement(b, v, 0, &io, nullptr, outlets), 0);
                const double y = r.y + (outlets ? io.y + 1.5 : io.y + 6);
                const juce::Colour c =
                    screen.at(guitest::canvas_to_screen(v, r.x + io.x + 3.5, y));
                EXPECT_FALSE(is_canvas(c)) << name << (outlets ? " outlet" : " inlet");
                EXPECT_FALSE(drawn_near(r.x + io.x + 3.5, y + (outlets ? -4 : 4)))
                    << name << (outlets ? " outlet" : " inlet") << " is a half circle";
            }
        }
        // The cord between the first two boxes, halfway down.
        object *cord = static_cast<object *>(p->p_lines->head->thing);
        double x0, y0, x1, y1;
        jpatchline_get_startpoint(cord, &x0, &y0);
        jpatchline_get_endpoint(cord, &x1, &y1);
        EXPECT_TRUE(drawn_near((x0 + x1) / 2, (y0 + y1) / 2)) << z << "the cord";
        EXPECT_FALSE(drawn_near((x0 + x1) / 2 + 8, (y0 + y1) / 2)) << z << "beside the cord";
        guitest::keep_screenshot("three-boxes-zoom-" + std::to_string(int(zoom)));
    }
    object_free(&p->p_ob);
}

} // namespace
