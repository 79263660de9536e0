/*
 * Atom-list builders: atoms from parsed text, from message buffers and
 * from printf-like format letters; the scanf-like reverse; conversions
 * between atom lists and arrays of plain values; and one line of text
 * from an atom list.
 *
 * Builders that take a pointer to a count and a pointer to an array follow
 * the count-and-array convention: when both the count and the array are
 * non-zero on entry, the caller's array is filled (at most count atoms);
 * otherwise the builder allocates the array and the caller frees it with
 * sysmem_freeptr. On return the count is the number of atoms produced.
 *
 * Everything here runs on the calling thread and holds no lock.
 */
#ifndef KIV_KERNEL_ATOM_FORMAT_H
#define KIV_KERNEL_ATOM_FORMAT_H

#include <stdarg.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* atom_setformat builds into a local array of this many atoms when the
 * caller gives none, and fetches whole lists ("@", "b", "p", "v") into
 * another of the same size: the most one format call produces. */
#define ATOM_FORMAT_LOCAL_ATOMS 2048

/* atom_setparse allocates at most this many atoms for one text. */
#define ATOM_SETPARSE_MAX_ATOMS 1048576

/* Flags of atom_gettext (and attr_gettext). */
enum {
    ATOM_GETTEXT_SYM_NO_ESCAPE = 0x2,    /* symbol names written unchanged */
    ATOM_GETTEXT_SYM_FORCE_QUOTE = 0x4,  /* every symbol between double quotes */
    ATOM_GETTEXT_COMMA_DELIM = 0x8,      /* ", " between atoms instead of " " */
    ATOM_GETTEXT_FORCE_ZEROS = 0x10,     /* keep the trailing zeros of floats */
    ATOM_GETTEXT_FLOAT_FULL = 0x20,      /* floats with twelve decimals */
    ATOM_GETTEXT_FLOAT_TWO = 0x40        /* floats with two decimals */
};

/* ---- builders (count-and-array convention) ---- */

/* The atoms of message text (the message-text tokenizer). Null ac or av:
 * nothing happens; null or empty text: count 0. Without a caller array the
 * text is counted first (at most ATOM_SETPARSE_MAX_ATOMS atoms). 0; -4
 * (count 0) when the array cannot be allocated. */
kiv_err atom_setparse(long *ac, atom **av, const char *text);

/* The atoms of a message buffer, in order. Null ac or av: nothing happens;
 * a null or empty buffer: count 0. 0; -1 (count 0) when the array cannot
 * be allocated. */
kiv_err atom_setbinbuf(long *ac, atom **av, void *buf);

/* The value of the object's attribute of that name, as
 * object_attr_getvalueof gives it (count-and-array convention; the held
 * object's attribute for an object box). Its result: 0, or -1 for an
 * unknown attribute or one without getter (a null object included). */
kiv_err atom_setattrval(long *ac, atom **av, symbol *attrname, object *obj);

/* The object's value, as object_getvalueof gives it ("getvalueof",
 * count-and-array convention). Its result: -2 for a null ac or av. */
kiv_err atom_setobjval(long *ac, atom **av, object *obj);

/* Atoms made from values by format letters, one letter after another:
 *   c, l  int         one integer atom
 *   x     int64       one integer atom
 *   f, d  double      one float atom
 *   s     symbol *    one symbol atom
 *   z     char *      symbol of the text ("<NULL>" for null)
 *   o     object *    one object atom
 *   a     atom *      a copy (integer 0 for null)
 *   p     char *      the atoms of the parsed text
 *   b     buffer      the buffer's atoms
 *   v     object *    the object's value (object_getvalueof)
 *   @     symbol *, object *  that attribute's value
 *   A C D F X L S O Z  int count, then a pointer to atoms, bytes, doubles,
 *         floats, int64s, int64s ("L" posts a warning), symbols, object
 *         pointers, texts ("<NULL>" for null): one atom per element
 * Letters outside this table are skipped and consume nothing. Output stops
 * when the caller's array (capacity *ac) or the local array is full. A
 * negative count with an array gives count 0. 0; -2 for null ac or av; -4
 * when the result array cannot be allocated (the count still tells how many
 * atoms were made). Kiv's C++ code uses kiv::atom_setformat_typed below. */
kiv_err atom_setformat(long *ac, atom **av, const char *fmt, ...);
kiv_err atom_setformat_va(long *ac, atom **av, const char *fmt, va_list args);

/* Reads atoms into the places the pointers give, one letter after another
 * while atoms remain:
 *   c unsigned char *   l, x int64 *   f float *   d double *
 *   s symbol **   z const char ** (the symbol's name)   o void **   a atom *
 * each consuming one atom (a null pointer skips the atom), and
 *   A C D F X L S O Z  int count, then an array as for the array getters
 *         below (atoms, bytes, doubles, floats, int64s, int64s, symbols,
 *         objects, names), converting min(count, atoms left) atoms.
 * Letters outside the table are skipped. Always 0. */
kiv_err atom_getformat(long ac, atom *av, const char *fmt, ...);
kiv_err atom_getformat_va(long ac, atom *av, const char *fmt, va_list args);

/* ---- array converters ----
 * Setters write min(capacity, count) atoms from the values; -1 when count
 * exceeds capacity (the rest is dropped), else 0. Getters write
 * min(count, capacity) values from the atoms; -1 when capacity is below
 * the atom count, else 0. Nothing is written when a count is 0 or less or
 * a pointer is null. */
kiv_err atom_setchar_array(long capacity, atom *av, long count, const unsigned char *vals);
kiv_err atom_setlong_array(long capacity, atom *av, long count, const atom_long *vals);
kiv_err atom_setplatformlong_array(long capacity, atom *av, long count, const int64_t *vals);
kiv_err atom_setfloat_array(long capacity, atom *av, long count, const float *vals);
kiv_err atom_setdouble_array(long capacity, atom *av, long count, const double *vals);
kiv_err atom_setsym_array(long capacity, atom *av, long count, symbol *const *vals);
kiv_err atom_setobj_array(long capacity, atom *av, long count, void *const *vals);
kiv_err atom_setatom_array(long capacity, atom *av, long count, const atom *vals);

kiv_err atom_getchar_array(long count, const atom *av, long capacity, unsigned char *vals);
kiv_err atom_getlong_array(long count, const atom *av, long capacity, atom_long *vals);
kiv_err atom_getplatformlong_array(long count, const atom *av, long capacity, int64_t *vals);
kiv_err atom_getfloat_array(long count, const atom *av, long capacity, float *vals);
kiv_err atom_getdouble_array(long count, const atom *av, long capacity, double *vals);
kiv_err atom_getsym_array(long count, const atom *av, long capacity, symbol **vals);
kiv_err atom_getobj_array(long count, const atom *av, long capacity, void **vals);
kiv_err atom_getatom_array(long count, const atom *av, long capacity, atom *vals);

/* ---- text ---- */

/* The atoms as one line of text (ATOM_GETTEXT_ flags). With a caller
 * buffer (*textsize > 0 and *text not null) at most *textsize - 1
 * characters are written and terminated; otherwise a block of the text's
 * length plus one is allocated into *text (free with sysmem_freeptr) and
 * *textsize set to that size. Count 0 gives the empty text (an allocated
 * block of one byte with *textsize 0). -1 for a negative count, null
 * atoms, null textsize or text, or no memory for the work; else 0 (also
 * when the final block cannot be allocated: *text is then null). */
kiv_err atom_gettext(long ac, const atom *av, long *textsize, char **text, long flags);

#ifdef __cplusplus
}

#include <cstddef>
#include <initializer_list>
#include <type_traits>

/* Typed wrappers for Kiv's own C++ code: the format is checked against the
 * argument types at compile time, so a letter that would read its value
 * with the wrong type, a missing or extra argument, or a letter outside
 * the table does not compile. Integer letters take integers of at most 4
 * bytes ("c", "l", counts) or of 8 bytes ("x"); "f" and "d" take float or
 * double; pointers must point at what the letter reads or writes
 * (nullptr fits any pointer). */
namespace kiv {

namespace atom_format_detail {

enum : unsigned {
    k_i32 = 1u << 0,
    k_i64 = 1u << 1,
    k_real = 1u << 2,
    k_sym = 1u << 3,     /* symbol * */
    k_text = 1u << 4,    /* const char * */
    k_obj = 1u << 5,     /* pointer to an object (or void) */
    k_atom = 1u << 6,    /* const atom * */
    k_bytes = 1u << 7,   /* const (unsigned) char * */
    k_doubles = 1u << 8, /* const double * */
    k_floats = 1u << 9,  /* const float * */
    k_i64s = 1u << 10,   /* const 8-byte integer * */
    k_syms = 1u << 11,   /* symbol *const * */
    k_objs = 1u << 12,   /* object pointer array */
    k_texts = 1u << 13,  /* const char *const * */
    /* places written by atom_getformat */
    k_out_byte = 1u << 14,   /* unsigned char * */
    k_out_i64 = 1u << 15,    /* 8-byte integer * */
    k_out_float = 1u << 16,  /* float * */
    k_out_double = 1u << 17, /* double * */
    k_out_sym = 1u << 18,    /* symbol ** */
    k_out_text = 1u << 19,   /* const char ** */
    k_out_obj = 1u << 20,    /* object pointer * */
    k_out_atom = 1u << 21,   /* atom * */
    k_any_pointer = ~(k_i32 | k_i64 | k_real)
};

template <class P>
constexpr bool is_char_v = std::is_same_v<P, char> || std::is_same_v<P, signed char> ||
                           std::is_same_v<P, unsigned char>;

template <class P>
constexpr bool is_object_like_v = (std::is_void_v<P> || std::is_class_v<P>) &&
                                  !std::is_same_v<P, symbol> && !std::is_same_v<P, atom>;

/* What an argument of type T may stand for, as k_ bits. */
template <class T>
constexpr unsigned kinds_of()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return k_any_pointer;
    } else if constexpr (std::is_same_v<U, bool>) {
        return 0;
    } else if constexpr (std::is_integral_v<U>) {
        return sizeof(U) <= 4 ? k_i32 : (sizeof(U) == 8 ? k_i64 : 0u);
    } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
        return k_real;
    } else if constexpr (std::is_pointer_v<U>) {
        using Pc = std::remove_pointer_t<U>;
        using P = std::remove_cv_t<Pc>;
        constexpr bool writable = !std::is_const_v<Pc>;
        if constexpr (std::is_same_v<P, char>)
            return k_text | k_bytes | (writable ? k_out_byte : 0u);
        else if constexpr (is_char_v<P>)
            return k_bytes | (writable ? k_out_byte : 0u);
        else if constexpr (std::is_same_v<P, symbol>)
            return k_sym;
        else if constexpr (std::is_same_v<P, atom>)
            return k_atom | (writable ? k_out_atom : 0u);
        else if constexpr (std::is_same_v<P, double>)
            return k_doubles | (writable ? k_out_double : 0u);
        else if constexpr (std::is_same_v<P, float>)
            return k_floats | (writable ? k_out_float : 0u);
        else if constexpr (std::is_integral_v<P> && !std::is_same_v<P, bool> && sizeof(P) == 8)
            return k_i64s | (writable ? k_out_i64 : 0u);
        else if constexpr (std::is_pointer_v<P>) {
            using Q = std::remove_cv_t<std::remove_pointer_t<P>>;
            if constexpr (std::is_same_v<Q, symbol>)
                return k_syms | (writable ? k_out_sym : 0u);
            else if constexpr (std::is_same_v<Q, char>)
                return k_texts |
                       (writable && std::is_const_v<std::remove_pointer_t<P>> ? k_out_text : 0u);
            else if constexpr (is_object_like_v<Q>)
                return k_objs | (writable ? k_out_obj : 0u);
            else
                return 0;
        } else if constexpr (is_object_like_v<P>)
            return k_obj;
        else
            return 0;
    } else {
        return 0;
    }
}

/* The argument kinds a letter consumes, in order (0: none). */
struct letter_kinds {
    bool known;
    unsigned first, second;
};

constexpr letter_kinds set_letter(char c)
{
    switch (c) {
    case 'c': case 'l': return {true, k_i32, 0};
    case 'x': return {true, k_i64, 0};
    case 'f': case 'd': return {true, k_real, 0};
    case 's': return {true, k_sym, 0};
    case 'z': case 'p': return {true, k_text, 0};
    case 'o': case 'b': case 'v': return {true, k_obj, 0};
    case 'a': return {true, k_atom, 0};
    case '@': return {true, k_sym, k_obj};
    case 'A': return {true, k_i32, k_atom};
    case 'C': return {true, k_i32, k_bytes};
    case 'D': return {true, k_i32, k_doubles};
    case 'F': return {true, k_i32, k_floats};
    case 'X': case 'L': return {true, k_i32, k_i64s};
    case 'S': return {true, k_i32, k_syms};
    case 'O': return {true, k_i32, k_objs};
    case 'Z': return {true, k_i32, k_texts};
    default: return {false, 0, 0};
    }
}

constexpr letter_kinds get_letter(char c)
{
    switch (c) {
    case 'c': return {true, k_out_byte, 0};
    case 'l': case 'x': return {true, k_out_i64, 0};
    case 'f': return {true, k_out_float, 0};
    case 'd': return {true, k_out_double, 0};
    case 's': return {true, k_out_sym, 0};
    case 'z': return {true, k_out_text, 0};
    case 'o': return {true, k_out_obj, 0};
    case 'a': return {true, k_out_atom, 0};
    case 'A': return {true, k_i32, k_out_atom};
    case 'C': return {true, k_i32, k_out_byte};
    case 'D': return {true, k_i32, k_out_double};
    case 'F': return {true, k_i32, k_out_float};
    case 'X': case 'L': return {true, k_i32, k_out_i64};
    case 'S': return {true, k_i32, k_out_sym};
    case 'O': return {true, k_i32, k_out_obj};
    case 'Z': return {true, k_i32, k_out_text};
    default: return {false, 0, 0};
    }
}

/* True when every letter is in the table and the arguments, in order, are
 * exactly what the letters consume. */
template <bool Get, class... Args>
constexpr bool matches(const char *fmt)
{
    constexpr unsigned kinds[] = {kinds_of<Args>()..., 0u};
    std::size_t next = 0;
    for (const char *p = fmt; *p; ++p) {
        const letter_kinds need = Get ? get_letter(*p) : set_letter(*p);
        if (!need.known)
            return false;
        for (unsigned k : {need.first, need.second}) {
            if (!k)
                break;
            if (next >= sizeof...(Args) || !(kinds[next] & k))
                return false;
            ++next;
        }
    }
    return next == sizeof...(Args);
}

/* Not constexpr: reaching it in a constant evaluation is the compile
 * error that reports a format not matching its arguments. */
void format_letters_do_not_match_the_arguments();

template <bool Get, class... Args>
struct checked_format {
    const char *text;
    template <std::size_t N>
    consteval checked_format(const char (&fmt)[N]) : text(fmt)
    {
        if (!matches<Get, Args...>(fmt))
            format_letters_do_not_match_the_arguments();
    }
};

} // namespace atom_format_detail

/* Whether a format fits the argument types (for static_assert). */
template <class... Args>
constexpr bool atom_setformat_fits(const char *fmt)
{
    return atom_format_detail::matches<false, Args...>(fmt);
}
template <class... Args>
constexpr bool atom_getformat_fits(const char *fmt)
{
    return atom_format_detail::matches<true, Args...>(fmt);
}

/* atom_setformat with the format checked at compile time. */
template <class... Args>
inline kiv_err atom_setformat_typed(
    long *ac, atom **av,
    atom_format_detail::checked_format<false, std::type_identity_t<Args>...> fmt, Args... args)
{
    return ::atom_setformat(ac, av, fmt.text, args...);
}

/* atom_getformat with the format checked at compile time. */
template <class... Args>
inline kiv_err atom_getformat_typed(
    long ac, atom *av, atom_format_detail::checked_format<true, std::type_identity_t<Args>...> fmt,
    Args... args)
{
    return ::atom_getformat(ac, av, fmt.text, args...);
}

} // namespace kiv

#endif /* __cplusplus */

#endif
