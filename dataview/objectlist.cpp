// The inspector's object list, held by weak references, and the token
// table through which objects reach an inspector box.
#include "dataview/objectlist.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kiv.h"
#include "app/objectreveal.h"
#include "box/box.h"
#include "box/jpatchline.h"
#include "data/dictionary.h"
#include "files/defaults.h"
#include "files/translation.h"
#include "kernel/attr.h"
#include "kernel/attrquery.h"
#include "kernel/attrstate.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/registry.h"
#include "kernel/symobject.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"

// Holds an ordered set of references to objects it does not own, and asks or changes them as one.
// Queries and edits take their members from live(), which first drops those that were freed, so
// even a plain count can shorten the stored list. Objects can also travel as numbers:
// objectlist_token records a weak reference under a number, and objectlist_new_fromatoms trades it
// back once. Edits that should be undoable as a group go through a patcher controller's
// transaction. Tokens and tab choices sit in process-wide tables shared by all lists.
struct _objectlist {
    object ob;
    std::vector<weakref *> *refs; // order matters; a freed member reads null
};

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

kivclass *s_class = nullptr;

void list_free(objectlist *x);

kivclass *list_class()
{
    // The class is made on first use and kept; if that fails the pointer stays null and the next
    // call tries again.
    if (!s_class) {
        s_class = class_new("objectlist", nullptr, kiv::as_method(list_free),
                            sizeof(_objectlist), nullptr, 0);
    }
    return s_class;
}

// The vector was made with new in make(), so it has to be deleted by hand here, after each weak
// reference has been released. The members themselves are left alone.
void list_free(objectlist *x)
{
    if (!x->refs)
        return;
    for (weakref *r : *x->refs)
        weakref_free(r);
    delete x->refs;
    x->refs = nullptr;
}

// The live members, in order; freed members are dropped from the list on
// the way, so that counts and indexes agree with what is answered.
std::vector<object *> live(objectlist *x)
{
    std::vector<object *> out;
    if (!x || !x->refs)
        return out;
    auto &refs = *x->refs;
    // keep trails i and closes the gaps in place. With A, a freed member and C, C moves from slot
    // 2 to slot 1 and the list shrinks to 2; the order of the survivors is kept.
    size_t keep = 0;
    for (size_t i = 0; i < refs.size(); i++) {
        object *o = weakref_get(refs[i]);
        if (!o) {
            weakref_free(refs[i]);
            continue;
        }
        refs[keep++] = refs[i];
        out.push_back(o);
    }
    refs.resize(keep);
    return out;
}

// Null objects and those that yield no weak reference are left out, so the list may be shorter
// than the input. Null is returned only when the class or the list object cannot be made; no
// objects at all still gives a valid empty list.
objectlist *make(const std::vector<object *> &objects)
{
    kivclass *c = list_class();
    if (!c)
        return nullptr;
    auto *x = reinterpret_cast<objectlist *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->refs = new std::vector<weakref *>();
    for (object *o : objects)
        if (weakref *r = o ? weakref_new(o) : nullptr)
            x->refs->push_back(r);
    return x;
}

// ---- tokens

// Tokens carry a random high part chosen once per process, so that a
// number typed into a file does not hit a token by counting up from 1.
struct Tokens {
    std::map<atom_long, weakref *> table;
    atom_long next = 0;
    atom_long base = 0;
    Tokens()
    {
        std::random_device rd;
        // After the mask, bits 20 to 45 are random and bit 19 is set; the shift moves them to 36
        // to 61 and 35. The base is therefore positive and not zero, with the low 35 bits free for
        // the counter.
        base = atom_long((uint64_t(rd()) << 20 | 1u << 19) & 0x3fffffffffffULL) << 16;
    }
};

Tokens &tokens()
{
    // The table is never deleted, so calls made while the process shuts down still find it.
    static Tokens *t = new Tokens();
    return *t;
}

// A token works once: its entry goes whether or not the object still lives, and a second try finds
// nothing. The object is read before its weak reference is released.
object *redeem(atom_long token)
{
    auto &t = tokens();
    auto it = t.table.find(token);
    if (it == t.table.end())
        return nullptr;
    object *o = weakref_get(it->second);
    weakref_free(it->second);
    t.table.erase(it);
    return o;
}

// Spent tokens whose object died before redemption would otherwise stay.
void sweep_tokens()
{
    auto &t = tokens();
    // erase hands back the next entry, so the iterator moves on by itself only when the entry is
    // kept.
    for (auto it = t.table.begin(); it != t.table.end();) {
        if (!weakref_get(it->second)) {
            weakref_free(it->second);
            it = t.table.erase(it);
        } else {
            ++it;
        }
    }
}

bool is_patcher(object *o)
{
    return o && jpatcher_is_patcher(o);
}

bool is_cord(object *o)
{
    // gensym gives one symbol for each text, so comparing pointers compares names. The same holds
    // for the other class tests here.
    return o && object_classname(o) == S("jpatchline");
}

std::vector<symbol *> names_of(object *o)
{
    long n = 0;
    symbol **names = nullptr;
    std::vector<symbol *> out;
    if (object_attr_getnames(o, &n, &names) == 0 && names)
        out.assign(names, names + n);
    // The array is released even when the call failed but left one behind. The symbols in it stay
    // valid, as they are not part of the array.
    if (names)
        sysmem_freeptr(names);
    return out;
}

// The array passes to the caller, who has to release it with sysmem_freeptr. An empty vector or a
// failed allocation leaves a count of 0 and a null pointer.
void hand_out(const std::vector<symbol *> &v, long *count, symbol ***names)
{
    *count = 0;
    *names = nullptr;
    if (v.empty())
        return;
    *names = static_cast<symbol **>(sysmem_newptr(long(v.size() * sizeof(symbol *))));
    if (!*names)
        return;
    std::memcpy(*names, v.data(), v.size() * sizeof(symbol *));
    *count = long(v.size());
}

struct Values {
    long ac = 0;
    atom *av = nullptr;
    ~Values()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// A patcher answers for itself and a box through the patcher it sits in. Anything else gives null,
// so callers need a path without a controller.
_jpatchercontroller *controller_of(object *o)
{
    object *p = nullptr;
    if (is_patcher(o))
        p = o;
    else if (jbox_isbox(o))
        p = jbox_get_patcher(o);
    return p ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(p)) : nullptr;
}

std::vector<atom> as_atoms(const std::vector<object *> &objects)
{
    std::vector<atom> av(objects.size());
    for (size_t i = 0; i < objects.size(); i++)
        atom_setobj(&av[i], objects[i]);
    return av;
}

std::map<symbol *, symbol *> &class_tabs()
{
    static auto *m = new std::map<symbol *, symbol *>();
    return *m;
}

// The tab holders alive: an extension entry is read as a holder only when
// it is one of these, since the store keeps bare pointers of any kind.
std::set<object *> &tabholders()
{
    static auto *s = new std::set<object *>();
    return *s;
}

// Leaving the set when freed makes objectlist_objecttab ignore a stale pointer to this holder.
void tabholder_free(_symobject *x)
{
    tabholders().erase(&x->ob);
}

kivclass *tabholder_class()
{
    static kivclass *c = class_new("symobj", nullptr, kiv::as_method(tabholder_free),
                                   sizeof(_symobject), nullptr, 0);
    return c;
}

} // namespace

extern "C" {

atom_long objectlist_token(object *x)
{
    if (!x)
        return 0;
    weakref *r = weakref_new(x);
    if (!r)
        return 0;
    // Entries of freed objects are cleared on each new token, which keeps the table from growing
    // with numbers nobody redeemed. The first token is base + 1, and 0 is left to mean failure.
    sweep_tokens();
    auto &t = tokens();
    const atom_long token = t.base + ++t.next;
    t.table[token] = r;
    return token;
}

kiv_err objectlist_tokens(long count, object **objects, atom *out)
{
    if (count < 0 || (count && (!objects || !out)))
        return -1;
    // A null object stops the loop with -1. Atoms before it are already filled, and their tokens
    // can still be redeemed.
    for (long i = 0; i < count; i++) {
        const atom_long token = objectlist_token(objects[i]);
        if (!token)
            return -1;
        atom_setlong(out + i, token);
    }
    return 0;
}

objectlist *objectlist_new(long count, object **objects)
{
    std::vector<object *> v;
    for (long i = 0; objects && i < count; i++)
        if (objects[i])
            v.push_back(objects[i]);
    return make(v);
}

objectlist *objectlist_new_fromatoms(long count, atom *atoms, long fromtokens)
{
    std::vector<object *> v;
    for (long i = 0; atoms && i < count; i++) {
        object *o = nullptr;
        // The flag picks one kind of atom: numbers when redeeming, objects otherwise; the other
        // kind is skipped. Redeeming uses the tokens up, so the same atoms give an empty list the
        // second time.
        if (fromtokens && atom_gettype(atoms + i) == A_LONG)
            o = redeem(atom_getlong(atoms + i));
        else if (!fromtokens && atom_gettype(atoms + i) == A_OBJ)
            o = static_cast<object *>(atom_getobj(atoms + i));
        if (o)
            v.push_back(o);
    }
    return make(v);
}

kiv_err objectlist_toatoms(objectlist *x, long *count, atom **atoms)
{
    if (!count || !atoms)
        return -1;
    *count = 0;
    *atoms = nullptr;
    const auto v = live(x);
    // An empty list is a success with a count of 0 and a null array. Otherwise the caller owns the
    // array.
    if (v.empty())
        return 0;
    *atoms = static_cast<atom *>(sysmem_newptr(long(v.size() * sizeof(atom))));
    if (!*atoms)
        return -1;
    for (size_t i = 0; i < v.size(); i++)
        atom_setobj(*atoms + i, v[i]);
    *count = long(v.size());
    return 0;
}

objectlist *objectlist_fromboxobjectlist(objectlist *x)
{
    std::vector<object *> held;
    for (object *o : live(x)) {
        // A box is replaced by the object it holds; a member that is no box, or a box holding
        // nothing, stays as it is. The result is a new list and x keeps its boxes.
        object *h = jbox_isbox(o) ? jbox_get_object(o) : nullptr;
        held.push_back(h ? h : o);
    }
    return make(held);
}

long objectlist_count(objectlist *x)
{
    return long(live(x).size());
}

object *objectlist_getfirst(objectlist *x)
{
    return objectlist_getnth(x, 0);
}

object *objectlist_getnth(objectlist *x, long index)
{
    // Indexes count live members: after the middle one of A, B, C is freed, index 1 is C. An index
    // should not be kept across calls that may free objects.
    const auto v = live(x);
    return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : nullptr;
}

long objectlist_same(objectlist *a, objectlist *b)
{
    // A null list equals nothing, not even another null. Otherwise the order counts: A, B differs
    // from B, A, while two empty lists are the same.
    if (!a || !b)
        return 0;
    return live(a) == live(b) ? 1 : 0;
}

long objectlist_atom_sameobjects(objectlist *x, long count, atom *atoms)
{
    if (!x || count < 0 || (count && !atoms))
        return 0;
    const auto v = live(x);
    if (long(v.size()) != count)
        return 0;
    // Position by position, each atom must hold the very object at that place;
    // objectlist_matchlist is the variant that ignores order.
    for (long i = 0; i < count; i++)
        if (atom_gettype(atoms + i) != A_OBJ || atom_getobj(atoms + i) != v[size_t(i)])
            return 0;
    return 1;
}

long objectlist_matchlist(objectlist *x, long count, object **objects)
{
    // A null list matches only a count of zero.
    if (!x)
        return count == 0 ? 1 : 0;
    const auto v = live(x);
    if (long(v.size()) != count)
        return 0;
    for (long i = 0; i < count; i++)
        if (!objects || std::find(v.begin(), v.end(), objects[i]) == v.end())
            return 0;
    return 1;
}

long objectlist_contains(objectlist *x, object *o)
{
    if (!o)
        return 0;
    const auto v = live(x);
    return std::find(v.begin(), v.end(), o) != v.end() ? 1 : 0;
}

long objectlist_sameclass(objectlist *x)
{
    return objectlist_classname(x) ? 1 : 0;
}

symbol *objectlist_classname(objectlist *x)
{
    const auto v = live(x);
    // An empty list has no class, so objectlist_sameclass answers 0 for it, just as for mixed
    // classes.
    if (v.empty())
        return nullptr;
    symbol *c = object_classname(v[0]);
    for (object *o : v)
        if (object_classname(o) != c)
            return nullptr;
    return c;
}

void objectlist_remove(objectlist *x, object *o)
{
    if (!x || !x->refs || !o)
        return;
    live(x);
    auto &refs = *x->refs;
    // The search runs from the end and stops at the first hit, so an object listed twice loses its
    // later entry and keeps the earlier one.
    for (size_t i = refs.size(); i-- > 0;) {
        if (weakref_get(refs[i]) == o) {
            weakref_free(refs[i]);
            refs.erase(refs.begin() + long(i));
            return;
        }
    }
}

void objectlist_attach(objectlist *x, object *client)
{
    if (!client)
        return;
    for (object *o : live(x))
        object_attach_byptr_register(client, o, S("box"));
}

void objectlist_detach(objectlist *x, object *client)
{
    if (!client)
        return;
    for (object *o : live(x))
        object_detach_byptr(client, o);
}

void objectlist_notify(objectlist *x, symbol *msg, void *data)
{
    // The loop runs over a copy of the members, so a receiver that changes the list does not
    // disturb it.
    for (object *o : live(x))
        object_notify(o, msg, data);
}

void objectlist_show(objectlist *x)
{
    auto v = live(x);
    if (!v.empty())
        object_show(long(v.size()), v.data(), nullptr);
}

void objectlist_redraw(objectlist *x)
{
    // A patcher, a cord and a box each need their own call; members that are none of these are
    // passed over.
    for (object *o : live(x)) {
        if (is_patcher(o))
            jpatcher_redraw(reinterpret_cast<_jpatcher *>(o));
        else if (is_cord(o))
            jpatchline_notifychanged(reinterpret_cast<_jpatchline *>(o));
        else if (jbox_isbox(o))
            jbox_redraw(reinterpret_cast<_jbox *>(o));
    }
}

void objectlist_getcommonboxattributes(objectlist *x, long *count, symbol ***names)
{
    if (!count || !names)
        return;
    const auto v = live(x);
    std::vector<symbol *> common;
    if (!v.empty()) {
        // Names come from the first member and keep its order; each must exist and be inspectable
        // on every member. An attribute marked unique is dropped once there are two or more
        // members, but still shows for a single one.
        for (symbol *name : names_of(v[0])) {
            bool keep = true;
            for (object *o : v) {
                if (!object_attr_get(o, name) || !object_attr_inspectable(o, name) ||
                    (v.size() > 1 && object_attr_unique(o, name))) {
                    keep = false;
                    break;
                }
            }
            if (keep)
                common.push_back(name);
        }
    }
    hand_out(common, count, names);
}

void objectlist_getcommonobjattributes(objectlist *x, long *count, symbol ***names)
{
    if (!count || !names)
        return;
    std::vector<symbol *> out;
    symbol *c = objectlist_classname(x);
    // Since all members share one class, the first one's attributes stand for the rest. Mixed
    // lists and patchers give an empty result.
    if (c && c != S("jpatcher")) {
        object *first = objectlist_getfirst(x);
        for (symbol *name : names_of(first))
            if (object_attr_inspectable(first, name))
                out.push_back(name);
    }
    hand_out(out, count, names);
}

void objectlist_attr_setvalueof(objectlist *x, symbol *name, long count, atom *atoms)
{
    if (!name)
        return;
    for (object *o : live(x)) {
        if (is_patcher(o)) {
            // A patcher's attribute goes through its controller; without one it falls through to
            // the plain setter below.
            if (_jpatchercontroller *c = controller_of(o)) {
                jpatchercontroller_setpatcherattr(c, name, count, atoms);
                continue;
            }
        }
        object_attr_setvalueof(o, name, count, atoms);
    }
}

void objectlist_setattr(objectlist *x, symbol *name, _jpatchercontroller *c, long count,
                        atom *atoms)
{
    auto v = live(x);
    if (!name || !c || v.empty())
        return;
    auto targets = as_atoms(v);
    // A single dictionary atom takes another route than plain values and gets its own transaction
    // here. The count and type are tested before the atom is read as an object.
    if (count == 1 && atoms && atom_gettype(atoms) == A_OBJ &&
        object_classname(static_cast<object *>(atom_getobj(atoms))) == S("dictionary")) {
        jpatchercontroller_begintransaction_localized(c, S("attrchange"));
        jpatchercontroller_dictionary_setattr(c, name, static_cast<object *>(atom_getobj(atoms)),
                                              -1, long(targets.size()), targets.data());
        jpatchercontroller_endtransaction(c);
        return;
    }
    jpatchercontroller_setattr(c, long(targets.size()), targets.data(), name, -1, count, atoms);
}

kiv_err objectlist_apply(objectlist *x, symbol *name, _dictionary *d)
{
    auto v = live(x);
    if (!name || !d || v.empty() || !dictionary_hasentry(d, name))
        return -1;
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, name, &n, &av) != 0)
        return -1;
    // The atoms are copied before any object is set, so the loop below does not depend on the
    // dictionary's storage while setters run.
    std::vector<atom> value(av, av + n);
    _jpatchercontroller *c = controller_of(v[0]);
    auto targets = as_atoms(v);
    // The first member decides for the whole list which controller is used and whether the state
    // is saved as boxes or as a patcher.
    const bool boxes = jbox_isbox(v[0]) != 0;
    if (c) {
        // The save with 0 comes before the setters and the one with 1 after them, inside one
        // transaction, so the order of these blocks matters. Without a controller the values are
        // still set, just without a transaction.
        jpatchercontroller_begintransaction_localized(c, S("pasteattr"));
        if (boxes)
            jpatchercontroller_saveattr(c, nullptr, 0, long(targets.size()), targets.data(), name);
        else if (is_patcher(v[0]))
            jpatchercontroller_savepatcherattr(c, 0, name);
    }
    for (object *o : v)
        object_attr_setvalueof(o, name, long(value.size()), value.data());
    if (c) {
        if (boxes)
            jpatchercontroller_saveattr(c, nullptr, 1, long(targets.size()), targets.data(), name);
        else if (is_patcher(v[0]))
            jpatchercontroller_savepatcherattr(c, 1, name);
        jpatchercontroller_endtransaction(c);
    }
    return 0;
}

object *objectlist_addattr(objectlist *x, symbol *name, symbol *type, long flags, long count,
                           atom *atoms)
{
    object *first = nullptr;
    if (!name)
        return nullptr;
    // Each member gets its own attribute object, since an attribute is handed over to the object
    // it is added to. A member that refuses it is skipped, and the result is the attribute of the
    // first that accepted, or null.
    for (object *o : live(x)) {
        object *a = attribute_new_atoms(name->name, type ? type : S("atom"), flags, count, atoms);
        if (!a || object_addattr(o, a) != 0)
            continue;
        object_attr_addattr_parse(o, name->name, "instanceattr", S("long"), 0, "1");
        if (!first)
            first = object_attr_get(o, name);
    }
    return first;
}

void objectlist_deleteattr(objectlist *x, symbol *name)
{
    if (!name)
        return;
    for (object *o : live(x))
        object_deleteattr(o, name);
}

void objectlist_freeze(objectlist *x, symbol *name, long way)
{
    if (!name)
        return;
    for (object *o : live(x))
        object_attr_freeze(o, name, way);
}

void objectlist_attr_setunits(objectlist *x, symbol *name, symbol *units)
{
    if (!name)
        return;
    // The message goes only to members that have a method for it.
    for (object *o : live(x))
        if (object_getmethod(o, S("setunitsym")))
            object_method(o, S("setunitsym"), name, units);
}

void objectlist_attr_getenumenabled(objectlist *x, symbol *name, long *count, atom **atoms)
{
    if (!count || !atoms)
        return;
    *count = 0;
    *atoms = nullptr;
    // The first live member answers for the list. The outputs are cleared beforehand, so an empty
    // list or a null name reads as no entries.
    object *first = objectlist_getfirst(x);
    if (first && name)
        object_attr_attr_getvalueof(first, name, S("enumenabled"), count, atoms);
}

long objectlist_attr_anyfrozen(objectlist *x, symbol *name)
{
    for (object *o : live(x))
        if (object_attr_frozen(o, name))
            return 1;
    return 0;
}

long objectlist_attr_anyfrozen_deviating(objectlist *x, symbol *name)
{
    // A frozen member counts only when its comparison with the frozen value fails; one such member
    // is enough.
    for (object *o : live(x))
        if (object_attr_frozen(o, name) && !frozen_comparevalue(o, name))
            return 1;
    return 0;
}

long objectlist_attr_hasnameddefault_deviating(objectlist *x, symbol *name)
{
    for (object *o : live(x)) {
        // Members without a default, or whose default cannot be read, say nothing either way; the
        // first one that differs from its default ends the search.
        if (!object_attr_hasdefault(o, name))
            continue;
        Values def;
        char owned = 0;
        if (defaults_attr_getvalueof(o, name, &def.ac, &def.av, &owned) != 0)
            continue;
        if (!defaults_comparevalue(o, name))
            return 1;
    }
    return 0;
}

} // extern "C"

namespace {

template <typename F>
long all_of_list(objectlist *x, F f)
{
    const auto v = live(x);
    // An empty list answers 0 rather than the 1 that a test over no members would give.
    if (v.empty())
        return 0;
    for (object *o : v)
        if (!f(o))
            return 0;
    return 1;
}

} // namespace

extern "C" {

long objectlist_attr_allbasic(objectlist *x, symbol *name)
{
    return all_of_list(x, [name](object *o) {
        // The attribute has to exist on the member before its "basic" mark is asked for.
        return object_attr_get(o, name) && object_attr_attr_getlong(o, name, S("basic")) != 0;
    });
}

long objectlist_attr_alljboxattr(objectlist *x, symbol *name)
{
    return all_of_list(x, [name](object *o) { return object_attr_jboxattr(o, name) != 0; });
}

long objectlist_attr_allsaveable(objectlist *x, symbol *name)
{
    return all_of_list(x, [name](object *o) { return object_attr_saveable(o, name) != 0; });
}

symbol *objectlist_objectname(objectlist *x, long held, long sidebar)
{
    symbol *common = nullptr;
    for (object *o : live(x)) {
        object *named = o;
        // With held set, a box is named after the object inside it, unless the box is marked to be
        // inspected itself or holds nothing.
        if (held && jbox_isbox(o) && !reinterpret_cast<_jbox *>(o)->b_inspectbox)
            if (object *h = jbox_get_object(o))
                named = h;
        symbol *n = nullptr;
        if (object_getmethod(named, S("helpname"))) {
            // The object's helpname method writes its name into this buffer; if it stays empty,
            // the class name is used instead.
            char buf[256] = "";
            object_method(named, S("helpname"), buf);
            if (buf[0])
                n = S(buf);
        }
        if (!n)
            n = object_classname(named);
        // Names are compared, not classes, so members of different classes that report the same
        // name still share it. The first difference ends the loop.
        if (common && n != common)
            return sidebar ? S("") : gensym_tr("multiple objects");
        common = n;
    }
    return common ? common : S("");
}

void objectlist_savetabpreference(objectlist *x, symbol *tab)
{
    if (!tab)
        return;
    // The class remembers the tab for any list of one class, while the object's own choice below
    // needs a list of exactly one member.
    if (symbol *c = objectlist_classname(x))
        class_tabs()[c] = tab;
    const auto v = live(x);
    if (v.size() != 1)
        return;
    kivclass *k = tabholder_class();
    auto *holder = k ? reinterpret_cast<_symobject *>(object_alloc(k)) : nullptr;
    if (!holder)
        return;
    holder->sym = tab;
    // The holder joins the set before it is stored, because objectlist_objecttab accepts no entry
    // missing from it. The symbol is set first, so a holder that can be found is already complete.
    tabholders().insert(&holder->ob);
    object_obex_store(v[0], S("inspector_tab"), &holder->ob);
}

symbol *objectlist_classtab(symbol *classname)
{
    auto &m = class_tabs();
    // A null class name is treated like one with no remembered tab, and both give null.
    auto it = classname ? m.find(classname) : m.end();
    return it == m.end() ? nullptr : it->second;
}

symbol *objectlist_objecttab(object *o)
{
    object *holder = nullptr;
    if (!o || object_obex_lookup(o, S("inspector_tab"), &holder) != 0 || !holder)
        return nullptr;
    // The set is searched by pointer value alone, so the entry is not read as a holder until it is
    // known to be one. An entry of another kind under this name gives null.
    if (!tabholders().count(holder))
        return nullptr;
    return reinterpret_cast<_symobject *>(holder)->sym;
}

} // extern "C"
