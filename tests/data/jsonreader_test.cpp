// The JSON reader: values of every kind, the special strings, escapes and
// surrogates, numbers in and out of range, the error texts of every state,
// texts that end early, nesting limits, byte-order marks, line counting,
// and that a failed parse leaves nothing behind.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/jsonreader.h"
#include "data/jsonreader_internal.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/json_values.h"
#include "support/kernel_fixture.h"

namespace {

// Symbols are interned, so two calls with the same name give the same pointer. That is what lets
// the tests compare keys with plain EXPECT_EQ on addresses instead of comparing names.
symbol *sym(const char *s)
{
    return gensym(s);
}

// A reader that lives for one test.
class JsonReader : public ::testing::Test {
protected:
    void SetUp() override { r_ = jsonreader_new(); }
    // Freeing the reader also releases whatever a test left on its stack. PushAndPopFromOutside
    // ends with two entries still pushed and relies on this.
    void TearDown() override { object_free(r_); }

    // Parses the text (its own length); the result and the value.
    long parse(const std::string &text, atom *value)
    {
        // Keeps a copy because callers often pass a temporary, while error_text() needs the same
        // bytes after the parse to cut its excerpt from.
        text_ = text;
        // The size leaves out the terminating zero but counts zeros inside the text, so a test can
        // hand over a text with a zero byte in the middle.
        return jsonreader_parse_len(r_, text_.data(), static_cast<atom_long>(text_.size()), value);
    }
    // Describes the latest parse() only: the reader holds the position and the state, and text_
    // supplies the bytes for the excerpt. Parsing another text directly through r_ in between
    // would pair the wrong bytes with the position.
    std::string error_text()
    {
        char buf[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r_, text_.data(), buf);
        return buf;
    }
    // The first element of a one-element array text.
    atom element(const std::string &json)
    {
        // The value is wrapped in an array because the reader takes only an object or an array at
        // the top; a bare 1 or "s" is an error of its own. The added spaces also give a number a
        // character to end on.
        atom v;
        EXPECT_EQ(parse("[ " + json + " ]", &v), 0) << json;
        atom out;
        // If the parse gives no array, the caller gets A_NOTHING and its type check fails, rather
        // than reading an atom nobody set.
        out.type = A_NOTHING;
        out.value.integer = 0;
        if (v.type != A_OBJ)
            return out;
        auto *a = reinterpret_cast<_atomarray *>(v.value.obj);
        EXPECT_EQ(a->count, 1) << json;
        out = a->atoms[0];
        if (out.type == A_OBJ && atomisstring(&out)) {
            // Keep the text, drop the array.
            text_of_last_ = string_getptr(reinterpret_cast<_string *>(out.value.obj));
        }
        // The array owns its elements, so this frees a string element too. The atom returned then
        // still has type A_OBJ, but its pointer is dead: callers may look at the type, and must
        // take the text from text_of_last_.
        object_free(v.value.obj);
        return out;
    }
    std::string string_element(const std::string &json)
    {
        // Cleared first, so that an element that turns out not to be a string gives an empty text
        // and not the one left by the call before.
        text_of_last_.clear();
        atom a = element(json);
        EXPECT_EQ(a.type, A_OBJ) << json;
        return text_of_last_;
    }

    _jsonreader *r_ = nullptr;
    // The bytes of the last text given to parse(); they must stay unchanged until error_text() has
    // been called.
    std::string text_;
    // Filled by element() when the element is a string, and left alone otherwise, which is why
    // string_element() clears it before each use.
    std::string text_of_last_;
};

TEST_F(JsonReader, ObjectsAndArraysOfEveryValue)
{
    atom v;
    ASSERT_EQ(parse("{}", &v), 0);
    ASSERT_TRUE(atomisdictionary(&v));
    auto *d = reinterpret_cast<_dictionary *>(v.value.obj);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    // The reader hands out its dictionaries with the readonly mark set on the table; the nested
    // dictionary in the next test is checked for the mark on its order.
    EXPECT_NE(kiv_dict::table_of(d)->readonly, 0);
    object_free(d);

    ASSERT_EQ(parse("[]", &v), 0);
    ASSERT_TRUE(atomisatomarray(&v));
    EXPECT_EQ(reinterpret_cast<_atomarray *>(v.value.obj)->count, 0);
    object_free(v.value.obj);

    ASSERT_EQ(parse("[1, 2.5, \"x\", true, false, null]", &v), 0);
    auto *a = reinterpret_cast<_atomarray *>(v.value.obj);
    ASSERT_EQ(a->count, 6);
    // The flags must be exactly the owning one. With it, freeing the array below also releases the
    // string "x"; without it the string would leak.
    EXPECT_EQ(a->flags, ATOMARRAY_FLAG_OWNS);
    EXPECT_EQ(a->atoms[0].type, A_LONG);
    EXPECT_EQ(a->atoms[0].value.integer, 1);
    EXPECT_EQ(a->atoms[1].type, A_FLOAT);
    EXPECT_EQ(a->atoms[1].value.real, 2.5);
    EXPECT_TRUE(atomisstring(&a->atoms[2]));
    EXPECT_STREQ(string_getptr(reinterpret_cast<_string *>(a->atoms[2].value.obj)), "x");
    // There is no boolean atom: true becomes the long 1 and false the long 0, so after reading
    // they cannot be told from the numbers. null becomes A_NOTHING and still takes up a place,
    // which is why the count is 6.
    EXPECT_EQ(a->atoms[3].type, A_LONG);
    EXPECT_EQ(a->atoms[3].value.integer, 1);
    EXPECT_EQ(a->atoms[4].value.integer, 0);
    EXPECT_EQ(a->atoms[5].type, A_NOTHING);
    object_free(a);
}

TEST_F(JsonReader, NestedObjectsKeepKeyOrderAndLaterDuplicatesReplace)
{
    atom v;
    ASSERT_EQ(parse("{ \"z\" : 1, \"a\" : { \"in\" : [ {}, [] ] }, \"m\" : \"s\", \"z\" : 2 }", &v), 0);
    auto *d = reinterpret_cast<_dictionary *>(v.value.obj);
    // The repeated "z" keeps the place of its first appearance but takes the later value: the
    // order is z, a, m, the count is 3 and not 4, and z reads as 2.
    EXPECT_EQ(dictionary_getorderedkey(d, 0), sym("z"));
    EXPECT_EQ(dictionary_getorderedkey(d, 1), sym("a"));
    EXPECT_EQ(dictionary_getorderedkey(d, 2), sym("m"));
    EXPECT_EQ(dictionary_getentrycount(d), 3);
    atom_long z = 0;
    dictionary_getlong(d, sym("z"), &z);
    EXPECT_EQ(z, 2);
    object *inner = nullptr;
    // The inner dictionary stays the property of d and must not be freed here; the single
    // object_free(d) at the end releases both.
    ASSERT_EQ(dictionary_getdictionary(d, sym("a"), &inner), 0);
    EXPECT_NE(kiv_dict::order_of(reinterpret_cast<_dictionary *>(inner))->readonly, 0);
    EXPECT_EQ(r_->key, sym("z"));   // the last complete key
    object_free(d);
}

TEST_F(JsonReader, Numbers)
{
    // A point or an exponent makes a float, even when the value is whole (1. and 1.e3); anything
    // else is a long, and -0 is the long 0. Too large an exponent gives an infinity with its sign,
    // too small a one gives 0, and neither is an error. 1e-310 is below the normal range of a
    // double and must come through as a subnormal, not be flushed to 0.
    const struct {
        const char *text;
        short type;
        double value;
    } cases[] = {
        {"0", A_LONG, 0},        {"-0", A_LONG, 0},        {"12", A_LONG, 12},
        {"-7", A_LONG, -7},      {"1.", A_FLOAT, 1},       {"1.e3", A_FLOAT, 1000},
        {"2.5e-1", A_FLOAT, .25}, {"3E+2", A_FLOAT, 300},  {"0.125", A_FLOAT, .125},
        {"1e400", A_FLOAT, HUGE_VAL}, {"-1e400", A_FLOAT, -HUGE_VAL}, {"1e-400", A_FLOAT, 0},
        {"1e-310", A_FLOAT, 1e-310},
    };
    for (const auto &c : cases) {
        atom a = element(c.text);
        EXPECT_EQ(a.type, c.type) << c.text;
        if (c.type == A_LONG)
            EXPECT_EQ(a.value.integer, static_cast<atom_long>(c.value)) << c.text;
        else
            EXPECT_EQ(a.value.real, c.value) << c.text;
    }
    // Integers that do not fit are clamped to the nearest limit, not wrapped and not turned into
    // floats. These cases stand outside the table because its double column cannot hold LLONG_MAX
    // exactly; it would round up to 2 to the power 63.
    EXPECT_EQ(element("99999999999999999999").value.integer, LLONG_MAX);
    EXPECT_EQ(element("-99999999999999999999").value.integer, LLONG_MIN);
    // The largest value itself has to be read exactly, so a check for overflow must not trigger
    // one digit too early.
    EXPECT_EQ(element("9223372036854775807").value.integer, LLONG_MAX);

    // Each text has blanks around it, so the failure comes from the number and not from what
    // follows it. An exponent straight after a lone zero (0e5) is refused as well, although 1.e3
    // and 0.125 are read.
    for (const char *bad : {"01", "+1", "-", ".5", "0e5", "1e", "1e+", "--1"}) {
        atom v;
        EXPECT_EQ(parse(std::string("[ ") + bad + " ]", &v), -1) << bad;
        EXPECT_EQ(v.type, A_NOTHING) << bad;
    }
}

TEST_F(JsonReader, SpecialStrings)
{
    // A dollar sign with the single digit 3 becomes an A_DOLLAR atom that holds the number 3, not
    // a string.
    atom a = element("\"$3\"");
    EXPECT_EQ(a.type, A_DOLLAR);
    EXPECT_EQ(a.value.integer, 3);
    // With more after the digit the result is an A_DOLLSYM whose symbol leaves out the dollar
    // sign: "$3a" gives 3a. Two digits are not one case: "$10" is such a symbol too, while "$33"
    // further down stays a string.
    a = element("\"$3a\"");
    EXPECT_EQ(a.type, A_DOLLSYM);
    EXPECT_EQ(a.value.sym, sym("3a"));
    a = element("\"$10\"");
    EXPECT_EQ(a.type, A_DOLLSYM);
    EXPECT_EQ(a.value.sym, sym("10"));
    EXPECT_EQ(element("\";\"").type, A_SEMI);
    EXPECT_EQ(element("\",\"").type, A_COMMA);
    EXPECT_EQ(string_element("\"$33\""), "$33");
    EXPECT_EQ(string_element("\"$0\""), "$0");
    EXPECT_EQ(string_element("\"$\""), "$");
    EXPECT_EQ(string_element("\"\\u003b\""), ";");
    EXPECT_EQ(string_element("\"\\u0024\\u0033\""), "$3");

    // Keys are never special.
    atom v;
    // One text shows both sides: the key ";" is found under its plain symbol, while the value ";"
    // in the same entry becomes A_SEMI.
    ASSERT_EQ(parse("{ \";\" : \";\" }", &v), 0);
    atom got;
    ASSERT_EQ(dictionary_getatom(reinterpret_cast<_dictionary *>(v.value.obj), sym(";"), &got), 0);
    EXPECT_EQ(got.type, A_SEMI);
    object_free(v.value.obj);
}

TEST_F(JsonReader, EscapesAndSurrogates)
{
    EXPECT_EQ(string_element(R"("\" \\ \/ \b \f \n \r \t")"), "\" \\ / \b \f \n \r \t");
    EXPECT_EQ(string_element(R"("\u00e9")"), "\xC3\xA9");
    EXPECT_EQ(string_element(R"("\u20AC")"), "\xE2\x82\xAC");
    // A pair is joined into one code point before it is written as UTF-8: 0x10000 + (0xD83D -
    // 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600, which takes the four bytes F0 9F 98 80.
    EXPECT_EQ(string_element(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
    // A high surrogate without its partner becomes U+FFFD (EF BF BD), and the character after it
    // is kept. The expected literal is split before the b because b is a hex digit and would
    // otherwise be taken into the \xBD escape.
    EXPECT_EQ(string_element(R"("a\ud83db")"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(string_element(R"("\ude00")"), "\xEF\xBF\xBD");
    // The escape that follows an unpaired high surrogate is read in its own right: the result is
    // U+FFFD and then A, so the second escape must not be swallowed as a failed partner.
    EXPECT_EQ(string_element(R"("\ud83d\u0041")"), "\xEF\xBF\xBD" "A");
    // The first high surrogate is replaced, but the second must still be free to pair with the low
    // one after it.
    EXPECT_EQ(string_element(R"("\ud83d\ud83d\ude00")"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    // The string ends while a high surrogate still waits for its partner. The closing quote has to
    // write the replacement, and in the next case the \n escape has to do so before its own byte.
    EXPECT_EQ(string_element(R"("\ud83d")"), "\xEF\xBF\xBD");
    EXPECT_EQ(string_element(R"("\ud83d\n")"), "\xEF\xBF\xBD\n");
    // A raw form feed is dropped; other bytes, UTF-8 included, are kept.
    EXPECT_EQ(string_element("\"a\fb\x7f\xC3\xA9\""), "ab\x7f\xC3\xA9");
    // 0xA0 continuing a UTF-8 sequence is text.
    EXPECT_EQ(string_element("\"\xC3\xA0\""), "\xC3\xA0");
}

// Every failure gives its state's text, the line, the character count and
// the excerpt.
TEST_F(JsonReader, ErrorTexts)
{
    // The character count starts at 1 and includes the failing character, so {"a" 1 fails at its
    // sixth character with char=7. It starts again on each line, and \r\n, \n and \r each end one
    // line. In the excerpt, which ends with the failing character, a run of white space shows as
    // one blank. The text depends on what stands before the failure: a wrong bracket after a
    // number ([1}) is named itself, after a literal ([true}) the expected characters are listed.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"{\"a\" 1", "':' character expected after key: line=1, char=7, text='...{\"a\" 1'"},
        {"1", "parsing object, possible missing initial '{' character: line=1, char=2, text='...1'"},
        {"\"s\"", "parsing object, possible missing initial '{' character: line=1, char=2, text='...\"'"},
        {"[1}", "'}' character unexpected: line=1, char=4, text='...[1}'"},
        {"[true}", "',' or ']' character expected in array: line=1, char=7, text='...[true}'"},
        {"{\"a\":1]", "']' character unexpected: line=1, char=8, text='...{\"a\":1]'"},
        {"{\"a\":true]", "',' or '}' character expected after value for key 'a': line=1, char=11, "
                         "text='...{\"a\":true]'"},
        {"[\"a\tb\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"a '"},
        {"{\"a\tb\":1}", "parsing key, possible missing quote: line=1, char=5, text='...{\"a '"},
        {"[1,]", "value expected in array, possible extra comma or missing ']': line=1, char=5, "
                 "text='...[1,]'"},
        {"{\"a\":}", "value expected for key 'a': line=1, char=7, text='...{\"a\":}'"},
        {"{\"a\":1,}", "key expected, possible extra comma or missing '}': line=1, char=9, "
                       "text='...{\"a\":1,}'"},
        {"{,}", "parsing object: line=1, char=3, text='...{,'"},
        {"[,]", "parsing array: line=1, char=3, text='...[,'"},
        {"[\"\\x\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"\\x'"},
        {"[\"\\u12g4\"]", "parsing unicode escape: line=1, char=8, text='...[\"\\u12g'"},
        {"[tru ]", "parsing boolean: line=1, char=6, text='...[tru '"},
        {"[nul]", "parsing null: line=1, char=6, text='...[nul]'"},
        {"[-]", "syntax error in array: line=1, char=4, text='...[-]'"},
        {"[1x]", "syntax error in array: line=1, char=4, text='...[1x'"},
        {"{\"k\":1x}", "syntax error in value for key 'k': line=1, char=8, text='...{\"k\":1x'"},
        {"[1]]", "',' or ']' or '}' character expected: line=1, char=5, text='...[1]]'"},
        {"[1],", "',' or ']' or '}' character expected: line=1, char=5, text='...[1],'"},
        {"{}}", "',' or ']' or '}' character expected: line=1, char=4, text='...{}}'"},
        {"[1 \"", "',' or ']' character expected in array: line=1, char=5, text='...[1 \"'"},
        {"{\"a\" \"b\"", "':' character expected after key: line=1, char=7, text='...{\"a\" \"'"},
        {"{\n  \"a\" :\n\t\t 1 2", "',' or '}' character expected after value for key 'a': line=3, "
                                "char=7, text='...{ \"a\" : 1 2'"},
        {"[1,\r\n2,\r3 x", "',' or ']' character expected in array: line=3, char=4, "
                           "text='...[1, 2, 3 x'"},
    };
    for (const auto &c : cases) {
        atom v;
        // All cases run on one reader, so every parse has to reset the line, the count and the
        // state. The atom is not set beforehand, so a failed parse must write A_NOTHING into it
        // itself.
        EXPECT_EQ(parse(c.text, &v), -1) << c.text;
        EXPECT_EQ(v.type, A_NOTHING) << c.text;
        EXPECT_EQ(error_text(), c.error) << c.text;
    }
    atom v;
    // A good parse wipes out the error of the failed one before it.
    ASSERT_EQ(parse("{}", &v), 0);
    EXPECT_EQ(error_text(), "error: none");
    object_free(v.value.obj);
}

TEST_F(JsonReader, TheExcerptReachesSixtyFourBytesBack)
{
    // The x is character 103 (two for the bracket and blank, then 100 digits), hence char=104. The
    // excerpt holds the 64 bytes before the failing one and the failing one itself, 65 in all, so
    // the opening bracket no longer shows.
    std::string text = "[ " + std::string(100, '1') + "x ]";
    atom v;
    ASSERT_EQ(parse(text, &v), -1);
    EXPECT_EQ(error_text(), "syntax error in array: line=1, char=104, text='..." +
                                std::string(64, '1') + "x'");
}

TEST_F(JsonReader, TextsThatEndEarly)
{
    // Empty and white text: no value, no error.
    for (const char *blank : {"", "   ", " \t\r\n ", "\x01\x02"}) {
        atom v;
        // Set to something else first, to show that the parse writes A_NOTHING. A result of 0
        // therefore does not promise an object: a caller has to look at the type before it uses or
        // frees the value.
        v.type = A_LONG;
        EXPECT_EQ(parse(blank, &v), 0) << blank;
        EXPECT_EQ(v.type, A_NOTHING);
    }
    // The end of the text is not counted as a character: {"a":1 has six, so char=7. A number right
    // at the end is reported as an unfinished number, because nothing has followed to close it,
    // whereas true at the end is complete and the error is the missing comma or brace.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"{\"a\":1", "parsing number: line=1, char=7, text='...{\"a\":1'"},
        {"{\"a\":true", "',' or '}' character expected after value for key 'a': line=1, char=10, "
                        "text='...{\"a\":true'"},
        {"[{}", "',' or ']' character expected in array: line=1, char=4, text='...[{}'"},
        {"[\"ab", "parsing string, possible missing quote: line=1, char=5, text='...[\"ab'"},
        {"{", "parsing object: line=1, char=2, text='...{'"},
        {"{\"a\":", "value expected for key 'a': line=1, char=6, text='...{\"a\":'"},
        {"[tr", "parsing boolean: line=1, char=4, text='...[tr'"},
    };
    for (const auto &c : cases) {
        atom v;
        EXPECT_EQ(parse(c.text, &v), -1) << c.text;
        EXPECT_EQ(v.type, A_NOTHING) << c.text;
        EXPECT_EQ(error_text(), c.error) << c.text;
    }
    // A zero byte ends the text; a last zero byte of the length is no text.
    atom v;
    // sizeof gives 16 here: seven bytes of JSON, the zero, "garbage" and the terminator. Reading
    // stops at the zero at index 7, so the rest is never judged as stray text.
    const char with_zero[] = "{\"a\":1}\0garbage";
    ASSERT_EQ(jsonreader_parse_len(r_, with_zero, sizeof with_zero, &v), 0);
    object_free(v.value.obj);
    // Here sizeof is 3 for a text of two characters, as when a caller counts the terminator in;
    // the extra zero must not be an error.
    const char trailing[] = "{}";
    ASSERT_EQ(jsonreader_parse_len(r_, trailing, sizeof trailing, &v), 0);
    object_free(v.value.obj);
}

TEST_F(JsonReader, NestingDeeperThanOneThousandLevelsIsRefused)
{
    atom v;
    // Exactly 1000 open arrays is the deepest text accepted; the next one, with 1001, has to fail.
    std::string ok(1000, '[');
    ok += std::string(1000, ']');
    ASSERT_EQ(parse(ok, &v), 0);
    object_free(v.value.obj);

    std::string deep(1001, '[');
    deep += std::string(1001, ']');
    // The failure comes at the 1001st bracket, so char=1002, and the excerpt is 64 brackets back
    // plus the failing one. The 1000 arrays already opened have to be released, and the value is
    // A_NOTHING.
    EXPECT_EQ(parse(deep, &v), -1);
    EXPECT_EQ(v.type, A_NOTHING);
    const std::string e = error_text();
    EXPECT_EQ(e, "nesting deeper than 1000 levels: line=1, char=1002, text='..." +
                     std::string(65, '[') + "'");
    // Objects count as levels too.
    std::string objects;
    for (int i = 0; i < 1001; ++i)
        objects += "{\"k\":";
    EXPECT_EQ(parse(objects + "1" + std::string(1001, '}'), &v), -1);
}

TEST_F(JsonReader, AByteOrderMarkIsSkippedAndNotCounted)
{
    atom v;
    ASSERT_EQ(parse("\xEF\xBB\xBF{ \"a\" : 1 }", &v), 0);
    object_free(v.value.obj);
    // The same error and the same char=7 as for this text without the mark in ErrorTexts; the
    // three bytes appear neither in the count nor in the excerpt.
    ASSERT_EQ(parse("\xEF\xBB\xBF{\"a\" 1", &v), -1);
    EXPECT_EQ(error_text(), "':' character expected after key: line=1, char=7, text='...{\"a\" 1'");
    // Only at the start.
    ASSERT_EQ(parse("{\"a\":\xEF\xBB\xBF 1}", &v), -1);
}

TEST_F(JsonReader, NonBreakingSpaceOutsideAStringIsWhite)
{
    atom v;
    // 0xA0 as a single byte counts as white space between tokens, even right after a number. The
    // literal is split before the 1 because that digit would otherwise be read as part of the \xA0
    // escape.
    ASSERT_EQ(parse("{\xA0\"a\"\xA0:\xA0" "1\xA0}", &v), 0);
    object_free(v.value.obj);
    // Inside a string it is text, as the writer wrote it: alone, after
    // other bytes, as a key and where it would continue a sequence.
    EXPECT_EQ(string_element("\"a\xA0\""), "a\xA0");
    EXPECT_EQ(string_element("\"\xA0\""), "\xA0");
    EXPECT_EQ(string_element("\"\xA0\xA0 \xA0\""), "\xA0\xA0 \xA0");
    EXPECT_EQ(string_element("\"\xC2\xA0\""), "\xC2\xA0");
    ASSERT_EQ(parse("{ \"k\xA0\" : 1 }", &v), 0);
    atom_long n = 0;
    // The byte is part of the key's name, so the entry is found under a symbol that holds the same
    // byte; a key with it stripped would be a different symbol.
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<_dictionary *>(v.value.obj), sym("k\xA0"), &n), 0);
    EXPECT_EQ(n, 1);
    object_free(v.value.obj);
}

TEST_F(JsonReader, ControlBytesAreIgnoredWhereverTheyStand)
{
    atom v;
    // The bytes stand between tokens, right after a number and even inside the key. The key must
    // come out as plain "a", or the lookup below would not find it.
    ASSERT_EQ(parse("{\x01\"a\x02\"\x03:\x04[1\x05,\x06\x07 2]\x08}", &v), 0);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<_dictionary *>(v.value.obj), sym("a"), &n, &av), 0);
    EXPECT_EQ(n, 2);
    object_free(v.value.obj);
}

TEST_F(JsonReader, ParseNeedsItsArgumentsAndIsAMessage)
{
    atom v;
    // A missing text, a missing reader and a missing place for the value each give -1 like any
    // failed parse.
    EXPECT_EQ(jsonreader_parse(r_, nullptr, &v), -1);
    EXPECT_EQ(jsonreader_parse(nullptr, "{}", &v), -1);
    EXPECT_EQ(jsonreader_parse(r_, "{}", nullptr), -1);
    // Sent as a message, the method's result comes back in the pointer that object_method returns,
    // so it is cast to a number before the comparison.
    EXPECT_EQ(reinterpret_cast<long>(object_method(r_, sym("parse"), "{\"a\":[1]}", &v)), 0);
    ASSERT_TRUE(atomisdictionary(&v));
    object_free(v.value.obj);
    char buf[JSONREADER_ERRORSTRING_SIZE];
    // With no error there is no excerpt to cut, so an empty text will do here. After a failed
    // parse the text given must be the one that was parsed.
    object_method(r_, sym("errorstring"), "", buf);
    EXPECT_STREQ(buf, "error: none");
    // The state left by a complete parse is the one that takes no further value, so its text is
    // the same one that [1]] and {}} give as an error.
    jsonreader_statestring(r_, buf);
    EXPECT_STREQ(buf, "',' or ']' or '}' character expected");
}

TEST_F(JsonReader, StackEntries)
{
    _jsonreader_stack_entry *e = jsonreader_stack_entry_new(r_, JSONREADER_MODE_ARRAY);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->capacity, 4);
    std::vector<atom> atoms(9);
    for (int i = 0; i < 9; ++i)
        atom_setlong(&atoms[i], i);
    // Nine atoms do not fit in the four places the entry starts with. The capacity goes to 16,
    // which is 4 doubled twice, the first such size that holds nine.
    EXPECT_EQ(jsonreader_stack_entry_appendatoms(e, 9, atoms.data()), 0);
    EXPECT_EQ(e->count, 9);
    EXPECT_EQ(e->capacity, 16);
    EXPECT_EQ(e->atoms[8].value.integer, 8);
    object_free(e);

    // A failed parse's entries free what they hold.
    atom v;
    // This parse is meant to fail, as the text ends inside the array; it leaves the reader in its
    // failed state before the entry is made.
    parse("[", &v);
    e = jsonreader_stack_entry_new(r_, JSONREADER_MODE_ARRAY);
    atom s;
    atom_setobj(&s, string_new("held"));
    // From here the string belongs to the entry: the test never frees it itself, so freeing the
    // entry has to.
    jsonreader_stack_entry_appendatoms(e, 1, &s);
    object_free(e);   // LeakSanitizer would see the string otherwise
}

TEST_F(JsonReader, PushAndPopFromOutside)
{
    atom v;
    ASSERT_EQ(parse("[", &v), -1);   // leaves an empty stack behind
    // The done entry goes in first, as the bottom of the stack, because popping an entry hands its
    // finished value to the entry below.
    EXPECT_EQ(jsonreader_push(r_, JSONREADER_MODE_DONE), 0);
    EXPECT_EQ(jsonreader_push(r_, JSONREADER_MODE_ARRAY), 0);
    // A pop that names the wrong mode is refused and leaves the entry where it was, as the
    // matching pop that follows still succeeds.
    EXPECT_EQ(jsonreader_pop(r_, JSONREADER_MODE_DICTIONARY), -1);
    EXPECT_EQ(jsonreader_pop(r_, JSONREADER_MODE_ARRAY), 0);
    // The done entry now holds the array; the next parse frees it.
    ASSERT_EQ(parse("{}", &v), 0);
    object_free(v.value.obj);
    // And so does freeing the reader (LeakSanitizer would see it).
    EXPECT_EQ(jsonreader_push(r_, JSONREADER_MODE_DONE), 0);
    EXPECT_EQ(jsonreader_push(r_, JSONREADER_MODE_DICTIONARY), 0);
}

// A text without control bytes is read by a direct path; a text it
// declines, by the automaton from the start. A control byte at the end,
// which the automaton ignores, makes the direct path decline: read both
// ways, each text must give the same value and leave the same record (the
// extra byte counts once more in the position and the character count).
TEST_F(JsonReader, TheDirectPathReadsAsTheAutomatonDoes)
{
    std::vector<std::string> texts = {
        "{}", "[]", "{ }", "[ ]", "[{}]", "[[],[[]]]", "{\"a\":{}}", "{\"a\":1,\"b\":{}}",
        "{\"a\":true}", "{\"a\":\"x\"}", "[1.5e3]", "[false, null, true]",
        "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{\n\"a\" : 1 }", "\n\r\n{\"a\":1}\r", "[1,\r\n2,\r3]\n",
        "{} \n\t ", " \t[\t1 , 2 ]",
        // The writer's layout.
        "{\n\t\"patcher\" : \t{\n\t\t\"rect\" : [ 59.0, 106.0, 1212.0, 764.0 ],\n\t\t\"boxes\" : [ "
        "\t\t{\n\t\t\t\t\"box\" : \t\t\t\t{\n\t\t\t\t\t\"id\" : \"obj-1\",\n\t\t\t\t\t\"text\" : "
        "\"metro 100 @active 1\"\n\t\t\t\t}\n\n\t\t\t}\n ],\n\t\t\"lines\" : [  ]\n\t}\n\n}\n",
        // Numbers.
        "[0,-0,12,-7,1.,1.e3,2.5e-1,3E+2,0.125,1e400,-1e400,1e-400,1e-310,0.1,1212.0,-0.0]",
        "[99999999999999999999,-99999999999999999999,9223372036854775807,-9223372036854775808]",
        "[123456789012345678901234567890.5, 1" + std::string(400, '0') + ".0, 0." +
            std::string(400, '0') + "1]",
        "{\"n\":-12.5e+7}", "[0.5e3]", "[1E5]",
        "[0.1, 0.35, 123456.789, 9007199254740993.0, 9007199254740991.0, 0.30000000000000004, "
        "1.7976931348623157, 0.1234567890123456789012, 12345678901234567.5, 0.0000000000000000001, "
        "0.00000000000000000000001, 999999999999999999, 1000000000000000000, -999999999999999999.0, "
        "4.9406564584124654, 2.2250738585072014, 0.000001, 100000000000000000.0]",
        // Special strings and escapes.
        R"([";", ",", "$3", "$3a", "$10", "$33", "$0", "$", "\u003b", "\u0024\u0033", "$3\n", "$3\t"])",
        R"(["\" \\ \/ \b \f \n \r \t", "\u00e9", "\u20AC", "\ud83d\ude00", "a\ud83db"])",
        R"(["\ude00", "\ud83d\u0041", "\ud83d\ud83d\ude00", "\ud83d", "\ud83d\n", "x\u0000y"])",
        R"(["\ud83dz", "\u00E9\u00e9", "\\u0041", "\\", "a\\"])",
        R"({"\u00e9":1, "a\nb":2, "\u0000z":3, "":4, "\ud83d\ude00":5})",
        R"({"k":"\u003b"})", R"({"k":"last\u0041"})",
        "[\"\xA0\", \"\xC3\xA9\xA0\", \"\xF0\x9F\x98\x80\", \"\x7f\"]", "{\"k\xA0\":\"\xA0\"}",
        // Keys: repeated, replaced, long, and "---" names.
        "{\"z\":1,\"a\":{\"in\":[{},[]]},\"m\":\"s\",\"z\":2}",
        "[{\"id\":1,\"id\":2},{\"id\":3}]",
        "{\"" + std::string(64, 'k') + "\":1,\"" + std::string(65, 'k') + "\":2,\"" +
            std::string(64, 'k') + "\":3}",
        "{\"---a\":1,\"---a\":2,\"--\":3}",
        // Texts the direct path gives up on part way (all fail).
        "[{\"a\":[1,2,{\"b\":\"c\"}]}, x]", "{\"a\":[1,{\"b\":{}}", "[\"\\x\"]", "[1,]",
        "[01]", "[0e5]", "[-]", "[1e]", "{\"a\" 1}", "[tru]", "{\"a\":1}}", "[\"a\tb\"]",
        "[\"\\ud83", std::string("[1]\0[2]", 7), "1", "\"s\"", "", "   ",
    };
    // Strings ending at every offset of a word, and keys of every short length.
    for (int n = 0; n < 20; ++n) {
        // The first string ends plainly after n letters and the second meets an escape after n
        // letters, so both ways of leaving a run of plain bytes are tried at every offset from 0
        // to 19.
        texts.push_back("[\"" + std::string(n, 'a') + "\"," + "\"" + std::string(n, 'b') + "\\n\"]");
        texts.push_back("{\"" + std::string(n, 'k') + "\":" + std::to_string(n) + "}");
    }
    // More keys than the reader's cache holds.
    std::string many = "{";
    // Gives 3000 different keys, k0 to k2999, each with its own number as the value, so a key
    // mixed up with another would show in the result.
    for (int i = 0; i < 3000; ++i)
        many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    texts.push_back(many + "}");
    // Nesting at the limit.
    texts.push_back(std::string(1000, '[') + std::string(1000, ']'));
    std::string objects;
    for (int i = 0; i < 999; ++i)
        objects += "{\"k\":";
    // One outer array, 999 objects and the innermost array make 1001 levels, one more than the
    // 1000 accepted above, with both kinds of nesting in the count. The two ways have to agree on
    // this outcome too.
    texts.push_back("[" + objects + "[]" + std::string(999, '}') + "]");

    symbol *before = sym("key before");
    for (const std::string &text : texts)
        EXPECT_EQ(kivtest::describe_read(r_, text, before),
                  kivtest::describe_read(r_, text + "\x01", before, 1))
            << text;
}

// A "---" key takes the message context of the moment, read after read,
// though the reader finds other keys it met before without interning them
// again.
TEST_F(JsonReader, ContextKeysFollowTheContextOfEachRead)
{
    // The context is global to the process, so the number and the switch are saved here and put
    // back at the end; otherwise the keys of later tests would depend on this one.
    const long number = utils_getcontextnumber();
    const short in_use = utils_usecontext(0);
    // With a context in use the three dashes are replaced by its number, padded to three digits:
    // 12 gives 012jsonkey and 7 gives 007jsonkey. Without one the name stays as written, whatever
    // the number. Going on, on again with another number, off and on catches a reader that
    // remembers the first result.
    const struct {
        bool context;
        long number;
        const char *key;
    } cases[] = {
        {false, 0, "---jsonkey"}, {true, 12, "012jsonkey"}, {true, 7, "007jsonkey"},
        {false, 7, "---jsonkey"}, {true, 345, "345jsonkey"},
    };
    for (const auto &c : cases) {
        utils_setcontext(nullptr, c.number);
        utils_usecontext(c.context);
        atom v;
        ASSERT_EQ(parse("{ \"---jsonkey\" : 1, \"plain\" : 2 }", &v), 0);
        auto *d = reinterpret_cast<_dictionary *>(v.value.obj);
        EXPECT_STREQ(dictionary_getorderedkey(d, 0)->name, c.key) << c.number;
        // The plain key must be the same symbol on every read, whether the reader looked it up
        // again or remembered it.
        EXPECT_EQ(dictionary_getorderedkey(d, 1), sym("plain"));
        object_free(d);
    }
    utils_setcontext(nullptr, number);
    utils_usecontext(in_use);
}

// A patcher's cords read with their objects set aside (as text, made again
// when their turn comes) give back, element by element, what a plain read
// gives, with the same record and the same errors; only the objects of the
// top patcher's "lines" are set aside, and none when the automaton reads
// the text or the array comes twice.
TEST_F(JsonReader, ObjectsSetAsideComeBackAsAPlainReadMakesThem)
{
    const std::string writer_layout =
        "{\n\t\"patcher\" : \t{\n\t\t\"boxes\" : [ \t\t{\n\t\t\t\t\"box\" : \t\t\t\t{\n"
        "\t\t\t\t\t\"id\" : \"obj-1\",\n\t\t\t\t\t\"text\" : \"+ 0\"\n\t\t\t\t}\n\n\t\t\t}\n ],\n"
        "\t\t\"lines\" : [ \t\t{\n\t\t\t\t\"patchline\" : \t\t\t\t{\n"
        "\t\t\t\t\t\"destination\" : [ \"obj-2\", 1 ],\n\t\t\t\t\t\"hidden\" : 1,\n"
        "\t\t\t\t\t\"midpoints\" : [ 10.5, 20.0, 30.25, -4.0 ],\n"
        "\t\t\t\t\t\"order\" : 2,\n\t\t\t\t\t\"source\" : [ \"obj-1\", 0 ]\n\t\t\t\t}\n\n\t\t\t}\n"
        ", \t\t{\n\t\t\t\t\"patchline\" : \t\t\t\t{\n\t\t\t\t\t\"color\" : [ 0.1, 0.2, 0.3, 1.0 ],\n"
        "\t\t\t\t\t\"destination\" : [ \"obj-9\", 0 ],\n\t\t\t\t\t\"disabled\" : 1,\n"
        "\t\t\t\t\t\"source\" : [ \"obj-1\", 0 ]\n\t\t\t\t}\n\n\t\t\t}\n ]\n\t}\n\n}\n";
    // set_aside is the number of elements kept as text, not the length of the array. Of the
    // strays, only the four objects count; numbers, strings, null, true and the inner array are
    // made at once. An object with "---" in a key or in a string value is made at once as well.
    // Where the whole text is read again or the read fails, the count is 0, even if some elements
    // had been set aside by then.
    const struct {
        const char *what;
        std::string text;
        atom_long set_aside;
    } cases[] = {
        {"the writer's layout: hidden, disabled, midpoints, order, colour", writer_layout, 2},
        {"blanks, quotes and escapes inside strings stay",
         R"({"patcher": {"lines": [ {"patchline": {"source": [ "a b\t c", 0 ],
             "destination": ["x\" } \\", 1], "text": "\u00e9 \\\" ,", "e": "", "s": ";"}} ]}})", 1},
        {"strays among the cords stay in their places",
         R"({"patcher": {"lines": [ 1, {"patchline": {}}, "s", null, [ {"a": 1} ], {}, 2.5,
             true, {"patchline": [1, 2]}, {"x": {"y": {"z": [ {}, [] ]}}} ]}})", 4},
        {"a \"---\" name keeps its element in place",
         R"({"patcher": {"lines": [ {"patchline": {"---x": 1}}, {"patchline": {"x": "---"}},
             {"patchline": {"source": ["obj-1", 0]}} ]}})", 1},
        {"only the top patcher's lines",
         R"({"lines": [{"a": 1}], "patcher": {"boxes": [ {"box": {"patcher": {"lines": [{"b": 2}]}}} ],
             "x": {"lines": [{"c": 3}]}, "lines": [ {"d": 4} ], "after": [{"e": 5}]}})", 1},
        {"lines neither an array nor there",
         R"({"patcher": {"lines": {"patchline": {"source": ["obj-1", 0]}}}})", 0},
        {"empty lines", R"({"patcher": {"lines": [ ], "boxes": []}})", 0},
        {"no patcher object", R"({"patcher": [ {"lines": [ {"a": 1} ]} ]})", 0},
        {"a string where the patcher goes",
         R"({"patcher": "obj-1", "text": {"lines": [ {"a": 1} ]}})", 0},
        {"an array at the top", R"([ {"patcher": {"lines": [ {"a": 1} ]}} ])", 0},
        {"lines twice: read whole",
         R"({"patcher": {"lines": [ {"a": 1} ], "lines": [ {"b": 2}, null ]}})", 0},
        {"patcher twice: read whole",
         R"({"patcher": {"lines": [ {"a": 1} ]}, "patcher": {"lines": [ {"b": 2} ]}})", 0},
        {"a control byte: the automaton reads it whole",
         "{\"patcher\": {\"lines\": [ {\"a\": 1} ]}, \"z\": \"\x02\"}", 0},
        {"an error after the cords",
         R"({"patcher": {"lines": [ {"a": 1}, {"b": 2} ]}, "z": [1,]})", 0},
        {"an error inside a cord", R"({"patcher": {"lines": [ {"a": 1}, {"b": 2,} ]}})", 0},
        {"a text that ends inside the cords", R"({"patcher": {"lines": [ {"a": 1}, {"b")", 0},
    };
    symbol *before = sym("key before");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no count can have, so a helper that did not write it would fail the
        // check, also in the cases that expect 0.
        atom_long set_aside = -1;
        EXPECT_EQ(kivtest::describe_setaside_read(r_, c.text, before, sym("patcher"),
                                                  sym("lines"), &set_aside),
                  kivtest::describe_read(r_, c.text, before));
        EXPECT_EQ(set_aside, c.set_aside);
    }
}

// An element is made again as often as asked until it is forgotten, and
// nothing is made where none was set aside.
TEST_F(JsonReader, TakingASetAsideElementLeavesItThere)
{
    // The null is element 0 and the cord element 1. Elements are asked for by their place in the
    // array, not by their rank among those set aside, so the only one kept here is taken with
    // index 1.
    const std::string text = R"({"patcher": {"lines": [ null, {"patchline": {"n": [1, 2.5]}} ]}})";
    _jsonreader_aside *aside = jsonreader_aside_new();
    ASSERT_NE(aside, nullptr);
    atom v;
    ASSERT_EQ(jsonreader_parse_setaside(r_, text.data(), static_cast<atom_long>(text.size()), &v,
                                        sym("patcher"), sym("lines"), aside),
              0);
    // The value is freed before anything is taken: an element set aside does not depend on the
    // dictionary it was left out of.
    object_free(v.value.obj);
    ASSERT_EQ(jsonreader_aside_count(aside), 1);
    std::string made[2];
    for (std::string &m : made) {
        atom e;
        ASSERT_EQ(jsonreader_aside_take(aside, 1, &e), 0);
        m = kivtest::describe_value(e);
        object_free(e.value.obj);
    }
    // ro marks a readonly dictionary, L1 is the long 1, and F0x1.4p+1 is a float in hex: 1.25
    // times 2, that is 2.5. The element comes back as readonly as a plain read would have made it.
    EXPECT_EQ(made[0], "{ro patchline:{ro n:[L1 F0x1.4p+1 ] } }");
    EXPECT_EQ(made[1], made[0]);
    for (atom_long index : {atom_long{0}, atom_long{2}, atom_long{-1}}) {
        atom e;
        // Set to a long first, to show that a refused take writes A_NOTHING. The three indexes are
        // the null that was made at once, one past the end, and a negative one.
        atom_setlong(&e, 7);
        EXPECT_NE(jsonreader_aside_take(aside, index, &e), 0) << index;
        EXPECT_EQ(e.type, A_NOTHING) << index;
    }
    // Forgetting from an index on leaves what comes before it.
    const std::string three = R"({"patcher": {"lines": [ {"a": 0}, {"b": 1}, {"c": 2} ]}})";
    // The store is used again without being emptied: a new read replaces what it held.
    ASSERT_EQ(jsonreader_parse_setaside(r_, three.data(), static_cast<atom_long>(three.size()),
                                        &v, sym("patcher"), sym("lines"), aside),
              0);
    object_free(v.value.obj);
    // Drops elements 1 and 2 and keeps element 0, so the count goes from 3 to 1.
    jsonreader_aside_forget(aside, 1);
    EXPECT_EQ(jsonreader_aside_count(aside), 1);
    for (atom_long index : {atom_long{1}, atom_long{2}}) {
        atom e;
        EXPECT_NE(jsonreader_aside_take(aside, index, &e), 0) << index;
    }
    atom first;
    ASSERT_EQ(jsonreader_aside_take(aside, 0, &first), 0);
    EXPECT_EQ(kivtest::describe_value(first), "{ro a:L0 }");
    object_free(first.value.obj);
    // A failed read leaves nothing set aside from an earlier one.
    const std::string cut = R"({"patcher": {"lines": [ {} ])";
    EXPECT_NE(jsonreader_parse_setaside(r_, cut.data(), static_cast<atom_long>(cut.size()), &v,
                                        sym("patcher"), sym("lines"), aside),
              0);
    EXPECT_EQ(jsonreader_aside_count(aside), 0);
    jsonreader_aside_free(aside);
}

// A patcher's boxes and cords set aside in one read come back as a plain
// read makes them, with the same record and the same error at the same
// place; nested patchers inside a box stay in its text.
TEST_F(JsonReader, BoxesAndCordsSetAsideTogetherComeBackAsAPlainReadMakesThem)
{
    // boxes and lines are the expected counts for the two stores, and they are independent: if
    // "boxes" is a string or an object, the cords are still set aside. When an array comes twice
    // or the read fails, both stores end empty, not just the one concerned. The inner patcher's
    // box and cord are part of the outer box's text, so that case counts 2 and 1, not 3 and 2.
    const struct {
        const char *what;
        std::string text;
        atom_long boxes, lines;
    } cases[] = {
        {"both arrays",
         R"({"patcher": {"boxes": [ {"box": {"id": "obj-1", "text": "+ 0"}}, 7,
             {"box": {"id": "obj-2", "text": "a \"b\" c"}} ],
             "lines": [ {"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 1]}} ]}})",
         2, 1},
        {"cords before boxes",
         R"({"patcher": {"lines": [ {"a": 1}, {"b": 2} ], "x": 3, "boxes": [ {"c": 3} ]}})", 1, 2},
        {"a box holding a patcher of its own",
         R"({"patcher": {"boxes": [ {"box": {"id": "obj-1", "patcher": {
             "boxes": [ {"box": {"id": "obj-1", "text": "inner"}} ],
             "lines": [ {"patchline": {"source": ["obj-1", 0]}} ]}}},
             {"box": {"id": "obj-2"}} ],
             "lines": [ {"patchline": {"source": ["obj-2", 0]}} ]}})",
         2, 1},
        {"boxes an object", R"({"patcher": {"boxes": {"box": {"id": "obj-1"}},
             "lines": [ {"a": 1} ]}})", 0, 1},
        {"boxes a string", R"({"patcher": {"boxes": "obj-1", "lines": [ {"a": 1} ]}})", 0, 1},
        {"boxes in an array in the patcher",
         R"({"patcher": {"x": [ {"boxes": [ {"a": 1} ]} ], "lines": [ {"b": 2} ]}})", 0, 1},
        {"boxes twice: read whole",
         R"({"patcher": {"boxes": [ {"a": 1} ], "lines": [ {"b": 2} ], "boxes": [ {"c": 3} ]}})",
         0, 0},
        {"an error inside a box",
         R"({"patcher": {"boxes": [ {"box": {"id": "obj-1"}}, {"box": {"id": "obj-2",}} ],
             "lines": [ {"a": 1} ]}})", 0, 0},
        {"an error inside a box after the cords",
         R"({"patcher": {"lines": [ {"a": 1} ], "boxes": [ {"box": {"id": "obj-1"}},
             {"box": {"id" "obj-2"}} ]}})", 0, 0},
        {"a text that ends inside a box",
         R"({"patcher": {"boxes": [ {"box": {"id": "obj-1"}}, {"box": {"id": "ob)", 0, 0},
        {"a text that ends between boxes",
         R"({"patcher": {"boxes": [ {"box": {"id": "obj-1"}}, )", 0, 0},
    };
    symbol *before = sym("key before");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<atom_long> set_aside;
        EXPECT_EQ(kivtest::describe_setaside_reads(r_, c.text, before, sym("patcher"),
                                                   {sym("boxes"), sym("lines")}, &set_aside),
                  kivtest::describe_read(r_, c.text, before));
        EXPECT_EQ(set_aside, (std::vector<atom_long>{c.boxes, c.lines}));
        // The error text a loader posts is the plain read's.
        atom v;
        // Going through parse() puts the text into text_; the read below uses those same bytes, so
        // error_text() is right for both reads.
        const bool failed = parse(c.text, &v) != 0;
        const std::string plain = error_text();
        if (!failed)
            object_free(v.value.obj);
        _jsonreader_aside *boxes = jsonreader_aside_new(), *lines = jsonreader_aside_new();
        // Keys and stores belong together by position: what is found under keys[0] goes into
        // stores[0].
        symbol *const keys[] = {sym("boxes"), sym("lines")};
        _jsonreader_aside *const stores[] = {boxes, lines};
        EXPECT_EQ(jsonreader_parse_setaside_arrays(r_, text_.data(),
                                                   static_cast<atom_long>(text_.size()), &v,
                                                   sym("patcher"), 2, keys, stores) != 0,
                  failed);
        EXPECT_EQ(error_text(), plain);
        // The value exists only when the read succeeded; after a failure it is A_NOTHING and there
        // is nothing to free.
        if (!failed)
            object_free(v.value.obj);
        jsonreader_aside_free(boxes);
        jsonreader_aside_free(lines);
    }
    // A key or a store named twice sets aside only once.
    const std::string text = R"({"patcher": {"boxes": [ {"a": 1} ], "lines": [ {"b": 2} ]}})";
    // The first mention of a key gets the elements and a later one gets none: boxes, boxes gives 1
    // and 0. The counts follow the order of the keys asked for, not the order of the arrays in the
    // text.
    const struct {
        std::vector<symbol *> keys;
        std::vector<atom_long> set_aside;
    } twice[] = {
        {{sym("boxes"), sym("boxes")}, {1, 0}},
        {{sym("lines"), sym("boxes"), sym("lines")}, {1, 1, 0}},
    };
    for (const auto &c : twice) {
        std::vector<atom_long> set_aside;
        EXPECT_EQ(kivtest::describe_setaside_reads(r_, text, before, sym("patcher"), c.keys,
                                                   &set_aside),
                  kivtest::describe_read(r_, text, before));
        EXPECT_EQ(set_aside, c.set_aside);
    }
}

// Elements set aside past one block of text, and one longer than a block,
// are made again the same whether they are taken from first to last (each
// forgotten with those before it, as boxes are) or from last to first (each
// forgotten with those after it, as cords are); a forgotten one is gone.
TEST_F(JsonReader, ManySetAsideElementsAreTakenFromEitherEnd)
{
    std::string text = R"({"patcher": {"boxes": [ )";
    constexpr atom_long kElements = 3000;
    constexpr atom_long kLong = 1234;
    for (atom_long i = 0; i < kElements; ++i) {
        // Puts a plain 5 before every 97th element, 30 in all, so the array has 3030 places for
        // 3000 boxes. From the first stray on, a box's index is no longer its number: box 97
        // stands at index 98.
        if (i)
            text += i % 97 == 0 ? ", 5, " : ", ";
        // Length and letter change from one box to the next, so text taken from a neighbour would
        // not match. Box 1234 carries 307200 letters, to be longer than a block.
        const std::string word =
            i == kLong ? std::string(300 * 1024, 'x') : std::string(150 + i % 50, 'a' + i % 26);
        text += R"({"box": {"id": "obj-)" + std::to_string(i) + R"(", "text": ")" + word +
                R"(", "n": [ )" + std::to_string(i) + ", 0.5 ]}}";
    }
    text += " ]}}";
    atom plain;
    ASSERT_EQ(parse(text, &plain), 0);
    atom *below = kivtest::entry_value(plain, sym("patcher"));
    ASSERT_NE(below, nullptr);
    atom *array = kivtest::entry_value(*below, sym("boxes"));
    ASSERT_TRUE(array && atomisatomarray(array));
    auto *elements = reinterpret_cast<_atomarray *>(array->value.obj);
    std::vector<std::string> expected;
    // The descriptions are made while the plain value is alive, since the elements belong to it;
    // after that only the strings are needed.
    for (atom_long i = 0; i < elements->count; ++i)
        expected.push_back(kivtest::describe_value(elements->atoms[i]));
    object_free(plain.value.obj);

    _jsonreader_aside *aside = jsonreader_aside_new();
    // Both rounds use the same store. The first leaves it empty, and the second read fills it
    // again.
    for (const bool forwards : {true, false}) {
        SCOPED_TRACE(forwards ? "first to last" : "last to first");
        atom v;
        ASSERT_EQ(jsonreader_parse_setaside(r_, text.data(), static_cast<atom_long>(text.size()),
                                            &v, sym("patcher"), sym("boxes"), aside),
                  0);
        object_free(v.value.obj);
        ASSERT_EQ(jsonreader_aside_count(aside), kElements);
        // Counts every place in the array, strays included, so the loop also asks for elements
        // that were never set aside.
        const auto n = static_cast<atom_long>(expected.size());
        atom_long made = 0;
        for (atom_long k = 0; k < n; ++k) {
            const atom_long i = forwards ? k : n - 1 - k;
            atom e;
            if (jsonreader_aside_take(aside, i, &e) != 0) {
                // A take may fail only at a stray, which a plain read describes as L5. Any box
                // that cannot be made shows up here.
                EXPECT_EQ(expected[i], "L5") << i;
                continue;
            }
            ++made;
            EXPECT_EQ(kivtest::describe_value(e), expected[i]) << i;
            object_free(e.value.obj);
            // forgetupto drops element i and those before it, forget drops i and those after it.
            // Indexes do not shift when the front is dropped: the next take still uses the place
            // in the original array.
            if (forwards)
                jsonreader_aside_forgetupto(aside, i);
            else
                jsonreader_aside_forget(aside, i);
            EXPECT_NE(jsonreader_aside_take(aside, i, &e), 0) << i;
            if (k % 500 == 0 && k > 0) {
                // What is still to come is still there.
                const atom_long next = forwards ? i + 1 : i - 1;
                // A stray next door is left out because nothing was set aside there. Taking the
                // neighbour early does no harm, as a take leaves the element in the store for its
                // own turn.
                if (next >= 0 && next < n && expected[next] != "L5") {
                    ASSERT_EQ(jsonreader_aside_take(aside, next, &e), 0) << next;
                    object_free(e.value.obj);
                }
            }
        }
        EXPECT_EQ(made, kElements);
        EXPECT_EQ(jsonreader_aside_count(aside), 0);
    }
    jsonreader_aside_free(aside);
}

TEST(JsonSkip, SectionsNestAndQuotesHideBraces)
{
    const char *text = "{ \"a\" : { \"}\" : 1 } } tail";
    // Gives a pointer just past the brace that closes the first one. The depth goes 1, 2, 1, 0,
    // and the brace inside the quotes does not count, so " tail" is left.
    EXPECT_STREQ(json_skipobject(text), " tail");
    EXPECT_STREQ(json_skipsection("[ [ 1 ], \"]\" ]x", '[', ']'), "x");
    // Null is the answer whenever no complete section is found: the text does not begin with the
    // opening character, the section is never closed, the only closing brace is inside an
    // unfinished quote, or there is no text.
    EXPECT_EQ(json_skipobject("x{}"), nullptr);
    EXPECT_EQ(json_skipobject("{ \"a\" : 1 "), nullptr);
    EXPECT_EQ(json_skipobject("{ \"a }"), nullptr);
    EXPECT_EQ(json_skipobject(nullptr), nullptr);
    // A backslash escapes nothing.
    EXPECT_STREQ(json_skipobject("{ \"\\\" } \" }!"), " \" }!");
}

} // namespace
