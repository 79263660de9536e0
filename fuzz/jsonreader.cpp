// Feeds random text to the JSON reader. A failed parse must explain itself;
// an accepted value is written back, cloned, and its text read and written
// again, which must give the same text once the writer's own forms have
// settled (the second writing equals the third).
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

std::string write(const atom &a)
{
    _jsonwriter *w = jsonwriter_new();
    require(w != nullptr);
    jsonwriter_writeatom(w, &a);
    std::string s(*w->output, static_cast<size_t>(w->length));
    object_free(w);
    return s;
}

// Parses text and answers its value (freed by the caller), requiring
// success.
atom read_back(_jsonreader *r, const std::string &text)
{
    atom a;
    require(jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &a) == 0);
    require(a.type == A_OBJ);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // Exactly the input, without a terminating zero, so that the sanitizers
    // see any read past its end.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size)
        std::memcpy(text.get(), data, size);
    _jsonreader *r = jsonreader_new();
    require(r != nullptr);
    atom value;
    const long err = jsonreader_parse_len(r, text.get(), static_cast<atom_long>(size), &value);
    if (err != 0) {
        require(value.type == A_NOTHING);
        char why[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, text.get(), why);
        require(std::strlen(why) < sizeof why);
        object_free(r);
        return 0;
    }
    if (value.type != A_OBJ) {
        object_free(r);
        return 0;
    }
    const std::string first = write(value);
    if (atomisdictionary(&value)) {
        _dictionary *clone = dictionary_clone(reinterpret_cast<_dictionary *>(value.value.obj));
        atom c;
        atom_setobj(&c, clone);
        require(write(c) == first);
        object_free(clone);
    }
    object_free(value.value.obj);

    atom second_value = read_back(r, first);
    const std::string second = write(second_value);
    object_free(second_value.value.obj);
    atom third_value = read_back(r, second);
    require(write(third_value) == second);
    object_free(third_value.value.obj);
    object_free(r);
    return 0;
}
