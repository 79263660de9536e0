// What the mouse is near in a view: the order in which the gesture
// listeners hear exits and enters, the inlet and outlet highlights, the
// inlet or outlet a loose cord end would join, the cord deleter of locked
// views, the box listeners, the holder's drag-scroll gesture and the open
// rectangle's edges; under a display, real mouse moves over an outlet.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox_hit.h"
#include "box/jboxview.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/view_fixture.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinedeleter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

// Feeds synthetic mouse events to a patcher view's component and compares what it then holds to be
// near the mouse with expected rows, highlights, cursors and child components. The fixture makes
// boxes and cords in the patcher and labels their components by name; a Recorder turns each
// callback into a row of one shared log, using those labels. Most tests set up a hover, clear the
// log, take one step and compare. The recorders hold plain pointers into the fixture, so they must
// leave the component before the fixture dies. The last class needs a display and shows views in
// windows of their own.
symbol *S(const char *s)
{
    return gensym(s);
}

/* Holds the current modifier keys for a scope. */
class Modifiers {
public:
    // The initialiser copies the static modifiers before the body overwrites them. Events made by
    // the fixture's at() pick up the new value, and so does code that asks JUCE for the current
    // keys directly.
    explicit Modifiers(int flags) : saved_(juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags);
    }
    // Running from the destructor, the restore also happens when a failed ASSERT returns early, so
    // held keys cannot leak into the next test.
    ~Modifiers() { juce::ModifierKeys::currentModifiers = saved_; }

private:
    juce::ModifierKeys saved_;
};

/* Writes "<name> <operation> <kind> <near> <index>" for every call. */
struct Recorder : PatcherComponentListener {
    // Log and labels are kept as pointers, not copies: recorders write into one log, and boxes
    // labelled after the recorder was made are still found. Both must outlive it.
    Recorder(std::string n, std::vector<std::string> *l,
             const std::map<juce::Component *, std::string> *names)
        : name(std::move(n)), log(l), labels(names)
    {
    }
    // Reads the mouse-near record while the callback runs, so a row shows what a listener could
    // see at that moment. An exit from outlet 0 of box a, heard by "last", gives "last exitOutlet
    // 3 a 0".
    void note(PatcherComponent *pc, const char *op)
    {
        std::string near = "-";
        // No component gives "-". One without a label gives "?", which matches no expected row, so
        // a stray component fails the comparison instead of passing unnoticed.
        if (juce::Component *c = pc->getMouseNearComponent()) {
            auto it = labels->find(c);
            near = it != labels->end() ? it->second : "?";
        }
        log->push_back(name + " " + op + " " + std::to_string(pc->getMouseNearResult()) + " " +
                       near + " " + std::to_string(pc->getMouseNearIndex()));
    }
    void freeingPatcherComponent(PatcherComponent *pc) override { note(pc, "freeing"); }
    void mouseEnterOutletArea(PatcherComponent *pc) override { note(pc, "enterOutlet"); }
    void mouseExitOutletArea(PatcherComponent *pc) override { note(pc, "exitOutlet"); }
    void mouseEnterInletArea(PatcherComponent *pc) override { note(pc, "enterInlet"); }
    void mouseExitInletArea(PatcherComponent *pc) override { note(pc, "exitInlet"); }
    void mouseEnterBox(PatcherComponent *pc) override { note(pc, "enterBox"); }
    void mouseExitBox(PatcherComponent *pc) override
    {
        // The box is still whole while its exit is heard.
        auto *b = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
        // A box component that has already lost its object gets a row of its own, so a test
        // expecting "exitBox" fails if the box is detached before its listeners hear. For a
        // component of another type the cast gives null and the plain row is written.
        note(pc, b && !b->getObject() ? "exitBox(detached)" : "exitBox");
    }
    void mouseMoveOverBox(PatcherComponent *pc) override { note(pc, "moveOverBox"); }
    void mouseEnterLine(PatcherComponent *pc) override { note(pc, "enterLine"); }
    void mouseMoveOverLine(PatcherComponent *pc) override { note(pc, "moveOverLine"); }
    void mouseExitLine(PatcherComponent *pc) override { note(pc, "exitLine"); }
    void mouseEnterLineLocked(PatcherComponent *pc) override { note(pc, "enterLineLocked"); }
    void mouseExitLineLocked(PatcherComponent *pc) override { note(pc, "exitLineLocked"); }

    std::string name;
    // Shared between recorders, so the order of rows is also the order in which the listeners were
    // called.
    std::vector<std::string> *log;
    const std::map<juce::Component *, std::string> *labels;
};

/* ---- a box listener that counts what it hears ---- */

struct BoxListener {
    // Comes first, so the pointer from object_alloc can be cast to BoxListener and &l->ob handed
    // back to the object calls.
    object ob;
    // The test sets both to 0 after allocating; the handlers only add to them.
    long enters, leaves;
};
// Null until register_classes has run, which also uses it as the mark that both classes exist.
kivclass *s_boxlistener = nullptr;

void boxlistener_enter(BoxListener *x, object *, object *)
{
    x->enters++;
}
void boxlistener_leave(BoxListener *x, object *, object *)
{
    x->leaves++;
}

/* ---- a view owner that may refuse sizing the open rectangle ---- */

struct OpenRectOwner {
    object ob;
    // Nonzero leaves the answer alone, 0 refuses that direction.
    long allowWidth, allowHeight;
};
kivclass *s_owner = nullptr;

// Only ever turns a flag off. With allowHeight 0 and allowWidth 1, *height becomes 0 and *width
// keeps what the caller put there, so the caller must fill in both before asking.
void owner_cansize(OpenRectOwner *x, long *width, long *height)
{
    if (!x->allowWidth)
        *width = 0;
    if (!x->allowHeight)
        *height = 0;
}

// Called from each SetUp, but the classes last as long as the process, so later calls return at
// once. One pointer can stand for both classes because they are made in the same call.
void register_classes()
{
    if (s_boxlistener)
        return;
    // The size is that of the whole struct, not of its object header, so that object_alloc leaves
    // room for the counters.
    s_boxlistener = class_new("kivtesthoverlistener", nullptr, nullptr, sizeof(BoxListener),
                              nullptr, 0);
    class_addmethod(s_boxlistener, kiv::as_method(boxlistener_enter), "boxmouseenter", A_CANT, 0);
    class_addmethod(s_boxlistener, kiv::as_method(boxlistener_leave), "boxmouseleave", A_CANT, 0);
    class_register(S("nobox"), s_boxlistener);
    s_owner = class_new("kivtestopenrectowner", nullptr, nullptr, sizeof(OpenRectOwner), nullptr,
                        0);
    // The owner is asked through this message name; a different spelling here would leave the
    // test's refusals unheard.
    class_addmethod(s_owner, kiv::as_method(owner_cansize), "cansizeopenrect", A_CANT, 0);
    class_register(S("nobox"), s_owner);
}

/* -------------------------------------------------------- the fixture */

class PatcherHoverTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        register_classes();
    }

    // Takes the recorders off before the base class tears the view down, and before they are
    // destroyed themselves, so the component never calls a dead listener. pc() is null when a test
    // has freed the view itself. A recorder added to some other component has to be removed by the
    // test that added it.
    void TearDown() override
    {
        for (auto &r : recorders_)
            if (pc())
                pc()->removePatcherComponentListener(r.get());
        kivtest::RealViewTest::TearDown();
    }

    // Looks only in the fixture's own view. A second view of the same patcher has its own
    // component for the box and must be asked itself. The result is null if the component is not a
    // BoxComponent.
    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    /* A box with the inlets and outlets asked for, named in the log. */
    _jbox *box(const std::string &name, double x, double y, double w, double h, long inlets = 1,
               long outlets = 1)
    {
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, w, h, inlets, outlets);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros work only in functions
        // returning void.
        EXPECT_NE(b, nullptr);
        // Relies on the view having made its component by the time the box exists; the label is
        // what the log rows and expected strings use.
        labels_[component(b)] = name;
        return b;
    }

    object *cord(_jbox *from, long outlet, _jbox *to, long inlet, const std::string &name)
    {
        object *c = kivtest::cord_new(p_, from, outlet, to, inlet);
        EXPECT_NE(c, nullptr);
        labels_[pc()->cordComponentFromCord(c)] = name;
        return c;
    }

    /* A cord growing from the outlet, its other end loose. */
    object *pendingFrom(_jbox *from, long outlet)
    {
        // A null target box and inlet -1 stand for the loose end. The cord gets no label, so it
        // would show as "?" if it ever became the thing near the mouse.
        return kivtest::cord_new(p_, from, outlet, nullptr, -1);
    }

    // The recorder stays owned by recorders_. It is held by unique_ptr so that its address, which
    // the component keeps, does not move when the vector grows.
    Recorder *listen(const std::string &name)
    {
        recorders_.push_back(std::make_unique<Recorder>(name, &log_, &labels_));
        pc()->addPatcherComponentListener(recorders_.back().get());
        return recorders_.back().get();
    }

    /* A mouse event on the component at a canvas point. */
    juce::MouseEvent at(juce::Component *c, double cx, double cy) const
    {
        // Reads the modifiers at the time of the call, so an event must be built inside the
        // Modifiers scope whose keys it should carry.
        return kivtest::canvas_mouse_event(pc(), c, cx, cy, juce::ModifierKeys::currentModifiers);
    }

    /* The centre of an inlet (outlet) in canvas units. */
    juce::Point<double> let(_jbox *b, long index, bool outlet) const
    {
        return kivtest::let_centre(b, view_, index, outlet);
    }

    // Calls the handler directly, with the test choosing which component gets the event. Nothing
    // checks that the point lies inside the box, nor is an enter sent first.
    void moveOnBox(_jbox *b, juce::Point<double> p)
    {
        pc()->mouseMove(at(component(b), p.x, p.y), component(b));
    }
    void moveOnCanvas(double x, double y)
    {
        pc()->mouseMove(at(pc()->getContentComponent(), x, y));
    }
    // The point may lie well outside the box, as it does when the mouse has already moved on.
    void exitBox(_jbox *b, juce::Point<double> p)
    {
        pc()->mouseExit(at(component(b), p.x, p.y), component(b));
    }

    // The point halfway between the cord's two ends. Tests that take only its x and pair it with
    // another y count on the cord running straight down, which is why their boxes share a left
    // edge.
    static juce::Point<double> middle(object *cord)
    {
        double x0, y0, x1, y1;
        jpatchline_get_startpoint(cord, &x0, &y0);
        jpatchline_get_endpoint(cord, &x1, &y1);
        return {(x0 + x1) / 2, (y0 + y1) / 2};
    }

    std::vector<std::string> log_;
    // The pointers serve only as keys and are not followed through the map, so an entry may
    // outlast its component.
    std::map<juce::Component *, std::string> labels_;
    // Declared last, so destroyed first: the log and labels the recorders point to are still there
    // when they go.
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

/* ------------------------------------------------ exits and enters */

TEST_F(PatcherHoverTest, ListenersHearTheOldRecordsExitThenTheNewRecordsEnter)
{
    _jbox *a = box("a", 20, 20, 60, 20, 1, 2);
    _jbox *b = box("b", 20, 200, 60, 20);
    // Spans x 5 to 95 and y 110 to 130, across the path of the cord from a's bottom at 40 to b's
    // top at 200.
    _jbox *c = box("c", 5, 110, 90, 20);
    object *ab = cord(a, 0, b, 0, "ab"); // runs down through c's body
    // Two listeners are needed to check the calling order as well as the rows.
    listen("first");
    listen("last");
    struct Case {
        const char *name;
        bool locked;
        // The rows that "before" causes are thrown away; only those from "step" are compared.
        std::function<void()> before, step;
        std::vector<std::string> heard; // by the listener added last (heard first)
    };
    // The digit after the operation is the kind of thing near: 0 nothing, 1 a box, 2 an inlet, 3
    // an outlet, 5 a cord, 6 a cord in a locked view. The lambdas capture by reference and work
    // out their points when run. A cord wins over the box body beneath it, even though the box
    // component receives the event. In a locked view, moving from a cord to a box body gives the
    // cord's exit and no enterBox.
    const std::vector<Case> cases = {
        {"an outlet to an inlet of another box", false, [&] { moveOnBox(a, let(a, 0, true)); },
         [&] { moveOnBox(b, let(b, 0, false)); },
         {"last exitOutlet 3 a 0", "last enterInlet 2 b 0"}},
        {"within one outlet", false, [&] { moveOnBox(a, let(a, 0, true)); },
         [&] { moveOnBox(a, let(a, 0, true) + juce::Point<double>(1, 0)); }, {}},
        {"outlet 0 to outlet 1", false, [&] { moveOnBox(a, let(a, 0, true)); },
         [&] { moveOnBox(a, let(a, 1, true)); },
         {"last exitOutlet 3 a 0", "last enterOutlet 3 a 1"}},
        {"an outlet to empty canvas", false, [&] { moveOnBox(a, let(a, 0, true)); },
         [&] {
             // Leaving the component tells the listeners but does not empty the record: the move
             // over empty canvas that follows still finds outlet 0 and reports the same exit
             // again, hence two equal rows.
             exitBox(a, let(a, 0, true) + juce::Point<double>(0, 10));
             moveOnCanvas(300, 300);
         },
         {"last exitOutlet 3 a 0", "last exitOutlet 3 a 0"}},
        {"entering a body", false, [] {},
         [&] {
             // The enter arrives before anything has been recorded, so its row reads "0 - 0". The
             // move then records the body and gives a second enterBox, this time naming b.
             pc()->mouseEnter(at(component(b), 50, 210), component(b));
             moveOnBox(b, {50, 210});
         },
         {"last enterBox 0 - 0", "last enterBox 1 b 0", "last moveOverBox 1 b 0"}},
        {"a body under a cord", false, [] {}, [&] { moveOnBox(c, middle(ab)); },
         {"last enterLine 5 ab 0"}},
        {"a cord, unlocked", false, [] {}, [&] { moveOnCanvas(middle(ab).x, 60); },
         {"last enterLine 5 ab 0", "last moveOverLine 5 ab 0"}},
        {"a cord, locked", true, [] {}, [&] { moveOnCanvas(middle(ab).x, 60); },
         {"last enterLineLocked 6 ab 0"}},
        {"a locked cord left over a box", true, [&] { moveOnCanvas(middle(ab).x, 60); },
         [&] { moveOnBox(b, {50, 210}); }, {"last exitLineLocked 6 ab 0"}},
        {"empty canvas twice", false, [&] { moveOnCanvas(300, 300); },
         [&] { moveOnCanvas(310, 300); }, {}},
    };
    for (const Case &k : cases) {
        object_attr_setlong(view_, S("locked"), k.locked);
        // Empties the record left by the previous case, which would otherwise add its own exit.
        // Any rows this causes are dropped by the clear below.
        pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        k.before();
        log_.clear();
        k.step();
        std::vector<std::string> last;
        // Keeps the rows of the listener added last; rfind with position 0 is a test for the
        // prefix.
        for (const std::string &row : log_)
            if (row.rfind("last ", 0) == 0)
                last.push_back(row);
        EXPECT_EQ(last, k.heard) << k.name;
        // Every call reaches the listener added last first, then the one
        // before it, with the same record.
        ASSERT_EQ(log_.size(), 2 * last.size()) << k.name;
        // Rows come in pairs, "last" at 2i and "first" at 2i + 1. substr(4) cuts the word "last"
        // but keeps the blank, so "last enterBox 1 b 0" must be followed by "first enterBox 1 b
        // 0".
        for (size_t i = 0; i < last.size(); i++)
            EXPECT_EQ(log_[2 * i + 1], "first" + last[i].substr(4)) << k.name;
    }
}

// The exit row must still carry the kind and label of the freed thing, so listeners have to be
// told before the record is emptied. Afterwards the record must hold nothing that points to it.
TEST_F(PatcherHoverTest, AFreedMouseNearBoxOrCordIsLeftWhileItsComponentLives)
{
    _jbox *a = box("a", 20, 20, 60, 20);
    _jbox *b = box("b", 20, 200, 60, 20);
    object *ab = cord(a, 0, b, 0, "ab");
    listen("l");
    moveOnCanvas(middle(ab).x, middle(ab).y);
    log_.clear();
    object_free(ab);
    EXPECT_EQ(log_, std::vector<std::string>({"l exitLine 5 ab 0"}));
    EXPECT_EQ(pc()->getMouseNearComponent(), nullptr);
    moveOnBox(a, {50, 30});
    log_.clear();
    object_free(&a->b_ob);
    // Plain "exitBox", not "exitBox(detached)": the component still has its object when the exit
    // is heard.
    EXPECT_EQ(log_, std::vector<std::string>({"l exitBox 1 a 0"}));
    EXPECT_EQ(pc()->getMouseNearResult(), HITTEST_NOTHING);
    // Lets deletions that were put off run while the view and patcher are still there.
    guitest::pump_pending();
}

TEST_F(PatcherHoverTest, FreeingTheViewTellsEachListenerOnceAndDeletesItsOwnOnce)
{
    box("a", 20, 20, 60, 20);
    listen("first");
    listen("last");
    // Checks that the five built-in slots are filled, so that freeing the view has these to take
    // down besides the two recorders.
    for (auto slot : {PatcherComponent::kAssistanceListener, PatcherComponent::kSizingListener,
                      PatcherComponent::kSignalProbeListener, PatcherComponent::kPatchlineListener,
                      PatcherComponent::kBoxIOListener})
        ASSERT_NE(pc()->getListener(slot), nullptr) << slot;
    object_free(view_);
    // The view is gone, so the pointer must not be used or freed again during tear-down.
    view_ = nullptr;
    // Nothing was hovered, so the record reads "0 - 0". The listener added last hears first here
    // too.
    EXPECT_EQ(log_, std::vector<std::string>({"last freeing 0 - 0", "first freeing 0 - 0"}));
}

// A view that stops showing keeps nothing under the mouse: each listener
// hears the exit of what the mouse was near, whether the component itself
// is hidden or taken out of what holds it (its window's content going).
TEST_F(PatcherHoverTest, AComponentThatStopsShowingEmptiesTheRecord)
{
    _jbox *a = box("a", 20, 20, 60, 20, 1, 2);
    _jbox *b = box("b", 20, 200, 60, 20);
    object *ab = cord(a, 0, b, 0, "ab");
    listen("l");
    // Never shown itself, so isShowing() is false throughout. The exits must therefore come from
    // the change of visibility or of parent, not from a window closing.
    juce::Component holder;
    holder.addAndMakeVisible(pc());
    struct Case {
        const char *name;
        std::function<void()> hover, hide, show;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"hidden over an outlet", [&] { moveOnBox(a, let(a, 1, true)); },
         [&] { pc()->setVisible(false); }, [&] { pc()->setVisible(true); },
         {"l exitOutlet 3 a 1"}},
        {"taken from its holder over a cord", [&] { moveOnCanvas(middle(ab).x, middle(ab).y); },
         [&] { holder.removeChildComponent(pc()); }, [&] { holder.addAndMakeVisible(pc()); },
         {"l exitLine 5 ab 0"}},
        {"hidden over a body", [&] { moveOnBox(b, {50, 210}); },
         [&] { pc()->setVisible(false); }, [&] { pc()->setVisible(true); },
         {"l exitBox 1 b 0"}},
    };
    for (const Case &k : cases) {
        k.hover();
        // Makes sure there is something to leave before the component is hidden.
        ASSERT_NE(pc()->getMouseNearResult(), HITTEST_NOTHING) << k.name;
        log_.clear();
        k.hide();
        EXPECT_EQ(log_, k.heard) << k.name;
        EXPECT_EQ(pc()->getMouseNearResult(), HITTEST_NOTHING) << k.name;
        EXPECT_EQ(pc()->getMouseNearComponent(), nullptr) << k.name;
        // Drops the exit rows so that showing again is judged alone.
        log_.clear();
        k.show();
        EXPECT_TRUE(log_.empty()) << k.name << ": an empty record has nothing to leave";
    }
    // The holder is a local and the fixture still needs the component, so they are parted before
    // the holder is destroyed.
    holder.removeChildComponent(pc());
}

/* ------------------------------------------------------- highlights */

TEST_F(PatcherHoverTest, InletOutletAndBoxHighlightsFollowTheRecordButNotUnderCtrl)
{
    // Two of each, so that a highlight on index 1 can be told from one that defaults to 0.
    _jbox *a = box("a", 20, 20, 60, 20, 2, 2);
    BoxComponent *ca = component(a);
    auto *io = dynamic_cast<BoxIOComponentListener *>(
        pc()->getListener(PatcherComponent::kBoxIOListener));
    ASSERT_NE(io, nullptr);
    struct Case {
        const char *name;
        bool ctrl;
        juce::Point<double> where;
        // -1 means that no inlet or outlet is highlighted.
        int inlet, outlet;
        bool box;
    };
    const Case cases[] = {
        {"outlet 1", false, let(a, 1, true), -1, 1, false},
        {"inlet 1", false, let(a, 1, false), 1, -1, false},
        {"the body", false, {50, 30}, -1, -1, true},
        {"outlet 1 with Ctrl", true, let(a, 1, true), -1, -1, false},
        {"inlet 0 with Ctrl", true, let(a, 0, false), -1, -1, false},
        {"the body with Ctrl", true, {50, 30}, -1, -1, false},
    };
    for (const Case &k : cases) {
        {
            // The inner block ends the modifier scope right after the move, so the exit below can
            // set its own keys.
            Modifiers mods(k.ctrl ? juce::ModifierKeys::ctrlModifier : 0);
            moveOnBox(a, k.where);
        }
        EXPECT_EQ(ca->getHilitedInlet(), k.inlet) << k.name;
        EXPECT_EQ(ca->getHilitedOutlet(), k.outlet) << k.name;
        EXPECT_EQ(ca->getInletOutletHighlight(), k.box) << k.name;
        // The listener's idea of the highlighted box and the component's own flag have to agree,
        // both when on and when off.
        EXPECT_EQ(io->getHighlighted() == ca, k.box) << k.name;
        // Leaving clears whatever was on, Ctrl or not.
        {
            Modifiers mods(juce::ModifierKeys::ctrlModifier);
            exitBox(a, {300, 300});
        }
        EXPECT_EQ(ca->getHilitedInlet(), -1) << k.name;
        EXPECT_EQ(ca->getHilitedOutlet(), -1) << k.name;
        EXPECT_FALSE(ca->getInletOutletHighlight()) << k.name;
    }
}

// The events go in at the box component, not at the patcher component, so the whole way to the
// patcher's box listeners is covered. A pass has one enter, two moves and one exit, and may raise
// each counter by only one: after pass 2 both stand at 2.
TEST_F(PatcherHoverTest, ABoxListenerHearsOneEnterAndOneLeavePerPass)
{
    _jbox *a = box("a", 20, 20, 60, 20);
    auto *l = reinterpret_cast<BoxListener *>(object_alloc(s_boxlistener));
    l->enters = l->leaves = 0;
    ASSERT_EQ(jpatcher_addboxlistener(p_, &l->ob), 0);
    BoxComponent *ca = component(a);
    for (int pass = 1; pass <= 2; pass++) {
        ca->mouseEnter(at(ca, 30, 25));
        ca->mouseMove(at(ca, 40, 30));
        ca->mouseMove(at(ca, 50, 30));
        ca->mouseExit(at(ca, 50, 60));
        EXPECT_EQ(l->enters, pass);
        EXPECT_EQ(l->leaves, pass);
    }
    // The canvas itself is no box: nothing.
    pc()->mouseEnter(at(pc()->getContentComponent(), 300, 300));
    EXPECT_EQ(l->enters, 2);
    // Taken off first, so the patcher is not left with a listener that has been freed.
    jpatcher_removeboxlistener(p_, &l->ob);
    object_free(&l->ob);
}

/* ----------------------------------------- the loose end of a cord */

TEST_F(PatcherHoverTest, ALooseCordEndChoosesAnInletByNearnessConeSideAndConnectability)
{
    // The source's bottom edge is at y 420. "near" starts 50 units below it and "above" ends 50
    // units over it; "wide" has the second inlet that two cords need, and "far" is reachable only
    // by the direction of motion.
    _jbox *src = box("src", 100, 400, 60, 20, 1, 2);
    _jbox *near = box("near", 100, 470, 60, 20, 1);
    _jbox *wide = box("wide", 300, 470, 60, 20, 2);
    _jbox *far = box("far", 390, 100, 60, 20);
    _jbox *above = box("above", 100, 330, 60, 20);
    object *p0 = pendingFrom(src, 0);
    object *p1 = pendingFrom(src, 1);
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    struct Case {
        const char *name;
        std::vector<object *> pending;
        // Position within "pending" of the cord being dragged.
        long handle;
        bool segmented;
        std::vector<juce::Point<float>> motion; // oldest first; the last is the mouse
        std::string expected;                   // "<kind> <box> <index>"
    };
    // At (200, 415) the top of "near" is 55 units down and that of "above" 85 units up, yet
    // "above" wins because the mouse is over the source's bottom at 420; at 425 "near" wins. The
    // move from y 340 to 300 is long enough to look ahead to "far", while 303 to 300 is only 3
    // units. With two cords dragged by the second, inlet 0 of "wide" for that one would leave the
    // first needing inlet -1, so nothing is chosen.
    const std::vector<Case> cases = {
        {"an inlet within the square", {p0}, 0, false, {{130, 450}}, "2 near 0"},
        {"the same spot, segmented: only under the mouse", {p0}, 0, true, {{130, 450}}, "0 - 0"},
        {"nothing near", {p0}, 0, false, {{600, 250}}, "0 - 0"},
        {"the source box itself", {p0}, 0, false, {{130, 410}}, "1 src 0"},
        {"ahead of a fast upward move", {p0}, 0, false, {{400, 340}, {400, 300}}, "2 far 0"},
        {"under 4 units of motion no cone", {p0}, 0, false, {{400, 303}, {400, 300}}, "0 - 0"},
        {"just above the source's bottom the nearer box below is passed over",
         {p0}, 0, false, {{200, 415}}, "2 above 0"},
        {"just below the source's bottom", {p0}, 0, false, {{200, 425}}, "2 near 0"},
        {"two cords fan out only where two inlets are", {p0, p1}, 0, false, {{320, 460}},
         "2 wide 0"},
        {"two cords: one inlet is not enough", {p0, p1}, 0, false, {{130, 460}}, "0 - 0"},
        {"two cords dragged by the second: no inlet -1", {p0, p1}, 1, false, {{320, 460}},
         "0 - 0"},
    };
    for (const Case &k : cases) {
        pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        // Points from the previous case would otherwise count as motion and could pick a box ahead
        // of it.
        pc()->clearMouseHistory();
        pc()->setPendingLines(k.pending, k.handle, k.segmented);
        for (juce::Point<float> pt : k.motion)
            pc()->addCanvasPointToHistory(pt);
        const juce::Point<float> mouse = k.motion.back();
        pc()->updateHighlightedInletOrOutlet(mouse.x, mouse.y);
        std::string near = "-";
        if (juce::Component *c = pc()->getMouseNearComponent())
            near = labels_.count(c) ? labels_[c] : "?";
        EXPECT_EQ(std::to_string(pc()->getMouseNearResult()) + " " + near + " " +
                      std::to_string(pc()->getMouseNearIndex()),
                  k.expected)
            << k.name;
    }
    // The background, locked, is never chosen.
    pc()->clearMouseHistory();
    // Same cord and spot as the first case, which chose "near", so only the two background
    // attributes can change the outcome.
    pc()->setPendingLines({p0}, 0, false);
    object_attr_setlong(&near->b_ob, S("background"), 1);
    object_attr_setlong(&p_->p_ob, S("bglocked"), 1);
    pc()->updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    pc()->updateHighlightedInletOrOutlet(130, 450);
    // Only rules out "near"; another choice, or none, would pass.
    EXPECT_NE(pc()->getMouseNearComponent(), component(near));
    // Ends the pending state before the patcher and its cords are torn down.
    pc()->setPendingLines({}, 0, false);
    (void)far;
    (void)wide;
    (void)above;
}

/* ----------------------------------------------- the cord deleter */

TEST_F(PatcherHoverTest, TheDeleterShowsOnceCentredOnTheMouseOnlyWithLockedEditing)
{
    _jbox *a = box("a", 20, 20, 60, 20);
    _jbox *b = box("b", 20, 400, 60, 20);
    object *ab = cord(a, 0, b, 0, "ab");
    object_attr_setlong(view_, S("locked"), 1);
    const double x = middle(ab).x;
    // Counts direct children of the patcher component. The deleter sits there and not in the
    // scrolled content, so its bounds are in the component's own coordinates.
    auto deleters = [&] {
        int n = 0;
        for (juce::Component *c : pc()->getChildren())
            n += dynamic_cast<PatchlineDeleterComponent *>(c) != nullptr;
        return n;
    };
    moveOnCanvas(x, 200);
    EXPECT_EQ(deleters(), 0) << "without \"lockededit\"";
    object_attr_setlong(&p_->p_ob, S("lockededit"), 1);
    moveOnCanvas(300, 200);
    EXPECT_EQ(deleters(), 0) << "over empty canvas";
    // The second round shows whether scrolling is taken into account when a canvas position
    // becomes a position in the component.
    for (int scroll : {0, 40}) {
        pc()->scrollViewportTo(0, scroll, false);
        for (double y : {150.0, 250.0}) { // a fast move: the one deleter follows
            const juce::MouseEvent e = at(pc()->getContentComponent(), x, y);
            pc()->mouseMove(e);
            EXPECT_EQ(deleters(), 1);
            PatchlineDeleterComponent *d = pc()->getPatchlineDeleter();
            ASSERT_NE(d, nullptr);
            // A 16 by 16 square about the mouse: an event at (50, 110) in the component would give
            // x 42 to 58 and y 102 to 118.
            EXPECT_EQ(d->getBounds(),
                      juce::Rectangle<int>(16, 16).withCentre(
                          e.getEventRelativeTo(pc()).getPosition()))
                << "scrolled by " << scroll;
            EXPECT_EQ(d->getCord(), pc()->cordComponentFromCord(ab));
        }
    }
    // Leaving it removes it after the callback, never inside it.
    PatchlineDeleterComponent *d = pc()->getPatchlineDeleter();
    d->mouseExit(at(pc()->getContentComponent(), 300, 300));
    EXPECT_EQ(deleters(), 1);
    // Runs the removal that the exit left pending.
    guitest::pump_pending();
    EXPECT_EQ(deleters(), 0);
    // A deleter placed again before the removal ran stays.
    moveOnCanvas(x, 200);
    pc()->getPatchlineDeleter()->mouseExit(at(pc()->getContentComponent(), 300, 300));
    // Places the deleter again while its removal is still pending; the removal must notice this
    // and leave it alone.
    moveOnCanvas(x, 210);
    guitest::pump_pending();
    EXPECT_EQ(deleters(), 1);
    // Its cord going takes it along.
    object_free(ab);
    // The getter must be empty at once, as the cord it would lead to is gone. The child count is
    // looked at only after pending work has run.
    EXPECT_EQ(pc()->getPatchlineDeleter(), nullptr);
    guitest::pump_pending();
    EXPECT_EQ(deleters(), 0);
}

/* --------------------------------------------- holder and open rect */

TEST_F(PatcherHoverTest, ShiftCtrlOverALockedViewInADragScrollingHolderGoesToTheHolder)
{
    _jbox *h = box("h", 20, 20, 200, 200);
    jboxview *bv = jbox_init_jboxview(h);
    ASSERT_NE(bv, nullptr);
    kivtest::RecordingView *inner = kivtest::recording_view_new(nullptr);
    auto held = std::make_unique<PatcherComponent>(nullptr, &inner->ob);
    held->setBounds(10, 10, 100, 100);
    // The held view finds its holder through this parent link; the drag-scroll flag tested below
    // belongs to the holder's box view.
    component(h)->addAndMakeVisible(held.get());
    struct Case {
        bool dragscroll, locked;
        int mods;
        bool hit;
    };
    const int shiftCtrl = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier;
    // Only the first row has drag-scrolling, a locked view and both keys together, and there the
    // hit is refused so that the mouse falls through to the holder. The other rows each lack one
    // of these, and the held view keeps the mouse.
    const Case cases[] = {
        {true, true, shiftCtrl, false},
        {false, true, shiftCtrl, true},
        {true, false, shiftCtrl, true},
        {true, true, juce::ModifierKeys::shiftModifier, true},
        {true, true, juce::ModifierKeys::ctrlModifier, true},
    };
    for (const Case &k : cases) {
        bv->v_lockeddragscroll = k.dragscroll;
        inner->locked = k.locked;
        // hitTest takes only a position, so the keys have to be in force while it runs. The point
        // (20, 20) is in the held component's own coordinates and inside its 100 by 100 area.
        Modifiers mods(k.mods);
        EXPECT_EQ(held->hitTest(20, 20), k.hit)
            << k.dragscroll << " " << k.locked << " " << k.mods;
    }
    // Order matters: out of the box component first, then destroyed, and only then may the view it
    // uses be freed.
    component(h)->removeChildComponent(held.get());
    held.reset(); // it speaks to its view as it goes
    object_free(&inner->ob);
}

TEST_F(PatcherHoverTest, TheOpenRectanglesEdgesAndTheirCursors)
{
    auto *owner = reinterpret_cast<OpenRectOwner *>(object_alloc(s_owner));
    owner->allowWidth = owner->allowHeight = 1;
    // With its corner at the origin, the rectangle's right edge is at x 200 and its bottom at y
    // 100. The device frame set below reaches 300 by 150.
    double r[4] = {0, 0, 200, 100};
    object_attr_setdouble_array(&p_->p_ob, S("openrect"), 4, r);
    object_attr_setfloat(&p_->p_ob, S("devicewidth"), 300);
    object_attr_setfloat(&p_->p_ob, S("deviceheight"), 150);
    object_attr_setobj(view_, S("owner"), &owner->ob);
    using C = juce::MouseCursor;
    struct Case {
        const char *name;
        double x, y;
        bool allowHeight;
        bool right, bottom, device;
        C::StandardCursorType cursor;
    };
    // An edge is caught from a little way off: 201 counts for the right edge at 200 and 99 for the
    // bottom at 100, but y 103 is already too far below the corner. When the owner refuses height,
    // the device frame takes the rectangle's place and only its right edge at 300 can be dragged;
    // at its bottom, 150, "device" is still true but no edge is offered.
    const Case cases[] = {
        {"the right edge", 201, 50, true, true, false, false, C::RightEdgeResizeCursor},
        {"the bottom edge", 100, 99, true, false, true, false, C::BottomEdgeResizeCursor},
        {"the corner", 200, 100, true, true, true, false, C::BottomRightCornerResizeCursor},
        {"inside", 150, 50, true, false, false, false, C::NormalCursor},
        {"beside the right edge, below it", 200, 103, true, false, false, false,
         C::NormalCursor},
        {"height refused: the device frame's right edge", 300, 50, false, true, false, true,
         C::RightEdgeResizeCursor},
        {"height refused: no bottom edge", 100, 150, false, false, false, true,
         C::NormalCursor},
    };
    for (const Case &k : cases) {
        owner->allowHeight = k.allowHeight;
        // Start as true, so an answer of false has to be written by the call.
        bool right = true, bottom = true, device = true;
        const juce::MouseEvent e = at(pc()->getContentComponent(), k.x, k.y);
        pc()->canSizeOpenRect(e, right, bottom, device);
        EXPECT_EQ(right, k.right) << k.name;
        EXPECT_EQ(bottom, k.bottom) << k.name;
        EXPECT_EQ(device, k.device) << k.name;
        // The same event sent as a move must lead to the matching cursor on the content component.
        pc()->mouseMove(e);
        EXPECT_TRUE(pc()->getContentComponent()->getMouseCursor() == C(k.cursor)) << k.name;
    }
    // The view must stop referring to the owner before the owner is freed.
    object_attr_setobj(view_, S("owner"), nullptr);
    object_free(&owner->ob);
}

/* ------------------------------------------------------ history */

TEST_F(PatcherHoverTest, TheHistoryKeepsTenPointsAndGivesTheMotionFromFourUnits)
{
    juce::Line<float> line;
    EXPECT_FALSE(pc()->getMouseDragLine(line));
    pc()->addCanvasPointToHistory({10, 10});
    EXPECT_FALSE(pc()->getMouseDragLine(line)) << "one point";
    // 3.9 units from the first point, just short of the 4 needed for a direction.
    pc()->addCanvasPointToHistory({10, 13.9f});
    EXPECT_FALSE(pc()->getMouseDragLine(line)) << "under 4 units";
    // Adds x 11 to 22, making 14 points in all. The oldest four drop out and x 13 to 22 remain.
    for (int i = 1; i <= 12; i++)
        pc()->addCanvasPointToHistory({10.0f + float(i), 14});
    EXPECT_EQ(pc()->getMouseHistory().size(), 10u);
    ASSERT_TRUE(pc()->getMouseDragLine(line));
    // From the newest (22, 14) along the motion from the oldest (13, 14).
    EXPECT_EQ(line.getStart(), juce::Point<float>(22, 14));
    // The line runs 200 units on from the newest point: 22 + 200 = 222. The direction is worked
    // out in floats, hence the tolerance.
    EXPECT_NEAR(line.getEndX(), 222, 1e-3);
    EXPECT_NEAR(line.getEndY(), 14, 1e-3);
}

/* --------------------------------------------------- under a display */

class PatcherHoverWindowTest : public PatcherHoverTest {
protected:
    // After a skip here GoogleTest leaves out the test body but still calls TearDown; recorders_
    // is empty then, so its loop does not ask for the component.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherHoverTest::SetUp();
    }
};

TEST_F(PatcherHoverWindowTest, RealMovesOverAnOutletHighlightItAndLeavingClearsIt)
{
    _jbox *a = box("a", 40, 40, 80, 30, 1, 2);
    pc()->setBounds(80, 80, 500, 400);
    pc()->addToDesktop(0);
    pc()->setVisible(true);
    // A window appears only once the window system has answered, so messages must be pumped before
    // the pointer can be aimed at it.
    ASSERT_TRUE(guitest::pump_until([&] { return pc()->isShowing(); }));
    BoxComponent *ca = component(a);
    // The pointer really moves, and its events arrive some time later. The checks below therefore
    // pump until the highlight changes instead of reading it at once.
    auto move = [&](juce::Point<double> p) {
        const juce::Point<int> s = guitest::canvas_to_screen(view_, p.x, p.y);
        guitest::run_xdotool({"mousemove", std::to_string(s.x), std::to_string(s.y)});
    };
    // Starts on empty canvas, so that arriving at the outlet is a move wherever the pointer was
    // before.
    move({300, 300});
    move(let(a, 1, true));
    EXPECT_TRUE(guitest::pump_until([&] { return ca->getHilitedOutlet() == 1; }));
    move({300, 300});
    EXPECT_TRUE(guitest::pump_until([&] { return ca->getHilitedOutlet() == -1; }));
    EXPECT_FALSE(ca->getInletOutletHighlight());
    pc()->removeFromDesktop();
}

// Hiding a view shown in its own window: the mouse was over an outlet and
// the listeners hear it left, as they would had the mouse moved away.
TEST_F(PatcherHoverWindowTest, HidingAWindowViewLeavesWhatTheMouseWasNear)
{
    _jbox *a = box("a", 40, 40, 80, 30, 1, 2);
    atom args[2];
    atom_setobj(args, p_);
    atom_setsym(args + 1, S("jwind"));
    // A second view of the same patcher, beside the fixture's own and with its own components.
    auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, args));
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, S("locked"), 0);
    object_method(v, S("makevisible"));
    PatcherComponent *shown = component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return shown->isShowing(); }));
    // Asks the new view, since component() would return the box's component in the fixture's view.
    BoxComponent *ca = dynamic_cast<BoxComponent *>(shown->boxComponentFromBox(&a->b_ob));
    ASSERT_NE(ca, nullptr);
    labels_[ca] = "a";
    // Built by hand because listen() would attach it to the fixture's component; it goes into
    // recorders_ so that its lifetime is managed as usual.
    recorders_.push_back(std::make_unique<Recorder>("w", &log_, &labels_));
    Recorder *heard = recorders_.back().get();
    shown->addPatcherComponentListener(heard);
    const juce::Point<double> outlet = kivtest::let_centre(a, v, 1, true);
    // Passes empty modifiers instead of the current keys, because a held Ctrl would keep the
    // highlight off.
    shown->mouseMove(kivtest::canvas_mouse_event(shown, ca, outlet.x, outlet.y, {}), ca);
    ASSERT_EQ(shown->getMouseNearResult(), HITTEST_OUTLET);
    ASSERT_EQ(ca->getHilitedOutlet(), 1);
    log_.clear();
    object_method(v, S("invis"));
    EXPECT_FALSE(shown->isShowing());
    EXPECT_EQ(log_, std::vector<std::string>({"w exitOutlet 3 a 1"}));
    EXPECT_EQ(shown->getMouseNearResult(), HITTEST_NOTHING);
    EXPECT_EQ(ca->getHilitedOutlet(), -1) << "no highlight waits in the hidden view";
    // TearDown removes recorders only from the fixture's component, so this one must be taken off
    // here.
    shown->removePatcherComponentListener(heard);
}

} // namespace
