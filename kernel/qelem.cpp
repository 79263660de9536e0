// Queue elements, the main queue, deferred calls, system queue elements and
// the purge of work owned by an object that is being freed.
#include "kernel/qelem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/schedule.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

namespace {

// System queue elements run by one pass unless changed.
constexpr long kSysqelemThrottleDefault = 1000;

// ------------------------------------------------------------ the queue

kiv_mutex queue_lock()
{
    // The lock is made by whichever call needs it first, and C++ runs this initialiser once even
    // when several threads arrive together, so the queue needs no start-up step.
    static kiv_mutex lock = [] {
        kiv_mutex m = nullptr;
        systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL);
        return m;
    }();
    return lock;
}

// First in, first out; the tail points at the head slot while empty, so
// appending always stores into the slot the tail names.
kiv_qelem *s_head = nullptr;
kiv_qelem **s_tail = &s_head;

// Call with the queue lock held. The walk keeps pp as the slot that names q, so head and middle
// elements come out the same way. When q was last, the tail moves back to that slot: with A then B
// queued, removing B leaves s_tail at &A->next, and removing A as well leaves it at &s_head.
void unlink_nolock(kiv_qelem *q)
{
    for (kiv_qelem **pp = &s_head; *pp; pp = &(*pp)->next) {
        if (*pp == q) {
            *pp = q->next;
            if (s_tail == &q->next)
                s_tail = pp;
            break;
        }
    }
    q->next = nullptr;
    q->set = 0;
}

// ------------------------------------------------- owners and the purge

// Objects that own queued work but keep no extension store to carry the
// purge mark: freeobject asks here instead.
std::mutex s_unmarked_mutex;
std::unordered_set<object *> s_unmarked;
// Follows the size of s_unmarked, so that sched_qelemowner_unmarked can answer without the mutex
// while the set is empty.
std::atomic<long> s_unmarked_count{0};

void mark_queuepurge(object *owner)
{
    // The mark goes on the object itself when it can hold one; the set is only the fallback.
    if (object_obex_needsqueuepurge_set(owner, 1) == KIV_ERR_NONE)
        return;
    std::lock_guard lock(s_unmarked_mutex);
    // insert reports true only for a new entry, so an object made owner of several elements is
    // counted once, matching the single erase that takes it out.
    if (s_unmarked.insert(owner).second)
        s_unmarked_count.fetch_add(1);
}

// ------------------------------------------------------ deferred calls

messlist *s_defer_class = nullptr;

void defer_setup()
{
    c_new(gensym("defer"), kiv::as_method(defer_free), sizeof(kiv_defer), 1, 1);
}

symbol *idlepriority()
{
    static symbol *s = gensym("idlepriority");
    return s;
}

// A deferred call with a copy of the atoms, not yet on an element.
kiv_defer *defer_make(void *target, method fn, symbol *s, short ac, atom *av)
{
    auto *d = reinterpret_cast<kiv_defer *>(obj_new(&s_defer_class, defer_setup));
    if (!d)
        return nullptr;
    d->target = static_cast<object *>(target);
    d->selector = s;
    d->fn = kiv::fn_cast<defer_fn>(fn);
    if (ac > 0 && av) {
        // The call may run long after the caller's array is gone, hence the copy. With no atoms or
        // a null av nothing is allocated.
        d->atoms = static_cast<atom *>(sysmem_newptr(static_cast<long>(ac) * sizeof(atom)));
        if (!d->atoms) {
            freeobject(d);
            return nullptr;
        }
        std::memcpy(d->atoms, av, static_cast<size_t>(ac) * sizeof(atom));
        d->count = ac;
    }
    // Whether the target is an object is decided now, while the caller
    // vouches for it; later its memory may be gone (the purge then drops
    // the call), so it is never read again.
    if (target && kiv::object_header_alive(target))
        d->flags |= DEFER_FLAG_TARGETOBJECT;
    return d;
}

// Queues a deferred call on a new qelem. Every live target owns its call,
// "idlepriority" ones too: a call must never outlive its target.
kiv_defer *defer_queue(void *target, method fn, symbol *s, short ac, atom *av, bool front)
{
    kiv_defer *d = defer_make(target, fn, s, ac, av);
    if (!d)
        return nullptr;
    // The element's argument is the call itself and its function is defer_exec; sched_purgeqelems
    // recognises deferred calls by that function.
    auto *q = qelem_new(d, kiv::as_method(defer_exec));
    if (!q) {
        freeobject(d);
        return nullptr;
    }
    // From here on the call owns its element, and defer_free releases both.
    d->qelem = q;
    if (front && s == idlepriority())
        d->flags |= DEFER_FLAG_IDLEPRIORITY;
    // The owner is set before the element is queued, so a purge of the target cannot meet the call
    // on the queue without its owner.
    if (d->flags & DEFER_FLAG_TARGETOBJECT)
        qelem_setowner(q, d->target);
    // Queuing comes last: once the lock is released the queue may run the call, and defer_exec
    // frees it, so d must not be read or written after this step.
    if (front)
        qelem_front(q);
    else
        qelem_set(q);
    return d;
}

// ----------------------------------------------- system queue elements

kivclass *s_sysqelem_class = nullptr;
std::once_flag s_sysqelem_once;
// Null until sysqelem_initclass has run; the functions working on the system queue check it first
// and do nothing without it.
kiv_critical s_syscritical = nullptr;
kiv_sysqelem *s_syshead = nullptr;
kiv_sysqelem *s_systail = nullptr;
std::atomic<long> s_systhrottle{kSysqelemThrottleDefault};
double s_syslastpass = 0.0;   // main thread only

// Call inside s_syscritical, and only for an element that is on the list. An unlinked element has
// null prev and next, so passing one would reset both head and tail and lose whatever was queued;
// sysqelem_unset tests x->set for that reason.
void sys_unlink(kiv_sysqelem *x)
{
    if (x->prev)
        x->prev->next = x->next;
    else
        s_syshead = x->next;
    if (x->next)
        x->next->prev = x->prev;
    else
        s_systail = x->prev;
    x->prev = x->next = nullptr;
    x->set = 0;
}

} // namespace

extern "C" {

// ------------------------------------------------------------- qelems

kiv_qelem *qelem_new(void *arg, method fn)
{
    static std::once_flag bound;
    // The first element made also stores the address of qelem_setowner on the symbol of that name,
    // where it can be looked up at run time.
    std::call_once(bound, [] {
        gensym("qelem_setowner")->thing = reinterpret_cast<void *>(qelem_setowner);
    });
    // Cleared memory makes the new element unqueued and without an owner.
    auto *q = static_cast<kiv_qelem *>(sysmem_newptrclear(sizeof(kiv_qelem)));
    if (!q)
        return nullptr;
    q->arg = arg;
    q->fn = fn;
    return q;
}

// Setting an element that is already queued changes nothing, so several sets before it is taken
// lead to one run, at the place the first set gave it.
void qelem_set(kiv_qelem *q)
{
    bool appended = false;
    systhread_mutex_lock(queue_lock());
    if (!q->set) {
        q->set = 1;
        q->next = nullptr;
        *s_tail = q;
        s_tail = &q->next;
        appended = true;
    }
    systhread_mutex_unlock(queue_lock());
    // The hook is called after the lock is released, so it may use the queue itself, and only when
    // there is something new to take.
    if (appended)
        g_kiv_hooks.kivapplication_triggerscheddequeue();
}

// An element already queued is moved to the front rather than left in place, and the hook is
// triggered on each call.
void qelem_front(kiv_qelem *q)
{
    systhread_mutex_lock(queue_lock());
    if (q->set)
        unlink_nolock(q);
    q->set = 1;
    q->next = s_head;
    s_head = q;
    // When the queue was empty the tail still names the head slot. Left there, the next append
    // would overwrite s_head and lose q.
    if (s_tail == &s_head)
        s_tail = &q->next;
    systhread_mutex_unlock(queue_lock());
    g_kiv_hooks.kivapplication_triggerscheddequeue();
}

// Only takes the element off the queue; it does not wait for a run that has already begun.
void qelem_unset(kiv_qelem *q)
{
    systhread_mutex_lock(queue_lock());
    if (q->set)
        unlink_nolock(q);
    systhread_mutex_unlock(queue_lock());
}

void qelem_setowner(kiv_qelem *q, object *owner)
{
    // The purge compares owners while holding this lock, so the field is written under it too.
    systhread_mutex_lock(queue_lock());
    q->owner = owner;
    systhread_mutex_unlock(queue_lock());
    if (owner)
        mark_queuepurge(owner);
}

void qelem_free(kiv_qelem *q)
{
    if (!q)
        return;
    // The element must leave the list before its memory goes, or the queue would still point at
    // it. This takes the queue lock, so the caller must not hold it.
    qelem_unset(q);
    sysmem_freeptr(q);
}

// The idle functions have no queue of their own: they share the main list, its order and its lock
// with the plain ones.
void qelem_idleset(kiv_qelem *q)
{
    qelem_set(q);
}

void qelem_idlefront(kiv_qelem *q)
{
    qelem_front(q);
}

void qelem_idleunset(kiv_qelem *q)
{
    qelem_unset(q);
}

void qelem_idlefree(kiv_qelem *q)
{
    qelem_free(q);
}

// Holds the queue lock for callers of the _nolock functions. Until qelem_critical_exit, the
// functions that take the lock themselves, such as qelem_set or qelem_free, must not be called on
// the same thread.
void qelem_critical_enter(void)
{
    systhread_mutex_lock(queue_lock());
}

void qelem_critical_exit(void)
{
    systhread_mutex_unlock(queue_lock());
}

// Needs the queue lock held. Counting stops at max, which bounds the walk: with ten elements
// queued and a max of 3 the answer is 3.
long qelem_queue_count_nolock(long max)
{
    long n = 0;
    for (kiv_qelem *q = s_head; q && n < max; q = q->next)
        ++n;
    return n;
}

// Needs the queue lock held. The element comes back with its set flag cleared, so its function can
// queue it again while running.
kiv_qelem *qelem_queue_takehead_nolock(void)
{
    kiv_qelem *q = s_head;
    if (!q)
        return nullptr;
    s_head = q->next;
    // Without this the tail would keep naming a slot inside the element just removed, and the next
    // append would not be reachable from the head.
    if (!s_head)
        s_tail = &s_head;
    q->next = nullptr;
    q->set = 0;
    return q;
}

void sched_purgeqelems(object *owner)
{
    if (!owner)
        return;
    // Deferred calls are freed after both locks are released: their free
    // method takes the locks again.
    std::vector<kiv_defer *> dropped;
    systhread_mutex_lock(queue_lock());
    // pp moves on only past elements that stay. After an unlink, *pp already names the following
    // element: with two owned elements ahead of a foreign one, pp stays at &s_head for both and
    // then steps past the third.
    for (kiv_qelem **pp = &s_head; *pp;) {
        kiv_qelem *q = *pp;
        if (q->owner != owner) {
            pp = &q->next;
            continue;
        }
        unlink_nolock(q);
        // A deferred call belongs to the queue and has to be freed with its target. Other elements
        // are only unlinked; their memory stays with whoever made them.
        if (q->fn == kiv::as_method(defer_exec))
            dropped.push_back(static_cast<kiv_defer *>(q->arg));
    }
    systhread_mutex_unlock(queue_lock());

    if (s_syscritical) {
        critical_enter(s_syscritical);
        for (kiv_sysqelem *x = s_syshead; x;) {
            // Read before sys_unlink, which clears x->next.
            kiv_sysqelem *next = x->next;
            if (x->owner == owner) {
                sys_unlink(x);
                if (x->fn == kiv::as_method(defer_exec))
                    dropped.push_back(static_cast<kiv_defer *>(x->arg));
            }
            x = next;
        }
        critical_exit(s_syscritical);
    }
    for (kiv_defer *d : dropped)
        freeobject(d);
    // Spawns stepping the owner are found wherever they wait.
    spawn_purge(owner);
}

// Answers 1 once for an object recorded in s_unmarked and forgets it in the same step, so a later
// object at the same address does not inherit the mark.
long sched_qelemowner_unmarked(object *x)
{
    if (s_unmarked_count.load() == 0)
        return 0;
    std::lock_guard lock(s_unmarked_mutex);
    if (!s_unmarked.erase(x))
        return 0;
    s_unmarked_count.fetch_sub(1);
    return 1;
}

void sched_printqueue(void)
{
    // The pointers are copied under the lock and posted after it, since posting runs console hooks
    // that may queue work themselves. By then an element may be freed, so only its address is
    // printed.
    std::vector<kiv_qelem *> queued;
    systhread_mutex_lock(queue_lock());
    for (kiv_qelem *q = s_head; q; q = q->next)
        queued.push_back(q);
    systhread_mutex_unlock(queue_lock());
    long i = 0;
    for (kiv_qelem *q : queued)
        post("%ld: %lx", i++, reinterpret_cast<unsigned long>(q));
}

// ------------------------------------------------------------ deferral

void defer_init(void)
{
    (void)idlepriority();
}

kiv_defer *defer(void *target, method fn, symbol *s, short ac, atom *av)
{
    // On the main thread the call runs at once with the caller's own atoms and nothing is queued,
    // so a null result there means it has been done; from other threads null means memory failed.
    if (systhread_ismainthread()) {
        kiv::fn_cast<defer_fn>(fn)(target, s, ac, av);
        return nullptr;
    }
    return defer_low(target, fn, s, ac, av);
}

kiv_defer *defer_medium(void *target, method fn, symbol *s, short ac, atom *av)
{
    return defer(target, fn, s, ac, av);
}

// Queues even on the main thread, so the call runs after the work already waiting.
kiv_defer *defer_low(void *target, method fn, symbol *s, short ac, atom *av)
{
    return defer_queue(target, fn, s, ac, av, false);
}

// Calls put in front run in reverse order of queuing: deferring A and then B runs B first, if
// neither was taken in between.
kiv_defer *defer_front(void *target, method fn, symbol *s, short ac, atom *av)
{
    return defer_queue(target, fn, s, ac, av, true);
}

kiv_defer *defer_sys_low(void *target, method fn, symbol *s, short ac, atom *av)
{
    kiv_defer *d = defer_make(target, fn, s, ac, av);
    if (!d)
        return nullptr;
    auto *x = static_cast<kiv_sysqelem *>(object_new(gensym("nobox"), gensym("sysqelem"), d,
                                                     kiv::as_method(defer_exec), nullptr, nullptr));
    if (!x) {
        freeobject(d);
        return nullptr;
    }
    d->qelem = x;
    // Tells defer_free that the element is an object to release with freeobject, not plain memory
    // for qelem_free.
    d->flags |= DEFER_FLAG_SYSQUEUE;
    // Unlike the main queue's elements, system ones are owned by their
    // target so that the purge reaches them too.
    if (d->flags & DEFER_FLAG_TARGETOBJECT)
        object_method(x, gensym("setowner"), d->target);
    // The last step, as in defer_queue: once set, the call can run and free itself.
    object_method(x, gensym("set"));
    return d;
}

void defer_exec(kiv_defer *d)
{
    // A target that was given but was not a live object at queuing time gets no call; a null
    // target does, with null passed on.
    if (d->fn && (!d->target || (d->flags & DEFER_FLAG_TARGETOBJECT))) {
        eventcontext *ec = eventcontext_get();
        // If the current event context names the deferred call as its object, it is pointed at the
        // target, so the function sees the object it works for.
        if (ec && ec->ec_object == reinterpret_cast<object *>(d))
            ec->ec_object = d->target;
        d->fn(d->target, d->selector, d->count, d->atoms);
    }
    // This also frees the element the call was run from, so code that runs elements must not touch
    // one after its function returns.
    freeobject(d);
}

// Releasing the element also unlinks it, so a call that is still queued can be freed. Both queues'
// locks may be taken here, so neither may be held by the caller.
void defer_free(kiv_defer *d)
{
    sysmem_freeptr(d->atoms);
    d->atoms = nullptr;
    if (d->qelem) {
        if (d->flags & DEFER_FLAG_SYSQUEUE)
            freeobject(d->qelem);
        else
            qelem_free(static_cast<kiv_qelem *>(d->qelem));
        d->qelem = nullptr;
    }
}

// ----------------------------------------------- system queue elements

void sysqelem_initclass(void)
{
    std::call_once(s_sysqelem_once, [] {
        critical_new(&s_syscritical);
        // sysqelem_unset doubles as the free method, so an element freed while queued leaves the
        // list first.
        kivclass *c = class_new("sysqelem", kiv::as_method(sysqelem_new),
                                kiv::as_method(sysqelem_unset), sizeof(kiv_sysqelem), nullptr,
                                A_CANT, 0);
        if (!c)
            return;
        class_addmethod(c, kiv::as_method(sysqelem_set), "set", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysqelem_unset), "unset", A_CANT, 0);
        class_addmethod(c, kiv::as_method(sysqelem_setowner), "setowner", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_sysqelem_class = c;
    });
}

kiv_sysqelem *sysqelem_new(void *arg, method fn, void *extra1, void *extra2)
{
    if (!s_sysqelem_class)
        return nullptr;
    auto *x = reinterpret_cast<kiv_sysqelem *>(object_alloc(s_sysqelem_class));
    if (!x)
        return nullptr;
    x->arg = arg;
    x->fn = fn;
    x->extra1 = extra1;
    x->extra2 = extra2;
    return x;
}

// Works as qelem_set does, on the doubly linked system list: a second set before the element is
// taken has no effect.
void sysqelem_set(kiv_sysqelem *x)
{
    if (!s_syscritical)
        return;
    bool appended = false;
    critical_enter(s_syscritical);
    if (!x->set) {
        x->set = 1;
        x->next = nullptr;
        x->prev = s_systail;
        if (s_systail)
            s_systail->next = x;
        else
            s_syshead = x;
        s_systail = x;
        appended = true;
    }
    critical_exit(s_syscritical);
    if (appended)
        g_kiv_hooks.kivapplication_triggersysqelemdequeue();
}

void sysqelem_unset(kiv_sysqelem *x)
{
    if (!s_syscritical)
        return;
    critical_enter(s_syscritical);
    if (x->set)
        sys_unlink(x);
    critical_exit(s_syscritical);
}

void sysqelem_setowner(kiv_sysqelem *x, object *owner)
{
    if (!s_syscritical)
        return;
    critical_enter(s_syscritical);
    x->owner = owner;
    critical_exit(s_syscritical);
    if (owner)
        mark_queuepurge(owner);
}

void sysqelem_setthrottle(long value, long *old)
{
    if (old)
        *old = s_systhrottle.load();
    // A value of -1 leaves the throttle as it is, which lets a caller read it through old without
    // changing it.
    if (value != -1)
        s_systhrottle.store(value);
}

// Runs one pass over the system queue, up to the throttle's number of elements, and asks for
// another pass if any remain. The throttle is read once, so a change made by an element counts
// from the next pass.
void sysqelem_dequeue(void)
{
    if (!s_syscritical)
        return;
    long n = s_systhrottle.load();
    double now = systimer_gettime();
    sched_serialno_step();
    double rate = g_kiv_hooks.flushrate();
    // A negative rate sets the least gap between passes, in the units of systimer_gettime. With a
    // rate of -20 and the last pass at 1000, a call at 1015 runs nothing and one at 1021 runs.
    // Zero or a positive rate never holds a pass back.
    bool run = !(rate < 0 && now - s_syslastpass <= -rate);
    if (run) {
        long i = 0;
        for (; i < n; ++i) {
            critical_enter(s_syscritical);
            kiv_sysqelem *x = s_syshead;
            if (!x) {
                critical_exit(s_syscritical);
                s_syslastpass = now;
                break;
            }
            // The element is unlinked, and its function and argument copied, before the lock is
            // released. The function may then free the element, as defer_exec does, or set it
            // again; set again, it joins the tail and can run again within this pass, still
            // counted against the throttle.
            sys_unlink(x);
            method fn = x->fn;
            void *arg = x->arg;
            critical_exit(s_syscritical);
            fn(arg, x);
        }
        // Reached with i equal to n only when the throttle ended the loop; a queue that ran empty
        // has recorded the time already.
        if (i == n)
            s_syslastpass = now;
    }
    // Checked even when the rate held the pass back, so that waiting elements get another trigger.
    critical_enter(s_syscritical);
    bool more = s_syshead != nullptr;
    critical_exit(s_syscritical);
    if (more)
        g_kiv_hooks.kivapplication_triggersysqelemdequeue();
}

} // extern "C"
