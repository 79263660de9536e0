// Atom-list builders: parsed text, format letters and their reverse, array
// converters and the one-line text form of an atom list.
#include "kernel/atom_format.h"

#include "data/binbuf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "data/binbuf.h"
#include "data/tokenizer.h"
#include "data/tokenizer_internal.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using namespace kiv;

namespace {

// The symbol is looked up on the first call and kept in a function static, so later null texts
// from 'z' and 'Z' reuse the same pointer.
symbol *null_text_symbol()
{
    static symbol *s = gensym("<NULL>");
    return s;
}

// ---------------------------------------------------------------- output

// Where atom_setformat puts its atoms: the caller's array, or a local one
// copied out at the end. `room` says how many more fit.
struct FormatOut {
    // The array is borrowed and never freed here. When it is a local array, whoever created this
    // struct must copy the atoms out before that array goes out of scope.
    atom *atoms;
    long capacity;
    long count = 0;

    // next() and the single-atom put_ methods do no bounds check of their own, so a caller must
    // have seen full() return false, or have clamped to room(), before each use.
    bool full() const { return count >= capacity; }
    long room() const { return capacity - count; }
    atom *next() { return &atoms[count++]; }
    void put_long(atom_long v) { atom_setlong(next(), v); }
    void put_float(double v) { atom_setfloat(next(), v); }
    void put_sym(symbol *s) { atom_setsym(next(), s); }
    void put_obj(void *o) { atom_setobj(next(), o); }
    // Clips instead of failing: with capacity 10 and count 8, a list of 5 atoms adds its first 2
    // and count becomes 10. The later atoms are dropped without any error.
    void put_atoms(long n, const atom *src)
    {
        n = std::min(n, room());
        if (n <= 0)
            return;
        std::memcpy(atoms + count, src, sizeof(atom) * static_cast<size_t>(n));
        count += n;
    }
};

// Fetches a whole list into a local array handed to the fetching function
// as a caller's array, then copies what fits (nothing when it failed). A fetching function that
// allocates anyway has its array copied and freed.
template <typename Fetch>
void fetch_list(FormatOut &out, Fetch fetch)
{
    // A separate array is needed because the fetching function fills from element 0 and may fail
    // halfway; writing straight into `out` would leave the debris of a failed fetch among good
    // atoms.
    atom local[ATOM_FORMAT_LOCAL_ATOMS];
    // A non-zero count together with a non-null pointer marks the array as the caller's under the
    // count-and-array convention, so normally p still equals local after the call.
    long n = ATOM_FORMAT_LOCAL_ATOMS;
    atom *p = local;
    // What a failed fetch left in the array is not a value.
    if (fetch(&n, &p) == KIV_ERR_NONE && p && n > 0)
        out.put_atoms(n, p);
    // This stands outside the success test, so a block that the fetching function allocated is
    // released even when its call failed.
    if (p && p != local)
        sysmem_freeptr(p);
}

// The letters with a 32-bit count and an array: n elements of T, each made
// into an atom by `make`. A null array makes nothing.
template <typename T, typename Make>
void put_array(FormatOut &out, va_list &args, Make make)
{
    // Count and pointer are both taken from the argument list before any early return. Skipping
    // either would make the next format letter read the wrong argument.
    int n = va_arg(args, int);
    const T *vals = va_arg(args, const T *);
    if (!vals || n <= 0)
        return;
    // Clamping once up front makes next() valid for the whole loop: with room for 2 and n of 5,
    // two elements are converted and the other three are ignored.
    long take = std::min<long>(n, out.room());
    for (long i = 0; i < take; i++)
        make(out.next(), vals[i]);
}

// ----------------------------------------------------------------- text

// Float words: "%f" (twelve or two decimals by flag), then the trailing
// zeros cut unless asked to keep them.
void float_word(std::string &w, double v, long flags)
{
    // "%f" of the largest double has 309 integer digits; 12 decimals, the
    // sign and the point make it fit 400 bytes.
    char buf[400];
    // Twelve decimals win when both precision flags are set. With neither, plain "%f" prints six
    // decimals, so 0.5 starts as "0.500000" before the zeros are cut.
    const char *fmt = (flags & ATOM_GETTEXT_FLOAT_FULL) ? "%.12f"
                      : (flags & ATOM_GETTEXT_FLOAT_TWO) ? "%.2f"
                                                         : "%f";
    snprintf_zero(buf, sizeof buf, fmt, v);
    if (!(flags & ATOM_GETTEXT_FORCE_ZEROS))
        truncate_zeros(buf);
    w = buf;
}

// Writes a symbol so that its special characters are protected. A name with a space is put in
// quotes, so a b becomes "a b", while a,b without a space becomes a\,b. The name must not be null,
// which word_of checks beforehand.
void symbol_word(std::string &w, const char *name, bool dollar, long flags)
{
    // A forced quote overrides the no-escape flag; without it, no-escape also turns off the
    // quoting that a space would trigger.
    const bool quote = (flags & ATOM_GETTEXT_SYM_FORCE_QUOTE) ||
                       (!(flags & ATOM_GETTEXT_SYM_NO_ESCAPE) && std::strchr(name, ' '));
    w.clear();
    if (quote) {
        w += '"';
        if (dollar)
            w += '$';
        // Inside quotes only the quote and the backslash need escaping; commas, semicolons and
        // dollars are written as they are.
        for (const char *p = name; *p; ++p) {
            if (*p == '"' || *p == '\\')
                w += '\\';
            w += *p;
        }
        w += '"';
        return;
    }
    // The marker is added before the escaping loop, so it stays a bare dollar, whereas a dollar
    // inside the name itself comes out as \$.
    if (dollar)
        w += '$';
    if (flags & ATOM_GETTEXT_SYM_NO_ESCAPE) {
        w += name;
        return;
    }
    // The loop ends at the terminator before strchr is called. That order matters, since strchr
    // would also report a match for a zero character.
    for (const char *p = name; *p; ++p) {
        if (std::strchr("\"\\,;$", *p))
            w += '\\';
        w += *p;
    }
}

// Tries three forms in turn: a fixed word for an object whose header is not alive, the object's
// own text if it supplies one, and finally its class name.
void object_word(std::string &w, object *o)
{
    // This test has to come first, because both the message send and the class lookup below use
    // the object.
    if (!object_header_alive(o)) {
        w = "<nogood_object>";
        return;
    }
    // Both start out empty so that an object which does not fill them in falls through to the
    // class name.
    long size = 0;
    char *text = nullptr;
    object_method(o, gensym("getvaluetext"), &size, &text);
    if (size && text) {
        // The text is copied into the string before the block that held it is released.
        w = text;
        sysmem_freeptr(text);
        return;
    }
    w = object_classname(o)->name;
}

// Each case replaces the whole content of w, which lets atom_gettext pass the same string for
// every atom and reuse its storage.
void word_of(std::string &w, const atom &a, long flags)
{
    char buf[32];
    switch (a.type) {
    case A_LONG:
        snprintf_zero(buf, sizeof buf, "%lld", static_cast<long long>(a.value.integer));
        w = buf;
        break;
    case A_FLOAT:
        float_word(w, a.value.real, flags);
        break;
    // One character assigned as a count, not copied from a literal: GCC 12
    // warns wrongly (-Wrestrict) about the copy in optimised builds.
    case A_SEMI:
        w.assign(1, ';');
        break;
    case A_COMMA:
        w.assign(1, ',');
        break;
    case A_DOLLAR:
        // The stored integer follows the dollar directly, so an argument atom holding 1 is written
        // as $1.
        snprintf_zero(buf, sizeof buf, "$%lld", static_cast<long long>(a.value.integer));
        w = buf;
        break;
    case A_SYM:
    case A_DOLLSYM:
        // Catches a missing symbol or name before symbol_word scans the characters.
        if (!a.value.sym || !a.value.sym->name)
            w = "<unknown>";
        else
            symbol_word(w, a.value.sym->name, a.type == A_DOLLSYM, flags);
        break;
    case A_OBJ:
        object_word(w, a.value.obj);
        break;
    default:
        w = "<unknown>";
        break;
    }
}

// Array converter bodies.
template <typename T, typename Make>
kiv_err set_array(long capacity, atom *av, long count, const T *vals, Make make)
{
    // The result depends on the two counts alone. A null pointer writes nothing, yet still returns
    // KIV_ERR_NONE if count fits in capacity, so success does not prove that atoms were written.
    long n = std::min(capacity, count);
    if (av && vals && n > 0) {
        for (long i = 0; i < n; i++)
            make(&av[i], vals[i]);
    }
    return count > capacity ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

// Mirror of set_array, but the atom count comes first and capacity describes the value array. As
// there, the returned code ignores null pointers.
template <typename T, typename Read>
kiv_err get_array(long count, const atom *av, long capacity, T *vals, Read read)
{
    long n = std::min(capacity, count);
    if (av && vals && n > 0) {
        for (long i = 0; i < n; i++)
            vals[i] = read(&av[i]);
    }
    return capacity < count ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

void make_long(atom *a, atom_long v) { atom_setlong(a, v); }
void make_double(atom *a, double v) { atom_setfloat(a, v); }

// Keeps the low eight bits instead of clamping: 300 is read as 44 and -1 as 255.
unsigned char read_byte(const atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xff); }
atom_long read_long(const atom *a) { return atom_getlong(a); }
float read_float(const atom *a) { return static_cast<float>(atom_getfloat(a)); }
double read_double(const atom *a) { return atom_getfloat(a); }
symbol *read_sym(const atom *a) { return atom_getsym(a); }
void *read_obj(const atom *a) { return atom_getobj(a); }
atom read_atom(const atom *a) { return *a; }
// Returns the symbol's own character pointer, not a copy, so the receiver must neither free nor
// change it. The empty string replaces a null symbol or name, so the result is never null.
const char *read_name(const atom *a)
{
    symbol *s = atom_getsym(a);
    return s && s->name ? s->name : "";
}

} // namespace

extern "C" {

// ------------------------------------------------------------ builders

kiv_err atom_setparse(long *ac, atom **av, const char *text)
{
    if (!ac || !av)
        return KIV_ERR_NONE;
    // Decided now because *ac is overwritten further down, after which the caller's intent could
    // no longer be told.
    const bool caller_array = *ac > 0 && *av;
    if (!text || !*text) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    char *scratch = kiv::tokens::readatom_scratch();
    if (!scratch) {
        *ac = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    const long len = static_cast<long>(std::strlen(text));
    atom a;
    long capacity = *ac;
    if (!caller_array) {
        // The count comes first, for an array of the right size. A short
        // text (an attribute's value at class set-up: a word or a few
        // numbers) is kept as it is counted rather than read a second
        // time, each symbol of it looked up again.
        constexpr long kKept = 16;
        // Holds the first 16 atoms found while counting. Later ones are all read into the single
        // atom `a`, since only their number matters on this pass.
        atom kept[kKept];
        long n = 0, pos = 0;
        char *p = const_cast<char *>(text);
        // The limit is tested before readatom, so counting stops at the maximum without reading a
        // further atom.
        while (n < ATOM_SETPARSE_MAX_ATOMS
               && readatom(scratch, &p, &pos, len, n < kKept ? &kept[n] : &a))
            n++;
        *ac = 0;
        // The count is already 0 here, so text without atoms and a failed allocation both leave an
        // empty list for the caller.
        if (n == 0)
            return KIV_ERR_NONE;
        *av = static_cast<atom *>(sysmem_newptr(n * static_cast<long>(sizeof(atom))));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
        // Five atoms, for example, are copied from `kept` and the work is done; twenty were only
        // counted, so they go on to the second pass below.
        if (n <= kKept) {
            std::memcpy(*av, kept, static_cast<size_t>(n) * sizeof(atom));
            *ac = n;
            return KIV_ERR_NONE;
        }
        // The second pass is bounded by the count from the first, which is exactly what the new
        // block can hold.
        capacity = n;
    }
    // Position and pointer start again from the beginning of the text. This pass fills either the
    // caller's array, where surplus atoms are dropped, or the block allocated above.
    long count = 0, pos = 0;
    char *p = const_cast<char *>(text);
    while (count < capacity && readatom(scratch, &p, &pos, len, &(*av)[count]))
        count++;
    *ac = count;
    return KIV_ERR_NONE;
}

// Only the argument order changes here; null handling, allocation and the result code are those of
// object_attr_getvalueof.
kiv_err atom_setattrval(long *ac, atom **av, symbol *attrname, object *obj)
{
    return object_attr_getvalueof(obj, attrname, ac, av);
}

kiv_err atom_setobjval(long *ac, atom **av, object *obj)
{
    return object_getvalueof(obj, ac, av);
}

kiv_err atom_setbinbuf(long *ac, atom **av, void *buf)
{
    if (!ac || !av)
        return KIV_ERR_NONE;
    auto *b = static_cast<binbuf *>(buf);
    long total = b ? binbuf_countatoms(b) : 0;
    if (total <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // A negative count with a non-null array counts as the caller's array with no room: nothing is
    // allocated, the loop below does not run and the count becomes 0.
    long capacity = *ac;
    if (!capacity || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(total * static_cast<long>(sizeof(atom))));
        if (!*av) {
            *ac = 0;
            return KIV_ERR_GENERIC;
        }
        capacity = total;
    }
    // The two offsets carry the reading position from one binbuf_getatom call to the next, so they
    // must start at 0 and be left alone between calls. A non-zero result ends the loop.
    long count = 0, typeoffset = 0, valoffset = 0;
    while (count < capacity && !binbuf_getatom(b, &typeoffset, &valoffset, &(*av)[count]))
        count++;
    *ac = count;
    return KIV_ERR_NONE;
}

kiv_err atom_setformat(long *ac, atom **av, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    kiv_err err = atom_setformat_va(ac, av, fmt, args);
    va_end(args);
    return err;
}

// Walks the letters and takes each one's arguments in step, so letters and arguments must agree
// exactly. For instance "lfX" with 1, 2.0, 3 and an array of three int64s gives five atoms: one
// integer, one float and three integers.
kiv_err atom_setformat_va(long *ac, atom **av, const char *fmt, va_list ap)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    if (*av && *ac < 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // With a caller's array, atoms go straight into it. Otherwise they gather in `local`, because
    // their number is unknown until the format has been walked, and a block of the exact size is
    // made at the end.
    const bool caller_array = *ac > 0 && *av;
    atom local[ATOM_FORMAT_LOCAL_ATOMS];
    FormatOut out{caller_array ? *av : local, caller_array ? *ac : ATOM_FORMAT_LOCAL_ATOMS};

    va_list args;
    // Working on a copy leaves the caller's list where it was; the caller still has to end its
    // own.
    va_copy(args, ap);
    // Once the output is full, the remaining letters and their arguments are left unread, which is
    // harmless because the copy is discarded.
    for (const char *p = fmt ? fmt : ""; *p && !out.full(); ++p) {
        switch (*p) {
        case 'c':
        case 'l':
            // Reads an int for 'c' too, since a char passed through "..." is promoted to int; in
            // the same way a float arrives as a double for 'f'.
            out.put_long(va_arg(args, int));
            break;
        case 'x':
            out.put_long(va_arg(args, int64_t));
            break;
        case 'f':
        case 'd':
            out.put_float(va_arg(args, double));
            break;
        case 's':
            out.put_sym(va_arg(args, symbol *));
            break;
        case 'z': {
            const char *t = va_arg(args, const char *);
            out.put_sym(t ? gensym(t) : null_text_symbol());
            break;
        }
        case 'o':
            out.put_obj(va_arg(args, void *));
            break;
        case 'a': {
            const atom *a = va_arg(args, const atom *);
            if (a)
                *out.next() = *a;
            else
                out.put_long(0);
            break;
        }
        case 'p': {
            const char *t = va_arg(args, const char *);
            // The list is fetched whole and then clipped to the free room, so a long text fills
            // what is left and ends the format.
            fetch_list(out, [t](long *n, atom **v) { return atom_setparse(n, v, t); });
            break;
        }
        case 'b': {
            void *buf = va_arg(args, void *);
            fetch_list(out, [buf](long *n, atom **v) { return atom_setbinbuf(n, v, buf); });
            break;
        }
        case 'v': {
            void *o = va_arg(args, void *);
            // The argument has already been consumed, so a null object adds no atoms and the
            // following letters stay in step.
            if (o)
                fetch_list(out, [o](long *n, atom **v) { return object_getvalueof(o, n, v); });
            break;
        }
        case '@': {
            symbol *name = va_arg(args, symbol *);
            void *o = va_arg(args, void *);
            // Both arguments are taken before this test, for the same reason as in 'v'.
            if (o && name)
                fetch_list(out, [o, name](long *n, atom **v) {
                    return object_attr_getvalueof(o, name, n, v);
                });
            break;
        }
        case 'A':
            put_array<atom>(out, args, [](atom *d, const atom &s) { *d = s; });
            break;
        case 'C':
            put_array<unsigned char>(out, args, [](atom *d, unsigned char v) { atom_setlong(d, v); });
            break;
        case 'D':
            put_array<double>(out, args, [](atom *d, double v) { atom_setfloat(d, v); });
            break;
        case 'F':
            put_array<float>(out, args, [](atom *d, float v) { atom_setfloat(d, v); });
            break;
        case 'L':
            // The warning changes nothing else: elements are read as 64-bit integers, exactly as
            // for 'X'.
            post("atom_setformat: warning! 'L' is ambiguous!");
            [[fallthrough]];
        case 'X':
            put_array<int64_t>(out, args, [](atom *d, int64_t v) { atom_setlong(d, v); });
            break;
        case 'S':
            put_array<symbol *>(out, args, [](atom *d, symbol *v) { atom_setsym(d, v); });
            break;
        case 'O':
            put_array<void *>(out, args, [](atom *d, void *v) { atom_setobj(d, v); });
            break;
        case 'Z': {
            int n = va_arg(args, int);
            const char *const *texts = va_arg(args, const char *const *);
            // Unlike the other array letters, a null array still produces atoms: a count of 3 with
            // no texts gives three "<NULL>" symbols, as long as there is room.
            for (long i = 0; i < n && !out.full(); i++) {
                const char *t = texts ? texts[i] : nullptr;
                out.put_sym(t ? gensym(t) : null_text_symbol());
            }
            break;
        }
        default:
            break;   // outside the table: consumes nothing
        }
    }
    va_end(args);

    *ac = out.count;
    // When no atoms were made, *av keeps the value it had on entry, so a caller should go by the
    // count before using or freeing the array.
    if (caller_array || out.count == 0)
        return KIV_ERR_NONE;
    auto *block = static_cast<atom *>(sysmem_newptr(out.count * static_cast<long>(sizeof(atom))));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(block, local, sizeof(atom) * static_cast<size_t>(out.count));
    *av = block;
    return KIV_ERR_NONE;
}

kiv_err atom_getformat(long ac, atom *av, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    kiv_err err = atom_getformat_va(ac, av, fmt, args);
    va_end(args);
    return err;
}

// Reads atoms from left to right, with `i` as the shared position that both helpers advance. The
// error codes of the array getters are not passed on.
kiv_err atom_getformat_va(long ac, atom *av, const char *fmt, va_list ap)
{
    if (ac <= 0 || !av || !fmt)
        return KIV_ERR_NONE;
    va_list args;
    va_copy(args, ap);
    long i = 0;
    // One atom into a place of type T (skipped when the place is null).
    auto one = [&](auto read, auto *place) {
        // The position advances even when the place is null, which is how a caller skips an atom
        // it does not want.
        if (place)
            *place = read(&av[i]);
        i++;
    };
    // A 32-bit count and an array: min(count, atoms left) atoms.
    auto many = [&](auto getter, auto *vals, int n) {
        // A negative count becomes 0 and a large one is cut to what remains: with 5 atoms, i at 2
        // and n of 10, three atoms are converted. The same number is passed as count and capacity,
        // so the getter has nothing to truncate.
        long take = std::min<long>(std::max(n, 0), ac - i);
        getter(take, av + i, take, vals);
        i += take;
    };
    // Stops when the atoms run out. Places for later letters are not written, so callers should
    // set defaults beforehand.
    for (const char *p = fmt; *p && i < ac; ++p) {
        switch (*p) {
        case 'c':
            one(read_byte, va_arg(args, unsigned char *));
            break;
        case 'l':
        case 'x':
            one(read_long, va_arg(args, int64_t *));
            break;
        case 'f':
            one(read_float, va_arg(args, float *));
            break;
        case 'd':
            one(read_double, va_arg(args, double *));
            break;
        case 's':
            one(read_sym, va_arg(args, symbol **));
            break;
        case 'z':
            one(read_name, va_arg(args, const char **));
            break;
        case 'o':
            one(read_obj, va_arg(args, void **));
            break;
        case 'a':
            one(read_atom, va_arg(args, atom *));
            break;
        case 'A': {
            // The count is read in its own statement because C++ does not fix the order in which
            // call arguments are evaluated; two va_arg reads within one call could be swapped.
            int n = va_arg(args, int);
            many(atom_getatom_array, va_arg(args, atom *), n);
            break;
        }
        case 'C': {
            int n = va_arg(args, int);
            many(atom_getchar_array, va_arg(args, unsigned char *), n);
            break;
        }
        case 'D': {
            int n = va_arg(args, int);
            many(atom_getdouble_array, va_arg(args, double *), n);
            break;
        }
        case 'F': {
            int n = va_arg(args, int);
            many(atom_getfloat_array, va_arg(args, float *), n);
            break;
        }
        case 'X': {
            int n = va_arg(args, int);
            many(atom_getlong_array, va_arg(args, atom_long *), n);
            break;
        }
        case 'L': {
            post("atom_getformat: warning! 'L' is ambiguous!");
            int n = va_arg(args, int);
            many(atom_getplatformlong_array, va_arg(args, int64_t *), n);
            break;
        }
        case 'S': {
            int n = va_arg(args, int);
            many(atom_getsym_array, va_arg(args, symbol **), n);
            break;
        }
        case 'O': {
            int n = va_arg(args, int);
            many(atom_getobj_array, va_arg(args, void **), n);
            break;
        }
        case 'Z': {
            int n = va_arg(args, int);
            const char **names = va_arg(args, const char **);
            // Done by hand instead of through `many`, as there is no array getter for names; the
            // clamping is the same and the atoms are consumed even if the array is null.
            long take = std::min<long>(std::max(n, 0), ac - i);
            // The names array must be given; without it nothing is read.
            for (long k = 0; names && k < take; k++)
                names[k] = read_name(&av[i + k]);
            i += take;
            break;
        }
        default:
            break;   // outside the table: consumes nothing
        }
    }
    va_end(args);
    return KIV_ERR_NONE;
}

// ------------------------------------------------------ array converters

kiv_err atom_setchar_array(long capacity, atom *av, long count, const unsigned char *vals)
{
    // Bytes are unsigned, so 200 is stored as 200 and not as a negative number.
    return set_array(capacity, av, count, vals, [](atom *a, unsigned char v) { atom_setlong(a, v); });
}

kiv_err atom_setlong_array(long capacity, atom *av, long count, const atom_long *vals)
{
    return set_array(capacity, av, count, vals, make_long);
}

kiv_err atom_setplatformlong_array(long capacity, atom *av, long count, const int64_t *vals)
{
    return set_array(capacity, av, count, vals, make_long);
}

kiv_err atom_setfloat_array(long capacity, atom *av, long count, const float *vals)
{
    return set_array(capacity, av, count, vals, [](atom *a, float v) { atom_setfloat(a, v); });
}

kiv_err atom_setdouble_array(long capacity, atom *av, long count, const double *vals)
{
    return set_array(capacity, av, count, vals, make_double);
}

kiv_err atom_setsym_array(long capacity, atom *av, long count, symbol *const *vals)
{
    return set_array(capacity, av, count, vals, [](atom *a, symbol *v) { atom_setsym(a, v); });
}

kiv_err atom_setobj_array(long capacity, atom *av, long count, void *const *vals)
{
    return set_array(capacity, av, count, vals, [](atom *a, void *v) { atom_setobj(a, v); });
}

kiv_err atom_setatom_array(long capacity, atom *av, long count, const atom *vals)
{
    // Copies the whole atom, type and value together, so the list may mix types.
    return set_array(capacity, av, count, vals, [](atom *a, const atom &v) { *a = v; });
}

kiv_err atom_getchar_array(long count, const atom *av, long capacity, unsigned char *vals)
{
    return get_array(count, av, capacity, vals, read_byte);
}

kiv_err atom_getlong_array(long count, const atom *av, long capacity, atom_long *vals)
{
    return get_array(count, av, capacity, vals, read_long);
}

kiv_err atom_getplatformlong_array(long count, const atom *av, long capacity, int64_t *vals)
{
    return get_array(count, av, capacity, vals, read_long);
}

// Values are narrowed from double to float and may lose precision; atom_getdouble_array keeps them
// as read.
kiv_err atom_getfloat_array(long count, const atom *av, long capacity, float *vals)
{
    return get_array(count, av, capacity, vals, read_float);
}

kiv_err atom_getdouble_array(long count, const atom *av, long capacity, double *vals)
{
    return get_array(count, av, capacity, vals, read_double);
}

kiv_err atom_getsym_array(long count, const atom *av, long capacity, symbol **vals)
{
    return get_array(count, av, capacity, vals, read_sym);
}

kiv_err atom_getobj_array(long count, const atom *av, long capacity, void **vals)
{
    return get_array(count, av, capacity, vals, read_obj);
}

kiv_err atom_getatom_array(long count, const atom *av, long capacity, atom *vals)
{
    return get_array(count, av, capacity, vals, read_atom);
}

// ----------------------------------------------------------------- text

kiv_err atom_gettext(long ac, const atom *av, long *textsize, char **text, long flags)
{
    if (!textsize || !text)
        return KIV_ERR_GENERIC;
    // Fixed before *textsize can be changed; it decides whether text is cut to the caller's buffer
    // or a block is allocated.
    const bool caller_buffer = *textsize > 0 && *text;
    // Handled ahead of the null check on the atoms, so an empty list may come with a null pointer.
    if (ac == 0) {
        if (!caller_buffer) {
            *text = static_cast<char *>(sysmem_newptr(1));
            *textsize = 0;
            if (!*text)
                return KIV_ERR_NONE;
        }
        (*text)[0] = 0;
        return KIV_ERR_NONE;
    }
    if (ac < 0 || !av)
        return KIV_ERR_GENERIC;

    std::string line, word;
    // Growing the strings can throw, and the exception is turned into an error code here so that
    // it does not pass through the extern "C" boundary into C callers.
    try {
        // 64 bytes per atom is room enough for most lines; words that are
        // longer grow the line as they come.
        line.reserve(static_cast<size_t>(std::min<long>(ac, 1L << 20)) * 64 + 64);
        for (long i = 0; i < ac; i++) {
            word_of(word, av[i], flags);
            line += word;
            // No separator is written after the last atom or before a comma atom, so with the
            // default flags foo, a comma atom and bar give "foo, bar".
            if (i + 1 < ac && av[i + 1].type != A_COMMA)
                line += (flags & ATOM_GETTEXT_COMMA_DELIM) ? ", " : " ";
        }
    } catch (const std::bad_alloc &) {
        return KIV_ERR_GENERIC;
    }

    if (caller_buffer) {
        // Longer text is cut to fit without an error, and *textsize keeps the buffer size instead
        // of reporting the text length.
        strncpy_zero(*text, line.c_str(), *textsize);
        return KIV_ERR_NONE;
    }
    // The size includes the terminator, so the text "1 2" reports 4; the copy below takes that
    // terminator from c_str().
    const long size = static_cast<long>(line.size()) + 1;
    *text = static_cast<char *>(sysmem_newptr(size));
    if (!*text) {
        *textsize = 0;
        return KIV_ERR_NONE;
    }
    std::memcpy(*text, line.c_str(), static_cast<size_t>(size));
    *textsize = size;
    return KIV_ERR_NONE;
}

} // extern "C"
