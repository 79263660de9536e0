// The inspector controller headless: which selections rebuild the
// inspector, gathered selection changes, gestures and transactions, the
// commands and their enablers, and the preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box/jbox.h"
#include "dataview/inspectorcontroller.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "files/preferences.h"
#include "kernel/command.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

class InspectorControllerTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jinspector_initclass(), 0);
        c_ = inspectorcontroller_shared();
        ASSERT_NE(c_, nullptr);
        // The preferences this test moves go back as they were.
        savedTab_ = preferences_getlong("inspector_tab");
        savedHeader_ = preferences_getlong("inspector_showcolumnheader");
        savedAttrs_ = preferences_getlong("inspector_showattrs");
    }
    void TearDown() override
    {
        // The shared controller outlives the test: it lets go of the view.
        inspectorcontroller_setup(nullptr, 0, nullptr, 0);
        pump_.drain();
        preferences_setlong("inspector_tab", savedTab_);
        preferences_setlong("inspector_showcolumnheader", savedHeader_);
        preferences_setlong("inspector_showattrs", savedAttrs_);
        kivtest::RealViewTest::TearDown();
    }
    object *box(const char *text) { return newobject_sprintf(&p_->p_ob, "%s", text); }
    void select(std::vector<object *> boxes)
    {
        std::vector<atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); i++)
            atom_setobj(&av[i], boxes[i]);
        object_attr_setvalueof(view_, S("selectedboxes"), long(av.size()), av.data());
    }
    std::vector<object *> inspected()
    {
        std::vector<object *> out;
        object *insp = inspectorcontroller_getbox(c_);
        objectlist *l = insp ? jinspector_getinspectees(insp) : nullptr;
        for (long i = 0; l && i < objectlist_count(l); i++)
            out.push_back(objectlist_getnth(l, i));
        return out;
    }
    // The controller follows the view, past the gesture it starts in.
    void follow()
    {
        object *c = inspectorcontroller_setup(view_, 0, nullptr, 0);
        ASSERT_EQ(c, c_);
        object_notify(view_, S("enddrag"), nullptr);
        pump_.drain();
    }
    kivtest::TestPump pump_;
    object *c_ = nullptr;
    long savedTab_ = 0, savedHeader_ = 0, savedAttrs_ = 0;
};

TEST_F(InspectorControllerTest, TheSelectionDecidesWhatIsInspectedAndWhenItIsBuiltAgain)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    ASSERT_TRUE(a && b);
    follow();
    ASSERT_EQ(inspectorcontroller_gettarget(c_), view_);
    EXPECT_EQ(inspected(), std::vector<object *>{&p_->p_ob}) << "nothing selected: the patcher";

    struct Case {
        const char *what;
        std::vector<object *> selection;
        std::vector<object *> expect;
        bool rebuilt;
    } cases[] = {
        {"one box", {a}, {a}, true},
        {"the same box again", {a}, {a}, false},
        {"two boxes", {a, b}, {a, b}, true},
        {"the same two boxes in the same order", {a, b}, {a, b}, false},
        {"none: the patcher's own attributes", {}, {&p_->p_ob}, true},
        {"none again", {}, {&p_->p_ob}, false},
    };
    for (const Case &k : cases) {
        const long before = inspectorcontroller_setupcount(c_);
        select(k.selection);
        pump_.drain();
        EXPECT_EQ(inspected(), k.expect) << k.what;
        EXPECT_EQ(inspectorcontroller_setupcount(c_) != before, k.rebuilt) << k.what;
    }
    // The view keeps its selection in its own order; handed over in
    // another order the same objects make a new inspector.
    const struct {
        std::vector<object *> objects;
        bool rebuilt;
    } orders[] = {{{a, b}, true}, {{a, b}, false}, {{b, a}, true}};
    for (const auto &o : orders) {
        std::vector<atom> av(o.objects.size());
        for (size_t i = 0; i < av.size(); i++)
            atom_setobj(&av[i], o.objects[i]);
        const long before = inspectorcontroller_setupcount(c_);
        inspectorcontroller_setup(view_, long(av.size()), av.data(), 0);
        EXPECT_EQ(inspected(), o.objects);
        EXPECT_EQ(inspectorcontroller_setupcount(c_) != before, o.rebuilt);
    }
}

TEST_F(InspectorControllerTest, GesturesAndTransactionsHoldTheCheckUntilTheyEnd)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    ASSERT_TRUE(a && b);
    follow();

    // A gesture: changes while it lasts are not followed; its end is.
    object_notify(view_, S("startdrag"), nullptr);
    select({a});
    pump_.drain();
    EXPECT_EQ(inspected(), std::vector<object *>{&p_->p_ob}) << "mid-gesture";
    object_notify(view_, S("enddrag"), nullptr);
    pump_.drain();
    EXPECT_EQ(inspected(), std::vector<object *>{a}) << "after the gesture";

    // A transaction: the change is held, then forced at its end.
    object_notify(view_, S("begintransaction"), nullptr);
    select({b});
    pump_.drain();
    EXPECT_EQ(inspected(), std::vector<object *>{a}) << "mid-transaction";
    const long before = inspectorcontroller_setupcount(c_);
    object_notify(view_, S("endtransaction"), nullptr);
    EXPECT_EQ(inspected(), std::vector<object *>{b}) << "after the transaction";
    EXPECT_GT(inspectorcontroller_setupcount(c_), before);
}

TEST_F(InspectorControllerTest, ManySelectionChangesInOnePassBuildTheInspectorOnce)
{
    constexpr int kBoxes = 200;
    std::vector<object *> boxes;
    for (int i = 0; i < kBoxes; i++) {
        const std::string text = "@kivclass comment @patching_rect " + std::to_string(10 + i) +
                                 " 10 50 20";
        boxes.push_back(box(text.c_str()));
        ASSERT_NE(boxes.back(), nullptr);
    }
    follow();
    const long before = inspectorcontroller_setupcount(c_);
    // Selecting all one by one, as a growing rubber band would.
    for (int n = 1; n <= kBoxes; n++)
        select(std::vector<object *>(boxes.begin(), boxes.begin() + n));
    pump_.drain();
    EXPECT_EQ(inspectorcontroller_setupcount(c_) - before, 1);
    EXPECT_EQ(inspected().size(), size_t(kBoxes));
}

TEST_F(InspectorControllerTest, ADrawerControllerServesItsViewApartFromTheSharedOne)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    ASSERT_NE(a, nullptr);
    atom v;
    atom_setobj(&v, view_);
    object *mine =
        static_cast<object *>(object_new_typed(S("nobox"), S("inspectorcontroller"), 1, &v));
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, c_);
    // Set up on a view: its selection as it stands is taken at once.
    select({a});
    atom sel;
    atom_setobj(&sel, a);
    object_method(mine, S("setup"), view_, reinterpret_cast<void *>(1L), &sel,
                  reinterpret_cast<void *>(1L));
    EXPECT_EQ(inspectorcontroller_gettarget(mine), view_);
    object *insp = inspectorcontroller_getbox(mine);
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(objectlist_getfirst(jinspector_getinspectees(insp)), a);
    EXPECT_NE(inspectorcontroller_getbox(c_), insp);
    object_free(mine);
}

TEST_F(InspectorControllerTest, CommandsAndEnablersFollowTheRowAndTheTarget)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    ASSERT_NE(a, nullptr);
    follow();
    select({a});
    pump_.drain();
    ASSERT_EQ(inspected(), std::vector<object *>{a});
    object *insp = inspectorcontroller_getbox(c_);
    ASSERT_NE(insp, nullptr);
    t_jdataview *dv = jinspector_getdataview(insp);
    ASSERT_NE(dv, nullptr);

    // Without a selected row the row commands are off; the box ones are on.
    const struct {
        const char *command;
        long enabled;
    } enablers[] = {{"addattr", 1},       {"attr_reveal", 1},    {"showheader", 1},
                    {"showattrdetails", 1}, {"copy", 0},        {"paste", 0},
                    {"cut", 0},           {"freeze", 0},         {"unfreeze", 0},
                    {"revert", 0},        {"setdefault", 0},     {"removeattr", 0},
                    {"sidebarpatcherinspector", 1}, {"closesidebar", 0}, {"titleenabler", 1}};
    for (const auto &e : enablers)
        EXPECT_EQ(object_commandenabled(c_, S(e.command)) != 0, e.enabled != 0) << e.command;

    // The column header toggles between 24 and 0, the preference following.
    const double first = jdataview_getcolumnheaderheight(dv);
    for (int i = 1; i <= 2; i++) {
        atom rv;
        object_handlecommand(c_, S("showheader"), 0, nullptr, &rv);
        const double h = jdataview_getcolumnheaderheight(dv);
        EXPECT_EQ(h, (i % 2) ? (first == 0 ? 24 : 0) : first) << "toggle " << i;
        EXPECT_EQ(preferences_getlong("inspector_showcolumnheader"), h != 0 ? 1 : 0) << i;
    }

    // Undo in the inspector is the target's: an edit through the box comes
    // back in one step.
    object *row = jinspector_geteditor(insp, S("hidden"));
    ASSERT_NE(row, nullptr);
    atom one;
    atom_setlong(&one, 1);
    object_method(insp, S("value_beginchange"), S("value"), row);
    object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(1L), &one);
    object_method(insp, S("value_endchange"), S("value"), row);
    ASSERT_EQ(object_attr_getlong(a, S("hidden")), 1);
    EXPECT_NE(object_commandenabled(c_, S("undo")), 0);
    atom rv;
    object_handlecommand(c_, S("undo"), 0, nullptr, &rv);
    EXPECT_EQ(object_attr_getlong(a, S("hidden")), 0);

    // Without a target undo is refused.
    inspectorcontroller_setup(nullptr, 0, nullptr, 0);
    long slot = 5;
    object_method(c_, S("updatecommand"), S("undo"), &slot);
    EXPECT_EQ(slot, -1);
}

TEST_F(InspectorControllerTest, ThePreferencesRoundTrip)
{
    const struct {
        const char *name;
        long value;
    } prefs[] = {{"inspector_tab", 2}, {"inspector_tab", -1}, {"inspector_showattrs", 1},
                 {"inspector_showattrs", 0}, {"inspector_showcolumnheader", 1},
                 {"inspector_showcolumnheader", 0}};
    for (const auto &p : prefs) {
        ASSERT_EQ(preferences_setlong(p.name, p.value), 0) << p.name;
        EXPECT_EQ(preferences_getlong(p.name), p.value) << p.name;
    }
    long ac = 0;
    atom *av = nullptr;
    atom rect[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(rect + i, 100.0 * (i + 1));
    ASSERT_EQ(preferences_getatoms("inspectorwindow_rect", &ac, &av), 0);
    std::vector<atom> saved(av, av + ac);
    if (av)
        sysmem_freeptr(av);
    ASSERT_EQ(preferences_setatoms("inspectorwindow_rect", 4, rect), 0);
    av = nullptr;
    ASSERT_EQ(preferences_getatoms("inspectorwindow_rect", &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(atom_getfloat(av + i), 100.0 * (i + 1));
    sysmem_freeptr(av);
    preferences_setatoms("inspectorwindow_rect", long(saved.size()), saved.data());
}

// Parameter Mode Enable switched in the row of a selected table box
// rebuilds the inspector with the parameter's rows; off takes them away.
TEST_F(InspectorControllerTest, SwitchingParameterModeInItsRowShowsAndHidesTheMirrors)
{
    object *table = box("@kivclass newobj @text dict @patching_rect 10 10 60 22");
    ASSERT_NE(table, nullptr);
    follow();
    select({table});
    pump_.drain();
    auto row = [&](const char *name) {
        object *insp = inspectorcontroller_getbox(c_);
        return insp ? jinspector_geteditor(insp, S(name)) : nullptr;
    };
    auto edit = [&](long v) {
        object *insp = inspectorcontroller_getbox(c_);
        object *r = row("parameter_enable");
        ASSERT_NE(r, nullptr);
        atom a;
        atom_setlong(&a, v);
        object_method(insp, S("value_beginchange"), S("value"), r);
        object_method(insp, S("value_setvalue"), S("value"), r, reinterpret_cast<void *>(1L), &a);
        object_method(insp, S("value_endchange"), S("value"), r);
        pump_.drain();
    };
    ASSERT_NE(row("parameter_enable"), nullptr);
    EXPECT_EQ(row("_parameter_longname"), nullptr);

    edit(1);
    object *dict = jbox_get_object(table);
    EXPECT_EQ(object_attr_getlong(dict, S("parameter_enable")), 1);
    // A table is a Blob parameter: its few mirrors.
    for (const char *name : {"_parameter_order", "_parameter_longname", "_parameter_shortname",
                             "_parameter_initial", "_parameter_invisible"})
        EXPECT_NE(row(name), nullptr) << name;
    EXPECT_EQ(row("_parameter_range"), nullptr);

    edit(0);
    EXPECT_EQ(object_attr_getlong(dict, S("parameter_enable")), 0);
    EXPECT_NE(row("parameter_enable"), nullptr);
    EXPECT_EQ(row("_parameter_longname"), nullptr);
}

} // namespace
