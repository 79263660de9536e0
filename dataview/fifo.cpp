// The bounded symbol list and the inspector's recent attributes.
#include "dataview/fifo.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "kiv.h"
#include "data/dictionary.h"
#include "files/preferences.h"
#include "kernel/attr.h"
#include "kernel/attrquery.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"

// The object header must stay the first field, because fifo_new casts what object_alloc returns to
// this type. The deque is held by pointer: fifo_new makes it and fifo_free deletes it.
struct _fifo {
    object ob;
    std::deque<symbol *> *items; // newest at the front
    // At least 1, as fifo_new raises smaller values; with 0, fifo_add would drop the very symbol
    // it had just added.
    long capacity;
};

namespace {

constexpr const char *kRecentFile = "inspector_recent.kivpref";

kivclass *s_fifo = nullptr;

void fifo_free(fifo *x)
{
    delete x->items;
    x->items = nullptr;
}

// Makes and registers the class on first use. When class_new fails, the pointer stays null and the
// next call tries again.
kivclass *fifo_class()
{
    if (!s_fifo) {
        s_fifo = class_new("fifo", nullptr, kiv::as_method(fifo_free), sizeof(_fifo), nullptr, 0);
        if (s_fifo)
            class_register(gensym("nobox"), s_fifo);
    }
    return s_fifo;
}

// Both parts are filled lazily: box is null until the box list is first asked for, and a class has
// no entry until its list is made. The map compares symbol pointers, so walking it follows
// addresses, not the alphabet.
struct Recent {
    fifo *box = nullptr;
    std::map<symbol *, fifo *> classes;
};

Recent &recent()
{
    // Allocated once and never deleted, so no static destructor takes the lists away while the
    // program exits.
    static Recent *r = new Recent();
    return *r;
}

} // namespace

extern "C" {

fifo *fifo_new(long capacity)
{
    kivclass *c = fifo_class();
    auto *x = c ? reinterpret_cast<fifo *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->items = new std::deque<symbol *>();
    x->capacity = capacity < 1 ? 1 : capacity;
    return x;
}

long fifo_getitemcount(fifo *x)
{
    return x && x->items ? long(x->items->size()) : 0;
}

long fifo_getcapacity(fifo *x)
{
    return x ? x->capacity : 0;
}

// Does not look for duplicates. With capacity 4 and the list d c b a, adding e makes it e d c b
// and answers a. Null also comes back for bad arguments, so it does not prove that the symbol was
// added.
symbol *fifo_add(fifo *x, symbol *s)
{
    if (!x || !x->items || !s)
        return nullptr;
    x->items->push_front(s);
    if (long(x->items->size()) <= x->capacity)
        return nullptr;
    symbol *dropped = x->items->back();
    x->items->pop_back();
    return dropped;
}

void fifo_add_unique(fifo *x, symbol *s)
{
    if (!x || !x->items || !s)
        return;
    auto &d = *x->items;
    if (!d.empty() && d.front() == s)
        return;
    auto it = std::find(d.begin(), d.end(), s);
    // Erasing first makes room, so moving a symbol within a full list drops nothing: b added to d
    // c b a gives d c a, then b d c a.
    if (it != d.end())
        d.erase(it);
    fifo_add(x, s);
}

void fifo_deleteindex(fifo *x, long index)
{
    // Index 0 is the newest symbol; an index outside the list does nothing.
    if (x && x->items && index >= 0 && size_t(index) < x->items->size())
        x->items->erase(x->items->begin() + index);
}

void fifo_clear(fifo *x)
{
    if (x && x->items)
        x->items->clear();
}

long fifo_contains(fifo *x, symbol *s)
{
    if (!x || !x->items || !s)
        return 0;
    return std::find(x->items->begin(), x->items->end(), s) != x->items->end() ? 1 : 0;
}

void fifo_getall_newestfirst(fifo *x, long *count, symbol ***symbols)
{
    if (!count || !symbols)
        return;
    *count = 0;
    *symbols = nullptr;
    // A null list counts as 0 here, which is why x->items needs no check of its own below.
    const long n = fifo_getitemcount(x);
    if (!n)
        return;
    *symbols = static_cast<symbol **>(sysmem_newptr(long(n * sizeof(symbol *))));
    if (!*symbols)
        return;
    std::copy(x->items->begin(), x->items->end(), *symbols);
    *count = n;
}

void fifo_symbols_toatoms_newestfirst(fifo *x, long *count, atom **atoms)
{
    if (!count || !atoms)
        return;
    *count = 0;
    *atoms = nullptr;
    const long n = fifo_getitemcount(x);
    if (!n)
        return;
    *atoms = static_cast<atom *>(sysmem_newptr(long(n * sizeof(atom))));
    if (!*atoms)
        return;
    for (long i = 0; i < n; i++)
        atom_setsym(*atoms + i, (*x->items)[size_t(i)]);
    *count = n;
}

// The default walk, last to first, rebuilds an array stored newest first: atoms a b c are added as
// c, b, a and the list reads a b c again. With FIFO_FIRST_TO_LAST it reads c b a.
void fifo_symbols_fromatoms(fifo *x, long count, atom *atoms, long flags)
{
    if (!x || !atoms || count <= 0)
        return;
    for (long k = 0; k < count; k++) {
        const long i = (flags & FIFO_FIRST_TO_LAST) ? k : count - 1 - k;
        if (atom_gettype(atoms + i) != A_SYM)
            continue;
        if (flags & FIFO_ADD_UNIQUE)
            fifo_add_unique(x, atom_getsym(atoms + i));
        else
            fifo_add(x, atom_getsym(atoms + i));
    }
}

// ------------------------------------------------------------ recent lists

fifo *recentattrs_boxlist(void)
{
    auto &r = recent();
    if (!r.box)
        r.box = fifo_new(FIFO_RECENT_BOX_CAPACITY);
    return r.box;
}

fifo *recentattrs_classlist(symbol *classname, long make)
{
    if (!classname)
        return nullptr;
    auto &r = recent();
    auto it = r.classes.find(classname);
    if (it != r.classes.end())
        return it->second;
    if (!make)
        return nullptr;
    fifo *f = fifo_new(FIFO_RECENT_CLASS_CAPACITY);
    // A list that could not be made is not stored, so a later call tries again instead of finding
    // null.
    if (f)
        r.classes[classname] = f;
    return f;
}

void recentattrs_record(object *x, symbol *name)
{
    if (!x || !name || !object_attr_inspectable(x, name))
        return;
    if (object_attr_jboxattr(x, name))
        fifo_add_unique(recentattrs_boxlist(), name);
    else
        fifo_add_unique(recentattrs_classlist(object_classname(x), 1), name);
}

long recentattrs_contains(symbol *classname, long boxattr, symbol *name)
{
    // Reads the field rather than calling recentattrs_boxlist, so that asking creates nothing;
    // fifo_contains answers 0 for a null list.
    if (boxattr)
        return fifo_contains(recent().box, name);
    return fifo_contains(recentattrs_classlist(classname, 0), name);
}

// The box list is emptied but lives on, while the class lists are freed. A pointer from
// recentattrs_classlist must not be kept across this call.
void recentattrs_clear(void)
{
    auto &r = recent();
    fifo_clear(r.box);
    for (auto &kv : r.classes)
        object_free(kv.second);
    r.classes.clear();
}

kiv_err recentattrs_write(short path)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return -1;
    // An empty or null list leaves av null and writes no key.
    auto put = [d](symbol *key, fifo *f) {
        long n = 0;
        atom *av = nullptr;
        fifo_symbols_toatoms_newestfirst(f, &n, &av);
        if (n > 0)
            dictionary_appendatoms(d, key, n, av);
        if (av)
            sysmem_freeptr(av);
    };
    auto &r = recent();
    put(gensym("jboxattr"), r.box);
    // That key already belongs to the box list, so a class of the same name is left out.
    for (auto &kv : r.classes)
        if (kv.first != gensym("jboxattr"))
            put(kv.first, kv.second);
    const kiv_err err = dictionary_write(d, kRecentFile, path);
    object_free(d);
    return err;
}

kiv_err recentattrs_read(short path)
{
    _dictionary *d = nullptr;
    const kiv_err err = dictionary_read(kRecentFile, path, &d);
    if (err != 0 || !d) {
        if (d)
            object_free(d);
        // No error but no dictionary either still has to read as a failure, hence the -1.
        return err ? err : -1;
    }
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &nkeys, &keys);
    long classes = 0;
    for (long k = 0; k < nkeys; k++) {
        symbol *key = keys[k];
        if (!key || dictionary_entryisdictionary(d, key))
            continue;
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms_ext(d, key, 1, &n, &av) != 0 || n <= 0 || !av)
            continue;
        if (key == gensym("jboxattr")) {
            // Merges with what the list holds: x y with a b from the file becomes a b x y. The
            // count is cut to the capacity before the backward walk, so a longer array gives its
            // first, newest names.
            fifo_symbols_fromatoms(recentattrs_boxlist(), std::min<long>(long(n),
                                   FIFO_RECENT_BOX_CAPACITY), av, FIFO_ADD_UNIQUE);
            continue;
        }
        // Goes on instead of leaving the loop, because the box list's key may still follow.
        if (classes >= FIFO_RECENT_MAX_CLASSES)
            continue;
        classes++;
        fifo *f = recentattrs_classlist(key, 1);
        if (!f)
            continue;
        // The file replaces this list, while a class it does not name keeps its own.
        fifo_clear(f);
        fifo_symbols_fromatoms(f, std::min<long>(long(n), FIFO_RECENT_CLASS_CAPACITY), av, 0);
    }
    // Freeing the keys takes the dictionary as an argument, so it comes before the dictionary is
    // freed.
    if (keys)
        dictionary_freekeys(d, nkeys, keys);
    object_free(d);
    return 0;
}

} // extern "C"

namespace {

// Kind 1 reads the lists and kind 2 writes them; other kinds are ignored. The result is dropped,
// so a missing file simply leaves the lists as they are.
void on_preferences(long kind, pathid path)
{
    if (kind == 1)
        recentattrs_read(path);
    else if (kind == 2)
        recentattrs_write(path);
}

} // namespace

extern "C" void recentattrs_init(void)
{
    static bool done = false;
    if (done)
        return;
    // A second registration would read and write the file twice for each event.
    done = true;
    preferences_addclient(on_preferences);
}
