// A cord in a view: its component's hit square and search, the longest
// segment the badge sits on, how the badge looks for each state of cord,
// view and tracing, the dot of a breakpoint, and under a display the cord
// painted between two boxes of a loaded patcher (read back from the
// screen) with its hover shadow.
#include <gtest/gtest.h>

#include "kiv.h"
#include "box/box.h"
#include "box/jpatchline.h"
#include "files/loader.h"
#include "graphics/jgraphics.h"
#include "kernel/msgdebug.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "platform/spawn.h"
#include "support/canvas_items.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/patchlinecomponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// ---- a cord the tests shape: bounds, points, hit answers, state ----

struct FakeCord {
    // Has to stay the first member: the tests hand &f->ob around as the cord object, and the
    // method functions get the same address back as a FakeCord.
    object ob;
    _jrect bounds;
    // Flat x, y pairs, so {0, 0, 10, 0} is one segment. Held by pointer because the struct is
    // allocated as a kernel object, without C++ constructors; fake() makes both vectors and
    // fake_free() deletes them.
    std::vector<double> *points; // "allpoints"
    // A segment index counted from 0, or -1 for a miss.
    long answer;                 // what "hittest" answers
    // Tests set this back to 0 before a query to see whether the cord was asked at all.
    int hits;                    // "hittest" calls
    _jrect asked;                // the last rectangle asked about
    char disabled;
    char hidden;
    // Not owned: the watchpoint is an object of its own in the fixture's list, so fake_free()
    // leaves it alone.
    object *wiretap;
    std::vector<std::string> *paints; // "paint" calls: "<selected> <over> <context>"
};

kiv_err fake_getbounds(FakeCord *c, _jrect *r)
{
    *r = c->bounds;
    return 0;
}

// Stands in for a real cord's hit test. The arguments are x, y, width and height in canvas units,
// and the answer goes back through rv, so the return value is left to report success or failure.
kiv_err fake_hittest(FakeCord *c, symbol *, long ac, atom *av, atom *rv)
{
    if (ac < 4)
        return -1;
    // Counted after the argument check, so a call with fewer than four atoms leaves both the count
    // and the recorded rectangle as they were.
    c->hits++;
    c->asked = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                atom_getfloat(av + 3)};
    atom_setlong(rv, c->answer);
    return 0;
}

// Getter behind the "allpoints" attribute. It hands out a fresh copy of the points as float atoms,
// so a test can change the vector between two reads.
kiv_err fake_allpoints(FakeCord *c, object *, long *ac, atom **av)
{
    char alloc = 0;
    const long n = static_cast<long>(c->points->size());
    // Asks for at least one atom, so that a cord without points does not request an empty array.
    // The count is set to n afterwards, so that cord still reports 0 values.
    if (atom_alloc_array(std::max(n, 1L), ac, av, &alloc) != 0)
        return -1;
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, (*c->points)[size_t(i)]);
    *ac = n;
    return 0;
}

// Writes one row for a paint call, such as "1 0 context" for a selected cord without hover. The
// context is looked up during the call because the view is expected to hold one just while it
// paints.
void fake_paint(FakeCord *c, object *view, long selected, long over)
{
    c->paints->push_back(std::to_string(selected) + " " + std::to_string(over) + " " +
                         (patcherview_get_jgraphics(view) ? "context" : "none"));
}

// Given to class_new as the free method, so it runs when TearDown frees the object. The struct
// gets no C++ destructor call, hence the deletes by hand.
void fake_free(FakeCord *c)
{
    delete c->points;
    delete c->paints;
}

struct FakeWiretap {
    object ob;
    // The number the badge shows as its label when the cord is not disabled.
    atom_long id;
    // Bit 1 and bit 2 may be combined. The badge tests expect a different look for 0, 1, 2 and 3.
    atom_long flags;
    const char *lastmessage; // null: none yet
};

// Getter behind "lastmessage". With a text set it answers two atoms, the symbol and the number 3,
// so "hello" is displayed as "hello 3".
kiv_err fake_lastmessage(FakeWiretap *w, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (!w->lastmessage) {
        *ac = 0;
        // No message yet counts as success with zero atoms, not as an error; the display then
        // shows an empty text.
        return 0;
    }
    if (atom_alloc_array(2, ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, gensym(w->lastmessage));
    atom_setlong(*av + 1, 3);
    *ac = 2;
    return 0;
}

// Registers both fake classes under "nobox", the namespace in which fake() and wiretap() look them
// up. SetUp runs for each test but the classes last as long as the process, so the static flag
// makes later calls return at once.
void register_fakes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Plain fields of the two classes.
    struct Field {
        kivclass *cls;
        const char *name, *type;
        long offset;
    };
    kivclass *c = class_new("kivtestfakecord", nullptr, kivtest::M(fake_free), sizeof(FakeCord),
                            nullptr, 0);
    kivclass *w = class_new("kivtestfakewiretap", nullptr, nullptr, sizeof(FakeWiretap),
                            nullptr, 0);
    // The attributes point straight at struct members by offset. A test can therefore write
    // f->disabled = 1 and the component reads that value the next time it looks, though nothing
    // tells it of the change.
    const Field fields[] = {{c, "disabled", "char", offsetof(FakeCord, disabled)},
                            {c, "hidden", "char", offsetof(FakeCord, hidden)},
                            {c, "wiretap", "object", offsetof(FakeCord, wiretap)},
                            {w, "id", "long", offsetof(FakeWiretap, id)},
                            {w, "flags", "long", offsetof(FakeWiretap, flags)}};
    // No getter and no setter function is given, which leaves the plain read and write at the
    // offset.
    for (const Field &f : fields)
        class_addattr(f.cls, attr_offset_new(f.name, S(f.type), 0, nullptr, nullptr, f.offset));
    // The A_CANT methods are called with typed C arguments, which must match the function
    // signatures above exactly; "hittest" takes atoms and returns its result in one.
    class_addmethod(c, kivtest::M(fake_getbounds), "getbounds", A_CANT, 0);
    class_addmethod(c, kivtest::M(fake_hittest), "hittest", A_GIMMEBACK, 0);
    class_addmethod(c, kivtest::M(fake_paint), "paint", A_CANT, 0);
    // These two are computed by a getter instead of read at an offset, because their length varies
    // from call to call.
    class_addattr(c, attribute_new("allpoints", S("float64"), 0, kivtest::M(fake_allpoints),
                                   nullptr));
    class_addattr(w, attribute_new("lastmessage", S("atom"), 0, kivtest::M(fake_lastmessage),
                                   nullptr));
    class_register(S("nobox"), c);
    class_register(S("nobox"), w);
}

class PatchlineComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        // The view and box classes have to be registered before the patcher, view and boxes below
        // are made from them.
        kivtest::register_patcher_test_views();
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        register_fakes();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        view_ = kivtest::recording_view_new(p_, "v");
        pc_ = std::make_unique<PatcherComponent>(&p_->p_ob, &view_->ob);
        pc_->setSize(400, 300);
        pc_->setVisible(true);
    }

    void TearDown() override
    {
        // The animation tests install a clock that captures the fixture. It must be gone before
        // the fixture is, or a later tick would call into a destroyed object.
        PatchlineMessageAnimation::setClock(nullptr);
        // A global that the badge tests switch on; put back so that the next test starts without
        // tracing.
        g_kiv_trace = 0;
        // The components hold plain pointers to the cords, so they go first. The pump then runs
        // deletions that were put off, and after that the cords, the view and the patcher are
        // freed in this order.
        pc_.reset();
        guitest::pump_pending();
        for (object *o : objects_)
            object_free(o);
        // View and patcher may still be null here, when an assertion ended SetUp early.
        if (view_)
            object_free(&view_->ob);
        if (p_)
            object_free(&p_->p_ob);
    }

    // Makes a cord with the given bounds and points and leaves its freeing to TearDown. The
    // members not set here (disabled, hidden, wiretap, hits) are expected to be zero after
    // object_alloc: a new fake has to count as neither watched nor disabled.
    FakeCord *fake(_jrect bounds, std::vector<double> points = {})
    {
        auto *c = reinterpret_cast<FakeCord *>(
            object_alloc(class_findbyname(S("nobox"), S("kivtestfakecord"))));
        c->bounds = bounds;
        c->points = new std::vector<double>(std::move(points));
        c->paints = new std::vector<std::string>;
        // A miss by default, so a test that wants a hit has to say which segment.
        c->answer = -1;
        objects_.push_back(&c->ob);
        return c;
    }

    // Makes a watchpoint that is not tied to a cord yet; the test does that by setting f->wiretap
    // and calling updateBadge().
    FakeWiretap *wiretap(long id, long flags)
    {
        auto *w = reinterpret_cast<FakeWiretap *>(
            object_alloc(class_findbyname(S("nobox"), S("kivtestfakewiretap"))));
        w->id = id;
        w->flags = flags;
        objects_.push_back(&w->ob);
        return w;
    }

    // Makes the component for a cord and files it under that cord in the patcher component, as
    // selection, search and removal look it up by the cord. The tests do not delete it themselves.
    PatchlineComponent *component(object *cord)
    {
        auto *c = new PatchlineComponent(pc_.get(), cord);
        pc_->addCordComponent(cord, c);
        c->setVisible(true);
        return c;
    }

    // A real cord between two canvas boxes (the second below the first).
    _jpatchline *cord(double x1, double y1, double x2, double y2)
    {
        // One inlet and one outlet, so index 0 is the valid port at both ends.
        const std::string ports = R"("numinlets": 1, "numoutlets": 1)";
        _jbox *a = kivtest::canvas_box(p_, x1, y1, 40, 20, ports);
        _jbox *b = kivtest::canvas_box(p_, x2, y2, 40, 20, ports);
        atom av[5];
        // The constructor's arguments in order: patcher, source box, outlet, destination box,
        // inlet.
        atom_setobj(av, p_);
        atom_setobj(av + 1, a);
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, b);
        atom_setlong(av + 4, 0);
        // The cord is not put into objects_ here. A test either adds it at its end or frees it
        // itself, and must not do both.
        return static_cast<_jpatchline *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
    }

    _jpatcher *p_ = nullptr;
    kivtest::RecordingView *view_ = nullptr;
    std::unique_ptr<PatcherComponent> pc_;
    // Freed by TearDown after the components. An object that a test frees itself must stay out of
    // this list.
    std::vector<object *> objects_;
};

/* ------------------------------------------------------------ hit tests */

TEST_F(PatchlineComponentTest, TheHitSquareIsThreeAndAHalfPixelsTimesZoomRoundedHalfToEven)
{
    FakeCord *f = fake({0, 0, 400, 400});
    f->answer = 2;
    PatchlineComponent *c = component(&f->ob);
    // The side is 3.5 * zoom, rounded, and at least 1. Zoom 1 gives 3.5 and so 4, but zoom 3 gives
    // 10.5 and so 10, not 11: an exact half goes to the even neighbour. Zoom 0.25 gives 0.875 and
    // so 1.
    const struct {
        double zoom;
        int side;
    } cases[] = {{1, 4}, {0.25, 1}, {0.5, 2}, {2, 7}, {3, 10}, {4, 14}};
    for (const auto &k : cases) {
        pc_->ZoomTo(k.zoom, false, 0, 0);
        // A value the cord would not answer, so the check below shows that the segment was really
        // written.
        long segment = -5;
        f->hits = 0;
        ASSERT_TRUE(c->hitTest(40, 60, &segment)) << k.zoom;
        EXPECT_EQ(segment, 2);
        // Exactly one question per hit test; the fake's record of the last rectangle would hide an
        // earlier one.
        ASSERT_EQ(f->hits, 1) << k.zoom;
        // The square, back in pixels, centred on the point (half the side
        // rounded toward zero before it).
        EXPECT_EQ(std::lround(f->asked.width * k.zoom), k.side) << k.zoom;
        EXPECT_EQ(std::lround(f->asked.height * k.zoom), k.side) << k.zoom;
        double px, py;
        pc_->componentPositionToCanvas(c, 40, 60, px, py);
        // Whole-number division on purpose: at zoom 2 the side is 7 and the square starts 3 pixels
        // before the point, leaving 4 after it. The tolerance covers the trip through canvas units
        // and back.
        EXPECT_NEAR((px - f->asked.x) * k.zoom, k.side / 2, 1e-6) << k.zoom;
    }
    // The side at zoom 0.2 as the rule gives it: 0.7 pixels, at least 1.
    pc_->ZoomTo(0.25, false, 0, 0);
    f->answer = -1;
    // Starts at 9 to show that a miss also writes the segment, as -1.
    long segment = 9;
    EXPECT_FALSE(c->hitTest(10, 10, &segment)) << "the cord says -1";
    EXPECT_EQ(segment, -1);
}

TEST_F(PatchlineComponentTest, ARectangleEnclosingTheCordHitsWithoutAskingIt)
{
    FakeCord *f = fake({100, 100, 50, 30});
    // Segment 0 is a valid hit, so the partial case also checks that the answer is not taken for
    // "false".
    f->answer = 0;
    PatchlineComponent *c = component(&f->ob);
    const juce::Rectangle<int> b = c->getBoundsInWorld();
    // Just a partial overlap leaves the question open and goes to the cord. A rectangle that
    // encloses the bounds is a hit and one that lies clear of them a miss, both decided from the
    // rectangles alone.
    const struct {
        const char *name;
        juce::Rectangle<int> rect;
        bool hit;
        int asks;
    } cases[] = {
        {"enclosing", b.expanded(5), true, 0},
        {"exactly the bounds", b, true, 0},
        {"missing it", b.translated(200, 0), false, 0},
        {"touching a part", b.withWidth(10), true, 1},
    };
    for (const auto &k : cases) {
        f->hits = 0;
        // 77 must survive when the cord is not asked: there is no segment to report then.
        long segment = 77;
        EXPECT_EQ(c->intersects(k.rect, &segment), k.hit) << k.name;
        EXPECT_EQ(f->hits, k.asks) << k.name;
        EXPECT_EQ(segment, k.asks ? 0 : 77) << k.name << ": the segment only from the cord";
    }
}

TEST_F(PatchlineComponentTest, AMouseSearchPrefersSelectedCordsAndSkipsHiddenOnes)
{
    // Three cords on the same spot that all answer a hit, so the result depends on the search
    // order and on visibility alone.
    FakeCord *a = fake({0, 0, 100, 100}), *b = fake({0, 0, 100, 100}), *h = fake({0, 0, 100, 100});
    for (FakeCord *f : {a, b, h})
        f->answer = 0;
    PatchlineComponent *ca = component(&a->ob), *cb = component(&b->ob), *ch = component(&h->ob);
    const juce::Point<int> at = ca->getBoundsInWorld().getCentre();
    EXPECT_EQ(patchline_at(*pc_, at, nullptr), ca) << "creation order";
    // b was created after a, so it can come first here just because it is selected.
    pc_->selectLine(&b->ob, true);
    EXPECT_EQ(patchline_at(*pc_, at, nullptr), cb) << "the selected first";
    pc_->deselectAll();
    // With a and b hidden, the search has to pass over both to reach h.
    ca->setVisible(false);
    cb->setVisible(false);
    long segment = -1;
    EXPECT_EQ(patchline_at(*pc_, at, &segment), ch);
    EXPECT_EQ(segment, 0);
    ch->setVisible(false);
    EXPECT_EQ(patchline_at(*pc_, at, nullptr), nullptr);
    // A cord that moved is found where it went, and no longer where it was.
    ch->setVisible(true);
    h->bounds = {300, 300, 50, 50};
    // Changing the fake's bounds tells nobody; this call makes the component read them again and
    // move, which the search then has to follow.
    ch->updateComponentBounds();
    EXPECT_EQ(patchline_at(*pc_, at, nullptr), nullptr);
    const juce::Point<int> there = ch->getBoundsInWorld().getCentre();
    EXPECT_EQ(patchline_at(*pc_, there, nullptr), ch);
    // Nor is a cord whose component went.
    pc_->freeCordComponent(&h->ob);
    guitest::pump_pending();
    EXPECT_EQ(patchline_at(*pc_, there, nullptr), nullptr);
}

/* ------------------------------------------------------------- paint */

TEST_F(PatchlineComponentTest, PaintHandsTheCordItsSelectionAndHoverWithAContextOnTheView)
{
    FakeCord *f = fake({10, 10, 40, 40});
    PatchlineComponent *c = component(&f->ob);
    const struct {
        bool selected, over;
        const char *row;
    } cases[] = {{false, false, "0 0 context"},
                 {true, false, "1 0 context"},
                 {false, true, "0 1 context"},
                 {true, true, "1 1 context"}};
    for (const auto &k : cases) {
        f->paints->clear();
        pc_->selectLine(&f->ob, k.selected);
        c->setMouseIsOver(k.over);
        // A snapshot runs the component's paint at once, without a window or a display.
        c->createComponentSnapshot(c->getLocalBounds(), false, 1.0f);
        EXPECT_EQ(*f->paints, std::vector<std::string>{k.row});
        EXPECT_EQ(patcherview_get_jgraphics(&view_->ob), nullptr) << "cleared after";
    }
    // A detached component paints nothing and reads no cord.
    f->paints->clear();
    // The fake is still alive after this, so a paint that wrongly reached it would show up as a
    // row.
    c->detach();
    EXPECT_EQ(c->getObject(), nullptr);
    c->createComponentSnapshot(c->getLocalBounds(), false, 1.0f);
    EXPECT_TRUE(f->paints->empty());
}

TEST_F(PatchlineComponentTest, AWatchpointsMessageReachesItsDisplayOnlyWithABadgeAndAText)
{
    FakeCord *f = fake({10, 10, 40, 40}, {10, 10, 50, 50});
    PatchlineComponent *c = component(&f->ob);
    c->watchpointGotMessage();
    EXPECT_EQ(c->getWatchpointDisplay(), nullptr) << "no badge, no display";
    FakeWiretap *w = wiretap(2, 1);
    f->wiretap = &w->ob;
    // Needed because the field was written directly; without it the component has no badge and the
    // message would be dropped as above.
    c->updateBadge();
    c->watchpointGotMessage();
    ASSERT_NE(c->getWatchpointDisplay(), nullptr);
    EXPECT_EQ(c->getWatchpointDisplay()->getText(), "") << "nothing seen yet";
    w->lastmessage = "hello";
    c->watchpointGotMessage();
    // The symbol and the number from fake_lastmessage(), joined with a space.
    EXPECT_EQ(c->getWatchpointDisplay()->getText(), "hello 3");
}

/* ---------------------------------------------------- longest segment */

TEST_F(PatchlineComponentTest, TheLongestSegmentIsTheFirstOfEqualOnesAndTheBadgeSitsOnIt)
{
    const struct {
        const char *name;
        std::vector<double> points;
        // Start x, start y, end x, end y of the expected segment; all zero when the points do not
        // make up a segment.
        std::array<double, 4> want;
    } cases[] = {
        {"no points", {}, {0, 0, 0, 0}},
        {"one point", {5, 5}, {0, 0, 0, 0}},
        {"one segment", {0, 0, 10, 0}, {0, 0, 10, 0}},
        {"a tie goes to the first", {0, 0, 10, 0, 10, 10}, {0, 0, 10, 0}},
        {"the long middle", {0, 0, 3, 0, 3, 20, 5, 20}, {3, 0, 3, 20}},
        {"the last", {0, 0, 0, 1, 30, 1}, {0, 1, 30, 1}},
    };
    for (const auto &k : cases) {
        FakeCord *f = fake({0, 0, 40, 40}, k.points);
        // Set before the component is made, which then has its badge from the start, without a
        // call to updateBadge().
        f->disabled = 1; // a badge
        PatchlineComponent *c = component(&f->ob);
        std::array<double, 4> got;
        c->getLongestSegmentCanvasRelative(got[0], got[1], got[2], got[3]);
        EXPECT_EQ(got, k.want) << k.name;
        ASSERT_NE(c->getBadge(), nullptr) << k.name;
        double x, y, w, h;
        c->getBadge()->getBoundsCanvasRelative(x, y, w, h);
        // The badge's origin lies 8 units left of and above the middle of the segment. For the
        // long middle from (3, 0) to (3, 20) that is (-5, 2); without a segment it is (-8, -8).
        EXPECT_EQ(x, (k.want[0] + k.want[2]) / 2 - 8) << k.name;
        EXPECT_EQ(y, (k.want[1] + k.want[3]) / 2 - 8) << k.name;
        EXPECT_EQ(w, 18);
        EXPECT_EQ(h, 18);
    }
}

/* -------------------------------------------------------------- badge */

TEST_F(PatchlineComponentTest, ABadgeExistsWhileTheCordIsWatchedOrDisabledInTheOverlayLayer)
{
    FakeCord *f = fake({10, 10, 40, 40}, {10, 10, 50, 50});
    PatchlineComponent *c = component(&f->ob);
    PatcherLayerComponent *overlay = pc_->getLayer(PatcherComponent::kOverlayLayer);
    EXPECT_EQ(c->getBadge(), nullptr);
    f->disabled = 1;
    c->updateBadge();
    ASSERT_NE(c->getBadge(), nullptr);
    EXPECT_TRUE(overlay->holds(c->getBadge()));
    EXPECT_TRUE(c->getBadge()->isVisible());
    // Both fields change before the single update, so the cord has a reason for its badge at each
    // update and must keep it.
    f->disabled = 0;
    f->wiretap = &wiretap(4, 1)->ob;
    c->updateBadge();
    ASSERT_NE(c->getBadge(), nullptr) << "kept for the watchpoint";
    f->wiretap = nullptr;
    c->updateBadge();
    EXPECT_EQ(c->getBadge(), nullptr);
    // The badge has to leave the layer too, not just the component's own pointer.
    EXPECT_EQ(overlay->getNumItems(), 0);
    // Clicks reach a badge only while the view is unlocked.
    f->disabled = 1;
    c->updateBadge();
    EXPECT_TRUE(c->getBadge()->hitTest(3, 3));
    // Unlocked, the pointer over the badge is over the cord, and a press
    // selects this cord alone.
    FakeCord *other = fake({200, 200, 20, 20});
    component(&other->ob);
    // Another cord is selected first, to show that the press replaces the selection and does not
    // add to it.
    pc_->selectLine(&other->ob, true);
    PatchlineBadgeComponent *b = c->getBadge();
    // The handlers are called directly with made-up events, so no real pointer is involved.
    b->mouseEnter(guitest::mouse_event(*b, {3, 3}));
    EXPECT_TRUE(c->getMouseIsOver());
    b->mouseDown(guitest::mouse_event(*b, {3, 3}));
    EXPECT_EQ(pc_->getSelectedLines(), std::vector<object *>{&f->ob});
    b->mouseExit(guitest::mouse_event(*b, {30, 30}));
    EXPECT_FALSE(c->getMouseIsOver());
    // Locked, clicks pass through it.
    view_->locked = 1;
    // The lock is read at the time of the click: no updateBadge() comes between the change and
    // this check.
    EXPECT_FALSE(c->getBadge()->hitTest(3, 3));
}

TEST_F(PatchlineComponentTest, TheBadgeLooksFollowTracingLockDisabledFlagsAndHidden)
{
    const juce::Colour monitor(234, 161, 88), brk(221, 70, 82), off(204, 219, 204);
    // Walks through all 64 combinations of the four switches and the two low flag bits, and works
    // out each expected look from the rules below.
    for (int tracing = 0; tracing < 2; tracing++)
        for (int locked = 0; locked < 2; locked++)
            for (int disabled = 0; disabled < 2; disabled++)
                for (int hidden = 0; hidden < 2; hidden++)
                    for (long flags = 0; flags < 4; flags++) {
                        BadgeState s;
                        s.tracing = tracing;
                        s.locked = locked;
                        s.disabled = disabled;
                        s.hidden = hidden;
                        s.watchpoint = true;
                        s.id = 7;
                        // The expectations use the bare flags, so the extra bit must change
                        // neither the disc nor the inner mark nor the text colour.
                        s.flags = flags | 8; // a bit from a file, not drawn
                        const BadgeLook look = badge_look(s);
                        const std::string name = "tracing " + std::to_string(tracing) +
                                                 " locked " + std::to_string(locked) +
                                                 " disabled " + std::to_string(disabled) +
                                                 " hidden " + std::to_string(hidden) +
                                                 " flags " + std::to_string(flags);
                        // Unlocked, a badge is drawn whatever else holds. Locked, it must not be
                        // hidden and needs tracing or a disabled cord. A locked, disabled, visible
                        // cord without tracing is thus drawn, at alpha 0.4.
                        const bool drawn = !locked || (!hidden && (tracing || disabled));
                        ASSERT_EQ(look.drawn, drawn) << name;
                        if (!drawn)
                            continue;
                        EXPECT_FLOAT_EQ(look.alpha, tracing ? 1.0f : 0.4f) << name;
                        // Disabled wins over the watchpoint: the label is "x" and not the id.
                        EXPECT_EQ(look.label, disabled ? "x" : "7") << name;
                        EXPECT_EQ(look.labelHeight, 14.0f) << name;
                        // Disabled also wins over the flags. Flags 3 has the same disc as flags 1
                        // and is told apart by the inner mark checked below.
                        const juce::Colour disc = disabled     ? brk
                                                  : flags == 3 ? monitor
                                                  : flags == 2 ? brk
                                                  : flags == 1 ? monitor
                                                               : off;
                        EXPECT_EQ(look.disc, disc) << name;
                        EXPECT_EQ(look.inner, !disabled && flags == 3) << name;
                        EXPECT_EQ(look.text, (flags || disabled) ? juce::Colours::white
                                                                 : juce::Colour(85, 85, 85))
                            << name;
                    }
    // Label sizes: one character 14 units, more 12; no watchpoint id, no
    // label.
    BadgeState s;
    s.watchpoint = true;
    s.flags = 1;
    // The height follows the length of the label and not the id: -1 gives an empty label, which
    // keeps the height of a single character.
    for (const auto &[id, label, height] :
         std::vector<std::tuple<long, std::string, float>>{
             {7, "7", 14}, {12, "12", 12}, {1000, "1000", 12}, {-1, "", 14}}) {
        s.id = id;
        EXPECT_EQ(badge_look(s).label, label);
        EXPECT_EQ(badge_look(s).labelHeight, height) << label;
    }
}

TEST_F(PatchlineComponentTest, TheBadgePaintsItsDiscAtItsAlpha)
{
    FakeCord *f = fake({0, 0, 100, 100}, {0, 0, 100, 0});
    PatchlineComponent *c = component(&f->ob);
    f->wiretap = &wiretap(3, 2)->ob;
    c->updateBadge();
    PatchlineBadgeComponent *b = c->getBadge();
    ASSERT_NE(b, nullptr);
    // 102 is 0.4 * 255, the alpha without tracing. In the third case the view is locked and the
    // cord neither traced nor disabled, so nothing is drawn; tracing brings the badge back in the
    // fourth.
    const struct {
        bool tracing;
        bool locked;
        int alpha; // of the disc's pixel; 0: not drawn
    } cases[] = {{true, false, 255}, {false, false, 102}, {false, true, 0}, {true, true, 255}};
    // The badge's own shadow lies under a translucent disc.
    constexpr int kShadowShare = 60;
    for (const auto &k : cases) {
        // Paint reads tracing and lock afresh, so the same badge serves all four cases without an
        // update.
        g_kiv_trace = k.tracing;
        view_->locked = k.locked;
        juce::Image shot = b->createComponentSnapshot(b->getLocalBounds(), false, 1.0f);
        // Inside the disc, beside the label.
        const juce::Colour px = shot.getPixelAt(3, 8);
        // Opaque and absent are exact. The translucent case gets a range, 100 to 162, since the
        // shadow beneath adds to the disc's alpha.
        if (k.alpha == 255 || k.alpha == 0) {
            EXPECT_EQ(px.getAlpha(), k.alpha) << k.tracing << k.locked;
        } else {
            EXPECT_GE(px.getAlpha(), k.alpha - 2) << k.tracing << k.locked;
            EXPECT_LE(px.getAlpha(), k.alpha + kShadowShare) << k.tracing << k.locked;
        }
        // The colour is compared just for the opaque disc; a translucent one mixes with its
        // shadow.
        if (k.alpha == 255) {
            EXPECT_EQ(px, juce::Colour(221, 70, 82));
        }
    }
}

/* ----------------------------------------------------- message animation */

class MessageAnimationTest : public PatchlineComponentTest {
protected:
    void SetUp() override
    {
        PatchlineComponentTest::SetUp();
        now_ = 1000;
        // Replaces the animation's time source, so a test decides how much time passes between
        // ticks and need not wait.
        PatchlineMessageAnimation::setClock([this] { return now_; });
    }
    // Sets the state on the cord and then has the component look at it, which starts the animation
    // or sends it on its last run. The flag travels as a pointer-sized argument, as object_method
    // passes its arguments untyped.
    void pulsate(_jpatchline *l, PatchlineComponent *c, bool on)
    {
        object_method(l, S("pulsate"), reinterpret_cast<void *>(on ? 1L : 0L));
        c->updatePulsation();
    }
    // Moves the clock and then calls the timer's callback by hand. The order matters: the tick
    // works with the time it finds.
    void step(PatchlineMessageAnimation *a, uint32_t ms)
    {
        now_ += ms;
        a->timerCallback();
    }
    uint32_t now_ = 0;
};

TEST_F(MessageAnimationTest, WithoutABadgeTheDotStopsHalfwayAndTheContinueRunEndsAtTheEnd)
{
    _jpatchline *l = cord(20, 20, 20, 220);
    PatchlineComponent *c = component(&l->l_ob);
    const double length = jgraphics_path_getlength(jpatchline_getpath(l));
    ASSERT_GT(length, 100);
    pulsate(l, c, true);
    PatchlineMessageAnimation *a = c->getMessageAnimation();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(pc_->getLayer(PatcherComponent::kOverlayLayer)->holds(a));
    EXPECT_NEAR(a->getEnd(), length / 2, 0.5);
    // Half the cord takes 250 ms, so 125 ms reach a quarter of its length.
    step(a, 125);
    EXPECT_NEAR(a->getCurrent(), length / 4, 0.5);
    // 255 ms in all, slightly past the end of the run: the dot must be held at the halfway point
    // and not overshoot.
    step(a, 130);
    EXPECT_NEAR(a->getCurrent(), length / 2, 0.5);
    EXPECT_TRUE(a->isWaiting());
    // After the pause it runs again from the start.
    step(a, 500);
    EXPECT_FALSE(a->isWaiting());
    EXPECT_NEAR(a->getCurrent(), 0, 0.5);
    // Switching off does not drop the dot. The same animation goes on from the halfway point to
    // the end of the cord, another 250 ms.
    pulsate(l, c, false);
    EXPECT_EQ(c->getMessageAnimation(), a);
    EXPECT_NEAR(a->getCurrent(), length / 2, 0.5);
    step(a, 250);
    EXPECT_FALSE(a->isRunning());
    // The animation cannot be deleted inside its own tick, so its removal is checked after the
    // pending messages have run.
    guitest::pump_pending();
    EXPECT_EQ(c->getMessageAnimation(), nullptr) << "gone after its last run";
    EXPECT_EQ(pc_->getLayer(PatcherComponent::kOverlayLayer)->getNumItems(), 0);
    // From here TearDown owns the cord and frees it after its component.
    objects_.push_back(&l->l_ob);
}

TEST_F(MessageAnimationTest, WithABadgeTheDotStopsAtTheBadge)
{
    _jpatchline *l = cord(20, 20, 20, 220);
    // Has to come before component(), so that the badge is there when the animation asks where to
    // stop.
    object_attr_setchar(&l->l_ob, S("disabled"), 1);
    PatchlineComponent *c = component(&l->l_ob);
    ASSERT_NE(c->getBadge(), nullptr);
    pulsate(l, c, true);
    PatchlineMessageAnimation *a = c->getMessageAnimation();
    ASSERT_NE(a, nullptr);
    // The badge's position is a distance along the cord, in the same measure as the animation's
    // end and current values.
    EXPECT_FLOAT_EQ(a->getEnd(), c->getBadge()->getPosition());
    step(a, 300);
    EXPECT_FLOAT_EQ(a->getCurrent(), c->getBadge()->getPosition());
    objects_.push_back(&l->l_ob);
}

TEST_F(MessageAnimationTest, FreeingTheCordDuringARunLeavesNothingBehind)
{
    _jpatchline *l = cord(20, 20, 20, 220);
    PatchlineComponent *c = component(&l->l_ob);
    pulsate(l, c, true);
    // Becomes null by itself when the animation is deleted, which a plain pointer would not show.
    juce::Component::SafePointer<PatchlineMessageAnimation> a(c->getMessageAnimation());
    ASSERT_NE(a.getComponent(), nullptr);
    step(a, 100);
    // As the view hears it: the component detached now, deleted later.
    pc_->linenotify_free(&l->l_ob);
    // Freed here, after the view has been told, and therefore not added to objects_.
    object_free(l);
    if (a)
        step(a, 20); // a tick before the deletion reads no freed cord
    guitest::pump_pending();
    EXPECT_EQ(a.getComponent(), nullptr) << "deleted with the cord's component";
}

/* ------------------------------------------------ under a display */

class PatchlineWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips instead of failing where no window can be shown. TearDown still runs after a skip,
        // which is why it checks p_ for null.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        // These tests need a real window, so the actual view class takes the place of the
        // recording one.
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    }
    void TearDown() override
    {
        if (p_)
            object_free(&p_->p_ob);
        guitest::pump_pending();
    }

    // Loads a patcher of two canvas boxes joined by a cord, as the
    // application opens a file, and waits for its window.
    void load()
    {
        // Used as a format string: the first %d is the box's number in its id, the second its y
        // position.
        const std::string box = R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-%d", )"
                                R"("numinlets": 1, "numoutlets": 1, )"
                                R"("patching_rect": [60, %d, 60, 24]}})";
        char one[300], two[300];
        // Both boxes have the same x and width, so the cord between their single ports runs
        // straight down, which the pixel checks count on.
        std::snprintf(one, sizeof one, box.c_str(), 1, 40);
        std::snprintf(two, sizeof two, box.c_str(), 2, 180);
        const std::string json =
            std::string(R"({"patcher": {"rect": [80, 60, 300, 280], "boxes": [)") + one + ", " +
            two + R"(], "lines": [{"patchline": {"source": ["obj-1", 0], )"
                  R"("destination": ["obj-2", 0]}}]}})";
        const std::string folder = kivtest::sandbox() + "/cordfiles";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, closed at the end of this statement, so the file is
        // completely written before fileload reads it.
        std::ofstream(folder + "/kivcord.kivpat", std::ios::binary) << json;
        p_ = reinterpret_cast<_jpatcher *>(
            fileload("kivcord.kivpat", kivtest::register_path(folder)));
        ASSERT_NE(p_, nullptr);
        // Opens the patcher's window; the view is asked for after this.
        object_method_typed(&p_->p_ob, S("vis"), 0, nullptr, nullptr);
        view_ = jpatcher_get_firstview(&p_->p_ob);
        ASSERT_NE(view_, nullptr);
        pc_ = component_of(reinterpret_cast<_patcherview *>(view_));
        ASSERT_TRUE(guitest::pump_until([&] { return pc_->isShowing(); }));
        ASSERT_EQ(jpatcher_getlinecount(p_), 1);
        // The head of the list is the cord under test because the count above is exactly 1.
        cord_ = static_cast<object *>(p_->p_lines->head->thing);
    }

    // The window as the X server shows it, after a paint of the view.
    juce::Image screen()
    {
        // Asks for a fresh paint and lets it run before the dump. The server may still lag behind,
        // so callers read the screen several times.
        pc_->getTopLevelComponent()->repaint();
        guitest::pump_pending();
        const auto handle = reinterpret_cast<uintptr_t>(pc_->getTopLevelComponent()->getWindowHandle());
        const std::string dump = kivtest::sandbox() + "/cord.xwd";
        const pid_t pid = kiv::platform::spawn_process(
            {"/usr/bin/xwd", "-silent", "-id", std::to_string(handle), "-out", dump}, false);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed dump
        // is reported here and the reading goes on.
        EXPECT_GT(pid, 0);
        EXPECT_EQ(guitest::finish(pid), 0);
        return kivtest::read_xwd(dump);
    }
    // Where a canvas point is in the window's image.
    juce::Point<int> in_window(double x, double y)
    {
        // Goes by way of screen coordinates: the null source in getLocalPoint means that the point
        // is relative to the screen.
        const juce::Point<int> s = guitest::canvas_to_screen(view_, x, y);
        return pc_->getTopLevelComponent()->getLocalPoint(nullptr, s);
    }
    // How much darker than the canvas a cord's pixel is at least (the
    // control cord's grey band).
    static constexpr int kDrawn = 40;
    // From 0 for white to 255 for black, by the mean of the three channels.
    static int darkness(juce::Colour c) { return 255 - (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    PatcherComponent *pc_ = nullptr;
    object *cord_ = nullptr;
};

TEST_F(PatchlineWindowTest, ALoadedCordIsDrawnBetweenOutletAndInletAtZoomOneAndTwo)
{
    load();
    double x0, y0, x1, y1;
    ASSERT_EQ(jpatchline_get_startpoint(cord_, &x0, &y0), 0);
    ASSERT_EQ(jpatchline_get_endpoint(cord_, &x1, &y1), 0);
    // The samples below all use x0, which is on the cord along its whole length just when both
    // ends share it.
    ASSERT_EQ(x0, x1) << "a straight, plumb cord";
    auto *c = static_cast<PatchlineComponent *>(pc_->cordComponentFromCord(cord_));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isShowing());
    for (double zoom : {1.0, 2.0}) {
        object_attr_setfloat(view_, S("zoomfactor"), zoom);
        guitest::pump_pending();
        ASSERT_EQ(pc_->getZoomFactor(), zoom);
        juce::Image shown;
        // The first paints may reach the server after the dump: read again.
        bool drawn = false;
        std::string why;
        for (int attempt = 0; attempt < 20 && !drawn; attempt++) {
            shown = screen();
            ASSERT_TRUE(shown.isValid());
            // Assumed until a sample says otherwise; one pale sample is enough to call for another
            // reading.
            drawn = true;
            why.clear();
            // Every quarter of the way from the outlet to the inlet is the
            // cord's; 12 canvas units beside it is the canvas.
            for (double f : {0.25, 0.5, 0.75}) {
                const double y = y0 + (y1 - y0) * f;
                // The 12 units grow with the zoom, to 24 pixels at zoom 2, so the second point
                // keeps clear of the wider cord.
                const juce::Point<int> on = in_window(x0, y), off = in_window(x0 + 12, y);
                const int d_on = darkness(shown.getPixelAt(on.x, on.y));
                const int d_off = darkness(shown.getPixelAt(off.x, off.y));
                if (d_on < d_off + kDrawn) {
                    drawn = false;
                    // Cleared at each attempt, so a failure reports the last reading only.
                    why += "at " + std::to_string(f) + ": " + std::to_string(d_on) + " vs " +
                           std::to_string(d_off) + "; ";
                }
            }
        }
        EXPECT_TRUE(drawn) << "zoom " << zoom << ": " << why;
        guitest::keep_screenshot(zoom == 1 ? "cord-at-zoom-1" : "cord-at-zoom-2");
    }
}

TEST_F(PatchlineWindowTest, AHoveredCordShowsItsShadow)
{
    load();
    double x0, y0, x1, y1;
    jpatchline_get_startpoint(cord_, &x0, &y0);
    jpatchline_get_endpoint(cord_, &x1, &y1);
    auto *c = static_cast<PatchlineComponent *>(pc_->cordComponentFromCord(cord_));
    ASSERT_NE(c, nullptr);
    // Beside the cord's band, inside the component: canvas until the
    // pointer is over the cord. Compared with the canvas further away.
    const double y = (y0 + y1) / 2;
    const juce::Point<int> on = in_window(x0, y), beside = in_window(x0 + 1, y),
                           away = in_window(x0 + 30, y);
    // The shadow's darkening beside the cord, once the window shows the cord.
    auto shade = [&] {
        // The cord itself has to be visible first; otherwise an unpainted window would pass for
        // one without a shadow.
        for (int attempt = 0; attempt < 20; attempt++) {
            const juce::Image shown = screen();
            const int canvas = darkness(shown.getPixelAt(away.x, away.y));
            if (darkness(shown.getPixelAt(on.x, on.y)) > canvas + kDrawn)
                return darkness(shown.getPixelAt(beside.x, beside.y)) - canvas;
        }
        // Far from any real difference: it fails both the check for 0 and the one for more than
        // 10, and keeps the loops below trying.
        return -1000;
    };
    // Exactly 0: beside the band the component must leave the canvas colour untouched.
    EXPECT_EQ(shade(), 0) << "no shadow before";
    // Hover is set on the component directly, so the real pointer does not have to move.
    c->setMouseIsOver(true);
    EXPECT_TRUE(c->getMouseIsOver());
    int shadow = 0;
    // The repaint may reach the screen late, so it reads until the shadow shows or the attempts
    // run out.
    for (int attempt = 0; attempt < 20 && shadow <= 10; attempt++)
        shadow = shade();
    EXPECT_GT(shadow, 10) << "a shadow beside the cord";
    c->setMouseIsOver(false);
    // Starts from the shadow value just seen, and waits for the canvas colour to come back in
    // full.
    for (int attempt = 0; attempt < 20 && shadow != 0; attempt++)
        shadow = shade();
    EXPECT_EQ(shadow, 0) << "gone when the pointer left";
}

} // namespace
