// What the expression compiler, the evaluator and the two boxes share.
#pragma once

#include "kernel/class.h"
#include "kernel/post.h"
#include "objects/expr.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>

// A routine of the function table: the evaluated arguments in, the result
// out. Bad arguments post through run_err and give the integer 0.
using ex_routine = void (*)(expr *x, long argc, ex_ex *argv, ex_ex *result);

struct ex_func {
    const char *name;
    ex_routine fn;
    long argc;
};

namespace kiv::expr_lang {

// Operator numbers; a node's value is precedence * 65536 + number.
enum Op : long {
    OP_SEMI = 1,
    OP_COMMA = 2,
    OP_LOR = 3,
    OP_LAND = 4,
    OP_BOR = 5,
    OP_XOR = 6,
    OP_BAND = 7,
    OP_NE = 8,
    OP_EQ = 9,
    OP_GE = 10,
    OP_GT = 11,
    OP_LE = 12,
    OP_LT = 13,
    OP_SR = 14,
    OP_SL = 15,
    OP_SUB = 16,
    OP_ADD = 17,
    OP_MOD = 18,
    OP_DIV = 19,
    OP_MUL = 20,
    OP_NEG = 21,
    OP_NOT = 22, // "~"
    OP_LNOT = 23, // "!"
    OP_RB = 24,
    OP_LB = 25,
    OP_RP = 26,
    OP_LP = 27,
    OP_LAST = OP_LP
};

constexpr int kPrecisionShift = 16;
constexpr atom_long kOpMask = 0xffff;

// The operator's precedence (higher binds tighter) and its characters.
long op_precedence(long op);
const char *op_text(long op);

inline atom_long op_value(long op)
{
    return (static_cast<atom_long>(op_precedence(op)) << kPrecisionShift) | op;
}
inline long op_number(const ex_ex &e)
{
    return static_cast<long>(e.value.integer & kOpMask);
}
inline bool op_unary(long op)
{
    return op == OP_NEG || op == OP_NOT || op == OP_LNOT;
}

// The text buffer argstostr fills: 255 characters and a NUL.
constexpr long kTextMax = 256;

// Groups, function calls and operators nest at most this deep. Box text is
// cut at 255 characters, which cannot nest this deep; the bound keeps the
// compiler's and the evaluator's recursion small for any caller.
constexpr int kNestingMax = 256;

// A function takes at most this many arguments (the evaluator keeps them
// in its own frame).
constexpr long kFuncArgsMax = 10;

// The 31 entries, ended by one without a name.
extern const ex_func g_ex_funcs[];

// The entry of exactly that name, or null.
const ex_func *find_func(const char *name);

// Writes the atoms as expression text (see the expr box) into buf; posts
// "expr: args truncated" when the text is cut. size <= 0 posts
// "argstostr: bad size" and writes nothing.
void argstostr(long ac, const atom *av, char *buf, long size);

// Compiles text into x (whose variable kinds must be zero). 0; 1 after
// posting why, with x's expression left empty.
long ex_new(expr *x, const char *text);

// Posts the nodes from e to the end, one console line each, and an empty
// line: what is left of an expression after a parse error.
void ex_print(const ex_ex *e);

// Evaluates the subtree at e into *result. The node after it, or null
// after posting why.
ex_ex *ex_eval(expr *x, ex_ex *e, ex_ex *result);

// Posts an error of x, formatted into 256 characters.
void run_err(expr *x, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

// A symbol's identity as an integer: two symbols are equal exactly when
// they are the same interned symbol.
inline atom_long sym_identity(const symbol *s)
{
    return static_cast<atom_long>(reinterpret_cast<uintptr_t>(s));
}

// The methods of right inlet n of an expr or if box: "in<n>" (an
// integer), "ft<n>" (a float) and "sm<n>" (atoms).
struct NumberedMethods {
    method in, ft, sm;
};

// Adds the numbered methods for n from 1 to sizeof...(N); make is called
// with std::integral_constant<long, n> and answers them.
template <class Make, long... N>
void add_numbered_methods(kivclass *c, std::integer_sequence<long, N...>, Make make)
{
    auto add = [c](const char *prefix, long n, method m, short type) {
        char name[24];
        std::snprintf(name, sizeof name, "%s%ld", prefix, n);
        class_addmethod(c, m, name, type, 0);
    };
    auto add_three = [&](auto n) {
        const NumberedMethods m = make(n);
        add("in", n, m.in, A_LONG);
        add("ft", n, m.ft, A_FLOAT);
        add("sm", n, m.sm, A_GIMME);
    };
    (add_three(std::integral_constant<long, N + 1>{}), ...);
}

} // namespace kiv::expr_lang
