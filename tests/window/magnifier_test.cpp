// The magnifier: its settings button and placement, what it chooses to
// magnify, its floating view's life and the selection kept equal between
// the two views, without a display; then under the virtual display, the
// command's lens over a patcher window and a click made inside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "data/dictionary.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "objects/uibox.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "view/patchercomponent.h"
#include "window/magnifier.h"

namespace {

using kiv::window::PatcherMagnifierComponent;

symbol *S(const char *s)
{
    // Symbols come from the kernel's table, so asking twice for one name gives the same pointer;
    // view_owner relies on this when it looks up a class by the name it registered.
    return gensym(s);
}

TEST(MagnifierLayoutTest, TheSettingsButtonSitsInTheCornerOutsideTheLens)
{
    // The free function and the button of a live 200 by 200 component must give the same
    // rectangle, so the bounds are checked once without a component and again below with one.
    EXPECT_EQ(kiv::window::magnifier_settings_bounds(200, 200), juce::Rectangle<int>(171, 171, 14, 14));
    magnifier_initclass();
    auto *m = static_cast<object *>(object_new(S("nobox"), S("magnifier")));
    ASSERT_NE(m, nullptr);
    auto owned = std::make_unique<PatcherMagnifierComponent>(m);
    PatcherMagnifierComponent &c = *owned;
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(100, 100, 200, 200));
    EXPECT_EQ(c.getSettingsButton()->getBounds(), juce::Rectangle<int>(171, 171, 14, 14));
    // The top-left corner of the square is neither lens nor handle.
    EXPECT_FALSE(c.getLensPath().contains(8, 8));
    EXPECT_FALSE(c.getHandlePath().contains(8, 8));
    // This point is about 120 pixels from the centre (85 across and 85 down), so it lies outside a
    // circle of radius 100, yet it belongs to the handle. The opposite corner belongs to neither
    // shape.
    EXPECT_TRUE(c.getHandlePath().contains(185, 185));
    EXPECT_FALSE(c.getLens()->hitTest(8, 8)) << "clicks outside the circle fall through";
    EXPECT_TRUE(c.getLens()->hitTest(100, 100));
    // The component was built on the object, and this test owns both, so the component goes first
    // and never outlives the object it was given.
    owned.reset();
    object_free(m);
}

TEST(MagnifierLayoutTest, SwitchedOnItGoesBesideTheMouseOrLeftOfTheDisplaysRightEdge)
{
    // With a 200 by 200 lens, a pointer at (100, 300) gives x = 100 + 200 and y = 300 - 100. At x
    // 1200 the lens would start at 1400, so it goes to 1280 - 3 * 200 = 680 instead. At x 1100 it
    // starts at 1300, which is past the edge at 1280 but still accepted. Mode 3 subtracts half the
    // size on both axes: 1200 - 100 and 300 - 100.
    const juce::Rectangle<int> main(0, 0, 1280, 800);
    struct Case {
        const char *what;
        juce::Point<int> mouse;
        int mode;
        juce::Point<int> expected;
    } cases[] = {
        {"right of the mouse", {100, 300}, 1, {300, 200}},
        {"near the right edge: three widths left of it", {1200, 300}, 1, {680, 200}},
        {"just inside the slack", {1100, 300}, 2, {1300, 200}},
        {"under the lens: centred", {1200, 300}, 3, {1100, 200}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::window::magnifier_position(c.mouse, {200, 200}, c.mode, main), c.expected)
            << c.what;
}

/* ------------------------------------------------------------ choices */

object *new_patcher()
{
    return static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
}

// The patcher travels as the first atom of the argument list. The tests don't free the returned
// view themselves; they free the patcher it was made on.
object *new_view(object *patcher)
{
    atom a[2];
    atom_setobj(a, patcher);
    atom_setsym(a + 1, S(""));
    return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
}

// The view writes its component through the out pointer. The result is null when nothing was
// written or when the component is of another type, because dynamic_cast passes null through and
// rejects a mismatch.
kiv::view::PatcherComponent *pc_of(object *view)
{
    juce::Component *c = nullptr;
    object_method(view, S("patchercomponent"), &c);
    return dynamic_cast<kiv::view::PatcherComponent *>(c);
}

// The rectangle is x, y, width, height, so a box added at (40, 40) covers 40 to 70 on both axes
// and has its middle at (55, 55), the point the window test aims at. The dictionary belongs to
// this function and is freed once the box has been built from it.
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

// The owner's method is a lambda without captures, so its answer has to come from a global. It is
// read on each call, which lets a test change the answer after the class is registered.
long g_allow = 0;

// Makes an owner that answers "allowmagnifier" with g_allow, or one that has no such method. Both
// classes are registered on the first call and kept in statics, so later calls just create
// instances. The caller frees the result.
object *view_owner(bool answers)
{
    static kivclass *yes = nullptr, *no = nullptr;
    if (!yes) {
        yes = class_new("kivtestmagowner",
                        kiv::as_method(+[]() -> void * { return object_alloc(yes); }), nullptr,
                        sizeof(object), nullptr, 0);
        // The verdict goes back through the pointer argument; the return value carries nothing.
        class_addmethod(yes, kiv::as_method(+[](object *, int64_t *allow) -> void * {
                            *allow = g_allow;
                            return nullptr;
                        }),
                        "allowmagnifier", A_CANT, 0);
        class_register(S("nobox"), yes);
        no = class_new("kivtestmagsilent",
                       kiv::as_method(+[]() -> void * { return object_alloc(no); }), nullptr,
                       sizeof(object), nullptr, 0);
        class_register(S("nobox"), no);
    }
    return static_cast<object *>(
        object_new(S("nobox"), answers ? S("kivtestmagowner") : S("kivtestmagsilent")));
}

// Passing a zero count and a null pointer leaves the allocation to the attribute getter, so the
// array has to be freed here. An empty result can mean an empty selection or a failed read.
std::vector<object *> selection(object *view)
{
    long n = 0;
    atom *av = nullptr;
    std::vector<object *> out;
    if (object_attr_getvalueof(view, S("selectedboxes"), &n, &av) == 0 && av) {
        for (long i = 0; i < n; i++)
            if (atom_gettype(av + i) == A_OBJ)
                out.push_back(static_cast<object *>(atom_getobj(av + i)));
        sysmem_freeptr(av);
    }
    return out;
}

// Runs the magnifier without a display: the desktop step is replaced by a function that does
// nothing, and time is read from now_, which the tests move by hand. Both hooks are static and the
// clock captures the fixture, so they must be cleared before the fixture dies or a later call
// would reach a dead object.
class MagnifierChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        uiboxes_initclass();
        magnifier_initclass();
        PatcherMagnifierComponent::s_desktop = [](PatcherMagnifierComponent &, bool) {};
        PatcherMagnifierComponent::s_clock = [this] { return now_; };
        m_ = static_cast<object *>(object_new(S("nobox"), S("magnifier")));
        ASSERT_NE(m_, nullptr);
        mag_ = kiv::window::magnifier_component_of(m_);
        ASSERT_NE(mag_, nullptr);
        p_ = new_patcher();
        box_ = add_box(p_, 40, 40);
        view_ = new_view(p_);
        ASSERT_NE(view_, nullptr);
        // The choice depends on the view's toolbar id, so the fixture starts from one that is
        // accepted; the refusal test changes it.
        object_attr_setsym(view_, S("toolbarid"), S("patchereditor"));
        // The view is not placed in a window here, so it is sized by hand. The point (50, 50) used
        // by choose() falls inside it.
        pc_of(view_)->setSize(400, 300);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp stopped it halfway, and one test frees the
        // patcher itself, hence the null checks. The magnifier goes before the patcher it looks
        // at, and the owners go after the view that refers to them. Pending messages are run while
        // the hooks are still in place.
        if (m_)
            object_free(m_);
        if (p_)
            object_free(p_);
        for (object *o : extra_)
            object_free(o);
        guitest::pump_pending();
        PatcherMagnifierComponent::s_desktop = nullptr;
        PatcherMagnifierComponent::s_clock = nullptr;
    }

    // Calls the choice directly with a component and a point inside it, so no real pointer is
    // involved.
    void choose(object *view)
    {
        mag_->chooseFor(pc_of(view)->getContentComponent(), {50, 50});
    }

    juce::uint32 now_ = 5000;
    object *m_ = nullptr, *p_ = nullptr, *view_ = nullptr, *box_ = nullptr;
    std::vector<object *> extra_;
    // Borrowed from m_; the fixture never deletes it.
    PatcherMagnifierComponent *mag_ = nullptr;
};

// The refusals come first, while there is no source yet, so a null source proves the refusal. Once
// a view has been taken, a rejected choice leaves it in place, as the last step shows.
TEST_F(MagnifierChoiceTest, OnlyAPatcherThatMayBeMagnifiedIsChosen)
{
    juce::Component plain;
    mag_->chooseFor(&plain, {1, 1});
    EXPECT_EQ(mag_->getSourceComponent(), nullptr) << "no patcher";

    object *silent = view_owner(false), *refusing = view_owner(true);
    extra_ = {silent, refusing};
    g_allow = 0;
    // An owner without the method counts as a refusal, just like one that answers 0.
    for (object *owner : {silent, refusing}) {
        object_attr_setobj(view_, S("owner"), owner);
        choose(view_);
        EXPECT_EQ(mag_->getSourceComponent(), nullptr) << "the owner refuses";
    }
    // The owner now agrees, so the next null can only be due to the toolbar id.
    g_allow = 1;
    object_attr_setobj(view_, S("owner"), refusing);
    object_attr_setsym(view_, S("toolbarid"), S(""));
    choose(view_);
    EXPECT_EQ(mag_->getSourceComponent(), nullptr) << "an empty toolbar id";

    object_attr_setsym(view_, S("toolbarid"), S("patchereditor"));
    choose(view_);
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(view_));
    object *floating = mag_->getFloatingView();
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(mag_->getLens()->getContentComponent(), pc_of(floating));
    EXPECT_EQ(object_attr_getobj(m_, S("floatingpatcherview")), floating);
    EXPECT_EQ(object_attr_getobj(m_, S("patcherview")), view_);

    // The magnifier's own view is never chosen.
    mag_->chooseFor(pc_of(floating)->getContentComponent(), {5, 5});
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(view_));
    EXPECT_EQ(mag_->getFloatingView(), floating);
}

TEST_F(MagnifierChoiceTest, ANestedPatcherMagnifiesTheOutermostAndSwitchingWaitsForARest)
{
    object *inner_p = new_patcher();
    extra_ = {inner_p};
    object *inner = new_view(inner_p);
    object_attr_setsym(inner, S("toolbarid"), S("patchereditor"));
    // The two patchers are unrelated; the nesting exists purely in the component tree. Adding a
    // child this way does not transfer ownership, so removing it later makes the inner view stand
    // alone again.
    pc_of(view_)->getContentComponent()->addAndMakeVisible(pc_of(inner));
    choose(inner);
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(view_));
    pc_of(view_)->getContentComponent()->removeChildComponent(pc_of(inner));

    // Another patcher becomes the source only once the pointer rested over
    // it for the switching time.
    choose(inner);
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(view_));
    // The first choice of the inner view, at 5000, starts the wait. At 5000 + kSwitchRestMs - 1
    // the source stays, and one millisecond later it changes, so the limit itself counts as
    // rested.
    now_ += PatcherMagnifierComponent::kSwitchRestMs - 1;
    choose(inner);
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(view_));
    now_ += 1;
    choose(inner);
    EXPECT_EQ(mag_->getSourceComponent(), pc_of(inner));
}

TEST_F(MagnifierChoiceTest, TogglingTwiceFreesTheFloatingViewAndSelectionsCrossOnce)
{
    mag_->toggle();
    EXPECT_TRUE(mag_->isShown());
    choose(view_);
    object *floating = mag_->getFloatingView();
    ASSERT_NE(floating, nullptr);
    // A weak reference reads null once its object is gone, so the test can check that the view was
    // freed without touching the old pointer.
    weakref *watch = weakref_new(floating);

    atom a;
    atom_setobj(&a, box_);
    object_attr_setvalueof(view_, S("selectedboxes"), 1, &a);
    EXPECT_EQ(selection(floating), std::vector<object *>{box_});
    // The selection was set in the source and is now cleared in the floating view, which covers
    // both directions. Zero atoms mean an empty selection.
    object_attr_setvalueof(floating, S("selectedboxes"), 0, nullptr);
    EXPECT_TRUE(selection(view_).empty());
    object_attr_setlong(floating, S("locked"), 1);
    EXPECT_EQ(object_attr_getlong(view_, S("locked")), 1);

    mag_->toggle();
    EXPECT_FALSE(mag_->isShown());
    EXPECT_EQ(weakref_get(watch), nullptr);
    EXPECT_EQ(mag_->getSourceComponent(), nullptr);
    EXPECT_EQ(mag_->getLens()->getContentComponent(), nullptr);
    weakref_free(watch);
}

TEST_F(MagnifierChoiceTest, TheSourcePatcherClosedUnderTheLensEmptiesIt)
{
    mag_->toggle();
    choose(view_);
    ASSERT_NE(mag_->getFloatingView(), nullptr);
    object_free(p_);
    // Cleared so that TearDown does not free the patcher a second time.
    p_ = nullptr;
    guitest::pump_pending();
    EXPECT_EQ(mag_->getFloatingView(), nullptr);
    EXPECT_EQ(mag_->getSourceView(), nullptr);
    EXPECT_EQ(mag_->getSourceComponent(), nullptr);
    EXPECT_EQ(mag_->getLens()->getContentComponent(), nullptr);
    // Hidden source view, another patcher: the lens empties the same way.
    p_ = new_patcher();
    view_ = new_view(p_);
    object_attr_setsym(view_, S("toolbarid"), S("patchereditor"));
    // The clock has not moved, yet the new view is taken at once: the wait applies when one source
    // replaces another, and the lens is empty here.
    choose(view_);
    ASSERT_NE(mag_->getFloatingView(), nullptr);
    // Shown first, so that the next call really goes from visible to hidden.
    patcherview_set_visible(view_, 1);
    patcherview_set_visible(view_, 0);
    guitest::pump_pending();
    EXPECT_EQ(mag_->getFloatingView(), nullptr);
    mag_->toggle();
}

// ------------------------------------------------------ under the display

// Pixels of the magnifier's window inside the lens (clear of its outline)
// that are not white: an empty lens is filled white.
int lens_pixels_not_white(PatcherMagnifierComponent &m)
{
    // At scale 1 the pixels of the image match the component's own coordinates.
    const juce::Image shot = m.createComponentSnapshot(m.getLocalBounds(), true, 1.0f);
    // For a width of 200 this trims 60 from each side and leaves the square from 60 to 140. Its
    // corners are about 57 pixels from the centre, well inside the circle. The multiplication has
    // to come first, since 3 / 10 alone is 0 in integers.
    const juce::Rectangle<int> inner = m.getLocalBounds().reduced(m.getWidth() * 3 / 10);
    int n = 0;
    for (int y = inner.getY(); y < inner.getBottom(); y++)
        for (int x = inner.getX(); x < inner.getRight(); x++)
            if (shot.getPixelAt(x, y).getARGB() != juce::Colours::white.getARGB())
                n++;
    return n;
}

// The application's command over an unlocked patcher window: the lens
// beside the pointer shows that patcher enlarged around the pointer (the
// box under it in the middle of the lens), and a click on the box seen in
// the lens selects that box in the patcher.
TEST(MagnifierWindowTest, TheCommandShowsALensAndAClickInItSelectsTheBoxSeenThere)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    uiboxes_initclass();
    auto *app = static_cast<object *>(S("kiv")->thing);
    ASSERT_NE(app, nullptr);
    object *p = new_patcher();
    object *box = add_box(p, 40, 40);
    object *view = new_view(p);
    ASSERT_NE(view, nullptr);
    object_attr_setsym(view, S("toolbarid"), S("patchereditor"));
    object_attr_setchar(view, S("locked"), 0);
    kiv::view::PatcherComponent *pc = pc_of(view);
    ASSERT_NE(pc, nullptr);
    // A failed assertion returns from the test early, so the clean-up sits in a destructor. The
    // magnifier is looked up at that moment because it may not exist yet. The window shows the
    // view's component, so it must go before the patcher is freed.
    struct Cleanup {
        object *p;
        std::unique_ptr<guitest::TestWindow> window;
        ~Cleanup()
        {
            if (auto *m = kiv::window::magnifier_component(); m && m->isShown())
                m->toggle();
            window.reset();
            object_free(p);
            guitest::pump_pending();
        }
    } cleanup{p, nullptr};
    cleanup.window = std::make_unique<guitest::TestWindow>("Magnified patcher", *pc, 200, 150);
    guitest::TestWindow &window = *cleanup.window;
    // Low enough for the lens to sit beside the pointer, right of the window.
    window.setTopLeftPosition(0, 200);
    ASSERT_TRUE(window.waitShown());
    // The move may take effect later, and the screen position computed below depends on where the
    // window really is.
    ASSERT_TRUE(guitest::pump_until([&] { return window.getY() == 200 && pc->isShowing(); }));

    int sx = 0, sy = 0;
    pc->canvasToScreen(55, 55, sx, sy); // the box's middle
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(sx), std::to_string(sy)}), 0);
    const juce::Point<int> pointer(sx, sy);
    // xdotool moves the real pointer, and JUCE learns of it through events. The command must wait
    // for that, or the lens could be placed and aimed from an old position.
    ASSERT_TRUE(guitest::pump_until([&] {
        return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == pointer;
    }));

    typedmess(app, S("magnifier"), 0, nullptr);
    PatcherMagnifierComponent *m = kiv::window::magnifier_component();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] {
        return m->isShown() && m->isShowing() && m->getSourceView() == view && m->getFloatingView();
    }));
    EXPECT_FALSE(m->getScreenBounds().intersects(window.getScreenBounds())) << "beside the pointer";
    ASSERT_TRUE(guitest::pump_until([&] { return lens_pixels_not_white(*m) > 0; }))
        << "the lens shows the patcher";
    // Nothing is selected before the click, so a selection seen afterwards comes from it.
    EXPECT_TRUE(selection(view).empty());

    // The lens is centred on the spot the pointer had when the command ran, the middle of the box,
    // so its centre shows the box. Moving the pointer there must not change the source.
    const juce::Point<int> middle = m->getScreenBounds().getCentre();
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(middle.x), std::to_string(middle.y),
                                    "click", "1"}),
              0);
    // The click lands in the floating view, and its selection has to cross to the source view, so
    // both are checked.
    ASSERT_TRUE(guitest::pump_until([&] { return selection(view) == std::vector<object *>{box}; }))
        << "the click selects the box in the patcher";
    EXPECT_EQ(selection(m->getFloatingView()), std::vector<object *>{box});
}

} // namespace
