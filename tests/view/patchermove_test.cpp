// Moving and resizing boxes in a view, driven by the component's own
// operations: one undo step per gesture, the Shift axis lock, keeping the
// aspect ratio, size limits, font scaling, cords following, drag-over
// badges, the open rectangle's edges, snapping with its guides and the
// captions written to the clue window.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jbox_io.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "box/style.h"
#include "data/localize.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics_text.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/alignmentguide.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/canvasmarkers.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/sizinglistener.h"
#include "window/clue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

/* Holds the current modifier keys for a scope. */
class Modifiers {
public:
    // The initialiser list copies the current modifiers before the body replaces them. Nested
    // scopes must unwind in reverse order, which automatic variables do by themselves.
    explicit Modifiers(int flags) : saved_(juce::ModifierKeys::currentModifiers)
    {
        // This replaces the whole set rather than adding to it, so passing 0 releases every
        // modifier. Table rows without a modifier use that to start from a known state.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags);
    }
    ~Modifiers() { juce::ModifierKeys::currentModifiers = saved_; }

private:
    juce::ModifierKeys saved_;
};

/* ---- test box classes: a text box with fonts, and boxes that take
 * drops of other boxes ---- */

struct TestBox {
    // The box has to be the first member: the same pointer is used as a TestBox here and as a
    // _jbox by the code that creates and drags it.
    _jbox box;
};
// Both class pointers outlive a single test. They are filled once by register_classes() and read
// by the constructors below, so a class has to be registered before a box of it is made.
kivclass *s_textbox = nullptr;
kivclass *s_acceptor = nullptr;
// Counts the calls of acceptor_test(), so a test can tell that boxes were really asked and that a
// badge did not appear for another reason. SetUp sets it back to 0.
long s_asked = 0;

void *textbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TestBox *>(object_alloc(s_textbox));
    if (!x)
        return nullptr;
    // The flag passed here also appears in the flags given to jbox_initclass() for this class. The
    // font test relies on the box having a text field and checks b_textfield before it starts.
    jbox_new(&x->box, 0x800, argc, argv); // a text field
    jbox_ready(&x->box);
    return x;
}

void *acceptor_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TestBox *>(object_alloc(s_acceptor));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void testbox_free(TestBox *x)
{
    jbox_free(&x->box);
}

// Accepts whatever box it is asked about, so in the badge test the answer depends on which boxes
// overlap and not on what they are.
long acceptor_test(TestBox *, object *)
{
    s_asked++;
    return 1;
}

// Runs before each test but does its work once per process. Testing s_textbox alone is enough
// because both classes are set up in the same pass.
void register_classes()
{
    if (s_textbox)
        return;
    s_textbox = class_new("kivtestmovetext", kiv::as_method(textbox_new),
                          kiv::as_method(testbox_free), sizeof(TestBox), nullptr, A_GIMME, 0);
    s_textbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_textbox, 0x800 | 0x80000 | 0x40000); // text box messages, fonts
    class_register(S("box"), s_textbox);
    s_acceptor = class_new("kivtestmoveaccept", kiv::as_method(acceptor_new),
                           kiv::as_method(testbox_free), sizeof(TestBox), nullptr, A_GIMME, 0);
    s_acceptor->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_acceptor, 0);
    class_addmethod(s_acceptor, kiv::as_method(acceptor_test), "testdragoverfeedback", A_CANT,
                    0);
    class_register(S("box"), s_acceptor);
}

// Builds a box the way a saved patcher would: the rectangle is printed as JSON, parsed into a
// dictionary and handed to the class as its one argument. The result is null if the text does not
// parse or the object cannot be made, so callers assert on it. Note that %g keeps six significant
// digits, which is enough for the whole numbers used here but would round longer ones.
_jbox *make_box(_jpatcher *p, const char *cls, double x, double y, double w, double h)
{
    char json[200];
    std::snprintf(json, sizeof json, "{\"patching_rect\": [%g, %g, %g, %g]}", x, y, w, h);
    _jsonreader *reader = jsonreader_new();
    atom parsed{};
    _dictionary *d = nullptr;
    if (jsonreader_parse_len(reader, json, long(std::strlen(json)), &parsed) == 0 &&
        parsed.type == A_OBJ)
        d = reinterpret_cast<_dictionary *>(parsed.value.obj);
    // The reader can go before the dictionary is used, since the parsed dictionary is held
    // separately in d and freed below.
    object_free(reinterpret_cast<object *>(reader));
    if (!d)
        return nullptr;
    // The patcher is only lent to the dictionary. Without the NOFREE flag, freeing the dictionary
    // a few lines on could take the patcher, which the fixture owns, with it.
    dictionary_appendobject_flags(d, S("#P"), &p->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *b = static_cast<_jbox *>(object_new_typed(S("box"), S(cls), 1, &a));
    object_free(d);
    return b;
}

/* What reached the clue window: "headline|text" per write. */
std::vector<std::string> g_clue;
// A null headline or text is recorded as an empty string, so clearing the clue window leaves the
// entry "|", which the caption test looks for at the end of a gesture.
void record_clue(long, const char *title, const char *text)
{
    g_clue.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

// A plain aggregate, so that tables can list rectangles in braces. The aspect ratio test reuses
// the four fields as left, top, right and bottom; there w and h are not sizes.
struct Rect {
    double x, y, w, h;
};

/* -------------------------------------------------------- the fixture */

class PatcherMoveTest : public ::testing::Test {
protected:
    // An ASSERT that fails here skips the test body, but TearDown still runs. That is why p_ and
    // view_ start as null and TearDown tests p_ before freeing it.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        register_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        const pathid folder =
            kivtest::register_path(std::string(KIV_TEST_SOURCE_DIR) + "/../../interfaces");
        ASSERT_NE(folder, 0);
        ASSERT_EQ(localize_interface_fromjsonfile("kivelements.json", folder), 0);
        savedFade_ = PatcherComponent::s_boxfadetime;
        // With a fade time of 0 the tests can expect guides to be gone as soon as a gesture ends.
        // The nudge test sets its own value to follow the time through the listener.
        PatcherComponent::s_boxfadetime = 0;
        kiv::window::clue_setobserver(record_clue);
        g_clue.clear();
        s_asked = 0;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        // Gestures start in an unlocked view; locking it ends a move in progress, as one of the
        // tests below checks.
        object_attr_setlong(view_, S("locked"), 0);
        // Snapping is off unless a test asks for it, so boxes land exactly at the distance they
        // were dragged.
        snapping(false, false);
        pc()->setSize(600, 500);
        pc()->scrollViewportTo(0, 0, false);
        // Undo, redo and the names of the steps are all queried through this controller, and it is
        // the one the component itself uses. Asking another would not see the gestures.
        ctl_ = reinterpret_cast<_jpatchercontroller *>(pc()->getController());
        ASSERT_NE(ctl_, nullptr);
    }

    // The patcher is freed and pending messages are pumped while the test's fade time and clue
    // observer are still in place; only then are the shared settings put back. These settings are
    // global, so leaving one changed would carry over into the next test.
    void TearDown() override
    {
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
        kiv::window::clue_setobserver({});
        g_kiv_snaptogrid = 0; // the application's setting, which views share
    }

    // Looks the component up from the view at each call instead of keeping a pointer to it.
    PatcherComponent *pc() const
    {
        return view_ ? component_of(reinterpret_cast<_patcherview *>(view_)) : nullptr;
    }
    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }
    // Gives the listener that owns the alignment guides and their timer. The cast yields null if
    // the listener under that key is of another type, and callers use the result without a check.
    SizingPatcherComponentListener *sizing() const
    {
        return dynamic_cast<SizingPatcherComponentListener *>(
            pc()->getListener(PatcherComponent::kSizingListener));
    }

    // Sets both options each time, so a test never inherits half of an earlier setting. Object
    // snapping pulls towards other boxes; grid snapping rounds to the patcher's grid size.
    void snapping(bool grid, bool objects)
    {
        object_attr_setchar(view_, S("gridsnap"), grid ? 1 : 0);
        object_attr_setchar(view_, S("snaptoobjects"), objects ? 1 : 0);
    }

    _jbox *box(double x, double y, double w, double h)
    {
        // The helpers that return a value report with EXPECT, because a fatal ASSERT can only be
        // used in a function returning void. The test carries on after a failure here, so the
        // first message is the one to read.
        _jbox *b = kivtest::canvas_box(p_, x, y, w, h);
        EXPECT_NE(b, nullptr);
        return b;
    }

    object *cord(_jbox *from, long outlet, _jbox *to, long inlet)
    {
        // The argument order is fixed: patcher, source box, outlet, destination box, inlet.
        // Outlets and inlets are counted from 0.
        atom av[5];
        atom_setobj(av, p_);
        atom_setobj(av + 1, from);
        atom_setlong(av + 2, outlet);
        atom_setobj(av + 3, to);
        atom_setlong(av + 4, inlet);
        auto *c = static_cast<object *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
        EXPECT_NE(c, nullptr);
        return c;
    }

    static Rect rect(_jbox *b)
    {
        const _jrect r = b->b_patching_rect;
        return {r.x, r.y, r.width, r.height};
    }
    // The tolerance absorbs rounding in positions that come from a sum or a snap. The text in what
    // names the table row, without which a failure inside a loop would not show its case.
    static void expectRect(_jbox *b, Rect want, const std::string &what = "")
    {
        const Rect r = rect(b);
        EXPECT_NEAR(r.x, want.x, 1e-9) << what;
        EXPECT_NEAR(r.y, want.y, 1e-9) << what;
        EXPECT_NEAR(r.w, want.w, 1e-9) << what;
        EXPECT_NEAR(r.h, want.h, 1e-9) << what;
    }

    /* A drag of one box by the mouse, the box under the mouse. */
    void drag(_jbox *b, double dx, double dy)
    {
        // Names the box under the mouse before the gesture starts. The gesture is deliberately
        // left open on return, so that guides, badges and captions can be examined while they
        // exist; the caller ends it with endMoveBoxes(), or by locking the view. The distances
        // count from where the gesture began.
        pc()->updateMouseNearParameters(HITTEST_BOX, component(b), 0);
        atom a;
        atom_setobj(&a, b);
        pc()->beginMoveBoxes(1, &a, "Move", true);
        pc()->moveBoxes(dx, dy);
    }

    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    _jpatchercontroller *ctl_ = nullptr;
    int savedFade_ = 0;
};

/* ------------------------------------------------------------- moving */

TEST_F(PatcherMoveTest, AMoveInStepsIsOneUndoStepThatRestoresEveryRectangleAndBend)
{
    // Cord ab joins two boxes that move and ac leads to one that stays. Together they separate the
    // two rules for bends: a bend moves only when both ends of its cord do.
    _jbox *a = box(100, 100, 40, 20);
    _jbox *b = box(100, 200, 40, 20);
    _jbox *c = box(300, 100, 40, 20);
    object *ab = cord(a, 0, b, 0);
    const double bend[2] = {80, 160};
    // The count is in coordinates when setting, so 2 means one point. Reading it back below gives
    // the number of points, which is 1.
    ASSERT_EQ(jpatchline_setmidpoints(reinterpret_cast<_jpatchline *>(ab), 2, bend), 0);
    object *ac = cord(a, 0, c, 0);
    const double bend2[2] = {200, 150};
    ASSERT_EQ(jpatchline_setmidpoints(reinterpret_cast<_jpatchline *>(ac), 2, bend2), 0);
    // Building the scene may mark the patcher as changed. Clearing the flag here, and checking
    // that there is nothing to undo, makes the later results belong to the move alone.
    jpatcher_setdirty(p_, 0);
    ASSERT_EQ(jpatchercontroller_canundo(ctl_), 0);

    pc()->selectBox(&a->b_ob, true);
    pc()->selectBox(&b->b_ob, true);
    // Passing true starts a mouse gesture; the nudges further down pass false.
    pc()->beginMoveSelectedBoxes(true);
    EXPECT_TRUE(pc()->isMovingBoxes());
    for (double step : {3.0, 11.0, 20.0})
        pc()->moveBoxes(step, step / 2);
    pc()->endMoveBoxes();
    EXPECT_FALSE(pc()->isMovingBoxes());

    expectRect(a, {120, 110, 40, 20});
    expectRect(b, {120, 210, 40, 20});
    expectRect(c, {300, 100, 40, 20});
    double pts[2] = {};
    long n = 0;
    // The bend started at (80, 160) and the boxes moved by (20, 10), so it should be at (100,
    // 170). Had the three distances been added up, it would have gone 34 across.
    jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(ab), &n, pts);
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(pts[0], 100); // a cord between moved boxes follows
    EXPECT_DOUBLE_EQ(pts[1], 170);
    jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(ac), &n, pts);
    EXPECT_DOUBLE_EQ(pts[0], 200); // one to a box left behind does not
    EXPECT_EQ(jpatcher_getdirty(p_), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Move Boxes");
    // No start properties stay behind.
    EXPECT_FALSE(component(a)->getProperties().contains("start_x"));
    EXPECT_FALSE(component(a)->getProperties().contains("sizing_box"));

    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl_), 0); // it was one step
    expectRect(a, {100, 100, 40, 20});
    expectRect(b, {100, 200, 40, 20});
    // Bends have to come back in the same step as the rectangles; otherwise a single undo would
    // leave the cord bent away from its boxes.
    jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(ab), &n, pts);
    EXPECT_DOUBLE_EQ(pts[0], 80);
    EXPECT_DOUBLE_EQ(pts[1], 160);
    ASSERT_EQ(jpatchercontroller_redo(ctl_), 0);
    expectRect(a, {120, 110, 40, 20});
}

TEST_F(PatcherMoveTest, OneBoxIsAMoveOfABoxAndNothingSelectedMovesNothing)
{
    _jbox *a = box(100, 100, 40, 20);
    // With nothing selected no gesture begins, and the following moveBoxes() has to be harmless:
    // no box moves and no empty undo step is recorded.
    pc()->beginMoveSelectedBoxes(true);
    EXPECT_FALSE(pc()->isMovingBoxes());
    pc()->moveBoxes(10, 10);
    expectRect(a, {100, 100, 40, 20});
    EXPECT_EQ(jpatchercontroller_canundo(ctl_), 0);

    // A nudge is a whole gesture: one step, and the patcher is dirty.
    jpatcher_setdirty(p_, 0);
    pc()->selectBox(&a->b_ob, true);
    pc()->beginMoveSelectedBoxes(false);
    pc()->moveBoxes(1, 0);
    pc()->endMoveBoxes();
    // The step is named for the number of boxes moved, so one box gives the singular where the
    // test above expects "Move Boxes".
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Move Box");
    EXPECT_EQ(jpatcher_getdirty(p_), 1);
    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl_), 0);
    expectRect(a, {100, 100, 40, 20});
}

TEST_F(PatcherMoveTest, ShiftLocksTheAxisUntilTheMinorDistanceReachesTen)
{
    struct Case {
        double dx, dy;
        bool shift;
        double wantX, wantY;
    };
    // The shorter of the two distances is dropped while its size is below 10, whatever its sign:
    // (30, 8) becomes (30, 0) and (-30, -9.5) becomes (-30, 0). From 10 on both count, so (30, 12)
    // and the tie (10, 10) are kept whole.
    const Case cases[] = {
        {30, 8, true, 30, 0},   {30, 12, true, 30, 12}, {8, 30, true, 0, 30},
        {12, 30, true, 12, 30}, {30, 8, false, 30, 8},  {-30, -9.5, true, -30, 0},
        {10, 10, true, 10, 10},
    };
    _jbox *a = box(200, 200, 40, 20);
    for (const Case &c : cases) {
        // The keys must be down while moveBoxes() runs, which happens inside drag(). The object
        // lasts to the end of the row, and the next row sets its own.
        Modifiers m(c.shift ? juce::ModifierKeys::shiftModifier : 0);
        drag(a, c.dx, c.dy);
        pc()->endMoveBoxes();
        const std::string what = std::to_string(c.dx) + "," + std::to_string(c.dy);
        expectRect(a, {200 + c.wantX, 200 + c.wantY, 40, 20}, what);
        // Puts the box back at (200, 200) for the next row. The result is not checked here, but a
        // failed undo would shift every later row.
        jpatchercontroller_undo(ctl_);
    }
}

TEST_F(PatcherMoveTest, APresentationMoveSetsThePresentationRectangleAndBothAfterADuplicate)
{
    _jbox *a = box(100, 100, 40, 20);
    ASSERT_EQ(jbox_setpresentation(a, 1), 0);
    // The presentation rectangle is placed well away from the patching one, so a move applied to
    // the wrong rectangle, or to both, is plain from the numbers.
    jbox_setrect(a, S("presentation_rect"), 300, 300, 40, 20);
    object_attr_setlong(view_, S("presentation"), 1);
    // The plain row comes first and moves only the presentation rectangle, from (300, 300) to
    // (310, 305). With the duplicated mark the same distance is added to the patching rectangle
    // too, giving (110, 105).
    for (bool duplicated : {false, true}) {
        pc()->updateMouseNearParameters(HITTEST_BOX, component(a), 0);
        atom at;
        atom_setobj(&at, a);
        pc()->beginMoveBoxes(1, &at, "Move", true);
        // Set inside the gesture, after it has begun and before the first move.
        pc()->setMoveDuplicated(duplicated);
        pc()->moveBoxes(10, 5);
        pc()->endMoveBoxes();
        const _jrect pr = a->b_presentation_rect;
        EXPECT_DOUBLE_EQ(pr.x, 310);
        EXPECT_DOUBLE_EQ(pr.y, 305);
        expectRect(a, duplicated ? Rect{110, 105, 40, 20} : Rect{100, 100, 40, 20},
                   duplicated ? "duplicated" : "plain");
        // One undo has to restore both rectangles, even though the duplicated row changed two.
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        EXPECT_DOUBLE_EQ(a->b_presentation_rect.x, 300);
        expectRect(a, {100, 100, 40, 20});
    }
}

TEST_F(PatcherMoveTest, LockingTheViewEndsAMoveAsOneStep)
{
    _jbox *a = box(100, 100, 40, 20);
    drag(a, 15, 0);
    // Locking closes the gesture without an endMoveBoxes(). The transaction must be closed as
    // well, or later edits would be collected into the same undo step. The distance moved so far
    // is kept, not rolled back: the box stays at 115.
    object_attr_setlong(view_, S("locked"), 1);
    EXPECT_FALSE(pc()->isMovingBoxes());
    EXPECT_EQ(jpatchercontroller_insidetransaction(ctl_), 0);
    pc()->moveBoxes(40, 0); // a late drag event changes nothing
    expectRect(a, {115, 100, 40, 20});
    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    expectRect(a, {100, 100, 40, 20});
}

TEST_F(PatcherMoveTest, ABoxFreedDuringAMoveIsLeftOutOfTheRest)
{
    _jbox *a = box(100, 100, 40, 20);
    _jbox *b = box(200, 100, 40, 20);
    pc()->selectBox(&a->b_ob, true);
    pc()->selectBox(&b->b_ob, true);
    pc()->beginMoveSelectedBoxes(true);
    pc()->moveBoxes(5, 5);
    // The box is freed while it is selected and part of the gesture. The next move has to work
    // from boxes that still exist, so the list must have dropped it rather than hold a dangling
    // pointer.
    object_free(&b->b_ob);
    pc()->moveBoxes(10, 10);
    // A null array asks for one to be allocated. It then belongs to the caller, which frees it
    // with sysmem_freeptr().
    long n = 0;
    atom *boxes = nullptr;
    ASSERT_EQ(pc()->getCurrentBoxes(&n, &boxes), 0);
    EXPECT_EQ(n, 1);
    sysmem_freeptr(boxes);
    pc()->endMoveBoxes();
    expectRect(a, {110, 110, 40, 20});
    guitest::pump_pending();
}

// Covers the calling rules of getCurrentBoxes(): both pointers are required, an array supplied by
// the caller must be large enough, and a null array is replaced by an allocated one.
TEST_F(PatcherMoveTest, TheCurrentBoxesAreHandedOutOrRefused)
{
    _jbox *a = box(100, 100, 40, 20);
    _jbox *b = box(200, 100, 40, 20);
    atom av[2];
    atom_setobj(av, a);
    atom_setobj(av + 1, b);
    pc()->beginMoveBoxes(2, av, "Move", true);
    long n = 0;
    atom *boxes = nullptr;
    EXPECT_EQ(pc()->getCurrentBoxes(nullptr, &boxes), -1);
    EXPECT_EQ(pc()->getCurrentBoxes(&n, nullptr), -1);
    atom one[1];
    atom *small = one;
    // On the way in n is the room in the caller's array, on the way out the number of boxes. Room
    // for one is refused because two boxes are being moved.
    n = 1;
    EXPECT_EQ(pc()->getCurrentBoxes(&n, &small), -1); // too small
    n = 0;
    ASSERT_EQ(pc()->getCurrentBoxes(&n, &boxes), 0);
    ASSERT_EQ(n, 2);
    // Recorded from the last atom to the first.
    EXPECT_EQ(atom_getobj(boxes), b);
    EXPECT_EQ(atom_getobj(boxes + 1), a);
    sysmem_freeptr(boxes);
    pc()->endMoveBoxes();
}

/* ------------------------------------------------------------- sizing */

TEST_F(PatcherMoveTest, TheAspectRatioIsKeptForEachEdgeAndCornerOnBothSidesOfTheDiagonal)
{
    const _jrect start{10, 20, 40, 20}; // 2:1
    struct Case {
        SizingMode mode;
        Rect in;   // left, top, right, bottom as dragged
        Rect want; // left, top, right, bottom kept
    };
    // An edge drag sets one side and spreads the other evenly about the old centre: dragging the
    // right edge to 70 makes the width 60, so the height becomes 30 around y = 30, from 15 to 45.
    // A corner drag holds the opposite corner and follows the side that asks for the larger box:
    // 70 by 10 grows to 70 by 35, while 20 by 40 grows to 80 by 40.
    const Case cases[] = {
        {SIZING_RIGHT, {10, 20, 70, 40}, {10, 15, 70, 45}},
        {SIZING_LEFT, {0, 20, 50, 40}, {0, 17.5, 50, 42.5}},
        {SIZING_BOTTOM, {10, 20, 50, 50}, {0, 20, 60, 50}},
        {SIZING_TOP, {10, 10, 50, 40}, {0, 10, 60, 40}},
        {SIZING_BOTTOMRIGHT, {10, 20, 80, 30}, {10, 20, 80, 55}},  // width leads
        {SIZING_BOTTOMRIGHT, {10, 20, 30, 60}, {10, 20, 90, 60}},  // height leads
        {SIZING_TOPLEFT, {-20, 10, 50, 40}, {-20, 5, 50, 40}},
        {SIZING_TOPLEFT, {0, -20, 50, 40}, {-70, -20, 50, 40}},
        {SIZING_TOPRIGHT, {10, 10, 80, 40}, {10, 5, 80, 40}},
        {SIZING_TOPRIGHT, {10, -30, 60, 40}, {10, -30, 150, 40}},
        {SIZING_BOTTOMLEFT, {-20, 20, 50, 45}, {-20, 20, 50, 55}},
        {SIZING_BOTTOMLEFT, {0, 20, 50, 80}, {-70, 20, 50, 80}},
    };
    for (const Case &c : cases) {
        double l = c.in.x, t = c.in.y, r = c.in.w, b = c.in.h;
        // The four edges are passed by reference and adjusted in place; start supplies only the
        // shape to keep.
        constrainAspectRatio(c.mode, l, t, r, b, start);
        const std::string what = "mode " + std::to_string(int(c.mode));
        EXPECT_DOUBLE_EQ(l, c.want.x) << what;
        EXPECT_DOUBLE_EQ(t, c.want.y) << what;
        EXPECT_DOUBLE_EQ(r, c.want.w) << what;
        EXPECT_DOUBLE_EQ(b, c.want.h) << what;
        // Checks the ratio apart from the table, so a mistyped expected row cannot hide a wrong
        // result.
        EXPECT_DOUBLE_EQ((r - l) / (b - t), 2.0) << what;
    }
    // A start without width or height keeps what was dragged.
    for (const _jrect &flat : {_jrect{10, 20, 0, 20}, _jrect{10, 20, 40, 0}, _jrect{0, 0, 0, 0}})
        for (int mode = 0; mode < 8; mode++) {
            // A start of 0 by 20, 40 by 0 or 0 by 0 gives a ratio of zero, infinity or
            // not-a-number. Applying any of these would collapse the box or spread invalid
            // coordinates, so the four edges must come back exactly as they went in.
            double l = 1, t = 2, r = 3, b = 4;
            constrainAspectRatio(SizingMode(mode), l, t, r, b, flat);
            EXPECT_EQ(std::vector<double>({l, t, r, b}), std::vector<double>({1, 2, 3, 4}));
        }
}

TEST_F(PatcherMoveTest, ResizingIsOneUndoStepAndFollowsTheDraggedEdges)
{
    struct Case {
        SizingMode mode;
        double dx, dy;
        // These choose the rule for the height. With growy, widening 40 to 60 raises the height
        // from 20 to 30, and y goes from 100 to 95 so that the middle stays at 110. With growboth
        // the height follows the mouse, unless Shift asks for the ratio. With neither, the
        // vertical distance is ignored.
        bool growy, growboth, shift;
        Rect want;
    };
    // Start (100, 100, 40, 20).
    const Case cases[] = {
        {SIZING_RIGHT, 20, 5, false, true, false, {100, 100, 60, 20}},
        {SIZING_BOTTOMRIGHT, 20, 5, false, true, false, {100, 100, 60, 25}},
        {SIZING_TOPLEFT, 10, 5, false, true, false, {110, 105, 30, 15}},
        {SIZING_BOTTOM, 20, 5, false, true, false, {100, 100, 40, 25}},
        // horizontal-only boxes keep their height
        {SIZING_BOTTOMRIGHT, 20, 5, false, false, false, {100, 100, 60, 20}},
        // a proportional box grows evenly above and below
        {SIZING_RIGHT, 20, 0, true, false, false, {100, 95, 60, 30}},
        // Shift keeps the ratio of a box that grows both ways
        {SIZING_RIGHT, 20, 0, false, true, true, {100, 95, 60, 30}},
    };
    for (const Case &c : cases) {
        _jbox *a = box(100, 100, 40, 20);
        jpatcher_setdirty(p_, 0);
        // The growth flags are written straight into the box before the gesture begins, so the
        // sizing starts with them in force.
        a->b_growy = c.growy;
        a->b_growboth = c.growboth;
        Modifiers m(c.shift ? juce::ModifierKeys::shiftModifier : 0);
        pc()->selectBox(&a->b_ob, true);
        pc()->beginSizeSelectedBoxes(true, c.mode);
        EXPECT_TRUE(pc()->isSizingBoxes());
        EXPECT_EQ(pc()->getSizingMode(), c.mode);
        // Half the distance comes first, then all of it. The table expects only the second, which
        // shows that a size is worked out from the start and not from the previous step.
        pc()->sizeBoxes(c.dx / 2, c.dy / 2);
        pc()->sizeBoxes(c.dx, c.dy);
        pc()->endSizeBoxes();
        EXPECT_EQ(pc()->getSizingMode(), SIZING_NONE);
        const std::string what = "mode " + std::to_string(int(c.mode));
        expectRect(a, c.want, what);
        EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Resize Box") << what;
        EXPECT_EQ(jpatcher_getdirty(p_), 1) << what;
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        expectRect(a, {100, 100, 40, 20}, what);
        // Removes the box so that the next row's selection holds one box again and its step is
        // still called "Resize Box".
        object_free(&a->b_ob);
    }
}

TEST_F(PatcherMoveTest, ARefusedSizeStopsTheDraggedEdgeAndKeepsTheOppositeOne)
{
    // The boxes' least size is 10 by 10 once limits apply.
    struct Case {
        SizingMode mode;
        double dx, dy;
        Rect want;
    };
    // The edge opposite the dragged one must not move when the least size is reached. Pulling the
    // left edge 50 to the right would carry it to 150, past the right edge at 140; it stops at
    // 130, leaving a width of 10 with the right edge still at 140.
    const Case cases[] = {
        {SIZING_LEFT, 50, 0, {130, 100, 10, 40}},
        {SIZING_RIGHT, -50, 0, {100, 100, 10, 40}},
        {SIZING_TOP, 0, 50, {100, 130, 40, 10}},
        {SIZING_TOPLEFT, 50, 50, {130, 130, 10, 10}},
        {SIZING_BOTTOMRIGHT, -50, -50, {100, 100, 10, 10}},
    };
    for (const Case &c : cases) {
        _jbox *a = box(100, 100, 40, 40);
        a->b_growboth = 1;
        // Clears the flag that exempts a box from size limits. With the flag set, the least size
        // would not hold the dragged edge back.
        a->b_state &= ~JBOX_STATE_NOSIZELIMITS;
        atom at;
        atom_setobj(&at, a);
        pc()->beginSizeBoxes(1, &at, true, c.mode);
        pc()->sizeBoxes(c.dx, c.dy);
        pc()->endSizeBoxes();
        expectRect(a, c.want, "mode " + std::to_string(int(c.mode)));
        object_free(&a->b_ob);
    }
}

TEST_F(PatcherMoveTest, ABoxThatCannotGrowKeepsItsSizeAndAZeroSizeStartStaysFinite)
{
    _jbox *fixed = box(100, 100, 40, 20);
    fixed->b_nogrow = 1;
    _jbox *flat = box(200, 100, 0, 0);
    flat->b_growboth = 1;
    atom av[2];
    atom_setobj(av, fixed);
    atom_setobj(av + 1, flat);
    // Shift asks for the ratio to be kept, and the empty box has none. It therefore takes the
    // dragged size of 30 by 10 as it is.
    Modifiers m(juce::ModifierKeys::shiftModifier);
    pc()->beginSizeBoxes(2, av, true, SIZING_BOTTOMRIGHT);
    pc()->sizeBoxes(30, 10);
    pc()->endSizeBoxes();
    expectRect(fixed, {100, 100, 40, 20});
    const Rect r = rect(flat);
    // Tested ahead of the exact rectangle so that a division by the zero size is reported as such.
    for (double v : {r.x, r.y, r.w, r.h})
        EXPECT_TRUE(std::isfinite(v));
    expectRect(flat, {200, 100, 30, 10});
    // The step counts the boxes in the gesture, including the one whose size never changed.
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Resize Boxes");
}

TEST_F(PatcherMoveTest, ShiftScalesTheFontOnceRemembersItAndRestoresItWithoutShift)
{
    _jbox *t = make_box(p_, "kivtestmovetext", 100, 100, 80, 20);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->b_textfield, nullptr);
    // Sizes given to a patcher of file version 0 are converted, so a 12 would not stay 12. Version
    // 1 keeps the numbers comparable.
    p_->p_fileversion = 1;
    jbox_setfontsize(t, 12);
    ASSERT_DOUBLE_EQ(t->b_fontsize, 12);
    const Rect before = rect(t);
    atom at;
    atom_setobj(&at, t);
    pc()->beginSizeBoxes(1, &at, true, SIZING_RIGHT);
    {
        // The first step with Shift stores the original size on the component as start_fontsize.
        // Later steps need it both to scale from and to go back to.
        Modifiers m(juce::ModifierKeys::shiftModifier);
        pc()->sizeBoxes(80, 0);
        EXPECT_GT(t->b_fontsize, 12);
        EXPECT_TRUE(component(t)->getProperties().contains("start_fontsize"));
    }
    // The box is still wider than at the start, but without Shift the font goes back to exactly
    // 12. Letting go of the key in mid-drag therefore leaves no scaling behind.
    pc()->sizeBoxes(40, 0);
    EXPECT_DOUBLE_EQ(t->b_fontsize, 12); // restored without Shift
    {
        Modifiers m(juce::ModifierKeys::shiftModifier);
        pc()->sizeBoxes(80, 0);
        EXPECT_GT(t->b_fontsize, 12);
    }
    pc()->endSizeBoxes();
    // Kept before the undo, so that the redo can be compared with the very size the gesture ended
    // on.
    const double scaled = t->b_fontsize;
    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl_), 0);
    EXPECT_DOUBLE_EQ(t->b_fontsize, 12);
    expectRect(t, before);
    ASSERT_EQ(jpatchercontroller_redo(ctl_), 0);
    EXPECT_DOUBLE_EQ(t->b_fontsize, scaled);
}

// A new box takes its font size from the patcher until it is given one of
// its own: Shift-sizing it must give it the scaled size the text is drawn,
// laid out and saved in, and a drag of many small moves must end where one
// move to the same place (and the gesture's redo) does.
TEST_F(PatcherMoveTest, ShiftSizingABoxWithThePatchersFontScalesTheFontItShowsOnce)
{
    jnewobj_initclass();
    // A patcher of file version 0 converts every size it is given.
    struct Case {
        const char *what;
        long fileversion;
        int moves;
    };
    // Holds the result of the latest one-move row. Each twenty-move row is compared with it, so a
    // one-move row of the same file version must come directly before it in the list.
    double single = 0;
    for (const Case c : {Case{"one move", 1, 1}, Case{"twenty moves", 1, 20},
                         Case{"one move, version 0", 0, 1},
                         Case{"twenty moves, version 0", 0, 20}}) {
        SCOPED_TRACE(c.what);
        p_->p_fileversion = c.fileversion;
        _jbox *t = kivtest::box_from_json(
            p_, "newobj", R"("patching_rect": [100, 100, 80, 22], "text": "abc def")");
        ASSERT_NE(t, nullptr);
        guitest::pump_pending();
        jbox_firstpaint(t); // the text's height limits the box from now on
        // The box has no size of its own yet, so its b_fontsize field need not be what it shows.
        // The starting size is therefore read through jbox_get_fontsize().
        ASSERT_TRUE(object_attr_getinherited(&t->b_ob, S("fontsize")));
        const double before = jbox_get_fontsize(&t->b_ob);
        ASSERT_GE(before, 4);
        const Rect start = rect(t);
        const double heightBefore = start.h;
        atom at;
        atom_setobj(&at, t);
        pc()->beginSizeBoxes(1, &at, true, SIZING_RIGHT);
        {
            Modifiers m(juce::ModifierKeys::shiftModifier);
            // Twenty moves advance the edge by 4 each, to 84, 88 and so on up to 160. Each must
            // scale from the original size. Scaling the already scaled font again would multiply
            // 1.05 by 1.1 by 1.15 and onwards, far beyond the doubling that one move gives.
            for (int i = 1; i <= c.moves; i++)
                pc()->sizeBoxes(80.0 * i / c.moves, 0);
        }
        pc()->endSizeBoxes();
        const double after = jbox_get_fontsize(&t->b_ob);
        const Rect scaled = rect(t);
        // The width doubles from 80 to 160, so the font should come to about twice its size. The
        // bounds of 1.5 and 2.5 leave room for rounding while still ruling out an unscaled or a
        // twice scaled font.
        EXPECT_GT(after, before * 1.5) << "the size the box shows and saves";
        EXPECT_LT(after, before * 2.5);
        // After the gesture the box has its own size, so the field and the size shown must agree.
        EXPECT_DOUBLE_EQ(t->b_fontsize, after);
        EXPECT_GT(rect(t).h, heightBefore * 1.3) << "the text is laid out in the new size";
        if (c.moves == 1)
            single = after;
        else
            EXPECT_NEAR(after, single, single * 0.01);
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        EXPECT_DOUBLE_EQ(jbox_get_fontsize(&t->b_ob), before);
        // The height followed the text, so undo has to bring back the rectangle together with the
        // font.
        expectRect(t, start, "undone: the old size in the old rectangle");
        ASSERT_EQ(jpatchercontroller_redo(ctl_), 0);
        EXPECT_DOUBLE_EQ(jbox_get_fontsize(&t->b_ob), after);
        expectRect(t, scaled, "redone");
        object_free(&t->b_ob);
    }
}

/* -------------------------------------------------- drag-over badges */

TEST_F(PatcherMoveTest, BoxesThatWouldTakeTheMovedOnesShowABadgeUntilTheMoveEnds)
{
    // The taker covers 300 to 360 both ways. Moving the plain box by (210, 210) puts it at (310,
    // 310), inside the taker, while the third box stays clear for the second half.
    _jbox *taker = make_box(p_, "kivtestmoveaccept", 300, 300, 60, 60);
    _jbox *plain = box(100, 100, 40, 20);
    _jbox *other = box(100, 400, 40, 20);
    ASSERT_NE(taker, nullptr);

    // A plain box moved over a box that takes it: the badge is the moved
    // box's, with the taker as its target.
    drag(plain, 210, 210);
    // Badges are looked up by the box that shows them, not by the one that would take the drop.
    auto *badge =
        dynamic_cast<DragoverFeedbackBadgeComponent *>(pc()->getDragoverFeedbackBadge(&plain->b_ob));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getTarget(), &taker->b_ob);
    EXPECT_EQ(badge->getComponentID(), DragoverFeedbackBadgeComponent::idFor(&plain->b_ob));
    EXPECT_TRUE(pc()->getLayer(PatcherComponent::kEditingOverlayLayer)->holds(badge));
    const long asked = s_asked;
    EXPECT_GT(asked, 0);
    // A distance of 0 returns the box to its start, since distances are not added up. The badge
    // must vanish during the gesture and come back when the box returns, not just disappear at the
    // end.
    pc()->moveBoxes(0, 0); // off it again
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&plain->b_ob), nullptr);
    pc()->moveBoxes(210, 210);
    EXPECT_NE(pc()->getDragoverFeedbackBadge(&plain->b_ob), nullptr);
    pc()->endMoveBoxes();
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&plain->b_ob), nullptr);

    // The taker moved over a plain box: the plain box shows the badge.
    drag(taker, -200, 100);
    // The taker is now at (100, 400), on top of the third box. Here the box at rest shows the
    // badge, because the moved one is the taker.
    EXPECT_NE(pc()->getDragoverFeedbackBadge(&other->b_ob), nullptr);
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&taker->b_ob), nullptr);
    // The plain box still lies at (310, 310) from the first gesture, so this puts the taker back
    // over it. The check below therefore asks about the third box only.
    pc()->moveBoxes(0, 0);
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&other->b_ob), nullptr);
    pc()->moveBoxes(-200, 100);
    pc()->endMoveBoxes();
    EXPECT_EQ(pc()->getDragoverFeedbackBadge(&other->b_ob), nullptr);
    // Looks at the layer itself, which also catches a badge that is still drawn but no longer
    // found by its box.
    EXPECT_EQ(pc()->getLayer(PatcherComponent::kEditingOverlayLayer)->getNumItems(), 0);
}

/* ------------------------------------------------- the open rectangle */

TEST_F(PatcherMoveTest, TheOpenRectangleKeepsFiveUnitsAndDeviceModeSetsOnlyTheWidth)
{
    // Position first, then width and height. The values and distances are whole numbers, so the
    // results can be compared exactly.
    const double open[4] = {10, 20, 200, 150};
    ASSERT_EQ(object_attr_setdouble_array(&p_->p_ob, S("openrect"), 4, open), 0);
    object_attr_setfloat(&p_->p_ob, S("devicewidth"), 300);
    auto openrect = [&] {
        std::vector<double> r(4);
        object_attr_getdouble_array(&p_->p_ob, S("openrect"), 4, r.data());
        return r;
    };
    struct Case {
        bool right, bottom;
        double dx, dy;
        std::vector<double> want;
    };
    // A side that is not dragged ignores its distance: the first row leaves the height at 150
    // despite a dy of 40. The width would be 200 - 300 = -100 and is held at 5. A distance that is
    // not a number leaves the rectangle alone, yet the gesture still makes an undo step with the
    // usual name.
    const Case cases[] = {
        {true, false, -300, 40, {10, 20, 5, 150}},
        {false, true, 40, -300, {10, 20, 200, 5}},
        {true, true, 30, 40, {10, 20, 230, 190}},
        {true, false, std::nan(""), 0, {10, 20, 200, 150}},
    };
    for (const Case &c : cases) {
        pc()->beginSizeOpenRect(c.right, c.bottom, false);
        // A third of the distance goes first. If steps were added up, the third row would end 40
        // wider instead of 30.
        pc()->sizeOpenRect(c.dx / 3, c.dy / 3);
        pc()->sizeOpenRect(c.dx, c.dy);
        pc()->endSizeOpenRect();
        EXPECT_EQ(openrect(), c.want);
        EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Change Initial Window Position");
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        EXPECT_EQ(openrect(), std::vector<double>(open, open + 4));
    }

    // The last argument selects device mode, where the width dragged is devicewidth: 300 - 400
    // falls below the limit and becomes 5. The open rectangle must stay untouched, and the undo
    // step has its own name.
    pc()->beginSizeOpenRect(true, false, true);
    pc()->sizeOpenRect(50, 70);
    pc()->sizeOpenRect(-400, 70);
    pc()->endSizeOpenRect();
    EXPECT_DOUBLE_EQ(object_attr_getfloat(&p_->p_ob, S("devicewidth")), 5);
    EXPECT_EQ(openrect(), std::vector<double>(open, open + 4));
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl_), "Change Device Width");
    ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(&p_->p_ob, S("devicewidth")), 300);
}

TEST_F(PatcherMoveTest, AFilesNonFiniteOpenRectangleCountsAsZeroAndIsNotWrittenBack)
{
    // Each non-finite entry counts as 0 before the drag is applied. The width becomes 0 + 40, the
    // height 0 + 2 is raised to 5, and x is stored as 0. The valid 20 for y survives.
    const double bad[4] = {std::nan(""), 20, std::nan(""), INFINITY};
    ASSERT_EQ(object_attr_setdouble_array(&p_->p_ob, S("openrect"), 4, bad), 0);
    pc()->beginSizeOpenRect(true, true, false);
    pc()->sizeOpenRect(40, 2);
    pc()->endSizeOpenRect();
    double r[4] = {};
    object_attr_getdouble_array(&p_->p_ob, S("openrect"), 4, r);
    EXPECT_EQ(std::vector<double>(r, r + 4), std::vector<double>({0, 20, 40, 5}));
}

/* ----------------------------------------------------------- snapping */

TEST_F(PatcherMoveTest, ADragSnapsToEdgesCentresAndNearBoxesInOrderWithAGuide)
{
    snapping(false, true);
    // Each row drags to within 2 units of one alignment. At dx = 102 the left edge is at 202 and
    // is pulled to 200; at 111.5 the centre is at 231.5 and is pulled to 230. Beside a near box a
    // gap of 2 is kept: the box goes to 262 while the guide stands on the edge at 260.
    struct Case {
        const char *name;
        Rect start;      // the dragged box, 40 by 20 unless given
        double dx, dy;
        Rect want;
        bool vertical;   // a vertical guide at guideX
        double guideX;
        bool horizontal; // a horizontal guide at guideY
        double guideY;
    };
    // The target is (200, 50, 60, 20); a decoy's centre lines up with
    // the left-edge row, which must win.
    const Case cases[] = {
        {"left to left", {100, 200, 40, 20}, 102, 0, {200, 200, 40, 20}, true, 200, false, 0},
        {"left before a centre", {100, 200, 40, 20}, 101, 0, {200, 200, 40, 20}, true, 200,
         false, 0},
        {"centre to centre", {100, 200, 40, 20}, 111.5, 0, {210, 200, 40, 20}, true, 230, false,
         0},
        {"right to right", {100, 200, 40, 20}, 122, 0, {220, 200, 40, 20}, true, 260, false, 0},
        {"beside the right of a near box", {100, 200, 40, 20}, 163, -125, {262, 75, 40, 20},
         true, 260, false, 0},
        {"beside the left of a near box", {100, 200, 40, 20}, 59, -125, {158, 75, 40, 20}, true,
         200, false, 0},
        {"top to top", {100, 200, 40, 20}, 300, -148, {400, 50, 40, 20}, false, 0, true, 50},
        {"centre to centre, vertically", {100, 200, 40, 10}, 300, -143.5, {400, 55, 40, 10},
         false, 0, true, 60},
        {"bottom to bottom", {100, 200, 40, 10}, 300, -141, {400, 60, 40, 10}, false, 0, true,
         70},
        {"below a near box", {100, 200, 40, 20}, 101, -127, {200, 72, 40, 20}, true, 200, true,
         70},
        {"nothing near", {100, 200, 40, 20}, 5, 5, {105, 205, 40, 20}, false, 0, false, 0},
    };
    _jbox *target = box(200, 50, 60, 20);
    // In the second row the dragged box has its left edge at 201, one unit off the target, and its
    // centre at exactly 221. The left edge still wins, which shows that the order of the checks
    // counts and not the smaller distance.
    _jbox *decoy = box(191, 300, 60, 20); // its centre is 221
    for (const Case &c : cases) {
        _jbox *m = box(c.start.x, c.start.y, c.start.w, c.start.h);
        pc()->selectBox(&m->b_ob, true);
        drag(m, c.dx, c.dy);
        expectRect(m, c.want, c.name);
        // Guides exist only while the gesture is open, so they are fetched before endMoveBoxes().
        AlignmentGuideComponent *v = sizing()->getVerticalGuide();
        AlignmentGuideComponent *h = sizing()->getHorizontalGuide();
        EXPECT_EQ(v != nullptr, c.vertical) << c.name;
        EXPECT_EQ(h != nullptr, c.horizontal) << c.name;
        if (v && c.vertical) {
            EXPECT_DOUBLE_EQ(v->getStart().x, c.guideX) << c.name;
            // From the higher top to the lower bottom of the two boxes.
            const Rect t = c.guideX == 200 && c.want.y > 250 ? rect(decoy) : rect(target);
            // Which end of the guide is its start is not part of the rule, so the smaller and
            // larger coordinates are compared. In the first row the line runs from 50, the
            // target's top, to 220, the moved box's bottom.
            EXPECT_DOUBLE_EQ(std::min(v->getStart().y, v->getEnd().y), std::min(t.y, c.want.y))
                << c.name;
            EXPECT_DOUBLE_EQ(std::max(v->getStart().y, v->getEnd().y),
                             std::max(t.y + t.h, c.want.y + c.want.h))
                << c.name;
            EXPECT_TRUE(pc()->getLayer(PatcherComponent::kOverlayLayer)->holds(v));
        }
        if (h && c.horizontal) {
            EXPECT_DOUBLE_EQ(h->getStart().y, c.guideY) << c.name;
            // In every row with a horizontal guide the target has the leftmost edge, at 200. The
            // right end depends on the row: 440 for a box at 400, but 260 for the one below the
            // target, which ends at 240.
            EXPECT_DOUBLE_EQ(std::min(h->getStart().x, h->getEnd().x), 200) << c.name;
            EXPECT_DOUBLE_EQ(std::max(h->getStart().x, h->getEnd().x),
                             std::max(260.0, c.want.x + c.want.w))
                << c.name;
        }
        pc()->endMoveBoxes();
        EXPECT_EQ(sizing()->getVerticalGuide(), nullptr) << c.name;
        EXPECT_EQ(sizing()->getHorizontalGuide(), nullptr) << c.name;
        // The snapped position is part of the one step.
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        expectRect(m, c.start, c.name);
        pc()->deselectAll();
        // A box left behind would be a snapping target for the next row.
        object_free(&m->b_ob);
    }
}

TEST_F(PatcherMoveTest, AResizeSnapsOnlyTheEdgesItDrags)
{
    snapping(false, true);
    // Only the dragged edge is pulled. The right edge goes to 261 and back to 260, for a width of
    // 160; the left edge goes to 202 and back to 200 while the right one stays at 240. In the
    // corner row the height is expected to stay 20 despite the 3 units downwards.
    struct Case {
        const char *name;
        SizingMode mode;
        Rect start;
        double dx, dy;
        Rect want;
        double guideX;
    };
    // The target is (200, 50, 60, 20).
    const Case cases[] = {
        {"right edge to a right edge", SIZING_RIGHT, {100, 200, 40, 20}, 121, 0,
         {100, 200, 160, 20}, 260},
        {"left edge to a left edge", SIZING_LEFT, {100, 200, 140, 20}, 102, 0,
         {200, 200, 40, 20}, 200},
        {"bottom-right corner, right edge only across", SIZING_BOTTOMRIGHT, {100, 200, 40, 20},
         121, 3, {100, 200, 160, 20}, 260},
    };
    box(200, 50, 60, 20);
    for (const Case &c : cases) {
        _jbox *m = box(c.start.x, c.start.y, c.start.w, c.start.h);
        pc()->updateMouseNearParameters(HITTEST_BOX, component(m), 0);
        atom a;
        atom_setobj(&a, m);
        pc()->beginSizeBoxes(1, &a, true, c.mode);
        pc()->sizeBoxes(c.dx, c.dy);
        expectRect(m, c.want, c.name);
        AlignmentGuideComponent *v = sizing()->getVerticalGuide();
        // Fatal, because the guide is dereferenced on the next line.
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(v->getStart().x, c.guideX) << c.name;
        pc()->endSizeBoxes();
        EXPECT_EQ(sizing()->getVerticalGuide(), nullptr) << c.name;
        ASSERT_EQ(jpatchercontroller_undo(ctl_), 0);
        expectRect(m, c.start, c.name);
        object_free(&m->b_ob);
    }
}

TEST_F(PatcherMoveTest, TheGridTakesEachAxisNoTargetWasFoundFor)
{
    const double grid[2] = {10, 10};
    object_attr_setdouble_array(&p_->p_ob, S("gridsize"), 2, grid);
    // Each axis is settled on its own. In the third row x goes from 201 to the target's edge at
    // 200, while y finds no target and is rounded from 204 to 200 by the grid. The command
    // modifier reverses the setting: it stops snapping that is on, and turns on object snapping,
    // without the grid, when both are off.
    struct Case {
        const char *name;
        bool grid, objects;
        int modifiers;
        double dx, dy;
        Rect want;
    };
    // From (100, 200, 40, 20); a target at (200, 50, 60, 20).
    const Case cases[] = {
        {"grid only", true, false, 0, 7, 4, {110, 200, 40, 20}},
        {"grid with halves away from zero", true, false, 0, 5, 5, {110, 210, 40, 20}},
        {"object across, grid down", true, true, 0, 101, 4, {200, 200, 40, 20}},
        {"both off", false, false, 0, 101, 4, {201, 204, 40, 20}},
        {"Ctrl turns snapping off", true, true, juce::ModifierKeys::commandModifier, 101, 4,
         {201, 204, 40, 20}},
        {"Ctrl turns object snapping on", false, false, juce::ModifierKeys::commandModifier, 101,
         4, {200, 204, 40, 20}},
    };
    box(200, 50, 60, 20);
    for (const Case &c : cases) {
        snapping(c.grid, c.objects);
        // commandModifier is the Ctrl key on Windows and Linux and the Command key on macOS.
        Modifiers m(c.modifiers);
        _jbox *a = box(100, 200, 40, 20);
        pc()->selectBox(&a->b_ob, true);
        // Cleared for each row, so the check below sees only captions from this drag, whether or
        // not anything snapped.
        g_clue.clear();
        drag(a, c.dx, c.dy);
        expectRect(a, c.want, c.name);
        EXPECT_FALSE(g_clue.empty()) << c.name; // a caption either way
        pc()->endMoveBoxes();
        pc()->deselectAll();
        object_free(&a->b_ob);
    }
}

TEST_F(PatcherMoveTest, ANudgeShowsTheEdgeItMeetsWithoutBeingPulledAndTheGuideStaysAWhile)
{
    snapping(false, true);
    // A value other than the fixture's 0, so that getLastFadeTime() can show that the setting was
    // really passed on.
    PatcherComponent::s_boxfadetime = 200;
    box(200, 50, 60, 20);
    _jbox *a = box(199, 200, 40, 20);
    pc()->selectBox(&a->b_ob, true);
    // One unit off: a nudge snaps nothing (distance 0).
    pc()->beginMoveSelectedBoxes(false);
    // The left edge is at 199 and the target's at 200. A mouse drag would close this gap, but a
    // nudge must move exactly as far as it was told, and no guide appears for a near miss.
    pc()->moveBoxes(0, -1);
    pc()->endMoveBoxes();
    expectRect(a, {199, 199, 40, 20});
    EXPECT_EQ(sizing()->getVerticalGuide(), nullptr);
    // Meeting the edge exactly shows the guide.
    pc()->beginMoveSelectedBoxes(false);
    pc()->moveBoxes(1, 0);
    pc()->endMoveBoxes();
    expectRect(a, {200, 199, 40, 20});
    ASSERT_NE(sizing()->getVerticalGuide(), nullptr);
    // A nudge is over at once, so its guide would hardly be seen if it went at the end of the
    // gesture. A timer keeps it, and the next nudge has to stop that timer, or the old wait would
    // remove the new guide early.
    EXPECT_TRUE(sizing()->isTimerRunning());
    EXPECT_EQ(sizing()->getTimerInterval(), 950);
    // Nudging again restarts the wait.
    pc()->beginMoveSelectedBoxes(false);
    EXPECT_FALSE(sizing()->isTimerRunning());
    pc()->moveBoxes(0, 1);
    pc()->endMoveBoxes();
    ASSERT_NE(sizing()->getVerticalGuide(), nullptr);
    // Called directly instead of waiting for the interval, which keeps the test quick and
    // independent of the message loop.
    sizing()->timerCallback(); // the delay passed
    EXPECT_EQ(sizing()->getVerticalGuide(), nullptr);
    EXPECT_EQ(sizing()->getLastFadeTime(), 200);
    EXPECT_FALSE(sizing()->isTimerRunning());

    // A mouse gesture fades its guides at its end.
    drag(a, 1, 0);
    ASSERT_NE(sizing()->getVerticalGuide(), nullptr);
    pc()->endMoveBoxes();
    EXPECT_EQ(sizing()->getVerticalGuide(), nullptr);
    EXPECT_EQ(sizing()->getLastFadeTime(), 200);
    EXPECT_FALSE(sizing()->isTimerRunning());
}

TEST_F(PatcherMoveTest, ADragStraightensANearlyVerticalCordWithAnInsetGuide)
{
    snapping(false, true);
    _jbox *upper = box(100, 50, 40, 20);
    _jbox *lower = box(100, 150, 40, 20);
    object *c = cord(upper, 0, lower, 0);
    pc()->selectBox(&lower->b_ob, true);
    // The cord is vertical at first, and the drag puts its ends 2 apart. Snapping takes the 2
    // back, so the box stays at x = 100 but keeps its 5 units down.
    drag(lower, 2, 5); // the ends 2 apart horizontally
    double sx, sy, ex, ey;
    jpatchline_get_startpoint(c, &sx, &sy);
    jpatchline_get_endpoint(c, &ex, &ey);
    EXPECT_DOUBLE_EQ(sx, ex);
    expectRect(lower, {100, 155, 40, 20});
    AlignmentGuideComponent *g = sizing()->getVerticalGuide();
    ASSERT_NE(g, nullptr);
    // The guide is drawn beside the cord, 4 units to the right and 4 short of each end. A guide
    // for aligned box edges would instead span the two boxes from top to bottom.
    EXPECT_DOUBLE_EQ(g->getStart().x, sx + 4);
    EXPECT_DOUBLE_EQ(std::min(g->getStart().y, g->getEnd().y), sy + 4);
    EXPECT_DOUBLE_EQ(std::max(g->getStart().y, g->getEnd().y), ey - 4);
    pc()->endMoveBoxes();

    // Ends less than 14 apart: insets of (distance - 6) / 2, never below
    // 0.
    for (double top : {83.0, 79.0}) {
        // The box stays where the last gesture left it, so the distance is taken from its present
        // position to reach the wanted top.
        const double dy = top - rect(lower).y;
        drag(lower, 1, dy);
        jpatchline_get_startpoint(c, &sx, &sy);
        jpatchline_get_endpoint(c, &ex, &ey);
        EXPECT_DOUBLE_EQ(sx, ex);
        ASSERT_GT(ey, sy);
        // Confirms that the cord is short enough for the reduced inset. Were it longer, the
        // formula below would not be the rule under test.
        ASSERT_LT(ey - sy, 14);
        g = sizing()->getVerticalGuide();
        ASSERT_NE(g, nullptr) << dy;
        // A cord 10 long gets insets of 2, and one shorter than 6 gets none, so the two ends never
        // cross. At 14 the formula gives 4, the fixed inset of longer cords, so there is no jump
        // between the rules.
        const double inset = std::max(0.0, (ey - sy - 6) / 2);
        EXPECT_DOUBLE_EQ(std::min(g->getStart().y, g->getEnd().y), sy + inset) << dy;
        EXPECT_DOUBLE_EQ(std::max(g->getStart().y, g->getEnd().y), ey - inset) << dy;
        pc()->endMoveBoxes();
    }
}

TEST_F(PatcherMoveTest, ResizingByTheRightEdgeTurnsACordFromOutletKOfNVertical)
{
    snapping(false, true);
    _jbox *src = box(100, 50, 120, 20);
    src->b_bogus = 0;
    for (int i = 1; i < 4; i++)
        outlet_append(&src->b_ob, nullptr, nullptr);
    jbox_io(src);
    // The loop adds three outlets and four are expected, as the box already has one.
    ASSERT_EQ(jbox_numoutlets(src), 4);
    _jbox *dst = box(100, 150, 40, 20);
    object *c = cord(src, 2, dst, 0);
    double sx, sy, ex, ey;
    jpatchline_get_startpoint(c, &sx, &sy);
    jpatchline_get_endpoint(c, &ex, &ey);
    // Put the lower end 2 units right of outlet 2.
    jbox_setrect(dst, S("patching_rect"), 100 + (sx + 2 - ex), 150, 40, 20);
    jpatchline_get_endpoint(c, &ex, &ey);
    ASSERT_NEAR(ex - sx, 2, 1e-9);

    pc()->updateMouseNearParameters(HITTEST_BOX, component(src), 0);
    atom a;
    atom_setobj(&a, src);
    pc()->beginSizeBoxes(1, &a, true, SIZING_RIGHT);
    // No distance is dragged, so whatever the box gains comes from straightening the cord. Outlets
    // are spread over the width: of four, the one with index 2 moves by 2/3 of any widening. To
    // move it 2 units the box must grow by 3, to 123.
    pc()->sizeBoxes(0, 0);
    expectRect(src, {100, 50, 123, 20}); // 2 x (4 - 1) / 2
    jpatchline_get_startpoint(c, &sx, &sy);
    // The lower end was measured before the resize and its box has not moved, so the upper end
    // alone must have come to meet it.
    EXPECT_NEAR(sx, ex, 1e-9);
    pc()->endSizeBoxes();
}

/* ----------------------------------------------------------- captions */

TEST_F(PatcherMoveTest, CaptionsTakeTheirFormFromTheSystemFontsGlyphsAndClearAtTheEnd)
{
    _jbox *a = box(100, 100, 40, 20);
    _jbox *b = box(300, 100, 40, 20);
    a->b_growboth = 1;
    b->b_growboth = 1;
    struct Case {
        long native; // answers whether the system font has U+0394
        int boxes;
        std::string want;
    };
    // Distances and positions are cut to whole numbers, not rounded: 20.7 shows as 20. The escaped
    // bytes are U+0394 in UTF-8, and without that glyph a plain d stands in. A row that starts
    // with a colon lists only the part after the box's name.
    const Case cases[] = {
        {1, 1, "Move Object|\xce\x94x: 20 \xce\x94y: 10"},
        {1, 2, "Move Objects|\xce\x94x: 20 \xce\x94y: 10"},
        {0, 2, "Move Objects|dx: 20 dy: 10"},
        {0, 1, ": dx: 20 dy: 10, x: 120 y: 110"},
    };
    // The rendering setting is shared by the whole process and each row changes it, so it is put
    // back before the size rows.
    const long saved = jgraphics_getnativetextrendering();
    symbol *font = preferences_getsystemfontname();
    for (const Case &c : cases) {
        jgraphics_setnativetextrendering(c.native);
        if (!c.native && font && std::string(font->name) == "Arial")
            continue; // "Arial" always has the glyph
        pc()->selectBox(&a->b_ob, true);
        if (c.boxes == 2)
            pc()->selectBox(&b->b_ob, true);
        pc()->updateMouseNearParameters(HITTEST_BOX, component(a), 0);
        g_clue.clear();
        pc()->beginMoveSelectedBoxes(true);
        pc()->moveBoxes(10.7, 5.2);
        // The second move shows that the caption reports the distance from the start: 20, not the
        // 10 covered since the last step or a sum of 30.
        pc()->moveBoxes(20.7, 10.2);
        ASSERT_FALSE(g_clue.empty());
        const std::string last = g_clue.back();
        if (c.want[0] == ':') {
            EXPECT_EQ(last.rfind("Move Object|", 0), 0u) << last;
            EXPECT_NE(last.find(c.want), std::string::npos) << last;
        } else {
            EXPECT_EQ(last, c.want);
        }
        pc()->endMoveBoxes();
        // Ending the gesture writes an empty headline and text, which takes the caption away.
        EXPECT_EQ(g_clue.back(), "|");
        jpatchercontroller_undo(ctl_);
        pc()->deselectAll();
    }
    // A nudge writes no caption.
    pc()->selectBox(&a->b_ob, true);
    g_clue.clear();
    pc()->beginMoveSelectedBoxes(false);
    pc()->moveBoxes(1, 0);
    // Checked while the nudge is still open, so only what moveBoxes() and the start of the gesture
    // might have written is counted.
    EXPECT_TRUE(g_clue.empty());
    pc()->endMoveBoxes();

    // Sizes: two boxes, a box that grows both ways, a box that grows
    // across only.
    struct SizeCase {
        int boxes;
        bool growboth;
        std::string tail;
    };
    // A box that grows across only has no height distance in its caption, and its height is given
    // as the unchanged 20. With two boxes selected only the distances are shown, as no single size
    // would fit both.
    const SizeCase sizes[] = {
        {2, true, "Size Objects|\xce\x94w: 20 \xce\x94h: 10"},
        {1, true, ": \xce\x94w: 20 \xce\x94h: 10, w: 60 h: 30"},
        {1, false, ": \xce\x94w: 20, w: 60 h: 20"},
    };
    jgraphics_setnativetextrendering(saved);
    for (const SizeCase &c : sizes) {
        // The first box is reused for each row. The undo at the end of a row returns it to 40 by
        // 20, on which the expected sizes of 60 and 30 depend.
        a->b_growboth = c.growboth;
        pc()->deselectAll();
        pc()->selectBox(&a->b_ob, true);
        if (c.boxes == 2)
            pc()->selectBox(&b->b_ob, true);
        pc()->updateMouseNearParameters(HITTEST_BOX, component(a), 0);
        g_clue.clear();
        pc()->beginSizeSelectedBoxes(false, SIZING_BOTTOMRIGHT);
        pc()->sizeBoxes(20.9, 10.9);
        ASSERT_FALSE(g_clue.empty());
        const std::string last = g_clue.back();
        // For one box the text before the tail is not in the table, so only the headline and the
        // ending are compared. The length test comes first because subtracting a longer tail from
        // an unsigned size would wrap round.
        if (c.boxes == 2)
            EXPECT_EQ(last, c.tail);
        else
            EXPECT_TRUE(last.rfind("Size Object|", 0) == 0 &&
                        last.size() >= c.tail.size() &&
                        last.compare(last.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
                << last;
        pc()->endSizeBoxes();
        jpatchercontroller_undo(ctl_);
    }
}

} // namespace
