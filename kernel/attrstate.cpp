// Attribute states (disabled, invisible, frozen), the obsolete accessor
// stubs and the substitution of patcher arguments.
#include "kernel/attrstate.h"

#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/registry.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Keeps three per-object marks on attributes and fills patcher arguments into atoms. Disabled
// marks go into a table in the object's extension store, while invisible and frozen marks go onto
// the attribute object through marked_attribute and set_char. Each mark setter first looks the
// attribute up and fails if it is missing, then writes the mark, then notifies with the attribute
// object, so a listener finds the new state already in place. Freezing also stores a snapshot of
// the current value, which object_attr_getvalueof_frozen reads back in place of the live one.
struct StateSymbols {
    symbol *disabledattrs, *disabled, *invisible, *frozen, *freezevalue, *attributes, *poundP,
        *arguments, *attr_setdisabled, *attr_setinvisible, *attr_freeze, *char_, *atom_;
};

// The symbols are made once, on the first call. The initialisers are matched to the struct's
// members by position, so a symbol added to one list must go at the same place in the other.
const StateSymbols &ssyms()
{
    static const StateSymbols s = {
        gensym("disabledattrs"), gensym("disabled"), gensym("invisible"),
        gensym("frozen"), gensym("freezevalue"), gensym("attributes"),
        gensym("#P"), gensym("arguments"), gensym("attr_setdisabled"),
        gensym("attr_setinvisible"), gensym("attr_freeze"), gensym("char"),
        gensym("atom"),
    };
    return s;
}

// Null covers a null object as well as one without a table, so callers can pass the result of
// another lookup straight in.
_hashtab *disabled_table(object *x)
{
    object *tab = nullptr;
    if (!x || object_obex_lookup(x, ssyms().disabledattrs, &tab) != KIV_ERR_NONE)
        return nullptr;
    return reinterpret_cast<_hashtab *>(tab);
}

object *own_attribute(object *x, symbol *name)
{
    _hashtab *tab = kiv::obex_own_attributes(x, name, nullptr);
    if (!tab)
        return nullptr;
    void *a = nullptr;
    hashtab_lookup(tab, name, &a);
    return static_cast<object *>(a);
}

// The attribute that carries the object's invisible and frozen marks: its
// own copy, made from the class attribute on first use, so that a mark on
// one object (and the value it freezes) never shows on the others of its
// class. An attribute that cannot be copied is marked where it is.
object *marked_attribute(object *x, symbol *name, object *found)
{
    // An existing copy is reused, so a later mark joins the earlier ones and a stored freezevalue
    // stays beside its frozen mark.
    if (object *own = own_attribute(x, name))
        return own;
    if (!object_clonable(found) || object_attr_enforcelocal(x, name) != KIV_ERR_NONE)
        return found;
    // object_attr_enforcelocal reports only success or failure, so the copy it made has to be
    // looked up again; found is the fallback.
    object *own = own_attribute(x, name);
    return own ? own : found;
}

kiv_err set_char(object *attr, symbol *name, long way)
{
    char v = static_cast<char>(way);
    // The narrowing keeps only the low byte: a way of 256 becomes 0 and is stored as 1, while a
    // way of 0 stays 0 and clears the mark.
    if (way && !v)
        v = 1; // a value the byte cannot hold still marks
    atom a;
    atom_setlong(&a, v);
    if (object_attr_get(attr, name))
        return object_attr_setvalueof(attr, name, 1, &a);
    return object_addattr_atoms(attr, name->name, ssyms().char_, 0, 1, &a);
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ disabled

long object_attr_getdisabled(object *x, symbol *attrname)
{
    if (!x || !attrname)
        return 0;
    _hashtab *tab = disabled_table(x);
    // The held object's table is tried only when the box has none of its own. Once the box has a
    // table, marks on the held object no longer count for the box.
    if (!tab && class_is_ui(object_class(x)))
        tab = disabled_table(g_kiv_hooks.jbox_get_object(x));
    if (tab) {
        // A name missing from the table leaves v at 0, so the attribute's own "disabled" is not
        // consulted once a table exists.
        atom_long v = 0;
        hashtab_lookuplong(tab, attrname, &v);
        return v != 0;
    }
    return object_attr_attr_getlong(x, attrname, ssyms().disabled) != 0;
}

kiv_err object_attr_setdisabled(object *x, symbol *attrname, long way)
{
    object *attr = object_attr_get(x, attrname);
    if (!attr)
        return KIV_ERR_GENERIC;
    _hashtab *tab = disabled_table(x);
    if (!tab) {
        tab = hashtab_new(ATTRSTATE_DISABLED_SLOTS);
        if (!tab)
            return KIV_ERR_GENERIC;
        // The values are plain 0 or 1 words, not objects, and the flag tells the table to treat
        // them so.
        hashtab_flags(tab, HASHTAB_FLAG_DATA);
        if (object_obex_store(x, ssyms().disabledattrs, &tab->ob) != KIV_ERR_NONE) {
            // The store failed, so the object did not take the table and it must be freed here.
            object_free(tab);
            return KIV_ERR_GENERIC;
        }
    }
    // Enabling writes 0 rather than removing the name. The first call for an object, even one that
    // enables, creates the table and so ends the fallback to "disabled" for its other attributes
    // too.
    hashtab_storelong(tab, attrname, way ? 1 : 0);
    object_notify(x, ssyms().attr_setdisabled, attr);
    return KIV_ERR_NONE;
}

// ----------------------------------------------------------------- invisible

kiv_err object_attr_setinvisible(object *x, symbol *attrname, long way)
{
    object *found = object_attr_get(x, attrname);
    if (!found)
        return KIV_ERR_GENERIC;
    object *attr = marked_attribute(x, attrname, found);
    set_char(attr, ssyms().invisible, way);
    // The notification carries the attribute that was marked, which may be the object's new copy
    // rather than the one found above.
    object_notify(x, ssyms().attr_setinvisible, attr);
    return KIV_ERR_NONE;
}

// -------------------------------------------------------------------- frozen

kiv_err object_attr_freeze(object *x, symbol *attrname, long way)
{
    object *found = object_attr_get(x, attrname);
    if (!found)
        return KIV_ERR_GENERIC;
    const auto &k = ssyms();
    // Count and array start empty, so a fetch that yields nothing freezes an empty value.
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(x, attrname, &ac, &av);

    kiv_err result = KIV_ERR_NONE;
    object *attr = found;
    // This asks whether "frozen" exists, not whether it is set: an attribute frozen and then
    // unfrozen comes here again, with the mark at 0.
    if (object_attr_get(found, k.frozen)) {
        attr = marked_attribute(x, attrname, found);
        set_char(attr, k.frozen, way);
        if (way) {
            if (object_attr_get(attr, k.freezevalue))
                object_attr_setvalueof(attr, k.freezevalue, ac, av);
            else
                object_addattr_atoms(attr, k.freezevalue->name, k.atom_, 0, ac, av);
        }
    } else if (!way) {
        result = KIV_ERR_GENERIC; // nothing was ever frozen
    } else {
        // On a first freeze the value is stored before the mark is set, since a reader that sees
        // "frozen" goes straight to "freezevalue".
        attr = marked_attribute(x, attrname, found);
        object_addattr_atoms(attr, k.freezevalue->name, k.atom_, 0, ac, av);
        set_char(attr, k.frozen, way);
    }
    // The fetched array belongs to this function and is released on the failing path too, but only
    // after the value has been stored.
    sysmem_freeptr(av);
    if (result == KIV_ERR_NONE)
        object_notify(x, k.attr_freeze, attr);
    return result;
}

long object_attr_frozen(object *x, symbol *attrname)
{
    return object_attr_attr_getlong(x, attrname, ssyms().frozen) != 0;
}

kiv_err object_attr_getvalueof_frozen(object *x, symbol *attrname, long frozenonly, long *ac,
                                      atom **av)
{
    // The frozen branch returns the fetch's own result and does not fall back to the current value
    // if that fetch fails.
    if (object_attr_frozen(x, attrname))
        return object_attr_attr_getvalueof(x, attrname, ssyms().freezevalue, ac, av);
    if (frozenonly)
        return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x, attrname, ac, av);
}

// ---------------------------------------------------------- patcher arguments

kiv_err object_replaceargs(object *x, long ac, atom *av, long keep_unfilled, long keep_string)
{
    object *patcher = nullptr;
    if (!x || object_obex_lookup(x, ssyms().poundP, &patcher) != KIV_ERR_NONE || !patcher)
        return KIV_ERR_GENERIC;
    long argc = 0;
    atom *argv = nullptr;
    // When the patcher gives no arguments, argc stays 0 and the atoms are still passed on, so
    // keep_unfilled decides about placeholders without a value.
    object_attr_getvalueof(patcher, ssyms().arguments, &argc, &argv);
    for (long i = 0; av && i < ac; i++)
        atom_replacearg(av + i, argc, argv, '#', keep_unfilled, keep_string);
    sysmem_freeptr(argv);
    return KIV_ERR_NONE;
}

// ------------------------------------------------------------ obsolete stubs

kiv_err object_attr_obsolete_getter(object *, object *, long *ac, atom **av)
{
    // Either pointer may be null, and the other is still cleared.
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    return KIV_ERR_NONE;
}

// Reports success without reading the atoms, so setting a retired attribute is not an error to the
// caller.
kiv_err object_attr_obsolete_setter(object *, object *, long, atom *)
{
    return KIV_ERR_NONE;
}

void object_method_obsolete(object *, symbol *, long, atom *)
{
}

} // extern "C"
