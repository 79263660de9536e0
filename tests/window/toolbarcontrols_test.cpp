// Toolbar controls on a real patcher view: the transport ring without and
// with a transport, the zoom menu following its view, the search field's
// live search, and controls made with no item at all.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "app/interface.h"
#include "app/toolbars.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/weakref.h"
#include "params/itm.h"
#include "patcher/jpatcher.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "window/clearabletexteditor.h"
#include "window/patcherframe.h"
#include "window/toolbarcontrols.h"
#include "window/toolbaritem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

void register_controls()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    jmenu_init();
    jcontrol_new(S("t_tc_transport"), S("Transport"), S("toolbartransport"), nullptr, nullptr, 34, 0, 0, 1, 34,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_zoom"), S("Zoom"), S("viewzoommenu"), nullptr, nullptr, 70, 0, 0, 1, 60, nullptr,
                 nullptr, 0);
    jcontrol_new(S("t_tc_search"), S("Search"), S("toolbarsearchbar"), nullptr, nullptr, 150, 0, 0, 1, 100,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_title"), S("Title"), S("toolbartitle"), nullptr, nullptr, 150, 0, 0, 1, 100, nullptr,
                 nullptr, 0);
    atom names[4];
    atom_setsym(names, S("t_tc_transport"));
    atom_setsym(names + 1, S("t_tc_zoom"));
    atom_setsym(names + 2, S("t_tc_search"));
    atom_setsym(names + 3, S("t_tc_title"));
    jtoolbar_new(S("t_tc_bar"), 4, names);
}

// An owner that searches while typing: it keeps what it was asked.
struct Searcher {
    object ob;
};
std::vector<std::string> g_searched;

kivclass *searcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_tc_searcher", nullptr, nullptr, long(sizeof(Searcher)), nullptr, 0);
        class_addmethod(
            k, kiv::as_method(+[](Searcher *, const char *text) -> void * {
                g_searched.push_back(text);
                return nullptr;
            }),
            "performsearch", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class ToolbarControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        for (auto init : {viewzoommenu_initclass, toolbartransport_initclass, toolbartitle_initclass,
                          toolbarsearchbar_initclass})
            init();
        itm_initclass();
        register_controls();
        FrameAnimator::set(&animator_);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        object_attr_setsym(view_, S("toolbarid"), S("t_tc_bar"));
        frame_ = std::make_unique<PatcherFrameComponent>(view_);
        frame_->setBounds(0, 0, 600, 400);
        frame_->toolbarChanged();
        bar_ = frame_->getPatcherToolbarComponent(0);
    }

    void TearDown() override
    {
        frame_.reset();
        if (watch_ && !watch_->gone())
            object_free(&p_->p_ob);
        FrameAnimator::set(nullptr);
        guitest::pump_pending();
    }

    ToolbarControlComponent *control(const char *name)
    {
        auto *item = bar_->getToolbarItemComponent(S(name));
        return item ? item->getControlComponent() : nullptr;
    }

    static void paint(juce::Component *c)
    {
        c->setBounds(0, 0, 80, 34);
        juce::Image img(juce::Image::ARGB, 80, 34, true);
        juce::Graphics g(img);
        c->paintEntireComponent(g, false);
    }

    static long ask(object *o, const char *message)
    {
        long v = -1;
        object_method(o, S(message), &v);
        return v;
    }

    RecordingAnimator animator_;
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
    std::unique_ptr<PatcherFrameComponent> frame_;
    PatcherToolbarComponent *bar_ = nullptr;
};

TEST_F(ToolbarControlsTest, EachControlClassMakesItsComponentForItsItem)
{
    for (const char *name : {"t_tc_transport", "t_tc_zoom", "t_tc_search", "t_tc_title"}) {
        SCOPED_TRACE(name);
        auto *item = bar_->getToolbarItemComponent(S(name));
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->getControlObject(), nullptr);
        ASSERT_NE(item->getControlComponent(), nullptr);
        EXPECT_EQ(item->getControlComponent()->getParentComponent(), item);
        EXPECT_EQ(item->getCaption(), juce::String(jcontrol_lookup(S(name))->label->name));
        paint(item->getControlComponent());
    }
    // A rebuild frees each component before the object that made it.
    frame_->toolbarChanged();
    EXPECT_NE(control("t_tc_transport"), nullptr);
}

TEST_F(ToolbarControlsTest, TheTransportRingCountsTheBeatsAndAClickStartsAndPausesIt)
{
    auto *ring = control("t_tc_transport");
    ASSERT_NE(ring, nullptr);
    object *o = ring->getOwner();
    itm *global = itm_getglobal();
    ASSERT_NE(global, nullptr);
    itm_settimesignature(global, 3, 4);
    EXPECT_EQ(ask(o, "getnum"), 3);
    itm_pause(global);
    EXPECT_EQ(ask(o, "getstate"), 0);
    object_method(o, S("setstate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(ask(o, "getstate"), 1);
    EXPECT_GE(ask(o, "getbeat"), 1);
    EXPECT_LE(ask(o, "getbeat"), 3);
    paint(ring);
    object_method(o, S("setstate"), reinterpret_cast<void *>(0));
    EXPECT_EQ(ask(o, "getstate"), 0);
    itm_settimesignature(global, 4, 4);

    // Made without an item there is no transport: no beats, no segments,
    // no state, and clicks change nothing.
    object *lone = static_cast<object *>(object_new(S("nobox"), S("toolbartransport"), nullptr, nullptr));
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(ask(lone, "getnum"), 0);
    EXPECT_EQ(ask(lone, "getstate"), 0);
    object_method(lone, S("setstate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(ask(lone, "getstate"), 0);
    std::unique_ptr<ToolbarControlComponent> c = kiv::window::toolbarcontrol_createcomponent(lone);
    ASSERT_NE(c, nullptr);
    paint(c.get());
    c.reset();
    object_free(lone);
}

TEST_F(ToolbarControlsTest, TheZoomMenuListsTheZoomTableAndFollowsItsViewsZoom)
{
    auto *menu = dynamic_cast<ToolbarViewZoomMenuComponent *>(control("t_tc_zoom"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getMenuItems().size(), 9u);
    EXPECT_EQ(menu->getMenuItems().front().text, "25%");
    EXPECT_EQ(menu->getMenuItems().back().text, "400%");
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.0);
    object_attr_setfloat(view_, S("zoomfactor"), 1.5);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.5) << "zoomed by any means";
    object_attr_setfloat(view_, S("zoomfactor"), 1.1);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.5) << "a zoom not in the table keeps the selection";
    // Choosing an entry zooms the view.
    menu->setSelectedIndex(1);
    menu->itemSelected();
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view_, S("zoomfactor")), 0.5);
    paint(menu);
}

TEST_F(ToolbarControlsTest, TypingSearchesOnlyForAnOwnerThatSearchesWhileTyping)
{
    auto *search = control("t_tc_search");
    ASSERT_NE(search, nullptr);
    auto *field = dynamic_cast<ClearableTextEditor *>(search->getChildComponent(0));
    ASSERT_NE(field, nullptr);
    object *o = search->getOwner();
    // A plain patcher: no live search.
    object *target = nullptr;
    method fn = nullptr;
    object_method(o, S("wantslivesearch"), &target, &fn);
    EXPECT_EQ(fn, nullptr);

    auto *owner = reinterpret_cast<Searcher *>(object_alloc(searcher_class()));
    object_attr_setobj(view_, S("owner"), &owner->ob);
    g_searched.clear();
    // The editor tells its listeners of a change asynchronously.
    field->getEditor()->setText("ab", true);
    guitest::pump_pending();
    field->getEditor()->setText("abc", true);
    guitest::pump_pending();
    EXPECT_EQ(g_searched, (std::vector<std::string>{"ab", "abc"})) << "every keystroke searches";
    object_attr_setobj(view_, S("owner"), nullptr);
    object_free(&owner->ob);
}

} // namespace
