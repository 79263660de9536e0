/*
 * Runs queued functions on a small pool of polling worker threads. A request enters the pending
 * queue, is moved by a worker to the executing list, has its task and then its completion called
 * there, and is then removed and freed. One mutex guards both lists and the noted targets, while
 * atomic flags tell whether the service has started or is exiting. Cancel, join and purge find
 * requests by comparing pointers in those lists, and wait by looking again after a short sleep.
 * Queuing starts the workers, terminating joins them but keeps the lists, and a reset makes a new
 * start possible.
 */
#include "data/backgroundtask.h"
#include "data/backgroundtask_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/linklist.h"
#include "kernel/dispatch.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

namespace {

// The state shared by callers and workers. A live request is in pending or in executing, never
// both, and one in neither has finished or been cancelled.
struct service {
    std::mutex mutex;                         // guards everything below but the flags
    std::deque<t_backgroundtask *> pending;   // oldest first
    // Holds at most one request per worker, from before its task starts until its completion has
    // returned.
    std::vector<t_backgroundtask *> executing;
    // The objects a method-call request concerns, noted when it is queued:
    // its method call is freed by its own completion while the request is
    // still running, so matching must not read it.
    std::unordered_map<t_backgroundtask *, std::pair<object *, object *>> targets;
    kiv_thread workers[BACKGROUNDTASK_THREADS] = {};
    // Set by the first start and cleared only by a reset, so it stays true after termination and
    // cancel, join and purge still look in the lists.
    std::atomic<bool> started{false};
    // Set by termination and cleared only by a reset; workers read it between requests, queuing
    // reads it before accepting one.
    std::atomic<bool> exiting{false};
    std::mutex start_mutex;                   // serialises start and stop
    std::mutex stop_mutex;                    // serialises terminations
};

service &svc()
{
    static service *s = new service;   // outlives static destruction: workers may still run
    return *s;
}

// The task function alone marks a method call, so whoever queues that function must pass a
// t_backgroundtask_methodcall as args: free_request casts on the strength of it.
bool is_method_call(const t_backgroundtask *r)
{
    return r->task == reinterpret_cast<backgroundtask_fn>(backgroundtask_method_caller_task);
}

// Whether a request concerns the object. Under the mutex.
bool concerns(service &s, t_backgroundtask *r, object *x)
{
    if (r->args == x)
        return true;
    // For a method call args is the call block, not an object, so a match on either target has to
    // come from the noted pair.
    const auto it = s.targets.find(r);
    return it != s.targets.end() && (it->second.first == x || it->second.second == x);
}

// Under the mutex. The pointer is compared but not followed, so a request that has already been
// freed may be asked about.
bool in_executing(service &s, t_backgroundtask *r)
{
    return std::find(s.executing.begin(), s.executing.end(), r) != s.executing.end();
}

// For requests that never ran. One that ran has its method call freed by the completion, so
// passing it here would free the call twice.
void free_request(t_backgroundtask *r)
{
    if (is_method_call(r))
        backgroundtask_method_caller_free(static_cast<t_backgroundtask_methodcall *>(r->args));
    sysmem_freeptr(r);
}

// Moves the oldest waiting request to the running ones; null when none.
t_backgroundtask *getrequest(service &s)
{
    std::lock_guard lock(s.mutex);
    if (s.pending.empty())
        return nullptr;
    // Both lists change under one lock hold, so a cancel or join never finds a request in neither
    // list while it is on its way to a worker.
    t_backgroundtask *r = s.pending.front();
    s.pending.pop_front();
    s.executing.push_back(r);
    return r;
}

// Called without the mutex, so a task or completion may itself queue requests. The request stays
// in the executing list until the completion returns, which makes cancel and join wait for the
// completion as well.
void completerequest(service &s, t_backgroundtask *r)
{
    r->state = BACKGROUNDTASK_STATE_RUNNING;
    if (r->task)
        r->task(r->args, r->flags, r);
    r->state = BACKGROUNDTASK_STATE_DONE;
    if (r->completion)
        r->completion(r->args, r->flags, r);
    {
        std::lock_guard lock(s.mutex);
        // The search cannot miss: only the worker running a request takes it out, and a reset
        // clears the list after the workers are joined.
        s.executing.erase(std::find(s.executing.begin(), s.executing.end(), r));
        // The entry must go before the memory does. A later request could get the same address,
        // and emplace would then keep the old targets instead of the new ones.
        s.targets.erase(r);
    }
    sysmem_freeptr(r);   // a method call was freed by its completion
}

void *threadproc(void *)
{
    service &s = svc();
    // The flag is looked at between requests, so a worker finishes what it runs and leaves the
    // rest waiting. A busy worker takes the next request without sleeping; an idle one may notice
    // it a poll interval late.
    while (!s.exiting.load()) {
        t_backgroundtask *r = getrequest(s);
        if (!r) {
            systhread_sleep(BACKGROUNDTASK_POLL_MS);
            continue;
        }
        completerequest(s, r);
    }
    return nullptr;
}

// Queues the request and notes its targets in one lock hold, so that no purge sees a method call
// without its targets and no worker finishes it before they are noted.
kiv_err makerequest(service &s, t_backgroundtask *r, std::pair<object *, object *> *targets)
{
    std::lock_guard lock(s.mutex);
    // Termination may have begun since the check in queue, so the flag is read again.
    if (s.exiting.load())
        return KIV_ERR_GENERIC;
    s.pending.push_back(r);
    if (targets)
        s.targets.emplace(r, *targets);
    return KIV_ERR_NONE;
}

// The block comes zeroed, which leaves the reserved field 0.
t_backgroundtask *new_request(void *args, long flags, backgroundtask_fn task,
                              backgroundtask_fn completion, void *owner)
{
    auto *r = static_cast<t_backgroundtask *>(sysmem_newptrclear(sizeof(t_backgroundtask)));
    if (!r)
        return nullptr;
    r->owner = owner;
    r->state = BACKGROUNDTASK_STATE_WAITING;
    r->args = args;
    r->flags = flags;
    r->task = task;
    r->completion = completion;
    return r;
}

// Common path of both execute functions. On failure args stay the caller's to free; on success the
// request may already have run and been freed by the time this returns, so r is not touched after
// makerequest.
kiv_err queue(void *args, long flags, backgroundtask_fn task, backgroundtask_fn completion,
              t_backgroundtask **request, void *owner, std::pair<object *, object *> *targets)
{
    if (request)
        *request = nullptr;
    service &s = svc();
    if (s.exiting.load())
        return KIV_ERR_GENERIC;
    backgroundtask_init();
    t_backgroundtask *r = new_request(args, flags, task, completion, owner);
    if (!r)
        return KIV_ERR_GENERIC;
    // The out-argument is set before the request can run and be freed.
    if (request)
        *request = r;
    if (makerequest(s, r, targets) != KIV_ERR_NONE) {
        if (request)
            *request = nullptr;
        sysmem_freeptr(r);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

// Null has two meanings, told apart by ok: true for an empty list, false when memory ran out. The
// atoms are copied byte for byte, so whatever they point to is shared with the caller's list.
atom *copy_atoms(long argc, const atom *argv, bool &ok)
{
    ok = true;
    if (argc <= 0 || !argv)
        return nullptr;
    auto *copy = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * argc));
    if (!copy) {
        ok = false;
        return nullptr;
    }
    std::memcpy(copy, argv, sizeof(atom) * static_cast<size_t>(argc));
    return copy;
}

// Waits until none of the requests is running any more.
void wait_until_gone(service &s, const std::vector<t_backgroundtask *> &running)
{
    for (t_backgroundtask *r : running) {
        for (;;) {
            {
                // The lock ends before the sleep; held across it, it would keep the worker from
                // removing the request being waited for.
                std::lock_guard lock(s.mutex);
                if (!in_executing(s, r))
                    break;
            }
            systhread_sleep(BACKGROUNDTASK_POLL_MS);
        }
    }
}

} // namespace

extern "C" {

void backgroundtask_init(void)
{
    service &s = svc();
    std::lock_guard lock(s.start_mutex);
    if (s.started.load())
        return;
    // Stays set even if some thread cannot be made, so a later call does not try again for the
    // empty slots.
    s.started.store(true);
    for (kiv_thread &slot : s.workers) {
        slot = nullptr;
        const long err = systhread_create(threadproc, nullptr, 0, 0, 0, &slot);
        if (err != 0) {
            error("backgroundtask thread could not be created: %ld", err);
            slot = nullptr;
        }
    }
}

void backgroundtask_terminate(void)
{
    service &s = svc();
    // A second termination waits until the first has joined the workers.
    std::lock_guard stopping(s.stop_mutex);
    kiv_thread joining[BACKGROUNDTASK_THREADS] = {};
    {
        std::lock_guard lock(s.start_mutex);
        if (!s.started.load())
            return;
        s.exiting.store(true);
        // The slots keep their values until the joins are over. A second termination then copies
        // only nulls and joins nothing.
        std::copy(std::begin(s.workers), std::end(s.workers), joining);
    }
    // Joined without the start lock: a caller that passed the exiting check
    // just before it was set takes that lock on its way to being refused,
    // and may be what a running task waits for.
    for (kiv_thread t : joining) {
        if (t)
            systhread_join(t, nullptr);
    }
    std::lock_guard lock(s.start_mutex);
    for (kiv_thread &slot : s.workers)
        slot = nullptr;
    // The lists and their mutex stay: cancel, join and purge may still be
    // called for requests made before, and must find them.
}

// Notes no targets, so such a request concerns an object only when args is that object.
kiv_err backgroundtask_execute(void *args, long flags, backgroundtask_fn task,
                               backgroundtask_fn completion, t_backgroundtask **request,
                               void *owner)
{
    return queue(args, flags, task, completion, request, owner, nullptr);
}

// The call block and its atom copies belong to this function until queue succeeds; from then on
// the completion frees them, or free_request if the request never runs.
kiv_err backgroundtask_execute_method(object *target, symbol *selector, long argc, atom *argv,
                                      object *completion_target, symbol *completion_selector,
                                      long completion_argc, atom *completion_argv,
                                      t_backgroundtask **request, void *owner)
{
    if (request)
        *request = nullptr;
    auto *call = static_cast<t_backgroundtask_methodcall *>(
        sysmem_newptrclear(sizeof(t_backgroundtask_methodcall)));
    if (!call)
        return KIV_ERR_GENERIC;
    bool ok1 = true;
    bool ok2 = true;
    call->target = target;
    call->selector = selector;
    call->argc = argc > 0 ? argc : 0;
    call->argv = copy_atoms(argc, argv, ok1);
    call->completion_target = completion_target;
    call->completion_selector = completion_selector;
    call->completion_argc = completion_argc > 0 ? completion_argc : 0;
    call->completion_argv = copy_atoms(completion_argc, completion_argv, ok2);
    // One list may have been copied although the other failed, so the shared free function
    // releases both along with the block.
    if (!ok1 || !ok2) {
        backgroundtask_method_caller_free(call);
        return KIV_ERR_GENERIC;
    }
    std::pair<object *, object *> targets{target, completion_target};
    const kiv_err err =
        queue(call, 0, reinterpret_cast<backgroundtask_fn>(backgroundtask_method_caller_task),
              reinterpret_cast<backgroundtask_fn>(backgroundtask_method_caller_complete), request,
              owner, &targets);
    // A refused queue frees its request but not args, so the call is released here.
    if (err != KIV_ERR_NONE)
        backgroundtask_method_caller_free(call);
    return err;
}

long backgroundtask_cancel(t_backgroundtask *request)
{
    service &s = svc();
    if (!s.started.load() || !request)
        return 0;
    {
        std::lock_guard lock(s.mutex);
        const auto it = std::find(s.pending.begin(), s.pending.end(), request);
        if (it != s.pending.end()) {
            s.pending.erase(it);
            s.targets.erase(request);
            free_request(request);
            return 0;
        }
    }
    // Reached when the request is running or already gone; both answer 1, the second without
    // waiting.
    wait_until_gone(s, {request});
    return 1;
}

long backgroundtask_join(t_backgroundtask *request)
{
    service &s = svc();
    if (!s.started.load())
        return 0;
    for (bool first = true;; first = false) {
        {
            std::lock_guard lock(s.mutex);
            const bool waiting =
                std::find(s.pending.begin(), s.pending.end(), request) != s.pending.end();
            const bool running = in_executing(s, request);
            // Gone at the first look gives -1. A request seen running at looks one and two and
            // missing at look three gives 0, as first is false by then.
            if (!waiting && !running)
                return first ? -1 : 0;
            // After termination nothing will take a waiting request.
            if (!running && s.exiting.load())
                return 0;
        }
        systhread_sleep(BACKGROUNDTASK_POLL_MS);
    }
}

void backgroundtask_purge_object(object *x)
{
    service &s = svc();
    if (!s.started.load())
        return;
    std::vector<t_backgroundtask *> running;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.pending.begin(); it != s.pending.end();) {
            t_backgroundtask *r = *it;
            if (concerns(s, r, x)) {
                // erase answers the position after the removed request, so only the other branch
                // steps forward.
                it = s.pending.erase(it);
                s.targets.erase(r);
                free_request(r);
            } else {
                ++it;
            }
        }
        // Running requests are gathered under the lock and waited for after it is released. One
        // queued for the object after that point is not covered, so the caller should stop queuing
        // first.
        for (t_backgroundtask *r : s.executing)
            if (concerns(s, r, x))
                running.push_back(r);
    }
    wait_until_gone(s, running);
}

void backgroundtask_join_object(object *x)
{
    service &s = svc();
    if (!s.started.load())
        return;
    // Both lists are searched afresh on each look, so requests queued for the object during the
    // wait are waited for too.
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            bool busy = std::any_of(s.executing.begin(), s.executing.end(),
                                    [&](t_backgroundtask *r) { return concerns(s, r, x); });
            // After termination nothing takes waiting requests, and counting them would make this
            // wait endless.
            if (!s.exiting.load())
                busy = busy || std::any_of(s.pending.begin(), s.pending.end(),
                                           [&](t_backgroundtask *r) { return concerns(s, r, x); });
            if (!busy)
                return;
        }
        systhread_sleep(BACKGROUNDTASK_POLL_MS);
    }
}

// A snapshot, empty when nothing matches. The lock covers only the building of the list, so a
// listed request may finish and be freed once this returns.
_linklist *backgroundtask_object_requestlist(object *x)
{
    service &s = svc();
    if (!s.started.load())
        return nullptr;
    _linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, LINKLIST_FLAG_NOFREE);
    std::lock_guard lock(s.mutex);
    for (t_backgroundtask *r : s.pending)
        if (concerns(s, r, x))
            linklist_append(list, r);
    for (t_backgroundtask *r : s.executing)
        if (concerns(s, r, x))
            linklist_append(list, r);
    return list;
}

void backgroundtask_method_caller_task(t_backgroundtask_methodcall *call, long,
                                       t_backgroundtask *)
{
    if (call && call->target)
        object_method_typed(call->target, call->selector, call->argc, call->argv, nullptr);
}

// Frees the call even when there is no completion target, which leaves the request's args dangling
// while it is still in the executing list.
void backgroundtask_method_caller_complete(t_backgroundtask_methodcall *call, long,
                                           t_backgroundtask *)
{
    if (!call)
        return;
    if (call->completion_target)
        object_method_typed(call->completion_target, call->completion_selector,
                            call->completion_argc, call->completion_argv, nullptr);
    backgroundtask_method_caller_free(call);
}

// The atom copies go first, since their pointers are read from the call block.
void backgroundtask_method_caller_free(t_backgroundtask_methodcall *call)
{
    if (!call)
        return;
    sysmem_freeptr(call->argv);
    sysmem_freeptr(call->completion_argv);
    sysmem_freeptr(call);
}

} // extern "C"

namespace kiv {

// Brings the service back to its state before the first start, so the next request makes new
// workers. Termination comes first: with the workers joined, nothing else runs or removes requests
// while the waiting ones are freed unrun.
void backgroundtask_reset()
{
    backgroundtask_terminate();
    service &s = svc();
    std::lock_guard start(s.start_mutex);
    std::lock_guard lock(s.mutex);
    for (t_backgroundtask *r : s.pending)
        free_request(r);
    s.pending.clear();
    s.executing.clear();
    s.targets.clear();
    s.exiting.store(false);
    s.started.store(false);
}

// Counts the filled slots: 0 before the start and after termination, 3 when one of the four
// threads could not be made.
long backgroundtask_workercount()
{
    service &s = svc();
    std::lock_guard start(s.start_mutex);
    return static_cast<long>(std::count_if(std::begin(s.workers), std::end(s.workers),
                                           [](kiv_thread t) { return t != nullptr; }));
}

} // namespace kiv
