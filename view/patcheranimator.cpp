// The patcher animator: tasks, the tick and the class; see patcheranimator.h.
#include "view/patcheranimator.h"

#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/clock.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"

#include <cstddef>

namespace {

// The pause between ticks while tasks remain: about 30 a second.
constexpr double kTickMs = 33;

kivclass *s_class = nullptr;
// While null, now_ms() reads the system timer.
double (*s_now)(void) = nullptr;

symbol *S(const char *name)
{
    return gensym(name);
}

using Animate = void (*)(object *, void *, long, double);

// One animation of one target. The records are raw cleared memory without a destructor, so the
// weak reference must be freed by hand before a record goes.
struct Task {
    double start;
    method fn;         // the target's "animate", or null
    weakref *target;   // null once cancelled or finished
    void *data;
    double duration;
};

double now_ms()
{
    return s_now ? s_now() : systimer_gettime();
}

_jpatcheranimator *as_animator(object *x)
{
    // Only an exact class match passes. Before the class is made, every object is refused.
    return x && s_class && object_class(x) == s_class ? reinterpret_cast<_jpatcheranimator *>(x)
                                                      : nullptr;
}

// Prune test: a dead task goes, its reference with it.
long task_is_dead(void *thing, void *)
{
    auto *t = static_cast<Task *>(thing);
    if (t->target && weakref_get(t->target) && t->fn)
        return 0;
    weakref_free(t->target);
    t->target = nullptr;
    return 1;
}

// Prune test: a task of the target named by arg goes without a call.
long task_is_of(void *thing, void *arg)
{
    auto *t = static_cast<Task *>(thing);
    if (!t->target || weakref_get(t->target) != static_cast<object *>(arg))
        return 0;
    weakref_free(t->target);
    t->target = nullptr;
    return 1;
}

// Releases the references of all records of a list about to be freed; a null list is accepted.
void forget_targets(_linklist *list)
{
    for (linklistelem *e = list ? list->head : nullptr; e; e = e->next)
        if (auto *t = static_cast<Task *>(e->thing)) {
            weakref_free(t->target);
            t->target = nullptr;
        }
}

void animator_tick(_jpatcheranimator *x)
{
    // One reading serves the whole walk, so tasks that started together get the same elapsed time.
    x->a_now = now_ms();
    // The walk covers the tasks there were when it began; a target may
    // cancel, add or free anything, itself and this animator included.
    std::vector<Task *> due;
    due.reserve(static_cast<size_t>(linklist_getsize(x->a_tasks)));
    for (linklistelem *e = x->a_tasks->head; e; e = e->next)
        if (e->thing && !e->marked)
            due.push_back(static_cast<Task *>(e->thing));
    // After each call this tells whether the target freed the animator, in which case x must not
    // be touched again.
    kiv::WeakWatch self(&x->a_ob);
    // While set, new tasks go to a_pending and a cancel only clears the record's target, so the
    // pointers in due stay valid.
    x->a_ticking = 1;
    for (Task *t : due) {
        object *target = t->target ? weakref_get(t->target) : nullptr;
        if (!target || !t->fn)
            continue; // removed after the walk
        const double elapsed = x->a_now - t->start;
        // With a duration of 200, 50 ms elapsed gives progress 0.25 and 231 ms gives the final
        // call with 1.0. A duration of 0 is done at once, so the division never sees it.
        const bool done = !(elapsed < t->duration);
        const double progress = done ? 1.0 : elapsed / t->duration;
        const method fn = t->fn;
        void *data = t->data;
        if (done) {
            // Released before the call, so this is the task's last call whatever the target does
            // in it, and the prune below drops the record.
            weakref_free(t->target);
            t->target = nullptr;
        }
        kiv::fn_cast<Animate>(fn)(target, data, done ? 1 : 0, progress);
        if (self.gone())
            return;
    }
    x->a_ticking = 0;
    // Drops finished and cancelled tasks, those whose target is gone, and those whose target has
    // no "animate" method, which are never called.
    linklist_prune(x->a_tasks, task_is_dead, nullptr, 0);
    // Tasks added during the walk start being served now.
    while (linklist_getsize(x->a_pending) > 0) {
        // Taken from the front and appended at the back, so tasks keep the order they were added
        // in. Their start stays the time of adding, not of this move.
        void *t = linklist_getindex(x->a_pending, 0);
        linklist_chuckindex(x->a_pending, 0);
        linklist_append(x->a_tasks, t);
    }
    // With no tasks left the clock is not set again, and the animator idles until a task is added.
    if (linklist_getsize(x->a_tasks) > 0)
        clock_fdelay(x->a_clock, kTickMs);
}

void *animator_new(object *patcher)
{
    auto *x = reinterpret_cast<_jpatcheranimator *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->a_patcher = patcher;
    x->a_tasks = linklist_new();
    x->a_pending = linklist_new();
    x->a_clock = clock_new(x, kiv::as_method(animator_tick));
    if (!x->a_tasks || !x->a_pending || !x->a_clock) {
        // animator_free tests each member, so a half-made animator can be freed through it.
        object_free(x);
        return nullptr;
    }
    for (_linklist *l : {x->a_tasks, x->a_pending}) {
        linklist_flags(l, LINKLIST_FLAG_MEMORY);
        linklist_readonly(l, 1);
    }
    clock_set_mainthread(x->a_clock, 1);
    return x;
}

void animator_free(_jpatcheranimator *x)
{
    // The clock goes first, so that no tick can run on lists that are being freed.
    if (x->a_clock) {
        clock_free(x->a_clock);
        x->a_clock = nullptr;
    }
    for (_linklist **l : {&x->a_tasks, &x->a_pending})
        if (*l) {
            // The list frees its records as plain memory and knows nothing of the references
            // inside, so these go first.
            forget_targets(*l);
            object_free(*l);
            *l = nullptr;
        }
}

kivclass *animator_class()
{
    // When the name no longer finds this class, the existing class is registered again rather than
    // a second one made.
    if (s_class && class_findbyname(S("nobox"), S("jpatcheranimator")) == s_class)
        return s_class;
    if (!s_class) {
        s_class = class_new("jpatcheranimator", kiv::as_method(animator_new),
                            kiv::as_method(animator_free), sizeof(_jpatcheranimator), nullptr,
                            A_CANT, 0);
        if (!s_class)
            return nullptr;
    }
    class_register(S("nobox"), s_class);
    return s_class;
}

} // namespace

extern "C" {

// Returns the patcher's animator, made on first request and stored in the patcher under a fixed
// key, so later calls find the same one. Null without a patcher or when making or storing fails.
object *jpatcheranimator_get(object *patcher)
{
    if (!patcher)
        return nullptr;
    object *a = nullptr;
    if (object_obex_lookup(patcher, S("##patcheranimator##"), &a) == 0 && a)
        return a;
    if (!animator_class())
        return nullptr;
    a = static_cast<object *>(object_new(S("nobox"), S("jpatcheranimator"), patcher));
    if (a && object_obex_store(patcher, S("##patcheranimator##"), a) != 0) {
        // An animator that could not be stored would have no owner, so it is freed here.
        object_free(a);
        return nullptr;
    }
    return a;
}

void jpatcheranimator_addtask(object *animator, object *target, void *data, double duration)
{
    _jpatcheranimator *x = as_animator(animator);
    if (!x || !target)
        return;
    auto *t = static_cast<Task *>(sysmem_newptrclear(sizeof(Task)));
    if (!t)
        return;
    // Time counts from the adding, so any wait before the first tick is part of the duration.
    t->start = now_ms();
    t->fn = zgetfn(target, S("animate"));
    t->target = weakref_new(target);
    t->data = data;
    t->duration = duration;
    if (x->a_ticking) {
        linklist_append(x->a_pending, t);
        return;
    }
    linklist_append(x->a_tasks, t);
    // Only the first task of an empty list sets the clock, to fire at once; with more tasks the
    // pending tick serves the new one too.
    if (linklist_getsize(x->a_tasks) == 1)
        clock_fdelay(x->a_clock, 0);
}

void jpatcheranimator_canceltasks(object *animator, object *target)
{
    _jpatcheranimator *x = as_animator(animator);
    if (!x || !target)
        return;
    // The walk never holds pending records, so these can be freed even during a tick.
    linklist_prune(x->a_pending, task_is_of, target, 0);
    if (x->a_ticking) {
        // The running walk holds these records: only mark them.
        for (linklistelem *e = x->a_tasks->head; e; e = e->next)
            if (auto *t = static_cast<Task *>(e->thing))
                if (t->target && weakref_get(t->target) == target) {
                    weakref_free(t->target);
                    t->target = nullptr;
                }
        return;
    }
    // The clock is left set: a tick that finds no tasks simply does not set it again.
    linklist_prune(x->a_tasks, task_is_of, target, 0);
}

} // extern "C"

namespace kiv::view {

void patcheranimator_setclock(double (*now)(void))
{
    // Null brings back the system timer. Tasks already added keep start times from the earlier
    // clock.
    s_now = now;
}

void patcheranimator_tick(object *animator)
{
    // As the clock fires: it is no longer set while the tick runs.
    if (_jpatcheranimator *x = as_animator(animator)) {
        clock_unset(x->a_clock);
        animator_tick(x);
    }
}

std::vector<AnimatorTask> patcheranimator_tasks(object *animator)
{
    std::vector<AnimatorTask> out;
    _jpatcheranimator *x = as_animator(animator);
    if (!x)
        return out;
    // Tasks being served come first, then those waiting for the walk to end; a cancelled task not
    // yet pruned shows a null target.
    for (_linklist *l : {x->a_tasks, x->a_pending})
        for (linklistelem *e = l->head; e; e = e->next)
            if (auto *t = static_cast<Task *>(e->thing); t && !e->marked)
                out.push_back({t->target ? weakref_get(t->target) : nullptr, t->data, t->start,
                               t->duration});
    return out;
}

} // namespace kiv::view
