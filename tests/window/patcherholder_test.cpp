// The patcher holder under the virtual display: a recording handler asked
// about every gesture over the held patcher, its answers obeyed (tracking,
// captions, the count button, keyboard choices, pass-through presses and
// dismissal), a handler freed under the holder, a holder freed under its
// patcher, the window options and resize limits the handler gives, and a
// click outside.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "data/dictionary.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kiv.h"
#include "objects/uibox.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "view/patchercomponent.h"
#include "window/patcherholder.h"

namespace {

using kiv::window::JPatcherHolderComponent;
using kiv::window::PatcherClickScreen;

// Relies on gensym giving one symbol per spelling, which is why the handler below can compare
// selectors by pointer with == instead of comparing their text.
symbol *S(const char *s)
{
    return gensym(s);
}

/* ------------------------------------------------ a recording handler */

struct Handler {
    object ob;
};

// What the handler answers and what it has heard. It is one global because the class methods are
// plain functions, so the handler and the target write to the same log. Tests fill in the answers
// before the gesture, or before the holder is made in the case of options and limits.
struct Script {
    std::vector<std::string> log;
    // Null leaves the return atom of trackaction unwritten, since no later branch of h_typed
    // matches that selector.
    symbol *track = nullptr;
    // Answered to single and double clicks alike. The tests use 0 for a press that does nothing, 1
    // to dismiss the holder and -1 to let the press through to the box.
    long click = 0;
    atom key{};
    long count = 0;
    int64_t options = 0;
    // In the order minimum width, minimum height, maximum width, maximum height.
    double limits[4] = {-1, 0, 0, 0};
};
Script g;

// Turns argument i into a word for the log: "-" when it is missing or is no object, "null" for an
// object atom holding null, "box" for a non-null object. It does not check that the object really
// is a box.
std::string name_of(long ac, atom *av, long i)
{
    return i < ac && atom_gettype(av + i) == A_OBJ ? (atom_getobj(av + i) ? "box" : "null") : "-";
}

// One function serves eight messages and tells them apart by the selector. It logs the selector
// with a word for the third argument, so a question about a box reads "trackaction box". The
// answer goes back through rv, not through the return value.
void *h_typed(Handler *, symbol *s, long ac, atom *av, atom *rv)
{
    g.log.push_back(std::string(s->name) + " " + name_of(ac, av, 2));
    // The row is logged before this test, so a message sent without a return atom still shows in
    // the log.
    if (!rv)
        return nullptr;
    if (s == S("trackaction") && g.track)
        atom_setsym(rv, g.track);
    else if (s == S("clickaction") || s == S("doubleclickaction"))
        atom_setlong(rv, g.click);
    else if (s == S("keyaction"))
        *rv = g.key;
    else if (s == S("caption"))
        atom_setsym(rv, S("chosen by key"));
    else if (s == S("specialcount"))
        atom_setlong(rv, g.count);
    else if (s == S("specialclick"))
        atom_setlong(rv, 1);
    return nullptr;
}

// Its row is the bare selector, without a word for a box, so tests look for exactly "invisaction".
void *h_invisaction(Handler *)
{
    g.log.push_back("invisaction");
    return nullptr;
}

void *h_options(Handler *, int64_t *out)
{
    *out = g.options;
    return nullptr;
}

void *h_limits(Handler *, double *out)
{
    for (int i = 0; i < 4; i++)
        out[i] = g.limits[i];
    return nullptr;
}

void *h_showtarget(Handler *)
{
    g.log.push_back("showtarget");
    return nullptr;
}

// Registers the class on the first call and reuses it for the rest of the process, then makes a
// new instance each time. The caller frees the instance.
object *new_handler()
{
    static kivclass *c = nullptr;
    if (!c) {
        // The constructor lambda names the static c without capturing it, which lets the unary +
        // turn it into a plain function pointer. c is assigned before the first instance is made,
        // so object_alloc gets the finished class.
        c = class_new("kivtestholderhandler",
                      kiv::as_method(+[]() -> void * { return object_alloc(c); }), nullptr,
                      sizeof(Handler), nullptr, 0);
        for (const char *n : {"trackaction", "clickaction", "doubleclickaction", "keyaction",
                              "caption", "specialcount", "specialclick", "resizeaction"})
            class_addmethod(c, kiv::as_method(h_typed), n, A_GIMMEBACK, 0);
        class_addmethod(c, kiv::as_method(h_invisaction), "invisaction", A_CANT, 0);
        class_addmethod(c, kiv::as_method(h_options), "holderoptions", A_CANT, 0);
        class_addmethod(c, kiv::as_method(h_limits), "resizelimits", A_CANT, 0);
        // The same class plays the target view.
        class_addmethod(c, kiv::as_method(h_showtarget), "showtarget", A_CANT, 0);
        class_register(S("nobox"), c);
    }
    return static_cast<object *>(object_new(S("nobox"), S("kivtestholderhandler")));
}

// Adds a 30 by 30 button with its top left corner at x, y in the patcher p. The dictionary only
// describes the box for this one call and is freed here. The tests never free the returned box,
// because it goes with its patcher.
object *add_box(object *p, double x, double y)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("button"));
    atom rect[4];
    atom_setfloat(rect, x);
    atom_setfloat(rect + 1, y);
    atom_setfloat(rect + 2, 30);
    atom_setfloat(rect + 3, 30);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    object *b = newobject_fromdictionary(p, d);
    object_free(d);
    return b;
}

int g_bangs = 0;

// Makes an object to hang on an outlet. All instances count into the same g_bangs, so a test
// zeroes that before the press it measures, and unhooks and frees the object itself.
object *bang_recorder()
{
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestholderbang",
                      kiv::as_method(+[]() -> void * { return object_alloc(c); }), nullptr,
                      sizeof(object), nullptr, 0);
        class_addmethod(c, kiv::as_method(+[](object *) { g_bangs++; }), "bang", 0);
        class_register(S("nobox"), c);
    }
    return static_cast<object *>(object_new(S("nobox"), S("kivtestholderbang")));
}

// Matches a whole row, so "trackaction" alone does not find "trackaction box". Neither the order
// nor the number of rows is looked at.
bool contains(const std::vector<std::string> &log, const std::string &row)
{
    return std::find(log.begin(), log.end(), row) != log.end();
}

class PatcherHolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but GoogleTest still runs TearDown, which is why
        // that tests each pointer for null before freeing.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        uiboxes_initclass();
        jpatcherholder_initclass();
        // The script is global and outlives a test, so answers and log rows of the previous one
        // are wiped here. The key answer then becomes the number 0, which names no box.
        g = Script{};
        atom_setlong(&g.key, 0);
        p_ = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        const _jrect r{300, 200, 300, 200};
        object_attr_set_rect(p_, S("defrect"), &r);
        // The boxes span 40 to 70 and 150 to 180 across, so their centres at 55 and 165 are well
        // apart and a pointer on one is never over the other.
        box1_ = add_box(p_, 40, 40);
        box2_ = add_box(p_, 150, 40);
        handler_ = new_handler();
        target_ = new_handler();
        // The click screen reads its time from the fixture, so time moves only when a test moves
        // it. The lambda holds this, so TearDown has to clear it before the fixture is destroyed.
        PatcherClickScreen::s_clock = [this] { return now_; };
    }
    void TearDown() override
    {
        PatcherClickScreen::s_clock = nullptr;
        // The view goes first, while the patcher, handler and target that it was made with still
        // exist. A test that frees one of these itself sets the member to null, which prevents a
        // second free here.
        if (view_)
            object_free(view_);
        if (p_)
            object_free(p_);
        if (handler_)
            object_free(handler_);
        if (target_)
            object_free(target_);
        guitest::pump_pending();
    }

    // The held view, shown in a holder made as its window.
    JPatcherHolderComponent *makeHeldView()
    {
        // The view makes its own holder from these four arguments: the patcher, the holder's class
        // name, the target and the handler. A second call overwrites view_, so the earlier view
        // must be freed first.
        atom a[4];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S("jpatcherholder"));
        atom_setobj(a + 2, target_);
        atom_setobj(a + 3, handler_);
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 4, a));
        if (!view_)
            return nullptr;
        auto *holder = static_cast<object *>(object_method(view_, S("getholder")));
        return kiv::window::patcherholder_component(holder);
    }

    kiv::view::PatcherComponent *pc() const
    {
        juce::Component *c = nullptr;
        object_method(view_, S("patchercomponent"), &c);
        return dynamic_cast<kiv::view::PatcherComponent *>(c);
    }

    // A box without a component gives the point 0, 0 rather than a failure.
    juce::Point<int> centre(object *box) const
    {
        juce::Component *c = pc()->boxComponentFromBox(box);
        return c ? c->getScreenBounds().getCentre() : juce::Point<int>();
    }

    bool moveTo(juce::Point<int> at)
    {
        // Puts the fake clock 1000 ahead before the pointer moves, so the first move happens at
        // 2000 and the next at 3000. Without this step a move would carry the same time as the key
        // or move before it.
        now_ += 1000;
        return guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}) == 0;
    }

    juce::uint32 now_ = 1000;
    object *p_ = nullptr, *view_ = nullptr, *handler_ = nullptr, *target_ = nullptr;
    // Owned by p_, so TearDown does not free them.
    object *box1_ = nullptr, *box2_ = nullptr;
};

// The sections build on each other: the pointer tracks box1_, a key moves the tracking to box2_,
// Tab clears it, and the presses then land on box2_. A section moved or removed changes what the
// later ones start from.
TEST_F(PatcherHolderTest, TheHandlerDecidesWhatEachGestureOverTheHeldPatcherMeans)
{
    g.track = S("pick me");
    g.count = 3;
    JPatcherHolderComponent *w = makeHeldView();
    ASSERT_NE(w, nullptr);
    patcherview_set_visible(view_, 1);
    ASSERT_TRUE(w->isOnDesktop());
    ASSERT_TRUE(guitest::pump_until([&] { return w->isShowing(); }));
    // The argument false asks whether the holder is modal at all, not whether it is the frontmost
    // modal component.
    EXPECT_TRUE(w->isCurrentlyModal(false));
    PatcherClickScreen *screen = w->getClickScreen();
    ASSERT_NE(screen, nullptr);

    // Over a box: asked, outlined with the caption and given its count.
    ASSERT_TRUE(moveTo(centre(box1_)));
    ASSERT_TRUE(guitest::pump_until([&] { return screen->getTrackedBox() == box1_; }));
    EXPECT_TRUE(contains(g.log, "trackaction box"));
    EXPECT_TRUE(contains(g.log, "specialcount box"));
    EXPECT_EQ(screen->getCaption(), S("pick me"));
    ASSERT_NE(screen->getPrototypeButton(), nullptr);
    EXPECT_EQ(screen->getPrototypeButton()->getCount(), 3);

    // The same position again, and a move right after a key: nothing asked.
    g.log.clear();
    // Calls the screen directly with the pointer's present position and leaves the clock alone, so
    // neither place nor time has changed since the last question.
    screen->mouseMove(guitest::mouse_event(*screen, screen->getMouseXYRelative().toFloat()));
    EXPECT_TRUE(g.log.empty());

    // Keys: a non-box answer and a box of another patcher are ignored; a
    // box of this patcher becomes the tracked one with its caption.
    object *other = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    object *foreign = add_box(other, 10, 10);
    const juce::KeyPress down(juce::KeyPress::downKey);
    // An object, but not a box. The foreign box tried next is a real box, so the two answers check
    // two separate conditions, and box1_ has to stay tracked after both.
    atom_setobj(&g.key, handler_);
    EXPECT_FALSE(screen->keyPressed(down));
    EXPECT_EQ(screen->getTrackedBox(), box1_);
    atom_setobj(&g.key, foreign);
    EXPECT_FALSE(screen->keyPressed(down));
    EXPECT_EQ(screen->getTrackedBox(), box1_);
    atom_setobj(&g.key, box2_);
    EXPECT_TRUE(screen->keyPressed(down));
    EXPECT_EQ(screen->getTrackedBox(), box2_);
    EXPECT_EQ(screen->getCaption(), S("chosen by key"));
    // The foreign box goes with its patcher. By now g.key names box2_, so no later key can answer
    // with the freed box.
    object_free(other);

    // Tab drops the count button first, and an answer other than 1 clears
    // the tracking.
    atom_setlong(&g.key, 0);
    EXPECT_FALSE(screen->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ(screen->getTrackedBox(), nullptr);
    EXPECT_EQ(screen->getPrototypeButton(), nullptr);

    // A press the handler passes on reaches the box: in a locked view the
    // button bangs.
    object_attr_setlong(view_, S("locked"), 1);
    object *out = bang_recorder();
    outlet_add(static_cast<outlet *>(reinterpret_cast<_juibox *>(box2_)->u_outlet), out);
    g.click = -1;
    g_bangs = 0;
    const auto at = centre(box2_);
    // The click command below carries no position, so the pointer has to be over the box first.
    ASSERT_TRUE(moveTo(at));
    ASSERT_EQ(guitest::run_xdotool({"click", "1"}), 0);
    EXPECT_TRUE(contains(g.log, "clickaction box"));
    EXPECT_TRUE(guitest::pump_until([] { return g_bangs > 0; }));
    // The recorder comes off the outlet before it is freed, otherwise the outlet would still point
    // at it.
    outlet_rm(static_cast<outlet *>(reinterpret_cast<_juibox *>(box2_)->u_outlet), out);
    object_free(out);
    EXPECT_TRUE(w->isOnDesktop());

    // An answer of 1 dismisses: the handler and the target hear of it.
    g.click = 1;
    // With the log emptied, the rows found below can only come from this press. The pointer has
    // not moved, so it lands on box2_ again.
    g.log.clear();
    ASSERT_EQ(guitest::run_xdotool({"click", "1"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !w->isOnDesktop(); }));
    EXPECT_TRUE(contains(g.log, "invisaction"));
    EXPECT_TRUE(contains(g.log, "showtarget"));
    EXPECT_EQ(object_attr_getlong(view_, S("visible")), 0);
    EXPECT_FALSE(w->isCurrentlyModal(false));
}

TEST_F(PatcherHolderTest, AFreedHandlerCountsAsNoneAndAFreedHolderLeavesThePatcherAlone)
{
    g.track = S("pick me");
    JPatcherHolderComponent *w = makeHeldView();
    ASSERT_NE(w, nullptr);
    patcherview_set_visible(view_, 1);
    ASSERT_TRUE(guitest::pump_until([&] { return w->isShowing(); }));
    PatcherClickScreen *screen = w->getClickScreen();
    // Freed while the holder is on show and still refers to it.
    object_free(handler_);
    handler_ = nullptr;
    g.log.clear();
    ASSERT_TRUE(moveTo(centre(box1_)));
    ASSERT_TRUE(guitest::pump_until([&] { return screen->getTrackedBox() == box1_; }));
    // g.track still holds "pick me", so that caption here would mean the freed handler had been
    // asked.
    EXPECT_EQ(screen->getCaption(), S("")) << "no handler answers 0: an empty caption";
    EXPECT_EQ(screen->getPrototypeButton(), nullptr);
    ASSERT_EQ(guitest::run_xdotool({"click", "1"}), 0);
    EXPECT_TRUE(g.log.empty());
    EXPECT_TRUE(w->isOnDesktop()) << "a press answered 0 does nothing";

    // A holder made by name on a view of its own, then freed: the patcher
    // component keeps no click screen and takes the mouse again.
    atom a[2];
    atom_setobj(a, p_);
    atom_setsym(a + 1, S(""));
    object *loose = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(loose, nullptr);
    juce::Component *lpc = nullptr;
    object_method(loose, S("patchercomponent"), &lpc);
    object *h2 = new_handler();
    atom b[3];
    atom_setobj(b, loose);
    atom_setobj(b + 1, target_);
    atom_setobj(b + 2, h2);
    // A holder made directly takes the view, the target and the handler, while the view's own
    // constructor takes the patcher and the holder's name before the last two.
    auto *holder = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcherholder"), 3, b));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(lpc->getParentComponent(), nullptr);
    object_free(holder);
    object_free(h2);
    EXPECT_EQ(lpc->getParentComponent(), nullptr);
    for (juce::Component *child : lpc->getChildren())
        EXPECT_EQ(dynamic_cast<PatcherClickScreen *>(child), nullptr);
    lpc->setSize(300, 200);
    {
        // The block ends before the view is freed, so the window lets go of the component while it
        // still exists.
        guitest::TestWindow window("Freed holder", *lpc, 300, 200);
        ASSERT_TRUE(window.waitShown());
        const auto at = lpc->getScreenBounds().getCentre();
        EXPECT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                        "click", "1"}),
                  0);
    }
    object_free(loose);

    // Too few or null arguments make no holder.
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpatcherholder"), 2, b), nullptr);
    atom_setobj(b + 2, nullptr);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpatcherholder"), 3, b), nullptr);
}

TEST_F(PatcherHolderTest, ResizeLimitsAreMadeSafeAndOptionsGiveAResizableFixedAspectWindow)
{
    // NaN compares false with every number, so a plain check such as "below zero" would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in[4];
        kiv::window::HolderLimits out;
    } cases[] = {
        {{100, 50, 400, 300}, {100, 50, 400, 300}},
        {{nan, 50, 10, 20}, {0, 50, 10, 50}},
        {{-inf, inf, nan, 1e12}, {0, kiv::window::kHolderMaxSide, kiv::window::kHolderMaxSide,
                                  kiv::window::kHolderMaxSide}},
        {{99.6, 0.4, 99.4, 0.6}, {100, 0, 100, 1}},
    };
    // In the second case NaN becomes 0 and the maximum height 20 is raised to the minimum 50. In
    // the last, values round to the nearest whole number: 99.6 gives 100, 99.4 gives 99 and is
    // then raised to 100, and 0.4 and 0.6 give 0 and 1.
    for (const Case &c : cases) {
        const auto l = kiv::window::holder_limits(c.in);
        EXPECT_EQ(l.minw, c.out.minw);
        EXPECT_EQ(l.minh, c.out.minh);
        EXPECT_EQ(l.maxw, c.out.maxw);
        EXPECT_EQ(l.maxh, c.out.maxh);
    }

    // NaN and a maximum below its minimum reach the window made safe.
    g.limits[0] = nan;
    g.limits[1] = 50;
    g.limits[2] = 10;
    g.limits[3] = 20;
    JPatcherHolderComponent *w = makeHeldView();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->getConstrainer(), nullptr);
    EXPECT_EQ(w->getConstrainer()->getMinimumHeight(), 50);
    EXPECT_EQ(w->getConstrainer()->getMaximumHeight(), 50);
    EXPECT_EQ(w->getConstrainer()->getMaximumWidth(), 10);
    // No options are set yet, so the holder has no constrainer of its own, only the window's
    // ordinary one.
    EXPECT_EQ(w->getHolderConstrainer(), nullptr);
    object_free(view_);
    view_ = nullptr;

    // Options 1 and 4: a corner resizer and an aspect that follows setrect;
    // getrect answers what setrect was given.
    g.options = 1 | 4;
    // The other three limits keep 50, 10 and 20 from above. The 240 by 100 rectangle set below
    // exceeds both maxima and is still expected back unchanged.
    g.limits[0] = -1;
    w = makeHeldView();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isResizable());
    ASSERT_NE(w->getHolderConstrainer(), nullptr);
    auto *holder = static_cast<object *>(object_method(view_, S("getholder")));
    const _jrect set{120, 90, 240, 100};
    object_method(holder, S("setrect"), &set);
    // Starts at zero so that a getrect that writes nothing fails the comparisons.
    _jrect got{0, 0, 0, 0};
    object_method(holder, S("getrect"), &got);
    EXPECT_EQ(got.x, 120);
    EXPECT_EQ(got.y, 90);
    EXPECT_EQ(got.width, 240);
    EXPECT_EQ(got.height, 100);
    // The ratio is that of the whole component, not of the rectangle passed in. The cast comes
    // before the division because both sides are integers: 240 by 100 would give 2 instead of 2.4.
    EXPECT_NEAR(w->getHolderConstrainer()->getFixedAspectRatio(),
                double(w->getWidth()) / w->getHeight(), 1e-9);
}

TEST_F(PatcherHolderTest, AClickOutsideDismissesWithoutTellingTheHandler)
{
    JPatcherHolderComponent *w = makeHeldView();
    ASSERT_NE(w, nullptr);
    // Declared before the window that shows it, so it is destroyed after that window.
    juce::Component elsewhere;
    elsewhere.setSize(200, 150);
    guitest::TestWindow other("Outside the holder", elsewhere, 200, 150);
    ASSERT_TRUE(other.waitShown());
    patcherview_set_visible(view_, 1);
    ASSERT_TRUE(guitest::pump_until([&] { return w->isShowing(); }));
    const auto at = other.getScreenBounds().getCentre();
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                    "click", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return !w->isOnDesktop(); }));
    EXPECT_TRUE(contains(g.log, "showtarget"));
    // This is what sets the outside click apart from a press answered with 1, which logs
    // "invisaction" as well as "showtarget".
    EXPECT_FALSE(contains(g.log, "invisaction"));
    EXPECT_EQ(object_attr_getlong(view_, S("visible")), 0);
}

} // namespace
