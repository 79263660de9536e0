// The font map and the save map.
#include "files/fontmap.h"

#include "data/linklist.h"
#include "kernel/sysmem.h"

namespace {

// Both are null until fontmap_init; until then additions are dropped and look-ups answer the name
// itself.
_linklist *s_map = nullptr;
_linklist *s_savemap = nullptr;

// The lists hold memory blocks they free.
constexpr long kOwnsBlocks = 4;

_linklist *make_list()
{
    _linklist *l = linklist_new();
    if (l)
        linklist_flags(l, kOwnsBlocks);
    return l;
}

void append(_linklist *l, symbol *name, symbol *substitute, long generic)
{
    if (!l || !name || !substitute)
        return;
    auto *e = static_cast<fontmap_entry *>(sysmem_newptrclear(long(sizeof(fontmap_entry))));
    if (!e)
        return;
    *e = fontmap_entry{name, substitute, generic};
    // The list owns an entry only once it is appended; after a failure it must be freed here.
    if (linklist_append(l, e) < 0)
        sysmem_freeptr(e);
}

// Compares symbol pointers, not text, and answers the first match.
fontmap_entry *find(symbol *name)
{
    if (!s_map || !name)
        return nullptr;
    const long n = long(linklist_getsize(s_map));
    for (long i = 0; i < n; i++) {
        auto *e = static_cast<fontmap_entry *>(linklist_getindex(s_map, i));
        if (e && e->name == name)
            return e;
    }
    return nullptr;
}

} // namespace

extern "C" {

void fontmap_init(void)
{
    if (!s_map)
        s_map = make_list();
    if (!s_savemap)
        s_savemap = make_list();
}

void fontmap_add(symbol *name, symbol *substitute, long generic)
{
    if (!substitute)
        return;
    // A second substitute for a name overwrites the first, so the font map holds one entry per
    // name, with the generic flag it was first given.
    if (fontmap_entry *e = find(name))
        e->substitute = substitute;
    else
        append(s_map, name, substitute, generic ? 1 : 0);
}

void fontmap_addsave(symbol *name, symbol *substitute, long generic)
{
    append(s_savemap, name, substitute, generic ? 1 : 0);
}

// Looks up one step only: with A to B and B to C in the map, A gives B.
symbol *fontmap_getmapping(symbol *name, long *mapped)
{
    fontmap_entry *e = find(name);
    if (mapped)
        *mapped = e ? 1 : 0;
    return e ? e->substitute : name;
}

_linklist *fontmap_list(void)
{
    return s_map;
}

_linklist *fontmap_savelist(void)
{
    return s_savemap;
}

} // extern "C"
