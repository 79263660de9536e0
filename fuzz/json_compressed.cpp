// Feeds random text to the readers of compressed JSON text, full and
// headless, with a small expansion bound. Whatever they accept must come
// back as the same bytes when compressed and read again; and any input,
// compressed, must read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

// Enough for any patcher a fuzzer builds; small enough to stay fast.
constexpr long kMaxExpansion = 1L << 20;

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Handle {
    kiv_handle h = sysmem_newhandle(0);
    ~Handle() { sysmem_freehandle(h); }
    std::string bytes() const
    {
        const long n = sysmem_handlesize(h);
        require(n >= 1 && (*h)[n - 1] == '\0');
        return std::string(*h, static_cast<size_t>(n - 1));
    }
};

void require_round_trip(const std::string &bytes)
{
    Handle full;
    require(compression_compressjson(bytes.data(), static_cast<long>(bytes.size()), full.h) == 0);
    const std::string text(*full.h);
    require(compression_istextcompressedjson(text.data(), static_cast<long>(text.size())) == 1);
    Handle back;
    require(compression_decompressjson_max(text.data(), static_cast<long>(text.size()), back.h,
                                           kMaxExpansion) == 0);
    require(back.bytes() == bytes);

    Handle headless;
    require(compression_compressjson_headless(bytes.data(), static_cast<long>(bytes.size()),
                                              headless.h) == 0);
    const std::string encoded(*headless.h);
    Handle back2;
    require(compression_decompressjson_headless_max(encoded.data(), static_cast<long>(encoded.size()),
                                                    back2.h, kMaxExpansion) == 0);
    require(back2.bytes() == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    const std::string text(reinterpret_cast<const char *>(data), size);
    const long length = static_cast<long>(size);

    (void)compression_istextcompressedjson(text.data(), length);
    {
        Handle out;
        if (compression_decompressjson_max(text.data(), length, out.h, kMaxExpansion) == 0) {
            const std::string bytes = out.bytes();
            require(static_cast<long>(bytes.size()) <= kMaxExpansion);
            require_round_trip(bytes);
        } else {
            require(sysmem_handlesize(out.h) == 0);   // a refused text leaves the handle alone
        }
    }
    {
        Handle out;
        if (compression_decompressjson_headless_max(text.data(), length, out.h, kMaxExpansion) == 0)
            require_round_trip(out.bytes());
        else
            require(sysmem_handlesize(out.h) == 0);
    }
    if (size <= 4096)
        require_round_trip(text);
    return 0;
}
