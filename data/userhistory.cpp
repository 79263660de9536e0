/*
 * Keeps, for each class symbol, a list of entries with the newest first and a counter that dates
 * them, in two process-wide hash tables. Recording a text first runs the set-up, which makes the
 * tables and reads the history file once, then finds or makes the list and puts the text at its
 * front under the next count. Searching copies the matches into one flat block for the caller.
 * Saving turns each list into an array of dictionaries, and restoring rebuilds lists and counters
 * from the order of those arrays. Without the set-up there are no tables, and the inner functions
 * then do nothing.
 */
#include "data/userhistory.h"
#include "data/userhistory_internal.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

using kiv::as_method;

// Set once the class is registered and kept by userhistory_reset; while it is null
// historyentry_new answers null.
kivclass *s_class = nullptr;
_hashtab *s_lists = nullptr;      // class -> _linklist of entries, most recent first
_hashtab *s_counters = nullptr;   // class -> counter, a plain word
bool s_restored = false;

symbol *empty()
{
    return gensym("");
}

symbol *or_empty(symbol *s)
{
    return s ? s : empty();
}

_linklist *list_of(symbol *cls)
{
    void *found = nullptr;
    if (!s_lists || hashtab_lookup(s_lists, cls, &found) != KIV_ERR_NONE)
        return nullptr;
    return static_cast<_linklist *>(found);
}

// The count is stored in the pointer slot itself, not behind a pointer; the data flag marks it as
// a plain word and not an object.
void set_counter(symbol *cls, int64_t value)
{
    hashtab_storeflags(s_counters, cls, reinterpret_cast<void *>(static_cast<intptr_t>(value)),
                       HASHTAB_FLAG_DATA);
}

historyentry *make_entry(symbol *text, symbol *kind, symbol *othertext, int64_t date)
{
    historyentry *e = historyentry_new();
    if (!e)
        return nullptr;
    // The text goes in unchecked: userhistory_movetofront has refused null by then, and
    // userhistory_restore passes the empty symbol instead.
    e->text = text;
    e->kind = or_empty(kind);
    e->othertext = or_empty(othertext);
    e->date = date;
    return e;
}

// Comparing pointers is enough, because gensym gives one symbol for each distinct text.
long same_text(void *entry, void *text)
{
    return static_cast<historyentry *>(entry)->text == static_cast<symbol *>(text);
}

// The preferences folder, made when missing; false when there is none.
bool prefs_folder(short *path)
{
    return g_kiv_hooks.preferences_path("", 1, path) == 0;
}

} // namespace

extern "C" {

void historyentry_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("historyentry", as_method(historyentry_new), nullptr,
                            static_cast<long>(sizeof(historyentry)), nullptr, 0);
    if (!c)
        return;
    class_register(gensym("nobox"), c);
    s_class = c;
}

historyentry *historyentry_new(void)
{
    if (!s_class)
        return nullptr;
    auto *e = reinterpret_cast<historyentry *>(object_alloc(s_class));
    if (!e)
        return nullptr;
    e->text = empty();
    e->kind = empty();
    e->othertext = empty();
    e->date = 0;
    return e;
}

void userhistory_init(void)
{
    historyentry_initclass();
    if (!s_lists)
        s_lists = hashtab_new(0);
    if (!s_counters) {
        s_counters = hashtab_new(0);
        if (s_counters)
            hashtab_flags(s_counters, HASHTAB_FLAG_DATA);
    }
    // Restoring fills both tables, so both must exist. The flag is set first, so a missing or
    // unreadable file is not tried again on each later use.
    if (!s_restored && s_lists && s_counters) {
        s_restored = true;
        userhistory_restore();
    }
}

_linklist *userhistory_new(symbol *cls)
{
    if (!cls || !s_lists)
        return nullptr;
    _linklist *list = linklist_new();
    // The returned pointer does not tell whether the list was stored; a caller that must know
    // compares it with list_of, as userhistory_restore does.
    if (list && !list_of(cls))
        hashtab_store(s_lists, cls, list);
    return list;
}

int64_t userhistory_classtime(symbol *cls)
{
    if (!cls || !s_counters)
        return 0;
    void *value = nullptr;
    const int64_t now = hashtab_lookup(s_counters, cls, &value) == KIV_ERR_NONE
                            ? static_cast<int64_t>(reinterpret_cast<intptr_t>(value))
                            : 0;
    set_counter(cls, now + 1);
    return now + 1;
}

void userhistory_movetofront(_linklist *list, symbol *cls, symbol *text, symbol *kind,
                             symbol *othertext)
{
    if (!list || !text)
        return;
    void *old = nullptr;
    // With "a" (3), "b" (2), "c" (1) and counter 3, recording "c" deletes index 2 and inserts a
    // new entry: "c" (4), "a" (3), "b" (2). This keeps a text unique in its list.
    const atom_long index = linklist_findfirst(list, &old, same_text, text);
    if (index >= 0)
        linklist_deleteindex(list, index);
    // The counter rises before the entry is made, so a failed allocation leaves a gap in the dates
    // but never a repeated one.
    historyentry *e = make_entry(text, kind, othertext, userhistory_classtime(cls));
    if (e)
        linklist_insertindex(list, e, 0);
}

void userhistory_add(symbol *cls, symbol *text, symbol *kind, symbol *othertext)
{
    if (!cls || !text)
        return;
    userhistory_init();
    _linklist *list = list_of(cls);
    if (!list)
        list = userhistory_new(cls);
    userhistory_movetofront(list, cls, text, kind, othertext);
}

long userhistory_searchforentry(historyentry *entry, historyentry *pattern)
{
    return entry && pattern && entry->text == pattern->text ? 1 : 0;
}

long userhistory_searchtext(historyentry *entry, const char *search)
{
    // An empty search text matches each entry that has a text, since strstr finds it at the start.
    return entry && entry->text && search && std::strstr(entry->text->name, search) ? 1 : 0;
}

void userhistory_search(symbol *cls, const char *search, long *count, historyentry **records)
{
    if (!count)
        return;
    *count = 0;
    if (!cls || !search || !records)
        return;
    userhistory_init();
    _linklist *list = list_of(cls);
    if (!list)
        return;
    _linklist *found = nullptr;
    linklist_findall(list, &found, reinterpret_cast<linklist_test>(userhistory_searchtext),
                     const_cast<char *>(search));
    if (!found)
        return;
    const atom_long n = linklist_getsize(found);
    // The copies include the object header but are no objects of their own: the block is freed as
    // a whole, never entry by entry.
    auto *block = static_cast<historyentry *>(
        sysmem_newptr(static_cast<long>(sizeof(historyentry) * static_cast<size_t>(n))));
    if (block) {
        for (atom_long i = 0; i < n; ++i)
            std::memcpy(&block[i], linklist_getindex(found, i), sizeof(historyentry));
        *records = block;
        *count = static_cast<long>(n);
    }
    // Drops only the result list; the entries in it still belong to the class's list.
    linklist_chuck(found);
}

void historyentry_appendtodictionary(historyentry *entry, atom **cursor)
{
    if (!entry || !cursor || !*cursor)
        return;
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendsym(d, gensym("kind"), or_empty(entry->kind));
    if (entry->othertext && entry->othertext != empty())
        dictionary_appendsym(d, gensym("othertext"), entry->othertext);
    dictionary_appendlong(d, gensym("date"), entry->date);
    dictionary_appendsym(d, gensym("text"), or_empty(entry->text));
    atom_setobj(*cursor, d);
    ++*cursor;
}

void userhistory_save(void)
{
    if (!s_lists || hashtab_getsize(s_lists) == 0)
        return;
    long nkeys = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(s_lists, &nkeys, &keys) != KIV_ERR_NONE)
        return;
    _dictionary *d = dictionary_new();
    for (long k = 0; d && k < nkeys; ++k) {
        _linklist *list = list_of(keys[k]);
        if (!list)
            continue;
        // One slot for each entry, as historyentry_appendtodictionary writes at the cursor without
        // knowing the end. An entry whose dictionary cannot be made leaves the cursor in place, so
        // the count written below comes from the cursor, not from the list size.
        std::vector<atom> atoms(static_cast<size_t>(linklist_getsize(list)));
        atom *cursor = atoms.data();
        for (atom_long i = 0; i < static_cast<atom_long>(atoms.size()); ++i)
            historyentry_appendtodictionary(
                static_cast<historyentry *>(linklist_getindex(list, i)), &cursor);
        dictionary_appendatoms(d, keys[k], cursor - atoms.data(), atoms.data());
    }
    sysmem_freeptr(keys);
    short path = 0;
    if (d && prefs_folder(&path))
        dictionary_write(d, USERHISTORY_FILENAME, path);
    if (d)
        object_free(d);
}

void userhistory_restore(void)
{
    short path = 0;
    if (!s_lists || !prefs_folder(&path))
        return;
    _dictionary *d = nullptr;
    if (dictionary_read(USERHISTORY_FILENAME, path, &d) != KIV_ERR_NONE || !d)
        return;
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &nkeys, &keys);
    for (long k = 0; k < nkeys; ++k) {
        atom_long count = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, keys[k], &count, &av) != KIV_ERR_NONE || count < 1)
            continue;
        _linklist *list = userhistory_new(keys[k]);
        if (!list)
            continue;
        if (list_of(keys[k]) != list) {
            object_free(list);   // the class is known already: keep what it has
            continue;
        }
        // Three stored atoms give the dates 3, 2, 1. An atom that is no dictionary takes no date,
        // so with one of the three skipped the dates are 3 and 2.
        int64_t date = count;
        for (atom_long i = 0; i < count; ++i) {
            object *o = static_cast<object *>(atom_getobj(&av[i]));
            if (av[i].type != A_OBJ || !o || object_classname(o) != gensym("dictionary"))
                continue;
            auto *ed = reinterpret_cast<_dictionary *>(o);
            symbol *text = nullptr;
            symbol *kind = nullptr;
            symbol *other = nullptr;
            dictionary_getsym(ed, gensym("text"), &text);
            dictionary_getsym(ed, gensym("kind"), &kind);
            dictionary_getsym(ed, gensym("othertext"), &other);
            historyentry *e = make_entry(or_empty(text), kind, other, date--);
            if (e)
                linklist_append(list, e);
        }
        // The next recorded text gets count + 1, which is above each restored date even when atoms
        // were skipped.
        set_counter(keys[k], count);
    }
    if (keys)
        dictionary_freekeys(d, nkeys, keys);
    object_free(d);
}

} // extern "C"

namespace kiv {

// The entry class stays registered, so the next userhistory_init only remakes the tables.
void userhistory_reset()
{
    if (s_lists)
        object_free(s_lists);
    if (s_counters)
        object_free(s_counters);
    s_lists = nullptr;
    s_counters = nullptr;
    s_restored = false;
}

} // namespace kiv
