// Reads each input twice: as it stands, and with a control byte appended.
// The reader ignores the byte, but it keeps the direct path (which reads
// texts like the writer's) from finishing, so that the automaton reads the
// text from the start. Both readings must give the same result and value
// (every atom's type, floats bit for bit) and leave the same reader record;
// the extra byte counts only in the position and character count.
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
    kivfuzz::require(kivtest::describe_read(r, text, before) ==
                     kivtest::describe_read(r, text + "\x01", before, 1));
    object_free(r);
    return 0;
}
