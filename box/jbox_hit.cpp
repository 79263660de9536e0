// Hit testing of boxes, visibility in a view, frame drawing parameters,
// and inlets and outlets that change while a box runs or as the boxes of
// a subpatcher move.
#include "view/patcherview.h"
#include "box/jbox_hit.h"

#include <vector>

#include "box/box_internal.h"
#include "files/prefkeys.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kernel/systhread.h"
#include "kernel/weakref.h"
#include "patcher/boxlines.h"
#include "patcher/jbox.h"
#include "patcher/jpatcher.h"

using namespace kiv_box;

namespace {

// The frame of a box as the patcher draws it until patchers carry their
// own values: a 1-pixel border in grey 146 of 255, and a clear fill.
constexpr float kBorderThickness = 1.0f;
constexpr _jrgba kBorderColor{146 / 255.0, 146 / 255.0, 146 / 255.0, 1.0};
constexpr _jrgba kBoxFillColor{1.0, 1.0, 1.0, 0.0};

// Open dynlet brackets of the calling thread (they nest, as the global
// critical region does).
thread_local long t_dynlet_depth = 0;

struct ViewState {
    bool locked = false;
    bool presentation = false;
};

ViewState view_state(object *view)
{
    ViewState v;
    if (!view)
        return v;
    v.locked = object_attr_getlong(view, gensym("locked")) ||
               object_attr_getlong(view, gensym("unlockedinteraction"));
    v.presentation = object_attr_getlong(view, syms().presentation) != 0;
    return v;
}

bool in_rect(double x, double y, double rx, double ry, double rw, double rh)
{
    return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

double patching_x(_jbox *b)
{
    return b ? b->b_patching_rect.x : 0;
}

// The cords with the box at an end, copied: a renumbered cord is filed anew
// while the walk goes on.
template <typename F>
void each_line(_jbox *b, F f)
{
    for (_jpatchline *l : kiv_patcher::lines_at(patcher_of(b), b))
        if (l && !f(l))
            return;
}

// The inlet number of a record (or of the object itself) on the box; -1
// when it is not the box's.
long inlet_number(_jbox *b, void *in)
{
    const long n = jbox_numinlets(b);
    for (long i = 0; i < n; i++)
        if (jbox_getinlet(b, i) == in)
            return i;
    return -1;
}

long outlet_number(_jbox *b, void *out)
{
    const long n = jbox_numoutlets(b);
    for (long i = 0; i < n; i++)
        if (jbox_getoutlet(b, i) == out)
            return i;
    return -1;
}

// Gives every cord at the box the current number of the inlet or outlet
// record it is plugged into.
void renumber_lines(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    each_line(b, [&](_jpatchline *l) {
        const atom_long oldout = l->l_outletnum, oldin = l->l_inletnum;
        if (l->l_box1 == b && l->l_outlet) {
            const long n = outlet_number(b, l->l_outlet);
            if (n >= 0)
                l->l_outletnum = n;
        }
        if (l->l_box2 == b && l->l_inlet) {
            const long n = inlet_number(b, l->l_inlet);
            if (n >= 0)
                l->l_inletnum = n;
        }
        if (l->l_outletnum != oldout || l->l_inletnum != oldin)
            jpatcher_linerekey(p, l, l->l_box1, oldout, l->l_box2, oldin);
        return true;
    });
}

void lets_changed(_jbox *b)
{
    jbox_updateinletoutletxpos(b);
    renumber_lines(b);
    // A view told of the change may free the box.
    kiv::WeakWatch watch(&b->b_ob);
    jbox_patchernotify(b, gensym("inletoutlet"));
    if (!watch.gone())
        jbox_redraw(b);
}

// Puts the moved item before the first other item whose x is at least its
// own (at the end when none); the others keep their order.
template <typename T, typename X>
std::vector<T *> reordered(std::vector<T *> items, T *moved, X x_of)
{
    std::vector<T *> out;
    const double mx = x_of(moved);
    bool placed = false;
    for (T *t : items) {
        if (t == moved)
            continue;
        if (!placed && x_of(t) >= mx) {
            out.push_back(moved);
            placed = true;
        }
        out.push_back(t);
    }
    if (!placed)
        out.push_back(moved);
    return out;
}

} // namespace

extern "C" {

long jbox_is_selected_in_view(_jbox *b, object *view)
{
    if (!b || !view)
        return 0;
    return patcherview_isboxselected(view, &b->b_ob) ? 1 : 0;
}

long jbox_hittest(_jbox *b, object *view, long flags, long *result, long *index, double x,
                  double y)
{
    long res = JBOX_HIT_NOTHING, idx = 0;
    auto answer = [&]() {
        if (result)
            *result = res;
        if (index)
            *index = idx;
        return res;
    };
    if (!b)
        return answer();
    const bool priority =
        (g_kiv_prioritizepatchlines != 0) != ((flags & JBOX_HITTEST_INVERTPRIORITY) != 0);
    const ViewState v = view_state(view);
    const _jrect &r = v.presentation ? b->b_presentation_rect : b->b_patching_rect;
    const double px = x - r.x, py = y - r.y;
    const double W = r.width, H = r.height;

    if (!v.locked && !v.presentation) {
        auto hit = [&](long outlets) {
            const long k = outlets ? jbox_numoutlets(b) : jbox_numinlets(b);
            for (long n = 0; n < k; n++) {
                _jrect io{};
                if (jbox_ioplacement(b, view, n, &io, nullptr, outlets) != 0)
                    continue;
                double gx = io.x - JBOX_HIT_IO_GROW_X, gy = io.y - JBOX_HIT_IO_GROW_Y;
                double gw = io.width + 2 * JBOX_HIT_IO_GROW_X;
                double gh = io.height + 2 * JBOX_HIT_IO_GROW_Y;
                if (priority && !outlets && gy < 0) {
                    gh += gy;
                    gy = 0;
                }
                if (priority && outlets && gy + gh > H)
                    gh = H - gy;
                if (in_rect(px, py, gx, gy, gw, gh)) {
                    res = outlets ? JBOX_HIT_OUTLET : JBOX_HIT_INLET;
                    idx = n;
                    return true;
                }
            }
            return false;
        };
        if (py <= JBOX_INLET_HEIGHT + JBOX_INLET_OFFSET) {
            if (hit(0))
                return answer();
        } else if (py >= H - JBOX_OUTLET_HEIGHT - JBOX_OUTLET_OFFSET) {
            if (hit(1))
                return answer();
        }
    }

    if (!in_rect(px, py, 0, 0, W, H)) {
        const double h = JBOX_HIT_SELECTED_HALO;
        if (!v.locked && jbox_is_selected_in_view(b, view) &&
            in_rect(px, py, -h, -h, W + 2 * h, H + 2 * h))
            res = JBOX_HIT_BOX;
        return answer();
    }
    if (v.locked) {
        if (method m = zgetfn(&b->b_ob, gensym("hittest"))) {
            using HitTest = long (*)(object *, object *, _jpoint);
            res = kiv::fn_cast<HitTest>(m)(&b->b_ob, view, _jpoint{px, py}) ? JBOX_HIT_BOX
                                                                            : JBOX_HIT_NOTHING;
            return answer();
        }
    }
    // The rounded-rectangle test with the patcher's corner size, which is
    // 0: every point of the rectangle is in.
    res = JBOX_HIT_BOX;
    return answer();
}

long jbox_hiddenforview(_jbox *b, object *view)
{
    if (!b || !view)
        return 0;
    if (b->b_hidden && object_attr_getlong(view, gensym("locked")))
        return 1;
    if (!b->b_presentation && object_attr_getlong(view, syms().presentation))
        return 1;
    return 0;
}

void jbox_getdrawparams(_jbox *b, object *, _jboxdrawparams *params)
{
    if (!b || !params)
        return;
    params->d_inletheight = JBOX_INLET_HEIGHT;
    params->d_inletvoffset = JBOX_INLET_OFFSET;
    params->d_outletheight = JBOX_OUTLET_HEIGHT;
    params->d_outletvoffset = JBOX_OUTLET_OFFSET;
    params->d_cornersize = static_cast<float>(JBOX_CORNER_SIZE);
    params->d_borderthickness = b->b_outline ? kBorderThickness : 0.0f;
    params->d_bordercolor = kBorderColor;
    params->d_boxfillcolor = kBoxFillColor;
}

long jbox_io_isconnected(_jbox *b, long outlet, long index)
{
    bool found = false;
    each_line(b, [&](_jpatchline *l) {
        if (outlet ? (l->l_box1 == b && l->l_outletnum == index)
                   : (l->l_box2 == b && l->l_inletnum == index))
            found = true;
        return !found;
    });
    return found ? 1 : 0;
}

long jbox_getinletindex(_jbox *b, inlet *in)
{
    if (!b || !in)
        return 0;
    long n = 1;
    for (inlet *i = jbox_getobject(b)->inlets; i; i = i->next, n++)
        if (i == in)
            return n;
    return 0;
}

long jbox_getoutletindex(_jbox *b, outlet *out)
{
    if (!b || !out)
        return 0;
    long n = 1;
    for (outlet *o = jbox_getobject(b)->outlets; o; o = o->next, n++)
        if (o == out)
            return n;
    return 0;
}

long jbox_moveinlet(_jbox *b, inlet *in)
{
    if (!jbox_getinletindex(b, in) || !kiv::is_inlet(in))
        return -1;
    object *o = jbox_getobject(b);
    std::vector<inlet *> list;
    for (inlet *i = o->inlets; i; i = i->next)
        list.push_back(i);
    list = reordered(list, in, [](inlet *i) { return patching_x(box_of(i->target)); });
    // The first record carries the owner's store when the class keeps it
    // there: it stays with whichever record comes first.
    struct _hashtab *store = o->inlets->obex;
    o->inlets->obex = nullptr;
    critical_enter(nullptr);
    for (size_t i = 0; i < list.size(); i++)
        list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    o->inlets = list.front();
    critical_exit(nullptr);
    o->inlets->obex = store;
    lets_changed(b);
    return 0;
}

long jbox_moveoutlet(_jbox *b, outlet *out)
{
    if (!jbox_getoutletindex(b, out))
        return -1;
    object *o = jbox_getobject(b);
    std::vector<outlet *> list;
    for (outlet *i = o->outlets; i; i = i->next)
        list.push_back(i);
    list = reordered(list, out, [](outlet *i) {
        return patching_x(box_of(i->sourceinlet ? i->sourceinlet->owner : nullptr));
    });
    critical_enter(nullptr);
    for (size_t i = 0; i < list.size(); i++)
        list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    o->outlets = list.front();
    critical_exit(nullptr);
    lets_changed(b);
    return 0;
}

long jbox_dynlet_begin(_jbox *b)
{
    if (!b)
        return -1;
    critical_enter(nullptr);
    t_dynlet_depth++;
    return 0;
}

long jbox_dynlet_end(_jbox *b)
{
    if (!b || t_dynlet_depth <= 0)
        return -1;
    jbox_dynlet_update(b);
    t_dynlet_depth--;
    critical_exit(nullptr);
    return 0;
}

long jbox_dynlet_update(_jbox *b)
{
    if (!b)
        return -1;
    if (t_dynlet_depth <= 0 && !systhread_ismainthread())
        return -1;
    lets_changed(b);
    return 0;
}

} // extern "C"
