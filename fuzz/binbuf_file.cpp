// Feeds random bytes to the legacy binary message file reader as a file
// image, checks that what it reads writes back to an image that reads the
// same, and evaluates it. No read may leave the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "data/binbuf_internal.h"
#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool same(const atom &a, const atom &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case A_SEMI:
    case A_COMMA:
        return true;
    case A_FLOAT:
        return std::memcmp(&a.value.real, &b.value.real, sizeof(double)) == 0;
    default:
        return a.value.integer == b.value.integer;
    }
}

bool names_nothing_bound(const std::vector<atom> &atoms)
{
    for (const atom &a : atoms) {
        if (a.type == A_SYM && a.value.sym->thing)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // An exact copy, so that the sanitizers see any read past its end.
    std::unique_ptr<unsigned char[]> image(new unsigned char[size ? size : 1]);
    std::memcpy(image.get(), data, size);

    std::vector<atom> atoms;
    const bool whole = kiv::bf::decode(image.get(), size, atoms, false);

    // What was read writes back to an image that reads the same.
    kiv::bf::Writer w;
    w.header(BF_VERSION);
    for (const atom &a : atoms)
        w.put(a);
    std::vector<atom> again;
    require(kiv::bf::decode(w.bytes.data(), w.bytes.size(), again, false));
    require(again.size() == atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        require(same(atoms[i], again[i]));

    // The process-wide reader reads the same atoms.
    bf_openfrombytes(image.get(), static_cast<long>(size), 1);
    size_t n = 0;
    atom a;
    while (bf_getatom(&a) == 0) {
        require(n < atoms.size() && same(a, atoms[n]));
        ++n;
    }
    require(n == atoms.size());
    bf_closeread();

    // Into a message buffer and out as text.
    static binbuf *b = binbuf_new(); // see fuzz/binbuf_text.cpp on freeing
    binbuf_clear(b);
    for (atom &x : atoms)
        require(binbuf_insq(b, 1, &x, 1, 1) == 0);
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    require(binbuf_totext(b, h, &len) == 0);
    sysmem_freehandle(h);

    if (whole && names_nothing_bound(atoms)) {
        atom args[] = {{A_LONG, {1000}}, {A_LONG, {1}}};
        aeval(static_cast<long>(atoms.size()), atoms.data(), 1, args, nullptr);
        kiv_handle hh = sysmem_newhandle(static_cast<long>(size));
        if (size)
            std::memcpy(*hh, data, size);
        bf_singlefast(hh, "fuzz", 1, args);
        sysmem_freehandle(hh);
    }
    return 0;
}
