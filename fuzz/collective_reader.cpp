// Feeds random bytes as a collective held in memory to the directory
// reader. Whatever the bytes, the reader stays inside them (the sanitizers
// see every stray access), answers 0 or -1, keeps no entry after a
// failure, and every entry it keeps lies inside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kiv.h"

#include "fuzz_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // The reader's copy of the image is its own, freed with the handle; a
    // block of exactly size bytes lets the sanitizer catch a read past it.
    char *image = static_cast<char *>(sysmem_newptr(long(size ? size : 1)));
    kivfuzz::require(image != nullptr);
    if (size)
        std::memcpy(image, data, size);
    sysfile *f = nullptr;
    kivfuzz::require(sysfile_openptrsize(image, int64_t(size), 0, &f) == 0);
    _xpcoll *x = xpcoll_new("fuzz.kvf", XPCOLL_FOLDER_MEMORY, f, 10);
    kivfuzz::require(x != nullptr);
    const long result = xpcoll_loaddirectory(x);
    kivfuzz::require(result == 0 || result == -1);
    const atom_long n = linklist_getsize(x->entries);
    if (result != 0)
        kivfuzz::require(n == 0);
    for (atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, i));
        kivfuzz::require(uint64_t(e->offset) + e->size <= size);
        kivfuzz::require(!e->name || std::strlen(e->name->name) <= XPCOLL_MAX_NAME);
    }
    object_free(x);
    return 0;
}
