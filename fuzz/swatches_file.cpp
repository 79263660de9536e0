// Feeds random text to the swatches file reader, as it reads a file from
// the preferences folder or one chosen with "load": JSON text in, the 56
// swatches out. Whatever the text, every swatch must stay a colour whose
// four channels lie in 0..1, and a text that is not a dictionary must
// leave them exactly as they were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/swatches.h"
#include "data/dictionary.h"
#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool valid(double v)
{
    return !std::isnan(v) && v >= 0.0 && v <= 1.0;
}

bool same(const _jrgba &a, const _jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The swatches read the preferences folder once: an empty one here.
    kivfuzz::start_paths_in_sandbox("swatches_file");
    swatches_reset();
    swatches_setchanged(0);
    _jrgba before[SWATCHES_COUNT];
    for (int i = 0; i < SWATCHES_COUNT; i++)
        before[i] = swatches_get(i);
    const std::string text(reinterpret_cast<const char *>(data), size);
    _dictionary *d = dictionary_fromjson(text.c_str());
    const long result = swatches_apply(d);
    if (d)
        object_free(d);
    for (int i = 0; i < SWATCHES_COUNT; i++) {
        const _jrgba c = swatches_get(i);
        require(valid(c.red) && valid(c.green) && valid(c.blue) && valid(c.alpha));
        if (result != 0)
            require(same(c, before[i]));
    }
    require(!swatches_getchanged());
    return 0;
}
