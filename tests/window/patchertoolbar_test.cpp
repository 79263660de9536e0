// Patcher toolbars: which toolbar a view shows, the items a definition
// gives, pins read from the patcher, the activation strip and its timers,
// the edit menu, captions, and the lock button in a real window.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "app/activity.h"
#include "app/interface.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "app/toolbars.h"
#include "files/loader.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "window/patcherframe.h"
#include "window/patchertoolbar.h"
#include "window/toolbarcontrols.h"
#include "window/toolbaritem.h"
#include "window/toplevelwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kiv::view::PatcherComponent;

// Symbols are compared by address in these tests, as in name != x->hidden and EXPECT_EQ on a
// symbol. That works because gensym gives back the same symbol for the same text.
symbol *S(const char *s)
{
    return gensym(s);
}

// The definitions the tests read, registered once under names of their own.
const char *kDefinitions = R"({
  "interface": {
    "commands": [
      { "message": "t_tb_one", "label": "One", "target": "owner" },
      { "message": "t_tb_two", "label": "Two", "target": "owner", "caption": "Two up",
        "downcaption": "Two down" },
      { "message": "t_tb_three", "label": "Three", "target": "owner" },
      { "message": "t_tb_held", "label": "Held", "target": "t_tb_holder" }
    ],
    "menus": [
      { "id": "t_tb_holdmenu", "label": "Hold", "defaultcommand": "t_tb_held", "flags": 4, "commands": [] }
    ],
    "controls": [
      { "id": "t_tb_stray", "classname": "t_tb_noclass", "label": "Stray", "length": 50 }
    ],
    "commandgroups": [ { "id": "permanent", "commands": ["lock", "t_tb_one"] } ],
    "toolbars": [
      { "id": "t_tb_mixed", "commands": ["t_tb_one", "-", "t_tb_two", " ", "--", "t_tb_three", ":"] },
      { "id": "t_tb_top", "commands": ["t_tb_two"] },
      { "id": "t_tb_left", "commands": ["t_tb_one", "t_tb_two"] },
      { "id": "t_tb_stray_bar", "commands": ["t_tb_stray", "t_tb_nothing_at_all"] },
      { "id": "t_tb_holdbar", "commands": ["t_tb_holdmenu"] }
    ],
    "toolbargroups": [
      { "id": "t_tb_group", "toolbar": "t_tb_mixed", "toptoolbar": "t_tb_top",
        "lefttoolbar": "t_tb_left" }
    ]
  }
})";

// Called from SetUp before each test, but the body runs once per process, because the definitions
// go into tables that outlive a test. The ASSERT macros return from this function alone, so after
// a failure here SetUp still carries on to its next line.
void register_definitions()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work rather than after it, so a first run that fails is not tried again by
    // the next test and cannot register half of the definitions twice.
    done = true;
    jmenu_init();
    const std::string path = kivtest::sandbox() + "/toolbar-definitions.json";
    // The stream is a temporary and is destroyed at the end of this statement, which flushes and
    // closes the file. With a named stream, the text could still sit in its buffer when
    // dictionary_read opens the file below.
    std::ofstream(path) << kDefinitions;
    _dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("toolbar-definitions.json", kivtest::register_path(kivtest::sandbox()), &d), 0);
    object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("interface"), &inner), 0);
    // inner was fetched out of d and gets no free of its own. d is freed only after this call has
    // finished reading it.
    jmenu_interface_fromdictionary(reinterpret_cast<_dictionary *>(inner));
    object_free(d);
}

// A view double: what the edit menu asks of a view.
struct ViewDouble {
    // Must stay the first member: the double is handed around as an object * and cast back to
    // ViewDouble *, which only works while both have the same address.
    object ob;
    object *patcher;
    object *owner;
    symbol *toolbarid;
    long answers;       // 0: no "toolbarcommandvisible"; 1: answers it
    symbol *hidden;     // the one item it may show but does not
    // Not owned here. The fixture's components_ holds it, so it has to outlive the frame that lays
    // it out, and freeing the double leaves it alone.
    juce::Component *component; // what it shows (the frame lays it out)
};

// Builds one of two classes that differ by a single method, "toolbarcommandvisible", so a test can
// choose a view that answers the question or one that has no such method. Each class is created on
// first use and kept for the rest of the process.
kivclass *view_double_class(bool answering)
{
    static kivclass *plain = nullptr, *asking = nullptr;
    // A reference to the chosen static pointer, not a copy of it. The class_new assignment below
    // therefore fills the cache, and the next call for the same kind returns early.
    kivclass *&c = answering ? asking : plain;
    if (c)
        return c;
    c = class_new(answering ? "t_tb_viewdouble_a" : "t_tb_viewdouble", nullptr, nullptr,
                  long(sizeof(ViewDouble)), nullptr, 0);
    class_addattr(c, attr_offset_new("patcher", S("object"), 0, nullptr, nullptr, long(offsetof(ViewDouble, patcher))));
    class_addattr(c, attr_offset_new("owner", S("object"), 0, nullptr, nullptr, long(offsetof(ViewDouble, owner))));
    class_addattr(c, attr_offset_new("toolbarid", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(ViewDouble, toolbarid))));
    class_addmethod(
        c, kiv::as_method(+[](ViewDouble *x, juce::Component **out) -> void * {
            *out = x->component;
            return nullptr;
        }),
        "patchercomponent", A_CANT, 0);
    // The method is asked two questions through shown. With 0 it says whether the item may appear
    // at all, which is 1 for every name; with nonzero it says whether the item is shown now. For
    // hidden = t_tb_three the answers are 1 and 0, which makes it addable; for t_tb_two they are 1
    // and 1, so there is nothing to add.
    if (answering)
        class_addmethod(
            c, kiv::as_method(+[](ViewDouble *x, symbol *name, long shown) -> void * {
                // Every item may appear; the hidden one is not shown now.
                return reinterpret_cast<void *>(intptr_t(shown ? name != x->hidden : 1));
            }),
            "toolbarcommandvisible", A_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

// Each test gets a fresh patcher, p_, and builds frames around it with frame(). The fixture owns
// the frames, their components and the view doubles, so tests use plain pointers. These stay valid
// as more frames are added, since the vectors hold pointers and not the objects themselves.
class PatcherToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        register_definitions();
        viewzoommenu_initclass();
        caption_initclass();
        // The animator is a member of this fixture while the setting is global, so TearDown has to
        // take it out again before the fixture is destroyed. Tests that start a slide end it with
        // animator_.finishAll().
        FrameAnimator::set(&animator_);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        // Lets TearDown tell whether the patcher has already gone, so that it is not freed twice.
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
        // Toolbars now read the time from now_, which makes the caption delays exact and
        // independent of how fast the test runs. The lambda captures this, so the clock must be
        // cleared before the fixture goes away.
        kiv::window::set_toolbar_clock([this] { return now_; });
    }

    void TearDown() override
    {
        // The order follows who points at whom: a frame refers to its double and lays out the
        // double's component, and a double refers to the patcher. The frames go first and the
        // patcher last, so nothing is left holding a freed object when its own turn comes.
        frames_.clear();
        components_.clear();
        for (object *d : doubles_)
            object_free(d);
        doubles_.clear();
        // watch_ is null when SetUp stopped before making it. GoogleTest runs TearDown even after
        // a failed or skipped SetUp, so the null test is needed here.
        if (watch_ && !watch_->gone())
            object_free(&p_->p_ob);
        kiv::window::set_toolbar_clock({});
        FrameAnimator::set(nullptr);
        // Runs what the destroyed frames may have left in the message queue now, rather than in
        // the middle of the next test.
        guitest::pump_pending();
    }

    // A view double with its toolbar id, and a frame around it.
    PatcherFrameComponent *frame(const char *toolbarid, bool answering = false, symbol *hidden = nullptr,
                                 object *owner = nullptr)
    {
        // The memory is reached as a ViewDouble through its leading object. The fields the edit
        // menu and the frame look at are set before the frame is constructed on it.
        auto *d = reinterpret_cast<ViewDouble *>(object_alloc(view_double_class(answering)));
        d->patcher = &p_->p_ob;
        d->owner = owner;
        d->hidden = hidden;
        components_.push_back(std::make_unique<juce::Component>());
        d->component = components_.back().get();
        doubles_.push_back(&d->ob);
        // The auto-hide mode belongs to the editor's toolbar id; the
        // toolbars then take the id under test.
        d->toolbarid = S("patchereditor");
        frames_.push_back(std::make_unique<PatcherFrameComponent>(&d->ob));
        frames_.back()->setToolbarMode(PatcherToolbarComponent::toolbarModeAutoHide, false);
        d->toolbarid = S(toolbarid);
        frames_.back()->setBounds(0, 0, 600, 400);
        // The frame was constructed under "patchereditor", so its toolbars have to be built again
        // for the id just stored. The bounds are set first, so the new toolbars have a 600 by 400
        // frame to fit into.
        frames_.back()->toolbarChanged();
        return frames_.back().get();
    }

    // The item ids in the order they stand on the toolbar, including separators and margins, so
    // that one comparison checks both content and order.
    static std::vector<int> ids(PatcherToolbarComponent *t)
    {
        std::vector<int> out;
        for (int i = 0; i < t->getNumItems(); i++)
            out.push_back(t->getItemId(i));
        return out;
    }

    RecordingAnimator animator_;
    _jpatcher *p_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
    std::vector<object *> doubles_;
    std::vector<std::unique_ptr<juce::Component>> components_;
    std::vector<std::unique_ptr<PatcherFrameComponent>> frames_;
    // Milliseconds, and fixed for the whole test. It is large enough that now_ - 2000 is still a
    // positive time, and that an exit time of 0 counts as long ago.
    int64_t now_ = 100000;
};

TEST_F(PatcherToolbarTest, AGroupFillsEachEdgeFromItsDefinitionAndAPlainIdOnlyTheBottom)
{
    // Traced for t_tb_mixed: t_tb_one is at place 0 and gets 1, "-" gets -1, t_tb_two at place 2
    // gets 3, " " gets -2, "--" gets -3, t_tb_three at place 5 gets 6, and ":" gets -4. Specials
    // use up a place, which is why the ordinary ids have gaps. The group names no right toolbar,
    // so that edge stays empty.
    struct Case {
        const char *id;
        std::vector<int> bottom, top, left, right;
    } cases[] = {
        // Specials become their ids, ordinary names their place + 1; a
        // vertical toolbar is framed by the margin item.
        {"t_tb_group", {1, -1, 3, -2, -3, 6, -4}, {1}, {1074, 1, 2, 1074}, {}},
        {"t_tb_mixed", {1, -1, 3, -2, -3, 6, -4}, {}, {}, {}},
        {"t_tb_nowhere", {}, {}, {}, {}},
        {"", {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        PatcherFrameComponent *f = frame(c.id);
        EXPECT_EQ(ids(f->getPatcherToolbarComponent(0)), c.bottom);
        EXPECT_EQ(ids(f->getPatcherToolbarComponent(1)), c.top);
        EXPECT_EQ(ids(f->getPatcherToolbarComponent(2)), c.left);
        EXPECT_EQ(ids(f->getPatcherToolbarComponent(3)), c.right);
        // Checks both directions on all four edges: a toolbar with items has a pin and is visible,
        // and one without items has neither. An unknown or empty id therefore leaves the frame
        // with four invisible toolbars.
        for (int p : {0, 1, 2, 3}) {
            auto *t = f->getPatcherToolbarComponent(p);
            EXPECT_EQ(t->getPin() != nullptr, t->getNumItems() > 0) << "a pin only with items";
            EXPECT_EQ(t->isVisible(), t->getNumItems() > 0);
        }
    }
    // Every id once, specials once each, then the margin of a vertical bar.
    PatcherToolbarItemFactory bottom(nullptr, S("t_tb_mixed"), 0), left(nullptr, S("t_tb_group"), 2);
    juce::Array<int> all;
    bottom.getAllToolbarItemIds(all);
    EXPECT_EQ(std::vector<int>(all.begin(), all.end()), (std::vector<int>{1, 3, 6, -1, -2, -3, -4}));
    all.clear();
    left.getAllToolbarItemIds(all);
    EXPECT_EQ(std::vector<int>(all.begin(), all.end()), (std::vector<int>{1, 2, 1074}));
    // Ordinary ids start at 1, so 0 belongs to no item, and 99 lies past the seven places of
    // t_tb_mixed. Both must give null instead of reading outside the list of commands.
    EXPECT_EQ(bottom.createItem(0), nullptr);
    EXPECT_EQ(bottom.createItem(99), nullptr);
}

TEST_F(PatcherToolbarTest, AnUnknownNameOrAnUnregisteredControlClassGivesAnEmptyItem)
{
    PatcherFrameComponent *f = frame("t_tb_stray_bar");
    auto *t = f->getPatcherToolbarComponent(0);
    // Both names keep their place on the toolbar although neither can be resolved fully. Leaving
    // one out would shift the ids after it, since an id is a place plus 1.
    ASSERT_EQ(t->getNumItems(), 2);
    auto *stray = t->getToolbarItemComponent(S("t_tb_stray"));
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(stray->getControlObject(), nullptr) << "no object of an unregistered class";
    EXPECT_EQ(stray->getControlComponent(), nullptr);
    auto *nothing = t->getToolbarItemComponent(S("t_tb_nothing_at_all"));
    ASSERT_NE(nothing, nullptr);
    EXPECT_FALSE(nothing->hasIcon());
    EXPECT_TRUE(nothing->getCaption().isEmpty());
    EXPECT_FALSE(kiv::window::toolbarcontrol_isregistered(S("t_tb_noclass")));
    // The contrast to the line above: SetUp called viewzoommenu_initclass, while nothing in these
    // tests registers t_tb_noclass.
    EXPECT_TRUE(kiv::window::toolbarcontrol_isregistered(S("viewzoommenu")));
}

TEST_F(PatcherToolbarTest, ThePatchersPinAttributesDecideEachToolbarsPin)
{
    // The attribute decides when it is 1 (pinned) or 2 (unpinned), and the bits are then not
    // looked at. With other values the toolbar's own bit decides, which is 1 for the left toolbar.
    // So 7 with bits 1 gives unpinned, while 0 with 0x70 gives pinned, because bit 1 is clear
    // there.
    struct Case {
        const char *what;
        long pinned;  // "lefttoolbarpinned"
        long bits;    // "toolbars_unpinned_last_save"
        bool expect;
    } cases[] = {
        {"not set, bit clear", 0, 0, true},
        {"not set, left bit set", 0, 1, false},
        {"not set, other bits only", 0, 2 | 4 | 8, true},
        {"unknown bits are ignored", 0, 0x70, true},
        {"pinned wins over the bit", 1, 1, true},
        {"unpinned", 2, 0, false},
        {"out of range counts as not set", 3, 0, true},
        {"out of range with the bit", 7, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both attributes are set before the frame is made, since the pins are read from the
        // patcher as the toolbars are built. A fresh frame per case keeps a pin from an earlier
        // case out of the result.
        object_attr_setlong(&p_->p_ob, S("lefttoolbarpinned"), c.pinned);
        object_attr_setlong(&p_->p_ob, S("toolbars_unpinned_last_save"), c.bits);
        PatcherFrameComponent *f = frame("t_tb_group");
        EXPECT_EQ(f->getPatcherToolbarComponent(2)->isPinned(), c.expect);
        EXPECT_EQ(f->getPatcherToolbarComponent(2)->isDynamicShown(), c.expect);
    }
    object_attr_setlong(&p_->p_ob, S("lefttoolbarpinned"), 0);
    object_attr_setlong(&p_->p_ob, S("toolbars_unpinned_last_save"), 0);
    // A toolbar without items keeps its pin whatever it is told.
    PatcherFrameComponent *f = frame("t_tb_group");
    auto *right = f->getPatcherToolbarComponent(3);
    right->setToolbarPinned(false, true);
    EXPECT_TRUE(right->isPinned());
}

TEST_F(PatcherToolbarTest, ThePinSitsOnTheEdgeFacingThePatcherAndPinsOneOrAll)
{
    PatcherFrameComponent *f = frame("t_tb_group");
    // The pin's place depends on the toolbar's size, so the frame has to be laid out before any
    // coordinate is read.
    f->layout();
    auto *bottom = f->getPatcherToolbarComponent(0);
    auto *left = f->getPatcherToolbarComponent(2);
    ASSERT_NE(bottom->getPin(), nullptr);
    // The bottom toolbar lies under the patcher, so its inner edge is its top, y = 0. The left
    // toolbar's inner edge is its right side, so a pin 7 wide starts at the toolbar's width minus
    // 7. Width and height swap between the two: 14 by 7 against 7 by 14.
    EXPECT_EQ(bottom->getPin()->getY(), 0);
    EXPECT_EQ(bottom->getPin()->getWidth(), 14);
    EXPECT_EQ(bottom->getPin()->getHeight(), 7);
    EXPECT_EQ(left->getPin()->getX(), left->getWidth() - 7);
    EXPECT_EQ(left->getPin()->getWidth(), 7);
    EXPECT_EQ(left->getPin()->getHeight(), 14);

    bottom->setToolbarPinned(false, true);
    EXPECT_FALSE(bottom->isPinned());
    EXPECT_TRUE(f->getPatcherToolbarComponent(1)->isPinned());
    // The patcher keeps the pin for its next opening, unmarked.
    EXPECT_EQ(p_->p_bottomtoolbarpinned, 2);
    // 8 is the bit of the bottom toolbar. The value started at 0 and no other toolbar was
    // unpinned, so the whole number can be compared and not just the one bit.
    EXPECT_EQ(p_->p_toolbars_unpinned_last_save, 8);
    EXPECT_EQ(object_attr_getlong(&p_->p_ob, S("dirty")), 0);
    PatcherFrameComponent *again = frame("t_tb_group");
    EXPECT_FALSE(again->getPatcherToolbarComponent(0)->isPinned()) << "opened again: the same pins";
    // Destroys the second frame, leaving f as the one frame on this patcher. f stays valid, since
    // it was added earlier.
    frames_.pop_back();
    animator_.finishAll();
    // Asked of one toolbar, but it acts on all toolbars of the same frame. The loop below covers
    // the three that have items; the right one has none and keeps its pin.
    bottom->setAllToolbarsPinned(false);
    for (int p : {0, 1, 2})
        EXPECT_FALSE(f->getPatcherToolbarComponent(p)->isPinned()) << p;
    EXPECT_TRUE(f->getPatcherToolbarComponent(3)->isPinned()) << "no items: no pin to change";
    animator_.finishAll();
}

TEST_F(PatcherToolbarTest, ADynamicToolbarSlidesInAfterThePointerRestsAtItsEdge)
{
    object_attr_setlong(&p_->p_ob, S("bottomtoolbarpinned"), 2);
    PatcherFrameComponent *f = frame("t_tb_group");
    f->layout();
    auto *t = f->getPatcherToolbarComponent(0);
    auto *listener = t->getPatcherMouseListener();
    ASSERT_FALSE(t->isPinned());
    ASSERT_FALSE(t->isDynamicShown());
    const auto screen = [&](int x, int y) { return f->localPointToGlobal(juce::Point<int>(x, y)); };

    // The frame is 400 high, so a strip of 4 pixels covers the rows 396 to 399. Row 397 and the
    // last row, 399, are inside, and 395 is the first row outside. Points are given in frame
    // coordinates and turned into screen positions by the lambda above.
    struct Case {
        const char *what;
        juce::Point<int> at; // frame coordinates
        bool inside;
    } cases[] = {
        {"in the 4-pixel strip at the bottom", {300, 397}, true},
        {"on the last row", {300, 399}, true},
        {"just above the strip", {300, 395}, false},
        {"middle of the patcher", {300, 200}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listener->isScreenPositionInActivationArea(screen(c.at.x, c.at.y)), c.inside) << c.what;

    // Holding the left button while entering the strip does nothing.
    listener->pointerAt(screen(300, 398), true);
    // The second argument of pointerAt says that the left button is down, as it would be during a
    // drag that passes over the edge. No timer may start in that case.
    EXPECT_FALSE(listener->isTimerRunning());
    // Resting there arms a 150 ms show.
    listener->pointerAt(screen(300, 398), false);
    EXPECT_TRUE(listener->isTimerRunning());
    EXPECT_EQ(listener->getTimerInterval(), 150);
    EXPECT_TRUE(listener->isPendingShow());
    // Clears the armed show, so that the next check sees a timer started by its own pointerAt call
    // and not the one left from here.
    listener->stopTimer();
    // Outside the strip a hidden toolbar arms nothing.
    listener->pointerAt(screen(300, 200), false);
    EXPECT_FALSE(listener->isTimerRunning());
    // A pinned toolbar ignores the pointer.
    t->setPinned(true);
    listener->pointerAt(screen(300, 398), false);
    EXPECT_FALSE(listener->isTimerRunning());
    // While the toolbar is pinned, the very point that was inside the strip above counts as
    // outside. Callers therefore need no separate test for the pin.
    EXPECT_FALSE(listener->isScreenPositionInActivationArea(screen(300, 398)));
}

TEST_F(PatcherToolbarTest, ALockedDynamicToolbarStaysAndAnUnmatchedUnlockIsIgnored)
{
    object_attr_setlong(&p_->p_ob, S("bottomtoolbarpinned"), 2);
    PatcherFrameComponent *f = frame("t_tb_group");
    f->layout();
    auto *t = f->getPatcherToolbarComponent(0);
    // Pinning shows it for good; unpinning hides it again.
    t->setToolbarPinned(true, false);
    // The patcher starts with 2 for the bottom toolbar, so it is unpinned already. Pinning first
    // makes this a real change from shown to hidden, not a call that finds nothing to do.
    t->setToolbarPinned(false, false);
    ASSERT_FALSE(t->isDynamicShown());
    // Shown by hand (the window is not active in a headless frame), then
    // hidden only when no lock holds it.
    t->setPinned(true);
    t->setToolbarPinned(false, false);
    EXPECT_FALSE(t->isDynamicShown());

    // No lock was taken, so this unlock has no partner. If the count went to -1, the next lock
    // would only bring it back to 0, and a toolbar that should be held would count as free to
    // hide.
    t->lockDynamicToolbar(false);
    EXPECT_EQ(t->getLockCount(), 0) << "never negative";
    t->lockDynamicToolbar(true);
    EXPECT_EQ(t->getLockCount(), 1);
    t->lockDynamicToolbar(false);
    EXPECT_EQ(t->getLockCount(), 0);
    t->hideDynamicToolbar(false);
    EXPECT_FALSE(t->isDynamicShown()) << "a normal hide after the unlock";
}

TEST_F(PatcherToolbarTest, TheEditMenuOffersRemoveUnlessPermanentAndAddsWhatTheViewHides)
{
    // t_tb_one is in the "permanent" command group of the definitions, so it is never removable;
    // t_tb_two is not in the group. The addable names come from the view's answers alone, which is
    // why a view without the method offers none, even though the same item is marked hidden in its
    // double.
    struct Case {
        const char *what;
        bool answering;     // the view answers "toolbarcommandvisible"
        const char *item;   // right-clicked item, or none
        bool removable;
        std::vector<std::string> addable;
    } cases[] = {
        {"a view that does not answer: Remove only", false, "t_tb_two", true, {}},
        {"a permanent item has no Remove", false, "t_tb_one", false, {}},
        {"the view hides three: it can be added", true, "t_tb_two", true, {"t_tb_three"}},
        {"the bare toolbar", true, nullptr, false, {"t_tb_three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PatcherFrameComponent *f = frame("t_tb_group", c.answering, S("t_tb_three"));
        f->setToolbarMode(PatcherToolbarComponent::toolbarModeAlways, false);
        auto *t = f->getPatcherToolbarComponent(0);
        auto *item = c.item ? t->getToolbarItemComponent(S(c.item)) : nullptr;
        // Builds the contents of the menu without showing it, so the entries can be examined here.
        // A choice is later made by passing the same structure to editMenuChosen with an id.
        const auto m = t->editMenuFor(item);
        EXPECT_EQ(m.removable != nullptr, c.removable);
        std::vector<std::string> names;
        for (t_jtoolbaritem *i : m.addable)
            names.push_back(i->name->name);
        // Compares the whole list, so an item that is already shown and turns up as addable fails
        // the case as well.
        EXPECT_EQ(names, c.addable);
        EXPECT_FALSE(m.pinAll) << "pinning belongs to the auto-hide mode";
    }
    // Nothing to remove or add: no menu.
    PatcherFrameComponent *f = frame("t_tb_group");
    f->setToolbarMode(PatcherToolbarComponent::toolbarModeAlways, false);
    EXPECT_FALSE(f->getPatcherToolbarComponent(0)->editMenuFor(
                                                      f->getPatcherToolbarComponent(0)->getToolbarItemComponent(S("t_tb_one")))
                     .offered);
    // In the auto-hide mode (the editor's) the menu pins all toolbars.
    object_attr_setsym(doubles_.back(), S("toolbarid"), S("patchereditor"));
    // The id is switched to the editor's for this one call and put back afterwards, the same
    // detour that frame() makes. doubles_.back() is the double of f, because f is the frame made
    // last.
    f->setToolbarMode(PatcherToolbarComponent::toolbarModeAutoHide, false);
    object_attr_setsym(doubles_.back(), S("toolbarid"), S("t_tb_group"));
    auto m = f->getPatcherToolbarComponent(0)->editMenuFor(nullptr);
    EXPECT_TRUE(m.offered && m.pinAll);
    // All toolbars are pinned at this point, so the entry unpins them. Chosen on the bottom
    // toolbar, it has to reach the left one too.
    f->getPatcherToolbarComponent(0)->editMenuChosen(m, PatcherToolbarComponent::kPinAllId);
    EXPECT_FALSE(f->getPatcherToolbarComponent(0)->isPinned());
    EXPECT_FALSE(f->getPatcherToolbarComponent(2)->isPinned());
    animator_.finishAll();

    // A view owned by something other than a device owner gets no menu.
    object *owner = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    // The view answers and hides an item, so by the earlier cases there would be something to add.
    // The owner, a plain patcher, is the one difference that can take the menu away.
    PatcherFrameComponent *owned = frame("t_tb_group", true, S("t_tb_three"), owner);
    EXPECT_FALSE(owned->getPatcherToolbarComponent(0)->editMenuFor(nullptr).offered);
    // The frame goes before the owner is freed, since its double still points to that owner.
    frames_.pop_back();
    object_free(owner);
}

TEST_F(PatcherToolbarTest, RemovingAndAddingAnItemIsOneUndoableEditOfThePatcher)
{
    // Reads a list attribute of the patcher as strings. The names are copied out, so the atoms can
    // be freed before returning, and an attribute without a value gives an empty list.
    auto list = [&](const char *attr) {
        long ac = 0;
        atom *av = nullptr;
        std::vector<std::string> out;
        object_attr_getvalueof(&p_->p_ob, S(attr), &ac, &av);
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getsym(av + i)->name);
        // object_attr_getvalueof allocates the atoms when it is called with a count of 0 and a
        // null pointer, and the caller then owns them.
        sysmem_freeptr(av);
        return out;
    };
    using Names = std::vector<std::string>;
    auto *controller = reinterpret_cast<_jpatchercontroller *>(p_->p_controller);
    ASSERT_NE(controller, nullptr);
    PatcherFrameComponent *f = frame("t_tb_group", true, S("t_tb_three"));
    f->setToolbarMode(PatcherToolbarComponent::toolbarModeAlways, false);
    auto *t = f->getPatcherToolbarComponent(0);
    // Starting from a clean patcher makes the later check meaningful: a nonzero dirty flag can
    // then only come from the edit.
    ASSERT_EQ(jpatcher_getdirty(p_), 0);

    auto m = t->editMenuFor(t->getToolbarItemComponent(S("t_tb_two")));
    ASSERT_NE(m.removable, nullptr);
    t->editMenuChosen(m, PatcherToolbarComponent::kRemoveId);
    EXPECT_EQ(list("toolbarexclusions"), Names{"t_tb_two"});
    EXPECT_NE(jpatcher_getdirty(p_), 0) << "the patcher is edited";
    // The menu is built again because the removal changed the patcher. One item is addable and not
    // two: the double goes on calling t_tb_two shown, since it answers from its hidden field and
    // knows nothing of the exclusions.
    m = t->editMenuFor(nullptr);
    ASSERT_EQ(m.addable.size(), 1u);
    // Ids from 1 up pick from m.addable, so 1 is its first entry, here t_tb_three.
    t->editMenuChosen(m, 1);
    EXPECT_EQ(list("toolbaradditions"), Names{"t_tb_three"});

    // Each choice is one step of Undo, and Redo gives it back.
    ASSERT_NE(jpatchercontroller_undo(controller), -1);
    EXPECT_EQ(list("toolbaradditions"), Names{});
    EXPECT_EQ(list("toolbarexclusions"), Names{"t_tb_two"});
    // Traced: after both edits the exclusions hold t_tb_two and the additions t_tb_three. The
    // first undo empties the additions, this one empties the exclusions, and the redo brings back
    // the exclusion alone. If both edits shared one step, the first undo would have emptied both
    // lists.
    jpatchercontroller_undo(controller);
    EXPECT_EQ(list("toolbarexclusions"), Names{});
    jpatchercontroller_redo(controller);
    EXPECT_EQ(list("toolbarexclusions"), Names{"t_tb_two"});
    EXPECT_EQ(list("toolbaradditions"), Names{});
}

TEST_F(PatcherToolbarTest, ACaptionIsPlacedByItsTargetAndKeptInsideTheLimit)
{
    const juce::Rectangle<int> limit(0, 0, 400, 300);
    // The caption is 100 by 26. Above a target at x 100, width 30, the centre is 115, so x is 115
    // - 50 = 65 and y is 200 - 26 = 174. To the right, y is 115 - 13 = 102. At the right end 395 -
    // 50 = 345 would reach past 400, so x becomes 300. At the bottom y would be 300 and becomes
    // 300 - 26 = 274.
    struct Case {
        const char *what;
        juce::Rectangle<int> target;
        int position;
        juce::Rectangle<int> expect;
    } cases[] = {
        {"above, centred", {100, 200, 30, 30}, 0, {65, 174, 100, 26}},
        {"below, centred", {100, 100, 30, 30}, 1, {65, 130, 100, 26}},
        {"right of it", {100, 100, 30, 30}, 2, {130, 102, 100, 26}},
        {"left of it", {200, 100, 30, 30}, 3, {100, 102, 100, 26}},
        {"pushed left at the right end", {380, 200, 30, 30}, 0, {300, 174, 100, 26}},
        {"pushed right at the left end", {0, 200, 30, 30}, 0, {0, 174, 100, 26}},
        {"pushed down at the top", {100, 0, 30, 10}, 0, {65, 0, 100, 26}},
        {"pushed up at the bottom", {100, 290, 30, 10}, 1, {65, 274, 100, 26}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToolbarCaptionComponent::place(100, c.target, c.position, limit), c.expect) << c.what;
}

TEST_F(PatcherToolbarTest, ACaptionShowsAtOnceAfterAnotherItemWithin250MsElseAfter500)
{
    PatcherFrameComponent *f = frame("t_tb_group");
    f->setToolbarMode(PatcherToolbarComponent::toolbarModeAlways, false);
    auto *t = f->getPatcherToolbarComponent(0);
    auto *two = t->getToolbarItemComponent(S("t_tb_two"));
    ASSERT_NE(two, nullptr);
    // Captions follow the check state.
    two->setState(0);
    EXPECT_EQ(two->getCaption(), "Two up");
    two->setState(1);
    EXPECT_EQ(two->getCaption(), "Two down");
    EXPECT_EQ(t->getToolbarItemComponent(S("t_tb_three"))->getCaption(), "Three") << "the label";

    // The limit itself belongs to the slow side: 249 ms after the last exit the caption is
    // immediate, 250 ms after it waits again.
    struct Case {
        int64_t sinceExit;
        bool atOnce;
    } cases[] = {{100, true}, {249, true}, {250, false}, {2000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sinceExit);
        // now_ does not move, so the age the toolbar computes is exactly sinceExit: 100000 - 249
        // gives an exit at 99751 and an age of 249.
        t->setLastItemExitTime(now_ - c.sinceExit);
        two->showCaption();
        ToolbarCaptionComponent *caption = two->getCaptionComponent();
        ASSERT_NE(caption, nullptr);
        // The delay shows in the timer's interval, so the test need not wait for it. A caption
        // that is already up runs its 250 ms tick, and one still pending has the 500 ms delay.
        EXPECT_EQ(caption->getTimerInterval(), c.atOnce ? 250 : 500);
        // Removes the caption, so that the next round creates a new one under its own exit time
        // instead of finding this one in place.
        two->hideCaption();
        EXPECT_EQ(two->getCaptionComponent(), nullptr);
    }
}

TEST_F(PatcherToolbarTest, ARebuildWhileACaptionIsPendingFreesItOnce)
{
    PatcherFrameComponent *f = frame("t_tb_group");
    auto *t = f->getPatcherToolbarComponent(0);
    auto *two = t->getToolbarItemComponent(S("t_tb_two"));
    ASSERT_NE(two, nullptr);
    // An exit at time 0 is 100000 ms old by the test clock, far beyond 250. The caption is
    // therefore still waiting for its delay when the toolbar is rebuilt.
    t->setLastItemExitTime(0);
    two->showCaption();
    ASSERT_NE(two->getCaptionComponent(), nullptr);
    // "refreshtoolbars" during the delay: the item goes with its caption.
    f->toolbarChanged();
    // The item is looked up again by name, because the rebuild replaced the items and two must not
    // be used any more. The toolbar t itself remains.
    EXPECT_EQ(t->getToolbarItemComponent(S("t_tb_two"))->getCaptionComponent(), nullptr);
    guitest::pump_pending();
    // The kernel class: a caption shown and hidden, then the object freed
    // while a second one is pending.
    object *c = static_cast<object *>(object_new(S("nobox"), S("caption")));
    ASSERT_NE(c, nullptr);
    // Passed to "show" by address, so the rectangle has to stay alive during the call. The whole
    // numbers among the arguments are cast to pointers because object_method takes its arguments
    // untyped.
    const _jrect r{10, 10, 40, 20};
    object_method(c, S("show"), nullptr, &r, "hint", nullptr, nullptr, reinterpret_cast<void *>(1),
                  reinterpret_cast<void *>(0));
    object_method(c, S("hide"));
    object_method(c, S("show"), nullptr, &r, "again", nullptr, nullptr, reinterpret_cast<void *>(1),
                  reinterpret_cast<void *>(0));
    // Freed while the second caption is still waiting. The pump that follows gives a leftover
    // callback the chance to run, which would then touch freed memory.
    object_free(c);
    guitest::pump_pending();
}

TEST_F(PatcherToolbarTest, ACheckedGlowingCommandGlowsAndTheSameUncheckedDrawsPlainly)
{
    // The lock button of the shipped definitions: icon, down icon and
    // flag 0x80.
    t_jcommand *lock = jcommand_lookup(S("lock"));
    if (!lock || !(lock->flags & 0x80))
        GTEST_SKIP() << "the shipped interface file is not loaded here";
    // This toolbar is made directly and not from a definition; frame() then finds it by its id
    // like the others. The command is appended before the frame is built, since the items are
    // created at that time.
    t_jtoolbar *bar = jtoolbar_new(S("t_tb_lockbar"), 0, nullptr);
    jtoolbar_appendcommand(bar, S("lock"));
    PatcherFrameComponent *f = frame("t_tb_lockbar");
    auto *item = f->getPatcherToolbarComponent(0)->getToolbarItemComponent(S("lock"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->hasIcon());
    ASSERT_TRUE(item->hasDownIcon());
    item->setBounds(0, 0, 34, 34);
    item->setEnabled(true);
    // Paints the button area into a cleared, fully transparent image, with the pointer neither
    // over the button nor pressing it. Whatever has alpha afterwards was drawn by the button
    // itself. The state stays set after the call, which the glowsNow checks rely on.
    auto snapshot = [&](long checked) {
        item->setState(checked);
        juce::Image img(juce::Image::ARGB, 34, 34, true);
        juce::Graphics g(img);
        item->paintButtonArea(g, 34, 34, false, false);
        return img;
    };
    const juce::Image plain = snapshot(0);
    EXPECT_FALSE(item->glowsNow());
    const juce::Image glowing = snapshot(1);
    EXPECT_TRUE(item->glowsNow());
    // The glow reaches past the 16-pixel square the icon is drawn in.
    auto outside = [](const juce::Image &img) {
        // Counts the drawn pixels outside the square from 8 to 25. That square is 18 pixels wide,
        // so an icon of 16 pixels centred in 34, from 9 to 24, has a pixel to spare on each side
        // and soft edges do not count as a glow.
        int n = 0;
        for (int y = 0; y < 34; y++)
            for (int x = 0; x < 34; x++)
                if ((x < 8 || x >= 26 || y < 8 || y >= 26) && img.getPixelAt(x, y).getAlpha() > 0)
                    n++;
        return n;
    };
    EXPECT_EQ(outside(plain), 0);
    EXPECT_GT(outside(glowing), 0);
}

// ------------------------------------------------------------- in a window

class PatcherToolbarWindowTest : public PatcherToolbarTest {
protected:
    // The display is checked before the base SetUp, so a skipped test creates nothing. TearDown
    // still runs after the skip, and then finds empty lists and no watch.
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherToolbarTest::SetUp();
        // Takes the recording animator out again: these tests run the message loop and need no
        // finishAll().
        FrameAnimator::set(nullptr);
    }

    // Frees the patchers loaded from files before the base class clears its own objects and the
    // global settings. A patcher that the test itself freed is recognised by its watch and passed
    // over.
    void TearDown() override
    {
        for (auto &[watch, p] : loaded_)
            if (!watch->gone())
                object_free(p);
        loaded_.clear();
        PatcherToolbarTest::TearDown();
    }

    // A patcher file of one box opened in its own window, its left edge at
    // left.
    object *open(const std::string &name, int left = 60)
    {
        const std::string json = R"({"patcher": {"rect": [)" + std::to_string(left) +
                                 R"(, 50, 420, 260], "boxes": [)"
                                 R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-1", )"
                                 R"("numinlets": 1, "numoutlets": 1, "patching_rect": [20, 30, 60, 40]}}]}})";
        const std::string folder = kivtest::sandbox() + "/toolbarfiles";
        std::filesystem::create_directories(folder);
        // Closed at the end of the statement, so fileload below reads the complete file.
        std::ofstream(folder + "/" + name, std::ios::binary) << json;
        auto *p = static_cast<object *>(fileload(name.c_str(), kivtest::register_path(folder)));
        if (!p)
            return nullptr;
        // Recorded before the window opens, so the patcher is freed in TearDown even if a later
        // step of the test fails.
        loaded_.emplace_back(std::make_unique<kiv::WeakWatch>(p), p);
        object_method_typed(p, S("vis"), 0, nullptr, nullptr);
        // Asked for after "vis", because opening the window is what gives the patcher its first
        // view. The result is null if the file did not load.
        return jpatcher_get_firstview(p);
    }

    // As open, then shown with the keyboard focus in its window: the
    // view's frame, or null when any step failed.
    PatcherFrameComponent *openFocused(const std::string &name, object **view)
    {
        // *view is set in any case, even when the result is null. A failed step leaves the next
        // pointer null, so the single test of pc covers a missing view, a missing frame and a
        // missing component.
        object *v = *view = open(name);
        auto *pv = reinterpret_cast<_patcherview *>(v);
        auto *f = v ? static_cast<PatcherFrameComponent *>(kiv::view::frame_component(pv)) : nullptr;
        auto *pc = f ? kiv::view::component_of(pv) : nullptr;
        if (!pc || !guitest::pump_until([&] { return pc->isShowing(); }))
            return nullptr;
        const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
        return guitest::focus_window(title, *pc->getContentComponent()) ? f : nullptr;
    }

    // Everything opened, watched so that a patcher the test freed is not
    // freed again.
    std::vector<std::pair<std::unique_ptr<kiv::WeakWatch>, object *>> loaded_;
};

TEST_F(PatcherToolbarWindowTest, TheLockButtonRunsTheLockCommandAndFollowsItWithinOnePoll)
{
    t_jcommand *lock = jcommand_lookup(S("lock"));
    if (!lock || !jtoolbargroup_lookup(S("patchereditor")))
        GTEST_SKIP() << "the shipped interface file is not loaded here";
    object *v = open("toolbarlock.kivpat");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(object_attr_getsym(v, S("toolbarid")), S("patchereditor")) << "the rule for a plain patcher";
    auto *f = static_cast<PatcherFrameComponent *>(kiv::view::frame_component(reinterpret_cast<_patcherview *>(v)));
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    // Set on the view directly and not through the command, so the button can only learn of it by
    // asking for the state.
    object_attr_setchar(v, S("locked"), 1);
    const juce::String title = juce::String(object_attr_getsym(v, S("title"))->name);
    ASSERT_TRUE(guitest::focus_window(title, *pc->getContentComponent()));
    auto *bottom = f->getPatcherToolbarComponent(0);
    ASSERT_TRUE(bottom->isVisible());
    auto *button = bottom->getToolbarItemComponent(S("lock"));
    ASSERT_NE(button, nullptr);
    auto locked = [&] { return object_attr_getlong(v, S("locked")) != 0; };

    // The poll shows the lock within its period.
    ASSERT_TRUE(guitest::pump_until([&] { return button->getToggleState() && button->isEnabled(); }));
    // A click unlocks through the command.
    button->triggerClick();
    // triggerClick posts the click instead of running it at once, so the view is still locked when
    // it returns. Both the unlock and the button's own change have to be waited for.
    ASSERT_TRUE(guitest::pump_until([&] { return !locked(); }));
    ASSERT_TRUE(guitest::pump_until([&] { return !button->getToggleState(); }));
    long state = -1;
    jmenu_command_getstate(S("lock"), &state);
    EXPECT_EQ(state, 0) << "Edit > Locked shows the same";
    // The menu's path (Ctrl+E) locks again; the button follows.
    object *window = reinterpret_cast<_patcherview *>(v)->pv_window;
    jmenu_command_process(lock, lock->id, window);
    // No pumping here: the command is processed within the call, and the view must already be
    // locked when it returns.
    ASSERT_TRUE(locked());
    // The key or menu click that runs the command in Kiv is activity that
    // wakes a poll gone to sleep since the unlock; called directly, the
    // command needs that note made for it.
    kiv::activity_note();
    ASSERT_TRUE(guitest::pump_until([&] { return button->getToggleState(); }));
    jmenu_command_getstate(S("lock"), &state);
    EXPECT_EQ(state, 1);
}

// The poll of an active window's toolbar sleeps once a period passes with
// nothing happening in Kiv, and the next activity wakes it: a lock set
// while it sleeps shows on the button within a period of that activity.
TEST_F(PatcherToolbarWindowTest, ThePollSleepsWhileNothingHappensAndTheNextActivityWakesIt)
{
    if (!jcommand_lookup(S("lock")) || !jtoolbargroup_lookup(S("patchereditor")))
        GTEST_SKIP() << "the shipped interface file is not loaded here";
    object *v = nullptr;
    PatcherFrameComponent *f = openFocused("toolbarsleep.kivpat", &v);
    ASSERT_NE(f, nullptr);
    auto *bottom = f->getPatcherToolbarComponent(0);
    auto *button = bottom->getToolbarItemComponent(S("lock"));
    ASSERT_NE(button, nullptr);
    // Nothing is done to the window while this waits, so the poll sees a quiet period and stops by
    // itself.
    ASSERT_TRUE(guitest::pump_until([&] { return bottom->isPollAsleep(); }))
        << "a quiet Kiv stops polling";
    EXPECT_FALSE(bottom->isTimerRunning());
    // The state is read and then reversed, so the test works whichever way the file opens. The
    // change is made while the poll sleeps, and the button shows the old state until activity is
    // noted.
    const bool wasLocked = object_attr_getlong(v, S("locked")) != 0;
    object_attr_setchar(v, S("locked"), wasLocked ? 0 : 1);
    kiv::activity_note();
    ASSERT_TRUE(guitest::pump_until([&] { return !bottom->isPollAsleep(); }));
    EXPECT_TRUE(guitest::pump_until([&] { return button->getToggleState() != wasLocked; }));
    // Quiet again, it sleeps again.
    EXPECT_TRUE(guitest::pump_until([&] { return bottom->isPollAsleep(); }));
}

// What the hold menu's default command reaches: it counts its runs.
struct Holder {
    // First member for the same reason as in ViewDouble: the symbol's thing points here, and the
    // method receives the same address as a Holder *.
    object ob;
    long runs;
};

TEST_F(PatcherToolbarWindowTest, ABriefPressRunsTheMenusCommandAndAReleaseAfterAHoldDoesNot)
{
    // Created by the initialiser of a static, so the class is registered once even if the test is
    // repeated in the same process. Its method is named t_tb_held after the command's message,
    // which is how a run of the command arrives as a call that raises runs.
    static kivclass *c = [] {
        kivclass *k = class_new("t_tb_holderclass", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](Holder *x, symbol *, long, atom *) -> void * {
                            x->runs++;
                            return nullptr;
                        }),
                        "t_tb_held", A_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *holder = reinterpret_cast<Holder *>(object_alloc(c));
    holder->runs = 0;
    // The command's target in the definitions is the name t_tb_holder, and the command finds its
    // receiver through the object bound to that symbol. It has to be bound before the first click.
    S("t_tb_holder")->thing = &holder->ob;
    PatcherFrameComponent *f = frame("t_tb_holdbar");
    f->setToolbarMode(PatcherToolbarComponent::toolbarModeAlways, false);
    auto *item = f->getPatcherToolbarComponent(0)->getToolbarItemComponent(S("t_tb_holdmenu"));
    ASSERT_NE(item, nullptr);
    item->setEnabled(true);

    // A brief press clicks: the menu's default command runs.
    item->triggerClick();
    ASSERT_TRUE(guitest::pump_until([&] { return holder->runs == 1; }));

    // Held past 600 ms the hold acts (its menu, empty here, pops up and
    // goes); the release then clicks nothing.
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    // Makes a single click at (5, 5) with the given buttons, addressed to the item. Calling
    // mouseDown and mouseUp with it directly controls how long the press lasts without a real
    // pointer.
    auto event = [&](juce::ModifierKeys mods) {
        return juce::MouseEvent(source, {5, 5}, mods, 1.0f, 0, 0, 0, 0, item, item, juce::Time::getCurrentTime(),
                                {5, 5}, juce::Time::getCurrentTime(), 1, false);
    };
    // (A click refreshes the items, which the frame's inactive window
    // disables: enabled again.)
    item->setEnabled(true);
    item->mouseDown(event(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    ASSERT_TRUE(item->isTimerRunning()) << "the hold is timed";
    // The timer stops when the hold has acted. The release must come after that, or it would be a
    // brief press and would click.
    ASSERT_TRUE(guitest::pump_until([&] { return !item->isTimerRunning(); }));
    item->mouseUp(event(juce::ModifierKeys()));
    // A click arrives through the message queue, so a wrong one would not have counted yet.
    // Pumping first gives it the chance to raise runs to 2 before the check.
    guitest::pump_pending();
    EXPECT_EQ(holder->runs, 1);
    // A right click belongs to the edit menu: no hold is timed.
    item->mouseDown(event(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE(item->isTimerRunning());
    // Unbound before the free, so the symbol is not left pointing at a freed object that a later
    // run of the command would call.
    S("t_tb_holder")->thing = nullptr;
    object_free(&holder->ob);
}

TEST_F(PatcherToolbarWindowTest, NoEditPatchersAndExplicitIdsKeepTheirOwnToolbar)
{
    // In its own window, a patcher without an id gets "patchereditor", unless it is marked noedit,
    // which leaves it with no toolbar. An id set on the patcher is used as it is. In a window not
    // its own, the patcher's id comes back unchanged, even when it is empty.
    struct Case {
        const char *what;
        long noedit;
        const char *id;
        const char *expect;
    } cases[] = {
        {"plain", 0, "", "patchereditor"},
        {"noedit", 1, "", ""},
        {"an explicit id", 0, "t_tb_group", "t_tb_group"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *p = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        p->p_noedit = char(c.noedit);
        p->p_toolbarid = S(c.id);
        EXPECT_EQ(kiv::view::toolbarid_for(&p->p_ob, true), S(c.expect));
        EXPECT_EQ(kiv::view::toolbarid_for(&p->p_ob, false), S(c.id)) << "a view in a window not its own";
        EXPECT_EQ(p->p_toolbarid, S(c.id)) << "the patcher keeps its attribute";
        object_free(&p->p_ob);
    }
}

// What the patcher beneath a caption is handed: the mouse presses that
// reach it or any of its children.
struct PressCounter : juce::MouseListener {
    int presses = 0;
    void mouseDown(const juce::MouseEvent &) override { presses++; }
};

TEST_F(PatcherToolbarWindowTest, AClickWhereACaptionShowsReachesThePatcherBeneath)
{
    if (!jtoolbargroup_lookup(S("patchereditor")))
        GTEST_SKIP() << "the shipped interface file is not loaded here";
    object *v = nullptr;
    PatcherFrameComponent *f = openFocused("toolbarcaption.kivpat", &v);
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    auto *window = dynamic_cast<kiv::window::KivTopLevelWindow *>(pc->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    auto *button = f->getPatcherToolbarComponent(0)->getToolbarItemComponent(S("lock"));
    ASSERT_NE(button, nullptr);

    // The caption comes up while the pointer is elsewhere, so that no exit
    // from the button takes it down.
    button->showCaption();
    // A caption object exists from the start of its delay, so its presence is not enough. It also
    // has to have passed the delay and be visible on the screen. The caption is fetched anew on
    // each pass, because it may be replaced or gone.
    ASSERT_TRUE(guitest::pump_until([&] {
        auto *c = button->getCaptionComponent();
        return c && c->isShownNow() && c->isShowing();
    }));
    ToolbarCaptionComponent *caption = button->getCaptionComponent();
    // Its tick takes it down within 250 ms once the pointer is off the
    // button; stopped, it stays up for the click however slowly the
    // click comes.
    caption->stopTimer();
    // The caption is a child of the window's overlay and not of the toolbar, so it can extend
    // beyond the toolbar and lie over the patcher.
    EXPECT_EQ(caption->getParentComponent(), &window->overlay());
    const juce::Point<int> at = caption->getScreenBounds().getCentre();
    ASSERT_TRUE(pc->getScreenBounds().contains(at)) << "the caption lies over the patcher";

    // The window hands a point under the caption to the patcher...
    juce::Component *hit = window->getComponentAt(window->getLocalPoint(nullptr, at));
    ASSERT_NE(hit, nullptr);
    // Either the patcher's component or something inside it may be found at the point. The caption
    // or its overlay would be neither, and would mean that clicks stop there.
    EXPECT_TRUE(hit == pc || pc->isParentOf(hit)) << typeid(*hit).name() << " took the point";

    // ...and a real click there reaches it, the caption still up.
    PressCounter counter;
    // With true the listener also hears presses on the component's children. counter is a local
    // variable, so it has to be removed again before the test ends.
    pc->addMouseListener(&counter, true);
    ASSERT_TRUE(guitest::click(at, 1));
    EXPECT_TRUE(guitest::pump_until([&] { return counter.presses > 0; }));
    pc->removeMouseListener(&counter);
    // The same caption as before the click, still shown: the press neither took it down nor had to
    // wait for it to go.
    EXPECT_EQ(button->getCaptionComponent(), caption);
    EXPECT_TRUE(caption->isShownNow());
}

// Two windows at different zooms: as each becomes active its own
// toolbar's zoom menu shows its own zoom, and a choice in one zooms only
// that window.
TEST_F(PatcherToolbarWindowTest, TheZoomMenuOfTheWindowThatBecomesActiveShowsThatWindowsZoom)
{
    if (!jtoolbargroup_lookup(S("patchereditor")))
        GTEST_SKIP() << "the shipped interface file is not loaded here";
    // What one opened window needs for the checks. zoom() reads the view each time and keeps no
    // copy, so it follows a choice made in the menu later.
    struct Shown {
        object *view = nullptr;
        PatcherComponent *pc = nullptr;
        ToolbarViewZoomMenuComponent *menu = nullptr;
        juce::String title;
        double zoom() const { return object_attr_getfloat(view, S("zoomfactor")); }
    };
    // Opens a file and gathers its parts. The ASSERT macros cannot be used here, as they return
    // nothing while the lambda returns a Shown. A missing part therefore stays null, and the check
    // of menu below catches it.
    auto show = [&](const std::string &name, int left, double zoom) {
        Shown s;
        s.view = open(name, left);
        if (!s.view)
            return s;
        object_attr_setfloat(s.view, S("zoomfactor"), zoom);
        auto *x = reinterpret_cast<_patcherview *>(s.view);
        auto *f = static_cast<PatcherFrameComponent *>(kiv::view::frame_component(x));
        s.pc = kiv::view::component_of(x);
        s.title = juce::String(object_attr_getsym(s.view, S("title"))->name);
        if (auto *item = f ? f->getPatcherToolbarComponent(0)->getToolbarItemComponent(S("zoom")) : nullptr)
            s.menu = dynamic_cast<ToolbarViewZoomMenuComponent *>(item->getControlComponent());
        return s;
    };
    // The windows are 420 wide, so the first reaches from 40 to 460 and the second starts at 620.
    // They do not overlap on the screen.
    const Shown a = show("toolbarzoom-a.kivpat", 40, 1.0);
    const Shown b = show("toolbarzoom-b.kivpat", 620, 2.0);
    for (const Shown *s : {&a, &b}) {
        ASSERT_NE(s->menu, nullptr);
        ASSERT_TRUE(guitest::pump_until([&] { return s->pc->isShowing(); }));
    }

    // The application object, as its start-up binds it.
    auto *app = static_cast<object *>(S("kiv")->thing);
    ASSERT_NE(app, nullptr);
    // Back and forth: the window made active last shows its own zoom.
    for (const Shown *s : {&b, &a, &b}) {
        SCOPED_TRACE(s->title.toStdString());
        ASSERT_TRUE(guitest::focus_window(s->title, *s->pc->getContentComponent()));
        object *window = reinterpret_cast<_patcherview *>(s->view)->pv_window;
        // Focus reaches the application object with a delay, so the test waits until it names this
        // window as active before it reads the menus.
        ASSERT_TRUE(guitest::pump_until([&] { return object_attr_getobj(app, S("activewindow")) == window; }));
        EXPECT_DOUBLE_EQ(s->menu->getSelectedValue(), s->zoom());
        // Both menus are checked in each round, not just the active one. A menu that took the zoom
        // of whichever window is active would show 2.0 in the first window as soon as the second
        // is focused.
        EXPECT_DOUBLE_EQ(a.menu->getSelectedValue(), 1.0);
        EXPECT_DOUBLE_EQ(b.menu->getSelectedValue(), 2.0);
    }

    // A choice in the active window's menu zooms that window alone.
    b.menu->setSelectedItemByValue(1.5);
    // setSelectedItemByValue changes what the menu shows; this call then acts as the user's choice
    // and sends the value to the view. The second window is the active one here, because the loop
    // ended with it.
    b.menu->itemSelected();
    EXPECT_DOUBLE_EQ(b.zoom(), 1.5);
    EXPECT_DOUBLE_EQ(a.zoom(), 1.0);
    EXPECT_DOUBLE_EQ(a.menu->getSelectedValue(), 1.0);
    EXPECT_DOUBLE_EQ(b.menu->getSelectedValue(), 1.5);
}

} // namespace
