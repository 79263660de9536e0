// What the sketch's files share: argument readers that keep outside
// numbers finite, the GL table, and the wrapper that keeps every message on
// the main thread.
#pragma once

#include "graphics/glheadless.h"
#include "graphics/sketch.h"
#include "kernel/method_cast.h"
#include "kiv.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace kiv::sketch {

inline symbol *sym(const char *s)
{
    return gensym(s);
}

// Argument i as a float; fallback when missing; NaN, infinity and numbers
// past a float's range (which would become infinity) read as 0 before they
// can reach GL.
inline float num(long ac, atom *av, long i, float fallback = 0)
{
    if (i < 0 || i >= ac || !av)
        return fallback;
    const double v = atom_getfloat(av + i);
    return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX) ? static_cast<float>(v) : 0.0f;
}

inline double dnum(long ac, atom *av, long i, double fallback = 0)
{
    if (i < 0 || i >= ac || !av)
        return fallback;
    const double v = atom_getfloat(av + i);
    return std::isfinite(v) ? v : 0.0;
}

// Argument i as an integer: floats truncated and held inside the range of
// a 32-bit int (what GL takes), NaN and infinity as 0.
inline long integer(long ac, atom *av, long i, long fallback = 0)
{
    if (i < 0 || i >= ac || !av)
        return fallback;
    if (atom_gettype(av + i) == A_LONG) {
        const long v = static_cast<long>(atom_getlong(av + i));
        return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
    }
    const double v = atom_getfloat(av + i);
    if (!std::isfinite(v))
        return 0;
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<long>(v);
}

// Argument i when it is a symbol, else null.
inline symbol *name(long ac, atom *av, long i)
{
    return i >= 0 && i < ac && av && atom_gettype(av + i) == A_SYM ? atom_getsym(av + i) : nullptr;
}

// Argument i when it is a number (integer or float), else false.
inline bool is_number(long ac, atom *av, long i)
{
    return i >= 0 && i < ac && av && (atom_gettype(av + i) == A_LONG || atom_gettype(av + i) == A_FLOAT);
}

inline const kiv::gl::Table &gl()
{
    return kiv::gl::api();
}

using Message = long (*)(t_sketch *x, symbol *s, long ac, atom *av);

template <Message F> void deferred(t_sketch *x, symbol *s, short ac, atom *av)
{
    F(x, s, ac, av);
}

// A message as registered: run at once on the main thread, else deferred
// there (GL contexts are the main thread's).
template <Message F> long on_main(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (systhread_ismainthread())
        return F(x, s, ac, av);
    const short n = static_cast<short>(ac > 32767 ? 32767 : ac < 0 ? 0 : ac);
    defer_low(x, kiv::as_method(deferred<F>), s, n, av);
    return 0;
}

struct Entry {
    const char *name;
    method fn;
};

#define KIV_SKETCH_MESSAGE(name, fn) {name, kiv::as_method(kiv::sketch::on_main<fn>)}

// A message answering through a return atom. Its answer cannot wait for the
// main thread, so elsewhere it is refused (-1, no value).
using Query = long (*)(t_sketch *x, symbol *s, long ac, atom *av, atom *rv);

template <Query F> long query_on_main(t_sketch *x, symbol *s, long ac, atom *av, atom *rv)
{
    return systhread_ismainthread() ? F(x, s, ac, av, rv) : -1;
}

#define KIV_SKETCH_QUERY(name, fn) {name, kiv::as_method(kiv::sketch::query_on_main<fn>)}

// Sets the return atom (when there is one) to an array of n numbers, at
// most four: floats, or integers with their fractions dropped. 0, or -1
// when the array cannot be made.
inline long answer(atom *rv, const double *values, long n, bool integers = false)
{
    if (!rv)
        return 0;
    atom a[4];
    n = n < 0 ? 0 : n > 4 ? 4 : n;
    for (long i = 0; i < n; i++) {
        if (integers)
            atom_setlong(a + i, static_cast<atom_long>(values[i]));
        else
            atom_setfloat(a + i, values[i]);
    }
    _atomarray *arr = atomarray_new(n, a);
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

void add_shape_methods(kivclass *c);
void add_glstate_methods(kivclass *c);
void add_text_methods(kivclass *c);
void add_pixel_methods(kivclass *c);
void add_stroke_methods(kivclass *c);

// The full-scene antialiasing factor: 2 while it doubles the buffer.
inline float fsaa_scale(t_sketch *x)
{
    return sketch_fsaa_active(x) ? 2.0f : 1.0f;
}

} // namespace kiv::sketch
