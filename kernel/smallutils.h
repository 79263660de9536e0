/*
 * Small kernel utilities other subsystems lean on: copying atoms, testing
 * an object atom for its class, posting a dictionary as JSON, a method
 * lookup that answers null for missing methods, and the 80-bit extended
 * floating-point format of sound-file headers.
 */
#ifndef KIV_KERNEL_SMALLUTILS_H
#define KIV_KERNEL_SMALLUTILS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Bytes of the IEEE 754 80-bit extended-precision format. */
#define IEEE_80_BYTES 10

/* Copies count atoms from src to dst (the ranges may overlap). A count of
 * 0 or less, or a null array, copies nothing. */
void atom_copy(long count, const atom *src, atom *dst);

/* The atom's object when it holds a live object (magic word) of the class
 * named by classname; null otherwise (other types, other classes, freed
 * objects, null arguments). */
void *atom_getobjclass(const atom *a, symbol *classname);

/* Posts the dictionary's JSON text as one console row (cut at the posting
 * limit of 2047 characters; never read as a format). Nothing is posted
 * for a null dictionary or when no writer can be made. Any thread. */
void postdictionary(struct _dictionary *d);

/* The object's method for the selector (object_getmethod), or null when
 * there is none (where object_getmethod answers its do-nothing method). */
method my_object_getmethod(void *x, symbol *s);

/* Writes the value as IEEE 754 80-bit extended precision into dest
 * (IEEE_80_BYTES bytes), most significant byte first: the sign and a
 * 15-bit exponent biased by 16383, then a 64-bit mantissa with its
 * explicit leading bit. Zero (of either sign) gives ten zero bytes;
 * infinities the largest exponent and the leading bit alone; NaN the
 * largest exponent and a quiet mantissa. Numbers below the range of
 * doubles' normals are exact here. */
void double_to_ieee_80(double value, unsigned char *dest);

#ifdef __cplusplus
}
#endif

#endif
