// Feeds random "@key value..." text to the dictionary text reader. Whatever
// dictionary it makes must answer its keys, and the JSON text of one made
// from plain ASCII must read back into a dictionary with the same number of
// entries (other bytes are kept as they came, and text that is not UTF-8 is
// no JSON).
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv.h"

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
    _dictionary *d = dictionary_fromtext(text.c_str());
    require(d != nullptr);

    long count = 0;
    symbol **keys = nullptr;
    require(dictionary_getkeys(d, &count, &keys) == 0);
    require(count == static_cast<long>(dictionary_getentrycount(d)));
    for (long i = 0; i < count; i++)
        require(dictionary_hasentry(d, keys[i]) != 0);
    dictionary_freekeys(d, count, keys);

    kiv_handle json = nullptr;
    if (dictionary_serializeblob(d, &json) == 0) {
        require(json != nullptr);
        _dictionary *back = dictionary_new();
        require(back != nullptr);
        long isascii = 0;
        charset_isvalidutf8(text.c_str(), -1, &isascii);
        const bool read = dictionary_deserializeblob(back, 0, *json) == 0;
        require(read || !isascii);
        require(!read || dictionary_getentrycount(back) == dictionary_getentrycount(d));
        object_free(back);
        sysmem_freehandle(json);
    }
    object_free(d);
    return 0;
}
