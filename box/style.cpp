// Styles: the style class, the style tables, style files and the patcher's
// "styles" array, merging, comparing, the style menu's items and dumps.
#include "box/style.h"
#include "box/filldemo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "box/style_internal.h"
#include "files/packages.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/method_cast.h"
#include "platform/linuxfs.h"

namespace kiv_style {

// One lock for all the style tables, read and written through ReadGuard and WriteGuard. Being a
// function-local static, it is built on first use, so it is there whichever source file asks for
// it first.
std::shared_mutex &table_lock()
{
    static std::shared_mutex lock;
    return lock;
}

// The state is per thread, because what one thread holds of the shared lock says nothing about
// another. Guards do nest here: style_equal holds a ReadGuard while style_getvalueof takes its
// own.
LockState &lock_state()
{
    thread_local LockState state;
    return state;
}

// Symbols are compared by pointer throughout, which works because gensym gives one symbol for one
// text. They are gathered once and then shared as constants, which saves a gensym lookup at each
// comparison.
const Syms &syms()
{
    static const Syms s = [] {
        Syms k{};
        k.empty = gensym("");
        k.style = gensym("style");
        k.parentstyle = gensym("parentstyle");
        k.inheritab = gensym("inheritab");
        k.def = gensym("default");
        k.stylemap = gensym("stylemap");
        k.stylemaptab = gensym("stylemaptab");
        k.stylealias = gensym("stylealias");
        k.aliaslegacy = gensym("aliaslegacy");
        k.setlegacyonly = gensym("setlegacyonly");
        k.defaultattr = gensym("defaultattr");
        k.setdefaultattr = gensym("setdefaultattr");
        k.fill = gensym("fill");
        k.get = gensym("get");
        k.set = gensym("set");
        k.get_default = gensym("get_default");
        k.set_default = gensym("set_default");
        k.paint = gensym("paint");
        k.save = gensym("save");
        k.selfsave = gensym("selfsave");
        k.invisible = gensym("invisible");
        k.label = gensym("label");
        k.category = gensym("category");
        k.attr_modified = gensym("attr_modified");
        k.jpatcher = gensym("jpatcher");
        k.global = gensym("global");
        k.type = gensym("type");
        k.color = gensym("color");
        k.color1 = gensym("color1");
        k.color2 = gensym("color2");
        k.angle = gensym("angle");
        k.proportion = gensym("proportion");
        k.autogradient = gensym("autogradient");
        k.pt1 = gensym("pt1");
        k.pt2 = gensym("pt2");
        k.gradient = gensym("gradient");
        k.bgfillcolor = gensym("bgfillcolor");
        k.bgcolor = gensym("bgcolor");
        k.fill_dictentryname = gensym("fill_dictentryname");
        k.fill_dictattrname = gensym("fill_dictattrname");
        k.style_getparent = gensym("style_getparent");
        k.style_attrlookup = gensym("style_attrlookup");
        k.name = gensym("name");
        k.multi = gensym("multi");
        k.classname = gensym("classname");
        k.pointer = gensym("pointer");
        k.nobox = gensym("nobox");
        k.P = gensym("#P");
        k.D = gensym("#D");
        k.PD = gensym("#PD");
        k.rgba = gensym("rgba");
        k.jsave = gensym("jsave");
        k.jsave_internal = gensym("jsave_internal");
        k.dictionary = gensym("dictionary");
        k.styletab = gensym("__styletab__");
        k.sym_long = gensym("long");
        k.sym_symbol = gensym("symbol");
        k.sym_float64 = gensym("float64");
        k.sym_char = gensym("char");
        k.sym_atom = gensym("atom");
        k.sym_object = gensym("object");
        k.sym_float32 = gensym("float32");
        k.filter = gensym("filter");
        return k;
    }();
    return s;
}

symbol *attr_name(object *attr)
{
    return attr ? static_cast<symbol *>(object_method(attr, gensym("getname"))) : nullptr;
}

namespace {

// Null until register_style_class has finished, and until then is_style answers false and
// style_new gives null.
kivclass *s_styleclass = nullptr;
_style *s_global = nullptr;
bool s_initialised = false;

// Library, factory and greenroom styles by name (sorted, as the menu and
// the name lists want them); owned.
struct Tables {
    std::map<std::string, _style *> library, factory, greenroom;
    // For each patcher, the names its merged styles had before against the names they were stored
    // under. The patcher pointer is only a key and is not followed; style_clearrename drops a
    // patcher's entries.
    std::map<object *, std::map<symbol *, symbol *>> renames;
};

Tables &tables()
{
    static Tables *t = new Tables; // lives until the process ends
    return *t;
}

// Takes over s. A style already stored under the name is freed, so a pointer got earlier from
// style_lookup for that name is dead afterwards; call it with a WriteGuard held. The last style
// stored under a name is the one that stays, which makes the loading order matter.
void store_in(std::map<std::string, _style *> &table, _style *s)
{
    auto it = table.find(s->s_name->name);
    if (it != table.end()) {
        object_free(it->second);
        it->second = s;
    } else {
        table.emplace(s->s_name->name, s);
    }
}

_style *find_in(const std::map<std::string, _style *> &table, symbol *name)
{
    auto it = table.find(name->name);
    return it == table.end() ? nullptr : it->second;
}

// The patcher's local table (made on first store when make is set).
_hashtab *local_table(object *patcher, bool make)
{
    if (!patcher)
        return nullptr;
    object *t = nullptr;
    // The table hangs on the patcher itself under "__styletab__", so a patcher without local
    // styles has none, and readers pass make as false to leave it that way.
    if (object_obex_lookup(patcher, syms().styletab, &t) == 0 && t)
        return reinterpret_cast<_hashtab *>(t);
    if (!make)
        return nullptr;
    _hashtab *table = hashtab_new(0);
    if (table)
        object_obex_store(patcher, syms().styletab, reinterpret_cast<object *>(table));
    return table;
}

// Takes over s: it goes into the patcher's table or is freed when there is no table to be had, as
// with a null patcher. Callers hold a WriteGuard and must not touch s afterwards. The key is made
// from s_name at this moment, so a rename has to come first.
void store_local(object *patcher, _style *s)
{
    if (_hashtab *t = local_table(patcher, true))
        hashtab_store(t, style_hash(patcher, s->s_name), s);
    else
        object_free(s);
}

// Only the values dictionary belongs to the style; names, class name and parent are symbols, which
// are shared and not freed.
void free_style(_style *s)
{
    if (s->s_values)
        object_free(s->s_values);
    s->s_values = nullptr;
}

// The parent is reported as the empty symbol when there is none, so a reader gets one symbol atom
// in either case. atom_alloc_array uses the caller's atoms when there are some and otherwise makes
// a block that the caller frees.
kiv_err get_parent_attr(_style *s, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(1, ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    atom_setsym(*av, s->s_parentstyle ? s->s_parentstyle : syms().empty);
    return KIV_ERR_NONE;
}

// A parent that would lead back to the style makes every getter walk a
// cycle: refused, the old parent stays.
kiv_err set_parent_attr(_style *s, object *, long ac, atom *av)
{
    // No argument, or one that is not a symbol, clears the parent.
    symbol *parent = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : syms().empty;
    if (!parent)
        parent = syms().empty;
    ReadGuard read;
    // Walks up from the wanted parent by name. Example: A has parent B and B is now to get A; the
    // walk sees A, moves on to its parent B, finds B's own name and refuses. The set also ends the
    // walk when it meets a cycle among other styles, which would otherwise keep it running.
    std::set<_style *> seen{s};
    for (symbol *n = parent; n && n != syms().empty;) {
        if (n == s->s_name) {
            object_error(&s->s_ob, "parentstyle: %s would make a cycle", parent->name);
            return KIV_ERR_GENERIC;
        }
        // Looking up from a style gives no patcher context, so the names are resolved among
        // library, factory and greenroom styles. An unknown name ends the walk and is accepted: a
        // parent is kept by name and may be loaded later.
        _style *p = style_lookup(&s->s_ob, n);
        if (!p || !seen.insert(p).second)
            break;
        n = p->s_parentstyle;
    }
    s->s_parentstyle = parent;
    return KIV_ERR_NONE;
}

// A style made through the class has no name to go by, since the arguments are ignored, so it gets
// a unique one that cannot replace a stored style.
void *style_new_method(symbol *, long, atom *)
{
    return style_new(symbol_unique());
}

void style_notify(_style *, symbol *, symbol *, void *, void *) {}

struct AttrDecl {
    const char *name;
    symbol *type;
    long count;
};

// Order matters: the attributes are declared first, then their accessors are swapped, and the
// class is registered and published in s_styleclass at the end. When class_new fails s_styleclass
// stays null, and no style can be made.
void register_style_class()
{
    const Syms &k = syms();
    kivclass *c = class_new("style", kiv::as_method(style_new_method), kiv::as_method(free_style),
                            sizeof(_style), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Tells the kernel where the object's extra storage lies in _style.
    class_obexoffset_set(c, offsetof(_style, s_obex));
    // The count is not handed to attribute_new; a count of 4 only marks the colours, which get the
    // "paint" attribute in the loop below.
    const std::vector<AttrDecl> decls = {
        {"fontname", k.sym_symbol, 1},     {"fontsize", k.sym_float64, 1},
        {"fontface", k.sym_char, 1},       {"textjustification", k.sym_char, 1},
        {"centerjust", k.sym_char, 1},     {"color", k.sym_float64, 4},
        {"bgcolor", k.sym_float64, 4},     {"bgfillcolor", k.sym_float64, 4},
        {"accentcolor", k.sym_float64, 4}, {"gradientcolor", k.sym_float64, 4},
        {"textcolor_inverse", k.sym_float64, 4}, {"textcolor", k.sym_float64, 4},
        {"bordercolor", k.sym_float64, 4}, {"elementcolor", k.sym_float64, 4},
        {"selectioncolor", k.sym_float64, 4}, {"stripecolor", k.sym_float64, 4},
        {"patchlinecolor", k.sym_float64, 4}, {"clearcolor", k.sym_float64, 4},
    };
    for (const AttrDecl &d : decls) {
        class_addattr(c, attribute_new(d.name, d.type, 0, nullptr, nullptr));
        if (d.count == 4)
            class_attr_addattr_parse(c, d.name, "paint", k.sym_long, 0, "1");
    }
    class_addattr(c, attr_offset_new("parentstyle", k.sym_symbol, ATTR_FLAG_USER_NOT_SETTABLE |
                                     ATTR_FLAG_USER_NOT_GETTABLE,
                                     kiv::as_method(get_parent_attr),
                                     kiv::as_method(set_parent_attr),
                                     offsetof(_style, s_parentstyle)));
    // On a style object "style" and "parentstyle" are the same field with the same accessors, so
    // setting either one changes the parent and goes through the cycle check.
    class_addattr(c, attr_offset_new("style", k.sym_symbol, ATTR_FLAG_USER_NOT_SETTABLE,
                                     kiv::as_method(get_parent_attr),
                                     kiv::as_method(set_parent_attr),
                                     offsetof(_style, s_parentstyle)));
    // Marks the attribute as one that takes a whole fill dictionary and not just a colour;
    // style_getvalueof asks for this mark on the object it answers for.
    class_attr_setfill(c, "bgfillcolor", 0);
    // Every attribute but the two parent names reads and writes the
    // style's values dictionary through the style accessors.
    for (const AttrDecl &d : decls) {
        auto *attr = reinterpret_cast<_attr *>(class_attr_get(c, gensym(d.name)));
        attr_setmethod(attr, k.get, kiv::as_method(object_style_getter));
        attr_setmethod(attr, k.set, kiv::as_method(object_style_setter));
    }
    class_addmethod(c, kiv::as_method(style_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(style_appendtodictionary), "appendtodictionary", A_CANT, 0);
    // Answers whether the style itself supplies the attribute: the style when it has its own
    // value, null when the value is inherited and the search has to go on elsewhere.
    class_addmethod(c, kiv::as_method(+[](_style *s, symbol *name) -> object * {
                        return object_attr_getinherited(&s->s_ob, name) ? nullptr : &s->s_ob;
                    }),
                    "style_attrlookup", A_CANT, 0);
    class_addmethod(c, kiv::as_method(style_getparent), "style_getparent", A_CANT, 0);
    class_register(k.nobox, c);
    s_styleclass = c;
}

// The attribute keys of a style's values, sorted.
std::vector<symbol *> sorted_keys(_dictionary *d)
{
    std::vector<symbol *> out;
    long n = 0;
    symbol **keys = nullptr;
    if (d && dictionary_getkeys(d, &n, &keys) == 0) {
        out.assign(keys, keys + n);
        dictionary_freekeys(d, n, keys);
    }
    // Sorted by text, so that two dictionaries filled in a different order give the same list;
    // style_equal compares these lists directly.
    std::sort(out.begin(), out.end(),
              [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// The result still belongs to values and must not be freed. Null stands for a missing key as well
// as for an entry that is no dictionary, so callers can treat both as "no value here".
_dictionary *inner_of(_dictionary *values, symbol *attr)
{
    object *o = nullptr;
    if (!values || dictionary_getdictionary(values, attr, &o) != 0 || !o)
        return nullptr;
    return reinterpret_cast<_dictionary *>(o);
}

// A value of a style as stored (a clone for a dictionary, the atoms
// copied otherwise) under key of the inner dictionary.
void store_value(_dictionary *inner, symbol *key, long ac, const atom *av)
{
    // A dictionary is cloned so that the style and the giver each own one; that is why
    // style_initglobal and load_styles can free theirs right after storing. If the clone fails
    // nothing is stored.
    if (ac == 1 && atom_gettype(av) == A_OBJ && atom_getobj(av) &&
        object_classname(atom_getobj(av)) == syms().dictionary) {
        _dictionary *copy = dictionary_clone(static_cast<_dictionary *>(atom_getobj(av)));
        if (copy)
            dictionary_appenddictionary(inner, key, reinterpret_cast<object *>(copy));
    } else if (ac == 1) {
        dictionary_appendatom(inner, key, av);
    } else {
        dictionary_appendatoms(inner, key, ac, av);
    }
}

// Components compared as 8-bit values, as the colour wells show them.
bool colour_equal(const atom *a, const atom *b)
{
    // Rounding to 8 bits hides differences too small to show. Example: 0.5 gives 127.5 and 0.501
    // gives 127.755, both 128 and so equal; 0.505 gives 128.775, so 129, and differs. Alpha is
    // compared in the same way.
    for (int i = 0; i < 4; i++)
        if (std::lround(atom_getfloat(a + i) * 255.) != std::lround(atom_getfloat(b + i) * 255.))
            return false;
    return true;
}

std::vector<std::string> local_names(object *patcher)
{
    std::vector<std::string> out;
    _hashtab *t = local_table(patcher, false);
    if (!t)
        return out;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    for (long i = 0; i < n; i++) {
        object *p = nullptr;
        symbol *name = nullptr;
        // The table's keys are made by style_hash and hold patcher and name together, so the plain
        // name has to be taken out again. Keys that carry another patcher are left out.
        style_unhash(keys[i], &p, &name);
        if (p == patcher && name)
            out.emplace_back(name->name);
    }
    sysmem_freeptr(keys);
    // The order must be repeatable: style_getmenu turns positions in this list into menu ids and
    // style_handlemenu turns them back with a list built anew.
    std::sort(out.begin(), out.end());
    return out;
}

// No sorting is needed, since a std::map is walked in key order. The menu ids rest on that order
// too.
std::vector<std::string> names_of(const std::map<std::string, _style *> &table)
{
    std::vector<std::string> out;
    for (const auto &e : table)
        out.push_back(e.first);
    return out;
}

} // namespace

bool is_style(object *x)
{
    return x && s_styleclass && object_class(x) == s_styleclass;
}

bool is_patcher(object *x)
{
    return x && object_classname(x) == syms().jpatcher;
}

long style_inherited(_style *s, symbol *name)
{
    return object_attr_getinherited(&s->s_ob, name);
}

// The "#P" entry is tried first; a box without one is asked for the patcher it sits in. Null means
// x belongs to no patcher, and its styles are then looked up in the library.
object *patcher_of(object *x)
{
    object *p = nullptr;
    if (object_obex_lookup(x, syms().P, &p) == 0 && p)
        return p;
    if (jbox_isbox(x))
        return reinterpret_cast<_jbox *>(x)->b_patcher;
    return nullptr;
}

// Frees the library, factory and greenroom styles, so pointers to them are dead afterwards. The
// local styles, which hang on their patchers, and the global style are not touched.
void clear_tables()
{
    WriteGuard write;
    for (auto *table : {&tables().library, &tables().factory, &tables().greenroom}) {
        for (auto &e : *table)
            object_free(e.second);
        table->clear();
    }
    tables().renames.clear();
}

// Without an object the key is "default", the one under which a style without per-class values
// keeps them.
symbol *class_key(object *x)
{
    return x ? object_classname(x) : syms().def;
}

// Gives the global style its own values. Each store is followed by clearing the inherited mark,
// because style_getvalueof refuses an attribute marked inherited even when a value is stored.
void style_initglobal(_style *g)
{
    const Syms &k = syms();
    auto colour = [&](const char *name, double r, double gr, double b, double a) {
        atom av[4];
        atom_setfloat(av, r);
        atom_setfloat(av + 1, gr);
        atom_setfloat(av + 2, b);
        atom_setfloat(av + 3, a);
        style_setvalueof(g, gensym(name), k.def, 4, av);
        object_attr_setinherited(&g->s_ob, gensym(name), 0, 0);
    };
    auto one = [&](const char *name, atom a) {
        style_setvalueof(g, gensym(name), k.def, 1, &a);
        object_attr_setinherited(&g->s_ob, gensym(name), 0, 0);
    };
    atom a;
    symbol *font = preferences_getdefaultfontname();
    const double size = preferences_getdefaultfontsize();
    // The user's font preferences win; "Arial" and 12 step in when there is no name or the size is
    // not above zero.
    atom_setsym(&a, font ? font : gensym("Arial"));
    one("fontname", a);
    atom_setfloat(&a, size > 0 ? size : 12.);
    one("fontsize", a);
    atom_setlong(&a, 0);
    one("fontface", a);
    one("textjustification", a);
    atom_setlong(&a, 1);
    one("centerjust", a);
    colour("color", 205 / 255., 229 / 255., 232 / 255., 1);
    colour("bgcolor", 74 / 255., 79 / 255., 77 / 255., 1);
    if (_dictionary *fill = dictionary_new()) {
        // The fill is cloned when it is stored, so this one is still ours and is freed below.
        style_setfilldefaults(fill);
        atom_setobj(&a, fill);
        one("bgfillcolor", a);
        object_free(fill);
    }
    colour("textcolor", 0, 0, 0, 1);
    colour("textcolor_inverse", 235 / 255., 234 / 255., 238 / 255., 1);
    colour("elementcolor", 96 / 255., 98 / 255., 102 / 255., 1);
    colour("selectioncolor", 208 / 255., 219 / 255., 89 / 255., 1);
    colour("accentcolor", 125 / 255., 127 / 255., 132 / 255., 1);
    colour("patchlinecolor", 0.65, 0.65, 0.65, 0.9);
    colour("clearcolor", 1, 1, 1, 0);
}

} // namespace kiv_style

using namespace kiv_style;

namespace {

// Folders below the one a walk starts in (that one counts) read at most:
// deeper trees are not what a styles folder holds, and the bound keeps a
// chain of links that each lead somewhere new from running on.
constexpr size_t kStyleFolderDepth = 32;

// One walk of a styles folder: the folders on the current path by device
// and inode, so that a link back to one of them is not followed, and
// whether the one line a walk may post was posted.
struct StyleWalk {
    kiv::platform::WalkGuard on_path;
    bool told = false;

    void tell(const std::string &folder, const char *why)
    {
        // Only the first refusal of a walk is posted, so a tree full of looping links gives one
        // line and not hundreds.
        if (told)
            return;
        told = true;
        error("styles: %s not read: %s", folder.c_str(), why);
    }
};

std::string folder_name(pathid id)
{
    char full[KIV_PATH_BUFSIZE] = "";
    return path_toabsolutesystempath(id, "", full) == 0 ? full : "";
}

// Reads the folder and, by calling itself, its subfolders. Files that do not read as a dictionary
// and folders that cannot be opened are passed over, so one bad file does not stop the rest from
// loading.
void load_styles(pathid path, long factory, long greenroom, StyleWalk &walk)
{
    const pathobject *po = path_indexlookup(path);
    if (!po)
        return;
    // Tested before the folder is entered: the starting folder sees depth 0, so folders at depths
    // 0 to 31 are read and the next one down is refused.
    if (walk.on_path.depth() >= kStyleFolderDepth) {
        walk.tell(folder_name(path), "more than 32 folders deep");
        return;
    }
    // Device and inode name the folder itself, whatever path or link led to it. A refused folder
    // was not entered, so this return must not call leave.
    if (!walk.on_path.enter(static_cast<dev_t>(po->ref.dev), static_cast<ino_t>(po->ref.ino))) {
        walk.tell(folder_name(path), "a link to a folder it is inside");
        return;
    }
    // The listing is read to its end and closed before any subfolder is opened, so a deep tree
    // does not hold a row of open folders.
    folderstate *fs = path_openfolder(static_cast<short>(path));
    std::vector<std::pair<std::string, bool>> entries;
    if (fs) {
        filetype type = 0;
        char name[KIV_FILENAME_BUFSIZE];
        while (path_foldernextfile(fs, &type, name, 0))
            entries.emplace_back(name, type == KIV_FILETYPE_FOLDER);
        path_closefolder(fs);
    }
    for (const auto &[entry, folder] : entries) {
        if (folder) {
            pathid sub = 0;
            // The greenroom flag comes from the subfolder's own name and is not passed down: the
            // files in "greenroom" get it, those in a folder "x" inside "greenroom" do not.
            if (path_getpath(static_cast<short>(path), entry.c_str(), &sub) == 0)
                load_styles(sub, factory, entry == "greenroom" ? 1 : 0, walk);
            continue;
        }
        if (entry.find(".kivstyle") == std::string::npos)
            continue;
        _dictionary *d = nullptr;
        if (dictionary_read(entry.c_str(), static_cast<short>(path), &d) != 0 || !d)
            continue;
        // The style holds copies of the values, so the dictionary can be freed whether or not a
        // style came of it.
        _style *s = style_fromdictionary(d);
        object_free(d);
        if (!s)
            continue;
        // Taken only now, for the store alone, so that readers do not wait while files are read.
        // It ends with this turn of the loop.
        WriteGuard write;
        // The greenroom flag counts only together with factory: a folder called "greenroom" in the
        // user's or a package's styles loads into the library.
        store_in(factory && greenroom ? tables().greenroom
                 : factory            ? tables().factory
                                      : tables().library,
                 s);
    }
    // Takes the folder off the current path again. Without it a second link to the same folder
    // from elsewhere in the tree would be taken for a loop.
    walk.on_path.leave();
}

} // namespace

extern "C" {

// Null until style_initclass has run. The global style stays owned here, so callers must not free
// it.
_style *style_getglobal(void)
{
    return s_global;
}

// The new style has no parent, no values and the class "default", and keeps one set of values for
// all classes until s_multi is set. The caller owns it until it is handed to a table. Null before
// the class is registered.
_style *style_new(symbol *name)
{
    if (!s_styleclass)
        return nullptr;
    auto *s = reinterpret_cast<_style *>(object_alloc(s_styleclass));
    if (!s)
        return nullptr;
    s->s_multi = 0;
    s->s_name = name ? name : syms().empty;
    s->s_parentstyle = syms().empty;
    s->s_classname = syms().def;
    s->s_values = dictionary_new();
    object_style_init(&s->s_ob);
    return s;
}

// Stores a copy of the value but leaves the inherited mark alone; a caller that wants the value to
// count clears the mark as well, as style_initglobal does. Empty values are ignored, not stored as
// a removal.
void style_setvalueof(_style *s, symbol *attribute, symbol *classname, long ac, atom *av)
{
    if (!s || !attribute || ac <= 0 || !av)
        return;
    WriteGuard write;
    // Values lie by attribute, then by class. Setting "color" for class "button" goes to
    // color/button in a multi style; otherwise it goes to color/default and "button" is only
    // remembered in s_classname.
    symbol *key = s->s_multi ? (classname ? classname : syms().def) : syms().def;
    _dictionary *inner = inner_of(s->s_values, attribute);
    if (!inner) {
        inner = dictionary_new();
        if (!inner)
            return;
        // The values dictionary owns the inner one from here on, so it is filled in place below
        // and not freed.
        dictionary_appenddictionary(s->s_values, attribute, reinterpret_cast<object *>(inner));
    }
    store_value(inner, key, ac, av);
    if (!s->s_multi && classname)
        s->s_classname = classname;
}

// Gives 0 with the value or -1 when this style has none of its own. How a fill is handed out
// depends on the caller's buffer and on x: as four colour atoms or as the dictionary itself. With
// *ac or *av empty a block is made that the caller frees.
long style_getvalueof(_style *s, symbol *attribute, symbol *origname, symbol *classname,
                      long *ac, atom **av, object *x)
{
    if (!s || !attribute || !ac || !av)
        return -1;
    ReadGuard read;
    // An inherited attribute fails even when a value is still stored, so the caller goes on to
    // where the value really comes from.
    if (style_inherited(s, attribute))
        return -1;
    _dictionary *inner = inner_of(s->s_values, attribute);
    if (!inner)
        return -1;
    atom_long n = 0;
    atom *value = nullptr;
    // A style without per-class values answers any class with its first entry, whatever key that
    // has. A multi style does not fall back: a class without an entry has no value there.
    if (!classname || dictionary_getatoms(inner, classname, &n, &value) != 0) {
        if (s->s_multi)
            return -1;
        symbol *first = dictionary_getorderedkey(inner, 0);
        if (!first || dictionary_getatoms(inner, first, &n, &value) != 0)
            return -1;
    }
    if (n == 1 && atom_gettype(value) == A_OBJ && atom_getobj(value)) {
        auto *fill = static_cast<_dictionary *>(atom_getobj(value));
        atom_long cn = 0;
        atom *colour = nullptr;
        // Without an object to judge by, the fill is handed out whole. Otherwise the attribute
        // must be marked as a fill on x, under either the style's name for it or the object's own.
        const bool asfill = !x || object_attr_getfill(x, attribute) ||
                            (origname && object_attr_getfill(x, origname));
        // Room for exactly four atoms means a colour is wanted, so the fill gives its "color"
        // entry. Components the fill lacks keep what the caller put there, which is why
        // style_equal sets its atoms to zero first.
        if (*ac == 4 && *av) {
            if (dictionary_getatoms(fill, syms().color, &cn, &colour) == 0)
                for (long i = 0; i < 4 && i < cn; i++)
                    (*av)[i] = colour[i];
            return 0;
        }
        if (asfill) {
            char alloc = 0;
            if (atom_alloc_array(1, ac, av, &alloc) != 0)
                return -1;
            // This is the style's own dictionary, not a copy: the caller frees the atom block but
            // not the fill, and must not change it.
            atom_setobj(*av, fill);
            return 0;
        }
        char alloc = 0;
        if (atom_alloc_array(4, ac, av, &alloc) != 0)
            return -1;
        // Opaque black stands in for components that the fill does not give.
        for (long i = 0; i < 4; i++)
            atom_setfloat(*av + i, i == 3 ? 1. : 0.);
        if (dictionary_getatoms(fill, syms().color, &cn, &colour) == 0)
            for (long i = 0; i < 4 && i < cn; i++)
                (*av)[i] = colour[i];
        return 0;
    }
    if (n <= 0)
        return -1;
    if (*ac > 0 && *av) {
        // Copies no more than fits and reports the number copied. Example: with room for 4, a
        // stored font size gives *ac 1, while a buffer of 1 receives only the first atom of a
        // longer value.
        const long copy = std::min<long>(*ac, static_cast<long>(n));
        for (long i = 0; i < copy; i++)
            (*av)[i] = value[i];
        *ac = copy;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc_array(static_cast<long>(n), ac, av, &alloc) != 0)
        return -1;
    for (long i = 0; i < n; i++)
        (*av)[i] = value[i];
    return 0;
}

// The key joins patcher address and name, as in "0x5581|||warm", so one name in two patchers gives
// two keys. Without a patcher the key is the name itself. style_unhash takes the same form apart,
// so the two must change together.
symbol *style_hash(object *patcher, symbol *name)
{
    if (!name)
        return nullptr;
    if (!patcher)
        return name;
    char text[KIV_PATH_BUFSIZE];
    std::snprintf(text, sizeof text, "%p|||%s", static_cast<void *>(patcher), name->name);
    return gensym(text);
}

void style_unhash(symbol *key, object **patcher, symbol **name)
{
    if (patcher)
        *patcher = nullptr;
    if (name)
        *name = key;
    if (!key)
        return;
    // The search stops at the first "|||", and an address has none, so a style name that holds
    // "|||" itself comes back whole. A key without the mark is a plain name and leaves the patcher
    // null.
    const char *bar = std::strstr(key->name, "|||");
    if (!bar)
        return;
    void *p = nullptr;
    std::sscanf(key->name, "%p", &p);
    if (patcher)
        *patcher = static_cast<object *>(p);
    if (name)
        *name = gensym(bar + 3);
}

// Gives the patcher whose local styles apply to x. A style object has none on purpose, so its
// parent is looked for among the shared styles.
object *style_context(object *x)
{
    if (!x || is_style(x))
        return nullptr;
    if (is_patcher(x))
        return x;
    return patcher_of(x);
}


// Within a patcher the order is local, factory, greenroom; without one it is library, factory,
// greenroom. The library is not searched for a patcher, so a library style must first be copied in
// by style_merge. The result is borrowed and lives only as long as its table keeps it.
_style *style_lookup(object *x, symbol *name)
{
    if (!name || name == syms().empty)
        return nullptr;
    ReadGuard read;
    object *context = style_context(x);
    if (context) {
        if (_hashtab *t = local_table(context, false)) {
            void *found = nullptr;
            if (hashtab_lookup(t, style_hash(context, name), &found) == 0 && found)
                return static_cast<_style *>(found);
        }
    } else if (_style *s = find_in(tables().library, name)) {
        return s;
    }
    if (_style *s = find_in(tables().factory, name))
        return s;
    return find_in(tables().greenroom, name);
}

void style_getnames(object *x, long *count, symbol ***names)
{
    if (!count)
        return;
    std::vector<std::string> list;
    {
        ReadGuard read;
        object *context = style_context(x);
        // No object at all asks for the library's names; an object asks for those of its patcher,
        // and gets none when it has no patcher.
        list = x ? local_names(context) : names_of(tables().library);
    }
    *count = static_cast<long>(list.size());
    // With names null only the count is given. For an empty list *names is left as it was, so
    // callers must go by the count.
    if (list.empty() || !names)
        return;
    *names = static_cast<symbol **>(sysmem_newptr(static_cast<long>(sizeof(symbol *) * list.size())));
    if (!*names) {
        *count = 0;
        return;
    }
    for (size_t i = 0; i < list.size(); i++)
        (*names)[i] = gensym(list[i].c_str());
}

// Adds "-1", "-2" and so on until the patcher's table has no such name: "warm" becomes "warm-1",
// or "warm-2" when that is taken. A number is added even when the plain name is free, and without
// a local table the first try wins. Only local names are checked.
symbol *style_uniquename(object *x, symbol *name)
{
    if (!name)
        return nullptr;
    object *context = style_context(x);
    ReadGuard read;
    for (long n = 1;; n++) {
        char text[KIV_PATH_BUFSIZE];
        std::snprintf(text, sizeof text, "%s-%ld", name->name, n);
        symbol *candidate = gensym(text);
        _hashtab *t = local_table(context, false);
        void *found = nullptr;
        if (!t || hashtab_lookup(t, style_hash(context, candidate), &found) != 0)
            return candidate;
    }
}

// Replaces the values of dst and leaves its name and parent alone; style_merge sets the parent
// itself.
void style_copy(_style *src, _style *dst)
{
    if (!src || !dst || src == dst)
        return;
    std::vector<symbol *> keys;
    {
        WriteGuard write;
        dictionary_clear(dst->s_values);
        dictionary_clone_to_existing(src->s_values, dst->s_values);
        keys = sorted_keys(dst->s_values);
    }
    // Copied values count only once their attributes are no longer marked inherited. This is done
    // after the guard has gone out of scope.
    for (symbol *k : keys)
        object_attr_setinherited(&dst->s_ob, k, 0, 0);
}

// Compares the values, not the names or parents. Both styles must have the same attributes, and
// each attribute the same classes, before any value is looked at.
long style_equal(_style *a, _style *b)
{
    if (!a || !b)
        return 0;
    ReadGuard read;
    if (a->s_multi != b->s_multi)
        return 0;
    const std::vector<symbol *> ka = sorted_keys(a->s_values), kb = sorted_keys(b->s_values);
    if (ka != kb)
        return 0;
    for (symbol *attr : ka) {
        const std::vector<symbol *> ca = sorted_keys(inner_of(a->s_values, attr)),
                                    cb = sorted_keys(inner_of(b->s_values, attr));
        if (ca != cb)
            return 0;
        for (symbol *cls : ca) {
            atom va[4], vb[4];
            // Both buffers start as zeros, so a component that a fill does not give compares as
            // zero on both sides and not as leftover memory.
            for (int i = 0; i < 4; i++) {
                atom_setfloat(va + i, 0);
                atom_setfloat(vb + i, 0);
            }
            long na = 4, nb = 4;
            atom *pa = va, *pb = vb;
            const long ra = style_getvalueof(a, attr, attr, cls, &na, &pa, nullptr);
            const long rb = style_getvalueof(b, attr, attr, cls, &nb, &pb, nullptr);
            if (ra != rb || na != nb)
                return 0;
            // Both refused in the same way, as for an attribute inherited in both, so there is
            // nothing to compare.
            if (ra != 0)
                continue;
            if (na == 4) {
                if (!colour_equal(va, vb))
                    return 0;
            } else if (na >= 1) {
                const bool oa = atom_gettype(va) == A_OBJ, ob = atom_gettype(vb) == A_OBJ;
                if (!(oa && ob) && !atom_equal(va, vb))
                    return 0;
            }
        }
    }
    return 1;
}

// A file groups by class and then attribute, a style by attribute and then class, so the levels
// are swapped: {"default": {"fontsize": 12}} becomes {"fontsize": {"default": 12}}. The values are
// copied; d stays the caller's and so does the new style. A missing or empty name gets a unique
// one.
_style *style_fromdictionary(_dictionary *d)
{
    if (!d)
        return nullptr;
    const Syms &k = syms();
    symbol *name = nullptr;
    if (dictionary_getsym(d, k.name, &name) != 0 || !name || name == k.empty)
        name = symbol_unique();
    _style *s = style_new(name);
    if (!s)
        return nullptr;
    atom_long multi = 0;
    dictionary_getlong(d, k.multi, &multi);
    s->s_multi = static_cast<long>(multi);
    symbol *cls = nullptr;
    if (dictionary_getsym(d, k.classname, &cls) == 0 && cls && cls != k.empty)
        s->s_classname = cls;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<symbol *> cleared;
    {
        WriteGuard write;
        for (long i = 0; i < n; i++) {
            _dictionary *byclass = nullptr;
            // Entries that are no dictionaries, such as "name", "multi" and "parentstyle", are not
            // classes and are passed over here.
            if (!dictionary_entryisdictionary(d, keys[i]) ||
                !(byclass = inner_of(d, keys[i])))
                continue;
            long an = 0;
            symbol **attrs = nullptr;
            dictionary_getkeys_ordered(byclass, &an, &attrs);
            for (long j = 0; j < an; j++) {
                atom_long vn = 0;
                atom *vv = nullptr;
                if (dictionary_getatoms(byclass, attrs[j], &vn, &vv) != 0 || vn < 1)
                    continue;
                _dictionary *inner = inner_of(s->s_values, attrs[j]);
                if (!inner) {
                    inner = dictionary_new();
                    if (!inner)
                        continue;
                    dictionary_appenddictionary(s->s_values, attrs[j],
                                                reinterpret_cast<object *>(inner));
                }
                store_value(inner, keys[i], static_cast<long>(vn), vv);
                // Noted now and unmarked after the guard is gone. An attribute found under several
                // classes is listed more than once, which only clears the same mark again.
                cleared.push_back(attrs[j]);
            }
            dictionary_freekeys(byclass, an, attrs);
        }
    }
    dictionary_freekeys(d, n, keys);
    for (symbol *a : cleared)
        object_attr_setinherited(&s->s_ob, a, 0, 0);
    symbol *parent = nullptr;
    // Kept as a name and not looked up, so the parent may come from a file that is read later.
    if (dictionary_getsym(d, k.parentstyle, &parent) == 0 && parent)
        s->s_parentstyle = parent;
    return s;
}

// The reverse of style_fromdictionary: values kept by attribute and class are written by class and
// attribute, as style files hold them. Values are copied into out, which stays the caller's.
void style_appendtodictionary(_style *s, _dictionary *out)
{
    if (!s || !out)
        return;
    const Syms &k = syms();
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(&s->s_ob, &n, &names);
    {
        ReadGuard read;
        for (long i = 0; i < n; i++) {
            // "style" is only another name for the parent, which is written below as
            // "parentstyle".
            if (std::strstr(names[i]->name, "_dictionary") || names[i] == k.style)
                continue;
            _dictionary *inner = inner_of(s->s_values, names[i]);
            if (!inner)
                continue;
            long cn = 0;
            symbol **classes = nullptr;
            dictionary_getkeys_ordered(inner, &cn, &classes);
            for (long j = 0; j < cn; j++) {
                // The class's dictionary is made when its first attribute turns up and found again
                // for the later ones, so a class without values leaves no empty entry.
                _dictionary *byclass = inner_of(out, classes[j]);
                if (!byclass) {
                    byclass = dictionary_new();
                    if (!byclass)
                        continue;
                    dictionary_appenddictionary(out, classes[j],
                                                reinterpret_cast<object *>(byclass));
                }
                atom_long vn = 0;
                atom *vv = nullptr;
                if (dictionary_getatoms(inner, classes[j], &vn, &vv) == 0 && vn > 0)
                    store_value(byclass, names[i], static_cast<long>(vn), vv);
            }
            dictionary_freekeys(inner, cn, classes);
        }
    }
    sysmem_freeptr(names);
    dictionary_appendsym(out, k.parentstyle, s->s_parentstyle ? s->s_parentstyle : k.empty);
    dictionary_appendsym(out, k.name, s->s_name);
    dictionary_appendlong(out, k.multi, s->s_multi);
}

// Brings a shared style into x's patcher, and *name comes back as the name to use there. With
// library style "warm": not known in the patcher, it is copied as "warm"; known with the same
// values, nothing is copied; known with others, the copy becomes "warm-1". An unknown name changes
// nothing.
void style_merge(object *x, symbol **name)
{
    if (!x || !name || !*name)
        return;
    object *context = style_context(x);
    _style *found = style_lookup(x, *name);
    // Without an object the lookup starts at the library and goes on to factory and greenroom. For
    // a name found only in those two, both lookups give the same style, so it compares equal and
    // no copy is made.
    _style *library = style_lookup(nullptr, *name);
    if (!library)
        return;
    if (found && style_equal(found, library)) {
        *name = found->s_name;
        return;
    }
    if (found)
        *name = style_uniquename(x, *name);
    _style *copy = style_new(*name);
    if (!copy)
        return;
    style_copy(library, copy);
    copy->s_parentstyle = library->s_parentstyle;
    WriteGuard write;
    store_local(context, copy);
}

// Adds a style saved in a patcher file to the patcher's own. A style of that name with equal
// values makes the new one superfluous and it is freed; with other values the new one is stored
// under a fresh name. *changed is only ever set to 1 here, so the caller must clear it beforehand.
void style_mergetopatcher(object *patcher, _dictionary *d, long *changed)
{
    if (!patcher || !d)
        return;
    _style *s = style_fromdictionary(d);
    if (!s)
        return;
    _hashtab *t = local_table(patcher, false);
    void *existing = nullptr;
    if (t) {
        ReadGuard read;
        hashtab_lookup(t, style_hash(patcher, s->s_name), &existing);
    }
    if (existing) {
        if (style_equal(static_cast<_style *>(existing), s)) {
            object_free(s);
            return;
        }
        symbol *old = s->s_name;
        s->s_name = style_uniquename(patcher, old);
        if (changed)
            *changed = 1;
        // Remembered so that objects which name the style by its old name can be led to the new
        // one through style_lookuprename. A second rename of the same old name in a patcher
        // replaces the first.
        style_addrename(patcher, old, s->s_name);
    }
    WriteGuard write;
    store_local(patcher, s);
}

void style_addrename(object *patcher, symbol *oldname, symbol *newname)
{
    WriteGuard write;
    tables().renames[patcher][oldname] = newname;
}

void style_clearrename(object *patcher)
{
    WriteGuard write;
    tables().renames.erase(patcher);
}

long style_lookuprename(object *patcher, symbol *oldname, symbol **newname)
{
    ReadGuard read;
    // Uses find and not the [] operator, which would add an entry for an unknown patcher and so
    // change the map while only a ReadGuard is held.
    auto p = tables().renames.find(patcher);
    if (p == tables().renames.end())
        return 0;
    auto it = p->second.find(oldname);
    if (it == p->second.end())
        return 0;
    if (newname)
        *newname = it->second;
    return 1;
}

void style_dump(object *x)
{
    if (!x)
        return;
    const Syms &k = syms();
    if (is_style(x)) {
        auto *s = reinterpret_cast<_style *>(x);
        cpost("style object %s:\n", s->s_name->name);
        if (s->s_parentstyle && s->s_parentstyle != k.empty)
            cpost(" parent style %s\n", s->s_parentstyle->name);
    } else {
        symbol *name = object_attr_getsym(x, k.style);
        if (name && name != k.empty) {
            cpost("%s (style %s):\n", object_classname(x)->name, name->name);
            symbol *parent = object_attr_getsym(x, k.parentstyle);
            if (parent && parent != k.empty)
                cpost(" parent style %s\n", parent->name);
        } else {
            cpost("%s (no style in use):\n", object_classname(x)->name);
        }
    }
    long n = 0;
    symbol **names = nullptr;
    object_attr_getstylenames(x, &n, &names);
    for (long i = 0; i < n; i++) {
        if (object_attr_getinherited(x, names[i])) {
            cpost(" %s: <inherited>\n", names[i]->name);
        } else if (is_style(x)) {
            cpost("%s: style value:\n", names[i]->name);
            ReadGuard read;
            // A style keeps one value for each class, so the whole inner dictionary is printed,
            // where an ordinary object has a single text for the attribute.
            if (_dictionary *inner = inner_of(reinterpret_cast<_style *>(x)->s_values, names[i]))
                dictionary_dump(inner, 1, 1);
        } else {
            long size = 0;
            char *text = nullptr;
            object *attr = object_attr_get(x, names[i]);
            if (attr && attr_gettext(reinterpret_cast<_attr *>(attr), x, &size, &text, 0, 0, 0) ==
                            0 && text && *text)
                cpost(" %s: %s\n", names[i]->name, text);
            else
                cpost(" %s: <undefined>\n", names[i]->name);
            sysmem_freeptr(text);
        }
    }
    sysmem_freeptr(names);
}

void style_loadstylesfromfolder(short path, long factory, long greenroom)
{
    // Each call starts a walk of its own: loops and depth are counted from this folder, and each
    // call may post its own line.
    StyleWalk walk;
    load_styles(path, factory, greenroom, walk);
}

short style_prefslibrarypath(void)
{
    pathid path = 0;
    if (preferences_path("styles", 1, &path) != 0)
        return 0;
    return static_cast<short>(path);
}

short style_getlibrarypath(void)
{
    // The Documents folder's "Styles" when the user has one; Kiv makes
    // nothing in the Documents folder at start.
    pathid lib = 0;
    // The cast to short fits the path number that the folder functions here take; the preferences
    // folder steps in when the user has no "Styles" folder.
    if (const pathid kiv = path_userkivfolder(); kiv && path_getpath(kiv, "Styles", &lib) == 0)
        return static_cast<short>(lib);
    return style_prefslibrarypath();
}

// Every enabled package's "styles" folder, in the registry's order (a
// block the caller frees with sysmem_freeptr, or null with none).
void style_packagefolders(short **paths, long *count)
{
    // The results are cleared before anything can fail, so a caller can free and loop without
    // checking first.
    if (paths)
        *paths = nullptr;
    if (count)
        *count = 0;
    if (!paths || !count)
        return;
    _linklist *list = packages_createsubpathlist("styles", 0);
    const long n = list ? linklist_getsize(list) : 0;
    if (n > 0) {
        *paths = static_cast<short *>(sysmem_newptr(n * static_cast<long>(sizeof(short))));
        // The count is set only once the block is filled, so it cannot promise entries that are
        // not there. The numbers are copied, which lets the list be freed at the end.
        if (*paths) {
            for (long i = 0; i < n; i++)
                (*paths)[i] = static_cast<short>(packages_subpathlist_getpath(list, i));
            *count = n;
        }
    }
    if (list)
        object_free(list);
}

// Loads in a fixed order: factory styles into their own tables, then the user's folder, the
// packages and last the preferences folder into the library. Since store_in keeps the last of a
// name, a package's style replaces the user's of the same name, and one from the preferences
// folder replaces both.
void style_restorelibrary(void)
{
    pathid factory = 0;
    if (path_sysnameinpath("styles", &factory) == 0 && factory)
        style_loadstylesfromfolder(static_cast<short>(factory), 1, 0);
    std::vector<short> folders;
    if (short lib = style_getlibrarypath())
        folders.push_back(lib);
    short *packages = nullptr;
    long count = 0;
    style_packagefolders(&packages, &count);
    for (long i = 0; i < count; i++)
        folders.push_back(packages[i]);
    sysmem_freeptr(packages);
    for (short f : folders)
        style_loadstylesfromfolder(f, 0, 0);
    pathid prefs = 0;
    // When the user has no "Styles" folder, style_getlibrarypath has already given the preferences
    // folder, and it is in the list; the search keeps it from being read twice.
    if (preferences_path("styles", 0, &prefs) == 0 && prefs &&
        std::find(folders.begin(), folders.end(), static_cast<short>(prefs)) == folders.end())
        style_loadstylesfromfolder(static_cast<short>(prefs), 0, 0);
}

void style_menutitle(object *, symbol *name, symbol **text)
{
    if (!text)
        return;
    *text = name;
    // A style that is unknown or has no parent keeps its plain name as title. With a parent the
    // title reads like "warm (based on base)", so titles are for show and must not be used to look
    // a style up.
    _style *s = style_lookup(nullptr, name);
    if (!s || !name || !s->s_parentstyle || s->s_parentstyle == syms().empty)
        return;
    char buf[KIV_PATH_BUFSIZE];
    std::snprintf(buf, sizeof buf, "%s (%s %s)", name->name, str_tr("based on"),
                  s->s_parentstyle->name);
    *text = gensym(buf);
}

// Builds the rows in the order local, library, factory, each group under a header and left out
// when empty. *row is the row of the current style or -1, and *headers the number of headers above
// it. The caller frees *items. Ids are a group's first id plus the position in its sorted list,
// with base or-ed in.
long style_getmenu(object *x, symbol *current, long base, long *row, long *headers, long *count,
                   _style_menuitem **items)
{
    if (!x)
        return -1;
    std::vector<std::string> local, library, factory;
    {
        ReadGuard read;
        local = local_names(style_context(x));
        library = names_of(tables().library);
        factory = names_of(tables().factory);
    }
    std::vector<_style_menuitem> out;
    long r = -1, h = 0, nheaders = 0;
    bool started = false;
    // The "No Style" row and the blank-titled one after it are added with the first group that has
    // styles. With no styles at all the menu therefore stays empty and *row is -1, even when no
    // style is current.
    auto start = [&] {
        if (started)
            return;
        started = true;
        out.push_back({0, base | STYLE_MENU_NOSTYLE, gensym_tr("No Style"), 0});
        out.push_back({1, 0, syms().empty, 0});
        if (!current || current == syms().empty)
            r = 0;
    };
    if (!local.empty()) {
        start();
        out.push_back({2, 0, gensym_tr("Local Styles:"), 0});
        nheaders++;
        for (size_t i = 0; i < local.size(); i++) {
            symbol *name = gensym(local[i].c_str());
            symbol *title = name;
            style_menutitle(x, name, &title);
            const bool tick = name == current;
            out.push_back({0, base | (STYLE_MENU_LOCAL + static_cast<long>(i)), title, tick});
            if (tick) {
                // Rows 0 and 1 are the opening pair and row 2 is this group's header, so the first
                // local style is row 3.
                r = static_cast<long>(i) + 3;
                h = 1;
            }
        }
    }
    if (!library.empty()) {
        start();
        out.push_back({2, 0, gensym_tr("Library Styles:"), 0});
        nheaders++;
        for (size_t i = 0; i < library.size(); i++) {
            symbol *title = nullptr;
            style_menutitle(x, gensym(library[i].c_str()), &title);
            // Library rows carry no tick: choosing one copies it into the patcher, and the copy is
            // then ticked among the local styles.
            out.push_back({0, base | (STYLE_MENU_LIBRARY + static_cast<long>(i)), title, 0});
        }
    }
    if (!factory.empty()) {
        start();
        out.push_back({2, 0, gensym_tr("Factory Styles:"), 0});
        nheaders++;
        for (size_t i = 0; i < factory.size(); i++) {
            symbol *name = gensym(factory[i].c_str());
            const bool tick = name == current;
            if (tick) {
                // The size before the row is added is the row's own number. Example: with 2 local
                // and 3 library styles, the first factory style is row 10 with 3 headers above it.
                r = static_cast<long>(out.size());
                h = nheaders;
            }
            out.push_back({0, base | (STYLE_MENU_FACTORY + static_cast<long>(i)), name, tick});
        }
    }
    if (row)
        *row = r;
    if (headers)
        *headers = h;
    if (count)
        *count = static_cast<long>(out.size());
    if (items) {
        *items = nullptr;
        if (!out.empty()) {
            const long bytes = static_cast<long>(sizeof(_style_menuitem) * out.size());
            *items = static_cast<_style_menuitem *>(sysmem_newptr(bytes));
            // The rows outlive this call only as a copy. If the block cannot be had, the count
            // goes back to 0 to match the null pointer.
            if (*items)
                std::memcpy(*items, out.data(), static_cast<size_t>(bytes));
            else if (count)
                *count = 0;
        }
    }
    return 0;
}

// Turns a chosen id back into a style name. The groups are tested from the highest range down, and
// the ids are compared without the base that style_getmenu can add. *name is null for a negative
// id or a position past the list's end, and the empty symbol for "No Style".
void style_handlemenu(object *x, long id, symbol **name)
{
    if (!name)
        return;
    *name = nullptr;
    if (id < 0)
        return;
    auto pick = [](const std::vector<std::string> &list, long i) -> symbol * {
        return i >= 0 && i < static_cast<long>(list.size()) ? gensym(list[i].c_str()) : nullptr;
    };
    std::vector<std::string> list;
    if (id >= STYLE_MENU_FACTORY) {
        ReadGuard read;
        *name = pick(names_of(tables().factory), id - STYLE_MENU_FACTORY);
    } else if (id >= STYLE_MENU_LIBRARY) {
        {
            // The guard ends with this block, before style_merge takes a WriteGuard: a
            // std::shared_mutex cannot be turned from shared to exclusive while the thread still
            // holds it shared.
            ReadGuard read;
            list = names_of(tables().library);
        }
        *name = pick(list, id - STYLE_MENU_LIBRARY);
        // A library style must be in the patcher to be found from there. The merge may change
        // *name, for example to "warm-1", so the caller has to use what comes back.
        if (*name)
            style_merge(x, name);
    } else if (id >= STYLE_MENU_LOCAL) {
        {
            ReadGuard read;
            list = local_names(style_context(x));
        }
        *name = pick(list, id - STYLE_MENU_LOCAL);
    } else {
        *name = syms().empty;
    }
}

// Runs once, as the flag is set before any work. The steps build on each other: the style class
// must exist before the global style can be made, and the folders are read last because each file
// in them makes a style.
void style_initclass(void)
{
    if (s_initialised)
        return;
    s_initialised = true;
    syms();
    register_style_class();
    inheritab_initclass();
    s_global = style_new(syms().global);
    if (s_global)
        style_initglobal(s_global);
    filldemo_initclass();
    style_restorelibrary();
}

} // extern "C"
