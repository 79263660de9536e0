// Parallel workers: tasks, their workers, and the pools of threads that
// run them.
#include "kernel/parallel.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "kernel/attr.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// What this host allows, fixed at start-up: several medium and several
// high priority tasks may run at once, and tasks may own pools. So medium
// and high priority tasks run on pools of their own and low priority ones
// on the shared low pool.
constexpr bool kHostManyMedium = true;
constexpr bool kHostManyHigh = true;
constexpr bool kHostOwnPools = true;

// The priority (systhread_setpriority's -30..30) of medium-priority pool
// threads.
constexpr long kMediumThreadPriority = 15;

using worker_fn = void (*)(sysparallel_worker *);

// Both class pointers stay null when class_new fails; the constructors test them and return null,
// so a failed set-up shows as a null task or worker.
kivclass *s_task_class = nullptr;
kivclass *s_worker_class = nullptr;
std::once_flag s_init_once;

sysparallel_pool s_lowpool;
sysparallel_pool s_mediumpool;
sysparallel_pool s_highpool;

// The high policy: that of the first thread that asked for a high pool.
std::once_flag s_highpolicy_once;
int s_highpolicy = SCHED_OTHER;
sched_param s_highparam{};
// Set only after a successful read. Until then sysparallel_set_threadpolicy_high returns at once
// and a pool thread keeps the policy it started with.
bool s_highpolicy_read = false;

void read_high_policy()
{
    // Called from sysparallel_task_getpool, so on the thread that wants the pool and not on a pool
    // thread: it is the caller's policy that gets copied. The once flag is spent even when the
    // read fails, so this path does not try again.
    std::call_once(s_highpolicy_once, sysparallel_get_threadpolicy_high);
}

long clamp_count(long count, long maximum)
{
    // Zero or a negative count stands for the processor count, and the result is then held to
    // 1..maximum. With 8 processors and a maximum of 64, 0 gives 8, 100 gives 64 and 3 stays 3.
    long n = count <= 0 ? sysparallel_processorcount() : count;
    return std::clamp(n, 1L, maximum);
}

// The begin and end times are kept in milliseconds with their fractions
// and read through the attributes as whole milliseconds.
kiv_err get_ms(double value, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    // The caller may bring its own atom; without one, a new atom is allocated and handed back
    // through av, and the caller then owns it.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // The cast drops the fraction: 12.9 ms reads as 12.
    atom_setlong(*av, static_cast<atom_long>(value));
    return KIV_ERR_NONE;
}

kiv_err task_getbegintime(sysparallel_task *x, object *, long *ac, atom **av)
{
    return get_ms(x->begintime, ac, av);
}

kiv_err task_getendtime(sysparallel_task *x, object *, long *ac, atom **av)
{
    return get_ms(x->endtime, ac, av);
}

kiv_err worker_getbegintime(sysparallel_worker *x, object *, long *ac, atom **av)
{
    return get_ms(x->begintime, ac, av);
}

kiv_err worker_getendtime(sysparallel_worker *x, object *, long *ac, atom **av)
{
    return get_ms(x->endtime, ac, av);
}

void add_attr(kivclass *c, const char *name, const char *type, long offset, method getter)
{
    // An attribute with a getter is made read-only here; one without is read and written straight
    // at its offset.
    long flags = getter ? ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE : 0;
    if (object *a = attr_offset_new(name, gensym(type), flags, getter, nullptr, offset))
        class_addattr(c, a);
}

void init_classes()
{
    kivclass *c = class_new("sysparallel_task", nullptr, kiv::as_method(sysparallel_task_free),
                            sizeof(sysparallel_task), nullptr, A_CANT, 0);
    if (c) {
        class_obexoffset_set(c, offsetof(sysparallel_task, obex));
        class_addmethod(c, kiv::as_method(sysparallel_task_execute), "execute", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysparallel_task_cancel), "cancel", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysparallel_task_workerproc), "workerproc", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysparallel_task_data), "data", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysparallel_task_workercount), "workercount", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysparallel_task_benchprint), "benchprint", A_CANT, 0);
        add_attr(c, "priority", "char", offsetof(sysparallel_task, priority), nullptr);
        add_attr(c, "benchmark", "char", offsetof(sysparallel_task, benchmark), nullptr);
        add_attr(c, "iteration", "long", offsetof(sysparallel_task, iteration), nullptr);
        // The field is a double but the attribute is declared long, so it needs the getter to
        // convert; plain access by offset would take the double's bytes for an integer.
        add_attr(c, "begintime", "long", offsetof(sysparallel_task, begintime),
                 kiv::as_method(task_getbegintime));
        add_attr(c, "endtime", "long", offsetof(sysparallel_task, endtime),
                 kiv::as_method(task_getendtime));
        class_register(gensym("nobox"), c);
        s_task_class = c;
    }
    c = class_new("sysparallel_worker", nullptr, kiv::as_method(sysparallel_worker_free),
                  sizeof(sysparallel_worker), nullptr, A_CANT, 0);
    if (c) {
        class_obexoffset_set(c, offsetof(sysparallel_worker, obex));
        class_addmethod(c, kiv::as_method(sysparallel_worker_execute), "execute", A_CANT, 0);
        add_attr(c, "id", "long", offsetof(sysparallel_worker, id), nullptr);
        add_attr(c, "begintime", "long", offsetof(sysparallel_worker, begintime),
                 kiv::as_method(worker_getbegintime));
        add_attr(c, "endtime", "long", offsetof(sysparallel_worker, endtime),
                 kiv::as_method(worker_getendtime));
        class_register(gensym("nobox"), c);
        s_worker_class = c;
    }
    // The shared pools get their mutexes and conditions here, but no threads. hand_to_slot starts
    // a slot's thread when the first worker arrives.
    sysparallel_thread_pool_init(&s_lowpool);
    sysparallel_thread_pool_init(&s_mediumpool);
    sysparallel_thread_pool_init(&s_highpool);
}

sysparallel_pool *own_pool(sysparallel_task *x)
{
    // The pool is made once and kept until the task is freed, so its threads are reused by later
    // executions. Null when memory fails; the workers then run on the calling thread.
    if (!x->ownpool) {
        auto *pool = static_cast<sysparallel_pool *>(sysmem_newptrclear(sizeof(sysparallel_pool)));
        if (!pool)
            return nullptr;
        sysparallel_thread_pool_init(pool);
        x->ownpool = pool;
    }
    return x->ownpool;
}

// Hands worker i to slot i; false when the slot cannot take it (busy, or
// its thread cannot be started), and the caller runs the worker itself.
bool hand_to_slot(sysparallel_pool *pool, long i, sysparallel_worker *w)
{
    sysparallel_slot *slot = &pool->slots[i];
    // The slot's thread holds this mutex while it runs a worker, so the lock also waits for such a
    // run to end. A state of RUN seen here is a worker handed over but not yet picked up.
    systhread_mutex_lock(slot->mutex);
    if (slot->state != SYSPARALLEL_STATE_IDLE) {
        systhread_mutex_unlock(slot->mutex);
        return false;
    }
    if (!slot->thread) {
        kiv_thread t = nullptr;
        auto entry = reinterpret_cast<void *(*)(void *)>(sysparallel_threadproc);
        // The thread is created with the slot's mutex held, so it blocks on its first lock until
        // worker and state are set below. After a failure slot->thread is still null and the slot
        // idle, so the next execution tries again.
        if (systhread_create(entry, slot, 0, 0, 0, &t) != 0 || !t) {
            systhread_mutex_unlock(slot->mutex);
            return false;
        }
        slot->thread = t;
    }
    slot->worker = w;
    slot->state = SYSPARALLEL_STATE_RUN;
    // Counted before the slot's mutex is released, so the thread cannot
    // finish and count down first.
    systhread_mutex_lock(pool->mutex);
    pool->busycount++;
    systhread_mutex_unlock(pool->mutex);
    systhread_cond_signal(slot->cond);
    systhread_mutex_unlock(slot->mutex);
    return true;
}

void signal_workers(sysparallel_task *x, sysparallel_pool *pool, long count)
{
    // Stops one short of count, since the last worker is left to the caller. With count 4, workers
    // 0, 1 and 2 go to slots 0, 1 and 2, and worker 3 is not touched.
    for (long i = 0; i < count - 1; ++i) {
        sysparallel_worker *w = x->workers[i];
        if (!w)
            continue;
        if (!pool || !hand_to_slot(pool, i, w))
            sysparallel_worker_execute(w);
    }
}

} // namespace

extern "C" {

void sysparallel_init(void)
{
    // A thread arriving while another is still inside init_classes waits for it, so on return both
    // classes and the shared pools are set up.
    std::call_once(s_init_once, init_classes);
}

long sysparallel_processorcount(void)
{
    // The standard library answers 0 when the number is unknown; 1 is used then.
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<long>(n) : 1;
}

void sysparallel_get_threadpolicy_high(void)
{
    int policy = SCHED_OTHER;
    sched_param param{};
    int err = pthread_getschedparam(pthread_self(), &policy, &param);
    if (err != 0) {
        error("get_threadpolicy() time constraint failed. %d", err);
        return;
    }
    s_highpolicy = policy;
    s_highparam = param;
    s_highpolicy_read = true;
}

void sysparallel_set_threadpolicy_high(void)
{
    if (!s_highpolicy_read)
        return;
    int err = pthread_setschedparam(pthread_self(), s_highpolicy, &s_highparam);
    if (err != 0)
        error("set_threadpolicy() time constraint failed. %d", err);
}

// --------------------------------------------------------------- pools

void sysparallel_thread_pool_init(sysparallel_pool *pool)
{
    for (long i = 0; i < SYSPARALLEL_MAX_WORKERS; ++i) {
        sysparallel_slot *slot = &pool->slots[i];
        slot->thread = nullptr;
        systhread_mutex_new(&slot->mutex, SYSTHREAD_MUTEX_NORMAL);
        systhread_cond_new(&slot->cond, 0);
        slot->worker = nullptr;
        slot->state = SYSPARALLEL_STATE_IDLE;
        // The slot points back at its pool, so an initialised pool must stay at its address and
        // must not be copied.
        slot->pool = pool;
    }
    pool->busycount = 0;
    pool->inuse = 0;
    systhread_mutex_new(&pool->mutex, SYSTHREAD_MUTEX_NORMAL);
    systhread_cond_new(&pool->cond, 0);
}

void sysparallel_thread_pool_free_resources(sysparallel_pool *pool)
{
    for (long i = 0; i < SYSPARALLEL_MAX_WORKERS; ++i) {
        sysparallel_slot *slot = &pool->slots[i];
        if (slot->thread) {
            // Waits for a worker the thread is running. No execution may be under way on the pool:
            // EXIT would replace a RUN not yet picked up, and that worker would not run.
            systhread_mutex_lock(slot->mutex);
            slot->state = SYSPARALLEL_STATE_EXIT;
            systhread_cond_signal(slot->cond);
            systhread_mutex_unlock(slot->mutex);
            unsigned int result = 0;
            // The join comes before the mutex and condition are freed, because the thread still
            // uses both on its way out.
            systhread_join(slot->thread, &result);
        }
        if (slot->mutex)
            systhread_mutex_free(slot->mutex);
        if (slot->cond)
            systhread_cond_free(slot->cond);
    }
    if (pool->mutex)
        systhread_mutex_free(pool->mutex);
    if (pool->cond)
        systhread_cond_free(pool->cond);
    *pool = sysparallel_pool{};
}

void *sysparallel_threadproc(sysparallel_slot *slot)
{
    systhread_mutex_lock(slot->mutex);
    // Read once, when the thread starts: the worker that caused the start decides the thread's
    // priority. A later change of the task's priority does not reach a thread already running.
    char priority = slot->worker && slot->worker->task ? slot->worker->task->priority : 0;
    if (priority & SYSPARALLEL_PRIORITY_HIGH)
        sysparallel_set_threadpolicy_high();
    else if (priority & SYSPARALLEL_PRIORITY_MEDIUM)
        systhread_setpriority(systhread_self(), kMediumThreadPriority);
    sysparallel_pool *pool = slot->pool;
    for (;;) {
        // The state is tested before each wait, so a signal sent before the thread gets to wait is
        // not lost, and a spurious wake-up just leads back to waiting.
        if (slot->state == SYSPARALLEL_STATE_RUN) {
            sysparallel_worker_execute(slot->worker);
            // Idle is set before the count goes down. When the executing thread sees a busy count
            // of 0, the slots that ran are already marked idle for the next execution.
            slot->state = SYSPARALLEL_STATE_IDLE;
            systhread_mutex_lock(pool->mutex);
            pool->busycount--;
            // Sent after each worker, not just the last; sysparallel_task_execute tests the count
            // again each time it wakes.
            systhread_cond_broadcast(pool->cond);
            systhread_mutex_unlock(pool->mutex);
        } else if (slot->state == SYSPARALLEL_STATE_EXIT) {
            systhread_mutex_unlock(slot->mutex);
            return nullptr;
        } else {
            systhread_cond_wait(slot->cond, slot->mutex);
        }
    }
}

// --------------------------------------------------------------- tasks

sysparallel_task *sysparallel_task_new(void *data, method workerproc, long count)
{
    if (!workerproc)
        return nullptr;
    sysparallel_init();
    if (!s_task_class)
        return nullptr;
    auto *x = reinterpret_cast<sysparallel_task *>(object_alloc(s_task_class));
    if (!x)
        return nullptr;
    long n = clamp_count(count, SYSPARALLEL_MAX_WORKERS);
    x->data = data;
    x->workerproc = workerproc;
    // The number of workers really made, fixed from here on. Later counts are clamped to it, so an
    // execution does not index past the workers that exist.
    x->maxworkers = n;
    x->workercount = n;
    for (long i = 0; i < n; ++i) {
        sysparallel_worker *w = sysparallel_worker_new(data, workerproc, x);
        if (!w) {
            // Runs sysparallel_task_free on a half-built task. It skips null entries, so this
            // relies on object_alloc returning cleared memory for the workers not yet made and for
            // ownpool.
            freeobject(x);
            return nullptr;
        }
        w->id = i;
        x->workers[i] = w;
    }
    return x;
}

void sysparallel_task_free(sysparallel_task *x)
{
    // The pool goes first: its threads are joined before the workers they may still refer to are
    // freed.
    if (x->ownpool) {
        sysparallel_thread_pool_free_resources(x->ownpool);
        sysmem_freeptr(x->ownpool);
        x->ownpool = nullptr;
    }
    for (sysparallel_worker *&w : x->workers) {
        if (w)
            freeobject(w);
        w = nullptr;
    }
}

sysparallel_pool *sysparallel_task_getpool(sysparallel_task *x)
{
    // Read as unsigned so that 0xA0 is 160 and not a negative number where char is signed.
    auto p = static_cast<unsigned char>(x->priority);
    // One bit of the mask is enough. 0xA8 has it together with the high bit, so it gets an own
    // pool whose threads take the high policy.
    if (p & SYSPARALLEL_PRIORITY_OWNPOOL) {
        if (p & SYSPARALLEL_PRIORITY_HIGH)
            read_high_policy();
        return own_pool(x);
    }
    sysparallel_pool *shared = &s_lowpool;
    bool many = false;
    // Medium and high are matched exactly: 12, with both bits set, matches neither and ends on the
    // low pool.
    if (p == SYSPARALLEL_PRIORITY_HIGH) {
        read_high_policy();
        shared = &s_highpool;
        many = kHostManyHigh;
    } else if (p == SYSPARALLEL_PRIORITY_MEDIUM) {
        shared = &s_mediumpool;
        many = kHostManyMedium;
    }
    // With the host constants above, low priority returns the shared low pool here, while plain
    // medium (4) and high (8) go on to a pool of the task's own.
    if (!many)
        return shared;
    if (kHostOwnPools)
        return own_pool(x);
    x->workercount = 1;
    return nullptr;
}

void sysparallel_task_signalworkers(sysparallel_task *x)
{
    sysparallel_pool *pool = sysparallel_task_getpool(x);
    // The count is read after the pool is chosen, because choosing it may lower workercount. The
    // last worker is not run and the pool is not marked in use; both are left to the caller.
    signal_workers(x, pool, std::clamp(x->workercount, 1L, x->maxworkers));
}

long sysparallel_task_execute(sysparallel_task *x)
{
    // Remembered before the pool is chosen: a pool that cannot be had
    // lowers the count for this execution only.
    long saved = x->workercount;
    sysparallel_pool *pool = sysparallel_task_getpool(x);
    long count = std::clamp(x->workercount, 1L, x->maxworkers);
    if (pool) {
        systhread_mutex_lock(pool->mutex);
        // inuse marks an execution in progress; busycount also catches workers handed over by a
        // direct call to sysparallel_task_signalworkers, which does not set inuse. Test and set
        // happen under one lock, so two callers cannot both take the pool. A worker that executes
        // another low-priority task from within the low pool gets -1 here instead of waiting for
        // itself.
        bool taken = pool->inuse || pool->busycount > 0;
        if (!taken)
            pool->inuse = 1;
        systhread_mutex_unlock(pool->mutex);
        if (taken) {
            x->workercount = saved;
            return -1;
        }
    }
    x->begintime = x->benchmark ? systimer_gettime() : 0.0;
    signal_workers(x, pool, count);
    // The calling thread does its own share before it waits. With a count of 1 this is the whole
    // execution and no pool thread is involved.
    if (sysparallel_worker *last = x->workers[count - 1])
        sysparallel_worker_execute(last);
    if (pool) {
        systhread_mutex_lock(pool->mutex);
        // Without a pool this wait is not needed: signal_workers has already run the other workers
        // on this thread.
        while (pool->busycount > 0)
            systhread_cond_wait(pool->cond, pool->mutex);
        pool->inuse = 0;
        systhread_mutex_unlock(pool->mutex);
    }
    x->endtime = x->benchmark ? systimer_gettime() : 0.0;
    x->workercount = saved;
    return 0;
}

long sysparallel_task_cancel(sysparallel_task *x)
{
    // Just a flag: execute neither tests nor clears it, so it stays set for later executions, and
    // stopping early is up to the worker function.
    x->cancel = 1;
    return 0;
}

void sysparallel_task_workerproc(sysparallel_task *x, method workerproc)
{
    // Null is accepted here, unlike at creation: the workers then do nothing and execute still
    // answers 0.
    x->workerproc = workerproc;
    // Goes over the whole array, not just workercount, so workers left out by a lowered count are
    // up to date when the count is raised again.
    for (sysparallel_worker *w : x->workers) {
        if (w)
            w->workerproc = workerproc;
    }
}

void sysparallel_task_data(sysparallel_task *x, void *data)
{
    x->data = data;
    for (sysparallel_worker *w : x->workers) {
        if (w)
            w->data = data;
    }
}

long sysparallel_task_workercount(sysparallel_task *x, long count)
{
    // The maximum is the count at creation, not 64: a task made with 4 workers stays at 4 when 0
    // is asked for on 8 processors.
    x->workercount = clamp_count(count, x->maxworkers);
    return 0;
}

void sysparallel_task_benchprint(sysparallel_task *x)
{
    post("SYSPARALLEL BENCH");
    post("PROCESSOR COUNT: %d", static_cast<int>(sysparallel_processorcount()));
    post("WORKER COUNT: %d", static_cast<int>(x->workercount));
    // Measured on the calling thread from before the handover until after the wait, so it includes
    // waking the threads. It is 0 when the last execution did not benchmark.
    post("TOTAL TASK TIME:  %f", x->endtime - x->begintime);
    double sum = 0.0;
    for (long i = 0; i < x->workercount; ++i) {
        sysparallel_worker *w = i < SYSPARALLEL_MAX_WORKERS ? x->workers[i] : nullptr;
        if (!w) {
            post("error trying to print worker[%d]", static_cast<int>(i));
            continue;
        }
        // Worker times are written only while benchmarking, so after an execution without it they
        // still show the last timed run.
        double t = w->endtime - w->begintime;
        post("WORKER[%d] TIME:  %f", static_cast<int>(i), t);
        sum += t;
    }
    // Workers that took 3 ms and 5 ms give 4.0.
    post("AVERAGE WORKER TIME: %f", x->workercount > 0 ? sum / x->workercount : 0.0);
}

// ------------------------------------------------------------- workers

sysparallel_worker *sysparallel_worker_new(void *data, method workerproc, sysparallel_task *task)
{
    if (!workerproc || !task)
        return nullptr;
    sysparallel_init();
    if (!s_worker_class)
        return nullptr;
    auto *w = reinterpret_cast<sysparallel_worker *>(object_alloc(s_worker_class));
    if (!w)
        return nullptr;
    // The data and task pointers are borrowed: freeing the worker frees neither.
    w->data = data;
    w->workerproc = workerproc;
    w->task = task;
    return w;
}

void sysparallel_worker_execute(sysparallel_worker *x)
{
    // Read once, so switching the benchmark attribute during a run cannot pair a new end time with
    // an old begin time.
    bool bench = x->task && x->task->benchmark;
    if (bench)
        x->begintime = systimer_gettime();
    if (x->workerproc)
        kiv::fn_cast<worker_fn>(x->workerproc)(x);
    if (bench)
        x->endtime = systimer_gettime();
}

void sysparallel_worker_free(sysparallel_worker *)
{
}

} // extern "C"
