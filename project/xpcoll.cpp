// The collective and entry objects: making, freeing, finding entries by
// name and opening an entry's bytes as a file.
#include "project/xpcoll.h"
#include "project/xpcoll_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/fileops.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"

namespace {

// Creates collectives and their entries as kernel objects, searches the entry list and opens the
// bytes of one entry. Both constructors register the two classes on first use, so callers need no
// setup call. Lookups by name compare interned lowercase keys, so an entry without a key is found
// only through its main flag. A collective owns its list and file handle until xpcoll_free
// releases them.
kivclass *s_coll_class = nullptr;
kivclass *s_entry_class = nullptr;
long s_debug = 0;

// An entry holds plain values, interned symbols and a back pointer to its owner, so nothing needs
// releasing beyond the object.
void xpcentry_free(_xpcentry *) {}

bool is_memory_image(const _xpcoll *x)
{
    return x->file && x->file->refnum < 0 && x->file->memory && *x->file->memory;
}

} // namespace

extern "C" {

void xpcoll_initclasses(void)
{
    if (s_coll_class)
        return;
    s_coll_class = class_new("xpcoll", nullptr, kiv::as_method(xpcoll_free), long(sizeof(_xpcoll)),
                             nullptr, 0);
    kiv_xpcoll::add_messages(s_coll_class);
    class_register(gensym("nobox"), s_coll_class);
    s_entry_class = class_new("xpcentry", nullptr, kiv::as_method(xpcentry_free),
                              long(sizeof(_xpcentry)), nullptr, 0);
    class_register(gensym("nobox"), s_entry_class);
}

_xpcoll *xpcoll_new(const char *name, pathid folder, sysfile *file, short volume)
{
    xpcoll_initclasses();
    auto *x = reinterpret_cast<_xpcoll *>(object_alloc(s_coll_class));
    if (!x)
        return nullptr;
    x->entries = linklist_new();
    if (!x->entries) {
        // The file handle is not stored in x yet, so freeing the half-made collective leaves it
        // with the caller.
        object_free(x);
        return nullptr;
    }
    x->name = gensym(name ? name : "");
    x->volume = volume;
    x->folder = folder;
    x->file = file;
    x->stale = 1;
    kiv_xpcoll::opened(x);
    return x;
}

void xpcoll_free(_xpcoll *x)
{
    // Runs first, while the entries, the file and tempname are still in place.
    kiv_xpcoll::closing(x);
    if (x->entries) {
        object_free(x->entries);
        x->entries = nullptr;
    }
    xpcoll_closefile(x);
    if (x->tempname) {
        // A build that never finished: its bytes go, the target stays.
        path_deletefile(x->tempname->name, x->folder);
        x->tempname = nullptr;
    }
}

long xpcoll_closefile(_xpcoll *x)
{
    if (!x || !x->file)
        return 0;
    sysfile *f = x->file;
    // Clearing the field before the close makes a second call return 0, so xpcoll_free may follow
    // an explicit close.
    x->file = nullptr;
    return sysfile_close(f);
}

_xpcentry *xpcentry_new(void)
{
    xpcoll_initclasses();
    auto *e = reinterpret_cast<_xpcentry *>(object_alloc(s_entry_class));
    if (e)
        e->mergeaction = XPCENTRY_MERGE_USECOLLECTIVE;
    return e;
}

void xpcentry_setname(_xpcentry *e, symbol *name)
{
    if (!e)
        return;
    e->name = name;
    // Interning lets lookups compare pointers: "Main.Pat" gets the key "main.pat" while name keeps
    // its case.
    e->key = name ? gensym(kiv_xpcoll::lowered(name->name).c_str()) : nullptr;
}

_xpcentry *xpcoll_gettypenamedentry(_xpcoll *x, const char *name, filetype type)
{
    if (!x || !x->entries)
        return nullptr;
    symbol *key = nullptr;
    if (name) {
        // A name of 511 bytes passes; one of 512 is turned away before it reaches the symbol
        // table.
        if (std::strlen(name) > XPCOLL_MAX_NAME)
            return nullptr;
        key = gensym(kiv_xpcoll::lowered(name).c_str());
    }
    const atom_long n = linklist_getsize(x->entries);
    for (atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, i));
        if (!e || (e->flags & XPCENTRY_FLAG_HIDDEN))
            continue;
        // Only a null name selects by the main flag; an empty string is still looked up as a key.
        const bool named = key ? e->key == key : (e->flags & XPCENTRY_FLAG_MAIN) != 0;
        if (named && (!type || e->type == type))
            return e;
    }
    return nullptr;
}

_xpcentry *xpcoll_getnamedentry(_xpcoll *x, const char *name)
{
    return xpcoll_gettypenamedentry(x, name, 0);
}

long xpcoll_getmatchingentries(_xpcoll *x, const char *text, _xpcentry ***out, long *count)
{
    if (!x || !x->entries || !text || !out || !count)
        return -1;
    *out = nullptr;
    *count = 0;
    const atom_long n = linklist_getsize(x->entries);
    long found = 0;
    _xpcentry **list = nullptr;
    for (atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, i));
        // Keys are lowercase and text is compared as given, so text with a capital ASCII letter
        // matches nothing.
        if (!e || !e->key || !std::strstr(e->key->name, text))
            continue;
        if (!list) {
            // Sized for the whole list at the first match, so found can never pass the end. The
            // entries in it still belong to the collective.
            list = static_cast<_xpcentry **>(sysmem_newptr(long(sizeof(_xpcentry *) * n)));
            if (!list)
                return -1;
        }
        list[found++] = e;
    }
    *out = list;
    *count = found;
    return 0;
}

} // extern "C"

long kiv_xpcoll::open_entry_bytes(_xpcoll *x, _xpcentry *e, sysfile **out)
{
    if (!x || !e || !out || !x->file)
        return -1;
    *out = nullptr;
    if (x->file->refnum < 0) {
        if (!is_memory_image(x))
            return -1;
        const int64_t length = x->file->length;
        // Both values are widened first: offset 4294967295 plus size 2 gives 4294967297 here,
        // where 32-bit arithmetic would wrap to 1 and pass.
        if (int64_t(e->offset) + int64_t(e->size) > length)
            return -1;
        char *data = *x->file->memory + x->file->start + e->offset;
        // The handle reads the image in place, so the image must outlive it; this function takes
        // no reference on the collective.
        return sysfile_openptrsize(data, e->size, SYSFILE_CALLERS_MEMORY, out) == 0 ? 0 : -1;
    }
    sysfile *f = nullptr;
    // A separate handle leaves the position of x->file alone.
    if (path_opensysfile(x->name->name, x->folder, &f, PATH_PERM_READ) != 0 || !f)
        return -1;
    if (sysfile_subfile(f, e->offset, e->size) != 0) {
        sysfile_close(f);
        return -1;
    }
    *out = f;
    return 0;
}

extern "C" {

void xpcoll_setdebug(long on)
{
    // Any non-zero value is stored as 1.
    s_debug = on ? 1 : 0;
}

long xpcoll_getdebug(void)
{
    return s_debug;
}

} // extern "C"
