/*
 * The two-operand operator boxes: + - * / > >= < <= == != && & || | % >> <<.
 * Each box name has an integer class and, for the arithmetic and comparison
 * operators, a float class; the first creation argument picks one.
 */
#ifndef KIV_OBJECTS_OPERATORS_H
#define KIV_OBJECTS_OPERATORS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operand fields after the object header. The single outlet is the
 * first entry of the header's outlet list. */
typedef struct binop_int {
    object ob;
    atom_long left;
    atom_long right; /* never 0 in / and % */
} binop_int;

typedef struct binop_float {
    object ob;
    double left;
    double right; /* the float / keeps the reciprocal of its divisor */
} binop_float;

/* Start-up step: makes the 17 integer and 11 float operator classes,
 * registers the integer ones in "box" with their words in the name table
 * ("+" is "plus", ...). Main thread, before any patcher loads; later calls
 * do nothing. */
void obj2_init(void);

/* "opname" of every operator: writes the first word of the object's box
 * text (at most 255 characters and a NUL) into buf (256 bytes). 0; -1 and
 * nothing written when the object has no box or the box no text. */
long binop_opname(object *x, char *buf);

#ifdef __cplusplus
}
#endif

#endif
