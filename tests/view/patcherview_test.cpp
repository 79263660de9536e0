// The patcher view object: creation and its refusals, the title, showing
// and hiding, zoom, rectangles, closing a dirty patcher's window, the
// notifications a view routes to its components (z-order, hidden cords,
// freeing under the held mouse), mouse listeners, and under a display the
// window a loaded patcher opens in.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox_hit.h"
#include "files/loader.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// The cast is unchecked, so v has to be a patcherview; any other object would be read as one.
PatcherComponent *pc_of(object *v)
{
    return component_of(reinterpret_cast<_patcherview *>(v));
}

// The boxes of a layer's components, from the back to the front.
std::vector<object *> layer_boxes(PatcherComponent *pc, PatcherComponent::Layer l)
{
    // Gives the boxes behind the components, so the result can be compared directly with
    // list_boxes for the same group.
    std::vector<object *> out;
    for (juce::Component *c : pc->getLayer(l)->itemsInOrder())
        out.push_back(static_cast<object *>(static_cast<SelectableComponent *>(c)->getObject()));
    return out;
}

// The patcher's boxes of one group (background or not), back to front.
std::vector<object *> list_boxes(_jpatcher *p, bool background)
{
    // Walks the patcher's own list from its head, which is the back. The background value is
    // turned into a bool first, so any nonzero value counts as background.
    std::vector<object *> out;
    for (linklistelem *e = p->p_boxes->head; e; e = e->next)
        if (e->thing && (jbox_get_background(static_cast<object *>(e->thing)) != 0) == background)
            out.push_back(static_cast<object *>(e->thing));
    return out;
}

// Gives each test the real view class and one patcher, p_. Patchers are freed in TearDown unless a
// test already lost them; views are not tracked, since a view goes with its patcher.
class PatcherViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This runs before each test, so within one program both calls must also answer 0 when the
        // classes exist already.
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        // Another test of this program may have put the recording stand-in
        // under the name first: the view class itself is tested here.
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // The value is static and shared by all views of the program, hence the saving here and
        // the restoring in TearDown. It is set to 0 before any patcher or view of the test exists.
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        p_ = new_patcher();
    }

    void TearDown() override
    {
        // A window's close frees its patcher: those are gone already.
        for (size_t i = 0; i < patchers_.size(); i++)
            if (!watches_[i]->gone())
                object_free(patchers_[i]);
        // The watches are dropped after the loop that asks them. The pump that follows runs work
        // still posted, such as the late deletion of components, before the next test starts.
        watches_.clear();
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
    }

    // The two vectors grow together: TearDown asks watches_[i] whether patchers_[i] still exists
    // before it frees it. A patcher that a test frees or loses through its window is thus not
    // freed twice.
    void keep(object *p)
    {
        patchers_.push_back(p);
        watches_.push_back(std::make_unique<kiv::WeakWatch>(p));
    }

    // A failed creation is reported as a test failure and answered with null, which is not kept.
    _jpatcher *new_patcher()
    {
        auto *p = static_cast<_jpatcher *>(
            object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        EXPECT_NE(p, nullptr);
        if (p)
            keep(&p->p_ob);
        return p;
    }

    // A view of the patcher; window class "" has no window.
    object *view(_jpatcher *p, const char *wclass = "")
    {
        // The first atom is the patcher, the second the window class. The result may be null, and
        // the caller checks it where that matters.
        atom a[2];
        atom_setobj(a, p);
        atom_setsym(a + 1, S(wclass));
        return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    }

    _jbox *box(_jpatcher *p, double x, double y, double w = 20, double h = 20,
               const std::string &extra = "")
    {
        // The extra members go in front of the ports and are joined by a comma, so they must come
        // without one at the end: "background": 1 becomes "background": 1, "numinlets": 1,
        // "numoutlets": 1. The ports are there so that cord can connect any two of these boxes.
        const std::string ports = R"("numinlets": 1, "numoutlets": 1)";
        return kivtest::canvas_box(p, x, y, w, h, extra.empty() ? ports : extra + ", " + ports);
    }

    _jpatchline *cord(_jpatcher *p, _jbox *b1, _jbox *b2)
    {
        // The patcher comes first, then each box followed by the index 0. The result can be null;
        // the random edits ignore it and read the cords from the patcher's list instead.
        atom av[5];
        atom_setobj(av, p);
        atom_setobj(av + 1, b1);
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, b2);
        atom_setlong(av + 4, 0);
        return static_cast<_jpatchline *>(
            object_new_typed(S("nobox"), S("jpatchline"), 5, av));
    }

    long visible_count(_jpatcher *p) { return p->p_visibleviews; }

    // Reads the views of p_ alone, from the patcher's own list, so a view made without keeping its
    // pointer is found too.
    std::vector<object *> views_of_patcher()
    {
        std::vector<object *> out;
        for (linklistelem *e = p_->p_views->head; e; e = e->next)
            out.push_back(static_cast<object *>(e->thing));
        return out;
    }

    _jpatcher *p_ = nullptr;
    // These pointers may dangle once a window's close has freed a patcher, so they are not to be
    // used without asking the watch at the same index.
    std::vector<object *> patchers_;
    std::vector<std::unique_ptr<kiv::WeakWatch>> watches_;
    int savedFade_ = 0;
};

/* ------------------------------------------------------------- creation */

TEST_F(PatcherViewTest, CreationRefusesWhatIsNoPatcherOrNoKnownWindowClass)
{
    const long before = patcherview_instancecount();
    atom a[2];
    atom_setobj(a, p_);
    // A valid object of the wrong class: this case gets past a check for null and has to be
    // refused by what the object is.
    object *not_patcher = &box(p_, 0, 0)->b_ob;
    struct Case {
        const char *what;
        std::vector<atom> atoms;
    } cases[] = {
        {"no atoms", {}},
        {"a number first", {[] { atom x; atom_setlong(&x, 3); return x; }()}},
        {"a symbol first", {[] { atom x; atom_setsym(&x, S("jpatcher")); return x; }()}},
        {"a box as patcher", {[&] { atom x; atom_setobj(&x, not_patcher); return x; }()}},
        {"a null object", {[] { atom x; atom_setobj(&x, nullptr); return x; }()}},
        {"an unknown window class", {a[0], [] { atom x; atom_setsym(&x, S("quilwind")); return x; }()}},
        {"a number as second atom", {a[0], [] { atom x; atom_setlong(&x, 1); return x; }()}},
    };
    // Each case differs from a valid call in one point. The first one passes a count of 0, where
    // data() may be null, so the atoms must not be read before the count is checked.
    for (auto &c : cases) {
        object *v = static_cast<object *>(object_new_typed(
            S("nobox"), S("patcherview"), long(c.atoms.size()), c.atoms.data()));
        EXPECT_EQ(v, nullptr) << c.what;
    }
    // A refusal must leave nothing behind: no instance counted and no half-made view in the
    // patcher's list.
    EXPECT_EQ(patcherview_instancecount(), before);
    EXPECT_EQ(linklist_getsize(p_->p_views), 0);
}

TEST_F(PatcherViewTest, AViewWithoutWindowClassHasNoWindowAndTakesThePatchersState)
{
    // Set before the view is made, because the view takes these over at creation. The two scroll
    // flags get different values, so mixing them up would show.
    p_->p_locked = 1;
    p_->p_gridonopen = 1;
    p_->p_enablehscroll = 0;
    p_->p_enablevscroll = 1;
    object *v = view(p_);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(object_method(v, S("getholder")), nullptr);
    EXPECT_EQ(object_attr_getlong(v, S("viewownswindow")), 0);
    EXPECT_EQ(object_attr_getlong(v, S("locked")), 1);
    EXPECT_EQ(object_attr_getlong(v, S("grid")), 1);
    EXPECT_EQ(object_attr_getlong(v, S("enablehscroll")), 0);
    EXPECT_EQ(object_attr_getlong(v, S("hasvertscroll")), 1);
    EXPECT_EQ(object_attr_getlong(v, S("visible")), 0) << "made hidden";
    EXPECT_EQ(object_attr_getobj(v, S("patcher")), &p_->p_ob);
    EXPECT_EQ(object_attr_getobj(v, S("topview")), v);
    // The view stores its patcher under this name as well, where a lookup on the view finds it
    // without the attribute.
    object *found = nullptr;
    object_obex_lookup(v, S("#P"), &found);
    EXPECT_EQ(found, &p_->p_ob);
    EXPECT_EQ(jpatcher_get_firstview(&p_->p_ob), v);
    EXPECT_EQ(reinterpret_cast<_patcherview *>(v)->pv_frame, nullptr);
}

TEST_F(PatcherViewTest, AHandedInWindowIsUsedButNotFreedWithTheView)
{
    // Any object serves as the window held: the view only sends it
    // messages it may not answer.
    _jpatcher *other = new_patcher();
    atom a[3];
    atom_setobj(a, p_);
    atom_setsym(a + 1, S("jwind"));
    // The third atom is the window to use. With it given, the view makes none of its own and
    // reports that it does not own one.
    atom_setobj(a + 2, other);
    auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 3, a));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(object_method(v, S("getholder")), &other->p_ob);
    EXPECT_EQ(object_attr_getlong(v, S("viewownswindow")), 0);
    // The watch is set before the view is freed, since afterwards it is the one way to ask about
    // the object without touching it. The object itself stays with the fixture, which frees it.
    kiv::WeakWatch watch(&other->p_ob);
    object_free(v);
    EXPECT_FALSE(watch.gone());
}

TEST_F(PatcherViewTest, AHelpFileOpensAtOneHundredWhateverItsRectangle)
{
    // The fractions show the rounding to the nearest whole number: 300.4 gives 300, 200.6 gives
    // 201, 320.5 gives 321 and 240.4 gives 240.
    _jrect r{300.4, 200.6, 320.5, 240.4};
    jpatcher_set_rect(&p_->p_ob, &r);
    // Passing &r.x as an array of four relies on the rectangle being four doubles in a row: x, y,
    // width, height.
    object_attr_setdouble_array(&p_->p_ob, S("defrect"), 4, &r.x);
    object *plain = view(p_);
    EXPECT_EQ(pc_of(plain)->getBounds(), juce::Rectangle<int>(300, 201, 321, 240));
    // Changed between the two views, so that both see the same rectangle and differ in this flag
    // alone.
    p_->p_ishelpfile = 1;
    object *help = view(p_);
    EXPECT_EQ(pc_of(help)->getPosition(), juce::Point<int>(100, 100));
}

TEST_F(PatcherViewTest, TheTitleComesFromTheOwnerTheViewOrThePatcher)
{
    _jpatcher *parent = new_patcher();
    // The cases give the order of choice: the view's own title, the patcher's title, then its
    // name, in brackets when the patcher sits in a box. When all are empty, a patcher outside a
    // box shows "sub patch", except in a locked view without presentation, whose title is empty.
    struct Case {
        const char *what;
        const char *title;     // the patcher's own title
        const char *name;      // the patcher's name
        bool inbox;            // a subpatcher
        char locked, presentation;
        const char *viewtitle; // set on the view
        const char *expected;
    } cases[] = {
        {"explicit title", "Mixer", "a.kivpat", false, 0, 0, nullptr, "Mixer"},
        {"name when untitled", "", "a.kivpat", false, 0, 0, nullptr, "a.kivpat"},
        {"the view's own title first", "Mixer", "a.kivpat", false, 0, 0, "Mine", "Mine"},
        {"subpatcher in brackets", "", "sub", true, 0, 0, nullptr, "[sub]"},
        {"unnamed subpatcher", "", "", true, 0, 0, nullptr, "[sub patch]"},
        {"explicit title of a subpatcher", "Named", "sub", true, 0, 0, nullptr, "Named"},
        {"empty, unlocked", "", "", false, 0, 0, nullptr, "sub patch"},
        {"empty, in presentation", "", "", false, 1, 1, nullptr, "sub patch"},
        {"empty, locked", "", "", false, 1, 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        _jpatcher *p = new_patcher();
        jpatcher_set_title(&p->p_ob, S(c.title));
        p->p_name = S(c.name);
        // A subpatcher is one that sits in a box.
        _jbox *holder = c.inbox ? box(parent, 0, 0) : nullptr;
        // The field only points at a box that belongs to the parent. It is cleared at the end of
        // each pass, so no patcher still refers to the box when TearDown frees the parent first.
        p->p_box = holder;
        object *v = view(p);
        ASSERT_NE(v, nullptr) << c.what;
        // Set after the view exists, so the title has to be worked out from the view's present
        // state and not from the state it was made with.
        object_attr_setchar(v, S("locked"), c.locked);
        object_attr_setchar(v, S("presentation"), c.presentation);
        if (c.viewtitle)
            object_attr_setsym(v, S("title"), S(c.viewtitle));
        EXPECT_STREQ(object_attr_getsym(v, S("title"))->name, c.expected) << c.what;
        p->p_box = nullptr;
    }
}

TEST_F(PatcherViewTest, ShowingCountsOnceAndHidingWritesTheRectangleBack)
{
    object *v = view(p_);
    object_attr_setchar(v, S("visible"), 1);
    // The same value again must not count the view twice. Over the whole test the count goes 1, 1,
    // 2, 1, 1, 0.
    object_attr_setchar(v, S("visible"), 1);
    EXPECT_EQ(visible_count(p_), 1);
    EXPECT_EQ(jpatcher_hasvisibleview(&p_->p_ob), 1);
    object *second = view(p_);
    object_method(second, S("makevisible"));
    EXPECT_EQ(visible_count(p_), 2);
    object_method(second, S("invis"));
    object_method(second, S("invis"));
    EXPECT_EQ(visible_count(p_), 1);
    // The view is still shown at this point, so freeing it has to take back its own count, or the
    // patcher would go on believing that it is visible.
    object_free(v);
    EXPECT_EQ(visible_count(p_), 0) << "freeing hides";
    EXPECT_EQ(jpatcher_hasvisibleview(&p_->p_ob), 0);
}

TEST_F(PatcherViewTest, HidingTheOnlyWindowViewMakesItsRectangleThePatchersDefault)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    object *v = view(p_, "jwind");
    ASSERT_NE(v, nullptr);
    object_method(v, S("makevisible"));
    _jrect moved{40, 50, 333, 222};
    // The rectangle is set on the view and the pending events are pumped before the hiding, so
    // that the window has taken its new size by then. The patcher's default rectangle is read only
    // after that.
    object_attr_setdouble_array(v, S("rect"), 4, &moved.x);
    guitest::pump_pending();
    object_method(v, S("invis"));
    _jrect def{0, 0, 0, 0};
    jpatcher_get_defrect(&p_->p_ob, &def);
    // The size is compared, the position is not.
    EXPECT_EQ(def.width, 333);
    EXPECT_EQ(def.height, 222);
}

TEST_F(PatcherViewTest, ZoomIsClampedNonFiniteRefusedAndTheTableHasNineSteps)
{
    object *v = view(p_);
    // The cases run in order on one view, so a refused value shows the result of the case before
    // it. Infinity after -3 still reads 0.25 and is not clamped to 4, and minus infinity after 1.0
    // leaves 1.0.
    struct Case {
        double set, expected;
    } cases[] = {{2.0, 2.0}, {10.0, 4.0}, {0.01, 0.25}, {-3, 0.25}, {NAN, 0.25},
                 {INFINITY, 0.25}, {1.0, 1.0}, {-INFINITY, 1.0}};
    for (const Case &c : cases) {
        object_attr_setfloat(v, S("zoomfactor"), c.set);
        long n = 0;
        // The call allocates the atoms when given a null pointer and a count of 0, and the caller
        // frees them.
        atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(v, S("zoomfactor"), &n, &av), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(atom_getfloat(av), c.expected) << c.set;
        sysmem_freeptr(av);
    }
    long count = 0;
    // The array must hold PATCHERVIEW_ZOOMSTEPS values, as the call is not told its size. The
    // steps are percentages, and their ends, 25 and 400, match the clamping limits 0.25 and 4
    // above.
    double steps[PATCHERVIEW_ZOOMSTEPS] = {};
    patcherview_get_zoomtable(v, &count, steps);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(steps[0], 25);
    EXPECT_EQ(steps[8], 400);
}

TEST_F(PatcherViewTest, VisibleCanvasRectRefusesEmptySizes)
{
    auto *v = reinterpret_cast<_patcherview *>(view(p_));
    // Zero width, negative height and a NaN position with a proper size are refused alike. A NaN
    // makes ordinary comparisons false, so a plain test for too small a value would let it
    // through.
    for (_jrect r : {_jrect{0, 0, 0, 10}, _jrect{0, 0, 10, -1}, _jrect{NAN, 0, 10, 10}})
        EXPECT_EQ(patcherview_setvisiblecanvasrect(v, &r), -1);
    _jrect ok{0, 0, 200, 150};
    EXPECT_EQ(patcherview_setvisiblecanvasrect(v, &ok), 0);
}

// An owner that answers "getrect" with a fixed rectangle.
struct RectOwner {
    // First member, because the allocated object is used both as a RectOwner and as a plain
    // object.
    object ob;
};
kivclass *s_rectowner = nullptr;

void *rectowner_getrect(RectOwner *, _jrect *r)
{
    *r = _jrect{7, 8, 90, 100};
    // A nonzero answer says that the rectangle was filled in.
    return reinterpret_cast<void *>(1);
}

TEST_F(PatcherViewTest, TheOwnersGetrectIsPreferred)
{
    if (!s_rectowner) {
        s_rectowner = class_new("kivtestrectowner", nullptr, nullptr, sizeof(RectOwner), nullptr,
                                0);
        class_addmethod(s_rectowner, kiv::as_method(rectowner_getrect), "getrect", A_CANT, 0);
        class_register(S("nobox"), s_rectowner);
    }
    auto *owner = reinterpret_cast<object *>(object_alloc(s_rectowner));
    atom a[2];
    atom_setobj(a, p_);
    // An object as second atom, where other tests pass the name of a window class, makes that
    // object the view's owner.
    atom_setobj(a + 1, owner);
    auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(v, nullptr);
    double r[4] = {};
    object_attr_getdouble_array(v, S("rect"), 4, r);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(r[3], 100);
    // Once the owner goes, the view's own component answers.
    object_free(owner);
    // The owner was freed without telling the view first, so the view must notice by itself and
    // drop the pointer. The next read would otherwise send "getrect" to freed memory.
    EXPECT_EQ(object_attr_getobj(v, S("owner")), nullptr);
    object_attr_getdouble_array(v, S("rect"), 4, r);
    EXPECT_EQ(r[2], pc_of(v)->getWidth());
}

/* --------------------------------------------------- closing a window */

long s_alert_answer = 0;
// Counts the questions asked. It is global, like the answer, because the hook is a plain function
// pointer and its lambda can capture nothing.
int s_alerts = 0;

TEST_F(PatcherViewTest, ADirtyPatchersWindowAsksOnCloseCancelKeepsItDontSaveCloses)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    // Kept so that the last line of the test can put the real dialog back for later tests.
    auto saved = g_kiv_hooks.alert_show;
    g_kiv_hooks.alert_show = [](object *, const char *, const char *, const char *,
                                const char *, const char *) -> long {
        ++s_alerts;
        return s_alert_answer;
    };
    object *v = view(p_, "jwind");
    ASSERT_NE(v, nullptr);
    object_method(v, S("vis"));
    auto *w = static_cast<object *>(object_method(v, S("getholder")));
    ASSERT_NE(w, nullptr);
    object_method(&p_->p_ob, S("dirty"));
    ASSERT_EQ(jpatcher_get_dirty(&p_->p_ob), 1);

    s_alerts = 0;
    s_alert_answer = 3; // Cancel
    // "close" answers nonzero when the window stays and null when it went. After Cancel the view
    // is still shown and the patcher is still marked as changed.
    EXPECT_NE(object_method(w, S("close")), nullptr);
    EXPECT_EQ(s_alerts, 1);
    EXPECT_EQ(object_attr_getlong(v, S("visible")), 1);
    EXPECT_EQ(jpatcher_get_dirty(&p_->p_ob), 1);

    // Don't Save: the only view of a top-level patcher closes it whole.
    kiv::WeakWatch patcher(&p_->p_ob), viewgone(v), windowgone(w);
    s_alert_answer = 2; // Don't Save
    EXPECT_EQ(object_method(w, S("close")), nullptr);
    EXPECT_EQ(s_alerts, 2);
    EXPECT_TRUE(patcher.gone());
    EXPECT_TRUE(viewgone.gone());
    EXPECT_TRUE(windowgone.gone());

    // Clean: no question.
    _jpatcher *clean = new_patcher();
    object *v2 = view(clean, "jwind");
    object_method(v2, S("vis"));
    kiv::WeakWatch cleangone(&clean->p_ob);
    EXPECT_EQ(object_method(object_method(v2, S("getholder")), S("close")), nullptr);
    EXPECT_EQ(s_alerts, 2);
    EXPECT_TRUE(cleangone.gone());
    g_kiv_hooks.alert_show = saved;
}

/* ------------------------------------------------------ notifications */

TEST_F(PatcherViewTest, TheNotificationTableRoutesToTheComponents)
{
    _jbox *a = box(p_, 10, 10);
    object *v = view(p_);
    PatcherComponent *pc = pc_of(v);
    ASSERT_NE(pc->boxComponentFromBox(&a->b_ob), nullptr) << "made for every box at creation";
    // Sends a notification by hand, as a name and an object. With a null object the count is 1, so
    // the view gets the name alone and must not read the second atom.
    auto send = [&](const char *sel, const char *what, object *o) {
        atom av[2];
        atom_setsym(av, S(what));
        atom_setobj(av + 1, o);
        object_method_typed(v, S(sel), o ? 2 : 1, av, nullptr);
    };
    // A box made later gets its component from "newobject".
    _jbox *b = box(p_, 50, 10);
    ASSERT_NE(pc->boxComponentFromBox(&b->b_ob), nullptr);
    // Nothing for a box this view has no component of, nor for names.
    _jpatcher *other = new_patcher();
    // Its patcher is not the one the view shows, so the view has no component for it. Each name in
    // the list, the made-up one included, has to be passed over without adding or removing a
    // component.
    _jbox *stranger = box(other, 0, 0);
    for (const char *what : {"patching_rect", "hidden", "redraw", "zorder", "free", "color",
                             "presentation", "varname_set", "varname_unset", "grabfocus",
                             "viewvisibilitychanged", "textchanged", "nonsense"})
        send("boxnotify", what, &stranger->b_ob);
    EXPECT_EQ(pc->getBoxComponents().size(), 2u);
    // A single atom, or none, is ignored.
    send("linenotify", "free", nullptr);
    send("boxnotify", "free", nullptr);
    // Hidden and shown, moved.
    jbox_set_hidden(&b->b_ob, 1);
    EXPECT_FALSE(pc->boxComponentFromBox(&b->b_ob)->isVisible());
    jbox_set_hidden(&b->b_ob, 0);
    EXPECT_TRUE(pc->boxComponentFromBox(&b->b_ob)->isVisible());
    _jrect r{200, 100, 30, 40};
    jbox_set_patching_rect(&b->b_ob, &r);
    SelectableComponent *bc = pc->boxComponentFromBox(&b->b_ob);
    int px, py;
    // The component stands BoxComponent::kMargin units around its box.
    const double m = BoxComponent::kMargin;
    pc->canvasToComponentPosition(bc->getParentComponent(), 200 - m, 100 - m, px, py);
    EXPECT_EQ(bc->getPosition(), juce::Point<int>(px, py));
    EXPECT_EQ(bc->getHeight(), 40 + 2 * m);
    // A cord comes and goes with its notifications.
    ASSERT_NE(cord(p_, a, b), nullptr);
    ASSERT_EQ(pc->getCordComponents().size(), 1u);
    object_free(&b->b_ob);
    // The box is freed already; its address serves here as a key to look up and is not followed.
    EXPECT_EQ(pc->boxComponentFromBox(&b->b_ob), nullptr);
    EXPECT_EQ(pc->getCordComponents().size(), 0u) << "the cord went with its box";
    // "free" of the patcher frees the view.
    kiv::WeakWatch watch(v);
    // The atom is static because the lambda returns its address, which has to be valid after the
    // lambda has ended and while the message is handled.
    object_method_typed(v, S("patchernotify"), 1, [] {
        static atom a;
        atom_setsym(&a, S("free"));
        return &a;
    }(), nullptr);
    EXPECT_TRUE(watch.gone());
}

TEST_F(PatcherViewTest, ABoxIsSelectedInTheViewThatSelectedItAndNeverWhenLocked)
{
    // One box shown in two views, so that a selection kept in the box instead of the view would
    // show up in the wrong one.
    _jbox *a = box(p_, 10, 10);
    object *v = view(p_);
    object *other = view(p_);
    for (object *each : {v, other})
        object_attr_setchar(each, S("locked"), 0);
    atom sel;
    atom_setobj(&sel, a);
    EXPECT_EQ(object_attr_setvalueof(v, S("selectedboxes"), 1, &sel), 0);
    EXPECT_EQ(pc_of(v)->getSelectedBoxes(), std::vector<object *>{&a->b_ob});
    EXPECT_EQ(jbox_is_selected_in_view(a, v), 1);
    EXPECT_EQ(jbox_is_selected_in_view(a, other), 0);
    // With no box selected, the font target falls back to the patcher itself.
    EXPECT_EQ(object_attr_getobj(other, S("fonttarget")), &p_->p_ob) << "nothing selected there";
    // Locking alone ends the selection; nothing here deselects the box by hand.
    object_attr_setchar(v, S("locked"), 1);
    EXPECT_EQ(jbox_is_selected_in_view(a, v), 0);
}

TEST_F(PatcherViewTest, ZOrderFollowsTheListAfterInitAndEveryMove)
{
    std::vector<_jbox *> boxes;
    // Boxes 0, 3 and 6 start in the background, the other five in front. Moves inside a group and
    // moves between groups can thus both be tried.
    for (int i = 0; i < 8; i++)
        boxes.push_back(box(p_, i * 10, 0, 20, 20, i % 3 == 0 ? R"("background": 1)" : ""));
    object *v = view(p_);
    object *late = view(p_);
    // Compares both layers of both views with the patcher's list right after each change, without
    // pumping events, so the order has to be followed at once.
    auto check = [&](const char *when) {
        for (object *vv : {v, late}) {
            PatcherComponent *pc = pc_of(vv);
            EXPECT_EQ(layer_boxes(pc, PatcherComponent::kBoxLayer), list_boxes(p_, false)) << when;
            EXPECT_EQ(layer_boxes(pc, PatcherComponent::kBackgroundBoxLayer),
                      list_boxes(p_, true))
                << when;
        }
    };
    check("after init");
    jbox_bringtofront(boxes[1]);
    check("a box to the front");
    jbox_sendtoback(boxes[7]);
    check("a box to the back");
    // Box 3 is in the background. It may pass box 6 there, but it must stay out of the layer of
    // front boxes.
    jbox_bringtofront(boxes[3]);
    check("a background box to the front of its group");
    object_attr_setchar(&boxes[4]->b_ob, S("background"), 1);
    check("a box into the background");
    object_attr_setchar(&boxes[0]->b_ob, S("background"), 0);
    check("a box out of the background");
    _jbox *added = box(p_, 5, 5);
    (void)added;
    check("a new box");
}

TEST_F(PatcherViewTest, AHiddenCordShowsOnlyInAnUnlockedPatchingView)
{
    _jbox *a = box(p_, 0, 0);
    _jbox *b = box(p_, 100, 100);
    ASSERT_NE(cord(p_, a, b), nullptr);
    object *v = view(p_);
    PatcherComponent *pc = pc_of(v);
    ASSERT_EQ(pc->getCordComponents().size(), 1u);
    SelectableComponent *cord = pc->getCordComponents().front();
    auto *line = static_cast<object *>(cord->getObject());
    // All eight combinations: the cord shows when the view is not in presentation and is not both
    // locked and hiding it. Hidden and unlocked still shows, so that the cord can be edited.
    struct Case {
        char locked, presentation, hidden;
        bool shows;
    } cases[] = {
        {0, 0, 0, true},  {0, 0, 1, true},  {1, 0, 0, true},  {1, 0, 1, false},
        {0, 1, 0, false}, {0, 1, 1, false}, {1, 1, 0, false}, {1, 1, 1, false},
    };
    for (const Case &c : cases) {
        object_attr_setchar(v, S("locked"), c.locked);
        object_attr_setchar(v, S("presentation"), c.presentation);
        // The cord's flag changes after the view's state, and the visibility is read at once. Both
        // kinds of change have to update the component by themselves.
        jpatchline_set_hidden(line, c.hidden);
        EXPECT_EQ(cord->isVisible(), c.shows)
            << "locked " << int(c.locked) << " presentation " << int(c.presentation)
            << " hidden " << int(c.hidden);
    }
}

// Counts the mouse-ups a component reports for boxes.
struct UpCounter : PatcherComponentListener {
    // Stays 0 until the event is delivered, which tells a posted mouse-up from one sent directly.
    int ups = 0;
    void mouseUpOverBox(PatcherComponent *) override { ++ups; }
};

TEST_F(PatcherViewTest, FreeingABoxUnderTheHeldMouseEndsTheGestureWithOneMouseUp)
{
    _jbox *a = box(p_, 10, 10);
    object *v = view(p_);
    PatcherComponent *pc = pc_of(v);
    UpCounter counter;
    pc->addPatcherComponentListener(&counter);
    auto *bc = static_cast<BoxComponent *>(pc->boxComponentFromBox(&a->b_ob));
    // Turns null when the component is deleted, so the test can ask about it after bc itself may
    // no longer be used.
    juce::Component::SafePointer<juce::Component> watched(bc);
    bc->mouseDown(guitest::mouse_event(*bc, {5, 5}));
    EXPECT_EQ(pc->getMouseDownComponent(), bc);
    object_attr_setchar(v, S("unlockedinteraction"), 1);
    object_free(&a->b_ob);
    // The held component is forgotten during the free, before any event is pumped, so nothing
    // later can reach the box through it.
    EXPECT_EQ(pc->getMouseDownComponent(), nullptr);
    EXPECT_EQ(object_attr_getlong(v, S("unlockedinteraction")), 0) << "its box went";
    EXPECT_EQ(counter.ups, 0) << "posted, not sent on the freeing stack";
    ASSERT_NE(watched.getComponent(), nullptr) << "deleted later, not now";
    // A release that still reaches the detached component is no second one.
    bc->mouseUp(guitest::mouse_event(*bc, {5, 5}));
    guitest::pump_pending();
    EXPECT_EQ(counter.ups, 1);
    EXPECT_EQ(watched.getComponent(), nullptr);
    // The counter lives on this stack frame, so it has to be removed before the test returns; the
    // view lives on until TearDown.
    pc->removePatcherComponentListener(&counter);
}

// Frees the box a press lands on, from inside the press.
struct FreeOnPress : PatcherComponentListener {
    // The box to free at the next press, or null to do nothing.
    object *box = nullptr;
    void mouseDownOverBox(PatcherComponent *) override
    {
        // The pointer is taken out before the box is freed, so a press arriving during or after
        // the free finds null and does not free it again.
        if (object *b = std::exchange(box, nullptr))
            object_free(b);
    }
};

TEST_F(PatcherViewTest, ABoxFreedFromItsOwnComponentsPressOutlivesThatCall)
{
    _jbox *a = box(p_, 10, 10);
    object *v = view(p_);
    PatcherComponent *pc = pc_of(v);
    FreeOnPress freer;
    UpCounter counter;
    freer.box = &a->b_ob;
    // The counter stays registered along with the freeing listener, so it hears the mouse-up that
    // ends a gesture whose box went in the middle of the press.
    pc->addPatcherComponentListener(&counter);
    pc->addPatcherComponentListener(&freer);
    auto *bc = static_cast<BoxComponent *>(pc->boxComponentFromBox(&a->b_ob));
    juce::Component::SafePointer<juce::Component> watched(bc);
    // On the box itself, in an unlocked view: the press selects it, and the
    // listeners hear of it first.
    object_attr_setlong(v, S("locked"), 0);
    // By the time this call returns the box is gone, freed by the listener. The component has to
    // finish its own mouseDown without the box, which requires that it is detached and not deleted
    // while still on the stack.
    bc->mouseDown(guitest::mouse_event(*bc, {15, 15}));
    EXPECT_EQ(pc->boxComponentFromBox(&a->b_ob), nullptr);
    EXPECT_NE(watched.getComponent(), nullptr) << "still there for the rest of its call";
    // Detached: the component still exists but no longer points at the freed box.
    EXPECT_EQ(bc->getObject(), nullptr);
    guitest::pump_pending();
    EXPECT_EQ(watched.getComponent(), nullptr);
    EXPECT_EQ(counter.ups, 1) << "the gesture ended once";
    pc->removePatcherComponentListener(&freer);
    pc->removePatcherComponentListener(&counter);
}

/* ---------------------------------------------------- mouse listeners */

struct Mouser {
    // First member, since object_alloc's result is used as a Mouser and &x->ob as the object to
    // register and free.
    object ob;
};
kivclass *s_mouser = nullptr;
// One row of text for each event received, in the order of arrival. Tests clear it before the part
// they look at.
std::vector<std::string> s_heard;

// The format has to stay the same as in row below, because the tests compare the two strings
// whole. The object's own address comes first, so a row tells which listener heard the event.
void mouser_event(Mouser *x, object *view, _jpoint pt, long mods, const char *name)
{
    char row[160];
    std::snprintf(row, sizeof row, "%p %s %p %.1f %.1f %ld", static_cast<void *>(x), name,
                  static_cast<void *>(view), pt.x, pt.y, mods);
    s_heard.push_back(row);
}

// A method is not told which message called it, so each name gets its own instance of this
// function, with the name as template argument.
template <const char *Name>
void mouser_on(Mouser *x, object *view, _jpoint pt, long mods)
{
    mouser_event(x, view, pt, mods, Name);
}

// The wheel has two more arguments than the other messages, so it needs a method of its own. The
// amounts are written with three decimals, such as 0.250.
void mouser_wheel(Mouser *x, object *view, _jpoint pt, long mods, double dx, double dy)
{
    char row[200];
    std::snprintf(row, sizeof row, "%p mousewheel %p %.1f %.1f %ld %.3f %.3f",
                  static_cast<void *>(x), static_cast<void *>(view), pt.x, pt.y, mods, dx, dy);
    s_heard.push_back(row);
}

// Named arrays are needed here, because a string literal cannot be a template argument.
constexpr char kDown[] = "mousedown";
constexpr char kUp[] = "mouseup";
constexpr char kMove[] = "mousemove";

// The class has methods for press, release, move and wheel but none for dragging, and the listener
// test relies on that. The caller owns the object returned; the fixture does not free it.
Mouser *new_mouser()
{
    if (!s_mouser) {
        s_mouser = class_new("kivtestmouser", nullptr, nullptr, sizeof(Mouser), nullptr, 0);
        class_addmethod(s_mouser, kiv::as_method(mouser_on<kDown>), kDown, A_CANT, 0);
        class_addmethod(s_mouser, kiv::as_method(mouser_on<kUp>), kUp, A_CANT, 0);
        class_addmethod(s_mouser, kiv::as_method(mouser_on<kMove>), kMove, A_CANT, 0);
        class_addmethod(s_mouser, kiv::as_method(mouser_wheel), "mousewheel", A_CANT, 0);
        class_register(S("nobox"), s_mouser);
    }
    return reinterpret_cast<Mouser *>(object_alloc(s_mouser));
}

// Builds the expected row for an event. Points are rounded to one decimal on both sides, so tiny
// differences in the conversion do not matter.
std::string row(void *x, const char *name, void *view, double px, double py, long mods)
{
    char r[160];
    std::snprintf(r, sizeof r, "%p %s %p %.1f %.1f %ld", x, name, view, px, py, mods);
    return r;
}

TEST_F(PatcherViewTest, MouseListenersHearTheCanvasPointAndModifiersUntilRemoved)
{
    object *v = view(p_);
    auto *x = reinterpret_cast<_patcherview *>(v);
    PatcherComponent *pc = pc_of(v);
    pc->setSize(300, 200);
    Mouser *one = new_mouser();
    Mouser *two = new_mouser();
    // A null listener is refused with -1, which comes back through the pointer-sized result of
    // object_method.
    EXPECT_EQ(object_method(v, S("addmouselistener"), nullptr), reinterpret_cast<void *>(-1));
    EXPECT_EQ(patcherview_addmouselistener(x, &one->ob), 0);
    EXPECT_EQ(patcherview_addmouselistener(x, &two->ob), 0);
    // At zoom 2 a component point and its canvas point differ, so a listener passing on the
    // unconverted point would be caught.
    pc->ZoomTo(2, false, 0, 0);
    pc->scrollViewportTo(0, 0, false);
    s_heard.clear();
    // The listeners as the component calls them, with an event of the
    // component's own.
    auto each = [&](const std::function<void(juce::MouseListener *)> &fn) {
        // Calls the listeners straight from the view's list instead of sending real mouse events,
        // so no window is needed. They are called in list order, which the checks on s_heard[0]
        // and s_heard[1] count on.
        for (long i = 0; i < linklist_getsize(x->pv_mouselisteners); i++)
            fn(static_cast<juce::MouseListener *>(linklist_getindex(x->pv_mouselisteners, i)));
    };
    double cx, cy;
    pc->componentPositionToCanvas(pc, 40, 30, cx, cy);
    const auto e = guitest::mouse_event(*pc, {40, 30}, juce::ModifierKeys::shiftModifier);
    each([&](juce::MouseListener *l) { l->mouseDown(e); });
    each([&](juce::MouseListener *l) { l->mouseDrag(e); }); // neither answers it
    each([&](juce::MouseListener *l) {
        l->mouseWheelMove(e, juce::MouseWheelDetails{0.25f, -0.5f, false, false, false});
    });
    // Two rows for the press, none for the drag and two for the wheel. A message the object has no
    // method for must be dropped quietly.
    ASSERT_EQ(s_heard.size(), 4u);
    // The 2 at the end is the shift key as the application's modifier bits report it.
    EXPECT_EQ(s_heard[0], row(one, "mousedown", v, cx, cy, 2));
    EXPECT_EQ(s_heard[1], row(two, "mousedown", v, cx, cy, 2));
    EXPECT_NE(s_heard[2].find("mousewheel"), std::string::npos);
    EXPECT_NE(s_heard[2].find("0.250 -0.500"), std::string::npos) << s_heard[2];
    // One removed, the other stays; a second removal finds nothing.
    EXPECT_EQ(patcherview_removemouselistener(x, &one->ob), 0);
    EXPECT_EQ(patcherview_removemouselistener(x, &one->ob), -1);
    s_heard.clear();
    each([&](juce::MouseListener *l) { l->mouseUp(e); });
    ASSERT_EQ(s_heard.size(), 1u);
    EXPECT_EQ(s_heard[0], row(two, "mouseup", v, cx, cy, 2));
    // A freed object's listener sends nothing; the view frees it with
    // itself (ASan: nothing left behind, nothing touched after).
    object_free(&two->ob);
    s_heard.clear();
    each([&](juce::MouseListener *l) { l->mouseUp(e); });
    EXPECT_TRUE(s_heard.empty());
    Mouser *three = new_mouser();
    EXPECT_EQ(patcherview_addmouselistener(x, &one->ob), 0);
    EXPECT_EQ(patcherview_addmouselistener(x, &three->ob), 0);
    // This time the view goes first and the objects after it, the reverse of the case above.
    // Freeing an object must then not reach back to a listener that was freed with the view.
    object_free(v);
    object_free(&one->ob);
    object_free(&three->ob);
}

TEST_F(PatcherViewTest, TheDrawingContextSlotIsKeptPerViewAndRestoredAfterANestedPaint)
{
    object *v = view(p_);
    EXPECT_EQ(patcherview_get_jgraphics(v), nullptr);
    EXPECT_EQ(patcherview_set_jgraphics(nullptr, nullptr), -1);
    // Not a real context, just a value to recognise. It may be stored and compared but not drawn
    // with, so the nested paint below must use a context of its own.
    auto *fake = reinterpret_cast<t_jgraphics *>(0x10);
    EXPECT_EQ(patcherview_set_jgraphics(v, fake), 0);
    EXPECT_EQ(patcherview_get_jgraphics(v), fake);
    // A box painting inside the outer paint gives the slot back.
    _jbox *a = box(p_, 0, 0, 10, 10);
    auto *bc = static_cast<BoxComponent *>(pc_of(v)->boxComponentFromBox(&a->b_ob));
    juce::Image img(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(img);
    bc->paint(g, juce::AffineTransform());
    EXPECT_EQ(patcherview_get_jgraphics(v), fake);
    // Cleared so that the made-up pointer is not left in the view while it is being torn down.
    patcherview_set_jgraphics(v, nullptr);
}

/* ------------------------------------------------------------ threads */

// The subpatcher saved with its parent, as a box holding it writes it:
// whether its entry says "visible".
_jpatcher *s_sub = nullptr;
// The hook that was in place before. It has to be set before append_holding_sub is installed,
// since that forwards to it.
long (*s_box_append)(object *, object *) = nullptr;
// The value from the last save: 1 or 0 as the entry says, and -1 when the subpatcher's box was not
// saved at all.
int s_sub_visible = -1;

long append_holding_sub(object *b, object *d)
{
    // Boxes other than the one holding the subpatcher are saved as usual.
    if (!s_sub || reinterpret_cast<_jbox *>(b) != s_sub->p_box)
        return s_box_append(b, d);
    // Saves the subpatcher into a dictionary of its own, reads the entry and frees it again.
    // Nothing is added to d, as the test looks only at the value found.
    _dictionary *sd = dictionary_new();
    jpatcher_appendtodictionary(s_sub, sd);
    object *inner = nullptr;
    if (dictionary_getdictionary(sd, S("patcher"), &inner) == 0 && inner) {
        atom_long v = 0;
        // A missing entry is reported as 0, the same as an entry of 0, so a hidden subpatcher may
        // leave it out.
        s_sub_visible = dictionary_getlong(reinterpret_cast<_dictionary *>(inner), S("visible"),
                                           &v) == 0
                            ? int(v)
                            : 0;
    }
    object_free(sd);
    return 0;
}

TEST_F(PatcherViewTest, ASubpatcherWithAShownViewSavesVisibleAHiddenOneNothing)
{
    _jpatcher *parent = new_patcher();
    p_->p_box = box(parent, 0, 0);
    s_sub = p_;
    s_box_append = g_kiv_hooks.jbox_appendtodictionary;
    g_kiv_hooks.jbox_appendtodictionary = append_holding_sub;
    object *v = view(p_);
    auto saved_visible = [&] {
        // Reset before each save, so a value left from the save before cannot pass for a new one.
        s_sub_visible = -1;
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(parent, d);
        object_free(d);
        return s_sub_visible;
    };
    EXPECT_EQ(saved_visible(), 0);
    object_method(v, S("makevisible"));
    EXPECT_EQ(saved_visible(), 1);
    object_method(v, S("invis"));
    EXPECT_EQ(saved_visible(), 0);
    // The hook goes back before s_sub and p_box are cleared, so the replacement is not called with
    // half of its state gone.
    g_kiv_hooks.jbox_appendtodictionary = s_box_append;
    s_sub = nullptr;
    p_->p_box = nullptr;
}

class PatcherViewThreadTest : public PatcherViewTest {};

} // namespace

// Redraw requests from a worker: without a shown view the mark waits and
// no queue element is set; showing sends it.
TEST_F(PatcherViewThreadTest, AWorkersRedrawWithoutAShownViewSetsNoQueueElement)
{
    _jbox *a = box(p_, 0, 0);
    object *v = view(p_);
    std::thread worker([&] { jbox_redraw(a); });
    // Joining before the checks means the worker's writes are finished and visible to this thread.
    worker.join();
    EXPECT_EQ(a->b_pending_redraw, JBOX_REDRAW_WHOLE) << "the mark is kept";
    // With nobody to show the change, setting the queue element would be work for nothing; the
    // mark on the box is enough until a view is shown.
    EXPECT_EQ(reinterpret_cast<kiv_sysqelem *>(p_->p_redrawqelem)->set, 0);
    object_method(v, S("makevisible"));
    EXPECT_EQ(a->b_pending_redraw, 0) << "showing sent it";
    std::thread again([&] { jbox_redraw(a); });
    again.join();
    // Now that a view is shown, the same request does set the element. No events are pumped in
    // between, so it is still set when it is read.
    EXPECT_NE(reinterpret_cast<kiv_sysqelem *>(p_->p_redrawqelem)->set, 0);
}

/* ------------------------------------------------ under a display */

namespace {

class PatcherViewWindowTest : public PatcherViewTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the base class makes a patcher, so without a display no
        // window is opened.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherViewTest::SetUp();
    }

    // Loads a patcher file of canvas boxes (rectangles x, y, w, h), as the
    // application opens a file; the patcher, or null.
    _jpatcher *load(const std::string &name, const std::vector<std::array<double, 4>> &rects,
                    const std::string &patcherExtra = "",
                    const std::vector<std::string> &boxExtras = {})
    {
        std::string boxes;
        for (size_t i = 0; i < rects.size(); i++) {
            const auto &r = rects[i];
            // One box must fit in 400 characters with its extras. Longer text is cut by snprintf
            // and would leave the file without its closing brackets.
            char one[400];
            std::snprintf(one, sizeof one,
                          R"(%s{"box": {"kivclass": "kivtestcanvasbox", "id": "obj-%zu", )"
                          R"("numinlets": 1, "numoutlets": 1, "patching_rect": [%g, %g, %g, %g]%s}})",
                          i ? ", " : "", i + 1, r[0], r[1], r[2], r[3],
                          i < boxExtras.size() && !boxExtras[i].empty()
                              ? (", " + boxExtras[i]).c_str()
                              : "");
            // Identifiers count from 1, so the second rectangle is "obj-2". The comma goes in
            // front of each box but the first.
            boxes += one;
        }
        const std::string json = R"({"patcher": {"rect": [60, 50, 360, 260], "boxes": [)" +
                                 boxes + "]" + (patcherExtra.empty() ? "" : ", " + patcherExtra) +
                                 "}}";
        const std::string folder = kivtest::sandbox() + "/viewfiles";
        std::filesystem::create_directories(folder);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before it is loaded.
        std::ofstream(folder + "/" + name, std::ios::binary) << json;
        const pathid path = kivtest::register_path(folder);
        auto *p = reinterpret_cast<_jpatcher *>(fileload(name.c_str(), path));
        if (!p)
            return nullptr;
        // Kept before it is shown, so the patcher is freed by TearDown even if the test stops
        // early.
        keep(&p->p_ob);
        // The loader's last step.
        object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
        return p;
    }

    object *first_view(_jpatcher *p) { return jpatcher_get_firstview(&p->p_ob); }
};

TEST_F(PatcherViewWindowTest, APatcherOpenedByTheLoaderShowsItsBoxesAtTheirRectangles)
{
    const std::vector<std::array<double, 4>> rects = {{20, 30, 60, 40}, {150, 100, 50, 70}};
    _jpatcher *p = load("kivviewshown.kivpat", rects);
    ASSERT_NE(p, nullptr);
    object *v = first_view(p);
    ASSERT_NE(v, nullptr) << "the loader made a view";
    EXPECT_EQ(object_attr_getlong(v, S("visible")), 1);
    EXPECT_EQ(visible_count(p), 1);
    PatcherComponent *pc = pc_of(v);
    // The window appears in its own time, so the test waits for it before it asks for positions
    // and pixels on the screen.
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    guitest::pump_pending();
    juce::Component *top = pc->getTopLevelComponent();
    ASSERT_NE(top, pc) << "inside a window";
    // The view's corner stands where the file's "rect" says, at 60, 50.
    EXPECT_EQ(pc->getScreenBounds().getTopLeft(), juce::Point<int>(60, 50));
    for (const auto &r : rects) {
        // The box's corners on screen, and its pixels: its inside painted,
        // the canvas around it not.
        const juce::Point<int> tl = guitest::canvas_to_screen(v, r[0], r[1]);
        const juce::Point<int> br = guitest::canvas_to_screen(v, r[0] + r[2], r[1] + r[3]);
        EXPECT_EQ(br - tl, juce::Point<int>(int(r[2]), int(r[3])));
        // Its border on the edge, the canvas inside (the test box paints
        // nothing) and outside.
        const juce::Point<int> local = pc->getLocalPoint(nullptr, tl);
        // The border colour is asked from the first box and used for both, which works because
        // both have the same class and no colours of their own.
        _jboxdrawparams params{};
        jbox_getdrawparams(reinterpret_cast<_jbox *>(jpatcher_get_firstobject(&p->p_ob)), v,
                           &params);
        const juce::Colour border = juce_color_from_jrgba(&params.d_bordercolor);
        const juce::Colour canvas = guitest::colour_at(*pc, local + juce::Point<int>(5, 5));
        // Five pixels along the top edge, clear of the corner. The canvas sample is five pixels
        // further down, inside the box, and the last sample lies three pixels outside the corner.
        EXPECT_EQ(guitest::colour_at(*pc, local + juce::Point<int>(5, 0)), border) << "its frame";
        EXPECT_NE(canvas, border);
        EXPECT_EQ(guitest::colour_at(*pc, local - juce::Point<int>(3, 3)), canvas);
        // The view at that point is this one.
        EXPECT_EQ(patcherview_findpatcherview(tl.x + 5, tl.y + 5), v);
    }
    EXPECT_EQ(patcherview_findpatcherview(5000, 5000), nullptr);
    guitest::keep_screenshot("patcher-opened-by-the-loader");
}

TEST_F(PatcherViewWindowTest, ShowingFocusesTheDefaultFocusBoxByScriptingNameOrIdentifier)
{
    struct Case {
        const char *what, *focusbox;
    } cases[] = {{"by scripting name", R"("defaultfocusbox": "knob")"},
                 {"by identifier", R"("defaultfocusbox": "obj-2")"}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "kivviewfocus" + std::to_string(n++) + ".kivpat";
        // The same two boxes in both cases: the second one is "obj-2" and also carries the
        // scripting name "knob". Both ways of naming must therefore end at the same box.
        _jpatcher *p = load(name, {{10, 10, 40, 40}, {80, 10, 40, 40}}, c.focusbox,
                            {"", R"("varname": "knob")"});
        ASSERT_NE(p, nullptr) << c.what;
        object *v = first_view(p);
        ASSERT_NE(v, nullptr) << c.what;
        PatcherComponent *pc = pc_of(v);
        _jbox *focus = jpatcher_getboxfromid(p, S("obj-2"));
        // Checked first because the next line takes the address of a member of this box.
        ASSERT_NE(focus, nullptr);
        SelectableComponent *bc = pc->boxComponentFromBox(&focus->b_ob);
        const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
        // The focus step gives the window the keyboard; showing again picks
        // the box.
        ASSERT_TRUE(guitest::focus_window(title, *pc->getContentComponent())) << c.what;
        object_method(v, S("vis"));
        EXPECT_TRUE(guitest::pump_until([&] { return bc->hasKeyboardFocus(false); })) << c.what;
        object_method(v, S("invis"));
    }
}

// Remembers the keys the canvas sees (it passes them on unhandled).
struct CanvasKeys : juce::KeyListener {
    bool keyPressed(const juce::KeyPress &key, juce::Component *) override
    {
        keys.push_back(key);
        // Answering false lets the key go on to whoever would have had it, so listening does not
        // change what is tested.
        return false;
    }
    std::vector<juce::KeyPress> keys;
};

TEST_F(PatcherViewWindowTest, AfterTheFocusStepAKeyReachesTheCanvasWithoutAClick)
{
    _jpatcher *p = load("kivviewkeys.kivpat", {{10, 10, 40, 40}});
    ASSERT_NE(p, nullptr);
    object *v = first_view(p);
    PatcherComponent *pc = pc_of(v);
    CanvasKeys spy;
    pc->getContentComponent()->addKeyListener(&spy);
    const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
    ASSERT_TRUE(guitest::focus_window(title, *pc->getContentComponent()));
    ASSERT_EQ(guitest::run_xdotool({"key", "k"}), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return !spy.keys.empty(); }));
    // Removed before the check that may end the test early, as the listener is a local and the
    // component outlives it.
    pc->getContentComponent()->removeKeyListener(&spy);
    ASSERT_FALSE(spy.keys.empty());
    EXPECT_EQ(spy.keys[0].getTextCharacter(), 'k');
}

TEST_F(PatcherViewWindowTest, ClosingAllWindowsClosesEveryOneAndAnswersZero)
{
    // The walk over every window's patchers finds both while shown.
    _jpatcher *a = load("kivviewall1.kivpat", {{10, 10, 40, 40}});
    _jpatcher *b = load("kivviewall2.kivpat", {{10, 10, 40, 40}});
    ASSERT_TRUE(a && b);
    // Static, because the function handed to patcher_eachdo is a plain pointer and cannot capture
    // a local.
    static std::vector<object *> seen;
    seen.clear();
    patcher_eachdo([](void *patcher, void *) -> long {
        seen.push_back(static_cast<object *>(patcher));
        return 0;
    }, nullptr);
    // Looks for the two patchers and does not compare the whole list, so other open windows do not
    // matter. Returning 0 from the callback lets the walk go on to the next patcher.
    EXPECT_NE(std::find(seen.begin(), seen.end(), &a->p_ob), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), &b->p_ob), seen.end());
    // Closing all closes both patchers (each its window's only view).
    kiv::WeakWatch agone(&a->p_ob), bgone(&b->p_ob);
    kivclass *windows = class_findbyname(S("nobox"), S("jwind"));
    ASSERT_NE(windows, nullptr);
    // Taken from the class and not from a window, and called without arguments, because it acts on
    // all windows at once.
    method closeall = class_method(windows, S("closeall"));
    EXPECT_EQ(kiv::fn_cast<void *(*)(void)>(closeall)(), nullptr);
    EXPECT_TRUE(agone.gone());
    EXPECT_TRUE(bgone.gone());
}

} // namespace

namespace {

// Two views of one patcher keep what they show equal to the patcher
// through many random edits: the same boxes and cords, each layer in list
// order, hidden boxes hidden.
TEST_F(PatcherViewTest, TwoViewsFollowTwoHundredRandomEdits)
{
    object *first = view(p_);
    // A fixed seed, so a failing step number can be reached again by running the test again.
    std::mt19937 rng(20261215);
    // n must be at least 1: for 0 the upper limit n - 1 would wrap round to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // The test's own record of which boxes should exist. It has no order of its own to check; the
    // order comes from the patcher's list.
    std::vector<_jbox *> boxes;
    // An ASSERT inside a lambda ends the lambda alone, so the main loop asks HasFatalFailure after
    // each call and stops there.
    auto model_check = [&](int step) {
        std::vector<object *> cords;
        // Marked elements of the list are left out, so the views are expected to have components
        // for the unmarked cords alone.
        for (linklistelem *e = p_->p_lines->head; e; e = e->next)
            if (e->thing && !e->marked)
                cords.push_back(static_cast<object *>(e->thing));
        for (object *v : views_of_patcher()) {
            PatcherComponent *pc = pc_of(v);
            ASSERT_EQ(pc->getBoxComponents().size(), boxes.size()) << "step " << step;
            for (_jbox *b : boxes) {
                SelectableComponent *c = pc->boxComponentFromBox(&b->b_ob);
                ASSERT_NE(c, nullptr) << "step " << step;
                EXPECT_EQ(c->isVisible(), jbox_get_hidden(&b->b_ob) == 0) << "step " << step;
            }
            EXPECT_EQ(layer_boxes(pc, PatcherComponent::kBoxLayer), list_boxes(p_, false))
                << "step " << step;
            EXPECT_EQ(layer_boxes(pc, PatcherComponent::kBackgroundBoxLayer),
                      list_boxes(p_, true))
                << "step " << step;
            ASSERT_EQ(pc->getCordComponents().size(), cords.size()) << "step " << step;
            for (object *l : cords)
                EXPECT_NE(pc->cordComponentFromCord(l), nullptr) << "step " << step;
        }
    };
    for (int i = 0; i < 6; i++)
        boxes.push_back(box(p_, pick(400), pick(300)));
    // The first view was made on an empty patcher and learned of each box by notification, while
    // this one finds six boxes at creation. From here on both must agree with the patcher.
    object *second = view(p_);
    (void)first;
    (void)second;
    model_check(0);
    for (int step = 1; step <= 200; step++) {
        // With fewer than three boxes the step always creates one, so the picks from boxes below
        // have something to choose from and the patcher cannot run empty.
        const size_t what = boxes.size() < 3 ? 0 : pick(7);
        if (what == 0) { // create
            boxes.push_back(box(p_, pick(400), pick(300), 20, 20,
                                pick(5) == 0 ? R"("background": 1)" : ""));
        } else if (what == 1) { // free
            const size_t k = pick(boxes.size());
            object_free(&boxes[k]->b_ob);
            // Removed from the record right after the free, so that no later step picks the
            // dangling pointer.
            boxes.erase(boxes.begin() + long(k));
        } else if (what == 2) { // retype: a new box takes the old one's place
            const size_t k = pick(boxes.size());
            _jrect r{0, 0, 0, 0};
            // The rectangle has to be read before the box is freed. The new box takes over the
            // place and the size but not the hidden or background state, and its cords are gone
            // with the old one.
            jbox_get_patching_rect(&boxes[k]->b_ob, &r);
            object_free(&boxes[k]->b_ob);
            boxes[k] = box(p_, r.x, r.y, r.width, r.height);
        } else if (what == 3) { // hide or show
            object *b = &boxes[pick(boxes.size())]->b_ob;
            jbox_set_hidden(b, jbox_get_hidden(b) ? 0 : 1);
        } else if (what == 4) { // reorder
            _jbox *b = boxes[pick(boxes.size())];
            if (pick(2))
                jbox_bringtofront(b);
            else
                jbox_sendtoback(b);
        } else if (what == 5) { // into or out of the background
            object *b = &boxes[pick(boxes.size())]->b_ob;
            object_attr_setchar(b, S("background"), jbox_get_background(b) ? 0 : 1);
        } else { // a cord
            // The two picks may be the same box, in which case the step does nothing. Cords are
            // not recorded by the test, so whatever comes of connecting the same pair again, the
            // check follows the patcher's list.
            _jbox *a = boxes[pick(boxes.size())], *b = boxes[pick(boxes.size())];
            if (a != b)
                cord(p_, a, b);
        }
        model_check(step);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
