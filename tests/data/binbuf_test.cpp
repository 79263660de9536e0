/*
 * Checks the binbuf container and its conversion to and from text. Atoms go in through put or are
 * parsed by read, and come out as text or as the one-line form from show. The buffer keeps type
 * bytes at the front and eight-byte values from valoffset on, so walking it takes two cursors that
 * must move together: one counts atoms, the other value bytes. The text tests turn on one rule,
 * that what the writer produces reads back as the same symbols and numbers; the last ones call the
 * escaping and tokenizing functions directly.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "data/binbuf_internal.h"
#include "support/kernel_fixture.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

namespace {

// A separator takes a type byte but no value bytes, so the number of atoms and the number of
// stored values can differ.
atom SEMI()
{
    return T(A_SEMI);
}
atom COMMA()
{
    return T(A_COMMA);
}
atom DOLLAR(atom_long n)
{
    return T(A_DOLLAR, n);
}

class Binbuf : public ::testing::Test {
protected:
    void SetUp() override { b_ = binbuf_new(); ASSERT_NE(b_, nullptr); }
    void TearDown() override { freeobject(b_); }

    std::vector<atom> atoms() const { return atoms_of(b_); }

    // Begins with an empty handle because binbuf_totext does not touch it for an empty buffer; the
    // size check then still holds with length 0. In that case the string is built from a literal,
    // not from the handle's pointer.
    static std::string text_of(binbuf *b)
    {
        kiv_handle h = sysmem_newhandle(0);
        long len = -1;
        EXPECT_EQ(binbuf_totext(b, h, &len), 0);
        EXPECT_EQ(sysmem_handlesize(h), len);
        std::string s(len > 0 ? *h : "", static_cast<size_t>(len));
        sysmem_freehandle(h);
        return s;
    }
    std::string text() const { return text_of(b_); }

    // Parses a writable copy, as the parser takes a non-const pointer, and passes the exact length
    // with no ending zero. Replace mode empties the buffer first. Append mode keeps it and also
    // reads separators as plain symbols.
    long read(const std::string &t, bool replace = true)
    {
        std::vector<char> copy(t.begin(), t.end());
        char *p = copy.data();
        return binbuf_dotext(b_, &p, static_cast<long>(copy.size()), replace ? 1 : 0);
    }

    void put(std::vector<atom> atoms)
    {
        for (atom &a : atoms)
            binbuf_insq(b_, 1, &a, 1, 0);
    }

    binbuf *b_ = nullptr;
};

TEST_F(Binbuf, NewBufferIsEmptyAndReadsNothing)
{
    EXPECT_EQ(b_->count, 0);
    // An empty buffer is eight type bytes with no values behind them. A zero type byte marks the
    // end of the atoms, so the first one is zero here.
    EXPECT_EQ(b_->valoffset, 8);
    EXPECT_EQ(b_->size, 8);
    EXPECT_EQ(sysmem_handlesize(b_->handle), 8);
    EXPECT_EQ((*b_->handle)[0], 0);
    long tp = 0, vp = 0;
    atom a;
    EXPECT_NE(binbuf_getatom(b_, &tp, &vp, &a), 0);
    // A failed read must leave both cursors where they were, so a caller can append and carry on
    // from the same place.
    EXPECT_EQ(tp, 0);
    EXPECT_EQ(vp, 0);
    EXPECT_EQ(c_binbuf(), b_->messlist - 1);
}

TEST_F(Binbuf, InsqMovesTheValueAreaByTheGrowthRule)
{
    // Three integers fit the first 8 type bytes: no move, size 8 + 24.
    atom three[] = {L(1), L(2), L(3)};
    ASSERT_EQ(binbuf_insq(b_, 3, three, 0, 0), 0);
    EXPECT_EQ(b_->valoffset, 8);
    EXPECT_EQ(b_->size, 32);
    // Six more need 10 type bytes, rounded to 16; without grow that is the
    // new offset.
    atom six[] = {L(4), SEMI(), L(5), COMMA(), L(6), L(7)};
    ASSERT_EQ(binbuf_insq(b_, 6, six, 0, 0), 0);
    EXPECT_EQ(b_->valoffset, 16);
    EXPECT_EQ(b_->size, 16 + 7 * 8);
    // 40 atoms need 48 type bytes; grow adds 8 for every 32: 56.
    std::vector<atom> more(31, L(9));
    ASSERT_EQ(binbuf_insq(b_, 31, more.data(), 1, 0), 0);
    EXPECT_EQ(b_->count, 40);
    EXPECT_EQ(b_->valoffset, 56);
    EXPECT_EQ(b_->size, 56 + 38 * 8);
    EXPECT_EQ(sysmem_handlesize(b_->handle), b_->size);
    // The value area has moved from 8 to 16 to 56 by now. Seeing the old numbers in order shows
    // that the values moved with it.
    std::string expected = "L1 L2 L3 L4 ; L5 , L6 L7";
    for (int i = 0; i < 31; ++i)
        expected += " L9";
    EXPECT_EQ(show(atoms()), expected);
}

TEST_F(Binbuf, KeepSizeLeavesALargerHandleAlone)
{
    sysmem_resizehandle(b_->handle, 4096);
    atom one = L(5);
    // With keep-size on, only the size field changes (8 type bytes plus one value); the spare room
    // stays in the handle. The next call leaves it off and trims the handle to 24.
    ASSERT_EQ(binbuf_insq(b_, 1, &one, 1, 1), 0);
    EXPECT_EQ(sysmem_handlesize(b_->handle), 4096);
    EXPECT_EQ(b_->size, 16);
    ASSERT_EQ(binbuf_insq(b_, 1, &one, 1, 0), 0);
    EXPECT_EQ(sysmem_handlesize(b_->handle), 24);
    EXPECT_EQ(show(atoms()), "L5 L5");
}

TEST_F(Binbuf, GetatomAfterTheLastAtomDoesNotAdvance)
{
    put({S("a"), SEMI()});
    long tp = 0, vp = 0;
    atom a;
    EXPECT_EQ(binbuf_getatom(b_, &tp, &vp, &a), 0);
    EXPECT_EQ(binbuf_getatom(b_, &tp, &vp, &a), 0);
    EXPECT_EQ(a.type, A_SEMI);
    EXPECT_NE(binbuf_getatom(b_, &tp, &vp, &a), 0);
    EXPECT_EQ(tp, 2);
    // Two atoms were passed but only the symbol has a value, so the atom cursor is 2 and the value
    // cursor 8.
    EXPECT_EQ(vp, 8);
}

TEST_F(Binbuf, GetInt32AndGetSemiReadTheNextAtom)
{
    // This is 2^32 + 5; binbuf_getint32 keeps the low 32 bits, which are 5.
    put({L(0x100000005LL), S("x"), SEMI()});
    long tp = 0, vp = 0;
    int32_t v = 0;
    EXPECT_EQ(binbuf_getint32(b_, &tp, &vp, &v), 0);
    EXPECT_EQ(v, 5);
    // The failure still moves the cursors past the symbol, so the next call finds the semicolon.
    EXPECT_EQ(binbuf_getint32(b_, &tp, &vp, &v), 1); // a symbol, passed over
    EXPECT_EQ(binbuf_getsemi(b_, &tp, &vp), 0);
    EXPECT_NE(binbuf_getsemi(b_, &tp, &vp), 0);
}

TEST_F(Binbuf, DeleteRemovesTheWalkedMessage)
{
    put({S("a"), L(1), SEMI(), S("b"), L(2), SEMI(), S("c"), L(3), SEMI()});
    long tp = 0, vp = 0;
    atom a;
    for (int i = 0; i < 3; ++i)
        binbuf_getatom(b_, &tp, &vp, &a);
    // The first message ends at atom 3 and value byte 16, as its semicolon stores nothing. The
    // second ends at 6 and 32, and these four numbers name the range to delete.
    const long fromtp = tp, fromvp = vp;
    for (int i = 0; i < 3; ++i)
        binbuf_getatom(b_, &tp, &vp, &a);
    binbuf_delete(b_, fromtp, tp, fromvp, vp);
    EXPECT_EQ(b_->count, 6);
    EXPECT_EQ(show(atoms()), "S[a] L1 ; S[c] L3 ;");
    // Ranges that getatom did not walk change nothing.
    binbuf_delete(b_, 0, 2, 0, 8);
    binbuf_delete(b_, 3, 99, 16, 400);
    EXPECT_EQ(show(atoms()), "S[a] L1 ; S[c] L3 ;");
    put({L(4)});
    EXPECT_EQ(show(atoms()), "S[a] L1 ; S[c] L3 ; L4");
}

TEST_F(Binbuf, DeleteKeepsValuesInStepWhenOnlySeparatorsRemain)
{
    // Seven semicolons take no value bytes: deleting six of them must not
    // leave a value area whose start is out of step with its end.
    put({SEMI(), SEMI(), SEMI(), SEMI(), SEMI(), SEMI(), SEMI()});
    binbuf_delete(b_, 0, 6, 0, 0);
    EXPECT_EQ(b_->count, 1);
    // The semicolon left over has no value, so 42 must land at the very start of the value area. A
    // wrong start would make the walk read other bytes as 42.
    put({L(42), S("x")});
    EXPECT_EQ(show(atoms()), "; L42 S[x]");
    binbuf_delete(b_, 0, 3, 0, 16);
    EXPECT_EQ(b_->count, 0);
    // Deleting the last atom must also put back the zero end byte, or a walk would find an atom
    // that is gone.
    EXPECT_EQ((*b_->handle)[0], 0);
    put({L(7)});
    EXPECT_EQ(show(atoms()), "L7");
}

TEST_F(Binbuf, ClearGoesBackToTheEmptyState)
{
    put({S("a"), L(1), SEMI()});
    binbuf_clear(b_);
    EXPECT_EQ(b_->count, 0);
    EXPECT_EQ(b_->size, 8);
    EXPECT_EQ(b_->valoffset, 8);
    EXPECT_EQ(sysmem_handlesize(b_->handle), 8);
    EXPECT_EQ(atoms().size(), 0u);
}

// ------------------------------------------------------------ text out

struct FloatCase {
    // The number put into the buffer and the exact text expected for it.
    double value;
    const char *text;
};

TEST_F(Binbuf, FloatsAreWrittenWithoutTrailingZerosAndCorrected)
{
    // Six decimals are written and trailing zeros dropped, so 0.0000001 becomes "0.". The point
    // stays, because "3." reads back as a float and "3" as an integer. Small errors in the late
    // decimals are rounded away, such as 7.19999 to 7.2 and 5.100001 to 5.1. The values around
    // three billion show that this also works past the 32-bit range.
    const FloatCase cases[] = {
        {3.0, "3."},
        {1.5, "1.5"},
        {2.0, "2."},
        {0.0, "0."},
        {-0.25, "-0.25"},
        {2.99999, "3."},
        {-2.99999, "-3."},
        {1.99999, "1.99999"}, // integer parts -1, 0, 1 are not corrected
        {-1.99999, "-1.99999"},
        {0.99999, "0.99999"},
        {7.19999, "7.2"},
        {12.12998, "12.13"},
        {5.100001, "5.1"},
        {5.120003, "5.12"},
        {5.300001, "5.3"},
        {5.000003, "5."},
        {5.123456, "5.123456"},
        {2.1234, "2.1234"}, // fewer than five decimals
        {3000000000.99999, "3000000001."},
        {-3000000000.99999, "-3000000001."},
        {1e20, "100000000000000000000."},
        {0.0000001, "0."},
    };
    for (const FloatCase &c : cases) {
        binbuf_clear(b_);
        put({F(c.value)});
        EXPECT_EQ(text(), c.text) << c.value;
    }
}

TEST_F(Binbuf, FloatsIgnoreTheLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next call.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    put({F(1.5)});
    std::string t = text();
    // Restored before the check, so a failure does not leave the decimal comma to later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(t, "1.5");
}

struct SymbolCase {
    // One test reuses this pair differently: symbol then holds the text to read and text the
    // writer's form of it.
    const char *symbol;
    const char *text;
};

TEST_F(Binbuf, SymbolsAreEscapedAndQuotedSoTheyReadBack)
{
    // Quotes are used when a symbol holds white space, is empty or would read as a number; other
    // special characters get a backslash. A dollar is escaped only before a digit, so "$x" stays
    // bare, and "1e3" needs no quotes because the reader has no exponent form.
    const SymbolCase cases[] = {
        {"foo", "foo"},
        {"a;b", "a\\;b"},
        {"a,b", "a\\,b"},
        {"say\"hi", "say\\\"hi"},
        {"back\\slash", "back\\\\slash"},
        {"$1", "\\$1"},
        {"$1-x", "\\$1-x"},
        {"$0", "\\$0"},
        {"$x", "$x"},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"a ;b", "\"a ;b\""},            // inside quotes only " and \ keep their backslash
        {"a \"b", "\"a \\\"b\""},
        {"12", "\"12\""},
        {"3.5", "\"3.5\""},
        {"-4", "\"-4\""},
        {"0x1F", "\"0x1F\""},
        {"-", "-"},
        {"1e3", "1e3"},
        {"1.2.3", "1.2.3"},
        {"", "\"\""},
        {"#1", "#1"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const SymbolCase &c : cases) {
        binbuf_clear(b_);
        put({S(c.symbol)});
        EXPECT_EQ(text(), c.text) << c.symbol;
        // Parsing the text again must give the original symbol, which catches an escape that looks
        // right but does not read back.
        ASSERT_EQ(read(text()), 0);
        EXPECT_EQ(show(atoms()), "S[" + std::string(c.symbol) + "]") << c.text;
    }
}

TEST_F(Binbuf, OtherAtomKindsHaveTheirPieces)
{
    atom obj;
    atom_setobj(&obj, b_);
    put({DOLLAR(3), DOLLSYM("1-x"), DOLLSYM("1 a;"), obj, T(7, 1)});
    EXPECT_EQ(text(), "$3 $1-x $1\\ a\\; (binbuf) ???");
}

TEST_F(Binbuf, MessagesAreSpacedAroundSemicolonsAndCommas)
{
    // A comma follows the atom before it directly and has a space after it. A semicolon ends the
    // line with a carriage return, and no space begins the next one.
    put({S("foo"), L(1), COMMA(), F(2.5), SEMI(), S("bar")});
    EXPECT_EQ(text(), "foo 1, 2.5;\rbar");
    binbuf_clear(b_);
    put({SEMI(), SEMI(), COMMA(), L(1), SEMI()});
    EXPECT_EQ(text(), ";\r;\r, 1;\r");
}

TEST_F(Binbuf, TotextOfAnEmptyBufferLeavesTheHandleAlone)
{
    kiv_handle h = sysmem_newhandle(5);
    std::memcpy(*h, "hello", 5);
    long len = -1;
    // Only the returned length says that there is no text, since the old bytes remain; a caller
    // must not go by the handle's size.
    EXPECT_EQ(binbuf_totext(b_, h, &len), 0);
    EXPECT_EQ(len, 0);
    ASSERT_EQ(sysmem_handlesize(h), 5);
    EXPECT_EQ(std::string(*h, 5), "hello");
    sysmem_freehandle(h);
}

// ------------------------------------------------------------ text in

TEST_F(Binbuf, TextReadsSeparatorsAsAtomsAndAddtextAsSymbols)
{
    ASSERT_EQ(read("a; b"), 0);
    EXPECT_EQ(show(atoms()), "S[a] ; S[b]");
    binbuf_clear(b_);
    // In append mode the semicolon and comma arrive as symbols named ";" and ",", so they do not
    // end a message.
    ASSERT_EQ(read("a; b, c", false), 0);
    EXPECT_EQ(show(atoms()), "S[a] S[;] S[b] S[,] S[c]");
    // Append mode keeps what was there; replace mode empties first.
    ASSERT_EQ(read("d", false), 0);
    EXPECT_EQ(show(atoms()), "S[a] S[;] S[b] S[,] S[c] S[d]");
    ASSERT_EQ(read("e"), 0);
    EXPECT_EQ(show(atoms()), "S[e]");
}

TEST_F(Binbuf, TextReadsNumbersAndDollars)
{
    // A dollar is an argument only with a single digit, so "$12" stays a symbol, and "2." is a
    // float because of its point. A backslash or quotes turn what would be special into a plain
    // symbol.
    ASSERT_EQ(read("1 -2 3.5 2. 0x1F $1 $2-vol \\$1 \"12\" $12"), 0);
    EXPECT_EQ(show(atoms()), "L1 L-2 F3.5 F2 L31 $1 D[2-vol] S[$1] S[12] S[$12]");
}

TEST_F(Binbuf, WritersOwnTextReadsAndWritesBackByteForByte)
{
    // Each string is already in the form the writer produces, so reading and writing must change
    // nothing. The integer line holds both ends of the 64-bit range, and 0.000001 is the smallest
    // step that six decimals can show.
    const char *texts[] = {
        "foo 1, 2.5;\rbar",
        ";\r;\r, 1;\r",
        "metro 100;\rr1 bang, set \"hello world\" \\$1 $2 $3-vol;\r",
        "a\\;b a\\,b \"12\" \"-0.5\" \"\" \"a \\\"b\" back\\\\slash",
        "3. -3. 7.2 12.13 0.000001 -0.25 3000000001. 100000000000000000000.",
        "-9223372036854775808 9223372036854775807 0",
        "caf\xC3\xA9 \xE2\x80\x98quoted\xE2\x80\x99",
        "#1 #0-x (binbuf) ??? \\$0",
    };
    for (const char *t : texts) {
        ASSERT_EQ(read(t), 0);
        EXPECT_EQ(text(), t);
    }
}

TEST_F(Binbuf, OlderTextReachesTheWritersFormAfterOneReadAndWrite)
{
    // Input by hand may differ in spacing and number form, but one pass must settle it. Text right
    // against a closing quote joins the same symbol, an unclosed quote runs to the end, and "+5"
    // is a symbol, so its plus sign survives.
    const SymbolCase cases[] = {
        {"  a   b\n;\nc ,d  ", "a b;\rc, d"},
        {"x;y,z", "x;\ry, z"},
        {"1.50000 2.000 -0 +5", "1.5 2. 0 +5"},
        {"\"a\"b \"x y\"z", "ab \"x yz\""},
        {"\"unclosed 12", "\"unclosed 12\""},
        {"a\\ b", "\"a b\""},
    };
    for (const SymbolCase &c : cases) {
        ASSERT_EQ(read(c.symbol), 0);
        const std::string once = text();
        EXPECT_EQ(once, c.text) << c.symbol;
        ASSERT_EQ(read(once), 0);
        EXPECT_EQ(text(), once) << c.symbol;
    }
}

TEST_F(Binbuf, TextThatIsNotUtf8IsReadAsMacRoman)
{
    // 0x8E is e-acute in Mac Roman; 0xD4 and 0xD5 are the single
    // quotation marks, which become double quotes and group the words.
    ASSERT_EQ(read("caf\x8E \xD4" "a b\xD5"), 0);
    EXPECT_EQ(show(atoms()), "S[caf\xC3\xA9] S[a b]");
}

TEST_F(Binbuf, SmartQuotesBecomeDoubleQuotesInPlace)
{
    char text[] = "\xE2\x80\x98hi\xE2\x80\x99 \xE2\x80\x9C" "x";
    // Each single curly quote shrinks from three bytes to one, so the text goes from 13 bytes to 9
    // and is closed with a zero at its new end. The double curly quote is left as it is.
    const long n = binbuf_smartquotestoquotes(text, static_cast<long>(std::strlen(text)));
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "\"hi\" \xE2\x80\x9C" "x");
    EXPECT_EQ(text[n], 0);
    // A malformed sequence ends the pass; the rest is kept.
    char broken[] = "\xE2\x80\x98" "a\xE2(\xE2\x80\x99";
    const long m = binbuf_smartquotestoquotes(broken, static_cast<long>(std::strlen(broken)));
    EXPECT_EQ(std::string(broken, static_cast<size_t>(m)), "\"a\xE2(\xE2\x80\x99");
}

TEST_F(Binbuf, ATerminatingZeroIsNotPartOfTheText)
{
    // The length is given so that the string really includes the zero; built from the literal
    // alone it would stop before it.
    ASSERT_EQ(read(std::string("a b\0", 4)), 0);
    EXPECT_EQ(show(atoms()), "S[a] S[b]");
    ASSERT_EQ(read(std::string("caf\x8E\0", 5)), 0); // read as Mac Roman
    EXPECT_EQ(show(atoms()), "S[caf\xC3\xA9]");
}

TEST_F(Binbuf, EmptyTextGivesAnEmptyBuffer)
{
    put({L(1)});
    // Replace mode drops the old atom even though white space brings no new ones.
    ASSERT_EQ(read("   \r\n\t"), 0);
    EXPECT_EQ(b_->count, 0);
    // A null text pointer is accepted when the length is zero.
    char *none = nullptr;
    EXPECT_EQ(binbuf_text(b_, &none, 0), 0);
    EXPECT_EQ(b_->count, 0);
}

TEST_F(Binbuf, TextLongerThanOneBatchIsReadWhole)
{
    std::string t;
    // Every seventh number is followed by a semicolon, which adds 1428 atoms to the 10000 numbers.
    for (int i = 0; i < 10000; ++i)
        t += std::to_string(i) + (i % 7 == 6 ? ";\r" : " ");
    ASSERT_EQ(read(t), 0);
    EXPECT_EQ(b_->count, 10000 + 10000 / 7);
    std::string back = text();
    // The second round is compared with the writer's text and not with the input, whose last
    // number is followed by a space.
    ASSERT_EQ(read(back), 0);
    EXPECT_EQ(text(), back);
}

// -------------------------------------------------------- conversions

TEST_F(Binbuf, SetAndAppendConvertDollarsSeparatorsAndBackslashes)
{
    // Only a dollar with one digit from 1 to 9 converts, so "$12" and "$0" stay symbols. A leading
    // semicolon or comma makes the whole symbol a separator, so the x of ",x" is lost, and a
    // backslash is taken off while the character after it stays.
    atom av[] = {S("$1"), S("$2-x"), S("$12"), S("$0"), S(";"), S(",x"), S("a\\;b"), S("\\\\"), L(3)};
    binbuf_set(b_, nullptr, 9, av);
    EXPECT_EQ(show(atoms()), "$1 D[2-x] S[$12] S[$0] ; , S[a;b] S[\\] L3");
    // The caller's atoms were converted in place.
    EXPECT_EQ(av[0].type, A_DOLLAR);
    EXPECT_EQ(b_->valoffset, 16); // set appends without room to grow
    atom more[] = {S("z")};
    binbuf_append(b_, nullptr, 1, more);
    EXPECT_EQ(show(atoms()), "$1 D[2-x] S[$12] S[$0] ; , S[a;b] S[\\] L3 S[z]");
    atom again[] = {S("q")};
    binbuf_set(b_, nullptr, 1, again);
    EXPECT_EQ(show(atoms()), "S[q]");
}

TEST_F(Binbuf, SetAndAppendAreTheClassMessages)
{
    atom av[] = {S("foo"), L(1)};
    // Goes through the class's message table instead of a direct call, which shows that both names
    // are bound and pass on their arguments.
    typedmess(reinterpret_cast<object *>(b_), gensym("set"), 2, av);
    atom more[] = {S(";"), S("bar")};
    typedmess(reinterpret_cast<object *>(b_), gensym("append"), 2, more);
    EXPECT_EQ(text(), "foo 1;\rbar");
}

TEST_F(Binbuf, InsertConvertsPoundArgumentsAndEndsTheMessage)
{
    // Here the pound sign marks arguments instead of the dollar, and "#0" converts too, unlike
    // "$0" in binbuf_set.
    atom av[] = {S("#1"), S("#1-x"), S("#12"), S("#0"), S("a")};
    binbuf_insert(b_, nullptr, 5, av);
    EXPECT_EQ(show(atoms()), "$1 D[1-x] S[#12] $0 S[a] ;");
    // With no arguments nothing is added, not even the closing semicolon, so the count stays at 6.
    binbuf_insert(b_, nullptr, 0, av);
    EXPECT_EQ(b_->count, 6);
}

TEST_F(Binbuf, InsertKeepsTheFirst4096AtomsOfALongMessage)
{
    kivtest::PostRecorder rec;
    std::vector<atom> av(5000, L(1));
    binbuf_insert(b_, nullptr, 5000, av.data());
    // 4096 atoms are kept and the closing semicolon comes on top, so even a shortened message is
    // properly ended.
    EXPECT_EQ(b_->count, 4097);
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_WARNING);
    EXPECT_EQ(rec.rows()[0].text, "message too long");
}

TEST_F(Binbuf, VinsertBuildsOneMessageFromTheFormat)
{
    // Five letters meet four arguments: "x" adds no atom and takes no argument, so 7 belongs to
    // "l". The float passes through single precision, which is why the result equals 0.1f widened
    // and not 0.1.
    binbuf_vinsert(b_, "sxlfo", gensym("sym"), 7, 0.1, static_cast<object *>(nullptr));
    const std::vector<atom> got = atoms();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(show({got[0], got[1]}), "S[sym] L7");
    EXPECT_EQ(got[2].type, A_FLOAT);
    EXPECT_EQ(got[2].value.real, static_cast<double>(0.1f));
    EXPECT_EQ(got[3].type, A_OBJ);
    EXPECT_EQ(got[4].type, A_SEMI);
    binbuf_clear(b_);
    binbuf_vinsert(b_, "l", -5);
    EXPECT_EQ(show(atoms()), "L-5 ;");
}

TEST_F(Binbuf, InshandleAppendsIntegersWithinTheHandle)
{
    kiv_handle h = sysmem_newhandle(300 * 8);
    for (int64_t i = 0; i < 300; ++i)
        std::memcpy(*h + i * 8, &i, 8);
    // The count is limited to the handle's size, 2400 bytes or 300 integers, so nothing past its
    // end is read.
    binbuf_inshandle(b_, h, 1000); // more than the handle holds
    EXPECT_EQ(b_->count, 300);
    const std::vector<atom> got = atoms();
    EXPECT_EQ(got[299].value.integer, 299);
    sysmem_freehandle(h);
}

TEST_F(Binbuf, ChkloadAndGethandleLookAtTheFirstAtom)
{
    for (const char *w : {"kiv", "new", "#N", "table"}) {
        binbuf_clear(b_);
        put({S(w), L(1)});
        EXPECT_EQ(binbuf_chkload(b_), 1) << w;
    }
    binbuf_clear(b_);
    put({S("other")});
    EXPECT_EQ(binbuf_chkload(b_), 0);

    kivtest::PostRecorder rec;
    binbuf_clear(b_);
    put({S("table"), L(4), L(-5), S("x"), L(6)});
    kiv_handle h = nullptr;
    long n = 0;
    // The table name is checked but not copied. Copying stops at the first atom that is not an
    // integer, so "x" and the 6 after it are dropped with a message. The caller owns the new
    // handle and frees it.
    ASSERT_EQ(binbuf_gethandle(b_, &h, &n, gensym("table")), 0);
    ASSERT_EQ(n, 2);
    int64_t v[2];
    std::memcpy(v, *h, sizeof v);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], -5);
    sysmem_freehandle(h);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"extra baggage after table"});
    EXPECT_EQ(binbuf_gethandle(b_, &h, &n, gensym("other")), 1);
    // On a wrong name the handle is set to null, so the one freed above is not left in the
    // variable.
    EXPECT_EQ(h, nullptr);
}

TEST(BinbufSlash, EscapesOnlyWhenNeeded)
{
    char out[32768];
    // A return of 0 means that no escape was needed and the output is left empty, so the caller
    // goes on with its own string. Only a return of 1 makes the output usable.
    EXPECT_EQ(slash(out, "plain"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(slash(out, "a;b,c"), 1);
    EXPECT_STREQ(out, "a\\;b\\,c");
    EXPECT_EQ(slash(out, "$1"), 1);
    EXPECT_STREQ(out, "\\$1");
}

TEST(BinbufText, LongSymbolsAreCutWithoutBreakingAnEscapeOrACharacter)
{
    // 16384 semicolons escape to 32768 bytes: the cut keeps whole pairs.
    std::string semis(16384, ';');
    std::string e = kiv::msgtext::escape(semis.c_str(), 0);
    // An odd length such as 32767 would end in a lone backslash, which on reading would escape
    // whatever came next.
    EXPECT_EQ(e.size(), 32766u);
    EXPECT_EQ(e.substr(e.size() - 2), "\\;");
    // A two-byte character straddling the limit is left out whole.
    std::string wide = std::string(32766, 'a') + "\xC3\xA9";
    std::string w = kiv::msgtext::escape(wide.c_str(), 0);
    EXPECT_EQ(w.size(), 32766u);
}

TEST(BinbufText, BytesThatBeginNoCharacterAreEscapedOneByOne)
{
    // 0xF2 would begin a four-byte character, but a quote follows: the
    // quote must still get its backslash.
    EXPECT_EQ(kiv::msgtext::escape("\xF2\"\xFF;", 0), "\xF2\\\"\xFF\\;");
}

TEST(BinbufText, NumberShapeMatchesTheTokenizer)
{
    // Every text the writer would leave unquoted must read back as a
    // symbol; every one it quotes must have read as something else.
    const char *samples[] = {"1", "-1", "1.", ".5", "-.5", "0x1f", "0xAB.C", "-0x1", "0x", "-",
                             ".", "1.2.3", "1e3", "+5", "1-2", "x1", "0x1g", "00", "--1"};
    for (const char *s : samples) {
        char scratch[READATOM_BUFSIZE];
        std::string t = s;
        char *p = t.data();
        long pos = 0;
        atom a;
        // The cursor and position start fresh for each sample, and one call must yield exactly one
        // atom before the two verdicts are compared.
        ASSERT_EQ(readatom(scratch, &p, &pos, static_cast<long>(t.size()), &a), 1);
        // The check works in both directions: a number the writer misses would come back as a
        // number instead of a symbol, and a symbol wrongly seen as a number would gain needless
        // quotes.
        EXPECT_EQ(kiv::msgtext::has_number_shape(s, std::strlen(s)), a.type != A_SYM) << s;
    }
}

} // namespace
