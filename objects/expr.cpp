// The expr box, and expr_new and expr_eval for external objects (and the
// if box): expression records made from atoms and evaluated on demand.
#include "objects/expr.h"

#include "kernel/method_cast.h"
#include "objects/expr_internal.h"
#include "objects/objects_internal.h"

#include <cstring>
#include <utility>

using kiv::as_method;
using namespace kiv::objects;
using namespace kiv::expr_lang;

namespace {

// The right inlets carry variables 2 to 9 as "in1".."in8", "ft1".."ft8"
// and "sm1".."sm8"; number 9 is one past them.
constexpr long kInletOutOfRange = 9;

// Must run before anything that can fail in compile: freeobject leads to expr_free, which hands
// x->expression to sysmem_freeptr, so the pointer has to hold a known value by then. The outlet
// stays null for records made by expr_new; only the box creates one.
void clear_record(expr *x)
{
    x->outlet = nullptr;
    x->expression = nullptr;
    std::memset(x->variables, 0, sizeof x->variables);
    std::memset(&x->result, 0, sizeof x->result);
}

// The class's free method, so it also runs when compile or expr_new gives up on a half-made
// record. Only the expression block is released here.
void expr_free(expr *x)
{
    sysmem_freeptr(x->expression);
    x->expression = nullptr;
}

// A record compiled from atoms, or null after posting why.
expr *compile(long ac, atom *av, char *text)
{
    // Emptied before the allocation can fail, because expr_new prints this buffer in its error
    // message whenever compile returns null. The caller's buffer must hold kTextMax bytes.
    text[0] = 0;
    auto *x = reinterpret_cast<expr *>(object_alloc(expr_getclass()));
    if (!x)
        return nullptr;
    clear_record(x);
    argstostr(ac, av, text, kTextMax);
    // A nonzero answer from ex_new means failure, the opposite of ex_eval, where zero does.
    if (ex_new(x, text)) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

// ---------------------------------------------------------------- the box

void *c_expr_new(symbol *, long ac, atom *av)
{
    if (ac <= 0 || !av) {
        object_error(box_being_made(), "missing an expression");
        return nullptr;
    }
    char text[kTextMax];
    expr *x = compile(ac, av, text);
    if (!x)
        return nullptr;
    // From the last variable down, each inlet in front of the ones made
    // before it: the variables above the highest one in use get none.
    bool in_use = false;
    // Variable 0 belongs to the box's own left inlet, so the loop stops at 1. Example: with only
    // $i1 and $f3 in use, the high slots are skipped, k = 2 gets a float inlet, and k = 1, though
    // unused, gets an int inlet so that the inlet for $f3 keeps its position.
    for (long k = EX_VARIABLES - 1; k >= 1; k--) {
        const atom_long kind = x->variables[k].type;
        // A variable of this kind gets an inlet neither here nor later, and in_use is left as it
        // was; the box is still made.
        if (kind == EX_VI) {
            object_error(&x->ob, "bad type (%lx) inlet = %d\n", static_cast<unsigned long>(kind),
                         static_cast<int>(k));
            continue;
        }
        if (kind == EX_END && !in_use)
            continue;
        in_use = true;
        // Symbols arriving at this inlet are renamed to "sm" and the index, for example "sm2" for
        // variables[2], which is how they reach the matching expr_sm.
        char name[24];
        std::snprintf(name, sizeof name, "sm%ld", k);
        if (kind == EX_FI)
            floatin(x, static_cast<short>(k));
        else if (kind == EX_SI)
            inlet4(x, x, "symbol", name);
        else
            intin(x, static_cast<short>(k));
    }
    x->outlet = outlet_new(x, nullptr);
    return x;
}

// Every evaluation of the box ends here, after the left inlet's handlers have stored their value.
// A failed evaluation sends nothing, and a result that is neither int nor float, such as a symbol,
// is reported instead of sent.
void expr_bang(expr *x)
{
    if (!x->expression || !ex_eval(x, x->expression, &x->result))
        return;
    // One send and nothing after it: a receiver may free the box.
    switch (x->result.type) {
    case EX_FLT:
        outlet_float(x->outlet, x->result.value.real);
        break;
    case EX_INT:
        outlet_int(x->outlet, x->result.value.integer);
        break;
    default:
        object_error(&x->ob, "bang: unrecognized result %ld", static_cast<long>(x->result.type));
        break;
    }
}

void expr_int(expr *x, atom_long v)
{
    ex_ex &slot = x->variables[0];
    if (slot.type == EX_II)
        slot.value.integer = v;
    else if (slot.type == EX_FI)
        slot.value.real = static_cast<double>(v);
    expr_bang(x);
}

void expr_float(expr *x, double v)
{
    ex_ex &slot = x->variables[0];
    if (slot.type == EX_II)
        slot.value.integer = to_long(v);
    else if (slot.type == EX_FI)
        slot.value.real = v;
    expr_bang(x);
}

// Sets variable k (from 0) from the first atom.
void expr_lst(expr *x, long k, long ac, atom *av)
{
    // k counts from 0 while messages count from 1, hence the k + 1 in the errors below.
    if (k < 0 || k >= EX_VARIABLES) {
        object_error(&x->ob, "list: inlet out of range %d", static_cast<int>(k + 1));
        return;
    }
    ex_ex &slot = x->variables[k];
    const atom *first = ac > 0 && av ? av : nullptr;
    // Symbol slots are accepted for any k, since expr_sm comes through here too. Anything but a
    // symbol leaves the previous one in place.
    if (slot.type == EX_SI) {
        if (first && first->type == A_SYM)
            slot.value.sym = first->value.sym;
        else
            object_error(&x->ob, "list: inlet %d expects a symbol", static_cast<int>(k + 1));
        return;
    }
    if (slot.type == EX_END)
        return;
    // Past this test only variable 0 with a numeric slot remains. Right inlets take their numbers
    // through expr_in and expr_ft, so a numeric slot with k > 0 is an error here.
    if (k > 0 || (slot.type != EX_II && slot.type != EX_FI)) {
        object_error(&x->ob, k > 0 ? "list: bad type for inlet %d" : "set: bad type for inlet %d",
                     static_cast<int>(k + 1));
        return;
    }
    if (!first || (first->type != A_LONG && first->type != A_FLOAT)) {
        object_error(&x->ob, "set: bad type for inlet %d", 1);
        return;
    }
    // The number follows the slot's type, not the atom's: "set 5" on a float slot stores 5.0.
    if (slot.type == EX_II)
        slot.value.integer = atom_getlong(first);
    else
        slot.value.real = atom_getfloat(first);
}

// Evaluates even when expr_lst rejected the atoms; the expression then uses the value stored
// before.
void expr_symbol(expr *x, symbol *, long ac, atom *av)
{
    expr_lst(x, 0, ac, av);
    expr_bang(x);
}

// Stores the first variable without evaluating, so the next bang uses it.
void expr_set(expr *x, symbol *, long ac, atom *av)
{
    expr_lst(x, 0, ac, av);
}

// "in<N>": variable N + 1 from an "int" inlet.
template <long N>
void expr_in(expr *x, atom_long v)
{
    // N = 8 is the last index let through; N = 9 returns here before the slot is touched. Storing
    // does not evaluate, which keeps the right inlets cold.
    if (N >= kInletOutOfRange) {
        object_error(&x->ob, "expr_integer: inlet out of range %d", static_cast<int>(N + 1));
        return;
    }
    ex_ex &slot = x->variables[N];
    if (slot.type == EX_END)
        return;
    if (slot.type == EX_FI)
        slot.value.real = static_cast<double>(v);
    else if (slot.type == EX_II)
        slot.value.integer = v;
    else
        object_error(&x->ob, "expr_integer: bad type for inlet %d", static_cast<int>(N + 1));
}

// The float counterpart of expr_in, with the same range guard; an int slot receives the value
// through to_long.
template <long N>
void expr_ft(expr *x, double v)
{
    if (N >= kInletOutOfRange) {
        object_error(&x->ob, "expr_flt: inlet out of range %d", static_cast<int>(N + 1));
        return;
    }
    ex_ex &slot = x->variables[N];
    if (slot.type == EX_END)
        return;
    if (slot.type == EX_II)
        slot.value.integer = to_long(v);
    else if (slot.type == EX_FI)
        slot.value.real = v;
    else
        object_error(&x->ob, "expr_flt: bad type for inlet %d", static_cast<int>(N + 1));
}

template <long N>
void expr_sm(expr *x, symbol *, long ac, atom *av)
{
    expr_lst(x, N, ac, av);
}

// The inlet index counts from 0 and variables from 1, so index 2 describes $i3, $f3 and $s3.
void expr_assist(expr *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet)
        assist_text(dst, " Expression Result");
    else if (index == 0)
        assist_text(dst, " Evaluate Expression, int $i1, float $f1, table $s1");
    else
        assist_text(dst, "int $i%ld, float $f%ld, table $s%ld", index + 1, index + 1, index + 1);
}

kivclass *make_class()
{
    kivclass *c = class_new("expr", as_method(c_expr_new), as_method(expr_free), sizeof(expr),
                            nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, as_method(expr_bang), "bang", 0);
    class_addmethod(c, as_method(expr_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(expr_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(expr_symbol), "symbol", A_GIMME, 0);
    class_addmethod(c, as_method(expr_set), "set", A_GIMME, 0);
    // Each number arrives as a compile-time constant type, which lets its value serve as the
    // template argument of the three handlers.
    add_numbered_methods(c, std::make_integer_sequence<long, kInletOutOfRange>(), [](auto n) {
        constexpr long k = decltype(n)::value;
        return NumberedMethods{as_method(expr_in<k>), as_method(expr_ft<k>), as_method(expr_sm<k>)};
    });
    class_addmethod(c, as_method(expr_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    return c;
}

// The result as an atom; an empty result gives an empty atom.
void extoa(const ex_ex &e, atom *a)
{
    switch (e.type) {
    case EX_INT:
        atom_setlong(a, e.value.integer);
        break;
    case EX_FLT:
        atom_setfloat(a, e.value.real);
        break;
    case EX_SYM:
        // A null symbol becomes the empty symbol, so receivers of an A_SYM atom need no null
        // check.
        atom_setsym(a, e.value.sym ? e.value.sym : gensym(""));
        break;
    case EX_END:
        a->type = A_NOTHING;
        a->value.integer = 0;
        break;
    default:
        post("extoa: unknown expr type %ld", static_cast<long>(e.type));
        atom_setlong(a, 0);
        break;
    }
}

} // namespace

extern "C" {

kivclass *expr_getclass(void)
{
    // Built on the first call and reused afterwards. A null from a failed make_class is kept too
    // and not retried.
    static kivclass *const s_class = make_class();
    return s_class;
}

void expr_initclass(void)
{
    expr_getclass();
}

// When given, kinds must have room for EX_VARIABLES atoms. Only their type fields are written,
// with the codes 0 to 4 below rather than real atom types: an expression using $i1 and $f2 yields
// 1, 2, then zeros.
expr *expr_new(long ac, atom *av, atom *kinds)
{
    char text[kTextMax];
    expr *x = compile(ac, av, text);
    if (!x) {
        post("bad expression %s", text);
        return nullptr;
    }
    for (long i = 0; i < EX_VARIABLES; i++) {
        short code;
        switch (x->variables[i].type) {
        case EX_END:
            code = 0;
            break;
        case EX_II:
            code = 1;
            break;
        case EX_FI:
            code = 2;
            break;
        case EX_SI:
            code = 3;
            break;
        case EX_VI:
            code = 4;
            break;
        default:
            post("expr: bad type (%lx) inlet = %d",
                 static_cast<unsigned long>(x->variables[i].type), static_cast<int>(i + 1));
            freeobject(x);
            return nullptr;
        }
        if (kinds)
            kinds[i].type = code;
    }
    return x;
}

// Answers 1 on success and 0 on failure; on failure the result atom is left untouched. The class
// check comes first because external callers pass the pointer in.
long expr_eval(expr *x, long ac, atom *av, atom *result)
{
    if (!x || object_class(x) != expr_getclass()) {
        error("invalid object for expr_eval");
        return 0;
    }
    for (long i = 0; i < EX_VARIABLES; i++) {
        ex_ex &slot = x->variables[i];
        if (i >= ac || !av) {
            slot.type = EX_II;
            slot.value.integer = 0;
            continue;
        }
        // Unlike the box's inlets, nothing is converted: an atom whose type differs from the
        // slot's leaves the earlier value standing. The codes from expr_new tell a caller which
        // type each position needs.
        const atom &a = av[i];
        if (a.type == A_SYM && slot.type == EX_SI)
            slot.value.sym = a.value.sym;
        else if (a.type == A_LONG && slot.type == EX_II)
            slot.value.integer = a.value.integer;
        else if (a.type == A_FLOAT && slot.type == EX_FI)
            slot.value.real = a.value.real;
    }
    if (!x->expression || !ex_eval(x, x->expression, &x->result))
        return 0;
    // The result is optional; without it the value remains only in x->result.
    if (result)
        extoa(x->result, result);
    return 1;
}

} // extern "C"
