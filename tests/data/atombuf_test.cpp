/*
 * Checks buffers of atoms from text to evaluation: parsing and writing text, converting between
 * plain symbols and separators or dollar atoms, filling in placeholders, and sending messages.
 * Many tests turn a buffer into a string with show, which marks the type of each atom, and compare
 * that string. from_text and to_text wrap the two text directions, and a buffer belongs to the
 * test that made it, which frees it with atombuf_free. The evaluation test binds a recording
 * object to a symbol and compares the messages it received.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/method_cast.h"

using namespace kivtest::atoms;

namespace {

using kiv::as_method;

// Types are marked so that look-alikes differ: the symbol $1 prints as S[$1], the dollar atom as
// $1 and the integer as L1.
std::string show(const atombuf *x)
{
    std::string out;
    for (int64_t i = 0; i < x->count; ++i) {
        const atom &a = x->atoms[i];
        if (!out.empty())
            out += ' ';
        switch (a.type) {
        case A_LONG:
            out += "L" + std::to_string(a.value.integer);
            break;
        case A_FLOAT:
            // std::to_string writes six decimals, so 2.5 becomes F2.500000 in the expected
            // strings.
            out += "F" + std::to_string(a.value.real);
            break;
        case A_SYM:
            out += "S[" + std::string(a.value.sym->name) + "]";
            break;
        case A_SEMI:
            out += ";";
            break;
        case A_COMMA:
            out += ",";
            break;
        case A_DOLLAR:
            out += "$" + std::to_string(a.value.integer);
            break;
        case A_DOLLSYM:
            out += "D[" + std::string(a.value.sym->name) + "]";
            break;
        default:
            // An unexpected type shows up as its number, so it breaks the comparison instead of
            // vanishing.
            out += "T" + std::to_string(a.type);
            break;
        }
    }
    return out;
}

// Starts from a null buffer, so the call makes a new one for the caller to free. The text is
// copied because the parser takes a pointer to a writable char pointer, and the size is passed so
// that a zero byte inside the text is included.
atombuf *from_text(const std::string &t, long flags)
{
    atombuf *x = nullptr;
    std::string copy = t;
    char *p = copy.data();
    atombuf_text_flags(&x, &p, static_cast<long>(copy.size()), flags);
    return x;
}

std::string to_text(atombuf *x, long flags)
{
    // The handle starts at 3 bytes, so longer texts check that writing resizes it. Its final size
    // must equal the reported length, with no extra byte for a terminating zero.
    kiv_handle h = sysmem_newhandle(3);
    long len = -1;
    EXPECT_EQ(atombuf_totext_flags(x, h, &len, flags), 0);
    EXPECT_EQ(sysmem_handlesize(h), len);
    std::string s(len > 0 ? *h : "", static_cast<size_t>(len));
    sysmem_freehandle(h);
    return s;
}

struct BoxText {
    const char *text;
    long flags;
    const char *atoms;
    const char *back;
};

TEST(Atombuf, BoxTextReadsAndWritesWithTheFlags)
{
    // With flags 3 the semicolon and comma stay inside symbols; with 0 they become separators, and
    // writing puts a carriage return after a semicolon. That is why a;b does not come back
    // unchanged in the third case. Quotes keep a b as one symbol and are written again.
    const BoxText cases[] = {
        {"metro 100", 3, "S[metro] L100", "metro 100"},
        {"a;b", 3, "S[a;b]", "a;b"},
        {"a;b", 0, "S[a] ; S[b]", "a;\rb"},
        {"x, y", 3, "S[x,] S[y]", "x, y"},
        {"x, y", 0, "S[x] , S[y]", "x, y"},
        {"p sub $1 \"a b\" 2.5", 3, "S[p] S[sub] $1 S[a b] F2.500000", "p sub $1 \"a b\" 2.5"},
        {"", 0, "", ""},
    };
    for (const BoxText &c : cases) {
        atombuf *x = from_text(c.text, c.flags);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(show(x), c.atoms) << c.text;
        EXPECT_EQ(to_text(x, c.flags), c.back) << c.text;
        atombuf_free(x);
    }
}

TEST(Atombuf, ATerminatingZeroIsNotPartOfTheText)
{
    // The explicit length 8 takes in the seven characters and the zero byte; without it the string
    // would end before the zero.
    atombuf *x = from_text(std::string("metro 5\0", 8), 3);
    EXPECT_EQ(show(x), "S[metro] L5");
    atombuf_free(x);
}

TEST(Atombuf, TextReplacesTheOldBuffer)
{
    atombuf *x = atombuf_new(2, nullptr);
    std::string t = "one two three";
    char *p = t.data();
    atombuf_text(&x, &p, static_cast<long>(t.size()));
    EXPECT_EQ(show(x), "S[one] S[two] S[three]");
    atombuf_free(x);
}

TEST(Atombuf, TextOfMoreThan4096AtomsKeepsTheFirst)
{
    kivtest::PostRecorder rec;
    std::string t;
    // Numbers from 0 up make each atom equal to its index, so 4095 at index 4095 shows that the
    // first atoms are kept and the later ones dropped.
    for (int i = 0; i < 5000; ++i)
        t += std::to_string(i) + " ";
    atombuf *x = from_text(t, 0);
    ASSERT_EQ(x->count, ATOMBUF_TEXT_MAX);
    EXPECT_EQ(x->atoms[4095].value.integer, 4095);
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_BUG);
    EXPECT_EQ(rec.rows()[0].text, "atombuf_text");
    atombuf_free(x);
}

TEST(Atombuf, EmptyBufferWritesZeroBytes)
{
    // A negative count gives an empty buffer, not a null result.
    atombuf *x = atombuf_new(-3, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(atombuf_count(x), 0);
    EXPECT_EQ(to_text(x, 0), "");
    atom a;
    // The result 1 means there is no atom to give, so a is not read afterwards.
    EXPECT_EQ(atombuf_firstatom(x, &a), 1);
    atombuf_free(x);
}

TEST(Atombuf, MiscFlagsSubpatchersAndInnerSeparators)
{
    struct Case {
        std::vector<atom> atoms;
        // A sum of bits: 1 when the first atom is the symbol p or patcher, 2 when a separator has
        // atoms after it. A semicolon at the very end does not count, and p with an inner comma
        // gives 3.
        long misc;
    } cases[] = {
        {{S("p"), S("foo")}, 1},
        {{S("patcher")}, 1},
        {{S("metro"), L(100), T(A_SEMI), S("bang")}, 2},
        {{S("metro"), L(100), T(A_SEMI)}, 0},
        {{S("p"), T(A_COMMA), L(1)}, 3},
        {{}, 0},
    };
    for (const Case &c : cases) {
        atombuf *x = atombuf_new(static_cast<long>(c.atoms.size()), c.atoms.data());
        EXPECT_EQ(atombuf_misc(x), c.misc);
        atombuf_free(x);
    }
}

TEST(Atombuf, NextFirstatomAndSubstStayInBounds)
{
    atom av[] = {S("a"), L(2)};
    atombuf *x = atombuf_new(2, av);
    long i = 0;
    atom a;
    EXPECT_EQ(atombuf_next(x, &i, &a), 0);
    EXPECT_EQ(atombuf_next(x, &i, &a), 0);
    EXPECT_EQ(a.value.integer, 2);
    // At the end the position stays at 2, so a loop can stop on the result without i running on.
    EXPECT_EQ(atombuf_next(x, &i, &a), 1);
    EXPECT_EQ(i, 2);
    i = -1;
    EXPECT_EQ(atombuf_next(x, &i, &a), 1);
    atom z = L(9);
    // Index 2 is one past the end and -1 is before the start; both calls change nothing, and the
    // write at 0 takes effect.
    atombuf_subst(x, &z, 2);
    atombuf_subst(x, &z, -1);
    atombuf_subst(x, &z, 0);
    EXPECT_EQ(show(x), "L9 L2");
    EXPECT_EQ(atombuf_firstatom(x, &a), 0);
    EXPECT_EQ(a.value.integer, 9);
    atombuf_free(x);
}

TEST(Atombuf, SaveAndSetAreInverses)
{
    atom av[] = {T(A_SEMI), T(A_DOLLAR, 1), T(A_COMMA), S("a;b"), S("$2"), S("plain"), L(4)};
    atom dollsym;
    // Filled in by hand, because this type carries a symbol as its value.
    dollsym.type = A_DOLLSYM;
    dollsym.value.sym = gensym("3-x;");
    std::vector<atom> all(av, av + 7);
    all.push_back(dollsym);
    atombuf *x = atombuf_new(static_cast<long>(all.size()), all.data());
    std::vector<atom> saved(all.size());
    atombuf_save(x, saved.data(), 100);
    atombuf *y = atombuf_new(static_cast<long>(saved.size()), saved.data());
    // Saving leaves only symbols and numbers. Real separators and dollars become bare text such as
    // $1, while a symbol that merely looks like one gets a backslash, as in \$2. That difference
    // lets atombuf_set restore the original types.
    EXPECT_EQ(show(y), "S[;] S[$1] S[,] S[a\\;b] S[\\$2] S[plain] L4 S[$3-x\\;]");
    // Start 0 with count 0 converts the whole buffer here, not an empty range.
    atombuf_set(y, 0, 0);
    EXPECT_EQ(show(y), show(x));
    EXPECT_EQ(show(x), "; $1 , S[a;b] S[$2] S[plain] L4 D[3-x;]");
    atombuf_free(x);
    atombuf_free(y);
}

TEST(Atombuf, SetConvertsOnlyTheGivenRange)
{
    atom av[] = {S("$1"), S("$2"), S(";"), S("$3")};
    atombuf *x = atombuf_new(4, av);
    atombuf_set(x, 1, 2);
    EXPECT_EQ(show(x), "S[$1] $2 ; S[$3]");
    atombuf_set(x, 3, 100); // cut to the buffer
    EXPECT_EQ(show(x), "S[$1] $2 ; $3");
    atombuf_free(x);

    // Ranges reaching past either end of the buffer, by any amount: a
    // count meaning "to the end" must not overflow on the way.
    const struct {
        // A range is cut to the indexes it shares with 0 to 3. Start -1 with count 2 covers -1 and
        // 0, so just the first atom changes; LONG_MIN plus LONG_MAX is -1, so that range ends
        // before the buffer begins. Adding 1 and LONG_MAX directly would overflow.
        long first, count;
        const char *converted;
    } cases[] = {
        {1, LONG_MAX, "S[$1] $2 ; $3"},
        {LONG_MAX, LONG_MAX, "S[$1] S[$2] S[;] S[$3]"},
        {-1, 2, "$1 S[$2] S[;] S[$3]"},
        {LONG_MIN, LONG_MAX, "S[$1] S[$2] S[;] S[$3]"},
        {LONG_MIN, -1, "S[$1] S[$2] S[;] S[$3]"},
        {-2, LONG_MAX, "$1 $2 ; $3"},
        {2, -1, "S[$1] S[$2] S[;] S[$3]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count));
        // Conversion changes the buffer in place, so each case needs a fresh one.
        atombuf *y = atombuf_new(4, av);
        atombuf_set(y, c.first, c.count);
        EXPECT_EQ(show(y), c.converted);
        atombuf_free(y);
    }
}

TEST(Atombuf, ReplacePrependAndAppendConvertTheNewAtoms)
{
    atom first[] = {S("a"), S("$1")};
    atombuf *x = nullptr;
    atombuf_replace(&x, nullptr, 2, first);
    EXPECT_EQ(show(x), "S[a] $1");
    EXPECT_EQ(first[1].type, A_SYM); // the caller's atoms are left alone
    // The bare semicolon turns into a separator, while the backslash keeps the comma as a
    // character of the symbol b,c.
    atom front[] = {S(";"), S("b\\,c")};
    atombuf_prepend(&x, nullptr, 2, front);
    atom back[] = {S(","), S("$2-z")};
    atombuf_append(&x, nullptr, 2, back);
    EXPECT_EQ(show(x), "; S[b,c] S[a] $1 , D[2-z]");
    atombuf_free(x);
}

TEST(Atombuf, FromBinbufTakesTheRestOfTheBuffer)
{
    binbuf *b = binbuf_new();
    atom av[] = {S("#N"), S("vpatcher"), L(1), T(A_SEMI)};
    for (atom &a : av)
        binbuf_insq(b, 1, &a, 1, 0);
    long tp = 0, vp = 0;
    atom a;
    // Reading one atom moves tp and vp past #N, so the copy starts at vpatcher.
    binbuf_getatom(b, &tp, &vp, &a);
    atombuf *x = atombuf_frombinbuf(b, tp, vp, 1);
    EXPECT_EQ(show(x), "S[vpatcher] L1 ;");
    atombuf_free(x);
    freeobject(b);
}

TEST(Atombuf, ReplaceargsSubstitutesPlaceholders)
{
    atom av[] = {S("#1"), S("#2-x"), S("#3"), S("y")};
    atombuf *x = atombuf_new(4, av);
    // The placeholder number is the index into this array: #1 takes the 5 and #2-x becomes q-x. #3
    // lies past the three arguments and becomes the integer 0.
    atom args[] = {S("#0"), L(5), S("q")};
    EXPECT_EQ(atombuf_replacepoundargs(x, 3, args), 1);
    EXPECT_EQ(show(x), "L5 S[q-x] L0 S[y]");
    atombuf_free(x);
}

TEST(Atombuf, GethandleReadsTheIntegersOfATable)
{
    kivtest::PostRecorder rec;
    atom av[] = {S("table"), L(3), L(-1), S("junk")};
    kiv_handle h = nullptr;
    long n = 0;
    // The first atom must match the given symbol, and the integers after it are stored as 64-bit
    // values. The trailing symbol ends the reading and is reported, but the call still succeeds.
    ASSERT_EQ(atombuf_gethandle(4, av, &h, &n, gensym("table")), 0);
    ASSERT_EQ(n, 2);
    int64_t v[2];
    std::memcpy(v, *h, sizeof v);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], -1);
    sysmem_freehandle(h);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"extra baggage after table"});
    EXPECT_EQ(atombuf_gethandle(4, av, &h, &n, gensym("other")), 1);
    EXPECT_EQ(atombuf_gethandle(0, av, &h, &n, gensym("table")), 1);
}

// Evaluation: a receiver that records what it is sent.
struct Sink {
    object ob;
};
// Messages in the order received; the test clears it before each evaluation it compares.
std::vector<std::string> g_sent;

void *sink_anything(Sink *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += " " + std::string(atom_string(&av[i]));
    g_sent.push_back(line);
    return nullptr;
}

kivclass *sink_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("atombuf_sink", nullptr, nullptr, sizeof(Sink), nullptr, 0);
        class_addmethod(k, as_method(sink_anything), "anything", A_GIMME, 0);
        // A message that starts with a number arrives under the name list, as the second
        // evaluation shows.
        class_addmethod(k, as_method(sink_anything), "list", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(Atombuf, EvalPassesArgumentsAsDollars)
{
    object *sink = object_alloc(sink_class());
    // Evaluation finds the receiver through the symbol's thing.
    gensym("atombuf_sink_1")->thing = sink;
    g_sent.clear();
    // The comma starts a second message to the same receiver. With arguments 5 and 6, $2-x becomes
    // 6-x, which is then the message name; $3 has no argument, so it stays as text and is
    // reported.
    atombuf *x = from_text("atombuf_sink_1 set $1 $2, $2-x $3", 0);
    atom args[] = {L(5), L(6)};
    {
        kivtest::PostRecorder rec;
        atombuf_eval(x, 2, args, nullptr);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"\"$\" variable out of range (3)"});
    }
    EXPECT_EQ(g_sent, (std::vector<std::string>{"set 5 6", "6-x $3"}));

    // More than 19 arguments: the first 19 are passed.
    g_sent.clear();
    atombuf_free(x);
    atom msg[] = {S("atombuf_sink_1"), L(0), T(A_DOLLAR, 19), T(A_DOLLAR, 20)};
    x = atombuf_new(4, msg);
    std::vector<atom> many;
    for (int i = 1; i <= 25; ++i)
        many.push_back(L(i));
    kivtest::PostRecorder rec;
    atombuf_eval(x, 25, many.data(), nullptr);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"list 0 19 $20"}));
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"\"$\" variable out of range (20)"});
    // Unbound before the object is freed, so the symbol does not keep a dangling pointer.
    gensym("atombuf_sink_1")->thing = nullptr;
    atombuf_free(x);
    freeobject(sink);
}

} // namespace
