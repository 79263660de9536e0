// Schedulers: the global one and those of patchers and hosts, their
// logical time, the run that fires a scheduler's due clocks, chaining to
// the global list, and the per-thread current scheduler.
#include "kernel/scheduler.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/sched.h"
#include "kernel/schedule.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

kivclass *s_class = nullptr;
std::once_flag s_class_once;
kiv_scheduler *s_global = nullptr;
std::once_flag s_global_once;

// Null: the thread uses the global scheduler.
thread_local object *t_current = nullptr;

std::atomic<long> s_count{0};
std::atomic<long> s_chained_count{0};

// Time handed out outside a run moves only when it has advanced by more
// than this, so code reading it twice in a row sees the same value.
constexpr double kCachedTimeStepMs = 2.0;

kiv_scheduler *rec(object *s)
{
    return reinterpret_cast<kiv_scheduler *>(s);
}

// Times are read on one thread while a run on another moves them.
double load(double &d)
{
    return std::atomic_ref<double>(d).load(std::memory_order_relaxed);
}

void store(double &d, double v)
{
    std::atomic_ref<double>(d).store(v, std::memory_order_relaxed);
}

bool is_chained(kiv_scheduler *x)
{
    return std::atomic_ref<int64_t>(x->chained).load(std::memory_order_acquire) != 0;
}

kiv_scheduler *target(kiv_scheduler *x)
{
    return is_chained(x) ? s_global : x;
}

kiv_scheduler *alloc_scheduler()
{
    std::call_once(s_class_once, scheduler_initclass);
    if (!s_class)
        return nullptr;
    return rec(object_alloc(s_class));
}

// Drops every clock of a list; the caller holds its lock. The clocks no
// longer look set.
void empty_list(kiv_clock **list)
{
    kiv_clock *c = *list;
    *list = nullptr;
    while (c) {
        kiv_clock *next = c->next;
        c->next = nullptr;
        std::atomic_ref<kiv_clock **>(c->list).store(nullptr, std::memory_order_release);
        c = next;
    }
}

// Unlinks, from a list whose lock is held, the clocks that pass the test;
// they are left unset (their main-thread runs cancelled) and answered in
// list order.
template <class Test>
std::vector<kiv_clock *> take_clocks(kiv_clock **list, Test test)
{
    std::vector<kiv_clock *> taken;
    kiv_clock **pp = list;
    while (*pp) {
        kiv_clock *c = *pp;
        if (test(c)) {
            clock_unset_nolock(c);
            taken.push_back(c);
        } else {
            pp = &c->next;
        }
    }
    return taken;
}

} // namespace

extern "C" {

void scheduler_initclass(void)
{
    kivclass *c = class_new("scheduler", nullptr, kiv::as_method(scheduler_free),
                            sizeof(kiv_scheduler), nullptr, A_CANT, 0);
    if (!c)
        return;
    // The owner is set by code (the patcher that makes the scheduler),
    // never by a message.
    if (object *a = attr_offset_new("owner", gensym("object"),
                                    ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                    nullptr, offsetof(kiv_scheduler, owner)))
        class_addattr(c, a);
    if (object *a = attr_offset_new("chaintoglobal", gensym("long"), 0,
                                    kiv::as_method(scheduler_attrgetchaintoglobal),
                                    kiv::as_method(scheduler_attrsetchaintoglobal),
                                    offsetof(kiv_scheduler, chained)))
        class_addattr(c, a);
    class_register(gensym("nobox"), c);
    s_class = c;
}

void scheduler_init(void)
{
    std::call_once(s_global_once, [] {
        kiv_scheduler *g = alloc_scheduler();
        if (!g)
            return;
        systhread_mutex_new(&g->clockmutex, SYSTHREAD_MUTEX_NORMAL);
        // The global timer critical region exists from systhread_init on
        // (critical_enter(NULL) names it); the global scheduler adopts it.
        g->critical = systhread_global_critical();
        g->chained = 1;
        s_count.fetch_add(1);
        s_global = g;
    });
}

object *scheduler_new(void)
{
    kiv_scheduler *x = alloc_scheduler();
    if (!x)
        return nullptr;
    if (systhread_mutex_new(&x->clockmutex, SYSTHREAD_MUTEX_NORMAL) != 0) {
        freeobject(x);   // not counted yet: its free method does nothing
        return nullptr;
    }
    critical_new(&x->critical);
    s_count.fetch_add(1);
    return &x->ob;
}

void scheduler_free(object *s)
{
    kiv_scheduler *x = rec(s);
    if (!x || x == s_global || !x->clockmutex)
        return;
    if (t_current == s)
        t_current = nullptr;
    kiv_scheduler *t = target(x);
    systhread_mutex_lock(t->clockmutex);
    std::vector<kiv_clock *> taken =
        take_clocks(&t->clocks, [s](kiv_clock *c) { return c->scheduler == s; });
    systhread_mutex_unlock(t->clockmutex);
    // Scheduled calls that can no longer run are freed, not leaked.
    for (kiv_clock *c : taken)
        schedule_clock_purged(c);
    systhread_mutex_free(x->clockmutex);
    x->clockmutex = nullptr;
    critical_free(x->critical);
    x->critical = nullptr;
    if (is_chained(x))
        s_chained_count.fetch_sub(1);
    s_count.fetch_sub(1);
}

object *scheduler_getglobal(void *)
{
    return s_global ? &s_global->ob : nullptr;
}

object *scheduler_get(void)
{
    return t_current ? t_current : scheduler_getglobal(nullptr);
}

object *scheduler_set(object *s)
{
    object *previous = scheduler_get();
    t_current = s;
    return previous;
}

kiv_clock **scheduler_getclkset(object *s)
{
    return &target(rec(s))->clocks;
}

kiv_mutex scheduler_get_clock_mutex(object *s)
{
    return target(rec(s))->clockmutex;
}

kiv_critical scheduler_get_timer_critical(object *s)
{
    return target(rec(s))->critical;
}

void scheduler_chaintoglobal(object *s, long flag)
{
    kiv_scheduler *x = rec(s);
    int64_t v = flag ? 1 : 0;
    // The global scheduler is its own target whatever the flag says.
    if (!x || x == s_global || is_chained(x) == (v != 0))
        return;
    kiv_scheduler *from = v ? x : s_global;
    kiv_scheduler *to = v ? s_global : x;
    // Always the scheduler's own mutex first, then the global one: chaining
    // and unchaining the same scheduler on two threads must not take the
    // pair in opposite orders.
    systhread_mutex_lock(x->clockmutex);
    systhread_mutex_lock(s_global->clockmutex);
    if (is_chained(x) == (v != 0)) {
        systhread_mutex_unlock(s_global->clockmutex);
        systhread_mutex_unlock(x->clockmutex);
        return;
    }
    std::vector<kiv_clock *> moved =
        take_clocks(&from->clocks, [s](kiv_clock *c) { return c->scheduler == s; });
    bool wasempty = to->clocks == nullptr;
    double oldhead = wasempty ? 0.0 : to->clocks->sorttime;
    for (kiv_clock *c : moved) {
        // Set again at its time; its offset is not kept.
        c->sorttime = c->when;
        kiv_clock **pp = &to->clocks;
        while (*pp && (*pp)->sorttime <= c->sorttime)
            pp = &(*pp)->next;
        c->next = *pp;
        *pp = c;
        std::atomic_ref<kiv_clock **>(c->list).store(&to->clocks, std::memory_order_release);
    }
    if (to == s_global && to->clocks && (wasempty || to->clocks->sorttime != oldhead))
        systimer_signal();
    if (v)
        s_chained_count.fetch_add(1);
    else
        s_chained_count.fetch_sub(1);
    std::atomic_ref<int64_t>(x->chained).store(v, std::memory_order_release);
    systhread_mutex_unlock(s_global->clockmutex);
    systhread_mutex_unlock(x->clockmutex);
}

kiv_err scheduler_attrsetchaintoglobal(object *s, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    long v = 0;
    if (av[0].type == A_LONG)
        v = av[0].value.integer != 0;
    else if (av[0].type == A_FLOAT)
        v = static_cast<long>(av[0].value.real) != 0;
    scheduler_chaintoglobal(s, v);
    return KIV_ERR_NONE;
}

kiv_err scheduler_attrgetchaintoglobal(object *s, void *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    (*av)[0].type = A_LONG;
    (*av)[0].value.integer = is_chained(rec(s)) ? 1 : 0;
    return KIV_ERR_NONE;
}

long scheduler_run(object *s, double time)
{
    scheduler_run_flags(s, 0, time);
    return 0;
}

void scheduler_run_flags(object *s, long flags, double time)
{
    kiv_scheduler *x = rec(s);
    if (!x)
        return;
    long limit = sched_pollthrottle();
    bool audio = systhread_isaudiothread() != 0;
    double savedaudio = load(x->audiotime);
    store(x->timerlastrun, systimer_gettime());
    bool locking = !(flags & SCHEDULER_RUN_NOLOCK);

    if (sched_isstopped()) {
        if (locking)
            systhread_mutex_lock(x->clockmutex);
        empty_list(&x->clocks);
        if (locking)
            systhread_mutex_unlock(x->clockmutex);
        return;
    }
    if (!(flags & SCHEDULER_RUN_NOSTACKSETUP))
        systhread_timerstacksetup();
    if (locking && critical_tryenter(x->critical) != 0)
        return;
    evnum_incr();
    object *previous = scheduler_set(s);
    double slop = sched_slop();

    if (locking)
        systhread_mutex_lock(x->clockmutex);
    for (; limit > 0; --limit) {
        kiv_clock *c = x->clocks;
        if (!c || c->when > time)
            break;
        double t = slop > load(x->time) - c->sorttime ? c->when : time;
        store(x->time, t);
        if (audio)
            store(x->audiotime, t);
        x->clocks = c->next;
        c->next = nullptr;
        std::atomic_ref<kiv_clock **>(c->list).store(nullptr, std::memory_order_release);
        if (locking)
            systhread_mutex_unlock(x->clockmutex);
        clock_execute(c);
        if (locking)
            systhread_mutex_lock(x->clockmutex);
    }
    if (locking)
        systhread_mutex_unlock(x->clockmutex);
    store(x->time, time);
    if (audio)
        store(x->audiotime, savedaudio);
    if (locking)
        critical_exit(x->critical);
    scheduler_set(previous);
}

double scheduler_settime(object *s, double time)
{
    if (!s) {
        if (auto *rec_ = static_cast<sched_takeover_record *>(gensym("__takeover")->thing))
            store(rec_->time, time);
        if (s_global)
            store(s_global->time, time);
        return time;
    }
    store(rec(s)->time, time);
    return time;
}

void scheduler_setaudioschedulertime(object *s, double time)
{
    if (s)
        store(target(rec(s))->audiotime, time);
}

void scheduler_getaudioschedulertime(object *s, double *time)
{
    if (!s)
        return;
    double a = load(target(rec(s))->audiotime);
    if (a != 0.0)
        *time = a;
    else
        scheduler_gettime(s, time);
}

void scheduler_gettime(object *s, double *time)
{
    if (s && systhread_isaudiothread()) {
        *time = load(target(rec(s))->audiotime);
        return;
    }
    scheduler_gettime_nocache(s, time);
}

void scheduler_gettime_nocache(object *s, double *time)
{
    if (!s) {
        *time = load(s_global->time);
        return;
    }
    kiv_scheduler *x = rec(s);
    kiv_scheduler *g = target(x);
    if (sched_isinpoll() || x->runbyplug) {
        if (load(x->time) == 0.0)
            store(x->time, load(s_global->time));
        *time = load(g->time);
        return;
    }
    double now = systimer_gettime() - load(g->timerlastrun) + load(g->time);
    double cached = load(x->cachedtime);
    // A time behind the cached one means the scheduler's time was set back
    // (a poll at an earlier time, the timer set back): the cache is stale,
    // and would put every clock delayed now far into the future.
    if (now > cached + kCachedTimeStepMs || now < cached) {
        store(x->cachedtime, now);
        *time = now;
    } else {
        *time = cached;
    }
}

void scheduler_shift(object *s, double delta)
{
    kiv_scheduler *x = rec(s);
    kiv_mutex m = scheduler_get_clock_mutex(s);
    systhread_mutex_lock(m);
    store(x->time, load(x->time) + delta);
    for (kiv_clock *c = x->clocks; c; c = c->next) {
        if (c->scheduler == s) {
            c->when += delta;
            c->sorttime += delta;
        }
    }
    systhread_mutex_unlock(m);
}

object *scheduler_fromobject(object *x)
{
    object *global = scheduler_getglobal(nullptr);
    if (!kiv::object_header_alive(x))
        return global;
    symbol *pounds = kiv::syms().poundS;
    object *found = nullptr;
    object *patcher = nullptr;
    kiv::obex_lookup_scheduling(x, &found, &patcher);
    if (found && kiv::object_header_alive(found))
        return found;
    if (!patcher || !kiv::object_header_alive(patcher))
        return global;
    found = nullptr;
    if (object_obex_lookup(patcher, pounds, &found) != KIV_ERR_NONE ||
        !kiv::object_header_alive(found))
        return global;
    object_obex_store(x, pounds, found);
    return found;
}

void scheduler_purgeclocks(object *s, object *owner)
{
    if (!s)
        return;
    kiv_scheduler *t = target(rec(s));
    systhread_mutex_lock(t->clockmutex);
    std::vector<kiv_clock *> taken = take_clocks(&t->clocks, [s, owner](kiv_clock *c) {
        return c->owner == owner && c->scheduler == s;
    });
    systhread_mutex_unlock(t->clockmutex);
    // Scheduled calls waiting for the owner go with it (their free takes
    // the clock lock again).
    for (kiv_clock *c : taken)
        schedule_clock_purged(c);
}

long scheduler_any_threads_possible(void)
{
    if (sched_overdrive())
        return 1;
    return s_count.load() - 1 != s_chained_count.load() ? 1 : 0;
}

void scheduler_is_run_by_pluginterface(object *s)
{
    if (s)
        rec(s)->runbyplug = 1;
}

object *scheduler_owner_get(object *s)
{
    return s ? rec(s)->owner : nullptr;
}

void scheduler_owner_set(object *s, object *owner)
{
    if (s)
        rec(s)->owner = owner;
}

} // extern "C"
