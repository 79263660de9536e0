// Feeds random bytes to the sound-file header parsers (AIFF and AIFC with
// their instrument and marker chunks, WAVE, AU) as a file in memory, and
// to the sound-file object, which opens them through every audio format
// (the AU and raw readers included) and reads their frames. Nothing may
// read outside the bytes, and what a header says must hold together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_kernel.h"
#include "kernel/sysmem.h"
#include "midi/jsoundfile.h"
#include "midi/jsoundfile_internal.h"
#include "midi/sndfileinfo.h"

namespace {

// Sample words read from an opened file: enough to cross a few blocks of
// every reader, however long and wide a header says the file is.
constexpr long kMaxWords = 1L << 14;
constexpr long kFramesPerRead = 1000;

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void parse(long (*getinfo)(sysfile *, sndfile_info_record *), const uint8_t *data, size_t size)
{
    // A block of its own, so that a read past the bytes is caught.
    char *copy = static_cast<char *>(sysmem_newptr(long(std::max<size_t>(size, 1))));
    if (!copy)
        return;
    if (size)
        std::memcpy(copy, data, size);
    sysfile *f = nullptr;
    if (sysfile_openptrsize(copy, int64_t(size), 0, &f) != 0) {
        sysmem_freeptr(copy);
        return;
    }
    sndfile_info_record r{};
    r.instrument = &r;
    r.markers = &r;
    if (getinfo(f, &r) == 0) {
        require(r.channels > 0 && r.samplebytes > 0 && r.samplerate > 0);
        require(r.dataoffset >= 0 && uint64_t(r.dataoffset) + r.datasize <= size);
    }
    for (void *block : {r.instrument, r.markers}) {
        if (block == &r)
            continue;
        if (block == r.markers)
            for (long id = 0; id < 4; id++)
                sndfile_markers_find(block, sysmem_ptrsize(block), id, nullptr);
        sysmem_freeptr(block);
    }
    sysfile_close(f); // frees the copy
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    jsoundfile_initclass();
    parse(aiff_getinfo, data, size);
    parse(wave_getinfo, data, size);
    parse(au_getinfo, data, size);

    t_jsoundfile *x = jsoundfile_new();
    if (!x)
        return 0;
    if (kiv::midi::jsoundfile_openbytes(x, data, size, 0, 0) == 0) {
        const long channels = std::max(1L, jsoundfile_getchannelcount(x));
        const long length = std::min(jsoundfile_getlength(x), kMaxWords / channels);
        std::vector<float> frames;
        for (long start = 0; start < length; start += kFramesPerRead) {
            const long n = std::min(kFramesPerRead, length - start);
            frames.assign(size_t(n), 0.0f);
            jsoundfile_readfloats(x, frames.data(), start, n, 1);
            if (channels > 1 && channels <= 8) {
                frames.assign(size_t(n * channels), 0.0f);
                jsoundfile_readfloats(x, frames.data(), start, n, channels);
            }
        }
    }
    object_free(reinterpret_cast<object *>(x));
    return 0;
}
