// Feeds random bytes to the character-set converters. The first byte picks
// the source and target encodings; the rest is the text, without a
// terminating zero. A conversion either answers a block ending in a zero
// byte (a whole zero unit after UTF-16, uncounted unless the text itself
// ended in one) or nothing; text read as Mac Roman comes out as valid UTF-8
// and goes back to the same bytes; the UTF-8 helpers stay inside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

const char *const kEncodings[] = {"utf-8",      "utf-16",   "utf-16be", "utf-16le", "iso-8859-1",
                                  "us-ascii",   "ms-ansi",  "macroman", "shift_jis", "no-such"};
constexpr size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size < 1)
        return 0;
    symbol *src = gensym(kEncodings[(data[0] & 0x0f) % kEncodingCount]);
    symbol *dst = gensym(kEncodings[(data[0] >> 4) % kEncodingCount]);
    const long count = static_cast<long>(size - 1);
    std::unique_ptr<char[]> in(new char[count ? count : 1]);
    std::memcpy(in.get(), data + 1, static_cast<size_t>(count));

    char *out = nullptr;
    long outlen = 0;
    if (charset_convert(src, in.get(), count, dst, &out, &outlen) == 0) {
        require(out != nullptr);
        if (std::strncmp(dst->name, "utf-16", 6) == 0) {
            const bool counted = outlen >= 2 && outlen % 2 == 0 && out[outlen - 1] == '\0' &&
                                 out[outlen - 2] == '\0';
            require(counted || (out[outlen] == '\0' && out[outlen + 1] == '\0'));
        } else
            require(outlen >= 1 && out[outlen - 1] == '\0');
        sysmem_freeptr(out);
    } else {
        require(out == nullptr && outlen == 0);
    }

    // Every byte is a Mac Roman character.
    const std::string text(in.get(), static_cast<size_t>(count));
    const bool has_zero = text.find('\0') != std::string::npos;
    long utf8len = 0;
    char *utf8 = charset_macromantoutf8(in.get(), count, &utf8len);
    if (utf8 && !has_zero) {
        require(utf8[utf8len] == '\0');
        require(charset_isvalidutf8(utf8, utf8len, nullptr) == 1);
        long backlen = 0;
        char *back = charset_utf8tomacroman(utf8, utf8len, &backlen);
        require(back != nullptr && std::string(back, static_cast<size_t>(backlen)) == text);
        sysmem_freeptr(back);
    }
    sysmem_freeptr(utf8);

    long isascii = 0;
    charset_isvalidutf8(in.get(), count, &isascii);
    charset_whichencoding(in.get(), count, &isascii);
    const std::string zeroed = text.substr(0, std::strlen(text.c_str()));
    long bytes = 0;
    const long chars = charset_utf8_count(zeroed.c_str(), &bytes);
    require(chars >= 0 && chars <= bytes && bytes <= static_cast<long>(zeroed.size()));
    return 0;
}
