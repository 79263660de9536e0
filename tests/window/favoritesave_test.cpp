// The favourite-save bar and its owner: the proposed name and serial, the
// stand-in saver reported as cancelled, the one-second rule and the
// result phase on an injected clock, the link and the mouse resting on
// the bar, a frame freed while the bar fades, and under a display a name
// typed into the bar and confirmed with Return.
#include <gtest/gtest.h>

#include "box/box.h"
#include "files/loader.h"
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
#include "window/favoritesave.h"
#include "window/findbar.h"
#include "window/patcherframe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// An owner whose saves succeed: it records what the bar sends it and
// frees itself on "cleanup", as the real one does.
struct Owner {
    // Must stay the first member: object_alloc's result is cast to Owner and &o->ob is handed out
    // as the object, so both have to be the same address.
    object ob;
    long count;
    // A pointer, not a string by value, because object_alloc hands back raw memory in which no C++
    // constructor runs; owner() creates the string and "cleanup" deletes it.
    std::string *saved;
    long edits;
    long *cleanups; // outlives the owner
};

// Builds the class on the first call and returns the same pointer afterwards, so the name is
// registered once however many owners the tests make.
kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestfavoriteowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        // Writes the proposed name into a fresh sysmem block and keeps no pointer to it. "mine"
        // and its terminator take 5 of the 8 bytes, so a longer name needs a larger block.
        class_addmethod(k, kiv::as_method(+[](Owner *, char **text) {
                            *text = static_cast<char *>(sysmem_newptr(8));
                            std::strcpy(*text, "mine");
                        }),
                        "gettext", A_CANT, 0);
        // Names the command whose toolbar item the bar lines up with; the display test looks up
        // the item for the same "lock" symbol to check height and position.
        class_addmethod(k, kiv::as_method(+[](Owner *, symbol **out) -> void * {
                            *out = gensym("lock");
                            return nullptr;
                        }),
                        "getcmd", A_CANT, 0);
        // The object count decides whether a saved result shows its link: an owner made with 2
        // gets one.
        class_addmethod(k, kiv::as_method(+[](Owner *x, long *out) -> void * {
                            *out = x->count;
                            return nullptr;
                        }),
                        "getcount", A_CANT, 0);
        // Copies the characters into the string, so nothing depends on name after the call. The 0
        // it returns is what leads the bar to "Snippet saved!" rather than "Save cancelled".
        class_addmethod(k, kiv::as_method(+[](Owner *x, const char *name) -> long {
                            *x->saved = name;
                            return 0;
                        }),
                        "favoritesavereturnkey", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Owner *x) { x->edits++; }), "editclicked", A_CANT, 0);
        // The counter is raised before the object goes, and it lives in the fixture, so a test can
        // still read it afterwards. After this call neither the owner nor its saved string may be
        // touched.
        class_addmethod(k, kiv::as_method(+[](Owner *x) {
                            (*x->cleanups)++;
                            delete x->saved;
                            object_free(&x->ob);
                        }),
                        "cleanup", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class FavoriteSaveTest : public ::testing::Test {
protected:
    // Builds from the inside out: the classes, then the patcher, then a view on that patcher, then
    // a frame on that view. Each step needs the one before it.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        favoritesave_initclass();
        favoritesave_resetshared();
        // The lambda reads now_ on each call, so a test moves time just by adding to now_. It
        // captures the fixture, which is why TearDown has to replace it.
        favoritesave_setclock([this] { return now_; });
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        frame_ = std::make_unique<PatcherFrameComponent>(view_);
        frame_->setBounds(0, 0, 600, 400);
    }

    // Takes things down in the reverse of the order SetUp made them: the frame refers to the view
    // and the view to the patcher. The clock goes next, since it points into this fixture, and the
    // last pump runs messages still queued by what was freed.
    void TearDown() override
    {
        frame_.reset();
        if (view_)
            object_free(view_);
        object_free(&p_->p_ob);
        favoritesave_setclock({});
        favoritesave_resetshared();
        guitest::pump_pending();
    }

    // Makes an owner for showFavoriteSave without going through favoritesave_new. The fields are
    // filled in by hand, and the fixture does not free the owner: the bar's "cleanup" message
    // does.
    Owner *owner(long count)
    {
        auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        o->count = count;
        o->saved = new std::string;
        o->edits = 0;
        o->cleanups = &cleanups_;
        return o;
    }

    // Asks for a bar the way the program does, with the patcher as the one argument. The result
    // can be null, as it is within a second of the last result.
    t_favoritesave *save_new()
    {
        atom a;
        atom_setobj(&a, p_);
        return favoritesave_new(view_, frame_.get(), S("kivtestsave"), 1, &a);
    }

    // In milliseconds: adding 999 stays inside the one-second rule and one more reaches its end.
    double now_ = 100000.0;
    long cleanups_ = 0;
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<PatcherFrameComponent> frame_;
};

// Runs one bar through its whole life by calling its callbacks directly, so no key press or real
// timer is waited for: Return gives the result, the first timerCallback starts the fade and the
// second ends it.
TEST_F(FavoriteSaveTest, TheStandInSaverShowsSaveCancelledForASecondAndKeepsTheSerial)
{
    t_favoritesave *x = save_new();
    ASSERT_NE(x, nullptr);
    // x dangles once the fade ends, so its end is seen through the watch and not through the
    // pointer.
    const kiv::WeakWatch ownerWatch(&x->ob);
    FavoriteSaveComponent *bar = frame_->getFavoriteSave();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getOwner(), &x->ob);
    EXPECT_EQ(bar->getParentComponent(), frame_.get());
    EXPECT_EQ(bar->getPhaseText(), "Save Snippet");
    EXPECT_EQ(bar->getNameEditor()->getText(), "snippet-jpatcher001");
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>()) << "no toolbar item: the bar stays where it was";

    bar->textEditorReturnKeyPressed(*bar->getNameEditor());
    EXPECT_TRUE(bar->isDone());
    EXPECT_TRUE(bar->isCancelled()) << "nothing was saved";
    EXPECT_EQ(bar->getPhaseText(), "Save cancelled");
    EXPECT_FALSE(bar->getBrowserLink()->isVisible());
    // A cancelled save does not use up a number: the serial stays at 1, and the next bar below
    // proposes 001 again.
    EXPECT_EQ(favoritesave_serial(), 1);
    EXPECT_EQ(bar->getTimerInterval(), FavoriteSaveComponent::kCancelledMs);

    // No second bar within a second of the result.
    now_ += 999;
    EXPECT_EQ(save_new(), nullptr);

    bar->timerCallback();
    EXPECT_TRUE(bar->isFading());
    EXPECT_FALSE(ownerWatch.gone());
    bar->timerCallback();
    EXPECT_TRUE(ownerWatch.gone()) << "the owner went at the end of the fade";
    EXPECT_EQ(bar->getOwner(), nullptr);
    EXPECT_FALSE(bar->isVisible());

    // The result came at 100000 and the clock now reads 101000. Exactly 1000 ms is enough; 999 was
    // refused.
    now_ += 1;
    t_favoritesave *next = save_new();
    ASSERT_NE(next, nullptr) << "a second after the result a new bar shows";
    EXPECT_EQ(bar->getNameEditor()->getText(), "snippet-jpatcher001");
    bar->textEditorEscapeKeyPressed(*bar->getNameEditor());
    EXPECT_TRUE(bar->isCancelled());
    // Ends the fade so that the second owner is released before TearDown frees the patcher.
    bar->timerCallback();
    bar->timerCallback();
}

// Three owners pass through the same bar: one saved with the mouse resting on it, one cancelled by
// losing focus, and one whose link is clicked. cleanups_ counts how many the bar has let go.
TEST_F(FavoriteSaveTest, ASavedSnippetShowsItsLinkUntilTheMouseLeavesTheBar)
{
    Owner *o = owner(2);
    frame_->showFavoriteSave(&o->ob);
    FavoriteSaveComponent *bar = frame_->getFavoriteSave();
    ASSERT_NE(bar, nullptr);
    // With no toolbar item the bar has no size, and the mouse checks below need one: they are
    // judged against this 30-pixel height.
    bar->setBounds(100, 370, FavoriteSaveComponent::kWidth, 30);
    EXPECT_EQ(bar->getNameEditor()->getText(), "mine");
    bar->getNameEditor()->setText("my snippet", false);
    bar->textEditorReturnKeyPressed(*bar->getNameEditor());
    EXPECT_EQ(*o->saved, "my snippet");
    EXPECT_FALSE(bar->isCancelled());
    EXPECT_EQ(bar->getPhaseText(), "Snippet saved!");
    EXPECT_TRUE(bar->getBrowserLink()->isVisible()) << "more than one object: the link shows";
    EXPECT_EQ(bar->getTimerInterval(), FavoriteSaveComponent::kResultMs);

    // The result stays while the mouse rests on the bar.
    bar->mouseEnter(guitest::mouse_event(*bar, {20, 10}));
    // With the mouse inside, the timer running out is only remembered; the fade then waits for the
    // mouse to leave.
    bar->timerCallback();
    EXPECT_FALSE(bar->isFading());
    EXPECT_TRUE(bar->isTimerExpired());
    // Onto a child: still inside.
    bar->mouseExit(guitest::mouse_event(*bar, {200, 10}));
    EXPECT_FALSE(bar->isFading());
    // y = 60 lies below the 30-pixel bar, so this exit is a real one and starts the fade that the
    // expired timer had put off.
    bar->mouseExit(guitest::mouse_event(*bar, {20, 60}));
    EXPECT_TRUE(bar->isFading());
    EXPECT_EQ(cleanups_, 0);
    bar->timerCallback();
    EXPECT_EQ(cleanups_, 1) << "cleanup once, at the end of the fade";
    // A late timer call after the fade must do nothing, since the owner's memory is already gone.
    bar->timerCallback();
    EXPECT_EQ(cleanups_, 1);

    // Leaving the field without Return never shows the link.
    now_ += 1000;
    // A count of 3 would earn a link after a save, so its absence below comes from the cancel
    // alone.
    Owner *second = owner(3);
    frame_->showFavoriteSave(&second->ob);
    bar->textEditorFocusLost(*bar->getNameEditor());
    EXPECT_TRUE(bar->isCancelled());
    EXPECT_FALSE(bar->getBrowserLink()->isVisible());
    EXPECT_EQ(*second->saved, "");
    // The link's click opens the browser and fades at once.
    now_ += 1000;
    Owner *third = owner(2);
    // The second owner is still on show here, so replacing it is what takes cleanups_ from 1 to 2.
    frame_->showFavoriteSave(&third->ob);
    bar->textEditorReturnKeyPressed(*bar->getNameEditor());
    bar->buttonClicked(bar->getBrowserLink());
    EXPECT_EQ(third->edits, 1);
    EXPECT_TRUE(bar->isFading());
    EXPECT_EQ(cleanups_, 2) << "the replaced owner was cleaned up";
    // The click already started the fade, so the first call ends it; the second checks that the
    // owner is not cleaned up again.
    bar->timerCallback();
    bar->timerCallback();
    EXPECT_EQ(cleanups_, 3);
}

TEST_F(FavoriteSaveTest, AFrameFreedWhileTheBarFadesTakesTheFadeWithIt)
{
    Owner *o = owner(1);
    const kiv::WeakWatch watch(&o->ob);
    frame_->showFavoriteSave(&o->ob);
    FavoriteSaveComponent *bar = frame_->getFavoriteSave();
    bar->setBounds(0, 370, FavoriteSaveComponent::kWidth, 30);
    bar->textEditorReturnKeyPressed(*bar->getNameEditor());
    bar->timerCallback();
    ASSERT_TRUE(bar->isFading());
    // Destroys the bar between the two timer calls, when the owner is still waiting for its
    // cleanup. TearDown's own reset then finds nothing left to do.
    frame_.reset();
    // The fade's end never comes for a bar that is gone, but its owner is
    // told it is done with, once.
    EXPECT_EQ(cleanups_, 1);
    EXPECT_TRUE(watch.gone());
    // Runs whatever the fade left in the queue; a callback that outlived the bar would show up as
    // a second cleanup or a crash.
    guitest::pump_pending();
    EXPECT_EQ(cleanups_, 1);
}

// ------------------------------------------------------------ under a display

TEST_F(FavoriteSaveTest, ANameTypedIntoTheBarIsSavedAtReturn)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display or xdotool";
    FrameAnimator::set(nullptr);
    const std::string folder = kivtest::sandbox() + "/favfiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/fav1.kivpat", std::ios::binary)
        << R"({"patcher": {"rect": [40, 50, 500, 300], "boxes": []}})";
    // This test works in the loaded patcher's own window, not in the fixture's frame_, because
    // real key events need a window on the display.
    auto *p = reinterpret_cast<_jpatcher *>(fileload("fav1.kivpat", kivtest::register_path(folder)));
    ASSERT_NE(p, nullptr);
    const kiv::WeakWatch gone(&p->p_ob);
    object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
    object *v = jpatcher_get_firstview(&p->p_ob);
    auto *f = static_cast<PatcherFrameComponent *>(
        kiv::view::frame_component(reinterpret_cast<_patcherview *>(v)));
    ASSERT_NE(f, nullptr);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(v));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));

    Owner *o = owner(1);
    f->showFavoriteSave(&o->ob);
    FavoriteSaveComponent *bar = f->getFavoriteSave();
    ASSERT_NE(bar, nullptr);
    if (juce::Component *item = f->getToolbarItemForCommand(S("lock"))) {
        EXPECT_EQ(bar->getWidth(), FavoriteSaveComponent::kWidth);
        EXPECT_EQ(bar->getHeight(), item->getHeight()) << "as high as the command's item";
        EXPECT_EQ(bar->getBottom(), f->getHeight()) << "at the frame's bottom edge";
    } else {
        // Without a toolbar item the bar keeps its empty bounds and could neither show nor take
        // the focus, so the test places it.
        bar->setBounds(0, f->getHeight() - 30, FavoriteSaveComponent::kWidth, 30);
    }
    ASSERT_TRUE(guitest::pump_until([&] { return bar->isShowing(); }));
    // focus_window finds the window by its title, so the title is read from the view rather than
    // assumed.
    const juce::String title(object_attr_getsym(v, S("title"))->name);
    ASSERT_TRUE(guitest::focus_window(title, *bar->getNameEditor()));
    EXPECT_TRUE(bar->getNameEditor()->hasKeyboardFocus(false));
    ASSERT_EQ(guitest::run_xdotool({"type", "chords"}), 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    // The keys come back through the X server, so the loop has to run until they reach the editor.
    ASSERT_TRUE(guitest::pump_until([&] { return bar->isDone(); }));
    // The proposed "mine" must be selected when the field gets the focus; otherwise the typed text
    // would be added to it.
    EXPECT_EQ(*o->saved, "chords") << "the typed name replaced the proposed one";
    EXPECT_EQ(bar->getPhaseText(), "Snippet saved!");
    // The painted result: the bar shows in front of the patcher.
    EXPECT_TRUE(bar->isShowing());
    // Start and end of the fade: the owner goes before the patcher and its window do.
    bar->timerCallback();
    bar->timerCallback();
    EXPECT_EQ(cleanups_, 1);
    if (!gone.gone())
        object_free(&p->p_ob);
}

} // namespace
