// File kinds: the kind objects, the tables by name and by (suffix, type)
// pair, the kind of a file and the icons of kinds.
#include "files/filekind.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

namespace {

// A file's folders are compared with child kinds' folder names this many
// levels outwards (the folder itself and three above it).
constexpr int kFolderLevels = 4;

// Null until define_class has registered the class. find_or_make takes a null here to mean that no
// kind can be made.
kivclass *s_class = nullptr;

// The keys are symbol pointers, not texts. gensym gives equal texts the same symbol, so comparing
// pointers compares names. Several pairs may lead to one kind.
struct Tables {
    std::unordered_map<symbol *, t_filekind *> by_name;
    std::unordered_map<symbol *, t_filekind *> by_pair;
    // An unordered_map keeps no order, so filekind_dump walks this list instead. filekind_add
    // extends it together with by_pair, so each key listed here is present there.
    std::vector<symbol *> pair_order;  // keys of by_pair, as registered
};

// Allocated at the first call and never deleted, so the tables stay valid for code that still runs
// while static objects are destroyed at exit.
Tables &tables()
{
    static auto *t = new Tables;
    return *t;
}

// 0 until the folder has been found. A failed search is not remembered, so icon_folder tries again
// at the next call.
pathid s_iconfolder = 0;

std::string lowercase(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The type as its four characters.
symbol *type_symbol(filetype type)
{
    char text[5];
    fileformat_typetostring(type, text);
    return gensym(text);
}

// Files register suffixes in any case; names are matched without it.
symbol *pair_key(const char *suffix, symbol *type)
{
    // For the suffix ".TXT" and the type TEXT the key is "suff_.txt/type_TEXT". The type goes to
    // its code and back, so registration and look-up spell it alike.
    const std::string key = "suff_" + lowercase(suffix) + "/type_" +
                            type_symbol(fileformat_symtofiletype(type))->name;
    return gensym(key.c_str());
}

// Uses find rather than the index operator, which would add a null kind for a pair nobody
// registered.
t_filekind *find_pair(const char *suffix, symbol *type)
{
    const auto found = tables().by_pair.find(pair_key(suffix, type));
    return found == tables().by_pair.end() ? nullptr : found->second;
}

// The field holds a pointer to the parent kind while the attribute is a symbol, so the getter
// answers the parent's name, or the empty symbol for a kind without one.
kiv_err get_parent(t_filekind *x, object *, long *ac, atom **av)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setsym(*av, x->parent ? x->parent->name : gensym(""));
    return 0;
}

// Looked up again at each read; nothing is stored. An empty folder name or a failed look-up gives
// 0, whatever the look-up left in path.
kiv_err get_definedpath(t_filekind *x, object *, long *ac, atom **av)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    pathid path = 0;
    if (!x->definedfoldername || !x->definedfoldername->name[0] ||
        path_sysnameinpath(x->definedfoldername->name, &path) != 0)
        path = 0;
    atom_setlong(*av, path);
    return 0;
}

// A number is accepted as a name and turned into text, so 12.0 becomes "12". Without an argument
// the old name stays. filekind_nametoicon reads the name while no icon is loaded, so set it before
// the first icon request.
kiv_err set_iconfile(t_filekind *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    if (atom_gettype(av) == A_SYM) {
        x->iconfile = atom_getsym(av);
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%g", atom_getfloat(av));
        x->iconfile = gensym(text);
    }
    return 0;
}

// Needs s_class to be set. The new kind is in no table yet; find_or_make enters it under its name.
t_filekind *filekind_new(symbol *name)
{
    auto *x = reinterpret_cast<t_filekind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->definedfoldername = gensym("");
    x->children = linklist_new();
    x->pairs = linklist_new();
    // A kind named "patcher" starts with "patcher_icon.png", the same pattern filekind_nametoicon
    // uses for names without a kind.
    char icon[KIV_FILENAME_BUFSIZE];
    std::snprintf(icon, sizeof icon, "%s_icon.png", name->name);
    x->iconfile = gensym(icon);
    return x;
}

void define_class()
{
    if (s_class)
        return;
    kivclass *c = class_new("filekind", nullptr, nullptr, long(sizeof(t_filekind)), nullptr, 0);
    if (!c)
        return;
    // The first set of flags refuses any setting. The second restricts the user alone, so code can
    // still set the attribute through set_iconfile.
    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    const long hidden = ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_filekind, name))));
    class_addattr(c, attr_offset_new("parent", gensym("symbol"), readonly,
                                     kiv::as_method(get_parent), nullptr,
                                     long(offsetof(t_filekind, parent))));
    class_addattr(c, attr_offset_new("showextension", gensym("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_filekind, showextension))));
    class_addattr(c, attr_offset_new("definedfoldername", gensym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_filekind, definedfoldername))));
    // Made without an offset because no field stands behind it; get_definedpath works out the
    // value.
    class_addattr(c, attribute_new("definedpath", gensym("long"), readonly,
                                   kiv::as_method(get_definedpath), nullptr));
    class_addattr(c, attr_offset_new("iconfile", gensym("symbol"), hidden, nullptr,
                                     kiv::as_method(set_iconfile),
                                     long(offsetof(t_filekind, iconfile))));
    class_register(gensym("nobox"), c);
    s_class = c;
}

// Defines the class on demand, so the first registration needs no earlier set-up call. When the
// kind cannot be made nothing is entered, and a later call tries again.
t_filekind *find_or_make(symbol *name)
{
    define_class();
    if (t_filekind *k = filekind_findbyname(name))
        return k;
    if (!s_class)
        return nullptr;
    t_filekind *k = filekind_new(name);
    if (k)
        tables().by_name[name] = k;
    return k;
}

// The child of the kind whose folder holds the folder path (compared from
// its last name outwards), or null.
t_filekind *child_for_folder(t_filekind *kind, pathid path)
{
    char full[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(path, "", full) != 0)
        return nullptr;
    std::string text = full;
    // A trailing slash would make the first name compared empty, and the empty symbol is the
    // folder name of a kind that was given none.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const long count = long(linklist_getsize(kind->children));
    // With "/a/b/c/d/e" the names e, d, c and b are tried, and a is not reached. The innermost
    // matching folder wins; the order of the children matters only within one level.
    for (int level = 0; level < kFolderLevels; ++level) {
        const size_t slash = text.rfind('/');
        if (slash == std::string::npos)
            break;
        symbol *folder = gensym(text.c_str() + slash + 1);
        for (long i = 0; i < count; ++i) {
            auto *child = static_cast<t_filekind *>(linklist_getindex(kind->children, i));
            if (child && child->definedfoldername == folder)
                return child;
        }
        text.resize(slash);
    }
    return nullptr;
}

pathid icon_folder()
{
    if (s_iconfolder)
        return s_iconfolder;
    pathid interfaces = 0, icons = 0;
    if (path_sysnameinpath("interfaces", &interfaces) == 0 &&
        path_getpath(interfaces, "fileicons", &icons) == 0)
        s_iconfolder = icons;
    return s_iconfolder;
}

} // namespace

extern "C" {

t_filekind *filekind_findbyname(symbol *kindname)
{
    const auto found = tables().by_name.find(kindname);
    return found == tables().by_name.end() ? nullptr : found->second;
}

// The first kind to claim a pair keeps it. The record holds the suffix as it was spelled, while
// the key holds it in lower case.
void filekind_add(symbol *kind, symbol *suffix, symbol *type)
{
    if (!kind || !suffix || !type)
        return;
    // The kind is made even when an earlier kind keeps the pair.
    t_filekind *k = find_or_make(kind);
    symbol *key = pair_key(suffix->name, type);
    if (!k || tables().by_pair.count(key))
        return;
    auto *pair = static_cast<filekind_pair *>(sysmem_newptrclear(sizeof(filekind_pair)));
    if (!pair)
        return;
    pair->suffix = suffix;
    pair->type = type_symbol(fileformat_symtofiletype(type));
    linklist_append(k->pairs, pair);
    tables().by_pair[key] = k;
    tables().pair_order.push_back(key);
}

void filekind_define(object *, symbol *, long argc, atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM || !atom_getsym(argv)->name[0])
        return;
    t_filekind *k = find_or_make(atom_getsym(argv));
    if (!k)
        return;
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    attr_args_dictionary(d, short(argc - 1), argv + 1);
    symbol *parentname = nullptr;
    // The parent must exist already: an unknown name is passed over and no kind is made for it, so
    // parents have to be defined before their children.
    if (dictionary_getsym(d, gensym("parent"), &parentname) == 0 && parentname) {
        if (t_filekind *parent = filekind_findbyname(parentname); parent && parent != k) {
            // Leaves the old parent's list before joining the new one, so a kind is in one child
            // list at most. Defining it again with the same parent adds no second entry.
            if (k->parent && k->parent != parent)
                linklist_chuckobject(k->parent->children, k);
            if (k->parent != parent)
                linklist_append(parent->children, k);
            k->parent = parent;
        }
    }
    atom value;
    // Any non-zero number counts as on, 0.5 included. An argument that is absent or no number
    // leaves the earlier setting alone.
    if (dictionary_getatom(d, gensym("showextension"), &value) == 0 &&
        (atom_gettype(&value) == A_LONG || atom_gettype(&value) == A_FLOAT))
        k->showextension = atom_getfloat(&value) != 0 ? 1 : 0;
    symbol *folder = nullptr;
    if (dictionary_getsym(d, gensym("folder"), &folder) == 0 && folder)
        k->definedfoldername = folder;
    object_free(d);
}

void filekind_dump(void)
{
    post("current kind mappings:");
    for (symbol *key : tables().pair_order)
        post(" %s -> %s", key->name, tables().by_pair[key]->name->name);
}

long filekind_suffixtokindname(symbol *suffix, symbol *type, symbol **kindname)
{
    t_filekind *k = suffix && type ? find_pair(suffix->name, type) : nullptr;
    if (kindname)
        *kindname = k ? k->name : gensym("");
    return k ? 0 : 1;
}

long filekind_getname_fromfilename(const char *filename, filetype type, symbol **kindname)
{
    symbol *dummy;
    // Pointing at a dummy lets the rest write the result without testing for a null kindname.
    symbol **out = kindname ? kindname : &dummy;
    *out = gensym("file");
    if (!filename)
        return -1;
    char suffix[KIV_FILENAME_BUFSIZE];
    fileformat_suffix(filename, suffix);
    filetype found = 0;
    // A suffix in the name decides the type and the caller's type is ignored. Without one, the
    // first suffix registered for the caller's type stands in, so that a pair can be looked up.
    if (suffix[0]) {
        fileformat_type(filename, &found);
    } else if (type) {
        symbol *first = gensym("");
        fileformat_typetofirstsuffix(type, &first);
        if (!first->name[0])
            return -1;
        strncpy_zero(suffix, first->name, sizeof suffix);
        found = type;
    }
    if (!found)
        return -1;
    t_filekind *k = find_pair(suffix, type_symbol(found));
    *out = k ? k->name : gensym("");
    return k ? 0 : -1;
}

long filekind_getobj(const char *filename, pathid path, t_filekind **kind)
{
    if (!filename)
        return -1;
    filetype type = 0;
    if (!fileformat_filetype(filename, path, &type, nullptr, 0, 1))
        type = 0;
    char suffix[KIV_FILENAME_BUFSIZE] = "";
    if (type)
        fileformat_typesuffix(filename, suffix, &type, 1);
    if (!suffix[0])
        fileformat_suffix(filename, suffix);
    t_filekind *k = find_pair(suffix, type ? type_symbol(type) : gensym(""));
    if (!k)
        return -1;
    // Children are tried after the pair has found their parent, so a child kind needs no pairs of
    // its own to label files in its folder.
    if (path != -1 && linklist_getsize(k->children) > 0)
        if (t_filekind *child = child_for_folder(k, path))
            k = child;
    if (kind)
        *kind = k;
    return 0;
}

long filekind_getname(const char *filename, pathid path, symbol **kindname)
{
    t_filekind *k = nullptr;
    if (filekind_getobj(filename, path, &k) == 0 && k) {
        if (kindname)
            *kindname = k->name;
        return 0;
    }
    // Packages count as files here, so a package folder without a kind is called "file", not
    // "folder".
    if (kindname)
        *kindname = gensym(filename && path_namesfolder(path, filename, 1) ? "folder" : "file");
    return -1;
}

long filekind_getfiletypes(symbol *kindname, long *count, filetype **types, long *set)
{
    t_filekind *k = filekind_findbyname(kindname);
    if (!k)
        return -1;
    const long n = long(linklist_getsize(k->pairs));
    if (count)
        *count = n;
    // *types and *set are written only once the array exists, while the result is 0 even when
    // memory runs out. Clear *set before the call and test it before using or freeing the array. A
    // type filed with two suffixes appears twice.
    if (n > 0 && types) {
        auto *codes = static_cast<filetype *>(sysmem_newptr(long(sizeof(filetype)) * n));
        if (codes) {
            for (long i = 0; i < n; ++i) {
                auto *pair = static_cast<filekind_pair *>(linklist_getindex(k->pairs, i));
                codes[i] = fileformat_symtofiletype(pair->type);
            }
            *types = codes;
            if (set)
                *set = 1;
        }
    }
    return 0;
}

void filekind_iconfileforname(symbol *kindname, const char *iconfile)
{
    if (t_filekind *k = filekind_findbyname(kindname))
        k->iconfile = gensym(iconfile ? iconfile : "");
}

void *filekind_nametoicon(symbol *kindname)
{
    const pathid folder = icon_folder();
    if (!folder)
        return nullptr;
    auto load = g_kiv_hooks.jgraphics_image_surface_create_referenced;
    if (t_filekind *k = kindname ? filekind_findbyname(kindname) : nullptr) {
        // A load that gave null leaves the field null, so the next request tries again.
        if (!k->icon)
            k->icon = load(k->iconfile->name, folder);
        return k->icon;
    }
    char name[KIV_FILENAME_BUFSIZE];
    if (kindname && kindname->name[0])
        std::snprintf(name, sizeof name, "%s_icon.png", kindname->name);
    else
        std::snprintf(name, sizeof name, "bogus_icon.png");
    return load(name, folder);
}

long filekind_ispackagesuffix(symbol *suffix)
{
    if (!suffix)
        return 0;
    const std::string lowered = lowercase(suffix->name);
    // The kinds are looked up at each call, so suffixes registered later count too. Registered
    // suffixes keep their spelling, hence the lower-casing of both sides.
    for (const char *name : {"application", "object"}) {
        t_filekind *k = filekind_findbyname(gensym(name));
        if (!k)
            continue;
        const long n = long(linklist_getsize(k->pairs));
        for (long i = 0; i < n; ++i) {
            auto *pair = static_cast<filekind_pair *>(linklist_getindex(k->pairs, i));
            if (lowercase(pair->suffix->name) == lowered)
                return 1;
        }
    }
    return 0;
}

} // extern "C"
