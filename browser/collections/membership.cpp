// Collection membership tests.
#include "browser/collections/membership.h"

#include <string>

#include "browser/search/search.h"
#include "browser/search/searchquery.h"
#include "kiv.h"

namespace {

// Gathers a collection's file names as dictionary keys, so that testing membership becomes one key
// lookup. Names reach add_key by one of two routes: straight from the atoms of a file list, or
// from the rows found by a search whose text is rebuilt from a query's contents. The contents
// array serves both routes and is freed at the end.
symbol *S(const char *s)
{
    return gensym(s);
}

// Null and empty names add no key, and a name met twice is stored once.
void add_key(_dictionary *d, const char *name)
{
    if (name && name[0] && !dictionary_hasentry(d, S(name)))
        dictionary_appendlong(d, S(name), 1);
}

} // namespace

extern "C" void collection_maketestdictionary(t_collection *x, _dictionary **out)
{
    if (!out)
        return;
    // Handed over before the collection is examined, so the early returns below leave the caller
    // an empty dictionary to free.
    _dictionary *d = dictionary_new();
    *out = d;
    if (!x || !d)
        return;
    symbol *type = static_cast<symbol *>(object_method(&x->ob, S("gettype")));
    if (type != S("filelist") && type != S("query"))
        return;
    auto *contents = static_cast<_atomarray *>(object_method(&x->ob, S("getcontents")));
    if (!contents)
        return;
    if (type == S("filelist")) {
        long ac = 0;
        atom *av = nullptr;
        atomarray_getatoms(contents, &ac, &av);
        for (long i = 0; i < ac; i++) {
            // A name may come as a string object or as a plain symbol; other atoms are skipped.
            auto *o = atom_gettype(av + i) == A_OBJ ? static_cast<object *>(atom_getobj(av + i))
                                                    : nullptr;
            if (o && object_classname(o) == S("string"))
                add_key(d, string_getptr(reinterpret_cast<_string *>(o)));
            else if (atom_gettype(av + i) == A_SYM)
                add_key(d, atom_getsym(av + i)->name);
        }
    } else {
        // The rows and their file names are reached through found, so it is freed only after the
        // loop.
        _dictionary *found = dictionary_new();
        const std::string text = unibrowser_search_contents_text(contents, ATOM_GETTEXT_SYM_NO_ESCAPE);
        object *rows = nullptr;
        long n = 0;
        atom *av = nullptr;
        if (found && unibrowser_search_dosearch(text.c_str(), found) == 0 &&
            dictionary_getatomarray(found, S("sqlresult"), &rows) == 0 && rows &&
            atomarray_getatoms(reinterpret_cast<_atomarray *>(rows), &n, &av) == 0) {
            for (long i = 0; i < n; i++) {
                auto *row = atom_gettype(av + i) == A_OBJ
                                ? static_cast<_dictionary *>(atom_getobj(av + i))
                                : nullptr;
                const char *file = nullptr;
                if (row && dictionary_getstring(row, S("_filename"), &file) == 0)
                    add_key(d, file);
            }
        }
        if (found)
            object_free(found);
    }
    object_free(contents);
}
