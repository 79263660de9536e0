// The inspector on a table box in parameter mode, as the editor opens it:
// the rows of the parameter's mirrors come and go with the mode's switch.
#include <gtest/gtest.h>

#include "box/jbox.h"
#include "data/classdict.h"
#include "dataview/inspectorcontroller.h"
#include "dataview/jinspector.h"
#include "support/test_pump.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The inspector as the editor opens it on a selected table box: switching
// parameter mode on or off in its row rebuilds it with or without the
// mirrors.
class InspectorParameterTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jinspector_initclass(), 0);
        c_ = inspectorcontroller_shared();
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override
    {
        inspectorcontroller_setup(nullptr, 0, nullptr, 0);
        pump_.drain();
        kivtest::RealViewTest::TearDown();
    }
    object *row(const char *name)
    {
        object *insp = inspectorcontroller_getbox(c_);
        return insp ? jinspector_geteditor(insp, S(name)) : nullptr;
    }
    void edit(const char *name, long v)
    {
        object *insp = inspectorcontroller_getbox(c_);
        object *r = row(name);
        ASSERT_NE(r, nullptr) << name;
        atom a;
        atom_setlong(&a, v);
        object_method(insp, S("value_beginchange"), S("value"), r);
        object_method(insp, S("value_setvalue"), S("value"), r, reinterpret_cast<void *>(1L), &a);
        object_method(insp, S("value_endchange"), S("value"), r);
        pump_.drain();
    }
    kivtest::TestPump pump_;
    object *c_ = nullptr;
};

TEST_F(InspectorParameterTest, SwitchingParameterModeInItsRowShowsAndHidesTheMirrors)
{
    object *table = newobject_sprintf(&p_->p_ob, "%s", "@kivclass newobj @text dict "
                                                      "@patching_rect 10 10 60 22");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(inspectorcontroller_setup(view_, 0, nullptr, 0), c_);
    object_notify(view_, S("enddrag"), nullptr);
    atom sel;
    atom_setobj(&sel, table);
    object_attr_setvalueof(view_, S("selectedboxes"), 1, &sel);
    pump_.drain();
    ASSERT_NE(row("parameter_enable"), nullptr);
    EXPECT_EQ(row("_parameter_longname"), nullptr);

    edit("parameter_enable", 1);
    object *dict = jbox_get_object(table);
    EXPECT_EQ(object_attr_getlong(dict, S("parameter_enable")), 1);
    // A table is a Blob parameter: its few mirrors.
    for (const char *name : {"_parameter_order", "_parameter_longname", "_parameter_shortname",
                             "_parameter_initial", "_parameter_invisible"})
        EXPECT_NE(row(name), nullptr) << name;
    EXPECT_EQ(row("_parameter_range"), nullptr);

    // Off again: the mirrors go with it.
    edit("parameter_enable", 0);
    EXPECT_EQ(object_attr_getlong(dict, S("parameter_enable")), 0);
    EXPECT_NE(row("parameter_enable"), nullptr);
    EXPECT_EQ(row("_parameter_longname"), nullptr);
}

} // namespace
