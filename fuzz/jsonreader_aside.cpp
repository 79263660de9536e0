// Reads each input plainly and with the objects of a patcher's cords set
// aside as text: put back in their places, the elements set aside must give
// the plain read's value (every atom's type, floats bit for bit) and leave
// the same reader record. The cords are looked for under the loader's keys
// and under one-letter keys that mutations reach more often.
#include <cstddef>
#include <cstdint>
#include <string>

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
    static const char *const kKeys[][2] = {{"patcher", "lines"}, {"p", "l"}};
    for (const auto &keys : kKeys) {
        atom_long set_aside = 0;
        kivfuzz::require(kivtest::describe_setaside_read(r, text, before, gensym(keys[0]),
                                                         gensym(keys[1]), &set_aside) == plain);
    }
    object_free(r);
    return 0;
}
