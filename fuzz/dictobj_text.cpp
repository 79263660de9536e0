// Feeds arbitrary text to the key-value text converter. Whenever the text
// has a key (a ":" after the first token, outside braces), the JSON it
// makes must read back into a dictionary, however the text is quoted,
// nested or cut; text that is not UTF-8 is no JSON and is only converted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv.h"
#include "objects/dictobj.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    const std::string text(reinterpret_cast<const char *>(data), size);
    long length = 0;
    char *json = nullptr;
    require(dictobj_jsonfromstring(&length, &json, text.c_str()) == 0);
    require(json != nullptr && static_cast<long>(std::strlen(json)) == length);
    // Text without a key converts to no object at all ("\n}\n").
    const bool has_key = json[0] == '{';
    long isascii = 0;
    const bool utf8 = charset_isvalidutf8(text.c_str(), -1, &isascii) != 0;
    _dictionary *d = nullptr;
    const kiv_err r = dictobj_dictionaryfromstring(&d, json, 1, nullptr);
    require(!has_key || !utf8 || (r == 0 && d != nullptr));
    if (d)
        object_free(d);
    sysmem_freeptr(json);
    return 0;
}
