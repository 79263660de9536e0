// Reads each input plainly and with the objects of a patcher's cords, and
// of its boxes and cords at once, set aside as text: put back in their
// places, the elements set aside must give the plain read's value (every
// atom's type, floats bit for bit) and leave the same reader record. The
// arrays are looked for under the loader's keys and under one-letter keys
// that mutations reach more often.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "tests/support/json_values.h"

#include "fuzz_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    const std::string text(reinterpret_cast<const char *>(data), size);
    _jsonreader *r = jsonreader_new();
    kivfuzz::require(r != nullptr);
    symbol *before = gensym("fuzz key before");
    const std::string plain = kivtest::describe_read(r, text, before);
    static const char *const kKeys[][3] = {{"patcher", "lines", nullptr},
                                           {"p", "l", nullptr},
                                           {"patcher", "boxes", "lines"},
                                           {"p", "b", "l"}};
    for (const auto &keys : kKeys) {
        std::vector<symbol *> inner;
        for (const char *key : {keys[1], keys[2]})
            if (key)
                inner.push_back(gensym(key));
        std::vector<atom_long> set_aside;
        kivfuzz::require(kivtest::describe_setaside_reads(r, text, before, gensym(keys[0]), inner,
                                                          &set_aside) == plain);
    }
    object_free(r);
    return 0;
}
