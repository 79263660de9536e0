// Object-text collections: lists of typed texts per namespace and kind,
// saved to and restored from the simple preferences.
#include "browser/collections/objectcollection.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/quit.h"
#include "files/preferences.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"

namespace {

using kiv::as_method;

// Keeps lists of text symbols in a process-wide table and mirrors them to the simple preferences.
// Adding a text finds or makes the collection, appends after the duplicate and length checks, then
// sets that collection's queue element, whose task saves the whole table. Restoring goes the other
// way: stored keys are split into their two symbols and the lists are put back in the table. The
// collection object holds only its key and queue element, so list access goes through the table by
// key.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Set after the three symbols below, so a non-null class also means that they are ready.
kivclass *s_class = nullptr;
symbol *s_recent = nullptr;
symbol *s_favorite = nullptr;
symbol *s_prefkey = nullptr;

// A collection's lists in the order they were made.
using Lists = std::vector<std::pair<symbol *, std::vector<symbol *>>>;

// x names the object this entry belongs to; objectcollection_free compares it before erasing the
// entry.
struct Entry {
    t_objectcollection *x;
    Lists lists;
};

// The collections by key, ordered so that saves list them the same way each
// time. The lists live here, in storage of the process, for the run.
std::map<symbol *, Entry> &table()
{
    // Never destroyed: the collections outlive static destruction at exit.
    static auto *t = new std::map<symbol *, Entry>;
    return *t;
}

// A null symbol counts as an empty name: null and "toggle" give "|toggle". The bar is written in
// every case, because objectcollection_parsekey needs it to split the key again.
symbol *key_of(symbol *first, symbol *second)
{
    const std::string key = std::string(first ? first->name : "") + "|" + (second ? second->name : "");
    return sym(key.c_str());
}

void save_task(t_objectcollection *)
{
    objectcollection_save();
}

// The pointer leads into the table's own storage. Adding another list to the collection may move
// it, so use it at once and do not keep it. Null for a null collection, an unknown key or a list
// not made yet.
std::vector<symbol *> *list_of(t_objectcollection *x, symbol *name)
{
    auto found = x ? table().find(x->key) : table().end();
    if (found == table().end())
        return nullptr;
    for (auto &[n, texts] : found->second.lists)
        if (n == name)
            return &texts;
    return nullptr;
}

// The stored texts of a list (symbols; text values are made symbols when
// read), replacing the list of that name.
void restore_list(t_objectcollection *x, symbol *name, _dictionary *stored)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(stored, name, &n, &av) != 0)
        return;
    // Atoms that are not symbols are left out, so the restored list can be shorter than the stored
    // one.
    std::vector<symbol *> texts;
    for (atom_long i = 0; i < n; i++)
        if (atom_gettype(av + i) == A_SYM)
            texts.push_back(atom_getsym(av + i));
    if (std::vector<symbol *> *list = list_of(x, name))
        *list = std::move(texts);
    else
        table()[x->key].lists.emplace_back(name, std::move(texts));
}

// A change is waiting for its save.
bool s_unsaved = false;

// At quit: a change still waiting for its queue pass is saved and written,
// then every collection is freed.
void quit_task(void *)
{
    // Saving has to come before the loop below, because it reads the table that the loop empties.
    if (s_unsaved) {
        objectcollection_save();
        simpleprefs_watcher_qfn();
    }
    // Freeing the object runs objectcollection_free, which erases its entry; that is what moves
    // the loop on. The first entry is fetched anew each time because the erased one's iterator is
    // no longer valid.
    while (!table().empty())
        object_free(table().begin()->second.x);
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
        // Must be set before the restore below. Restoring can make collections, and
        // objectcollection_new would call this function again, without end, while the class is
        // still null.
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
    x->key = key_of(first, second);
    x->savetask = qelem_new(x, as_method(save_task));
    table()[x->key] = Entry{x, {}};
    return x;
}

void objectcollection_free(t_objectcollection *x)
{
    // The entry is erased only when it belongs to this object. If another collection has taken
    // over the key, its lists stay.
    auto found = table().find(x->key);
    if (found != table().end() && found->second.x == x)
        table().erase(found);
    if (x->savetask)
        qelem_free(x->savetask);
    x->savetask = nullptr;
}

t_objectcollection *objectcollection_lookup(symbol *first, symbol *second)
{
    auto found = table().find(key_of(first, second));
    return found != table().end() ? found->second.x : objectcollection_new(first, second);
}

void objectcollection_addtext(symbol *first, symbol *second, symbol *listname, const char *text)
{
    if (!text || !text[0] || !listname)
        return;
    t_objectcollection *x = objectcollection_lookup(first, second);
    // A text that was not added sets no save. The flag covers the time until the queue element
    // runs, so that quit_task knows a change is still waiting.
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
    // The kind is the class of the object inside the box, not of the box itself. A box without an
    // object adds nothing, and a missing text is turned away by objectcollection_addtext.
    object *o = jbox_get_object(box);
    symbol *classname = o ? object_classname(o) : nullptr;
    if (classname)
        objectcollection_addtext(first, classname, listname, objectcollection_getboxtext(box));
}

long objectcollection_parsekey(symbol *key, symbol **first, symbol **second)
{
    if (!key)
        return -1;
    // The key "a|b|c" gives "a" and "b|c", so a bar in the second part survives the round trip.
    // Either output pointer may be null when the caller wants only the other part.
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

// Symbols are compared by pointer, which works because gensym gives one symbol per name. A null
// list, or one whose atoms cannot be read, counts as holding nothing.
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
    std::vector<symbol *> *list = list_of(x, listname);
    if (!list) {
        table()[x->key].lists.emplace_back(listname, std::vector<symbol *>{text});
        return 1;
    }
    // Tested before the cap, so typing a listed text again does not push out the oldest one.
    if (std::find(list->begin(), list->end(), text) != list->end())
        return 0;
    // A stored list longer than the cap keeps its length.
    if (listname == s_recent && list->size() >= OBJECTCOLLECTION_RECENT_MAX)
        list->erase(list->begin());
    // With 20 recent texts the oldest has just been dropped, and this brings the list back to 20.
    // A restored list of 25 loses one, gains one and stays at 25.
    list->push_back(text);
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
    for (const auto &[key, entry] : table()) {
        _dictionary *lists = dictionary_new();
        if (!lists)
            continue;
        for (const auto &[name, texts] : entry.lists) {
            std::vector<atom> av(texts.size());
            for (size_t i = 0; i < texts.size(); i++)
                atom_setsym(&av[i], texts[i]);
            dictionary_appendatoms(lists, name, atom_long(av.size()), av.data());
        }
        dictionary_appenddictionary(all, key, reinterpret_cast<object *>(lists));
    }
    // The old entry is deleted only after its replacement has been built, so failing to create the
    // new dictionary leaves the stored collections as they were.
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
        // Makes the collection when the table lacks it, so stored keys come back before anything
        // asks for them.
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
    // Searches the table directly instead of using objectcollection_lookup, so asking for texts
    // does not create a collection.
    auto found = table().find(key_of(first, second));
    std::vector<symbol *> *list = found != table().end() ? list_of(found->second.x, listname) : nullptr;
    if (!list || list->empty())
        return;
    // Only the array belongs to the caller; the symbols in it are shared. If it cannot be
    // allocated, the outputs keep the zero and null set above, as for an empty list.
    auto *out = static_cast<symbol **>(sysmem_newptr(long(list->size() * sizeof(symbol *))));
    if (!out)
        return;
    std::copy(list->begin(), list->end(), out);
    *count = long(list->size());
    *texts = out;
}

} // extern "C"
