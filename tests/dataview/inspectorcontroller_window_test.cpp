// The inspector on a virtual display, as a user reaches it: a click on a
// box in a patcher window, the inspector window opened on it showing the
// box's rows, a value changed through a row, and the patcher window's
// undo taking the change back in one step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/dataviewtable.h"
#include "dataview/inspectorcontroller.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/labelcell.h"
#include "dataview/objectlist.h"
#include "kernel/command.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/patchercomponent.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

class InspectorWindowTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jinspector_initclass(), 0);
    }
    void TearDown() override
    {
        inspectorcontroller_setup(nullptr, 0, nullptr, 0);
        if (object *p = inspectorcontroller_getpatcher(inspectorcontroller_shared()))
            object_method(p, S("wclose"));
        if (window_.view)
            object_free(window_.view);
        guitest::pump_pending();
        kivtest::RealViewTest::TearDown();
    }
    object *box(const char *text) { return newobject_sprintf(&p_->p_ob, "%s", text); }
    std::vector<object *> selected(object *view)
    {
        long ac = 0;
        atom *av = nullptr;
        std::vector<object *> out;
        object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
        for (long i = 0; i < ac && av; i++)
            out.push_back(static_cast<object *>(atom_getobj(av + i)));
        if (av)
            sysmem_freeptr(av);
        return out;
    }
    kivtest::WindowView window_;
};

TEST_F(InspectorWindowTest, AClickedBoxIsInspectedInItsWindowAndItsChangeUndoneInThePatcher)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    object *a = box("@kivclass comment @patching_rect 20 20 100 20");
    object *b = box("@kivclass comment @patching_rect 20 100 100 20");
    ASSERT_TRUE(a && b);
    window_ = kivtest::show_in_window(p_);
    ASSERT_NE(window_.pc, nullptr);

    // A click on the first box selects it.
    ASSERT_TRUE(guitest::focus_window(window_.title, *window_.pc->getContentComponent()));
    ASSERT_TRUE(guitest::click(guitest::canvas_to_screen(window_.view, 40, 30), 1));
    ASSERT_TRUE(guitest::pump_until([&] { return selected(window_.view) == std::vector{a}; }));

    // The view's inspector command opens the inspector window on it.
    atom rv;
    ASSERT_NE(object_commandenabled(window_.view, S("dialog")), 0);
    object_method_typed(window_.view, S("dialog"), 0, nullptr, &rv);
    object *c = inspectorcontroller_shared();
    object *insp = inspectorcontroller_getbox(c);
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(objectlist_getfirst(jinspector_getinspectees(insp)), a);
    object *iview = jpatcher_get_firstview(inspectorcontroller_getpatcher(c));
    ASSERT_NE(iview, nullptr);
    auto *table = dynamic_cast<DataViewComponent *>(
        jdataview_componentforview(jinspector_getdataview(insp), iview));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return table->isShowing(); }));

    // The All view shows the box's name row on the screen.
    object_method(inspectorcontroller_gettab(c), S("int"), long(JINSPECTOR_VIEW_ALL));
    object *row = jinspector_geteditor(insp, S("varname"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(attreditor_shown(row), 0);
    t_jdataview *dv = jinspector_getdataview(insp);
    t_jdv_section *section = nullptr;
    const long index = jdataview_row2id(dv, row, &section);
    ASSERT_GE(index, 0);
    auto *list = table->getTable();
    list->updateContent();
    const int valueColumn = int(jdataview_colname2id(dv, S("value")));
    list->scrollToEnsureSectionRowIsOnscreen(section, int(index));
    guitest::pump_pending();
    auto *label = dynamic_cast<LabelCustomComponent *>(
        list->getSectionCellComponent(section, valueColumn, int(index)));
    ASSERT_NE(label, nullptr) << "the name's value cell is on the screen";
    // A new name through the row, as its cell hands it over.
    atom name;
    atom_setsym(&name, S("kivname"));
    object_method(insp, S("value_beginchange"), S("value"), row);
    object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(1L), &name);
    object_method(insp, S("value_endchange"), S("value"), row);
    ASSERT_EQ(object_attr_getsym(a, S("varname")), S("kivname"));
    EXPECT_NE(object_attr_getsym(b, S("varname")), S("kivname"));

    // The patcher window's undo takes it back in one step.
    object_method_typed(window_.view, S("undo"), 0, nullptr, &rv);
    EXPECT_NE(object_attr_getsym(a, S("varname")), S("kivname"));
}

} // namespace
