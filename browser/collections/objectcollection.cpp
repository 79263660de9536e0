// Object-text collections: lists of typed texts per namespace and kind,
// saved to and restored from the simple preferences.
#include "browser/collections/objectcollection.h"

#include <map>
#include <string>
#include <utility>

#include "app/quit.h"
#include "files/preferences.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"

namespace {

using kiv::as_method;

symbol *sym(const char *s)
{
    return gensym(s);
}

kivclass *s_class = nullptr;
symbol *s_recent = nullptr;
symbol *s_favorite = nullptr;
symbol *s_prefkey = nullptr;

// The collections by key; they live for the run, so the table keeps plain
// pointers. Ordered, so that saves list them the same way each time.
std::map<symbol *, t_objectcollection *> &table()
{
    static std::map<symbol *, t_objectcollection *> t;
    return t;
}

symbol *key_of(symbol *first, symbol *second)
{
    const std::string key = std::string(first ? first->name : "") + "|" + (second ? second->name : "");
    return sym(key.c_str());
}

void save_task(t_objectcollection *)
{
    objectcollection_save();
}

_atomarray *list_of(t_objectcollection *x, symbol *name)
{
    object *o = nullptr;
    if (!x->lists || dictionary_getatomarray(x->lists, name, &o) != 0)
        return nullptr;
    return reinterpret_cast<_atomarray *>(o);
}

// The stored texts of a list: symbols, and text values made symbols.
void restore_list(t_objectcollection *x, symbol *name, _dictionary *stored)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(stored, name, &n, &av) != 0)
        return;
    _atomarray *copy = atomarray_new(0, nullptr);
    if (!copy)
        return;
    for (atom_long i = 0; i < n; i++) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        atomarray_appendatom(copy, av + i);
    }
    dictionary_deleteentry(x->lists, name);
    dictionary_appendatomarray(x->lists, name, reinterpret_cast<object *>(copy));
}

// A change is waiting for its save.
bool s_unsaved = false;

// At quit: a change still waiting for its queue pass is saved and written,
// then every collection is freed.
void quit_task(void *)
{
    if (s_unsaved) {
        objectcollection_save();
        simpleprefs_watcher_qfn();
    }
    while (!table().empty())
        object_free(table().begin()->second);
}

} // namespace

extern "C" {

void objectcollection_initclass(void)
{
    if (!s_class) {
        s_recent = sym("recent");
        s_favorite = sym("favorite");
        s_prefkey = sym("objectcollection");
        kivclass *c = class_new("objectcollection", nullptr, as_method(objectcollection_free),
                                long(sizeof(t_objectcollection)), nullptr, 0);
        class_register(sym("nobox"), c);
        s_class = c;
        quittask_install(as_method(quit_task), nullptr);
    }
    objectcollection_restore();
}

t_objectcollection *objectcollection_new(symbol *first, symbol *second)
{
    if (!s_class)
        objectcollection_initclass();
    auto *x = reinterpret_cast<t_objectcollection *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->lists = dictionary_new();
    x->savetask = qelem_new(x, as_method(save_task));
    table()[key_of(first, second)] = x;
    return x;
}

void objectcollection_free(t_objectcollection *x)
{
    for (auto at = table().begin(); at != table().end(); ++at)
        if (at->second == x) {
            table().erase(at);
            break;
        }
    if (x->savetask)
        qelem_free(x->savetask);
    x->savetask = nullptr;
    if (x->lists)
        object_free(x->lists);
    x->lists = nullptr;
}

t_objectcollection *objectcollection_lookup(symbol *first, symbol *second)
{
    auto found = table().find(key_of(first, second));
    return found != table().end() ? found->second : objectcollection_new(first, second);
}

void objectcollection_addtext(symbol *first, symbol *second, symbol *listname, const char *text)
{
    if (!text || !text[0] || !listname)
        return;
    t_objectcollection *x = objectcollection_lookup(first, second);
    if (x && objectcollection_append_limited(x, listname, sym(text))) {
        s_unsaved = true;
        qelem_set(x->savetask);
    }
}

const char *objectcollection_getboxtext(object *box)
{
    object *tf = box ? jbox_get_textfield(box) : nullptr;
    return tf ? static_cast<const char *>(object_method(tf, sym("getptr"))) : nullptr;
}

void objectcollection_addobject(symbol *first, symbol *listname, object *box)
{
    if (!box)
        return;
    object *o = jbox_get_object(box);
    symbol *classname = o ? object_classname(o) : nullptr;
    if (classname)
        objectcollection_addtext(first, classname, listname, objectcollection_getboxtext(box));
}

long objectcollection_parsekey(symbol *key, symbol **first, symbol **second)
{
    if (!key)
        return -1;
    const std::string k = key->name;
    const size_t bar = k.find('|');
    if (bar == std::string::npos)
        return -1;
    if (first)
        *first = sym(k.substr(0, bar).c_str());
    if (second)
        *second = sym(k.substr(bar + 1).c_str());
    return 0;
}

long objectcollection_unique(object *list, symbol *text)
{
    if (!text || !text->name[0])
        return 0;
    long n = 0;
    atom *av = nullptr;
    if (list && atomarray_getatoms(reinterpret_cast<_atomarray *>(list), &n, &av) == 0)
        for (long i = 0; i < n; i++)
            if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == text)
                return 0;
    return 1;
}

long objectcollection_append_limited(t_objectcollection *x, symbol *listname, symbol *text)
{
    if (!x || !text || !text->name[0])
        return 0;
    atom a;
    atom_setsym(&a, text);
    _atomarray *list = list_of(x, listname);
    if (!list) {
        dictionary_appendatoms(x->lists, listname, 1, &a);
        return 1;
    }
    if (!objectcollection_unique(reinterpret_cast<object *>(list), text))
        return 0;
    // A stored list longer than the cap keeps its length.
    if (listname == s_recent && atomarray_getsize(list) >= OBJECTCOLLECTION_RECENT_MAX)
        atomarray_chuckindex(list, 0);
    atomarray_appendatom(list, &a);
    return 1;
}

void objectcollection_save(void)
{
    auto *prefs = reinterpret_cast<_dictionary *>(simpleprefs_dictionary());
    if (!prefs)
        return;
    s_unsaved = false;
    _dictionary *all = dictionary_new();
    if (!all)
        return;
    for (const auto &[key, x] : table()) {
        _dictionary *lists = dictionary_new();
        long count = 0;
        symbol **names = nullptr;
        if (lists && dictionary_getkeys_ordered(x->lists, &count, &names) == 0) {
            for (long i = 0; i < count; i++)
                if (_atomarray *list = list_of(x, names[i]))
                    dictionary_appendatomarray(lists, names[i],
                                               reinterpret_cast<object *>(atomarray_duplicate(list)));
            dictionary_freekeys(x->lists, count, names);
        }
        if (lists)
            dictionary_appenddictionary(all, key, reinterpret_cast<object *>(lists));
    }
    dictionary_deleteentry(prefs, s_prefkey);
    dictionary_appenddictionary(prefs, s_prefkey, reinterpret_cast<object *>(all));
}

void objectcollection_restore(void)
{
    auto *prefs = reinterpret_cast<_dictionary *>(simpleprefs_dictionary());
    object *stored = nullptr;
    if (!prefs || dictionary_getdictionary(prefs, s_prefkey, &stored) != 0 || !stored)
        return;
    auto *all = reinterpret_cast<_dictionary *>(stored);
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(all, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        symbol *first = nullptr, *second = nullptr;
        if (objectcollection_parsekey(keys[i], &first, &second) != 0) {
            post("objectcollection: the stored key \"%s\" has no \"|\" and was skipped", keys[i]->name);
            continue;
        }
        object *lists = nullptr;
        if (dictionary_getdictionary(all, keys[i], &lists) != 0 || !lists)
            continue;
        t_objectcollection *x = objectcollection_lookup(first, second);
        if (!x)
            continue;
        auto *l = reinterpret_cast<_dictionary *>(lists);
        long n = 0;
        symbol **names = nullptr;
        if (dictionary_getkeys_ordered(l, &n, &names) != 0)
            continue;
        for (long j = 0; j < n; j++)
            restore_list(x, names[j], l);
        dictionary_freekeys(l, n, names);
    }
    dictionary_freekeys(all, count, keys);
}

void objectcollection_gettexts(symbol *first, symbol *second, symbol *listname, long *count,
                               symbol ***texts)
{
    if (!count || !texts)
        return;
    *count = 0;
    *texts = nullptr;
    auto found = table().find(key_of(first, second));
    _atomarray *list = found != table().end() ? list_of(found->second, listname) : nullptr;
    long n = 0;
    atom *av = nullptr;
    if (!list || atomarray_getatoms(list, &n, &av) != 0 || n == 0)
        return;
    auto *out = static_cast<symbol **>(sysmem_newptr(long(size_t(n) * sizeof(symbol *))));
    if (!out)
        return;
    for (long i = 0; i < n; i++)
        out[i] = atom_getsym(av + i);
    *count = n;
    *texts = out;
}

} // extern "C"
