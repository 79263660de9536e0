// Feeds random text to atom_setparse (into a new array and into a small
// caller array) and writes what it read back as text with atom_gettext
// (into a new block and into a small caller buffer). The first byte picks
// the text flags and the buffer sizes; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const long flags = (mode & 0x7e);            // 2, 4, 8, 0x10, 0x20, 0x40
    const long small = 1 + (mode & 7);           // caller array / buffer sizes
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    long ac = 0;
    atom *av = nullptr;
    require(atom_setparse(&ac, &av, text.c_str()) == 0);
    require(ac >= 0 && (ac == 0) == (av == nullptr));

    atom few[8];
    atom *fv = few;
    long fc = small;
    atom_setparse(&fc, &fv, text.c_str());
    require(fv == few && fc <= small && fc == (ac < small ? ac : small));

    long tsize = 0;
    char *out = nullptr;
    require(atom_gettext(ac, av, &tsize, &out, flags) == 0);
    require(out && tsize == static_cast<long>(std::strlen(out)) + (ac ? 1 : 0));

    char buf[8];
    char *bp = buf;
    long bsize = small;
    require(atom_gettext(ac, av, &bsize, &bp, flags) == 0);
    require(bp == buf && std::strlen(buf) < static_cast<size_t>(small));
    require(std::strncmp(buf, out, std::strlen(buf)) == 0);

    sysmem_freeptr(out);
    sysmem_freeptr(av);
    return 0;
}
