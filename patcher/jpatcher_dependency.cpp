// The explicit dependencies of a patcher, its "dependency" message, and
// the computed list (stand-ins until projects exist).
#include "patcher/jpatcher_dependency.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/linklist.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"

// Keeps two lists for a patcher. The explicit one is a linked list of dictionaries, each holding a
// name and type symbol; the computed one is an object cached on the patcher and filled by an
// installed builder callback. The "dependency" message routes its edits through the controller
// functions, which change the explicit list, then notify the editor and mark the patcher dirty.
// That dirty state is also what makes the next request for the computed list rebuild it, so an
// edit never touches the computed list directly.
struct _dependencylist {
    object ob;
    _jpatcher *patcher;
    std::vector<t_dependency> *entries;
};

namespace {

kivclass *s_list_class = nullptr;
// Shared by all lists; while it is null, a rebuilt list is left empty.
dependencylist_builder s_builder = nullptr;

// gensym gives one pointer per distinct text, which is why names here are compared with == and not
// by their characters.
symbol *S(const char *s)
{
    return gensym(s);
}

// Saved as its four characters; a type 0 ("any") as the empty symbol.
symbol *type_symbol(filetype type)
{
    return type ? fileformat_filetypetosym(type) : kiv_patcher::empty();
}

// A null or empty symbol reads as 0, so an entry without a stored type counts as "any".
filetype symbol_type(symbol *s)
{
    return (s && s->name[0]) ? fileformat_symtofiletype(s) : 0;
}

std::string type_text(filetype type)
{
    // Four characters plus the terminator; type 0 leaves the text empty.
    char text[5] = "";
    if (type)
        fileformat_typetostring(type, text);
    return text;
}

// Each entry owns its sources array but not the symbols in it, so the arrays must be deleted
// before the vector drops the pointers.
void clear_entries(t_dependencylist *x)
{
    for (t_dependency &d : *x->entries)
        delete[] d.sources;
    x->entries->clear();
}

void list_free(t_dependencylist *x)
{
    if (!x->entries)
        return;
    clear_entries(x);
    delete x->entries;
    x->entries = nullptr;
}

// Clearing first means the builder starts from an empty list instead of adding to old results.
// Entry pointers handed out earlier are dead after this.
void build(t_dependencylist *x)
{
    clear_entries(x);
    if (s_builder)
        s_builder(x, x->patcher);
}

kivclass *list_class()
{
    dependencylist_initclass();
    return s_list_class;
}

// Ignores the type: if one name is stored under two types, the lower index wins. A result of -1
// means not found.
long find_by_name(_jpatcher *x, symbol *name)
{
    const long n = jpatcher_getnumdependencies(x);
    for (long i = 0; i < n; i++) {
        symbol *have = nullptr;
        filetype type = 0;
        if (jpatcher_getdependencyat(x, i, &have, &type) == 0 && have == name)
            return i;
    }
    return -1;
}

// The controller's edits of the list: told and dirty, not undone.
void changed(_jpatcher *x)
{
    jpatcher_updatedependencies(x);
    // The dirty flag is set before the attribute is touched, so listeners that read it see the new
    // value.
    jpatcher_setdirty(x, 1);
    object_attr_touch(&x->p_ob, S("dirty"));
}

// Prints the explicit list only; an entry of type "any" shows empty parentheses.
void dump(_jpatcher *x)
{
    post("patcher dependencies:");
    const long n = jpatcher_getnumdependencies(x);
    for (long i = 0; i < n; i++) {
        symbol *name = nullptr;
        filetype type = 0;
        if (jpatcher_getdependencyat(x, i, &name, &type) == 0 && name)
            post("  %s (%s)", name->name, type_text(type).c_str());
    }
}

// Prints the computed list, which may be built or refreshed by this very call.
void dumpall(_jpatcher *x)
{
    t_dependencylist *list = jpatcher_getdependencylist(x);
    const long n = dependencylist_getsize(list);
    post("dependencies: %d total\n", int(n));
    for (long i = 0; i < n; i++) {
        const t_dependency *d = dependencylist_getindex(list, i);
        if (!d)
            continue;
        post("  name=%s\n", d->name ? d->name->name : "");
        post("    type=%lld\n", static_cast<long long>(d->type));
        std::string flags = "    flags=";
        if (d->flags & DEPENDENCY_FLAG_EXPLICIT)
            flags += "DEPENDENCY_FLAG_EXPLICIT";
        if (d->flags & DEPENDENCY_FLAG_FROMONLYFOLDER)
            flags += ", DEPENDENCY_FLAG_FROMONLYFOLDER";
        post("%s\n", flags.c_str());
        const time_t when = static_cast<time_t>(d->moddate);
        struct tm local = {};
        localtime_r(&when, &local);
        // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
        post("    diskfilemodtime=%.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        post("    diskfilesize=%ld\n", static_cast<long>(d->size));
        std::string sources = "    sources=[";
        for (long s = 0; s < d->nsources; s++) {
            sources += s ? ", " : "";
            sources += d->sources[s] ? d->sources[s]->name : "";
        }
        post("%s]\n", sources.c_str());
    }
}

void patcher_updatedependencies(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, gensym("updatedependencies"), 0, nullptr))
        return;
    jpatcher_updatedependencies(x);
}

void *patcher_getdependencylist(_jpatcher *x)
{
    return jpatcher_getdependencylist(x);
}

} // namespace

extern "C" {

// ------------------------------------------------- the computed list

long dependencylist_initclass(void)
{
    // Registers the class once. The static is set only after success, so a failed attempt returns
    // -1 and a later call tries again.
    if (!s_list_class) {
        kivclass *c = class_new("dependencylist", nullptr, kiv::as_method(list_free),
                                long(sizeof(t_dependencylist)), nullptr, 0);
        if (!c)
            return -1;
        class_register(gensym("nobox"), c);
        s_list_class = c;
    }
    return 0;
}

// The patcher and the vector must both be in place before build runs, since it clears the vector
// and passes the patcher to the builder.
t_dependencylist *dependencylist_new(_jpatcher *patcher)
{
    kivclass *c = list_class();
    auto *x = c ? reinterpret_cast<t_dependencylist *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->patcher = patcher;
    // The vector is held by pointer because object_alloc runs no C++ constructors; list_free
    // deletes it.
    x->entries = new std::vector<t_dependency>;
    build(x);
    return x;
}

long dependencylist_refresh(t_dependencylist *list)
{
    if (!list)
        return -1;
    build(list);
    return 0;
}

long dependencylist_getsize(t_dependencylist *list)
{
    return list ? long(list->entries->size()) : 0;
}

// The pointer leads into the vector's storage, so it holds only until the next append, refresh or
// free.
t_dependency *dependencylist_getindex(t_dependencylist *list, long index)
{
    if (!list || index < 0 || index >= long(list->entries->size()))
        return nullptr;
    return &(*list->entries)[size_t(index)];
}

// Existing lists keep their contents until they are next rebuilt.
void dependencylist_setbuilder(dependencylist_builder fn)
{
    s_builder = fn;
}

// Stores a copy with its own sources array, so the caller keeps ownership of the one it passed in.
void dependencylist_append(t_dependencylist *list, const t_dependency *entry)
{
    if (!list || !entry)
        return;
    t_dependency d = *entry;
    // Drops the pointer copied from the caller; otherwise clear_entries would delete an array the
    // list does not own.
    d.sources = nullptr;
    if (entry->nsources > 0 && entry->sources) {
        d.sources = new symbol *[size_t(entry->nsources)];
        for (long i = 0; i < entry->nsources; i++)
            d.sources[i] = entry->sources[i];
    } else {
        // A count without an array is stored as 0, so loops over nsources never index a null
        // pointer.
        d.nsources = 0;
    }
    list->entries->push_back(d);
}

// ------------------------------------------------- the explicit list

long jpatcher_finddependency(void *entry, void *key)
{
    auto *e = static_cast<_dictionary *>(entry);
    auto *k = static_cast<const t_dependency *>(key);
    symbol *name = nullptr, *type = nullptr;
    if (!e || !k || dictionary_getsym(e, S("name"), &name) != 0 || name != k->name)
        return 0;
    dictionary_getsym(e, S("type"), &type);
    return (k->type == 0 || symbol_type(type) == k->type) ? 1 : 0;
}

// Creates the list on first use. A duplicate returns -1 before anything is changed or the editor
// is told.
long jpatcher_adddependency(_jpatcher *x, symbol *name, filetype type)
{
    if (!x || !name)
        return -1;
    if (!x->p_dependencynames && !(x->p_dependencynames = linklist_new())) {
        jpatcher_updatedependencies(x);
        return -1;
    }
    t_dependency key{};
    key.name = name;
    key.type = type;
    const long n = long(linklist_getsize(x->p_dependencynames));
    for (long i = 0; i < n; i++)
        if (jpatcher_finddependency(linklist_getindex(x->p_dependencynames, i), &key))
            return -1;
    _dictionary *e = dictionary_new();
    long err = -1;
    if (e) {
        dictionary_appendsym(e, S("name"), name);
        dictionary_appendsym(e, S("type"), type_symbol(type));
        // linklist_append returns the new index, so the first entry gives 0, which is success.
        err = linklist_append(x->p_dependencynames, e) >= 0 ? 0 : -1;
    }
    jpatcher_updatedependencies(x);
    return err;
}

long jpatcher_getnumdependencies(_jpatcher *x)
{
    return (x && x->p_dependencynames) ? long(linklist_getsize(x->p_dependencynames)) : 0;
}

// Both outputs are optional and are reset first, so a failed call leaves null and 0 rather than
// stale values.
long jpatcher_getdependencyat(_jpatcher *x, long index, symbol **name, filetype *type)
{
    if (name)
        *name = nullptr;
    if (type)
        *type = 0;
    if (!x || !x->p_dependencynames || index < 0 || index >= jpatcher_getnumdependencies(x))
        return -1;
    auto *e = static_cast<_dictionary *>(linklist_getindex(x->p_dependencynames, index));
    if (!e)
        return -1;
    symbol *n = nullptr, *t = nullptr;
    dictionary_getsym(e, S("name"), &n);
    dictionary_getsym(e, S("type"), &t);
    if (name)
        *name = n;
    if (type)
        *type = symbol_type(t);
    return 0;
}

// Does nothing when no editor is attached, or when the attached one has no such method.
void jpatcher_updatedependencies(_jpatcher *x)
{
    object *editor = nullptr;
    if (x && object_obex_lookup(x, S("dependencies_editor"), &editor) == KIV_ERR_NONE && editor &&
        zgetfn(editor, S("updatedependencies")))
        object_method(editor, S("updatedependencies"));
}

// Created on first request and cached. While the patcher stays dirty every call rebuilds the
// entries, because refreshing does not reset the flag; the list object itself stays the same.
t_dependencylist *jpatcher_getdependencylist(_jpatcher *x)
{
    if (!x)
        return nullptr;
    auto *list = reinterpret_cast<t_dependencylist *>(x->p_dependencylist);
    if (!list) {
        list = dependencylist_new(x);
        x->p_dependencylist = list ? &list->ob : nullptr;
    } else if (jpatcher_getdirty(x)) {
        dependencylist_refresh(list);
    }
    return list;
}

// The pointer is reset so that the next request builds a new list.
void jpatcher_cleardependencylist(_jpatcher *x)
{
    if (x && x->p_dependencylist) {
        object_free(x->p_dependencylist);
        x->p_dependencylist = nullptr;
    }
}

// The first argument picks the action. Unknown words, and actions lacking the argument they need,
// fall through silently.
void jpatcher_dependency(_jpatcher *x, symbol *, long argc, atom *argv)
{
    if (!x || !kiv_patcher::main_thread_or_resend(x, gensym("dependency"), argc, argv))
        return;
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return;
    symbol *what = atom_getsym(argv);
    _jpatchercontroller *c = jpatcher_getcontroller(x);
    const bool arg = argc > 1;
    if (what == S("add") && arg) {
        symbol *name = atom_getsym(argv + 1);
        // Stays 0, meaning "any", if fileformat_type does not set it.
        filetype type = 0;
        fileformat_type(name->name, &type);
        jpatchercontroller_adddependency(c, name, type);
    } else if (what == S("addfolder") && arg) {
        jpatchercontroller_adddependency(c, atom_getsym(argv + 1), JPATCHER_DEPENDENCY_FOLDER);
    } else if (what == S("remove") && arg) {
        // An unknown name yields index -1, which the removal rejects, so nothing changes.
        jpatchercontroller_removedependencyat(c, find_by_name(x, atom_getsym(argv + 1)));
    } else if (what == S("removeat") && arg) {
        jpatchercontroller_removedependencyat(c, long(atom_getlong(argv + 1)));
    } else if (what == S("clear")) {
        jpatchercontroller_cleardependencies(c);
    } else if (what == S("dump")) {
        dump(x);
    } else if (what == S("dumpall")) {
        dumpall(x);
    } else if (what == S("cleardependencylist")) {
        // Drops only the cached computed list; the explicit entries and the dirty flag are
        // untouched.
        jpatcher_cleardependencylist(x);
    } else if (what == S("build")) {
        // A collective is written by the collectives, which do not exist
        // yet: nothing is asked for and nothing written.
        error("dependency build: collectives are not available");
    }
}

// ------------------------------------------------- the controller

long jpatchercontroller_adddependency(_jpatchercontroller *x, symbol *name, filetype type)
{
    _jpatcher *p = x ? x->c_patcher : nullptr;
    if (!p || jpatcher_adddependency(p, name, type) != 0)
        return -1;
    changed(p);
    return 0;
}

long jpatchercontroller_removedependencyat(_jpatchercontroller *x, long index)
{
    _jpatcher *p = x ? x->c_patcher : nullptr;
    if (!p)
        return -1;
    // Called with no outputs, purely to check the index and the list before deleting.
    if (const long err = jpatcher_getdependencyat(p, index, nullptr, nullptr))
        return err;
    linklist_deleteindex(p->p_dependencynames, index);
    changed(p);
    return 0;
}

// An empty list returns -1 without dirtying the patcher. Otherwise the entries go but the list
// object stays for later adds.
long jpatchercontroller_cleardependencies(_jpatchercontroller *x)
{
    _jpatcher *p = x ? x->c_patcher : nullptr;
    if (!p || jpatcher_getnumdependencies(p) == 0)
        return -1;
    linklist_clear(p->p_dependencynames);
    changed(p);
    return 0;
}

void jpatcher_dependency_declare(kivclass *c)
{
    // A_GIMME passes the symbol, count and atoms unparsed, matching the handler's signature.
    class_addmethod(c, kiv::as_method(jpatcher_dependency), "dependency", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(patcher_updatedependencies), "updatedependencies", 0);
    class_addmethod(c, kiv::as_method(patcher_getdependencylist), "getdependencylist", A_CANT,
                    0);
}

} // extern "C"
