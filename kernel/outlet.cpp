// Outlet records, connecting and disconnecting, and the sends with their
// guard against running out of stack.
// The exported sends are defined here, so the header's inline ones are not.
#define KIV_OUTLET_NO_INLINE
#include "kernel/outlet.h"
#include "kernel/outlet_internal.h"
#include "kernel/qelem.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/connection.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/legacy.h"
#include "kernel/msgdebug.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "kernel/weakref.h"

using namespace kiv;

extern "C" {
object *g_kiv_overflow_owner = nullptr;
int32_t g_kiv_overflow_count = 0;
}

namespace {

#define KIV_ALWAYS_INLINE inline __attribute__((always_inline))
#define KIV_COLD __attribute__((noinline, cold))

using bang_fn = void *(*)(object *);
using int_fn = void *(*)(object *, atom_long);
using float_fn = void *(*)(object *, double);
using gimme_fn = void *(*)(object *, symbol *, long, atom *);

messlist *s_outlet_class = nullptr;
std::atomic<messlist *> s_outlet_messages{nullptr};

// ------------------------------------------------------------ per-thread send state

// One send in progress on this thread: the connection it calls next. A
// receiver that disconnects that connection moves it on (outlet_rm), and
// freeing the outlet clears `x`, so the send never touches a freed node or
// outlet and calls every remaining receiver exactly once.
struct Walk {
    dll *next;
    outlet *x;
    Walk *up;   // the send this one runs inside
};

// Kept in the thread's own storage: reaching it costs no call, no lock and
// no allocation, and a thread's end takes nothing from other threads.
// One outlet of a grab's receiver while the grab lends it (substmess): the
// outlet runs on the substitute's connection list and its own list waits
// here. Whatever a receiver does meanwhile (connecting or disconnecting
// either outlet, freeing the grab or the receiver) must reach the list it
// was meant for, and neither outlet may be left holding a freed node.
struct Lend {
    outlet *r;          // the receiver's outlet; null once it is freed
    outlet *sub;        // the substitute; null once it is freed
    dll *own;           // r's own connections
    symbol *own_type;
    symbol *lent_type;  // the substitute's type, which r takes meanwhile
    Lend *up;           // the lend this one runs inside
};

// The first substitute of a grab's send under way: cleared when that
// outlet is freed (with its grab, by a receiver), so that the receivers
// after it are not lent a freed outlet.
struct Subs {
    outlet *was;        // the outlet as the senders were given it
    outlet *first;      // the same; null once it is freed
    Subs *up;
};

// The rest of the thread's send record (its depth and stack limit are in
// g_kiv_send, which the header's inline sends read).
struct SendRecord {
    object *overflow_owner;     // owner of the send that hit the limit
    long overflow;              // set from the hit until the outermost send returns
    Walk *walks;                // innermost send first
    Lend *lends;                // innermost lend first
    Subs *subs;                 // innermost grab send first
};

// Not yet read: the first send's stack check reads the bounds.
constexpr uintptr_t kLimitUnknown = UINTPTR_MAX;
constexpr outlet_sendrecord kFreshCount = {0, kLimitUnknown};
constexpr SendRecord kFreshRecord = {nullptr, 0, nullptr, nullptr, nullptr};

// The kernel is linked into the program itself, never loaded later, so the
// record sits at a fixed offset of the thread's block: reaching it needs
// no call (which would make every send save its arguments around it).
constinit thread_local SendRecord t_send __attribute__((tls_model("initial-exec"))) = kFreshRecord;

} // namespace

extern "C" {
__thread outlet_sendrecord g_kiv_send __attribute__((tls_model("initial-exec"))) = kFreshCount;
}

namespace {

// One count per thread whose overflow flag is set and per top-level patcher
// whose outlets are disabled (g_kiv_overflow_count); while it is 0 sends
// skip every overflow test.
std::atomic_ref<int32_t> overflow_count()
{
    return std::atomic_ref<int32_t>(g_kiv_overflow_count);
}

// A process's first thread may grow its stack up to the soft limit; when
// that is unlimited it is taken as this, as systhread_getstacksize does.
constexpr size_t kUnlimitedMainStack = 8u << 20;
// Linux keeps this gap (256 pages) between a growing stack and the mapping
// below it; the host's thread attributes report the stack up to that
// mapping.
constexpr size_t kStackGuardGap = 256u * 4096u;

bool is_initial_thread()
{
    return gettid() == getpid();
}

// The lowest frame address at which a send may still run on this thread:
// the real bottom of its stack plus the reserve.
uintptr_t thread_stack_limit()
{
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    bool known = false;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        known = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size > 0;
        pthread_attr_destroy(&attr);
    }
    if (!known)
        return reinterpret_cast<uintptr_t>(systhread_getstackbase());   // the kernel's estimate
    uintptr_t high = reinterpret_cast<uintptr_t>(addr) + size;
    if (is_initial_thread()) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur == RLIM_INFINITY) {
            size = size > kStackGuardGap ? size - kStackGuardGap : size;
            if (size > kUnlimitedMainStack)
                size = kUnlimitedMainStack;
        }
    }
    return high - size + kiv::stack_reserve(size, OUTLET_STACK_RESERVE);
}

// ------------------------------------------------------------ the outlet class

void *outlet_list_method(outlet *x, symbol *s, long ac, atom *av)
{
    return outlet_list(x, s, static_cast<short>(ac), av);
}

void *outlet_anything_method(outlet *x, symbol *s, long ac, atom *av)
{
    return outlet_anything(x, s, static_cast<short>(ac), av);
}

void outlet_setup()
{
    c_new(gensym("outlet"), as_method(outlet_free), sizeof(outlet), 1, 1);
    addbang(as_method(outlet_bang));
    addint(as_method(outlet_int));
    addfloat(as_method(outlet_float));
    addmess(as_method(outlet_list_method), "list", A_GIMME, 0);
    addmess(as_method(outlet_anything_method), "anything", A_GIMME, 0);
}

// Forgets both send caches: the typed outlet's receiver and method, and
// the methods an untyped send found. Every change of the connections, and
// of the type a lend gives an outlet, calls it.
void clear_cache(outlet *x)
{
    __atomic_store_n(&x->cache[1], nullptr, __ATOMIC_RELAXED);
    __atomic_store_n(&x->cache[0], nullptr, __ATOMIC_RELAXED);
    for (void *&m : x->untyped_cache)
        __atomic_store_n(&m, nullptr, __ATOMIC_RELAXED);
}

outlet *outlet_make(object *owner, symbol *type)
{
    kivclass *c = class_of(owner);
    if (!c || c->tiny)
        return nullptr;   // tiny objects have no outlet list
    auto *x = reinterpret_cast<outlet *>(obj_new(&s_outlet_class, outlet_setup));
    if (!x)
        return nullptr;
    s_outlet_messages.store(s_outlet_class, std::memory_order_release);
    x->connections = nullptr;
    x->owner = owner;
    x->type = type;
    x->sourceinlet = nullptr;
    x->next = nullptr;
    clear_cache(x);
    x->untyped_generation = 0;
    x->xpos = 0;
    return x;
}

kiv_critical owner_region(outlet *x)
{
    return scheduler_get_timer_critical(scheduler_fromobject(x->owner));
}

// ------------------------------------------------------------ large fan-outs

// An outlet corded to thousands of inlets (one "t b" to a whole patcher)
// keeps an index beside its list: the receivers' nodes by receiver and the
// nodes in list order, packed. Walking the list itself, a cache miss a
// node, for every connection made or removed, made such a patcher take
// minutes to load and to close. Outlets below kIndexFrom connections keep
// none.
constexpr size_t kIndexFrom = 64;

struct FanIndex {
    std::unordered_map<object *, dll *> nodes;
    // The list from its last node to its first: a connection made goes in
    // front of the list, here at the end.
    std::vector<dll *> reversed;
};

// Indexes of all outlets; s_indexed counts them, so that the common case
// takes no lock.
std::mutex s_fan_lock;
std::unordered_map<outlet *, FanIndex> s_fans;
std::atomic<long> s_indexed{0};

// Call with s_fan_lock held.
FanIndex *fan_of(outlet *x)
{
    auto found = s_fans.find(x);
    return found == s_fans.end() ? nullptr : &found->second;
}

// Runs fn on the outlet's index, made first when the list is long enough;
// false (fn not run) for an outlet without one.
template <class Fn>
bool with_fan(outlet *x, bool make, Fn &&fn)
{
    if (!make && s_indexed.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> hold(s_fan_lock);
    FanIndex *f = fan_of(x);
    if (!f && make) {
        size_t count = 0;
        for (dll *n = x->connections; n && count < kIndexFrom; n = n->next)
            count++;
        if (count < kIndexFrom)
            return false;
        f = &s_fans[x];
        s_indexed.fetch_add(1, std::memory_order_acq_rel);
        for (dll *n = x->connections; n; n = n->next) {
            f->nodes.emplace(n->target, n);
            f->reversed.push_back(n);
        }
        std::reverse(f->reversed.begin(), f->reversed.end());
    }
    if (!f)
        return false;
    fn(*f);
    return true;
}

void fan_forget(outlet *x)
{
    if (s_indexed.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard<std::mutex> hold(s_fan_lock);
    if (s_fans.erase(x))
        s_indexed.fetch_sub(1, std::memory_order_acq_rel);
}

dll *find_connection(outlet *x, object *receiver)
{
    dll *indexed = nullptr;
    if (with_fan(x, false, [&](FanIndex &f) {
            auto found = f.nodes.find(receiver);
            indexed = found == f.nodes.end() ? nullptr : found->second;
        }))
        return indexed;
    for (dll *n = x->connections; n; n = n->next) {
        if (n->target == receiver)
            return n;
    }
    return nullptr;
}

bool answers(object *x, symbol *s)
{
    return getfn_shared(x, s) != nullptr;
}

// outlet_add's checks; 0 accepts.
long check_connection(outlet *x, object *receiver, bool complain)
{
    if (!receiver)
        return 1;
    if (find_connection(x, receiver)) {
        if (complain)
            object_warn(receiver, "outlet_add: already in table");
        return 1;
    }
    symbol *type = x->type;
    if (!type)
        return 0;
    static symbol *const checkin = gensym("checkin");
    method check = egetfn(receiver, checkin);
    if (check != as_method(nullfn)) {
        if (!fn_cast<long (*)(object *, symbol *)>(check)(receiver, type))
            return 0;
        if (complain) {
            object *named = is_inlet(receiver) ? reinterpret_cast<inlet *>(receiver)->owner : receiver;
            object_error(x->owner, "can't connect (%s) to (%s)", object_classname(x->owner)->name,
                         object_classname(named)->name);
            post("(doesn't match \"%s\")", type->name);
        }
        return 1;
    }
    if (answers(receiver, type) || answers(receiver, ps_anything))
        return 0;
    bool numeric = type == ps_list || type == ps_float || type == ps_int;
    if (numeric && (answers(receiver, ps_int) || answers(receiver, ps_float)))
        return 0;
    return 1;
}

// Links the nodes in the given order as the outlet's connections.
void relink(outlet *x, const std::vector<dll *> &order)
{
    dll *prev = nullptr;
    for (dll *n : order) {
        n->prev = prev;
        if (prev)
            prev->next = n;
        prev = n;
    }
    if (prev)
        prev->next = nullptr;
    x->connections = order.empty() ? nullptr : order.front();
    clear_cache(x);
    with_fan(x, false, [&](FanIndex &f) { f.reversed.assign(order.rbegin(), order.rend()); });
}

void unlink_node(dll *&head, dll *n)
{
    if (head == n)
        head = n->next;
    freeobject(n);   // dll_free links the neighbours
}

// ------------------------------------------------------------ top-level patchers

char *disabled_flag(object *top)
{
    return top ? g_kiv_hooks.jpatcher_outletsdisabled(top) : nullptr;
}

bool outlets_disabled(object *owner)
{
    char *flag = disabled_flag(object_top_patcher_with_fallback(owner));
    return flag && *flag;
}

// The error listener: told when the user clears the overflow banner.
struct error_listener {
    object ob;
    object *patcher;
    object *owner;
    void *qelem;
    weakref *alive;   // the patcher, which may be freed before its banner is cleared
};

kivclass *s_listener_class = nullptr;
std::once_flag s_listener_once;

// The listeners whose banner is not cleared yet: a patcher without a view
// shows none to clear, and shutdown frees what is left.
std::mutex s_listeners_lock;
std::vector<error_listener *> s_listeners;

void error_listener_free(error_listener *x)
{
    {
        std::lock_guard<std::mutex> hold(s_listeners_lock);
        std::erase(s_listeners, x);
    }
    if (object *patcher = weakref_get(x->alive)) {
        if (char *flag = disabled_flag(patcher))
            *flag = 0;
    }
    weakref_free(x->alive);
    x->alive = nullptr;
    overflow_count().fetch_sub(1);
    qelem_free(static_cast<kiv_qelem *>(x->qelem));
    x->qelem = nullptr;
}

void error_listener_dismissed(error_listener *x, void *)
{
    freeobject(x);
}

void error_listener_show(error_listener *x)
{
    g_kiv_hooks.jpatcher_error_obtrusive_owner(x->patcher, x->owner, OUTLET_OVERFLOW_TEXT,
                                               reinterpret_cast<object *>(x), nullptr, nullptr,
                                               nullptr, 0);
}

// Has the banner shown on the main thread: the overflow is usually found
// deep in a send on any thread, where no window may be touched.
void error_listener_schedule(error_listener *x)
{
    x->qelem = qelem_new(x, as_method(error_listener_show));
    if (x->qelem)
        qelem_set(static_cast<kiv_qelem *>(x->qelem));
    else
        error_listener_show(x);
}

void error_listener_new(object *patcher, object *owner)
{
    std::call_once(s_listener_once, [] {
        kivclass *c = class_new("outlet_error_listener", nullptr, as_method(error_listener_free),
                                sizeof(error_listener), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(error_listener_dismissed), "errordismissed", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_listener_class = c;
    });
    auto *x = s_listener_class ? reinterpret_cast<error_listener *>(object_alloc(s_listener_class))
                               : nullptr;
    if (!x) {
        // Nothing could clear the banner: the outlets are not disabled.
        if (char *flag = disabled_flag(patcher))
            *flag = 0;
        overflow_count().fetch_sub(1);
        return;
    }
    x->patcher = patcher;
    x->owner = owner;
    x->qelem = nullptr;
    x->alive = weakref_new(patcher);
    {
        std::lock_guard<std::mutex> hold(s_listeners_lock);
        s_listeners.push_back(x);
    }
    error_listener_schedule(x);
}

// ------------------------------------------------------------ the send frame

enum class Kind { bang, integer, real, list, anything, exact, subst };

// The thread's chain of sends overflowed, or the owner's top-level patcher
// has its outlets disabled: the message is dropped without a word.
KIV_COLD bool send_blocked(const SendRecord &r, object *owner)
{
    return r.overflow || outlets_disabled(owner);
}

KIV_COLD void overflow_end(SendRecord &r)
{
    object_patcher_disableoutlets(r.overflow_owner);
    r.overflow = 0;
    overflow_count().fetch_sub(1);
}

bool tracing_active()
{
    return g_kiv_trace && (systhread_ismainthread() || !scheduler_any_threads_possible());
}

// Tracing: the send pushes itself on the message-debug stack, or is dropped
// while the debugger is paused or aborting (false; the depth is already
// given back then). *stack is left null when tracing is not active.
template <Kind K>
KIV_COLD bool trace_begin(SendRecord &r, outlet *x, symbol *s, short ac, atom *av, atom_long iv,
                          double fv, object **stack)
{
    if (!tracing_active())
        return true;
    object *st = msg_stack_current();
    if (g_msg_debug_intraceloop || (g_msg_debug_wantabort & 1)) {
        if (--g_kiv_send.depth == 0 && r.overflow)
            overflow_end(r);
        if (!(g_msg_debug_wantabort & 1))
            return false;
        if (g_kiv_send.depth == 0)
            g_msg_debug_wantabort &= ~1L;
        object *top = msg_stack_getstacktop(st);
        if (top && msg_stack_node_getsrc(top) == x->owner)
            message_debug_pop_outlet(st, x);
        return false;
    }
    atom one;
    if constexpr (K == Kind::bang) {
        message_debug_push_outlet(st, x, ps_bang, 0, nullptr);
    } else if constexpr (K == Kind::integer) {
        one.type = A_LONG;
        one.value.integer = iv;
        message_debug_push_outlet(st, x, ps_int, 1, &one);
    } else if constexpr (K == Kind::real) {
        one.type = A_FLOAT;
        one.value.real = fv;
        message_debug_push_outlet(st, x, ps_float, 1, &one);
    } else {
        message_debug_push_outlet(st, x, K == Kind::list ? ps_list : s, ac, av);
    }
    *stack = st;
    return true;
}

// The frame is at or below the limit (or the limit is not read yet): true
// when the send must stop.
KIV_COLD bool stack_exhausted(SendRecord &r, object *owner, uintptr_t frame, object *stack)
{
    if (g_kiv_send.limit == kLimitUnknown) {
        g_kiv_send.limit = thread_stack_limit();
        if (frame > g_kiv_send.limit)
            return false;
    }
    if (stack) {
        while (msg_stack_objectcount() > 0)
            msg_stack_pop(stack);
    }
    r.overflow_owner = owner;
    g_kiv_overflow_owner = owner;
    r.overflow = 1;
    overflow_count().fetch_add(1);
    return true;
}

template <Kind K>
KIV_COLD void notify_monitor(dll *n, symbol *s, short ac, atom *av, atom_long iv, double fv)
{
    atom one;
    if constexpr (K == Kind::bang) {
        one.type = A_SYM;
        one.value.sym = ps_bang;
        dll_notify(n, ps_monitor, ps_bang, 1, &one);
    } else if constexpr (K == Kind::integer) {
        one.type = A_LONG;
        one.value.integer = iv;
        dll_notify(n, ps_monitor, ps_int, 1, &one);
    } else if constexpr (K == Kind::real) {
        one.type = A_FLOAT;
        one.value.real = fv;
        dll_notify(n, ps_monitor, ps_float, 1, &one);
    } else if constexpr (K == Kind::list) {
        dll_notify(n, ps_monitor, ps_list, ac, av);
    } else {
        dll_notify(n, ps_monitor, s, ac, av);
    }
}

// An untyped outlet's "bang", "int" or "float": the receiver's entry of
// exactly that name, else nomess.
KIV_ALWAYS_INLINE method exact_method(object *receiver, symbol *s)
{
    messlist *m = object_mess(receiver, s);
    return m && m->name == s ? m->fn : nullptr;
}

// The innermost lend of x as a receiver's outlet, or null.
Lend *lend_of(outlet *x)
{
    for (Lend *l = t_send.lends; l; l = l->up) {
        if (l->r == x)
            return l;
    }
    return nullptr;
}

// Every lent outlet runs on its innermost substitute's list as it stands
// now: a change to a substitute's list may have freed the node the lent
// outlet started from.
void follow_lends()
{
    for (Lend *l = t_send.lends; l; l = l->up) {
        if (!l->r || lend_of(l->r) != l)
            continue;
        l->r->connections = l->sub ? l->sub->connections : nullptr;
        clear_cache(l->r);
    }
}

// Runs a change of x's connections. While x is lent, the change is to its
// own connections (kept by its outermost lend), not to the substitute's it
// runs on; afterwards every lent outlet follows its substitute's list.
template <class F>
auto change_connections(outlet *x, F &&change)
{
    if (!t_send.lends)
        return change();
    Lend *outermost = nullptr;
    for (Lend *l = t_send.lends; l; l = l->up) {
        if (l->r == x)
            outermost = l;
    }
    symbol *lent_type = outermost ? x->type : nullptr;
    if (outermost) {
        x->connections = outermost->own;
        x->type = outermost->own_type;
    }
    auto result = change();
    if (outermost) {
        outermost->own = x->connections;
        x->type = lent_type;
    }
    follow_lends();
    return result;
}

// An outlet being freed leaves every lend and grab send it takes part in:
// a lent outlet gets its own list back to be freed, and neither it nor a
// freed substitute is touched again when the lend ends.
void leave_lends(outlet *x)
{
    Lend *outermost = nullptr;
    for (Lend *l = t_send.lends; l; l = l->up) {
        if (l->r == x) {
            outermost = l;
            l->r = nullptr;
        }
    }
    if (outermost) {
        x->connections = outermost->own;
        x->type = outermost->own_type;
    }
}

void leave_substitutes(outlet *x)
{
    bool lent = false;
    for (Lend *l = t_send.lends; l; l = l->up) {
        if (l->sub == x) {
            l->sub = nullptr;
            lent = true;
        }
    }
    if (lent)
        follow_lends();
    for (Subs *s = t_send.subs; s; s = s->up) {
        if (s->first == x)
            s->first = nullptr;
    }
}

// Whether the first substitute of a grab send under way was freed.
bool substitutes_gone(outlet *firstsub)
{
    if (!firstsub)
        return false;
    for (Subs *s = t_send.subs; s; s = s->up) {
        if (s->was == firstsub)
            return !s->first;
    }
    return false;
}

// A grab send under way for its whole scope.
class SubsScope {
public:
    explicit SubsScope(outlet *firstsub) : s_{firstsub, firstsub, t_send.subs} { t_send.subs = &s_; }
    ~SubsScope() { t_send.subs = s_.up; }
    SubsScope(const SubsScope &) = delete;
    SubsScope &operator=(const SubsScope &) = delete;
    bool gone() const { return !s_.first; }

private:
    Subs s_;
};

// The grab: the receiver's outlets borrow the substitutes' connections
// while it handles the message.
void substmess(object *receiver, outlet *x, outlet *firstsub, symbol *s, short ac, atom *av)
{
    if (substitutes_gone(firstsub))
        return;
    Lend lends[OUTLET_SUBST_MAX];
    int count = 0;
    kivclass *c = class_of(receiver);
    outlet *r = c && !c->tiny ? receiver->outlets : nullptr;
    Lend *const outer = t_send.lends;
    for (outlet *sub = firstsub; r && sub && sub != x && count < OUTLET_SUBST_MAX;
         r = r->next, sub = sub->next) {
        lends[count] = {r, sub, r->connections, r->type, sub->type,
                        count ? &lends[count - 1] : outer};
        t_send.lends = &lends[count++];
        r->connections = sub->connections;
        r->type = sub->type;
        clear_cache(r);
    }
    typedmess(receiver, s, ac, av);
    t_send.lends = outer;
    // The cache is not put back: the connections it names may have gone
    // meanwhile. The next send fills it again.
    while (count > 0) {
        const Lend &l = lends[--count];
        if (!l.r)
            continue;
        if (Lend *e = lend_of(l.r)) {
            l.r->connections = e->sub ? e->sub->connections : nullptr;
            l.r->type = e->lent_type;
        } else {
            l.r->connections = l.own;
            l.r->type = l.own_type;
        }
        clear_cache(l.r);
    }
}

// Whether a bang, int or float outlet calls the methods it cached.
template <Kind K>
KIV_ALWAYS_INLINE bool is_typed(const outlet *x)
{
    if constexpr (K == Kind::bang)
        return x->type == ps_bang;
    else if constexpr (K == Kind::integer)
        return x->type == ps_int;
    else if constexpr (K == Kind::real)
        return x->type == ps_float;
    else
        return false;
}

// The outlet's two cached values: for a typed outlet with exactly one
// connection, its receiver and the method the connection cached; null
// otherwise. Every change of the connections clears them, and the next
// send through the one connection left fills them again. Two threads
// sending through one outlet both fill them, with the same values: the
// method is stored last and read first, so that whoever sees it also sees
// its receiver.
KIV_ALWAYS_INLINE void fill_cache(outlet *x, dll *only)
{
    __atomic_store_n(&x->cache[0], static_cast<void *>(only->target), __ATOMIC_RELAXED);
    __atomic_store_n(&x->cache[1], reinterpret_cast<void *>(only->fn), __ATOMIC_RELEASE);
}

KIV_ALWAYS_INLINE void *cached_method(outlet *x)
{
    return __atomic_load_n(&x->cache[1], __ATOMIC_ACQUIRE);
}

// An untyped outlet (or one typed for another message) with one
// connection keeps, per message, the method its receiver answers a bang,
// int or float with, as a typed outlet keeps its connection's: found at
// the first send, cleared with the typed cache, and found again once any
// method table changed (a method added to the receiver's class after the
// connection, say). Receivers with no method of exactly that name keep
// nothing and are sent to as before.
template <Kind K>
constexpr int untyped_slot()
{
    if constexpr (K == Kind::bang)
        return 0;
    else if constexpr (K == Kind::integer)
        return 1;
    else
        return 2;
}

template <Kind K>
KIV_ALWAYS_INLINE void *untyped_cached_method(outlet *x)
{
    if (__atomic_load_n(&x->untyped_generation, __ATOMIC_ACQUIRE) !=
        __atomic_load_n(&g_kiv_method_tables_changed, __ATOMIC_RELAXED))
        return nullptr;
    return __atomic_load_n(&x->untyped_cache[untyped_slot<K>()], __ATOMIC_ACQUIRE);
}

// The method is stored after its receiver and after the generation it was
// found under, so that whoever sees it sees both.
template <Kind K>
void fill_untyped(outlet *x, dll *only, symbol *s)
{
    const uint32_t generation = __atomic_load_n(&g_kiv_method_tables_changed, __ATOMIC_ACQUIRE);
    method m = exact_method(only->target, s);
    if (!m)
        return;
    __atomic_store_n(&x->cache[0], static_cast<void *>(only->target), __ATOMIC_RELAXED);
    if (__atomic_load_n(&x->untyped_generation, __ATOMIC_RELAXED) != generation) {
        for (void *&found : x->untyped_cache)
            __atomic_store_n(&found, nullptr, __ATOMIC_RELAXED);
        __atomic_store_n(&x->untyped_generation, generation, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&x->untyped_cache[untyped_slot<K>()], reinterpret_cast<void *>(m),
                     __ATOMIC_RELEASE);
}

template <Kind K>
KIV_ALWAYS_INLINE void call_cached(outlet *x, void *fn, atom_long iv, double fv)
{
    auto *receiver = static_cast<object *>(__atomic_load_n(&x->cache[0], __ATOMIC_RELAXED));
    auto m = reinterpret_cast<method>(fn);
    if constexpr (K == Kind::bang)
        fn_cast<bang_fn>(m)(receiver);
    else if constexpr (K == Kind::integer)
        fn_cast<int_fn>(m)(receiver, iv);
    else
        fn_cast<float_fn>(m)(receiver, fv);
}

template <Kind K>
KIV_ALWAYS_INLINE void deliver(bool typed, dll *n, outlet *x, symbol *s, short ac, atom *av,
                               atom_long iv, double fv, outlet *firstsub)
{
    object *receiver = n->target;
    if constexpr (K == Kind::bang) {
        method m = typed ? n->fn : exact_method(receiver, ps_bang);
        if (m)
            fn_cast<bang_fn>(m)(receiver);
        else
            nomess(receiver, ps_bang);
    } else if constexpr (K == Kind::integer) {
        method m = typed ? n->fn : exact_method(receiver, ps_int);
        if (m)
            fn_cast<int_fn>(m)(receiver, iv);
        else
            nomess(receiver, ps_int);
    } else if constexpr (K == Kind::real) {
        method m = typed ? n->fn : exact_method(receiver, ps_float);
        if (m)
            fn_cast<float_fn>(m)(receiver, fv);
        else
            nomess(receiver, ps_float);
    } else if constexpr (K == Kind::list) {
        stdlist(receiver, ps_list, ac, av);
    } else if constexpr (K == Kind::anything || K == Kind::exact) {
        if (messlist *m = typedmess_lookup(receiver, s, K == Kind::exact))
            typedmess_fun(receiver, m, s, ac, av);
    } else {
        object *r = is_inlet(receiver) ? reinterpret_cast<inlet *>(receiver)->owner : receiver;
        if (!object_header_alive(r))
            error("grab: can only connect to leftmost inlet");
        else
            substmess(r, x, firstsub, s, ac, av);
    }
}

// The whole frame of a send: the overflow tests, the depth count, the
// debugger, the stack check, monitors, then each connection in order.
template <Kind K>
__attribute__((noinline)) void *send_full(outlet *x, symbol *s, short ac, atom *av, atom_long iv,
                                          double fv, outlet *firstsub)
{
    SendRecord &r = t_send;
    if (overflow_count().load(std::memory_order_relaxed) != 0) {
        if (send_blocked(r, x->owner))
            return nullptr;
    }
    g_kiv_send.depth++;
    object *stack = nullptr;
    if (g_kiv_trace) {
        if (!trace_begin<K>(r, x, s, ac, av, iv, fv, &stack))
            return nullptr;
    }
    void *result = nullptr;
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (frame <= g_kiv_send.limit && stack_exhausted(r, x->owner, frame, stack)) {
        result = nullptr;
    } else {
        bool typed = is_typed<K>(x);
        Walk w{x->connections, x, r.walks};
        r.walks = &w;
        while (dll *n = w.next) {
            w.next = n->next;
            if constexpr (K != Kind::subst) {
                if (n->flags & DLL_FLAG_MONITOR)
                    notify_monitor<K>(n, s, ac, av, iv, fv);
            }
            if (stack) {
                message_debug_outlet_target(stack, x, n);
                if (g_msg_debug_wantabort & 1)
                    break;
            }
            deliver<K>(typed, n, x, s, ac, av, iv, fv, firstsub);
            if (overflow_count().load(std::memory_order_relaxed) != 0) {
                if (!w.x || send_blocked(r, w.x->owner))
                    break;
            }
        }
        r.walks = w.up;
        if (stack)
            message_debug_pop_outlet(stack, x);
        result = reinterpret_cast<void *>(1);
    }
    if (--g_kiv_send.depth == 0 && r.overflow)
        overflow_end(r);
    return result;
}

// The stack pointer of the calling frame, for the stack check: reading it
// costs the send no frame pointer of its own.
KIV_ALWAYS_INLINE uintptr_t stack_here()
{
#if defined(__x86_64__)
    register uintptr_t sp asm("rsp");
    return sp;
#elif defined(__aarch64__)
    register uintptr_t sp asm("sp");
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// The usual send through the outlet's connection list, outside the
// cached case below (see send).
template <Kind K>
__attribute__((noinline)) void *send_list(outlet *x, symbol *s, short ac, atom *av, atom_long iv,
                                          double fv, outlet *firstsub)
{
    // Nothing to call: nothing to count or guard either.
    dll *first = x->connections;
    if (!first)
        return reinterpret_cast<void *>(1);
    SendRecord &r = t_send;
    if (stack_here() <= g_kiv_send.limit) [[unlikely]]
        return send_full<K>(x, s, ac, av, iv, fv, firstsub);
    g_kiv_send.depth++;
    bool typed = is_typed<K>(x);
    if (!first->next) {
        // One connection (the usual cord): nothing is called after it, so
        // nothing needs to follow the list while it is called.
        if (typed) {
            fill_cache(x, first);
        } else if constexpr (K == Kind::bang) {
            fill_untyped<K>(x, first, ps_bang);
        } else if constexpr (K == Kind::integer) {
            fill_untyped<K>(x, first, ps_int);
        } else if constexpr (K == Kind::real) {
            fill_untyped<K>(x, first, ps_float);
        }
        deliver<K>(typed, first, x, s, ac, av, iv, fv, firstsub);
    } else {
        Walk w{first, x, r.walks};
        r.walks = &w;
        while (dll *n = w.next) {
            w.next = n->next;
            deliver<K>(typed, n, x, s, ac, av, iv, fv, firstsub);
            // A deeper send that overflowed stops this one too.
            if (overflow_count().load(std::memory_order_relaxed) != 0) [[unlikely]] {
                if (!w.x || send_blocked(r, w.x->owner))
                    break;
            }
        }
        r.walks = w.up;
    }
    if (--g_kiv_send.depth == 0 && r.overflow) [[unlikely]]
        overflow_end(r);
    return reinterpret_cast<void *>(1);
}

// Every send. While nothing has overflowed, no connection is monitored,
// the debugger is off and the stack is far from its end (the usual case),
// the send only counts its depth and calls each connection (an outlet
// without connections does not even that); anything else takes the whole
// frame above. An outlet with one connection calls the receiver and method
// it keeps in its own record (typed, or found by an untyped send): that hop reads no connection node and, being
// all the send does, keeps its frame small (a send chain nests a frame of
// it for every hop).
template <Kind K>
KIV_ALWAYS_INLINE void *send(void *vx, symbol *s, short ac, atom *av, atom_long iv, double fv,
                             outlet *firstsub)
{
    auto *x = static_cast<outlet *>(vx);
    if (!x)
        return nullptr;
    if ((overflow_count().load(std::memory_order_relaxed) |
         std::atomic_ref<int32_t>(g_kiv_dll_monitored).load(std::memory_order_relaxed) |
         g_kiv_trace) != 0) [[unlikely]]
        return send_full<K>(x, s, ac, av, iv, fv, firstsub);
    if constexpr (K == Kind::bang || K == Kind::integer || K == Kind::real) {
        if (void *fn = is_typed<K>(x) ? cached_method(x) : untyped_cached_method<K>(x)) {
            SendRecord &r = t_send;
            if (stack_here() <= g_kiv_send.limit) [[unlikely]]
                return send_full<K>(x, s, ac, av, iv, fv, firstsub);
            g_kiv_send.depth++;
            call_cached<K>(x, fn, iv, fv);
            if (--g_kiv_send.depth == 0 && r.overflow) [[unlikely]]
                overflow_end(r);
            return reinterpret_cast<void *>(1);
        }
    }
    return send_list<K>(x, s, ac, av, iv, fv, firstsub);
}

// A node about to be unlinked from an outlet's list: this thread's sends
// that would call it next call the one after it instead.
void forget_node(dll *n)
{
    for (Walk *w = t_send.walks; w; w = w->up) {
        if (w->next == n)
            w->next = n->next;
    }
}

// Nesting of patcher inlets deeper than this is taken as a cycle.
constexpr int kNotifyDepthMax = 256;

void notify_userconnect(object *owner, outlet *o)
{
    static symbol *const userconnect = gensym("userconnect");
    if (!object_header_alive(owner))
        return;
    if (method m = zgetfn(owner, userconnect))
        fn_cast<void *(*)(object *, outlet *)>(m)(owner, o);
}

void notify_feeders(inlet *in, int depth)
{
    if (!in || depth > kNotifyDepthMax)
        return;
    for (dll *f = in->feeding; f; f = f->next) {
        auto *o = reinterpret_cast<outlet *>(f->fn);
        if (o->sourceinlet)
            notify_feeders(o->sourceinlet, depth + 1);
        else
            notify_userconnect(o->owner, o);
    }
}

} // namespace

namespace kiv {

bool is_outlet(const void *x)
{
    messlist *m = s_outlet_messages.load(std::memory_order_acquire);
    return x && m && static_cast<const object *>(x)->messlist == m + 1;
}

void *outlet_lend(object *sender, object *receiver, outlet *firstsub, outlet *stop, symbol *s,
                  short ac, atom *av)
{
    // The frame of send_full without the debugger and monitors, which need
    // a connection to show: a lender wired into itself calls its own
    // methods without any outlet send between, so this frame is the only
    // place its loop can be stopped.
    SendRecord &r = t_send;
    if (overflow_count().load(std::memory_order_relaxed) != 0) {
        if (send_blocked(r, sender))
            return nullptr;
    }
    g_kiv_send.depth++;
    void *result = nullptr;
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (frame > g_kiv_send.limit || !stack_exhausted(r, sender, frame, nullptr)) {
        SubsScope subs(firstsub);
        substmess(receiver, stop, firstsub, s, ac, av);
        result = reinterpret_cast<void *>(1);
    }
    if (--g_kiv_send.depth == 0 && r.overflow)
        overflow_end(r);
    return result;
}

void outlet_walk(outlet *x, void (*fn)(object *target, void *ctx), void *ctx)
{
    if (!x || !fn)
        return;
    Walk w{x->connections, x, t_send.walks};
    t_send.walks = &w;
    while (dll *n = w.next) {
        w.next = n->next;
        fn(n->target, ctx);
        if (!w.x)
            break;
    }
    t_send.walks = w.up;
}

} // namespace kiv

extern "C" {

// ------------------------------------------------------------ making

outlet *c_outlet_new(object *owner, symbol *type)
{
    outlet *x = outlet_make(owner, type);
    if (!x)
        return nullptr;
    x->next = owner->outlets;
    owner->outlets = x;
    return x;
}

outlet *outlet_append(object *owner, void *, symbol *type)
{
    outlet *x = outlet_make(owner, type);
    if (!x)
        return nullptr;
    outlet **link = &owner->outlets;
    while (*link)
        link = &(*link)->next;
    *link = x;
    return x;
}

outlet *outlet_insert_after(object *owner, void *, symbol *type, outlet *after)
{
    if (!after)
        return c_outlet_new(owner, type);
    outlet *x = outlet_make(owner, type);
    if (!x)
        return nullptr;
    x->next = after->next;
    after->next = x;
    return x;
}

long outlet_count(object *x)
{
    kivclass *c = class_of(x);
    if (!c || c->tiny)
        return 0;
    long n = 0;
    for (outlet *o = x->outlets; o; o = o->next)
        n++;
    return n;
}

outlet *outlet_nth(object *x, long index)
{
    kivclass *c = class_of(x);
    if (!c || c->tiny || index < 0)
        return nullptr;
    outlet *o = x->outlets;
    for (long n = 0; o && n < index; n++)
        o = o->next;
    return o;
}

void outlet_delete(outlet *x)
{
    if (!x)
        return;
    if (object *owner = x->owner) {
        object *patcher = nullptr, *box = nullptr;
        object_obex_lookup(owner, gensym("#P"), &patcher);
        object_obex_lookup(owner, gensym("#B"), &box);
        if (patcher && box)
            object_method(patcher, gensym("freelinesconnectedto"), box, nullptr, x);
    }
    freeobject(x);
}

void outlet_free(outlet *x)
{
    leave_lends(x);
    while (dll *n = x->connections) {
        outlet_rm(x, n->target);
        if (x->connections == n) {
            forget_node(n);
            unlink_node(x->connections, n);
        }
    }
    fan_forget(x);
    for (Walk *w = t_send.walks; w; w = w->up) {
        if (w->x == x)
            w->x = nullptr;
    }
    leave_substitutes(x);
    object *owner = x->owner;
    if (!owner)
        return;
    for (outlet **link = &owner->outlets; *link; link = &(*link)->next) {
        if (*link == x) {
            *link = x->next;
            return;
        }
    }
    bug("outlet: %s: didn't find it", object_classname(owner)->name);
}

// ------------------------------------------------------------ connections

static long outlet_add_now(outlet *x, object *receiver)
{
    if (!is_outlet(x)) {
        bug("chainapply");
        return 1;
    }
    kiv_critical region = owner_region(x);
    critical_enter(region);
    long refused = check_connection(x, receiver, true);
    if (!refused) {
        dll *n = dll_new(x->connections);
        if (!n) {
            refused = 1;
        } else {
            n->target = receiver;
            n->fn = x->type ? egetfn(receiver, x->type) : nullptr;
            x->connections = n;
            clear_cache(x);
            if (!with_fan(x, false, [&](FanIndex &f) {
                    f.nodes.emplace(receiver, n);
                    f.reversed.push_back(n);
                }))
                with_fan(x, true, [](FanIndex &) {});
            if (is_inlet(receiver)) {
                auto *in = reinterpret_cast<inlet *>(receiver);
                if (dll *f = dll_new(in->feeding)) {
                    f->target = reinterpret_cast<object *>(n);
                    f->fn = reinterpret_cast<method>(x);
                    in->feeding = f;
                }
            }
        }
    }
    critical_exit(region);
    return refused;
}

static long outlet_rm_now(outlet *x, object *receiver)
{
    if (!is_outlet(x))
        return KIV_ERR_INVALID_PTR;
    kiv_critical region = owner_region(x);
    critical_enter(region);
    clear_cache(x);
    dll *n = find_connection(x, receiver);
    if (!n) {
        bug("outlet_rm: wasn't in table");
        return critical_exit(region);
    }
    if (is_inlet(receiver)) {
        auto *in = reinterpret_cast<inlet *>(receiver);
        dll *f = in->feeding;
        while (f && f->target != reinterpret_cast<object *>(n))
            f = f->next;
        if (f) {
            unlink_node(in->feeding, f);
        } else {
            bug("disconnect: not in inlet");
            inlet_print(in);
        }
    }
    with_fan(x, false, [&](FanIndex &f) {
        f.nodes.erase(receiver);
        std::erase(f.reversed, n);
    });
    forget_node(n);
    unlink_node(x->connections, n);
    return critical_exit(region);
}

long outlet_add(outlet *x, object *receiver)
{
    return change_connections(x, [&] { return outlet_add_now(x, receiver); });
}

long outlet_rm(outlet *x, object *receiver)
{
    return change_connections(x, [&] { return outlet_rm_now(x, receiver); });
}

long outlet_canadd(outlet *x, object *receiver)
{
    if (!is_outlet(x))
        return 0;
    kiv_critical region = owner_region(x);
    critical_enter(region);
    long refused = check_connection(x, receiver, false);
    critical_exit(region);
    return !refused;
}

static long outlet_sort_now(outlet *x, outlet_compare_fn cmp, void *ctx)
{
    if (!is_outlet(x) || !cmp)
        return KIV_ERR_INVALID_PTR;
    kiv_critical region = owner_region(x);
    critical_enter(region);
    std::vector<dll *> placed;
    for (dll *n = x->connections; n; n = n->next)
        placed.push_back(n);
    // A stable merge: the order insertion gives, in n log n comparisons
    // rather than n squared (an outlet may feed thousands of inlets).
    std::stable_sort(placed.begin(), placed.end(),
                     [cmp, ctx](dll *a, dll *b) { return cmp(ctx, b, a) > 0; });
    relink(x, placed);
    critical_exit(region);
    return 0;
}

long outlet_sort(outlet *x, outlet_compare_fn cmp, void *ctx)
{
    return change_connections(x, [&] { return outlet_sort_now(x, cmp, ctx); });
}

long outlet_connected(outlet *x, object *obj)
{
    if (!x)
        return 0;
    for (dll *n = x->connections; n; n = n->next) {
        if (n->target == obj)
            return 1;
        if (is_inlet(n->target) && reinterpret_cast<inlet *>(n->target)->owner == obj)
            return 1;
    }
    return 0;
}

object *outlet_get(outlet *x)
{
    return x && x->connections ? x->connections->target : nullptr;
}

long outlet_getorder(outlet *x, object *receiver)
{
    long i = 0;
    for (dll *n = x ? x->connections : nullptr; n; n = n->next, i++) {
        if (n->target == receiver)
            return i;
    }
    return -1;
}

long outlet_hasmultipleconnections(outlet *x)
{
    return x && x->connections && x->connections->next;
}

void outlet_notify(outlet *x)
{
    if (!x)
        return;
    if (x->sourceinlet)
        notify_feeders(x->sourceinlet, 0);
    else
        notify_userconnect(x->owner, x);
}

void *outlet_addmonitor(outlet *x, object *monitor, object *receiver, symbol *key, long flags)
{
    dll *n = x ? find_connection(x, receiver) : nullptr;
    if (!n)
        return monitor;
    return reinterpret_cast<void *>(static_cast<intptr_t>(dll_addentry(n, flags, key, monitor)));
}

kiv_err outlet_removemonitor(outlet *x, object *receiver, symbol *key, long flags)
{
    dll *n = x ? find_connection(x, receiver) : nullptr;
    return n ? dll_removeentry(n, flags, key) : static_cast<kiv_err>(KIV_ERR_NONE);
}

// ------------------------------------------------------------ sends

void *outlet_bang(void *x)
{
    return send<Kind::bang>(x, nullptr, 0, nullptr, 0, 0.0, nullptr);
}

void *outlet_int(void *x, atom_long value)
{
    return send<Kind::integer>(x, nullptr, 0, nullptr, value, 0.0, nullptr);
}

void *outlet_float(void *x, double value)
{
    return send<Kind::real>(x, nullptr, 0, nullptr, 0, value, nullptr);
}

void *outlet_list(void *x, symbol *s, short ac, atom *av)
{
    return send<Kind::list>(x, s, ac, av, 0, 0.0, nullptr);
}

void *outlet_anything(void *x, symbol *s, short ac, atom *av)
{
    return send<Kind::anything>(x, s, ac, av, 0, 0.0, nullptr);
}

void *outlet_anything_exact(void *x, symbol *s, short ac, atom *av)
{
    return send<Kind::exact>(x, s, ac, av, 0, 0.0, nullptr);
}

void *outlet_substmess(void *x, void *firstsub, symbol *s, short ac, atom *av)
{
    SubsScope subs(static_cast<outlet *>(firstsub));
    return send<Kind::subst>(x, s, ac, av, 0, 0.0, static_cast<outlet *>(firstsub));
}

void *outlet_fanmess(void *vx, void *firstsub, symbol *s, short ac, atom *av)
{
    auto *x = static_cast<outlet *>(vx);
    if (!x)
        return nullptr;
    SubsScope subs(static_cast<outlet *>(firstsub));
    Walk w{x->connections, x, t_send.walks};
    t_send.walks = &w;
    while (dll *n = w.next) {
        w.next = n->next;
        // Only outlets lend connections; anything else connected here is
        // not a receive object's outlet and is passed over.
        if (is_outlet(n->target))
            outlet_substmess(n->target, firstsub, s, ac, av);
        if (subs.gone())
            break;
    }
    t_send.walks = w.up;
    return reinterpret_cast<void *>(1);
}

void outlet_msg(void *vx, symbol *classname, symbol *s, void *a1, void *a2)
{
    auto *x = static_cast<outlet *>(vx);
    if (!x)
        return;
    Walk w{x->connections, x, t_send.walks};
    t_send.walks = &w;
    while (dll *n = w.next) {
        w.next = n->next;
        if (!is_inlet(n->target))
            continue;
        object *owner = reinterpret_cast<inlet *>(n->target)->owner;
        if (owner && object_classname_compare(owner, classname))
            object_method(owner, s, a1, a2);
    }
    t_send.walks = w.up;
}

void outlet_thread_destroy(void)
{
    g_kiv_send = kFreshCount;
    t_send = kFreshRecord;
}

// ------------------------------------------------------------ receivers' methods

void stdlist(object *x, symbol *s, short ac, atom *av)
{
    if (ac <= 0)
        return;
    kivclass *c = class_of(x);
    if (!c)
        return;
    if (c->tiny) {
        fn_cast<gimme_fn>(getfn(x, ps_list))(x, s, ac, av);
        return;
    }
    if (messlist *m = object_mess(x, ps_list); m && m->name == ps_list) {
        // A "list" method declared with typed arguments is called with them.
        if (m->codes[0] == A_GIMME)
            fn_cast<gimme_fn>(m->fn)(x, s, ac, av);
        else
            typedmess_fun(x, m, s, ac, av);
        return;
    }
    inlet *in = x->inlets;
    if (in && !is_inlet(in))
        in = nullptr;   // the store placeholder: no inlet records
    for (short i = 1; i < ac && in; i++, in = in->next) {
        if (av[i].type == A_FLOAT)
            inlet_float(in, av[i].value.real);
        else if (av[i].type == A_LONG)
            inlet_int(in, av[i].value.integer);
    }
    if (av[0].type == A_FLOAT)
        fn_cast<float_fn>(getfn(x, ps_float))(x, av[0].value.real);
    else if (av[0].type == A_LONG)
        fn_cast<int_fn>(getfn(x, ps_int))(x, av[0].value.integer);
}

void stdfloat(object *x, double value)
{
    fn_cast<int_fn>(egetfn(x, ps_int))(x, atom_float_tolong(value));
}

void nomess(object *x, symbol *s)
{
    if (!object_header_alive(x)) {
        error("bad receiver");
        return;
    }
    if (!s) {
        error("bad message");
        return;
    }
    object_error(x, "doesn't understand \"%s\"", s->name);
}

// ------------------------------------------------------------ top-level patchers

object *object_top_patcher(object *x)
{
    if (!object_header_alive(x))
        return nullptr;
    object *patcher = nullptr;
    object_obex_lookup(x, gensym("#P"), &patcher);
    if (patcher)
        return g_kiv_hooks.jpatcher_get_toppatcher(patcher);
    if (object_classname(x) == gensym("jpatcher"))
        return g_kiv_hooks.jpatcher_get_toppatcher(x);
    return nullptr;
}

object *object_top_patcher_with_fallback(object *x)
{
    if (object *top = object_top_patcher(x))
        return top;
    kivclass *c = class_of(x);
    if (!c || c->tiny || !x->outlets || !x->outlets->connections)
        return nullptr;
    object *r = x->outlets->connections->target;
    if (is_inlet(r))
        r = reinterpret_cast<inlet *>(r)->owner;
    else if (is_outlet(r))
        r = reinterpret_cast<outlet *>(r)->owner;
    return object_top_patcher(r);
}

void object_patcher_disableoutlets(object *x)
{
    object *top = object_top_patcher_with_fallback(x);
    char *flag = disabled_flag(top);
    if (!flag || *flag)
        return;
    *flag = 1;
    overflow_count().fetch_add(1);
    error_listener_new(top, x);
}

// ------------------------------------------------------------ shortcuts

outlet *outlet_new(void *x, const char *type)
{
    return c_outlet_new(static_cast<object *>(x), type ? gensym(type) : nullptr);
}

outlet *bangout(void *x)
{
    return c_outlet_new(static_cast<object *>(x), ps_bang);
}

outlet *intout(void *x)
{
    return c_outlet_new(static_cast<object *>(x), ps_int);
}

outlet *floatout(void *x)
{
    return c_outlet_new(static_cast<object *>(x), ps_float);
}

outlet *listout(void *x)
{
    return c_outlet_new(static_cast<object *>(x), ps_list);
}

} // extern "C"

namespace kiv {

void outlet_freelisteners()
{
    for (;;) {
        error_listener *x = nullptr;
        {
            std::lock_guard<std::mutex> hold(s_listeners_lock);
            if (s_listeners.empty())
                return;
            x = s_listeners.back();
        }
        freeobject(&x->ob);   // takes itself off the list
    }
}

static long place_now(outlet *x, object *receiver, outlet_compare_fn cmp, void *ctx)
{
    if (!is_outlet(x) || !cmp)
        return KIV_ERR_INVALID_PTR;
    kiv_critical region = owner_region(x);
    critical_enter(region);
    dll *moved = find_connection(x, receiver);
    if (!moved) {
        critical_exit(region);
        return KIV_ERR_GENERIC;
    }
    // Where it goes: after the connections that go before it, which come
    // first among the others (they stand in order), found by a binary
    // search. An outlet with an index searches it in place; a short list
    // is gathered first.
    dll *before = nullptr, *after = nullptr;
    const bool indexed = with_fan(x, false, [&](FanIndex &f) {
        auto &r = f.reversed;
        auto self = r.end() - 1;
        if (*self != moved) {
            r.erase(std::find(r.begin(), r.end(), moved));
            r.push_back(moved);
            self = r.end() - 1;
        }
        // Reversed, the connections that go before it are the last ones.
        auto at = std::partition_point(r.begin(), self,
                                       [&](dll *p) { return cmp(ctx, moved, p) <= 0; });
        before = at == r.begin() ? nullptr : *(at - 1);
        after = at == self ? nullptr : *at;
        std::rotate(at, self, r.end());
    });
    if (!indexed) {
        static thread_local std::vector<dll *> placed;
        placed.clear();
        for (dll *n = x->connections; n; n = n->next) {
            if (n != moved)
                placed.push_back(n);
        }
        auto at = std::partition_point(placed.begin(), placed.end(),
                                       [&](dll *p) { return cmp(ctx, moved, p) > 0; });
        before = at == placed.end() ? nullptr : *at;
        after = at == placed.begin() ? nullptr : *(at - 1);
    }
    // Only the moved node and its old and new neighbours are touched.
    if (moved->prev)
        moved->prev->next = moved->next;
    else
        x->connections = moved->next;
    if (moved->next)
        moved->next->prev = moved->prev;
    moved->prev = after;
    moved->next = before;
    if (after)
        after->next = moved;
    else
        x->connections = moved;
    if (before)
        before->prev = moved;
    clear_cache(x);
    critical_exit(region);
    return 0;
}

long outlet_place(outlet *x, object *receiver, outlet_compare_fn cmp, void *ctx)
{
    return change_connections(x, [&] { return place_now(x, receiver, cmp, ctx); });
}

} // namespace kiv
