// The inspector's rows as they are painted: values, check boxes and
// section titles must read on the rows the inspector was given, light or
// dark. The rows are rendered into an image headlessly and the strongest
// contrast inside each cell is measured against the cell's own background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "dataview/dataviewtable.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "box/jbox.h"
#include "dataview_support.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

double channel(uint8_t v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(juce::Colour c)
{
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) +
           0.0722 * channel(c.getBlue());
}

double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of the area has with the background
// pixel at its left edge (cells start with a margin of background).
double strongest(const juce::Image &image, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    if (area.isEmpty())
        return 0;
    const juce::Colour bg = image.getPixelAt(area.getX() + 1, area.getCentreY());
    double best = 1;
    for (int y = area.getY(); y < area.getBottom(); y++)
        for (int x = area.getX(); x < area.getRight(); x++)
            best = std::max(best, contrast(image.getPixelAt(x, y), bg));
    return best;
}

class InspectorPaintTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jinspector_initclass(), 0);
    }
    void TearDown() override
    {
        if (q_)
            object_free(q_);
        if (view_)
            object_free(view_);
        kivtest::RealViewTest::TearDown();
    }

    // An inspector of the box with these row colours, as the controller
    // makes it, showing every row in a 600 by 900 table.
    object *inspector(object *box, const double rows[2][4])
    {
        q_ = static_cast<object *>(object_new(S("nobox"), S("jpatcher"), 0, nullptr));
        atom token;
        EXPECT_EQ(objectlist_tokens(1, &box, &token), 0);
        _dictionary *b = dictionary_new();
        dictionary_appendsym(b, S("kivclass"), S("inspector"));
        dictionary_appendatoms(b, S("inspectees"), 1, &token);
        dictionary_appendlong(b, S("boxtarget"), 1);
        atom c[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(c + i, rows[0][i]);
        dictionary_appendatoms(b, S("brgba"), 4, c);
        for (int i = 0; i < 4; i++)
            atom_setfloat(c + i, rows[1][i]);
        dictionary_appendatoms(b, S("frgba"), 4, c);
        _dictionary *d = dictionary_new();
        dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(b));
        object *insp = newobject_fromdictionary(q_, d);
        object_free(d);
        if (!insp)
            return nullptr;
        object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
        dv_ = jinspector_getdataview(insp);
        view_ = dvtest::fake_view();
        jdataview_patchervis(dv_, view_, nullptr);
        table_ = dynamic_cast<DataViewComponent *>(jdataview_componentforview(dv_, view_));
        if (table_) {
            table_->setSize(600, 900);
            table_->getTable()->updateContent();
        }
        return insp;
    }

    // Where the row of the attribute sits in the table, in the column.
    juce::Rectangle<int> cell(object *insp, const char *attr, const char *column)
    {
        object *row = jinspector_geteditor(insp, S(attr));
        if (!row || !table_)
            return {};
        t_jdv_section *s = nullptr;
        const long index = jdataview_row2id(dv_, row, &s);
        auto *t = table_->getTable();
        const int n = t->sectionAndRowToRow(s, int(index));
        const int id = int(jdataview_colname2id(dv_, S(column)));
        const auto &h = t->getHeader();
        const int i = h.getIndexOfColumnId(id, true);
        if (n < 0 || i < 0)
            return {};
        const juce::Rectangle<int> c = h.getColumnPosition(i);
        return row_area(n).withX(c.getX()).withWidth(c.getWidth());
    }

    // A row of the list, in the data view component's coordinates.
    juce::Rectangle<int> row_area(int n)
    {
        auto *t = table_->getTable();
        return table_->getLocalArea(t, t->getRowPosition(n, true));
    }

    object *q_ = nullptr;
    object *view_ = nullptr;
    t_jdataview *dv_ = nullptr;
    DataViewComponent *table_ = nullptr;
};

TEST_F(InspectorPaintTest, ValuesCheckBoxesAndTitlesReadOnLightAndDarkRows)
{
    // Kiv's own colour table gives white and light grey rows; a dark pair
    // is what a darker table may give.
    const double light[2][4] = {{1, 1, 1, 1}, {0.95, 0.95, 0.95, 1}};
    const double dark[2][4] = {{0.2, 0.2, 0.2, 1}, {0.25, 0.25, 0.25, 1}};
    for (const auto *rows : {light, dark}) {
        SCOPED_TRACE(rows == light ? "light rows" : "dark rows");
        object *b = newobject_sprintf(&p_->p_ob, "@kivclass newobj @text \"print hello\" "
                                                 "@patching_rect 10 10 80 20");
        ASSERT_NE(b, nullptr);
        object *insp = inspector(b, rows);
        ASSERT_NE(insp, nullptr);
        ASSERT_NE(table_, nullptr);
        const juce::Image image = table_->createComponentSnapshot(table_->getLocalBounds());

        // A text value and a check box, both in the Value column.
        const juce::Rectangle<int> text = cell(insp, "patching_rect", "value");
        const juce::Rectangle<int> check = cell(insp, "background", "value");
        ASSERT_FALSE(text.isEmpty());
        ASSERT_FALSE(check.isEmpty());
        EXPECT_GE(strongest(image, text), 4.5);
        EXPECT_GE(strongest(image, check), 3.0);

        // The title of the row's section, just above the first row of it.
        t_jdv_section *s = nullptr;
        jdataview_row2id(dv_, jinspector_geteditor(insp, S("patching_rect")), &s);
        const int first = table_->getTable()->sectionAndRowToRow(s, 0);
        ASSERT_GT(first, 0);
        EXPECT_GE(strongest(image, row_area(first - 1).withTrimmedLeft(20)), 4.5);

        jdataview_patcherinvis(dv_, view_);
        table_ = nullptr;
        object_free(q_);
        q_ = nullptr;
        object_free(view_);
        view_ = nullptr;
    }
}

// The view selector above the rows: every tab's name reads on its own
// fill, the active tab's and the others', whether the colour table gives
// light or dark tabs.
TEST_F(InspectorPaintTest, TabNamesReadOnLightAndDarkTabs)
{
    struct Case {
        const char *fills;
    } cases[] = {
        {"@tabcolor 0.85 0.85 0.85 1 @htabcolor 0.5 0.5 0.5 1"},
        {"@tabcolor 0.2 0.2 0.2 1 @htabcolor 0.35 0.35 0.35 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fills);
        const std::string text = std::string("@kivclass tab @patching_rect 0 0 400 30 "
                                             "@tabs Basic Layout Recent All ") + c.fills;
        object *tab = newobject_sprintf(&p_->p_ob, "%s", text.c_str());
        ASSERT_NE(tab, nullptr);
        object_attr_setlong(jbox_get_object(tab), S("activetab"), 1);
        const juce::Image image =
            pc()->createComponentSnapshot(juce::Rectangle<int>(0, 0, 400, 30), true, 1.0f);
        for (int i = 0; i < 4; i++)
            EXPECT_GE(strongest(image, {i * 100 + 1, 2, 98, 26}), 4.5) << "tab " << i;
        object_free(tab);
    }
}

} // namespace
