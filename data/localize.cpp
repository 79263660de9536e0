/*
 * Keeps a two-level table, class symbol to element table and identifier to translated label
 * symbol, and answers text lookups from it. Loading runs from the folder search through a file
 * check and a JSON read to one call per class dictionary, each of which builds and stores a whole
 * element table. Labels are translated once, while loading, so a lookup is just two hash searches.
 * The loaders and lookups share one class table without a lock, so loading must finish before
 * other threads look anything up.
 */
#include "data/localize.h"
#include "data/localize_internal.h"

#include <sys/stat.h>

#include <cstring>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

namespace {

// Longest file name kept, as the interface files are named by the shell.
constexpr size_t kMaxName = 511;
constexpr size_t kPathSize = 2048;

_hashtab *s_classes = nullptr;   // class -> element table (owned)

bool ensure_table()
{
    if (!s_classes)
        s_classes = hashtab_new(0);
    return s_classes != nullptr;
}

bool is_dictionary(object *o)
{
    // Symbols are unique per name, so comparing pointers compares the class names.
    return o && object_classname(o) == gensym("dictionary");
}

// The translation of a label in the interface language (itself without one).
symbol *translated(symbol *label)
{
    return label ? g_kiv_hooks.gensym_tr(label->name) : nullptr;
}

} // namespace

extern "C" {

void localize_init(void)
{
    short folder = 0;
    if (g_kiv_hooks.path_sysnameinpath("interfaces", &folder) != 0)
        return;
    if (ensure_table())
        localize_interface_fromfile(LOCALIZE_FILENAME, folder);
}

kiv_err localize_interface_fromfile(const char *name, short path)
{
    if (!name)
        return KIV_ERR_GENERIC;
    char kept[kMaxName + 1];
    // strncpy writes no terminator when the name has 511 or more characters; the next line
    // supplies it.
    std::strncpy(kept, name, kMaxName);
    kept[kMaxName] = '\0';
    char system_path[kPathSize];
    struct stat info {};
    if (g_kiv_hooks.path_toabsolutesystempath(path, kept, system_path) != 0 ||
        ::stat(system_path, &info) != 0 || !S_ISREG(info.st_mode))
        return KIV_ERR_GENERIC;
    // Passes the cut name, so the file read is the one just checked.
    return localize_interface_fromjsonfile(kept, path);
}

kiv_err localize_interface_fromjsonfile(const char *name, short path)
{
    _dictionary *d = nullptr;
    const kiv_err err = dictionary_read(name, path, &d);
    if (!d)
        return err;
    atom_long count = 0;
    atom *av = nullptr;
    if (ensure_table() && dictionary_getatoms(d, gensym("kivelements"), &count, &av) == KIV_ERR_NONE) {
        for (atom_long i = 0; i < count; ++i) {
            // An atom that is no object becomes null here, which is_dictionary rejects, so stray
            // entries are skipped.
            object *o = av[i].type == A_OBJ ? static_cast<object *>(atom_getobj(&av[i])) : nullptr;
            if (is_dictionary(o))
                localize_class_fromdictionary(o);
        }
    }
    object_free(d);
    // Reports only the read: a file without "kivelements", or with class entries that were
    // refused, still gives the reader's answer.
    return err;
}

kiv_err localize_class_fromdictionary(object *classdict)
{
    if (!is_dictionary(classdict) || !s_classes)
        return KIV_ERR_GENERIC;
    auto *d = reinterpret_cast<_dictionary *>(classdict);
    symbol *cls = nullptr;
    if (dictionary_getsym(d, gensym("class"), &cls) != KIV_ERR_NONE || !cls)
        return KIV_ERR_GENERIC;
    _hashtab *elements = hashtab_new(0);
    if (!elements)
        return KIV_ERR_GENERIC;
    // The values are symbols, which belong to the symbol table and must not be freed with this
    // one.
    hashtab_flags(elements, HASHTAB_FLAG_DATA);
    atom_long count = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("elements"), &count, &av) == KIV_ERR_NONE) {
        for (atom_long i = 0; i < count; ++i) {
            object *o = av[i].type == A_OBJ ? static_cast<object *>(atom_getobj(&av[i])) : nullptr;
            if (!is_dictionary(o))
                continue;
            auto *element = reinterpret_cast<_dictionary *>(o);
            symbol *id = nullptr;
            if (dictionary_getsym(element, gensym("id"), &id) != KIV_ERR_NONE || !id)
                continue;
            symbol *label = nullptr;
            if (dictionary_getsym(element, gensym("label"), &label) != KIV_ERR_NONE)
                label = nullptr;
            hashtab_storeflags(elements, id, translated(label), HASHTAB_FLAG_DATA);
        }
    }
    // Stored only once filled; a class without "elements" still gets an empty table, which
    // replaces its earlier one.
    hashtab_store(s_classes, cls, elements);   // frees an earlier table of the class
    return KIV_ERR_NONE;
}

kiv_err localize_lookupstring(symbol *cls, symbol *id, const char **text)
{
    if (!text)
        return KIV_ERR_GENERIC;
    *text = id ? id->name : "";
    if (!id || !cls || !s_classes)
        return KIV_ERR_GENERIC;
    void *elements = nullptr;
    void *label = nullptr;
    // The second search needs the first one's table, so the order matters. An identifier stored
    // with a null label counts as a miss, leaving its own name in *text.
    if (hashtab_lookup(s_classes, cls, &elements) != KIV_ERR_NONE || !elements ||
        hashtab_lookup(static_cast<_hashtab *>(elements), id, &label) != KIV_ERR_NONE || !label)
        return KIV_ERR_GENERIC;
    *text = static_cast<symbol *>(label)->name;
    return KIV_ERR_NONE;
}

} // extern "C"

namespace kiv {

void localize_reset()
{
    if (s_classes)
        object_free(s_classes);
    // Null sends lookups back to the identifier's text and lets ensure_table make a new table on
    // the next load.
    s_classes = nullptr;
}

} // namespace kiv
