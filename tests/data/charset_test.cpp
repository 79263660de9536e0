// Character sets: named conversions through iconv, the shared Mac Roman
// converters, encoding guesses, UTF-8 validation, counting and stepping,
// UTF-16 and composed form, URL encoding.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "support/kernel_fixture.h"


namespace {

using Bytes = std::string;

void free_converter(charset_converter *x)
{
    object_free(&x->ob);
}

// The bytes in a heap block of exactly their size, so that the sanitizer
// catches any read past the end.
struct Exact {
    explicit Exact(const Bytes &b) : size(static_cast<long>(b.size())), data(new char[b.size() ? b.size() : 1])
    {
        std::memcpy(data.get(), b.data(), b.size());
    }
    long size;
    std::unique_ptr<char[]> data;
};

Bytes take_block(char *block, long length)
{
    Bytes b = block ? Bytes(block, static_cast<size_t>(length)) : Bytes();
    sysmem_freeptr(block);
    return b;
}

std::string hex(const Bytes &b)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += kDigits[c >> 4];
        s += kDigits[c & 0xF];
        s += ' ';
    }
    return s;
}

class Charset : public ::testing::Test {
protected:
    static void SetUpTestSuite() { charset_init(); }
};

// Converts with a converter object and hands the bytes back; err gets the
// result.
Bytes convert_with_object(const char *from, const char *to, const Bytes &in, kiv_err *err)
{
    charset_converter *x = charset_converter_new(gensym(from), gensym(to));
    if (!x) {
        *err = -100;
        return {};
    }
    Exact e(in);
    char *out = reinterpret_cast<char *>(1);
    long outlen = -1;
    *err = charset_converter_convert(x, e.data.get(), e.size, &out, &outlen);
    free_converter(x);
    if (*err != KIV_ERR_NONE) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outlen, 0);
        return {};
    }
    return take_block(out, outlen);
}

// ---------------------------------------------------------------------------
// Named conversions

struct Encoded {
    const char *encoding;
    Bytes utf8;
    Bytes bytes;
};

// Each named encoding against UTF-8, in both directions.
const Encoded kEncoded[] = {
    {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"utf-16be", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     Bytes("\x00\x41\x00\xE9\x20\xAC\xD8\x3D\xDE\x00", 10)},
    {"utf-16le", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     Bytes("\x41\x00\xE9\x00\xAC\x20\x3D\xD8\x00\xDE", 10)},
    {"utf-16", "A\xC3\xA9", Bytes("\x00\x41\x00\xE9", 4)},
    // A byte-order mark is a character like any other: U+FEFF both ways.
    {"utf-16be", "\xEF\xBB\xBF" "A", Bytes("\xFE\xFF\x00\x41", 4)},
    {"utf-16le", "\xEF\xBB\xBF" "A", Bytes("\xFF\xFE\x41\x00", 4)},
    {"iso-8859-1", "caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
    {"us-ascii", "Kiv 1.0 ~\\", "Kiv 1.0 ~\\"},
    {"macroman", "caf\xC3\xA9 \xC3\xBC\xC3\x9F\xE2\x82\xAC\xCE\xA9", "caf\x8E \x9F\xA7\xDB\xBD"},
    {"ms-ansi", "\xE2\x82\xAC\xE2\x80\x98\xE2\x80\x99 caf\xC3\xA9", "\x80\x91\x92 caf\xE9"},
    {"shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC Kiv \xEF\xBD\xB1", "\x93\xFA\x96\x7B Kiv \xB1"},
};

TEST_F(Charset, EveryNamedEncodingConvertsBothWays)
{
    for (const auto &c : kEncoded) {
        SCOPED_TRACE(std::string(c.encoding) + " " + hex(c.bytes));
        kiv_err err;
        EXPECT_EQ(hex(convert_with_object("utf-8", c.encoding, c.utf8, &err)), hex(c.bytes));
        EXPECT_EQ(err, KIV_ERR_NONE);
        EXPECT_EQ(hex(convert_with_object(c.encoding, "utf-8", c.bytes, &err)), hex(c.utf8));
        EXPECT_EQ(err, KIV_ERR_NONE);
    }
}

TEST_F(Charset, ConvertsBetweenAnyTwoOfTheEightBitAndUnicodeEncodings)
{
    // "café" in each encoding that can hold it.
    const std::pair<const char *, Bytes> forms[] = {
        {"utf-8", "caf\xC3\xA9"},
        {"utf-16be", Bytes("\x00" "c\x00" "a\x00" "f\x00\xE9", 8)},
        {"utf-16le", Bytes("c\x00" "a\x00" "f\x00\xE9\x00", 8)},
        {"iso-8859-1", "caf\xE9"},
        {"ms-ansi", "caf\xE9"},
        {"macroman", "caf\x8E"},
    };
    for (const auto &[from, source] : forms) {
        for (const auto &[to, target] : forms) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            kiv_err err;
            EXPECT_EQ(hex(convert_with_object(from, to, source, &err)), hex(target));
            EXPECT_EQ(err, KIV_ERR_NONE);
        }
    }
}

TEST_F(Charset, ConvertAppendsOneZeroByteCountedInTheLength)
{
    char *out = nullptr;
    long outlen = 0;
    Exact in(Bytes("\x8E"));
    ASSERT_EQ(charset_convert(gensym("macroman"), in.data.get(), in.size, gensym("utf-8"), &out, &outlen), 0);
    EXPECT_EQ(hex(take_block(out, outlen)), hex(Bytes("\xC3\xA9\x00", 3)));

}

TEST_F(Charset, ConvertToUtf16EndsInAWholeZeroUnitNotCounted)
{
    struct Case {
        const char *to;
        Bytes utf8;
        Bytes text;   // the counted bytes; a zero unit follows them
    } cases[] = {
        // The high byte of a little-endian unit is 0: no terminator at all.
        {"utf-16le", "A", Bytes("A\x00", 2)},
        // The last byte is not 0: a single zero byte would cut a unit.
        {"utf-16be", "A", Bytes("\x00" "A", 2)},
        {"utf-16", "\xC3\xA9", Bytes("\x00\xE9", 2)},
        {"utf-16le", "\xF0\x9F\x98\x80", Bytes("\x3D\xD8\x00\xDE", 4)},
        // A zero converted from the input is text, and counted.
        {"utf-16be", Bytes("A\x00", 2), Bytes("\x00" "A\x00\x00", 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + hex(c.utf8));
        char *out = nullptr;
        long outlen = 0;
        Exact in(c.utf8);
        ASSERT_EQ(charset_convert(gensym("utf-8"), in.data.get(), in.size, gensym(c.to), &out,
                                  &outlen),
                  0);
        const long size = sysmem_ptrsize(out);
        const Bytes whole = take_block(out, size);
        ASSERT_EQ(outlen, static_cast<long>(c.text.size()));
        EXPECT_EQ(hex(whole.substr(0, static_cast<size_t>(outlen))), hex(c.text));
        // The text's own last unit is zero, or one zero unit follows it.
        const bool own_zero = c.text.size() >= 2 && c.text[c.text.size() - 1] == 0 &&
                              c.text[c.text.size() - 2] == 0;
        EXPECT_EQ(hex(whole.substr(static_cast<size_t>(outlen))),
                  own_zero ? "" : hex(Bytes("\x00\x00", 2)));
    }
}

TEST_F(Charset, MacRomanDecodesByTheStandardTable)
{
    struct Case {
        const char *to;
        Bytes decoded;
    } cases[] = {
        {"utf-8", "\xE2\x88\x86\xEF\xA3\xBF \xC3\xA9"},          // U+2206, U+F8FF
        {"utf-16be", Bytes("\x22\x06\xF8\xFF\x00 \x00\xE9", 8)},
        {"utf-16le", Bytes("\x06\x22\xFF\xF8 \x00\xE9\x00", 8)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        kiv_err err;
        EXPECT_EQ(hex(convert_with_object("macroman", c.to, "\xC6\xF0 \x8E", &err)),
                  hex(c.decoded));
        EXPECT_EQ(err, KIV_ERR_NONE);
        // And back to the same bytes.
        EXPECT_EQ(hex(convert_with_object(c.to, "macroman", c.decoded, &err)),
                  hex(Bytes("\xC6\xF0 \x8E")));
    }
    // The shared helpers decode by the same table.
    long outlen = 0;
    Exact in(Bytes("x\xC6\xF0"));
    char *u = charset_macromantoutf8(in.data.get(), in.size, &outlen);
    EXPECT_EQ(hex(take_block(u, outlen)), hex(Bytes("x\xE2\x88\x86\xEF\xA3\xBF")));
    EXPECT_EQ(charset_macromantoutf8_sym(gensym("\xC6")), gensym("\xE2\x88\x86"));
}

TEST_F(Charset, SymbolsMapToTheNamesGlibcKnows)
{
    EXPECT_STREQ(charset_encoding_sym2enc(gensym("macroman")), "MACINTOSH");
    EXPECT_STREQ(charset_encoding_sym2enc(gensym("utf-16")), "UTF-16BE");
    EXPECT_STREQ(charset_encoding_sym2enc(gensym("ms-ansi")), "MS-ANSI");
    EXPECT_EQ(charset_encoding_sym2enc(gensym("binary")), nullptr);
    EXPECT_EQ(charset_encoding_sym2enc(gensym("UTF-8")), nullptr);
    EXPECT_EQ(charset_encoding_sym2enc(nullptr), nullptr);
}

TEST_F(Charset, ConverterIsAKernelObjectAnsweringConvert)
{
    // Made by name like any "nobox" object: the registered constructor.
    auto *x = static_cast<charset_converter *>(
        object_new(gensym("nobox"), gensym("charset_converter"), gensym("macroman"), gensym("utf-8")));
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(object_classname(x)->name, "charset_converter");
    char *out = nullptr;
    long outlen = 0;
    Exact in(Bytes("\xA5"));
    auto err = reinterpret_cast<ptr_int>(
        object_method(x, gensym("convert"), in.data.get(), in.size, &out, &outlen));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(hex(take_block(out, outlen)), hex(Bytes("\xE2\x80\xA2")));
    free_converter(x);
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Charset, ConverterRefusesUnknownOrMissingEncodings)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(charset_converter_new(gensym("utf-8"), gensym("ebcdic")), nullptr);
    EXPECT_EQ(charset_converter_new(nullptr, gensym("utf-8")), nullptr);
    EXPECT_EQ(charset_converter_new(gensym("binary"), gensym("utf-8")), nullptr);
    const std::string text = "charset: could not create new converter (bad or no character set supplied)";
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{text, text, text}));

    char *out = reinterpret_cast<char *>(1);
    long outlen = 7;
    EXPECT_EQ(charset_convert(gensym("utf-8"), "a", 1, gensym("ebcdic"), &out, &outlen), KIV_ERR_GENERIC);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outlen, 0);
}

struct BadInput {
    const char *what;
    const char *from;
    const char *to;
    Bytes in;
};

// Each stops iconv inside or at the very end of the input.
const BadInput kBadInputs[] = {
    {"invalid UTF-8 lead byte", "utf-8", "iso-8859-1", "ab\xFF"},
    {"UTF-8 cut inside a character", "utf-8", "utf-16be", "ab\xE2\x82"},
    {"encoded surrogate", "utf-8", "utf-16le", "\xED\xA0\x80"},
    {"character Latin-1 cannot hold", "utf-8", "iso-8859-1", "\xE2\x82\xAC"},
    {"character ASCII cannot hold", "utf-8", "us-ascii", "caf\xC3\xA9"},
    {"character Mac Roman cannot hold", "utf-8", "macroman", "\xE6\x97\xA5"},
    {"byte above ASCII", "us-ascii", "utf-8", "ab\x80"},
    {"byte code page 1252 leaves undefined", "ms-ansi", "utf-8", "a\x81"},
    {"odd byte count of UTF-16", "utf-16be", "utf-8", Bytes("\x00\x41\x00", 3)},
    {"unpaired high surrogate at the end", "utf-16le", "utf-8", Bytes("A\x00\x3D\xD8", 4)},
    {"lone low surrogate", "utf-16be", "utf-8", Bytes("\xDE\x00\x00\x41", 4)},
    {"Shift JIS lead byte without its trail byte", "shift_jis", "utf-8", "ab\x93"},
    // UTF-8 to UTF-8 checks its input like every other conversion.
    {"code point past U+10FFFF", "utf-8", "utf-8", "a\xF4\x90\x80\x80"},
    {"lead byte past the last plane", "utf-8", "utf-8", "\xF5\x80\x80\x80"},
    {"overlong slash", "utf-8", "utf-8", "\xC0\xAF"},
    {"overlong three-byte form", "utf-8", "utf-8", "\xE0\x80\xAF"},
    {"encoded surrogate to UTF-8", "utf-8", "utf-8", "\xED\xA0\x80"},
    {"lone continuation byte", "utf-8", "utf-8", "a\x80" "b"},
    {"cut inside a character", "utf-8", "utf-8", "ab\xE2\x82"},
    {"missing continuation byte", "utf-8", "utf-8", "\xE2\x82z"},
    {"code point past U+10FFFF to Mac Roman", "utf-8", "macroman", "\xF4\x90\x80\x80"},
    {"Shift JIS byte pair outside the table", "shift_jis", "utf-8", "\x85\x40"},
};

TEST_F(Charset, InvalidInputFailsWithThePostedErrorAndNoBlock)
{
    for (const auto &c : kBadInputs) {
        SCOPED_TRACE(c.what);
        kivtest::PostRecorder rec;
        kiv_err err;
        convert_with_object(c.from, c.to, c.in, &err);
        EXPECT_EQ(err, KIV_ERR_GENERIC);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"charset: error -1 converting character encodings"});

        char *out = reinterpret_cast<char *>(1);
        long outlen = 7;
        Exact e(c.in);
        EXPECT_EQ(charset_convert(gensym(c.from), e.data.get(), e.size, gensym(c.to), &out, &outlen),
                  KIV_ERR_GENERIC);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outlen, 0);
    }
}

TEST_F(Charset, NullOrZeroArgumentsAreRefusedQuietly)
{
    charset_converter *x = charset_converter_new(gensym("utf-8"), gensym("utf-16le"));
    ASSERT_NE(x, nullptr);
    kivtest::PostRecorder rec;
    char *out = nullptr;
    long outlen = 0;
    EXPECT_EQ(charset_converter_convert(nullptr, "a", 1, &out, &outlen), KIV_ERR_GENERIC);
    EXPECT_EQ(charset_converter_convert(x, nullptr, 1, &out, &outlen), KIV_ERR_GENERIC);
    EXPECT_EQ(charset_converter_convert(x, "a", 0, &out, &outlen), KIV_ERR_GENERIC);
    EXPECT_EQ(charset_converter_convert(x, "a", 1, nullptr, &outlen), KIV_ERR_GENERIC);
    EXPECT_EQ(charset_converter_convert(x, "a", 1, &out, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(rec.texts().empty());
    free_converter(x);
}

// ---------------------------------------------------------------------------
// The shared Mac Roman converters

TEST_F(Charset, MacRomanTakesTheAlternateCodePointsForC6AndF0)
{
    struct Case {
        const char *from;
        Bytes in;
        Bytes macroman;
    } cases[] = {
        {"utf-8", "\xE2\x88\x86 \xCE\x94", "\xC6 \xC6"},          // U+2206, U+0394
        {"utf-8", "\xEF\xA3\xBF \xEE\x80\x9E", "\xF0 \xF0"},      // U+F8FF, U+E01E
        {"utf-8", "x\xE2\x88\x86\xE2\x88\x86y", "x\xC6\xC6y"},
        {"utf-16be", Bytes("\x22\x06\xF8\xFF", 4), "\xC6\xF0"},
        {"utf-16le", Bytes("\x06\x22\xFF\xF8", 4), "\xC6\xF0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + hex(c.in));
        kiv_err err;
        EXPECT_EQ(hex(convert_with_object(c.from, "macroman", c.in, &err)), hex(c.macroman));
    }
    long outlen = 0;
    char *m = charset_utf8tomacroman("\xE2\x88\x86\xEF\xA3\xBF", 6, &outlen);
    EXPECT_EQ(hex(take_block(m, outlen)), hex(Bytes("\xC6\xF0")));
}

TEST_F(Charset, MacRomanHelpersConvertTextWithOrWithoutLength)
{
    long outlen = -1;
    // A negative length converts the terminator too, and counts it.
    char *u = charset_macromantoutf8("caf\x8E", -1, &outlen);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(hex(Bytes(u, static_cast<size_t>(outlen))), hex(Bytes("caf\xC3\xA9\x00", 6)));
    sysmem_freeptr(u);

    // With a length, the block is still terminated (uncounted), so callers
    // that pass no out length can read it as text.
    Exact in(Bytes("\x8E\x8E"));
    u = charset_macromantoutf8(in.data.get(), in.size, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "\xC3\xA9\xC3\xA9");
    sysmem_freeptr(u);

    char *m = charset_utf8tomacroman("\xC3\xA9t\xC3\xA9", -1, &outlen);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hex(Bytes(m, static_cast<size_t>(outlen))), hex(Bytes("\x8Et\x8E\x00", 4)));
    sysmem_freeptr(m);

    EXPECT_EQ(charset_macromantoutf8(nullptr, 3, &outlen), nullptr);
    EXPECT_EQ(charset_macromantoutf8("abc", 0, &outlen), nullptr);
    kivtest::PostRecorder rec;
    EXPECT_EQ(charset_utf8tomacroman("\xE6\x97\xA5", 3, &outlen), nullptr);
    EXPECT_EQ(outlen, 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"charset: error -1 converting character encodings"});
}

TEST_F(Charset, MacRomanSymbolsAreConvertedUnlessPlainAscii)
{
    symbol *plain = gensym("plain text");
    EXPECT_EQ(charset_macromantoutf8_sym(plain), plain);
    EXPECT_EQ(charset_macromantoutf8_sym(gensym("caf\x8E")), gensym("caf\xC3\xA9"));
    EXPECT_EQ(charset_macromantoutf8_sym(nullptr), nullptr);
}

TEST_F(Charset, TwoThreadsConvertMacRomanAtOnce)
{
    // Every Mac Roman byte from 0x20 up, in UTF-8 and back.
    Bytes macroman;
    for (int c = 0x20; c < 0x100; ++c)
        macroman += static_cast<char>(c);
    long utf8len = 0;
    char *u = charset_macromantoutf8(macroman.data(), static_cast<long>(macroman.size()), &utf8len);
    ASSERT_NE(u, nullptr);
    const Bytes utf8 = take_block(u, utf8len);

    constexpr int kRounds = 2000;
    auto work = [&](int *failures) {
        for (int i = 0; i < kRounds; ++i) {
            long n = 0;
            char *a = charset_macromantoutf8(macroman.data(), static_cast<long>(macroman.size()), &n);
            if (take_block(a, n) != utf8)
                ++*failures;
            char *b = charset_utf8tomacroman(utf8.data(), static_cast<long>(utf8.size()), &n);
            if (take_block(b, n) != macroman)
                ++*failures;
        }
    };
    int failures1 = 0;
    int failures2 = 0;
    std::thread t1(work, &failures1);
    std::thread t2(work, &failures2);
    t1.join();
    t2.join();
    EXPECT_EQ(failures1, 0);
    EXPECT_EQ(failures2, 0);
}

// ---------------------------------------------------------------------------
// Validation and guessing

struct Validity {
    const char *what;
    Bytes bytes;
    long length; // -2: the bytes' own size
    long valid;
    long ascii;
};

const Validity kValidity[] = {
    {"plain ASCII", "Kiv", -2, 1, 1},
    {"empty", "", -2, 1, 1},
    {"two-byte character", "\xC3\xA9", -2, 1, 0},
    {"bad continuation", "\xC3\x28", -2, 0, 0},
    {"three-byte character", "\xE0\xA0\x80", -2, 1, 0},
    {"four-byte character", "\xF0\x9F\x98\x80", -2, 1, 0},
    {"overlong three-byte form is let through", "\xE0\x80\x80", -2, 1, 0},
    {"encoded surrogate is let through", "\xED\xA0\x80", -2, 1, 0},
    {"lead byte 0xC0", "\xC0\x80", -2, 0, 0},
    {"lead byte 0xC1", "\xC1\xBF", -2, 0, 0},
    {"lead byte 0xF5", "\xF5\x80\x80\x80", -2, 0, 0},
    {"stray continuation byte", "a\x80", -2, 0, 0},
    {"character cut by the end of the bytes", "ab\xE2\x82", -2, 0, 0},
    {"character cut by the length", "ab\xE2\x82\xAC", 4, 0, 0},
    {"zero byte as the last counted byte", Bytes("ab\x00", 3), -2, 1, 1},
    {"zero byte inside counted text", Bytes("a\x00" "b", 3), -2, 0, 1},
    {"zero byte ends unsized text", Bytes("a\xC3\xA9\x00\xFF", 5), -1, 1, 0},
    {"zero byte inside an unsized character", Bytes("a\xE2\x82\x00", 4), -1, 0, 0},
    {"length shorter than the text", "ab\xFF", 2, 1, 1},
};

TEST(CharsetValidation, FollowsTheLenientRules)
{
    for (const auto &c : kValidity) {
        SCOPED_TRACE(c.what);
        Exact e(c.bytes);
        long ascii = -1;
        EXPECT_EQ(charset_isvalidutf8(e.data.get(), c.length == -2 ? e.size : c.length, &ascii), c.valid);
        EXPECT_EQ(ascii, c.ascii); // also for invalid text: the bytes met
    }
    EXPECT_EQ(charset_isvalidutf8("abc", -1, nullptr), 1);
    EXPECT_EQ(charset_isvalidutf8(nullptr, 3, nullptr), 0);
}

TEST(CharsetValidation, StrictCharacterLengthRefusesWhatTheLenientRulesLetThrough)
{
    const struct {
        const char *what;
        Bytes bytes;
        long length; // -2: the bytes' own size
        long expected;
    } cases[] = {
        {"ASCII", "a", -2, 1},
        {"two bytes", "\xC3\xA9", -2, 2},
        {"three bytes", "\xE2\x82\xAC", -2, 3},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", -2, 4},
        {"overlong two bytes", "\xC0\xAF", -2, 0},
        {"overlong three bytes", "\xE0\x80\xAF", -2, 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", -2, 0},
        {"encoded surrogate", "\xED\xA0\x80", -2, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", -2, 0},
        {"a lead that leads nothing", "\xF8\x88\x80\x80\x80", -2, 0},
        {"a lone continuation byte", "\x80", -2, 0},
        {"cut by the length", "\xE2\x82\xAC", 2, 0},
        {"a zero byte inside", Bytes("\xE2\x00\xAC", 3), -2, 0},
        {"no bytes left", "a", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.bytes);
        EXPECT_EQ(charset_utf8_charlength(e.data.get(), c.length == -2 ? long(e.size) : c.length), c.expected);
    }
    EXPECT_EQ(charset_utf8_charlength(nullptr, 4), 0);
}

Bytes repeat(const Bytes &unit, int times)
{
    Bytes b;
    for (int i = 0; i < times; ++i)
        b += unit;
    return b;
}

struct Guess {
    const char *what;
    Bytes bytes;
    const char *encoding;
};

const Guess kGuesses[] = {
    {"plain ASCII", "hello world", "utf-8"},
    {"UTF-8 with accents", "caf\xC3\xA9 cr\xC3\xA8me", "utf-8"},
    {"UTF-16 BE with a byte-order mark", Bytes("\xFE\xFF\x00h\x00i", 6), "utf-16be"},
    {"UTF-16 LE with a byte-order mark", Bytes("\xFF\xFEh\x00i\x00", 6), "utf-16le"},
    {"Mac Roman with accents", "caf\x8E cr\x8Fme br\x9Bl\x8E" "e", "macroman"},
    {"two zero bytes in a pair", Bytes("\x8E\x8E\x00\x00" "abcdef", 10), "binary"},
    {"zero bytes at even and odd offsets", Bytes("\x00" "a\x8E\x8E" "b\x00" "cd", 8), "binary"},
    {"zero bytes at odd offsets only, none in the tail",
     repeat(Bytes("\xE9\x00", 2), 5) + repeat("\x8E", 50), "macroman"},
    {"zero bytes at even offsets only, none in the tail",
     repeat(Bytes("\x00\xE9", 2), 5) + repeat("\x8E", 50), "macroman"},
    {"UTF-16 LE without a mark (zero bytes in the tail)", repeat(Bytes("\xE9\x00", 2), 30), "binary"},
    {"zero byte in the unscanned tail", repeat("\x8E", 45) + Bytes("ab\x00" "cdefgh", 9), "binary"},
    {"zero byte only at the very end", repeat("\x8E", 45) + Bytes("\x00", 1), "macroman"},
    {"one byte", "\xFF", "macroman"},
    {"odd length, scanned to the last byte", "\x8E" "ab\x8E" "c", "macroman"},
};

TEST(CharsetGuess, NamesTheEncodingOfSamples)
{
    for (const auto &c : kGuesses) {
        SCOPED_TRACE(c.what);
        Exact e(c.bytes);
        symbol *s = charset_whichencoding(e.data.get(), e.size, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, c.encoding);
    }
    long ascii = -1;
    EXPECT_STREQ(charset_whichencoding("abc", 3, &ascii)->name, "utf-8");
    EXPECT_EQ(ascii, 1);
}

TEST(CharsetGuess, StaysWithinTheBytesForEveryLength)
{
    // Zero-free non-UTF-8 bytes of every length from 1 to 80: the pair scan
    // must not read a pair that straddles the end.
    for (long n = 1; n <= 80; ++n) {
        Exact e(repeat("\x8E", static_cast<int>(n)));
        EXPECT_STREQ(charset_whichencoding(e.data.get(), e.size, nullptr)->name, "macroman") << n;
    }
}

// ---------------------------------------------------------------------------
// Counting and stepping

TEST(CharsetUtf8, CountsCharactersAndBytes)
{
    struct Case {
        Bytes text;
        long chars;
        long bytes;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"\xE0\xA0\x80" "a", 2, 4},
        {"\xF0\x9F\x98\x80", 1, 4},
        {"\xC3\xA9\xC3\xA9", 2, 4},
        {"\xE2\x82", 1, 2},     // the terminator ends a character early
        {"\x80\xFF" "a", 3, 3}, // bytes that lead nothing count one each
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.text));
        Exact e(c.text + Bytes("\x00", 1));
        long bytes = -1;
        EXPECT_EQ(charset_utf8_count(e.data.get(), &bytes), c.chars);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(CharsetUtf8, StepsByCharactersBothWays)
{
    Exact e(Bytes("a\xC3\xA9\xF0\x9F\x98\x80" "b\xE2\x82\xAC\x00", 12));
    char *text = e.data.get();
    long moved = 0;
    EXPECT_EQ(charset_utf8_offset(text, 3, &moved), text + 7);
    EXPECT_EQ(moved, 7);
    EXPECT_EQ(charset_utf8_offset(text, 50, &moved), text + 11); // stops at the zero byte
    EXPECT_EQ(moved, 11);
    EXPECT_EQ(charset_utf8_offset(text + 11, -1, &moved), text + 8);
    EXPECT_EQ(moved, -3);
    EXPECT_EQ(charset_utf8_offset(text + 11, -4, &moved), text + 1);
    EXPECT_EQ(moved, -10);
    EXPECT_EQ(charset_utf8_offset(text, 0, &moved), text);
    EXPECT_EQ(moved, 0);
}

// ---------------------------------------------------------------------------
// URL encoding

TEST(CharsetUrl, KeepsTheSafeSetAndEscapesEveryOtherByte)
{
    const std::string kept = "`!$&*+,-./;=?@_";
    for (int c = 1; c < 256; ++c) {
        char in[2] = {static_cast<char>(c), 0};
        char out[4];
        ASSERT_EQ(charset_urlencode(in, out), 0);
        const bool safe = std::isalnum(c) && c < 0x80 ? true : kept.find(static_cast<char>(c)) != std::string::npos;
        if (safe) {
            EXPECT_STREQ(out, in) << c;
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", c);
            EXPECT_STREQ(out, expected) << c;
        }
    }
    char out[3 * 9 + 1];
    ASSERT_EQ(charset_urlencode("a b/\xC3\xA9#%~", out), 0);
    EXPECT_STREQ(out, "a%20b/%C3%A9%23%25%7E");
    EXPECT_EQ(charset_urlencode(nullptr, out), KIV_ERR_GENERIC);
    EXPECT_EQ(charset_urlencode("a", nullptr), KIV_ERR_GENERIC);
}

// ---------------------------------------------------------------------------
// UTF-16 and composed form

std::u16string take_units(kiv_unichar *block, long n)
{
    std::u16string s(block, block + n);
    EXPECT_EQ(block[n], 0);
    sysmem_freeptr(block);
    return s;
}

TEST(CharsetUnicode, Utf8AndUtf16RoundTrip)
{
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    long n = -1;
    kiv_unichar *u = charset_utf8tounicode(text, &n);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::u16string(u, u + n), u"a\u00E9\u20AC\U0001F600");

    long size = -1;
    char *back = charset_unicodetoutf8(u, n, &size);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    EXPECT_GE(size, static_cast<long>(std::strlen(text)) + 1);
    sysmem_freeptr(back);

    back = UnicodeToUTF8(u, 0, &size); // 0: up to the zero unit
    EXPECT_STREQ(back, text);
    sysmem_freeptr(back);
    sysmem_freeptr(u);

    u = UTF8ToUnicode("", &n);
    EXPECT_EQ(take_units(u, n), u"");
}

TEST(CharsetUnicode, Utf16ToUtf8ComposesAndSizesTheBlock)
{
    const kiv_unichar decomposed[] = {'e', 0x0301, 'A', 0x030A, 0};
    long size = -1;
    char *t = UnicodeToUTF8(decomposed, 4, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "\xC3\xA9\xC3\x85");
    EXPECT_GE(size, 5);
    sysmem_freeptr(t);

    // The given length counts, not a later zero unit; plain ASCII comes
    // back in a block of the length plus one.
    const kiv_unichar ascii[] = {'a', 'b', 'c', 'd', 0};
    t = UnicodeToUTF8(ascii, 2, &size);
    EXPECT_STREQ(t, "ab");
    EXPECT_EQ(size, 3);
    sysmem_freeptr(t);

    const kiv_unichar unpaired[] = {'a', 0xD83D, 'b', 0};
    EXPECT_EQ(UnicodeToUTF8(unpaired, 3, &size), nullptr);
    const kiv_unichar lowfirst[] = {0xDE00, 0xD83D, 0};
    EXPECT_EQ(UnicodeToUTF8(lowfirst, 0, &size), nullptr);
    const kiv_unichar cut[] = {'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(UnicodeToUTF8(cut, 2, &size), nullptr); // the length splits the pair
    EXPECT_EQ(UnicodeToUTF8(nullptr, 3, &size), nullptr);
}

TEST(CharsetUnicode, TextThatIsNotUtf8BecomesStarsWithOneError)
{
    // The only test that converts bad UTF-8, so the process's one error is
    // seen here.
    kivtest::PostRecorder rec;
    long n = -1;
    kiv_unichar *u = UTF8ToUnicode("caf\x8E \xC0\xAF", &n); // Mac Roman, an overlong slash
    EXPECT_EQ(take_units(u, n), u"caf* **");
    u = UTF8ToUnicode("\xED\xA0\x80", &n); // an encoded surrogate
    EXPECT_EQ(take_units(u, n), u"***");
    u = UTF8ToUnicode(nullptr, &n);
    EXPECT_EQ(take_units(u, n), u"");
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"Attempting to convert non UTF-8 characters"});
}

TEST(CharsetConform, MakesComposedCopiesOfNonAsciiText)
{
    struct Case {
        const char *what;
        const char *text;
        long length; // -2: strlen
        long made;
        const char *composed;
    } cases[] = {
        {"decomposed", "Cafe\xCC\x81 A\xCC\x8A", -2, 1, "Caf\xC3\xA9 \xC3\x85"},
        {"already composed", "caf\xC3\xA9", -2, 1, "caf\xC3\xA9"},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1", -2, 1, "\xEA\xB0\x80"},
        {"plain ASCII", "Kiv.app", -2, 0, nullptr},
        {"non-ASCII past the length", "abc\xC3\xA9", 3, 0, nullptr},
        {"whole text when the start is non-ASCII", "\xC3\xA9" "e\xCC\x81", 2, 1, "\xC3\xA9\xC3\xA9"},
        {"not UTF-8", "caf\x8E", -2, 0, nullptr},
        {"encoded surrogate", "\xED\xA0\x80", -2, 0, nullptr},
        {"zero length", "\xC3\xA9", 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char *out = nullptr;
        long size = -1;
        long length = c.length == -2 ? static_cast<long>(std::strlen(c.text)) : c.length;
        EXPECT_EQ(kivstring_conform(c.text, length, &out, &size), c.made);
        if (c.made) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.composed);
            EXPECT_EQ(size, static_cast<long>(std::strlen(c.composed)) + 1);
            EXPECT_EQ(sysmem_ptrsize(out), size);
            sysmem_freeptr(out);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(size, -1);
        }
    }
    long size = 0;
    EXPECT_EQ(kivstring_conform("\xC3\xA9", 2, nullptr, &size), 0);
    EXPECT_EQ(kivstring_conform(nullptr, 2, nullptr, &size), 0);
}

TEST(CharsetConform, ComposesThePlatformString)
{
    juce::String s = juce::String::fromUTF8("Re\xCC\x81sume\xCC\x81");
    char *out = nullptr;
    long size = 0;
    ASSERT_EQ(kivstring_conform_cfstring(&s, &out, &size), 1);
    EXPECT_STREQ(out, "R\xC3\xA9sum\xC3\xA9");
    EXPECT_EQ(size, 9);
    sysmem_freeptr(out);
    juce::String plain("plain");
    EXPECT_EQ(kivstring_conform_cfstring(&plain, &out, &size), 0);
    EXPECT_EQ(kivstring_conform_cfstring(nullptr, &out, &size), 0);
}

} // namespace
