/*
 * What the accessor files of the patcher interface share: reading and
 * setting a fixed number of floating-point values of an attribute. C++
 * only.
 */
#ifndef KIV_PATCHER_JPATCHER_ACCESSORS_INTERNAL_H
#define KIV_PATCHER_JPATCHER_ACCESSORS_INTERNAL_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

namespace kiv_patcher::access {

// The most values one accessor moves (a colour, a rectangle, four margins).
constexpr long kMaxValues = 4;

// Reads the attribute's values into out[0..n) (n at most kMaxValues): 0;
// -1 for a null object or a value count other than n; the reading error
// unchanged. out is written only on success.
kiv_err get_numbers(object *x, symbol *name, long n, double *out);

// Sets the attribute to n floating-point values, each first converted to
// single precision. -1 for a null object or values; else the setter's code.
kiv_err set_numbers(object *x, symbol *name, long n, const double *values);

// The same for colours and rectangles; -1 for a null record.
kiv_err get_colour(object *x, symbol *name, _jrgba *c);
kiv_err set_colour(object *x, symbol *name, const _jrgba *c);
kiv_err get_rect(object *x, symbol *name, _jrect *r);
kiv_err set_rect(object *x, symbol *name, const _jrect *r);

// Two values into *a and *b, each written only when given; as get_numbers.
kiv_err get_two(object *x, symbol *name, double *a, double *b);

// The attribute's object, or null.
object *get_obj(object *x, symbol *name);

} // namespace kiv_patcher::access

#endif
