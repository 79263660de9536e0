// Patcher templates: the template folders and menu, finding, applying and
// saving a template, and the default template of each class namespace.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/menus.h"
#include "box/prototype.h"
#include "box/prototype_internal.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "data/classdict.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/translation.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"

namespace {

// One instance, reached through state(), links three jobs: the menu enumeration fills items and
// command, saving uses command to watch a new folder, and the hooks read and write defaults.
struct Templates {
    // Keyed by symbol pointer, which works because gensym returns one symbol for each spelling. An
    // empty name stands for no default.
    std::map<symbol *, symbol *> defaults; // class namespace -> template name
    _hashtab *items = nullptr;             // the menu's enumerated files
    // Stays null until templates_enumerate has run, so watch() tests it before use.
    t_jcommand *command = nullptr;         // the template menu's command
};

Templates &state()
{
    // Built on the first call, so it is ready whichever function needs it first.
    static Templates t;
    return t;
}

// The text depends on the translation, so code that tests for this entry compares with the symbol
// returned here and not with a literal.
symbol *none_name()
{
    return gensym(str_tr("<none>"));
}

// The templates folder is flat: a name that is no single file name is no
// template (and never reaches another folder).
bool good_name(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The file of a template name; empty when it would not fit.
std::string file_of(const char *name)
{
    std::string file = name;
    // The suffix is added only when the name lacks it: "grid" becomes "grid.kivpat", while
    // "grid.kivpat" stays as it is.
    if (!std::strstr(name, ".kivpat"))
        file += ".kivpat";
    // The strict comparison leaves room for the terminating null when templates_find copies the
    // result into a buffer of PROTOTYPE_FILENAME_MAX characters.
    return file.size() < PROTOTYPE_FILENAME_MAX ? file : std::string();
}

bool is_patcher_type(filetype type)
{
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 1, &count);
    return count > 0 && typelist_included(type, types, count);
}

// The order is the search priority: templates_find stops at the first folder holding the file. The
// user's folder comes first, then the shared one, then those from the search path.
std::vector<short> folders()
{
    std::vector<short> out;
    auto add = [&out](pathid id) {
        // Drops a zero id, which means no folder, and an id already listed. A repeat keeps its
        // earlier place, so ids 5, 7, 5 give 5, 7.
        if (id && std::find(out.begin(), out.end(), static_cast<short>(id)) == out.end())
            out.push_back(static_cast<short>(id));
    };
    // The user's folder is read when it is there (the first template saved
    // makes it); the shared folder belongs to the package manager and is
    // read, never made.
    add(kiv_box::user_kiv_subfolder("Templates", false));
    pathid shared = 0;
    if (const pathid sys = path_systemkivfolder(); sys && path_getpath(sys, "Templates", &shared) == 0)
        add(shared);
    for (short f : kiv_box::subpath_folders("templates", 1))
        add(f);
    return out;
}

// The patcher attribute a template key sets.
const char *target_of(const char *key)
{
    static const std::pair<const char *, const char *> renamed[] = {
        {"bgcolor", "locked_bgcolor"},
        {"default_fontname", "fontname"},
        {"default_fontface", "fontface"},
        {"default_fontsize", "fontsize"}};
    for (const auto &[from, to] : renamed)
        if (std::strcmp(key, from) == 0)
            return to;
    return key;
}

// Whether the patcher keeps the attribute in its document: the patcher
// writes its own attributes itself ("selfsave"), others carry "save".
bool saved_attribute(object *patcher, symbol *name)
{
    object *attr = object_attr_get(patcher, name);
    if (!attr)
        return false;
    return object_attr_getlong(attr, gensym("save")) != 0 ||
           object_attr_getlong(attr, gensym("selfsave")) != 0;
}

// Copies onto the patcher those entries of a template's patcher dictionary that name a saved or a
// style attribute. Other keys are skipped, so a template can't set attributes the document would
// not keep.
void apply_patcher_entries(_jpatcher *x, _dictionary *pd)
{
    object *p = &x->p_ob;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(pd, &n, &keys) != 0)
        return;
    for (long i = 0; i < n; i++) {
        symbol *key = keys[i];
        symbol *target = gensym(target_of(key->name));
        // Both spellings are tested because a renamed key such as "bgcolor" may be known to the
        // patcher only as "locked_bgcolor", or the other way round.
        if (!saved_attribute(p, key) && !saved_attribute(p, target) &&
            !object_attr_isstyleattr(p, key) && !object_attr_isstyleattr(p, target))
            continue;
        dictionary_getattribute(pd, key, target, p);
        if (target == gensym("gridonopen") || target == gensym("gridsnaponopen")) {
            // The document writes 2 for on and 1 for off.
            atom_long v = 0;
            dictionary_getlong(pd, key, &v);
            // Replaces the raw number that dictionary_getattribute has just passed on, so this
            // must come after it. A stored 2 gives 1, and a stored 1 gives 0.
            object_attr_setlong(p, target, v == 2 ? 1 : 0);
        }
    }
    dictionary_freekeys(pd, n, keys);
}

void apply_styles(_jpatcher *x, _dictionary *pd)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(pd, gensym("styles"), &n, &av) != 0)
        return;
    // The dictionaries are collected before the first merge, so the loop over the atoms is
    // finished by the time the patcher starts to change. Atoms that hold no dictionary object are
    // passed over.
    std::vector<_dictionary *> styles;
    for (atom_long i = 0; i < n; i++)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) &&
            object_classname(static_cast<object *>(atom_getobj(av + i))) == gensym("dictionary"))
            styles.push_back(static_cast<_dictionary *>(atom_getobj(av + i)));
    long changed = 0;
    for (_dictionary *d : styles)
        style_mergetopatcher(&x->p_ob, d, &changed);
}

// Does nothing before the menu has supplied a command, for a zero folder, or for a folder that is
// already watched, so it can be called on every save.
void watch(short folder)
{
    t_jcommand *c = state().command;
    if (c && folder && !jcommand_iswatchingpath(c, folder))
        jcommand_watchpath(c, folder, 0);
}

} // namespace

extern "C" {

void templates_folders(short **out, long *count)
{
    kiv_box::hand_out(folders(), out, count);
}

void templates_enumerate(object *menu, object *command)
{
    const std::vector<short> list = folders();
    auto *c = reinterpret_cast<t_jcommand *>(command);
    if (!list.empty()) {
        // The table of the previous enumeration is replaced as a whole. With no folders at all
        // this block is skipped and the old table stays.
        if (state().items)
            object_free(state().items);
        state().items = hashtab_new(0);
        bool first = true;
        for (short folder : list) {
            // Only the first folder is enumerated without JMENU_ENUM_KEEP; the later ones carry
            // it, so that their entries join the first folder's in the same menu.
            const long flags = first ? JMENU_ENUM_FOLDERS | JMENU_ENUM_NOSUFFIX
                                     : JMENU_ENUM_FOLDERS | JMENU_ENUM_NOSUFFIX | JMENU_ENUM_KEEP;
            jmenu_enumerate_path(reinterpret_cast<t_jmenu *>(menu), c, folder, flags, nullptr, 1,
                                 state().items, "templates");
            first = false;
            if (c && !jcommand_iswatchingpath(c, folder))
                jcommand_watchpath(c, folder, 0);
        }
    }
    // Stored even when no folder exists yet, so that templates_getlibrarypath can watch the user's
    // folder once a save has made it.
    state().command = c;
}

void templates_getfilenames(long *count, symbol ***names)
{
    if (count)
        *count = 0;
    if (names)
        *names = nullptr;
    if (!count || !names)
        return;
    std::vector<std::string> found;
    filetype types[TYPELIST_MAKE_MAX];
    short ntypes = 0;
    typelist_make(types, 1, &ntypes);
    // Types by name alone: any text file would sniff as a patcher.
    for (short folder : folders())
        for (const kiv_box::FolderEntry &e : kiv_box::folder_entries(folder, false)) {
            if (e.folder || !is_patcher_type(e.type))
                continue;
            char name[KIV_FILENAME_BUFSIZE];
            std::snprintf(name, sizeof name, "%s", e.name.c_str());
            // The menu name goes without its suffix; file_of puts the suffix back when
            // templates_find looks the name up.
            fileformat_stripsuffix(name, types, ntypes);
            found.emplace_back(name);
        }
    if (found.empty())
        return;
    std::sort(found.begin(), found.end());
    *names = static_cast<symbol **>(
        sysmem_newptr(static_cast<long>((found.size() + 1) * sizeof(symbol *))));
    if (!*names)
        return;
    (*names)[0] = none_name();
    for (size_t i = 0; i < found.size(); i++)
        (*names)[i + 1] = gensym(found[i].c_str());
    *count = static_cast<long>(found.size() + 1);
}

// Returns 0 with the file name and its folder, or -1 with both outputs untouched. The caller's
// filename buffer must hold PROTOTYPE_FILENAME_MAX characters.
long templates_find(symbol *name, char *filename, short *path)
{
    if (!name || !good_name(name->name) || !filename || !path)
        return -1;
    const std::string file = file_of(name->name);
    if (file.empty())
        return -1;
    for (short folder : folders()) {
        uint64_t date = 0;
        // The date itself is not used: being able to read it shows that the file exists in this
        // folder.
        if (path_getfilemoddate(file.c_str(), folder, &date) == 0) {
            std::snprintf(filename, PROTOTYPE_FILENAME_MAX, "%s", file.c_str());
            *path = folder;
            return 0;
        }
    }
    return -1;
}

// A name that can't be found or a file that can't be read leaves the patcher as it was.
void templates_applyattributes(_jpatcher *patcher, symbol *name)
{
    char file[PROTOTYPE_FILENAME_MAX];
    short path = 0;
    if (!patcher || templates_find(name, file, &path) != 0)
        return;
    _dictionary *d = nullptr;
    if (dictionary_read(file, path, &d) != 0 || !d) {
        if (d)
            object_free(d);
        return;
    }
    object *pd = nullptr;
    // The settings lie one level down, under "patcher". That inner dictionary is reached through
    // d, so everything is applied before d is freed.
    if (dictionary_getdictionary(d, gensym("patcher"), &pd) == 0 && pd) {
        auto *p = reinterpret_cast<_dictionary *>(pd);
        apply_patcher_entries(patcher, p);
        jpatcher_toolbarmods_fromdictionary(patcher, p);
        apply_styles(patcher, p);
    }
    object_free(d);
}

// Never returns null: an unknown namespace gives the empty symbol, so callers can test name[0]
// directly. Using find keeps a mere lookup from adding a map entry.
symbol *templates_getdefaultname(symbol *classnamespace)
{
    const auto &m = state().defaults;
    const auto it = m.find(classnamespace);
    return it != m.end() && it->second ? it->second : gensym("");
}

void templates_setdefaultname(symbol *name, symbol *classnamespace)
{
    if (!classnamespace)
        return;
    state().defaults[classnamespace] = (!name || name == none_name()) ? gensym("") : name;
}

// Unlike folders(), this makes the user's folder when it is absent, so it is meant for saving. A
// folder made here missed the menu's enumeration, hence the watch. Zero means there is no folder.
short templates_getlibrarypath(void)
{
    const pathid folder = kiv_box::user_kiv_subfolder("Templates", true);
    watch(static_cast<short>(folder));
    return static_cast<short>(folder);
}

long templates_savepatcher(_jpatcher *patcher, symbol *name, long makedefault)
{
    if (!patcher || !name)
        return -1;
    const std::string file = good_name(name->name) ? file_of(name->name) : std::string();
    if (file.empty()) {
        error("%s: bad template name", name->name);
        return -1;
    }
    const short folder = templates_getlibrarypath();
    if (!folder) {
        error("%s: can't create templates folder", name->name);
        return -1;
    }
    // The document as the patcher would save it, written beside the
    // patcher's own file: saving through the patcher would rename it and
    // mark it clean.
    _dictionary *d = dictionary_new();
    if (!d)
        return -1;
    long err = jpatcher_appendtodictionary(patcher, d);
    if (err == 0)
        err = dictionary_write(d, file.c_str(), folder);
    object_free(d);
    if (err != 0)
        return -1;
    // Reached only after the file was written, so a failed save leaves the old default in place. A
    // patcher with no class namespace, or an empty one, counts as "box".
    if (makedefault) {
        symbol *ns = patcher->p_classnamespace;
        templates_setdefaultname(name, ns && ns->name[0] ? ns : gensym("box"));
    }
    return 0;
}

object *templates_loaddefault(symbol *classnamespace)
{
    char file[PROTOTYPE_FILENAME_MAX];
    short path = 0;
    symbol *name = templates_getdefaultname(classnamespace);
    if (name && name->name[0])
        templates_find(name, file, &path);
    return nullptr;
}

object *templates_load(const char *)
{
    return nullptr;
}

void templates_installhooks(void)
{
    // A default read from the preferences before the box layer started
    // was kept by the kernel's stand-in: it carries over.
    if (g_kiv_hooks.templates_getdefault) {
        // The previous hook must be asked before it is replaced below. Its answer is taken only
        // while "box" has no default here, so a second call of this function changes nothing.
        symbol *kept = g_kiv_hooks.templates_getdefault(gensym("box"));
        if (kept && kept->name[0] && templates_getdefaultname(gensym("box"))->name[0] == 0)
            templates_setdefaultname(kept, gensym("box"));
    }
    g_kiv_hooks.templates_getdefault = [](symbol *kind) -> symbol * {
        return templates_getdefaultname(kind);
    };
    // The hook passes the kind first, while templates_setdefaultname takes the name first, so the
    // arguments are swapped here.
    g_kiv_hooks.templates_setdefault = [](symbol *kind, symbol *name) {
        templates_setdefaultname(name, kind);
    };
    g_kiv_hooks.templates_getlist = [](long *count, symbol ***names) {
        templates_getfilenames(count, names);
    };
}

} // extern "C"
