// Connecting and re-routing patch cords in a view: pending cords joined or
// dropped, Shift continuing from the same source, handles that move or
// copy the ends of selected cords (fanned over neighbouring inlets),
// clicks and drags on cord segments, each gesture one undo step; the
// refusals and the faults they guard against; where the end handles sit,
// the cursor and hover over cords, and the cord deleter of locked views,
// also under a display with the real mouse.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "data/jsonwriter.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_draw.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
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
#include "view/patchlinedeleter.h"
#include "view/patchlinehandle.h"
#include "view/patchlinelistener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;
using M = juce::ModifierKeys;

symbol *S(const char *s)
{
    return gensym(s);
}

// Time for the cord animations stands still unless a test moves this value, so no result depends
// on how fast the machine runs.
double g_now = 0;
double test_now()
{
    return g_now;
}

/* Counts the connection gestures the listeners hear. */
struct ConnectCounter : PatcherComponentListener {
    // Tests reset the counts by assigning an empty value. The listener stays registered, since its
    // address does not change.
    int begins = 0, ends = 0, downs = 0;
    void mouseConnectBegin(PatcherComponent *) override { begins++; }
    void mouseConnectEnd(PatcherComponent *) override { ends++; }
    void mouseDownOverLine(PatcherComponent *) override { downs++; }
};

// Most tests call the component directly instead of moving a real mouse. startConnecting() or a
// handle drag creates pending cords, moveTo() carries their loose ends and updates the record of
// what the mouse is near, and finishPendingLine() joins or drops them according to that record.
// The outcome is read back from the patcher's cords, the selection and the undo history.
class PatchConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        // The switch to the real view comes before real_view_new() below.
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        // The animator reads the fixture's clock from here on; TearDown takes it away again.
        patcheranimator_setclock(test_now);
        g_now = 1000;
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        view_ = kivtest::real_view_new(p_);
        ASSERT_NE(view_, nullptr);
        c_ = jpatcher_getcontroller(p_);
        ASSERT_NE(c_, nullptr);
        // A fixed size and a scroll position of zero keep the canvas coordinates written in the
        // tests valid.
        pc()->setSize(600, 500);
        pc()->scrollViewportTo(0, 0, false);
        pc()->addPatcherComponentListener(&counter_);
    }

    void TearDown() override
    {
        // The counter is a member of the fixture and is destroyed with it, so it must leave the
        // listener list while the component still exists. pc() is null when set-up stopped before
        // a view was made.
        if (pc())
            pc()->removePatcherComponentListener(&counter_);
        if (p_)
            object_free(&p_->p_ob);
        // Components deleted later through the message queue are gone once this returns, before
        // the next test builds its own.
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
        patcheranimator_setclock(nullptr);
    }

    PatcherComponent *pc() const
    {
        // Gives null without a view, which lets TearDown run after an incomplete set-up.
        return view_ ? component_of(reinterpret_cast<_patcherview *>(view_)) : nullptr;
    }

    BoxComponent *component(_jbox *b) const
    {
        // A component of another type comes out as null instead of a wrongly typed pointer.
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    PatchlineComponent *component(object *cord) const
    {
        return dynamic_cast<PatchlineComponent *>(pc()->cordComponentFromCord(cord));
    }

    _jbox *box(double x, double y, double w, double h, long inlets = 1, long outlets = 1)
    {
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, w, h, inlets, outlets);
        // The function returns a value, so the ASSERT macros, which return nothing, cannot be used
        // here. A failure is reported and the null goes on to the caller.
        EXPECT_NE(b, nullptr);
        return b;
    }

    object *cord(_jbox *from, long outlet, _jbox *to, long inlet)
    {
        object *c = kivtest::cord_new(p_, from, outlet, to, inlet);
        EXPECT_NE(c, nullptr);
        return c;
    }

    /* Every cord of the patcher, pending ones included. */
    std::vector<object *> cords() const { return kivtest::cords_of(p_); }
    // Each string gives the x of the source box, the outlet, the x of the target box and the
    // inlet: "100 0 -> 300 0" joins outlet 0 of the box at x 100 to inlet 0 of the box at x 300.
    // Cords with a loose end are left out, unlike in cords(). Boxes that share an x cannot be told
    // apart.
    std::vector<std::string> connections() const { return kivtest::connections_of(p_); }

    /* Lets every cord animation run to its end (freeing dropped cords). */
    void finishAnimations()
    {
        // The clock has to jump before the tick, since the tick compares the animations with the
        // current time. A patcher may have no animator yet, in which case there is nothing to
        // finish.
        g_now += 5000;
        if (object *a = jpatcheranimator_get(&p_->p_ob))
            patcheranimator_tick(a);
    }

    juce::MouseEvent at(double cx, double cy, M mods = {}) const
    {
        return kivtest::canvas_mouse_event(pc(), pc()->getContentComponent(), cx, cy, mods);
    }

    juce::Point<int> world(double cx, double cy) const
    {
        // The result is in whole pixels, so a canvas point sent through here can come back
        // slightly off. Tests that compare loose ends allow for that.
        int wx = 0, wy = 0;
        pc()->getZoomController()->canvasToWorld(cx, cy, wx, wy);
        return {wx, wy};
    }

    juce::Point<double> let(_jbox *b, long index, bool outlet) const
    {
        return kivtest::let_centre(b, view_, index, outlet);
    }

    /* The loose ends follow the mouse to the point (twice, as moves come:
     * the second sees what the first is over). */
    void moveTo(juce::Point<double> p)
    {
        pc()->clearMouseHistory();
        pc()->updatePendingLinesEndpoint(world(p.x, p.y));
        pc()->updatePendingLinesEndpoint(world(p.x, p.y));
    }

    std::string undoName() const
    {
        // The name is null when nothing can be undone; an empty string makes it comparable.
        const char *n = jpatchercontroller_topundoname(c_);
        return n ? n : "";
    }

    std::vector<double> midpoints(object *l) const
    {
        // The count is in corners, while the array holds an x and a y for each, so three corners
        // give six numbers. A cord without corners skips the read and returns an empty vector.
        const long n = long(jpatchline_get_nummidpoints(l));
        std::vector<double> v(size_t(2 * n));
        if (n > 0)
            object_attr_getdouble_array(l, S("midpoints"), 2 * n, v.data());
        return v;
    }

    /* The handle at one end of a selected cord, after the handles were
     * brought up to date. */
    PatchlineHandleComponent *handleOf(object *l, bool inletEnd)
    {
        // Handles follow the selection only when they are updated, so this has to come before the
        // search. A cord that is not selected yields null.
        pc()->doUpdatePatchlineHandleComponents();
        for (PatchlineHandleComponent *h : pc()->getPatchlineHandleComponents())
            if (h->getPatchline() == component(l) && h->isInletHandle() == inletEnd)
                return h;
        return nullptr;
    }

    /* Starts dragging a handle as the mouse gestures do: the handle under
     * the mouse, the cord the mouse-near record. */
    void dragHandle(PatchlineHandleComponent *h, juce::Point<double> to, M mods = {})
    {
        // The drag call receives only the mouse event. The handle and the near record tell it
        // which cord and which end are meant, so both must be set first.
        pc()->setPatchlineHandleComponent(h);
        pc()->updateMouseNearParameters(HITTEST_LINE, h->getPatchline(), 0);
        pc()->handleDragConnection(at(to.x, to.y, mods));
    }

    // TearDown tests these pointers, so they must be null until set-up has filled them.
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    _jpatchercontroller *c_ = nullptr;
    int savedFade_ = 0;
    ConnectCounter counter_;
};

/* ----------------------------------------------------- connecting */

TEST_F(PatchConnectTest, ConnectingEitherWayMakesOneCordUndoneAndRedoneInOneStep)
{
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(300, 240, 60, 20);
    struct Case {
        const char *name;
        _jbox *from;
        long index;
        bool fromOutlet;
        juce::Point<double> drop;
    };
    // Both cases describe the same cord, started from opposite ends; each drop point is the port
    // on the other box.
    const std::vector<Case> cases = {
        {"outlet to inlet", a, 0, true, let(b, 0, false)},
        {"inlet to outlet", b, 0, false, let(a, 0, true)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(pc()->startConnecting(&k.from->b_ob, k.index, k.fromOutlet), nullptr);
        EXPECT_EQ(pc()->getPendingLines().size(), 1u);
        EXPECT_EQ(pc()->getGrowsFromOutlet(), k.fromOutlet);
        // Exactly one, because the counter is cleared at the end of each round.
        EXPECT_EQ(counter_.begins, 1);
        moveTo(k.drop);
        EXPECT_EQ(pc()->getMouseNearResult(), k.fromOutlet ? HITTEST_INLET : HITTEST_OUTLET);
        pc()->finishPendingLine(at(k.drop.x, k.drop.y));
        EXPECT_TRUE(pc()->getPendingLines().empty());
        EXPECT_EQ(counter_.ends, 1);
        // The text is the same for both cases: a finished cord runs from outlet to inlet whichever
        // end was started first.
        EXPECT_EQ(connections(), std::vector<std::string>{"100 0 -> 300 0"});
        ASSERT_EQ(cords().size(), 1u);
        EXPECT_EQ(pc()->getSelectedLines(), cords()) << "the new cord is selected";
        EXPECT_TRUE(midpoints(cords().front()).empty()) << "the loose end is no corner";
        EXPECT_EQ(undoName(), "Connect");
        ASSERT_EQ(jpatchercontroller_undo(c_), 0);
        EXPECT_TRUE(cords().empty());
        // An empty history after a single undo shows that creating, joining and selecting the cord
        // made one entry.
        EXPECT_FALSE(jpatchercontroller_canundo(c_)) << "one step";
        ASSERT_EQ(jpatchercontroller_redo(c_), 0);
        EXPECT_EQ(connections(), std::vector<std::string>{"100 0 -> 300 0"});
        // The second undo removes the cord that redo brought back, so the next case also starts
        // with no cords.
        ASSERT_EQ(jpatchercontroller_undo(c_), 0);
        counter_ = {};
    }
}

// Corners are stored from the outlet towards the inlet. A cord grown from an inlet is clicked in
// the opposite order, so its new corners have to go in front of the earlier ones; both cases end
// with (130, 150) and then (330, 200).
TEST_F(PatchConnectTest, SegmentedConnectionsKeepTheCornersClickedOnTheWay)
{
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(300, 300, 60, 20);
    struct Case {
        const char *name;
        _jbox *from;
        bool fromOutlet;
        juce::Point<double> drop;
        std::vector<double> corners; // of the finished cord
    };
    const std::vector<Case> cases = {
        {"from an outlet, corners in click order", a, true, let(b, 0, false),
         {130, 150, 330, 200}},
        {"from an inlet, corners in front", b, false, let(a, 0, true), {130, 150, 330, 200}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        pc()->setSegmentedConnection(true);
        _jpatchline *l = pc()->startConnecting(&k.from->b_ob, 0, k.fromOutlet);
        ASSERT_NE(l, nullptr);
        auto *cord = reinterpret_cast<object *>(l);
        // A segmented connection gets a straightening threshold of 5, while a plain one, checked
        // at the end of the test, gets 0.
        EXPECT_EQ(jpatchline_get_straightthresh(cord), 5.0);
        // Clicks on the way, in the order the mouse makes them.
        const std::vector<juce::Point<double>> clicks =
            k.fromOutlet ? std::vector<juce::Point<double>>{{130, 150}, {330, 200}}
                         : std::vector<juce::Point<double>>{{330, 200}, {130, 150}};
        for (juce::Point<double> c : clicks) {
            // The loose end is moved to the point before the click fixes a corner there, as it
            // would be with a mouse.
            moveTo(c);
            pc()->insertPendingLineEndpoint(l, world(c.x, c.y));
        }
        // A null cord must be ignored. Had it added a corner at the origin, the comparison below
        // would fail.
        pc()->insertPendingLineEndpoint(nullptr, world(0, 0)); // nothing
        moveTo(k.drop);
        pc()->finishPendingLine(at(k.drop.x, k.drop.y));
        ASSERT_EQ(connections(), std::vector<std::string>{"100 0 -> 300 0"});
        EXPECT_EQ(midpoints(cords().front()), k.corners);
        ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    }
    pc()->setSegmentedConnection(false);
    _jpatchline *plain = pc()->startConnecting(&a->b_ob, 0, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(jpatchline_get_straightthresh(reinterpret_cast<object *>(plain)), 0.0);
    // This cord was made only to read its threshold and is given up without being joined.
    pc()->abandonPendingLine(false);
}

TEST_F(PatchConnectTest, DropsAndRefusalsLeaveThePatcherAsItWas)
{
    _jbox *a = box(100, 40, 60, 20, 1, 1);
    _jbox *b = box(300, 240, 60, 20, 1, 1);
    // A cord made directly like this leaves no undo entry, so any entry found later would come
    // from the refused gesture.
    object *ab = cord(a, 0, b, 0);
    ASSERT_EQ(cords().size(), 1u);
    struct Case {
        // Called after the loose end has been moved to empty canvas, so it overrides what that
        // move recorded.
        const char *name;
        std::function<void()> near; // sets the mouse-near record
    };
    const std::vector<Case> cases = {
        {"released over empty canvas", [&] { moveTo({500, 450}); }},
        {"over the source box itself", [&] { moveTo({130, 50}); }},
        {"on an outlet: the wrong kind of port",
         [&] { pc()->updateMouseNearParameters(HITTEST_OUTLET, component(b), 0); }},
        {"on an inlet the box lacks: refused",
         [&] { pc()->updateMouseNearParameters(HITTEST_INLET, component(b), 3); }},
        {"on an inlet already joined to that outlet: refused",
         [&] { pc()->updateMouseNearParameters(HITTEST_INLET, component(b), 0); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(pc()->startConnecting(&a->b_ob, 0, true), nullptr);
        moveTo({500, 450});
        k.near();
        // The event is at the same empty point in every case. What differs is the near record, and
        // that alone decides whether the drop is accepted.
        pc()->finishPendingLine(at(500, 450));
        EXPECT_TRUE(pc()->getPendingLines().empty());
        // A dropped cord may stay in the patcher while it animates away, so the list is compared
        // only after the animations have ended.
        finishAnimations();
        EXPECT_EQ(cords(), std::vector<object *>{ab});
        EXPECT_FALSE(jpatchercontroller_canundo(c_)) << "nothing recorded";
    }
}

TEST_F(PatchConnectTest, ShiftConnectingGoesOnFromTheSameOutletWithTheSameColour)
{
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(60, 240, 60, 20);
    _jbox *c = box(300, 240, 60, 20);
    _jpatchline *l = pc()->startConnecting(&a->b_ob, 0, true);
    ASSERT_NE(l, nullptr);
    const _jrgba orange{1.0, 0.5, 0.0, 1.0};
    // The colour is set on the pending cord only; the next cord has to take it over from there.
    jpatchline_setcolor(l, &orange);
    moveTo(let(b, 0, false));
    // The position (0, 0) does not matter, because the target is taken from the near record left
    // by moveTo(). Shift is what keeps the gesture going.
    pc()->finishPendingLine(at(0, 0, M::shiftModifier));
    EXPECT_EQ(connections(), std::vector<std::string>{"100 0 -> 60 0"});
    ASSERT_EQ(pc()->getPendingLines().size(), 1u);
    EXPECT_TRUE(pc()->isReconnecting());
    // This is a new cord from the same outlet, not the one just joined, which now counts as a
    // finished connection.
    object *next = pc()->getPendingLines().front();
    EXPECT_EQ(jpatchline_get_box1(next), &a->b_ob);
    _jrgba got{};
    jpatchline_get_color(next, &got);
    EXPECT_EQ(got.red, 1.0);
    EXPECT_EQ(got.green, 0.5);
    EXPECT_TRUE(pc()->getSelectedLines().empty()) << "a connection that goes on selects nothing";
    moveTo(let(c, 0, false));
    // Without Shift the second drop ends the gesture, so no further cord is pending.
    pc()->finishPendingLine(at(0, 0));
    EXPECT_EQ(connections(), (std::vector<std::string>{"100 0 -> 300 0", "100 0 -> 60 0"}));
    EXPECT_FALSE(pc()->isReconnecting());
    EXPECT_TRUE(pc()->getPendingLines().empty());
}

TEST_F(PatchConnectTest, PendingCordsEndWithTheLockAPresentationChangeAndDeactivation)
{
    _jbox *a = box(100, 40, 60, 20);
    // Three ways to interrupt a connection without any mouse release.
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"locked", [&] { object_attr_setlong(view_, S("locked"), 1); }},
        {"presentation", [&] { object_attr_setlong(view_, S("presentation"), 1); }},
        {"deactivated", [&] { pc()->patcherviewnotify_activate(false); }},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        // The previous case left its setting on, so both are cleared before a connection can be
        // started again.
        object_attr_setlong(view_, S("locked"), 0);
        object_attr_setlong(view_, S("presentation"), 0);
        ASSERT_NE(pc()->startConnecting(&a->b_ob, 0, true), nullptr);
        change();
        EXPECT_TRUE(pc()->getPendingLines().empty());
        finishAnimations();
        EXPECT_TRUE(cords().empty());
    }
}

TEST_F(PatchConnectTest, ASaveWhileCordsArePendingOrJustRefusedWritesOnlyConnectedCords)
{
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(300, 240, 60, 20);
    cord(a, 0, b, 0);
    // Saves the patcher into a dictionary, writes that as JSON and counts the "source" keys, one
    // for each cord written. The text is copied into a string before the writer that produced it
    // is freed.
    auto saved = [&] {
        _dictionary *d = dictionary_new();
        EXPECT_EQ(jpatcher_appendtodictionary(p_, d), 0);
        _jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        kiv_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        std::string json = h && *h ? std::string(*h) : std::string();
        object_free(w);
        object_free(d);
        size_t n = 0;
        for (size_t at = json.find("\"source\""); at != std::string::npos;
             at = json.find("\"source\"", at + 1))
            n++;
        return n;
    };
    ASSERT_NE(pc()->startConnecting(&a->b_ob, 0, true), nullptr);
    moveTo({500, 450});
    // The patcher's own list holds the joined cord and the pending one, while the saved text must
    // hold only the first.
    EXPECT_EQ(cords().size(), 2u);
    EXPECT_EQ(saved(), 1u) << "pending";
    // Refused with both ends set: it must not wait for an animation.
    pc()->updateMouseNearParameters(HITTEST_INLET, component(b), 0);
    pc()->finishPendingLine(at(0, 0));
    // The animations are deliberately not finished before this save: the refused cord has a box at
    // both ends and would look like a real connection if it were still there.
    EXPECT_EQ(saved(), 1u) << "refused";
    EXPECT_EQ(cords().size(), 1u);
}

/* ------------------------------------------------------ handle drags */

TEST_F(PatchConnectTest, ThreeCordsDraggedByAnInletHandleFanOutAndLandOnInletKOnwards)
{
    // The source and its first target share x 40, so "40 0 -> 40 0" in this test means from the
    // upper box to the lower one. The wide box at x 300 has five inlets, more than the three cords
    // need.
    _jbox *s = box(40, 40, 200, 20, 1, 3);
    _jbox *d = box(40, 200, 200, 20, 3, 1);
    _jbox *e = box(300, 380, 240, 20, 5, 1);
    object *l0 = cord(s, 0, d, 0), *l1 = cord(s, 1, d, 1), *l2 = cord(s, 2, d, 2);
    for (object *l : {l0, l1, l2})
        pc()->selectLine(l, true);
    // The handle belongs to the middle cord, so the other two are placed one step to either side
    // of it.
    PatchlineHandleComponent *h = handleOf(l1, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getBox(), &d->b_ob);
    EXPECT_EQ(h->getIndex(), 1);
    // This point lies over no box, so the cords come off their inlets without meeting a new
    // target.
    dragHandle(h, {420, 300});
    EXPECT_TRUE(pc()->isHandleDrag());
    EXPECT_TRUE(pc()->isMovingLineEnds());
    ASSERT_EQ(pc()->getPendingLines().size(), 3u);
    EXPECT_TRUE(connections().empty()) << "the moved cords are taken out";
    EXPECT_EQ(h->getPatchline(), component(pc()->getPendingLines()[1]))
        << "the handle goes with the cord of its own inlet";
    // Over the wide box the ends spread by its inlet spacing.
    const juce::Point<double> k = let(e, 1, false);
    moveTo(k);
    const double spacing = let(e, 1, false).x - let(e, 0, false).x;
    EXPECT_DOUBLE_EQ(pc()->getFanSpacing(), spacing);
    const std::vector<object *> pending = pc()->getPendingLines();
    for (size_t i = 0; i < 3; i++) {
        double x = 0, y = 0;
        jpatchline_get_endpoint(pending[i], &x, &y);
        // With the mouse on inlet 1 the offsets are -1, 0 and +1 spacings, which puts the three
        // ends over inlets 0, 1 and 2. The tolerance of one unit covers the rounding to whole
        // pixels in world().
        EXPECT_NEAR(x, k.x + (double(i) - 1) * spacing, 1.0) << i;
    }
    ASSERT_EQ(pc()->getMouseNearResult(), HITTEST_INLET);
    EXPECT_EQ(pc()->getMouseNearIndex(), 1);
    // One drop joins all three cords, the middle one to the inlet under the mouse.
    pc()->finishPendingLine(at(k.x, k.y));
    EXPECT_EQ(connections(), (std::vector<std::string>{"40 0 -> 300 0", "40 1 -> 300 1",
                                                       "40 2 -> 300 2"}));
    EXPECT_FALSE(pc()->isGestureTransactionOpen());
    EXPECT_EQ(undoName(), "Move Patch Cords");
    // A single undo has to bring all three cords back to the first target, since the whole drag is
    // one transaction.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(connections(), (std::vector<std::string>{"40 0 -> 40 0", "40 1 -> 40 1",
                                                       "40 2 -> 40 2"}));
    EXPECT_FALSE(jpatchercontroller_canundo(c_)) << "one step";
}

// A copy is a bare cord: it takes neither corners nor the watchpoint, and the original keeps its
// own. A move carries both over to the new target, and the original is no longer in the patcher.
TEST_F(PatchConnectTest, AnAltDragCopiesBareCordsAndAPlainDragMovesCornersAndWatchpoints)
{
    struct Case {
        const char *name;
        M mods;
        bool oldStays;
        bool keepsCorners;
        const char *undo;
    };
    const std::vector<Case> cases = {
        {"Alt copies", M::altModifier, true, false, "Duplicate Patch Cords"},
        {"a plain drag moves", {}, false, true, "Move Patch Cords"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        _jbox *a = box(40, 40, 60, 20);
        _jbox *b = box(40, 300, 60, 20);
        _jbox *c = box(300, 300, 60, 20);
        object *ab = cord(a, 0, b, 0);
        const double corners[4] = {70, 120, 70, 200};
        object_attr_setdouble_array(ab, S("midpoints"), 4, corners);
        // object_method passes its arguments untyped, so the numbers are widened to pointer size.
        // The 7 is the identifier looked for in l_wiretapid later.
        object_method(ab, S("addwiretap"), reinterpret_cast<void *>(intptr_t(7)),
                      reinterpret_cast<void *>(intptr_t(1)));
        pc()->deselectAll();
        pc()->selectLine(ab, true);
        PatchlineHandleComponent *h = handleOf(ab, true);
        ASSERT_NE(h, nullptr);
        // The Alt key counts at the start of the drag; the drop below carries no modifier.
        dragHandle(h, {200, 250}, k.mods);
        ASSERT_EQ(pc()->getPendingLines().size(), 1u);
        object *moved = pc()->getPendingLines().front();
        moveTo(let(c, 0, false));
        pc()->finishPendingLine(at(0, 0));
        auto *l = reinterpret_cast<_jpatchline *>(moved);
        ASSERT_TRUE(l->l_plugged);
        EXPECT_EQ(jpatchline_get_box2(moved), &c->b_ob);
        // Two corners make four numbers.
        EXPECT_EQ(midpoints(moved).size(), k.keepsCorners ? 4u : 0u);
        EXPECT_EQ(l->l_wiretapid, k.keepsCorners ? 7 : 0);
        const std::vector<object *> now = cords();
        const bool stays = std::find(now.begin(), now.end(), ab) != now.end();
        EXPECT_EQ(stays, k.oldStays);
        if (k.oldStays) {
            EXPECT_EQ(midpoints(ab).size(), 4u);
        }
        EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{moved});
        EXPECT_EQ(undoName(), k.undo);
        ASSERT_EQ(jpatchercontroller_undo(c_), 0);
        // Either way one cord is left: the copy is gone, or the moved cord is back on its old
        // inlet.
        EXPECT_EQ(cords().size(), 1u) << "one step";
        // The loop runs over a returned copy of the list, so freeing cords does not disturb it.
        // Cords go before their boxes, and the next case starts with an empty patcher.
        for (object *o : cords())
            object_free(o);
        for (_jbox *x : {a, b, c})
            object_free(&x->b_ob);
    }
}

TEST_F(PatchConnectTest, FaultsOfMovedEnds)
{
    _jbox *a = box(40, 40, 60, 20);
    _jbox *b = box(40, 300, 60, 20);
    object *ab = cord(a, 0, b, 0);
    const double corners[4] = {70, 120, 70, 200};
    struct Case {
        const char *name;
        std::function<void()> drop;
        size_t cordsAfter;
        bool undoEntry;
    };
    // The order matters: each round expects to find one cord, so the case that deletes it comes
    // last.
    const std::vector<Case> cases = {
        {"dropped back on its own inlet",
         [&] {
             moveTo(let(b, 0, false));
             pc()->finishPendingLine(at(0, 0));
         },
         1, false},
        {"the view locked meanwhile",
         [&] {
             // No release follows here. Locking the view must itself end the gesture and put the
             // cord back.
             object_attr_setlong(view_, S("locked"), 1);
         },
         1, false},
        {"dropped on nothing: the cord is deleted",
         [&] {
             moveTo({500, 480});
             pc()->finishPendingLine(at(500, 480));
         },
         0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        object_attr_setlong(view_, S("locked"), 0);
        ASSERT_EQ(cords().size(), 1u);
        // The cord is looked up again in each round, because a case promises the same connection,
        // not the same object in memory.
        ab = cords().front();
        object_attr_setdouble_array(ab, S("midpoints"), 4, corners);
        object_method(ab, S("addwiretap"), reinterpret_cast<void *>(intptr_t(7)),
                      reinterpret_cast<void *>(intptr_t(1)));
        // Taken before the drag, so it can show afterwards that the restored cord still answers to
        // the identifier it had. It is released at the end of the round.
        object *moniker = jpatcher_monikerforobject(p_, ab);
        const std::vector<double> before = midpoints(ab);
        pc()->selectLine(ab, true);
        PatchlineHandleComponent *h = handleOf(ab, true);
        ASSERT_NE(h, nullptr);
        dragHandle(h, {200, 250});
        k.drop();
        finishAnimations();
        EXPECT_TRUE(pc()->getPendingLines().empty());
        // Every outcome has to close the transaction the drag opened; one left open would take in
        // later, unrelated edits.
        EXPECT_FALSE(pc()->isGestureTransactionOpen());
        ASSERT_EQ(cords().size(), k.cordsAfter);
        EXPECT_EQ(jpatchercontroller_canundo(c_) != 0, k.undoEntry);
        if (k.cordsAfter) {
            object *back = cords().front();
            EXPECT_TRUE(reinterpret_cast<_jpatchline *>(back)->l_plugged);
            EXPECT_EQ(jpatchline_get_box2(back), &b->b_ob);
            EXPECT_EQ(midpoints(back), before);
            EXPECT_EQ(reinterpret_cast<_jpatchline *>(back)->l_wiretapid, 7);
            EXPECT_EQ(jpatcher_objectformoniker(p_, moniker), back) << "same identifier";
        }
        object_free(moniker);
    }
}

/* ------------------------------------------------------ clicks on cords */

TEST_F(PatchConnectTest, ClicksOnSegmentsSelectRemoveCornersOrDragThem)
{
    _jbox *a = box(40, 40, 60, 20);
    _jbox *b = box(300, 300, 60, 20);
    _jbox *other = box(300, 40, 60, 20);
    object *ab = cord(a, 0, b, 0);
    // Three corners make four segments. Segment 0 runs from the outlet to the corner (70, 100),
    // segment 1 is level to (200, 100), segment 2 is plumb to (200, 200), and segment 3 ends at
    // the inlet.
    const double corners[6] = {70, 100, 200, 100, 200, 200};
    object_attr_setdouble_array(ab, S("midpoints"), 6, corners);
    // The corners are read back from the cord, and later comparisons use these values rather than
    // the constants given to it.
    const std::vector<double> three = midpoints(ab);
    ASSERT_EQ(three.size(), 6u);
    struct Case {
        const char *name;
        M mods;
        int segment;
        std::vector<double> corners; // after the click
        bool drags;
    };
    const std::vector<Case> cases = {
        {"Ctrl on segment 2 removes corner 1", M::commandModifier, 2,
         {three[0], three[1], three[4], three[5]}, false},
        {"Ctrl on segment 0 is a plain click", M::commandModifier, 0, three, false},
        {"a plain click on an inner segment drags it", {}, 1, three, true},
        {"the last segment is not dragged", {}, 3, three, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Restores all three corners, since the earlier cases remove or move some of them.
        object_attr_setdouble_array(ab, S("midpoints"), 6, corners);
        pc()->deselectAll();
        // Another box is selected beforehand, to show whether a click replaces the selection.
        // Removing a corner leaves this box selected; a plain click leaves only the cord.
        pc()->selectBox(&other->b_ob, true);
        counter_ = {};
        pc()->handleClickOnPatchline(at(0, 0, k.mods), component(ab), k.segment);
        EXPECT_EQ(counter_.downs, 1);
        EXPECT_EQ(midpoints(ab), k.corners);
        const bool removed = k.corners.size() != three.size();
        EXPECT_EQ(pc()->getSelectedLines().empty(), removed);
        EXPECT_EQ(pc()->getSelectedBoxes().empty(), !removed) << "a plain click selects alone";
        EXPECT_EQ(pc()->getDraggedPatchline() != nullptr, k.drags);
        if (removed) {
            EXPECT_EQ(undoName(), "Remove Patch Cord Segment");
            ASSERT_EQ(jpatchercontroller_undo(c_), 0);
            EXPECT_EQ(midpoints(ab), three);
        }
        if (k.drags) {
            // Both positions are measured from the press at (0, 0). The segment therefore ends 25
            // units lower, not 10 + 25 = 35.
            pc()->handleDragPatchline(at(0, 10));
            pc()->handleDragPatchline(at(0, 25));
            pc()->endPatchlineGesture();
            const std::vector<double> moved = midpoints(ab);
            // Entries 1 and 3 are the y values of the first two corners, the two ends of the level
            // segment.
            EXPECT_DOUBLE_EQ(moved[1], three[1] + 25) << "the level segment goes down";
            EXPECT_DOUBLE_EQ(moved[3], three[3] + 25);
            EXPECT_FALSE(pc()->isGestureTransactionOpen());
            EXPECT_EQ(undoName(), "Move Patch Cord Segment");
            ASSERT_EQ(jpatchercontroller_undo(c_), 0);
            EXPECT_EQ(midpoints(ab), three) << "one step";
            EXPECT_FALSE(jpatchercontroller_canundo(c_));
        }
        // Also reached by the cases that dragged nothing, so no case leaves a gesture for the next
        // one.
        pc()->endPatchlineGesture();
    }
    // Shift adds to the selection and says so.
    pc()->deselectAll();
    pc()->handleClickOnPatchline(at(0, 0, M::shiftModifier), component(ab), 1);
    EXPECT_TRUE(pc()->getLineJustSelected());
    EXPECT_EQ(pc()->getSelectedLines(), std::vector<object *>{ab});
    // With Shift the same inner segment that a plain click would drag is only selected.
    EXPECT_EQ(pc()->getDraggedPatchline(), nullptr);
}

/* ------------------------------------------------------------ handles */

TEST_F(PatchConnectTest, HandlesSitOnTheCordByItsLength)
{
    // Straight cords make the path length equal to the distance between the end points, which the
    // table below needs. The setting is not part of this patcher, so the last line of the test
    // turns it on again.
    jpatchline_setcurved_quietly(0);
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(100, 200, 60, 20);
    object *ab = cord(a, 0, b, 0);
    pc()->selectLine(ab, true);
    double sx, sy, ex, ey;
    jpatchline_get_startpoint(ab, &sx, &sy);
    jpatchline_get_endpoint(ab, &ex, &ey);
    // Below 18 units the expected distance is (length - 6) / 2 and never less than 0. At 17 the
    // centres sit at 5.5 and 11.5, and their 6-unit stretches meet at 8.5; at 8 the distance is 1,
    // and at 6 or 4 it is 0. From 18 on it stays 6.6.
    struct Case {
        double length;
        double fromEnd; // centre's distance from each end along the cord
    };
    // From 12 units on the handles sit on the drawn path; shorter cords
    // put them on a vertical line through the end points.
    const std::vector<Case> cases = {{40, 6.6}, {18, 6.6}, {17, 5.5}, {12, 3},
                                     {8, 1}, {6, 0}, {4, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE("length " + std::to_string(k.length));
        // Shifts the lower box by the gap between the wanted end point and the present one. An end
        // point 130 units too low, for example, moves the box up by 130; its x and size stay the
        // same.
        const double y = b->b_patching_rect.y + (sy + k.length) - ey;
        const _jrect r{b->b_patching_rect.x, y, b->b_patching_rect.width,
                       b->b_patching_rect.height};
        jbox_set_rect(&b->b_ob, &r);
        // The end points moved with the box and must be read again.
        jpatchline_get_startpoint(ab, &sx, &sy);
        jpatchline_get_endpoint(ab, &ex, &ey);
        ASSERT_NEAR(ey - sy, k.length, 1e-4);
        t_jpath *path = jpatchline_getpath(reinterpret_cast<_jpatchline *>(ab));
        ASSERT_NE(path, nullptr);
        ASSERT_NEAR(jgraphics_path_getlength(path), k.length, 1e-4);
        // Short cords are measured from the end points themselves. From 12 units on, top and
        // bottom are taken from the two ends of the drawn path instead.
        double top = sy, bottom = ey;
        if (k.length >= 12) {
            double x = 0;
            jgraphics_path_getpointalongpath(path, 0, &x, &top);
            jgraphics_path_getpointalongpath(path, k.length, &x, &bottom);
        }
        PatchlineHandleComponent *out = handleOf(ab, false), *in = handleOf(ab, true);
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        EXPECT_NEAR(out->getCentre().x, sx, 1e-4);
        EXPECT_NEAR(out->getCentre().y, top + k.fromEnd, 1e-4);
        EXPECT_NEAR(in->getCentre().y, bottom - k.fromEnd, 1e-4);
        EXPECT_NEAR(out->getStretch().getLength(), 6.0, 1e-4);
        if (k.length < 12) {
            EXPECT_EQ(out->getStretch().getStartX(), out->getStretch().getEndX())
                << "a vertical stretch";
        }
        EXPECT_EQ(out->getFillColour(), juce::Colours::lightgreen.withAlpha(0.3f));
        EXPECT_EQ(out->getStrokeColour(), juce::Colours::darkgreen);
        EXPECT_EQ(in->getFillColour(), juce::Colours::red.withAlpha(0.3f));
        EXPECT_EQ(in->getStrokeColour(), juce::Colours::darkred);
        // Hit within the 6-unit circle only.
        int px = 0, py = 0;
        // hitTest() takes the component's own pixels, so the centre is converted first. A circle 6
        // units across reaches 3 from its centre, so 2 pixels aside is a hit and 5 is not.
        pc()->canvasToComponentPosition(in, in->getCentre().x, in->getCentre().y, px, py);
        EXPECT_TRUE(in->hitTest(px, py));
        EXPECT_TRUE(in->hitTest(px + 2, py));
        EXPECT_FALSE(in->hitTest(px + 5, py));
    }
    // Seven rounds of updating leave just two handles, one for each end, so the updates do not
    // pile up components.
    EXPECT_EQ(pc()->getPatchlineHandleComponents().size(), 2u);
    pc()->deselectAll();
    pc()->doUpdatePatchlineHandleComponents();
    EXPECT_TRUE(pc()->getPatchlineHandleComponents().empty());
    jpatchline_setcurved_quietly(1);
}

TEST_F(PatchConnectTest, AHandleOutlivesItsCordAndIsReleasedOnlyWhenItsCordIsGone)
{
    _jbox *a = box(100, 40, 60, 20);
    _jbox *b = box(100, 200, 60, 20);
    object *ab = cord(a, 0, b, 0);
    pc()->selectLine(ab, true);
    PatchlineHandleComponent *h = handleOf(ab, false);
    ASSERT_NE(h, nullptr);
    // This pointer turns null when the component is deleted, so the test can ask whether the
    // handle still exists without touching freed memory.
    juce::Component::SafePointer<PatchlineHandleComponent> kept(h);
    // The mouse enters it: a press there gives its cord at the first segment.
    h->mouseEnter(at(0, 0));
    long segment = -1;
    // The event lies over empty canvas, far from the cord, so the answer can only come from the
    // handle that was entered. Segment starts at -1 to show that it was really written.
    EXPECT_EQ(pc()->getPatchLineForMouseEvent(at(500, 480), &segment), component(ab));
    EXPECT_EQ(segment, 0);
    // Leaving a handle of a selected cord keeps it.
    h->mouseExit(at(0, 0));
    // A deletion queued by the exit would run here, so the handle surviving the pump shows that
    // none was asked for.
    guitest::pump_pending();
    EXPECT_NE(kept.getComponent(), nullptr);
    // Alt over a handle: a drag would copy.
    const M saved = M::currentModifiers;
    for (bool alt : {true, false}) {
        M::currentModifiers = alt ? M(M::altModifier) : M();
        h->updateMouseCursor();
        EXPECT_EQ(h->getMouseCursor() == juce::MouseCursor::NormalCursor, !alt);
    }
    M::currentModifiers = saved;
    // Freed while current: it forgets the cord and goes when let go.
    pc()->setPatchlineHandleComponent(h);
    // The handle is still the current one, so it must not be deleted along with the cord. It has
    // to answer with null, -1 and empty bounds until it is released.
    object_free(ab);
    EXPECT_EQ(h->getPatchline(), nullptr);
    EXPECT_EQ(h->getBox(), nullptr);
    EXPECT_EQ(h->getIndex(), -1);
    double x, y, w, hh;
    h->getBoundsCanvasRelative(x, y, w, hh);
    EXPECT_EQ(w, 0);
    // Letting go allows the handle to be deleted, but only through the message queue, hence the
    // pump before the check.
    pc()->setPatchlineHandleComponent(nullptr);
    guitest::pump_pending();
    EXPECT_EQ(kept.getComponent(), nullptr);
}

/* ------------------------------------------------------ hover and cursor */

TEST_F(PatchConnectTest, TheCursorOverACordFollowsItsSegment)
{
    _jbox *a = box(40, 40, 60, 20);
    _jbox *b = box(300, 400, 60, 20);
    object *ab = cord(a, 0, b, 0);
    // Corners: plumb 0-1, level 1-2, oblique 2-3.
    const double corners[8] = {70, 100, 70, 150, 200, 150, 260, 300};
    object_attr_setdouble_array(ab, S("midpoints"), 8, corners);
    // Four corners give segments 0 to 4. The first and the last are tied to a box and keep the
    // normal cursor.
    const long n = long(jpatchline_get_nummidpoints(ab));
    ASSERT_EQ(n, 4);
    using C = juce::MouseCursor;
    // The cursor points along the way a segment can move: a plumb one sideways, a level one up and
    // down, an oblique one in both directions.
    struct Case {
        long k;
        C::StandardCursorType cursor;
    };
    const std::vector<Case> cases = {
        {0, C::NormalCursor}, {1, C::LeftRightResizeCursor}, {2, C::UpDownResizeCursor},
        {3, C::UpDownLeftRightResizeCursor}, {4, C::NormalCursor}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.k);
        // The record and the cursor are both reset first, so that a cursor left by the previous
        // case cannot pass for the right one.
        pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        pc()->getContentComponent()->setMouseCursor(C::NormalCursor);
        pc()->updateMouseNearParameters(HITTEST_LINE, component(ab), k.k);
        EXPECT_TRUE(pc()->getContentComponent()->getMouseCursor() == juce::MouseCursor(k.cursor));
        EXPECT_TRUE(component(ab)->getMouseIsOver());
    }
}

TEST_F(PatchConnectTest, HoverSwapsAtOnceAndEndsOnTheTimerAfterTheMouseLeaves)
{
    _jbox *a = box(40, 40, 60, 20);
    _jbox *b = box(40, 300, 60, 20);
    _jbox *c = box(300, 300, 60, 20);
    object *ab = cord(a, 0, b, 0), *ac = cord(a, 0, c, 0);
    // The hover state lives in a listener of the component, fetched here to inspect it and to run
    // its timer by hand.
    auto *l = dynamic_cast<PatchlinePatcherComponentListener *>(
        pc()->getListener(PatcherComponent::kPatchlineListener));
    ASSERT_NE(l, nullptr);
    pc()->updateMouseNearParameters(HITTEST_LINE, component(ab), 0);
    EXPECT_EQ(l->getHovered(), component(ab));
    // Straight from one cord to the other: no wait.
    pc()->updateMouseNearParameters(HITTEST_LINE, component(ac), 0);
    EXPECT_FALSE(component(ab)->getMouseIsOver());
    EXPECT_TRUE(component(ac)->getMouseIsOver());
    EXPECT_EQ(l->getHovered(), component(ac));
    // Off the cord: the hover stays until the timer.
    pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    EXPECT_TRUE(component(ac)->getMouseIsOver());
    EXPECT_TRUE(l->isTimerRunning());
    EXPECT_EQ(l->getTimerInterval(), 150);
    // Calling the callback directly ends the hover without waiting the 150 milliseconds.
    l->timerCallback();
    EXPECT_FALSE(component(ac)->getMouseIsOver());
    EXPECT_FALSE(l->isTimerRunning());
    // A box entered ends it at once; a freed cord too (ASan: no stale use).
    pc()->updateMouseNearParameters(HITTEST_LINE, component(ab), 0);
    pc()->updateMouseNearParameters(HITTEST_BOX, component(b), 0);
    EXPECT_FALSE(component(ab)->getMouseIsOver());
    EXPECT_EQ(l->getHovered(), nullptr);
    pc()->updateMouseNearParameters(HITTEST_LINE, component(ac), 0);
    // The cord is freed while it is hovered. The listener has to drop its pointer and stop the
    // timer, which would otherwise fire for a component that is gone.
    object_free(ac);
    EXPECT_EQ(l->getHovered(), nullptr);
    EXPECT_FALSE(l->isTimerRunning());
}

/* ------------------------------------------------------------ deleter */

TEST_F(PatchConnectTest, TheDeleterDeletesOnReleaseAfterAPressAndOnlyGoesWhenLeftBefore)
{
    _jbox *a = box(20, 20, 60, 20);
    _jbox *b = box(20, 400, 60, 20);
    object *ab = cord(a, 0, b, 0);
    // The deleter belongs to a locked view whose patcher still allows editing, so both attributes
    // are needed.
    object_attr_setlong(view_, S("locked"), 1);
    object_attr_setlong(&p_->p_ob, S("lockededit"), 1);
    double sx, sy;
    jpatchline_get_startpoint(ab, &sx, &sy);
    // Both boxes stand at x 20, so the cord is plumb and the point at its start x and y 200 lies
    // on it. The pointer returned is good only until that deleter goes, so each stage calls this
    // again.
    auto show = [&] {
        pc()->mouseMove(at(sx, 200));
        return pc()->getPatchlineDeleter();
    };
    // Left before a press: only the deleter goes.
    PatchlineDeleterComponent *d = show();
    ASSERT_NE(d, nullptr);
    // A plain child in pixels: a zoom leaves it as it is.
    const juce::Rectangle<int> placed = d->getBounds();
    pc()->ZoomTo(2.0, false, 0, 0);
    EXPECT_EQ(d->getBounds(), placed);
    pc()->ZoomTo(1.0, false, 0, 0);
    // A red disc, darker while pressed, with a white cross.
    const juce::Colour disc = guitest::colour_at(*d, {2, 6});
    EXPECT_GT(disc.getRed(), 150);
    EXPECT_LT(disc.getGreen(), 80);
    EXPECT_GT(guitest::colour_at(*d, {6, 6}).getGreen(), 150);
    d->mouseDown(at(sx, 200));
    EXPECT_LT(guitest::colour_at(*d, {2, 6}).getRed(), disc.getRed());
    d->mouseUp(at(sx, 200)); // deletes the cord: put back
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    d = show();
    ASSERT_NE(d, nullptr);
    // Leaving without a press takes the deleter away but must not touch the cord.
    d->mouseExit(at(300, 300));
    guitest::pump_pending();
    EXPECT_EQ(pc()->getPatchlineDeleter(), nullptr);
    EXPECT_EQ(cords().size(), 1u);
    // Pressed, left, released elsewhere: the cord goes, undoably.
    d = show();
    juce::Component::SafePointer<juce::Component> kept(d);
    // The earlier deletion was undone, which also cleared the dirty flag, so the flag seen set
    // later comes from the next deletion.
    EXPECT_FALSE(jpatcher_get_dirty(&p_->p_ob));
    d->mouseDown(at(sx, 200));
    EXPECT_TRUE(d->isPressed());
    // After a press, leaving the disc no longer cancels: the release deletes the cord wherever it
    // happens.
    d->mouseExit(at(300, 300));
    d->mouseUp(at(300, 300));
    EXPECT_TRUE(cords().empty());
    // The deleter is still running its own mouseUp, so it may only be queued for deletion. It is
    // gone after the pump.
    EXPECT_NE(kept.getComponent(), nullptr) << "not deleted inside its own callback";
    guitest::pump_pending();
    EXPECT_EQ(kept.getComponent(), nullptr);
    EXPECT_TRUE(jpatcher_get_dirty(&p_->p_ob));
    EXPECT_EQ(undoName(), "Delete Patch Cord");
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    ASSERT_EQ(cords().size(), 1u);
    EXPECT_FALSE(jpatcher_get_dirty(&p_->p_ob));
    // A cord gone behind its back: a click deletes nothing else.
    ab = cords().front();
    d = show();
    ASSERT_NE(d, nullptr);
    d->mouseDown(at(sx, 200));
    // Stands for a cord that vanished between press and release. The release must then leave the
    // patcher and the undo history alone.
    d->setCord(nullptr);
    d->mouseUp(at(sx, 200));
    EXPECT_EQ(cords().size(), 1u);
    EXPECT_FALSE(jpatchercontroller_canundo(c_)) << "nothing recorded";
}

/* --------------------------------------------------- under a display */

class PatchConnectWindowTest : public PatchConnectTest {
protected:
    void SetUp() override
    {
        // The check comes before the base set-up, so a skipped test builds no patcher, and
        // TearDown finds null pointers.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatchConnectTest::SetUp();
    }
};

TEST_F(PatchConnectWindowTest, ALockedEditingViewDeletesACordClickedThroughItsDeleter)
{
    _jbox *a = box(60, 40, 60, 20);
    _jbox *b = box(60, 300, 60, 20);
    object *ab = cord(a, 0, b, 0);
    object_attr_setlong(view_, S("locked"), 1);
    object_attr_setlong(&p_->p_ob, S("lockededit"), 1);
    pc()->setBounds(80, 80, 500, 400);
    // The component becomes a window of its own, so that real pointer events can reach it.
    pc()->addToDesktop(0);
    pc()->setVisible(true);
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->isShowing(); }));
    double sx, sy;
    jpatchline_get_startpoint(ab, &sx, &sy);
    // Turns a canvas point into screen pixels and moves the real pointer there, so the events
    // arrive through the window system.
    auto move = [&](double x, double y) {
        const juce::Point<int> s = guitest::canvas_to_screen(view_, x, y);
        guitest::run_xdotool({"mousemove", std::to_string(s.x), std::to_string(s.y)});
    };
    // The pointer starts over empty canvas and then enters the cord. The last step, one unit
    // further, makes sure of another motion event on the cord.
    move(400, 350);
    move(sx, 170);
    move(sx, 171);
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->getPatchlineDeleter() != nullptr; }));
    guitest::run_xdotool({"click", "1"});
    // The click travels through the X server and arrives some time later, so the result is waited
    // for rather than read at once.
    EXPECT_TRUE(guitest::pump_until([&] { return cords().empty(); }));
    EXPECT_TRUE(jpatcher_get_dirty(&p_->p_ob));
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(cords().size(), 1u);
    // A cord freed by a script while its deleter shows, then a click there.
    move(400, 350);
    move(sx, 170);
    move(sx, 172);
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->getPatchlineDeleter() != nullptr; }));
    // The deleter is still on screen when its cord is freed. The click that follows must find
    // nothing to delete and must not use the freed cord.
    object_free(cords().front());
    guitest::run_xdotool({"click", "1"});
    guitest::pump_pending();
    EXPECT_TRUE(cords().empty());
    EXPECT_EQ(pc()->getPatchlineDeleter(), nullptr);
    // The window is closed before TearDown frees the patcher and its view.
    pc()->removeFromDesktop();
}

} // namespace
