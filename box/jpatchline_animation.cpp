// The cord's side of the editor's feedback: connect and disconnect
// animations, the curved-cords preference and its animator, signal probes,
// watchpoints and the debugger's highlight.
#include <atomic>
#include <cstdio>

#include "app/legacy.h"
#include "box/box_internal.h"
#include "view/wiretap.h"
#include "box/jpatchline_internal.h"
#include "files/preferences.h"
#include "kernel/clock.h"
#include "kernel/eventcontext.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/smallutils.h"
#include "kiv.h"
#include "view/patcheranimator.h"

using namespace kiv_cord;

namespace {

symbol *S(const char *name)
{
    return gensym(name);
}

// Durations of the curved-cords animation, ms.
constexpr double kCurvedShiftMs = 2500, kCurvedOnMs = 1000, kCurvedOffMs = 500;
// Tick of the curved-cords animation, ms.
constexpr double kTickMs = 33;
// Dash phases of a probed signal cord.
constexpr int kProbePhases = 32;
// The kernel's modifier bit of the Shift key.
constexpr long kShiftBit = 2;

long s_curved = 1;
long (*s_modifiers)(void) = nullptr;

// The process-wide animator of the curved-cords preference. Its clock
// runs on the scheduler and only updates the numbers; the repaint walk
// runs on the main thread from the queue element.
struct CurvedAnimator {
    object ob;
    kiv_clock *clock;
    kiv_qelem *qelem;
    std::atomic<double> start;    // ms of the system timer; 0 when not running
    std::atomic<double> duration; // ms
    std::atomic<double> progress; // 0 to 1
};

CurvedAnimator *s_animator = nullptr;

long keyboard_modifiers()
{
    return cocoa_utils_shiftdown() ? kShiftBit : 0;
}

long current_modifiers()
{
    return s_modifiers ? s_modifiers() : keyboard_modifiers();
}

bool in_context(int64_t cls)
{
    eventcontext *ec = eventcontext_get();
    return ec && ec->ec_class == cls;
}

long repaint_patcher(void *p, void *)
{
    auto *x = static_cast<_jpatcher *>(p);
    for (linklistelem *e = x && x->p_lines ? x->p_lines->head : nullptr; e; e = e->next)
        if (e->thing)
            jpatchline_notifychanged(static_cast<_jpatchline *>(e->thing));
    return 0;
}

void animator_dorepaint(CurvedAnimator *)
{
    patcher_eachdo(repaint_patcher, nullptr);
}

void animator_tick(CurvedAnimator *a)
{
    const double elapsed = systimer_gettime() - a->start.load();
    if (elapsed < a->duration.load()) {
        a->progress = elapsed / a->duration.load();
        clock_fdelay(a->clock, kTickMs);
    } else {
        a->progress = 1;
        a->start = 0;
    }
    qelem_set(a->qelem);
}

CurvedAnimator *animator()
{
    if (s_animator)
        return s_animator;
    static kivclass *cls = [] {
        kivclass *c = class_new("jpatchlineanimator", nullptr, nullptr, sizeof(CurvedAnimator),
                                nullptr, 0);
        if (c)
            class_register(S("nobox"), c);
        return c;
    }();
    if (!cls)
        return nullptr;
    auto *a = reinterpret_cast<CurvedAnimator *>(object_alloc(cls));
    if (!a)
        return nullptr;
    a->clock = clock_new(a, kiv::as_method(animator_tick));
    a->qelem = qelem_new(a, kiv::as_method(animator_dorepaint));
    a->start = 0;
    a->duration = 0;
    a->progress = 0;
    s_animator = a;
    return a;
}

kiv_err curved_get(object *, object *, long *ac, atom **av)
{
    return kiv_box::answer_long(s_curved, ac, av);
}

kiv_err curved_set(object *, object *, long ac, atom *av)
{
    const long value = ac > 0 && av ? static_cast<long>(atom_getlong(av)) : 0;
    const double duration = (current_modifiers() & kShiftBit) ? kCurvedShiftMs
                            : value                          ? kCurvedOnMs
                                                             : kCurvedOffMs;
    CurvedAnimator *a = animator();
    s_curved = value ? 1 : 0;
    // At start-up the restored value only takes effect.
    if (a && !in_context(EVENTCONTEXT_CLASS_STARTUP)) {
        a->start = systimer_gettime();
        a->progress = 0;
        a->duration = duration;
        clock_fdelay(a->clock, 0);
    }
    return 0;
}

_jpatchline_animation *animation_of(_jpatchline *l)
{
    return static_cast<_jpatchline_animation *>(l->l_animation);
}

void release_animation(_jpatchline *l)
{
    sysmem_freeptr(l->l_animation);
    l->l_animation = nullptr;
}

// Calls the probe method "<type>_<name>" of the first object feeding the
// cord that has one. -1 when none was found.
long probemessage(_jpatchline *l, const char *name)
{
    if (!l->l_box1 || !jbox_getobject(l->l_box1) || !l->l_outlet)
        return -1;
    for (long n = 0;; n++) {
        object *owner = jbox_getobject(l->l_box1);
        symbol *type = nullptr;
        outlet_gets2_nth(l->l_outlet, n, &owner, &type, nullptr, 0);
        if (!type)
            return -1;
        char sel[256];
        std::snprintf(sel, sizeof sel, "%s_%s", type->name, name);
        if (method m = owner ? my_object_getmethod(owner, S(sel)) : nullptr) {
            kiv::fn_cast<void (*)(object *)>(m)(owner);
            return 0;
        }
    }
}

// Whether the cord is drawn as a signal cord: the type its paint method is
// chosen by.
bool is_signal(_jpatchline *l)
{
    symbol *type = l->l_outlet ? outlet_gets2(l->l_outlet, nullptr, nullptr) : nullptr;
    if (!type && !l->l_outlet && l->l_inlet)
        type = jpatchline_gettype(l);
    if (!type)
        type = l->l_defpaintmethod;
    return type == S("signal");
}

} // namespace

namespace kiv_cord {

void define_curved_preference()
{
    // Once per preferences class: the application's comes after the
    // cord class in some programs.
    static kivclass *defined_on = nullptr;
    kivclass *c = preferences_class();
    if (!c || c == defined_on)
        return;
    defined_on = c;
    preferences_define("patchline_curved", "long", "Curved Patch Cords", "onoff", "Patching", 0,
                       kiv::as_method(curved_get), kiv::as_method(curved_set), 0);
}

long msg_animate(_jpatchline *l, void *anim, long done, double progress)
{
    _jpatchline_animation *a = animation_of(l);
    // A step of an animation that was replaced reaches nothing.
    if (!a || a != anim)
        return 0;
    a->progress = progress;
    if (done) {
        const bool free_it = a->freewhendone != 0;
        release_animation(l);
        if (free_it) {
            object_free(l);
            return 0;
        }
    }
    jpatchline_notifychanged(l);
    return 0;
}

long msg_startprobe(_jpatchline *l, long *result)
{
    l->l_probing = 1;
    const long r = probemessage(l, "startprobe");
    if (result)
        *result = r;
    return r;
}

long msg_endprobe(_jpatchline *l)
{
    if (l->l_probing) {
        probemessage(l, "endprobe");
        l->l_probing = 0;
    }
    return 0;
}

long msg_getprobevalue(_jpatchline *l, void *, long *count, atom **atoms)
{
    if (count)
        *count = 0;
    if (!l->l_box1 || !jbox_getobject(l->l_box1) || !l->l_outlet || !count)
        return -1;
    for (long n = 0;; n++) {
        object *owner = jbox_getobject(l->l_box1);
        symbol *type = nullptr;
        long index = static_cast<long>(l->l_outletnum);
        outlet_gets2_nth(l->l_outlet, n, &owner, &type, &index, 0);
        if (!type)
            return -1;
        char sel[256];
        std::snprintf(sel, sizeof sel, "%s_probevalue", type->name);
        if (method m = owner ? my_object_getmethod(owner, S(sel)) : nullptr) {
            long status = -1;
            using Probe = void (*)(object *, long, long, long *, long *, atom **);
            kiv::fn_cast<Probe>(m)(owner, -1, index, &status, count, atoms);
            if (status != 0)
                *count = 0;
            return 0;
        }
    }
}

long msg_showprobe(_jpatchline *l, long value, long *changed)
{
    if (!is_signal(l))
        return 0;
    long c = 0;
    if (value != 0) {
        l->l_probephase = static_cast<signed char>((l->l_probephase + 1) % kProbePhases);
        c = 1;
    } else if (l->l_probephase == 0) {
        c = 1;
    }
    if (changed)
        *changed = c;
    return 0;
}

long msg_exitprobe(_jpatchline *l, long *changed)
{
    if (!is_signal(l))
        return 0;
    l->l_probephase = 0;
    if (changed)
        *changed = 1;
    return 0;
}

long msg_addwiretap(_jpatchline *l, long id, long flags)
{
    if (l->l_wiretap) {
        // A watchpoint keeps its id; flags out of range leave it as it was,
        // so the cord never saves what the watchpoint does not hold.
        auto *t = reinterpret_cast<t_wiretap *>(l->l_wiretap);
        wiretap_setflags(t, flags);
        l->l_wiretapid = t->w_id;
        l->l_wiretapflags = t->w_flags;
        jpatchline_notifychanged(l);
        return 0;
    }
    l->l_wiretapflags = flags;
    l->l_wiretapid = id;
    // A pending cord keeps the id and flags until it is plugged.
    if (!l->l_outlet || !l->l_box1 || !l->l_box2)
        return 0;
    // Read from a file, the pair is outside input: an id or flags out of
    // range make no watchpoint, and the cord keeps what it was given.
    if (id < 1 || id > WIRETAP_IDS_MAX || flags < 0 || flags > 3)
        return 0;
    t_wiretap *t = wiretap_new(l->l_outlet, jbox_getobject(l->l_box1), jbox_getobject(l->l_box2),
                               l->l_inlet, l->l_patcher, &l->l_ob, id, flags);
    if (!t)
        return 0;
    object *w = &t->w_ob;
    l->l_wiretap = w;
    l->l_wiretapid = t->w_id;
    object_attach_byptr_register(&l->l_ob, w, S("nobox"));
    notify(l, "addwiretap");
    return 0;
}

long msg_removewiretap(_jpatchline *l)
{
    l->l_wiretapid = 0;
    l->l_wiretapflags = 0;
    if (object *w = l->l_wiretap) {
        object_detach_byptr(&l->l_ob, w);
        l->l_wiretap = nullptr;
        // The watchpoint frees itself once no send can be inside it.
        wiretap_remove(reinterpret_cast<t_wiretap *>(w));
    }
    notify(l, "removewiretap");
    return 0;
}

long msg_disablewiretap(_jpatchline *l)
{
    if (l->l_wiretap) {
        wiretap_setflags(reinterpret_cast<t_wiretap *>(l->l_wiretap), 0);
        l->l_wiretapflags = 0;
    }
    jpatchline_notifychanged(l);
    return 0;
}

long msg_notify(_jpatchline *l, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg != S("attr_modified") || !data || !l->l_wiretap || sender != l->l_wiretap)
        return 0;
    auto *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (name == S("lastmessage"))
        notify(l, "watchpoint_gotmessage");
    return 0;
}

long msg_pulsate(_jpatchline *l, long on)
{
    l->l_pulsate = on ? 1 : 0;
    notify(l, "pulsate");
    return 0;
}

void plugged_watchpoint(_jpatchline *l)
{
    if (l->l_wiretapflags)
        msg_addwiretap(l, static_cast<long>(l->l_wiretapid), static_cast<long>(l->l_wiretapflags));
}

void before_free(_jpatchline *l)
{
    jpatchline_cancelanimations(l);
    if (l->l_plugged && l->l_box1 && l->l_box2)
        msg_endprobe(l);
    if (object *w = l->l_wiretap) {
        object_detach_byptr(&l->l_ob, w);
        l->l_wiretap = nullptr;
        // The watchpoint frees itself once no send can be inside it.
        wiretap_remove(reinterpret_cast<t_wiretap *>(w));
    }
}

} // namespace kiv_cord

extern "C" {

long jpatchline_wiggle(_jpatchline *l, long duration)
{
    object *a = l ? jpatcheranimator_get(l->l_patcher) : nullptr;
    if (!a)
        return 0;
    if (l->l_animation) {
        jpatcheranimator_canceltasks(a, &l->l_ob);
        release_animation(l);
    }
    l->l_animation = sysmem_newptrclear(sizeof(_jpatchline_animation));
    if (l->l_animation)
        jpatcheranimator_addtask(a, &l->l_ob, l->l_animation, static_cast<double>(duration));
    return 0;
}

long jpatchline_free_animated(_jpatchline *l, long duration)
{
    if (!l)
        return -1;
    jpatchline_wiggle(l, duration);
    _jpatchline_animation *a = animation_of(l);
    if (!a)
        return -1;
    double x, y;
    if (l->l_box1) {
        jpatchline_getendpoint(l, &x, &y);
        jpatchline_removesegment(l, -1);
        a->endmoves = 1;
    } else {
        jpatchline_getstartpoint(l, &x, &y);
        jpatchline_removesegment(l, 0);
        a->startmoves = 1;
    }
    a->oldx = x;
    a->oldy = y;
    a->split = 1;
    a->freewhendone = 1;
    return 0;
}

void jpatchline_cancelanimations(_jpatchline *l)
{
    if (!l || !l->l_animation)
        return;
    // Only an animator that exists has tasks: none is made while a cord
    // (perhaps its patcher too) is being freed.
    object *a = nullptr;
    if (l->l_patcher)
        object_obex_lookup(l->l_patcher, gensym("##patcheranimator##"), &a);
    if (a)
        jpatcheranimator_canceltasks(a, &l->l_ob);
    release_animation(l);
}

long jpatchline_getcurved(void)
{
    return s_curved;
}

void jpatchline_setcurved_quietly(long on)
{
    s_curved = on ? 1 : 0;
}

void jpatchline_curvedanimator_state(double *start, double *duration, double *progress)
{
    if (start)
        *start = s_animator ? s_animator->start.load() : 0;
    if (duration)
        *duration = s_animator ? s_animator->duration.load() : 0;
    if (progress)
        *progress = s_animator ? s_animator->progress.load() : 0;
}

void jpatchline_setmodifiersource(long (*fn)(void))
{
    s_modifiers = fn;
}

void jpatchline_curvedanimator_tick(void)
{
    if (s_animator)
        animator_tick(s_animator);
}

} // extern "C"
