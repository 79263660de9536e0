// Subpatchers shown on tabs of their container: the records, their order
// and captions, and how they follow settings, moving boxes and freeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/attrstate.h"
#include "kiv.h"
#include "patcher/jpatcher_tabs.h"
#include "patcher/patcher_fixture.h"
#include "patcher/viewbox_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

namespace {

using kivtest::atoms::F;

// Checks which subpatchers a holder lists as tabs, in what order and under which captions. A test
// puts boxed subpatchers into a holder, switches their showontab attribute, and reads the result
// back from the holder's p_tabs list, for top_ through captions(). A recording view on top_ lets
// tabschanged() count how often a change was announced. The view log lives outside the fixture and
// grows during a test, so counts are compared with an earlier reading.
class Tabs : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        top_ = keep(ptest::from_dictionary());
        top_->p_name = gensym("top");
        view_ = kivtest::recording_view_new(top_, "v");
        // Setting up the patcher and its view may already have logged entries; clearing last makes
        // the counts start from zero.
        kivtest::view_log().clear();
    }
    void TearDown() override
    {
        // The view looks at top_, which the base fixture frees at tear-down, so the view has to go
        // first.
        object_free(&view_->ob);
        PatcherTest::TearDown();
    }
    // The captions of the top patcher's tabs, in tab order.
    std::vector<std::string> captions() const
    {
        std::vector<std::string> out;
        // With no tabs shown p_tabs is null, not an empty list; null reads as no captions.
        const long n = top_->p_tabs ? long(linklist_getsize(top_->p_tabs)) : 0;
        for (long i = 0; i < n; i++) {
            auto *t = static_cast<object *>(linklist_getindex(top_->p_tabs, i));
            out.push_back(object_attr_getsym(t, gensym("tabname"))->name);
        }
        return out;
    }
    static void show_on_tab(_jpatcher *p, long on)
    {
        object_attr_setlong(&p->p_ob, gensym("showontab"), on);
    }
    static void move(_jpatcher *p, double x, double y)
    {
        std::vector<atom> r = {F(x), F(y), F(50), F(20)};
        // The rectangle belongs to the box holding the patcher, so p must have a p_box; top_
        // itself cannot be moved this way.
        object_attr_setvalueof(&p->p_box->b_ob, gensym("patching_rect"), 4, r.data());
    }
    static long tabschanged() { return kivtest::view_log_count("v patchernotify tabschanged"); }

    _jpatcher *top_ = nullptr;
    kivtest::RecordingView *view_ = nullptr;
};

using Rows = std::vector<std::string>;

TEST_F(Tabs, BoxesSideBySideShowLeftToRightAndMovingTheRightOneLeftSwapsThem)
{
    _jpatcher *a = ptest::boxed_subpatcher(top_, 10, 10, "a");
    _jpatcher *b = ptest::boxed_subpatcher(top_, 100, 10, "b");
    ASSERT_TRUE(a && b);
    // b is switched on before a, yet a is expected first: x 10 comes before x 100, whatever the
    // order of the calls.
    show_on_tab(b, 1);
    show_on_tab(a, 1);
    EXPECT_EQ(captions(), (Rows{"top (root)", "a", "b"})) << "the root tab has no box";
    EXPECT_GT(tabschanged(), 0);
    EXPECT_EQ(object_attr_getlong(&a->p_ob, gensym("showontab")), 1);
    const long before = tabschanged();
    // x 0 is now left of a at x 10, so the tabs swap, and the swap is told exactly once.
    move(b, 0, 10);
    EXPECT_EQ(captions(), (Rows{"top (root)", "b", "a"}));
    EXPECT_EQ(tabschanged(), before + 1);
    move(b, 5, 10); // still first: the order holds, nothing is told
    EXPECT_EQ(tabschanged(), before + 1);
}

TEST_F(Tabs, BoxesWithTheSameXGoTopToBottomAndEqualPlacesKeepTheirOrder)
{
    _jpatcher *low = ptest::boxed_subpatcher(top_, 20, 80, "low");
    _jpatcher *high = ptest::boxed_subpatcher(top_, 20, 10, "high");
    _jpatcher *twin = ptest::boxed_subpatcher(top_, 20, 80, "twin");
    object_attr_setlong(&top_->p_ob, gensym("showrootpatcherontab"), 0);
    // high is switched on last but sorts first, since y 10 is above y 80. low and twin share the
    // place 20, 80, so low, switched on earlier, stays ahead.
    for (_jpatcher *p : {low, twin, high})
        show_on_tab(p, 1);
    EXPECT_EQ(captions(), (Rows{"high", "low", "twin"}));
    // y 200 is below 80, so high goes from first to last without disturbing low and twin.
    move(high, 20, 200);
    EXPECT_EQ(captions(), (Rows{"low", "twin", "high"}));
}

TEST_F(Tabs, ClearingTheLastSubpatcherTabRemovesTheRootTabToo)
{
    _jpatcher *a = ptest::boxed_subpatcher(top_, 10, 10, "a");
    _jpatcher *b = ptest::boxed_subpatcher(top_, 90, 10, "b");
    show_on_tab(a, 1);
    show_on_tab(b, 1);
    ASSERT_EQ(captions().size(), 3u);
    EXPECT_EQ(object_attr_getdisabled(&top_->p_ob, gensym("showontab")), 1)
        << "a patcher with tabs of its own is no tab in its parent";
    EXPECT_EQ(object_attr_getlong(&top_->p_ob, gensym("showontab")), 0);
    // One remaining subpatcher tab is enough to keep the root tab; it goes only when b is cleared
    // as well.
    show_on_tab(a, 0);
    EXPECT_EQ(captions(), (Rows{"top (root)", "b"}));
    EXPECT_EQ(object_attr_getlong(&a->p_ob, gensym("showontab")), 0);
    show_on_tab(b, 0);
    EXPECT_EQ(top_->p_tabs, nullptr) << "no tabs are shown";
    EXPECT_EQ(top_->p_tabrecord, nullptr) << "the root record went with the list";
    // Tabs come back as they went.
    show_on_tab(b, 1);
    EXPECT_EQ(captions(), (Rows{"top (root)", "b"}));
}

TEST_F(Tabs, CaptionsFollowTitleThenNameElseUnnamed)
{
    _jpatcher *a = ptest::boxed_subpatcher(top_, 10, 10, "");
    show_on_tab(a, 1);
    EXPECT_EQ(captions(), (Rows{"top (root)", "unnamed"}));
    // Each change of name or title tells the holder's views once.
    long told = tabschanged();
    object_method(a, gensym("setname"), gensym("named"));
    EXPECT_EQ(captions(), (Rows{"top (root)", "named"}));
    // The pre-increment raises the expected count by one per change, so both a missed and a
    // doubled notice fail.
    EXPECT_EQ(tabschanged(), ++told);
    // The name is still "named", but the title takes its place in the caption.
    object_attr_setsym(&a->p_ob, gensym("title"), gensym("Titled"));
    EXPECT_EQ(tabschanged(), ++told);
    object_method(top_, gensym("settitle"), gensym("Main"));
    EXPECT_EQ(tabschanged(), ++told) << "the root tab's caption too";
    EXPECT_EQ(captions(), (Rows{"Main (root)", "Titled"}));
}

TEST_F(Tabs, TheRootTabFollowsItsSettingAndSortsFirst)
{
    object_attr_setlong(&top_->p_ob, gensym("showrootpatcherontab"), 0);
    _jpatcher *a = ptest::boxed_subpatcher(top_, 10, 10, "a");
    show_on_tab(a, 1);
    EXPECT_EQ(captions(), (Rows{"a"}));
    // Tab a is already shown, so the root record has to be put in front of an existing list.
    object_attr_setlong(&top_->p_ob, gensym("showrootpatcherontab"), 1);
    EXPECT_EQ(captions(), (Rows{"top (root)", "a"}));
    EXPECT_EQ(top_->p_showrootpatcherontab, 1);
}

TEST_F(Tabs, ATabSavedInAFileComesBackWhenItsBoxTakesIt)
{
    _jpatcher *a = ptest::boxed_subpatcher(top_, 10, 10, "a");
    show_on_tab(a, 1);
    _dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(a, d), 0);
    _dictionary *saved = nullptr;
    // saved still belongs to d, so d may be freed only after the copy has been loaded from it.
    dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<object **>(&saved));
    ASSERT_NE(saved, nullptr);
    atom_long shown = 0;
    EXPECT_EQ(dictionary_getlong(saved, gensym("showontab"), &shown), 0);
    EXPECT_EQ(shown, 1);
    // The holder's own record is its root tab: it is not saved as a tab.
    _dictionary *dt = dictionary_new();
    jpatcher_appendtodictionary(top_, dt);
    _dictionary *top_saved = nullptr;
    dictionary_getdictionary(dt, gensym("patcher"), reinterpret_cast<object **>(&top_saved));
    ASSERT_NE(top_saved, nullptr);
    EXPECT_FALSE(dictionary_hasentry(top_saved, gensym("showontab")));
    object_free(dt);

    // Loaded inside a new box: the attribute comes before the box.
    _jbox *b = ptest::view_box(top_, 200, 10);
    _jpatcher *copy = ptest::child_from_dictionary(top_, saved);
    object_free(d);
    ASSERT_NE(copy, nullptr);
    copy->p_name = gensym("copy");
    // The copy already carries showontab 1 but has no box yet, so it is not listed until "imbed"
    // gives it one.
    EXPECT_EQ(captions(), (Rows{"top (root)", "a"}));
    object_method(copy, gensym("imbed"), b);
    EXPECT_EQ(captions(), (Rows{"top (root)", "a", "copy"}));
    // The patcher is freed directly, not through its box, so its own freeing must take the record
    // out of the list.
    object_free(copy);
    EXPECT_EQ(captions(), (Rows{"top (root)", "a"})) << "a freed tab patcher leaves the list";
}

TEST_F(Tabs, APatcherFreedWithTabsAndTheirBoxesIsClean)
{
    // AddressSanitizer watches the records of the freed subpatchers and the
    // holder's list; the views hear nothing while the holder goes.
    _jpatcher *holder = ptest::boxed_subpatcher(top_, 10, 10, "holder");
    _jpatcher *a = ptest::boxed_subpatcher(holder, 10, 10, "a");
    _jpatcher *b = ptest::boxed_subpatcher(holder, 60, 10, "b");
    show_on_tab(a, 1);
    show_on_tab(b, 1);
    ASSERT_NE(holder->p_tabs, nullptr);
    // The holder's root tab plus a and b.
    EXPECT_EQ(linklist_getsize(holder->p_tabs), 3);
    // The holder itself cannot become a tab of the top patcher.
    show_on_tab(holder, 1);
    EXPECT_EQ(top_->p_tabs, nullptr);
    // From here on holder, a and b dangle; only top_ may still be read.
    object_free(&holder->p_box->b_ob); // the box frees its subpatcher
    EXPECT_EQ(top_->p_tabs, nullptr);
}

} // namespace
