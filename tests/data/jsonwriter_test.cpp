// The JSON writer: its layout against a golden file, the number and string
// forms, what each atom type writes and answers, the output handle, a
// patcher-shaped document that comes back byte for byte, and a tree of the
// reader's greatest depth handled on a small thread stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

// The tests below compare symbols by pointer, which works because gensym answers the same symbol
// for the same text.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Copies by the writer's length instead of stopping at a zero byte. Call it before the writer is
// freed: the output handle goes with the writer unless it was detached.
std::string text_of(_jsonwriter *w)
{
    return std::string(*w->output, static_cast<size_t>(w->length));
}

// A new writer for each call means that no indentation level or earlier text carries over between
// two documents. The dictionary stays the caller's to free.
std::string write_dictionary(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
    std::string s = text_of(w);
    object_free(w);
    return s;
}

// The text one atom writes, and writeatom's answer.
std::pair<std::string, long> write_atom(const atom &a)
{
    _jsonwriter *w = jsonwriter_new();
    long r = jsonwriter_writeatom(w, &a);
    // Copied out before object_free, since the output does not outlive the writer.
    std::string s = text_of(w);
    object_free(w);
    return {s, r};
}

// A parse error is recorded as a non-fatal failure with the reader's own message, so the test goes
// on; callers that use the result must test it for null first. A root that is not a dictionary
// gives null. The caller frees the dictionary.
_dictionary *read_dictionary(const std::string &text)
{
    _jsonreader *r = jsonreader_new();
    atom a;
    long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &a);
    if (err != 0) {
        char why[JSONREADER_ERRORSTRING_SIZE];
        // The message is fetched while the reader still exists, and from the same text, which the
        // call takes as well.
        jsonreader_errorstring(r, text.data(), why);
        ADD_FAILURE() << why;
    }
    // The parsed tree does not depend on the reader, so the reader can go before the result is
    // handed out.
    object_free(r);
    return atomisdictionary(&a) ? reinterpret_cast<_dictionary *>(a.value.obj) : nullptr;
}

// A golden file of the source tree, found from the folder the build names
// (the build folder may be anywhere).
std::filesystem::path golden(const char *name)
{
    return std::filesystem::path(KIV_TEST_SOURCE_DIR) / "golden" / name;
}

// An object with nothing but its header. The header is the first member, so a pointer to the
// struct and a pointer to the object are the same address, as the casts in the tests need.
struct Other {
    object ob;
};

kivclass *other_class()
{
    // The static is set once by the lambda, so the class is registered a single time however many
    // tests ask for it.
    static kivclass *c = [] {
        kivclass *k = class_new("writer_test_other", nullptr, nullptr, sizeof(Other), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A dictionary holding every kind of value the writer knows.
_dictionary *every_kind()
{
    // The names, values and order of these entries are fixed by the golden file: a change here
    // needs the matching change in writer.json.
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("int"), -42);
    dictionary_appendlong(d, sym("big"), std::numeric_limits<atom_long>::max());
    dictionary_appendfloat(d, sym("tenth"), 0.1);
    dictionary_appendfloat(d, sym("three"), 3.0);
    // "%f" would give 0.000000 and lose the value, so this one needs the exponent form, 1.0e-07.
    dictionary_appendfloat(d, sym("tiny"), 1e-7);
    dictionary_appendfloat(d, sym("six"), 123456.789);
    dictionary_appendfloat(d, sym("negative"), -2.5);
    dictionary_appendfloat(d, sym("huge"), 1e20);
    dictionary_appendsym(d, sym("symbol"), sym("plain"));
    dictionary_appendsym(d, sym("semi symbol"), sym(";"));
    dictionary_appendsym(d, sym("comma symbol"), sym(","));
    dictionary_appendsym(d, sym("dollar symbol"), sym("$"));
    dictionary_appendsym(d, sym("empty symbol"), sym(""));
    dictionary_appendstring(d, sym("escapes"), "tab\there \"quoted\" back\\slash\nline\rcr\bbs");
    // The space after \x1f also ends the hex escape: with "del" directly behind it, the d and the
    // e would be read as further hex digits.
    dictionary_appendstring(d, sym("controls"), "ff\f one\x01 us\x1f del\x7f");
    dictionary_appendstring(d, sym("utf-8"), "caf\xC3\xA9 \xE2\x82\xAC");
    atom nothing = T(A_NOTHING, 0);
    dictionary_appendatom(d, sym("null"), &nothing);
    atom semi = T(A_SEMI, 0);
    dictionary_appendatom(d, sym("semicolon"), &semi);
    atom comma = T(A_COMMA, 0);
    dictionary_appendatom(d, sym("comma"), &comma);
    // The number is part of the text: a value of 2 is written as "$2", and the symbol 1x of the
    // A_DOLLSYM atom below as "$1x".
    atom dollar = T(A_DOLLAR, 2);
    dictionary_appendatom(d, sym("dollar"), &dollar);
    atom dollsym;
    dollsym.type = A_DOLLSYM;
    dollsym.value.sym = sym("1x");
    dictionary_appendatom(d, sym("dollsym"), &dollsym);
    // Children are handed over to the dictionary that receives them; the test frees the outermost
    // one and nothing else.
    dictionary_appenddictionary(d, sym("empty dictionary"), &dictionary_new()->ob);
    dictionary_appendatoms(d, sym("empty array"), 0, nullptr);
    _dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, sym("depth"), 2);
    _dictionary *innermost = dictionary_new();
    dictionary_appendsym(innermost, sym("leaf"), sym("yes"));
    dictionary_appenddictionary(inner, sym("innermost"), &innermost->ob);
    dictionary_appendlong(inner, sym("after"), 1);
    dictionary_appenddictionary(d, sym("nested"), &inner->ob);
    _dictionary *element = dictionary_new();
    dictionary_appendlong(element, sym("b"), 1);
    _atomarray *pair = atomarray_new(0, nullptr);
    atom two[2] = {L(1), L(2)};
    atomarray_appendatoms(pair, 2, two);
    // A float, a symbol, a dictionary, an array and a number in one list, so that the separators
    // are seen both before and after the elements that spread over several lines.
    atom list[5] = {F(0.5), S("word"), O(element), O(pair), L(7)};
    dictionary_appendatoms(d, sym("array"), 5, list);
    // An object that is neither dictionary, array nor string has no JSON form; the writer puts its
    // class name in quotes.
    dictionary_appendobject(d, sym("other"), object_alloc(other_class()));
    return d;
}

// ----------------------------------------------------------------- layout

TEST(JsonWriter, MatchesTheGoldenFile)
{
    // The whole text is compared, so one space or tab more fails here even where the JSON would
    // still be valid.
    _dictionary *d = every_kind();
    const std::string text = write_dictionary(d);
    EXPECT_EQ(text, kivtest::read_file(golden("writer.json")));
    object_free(d);
}

TEST(JsonWriter, LayoutOfTheSmallestCases)
{
    // The opening brace and the closing one each bring their own newline, which leaves an empty
    // line between them when there are no entries.
    _dictionary *empty = dictionary_new();
    EXPECT_EQ(write_dictionary(empty), "{\n\n}\n");
    object_free(empty);

    // a : [ { b : 1 } ]
    _dictionary *d = dictionary_new();
    _dictionary *b = dictionary_new();
    dictionary_appendlong(b, sym("b"), 1);
    atom one[1] = {O(b)};
    dictionary_appendatoms(d, sym("a"), 1, one);
    // The list opens with "[ " and the element's two tabs follow on the same line; its entry
    // stands at three tabs, its closing brace at two. The newline after that brace comes before
    // the " ]" of the list.
    EXPECT_EQ(write_dictionary(d), "{\n\t\"a\" : [ \t\t{\n\t\t\t\"b\" : 1\n\t\t}\n ]\n}\n");
    object_free(d);
}

TEST(JsonWriter, Values)
{
    Other *other = reinterpret_cast<Other *>(object_alloc(other_class()));
    _string *str = string_new("s\"t");
    // A string object made from null must write as the empty text, "", just as the symbol atom
    // with a null pointer does.
    _string *none = string_new(nullptr);
    atom nullsym;
    nullsym.type = A_SYM;
    nullsym.value.sym = nullptr;
    atom dollsym;
    dollsym.type = A_DOLLSYM;
    dollsym.value.sym = sym("2b");
    atom nulldollsym;
    nulldollsym.type = A_DOLLSYM;
    nulldollsym.value.sym = nullptr;
    const struct {
        atom a;
        const char *text;
        long result;
    } cases[] = {
        {T(A_NOTHING, 0), "null", 0},
        {L(-9), "-9", 0},
        {F(0.1), "0.1", 0},
        {F(3.0), "3.0", 0},
        {F(1e-7), "1.0e-07", 0},
        {F(123456.789), "123456.789", 0},
        {F(-0.0), "-0.0", 0},
        {F(0.0000015), "1.5e-06", 0},
        {S("a b"), "\"a b\"", 0},
        {S(";"), "\"\\u003b\"", 0},
        {S(","), "\"\\u002c\"", 0},
        {S("$"), "\"\\u0024\"", 0},
        {S(";;"), "\";;\"", 0},
        {nullsym, "\"\"", 0},
        {O(str), "\"s\\\"t\"", 0},
        {O(none), "\"\"", 0},
        {O(other), "\"writer_test_other\"", -1},
        {T(A_SEMI, 0), "\";\"", -1},
        {T(A_COMMA, 0), "\",\"", -1},
        {T(A_DOLLAR, 12), "\"$12\"", -1},
        {dollsym, "\"$2b\"", -1},
        {nulldollsym, "\"\"", -1},
    };
    for (const auto &c : cases) {
        auto [text, result] = write_atom(c.a);
        EXPECT_EQ(text, c.text) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
    {
        // 77 is a type the writer does not know. It writes null, which keeps the JSON valid,
        // answers -1 and posts one message naming the type. The recorder lives for this block, so
        // it holds the messages of this write alone.
        kivtest::PostRecorder rec;
        auto [text, result] = write_atom(T(77, 0));
        EXPECT_EQ(text, "null");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"jsonwriter_writeatom: unsupported atom type: 77"});
    }
    // JSON has no form for infinity or nan. The text becomes 0.0 and the answer is still 0, so the
    // posted message is what tells the user that a value was replaced.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        kivtest::PostRecorder rec;
        auto [text, result] = write_atom(F(bad));
        EXPECT_EQ(text, "0.0");
        EXPECT_EQ(result, 0);
        ASSERT_EQ(rec.rows().size(), 1u);
        EXPECT_EQ(rec.rows()[0].kind, 2);
        EXPECT_EQ(rec.rows()[0].text, "detected out-of-range float value (inf or nan) when writing "
                                      "JSON file, replacing with 0");
    }
    object_free(other);
    object_free(str);
    object_free(none);
}

// The one-character names that read back as semicolon and comma atoms
// when plain: a symbol is written escaped and reads back as a string, so
// the string must be written the same way, or the second save turns it
// into a comma atom and the file changes at every save.
TEST(JsonWriter, SpecialOneCharacterNamesSurviveRepeatedSaves)
{
    for (const char *name : {";", ",", "$"}) {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym("v"), sym(name));
        atom list[2] = {S(name), L(1)};
        dictionary_appendatoms(d, sym("list"), 2, list);
        const std::string first = write_dictionary(d);
        object_free(d);
        std::string text = first;
        for (int save = 0; save < 3; ++save) {
            // Each round reads what the round before wrote, so a drift that shows only at the
            // second or third save is caught too.
            _dictionary *back = read_dictionary(text);
            ASSERT_NE(back, nullptr) << name;
            atom v;
            ASSERT_EQ(dictionary_getatom(back, sym("v"), &v), 0) << name;
            // The getter turns the string back into the symbol.
            ASSERT_EQ(v.type, A_SYM) << name << " save " << save;
            EXPECT_EQ(v.value.sym, sym(name)) << name;
            text = write_dictionary(back);
            object_free(back);
            EXPECT_EQ(text, first) << name << " save " << save;
        }
    }
    // The same rule seen directly on a string object, without the reader in between.
    _string *comma = string_new(",");
    auto [text, result] = write_atom(O(comma));
    EXPECT_EQ(text, "\"\\u002c\"");
    EXPECT_EQ(result, 0);
    object_free(comma);
}

// Floats are "%f" of the C locale with trailing zeros cut down to one.
TEST(JsonWriter, FloatsAreTheTextOfPercentFWhenItHoldsThem)
{
    std::vector<double> values = {0.5,     1.0 / 3,  2.0 / 3, 1e-6,   5e-7,     1.0000005, 0.0000025,
                                  1e15,    1.5e300,  -1e-300, 1e300,  99.9999995, 12345678.9,
                                  -0.0,    0.125,    1e22,    4.35,   2.675};
    // Around 2^53 millionths, where deciding from the scaled value alone
    // stops being exact.
    for (double base : {9007199254.740991, 9007199254.740992, 9007199254.740993, 4503599627.370496,
                        18014398509.481984}) {
        double v = base;
        for (int i = 0; i < 8; ++i) {
            values.push_back(v);
            values.push_back(-v);
            // Steps to the next larger double, so each base gives eight neighbouring values,
            // written with both signs.
            v = std::nextafter(v, 1e300);
        }
    }
    // A xorshift generator with a fixed seed: the same values come at each run, so a failing one
    // can be found again. The seed must not be zero, or the sequence would stay at zero.
    uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 2000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        double v;
        // Takes the 64 random bits as a double, which reaches very small and very large exponents.
        // Infinities, nans and values of 1e30 and above are left out below.
        std::memcpy(&v, &seed, sizeof v);
        if (std::isfinite(v) && std::fabs(v) < 1e30)
            values.push_back(v);
        // Three decimals at most and below 10000, for instance 1234567 gives 1234.567. "%f" holds
        // such numbers, so these go through the first branch of the comparison.
        values.push_back(static_cast<double>(seed % 10000000) / 1000.0);
        // Close to the rounding boundary of the sixth decimal.
        values.push_back(-static_cast<double>(seed % 2000000000000ull) / 1e6 - 0.0000005);
        // Shifting right by 11 leaves 53 bits, which a double holds exactly; ldexp then moves the
        // binary point left by 0 to 89 places.
        values.push_back(std::ldexp(static_cast<double>(seed >> 11), -static_cast<int>(seed % 90)));
    }
    for (double v : values) {
        // 1e300 in "%f" has 301 digits before the point; with sign, point, six decimals and the
        // final zero byte that makes 310, so 400 is enough.
        char expect[400];
        std::snprintf(expect, sizeof expect, "%f", v);
        std::string e = expect;
        // Cuts 0.100000 to 0.1 and 3.000000 to 3.0: a zero that directly follows the point is
        // kept.
        while (e.size() > 2 && e.back() == '0' && e[e.size() - 2] != '.')
            e.pop_back();
        const std::string written = write_atom(F(v)).first;
        // The text of "%f" when it holds the value, as files written before.
        if (std::strtod(e.c_str(), nullptr) == v && std::signbit(std::strtod(e.c_str(), nullptr)) ==
                                                        std::signbit(v)) {
            // The condition compares the signs too, because 0.0 == -0.0 is true and a lost minus
            // would go unnoticed.
            EXPECT_EQ(written, e) << v;
            continue;
        }
        // Else the shortest text that holds it, with a point in its mantissa.
        char shortest[64];
        std::snprintf(shortest, sizeof shortest, "%.17g", v);
        // Tries one digit more each time until the text reads back as the value. 17 significant
        // digits are enough for a double, so the loop ends with a text that holds it.
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(shortest, sizeof shortest, "%.*g", digits, v);
            if (std::strtod(shortest, nullptr) == v)
                break;
        }
        const std::string text = written;
        // Without an exponent find answers npos, and substr then takes the whole text as the
        // mantissa.
        const size_t e_at = text.find('e');
        EXPECT_NE(text.substr(0, e_at).find('.'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        // Shortest: no more significant digits than the fewest that hold it.
        auto significant = [](const std::string &t) {
            size_t n = 0;
            bool leading = true;
            for (char c : t.substr(0, t.find('e'))) {
                if (c < '0' || c > '9')
                    continue;
                if (c != '0')
                    leading = false;
                if (!leading)
                    ++n;
            }
            return n;
        };
        // 1.0e-07 has the mantissa 1.0, which is cut to "1." and counts as one digit, the same as
        // the 1e-07 that "%.*g" gives. Untrimmed it would count two and fail.
        std::string mantissa = text.substr(0, e_at);
        while (mantissa.size() > 1 && mantissa.back() == '0')
            mantissa.pop_back();   // the ".0" after a single digit
        EXPECT_LE(significant(mantissa), significant(shortest)) << text << " " << shortest;
    }
}

// Write then read gives the same double, and the values "%f" already
// holds keep their old text.
TEST(JsonWriter, FloatsReadBackAsTheSameDouble)
{
    // Both forms are in the table. 123456.789 is held by "%f" and keeps that text; 1.0 / 3 would
    // be 0.333333 there, which reads back as another number, so it takes sixteen digits. 5e-324 is
    // the smallest positive double.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {3.0, "3.0"},
        {2.5, "2.5"},
        {123456.789, "123456.789"},
        {1e-7, "1.0e-07"},
        {1e-300, "1.0e-300"},
        {3.14159265358979, "3.14159265358979"},
        {9007199254740993.0, "9007199254740992.0"},   // 2^53 + 1 as a float is 2^53
        {-0.0, "-0.0"},
        {1.0 / 3, "0.3333333333333333"},
        {-2.5e-9, "-2.5e-09"},
        {5e-324, "5.0e-324"},
        {1e22, "10000000000000000000000.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(write_atom(F(c.value)).first, c.text);
        _dictionary *d = dictionary_new();
        dictionary_appendfloat(d, sym("f"), c.value);
        const std::string json = write_dictionary(d);
        object_free(d);
        _dictionary *back = read_dictionary(json);
        ASSERT_NE(back, nullptr) << json;
        atom a;
        ASSERT_EQ(dictionary_getatom(back, sym("f"), &a), 0);
        // The value must come back as a float even when it is whole: 3.0 written as 3 would read
        // as an integer, so the ".0" carries the type.
        EXPECT_EQ(a.type, A_FLOAT);
        // Compares the bits, since == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&a.value.real, &c.value, sizeof(double)), 0)
            << json << " gave " << a.value.real;
        object_free(back);
    }
}

TEST(JsonWriter, StringEscapes)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writestring(w, "\b\t\n\r\"\\/\f\x01\x1f\x7f\x80\xff");
    EXPECT_EQ(text_of(w), "\"\\b\\t\\n\\r\\\"\\\\/\\u000c\\u0001\\u001f\x7f\x80\xff\"");
    object_free(w);

    // Long texts are written whole.
    std::string long_text(10000, 'x');
    long_text[5000] = '"';
    w = jsonwriter_new();
    jsonwriter_writestring(w, long_text.c_str());
    // 10000 characters, two enclosing quotes and one backslash before the quote in the middle:
    // 10003.
    EXPECT_EQ(text_of(w).size(), long_text.size() + 3);
    object_free(w);
}

// The escapes of one byte, as the writer's layout gives them.
std::string escaped_byte(unsigned char c)
{
    // A model of the escaping that goes byte by byte, so the expected text does not depend on how
    // the writer scans.
    switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
    }
    // The parameter is unsigned for this comparison: as a signed char 0xff would be -1, fall below
    // 0x20 and be escaped instead of copied.
    if (c < 0x20) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        return u;
    }
    return std::string(1, static_cast<char>(c));
}

// Strings are scanned many bytes at a time: a byte to escape at every place
// of texts of every length around those steps, bytes of 0x80 and above and
// DEL (copied as they are) next to them, as a string, a symbol and a key.
TEST(JsonWriter, EscapesAtEveryPlaceOfShortAndLongTexts)
{
    // Bytes that need an escape stand beside ones that must be copied, with the limits of the
    // control range, 0x1f and the space at 0x20, among them. None is ";", "," or "$", so the rule
    // for one-character names does not interfere at length 1.
    const unsigned char specials[] = {0x01, '\n', '"', '\\', 0x1f, 0x7f, 0x80, 0xff, '/', ' '};
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (unsigned char c : specials) {
                std::string text(length, 'x');
                // Every third byte is 0xc3 and the rest are letters: a, b, 0xc3, d, e, 0xc3 and so
                // on. The special byte then replaces one of them.
                for (size_t i = 0; i < length; ++i)
                    text[i] = static_cast<char>(i % 3 == 2 ? 0xc3 : 'a' + i % 26);
                text[at] = static_cast<char>(c);
                std::string expect = "\"";
                for (char b : text)
                    expect += escaped_byte(static_cast<unsigned char>(b));
                expect += "\"";
                _string *str = string_new(text.c_str());
                // The same expected text must come out of a string object, of a symbol and of a
                // key. The plus before c turns it into a number for the message.
                EXPECT_EQ(write_atom(O(str)).first, expect) << length << " " << at << " " << +c;
                object_free(str);
                EXPECT_EQ(write_atom(S(text.c_str())).first, expect) << length << " " << at;
                _dictionary *d = dictionary_new();
                dictionary_appendlong(d, sym(text.c_str()), 1);
                EXPECT_EQ(write_dictionary(d), "{\n\t" + expect + " : 1\n}\n") << length << " " << at;
                object_free(d);
            }
        }
    }
}

// Names repeat through a document and their quoted texts are kept while it
// is written: a name as a key and as a value has both its forms, and more
// names than are kept, long ones among them, still come out whole.
TEST(JsonWriter, ManyNamesAsKeysAndValues)
{
    _dictionary *d = dictionary_new();
    std::string expect = "{\n";
    // The second round uses new names, so the names of the first are followed by 600 more rather
    // than repeated. The two one-character names are the exception and occur in both.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 600; ++i) {
            std::string name = "name" + std::to_string(i);
            if (i % 50 == 0)
                name += std::string(60 + i % 7, 'L');   // longer than a kept text
            if (i == 7)
                name = ";";
            if (i == 8)
                name = "$";
            // The round goes at the end of the name: name12 becomes name120 in the first round and
            // name121 in the second.
            name += std::to_string(round);
            // The appended digit is cut off again, so ";0" and ";1" are both back to ";".
            if (i == 7 || i == 8)
                name = name.substr(0, 1);   // the one-character names, twice
            _dictionary *inner = dictionary_new();
            dictionary_appendsym(inner, sym(name.c_str()), sym(name.c_str()));
            const std::string key = "k" + std::to_string(round * 1000 + i);
            dictionary_appenddictionary(d, sym(key.c_str()), &inner->ob);
            const std::string as_value = name.size() == 1 ? (name == ";" ? "\"\\u003b\"" : "\"\\u0024\"")
                                                          : "\"" + name + "\"";
            // A nested dictionary ends with its own newline, so the comma that follows it stands
            // alone at the start of a line. The first entry of the first round has no comma before
            // it.
            expect += std::string(round || i ? ",\n" : "") + "\t\"" + key + "\" : \t{\n\t\t\"" +
                      name + "\" : " + as_value + "\n\t}\n";
        }
    }
    // The last nested dictionary has already ended its line, so the newline here leaves an empty
    // line before the closing brace.
    expect += "\n}\n";
    EXPECT_EQ(write_dictionary(d), expect);
    object_free(d);
}

// Numbers are formatted by the writer itself: the edges of the integer and
// float forms, as written before.
TEST(JsonWriter, NumbersAtTheEdgesOfTheirForms)
{
    // The integers sit where the number of digits changes and at both ends of the 64-bit range;
    // the smallest one has no positive counterpart in that range, so it cannot simply be negated.
    // A null text marks a value whose expected text is computed in the loop.
    const struct {
        atom a;
        const char *text;
    } cases[] = {
        {L(0), "0"},
        {L(9), "9"},
        {L(10), "10"},
        {L(-10), "-10"},
        {L(99), "99"},
        {L(100), "100"},
        {L(-1), "-1"},
        {L(999999999999999999), "999999999999999999"},
        {L(1000000000000000000), "1000000000000000000"},
        {L(std::numeric_limits<atom_long>::max()), "9223372036854775807"},
        {L(std::numeric_limits<atom_long>::min()), "-9223372036854775808"},
        {F(0.0), "0.0"},
        {F(-0.0), "-0.0"},
        {F(15.0), "15.0"},
        {F(-37.5), "-37.5"},
        {F(130.25), "130.25"},
        {F(0.015625), "0.015625"},
        {F(0.0078125), "0.0078125"},   // "%f" rounds it to 0.007812, which reads back as another
        {F(9007199254740992.0), "9007199254740992.0"},
        {F(9007199254740994.0), "9007199254740994.0"},
        {F(-9223372036854775808.0), "-9223372036854775808.0"},
        {F(9223372036854775808.0), "9223372036854775808.0"},
        {F(1e12), "1000000000000.0"},
        {F(999999999999.5), "999999999999.5"},
        {F(1e12 + 0.5), "1000000000000.5"},
        {F(0.1), "0.1"},
        {F(0.35), "0.35"},
        {F(1e-6), "0.000001"},
        {F(1.5e-7), "1.5e-07"},
        {F(-1e300), nullptr},
    };
    for (const auto &c : cases) {
        const std::string written = write_atom(c.a).first;
        if (c.text) {
            EXPECT_EQ(written, c.text);
        } else {   // "%f" of it, its zeros cut
            // For -1e300 one decimal is the same as six with the zeros cut, as a number of that
            // size has no fraction.
            char expect[400];
            std::snprintf(expect, sizeof expect, "%.1f", c.a.value.real);
            EXPECT_EQ(written, expect);
        }
    }
}

// The reader takes back every string the writer writes: each byte value,
// alone, between letters, in a key and in a value.
TEST(JsonWriter, EveryByteInsideAStringReadsBack)
{
    // Starts at 1 because a zero byte would end the C string and could not be part of a symbol.
    for (int b = 1; b <= 0xFF; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        const std::string alone(1, c), inside = std::string("a") + c + "z";
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym(("k" + alone).c_str()), sym(inside.c_str()));
        dictionary_appendsym(d, sym("alone"), sym(alone.c_str()));
        const std::string json = write_dictionary(d);
        object_free(d);
        _dictionary *back = read_dictionary(json);
        ASSERT_NE(back, nullptr) << json;
        symbol *value = nullptr;
        // The key is looked up with the original byte in it, so this fails if either the key or
        // its value was changed on the way.
        EXPECT_EQ(dictionary_getsym(back, sym(("k" + alone).c_str()), &value), 0);
        EXPECT_EQ(value, sym(inside.c_str()));
        // ";", "," and "$" alone come back as texts, not as special atoms.
        atom a;
        ASSERT_EQ(dictionary_getatom(back, sym("alone"), &a), 0);
        EXPECT_EQ(atom_getsym(&a), sym(alone.c_str()));
        object_free(back);
    }
}

TEST(JsonWriter, IndentationStopsAtFiveHundredElevenTabs)
{
    _jsonwriter *w = jsonwriter_new();
    // The level is set by hand, since writeindent goes by this field alone here; 600 is above the
    // limit and gives 511 tabs.
    w->level = 600;
    jsonwriter_writeindent(w);
    EXPECT_EQ(text_of(w), std::string(511, '\t'));
    w->level = -3;
    jsonwriter_writeindent(w);
    // A negative level adds nothing: the length is still the 511 of the call before, as both write
    // to the same output.
    EXPECT_EQ(w->length, 511);
    object_free(w);
}

TEST(JsonWriter, EntriesMessagesAndTheOutputHandle)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("a"), 1);
    dictionary_appendsym(d, sym("b"), sym("x"));
    _jsonwriter *w = jsonwriter_new();
    // Calls writeentry for each entry with the writer as its argument. No braces are written this
    // way and the level is 0, hence no tabs; the comma stands between the entries and none follows
    // the last.
    dictionary_funall(d, reinterpret_cast<dictionary_fun>(jsonwriter_writeentry), w);
    EXPECT_EQ(text_of(w), "\"a\" : 1,\n\"b\" : \"x\"");
    jsonwriter_write(w, "!");
    // Built from the bare pointer, so the text must end with a zero byte after each write, and not
    // just when the document is complete.
    EXPECT_EQ(std::string(*w->output), "\"a\" : 1,\n\"b\" : \"x\"!");

    kiv_handle h = nullptr;
    EXPECT_EQ(reinterpret_cast<long>(object_method(w, sym("getoutput"), &h)), 0);
    EXPECT_EQ(h, w->output);
    // The handle is exactly as large as the text and its zero byte: 19 characters here, so 20.
    EXPECT_EQ(sysmem_handlesize(h), w->length + 1);
    // From here on freeing the writer leaves the handle alone, and whoever fetched it has to free
    // it, as this test does below.
    object_method(w, sym("detachoutput"), reinterpret_cast<void *>(1));
    object_free(w);
    // Detached: the handle outlives the writer.
    EXPECT_STREQ(*h, "\"a\" : 1,\n\"b\" : \"x\"!");
    sysmem_freehandle(h);

    w = jsonwriter_new();
    EXPECT_EQ(reinterpret_cast<long>(object_method(w, sym("writedictionary"), d)), 0);
    EXPECT_EQ(text_of(w), "{\n\t\"a\" : 1,\n\t\"b\" : \"x\"\n}\n");
    // Null is answered with -1 by both calls.
    EXPECT_EQ(jsonwriter_writedictionary(w, nullptr), -1);
    EXPECT_EQ(jsonwriter_writeatom(w, nullptr), -1);
    object_free(w);
    object_free(d);
}

// ------------------------------------------------------------ round trips

// A patcher as the editor saves it: boxes with their attributes, cords,
// a subpatcher, and the lists of numbers of rectangles and colours.
_dictionary *make_patcher(int depth, int boxes)
{
    // Each level nests one smaller patcher in its second box, with half the boxes, until depth is
    // 0. A call with 3 and 24 builds patchers of 24, 12, 6 and 3 boxes.
    _dictionary *patcher = dictionary_new();
    _dictionary *version = dictionary_new();
    dictionary_appendlong(version, sym("major"), 8);
    dictionary_appendlong(version, sym("minor"), 5);
    dictionary_appendlong(version, sym("revision"), 6);
    dictionary_appendstring(version, sym("architecture"), "x64");
    dictionary_appendlong(version, sym("modernui"), 1);
    dictionary_appenddictionary(patcher, sym("appversion"), &version->ob);
    dictionary_appendstring(patcher, sym("classnamespace"), "box");
    // Whole numbers given as floats: they must be written as 34.0, not 34, to come back as floats
    // and give the same text again.
    atom rect[4] = {F(34.0), F(87.0), F(640.0), F(480.0)};
    dictionary_appendatoms(patcher, sym("rect"), 4, rect);
    dictionary_appendlong(patcher, sym("bglocked"), 0);
    dictionary_appendfloat(patcher, sym("default_fontsize"), 12.0);
    dictionary_appendstring(patcher, sym("default_fontname"), "Arial");
    dictionary_appendlong(patcher, sym("gridonopen"), 1);
    atom grid[2] = {F(15.0), F(15.0)};
    dictionary_appendatoms(patcher, sym("gridsize"), 2, grid);
    std::vector<atom> box_atoms;
    for (int i = 0; i < boxes; ++i) {
        _dictionary *box = dictionary_new();
        // The depth is part of the id, so obj-3-1 and obj-2-1 are boxes of different levels.
        std::string id = "obj-" + std::to_string(depth) + "-" + std::to_string(i);
        dictionary_appendstring(box, sym("id"), id.c_str());
        // At depth 0 no box gets a patcher, which ends the recursion.
        const bool sub = depth > 0 && i == 1;
        dictionary_appendstring(box, sym("maxclass"), sub ? "newobj" : (i % 3 ? "newobj" : "message"));
        dictionary_appendlong(box, sym("numinlets"), 2);
        dictionary_appendlong(box, sym("numoutlets"), i % 2 + 1);
        atom types[2] = {S(""), S("bang")};
        dictionary_appendatoms(box, sym("outlettype"), i % 2 + 1, types);
        atom prect[4] = {F(50.0 + i * 3.5), F(100.0 + i * 22.25), F(120.0),
                         F(22.0)};
        dictionary_appendatoms(box, sym("patching_rect"), 4, prect);
        std::string text = sub ? "p sub" : "metro " + std::to_string(i * 10) + " @active 1";
        dictionary_appendstring(box, sym("text"), text.c_str());
        if (i % 4 == 0) {
            atom colour[4] = {F(0.2), F(0.4), F(0.6 + i * 0.001), F(1.0)};
            dictionary_appendatoms(box, sym("bgcolor"), 4, colour);
            _dictionary *saved = dictionary_new();
            dictionary_appendstring(saved, sym("parameter_enable"), "0");
            dictionary_appendlong(saved, sym("parameter_mappable"), 0);
            dictionary_appenddictionary(box, sym("saved_object_attributes"), &saved->ob);
        }
        if (sub)
            dictionary_appenddictionary(box, sym("patcher"), &make_patcher(depth - 1, boxes / 2)->ob);
        // Each box is wrapped in a dictionary of one entry, so the list holds a dictionary inside
        // a dictionary for every element. The cords below are built the same way.
        _dictionary *holder = dictionary_new();
        dictionary_appenddictionary(holder, sym("box"), &box->ob);
        box_atoms.push_back(O(holder));
    }
    dictionary_appendatoms(patcher, sym("boxes"), static_cast<atom_long>(box_atoms.size()),
                           box_atoms.data());
    std::vector<atom> lines;
    // Joins each box to the next, which makes one cord fewer than boxes: 23 for 24. With one box
    // or none the list stays empty.
    for (int i = 0; i + 1 < boxes; ++i) {
        _dictionary *line = dictionary_new();
        std::string src = "obj-" + std::to_string(depth) + "-" + std::to_string(i);
        std::string dst = "obj-" + std::to_string(depth) + "-" + std::to_string(i + 1);
        atom source[2] = {S(src.c_str()), L(0)};
        atom destination[2] = {S(dst.c_str()), L(i % 2)};
        dictionary_appendatoms(line, sym("destination"), 2, destination);
        dictionary_appendatoms(line, sym("source"), 2, source);
        if (i % 5 == 0) {
            atom midpoints[4] = {F(10.5), F(20.0), F(30.25), F(40.0)};
            dictionary_appendatoms(line, sym("midpoints"), 4, midpoints);
        }
        _dictionary *holder = dictionary_new();
        dictionary_appenddictionary(holder, sym("patchline"), &line->ob);
        lines.push_back(O(holder));
    }
    dictionary_appendatoms(patcher, sym("lines"), static_cast<atom_long>(lines.size()), lines.data());
    atom deps[1] = {O(dictionary_new())};
    dictionary_appendatoms(patcher, sym("dependency_cache"), 1, deps);
    // The result is a dictionary around the patcher, at the nested levels as well: a box's
    // "patcher" entry therefore holds a dictionary that again has a "patcher" entry.
    _dictionary *top = dictionary_new();
    dictionary_appenddictionary(top, sym("patcher"), &patcher->ob);
    return top;
}

TEST(JsonWriter, APatcherComesBackByteForByte)
{
    _dictionary *made = make_patcher(3, 24);
    const std::string first = write_dictionary(made);
    object_free(made);
    _dictionary *read = read_dictionary(first);
    ASSERT_NE(read, nullptr);
    // The first text comes from a tree built by hand, this one from a tree the reader built; equal
    // texts mean that no value changed its type or its digits on the way.
    const std::string second = write_dictionary(read);
    EXPECT_EQ(second, first);
    _dictionary *again = read_dictionary(second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(write_dictionary(again), first);
    object_free(again);
    object_free(read);
    // Guards the test itself: a document that came out nearly empty would compare equal as well.
    EXPECT_GT(first.size(), 20000u);
}

// --------------------------------------------------------------- deep trees

constexpr long kSmallStack = 512 * 1024;

// A tree of exactly the reader's greatest depth: dictionaries and arrays
// taking turns, each holding the next level and a number.
_dictionary *deep_tree()
{
    // The top dictionary is level 1. Even levels are arrays and odd ones dictionaries, and the
    // loop fills the container of the level before, so the innermost one stays empty.
    _dictionary *top = dictionary_new();
    object *outer = &top->ob;
    for (long level = 2; level <= JSONREADER_MAX_DEPTH; ++level) {
        object *next = level % 2 ? &dictionary_new()->ob : &atomarray_new(0, nullptr)->ob;
        atom child = O(next);
        if (level % 2 == 0) {   // an array inside a dictionary
            auto *d = reinterpret_cast<_dictionary *>(outer);
            dictionary_appendlong(d, sym("level"), level - 1);
            dictionary_appendatomarray(d, sym("next"), next);
        } else {                // a dictionary inside an array
            auto *a = reinterpret_cast<_atomarray *>(outer);
            atom n = L(level - 1);
            atomarray_appendatom(a, &n);
            atomarray_appendatom(a, &child);
            // The array owns the dictionary it holds, so freeing the top of the tree is enough to
            // free the whole chain.
            atomarray_flags(a, ATOMARRAY_FLAG_OWNS);
        }
        outer = next;
    }
    return top;
}

// Passed to the thread by pointer and living on the test's own stack. The test reads the results
// after the join, so they need no lock.
struct DeepWork {
    _dictionary *tree;
    std::string written;
    std::string cloned;
    std::string reread;
    long dumped = 0;
};

void *deep_work(void *arg)
{
    // Writing, cloning, dumping, reading and freeing all happen in here, because each has to get
    // through the full depth on the small stack. The comparisons are left to the test after the
    // join.
    auto *w = static_cast<DeepWork *>(arg);
    w->written = write_dictionary(w->tree);
    _dictionary *clone = dictionary_clone(w->tree);
    w->cloned = write_dictionary(clone);
    {
        // The block ends the recording before the reader runs, so the count holds the lines of the
        // dump and no others.
        kivtest::PostRecorder rec;
        dictionary_dump(w->tree, 1, 0);
        w->dumped = static_cast<long>(rec.texts().size());
    }
    _dictionary *back = read_dictionary(w->written);
    // If the text could not be read, the empty string makes the comparison in the test fail.
    w->reread = back ? write_dictionary(back) : "";
    object_free(back);
    object_free(clone);
    // The tree was made by the test but is freed here, so that freeing it also runs on the small
    // stack; the test must not free it again.
    object_free(w->tree);
    return nullptr;
}

TEST(JsonWriter, ATreeOfTheGreatestDepthOnASmallStack)
{
    DeepWork work;
    work.tree = deep_tree();
    kiv_thread t = nullptr;
    // The third argument is the stack size, 524288 bytes. The assertion matters: without a running
    // thread there would be nothing to join and no result to compare.
    ASSERT_EQ(systhread_create(deep_work, &work, kSmallStack, 0, 0, &t), 0);
    systhread_join(t, nullptr);
    EXPECT_EQ(work.cloned, work.written);
    EXPECT_EQ(work.reread, work.written);
    // Each of the 500 dictionaries: its two entries and the "-> atomarray"
    // line of its array; each of the 499 arrays that hold something: two
    // element lines, and "--begin--" and "--end--" around its dictionary.
    EXPECT_EQ(work.dumped, 500 * 3 + 499 * 4);
    // A run of 511 tabs shows that the tree is deep enough to reach the limit of the indentation.
    EXPECT_NE(work.written.find(std::string(511, '\t')), std::string::npos);
}

} // namespace

namespace {

// An element of varied shape: nested dictionaries and arrays, empty ones,
// strings needing escapes, and for some a chain of arrays 40 deep.
atom varied_element(int i)
{
    // The shape depends on i alone, so the same index gives the same text in whatever order the
    // elements are made. 3 gives the text with escapes, 10 the empty symbol, 5 the float 1.25;
    // most other indices give a dictionary.
    if (i % 7 == 3)
        return S(i % 2 ? "line\nbreak \"quoted\" back\\slash : colon" : "");
    if (i % 7 == 5)
        return F(i * 0.25);
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), i);
    dictionary_appendstring(d, sym("text"), "tab\there \xc3\xa9t\xc3\xa9");
    dictionary_appenddictionary(d, sym("empty"), reinterpret_cast<object *>(dictionary_new()));
    dictionary_appendatoms(d, sym("none"), 0, nullptr);
    _dictionary *inner = dictionary_new();
    atom rect[4] = {F(1.5), F(2.0), L(3), S("x")};
    dictionary_appendatoms(inner, sym("rect"), 4, rect);
    _dictionary *deeper = dictionary_new();
    // The special name is a key here and the value holds a colon and a backslash, so the reader
    // must not take the colon inside the quotes for the one between key and value.
    dictionary_appendsym(deeper, sym(";"), sym("a:b\\c"));
    dictionary_appenddictionary(inner, sym("deeper"), reinterpret_cast<object *>(deeper));
    dictionary_appenddictionary(d, sym("inner"), reinterpret_cast<object *>(inner));
    if (i % 3 == 0) {
        _atomarray *chain = atomarray_new(0, nullptr);
        // Each turn puts the chain so far into a new array and adds the turn's number behind it: [
        // [ ], 0 ], then [ [ [ ], 0 ], 1 ]. Around the empty array at the centre there are 40
        // others.
        for (int depth = 0; depth < 40; ++depth) {
            atom a = O(chain);
            _atomarray *outer = atomarray_new(1, &a);
            atomarray_flags(outer, ATOMARRAY_FLAG_OWNS);
            atom last = L(depth);
            atomarray_appendatom(outer, &last);
            chain = outer;
        }
        atom a = O(chain);
        dictionary_appendatom(d, sym("chain"), &a);
    }
    return O(d);
}

} // namespace

// Long arrays are written as their elements are one by one, however the
// elements nest and wherever their memory lies (made in order, made last
// to first, or parsed into one run), and the text reads back as what was
// written.
TEST(JsonWriter, LongArraysOfVariedTrees)
{
    for (bool backwards : {false, true}) {
        for (int count : {1, 7, 8, 9, 10, 17, 30, 100}) {
            SCOPED_TRACE(count);
            SCOPED_TRACE(backwards ? "made last to first" : "made in order");
            std::vector<atom> elements(static_cast<size_t>(count));
            for (int k = 0; k < count; ++k) {
                // Changes the order in which the elements are made, not their places: with 8
                // elements made backwards the first one made is number 7 and is stored at 7.
                const int i = backwards ? count - 1 - k : k;
                elements[static_cast<size_t>(i)] = varied_element(i);
            }
            _dictionary *d = dictionary_new();
            dictionary_appendatoms(d, sym("list"), count, elements.data());
            _atomarray *list = nullptr;
            object *found = nullptr;
            // The array still belongs to the dictionary, so it is not freed here.
            ASSERT_EQ(dictionary_getatomarray(d, sym("list"), &found), 0);
            list = reinterpret_cast<_atomarray *>(found);
            std::string expect = "{\n\t\"list\" : [ ";
            for (atom_long i = 0; i < list->count; ++i) {
                _jsonwriter *w = jsonwriter_new();
                // Each element gets a writer of its own, which starts without knowing where the
                // element will stand. Two is the level of an element in a list of the top
                // dictionary, so its lines are indented as in the full document.
                w->level = 2;
                ASSERT_EQ(jsonwriter_writeatom(w, list->atoms + i), 0);
                expect += (i ? ", " : "") + text_of(w);
                object_free(w);
            }
            expect += " ]\n}\n";
            const std::string written = write_dictionary(d);
            EXPECT_EQ(written, expect);
            // The tree built by the reader is written as well, which covers elements that were
            // parsed instead of made one at a time.
            _dictionary *back = read_dictionary(written);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(write_dictionary(back), written);
            object_free(back);
            object_free(d);
        }
    }
}
