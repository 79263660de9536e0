// The inspector box as the inspector's patcher makes it: only from tokens,
// its rows and views, its search, its sections, following the objects it
// inspects, and edits that become single undo steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/classdict.h"
#include "data/dictionary.h"
#include "dataview/fifo.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "files/jpatcher_load.h"
#include "kernel/attrquery.h"
#include "kernel/attrstate.h"
#include "box/textboxes.h"
#include "objects/uibox.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_drag.h"
#include "view/jdrag.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/kernel_fixture.h"
#include "support/view_fixture.h"

namespace {

// Drives the inspector box through its named methods, as a data view and a patcher would, and
// checks what reaches the inspected objects. Probe classes built at run time supply attributes
// with chosen marks. The fixture turns objects into tokens, builds the inspector from a dictionary
// in a second patcher, and collects row names as sets. Edits go through a begin, set and end
// message on a row, after which the tests read the undo state of the first patcher, where the
// inspected boxes live. The last tests drop rows onto a patcher, a box and an object that is
// neither.
symbol *S(const char *s)
{
    return gensym(s);
}

// ---- an object whose attributes carry the marks the inspector reads

// Objects of small classes whose attributes carry the marks the inspector
// reads: every attribute an integer, some box attributes, some basic, some
// in a category.
struct Probe {
    // The header has to stay the first member, so that a pointer to the struct is also a pointer
    // to the object.
    object ob;
    // Storage for the integer attributes, one slot for each definition in list order, so a
    // definition list may name at most 12 attributes. The longest one here has ten: five of its
    // own and the five box attributes.
    atom_long v[12];
    // Storage for the four-number "shade" attribute, which a class gets when make_class is called
    // with shade set.
    double shade[4];
};

struct AttrDef {
    const char *name;
    // Becomes the "jboxattr" mark on the attribute; the rule for basic rows counts rows without it
    // separately.
    bool boxattr;
    bool basic;
    const char *category; // null: none
};

// Made once per name: the tests of a program may run more than once.
kivclass *make_class(const char *classname, std::vector<AttrDef> defs, bool shade)
{
    // The class name alone is the key: a second call with the same name returns the first class
    // and ignores its definitions and its shade argument. Two different attribute lists therefore
    // need two names.
    static std::map<std::string, kivclass *> made;
    if (auto it = made.find(classname); it != made.end())
        return it->second;
    // The class goes into the map before its attributes are added. The instance size is that of
    // Probe, so the offsets used below fall inside the allocated object.
    kivclass *k = made[classname] = class_new(classname, nullptr, nullptr, sizeof(Probe), nullptr, 0);
    size_t slot = 0;
    for (const AttrDef &a : defs) {
        // The slot counter turns list order into an offset: the third definition, slot 2, lives at
        // the start of v plus two atom_longs.
        class_addattr(k, attr_offset_new(a.name, gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(Probe, v) + sizeof(atom_long) * slot++)));
        if (a.boxattr)
            class_attr_addattr_parse(k, a.name, "jboxattr", gensym("long"), 0, "1");
        if (a.basic)
            class_attr_addattr_parse(k, a.name, "basic", gensym("long"), 0, "1");
        if (a.category)
            class_attr_addattr_parse(k, a.name, "category", gensym("symbol"), 0, a.category);
    }
    if (shade) {
        // Two marks on this attribute matter later: the rgba style brings it into the "Color"
        // category, and its category ends in ".svg" so that a section title has an ending to drop.
        class_addattr(k, attr_offset_array_new("shade", gensym("float64"), 4, 0, nullptr, nullptr,
                                               0, long(offsetof(Probe, shade))));
        class_attr_addattr_parse(k, "shade", "style", gensym("symbol"), 0, "rgba");
        class_attr_addattr_parse(k, "shade", "category", gensym("symbol"), 0, "look.svg");
    }
    class_register(gensym("nobox"), k);
    return k;
}

// The five names are told apart by the tests. Four of them can become basic rows, while "zeta"
// cannot; the common view used here shows "hidden", "color" and "zeta" but leaves out "varname"
// and "annotation".
const std::vector<AttrDef> kBoxAttrs = {{"hidden", true, false, "Box"},
                                         {"varname", true, false, "Box"},
                                         {"annotation", true, false, "Box"},
                                         {"color", true, false, "Box"},
                                         {"zeta", true, false, "Box"}};

// Works on its own copy and appends the box attributes, so a class's own attributes come first in
// definition order and take the first slots.
std::vector<AttrDef> with_box_attrs(std::vector<AttrDef> v)
{
    v.insert(v.end(), kBoxAttrs.begin(), kBoxAttrs.end());
    return v;
}

// One attribute for each situation: "alpha" is marked basic, "beta" is not, and "bgcolor" has no
// category, which puts it in the section "Other". Despite their names "bgcolor" and "color" are
// plain integers, so "shade" is the one row the "Color" category shows.
kivclass *probe_class()
{
    static kivclass *c = make_class("k9_insp_probe",
                                    with_box_attrs({{"alpha", false, true, "Values"},
                                                    {"beta", false, false, "Values"},
                                                    {"bgcolor", false, false, nullptr}}),
                                    true);
    return c;
}

// A controller stand-in that names the common view and gives its filter.
struct Owner {
    object ob;
};

// The answer goes back through the pointer, not as a return value; owner_filter below does the
// same with its function pointer.
void owner_tabname(Owner *, symbol **s)
{
    *s = gensym("Layout");
}

void owner_filter(Owner *, jinspector_filter_fn *fn)
{
    *fn = jinspector_layoutfilter;
}

kivclass *owner_class()
{
    // The static initializer runs once, so running a test again in the same program does not
    // register the class a second time.
    static kivclass *c = [] {
        kivclass *k = class_new("k9_insp_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, kivtest::M(owner_tabname), "getcommontabname", A_CANT, 0);
        class_addmethod(k, kivtest::M(owner_filter), "getcommontabfiltermethod", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class InspectorTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        ASSERT_EQ(jinspector_initclass(), 0);
        // The record of recent attributes belongs to no single inspector, so a change made in an
        // earlier test would show up in the recent view of this one. It is cleared on both sides
        // of a test.
        recentattrs_clear();
    }
    void TearDown() override
    {
        // The probes go first, while inspectors that still look at them are alive, and the
        // inspectors' patcher follows. A test must not free a probe itself, or it would be freed
        // twice here.
        for (object *o : owned_)
            object_free(o);
        // Null when no inspector was made, or when the test freed the patcher itself and reset the
        // pointer.
        if (q_)
            object_free(q_);
        recentattrs_clear();
        kivtest::RealViewTest::TearDown();
    }
    // Passing the text as an argument to "%s" keeps a percent sign in it from being read as a
    // format.
    object *box(const char *text) { return newobject_sprintf(&p_->p_ob, "%s", text); }
    // Uses the common probe class unless given another; the object is remembered in owned_ and
    // freed by TearDown, so the caller does not own it.
    object *probe(kivclass *c = nullptr)
    {
        object *o = object_alloc(c ? c : probe_class());
        owned_.push_back(o);
        return o;
    }
    // An inspector box in a patcher of its own, inspecting the objects.
    object *inspector(std::vector<object *> objects, long boxtarget)
    {
        // Made on first use and kept, so several inspectors made in one test live side by side in
        // the same patcher. Freeing q_ takes them along.
        if (!q_)
            q_ = static_cast<object *>(object_new(S("nobox"), S("jpatcher"), 0, nullptr));
        // The inspector is given tokens, not pointers. A token names its object once, so fresh
        // ones are made on every call.
        std::vector<atom> tokens(objects.size());
        EXPECT_EQ(objectlist_tokens(long(objects.size()), objects.data(), tokens.data()), 0);
        _dictionary *b = dictionary_new();
        dictionary_appendsym(b, S("kivclass"), S("inspector"));
        dictionary_appendatoms(b, S("inspectees"), long(tokens.size()), tokens.data());
        dictionary_appendlong(b, S("boxtarget"), boxtarget);
        _dictionary *d = dictionary_new();
        // The box description is nested under "box", the form a patcher file uses. Only the outer
        // dictionary is freed below, since the inner one was handed over to it.
        dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(b));
        object *insp = newobject_fromdictionary(q_, d);
        object_free(d);
        return insp;
    }
    std::set<std::string> shown(object *insp)
    {
        // The array holds the editors of filtered-out rows too, hence the test for shown. The
        // array is the caller's to free, while the editors in it stay with the inspector.
        long n = 0;
        object **eds = nullptr;
        jinspector_geteditors(insp, &n, &eds);
        std::set<std::string> out;
        for (long i = 0; i < n; i++)
            if (attreditor_shown(eds[i]))
                out.insert(attreditor_getname(eds[i])->name);
        if (eds)
            sysmem_freeptr(eds);
        return out;
    }
    // Collects the rows marked basic whether or not the current view shows them.
    std::set<std::string> basic(object *insp)
    {
        long n = 0;
        object **eds = nullptr;
        jinspector_geteditors(insp, &n, &eds);
        std::set<std::string> out;
        for (long i = 0; i < n; i++)
            if (attreditor_basic(eds[i]))
                out.insert(attreditor_getname(eds[i])->name);
        if (eds)
            sysmem_freeptr(eds);
        return out;
    }
    // This is the controller of the patcher that holds the inspected boxes, not of the inspector's
    // own patcher: undo steps for edits are looked for here.
    _jpatchercontroller *controller() { return jpatcher_getcontroller(p_); }
    void edit(object *insp, const char *name, long ac, atom *av, bool announce = true)
    {
        object *row = jinspector_geteditor(insp, S(name));
        ASSERT_NE(row, nullptr) << name;
        if (announce)
            object_method(insp, S("value_beginchange"), S("value"), row);
        object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(ac), av);
        if (announce)
            object_method(insp, S("value_endchange"), S("value"), row);
    }
    // An object box with an inlet, inspected, and its "hidden" row.
    void row_of_a_box(object **target, object **row)
    {
        // The boxes a dropped row makes: message boxes and attrui boxes.
        jmessage_initclass();
        uiboxes_initclass();
        *target = box("@kivclass newobj @text \"print dropped\" @patching_rect 100 200 80 22");
        // An ASSERT returns from this helper alone, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE; without that they would go on with null pointers.
        ASSERT_NE(*target, nullptr);
        object *insp = inspector({*target}, 1);
        ASSERT_NE(insp, nullptr);
        *row = jinspector_geteditor(insp, S("hidden"));
        ASSERT_NE(*row, nullptr);
    }
    std::vector<object *> owned_;
    object *q_ = nullptr;
};

using Names = std::set<std::string>;

TEST_F(InspectorTest, MadeOnlyFromTokensNeverFromAddressesOrNumbers)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    ASSERT_NE(a, nullptr);
    // Has to exist before the first refused box, because the messages it gathers are searched at
    // the end.
    kivtest::PostRecorder posts;
    // The number is the address of a living object, so a refusal cannot be put down to a bad
    // pointer: numbers are turned down as such.
    const std::string address = std::to_string(atom_long(reinterpret_cast<ptr_int>(a)));
    struct Case {
        std::string text;
    } cases[] = {
        {"@kivclass inspector"},
        {"@kivclass inspector @inspectees " + address},
        {"@kivclass inspector @inspectees 1 2 3"},
        {"@kivclass inspector @inspectees " + address + " @boxtarget 1"},
    };
    // The patcher may stand a placeholder in, never an inspector.
    for (const auto &c : cases)
        EXPECT_EQ(jinspector_isinspector(box(c.text.c_str())), 0) << c.text;
    // A patcher file holding such a box loads without it.
    const std::string json = "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"kivclass\" : "
                             "\"inspector\", \"inspectees\" : [ " + address +
                             ", 7 ], \"patching_rect\" : [ 0, 0, 100, 100 ] } } ], "
                             "\"lines\" : [] } }";
    _dictionary *d = dictionary_fromjson(json.c_str());
    ASSERT_NE(d, nullptr);
    object *loaded = jpatcher_load_fromdictionary("inspector.kivpat", 0, d, 0, nullptr);
    object_free(d);
    if (loaded) {
        for (object *b = jpatcher_get_firstobject(loaded); b; b = jbox_get_nextobject(b))
            EXPECT_EQ(jinspector_isinspector(b), 0);
        object_free(loaded);
    }
    // One matching message among those gathered is enough; the exact wording around it and the
    // number of messages are left open.
    bool told = false;
    for (const auto &t : posts.texts())
        told = told || t.find("could not make inspector") != std::string::npos;
    EXPECT_TRUE(told);
    // A token names its object once.
    object *insp = inspector({a}, 1);
    // The same object is accepted when a token names it, which shows that the refusals above came
    // from the form of the argument and not from the object.
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(objectlist_getfirst(jinspector_getinspectees(insp)), a);
}

TEST_F(InspectorTest, BasicRowsFollowTheMarksAndTheCounts)
{
    // B counts marked rows and "varname"; N the rows that are no box
    // attributes. B > 2 stops; else the first 5 - B rows of N become basic,
    // and with N <= 2 the box attributes hidden, varname, annotation, color.
    struct Case {
        const char *classname;
        std::vector<AttrDef> attrs;
        Names basic;
    } cases[] = {
        {"k9_insp_three",
         {{"a1", false, true, nullptr}, {"a2", false, true, nullptr},
          {"a3", false, true, nullptr}, {"b1", false, false, nullptr}},
         {"a1", "a2", "a3"}},
        {"k9_insp_small",
         with_box_attrs({{"alpha", false, true, nullptr}, {"beta", false, false, nullptr}}),
         {"alpha", "beta", "hidden", "varname", "annotation", "color"}},
        {"k9_insp_many",
         with_box_attrs({{"p", false, false, nullptr}, {"q", false, false, nullptr},
                         {"r", false, false, nullptr}, {"s", false, false, nullptr},
                         {"t", false, false, nullptr}}),
         {"p", "q", "r", "s", "varname"}},
    };
    // Traced through the rule: in the first class B is 3, so nothing is added and "b1" stays out.
    // In the second B is 2 ("alpha" and "varname") and N is 2, so both own rows and the four named
    // box attributes are basic. In the third B is 1 and N is 5, so the first four, p to s, join
    // "varname" and "t" is left out.
    for (const auto &c : cases) {
        object *x = probe(make_class(c.classname, c.attrs, false));
        object *insp = inspector({x}, 0);
        ASSERT_NE(insp, nullptr) << c.classname;
        EXPECT_EQ(basic(insp), c.basic) << c.classname;
    }
}

TEST_F(InspectorTest, ViewsFilterRowsAndMakeOneSectionPerCategory)
{
    object *x = probe();
    object *owner = object_alloc(owner_class());
    owned_.push_back(owner);
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    // Must come before the common view is selected, since the filter for that view is asked of the
    // controller.
    object_attr_setobj(insp, S("controller"), owner);
    struct Case {
        long view;
        Names rows;
    } cases[] = {
        {JINSPECTOR_VIEW_COMMON, {"hidden", "color", "zeta"}},
        {JINSPECTOR_VIEW_ALL, {"alpha", "beta", "bgcolor", "shade", "hidden", "varname",
                               "annotation", "color", "zeta"}},
        {JINSPECTOR_VIEW_RECENT, {}},
    };
    for (const auto &c : cases) {
        // The recent view comes out empty because SetUp cleared the record and nothing has been
        // changed yet.
        object_method(insp, S("selectview"), reinterpret_cast<void *>(c.view));
        EXPECT_EQ(shown(insp), c.rows) << c.view;
    }
    t_jdataview *dv = jinspector_getdataview(insp);
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
    std::vector<std::string> titles;
    // Sections without rows are skipped, so the list holds just the titles a user would see.
    // "bgcolor" accounts for "Other", and "shade" for "look". An alphabetical order that ignores
    // case would put "look" second; here it is expected last.
    for (long i = 0; i < jdataview_numsections(dv); i++) {
        t_jdv_section *s = jdataview_getnthsection(dv, i);
        if (jdataview_section_getnumrows(dv, s) > 0)
            titles.push_back(jdataview_section_getname(dv, s)->name);
    }
    // In category order; a drawing's file name shows without its ending.
    EXPECT_EQ(titles, (std::vector<std::string>{"Box", "Other", "Values", "look"}));

    // A category by name; the colour category by editor type.
    object_method(insp, S("selectcategory"), S("Values"));
    EXPECT_EQ(shown(insp), (Names{"alpha", "beta"}));
    object_method(insp, S("selectcategory"), S("Color"));
    EXPECT_EQ(shown(insp), (Names{"shade"}));
    // A change heard while the inspector has a controller becomes recent.
    object_attr_setlong(x, S("beta"), 4);
    // The change was made while the "Color" category was selected, where "beta" has no row on
    // show; it must be recorded all the same.
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_RECENT));
    EXPECT_EQ(shown(insp), (Names{"beta"}));
}

TEST_F(InspectorTest, SearchMatchesNamesAndLabelsAlsoInCapitals)
{
    object *x = probe();
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    // The search works within the selected view, so the view with all rows is chosen first to have
    // every name available.
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
    struct Case {
        const char *text;
        Names rows;
    } cases[] = {
        {"BG", {"bgcolor"}},
        {"eta", {"beta", "zeta"}},
        {"ZET", {"zeta"}},
        {"nothing", {}},
        {"", {"alpha", "beta", "bgcolor", "shade", "hidden", "varname", "annotation", "color",
              "zeta"}},
    };
    for (const auto &c : cases) {
        // Each text replaces the last one instead of narrowing its result: after "nothing" has
        // emptied the list, the empty text brings back all nine rows. A match may lie inside a
        // name, as "eta" does in "beta".
        jinspector_setsearchtext(insp, S(c.text));
        EXPECT_EQ(shown(insp), c.rows) << c.text;
    }
}

TEST_F(InspectorTest, HidingAnAttributeRemovesItsRowAndShowingItAppendsItAgain)
{
    object *x = probe();
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
    t_jdataview *dv = jinspector_getdataview(insp);
    // Taken as a base so that the checks compare differences and do not depend on how many rows
    // the class gives.
    const long rows = jdataview_getnumrows(dv);
    // The inspector itself is not called: hiding is done on the inspected object, and the
    // inspector has to follow the object's own notice of it.
    ASSERT_EQ(object_attr_setinvisible(x, S("beta"), 1), 0);
    EXPECT_EQ(jinspector_geteditor(insp, S("beta")), nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), rows - 1);
    ASSERT_EQ(object_attr_setinvisible(x, S("beta"), 0), 0);
    // The editor is looked up again, because the one from before the hiding is gone from the
    // inspector.
    object *row = jinspector_geteditor(insp, S("beta"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(attreditor_shown(row), 1);
    EXPECT_EQ(jdataview_getnumrows(dv), rows);
}

TEST_F(InspectorTest, EachEditDragAndToolIsOneNamedUndoStep)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    object *c = box("@kivclass comment @patching_rect 10 70 50 20");
    ASSERT_TRUE(a && b && c);
    _jpatchercontroller *pc = controller();
    ASSERT_NE(pc, nullptr);
    // Making the boxes leaves nothing to undo. The check at the end of a round, that one undo
    // empties the history, relies on this start.
    ASSERT_EQ(jpatchercontroller_canundo(pc), 0);
    object *insp = inspector({a, b, c}, 1);
    ASSERT_NE(insp, nullptr);
    // The step's name is compared in its localized form. It must not be empty, or an undo step
    // without a name would pass as the right one.
    const std::string attrchange = jpatchercontroller_localizedname(S("attrchange"));
    ASSERT_FALSE(attrchange.empty());

    struct Step {
        const char *what;
        bool announce;
        // How many values are set between the begin and the end message.
        int sets;
    } steps[] = {{"one edit", true, 1}, {"a drag of three values", true, 3},
                 {"an edit the cell did not announce", false, 1}};
    for (const auto &s : steps) {
        object *row = jinspector_geteditor(insp, S("hidden"));
        ASSERT_NE(row, nullptr);
        if (s.announce)
            object_method(insp, S("value_beginchange"), S("value"), row);
        for (int i = 0; i < s.sets; i++) {
            atom v;
            // Runs 1, 0, 1 for three sets and just 1 for a single one, so the last value is 1 in
            // every round and the drag really changes the value at each set.
            atom_setlong(&v, (i + 1) % 2);
            object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(1),
                          &v);
        }
        // Closes the step opened by the begin message. In the round without either message,
        // setting the value has to make a complete step by itself.
        if (s.announce)
            object_method(insp, S("value_endchange"), S("value"), row);
        for (object *o : {a, b, c})
            EXPECT_EQ(object_attr_getlong(o, S("hidden")), 1) << s.what;
        EXPECT_EQ(std::string(jpatchercontroller_topundoname(pc)), attrchange) << s.what;
        // A single undo must bring three boxes back to 0, after three sets in the drag round. Had
        // a box or a set become a step of its own, something would still be left to undo.
        ASSERT_EQ(jpatchercontroller_undo(pc), 0) << s.what;
        for (object *o : {a, b, c})
            EXPECT_EQ(object_attr_getlong(o, S("hidden")), 0) << s.what;
        EXPECT_EQ(jpatchercontroller_canundo(pc), 0) << s.what;
    }
}

TEST_F(InspectorTest, PatcherAttributesAndPastesAreNamedSteps)
{
    _jpatchercontroller *pc = controller();
    ASSERT_NE(pc, nullptr);
    object *insp = inspector({&p_->p_ob}, 0);
    ASSERT_NE(insp, nullptr);
    object *row = jinspector_geteditor(insp, S("gridsize"));
    // If the patcher has no "gridsize" row, the first row will do, because the test is about the
    // name of the step and not about the attribute.
    if (!row) {
        long n = 0;
        object **eds = nullptr;
        jinspector_geteditors(insp, &n, &eds);
        ASSERT_GT(n, 0);
        row = eds[0];
        // Frees the array only; the row taken from it belongs to the inspector and stays usable.
        sysmem_freeptr(eds);
    }
    symbol *name = attreditor_getname(row);
    long ac = 0;
    atom *av = nullptr;
    // The current value is read and written back as it is, so atom count and types fit whichever
    // row was chosen. The step is expected even though the value does not change.
    ASSERT_EQ(object_attr_getvalueof(&p_->p_ob, name, &ac, &av), 0);
    object_method(insp, S("value_beginchange"), S("value"), row);
    object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(ac), av);
    object_method(insp, S("value_endchange"), S("value"), row);
    // The atoms are the caller's and may go only after the row has used them.
    sysmem_freeptr(av);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(pc)),
              jpatchercontroller_localizedname(S("patcherattrchange")));

    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *boxes[1] = {a};
    // Built straight from box pointers: applying values needs neither tokens nor an inspector.
    objectlist *list = objectlist_new(1, boxes);
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("hidden"), 1);
    // The dictionary maps attribute names to values, and the name passed selects the entry to
    // apply to the listed objects.
    ASSERT_EQ(objectlist_apply(list, S("hidden"), d), 0);
    EXPECT_EQ(object_attr_getlong(a, S("hidden")), 1);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(pc)),
              jpatchercontroller_localizedname(S("pasteattr")));
    ASSERT_EQ(jpatchercontroller_undo(pc), 0);
    EXPECT_EQ(object_attr_getlong(a, S("hidden")), 0);
    // The dictionary has no entry of that name, so the call reports -1.
    EXPECT_EQ(objectlist_apply(list, S("missing"), d), -1);
    object_free(d);
    object_free(reinterpret_cast<object *>(list));
}

TEST_F(InspectorTest, FreeingTheInspectorMidDragLeavesOneUndoStep)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    _jpatchercontroller *pc = controller();
    ASSERT_EQ(jpatchercontroller_canundo(pc), 0);
    object *insp = inspector({a}, 1);
    ASSERT_NE(insp, nullptr);
    object *row = jinspector_geteditor(insp, S("hidden"));
    ASSERT_NE(row, nullptr);
    // Opens the undo step. No end message follows in this test, as when a window closes while the
    // mouse is still down.
    object_method(insp, S("value_beginchange"), S("value"), row);
    atom v;
    atom_setlong(&v, 1);
    object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(1), &v);
    object_free(q_); // the inspector's patcher, and with it the inspector
    q_ = nullptr;
    // The inspector must close the step it opened when it is freed. Left open, it would take in
    // whatever edits the patcher gets next.
    EXPECT_EQ(jpatchercontroller_insidetransaction(pc), 0);
    // The value set before the free is kept as a finished step; it is not thrown away, and undo
    // can still reverse it.
    EXPECT_EQ(jpatchercontroller_canundo(pc), 1);
    ASSERT_EQ(jpatchercontroller_undo(pc), 0);
    EXPECT_EQ(object_attr_getlong(a, S("hidden")), 0);
    EXPECT_EQ(jpatchercontroller_canundo(pc), 0);
}

TEST_F(InspectorTest, AFreedInspectedObjectIsNeverAskedAgain)
{
    object *a = box("@kivclass comment @patching_rect 10 10 50 20");
    object *b = box("@kivclass comment @patching_rect 10 40 50 20");
    object *insp = inspector({a, b}, 1);
    ASSERT_NE(insp, nullptr);
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
    // Freed behind the inspector's back; the list of inspected objects has to drop it by itself,
    // which the count of 1 checks.
    object_free(a);
    EXPECT_EQ(objectlist_count(jinspector_getinspectees(insp)), 1);
    // Views, categories, tab clicks and a search touch nothing freed.
    for (long view : {0L, 1L, 2L, 3L})
        object_method(insp, S("selectview"), reinterpret_cast<void *>(view));
    // These calls rebuild or refilter the rows, the moments at which a pointer kept to the freed
    // box would be used. The tab callback is also given a null name.
    object_method(insp, S("selectcategory"), S("Basic"));
    object_method(insp, S("selectcategory"), S("Other"));
    jinspector_tabcallback(insp, nullptr, S("Basic"), 0);
    jinspector_tabcallback(insp, nullptr, nullptr, 0);
    jinspector_setsearchtext(insp, S("hid"));
    EXPECT_TRUE(shown(insp).empty());
}

TEST_F(InspectorTest, InstanceAttributesAreAddedRenamedAndRemoved)
{
    object *x = probe();
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    object_method(insp, S("selectview"), reinterpret_cast<void *>(JINSPECTOR_VIEW_ALL));
    // Adds the attribute to the inspected object as well as the row, under a generated name, and
    // returns the row.
    object *row = jinspector_addinstanceattr(insp);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(attreditor_getname(row), S("untitled_attr_1"));
    EXPECT_NE(object_attr_get(x, S("untitled_attr_1")), nullptr);
    struct Case {
        const char *to;
        const char *name_after;
    } cases[] = {
        {"1bad", "untitled_attr_1"},    // not a name
        {"alpha", "untitled_attr_1"},   // taken
        {"has space", "untitled_attr_1"},
        {"fresh", "fresh"},
    };
    for (const auto &c : cases) {
        atom to;
        atom_setsym(&to, S(c.to));
        // Goes through the name cell's own message, as typing in the cell would. The cases run in
        // order on one row: three refused names leave the generated one standing, then "fresh"
        // takes its place.
        object_method(insp, S("name_setvalue"), S("name"), row, reinterpret_cast<void *>(1), &to);
        EXPECT_EQ(attreditor_getname(row), S(c.name_after)) << c.to;
    }
    // A rename must not leave the attribute behind under its former name.
    EXPECT_EQ(object_attr_get(x, S("untitled_attr_1")), nullptr);
    EXPECT_NE(object_attr_get(x, S("fresh")), nullptr);
    jinspector_removeinstanceattr(insp, row);
    EXPECT_EQ(object_attr_get(x, S("fresh")), nullptr);
    EXPECT_EQ(jinspector_geteditor(insp, S("fresh")), nullptr);
    // A class attribute is no instance attribute: it stays.
    jinspector_removeinstanceattr(insp, jinspector_geteditor(insp, S("alpha")));
    EXPECT_NE(jinspector_geteditor(insp, S("alpha")), nullptr);
}

TEST_F(InspectorTest, ValueCellsGetTheirComponentByEditorType)
{
    struct Case {
        const char *name;
        const char *style; // null: none
        // The kind and the options are the numbers the inspector hands back for a value cell; the
        // table pins them by attribute name and style.
        long kind;
        long options;
    } cases[] = {
        {"fileclear_a", "fileclear", 2, 65545}, // "fileclear" wins over "file"
        {"file_b", "file", 2, 25},
        {"onoff_c", "onoff", 1, 0},
        {"enum_d", "enum", 5, 8},
        {"fontsize", "enum", 2, 2048},
        {"rgba_e", "rgba", 4, 0},
        {"plain_f", nullptr, 2, 512},  // a single integer drags as one
        {"readonly_g", nullptr, 0, 0}, // users may not set it
    };
    // Built from the same table that is checked below, so a new case brings its attribute along.
    // The lambda runs at once, while the table it refers to is alive.
    static kivclass *k = [&cases] {
        std::vector<AttrDef> defs;
        for (const auto &c : cases)
            defs.push_back({c.name, false, false, nullptr});
        kivclass *kc = make_class("k9_insp_cells", defs, false);
        for (const auto &c : cases)
            if (c.style)
                class_attr_addattr_parse(kc, c.name, "style", gensym("symbol"), 0, c.style);
        return kc;
    }();
    object *x = probe(k);
    // Set before the inspector is made, so the row is built for an attribute the user may not set.
    // The class outlives the test, so the flags are put back to 0 at the end.
    attr_setflags(reinterpret_cast<_attr *>(object_attr_get(x, S("readonly_g"))),
                  ATTR_FLAG_USER_NOT_SETTABLE);
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    for (const auto &c : cases) {
        object *row = jinspector_geteditor(insp, S(c.name));
        ASSERT_NE(row, nullptr) << c.name;
        // Starting at -1 tells an answer of 0, which several cases expect, from no answer at all.
        long kind = -1, options = -1;
        symbol *name = nullptr;
        object_method(insp, S("value_rowcomponent"), S("value"), row, &kind, &options, &name);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(options, c.options) << c.name;
    }
    attr_setflags(reinterpret_cast<_attr *>(object_attr_get(x, S("readonly_g"))), 0);
}

TEST_F(InspectorTest, CellTextsNameFrozenValuesHideUnderscoresAndCutOnCharacters)
{
    static kivclass *k = [] {
        kivclass *c = make_class("k9_insp_texts",
                                 {{"tint", false, false, nullptr},
                                  {"_x", false, false, nullptr},
                                  {"wide", false, false, nullptr}},
                                 false);
        // Gives "tint" a label that differs from its name, so the "name" column, which shows the
        // label, can be told from "attrname", which shows the name.
        class_attr_addattr_parse(c, "tint", "label", gensym("symbol"), 0, "Color");
        class_attr_addattr_parse(c, "wide", "label", gensym("symbol"), 0,
                                 "Gr\xc3\xb6\xc3\x9f");
        return c;
    }();
    object *x = probe(k);
    // Frozen at 7 and then set to 3: the name cell must show the frozen 7 in braces while the
    // value cell shows the current 3.
    object_attr_setlong(x, S("tint"), 7);
    ASSERT_EQ(object_attr_freeze(x, S("tint"), 1), 0);
    object_attr_setlong(x, S("tint"), 3);
    object *insp = inspector({x}, 0);
    ASSERT_NE(insp, nullptr);
    auto text = [insp](const char *col, const char *name, long size) {
        // Filled with '#', so a cell that writes nothing cannot pass for an empty text, and a text
        // without its closing zero shows stray marks. The 8 extra bytes lie beyond the size the
        // inspector is told.
        std::vector<char> buf(size_t(size) + 8, '#');
        object_method(insp, S("getcelltext"), S(col), jinspector_geteditor(insp, S(name)),
                      buf.data(), reinterpret_cast<void *>(size));
        return std::string(buf.data());
    };
    EXPECT_EQ(text("name", "tint", 64), "Color {7}");
    EXPECT_EQ(text("value", "tint", 64), "3");
    EXPECT_EQ(text("attrname", "_x", 64), "(hidden)");
    EXPECT_EQ(text("attrname", "tint", 64), "tint");
    EXPECT_EQ(text("other", "tint", 64), "");
    // The size counts the closing zero: 4 leaves room for three bytes, "Col".
    EXPECT_EQ(text("name", "tint", 4), "Col");
    // Never half a character: the two bytes of the umlaut go together.
    ASSERT_EQ(text("name", "wide", 64), "Gr\xc3\xb6\xc3\x9f");
    // "Gr" and the two-byte umlaut need four bytes and the closing zero, five in all. With a size
    // of 4 half the umlaut would fit, so it is dropped whole; with 5 it stays.
    EXPECT_EQ(text("name", "wide", 4), "Gr");
    EXPECT_EQ(text("name", "wide", 5), "Gr\xc3\xb6");
}

TEST_F(InspectorTest, RowsOrderByTheirOrderMarksThenByLabel)
{
    static kivclass *k = [] {
        kivclass *c = make_class("k9_insp_order",
                                 {{"two", false, false, nullptr}, {"one", false, false, nullptr},
                                  {"plainb", false, false, nullptr},
                                  {"plaina", false, false, nullptr},
                                  {"minustwo", false, false, nullptr},
                                  {"minusone", false, false, nullptr}},
                                 false);
        // Positive marks lead in rising order, rows without a mark follow, and negative marks
        // close the list, with -1 before -2. So 1, 2, then the two plain rows, then -1, -2.
        for (auto [name, order] : {std::pair{"two", "2"}, std::pair{"one", "1"},
                                   std::pair{"minustwo", "-2"}, std::pair{"minusone", "-1"}})
            class_attr_addattr_parse(c, name, "order", gensym("long"), 0, order);
        // The labels run against the names, "Apple" on "plainb" and "Banana" on "plaina", so a
        // sort by name would give the wrong order.
        class_attr_addattr_parse(c, "plainb", "label", gensym("symbol"), 0, "Apple");
        class_attr_addattr_parse(c, "plaina", "label", gensym("symbol"), 0, "Banana");
        return c;
    }();
    object *insp = inspector({probe(k)}, 0);
    ASSERT_NE(insp, nullptr);
    long n = 0;
    object **eds = nullptr;
    jinspector_geteditors(insp, &n, &eds);
    std::vector<object *> rows(eds, eds + n);
    sysmem_freeptr(eds);
    // The inspector's comparison is used as "comes before". std::sort needs a strict order, so it
    // has to answer 0 when two rows are equal.
    std::sort(rows.begin(), rows.end(),
              [](object *a, object *b) { return jinspector_name_sort(a, b) != 0; });
    std::vector<std::string> names;
    for (object *r : rows)
        names.push_back(attreditor_getname(r)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "plainb", "plaina", "minusone",
                                               "minustwo"}));
}

} // namespace

// ---- a row dropped out of the inspector

namespace {

// The boxes of the patcher that are not among the given ones.
std::vector<object *> new_boxes(_jpatcher *p, std::vector<object *> old)
{
    // Filled in the order in which the patcher chains its boxes.
    std::vector<object *> out;
    for (object *b = jpatcher_get_firstobject(&p->p_ob); b; b = jbox_get_nextobject(b))
        if (std::find(old.begin(), old.end(), b) == old.end())
            out.push_back(b);
    return out;
}

std::string box_text(object *b)
{
    object *field = jbox_get_textfield(b);
    char *text = nullptr;
    // The field hands out a pointer to its text, which is copied into the returned string. A box
    // without a text field gives an empty string.
    if (field)
        object_method(field, S("gettextptr"), &text, nullptr);
    return text ? text : "";
}

} // namespace

// The row's own drop: on the patcher a message box naming the attribute
// with "$1"; on a box the same message box above it, wired to its left
// inlet; each one undo step. A target of any other kind gets nothing.
TEST_F(InspectorTest, ADroppedRowMakesAMessageBoxOnThePatcherOrWiredToTheBox)
{
    object *target = nullptr, *row = nullptr;
    // Stops the test if the helper failed, since both pointers would then be unfit to use.
    ASSERT_NO_FATAL_FAILURE(row_of_a_box(&target, &row));
    _jpatchercontroller *pc = controller();
    const struct {
        const char *what;
        object *onto;
        bool wired;
    } cases[] = {{"the patcher", &p_->p_ob, false}, {"a box", target, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        object_method(row, S("dropaction"), c.onto, view_);
        // The target was there before the drop, so it is left out and just the box made by the
        // drop remains.
        const std::vector<object *> made = new_boxes(p_, {target});
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(object_classname(jbox_get_object(made[0])), S("message"));
        EXPECT_EQ(box_text(made[0]), "hidden $1");
        // Looks for a cord from the new box's outlet 0 to the target's inlet 0. On the patcher
        // itself there must be none, so both outcomes are compared with the case's flag.
        EXPECT_EQ(jpatcher_getpatchline(p_, reinterpret_cast<_jbox *>(made[0]), 0,
                                        reinterpret_cast<_jbox *>(target), 0) != nullptr,
                  c.wired);
        // One undo has to remove the box together with its cord, and the check after it finds no
        // second step.
        ASSERT_EQ(jpatchercontroller_undo(pc), 0);
        EXPECT_TRUE(new_boxes(p_, {target}).empty());
        EXPECT_EQ(jpatchercontroller_canundo(pc), 0);
    }
    // A probe is neither a patcher nor a box, so the drop must leave the patcher without a new
    // box.
    object_method(row, S("dropaction"), probe(), view_);
    EXPECT_TRUE(new_boxes(p_, {target}).empty());
}

// Dropped on the patcher through the drag the view runs, the row answers
// the drag's questions (its name, its message name, its format, whether
// it goes to the box): each of the patcher's actions makes its box for the
// attribute, and undo takes it away again.
TEST_F(InspectorTest, ARowDraggedOntoThePatcherGivesTheDragItsAttribute)
{
    object *target = nullptr, *row = nullptr;
    ASSERT_NO_FATAL_FAILURE(row_of_a_box(&target, &row));
    struct Case {
        const char *action; // the menu item chosen
        const char *kivclass;
        const char *text; // of a message box
        int steps;        // undo steps back to the patcher as it was
    } cases[] = {
        {"Create an attrui object with this attribute", "attrui", nullptr, 2},
        {"Create a message box with this attribute", "message", "sendbox hidden $1", 1},
        {"Create a message box with this attribute's current values", "message",
         "sendbox hidden 0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        _jdrag *drag = jdrag_new();
        ASSERT_NE(drag, nullptr);
        // The row itself is the source, so the questions the drag asks below are answered by the
        // row.
        jdrag_addsource(drag, row, nullptr);
        long ac = 0;
        atom *av = nullptr;
        jdrag_attribute_getnames(drag, &ac, &av);
        ASSERT_EQ(ac, 1);
        EXPECT_EQ(atom_getsym(av), S("hidden"));
        sysmem_freeptr(av);
        // Asked before the drop, in the order the view follows while a drag moves over the
        // patcher.
        ASSERT_EQ(jpatcher_acceptsdrag(p_, reinterpret_cast<object *>(drag), view_), 1);
        object_attr_setchar(reinterpret_cast<object *>(drag), S("forcemenu"), 1);
        std::vector<std::string> offered;
        kiv::view::jdrag_setmenuchooser([&](const std::vector<std::string> &items, int, int) {
            offered = items;
            // An item fits if it starts with the action and runs on for fewer than 12 characters.
            // This keeps "Create a message box with this attribute" from taking the item that goes
            // on with "'s current values", 17 characters more.
            for (size_t i = 0; i < items.size(); i++)
                if (items[i].find(c.action) == 0 && items[i].size() < std::strlen(c.action) + 12)
                    return int(i);
            return -1;
        });
        jpatcher_dragdrop(p_, reinterpret_cast<object *>(drag), view_, nullptr, 30, 40);
        // The chooser refers to this round's local variables, so it is taken out again before they
        // go.
        kiv::view::jdrag_setmenuchooser({});
        const std::vector<object *> made = new_boxes(p_, {target});
        // If no item matched, the chooser returned -1 and no box was made; the failure then prints
        // the items that were offered.
        ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(offered);
        EXPECT_EQ(object_classname(jbox_get_object(made[0])), S(c.kivclass));
        if (c.text)
            EXPECT_EQ(box_text(made[0]), c.text);
        else
            EXPECT_EQ(object_attr_getsym(jbox_get_object(made[0]), S("attr")), S("hidden"));
        // The attrui's attribute is set as a step of its own after the box
        // is made (the patcher's drop action, not the row, decides that).
        for (int step = 0; step < c.steps; step++)
            ASSERT_EQ(jpatchercontroller_undo(controller()), 0);
        // The patcher must be back to the target alone after exactly the number of undo steps the
        // case names, which also clears the way for the next case.
        EXPECT_TRUE(new_boxes(p_, {target}).empty());
    }
}
