// Feeds random text to the font panel's list reader, the way a recent or
// favourite fonts file is read at start: the names that come out must be
// non-empty interned symbols, at most as many as the text has bytes.
#include <cstddef>
#include <cstdint>

#include "controls/fontpanel.h"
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
    symbol **names = nullptr;
    const long n = fontpanel_readlist(reinterpret_cast<const char *>(data), long(size), &names);
    require(n >= 0 && size_t(n) <= size);
    require((n == 0) == (names == nullptr));
    for (long i = 0; i < n; i++)
        require(names[i] && names[i]->name[0] && gensym(names[i]->name) == names[i]);
    if (names)
        sysmem_freeptr(names);
    return 0;
}
