// The parameter record's defaults and the rules its setters keep.
#include "param_fixture.h"

#include <cmath>
#include <limits>

#include "kernel/eventcontext.h"
#include "params/param_tick.h"
#include "params/param_value.h"

namespace paramtest {
namespace {

// Gives each test a fresh owner and record, with helpers that write and read attributes through
// the attribute system, so the setters' rules apply. Tests that must get round a setter write the
// field directly.
class ParamRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(param_object_class(), nullptr);
        owner_ = new_owner();
        ASSERT_NE(owner_, nullptr);
        x_ = make_record(&owner_->ob);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        // The record is freed while its owner still exists, so it never becomes an orphan here.
        object_free(x_);
        object_free(owner_);
    }
    void set(const char *name, const char *text)
    {
        std::vector<atom> av = atoms(text);
        object_attr_setvalueof(&x_->p_ob, S(name), long(av.size()), av.data());
    }
    // Passes the double on as it is, which lets NaN and the infinities reach a setter without a
    // trip through text.
    void set_float(const char *name, double v)
    {
        atom a;
        atom_setfloat(&a, v);
        object_attr_setvalueof(&x_->p_ob, S(name), 1, &a);
    }
    std::string get(const char *name) { return attr_text(x_, name); }
    Owner *owner_ = nullptr;
    param_object *x_ = nullptr;
};

TEST_F(ParamRecord, NewRecordHasTheTableDefaults)
{
    EXPECT_EQ(x_->owner, &owner_->ob);
    EXPECT_EQ(get("parameter_range"), "0. 127.");
    EXPECT_EQ(x_->parameter_unitstyle, PARAM_UNIT_NATIVE);
    EXPECT_EQ(x_->parameter_exponent, 1.0);
    EXPECT_EQ(x_->parameter_speedlim, 1.0);
    EXPECT_EQ(x_->parameter_index, -1);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(x_->parameter_modmax, 127);
    EXPECT_EQ(x_->value_ready.load(), 1);
    EXPECT_EQ(x_->parameter_longname, S(""));
}

TEST_F(ParamRecord, NameSymbolsAreMadeForEveryIndex)
{
    EXPECT_EQ(param_object_typename(1), S("Int (0-255)"));
    EXPECT_EQ(param_object_unitstylename(10), S("Native (Type-based)"));
    EXPECT_EQ(param_object_modmodename(4), S("Absolute"));
    EXPECT_EQ(param_object_visibilityname(1), S("Stored Only"));
    // There are five types, 0 to 4, so 5 is the first index past the end. An index outside the
    // table, negative ones included, yields null and not an empty symbol.
    EXPECT_EQ(param_object_typename(5), nullptr);
    EXPECT_EQ(param_object_unitstylename(-1), nullptr);
}

struct SetterCase {
    // Also becomes the test's name through the lambda at the end of the table, so it must be
    // unique and made of letters and digits.
    const char *name;
    const char *type;            // set first
    // Applied in the order given, after the type. The order matters where a later value must be
    // refused and the earlier one kept, as with the order 3 followed by x and 2.5.
    std::vector<std::pair<const char *, const char *>> sets;
    const char *read;            // attribute read back
    const char *expect;
};

class ParamSetterRules : public ParamRecord, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(ParamSetterRules, ReadsBackAsTheRuleSays)
{
    const SetterCase &c = GetParam();
    set("parameter_type", c.type);
    for (const auto &[name, value] : c.sets)
        set(name, value);
    EXPECT_EQ(get(c.read), c.expect) << c.name;
}

// An int range may span at most 255. For "10 600" the minimum stays and the maximum becomes 10 +
// 255 = 265; "600 10" is sorted first and so ends the same. With the default minimum of 0, a
// maximum of 1000 becomes 255. An enum's bounds follow its items: three of them give 0 and 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamSetterRules,
    ::testing::Values(
        SetterCase{"TypeAboveFourIsFile", "0", {{"parameter_type", "7"}}, "parameter_type", "4"},
        SetterCase{"NegativeTypeIsFloat", "1", {{"parameter_type", "-2"}}, "parameter_type", "0"},
        SetterCase{"IntMaxCutTo255", "1", {{"parameter_mmax", "1000"}}, "parameter_mmax", "255."},
        SetterCase{"IntRangeCutTo255Wide", "1", {{"parameter_range", "10 600"}},
                   "parameter_range", "10 265"},
        SetterCase{"IntRangeReversedIsSorted", "1", {{"parameter_range", "600 10"}},
                   "parameter_range", "10 265"},
        SetterCase{"FloatRangeReversedIsSorted", "0", {{"parameter_range", "5. -5."}},
                   "parameter_range", "-5. 5."},
        SetterCase{"IntModmodeBipolarIsNone", "1", {{"parameter_modmode", "2"}},
                   "parameter_modmode", "0"},
        SetterCase{"IntModmodeAbsoluteKept", "1", {{"parameter_modmode", "4"}},
                   "parameter_modmode", "4"},
        SetterCase{"EnumModmodeAlwaysNone", "2", {{"parameter_modmode", "3"}},
                   "parameter_modmode", "0"},
        SetterCase{"FloatModmodeClipped", "0", {{"parameter_modmode", "9"}},
                   "parameter_modmode", "4"},
        SetterCase{"BlobVisibilityZeroReadsOne", "3", {{"parameter_invisible", "0"}},
                   "parameter_invisible", "1"},
        SetterCase{"FileHiddenStaysHidden", "4", {{"parameter_invisible", "2"}},
                   "parameter_invisible", "2"},
        SetterCase{"EnumRangeReadsItems", "2", {{"parameter_enum", "a b c"}},
                   "parameter_range", "a b c"},
        SetterCase{"EnumMaxIsLastIndex", "2", {{"parameter_range", "a b c"}},
                   "parameter_mmax", "2"},
        SetterCase{"EnumMinIsZero", "2", {{"parameter_range", "a b c"}}, "parameter_mmin", "0"},
        SetterCase{"UnitStyleClipped", "0", {{"parameter_unitstyle", "12"}},
                   "parameter_unitstyle", "10"},
        SetterCase{"NegativeStepsAreZero", "0", {{"parameter_steps", "-3"}}, "parameter_steps",
                   "0"},
        SetterCase{"ModrangeSorted", "0", {{"parameter_modrange", "9 -1"}},
                   "parameter_modrange", "-1. 9."},
        SetterCase{"OrderTakesOnlyIntegers", "0",
                   {{"parameter_order", "3"}, {"parameter_order", "x"}, {"parameter_order", "2.5"}},
                   "parameter_order", "3"},
        SetterCase{"EmptyShortNameIgnored", "0",
                   {{"parameter_shortname", "cut off"}, {"parameter_shortname", "\"\""}},
                   "parameter_shortname", "cut off"},
        SetterCase{"UnitsJoinTheirAtoms", "0", {{"parameter_units", "%d Hz"}},
                   "parameter_units", "%d Hz"},
        SetterCase{"BlobRangeIsEmpty", "3", {}, "parameter_range", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Mode 1 stores a modulation value of 1, and changing to mode 3 puts it back to 0, so the value of
// the old mode does not linger.
TEST_F(ParamRecord, UnipolarSetsTheModulationValueAndLeavingClearsIt)
{
    set("parameter_modmode", "1");
    EXPECT_EQ(x_->parameter_modulation_value.load(), 1.0);
    set("parameter_modmode", "3");
    EXPECT_EQ(x_->parameter_modulation_value.load(), 0.0);
}

TEST_F(ParamRecord, NonFiniteNumbersChangeNothing)
{
    // Sound values are set before the loop, and none of them is a default, so both an accepted bad
    // number and a reset to the default would show up.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    set("parameter_range", "-4. 9.");
    set("parameter_exponent", "2.");
    set("parameter_speedlim", "20.");
    for (double v : bad) {
        for (const char *name : {"parameter_mmin", "parameter_mmax", "parameter_exponent",
                                 "parameter_speedlim", "parameter_steps", "parameter_type"})
            set_float(name, v);
        // The pair has a good minimum of 0 and a bad maximum. The range must be refused as a
        // whole: taking over the good half would move the minimum from -4 to 0.
        atom pair[2];
        atom_setfloat(&pair[0], 0);
        atom_setfloat(&pair[1], v);
        object_attr_setvalueof(&x_->p_ob, S("parameter_range"), 2, pair);
    }
    EXPECT_EQ(x_->parameter_mmin, -4);
    EXPECT_EQ(x_->parameter_mmax, 9);
    EXPECT_EQ(x_->parameter_exponent, 2);
    EXPECT_EQ(x_->parameter_speedlim, 20);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_FLOAT);
    set("parameter_speedlim", "-5.");
    EXPECT_EQ(x_->parameter_speedlim, 20) << "a negative limit would arm a clock in the past";
}

TEST_F(ParamRecord, RangeBoundsPullTheAutomationValueAndTheLinearRangeAlong)
{
    // Stored directly at 100. A maximum of 50 pulls it down to 50, and a minimum of 60 then pushes
    // it up to 60; the linear bounds follow each change.
    x_->parameter_automation_value.store(100);
    set("parameter_mmax", "50.");
    EXPECT_EQ(x_->parameter_automation_value.load(), 50);
    EXPECT_EQ(x_->parameter_lmax, 50);
    set("parameter_mmin", "60.");
    EXPECT_EQ(x_->parameter_automation_value.load(), 60);
    EXPECT_EQ(x_->parameter_lmin, 60);
}

TEST_F(ParamRecord, NarrowedRangeClipsTheStoredLinearValue)
{
    // 100 lies inside the default range of 0 to 127, so it is stored as given and only the
    // narrower maximum brings it down to 40.
    param_object_parameter_do_quilval_set(x_, 100);
    set("parameter_mmax", "40.");
    EXPECT_EQ(x_->parameter_quilval.load(), 40);
}

TEST_F(ParamRecord, LongNameOutsideLoadingRegistersAgain)
{
    // Marks the record as already registered. The setter has to undo that and leave a load
    // pending, so that the record is registered under its new name.
    x_->loaded.store(1);
    set("parameter_longname", "cutoff");
    EXPECT_EQ(x_->parameter_longname, S("cutoff"));
    EXPECT_EQ(x_->loaded.load(), 0);
    EXPECT_EQ(x_->load_pending, 1);
}

TEST_F(ParamRecord, LongNameInsideLoadingStartsNoRegistration)
{
    x_->loaded.store(1);
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_NONE, nullptr, nullptr);
    // A nested context of another class: the loading one further out
    // still counts.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_NONE, nullptr, nullptr);
    set("parameter_longname", "cutoff");
    // Two contexts were opened, so two are closed; one left open would still count as loading for
    // the tests that follow.
    eventcontext_end();
    eventcontext_end();
    EXPECT_EQ(x_->parameter_longname, S("cutoff"));
    EXPECT_EQ(x_->loaded.load(), 1);
    EXPECT_EQ(x_->load_pending, 0);
}

TEST_F(ParamRecord, LongTextsAreCutOnACharacterBoundary)
{
    // 1023 ASCII bytes then a two-byte character: the item keeps 1023.
    std::string item(1023, 'a');
    // The text is now 1025 bytes long. A cut after 1024 would leave half of the two-byte
    // character, so the whole character is dropped and 1023 bytes remain.
    item += "\xC3\xA9";
    atom a;
    atom_setsym(&a, gensym(item.c_str()));
    set("parameter_type", "2");
    object_attr_setvalueof(&x_->p_ob, S("parameter_enum"), 1, &a);
    ASSERT_EQ(x_->enum_count, 1);
    EXPECT_EQ(std::string(atom_getsym(&x_->enum_items[0])->name), std::string(1023, 'a'));

    std::string units(5000, 'u');
    atom_setsym(&a, gensym(units.c_str()));
    object_attr_setvalueof(&x_->p_ob, S("parameter_units"), 1, &a);
    EXPECT_EQ(std::strlen(x_->parameter_units->name), size_t(PARAM_UNITS_TEXT_MAX));
}

TEST_F(ParamRecord, EnumTakesAtMost256Items)
{
    // 300 numbers are offered and the first 256 kept. The linear maximum is the last index, 255,
    // and not the count.
    std::vector<atom> items(300);
    for (size_t i = 0; i < items.size(); i++)
        atom_setlong(&items[i], long(i));
    set("parameter_type", "2");
    object_attr_setvalueof(&x_->p_ob, S("parameter_enum"), long(items.size()), items.data());
    EXPECT_EQ(x_->enum_count, PARAM_ATOMS_MAX);
    EXPECT_EQ(x_->parameter_lmax, PARAM_ATOMS_MAX - 1);
}

// For a number type only the first of 3 4 5 is kept. After the change to type 3, a dictionary is
// accepted as the value and copied, so the caller's own can be freed straight away.
TEST_F(ParamRecord, InitialValueKeepsOneAtomForNumbersAndOwnsItsDictionary)
{
    set("parameter_initial", "3 4 5");
    EXPECT_EQ(get("parameter_initial"), "3");
    set("parameter_type", "3");
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("k"), 7);
    atom a;
    atom_setobj(&a, d);
    object_attr_setvalueof(&x_->p_ob, S("parameter_initial"), 1, &a);
    object_free(d); // the record holds a copy of its own
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(atomarray_getatoms(x_->initial_value, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    ASSERT_TRUE(atomisdictionary(&av[0]));
    EXPECT_NE(atom_getobj(&av[0]), d);
}

TEST_F(ParamRecord, AutomateReachesClientsOnlyWhileOneAsked)
{
    // A client that counts the param_automate notifications it hears and ignores all others.
    struct Heard {
        object ob;
        long count;
    };
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestparam_client", nullptr, nullptr, sizeof(Heard), nullptr, 0);
        class_addmethod(
            k, kivtest::M(+[](Heard *h, symbol *, symbol *msg, void *, void *) {
                if (msg == gensym("param_automate"))
                    h->count++;
                return KIV_ERR_NONE;
            }),
            "notify", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *h = reinterpret_cast<Heard *>(object_alloc(c));
    // Being attached is not enough: the count stays at 0 until parameter_autoclient_add is sent,
    // and it stops rising once the matching remove has been sent.
    object_attach_byptr(&h->ob, &x_->p_ob);
    int record = 0;
    object_method(x_, S("param_automate"), &record);
    EXPECT_EQ(h->count, 0);
    object_method(x_, S("parameter_autoclient_add"));
    object_method(x_, S("param_automate"), &record);
    EXPECT_EQ(h->count, 1);
    object_method(x_, S("parameter_autoclient_remove"));
    object_method(x_, S("param_automate"), &record);
    EXPECT_EQ(h->count, 1);
    // The client is detached before it is freed, because the record lives on until TearDown and
    // must not be left with a pointer to it.
    object_detach_byptr(&h->ob, &x_->p_ob);
    object_free(h);
}

// The inspector state the type rules leave on the owner's valueof
// attribute: "disabled" per parameter attribute and the choices of the
// modulation mode and visibility menus.
struct TypeRuleCase {
    long type;
    // Each column gives the expected "disabled" state, with 1 for a greyed row. The range column
    // stands for six attributes and the unit style column also covers the modulation mode.
    long range, unitstyle, units, modrange;
    // One digit per menu choice, in index order. "1 0 0 0 1" leaves only modes 0 and 4, the same
    // two that the int setter cases above accept.
    const char *modes;
    const char *visibility;
};

class ParamTypeRules : public ParamRecord, public ::testing::WithParamInterface<TypeRuleCase> {};

TEST_P(ParamTypeRules, OwnerInspectorStateFollowsTheType)
{
    // The unit style is set to 9 before the type. The units row is then enabled for types 0 and 1
    // and disabled from type 2 up.
    const TypeRuleCase &c = GetParam();
    set("parameter_unitstyle", "9");
    set("parameter_type", std::to_string(c.type).c_str());
    // Each attribute is checked twice, on the name itself and on its mirror, because the two carry
    // separate states that have to agree.
    for (const char *name : {"parameter_range", "parameter_exponent", "parameter_steps",
                             "parameter_speedlim", "parameter_defer", "parameter_info"}) {
        EXPECT_EQ(disabled_of(owner_, name), c.range) << name;
        EXPECT_EQ(mirror_disabled_of(owner_, name), c.range) << name;
    }
    EXPECT_EQ(disabled_of(owner_, "parameter_unitstyle"), c.unitstyle);
    EXPECT_EQ(disabled_of(owner_, "parameter_modmode"), c.unitstyle);
    EXPECT_EQ(disabled_of(owner_, "parameter_units"), c.units);
    EXPECT_EQ(disabled_of(owner_, "parameter_modrange"), c.modrange);
    EXPECT_EQ(enumenabled_of(owner_, "parameter_modmode"), c.modes);
    EXPECT_EQ(enumenabled_of(owner_, "parameter_invisible"), c.visibility);
}

INSTANTIATE_TEST_SUITE_P(Table, ParamTypeRules,
                         ::testing::Values(TypeRuleCase{0, 0, 0, 0, 1, "1 1 1 1 1", "1 1 1"},
                                           TypeRuleCase{1, 0, 0, 0, 1, "1 0 0 0 1", "1 1 1"},
                                           TypeRuleCase{2, 0, 1, 1, 1, "1 0 0 0 0", "1 1 1"},
                                           TypeRuleCase{3, 1, 1, 1, 1, "0 0 0 0 0", "0 1 1"},
                                           TypeRuleCase{4, 1, 1, 1, 1, "0 0 0 0 0", "0 1 1"}));

TEST_F(ParamRecord, AbsoluteModulationEnablesItsRange)
{
    set("parameter_modmode", "4");
    // The modulation range can be edited only in mode 4, so changing to mode 1 has to disable it
    // again.
    EXPECT_EQ(disabled_of(owner_, "parameter_modrange"), 0);
    EXPECT_EQ(mirror_disabled_of(owner_, "parameter_modrange"), 0);
    set("parameter_modmode", "1");
    EXPECT_EQ(disabled_of(owner_, "parameter_modrange"), 1);
}

TEST_F(ParamRecord, VisibleParametersOfferAutomapping)
{
    set("parameter_invisible", "1");
    // Automapping is offered only at visibility 0. The value is moved to 1 first, so that setting
    // 0 is a real change and the row is seen to come back.
    EXPECT_EQ(disabled_of(owner_, "parameter_mapping_index"), 1);
    set("parameter_invisible", "0");
    EXPECT_EQ(disabled_of(owner_, "parameter_mapping_index"), 0);
}

TEST_F(ParamRecord, MappingIndexRefusesWhatIsNoInteger)
{
    atom a;
    atom_setsym(&a, S("x"));
    // A symbol is refused with -1 and not read as zero; the integer after it shows that the setter
    // still works.
    EXPECT_EQ(object_attr_setvalueof(&x_->p_ob, S("parameter_mapping_index"), 1, &a), -1);
    set("parameter_mapping_index", "3");
    EXPECT_EQ(x_->parameter_mapping_index, 3);
}

} // namespace
} // namespace paramtest
