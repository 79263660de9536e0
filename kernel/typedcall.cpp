// Senders of plain values through typed dispatch or a typed method.
#include "kernel/typedcall.h"

#include <memory>

#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"

namespace {

using typed_fn = long (*)(void *, symbol *, long, atom *, atom *);

// Where a built list goes: by selector through typed dispatch, or straight
// into a method function the caller holds (direct).
struct Target {
    // Selects the path in deliver: false ignores fn and lets dispatch find the method from s, true
    // calls fn and passes s along only as an argument.
    bool direct;
    method fn;
    void *x;
    symbol *s;
};

// The result in direct mode when there is no function to call. A called function may return -2 of
// its own accord, so the number alone does not prove that nothing ran.
constexpr long kNullFunction = -2;

// The single point through which both families of senders hand over a finished list. It takes no
// ownership of av: whoever built the list releases it after this returns.
long deliver(const Target &t, long ac, atom *av, atom *rv)
{
    if (!t.direct)
        return object_method_typed(t.x, t.s, ac, av, rv);
    if (!t.fn)
        return kNullFunction;
    // The function is held under the generic method type and must be cast back to its real
    // signature before the call. The caller vouches that it takes exactly these five arguments.
    return kiv::fn_cast<typed_fn>(t.fn)(t.x, t.s, ac, av, rv);
}

// Sends a list a builder allocated (count-and-array convention with no
// caller array) and frees it afterwards. The list is freed even when it
// holds no atoms, should a builder have allocated one anyway.
template <class Build>
long send_built(const Target &t, atom *rv, Build build)
{
    // Count 0 and a null array ask the builder to allocate. They also make a builder that gives up
    // without touching them end in an empty list.
    long ac = 0;
    atom *av = nullptr;
    build(&ac, &av);
    // Without an array the count is forced to 0, whatever the builder left in ac, so the receiver
    // is never told of atoms it cannot read. The message itself still goes out.
    long result = deliver(t, av ? ac : 0, av, rv);
    if (av)
        sysmem_freeptr(av);
    return result;
}

// Sends count values converted by an array setter: on the stack up to
// TYPEDCALL_LOCAL_ATOMS, else in an allocated list.
template <class V, class Setter>
long send_array(const Target &t, long count, const V *vals, atom *rv, Setter set)
{
    // A negative count or a missing array means an empty list, not an error: the receiver is still
    // called, with no atoms.
    if (count < 0 || !vals)
        count = 0;
    // The limit is inclusive: 2048 values use the stack and 2049 the heap. Raising the limit makes
    // the frame of every array send larger, even for a single value.
    if (count <= TYPEDCALL_LOCAL_ATOMS) {
        atom local[TYPEDCALL_LOCAL_ATOMS];
        set(count, local, count, vals);
        // The local array dies with this frame, so a receiver that wants to keep atoms must copy
        // them. An empty list is passed as null, just as the allocation failure below does it.
        return deliver(t, count, count ? local : nullptr, rv);
    }
    auto *heap = static_cast<atom *>(sysmem_newptr(count * static_cast<long>(sizeof(atom))));
    if (!heap)
        return deliver(t, 0, nullptr, rv);
    set(count, heap, count, vals);
    // The result is held in a variable because the list has to outlive the call and be freed
    // before returning.
    long result = deliver(t, count, heap, rv);
    sysmem_freeptr(heap);
    return result;
}

long send_one(const Target &t, const atom &a, atom *rv)
{
    // Typed methods take a writable atom pointer, so the receiver gets a private copy and cannot
    // change the caller's const atom through it.
    atom copy = a;
    return deliver(t, 1, &copy, rv);
}

// Serves the char senders as well: an unsigned char of 200 is widened before it gets here and
// arrives as 200, not as a negative number.
atom long_atom(atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

// Serves both float and double. Widening a float is exact, so 0.1f arrives as about 0.100000001,
// not as the double nearest to 0.1.
atom float_atom(double v)
{
    atom a;
    atom_setfloat(&a, v);
    return a;
}

atom sym_atom(symbol *v)
{
    atom a;
    atom_setsym(&a, v);
    return a;
}

atom obj_atom(void *v)
{
    atom a;
    atom_setobj(&a, v);
    return a;
}

long send_parse(const Target &t, const char *text, atom *rv)
{
    return send_built(t, rv, [text](long *ac, atom **av) { atom_setparse(ac, av, text); });
}

long send_binbuf(const Target &t, void *buf, atom *rv)
{
    return send_built(t, rv, [buf](long *ac, atom **av) { atom_setbinbuf(ac, av, buf); });
}

// Two objects are involved: source is only read, while the receiver is the x inside t. The value
// is fetched before the message is sent, so changes the receiver makes to source do not alter the
// atoms it was given.
long send_attrval(const Target &t, symbol *attrname, void *source, atom *rv)
{
    return send_built(t, rv, [=](long *ac, atom **av) {
        object_attr_getvalueof(source, attrname, ac, av);
    });
}

long send_objval(const Target &t, void *source, atom *rv)
{
    return send_built(t, rv, [source](long *ac, atom **av) { object_getvalueof(source, ac, av); });
}

// The argument list is captured by reference and consumed once by the builder. The variadic caller
// keeps ownership, and must not read from args again after this returns.
long send_format(const Target &t, atom *rv, const char *fmt, va_list args)
{
    return send_built(t, rv, [&](long *ac, atom **av) { atom_setformat_va(ac, av, fmt, args); });
}

// fn can stay null here because deliver does not look at it when direct is false.
Target by_selector(void *x, symbol *s)
{
    return {false, nullptr, x, s};
}

// A null m is accepted: the sender still builds its list, and deliver then answers kNullFunction
// in place of a call.
Target direct(method m, void *x, symbol *s)
{
    return {true, m, x, s};
}

} // namespace

extern "C" {

// ---- senders by selector ----

long object_method_parse(void *x, symbol *s, const char *text, atom *rv)
{
    return send_parse(by_selector(x, s), text, rv);
}

long object_method_binbuf(void *x, symbol *s, void *buf, atom *rv)
{
    return send_binbuf(by_selector(x, s), buf, rv);
}

long object_method_attrval(void *x, symbol *s, symbol *attrname, void *source, atom *rv)
{
    return send_attrval(by_selector(x, s), attrname, source, rv);
}

long object_method_objval(void *x, symbol *s, void *source, atom *rv)
{
    return send_objval(by_selector(x, s), source, rv);
}

long object_method_format(void *x, symbol *s, atom *rv, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    long result = send_format(by_selector(x, s), rv, fmt, args);
    // Ends the list only after the send, because the builder reads the values inside send_format.
    va_end(args);
    return result;
}

long object_method_char(void *x, symbol *s, unsigned char v, atom *rv)
{
    return send_one(by_selector(x, s), long_atom(v), rv);
}

long object_method_long(void *x, symbol *s, atom_long v, atom *rv)
{
    return send_one(by_selector(x, s), long_atom(v), rv);
}

long object_method_float(void *x, symbol *s, float v, atom *rv)
{
    return send_one(by_selector(x, s), float_atom(v), rv);
}

long object_method_double(void *x, symbol *s, double v, atom *rv)
{
    return send_one(by_selector(x, s), float_atom(v), rv);
}

long object_method_sym(void *x, symbol *s, symbol *v, atom *rv)
{
    return send_one(by_selector(x, s), sym_atom(v), rv);
}

long object_method_obj(void *x, symbol *s, void *v, atom *rv)
{
    return send_one(by_selector(x, s), obj_atom(v), rv);
}

long object_method_char_array(void *x, symbol *s, long ac, const unsigned char *av, atom *rv)
{
    // The setter has to match the element type of av, since send_array deduces V from the array
    // and passes both to the setter unchanged.
    return send_array(by_selector(x, s), ac, av, rv, atom_setchar_array);
}

long object_method_long_array(void *x, symbol *s, long ac, const atom_long *av, atom *rv)
{
    return send_array(by_selector(x, s), ac, av, rv, atom_setlong_array);
}

long object_method_float_array(void *x, symbol *s, long ac, const float *av, atom *rv)
{
    return send_array(by_selector(x, s), ac, av, rv, atom_setfloat_array);
}

long object_method_double_array(void *x, symbol *s, long ac, const double *av, atom *rv)
{
    return send_array(by_selector(x, s), ac, av, rv, atom_setdouble_array);
}

long object_method_sym_array(void *x, symbol *s, long ac, symbol *const *av, atom *rv)
{
    return send_array(by_selector(x, s), ac, av, rv, atom_setsym_array);
}

long object_method_obj_array(void *x, symbol *s, long ac, void *const *av, atom *rv)
{
    return send_array(by_selector(x, s), ac, av, rv, atom_setobj_array);
}

// ---- direct callers ----

long call_method_typed(method m, void *x, symbol *s, long ac, atom *av, atom *rv)
{
    // The caller's list goes through as it is, with no copy, no free and no check of ac against
    // av, unlike in the array senders.
    return deliver(direct(m, x, s), ac, av, rv);
}

long call_method_parse(method m, void *x, symbol *s, const char *text, atom *rv)
{
    return send_parse(direct(m, x, s), text, rv);
}

long call_method_binbuf(method m, void *x, symbol *s, void *buf, atom *rv)
{
    return send_binbuf(direct(m, x, s), buf, rv);
}

long call_method_attrval(method m, void *x, symbol *s, symbol *attrname, void *source, atom *rv)
{
    return send_attrval(direct(m, x, s), attrname, source, rv);
}

long call_method_objval(method m, void *x, symbol *s, void *source, atom *rv)
{
    return send_objval(direct(m, x, s), source, rv);
}

long call_method_format(method m, void *x, symbol *s, atom *rv, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The format's values are read even when m is null, so they must match fmt in that case too.
    long result = send_format(direct(m, x, s), rv, fmt, args);
    va_end(args);
    return result;
}

long call_method_char(method m, void *x, symbol *s, unsigned char v, atom *rv)
{
    return send_one(direct(m, x, s), long_atom(v), rv);
}

long call_method_long(method m, void *x, symbol *s, atom_long v, atom *rv)
{
    return send_one(direct(m, x, s), long_atom(v), rv);
}

long call_method_float(method m, void *x, symbol *s, float v, atom *rv)
{
    return send_one(direct(m, x, s), float_atom(v), rv);
}

long call_method_double(method m, void *x, symbol *s, double v, atom *rv)
{
    return send_one(direct(m, x, s), float_atom(v), rv);
}

long call_method_sym(method m, void *x, symbol *s, symbol *v, atom *rv)
{
    return send_one(direct(m, x, s), sym_atom(v), rv);
}

long call_method_obj(method m, void *x, symbol *s, void *v, atom *rv)
{
    return send_one(direct(m, x, s), obj_atom(v), rv);
}

long call_method_char_array(method m, void *x, symbol *s, long ac, const unsigned char *av,
                            atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setchar_array);
}

long call_method_long_array(method m, void *x, symbol *s, long ac, const atom_long *av, atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setlong_array);
}

long call_method_float_array(method m, void *x, symbol *s, long ac, const float *av, atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setfloat_array);
}

long call_method_double_array(method m, void *x, symbol *s, long ac, const double *av, atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setdouble_array);
}

long call_method_sym_array(method m, void *x, symbol *s, long ac, symbol *const *av, atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setsym_array);
}

long call_method_obj_array(method m, void *x, symbol *s, long ac, void *const *av, atom *rv)
{
    return send_array(direct(m, x, s), ac, av, rv, atom_setobj_array);
}

} // extern "C"
