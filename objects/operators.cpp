// The operator boxes: one record layout per number type, one constructor
// routine, and a small handler per operation.
#include "objects/operators.h"

#include "files/nametab.h"
#include "kernel/method_cast.h"
#include "kernel/object_internal.h"
#include "objects/objects_internal.h"

#include <cmath>

using kiv::as_method;
using namespace kiv::objects;

namespace {

using int_op = atom_long (*)(atom_long, atom_long);
using float_op = double (*)(double, double);
using compare_op = bool (*)(double, double);

// ---- the operations --------------------------------------------------------

atom_long op_plus(atom_long l, atom_long r)
{
    return wrap_add(l, r);
}
atom_long op_minus(atom_long l, atom_long r)
{
    return wrap_sub(l, r);
}
atom_long op_times(atom_long l, atom_long r)
{
    return wrap_mul(l, r);
}

// The divisor is never 0 (stored as 1); by -1 the quotient is the negation,
// which for the most negative integer wraps to itself instead of trapping.
atom_long op_div(atom_long l, atom_long r)
{
    if (r == -1)
        return wrap_sub(0, l);
    return r ? l / r : l;
}

// By -1 every remainder is 0; the division itself would trap for the most
// negative integer.
atom_long op_mod(atom_long l, atom_long r)
{
    if (r == -1 || r == 0)
        return 0;
    return l % r;
}

// Shift counts are the low six bits of the right operand.
constexpr atom_long kShiftMask = 63;
atom_long op_shr(atom_long l, atom_long r)
{
    return l >> (r & kShiftMask);
}
atom_long op_shl(atom_long l, atom_long r)
{
    return static_cast<atom_long>(static_cast<uint64_t>(l) << (r & kShiftMask));
}

atom_long op_gt(atom_long l, atom_long r)
{
    return l > r;
}
atom_long op_ge(atom_long l, atom_long r)
{
    return l >= r;
}
atom_long op_lt(atom_long l, atom_long r)
{
    return l < r;
}
atom_long op_le(atom_long l, atom_long r)
{
    return l <= r;
}
atom_long op_eq(atom_long l, atom_long r)
{
    return l == r;
}
atom_long op_ne(atom_long l, atom_long r)
{
    return l != r;
}
atom_long op_land(atom_long l, atom_long r)
{
    return l != 0 && r != 0;
}
atom_long op_band(atom_long l, atom_long r)
{
    return l & r;
}
atom_long op_lor(atom_long l, atom_long r)
{
    return l != 0 || r != 0;
}
atom_long op_bor(atom_long l, atom_long r)
{
    return l | r;
}

double fop_plus(double l, double r)
{
    return l + r;
}
double fop_minus(double l, double r)
{
    return l - r;
}
double fop_times(double l, double r)
{
    return l * r;
}
// The right operand already holds the reciprocal of the divisor.
double fop_div(double l, double r)
{
    return l * r;
}
double fop_mod(double l, double r)
{
    return std::fmod(l, r);
}

// Every comparison with a NaN is false, so != answers 1 there.
bool fcmp_gt(double l, double r)
{
    return l > r;
}
bool fcmp_ge(double l, double r)
{
    return l >= r;
}
bool fcmp_lt(double l, double r)
{
    return l < r;
}
bool fcmp_le(double l, double r)
{
    return l <= r;
}
bool fcmp_eq(double l, double r)
{
    return l == r;
}
bool fcmp_ne(double l, double r)
{
    return !(l == r);
}

// ---- handlers ----------------------------------------------------------------

template <int_op Op>
void int_bang(binop_int *x)
{
    outlet_int(x->ob.outlets, Op(x->left, x->right));
}

template <int_op Op>
void int_int(binop_int *x, atom_long v)
{
    x->left = v;
    int_bang<Op>(x);
}

template <int_op Op>
void int_float(binop_int *x, double v)
{
    int_int<Op>(x, to_long(v));
}

void int_set(binop_int *x, atom_long v)
{
    x->left = v;
}
void int_in1(binop_int *x, atom_long v)
{
    x->right = v;
}
// The divisor of / and % is never 0.
void int_in1_nonzero(binop_int *x, atom_long v)
{
    x->right = v ? v : 1;
}

template <float_op Op>
void float_bang(binop_float *x)
{
    outlet_float(x->ob.outlets, Op(x->left, x->right));
}

template <compare_op Op>
void compare_bang(binop_float *x)
{
    outlet_int(x->ob.outlets, Op(x->left, x->right) ? 1 : 0);
}

template <void (*Bang)(binop_float *)>
void float_float(binop_float *x, double v)
{
    x->left = v;
    Bang(x);
}

template <void (*Bang)(binop_float *)>
void float_int(binop_float *x, atom_long v)
{
    float_float<Bang>(x, static_cast<double>(v));
}

void float_set(binop_float *x, double v)
{
    x->left = v;
}
void float_ft1(binop_float *x, double v)
{
    x->right = v;
}
// IEEE: a divisor of 0 gives an infinite reciprocal (and 0 × inf is NaN).
void float_ft1_reciprocal(binop_float *x, double v)
{
    x->right = 1.0 / v;
}

void binop_assist(object *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet) {
        if (index == 0)
            assist_text(dst, "Set Left Operand, Trigger the Calculation");
        else if (index == 1)
            assist_text(dst, "Set Right Operand");
        else
            assist_text(dst, "%s", "");
        return;
    }
    char name[256];
    if (binop_opname(x, name) == 0)
        assist_text(dst, "Result = Left %s Right", name);
    else
        assist_text(dst, "Result");
}

// ---- classes and constructors ----------------------------------------------

enum Op {
    kPlus,
    kMinus,
    kTimes,
    kDiv,
    kGt,
    kGe,
    kLt,
    kLe,
    kEq,
    kNe,
    kLand,
    kBand,
    kLor,
    kBor,
    kMod,
    kShr,
    kShl,
    kOpCount
};

kivclass *s_int_class[kOpCount];
kivclass *s_float_class[kOpCount]; // null: integer only

// Whether the float class's outlet is "float" (arithmetic) or "int"
// (comparisons).
bool float_outlet(int op)
{
    return op == kPlus || op == kMinus || op == kTimes || op == kDiv || op == kMod;
}

void *binop_new(int op, long ac, atom *av)
{
    atom zero;
    atom_setlong(&zero, 0);
    const atom *arg = ac > 0 && av ? av : &zero;
    if (arg->type == A_FLOAT) {
        if (!s_float_class[op]) {
            object_error(box_being_made(), "int only");
            return nullptr;
        }
        auto *x = reinterpret_cast<binop_float *>(object_alloc(s_float_class[op]));
        if (!x)
            return nullptr;
        x->left = 0.0;
        x->right = arg->value.real;
        outlet_new(x, float_outlet(op) ? "float" : "int");
        floatin(x, 1);
        if (op == kDiv)
            x->right = 1.0 / x->right;
        return x;
    }
    auto *x = reinterpret_cast<binop_int *>(object_alloc(s_int_class[op]));
    if (!x)
        return nullptr;
    x->left = 0;
    x->right = arg->type == A_LONG ? arg->value.integer : 0;
    outlet_new(x, "int");
    intin(x, 1);
    if ((op == kDiv || op == kMod) && x->right == 0)
        x->right = 1;
    return x;
}

template <int O>
void *binop_ctor(symbol *, long ac, atom *av)
{
    return binop_new(O, ac, av);
}

void add_common(kivclass *c, const char *word, const char *name, bool box)
{
    class_addmethod(c, as_method(binop_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(binop_opname), "opname", A_CANT, 0);
    c->filename = gensym(word);
    // The float class's registration under the integer class's name is
    // refused as a duplicate; it is reached only through the constructor.
    class_register(gensym("box"), c);
    // In a patcher an operator's store would hold only its patcher and box.
    kiv::obex_store_on_demand(c, false);
    if (box)
        nametab_add(gensym(name), gensym(word), gensym(word));
}

struct IntEntry {
    const char *name;
    const char *word;
    method mnew, mint, mbang, mfloat;
};

struct FloatEntry {
    int op;
    method mint, mbang, mfloat;
};

template <int O, int_op F>
IntEntry int_entry(const char *name, const char *word)
{
    return {name,
            word,
            as_method(binop_ctor<O>),
            as_method(int_int<F>),
            as_method(int_bang<F>),
            as_method(int_float<F>)};
}

template <int O, void (*Bang)(binop_float *)>
FloatEntry float_entry()
{
    return {O, as_method(float_int<Bang>), as_method(Bang), as_method(float_float<Bang>)};
}

} // namespace

extern "C" {

long binop_opname(object *x, char *buf)
{
    // The name is the first word of the box's text. The box record that
    // holds the text is not part of the build yet: without a box (and until
    // the box answers its text) there is no name to give.
    object *box = nullptr;
    if (!x || !buf || object_obex_lookup(x, gensym("#B"), &box) != 0 || !box)
        return -1;
    return -1;
}

void obj2_init(void)
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;

    const IntEntry ints[kOpCount] = {
        int_entry<kPlus, op_plus>("+", "plus"),     int_entry<kMinus, op_minus>("-", "minus"),
        int_entry<kTimes, op_times>("*", "times"),  int_entry<kDiv, op_div>("/", "div"),
        int_entry<kGt, op_gt>(">", "greaterthan"),  int_entry<kGe, op_ge>(">=", "greaterthaneq"),
        int_entry<kLt, op_lt>("<", "lessthan"),     int_entry<kLe, op_le>("<=", "lessthaneq"),
        int_entry<kEq, op_eq>("==", "equals"),      int_entry<kNe, op_ne>("!=", "notequals"),
        int_entry<kLand, op_land>("&&", "logand"),  int_entry<kBand, op_band>("&", "bitand"),
        int_entry<kLor, op_lor>("||", "logor"),     int_entry<kBor, op_bor>("|", "bitor"),
        int_entry<kMod, op_mod>("%", "modulo"),     int_entry<kShr, op_shr>(">>", "shiftright"),
        int_entry<kShl, op_shl>("<<", "shiftleft"),
    };
    for (int i = 0; i < kOpCount; i++) {
        const IntEntry &e = ints[i];
        kivclass *c = class_new(e.name, e.mnew, nullptr, sizeof(binop_int), nullptr, A_GIMME, 0);
        if (!c)
            continue;
        class_addmethod(c, e.mint, "int", A_LONG, 0);
        class_addmethod(c, e.mfloat, "float", A_FLOAT, 0);
        class_addmethod(c, e.mbang, "bang", 0);
        class_addmethod(c, as_method(int_set), "set", A_LONG, 0);
        bool guarded = i == kDiv || i == kMod;
        class_addmethod(c, as_method(guarded ? int_in1_nonzero : int_in1), "in1", A_LONG, 0);
        s_int_class[i] = c;
        add_common(c, e.word, e.name, true);
    }

    const FloatEntry floats[] = {
        float_entry<kPlus, float_bang<fop_plus>>(),   float_entry<kMinus, float_bang<fop_minus>>(),
        float_entry<kTimes, float_bang<fop_times>>(), float_entry<kDiv, float_bang<fop_div>>(),
        float_entry<kGt, compare_bang<fcmp_gt>>(),    float_entry<kGe, compare_bang<fcmp_ge>>(),
        float_entry<kLt, compare_bang<fcmp_lt>>(),    float_entry<kLe, compare_bang<fcmp_le>>(),
        float_entry<kEq, compare_bang<fcmp_eq>>(),    float_entry<kNe, compare_bang<fcmp_ne>>(),
        float_entry<kMod, float_bang<fop_mod>>(),
    };
    for (const FloatEntry &e : floats) {
        const IntEntry &named = ints[e.op];
        kivclass *c =
            class_new(named.name, named.mnew, nullptr, sizeof(binop_float), nullptr, A_GIMME, 0);
        if (!c)
            continue;
        class_addmethod(c, e.mint, "int", A_LONG, 0);
        class_addmethod(c, e.mfloat, "float", A_FLOAT, 0);
        class_addmethod(c, e.mbang, "bang", 0);
        class_addmethod(c, as_method(float_set), "set", A_FLOAT, 0);
        class_addmethod(c, as_method(e.op == kDiv ? float_ft1_reciprocal : float_ft1), "ft1",
                        A_FLOAT, 0);
        s_float_class[e.op] = c;
        add_common(c, named.word, named.name, false);
    }
}

} // extern "C"
