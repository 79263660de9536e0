// The owner write and parameter events.
#include "params/param_tick.h"

#include "params/param_register.h"
#include "params/param_value.h"

#include "data/atomarray.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/scheduler.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <algorithm>
#include <cmath>

using kiv::as_method;

namespace {

// The innermost parameter event of this record on this thread.
eventcontext *innermost_event(param_object *x)
{
    // Walks outwards from the calling thread's current context. The object test matters as much as
    // the class: when a write of this record makes another record begin its own event, that inner
    // event is passed over and this record's is still found.
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == PARAM_EVENTCONTEXT_CLASS && ec->ec_object == &x->p_ob)
            return ec;
    return nullptr;
}

} // namespace

extern "C" {

long param_get_notify_state(param_object *x)
{
    eventcontext *ec = x ? innermost_event(x) : nullptr;
    if (!ec)
        return 1;
    return (ec->ec_variant & PARAM_EVENT_NOTIFY) ? 1 : 0;
}

long param_get_setting_state(param_object *x)
{
    eventcontext *ec = x ? innermost_event(x) : nullptr;
    if (!ec)
        return -1;
    // The mask drops the notify flag, so 0x10000000 + 2306 gives 2306 and then state 2. A variant
    // taken from a fallback may lie outside the four states and then reads as -1.
    long low = long(ec->ec_variant & 0xFFFF);
    if (low < PARAM_EVENT_VARIANT_BASE || low > PARAM_EVENT_VARIANT_BASE + 3)
        return -1;
    return low - PARAM_EVENT_VARIANT_BASE;
}

eventcontext *param_begin_setting_state(param_object *x, long state, long notify, long fallback)
{
    int64_t variant = fallback;
    if (state == -1 || state == 0)
        variant = PARAM_EVENT_VARIANT_BASE;
    else if (state >= 1 && state <= 3)
        variant = PARAM_EVENT_VARIANT_BASE + state;
    if (notify)
        variant |= PARAM_EVENT_NOTIFY;
    return eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, variant, nullptr, x ? &x->p_ob : nullptr);
}

// When the call comes from param_object_tick_finish the record's region is already held, so that
// region has to let the same thread enter again.
void param_object_parameter_quilval_setter(param_object *x, double v)
{
    if (!x || !x->owner)
        return;
    // The attribute write below can lead the owner to call back here on the same thread. State 2
    // is then the innermost event and the call ends, which stops the recursion.
    long state = param_get_setting_state(x);
    if (state == 2 || state == 3)
        return;
    // The range, steps and type read here may be set on the main thread
    // while an update tick writes from another: both hold the region.
    critical_enter(x->critical);
    if (x->parameter_type == PARAM_TYPE_BLOB || x->parameter_type == PARAM_TYPE_FILE) {
        critical_exit(x->critical);
        return;
    }
    // The owner gets the real value of what was stored, not of v, so clipping and steps show there
    // too.
    double stored = param_object_parameter_do_quilval_set(x, v);
    double real = param_object_linear2real(x, stored);
    x->pending_value = real;
    // The notify flag of the surrounding event is read before the new event begins and is handed
    // on, so code run by the attribute write sees the flag its caller set.
    eventcontext *ec = param_begin_setting_state(x, 2, param_get_notify_state(x), 0);
    object_attr_setfloat(x->owner, gensym("valueof"), real);
    if (ec)
        eventcontext_end();
    critical_exit(x->critical);
}

void param_object_parameter_setblobval(param_object *x, long ac, atom *av)
{
    if (!x || ac < 0 || (ac > 0 && !av))
        return;
    long type = x->parameter_type;
    bool numeric = type == PARAM_TYPE_FLOAT || type == PARAM_TYPE_INT || type == PARAM_TYPE_ENUM;
    bool keeps = (numeric && x->parameter_invisible == PARAM_VISIBILITY_STORED) ||
                 (type == PARAM_TYPE_BLOB && x->parameter_invisible != PARAM_VISIBILITY_HIDDEN) ||
                 (type == PARAM_TYPE_FILE && !(x->owner && object_parameter_is_in_Quil(x->owner)));
    if (!keeps)
        return;
    // The new array is filled before it replaces the old one; if it cannot be made, the old value
    // stays. With ac 0 an empty array is stored, not null.
    _atomarray *a = atomarray_new(0, nullptr);
    if (!a)
        return;
    atomarray_flags(a, ATOMARRAY_FLAG_OWNS);
    for (long i = 0; i < ac; i++) {
        atom clean;
        parameter_atom_fix_objects(&av[i], &clean, 0);
        atomarray_appendatom(a, &clean);
    }
    _atomarray *old = x->blob_value;
    x->blob_value = a;
    if (old)
        object_free(old);
}

} // extern "C"

// ------------------------------------------------------------ timing objects

namespace {

// A clock with an owner and one data word for its callback. ob must stay the first field, because
// pointers are cast between object and DataClock. The scheduler is kept so that record_now can ask
// it for the time.
struct DataClock {
    object ob;
    // Not owned: dataclock_free leaves it alone, so the owner has to outlive the clock.
    object *owner;
    param_data_fn fn;
    void *data;
    kiv_clock *clock;
    object *scheduler;
};

// Follows the layout and ownership rules of DataClock, with a queue element in place of the clock.
struct DataQelem {
    object ob;
    object *owner;
    param_data_fn fn;
    void *data;
    kiv_qelem *q;
};

kivclass *s_clock_class = nullptr;
kivclass *s_qelem_class = nullptr;

void dataclock_fire(DataClock *c)
{
    if (c->fn)
        c->fn(c->owner, c->data);
}

void dataclock_free(DataClock *c)
{
    if (c->clock)
        clock_free(c->clock);
    c->clock = nullptr;
}

void dataqelem_run(DataQelem *q)
{
    if (q->fn)
        q->fn(q->owner, q->data);
}

void dataqelem_free(DataQelem *q)
{
    if (q->q)
        qelem_free(q->q);
    q->q = nullptr;
}

// The logical time of the scheduler a record's speed-limit clock runs on.
double record_now(param_object *x)
{
    object *sched = x->speedlim_clock ? reinterpret_cast<DataClock *>(x->speedlim_clock)->scheduler
                                      : nullptr;
    if (!sched)
        sched = scheduler_fromobject(&x->p_ob);
    double t = 0;
    if (sched)
        scheduler_gettime(sched, &t);
    return t;
}

// The clock or queue element runs after the tick's event has ended, so the notify flag travels as
// the data word and is put back here. State 0 does not stop the setter, as 2 and 3 would.
void apply_in_event(param_object *x, void *notify)
{
    eventcontext *ec = param_begin_setting_state(x, 0, notify ? 1 : 0, 0);
    param_object_tick_finish(x, record_now(x));
    if (ec)
        eventcontext_end();
}

void defer_fn(object *owner, void *notify)
{
    apply_in_event(reinterpret_cast<param_object *>(owner), notify);
}

void defer_value(param_object *x, long notify)
{
    // Made at first need, then kept. A second call before the element has run overwrites its data,
    // so the later notify flag counts.
    if (!x->defer_qelem)
        x->defer_qelem = dataqelem_new(&x->p_ob, defer_fn);
    if (x->defer_qelem)
        dataqelem_set(x->defer_qelem, reinterpret_cast<void *>(intptr_t(notify)));
}

void speedlim_fn(object *owner, void *notify)
{
    auto *x = reinterpret_cast<param_object *>(owner);
    if (x->parameter_defer)
        defer_value(x, notify ? 1 : 0);
    else
        apply_in_event(x, notify);
}

// One ramp: the step is the time gone since the last one, at most what
// remains; a ramp of no time (nothing remains) jumps by its whole rate.
bool advance(std::atomic<double> &value, std::atomic<double> &rate, std::atomic<double> &time,
             std::atomic<double> &remaining, double t)
{
    double r = rate.load();
    if (r == 0)
        return false;
    // With rate 0.5 and 10 remaining, 4 elapsed adds 2 and leaves 6; 8 more elapsed is cut to 6,
    // adds 3 and ends the ramp.
    double elapsed = t - time.load();
    double left = remaining.load();
    double step = elapsed > 0 ? std::min(elapsed, left) : 0;
    if (step < 0)
        step = 0;
    value.store(value.load() + (step != 0 ? r * step : r));
    left -= step;
    remaining.store(left);
    time.store(t);
    // A zero rate marks the ramp as done, so the next call returns false at once.
    if (!(left > 0))
        rate.store(0);
    return true;
}

double clip(double v, double lo, double hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

extern "C" {

void param_datatimers_init(void)
{
    if (!s_clock_class) {
        kivclass *c = class_new("dataclock", nullptr, as_method(dataclock_free),
                                sizeof(DataClock), nullptr, 0);
        class_register(gensym("nobox"), c);
        s_clock_class = c;
    }
    if (!s_qelem_class) {
        kivclass *c = class_new("dataqelem", nullptr, as_method(dataqelem_free),
                                sizeof(DataQelem), nullptr, 0);
        class_register(gensym("nobox"), c);
        s_qelem_class = c;
    }
}

object *dataclock_new(object *owner, param_data_fn fn, object *scheduler)
{
    param_datatimers_init();
    auto *c = reinterpret_cast<DataClock *>(object_alloc(s_clock_class));
    if (!c)
        return nullptr;
    c->owner = owner;
    c->fn = fn;
    c->scheduler = scheduler;
    c->clock = scheduler ? clock_new_withscheduler(c, as_method(dataclock_fire), scheduler)
                         : clock_new(c, as_method(dataclock_fire));
    return &c->ob;
}

void dataclock_setdata(object *clock, void *data)
{
    if (clock)
        reinterpret_cast<DataClock *>(clock)->data = data;
}

void dataclock_delay(object *clock, double ms)
{
    if (clock && reinterpret_cast<DataClock *>(clock)->clock)
        clock_fdelay(reinterpret_cast<DataClock *>(clock)->clock, ms);
}

void dataclock_unset(object *clock)
{
    if (clock && reinterpret_cast<DataClock *>(clock)->clock)
        clock_unset(reinterpret_cast<DataClock *>(clock)->clock);
}

object *dataqelem_new(object *owner, param_data_fn fn)
{
    param_datatimers_init();
    auto *q = reinterpret_cast<DataQelem *>(object_alloc(s_qelem_class));
    if (!q)
        return nullptr;
    q->owner = owner;
    q->fn = fn;
    q->q = qelem_new(q, as_method(dataqelem_run));
    return &q->ob;
}

void dataqelem_set(object *q, void *data)
{
    auto *d = reinterpret_cast<DataQelem *>(q);
    if (!d)
        return;
    // The data is in place before the element is set, as it may run on another thread straight
    // away.
    d->data = data;
    if (d->q)
        qelem_set(d->q);
}

void param_object_make_speedlim_clock(param_object *x, object *hub)
{
    if (!x)
        return;
    object *sched = hub ? static_cast<object *>(object_method(hub, gensym("getscheduler")))
                        : nullptr;
    if (!sched)
        sched = scheduler_fromobject(&x->p_ob);
    object *made = dataclock_new(&x->p_ob, speedlim_fn, sched);
    // The old clock is replaced and freed inside the region, so a tick that holds the region
    // cannot be using it. If no new one could be made the field becomes null, which the dataclock
    // functions ignore.
    critical_enter(x->critical);
    object *old = x->speedlim_clock;
    x->speedlim_clock = made;
    if (old)
        object_free(old);
    critical_exit(x->critical);
}

void param_object_parameter_setquilval(param_object *x, double v)
{
    if (!x || !x->owner || !x->loaded.load())
        return;
    param_object_parameter_quilval_setter(x, v);
    param_hub_update_values_for_param(param_object_get_hub(x), x);
}

void param_object_tick(param_object *x, long force, double t)
{
    if (!x || !x->loaded.load() || x->busy.load() != 0)
        return;
    double last = x->last_tick_time.load();
    if (t == last && !force)
        return;
    double d = t - last;
    // Time has gone back by a whole unit or more, as when the scheduler's time restarts: with the
    // last tick at 5000 and t at 20, d becomes 20. Smaller steps back leave d slightly negative.
    if (std::trunc(d) < 0) {
        x->last_tick_time.store(0);
        d = t;
    }
    // The speed-limit clock is remade by the load step on the main thread:
    // it is used here under the record's region, as it is replaced there.
    critical_enter(x->critical);
    // A wait still running from an earlier tick is dropped, because this tick decides afresh when
    // the value is applied.
    dataclock_unset(x->speedlim_clock);
    bool moved = advance(x->parameter_automation_value, x->automation_rate, x->automation_time,
                         x->automation_remaining, t);
    // A separate call, not joined to the first by a logical or, since both ramps must advance on
    // every tick.
    if (advance(x->parameter_modulation_value, x->modulation_rate, x->modulation_time,
                x->modulation_remaining, t))
        moved = true;
    // Remembers a change that is not written yet, so a later tick applies it even when neither
    // ramp moves any more. param_object_tick_finish clears it.
    if (moved)
        x->tick_pending.store(1);
    if (!moved && !force && !x->tick_pending.load()) {
        critical_exit(x->critical);
        return;
    }
    long notify = param_get_notify_state(x);
    // With a limit of 20 and 5 gone since the last applied value, the clock waits 15.
    // last_tick_time is left as it is here, so the wait is measured from the last write and not
    // from skipped ticks.
    if (notify && d < x->parameter_speedlim) {
        dataclock_setdata(x->speedlim_clock, reinterpret_cast<void *>(intptr_t(notify)));
        dataclock_delay(x->speedlim_clock, x->parameter_speedlim - d);
    } else if (notify && !systhread_ismainthread() && x->parameter_defer) {
        defer_value(x, notify);
    } else {
        param_object_tick_finish(x, t);
    }
    critical_exit(x->critical);
}

void param_object_tick_finish(param_object *x, double t)
{
    if (!x)
        return;
    x->last_tick_time.store(t);
    critical_enter(x->critical);
    double a = x->parameter_automation_value.load();
    double m = x->parameter_modulation_value.load();
    double lo = x->parameter_lmin, hi = x->parameter_lmax;
    double v = a;
    switch (x->parameter_modmode) {
    case PARAM_MOD_UNIPOLAR:
        // With lo 0 and a 4, m of 1 gives 4, 0 gives 2 and -1 gives 0: modulation only pulls the
        // value towards lo.
        v = a * (0.5 * m + 0.5) + lo * (0.5 - 0.5 * m);
        break;
    case PARAM_MOD_BIPOLAR:
        // The swing is the distance to the nearer end. In 0 to 10, a 4 and m 0.5 give 6, while a 8
        // and m -0.5 give 7.
        v = clip(a + m * (a <= (lo + hi) / 2 ? a - lo : hi - a), lo, hi);
        break;
    case PARAM_MOD_ADDITIVE:
        // The swing is half the range wherever a lies: in 0 to 10, a 4 and m 0.5 give 6.5.
        v = clip(a + m * (hi - lo) / 2, lo, hi);
        break;
    case PARAM_MOD_ABSOLUTE:
        v = clip(a + m, lo, hi);
        break;
    default:
        break;
    }
    // While busy is raised param_object_tick returns at once, so a tick set off by the owner's
    // write does not nest.
    x->busy.fetch_add(1);
    param_object_parameter_setquilval(x, v);
    x->busy.fetch_sub(1);
    critical_exit(x->critical);
    x->tick_pending.store(0);
}

} // extern "C"
