// Writing a patcher back to its dictionary and to a file; the file name
// and the dirty state that saving changes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/atomicfile.h"
#include "box/style.h"
#include "browser/collections/snippet.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/jsonwriter.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "files/version.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/prefetch.h"
#include "kernel/sysmem_internal.h"
#include "patcher/crashrecovery.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_gridflags.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_filewatch.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatcher_tabs.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
#include "platform/linuxfs.h"

using kiv_patcher::empty;

namespace {

// The file text is written in blocks of this many bytes.
constexpr size_t kWriteBlock = 64 * 1024;
// The name of a patcher file is cut to this many characters.
constexpr size_t kNameMax = 511;

_jpatcher *s_saving = nullptr; // the outermost patcher being written
jpatcher_writefault_fn s_writefault = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// Whether the patcher's colour is exactly its object default.
bool same_as_default(_jpatcher *x, const char *attr, const _jrgba &c)
{
    const double rgba[4] = {c.red, c.green, c.blue, c.alpha};
    return defaults_comparecolor(&x->p_ob, S(attr), rgba) != 0;
}

// Appends the attribute's value: one atom for a single value, else an
// array; nothing when it has no value or the patcher lacks it.
void put_attr(_jpatcher *x, _dictionary *d, const char *key, const char *attr = nullptr)
{
    symbol *name = S(attr ? attr : key);
    if (!object_attr_get(&x->p_ob, name))
        return;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(&x->p_ob, name, &ac, &av) != 0 || ac < 1 || !av) {
        sysmem_freeptr(av);
        return;
    }
    if (ac == 1 && !(av->type == A_SYM && av->value.sym == empty() &&
                     std::strcmp(key, "title") != 0))
        dictionary_appendatom(d, S(key), av);
    else if (ac > 1)
        dictionary_appendatoms(d, S(key), ac, av);
    sysmem_freeptr(av);
}

void put_rect(_dictionary *d, const char *key, const _jrect &r)
{
    atom av[4];
    atom_setfloat(av, r.x);
    atom_setfloat(av + 1, r.y);
    atom_setfloat(av + 2, r.width);
    atom_setfloat(av + 3, r.height);
    dictionary_appendatoms(d, S(key), 4, av);
}

void put_symbols(_dictionary *d, const char *key, _linklist *list)
{
    const long n = list ? static_cast<long>(linklist_getsize(list)) : 0;
    if (n == 0)
        return;
    std::string dummy;
    atom *av = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * n));
    if (!av)
        return;
    for (long i = 0; i < n; i++)
        atom_setsym(av + i, static_cast<symbol *>(linklist_getindex(list, i)));
    dictionary_appendatoms(d, S(key), n, av);
    sysmem_freeptr(av);
}

// Slots of the table of a dictionary that holds one key: the holder of
// each box and each cord (tables grow if more keys ever come).
constexpr long kHolderSlots = 1;
// First slots of the table of a saved box and of a saved cord: a box
// writes a dozen or two keys, a cord two to five. A table grows past two
// keys a slot, so a larger box costs a growth or two; the default 59 slots
// would cost every cord of a large patcher half a kilobyte to clear, walk
// and free for nothing.
constexpr long kBoxSlots = 17;
constexpr long kLineSlots = 3;

// {key: d} as an object atom holding a new dictionary of the given first
// slots (owned by the array). Both dictionaries take no locks (see
// jpatcher_appendtodictionary).
_dictionary *wrap(atom *slot, symbol *key, long slots)
{
    _dictionary *outer = dictionary_new_hashsize(kHolderSlots);
    _dictionary *inner = dictionary_new_hashsize(slots);
    if (!outer || !inner) {
        if (outer)
            object_free(outer);
        if (inner)
            object_free(inner);
        atom_setobj(slot, nullptr);
        return nullptr;
    }
    kiv_dict::make_readonly_unshared(outer);
    kiv_dict::make_readonly_unshared(inner);
    dictionary_appenddictionary(outer, key, reinterpret_cast<object *>(inner));
    atom_setobj(slot, outer);
    return inner;
}

// A box or cord that cleared the dictionary it was given to fill (copying
// a kept one over it) has made it lock again, with a table of the default
// size: it is switched back, so that the whole tree is freed alike.
void keep_unlocked(_dictionary *d)
{
    if (!kiv_dict::is_readonly(d))
        dictionary_readonly(d, 1);
}

// The boxes and cords of a large patcher lie far apart in memory and are
// last touched long before a save: each record waited for in turn would
// cost a save a memory round trip or more per box and per cord. The walks
// fetch ahead: the list element kFetchElement steps ahead, the record of
// the one kFetchRecord steps ahead (its element came in meanwhile), and
// for a cord the boxes it joins kFetchEnds steps ahead (its record came in
// meanwhile). A few steps cover the latency: each step is a whole box's or
// cord's save.
constexpr int kFetchElement = 8;
constexpr int kFetchRecord = 4;
constexpr int kFetchEnds = 2;
// The leading bytes of a box and of a cord that their saves read (the
// header, ends, ids, rectangles, flags).
constexpr uintptr_t kBoxFetchBytes = offsetof(_jbox, b_temp);
constexpr uintptr_t kLineFetchBytes = offsetof(_jpatchline, l_temp);

void fetch_record(const void *r, uintptr_t bytes)
{
    const auto start = reinterpret_cast<uintptr_t>(r);
    kiv::prefetch_lines(start, start + bytes);
}

// A cursor that many elements ahead of the walk (null once past the end);
// backwards walks by prev, forwards by next.
linklistelem *ahead_of(linklistelem *e, int steps, bool backwards)
{
    for (; e && steps > 0; steps--)
        e = backwards ? e->prev : e->next;
    return e;
}

linklistelem *step(linklistelem *e, bool backwards)
{
    return e ? (backwards ? e->prev : e->next) : nullptr;
}

// Moves the three cursors one element on and fetches what each stands
// for. Elements only are followed; a record is read only through an
// element not marked for removal (its thing may be gone).
struct FetchAhead {
    linklistelem *element, *record, *ends;
    bool backwards;
    bool cord;

    FetchAhead(linklistelem *first, bool back, bool is_cord)
        : element(ahead_of(first, kFetchElement, back)),
          record(ahead_of(first, kFetchRecord, back)),
          ends(ahead_of(first, kFetchEnds, back)),
          backwards(back),
          cord(is_cord)
    {
    }

    void advance()
    {
        element = step(element, backwards);
        record = step(record, backwards);
        ends = step(ends, backwards);
        if (element)
            kiv::prefetch(element);
        if (record && !record->marked && record->thing)
            fetch_record(record->thing, cord ? kLineFetchBytes : kBoxFetchBytes);
        if (cord && ends && !ends->marked && ends->thing) {
            auto *l = static_cast<const _jpatchline *>(ends->thing);
            if (l->l_box1)
                kiv::prefetch(&l->l_box1->b_id);
            if (l->l_box2)
                kiv::prefetch(&l->l_box2->b_id);
        }
    }
};

// The error that refuses a save over an existing item that may not be
// written, or 0. The temporary file renamed over it needs only the folder,
// so without this a file the user locked would be replaced all the same. A
// file with no write bit for anyone counts as locked also for the
// superuser, whom the system lets write anything.
long locked_file_error(const char *target)
{
    std::string file;
    if (kiv::data::resolve_link_target(target, file) != 0)
        return 0; // the writer reports what is wrong with the name
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0; // a folder too: the writer answers EISDIR
    // A pipe, socket or device is no document: the rename would put a file
    // in its place.
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (kiv::platform::is_read_only(file, st))
        return EACCES;
    return 0;
}

bool is_visible_in_box(_jpatcher *x)
{
    // Shown in a view of its own (a patcher-in-a-box shown with its
    // parent does not count).
    return x && __atomic_load_n(&x->p_visibleviews, __ATOMIC_ACQUIRE) > 0;
}

} // namespace

namespace kiv_patcher {

long default_box_appendtodictionary(object *box, object *dict)
{
    static symbol *const append = gensym("appendtodictionary");
    if (!box || !dict || !zgetfn(box, append))
        return -1;
    object_method(box, append, dict);
    return 0;
}

void document_free(_jpatcher *x)
{
    for (_linklist **l : {&x->p_dependencynames, &x->p_toolbaradditions,
                          &x->p_toolbarexclusions}) {
        if (*l) {
            object_free(*l);
            *l = nullptr;
        }
    }
    jpatcher_cleardependencylist(x);
    if (x->p_snippetinfo) {
        object_free(x->p_snippetinfo);
        x->p_snippetinfo = nullptr;
    }
    if (_hashtab *names = jpatcher_globalnametable()) {
        void *found = nullptr;
        if (x->p_globalpatchername && x->p_globalpatchername != empty() &&
            hashtab_lookup(names, x->p_globalpatchername, &found) == 0 && found == x)
            hashtab_chuckkey(names, x->p_globalpatchername);
    }
    if (s_saving == x)
        s_saving = nullptr;
}

} // namespace kiv_patcher

extern "C" {

long jpatcher_appendappversiontodictionary(_dictionary *d)
{
    if (!d)
        return -1;
    _dictionary *v = dictionary_new();
    if (!v)
        return -1;
    long major = 0, minor = 0, revision = 0;
    kiv_versiontriple(&major, &minor, &revision);
    dictionary_appendlong(v, S("major"), major);
    dictionary_appendlong(v, S("minor"), minor);
    dictionary_appendlong(v, S("revision"), revision);
    dictionary_appendsym(v, S("architecture"), S("x64"));
    dictionary_appendlong(v, S("modernui"), 1);
    return dictionary_appenddictionary(d, S("appversion"), reinterpret_cast<object *>(v));
}

// An embedded project travels inside its patcher's file. Its answer is a
// new dictionary the file takes over; anything else is not the patcher's
// to keep or free.
static void append_project(_jpatcher *x, _dictionary *p)
{
    auto *d = static_cast<object *>(object_method(x->p_project, S("serialize")));
    if (d && object_classname(d) == S("dictionary"))
        dictionary_appenddictionary(p, S("project"), d);
}

// The local styles as an array, one dictionary per name in name order,
// "name" first.
static void put_styles(_jpatcher *x, _dictionary *p)
{
    long n = 0;
    symbol **names = nullptr;
    style_getnames(&x->p_ob, &n, &names);
    if (n <= 0)
        return;
    std::vector<atom> out;
    for (long i = 0; i < n; i++) {
        atom a;
        if (jpatcher_appendboxstyletodictionary(x, names[i], &a) == 0)
            out.push_back(a);
    }
    sysmem_freeptr(names);
    if (!out.empty())
        dictionary_appendatoms(p, S("styles"), static_cast<atom_long>(out.size()), out.data());
}

long jpatcher_boxstyles_appendtodictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return -1;
    put_styles(x, d);
    return 0;
}

long jpatcher_doappendboxestodictionary(_jpatcher *x, _dictionary *d, long markedonly)
{
    if (!x || !d || !x->p_boxes)
        return -1;
    static symbol *const box_key = gensym("box");
    std::vector<atom> out;
    out.reserve(static_cast<size_t>(x->p_boxes->count));
    // Walked from the last element by links: the oldest box comes first.
    FetchAhead fetch(x->p_boxes->tail, true, false);
    for (linklistelem *e = x->p_boxes->tail; e; e = e->prev, fetch.advance()) {
        auto *b = e->marked ? nullptr : static_cast<_jbox *>(e->thing);
        if (!b || (markedonly && !jpatcher_box_checktemp(x, b)))
            continue;
        atom slot;
        _dictionary *inner = wrap(&slot, box_key, kBoxSlots);
        if (!inner)
            continue;
        g_kiv_hooks.jbox_appendtodictionary(&b->b_ob, reinterpret_cast<object *>(inner));
        keep_unlocked(inner);
        out.push_back(slot);
    }
    const long r = dictionary_appendatoms(d, S("boxes"), static_cast<atom_long>(out.size()),
                                          out.data());
    return r;
}

long jpatcher_doappendlinestodictionary(_jpatcher *x, _dictionary *d, long markedonly)
{
    if (!x || !d || !x->p_lines)
        return -1;
    static symbol *const line_key = gensym("patchline");
    static symbol *const append = gensym("appendtodictionary");
    std::vector<atom> out;
    out.reserve(static_cast<size_t>(x->p_lines->count));
    FetchAhead fetch(x->p_lines->head, false, true);
    for (linklistelem *e = x->p_lines->head; e; e = e->next, fetch.advance()) {
        auto *l = e->marked ? nullptr : static_cast<_jpatchline *>(e->thing);
        if (!l || (markedonly && !l->l_temp))
            continue;
        atom slot;
        _dictionary *inner = wrap(&slot, line_key, kLineSlots);
        if (!inner)
            continue;
        // A cord that answers non-zero has nothing to save (a pending cord
        // still being drawn): its slot goes.
        using Append = long (*)(object *, _dictionary *);
        method m = zgetfn(&l->l_ob, append);
        if (m && kiv::fn_cast<Append>(m)(&l->l_ob, inner) != 0) {
            object_free(static_cast<object *>(atom_getobj(&slot)));
            continue;
        }
        keep_unlocked(inner);
        out.push_back(slot);
    }
    const long r = dictionary_appendatoms(d, S("lines"), static_cast<atom_long>(out.size()),
                                          out.data());
    return r;
}

// The box or cord an atom names: the object itself when it is linked
// here, else what it names as a moniker or (boxes) as an identifier.
static _jbox *named_box(_jpatcher *x, const atom *a)
{
    if (_jbox *b = jpatcher_boxfromatom(x, a))
        return b;
    if (a->type != A_OBJ || !a->value.obj)
        return nullptr;
    object *o = jpatcher_objectformoniker(x, static_cast<object *>(a->value.obj));
    auto *b = reinterpret_cast<_jbox *>(o);
    return o && x->p_index && x->p_index->box_linked(b) ? b : nullptr;
}

static _jpatchline *named_line(_jpatcher *x, const atom *a)
{
    if (!x->p_index || a->type != A_OBJ || !a->value.obj)
        return nullptr;
    auto *l = reinterpret_cast<_jpatchline *>(a->value.obj);
    if (x->p_index->linenodes.count(l))
        return l;
    l = reinterpret_cast<_jpatchline *>(
        jpatcher_objectformoniker(x, static_cast<object *>(a->value.obj)));
    return l && x->p_index->linenodes.count(l) ? l : nullptr;
}

long jpatcher_appendboxestodictionary(_jpatcher *x, _dictionary *d, long count, atom *boxes)
{
    if (!x || !d || count < 0 || (count && !boxes))
        return -1;
    jpatcher_box_pushtemp(x);
    jpatcher_box_cleartemp(x);
    for (long i = 0; i < count; i++)
        if (_jbox *b = named_box(x, boxes + i))
            jpatcher_box_settemp(x, b, 1);
    const long r = jpatcher_doappendboxestodictionary(x, d, 1);
    jpatcher_box_poptemp(x);
    return r;
}

long jpatcher_appendlinestodictionary(_jpatcher *x, _dictionary *d, long count, atom *cords)
{
    if (!x || !d || !x->p_lines || count < 0 || (count && !cords))
        return -1;
    linklist_funall(x->p_lines, reinterpret_cast<linklist_fun>(jpatchline_cleartemp), nullptr);
    jpatcher_patchline_marktemp(x, count, cords);
    const long r = jpatcher_doappendlinestodictionary(x, d, 1);
    linklist_funall(x->p_lines, reinterpret_cast<linklist_fun>(jpatchline_cleartemp), nullptr);
    return r;
}

long jpatcher_linestodictionaries(_jpatcher *x, long count, atom *cords, atom **out)
{
    if (!x || count < 0 || (count && !cords) || !out)
        return -1;
    *out = nullptr;
    auto *av = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * (count ? count : 1)));
    if (!av)
        return -1;
    static symbol *const append = gensym("appendtodictionary");
    using Append = long (*)(object *, _dictionary *);
    for (long i = 0; i < count; i++) {
        _jpatchline *l = named_line(x, cords + i);
        method m = l ? zgetfn(&l->l_ob, append) : nullptr;
        if (!m)
            continue;
        // Plain dictionaries: these are kept (by undo) and may be changed.
        _dictionary *outer = dictionary_new();
        _dictionary *inner = dictionary_new();
        if (!outer || !inner || kiv::fn_cast<Append>(m)(&l->l_ob, inner) != 0) {
            if (outer)
                object_free(outer);
            if (inner)
                object_free(inner);
            continue;
        }
        dictionary_appenddictionary(outer, S("patchline"), reinterpret_cast<object *>(inner));
        atom_setobj(av + i, outer);
    }
    *out = av;
    return 0;
}

long jpatcher_doappenddependencycachetodictionary(_jpatcher *x, _dictionary *d, long filter)
{
    // The filter sorts the entries of the dependency list, which is not
    // kept yet: the externals found in the boxes are all there is.
    (void)filter;
    if (!x || !d)
        return -1;
    std::vector<atom> entries;
    if (x->p_classnamespace == S("box")) {
        std::vector<symbol *> seen;
        struct Walk {
            std::vector<symbol *> *seen;
            std::vector<atom> *entries;
        } walk{&seen, &entries};
        jpatcher_iterate(
            &x->p_ob,
            [](void *arg, object *o) -> long {
                auto *w = static_cast<Walk *>(arg);
                kivclass *c = o ? object_class(o) : nullptr;
                if (!c || class_getpath(c) == 0)
                    return 0;
                symbol *yes = gensym("yes");
                if (class_extra_lookup(c, gensym("vmrfactoryexternal")) == yes ||
                    class_extra_lookup(c, gensym("vmrexcludefromcollectives")) == yes)
                    return 0;
                for (symbol *s : *w->seen)
                    if (s == c->name)
                        return 0;
                w->seen->push_back(c->name);
                _dictionary *e = dictionary_new();
                if (!e)
                    return 0;
                char name[1024];
                std::snprintf(name, sizeof name, "%s.%s", c->name->name, "kvo");
                dictionary_appendsym(e, gensym("name"), gensym(name));
                dictionary_appendsym(e, gensym("type"), gensym("kvXT"));
                atom a;
                atom_setobj(&a, e);
                w->entries->push_back(a);
                return 0;
            },
            &walk, JPATCHER_ITERATE_DESCEND | JPATCHER_ITERATE_BOXNAMESPACE, nullptr);
    }
    return dictionary_appendatoms(d, S("dependency_cache"), static_cast<atom_long>(entries.size()),
                                  entries.data());
}

long jpatcher_savedependencies(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return -1;
    if (x->p_project || !x->p_dependencynames || !linklist_getsize(x->p_dependencynames))
        return 0;
    std::vector<atom> deps;
    const long n = static_cast<long>(linklist_getsize(x->p_dependencynames));
    for (long i = 0; i < n; i++) {
        auto *e = static_cast<_dictionary *>(linklist_getindex(x->p_dependencynames, i));
        if (!e)
            continue;
        atom a;
        atom_setobj(&a, dictionary_clone(e));
        if (a.value.obj)
            deps.push_back(a);
    }
    return dictionary_appendatoms(d, S("dependencies"), static_cast<atom_long>(deps.size()),
                                  deps.data());
}

long jpatcher_toolbarmods_appendtodictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return -1;
    put_symbols(d, "toolbaradditions", x->p_toolbaradditions);
    put_symbols(d, "toolbarexclusions", x->p_toolbarexclusions);
    return 0;
}



long jpatcher_appendtodictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return -1;
    const bool outermost = s_saving == nullptr;
    if (outermost)
        s_saving = x;
    // The records of the tree made here are written and freed together.
    // A subpatcher saved inside a box carves on in its enclosing patcher's
    // arena: a scope of its own would start a slab of its own, and a
    // patcher of many small subpatchers would hold a mostly empty 64 KB
    // slab for each while its tree lives.
    std::optional<kiv::ArenaScope> arena;
    if (outermost)
        arena.emplace();
    _dictionary *p = dictionary_new();
    if (!p) {
        if (outermost)
            s_saving = nullptr;
        return -1;
    }
    // The tree is a document made on this thread and handed over whole, as
    // a parsed one is: its dictionaries take no locks. A lock per list
    // would be a mutex made for every table bucket and entry list, two
    // dozen for each box with its cords, written for nothing and freed
    // again; and a tree without them is freed by the tables' private path.
    kiv_dict::make_readonly_unshared(p);
    dictionary_appenddictionary(d, S("patcher"), reinterpret_cast<object *>(p));
    dictionary_appendlong(p, S("fileversion"), x->p_fileversion);
    jpatcher_appendappversiontodictionary(p);
    const _jrect &o = x->p_openrect;
    if ((o.x == 0 && o.y == 0) || (o.width == 0 && o.height == 0))
        put_attr(x, p, "rect");
    if (o.x != 0 || o.y != 0 || o.width != 0 || o.height != 0)
        put_rect(p, "openrect", o);
    // A background colour that is still the object default is left out: a
    // changed default then reaches the patcher when it is opened again.
    if (!same_as_default(x, "locked_bgcolor", x->p_locked_bgcolor))
        put_attr(x, p, "bgcolor", "locked_bgcolor");
    if (!same_as_default(x, "editing_bgcolor", x->p_editing_bgcolor))
        put_attr(x, p, "editing_bgcolor");
    put_attr(x, p, "bglocked");
    put_attr(x, p, "openinpresentation");
    put_attr(x, p, "default_fontsize", "fontsize");
    put_attr(x, p, "default_fontface", "fontface");
    put_attr(x, p, "default_fontname", "fontname");
    dictionary_appendlong(p, S("gridonopen"),
                          jpatcher_gridflag_tosave(x, "gridonopen", x->p_gridonopen));
    put_attr(x, p, "gridsize");
    dictionary_appendlong(p, S("gridsnaponopen"),
                          jpatcher_gridflag_tosave(x, "gridsnaponopen", x->p_gridsnaponopen));
    for (const char *k : {"objectsnaponopen", "statusbarvisible", "toolbarvisible",
                          "lefttoolbarpinned", "toptoolbarpinned", "righttoolbarpinned",
                          "bottomtoolbarpinned", "toolbars_unpinned_last_save", "tallnewobj",
                          "boxanimatetime"})
        put_attr(x, p, k);
    dictionary_appendlong(p, S("imprint"), x->p_imprint);
    for (const char *k : {"enablehscroll", "enablevscroll", "devicewidth", "description",
                          "digest", "tags", "style", "subpatcher_template"})
        put_attr(x, p, k);
    if (!x->p_showrootpatcherontab)
        dictionary_appendlong(p, S("showrootpatcherontab"), 0);
    // A patcher keeping tabs of its own holds its root tab, not a tab in
    // its parent.
    if (x->p_tabrecord && !x->p_tabs)
        dictionary_appendlong(p, S("showontab"), jpatcher_getshowontab(x));
    if (x->p_workspacedisabled)
        dictionary_appendlong(p, S("workspacedisabled"), 1);
    if (x->p_isolateaudio)
        dictionary_appendlong(p, S("isolateaudio"), 1);
    jpatcher_savedependencies(x, p);
    for (const char *k : {"globalpatchername", "defaultfocusbox", "title"}) {
        symbol *v = object_attr_getsym(&x->p_ob, S(k));
        if (v && v != empty())
            dictionary_appendsym(p, S(k), v);
    }
    if (is_visible_in_box(x) && x->p_box && s_saving != x)
        dictionary_appendlong(p, S("visible"), 1);
    jpatcher_doappendboxestodictionary(x, p, 0);
    jpatcher_doappendlinestodictionary(x, p, 0);
    // The hub writes its parameters itself; a save never makes one.
    if (object *hub = jpatcher_gethub(x, 0))
        object_method(hub, S("appendtodictionary"), p);
    if (!jpatcher_get_parentpatcher(&x->p_ob))
        jpatcher_doappenddependencycachetodictionary(x, p, 1);
    jpatcher_attributedefiner_appendtodictionary(x, p);
    if (x->p_projectowned && x->p_project)
        append_project(x, p);
    if (x->p_snippetinfo) {
        for (const char *key : {"tags", "description"}) {
            const char *text = nullptr;
            if (!dictionary_hasentry(p, S(key)) &&
                dictionary_getstring(x->p_snippetinfo, S(key), &text) == 0 && text)
                dictionary_appendstring(p, S(key), text);
        }
        dictionary_appenddictionary(p, S("snippetinfo"),
                                    reinterpret_cast<object *>(dictionary_clone(x->p_snippetinfo)));
    }
    put_styles(x, p);
    jpatcher_toolbarmods_appendtodictionary(x, p);
    jpatcher_stylecolors_appendtodictionary(&x->p_ob, p);
    if (outermost)
        s_saving = nullptr;
    return 0;
}

void jpatcher_setwritefault(jpatcher_writefault_fn fn)
{
    s_writefault = fn;
}

long jpatcher_filename(_jpatcher *x, const char *name, short path)
{
    if (!x || !name)
        return -1;
    if (!name[0] || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0) {
        error("patcher: bad file name %s", name);
        return -1;
    }
    std::string full(name);
    if (full.size() > kNameMax)
        full.resize(kNameMax);
    char stripped[kNameMax + 1];
    std::snprintf(stripped, sizeof stripped, "%s", full.c_str());
    const filetype type = jpatcher_filetype(x);
    fileformat_stripsuffixnosub(stripped, &type, 1, 1);
    x->p_path = path;
    if (x->p_oldtext) {
        // Older text came under any of the patcher suffixes.
        filetype types[TYPELIST_MAKE_MAX];
        short count = 0;
        typelist_make(types, 1, &count);
        for (;;) {
            const size_t before = std::strlen(stripped);
            fileformat_stripsuffixnosub(stripped, types, count, 1);
            if (std::strlen(stripped) == before)
                break;
        }
        x->p_oldtextfilename = gensym(full.c_str());
    } else {
        x->p_filename = gensym(full.c_str());
    }
    x->p_name = gensym(stripped);
    jpatcher_watchfile(x, full.c_str(), path);
    kiv_patcher::tell_views(x, "filepath");
    kiv_patcher::tell_views(x, "title");
    jpatcher_notifykivworkspacechange(x);
    return 0;
}

void jpatcher_setdirty(_jpatcher *x, long dirty)
{
    if (!x)
        return;
    if (dirty) {
        x->p_forcedirty = 1;
        return;
    }
    x->p_forcedirty = 0;
    struct Arg {
        _jpatcher *root;
        std::vector<_jpatcher *> cleaned;
    } arg{x, {}};
    // Subpatchers without a file of their own are saved with this one.
    jpatcher_traverse_flags(
        &x->p_ob,
        [](object *p, void *data) -> long {
            auto *a = static_cast<Arg *>(data);
            auto *q = reinterpret_cast<_jpatcher *>(p);
            if (q != a->root && q->p_path != 0)
                return 0;
            const uintptr_t top = jpatcher_gettopserial(q);
            if (q != a->root && (q->p_forcedirty || q->p_savedserial != top))
                a->cleaned.push_back(q);
            q->p_savedserial = top;
            jpatchercontroller_savedserialchanged(jpatcher_getcontroller(q));
            if (q != a->root)
                q->p_forcedirty = 0;
            return 0;
        },
        &arg, nullptr, JPATCHER_TRAVERSE_SKIPFILES);
    // The logs follow the save at once, once every saved serial is set: a
    // log a second behind would pair the new file with the old edits.
    jpatcher_traverse_flags(
        &x->p_ob,
        [](object *p, void *root) -> long {
            auto *q = reinterpret_cast<_jpatcher *>(p);
            _jpatchercontroller *c = jpatcher_getcontroller(q);
            if ((q == root || q->p_path == 0) && c && c->c_logname[0])
                undomanager_doupdatelogfile(c->c_manager);
            return 0;
        },
        x, nullptr, JPATCHER_TRAVERSE_SKIPFILES);
    // The caller tells this patcher's views; the views of subpatchers that
    // were modified (a window open, or hidden and shown again later) would
    // otherwise keep showing them modified after the save.
    for (_jpatcher *q : arg.cleaned)
        jpatcher_patchernotify(q, gensym("dirty"));
}

long jpatcher_getdirty(_jpatcher *x)
{
    if (!x || !x->p_cansave || x->p_collective)
        return 0;
    long found = 0;
    jpatcher_traverse_flags(&x->p_ob, jpatcher_getdirty_fun, x, &found,
                            JPATCHER_TRAVERSE_SKIPFILES);
    return found ? 1 : 0;
}

long jpatcher_getdirty_fun(object *p, void *root)
{
    auto *q = reinterpret_cast<_jpatcher *>(p);
    // A patcher below the root with a file of its own is saved by itself.
    if (!q || (q != root && q->p_path != 0))
        return 0;
    return (q->p_forcedirty || jpatcher_gettopserial(q) != q->p_savedserial) ? 1 : 0;
}

long jpatcher_saveto(_jpatcher *x, object *view, const char *name, short path, long flags)
{
    if (!x || !name)
        return -1;
    x->p_savingview = nullptr;
    if ((flags & 1) && x->p_path == 0 && x->p_box) {
        _jpatcher *up = x;
        for (int depth = 0; depth < 4096; depth++) {
            object *parent = jpatcher_get_parentpatcher(&up->p_ob);
            if (!jpatcher_is(parent))
                break;
            up = reinterpret_cast<_jpatcher *>(parent);
            if (up->p_path != 0 || !up->p_box)
                break;
        }
        if (up != x)
            return jpatcher_saveto(up, nullptr, up->p_filename->name,
                                   static_cast<short>(up->p_path), 0);
    } else {
        x->p_savingview = view;
    }
    if (x->p_saver) {
        object *saver = weakref_get(x->p_saver);
        if (saver && zgetfn(saver, S("goandsave"))) {
            long done = 0;
            object_method(saver, S("goandsave"), x, nullptr, &done);
            if (done)
                return 0;
        }
    }
    // The name is checked before anything is written.
    if (!name[0] || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0) {
        error("patcher: bad file name %s", name);
        return -1;
    }
    const bool ownfile = std::strcmp(name, x->p_filename->name) == 0 && path == x->p_path &&
                         x->p_path != 0;

    // Kiv's own write of the patcher's file is no change to report.
    auto *client = ownfile ? reinterpret_cast<t_filewatcherclient *>(x->p_filewatcher) : nullptr;
    filewatcherclient_stop(client);
    long err = 0;
    char target[KIV_PATH_BUFSIZE] = "";
    if (path_toabsolutesystempath(path, name, target) != 0)
        err = ENOENT;
    else
        err = locked_file_error(target);
    kiv_handle text = nullptr;
    _jsonwriter *writer = nullptr;
    // A snippet's info follows its boxes at every save.
    if (!err && x->p_snippetinfo)
        jpatcher_getsnippetinfo(x, nullptr, x->p_snippetinfo, 0, nullptr);
    if (!err) {
        _dictionary *top = dictionary_new();
        writer = jsonwriter_new();
        if (!top || !writer || jpatcher_appendtodictionary(x, top) != 0 ||
            jsonwriter_writedictionary(writer, top) != 0 ||
            jsonwriter_getoutput(writer, &text) != 0 || !text)
            err = ENOMEM;
        if (top)
            object_free(top);
    }
    if (!err) {
        const char *bytes = *text;
        const size_t n = std::strlen(bytes);
        kiv::data::AtomicFile file;
        err = file.open(target);
        for (size_t at = 0; !err && at < n; at += kWriteBlock) {
            if (s_writefault && (err = s_writefault(at)) != 0)
                break;
            err = file.write(bytes + at, std::min(kWriteBlock, n - at));
        }
        if (!err)
            err = file.commit();
        else
            file.abandon();
    }
    if (writer)
        object_free(reinterpret_cast<object *>(writer));
    x->p_savingview = nullptr;
    if (client)
        filewatcherclient_start(client);
    if (err) {
        error("jpatcher_saveto: error %d writing %s", static_cast<int>(err), name);
        return err;
    }
    x->p_oldtext = 0;
    if (x->p_editedabstraction || !jpatcher_get_parentpatcher(&x->p_ob) || ownfile) {
        jpatcher_filename(x, name, path);
        jpatcher_setdirty(x, 0);
        object_attr_touch(&x->p_ob, S("dirty"));
    }
    if (ownfile)
        filewatcherclient_ownwrite(reinterpret_cast<t_filewatcherclient *>(x->p_filewatcher));
    x->p_oldtextfilename = empty();
    // The file browser's page shows the snippet: it hears of the edit.
    auto *page = static_cast<object *>(S("##synophrys_file##")->thing);
    if (x->p_snippetinfo && page) {
        _dictionary *copy = dictionary_clone(x->p_snippetinfo);
        if (copy) {
            dictionary_appendlong(copy, S("id"), snippet_file_to_dbid(name, path));
            object_method(page, S("snippet_callback"), S("snippet_edited"), copy);
            object_free(copy);
        }
    }
    return 0;
}

} // extern "C"
