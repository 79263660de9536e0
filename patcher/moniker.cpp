// Monikers for boxes, patch cords and patchers.
#include "patcher/moniker.h"

#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Symbols are interned, so the == comparisons below compare names by pointer.
symbol *S(const char *s)
{
    return gensym(s);
}

bool is_dictionary(object *o)
{
    return o && object_classname(o) == S("dictionary");
}

// Answers null both for a missing entry and for one that cannot be read as a symbol, so callers
// need one test for either case.
symbol *sym_entry(_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    if (dictionary_getsym(d, S(key), &s) != 0)
        return nullptr;
    return s;
}

// Null when the dictionary cannot be made; each caller checks this before it appends its entries.
_dictionary *new_moniker()
{
    _dictionary *d = dictionary_new();
    if (d)
        dictionary_readonly(d, 1);
    return d;
}

// Folds a null box, a null identifier and the empty identifier into null, so that nothing is ever
// named by an empty string.
symbol *box_id(_jbox *b)
{
    return b && b->b_id && b->b_id != S("") ? b->b_id : nullptr;
}

// The identifier of a box: read from the record for a box of this patcher,
// else through the "id" attribute that boxes have.
symbol *identifier_of(_jpatcher *x, object *o)
{
    auto *b = reinterpret_cast<_jbox *>(o);
    // The object may be of any class, and the cast above proves nothing. Box fields are read only
    // once the index confirms the pointer as a linked box of this patcher.
    if (x->p_index && x->p_index->box_linked(b))
        return box_id(b);
    if (!object_attr_get(o, S("id")))
        return nullptr;
    symbol *id = object_attr_getsym(o, S("id"));
    return id && id != S("") ? id : nullptr;
}

} // namespace

// Cords and patchers are told by class name. Everything else is tried as a box, then as the object
// a box shows.
extern "C" object *jpatcher_monikerforobject(_jpatcher *x, object *o)
{
    if (!x || !o)
        return nullptr;
    symbol *cls = object_classname(o);
    if (cls == S("jpatchline")) {
        auto *l = reinterpret_cast<_jpatchline *>(o);
        symbol *src = box_id(l->l_box1);
        symbol *dst = box_id(l->l_box2);
        // A cord is found again only through both of its boxes, so one end without an identifier
        // leaves it without a moniker.
        if (!src || !dst)
            return nullptr;
        _dictionary *d = new_moniker();
        if (!d)
            return nullptr;
        dictionary_appendsym(d, S("type"), S("jpatchline"));
        dictionary_appendsym(d, S("box1"), src);
        dictionary_appendlong(d, S("outletnum"), l->l_outletnum);
        dictionary_appendsym(d, S("box2"), dst);
        dictionary_appendlong(d, S("inletnum"), l->l_inletnum);
        return &d->ob;
    }
    if (cls == S("jpatcher")) {
        symbol *id = reinterpret_cast<_jpatcher *>(o)->p_patcherid;
        if (!id)
            return nullptr;
        _dictionary *d = new_moniker();
        if (!d)
            return nullptr;
        dictionary_appendsym(d, S("type"), S("jpatcher"));
        dictionary_appendsym(d, S("id"), id);
        return &d->ob;
    }
    // A box answers its identifier; the object a box shows does not, and is
    // named through the box that holds it.
    long firstin = 0;
    symbol *id = identifier_of(x, o);
    if (!id) {
        object *holder = nullptr;
        // "#B" in the object's obex leads to the box that holds it; the moniker then carries that
        // box's identifier.
        if (object_obex_lookup(o, S("#B"), &holder) == 0 && holder) {
            id = identifier_of(x, holder);
            firstin = 1;
        }
    }
    if (!id)
        return nullptr;
    _dictionary *d = new_moniker();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, S("type"), S("jbox"));
    dictionary_appendsym(d, S("id"), id);
    // Written only for the shown object. The lookup starts from 0, so a moniker without the key
    // leads to the box itself.
    if (firstin)
        dictionary_appendlong(d, S("isfirstin"), 1);
    return &d->ob;
}

extern "C" object *jpatcher_objectformoniker(_jpatcher *x, object *moniker)
{
    if (!moniker)
        return nullptr;
    // This test comes before the one for x, so a plain object is handed back even when the patcher
    // is null.
    if (!is_dictionary(moniker))
        return moniker;
    if (!x)
        return nullptr;
    auto *d = reinterpret_cast<_dictionary *>(moniker);
    symbol *type = sym_entry(d, "type");
    if (type == S("jbox")) {
        symbol *id = sym_entry(d, "id");
        _jbox *b = id ? jpatcher_getboxfromid(x, id) : nullptr;
        if (!b)
            return nullptr;
        atom_long firstin = 0;
        dictionary_getlong(d, S("isfirstin"), &firstin);
        // With "isfirstin" set the answer is the object the box holds now, which may be another
        // one than when the moniker was made, or null.
        return firstin ? b->b_firstin : &b->b_ob;
    }
    if (type == S("jpatchline")) {
        symbol *src = sym_entry(d, "box1");
        symbol *dst = sym_entry(d, "box2");
        _jbox *b1 = src ? jpatcher_getboxfromid(x, src) : nullptr;
        _jbox *b2 = dst ? jpatcher_getboxfromid(x, dst) : nullptr;
        if (!b1 || !b2)
            return nullptr;
        atom_long outlet = 0, inlet = 0;
        dictionary_getlong(d, S("outletnum"), &outlet);
        dictionary_getlong(d, S("inletnum"), &inlet);
        _jpatchline *l = jpatcher_getpatchline(x, b1, static_cast<long>(outlet), b2,
                                               static_cast<long>(inlet));
        return l ? &l->l_ob : nullptr;
    }
    if (type == S("jpatcher")) {
        symbol *id = sym_entry(d, "id");
        // The identifier alone finds the patcher; x plays no part beyond the null test above.
        return id ? jpatcher_getbypatcherid(id) : nullptr;
    }
    return nullptr;
}

// Compares types first, then the entries that identify that type. "isfirstin" is not looked at, so
// the moniker of a box equals that of the object it shows.
extern "C" long jpatcher_comparemonikers(_jpatcher *, object *a, object *b)
{
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    if (!is_dictionary(a) || !is_dictionary(b))
        return 0;
    auto *da = reinterpret_cast<_dictionary *>(a);
    auto *db = reinterpret_cast<_dictionary *>(b);
    symbol *type = sym_entry(da, "type");
    if (!type || type != sym_entry(db, "type"))
        return 0;
    // An entry missing on both sides gives null twice, which must not count as equal.
    auto same_sym = [&](const char *key) {
        symbol *sa = sym_entry(da, key);
        return sa && sa == sym_entry(db, key);
    };
    auto same_long = [&](const char *key) {
        atom_long la = 0, lb = 0;
        // Presence is tested first because both values start at 0: otherwise two monikers without
        // "outletnum" would pass as cords from outlet 0.
        return dictionary_hasentry(da, S(key)) && dictionary_hasentry(db, S(key)) &&
               dictionary_getlong(da, S(key), &la) == 0 &&
               dictionary_getlong(db, S(key), &lb) == 0 && la == lb;
    };
    if (type == S("jbox"))
        return same_sym("id") ? 1 : 0;
    if (type == S("jpatchline"))
        return same_sym("box1") && same_sym("box2") && same_long("outletnum") &&
                       same_long("inletnum")
                   ? 1
                   : 0;
    return 0;
}

extern "C" long jpatcher_compareboxatoms(_jpatcher *, const atom *a, const atom *b)
{
    if (!a || !b)
        return 0;
    // Symbols match symbols and objects match objects; a symbol against an object falls through to
    // 0, even if both mean the same box.
    if (a->type == A_SYM && b->type == A_SYM)
        return a->value.sym == b->value.sym ? 1 : 0;
    if (a->type != A_OBJ || b->type != A_OBJ)
        return 0;
    auto *oa = static_cast<object *>(a->value.obj);
    auto *ob = static_cast<object *>(b->value.obj);
    if (!is_dictionary(oa) || !is_dictionary(ob))
        return oa == ob ? 1 : 0;
    // Only "id" is read here, not "type", so the caller must pass atoms that stand for boxes.
    symbol *ia = sym_entry(reinterpret_cast<_dictionary *>(oa), "id");
    return ia && ia == sym_entry(reinterpret_cast<_dictionary *>(ob), "id") ? 1 : 0;
}
