// Style attributes: the inheritance marks of objects, the class side that
// makes attributes style-aware, resolution of inherited values, the style
// setter, the "style" and "parentstyle" attributes and the diagnostics.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "box/box_internal.h"
#include "box/style_internal.h"
#include "data/atomicfile.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/translation.h"
#include "kernel/method_cast.h"
#include "kernel/subclass.h"
#include "kernel/sysmem_internal.h"

namespace kiv_style {

namespace {

// Makes attributes of a class inheritable and resolves their values at run time. At class set-up,
// class_attr_setstyle puts the style getter and setter in place of an attribute's own accessors,
// after storing any custom ones on the attribute. object_style_init then gives a new object a
// record marking its style attributes inherited. A read starts at the object and climbs through
// named styles and parents until a holder of the value is found; a set is deferred to
// set_style_work, which clears the mark when the value really changes. Records are shared between
// objects, so a changed mark goes through store_mark and not straight into a record.
kivclass *s_inheritab = nullptr;

// One inheritance mark: an attribute name and its flag bits.
struct Mark {
    symbol *name;
    atom_long bits;
};

// The marks of an object, in the order first stored. Every object with
// style attributes has marks, so a large patcher has as many records as
// boxes, and nearly all of them hold one of a few lists (a class's style
// attributes all inherited, perhaps one of them its own). A list is
// therefore never changed in place: a changed one is looked up among the
// lists made so far and shared, so that a box's record points at a list
// rather than owning a copy. The lists are few and small and live as long
// as the process. Every step on a record's marks and fills holds the
// object's attribute lock (AttrLock); the lists themselves, never changed,
// are read without a lock, and only making one takes the pool's.
using MarkList = std::vector<Mark>;

// Orders lists by content so that the pool can find an equal one. The order of the marks counts:
// the same names stored in another sequence make a different list. Names are compared by symbol
// address, which is enough because symbols are interned.
struct MarkListLess {
    bool operator()(const MarkList &a, const MarkList &b) const
    {
        // A list that is a prefix of another sorts first, so {A:1} comes before {A:1, B:1} and the
        // two stay distinct entries.
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](const Mark &x, const Mark &y) {
                // std::less gives a total order over unrelated pointers, which a plain < on them
                // does not promise.
                return x.name != y.name ? std::less<symbol *>()(x.name, y.name) : x.bits < y.bits;
            });
    }
};

// The shared list equal to marks (made when new), or null when memory
// fails.
const MarkList *shared_marks(MarkList &&marks)
{
    static std::mutex pool_mutex;
    // Allocated once and never destroyed, so records can still point into it while the process
    // shuts down.
    static auto *pool = new std::set<MarkList, MarkListLess>;
    try {
        std::lock_guard lock(pool_mutex);
        // An equal list already in the pool wins and the argument is dropped. The address handed
        // out stays valid because set nodes don't move when others are inserted.
        return &*pool->insert(std::move(marks)).first;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The marks record: the public head and, past it, its shared list (null:
// no marks). A record whose object has no fills of its own is itself
// shared by every object with the same marks (a large patcher's boxes: 56
// bytes a box less); such a record never changes, an object whose marks
// change is given the shared record of its new marks, and one given fills
// is first given a record of its own (inheritab_own).
struct MarksRecord {
    // Must stay the first member: record_of casts a pointer to the head into a pointer to the
    // whole record.
    _inheritab head;
    const MarkList *marks;
    // When true, other objects may hold this record too; store_mark and inheritab_own test it
    // before anything is written.
    bool shared;
};

// Valid only for records allocated through s_inheritab, whose class size is that of MarksRecord
// and so covers the fields past the public head.
MarksRecord *record_of(_inheritab *t)
{
    return reinterpret_cast<MarksRecord *>(t);
}

long mark_count(_inheritab *t)
{
    const MarkList *m = record_of(t)->marks;
    return m ? static_cast<long>(m->size()) : 0;
}

// The result points into a pooled list, so it stays readable even after the object has moved on to
// another list.
const Mark *find_mark(_inheritab *t, symbol *name)
{
    if (const MarkList *m = record_of(t)->marks)
        for (const Mark &mark : *m)
            if (mark.name == name)
                return &mark;
    return nullptr;
}

// A name without a mark answers 0, the same as a mark with its bits cleared: both mean the object
// holds the value itself.
atom_long mark_bits(_inheritab *t, symbol *name)
{
    const Mark *m = find_mark(t, name);
    return m ? m->bits : 0;
}

// A record without marks; the fills table is made only for an object
// given a fill of its own.
_inheritab *inheritab_make()
{
    auto *t = reinterpret_cast<_inheritab *>(object_alloc(s_inheritab));
    if (!t)
        return nullptr;
    t->i_flags = nullptr;
    t->i_fills = nullptr;
    record_of(t)->marks = nullptr;
    record_of(t)->shared = false;
    return t;
}

// The shared record of a list (null: no marks), made when new; null when
// memory fails. Like the lists, the records live as long as the process.
_inheritab *shared_record(const MarkList *marks)
{
    // Held from the search to the insertion, so two threads asking for the same list can't make
    // two records for it. The list's address serves as the key, since equal lists have already
    // been folded into one by shared_marks.
    static std::mutex records_mutex;
    static auto *records = new std::map<const MarkList *, _inheritab *>;
    std::lock_guard lock(records_mutex);
    auto found = records->find(marks);
    if (found != records->end())
        return found->second;
    // Made outside any parse's arena: it outlives every load.
    kiv::ArenaPause keep;
    _inheritab *t = inheritab_make();
    if (!t)
        return nullptr;
    try {
        records->emplace(marks, t);
    } catch (const std::bad_alloc &) {
        // The marks are still null and the shared flag still false here, so nothing else can be
        // holding the record being freed.
        object_free(&t->i_ob);
        return nullptr;
    }
    record_of(t)->marks = marks;
    record_of(t)->shared = true;
    return t;
}

// Gives x the shared record of marks; false when memory fails (x keeps
// its record).
bool share_marks(object *x, const MarkList *marks)
{
    _inheritab *t = shared_record(marks);
    // Stored with the no-free flag because other objects hold the same record; freeing x must
    // leave it alone.
    return t && object_obex_storeflags(x, syms().inheritab, &t->i_ob, HASHTAB_FLAG_NOFREE) ==
                    KIV_ERR_NONE;
}

// Stores the bits of a name in the marks of x (whose record is t), adding
// it when new; false when memory fails (the marks are then as they were).
bool store_mark(object *x, _inheritab *t, symbol *name, atom_long bits)
{
    const Mark *m = find_mark(t, name);
    // Setting bits that are already there makes no new list. A name without a mark does not stop
    // here even for bits 0: it is added with 0 and from then on appears among the object's style
    // names.
    if (m && m->bits == bits)
        return true;
    MarkList changed;
    try {
        if (const MarkList *old = record_of(t)->marks)
            changed = *old;
        // The index is worked out from the old list, which m points into, and applied to the copy.
        // With {A:1, B:1} and B set to 0, the index is 1 and the copy becomes {A:1, B:0};
        // positions are kept so that equal histories meet in one pooled list.
        if (m)
            changed[static_cast<size_t>(m - record_of(t)->marks->data())].bits = bits;
        else
            changed.push_back(Mark{name, bits});
    } catch (const std::bad_alloc &) {
        return false;
    }
    const MarkList *shared = shared_marks(std::move(changed));
    if (!shared)
        return false;
    // A shared record can't be touched, so x is moved to the shared record of the new list. A
    // record of x's own just has its list pointer changed, which keeps its fills in place.
    if (record_of(t)->shared)
        return share_marks(x, shared);
    record_of(t)->marks = shared;
    return true;
}

void *inheritab_new_method()
{
    return inheritab_make();
}

// Frees what a record owns by itself. A fills table exists only in a record that belongs to one
// object.
void inheritab_free(_inheritab *t)
{
    if (t->i_fills)
        object_free(t->i_fills);
    if (t->i_flags)
        object_free(t->i_flags);
    record_of(t)->marks = nullptr; // shared: the pool keeps it
}

using GetterFn = kiv_err (*)(object *, object *, long *, atom **);
using SetterFn = kiv_err (*)(object *, object *, long, atom *);
using ParentFn = long (*)(object *, object *, object **);

// The kept accessor of an attribute ("get" or "set" attribute-attribute).
method kept_accessor(object *attr, symbol *which)
{
    if (!attr || !object_attr_get(attr, which))
        return nullptr;
    return reinterpret_cast<method>(object_attr_getobj(attr, which));
}

// The attribute object itself is asked for its standard accessor; any selector other than "get" is
// treated as "set".
method default_accessor(object *attr, symbol *which)
{
    return attr ? reinterpret_cast<method>(object_method(
                      attr, which == syms().get ? syms().get_default : syms().set_default))
                : nullptr;
}

// The style name an object (or, for a style, its parent) names.
symbol *named_style(object *x)
{
    if (is_style(x))
        return reinterpret_cast<_style *>(x)->s_parentstyle;
    symbol *s = nullptr;
    object_obex_lookupsym(x, syms().style, &s);
    return s;
}

// An absent attribute-attribute reads as 0, so flags such as "aliaslegacy" need to be present only
// where they are on.
long attr_long(object *attr, symbol *name)
{
    return attr && object_attr_get(attr, name) ? static_cast<long>(object_attr_getlong(attr, name))
                                               : 0;
}

symbol *attr_sym(object *attr, symbol *name)
{
    return attr && object_attr_get(attr, name) ? object_attr_getsym(attr, name) : nullptr;
}

void set_style_work(object *x, symbol *name, short ac, atom *av);

} // namespace

void inheritab_initclass()
{
    if (s_inheritab)
        return;
    // The size is that of the full record, not of the public head; with the smaller size,
    // record_of would reach past the allocation.
    kivclass *c = class_new("inheritab", kiv::as_method(inheritab_new_method),
                            kiv::as_method(inheritab_free), sizeof(MarksRecord), nullptr, 0);
    if (!c)
        return;
    class_register(syms().nobox, c);
    s_inheritab = c;
}

bool inheritab_ready()
{
    return s_inheritab != nullptr;
}

// Null when x has no record. Such an object may still answer for its flags through its
// "defaultattr" methods, which inheritab_getflags and inheritab_setflag try next.
_inheritab *inheritab_of(object *x)
{
    object *t = nullptr;
    if (!x || object_obex_lookup(x, syms().inheritab, &t) != 0)
        return nullptr;
    return reinterpret_cast<_inheritab *>(t);
}

// Gives x a record it may write to, and must be called before a fills table is attached. Returns
// the present record when it is already private, and null when x has none or memory fails; in the
// failing case x keeps its shared record. The caller holds the attribute lock of x.
_inheritab *inheritab_own(object *x)
{
    _inheritab *t = inheritab_of(x);
    if (!t || !record_of(t)->shared)
        return t;
    _inheritab *own = inheritab_make();
    if (!own)
        return nullptr;
    // Copying the pointer is enough, as the list behind it never changes.
    record_of(own)->marks = record_of(t)->marks;
    // Stored without the no-free flag, unlike a shared record, because this one belongs to x
    // alone.
    if (object_obex_store(x, syms().inheritab, &own->i_ob) != KIV_ERR_NONE) {
        object_free(&own->i_ob);
        return nullptr;
    }
    return own;
}

// Reads the value x holds itself, without resolution. It must not go through the attribute's
// current getter: that is object_style_getter, which calls this function and would recurse.
kiv_err own_get(object *x, object *attr, long *ac, atom **av)
{
    method m = kept_accessor(attr, syms().get);
    if (!m)
        m = default_accessor(attr, syms().get);
    if (!m)
        return KIV_ERR_GENERIC;
    return kiv::fn_cast<GetterFn>(m)(x, attr, ac, av);
}

} // namespace kiv_style

using namespace kiv_style;

extern "C" {

// ------------------------------------------------------------ marks

long inheritab_getflags(object *x, symbol *name)
{
    if (!x || !name)
        return 0;
    AttrLock lock(x);
    // A record settles the answer even when it has no mark for the name; the "defaultattr" route
    // is for objects without one.
    if (_inheritab *t = inheritab_of(x))
        return static_cast<long>(mark_bits(t, name));
    object *attr = attr_of(x, name);
    if (attr && object_attr_get(attr, syms().defaultattr))
        return static_cast<long>(
            reinterpret_cast<intptr_t>(object_method(x, syms().defaultattr, name)));
    return 0;
}

void inheritab_setflag(object *x, symbol *name, long bits, long set, long notify)
{
    if (!x || !name)
        return;
    AttrLock lock(x);
    if (_inheritab *t = inheritab_of(x)) {
        const atom_long v = mark_bits(t, name);
        // Other bits are left as they are: with bits 1, a value of 3 becomes 2 when clearing and
        // stays 3 when setting. If memory fails the old marks remain.
        store_mark(x, t, name, set ? (v | bits) : (v & ~static_cast<atom_long>(bits)));
        return;
    }
    object *attr = attr_of(x, name);
    // Here the object keeps the flag by itself and is passed notify, so it can do its own
    // notifying.
    if (attr && object_attr_get(attr, syms().defaultattr))
        object_method(x, syms().setdefaultattr, name, reinterpret_cast<void *>(set ? bits : 0),
                      reinterpret_cast<void *>(notify));
}

long object_attr_getinherited(object *x, symbol *name)
{
    return (inheritab_getflags(x, name) & STYLE_FLAG_INHERITED) ? 1 : 0;
}

void object_attr_setinherited(object *x, symbol *name, long inherited, long notify)
{
    if (!x || !name)
        return;
    // Remembered so that a notification is sent from here only for objects with a record; the
    // others were handed notify inside inheritab_setflag.
    const bool table = inheritab_of(x) != nullptr;
    inheritab_setflag(x, name, STYLE_FLAG_INHERITED, inherited, notify);
    // Sent after inheritab_setflag has released its attribute lock, so that listeners don't run
    // under the lock taken there.
    if (notify && table)
        if (object *attr = attr_of(x, name))
            object_notify(x, syms().attr_modified, attr);
}

// Copies the marked names under the lock and sorts the copy, so the caller can change marks while
// going through it. The array is the caller's to free. Cleared marks are listed too, since a name
// stays in the list with its bits at 0.
void object_attr_getstylenames(object *x, long *count, symbol ***names)
{
    if (!count)
        return;
    *count = 0;
    AttrLock lock(x);
    _inheritab *t = inheritab_of(x);
    if (!t)
        return;
    const long n = mark_count(t);
    auto *keys = n > 0 ? static_cast<symbol **>(
                             sysmem_newptr(n * static_cast<long>(sizeof(symbol *))))
                       : nullptr;
    // The count is still 0 at this point, so a failed allocation looks to the caller like an
    // object without marks.
    if (n > 0 && !keys)
        return;
    for (long i = 0; i < n; i++)
        keys[i] = (*record_of(t)->marks)[static_cast<size_t>(i)].name;
    std::sort(keys, keys + n, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    *count = n;
    if (names)
        *names = keys;
    else
        sysmem_freeptr(keys);
}

// An attribute counts as a style attribute by the getter installed in it, so the answer turns to 1
// once class_attr_setstyle has run. The two naming attributes are excluded by name, since they
// choose a style and are not values within one.
long object_attr_isstyleattr(object *x, symbol *name)
{
    if (!x || !name || name == syms().style || name == syms().parentstyle)
        return 0;
    auto *attr = reinterpret_cast<_attr *>(attr_of(x, name));
    if (!attr)
        return 0;
    return attr->get == kiv::as_method(object_style_getter) ||
                   attr->get == kiv::as_method(object_attr_getfilldictionary)
               ? 1
               : 0;
}

// Goes from a style's name for a value to the class's attribute, through the table
// class_attr_stylemap fills. A name without an entry is returned unchanged, so callers need no
// separate case for unmapped names.
symbol *object_attr_attrname_forstylemap(object *x, symbol *stylename)
{
    if (!x || !stylename)
        return stylename;
    auto *table =
        static_cast<_hashtab *>(class_extra_lookup(object_class(x), syms().stylemaptab));
    symbol *name = nullptr;
    if (table && hashtab_lookupsym(table, stylename, &name) == 0 && name)
        return name;
    return stylename;
}

// The opposite direction, from attribute to style name, read from the attribute itself. Null means
// the attribute has no mapping and is looked up under its own name.
symbol *object_attr_stylemapname(object *x, symbol *name)
{
    symbol *m = attr_sym(attr_of(x, name), syms().stylemap);
    return m && m != syms().empty ? m : nullptr;
}

// Needs the class's style attributes to be in place already, as the marks are taken from the
// object's attribute names at this moment. An object with none of them still gets a record, with
// no list.
void object_style_init(object *x)
{
    if (!x || !attr_of(x, syms().style) || !kiv_style::inheritab_ready())
        return;
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    MarkList marks;
    // Adds a name once; a second mark for it would never be reached, because find_mark stops at
    // the first.
    auto mark = [&](symbol *name) {
        for (const Mark &m : marks)
            if (m.name == name)
                return;
        marks.push_back(Mark{name, STYLE_FLAG_INHERITED});
    };
    // "style" itself starts unset: a box saves it only once it is given
    // one.
    if (!is_style(x))
        mark(syms().style);
    for (long i = 0; i < n; i++)
        if (object_attr_isstyleattr(x, names[i]))
            mark(names[i]);
    sysmem_freeptr(names);
    // Filled before any other thread can know the object.
    share_marks(x, marks.empty() ? nullptr : shared_marks(std::move(marks)));
}

// Drops an object's own values in favour of its style by marking every listed name inherited. When
// the style name finds no style, the marks stay as they are, so the object keeps its own values.
// The list can include "style" itself, which object_style_attr_setnamedstyle corrects afterwards.
void object_updateinherited_forstyle(object *x)
{
    if (!x || !style_lookup(x, named_style(x)))
        return;
    long n = 0;
    symbol **names = nullptr;
    object_attr_getstylenames(x, &n, &names);
    for (long i = 0; i < n; i++)
        object_attr_setinherited(x, names[i], 1, 1);
    sysmem_freeptr(names);
}

// ------------------------------------------------------- resolution

long style_object_attr_containsvalue(object *candidate, object *x, symbol *name)
{
    if (!candidate || !name)
        return 0;
    // For an object or patcher the mark alone decides: an attribute that isn't marked inherited is
    // its own.
    if (!is_style(candidate))
        return object_attr_getinherited(candidate, name) ? 0 : 1;
    auto *s = reinterpret_cast<_style *>(candidate);
    // The global style ends the search, so it counts as holding the value whatever its marks say.
    if (s == style_getglobal())
        return 1;
    if (object_attr_getinherited(candidate, name))
        return 0;
    ReadGuard read;
    object *inner = nullptr;
    if (!s->s_values || dictionary_getdictionary(s->s_values, name, &inner) != 0 || !inner)
        return 0;
    // A plain style needs just an entry for the attribute. A multi style must also have one under
    // the class key of x, the object asking, so it can hold a value for one class and be passed
    // over for another.
    if (!s->s_multi)
        return 1;
    return dictionary_hasentry(reinterpret_cast<_dictionary *>(inner), class_key(x)) ? 1 : 0;
}

kiv_err object_style_getter(object *x, object *attr, long *ac, atom **av)
{
    if (!x || !attr || !ac || !av)
        return KIV_ERR_GENERIC;
    symbol *name = attr_name(attr);
    symbol *lookname = name;
    // The style name replaces the attribute name only while the value is inherited; an object's
    // own value is found under its own attribute name.
    if (object_attr_getinherited(x, name))
        if (symbol *m = object_attr_stylemapname(x, name))
            lookname = m;
    ReadGuard read;
    // candidate is the place being tested and root the object whose named style is being followed.
    // For a box with style A, whose parent is B, candidate goes box, A, B while root stays the
    // box; then both become the patcher, and the same happens there before the global style.
    object *candidate = x, *root = x;
    // A style seen twice ends the walk up its chain: a style file may
    // name itself or a style that leads back to it.
    std::set<object *> seen{x};
    for (;;) {
        if (attr_of(candidate, lookname) &&
            style_object_attr_containsvalue(candidate, x, lookname))
            break;
        symbol *sn = named_style(candidate);
        _style *next = sn && sn != syms().empty ? style_lookup(candidate, sn) : nullptr;
        // A repeat ends this chain but not the search: with A and B naming each other, the walk
        // goes on to the parent of root. A style already tried for the box and named again by the
        // patcher is skipped with no loss, because it and its parents held nothing.
        if (next && seen.insert(&next->s_ob).second) {
            candidate = &next->s_ob;
            continue;
        }
        // Asked of root and not of candidate, so that a spent style chain returns to the object
        // that named it and climbs from there.
        method m = object_getmethod(root, syms().style_getparent);
        object *parent = nullptr;
        const long r = m ? kiv::fn_cast<ParentFn>(m)(root, x, &parent) : -1;
        if (r != 0)
            return r;
        if (!parent || !seen.insert(parent).second)
            return -1;
        candidate = root = parent;
    }
    // Both names are passed on: the one the style stores the value under and the one the object
    // asked with. The class key is that of x, not of the style.
    if (is_style(candidate))
        return style_getvalueof(reinterpret_cast<_style *>(candidate), lookname, name,
                                class_key(x), ac, av, x);
    if (object_attr_getfill(candidate, lookname))
        return object_style_fill_getvalueof(candidate, lookname, ac, av);
    // The lock is that of the candidate, whose value is read; by now this may be the patcher and
    // not x.
    AttrLock lock(candidate);
    return own_get(candidate, attr_of(candidate, lookname), ac, av);
}

// Compares with the value as a reader would see it, inherited or own. A value that can't be read
// counts as changed, so the caller then treats the new one as the object's own.
long object_attr_changed(object *x, symbol *name, long ac, atom *av)
{
    long n = 0;
    atom *cur = nullptr;
    if (object_attr_getvalueof(x, name, &n, &cur) != 0) {
        sysmem_freeptr(cur);
        return 1;
    }
    // Differing counts settle it at once, and also keep the loop from reading av past its ac
    // atoms.
    long changed = n != ac ? 1 : 0;
    for (long i = 0; !changed && i < n; i++)
        if (!atom_equal(cur + i, av + i))
            changed = 1;
    sysmem_freeptr(cur);
    return changed;
}

// Runs the object's real setter, beneath the style setter. With usedefault 0 just a custom setter
// will do, and its absence gives KIV_ERR_GENERIC. It takes no lock and changes no mark;
// set_style_work does both around it.
kiv_err object_attr_invoke_setter(object *x, object *attr, long ac, atom *av, long usedefault)
{
    method m = kept_accessor(attr, syms().set);
    if (!m && usedefault)
        m = default_accessor(attr, syms().set);
    if (!m)
        return KIV_ERR_GENERIC;
    return kiv::fn_cast<SetterFn>(m)(x, attr, ac, av);
}

kiv_err object_style_setter(object *x, object *attr, long ac, atom *av)
{
    if (!x || !attr)
        return KIV_ERR_NONE;
    defer(x, kiv::as_method(set_style_work), attr_name(attr), static_cast<short>(ac), av);
    // Success means the set was handed over, not that the value was accepted; an error from the
    // real setter isn't passed back.
    return KIV_ERR_NONE;
}

// ------------------------------------------------ "style", "parentstyle"

kiv_err object_style_attr_setnamedstyle(object *x, object *, long ac, atom *av)
{
    if (!x)
        return KIV_ERR_GENERIC;
    // Anything but a symbol, an empty argument list included, sets the empty symbol and so removes
    // the style.
    symbol *name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : syms().empty;
    if (!name)
        name = syms().empty;
    const bool box = jbox_isbox(x) != 0;
    if (box)
        jbox_premeasuretext(reinterpret_cast<_jbox *>(x));
    {
        // Getters read the name during their walk under the read lock, so it is changed under the
        // write lock. The guard ends before the marks are updated, which sends notifications and
        // takes attribute locks.
        WriteGuard write;
        object_obex_storesym(x, syms().style, name);
    }
    object_updateinherited_forstyle(x);
    // Must follow the update above, which may have marked "style" inherited along with the rest.
    // Clearing it records that the object was given a style of its own.
    object_attr_setinherited(x, syms().style, 0, 1);
    if (is_patcher(x)) {
        auto *p = reinterpret_cast<_jpatcher *>(x);
        // Boxes resolve through their patcher's style, so a new one can change any box that
        // inherits, though no mark of the box itself has changed.
        for (object *b = jpatcher_get_firstobject(x); b; b = jbox_get_nextobject(b))
            jbox_redraw(reinterpret_cast<_jbox *>(b));
        jpatcher_updatelines(p);
    }
    return KIV_ERR_NONE;
}

kiv_err object_style_attr_getnamedstyle(object *x, object *, long *ac, atom **av)
{
    symbol *name = x ? named_style(x) : nullptr;
    return kiv_box::answer_sym(name ? name : syms().empty, ac, av);
}

kiv_err object_style_attr_getparentstyle(object *x, object *, long *ac, atom **av)
{
    symbol *name = x ? named_style(x) : nullptr;
    if (!name || name == syms().empty)
        return kiv_box::answer_sym(syms().empty, ac, av);
    _style *s = style_lookup(x, name);
    // When the named style can't be found its name is given instead, so the missing style still
    // shows.
    return kiv_box::answer_sym(s ? s->s_parentstyle : name, ac, av);
}

void object_attr_style_process(object *x, object *dictionary)
{
    if (!x || !dictionary || !attr_of(x, syms().style))
        return;
    auto *d = reinterpret_cast<_dictionary *>(dictionary);
    if (!dictionary_hasentry(d, syms().style))
        return;
    symbol *name = nullptr;
    if (dictionary_getsym(d, syms().style, &name) != 0 || !name)
        return;
    // A box takes its dictionary's style when it is made and its explicit
    // values right after; applying the same style again when the rest of
    // the dictionary reaches its object would mark those values inherited.
    symbol *current = named_style(x);
    if (current == name && !object_attr_getinherited(x, syms().style))
        return;
    // Goes through the attribute's setter and so marks the object's style attributes inherited
    // when the style exists. Explicit values from the dictionary have to be applied after this to
    // remain the object's own.
    object_attr_setsym(x, syms().style, name);
}

// Takes a single step: x when it holds the value itself, otherwise the style it names. It doesn't
// check that this style has the value, nor follow parents or the patcher, so the result can differ
// from where object_style_getter ends up.
object *object_style_attrlookup(object *x, symbol *name)
{
    if (!x || !name)
        return nullptr;
    if (!object_attr_getinherited(x, name))
        return attr_of(x, name) ? x : nullptr;
    symbol *sn = named_style(x);
    if (!sn || sn == syms().empty)
        return nullptr;
    _style *s = style_lookup(x, sn);
    return s ? &s->s_ob : nullptr;
}

object *jpatcher_style_attrlookup(object *x, symbol *name)
{
    return object_style_attrlookup(x, name);
}

// The next place after a box's styles is its patcher. Without one the answer is -1, which ends the
// getter's walk as a failure.
long object_style_getparent(object *x, object *, object **parent)
{
    if (!parent)
        return -1;
    *parent = x ? patcher_of(x) : nullptr;
    return *parent ? 0 : -1;
}

// A patcher goes straight to the global style; an enclosing patcher isn't consulted.
long jpatcher_style_getparent(object *, object *, object **parent)
{
    if (!parent)
        return -1;
    *parent = style_getglobal() ? &style_getglobal()->s_ob : nullptr;
    return *parent ? 0 : -1;
}

long style_getparent(_style *s, object *, object **parent)
{
    if (!parent)
        return -1;
    *parent = nullptr;
    if (!s || !s->s_parentstyle || s->s_parentstyle == syms().empty)
        return -1;
    _style *p = style_lookup(&s->s_ob, s->s_parentstyle);
    *parent = p ? &p->s_ob : nullptr;
    return p ? 0 : -1;
}

// ----------------------------------------------------------- classes

void style_override_custom_accessor(kivclass *c, const char *name, const char *which)
{
    auto *attr = c && name ? reinterpret_cast<_attr *>(class_attr_get(c, gensym(name))) : nullptr;
    if (!attr)
        return;
    symbol *w = gensym(which);
    // An accessor kept earlier is left in place.
    if (class_attr_attr_get(c, gensym(name), w))
        return;
    const bool get = w == syms().get;
    // With a filter on this side nothing is kept, and the default accessor will be used.
    if (get ? attr->filterget : attr->filterset)
        return;
    method current = get ? attr->get : attr->set;
    // A default accessor needn't be kept, because default_accessor can always ask the attribute
    // for it.
    if (!current || current == default_accessor(&attr->ob, w))
        return;
    atom a;
    atom_setobj(&a, reinterpret_cast<void *>(current));
    class_attr_addattr_atoms(c, name, which, syms().pointer, 0, 1, &a);
}

void class_addstyleattr(kivclass *c)
{
    // Makes repeated calls harmless, which class_attr_setstyle relies on: it calls this for each
    // attribute it converts.
    if (!c || class_attr_get(c, syms().style))
        return;
    const Syms &k = syms();
    class_addattr(c, attribute_new("style", k.sym_symbol, 0,
                                   kiv::as_method(object_style_attr_getnamedstyle),
                                   kiv::as_method(object_style_attr_setnamedstyle)));
    class_attr_addattr_parse(c, "style", "style", k.sym_symbol, 0, "style");
    class_attr_addattr_parse(c, "style", "paint", k.sym_long, 0, "1");
    // The atom is static so that its address outlives the lambda that returns it.
    class_attr_addattr_atoms(c, "style", "label", k.sym_symbol, 0, 1,
                             [] { static atom a; atom_setsym(&a, gensym_tr("Style")); return &a; }());
    class_attr_addattr_atoms(c, "style", "category", k.sym_symbol, 0, 1,
                             [] { static atom a; atom_setsym(&a, gensym_tr("Appearance")); return &a; }());
    class_attr_addattr_parse(c, "style", "save", k.sym_long, 0, "1");
    class_addattr(c, attribute_new("parentstyle", k.sym_symbol,
                                   ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE |
                                       ATTR_FLAG_USER_NOT_GETTABLE,
                                   kiv::as_method(object_style_attr_getparentstyle), nullptr));
    class_attr_addattr_atoms(c, "parentstyle", "category", k.sym_symbol, 0, 1,
                             [] { static atom a; atom_setsym(&a, gensym_tr("Appearance")); return &a; }());
    class_attr_addattr_parse(c, "parentstyle", "paint", k.sym_long, 0, "1");
    class_attr_addattr_atoms(c, "parentstyle", "label", k.sym_symbol, 0, 1,
                             [] { static atom a; atom_setsym(&a, gensym_tr("Parent Style")); return &a; }());
    const bool patcher = class_nameget(c) == k.jpatcher;
    class_addmethod(c, kiv::as_method(style_dumpcolors), "dumpcolors", A_DEFSYM, 0);
    class_addmethod(c, kiv::as_method(box_dumpstyle), "dumpstyle", 0);
    for (const char *m : {"dumpcolors", "dumpstyle"})
        if (object *mo = class_getmethod_object(c, gensym(m)))
            object_addattr_parse(mo, "undocumented", "long", 0, "1");
    class_addmethod(c, kiv::as_method(patcher ? jpatcher_style_attrlookup : object_style_attrlookup),
                    "style_attrlookup", A_CANT, 0);
    // object_style_getter finds this method on root by name, and it decides where the climb goes:
    // a patcher leads to the global style, another object to its patcher.
    class_addmethod(c, kiv::as_method(patcher ? jpatcher_style_getparent : object_style_getparent),
                    "style_getparent", A_CANT, 0);
}

void class_attr_setstyle(kivclass *c, const char *name)
{
    auto *attr = c && name ? reinterpret_cast<_attr *>(class_attr_get(c, gensym(name))) : nullptr;
    if (!attr)
        return;
    // Both accessors are kept first and replaced after; the two steps can't be swapped.
    style_override_custom_accessor(c, name, "get");
    style_override_custom_accessor(c, name, "set");
    attr_setmethod(attr, syms().get, kiv::as_method(object_style_getter));
    attr_setmethod(attr, syms().set, kiv::as_method(object_style_setter));
    class_attr_addattr_parse(c, name, "paint", syms().sym_long, 0, "1");
    // A "save" setting the class made beforehand is respected.
    if (!class_attr_attr_get(c, gensym(name), syms().save))
        class_attr_addattr_parse(c, name, "save", syms().sym_long, 0, "1");
    class_addstyleattr(c);
}

void class_attr_stylemap(kivclass *c, const char *attribute, const char *stylename)
{
    if (!c || !attribute || !stylename)
        return;
    atom a;
    atom_setsym(&a, gensym(stylename));
    // The mapping is written twice, once per direction: here on the attribute for
    // object_attr_stylemapname, and below in the class's table for
    // object_attr_attrname_forstylemap. Both must agree, so mappings should be added through this
    // function.
    class_attr_addattr_atoms(c, attribute, "stylemap", syms().sym_symbol, 0, 1, &a);
    auto *table = static_cast<_hashtab *>(class_extra_lookup(c, syms().stylemaptab));
    if (!table) {
        table = hashtab_new(0);
        if (!table)
            return;
        hashtab_flags(table, HASHTAB_FLAG_DATA);
        hashtab_readonly(table, 1);
        class_extra_store(c, syms().stylemaptab, table);
    }
    hashtab_storesym(table, gensym(stylename), gensym(attribute));
}

} // extern "C"

namespace kiv_style {
namespace {

kiv_err alias_get(object *x, object *attr, long *ac, atom **av)
{
    symbol *target = attr_sym(attr, syms().stylealias);
    if (!target)
        return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x, target, ac, av);
}

kiv_err alias_set(object *x, object *attr, long ac, atom *av)
{
    symbol *target = attr_sym(attr, syms().stylealias);
    if (!target)
        return KIV_ERR_GENERIC;
    // A legacy alias that is also "setlegacyonly" takes values only while a legacy file is
    // loading; at other times the set is dropped and still reports success. If either flag is 0 or
    // absent, the value goes through to the target.
    if (attr_long(attr, syms().aliaslegacy) && attr_long(attr, syms().setlegacyonly) &&
        !kiv_box::loading_legacy())
        return KIV_ERR_NONE;
    return object_attr_setvalueof(x, target, ac, av);
}

// The main-thread half of object_style_setter. The attribute is looked up again by name, since
// this may run some time after the set was asked for.
void set_style_work(object *x, symbol *name, short ac, atom *av)
{
    object *attr = attr_of(x, name);
    if (!attr)
        return;
    if (is_style(x)) {
        auto *s = reinterpret_cast<_style *>(x);
        style_setvalueof(s, name, syms().def, ac, av);
        // The value is stored first because style_setvalueof leaves the marks alone; without this
        // step the style would hold the value and still be passed over as inheriting it.
        object_attr_setinherited(x, name, 0, 0);
        return;
    }
    if (object_attr_getfill(x, name)) {
        object_style_fill_setvalueof(x, name, ac, av);
        return;
    }
    if (object_attr_getinherited(x, name)) {
        // Compared with the inherited value while the mark is still set. Setting 12 where 12 is
        // inherited leaves the attribute inherited, so it goes on following its style; setting 14
        // makes it the object's own.
        const long changed = object_attr_changed(x, name, ac, av);
        {
            // The lock covers the setter alone and is released before the mark is changed.
            AttrLock lock(x);
            object_attr_invoke_setter(x, attr, ac, av, 1);
        }
        if (changed)
            object_attr_setinherited(x, name, 0, 0);
        return;
    }
    AttrLock lock(x);
    object_attr_invoke_setter(x, attr, ac, av, 1);
}

} // namespace
} // namespace kiv_style

extern "C" {

// Adds a second name that forwards to the style attribute. The alias has its own getter, so
// object_attr_isstyleattr doesn't count it and object_style_init gives it no mark; inheritance is
// tracked under the target's name.
void class_attr_style_alias(kivclass *c, const char *stylename, const char *aliasname,
                            long legacy)
{
    if (!c || !stylename || !aliasname)
        return;
    class_addattr(c, attribute_new(aliasname, syms().sym_atom, 0, kiv::as_method(alias_get),
                                   kiv::as_method(alias_set)));
    atom a;
    atom_setsym(&a, gensym(stylename));
    class_attr_addattr_atoms(c, aliasname, "stylealias", syms().sym_symbol, 0, 1, &a);
    if (legacy)
        class_attr_addattr_parse(c, aliasname, "aliaslegacy", syms().sym_long, 0, "1");
}

// ------------------------------------------------------ diagnostics

void box_dumpstyle(object *x)
{
    if (x && style_lookup(x, named_style(x)))
        style_dump(&style_lookup(x, named_style(x))->s_ob);
}

// Lists, for each box of the patcher, its colour attributes in two comma-separated lines, names
// and then labels, each starting with the class name of the object in the box. Without a filename
// the lines are posted.
void style_dumpcolors(object *x, symbol *filename)
{
    if (!x)
        return;
    object *patcher = is_patcher(x) ? x : patcher_of(x);
    if (!patcher)
        return;
    std::string out;
    const bool tofile = filename && filename != syms().empty;
    for (object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        long n = 0;
        symbol **names = nullptr;
        object_attr_getnames(b, &n, &names);
        std::sort(names, names + n,
                  [](symbol *a, symbol *c) { return std::strcmp(a->name, c->name) < 0; });
        std::string cls = object_classname(jbox_get_object(b))->name;
        std::string names_line = cls, labels_line = cls;
        for (long i = 0; i < n; i++) {
            object *attr = object_attr_get(b, names[i]);
            // Picks attributes by their "style" setting, not by their type.
            if (attr_sym(attr, gensym("style")) != syms().rgba)
                continue;
            symbol *label = attr_sym(attr, syms().label);
            names_line += std::string(",") + names[i]->name;
            // A missing label leaves an empty field, so the nth label still stands under the nth
            // name.
            labels_line += std::string(",") + (label ? label->name : "");
        }
        sysmem_freeptr(names);
        for (const std::string &line : {names_line, labels_line}) {
            if (tofile)
                out += line + "\n";
            else
                post("%s", line.c_str());
        }
    }
    if (!tofile)
        return;
    char folder[KIV_PATH_BUFSIZE];
    pathid path = 0;
    char name[KIV_FILENAME_BUFSIZE];
    std::snprintf(name, sizeof name, "%s", filename->name);
    // A name with folders in it goes through the path layer like any name.
    if (std::strchr(filename->name, '/')) {
        if (path_frompotentialpathname(filename->name, &path, name) != 0)
            return;
    } else {
        path = path_getdefault();
    }
    // Despite its name, folder receives the full path of the file, which is what replace_file is
    // given.
    if (path_toabsolutesystempath(path, name, folder) != 0)
        return;
    kiv::data::replace_file(folder, out.data(), out.size());
}

} // extern "C"
