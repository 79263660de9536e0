// The file cache index and its one instance.
#include "files/kivcache.h"

#include <string_view>

#include "data/dictionary.h"
#include "files/fileops.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/systime.h"

namespace {

// Keeps a persistent dictionary that ties a key to a source file's full path and modification
// date, so that callers can ask whether the file behind a key is unchanged. kivcache_usefile
// records a file and kivcache_checkfile compares one with its record. Both first run
// kivcache_init, which sets up the index and folder they share as process-wide state. A recorded
// use is written at once, then again by way of the clock and the queue element.
struct kivcache {
    object ob;
    kiv_clock *clock;
    kiv_qelem *qelem;
};

kivclass *s_class = nullptr;
kivcache *s_instance = nullptr;
_dictionary *s_index = nullptr;
pathid s_folder = 0;

void write_index()
{
    // With no cache folder the index lives in memory only and nothing reaches the disk.
    if (s_index && s_folder)
        dictionary_write(s_index, KIVCACHE_INDEX_FILE, s_folder);
}

// The second write runs from the main thread's queue.
void kivcache_qfn(kivcache *)
{
    write_index();
}

void kivcache_tick(kivcache *x)
{
    // Only queues the write, which keeps file work out of the clock callback.
    qelem_set(x->qelem);
}

void *kivcache_new()
{
    auto *x = reinterpret_cast<kivcache *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->clock = clock_new(x, kiv::as_method(kivcache_tick));
    x->qelem = qelem_new(x, kiv::as_method(kivcache_qfn));
    return x;
}

void kivcache_free(kivcache *x)
{
    if (x->clock)
        clock_free(x->clock);
    if (x->qelem)
        qelem_free(x->qelem);
}

// s_index must not be null here. The entry returned still belongs to the index, so callers must
// not free it.
_dictionary *entry_for(symbol *key)
{
    object *entry = nullptr;
    if (dictionary_getdictionary(s_index, key, &entry) == 0 && entry)
        return reinterpret_cast<_dictionary *>(entry);
    return nullptr;
}

} // namespace

extern "C" {

void kivcache_init(void)
{
    if (s_instance)
        return;
    if (!s_class) {
        s_class = class_new("kivcache", kiv::as_method(kivcache_new), kiv::as_method(kivcache_free),
                            long(sizeof(kivcache)), nullptr, 0);
        if (!s_class)
            return;
        class_register(gensym("nobox"), s_class);
    }
    s_instance = static_cast<kivcache *>(kivcache_new());
    if (preferences_cachepath(1, &s_folder) != 0)
        s_folder = 0;
    _dictionary *d = nullptr;
    // A missing or unreadable index gives an empty one, so every key then starts out unknown.
    if (s_folder && path_exists(s_folder, KIVCACHE_INDEX_FILE) &&
        dictionary_read(KIVCACHE_INDEX_FILE, s_folder, &d) == 0 && d)
        s_index = d;
    else
        s_index = dictionary_new();
}

pathid kivcache_getpath(void)
{
    kivcache_init();
    return s_folder;
}

// Returns 1 when the record still matches. If "modified" holds 1000 and the file's date is now
// 1005, the answer is 0 until kivcache_usefile records the file again.
long kivcache_checkfile(symbol *key, pathid path, const char *name)
{
    kivcache_init();
    if (!s_index || !key)
        return 0;
    _dictionary *entry = entry_for(key);
    if (!entry)
        return 0;
    // Without a path there is no file to compare, so a known key is enough.
    if (path == 0)
        return 1;
    atom_long modified = 0;
    if (dictionary_getlong(entry, gensym("modified"), &modified) != 0)
        return 0;
    const char *source = nullptr;
    symbol *sym = nullptr;
    // The path is accepted as a symbol or as a string.
    if (dictionary_getsym(entry, gensym("path"), &sym) == 0 && sym)
        source = sym->name;
    else if (dictionary_getstring(entry, gensym("path"), &source) != 0)
        source = nullptr;
    if (!source)
        return 0;
    if (!name || !path_exists(path, name))
        return 0;
    uint64_t moddate = 0;
    if (path_getfilemoddate(name, path, &moddate) != 0 || atom_long(moddate) != modified)
        return 0;
    char absolute[KIV_PATH_BUFSIZE];
    if (path_topathname(path, name, absolute) != 0)
        return 0;
    return std::string_view(absolute) == source ? 1 : 0;
}

void kivcache_usefile(symbol *key, pathid path, const char *name)
{
    kivcache_init();
    if (!s_index || !key)
        return;
    _dictionary *entry = entry_for(key);
    if (!entry) {
        entry = dictionary_new();
        if (!entry)
            return;
        if (dictionary_appenddictionary(s_index, key, reinterpret_cast<object *>(entry)) != 0) {
            // The index did not take the entry, so it is still ours to free.
            freeobject(entry);
            return;
        }
    }
    dictionary_appendlong(entry, gensym("last_accessed"), atom_long(systime_seconds()));
    // Without a file only the access time changes; a path and date recorded earlier stay.
    if (path && name && name[0]) {
        char absolute[KIV_PATH_BUFSIZE];
        if (path_topathname(path, name, absolute) == 0)
            dictionary_appendsym(entry, gensym("path"), gensym(absolute));
        uint64_t moddate = 0;
        if (path_getfilemoddate(name, path, &moddate) == 0)
            dictionary_appendlong(entry, gensym("modified"), atom_long(moddate));
    }
    write_index();
    if (s_instance && s_instance->clock)
        clock_fdelay(s_instance->clock, 0);
}

} // extern "C"
