// The inspector's Parameter category on a value box: the mode switch
// alone until parameter mode is on, then the switch and the mirrors in
// their order, and an edit there reaching the parameter.
#include "param_fixture.h"

#include "data/classdict.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "params/param.h"

#include <algorithm>

namespace paramtest {
namespace {

// The object header has to be the first member: object_alloc returns a plain object pointer, and
// the two methods below receive that same address as a Value.
struct Value {
    object ob;
    double value;
};

// The class is given the address of this variable, so it needs static storage; a local of the
// building lambda would be gone as soon as the class was made.
int32_t g_float = PARAM_TYPE_FLOAT;

// A class of Float parameters (without "paramtype" they would be Blob).
kivclass *value_class()
{
    // The static local runs the lambda once, on first use, so both the build and the registration
    // happen a single time however often the function is called.
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestinspected", nullptr, nullptr, sizeof(Value), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Value *v, long *ac, atom **av) {
                            char alloc = 0;
                            // A nonzero result from atom_alloc means there is no atom to write to,
                            // so the count and the value are set only on zero.
                            if (!atom_alloc(ac, av, &alloc)) {
                                atom_setfloat(*av, v->value);
                                *ac = 1;
                            }
                        }),
                        "getvalueof", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Value *v, long ac, atom *av) {
                            if (ac > 0 && av)
                                v->value = atom_getfloat(av);
                        }),
                        "setvalueof", A_CANT, 0);
        // HASHTAB_FLAG_NOFREE goes with the static variable: the pointer did not come from the
        // heap and must not be released as if it had.
        class_extra_storeflags(k, S("paramtype"), &g_float, HASHTAB_FLAG_NOFREE);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

class ParamInspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jinspector_initclass(), 0);
        q_ = static_cast<object *>(object_new(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(q_, nullptr);
        v_ = object_alloc(value_class());
        ASSERT_NE(v_, nullptr);
    }
    // The inspector goes first, since it was made in the patcher and shows the value box. It is
    // still null when a test stopped before calling inspect().
    void TearDown() override
    {
        if (insp_)
            object_free(insp_);
        object_free(q_);
        object_free(v_);
    }
    // Builds a fresh inspector on each call and frees the one before, so the rows read next are
    // those made for the box's present mode. The fixture keeps ownership of the result.
    object *inspect()
    {
        if (insp_)
            object_free(insp_);
        atom token;
        EXPECT_EQ(objectlist_tokens(1, &v_, &token), 0);
        // The inspector is described the way a box is in a patcher dictionary: an outer dictionary
        // with a "box" entry that names the class and carries the token standing for v_.
        _dictionary *b = dictionary_new();
        dictionary_appendsym(b, S("kivclass"), S("inspector"));
        dictionary_appendatoms(b, S("inspectees"), 1, &token);
        _dictionary *d = dictionary_new();
        dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(b));
        insp_ = newobject_fromdictionary(q_, d);
        // Only the outer dictionary is freed; the inner one was handed to it and gets no free of
        // its own.
        object_free(d);
        return insp_;
    }
    // The rows of the Parameter category, in the order the inspector
    // shows them.
    std::vector<std::string> parameter_rows()
    {
        // The array comes back for the caller to free, but the editors in it do not, so only the
        // array is released below.
        long n = 0;
        object **eds = nullptr;
        jinspector_geteditors(insp_, &n, &eds);
        std::vector<object *> rows;
        for (long i = 0; i < n; i++)
            if (attreditor_getcategory(eds[i]) == S("Parameter"))
                rows.push_back(eds[i]);
        if (eds)
            sysmem_freeptr(eds);
        // std::sort wants a "comes before" predicate, so the comparison's nonzero result is turned
        // into true.
        std::sort(rows.begin(), rows.end(),
                  [](object *a, object *b) { return jinspector_name_sort(a, b) != 0; });
        std::vector<std::string> names;
        for (object *r : rows)
            names.push_back(attreditor_getname(r)->name);
        return names;
    }
    object *q_ = nullptr;
    object *v_ = nullptr;
    object *insp_ = nullptr;
};

TEST_F(ParamInspector, TheSwitchAloneThenTheMirrorsInTheirOrder)
{
    ASSERT_NE(inspect(), nullptr);
    EXPECT_EQ(parameter_rows(), (std::vector<std::string>{"parameter_enable"}));

    // The mode is changed on the box itself, and the inspector is then built again before its rows
    // are compared.
    object_attr_setlong(v_, S("parameter_enable"), 1);
    ASSERT_NE(inspect(), nullptr);
    EXPECT_EQ(parameter_rows(),
              (std::vector<std::string>{
                  "parameter_enable", "_parameter_order", "_parameter_linknames",
                  "_parameter_longname", "_parameter_shortname", "_parameter_type",
                  "_parameter_range", "_parameter_modmode", "_parameter_modrange",
                  "_parameter_initial_enable", "_parameter_initial", "_parameter_unitstyle",
                  "_parameter_units", "_parameter_exponent", "_parameter_steps",
                  "_parameter_speedlim", "_parameter_defer", "_parameter_invisible"}));

    // A Long Name typed in its row reaches the parameter.
    object *row = jinspector_geteditor(insp_, S("_parameter_longname"));
    ASSERT_NE(row, nullptr);
    atom a;
    atom_setsym(&a, S("drive"));
    // The message carries the row, the atom count and the atom. The count of 1 is cast to a
    // pointer so that it travels at the same width as the other arguments.
    object_method(insp_, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(1), &a);
    param_object *x = object_parameter_lookup(v_, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->parameter_longname, S("drive"));

    // Switched off again, only the switch is left.
    object_attr_setlong(v_, S("parameter_enable"), 0);
    ASSERT_NE(inspect(), nullptr);
    EXPECT_EQ(parameter_rows(), (std::vector<std::string>{"parameter_enable"}));
}

} // namespace
} // namespace paramtest
