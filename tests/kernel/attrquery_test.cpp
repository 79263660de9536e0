// The inspector's questions about one attribute: whether it is shown, its
// label, its editor type, whether it is numeric, saved, a parameter
// attribute, and its value as text.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/kernel_fixture.h"
#include "kernel/attrquery.h"
#include "kernel/attrstate.h"

namespace {

symbol *S_(const char *s)
{
    return gensym(s);
}

// The object header has to stay the first member: objects of this class are allocated as plain
// memory of sizeof(Probe) and then viewed through a cast from object to Probe. The other members
// are found by the byte offsets given to the attributes, so their order among themselves does not
// matter.
struct Probe {
    object ob;
    double x;
    atom_long n;
    atom_long pair[2];
    symbol *word;
    char flag;
    atom_long parameter_enable;
    atom_long range;
    double fontsize;
    double size;
    atom_long hid;
};

object *attr_of(const char *name, const char *type, size_t offset)
{
    return attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset));
}

// The class is built and registered inside the initializer of a function-local static, so this
// happens once, on the first call, and every later fixture gets the same record. The kernel has to
// be running by then.
kivclass *probe_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_query_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addattr(k, attr_of("x", "float64", offsetof(Probe, x)));
        class_addattr(k, attr_of("n", "long", offsetof(Probe, n)));
        // Type "long" like "n", but with two elements from one offset. The count alone makes the
        // editor answer "text" and the numeric query answer 0 in the tests below.
        class_addattr(k, attr_offset_array_new("pair", gensym("long"), 2, 0, nullptr, nullptr,
                                               0, long(offsetof(Probe, pair))));
        class_addattr(k, attr_of("word", "symbol", offsetof(Probe, word)));
        class_addattr(k, attr_of("flag", "char", offsetof(Probe, flag)));
        class_addattr(k, attr_of("parameter_enable", "long", offsetof(Probe, parameter_enable)));
        class_addattr(k, attr_of("range", "long", offsetof(Probe, range)));
        class_addattr(k, attr_of("fontsize", "float64", offsetof(Probe, fontsize)));
        class_addattr(k, attr_of("size", "float64", offsetof(Probe, size)));
        // The restriction here is a flag on the attribute itself, while the other attributes carry
        // their marks as attached sub-attributes. The inspectable query has to look at both kinds.
        class_addattr(k, attr_offset_new("hid", gensym("long"), ATTR_FLAG_USER_NOT_GETTABLE,
                                         nullptr, nullptr, long(offsetof(Probe, hid))));
        class_attr_addattr_parse(k, "x", "label", gensym("symbol"), 0, "Position");
        // The parsed text is a pair of quotes, so "n" does have a label, but an empty one. That
        // sets it apart from "word", which has none.
        class_attr_addattr_parse(k, "n", "label", gensym("symbol"), 0, "\"\"");
        // "fontsize" and "size" share both type and style, yet the expected editors are "fontsize"
        // and "enum": for the first, the attribute's name wins over its style.
        class_attr_addattr_parse(k, "fontsize", "style", gensym("symbol"), 0, "enum");
        class_attr_addattr_parse(k, "size", "style", gensym("symbol"), 0, "enum");
        class_attr_addattr_parse(k, "flag", "style", gensym("symbol"), 0, "onoff");
        // Both parameter attributes need this category. The purge test relies on
        // "parameter_enable" being in it and still being kept.
        class_attr_addattr_parse(k, "range", "category", gensym("symbol"), 0, "Parameter");
        class_attr_addattr_parse(k, "parameter_enable", "category", gensym("symbol"), 0,
                                 "Parameter");
        class_attr_addattr_parse(k, "word", "unique", gensym("long"), 0, "1");
        // The three marks that make an attribute saveable are spread over "x", "n" and "flag", one
        // each, so a query that ignored one of them would fail for exactly one attribute.
        class_attr_addattr_parse(k, "x", "save", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "n", "jboxattr", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "flag", "selfsave", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "pair", "alias", gensym("symbol"), 0, "other");
        class_attr_addattr_parse(k, "size", "dynamicattr", gensym("long"), 0, "1");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct ProbeFixture : ::testing::Test {
    static void SetUpTestSuite() { kivtest::start_kernel(); }
    // A new object for each test keeps freezes and invisible marks, which belong to one object,
    // from reaching the next test.
    void SetUp() override { x = object_alloc(probe_class()); }
    void TearDown() override { object_free(x); }
    Probe *p() { return reinterpret_cast<Probe *>(x); }
    // Asks for an attribute's text, checks the reported size against the string's real length and
    // frees the buffer, which belongs to the caller.
    std::string text(const char *name, long frozen = 0)
    {
        // Starts at a length no string can have, so a call that leaves the size unwritten is
        // caught by the comparison below.
        long size = -1;
        char *t = nullptr;
        EXPECT_EQ(object_attr_gettext_frozen(x, S_(name), frozen, &size, &t), 0);
        // The text is copied before the buffer is freed. A null buffer becomes a six-character
        // word, so a null text reported with size 0 fails the length check too.
        std::string s = t ? t : "<null>";
        EXPECT_EQ(size, long(s.size()));
        if (t)
            sysmem_freeptr(t);
        return s;
    }
    object *x = nullptr;
};

TEST_F(ProbeFixture, EditorTypesFollowStyleElseTypeAndSize)
{
    struct Case {
        const char *name;
        const char *type;
    } cases[] = {
        {"x", "flonum"},        {"n", "number"},    {"flag", "onoff"},  {"pair", "text"},
        {"word", "text"},       {"fontsize", "fontsize"}, {"size", "enum"},
    };
    for (const auto &c : cases) {
        symbol *t = object_attr_geteditortype(x, S_(c.name));
        // Must stop the test, not just record a failure, because the next line reads through the
        // pointer.
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_STREQ(t->name, c.type) << c.name;
    }
    EXPECT_EQ(object_attr_geteditortype(x, S_("missing")), nullptr);
    EXPECT_EQ(object_attr_geteditortype(nullptr, S_("x")), nullptr);
}

TEST_F(ProbeFixture, NumericOnlyForSingleNumbers)
{
    // The answer is a kind and not a yes or no: 2 for a floating-point value, 1 for an integer
    // one, including char, and 0 for the rest.
    struct Case {
        const char *name;
        long numeric;
    } cases[] = {{"x", 2}, {"n", 1}, {"flag", 1}, {"pair", 0}, {"word", 0}, {"missing", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(object_attr_numeric(x, S_(c.name)), c.numeric) << c.name;
}

TEST_F(ProbeFixture, SaveableByEitherOfThreeMarks)
{
    // "word" carries only the "unique" mark, which must not count as a reason to save.
    struct Case {
        const char *name;
        long saveable;
    } cases[] = {{"x", 1}, {"n", 1}, {"flag", 1}, {"word", 0}, {"missing", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(object_attr_saveable(x, S_(c.name)), c.saveable) << c.name;
}

TEST_F(ProbeFixture, InspectableHidesAliasesDynamicInvisibleAndUserHidden)
{
    EXPECT_EQ(object_attr_inspectable(x, S_("x")), 1);
    EXPECT_EQ(object_attr_inspectable(x, S_("pair")), 0);   // alias
    EXPECT_EQ(object_attr_inspectable(x, S_("size")), 0);   // dynamicattr
    EXPECT_EQ(object_attr_inspectable(x, S_("hid")), 0);    // users may not get it
    EXPECT_EQ(object_attr_inspectable(x, S_("missing")), 0);
    // Hiding "n" and showing it again proves that the mark's value is read: after the second call
    // an answer based on the mark merely being there would still be 0.
    ASSERT_EQ(object_attr_setinvisible(x, S_("n"), 1), 0);
    EXPECT_EQ(object_attr_inspectable(x, S_("n")), 0);
    ASSERT_EQ(object_attr_setinvisible(x, S_("n"), 0), 0);
    EXPECT_EQ(object_attr_inspectable(x, S_("n")), 1);
}

TEST_F(ProbeFixture, LabelFallsBackToTheNameForMissingOrEmptyLabels)
{
    EXPECT_STREQ(object_attr_getlabel(x, S_("x"))->name, "Position");
    EXPECT_STREQ(object_attr_getlabel(x, S_("n"))->name, "n");
    EXPECT_STREQ(object_attr_getlabel(x, S_("word"))->name, "word");
    // A null name gives null and not the fall-back, so this result cannot be read through as the
    // ones above are.
    EXPECT_EQ(object_attr_getlabel(x, nullptr), nullptr);
}

TEST_F(ProbeFixture, ParameterAttributesArePurgeableOnlyWhileParametersAreOff)
{
    EXPECT_EQ(object_attr_isparam(x, S_("range")), 1);
    EXPECT_EQ(object_attr_isparam(x, S_("x")), 0);
    // Written straight into the object's memory. The purge query has to read the current value
    // each time, as the switch to 1 further down shows.
    p()->parameter_enable = 0;
    EXPECT_EQ(object_attr_params_purgeable(x, S_("range")), 1);
    // The switch itself is never purgeable, even while it is off and although it shares the
    // category.
    EXPECT_EQ(object_attr_params_purgeable(x, S_("parameter_enable")), 0);
    EXPECT_EQ(object_attr_params_purgeable(x, S_("x")), 0);
    p()->parameter_enable = 1;
    EXPECT_EQ(object_attr_params_purgeable(x, S_("range")), 0);
}

TEST_F(ProbeFixture, UniqueIsReadFromTheAttribute)
{
    EXPECT_EQ(object_attr_unique(x, S_("word")), 1);
    EXPECT_EQ(object_attr_unique(x, S_("x")), 0);
    EXPECT_EQ(object_attr_unique(x, S_("missing")), 0);
}

TEST_F(ProbeFixture, TextOfValuesFrozenValuesAndEmptyValues)
{
    p()->n = 42;
    p()->pair[0] = 3;
    p()->pair[1] = -4;
    p()->x = 0.5;
    p()->word = S_("hello");
    EXPECT_EQ(text("n"), "42");
    EXPECT_EQ(text("pair"), "3 -4");
    EXPECT_EQ(text("word"), "hello");
    // The freeze captures 0.5. The field is then set to 2, so the frozen text and the comparison
    // can be told apart from the live value.
    ASSERT_EQ(object_attr_freeze(x, S_("x"), 1), 0);
    p()->x = 2;
    EXPECT_EQ(text("x", 1), "0.5"); // the frozen value, not the current one
    EXPECT_EQ(frozen_comparevalue(x, S_("x")), 0);
    // Putting the old value back makes the comparison answer 1 again: it compares values and does
    // not remember that a change took place.
    p()->x = 0.5;
    EXPECT_EQ(frozen_comparevalue(x, S_("x")), 1);
    EXPECT_EQ(frozen_comparevalue(x, S_("n")), 0);   // never frozen
    // Both outputs begin with values that are wrong on purpose, so the checks below show that the
    // failing call resets them. The made-up pointer is never read through.
    long size = 7;
    char *t = reinterpret_cast<char *>(1);
    EXPECT_EQ(object_attr_gettext(x, S_("missing"), &size, &t), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace
