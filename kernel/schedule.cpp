// Scheduled calls, spawns, scheduled queues and the lock-free ring they
// ride on.
#include "kernel/schedule.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/legacy.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/scheduler.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// ------------------------------------------------------------------ ring

uint32_t load_acquire(uint32_t &v)
{
    return std::atomic_ref<uint32_t>(v).load(std::memory_order_acquire);
}

// Every change of a counter is an atomic add with release order; the two
// adds of one operation form a release sequence, so a side that sees the
// other's counter also sees the entry copied before it.
void advance(uint32_t &v)
{
    std::atomic_ref<uint32_t>(v).fetch_add(1, std::memory_order_acq_rel);
}

long round_pow2(long n)
{
    long p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

char *entry(lockfreequeue *x, uint32_t counter)
{
    return x->buffer + static_cast<size_t>((counter / 2) & (x->capacity - 1)) * x->elemsize;
}

// ------------------------------------------------------- scheduled calls

messlist *s_schedule_class = nullptr;

void schedule_setup_class()
{
    c_new(gensym("schedule"), kiv::as_method(schedule_free), sizeof(kiv_schedule), 1, 1);
}

atom *copy_atoms(short ac, const atom *av, bool *failed)
{
    *failed = false;
    if (ac <= 0 || !av)
        return nullptr;
    auto *copy = static_cast<atom *>(sysmem_newptr(static_cast<long>(ac) * sizeof(atom)));
    if (!copy) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, av, static_cast<size_t>(ac) * sizeof(atom));
    return copy;
}

bool is_object(void *target)
{
    return target && kiv::object_header_alive(target);
}

// A scheduled call with its clock on the target's scheduler, owned by the
// target so that freeing the target purges the clock (and, through
// schedule_clock_purged, the call). Not set yet.
kiv_schedule *schedule_make(void *target, method fn, symbol *s, short ac, atom *av, method run)
{
    kiv_schedule *x = schedule_setup(target, fn, s, ac, av);
    if (!x)
        return nullptr;
    object *sched = scheduler_fromobject(is_object(target) ? static_cast<object *>(target) : nullptr);
    x->clock = clock_new_withscheduler(x, run, sched);
    if (!x->clock) {
        freeobject(x);
        return nullptr;
    }
    // clock_new_withscheduler made the call itself the owner.
    clock_setowner(x->clock, is_object(target) ? static_cast<object *>(target) : nullptr);
    return x;
}

long schedule_after(void *target, method fn, symbol *s, short ac, atom *av, double delay, method run)
{
    if (kiv_schedule *x = schedule_make(target, fn, s, ac, av, run))
        clock_fdelay(x->clock, delay);
    return 0;
}

double delay_until(double time)
{
    double now = 0.0;
    clock_getftime(&now);
    return std::max(0.0, time - now);
}

// ------------------------------------------------------- scheduled queues

messlist *s_queue_class = nullptr;

// Delivers up to SCHEDULE_QUEUE_RUN_MAX values; answers how many.
long queue_deliver(kiv_schedule_queue *x)
{
    auto fn = kiv::fn_cast<schedule_queue_fn>(x->fn);
    void *value = nullptr;
    long n = 0;
    for (; n < SCHEDULE_QUEUE_RUN_MAX; ++n) {
        if (lockfreequeue_pop(x->ring, &value) != LOCKFREEQUEUE_OK)
            break;
        if (fn)
            fn(x->target, value);
    }
    return n;
}

void queue_dofree(kiv_schedule_queue *x)
{
    clock_free(x->clock);
    x->clock = nullptr;
    if (x->ring) {
        // Whatever the producer managed to push is still delivered (a run
        // takes as many values as the ring holds).
        queue_deliver(x);
        lockfreequeue_free(x->ring);
        x->ring = nullptr;
    }
}

void queue_setup_class()
{
    c_new(gensym("schedule_queue"), kiv::as_method(queue_dofree), sizeof(kiv_schedule_queue), 1,
          1);
}

// ------------------------------------------------------------------ spawn

// The instance behind a kiv_spawn: what the purge needs to know.
struct spawn_rec {
    kiv_spawn pub;
    bool targetobject;   // the target was a live object when spawned
    bool stepping;       // its step function is running (main thread)
    bool targetgone;     // its target was freed
};

messlist *s_spawn_class = nullptr;

void spawn_setup_class()
{
    c_new(gensym("spawn"), kiv::as_method(spawn_free), sizeof(spawn_rec), 1, 1);
}

spawn_rec *rec_of(kiv_spawn *x)
{
    return reinterpret_cast<spawn_rec *>(x);
}

// Spawns whose target is an object, so that freeing the target finds them
// whatever they are waiting on (their queue element, their clock, or their
// own step). The purge is reached through the target's queue-purge mark,
// which the spawn's queue element puts on the target.
std::mutex s_spawn_mutex;
std::vector<spawn_rec *> s_spawns;

void spawn_queue(kiv_spawn *x)
{
    if (x->front)
        qelem_front(x->qelem);
    else
        qelem_set(x->qelem);
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ ring

lockfreequeue *lockfreequeue_new(long capacity, long elemsize)
{
    if (capacity < 2)
        capacity = LOCKFREEQUEUE_DEFAULT_CAPACITY;
    if (elemsize <= 0)
        elemsize = LOCKFREEQUEUE_DEFAULT_ELEMSIZE;
    auto *x = static_cast<lockfreequeue *>(sysmem_newptrclear(sizeof(lockfreequeue)));
    if (!x)
        return nullptr;
    if (lockfreequeue_resize(x, capacity, elemsize) != 0) {
        sysmem_freeptr(x);
        return nullptr;
    }
    return x;
}

long lockfreequeue_resize(lockfreequeue *x, long capacity, long elemsize)
{
    if (!x || capacity < 1 || elemsize < 1 || capacity > LOCKFREEQUEUE_MAX_CAPACITY ||
        elemsize > LOCKFREEQUEUE_MAX_ELEMSIZE)
        return -1;
    long cap = round_pow2(capacity);
    long size = round_pow2(elemsize);
    if (cap == static_cast<long>(x->capacity) && size == static_cast<long>(x->elemsize))
        return -1;
    auto *buffer = static_cast<char *>(sysmem_newptrclear(cap * 2 * size));
    if (!buffer)
        return -1;
    sysmem_freeptr(x->buffer);
    x->buffer = buffer;
    x->capacity = static_cast<uint32_t>(cap);
    x->capacity2 = static_cast<uint32_t>(cap * 2);
    x->elemsize = static_cast<uint32_t>(size);
    return 0;
}

long lockfreequeue_push(lockfreequeue *x, const void *elem)
{
    uint32_t w = x->write;   // only this thread changes it
    uint32_t used = w - load_acquire(x->read);
    if (used == x->capacity2)
        return LOCKFREEQUEUE_FULL;
    if (used == x->capacity2 - 1)
        return LOCKFREEQUEUE_BUSY;
    advance(x->write);
    std::memcpy(entry(x, w), elem, x->elemsize);
    advance(x->write);
    return LOCKFREEQUEUE_OK;
}

long lockfreequeue_pop(lockfreequeue *x, void *elem)
{
    uint32_t r = x->read;    // only this thread changes it
    uint32_t ready = load_acquire(x->write) - r;
    if (ready == 0)
        return LOCKFREEQUEUE_EMPTY;
    if (ready == 1)
        return LOCKFREEQUEUE_BUSY;
    advance(x->read);
    std::memcpy(elem, entry(x, r), x->elemsize);
    advance(x->read);
    return LOCKFREEQUEUE_OK;
}

void lockfreequeue_free(lockfreequeue *x)
{
    if (!x)
        return;
    sysmem_freeptr(x->buffer);
    sysmem_freeptr(x);
}

// ------------------------------------------------------- scheduled calls

kiv_schedule *schedule_setup(void *target, method fn, symbol *s, short ac, atom *av)
{
    auto *x = reinterpret_cast<kiv_schedule *>(obj_new(&s_schedule_class, schedule_setup_class));
    if (!x)
        return nullptr;
    bool failed = false;
    x->atoms = copy_atoms(ac, av, &failed);
    if (failed) {
        freeobject(x);
        return nullptr;
    }
    x->count = x->atoms ? ac : 0;
    x->selector = s;
    x->fn = fn;
    if (is_object(target)) {
        x->target = static_cast<object *>(target);
        object_obex_needsschedpurge_set(x->target, 1);
    } else {
        x->target = static_cast<object *>(target);
    }
    return x;
}

long schedule(void *target, method fn, int64_t time, symbol *s, short ac, atom *av)
{
    return schedule_after(target, fn, s, ac, av, delay_until(static_cast<double>(time)),
                          kiv::as_method(schedule_exec));
}

long schedulef(void *target, method fn, symbol *s, short ac, atom *av, double time)
{
    return schedule_after(target, fn, s, ac, av, delay_until(time), kiv::as_method(schedule_exec));
}

long schedule_delay(void *target, method fn, int64_t delay, symbol *s, short ac, atom *av)
{
    if (kiv_schedule *x = schedule_make(target, fn, s, ac, av, kiv::as_method(schedule_exec)))
        clock_delay(x->clock, delay);
    return 0;
}

long schedule_fdelay(void *target, method fn, symbol *s, short ac, atom *av, double delay)
{
    return schedule_after(target, fn, s, ac, av, delay, kiv::as_method(schedule_exec));
}

long schedule_defer(void *target, method fn, int64_t delay, symbol *s, short ac, atom *av)
{
    if (kiv_schedule *x = schedule_make(target, fn, s, ac, av, kiv::as_method(schedule_execdefer)))
        clock_delay(x->clock, delay);
    return 0;
}

long schedule_fdefer(void *target, method fn, symbol *s, short ac, atom *av, double delay)
{
    return schedule_after(target, fn, s, ac, av, delay, kiv::as_method(schedule_execdefer));
}

void *schedule_fdelay_record(void *target, method fn, double delay, symbol *s, short ac, atom *av)
{
    kiv_schedule *x = schedule_make(target, fn, s, ac, av, kiv::as_method(schedule_exec));
    if (x)
        clock_fdelay(x->clock, delay);
    return x;
}

void schedule_exec(kiv_schedule *x)
{
    // A target that could carry the purge mark is alive here: freeing it
    // would have purged this call.
    if (x->fn && (!x->target || kiv::object_header_alive(x->target)))
        kiv::fn_cast<schedule_fn>(x->fn)(x->target, x->selector, x->count, x->atoms);
    freeobject(x);
}

void schedule_execdefer(kiv_schedule *x)
{
    if (x->fn && (!x->target || kiv::object_header_alive(x->target)))
        defer(x->target, x->fn, x->selector, x->count, x->atoms);
    freeobject(x);
}

void schedule_free(kiv_schedule *x)
{
    sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
    clock_free(x->clock);
    x->clock = nullptr;
}

void schedule_purgefree(kiv_schedule *x)
{
    sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
    freeobject(x);
}

void schedule_clock_purged(kiv_clock *c)
{
    if (c->fn == kiv::as_method(schedule_exec) || c->fn == kiv::as_method(schedule_execdefer))
        schedule_purgefree(static_cast<kiv_schedule *>(c->arg));
}

// ------------------------------------------------------- scheduled queues

kiv_schedule_queue *schedule_queue_new(void *target, method fn)
{
    auto *x = reinterpret_cast<kiv_schedule_queue *>(obj_new(&s_queue_class, queue_setup_class));
    if (!x)
        return nullptr;
    x->target = static_cast<object *>(target);
    x->fn = fn;
    x->ring = lockfreequeue_new(LOCKFREEQUEUE_DEFAULT_CAPACITY, LOCKFREEQUEUE_DEFAULT_ELEMSIZE);
    object *sched = scheduler_fromobject(is_object(target) ? static_cast<object *>(target) : nullptr);
    x->clock = clock_new_withscheduler(x, kiv::as_method(schedule_queue_exec), sched);
    if (!x->ring || !x->clock) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

long schedule_queue(kiv_schedule_queue *x, void *value)
{
    if (lockfreequeue_push(x->ring, &value) != LOCKFREEQUEUE_OK)
        return -1;
    clock_fdelay(x->clock, 0.0);
    return 0;
}

void schedule_queue_exec(kiv_schedule_queue *x)
{
    // Values left after the limit were pushed during this run, and each
    // push set the clock again for the next one.
    queue_deliver(x);
}

void schedule_queue_free(kiv_schedule_queue *x)
{
    if (x)
        freeobject(x);
}

// ------------------------------------------------------------------ spawn

kiv_spawn *spawn_new(void *target, method step, method done, symbol *s, short ac, atom *av,
                     short front)
{
    auto *x = reinterpret_cast<kiv_spawn *>(obj_new(&s_spawn_class, spawn_setup_class));
    if (!x)
        return nullptr;
    spawn_rec *r = rec_of(x);
    bool failed = false;
    x->atoms = copy_atoms(ac, av, &failed);
    x->count = x->atoms ? ac : 0;
    x->qelem = failed ? nullptr : qelem_new(x, kiv::as_method(spawn_exec));
    // The clock only queues the next step; it runs on the main thread so
    // that everything a spawn does, and its purge, happen on one thread.
    x->clock = x->qelem ? clock_new_withscheduler(x, kiv::as_method(spawn_tick), nullptr) : nullptr;
    if (x->clock)
        clock_set_mainthread(x->clock, 1);
    if (failed || !x->qelem || !x->clock || !x->clock->qelem) {
        freeobject(x);
        return nullptr;
    }
    x->target = static_cast<object *>(target);
    x->selector = s;
    x->step = step;
    x->front = front;
    // The done function is set last: a spawn that fails above is freed
    // without calling it.
    x->done = done;
    if (is_object(target)) {
        r->targetobject = true;
        qelem_setowner(x->qelem, x->target);
        std::lock_guard lock(s_spawn_mutex);
        s_spawns.push_back(r);
    }
    spawn_queue(x);
    return x;
}

void spawn_exec(kiv_spawn *x)
{
    spawn_rec *r = rec_of(x);
    bool run;
    {
        std::lock_guard lock(s_spawn_mutex);
        bool killed = std::atomic_ref<short>(x->killed).load() != 0;
        run = !killed && !r->targetgone && x->step && (!x->target || r->targetobject);
        r->stepping = run;
    }
    if (!run) {
        freeobject(x);
        return;
    }
    int64_t next = kiv::fn_cast<spawn_step_fn>(x->step)(x->target, x->selector, x->count, x->atoms);
    bool gone;
    {
        std::lock_guard lock(s_spawn_mutex);
        r->stepping = false;
        gone = r->targetgone;
    }
    if (gone || next < 0) {
        freeobject(x);
        return;
    }
    x->last = next;
    if (next > 0)
        clock_fdelay(x->clock, static_cast<double>(next));
    else
        spawn_queue(x);
}

void spawn_tick(kiv_spawn *x)
{
    spawn_queue(x);
}

void spawn_kill(kiv_spawn *x)
{
    if (x)
        std::atomic_ref<short>(x->killed).store(1);
}

void spawn_free(kiv_spawn *x)
{
    spawn_rec *r = rec_of(x);
    if (r->targetobject) {
        std::lock_guard lock(s_spawn_mutex);
        auto it = std::find(s_spawns.begin(), s_spawns.end(), r);
        if (it != s_spawns.end())
            s_spawns.erase(it);
    }
    qelem_free(x->qelem);
    x->qelem = nullptr;
    clock_free(x->clock);
    x->clock = nullptr;
    if (x->done)
        kiv::fn_cast<spawn_done_fn>(x->done)(x, x->selector, x->count, x->atoms);
    sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
}

void spawn_purge(object *owner)
{
    std::vector<spawn_rec *> gone;
    {
        std::lock_guard lock(s_spawn_mutex);
        for (auto it = s_spawns.begin(); it != s_spawns.end();) {
            spawn_rec *r = *it;
            if (r->pub.target != owner) {
                ++it;
                continue;
            }
            r->targetgone = true;
            it = s_spawns.erase(it);
            // A spawn in its step is freed by spawn_exec when the step
            // returns; its step is on this thread's stack.
            if (!r->stepping)
                gone.push_back(r);
        }
    }
    for (spawn_rec *r : gone)
        freeobject(&r->pub);
}

} // extern "C"
