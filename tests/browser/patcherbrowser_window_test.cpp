// Under a display, as a user meets it: a patcher window's Objects command
// shows the slide-out at the window's left with its check mark; a row
// dragged onto the canvas makes its box at the drop point and the
// slide-out goes; "met" typed into its search field narrows the list; a
// double click on "metro" puts a "metro" box in the patcher; a click on
// the canvas closes the slide-out and clears the check mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/menus.h"
#include "box/jnewobj.h"
#include "browser/boxes/minimalboxes.h"
#include "browser/categories/categoryowner.h"
#include "browser/categories/objects_categoryowner.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/search/browsermodel.h"
#include "browser/views/patcherbrowser.h"
#include "browser/views/results.h"
#include "docs/markup/markupbox.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "support/content_db.h"
#include "support/gui_harness.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

std::string n(int v)
{
    return std::to_string(v);
}

std::vector<object *> boxes_of(_jpatcher *p)
{
    std::vector<object *> out;
    for (object *b = jpatcher_get_firstobject(&p->p_ob); b; b = jbox_get_nextobject(b))
        out.push_back(b);
    return out;
}

class PatcherBrowserWindowTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        RealViewTest::SetUp();
        sqlite_initclass();
        db_init();
        browsermodel_initclass();
        results_initclass();
        markup_initclass();
        objects_categoryowner_initclass();
        ASSERT_EQ(patcherbrowser_initclass(), 0);
        categoryowner_shutdown();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        kivdb_setdb(db_);
        // A patcher of its own: commands go to a patcher's active view, and
        // the fixture's patcher has a windowless one.
        q_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(q_, nullptr);
        w_ = kivtest::show_in_window(q_);
        ASSERT_NE(w_.pc, nullptr);
        ASSERT_TRUE(guitest::pump_until([&] { return w_.pc->isShowing(); }));
    }
    void TearDown() override
    {
        if (!guitest::display_ready())
            return;
        if (q_)
            object_free(&q_->p_ob);
        RealViewTest::TearDown();
        p_ = nullptr;
        pump_.drain();
        guitest::pump_pending();
        patcherbrowser_forgettabs();
        categoryowner_shutdown();
        kivdb_setdb(nullptr);
        db_close(&db_);
    }

    // Runs Kiv's queue and the window's events until done, or fails.
    bool wait_for(const std::function<bool()> &done)
    {
        return guitest::pump_until([&] {
            pump_.run_once();
            return done();
        });
    }
    // The model answers at once instead of after its wait.
    void settle()
    {
        browsermodel_results(reinterpret_cast<t_browsermodel *>(patcherbrowser_model()));
        guitest::pump_pending();
    }
    t_patcherbrowser *slideout()
    {
        return reinterpret_cast<t_patcherbrowser *>(patcherbrowser_visiblefortarget(w_.view));
    }
    long checked()
    {
        long state = -1;
        jmenu_command_getstate(S("browser_objects"), &state);
        return state;
    }
    // What a click on the left toolbar's Objects button sends the view.
    void press_objects()
    {
        atom rv;
        object_method_typed(w_.view, S("browser_objects"), 0, nullptr, &rv);
        guitest::pump_pending();
        settle();
    }
    juce::ListBox *list()
    {
        t_patcherbrowser *x = slideout();
        return x ? kiv::browser::results_listbox(kiv::browser::results_component(x->results))
                 : nullptr;
    }
    juce::Point<int> row_centre(int row)
    {
        juce::ListBox *l = list();
        return l->localPointToGlobal(l->getRowPosition(row, true).getCentre());
    }
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        t_patcherbrowser *x = slideout();
        atom_long count = 0;
        object_method(&x->ob, S("results_count"), &count);
        for (atom_long i = 0; i < count; i++) {
            char *text = nullptr, *file = nullptr;
            char mustfree = 0;
            object_method(&x->ob, S("results_getitem"), i, atom_long(0), &text, &file, nullptr,
                          &mustfree);
            out.push_back(text ? text : "");
        }
        return out;
    }
    juce::Point<int> canvas_point(int x, int y) { return w_.pc->localPointToGlobal(juce::Point<int>(x, y)); }

    object *db_ = nullptr;
    _jpatcher *q_ = nullptr;
    kivtest::WindowView w_;
    kivtest::TestPump pump_;
};

TEST_F(PatcherBrowserWindowTest, DragSearchDoubleClickAndAClickOutside)
{
    // The window in front, as the user's click on its toolbar leaves it.
    ASSERT_TRUE(guitest::focus_window(w_.title, *w_.pc->getContentComponent()));
    press_objects();
    t_patcherbrowser *x = slideout();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(checked(), 1);
    auto *sc = kiv::view::component_of(reinterpret_cast<_patcherview *>(x->view));
    ASSERT_NE(sc, nullptr);
    ASSERT_TRUE(wait_for([&] { return sc->isShowing() && list() && list()->isShowing(); }));
    // At the window's left, over the canvas.
    const juce::Rectangle<int> shown = sc->getScreenBounds(), canvas = w_.pc->getScreenBounds();
    EXPECT_LE(shown.getX(), canvas.getX() + 40);
    EXPECT_EQ(shown.getWidth(), PATCHERBROWSER_WIDTH);
    ASSERT_EQ(rows(), (std::vector<std::string>{"a_b", "axb", "line", "metro"}));

    // A row dragged onto the canvas: its box at the drop point, and the
    // slide-out, a sliver during the drag, gone once the drop ended.
    ASSERT_TRUE(wait_for([&] { return list()->getComponentForRowNumber(2) != nullptr; }));
    const size_t before = boxes_of(q_).size();
    const juce::Point<int> from = row_centre(2), to = canvas_point(420, 300);
    ASSERT_TRUE(guitest::drag(from, to, 8));
    ASSERT_TRUE(wait_for([&] { return boxes_of(q_).size() == before + 1; }));
    _jrect r{};
    jbox_get_patching_rect(boxes_of(q_).back(), &r);
    EXPECT_NEAR(r.x, 420, 40);
    EXPECT_NEAR(r.y, 300, 40);
    EXPECT_TRUE(wait_for([&] { return slideout() == nullptr; }));
    EXPECT_EQ(checked(), 0);

    // Typed as a user types: a click into the field, then the keys.
    press_objects();
    x = slideout();
    ASSERT_NE(x, nullptr);
    sc = kiv::view::component_of(reinterpret_cast<_patcherview *>(x->view));
    ASSERT_TRUE(wait_for([&] { return sc->isShowing() && list() && list()->isShowing(); }));
    const juce::Point<int> field = sc->localPointToGlobal(juce::Point<int>(140, 14));
    EXPECT_EQ(guitest::run_xdotool({"mousemove", n(field.x), n(field.y), "click", "1"}), 0);
    ASSERT_TRUE(wait_for([&] {
        auto *focused = juce::Component::getCurrentlyFocusedComponent();
        return focused && sc->isParentOf(focused);
    }));
    EXPECT_EQ(guitest::run_xdotool({"type", "met"}), 0);
    ASSERT_TRUE(wait_for([&] { return std::string(x->searchtext->name) == "met"; }));
    settle();
    ASSERT_EQ(rows(), std::vector<std::string>{"metro"});

    // A double click on the row: a new "metro" box.
    ASSERT_TRUE(wait_for([&] { return list()->getComponentForRowNumber(0) != nullptr; }));
    const juce::Point<int> metro = row_centre(0);
    EXPECT_EQ(guitest::run_xdotool({"mousemove", n(metro.x), n(metro.y), "click", "--repeat", "2",
                                    "--delay", "80", "1"}),
              0);
    ASSERT_TRUE(wait_for([&] { return boxes_of(q_).size() == before + 2; }));
    object *textfield = jbox_get_textfield(boxes_of(q_).back());
    const char *text =
        textfield ? static_cast<const char *>(object_method(textfield, S("getptr"))) : nullptr;
    EXPECT_STREQ(text ? text : "", "metro");

    // A click on the canvas closes the slide-out and clears the mark.
    const juce::Point<int> away = canvas_point(500, 350);
    EXPECT_EQ(guitest::run_xdotool({"mousemove", n(away.x), n(away.y), "click", "1"}), 0);
    ASSERT_TRUE(wait_for([&] { return slideout() == nullptr; }));
    EXPECT_EQ(checked(), 0);
}

} // namespace
