// Named bindings: the binding of a name, its peers on other schedulers,
// and delivery at once or through a peer's pending list.
#include "kernel/through.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

kivclass *s_class = nullptr;
std::once_flag s_class_once;

// Binding and unbinding names, and making a binding's peers lock.
std::mutex s_bind_mutex;

// Peers a send keeps on its own stack before it needs the heap; a binding
// has one peer per scheduler with receivers, rarely more than a few.
constexpr size_t kInlinePeers = 16;

// ------------------------------------------------------------ holds

// A binding or peer is freed when its holds reach 0: one for its reason to
// exist (the name's holders, or a place in its binding's peers list) and
// one for each send under way through it.
void hold(through *x)
{
    std::atomic_ref<int32_t>(x->holds).fetch_add(1, std::memory_order_acq_rel);
}

// A hold taken only while the object is not already on its way out: a
// clock run that reaches a peer whose last hold has gone (its free waits
// for the run's region) must leave it alone rather than free it again.
bool try_hold(through *x)
{
    std::atomic_ref<int32_t> holds(x->holds);
    int32_t n = holds.load(std::memory_order_acquire);
    while (n > 0) {
        if (holds.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void release(through *x)
{
    if (std::atomic_ref<int32_t>(x->holds).fetch_sub(1, std::memory_order_acq_rel) == 1)
        freeobject(x);
}

outlet *outlet_of(through *x)
{
    return x->ob.outlets;
}

kiv_rwlock peers_lock(through *x)
{
    return std::atomic_ref<kiv_rwlock>(x->peerslock).load(std::memory_order_acquire);
}

// The peers lock and list, made with the first peer.
kiv_rwlock make_peers_lock(through *x)
{
    if (kiv_rwlock l = peers_lock(x))
        return l;
    std::lock_guard lock(s_bind_mutex);
    if (x->peerslock)
        return x->peerslock;
    _linklist *list = linklist_new();
    kiv_rwlock l = nullptr;
    if (!list || systhread_rwlock_new(&l, SYSTHREAD_RWLOCK_HOST) != 0) {
        if (list)
            linklist_chuck(list);
        return nullptr;
    }
    linklist_flags(list, LINKLIST_FLAG_NOFREE);
    x->peers = list;
    std::atomic_ref<kiv_rwlock>(x->peerslock).store(l, std::memory_order_release);
    return l;
}

long serves(void *peer, void *scheduler)
{
    return static_cast<through *>(peer)->scheduler == scheduler;
}

// The peer for the scheduler; the caller holds the peers lock.
through *find_nolock(through *x, object *scheduler)
{
    void *found = nullptr;
    if (linklist_findfirst(x->peers, &found, serves, scheduler) < 0)
        return nullptr;
    return static_cast<through *>(found);
}

bool chained(object *s)
{
    return std::atomic_ref<int64_t>(reinterpret_cast<kiv_scheduler *>(s)->chained)
               .load(std::memory_order_acquire) != 0;
}

// The logical time a running scheduler has reached, as its run set it (not
// extrapolated from the timer clock): that of its target, the global
// scheduler for a chained one.
double logical_time(object *s)
{
    object *t = !s || chained(s) ? scheduler_getglobal(nullptr) : s;
    return std::atomic_ref<double>(reinterpret_cast<kiv_scheduler *>(t)->time)
        .load(std::memory_order_relaxed);
}

// ---------------------------------------------------- pending sends

// One send waiting for one or more peers' schedulers; the sender and each
// peer's pending list hold a reference.
struct pending_send {
    std::atomic<int32_t> refs{1};
    symbol *s = nullptr;
    long ac = 0;
    atom *av = nullptr;
    through_completion completion = nullptr;
    void *data = nullptr;
};

pending_send *pending_new(symbol *s, long ac, const atom *av, through_completion completion,
                          void *data)
{
    auto *p = new (std::nothrow) pending_send;
    if (!p)
        return nullptr;
    if (ac > 0 && av) {
        p->av = static_cast<atom *>(sysmem_newptr(ac * static_cast<long>(sizeof(atom))));
        if (!p->av) {
            delete p;
            return nullptr;
        }
        std::copy(av, av + ac, p->av);
        p->ac = ac;
    }
    p->s = s;
    p->completion = completion;
    p->data = data;
    return p;
}

void pending_release(pending_send *p)
{
    if (p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    sysmem_freeptr(p->av);
    through_completion completion = p->completion;
    void *data = p->data;
    delete p;
    if (completion)
        completion(data);
}

// A peer's pending list: each send with the logical time it was sent at.
struct pending_entry {
    pending_send *send;
    double when;
};

struct pending_queue {
    std::vector<pending_entry> entries;
    double armedwhen = 0.0;   // the time the clock was last set for
};

pending_queue *queue_of(through *x)
{
    return static_cast<pending_queue *>(x->pending);
}

bool clock_isset(kiv_clock *c)
{
    return std::atomic_ref<kiv_clock **>(c->list).load(std::memory_order_acquire) != nullptr;
}

// ----------------------------------------------------------- sending

struct send_record {
    object *sched;           // null on the main thread
    long flags;
    symbol *s;
    long ac;
    atom *av;
    through_completion completion;
    void *data;
    pending_send *pending = nullptr;
    bool allocfailed = false;
    bool timed = false;
    double time = 0.0;       // the sending scheduler's logical time
};

void queue_send(through *peer, send_record &r)
{
    if (!r.pending && !r.allocfailed) {
        r.pending = pending_new(r.s, r.ac, r.av, r.completion, r.data);
        r.allocfailed = r.pending == nullptr;
    }
    if (!r.timed) {
        scheduler_gettime(r.sched, &r.time);
        r.timed = true;
    }
    critical_enter(peer->pendinglock);
    pending_queue *q = queue_of(peer);
    if (r.pending) {
        try {
            q->entries.push_back({r.pending, r.time});
            r.pending->refs.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::bad_alloc &) {
            // Not queued; the clock below still runs and finds the rest.
        }
    }
    // The clock is set for the sending scheduler's logical time, so that
    // the receivers run at the same logical time as the sender; an earlier
    // send already waiting keeps the clock at its own time.
    if (!clock_isset(peer->clock) || r.time < q->armedwhen) {
        q->armedwhen = r.time;
        clock_fset(peer->clock, r.time);
    }
    critical_exit(peer->pendinglock);
}

bool has_pending(through *peer)
{
    critical_enter(peer->pendinglock);
    bool any = !queue_of(peer)->entries.empty();
    critical_exit(peer->pendinglock);
    return any;
}

// Step A: delivery to one peer, at once or through its pending list.
//
// The peer's connections change inside its scheduler's timer region
// (through_add, through_rm), and its scheduler sends inside it; a send at
// once from any other thread takes the region too, so that it never walks
// a connection another thread is freeing. The region is only tried: a
// thread waiting for one scheduler's region while holding another's could
// deadlock with a run doing the reverse. When it is busy, or sends already
// wait for the peer (which keeps them in order), the send waits with them
// and the peer's clock delivers it inside the region.
void deliver(through *peer, send_record &r)
{
    object *ps = peer->scheduler;
    bool queued = ps && r.sched && ps != r.sched && (!chained(ps) || !chained(r.sched));
    if (!queued) {
        kiv_critical region = scheduler_get_timer_critical(ps ? ps : scheduler_getglobal(nullptr));
        bool entered = critical_tryenter(region) == 0;
        if (!entered && (r.flags & THROUGH_FLAG_NOQUEUE)) {
            // The caller asked for no waiting list: it waits for the region.
            critical_enter(region);
            entered = true;
        }
        if (entered && ((r.flags & THROUGH_FLAG_NOQUEUE) || !has_pending(peer))) {
            through_sendit(peer, r.s, r.ac, r.av);
            critical_exit(region);
            return;
        }
        if (entered)
            critical_exit(region);
        queue_send(peer, r);
        return;
    }
    if (r.flags & THROUGH_FLAG_NOQUEUE)
        return;
    queue_send(peer, r);
}

void *send(through *x, object *sched, object *handler, long flags, symbol *s, long ac, atom *av,
           through_completion completion, void *data)
{
    if (!x)
        return nullptr;
    send_record r{systhread_ismainthread() ? nullptr : sched, flags, s, ac, av, completion, data};
    hold(x);
    deliver(x, r);

    // The peers lock is held only to take the list: receivers may add and
    // remove receivers, and so peers, while they are called.
    if (kiv_rwlock l = peers_lock(x)) {
        through *inline_peers[kInlinePeers];
        std::vector<through *> more;
        through **peers = inline_peers;
        systhread_rwlock_rdlock(l);
        auto n = static_cast<size_t>(linklist_getsize(x->peers));
        if (n > kInlinePeers) {
            more.resize(n);
            peers = more.data();
        }
        // An empty list answers -1.
        atom_long made = n ? linklist_makearray(x->peers, reinterpret_cast<void **>(peers),
                                                static_cast<atom_long>(n))
                           : 0;
        n = made > 0 ? static_cast<size_t>(made) : 0;
        for (size_t i = 0; i < n; ++i)
            hold(peers[i]);
        systhread_rwlock_rdunlock(l);
        for (size_t i = 0; i < n; ++i)
            deliver(peers[i], r);
        for (size_t i = 0; i < n; ++i)
            release(peers[i]);
    }

    void *result = nullptr;
    if (handler) {
        result = object_method(handler, gensym("handlesend"), x->name, s,
                               reinterpret_cast<void *>(ac), av);
    }
    release(x);
    if (r.pending) {
        pending_release(r.pending);
        return nullptr;
    }
    if (completion)
        return completion(data);
    return result;
}

} // namespace

extern "C" {

void through_initclass(void)
{
    std::call_once(s_class_once, [] {
        kivclass *c = class_new("through", nullptr, kiv::as_method(through_free), sizeof(through),
                                nullptr, A_CANT, 0);
        if (!c)
            return;
        class_addmethod(c, kiv::as_method(through_bang), "bang", 0);
        class_addmethod(c, kiv::as_method(through_int), "int", A_LONG, 0);
        class_addmethod(c, kiv::as_method(through_float), "float", A_FLOAT, 0);
        class_addmethod(c, kiv::as_method(through_list), "list", A_GIMME, 0);
        class_addmethod(c, kiv::as_method(through_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), c);
        s_class = c;
    });
}

through *through_alloc(object *scheduler, symbol *name)
{
    through_initclass();
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<through *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->scheduler = scheduler;
    x->holds = 1;
    critical_new(&x->pendinglock);
    x->pending = new (std::nothrow) pending_queue;
    // "#S" names the peer's scheduler to the outlet (whose connections
    // change inside that scheduler's timer critical region) and the clock.
    if (scheduler)
        object_obex_storeflags(x, gensym("#S"), scheduler, HASHTAB_FLAG_NOFREE);
    x->clock = clock_new_withscheduler(x, kiv::as_method(through_sendpending), scheduler);
    if (!x->pendinglock || !x->pending || !x->clock || !c_outlet_new(&x->ob, nullptr)) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

through *through_new(symbol *name)
{
    if (!name)
        return nullptr;
    through_initclass();
    std::lock_guard lock(s_bind_mutex);
    if (void *thing = name->thing) {
        if (kiv::object_header_alive(thing) &&
            kiv::class_of(static_cast<object *>(thing)) == s_class) {
            auto *x = static_cast<through *>(thing);
            std::atomic_ref<int32_t>(x->refcount).fetch_add(1, std::memory_order_acq_rel);
            return x;
        }
        error("%s: already exists", name->name);
        return nullptr;
    }
    through *x = through_alloc(nullptr, name);
    if (!x)
        return nullptr;
    x->refcount = 1;
    name->thing = x;
    return x;
}

void through_detach(through *x)
{
    if (!x)
        return;
    {
        std::lock_guard lock(s_bind_mutex);
        if (std::atomic_ref<int32_t>(x->refcount).fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        if (x->name && x->name->thing == x)
            x->name->thing = nullptr;
    }
    release(x);
}

void through_add(through *x, object *scheduler, object *receiver)
{
    if (!x) {
        bug("through_add: peer is NULL!");
        return;
    }
    if (!scheduler) {
        outlet_add(outlet_of(x), receiver);
        return;
    }
    kiv_rwlock l = make_peers_lock(x);
    if (!l)
        return;
    systhread_rwlock_wrlock(l);
    through *peer = find_nolock(x, scheduler);
    if (!peer) {
        peer = through_alloc(scheduler, x->name);
        if (peer)
            linklist_append(x->peers, peer);
    }
    if (peer)
        std::atomic_ref<int32_t>(peer->refcount).fetch_add(1, std::memory_order_acq_rel);
    systhread_rwlock_wrunlock(l);
    // Connected outside the peers lock: outlet_add takes the scheduler's
    // timer critical region, inside which sends take the peers lock. The
    // count just raised keeps the peer.
    if (peer)
        outlet_add(outlet_of(peer), receiver);
}

void through_rm(through *x, object *scheduler, object *receiver)
{
    if (!x)
        return;
    if (!scheduler) {
        outlet_rm(outlet_of(x), receiver);
        return;
    }
    kiv_rwlock l = peers_lock(x);
    if (!l)
        return;
    systhread_rwlock_rdlock(l);
    through *peer = find_nolock(x, scheduler);
    if (peer)
        hold(peer);
    systhread_rwlock_rdunlock(l);
    if (!peer)
        return;
    outlet_rm(outlet_of(peer), receiver);
    bool last = false;
    systhread_rwlock_wrlock(l);
    std::atomic_ref<int32_t> count(peer->refcount);
    if (count.load() > 0 && count.fetch_sub(1) == 1) {
        linklist_chuckobject(x->peers, peer);
        last = true;
    }
    systhread_rwlock_wrunlock(l);
    if (last)
        release(peer);   // its place in the list
    release(peer);
}

through *through_findpeer(through *x, object *scheduler)
{
    kiv_rwlock l = x ? peers_lock(x) : nullptr;
    if (!l)
        return nullptr;
    systhread_rwlock_rdlock(l);
    through *peer = find_nolock(x, scheduler);
    systhread_rwlock_rdunlock(l);
    return peer;
}

atom *through_newdata(through *x, short count)
{
    sysmem_freeptr(x->value);
    x->value = nullptr;
    x->valuecount = 0;
    if (count > 0) {
        x->value = static_cast<atom *>(sysmem_newptrclear(count * static_cast<long>(sizeof(atom))));
        if (x->value)
            x->valuecount = count;
    }
    return x->value;
}

void *through_scheduler_sendit_extended(through *x, object *sched, object *handler, long flags,
                                        symbol *s, long ac, atom *av,
                                        through_completion completion, void *data)
{
    return send(x, sched, handler, flags, s, ac, av, completion, data);
}

void *through_scheduler_sendit(through *x, object *sched, object *handler, long flags, symbol *s,
                               long ac, atom *av)
{
    return send(x, sched, handler, flags, s, ac, av, nullptr, nullptr);
}

void *through_scheduler_bang(through *x, object *sched, object *handler, long flags)
{
    return send(x, sched, handler, flags, ps_bang, 0, nullptr, nullptr, nullptr);
}

void *through_scheduler_int(through *x, object *sched, object *handler, long flags,
                            atom_long value)
{
    atom a;
    atom_setlong(&a, value);
    return send(x, sched, handler, flags, ps_int, 1, &a, nullptr, nullptr);
}

void *through_scheduler_float(through *x, object *sched, object *handler, long flags,
                              double value)
{
    atom a;
    atom_setfloat(&a, value);
    return send(x, sched, handler, flags, ps_float, 1, &a, nullptr, nullptr);
}

void *through_scheduler_list(through *x, object *sched, object *handler, long flags, symbol *,
                             long ac, atom *av)
{
    return send(x, sched, handler, flags, ps_list, ac, av, nullptr, nullptr);
}

void *through_scheduler_anything(through *x, object *sched, object *handler, long flags,
                                 symbol *s, long ac, atom *av)
{
    return send(x, sched, handler, flags, s, ac, av, nullptr, nullptr);
}

void through_bang(through *x)
{
    through_scheduler_bang(x, scheduler_get(), nullptr, 0);
}

void through_int(through *x, atom_long value)
{
    through_scheduler_int(x, scheduler_get(), nullptr, 0, value);
}

void through_float(through *x, double value)
{
    through_scheduler_float(x, scheduler_get(), nullptr, 0, value);
}

void through_list(through *x, symbol *s, long ac, atom *av)
{
    through_scheduler_list(x, scheduler_get(), nullptr, 0, s, ac, av);
}

void through_anything(through *x, symbol *s, long ac, atom *av)
{
    through_scheduler_anything(x, scheduler_get(), nullptr, 0, s, ac, av);
}

void through_sendit(through *x, symbol *s, long ac, atom *av)
{
    outlet *o = outlet_of(x);
    if (!o || !o->connections)
        return;
    // Outlet sends count atoms in 16 bits.
    auto n = static_cast<short>(std::clamp(ac, 0L, static_cast<long>(SHRT_MAX)));
    if (s == ps_bang)
        outlet_bang(o);
    else if (s == ps_int)
        outlet_int(o, n > 0 && av ? atom_getlong(av) : 0);
    else if (s == ps_float)
        outlet_float(o, n > 0 && av ? atom_getfloat(av) : 0.0);
    else if (s == ps_list)
        outlet_list(o, s, n, av);
    else
        outlet_anything(o, s, n, av);
}

void through_sendpending(through *x)
{
    pending_queue *q = queue_of(x);
    if (!q)
        return;
    // A receiver may remove the peer's last receiver while it is called.
    // Without a hold left the peer is being freed: its free waits for this
    // run to end and takes the waiting sends with it.
    if (!try_hold(x))
        return;
    // The time this clock was set for is due by definition; a scheduler
    // that runs late has reached its own (later) logical time.
    std::vector<pending_send *> due;
    // The clock's time is set by senders under the pending lock.
    critical_enter(x->pendinglock);
    double now = std::max(logical_time(x->scheduler), x->clock->when);
    double next = 0.0;
    bool more = false;
    auto keep = q->entries.begin();
    for (auto &e : q->entries) {
        if (e.when <= now) {
            due.push_back(e.send);
        } else {
            next = more ? std::min(next, e.when) : e.when;
            more = true;
            *keep++ = e;
        }
    }
    q->entries.erase(keep, q->entries.end());
    if (more) {
        q->armedwhen = next;
        clock_fset(x->clock, next);
    }
    critical_exit(x->pendinglock);
    for (pending_send *p : due)
        through_sendit(x, p->s, p->ac, p->av);
    for (pending_send *p : due)
        pending_release(p);
    release(x);
}

void through_free(through *x)
{
    // Inside the region in which the clock's scheduler runs its clocks: a
    // run that has already taken the clock off ends before it goes.
    object *sched = x->scheduler ? x->scheduler : scheduler_getglobal(nullptr);
    kiv_critical region = sched ? scheduler_get_timer_critical(sched) : nullptr;
    if (region)
        critical_enter(region);
    clock_free(x->clock);
    x->clock = nullptr;
    if (region)
        critical_exit(region);
    sysmem_freeptr(x->value);
    x->value = nullptr;
    x->valuecount = 0;
    {
        std::lock_guard lock(s_bind_mutex);
        if (x->name && x->name->thing == x)
            x->name->thing = nullptr;
    }
    std::vector<through *> peers;
    if (kiv_rwlock l = x->peerslock) {
        systhread_rwlock_wrlock(l);
        atom_long n = linklist_getsize(x->peers);
        peers.resize(static_cast<size_t>(std::max<atom_long>(n, 0)));
        if (n > 0) {
            atom_long made = linklist_makearray(x->peers, reinterpret_cast<void **>(peers.data()), n);
            peers.resize(static_cast<size_t>(std::max<atom_long>(made, 0)));
        }
        linklist_chuck(x->peers);
        x->peers = nullptr;
        systhread_rwlock_wrunlock(l);
        systhread_rwlock_free(l);
        x->peerslock = nullptr;
    }
    // Peers still holding receivers go with the binding.
    for (through *p : peers)
        release(p);
    if (pending_queue *q = queue_of(x)) {
        for (auto &e : q->entries)
            pending_release(e.send);
        delete q;
        x->pending = nullptr;
    }
    if (x->pendinglock) {
        critical_free(x->pendinglock);
        x->pendinglock = nullptr;
    }
}

} // extern "C"
