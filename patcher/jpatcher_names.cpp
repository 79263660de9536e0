// Box names and name paths.
#include <string>
#include <vector>

#include <cstdarg>
#include <cstdlib>

#include "data/atombuf.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"

namespace {

// Symbols are compared by pointer throughout, so a literal has to pass through gensym before it
// can equal a class name or a path element.
symbol *S(const char *s)
{
    return gensym(s);
}

// The box that stands for a patcher in its parent: its holding box, else
// the box of its associated owner (or of that owner's own owner), with the
// instance number the owner gives it.
_jbox *enclosing_box(_jpatcher *x, std::string *suffix)
{
    // A directly held patcher answers at once and leaves the suffix empty; instance numbers come
    // from the associated or owning object below.
    if (x->p_box)
        return x->p_box;
    object *owner = x->p_associatedowner ? weakref_get(x->p_associatedowner) : nullptr;
    if (!owner)
        owner = jpatcher_get_owner(x);
    if (!owner)
        return nullptr;
    object *box = nullptr;
    if (object_obex_lookup(owner, S("#B"), &box) != KIV_ERR_NONE || !box) {
        auto *second = static_cast<object *>(object_attr_getobj(owner, S("owner")));
        if (!second || object_obex_lookup(second, S("#B"), &box) != KIV_ERR_NONE)
            box = nullptr;
    }
    // The number is asked of the direct owner even when the box was found through the owner's own
    // owner. A negative index leaves the suffix empty, while 0 gives ".0".
    if (box && zgetfn(owner, S("getindex"))) {
        const auto n = reinterpret_cast<intptr_t>(object_method(owner, S("getindex"), x));
        if (n >= 0) {
            // Appended, not "." + string: GCC 12 warns wrongly (-Wrestrict)
            // about that copy in optimised builds.
            suffix->assign(1, '.');
            suffix->append(std::to_string(n));
        }
    }
    return reinterpret_cast<_jbox *>(box);
}

// Whether the box text holds exactly these atoms, equal in type and value.
bool jpatcher_atombuf_match(const atombuf *text, long ac, const atom *av)
{
    if (!text || text->count != ac)
        return false;
    for (long i = 0; i < ac; i++) {
        const atom &a = text->atoms[i];
        const atom &b = av[i];
        // Types are compared first so that the switch reads the matching union member. An integer
        // 1 therefore does not match a float 1.0.
        if (a.type != b.type)
            return false;
        switch (a.type) {
        case A_LONG:
            if (a.value.integer != b.value.integer)
                return false;
            break;
        case A_FLOAT:
            if (a.value.real != b.value.real)
                return false;
            break;
        case A_SYM:
            if (a.value.sym != b.value.sym)
                return false;
            break;
        default:
            if (a.value.obj != b.value.obj)
                return false;
        }
    }
    return true;
}

// The first box of the tree, in iteration order, with an object for which
// the test answers true; null when none.
template <typename Test>
_jbox *first_box_where(_jpatcher *x, Test test)
{
    // The iterator takes a plain function and one pointer, so the lambda captures nothing and the
    // test travels in this struct. The test is stored as a copy, so a test that counts must keep
    // its counter by reference.
    struct Walk {
        Test test;
        bool hit;
    } walk{test, false};
    _jbox *found = nullptr;
    jpatcher_iterate(
        &x->p_ob,
        [](void *arg, object *box) -> long {
            auto *w = static_cast<Walk *>(arg);
            object *o = jbox_get_object(box);
            // Set afresh for each box visited, so the result relies on the nonzero return ending
            // the walk: a later miss would overwrite the hit.
            w->hit = o && w->test(o, reinterpret_cast<_jbox *>(box));
            return w->hit ? 1 : 0;
        },
        &walk, JPATCHER_ITERATE_DESCEND | JPATCHER_ITERATE_BOXES, &found);
    // The flag decides, not the pointer, so whatever found holds after a walk without a match is
    // ignored.
    return walk.hit ? found : nullptr;
}

} // namespace

// Climbs from the patcher to the box around it, then to that box's patcher, collecting identifiers
// innermost first and joining them in reverse. A patcher held by obj-4, in a patcher held by
// obj-1, collects obj-4 then obj-1 and gives "obj-1::obj-4".
extern "C" symbol *jpatcher_get_boxpath(_jpatcher *x)
{
    std::vector<std::string> ids;
    // Bounded as box paths are: at most 1024 identifiers.
    for (int depth = 0; x && depth < 1024; depth++) {
        std::string suffix;
        _jbox *b = enclosing_box(x, &suffix);
        // The climb also ends at a box without an identifier, and the path then starts with the
        // last identifier collected below it.
        if (!b || !b->b_id)
            break;
        ids.push_back(std::string(b->b_id->name) + suffix);
        x = reinterpret_cast<_jpatcher *>(b->b_patcher);
    }
    std::string path;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (!path.empty())
            path += "::";
        path += *it;
    }
    return gensym(path.c_str());
}

namespace {

symbol *const kNone = nullptr;

// Checked cast: an object that is not a patcher turns into null, so results of untyped messages
// can be passed straight through it.
_jpatcher *as_patcher(object *o)
{
    return jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
}

object *object_of(_jbox *b)
{
    return b ? jbox_get_object(&b->b_ob) : nullptr;
}

bool is_poly(object *o)
{
    return o && object_classname(o) == S("poly~");
}

// The parent: the holding patcher, else a poly~ owner's "parentpatcher".
_jpatcher *parent_of(_jpatcher *x)
{
    if (_jpatcher *p = as_patcher(jpatcher_getparentpatcher(x)))
        return p;
    object *assoc = x->p_associatedowner ? weakref_get(x->p_associatedowner) : nullptr;
    // is_poly is false for null, so the method lookup after it runs only on a live owner.
    if (is_poly(assoc) && zgetfn(assoc, S("parentpatcher"))) {
        object *out = nullptr;
        return as_patcher(static_cast<object *>(object_method(assoc, S("parentpatcher"), &out)));
    }
    return nullptr;
}

} // namespace

extern "C" {

// Gathers the elements in a vector first, so the array is allocated once at its final size. The
// caller owns the array but not the symbols in it, and has nothing to free when the result is 0.
long jpatcher_namepath_symarray_new(symbol *path, symbol ***out)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!path || !path->name[0])
        return 0;
    std::vector<symbol *> elements;
    const char *p = path->name;
    // One leading colon is enough: ":x" and "::x" both give global and x, and a path of colons
    // alone gives the single element global.
    if (*p == ':')
        elements.push_back(S("global"));
    while (*p) {
        // A run of any length is one separator, so "a:b" splits like "a::b", and trailing colons
        // add no empty element.
        while (*p == ':')
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && *p != ':')
            p++;
        const size_t len = static_cast<size_t>(p - start);
        // An element of 511 characters passes and one of 512 rejects the whole path. The added
        // "global" counts towards the 255 elements.
        if (len > JPATCHER_NAMEPATH_ELEMENT_MAX ||
            elements.size() >= JPATCHER_NAMEPATH_ELEMENTS_MAX)
            return 0;
        elements.push_back(gensym(std::string(start, len).c_str()));
    }
    if (elements.empty())
        return 0;
    // The extra slot holds the closing null, which the resolvers use to find the end because they
    // are not given the count.
    auto **array = static_cast<symbol **>(
        sysmem_newptr(static_cast<long>(sizeof(symbol *) * (elements.size() + 1))));
    if (!array)
        return 0;
    for (size_t i = 0; i < elements.size(); i++)
        array[i] = elements[i];
    array[elements.size()] = kNone;
    *out = array;
    return static_cast<long>(elements.size());
}

} // extern "C"

namespace {

// A box by name or identifier, else "key.N" (N > 0): the box under key,
// with its subpatcher N - 1 in *sub when it holds a poly~.
_jbox *numbered_box(_jpatcher *x, symbol *name, _jpatcher **sub,
                    _jbox *(*lookup)(_jpatcher *, symbol *))
{
    if (sub)
        *sub = nullptr;
    if (!x || !name)
        return nullptr;
    // The exact text is tried first, so a box literally called "voice.2" wins over instance 2 of a
    // box called "voice".
    if (_jbox *b = lookup(x, name))
        return b;
    const std::string text = name->name;
    for (size_t dot = text.rfind('.'); dot != std::string::npos && dot > 0;
         dot = text.rfind('.', dot - 1)) {
        const std::string digits = text.substr(dot + 1);
        char *end = nullptr;
        const long n = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
        // Everything after the dot must parse as a positive number: "voice.0", "voice." and
        // "voice.2x" are all refused here.
        if (n <= 0 || !end || *end)
            continue;
        _jbox *b = lookup(x, gensym(text.substr(0, dot).c_str()));
        if (!b)
            return nullptr;
        // Names count instances from 1 and indexes from 0, so "voice.3" asks for index 2. For a
        // box that is not a poly~ the number is dropped and *sub stays null.
        if (is_poly(object_of(b)) && sub)
            *sub = jpatcher_subpatcherfrombox_withindex(b, n - 1);
        return b;
    }
    return nullptr;
}

} // namespace

extern "C" {

_jbox *jpatcher_getnamedbox_ex(_jpatcher *x, symbol *name, _jpatcher **sub)
{
    return numbered_box(x, name, sub, jpatcher_getboxfromvarname);
}

_jbox *jpatcher_getboxfromid_ex(_jpatcher *x, symbol *id, _jpatcher **sub)
{
    return numbered_box(x, id, sub, jpatcher_getboxfromid);
}

// Stops the loop one element short, because the last one names a box and is not entered. With
// "obj-1.2::obj-4" and a poly~ in obj-1, the walk enters index 1 and looks up obj-4 there.
_jbox *jpatcher_resolvebox_boxpath_symarray(_jpatcher *x, symbol **elements)
{
    if (!x || !elements || !elements[0])
        return nullptr;
    _jpatcher *here = x;
    for (; elements[1]; elements++) {
        _jpatcher *sub = nullptr;
        _jbox *b = jpatcher_getboxfromid_ex(here, elements[0], &sub);
        if (!b)
            return nullptr;
        // Without a numbered instance the walk enters the first subpatcher; a box that has none
        // ends the resolution.
        here = sub ? sub : jpatcher_subpatcherfrombox_withindex(b, 0);
        if (!here)
            return nullptr;
    }
    // The plain lookup is used for the last element, so a ".N" ending there is part of the
    // identifier and not an instance number.
    return jpatcher_getboxfromid(here, elements[0]);
}

_jbox *jpatcher_resolvebox_boxpath(_jpatcher *x, symbol *path)
{
    if (!x || !path)
        return nullptr;
    if (_jbox *b = jpatcher_getboxfromid(x, path))
        return b;
    symbol **elements = nullptr;
    if (jpatcher_namepath_symarray_new(path, &elements) == 0)
        return nullptr;
    _jbox *b = jpatcher_resolvebox_boxpath_symarray(x, elements);
    // The split succeeded, so the array is freed here whether or not a box was found.
    sysmem_freeptr(elements);
    return b;
}

object *jpatcher_resolveobj_boxpath(_jpatcher *x, symbol *path)
{
    return object_of(jpatcher_resolvebox_boxpath(x, path));
}

// When the box's object is itself a patcher the index is ignored. Otherwise the object is asked
// through its "subpatcher" method, and an object without that method, or an answer that is not a
// patcher, gives null.
_jpatcher *jpatcher_subpatcherfrombox_withindex(_jbox *b, long index)
{
    object *o = object_of(b);
    if (!o)
        return nullptr;
    if (_jpatcher *p = as_patcher(o))
        return p;
    if (!zgetfn(o, S("subpatcher")))
        return nullptr;
    return as_patcher(static_cast<object *>(
        object_method(o, S("subpatcher"), reinterpret_cast<void *>(index), nullptr)));
}

_jbox *jpatcher_resolvebox_symarray_ex(_jpatcher *x, symbol **elements, symbol **attr,
                                       _jpatcher **patcher)
{
    // Both outputs are cleared before the first exit, so a caller never reads a stale value after
    // a failure.
    if (attr)
        *attr = nullptr;
    if (patcher)
        *patcher = nullptr;
    if (!x || !elements || !elements[0])
        return nullptr;
    long n = 0;
    while (elements[n])
        n++;
    // The loop moves from patcher to patcher through all elements but the last, which is resolved
    // after it. The exceptions return early: a path that ends at a global name, and one that ends
    // in an attribute.
    _jpatcher *here = x;
    for (long i = 0; i < n - 1; i++) {
        symbol *e = elements[i];
        // Before the last element the keyword wins over a box named "parent", and it may repeat:
        // "parent::parent::x" climbs two levels and looks up x there.
        if (e == S("parent")) {
            here = parent_of(here);
        } else if (e == S("global") && i == 0) {
            _hashtab *names = jpatcher_globalnametable();
            void *found = nullptr;
            if (!names || hashtab_lookup(names, elements[1], &found) != 0)
                return nullptr;
            here = as_patcher(static_cast<object *>(found));
            // A path such as "::x" ends at the global name itself, so the answer is the patcher
            // alone, with no box.
            if (i + 1 == n - 1) {
                if (patcher)
                    *patcher = here;
                return nullptr;
            }
            // The global name was used together with "global", so it is skipped: in "::x::y" the
            // next element resolved is y, inside x.
            i++;
        } else {
            _jpatcher *sub = nullptr;
            _jbox *b = jpatcher_getnamedbox_ex(here, e, &sub);
            if (!b)
                return nullptr;
            if (!sub) {
                _jpatcher *first = jpatcher_subpatcherfrombox_withindex(b, 0);
                // A subpatcher in the "box" namespace is entered before attributes are considered.
                // For other objects the final element is tried as an attribute first:
                // "voice::gain" then answers the box voice, with *attr set to gain and *patcher to
                // the patcher holding voice.
                if (first && first->p_classnamespace == S("box")) {
                    sub = first;
                } else if (i == n - 2 && object_attr_get(object_of(b), elements[n - 1])) {
                    if (attr)
                        *attr = elements[n - 1];
                    if (patcher)
                        *patcher = here;
                    return b;
                } else {
                    sub = first;
                }
            }
            here = sub;
        }
        // Catches a failed step from each branch above, such as no parent, a global name that is
        // not a patcher, or a box without a subpatcher.
        if (!here)
            return nullptr;
    }
    _jpatcher *sub = nullptr;
    _jbox *b = jpatcher_getnamedbox_ex(here, elements[n - 1], &sub);
    if (b) {
        // For a numbered poly~ box this is the chosen instance, otherwise the patcher that
        // contains the box.
        if (patcher)
            *patcher = sub ? sub : here;
        return b;
    }
    // As the last element, "parent" is tried as a box name first and climbs only when no such box
    // exists.
    if (elements[n - 1] == S("parent") && patcher)
        *patcher = parent_of(here);
    return nullptr;
}

_jbox *jpatcher_resolvebox_ex(_jpatcher *x, symbol *path, symbol **attr, _jpatcher **patcher)
{
    if (attr)
        *attr = nullptr;
    if (patcher)
        *patcher = nullptr;
    if (!x || !path)
        return nullptr;
    // Lets a scripting name that itself contains colons be found before the path is split.
    if (_jbox *b = jpatcher_getboxfromvarname(x, path)) {
        if (patcher)
            *patcher = x;
        return b;
    }
    symbol **elements = nullptr;
    if (jpatcher_namepath_symarray_new(path, &elements) == 0)
        return nullptr;
    _jbox *b = jpatcher_resolvebox_symarray_ex(x, elements, attr, patcher);
    sysmem_freeptr(elements);
    return b;
}

_jbox *jpatcher_resolvebox(_jpatcher *x, symbol *path, symbol **attr)
{
    return jpatcher_resolvebox_ex(x, path, attr, nullptr);
}

object *jpatcher_resolveobj(_jpatcher *x, symbol *path, symbol **attr)
{
    return object_of(jpatcher_resolvebox(x, path, attr));
}

_jpatcher *jpatcher_resolvepatcher(_jpatcher *x, symbol *path)
{
    if (!x || !path)
        return nullptr;
    _jpatcher *sub = nullptr;
    if (_jbox *b = jpatcher_getnamedbox_ex(x, path, &sub))
        return sub ? sub : jpatcher_subpatcherfrombox_withindex(b, 0);
    _jpatcher *reached = nullptr;
    _jbox *b = jpatcher_resolvebox_ex(x, path, nullptr, &reached);
    // Without a box, reached is set only by a path ending in "parent" or at a global name; after
    // other failures it is still null.
    return b ? jpatcher_subpatcherfrombox_withindex(b, 0) : reached;
}

void jpatcher_forceboxname(_jpatcher *x, _jbox *b, symbol *name)
{
    if (!x || !b || !name)
        return;
    _jbox *holder = jpatcher_getboxfromvarname(x, name);
    // When b already has the name it is not cleared first. Clearing another holder before the
    // assignment keeps two boxes of x from carrying the name at once.
    if (holder && holder != b)
        object_attr_setsym(&holder->b_ob, S("varname"), gensym(""));
    object_attr_setsym(&b->b_ob, S("varname"), name);
}

_jbox *jpatcher_nthintobox(_jpatcher *x, symbol *classname, long rank)
{
    if (!x || !classname || rank < 1)
        return nullptr;
    long left = rank;
    // The class test comes first, so the counter drops only for matching boxes: with rank 3 it
    // goes to 2, 1 and 0, and the third match answers. It is captured by reference, so the stored
    // copy of the test still counts in left.
    return first_box_where(x, [&](object *o, _jbox *) {
        return object_classname(o) == classname && --left == 0;
    });
}

_jbox *jpatcher_classintobox(_jpatcher *x, long ac, atom *av)
{
    if (!x || ac < 1 || !av || atom_gettype(av) != A_SYM)
        return nullptr;
    // The class atom is compared twice, against the object's class and again as the first atom of
    // the box text. A box without text does not match.
    return first_box_where(x, [&](object *o, _jbox *b) {
        return object_classname(o) == atom_getsym(av) &&
               jpatcher_atombuf_match(static_cast<const atombuf *>(b->b_text), ac, av);
    });
}

// Extra atoms are accepted: three atoms pass a check for two. With n of 0 the answer is 1 even for
// a null av. The caller must pass at least n type codes, since the loop has no other way to know
// where they end.
long jpatcher_script_validate_args(long ac, const atom *av, long n, ...)
{
    if (n < 0 || ac < n || (n > 0 && !av))
        return 0;
    va_list types;
    va_start(types, n);
    long ok = 1;
    // Stops at the first mismatch, leaving ok at 0.
    for (long i = 0; i < n && ok; i++)
        ok = atom_gettype(av + i) == va_arg(types, int);
    va_end(types);
    return ok;
}

void jpatcher_sendmessage(object *o, long ac, atom *av)
{
    if (!o || ac < 1 || !av)
        return;
    // The first atom alone picks the form: 5 is sent as "int" with one atom, while 5 followed by a
    // symbol is sent as "list" with both.
    switch (atom_gettype(av)) {
    case A_LONG:
        typedmess(o, S(ac == 1 ? "int" : "list"), static_cast<short>(ac), av);
        break;
    case A_FLOAT:
        typedmess(o, S(ac == 1 ? "float" : "list"), static_cast<short>(ac), av);
        break;
    case A_SYM:
        // The symbol becomes the selector and is left out of the arguments, so a lone symbol is
        // sent with none.
        typedmess(o, atom_getsym(av), static_cast<short>(ac - 1), av + 1);
        break;
    default:
        break;
    }
}

} // extern "C"
