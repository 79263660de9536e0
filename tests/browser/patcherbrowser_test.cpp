// The browser slide-out headless, beside a real patcher view, over a fake
// category owner on the content fixture: the layout table, the remembered
// tab, the tab texts and subcategory menus, the selection kept across a
// change of results box, a drag out shrinking it, and a slide-out freed
// while its menu is open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/categories/categoryowner.h"
#include "browser/categories/categoryowner_base.h"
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
#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// What the fake owner saw; one per test.
struct Seen {
    std::vector<std::string> oucs;   // "tab sub" of each query dictionary asked
    // Read by the owner's constructor, so a change reaches only owners made after it.
    long detailsheight = 60;
    bool optionmoves = false;        // the option layout moves its rectangle down 10
};
// The class machinery constructs the owners, so they reach the test's record through this global.
// It is null outside a test, hence the checks before each use.
Seen *g_seen = nullptr;

// The position here is the subcategory number, one less than the menu's answer: answer 3 means
// index 2, "drums".
const char *const kSubs[] = {"all", "loops", "drums"};

// Stands in for a real category: three tabs, a filtered query on the fixture database, and a
// record of each query dictionary asked for, which the tests use to see which tab and subcategory
// were searched and how often.
class FakeOwner : public kiv::browser::CategoryOwnerBase {
public:
    explicit FakeOwner(t_categoryowner *o) : CategoryOwnerBase(o)
    {
        o->rowheight = 22;
        o->detailsheight = g_seen ? g_seen->detailsheight : 60;
        o->label = S("Fake");
        o->kind = S("object");
        o->omnistring = S("kind:object");
    }
    // The owner keeps its last statement, so whoever got it from query() must not free it.
    ~FakeOwner() override { db_statement_free(st_); }

    _dictionary *make_filtertab() override
    {
        _dictionary *d = dictionary_new();
        atom tabs[3];
        const char *labels[] = {"All", "Audio", "Video"};
        for (int i = 0; i < 3; i++) {
            _dictionary *t = dictionary_new();
            dictionary_appendsym(t, S("label"), S(labels[i]));
            // The first tab gets no subcategories; the other two share the same three.
            if (i > 0) {
                atom subs[3];
                for (int k = 0; k < 3; k++)
                    atom_setsym(subs + k, S(kSubs[k]));
                dictionary_appendatoms(t, S("subcategories"), 3, subs);
            }
            atom_setobj(tabs + i, t);
        }
        dictionary_appendatoms(d, S("tabs"), 3, tabs);
        return d;
    }
    // Records the numbers as they came, before any correction, then falls back to index 0 for one
    // out of range. Tab 0 has no subcategory, so its second number shows up in the record but not
    // in the dictionary.
    _dictionary *ouc_dictionary(long tab, long sub) override
    {
        if (g_seen)
            g_seen->oucs.push_back(std::to_string(tab) + " " + std::to_string(sub));
        const char *labels[] = {"All", "Audio", "Video"};
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("category"), S(labels[tab >= 0 && tab < 3 ? tab : 0]));
        if (tab > 0)
            dictionary_appendsym(d, S("subcategory"), S(kSubs[sub >= 0 && sub < 3 ? sub : 0]));
        return d;
    }
    const t_db_statement *query(symbol *text, _dictionary *) override
    {
        // The statement handed out last time dies here, so a caller can use it only until the next
        // query.
        db_statement_free(st_);
        st_ = db_statement_new("SELECT _name FROM _things WHERE _kind = 'object'");
        categoryowner_setfiltercondition(st_, "_name", text, 1);
        // Appended after the filter condition, since SQL wants ORDER BY behind the whole WHERE
        // clause. The order also keeps row numbers the same from run to run.
        db_statement_appendsql(st_, " ORDER BY _name");
        return st_;
    }
    std::string makedetails(_dictionary *result) override
    {
        // Stays null when the result has no file name, which gives "<b></b>".
        symbol *name = nullptr;
        dictionary_getsym(result, S("filename"), &name);
        return std::string("<b>") + (name ? name->name : "") + "</b>";
    }

private:
    t_db_statement *st_ = nullptr;
};

// The same owner with an option layout of its own.
class OptionOwner : public FakeOwner {
public:
    using FakeOwner::FakeOwner;
};

// Leaves the rectangle alone unless the test asks for the shift, so one class serves both layout
// cases with options.
void *option_layout(object *, object *, object *, object *, _jrect *r)
{
    if (g_seen && g_seen->optionmoves)
        r->y += 10;
    return nullptr;
}

// Answers the subcategory menu; what it does meanwhile is the test's.
std::function<long(const std::vector<std::string> &)> g_menu;

// Takes the place of the real menu. The answer counts from 1, and 0 chooses nothing, which is also
// the answer when a test has set no function.
long choose(long count, const char **items, void *)
{
    // Copied first, because the test's function may free the slide-out while the menu is open.
    std::vector<std::string> texts(items, items + count);
    return g_menu ? g_menu(texts) : 0;
}

class PatcherBrowserTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        // Set before an owner can be constructed, since the constructor reads the details height
        // from it.
        g_seen = &seen_;
        sqlite_initclass();
        db_init();
        browsermodel_initclass();
        results_initclass();
        markup_initclass();
        ASSERT_EQ(patcherbrowser_initclass(), 0);
        kiv::browser::OwnerClass<FakeOwner>::init("patcherbrowser_test_owner", "pbt_category",
                                                  CATEGORYOWNER_ATTR_ALL);
        // The class lasts for the whole process while SetUp runs for each test, so the method is
        // added only the first time.
        static bool options_added = false;
        kivclass *c = kiv::browser::OwnerClass<OptionOwner>::init(
            "patcherbrowser_test_optionowner", "pbt_options", CATEGORYOWNER_ATTR_ALL);
        if (c && !options_added) {
            class_addmethod(c, kivtest::M(option_layout), "option_layout", A_CANT, 0);
            options_added = true;
        }
        // Drops owners kept from earlier, so that this test's owners are built with its own record
        // and database.
        categoryowner_shutdown();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        kivdb_setdb(db_);
        patcherbrowser_setmenuchooser(choose, nullptr);
    }
    void TearDown() override
    {
        // Tests in which the slide-out closes by itself set x_ to null, so it is not freed twice.
        if (x_)
            object_free(&x_->ob);
        // Closing can be deferred to the queue; what is still waiting runs here, while the
        // database and the owners exist.
        pump_.drain();
        patcherbrowser_setmenuchooser(nullptr, nullptr);
        // Otherwise the next test would open on this test's tab and search text instead of on "0
        // 0".
        patcherbrowser_forgettabs();
        g_menu = nullptr;
        RealViewTest::TearDown();
        // The owners go before the database closes, because they hold statements made on it. The
        // record goes last of all, since owners write to it.
        categoryowner_shutdown();
        kivdb_setdb(nullptr);
        db_close(&db_);
        g_seen = nullptr;
    }

    // Overwrites x_, so an earlier slide-out must be closed or freed first. The results are in
    // when it returns.
    t_patcherbrowser *open(const char *category = "pbt_category")
    {
        x_ = patcherbrowser_open(view_, S(category));
        settle();
        return x_;
    }
    // The model answers at once instead of after its wait.
    void settle() { browsermodel_results(reinterpret_cast<t_browsermodel *>(patcherbrowser_model())); }

    static _jrect rect(object *box)
    {
        _jrect r{};
        jbox_get_patching_rect(box, &r);
        return r;
    }
    // The text depends on the selected flag: tab 1 reads "Audio" without it and can read "Audio
    // drums" with it. When mustfree comes back set the text belongs to the caller, so it is copied
    // before it is freed.
    std::string tabtext(long row, long selected)
    {
        char *text = nullptr;
        char mustfree = 0;
        object_method(&x_->ob, S("filtertab_getitem"), row, selected, &text, nullptr, nullptr,
                      &mustfree);
        std::string out = text ? text : "(null)";
        if (mustfree)
            sysmem_freeptr(text);
        return out;
    }
    long selected(object *box) { return long(object_attr_getlong(box, S("selected"))); }
    atom_long count()
    {
        // Starts at -1, so an unanswered message differs from an empty list.
        atom_long n = -1;
        object_method(&x_->ob, S("results_count"), &n);
        return n;
    }

    Seen seen_;
    object *db_ = nullptr;
    t_patcherbrowser *x_ = nullptr;
    kivtest::TestPump pump_;
};

// The view control adds 24 to the top, 31 to 55, or 30 to 54 before an owner's options. The last
// case adds both the owner's shift and the options' height: 54 + 10 + 29 = 93.
TEST_F(PatcherBrowserTest, TheLayoutFollowsDetailsHeightViewControlAndOptions)
{
    struct Case {
        const char *category;
        long detailsheight;
        bool viewcontrol;
        bool optionmoves;
        double top;
        bool detailsshown;
    };
    const Case cases[] = {
        {"pbt_category", 60, false, false, 31, true},
        {"pbt_category", 60, true, false, 55, true},
        {"pbt_category", 0, false, false, 31, false},
        // With its own option layout the owner places the content: 30 + 29,
        // or lower when it moves the options down.
        {"pbt_options", 60, false, false, 59, true},
        {"pbt_options", 60, true, true, 54 + 10 + 29, true},
    };
    for (const Case &c : cases) {
        seen_.detailsheight = c.detailsheight;
        seen_.optionmoves = c.optionmoves;
        // Makes the next opening build a new owner, which then reads this case's details height.
        categoryowner_shutdown();
        ASSERT_NE(open(c.category), nullptr) << c.category;
        // Set by hand after opening, so the layout has to be run again to take it into account.
        x_->viewcontrol = c.viewcontrol ? 1 : 0;
        patcherbrowser_layout(x_, 240, 500);
        const _jrect tabs = rect(x_->filtertabs), results = rect(x_->results);
        EXPECT_EQ(tabs.y, c.top) << c.category << " " << c.detailsheight;
        EXPECT_EQ(results.y, c.top);
        EXPECT_EQ(results.x, 120);
        EXPECT_EQ(results.width, 120);
        const _jrect details = rect(x_->details), divider = rect(x_->divider);
        if (c.detailsshown) {
            EXPECT_EQ(details.y, 500 - c.detailsheight);
            // With details of 60 and a top of 31 the lists get 500 - 60 - 10 - 31 = 399. Without
            // details the 10 for the gap goes too, which leaves 469.
            EXPECT_EQ(tabs.height, 500 - c.detailsheight - 10 - c.top);
        } else {
            // The details give their room to the lists.
            EXPECT_EQ(details.x, -100);
            EXPECT_EQ(details.y, -100);
            EXPECT_EQ(divider.x, -100);
            EXPECT_EQ(divider.width, 1);
            EXPECT_EQ(tabs.height, 500 - c.top);
        }
        EXPECT_EQ(rect(x_->searchfield).width, 240 - 97);
        // Freed inside the loop because the next open() overwrites x_; the null keeps TearDown off
        // it if that opening fails.
        object_free(&x_->ob);
        x_ = nullptr;
    }
}

TEST_F(PatcherBrowserTest, TheTabSubcategoryAndSearchTextComeBackOnTheNextOpening)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(seen_.oucs, (std::vector<std::string>{"0 0"}));
    EXPECT_GT(count(), 0);
    g_menu = [](const std::vector<std::string> &items) {
        EXPECT_EQ(items, (std::vector<std::string>{"all", "loops", "drums"}));
        return 3L;
    };
    object_attr_setlong(x_->filtertabs, S("selected"), 1);
    _jrect r{0, 0, 10, 10};
    object_method(&x_->ob, S("filtertab_itemsubmenupopup"), atom_long(1), &r);
    // Sent from the search field itself, so this also needs the slide-out to be listening to that
    // field.
    object_notify(x_->searchfield, S("searchtext"), S("me"));
    settle();
    EXPECT_EQ(tabtext(1, 1), "Audio drums");
    EXPECT_EQ(tabtext(1, 0), "Audio");
    // One subcategory is held for the whole slide-out, not one for each tab: tab 2, asked for as
    // if selected, shows "drums" as well.
    EXPECT_EQ(tabtext(2, 1), "Video drums");
    object_free(&x_->ob);
    x_ = nullptr;

    // Only the second opening counts from here. Its single query, "1 2", shows that the remembered
    // state is in place before the first search, with no "0 0" ahead of it.
    seen_.oucs.clear();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(selected(x_->filtertabs), 1);
    EXPECT_EQ(x_->subcategory, 2);
    EXPECT_STREQ(x_->searchtext->name, "me");
    EXPECT_EQ(seen_.oucs, (std::vector<std::string>{"1 2"}));
}

TEST_F(PatcherBrowserTest, ASubcategoryChosenOnAnotherTabHoldsOnlyUntilThatTabIsSelected)
{
    ASSERT_NE(open(), nullptr);
    object_attr_setlong(x_->filtertabs, S("selected"), 1);
    // Selecting the tab has already run a query, which is dropped so that only the menu's own
    // queries are compared.
    seen_.oucs.clear();
    g_menu = [](const std::vector<std::string> &) { return 2L; };
    _jrect r{0, 0, 10, 10};
    // On the selected tab: subcategory 1 at once.
    object_method(&x_->ob, S("filtertab_itemsubmenupopup"), atom_long(1), &r);
    EXPECT_EQ(seen_.oucs, (std::vector<std::string>{"1 1"}));
    // On another tab: subcategory 1, then 0 once the list selects that tab.
    seen_.oucs.clear();
    object_method(&x_->ob, S("filtertab_itemsubmenupopup"), atom_long(2), &r);
    // The test plays the list's part here. The menu choice alone gave "2 1"; selecting the tab
    // starts it at its first subcategory, "2 0".
    object_attr_setlong(x_->filtertabs, S("selected"), 2);
    EXPECT_EQ(seen_.oucs, (std::vector<std::string>{"2 1", "2 0"}));
}

TEST_F(PatcherBrowserTest, AClickOutsideWhileTheMenuIsOpenAndAFreeDuringTheMenu)
{
    ASSERT_NE(open(), nullptr);
    _jrect r{0, 0, 10, 10};
    // Runs inside the slide-out's own popup method, so the click arrives while that method is
    // still waiting for its answer.
    g_menu = [this](const std::vector<std::string> &) {
        object_method(&x_->ob, S("clickinscreen"));
        return 0L;
    };
    object_method(&x_->ob, S("filtertab_itemsubmenupopup"), atom_long(1), &r);
    // Closing is deferred, so an unwanted close would go unnoticed until the queue has run.
    pump_.drain();
    ASSERT_EQ(patcherbrowser_visiblefortarget(view_), &x_->ob);
    EXPECT_EQ(x_->freeing, 0);

    // Freed while its menu shows: the menu's answer finds nothing to use.
    seen_.oucs.clear();
    // Frees the slide-out in the middle of its own method. The answer 2 would normally start a
    // query for subcategory 1, so an empty record shows that it was dropped.
    g_menu = [this](const std::vector<std::string> &) {
        object_free(&x_->ob);
        x_ = nullptr;
        return 2L;
    };
    object_method(patcherbrowser_visiblefortarget(view_), S("filtertab_itemsubmenupopup"),
                  atom_long(1), &r);
    EXPECT_EQ(patcherbrowser_visiblefortarget(view_), nullptr);
    EXPECT_TRUE(seen_.oucs.empty());

    // A click outside without a menu closes it.
    ASSERT_NE(open(), nullptr);
    object_method(&x_->ob, S("clickinscreen"));
    pump_.drain();
    EXPECT_EQ(patcherbrowser_visiblefortarget(view_), nullptr);
    // The slide-out has freed itself through the queue, so TearDown must not touch it.
    x_ = nullptr;
}

TEST_F(PatcherBrowserTest, ShrinkOnceAndMouseUpFreesOnlyAShrunkSlideOut)
{
    ASSERT_NE(open(), nullptr);
    // A mouse up before any shrinking, such as the end of a plain click, must leave the slide-out
    // open.
    object_method(&x_->ob, S("mouseup"));
    pump_.drain();
    ASSERT_EQ(patcherbrowser_visiblefortarget(view_), &x_->ob);
    object_method(&x_->ob, S("shrink"));
    // The second call must change nothing: the flag stays at 1.
    object_method(&x_->ob, S("shrink"));
    EXPECT_EQ(x_->shrunk, 1);
    object_method(&x_->ob, S("mouseup"));
    pump_.drain();
    EXPECT_EQ(patcherbrowser_visiblefortarget(view_), nullptr);
    x_ = nullptr;
}

TEST_F(PatcherBrowserTest, TheSelectionSurvivesANewResultsBox)
{
    ASSERT_NE(open(), nullptr);
    // Row 2 needs at least three rows.
    ASSERT_GT(count(), 2);
    object_attr_setlong(x_->results, S("selected"), 2);
    // No owner here offers both views: a box of the slide-out stands in
    // for the list half of the view control. The grid half, clicked, keeps
    // the selection; the list half brings it back on the new list.
    x_->listarea = x_->divider;
    object_method(&x_->ob, S("clickscreen_mousedown"), x_->title);
    EXPECT_STREQ(object_attr_getsym(x_->owner, S("results_classname"))->name, "photogrid");
    // One row is remembered while the results box is replaced. The count stays at 1 through both
    // changes and drops to 0 once the rows are back and the selection is set again.
    EXPECT_EQ(x_->savedcount, 1);
    object_method(&x_->ob, S("clickscreen_mousedown"), x_->listarea);
    // Takes back the borrowed box, so the divider is no longer treated as part of the view
    // control.
    x_->listarea = nullptr;
    ASSERT_NE(x_->results, nullptr);
    EXPECT_EQ(x_->savedcount, 1);
    // The new list has no rows to select until the model has answered, so the selection returns
    // only here.
    settle();
    EXPECT_EQ(x_->savedcount, 0);
    EXPECT_EQ(selected(x_->results), 2);
}

TEST_F(PatcherBrowserTest, ADoubleClickPutsTheObjectInTheTargetPatcher)
{
    ASSERT_NE(open(), nullptr);
    ASSERT_GT(count(), 0);
    long boxes = 0;
    // Counts by walking the patcher's boxes, so the checks see what is really in the patcher and
    // not what the slide-out reports.
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
        boxes++;
    object_method(&x_->ob, S("results_itemdblclick"), atom_long(0));
    long after = 0;
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
        after++;
    EXPECT_EQ(after, boxes + 1);
    // A row past the end has no result: nothing.
    object_method(&x_->ob, S("results_itemdblclick"), atom_long(999));
    long again = 0;
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
        again++;
    EXPECT_EQ(again, after);
}

TEST_F(PatcherBrowserTest, TheTargetViewGoingTakesTheSlideOutWithIt)
{
    ASSERT_NE(open(), nullptr);
    // Frees the patcher, and the target view with it, under an open slide-out. Both fixture
    // pointers are cleared so that later code does not use them.
    object_free(&p_->p_ob);
    p_ = nullptr;
    view_ = nullptr;
    // Runs whatever closing was deferred while the fixture is still whole.
    pump_.drain();
    x_ = nullptr;
    // Getting this far without a crash is the check; x_ is already null, so TearDown frees nothing
    // more.
    SUCCEED();
}

} // namespace
