// Mouse gestures of a view: which gesture a press starts (locked and
// unlocked, over a box, an inlet, an outlet, a cord or the canvas, with
// each modifier) and what it does to the patcher (boxes moved and sized in
// one undo step, cords made, pending cords dropped), the
// "startdrag"/"enddrag" pair around each gesture, new
// object boxes from a double click, duplicating by Option-drag and by the
// command, and what a box component hands its box (the message table and
// the gates in front of it).
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox_hit.h"
#include "box/jpatchline.h"
#include "files/prefkeys.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/boxcomponent.h"
#include "view/patcheranimator.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinehandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;
using Mods = juce::ModifierKeys;

// Tests compare symbols by pointer, which works because gensym hands back the same symbol for the
// same name; dragclient_notify and the class name check on new boxes both depend on that.
symbol *S(const char *s)
{
    return gensym(s);
}

// The cord animations' clock: dropped cords slide back on it.
double g_now = 0;
// SetUp installs this through patcheranimator_setclock. Time stands still between calls: it
// changes only when SetUp writes 1000 or finishAnimations adds 5000, so a cord animation never
// progresses halfway by itself during a test.
double test_now()
{
    return g_now;
}

/* ---- a box that records the messages it is handed ---- */

struct MouseBox {
    // The box header has to stay the first member. mousebox_new casts the raw object to MouseBox
    // and the handlers receive the same address, so a field put in front would shift every access
    // to the box.
    _jbox box;
};

// One message as the box received it. Pointer messages fill x and y with the point,
// "mousedragdelta" fills them with a displacement, and "key" and "keyup" put the key code in x and
// leave y and mods at 0.
struct Heard {
    std::string selector;
    double x = 0, y = 0;
    long mods = 0;
};

// Messages in the order of arrival. SetUp empties it, and a test that runs several cases must
// clear it again before each case, or the selectors of the case before would be compared too.
std::vector<Heard> g_heard;
long g_wants = 0;        // answer to "wantsunlockedinteraction"
long g_contextmenu = 0;  // answer to "boxcontextmenu"
long g_hintdelay = -1;   // written by "gethintdelay" unless negative
// Makes mb_mousedown free its own box. The test that sets it clears it right after the press, and
// SetUp clears it as well, so no later press frees a box by accident.
bool g_freeOnDown = false;
// Doubles as the mark that the classes are registered: register_classes returns at once when it is
// set.
kivclass *s_mousebox = nullptr;

// Returns 0 so that a handler with nothing to answer can record and return in one statement.
long heard(const char *s, _jpoint pt, long mods)
{
    g_heard.push_back({s, pt.x, pt.y, mods});
    return 0;
}

// Defines a handler whose recorded selector is the macro argument turned into a string, so handler
// name and selector cannot drift apart. The answer is an expression evaluated on each call: a test
// that changes g_wants or g_contextmenu between two presses gets the new answer without
// registering anything again.
#define RECORDER(name, answer)                                                                 \
    long mb_##name(MouseBox *, object *, _jpoint pt, long mods)                                \
    {                                                                                          \
        heard(#name, pt, mods);                                                                \
        return answer;                                                                         \
    }
RECORDER(wantsunlockedinteraction, g_wants)
RECORDER(boxcontextmenu, g_contextmenu)
RECORDER(mousedrag, 0)
RECORDER(mouseup, 0)
RECORDER(mousedoubleclick, 0)
#undef RECORDER

long mb_mousedown(MouseBox *x, object *, _jpoint pt, long mods)
{
    // The message is recorded before the box may be freed, and x must not be touched after
    // object_free. The caller then comes back from the handler with its box gone, which is the
    // situation the test wants.
    heard("mousedown", pt, mods);
    if (g_freeOnDown)
        object_free(&x->box.b_ob);
    return 0;
}

// SetUp does not reset this counter, so a test that reads it has to set it to 0 first.
long g_screenMoves = 0;
void mb_boxscreenrectchanged(MouseBox *, object *)
{
    g_screenMoves++;
}

// The point argument is the motion since the last message and not a place, so x and y of the
// recorded entry may be negative.
long mb_mousedragdelta(MouseBox *, object *, _jpoint d, long mods)
{
    return heard("mousedragdelta", d, mods);
}

// The two wheel amounts are dropped; tests only check whether the message reaches the box.
long mb_mousewheel(MouseBox *, object *, _jpoint pt, long mods, double, double)
{
    return heard("mousewheel", pt, mods);
}

long mb_key(MouseBox *, object *, long code, long, long)
{
    g_heard.push_back({"key", double(code), 0, 0});
    return 0;
}

long mb_keyup(MouseBox *, object *, long code, long, long)
{
    g_heard.push_back({"keyup", double(code), 0, 0});
    return 0;
}

// A negative g_hintdelay leaves *delay as the caller set it, which lets a test see the caller's
// default (0) apart from a delay the box wrote.
void mb_gethintdelay(MouseBox *, int32_t *delay)
{
    if (g_hintdelay >= 0)
        *delay = int32_t(g_hintdelay);
}

// The order matters: the box part is initialised first, then the one outlet is appended, and
// jbox_ready comes last, when the box is complete. A failed allocation returns null before any of
// it.
void *mousebox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<MouseBox *>(object_alloc(s_mousebox));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    outlet_append(&x->box.b_ob, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

void mousebox_free(MouseBox *x)
{
    jbox_free(&x->box);
}

/* ---- a client of the view that notes "startdrag" and "enddrag" ---- */

struct DragClient {
    object ob;
};
std::vector<std::string> g_drags;
// Set by the fixture to count the selected boxes at the moment a notice arrives. It reads the
// view's component, so it has to be emptied before the view is torn down; while it is empty the
// client notes 0.
std::function<size_t()> g_selectedCount;

// Keeps the two drag notices and ignores every other one the view sends. Each is stored with the
// selection count of that moment, as in "enddrag 2", so a test checks in one comparison both the
// order of the notices and whether the selection had changed yet.
kiv_err dragclient_notify(DragClient *, symbol *, symbol *msg, void *, void *)
{
    if (msg == S("startdrag") || msg == S("enddrag"))
        g_drags.push_back(std::string(msg->name) + " " +
                          std::to_string(g_selectedCount ? g_selectedCount() : 0));
    return 0;
}
kivclass *s_dragclient = nullptr;

// SetUp calls this for every test, but the classes live as long as the process, so the work is
// done on the first call only.
void register_classes()
{
    if (s_mousebox)
        return;
    s_mousebox = class_new("kivtestmousebox", kiv::as_method(mousebox_new),
                           kiv::as_method(mousebox_free), sizeof(MouseBox), nullptr, A_GIMME, 0);
    s_mousebox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_mousebox, 0);
    // The handlers have different C signatures, so the lambda takes any function type and leaves
    // the cast to as_method. A new handler has to be added here as well, before class_register
    // below.
    auto add = [](auto fn, const char *name) {
        class_addmethod(s_mousebox, kiv::as_method(fn), name, A_CANT, 0);
    };
    add(mb_wantsunlockedinteraction, "wantsunlockedinteraction");
    add(mb_boxcontextmenu, "boxcontextmenu");
    add(mb_mousedown, "mousedown");
    add(mb_mousedrag, "mousedrag");
    add(mb_mouseup, "mouseup");
    add(mb_mousedoubleclick, "mousedoubleclick");
    add(mb_mousewheel, "mousewheel");
    add(mb_mousedragdelta, "mousedragdelta");
    add(mb_key, "key");
    add(mb_keyup, "keyup");
    add(mb_gethintdelay, "gethintdelay");
    add(mb_boxscreenrectchanged, "boxscreenrectchanged");
    class_register(S("box"), s_mousebox);

    // The client has no constructor, so SetUp makes it with object_alloc straight from the class
    // pointer and not by name.
    s_dragclient = class_new("kivtestdragclient", nullptr, nullptr, sizeof(DragClient), nullptr, 0);
    class_addmethod(s_dragclient, kiv::as_method(dragclient_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), s_dragclient);
}

// Drops positions and modifiers, for tests that only care which messages came and in what order.
std::vector<std::string> selectors()
{
    std::vector<std::string> out;
    for (const Heard &h : g_heard)
        out.push_back(h.selector);
    return out;
}

/* -------------------------------------------------------- the fixture */

class PatcherMouseTest : public ::testing::Test {
protected:
    // Order matters here: the patcher and box systems and the classes first, then the real view
    // class, then the patcher, and the view last because it is made from the patcher. The ASSERTs
    // stop at the first failure and leave the later pointers null, which TearDown checks for.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        register_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        patcheranimator_setclock(test_now);
        g_now = 1000;
        // The fade time is static and shared by all tests, so it is saved here and put back in
        // TearDown. With 0 the tests do not have to wait for boxes to fade.
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        g_heard.clear();
        g_wants = g_contextmenu = 0;
        g_hintdelay = -1;
        g_freeOnDown = false;
        g_drags.clear();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        // Tests start in an unlocked view; those about locked views set the attribute themselves.
        object_attr_setlong(view_, S("locked"), 0);
        // A fixed size with the canvas scrolled to its origin makes the literal coordinates in the
        // tests mean the same place each time.
        pc()->setSize(600, 500);
        pc()->scrollViewportTo(0, 0, false);
        client_ = static_cast<object *>(object_alloc(s_dragclient));
        object_attach_byptr_register(client_, view_, S("nobox"));
        // Asks pc() again on each call and does not keep the component, so it gives 0 once view_
        // is null.
        g_selectedCount = [this] { return pc() ? pc()->getSelectedBoxes().size() : 0; };
    }

    // The count function goes first, because notices may still be sent while things are taken
    // down. The client is detached before it is freed, so the view keeps no pointer to it, and the
    // patcher follows. Pending messages are pumped before the shared fade time and clock are
    // restored, so late work still runs under the test's settings.
    void TearDown() override
    {
        g_selectedCount = nullptr;
        if (view_)
            object_detach_byptr(client_, view_);
        object_free(client_);
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
        patcheranimator_setclock(nullptr);
    }

    // Null when there is no view, as after a test has freed it. Tests call this each time instead
    // of keeping the pointer.
    PatcherComponent *pc() const
    {
        return view_ ? component_of(reinterpret_cast<_patcherview *>(view_)) : nullptr;
    }

    // Gives null when the box has no component in the view or one of another type. Callers use the
    // result directly, so the box has to be alive and shown.
    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    // The default size is part of many expected numbers: box(100, 100) covers x 100 to 180 and y
    // 100 to 130, so its bottom right corner, where the sizing tests press, is at (180, 130).
    _jbox *box(double x, double y, double w = 80, double h = 30)
    {
        _jbox *b = kivtest::canvas_box(p_, x, y, w, h);
        EXPECT_NE(b, nullptr);
        b->b_bogus = 0;
        jbox_io(b);
        return b;
    }

    /* A recording box at the rectangle. */
    _jbox *mousebox(double x, double y, double w = 80, double h = 30)
    {
        _jbox *b = kivtest::box_of_class(p_, "kivtestmousebox", x, y, w, h);
        EXPECT_NE(b, nullptr);
        return b;
    }

    // Joins two boxes directly, without a gesture. The atoms are patcher, source box, outlet,
    // destination box, inlet, in that order. Such a cord leaves nothing to undo: the tests expect
    // -1 from undo once a gesture's own step is taken back.
    object *cord(_jbox *from, long outlet, _jbox *to, long inlet)
    {
        atom av[5];
        atom_setobj(av, p_);
        atom_setobj(av + 1, from);
        atom_setlong(av + 2, outlet);
        atom_setobj(av + 3, to);
        atom_setlong(av + 4, inlet);
        return static_cast<object *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
    }

    /* A mouse event on the component at a canvas point. */
    juce::MouseEvent at(juce::Component *c, double cx, double cy, Mods mods = {}, int clicks = 1)
        const
    {
        // The position comes back in whole component pixels, so a canvas point can be off by up to
        // half a pixel, which is 0.5 / zoom in canvas units. Tests that compare what a box heard
        // allow for that.
        int px = 0, py = 0;
        pc()->canvasToComponentPosition(c, cx, cy, px, py);
        const juce::Point<float> p{float(px), float(py)};
        const juce::Time now = juce::Time::getCurrentTime();
        // The press position and press time in the event equal the current ones, even for a drag
        // or a release, and the moved flag is false. The code under test therefore has to remember
        // its own press point; JUCE's distance from the drag start would be 0 here.
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                c, c, now, p, now, clicks, false);
    }
    // Looks the component up anew for each event.
    juce::MouseEvent on(_jbox *b, double cx, double cy, Mods mods = {}, int clicks = 1) const
    {
        return at(component(b), cx, cy, mods, clicks);
    }
    juce::MouseEvent canvas(double cx, double cy, Mods mods = {}, int clicks = 1) const
    {
        return at(pc()->getContentComponent(), cx, cy, mods, clicks);
    }

    /* The centre of an inlet (outlet) in canvas units. */
    juce::Point<double> let(_jbox *b, long index, bool outlet) const
    {
        // jbox_ioplacement gives the rectangle relative to the box, so the box's origin is added.
        // That origin is the patching one, so the result fits only a view that shows the patching
        // layout.
        _jrect r{};
        EXPECT_EQ(jbox_ioplacement(b, view_, index, &r, nullptr, outlet), 0);
        return {b->b_patching_rect.x + r.x + r.width / 2,
                b->b_patching_rect.y + r.y + r.height / 2};
    }

    /* Press, drag through the points, release; on a box through its
     * component (as the windowing library would), else on the canvas. */
    void gesture(_jbox *b, std::vector<juce::Point<double>> points, Mods mods = {})
    {
        // One point makes a plain click, with no drag at all. With more, the first is the press,
        // the rest are drags, and the release comes at the last.
        juce::Component *c = b ? static_cast<juce::Component *>(component(b))
                               : pc()->getContentComponent();
        // A gesture may delete the component it started on, so the pointer is watched and the
        // remaining events are left out once it is gone.
        juce::Component::SafePointer<juce::Component> safe(c);
        const juce::Point<double> first = points.front();
        c->mouseDown(at(c, first.x, first.y, mods));
        for (size_t i = 1; i < points.size() && safe; i++)
            c->mouseDrag(at(c, points[i].x, points[i].y, mods));
        if (safe)
            c->mouseUp(at(c, points.back().x, points.back().y, mods));
    }

    // Lists the boxes in the patcher's own order. Tests take back() as the newest box, so they
    // count on new boxes being added at the end.
    std::vector<object *> boxesOfPatcher() const
    {
        std::vector<object *> out;
        for (object *o = jpatcher_get_firstobject(&p_->p_ob); o; o = jbox_get_nextobject(o))
            out.push_back(o);
        return out;
    }

    // Tests read the undo call on this controller in two ways: 0 means a step was taken back, -1
    // means nothing is left to undo. A second call that gives -1 proves that a gesture made one
    // step and not two.
    _jpatchercontroller *controller() const
    {
        return reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    }

    /* Every cord of the patcher, pending ones included. */
    std::vector<object *> lines() const { return kivtest::cords_of(p_); }
    // Each string is the x position of the source box, its outlet, then the x position of the
    // destination box and its inlet: "100 0 -> 300 0" runs from a box at x 100 to one at x 300.
    // Unlike lines(), this leaves out pending cords, and boxes in one column read alike.
    std::vector<std::string> connections() const { return kivtest::connections_of(p_); }

    /* Lets every cord animation run to its end (freeing dropped cords). */
    void finishAnimations()
    {
        // Jumps the clock far past the end of the animations and ticks once, so a dropped cord is
        // freed before the next check. A patcher may have no animator, hence the null test.
        g_now += 5000;
        if (object *a = jpatcheranimator_get(&p_->p_ob))
            patcheranimator_tick(a);
    }

    static _jrect rect(_jbox *b)
    {
        _jrect r{};
        jbox_get_patching_rect(&b->b_ob, &r);
        return r;
    }

    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    object *client_ = nullptr;
    int savedFade_ = 0;
};

/* ------------------------------------------- which gesture a press starts */

TEST_F(PatcherMouseTest, EachPressStartsItsGestureAndTheReleaseEndsIt)
{
    // Both boxes stand in one column with a cord from a down to b. The points taken from them are
    // computed once for all cases, so each case has to leave boxes and cord where they were.
    _jbox *a = box(100, 100);
    _jbox *b = box(100, 300);
    object *ab = cord(a, 0, b, 0);
    const juce::Point<double> outlet = let(a, 0, true), inlet = let(b, 0, false);
    double x0, y0, x1, y1;
    jpatchline_get_startpoint(ab, &x0, &y0);
    jpatchline_get_endpoint(ab, &x1, &y1);
    // The middle of the cord is far from both boxes, so a press there hits the cord and not an
    // inlet or outlet.
    const juce::Point<double> onCord{(x0 + x1) / 2, (y0 + y1) / 2};
    using G = PatcherComponent::GestureState;
    struct Case {
        const char *name;
        bool locked;
        _jbox *target; // null: the canvas
        std::vector<juce::Point<double>> points;
        int mods;
        // Compared after the last drag and before the release. For a case with a single point this
        // is the state right after the press.
        G whileDragging;
        std::function<void()> effect;   // checked after the release
    };
    // "Command" in the case names is ctrlModifier, the key JUCE treats as command outside macOS.
    const int shift = Mods::shiftModifier, alt = Mods::altModifier, ctrl = Mods::ctrlModifier;
    const std::vector<std::string> oneCord{"100 0 -> 100 0"};
    // Checks the cords and the place of box a, but not the selection, since some gestures that
    // make nothing still select.
    auto nothingMade = [&] {
        EXPECT_TRUE(pc()->getPendingLines().empty());
        EXPECT_EQ(connections(), oneCord);
        EXPECT_DOUBLE_EQ(rect(a).x, 100);
        EXPECT_DOUBLE_EQ(rect(a).y, 100);
    };
    // The returned lambda runs long after this call has ended, so it copies the two flags; a
    // reference to them would dangle by then.
    auto pendingFrom = [&](bool outlet, bool segmented) {
        return [=, this] {
            ASSERT_EQ(pc()->getPendingLines().size(), 1u) << "click-to-connect keeps it";
            EXPECT_EQ(pc()->getGrowsFromOutlet(), outlet);
            EXPECT_EQ(pc()->getSegmentedConnection(), segmented);
            EXPECT_EQ(connections(), oneCord);
        };
    };
    const std::vector<Case> cases = {
        {"band", false, nullptr, {{60, 60}, {150, 120}, {220, 150}}, 0, G::rubberBand,
         [&] {
             nothingMade();
             // The band from (60, 60) to (220, 150) holds the whole of a, whose bottom is at 130,
             // and stays above b at 300. The cord to b has to cross the band on its way down, yet
             // it must not be selected.
             EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&a->b_ob});
             EXPECT_TRUE(pc()->getSelectedLines().empty()) << "cords only with Option";
         }},
        {"band with Option takes cords", false, nullptr, {{40, 200}, {260, 220}}, alt,
         G::rubberBand,
         [&] {
             nothingMade();
             // This band covers y 200 to 220, between the bottom of a at 130 and the top of b at
             // 300, so the cord is the one thing it meets.
             EXPECT_TRUE(pc()->getSelectedBoxes().empty());
             EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{ab});
         }},
        {"band with Shift toggles", false, nullptr, {{60, 60}, {220, 150}}, shift,
         G::rubberBand,
         [&] {
             nothingMade();
             // The selection was emptied before the case, so toggling a box can only add it.
             EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&a->b_ob});
         }},
        {"band with Command scales", false, nullptr, {{400, 30}, {450, 90}}, ctrl,
         G::rubberBand, nothingMade},
        {"a click on the canvas", false, nullptr, {{400, 30}}, 0, G::idle, nothingMade},
        {"a box dragged", false, a, {{120, 110}, {130, 115}}, 0, G::moving,
         [&] {
             // The drag goes from (120, 110) to (130, 115), a motion of 10 and 5, so the box lands
             // at (110, 105).
             EXPECT_DOUBLE_EQ(rect(a).x, 110);
             EXPECT_DOUBLE_EQ(rect(a).y, 105);
             EXPECT_DOUBLE_EQ(rect(a).width, 80) << "moved, not sized";
             // The undo is a check and also a clean-up: the outlet point used by the next cases
             // was worked out with a at (100, 100).
             EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
             EXPECT_DOUBLE_EQ(rect(a).x, 100) << "one undo step puts it back";
             EXPECT_DOUBLE_EQ(rect(a).y, 100);
         }},
        {"an outlet dragged to nothing", false, a, {outlet, outlet + juce::Point<double>(0, 40)},
         0, G::connectingDrag,
         [&] {
             nothingMade();
             // Dropping a cord ends the pending state at once, but the cord object slides back
             // first and lines() still counts it. After the animation only the cord made at the
             // start is left.
             finishAnimations();
             EXPECT_EQ(lines().size(), 1u) << "the dropped cord is gone";
         }},
        {"an outlet with Shift: segmented", false, a, {outlet}, shift, G::connectingSegmented, pendingFrom(true, true)},
        {"an inlet", false, b, {inlet}, 0, G::connectingDrag, pendingFrom(false, false)},
        {"a cord", false, nullptr, {onCord, onCord + juce::Point<double>(30, 0)}, 0,
         G::segmentDrag,
         [&] {
             EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{ab});
             EXPECT_FALSE(pc()->isGestureTransactionOpen());
             nothingMade();
         }},
        {"a locked box", true, a, {{120, 110}, {130, 115}}, 0, G::objectInteraction,
         nothingMade},
        {"a locked canvas", true, nullptr, {{400, 30}, {450, 90}}, 0, G::idle, nothingMade},
        {"Command on a box", false, a, {{120, 110}, {130, 115}}, ctrl, G::objectInteraction, nothingMade},
    };
    // Events are sent one by one here and not through gesture(), because the gesture state has to
    // be read between the last drag and the release.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object_attr_setlong(view_, S("locked"), c.locked);
        pc()->deselectAll();
        juce::Component *comp = c.target ? static_cast<juce::Component *>(component(c.target))
                                         : pc()->getContentComponent();
        const Mods mods(c.mods);
        comp->mouseDown(at(comp, c.points[0].x, c.points[0].y, mods));
        for (size_t i = 1; i < c.points.size(); i++)
            comp->mouseDrag(at(comp, c.points[i].x, c.points[i].y, mods));
        EXPECT_EQ(pc()->getGestureState(), c.whileDragging);
        comp->mouseUp(at(comp, c.points.back().x, c.points.back().y, mods));
        // Whatever the press started, the release has to leave no gesture kind, no interaction and
        // no move or resize behind.
        EXPECT_EQ(pc()->getGestureKind(), HITTEST_NOTHING);
        EXPECT_EQ(object_attr_getlong(view_, S("unlockedinteraction")), 0);
        EXPECT_FALSE(pc()->isMovingBoxes() || pc()->isSizingBoxes());
        c.effect();
        // The click-to-connect cases leave a cord pending. It is dropped and freed here, or the
        // next press would act on that cord instead of starting its own gesture.
        pc()->abandonPendingLine(false);
        finishAnimations();
    }
}

/* ------------------------------------------- cord end handles */

TEST_F(PatcherMouseTest, AHandlePressedOnTheCanvasDragsItsEndAsAHandleGesture)
{
    _jbox *a = box(100, 100);
    _jbox *b = box(100, 300);
    _jbox *c = box(300, 300);
    using G = PatcherComponent::GestureState;
    struct Case {
        const char *name;
        int mods;
        bool toOther; // else dropped back on its own inlet
        std::vector<std::string> made;
        bool recorded;
    };
    const std::vector<std::string> ab{"100 0 -> 100 0"}, ac{"100 0 -> 300 0"};
    // In the copy case the first cord stays and a second joins it, so two connections are expected
    // and one undo leaves the first. In the last case the end returns to its own inlet, so nothing
    // may be recorded.
    const Case cases[] = {
        {"moved to another inlet", 0, true, ac, true},
        {"copied to another inlet with Option", Mods::altModifier, true, {"100 0 -> 100 0", "100 0 -> 300 0"}, true},
        {"dropped back where it was", 0, false, ab, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from a fresh cord; the loop frees all cords at its end.
        object *l = cord(a, 0, b, 0);
        pc()->deselectAll();
        pc()->selectLine(l, true);
        // Called directly so that the handles of the cord just selected are there to be searched.
        // The test wants the one at the inlet end, the end it is going to move.
        pc()->doUpdatePatchlineHandleComponents();
        PatchlineHandleComponent *h = nullptr;
        for (PatchlineHandleComponent *each : pc()->getPatchlineHandleComponents())
            if (each->isInletHandle())
                h = each;
        ASSERT_NE(h, nullptr);
        // The handle belongs to a cord that changes during the drag. The watched pointer turns a
        // handle deleted too early into a failed ASSERT instead of a call on freed memory.
        juce::Component::SafePointer<PatchlineHandleComponent> safe(h);
        const juce::Point<float> centre = h->getCentre();
        const juce::Point<double> target = let(k.toOther ? c : b, 0, false);
        const Mods mods(k.mods);
        // Cleared after the cord is selected, so only the notices of the handle gesture are
        // counted.
        g_drags.clear();
        // As the windowing library hands them to the handle under the mouse.
        h->mouseEnter(at(h, centre.x, centre.y, mods));
        h->mouseMove(at(h, centre.x, centre.y, mods));
        h->mouseDown(at(h, centre.x, centre.y, mods));
        EXPECT_EQ(pc()->getGestureState(), G::handleDrag);
        ASSERT_TRUE(safe);
        // The first drag goes to no particular place, to see the loose end as a pending cord. The
        // second goes to the inlet, where the release can join it.
        h->mouseDrag(at(h, centre.x + 40, centre.y - 30, mods));
        EXPECT_EQ(pc()->getGestureState(), G::handleDrag);
        EXPECT_TRUE(pc()->isHandleDrag());
        EXPECT_EQ(pc()->getPendingLines().size(), 1u) << "the end follows the mouse";
        ASSERT_TRUE(safe) << "the handle outlives its own drag";
        h->mouseDrag(at(h, target.x, target.y, mods));
        ASSERT_TRUE(safe);
        h->mouseUp(at(h, target.x, target.y, mods));
        EXPECT_EQ(pc()->getGestureState(), G::idle);
        EXPECT_TRUE(pc()->getPendingLines().empty());
        EXPECT_FALSE(pc()->isHandleDrag());
        EXPECT_EQ(connections(), k.made);
        EXPECT_EQ(g_drags.size(), 2u) << "one startdrag and one enddrag";
        if (k.recorded) {
            EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
            EXPECT_EQ(connections(), ab) << "one undo step puts the cord back";
        }
        // The unrecorded case did not undo above, so for it this also proves that dropping the end
        // back where it was left no step at all.
        EXPECT_EQ(jpatchercontroller_undo(controller()), -1) << "nothing more was recorded";
        guitest::pump_pending();
        for (object *each : lines())
            object_free(each);
        finishAnimations();
        guitest::pump_pending();
    }
}

/* -------------------------------------------- gestures cut short */

TEST_F(PatcherMouseTest, AGestureCutShortKeepsWhatItDidAsOneStepOrNothingAndIgnoresTheRest)
{
    // The third box is where the cord cases go after the cut: its inlet would accept the cord if
    // the cancelled gesture were still listening.
    _jbox *a = box(100, 100);
    _jbox *b = box(100, 300);
    _jbox *c = box(300, 300);
    object *ab = cord(a, 0, b, 0);
    const juce::Point<double> outlet = let(a, 0, true);
    const std::vector<std::string> oneCord{"100 0 -> 100 0"};
    // Returns the size and not the place: the third and fourth values of "openrect" are width and
    // height, so x of this point is the width and y the height.
    auto openrect = [&] {
        double r[4] = {};
        object_attr_getdouble_array(&p_->p_ob, S("openrect"), 4, r);
        return juce::Point<double>(r[2], r[3]);
    };
    // Each case runs start, then the cut, then rest, then kept. The rest always goes further than
    // the start did, so a late event that still counted would change the numbers checked in kept.
    // undone is null where nothing is recorded and is called only when recorded is true.
    struct Case {
        const char *name;
        std::function<void()> start; // the press and the drags before the cut
        std::function<void()> rest;  // what the mouse still sends after it
        std::function<void()> kept;  // checked after the rest
        bool recorded;               // one undo step
        std::function<void()> undone;
    };
    BoxComponent *ca = component(a);
    PatchlineHandleComponent *handle = nullptr;
    const std::vector<Case> cases = {
        {"a box moved",
         [&] {
             // The drag before the cut moves the box by (10, 10) to (110, 110). If the later drag
             // to (200, 200) counted, it would stand at (180, 190).
             ca->mouseDown(on(a, 120, 110));
             ca->mouseDrag(on(a, 130, 120));
             EXPECT_TRUE(pc()->isMovingBoxes());
         },
         [&] {
             ca->mouseDrag(on(a, 200, 200));
             ca->mouseUp(on(a, 200, 200));
         },
         [&] {
             EXPECT_DOUBLE_EQ(rect(a).x, 110);
             EXPECT_DOUBLE_EQ(rect(a).y, 110);
         },
         true,
         [&] {
             EXPECT_DOUBLE_EQ(rect(a).x, 100);
             EXPECT_DOUBLE_EQ(rect(a).y, 100);
         }},
        {"a box resized",
         [&] {
             pc()->selectBox(&a->b_ob, true);
             // The kind of hit and the corner are passed in, so this does not depend on hit
             // testing at the box's edge. The drag of 10 before the cut gives a width of 90; the
             // later one to 230 would give 130.
             pc()->mouseDown(on(a, 180, 130), ca, HITTEST_SIZING, SIZING_BOTTOMRIGHT, false);
             pc()->mouseDrag(on(a, 190, 130), ca);
             EXPECT_TRUE(pc()->isSizingBoxes());
         },
         [&] {
             pc()->mouseDrag(on(a, 230, 130), ca);
             pc()->mouseUp(on(a, 230, 130), ca);
         },
         [&] { EXPECT_DOUBLE_EQ(rect(a).width, 90); }, true,
         [&] { EXPECT_DOUBLE_EQ(rect(a).width, 80); }},
        {"an edge of the open rectangle",
         [&] {
             // The values are x, y, width and height. The edge is pressed in canvas coordinates,
             // where the rectangle starts at the canvas origin: a width of 400 puts the right edge
             // at x 400, whatever the window's place of (40, 30). From 401 to 431 is 30, so the
             // width becomes 430; the later drag to 480 would make it 479.
             double start[4] = {40, 30, 400, 100};
             object_attr_setdouble_array(&p_->p_ob, S("openrect"), 4, start);
             pc()->mouseDown(canvas(401, 50));
             pc()->mouseDrag(canvas(431, 50));
             EXPECT_TRUE(pc()->isSizingOpenRect());
         },
         [&] {
             pc()->mouseDrag(canvas(480, 50));
             pc()->mouseUp(canvas(480, 50));
         },
         [&] {
             EXPECT_FALSE(pc()->isSizingOpenRect());
             EXPECT_DOUBLE_EQ(openrect().x, 430);
         },
         true, [&] { EXPECT_DOUBLE_EQ(openrect().x, 400); }},
        {"a cord drawn from an outlet",
         [&] {
             ca->mouseDown(on(a, outlet.x, outlet.y));
             ca->mouseDrag(on(a, outlet.x + 50, outlet.y + 50));
             EXPECT_EQ(pc()->getPendingLines().size(), 1u);
         },
         [&] {
             // Without the cut this drag and release on c's inlet would join the cord.
             const juce::Point<double> in = let(c, 0, false);
             ca->mouseDrag(on(a, in.x, in.y));
             ca->mouseUp(on(a, in.x, in.y));
         },
         [&] {
             EXPECT_TRUE(pc()->getPendingLines().empty()) << "dropped";
             EXPECT_EQ(connections(), oneCord) << "the release joins nothing";
         },
         false, nullptr},
        {"a cord end moved by its handle",
         [&] {
             pc()->selectLine(ab, true);
             pc()->doUpdatePatchlineHandleComponents();
             for (PatchlineHandleComponent *h : pc()->getPatchlineHandleComponents())
                 if (h->isInletHandle())
                     handle = h;
             ASSERT_NE(handle, nullptr);
             const juce::Point<float> p = handle->getCentre();
             handle->mouseEnter(at(handle, p.x, p.y));
             handle->mouseMove(at(handle, p.x, p.y));
             handle->mouseDown(at(handle, p.x, p.y));
             handle->mouseDrag(at(handle, p.x + 60, p.y));
             EXPECT_TRUE(pc()->isHandleDrag());
         },
         [&] {
             const juce::Point<double> in = let(c, 0, false);
             // After the cut the remaining events go to the canvas, so nothing here depends on the
             // handle surviving the cancel.
             pc()->mouseDrag(canvas(in.x, in.y));
             pc()->mouseUp(canvas(in.x, in.y));
         },
         [&] {
             EXPECT_TRUE(pc()->getPendingLines().empty());
             EXPECT_FALSE(pc()->isGestureTransactionOpen());
             EXPECT_EQ(connections(), oneCord) << "the cord is back as it was";
         },
         false, nullptr},
        {"a band",
         [&] {
             // Up to the cut the band reaches (200, 150) and holds only a. Stretched to (450, 400)
             // it would take in b and c as well.
             pc()->mouseDown(canvas(60, 60));
             pc()->mouseDrag(canvas(200, 150));
         },
         [&] {
             pc()->mouseDrag(canvas(450, 400));
             pc()->mouseUp(canvas(450, 400));
         },
         [&] {
             EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&a->b_ob})
                 << "the band grows no more";
         },
         false, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        pc()->deselectAll();
        g_drags.clear();
        k.start();
        // Everything after this has to be ignored until the next press. State, kind and the move
        // and resize flags are checked at once, before the rest of the mouse events can hide a
        // leftover.
        pc()->cancelGesture();
        EXPECT_EQ(pc()->getGestureState(), PatcherComponent::GestureState::idle);
        EXPECT_FALSE(pc()->isMovingBoxes() || pc()->isSizingBoxes());
        EXPECT_EQ(pc()->getGestureKind(), HITTEST_NOTHING);
        k.rest();
        k.kept();
        finishAnimations();
        // The one cord is ab. A cord drawn or lifted by the cut gesture has to be gone once its
        // animation has run, and ab itself has to be left.
        EXPECT_EQ(lines().size(), 1u);
        // Counted after the rest of the events, so a late drag or release that opened a second
        // pair would show.
        EXPECT_EQ(g_drags.size(), 2u) << "one startdrag, one enddrag";
        if (k.recorded) {
            EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
            k.undone();
        }
        EXPECT_EQ(jpatchercontroller_undo(controller()), -1) << "one step or none";
        // A new press is a gesture again.
        pc()->deselectAll();
        gesture(nullptr, {{60, 60}, {200, 150}});
        EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&a->b_ob});
        guitest::pump_pending();
    }
}

// The press alone changes nothing. The drag from (180, 130) to (190, 135) asks for 10 more in
// width and 5 in height; the width goes from 80 to 90, while the height stays at 30 for this kind
// of box.
TEST_F(PatcherMouseTest, ASizingHandleSizesFromItsFirstDrag)
{
    _jbox *a = box(100, 100);
    BoxComponent *c = component(a);
    pc()->selectBox(&a->b_ob, true);
    pc()->mouseDown(on(a, 180, 130), c, HITTEST_SIZING, SIZING_BOTTOMRIGHT, false);
    EXPECT_FALSE(pc()->isSizingBoxes()) << "nothing before the drag";
    EXPECT_DOUBLE_EQ(rect(a).width, 80);
    pc()->mouseDrag(on(a, 190, 135), c);
    EXPECT_EQ(pc()->getGestureState(), PatcherComponent::GestureState::sizing);
    EXPECT_EQ(pc()->getSizingMode(), SIZING_BOTTOMRIGHT);
    pc()->mouseUp(on(a, 190, 135), c);
    EXPECT_FALSE(pc()->isSizingBoxes());
    const _jrect r = rect(a);
    EXPECT_DOUBLE_EQ(r.x, 100) << "the top-left corner stays";
    EXPECT_DOUBLE_EQ(r.y, 100);
    EXPECT_DOUBLE_EQ(r.width, 90);
    EXPECT_DOUBLE_EQ(r.height, 30) << "a box that does not grow in height keeps it";
    EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
    EXPECT_DOUBLE_EQ(rect(a).width, 80) << "one undo step";
    EXPECT_DOUBLE_EQ(rect(a).height, 30);
}

TEST_F(PatcherMouseTest, AnEdgeOfTheOpenRectangleFollowsTheDragInOneUndoStep)
{
    struct Case {
        const char *name;
        juce::Point<double> from, to;
        double width, height; // after the drag
    };
    // The rectangle is 200 by 100 from the canvas origin. On the right edge only the horizontal
    // motion counts: 30 makes 230 and the 20 down are ignored. On the bottom edge 30 down makes
    // 130. The corner takes both, so -50 and -20 give 150 by 80. The last press is 50 from either
    // edge and starts a band.
    const Case cases[] = {
        {"the right edge", {201, 50}, {231, 70}, 230, 100},
        {"the bottom edge", {100, 99}, {120, 129}, 200, 130},
        {"the corner", {200, 100}, {150, 80}, 150, 80},
        {"inside: a band, no resize", {150, 50}, {180, 80}, 200, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so an edge pressed at 200 or 100 is really there.
        double start[4] = {40, 30, 200, 100};
        object_attr_setdouble_array(&p_->p_ob, S("openrect"), 4, start);
        pc()->mouseDown(canvas(c.from.x, c.from.y));
        pc()->mouseDrag(canvas(c.to.x, c.to.y));
        pc()->mouseUp(canvas(c.to.x, c.to.y));
        EXPECT_FALSE(pc()->isSizingOpenRect()) << "the release ends it";
        double r[4] = {};
        object_attr_getdouble_array(&p_->p_ob, S("openrect"), 4, r);
        EXPECT_DOUBLE_EQ(r[0], 40) << "the window keeps its place";
        EXPECT_DOUBLE_EQ(r[1], 30);
        EXPECT_DOUBLE_EQ(r[2], c.width);
        EXPECT_DOUBLE_EQ(r[3], c.height);
        // Undo is tried only where the size changed; the band case has recorded nothing to take
        // back.
        if (c.width != 200 || c.height != 100) {
            EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
            object_attr_getdouble_array(&p_->p_ob, S("openrect"), 4, r);
            EXPECT_DOUBLE_EQ(r[2], 200) << "one undo step";
            EXPECT_DOUBLE_EQ(r[3], 100);
        }
    }
}

TEST_F(PatcherMouseTest, PendingCordsAreFinishedAbandonedOrLeftByThePress)
{
    _jbox *a = box(100, 100);
    _jbox *b = box(100, 300);
    struct Case {
        const char *name;
        bool segmented;
        int mods;
        bool overInlet;
        std::vector<std::string> made;
        bool stillPending;
    };
    const std::vector<std::string> none, joined{"100 0 -> 100 0"};
    const Case cases[] = {
        {"over an inlet", false, 0, true, joined, false},
        {"on empty canvas", false, 0, false, none, false},
        {"segmented, on empty canvas", true, 0, false, none, true},
        {"Command over an inlet abandons", false, Mods::ctrlModifier, true, none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Three atoms, with no destination box or inlet, make a cord with a loose end, which is
        // then handed to the view as if a click on the outlet had made it.
        atom av[3];
        atom_setobj(av, p_);
        atom_setobj(av + 1, a);
        atom_setlong(av + 2, 0);
        auto *loose = static_cast<object *>(object_new_typed(S("nobox"), S("jpatchline"), 3, av));
        pc()->setPendingLines({loose}, 0, c.segmented);
        // What the mouse is near is set by hand. The press below is at (400, 400) in every case,
        // far from both boxes, so these parameters alone decide whether the cord finds an inlet.
        if (c.overInlet)
            pc()->updateMouseNearParameters(HITTEST_INLET, component(b), 0);
        else
            pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        const size_t boxes = boxesOfPatcher().size();
        // Read before the press, because a cord that is dropped or finished is not looked at
        // again; the count is compared only in the case that keeps it pending.
        const long corners = long(jpatchline_get_nummidpoints(loose));
        pc()->mouseDown(canvas(400, 400, Mods(c.mods)));
        EXPECT_EQ(connections(), c.made);
        EXPECT_EQ(!pc()->getPendingLines().empty(), c.stillPending);
        // The release carries a click count of 2, which on empty canvas would make a new object
        // box. The press has been used up by the cord, so the number of boxes must not change.
        pc()->mouseUp(canvas(400, 400, Mods(c.mods), 2));
        EXPECT_EQ(boxesOfPatcher().size(), boxes) << "the press that ended a cord makes no box";
        EXPECT_EQ(!pc()->getPendingLines().empty(), c.stillPending);
        if (c.stillPending) {
            EXPECT_EQ(long(jpatchline_get_nummidpoints(loose)), corners + 1)
                << "a corner at the press";
        }
        // The cord goes (dropped, or undone once joined).
        pc()->abandonPendingLine(false);
        // A joined cord is no longer pending, so abandoning does not touch it and it has to be
        // undone. The cases that dropped their cord have nothing to undo.
        if (!c.made.empty()) {
            EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
        }
        finishAnimations();
        EXPECT_TRUE(lines().empty());
    }
}

// The press on the outlet makes the cord in all cases; the release decides. Without a drag the
// cord stays pending for a second click, with a drag it is joined or dropped where the mouse is
// let go.
TEST_F(PatcherMouseTest, AClickOnAnOutletLeavesTheCordPendingAndADragFinishesIt)
{
    _jbox *a = box(100, 100);
    _jbox *b = box(100, 300);
    const juce::Point<double> outlet = let(a, 0, true), inlet = let(b, 0, false);
    struct Case {
        const char *name;
        std::vector<juce::Point<double>> points; // after the press on the outlet
        std::vector<std::string> made;
        bool pending;
    };
    const std::vector<std::string> none, joined{"100 0 -> 100 0"};
    const Case cases[] = {
        {"clicked", {}, none, true},
        {"dragged to the inlet", {outlet + juce::Point<double>(0, 60), inlet}, joined, false},
        {"dragged to empty canvas", {outlet + juce::Point<double>(200, 60)}, none, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        BoxComponent *c = component(a);
        c->mouseDown(on(a, outlet.x, outlet.y));
        ASSERT_EQ(pc()->getPendingLines().size(), 1u);
        EXPECT_TRUE(pc()->getGrowsFromOutlet());
        for (const juce::Point<double> &p : k.points)
            c->mouseDrag(on(a, p.x, p.y));
        // With no drag points the release happens on the outlet itself, which is what makes it a
        // click.
        const juce::Point<double> last = k.points.empty() ? outlet : k.points.back();
        c->mouseUp(on(a, last.x, last.y));
        EXPECT_EQ(!pc()->getPendingLines().empty(), k.pending) << "click-to-connect keeps it";
        EXPECT_EQ(connections(), k.made);
        if (!k.made.empty()) {
            EXPECT_EQ(pc()->getSelectedLines().size(), 1u) << "the new cord is selected";
            EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
            EXPECT_EQ(connections(), none) << "one undo step removes it";
        }
        // Drops the cord the clicked case leaves pending, so the next press on the outlet starts a
        // new one.
        pc()->abandonPendingLine(false);
        finishAnimations();
        EXPECT_TRUE(lines().empty());
    }
}

/* --------------------------------------------- selection by clicks */

TEST_F(PatcherMouseTest, ClicksOnBoxesSelectToggleAndEditAsTheModifiersSay)
{
    // An object box: its text is what a second click edits.
    _jbox *a = kivtest::box_from_json(p_, "newobj",
                                      R"("patching_rect": [100, 100, 80, 22], "text": "+ 1")");
    ASSERT_NE(a, nullptr);
    _jbox *b = box(300, 100);
    // Writes the selection as letters in selection order, so "ba" means b was selected before a. A
    // box that is neither shows as "?" and fails the comparison.
    auto selected = [&] {
        std::vector<object *> s = pc()->getSelectedBoxes();
        std::string out;
        for (object *o : s)
            out += o == &a->b_ob ? "a" : o == &b->b_ob ? "b" : "?";
        return out;
    };
    struct Case {
        const char *name;
        std::string before;
        _jbox *clicked;
        int mods;
        std::string after;
        bool edits;
    };
    const Case cases[] = {
        {"a plain click selects the box alone", "b", a, 0, "a", false},
        {"Shift adds it, after the box selected first", "b", a, Mods::shiftModifier, "ba",
         false},
        {"Shift on a selected box removes it", "ab", a, Mods::shiftModifier, "b", false},
        // Already selected: the release starts text editing, which
        // deselects everything.
        {"a click on one of several selected", "ab", a, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is built box by box in the order of the letters, since the order is part
        // of what is checked.
        pc()->deselectAll();
        for (char ch : c.before)
            pc()->selectBox(ch == 'a' ? &a->b_ob : &b->b_ob, true);
        gesture(c.clicked, {{120, 110}}, Mods(c.mods));
        EXPECT_EQ(pc()->getEditBox(), c.edits ? &c.clicked->b_ob : nullptr);
        // Text editing has to end before the next case, or its click would land in an open editor.
        // The selection is read after that.
        if (pc()->getEditBox())
            pc()->endEditBox();
        EXPECT_EQ(selected(), c.after);
    }
}

/* ------------------------------------------- startdrag and enddrag */

TEST_F(PatcherMouseTest, StartdragAndEnddragPairAroundTheSelectionChangesOfEachGesture)
{
    box(100, 100, 40, 20);
    box(200, 100, 40, 20);
    // This box is outside the band, which ends at (250, 130), so a band selects two of the three
    // boxes.
    _jbox *c = box(400, 300, 40, 20);
    struct Case {
        const char *name;
        std::function<void()> run;
        std::vector<std::string> heard; // with the number of boxes selected then
    };
    // "startdrag 0" shows that the notice goes out before the press or band selects anything, and
    // "enddrag" carries the final count. The release sent after the cancel must not add a second
    // "enddrag".
    const std::vector<Case> cases = {
        {"a band over two of three boxes",
         [&] { gesture(nullptr, {{90, 90}, {150, 110}, {250, 130}}); },
         {"startdrag 0", "enddrag 2"}},
        {"a click-drag on a box", [&] { gesture(c, {{410, 310}, {420, 320}}); },
         {"startdrag 0", "enddrag 1"}},
        {"a band cut short by the focus leaving",
         [&] {
             pc()->mouseDown(canvas(90, 90));
             pc()->mouseDrag(canvas(250, 130));
             pc()->cancelGesture();
             pc()->mouseUp(canvas(250, 130));
         },
         {"startdrag 0", "enddrag 2"}},
        {"a click in a locked view", [&] {
             object_attr_setlong(view_, S("locked"), 1);
             // Locking reads the selection for the view again in a pair of
             // its own.
             g_drags.clear();
             gesture(nullptr, {{90, 90}});
             // Unlocking the view sends notices of its own. What the click caused, which should be
             // nothing, is saved first and put back so that the comparison sees only that.
             const std::vector<std::string> heard = g_drags;
             object_attr_setlong(view_, S("locked"), 0);
             g_drags = heard;
         }, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        pc()->deselectAll();
        g_drags.clear();
        k.run();
        EXPECT_EQ(g_drags, k.heard);
    }
}

// The view goes away while its band is still open, and a client that heard "startdrag" still has
// to get its "enddrag".
TEST_F(PatcherMouseTest, AViewFreedDuringABandEndsItsDrag)
{
    box(100, 100, 40, 20);
    pc()->mouseDown(canvas(90, 90));
    pc()->mouseDrag(canvas(250, 130));
    EXPECT_EQ(g_drags, std::vector<std::string>{"startdrag 0"});
    // The count would ask the view for its component while the view is being freed. Emptied, it
    // makes the last notice read "enddrag 0", although the band covered two boxes.
    g_selectedCount = nullptr;
    // view_ is null before the free begins, so pc() gives null from here on and TearDown does not
    // detach the client from a freed view.
    object_free(std::exchange(view_, nullptr));
    EXPECT_EQ(g_drags, (std::vector<std::string>{"startdrag 0", "enddrag 0"}));
}

/* ------------------------------------------------ new object boxes */

TEST_F(PatcherMouseTest, ADoubleClickOnEmptyCanvasMakesOneObjectBoxAtThePoint)
{
    struct Case {
        const char *name;
        int clicks;
        bool gridsnap;
        int mods;
        long made;
        double x, y;
    };
    // With a grid of 15 the point (137, 83) goes to the nearest grid lines: 137 is closest to 135
    // (9 * 15) and 83 to 90 (6 * 15). Without snapping the box stays exactly at the point, though
    // the grid size is set.
    const Case cases[] = {
        {"a single click", 1, false, 0, 0, 0, 0},
        {"a double click", 2, false, 0, 1, 137, 83},
        {"a double click with grid snapping", 2, true, 0, 1, 135, 90},
        {"a double click with Shift", 2, false, Mods::shiftModifier, 0, 0, 0},
    };
    p_->p_gridsize.x = p_->p_gridsize.y = 15;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object_attr_setchar(view_, S("gridsnap"), c.gridsnap);
        const size_t before = boxesOfPatcher().size();
        const juce::MouseEvent e = canvas(137, 83, Mods(c.mods), c.clicks);
        pc()->mouseDown(e);
        pc()->mouseUp(e);
        const std::vector<object *> now = boxesOfPatcher();
        ASSERT_EQ(long(now.size() - before), c.made);
        if (!c.made)
            continue;
        // The new box is undone at the end of the case. If it stayed, the next double click at the
        // same point would hit the box and not empty canvas.
        object *made = now.back();
        EXPECT_EQ(object_classname(made), S("newobj"));
        _jrect r{};
        jbox_get_patching_rect(made, &r);
        EXPECT_DOUBLE_EQ(r.x, c.x);
        EXPECT_DOUBLE_EQ(r.y, c.y);
        // One undo step takes it away again.
        EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
        EXPECT_EQ(boxesOfPatcher().size(), before);
    }
}

TEST_F(PatcherMouseTest, NewObjectBoxAtTheOriginGoesToTheMiddleOfTheVisibleCanvas)
{
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the pointer from setlocale may be overwritten by the next
    // setlocale call.
    const std::string restore = saved ? saved : "C";
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_NUMERIC, locale))
            continue; // that locale is not installed
        SCOPED_TRACE(locale);
        _jrect visible{};
        patcherview_getvisiblecanvasrect(reinterpret_cast<_patcherview *>(view_), &visible);
        // Only 0 for both coordinates means "choose a place": (0, 5) is an ordinary point and is
        // kept.
        struct Case {
            double x, y, wantX, wantY;
        } cases[] = {{0, 0, visible.x + visible.width / 2, visible.y + visible.height / 2},
                     {0, 5, 0, 5},
                     {12.5, 7.25, 12.5, 7.25}};
        for (const Case &c : cases) {
            const size_t before = boxesOfPatcher().size();
            patcherview_newobjectbox(view_, c.x, c.y);
            const std::vector<object *> now = boxesOfPatcher();
            ASSERT_EQ(now.size(), before + 1);
            _jrect r{};
            jbox_get_patching_rect(now.back(), &r);
            EXPECT_DOUBLE_EQ(r.x, c.wantX) << c.x << "," << c.y;
            EXPECT_DOUBLE_EQ(r.y, c.wantY) << c.x << "," << c.y;
        }
    }
    std::setlocale(LC_NUMERIC, restore.c_str());
}

/* ------------------------------------------------------ duplicating */

TEST_F(PatcherMouseTest, AnOptionDragDuplicatesOnceFromFourPixelsInOneUndoStep)
{
    struct Case {
        double distance;
        long copies;
    };
    // The limit is exactly four pixels. At 3 there is no copy and the original does not move
    // either; at 4 and 20 there is one copy.
    const Case cases[] = {{3, 0}, {4, 1}, {20, 1}};
    _jbox *a = box(100, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        pc()->deselectAll();
        const size_t before = boxesOfPatcher().size();
        gesture(a, {{120, 110}, {120 + c.distance, 110}}, Mods(Mods::altModifier));
        const std::vector<object *> now = boxesOfPatcher();
        ASSERT_EQ(long(now.size() - before), c.copies);
        EXPECT_DOUBLE_EQ(rect(a).x, 100) << "the original stays";
        EXPECT_DOUBLE_EQ(rect(a).y, 100);
        if (!c.copies)
            continue;
        _jrect r{};
        jbox_get_patching_rect(now.back(), &r);
        // The copy starts on top of the original at x 100 and then follows the whole drag, so a
        // distance of 20 puts it at 120; the pixels before the limit are not lost.
        EXPECT_DOUBLE_EQ(r.x, 100 + c.distance) << "made in place, then dragged";
        EXPECT_DOUBLE_EQ(r.y, 100);
        EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{now.back()})
            << "the copy is what moves";
        // The name is returned in memory the caller has to free, hence sysmem_freeptr after the
        // comparison. A name of "dup" on top of the undo list shows that the drag was not recorded
        // as a separate move.
        char *dup = jpatchercontroller_commandname(S("dup"));
        EXPECT_STREQ(jpatchercontroller_topundoname(controller()), dup);
        sysmem_freeptr(dup);
        // A single undo takes away both the copy and its move.
        EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
        EXPECT_EQ(boxesOfPatcher().size(), before);
        EXPECT_DOUBLE_EQ(rect(a).x, 100);
    }
}

TEST_F(PatcherMouseTest, AnOptionDragInPresentationDuplicatesInPlaceToo)
{
    _jbox *a = box(100, 100);
    object_attr_setlong(&a->b_ob, S("presentation"), 1);
    // The box is shown at a place far from its patching place of (100, 100), so a copy made from
    // the wrong layout would be easy to tell. The press at (320, 210) is inside this rectangle.
    _jrect shown{300, 200, 80, 30};
    jbox_set_presentation_rect(&a->b_ob, &shown);
    object_attr_setlong(view_, S("presentation"), 1);
    const size_t before = boxesOfPatcher().size();
    gesture(a, {{320, 210}, {340, 210}}, Mods(Mods::altModifier));
    const std::vector<object *> now = boxesOfPatcher();
    ASSERT_EQ(now.size(), before + 1);
    _jrect r{};
    jbox_get_presentation_rect(now.back(), &r);
    EXPECT_DOUBLE_EQ(r.x, 320) << "made in place, then dragged";
    EXPECT_DOUBLE_EQ(r.y, 200);
    EXPECT_EQ(jbox_get_presentation(now.back()), 1);
    jbox_get_patching_rect(now.back(), &r);
    // The drag of 20 is applied to the patching rectangle too: 100 + 20 = 120.
    EXPECT_DOUBLE_EQ(r.x, 120) << "the copy moves in both layouts";
    jbox_get_presentation_rect(&a->b_ob, &r);
    EXPECT_DOUBLE_EQ(r.x, 300) << "the original stays";
    EXPECT_EQ(jpatchercontroller_undo(controller()), 0);
    EXPECT_EQ(boxesOfPatcher().size(), before);
}

TEST_F(PatcherMouseTest, ASecondDuplicationOfAMovedCopyRepeatsItsDisplacement)
{
    _jbox *a = box(50, 50);
    auto rect_of = [](object *o) {
        _jrect r{};
        jbox_get_patching_rect(o, &r);
        return juce::Point<double>(r.x, r.y);
    };
    // The first copy is placed 15 right and 15 down from the original: 50 + 15 = 65.
    pc()->selectBox(&a->b_ob, true);
    pc()->menu_dup();
    std::vector<object *> boxes = boxesOfPatcher();
    ASSERT_EQ(boxes.size(), 2u);
    object *first = boxes.back();
    EXPECT_EQ(rect_of(first), juce::Point<double>(65, 65)) << "the default offset";
    // The user moves the copy.
    _jrect moved{110, 90, 80, 30};
    jbox_set_patching_rect(first, &moved);
    pc()->menu_dup();
    boxes = boxesOfPatcher();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(rect_of(boxes.back()), juce::Point<double>(170, 130)) << "60, 40 again";
    // Another selection forgets the displacement.
    pc()->deselectAll();
    pc()->selectBox(&a->b_ob, true);
    pc()->menu_dup();
    boxes = boxesOfPatcher();
    // Back to the default 15 from a at (50, 50). This copy lies exactly on the place where the
    // first one was made.
    EXPECT_EQ(rect_of(boxes.back()), juce::Point<double>(65, 65));
    // Nothing in a locked view.
    object_attr_setlong(view_, S("locked"), 1);
    pc()->menu_dup();
    EXPECT_EQ(boxesOfPatcher().size(), boxes.size());
}

/* ---------------------------------------------- the box's messages */

TEST_F(PatcherMouseTest, TheGatesDecideWhichMessagesTheBoxGets)
{
    _jbox *m = mousebox(100, 60);
    struct Case {
        const char *name;
        bool locked;
        long wants;
        bool onInlet;
        int mods;
        std::vector<std::string> heard;
        bool useBox;
        bool selected;
    };
    const int ctrl = Mods::ctrlModifier;
    // In a locked view the box gets the click without being asked. In an unlocked one it is asked
    // first, and gets the click when it says yes or when Command is held, except that an inlet
    // under the mouse starts a cord even if the box said yes. Only a click given by its own wish
    // makes it the current use box.
    const Case cases[] = {
        {"locked", true, 0, false, 0, {"mousedown", "mouseup"}, false, false},
        {"unlocked, plain", false, 0, false, 0, {"wantsunlockedinteraction"}, false, true},
        {"unlocked, the box wants it", false, 1, false, 0,
         {"wantsunlockedinteraction", "mousedown", "mouseup"}, true, false},
        {"unlocked, wanted but on an inlet", false, 1, true, 0, {"wantsunlockedinteraction"},
         false, false},
        {"unlocked, Command", false, 0, false, ctrl,
         {"wantsunlockedinteraction", "mousedown", "mouseup"}, false, false},
    };
    const juce::Point<double> inlet = let(m, 0, false);
    for (double zoom : {1.0, 2.0}) {
        object_attr_setfloat(view_, S("zoomfactor"), zoom);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at zoom " + std::to_string(zoom));
            object_attr_setlong(view_, S("locked"), c.locked);
            pc()->deselectAll();
            // Selection, use box, answer and messages are all reset, since a use box left from the
            // case before would change who gets the next press.
            pc()->setCurrentUseBox(nullptr);
            g_wants = c.wants;
            g_heard.clear();
            const juce::Point<double> p = c.onInlet ? inlet : juce::Point<double>(110, 70);
            BoxComponent *bc = component(m);
            bc->mouseDown(on(m, p.x, p.y, Mods(c.mods)));
            // Has to be read between press and release, because the release may end the use.
            EXPECT_EQ(pc()->getCurrentUseBox() == bc, c.useBox);
            bc->mouseUp(on(m, p.x, p.y, Mods(c.mods)));
            // The press on the inlet leaves a cord pending; it is taken off the list before the
            // next case presses again.
            pc()->setPendingLines({}, 0, false);
            EXPECT_EQ(selectors(), c.heard);
            EXPECT_EQ(pc()->getSelectedBoxes().size(), c.selected ? 1u : 0u);
            for (const Heard &h : g_heard) {
                // Relative to the box, in canvas units, whatever the zoom.
                EXPECT_NEAR(h.x, p.x - 100, 0.5 / zoom) << h.selector;
                EXPECT_NEAR(h.y, p.y - 60, 0.5 / zoom) << h.selector;
            }
        }
    }
}

TEST_F(PatcherMouseTest, ALockedContextClickEndsWhereTheBoxSaysSo)
{
    _jbox *m = mousebox(100, 60);
    object_attr_setlong(view_, S("locked"), 1);
    // A global setting shared by all tests, so it is put back at the end.
    const char saved = g_kiv_helpinlockedpatchers;
    struct Case {
        const char *name;
        long answer;
        bool helpInLocked;
        int mods;
        std::vector<std::string> heard;
    };
    const int right = Mods::rightButtonModifier, alt = Mods::altModifier;
    // An answer of 1 to "boxcontextmenu" ends the click there; 0 lets it go on as an ordinary
    // press and release. With help allowed in locked views and Option held, the box is not asked
    // at all, although it would have answered 1.
    const Case cases[] = {
        {"the box takes it", 1, false, right, {"boxcontextmenu"}},
        {"the box leaves it", 0, false, right, {"boxcontextmenu", "mousedown", "mouseup"}},
        {"help in locked views with Option", 1, true, right | alt, {"mousedown", "mouseup"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_contextmenu = c.answer;
        g_kiv_helpinlockedpatchers = c.helpInLocked;
        g_heard.clear();
        gesture(m, {{110, 70}}, Mods(c.mods));
        EXPECT_EQ(selectors(), c.heard);
    }
    g_kiv_helpinlockedpatchers = saved;
}

// The press sets "unlockedinteraction" on the view even though the view is locked, and the release
// has to clear it; a flag left at 1 would outlive the gesture.
TEST_F(PatcherMouseTest, ABoxThatTakesTheClickHearsItsDragsAndTheViewEndsInteraction)
{
    _jbox *m = mousebox(100, 60);
    object_attr_setlong(view_, S("locked"), 1);
    BoxComponent *bc = component(m);
    bc->mouseDown(on(m, 110, 70));
    EXPECT_EQ(object_attr_getlong(view_, S("unlockedinteraction")), 1);
    bc->mouseDrag(on(m, 120, 75));
    bc->mouseUp(on(m, 120, 75));
    EXPECT_EQ(selectors(), (std::vector<std::string>{"mousedown", "mousedrag", "mouseup"}));
    EXPECT_EQ(object_attr_getlong(view_, S("unlockedinteraction")), 0);
}

TEST_F(PatcherMouseTest, ABoxFreedByItsOwnMousedownLeavesNothingBehind)
{
    _jbox *m = mousebox(100, 60);
    object_attr_setlong(view_, S("locked"), 1);
    BoxComponent *bc = component(m);
    // The component may be deleted during the press or only when pending messages run, so the
    // release is sent only if it is still there. Either way it has to be gone after the pump, and
    // the view must not remember it as the one pressed.
    juce::Component::SafePointer<BoxComponent> watched(bc);
    g_freeOnDown = true;
    bc->mouseDown(on(m, 110, 70));
    g_freeOnDown = false;
    if (watched)
        bc->mouseUp(on(m, 110, 70));
    guitest::pump_pending();
    EXPECT_EQ(selectors(), std::vector<std::string>{"mousedown"});
    EXPECT_EQ(watched.getComponent(), nullptr);
    EXPECT_EQ(pc()->getMouseDownComponent(), nullptr);
}

TEST_F(PatcherMouseTest, WheelAndDoubleClickReachTheBoxOnlyWhereTheGatesLetThem)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    struct Case {
        bool locked;
        int mods;
        std::vector<std::string> heard;
    };
    // The wheel reaches the box only in a locked view, even with Command held. A double click also
    // gets through in an unlocked view when Command is held.
    const Case cases[] = {
        {true, 0, {"mousewheel", "mousedoubleclick"}},
        {false, 0, {}},
        {false, Mods::ctrlModifier, {"mousedoubleclick"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.locked) + " " + std::to_string(c.mods));
        object_attr_setlong(view_, S("locked"), c.locked);
        g_heard.clear();
        juce::MouseWheelDetails w{};
        w.deltaY = 0.5f;
        bc->mouseWheelMove(on(m, 110, 70, Mods(c.mods)), w);
        bc->mouseDoubleClick(on(m, 110, 70, Mods(c.mods), 2));
        std::vector<std::string> got = selectors();
        // An unlocked view asks whether the box takes the wheel first.
        got.erase(std::remove(got.begin(), got.end(), "wantsunlockedinteraction"), got.end());
        EXPECT_EQ(got, c.heard);
    }
}

TEST_F(PatcherMouseTest, KeysGoUpOnceAndHintsTakeTheBoxsWord)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    object_attr_setlong(view_, S("locked"), 1);
    // A key released after the focus moved away still goes up, once.
    const juce::KeyPress a('a', 0, 'a');
    // The box hears the key although keyPressed returns false, which in JUCE lets the key go on to
    // other components.
    EXPECT_FALSE(bc->keyPressed(a));
    // Losing the focus and the key state change that follows can each report the release; together
    // they must give a single "keyup".
    bc->focusLost(juce::Component::focusChangedDirectly);
    bc->keyStateChanged(false);
    EXPECT_EQ(selectors(), (std::vector<std::string>{"key", "keyup"}));
    // An unlocked view keeps keys for editing.
    object_attr_setlong(view_, S("locked"), 0);
    g_heard.clear();
    EXPECT_FALSE(bc->keyPressed(a));
    EXPECT_TRUE(g_heard.empty());

    struct Delay {
        // -1 makes the box leave the delay alone, so the default of 0 is expected, the same as
        // when the box writes 0.
        long written;
        int expected;
    } delays[] = {{-1, 0}, {250, 250}, {0, 0}};
    for (const Delay &d : delays) {
        g_hintdelay = d.written;
        EXPECT_EQ(bc->getDelayBeforeTipAppears(), d.expected) << d.written;
    }
    // The tip is centred under the box, half its height below.
    const juce::Rectangle<int> screen = bc->getScreenBounds();
    // Odd sizes show the integer division: half of 41 is 20, so the tip starts 20 left of the
    // middle, and half of 21 is 10, so it starts 10 below the box.
    const juce::Rectangle<int> tip = bc->setTooltipBounds({0, 0, 41, 21});
    EXPECT_EQ(tip.getX(), screen.getX() + screen.getWidth() / 2 - 20);
    EXPECT_EQ(tip.getY(), screen.getBottom() + 10);
    EXPECT_EQ(tip.getWidth(), 41);
}

// A component a box shows inside itself, counting the clicks it gets.
struct ClickCounter : juce::Component {
    int downs = 0, ups = 0;
    void mouseDown(const juce::MouseEvent &) override { ++downs; }
    void mouseUp(const juce::MouseEvent &) override { ++ups; }
};

TEST_F(PatcherMouseTest, AContainedComponentTakesTheBoxsClicksUnlessShiftAndCommandAreHeld)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    auto *child = new ClickCounter();
    // The component's own click settings are noted before it goes into the box, because locking
    // the view has to bring back exactly these.
    bool ownSelf = false, ownChildren = false;
    child->getInterceptsMouseClicks(ownSelf, ownChildren);
    bc->setContainedComponent(child);
    EXPECT_EQ(child->getParentComponent(), bc);
    // Both start as true so that the false values can only come from the call below.
    bool self = true, children = true;
    child->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "not in an unlocked view";
    // Without this the unlocked view would keep the clicks for editing and neither the box nor its
    // child would get them.
    g_wants = 1;
    struct Case {
        const char *name;
        int mods;
        int childDowns;
        std::vector<std::string> heard;
    };
    // In both cases the box is asked first. A plain click then goes to the child and the box hears
    // no "mousedown"; with Shift and Command it is the other way round.
    const Case cases[] = {
        {"a plain click", 0, 1, {"wantsunlockedinteraction"}},
        {"Shift and Command", Mods::shiftModifier | Mods::ctrlModifier, 0,
         {"wantsunlockedinteraction", "mousedown", "mouseup"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        child->downs = child->ups = 0;
        g_heard.clear();
        bc->mouseDown(on(m, 120, 70, Mods(c.mods)));
        // The child is remembered only between press and release, so it has to be read here.
        EXPECT_EQ(bc->getCurrentChild() != nullptr, c.childDowns != 0);
        bc->mouseUp(on(m, 120, 70, Mods(c.mods)));
        EXPECT_EQ(child->downs, c.childDowns);
        EXPECT_EQ(child->ups, c.childDowns);
        EXPECT_EQ(selectors(), c.heard);
        // The release ends the interaction (the box asks for no more).
        EXPECT_EQ(bc->getCurrentChild(), nullptr);
        EXPECT_EQ(pc()->getCurrentUseBox(), nullptr);
        EXPECT_EQ(object_attr_getlong(view_, S("unlockedinteraction")), 0);
    }
    // Locking gives the component its own clicks back.
    object_attr_setlong(view_, S("locked"), 1);
    child->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self == ownSelf && children == ownChildren);
    object_attr_setlong(view_, S("locked"), 0);
    child->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);
    bc->setContainedComponent(nullptr);
    EXPECT_EQ(bc->getContainedComponent(), nullptr);
}

TEST_F(PatcherMouseTest, ABoxOfALockedViewTakesTheFocusOnlyWhenItCanHilite)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    // In an unlocked view the box takes the focus whatever b_canhilite says; in a locked one the
    // field decides.
    struct Case {
        bool locked;
        char canhilite;
        bool wants;
    } cases[] = {{false, 0, true}, {true, 0, false}, {true, 1, true}};
    for (const Case &c : cases) {
        // The field is written first, so that setting the lock attribute after it finds the new
        // value. Between the second and third case the lock value itself does not change.
        m->b_canhilite = c.canhilite;
        object_attr_setlong(view_, S("locked"), c.locked);
        EXPECT_EQ(bc->getWantsKeyboardFocus(), c.wants) << c.locked << int(c.canhilite);
        EXPECT_EQ(bc->getMouseClickGrabsKeyboardFocus(), c.wants);
    }
}

TEST_F(PatcherMouseTest, AProgressBarCoversTheBoxUntilStoppedAndMovesAreReported)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    // startProgress is given the address of this variable, so it has to stay in scope until
    // stopProgress has removed the bar.
    double progress = 0.25;
    bc->startProgress(&progress);
    juce::Component *bar = bc->getProgressBar();
    ASSERT_NE(bar, nullptr);
    // The component is larger than the visible box by this margin on each side, and the bar has to
    // leave the margin free.
    const int margin = bc->getMarginForScreen();
    EXPECT_EQ(bar->getBounds(), bc->getLocalBounds().reduced(margin));
    bc->startProgress(&progress);
    EXPECT_EQ(bc->getProgressBar(), bar) << "one bar";
    bc->stopProgress();
    EXPECT_EQ(bc->getProgressBar(), nullptr);

    // A box that wants to hear its component move.
    g_screenMoves = 0;
    _jrect r{140, 90, 80, 30};
    jbox_set_patching_rect(&m->b_ob, &r);
    // Only asks for at least one message, since a single change of the rectangle may be reported
    // more than once.
    EXPECT_GT(g_screenMoves, 0);
}

TEST_F(PatcherMouseTest, TheTipIsTheHintOfABoxInALockedView)
{
    _jbox *m = mousebox(100, 60);
    BoxComponent *bc = component(m);
    object_attr_setsym(&m->b_ob, S("hint"), S("turn me"));
    struct Case {
        bool locked, disabled;
        const char *tip;
    } cases[] = {{true, false, "turn me"}, {false, false, ""}};
    for (const Case &c : cases) {
        object_attr_setlong(view_, S("locked"), c.locked);
        object_attr_setlong(&m->b_ob, S("hint_disabled"), c.disabled);
        EXPECT_EQ(bc->getTooltip(), juce::String(c.tip)) << c.locked << c.disabled;
    }
}

TEST_F(PatcherMouseTest, TheCursorShowsAgainAfterFourPixelsNotThree)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "needs a display";
    // The hider is one object shared by all tests, so the cursor is shown first to start from a
    // known state. The last move, of exactly 4, shows it again and leaves the hider as it was
    // found.
    MouseHider &h = MouseHider::get();
    h.showCursor();
    h.hideUntilMouseMoves();
    const juce::Point<int> from = h.hiddenAt();
    h.showIfMoved(from + juce::Point<int>(3, 0));
    EXPECT_TRUE(h.isHidden());
    h.showIfMoved(from + juce::Point<int>(2, 2)); // 2.83, truncated to 2
    EXPECT_TRUE(h.isHidden());
    h.showIfMoved(from + juce::Point<int>(0, 4));
    EXPECT_FALSE(h.isHidden());
}

// Re-centring the pointer takes effect some time after it is asked for:
// moves made meanwhile are measured from the last place seen, and the move
// the re-centring itself makes is no motion.
TEST_F(PatcherMouseTest, DragDeltaMeasuresMovesMadeBeforeTheRecentringFromTheLastPlaceSeen)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "needs a display";
    _jbox *m = mousebox(100, 100, 100, 100);
    // Turns on the mode in which the box hears motions as "mousedragdelta"; the view is locked so
    // that the press goes to the box.
    object_attr_setchar(&m->b_ob, S("mousedragdelta"), 1);
    object_attr_setlong(view_, S("locked"), 1);
    BoxComponent *bc = component(m);
    const juce::MouseEvent down = on(m, 150, 150);
    const juce::Point<int> from = down.getScreenPosition();
    const juce::Displays::Display *display =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(from);
    ASSERT_NE(display, nullptr);
    // Built the same way as the expected resting place of the pointer: the display without a
    // 10-pixel border, then its middle.
    const juce::Point<int> centre = display->totalArea.reduced(10).getCentre();
    // Builds a drag from a screen point instead of a canvas point, because the pointer leaves the
    // box and the view. The press position and time are those of the first event, as in one real
    // drag.
    auto dragAt = [&](juce::Point<int> screen) {
        const juce::Point<float> p = bc->getLocalPoint(nullptr, screen).toFloat();
        return juce::MouseEvent(down.source, p, Mods(Mods::leftButtonModifier), down.pressure,
                                0.0f, 0.0f, 0.0f, 0.0f, bc, bc, juce::Time::getCurrentTime(),
                                down.mouseDownPosition, down.mouseDownTime, 1, true);
    };
    g_heard.clear();
    bc->mouseDown(down);
    bc->mouseDrag(dragAt({3, 3}));             // past the border: re-centred
    bc->mouseDrag(dragAt({2, 2}));             // made before that took effect
    bc->mouseDrag(dragAt(centre));             // where the pointer was put
    bc->mouseDrag(dragAt(centre + juce::Point<int>(5, 0)));
    bc->mouseUp(dragAt(centre + juce::Point<int>(5, 0)));
    std::vector<juce::Point<double>> deltas;
    for (const Heard &h : g_heard)
        if (h.selector == "mousedragdelta")
            deltas.push_back({h.x, h.y});
    // The first delta runs from the press to (3, 3). The second is (2, 2) - (3, 3) = (-1, -1),
    // although the re-centring had been asked for. The event at the middle gives none, and the
    // last is 5 from the middle.
    EXPECT_EQ(deltas, (std::vector<juce::Point<double>>{
                          {double(3 - from.x), double(3 - from.y)}, {-1, -1}, {5, 0}}));
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.back().selector, "mouseup");
}

/* --------------------------------------------------- under a display */

class PatcherMouseWindowTest : public PatcherMouseTest {
protected:
    // The check for a display comes before the base fixture is built, so a skipped test creates no
    // patcher. The component then goes on the desktop as a real window, and the test waits until
    // it shows because real mouse events need it on screen.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherMouseTest::SetUp();
        pc()->setBounds(60, 60, 500, 400);
        pc()->addToDesktop(0);
        pc()->setVisible(true);
        ASSERT_TRUE(guitest::pump_until([&] { return pc()->isShowing(); }));
    }
    // GoogleTest calls TearDown after a skipped SetUp too, when view_ is still null, so pc() is
    // tested first. The window leaves the desktop before the base fixture frees the patcher.
    void TearDown() override
    {
        if (pc())
            pc()->removeFromDesktop();
        PatcherMouseTest::TearDown();
    }
    // Gives the xdotool arguments that move the pointer to a canvas point, to be continued with
    // join() so that move and click go out as one command.
    std::vector<std::string> to(double x, double y) const
    {
        const juce::Point<int> s = guitest::canvas_to_screen(view_, x, y);
        return {"mousemove", std::to_string(s.x), std::to_string(s.y)};
    }
    static std::vector<std::string> join(std::vector<std::string> a,
                                         const std::vector<std::string> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(PatcherMouseWindowTest, ARealDoubleClickOnTheCanvasMakesABoxThereAndACommandClickReachesABox)
{
    _jbox *m = mousebox(300, 200);
    const size_t before = boxesOfPatcher().size();
    ASSERT_TRUE(guitest::click(guitest::canvas_to_screen(view_, 120, 90), 2));
    // The clicks come back through the window system some time later, so the test pumps messages
    // until the box appears instead of checking at once. The place may be off by 1 from rounding
    // to screen pixels.
    ASSERT_TRUE(guitest::pump_until([&] { return boxesOfPatcher().size() == before + 1; }));
    _jrect r{};
    jbox_get_patching_rect(boxesOfPatcher().back(), &r);
    EXPECT_NEAR(r.x, 120, 1);
    EXPECT_NEAR(r.y, 90, 1);

    g_heard.clear();
    guitest::run_xdotool(join(to(320, 210), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
    // Waits for exactly these three messages in this order; on a timeout the messages that did
    // come are printed.
    EXPECT_TRUE(guitest::pump_until([&] {
        return selectors() == std::vector<std::string>{"wantsunlockedinteraction", "mousedown",
                                                       "mouseup"};
    })) << ::testing::PrintToString(selectors());
    EXPECT_TRUE(pc()->getSelectedBoxes().empty()) << "the object had the click, not the editor";
    (void)m;
}

TEST_F(PatcherMouseWindowTest, TheWheelOverABoxScrollsAnUnlockedView)
{
    mousebox(100, 100, 200, 200);
    box(100, 1500); // a canvas taller than the view
    // Brings the canvas size up to date with the box at y 1500, far below the window's height of
    // 400; without room to scroll, the position could not change.
    pc()->doUpdateBounds();
    const int y0 = pc()->getViewport()->getViewPositionY();
    // Button 5 is the wheel turned down under X11, sent here three times over the recording box,
    // which must not hear it.
    guitest::run_xdotool(join(to(150, 150), {"click", "--repeat", "3", "5"}));
    EXPECT_TRUE(guitest::pump_until([&] { return pc()->getViewport()->getViewPositionY() > y0; }));
    EXPECT_EQ(std::count_if(g_heard.begin(), g_heard.end(),
                            [](const Heard &h) { return h.selector == "mousewheel"; }),
              0);
}

TEST_F(PatcherMouseWindowTest, DragDeltaHidesThePointerSendsItsMotionAndPutsItBack)
{
    _jbox *m = mousebox(100, 100, 100, 100);
    object_attr_setchar(&m->b_ob, S("mousedragdelta"), 1);
    object_attr_setlong(view_, S("locked"), 1);
    const juce::Point<int> down = guitest::canvas_to_screen(view_, 150, 150);
    // Out to the display's corner, past the 10-pixel border: the pointer is
    // brought back to the middle, and the release puts it where it was
    // pressed.
    const juce::Displays::Display *display =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(down);
    ASSERT_NE(display, nullptr);
    const juce::Point<int> centre = display->totalArea.reduced(10).getCentre();
    // Then 5 pixels right of the middle: 5 from where the pointer was put.
    // Each move waits until the pointer is where Kiv should have put it.
    const juce::Point<int> right = centre + juce::Point<int>(5, 0);
    // The first list is where the pointer is sent, the second where it should be found after each
    // move: the jump to (3, 3) ends in the middle, while the small move stays where it went.
    EXPECT_TRUE(guitest::drag_through(down, {{3, 3}, right}, {centre, right}));
    guitest::pump_pending();
    std::vector<juce::Point<double>> deltas;
    for (const Heard &h : g_heard)
        if (h.selector == "mousedragdelta") {
            EXPECT_FALSE(h.x == 0 && h.y == 0) << "no motion, no message";
            deltas.push_back({h.x, h.y});
        }
    ASSERT_GE(deltas.size(), 2u);
    EXPECT_EQ(deltas.back(), juce::Point<double>(5, 0));
    // The window system may deliver the long move in several pieces, so the deltas before the last
    // are added up and the total is compared with the way from the press to (3, 3). The last one,
    // 5 to the right, is checked by itself.
    double dx = 0, dy = 0;
    for (size_t i = 0; i + 1 < deltas.size(); i++) {
        dx += deltas[i].x;
        dy += deltas[i].y;
    }
    EXPECT_EQ(dx, 3 - down.x);
    EXPECT_EQ(dy, 3 - down.y);
    EXPECT_EQ(juce::Desktop::getMousePosition(), down);
    const std::vector<std::string> got = selectors();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "mousedown");
    EXPECT_EQ(got.back(), "mouseup");
    // The press at canvas (150, 150) is 50 and 50 from the box's corner at (100, 100). The release
    // has to report that point and not the place where the hidden pointer ended.
    EXPECT_DOUBLE_EQ(g_heard.back().x, 50) << "released where it was pressed";
    EXPECT_DOUBLE_EQ(g_heard.back().y, 50);
}

} // namespace
