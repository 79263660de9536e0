// Clocks: the clock record, setting and unsetting in a scheduler's sorted
// list, and running a clock the scheduler has taken off.
#include "kernel/clock.h"

#include <atomic>

#include "kernel/eventcontext.h"
#include "kernel/legacy.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/scheduler.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

messlist *s_clock_class = nullptr;

void clock_setup()
{
    c_new(gensym("clock"), kiv::as_method(clock_dofree), sizeof(kiv_clock), 1, 1);
    gensym("clock_setowner")->thing = reinterpret_cast<void *>(clock_setowner);
}

// The list slot is read without the lock to skip unset clocks cheaply.
kiv_clock **list_of(kiv_clock *c)
{
    return std::atomic_ref<kiv_clock **>(c->list).load(std::memory_order_acquire);
}

void set_list(kiv_clock *c, kiv_clock **list)
{
    std::atomic_ref<kiv_clock **>(c->list).store(list, std::memory_order_release);
}

// Locks the clock mutex of the scheduler's target. Chaining may change the
// target while we wait for the lock, so the lock we got is checked again.
kiv_mutex lock_target(object *s)
{
    for (;;) {
        kiv_mutex m = scheduler_get_clock_mutex(s);
        systhread_mutex_lock(m);
        if (m == scheduler_get_clock_mutex(s))
            return m;
        systhread_mutex_unlock(m);
    }
}

// Takes the clock out of the list its slot names. Lock held.
void unlink_nolock(kiv_clock *c)
{
    kiv_clock **list = c->list;
    if (!list)
        return;
    for (kiv_clock **pp = list; *pp; pp = &(*pp)->next) {
        if (*pp == c) {
            *pp = c->next;
            break;
        }
    }
    c->next = nullptr;
    set_list(c, nullptr);
}

void clock_insert2(kiv_clock *c, double when, double offset)
{
    object *s = c->scheduler;
    kiv_mutex m = lock_target(s);
    if (c->list)
        clock_unset_nolock(c);
    kiv_clock **list = scheduler_getclkset(s);
    bool wasempty = *list == nullptr;
    double oldhead = wasempty ? 0.0 : (*list)->sorttime;
    double sorttime = when + offset;
    kiv_clock **pp = list;
    while (*pp && (*pp)->sorttime <= sorttime)
        pp = &(*pp)->next;
    c->next = *pp;
    *pp = c;
    c->when = when;
    c->sorttime = sorttime;
    set_list(c, list);
    // The timer thread sleeps until the head of the global list is due. A
    // list that was empty always wakes it: its head time reads as 0, and
    // a clock set for 0 must not wait out the idle sleep.
    bool global = scheduler_getclkset(scheduler_getglobal(nullptr)) == list;
    if (global && (wasempty || (*list)->sorttime != oldhead))
        systimer_signal();
    systhread_mutex_unlock(m);
}

} // namespace

extern "C" {

messlist *c_clock(void)
{
    // obj_new builds the class once, under the class bracket's lock; the
    // instance is only a by-product.
    if (object *made = obj_new(&s_clock_class, clock_setup))
        sysmem_freeptr(made);
    return s_clock_class;
}

kiv_clock *clock_new(void *arg, method fn)
{
    return clock_new_withscheduler(arg, fn, scheduler_fromobject(static_cast<object *>(arg)));
}

kiv_clock *clock_new_withscheduler(void *arg, method fn, object *scheduler)
{
    auto *c = reinterpret_cast<kiv_clock *>(obj_new(&s_clock_class, clock_setup));
    if (!c)
        return nullptr;
    c->arg = arg;
    c->fn = fn;
    c->scheduler = scheduler ? scheduler : scheduler_getglobal(nullptr);
    if (kiv::object_header_alive(arg)) {
        c->owner = static_cast<object *>(arg);
        // Objects without an extension store cannot carry the mark; they
        // keep their clocks (which they free themselves).
        object_obex_needsschedpurge_set(c->owner, 1);
    }
    return c;
}

long clock_set(kiv_clock *c, int64_t when)
{
    clock_insert2(c, static_cast<double>(when), 0.0);
    return 0;
}

long clock_fset(kiv_clock *c, double when)
{
    clock_insert2(c, when, 0.0);
    return 0;
}

long clock_insert(kiv_clock *c, double when)
{
    clock_insert2(c, when, 0.0);
    return 0;
}

long clock_fset2(kiv_clock *c, double when, double offset)
{
    clock_insert2(c, when, offset);
    return 0;
}

long clock_delay(kiv_clock *c, int64_t delay)
{
    return clock_fdelay2(c, delay < 0 ? 0.0 : static_cast<double>(delay), 0.0);
}

long clock_fdelay(kiv_clock *c, double delay)
{
    return clock_fdelay2(c, delay, 0.0);
}

long clock_fdelay2(kiv_clock *c, double delay, double offset)
{
    double now = 0.0;
    scheduler_gettime(c->scheduler, &now);
    clock_insert2(c, now + delay, offset);
    return 0;
}

long clock_unset(kiv_clock *c)
{
    if (list_of(c)) {
        kiv_mutex m = lock_target(c->scheduler);
        // A scheduler may have taken the clock off meanwhile.
        if (c->list)
            unlink_nolock(c);
        systhread_mutex_unlock(m);
    }
    // A run already handed to the main thread is cancelled too, although
    // the clock is no longer in its list.
    if (c->qelem)
        qelem_unset(c->qelem);
    return 0;
}

void clock_unset_nolock(kiv_clock *c)
{
    unlink_nolock(c);
    if (c->qelem)
        qelem_unset(c->qelem);
}

long clock_isset_nolock(kiv_clock *c)
{
    return c->list ? 1 : 0;
}

void clock_execute(kiv_clock *c)
{
    if (c->qelem) {
        qelem_set(c->qelem);
        return;
    }
    eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_SCHEDULER, EVENTCONTEXT_VARIANT_NONE,
                                          nullptr, static_cast<object *>(c->arg));
    c->fn(c->arg);
    if (ec)
        eventcontext_end();
}

void *clock_doexecute(kiv_clock *c)
{
    return c->fn(c->arg);
}

void clock_set_mainthread(kiv_clock *c, long flag)
{
    if (flag && !c->qelem) {
        c->qelem = qelem_new(c, kiv::as_method(clock_doexecute));
        // A run waiting on the main thread must go with the clock's owner.
        if (c->qelem && c->owner)
            qelem_setowner(c->qelem, c->owner);
    } else if (!flag && c->qelem) {
        qelem_free(c->qelem);
        c->qelem = nullptr;
    }
}

void clock_setowner(kiv_clock *c, object *owner)
{
    c->owner = owner;
}

void clock_free(kiv_clock *c)
{
    if (c)
        freeobject(c);
}

void clock_dofree(kiv_clock *c)
{
    clock_unset(c);
    if (c->qelem) {
        qelem_free(c->qelem);
        c->qelem = nullptr;
    }
}

double clock_gettime_logical(void)
{
    double t = 0.0;
    scheduler_gettime(scheduler_get(), &t);
    return t;
}

void clock_getftime(double *time)
{
    *time = clock_gettime_logical();
}

void clock_getftime_nocache(double *time)
{
    scheduler_gettime_nocache(scheduler_get(), time);
}

void object_getftime(object *x, double *time)
{
    scheduler_gettime(scheduler_fromobject(x), time);
}

} // extern "C"
