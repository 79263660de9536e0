// Feeds random bytes to the two text forms of binary data: standard base64
// and the blob text stored in dictionaries. The first byte picks the line
// breaking; the rest is both read as text and encoded as data. Whatever
// decodes must encode and decode to the same bytes, and data encoded either
// way must decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Encodes and decodes bytes with base64, requiring the same bytes back.
void base64_round_trip(const char *bytes, long length, long breaks)
{
    char *text = nullptr;
    long textsize = 0;
    require(b64_doencode(bytes, length, &text, &textsize, breaks) == 0);
    require(text != nullptr && textsize >= 1 && text[textsize - 1] == '\0');
    char *back = nullptr;
    long backsize = 0;
    require(b64_dounencode(text, textsize - 1, &back, &backsize, breaks) == 0);
    require(backsize == length);
    require(length == 0 || std::memcmp(back, bytes, static_cast<size_t>(length)) == 0);
    sysmem_freeptr(back);
    sysmem_freeptr(text);
}

// Stores bytes as a blob in a dictionary and decodes it again.
void blob_round_trip(_dictionary *d, const char *bytes, long length)
{
    symbol *key = gensym("data");
    symbol *type = gensym("bytes");
    require(binarydata_appendtodictionary(bytes, length, key, type,
                                          reinterpret_cast<object *>(d)) == 0);
    object *array = nullptr;
    require(dictionary_getatomarray(d, key, &array) == 0 && array != nullptr);
    void *back = nullptr;
    long backsize = 0;
    symbol *backtype = nullptr;
    require(atomarray_decodebinarydata(reinterpret_cast<_atomarray *>(array), &back, &backsize,
                                       &backtype) == 0);
    require(backsize == length && backtype == type);
    require(std::memcmp(back, bytes, static_cast<size_t>(length)) == 0);
    sysmem_freeptr(back);
}

// Decodes the text as a blob of count bytes, as a document may hold it.
void blob_decode(const std::string &text, atom_long count)
{
    _string *s = string_new(text.c_str());
    require(s != nullptr);
    atom av[3];
    atom_setlong(&av[0], count);
    atom_setsym(&av[1], gensym("bytes"));
    atom_setobj(&av[2], s);
    _atomarray *array = atomarray_new(3, av);
    require(array != nullptr);
    void *back = nullptr;
    long backsize = 0;
    symbol *type = nullptr;
    const kiv_err rc = atomarray_decodebinarydata(array, &back, &backsize, &type);
    require(rc == 0 || (back == nullptr && backsize == 0));
    require(rc != 0 || backsize == count);
    sysmem_freeptr(back);
    object_free(array);
    object_free(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    static std::once_flag once;
    std::call_once(once, [] { syscrypto_init(); });
    if (size < 1)
        return 0;
    const long breaks = data[0] & 1;
    const long count = static_cast<long>(size - 1);
    // Exactly the input, without a terminating zero, so that the sanitizers
    // see any read past its end.
    std::unique_ptr<char[]> bytes(new char[count ? count : 1]);
    std::memcpy(bytes.get(), data + 1, static_cast<size_t>(count));

    char *decoded = nullptr;
    long decodedsize = 0;
    if (b64_dounencode(bytes.get(), count, &decoded, &decodedsize, breaks) == 0) {
        require(decoded != nullptr && decodedsize >= 0 && decodedsize <= count);
        base64_round_trip(decoded, decodedsize, 0);
        sysmem_freeptr(decoded);
    } else {
        require(decoded == nullptr && decodedsize == 0);
    }
    base64_round_trip(bytes.get(), count, breaks);

    if (count > 0) {
        _dictionary *d = dictionary_new();
        require(d != nullptr);
        blob_round_trip(d, bytes.get(), count);
        object_free(d);
    }
    // The text up to a zero byte as blob text; the first byte gives a count
    // that may be longer or shorter than the text holds.
    std::string text(bytes.get(), static_cast<size_t>(count));
    text = text.substr(0, std::strlen(text.c_str()));
    blob_decode(text, static_cast<atom_long>(data[0]) - 8);
    return 0;
}
