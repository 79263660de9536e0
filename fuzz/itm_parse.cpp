// Feeds random text, read into atoms by the message-buffer text reader, to
// the time-unit reader under every combination of its option bits, and
// writes each reading back in its own unit and in every other: no crash,
// and nothing read or written is infinite or NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiv.h"
#include "params/itm.h"

#include "fuzz_kernel.h"

namespace {

// Messages longer than this are no time value; the reader is linear anyway.
constexpr long kMaxAtoms = 64;

const char *const kUnits[] = {"ticks", "bars.beats.units", "bbu", "notevalues",
                              "ms",    "hh:mm:ss",         "hz",  "samples"};

binbuf *shared_binbuf()
{
    static binbuf *b = binbuf_new();
    return b;
}

itm *transport()
{
    static itm *x = [] {
        itm_initclass();
        return itm_getglobal();
    }();
    return x;
}

void check_written(itm *x, long flags, symbol *unit, double ms, double ticks)
{
    atom buf[8];
    long ac = 8;
    atom *av = buf;
    kivfuzz::require(itm_format(x, flags, unit, &ac, &av, ms, ticks) == 0);
    kivfuzz::require(av == buf);
    for (long i = 0; i < ac; i++)
        if (av[i].type == A_FLOAT)
            kivfuzz::require(std::isfinite(av[i].value.real));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    itm *x = transport();
    kivfuzz::require(x != nullptr);

    binbuf *b = shared_binbuf();
    binbuf_clear(b);
    std::unique_ptr<char[]> copy(new char[size + 1]);
    std::memcpy(copy.get(), data, size);
    char *p = copy.get();
    binbuf_text(b, &p, static_cast<long>(size));
    std::vector<atom> atoms;
    long tp = 0, vp = 0;
    atom a;
    while (static_cast<long>(atoms.size()) < kMaxAtoms && !binbuf_getatom(b, &tp, &vp, &a))
        atoms.push_back(a);

    const long bits[] = {tf_position, tf_musicalonly, tf_clockonly, tf_nonnegative};
    for (long combination = 0; combination < 16; combination++) {
        long flags = 0;
        for (int i = 0; i < 4; i++)
            if (combination & (1L << i))
                flags |= bits[i];
        double ticks = 0, ms = 0;
        symbol *unit = nullptr;
        itm_bbu bbu{};
        char bbuflag = 0;
        const kiv_err err = itm_parse(x, static_cast<long>(atoms.size()), atoms.data(), flags,
                                      &ticks, &ms, &unit, &bbu, &bbuflag);
        kivfuzz::require(std::isfinite(ticks) && std::isfinite(ms));
        if (err) {
            kivfuzz::require(ticks == 0 && ms == 0 && unit == nullptr);
            continue;
        }
        kivfuzz::require(unit && itm_validunit(unit));
        if (flags & tf_nonnegative)
            kivfuzz::require(ticks >= 0 && ms >= 0);
        check_written(x, flags, unit, ms, ticks);
        check_written(x, flags | tf_nounit, unit, ms, ticks);
        for (const char *name : kUnits)
            check_written(x, flags, gensym(name), ms, ticks);
    }
    return 0;
}
