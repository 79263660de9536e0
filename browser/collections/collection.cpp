// Collections in memory: the "collection", "collectionlist" and
// "collectionmanager" classes, the dictionary form and lookups by name.
// Where they are stored is collection_files.cpp.
#include "browser/collections/collection.h"

#include <cstring>
#include <vector>

#include "browser/collections/collection_internal.h"
#include "files/filetype.h"
#include "kernel/direct_methods.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

using kiv::as_method;

// Holds named collections in memory as lists of atoms and converts them to and from dictionaries.
// Reading goes from collectionlist_fromdictionary through from_dictionary to make, which calls
// from_dictionary again for nested containers; writing recurses the other way through
// collection_todictionary and collection_linklist_toatomarray. Lookups and name listings share
// walk_inside and walk_list, which enter containers but pass only the collections inside them to
// the callback. Strings and nested dictionaries are copied at each conversion, so neither side
// keeps pointers into the other. The classes must exist before an instance is made, so the
// constructors set them up when needed.
kivclass *s_collection = nullptr;
kivclass *s_list = nullptr;
kivclass *s_managerclass = nullptr;
// The sender of the notifications that notify passes on; null until collection_initclass has made
// it.
t_collectionmanager *s_manager = nullptr;

// Containers nest at most this deep; a deeper member is skipped like one
// that does not convert. Bounds every walk of a collection whatever a file
// holds (the JSON reader alone allows 1000 levels).
constexpr int kMaxDepth = 32;

symbol *sym(const char *s)
{
    return gensym(s);
}

bool is_a(object *o, const char *classname)
{
    return o && object_classname_compare(o, sym(classname));
}

bool is_collection(object *o)
{
    return is_a(o, "collection");
}

// Visits the atom cells of a contents list, skipping empty and marked elements. The next link is
// read after f returns, so f must not remove the element it is given.
template <typename F>
void each_atom(_linklist *list, F f)
{
    if (!list)
        return;
    for (linklistelem *e = list->head; e; e = e->next)
        if (e->thing && !e->marked)
            f(*static_cast<atom *>(e->thing));
}

// Like each_atom, but the elements here are collection pointers themselves, not cells holding
// atoms.
template <typename F>
void each_member(t_collectionlist *x, F f)
{
    if (!x || !x->collections)
        return;
    for (linklistelem *e = x->collections->head; e; e = e->next)
        if (e->thing && !e->marked)
            f(static_cast<t_collection *>(e->thing));
}

// Declared ahead because make and from_dictionary call each other for nested containers.
t_collection *from_dictionary(_dictionary *d, int depth);

// Builds a collection from atoms without taking anything over from the caller: strings are cloned,
// dictionaries inside a container become collections, other objects are dropped and plain atoms
// are copied. A null or empty name gives null. With no atoms, contents stays null, which the other
// functions accept.
t_collection *make(symbol *name, long type, long argc, atom *argv, int depth)
{
    if (!name || !name->name[0])
        return nullptr;
    if (!s_collection)
        collection_initclass();
    auto *x = reinterpret_cast<t_collection *>(object_alloc(s_collection));
    if (!x)
        return nullptr;
    x->name = name;
    x->type = int32_t(type);
    x->contents = nullptr;
    if (argc <= 0 || !argv)
        return x;
    x->contents = linklist_new();
    if (!x->contents)
        return x;
    // The elements are sysmem blocks, not objects, hence the memory flag. The objects that their
    // atoms point to are freed separately, by collection_free.
    linklist_flags(x->contents, LINKLIST_FLAG_MEMORY);
    for (long i = 0; i < argc; i++) {
        atom a = argv[i];
        if (atom_gettype(&a) == A_OBJ) {
            auto *o = static_cast<object *>(atom_getobj(&a));
            object *kept = nullptr;
            if (is_a(o, "string"))
                kept = reinterpret_cast<object *>(string_clone(reinterpret_cast<_string *>(o)));
            else if (is_a(o, "dictionary") && type == COLLECTION_TYPE_CONTAINER && depth < kMaxDepth)
                kept = reinterpret_cast<object *>(from_dictionary(reinterpret_cast<_dictionary *>(o), depth + 1));
            if (!kept)
                continue;
            atom_setobj(&a, kept);
        }
        auto *cell = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
        // If the cell cannot be allocated or appended, the copy made above has no owner yet, so it
        // is freed here. Only this member is lost; the loop goes on with the rest.
        if (!cell || linklist_append(x->contents, cell) < 0) {
            if (atom_gettype(&a) == A_OBJ)
                object_free(atom_getobj(&a));
            if (cell)
                sysmem_freeptr(cell);
            continue;
        }
        *cell = a;
    }
    // Set last, once the loop above has appended all the members.
    linklist_readonly(x->contents, 1);
    return x;
}

// The inverse of collection_gettype. Symbols are interned, so the names are compared by pointer.
long type_of(symbol *name)
{
    if (name == sym("container"))
        return COLLECTION_TYPE_CONTAINER;
    if (name == sym("filelist"))
        return COLLECTION_TYPE_FILELIST;
    if (name == sym("query"))
        return COLLECTION_TYPE_QUERY;
    return COLLECTION_TYPE_UNKNOWN;
}

// Both "name" and "contents" are required. "type" is not: when it cannot be read the code is 0 and
// the collection is still made. The depth is passed through unchanged, since make has already
// raised it for a nested member.
t_collection *from_dictionary(_dictionary *d, int depth)
{
    if (!d || !dictionary_hasentry(d, sym("name")) || !dictionary_hasentry(d, sym("contents")))
        return nullptr;
    symbol *type = nullptr;
    const long code = dictionary_getsym(d, sym("type"), &type) == 0 ? type_of(type) : 0;
    symbol *name = nullptr;
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getsym(d, sym("name"), &name) != 0 ||
        dictionary_getatoms_ext(d, sym("contents"), 0, &n, &av) != 0)
        return nullptr;
    return make(name, code, long(n), av, depth);
}

// Depth-first over a container's members: f(collection) answers true to
// stop. True when stopped.
template <typename F>
bool walk_inside(t_collection *container, F &f)
{
    // each_atom cannot be left early, so this flag turns the remaining visits into no-ops. For
    // contents A, box[B, C], D, with box a container, f sees A, B, C, D and never box; if f
    // answers true at B, neither C nor D is passed to it. f is taken by reference, so its state
    // carries across the levels.
    bool stopped = false;
    each_atom(container ? container->contents : nullptr, [&](const atom &a) {
        if (stopped || atom_gettype(&a) != A_OBJ || !is_collection(static_cast<object *>(atom_getobj(&a))))
            return;
        auto *c = reinterpret_cast<t_collection *>(atom_getobj(&a));
        stopped = c->type == COLLECTION_TYPE_CONTAINER ? walk_inside(c, f) : f(c);
    });
    return stopped;
}

// The same over a list's members, containers entered.
template <typename F>
bool walk_list(t_collectionlist *x, F f)
{
    bool stopped = false;
    each_member(x, [&](t_collection *c) {
        if (!stopped)
            stopped = c->type == COLLECTION_TYPE_CONTAINER ? walk_inside(c, f) : f(c);
    });
    return stopped;
}

// Copies into sysmem memory, because callers receive a plain array rather than a vector. Null
// stands for both no names and a failed allocation.
symbol **names_array(const std::vector<symbol *> &names)
{
    if (names.empty())
        return nullptr;
    auto *out = static_cast<symbol **>(sysmem_newptr(long(names.size() * sizeof(symbol *))));
    if (out)
        std::memcpy(out, names.data(), names.size() * sizeof(symbol *));
    return out;
}

} // namespace

namespace kiv::collections {

// Does nothing before the manager exists, so it may be called at any time during start-up.
void notify(const char *message, symbol *name)
{
    if (s_manager)
        object_notify(reinterpret_cast<object *>(s_manager), sym(message), name);
}

// Moves the atoms of one array to the end of another and uses up the source in every case.
void adopt_atoms(_atomarray *into, _atomarray *from)
{
    if (!from)
        return;
    long n = 0;
    atom *av = nullptr;
    if (into && atomarray_getatoms(from, &n, &av) == 0 && atomarray_appendatoms(into, n, av) == 0)
        atomarray_flags(from, 0);
    object_free(from);
}

// An array that frees the objects its atoms hold when it is freed itself. Used wherever copies are
// collected, so one object_free cleans up everything.
_atomarray *owning_array()
{
    _atomarray *a = atomarray_new(0, nullptr);
    if (a)
        atomarray_flags(a, ATOMARRAY_FLAG_OWNS);
    return a;
}

symbol **copy_names(const std::vector<symbol *> &names)
{
    return names_array(names);
}

} // namespace kiv::collections

extern "C" {

void collection_initclass(void)
{
    if (s_collection)
        return;
    for (const char *name : {"contents", "collection", "collections", "collectionlist", "container",
                             "filelist", "query", "unknown"})
        sym(name);

    kivclass *c = class_new("collection", as_method(collection_new), as_method(collection_free),
                            long(sizeof(t_collection)), nullptr, A_CANT, 0);
    static const kiv::direct_method kCollection[] = {
        {"getname", as_method(collection_getname)},
        {"getcontents", as_method(collection_getcontents)},
        {"gettype", as_method(collection_gettype)},
        {"object_clone", as_method(collection_clone)},
    };
    kiv::class_adddirectmethods(c, kCollection);
    class_register(sym("nobox"), c);
    s_collection = c;

    kivclass *l = class_new("collectionlist", as_method(collectionlist_new), as_method(collectionlist_free),
                            long(sizeof(t_collectionlist)), nullptr, 0);
    static const kiv::direct_method kList[] = {
        {"getsize", as_method(collectionlist_getsize)},
        {"getindex", as_method(collectionlist_getindex)},
        {"getnamed", as_method(collectionlist_getnamed)},
        {"write", as_method(collectionlist_write)},
        {"todictionary", as_method(collectionlist_todictionary)},
        {"getnames", as_method(collectionlist_getnames)},
    };
    kiv::class_adddirectmethods(l, kList);
    class_register(sym("nobox"), l);
    s_list = l;

    kivclass *m = class_new("collectionmanager", as_method(collectionmanager_new),
                            as_method(collectionmanager_free), long(sizeof(t_collectionmanager)), nullptr, 0);
    class_register(sym("nobox"), m);
    s_managerclass = m;

    // On Linux a file's type is its suffix's.
    fileformat_add(sym(COLLECTION_SUFFIX), sym("kQur"), 0, sym("Kiv Collection"), nullptr);

    // Must come after s_managerclass is set: without it, collectionmanager_new would call back
    // into this function.
    s_manager = collectionmanager_new();
}

t_collectionmanager *collectionmanager_get(void)
{
    return s_manager;
}

t_collection *collection_new(symbol *name, long type, long argc, atom *argv)
{
    return make(name, type, argc, argv, 0);
}

// The objects go first, while the cells that point to them still exist; the list then frees the
// cells. A nested container is freed through object_free and so comes back here, which releases
// the whole tree.
void collection_free(t_collection *x)
{
    each_atom(x->contents, [](const atom &a) {
        if (atom_gettype(&a) == A_OBJ && atom_getobj(&a))
            object_free(atom_getobj(&a));
    });
    if (x->contents)
        object_free(x->contents);
    x->contents = nullptr;
}

symbol *collection_getname(t_collection *x)
{
    return x ? x->name : nullptr;
}

symbol *collection_gettype(t_collection *x)
{
    switch (x ? x->type : 0) {
    case COLLECTION_TYPE_CONTAINER:
        return sym("container");
    case COLLECTION_TYPE_FILELIST:
        return sym("filelist");
    case COLLECTION_TYPE_QUERY:
        return sym("query");
    default:
        return sym("unknown");
    }
}

// Makes a deep copy: nested collections become dictionaries and other objects are cloned, so the
// array outlives the list it came from. This is also the form make accepts, which lets contents go
// out and back in. An object that cannot be copied is left out.
_atomarray *collection_linklist_toatomarray(_linklist *list)
{
    _atomarray *out = kiv::collections::owning_array();
    if (!out)
        return nullptr;
    each_atom(list, [out](const atom &a) {
        atom copy = a;
        if (atom_gettype(&a) == A_OBJ) {
            auto *o = static_cast<object *>(atom_getobj(&a));
            object *made = is_collection(o)
                               ? reinterpret_cast<object *>(collection_todictionary(reinterpret_cast<t_collection *>(o)))
                               : object_clone(o);
            if (!made)
                return;
            atom_setobj(&copy, made);
        }
        // The array owns an object only once it is appended, so a refused copy is freed here.
        if (atomarray_appendatom(out, &copy) != 0 && atom_gettype(&copy) == A_OBJ)
            object_free(atom_getobj(&copy));
    });
    return out;
}

_atomarray *collection_getcontents(t_collection *x)
{
    return collection_linklist_toatomarray(x ? x->contents : nullptr);
}

t_collection *collection_clone(t_collection *x)
{
    // Containers and collections of unknown type are not cloned; the answer is null.
    if (!x || (x->type != COLLECTION_TYPE_FILELIST && x->type != COLLECTION_TYPE_QUERY))
        return nullptr;
    _atomarray *atoms = collection_getcontents(x);
    long n = 0;
    atom *av = nullptr;
    if (atoms)
        atomarray_getatoms(atoms, &n, &av);
    // make clones the objects in the array again, so the temporary array can be freed afterwards
    // along with its own copies. For a file list with two strings, four clones are made and two
    // survive.
    t_collection *copy = collection_new(x->name, x->type, n, av);
    if (atoms)
        object_free(atoms);
    return copy;
}

_dictionary *collection_todictionary(t_collection *x)
{
    if (!x)
        return nullptr;
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, sym("name"), x->name);
    dictionary_appendsym(d, sym("type"), collection_gettype(x));
    // Collections without contents still append an empty array, because from_dictionary refuses a
    // dictionary that lacks the key. Once appended, the array belongs to the dictionary; it is
    // freed here only when that fails.
    if (_atomarray *contents = collection_getcontents(x))
        if (dictionary_appendatomarray(d, sym("contents"), reinterpret_cast<object *>(contents)) != 0)
            object_free(contents);
    return d;
}

t_collection *collection_fromdictionary(_dictionary *d)
{
    return from_dictionary(d, 0);
}

// Searches below the container, so neither its own name nor that of a nested container matches.
// The first match in depth-first order wins. *found is a borrowed pointer and is left untouched
// when nothing matches.
long collection_findbyname(t_collection *container, t_collection **found, symbol *name)
{
    auto match = [&](t_collection *c) {
        if (c->name != name)
            return false;
        if (found)
            *found = c;
        return true;
    };
    return walk_inside(container, match) ? 1 : 0;
}

void collection_getnames(t_collection *container, _linklist *names)
{
    auto add = [names](t_collection *c) {
        // Appends the symbol pointers themselves, not atoms. Duplicate names are kept, and the
        // false answer makes the walk visit everything.
        if (names)
            linklist_append(names, c->name);
        return false;
    };
    walk_inside(container, add);
}

// ---------------------------------------------------------------- lists

t_collectionlist *collectionlist_new(void)
{
    if (!s_list)
        collection_initclass();
    auto *x = reinterpret_cast<t_collectionlist *>(object_alloc(s_list));
    if (!x)
        return nullptr;
    x->collections = linklist_new();
    if (!x->collections) {
        // Runs collectionlist_free on an object whose list is null, which is why that function
        // tests the pointer.
        object_free(x);
        return nullptr;
    }
    return x;
}

void collectionlist_free(t_collectionlist *x)
{
    if (x->collections)
        object_free(x->collections);
    x->collections = nullptr;
}

// Counts top-level members only. A list of A and box[B, C], with box a container, has size 2,
// while collectionlist_getnames answers the three names A, B and C.
long collectionlist_getsize(t_collectionlist *x)
{
    return x && x->collections ? long(linklist_getsize(x->collections)) : 0;
}

t_collection *collectionlist_getindex(t_collectionlist *x, long index)
{
    // A null or unfinished list has size 0, so this test refuses every index before x is used.
    if (index < 0 || index >= collectionlist_getsize(x))
        return nullptr;
    return static_cast<t_collection *>(linklist_getindex(x->collections, index));
}

long collectionlist_findbyname(t_collectionlist *x, t_collection **found, symbol *name)
{
    return walk_list(x, [&](t_collection *c) {
               if (c->name != name)
                   return false;
               if (found)
                   *found = c;
               return true;
           })
               ? 1
               : 0;
}

t_collection *collectionlist_getnamed(t_collectionlist *x, symbol *name)
{
    t_collection *found = nullptr;
    return collectionlist_findbyname(x, &found, name) ? found : nullptr;
}

long collectionlist_getnames(t_collectionlist *x, long *count, symbol ***names)
{
    if (!count || !names)
        return 0;
    *count = 0;
    *names = nullptr;
    std::vector<symbol *> found;
    walk_list(x, [&found](t_collection *c) {
        found.push_back(c->name);
        return false;
    });
    *names = names_array(found);
    // *count follows the array: if the allocation fails it stays 0, even though names were found.
    // The return value is 0 in every case.
    if (*names)
        *count = long(found.size());
    return 0;
}

_dictionary *collectionlist_todictionary(t_collectionlist *x)
{
    // An empty list gives no dictionary, and collectionlist_write then returns -1 without writing
    // a file.
    if (collectionlist_getsize(x) == 0)
        return nullptr;
    _atomarray *all = kiv::collections::owning_array();
    _dictionary *d = all ? dictionary_new() : nullptr;
    if (!d) {
        if (all)
            object_free(all);
        return nullptr;
    }
    each_member(x, [all](t_collection *c) {
        if (_dictionary *one = collection_todictionary(c)) {
            atom a;
            atom_setobj(&a, one);
            // A collection that cannot be appended is freed and left out; the others are still
            // written.
            if (atomarray_appendatom(all, &a) != 0)
                object_free(one);
        }
    });
    if (dictionary_appendatomarray(d, sym("collections"), reinterpret_cast<object *>(all)) != 0)
        object_free(all);
    return d;
}

long collectionlist_write(t_collectionlist *x, const char *filename, pathid path)
{
    _dictionary *d = collectionlist_todictionary(x);
    if (!d)
        return -1;
    const long err = dictionary_write(d, filename, path);
    object_free(d);
    return err;
}

// A missing or empty "collections" array gives null. Entries that are not dictionaries or do not
// convert are skipped, so an array holding only such entries gives an empty list instead.
t_collectionlist *collectionlist_fromdictionary(_dictionary *d)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (!d || !dictionary_entryisatomarray(d, sym("collections")) ||
        dictionary_getatoms_ext(d, sym("collections"), 0, &n, &av) != 0 || n == 0)
        return nullptr;
    t_collectionlist *x = collectionlist_new();
    if (!x)
        return nullptr;
    for (atom_long i = 0; i < n; i++) {
        auto *o = atom_gettype(av + i) == A_OBJ ? static_cast<object *>(atom_getobj(av + i)) : nullptr;
        if (!is_a(o, "dictionary"))
            continue;
        if (t_collection *c = collection_fromdictionary(reinterpret_cast<_dictionary *>(o)))
            if (linklist_append(x->collections, c) < 0)
                object_free(c);
    }
    return x;
}

long collectionlist_read(const char *filename, pathid path, t_collectionlist **list)
{
    if (!list)
        return -1;
    *list = nullptr;
    _dictionary *d = nullptr;
    if (!filename || dictionary_read(filename, path, &d) != 0 || !d)
        return -1;
    *list = collectionlist_fromdictionary(d);
    // Safe to free at this point because the list holds its own clones and collections, with
    // nothing pointing back into the dictionary.
    object_free(d);
    return *list ? 0 : -1;
}

// ---------------------------------------------------------------- manager

t_collectionmanager *collectionmanager_new(void)
{
    if (!s_managerclass)
        collection_initclass();
    // There is one manager for the whole run; later calls get the same object.
    if (s_manager)
        return s_manager;
    auto *x = reinterpret_cast<t_collectionmanager *>(object_alloc(s_managerclass));
    if (!x)
        return nullptr;
    // Registered under a unique symbol so that its name cannot clash. The pointer that
    // registration answers replaces x, and it is the one kept from here on.
    object *registered = object_register(sym("nobox"), symbol_unique(), reinterpret_cast<object *>(x));
    x = reinterpret_cast<t_collectionmanager *>(registered);
    if (x)
        sym("##collectionmanager##")->thing = x;
    s_manager = x;
    return x;
}

void collectionmanager_free(t_collectionmanager *x)
{
    (void)x;
}

} // extern "C"
