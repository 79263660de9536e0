// Making a patcher from its dictionary: attributes in a fixed order, then
// boxes, then cords.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/atomarray.h"
#include "box/box.h"
#include "box/style.h"
#include "browser/collections/snippet.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "files/filetype.h"
#include "files/jpatcher_load.h"
#include "files/jpatcher_load_internal.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/object_internal.h"
#include "kernel/prefetch.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_gridflags.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"

using kiv_patcher::empty;

namespace {

// Older files give font sizes in points of 96 to 72 (this ratio), before
// the font's height-to-character-height ratio.
constexpr double kOldPointRatio = 1.333333333333;
// The placeholder of a box with only a position is this wide and high.
constexpr double kPlaceholderWidth = 100;
constexpr double kPlaceholderHeight = 20;

symbol *S(const char *s)
{
    return gensym(s);
}

// The keys every box and cord is made with, looked up once: a load asks for
// them thousands of times.
struct LoadSymbols {
    symbol *box, *kivclass, *id, *poundP, *replaced_args, *patchline;
};

const LoadSymbols &load_syms()
{
    static const LoadSymbols s = {gensym("box"), gensym("kivclass"), gensym("id"),
                                  gensym("#P"), gensym("replaced_args"), gensym("patchline")};
    return s;
}

_dictionary *as_dict(object *o)
{
    // Looked up once: loading asks this for every box and cord.
    static symbol *const dictionary = gensym("dictionary");
    return (o && object_classname(o) == dictionary) ? reinterpret_cast<_dictionary *>(o) : nullptr;
}

_dictionary *subdict(_dictionary *d, symbol *key)
{
    object *o = nullptr;
    if (dictionary_getdictionary(d, key, &o) != 0)
        return nullptr;
    return as_dict(o);
}

_dictionary *subdict(_dictionary *d, const char *key)
{
    return subdict(d, S(key));
}

// The attribute takes the key's value when the key is there; otherwise the
// class's object-defaults value would apply (none exist yet) and the
// attribute keeps its value.
// The numbers the files of live patchers had for their grid settings
// (-1: none), by patcher.
struct LoadedGrid {
    char gridonopen = -1, gridsnaponopen = -1;
};
std::unordered_map<const _jpatcher *, LoadedGrid> &loaded_grids()
{
    static auto *m = new std::unordered_map<const _jpatcher *, LoadedGrid>;
    return *m;
}

char &loaded_slot(LoadedGrid &g, const char *key)
{
    return std::strcmp(key, "gridonopen") == 0 ? g.gridonopen : g.gridsnaponopen;
}

void take(_jpatcher *x, _dictionary *d, const char *key, const char *attr = nullptr)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (!dictionary_hasentry(d, S(key)) || dictionary_getatoms(d, S(key), &n, &av) != 0)
        return;
    symbol *name = S(attr ? attr : key);
    if (!object_attr_get(&x->p_ob, name))
        return; // a key whose attribute the patcher lacks is ignored
    object_attr_setvalueof(&x->p_ob, name, static_cast<long>(n), av);
}

// One path component: no "/", not "." or "..", not empty.
bool bare_name(const char *name)
{
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

void fontsize_from(_jpatcher *x, _dictionary *d)
{
    if (x->p_fileversion > 0) {
        take(x, d, "default_fontsize", "fontsize");
        return;
    }
    double s = 0;
    if (!dictionary_hasentry(d, S("default_fontsize")) ||
        dictionary_getfloat(d, S("default_fontsize"), &s) != 0)
        return;
    // Older files give point sizes: a character height is points x 4/3
    // over the face's height-to-character-height ratio.
    x->p_fontsize = s * kOldPointRatio / jfont_ratio_for_name(x->p_fontname);
}

void free_list(_linklist **l)
{
    if (*l) {
        object_free(*l);
        *l = nullptr;
    }
}

void append_symbols(_linklist **list, _dictionary *d, const char *key)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &n, &av) != 0)
        return;
    for (atom_long i = 0; i < n; i++) {
        if (av[i].type != A_SYM)
            continue;
        if (!*list) {
            *list = linklist_new();
            if (!*list)
                return;
            linklist_flags(*list, LINKLIST_FLAG_DATA);
        }
        linklist_append(*list, av[i].value.sym);
    }
}

// "replaced_args": substitution during creation changed these entries of
// a dictionary that may serve the next instance; their texts go back, each
// in its own place.
void restore_replaced_args(_dictionary *box)
{
    _dictionary *r = subdict(box, load_syms().replaced_args);
    if (!r)
        return;
    // A copy whose values are handed to the box one by one.
    _dictionary *copy = dictionary_clone(r);
    long count = 0;
    symbol **keys = nullptr;
    if (copy && dictionary_getkeys_ordered(copy, &count, &keys) == 0) {
        for (long i = 0; i < count; i++) {
            atom a{};
            if (dictionary_getatom(copy, keys[i], &a) != 0 ||
                dictionary_chuckentry(copy, keys[i]) != 0)
                continue;
            if (dictionary_appendatom_flags(box, keys[i], &a, 0) != 0 && a.type == A_OBJ &&
                a.value.obj)
                object_free(a.value.obj);
        }
        dictionary_freekeys(copy, count, keys);
    }
    if (copy)
        object_free(copy);
    dictionary_deleteentry(box, load_syms().replaced_args);
}

// Elements read ahead of the one being made: far enough for the lines to
// arrive while one element is made, near enough to stay in the cache.
constexpr atom_long kReadAheadElements = 2;

// The reader makes an element's dictionaries, entries and values one after
// the other, so in a large patcher (whose parsed tree is out of the cache)
// an element's tree is one run of memory: when that run is ahead, it starts
// loading while an earlier element is made; anything else is left to be
// read when reached.
void read_ahead(const atom *av, atom_long i, atom_long n)
{
    if (i + 1 >= n || av[i].type != A_OBJ || av[i + 1].type != A_OBJ)
        return;
    uintptr_t from = 0, to = 0;
    if (kiv::carved_run(av[i].value.obj, av[i + 1].value.obj, &from, &to))
        kiv::prefetch_lines(from, to);
}

// Whether an atom of an element array is an element (a dictionary). Any
// other atom gets the conversion the getters make (a string becomes a
// symbol; owned as the array says) and is passed over.
bool is_element(atom *a, bool owned)
{
    if (a->type == A_OBJ && as_dict(a->value.obj))
        return true;
    kiv_dict::convert_atom(a, owned);
    return false;
}

// Whether pd is a document the loader owns and frees after the load, which
// the patcher may use up as it is made (JPATCHER_LOADCONSUME_SYMBOL).
bool consumable(_dictionary *pd)
{
    return pd && gensym(JPATCHER_LOADCONSUME_SYMBOL)->thing == pd;
}

// Frees an element whose box or cord is made, when the array owns it: a
// large file's dictionaries would otherwise stay beside all its objects
// until the load ends. The element's place holds nothing from then on.
void release_element(atom *a, bool owned)
{
    if (!owned || a->type != A_OBJ)
        return;
    object *element = a->value.obj;
    a->type = A_NOTHING;
    a->value.obj = nullptr;
    object_free(element);
}

// One place of an element array while its box or cord is made: an element
// the loader set aside is made from its own dictionary, taken now (take)
// and freed as soon as the box or cord is; one left in its place is freed
// then when the document is used up (consume).
class Element {
public:
    Element(_dictionary *pd, atom *place, atom_long index, bool consume, bool owned,
            long (*take)(_dictionary *, atom_long, atom *))
        : place_(place), consume_(consume), owned_(owned),
          set_aside_(consume && place->type == A_NOTHING && take(pd, index, &aside_) == 0)
    {
    }
    ~Element()
    {
        if (set_aside_)
            release_element(&aside_, true);
        else if (consume_)
            release_element(place_, owned_);
    }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;

    // Whether it is an element (is_element), and the atom to make from.
    bool holds_element() { return is_element(value(), set_aside_ || owned_); }
    atom *value() { return set_aside_ ? &aside_ : place_; }

private:
    atom aside_{};
    atom *place_;
    bool consume_, owned_;
    bool set_aside_;
};

// The keys of a box dictionary in their order; none when they cannot be
// read.
std::vector<symbol *> ordered_keys(_dictionary *d)
{
    std::vector<symbol *> out;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) == 0 && keys)
        out.assign(keys, keys + count);
    dictionary_freekeys(d, count, keys);
    return out;
}

// Deletes the entries a box's making added to its dictionary: the class's
// defaults, the older look's colours, a rectangle taken from "rect". The
// box holds what it took from them, and a file's dictionary would
// otherwise hold a copy of every default for each of its boxes until the
// whole patcher is loaded.
void take_back_added(_dictionary *d, const std::vector<symbol *> &before)
{
    for (symbol *key : ordered_keys(d))
        if (std::find(before.begin(), before.end(), key) == before.end())
            dictionary_deleteentry(d, key);
}

struct PoundBinding {
    symbol *sym;
    void *saved;
    PoundBinding(symbol *name, void *value) : sym(name), saved(sym->thing)
    {
        sym->thing = value;
    }
    ~PoundBinding() { sym->thing = saved; }
};

} // namespace

namespace kiv_patcher {

// The patcher's own way of making a box object from its dictionary, used
// until the box layer installs another: the class found without regard to
// case in the namespace; a dictionary constructor gets the dictionary with
// "#P" in it, any other the patcher and the dictionary.
object *default_newbox(object *patcher, symbol *ns, symbol *classname, object *boxdict)
{
    _dictionary *d = as_dict(boxdict);
    kivclass *c = class_findbyname_casefree(ns, classname);
    if (!c || !d)
        return nullptr;
    object *made = nullptr;
    if (c->flags & CLASS_FLAG_NEWDICTIONARY) {
        const std::vector<symbol *> before = ordered_keys(d);
        dictionary_appendobject_flags(d, load_syms().poundP, patcher, DICTIONARY_ENTRY_NOFREE);
        atom a;
        atom_setobj(&a, d);
        made = static_cast<object *>(object_new_typed(ns, c->name, 1, &a));
        dictionary_deleteentry(d, load_syms().poundP);
        restore_replaced_args(d);
        // A box not made leaves the dictionary as it is for the placeholder
        // made in its place.
        if (made)
            take_back_added(d, before);
    } else {
        atom av[2];
        atom_setobj(av, patcher);
        atom_setobj(av + 1, d);
        made = static_cast<object *>(object_new_typed(ns, c->name, 2, av));
    }
    return made;
}

} // namespace kiv_patcher

extern "C" {

void jpatcher_loadstamp(_dictionary *d)
{
    gensym(JPATCHER_LOADSTAMP_SYMBOL)->thing = d;
}

_dictionary *jpatcher_getloadstamp(void)
{
    return static_cast<_dictionary *>(gensym(JPATCHER_LOADSTAMP_SYMBOL)->thing);
}

void jpatcher_restoredependencies(_jpatcher *x, _dictionary *d)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (!dictionary_hasentry(d, S("dependencies")) ||
        dictionary_getatoms(d, S("dependencies"), &n, &av) != 0) {
        free_list(&x->p_dependencynames);
        return;
    }
    for (atom_long i = 0; i < n; i++) {
        _dictionary *e = av[i].type == A_OBJ ? as_dict(av[i].value.obj) : nullptr;
        if (!e)
            continue;
        symbol *name = nullptr, *type = nullptr;
        dictionary_getsym(e, S("name"), &name);
        dictionary_getsym(e, S("type"), &type);
        // A file must not point the project or a collective outside the
        // search path: only bare names are looked up.
        if (!name || !bare_name(name->name)) {
            error("patcher: dependency %s ignored", name ? name->name : "");
            continue;
        }
        if (!x->p_project) {
            jpatcher_adddependency(x, name,
                                   type && type->name[0] ? fileformat_symtofiletype(type) : 0);
            continue;
        }
        char found[KIV_FILENAME_BUFSIZE];
        std::snprintf(found, sizeof found, "%s", name->name);
        pathid vol = 0;
        filetype t = 0;
        if (type == S("fold")) {
            // Folders are reached through the search path only.
            continue;
        }
        if (locatefile_extended(found, &vol, &t, nullptr, 0) == 0 &&
            zgetfn(x->p_project, S("add")))
            object_method(x->p_project, S("add"), gensym(found), reinterpret_cast<void *>(
                                                                    static_cast<intptr_t>(vol)));
    }
    if (x->p_project && zgetfn(x->p_project, S("update")))
        object_method(x->p_project, S("update"));
}

void jpatcher_toolbarmods_fromdictionary(_jpatcher *x, _dictionary *d)
{
    append_symbols(&x->p_toolbaradditions, d, "toolbaradditions");
    append_symbols(&x->p_toolbarexclusions, d, "toolbarexclusions");
}

long jpatcher_fromdictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return -1;
    // 1. Defaults (a patcher being made has just taken them).
    if (!x->p_constructing)
        jpatcher_initdefaults(x);
    // 2.
    object *creator = nullptr;
    const bool stored_box = dictionary_getobject(d, S("###box###"), &creator) == 0 && creator;
    if (stored_box)
        object_obex_storeflags(x, S("###box###"), creator, HASHTAB_FLAG_NOFREE);
    // 3.
    if (fileutils_get_qkvd_info() && fileutils_is_lowload_qkvd(&x->p_ob))
        x->p_toolbarid = S("projectpatcher");
    // 4.
    atom_long argc = 0;
    atom *argv = nullptr;
    if (dictionary_hasentry(d, S("arguments")) &&
        dictionary_getatoms(d, S("arguments"), &argc, &argv) == 0) {
        object_addattr_atoms(&x->p_ob, "arguments", S("atom"), 0, static_cast<long>(argc), argv);
        object_attr_addattr_parse(&x->p_ob, "arguments", "invisible", S("long"), 0, "1");
    }
    // 5, 6.
    atom_long version = 0;
    dictionary_getdeflong(d, S("fileversion"), &version, 0);
    x->p_fileversion = version;
    symbol *ns = nullptr;
    if (dictionary_getsym(d, S("classnamespace"), &ns) != 0 || !ns || ns == empty())
        ns = S("box");
    x->p_classnamespace = ns;
    // 7 to 14.
    take(x, d, "rect");
    take(x, d, "defrect");
    take(x, d, "openrect");
    if (dictionary_hasentry(d, S("bgcolor")))
        take(x, d, "bgcolor", "locked_bgcolor");
    if (dictionary_hasentry(d, S("editing_bgcolor")))
        take(x, d, "editing_bgcolor");
    // An empty name is no font: the default stands, as a save leaves an
    // empty name out and the next load would bring the default back.
    symbol *fontname = nullptr;
    if (dictionary_getsym(d, S("default_fontname"), &fontname) != 0 || fontname != empty())
        take(x, d, "default_fontname", "fontname");
    take(x, d, "default_fontface", "fontface");
    fontsize_from(x, d);
    for (const char *k : {"subpatcher_template", "bglocked", "boxanimatetime",
                          "openinpresentation", "globalpatchername", "toolbarid", "tallnewobj"})
        take(x, d, k);
    atom_long v = 0;
    x->p_gridonopen = jpatcher_gridflag_read(x, d, "gridonopen");
    x->p_gridsnaponopen = jpatcher_gridflag_read(x, d, "gridsnaponopen");
    for (const char *k : {"objectsnaponopen", "statusbarvisible", "toolbarvisible",
                          "lefttoolbarpinned", "toptoolbarpinned", "righttoolbarpinned",
                          "bottomtoolbarpinned", "toolbars_unpinned_last_save", "enablehscroll",
                          "enablevscroll", "defaultfocusbox"})
        take(x, d, k);
    v = 0;
    dictionary_getlong(d, S("imprint"), &v);
    x->p_imprint = v != 0;
    for (const char *k : {"devicewidth", "showrootpatcherontab", "showontab",
                          "workspacedisabled", "description", "digest", "tags",
                          "saveundostack", "isolateaudio", "style"})
        take(x, d, k);
    // 15 to 18.
    jpatcher_restoredependencies(x, d);
    atom_long gn = 0;
    atom *gv = nullptr;
    if (dictionary_getatoms(d, S("gridsize"), &gn, &gv) == 0 && gn == 2)
        x->p_gridsize = _jpoint{atom_getfloat(gv), atom_getfloat(gv + 1)};
    symbol *name = nullptr;
    if (dictionary_getsym(d, S("name"), &name) == 0 && name)
        x->p_name = name;
    take(x, d, "title");
    take(x, d, "noedit");
    // 19.
    if (x->p_openrect.x != 0 && x->p_openrect.y != 0) {
        x->p_defrect.x = x->p_openrect.x;
        x->p_defrect.y = x->p_openrect.y;
    }
    if (x->p_openrect.width != 0 && x->p_openrect.height != 0) {
        x->p_defrect.width = x->p_openrect.width;
        x->p_defrect.height = x->p_openrect.height;
    }
    // 20. The controller refuses a file's "undo" entry: a file must not
    // choose what Undo does.
    object *undo = nullptr;
    if (dictionary_getdictionary(d, S("undo"), &undo) == 0 && undo)
        jpatchercontroller_restoreundofromdictionary(jpatcher_getcontroller(x), undo);
    // 22. File name and folder only from the dictionary the loader stamped:
    // a subpatcher or a paste must never aim a save outside its file.
    if (d == jpatcher_getloadstamp()) {
        symbol *filename = nullptr;
        atom_long vol = 0;
        dictionary_getsym(d, S("filename"), &filename);
        dictionary_getlong(d, S("vol"), &vol);
        if (filename && filename != empty() && vol != 0)
            jpatcher_filename(x, filename->name, static_cast<short>(vol));
        else
            x->p_path = static_cast<long>(vol);
    }
    // 23.
    if (_dictionary *snippet = subdict(d, "snippetinfo")) {
        if (x->p_snippetinfo)
            object_free(x->p_snippetinfo);
        x->p_snippetinfo = dictionary_clone(snippet);
    } else if (d == jpatcher_getloadstamp() && !x->p_snippetinfo && x->p_filename) {
        // A snippet file saved without its info gets one named after it.
        const std::string file = x->p_filename->name;
        const std::string suffix = SNIPPET_SUFFIX;
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            x->p_snippetinfo = dictionary_new();
            if (x->p_snippetinfo)
                dictionary_appendstring(x->p_snippetinfo, S("name"),
                                        file.substr(0, file.size() - suffix.size()).c_str());
        }
    }
    // 24.
    jpatcher_stylecolors_fromdictionary(&x->p_ob, d);
    // 25, 26.
    jpatcher_toolbarmods_fromdictionary(x, d);
    jpatcher_pastefromdictionary(x, d);
    // 27. Recorded as an edit: such a file opens changed, and one undo
    // gives the boxes back as saved.
    if (x->p_imprint && g_kiv_imprint_setdefaults) {
        long n = 0;
        atom *boxes = nullptr;
        if (jpatcher_getboxes(x, &n, &boxes) == 0 && n > 0)
            jpatchercontroller_setdefaults(jpatcher_getcontroller(x), n, boxes);
        if (boxes)
            sysmem_freeptr(boxes);
    }
    // 28.
    if (stored_box)
        object_obex_storeflags(x, S("###box###"), nullptr, HASHTAB_FLAG_NOFREE);
    x->p_fileversion = 1;
    return 0;
}

// Merges the "styles" of a patcher dictionary; true when a style took
// another name because its name was in use. An entry that is not an array
// of dictionaries is passed over and the rest of the patcher loads.
static bool merge_styles(_jpatcher *x, _dictionary *pd)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(pd, S("styles"), &n, &av) != 0)
        return false;
    std::vector<object *> dicts;
    for (atom_long i = 0; i < n; i++)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) &&
            object_classname(atom_getobj(av + i)) == S("dictionary"))
            dicts.push_back(static_cast<object *>(atom_getobj(av + i)));
    long changed = 0;
    for (object *d : dicts)
        style_mergetopatcher(&x->p_ob, reinterpret_cast<_dictionary *>(d), &changed);
    return changed != 0;
}

// A box whose style was renamed while its patcher dictionary was merged
// takes the new name.
void jpatcher_checkstylename(_jpatcher *x, object *box)
{
    symbol *name = object_attr_getsym(box, S("style"));
    symbol *renamed = nullptr;
    if (name && name != empty() && style_lookuprename(&x->p_ob, name, &renamed) && renamed)
        object_attr_setsym(box, S("style"), renamed);
}

void jpatcher_pastefromdictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return;
    const bool own_map = x->p_namechanges == nullptr;
    if (own_map)
        x->p_namechanges = dictionary_new();
    _dictionary *pd = subdict(d, "patcher");
    if (!pd)
        pd = d;
    PoundBinding bind_pd(S("#PD"), pd);
    if (!subdict(pd, "appversion")) {
        if (_dictionary *version = jpatcher_fallback_version())
            dictionary_appenddictionary(pd, S("appversion"), reinterpret_cast<object *>(version));
    }
    const bool renamed = merge_styles(x, pd);
    const bool consume = consumable(pd);
    // The element arrays are taken as they stand and each string among
    // them converted when its turn comes, as dictionary_getatoms would have
    // converted them all first: that would read every element's record
    // before the first box is made, a cold read each in a large patcher,
    // while each element's memory is read ahead just before its turn.
    atom_long n = 0;
    atom *av = nullptr;
    bool owned = false;
    {
        atom_long boxes = 0, lines = 0;
        atom *unused = nullptr;
        kiv_dict::getatoms_unconverted(pd, S("boxes"), &boxes, &unused, &owned);
        kiv_dict::getatoms_unconverted(pd, S("lines"), &lines, &unused, &owned);
        if (x->p_index && boxes >= 0 && lines >= 0) {
            try {
                kiv_patcher::index_reserve(x->p_index, static_cast<size_t>(boxes),
                                           static_cast<size_t>(lines));
            } catch (const std::bad_alloc &) {
                // Only a head start: the tables grow as the boxes come.
            }
        }
    }
    if (kiv_dict::getatoms_unconverted(pd, S("boxes"), &n, &av, &owned) == 0) {
        // The array stays put while boxes are made: nothing appends to pd.
        for (atom_long i = 0; i < n; i++) {
            read_ahead(av, i + kReadAheadElements, n);
            Element e(pd, av + i, i, consume, owned, jpatcher_load_takebox);
            if (e.holds_element()) {
                atom result{};
                jpatcher_newobject(x, nullptr, 1, e.value(), &result);
                if (renamed && atom_gettype(&result) == A_OBJ && atom_getobj(&result))
                    jpatcher_checkstylename(x, static_cast<object *>(atom_getobj(&result)));
            }
        }
        // What is left of the array is the load's to free, and nothing
        // reads it again: gone now, it leaves its room to the cords.
        if (consume)
            dictionary_deleteentry(pd, S("boxes"));
    }
    if (renamed)
        style_clearrename(&x->p_ob);
    n = 0;
    av = nullptr;
    if (kiv_dict::getatoms_unconverted(pd, S("lines"), &n, &av, &owned) == 0) {
        // Last to first: the cord list comes out in the order it was saved
        // and the connections are remade in their first order.
        for (atom_long i = n; i-- > 0;) {
            if (i >= kReadAheadElements)
                read_ahead(av, i - kReadAheadElements, n);
            Element e(pd, av + i, i, consume, owned, jpatcher_load_takeline);
            if (e.holds_element()) {
                atom result{};
                jpatcher_newpatchline(x, nullptr, 1, e.value(), &result);
            }
        }
    }
    if (own_map) {
        object_free(x->p_namechanges);
        x->p_namechanges = nullptr;
    }
}

long jpatcher_newobject(_jpatcher *x, symbol *, long argc, atom *argv, atom *result)
{
    if (result)
        atom_setobj(result, nullptr);
    if (!x || argc < 1 || !argv)
        return -1;
    _dictionary *element = argv[0].type == A_OBJ ? as_dict(argv[0].value.obj) : nullptr;
    if (!element) {
        if (argv[0].type != A_SYM)
            return -1;
        void *made = object_method_typed(&x->p_ob, argv[0].value.sym, argc, argv, nullptr) == 0
                         ? jpatcher_getlastobject(x)
                         : nullptr;
        if (result)
            atom_setobj(result, made);
        return made ? 0 : -1;
    }
    const LoadSymbols &k = load_syms();
    _dictionary *box = subdict(element, k.box);
    if (!box)
        box = element;
    symbol *classname = nullptr;
    if (dictionary_getsym(box, k.kivclass, &classname) != 0 || !classname)
        return -1;
    PoundBinding bind_p(k.poundP, x);
    const pathid saved_default = path_getdefault();
    if (x->p_path)
        path_setdefault(static_cast<pathid>(x->p_path), 0);
    else if (jpatcher_get_loadingparent(x))
        path_setdefault(0, 0);

    symbol *oldid = nullptr;
    dictionary_getsym(box, k.id, &oldid);
    auto *made = g_kiv_hooks.jpatcher_newbox(&x->p_ob, x->p_classnamespace, classname,
                                             reinterpret_cast<object *>(box));
    _jbox *b = reinterpret_cast<_jbox *>(made);
    if (!b) {
        atom_long pn = 0;
        atom *pv = nullptr;
        if (!dictionary_hasentry(box, S("patching_rect")) &&
            dictionary_getatoms(box, S("patching_position"), &pn, &pv) == 0 && pn >= 2) {
            atom r[4];
            atom_setfloat(r, atom_getfloat(pv));
            atom_setfloat(r + 1, atom_getfloat(pv + 1));
            atom_setfloat(r + 2, kPlaceholderWidth);
            atom_setfloat(r + 3, kPlaceholderHeight);
            dictionary_appendatoms(box, S("patching_rect"), 4, r);
        }
        b = jpatcher_makejuibogus(x, classname, box);
    }
    if (b) {
        // A box that had to take another identifier: pasted cords follow it.
        if (oldid && oldid != empty() && b->b_id && b->b_id != oldid && x->p_namechanges &&
            jpatcher_getnamechange(x, oldid) == oldid)
            jpatcher_appendnamechange(x, oldid, b->b_id);
        jpatcher_offsetobject(x, b);
        // A subpatcher reopened from the saved workspace takes its entry.
        if (object *o = jbox_get_object(&b->b_ob); o && jpatcher_is(o))
            jpatcher_restorefromkivworkspace_initsubpatcher(reinterpret_cast<_jpatcher *>(o));
        if (result) {
            atom_setobj(result, b);
            jpatcher_setlastobject(x, b);
            if (x->p_newobjlog)
                jpatcher_appendnewobject(x, b);
            if (x->p_hiddencreation)
                b->b_hidden = 1;
        }
    }
    path_setdefault(saved_default, 0);
    return b ? 0 : -1;
}

long jpatcher_newpatchline(_jpatcher *x, symbol *, long argc, atom *argv, atom *result)
{
    if (result)
        atom_setobj(result, nullptr);
    _dictionary *element = (x && argc >= 1 && argv && argv[0].type == A_OBJ)
                               ? as_dict(argv[0].value.obj)
                               : nullptr;
    _dictionary *line = element ? subdict(element, load_syms().patchline) : nullptr;
    if (!line)
        return 0;
    atom av[2];
    atom_setobj(av, x);
    atom_setobj(av + 1, line);
    static symbol *const nobox = gensym("nobox");
    static symbol *const jpatchline = gensym("jpatchline");
    void *made = object_new_typed(nobox, jpatchline, 2, av);
    if (result)
        atom_setobj(result, made);
    return 0;
}

_jbox *jpatcher_makejuibogus(_jpatcher *x, symbol *classname, _dictionary *boxdict)
{
    if (!x)
        return nullptr;
    _dictionary *copy = boxdict ? dictionary_clone(boxdict) : dictionary_new();
    if (!copy)
        return nullptr;
    dictionary_deleteentry(copy, S("#P"));
    dictionary_appendobject_flags(copy, S("#P"), &x->p_ob, DICTIONARY_ENTRY_NOFREE);
    dictionary_appendsym(copy, S("realclass"), classname ? classname : empty());
    atom a;
    atom_setobj(&a, copy);
    auto *b = static_cast<_jbox *>(object_new_typed(S("box"), S("juibogus"), 1, &a));
    object_free(copy);
    if (b) {
        b->b_bogus = 1;
        // A class that exists but refused to make the box has said why.
        if (!classname || !class_findbyname(S("box"), classname))
            object_error(&b->b_ob, "%s: no such object", classname ? classname->name : "");
    }
    return b;
}

void jpatcher_offsetobject(_jpatcher *x, _jbox *b)
{
    if (!x || !b || (x->p_pasteoffset.x == 0 && x->p_pasteoffset.y == 0))
        return;
    b->b_patching_rect.x += x->p_pasteoffset.x;
    b->b_patching_rect.y += x->p_pasteoffset.y;
    // The views made the box's component when it became ready, on the
    // rectangle before the offset.
    jbox_patchernotify(b, S("patching_rect"));
    if (b->b_presentation_rect.width != 0 && b->b_presentation_rect.height != 0) {
        b->b_presentation_rect.x += x->p_pasteoffset.x;
        b->b_presentation_rect.y += x->p_pasteoffset.y;
        jbox_patchernotify(b, S("presentation_rect"));
    }
}

long jpatcher_getboxes(_jpatcher *x, long *count, atom **boxes)
{
    if (!x || !count || !boxes)
        return -1;
    const atom_long n = jpatcher_getboxcount(x);
    *count = static_cast<long>(n);
    *boxes = nullptr;
    if (n == 0)
        return 0;
    *boxes = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom) * n)));
    if (!*boxes) {
        *count = 0;
        return -1;
    }
    for (atom_long i = 0; i < n; i++)
        atom_setobj(*boxes + i, jpatcher_getnthobject(x, i));
    return 0;
}

} // extern "C"

extern "C" char jpatcher_gridflag_read(_jpatcher *x, _dictionary *d, const char *key)
{
    atom_long v = 0;
    const bool present = d && key && dictionary_getlong(d, S(key), &v) == 0;
    if (x && key) {
        LoadedGrid &g = loaded_grids()[x];
        loaded_slot(g, key) = present && v >= 0 && v <= 2 ? char(v) : char(-1);
    }
    return present && v == 2 ? 1 : 0;
}

extern "C" long jpatcher_gridflag_tosave(_jpatcher *x, const char *key, char on)
{
    auto it = x && key ? loaded_grids().find(x) : loaded_grids().end();
    if (it != loaded_grids().end()) {
        const char loaded = loaded_slot(it->second, key);
        if (loaded >= 0 && (loaded == 2) == (on != 0))
            return loaded;
    }
    return on ? 2 : 1;
}

extern "C" void jpatcher_gridflag_forget(_jpatcher *x)
{
    loaded_grids().erase(x);
}
