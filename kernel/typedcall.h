/*
 * Senders of plain values: each builds an atom list from its values and
 * either sends it by selector through typed dispatch (object_method_*) or
 * calls a typed method whose function the caller already holds
 * (call_method_*). A typed method has the form
 *     long fn(void *x, symbol *s, long ac, atom *av, atom *rv).
 *
 * Lists of up to TYPEDCALL_LOCAL_ATOMS atoms are built on the stack;
 * longer ones are allocated and freed after the call. Everything runs on
 * the calling thread and holds no lock.
 */
#ifndef KIV_KERNEL_TYPEDCALL_H
#define KIV_KERNEL_TYPEDCALL_H

#include <stdarg.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Array senders build on the stack up to this many atoms: the same room
 * as the format builder's local array. */
#define TYPEDCALL_LOCAL_ATOMS 2048

/* ---- senders by selector: object_method_typed's result ---- */

/* The atoms parsed from the text (atom_setparse). */
long object_method_parse(void *x, symbol *s, const char *text, atom *rv);
/* Every atom of the message buffer (atom_setbinbuf). */
long object_method_binbuf(void *x, symbol *s, void *buf, atom *rv);
/* The value of the source object's attribute (object_attr_getvalueof). */
long object_method_attrval(void *x, symbol *s, symbol *attrname, void *source, atom *rv);
/* The source object's value (object_getvalueof). */
long object_method_objval(void *x, symbol *s, void *source, atom *rv);
/* The atoms of the format letters and values (atom_setformat). */
long object_method_format(void *x, symbol *s, atom *rv, const char *fmt, ...);

/* One atom: integer (char, long), float (float widened, double), symbol,
 * object. */
long object_method_char(void *x, symbol *s, unsigned char v, atom *rv);
long object_method_long(void *x, symbol *s, atom_long v, atom *rv);
long object_method_float(void *x, symbol *s, float v, atom *rv);
long object_method_double(void *x, symbol *s, double v, atom *rv);
long object_method_sym(void *x, symbol *s, symbol *v, atom *rv);
long object_method_obj(void *x, symbol *s, void *v, atom *rv);

/* count atoms converted as by the matching atom_set*_array. */
long object_method_char_array(void *x, symbol *s, long ac, const unsigned char *av, atom *rv);
long object_method_long_array(void *x, symbol *s, long ac, const atom_long *av, atom *rv);
long object_method_float_array(void *x, symbol *s, long ac, const float *av, atom *rv);
long object_method_double_array(void *x, symbol *s, long ac, const double *av, atom *rv);
long object_method_sym_array(void *x, symbol *s, long ac, symbol *const *av, atom *rv);
long object_method_obj_array(void *x, symbol *s, long ac, void *const *av, atom *rv);

/* ---- direct callers: the function's result; -2 for a null function
 * (the atoms are still built and freed, nothing is called) ---- */

long call_method_typed(method m, void *x, symbol *s, long ac, atom *av, atom *rv);
long call_method_parse(method m, void *x, symbol *s, const char *text, atom *rv);
long call_method_binbuf(method m, void *x, symbol *s, void *buf, atom *rv);
long call_method_attrval(method m, void *x, symbol *s, symbol *attrname, void *source, atom *rv);
long call_method_objval(method m, void *x, symbol *s, void *source, atom *rv);
long call_method_format(method m, void *x, symbol *s, atom *rv, const char *fmt, ...);
long call_method_char(method m, void *x, symbol *s, unsigned char v, atom *rv);
long call_method_long(method m, void *x, symbol *s, atom_long v, atom *rv);
long call_method_float(method m, void *x, symbol *s, float v, atom *rv);
long call_method_double(method m, void *x, symbol *s, double v, atom *rv);
long call_method_sym(method m, void *x, symbol *s, symbol *v, atom *rv);
long call_method_obj(method m, void *x, symbol *s, void *v, atom *rv);
long call_method_char_array(method m, void *x, symbol *s, long ac, const unsigned char *av,
                            atom *rv);
long call_method_long_array(method m, void *x, symbol *s, long ac, const atom_long *av, atom *rv);
long call_method_float_array(method m, void *x, symbol *s, long ac, const float *av, atom *rv);
long call_method_double_array(method m, void *x, symbol *s, long ac, const double *av, atom *rv);
long call_method_sym_array(method m, void *x, symbol *s, long ac, symbol *const *av, atom *rv);
long call_method_obj_array(method m, void *x, symbol *s, long ac, void *const *av, atom *rv);

#ifdef __cplusplus
}
#endif

#endif
