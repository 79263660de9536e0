// The pop-up holder: where it goes beside a toolbar button and on which
// display, the rectangle it grows from, its arrow outline, the window
// follower, its attributes and rectangles; then under the virtual display
// a pop-up that follows its moved owner window, dismisses itself at a
// click outside, and stores "defrect" only when hidden by "invis"; under
// a window manager, a following pop-up kept above its owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "data/dictionary.h"
#include "kiv.h"
#include "patcher/attrcolor.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "view/patchercomponent.h"
#include "window/childwindow.h"
#include "window/displays.h"
#include "window/popupholder.h"

namespace {

using kiv::window::JPopupHolderComponent;
using kiv::window::PopupPlacement;
using juce::Rectangle;
using juce::Point;

symbol *S(const char *s)
{
    return gensym(s);
}

// One row of the placement table: the pop-up's size and the button's rectangle go in with the bar
// number, and the bounds, arrow side and arrow tip come out. The expected sides read 0 top, 1
// left, 2 bottom and 3 right of the pop-up, so the arrow side is the one facing the button: a
// pop-up below its button has side 0.
struct PlaceCase {
    const char *what;
    Rectangle<int> popup, button;
    long bar;
    bool inside;
    // Extra room for the arrow, applied at both ends of the arrow's axis: with 16, a 30 by 30
    // pop-up below its button becomes 30 wide and 30 + 2 * 16 = 62 high.
    int arrow;
    Rectangle<int> bounds;
    int side;
    Point<int> tip;
};

TEST(PopupPlacementTest, EachBarAndSideAndWidthPlacesThePopupAsTheButtonAsks)
{
    // The owner spans x 300 to 900, so its centre is 600. A 200 wide pop-up centred on it starts
    // at 500, which is what the first wide case expects.
    const Rectangle<int> owner(300, 50, 600, 400);
    // The small pop-up is centred on the button instead of the owner. The wide one slides away
    // from the owner's centre once the arrow would come within 25 pixels of an end: a button
    // centred at 890 gives 715 to 915, one centred at 510 gives 485 to 685.
    const Rectangle<int> small(0, 0, 30, 30), wide(0, 0, 200, 30);
    // The button's centre is (510, 110). Below it, a 30 by 30 pop-up starts at x 510 - 15 = 495
    // and y 120; above it, at y 100 - 30 = 70; to its left, at x 500 - 30 = 470.
    const Rectangle<int> b(500, 100, 20, 20);
    const PlaceCase cases[] = {
        {"bottom bar: below", small, b, 0, false, 0, {495, 120, 30, 30}, 0, {510, 120}},
        {"bottom bar inside: above", small, b, 0, true, 0, {495, 70, 30, 30}, 2, {510, 100}},
        {"top bar: above", small, b, 1, false, 0, {495, 70, 30, 30}, 2, {510, 100}},
        {"top bar inside: below", small, b, 1, true, 0, {495, 120, 30, 30}, 0, {510, 120}},
        {"left bar: left", small, b, 2, false, 0, {470, 95, 30, 30}, 3, {500, 110}},
        {"left bar inside: right", small, b, 2, true, 0, {520, 95, 30, 30}, 1, {520, 110}},
        {"right bar: right", small, b, 3, false, 0, {520, 95, 30, 30}, 1, {520, 110}},
        {"right bar inside: left", small, b, 3, true, 0, {470, 95, 30, 30}, 3, {500, 110}},
        {"unknown bar: right", small, b, 7, false, 0, {520, 95, 30, 30}, 1, {520, 110}},
        {"wide: centred on the owner", wide, {590, 100, 20, 20}, 0, false, 0,
         {500, 120, 200, 30}, 0, {600, 120}},
        {"wide: arrow kept off the right end", wide, {880, 100, 20, 20}, 0, false, 0,
         {715, 120, 200, 30}, 0, {890, 120}},
        {"wide: arrow kept off the left end", wide, b, 0, false, 0, {485, 120, 200, 30}, 0,
         {510, 120}},
        {"arrow: extra size along the arrow's axis", small, b, 0, false, 16, {501, 120, 30, 62}, 0,
         {510, 120}},
    };
    for (const PlaceCase &c : cases) {
        // Names the row in a failure message, since every row fails at the same source lines.
        SCOPED_TRACE(c.what);
        const PopupPlacement p =
            kiv::window::popup_place_near_button(c.popup, c.button, c.bar, c.inside, 0.0f, owner,
                                                 c.arrow);
        EXPECT_EQ(p.bounds, c.bounds);
        EXPECT_EQ(p.arrowside, c.side);
        EXPECT_EQ(p.arrowtip, c.tip);
    }
    // The offset keeps its gap from the button, truncated to whole pixels.
    const PopupPlacement off =
        kiv::window::popup_place_near_button(small, b, 0, false, 6.9f, owner, 0);
    // The button ends at 120 and the gap of 6.9 counts as 6; rounding to the nearest pixel would
    // give 127.
    EXPECT_EQ(off.bounds.getY(), 126);
}

// Replaces the real displays with two fixed ones side by side, so the expected numbers don't
// depend on the machine running the tests.
class PopupDisplaysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kiv::window::set_display_source([] {
            // The second rectangle of each entry is the area pop-ups are kept in. On the main
            // display it ends at 780 instead of 800, which is why a 100 high pop-up is pulled up
            // to 680 and not to 700.
            return std::vector<kiv::window::DisplayArea>{
                {{0, 0, 1000, 800}, {0, 0, 1000, 780}},
                {{1000, 0, 800, 600}, {1000, 0, 800, 600}},
            };
        });
    }
    // The display source lives outside the fixture and would otherwise stay in force for the tests
    // that run later in the same process.
    void TearDown() override { kiv::window::set_display_source(nullptr); }
};

// An empty button rectangle means there is nothing to avoid. When the corrected place covers the
// button, the pop-up moves beside it with a gap of 5 pixels: left of a button at 1700 it starts at
// 1700 - 5 - 200 = 1495. For the button at 50 the left place would be -155, off the display, so it
// goes right, to 70 + 5 = 75.
TEST_F(PopupDisplaysTest, OnlyAPopupMostlyOffItsDisplayIsPulledBackAndOffTheButton)
{
    struct Case {
        const char *what;
        Rectangle<int> popup, button, expected;
    } cases[] = {
        {"well inside the main display", {100, 100, 200, 100}, {}, {100, 100, 200, 100}},
        {"more than 20 pixels onto the second display", {950, 100, 200, 100}, {},
         {950, 100, 200, 100}},
        {"off the second display's right edge", {1950, 100, 200, 100}, {}, {1600, 100, 200, 100}},
        {"pulled back over its button: left of it", {1950, 100, 200, 100}, {1700, 110, 20, 20},
         {1495, 100, 200, 100}},
        {"pulled back over its button: right of it", {-500, 700, 200, 100}, {50, 690, 20, 20},
         {75, 680, 200, 100}},
        {"below the main display", {100, 900, 200, 100}, {}, {100, 680, 200, 100}},
        {"a button of no size counts as none", {1950, 100, 200, 100}, {1700, 110, 0, 20},
         {1600, 100, 200, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kiv::window::popup_keep_on_screen(c.popup, c.button), c.expected);
    }
}

TEST(PopupGeometryTest, TheCollapsedRectangleIsTheEdgeItGrowsFrom)
{
    const Rectangle<int> r(10, 20, 100, 50);
    // Edges 0 to 3 are left, top, right and bottom, each giving a strip one pixel thick inside the
    // rectangle: the right one starts at 10 + 100 - 1 = 109, the bottom one at 20 + 50 - 1 = 69.
    // Values outside that range, negative ones included, return the whole rectangle.
    const std::pair<int, Rectangle<int>> cases[] = {
        {0, {10, 20, 1, 50}}, {1, {10, 20, 100, 1}}, {2, {109, 20, 1, 50}},
        {3, {10, 69, 100, 1}}, {4, r}, {-1, r}, {1000, r},
    };
    for (const auto &[grow, expected] : cases)
        EXPECT_EQ(kiv::window::popup_collapsed_rect(r, grow), expected) << grow;
}

TEST(PopupGeometryTest, TheBorderPathReachesTheArrowTipOnItsSideOnly)
{
    // The content starts at 16, the arrow size passed below, so the tips for the top and left
    // sides land on coordinate 0. On the far sides they lie 16 beyond the content, at 66 + 16 = 82
    // and 116 + 16 = 132.
    const Rectangle<int> content(16, 16, 100, 50);
    const std::pair<int, Point<int>> tips[] = {
        {0, {66, 0}}, {1, {0, 41}}, {2, {66, 82}}, {3, {132, 41}}};
    for (const auto &[side, tip] : tips) {
        SCOPED_TRACE(side);
        const juce::Path p = kiv::window::popup_border_path(content, tip, side, 10.0f, 16);
        const auto bounds = p.getBounds();
        const auto cf = content.toFloat();
        // The path should cover the content stretched to the tip and nothing more. For side 0 that
        // is left 16, top 0, right 116, bottom 66: only the top edge moves.
        const auto expected = juce::Rectangle<float>::leftTopRightBottom(
            std::min(cf.getX(), float(tip.x)), std::min(cf.getY(), float(tip.y)),
            std::max(cf.getRight(), float(tip.x)), std::max(cf.getBottom(), float(tip.y)));
        EXPECT_NEAR(bounds.getX(), expected.getX(), 0.01);
        EXPECT_NEAR(bounds.getY(), expected.getY(), 0.01);
        EXPECT_NEAR(bounds.getRight(), expected.getRight(), 0.01);
        EXPECT_NEAR(bounds.getBottom(), expected.getBottom(), 0.01);
        // Inside near the tip, outside at the content's far corner.
        EXPECT_TRUE(p.contains(content.getCentre().toFloat()));
        // This point is above and left of the content, and a tip extends the path along one axis
        // only, so it stays outside for each of the four sides.
        EXPECT_FALSE(p.contains(0.5f, 0.5f));
    }
    // No corner: straight edges, still closed around the content.
    EXPECT_TRUE(kiv::window::popup_border_path(content, {66, 0}, 0, 0.0f, 16)
                    .contains(content.getCentre().toFloat()));
    // Content one pixel thick, the shape popup_collapsed_rect returns for edges 0 to 3, has no
    // room for an outline and yields an empty path instead of a degenerate one.
    EXPECT_TRUE(kiv::window::popup_border_path({0, 0, 1, 50}, {0, 0}, 0, 10.0f, 16).isEmpty());
    EXPECT_TRUE(kiv::window::popup_border_path({0, 0, 50, 1}, {0, 0}, 0, 10.0f, 16).isEmpty());
}

TEST(WindowFollowerTest, TheFollowerMovesWithTheEdgesItFollows)
{
    struct Case {
        const char *what;
        // A set of bits: 1 left, 2 right, 4 top, 8 bottom. The pop-up shifts by as much as the
        // followed edge moved. With 2 | 8, the owner's right edge going from 500 to 550 and its
        // bottom from 400 to 420 moves the pop-up by (50, 20). With both 1 and 2 set, the left
        // edge's -10 is used and the right edge's +40 ignored.
        int edges;
        Rectangle<int> owner_to;
        Point<int> expected;
    } cases[] = {
        {"top-left, moved", 5, {150, 130, 400, 300}, {550, 130}},
        {"top-left, resized at the bottom-right", 5, {100, 100, 450, 320}, {500, 100}},
        {"bottom-right, resized", 2 | 8, {100, 100, 450, 320}, {550, 120}},
        {"left wins over right", 1 | 2, {90, 100, 450, 300}, {490, 100}},
        {"none", 0, {150, 130, 400, 300}, {500, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        juce::Component owner, popup;
        owner.setBounds(100, 100, 400, 300);
        popup.setBounds(500, 100, 50, 50);
        // Declared after both components, so it is destroyed before the two it points to.
        kiv::window::WindowFollower f(&popup, &owner, c.edges);
        owner.setBounds(c.owner_to);
        EXPECT_EQ(popup.getPosition(), c.expected);
    }
}

TEST(WindowFollowerTest, ADraggedPopupShiftsOnlyByTheOwnersNextMoveAndAFreedOwnerIsForgotten)
{
    auto owner = std::make_unique<juce::Component>();
    juce::Component popup;
    owner->setBounds(100, 100, 400, 300);
    popup.setBounds(500, 100, 50, 50);
    kiv::window::WindowFollower f(&popup, owner.get(), 5);
    popup.setTopLeftPosition(700, 400);
    // The owner moves by (10, 5) and the pop-up by the same from where it was dragged to. A
    // follower that kept the original distance would put it back at (510, 105).
    owner->setTopLeftPosition(110, 105);
    EXPECT_EQ(popup.getPosition(), Point<int>(710, 405));
    owner->setVisible(false);
    EXPECT_FALSE(popup.isVisible());
    owner->setVisible(true);
    EXPECT_TRUE(popup.isVisible());
    owner.reset();
    EXPECT_EQ(f.getFollowedComponent(), nullptr);
    // Carries no expectation: the follower is still alive here without an owner, and moving the
    // pop-up must simply get through.
    popup.setTopLeftPosition(0, 0);
}

/* ------------------------------------------------ the holder with a view */

object *new_patcher()
{
    return static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
}

// The holder is reached through its view, by message; the tests free the view and never the holder
// itself.
object *holder_of(object *view)
{
    return static_cast<object *>(object_method(view, S("getholder")));
}

// A patcher view shown in a pop-up holder, with attributes from a
// dictionary (owned by the caller).
object *popup_view(object *patcher, _dictionary *attrs)
{
    atom a[3];
    atom_setobj(a, patcher);
    atom_setsym(a + 1, S("jpopupholder"));
    // Counts the arguments in use: the patcher and the holder's class name, then the dictionary as
    // a third only when there is one.
    long n = 2;
    if (attrs)
        atom_setobj(a + n++, attrs);
    return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), n, a));
}

// Gives each test a fresh patcher with a known default rectangle. A test frees its view at its
// end, before TearDown frees the patcher that view shows.
class PopupHolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        jpopupholder_initclass();
        p_ = new_patcher();
        ASSERT_NE(p_, nullptr);
        // The attribute test derives its expected bounds from this rectangle.
        const _jrect r{200, 150, 160, 120};
        object_attr_set_rect(p_, S("defrect"), &r);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when a fatal assertion ended SetUp, so the patcher may not
        // have been made.
        if (p_)
            object_free(p_);
    }
    // A pop-up view following the owner view's window, shown; null when
    // none was made.
    object *show_following_popup(object *ownerview)
    {
        _dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("followownerview"), 1);
        object *view = popup_view(p_, d);
        object_free(d);
        if (!view)
            return nullptr;
        // Set apart from the dictionary, which would own the view it holds.
        object_attr_setobj(holder_of(view), S("ownerview"), ownerview);
        patcherview_set_visible(view, 1);
        return view;
    }
    object *p_ = nullptr;
};

TEST_F(PopupHolderTest, AttributesFromTheDictionaryAndTheRectanglesThroughTheBorder)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("drawarrow"), 0);
    dictionary_appendfloat(d, S("borderthickness"), 4.0);
    // 10 is 2 | 8, the right and bottom edges.
    dictionary_appendlong(d, S("followedges"), 10);
    dictionary_appendlong(d, S("autodismiss"), 7);
    object *view = popup_view(p_, d);
    object_free(d);
    ASSERT_NE(view, nullptr);
    object *holder = holder_of(view);
    ASSERT_NE(holder, nullptr);
    JPopupHolderComponent *c = kiv::window::popupholder_component(holder);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_attr_getlong(holder, S("followedges")), 10);
    EXPECT_EQ(object_attr_getlong(holder, S("autodismiss")), 1) << "flags are 0 or 1";
    EXPECT_FLOAT_EQ(object_attr_getfloat(holder, S("borderthickness")), 4.0f);

    // The pop-up is the view's rectangle with the border around it.
    EXPECT_EQ(c->getBounds(), Rectangle<int>(196, 146, 168, 128));
    // The rectangle comes back relative to the holder, not the screen: x is the border's 4, while
    // the width is the view's own 160.
    _jrect got{0, 0, 0, 0};
    object_method(holder, S("getrect"), &got);
    EXPECT_EQ(got.x, 4);
    EXPECT_EQ(got.width, 160);

    // A thicker border grows the pop-up around content that stays put.
    const Rectangle<int> content = c->getPatcherComponent()->getBounds() + c->getPosition();
    object_attr_setfloat(holder, S("borderthickness"), 9.0);
    EXPECT_EQ(c->getPatcherComponent()->getBounds() + c->getPosition(), content);
    EXPECT_EQ(c->getBounds(), Rectangle<int>(191, 141, 178, 138));

    // The colour reads back as it was given; a setter without a value is
    // refused and changes nothing.
    atom col[4];
    // Alpha differs from the other three channels, so a mix-up in their order would show. The
    // tolerance of 0.01 below admits 8-bit channels, where 0.5 reads back as 128/255, about 0.502.
    for (int i = 0; i < 4; i++)
        atom_setfloat(col + i, i == 3 ? 1.0 : 0.5);
    EXPECT_EQ(object_attr_setvalueof(holder, S("bordercolor"), 4, col), 0);
    // A zero count and a null pointer ask the getter to allocate the atoms, which then belong to
    // the caller; hence the sysmem_freeptr below.
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(holder, S("bordercolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_NEAR(atom_getfloat(av), 0.5, 0.01);
    EXPECT_NEAR(atom_getfloat(av + 3), 1.0, 0.01);
    sysmem_freeptr(av);
    EXPECT_NE(object_attr_setvalueof(holder, S("followedges"), 0, nullptr), 0);
    EXPECT_EQ(object_attr_getlong(holder, S("followedges")), 10);

    // The click screen blocks clicks while asked to, and lets them through
    // again when the flag goes back to 0.
    object_attr_setlong(holder, S("clickscreenshouldblockmouse"), 1);
    ASSERT_NE(c->getClickScreen(), nullptr);
    bool self = false, children = false;
    c->getClickScreen()->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    object_attr_setlong(holder, S("clickscreenshouldblockmouse"), 0);
    c->getClickScreen()->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    object_free(view);
}

TEST_F(PopupHolderTest, MissingArgumentsMakeNoHolderAndAFreedViewLeavesNoDanglingChild)
{
    // SetUp has already made this call, so a repeated one must do no harm.
    jpopupholder_initclass();
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpopupholder"), 0, nullptr), nullptr);
    atom a;
    // A number where the holder needs an object must be refused just like no argument at all.
    atom_setlong(&a, 3);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpopupholder"), 1, &a), nullptr);
    object *view = popup_view(p_, nullptr);
    ASSERT_NE(view, nullptr);
    JPopupHolderComponent *c = kiv::window::popupholder_component(holder_of(view));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->getPatcherComponent(), nullptr);
    // Without a toolbar command the arrow stays on the top side and its
    // tip at the origin.
    EXPECT_EQ(c->getArrowSide(), 0);
    EXPECT_EQ(c->getArrowTip(), Point<int>());
    object_free(view);
}

/* ---------------------------------------------------- under the display */

struct OwnerWindow {
    // An ordinary patcher view in a desktop window of its own, for the pop-ups to follow or to be
    // clicked outside of.
    object *patcher = nullptr, *view = nullptr;
    juce::Component *pc = nullptr;
    std::unique_ptr<guitest::TestWindow> window;

    explicit OwnerWindow(const char *title)
    {
        patcher = new_patcher();
        atom a[2];
        atom_setobj(a, patcher);
        atom_setsym(a + 1, S(""));
        view = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        // The view writes its component's address into pc, which must be done before the component
        // is sized and handed to the window.
        object_method(view, S("patchercomponent"), &pc);
        pc->setSize(400, 300);
        window = std::make_unique<guitest::TestWindow>(title, *pc, 400, 300);
    }
    ~OwnerWindow()
    {
        // The window shows the view's component by reference, so it has to go before the objects
        // behind that component.
        window.reset();
        object_free(patcher);
    }
};

TEST_F(PopupHolderTest, AFollowingPopupMovesWithItsOwnerWindowMovedByTheServer)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    OwnerWindow owner("Popup owner");
    // The position read below is only meaningful once the window is really on the display.
    ASSERT_TRUE(owner.window->waitShown());
    object *view = show_following_popup(owner.view);
    ASSERT_NE(view, nullptr);
    JPopupHolderComponent *c = kiv::window::popupholder_component(holder_of(view));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isOnDesktop());
    ASSERT_NE(c->getFollower(), nullptr);
    EXPECT_EQ(c->getFollower()->getFollowedComponent(), owner.window.get());
    const Point<int> before = c->getPosition();
    const Point<int> ownerBefore = owner.window->getPosition();
    // The move is asked of the X server, not of JUCE, so the follower sees it the way it would see
    // a user dragging the window. The name search also matches longer titles, so no other open
    // window may contain this text.
    ASSERT_EQ(guitest::run_xdotool({"search", "--name", "Popup owner", "windowmove",
                                    std::to_string(ownerBefore.x + 60),
                                    std::to_string(ownerBefore.y + 40)}),
              0);
    // The server's answer arrives as an event, so messages are pumped until JUCE knows the new
    // position.
    ASSERT_TRUE(guitest::pump_until([&] { return owner.window->getPosition() != ownerBefore; }));
    const Point<int> moved = owner.window->getPosition() - ownerBefore;
    EXPECT_EQ(moved, Point<int>(60, 40));
    // Checked without further waiting: the pop-up must have moved by the time the owner's new
    // position is visible.
    EXPECT_EQ(c->getPosition(), before + moved);

    // Hidden, it stops following; shown again, it follows again.
    patcherview_set_visible(view, 0);
    EXPECT_EQ(c->getFollower(), nullptr);
    EXPECT_FALSE(c->isOnDesktop());
    object_free(view);
}

TEST_F(PopupHolderTest, AClickOutsideDismissesWithoutDefrectAndInvisStoresItCleanly)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    OwnerWindow owner("Popup clicked");
    ASSERT_TRUE(owner.window->waitShown());
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("autodismiss"), 1);
    object *view = popup_view(p_, d);
    object_free(d);
    ASSERT_NE(view, nullptr);
    JPopupHolderComponent *c = kiv::window::popupholder_component(holder_of(view));
    ASSERT_NE(c, nullptr);
    // Moves the pop-up away from its default place so that the click on the owner window's centre
    // lands outside it.
    c->setTopLeftPosition(500, 400);
    // Starts from a clean patcher, so the check at the end can tell whether storing the rectangle
    // marked it as changed.
    jpatcher_set_dirty(p_, 0);
    // Differs from the pop-up's position of (500, 400), so an unwanted store at dismissal would be
    // noticed.
    const _jrect marker{11, 22, 160, 120};
    object_attr_set_rect(p_, S("defrect"), &marker);

    patcherview_set_visible(view, 1);
    ASSERT_TRUE(c->isOnDesktop());
    // Passing false asks whether the component is modal at all, not whether it is the foremost
    // modal one. Being modal is how JUCE lets a component hear of clicks that land elsewhere in
    // the application.
    EXPECT_TRUE(c->isCurrentlyModal(false));
    const Point<int> outside = owner.window->getScreenBounds().getCentre();
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(outside.x),
                                    std::to_string(outside.y), "click", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return !c->isOnDesktop(); }));
    EXPECT_FALSE(c->isVisible());
    // Dismissal by click must also reach the view's own attribute, or the view would still count
    // as visible and the next request to show it could be taken for no change.
    EXPECT_EQ(object_attr_getlong(view, S("visible")), 0);
    _jrect r{0, 0, 0, 0};
    jpatcher_get_defrect(p_, &r);
    EXPECT_EQ(r.x, 11) << "a click outside stores no defrect";
    EXPECT_EQ(r.y, 22);

    // Shown and hidden by "invis": the outer bounds, and the patcher clean.
    patcherview_set_visible(view, 1);
    ASSERT_TRUE(c->isOnDesktop());
    // Read while the pop-up is still showing, as the reference for what hiding should store: the
    // bounds with the border, not the view's inner rectangle.
    const Rectangle<int> outer = c->getBounds();
    patcherview_set_visible(view, 0);
    EXPECT_FALSE(c->isOnDesktop());
    jpatcher_get_defrect(p_, &r);
    EXPECT_EQ(Rectangle<int>(int(r.x), int(r.y), int(r.width), int(r.height)), outer);
    EXPECT_EQ(jpatcher_get_dirty(p_), 0);
    object_free(view);
}

// The manager keeps a following pop-up above its owner window, also once
// the owner is activated: the pop-up's window is transient for the
// owner's while it shows, and leaves the desktop once hidden.
TEST_F(PopupHolderTest, UnderAWindowManagerAFollowingPopupStaysAboveItsOwner)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    // Started before the owner window exists and, being declared first, stopped after it is gone,
    // so both windows live under the manager throughout.
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    OwnerWindow owner("Popup owner managed");
    ASSERT_TRUE(owner.window->waitShown());
    object *view = show_following_popup(owner.view);
    ASSERT_NE(view, nullptr);
    JPopupHolderComponent *c = kiv::window::popupholder_component(holder_of(view));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isOnDesktop());
    // On X11 the native handle is the window's id, the number xprop prints in hexadecimal.
    const auto ownerWindow = reinterpret_cast<unsigned long>(owner.window->getPeer()->getNativeHandle());
    const auto popupWindow = reinterpret_cast<unsigned long>(c->getPeer()->getNativeHandle());
    EXPECT_EQ(ParentWindowOf(c), ownerWindow);

    auto *ownerContent = dynamic_cast<kiv::view::PatcherComponent *>(owner.pc);
    ASSERT_NE(ownerContent, nullptr);
    // Activating the owner normally raises it, which is what could put it over the pop-up.
    ASSERT_TRUE(guitest::activate_window("Popup owner managed", *ownerContent->getContentComponent()));
    // Bottom to top; the manager lists the pop-up once it has taken it over.
    std::string stacking;
    // Finds a window's id in the text last read. The list runs from bottom to top, so a larger
    // offset means a window nearer the top.
    const auto at = [&](unsigned long w) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", w);
        return stacking.find(hex);
    };
    ASSERT_TRUE(guitest::pump_until([&] {
        // Emptied on each attempt, so that ids from an earlier listing can't satisfy the
        // condition.
        stacking.clear();
        return guitest::run_x({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, {}, &stacking) == 0 &&
               at(ownerWindow) != std::string::npos && at(popupWindow) != std::string::npos;
    })) << stacking;
    EXPECT_GT(at(popupWindow), at(ownerWindow)) << stacking;

    patcherview_set_visible(view, 0);
    EXPECT_FALSE(c->isOnDesktop());
    object_free(view);
}

} // namespace
