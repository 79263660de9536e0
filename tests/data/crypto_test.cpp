// MD5 against the RFC 1321 test suite, base64 against the RFC 4648
// vectors in both directions, the line-broken form, and texts that are not
// base64.
#include <gtest/gtest.h>

#include <string>

#include "data/crypto.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"

namespace {

// Checks MD5 and base64 against published vectors, then base64 with line breaks and with malformed
// text. The library allocates each result and passes it back through a pointer, and the test frees
// it with sysmem_freeptr. Encoding reports a size that includes the terminator, decoding the bare
// number of bytes. Refusals differ too: md5_hash leaves the caller's pointer as it was, whereas
// the base64 decoder sets the pointer to null and the size to 0. Tests preset these outputs to odd
// values to tell the two apart.
class Crypto : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(Crypto, Md5MatchesTheRfc1321Suite)
{
    struct Case {
        const char *text;
        const char *digest;
    };
    // The suite's remaining vector, the empty string, is left out because md5_hash refuses a
    // length of zero, as the next test shows.
    const Case cases[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(md5_hash(c.text, static_cast<long>(std::char_traits<char>::length(c.text)), &out), 0);
        ASSERT_NE(out, nullptr);
        // The block is exactly the 32 hex digits and a terminator.
        EXPECT_EQ(sysmem_ptrsize(out), MD5_HEX_LENGTH + 1);
        EXPECT_STREQ(out, c.digest) << c.text;
        sysmem_freeptr(out);
    }
}

TEST_F(Crypto, Md5RefusesNothingToHash)
{
    // An address that is never read, only compared: it must still be there after the refusals.
    char *out = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(md5_hash(nullptr, 3, &out), -1);
    EXPECT_EQ(md5_hash("abc", 0, &out), -1);
    EXPECT_EQ(md5_hash("abc", 3, nullptr), -1);
    EXPECT_EQ(out, reinterpret_cast<char *>(0x1));
}

TEST_F(Crypto, Base64MatchesTheRfc4648VectorsBothWays)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The last case is 00 ff fe, in groups of six bits 0, 15, 63 and 62, giving "AP/+". It covers
    // the two signs of the alphabet that are not letters or digits, and needs the explicit length
    // 3 because it begins with a zero byte.
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char *text = nullptr;
        long size = 0;
        ASSERT_EQ(b64_encode_nonl(c.bytes.data(), static_cast<long>(c.bytes.size()), &text, &size), 0);
        EXPECT_EQ(size, static_cast<long>(c.text.size()) + 1);
        EXPECT_EQ(std::string(text), c.text);
        sysmem_freeptr(text);

        char *bytes = nullptr;
        ASSERT_EQ(b64_unencode_nonl(c.text.data(), static_cast<long>(c.text.size()), &bytes, &size), 0);
        // Holds for the empty text as well: decoding nothing succeeds with a size of 0 and still
        // gives a block to free.
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), c.bytes);
        sysmem_freeptr(bytes);
    }
}

TEST_F(Crypto, Base64WithLineBreaksRoundTripsOnlyWhenBreaksAreAllowed)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data += static_cast<char>(i * 7);
    char *text = nullptr;
    long size = 0;
    // 200 bytes make 67 groups of four, 268 characters. Broken at 64 that is four full lines and
    // one of 12, with five line feeds: 273 characters, and a size of 274 with the terminator.
    ASSERT_EQ(b64_doencode(data.data(), static_cast<long>(data.size()), &text, &size, 1), 0);
    const std::string lines(text);
    sysmem_freeptr(text);
    EXPECT_EQ(size, static_cast<long>(lines.size()) + 1);
    // The library's layout: lines of 64 characters, each ended by a line feed.
    EXPECT_EQ(lines.substr(64, 1), "\n");
    EXPECT_EQ(lines.back(), '\n');

    char *bytes = nullptr;
    ASSERT_EQ(b64_dounencode(lines.data(), static_cast<long>(lines.size()), &bytes, &size, 1), 0);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), data);
    sysmem_freeptr(bytes);

    const std::string crlf = "Zm9v\r\nYmFy\r\n";
    ASSERT_EQ(b64_dounencode(crlf.data(), static_cast<long>(crlf.size()), &bytes, &size, 1), 0);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), "foobar");
    sysmem_freeptr(bytes);

    // The earlier block is already freed. The odd address shows that a refusal overwrites the
    // pointer with null rather than leaving it.
    bytes = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(b64_dounencode(lines.data(), static_cast<long>(lines.size()), &bytes, &size, 0), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);
}

// With breaks allowed, the breaks may fall anywhere or nowhere: text on one
// line, or with no break at its end, decodes as the same text broken in
// lines (the library's line reader gave nothing for it, and success).
TEST_F(Crypto, Base64WithBreaksAllowedDecodesAnyLineLayout)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data += static_cast<char>(i * 7);
    char *text = nullptr;
    long size = 0;
    ASSERT_EQ(b64_encode_nonl(data.data(), static_cast<long>(data.size()), &text, &size), 0);
    const std::string one_line(text);
    sysmem_freeptr(text);

    // Breaks are dropped before the characters are grouped in fours, so "Zm\n9vY\r\nmFy\n" reads
    // as "Zm9vYmFy" although both inner breaks split a group. The 268 characters of one_line are
    // far longer than the 64 of a usual line.
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zg==", "f"},
        {"Zm9v\nYmFy", "foobar"},
        {"Zm\n9vY\r\nmFy\n", "foobar"},
        {"\nZm9vYmFy", "foobar"},
        {one_line, data},
        {one_line + "\n", data},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *bytes = nullptr;
        ASSERT_EQ(b64_dounencode(c.text.data(), static_cast<long>(c.text.size()), &bytes, &size, 1), 0);
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), c.bytes);
        sysmem_freeptr(bytes);
    }
}

TEST_F(Crypto, TextThatIsNotBase64IsRefused)
{
    // Several of these have a length divisible by four, such as "Zm=v" and "Zg==Zm9v", so a check
    // of the length alone would let them through. "Zm9v-_8=" is whole as well and fails only
    // because "-" and "_" stand where this alphabet has "+" and "/".
    const std::string cases[] = {
        "Zm9v!",      // outside the alphabet
        "Zm9v Zm9v",  // a blank
        "Zm9",        // not a whole quantum
        "Zm=v",       // data after padding
        "Z===",       // three padding characters
        "Zg==Zm9v",   // padding in the middle
        "Zm9v\n",     // a line break without the flag
        "Zm9v-_8=",   // the URL-safe alphabet
    };
    for (const std::string &text : cases) {
        char *bytes = reinterpret_cast<char *>(0x1);
        long size = 5;
        EXPECT_EQ(b64_unencode_nonl(text.data(), static_cast<long>(text.size()), &bytes, &size), -1)
            << text;
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
    }
    char *bytes = nullptr;
    long size = 0;
    // A null pointer with a length above zero and a negative length are refused, the first in both
    // directions.
    EXPECT_EQ(b64_unencode_nonl(nullptr, 4, &bytes, &size), -1);
    EXPECT_EQ(b64_unencode_nonl("Zm9v", -1, &bytes, &size), -1);
    EXPECT_EQ(b64_encode_nonl(nullptr, 3, &bytes, &size), -1);
}

} // namespace
