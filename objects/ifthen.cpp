// The if box: a condition compiled by expr_new, and a then- and an
// else-message sent with the variables in place of $i1, $f2, $s3...
#include "objects/expr.h"

#include "objects/expr_internal.h"

#include "data/binbuf.h"
#include "kernel/method_cast.h"
#include "objects/objects_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

using kiv::as_method;
using namespace kiv::objects;
using kiv::expr_lang::add_numbered_methods;
using kiv::expr_lang::NumberedMethods;

namespace {

kivclass *s_if_class = nullptr;

// Variable codes (the atom types they take, for 1 to 3).
constexpr char kUnused = 0;
constexpr char kCodeInt = 1;
constexpr char kCodeFloat = 2;
constexpr char kCodeSym = 3;

// Where a message goes.
enum class Route { None, Left, Right };

long find_symbol(long from, long ac, const atom *av, const char *word)
{
    symbol *s = gensym(word);
    for (long i = from; i < ac; i++)
        if (av[i].type == A_SYM && av[i].value.sym == s)
            return i;
    return -1;
}

// "$i1" ... "$s9": the variable's number (1 to 9) and its code; 0 for any
// other symbol. Characters after the digit are not looked at.
int isdollarsym(const symbol *s, char *code)
{
    const char *t = s && s->name ? s->name : "";
    if (t[0] != '$' || t[2] < '1' || t[2] > '9')
        return 0;
    switch (t[1]) {
    case 'i':
        *code = kCodeInt;
        break;
    case 'f':
        *code = kCodeFloat;
        break;
    case 's':
        *code = kCodeSym;
        break;
    default:
        return 0;
    }
    return t[2] - '0';
}

// Prepares a then- or else-message: a first "send" makes it go to the
// receiver named next; a first "out2" sends it from the right outlet;
// "$i1" and its kind become arguments. An empty part is an empty message
// that uses no outlet.
Route ifthen_initmsg(ifthen *x, long ac, const atom *av, binbuf **msg)
{
    *msg = nullptr;
    if (ac <= 0)
        return Route::None;
    // A message buffer counts a message's atoms in 16 bits.
    std::vector<atom> atoms(av, av + std::min<long>(ac, SHRT_MAX));
    Route route = Route::Left;
    if (atoms[0].type == A_SYM && atoms[0].value.sym == gensym("send")) {
        atoms[0].type = A_SEMI;
        atoms[0].value.integer = 0;
        route = Route::None;
    } else if (atoms[0].type == A_SYM && atoms[0].value.sym == gensym("out2")) {
        atoms.erase(atoms.begin());
        route = Route::Right;
    }
    for (atom &a : atoms) {
        char code = kUnused;
        const int n = a.type == A_SYM ? isdollarsym(a.value.sym, &code) : 0;
        if (!n)
            continue;
        a.type = A_DOLLAR;
        a.value.integer = n;
        if (x->codes[n - 1] == kUnused)
            x->codes[n - 1] = code;
        x->count = std::max<atom_long>(x->count, n);
    }
    *msg = binbuf_new();
    if (*msg && !atoms.empty())
        binbuf_insq(*msg, static_cast<short>(atoms.size()), atoms.data(), 0, 0);
    return route;
}

void ifthen_free(ifthen *x)
{
    if (x->thenmsg)
        freeobject(x->thenmsg);
    if (x->elsemsg)
        freeobject(x->elsemsg);
    if (x->condition)
        freeobject(x->condition);
}

void *ifthen_new(symbol *, long ac, atom *av)
{
    if (!av)
        ac = 0;
    const long then_at = find_symbol(0, ac, av, "then");
    if (then_at < 0) {
        object_error(box_being_made(), "if: missing then");
        return nullptr;
    }
    auto *x = reinterpret_cast<ifthen *>(object_alloc(s_if_class));
    if (!x)
        return nullptr;
    x->condition = nullptr;
    x->thenmsg = x->elsemsg = nullptr;
    x->thenout = x->elseout = nullptr;
    std::memset(&x->result, 0, sizeof x->result);
    atom kinds[EX_VARIABLES] = {};
    x->condition = expr_new(then_at, av, kinds);
    if (!x->condition) {
        freeobject(x);
        return nullptr;
    }
    x->count = 1;
    for (long i = 0; i < EX_VARIABLES; i++) {
        x->codes[i] = static_cast<char>(kinds[i].type);
        std::memset(&x->variables[i], 0, sizeof x->variables[i]);
        if (x->codes[i] == kCodeFloat)
            atom_setfloat(&x->variables[i], 0.0);
        else if (x->codes[i] == kUnused || x->codes[i] == kCodeInt)
            atom_setlong(&x->variables[i], 0);
        if (x->codes[i] != kUnused)
            x->count = i + 1;
    }

    const long else_at = find_symbol(then_at + 1, ac, av, "else");
    const long then_end = else_at < 0 ? ac : else_at;
    const Route then_route =
        ifthen_initmsg(x, then_end - then_at - 1, av + then_at + 1, &x->thenmsg);
    const Route else_route =
        else_at < 0 ? Route::None : ifthen_initmsg(x, ac - else_at - 1, av + else_at + 1, &x->elsemsg);

    // Each new outlet goes in front of the ones made before it.
    void *left = nullptr, *right = nullptr;
    if (then_route == Route::Right || else_route == Route::Right)
        right = outlet_new(x, nullptr);
    if (then_route != Route::None || else_route != Route::None)
        left = outlet_new(x, nullptr);
    auto outlet_of = [&](Route r) { return r == Route::Left ? left : r == Route::Right ? right : nullptr; };
    x->thenout = outlet_of(then_route);
    x->elseout = outlet_of(else_route);

    // From the last variable down, each inlet in front of the ones made
    // before it.
    for (long k = x->count - 1; k >= 1; k--) {
        char name[24];
        std::snprintf(name, sizeof name, "sm%ld", k);
        switch (x->codes[k]) {
        case kCodeSym:
            inlet4(x, x, "symbol", name);
            break;
        case kCodeFloat:
            floatin(x, static_cast<short>(k));
            break;
        case kUnused:
        case kCodeInt:
            intin(x, static_cast<short>(k));
            break;
        default: // $~ takes no inlet
            break;
        }
    }
    return x;
}

// Stores atoms into the variables from position pos on; an atom that does
// not fit its variable's kind is refused with a message.
void ifthen_lst(ifthen *x, long pos, long ac, const atom *av)
{
    for (long i = 0; i < ac && av && pos < EX_VARIABLES; i++, pos++) {
        const atom &a = av[i];
        const char code = x->codes[pos];
        if (code == kUnused || code == a.type)
            x->variables[pos] = a;
        else if (code == kCodeInt && a.type == A_FLOAT)
            atom_setlong(&x->variables[pos], to_long(a.value.real));
        else if (code == kCodeFloat && a.type == A_LONG)
            atom_setfloat(&x->variables[pos], static_cast<double>(a.value.integer));
        else
            object_error(&x->ob, "type conflict, %d, if %d, in %d", static_cast<int>(pos),
                         static_cast<int>(code), static_cast<int>(a.type));
    }
}

// Truth is the result's 64-bit pattern: -0.0 and NaN are true.
bool holds(const atom &result)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &result.value, sizeof bits);
    return bits != 0;
}

void ifthen_bang(ifthen *x)
{
    if (!expr_eval(x->condition, static_cast<long>(x->count), x->variables, &x->result))
        return;
    const bool yes = holds(x->result);
    binbuf *msg = yes ? x->thenmsg : x->elsemsg;
    void *out = yes ? x->thenout : x->elseout;
    if (!msg)
        return;
    // The buffer is evaluated from a copy, with a copy of the variables: a
    // receiver may free this box, and nothing of it is read afterwards.
    binbuf_eval_dynamic(msg, EX_VARIABLES, x->variables, static_cast<object *>(out), 0);
}

void ifthen_int(ifthen *x, atom_long v)
{
    const char code = x->codes[0];
    if (code == kCodeFloat)
        atom_setfloat(&x->variables[0], static_cast<double>(v));
    else if (code == kUnused || code == kCodeInt)
        atom_setlong(&x->variables[0], v);
    ifthen_bang(x);
}

void ifthen_float(ifthen *x, double v)
{
    const char code = x->codes[0];
    if (code == kCodeInt)
        atom_setlong(&x->variables[0], to_long(v));
    else if (code == kUnused || code == kCodeFloat)
        atom_setfloat(&x->variables[0], v);
    ifthen_bang(x);
}

void ifthen_symbol(ifthen *x, symbol *, long ac, atom *av)
{
    ifthen_lst(x, 0, ac, av);
    ifthen_bang(x);
}

void ifthen_set(ifthen *x, symbol *, long ac, atom *av)
{
    ifthen_lst(x, 0, ac, av);
}

template <long N>
void ifthen_in(ifthen *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_ft(ifthen *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_sm(ifthen *x, symbol *, long ac, atom *av)
{
    ifthen_lst(x, N, std::min<long>(ac, 1), av);
}

// "in9" and "ft9" are accepted and change nothing.
void ifthen_ignore(ifthen *, double) {}

void ifthen_assist(ifthen *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, "int = $i%ld, float = $f%ld", index + 1, index + 1);
    else if (index == 0)
        assist_text(dst, " Message Following \"then\" or \"else\"");
    else
        assist_text(dst, " Message if \"out2\" Follows then or else");
}

} // namespace

extern "C" void ifthen_initclass(void)
{
    if (s_if_class)
        return;
    kivclass *c = class_new("if", as_method(ifthen_new), as_method(ifthen_free), sizeof(ifthen),
                            nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(ifthen_bang), "bang", 0);
    class_addmethod(c, as_method(ifthen_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(ifthen_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(ifthen_symbol), "symbol", A_GIMME, 0);
    class_addmethod(c, as_method(ifthen_set), "set", A_GIMME, 0);
    add_numbered_methods(c, std::make_integer_sequence<long, EX_VARIABLES - 1>(), [](auto n) {
        constexpr long k = decltype(n)::value;
        return NumberedMethods{as_method(ifthen_in<k>), as_method(ifthen_ft<k>),
                               as_method(ifthen_sm<k>)};
    });
    class_addmethod(c, as_method(ifthen_ignore), "in9", A_FLOAT, 0);
    class_addmethod(c, as_method(ifthen_ignore), "ft9", A_FLOAT, 0);
    class_addmethod(c, as_method(ifthen_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_if_class = c;
}
