// Values between atoms, kernel dictionaries, the value tree and JSON text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"
#include "web/webvalue.h"

namespace {

using namespace kivtest::atoms;
using kivweb::Dict;
using kivweb::List;
using kivweb::Value;

// JSON text of a value with every dictionary's keys sorted, so that two
// trees compare whatever order their dictionaries keep.
Value sorted(Value v)
{
    // Works on its own copy, so the caller's tree keeps its order. Children are sorted before
    // their parent dictionary, and the order of list items is left alone because it carries
    // meaning.
    if (auto *d = std::get_if<Dict>(&v.v)) {
        for (auto &e : *d)
            e.second = sorted(e.second);
        std::sort(d->begin(), d->end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    } else if (auto *l = std::get_if<List>(&v.v)) {
        for (auto &e : *l)
            e = sorted(e);
    }
    return v;
}

std::string canonical(const Value &v)
{
    return kivweb::to_json(sorted(v));
}

class WebValue : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(WebValue, AtomsFillAListFromAnIndexWithNullsBefore)
{
    const atom in[] = {L(5), F(2.5), S("abc"), L((int64_t(1) << 32) + 1)};
    List list;
    // Four atoms written from index 2 fill slots 2 to 5, so the empty list has to grow to 6 and
    // slots 0 and 1 become nulls.
    kivweb::set_list_from_atoms(4, in, list, 2);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_TRUE(list[0].is_null());
    EXPECT_TRUE(list[1].is_null());
    EXPECT_EQ(std::get<int64_t>(list[2].v), 5);
    EXPECT_EQ(std::get<double>(list[3].v), 2.5);
    EXPECT_EQ(std::get<std::string>(list[4].v), "abc");
    // Longs keep all 64 bits.
    EXPECT_EQ(std::get<int64_t>(list[5].v), 4294967297);
}

TEST_F(WebValue, ValuesBecomeAtomsAsTheTableSays)
{
    const struct {
        Value value;
        long type;
        const char *text;
    } cases[] = {
        {Value(std::string("12")), A_SYM, "12"}, {Value(true), A_LONG, "1"},
        {Value(int64_t(-3)), A_LONG, "-3"},     {Value(0.25), A_FLOAT, "0.25"},
        {Value(), A_NOTHING, ""},               {Value(kivweb::Binary{{1, 2}}), A_NOTHING, ""},
        {Value(List{}), A_NOTHING, ""},
    };
    // The text is compared only for symbols and longs. For the float and the A_NOTHING rows the
    // type alone is checked, and the text just labels a failure.
    for (const auto &c : cases) {
        atom a;
        kivweb::atom_from_value(c.value, a);
        EXPECT_EQ(atom_gettype(&a), c.type) << c.text;
        if (c.type == A_SYM)
            EXPECT_STREQ(atom_getsym(&a)->name, c.text);
        if (c.type == A_LONG)
            EXPECT_EQ(std::to_string(atom_getlong(&a)), c.text);
    }
}

TEST_F(WebValue, NestedListsAndDictionariesTravelBothWays)
{
    // An atom array of 1 and x becomes a nested list and comes back as a
    // new atom array.
    const atom inner[] = {L(1), S("x")};
    _atomarray *arr = atomarray_new(2, inner);
    const atom outer[] = {O(arr)};
    List list;
    kivweb::set_list_from_atoms(1, outer, list, 0);
    // The array is freed before the list is read, so the nested list must hold its own copy of the
    // 1 and the x.
    object_free(arr);
    auto back = kivweb::atoms_from_list(list);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(atom_gettype(&back[0]), A_OBJ);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<_atomarray *>(back[0].value.obj), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getlong(&av[0]), 1);
    EXPECT_EQ(atom_getsym(&av[1]), gensym("x"));
    // The atom made for the nested list refers to a new atom array, which has to be released
    // through this call once its contents have been checked.
    kivweb::free_made_atoms(1, back.data());

    // A dictionary written back into one holding other keys keeps only its own.
    _dictionary *src = dictionary_new();
    _dictionary *nested = dictionary_new();
    dictionary_appendlong(nested, gensym("n"), 7);
    dictionary_appendlong(src, gensym("a"), 1);
    atom nd = O(nested);
    dictionary_appendatom(src, gensym("b"), &nd);
    Dict dict = kivweb::dict_from_kiv_dictionary(src);
    // From here on dict has to stand without the kernel objects it was read from.
    object_free(src);
    // Keys come in the kernel dictionary's own order.
    ASSERT_EQ(dict.size(), 2u);
    // These point into dict, so they are used up before the emplace_back calls below, which may
    // move the entries.
    const Value *a = nullptr, *b = nullptr;
    for (const auto &[key, value] : dict)
        (key == "a" ? a : b) = &value;
    ASSERT_TRUE(a && b) << kivweb::to_json(Value(dict));
    EXPECT_EQ(std::get<int64_t>(a->v), 1);
    ASSERT_TRUE(std::holds_alternative<Dict>(b->v));

    _dictionary *dst = dictionary_new();
    dictionary_appendlong(dst, gensym("old"), 9);
    // Neither an empty list nor binary data has an atom form. Their keys must still arrive, each
    // with an A_NOTHING atom, so the count below is 4: a, b, empty and bin.
    dict.emplace_back("empty", Value(List{}));
    dict.emplace_back("bin", Value(kivweb::Binary{{0}}));
    kivweb::set_kiv_dictionary(dict, dst);
    EXPECT_EQ(dictionary_getentrycount(dst), 4);
    atom got;
    // A nonzero result means the key is absent: "old" was in dst before the call and must have
    // been cleared by it.
    EXPECT_NE(dictionary_getatom(dst, gensym("old"), &got), 0);
    ASSERT_EQ(dictionary_getatom(dst, gensym("empty"), &got), 0);
    EXPECT_EQ(atom_gettype(&got), A_NOTHING);
    ASSERT_EQ(dictionary_getatom(dst, gensym("bin"), &got), 0);
    EXPECT_EQ(atom_gettype(&got), A_NOTHING);
    object_free(dst);
}

TEST_F(WebValue, IntegersBeyondAPagesPrecisionTravelAsFloats)
{
    // kExactIntMax is 9007199254740992, or 2^53, up to which a double holds every integer. One
    // more falls halfway between two doubles and rounds to the even one, 9007199254740992.0. The
    // decimal point in the text is what marks it as a float.
    const int64_t big = kivweb::kExactIntMax + 1;
    EXPECT_EQ(kivweb::to_json(Value(List{Value(kivweb::kExactIntMax), Value(big)})),
              "[9007199254740992,9007199254740992.0]");
    // The same limit holds when reading: 9007199254740993 comes back as a double although it fits
    // in an int64_t, while 9007199254740992 is still an integer.
    auto v = kivweb::from_json("[9007199254740993, 9007199254740992, 2.5, -7]");
    ASSERT_TRUE(v);
    const auto &l = std::get<List>(v->v);
    EXPECT_TRUE(std::holds_alternative<double>(l[0].v));
    EXPECT_EQ(std::get<int64_t>(l[1].v), kivweb::kExactIntMax);
    EXPECT_EQ(std::get<double>(l[2].v), 2.5);
    EXPECT_EQ(std::get<int64_t>(l[3].v), -7);
    // Broken text yields no value, and so does a bare number, although 12 alone is valid JSON: the
    // outermost value has to be a container.
    EXPECT_FALSE(kivweb::from_json("[1, 2"));
    EXPECT_FALSE(kivweb::from_json("12"));
    // JSON has no way to write NaN.
    EXPECT_EQ(kivweb::to_json(Value(std::nan(""))), "null");
}

TEST_F(WebValue, NestedDictionariesRoundTripThroughJson)
{
    _dictionary *d = dictionary_new();
    _dictionary *inner = dictionary_new();
    // The quotes and the backslash need escaping in JSON, and the semicolon is a special character
    // in Kiv's own text, so the symbol shows whether each of them survives unchanged.
    const atom arr_atoms[] = {L(1), F(0.5), S("a \"quoted\"\\ ;")};
    _atomarray *arr = atomarray_new(3, arr_atoms);
    atom arr_atom = O(arr);
    dictionary_appendatom(inner, gensym("list"), &arr_atom);
    dictionary_appendsym(inner, gensym("sym"), gensym(";"));
    atom inner_atom = O(inner);
    dictionary_appendatom(d, gensym("inner"), &inner_atom);
    dictionary_appendlong(d, gensym("long"), 4294967297);

    const std::string json = kivweb::to_json(Value(kivweb::dict_from_kiv_dictionary(d)));
    object_free(d);
    auto back = kivweb::from_json(json);
    ASSERT_TRUE(back) << json;
    // Compared without sorting, so from_json must keep the keys in the order of the text, and each
    // number must keep its integer or float form.
    EXPECT_EQ(kivweb::to_json(*back), json);

    _dictionary *out = dictionary_new();
    kivweb::set_kiv_dictionary(std::get<Dict>(back->v), out);
    atom_long n = 0;
    EXPECT_EQ(dictionary_getlong(out, gensym("long"), &n), 0);
    EXPECT_EQ(n, 4294967297);
    // Here both sides are sorted first, because the kernel dictionary may hand the keys back in
    // another order than the JSON had.
    EXPECT_EQ(canonical(Value(kivweb::dict_from_kiv_dictionary(out))), canonical(*back));
    object_free(out);
}

} // namespace
