// Typed dispatch, direct calls and method lookups.
#include "kernel/dispatch.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/methodobject.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"

using namespace kiv;

extern "C" {
// Messages to this object are constructor calls: call_entry compares the receiver with it and
// leaves the object out of the arguments. While it is null no receiver matches, since call_entry
// tests x for null first.
object *g_kiv_qnewobj = nullptr;
// Holds the result of the latest constructor call on the main thread, null included when that
// constructor answered null.
object *g_kiv_newest = nullptr;
}

namespace {

// The null test comes first, but x must still point to readable memory because the magic field is
// read from it.
inline bool valid(const object *x)
{
    return x && x->magic == OB_MAGIC;
}

// The class word sits in the header entry just before the first message, so x and x->messlist must
// both be known non-null before this is called.
inline bool is_kernel_object(const object *x)
{
    return class_word(x->messlist - 1) == KIV_CLASS_WORD;
}

inline bool is_vrt_object(const object *x)
{
    return class_word(x->messlist - 1) == KIV_VRT_CLASS_WORD;
}

inline bool begins_with_obj(const symbol *s)
{
    return std::strncmp(s->name, "obj:", 4) == 0;
}

inline method nullfn_method()
{
    return as_method(nullfn);
}

// Callers compare this pointer with the entry they found to tell a real match from the catch-all.
// It is null when the class has no such message.
messlist *anything_entry(object *x)
{
    return class_fastmess(class_of(x), syms().anything);
}

bool isnewex(object *x)
{
    kivclass *c = class_of(x);
    return c && c->name == syms().newobj;
}

// Only constructor calls on the main thread leave their object in the
// newest slot: an object box reads it back on the main thread, and another
// thread's construction must not hand it a foreign object.
void *record_newest(void *made)
{
    if (systhread_ismainthread())
        g_kiv_newest = static_cast<object *>(made);
    return made;
}

// ---- calls with converted atoms ----
//
// Each combination of argument kinds is called through its own exact
// function type: integer-class atoms as pointer-size integers, floats as
// doubles. The types are generated, one per combination, from a mask with
// one bit per atom (set for a float).

template <unsigned Bit>
struct ArgType {
    using type = ptr_int;
};
template <>
struct ArgType<1> {
    using type = double;
};

// Bit comes from the mask built over the same atoms, so 1 means the atom is a float. A long goes
// by value; any other type goes as the pointer in its value.
template <unsigned Bit>
inline typename ArgType<Bit>::type arg_value(const atom &a)
{
    if constexpr (Bit == 1)
        return a.value.real;
    else
        return a.type == A_LONG ? static_cast<ptr_int>(a.value.integer)
                                  : reinterpret_cast<ptr_int>(a.value.obj);
}

using Caller = void *(*)(method, void *, const atom *);

template <bool WithObject, unsigned Mask, size_t... I>
void *call_with(method m, void *x, const atom *av, std::index_sequence<I...>)
{
    if constexpr (WithObject) {
        using Fn = void *(*)(void *, typename ArgType<(Mask >> I) & 1u>::type...);
        return fn_cast<Fn>(m)(x, arg_value<(Mask >> I) & 1u>(av[I])...);
    } else {
        using Fn = void *(*)(typename ArgType<(Mask >> I) & 1u>::type...);
        (void)av;
        return fn_cast<Fn>(m)(arg_value<(Mask >> I) & 1u>(av[I])...);
    }
}

template <bool WithObject, size_t N, unsigned Mask>
void *caller(method m, void *x, const atom *av)
{
    return call_with<WithObject, Mask>(m, x, av, std::make_index_sequence<N>{});
}

// The masks run from 0 upwards, so the position of a caller in the row is its mask.
template <bool WithObject, size_t N, unsigned... Masks>
constexpr std::array<Caller, sizeof...(Masks)> make_row(std::integer_sequence<unsigned, Masks...>)
{
    return {&caller<WithObject, N, Masks>...};
}

// Any kinds for 1 to 4 atoms; 5 to 8 atoms only of the integer class.
constexpr long kMixedAtomsMax = 4;
constexpr long kIntegerAtomsMax = 8;

// Row n has 2^n callers, so mask must stay below 2^n for n up to 4. From 5 atoms on the index is n
// - 5: six integer atoms take wide[1]. More than 8 atoms, or 5 to 8 with a float among them, give
// null.
template <bool WithObject>
Caller find_caller(long n, unsigned mask)
{
    static constexpr auto r0 = make_row<WithObject, 0>(std::make_integer_sequence<unsigned, 1>{});
    static constexpr auto r1 = make_row<WithObject, 1>(std::make_integer_sequence<unsigned, 2>{});
    static constexpr auto r2 = make_row<WithObject, 2>(std::make_integer_sequence<unsigned, 4>{});
    static constexpr auto r3 = make_row<WithObject, 3>(std::make_integer_sequence<unsigned, 8>{});
    static constexpr auto r4 = make_row<WithObject, 4>(std::make_integer_sequence<unsigned, 16>{});
    static constexpr std::array<Caller, 4> wide = {&caller<WithObject, 5, 0>, &caller<WithObject, 6, 0>,
                                                   &caller<WithObject, 7, 0>, &caller<WithObject, 8, 0>};
    switch (n) {
    case 0: return r0[0];
    case 1: return r1[mask];
    case 2: return r2[mask];
    case 3: return r3[mask];
    case 4: return r4[mask];
    default:
        if (n > kMixedAtomsMax && n <= kIntegerAtomsMax && mask == 0)
            return wide[n - kMixedAtomsMax - 1];
        return nullptr;
    }
}

// No conversion happens here: the atoms' own types choose the function type, so they must already
// match what the method expects. A negative count is taken as 0.
template <bool WithObject>
void *call_converted(method m, void *x, symbol *s, long ac, const atom *av)
{
    unsigned mask = 0;
    long combination = 0;
    if (ac < 0)
        ac = 0;
    for (long i = 0; i < ac; i++) {
        bool isfloat = av[i].type == A_FLOAT;
        // Shifting a 32-bit mask by 32 or more is undefined, so later atoms are left out; counts
        // that high find no caller anyway.
        if (i < 32 && isfloat)
            mask |= 1u << i;
        // Four bits per atom, 2 for a float and 1 for anything else, so 16 atoms fill a 64-bit
        // long. A float followed by four longs gives hex 11112, which the error below prints as
        // 69906.
        if (i < 16)
            combination |= static_cast<long>(isfloat ? 2 : 1) << (4 * i);
    }
    Caller call = (ac <= kMixedAtomsMax || mask == 0) ? find_caller<WithObject>(ac, mask) : nullptr;
    // Nothing has been called at this point; the null answer looks the same as that of a method
    // returning null.
    if (!call) {
        error("%s: %ld: unknown argument combination", s ? s->name : "", combination);
        return nullptr;
    }
    return call(m, x, av);
}

// ---- the matrix-processing library ----

constexpr const char *kVrtNames[] = {
    "exp_vrt_object_method", "exp_vrt_object_getmethod", "exp_vrt_object_findregistered",
    "exp_kiv_vrt_obex_vrtob_get", "exp_kiv_vrt_method_is_attr",
    "exp_kiv_vrt_method_is_undocumented", "exp_kiv_vrt_method_is_groupreference",
    "exp_kiv_vrt_obex_attrlist_get", "exp_vrt_mop_ioproc_tosym", "exp_kiv_vrt_classex_get",
    "exp_kiv_defer_method", "exp_kiv_vrt_usurp_method",
};
constexpr size_t kVrtFunctions = sizeof kVrtNames / sizeof kVrtNames[0];
// These are positions in kVrtNames, and so in s_vrt_fns too; reordering the names means changing
// these values with them.
enum { VRT_OBJECT_METHOD = 0, VRT_OBJECT_GETMETHOD = 1 };

// Set after the last function pointer is stored. A thread that reads true with acquire order also
// sees every pointer in s_vrt_fns.
std::atomic<bool> s_vrt_resolved{false};
std::array<std::atomic<method>, kVrtFunctions> s_vrt_fns{};

using vrt_method_fn = void *(*)(void *, symbol *, void *, void *, void *, void *, void *, void *,
                                void *, void *);
using vrt_getmethod_fn = method (*)(void *, symbol *);


// ---- the typed path, inlined into its entry points ----

#define KIV_ALWAYS_INLINE inline __attribute__((always_inline))

// Finds a message in the class's own table, or null. Free, per-object methods, attributes and
// typed wrappers are left to the callers.
KIV_ALWAYS_INLINE messlist *fastmess(kivclass *c, symbol *s)
{
    // For a class with many messages the cache decides alone: a miss there is final and the table
    // is not scanned afterwards, so the cache must hold every message of the class.
    if (c->method_cache && c->messcount - 2 > CLASS_MESSAGES_SCANNED) {
        void *mo = nullptr;
        if (hashtab_lookup(c->method_cache, s, &mo) == 0 && mo)
            return method_object_getmesslist(static_cast<method_object *>(mo));
        return nullptr;
    }
    if (!c->messages)
        return nullptr;
    // Entry 0 is the header, so the scan starts at 1 and stops at the entry with a null name. With
    // duplicate names the first entry wins.
    for (messlist *m = c->messages + 1; m->name; m++) {
        if (m->name == s)
            return m;
    }
    return nullptr;
}

KIV_ALWAYS_INLINE messlist *lookup(object *x, symbol *s, long exact, bool follow_registered);

// Steps of the lookup after the class's own entry: per-object methods,
// attributes, registered-object selectors and "anything". A registered
// object's class name is followed once: a class may itself be named like a
// single symbol (even its own), and following on would never end.
messlist *lookup_rest(object *x, kivclass *c, symbol *s, long exact, bool follow_registered)
{
    const auto &k = syms();
    // object_getmethod_object looks at the object's own methods before the class's, which is why
    // lookup skips the class table for these classes and comes straight here.
    if (c->flags & CLASS_FLAG_OBJECT_METHOD) {
        // A found entry ends the lookup, as the class's own does in lookup:
        // a direct method without typed wrapper stays direct (refused by
        // typed calls) rather than reaching an attribute or "anything".
        if (object *mo = object_getmethod_object(x, s)) {
            messlist *m = method_object_getmesslist(reinterpret_cast<method_object *>(mo));
            // A direct method has no argument codes to convert by; its typed wrapper, when there
            // is one, stands in for it.
            if (m->codes[0] == A_CANT) {
                if (messlist *wrapper = object_typedwrapper_get(x, s))
                    m = wrapper;
            }
            return m;
        }
    }

    // An attribute that exists but may not be read or set by the user does not end the lookup. The
    // flag lets even an exact lookup go on to registered names and "anything" instead of stopping
    // at the error below.
    bool attribute_refused = false;
    if (!(c->flags & CLASS_FLAG_NOATTRIBUTES)) {
        object *attr = nullptr;
        long get = 0;
        if (object_attr_method(x, s, &attr, &get) && attr) {
            if (get) {
                // get tells whether the selector names the reading or the setting of the
                // attribute. The attribute itself is asked for permission, and a shared entry is
                // answered, not one made for this attribute.
                if (object_method(attr, k.usercanget))
                    return g_mess_attr_getdump;
            } else if (object_method(attr, k.usercanset)) {
                return g_mess_attr_set;
            }
            attribute_refused = true;
        }
    }

    if (exact && !attribute_refused) {
        object_error(x, "doesn't understand \"%s\"", s->name);
        return nullptr;
    }

    messlist *anything = anything_entry(x);
    // A selector naming a registered object is matched by that object's class name: if x has a
    // message of that name, its entry is the answer. call_entry later turns the selector into that
    // name plus one atom.
    if (follow_registered && begins_with_obj(s)) {
        symbol *ns = nullptr, *name = nullptr;
        if (reg_object_singlesym_split(s, &ns, &name) == 0) {
            object *reg = object_findregistered(ns, name);
            symbol *cn = object_classname(reg);
            if (reg && cn && cn->name[0]) {
                messlist *m = lookup(x, cn, 0, false);
                // Reaching "anything" in the nested lookup means x has no message for the class
                // name, so it does not count as a match.
                if (m && m != anything)
                    return m;
            }
        }
    }
    if (anything)
        return anything;
    object_error(x, "doesn't understand \"%s\"", s->name);
    return nullptr;
}

// Finds the entry for a typed call: the class's own table first, and lookup_rest on a miss. The
// common case thus avoids the per-object, attribute and registry steps. A null answer means no
// call can be made.
KIV_ALWAYS_INLINE messlist *lookup(object *x, symbol *s, long exact, bool follow_registered = true)
{
    if (!valid(x)) {
        bug("typedmess: %s: corrupt object", s ? s->name : "");
        return nullptr;
    }
    kivclass *c = class_of(x);
    if (!c)
        return nullptr;
    if (!(c->flags & CLASS_FLAG_OBJECT_METHOD)) {
        if (messlist *m = fastmess(c, s)) {
            if (m->codes[0] == A_CANT) {
                if (messlist *wrapper = class_typedwrapper_get(c, s))
                    m = wrapper;
            }
            return m;
        }
    }
    return lookup_rest(x, c, s, exact, follow_registered);
}

// Converts ac atoms by the entry's codes. Answers 0 when all fits, -1 for an atom of the wrong
// kind, -2 for extra atoms and -3 for missing required ones; outc is set for 0 and -2 only. outv
// needs room for one atom more than there are codes, because an extra atom is marked there.
KIV_ALWAYS_INLINE long convert(const messlist *m, long ac, const atom *av, long *outc, atom *outv)
{
    constexpr long kCodes = sizeof m->codes;
    // Read as unsigned so that codes above 127 do not turn negative and pass the range test below.
    const auto *codes = reinterpret_cast<const unsigned char *>(m->codes);
    long i = 0;
    for (; i < ac; i++) {
        // Codes that fill the whole array have no closing A_END, so one is assumed after the last.
        unsigned code = i < kCodes ? codes[i] : unsigned{A_END};
        const atom &a = av[i];
        atom &out = outv[i];
        // Codes above A_DEFSYM are not argument types. With no atoms to convert this test is not
        // reached, and such a code ends as -3 in the second loop.
        if (code > A_DEFSYM) {
            bug("unknown message argument type");
            return -1;
        }
        switch (code) {
        // The atoms converted so far remain usable. One A_LONG code with the atoms 5 and 7 gives
        // outc 1, outv[0] as 5 and outv[1] as A_NOTHING.
        case A_END:
            *outc = i;
            out.type = A_NOTHING;
            return -2;
        // Floats are turned into integers by atom_float_tolong. A symbol starting with '#' counts
        // as 0, as it does for floats; any other symbol is a bad argument.
        case A_LONG:
        case A_DEFLONG:
            out.type = A_LONG;
            if (a.type == A_LONG)
                out.value.integer = a.value.integer;
            else if (a.type == A_FLOAT)
                out.value.integer = atom_float_tolong(a.value.real);
            else if (a.type == A_SYM && a.value.sym && a.value.sym->name[0] == '#')
                out.value.integer = 0;
            else
                return -1;
            break;
        case A_FLOAT:
        case A_DEFFLOAT:
            out.type = A_FLOAT;
            if (a.type == A_FLOAT)
                out.value.real = a.value.real;
            else if (a.type == A_LONG)
                out.value.real = static_cast<atom_float>(a.value.integer);
            else if (a.type == A_SYM && a.value.sym && a.value.sym->name[0] == '#')
                out.value.real = 0.0;
            else
                return -1;
            break;
        // Numbers are not turned into symbols here; they make the whole conversion fail.
        case A_SYM:
        case A_DEFSYM:
            if (a.type != A_SYM)
                return -1;
            out = a;
            break;
        // An object atom passes unchanged. A symbol stands for the object it is bound to, which
        // must exist and carry the object magic before its pointer is handed to a method.
        case A_OBJ:
            if (a.type == A_OBJ) {
                out = a;
            } else if (a.type == A_SYM && a.value.sym) {
                auto *thing = static_cast<object *>(a.value.sym->thing);
                if (!thing) {
                    error("%s: no such object", a.value.sym->name);
                    return -1;
                }
                if (thing->magic != OB_MAGIC) {
                    bug("%s: garbage object", a.value.sym->name);
                    return -1;
                }
                out.type = A_OBJ;
                out.value.obj = thing;
            } else {
                return -1;
            }
            break;
        }
    }
    // Codes left over after the last atom: optional ones get 0, 0.0 or the empty symbol, while a
    // required one fails with -3. For A_LONG, A_DEFFLOAT and the single atom 5, the result is 5
    // and 0.0 with outc 2.
    for (long j = i; j < kCodes; j++) {
        switch (codes[j]) {
        case A_END:
            *outc = j;
            return 0;
        case A_DEFLONG:
            outv[j].type = A_LONG;
            outv[j].value.integer = 0;
            break;
        case A_DEFFLOAT:
            outv[j].type = A_FLOAT;
            outv[j].value.real = 0.0;
            break;
        case A_DEFSYM:
            outv[j].type = A_SYM;
            outv[j].value.sym = syms().empty;
            break;
        default:
            return -3;
        }
    }
    *outc = kCodes;
    return 0;
}

// Calls an entry found by lookup, converting the atoms unless the method takes them raw. A null
// entry answers null. Bad or missing arguments are reported and nothing is called; extra ones draw
// a warning and the call goes on without them.
KIV_ALWAYS_INLINE void *call_entry(object *x, messlist *m, symbol *s, long ac, atom *av)
{
    if (!m)
        return nullptr;
    // Declared outside the block below because av may point to it until the method returns.
    atom registered;
    // The entry was found by the registered object's class name, so the method hears that name as
    // its selector and gets the object's name as its one atom. "anything" is left out, so it still
    // sees the full selector.
    if (ac == 0 && begins_with_obj(s) && m != anything_entry(x)) {
        symbol *ns = nullptr, *name = nullptr;
        if (reg_object_singlesym_split(s, &ns, &name) == 0) {
            s = m->name;
            registered.type = A_SYM;
            registered.value.sym = name;
            ac = 1;
            av = &registered;
        }
    }
    bool maker = x && x == g_kiv_qnewobj;

    if (m->codes[0] == A_GIMME) {
        // A constructor has no object yet, so it gets just the selector, the count and the atoms.
        if (maker) {
            using ctor = void *(*)(symbol *, long, atom *);
            return record_newest(fn_cast<ctor>(m->fn)(s, ac, av));
        }
        using gimme = void *(*)(void *, symbol *, long, atom *);
        return fn_cast<gimme>(m->fn)(x, s, ac, av);
    }

    // outc, not ac, is the count to pass on: it includes filled-in defaults and leaves out extra
    // atoms.
    atom converted[KIV_TYPED_ATOMS_MAX];
    long outc = 0;
    switch (convert(m, ac, av, &outc, converted)) {
    case -3:
        object_error(x, "missing arguments for message \"%s\"", s->name);
        return nullptr;
    case -1:
        object_error(x, "bad arguments for message \"%s\"", s->name);
        return nullptr;
    case -2: {
        // The maker's own class means nothing to the user: the warning
        // names the class being made, which is the selector.
        kivclass *c = class_of(x);
        const char *cname = maker ? s->name : c && c->name ? c->name->name : "(null)";
        object_warn(x, "%s: extra arguments for message \"%s\"", cname, s->name);
        break;
    }
    default:
        break;
    }
    // The false variant drops the object argument, as a constructor expects; the null passed for x
    // is not used.
    if (maker)
        return record_newest(call_converted<false>(m->fn, nullptr, s, outc, converted));
    return call_converted<true>(m->fn, x, s, outc, converted);
}

} // namespace

extern "C" {

// ------------------------------------------------------------ typed path

messlist *typedmess_lookup(object *x, symbol *s, long exact)
{
    return lookup(x, s, exact);
}

void *typedmess_fun(object *x, messlist *m, symbol *s, short ac, atom *av)
{
    return call_entry(x, m, s, ac, av);
}

// Looks up without exact, so an unknown selector can still end in the "anything" method.
void *typedmess(object *x, symbol *s, short ac, atom *av)
{
    messlist *m = lookup(x, s, 0);
    return m ? call_entry(x, m, s, ac, av) : nullptr;
}

long typedmess_checkandconverttypes(messlist *m, long ac, atom *av, long *outc, atom *outv)
{
    return convert(m, ac, av, outc, outv);
}

// Runs a function on the atoms as they are, with no object argument and no check against argument
// codes. ob_funcall is the same with x in front.
void *funcall(method m, symbol *s, long ac, atom *av)
{
    return call_converted<false>(m, nullptr, s, ac, av);
}

void *ob_funcall(method m, void *x, symbol *s, long ac, atom *av)
{
    return call_converted<true>(m, x, s, ac, av);
}

long object_method_typed(void *vx, symbol *s, long ac, atom *av, atom *rv)
{
    auto *x = static_cast<object *>(vx);
    if (!s) {
        // Without a selector, a leading symbol becomes it and leaves the atoms: (set, 5) is sent
        // as "set" with the atom 5. Otherwise the whole run is sent as "list".
        if (ac > 0 && av && av[0].type == A_SYM) {
            s = av[0].value.sym;
            ac--;
            av++;
        } else {
            s = syms().list;
        }
    }
    // This test follows the choice of selector because the warning prints its name.
    if (!x || !x->messlist) {
        object_warn(nullptr, "method %s called on invalid object", s->name);
        return -1;
    }
    return object_method_typedfun(x, typedmess_lookup(x, s, 0), s, ac, av, rv);
}

long object_method_typedfun(void *x, messlist *m, symbol *s, long ac, atom *av, atom *rv)
{
    // Cleared before anything can fail, so the caller finds A_NOTHING there unless a method that
    // takes rv fills it.
    if (rv) {
        rv->type = A_NOTHING;
        rv->value.integer = 0;
    }
    if (!m)
        return -1;
    // Codes 65 to 68 are taken as "selector and atoms" here only; typed
    // conversion refuses them.
    constexpr unsigned kGimmeLikeFirst = 65, kGimmeLikeLast = 68;
    auto code = static_cast<unsigned char>(m->codes[0]);
    using gimme = void *(*)(void *, symbol *, long, atom *);
    using gimmeback = void *(*)(void *, symbol *, long, atom *, atom *);
    if (code == A_GIMME || (code >= kGimmeLikeFirst && code <= kGimmeLikeLast)) {
        fn_cast<gimme>(m->fn)(x, s, ac, av);
        return 0;
    }
    // A direct method takes raw machine arguments, which a list of atoms cannot describe, so it is
    // refused.
    if (code == A_CANT)
        return -1;
    // Such a method writes its answer into rv and so cannot be called without one. Its own return
    // value becomes the result here.
    if (code == A_GIMMEBACK) {
        if (!rv)
            return -1;
        return reinterpret_cast<long>(fn_cast<gimmeback>(m->fn)(x, s, ac, av, rv));
    }
    // The whole count goes on: conversion reads only the atoms its codes
    // take, and a count cut to 16 bits would lose or invent atoms.
    call_entry(static_cast<object *>(x), m, s, ac, av);
    // 0 says that an entry was there to call. Errors in converting the atoms are posted by
    // call_entry, not returned, and the method's result is dropped.
    return 0;
}

// ------------------------------------------------------------ direct path

void *object_method_imp(void *vx, symbol *s, void *a1, void *a2, void *a3, void *a4, void *a5,
                        void *a6, void *a7, void *a8)
{
    if (!s) {
        object_warn(nullptr, "trying to call NULL method");
        return nullptr;
    }
    auto *x = static_cast<object *>(vx);
    // The receiver the loop has just left for its held object. It stops two boxes that hold each
    // other from sending the message back and forth.
    object *tried = nullptr;
    const auto &k = syms();
    // Real delegation chains are a reference or two deep; far longer
    // ones are rings.
    constexpr int kDelegationsMax = 32;
    int delegations = 0;
    for (;;) {
        // Tested in every round, since x may have been replaced by a delegate or a held object.
        if (!x || !x->messlist) {
            object_warn(nullptr, "method %s called on invalid object", s->name);
            return nullptr;
        }
        // For kernel objects the order is: method, attribute accessor, delegate, default
        // getvalueof. An object's own method thus hides an attribute of the same name, and both
        // hide the delegate.
        if (is_kernel_object(x)) {
            messlist *m = object_mess(x, s);
            if (m)
                return call8(m->fn, x, a1, a2, a3, a4, a5, a6, a7, a8);
            object *attr = nullptr;
            long get = 0;
            if (method am = object_attr_method(x, s, &attr, &get)) {
                using accessor = void *(*)(void *, object *, void *, void *, void *, void *, void *,
                                           void *, void *, void *);
                // A setter that frees its object: the free waits for the notice.
                ObjectHold hold(get ? nullptr : x);
                // Accessors take the attribute as their second argument, so the caller's arguments
                // move along by one.
                void *r = fn_cast<accessor>(am)(x, attr, a1, a2, a3, a4, a5, a6, a7, a8);
                if (!get)
                    object_notify(x, k.attr_modified, attr);
                return r;
            }
            messlist *decorator = object_mess(x, k.decorator);
            if (decorator && decorator != mess_nonmethod) {
                using deco = void *(*)(void *, symbol *);
                auto *delegate = static_cast<object *>(fn_cast<deco>(decorator->fn)(x, s));
                // A delegate that is the object itself, or a chain longer
                // than any real one (a ring of references), answers nothing.
                if (!delegate || delegate == x || ++delegations > kDelegationsMax)
                    return nullptr;
                x = delegate;
                continue;
            }
            // Both output pointers are required, as the default getvalueof reports its count and
            // atoms through them.
            if (s == k.getvalueof && a1 && a2)
                return reinterpret_cast<void *>(
                    object_getvalueof_default(x, static_cast<long *>(a1), static_cast<atom **>(a2)));
            return nullptr;
        }
        // When the library's functions cannot be resolved, the object is handled by the general
        // steps below.
        if (is_vrt_object(x) && obex_vrt_init()) {
            auto fn = fn_cast<vrt_method_fn>(s_vrt_fns[VRT_OBJECT_METHOD].load());
            return fn(x, s, a1, a2, a3, a4, a5, a6, a7, a8);
        }
        // Kernel objects get their free method from object_mess; objects of other kinds are freed
        // here.
        if (s == k.free) {
            freeobject(x);
            return nullptr;
        }
        if (method f = zgetfn(x, s))
            return call8(f, x, a1, a2, a3, a4, a5, a6, a7, a8);
        // A box that lacks the method passes the message on to the object it holds, and the loop
        // starts over with that object.
        if (isnewex(x)) {
            object *held = g_kiv_hooks.jbox_get_object(x);
            if (held && held != x && held != tried) {
                tried = x;
                x = held;
                continue;
            }
        }
        return nullptr;
    }
}

// The arguments are read as 8 pointer-size words whatever the caller passed
// (the unused ones are never looked at by the method); reading past the
// caller's arguments is not a fault to report.
__attribute__((no_sanitize_address)) void *object_method(void *x, symbol *s, ...)
{
    // Each argument is read as a pointer-size word, so a double cannot be relied on to arrive this
    // way; methods with float arguments need the typed path.
    va_list ap;
    va_start(ap, s);
    void *a[8];
    for (auto &p : a)
        p = va_arg(ap, void *);
    va_end(ap);
    return object_method_imp(x, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

// A miss has two forms: mess_nonmethod for an unusable object or class and for classes with
// per-object methods, and null for a plain class whose table lacks the message. Callers that need
// a real method test for both.
messlist *object_mess(object *x, symbol *s)
{
    if (!x || !x->messlist)
        return mess_nonmethod;
    // Every object answers free, so this is settled before the class is looked at.
    if (s == syms().free)
        return mess_freemethod;
    kivclass *c = class_of(x);
    if (!c || !c->messages)
        return mess_nonmethod;
    if (c->flags & CLASS_FLAG_OBJECT_METHOD) {
        object *mo = object_getmethod_object(x, s);
        return mo ? method_object_getmesslist(reinterpret_cast<method_object *>(mo)) : mess_nonmethod;
    }
    return class_fastmess(c, s);
}

// The class-only form of object_mess: there is no object here, so per-object methods are not seen.
messlist *class_mess(kivclass *c, symbol *s)
{
    if (s == syms().free)
        return mess_freemethod;
    if (!c || !c->messages)
        return mess_nonmethod;
    return class_fastmess(c, s);
}

messlist *class_fastmess(kivclass *c, symbol *s)
{
    return c ? fastmess(c, s) : nullptr;
}

object *object_getmethod_object(object *x, symbol *s)
{
    if (!x || !s)
        return nullptr;
    object *own = nullptr;
    // Methods added to this one object are kept in a table in its extension store, under the
    // "methods" symbol. They hide the class's method of the same name.
    if (object_obex_lookup(x, syms().methods, &own) == 0 && own) {
        void *mo = nullptr;
        if (hashtab_lookup(reinterpret_cast<_hashtab *>(own), s, &mo) == 0 && mo)
            return static_cast<object *>(mo);
    }
    return class_getmethod_object(class_of(x), s);
}

// A miss on a kernel object is method_false, not null; for other objects it comes from zgetfn and
// can be null. An attribute's accessor may also be the answer, and that takes the attribute as its
// second argument.
method object_getmethod(void *vx, symbol *s)
{
    auto *x = static_cast<object *>(vx);
    if (!x || !x->messlist)
        return as_method(method_false);
    if (is_kernel_object(x)) {
        method m = class_method(class_of(x), s);
        if (m == as_method(method_false)) {
            if (method am = object_attr_method(x, s, nullptr, nullptr))
                return am;
        }
        return m;
    }
    if (is_vrt_object(x) && obex_vrt_init())
        return fn_cast<vrt_getmethod_fn>(s_vrt_fns[VRT_OBJECT_GETMETHOD].load())(x, s);
    if (s == syms().free)
        return as_method(freeobject);
    return zgetfn(x, s);
}

// Failures answer nullfn, so the result can be called without a test.
method object_method_direct_getmethod(object *x, symbol *s)
{
    if (!s) {
        object_warn(nullptr, "trying to call NULL method");
        return nullfn_method();
    }
    if (!x || !x->messlist) {
        object_warn(nullptr, "method %s called on invalid object", s->name);
        return nullfn_method();
    }
    if (!is_kernel_object(x))
        return egetfn(x, s);
    messlist *m = object_mess(x, s);
    if (m && m != mess_nonmethod)
        return m->fn;
    // An accessor needs its attribute as an extra argument, which a caller holding just the
    // function would not know to pass.
    if (object_attr_method(x, s, nullptr, nullptr)) {
        object_warn(nullptr, "not allowed to get attr method %s with object_method_get", s->name);
        return nullfn_method();
    }
    const auto &k = syms();
    messlist *decorator = object_mess(x, k.decorator);
    if (decorator && decorator != mess_nonmethod) {
        using deco = void *(*)(void *, symbol *);
        // One delegation step is followed. The function belongs to the delegate, so it must be
        // called with the object that object_method_direct_getobject answers for the same
        // selector.
        auto *delegate = static_cast<object *>(fn_cast<deco>(decorator->fn)(x, s));
        return delegate ? egetfn(delegate, s) : nullfn_method();
    }
    if (s == k.getvalueof)
        object_warn(nullptr, "not allowed to get getvalueof method %s with object_method_get", s->name);
    return nullfn_method();
}

// Answers the receiver to use with the function from object_method_direct_getmethod: x itself when
// it has the method or attribute or has no decorator, else the delegate, which may be null.
void *object_method_direct_getobject(object *x, symbol *s)
{
    if (!x || !x->messlist || !s || !is_kernel_object(x))
        return x;
    const auto &k = syms();
    messlist *decorator = object_mess(x, k.decorator);
    if (!decorator || decorator == mess_nonmethod)
        return x;
    if (object_attr_method(x, s, nullptr, nullptr))
        return x;
    messlist *own = object_mess(x, s);
    if (own && own != mess_nonmethod)
        return x;
    using deco = void *(*)(void *, symbol *);
    return fn_cast<deco>(decorator->fn)(x, s);
}

// Common search behind getfn, egetfn and zgetfn. It covers methods only, not attributes or the
// built-in free, and a miss is null.
method getfn_shared(object *x, symbol *s)
{
    kivclass *c = class_of(x);
    if (!c)
        return nullptr;
    if (c->flags & CLASS_FLAG_OBJECT_METHOD) {
        object *mo = object_getmethod_object(x, s);
        return mo ? method_object_getmethod(reinterpret_cast<method_object *>(mo)) : nullptr;
    }
    messlist *m = class_fastmess(c, s);
    return m ? m->fn : nullptr;
}

// A miss is reported to the user and answers nullfn. egetfn does the same silently, and zgetfn
// answers null so that its caller can tell.
method getfn(object *x, symbol *s)
{
    if (!valid(x)) {
        bug("getfn (%s): corrupt object", s ? s->name : "");
        return nullfn_method();
    }
    if (method f = getfn_shared(x, s))
        return f;
    object_error(x, "doesn't understand \"%s\"", s ? s->name : "");
    return nullfn_method();
}

method egetfn(object *x, symbol *s)
{
    if (!valid(x)) {
        bug("egetfn (%s): corrupt object", s ? s->name : "");
        return nullfn_method();
    }
    method f = getfn_shared(x, s);
    return f ? f : nullfn_method();
}

method zgetfn(object *x, symbol *s)
{
    // A corrupt object gives nullfn here too, so a non-null answer alone does not prove that the
    // method exists.
    if (!valid(x)) {
        bug("zgetfn (%s): corrupt object", s ? s->name : "");
        return nullfn_method();
    }
    return getfn_shared(x, s);
}

messlist *getml(object *x, symbol *s)
{
    if (!x || !x->messlist)
        return nullptr;
    // An object's messlist already points past the header, so this scan starts at entry 0, where
    // fastmess starts at 1. The class's cache is not used.
    for (messlist *m = x->messlist; m->name; m++) {
        if (m->name == s)
            return m;
    }
    return nullptr;
}

void *nullfn(void)
{
    return nullptr;
}

long obex_vrt_init(void)
{
    // Once resolved, the functions are kept for good and later calls end here.
    if (s_vrt_resolved.load(std::memory_order_acquire))
        return 1;
    // Until the library's object is bound to this symbol the answer is 0 and nothing is stored, so
    // a later call tries again.
    auto *vortil = static_cast<object *>(syms().vortil->thing);
    if (!valid(vortil))
        return 0;
    // Gathered locally first, so one missing function leaves s_vrt_fns untouched: either every
    // name resolves or none is used.
    std::array<method, kVrtFunctions> found{};
    for (size_t i = 0; i < kVrtFunctions; i++) {
        found[i] = zgetfn(vortil, gensym(kVrtNames[i]));
        if (!found[i])
            return 0;
    }
    for (size_t i = 0; i < kVrtFunctions; i++)
        s_vrt_fns[i].store(found[i], std::memory_order_relaxed);
    // The release store must come last: it makes the relaxed stores above visible to any thread
    // that then reads true.
    s_vrt_resolved.store(true, std::memory_order_release);
    return 1;
}

} // extern "C"
