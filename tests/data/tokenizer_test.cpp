// The message-text tokenizer: separators and flags, numbers and things that
// only look like numbers, dollar forms, quotes and escapes, the older
// reader, the 32767-byte token cut, and the placeholder conversions.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/tokenizer.h"
#include "kernel/symbol.h"
#include "support/kernel_fixture.h"

namespace {

// One atom as a short text: "i:5", "f:0.5", "s:abc", ";", ",", "$1",
// "$s:1-x".
std::string describe(const atom &a)
{
    // The text names the type the reader chose as well as the value, so 12 read as a number
    // ("i:12") and 12 read as a symbol ("s:12") compare unequal.
    switch (a.type) {
    case A_LONG:
        return "i:" + std::to_string(a.value.integer);
    case A_FLOAT: {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back to the same
        // value, so 0.5 gives "0.5" and 1.0 gives "1". It adds no terminating zero, so the string
        // is built from the range that ends at r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, a.value.real);
        return "f:" + std::string(buf, r.ptr);
    }
    case A_SYM:
        return std::string("s:") + a.value.sym->name;
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_DOLLAR:
        // A plain dollar atom keeps its number in the integer member. The symbol form below keeps
        // the text without its leading "$", so "$1-x" is shown as "$s:1-x".
        return "$" + std::to_string(a.value.integer);
    case A_DOLLSYM:
        return std::string("$s:") + a.value.sym->name;
    default:
        // An unexpected type is shown by its number, so a failed comparison tells which type came
        // out.
        return "?" + std::to_string(a.type);
    }
}

enum class Reader { Current, Old };

// Every atom of the text, read with a scratch buffer of exactly the
// documented size (so that any overrun is caught by the sanitizers).
std::vector<std::string> read_all(const std::string &text, long flags = 0,
                                  Reader reader = Reader::Current)
{
    std::unique_ptr<char[]> buf(new char[READATOM_BUFSIZE]);
    // A copy without a terminating zero: the reader must stop at len.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    char *p = copy.get();
    long pos = 0;
    long len = static_cast<long>(text.size());
    std::vector<std::string> out;
    atom a;
    // The reader moves pos on by itself, and the loop ends when it returns 0. The bound ends the
    // loop even if a reader kept returning atoms without moving pos.
    for (int guard = 0; guard < 100000; ++guard) {
        // The older reader takes no flags, so the flags argument has no effect with Reader::Old.
        long got = reader == Reader::Old ? readatom_old(buf.get(), &p, &pos, len, &a)
                                         : readatom_new_flags(buf.get(), &p, &pos, len, &a, flags);
        if (!got)
            break;
        out.push_back(describe(a));
    }
    return out;
}

using Atoms = std::vector<std::string>;

// The text is a C string, so a case cannot hold a zero byte: the text would end there.
struct Case {
    const char *text;
    Atoms want;
};

// EXPECT_EQ lets the loop go on after a mismatch, and the trace puts the text of the failing case
// into the message.
void check(const std::vector<Case> &cases, long flags = 0, Reader reader = Reader::Current)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_EQ(read_all(c.text, flags, reader), c.want);
    }
}

TEST(Tokenizer, SeparatorsAndFlags)
{
    // The literal "a\x0b" "b" is split because a hexadecimal escape takes every hex digit that
    // follows, and "b" is one.
    check({
        {"a b;c, d", {"s:a", "s:b", ";", "s:c", ",", "s:d"}},
        {";;", {";", ";"}},
        {"a,b", {"s:a", ",", "s:b"}},
        {"  \t\r\n\v\f", {}},
        {"", {}},
        {"a \n", {"s:a"}},
        {"a\x0b" "b", {"s:a", "s:b"}},
        // bytes of 128 and above are never white space
        {"\xa0x \xc3\xa9", {"s:\xa0x", "s:\xc3\xa9"}},
    });
    // With both flags only white space separates, so "b;c," stays one symbol. Without flags the
    // same text gives six atoms.
    check({{"a b;c, d", {"s:a", "s:b;c,", "s:d"}}}, READATOM_COMMA_ORDINARY | READATOM_SEMI_ORDINARY);
    // Each flag works alone: here ";" still separates while "," is an ordinary character, even as
    // a whole token. The next line has it the other way round.
    check({{"a,b;c", {"s:a,b", ";", "s:c"}}, {",", {"s:,"}}}, READATOM_COMMA_ORDINARY);
    check({{"a;b,c", {"s:a;b", ",", "s:c"}}, {";", {"s:;"}}}, READATOM_SEMI_ORDINARY);
}

TEST(Tokenizer, NumbersAndThingsThatOnlyLookLikeNumbers)
{
    // Decimal integers out of range stop at the ends of the 64-bit range, but sixteen hex digits
    // fill all the bits, so 0xFFFFFFFFFFFFFFFF is -1. The prefix must be a lower-case "0x" at the
    // very start: "-0x1F", "0X1F" and "00x1" stay symbols. "0x1.8" is 1 + 8/16 = 1.5. A leading
    // plus or an exponent also makes a symbol.
    check({
        {"-5", {"i:-5"}},
        {"007", {"i:7"}},
        {"-0", {"i:0"}},
        {"99999999999999999999", {"i:9223372036854775807"}},
        {"-99999999999999999999", {"i:-9223372036854775808"}},
        {"0x1F", {"i:31"}},
        {"0xff", {"i:255"}},
        {"0xFFFFFFFFFFFFFFFF", {"i:-1"}},
        {"1.", {"f:1"}},
        {".5", {"f:0.5"}},
        {"-.5", {"f:-0.5"}},
        {"-0.25", {"f:-0.25"}},
        {"3.14159", {"f:3.14159"}},
        {"0x1.8", {"f:1.5"}}, // a hexadecimal text with a point is read as a float
        {"-", {"s:-"}},
        {"0x", {"s:0x"}},
        {"-0x1F", {"s:-0x1F"}},
        {"0X1F", {"s:0X1F"}},
        {"1F", {"s:1F"}},
        {".", {"s:."}},
        {"-.", {"s:-."}},
        {"1.2.3", {"s:1.2.3"}},
        {"1e3", {"s:1e3"}},
        {"+5", {"s:+5"}},
        {"1-2", {"s:1-2"}},
        {"--1", {"s:--1"}},
        {"00x1", {"s:00x1"}},
        {"1 -2 3.5", {"i:1", "i:-2", "f:3.5"}},
        {"5;", {"i:5", ";"}},
    });
}

TEST(Tokenizer, DollarForms)
{
    // One digit after "$" makes a dollar atom. Further text makes a dollar symbol, stored without
    // the "$", as with "$1-x", "$1.5" and "$10", but "$12" stays an ordinary symbol that keeps its
    // "$". The "$" must be the first character and neither escaped nor quoted.
    check({
        {"$1", {"$1"}},
        {"$0", {"$0"}},
        {"$9", {"$9"}},
        {"$1-x", {"$s:1-x"}},
        {"$10", {"$s:10"}},
        {"$1.5", {"$s:1.5"}},
        {"$12", {"s:$12"}},
        {"$", {"s:$"}},
        {"$a", {"s:$a"}},
        {"a$1", {"s:a$1"}},
        {"\\$1", {"s:$1"}},
        {"\"$1\"", {"s:$1"}},
        {"$1\"\"", {"s:$1"}}, // a closed quotation makes any token a symbol
        {"$1 $2;", {"$1", "$2", ";"}},
    });
}

TEST(Tokenizer, QuotesAndEscapes)
{
    // A closed quotation gives a symbol even for digits or for nothing at all, so "" yields an
    // empty symbol, while a lone quote or a lone backslash yields no atom. A quotation may start
    // inside a token and joins the text on both sides: ab"c d"ef is the single symbol "abc def".
    check({
        {"\"12\"", {"s:12"}},
        {"\"a;b\"", {"s:a;b"}},
        {"\"a, b\" c", {"s:a, b", "s:c"}},
        {"\"\"", {"s:"}},
        {"\"\" x", {"s:", "s:x"}},
        {"ab\"c d\"ef g", {"s:abc def", "s:g"}},
        // an unclosed quotation takes the rest of the text, typed by its text
        {"\"12", {"i:12"}},
        {"\"a b ;", {"s:a b ;"}},
        {"\"", {}},
        {"a\\ b", {"s:a b"}},
        {"a\\;b", {"s:a;b"}},
        {"a\\,b", {"s:a,b"}},
        {"\\\"x", {"s:\"x"}},
        {"\\\\", {"s:\\"}},
        {"\"a\\\"b\"", {"s:a\"b"}},
        {"\\12", {"i:12"}}, // an escaped digit is still a digit
        {"a\\", {"s:a"}},
        {"\\", {}},
    });
}

TEST(Tokenizer, StopsAtLengthAndAdvancesPosition)
{
    std::unique_ptr<char[]> buf(new char[READATOM_BUFSIZE]);
    char text[] = "abc def";
    char *p = text;
    long pos = 0;
    atom a;
    // The length bounds the read although the array goes on: with 3 the token is "abc", pos ends
    // at 3, and the next call has nothing left and returns 0.
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 3, &a), 1);
    EXPECT_EQ(describe(a), "s:abc");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 3, &a), 0);

    // With the full length, pos stops on the blank after "abc" and not behind it. The next call
    // skips that blank and ends at 7.
    pos = 0;
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, &a), 1);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, &a), 1);
    EXPECT_EQ(describe(a), "s:def");
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, &a), 0);
    // A position past the length ends the reading like a position at the length. It must not be
    // used as an index.
    pos = 20; // past the end
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, &a), 0);

    // Bad arguments produce nothing.
    pos = -1;
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, &a), 0);
    pos = 0;
    EXPECT_EQ(readatom(nullptr, &p, &pos, 7, &a), 0);
    EXPECT_EQ(readatom(buf.get(), nullptr, &pos, 7, &a), 0);
    EXPECT_EQ(readatom(buf.get(), &p, nullptr, 7, &a), 0);
    EXPECT_EQ(readatom(buf.get(), &p, &pos, 7, nullptr), 0);
    // The address passed is valid here, but the text pointer it leads to is null. That is a case
    // of its own beside a null address.
    char *none = nullptr;
    EXPECT_EQ(readatom(buf.get(), &none, &pos, 7, &a), 0);
}

TEST(Tokenizer, OlderReader)
{
    // The older reader differs in several ways. Quoted digits are still a number, so "12" gives
    // i:12. Quote characters stay in the symbol when the quotation holds white space, and are
    // dropped otherwise. A ";" splits even inside quotes: "a;b" gives three atoms.
    check(
        {
            {"\"12\"", {"i:12"}},
            {"\"a b\"", {"s:\"a b\""}},
            {"x\"a b\"y", {"s:x\"a b\"y"}},
            {"\"ab\"c", {"s:abc"}},
            {"\"a;b\"", {"s:a", ";", "s:b"}},
            {"\"a b", {"s:a b"}},
            {"x \"; y", {"s:x", "s: ", ";", "s:y"}},
            {"\"\" b", {"s:", "s:b"}},
            {"\"$1\"", {"s:$1"}},
            {"$1 $1-x", {"$1", "$s:1-x"}},
            {"a\\;b", {"s:a;b"}},
            {"a b;c, d", {"s:a", "s:b", ";", "s:c", ",", "s:d"}},
        },
        0, Reader::Old);
}

TEST(Tokenizer, SwitchSelectsOlderReaderAndIgnoresFlags)
{
    std::unique_ptr<char[]> buf(new char[READATOM_BUFSIZE]);
    char text[] = "\"12\" a,b";
    char *p = text;
    long len = static_cast<long>(std::strlen(text));
    // Each call starts again at position 0, so the same text is read under a different switch or
    // different flags each time.
    auto read = [&](long flags) {
        std::vector<std::string> out;
        long pos = 0;
        atom a;
        while (readatom_flags(buf.get(), &p, &pos, len, &a, flags))
            out.push_back(describe(a));
        return out;
    };
    EXPECT_EQ(read(READATOM_COMMA_ORDINARY), (Atoms{"s:12", "s:a,b"}));
    // The call returns the previous setting: 0 here, and 1 when the switch is turned back below.
    // The setting outlives the call, so it must be put back to 0 before other tests use the
    // reader.
    EXPECT_EQ(cmdlex_setoldreadatom(1), 0);
    // The flag that kept "a,b" whole two lines above has no effect now: the comma separates, and
    // the quoted 12 becomes a number.
    EXPECT_EQ(read(READATOM_COMMA_ORDINARY), (Atoms{"i:12", "s:a", ",", "s:b"}));
    EXPECT_EQ(cmdlex_setoldreadatom(0), 1);
    EXPECT_EQ(read(0), (Atoms{"s:12", "s:a", ",", "s:b"}));
}

// Long tokens are cut at 32767 bytes without overrunning the scratch buffer.
class TokenizerLongTokens : public ::testing::Test {
protected:
    static std::string rep(char c, size_t n) { return std::string(n, c); }
    static std::string sym(const std::string &text) { return "s:" + text; }
};

TEST_F(TokenizerLongTokens, QuotedTokenOf40000BytesIsCutToOneSymbol)
{
    std::string body;
    // Each pass adds one byte, with blanks and semicolons scattered among the letters: i = 3 gives
    // a blank and i = 5 a semicolon. A reader that forgot it was inside a quotation would split
    // the text at them.
    for (size_t i = 0; body.size() < 40000; ++i)
        body += (i % 7 == 3) ? ' ' : (i % 11 == 5) ? ';' : static_cast<char>('a' + i % 26);
    // Of the 40000 bytes the symbol keeps 32767. The other 7233 are dropped up to the closing
    // quote and do not start a token, so the next atom is "next".
    EXPECT_EQ(read_all("\"" + body + "\" next"),
              (Atoms{sym(body.substr(0, READATOM_MAXTOKEN)), "s:next"}));
    // Escaped quotes inside the dropped part do not close the quotation.
    EXPECT_EQ(read_all("\"" + rep('q', 40000) + "\\\" still inside\";7"),
              (Atoms{sym(rep('q', READATOM_MAXTOKEN)), ";", "i:7"}));
    // An unclosed quotation longer than the limit: one cut token, typed by
    // its text.
    EXPECT_EQ(read_all("\"" + rep('z', 40000)), (Atoms{sym(rep('z', READATOM_MAXTOKEN))}));
}

TEST_F(TokenizerLongTokens, TokensAtTheLimit)
{
    const size_t max = READATOM_MAXTOKEN;
    // Exactly 32767 bytes are kept whole. The next line has one byte more and must give the same
    // symbol, with that byte dropped and not made a token of its own.
    EXPECT_EQ(read_all("\"" + rep('k', max) + "\" x"), (Atoms{sym(rep('k', max)), "s:x"}));
    EXPECT_EQ(read_all("\"" + rep('k', max + 1) + "\" x"), (Atoms{sym(rep('k', max)), "s:x"}));
    // After a cut quotation, the token ends where unquoted text follows.
    EXPECT_EQ(read_all("\"" + rep('k', max + 5) + "\"tail"), (Atoms{sym(rep('k', max)), "s:tail"}));
    // An unquoted token that ends exactly at the limit gives one atom, with no empty token after
    // it.
    EXPECT_EQ(read_all(rep('u', max)), (Atoms{sym(rep('u', max))}));
}

TEST_F(TokenizerLongTokens, UnquotedAndEscapedTokensEndAtTheLimit)
{
    // Outside a quotation the token ends at the limit and the rest is the
    // next token.
    EXPECT_EQ(read_all(rep('u', 40000)), (Atoms{sym(rep('u', READATOM_MAXTOKEN)), sym(rep('u', 40000 - READATOM_MAXTOKEN))}));
    // The 80000 bytes of text stand for 40000 semicolons.
    std::string escaped;
    for (int i = 0; i < 40000; ++i)
        escaped += "\\;";
    // The limit counts the bytes stored, not the bytes read, so the split is 32767 and 7233
    // semicolons. The cut must not part a backslash from its semicolon, as a bare ";" would come
    // out as a separator.
    EXPECT_EQ(read_all(escaped), (Atoms{sym(rep(';', READATOM_MAXTOKEN)), sym(rep(';', 40000 - READATOM_MAXTOKEN))}));
}

TEST_F(TokenizerLongTokens, OlderReaderEndsTokensAtTheLimitInsideQuotations)
{
    // The older reader drops nothing: what is over the limit becomes the next token, 32767 and
    // then 7233 bytes. The current reader cuts the same text to one symbol.
    EXPECT_EQ(read_all("\"" + rep('o', 40000), 0, Reader::Old),
              (Atoms{sym(rep('o', READATOM_MAXTOKEN)), sym(rep('o', 40000 - READATOM_MAXTOKEN))}));
    // A quotation with white space keeps its quote characters only when
    // they fit.
    std::string spaced = rep('p', READATOM_MAXTOKEN - 3) + " p";
    // The text is 32764 + 2 = 32766 bytes. Two quote characters would make 32768, one too many, so
    // the symbol comes without them.
    EXPECT_EQ(read_all("\"" + spaced + "\"", 0, Reader::Old), (Atoms{sym(spaced)}));
    std::string fits = rep('p', READATOM_MAXTOKEN - 4) + " p";
    // One byte less gives 32765, and with both quotes exactly 32767, so the quotes are kept.
    EXPECT_EQ(read_all("\"" + fits + "\"", 0, Reader::Old), (Atoms{sym("\"" + fits + "\"")}));
}

TEST(TokenizerConversions, SettingConversion)
{
    struct ConversionCase {
        const char *text;
        const char *want;
    };
    // Backslashes go from any symbol that begins with "$", even if it stays a symbol: "$12\a"
    // becomes "$12a". "$0" is not converted here, although the tokenizer reads the text "$0" as a
    // dollar atom.
    const ConversionCase cases[] = {
        {"$1", "$1"},
        {"$9", "$9"},
        {"$1-x", "$s:1-x"},
        {"$10", "$s:10"},
        {"$1\\;x", "$s:1;x"},
        {"$12", "s:$12"},
        {"$12\\a", "s:$12a"},
        {"$0", "s:$0"},
        {"$0\\a", "s:$0a"},
        {"$", "s:$"},
        {"$a\\b", "s:$ab"},
        {"f\\oo", "s:f\\oo"}, // only symbols beginning with "$" are touched
        {"#1", "s:#1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        atom a;
        a.type = A_SYM;
        a.value.sym = gensym(c.text);
        // The atom is converted in place: both its type and its value may change.
        dollarprocess(&a);
        EXPECT_EQ(describe(a), c.want);
    }
    // An atom that is no symbol must come back unchanged, and a null pointer must be accepted.
    atom i;
    i.type = A_LONG;
    i.value.integer = 4;
    dollarprocess(&i);
    EXPECT_EQ(describe(i), "i:4");
    dollarprocess(nullptr);
}

TEST(TokenizerConversions, PoundConversion)
{
    struct ConversionCase {
        const char *text;
        const char *want;
    };
    // The rules differ from those for "$": "#0" is converted here, "#10" stays a symbol, and a
    // backslash is kept in the result. A symbol that already begins with "$" is left alone.
    const ConversionCase cases[] = {
        {"#1", "$1"},
        {"#0", "$0"},
        {"#1-x", "$s:1-x"},
        {"#1\\x", "$s:1\\x"}, // not unslashed
        {"#12", "s:#12"},
        {"#10", "s:#10"},
        {"#", "s:#"},
        {"#a", "s:#a"},
        {"x#1", "s:x#1"},
        {"$1", "s:$1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        atom a;
        a.type = A_SYM;
        a.value.sym = gensym(c.text);
        dollarprocess2(&a);
        EXPECT_EQ(describe(a), c.want);
    }
    dollarprocess2(nullptr);
}

TEST(TokenizerConversions, Unslash)
{
    // gensym returns the same pointer for the same text, so comparing pointers compares the texts.
    // A backslash is dropped and the character after it kept as it is, so two backslashes leave
    // one, and one at the end just goes.
    EXPECT_EQ(unslash(gensym("a\\b")), gensym("ab"));
    EXPECT_EQ(unslash(gensym("\\\\")), gensym("\\"));
    EXPECT_EQ(unslash(gensym("a\\;\\,")), gensym("a;,"));
    EXPECT_EQ(unslash(gensym("a\\")), gensym("a"));
    symbol *plain = gensym("plain");
    EXPECT_EQ(unslash(plain), plain);
    EXPECT_EQ(unslash(nullptr), nullptr);
}

} // namespace
