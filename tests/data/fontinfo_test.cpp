// Classic font numbers and legacy encodings: the built-in table in both
// directions, added pairs, scaled sizes, and text re-read in the encoding
// it was written in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/charset.h"
#include "data/fontinfo.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"

namespace {

// Names are compared as symbols: gensym gives one pointer for one text, so EXPECT_EQ on two
// symbols is a comparison of their names. The kernel must be running before the first gensym,
// hence the start in SetUp. Nothing is undone after a test, so added pairs use numbers from 20001
// up, which the other tests never ask for.
class FontInfo : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(FontInfo, NumbersNameTheirFonts)
{
    struct Case {
        short number;
        const char *name;
    };
    // A number without a record still gives a usable name: 316 and -5 both come back as Arial, not
    // as null.
    const Case cases[] = {
        {3, "Geneva"},   {0, "Arial"},    {100, "Arial"},           {300, "Verdana"},
        {12077, "Arial Black"}, {2, "Times New Roman"}, {4, "Courier New"}, {23, "Symbol"},
        {142, "@Arial Unicode MS"}, {315, "WST_Span"}, {152, "Baskerville Old Face"},
        {316, "Arial"},  {-5, "Arial"},   // no record
    };
    for (const Case &c : cases)
        EXPECT_EQ(fontinfo_getname(c.number), gensym(c.name)) << c.number;
}

// Several numbers share a name, so a round trip need not return to its start: 2 gives Times New
// Roman, but that name gives 140. A name that is unknown, empty or null gives -1.
TEST_F(FontInfo, NamesGiveTheirLastNumberInAnyLetterCase)
{
    struct Case {
        const char *name;
        short number;
    };
    const Case cases[] = {
        {"Arial", 139},       {"ARIAL", 139},     {"arial", 139},
        {"Geneva", 3},        {"Baskerville Old Face", 152},
        {"Arial Black", 12077}, {"Times New Roman", 140}, {"Wingdings", 24},
        {"No Such Font", -1}, {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fontinfo_getnumber(gensym(c.name)), c.number) << c.name;
    EXPECT_EQ(fontinfo_getnumber(nullptr), -1);
}

TEST_F(FontInfo, AddedPairsReplaceEarlierOnesUnderEitherKey)
{
    EXPECT_EQ(fontinfo_add(nullptr, 20001, gensym("Kiv Test Sans")), 0);
    EXPECT_EQ(fontinfo_getname(20001), gensym("Kiv Test Sans"));
    EXPECT_EQ(fontinfo_getnumber(gensym("kiv test SANS")), 20001);
    // The second add moves the name on to 20002 but leaves the record of 20001 in place, so both
    // numbers now give the same name.
    EXPECT_EQ(fontinfo_add(nullptr, 20002, gensym("Kiv Test Sans")), 0);
    EXPECT_EQ(fontinfo_getnumber(gensym("Kiv Test Sans")), 20002);
    EXPECT_EQ(fontinfo_getname(20001), gensym("Kiv Test Sans"));
    EXPECT_EQ(fontinfo_add(nullptr, 20003, nullptr), -1);
    EXPECT_EQ(fontinfo_lowersym(gensym("MiXeD Ä")), gensym("mixed Ä"));   // ASCII letters only
}

TEST_F(FontInfo, SizesAreScaledByTheImportPreference)
{
    // The hook is a process-wide setting, so it is put back before the test ends. The check in
    // between is an EXPECT, which goes on after a failure and so cannot skip the restore.
    const auto saved = g_kiv_hooks.importfontscale;
    g_kiv_hooks.importfontscale = [] { return 1.5; };
    EXPECT_DOUBLE_EQ(fontinfo_getsize(12), 18.0);
    g_kiv_hooks.importfontscale = saved;
    EXPECT_DOUBLE_EQ(fontinfo_getsize(12), 12.0);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1);
    EXPECT_EQ(fontinfo_getencoding(), 0);
}

TEST_F(FontInfo, LegacyTextIsConvertedToUtf8)
{
    struct Case {
        long encoding;
        std::string bytes;
        std::string utf8;
    };
    // The two Cyrillic rows spell the same word and differ only in their first byte, 8C against
    // CC, so a mix-up of the two encodings shows in the first letter.
    const Case cases[] = {
        {0, "caf\x8E", "caf\xC3\xA9"},                        // Mac Roman é
        {1, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // Shift-JIS 日本
        {7, "\x8C\xE8\xF0", "\xD0\x9C\xD0\xB8\xD1\x80"},      // Mac Cyrillic Мир
        {0x0502, "\xCC\xE8\xF0", "\xD0\x9C\xD0\xB8\xD1\x80"}, // Windows Cyrillic Мир
        {0x0201, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},           // ISO Latin-1
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        EXPECT_EQ(fontinfo_convert(nullptr, c.bytes.data(), static_cast<long>(c.bytes.size()),
                                   c.encoding, &out),
                  0)
            << c.encoding;
        // Building a std::string from null is undefined, so the test has to stop here if there is
        // no result.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.utf8) << c.encoding;
        sysmem_freeptr(out);
    }
}

TEST_F(FontInfo, TextReadAsMacRomanIsReadAgainInItsOwnEncoding)
{
    // Shift-JIS bytes that were read as Mac Roman.
    const std::string sjis = "\x93\xFA\x96\x7B";
    long n = 0;
    // Each of the four bytes becomes a Mac Roman character of its own, so n counts the longer
    // UTF-8 text and not the original bytes.
    char *misread = charset_macromantoutf8(sjis.data(), static_cast<long>(sjis.size()), &n);
    ASSERT_NE(misread, nullptr);
    char *out = nullptr;
    EXPECT_EQ(fontinfo_reconvert(nullptr, misread, n, 1, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "\xE6\x97\xA5\xE6\x9C\xAC");
    sysmem_freeptr(out);

    // The handle form takes no length, so the text needs its terminating zero and one byte more
    // than n.
    kiv_handle h = sysmem_newhandle(n + 1);
    std::memcpy(*h, misread, static_cast<size_t>(n));
    (*h)[n] = '\0';
    EXPECT_EQ(fontinfo_reconverthandle(nullptr, h, 1), 0);
    EXPECT_STREQ(*h, "\xE6\x97\xA5\xE6\x9C\xAC");
    // The handle is resized to the new text: two characters of three bytes each plus the zero make
    // 7.
    EXPECT_EQ(sysmem_handlesize(h), 7);
    sysmem_freehandle(h);
    sysmem_freeptr(misread);
}

TEST_F(FontInfo, UnreadableBytesFallBackAndUnknownEncodingsAreErrors)
{
    char *out = nullptr;
    // A lead byte with nothing after it.
    EXPECT_EQ(fontinfo_convert(nullptr, "ab\x81", 3, 1, &out), FONTINFO_USED_FALLBACKS);
    // The fallback code is not a failure: the text is still delivered, with U+FFFD (EF BF BD) in
    // place of the lone lead byte, and the caller must free it.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "ab\xEF\xBF\xBD");
    sysmem_freeptr(out);

    kivtest::PostRecorder rec;
    // A non-null start value shows that the error path itself clears the pointer. It is never
    // dereferenced.
    out = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(fontinfo_convert(nullptr, "abc", 3, 9999, &out), FONTINFO_UNSUPPORTED_ENCODING);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].text, "error -8738 converting text");
    EXPECT_EQ(rec.rows()[0].kind, 1);

    kiv_handle h = sysmem_newhandle(4);
    std::memcpy(*h, "abc", 4);
    EXPECT_EQ(fontinfo_reconverthandle(nullptr, h, 9999), FONTINFO_UNSUPPORTED_ENCODING);
    EXPECT_STREQ(*h, "abc");   // left as it was
    sysmem_freehandle(h);
}

} // namespace
