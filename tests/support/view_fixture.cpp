/*
 * Sets up the box classes, an empty patcher and its view for each test, and frees the patcher
 * afterwards; show_in_window instead opens a given patcher in a window through the kernel's typed
 * object creation and waits for it to show. The steps in SetUp build on one another, so a failed
 * assertion ends it there.
 */
#include "support/view_fixture.h"

#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "view/patcherview_internal.h"

namespace kivtest {

void RealViewTest::SetUp()
{
    ASSERT_EQ(jpatcher_init(), 0);
    ASSERT_EQ(jbox_init(), 0);
    register_patcher_test_classes();
    register_canvas_box();
    ASSERT_EQ(use_real_patcherview(), 0);
    savedFade_ = kiv::view::PatcherComponent::s_boxfadetime;
    // The fade time is a static shared by all patcher components, so it is put back in TearDown.
    kiv::view::PatcherComponent::s_boxfadetime = 0;
    p_ = static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p_, nullptr);
    view_ = real_view_new(p_);
    ASSERT_NE(view_, nullptr);
    pc()->setSize(600, 500);
    pc()->scrollViewportTo(0, 0, false);
}

void RealViewTest::TearDown()
{
    // Google Test runs TearDown even after a failed assertion in SetUp, so p_ can be null here.
    if (p_)
        object_free(&p_->p_ob);
    guitest::pump_pending();
    kiv::view::PatcherComponent::s_boxfadetime = savedFade_;
}

WindowView show_in_window(_jpatcher *p)
{
    WindowView w;
    atom a[2];
    atom_setobj(a, p);
    atom_setsym(a + 1, gensym("jwind"));
    w.view = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
    if (!w.view)
        return w;
    object_attr_setlong(w.view, gensym("locked"), 0);
    object_method(w.view, gensym("vis"));
    w.pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(w.view));
    symbol *title = object_attr_getsym(w.view, gensym("title"));
    w.title = juce::String(title ? title->name : "");
    if (w.pc)
        guitest::pump_until([&] { return w.pc->isShowing(); });
    return w;
}

kiv::view::PatcherComponent *RealViewTest::pc() const
{
    return view_ ? kiv::view::component_of(reinterpret_cast<_patcherview *>(view_)) : nullptr;
}

} // namespace kivtest
