// Dictionary key paths, the key-value text syntax and its JSON, the atom
// form of a dictionary and the pattern test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "objects/dictobj.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

using namespace kivtest::atoms;

namespace {

// The expectation does not stop the test, so a failed conversion comes back as null and callers
// that go on to use the result check it first. The caller owns the dictionary and releases it with
// object_free.
_dictionary *from_kv(const char *text)
{
    _dictionary *d = nullptr;
    EXPECT_EQ(dictobj_dictionaryfromstring(&d, text, 0, nullptr), 0) << text;
    return d;
}

// The string is built from the returned length rather than up to a terminator, and the buffer is
// released here. Callers stream the result into assertion messages, which are evaluated only when
// the assertion fails.
std::string json_of(const char *text)
{
    long n = 0;
    char *json = nullptr;
    EXPECT_EQ(dictobj_jsonfromstring(&n, &json, text), 0);
    std::string s(json, static_cast<size_t>(n));
    sysmem_freeptr(json);
    return s;
}

// The values of a key as text: "1", "2.5", "hello", "{...}" per value.
std::string values(_dictionary *d, const char *key)
{
    atom_long n = 0;
    atom *av = nullptr;
    // A failed lookup gives a marker text instead of ending the test, so it surfaces as a mismatch
    // in the caller's comparison.
    if (dictionary_getatoms(d, gensym(key), &n, &av) != 0)
        return "<missing>";
    std::string out;
    for (atom_long i = 0; i < n; i++) {
        if (i)
            out += ' ';
        char buf[64];
        // The text carries the type as well as the value: integer 1 gives 1, float 2.5 gives 2.5f,
        // symbol x gives 'x' and an object gives its class name. That is how a row can tell the
        // number -5 from a symbol spelled the same way.
        switch (av[i].type) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(av[i].value.integer));
            out += buf;
            break;
        case A_FLOAT:
            std::snprintf(buf, sizeof buf, "%g", av[i].value.real);
            out += std::string(buf) + "f";
            break;
        // Symbol names bypass buf, so a long one is not cut here; the huge token test measures a
        // name through this.
        case A_SYM:
            out += "'" + std::string(av[i].value.sym->name) + "'";
            break;
        case A_OBJ:
            out += object_classname(av[i].value.obj)->name;
            break;
        default:
            out += "?";
        }
    }
    return out;
}

// Rebuilds the tree for each test, because parsing with creation on adds parts to d. It holds
// a::b::c = 1 and a list whose entries have x = 10, 11 and 12.
class DictobjPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 0 only holds the place of list until the three dictionaries are stored under that
        // key below.
        d = from_kv("a : { b : { c : 1 } } list : 0");
        ASSERT_NE(d, nullptr);
        // list holds three dictionaries, the third with x.
        atom items[3];
        for (int i = 0; i < 3; i++) {
            _dictionary *e = dictionary_new();
            dictionary_appendlong(e, gensym("x"), 10 + i);
            atom_setobj(&items[i], e);
        }
        // TearDown frees d alone, so the three entries are left to go with it.
        dictionary_appendatoms(d, gensym("list"), 3, items);
    }
    void TearDown() override { object_free(d); }

    _dictionary *d = nullptr;
    kivtest::PostRecorder posts;
};

TEST_F(DictobjPaths, NestedPartsResolveAndAMissingOneIsNamed)
{
    _dictionary *out = nullptr;
    symbol *key = nullptr;
    atom k = S("a::b::c");
    // On success out is the dictionary that holds the last part and key is that part's symbol,
    // here b's dictionary and c. The index pointer may be null when the caller has no use for it.
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &k, 0, &out, &key, nullptr), 0) << json_of("a : { b : { c : 1 } } list : 0");
    EXPECT_EQ(key, gensym("c"));
    EXPECT_EQ(values(out, "c"), "1");

    atom missing = S("a::zz::c");
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &missing, 0, &out, &key, nullptr), -1);
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "no dictionary named zz, cannot access values");

    // Silenced, as "contains" resolves: nothing posted.
    posts.clear();
    EXPECT_EQ(dictobj_key_parse_ex(nullptr, d, &missing, 0, &out, &key, nullptr, 1), -1);
    EXPECT_TRUE(posts.texts().empty());

    // Creation makes the missing parts, under their full text.
    atom made = S("n::m::k");
    // Parsing creates the containers but not the value: out and key say where to write, and the
    // test stores 7 itself. Reading the whole path back then proves that both steps agree on the
    // location.
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &made, 1, &out, &key, nullptr), 0);
    dictionary_appendlong(out, key, 7);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_get_ex(d, gensym("n::m::k"), &n, &av, nullptr), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(av[0].value.integer, 7);
}

TEST_F(DictobjPaths, IndexedPartsAndIndexesOfTheLastPart)
{
    _dictionary *out = nullptr;
    symbol *key = nullptr;
    long index = 0;
    atom k = S("list[2]::x");
    // Indexes count from zero, so list[2] is the third entry and x is 12. The index result
    // describes the last part only; x has no brackets, hence -1.
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &k, 0, &out, &key, &index), 0);
    EXPECT_EQ(values(out, "x"), "12");
    EXPECT_EQ(index, -1);

    // Past the end: x is looked for in the dictionary that holds list.
    atom past = S("list[9]::x");
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &past, 0, &out, &key, &index), 0);
    EXPECT_EQ(out, d);

    // Bracket numbers follow C prefixes, so 0x10 is 16 and 010 is 8. When the brackets are empty,
    // negative, not numeric or too large, they stay part of the key and the index is -1.
    struct Row {
        const char *path;
        const char *key;
        long index;
    } rows[] = {
        {"x[0x10]", "x", 16},  {"x[010]", "x", 8},       {"x[3]", "x", 3},
        {"x[]", "x[]", -1},    {"x[-1]", "x[-1]", -1},   {"x[zz]", "x[zz]", -1},
        {"x", "x", -1},        {"x[99999999999999999999]", "x[99999999999999999999]", -1},
    };
    for (const Row &r : rows) {
        atom a = S(r.path);
        // The fixture has no x at its top level, yet parsing succeeds: the last part is split off
        // without checking that it exists.
        ASSERT_EQ(dictobj_key_parse(nullptr, d, &a, 0, &out, &key, &index), 0) << r.path;
        EXPECT_EQ(std::string(key->name), r.key) << r.path;
        EXPECT_EQ(index, r.index) << r.path;
    }
    // Integer keys are their decimal text; other atoms are refused silently.
    atom i = L(42);
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &i, 0, &out, &key, &index), 0);
    EXPECT_EQ(key, gensym("42"));
    atom f = F(1.5);
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &f, 0, &out, &key, &index), -1);
    EXPECT_TRUE(posts.texts().empty());
}

TEST_F(DictobjPaths, HostilePathsEndCleanly)
{
    // Very deep and very long paths: cut to the key limit, each part made.
    std::string deep;
    for (int i = 0; i < 5000; i++)
        deep += "p::";
    deep += "k";
    _dictionary *out = nullptr;
    symbol *key = nullptr;
    atom a = S(deep.c_str());
    // This has to run before the creating call, which adds the p parts whose absence makes it
    // fail.
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &a, 0, &out, &key, nullptr), -1);
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &a, 1, &out, &key, nullptr), 0);
    std::string empty_parts = "::::::";
    atom e = S(empty_parts.c_str());
    // Nothing but separators is accepted too when creation is on.
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &e, 1, &out, &key, nullptr), 0);
}

TEST(DictobjText, KeyValueTextReadsAsATable)
{
    kivtest::PostRecorder posts;
    struct Row {
        // A word followed by a colon starts a new key, so in "a : b : 1" the key a is left without
        // a value and reads as '*'. Quotes keep spaces and colons inside one symbol, a backslash
        // before an ordinary letter stays, an unclosed quote runs to the end of the text, and
        // surplus closing braces are ignored.
        const char *text;
        const char *key;
        // Written in the form values() produces. A number needs digits on both sides of its point
        // and no extra leading zeros, so 1., .5, 007, 1.2.3 and a lone minus remain symbols, while
        // 0, 0.5 and -1.5 are numbers.
        const char *expect;
    } rows[] = {
        {"a : 1 b : 2.5 c : hello d : 1 2 x", "a", "1"},
        {"a : 1 b : 2.5 c : hello d : 1 2 x", "b", "2.5f"},
        {"a : 1 b : 2.5 c : hello d : 1 2 x", "c", "'hello'"},
        {"a : 1 b : 2.5 c : hello d : 1 2 x", "d", "1 2 'x'"},
        {"a : -5", "a", "-5"},
        {"a : -", "a", "'-'"},
        {"a : 1.2.3", "a", "'1.2.3'"},
        {"a : -1.5 2", "a", "-1.5f 2"},
        {"a : b : 1", "a", "'*'"},
        {"k : \"\"", "k", "''"},
        {"k : \"a\\b\"", "k", "'a\\b'"},
        {"k : \"a\tb\"", "k", "'a\tb'"},
        {"k : \"x y\" z", "k", "'x y' 'z'"},
        {"\"a b\" : \"c:d\"", "a b", "'c:d'"},
        {"s : { k : v }", "s", "dictionary"},
        {"s : { } t : 1", "s", "dictionary"},
        {"a : 1. b : .5", "a", "'1.'"},
        {"a : 1. b : .5", "b", "'.5'"},
        {"a : 1 2 } }", "a", "1 2"},
        {"a : 007 0 0.5", "a", "'007' 0 0.5f"},
        {"k : \"unclosed", "k", "'unclosed'"},
    };
    for (const Row &r : rows) {
        _dictionary *d = from_kv(r.text);
        ASSERT_NE(d, nullptr) << r.text << "\n" << json_of(r.text);
        EXPECT_EQ(values(d, r.key), r.expect) << r.text << "\n" << json_of(r.text);
        object_free(d);
    }
    _dictionary *nested = from_kv("s : { k : v t : { u : 1 } } n : 2");
    ASSERT_NE(nested, nullptr);
    atom_long n = 0;
    atom *av = nullptr;
    // The path walks two levels of braces, and n, which follows the closing braces, must land back
    // at the top level.
    ASSERT_EQ(dictionary_get_ex(nested, gensym("s::t::u"), &n, &av, nullptr), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(av[0].value.integer, 1);
    EXPECT_EQ(values(nested, "n"), "2");
    object_free(nested);
    EXPECT_TRUE(posts.texts().empty());
}

TEST(DictobjText, TextWithoutAKeyGivesNoDictionary)
{
    kivtest::PostRecorder posts;
    for (const char *text : {"", "just words", ":", "\"", "{ } { }"}) {
        _dictionary *d = nullptr;
        EXPECT_NE(dictobj_dictionaryfromstring(&d, text, 0, nullptr), 0) << text;
        // A failed conversion must leave the caller's pointer null, which from_kv relies on to
        // report failure.
        EXPECT_EQ(d, nullptr) << text;
    }
    // Without an error buffer the failure goes to the system log; with one,
    // the reader's text goes there instead.
    EXPECT_FALSE(posts.syslog().empty());
    // Zero-filled first, so a non-zero first byte shows that the call wrote a message.
    char err[DICTOBJ_ERROR_SIZE] = {};
    _dictionary *d = nullptr;
    EXPECT_NE(dictobj_dictionaryfromstring(&d, "{ \"a\" : ", 1, err), 0);
    EXPECT_NE(err[0], 0);
}

TEST(DictobjText, HostileTextConvertsWithinBounds)
{
    // Deep nesting: past the limit a group is kept as a string, so the
    // converter's recursion and the reader's depth stay bounded.
    std::string deep = "k : ";
    for (int i = 0; i < 3000; i++)
        deep += "{ a : ";
    deep += "1";
    for (int i = 0; i < 3000; i++)
        deep += " }";
    _dictionary *d = from_kv(deep.c_str());
    ASSERT_NE(d, nullptr);
    object_free(d);
    // A huge token is cut to the limit.
    std::string huge = "k : " + std::string(100000, 'x');
    d = from_kv(huge.c_str());
    ASSERT_NE(d, nullptr);
    // The extra 2 is for the quotes values() puts around a symbol; the name itself is
    // DICTOBJ_KEY_MAX characters out of 100000.
    EXPECT_EQ(values(d, "k").size(), DICTOBJ_KEY_MAX + 2u);
    object_free(d);
    // Control characters and quotes everywhere still give JSON that reads.
    d = from_kv("\x01\x02 : \"\x1f\\\" x : \"\"\"\"");
    EXPECT_NE(d, nullptr);
    if (d)
        object_free(d);
}

TEST(DictobjText, AtomFormReadsBackByTheKeyValueSyntax)
{
    _dictionary *d = from_kv("a : 1 b : 2.5 c : hello d : 1 2 x s : { k : v e : { } }");
    ASSERT_NE(d, nullptr);
    long count = 0;
    atom *av = nullptr;
    // A null array with count 0 makes the call allocate one, which the test releases with
    // sysmem_freeptr.
    ASSERT_EQ(dictobj_dictionarytoatoms(d, &count, &av), 0);
    char *text = nullptr;
    long size = 0;
    ASSERT_EQ(atom_gettext(count, av, &size, &text, 0), 0);
    _dictionary *back = from_kv(text);
    ASSERT_NE(back, nullptr) << text;
    // Comparing through values() checks types too, so 2.5 must survive the trip through text as a
    // float. A nested dictionary shows only its class name there, so s is also checked by the path
    // s::k.
    for (const char *key : {"a", "b", "c", "d"})
        EXPECT_EQ(values(back, key), values(d, key)) << key;
    atom_long n = 0;
    atom *v = nullptr;
    ASSERT_EQ(dictionary_get_ex(back, gensym("s::k"), &n, &v, nullptr), 0);
    EXPECT_EQ(v[0].value.sym, gensym("v"));
    EXPECT_EQ(values(back, "s"), "dictionary");
    // Reusing the caller's array.
    long again = count;
    ASSERT_EQ(dictobj_dictionarytoatoms(back, &again, &av), 0);
    EXPECT_EQ(again, count);
    _dictionary *empty = dictionary_new();
    long none = 0;
    atom *nav = nullptr;
    // An empty dictionary is reported as -1, not as success with zero atoms.
    EXPECT_EQ(dictobj_dictionarytoatoms(empty, &none, &nav), -1);
    sysmem_freeptr(text);
    sysmem_freeptr(av);
    object_free(empty);
    object_free(back);
    object_free(d);
}

TEST(DictobjText, FromAtomsTakesJsonCompressedOrKeyValueText)
{
    _dictionary *d = nullptr;
    atom json = S("{ \"a\" : 3 }");
    ASSERT_EQ(dictobj_dictionaryfromatoms_extended(&d, 1, &json), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(values(d, "a"), "3");
    // The colons are atoms of their own, and typed numbers mix with symbols; b collects what
    // follows its colon, giving 'x' 2.5f.
    std::vector<atom> kv = {S("a"), S(":"), L(1), S("b"), S(":"), S("x"), F(2.5)};
    ASSERT_EQ(dictobj_dictionaryfromatoms_extended(&d, static_cast<long>(kv.size()), kv.data()), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(values(d, "b"), "'x' 2.5f");
    // A lone number is neither JSON nor a key with a value, so it is refused, as is an empty list.
    atom bad = L(1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, 1, &bad), -1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, 0, nullptr), -1);
    object_free(d);
}

TEST(DictobjValues, ValidateConvertAndTypes)
{
    _dictionary *pattern = from_kv("a : 1 b : *");
    _dictionary *yes = from_kv("a : 1 b : whatever c : 3");
    _dictionary *no = from_kv("a : 2 b : x");
    _dictionary *lacks = from_kv("a : 1");
    // Each key of the pattern must be present with an equal value, and * accepts any value. Extra
    // keys such as c do no harm, but a missing b fails even though its pattern is *.
    EXPECT_EQ(dictobj_validate(pattern, yes), 1);
    EXPECT_EQ(dictobj_validate(pattern, no), 0);
    EXPECT_EQ(dictobj_validate(pattern, lacks), 0);
    EXPECT_EQ(dictobj_validate(nullptr, yes), 0);

    // A registered dictionary named by "obj:dictionary:" is stored as a copy.
    symbol *name = gensym("dictobj_test_shared");
    ASSERT_EQ(dictobj_register(yes, &name), yes);
    atom src[3] = {S("obj:dictionary:dictobj_test_shared"), S("obj:dictionary:nobody"), L(4)};
    atom dst[3];
    // Only the name that is registered turns into an object; the unknown name and the number pass
    // through unchanged.
    dictobj_convertatoms(3, src, dst);
    ASSERT_EQ(dst[0].type, A_OBJ);
    EXPECT_NE(dst[0].value.obj, static_cast<void *>(yes));
    EXPECT_EQ(values(reinterpret_cast<_dictionary *>(dst[0].value.obj), "c"), "3");
    EXPECT_EQ(dst[1].value.sym, gensym("obj:dictionary:nobody"));
    EXPECT_EQ(dst[2].value.integer, 4);
    EXPECT_EQ(dictobj_atomtotype(&dst[0]), gensym("dictionary"));
    EXPECT_EQ(dictobj_atomtotype(&dst[2]), gensym("int"));
    EXPECT_EQ(dictobj_atomtotype(nullptr), gensym(""));
    // The copy is separate from yes, so it needs its own release.
    object_free(dst[0].value.obj);

    // Safe forms: a registered dictionary by reference, others by kind.
    atom a = O(yes);
    // The atom is rewritten in place, and the result is 1 when it was replaced and 0 when it was
    // left alone. The registered form is the same text dictobj_convertatoms resolves, so this must
    // run while yes is still registered.
    EXPECT_EQ(dictobj_atom_safety(&a), 1);
    EXPECT_EQ(a.value.sym, gensym("obj:dictionary:dictobj_test_shared"));
    atom un = O(no);
    EXPECT_EQ(dictobj_atom_safety(&un), 1);
    EXPECT_EQ(un.value.sym, gensym("<dictionary-object>"));
    atom plain = L(1);
    EXPECT_EQ(dictobj_atom_safety(&plain), 0);
    EXPECT_EQ(dictobj_namefromptr(yes), name);
    // Unregistering drops the name but not the dictionary, which is still freed below.
    dictobj_unregister(yes);
    EXPECT_EQ(dictobj_namefromptr(yes), nullptr);

    object_free(pattern);
    object_free(yes);
    object_free(no);
    object_free(lacks);
}

} // namespace
