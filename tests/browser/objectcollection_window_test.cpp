// Under a display: text typed into a real object box of a shown patcher
// view reaches the box namespace's "recent" list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "box/box.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "browser/collections/objectcollection.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"
#include "view/textfield.h"

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

class ObjectBoxWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp before anything is made, yet TearDown still runs. That is why
        // TearDown checks p_ before it frees it.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        jnewobj_initclass();
        ASSERT_EQ(jpatchline_initclass(), 0);
        kivtest::register_patcher_test_classes();
        // The classes and the real view must be registered before the patcher and its view are
        // created by name below.
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        // The view takes its patcher as the first argument, so the patcher has to be made first.
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        // Unlocks the view, so that the box text can be edited.
        object_attr_setlong(view_, S("locked"), 0);
        pc()->setSize(600, 400);
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *pc(), 600, 400);
        ASSERT_TRUE(window_->waitShown());
    }
    void TearDown() override
    {
        // The window holds a reference to the view's component, so it goes before the patcher is
        // freed.
        window_.reset();
        if (p_)
            object_free(&p_->p_ob);
        // Lets messages queued by the teardown run now and not during the next test.
        guitest::pump_pending();
    }
    PatcherComponent *pc() const { return component_of(reinterpret_cast<_patcherview *>(view_)); }
    TextfieldTextEditor *editor(object *box) const
    {
        // Gives null when the box has no component or the component has no text field, so callers
        // must check the result.
        auto *c = dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(box));
        return c && c->getTextfieldComponent() ? c->getTextfieldComponent()->getEditor() : nullptr;
    }
    static std::vector<std::string> recent()
    {
        long count = 0;
        symbol **t = nullptr;
        objectcollection_gettexts(S("box"), S("newobj"), S("recent"), &count, &t);
        std::vector<std::string> out;
        for (long i = 0; i < count; i++)
            out.emplace_back(t[i]->name);
        sysmem_freeptr(t);
        return out;
    }
    static constexpr const char *kTitle = "kiv object collection";
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<guitest::TestWindow> window_;
};

TEST_F(ObjectBoxWindowTest, TypingPlusFiveIntoAnObjectBoxAddsItToTheRecentTexts)
{
    _jbox *made = kivtest::box_from_json(p_, "newobj", R"("patching_rect": [60, 60, 40, 22], "text": "")");
    ASSERT_NE(made, nullptr);
    object *b = &made->b_ob;
    // Handles what creating the box queued before the test looks for its component.
    guitest::pump_pending();
    const auto before = recent();
    // The list belongs to the whole process, not to this fixture. Without this check, a "+ 5" left
    // by something else would let the test pass.
    ASSERT_EQ(std::find(before.begin(), before.end(), "+ 5"), before.end());
    // Editing must begin before the editor is asked for and given the focus.
    object_method_obj(view_, S("begineditbox"), b, nullptr);
    ASSERT_NE(editor(b), nullptr);
    // xdotool sends real key presses, which go to the window with the focus, so this must succeed
    // before any typing.
    ASSERT_TRUE(guitest::focus_window(kTitle, *editor(b)));
    ASSERT_EQ(guitest::run_xdotool({"type", "--delay", "20", "+ 5"}), 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    // The keys arrive through the display server some time later, so the list is polled. A new
    // text is added at the end, hence back().
    ASSERT_TRUE(guitest::pump_until([&] {
        const auto r = recent();
        return !r.empty() && r.back() == "+ 5";
    })) << "recent: " << (recent().empty() ? std::string("(none)") : recent().back());
}

} // namespace
