// Small kernel utilities: atoms, dictionaries posted as JSON, method
// lookups and the 80-bit extended format.
#include "kernel/smallutils.h"

#include <cmath>
#include <cstring>

#include "data/dictionary.h"
#include "data/jsonwriter.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"

extern "C" {

void atom_copy(long count, const atom *src, atom *dst)
{
    if (count <= 0 || !src || !dst)
        return;
    std::memmove(dst, src, static_cast<size_t>(count) * sizeof(atom));
}

void *atom_getobjclass(const atom *a, symbol *classname)
{
    if (!a || !classname || a->type != A_OBJ || !kiv::object_header_alive(a->value.obj))
        return nullptr;
    return object_classname(a->value.obj) == classname ? a->value.obj : nullptr;
}

void postdictionary(_dictionary *d)
{
    if (!d)
        return;
    _jsonwriter *w = jsonwriter_new();
    if (!w)
        return;
    kiv_handle text = nullptr;
    if (jsonwriter_writedictionary(w, d) == KIV_ERR_NONE &&
        jsonwriter_getoutput(w, &text) == KIV_ERR_NONE && text && *text)
        post("%s", *text);
    object_free(w);
}

method my_object_getmethod(void *x, symbol *s)
{
    method m = object_getmethod(x, s);
    return m == kiv::as_method(method_false) ? nullptr : m;
}

void double_to_ieee_80(double value, unsigned char *dest)
{
    if (!dest)
        return;
    std::memset(dest, 0, IEEE_80_BYTES);
    // Exponent field of infinities and NaN; the bias of the format.
    constexpr unsigned kMaxExponent = 0x7fff;
    constexpr int kBias = 16383;
    unsigned sign = std::signbit(value) ? 0x8000u : 0u;
    unsigned exponent = 0;
    uint64_t mantissa = 0;
    if (value == 0.0) {
        return; // ten zero bytes, also for -0
    } else if (std::isinf(value)) {
        exponent = kMaxExponent;
        mantissa = uint64_t{1} << 63;
    } else if (std::isnan(value)) {
        exponent = kMaxExponent;
        mantissa = uint64_t{3} << 62;
    } else {
        int e = 0;
        // |value| = f * 2^e with f in [0.5, 1): the leading bit of f is the
        // explicit integer bit, so the value is (2f) * 2^(e-1).
        double f = std::frexp(std::fabs(value), &e);
        exponent = static_cast<unsigned>(e - 1 + kBias);
        // A double has 53 significant bits: f * 2^64 is exact in 64 bits.
        mantissa = static_cast<uint64_t>(std::ldexp(f, 64));
    }
    unsigned head = sign | exponent;
    dest[0] = static_cast<unsigned char>(head >> 8);
    dest[1] = static_cast<unsigned char>(head & 0xff);
    for (int i = 0; i < 8; i++)
        dest[2 + i] = static_cast<unsigned char>(mantissa >> (56 - 8 * i));
}

} // extern "C"
