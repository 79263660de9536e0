// Change notifications: what boxes, cords and the patcher itself tell the
// views, the tables the patcher keeps up to date on the way (scripting
// names, named-variable clients, the new-object log, the cords of a box
// that moved or went), the redraw queue and the dirty report up the tree.
//
// Notifications may be raised on any thread; they reach the main thread
// through the kernel's deferral and everything after that runs there. A
// deferred notification carries a box or cord pointer across time, so it
// is delivered only while that box or cord is still linked here.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <utility>
#include <vector>

#include "data/linklist.h"
#include "files/loader.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "patcher/boxlines.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/jpatcher_pvar.h"

namespace {

struct Syms {
    symbol *boxnotify, *linenotify, *patchernotify, *free, *varname_set, *varname_unset,
        *patching_rect, *redraw, *redrawcontents, *linechanged, *dirty, *straighten;
};

const Syms &syms()
{
    static const Syms k{gensym("boxnotify"),     gensym("linenotify"),  gensym("patchernotify"),
                        gensym("free"),          gensym("varname_set"), gensym("varname_unset"),
                        gensym("patching_rect"), gensym("redraw"),      gensym("redrawcontents"),
                        gensym("linechanged"),   gensym("dirty"),       gensym("straighten")};
    return k;
}

// Parents above a patcher that the dirty report climbs at most; a deeper
// tree is a cycle, which a parent link must never form.
constexpr int kMaxDepth = 4096;

bool named(symbol *s)
{
    return s && s != kiv_patcher::empty() && s->name[0] != '\0';
}

bool box_linked(_jpatcher *x, _jbox *b)
{
    return x && x->p_index && b && x->p_index->box_linked(b);
}

bool line_linked(_jpatcher *x, _jpatchline *l)
{
    return x && x->p_index && l && x->p_index->linenodes.count(l) != 0;
}

bool has_views(_jpatcher *x)
{
    return x->p_views && x->p_views->head;
}

// The typed message to every view, in view-list order. A view that a
// previous view's reaction unlinked is skipped. False when a view's
// reaction freed the patcher: nothing of it may be read any more.
bool tell_views(_jpatcher *x, symbol *selector, long ac, atom *av)
{
    // No view, nobody to react: no watch (a patcher being built or edited
    // by script hears a notice for every cord a moved box updates).
    if (!has_views(x))
        return true;
    const kiv_patcher::PatcherWatch watch(x);
    for (object *v : kiv_patcher::snapshot(x->p_views)) {
        if (watch.gone())
            return false;
        if (x->p_views && linklist_objptr2index(x->p_views, v) >= 0)
            object_method_typed(v, selector, ac, av, nullptr);
    }
    return !watch.gone();
}


// A cord after a box at one of its ends moved; destination: the moved box
// is (or, in a bulk update, a marked box is) the cord's destination.
void update_line(_jpatchline *l, bool destination)
{
    object *cord = &l->l_ob;
    g_kiv_hooks.jpatchline_updateionums(cord);
    if (destination && l->l_outlet && l->l_box1) {
        g_kiv_hooks.jbox_sort_outlet(&l->l_box1->b_ob, l->l_outlet);
        g_kiv_hooks.jpatchline_updateconnection(cord, 2);
    }
    // "straighten" reads a count and atoms: it must go through typed
    // dispatch, which hands it none (straighten all), never a bare call.
    if (zgetfn(cord, syms().straighten)) {
        atom rv{};
        object_method_typed(cord, syms().straighten, 0, nullptr, &rv);
    }
    g_kiv_hooks.jpatchline_notifychanged(cord);
}

void varname_set_later(_jpatcher *x, symbol *name, short, atom *)
{
    jpatcher_varname_set(x, name);
}

void varname_unset_later(_jpatcher *x, symbol *name, short, atom *)
{
    jpatcher_varname_unset(x, name);
}

void doboxnotify_later(_jpatcher *x, symbol *s, short ac, atom *av)
{
    jpatcher_doboxnotify(x, s, ac, av);
}

void dolinenotify_later(_jpatcher *x, symbol *s, short ac, atom *av)
{
    jpatcher_dolinenotify(x, s, ac, av);
}

void dopatchernotify_later(_jpatcher *x, symbol *s, short ac, atom *av)
{
    jpatcher_dopatchernotify(x, s, ac, av);
}


// The redraw queue element's function (argument, element).
void redraw_task(_jpatcher *x, object *)
{
    jpatcher_redrawqfn(x);
}

// "patchernotify" sent to the patcher (any thread).
void patcher_patchernotify(_jpatcher *x, symbol *msg)
{
    jpatcher_patchernotify(x, msg);
}

// "freelinesconnectedto" (box, flag, port): the kernel sends it without
// the flag as it deletes an inlet or outlet record of the box, which the
// cords plugged into it must not outlive. With the flag the port goes too
// (an inlet or outlet box taking its port away): the box then re-reads its
// ports, so the cords at the later ones keep their ports under new
// numbers.
void patcher_freelinesconnectedto(_jpatcher *x, _jbox *b, void *flag, void *port)
{
    if (!port || !b)
        return;
    for (_jpatchline *l : kiv_patcher::lines_at(x, b))
        if (line_linked(x, l) && ((l->l_box1 == b && l->l_outlet == port) ||
                                  (l->l_box2 == b && l->l_inlet == port)))
            object_free(&l->l_ob);
    if (!flag)
        return;
    // The delete sends this message again, flagless: no cord is left for
    // it to free.
    symbol *kind = object_classname(port);
    if (kind == gensym("inlet"))
        inlet_delete(static_cast<inlet *>(port));
    else if (kind == gensym("outlet"))
        outlet_delete(static_cast<outlet *>(port));
    else
        return;
    object_method(&b->b_ob, gensym("dynlet_update"));
}

} // namespace

namespace kiv_patcher {

std::vector<object *> snapshot(_linklist *list)
{
    std::vector<object *> out;
    if (list)
        for (linklistelem *e = list->head; e; e = e->next)
            if (e->thing && !e->marked)
                out.push_back(static_cast<object *>(e->thing));
    return out;
}

void redraw_queue_new(_jpatcher *x)
{
    if (x->p_redrawqelem)
        return;
    kiv_sysqelem *q = sysqelem_new(x, kiv::as_method(redraw_task), nullptr, nullptr);
    if (!q)
        return;
    x->p_redrawqelem = &q->ob;
}

void redraw_queue_free(_jpatcher *x)
{
    if (!x->p_redrawqelem)
        return;
    object_free(x->p_redrawqelem);
    x->p_redrawqelem = nullptr;
}

void declare_notifications(kivclass *c)
{
    class_addmethod(c, kiv::as_method(patcher_patchernotify), "patchernotify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcher_freelinesconnectedto), "freelinesconnectedto",
                    A_CANT, 0);
}

} // namespace kiv_patcher

/* ------------------------------------------------------- box notices */

extern "C" void jpatcher_boxnotify(_jpatcher *x, _jbox *b, symbol *msg)
{
    if (!x || !b || !msg)
        return;
    // A box is freed on the main thread, so "free" is always handled at
    // once, with the box still intact.
    assert(msg != syms().free || systhread_ismainthread());
    atom av[2];
    atom_setsym(av, msg);
    atom_setobj(av + 1, b);
    defer(x, kiv::as_method(doboxnotify_later), nullptr, 2, av);
}

extern "C" void jpatcher_doboxnotify(_jpatcher *x, symbol *, long ac, atom *av)
{
    if (!x || ac < 2 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_OBJ)
        return;
    symbol *msg = atom_getsym(av);
    auto *b = static_cast<_jbox *>(atom_getobj(av + 1));
    // Dropped: a box freed (or moved to another patcher) since the notice
    // was raised.
    if (!box_linked(x, b))
        return;
    const Syms &k = syms();
    if (msg == k.free)
        b->b_state |= JBOX_STATE_FREEREPORTED;
    // The lists are being torn down: no view is left to tell, and the
    // tables go with the patcher.
    if (x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;

    if (msg == k.free && x->p_newobjlog)
        while (linklist_chuckobject(x->p_newobjlog, b) == 0) {
        }

    if ((msg == k.varname_unset || msg == k.free) && named(b->b_varname)) {
        symbol *name = b->b_varname;
        // A client told may free the patcher.
        const kiv_patcher::PatcherWatch watch(x);
        object_notify(&x->p_ob, k.varname_unset, name);
        if (watch.gone())
            return;
        _jbox **entry = ix->byvarname.find(name);
        if (entry && *entry == b)
            ix->byvarname.erase(name);
        defer_low(x, kiv::as_method(varname_unset_later), name, 0, nullptr);
    } else if (msg == k.varname_set && named(b->b_varname)) {
        symbol *name = b->b_varname;
        ix->byvarname[name] = b;
        // While loading, the named-variable objects connect at their own
        // loadbang instead.
        if (!jpatcher_is_tlp_loading(x) && x->p_loadbangpass != 0)
            defer_low(x, kiv::as_method(varname_set_later), name, 0, nullptr);
    }

    if (!tell_views(x, k.boxnotify, 2, av))
        return;

    if (msg == k.free) {
        for (_jpatchline *l : kiv_patcher::lines_at(x, b))
            if (line_linked(x, l))
                object_free(&l->l_ob);
    } else if (msg == k.patching_rect) {
        // A view told of the move may have freed the box.
        if (!box_linked(x, b))
            return;
        if (x->p_lineupdatedeferred) {
            // The bulk update's own bit: a query nested in the update may
            // hold the current one.
            b->b_temp |= static_cast<uint64_t>(x->p_bulkmark);
            return;
        }
        // A cord's update tells the views, whose reaction may free the
        // patcher, or a cord. While no cord has left, each is still
        // linked: no lookup (in a large patcher, a miss per cord).
        const kiv_patcher::PatcherWatch watch(x);
        const size_t unlinks = ix->line_unlinks;
        for (_jpatchline *l : kiv_patcher::lines_at(x, b)) {
            if (watch.gone())
                return;
            if (x->p_index->line_unlinks == unlinks || line_linked(x, l))
                jpatchline_updateifconnected_func(l, b);
        }
    }
}

extern "C" long jpatchline_updateifconnected_func(_jpatchline *l, _jbox *b)
{
    if (l && b && (l->l_box1 == b || l->l_box2 == b))
        update_line(l, l->l_box2 == b);
    return 0;
}

extern "C" long jpatchline_updateifboxmarked_func(_jpatchline *l, _jpatcher *x)
{
    if (!l || !x)
        return 0;
    const bool src = jpatcher_box_checktemp(x, l->l_box1) != 0;
    const bool dst = jpatcher_box_checktemp(x, l->l_box2) != 0;
    if (src || dst)
        update_line(l, dst);
    return 0;
}

extern "C" long jpatcher_freeifconnected_func(_jpatchline *l, _jbox *b)
{
    if (l && b && (l->l_box1 == b || l->l_box2 == b))
        object_free(&l->l_ob);
    return 0;
}

/* ------------------------------------------------------ scripting names */

extern "C" void jpatcher_varname_set(_jpatcher *x, symbol *name)
{
    if (!x || !named(name))
        return;
    jpatcher_pvar_connectsym(x, name);
    object_notify(&x->p_ob, syms().varname_set, name);
}

extern "C" void jpatcher_varname_unset(_jpatcher *x, symbol *name)
{
    if (!x || !named(name))
        return;
    jpatcher_pvar_disconnectsym(x, name);
}

extern "C" long jpatcher_is_tlp_loading(_jpatcher *x)
{
    if (!x || !x->p_constructing)
        return 0;
    eventcontext *ec = eventcontext_get();
    return ec && ec->ec_class == EVENTCONTEXT_CLASS_LOADING;
}

/* ------------------------------------------------------ cord notices */

extern "C" void jpatcher_linenotify(_jpatcher *x, _jpatchline *l, symbol *msg)
{
    if (!x || !l || !msg)
        return;
    atom av[2];
    atom_setsym(av, msg);
    atom_setobj(av + 1, l);
    defer(x, kiv::as_method(dolinenotify_later), nullptr, 2, av);
}

extern "C" void jpatcher_dolinenotify(_jpatcher *x, symbol *, long ac, atom *av)
{
    if (!x || ac < 2 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_OBJ)
        return;
    // Nobody to tell: the cord is not looked up (a patcher without a view
    // hears of every cord a moved box updates).
    if (!has_views(x))
        return;
    if (!line_linked(x, static_cast<_jpatchline *>(atom_getobj(av + 1))) || x->p_freeinglists)
        return;
    tell_views(x, syms().linenotify, 2, av);
}

extern "C" void jpatcher_updatelines(_jpatcher *x)
{
    if (!x)
        return;
    // A view's reaction may free the patcher.
    const kiv_patcher::PatcherWatch watch(x);
    for (object *l : kiv_patcher::snapshot(x->p_lines)) {
        if (watch.gone())
            return;
        if (line_linked(x, reinterpret_cast<_jpatchline *>(l)))
            jpatcher_updateline_func(reinterpret_cast<_jpatchline *>(l), x);
    }
}

extern "C" long jpatcher_updateline_func(_jpatchline *l, _jpatcher *x)
{
    if (!l || !x)
        return 0;
    atom av[2];
    atom_setsym(av, syms().linechanged);
    atom_setobj(av + 1, l);
    jpatcher_dolinenotify(x, syms().linenotify, 2, av);
    return 0;
}

/* --------------------------------------------------- patcher notices */

extern "C" void jpatcher_patchernotify(_jpatcher *x, symbol *msg)
{
    if (!x || !msg)
        return;
    atom a;
    atom_setsym(&a, msg);
    defer(x, kiv::as_method(dopatchernotify_later), syms().patchernotify, 1, &a);
}

extern "C" void jpatcher_dopatchernotify(_jpatcher *x, symbol *, long ac, atom *av)
{
    if (!x || x->p_freeinglists)
        return;
    if (!tell_views(x, syms().patchernotify, ac, av))
        return;
    if (ac > 0 && av && atom_gettype(av) == A_SYM && atom_getsym(av) == syms().free)
        jpatcher_free_untitled_snapshots(x);
}

extern "C" void jpatcher_doredraw(_jpatcher *x, symbol *, short, atom *)
{
    atom a;
    atom_setsym(&a, syms().redraw);
    jpatcher_dopatchernotify(x, syms().patchernotify, 1, &a);
}

extern "C" void jpatcher_redraw(_jpatcher *x)
{
    if (x)
        defer(x, kiv::as_method(jpatcher_doredraw), nullptr, 0, nullptr);
}

extern "C" void jpatcher_updatedirty(_jpatcher *x)
{
    _jpatcher *p = x;
    for (int depth = 0; p && depth < kMaxDepth; depth++) {
        jpatcher_patchernotify(p, syms().dirty);
        // The change belongs to the file of the first patcher with a path.
        if (p->p_path != 0)
            break;
        object *up = jpatcher_get_parentpatcher(&p->p_ob);
        p = jpatcher_is(up) ? reinterpret_cast<_jpatcher *>(up) : nullptr;
    }
}

/* ---------------------------------------------------------- redraw */

extern "C" void jbox_boxnotifyredrawifspooled(_jbox *b)
{
    if (!b)
        return;
    const char kind = std::atomic_ref<char>(b->b_pending_redraw).exchange(0);
    if (kind)
        jpatcher_boxnotify(reinterpret_cast<_jpatcher *>(b->b_patcher), b,
                           (kind & 0x1) ? syms().redrawcontents : syms().redraw);
}

extern "C" void jpatcher_redrawqfn(_jpatcher *x)
{
    if (!x || x->p_freeinglists)
        return;
    const kiv_patcher::PatcherWatch watch(x);
    for (object *o : kiv_patcher::snapshot(x->p_boxes)) {
        // A view's reaction to an earlier box may free a later one, or the
        // patcher.
        if (watch.gone())
            return;
        auto *b = reinterpret_cast<_jbox *>(o);
        if (box_linked(x, b))
            jbox_boxnotifyredrawifspooled(b);
    }
}

extern "C" void jpatcher_redrawpendingnow(_jpatcher *x)
{
    jpatcher_redrawqfn(x);
}

/* ------------------------------------------------------ cord steps */

void kiv_patcher::offset_lines_with(_jpatcher *x, _jbox *b, double dx, double dy,
                                    bool (*together)(void *, _jbox *), void *arg)
{
    if (!x || !b || !together)
        return;
    long n = 0;
    _jpatchline **lines = jpatcher_getlinesout(x, b, &n);
    if (!lines || n <= 0)
        return;
    // The cords that end at another moved box are picked from the box's
    // own list before anything is sent (nothing that could free one runs
    // meanwhile), so that only those are looked up again. A cord that never
    // had a bend has no block of them, and then whether its other end moved
    // is not asked: in a large patcher that is a look at a box the move
    // reads nothing else of, and the caller may not need to tell the moved
    // boxes apart at all. Most boxes have a cord or two: no allocation for
    // those.
    constexpr long kInline = 8;
    _jpatchline *inline_picks[kInline];
    std::vector<_jpatchline *> more;
    _jpatchline **picks = inline_picks;
    if (n > kInline) {
        more.resize(static_cast<size_t>(n));
        picks = more.data();
    }
    long npicks = 0;
    for (long i = 0; i < n; i++) {
        _jpatchline *l = lines[i];
        _jbox *to = l ? l->l_box2 : nullptr;
        if (!to || to == b || !l->l_midpoints)
            continue;
        if (together(arg, to))
            picks[npicks++] = l;
    }
    static symbol *const offset = gensym("offsetmidpoints");
    static symbol *const nummidpoints = gensym("nummidpoints");
    const size_t unlinks = x->p_index ? x->p_index->line_unlinks : 0;
    for (long i = 0; i < npicks; i++) {
        _jpatchline *l = picks[i];
        // An earlier cord's reaction may have freed this one (looked up
        // only once some cord has left).
        const bool linked =
            x->p_index && (x->p_index->line_unlinks == unlinks || line_linked(x, l));
        if (!linked || object_attr_getlong(&l->l_ob, nummidpoints) <= 0)
            continue;
        atom av[2];
        atom_setfloat(av, dx);
        atom_setfloat(av + 1, dy);
        object_method_typed(&l->l_ob, offset, 2, av, nullptr);
    }
}

extern "C" void jpatcher_offsetlines(_jpatcher *x, _jbox *b, double dx, double dy, long count,
                                     _jbox **moved)
{
    if (!x || !b || (moved && count <= 0))
        return;
    // Without an array the moved boxes carry x's current mark bit.
    struct Moved {
        _jpatcher *x;
        long count;
        _jbox **boxes;
    } m{x, count, moved};
    kiv_patcher::offset_lines_with(
        x, b, dx, dy,
        [](void *arg, _jbox *to) {
            const auto *m = static_cast<const Moved *>(arg);
            if (!m->boxes)
                return jpatcher_box_checktemp(m->x, to) != 0;
            return std::find(m->boxes, m->boxes + m->count, to) != m->boxes + m->count;
        },
        &m);
}

extern "C" long jpatcher_applyfunc(_jpatchline *l, void **call)
{
    if (!l || !call || !call[0])
        return 0;
    auto fn = reinterpret_cast<jpatcher_line_fn>(call[0]);
    return fn(l, call[1]);
}

extern "C" long jpatcher_applytolines(_jpatcher *x, jpatcher_line_fn fn, void *arg)
{
    if (!x || !fn)
        return 0;
    void *call[2] = {reinterpret_cast<void *>(fn), arg};
    // The function may free the patcher (and its cords with it).
    const kiv_patcher::PatcherWatch watch(x);
    for (object *o : kiv_patcher::snapshot(x->p_lines)) {
        if (watch.gone())
            return 0;
        auto *l = reinterpret_cast<_jpatchline *>(o);
        if (!line_linked(x, l))
            continue;
        if (long r = jpatcher_applyfunc(l, call))
            return r;
    }
    return 0;
}

/* ------------------------------------------------- views and defaults */

extern "C" long jpatcher_call_object_method_typed(object *view, jpatcher_typedcall *call)
{
    if (view && call && call->selector)
        object_method_typed(view, call->selector, call->ac, call->av, nullptr);
    return 0;
}

extern "C" void jpatcher_viewnotify(_jpatcher *, symbol *, symbol *, void *, void *)
{
}

extern "C" long jpatcher_box_updatedefaultvalue(defaults_change *record, object *box)
{
    if (!record || !record->attrname || !record->classname || !box)
        return 0;
    object *o = g_kiv_hooks.jbox_get_object ? g_kiv_hooks.jbox_get_object(box) : box;
    if (!o || object_classname(o) != record->classname || !object_attr_get(o, record->attrname))
        return 0;
    if (!object_attr_attr_get(o, record->attrname, gensym("defaultname")))
        return 0;
    defaults_setdefaultvalue(o, record);
    return 0;
}

// The tinges of one box move, kept until the move ends. The patcher is
// kept with them: a view closed in between is no longer linked there and
// is then left alone.
struct jpatcher_tingelist {
    _jpatcher *patcher;
    std::vector<std::pair<object *, void *>> tinges;
};

extern "C" jpatcher_tingelist *jpatcher_checktinge(_jpatcher *x, object *view, long viewcount,
                                                   long, long collect)
{
    if (!x || !view || viewcount < 2 || !x->p_views)
        return nullptr;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(view, gensym("selectedboxes"), &ac, &av) != 0 || ac <= 0 || !av) {
        sysmem_freeptr(av);
        return nullptr;
    }
    const atom_long presentation = object_attr_getlong(view, gensym("presentation"));
    symbol *locked = gensym("locked");
    symbol *presentation_sym = gensym("presentation");
    symbol *tinge = gensym("tinge");
    jpatcher_tingelist *list = collect ? new jpatcher_tingelist{x, {}} : nullptr;
    for (object *v : kiv_patcher::snapshot(x->p_views)) {
        if (v == view || linklist_objptr2index(x->p_views, v) < 0)
            continue;
        if (object_attr_getlong(v, locked) != 0 ||
            object_attr_getlong(v, presentation_sym) == presentation)
            continue;
        void *answer = object_method(v, tinge, reinterpret_cast<void *>(ac), av, nullptr,
                                     nullptr, nullptr, reinterpret_cast<void *>(collect ? 1L : 0L));
        if (list)
            list->tinges.emplace_back(v, answer);
    }
    sysmem_freeptr(av);
    if (list && list->tinges.empty()) {
        delete list;
        return nullptr;
    }
    return list;
}

extern "C" void jpatcher_fadetinges(jpatcher_tingelist *list)
{
    if (!list)
        return;
    symbol *fade = gensym("fadetinge");
    _jpatcher *x = list->patcher;
    for (auto &[v, answer] : list->tinges)
        if (x->p_views && linklist_objptr2index(x->p_views, v) >= 0)
            object_method(v, fade, answer);
    delete list;
}

/* ------------------------------------------------------ class updates */

extern "C" void jpatcher_dopupdate(symbol *name)
{
    loader_startrecursecheck();
    patcher_eachdo(
        [](void *p, void *arg) -> long {
            if (jpatcher_is(static_cast<object *>(p)))
                jpatcher_classupdate(static_cast<_jpatcher *>(p), static_cast<symbol *>(arg));
            return 0;
        },
        name);
}

/* ---------------------------------------------------------- transactions */

namespace {

// One view told of a transaction, with the patcher as sender.
void notifyview_fun(_jpatcher *x, object *view, symbol *msg)
{
    object_notify_specific(&x->p_ob, msg, nullptr, view);
}

void notify_transaction(_jpatcher *x, object *view, symbol *msg)
{
    if (!x)
        return;
    if (view) {
        notifyview_fun(x, view, msg);
        return;
    }
    const kiv_patcher::PatcherWatch watch(x);
    for (object *v : kiv_patcher::snapshot(x->p_views)) {
        if (watch.gone())
            return;
        if (x->p_views && linklist_objptr2index(x->p_views, v) >= 0)
            notifyview_fun(x, v, msg);
    }
}

} // namespace

extern "C" void jpatcher_notifybegintransaction(_jpatcher *x, object *view)
{
    notify_transaction(x, view, gensym("begintransaction"));
}

extern "C" void jpatcher_notifyendtransaction(_jpatcher *x, object *view)
{
    notify_transaction(x, view, gensym("endtransaction"));
}
