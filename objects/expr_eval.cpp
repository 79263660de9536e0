// The expression evaluator: walks the prefix nodes against the record's
// variables; the operators for every pair of value kinds, table access
// and the function table.
#include "objects/expr_internal.h"

#include "kiv.h"
#include "objects/objects_internal.h"
#include "objects/table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace kiv::expr_lang {

using kiv::objects::to_long;
using kiv::objects::wrap_add;
using kiv::objects::wrap_mul;
using kiv::objects::wrap_sub;

namespace {

// ---------------------------------------------------------------- values

void set_int(ex_ex *r, atom_long v)
{
    // Kind and value member are set together here and in the two setters below, since as_long,
    // as_double and the operators choose the member to read by the kind alone.
    r->type = EX_INT;
    r->value.integer = v;
}
void set_float(ex_ex *r, double v)
{
    r->type = EX_FLT;
    r->value.real = v;
}
void set_sym(ex_ex *r, symbol *s)
{
    r->type = EX_SYM;
    r->value.sym = s;
}

// The three kinds an operator can compute with. eval_op checks both operands with this, so unary
// and binary may assume nothing else reaches them.
bool is_value(const ex_ex &v)
{
    return v.type == EX_INT || v.type == EX_FLT || v.type == EX_SYM;
}

// A value as an integer: a float truncated, a symbol by its identity.
atom_long as_long(const ex_ex &v)
{
    switch (v.type) {
    case EX_FLT:
        return to_long(v.value.real);
    case EX_SYM:
        return sym_identity(v.value.sym);
    default:
        return v.value.integer;
    }
}

double as_double(const ex_ex &v)
{
    // Integers and symbol identities pass through a 64-bit integer first, so magnitudes above 2^53
    // may be rounded when they become a double.
    return v.type == EX_FLT ? v.value.real : static_cast<double>(as_long(v));
}

// What a variable's slot holds, by the slot's kind.
atom_long slot_long(const ex_ex &slot)
{
    // The slot's own kind picks the member to read, not the kind the expression asks for. A slot
    // that is neither float nor symbol is read as an integer.
    switch (slot.type) {
    case EX_FI:
        return to_long(slot.value.real);
    case EX_SI:
        return sym_identity(slot.value.sym);
    default:
        return slot.value.integer;
    }
}
double slot_double(const ex_ex &slot)
{
    return slot.type == EX_FI ? slot.value.real : static_cast<double>(slot_long(slot));
}
symbol *slot_sym(const ex_ex &slot)
{
    // Null stands for "holds no symbol". eval_tab turns it into an error, while ex_eval passes it
    // on as a symbol value that is null.
    return slot.type == EX_SI ? slot.value.sym : nullptr;
}

// ---------------------------------------------------------------- tables

// A table's values, bounded by the memory its handle holds whatever size
// the table answers.
struct Table {
    const char *bytes = nullptr;
    long size = 0;

    // No bounds check: callers must keep 0 <= i < size. Both accessors copy with memcpy, so the
    // handle's bytes need not be aligned for, or typed as, an atom_long.
    atom_long at(long i) const
    {
        atom_long v;
        std::memcpy(&v, bytes + i * long(sizeof v), sizeof v);
        return v;
    }
    void put(long i, atom_long v) const
    {
        std::memcpy(const_cast<char *>(bytes) + i * long(sizeof v), &v, sizeof v);
    }
};

bool find_table(symbol *name, Table *t)
{
    kiv_handle h = nullptr;
    long size = 0;
    if (!name || table_get(name, &h, &size) != 0)
        return false;
    // Whole elements only: a handle of 20 bytes holds 2 values of 8 bytes. The clamp below then
    // cuts an answered size of 100 to 2 and a negative one to 0, and a null handle gives an empty
    // table, so bytes is not read when it is null.
    const long held = h && *h ? sysmem_handlesize(h) / long(sizeof(atom_long)) : 0;
    t->bytes = h ? *h : nullptr;
    t->size = std::clamp(size, 0L, held);
    return true;
}

// Reads one element: 0, or 1 after posting why (the evaluation fails).
long kiv_ex_tab(::expr *x, symbol *name, const ex_ex &index, ex_ex *r)
{
    Table t;
    if (!find_table(name, &t)) {
        set_int(r, 0);
        object_error(&x->ob, "no such table \"%s\"", name ? name->name : "");
        return 1;
    }
    // An empty table answers 0 for whatever index, even -1. Leaving here also protects the "%
    // t.size" below from dividing by zero.
    set_int(r, 0);
    if (t.size == 0)
        return 0;
    switch (index.type) {
    case EX_INT: {
        // Index -1 answers the table's own name as a symbol. From 0 up the index wraps round the
        // size: in a table of 4, index 6 reads element 2.
        const atom_long i = index.value.integer;
        if (i == -1)
            set_sym(r, name);
        else if (i >= 0)
            set_int(r, t.at(static_cast<long>(i % t.size)));
        // Another negative index addresses no element: 0.
        return 0;
    }
    case EX_FLT: {
        const double v = index.value.real;
        if (v < 0)
            return 0; // addresses no element
        const atom_long i = to_long(v);
        const long p = static_cast<long>(i % t.size);
        const atom_long e = t.at(p);
        // The last element has no successor to interpolate with, so its fraction is dropped. In a
        // table of 3, index 5.5 gives i = 5 and p = 2, and answers element 2 unchanged.
        if (p == t.size - 1) {
            set_int(r, e);
            return 0;
        }
        // The difference runs from the element to the next one, backwards:
        // t[1.5] of 0, 10, 20 is 5. Stored patchers compute with this.
        const auto diff = static_cast<float>(wrap_sub(e, t.at(p + 1)));
        // The fraction is taken against i, the index before wrapping. Using p would make it larger
        // than 1 as soon as the index passes the table's end.
        const double step = static_cast<double>(diff) * (v - static_cast<double>(i));
        set_int(r, wrap_add(e, to_long(step)));
        return 0;
    }
    default:
        object_error(&x->ob, "bad argument for table \"%s\"", name->name);
        return 1;
    }
}

// Always returns null, so a caller can post and fail in one return statement. The number tells a
// missing first operand, index or argument (1) from a missing right operand (2).
ex_ex *not_enough(::expr *x, int which)
{
    object_error(&x->ob, which == 1 ? "ex_eval: not enough nodes 1\n"
                                    : "ex_eval: not enough nodes 2\n");
    return nullptr;
}

ex_ex *eval_tab(::expr *x, ex_ex *e, ex_ex *r)
{
    // The table comes from the node itself (EX_TBL) or from the symbol now in a variable (EX_SI).
    // A variable number out of range and a variable without a symbol both leave the name null and
    // share one message.
    symbol *name = nullptr;
    if (e->type == EX_TBL) {
        name = e->value.sym;
    } else if (e->type == EX_SI) {
        const atom_long n = e->value.integer;
        if (n >= 0 && n < EX_VARIABLES)
            name = slot_sym(x->variables[n]);
        if (!name) {
            object_error(&x->ob, "no string for inlet %ld", static_cast<long>(n));
            return nullptr;
        }
    } else {
        object_error(&x->ob, "eval_tbl: bad type %ld", static_cast<long>(e->type));
        return nullptr;
    }
    ex_ex *p = e + 1;
    if (p->type == EX_END)
        return not_enough(x, 1);
    ex_ex index{};
    // The index is evaluated before the table is looked up in kiv_ex_tab, so a store inside the
    // index expression has already happened when the element is read.
    p = ex_eval(x, p, &index);
    if (!p || kiv_ex_tab(x, name, index, r))
        return nullptr;
    return p;
}

// ---------------------------------------------------------------- functions

// The arguments are evaluated into this frame, not ex_eval's, so that the
// recursion of plain operators stays small.
__attribute__((noinline)) ex_ex *eval_func(::expr *x, ex_ex *e, ex_ex *r)
{
    const ex_func *f = e->value.func;
    // The argument count is checked before use because args has exactly kFuncArgsMax places and
    // the loop below fills it without further checks.
    if (!f || f->argc > kFuncArgsMax || f->argc < 0) {
        object_error(&x->ob, "eval_func: asking too many arguments");
        return nullptr;
    }
    ex_ex args[kFuncArgsMax] = {};
    ex_ex *p = e + 1;
    for (long i = 0; i < f->argc; i++) {
        if (p->type == EX_END)
            return not_enough(x, 1);
        // Each call returns the node after the argument just read, which is where the next
        // argument starts. The nodes hold no argument count or separators; argc from the function
        // table decides when to stop.
        p = ex_eval(x, p, &args[i]);
        if (!p)
            return nullptr;
    }
    // The result is preset, so a routine that writes nothing still yields the integer 0. Routines
    // return no status: one that posts an error does not stop the evaluation, unlike a failed
    // table read.
    set_int(r, 0);
    f->fn(x, f->argc, args, r);
    return p;
}

// ---------------------------------------------------------------- operators

void divide_by_zero(::expr *x)
{
    object_error(&x->ob, "divide by zero detected");
}

// Integer division that never traps: the divisor is never 0 here, and by
// -1 the quotient is the wrapping negation.
atom_long int_div(atom_long l, atom_long r)
{
    return r == -1 ? wrap_sub(0, l) : l / r;
}
atom_long int_mod(atom_long l, atom_long r)
{
    // Any integer is divisible by -1, so the remainder is known without dividing. Computing it for
    // the smallest integer would overflow in the division.
    return r == -1 ? 0 : l % r;
}

// Keeps a shift count within 0 to 63, as C++ leaves other counts undefined for 64-bit values. A
// count of 65 shifts by 1, and a count of -1 shifts by 63.
constexpr atom_long kShiftMask = 63;

void unary(long op, const ex_ex &v, ex_ex *r)
{
    switch (op) {
    case OP_NEG:
        if (v.type == EX_FLT)
            set_float(r, -v.value.real);
        else
            set_int(r, wrap_sub(0, as_long(v)));
        break;
    case OP_NOT:
        set_int(r, ~as_long(v));
        break;
    default: // OP_LNOT: a float is compared with 0.0 as it is
        // Nothing is truncated first: !0.5 is 0, where truncating would have made it 1. The result
        // is an integer for a float operand too.
        set_int(r, v.type == EX_FLT ? v.value.real == 0.0 : as_long(v) == 0);
        break;
    }
}

template <class Cmp>
void compare(const ex_ex &l, const ex_ex &r, ex_ex *out, Cmp cmp)
{
    // The result takes the kind of the comparison: 1 < 2 gives the integer 1, 1 < 2.0 gives the
    // float 1.0. Symbols compare by identity, so equality means the same symbol and the order says
    // nothing about spelling.
    if (l.type == EX_FLT || r.type == EX_FLT)
        set_float(out, cmp(as_double(l), as_double(r)) ? 1.0 : 0.0);
    else
        set_int(out, cmp(as_long(l), as_long(r)) ? 1 : 0);
}

// Arithmetic and comparisons switch to doubles when either operand is a float. "%", the bit
// operators, shifts and logical operators always work on integers, so floats are truncated first:
// 7.9 % 3 is 1 and 0.5 && 1 is 0.
void binary(::expr *x, long op, const ex_ex &l, const ex_ex &rv, ex_ex *out)
{
    const bool floats = l.type == EX_FLT || rv.type == EX_FLT;
    switch (op) {
    case OP_ADD:
        floats ? set_float(out, as_double(l) + as_double(rv))
               : set_int(out, wrap_add(as_long(l), as_long(rv)));
        break;
    case OP_SUB:
        floats ? set_float(out, as_double(l) - as_double(rv))
               : set_int(out, wrap_sub(as_long(l), as_long(rv)));
        break;
    case OP_MUL:
        floats ? set_float(out, as_double(l) * as_double(rv))
               : set_int(out, wrap_mul(as_long(l), as_long(rv)));
        break;
    case OP_DIV:
        if (floats) {
            double d = as_double(rv);
            // A zero divisor is replaced by 1, so the result is the left operand: 5.0 / 0 is 5.0.
            // The message is posted only when the left operand is not a float.
            if (d == 0.0) {
                if (l.type != EX_FLT)
                    divide_by_zero(x);
                d = 1.0;
            }
            set_float(out, as_double(l) / d);
        } else {
            atom_long d = as_long(rv);
            // The same replacement for integers: 7 / 0 posts and gives 7, and evaluation goes on.
            // It also keeps int_div's rule that the divisor is never 0.
            if (d == 0) {
                divide_by_zero(x);
                d = 1;
            }
            set_int(out, int_div(as_long(l), d));
        }
        break;
    case OP_MOD: {
        atom_long d = as_long(rv);
        if (d == 0) {
            divide_by_zero(x);
            // Modulo 1 leaves 0, so x % 0 gives 0 after the message.
            d = 1;
        }
        set_int(out, int_mod(as_long(l), d));
        break;
    }
    case OP_LT:
        compare(l, rv, out, [](auto a, auto b) { return a < b; });
        break;
    case OP_LE:
        compare(l, rv, out, [](auto a, auto b) { return a <= b; });
        break;
    case OP_GT:
        compare(l, rv, out, [](auto a, auto b) { return a > b; });
        break;
    case OP_GE:
        compare(l, rv, out, [](auto a, auto b) { return a >= b; });
        break;
    case OP_EQ:
        compare(l, rv, out, [](auto a, auto b) { return a == b; });
        break;
    case OP_NE:
        // Written as the negation of "==", so a NaN operand is unequal to everything, itself
        // included.
        compare(l, rv, out, [](auto a, auto b) { return !(a == b); });
        break;
    case OP_BAND:
        set_int(out, as_long(l) & as_long(rv));
        break;
    case OP_XOR:
        set_int(out, as_long(l) ^ as_long(rv));
        break;
    case OP_BOR:
        set_int(out, as_long(l) | as_long(rv));
        break;
    case OP_SL:
        // The shift is done unsigned, so bits pushed past the top, or into the sign, are simply
        // dropped or kept as a bit pattern without signed overflow.
        set_int(out, static_cast<atom_long>(static_cast<uint64_t>(as_long(l))
                                            << (as_long(rv) & kShiftMask)));
        break;
    case OP_SR:
        // The left value is signed, so the sign is kept: -8 >> 1 is -4.
        set_int(out, as_long(l) >> (as_long(rv) & kShiftMask));
        break;
    case OP_LAND:
        set_int(out, as_long(l) != 0 && as_long(rv) != 0);
        break;
    // OP_LOR is the one number left for this branch: evaluable admits OP_LOR to OP_LNOT, and
    // eval_op has sent the three unary operators elsewhere. A new binary operator needs its own
    // case, or it would act as "||".
    default: // OP_LOR
        set_int(out, as_long(l) != 0 || as_long(rv) != 0);
        break;
    }
}

bool evaluable(long op)
{
    // Depends on the order of the Op enum: ";" and "," lie below this range, the brackets above
    // it. Operators added to the enum must keep that layout.
    return op >= OP_LOR && op <= OP_LNOT;
}

ex_ex *eval_op(::expr *x, ex_ex *e, ex_ex *r)
{
    // Only the low 16 bits name the operator; the precedence above them mattered to the order of
    // the nodes and is ignored here. A value of p * 65536 + 17 is OP_ADD for any p.
    const long op = op_number(*e);
    if (!evaluable(op)) {
        // The code is handed over pointer-sized, so that "%p" reads what
        // it is given.
        object_error(&x->ob, "ex_print: bad op 0x%p",
                     reinterpret_cast<void *>(static_cast<uintptr_t>(e->value.integer)));
        return nullptr;
    }
    ex_ex *p = e + 1;
    if (p->type == EX_END)
        return not_enough(x, 1);
    ex_ex left{};
    p = ex_eval(x, p, &left);
    if (!p)
        return nullptr;
    if (!is_value(left)) {
        object_error(&x->ob, "ex_eval(%d): bad left type %ld", static_cast<int>(op),
                     static_cast<long>(left.type));
        return nullptr;
    }
    // A unary operator ends here, with p already at the node after its single operand. For a
    // binary one that same node starts the right operand.
    if (op_unary(op)) {
        unary(op, left, r);
        return p;
    }
    // Both operands always: "&&" and "||" do not skip the right one, so a
    // store or random there always takes place.
    if (p->type == EX_END)
        return not_enough(x, 2);
    ex_ex right{};
    p = ex_eval(x, p, &right);
    if (!p)
        return nullptr;
    if (!is_value(right)) {
        object_error(&x->ob, "ex_eval(%d): bad right type %ld", static_cast<int>(op),
                     static_cast<long>(right.type));
        return nullptr;
    }
    // Both operands sit in locals and r is written only now, so a failure in either operand leaves
    // the caller's result untouched by this operator.
    binary(x, op, left, right, r);
    return p;
}

} // namespace

// Recursive walk in which the returned pointer is the only record of where a subtree ends. For 3 +
// 4 * 2, stored as + 3 * 4 2, "+" reads 3 and gets back the node "*"; that consumes 4 and 2 and
// gives 8, so the sum is 11. Once null is returned, every level above returns null as well, and r
// must not be used.
ex_ex *ex_eval(::expr *x, ex_ex *e, ex_ex *r)
{
    // The one failure without a message here, as there may be no box to post it for.
    if (!x || !e)
        return nullptr;
    switch (e->type) {
    case EX_INT:
    case EX_FLT:
    case EX_SYM:
        *r = *e;
        return e + 1;
    case EX_II:
    case EX_FI:
    case EX_VSYM: {
        // The variable number comes from the node and is checked before it indexes the box's
        // variables, since the array access below does no checking.
        const atom_long n = e->value.integer;
        if (n < 0 || n >= EX_VARIABLES) {
            object_error(&x->ob, "ex_eval: inlet number not set\n");
            return nullptr;
        }
        const ex_ex &slot = x->variables[n];
        // The node's kind fixes the kind of the result and the slot is converted to it: an EX_II
        // node over a slot holding 2.7 gives the integer 2, and an EX_FI node over a slot holding
        // 2 gives 2.0.
        if (e->type == EX_II)
            set_int(r, slot_long(slot));
        else if (e->type == EX_FI)
            set_float(r, slot_double(slot));
        else
            set_sym(r, slot_sym(slot));
        return e + 1;
    }
    case EX_TBL:
    case EX_SI:
        return eval_tab(x, e, r);
    case EX_FUNC:
        return eval_func(x, e, r);
    case EX_OP:
        return eval_op(x, e, r);
    default:
        object_error(&x->ob, "ex_eval: unexpected type %d", static_cast<int>(e->type));
        return nullptr;
    }
}

void run_err(::expr *x, const char *fmt, ...)
{
    // Longer text is cut to 255 characters and a NUL by vsnprintf. The finished text is then
    // posted through "%s", so a percent sign in it is not taken as another format. x may be null.
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    object_error(x ? &x->ob : nullptr, "%s", text);
}

// ---------------------------------------------------------------- the function table

namespace {

// Math functions of doubles.
template <double (*F)(double)>
void fn_math1(::expr *, long, ex_ex *a, ex_ex *r)
{
    // The result is a float even for an integer argument, so sqrt(4) is 2.0. Arguments outside the
    // function's domain are not refused: sqrt(-1) puts a NaN in the result.
    set_float(r, F(as_double(a[0])));
}

template <bool Min>
void fn_minmax(::expr *, long, ex_ex *a, ex_ex *r)
{
    // Neither smaller (a tie, a NaN): the second argument.
    bool first;
    // Two non-floats are compared as integers, since large values could look equal as doubles. The
    // winner is copied with its own kind: min(1, 2.5) is the integer 1, and max(2, 2.0) is a tie
    // that gives the float 2.0.
    if (a[0].type != EX_FLT && a[1].type != EX_FLT)
        first = Min ? as_long(a[0]) < as_long(a[1]) : as_long(a[0]) > as_long(a[1]);
    else
        first = Min ? as_double(a[0]) < as_double(a[1]) : as_double(a[0]) > as_double(a[1]);
    *r = first ? a[0] : a[1];
}

void fn_int(::expr *, long, ex_ex *a, ex_ex *r)
{
    set_int(r, as_long(a[0]));
}

void fn_float(::expr *, long, ex_ex *a, ex_ex *r)
{
    set_float(r, as_double(a[0]));
}

void fn_pow(::expr *, long, ex_ex *a, ex_ex *r)
{
    const double v = std::pow(as_double(a[0]), as_double(a[1]));
    // Without a float argument the result becomes an integer again and loses its fraction: pow(2,
    // -1) is 0, while pow(2., -1) is 0.5.
    if (a[0].type != EX_FLT && a[1].type != EX_FLT)
        set_int(r, to_long(v));
    else
        set_float(r, v);
}

// A plain function of one double, which can be a template argument of fn_math1. Both "ln" and
// "log" in the table use it, so "log" is the natural logarithm.
double ln(double v)
{
    return std::log(v);
}
double log10_(double v)
{
    return std::log10(v);
}

void fn_atan2(::expr *, long, ex_ex *a, ex_ex *r)
{
    set_float(r, std::atan2(as_double(a[0]), as_double(a[1])));
}

// Once the product has 64 factors of two it is 0 for good (by 66), so the
// loop ends for any argument. fact(0) is 0, as stored patchers expect; a
// negative argument gives 0 too.
void fn_fact(::expr *, long, ex_ex *a, ex_ex *r)
{
    // A float argument is truncated, so fact(3.9) is 6. The exact result fits 64 bits up to
    // fact(20); beyond that the product wraps.
    const atom_long n = as_long(a[0]);
    atom_long product = n > 0 ? 1 : 0;
    for (atom_long k = 2; k <= n && product != 0; k++)
        product = wrap_mul(product, k);
    set_int(r, product);
}

// The bounds are reduced to 16 bits and the draw to 15, as stored
// patchers expect: random(0, 100000) lies from -31072 to 0.
void fn_random(::expr *, long, ex_ex *a, ex_ex *r)
{
    const auto lo = static_cast<int16_t>(as_long(a[0]));
    const auto hi = static_cast<int16_t>(as_long(a[1]));
    constexpr int32_t kDrawMask = 0x7fff;
    constexpr int kDrawBits = 15;
    // The draw lies in 0 to 32767, so with lo < hi the upper bound is never reached: for random(0,
    // 10) the largest draw gives 327670 >> 15 = 9. With the bounds swapped, draw 0 gives 10 and
    // the largest gives 10 - 10 = 0, so both ends occur.
    const int64_t draw = rerand() & kDrawMask;
    // An arithmetic shift floors the negative products too.
    set_int(r, lo + ((draw * (int64_t(hi) - lo)) >> kDrawBits));
}

void fn_abs(::expr *, long, ex_ex *a, ex_ex *r)
{
    switch (a[0].type) {
    case EX_FLT:
        // -0.0 and NaN stay as they are.
        set_float(r, a[0].value.real < 0 ? -a[0].value.real : a[0].value.real);
        break;
    case EX_INT:
        // Negation wraps, so the smallest integer, which has no positive counterpart, comes back
        // unchanged and negative.
        set_int(r, a[0].value.integer < 0 ? wrap_sub(0, a[0].value.integer) : a[0].value.integer);
        break;
    default:
        set_int(r, 0); // a symbol has no magnitude
        break;
    }
}

// The table a function argument names; false after "<fn>: need a table
// name" when it is not a symbol, and false silently when there is no
// such table.
bool named_table(::expr *x, const ex_ex &arg, const char *fn, Table *t)
{
    if (arg.type != EX_SYM) {
        run_err(x, "%s: need a table name", fn);
        return false;
    }
    return find_table(arg.value.sym, t);
}

// Sums [from, to) with 64-bit counters, wrapping.
atom_long sum_range(const Table &t, long from, long to)
{
    // There is no check on the range: from must be at least 0 and to at most t.size, as
    // clamp_range ensures. When from >= to the sum is 0.
    atom_long sum = 0;
    for (long i = from; i < to; i++)
        sum = wrap_add(sum, t.at(i));
    return sum;
}

void fn_size(::expr *x, long, ex_ex *a, ex_ex *r)
{
    Table t;
    // Counts elements, not bytes. A missing table gives 0 just as an empty one does.
    set_int(r, named_table(x, a[0], "size", &t) ? t.size : 0);
}

void fn_sum(::expr *x, long, ex_ex *a, ex_ex *r)
{
    Table t;
    set_int(r, named_table(x, a[0], "sum", &t) ? sum_range(t, 0, t.size) : 0);
}

void fn_avg(::expr *x, long, ex_ex *a, ex_ex *r)
{
    Table t;
    if (!named_table(x, a[0], "avg", &t) || t.size == 0) {
        set_int(r, 0);
        return;
    }
    // Integer division truncates toward zero: a table of 1, 2, 2 averages 5 / 3 = 1. The size test
    // above keeps the divisor from being 0.
    set_int(r, sum_range(t, 0, t.size) / t.size);
}

bool int_bounds(::expr *x, const ex_ex *a, const char *fn)
{
    // Only floats are refused. A symbol passes and would count by its identity.
    if (a[1].type == EX_FLT || a[2].type == EX_FLT) {
        run_err(x, "%s: boundries have to be int values", fn);
        return false;
    }
    return true;
}

// The range [a, b) of a table: a negative a counts as 0; b of -1 or
// beyond the size is the size.
void clamp_range(const Table &t, atom_long a, atom_long b, long *from, long *to)
{
    *from = static_cast<long>(std::clamp<atom_long>(a, 0, t.size));
    *to = b == -1 || b > t.size ? t.size : static_cast<long>(std::max<atom_long>(b, 0));
}

void fn_Sum(::expr *x, long, ex_ex *a, ex_ex *r)
{
    set_int(r, 0);
    Table t;
    if (!int_bounds(x, a, "Sum") || !named_table(x, a[0], "Sum", &t))
        return;
    long from, to;
    // Sum(t, 2, 5) adds elements 2, 3 and 4. A start at or beyond the end leaves nothing to add
    // and gives 0.
    clamp_range(t, as_long(a[1]), as_long(a[2]), &from, &to);
    set_int(r, sum_range(t, from, to));
}

// Divided by the width asked for, not the part of it inside the table.
void fn_Avg(::expr *x, long, ex_ex *a, ex_ex *r)
{
    set_int(r, 0);
    Table t;
    if (!int_bounds(x, a, "Avg") || !named_table(x, a[0], "Avg", &t))
        return;
    const atom_long lo = as_long(a[1]), hi = as_long(a[2]);
    // Ensures a positive width for the division below. An end of -1 therefore gives 0 for any
    // start from -1 up, where Sum would run to the table's end.
    if (hi <= lo)
        return;
    long from, to;
    clamp_range(t, lo, hi, &from, &to);
    // The distance between two 64-bit bounds may not fit 64 bits, hence the wider type. For a
    // table of four 8s, Avg(t, 2, 6) sums elements 2 and 3 to 16 and divides by 4, giving 4.
    const auto width = static_cast<__int128>(hi) - lo;
    set_int(r, static_cast<atom_long>(static_cast<__int128>(sum_range(t, from, to)) / width));
}

void fn_store(::expr *x, long, ex_ex *a, ex_ex *r)
{
    set_int(r, 0);
    if (a[1].type == EX_FLT || a[2].type == EX_FLT) {
        run_err(x, "store: arguments have to be integer");
        return;
    }
    if (a[0].type != EX_SYM) {
        run_err(x, "store: need a table name");
        return;
    }
    const atom_long value = as_long(a[2]);
    Table t;
    if (find_table(a[0].value.sym, &t)) {
        // Nothing to write into an empty table.
        if (t.size > 0) {
            // Writing treats indexes differently from reading: any negative index writes element
            // 0, -1 included. From 0 up it wraps, so index 5 in a table of 4 writes element 1.
            const atom_long at = as_long(a[1]);
            t.put(at < 0 ? 0 : static_cast<long>(at % t.size), value);
        }
        table_dirty(a[0].value.sym);
    }
    // The value is the result even when no such table exists, which is not reported, so a store
    // can be used inside a larger expression.
    set_int(r, value);
}

void fn_checksum(::expr *x, long, ex_ex *a, ex_ex *r)
{
    set_int(r, 0);
    // The receiver is whatever object is bound to this symbol at the time of the call; it is
    // looked up on each call and not kept.
    auto *formatter = static_cast<object *>(gensym("__sxformat__")->thing);
    if (!formatter) {
        run_err(x, "checksum: no current object");
        return;
    }
    // Starts at 0, so a method that writes nothing gives 0. The result is always within 0 to 255.
    unsigned char byte = 0;
    auto arg = [](const ex_ex &v) { return reinterpret_cast<void *>(as_long(v)); };
    object_method(formatter, gensym("checksum"), arg(a[0]), arg(a[1]), arg(a[2]), &byte);
    set_int(r, byte);
}

void fn_bitfill(::expr *, long, ex_ex *a, ex_ex *r)
{
    constexpr atom_long kFilled = 127;
    // Only the lowest bit counts: bitfill(3) is 127 and bitfill(2) is 0.
    set_int(r, (as_long(a[0]) & 1) ? kFilled : 0);
}

} // namespace

// Each count must match what its routine reads, because the routines index their arguments without
// looking at argc, and it may not exceed kFuncArgsMax or eval_func refuses the call. The nameless
// last entry stops find_func's search.
const ex_func g_ex_funcs[] = {
    {"min", fn_minmax<true>, 2},
    {"max", fn_minmax<false>, 2},
    {"int", fn_int, 1},
    {"float", fn_float, 1},
    {"pow", fn_pow, 2},
    {"sqrt", fn_math1<std::sqrt>, 1},
    {"exp", fn_math1<std::exp>, 1},
    {"log10", fn_math1<log10_>, 1},
    {"ln", fn_math1<ln>, 1},
    {"log", fn_math1<ln>, 1},
    {"sin", fn_math1<std::sin>, 1},
    {"cos", fn_math1<std::cos>, 1},
    {"tan", fn_math1<std::tan>, 1},
    {"asin", fn_math1<std::asin>, 1},
    {"acos", fn_math1<std::acos>, 1},
    {"atan", fn_math1<std::atan>, 1},
    {"atan2", fn_atan2, 2},
    {"sinh", fn_math1<std::sinh>, 1},
    {"cosh", fn_math1<std::cosh>, 1},
    {"tanh", fn_math1<std::tanh>, 1},
    {"fact", fn_fact, 1},
    {"random", fn_random, 2},
    {"abs", fn_abs, 1},
    {"size", fn_size, 1},
    {"sum", fn_sum, 1},
    {"Sum", fn_Sum, 3},
    {"avg", fn_avg, 1},
    {"Avg", fn_Avg, 3},
    {"store", fn_store, 3},
    {"checksum", fn_checksum, 3},
    {"bitfill", fn_bitfill, 1},
    {nullptr, nullptr, 0},
};

const ex_func *find_func(const char *name)
{
    if (!name)
        return nullptr;
    // Upper and lower case differ, which keeps "sum" (whole table) and "Sum" (a range) apart. The
    // entry returned is part of a constant table, so it stays valid and must not be freed.
    for (const ex_func *f = g_ex_funcs; f->name; f++)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

} // namespace kiv::expr_lang
