// Atoms: accessors, text forms, comparison, array helpers and argument
// substitution.
#include "kernel/atom.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <string>

#include "data/kivstring.h"
#include "data/tokenizer.h"
#include "data/tokenizer_internal.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// The colour range of atom_getcharfix.
constexpr long kCharFixMax = 255;

// atom_equal counts an integer equal to a float whose fraction stays below
// this: values that went through single-precision text keep small errors.
constexpr double kEqualFraction = 0.001;

// The most atoms a 16-bit count can report.
constexpr long kMaxShortCount = SHRT_MAX;

// Posting buffer of postatom, as every posting function.
constexpr size_t kPostAtomBufSize = 2048;

// The longest piece of text appendatom adds: one text buffer less its zero.
constexpr size_t kPieceMax = ATOM_TEXT_BUFSIZE - 1;

bool is_c_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

symbol *empty_symbol()
{
    return gensym("");
}

const char *symbol_text(const symbol *s)
{
    return (s && s->name) ? s->name : "";
}

// ---- objects of later modules --------------------------------------------

// The class name of an object for the text forms; the empty text for an
// object that is not alive.
const char *object_class_text(object *x)
{
    if (!kiv::object_header_alive(x))
        return "";
    return object_classname(x)->name;
}

// True when the atom holds a valid (living) object of the class named by
// the symbol.
bool atom_object_is(const atom *a, symbol *class_name)
{
    if (!a || a->type != A_OBJ || !kiv::object_header_alive(a->value.obj))
        return false;
    return object_classname_compare(a->value.obj, class_name) != 0;
}

// The text of a string object; null for a string without a block.
const char *string_text(object *x)
{
    return string_getptr(reinterpret_cast<_string *>(x));
}

// A clone of an object, or null when its class cannot clone (or the atom
// holds no live object).
object *clone_object(object *x)
{
    return kiv::object_header_alive(x) ? object_clone(x) : nullptr;
}

// ---- number text ---------------------------------------------------------

// Writes "%lld" of v at out (room for 21 bytes); answers the length.
size_t format_long(atom_long v, char *out)
{
    auto r = std::to_chars(out, out + 21, static_cast<long long>(v));
    *r.ptr = 0;
    return static_cast<size_t>(r.ptr - out);
}

// The longest "%f"-style text of a double: 309 integer digits, a sign, a
// point and the decimals.
constexpr size_t kFloatTextMax = 330;

// "%.<precision>f" in the "C" locale; the C library rounds ties to even on
// the exact binary value. Answers the length.
size_t format_fixed(double x, int precision, char *out)
{
    auto r = std::to_chars(out, out + kFloatTextMax, x, std::chars_format::fixed, precision);
    *r.ptr = 0;
    return static_cast<size_t>(r.ptr - out);
}

// "%.2f" rounding exact ties away from zero. A double lies exactly halfway
// between two hundredths only when it is an odd number of eighths
// (x = (2k+1)/200 is binary only when 25 divides 2k+1), which needs
// |x| < 2^50; those values are rounded here in integer arithmetic, every
// other value is formatted by the library, which is then exact.
size_t format_fixed2(double x, char *out)
{
    double ax = std::fabs(x);
    if (ax < 0x1p50) {
        double eighths = ax * 8; // exact: scaling by a power of two
        if (eighths == std::floor(eighths) && std::fmod(eighths, 2.0) == 1.0) {
            uint64_t j = static_cast<uint64_t>(eighths);
            uint64_t hundredths = (25 * j + 1) / 2; // 12.5 * j, away from zero
            char *p = out;
            if (std::signbit(x))
                *p++ = '-';
            auto r = std::to_chars(p, p + 21, hundredths / 100);
            p = r.ptr;
            *p++ = '.';
            *p++ = static_cast<char>('0' + (hundredths % 100) / 10);
            *p++ = static_cast<char>('0' + hundredths % 10);
            *p = 0;
            return static_cast<size_t>(p - out);
        }
    }
    return format_fixed(x, 2, out);
}

// Reads text as sscanf("%lld") would: blanks, an optional sign, digits.
// Saturates like the C library. False when no digit follows.
bool parse_long_text(const char *text, atom_long *out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (is_c_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // Magnitude up to 2^63, the size of the most negative value.
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = *p - '0';
        if (overflow || magnitude > (kLimit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        *out = overflow ? INT64_MIN
                        : (magnitude == kLimit ? INT64_MIN : -static_cast<atom_long>(magnitude));
    } else {
        *out = (overflow || magnitude >= kLimit) ? INT64_MAX : static_cast<atom_long>(magnitude);
    }
    return true;
}

// Reads text as sscanf("%f") would into a float, in the "C" locale.
bool parse_float_text(const char *text, float *out)
{
    char *end = nullptr;
    float v = strtof_l(text, &end, c_locale());
    if (end == text)
        return false;
    *out = v;
    return true;
}

// ---- text assembly -------------------------------------------------------

// Appends up to n bytes of src at text[*len] in a buffer of size bytes,
// keeping it terminated. Answers false when something was cut.
bool append_bytes(char *text, size_t size, size_t *len, const char *src, size_t n)
{
    if (*len + 1 >= size) {
        return n == 0;
    }
    size_t room = size - 1 - *len;
    size_t take = n < room ? n : room;
    std::memcpy(text + *len, src, take);
    *len += take;
    text[*len] = 0;
    return take == n;
}

// The text of one atom as appendatom writes it (without the blank), in
// `scratch` (kFloatTextMax bytes) or a constant text. Answers null for the
// kinds that append nothing.
const char *append_text(const atom *a, char *scratch, size_t *n)
{
    switch (a->type) {
    case A_LONG:
        *n = format_long(a->value.integer, scratch);
        return scratch;
    case A_FLOAT:
        *n = format_fixed(a->value.real, 6, scratch);
        return scratch;
    case A_SYM: {
        const char *s = symbol_text(a->value.sym);
        *n = std::strlen(s);
        return s;
    }
    case A_OBJ: {
        const char *s = object_class_text(a->value.obj);
        *n = std::strlen(s);
        return s;
    }
    case A_DOLLAR:
        scratch[0] = '$';
        *n = 1 + format_long(a->value.integer, scratch + 1);
        return scratch;
    default:
        return nullptr;
    }
}

// appendatom's work with the caller's text length known. The piece (text
// and blank) is cut at kPieceMax bytes, as if made in its own buffer.
void append_atom_at(const atom *a, char *text, size_t size, size_t *len)
{
    if (!a)
        return;
    char scratch[kFloatTextMax];
    size_t n = 0;
    if (a->type == A_DOLLSYM) {
        const char *s = symbol_text(a->value.sym);
        size_t sn = std::strlen(s);
        if (sn > kPieceMax - 1)
            sn = kPieceMax - 1;
        append_bytes(text, size, len, "$", 1);
        append_bytes(text, size, len, s, sn);
        if (1 + sn < kPieceMax)
            append_bytes(text, size, len, " ", 1);
        return;
    }
    const char *s = append_text(a, scratch, &n);
    if (!s)
        return;
    if (n > kPieceMax)
        n = kPieceMax;
    append_bytes(text, size, len, s, n);
    if (n < kPieceMax)
        append_bytes(text, size, len, " ", 1);
}

// Copies n atoms into *av per the count-and-array convention; shared by
// copyatoms and cloneatoms. Answers the number copied through *ac.
kiv_err copy_atoms_into(long n, const atom *src, long *ac, atom **av)
{
    if (!ac || !av || n < 0 || (n > 0 && !src))
        return KIV_ERR_GENERIC;
    if (*ac && *av) {
        long count = n < *ac ? n : *ac;
        if (count > 0)
            std::memmove(*av, src, static_cast<size_t>(count) * sizeof(atom));
        *ac = count;
        return KIV_ERR_NONE;
    }
    if (n > LONG_MAX / static_cast<long>(sizeof(atom))) {
        *ac = 0;
        return KIV_ERR_GENERIC;
    }
    atom *copy = static_cast<atom *>(sysmem_newptr(n * static_cast<long>(sizeof(atom))));
    if (!copy) {
        *ac = 0;
        return KIV_ERR_GENERIC;
    }
    std::memcpy(copy, src, static_cast<size_t>(n) * sizeof(atom));
    *av = copy;
    *ac = n;
    return KIV_ERR_NONE;
}

// Per-thread text buffers, made on a thread's first call: the text of one
// call stays valid on its thread until that thread calls the same function
// again. Kept on the heap so that threads that never format pay nothing.
thread_local std::unique_ptr<char[]> t_atom_string_buf;
thread_local std::unique_ptr<char[]> t_attostr_buf;

char *thread_buffer(std::unique_ptr<char[]> &slot)
{
    if (!slot)
        slot.reset(new (std::nothrow) char[ATOM_TEXT_BUFSIZE]);
    return slot.get();
}

// "$" and the text, cut to fit a text buffer, in buf.
const char *dollar_text(char *buf, const char *text)
{
    size_t n = std::strlen(text);
    if (n > ATOM_TEXT_BUFSIZE - 2)
        n = ATOM_TEXT_BUFSIZE - 2;
    buf[0] = '$';
    std::memcpy(buf + 1, text, n);
    buf[n + 1] = 0;
    return buf;
}

// The text of the dollar argument $n in buf.
const char *dollar_number(char *buf, atom_long n)
{
    buf[0] = '$';
    format_long(n, buf + 1);
    return buf;
}

} // namespace

extern "C" {

atom_long atom_float_tolong(double x)
{
    // 2^63 is exact in a double; casting anything at or beyond it (or NaN)
    // is undefined behaviour, so those are answered before the cast.
    if (std::isnan(x))
        return 0;
    if (x >= 0x1p63)
        return INT64_MAX;
    if (x < -0x1p63)
        return INT64_MIN;
    return static_cast<atom_long>(x);
}

// ---- setting -------------------------------------------------------------

kiv_err atom_setlong(atom *a, atom_long value)
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->type = A_LONG;
    a->value.integer = value;
    return KIV_ERR_NONE;
}

kiv_err atom_setfloat(atom *a, atom_float value)
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->type = A_FLOAT;
    a->value.real = value;
    return KIV_ERR_NONE;
}

kiv_err atom_setsym(atom *a, symbol *value)
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->type = A_SYM;
    a->value.sym = value;
    return KIV_ERR_NONE;
}

kiv_err atom_setobj(atom *a, void *value)
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->type = A_OBJ;
    a->value.obj = static_cast<object *>(value);
    return KIV_ERR_NONE;
}

// ---- reading -------------------------------------------------------------

atom_long atom_getlong(const atom *a)
{
    if (!a)
        return 0;
    switch (a->type) {
    case A_LONG:
        return a->value.integer;
    case A_FLOAT:
        return atom_float_tolong(a->value.real);
    case A_SYM: {
        const char *text = symbol_text(a->value.sym);
        atom_long v = 0;
        if (!parse_long_text(text, &v)) {
            warn("%s: bad number", text);
            return 0;
        }
        return v;
    }
    default:
        return 0;
    }
}

atom_float atom_getfloat(const atom *a)
{
    if (!a)
        return 0;
    switch (a->type) {
    case A_FLOAT:
        return a->value.real;
    case A_LONG:
        return static_cast<atom_float>(a->value.integer);
    case A_SYM: {
        const char *text = symbol_text(a->value.sym);
        float v = 0;
        if (!parse_float_text(text, &v)) {
            warn("%s: bad number", text);
            return 0;
        }
        return v;
    }
    default:
        return 0;
    }
}

symbol *atom_getsym(const atom *a)
{
    if (a && a->type == A_SYM)
        return a->value.sym;
    if (atomisstring(a)) {
        const char *text = string_text(a->value.obj);
        if (text)
            return gensym(text);
    }
    return empty_symbol();
}

void *atom_getobj(const atom *a)
{
    if (a && a->type == A_OBJ)
        return a->value.obj;
    return nullptr;
}

long atom_getcharfix(const atom *a)
{
    atom_long v = 0;
    if (a && a->type == A_FLOAT)
        v = atom_float_tolong(a->value.real * kCharFixMax);
    else if (a && a->type == A_LONG)
        v = a->value.integer;
    if (v < 0)
        return 0;
    if (v > kCharFixMax)
        return kCharFixMax;
    return static_cast<long>(v);
}

long atom_gettype(const atom *a)
{
    return a ? a->type : 0;
}

atom_long atom_toint(const atom *a)
{
    if (!a)
        return 0;
    if (a->type == A_FLOAT)
        return atom_float_tolong(a->value.real);
    if (a->type == A_LONG)
        return a->value.integer;
    return 0;
}

atom_float atom_tofloat(const atom *a)
{
    if (!a)
        return 0;
    if (a->type == A_FLOAT)
        return a->value.real;
    if (a->type == A_LONG)
        return static_cast<atom_float>(a->value.integer);
    return 0;
}

long atomisstring(const atom *a)
{
    static symbol *const name = gensym("string");
    return atom_object_is(a, name);
}

long atomisatomarray(const atom *a)
{
    static symbol *const name = gensym("atomarray");
    return atom_object_is(a, name);
}

long atomisdictionary(const atom *a)
{
    static symbol *const name = gensym("dictionary");
    return atom_object_is(a, name);
}

// ---- argument readers ------------------------------------------------------

static bool arg_ok(const void *out, long idx, long ac, const atom *av)
{
    return out && av && ac != 0 && idx >= 0 && idx < ac;
}

kiv_err atom_arg_getlong(atom_long *c, long idx, long ac, const atom *av)
{
    if (!arg_ok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getlong(av + idx);
    return KIV_ERR_NONE;
}

kiv_err atom_arg_getfloat(float *c, long idx, long ac, const atom *av)
{
    if (!arg_ok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = static_cast<float>(atom_getfloat(av + idx));
    return KIV_ERR_NONE;
}

kiv_err atom_arg_getdouble(double *c, long idx, long ac, const atom *av)
{
    if (!arg_ok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getfloat(av + idx);
    return KIV_ERR_NONE;
}

kiv_err atom_arg_getsym(symbol **c, long idx, long ac, const atom *av)
{
    if (!arg_ok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getsym(av + idx);
    return KIV_ERR_NONE;
}

// ---- arrays ----------------------------------------------------------------

kiv_err atom_alloc(long *ac, atom **av, char *alloc)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    if (*ac && *av) {
        if (alloc)
            *alloc = 0;
        return KIV_ERR_NONE;
    }
    atom *one = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    if (!one) {
        *ac = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    *av = one;
    *ac = 1;
    if (alloc)
        *alloc = 1;
    return KIV_ERR_NONE;
}

kiv_err atom_alloc_array(long n, long *ac, atom **av, char *alloc)
{
    if (!ac || !av || n < 0)
        return KIV_ERR_INVALID_PTR;
    if (*ac && *av) {
        if (alloc)
            *alloc = 0;
        if (*ac < n)
            return KIV_ERR_GENERIC;
        *ac = n;
        return KIV_ERR_NONE;
    }
    if (n == 0)
        return KIV_ERR_INVALID_PTR;
    atom *block = nullptr;
    if (n <= LONG_MAX / static_cast<long>(sizeof(atom)))
        block = static_cast<atom *>(sysmem_newptrclear(n * static_cast<long>(sizeof(atom))));
    if (!block) {
        *ac = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    *av = block;
    *ac = n;
    if (alloc)
        *alloc = 1;
    return KIV_ERR_NONE;
}

atom *atom_dynamic_start(const atom *static_array, long count, long request)
{
    if (request > 0 && request > count) {
        if (request > LONG_MAX / static_cast<long>(sizeof(atom)))
            return nullptr;
        return static_cast<atom *>(sysmem_newptr(request * static_cast<long>(sizeof(atom))));
    }
    return const_cast<atom *>(static_array);
}

void atom_dynamic_end(const atom *static_array, atom *request)
{
    if (request && request != static_array)
        sysmem_freeptr(request);
}

kiv_err copyatoms(long n, const atom *src, long *ac, atom **av)
{
    return copy_atoms_into(n, src, ac, av);
}

kiv_err cloneatoms(long n, const atom *src, long *ac, atom **av)
{
    kiv_err err = copy_atoms_into(n, src, ac, av);
    if (err != KIV_ERR_NONE)
        return err;
    for (long i = 0; i < *ac; ++i) {
        atom *a = *av + i;
        if (a->type != A_OBJ)
            continue;
        object *clone = clone_object(a->value.obj);
        if (clone)
            a->value.obj = clone;
        else
            cpost("cloneatoms: non-clonable object; class is %s",
                  object_class_text(a->value.obj));
    }
    return KIV_ERR_NONE;
}

long atom_equal(const atom *a, const atom *b)
{
    if (!a || !b)
        return 0;
    const atom *i = nullptr; // the integer of a mixed pair
    const atom *f = nullptr; // its float
    if (a->type == A_LONG && b->type == A_LONG)
        return a->value.integer == b->value.integer;
    if (a->type == A_FLOAT && b->type == A_FLOAT)
        return a->value.real == b->value.real;
    if (a->type == A_SYM && b->type == A_SYM)
        return a->value.sym == b->value.sym;
    if (a->type == A_LONG && b->type == A_FLOAT) {
        i = a;
        f = b;
    } else if (a->type == A_FLOAT && b->type == A_LONG) {
        i = b;
        f = a;
    } else {
        return 0;
    }
    double x = f->value.real;
    if (std::isnan(x) || x >= 0x1p63 || x < -0x1p63)
        return 0;
    double ax = std::fabs(x);
    return static_cast<atom_long>(x) == i->value.integer && ax - std::floor(ax) < kEqualFraction;
}

// ---- text ------------------------------------------------------------------

const char *atom_string(const atom *a)
{
    if (!a || a->type == A_NOTHING)
        return "(end)";
    switch (a->type) {
    case A_SYM:
        return symbol_text(a->value.sym); // symbol texts never move
    case A_OBJ:
        return a->value.obj ? object_class_text(a->value.obj) : "NULL";
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_LONG:
    case A_FLOAT:
    case A_DOLLAR:
    case A_DOLLSYM:
        break;
    default:
        return "?";
    }
    char *buf = thread_buffer(t_atom_string_buf);
    if (!buf)
        return "";
    switch (a->type) {
    case A_LONG:
        format_long(a->value.integer, buf);
        return buf;
    case A_FLOAT:
        format_fixed2(a->value.real, buf);
        return buf;
    case A_DOLLAR:
        return dollar_number(buf, a->value.integer);
    default:
        return dollar_text(buf, symbol_text(a->value.sym));
    }
}

const char *attostr(long type, const atom_word *w)
{
    long code = type & 0xff;
    if (code == A_NOTHING)
        return "(end)";
    if (code == A_SEMI)
        return ";";
    if (code == A_COMMA)
        return ",";
    if (!w)
        return "?";
    switch (code) {
    case A_SYM:
        return symbol_text(w->sym);
    case A_OBJ:
        return object_class_text(w->obj);
    case A_LONG:
    case A_DOLLAR:
    case A_DOLLSYM:
        break;
    default:
        return "?";
    }
    char *buf = thread_buffer(t_attostr_buf);
    if (!buf)
        return "";
    switch (code) {
    case A_LONG:
        format_long(w->integer, buf);
        return buf;
    case A_DOLLAR:
        return dollar_number(buf, w->integer);
    default:
        return dollar_text(buf, symbol_text(w->sym));
    }
}

void appendatom(const atom *a, char *text)
{
    if (!text)
        return;
    size_t len = std::strlen(text);
    append_atom_at(a, text, SIZE_MAX, &len);
}

void appendatom_n(const atom *a, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    size_t len = strnlen(text, size);
    if (len >= size)
        return; // not terminated within the buffer: leave it alone
    append_atom_at(a, text, size, &len);
}

static void atoms_totext_sized(char *text, short ac, const atom *av, size_t size)
{
    if (!text || size == 0)
        return;
    text[0] = 0;
    size_t len = 0;
    if (av) {
        for (short i = 0; i < ac; ++i)
            append_atom_at(av + i, text, size, &len);
    }
    if (len > 0 && text[len - 1] == ' ')
        text[len - 1] = 0;
}

void atoms_totext(char *text, short ac, const atom *av)
{
    atoms_totext_sized(text, ac, av, SIZE_MAX);
}

void atoms_totext_n(char *text, short ac, const atom *av, size_t size)
{
    atoms_totext_sized(text, ac, av, size);
}

kiv_err text_toatoms_n(const char *text, short *ac, atom *av, long size)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    *ac = 0;
    if (!text)
        return KIV_ERR_NONE;
    if (size > kMaxShortCount)
        size = kMaxShortCount;
    char *scratch = kiv::tokens::readatom_scratch();
    if (!scratch)
        return KIV_ERR_OUT_OF_MEM;
    char *p = const_cast<char *>(text); // the reader never writes the text
    long pos = 0;
    long len = static_cast<long>(std::strlen(text));
    short count = 0;
    atom next;
    while (readatom(scratch, &p, &pos, len, &next)) {
        if (count >= size) {
            *ac = count;
            return KIV_ERR_GENERIC;
        }
        av[count++] = next;
    }
    *ac = count;
    return KIV_ERR_NONE;
}

kiv_err text_toatoms(const char *text, short *ac, atom *av)
{
    // Reading stops at the most a 16-bit count holds; that is no error here.
    if (text_toatoms_n(text, ac, av, kMaxShortCount) == KIV_ERR_INVALID_PTR)
        return KIV_ERR_INVALID_PTR;
    return KIV_ERR_NONE;
}

kiv_err textToAtoms(const char *text, short *ac, atom *av)
{
    return text_toatoms(text, ac, av);
}

void postatom(const atom *a)
{
    char buf[kPostAtomBufSize];
    buf[0] = 0;
    appendatom_n(a, buf, sizeof buf);
    // appendatom separates atoms with a blank; a posted atom stands alone.
    size_t n = std::strlen(buf);
    if (n && buf[n - 1] == ' ')
        buf[n - 1] = 0;
    if (buf[0])
        post("%s", buf);
}

// ---- argument substitution -------------------------------------------------

long atom_replacearg(atom *a, long argc, const atom *argv, char marker, long keep_unfilled,
                     long keep_string)
{
    if (!a)
        return 0;
    if (!argv)
        argc = 0;

    const char *text = nullptr;
    object *source_string = nullptr;
    if (a->type == A_SYM) {
        text = symbol_text(a->value.sym);
    } else if (atomisstring(a)) {
        text = string_text(a->value.obj);
        source_string = a->value.obj;
    }

    int k = 0;             // the argument index
    const char *rest = ""; // the text after the digit
    if (text) {
        if (text[0] != marker || text[1] < '0' || text[1] > '9')
            return 0;
        k = text[1] - '0';
        rest = text + 2;
    } else if (marker == '$' && a->type == A_DOLLSYM) {
        const char *dollar = symbol_text(a->value.sym);
        if (dollar[0] < '0' || dollar[0] > '9')
            return 0;
        k = dollar[0] - '0';
        rest = dollar + 1;
    } else if (marker == '$' && a->type == A_DOLLAR) {
        atom_long index = a->value.integer;
        if (index < 0)
            return 0;
        if (index < argc)
            *a = argv[index];
        else if (keep_unfilled) {
            char name[24];
            name[0] = '#';
            format_long(index, name + 1);
            atom_setsym(a, gensym(name));
        } else {
            atom_setlong(a, 0);
        }
        return 1;
    } else {
        return 0;
    }

    bool whole = rest[0] == 0 && a->type != A_DOLLSYM;
    if (whole) {
        // '#1' alone: the atom becomes the argument itself.
        if (k < argc) {
            *a = argv[k];
        } else if (keep_unfilled) {
            char name[3] = {'#', static_cast<char>('0' + k), 0};
            atom_setsym(a, gensym(name));
        } else {
            atom_setlong(a, 0);
        }
    } else {
        // '#1-vol': the argument's text followed by the rest.
        char digit_name[3] = {'#', static_cast<char>('0' + k), 0};
        const char *head = k < argc ? atom_string(argv + k) : (keep_unfilled ? digit_name : "0");
        std::string joined = std::string(head) + rest;
        if (joined.size() > kPieceMax)
            joined.resize(kPieceMax);
        _string *made = source_string ? string_new(joined.c_str()) : nullptr;
        if (made)
            atom_setobj(a, made);
        else
            atom_setsym(a, gensym(joined.c_str()));
    }

    if (source_string && !keep_string)
        object_free(source_string);
    return 1;
}

} // extern "C"
