// The patch cord class: record, connection, completion, the cord dictionary
// and the bends. Segment geometry and hit tests, routing, and animation,
// probes and watchpoints live in the jpatchline_*.cpp files beside it;
// paths and painting are in jpatchline_paint.cpp.
#include "box/jpatchline.h"
#include "box/jpatchline_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbogus.h"
#include "box/jbox_io.h"
#include "data/dictionary.h"
#include "kernel/attr.h"
#include "kernel/connection.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "files/preferences.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher_document.h"

namespace {

kivclass *s_class = nullptr;

symbol *S(const char *name)
{
    return gensym(name);
}

// What the record has no field for: whether the cord is in its patcher's
// list (it is told "newobject" only then), whether the views heard of it,
// and whether it keeps the dictionary it was loaded from (a pending cord,
// written back unchanged). The three flags sit in the record's tail padding,
// after its last field, so that a cord takes no more than its record (a
// large patcher holds two cords a box); the kept dictionaries, rare, are
// filed by cord. Zeroed with the record when made; cleared when it is freed.
constexpr size_t kFlagsAt = offsetof(_jpatchline, l_temp) + sizeof(char);
static_assert(kFlagsAt < sizeof(_jpatchline), "the cord record has tail padding");
constexpr unsigned char kLinked = 1, kAnnounced = 2, kKeeps = 4;

unsigned char &flags_of(_jpatchline *l)
{
    return reinterpret_cast<unsigned char *>(l)[kFlagsAt];
}

bool has_flag(_jpatchline *l, unsigned char f)
{
    return (flags_of(l) & f) != 0;
}

struct KeptTable {
    std::mutex lock;
    std::unordered_map<const _jpatchline *, _dictionary *> byline;
};

KeptTable &kept_table()
{
    static KeptTable *t = new KeptTable;
    return *t;
}

_dictionary *kept_of(_jpatchline *l)
{
    if (!has_flag(l, kKeeps))
        return nullptr;
    KeptTable &t = kept_table();
    std::lock_guard hold(t.lock);
    auto found = t.byline.find(l);
    return found == t.byline.end() ? nullptr : found->second;
}

// Files d (or, when null, nothing) as the dictionary l keeps, freeing the
// one it kept before. False, keeping nothing, when the table cannot grow.
bool set_kept(_jpatchline *l, _dictionary *d)
{
    if (!d && !has_flag(l, kKeeps))
        return true;
    _dictionary *old = nullptr;
    bool filed = true;
    {
        KeptTable &t = kept_table();
        std::lock_guard hold(t.lock);
        if (has_flag(l, kKeeps)) {
            auto found = t.byline.find(l);
            if (found != t.byline.end()) {
                old = found->second;
                t.byline.erase(found);
            }
        }
        flags_of(l) &= static_cast<unsigned char>(~kKeeps);
        if (d) {
            try {
                t.byline.emplace(l, d);
                flags_of(l) |= kKeeps;
            } catch (const std::bad_alloc &) {
                filed = false;
            }
        }
    }
    if (old)
        object_free(old);
    return filed;
}

_jpatcher *patcher_of(_jpatchline *l)
{
    return reinterpret_cast<_jpatcher *>(l->l_patcher);
}

const char *tr(const char *text)
{
    symbol *s = g_kiv_hooks.gensym_tr ? g_kiv_hooks.gensym_tr(text) : nullptr;
    return s ? s->name : text;
}

// ---- the bends block: count, capacity, then capacity points ----

using kiv_cord::MidHead;

MidHead *mid(_jpatchline *l)
{
    return static_cast<MidHead *>(l->l_midpoints);
}

// The bends; null for a cord that never had any (its block is made with
// its first bend: a large patcher's cords mostly have none).
double *pts(_jpatchline *l)
{
    return mid(l) ? reinterpret_cast<double *>(mid(l) + 1) : nullptr;
}

MidHead *mid_new(atom_long capacity)
{
    const size_t bytes = sizeof(MidHead) + sizeof(double) * 2 * static_cast<size_t>(capacity);
    auto *h = static_cast<MidHead *>(sysmem_newptrclear(static_cast<long>(bytes)));
    if (h)
        h->capacity = capacity;
    return h;
}

long nmid(_jpatchline *l)
{
    return mid(l) ? static_cast<long>(mid(l)->count) : 0;
}

// ---- notifications ----

// Tells every view of the patcher about the cord, through the patcher so
// that a change made off the main thread reaches them in order there.
void line_notify(_jpatchline *l, const char *what)
{
    // On the main thread the notice is delivered at once: with no view to
    // hear it the cord is not looked up in the table (a miss or two per
    // cord when a script moves the boxes of a large unseen patcher). From
    // another thread it is queued, and a view may have opened by then.
    _jpatcher *p = patcher_of(l);
    if (p && (!p->p_views || !p->p_views->head) && systhread_ismainthread())
        return;
    // Listed but not yet announced, the cord is still being connected:
    // "newobject" announces it whole.
    if (!has_flag(l, kAnnounced))
        return;
    if (p)
        jpatcher_linenotify(p, l, S(what));
}

// The patcher's default cord colour.
_jrgba patcher_linecolor(_jpatchline *l)
{
    _jpatcher *p = patcher_of(l);
    return p ? p->p_default_plcolor : _jrgba{0, 0, 0, 1};
}

_jrgba shown_color(_jpatchline *l)
{
    return l->l_owncolor ? l->l_patchlinecolor : patcher_linecolor(l);
}

// Keeps the patcher's (box, outlet, box, inlet) index right after an end
// changed.
void rekey(_jpatchline *l, _jbox *b1, atom_long o, _jbox *b2, atom_long i)
{
    if (has_flag(l, kLinked))
        jpatcher_linerekey(patcher_of(l), l, b1, o, b2, i);
}

// ---- ends ----

// What a file's value may hold in place of a box id: never a box.
bool is_file_data(object *o)
{
    symbol *c = o ? object_classname(o) : nullptr;
    return c == S("dictionary") || c == S("atomarray") || c == S("string");
}

// One end from two atoms: a box id (renamed while pasting), else a
// scripting name; any other object atom is the box itself. A dictionary,
// an array or a string read from a file there, and fewer than two atoms,
// leave the end unset.
void init_box_and_index(_jpatcher *p, long ac, const atom *av, _jbox **box, atom_long *index)
{
    *box = nullptr;
    *index = -1;
    if (ac < 2 || !av)
        return;
    if (atom_gettype(av) == A_SYM) {
        symbol *id = jpatcher_getnamechange(p, atom_getsym(av));
        _jbox *b = jpatcher_getboxfromid(p, id);
        if (!b)
            b = jpatcher_getboxfromvarname(p, id);
        *box = b;
    } else if (atom_gettype(av) == A_OBJ && !is_file_data(static_cast<object *>(atom_getobj(av)))) {
        *box = static_cast<_jbox *>(atom_getobj(av));
    }
    *index = atom_getlong(av + 1);
}

bool is_dictionary(const atom *a)
{
    return a && atom_gettype(a) == A_OBJ && atom_getobj(a) &&
           object_classname_compare(atom_getobj(a), S("dictionary"));
}

bool both_ends(_jpatchline *l)
{
    return l->l_box1 && l->l_box2;
}

// ---- connection reports ----

symbol *report_selector()
{
    static symbol *const sel = S("patchlineupdate");
    return sel;
}

// The cord to watch through its connection report, where an object's
// handler may free the cord it hears of: only when an end's object has a
// handler, so that plugging the cords of a large patcher costs no weak
// references. Null otherwise (a watch of nothing is never gone).
object *report_watched(_jpatchline *l)
{
    for (_jbox *b : {l->l_box1, l->l_box2}) {
        object *o = b ? jbox_getobject(b) : nullptr;
        if (o && zgetfn(o, report_selector()))
            return &l->l_ob;
    }
    return nullptr;
}

// ---- the kernel connection ----

void kernel_add(_jpatchline *l)
{
    outlet_add(static_cast<outlet *>(l->l_outlet), static_cast<object *>(l->l_inlet));
}

void kernel_rm(_jpatchline *l)
{
    outlet_rm(static_cast<outlet *>(l->l_outlet), static_cast<object *>(l->l_inlet));
}

// ---- the "disabled" setter ----

void set_disabled(_jpatchline *l, bool on)
{
    if (static_cast<bool>(l->l_disabled) == on)
        return;
    l->l_disabled = on ? 1 : 0;
    if (!l->l_nokernelconnect) {
        if (on) {
            if (l->l_outlet && l->l_inlet)
                kernel_rm(l);
        } else if (l->l_outlet && l->l_inlet) {
            kernel_add(l);
        } else {
            kiv::WeakWatch watch(report_watched(l));
            jpatchline_plugin(l);
            if (watch.gone())
                return;
        }
    }
    if (l->l_box1) {
        if (auto *o = static_cast<outlet *>(jbox_getoutlet(l->l_box1, l->l_outletnum)))
            outlet_notify(o);
    }
}

// ---- the colour setter from atoms ----

long set_color_atoms(_jpatchline *l, long ac, const atom *av)
{
    if (ac < 3 || !av)
        return -1;
    _jrgba c{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
             ac > 3 ? atom_getfloat(av + 3) : 1.0};
    jpatchline_setcolor(l, &c);
    return 0;
}

// Reads the dictionary's bends into the "midpoints" setter.
void set_midpoints_atoms(_jpatchline *l, long ac, const atom *av)
{
    if (ac > JPATCHLINE_POINTS_MAX)
        ac = JPATCHLINE_POINTS_MAX;
    std::vector<double> v(static_cast<size_t>(ac > 0 ? ac : 0));
    for (long i = 0; i < ac; i++)
        v[static_cast<size_t>(i)] = atom_getfloat(av + i);
    jpatchline_setmidpoints(l, ac, v.data());
}

// ---- types ----

// The nth-or-later connection into a chained inlet whose source is an
// outlet, or null.
outlet *feeding_outlet(inlet *in, long n)
{
    long k = 0;
    for (dll *d = in ? in->feeding : nullptr; d; d = d->next, k++) {
        auto *o = reinterpret_cast<outlet *>(d->fn);
        if (k >= n && o && kiv::is_outlet(o))
            return o;
    }
    return nullptr;
}

long outlet_position(outlet *o)
{
    long i = 0;
    for (outlet *x = o && o->owner ? o->owner->outlets : nullptr; x; x = x->next, i++)
        if (x == o)
            return i;
    return -1;
}

// Follows the chain from o, taking at each chained inlet the connection at
// position n or later; null when it breaks.
outlet *chain_end(outlet *o, long n)
{
    while (o && o->sourceinlet) {
        if (!o->owner || !object_classname_compare(o->owner, S("inlet")))
            return nullptr;
        o = feeding_outlet(o->sourceinlet, n);
    }
    return o;
}

symbol *inlet_type(void *in)
{
    return in && kiv::is_inlet(in) ? static_cast<inlet *>(in)->selector : nullptr;
}

// ---- constructor and destructor ----

void *jpatchline_new(symbol *, long argc, atom *argv)
{
    if (argc < 1 || !argv)
        return nullptr;
    if (atom_gettype(argv) != A_OBJ || !atom_getobj(argv)) {
        object_error(nullptr, "jpatchline_new: missing patcher");
        return nullptr;
    }
    auto *p = static_cast<_jpatcher *>(atom_getobj(argv));
    _dictionary *d = argc >= 2 && is_dictionary(argv + 1)
                         ? static_cast<_dictionary *>(atom_getobj(argv + 1))
                         : nullptr;

    _jbox *box1 = nullptr, *box2 = nullptr;
    atom_long outletnum = -1, inletnum = -1;
    if (d) {
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, S("source"), &n, &av) == 0)
            init_box_and_index(p, static_cast<long>(n), av, &box1, &outletnum);
    } else {
        init_box_and_index(p, argc - 1, argv + 1, &box1, &outletnum);
    }
    // A source outlet the box does not have: say so now; plugging fails
    // below and the cord is not made. Placeholders grow the outlet instead,
    // up to their limit.
    if (box1 && outletnum >= (jbox_get_bogus(box1) ? JBOGUS_LETS_MAX : jbox_numoutlets(box1)))
        object_error(&box1->b_ob, "%s", tr("patchcord outlet out of range: deleting patchcord"));
    if (d) {
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, S("destination"), &n, &av) == 0)
            init_box_and_index(p, static_cast<long>(n), av, &box2, &inletnum);
    } else {
        init_box_and_index(p, argc - 3, argc >= 3 ? argv + 3 : nullptr, &box2, &inletnum);
    }
    if (!box1 && !box2)
        return nullptr;
    if ((box1 && outletnum < 0) || (box2 && inletnum < 0))
        return nullptr;

    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_class));
    if (!l)
        return nullptr;
    flags_of(l) = 0;
    l->l_patcher = &p->p_ob;
    l->l_box1 = box1;
    l->l_outletnum = outletnum;
    l->l_box2 = box2;
    l->l_inletnum = inletnum;
    l->l_outlet = box1 ? jbox_getoutlet(box1, outletnum) : nullptr;
    l->l_inlet = box2 ? jbox_getinlet(box2, inletnum) : nullptr;
    l->l_straightthresh = 6.0;
    l->l_patchlinecolor = patcher_linecolor(l);
    l->l_lastorder = -1;
    l->l_nokernelconnect = p->p_classnamespace == S("pelk") ? 1 : 0;

    jpatchline_initpaintmethod(l);
    // Listed before it is connected: a connection report may free the box
    // at an end, whose free takes the cords listed at it; an unlisted cord
    // would stay behind naming the freed box (and plugged into it).
    jpatcher_linkline(p, l);
    flags_of(l) |= kLinked;
    if (box1 && box2) {
        kiv::WeakWatch watch(report_watched(l));
        const long r = jpatchline_completeconnection(l, nullptr, 0);
        if (watch.gone())
            return nullptr;
        if (r != 0) {
            object_free(l);
            return nullptr;
        }
    }
    if (d) {
        atom_long v = 0;
        if (dictionary_getlong(d, S("hidden"), &v) == 0)
            l->l_hidden = v ? 1 : 0;
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, S("color"), &n, &av) == 0)
            set_color_atoms(l, static_cast<long>(n), av);
        if (dictionary_getatoms(d, S("midpoints"), &n, &av) == 0)
            set_midpoints_atoms(l, static_cast<long>(n), av);
        if (dictionary_getlong(d, S("disabled"), &v) == 0)
            set_disabled(l, v != 0);
        // A cord missing one end is written back as it was read: the
        // writer must not guess the end it cannot see.
        if (!both_ends(l))
            if (_dictionary *kept = dictionary_clone(d); kept && !set_kept(l, kept))
                object_free(kept);
    }
    // A watchpoint needs both keys; a pending cord keeps them for plugging.
    if (d) {
        atom_long id = 0, flags = 0;
        if (dictionary_getlong(d, S("watchpoint_id"), &id) == 0 &&
            dictionary_getlong(d, S("watchpoint_flags"), &flags) == 0)
            kiv_cord::msg_addwiretap(l, static_cast<long>(id), static_cast<long>(flags));
    }
    flags_of(l) |= kAnnounced;
    // A view may free the cord it hears of; watched only when there is one
    // (a patcher being loaded has none yet).
    kiv::WeakWatch watch(p->p_views && linklist_getsize(p->p_views) > 0 ? &l->l_ob : nullptr);
    line_notify(l, "newobject");
    return watch.gone() ? nullptr : l;
}

void jpatchline_free(_jpatchline *l)
{
    // Nothing may reach the cord once it is gone: its animator tasks, its
    // probe and its watchpoint go first.
    kiv_cord::before_free(l);
    if (l->l_plugged && both_ends(l))
        jpatchline_unplug(l);
    if (has_flag(l, kLinked)) {
        line_notify(l, "free");
        jpatcher_unlinkline(patcher_of(l), l);
    }
    set_kept(l, nullptr);
    flags_of(l) = 0;
    // Last: a view told of the unplugging or the free may still have asked
    // for the path.
    kiv_cord::free_path(l);
    sysmem_freeptr(l->l_midpoints);
    l->l_midpoints = nullptr;
}

// ---- attribute accessors ----

using kiv_box::answer;
using kiv_box::answer_doubles;
using kiv_box::answer_long;
using kiv_box::answer_obj;

kiv_err get_startpoint(_jpatchline *l, object *, long *ac, atom **av)
{
    double x, y;
    jpatchline_getstartpoint(l, &x, &y);
    return answer_doubles({x, y}, ac, av);
}

kiv_err get_endpoint(_jpatchline *l, object *, long *ac, atom **av)
{
    double x, y;
    jpatchline_getendpoint(l, &x, &y);
    return answer_doubles({x, y}, ac, av);
}

kiv_err get_nummidpoints(_jpatchline *l, object *, long *ac, atom **av)
{
    return answer_long(nmid(l), ac, av);
}

kiv_err get_midpoints(_jpatchline *l, object *, long *ac, atom **av)
{
    const long n = nmid(l);
    std::vector<double> v(pts(l), pts(l) + 2 * n);
    if (static_cast<long>(v.size()) > JPATCHLINE_POINTS_MAX)
        v.resize(JPATCHLINE_POINTS_MAX);
    return answer_doubles(v, ac, av);
}

kiv_err set_midpoints(_jpatchline *l, object *, long ac, atom *av)
{
    set_midpoints_atoms(l, av ? ac : 0, av);
    return 0;
}

kiv_err get_allpoints(_jpatchline *l, object *, long *ac, atom **av)
{
    std::vector<double> v;
    double x, y;
    if (l->l_box1) {
        jpatchline_getstartpoint(l, &x, &y);
        v.insert(v.end(), {x, y});
    }
    v.insert(v.end(), pts(l), pts(l) + 2 * nmid(l));
    if (l->l_box2) {
        jpatchline_getendpoint(l, &x, &y);
        v.insert(v.end(), {x, y});
    }
    if (static_cast<long>(v.size()) > JPATCHLINE_POINTS_MAX)
        v.resize(JPATCHLINE_POINTS_MAX);
    return answer_doubles(v, ac, av);
}

kiv_err get_pending(_jpatchline *l, object *, long *ac, atom **av)
{
    return answer_long(l->l_box2 ? 0 : 1, ac, av);
}

kiv_err set_hidden(_jpatchline *l, object *, long ac, atom *av)
{
    l->l_hidden = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    line_notify(l, "hidden");
    return 0;
}

kiv_err get_color(_jpatchline *l, object *, long *ac, atom **av)
{
    const _jrgba c = shown_color(l);
    return answer_doubles({c.red, c.green, c.blue, c.alpha}, ac, av);
}

kiv_err set_color(_jpatchline *l, object *, long ac, atom *av)
{
    return set_color_atoms(l, ac, av) ? KIV_ERR_GENERIC : 0;
}

kiv_err get_nextline(_jpatchline *l, object *, long *ac, atom **av)
{
    _jpatcher *p = patcher_of(l);
    object *next = nullptr;
    if (p && p->p_lines) {
        for (linklistelem *e = p->p_lines->head; e; e = e->next) {
            if (e->thing == l) {
                next = e->next ? static_cast<object *>(e->next->thing) : nullptr;
                break;
            }
        }
    }
    return answer_obj(next, ac, av);
}

kiv_err get_wiretap_info(_jpatchline *l, object *, long *ac, atom **av)
{
    if (answer(2, ac, av))
        return KIV_ERR_GENERIC;
    atom_setlong(*av, l->l_wiretapid);
    atom_setlong(*av + 1, l->l_wiretapflags);
    return 0;
}

kiv_err set_wiretap_info(_jpatchline *l, object *, long ac, atom *av)
{
    if (ac < 2 || !av)
        return 0;
    const long id = static_cast<long>(atom_getlong(av));
    const long flags = static_cast<long>(atom_getlong(av + 1));
    if (id == 0 && flags == 0)
        kiv_cord::msg_removewiretap(l);
    else
        kiv_cord::msg_addwiretap(l, id, flags);
    return 0;
}

kiv_err get_colorattrname(_jpatchline *, object *, long *ac, atom **av)
{
    if (answer(1, ac, av))
        return KIV_ERR_GENERIC;
    atom_setsym(*av, S("patchlinecolor"));
    return 0;
}

kiv_err set_disabled_attr(_jpatchline *l, object *, long ac, atom *av)
{
    set_disabled(l, ac > 0 && av && atom_getlong(av) != 0);
    return 0;
}

kiv_err set_defpaintmethod(_jpatchline *l, object *, long ac, atom *av)
{
    l->l_defpaintmethod = ac > 0 && av ? atom_getsym(av) : nullptr;
    jpatchline_initpaintmethod(l);
    return 0;
}

kiv_err set_editactive(_jpatchline *l, object *, long ac, atom *av)
{
    const char v = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    const bool changed = v != l->l_editactive;
    l->l_editactive = v;
    if (changed)
        line_notify(l, "color");
    return 0;
}

// ---- messages ----

long msg_completeconnection(_jpatchline *l, object *box, long index)
{
    return jpatchline_completeconnection(l, reinterpret_cast<_jbox *>(box), index);
}

long msg_appendtodictionary(_jpatchline *l, _dictionary *d)
{
    return jpatchline_appendtodictionary(l, d);
}

long msg_straighten(_jpatchline *l, symbol *, long ac, atom *av)
{
    return jpatchline_dostraighten(l, ac < 1 || !av || atom_getlong(av) != 0);
}

// Moves every bend by the offset as it stands: the cord goes along with
// the boxes at both its ends, so no bend is straightened on the way.
long msg_offsetmidpoints(_jpatchline *l, double dx, double dy)
{
    const long n = nmid(l);
    if (n == 0)
        return 0;
    for (long i = 0; i < n; i++) {
        pts(l)[2 * i] += dx;
        pts(l)[2 * i + 1] += dy;
    }
    jpatchline_notifychanged(l);
    return 0;
}

long msg_defaultattr(_jpatchline *l, symbol *)
{
    return l->l_owncolor ? 0 : 1;
}

void msg_setdefaultattr(_jpatchline *l, symbol *, long isdefault, long notify)
{
    l->l_owncolor = isdefault ? 0 : 1;
    if (notify)
        jpatchline_notifychanged(l);
}

using kiv::as_method;

struct AttrRow {
    const char *name;
    const char *type;
    method get; // null: the default reader of the field
    method set; // null: read-only
    long offset;
};

// The setter of read-only attributes: the flags tell users, this tells
// code that sets values directly.
kiv_err refuse_set(object *, object *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

void add_attr(kivclass *c, const AttrRow &s)
{
    constexpr long RO = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    const long flags = s.set ? 0 : RO;
    const method set = s.set ? s.set : as_method(refuse_set);
    object *a = s.offset >= 0
                    ? attr_offset_new(s.name, gensym(s.type), flags, s.get, set, s.offset)
                    : attribute_new(s.name, gensym(s.type), flags, s.get, set);
    if (a)
        class_addattr(c, a);
}

kiv_err set_char_field(object *x, object *attr, long ac, atom *av)
{
    // "straightstart", "straightend": stored as 0 or 1.
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    auto *l = reinterpret_cast<_jpatchline *>(x);
    const char v = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    if (name == S("straightstart"))
        l->l_straightstart = v;
    else
        l->l_straightend = v;
    return 0;
}

kiv_err set_straightthresh(_jpatchline *l, object *, long ac, atom *av)
{
    if (ac > 0 && av)
        l->l_straightthresh = atom_getfloat(av);
    return 0;
}

#define OFF(field) static_cast<long>(offsetof(_jpatchline, field))

void add_attributes(kivclass *c)
{
    auto M = [](auto f) { return as_method(f); };
    const AttrRow rows[] = {
        {"startpoint", "float64", M(get_startpoint), nullptr, -1},
        {"endpoint", "float64", M(get_endpoint), nullptr, -1},
        {"nummidpoints", "long", M(get_nummidpoints), nullptr, -1},
        {"midpoints", "float64", M(get_midpoints), M(set_midpoints), -1},
        {"allpoints", "float64", M(get_allpoints), nullptr, -1},
        {"box1", "object", nullptr, nullptr, OFF(l_box1)},
        {"outletnum", "long", nullptr, nullptr, OFF(l_outletnum)},
        {"box2", "object", nullptr, nullptr, OFF(l_box2)},
        {"inletnum", "long", nullptr, nullptr, OFF(l_inletnum)},
        {"pending", "char", M(get_pending), nullptr, -1},
        {"hidden", "char", nullptr, M(set_hidden), OFF(l_hidden)},
        {"patchlinecolor", "float64", M(get_color), M(set_color), -1},
        {"straightthresh", "float64", nullptr, M(set_straightthresh), OFF(l_straightthresh)},
        {"straightstart", "char", nullptr, M(set_char_field), OFF(l_straightstart)},
        {"straightend", "char", nullptr, M(set_char_field), OFF(l_straightend)},
        {"nextline", "object", M(get_nextline), nullptr, -1},
        {"wiretap", "object", nullptr, nullptr, OFF(l_wiretap)},
        {"wiretap_info", "long", M(get_wiretap_info), M(set_wiretap_info), -1},
        {"inlet", "object", nullptr, nullptr, OFF(l_inlet)},
        {"outlet", "object", nullptr, nullptr, OFF(l_outlet)},
        {"colorattrname", "symbol", M(get_colorattrname), nullptr, -1},
        {"disabled", "char", nullptr, M(set_disabled_attr), OFF(l_disabled)},
        {"defpaintmethod", "symbol", nullptr, M(set_defpaintmethod), OFF(l_defpaintmethod)},
        {"editactive", "char", nullptr, M(set_editactive), OFF(l_editactive)},
    };
    for (const AttrRow &s : rows)
        add_attr(c, s);
    class_attr_addattr_parse(c, "patchlinecolor", "style", gensym("symbol"), 0, "rgba");
    const std::string label = std::string("\"") + tr("Color") + "\"";
    class_attr_addattr_parse(c, "patchlinecolor", "label", gensym("symbol"), 0, label.c_str());
    class_attr_addattr_parse(c, "patchlinecolor", "defaultattr", gensym("long"), 0, "1");
}

void add_messages(kivclass *c)
{
    using namespace kiv_cord;
    class_addmethod(c, as_method(msg_insertsegment), "insertsegment", A_LONG, A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(msg_removesegment), "removesegment", A_LONG, 0);
    class_addmethod(c, as_method(msg_completeconnection), "completeconnection", A_OBJ, A_LONG, 0);
    class_addmethod(c, as_method(msg_setmidpoint), "setmidpoint", A_LONG, A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(msg_offsetmidpoints), "offsetmidpoints", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(msg_movesegment), "movesegment", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_hittest), "hittest", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_straighten), "straighten", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_lineup), "lineup", 0);
    class_addmethod(c, as_method(msg_route), "route", 0);
    class_addmethod(c, as_method(msg_movementcost), "movementcost", A_CANT, 0);
    class_addmethod(c, as_method(msg_appendtodictionary), "appendtodictionary", A_CANT, 0);
    class_addmethod(c, as_method(jpatchline_getbounds), "getbounds", A_CANT, 0);
    class_addmethod(c, as_method(jpatchline_getpath), "getpath", A_CANT, 0);
    class_addmethod(c, as_method(jpatchline_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(msg_startprobe), "startprobe", A_CANT, 0);
    class_addmethod(c, as_method(msg_getprobevalue), "getprobevalue", A_CANT, 0);
    class_addmethod(c, as_method(msg_endprobe), "endprobe", A_CANT, 0);
    class_addmethod(c, as_method(msg_addwiretap), "addwiretap", A_CANT, 0);
    class_addmethod(c, as_method(msg_removewiretap), "removewiretap", A_CANT, 0);
    class_addmethod(c, as_method(msg_disablewiretap), "disablewiretap", A_CANT, 0);
    class_addmethod(c, as_method(msg_pulsate), "pulsate", A_LONG, 0);
    class_addmethod(c, as_method(msg_animate), "animate", A_CANT, 0);
    class_addmethod(c, as_method(msg_showprobe), "showprobe", A_CANT, 0);
    class_addmethod(c, as_method(msg_exitprobe), "exitprobe", A_CANT, 0);
    class_addmethod(c, as_method(msg_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(msg_defaultattr), "defaultattr", A_CANT, 0);
    class_addmethod(c, as_method(msg_setdefaultattr), "setdefaultattr", A_CANT, 0);
}

// Whether the inlet or outlet number the cord holds still names the port
// it is plugged into.
bool inlet_held(_jpatchline *l)
{
    return l->l_inlet && jbox_getinlet(l->l_box2, static_cast<long>(l->l_inletnum)) == l->l_inlet;
}

bool outlet_held(_jpatchline *l)
{
    return l->l_outlet &&
           jbox_getoutlet(l->l_box1, static_cast<long>(l->l_outletnum)) == l->l_outlet;
}

// The patcher updates the cords of a moved box through its hooks.
_jpatchline *as_cord(object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<_jpatchline *>(o)
                                                      : nullptr;
}

// The patcher's calls into its cords, in place from when the class exists
// (they act only on cords).
void install_hooks()
{
    g_kiv_hooks.jpatchline_updateionums = [](object *o) {
        _jpatchline *l = as_cord(o);
        if (!l)
            return;
        // After a move the numbers held nearly always still name the
        // cord's ports, and then neither update changes anything: that
        // is checked first, without the plugged flag, which lies in a
        // line of the record the move reads for nothing else.
        if (!inlet_held(l))
            jpatchline_updateinletnum(l, 0);
        if (!outlet_held(l))
            jpatchline_updateoutletnum(l, 0);
    };
    g_kiv_hooks.jpatchline_updateconnection = [](object *o, long mode) {
        if (_jpatchline *l = as_cord(o))
            jpatchline_patchlineupdate(l, mode);
    };
    g_kiv_hooks.jpatchline_notifychanged = [](object *o) {
        if (_jpatchline *l = as_cord(o))
            jpatchline_notifychanged(l);
    };
}

} // namespace

extern "C" {

long jpatchline_initclass(void)
{
    if (s_class) {
        // The preferences may have come after the class.
        kiv_cord::define_curved_preference();
        return 0;
    }
    kivclass *c = class_new("jpatchline", as_method(jpatchline_new), as_method(jpatchline_free),
                            sizeof(_jpatchline), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    add_messages(c);
    add_attributes(c);
    kiv_cord::install_paint_methods();
    class_register(S("nobox"), c);
    s_class = c;
    install_hooks();
    kiv_cord::define_curved_preference();
    return 0;
}

long jpatchline_completeconnection(_jpatchline *l, _jbox *box, long index)
{
    // Only what the user does wiggles; loading and scripts in the
    // background connect in place.
    eventcontext *ec = eventcontext_get();
    const long wiggle = ec && ec->ec_class == EVENTCONTEXT_CLASS_UI
                            ? preferences_getlong("wiggletime")
                            : 0;
    return jpatchline_completeconnection_animated(l, box, index, wiggle);
}

long jpatchline_completeconnection_animated(_jpatchline *l, _jbox *box, long index,
                                            long wiggletime)
{
    if (!l)
        return -1;
    if (l->l_plugged) {
        object_error(&l->l_ob, "jpatchline_completeconnection: connection already completed.");
        return -1;
    }
    // The end that was attached, and where it was before (1 end, 2 start).
    int moved = 0;
    double oldx = 0, oldy = 0;
    if (box) {
        _jbox *b1 = l->l_box1, *b2 = l->l_box2;
        const atom_long o = l->l_outletnum, i = l->l_inletnum;
        MidHead *h = mid(l);
        if (l->l_box1) {
            jpatchline_getendpoint(l, &oldx, &oldy);
            moved = 1;
            // The last bend followed the mouse.
            if (h && h->count > 0)
                h->count--;
            l->l_box2 = box;
            l->l_inletnum = index;
        } else {
            jpatchline_getstartpoint(l, &oldx, &oldy);
            moved = 2;
            if (h && h->count > 0) {
                std::memmove(pts(l), pts(l) + 2, sizeof(double) * 2 * (h->count - 1));
                h->count--;
            }
            l->l_box1 = box;
            l->l_outletnum = index;
        }
        rekey(l, b1, o, b2, i);
        // A pending cord read from a file is no longer written back as read.
        set_kept(l, nullptr);
    }
    if (!both_ends(l)) {
        object_error(&l->l_ob, "jpatchline_completeeconnection: not enough information.");
        return -1;
    }
    if (!jbox_getinlet(l->l_box2, l->l_inletnum) &&
        (!jbox_get_bogus(l->l_box2) || l->l_inletnum >= JBOGUS_LETS_MAX)) {
        object_error(&l->l_box2->b_ob, "%s",
                     tr("patchcord inlet out of range: deleting patchcord"));
        return -1;
    }
    // A connection report may free the cord it hears of.
    kiv::WeakWatch watch(report_watched(l));
    const long r = jpatchline_plugin(l);
    if (r != 0 || watch.gone())
        return r;
    if (wiggletime <= 0) {
        jpatchline_cancelanimations(l);
        return r;
    }
    jpatchline_wiggle(l, wiggletime);
    if (auto *a = static_cast<_jpatchline_animation *>(l->l_animation)) {
        a->oldx = oldx;
        a->oldy = oldy;
        a->split = 0;
        if (moved) {
            double x, y;
            if (moved == 1) {
                a->endmoves = 1;
                jpatchline_getendpoint(l, &x, &y);
            } else {
                a->startmoves = 1;
                jpatchline_getstartpoint(l, &x, &y);
            }
            const double dx = x - oldx, dy = y - oldy;
            // An end dropped more than 10 pixels away slides home first.
            if (dx * dx + dy * dy > 100)
                a->split = 0.25;
        }
    }
    return r;
}

long jpatchline_plugin(_jpatchline *l)
{
    if (!l || !both_ends(l))
        return -1;
    l->l_outlet = nullptr;
    l->l_inlet = nullptr;
    void *o = jbox_getoutlet(l->l_box1, l->l_outletnum);
    if (!o && jbox_get_bogus(l->l_box1))
        o = jbogus_makeoutlet(l->l_box1, static_cast<long>(l->l_outletnum));
    if (!o)
        return -1;
    void *in = jbox_getinlet(l->l_box2, l->l_inletnum);
    if (!in && jbox_get_bogus(l->l_box2))
        in = jbogus_makeinlet(l->l_box2, static_cast<long>(l->l_inletnum));
    if (!in)
        return -1;
    if (!l->l_disabled && !l->l_nokernelconnect &&
        outlet_add(static_cast<outlet *>(o), static_cast<object *>(in)) != 0) {
        object *dst = jbox_getobject(l->l_box2);
        object_error(jbox_getobject(l->l_box1), "error connecting outlet %d to %s inlet %d",
                     static_cast<int>(l->l_outletnum + 1), dst ? object_classname(dst)->name : "",
                     static_cast<int>(l->l_inletnum + 1));
        return -1;
    }
    l->l_plugged = 1;
    l->l_outlet = o;
    l->l_inlet = in;
    jpatchline_initpaintmethod(l);
    kiv_cord::plugged_watchpoint(l);
    // Placed by a binary search: sorting the whole list at every cord made
    // a patcher of one outlet corded to thousands of boxes load in cubic
    // time.
    jbox_place_connection(l->l_box1, static_cast<outlet *>(o), static_cast<object *>(in));
    jpatchline_straightenends(l);
    jpatchline_notifychanged(l);
    jpatchline_patchlineupdate(l, 1);
    return 0;
}

long jpatchline_unplug(_jpatchline *l)
{
    if (!l)
        return 0;
    if (l->l_outlet && l->l_inlet) {
        l->l_plugged = 0;
        jpatchline_patchlineupdate(l, 0);
        if (!l->l_disabled && !l->l_nokernelconnect)
            kernel_rm(l);
        l->l_outlet = nullptr;
        l->l_inlet = nullptr;
    }
    jpatchline_notifychanged(l);
    return 0;
}

long jpatchline_patchlineupdate(_jpatchline *l, long kind)
{
    if (!l || !both_ends(l))
        return -1;
    object *src = jbox_getobject(l->l_box1);
    object *dst = jbox_getobject(l->l_box2);
    if (kind == 2 && l->l_outlet) {
        const long order =
            outlet_getorder(static_cast<outlet *>(l->l_outlet), static_cast<object *>(l->l_inlet));
        if (order == l->l_lastorder)
            return 0;
        l->l_lastorder = order;
    }
    using Update = void (*)(object *, _jpatchline *, long, object *, long, object *, long);
    const long outletnum = static_cast<long>(l->l_outletnum);
    const long inletnum = static_cast<long>(l->l_inletnum);
    kiv::WeakWatch watch(report_watched(l));
    for (object *o : {src, dst}) {
        if (watch.gone())
            break;
        if (method m = o ? zgetfn(o, report_selector()) : nullptr)
            kiv::fn_cast<Update>(m)(o, l, kind, src, outletnum, dst, inletnum);
    }
    return 0;
}

long jpatchline_updateinletnum(_jpatchline *l, long notify)
{
    if (!l || !l->l_plugged)
        return -1;
    // Mostly asked after a box moved, when nothing was renumbered: the
    // number held is checked first, a walk up to it rather than a count of
    // the box's inlets and a walk for each.
    if (inlet_held(l)) {
        if (notify)
            jpatchline_notifychanged(l);
        return 0;
    }
    const long n = jbox_numinlets(l->l_box2);
    for (long i = 0; i < n; i++) {
        if (jbox_getinlet(l->l_box2, i) == l->l_inlet) {
            const atom_long old = l->l_inletnum;
            l->l_inletnum = i;
            if (old != i)
                rekey(l, l->l_box1, l->l_outletnum, l->l_box2, old);
            if (notify)
                jpatchline_notifychanged(l);
            return 0;
        }
    }
    object_error(&l->l_ob, "jpatchline_updateinletnum: inlet not found");
    return -1;
}

long jpatchline_updateoutletnum(_jpatchline *l, long notify)
{
    if (!l || !l->l_plugged)
        return -1;
    if (outlet_held(l)) {
        if (notify)
            jpatchline_notifychanged(l);
        return 0;
    }
    const long n = jbox_numoutlets(l->l_box1);
    for (long i = 0; i < n; i++) {
        if (jbox_getoutlet(l->l_box1, i) == l->l_outlet) {
            const atom_long old = l->l_outletnum;
            l->l_outletnum = i;
            if (old != i)
                rekey(l, l->l_box1, old, l->l_box2, l->l_inletnum);
            if (notify)
                jpatchline_notifychanged(l);
            return 0;
        }
    }
    object_error(&l->l_ob, "jpatchline_updateoutletnum: outlet not found");
    return -1;
}

void jpatchline_setcolor(_jpatchline *l, const _jrgba *color)
{
    if (!l || !color)
        return;
    l->l_patchlinecolor = *color;
    const _jrgba d = patcher_linecolor(l);
    const bool is_default = d.red == color->red && d.green == color->green &&
                            d.blue == color->blue && d.alpha == color->alpha;
    l->l_owncolor = is_default ? 0 : 1;
    line_notify(l, "color");
}

_dictionary *jpatchline_getformatting(_jpatchline *l)
{
    if (!l)
        return nullptr;
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    if (l->l_owncolor) {
        atom c[4];
        atom_setfloat(c, l->l_patchlinecolor.red);
        atom_setfloat(c + 1, l->l_patchlinecolor.green);
        atom_setfloat(c + 2, l->l_patchlinecolor.blue);
        atom_setfloat(c + 3, l->l_patchlinecolor.alpha);
        dictionary_appendatoms(d, S("patchlinecolor"), 4, c);
    }
    dictionary_appendlong(d, S("disabled"), l->l_disabled);
    dictionary_appendlong(d, S("hidden"), l->l_hidden);
    return d;
}

long jpatchline_applyformatting(_jpatchline *l, _dictionary *d)
{
    if (!l || !d)
        return -1;
    long r = 0;
    for (const char *key : {"patchlinecolor", "hidden", "disabled"}) {
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, S(key), &n, &av) == 0)
            r = object_attr_setvalueof(&l->l_ob, S(key), static_cast<long>(n), av);
    }
    return r;
}

void jpatchline_notifychanged(_jpatchline *l)
{
    if (!l)
        return;
    kiv_cord::free_path(l);
    line_notify(l, "linechanged");
}

long jpatchline_appendtodictionary(_jpatchline *l, _dictionary *d)
{
    if (!l || !d)
        return -1;
    if (!both_ends(l)) {
        _dictionary *kept = kept_of(l);
        if (!kept)
            return -1;
        dictionary_clone_to_existing(kept, d);
        return 0;
    }
    atom end[2];
    atom_setsym(end, l->l_box1->b_id);
    atom_setlong(end + 1, l->l_outletnum);
    dictionary_appendatoms(d, S("source"), 2, end);
    atom_setsym(end, l->l_box2->b_id);
    atom_setlong(end + 1, l->l_inletnum);
    dictionary_appendatoms(d, S("destination"), 2, end);
    if (l->l_hidden)
        dictionary_appendlong(d, S("hidden"), 1);
    _jpatcher *p = patcher_of(l);
    if (l->l_owncolor || (p && p->p_imprint)) {
        const _jrgba c = shown_color(l);
        atom av[4];
        atom_setfloat(av, c.red);
        atom_setfloat(av + 1, c.green);
        atom_setfloat(av + 2, c.blue);
        atom_setfloat(av + 3, c.alpha);
        dictionary_appendatoms(d, S("color"), 4, av);
    }
    if (const long n = nmid(l)) {
        std::vector<atom> av(static_cast<size_t>(2 * n));
        for (long i = 0; i < 2 * n; i++)
            atom_setfloat(&av[static_cast<size_t>(i)], pts(l)[i]);
        dictionary_appendatoms(d, S("midpoints"), 2 * n, av.data());
    }
    // Where no watchpoint could be made (an id or flags out of range) the id and
    // flags the cord keeps stand for it, so that saving loses nothing.
    if (l->l_wiretap || l->l_wiretapid) {
        dictionary_appendlong(d, S("watchpoint_id"), l->l_wiretapid);
        dictionary_appendlong(d, S("watchpoint_flags"), l->l_wiretapflags);
    }
    if (l->l_disabled)
        dictionary_appendlong(d, S("disabled"), 1);
    // Written for the reader's information only: the order of an outlet's
    // connections always follows from where their inlets are.
    auto *o = static_cast<outlet *>(l->l_outlet);
    if (o && outlet_hasmultipleconnections(o)) {
        const long order = outlet_getorder(o, static_cast<object *>(l->l_inlet));
        if (order >= 0)
            dictionary_appendlong(d, S("order"), order);
    }
    return 0;
}

long jpatchline_getstartpoint(_jpatchline *l, double *x, double *y)
{
    *x = 0;
    *y = 0;
    if (!l)
        return -1;
    if (l->l_box1) {
        _jrect r{};
        const long err =
            jbox_ioplacement(l->l_box1, nullptr, static_cast<long>(l->l_outletnum), &r, nullptr, 1);
        if (err)
            return err;
        const _jrect &b = l->l_box1->b_patching_rect;
        *x = b.x + r.x + r.width / 2;
        *y = b.y + r.y + r.height / 2;
        return 0;
    }
    if (nmid(l) > 0) {
        *x = pts(l)[0];
        *y = pts(l)[1];
        return 0;
    }
    if (l->l_box2)
        return jpatchline_getendpoint(l, x, y);
    return -1;
}

long jpatchline_getendpoint(_jpatchline *l, double *x, double *y)
{
    *x = 0;
    *y = 0;
    if (!l)
        return -1;
    if (l->l_box2) {
        _jrect r{};
        const long err =
            jbox_ioplacement(l->l_box2, nullptr, static_cast<long>(l->l_inletnum), &r, nullptr, 0);
        if (err)
            return err;
        const _jrect &b = l->l_box2->b_patching_rect;
        *x = b.x + r.x + r.width / 2;
        *y = b.y + r.y + r.height / 2 - 1;
        return 0;
    }
    if (const long n = nmid(l)) {
        *x = pts(l)[2 * (n - 1)];
        *y = pts(l)[2 * (n - 1) + 1];
        return 0;
    }
    if (l->l_box1)
        return jpatchline_getstartpoint(l, x, y);
    return -1;
}

long jpatchline_setmidpoints(_jpatchline *l, long count, const double *values)
{
    if (!l)
        return -1;
    const long n = count > 0 && values ? count / 2 : 0;
    const atom_long want = std::max<atom_long>(n, JPATCHLINE_MIDPOINTS_MIN);
    if (n > 0 && (!mid(l) || mid(l)->capacity < want)) {
        MidHead *h = mid_new(want);
        if (!h)
            return -4;
        sysmem_freeptr(l->l_midpoints);
        l->l_midpoints = h;
    }
    if (mid(l))
        mid(l)->count = n;
    _jpoint off{0, 0};
    jpatcher_getoffset(patcher_of(l), &off);
    for (long i = 0; i < n; i++)
        jpatchline_dosetmidpoint(l, i, values[2 * i] + off.x, values[2 * i + 1] + off.y);
    jpatchline_straightenends(l);
    jpatchline_notifychanged(l);
    return 0;
}

long jpatchline_getmidpoints(_jpatchline *l, long *count, double *points)
{
    if (!l || !count)
        return -1;
    *count = nmid(l);
    if (points && *count > 0)
        std::memcpy(points, pts(l), sizeof(double) * 2 * static_cast<size_t>(*count));
    return 0;
}

long jpatchline_dosetmidpoint(_jpatchline *l, long i, double x, double y)
{
    const long n = l ? nmid(l) : 0;
    if (n == 0)
        return -1;
    if (i < 0 || i >= n)
        i = n - 1;
    if (l->l_straightthresh > 0) {
        double rx, ry;
        if (i > 0) {
            rx = pts(l)[2 * (i - 1)];
            ry = pts(l)[2 * (i - 1) + 1];
        } else if (l->l_box1) {
            jpatchline_getstartpoint(l, &rx, &ry);
        } else if (n >= 2) {
            rx = pts(l)[2];
            ry = pts(l)[3];
        } else {
            jpatchline_getendpoint(l, &rx, &ry);
        }
        const double dx = std::fabs(rx - x), dy = std::fabs(ry - y);
        if (dx > dy) {
            // The first segment leaving an outlet is never levelled.
            if ((i > 0 || !l->l_box1) && dy <= l->l_straightthresh)
                y = ry;
        } else if (dx <= l->l_straightthresh) {
            x = rx;
        }
    }
    pts(l)[2 * i] = x;
    pts(l)[2 * i + 1] = y;
    return 0;
}

void jpatchline_straightenends(_jpatchline *l)
{
    // The window within which an end is held plumb, in pixels; fixed,
    // whatever the cord's straightthresh.
    constexpr double kWindow = 6;
    const long n = l ? nmid(l) : 0;
    if (n < 2)
        return;
    double *p = pts(l);
    double sx, sy;
    jpatchline_getstartpoint(l, &sx, &sy);
    if (p[1] == p[3])
        p[0] = sx;
    const double v = l->l_box1 ? p[0] : p[2];
    if (sx - kWindow < v && v < sx + kWindow) {
        l->l_straightstart = 1;
        p[0] = sx;
    } else {
        l->l_straightstart = 0;
    }
    double ex, ey;
    jpatchline_getendpoint(l, &ex, &ey);
    double *last = p + 2 * (n - 1), *before = p + 2 * (n - 2);
    if (last[1] == before[1])
        last[0] = ex;
    const double w = l->l_box2 ? last[0] : before[0];
    if (ex - kWindow < w && w < ex + kWindow) {
        l->l_straightend = 1;
        last[0] = ex;
    } else {
        l->l_straightend = 0;
    }
    jpatchline_dostraighten(l, 0);
}

long jpatchline_dostraighten(_jpatchline *l, long notify)
{
    const long n = l ? nmid(l) : 0;
    if (n < 2)
        return 0;
    double *p = pts(l);
    if (l->l_straightstart) {
        double sx, sy;
        jpatchline_getstartpoint(l, &sx, &sy);
        p[l->l_box1 ? 0 : 2] = sx;
    }
    if (l->l_straightend) {
        double ex, ey;
        jpatchline_getendpoint(l, &ex, &ey);
        p[2 * (l->l_box2 ? n - 1 : n - 2)] = ex;
    }
    if (notify && (l->l_straightstart || l->l_straightend))
        jpatchline_notifychanged(l);
    return 0;
}

symbol *outlet_gets2(void *o, object **owner, long *index)
{
    outlet *end = chain_end(static_cast<outlet *>(o), 0);
    if (!end)
        return nullptr;
    if (owner)
        *owner = end->owner;
    if (index)
        *index = outlet_position(end);
    return end->type;
}

long outlet_gets2_nth(void *o, long n, object **owner, symbol **type, long *index, long flag)
{
    auto *start = static_cast<outlet *>(o);
    if (!start || !type)
        return -1;
    if (!start->sourceinlet && n > 0 && !flag)
        return -1;
    outlet *end = chain_end(start, n);
    if (!end) {
        *type = nullptr;
        return 0;
    }
    if (owner)
        *owner = end->owner;
    if (index)
        *index = outlet_position(end);
    *type = end->type;
    return 0;
}

symbol *jpatchline_gettype(_jpatchline *l)
{
    if (!l)
        return nullptr;
    if (l->l_outlet)
        return outlet_gets2(l->l_outlet, nullptr, nullptr);
    return inlet_type(l->l_inlet);
}

long jpatchline_istype(_jpatchline *l, symbol *type)
{
    if (!l)
        return 0;
    if (!l->l_outlet)
        return l->l_inlet && inlet_type(l->l_inlet) == type ? 1 : 0;
    for (long n = 0;; n++) {
        symbol *t = nullptr;
        outlet_gets2_nth(l->l_outlet, n, nullptr, &t, nullptr, 0);
        if (!t)
            return 0;
        if (t == type)
            return 1;
    }
}

long jpatcher_connectobj_withlineformat(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                        long inlet, _jpatchline *format)
{
    _jpatchline *l = jpatcher_doconnectobj(x, src, outlet, dst, inlet);
    if (!l)
        return -1;
    if (format) {
        if (_dictionary *f = jpatchline_getformatting(format)) {
            jpatchline_applyformatting(l, f);
            object_free(f);
        }
    }
    return 0;
}

} // extern "C"

namespace kiv_cord {

MidHead *mid_alloc(atom_long capacity)
{
    return mid_new(capacity);
}

MidHead *mid_head(_jpatchline *l)
{
    return mid(l);
}

double *mid_points(_jpatchline *l)
{
    return pts(l);
}

long mid_count(_jpatchline *l)
{
    return nmid(l);
}

void notify(_jpatchline *l, const char *what)
{
    line_notify(l, what);
}

kivclass *cord_class()
{
    return s_class;
}

} // namespace kiv_cord
