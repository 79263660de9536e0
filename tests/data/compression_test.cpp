// Compressed JSON text: the layout of the full and headless forms, round
// trips through every way mail and pasting change line breaks, texts that
// are not compressed JSON, damaged streams, and the expansion bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/compression.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"

namespace {

// Checks the functions that pack JSON text into a mailable block between two marker lines, and
// back. The helpers compress, headless and decompress wrap one library call each in a Handle and
// hand the result to the tests as strings. Most tests build a good text that way, then change it:
// other line breaks, a damaged character, a false count or a tight limit. The library must then
// either return the original bytes or answer -1. Posts are caught by a PostRecorder, which has to
// exist before the call whose message it should hold.
const std::string kBegin = "----------begin_kiv5_patcher----------";
const std::string kEnd = "-----------end_kiv5_patcher-----------";

// A handle freed at the end of the test.
struct Handle {
    kiv_handle h = sysmem_newhandle(0);
    ~Handle() { sysmem_freehandle(h); }
    // Stops at the first zero byte, so it suits encoded text but not decompressed bytes, which may
    // contain zeros; those are read by size instead. A handle with no block yet gives an empty
    // string.
    std::string text() const { return *h ? std::string(*h) : std::string(); }
    long size() const { return sysmem_handlesize(h); }
};

// Uses EXPECT because the ASSERT macros return without a value and can't stand in a function that
// returns a string. After a failure the caller still gets whatever the handle holds.
std::string compress(const std::string &in)
{
    Handle out;
    EXPECT_EQ(compression_compressjson(in.data(), static_cast<long>(in.size()), out.h), 0);
    return out.text();
}

std::string headless(const std::string &in)
{
    Handle out;
    EXPECT_EQ(compression_compressjson_headless(in.data(), static_cast<long>(in.size()), out.h), 0);
    return out.text();
}

// Decompresses, answering the result and the bytes (the handle's size
// minus its terminator).
long decompress(const std::string &text, std::string &bytes, long max = -1)
{
    Handle out;
    // A negative max selects the call without a limit argument, so this helper can't pass a
    // negative limit on; the test of bad arguments calls the library directly for that. On failure
    // bytes keeps its old content.
    const long rc = max < 0 ? compression_decompressjson(text.data(), static_cast<long>(text.size()), out.h)
                            : compression_decompressjson_max(text.data(), static_cast<long>(text.size()),
                                                             out.h, max);
    if (rc == 0) {
        EXPECT_GE(out.size(), 1);
        EXPECT_EQ((*out.h)[out.size() - 1], '\0');
        bytes.assign(*out.h, static_cast<size_t>(out.size() - 1));
    }
    return rc;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // Moving on by the length of the replacement keeps the search out of text just inserted.
    // Without it, turning "\r" into "\r\n" would find the same "\r" again and never end. For the
    // same reason from must not be empty.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Only "{}" and the patcher text are valid JSON. The others show that the bytes are carried
// without being parsed: nothing at all, all 256 byte values including zero, and about 179,000
// bytes that end in a comma.
std::vector<std::string> sample_inputs()
{
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes += static_cast<char>(i);
    std::string large;
    for (int i = 0; i < 4000; ++i)
        large += "{\"box\":{\"id\":\"obj-" + std::to_string(i) + "\",\"text\":\"metro 100\"}},";
    return {"",
            "{}",
            "{\"patcher\":{\"boxes\":[],\"lines\":[]}}",
            all_bytes,
            large};
}

class Compression : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(Compression, FullFormHasMarkersTagsAndSixtyCharacterLines)
{
    for (const std::string &in : sample_inputs()) {
        Handle out;
        ASSERT_EQ(compression_compressjson(in.data(), static_cast<long>(in.size()), out.h), 0);
        const std::string text = out.text();
        ASSERT_EQ(text.rfind("<pre><code>\r" + kBegin + "\r", 0), 0u);
        const std::string tail = "\r" + kEnd + "\r</code></pre>\r";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        // The data lines between the markers: all 60 characters but the last.
        const size_t first = 12 + kBegin.size() + 1;
        // The data starts at 12 + 38 + 1 = 51, after the tag line, the marker and its CR. The + 1
        // in the length keeps the CR that opens the tail, so the last data line ends in a CR like
        // the others and the loop needs no special case.
        const std::string data = text.substr(first, text.size() - tail.size() - first + 1);
        std::vector<std::string> lines;
        for (size_t at = 0; at < data.size();) {
            const size_t cr = data.find('\r', at);
            ASSERT_NE(cr, std::string::npos);
            lines.push_back(data.substr(at, cr - at));
            at = cr + 1;
        }
        ASSERT_FALSE(lines.empty());
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), 60u);
        EXPECT_LE(lines.back().size(), 60u);
        EXPECT_GT(lines.back().size(), 0u);
        // The handle was sized from the encoded length, room to spare.
        std::string joined;
        for (const auto &l : lines)
            joined += l;
        const long n = static_cast<long>(joined.size());
        // For 120 encoded characters this is 120 + 132 / 60 + 115 = 237, while the text takes 51 +
        // 120 + 1 + 54 = 226 bytes and a terminator. The size therefore can't be used as the
        // text's length.
        EXPECT_EQ(out.size(), n + (n + 12) / 60 + 115);
        EXPECT_EQ(joined, headless(in));
    }
}

TEST_F(Compression, EmptyInputStillGivesAStreamWithACount)
{
    const std::string encoded = headless("");
    const size_t dot = encoded.find('.');
    ASSERT_NE(dot, std::string::npos);
    // The count before the dot is above zero even for empty input, so it is not the length of the
    // input.
    EXPECT_GT(std::stol(encoded.substr(0, dot)), 0);
    EXPECT_GT(encoded.size(), dot + 1);
}

TEST_F(Compression, RoundTripsWhateverBecameOfTheLineBreaks)
{
    struct Variant {
        const char *name;
        std::string (*change)(const std::string &);
    };
    const Variant variants[] = {
        {"as written", [](const std::string &t) { return t; }},
        {"line feeds", [](const std::string &t) { return replace_all(t, "\r", "\n"); }},
        {"CR LF", [](const std::string &t) { return replace_all(t, "\r", "\r\n"); }},
        {"mail quoting and a sentence before",
         [](const std::string &t) {
             // Puts "> " in front of the data lines too, so the reader has to pass over quote
             // characters inside the data as well as line breaks, and ignore the text on both
             // sides of the block.
             return "Here is my patch:\n> " + replace_all(t, "\r", "\n> ") + "\nthanks";
         }},
        {"no tags", [](const std::string &t) {
             std::string s = replace_all(t, "<pre><code>", "");
             return replace_all(s, "</code></pre>", "");
         }},
    };
    for (const std::string &in : sample_inputs()) {
        const std::string text = compress(in);
        for (const Variant &v : variants) {
            SCOPED_TRACE(std::string(v.name) + ", input of " + std::to_string(in.size()) + " bytes");
            const std::string changed = v.change(text);
            EXPECT_EQ(compression_istextcompressedjson(changed.data(), static_cast<long>(changed.size())), 1);
            std::string out;
            ASSERT_EQ(decompress(changed, out), 0);
            EXPECT_EQ(out, in);
        }
        Handle h;
        const std::string hl = headless(in);
        ASSERT_EQ(compression_decompressjson_headless(hl.data(), static_cast<long>(hl.size()), h.h), 0);
        EXPECT_EQ(std::string(*h.h, static_cast<size_t>(h.size() - 1)), in);
    }
}

TEST_F(Compression, MarkerIsRecognisedOnlyBeforeTheLastThirtyEightBytes)
{
    struct Case {
        std::string text;
        long expected;
    };
    // A marker counts only if it starts before size - 38. Alone it starts at 0 and 0 < 0 fails;
    // with one byte after it, 0 < 39 - 38 holds; with one byte in front, it starts at 1 and 1 < 1
    // fails.
    const Case cases[] = {
        {kBegin, 0},                       // the marker fills the last 38 bytes
        {kBegin + "x", 1},
        {"x" + kBegin, 0},
        {"quoted: " + kBegin + "\n1.A", 1},
        {std::string("ab\0", 3) + kBegin + "xyz", 0},   // the scan stops at a zero byte
        {"{\"patcher\":{}}", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compression_istextcompressedjson(c.text.data(), static_cast<long>(c.text.size())),
                  c.expected)
            << c.text;
    EXPECT_EQ(compression_istextcompressedjson(nullptr, 10), 0);
}

TEST_F(Compression, TextThatIsNotCompressedJsonIsRefusedAndTheHandleLeftAlone)
{
    const std::string good = compress("{\"a\":1}");
    const size_t data_at = good.find(kBegin) + kBegin.size() + 1;
    std::string flipped = good;
    // A character in the middle of the zlib stream: the checksum no longer
    // matches, or the stream no longer parses.
    flipped[data_at + 6] = flipped[data_at + 6] == 'A' ? 'B' : 'A';
    std::string cut = good;
    cut.erase(data_at + 4, 6);
    std::string big_count = good;
    // Eleven digits, more than 32 bits can hold and far more than the data that follows.
    big_count.replace(data_at, big_count.find('.', data_at) - data_at, "99999999999");
    std::string no_dot = good;
    no_dot[no_dot.find('.', data_at)] = '+';
    const std::string cases[] = {
        "{\"patcher\":{}}",
        kBegin + "\r" + kEnd + "\r",   // nothing between the markers
        flipped,
        cut,
        big_count,
        no_dot,
    };
    for (const std::string &text : cases) {
        Handle out;
        ASSERT_EQ(sysmem_resizehandle(out.h, 4), 0);
        // Known content with its terminator, four bytes in all, so that a refused text which
        // resized or overwrote the handle would show.
        std::memcpy(*out.h, "old", 4);
        EXPECT_EQ(compression_decompressjson(text.data(), static_cast<long>(text.size()), out.h), -1)
            << text;
        EXPECT_EQ(out.size(), 4);
        EXPECT_STREQ(*out.h, "old");
    }
}

TEST_F(Compression, ABombIsRefusedWithAnErrorAndALimitExactlyMetIsNot)
{
    const std::string zeros(1 << 20, '\0');
    const std::string text = compress(zeros);
    EXPECT_LT(text.size(), 4096u);   // a small text ...
    {
        // The recorder lives only within these braces, so its single row must come from this one
        // refused call.
        kivtest::PostRecorder rec;
        std::string out;
        EXPECT_EQ(decompress(text, out, 64 * 1024), -1);   // ... that would expand 256-fold
        const auto rows = rec.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, 1);
        EXPECT_EQ(rows[0].text, "compression_decompressjson: compressed text expands to more than "
                                "65536 bytes, not read");
    }
    std::string out;
    EXPECT_EQ(decompress(text, out, static_cast<long>(zeros.size())), 0);
    EXPECT_EQ(out, zeros);
    {
        kivtest::PostRecorder rec;
        // One byte under the true size is refused, while the exact size passed above: the limit is
        // inclusive.
        EXPECT_EQ(decompress(text, out, static_cast<long>(zeros.size()) - 1), -1);
    }

    Handle h;
    const std::string hl = headless(zeros);
    kivtest::PostRecorder rec;
    EXPECT_EQ(compression_decompressjson_headless_max(hl.data(), static_cast<long>(hl.size()), h.h, 100), -1);
    EXPECT_EQ(rec.rows().size(), 1u);
}

TEST_F(Compression, NullAndNegativeArgumentsAreRefused)
{
    Handle out;
    EXPECT_EQ(compression_compressjson(nullptr, 3, out.h), -1);
    EXPECT_EQ(compression_compressjson("abc", -1, out.h), -1);
    EXPECT_EQ(compression_compressjson("abc", 3, nullptr), -1);
    EXPECT_EQ(compression_compressjson_headless(nullptr, 3, out.h), -1);
    EXPECT_EQ(compression_decompressjson(nullptr, 3, out.h), -1);
    EXPECT_EQ(compression_decompressjson_max("x", 1, out.h, -1), -1);
    EXPECT_EQ(compression_decompressjson_headless(nullptr, 3, out.h), -1);
    // A null pointer is refused only together with a length above zero, as the first call here
    // shows.
    EXPECT_EQ(compression_compressjson(nullptr, 0, out.h), 0);   // nothing to read is fine
}

} // namespace
