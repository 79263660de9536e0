// Atom-list builders: parsed text, format letters and their reverse, the
// array converters, the one-line text form, and the compile-time check of
// the typed format wrappers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

// The text of atoms in an allocated block.
std::string text_of(const std::vector<atom> &atoms, long flags = 0)
{
    // A null text pointer asks atom_gettext to allocate the block, which the caller then has to
    // free with sysmem_freeptr.
    long size = 0;
    char *text = nullptr;
    EXPECT_EQ(atom_gettext(static_cast<long>(atoms.size()), atoms.data(), &size, &text, flags), 0);
    // A missing text becomes a visible marker, so the comparison in the calling test fails with a
    // readable message instead of building a string from null.
    std::string out = text ? text : "<null>";
    if (text) {
        // The reported size includes the terminating zero: "1 2 3" has 5 characters and gives 6.
        EXPECT_EQ(size, static_cast<long>(out.size()) + 1);
        sysmem_freeptr(text);
    }
    return out;
}

// Copies the atoms into a vector for the version above. The count must not be negative and av must
// point to that many atoms.
std::string text_of(long ac, const atom *av)
{
    return text_of(std::vector<atom>(av, av + ac));
}

// ---------------------------------------------------------- atom_setparse

TEST(AtomFormatParse, CallerArrayCutsAtItsCount)
{
    atom buf[3];
    atom *av = buf;
    // A count together with a non-null array means that the caller owns the storage and the count
    // is its room. The fourth number is dropped, and the call still returns 0.
    long ac = 3;
    EXPECT_EQ(atom_setparse(&ac, &av, "1 2 3 4"), 0);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av, buf);
    EXPECT_EQ(text_of(ac, av), "1 2 3");
}

TEST(AtomFormatParse, AllocatesExactlyTheAtomsOfTheText)
{
    // A zero count and a null array ask for an allocated block, here released with sysmem_freeptr.
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(atom_setparse(&ac, &av, "foo 2.5 $1 ; bar"), 0);
    ASSERT_EQ(ac, 5);
    ASSERT_NE(av, nullptr);
    // The block has room for 5 atoms and no spare ones, so code that appends to such a list has to
    // resize it first.
    EXPECT_EQ(sysmem_ptrsize(av), 5 * static_cast<long>(sizeof(atom)));
    EXPECT_EQ(av[0].type, A_SYM);
    EXPECT_EQ(av[1].type, A_FLOAT);
    EXPECT_EQ(av[2].type, A_DOLLAR);
    EXPECT_EQ(av[3].type, A_SEMI);
    sysmem_freeptr(av);
}

// Short texts are kept as they are counted and longer ones read twice: the
// counts on both sides of the switch give every atom in order, in an
// array of exactly their number.
TEST(AtomFormatParse, TextsOfAnyLengthGiveEveryAtomInOrder)
{
    for (int n : {1, 2, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::string text;
        // Cycles through a word, an integer and a decimal. With n = 4 the text is "w0 1 2.5 w3",
        // so an atom that is lost, doubled or swapped changes the text that comes back.
        for (int i = 0; i < n; i++)
            text += (i % 3 == 0 ? "w" + std::to_string(i) : i % 3 == 1 ? std::to_string(i)
                                                                          : std::to_string(i) + ".5")
                    + (i + 1 < n ? " " : "");
        long ac = 0;
        atom *av = nullptr;
        ASSERT_EQ(atom_setparse(&ac, &av, text.c_str()), 0);
        ASSERT_EQ(ac, n);
        EXPECT_EQ(sysmem_ptrsize(av), n * static_cast<long>(sizeof(atom)));
        EXPECT_EQ(text_of(ac, av), text);
        EXPECT_EQ(av[0].type, A_SYM);
        // The type of the last atom follows from its index: with 15 atoms the last is "14.5", a
        // float; with 17 it is "16", an integer; with 16 it is "w15", a symbol.
        EXPECT_EQ(av[n - 1].type, (n - 1) % 3 == 0 ? A_SYM : (n - 1) % 3 == 1 ? A_LONG : A_FLOAT);
        sysmem_freeptr(av);
    }
}

TEST(AtomFormatParse, EmptyOrMissingTextGivesNoAtoms)
{
    for (const char *text : {static_cast<const char *>(nullptr), "", "   "}) {
        // Starts at 7 to show that the count is reset. With a null array the 7 isn't taken as room
        // either, and no block is allocated when there are no atoms.
        long ac = 7;
        atom *av = nullptr;
        EXPECT_EQ(atom_setparse(&ac, &av, text), 0);
        EXPECT_EQ(ac, 0);
        EXPECT_EQ(av, nullptr);
    }
    EXPECT_EQ(atom_setparse(nullptr, nullptr, "1 2"), 0);   // nothing happens
}

// --------------------------------------------------------- atom_setformat

TEST(AtomFormatSet, LettersMakeTheirAtomsAndUnknownLettersConsumeNothing)
{
    // As with atom_setparse, zero and null ask for a new block, sized by the atoms made and not by
    // the letters in the format.
    long ac = 0;
    atom *av = nullptr;
    // '?' and ' ' are outside the table: the values 5, foo, 0.5 still go
    // to l, s and f.
    ASSERT_EQ(atom_setformat(&ac, &av, "l? s f", 5, gensym("foo"), 0.5), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].type, A_LONG);
    EXPECT_EQ(av[0].value.integer, 5);
    EXPECT_EQ(av[1].type, A_SYM);
    EXPECT_EQ(av[1].value.sym, gensym("foo"));
    EXPECT_EQ(av[2].type, A_FLOAT);
    EXPECT_DOUBLE_EQ(av[2].value.real, 0.5);
    EXPECT_EQ(sysmem_ptrsize(av), 3 * static_cast<long>(sizeof(atom)));
    sysmem_freeptr(av);
}

TEST(AtomFormatSet, CallerArrayStopsWhenFull)
{
    atom buf[2];
    atom *av = buf;
    long ac = 2;
    // The third value finds no room and is dropped without an error; ac reports what was stored.
    ASSERT_EQ(atom_setformat(&ac, &av, "lll", 1, 2, 3), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(text_of(ac, av), "1 2");

    // A list letter is clipped to the room left.
    atom three[3];
    av = three;
    ac = 3;
    atom_long vals[] = {10, 20, 30, 40};
    // A list letter takes a count and then a pointer. The first value uses one of the three
    // places, so 10 and 20 of the four numbers still fit.
    ASSERT_EQ(atom_setformat(&ac, &av, "lX", 1, 4, vals), 0);
    EXPECT_EQ(text_of(ac, av), "1 10 20");
}

TEST(AtomFormatSet, NegativeCountWithAnArrayGivesNothing)
{
    atom buf[2];
    atom *av = buf;
    // A negative room is treated as zero, so buf is left alone and ac comes back as 0. A missing
    // count pointer is an error here, whereas atom_setparse returns 0 for it.
    long ac = -1;
    EXPECT_EQ(atom_setformat(&ac, &av, "l", 1), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(atom_setformat(nullptr, &av, "l", 1), KIV_ERR_INVALID_PTR);
}

TEST(AtomFormatSet, EveryLetterOfTheTable)
{
    atom one = S("copied");
    unsigned char bytes[] = {1, 255};
    double doubles[] = {1.5, -2.25};
    float floats[] = {0.5f};
    atom_long longs[] = {1LL << 40};
    symbol *syms[] = {gensym("s1"), gensym("s2")};
    void *objs[] = {nullptr};
    const char *texts[] = {"t1", nullptr};
    atom list[] = {L(7), S("x")};

    long ac = 0;
    atom *av = nullptr;
    // The letters take their arguments in order, and capital letters take a count and an array.
    // The 300 for 'c' is not cut to a byte, a null text for 'z' becomes the name <NULL>, a null
    // atom for 'a' becomes 0, and 'p' parses its text into three atoms. The casts and atom_long{1}
    // matter because nothing converts these arguments: each must already have the type and width
    // its letter reads.
    ASSERT_EQ(atom_setformat(&ac, &av, "cxdzzaapACDFXSOZ", 300, atom_long{1} << 33, 2.5, "hi",
                             static_cast<const char *>(nullptr), &one,
                             static_cast<const atom *>(nullptr), "a b 3", 2, list, 2, bytes,
                             2, doubles, 1, floats, 1, longs, 2, syms, 1, objs, 2, texts),
              0);
    EXPECT_EQ(text_of(ac, av),
              "300 8589934592 2.5 hi <NULL> copied 0 a b 3 7 x 1 255 1.5 -2.25 0.5 "
              "1099511627776 s1 s2 <nogood_object> t1 <NULL>");
    sysmem_freeptr(av);
}

TEST(AtomFormatSet, NullArraysMakeNothingButTextsMakeNullNames)
{
    long ac = 0;
    atom *av = nullptr;
    // 'D' with a null array makes no atoms, but its count and pointer are still consumed, so 'Z'
    // and the last 'l' read the right arguments. 'Z' keeps its count and makes two <NULL> names.
    ASSERT_EQ(atom_setformat(&ac, &av, "lDZl", 1, 3, static_cast<double *>(nullptr), 2,
                             static_cast<const char **>(nullptr), 2),
              0);
    EXPECT_EQ(text_of(ac, av), "1 <NULL> <NULL> 2");
    sysmem_freeptr(av);
}

TEST(AtomFormatSet, LetterLWarnsEveryTime)
{
    // Has to exist before the call, so that the warnings posted during it are recorded.
    PostRecorder rec;
    atom_long vals[] = {4};
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(atom_setformat(&ac, &av, "LL", 1, vals, 1, vals), 0);
    EXPECT_EQ(text_of(ac, av), "4 4");
    sysmem_freeptr(av);
    // Two letters in a single format give two messages: the warning isn't limited to one per call
    // or per process. The atoms are made all the same.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"atom_setformat: warning! 'L' is ambiguous!",
                                                     "atom_setformat: warning! 'L' is ambiguous!"}));
}

TEST(AtomFormatSet, ObjectValueAndAttributeValueLetters)
{
    // An attribute object serves as the test object, because it is an object that can itself be
    // given attributes.
    object *a = attribute_new_parse("holder", gensym("long"), 0, "4 5 6");
    ASSERT_NE(a, nullptr);
    // The attribute object carries an attribute of its own to read by '@'.
    ASSERT_EQ(object_addattr_parse(a, "inner", gensym("symbol"), 0, "deep"), 0);
    long ac = 0;
    atom *av = nullptr;
    // 'v' takes an object, '@' takes an attribute name and then an object. The missing attribute
    // adds no atom and no error, so three letters leave two atoms. The value of 'v' is one symbol
    // containing a space, which is why it appears in quotes.
    ASSERT_EQ(atom_setformat(&ac, &av, "v@@", a, gensym("inner"), a, gensym("missing"), a), 0);
    // "v": the default value of an object without "getvalueof".
    EXPECT_EQ(text_of(ac, av), "\"object (attribute)\" deep");
    sysmem_freeptr(av);
    object_free(a);
}

// --------------------------------------------------------- atom_getformat

TEST(AtomFormatGet, LettersReadTheirPlaces)
{
    // One atom for each known letter of the format below. The '?' takes neither an atom nor an
    // argument, so -5 still goes to 'l'.
    atom atoms[] = {L(0x1ff), L(-5), L(6), F(0.25), F(1.5), S("sym"), S("name"), L(9)};
    unsigned char c = 0;
    // Both places are 64 bits wide, because 'l' stores 64 bits here although atom_setformat reads
    // 32 for the same letter.
    int64_t l = 0, x = 0;
    float f = 0;
    double d = 0;
    symbol *s = nullptr;
    const char *z = nullptr;
    atom a{};
    EXPECT_EQ(atom_getformat(8, atoms, "c?lxfdsza", &c, &l, &x, &f, &d, &s, &z, &a), 0);
    // Just the low byte is stored: 0x1ff becomes 0xff, with no clamping and no error.
    EXPECT_EQ(c, 0xff);
    EXPECT_EQ(l, -5);
    EXPECT_EQ(x, 6);
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(s, gensym("sym"));
    EXPECT_STREQ(z, "name");
    EXPECT_EQ(a.type, A_LONG);
    EXPECT_EQ(a.value.integer, 9);
}

TEST(AtomFormatGet, NullPlaceSkipsAnAtomAndListsTakeWhatIsLeft)
{
    atom atoms[] = {L(1), L(2), L(3), L(4)};
    int64_t second = 0;
    atom_long rest[8] = {};
    // The null place uses up the 1 without storing it, so the next 'l' gets 2. 'X' is given room
    // for 8, but just 3 and 4 are left to fill it.
    EXPECT_EQ(atom_getformat(4, atoms, "llX", static_cast<int64_t *>(nullptr), &second, 8, rest), 0);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(rest[0], 3);
    EXPECT_EQ(rest[1], 4);
    EXPECT_EQ(rest[2], 0);   // only two atoms were left
}

TEST(AtomFormatGet, StopsWhenTheAtomsRunOut)
{
    atom atoms[] = {L(1)};
    // 77 marks a place that must stay untouched: a letter without an atom doesn't write a zero, so
    // callers can set defaults beforehand.
    int64_t a = 0, b = 77;
    EXPECT_EQ(atom_getformat(1, atoms, "ll", &a, &b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 77);
    EXPECT_EQ(atom_getformat(0, atoms, "l", &b), 0);
    EXPECT_EQ(b, 77);
}

TEST(AtomFormatGet, ArrayLettersAndTheLWarning)
{
    PostRecorder rec;
    atom atoms[] = {S("a"), S("b"), F(2.5), L(300), S("n")};
    symbol *syms[2] = {};
    double dbl[1] = {};
    unsigned char bytes[1] = {};
    const char *names[1] = {};
    // Each array letter takes a count and a place and uses up that many atoms: 2 symbols, then a
    // double, a byte and a name, 5 in all.
    EXPECT_EQ(atom_getformat(5, atoms, "SDCZ", 2, syms, 1, dbl, 1, bytes, 1, names), 0);
    EXPECT_EQ(syms[1], gensym("b"));
    EXPECT_DOUBLE_EQ(dbl[0], 2.5);
    // The low byte again: 300 is stored as 44.
    EXPECT_EQ(bytes[0], 300 & 0xff);
    EXPECT_STREQ(names[0], "n");

    int64_t longs[1] = {};
    // 'L' stores the number despite its warning. The recorder has seen the call above too, so a
    // single message also shows that S, D, C and Z don't warn.
    EXPECT_EQ(atom_getformat(1, &atoms[3], "L", 1, longs), 0);
    EXPECT_EQ(longs[0], 300);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"atom_getformat: warning! 'L' is ambiguous!"});
}

// ------------------------------------------------------- array converters

TEST(AtomFormatArrays, SettersAndGettersReportWhatDidNotFit)
{
    atom_long vals[] = {1, 2, 3};
    atom out[2];
    // The return value tells whether everything fitted, not whether anything was written: -1 here,
    // yet the first two numbers are in place. The room and its array come first, then the count of
    // values and the values.
    EXPECT_EQ(atom_setlong_array(2, out, 3, vals), -1);
    EXPECT_EQ(text_of(2, out), "1 2");
    EXPECT_EQ(atom_setlong_array(2, out, 2, vals), 0);

    // The third atom is beyond the room of 2 and is reported with -1. The 8.9 loses its fraction
    // and becomes 8; it isn't rounded to 9.
    atom in[] = {L(7), F(8.9), S("9")};
    atom_long got[2] = {};
    EXPECT_EQ(atom_getlong_array(3, in, 2, got), -1);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 8);
    EXPECT_EQ(atom_getlong_array(2, in, 2, got), 0);
}

TEST(AtomFormatArrays, ConversionsOfEachKind)
{
    atom out[3];
    unsigned char bytes[] = {0, 200};
    ASSERT_EQ(atom_setchar_array(3, out, 2, bytes), 0);
    EXPECT_EQ(text_of(2, out), "0 200");

    float fl[] = {0.1f};
    ASSERT_EQ(atom_setfloat_array(1, out, 1, fl), 0);
    EXPECT_EQ(out[0].type, A_FLOAT);
    // A float is widened to double unchanged, so the result equals 0.1f and not the double 0.1,
    // which differs in the later digits.
    EXPECT_EQ(out[0].value.real, static_cast<double>(0.1f));

    atom in[] = {L(-1), F(0.1), S("s")};
    unsigned char b[1];
    float f[1];
    symbol *s[1];
    // Starts as a non-null filler, so that the null found below must have been written by the
    // call.
    void *o[1] = {reinterpret_cast<void *>(1)};
    atom copy[1];
    EXPECT_EQ(atom_getchar_array(1, in, 1, b), 0);
    // -1 keeps its low byte, which is 255.
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(atom_getfloat_array(1, in + 1, 1, f), 0);
    EXPECT_EQ(f[0], 0.1f);
    EXPECT_EQ(atom_getsym_array(1, in + 2, 1, s), 0);
    EXPECT_EQ(s[0], gensym("s"));
    EXPECT_EQ(atom_getobj_array(1, in, 1, o), 0);
    EXPECT_EQ(o[0], nullptr);   // not an object atom
    EXPECT_EQ(atom_getatom_array(1, in + 2, 1, copy), 0);
    EXPECT_EQ(copy[0].value.sym, gensym("s"));
}

TEST(AtomFormatArrays, NothingIsWrittenForEmptyCountsOrNullPointers)
{
    // 42 shows whether anything was written. No values, or a null array of values, count as
    // success, while one value with no room gives -1; the atom stays as it was in each case.
    atom out[1] = {L(42)};
    atom_long vals[] = {1};
    EXPECT_EQ(atom_setlong_array(1, out, 0, vals), 0);
    EXPECT_EQ(atom_setlong_array(1, out, 1, nullptr), 0);
    EXPECT_EQ(atom_setlong_array(0, out, 1, vals), -1);
    EXPECT_EQ(out[0].value.integer, 42);
}

// ----------------------------------------------------------- atom_gettext

struct TextCase {
    const char *what;
    std::vector<atom> atoms;
    long flags;
    const char *expected;
};

TEST(AtomFormatText, Table)
{
    // The symbol is stored without its leading dollar sign, which the text form puts back: "1-vol"
    // is written as $1-vol.
    atom dollsym;
    dollsym.type = A_DOLLSYM;
    dollsym.value.sym = gensym("1-vol");
    atom nullsym;
    nullsym.type = A_SYM;
    nullsym.value.sym = nullptr;
    atom nullobj;
    atom_setobj(&nullobj, nullptr);
    // A type number that the text form doesn't know, to reach its fallback <unknown>.
    atom odd = T(99);

    // A space in a name brings quotes, while a comma, dollar sign, semicolon, backslash or quote
    // gets a backslash. A comma atom sticks to the word before it, a semicolon atom has a space on
    // both sides. 2.0 is written "2." so that it can't be mistaken for the integer 2, and two
    // decimals are rounded, giving 1.24 for 1.239.
    const TextCase cases[] = {
        {"numbers and a quoted name", {L(1), F(2.5), S("a b")}, 0, "1 2.5 \"a b\""},
        {"comma separators", {L(1), F(2.5), S("a b")}, ATOM_GETTEXT_COMMA_DELIM, "1, 2.5, \"a b\""},
        {"escaped comma", {S("a,b")}, 0, "a\\,b"},
        {"bare comma", {S("a,b")}, ATOM_GETTEXT_SYM_NO_ESCAPE, "a,b"},
        {"escaped specials", {S("$;\\\"")}, 0, "\\$\\;\\\\\\\""},
        {"space is quoted, quote escaped", {S("say \"hi\"")}, 0, "\"say \\\"hi\\\"\""},
        {"no-escape keeps spaces bare", {S("a b")}, ATOM_GETTEXT_SYM_NO_ESCAPE, "a b"},
        {"forced quotes", {S("abc")}, ATOM_GETTEXT_SYM_FORCE_QUOTE, "\"abc\""},
        {"comma atom", {S("a"), T(A_COMMA), S("b")}, 0, "a, b"},
        {"semicolon atom", {S("a"), T(A_SEMI), S("b")}, 0, "a ; b"},
        {"float keeps its point", {F(2.0)}, 0, "2."},
        {"float with zeros", {F(2.0)}, ATOM_GETTEXT_FORCE_ZEROS, "2.000000"},
        {"two decimals", {F(1.239)}, ATOM_GETTEXT_FLOAT_TWO, "1.24"},
        {"twelve decimals", {F(0.1234567890123)}, ATOM_GETTEXT_FLOAT_FULL, "0.123456789012"},
        {"small float", {F(0.5)}, 0, "0.5"},
        {"negative integer", {L(-12)}, 0, "-12"},
        {"dollar", {T(A_DOLLAR, 3)}, 0, "$3"},
        {"dollar symbol", {dollsym}, 0, "$1-vol"},
        {"dollar symbol quoted", {dollsym}, ATOM_GETTEXT_SYM_FORCE_QUOTE, "\"$1-vol\""},
        {"null symbol", {nullsym}, 0, "<unknown>"},
        {"null object", {nullobj}, 0, "<nogood_object>"},
        {"unknown type", {odd}, 0, "<unknown>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.atoms, c.flags), c.expected) << c.what;
}

TEST(AtomFormatText, ObjectsShowTheirValueTextOrClassName)
{
    // The cast is needed because string_new has its own return type, while atom_setobj and
    // object_free are used here with the general object pointer.
    object *s = reinterpret_cast<object *>(string_new("inside text"));
    object *a = attribute_new("x", gensym("long"), 0, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    atom atoms[2];
    atom_setobj(&atoms[0], s);
    atom_setobj(&atoms[1], a);
    // A string object shows its contents, without quotes although they hold a space; the attribute
    // shows its class name, not its own name "x".
    EXPECT_EQ(text_of(2, atoms), "inside text attribute");
    object_free(s);
    object_free(a);
}

TEST(AtomFormatText, CallerBufferIsCutAndTerminated)
{
    // Filled with 'x' and no zero, so the comparison below works only if the call writes the
    // terminator itself.
    char buf[4] = {'x', 'x', 'x', 'x'};
    char *text = buf;
    // The size covers the whole buffer, terminator included: 4 leaves 3 characters, "abc".
    long size = 4;
    atom a = S("abcdefgh");
    EXPECT_EQ(atom_gettext(1, &a, &size, &text, 0), 0);
    EXPECT_EQ(text, buf);
    EXPECT_STREQ(buf, "abc");
}

TEST(AtomFormatText, EmptyAndBadCounts)
{
    // The 5 is ignored because the text pointer is null. An empty list still gets an allocated "",
    // which has to be freed, but reports size 0, without counting the terminator as other texts
    // do.
    long size = 5;
    char *text = nullptr;
    EXPECT_EQ(atom_gettext(0, nullptr, &size, &text, 0), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_STREQ(text, "");
    sysmem_freeptr(text);

    // Cleared after the free, so the calls below can't see the old address and take it for a
    // caller's buffer.
    text = nullptr;
    atom a = L(1);
    // A negative count, a missing atom array with a count of 1, and a missing size pointer are
    // each refused with -1.
    EXPECT_EQ(atom_gettext(-1, &a, &size, &text, 0), -1);
    EXPECT_EQ(atom_gettext(1, nullptr, &size, &text, 0), -1);
    EXPECT_EQ(atom_gettext(1, &a, nullptr, &text, 0), -1);
}

TEST(AtomFormatText, FloatsIgnoreTheProcessLocale)
{
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that saved points
    // to.
    std::string keep = saved ? saved : "C";
    // The second locale is tried when the first isn't installed. A failed setlocale changes
    // nothing, so skipping here leaves the process as it was.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // EXPECT and not ASSERT: a failing ASSERT would return before the locale is restored, and
    // later tests would run with a decimal comma.
    EXPECT_EQ(text_of({F(2.5)}), "2.5");
    std::setlocale(LC_NUMERIC, keep.c_str());
}

// --------------------------------------------------- typed format wrappers

static_assert(kiv::atom_setformat_fits<int, symbol *, double>("lsf"));
// These checks run in the compiler, so a broken rule stops the build before any test runs. The
// types listed are those of the arguments after the format.
static_assert(kiv::atom_setformat_fits<atom_long>("x"));
static_assert(!kiv::atom_setformat_fits<atom_long>("l"), "'l' reads 32 bits");
static_assert(!kiv::atom_setformat_fits<int>("x"), "'x' reads 64 bits");
static_assert(!kiv::atom_setformat_fits<int>("f"), "'f' reads a double");
static_assert(!kiv::atom_setformat_fits<int, int>("l"), "extra argument");
static_assert(!kiv::atom_setformat_fits<int>("ll"), "missing argument");
// Stricter than the plain call, which skips unknown letters: in a checked format they are refused.
static_assert(!kiv::atom_setformat_fits<int>("l?"), "letter outside the table");
// A bare nullptr is accepted where a text is expected, while the symbol pointer on the next line
// is not.
static_assert(kiv::atom_setformat_fits<const char *, std::nullptr_t>("zz"));
static_assert(!kiv::atom_setformat_fits<symbol *>("z"));
static_assert(kiv::atom_setformat_fits<int, const double *>("D"));
// The element type has to match as well, since 'D' would step through an array of floats in
// strides of 8 bytes.
static_assert(!kiv::atom_setformat_fits<int, const float *>("D"));
// '@' takes two arguments, the attribute's name first and then the object.
static_assert(kiv::atom_setformat_fits<symbol *, object *>("@"));
static_assert(kiv::atom_setformat_fits<int, const char **>("Z"));
static_assert(kiv::atom_getformat_fits<int64_t *, float *, const char **>("lfz"));
static_assert(!kiv::atom_getformat_fits<int *>("l"), "'l' stores 64 bits");
static_assert(!kiv::atom_getformat_fits<const double *>("d"), "a read-only place");
// An array letter takes its count by value and then the place to write to.
static_assert(kiv::atom_getformat_fits<int, symbol **>("S"));
// Null stays allowed, because it is how a caller skips an atom.
static_assert(kiv::atom_getformat_fits<std::nullptr_t>("s"));

TEST(AtomFormatTyped, WrappersPassTheirValuesThrough)
{
    long ac = 0;
    atom *av = nullptr;
    // 3.5f may be passed for 'f', which reads a double: a float has the same value after widening.
    ASSERT_EQ(kiv::atom_setformat_typed(&ac, &av, "lxfsz", 1, atom_long{2}, 3.5f, gensym("four"),
                                        "five"),
              0);
    EXPECT_EQ(text_of(ac, av), "1 2 3.5 four five");

    int64_t one = 0, two = 0;
    double three = 0;
    // Three letters read the first three of five atoms; leftover atoms are not an error.
    EXPECT_EQ(kiv::atom_getformat_typed(ac, av, "lxd", &one, &two, &three), 0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 2);
    EXPECT_DOUBLE_EQ(three, 3.5);
    sysmem_freeptr(av);
}

// ---------------------------------------------------- strings as values

TEST(AtomFormatString, ValueOfAStringIsItsParsedText)
{
    // string_getvalueof parses the text afresh into a new block, so the atoms belong to the caller
    // and not to the string.
    auto *s = string_new("1 two 3.5");
    ASSERT_NE(s, nullptr);
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(string_getvalueof(s, &ac, &av), 0);
    EXPECT_EQ(text_of(ac, av), "1 two 3.5");

    atom set[] = {S("a b"), L(4)};
    EXPECT_EQ(string_setvalueof(s, 2, set), 0);
    // Setting a value goes through the text form, with its quotes: the symbol with a space becomes
    // "a b" in quotes, so parsing it again would give one atom and not two.
    EXPECT_STREQ(string_getptr(s), "\"a b\" 4");
    // The capacity is the length plus the terminator: 7 characters give 8, and the empty text
    // below gives 1.
    EXPECT_EQ(s->capacity, static_cast<atom_long>(std::strlen("\"a b\" 4")) + 1);

    EXPECT_EQ(string_setvalueof(s, 0, nullptr), 0);
    EXPECT_STREQ(string_getptr(s), "");
    EXPECT_EQ(s->capacity, 1);
    // The atoms fetched at the start don't depend on the string, which has changed twice since, so
    // they are freed separately.
    sysmem_freeptr(av);
    object_free(s);
}

TEST(AtomFormatString, StringWithoutTextHasNoAtoms)
{
    auto *s = string_new(nullptr);
    ASSERT_NE(s, nullptr);
    // Starts at 3 to show that a string made from null resets the count to 0 and isn't treated as
    // an error.
    long ac = 3;
    atom *av = nullptr;
    EXPECT_EQ(string_getvalueof(s, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    object_free(s);
}

} // namespace
