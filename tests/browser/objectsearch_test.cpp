// The placeholder search provider: its rows and colours, a search text of
// any length, and a results box it serves refreshed on a new text.
#include <gtest/gtest.h>

#include "app/interface.h"
#include "browser/search/objectsearch.h"
#include "browser/views/results.h"
#include "kiv.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/view_fixture.h"

#include <string>
#include <vector>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Reads one row as a view would. The row travels as a pointer-sized value because the message is
// untyped, and the answers come back through the last three pointers. A null text becomes
// "<null>", so a missing answer can't pass for an empty one.
std::string row_text(object *x, atom_long row)
{
    // All three start null, so an answer the provider leaves out fails below: EXPECT_STREQ tells
    // null from "".
    char *t = nullptr, *second = nullptr, *third = nullptr;
    object_method(x, S("results_getitem"), reinterpret_cast<void *>(intptr_t(row)), nullptr, &t, &second,
                  &third);
    EXPECT_STREQ(second, "");
    EXPECT_STREQ(third, "");
    return t ? t : "<null>";
}

// Calls the provider's notify method directly, with no sender object and the text as a symbol in
// the data argument, so no search field has to exist.
void searchtext(object *x, const char *text)
{
    object_method(x, S("notify"), S("somebody"), S("searchtext"), nullptr, S(text));
}

// Compares exactly, without a tolerance, so two colours match only when every component is equal.
bool same(const _jrgba &a, const _jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

class ObjectSearchTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        // Both classes must be registered before use: the provider is made by name just below, and
        // the last test makes a results box.
        ASSERT_EQ(objectsearch_initclass(), 0);
        ASSERT_EQ(results_initclass(), 0);
        x_ = static_cast<object *>(object_new_typed(S("nobox"), S("objectsearch"), 0, nullptr));
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        RealViewTest::TearDown();
        // The symbol outlives the test, so its binding is cleared before the provider is freed;
        // otherwise the name would lead to a dead object.
        S(kName)->thing = nullptr;
        if (x_)
            object_free(x_);
    }
    // Binds the provider to a name that the box is given as its @controllername, so both uses must
    // agree.
    static constexpr const char *kName = "kivtest_objectsearch";
    object *x_ = nullptr;
};

// Rows 0 to 2 have a word each; a row outside them, such as -1, 3 or 7, answers "other_". Row 0
// with "osc" gives "alpha_osc".
TEST_F(ObjectSearchTest, RowsEchoTheSearchTextAfterTheirWord)
{
    struct Case {
        const char *text;
        atom_long row;
        std::string expected;
    } cases[] = {
        {"", 0, "alpha_"}, {"", 1, "beta_"},       {"", 2, "gamma_"},    {"", 3, "other_"},
        {"", -1, "other_"}, {"osc", 0, "alpha_osc"}, {"osc", 7, "other_osc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.row));
        searchtext(x_, c.text);
        EXPECT_EQ(row_text(x_, c.row), c.expected);
    }
    // The count is 3 even though row 3 still answers with text, so it is the count that limits
    // what a list shows.
    atom_long n = 0, h = 0;
    object_method(x_, S("results_count"), &n);
    object_method(x_, S("results_getrowheight"), &h);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(h, 22);

    // A long text is never cut.
    const std::string longText(5000, 'x');
    // The expected answer is 5 + 5000 = 5005 characters, long enough to expose a fixed buffer.
    searchtext(x_, longText.c_str());
    EXPECT_EQ(row_text(x_, 1), "beta_" + longText);
}

TEST_F(ObjectSearchTest, EvenAndOddRowsAndTheSelection)
{
    _jrgba bgEven, selEven, textEven, bgOdd, selOdd, textOdd;
    // Row 2 is asked for as selected and row 1 as unselected, so two calls cover both backgrounds
    // and both selection states.
    object_method(x_, S("results_itemcolors"), reinterpret_cast<void *>(intptr_t(2)),
                  reinterpret_cast<void *>(intptr_t(1)), &bgEven, &selEven, &textEven);
    object_method(x_, S("results_itemcolors"), reinterpret_cast<void *>(intptr_t(1)), nullptr, &bgOdd, &selOdd,
                  &textOdd);
    EXPECT_FALSE(same(bgEven, bgOdd));
    EXPECT_TRUE(same(textEven, textOdd));
    _jrgba selection{};
    ASSERT_EQ(jcolor_getcolor(S("patcher_box_selection"), &selection, nullptr), 0);
    EXPECT_TRUE(same(selEven, selection));
    // An unselected row gets a fully transparent selection colour.
    EXPECT_TRUE(same(selOdd, _jrgba{0, 0, 0, 0}));
    // Each colour is the one Kiv's interface file names, so that a theme
    // can change it: a name missing there or misspelt here would leave the
    // built-in colour showing.
    struct Named {
        const char *name;
        const _jrgba &used;
    } named[] = {
        {"objectsearch_results_lightrowbg", bgEven},
        {"objectsearch_results_darkrowbg", bgOdd},
        {"objectsearch_results_textcolor", textOdd},
    };
    for (const Named &c : named) {
        SCOPED_TRACE(c.name);
        _jrgba defined{};
        ASSERT_EQ(jcolor_getcolor(S(c.name), &defined, nullptr), 0);
        EXPECT_TRUE(same(c.used, defined));
    }
}

TEST_F(ObjectSearchTest, ANewSearchTextRefreshesTheServedBox)
{
    // Bound before the box is made, so the name already leads to the provider whenever the box
    // looks it up.
    S(kName)->thing = x_;
    object *box = newobject_sprintf(&p_->p_ob, "@kivclass results @patching_rect 0 0 200 100 @controllername %s",
                                    kName);
    ASSERT_NE(box, nullptr);
    auto *t = reinterpret_cast<t_objectsearch *>(x_);
    ASSERT_EQ(objectsearch_serve(t, box, S("kivtest_search_key")), 0);
    EXPECT_EQ(objectsearch_lookup(S("kivtest_search_key")), t);

    juce::ListBox *list = kiv::browser::results_listbox(kiv::browser::results_component(box));
    ASSERT_NE(list, nullptr);
    atom a;
    atom_setlong(&a, 1);
    object_attr_setvalueof(box, S("selected"), 1, &a);
    // Without a selection here, the count of 0 after the refresh would prove nothing.
    ASSERT_EQ(list->getNumSelectedRows(), 1);
    searchtext(x_, "noise");
    // The box heard "refresh": its selection is cleared and it counts again.
    EXPECT_EQ(list->getNumSelectedRows(), 0);
    EXPECT_EQ(list->getModel()->getNumRows(), 3);
    EXPECT_EQ(row_text(x_, 0), "alpha_noise");

    // The box going away lets the provider go of it.
    object_free(box);
    EXPECT_EQ(t->resultsbox, nullptr);
    EXPECT_EQ(t->refreshtarget, nullptr);
    // A new text with no box left to serve must do no harm.
    searchtext(x_, "after");
    object_free(x_);
    // Keeps TearDown from freeing the provider a second time.
    x_ = nullptr;
    EXPECT_EQ(objectsearch_lookup(S("kivtest_search_key")), nullptr);
}

} // namespace
