/*
 * Atoms: the typed values of messages, attributes and dictionaries. Setting
 * and reading with conversions, the argument readers of constructors, text
 * forms, comparison, copying and cloning of atom arrays, and the
 * substitution of '#n' and '$n' argument references.
 *
 * The accessors keep no state and may be called from any thread. The two
 * functions that answer a text in a buffer of their own (atom_string,
 * attostr) keep one buffer per thread: the text stays valid on the calling
 * thread until that thread calls the same function again.
 */
#ifndef KIV_KERNEL_ATOM_H
#define KIV_KERNEL_ATOM_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the text buffers of atom_string, attostr and atom_replacearg, and
 * of the piece appendatom makes: the longest symbol text (32767 characters)
 * and its zero. */
#define ATOM_TEXT_BUFSIZE 32768

/* ---- setting ---- */

/* Each writes the type and the value. 0, or -2 (nothing written) for a null
 * atom. */
kiv_err atom_setlong(atom *a, atom_long value);
kiv_err atom_setfloat(atom *a, atom_float value);
kiv_err atom_setsym(atom *a, symbol *value);
kiv_err atom_setobj(atom *a, void *value);

/* ---- reading ---- */

/* The one float-to-integer rule of the system: truncated toward zero; NaN
 * gives 0; values at or beyond the 64-bit range (infinities included) give
 * the nearest limit, INT64_MAX or INT64_MIN. Never undefined behaviour.
 * Pure; any thread. */
atom_long atom_float_tolong(double x);

/* Integer: itself; float: truncated toward zero (NaN gives 0, values out of
 * range the nearest 64-bit limit); symbol: its text read as a decimal
 * integer (blanks skipped, optional sign, digits up to the first other
 * character), or 0 with the warning "<text>: bad number" when no number can
 * be read; anything else and a null atom: 0. */
atom_long atom_getlong(const atom *a);

/* Float: itself; integer: converted; symbol: its text read as a
 * single-precision float (C numeric rules whatever the locale) and widened,
 * or 0 with the warning "<text>: bad number"; anything else and null: 0. */
atom_float atom_getfloat(const atom *a);

/* Symbol: itself; a string object: the symbol of its text; anything else
 * and null: the empty symbol. */
symbol *atom_getsym(const atom *a);

/* The object of an object atom; null for anything else. */
void *atom_getobj(const atom *a);

/* A colour component 0..255: float x gives x * 255 truncated, integer
 * itself, anything else 0; then limited to 0..255. */
long atom_getcharfix(const atom *a);

/* The type code; 0 for a null atom. */
long atom_gettype(const atom *a);

/* Float truncated toward zero (saturating as atom_getlong), integer itself,
 * anything else 0. Never parses text, never warns. */
atom_long atom_toint(const atom *a);

/* Float itself, integer converted, anything else 0. */
atom_float atom_tofloat(const atom *a);

/* True for an object atom holding a valid object of class "string",
 * "atomarray" or "dictionary" respectively. */
long atomisstring(const atom *a);
long atomisatomarray(const atom *a);
long atomisdictionary(const atom *a);

/* ---- argument readers ----
 * When the out pointer and the array are given, the count is not 0 and
 * 0 <= index < count: store the reading of atom index (atom_getlong,
 * atom_getfloat narrowed to float, atom_getfloat, atom_getsym) and answer
 * 0. Otherwise leave the out value alone and answer -1. */
kiv_err atom_arg_getlong(atom_long *c, long idx, long ac, const atom *av);
kiv_err atom_arg_getfloat(float *c, long idx, long ac, const atom *av);
kiv_err atom_arg_getdouble(double *c, long idx, long ac, const atom *av);
kiv_err atom_arg_getsym(symbol **c, long idx, long ac, const atom *av);

/* ---- arrays ----
 * Arrays allocated here come from sysmem_newptr; the caller frees them with
 * sysmem_freeptr. */

/* With *ac == 0 or *av null: allocates one cleared atom into *av, *ac = 1,
 * *alloc = 1 (alloc may be null); -4 and *ac = 0 when memory is lacking.
 * Otherwise keeps the caller's array, *alloc = 0. -2 for null ac or av. */
kiv_err atom_alloc(long *ac, atom **av, char *alloc);

/* With a caller's array (*ac != 0 and *av != null): *alloc = 0; -1 and no
 * change when *ac < n, else *ac = n. Otherwise allocates n cleared atoms,
 * *alloc = 1, *ac = n; -4 and *ac = 0 when memory is lacking. -2 for null
 * ac or av, for n < 0, and for n == 0 when an array would be allocated. */
kiv_err atom_alloc_array(long n, long *ac, atom **av, char *alloc);

/* A new array of `request` atoms when request > 0 and request > count,
 * else `static_array` (null when the new array cannot be had). Pair with
 * atom_dynamic_end. */
atom *atom_dynamic_start(const atom *static_array, long count, long request);

/* Frees `request` when it is neither null nor `static_array`. */
void atom_dynamic_end(const atom *static_array, atom *request);

/* Copies n atoms from src. With a caller's array (*ac != 0, *av != null):
 * copies min(n, *ac) atoms and stores that number in *ac. Otherwise
 * allocates n atoms into *av (on failure *ac = 0 and -1) and *ac = n.
 * -1 for a null ac or av, a negative n, or a null src with n > 0. */
kiv_err copyatoms(long n, const atom *src, long *ac, atom **av);

/* As copyatoms, then every object atom of the copy holds a clone of its
 * object. An object that cannot be cloned is kept as it is and reported on
 * the system log; the result is still 0. */
kiv_err cloneatoms(long n, const atom *src, long *ac, atom **av);

/* Integers and floats by value (an integer equals a float whose truncation
 * is that integer and whose fraction is below 0.001), symbols by identity;
 * every other pair, objects included, is unequal. Null atoms are unequal. */
long atom_equal(const atom *a, const atom *b);

/* ---- text ---- */

/* The text of one atom, in this thread's buffer or a constant text:
 * "(end)" for type 0, integers in decimal, floats with two decimals (ties
 * at the exact binary value round away from zero: 0.125 gives "0.13"),
 * symbols their text, objects their class name or "NULL", ";" and ",",
 * "$n" and "$" + symbol text for the dollar kinds, "?" otherwise. Valid on
 * the calling thread until its next call. */
const char *atom_string(const atom *a);

/* As atom_string for a bare value word and a type code (its low 8 bits),
 * in a buffer of its own; floats and unknown codes give "?". */
const char *attostr(long type, const atom_word *w);

/* Appends the atom's text and one blank to the zero-terminated text:
 * integers in decimal, floats with six decimals, symbols their text,
 * objects their class name, "$n" and "$" + text for the dollar kinds.
 * Types 0, 10 and 11 and unknown codes append nothing. The text must have
 * room for it; Kiv's own code uses appendatom_n. */
void appendatom(const atom *a, char *text);

/* As appendatom into a buffer of `size` bytes: what does not fit is cut,
 * the text stays terminated. Nothing happens when size is 0 or the text
 * already fills the buffer. */
void appendatom_n(const atom *a, char *text, size_t size);

/* Writes the atoms as text: each atom's appendatom form, without the
 * final blank. The buffer must hold the whole text; Kiv's own code uses
 * atoms_totext_n. */
void atoms_totext(char *text, short ac, const atom *av);

/* As atoms_totext into a buffer of `size` bytes (cut when it does not fit,
 * always terminated unless size is 0). */
void atoms_totext_n(char *text, short ac, const atom *av, size_t size);

/* Reads the zero-terminated text atom by atom with readatom into av,
 * setting *ac to the number of atoms. The array must hold every atom of the
 * text (at most 32767 are read, the most a 16-bit count holds); Kiv's own
 * code uses text_toatoms_n. Answers 0, or -2 for a null ac or av. */
kiv_err text_toatoms(const char *text, short *ac, atom *av);

/* The same operation under its older name. */
kiv_err textToAtoms(const char *text, short *ac, atom *av);

/* As text_toatoms into an array of `size` atoms: reading stops when the
 * array is full. Answers 0, -1 when atoms of the text were left unread, or
 * -2 for a null ac or av. */
kiv_err text_toatoms_n(const char *text, short *ac, atom *av, long size);

/* Posts the atom's appendatom text (cut at 2047 characters) when it is not
 * empty. Any thread. */
void postatom(const atom *a);

/* ---- argument substitution ----
 * Replaces the atom in place when it refers to an argument: a symbol (or
 * string object) "<marker><digit>" becomes a copy of argv[digit], and
 * "<marker><digit><rest>" the symbol of argv[digit]'s atom_string text
 * followed by the rest (a new string object of that text when the atom held
 * a string object). An argument beyond argc gives the symbol "#<digit>"
 * (or "#<digit><rest>") when keep_unfilled is set, else the integer 0 (or
 * "0<rest>"). With the marker '$' dollar and dollar-symbol atoms are
 * replaced the same way. A replaced string object is freed unless
 * keep_string is set. Answers 1 when the atom was replaced, else 0. A null
 * argv counts as no arguments. */
long atom_replacearg(atom *a, long argc, const atom *argv, char marker, long keep_unfilled,
                     long keep_string);

#ifdef __cplusplus
}
#endif

#endif
