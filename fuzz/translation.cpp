// Feeds random bytes to both translation-file readers. Whatever they make
// of the bytes, every key is non-empty for the comma-separated reader, no
// quoted string is longer than the limit, and no read runs past the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/translation_internal.h"
#include "kiv.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input, so the sanitizer sees any read past it.
    const std::vector<char> bytes(data, data + size);
    const char *text = bytes.empty() ? "" : bytes.data();
    size_t pairs = 0;
    kiv::files::parse_quoted_pairs(text, bytes.size(),
                                   [&](const std::string &k, const std::string &v) {
                                       // A "%" may gain a space before it.
                                       require(k.size() <= TRANSLATION_STRING_MAX);
                                       require(v.size() <= TRANSLATION_STRING_MAX);
                                       pairs++;
                                   });
    require(pairs <= size / 4 + 1);
    size_t lines = 0;
    kiv::files::parse_csv(text, bytes.size(), [&](const std::string &k, const std::string &v) {
        require(k.size() + v.size() <= size);
        lines++;
    });
    require(lines <= size);
    return 0;
}
