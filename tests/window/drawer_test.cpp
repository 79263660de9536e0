// The side drawer: its controller's tabs, width rules and tab clicks
// (with the optional classes behind the tabs missing), the divider's
// 50-pixel close, and under a display a drawer sized by its divider beside
// a patcher that stays on the screen.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "box/box.h"
#include "files/loader.h"
#include "files/preferences.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/displays.h"
#include "window/drawercontroller.h"
#include "window/patcherframe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using R = juce::Rectangle<int>;

symbol *S(const char *s)
{
    return gensym(s);
}

// A patcher's owner that lists its own drawer tabs and takes the clicks
// on them.
struct Owner {
    object ob;
    long ntabs;
    symbol *tabs[4];
    symbol *clicked;
    long take;
};

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdrawerowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addattr(k, attr_offset_array_new("drawertabs", S("symbol"), 4, 0, nullptr, nullptr,
                                               offsetof(Owner, ntabs), offsetof(Owner, tabs)));
        class_addmethod(k, kiv::as_method(+[](Owner *x, object *, symbol *tab, long *flag) -> void * {
                            x->clicked = tab;
                            if (flag)
                                *flag = x->take;
                            return nullptr;
                        }),
                        "drawertabclicked", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class DrawerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        kiv::window::set_display_source([] {
            return std::vector<kiv::window::DisplayArea>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
        // The stored width is a preference of the whole program: the other
        // tests get back what they had.
        savedWidth_ = preferences_getlong("drawerwidth");
        drawercontroller_setdrawerwidth(nullptr, DRAWERWIDTH_DEFAULT);
    }

    void TearDown() override
    {
        frames_.clear();
        if (watch_ && !watch_->gone())
            object_free(&p_->p_ob);
        drawercontroller_setdrawerwidth(nullptr, savedWidth_);
        kiv::window::set_display_source({});
        guitest::pump_pending();
    }

    // A view without a window and its drawer controller (the view frees
    // it).
    object *view()
    {
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        EXPECT_NE(v, nullptr);
        t_drawercontroller *c = drawercontroller_new(v);
        EXPECT_NE(c, nullptr);
        object_attr_setobj(v, S("drawercontroller"), &c->ob);
        return v;
    }

    PatcherFrameComponent *frame(object *v)
    {
        frames_.push_back(std::make_unique<PatcherFrameComponent>(v));
        frames_.back()->setBounds(0, 0, 600, 400);
        return frames_.back().get();
    }

    static t_drawercontroller *controller_of(object *v)
    {
        return static_cast<t_drawercontroller *>(object_attr_getobj(v, S("drawercontroller")));
    }

    _jpatcher *p_ = nullptr;
    long savedWidth_ = DRAWERWIDTH_DEFAULT;
    std::unique_ptr<kiv::WeakWatch> watch_;
    RecordingAnimator animator_;
    std::vector<std::unique_ptr<PatcherFrameComponent>> frames_;
};

TEST_F(DrawerTest, TheWidthIsTheViewsOwnElseTheStoredOneWithinItsBounds)
{
    object *v = view();
    t_drawercontroller *c = controller_of(v);
    EXPECT_EQ(object_attr_getlong(&c->ob, S("drawerwidth")), DRAWERWIDTH_DEFAULT);
    const struct {
        long stored, own, read;
        const char *what;
    } cases[] = {
        {-5, 0, DRAWERWIDTH_MIN, "a negative width reads as the smallest"},
        {1000000000, 0, 1280, "a width past the display reads as the display's"},
        {320, 0, 320, "a width within bounds as it is"},
        {320, 250, 250, "a view's own width wins"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        object_attr_setlong(v, S("drawerwidth"), 0);
        drawercontroller_setdrawerwidth(c, k.stored);
        object_attr_setlong(v, S("drawerwidth"), k.own);
        EXPECT_EQ(object_attr_getlong(&c->ob, S("drawerwidth")), k.read);
    }
    // Writing while the view has its own width stores nothing.
    object_attr_setlong(&c->ob, S("drawerwidth"), 777);
    object_attr_setlong(v, S("drawerwidth"), 0);
    EXPECT_EQ(object_attr_getlong(&c->ob, S("drawerwidth")), 320);
    object_attr_setlong(&c->ob, S("drawerwidth"), 777);
    EXPECT_EQ(object_attr_getlong(&c->ob, S("drawerwidth")), 777);
    object_free(v);
}

// A window that cannot grow for its drawer keeps its patcher in sight:
// however wide the drawer is stored, dragged or left by a narrowed
// window, the drawer gives way down to nothing before the patcher goes
// below its least width.
TEST_F(DrawerTest, AWideDrawerGivesWayToThePatchersLeastWidth)
{
    constexpr int least = PatcherFrameComponent::kMinPatcherWidthBesideDrawer;
    constexpr int divider = DividerComponent::kWidth;
    drawercontroller_setdrawerwidth(nullptr, 1000000000); // reads as the display's 1280
    object *v = view();
    PatcherFrameComponent *f = frame(v);
    f->setTopLeftPosition(600, 100);
    juce::Component *pc = f->getPatcherComponent();
    ASSERT_NE(pc, nullptr);
    juce::Component stuff;
    f->openDrawer(&stuff);
    animator_.finishAll();
    ASSERT_TRUE(f->isDrawerOpen());
    ASSERT_EQ(f->getWidth(), 600) << "no room on the display to grow";
    EXPECT_EQ(pc->getWidth(), least);
    EXPECT_EQ(f->getDrawer()->getWidth(), 600 - least - divider);
    EXPECT_EQ(f->getDrawer()->getRight(), 600);

    const struct {
        const char *what;
        int frameWidth, dragged; // dragged: a drawer width the divider asks for, or 0
        int patcher, drawer;
    } cases[] = {
        {"the divider dragged to the left edge", 600, 590, least, 600 - least - divider},
        {"a narrower drawer leaves the patcher the rest", 600, 200, 600 - 200 - divider, 200},
        {"the window narrowed past the drawer", 250, 0, least, 250 - least - divider},
        {"a window narrower than the least width", 80, 0, 80 - divider, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        f->setSize(c.frameWidth, 400);
        if (c.dragged) {
            f->getDrawer()->setSize(c.dragged, f->getDrawer()->getHeight());
            f->layout();
        }
        EXPECT_EQ(pc->getWidth(), c.patcher);
        EXPECT_EQ(f->getDrawer()->getWidth(), c.drawer);
        EXPECT_EQ(f->getDivider()->getX(), pc->getRight());
    }
    frames_.clear();
    object_free(v);
}

TEST_F(DrawerTest, ADrawerLetGoBelowFiftyPixelsClosesAndOneAtFiftyKeepsItsWidth)
{
    object *v = view();
    PatcherFrameComponent *f = frame(v);
    f->setTopLeftPosition(100, 100);
    juce::Component stuff;
    f->openDrawer(&stuff);
    animator_.finishAll();
    ASSERT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(f->getDrawer()->getWidth(), DRAWERWIDTH_DEFAULT) << "the drawer opens at the stored width";
    const int frameWidth = f->getWidth();

    f->dividerBarDragStart();
    f->getDrawer()->setSize(PatcherFrameComponent::kDrawerCloseWidth, f->getDrawer()->getHeight());
    f->dividerBarDragStop(f->getDrawer()->getBounds());
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(f->getDrawer()->getRememberedWidth(), 50);
    EXPECT_EQ(object_attr_getlong(&controller_of(v)->ob, S("drawerwidth")), 50) << "saved as drawerwidth";

    f->getDrawer()->setSize(49, f->getDrawer()->getHeight());
    f->dividerBarDragStop(f->getDrawer()->getBounds());
    animator_.finishAll();
    EXPECT_FALSE(f->isDrawerOpen());
    EXPECT_EQ(f->getWidth(), frameWidth) << "the window keeps its size";
    EXPECT_EQ(object_attr_getlong(&controller_of(v)->ob, S("drawerwidth")), 50);

    // A view with its own width: the dragged width lasts as long as the
    // frame's drawer, and a new frame starts at the view's width again.
    // (A view has one frame at a time.)
    frames_.clear();
    object_attr_setlong(v, S("drawerwidth"), 260);
    PatcherFrameComponent *g = frame(v);
    juce::Component other;
    g->openDrawer(&other);
    animator_.finishAll();
    EXPECT_EQ(g->getDrawer()->getRememberedWidth(), 260);
    g->getDrawer()->setSize(180, g->getDrawer()->getHeight());
    g->dividerBarDragStop(g->getDrawer()->getBounds());
    EXPECT_EQ(g->getDrawer()->getRememberedWidth(), 180);
    EXPECT_EQ(drawercontroller_getdrawerwidth(nullptr), 50) << "the stored width stays";
    frames_.clear();
    PatcherFrameComponent *h = frame(v);
    juce::Component third;
    h->openDrawer(&third);
    animator_.finishAll();
    EXPECT_EQ(h->getDrawer()->getRememberedWidth(), 260);
    frames_.clear();
    object_free(v);
}

TEST_F(DrawerTest, AnOwnersTabsReplaceTheDefaultsAndItsClickTakesOver)
{
    object *v = view();
    t_drawercontroller *c = controller_of(v);
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(&c->ob, S("tabs"), &ac, &av), 0);
    ASSERT_EQ(ac, 6);
    const char *expected[] = {"Explorer", "Inspector", "Reference", "Kiv", "Lessons", "Snapshots"};
    for (long i = 0; i < ac; i++)
        EXPECT_STREQ(atom_getsym(av + i)->name, expected[i]);
    sysmem_freeptr(av);

    auto *owner = reinterpret_cast<Owner *>(object_alloc(owner_class()));
    owner->ntabs = 2;
    owner->tabs[0] = S("Mine");
    owner->tabs[1] = S("Yours");
    owner->take = 1;
    owner->clicked = nullptr;
    object_method(p_, S("setassoc"), owner);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(&c->ob, S("tabs"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av + 1), S("Yours"));
    sysmem_freeptr(av);

    drawercontroller_clicked(c, S("Kiv"));
    EXPECT_EQ(owner->clicked, S("Kiv"));
    EXPECT_EQ(c->activeviewname, S("Kiv"));
    EXPECT_EQ(c->consoleView, nullptr) << "the owner took the click";

    object_method(p_, S("setassoc"), nullptr);
    object_free(&owner->ob);
    object_free(v);
}

TEST_F(DrawerTest, EveryTabEndsItsChainWithItsOptionalClassMissing)
{
    object *v = view();
    t_drawercontroller *c = controller_of(v);
    PatcherFrameComponent *f = frame(v);
    const struct {
        const char *tab, *name;
    } cases[] = {{"Explorer", "Explorer"}, {"Inspector", "Inspector"}, {"Reference", "Reference"},
                 {"Kiv", "Kiv"},           {"Lessons", "Kiv"},           {"Snapshots", "Kiv"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.tab);
        drawercontroller_clicked(c, S(k.tab));
        EXPECT_EQ(c->activeviewname, S(k.name)) << "tabs without an action keep the last name";
        EXPECT_FALSE(f->isDrawerOpen()) << "nothing to show opens nothing";
    }
    drawercontroller_opendefault(c);
    p_->p_ishelpfile = 1;
    drawercontroller_opendefault(c);
    EXPECT_EQ(c->activeviewname, S("Reference"));
    p_->p_ishelpfile = 0;
    EXPECT_EQ(drawercontroller_defaulttab(c), S("Kiv")) << "no inspector command: the console";
    EXPECT_FALSE(f->isDrawerOpen());
    frames_.clear();
    object_free(v);
}

// ------------------------------------------------------------ under a display

TEST_F(DrawerTest, TheDividerSizesTheDrawerWhileThePatcherStaysOnTheScreen)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    kiv::window::set_display_source({});
    FrameAnimator::set(nullptr);
    const std::string folder = kivtest::sandbox() + "/drawerfiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/drawer1.kivpat", std::ios::binary)
        << R"({"patcher": {"rect": [40, 50, 400, 260], "boxes": []}})";
    auto *p = reinterpret_cast<_jpatcher *>(fileload("drawer1.kivpat", kivtest::register_path(folder)));
    ASSERT_NE(p, nullptr);
    const kiv::WeakWatch gone(&p->p_ob);
    object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
    object *v = jpatcher_get_firstview(&p->p_ob);
    auto *f = static_cast<PatcherFrameComponent *>(
        kiv::view::frame_component(reinterpret_cast<_patcherview *>(v)));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(controller_of(v), nullptr) << "a window's view has its drawer controller";
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    juce::Component stuff;
    f->openDrawer(&stuff);
    ASSERT_TRUE(guitest::pump_until(
        [&] { return !f->isWindowAnimating() && !f->isPatcherAnimating() && stuff.isShowing(); }));
    guitest::pump_pending();
    auto *top = f->getTopLevelComponent();
    const int windowWidth = top->getWidth(), patcherWidth = pc->getWidth();
    const int drawerWidth = f->getDrawer()->getWidth();
    ASSERT_GT(drawerWidth, 100);

    // Dragging the divider 80 pixels left widens the drawer by as much.
    const auto grip = f->getDivider()->getScreenBounds().getCentre();
    ASSERT_TRUE(guitest::drag(grip, grip.translated(-80, 0), 8));
    guitest::pump_pending();
    EXPECT_EQ(f->getDrawer()->getWidth(), drawerWidth + 80);
    EXPECT_EQ(pc->getWidth(), patcherWidth - 80);
    EXPECT_EQ(top->getWidth(), windowWidth) << "the window keeps its size";
    EXPECT_TRUE(pc->isShowing()) << "the patcher stays on the screen";
    EXPECT_EQ(f->getDrawer()->getRememberedWidth(), drawerWidth + 80);
    EXPECT_EQ(object_attr_getlong(&controller_of(v)->ob, S("drawerwidth")), drawerWidth + 80);

    // Dragged nearly shut, it closes at release; the window stays.
    const auto grip2 = f->getDivider()->getScreenBounds().getCentre();
    ASSERT_TRUE(guitest::drag(grip2, grip2.translated(drawerWidth + 80 - 30, 0), 8));
    ASSERT_TRUE(guitest::pump_until([&] { return !f->isDrawerOpen() && !f->isPatcherAnimating(); }));
    guitest::pump_pending();
    EXPECT_EQ(top->getWidth(), windowWidth);
    EXPECT_TRUE(pc->isShowing());
    EXPECT_EQ(object_attr_getlong(&controller_of(v)->ob, S("drawerwidth")), drawerWidth + 80)
        << "a closing drag stores no width";
    if (!gone.gone())
        object_free(&p->p_ob);
}

} // namespace
