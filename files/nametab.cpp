// Object-name tables: object name to entry, file name to its entries.
#include "files/nametab.h"

#include <cstring>
#include <unordered_map>

#include "data/linklist.h"
#include "files/filetype.h"
#include "files/path.h"
#include "kernel/class.h"
#include "kernel/legacy.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Keeps two indexes over one set of registration records: one by object name, one by file name
// with its suffix stripped. nametab_add makes a record, appends it to its file's list and then
// points the object name at it. The lookups go through one index or the other, and before any
// registration they fall back to the name they were given, an empty text or a null list. Keys are
// symbols compared by pointer, so file names pass through the same stripping and interning before
// they are stored or looked up.
constexpr filetype fourcc(const char (&t)[5])
{
    // The first character takes the top byte, so "TEXT" gives 0x54455854. The uint8_t casts keep a
    // negative char from sign-extending over the other bytes.
    return (filetype(uint8_t(t[0])) << 24) | (filetype(uint8_t(t[1])) << 16) |
           (filetype(uint8_t(t[2])) << 8) | filetype(uint8_t(t[3]));
}

// The suffixes a registered file name is known without: those of every
// file an object can live in. nametab_oblist leaves out the last.
const filetype kObjectFileTypes[] = {fourcc("????"), fourcc("kvFL"), fourcc("kivb"),
                                     fourcc("TEXT"), fourcc("kvXT"), fourcc("kv64")};
constexpr short kObjectFileTypeCount = 6;
// Takes a prefix of the table, so the order there matters: 'kv64' has to stay last.
constexpr short kOblistTypeCount = 5;

// Entries are reached by object name here; the file lists own them.
std::unordered_map<symbol *, nametab_entry *> *s_byobject = nullptr;
std::unordered_map<symbol *, _linklist *> *s_byfile = nullptr;

symbol *stripped_name(const char *filename, short typecount)
{
    char name[KIV_PATH_BUFSIZE];
    std::strncpy(name, filename, sizeof name - 1);
    // strncpy writes no terminator when the name fills the buffer.
    name[sizeof name - 1] = '\0';
    fileformat_stripsuffix(name, kObjectFileTypes, typecount);
    return gensym(name);
}

_linklist *list_of(symbol *stripped)
{
    if (!s_byfile)
        return nullptr;
    // find, unlike operator[], adds no null list for a name that is merely asked about.
    auto found = s_byfile->find(stripped);
    return found == s_byfile->end() ? nullptr : found->second;
}

// out needs max + 1 bytes even for a short text, because strncpy pads the rest with zeros.
void copy_cut(char *out, const char *text, size_t max)
{
    std::strncpy(out, text, max);
    out[max] = '\0';
}

} // namespace

extern "C" {

void nametab_add(symbol *objectname, symbol *filename, symbol *helpname)
{
    if (!objectname || !filename)
        return;
    if (!s_byobject) {
        s_byobject = new std::unordered_map<symbol *, nametab_entry *>;
        // Both maps are made together, so a non-null s_byobject means s_byfile is usable too.
        s_byfile = new std::unordered_map<symbol *, _linklist *>;
    }
    auto *e = static_cast<nametab_entry *>(sysmem_newptrclear(sizeof(nametab_entry)));
    if (!e)
        return;
    e->objectname = objectname;
    e->filename = filename;
    // helpname is thus never null, and nametab_helpname reads it unchecked.
    e->helpname = (helpname && helpname->name[0]) ? helpname : filename;
    // Lists are keyed by the bare file name, so that "x" and "x.kvo" name
    // the same file whichever form the registration used.
    symbol *key = stripped_name(filename->name, kObjectFileTypeCount);
    // A reference to the map's own slot, null for a new key; assigning to it below stores the
    // list.
    _linklist *&list = (*s_byfile)[key];
    if (!list) {
        list = linklist_new();
        if (!list) {
            // Removes the null slot just made; the list reference is dead from here on.
            s_byfile->erase(key);
            sysmem_freeptr(e);
            return;
        }
        linklist_flags(list, 4); // the entries are memory blocks the list frees
    }
    // Appending keeps the earliest registration at index 0, the one nametab_objectname answers
    // with.
    linklist_append(list, e);
    (*s_byobject)[objectname] = e;
}

long nametab_filename(char *out, symbol *objectname)
{
    if (!out || !objectname)
        return 0;
    if (s_byobject) {
        auto found = s_byobject->find(objectname);
        if (found != s_byobject->end()) {
            copy_cut(out, found->second->filename->name, NAMETAB_FILENAME_MAX);
            return 1;
        }
    }
    copy_cut(out, objectname->name, NAMETAB_FILENAME_MAX);
    return 0;
}

long nametab_helpname(char *out, symbol *objectname)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!objectname || !s_byobject)
        return 0;
    auto found = s_byobject->find(objectname);
    if (found == s_byobject->end())
        return 0;
    copy_cut(out, found->second->helpname->name, NAMETAB_HELPNAME_MAX);
    return 1;
}

long nametab_objectname(const char *filename, symbol **objectname)
{
    if (!filename) {
        if (objectname)
            *objectname = kiv::syms().empty;
        return 0;
    }
    symbol *stripped = stripped_name(filename, kObjectFileTypeCount);
    _linklist *list = list_of(stripped);
    auto *first = list ? static_cast<nametab_entry *>(linklist_getindex(list, 0)) : nullptr;
    if (objectname)
        *objectname = first ? first->objectname : stripped;
    return first ? 1 : 0;
}

_linklist *nametab_oblist(const char *filename, symbol **stripped)
{
    if (!filename)
        return nullptr;
    symbol *name = stripped_name(filename, kOblistTypeCount);
    if (stripped)
        *stripped = name;
    return list_of(name);
}

long nametab_objectcount(const char *filename)
{
    _linklist *list = nametab_oblist(filename, nullptr);
    // Three entries give 4; a null file name gives 1.
    return (list ? static_cast<long>(linklist_getsize(list)) : 0) + 1;
}

void nametab_makealiases(const char *filename)
{
    _linklist *list = nametab_oblist(filename, nullptr);
    if (!list)
        return;
    const atom_long n = linklist_getsize(list);
    for (atom_long i = 0; i < n; i++) {
        auto *e = static_cast<nametab_entry *>(linklist_getindex(list, i));
        if (e && !class_getifloaded_casefree(kiv::syms().box, e->objectname))
            alias(e->objectname->name);
    }
}

} // extern "C"
