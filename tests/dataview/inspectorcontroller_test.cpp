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
#include "objects/uibox.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"
#include "dataview_support.h"
#include "support/view_fixture.h"
#include "window/drawercontroller.h"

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

// The same hold in the running program: the patcher's editing controller
// opens the transaction and tells only the patcher's views, which pass it
// on to the controllers that follow them.
TEST_F(InspectorControllerTest, APatcherTransactionReachesTheControllerThroughTheView)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    ASSERT_TRUE(a && b);
    follow();
    select({a});
    pump_.drain();
    ASSERT_EQ(inspected(), std::vector<object *>{a});

    _jpatchercontroller *pc = jpatcher_getcontroller(p_);
    ASSERT_NE(pc, nullptr);
    jpatchercontroller_begintransaction(pc, "move");
    select({b});
    pump_.drain();
    EXPECT_EQ(inspected(), std::vector<object *>{a}) << "mid-transaction";
    jpatchercontroller_endtransaction(pc);
    pump_.drain();
    EXPECT_EQ(inspected(), std::vector<object *>{b}) << "after the transaction";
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

// The drawer keeps the inspector it made, which frees itself with the view
// it follows: a drawer used or closed after that view is gone touches
// nothing freed (AddressSanitizer watches), whether the inspector's own
// free has run yet or not.
TEST_F(InspectorControllerTest, ADrawerOutlivingItsInspectorsViewIsUsedAndClosedSafely)
{
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "the inspector freed" : "its free still queued");
        auto *q = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(q, nullptr);
        atom a[2];
        atom_setobj(a, q);
        atom_setsym(a + 1, S(""));
        auto *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(v, nullptr);
        // Not the view's own drawer: the view does not free it.
        t_drawercontroller *d = drawercontroller_new(v);
        ASSERT_NE(d, nullptr);
        drawercontroller_inspector(d, 1, nullptr);
        ASSERT_NE(d->inspector, nullptr);
        EXPECT_EQ(inspectorcontroller_gettarget(d->inspector), v);

        object_free(v);
        if (settled) {
            pump_.drain();
            EXPECT_EQ(d->inspector, nullptr);
            drawercontroller_inspector(d, 1, nullptr);
            drawercontroller_clicked(d, S("Inspector"));
        }
        object_free(&d->ob);
        pump_.drain();
        object_free(&q->p_ob);
    }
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

// An application stand-in that records the pages it is asked to show and
// finds none of them.
struct DocApp {
    object ob;
    std::vector<std::string> *shown;
};

void *docapp_showdoc(DocApp *x, symbol *, long ac, atom *av)
{
    std::string t;
    for (long i = 0; i < ac; i++)
        t += std::string(i ? " " : "") + (atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name : "?");
    x->shown->push_back(t);
    return reinterpret_cast<void *>(intptr_t(-1));
}

kivclass *docapp_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_insp_docapp", nullptr, nullptr, sizeof(DocApp), nullptr, 0);
        class_addmethod(k, kivtest::M(docapp_showdoc), "showdoc", A_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// The reference of the selected row and the quick-reference box made for
// it: both follow the row, and the box one only for boxes.
TEST_F(InspectorControllerTest, ReferenceAndQuickReferenceBoxFollowTheSelectedRow)
{
    uiboxes_initclass();
    object *a = box("@kivclass comment @patching_rect 100 200 50 20");
    ASSERT_NE(a, nullptr);
    follow();
    dvtest::Recorders recorders;
    object *shownIn = dvtest::fake_view();
    // Selects the named row of what the controller shows now.
    auto pick = [&](const char *attr) -> bool {
        object *insp = inspectorcontroller_getbox(c_);
        object *row = insp ? jinspector_geteditor(insp, S(attr)) : nullptr;
        if (!row)
            return false;
        jdataview_patchervis(jinspector_getdataview(insp), shownIn, nullptr);
        recorders.at(recorders.size() - 1)->selection = {row};
        return true;
    };

    // With nothing selected the patcher is inspected: its page, no box.
    ASSERT_TRUE(pick("title"));
    EXPECT_NE(object_commandenabled(c_, S("attr_ref")), 0);
    EXPECT_EQ(object_commandenabled(c_, S("makeselectedattr")), 0);

    std::vector<std::string> shown;
    auto *app = reinterpret_cast<DocApp *>(object_alloc(docapp_class()));
    app->shown = &shown;
    void *savedApp = S("kiv")->thing;
    S("kiv")->thing = app;
    kivtest::PostRecorder posts;
    atom rv;
    object_handlecommand(c_, S("attr_ref"), 0, nullptr, &rv);

    select({a});
    pump_.drain();
    ASSERT_TRUE(pick("hidden"));
    EXPECT_NE(object_commandenabled(c_, S("makeselectedattr")), 0);
    object_handlecommand(c_, S("attr_ref"), 0, nullptr, &rv);
    S("kiv")->thing = savedApp;
    object_free(&app->ob);
    EXPECT_EQ(shown, (std::vector<std::string>{"patcher.kivref.xml reference title",
                                               "comment.kivref.xml reference hidden"}));
    // Kiv has no such pages: the user is told, not left wondering.
    long told = 0;
    for (const std::string &t : posts.texts())
        told += t.find("no reference page") != std::string::npos;
    EXPECT_EQ(told, 2);

    // The quick-reference box: a new box above, wired to the box's left
    // inlet, made in one undo step; the inspected box is selected again.
    const long before = jpatcher_getboxcount(p_);
    object_handlecommand(c_, S("makeselectedattr"), 0, nullptr, &rv);
    pump_.drain();
    ASSERT_EQ(jpatcher_getboxcount(p_), before + 1);
    object *made = nullptr;
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
        if (b != a)
            made = b;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), S("attrui"));
    EXPECT_NE(jpatcher_getpatchline(p_, reinterpret_cast<_jbox *>(made), 0,
                                    reinterpret_cast<_jbox *>(a), 0),
              nullptr);
    EXPECT_EQ(inspected(), std::vector<object *>{a});
    object_handlecommand(view_, S("undo"), 0, nullptr, &rv);
    EXPECT_EQ(jpatcher_getboxcount(p_), before);
    jdataview_patcherinvis(jinspector_getdataview(inspectorcontroller_getbox(c_)), shownIn);
    object_free(shownIn);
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
