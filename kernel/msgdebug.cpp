// The message-debug stack: per-thread stacks of message nodes, the trace
// loop with stepping and automatic steps, and trace mode.
#include "kernel/msgdebug.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/connection.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systime.h"

extern "C" {
// Records the chain of messages sent through outlets and can halt it for stepping. One send is a
// push by message_debug_push_outlet, a target filled in by message_debug_outlet_target for the
// connection being served, and a pop by message_debug_pop_outlet. The middle call may enter
// msg_stack_traceloop, which runs the application's event loop in place until msg_debug_step ends
// it. Every thread has its own stack, cached in t_stack, while these trace and stepping flags are
// shared by the whole process. Clients are notified when the chain changes and read the nodes
// through their methods and attributes.
long g_kiv_trace = 0;
long g_kiv_tracewait = 0;
long g_msg_debug_intraceloop = 0;
long g_msg_debug_stepping = 0;
long g_msg_debug_ignorebreaks = 0;
long g_msg_debug_autostep = 0;
long g_msg_debug_wantabort = 0;
}

namespace {

// Node attributes are read-only to code and users alike.
constexpr long kNodeAttrFlags = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;

// Atoms a statistics record keeps.
constexpr long kStatsMaxArgs = 4;

// Set by init_classes. A class that could not be made stays null, and its constructor then answers
// null.
kivclass *s_stack_class = nullptr;
kivclass *s_node_class = nullptr;
kivclass *s_stats_class = nullptr;
std::once_flag s_init_once;

// Guards s_table only; the links inside a stack have the stack's own mutex.
std::mutex s_table_mutex;
std::unordered_map<kiv_thread, msg_stack *> *s_table = nullptr;
thread_local msg_stack *t_stack = nullptr;

// The trace loop's polling element, the time of the next automatic step
// (systime_ms) and whether this run of the loop was already asked to end.
kiv_sysqelem *s_pollelement = nullptr;
// Taken from a 32-bit millisecond clock that wraps, so it must be compared by signed difference.
uint32_t s_nextautostep = 0;
bool s_quitasked = false;

// A record of one object and message. It owns obj, which is freed with the record, and keeps the
// atoms in place, so atoms past kStatsMaxArgs are dropped.
struct msg_stack_stats {
    object ob;
    object *obj;
    symbol *selector;
    long count;
    atom args[kStatsMaxArgs];
};

// Works as the reverse of &st->ob, which needs ob to be the first member. Null stays null.
msg_stack *stack_of(object *x)
{
    return reinterpret_cast<msg_stack *>(x);
}

msg_stack_node *node_of(object *x)
{
    return reinterpret_cast<msg_stack_node *>(x);
}

symbol *none_symbol()
{
    // A function-local static is looked up once, at the first call, also when several threads
    // arrive together.
    static symbol *s = gensym("<none>");
    return s;
}

symbol *stack_namespace()
{
    static symbol *s = gensym("stack");
    return s;
}

symbol *modified()
{
    static symbol *s = gensym("modified");
    return s;
}

void notify_clients(msg_stack *st)
{
    // Without clients the notification is skipped, which keeps sends cheap when nobody is
    // watching.
    if (st->clients > 0)
        object_notify(&st->ob, modified(), nullptr);
}

symbol *class_name_of(object *x)
{
    kivclass *c = kiv::object_header_alive(x) ? kiv::class_of(x) : nullptr;
    return c && c->name ? c->name : none_symbol();
}

// The patcher an object lives in: its "#P" entry, else its "patcher"
// attribute.
object *patcher_of(object *x)
{
    if (!kiv::object_header_alive(x))
        return nullptr;
    object *p = nullptr;
    if (object_obex_lookup(x, gensym("#P"), &p) == KIV_ERR_NONE && p)
        return p;
    // The attribute is looked up before its value is read, since not every object has one.
    if (!object_attr_get(x, gensym("patcher")))
        return nullptr;
    return static_cast<object *>(object_attr_getobj(x, gensym("patcher")));
}

// The count-and-array convention for n atoms: the caller's array (at most
// *ac atoms) when both are given, else a new one. The number of atoms to
// write, or -1 when memory fails.
long out_array(long *ac, atom **av, long n)
{
    // With room for 2 atoms and n = 5, two are written to the caller's array; with *ac 0, a new
    // array of 5 is made.
    if (*ac > 0 && *av)
        return std::min(*ac, n);
    *av = static_cast<atom *>(sysmem_newptr(std::max(n, 1L) * static_cast<long>(sizeof(atom))));
    // At least one atom is requested even for n = 0, so null here means that memory failed.
    return *av ? n : -1;
}

kiv_err out_symbol(long *ac, atom **av, symbol *s)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    long n = out_array(ac, av, 1);
    if (n < 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setsym(*av, s);
    *ac = 1;
    return KIV_ERR_NONE;
}

// ---------------------------------------------------- node attributes

kiv_err node_getclasssym(object *x, object *, long *ac, atom **av)
{
    // The destination is null from the push until the target is filled in.
    object *dst = node_of(x)->destination;
    return out_symbol(ac, av, dst ? class_name_of(dst) : none_symbol());
}

kiv_err node_getsenderclasssym(object *x, object *, long *ac, atom **av)
{
    object *src = node_of(x)->source;
    return out_symbol(ac, av, src ? class_name_of(src) : none_symbol());
}

kiv_err node_getpatchersym(object *x, object *, long *ac, atom **av)
{
    object *p = patcher_of(node_of(x)->destination);
    symbol *name = p ? object_attr_getsym(p, gensym("name")) : nullptr;
    return out_symbol(ac, av, name ? name : none_symbol());
}

kiv_err node_getbreakpoint(object *x, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    // The count can be ignored beyond the failure test, because with n = 1 it is 1 in either case.
    if (out_array(ac, av, 1) < 0)
        return KIV_ERR_OUT_OF_MEM;
    // The type of the answer varies: an integer once msg_stack_node_hilite has stored a
    // watchpoint, a symbol while it is 0.
    long wp = node_of(x)->watchpoint;
    if (wp)
        atom_setlong(*av, wp);
    else
        atom_setsym(*av, gensym(""));
    *ac = 1;
    return KIV_ERR_NONE;
}

kiv_err node_getarguments(object *x, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    msg_stack_node *n = node_of(x);
    long count = out_array(ac, av, n->count);
    if (count < 0)
        return KIV_ERR_OUT_OF_MEM;
    // count may be smaller than n->count when the caller brought a short array.
    std::copy(n->arguments, n->arguments + count, *av);
    *ac = count;
    return KIV_ERR_NONE;
}

void add_node_attr(kivclass *c, const char *name, symbol *type, method getter, long offset,
                   const char *label)
{
    // With a getter the value is computed on request; without one it is read straight from the
    // node at offset, as for messagesym.
    object *a = getter ? attribute_new(name, type, kNodeAttrFlags, getter, nullptr)
                       : attr_offset_new(name, type, kNodeAttrFlags, nullptr, nullptr, offset);
    if (!a)
        return;
    class_addattr(c, a);
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s",
                              g_kiv_hooks.gensym_tr(label));
}

// --------------------------------------------------------- classes

void stack_free_method(object *x)
{
    msg_stack_free(x);
}

void stats_free_method(object *x)
{
    msg_stack_stats_free(x);
}

void init_classes()
{
    // No constructor is given, because the instances are made by object_alloc in the functions
    // below. The static pointer is set last, after the class is complete and registered.
    kivclass *c = class_new("msg_stack", nullptr, kiv::as_method(stack_free_method),
                            sizeof(msg_stack), nullptr, A_CANT, 0);
    if (c) {
        class_addmethod(c, kiv::as_method(msg_stack_getstackbase), "getstackbase", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_getstacktop), "getstacktop", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_addclient), "addclient", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_removeclient), "removeclient", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_stack_class = c;
    }

    c = class_new("msg_stack_node", nullptr, kiv::as_method(msg_stack_node_free),
                  sizeof(msg_stack_node), nullptr, A_CANT, 0);
    // Each class stands alone: if one cannot be made, the others still are.
    if (c) {
        class_addmethod(c, kiv::as_method(msg_stack_node_getsize), "getsize", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_node_getindex), "getindex", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_node_getsrc), "getsrc", A_CANT, 0);
        class_addmethod(c, kiv::as_method(msg_stack_node_getdst), "getdst", A_CANT, 0);
        symbol *sym = gensym("symbol");
        add_node_attr(c, "classsym", sym, kiv::as_method(node_getclasssym), 0, "Target Class");
        add_node_attr(c, "messagesym", sym, nullptr, offsetof(msg_stack_node, selector),
                      "Message Name");
        add_node_attr(c, "arguments", gensym("atom"), kiv::as_method(node_getarguments), 0,
                      "Message Arguments");
        add_node_attr(c, "patchersym", sym, kiv::as_method(node_getpatchersym), 0,
                      "Patcher Name");
        add_node_attr(c, "breakpoint", sym, kiv::as_method(node_getbreakpoint), 0,
                      "Watchpoint Number");
        add_node_attr(c, "senderclasssym", sym, kiv::as_method(node_getsenderclasssym), 0,
                      "Sender Class");
        class_register(gensym("nobox"), c);
        s_node_class = c;
    }

    c = class_new("msg_stack_stats", nullptr, kiv::as_method(stats_free_method),
                  sizeof(msg_stack_stats), nullptr, A_CANT, 0);
    if (c) {
        class_register(gensym("nobox"), c);
        s_stats_class = c;
    }

    {
        // Runs before the first stack is stored, since msg_stack_current calls msg_stack_init
        // first. Being on the heap, the map is not destroyed at process exit while threads may
        // still use it.
        std::lock_guard lock(s_table_mutex);
        s_table = new std::unordered_map<kiv_thread, msg_stack *>;
    }
    // Binds the function's address to a symbol, so that it can be reached by name without linking
    // to it.
    gensym("__MSG_STACK_CURRENT__")->thing = reinterpret_cast<void *>(msg_stack_current);
}

void poll_element(void *, kiv_sysqelem *)
{
    msg_debug_pollautostep();
}

} // namespace

extern "C" {

// ------------------------------------------------------------ start-up

void msg_stack_init(void)
{
    // Threads that arrive together wait until the classes are complete.
    std::call_once(s_init_once, init_classes);
}

object *msg_stack_new(void)
{
    msg_stack_init();
    if (!s_stack_class)
        return nullptr;
    auto *st = reinterpret_cast<msg_stack *>(object_alloc(s_stack_class));
    if (!st)
        return nullptr;
    if (systhread_mutex_new(&st->mutex, SYSTHREAD_MUTEX_NORMAL) != 0) {
        freeobject(st);
        return nullptr;
    }
    // The stack belongs to the thread that makes it; this is also its key in s_table.
    st->thread = systhread_self();
    return &st->ob;
}

void msg_stack_free(object *stack)
{
    msg_stack *st = stack_of(stack);
    // Popping must come before the mutex is freed, because msg_stack_pop locks it for every node.
    while (st->top)
        msg_stack_pop(stack);
    // A stack whose mutex could not be made has none to free.
    if (st->mutex) {
        systhread_mutex_free(st->mutex);
        st->mutex = nullptr;
    }
}

object *msg_stack_current(void)
{
    // After a thread's first call this path needs no lock.
    if (t_stack)
        return &t_stack->ob;
    msg_stack_init();
    object *x = msg_stack_new();
    if (!x)
        return nullptr;
    msg_stack *st = stack_of(x);
    {
        std::lock_guard lock(s_table_mutex);
        // An entry left under the same thread id is replaced.
        if (s_table)
            (*s_table)[st->thread] = st;
    }
    object_register(stack_namespace(), symbol_unique(), x);
    t_stack = st;
    return x;
}

// ------------------------------------------------------------- pushing

object *msg_stack_node_new(object *destination, symbol *s, long ac, atom *av)
{
    msg_stack_init();
    if (!s_node_class)
        return nullptr;
    auto *n = reinterpret_cast<msg_stack_node *>(object_alloc(s_node_class));
    if (!n)
        return nullptr;
    // A negative count or a null array gives 0 atoms, and a count above MSG_STACK_NODE_MAX_ARGS is
    // cut to it.
    long count = av ? std::clamp(ac, 0L, static_cast<long>(MSG_STACK_NODE_MAX_ARGS)) : 0;
    if (count > 0) {
        n->arguments = static_cast<atom *>(sysmem_newptr(count * static_cast<long>(sizeof(atom))));
        if (!n->arguments) {
            freeobject(n);
            return nullptr;
        }
        // The node keeps its own copy, so it does not depend on the sender's array staying valid.
        std::copy(av, av + count, n->arguments);
    }
    n->count = count;
    n->selector = s;
    n->destination = destination;
    return &n->ob;
}

// Frees only the copied atoms; source and destination are borrowed and stay untouched.
void msg_stack_node_free(object *node)
{
    msg_stack_node *n = node_of(node);
    sysmem_freeptr(n->arguments);
    n->arguments = nullptr;
    n->count = 0;
}

object *msg_stack_push(object *stack, object *destination, symbol *s, long ac, atom *av)
{
    msg_stack *st = stack_of(stack);
    if (!st)
        return nullptr;
    object *x = msg_stack_node_new(destination, s, ac, av);
    if (!x)
        return nullptr;
    // Nodes are registered only while somebody listens, and outside the mutex. Nodes pushed before
    // a client was added stay unregistered.
    if (st->clients > 0)
        object_register(stack_namespace(), symbol_unique(), x);
    msg_stack_node *n = node_of(x);
    // Links, both ends and depth change together under the lock. After pushing A and then B,
    // bottom is A, top is B, A->above is B, B->below is A and depth is 2.
    systhread_mutex_lock(st->mutex);
    n->below = st->top;
    if (st->top)
        st->top->above = n;
    else
        st->bottom = n;
    st->top = n;
    st->depth++;
    systhread_mutex_unlock(st->mutex);
    return x;
}

long msg_stack_pop(object *stack)
{
    msg_stack *st = stack_of(stack);
    if (!st)
        return 0;
    systhread_mutex_lock(st->mutex);
    msg_stack_node *n = st->top;
    // Popping an empty stack does nothing. When the last node goes, both ends become null.
    if (n) {
        st->top = n->below;
        if (st->top)
            st->top->above = nullptr;
        else
            st->bottom = nullptr;
        st->depth--;
    }
    systhread_mutex_unlock(st->mutex);
    // Freed outside the mutex: unregistering and "willfree" take locks of
    // their own and call clients.
    if (n)
        freeobject(n);
    return 0;
}

object *msg_stack_getstackbase(object *stack)
{
    msg_stack *st = stack_of(stack);
    if (!st)
        return nullptr;
    systhread_mutex_lock(st->mutex);
    msg_stack_node *n = st->bottom;
    systhread_mutex_unlock(st->mutex);
    // The lock covers only the reading of the pointer: the node still belongs to the stack and is
    // gone once it is popped.
    return n ? &n->ob : nullptr;
}

object *msg_stack_getstacktop(object *stack)
{
    msg_stack *st = stack_of(stack);
    if (!st)
        return nullptr;
    systhread_mutex_lock(st->mutex);
    msg_stack_node *n = st->top;
    systhread_mutex_unlock(st->mutex);
    return n ? &n->ob : nullptr;
}

long msg_stack_addclient(object *stack)
{
    // Calls must be paired with msg_stack_removeclient, because this count decides whether nodes
    // are registered and changes notified.
    if (stack)
        stack_of(stack)->clients++;
    return 0;
}

long msg_stack_removeclient(object *stack)
{
    if (stack)
        stack_of(stack)->clients--;
    return 0;
}

// ---------------------------------------------------- what outlets call

long outlet_ordinal(void *o)
{
    auto *x = static_cast<outlet *>(o);
    // 0 is also the ordinal of the first outlet, so the result does not tell a missing outlet from
    // that one.
    if (!x || !kiv::object_header_alive(x->owner))
        return 0;
    long i = 0;
    for (outlet *p = x->owner->outlets; p; p = p->next, ++i) {
        if (p == x)
            return i;
    }
    return 0;
}

long message_debug_push_outlet(object *stack, void *o, symbol *s, long ac, atom *av)
{
    // The destination is left null, since one outlet can feed several connections;
    // message_debug_outlet_target writes it for the one being served.
    object *x = msg_stack_push(stack, nullptr, s, ac, av);
    if (x && o) {
        node_of(x)->source = static_cast<outlet *>(o)->owner;
        node_of(x)->outletnum = outlet_ordinal(o);
    }
    return 0;
}

long message_debug_outlet_target(object *stack, void *, void *connection)
{
    msg_stack *st = stack_of(stack);
    auto *c = static_cast<dll *>(connection);
    if (!st || !c)
        return 0;
    if (msg_stack_node *top = st->top) {
        object *target = c->target;
        long inletnum = 0;
        // A connection may end at an inlet object rather than at the receiver. The node then
        // stores the inlet's owner and the position: a target equal to inlet_nth(owner, 2) gives
        // inletnum 2. The search starts at 1, and 0 remains if nothing matches.
        if (kiv::is_inlet(target)) {
            object *owner = reinterpret_cast<inlet *>(target)->owner;
            long count = inlet_count(owner);
            for (long i = 1; i < count; ++i) {
                if (inlet_nth(owner, i) == target) {
                    inletnum = i;
                    break;
                }
            }
            target = owner;
        }
        top->destination = target;
        top->inletnum = inletnum;
    }
    // Sent before a possible halt, so that clients already show the new target while the loop
    // below is running.
    notify_clients(st);
    // Stepping halts at every connection, even while breaks are ignored; otherwise only a
    // connection flagged with a break halts.
    if (((c->flags & DLL_FLAG_BREAK) && !g_msg_debug_ignorebreaks) || g_msg_debug_stepping)
        msg_stack_traceloop(stack);
    notify_clients(st);
    return 0;
}

long message_debug_pop_outlet(object *stack, void *)
{
    msg_stack *st = stack_of(stack);
    if (!st)
        return 0;
    msg_stack_pop(stack);
    notify_clients(st);
    // Inner sends leave the flags alone. Only when the outermost message is popped are stepping
    // and abort reset, so they last for one chain.
    if (st->depth > 0)
        return 0;
    g_msg_debug_stepping = 0;
    g_msg_debug_wantabort = 0;
    if (g_msg_debug_ignorebreaks && g_kiv_trace) {
        // Trace mode was turned off while stepping; it ends now that the
        // chain has unwound, menu check mark included.
        g_kiv_trace = 0;
        g_msg_debug_ignorebreaks = 0;
        g_kiv_hooks.traceenable_setcheck(0);
        g_kiv_hooks.wiretap_redraw();
        g_kiv_hooks.kiv_unlockoverdrive(0);
    }
    return 0;
}

// ------------------------------------------------------ the trace loop

void msg_stack_traceloop(object *stack)
{
    msg_stack *st = stack_of(stack);
    auto *poll = static_cast<kiv_sysqelem *>(object_new(
        gensym("nobox"), gensym("sysqelem"), nullptr, kiv::as_method(poll_element), nullptr, nullptr));
    // Kept globally so that msg_debug_pollautostep can set the element again from inside the loop.
    s_pollelement = poll;
    if (poll)
        sysqelem_set(poll);
    g_kiv_hooks.showdebugger(0, 1);
    g_msg_debug_stepping = 1;
    g_msg_debug_intraceloop = 1;
    // Lets this run accept one step; msg_debug_step sets it again.
    s_quitasked = false;
    if (st)
        notify_clients(st);
    // The cord is kept so that its pulsing can be stopped after the loop. It is null when the
    // message has no patcher or no cord was found.
    object *cord = st && st->top ? msg_stack_node_hilite(&st->top->ob) : nullptr;
    // The first automatic step waits a full interval from the halt.
    if (g_msg_debug_autostep)
        s_nextautostep = systime_ms() + MSG_DEBUG_AUTOSTEP_INTERVAL;

    // The halted message waits in this call. It returns after msg_debug_step calls
    // kivapplication_quit, or when the application itself is quitting.
    g_kiv_hooks.kivapplication_run();

    // On a real quit the chain is marked for abort and the cord is not sent another message.
    if (g_kiv_hooks.kivapplication_quitting()) {
        g_msg_debug_stepping = 0;
        g_msg_debug_wantabort = 1;
    } else if (cord) {
        object_method(cord, gensym("pulsate"), reinterpret_cast<void *>(0));
    }
    g_msg_debug_intraceloop = 0;
    // Cleared before the element is freed, so that a poll cannot set a freed element.
    s_pollelement = nullptr;
    if (poll)
        freeobject(poll);
    g_kiv_hooks.kivapplication_triggerscheddequeue();
}

void msg_debug_step(void)
{
    // One step ends one loop: further steps before it has returned (an
    // automatic step polled again in the same pass, a second click) would
    // end the loops around it.
    if (!g_msg_debug_intraceloop || s_quitasked)
        return;
    s_quitasked = true;
    g_kiv_hooks.kivapplication_quit();
}

void msg_debug_autocontinue(void)
{
    if (!g_msg_debug_stepping || !g_msg_debug_intraceloop)
        return;
    // Both flags change before the step, because the step lets the chain run on: with stepping off
    // and breaks ignored, message_debug_outlet_target does not halt it again.
    g_msg_debug_stepping = 0;
    g_msg_debug_ignorebreaks = 1;
    msg_debug_step();
}

long msg_debug_canstep(void)
{
    // Both are needed: stepping stays set between two halts, while the loop flag is set only
    // during one.
    return g_msg_debug_stepping && g_msg_debug_intraceloop ? 1 : 0;
}

long msg_debug_canpause(void)
{
    // Counts the calling thread's stack only.
    return g_kiv_trace && msg_stack_objectcount() > 0 ? 1 : 0;
}

long msg_debug_intraceloop(void)
{
    return g_msg_debug_intraceloop;
}

void msg_debug_pollautostep(void)
{
    // The signed difference survives the wrap of the clock: with the next step at 5 and the time
    // at 0xFFFFFFFE it is -7, so the step waits, where a plain comparison would fire at once.
    if (g_msg_debug_autostep &&
        static_cast<int32_t>(systime_ms() - s_nextautostep) >= 0)
        msg_debug_step();
    // Setting the element again on each poll keeps the polling going until the loop clears
    // s_pollelement.
    if (s_pollelement)
        sysqelem_set(s_pollelement);
}

void trace_enable(long flag)
{
    bool on = flag != 0;
    // Asking for the state already in force does nothing, which keeps the overdrive lock and
    // unlock calls in pairs.
    if (on == (g_kiv_trace != 0))
        return;
    if (on)
        g_kiv_hooks.kiv_lockoverdrive(0);
    g_kiv_tracewait = 0;
    // While a message is halted, trace mode is not switched off here. The chain is released first
    // and g_kiv_trace stays 1 until message_debug_pop_outlet sees depth 0 and completes the
    // switch, unlocking overdrive there.
    if (!on && g_msg_debug_stepping && g_msg_debug_intraceloop) {
        msg_debug_autocontinue();
        return;
    }
    g_kiv_trace = on ? 1 : 0;
    g_kiv_hooks.traceenable_setcheck(g_kiv_trace);
    g_kiv_hooks.wiretap_redraw();
    if (!on)
        g_kiv_hooks.kiv_unlockoverdrive(0);
}

// --------------------------------------------------------------- nodes

long msg_stack_node_getsize(object *node)
{
    // Counts from the given node upward, itself included: the base of a stack of 3 gives 3, its
    // top gives 1, null gives 0.
    long n = 0;
    for (msg_stack_node *p = node_of(node); p; p = p->above)
        ++n;
    return n;
}

object *msg_stack_node_getindex(object *node, long index)
{
    if (index < 0)
        return nullptr;
    // Index 0 is the node itself. From the base of a stack of 3, index 2 is the top and index 3
    // gives null.
    msg_stack_node *p = node_of(node);
    for (; p && index > 0; --index)
        p = p->above;
    return p ? &p->ob : nullptr;
}

object *msg_stack_node_getsrc(object *node)
{
    return node ? node_of(node)->source : nullptr;
}

object *msg_stack_node_getdst(object *node)
{
    return node ? node_of(node)->destination : nullptr;
}

object *msg_stack_node_hilite(object *node)
{
    msg_stack_node *n = node_of(node);
    if (!n)
        return nullptr;
    object *patcher = patcher_of(n->destination);
    if (!patcher)
        return nullptr;
    // The patcher finds the cord from both ends and their numbers; the numbers are widened to
    // pointer size for the untyped call.
    auto *cord = static_cast<object *>(
        object_method(patcher, gensym("linefromobjects"), n->source, n->destination,
                      reinterpret_cast<void *>(n->outletnum), reinterpret_cast<void *>(n->inletnum)));
    if (!cord)
        return nullptr;
    g_kiv_hooks.object_reveal(n->source, 1);
    object_method(cord, gensym("pulsate"), reinterpret_cast<void *>(1));
    // A cord with a watchpoint attached leaves its id in the node, which is where
    // node_getbreakpoint reads it.
    if (object_attr_get(cord, gensym("wiretap"))) {
        if (auto *wp = static_cast<object *>(object_attr_getobj(cord, gensym("wiretap"))))
            n->watchpoint = static_cast<long>(object_attr_getlong(wp, gensym("id")));
    }
    return cord;
}

// ----------------------------------------- the calling thread's stack

long msg_stack_contains_object(object *x)
{
    // Reads the cached pointer rather than calling msg_stack_current, so that a mere query does
    // not create a stack.
    msg_stack *st = t_stack;
    if (!st || !x)
        return 0;
    long found = 0;
    systhread_mutex_lock(st->mutex);
    // The sender is compared for the bottom node only; in the nodes above it just the destinations
    // count.
    if (st->bottom && st->bottom->source == x)
        found = 1;
    for (msg_stack_node *p = st->bottom; p && !found; p = p->above) {
        if (p->destination == x)
            found = 1;
    }
    systhread_mutex_unlock(st->mutex);
    return found;
}

long msg_stack_objectcount(void)
{
    return t_stack ? t_stack->depth : 0;
}

// ------------------------------------------------- statistics records

object *msg_stack_stats_new(object *obj, symbol *s, long ac, atom *av)
{
    msg_stack_init();
    if (!s_stats_class)
        return nullptr;
    auto *x = reinterpret_cast<msg_stack_stats *>(object_alloc(s_stats_class));
    if (!x)
        return nullptr;
    x->obj = obj;
    x->selector = s;
    // A null array gives count 0, which makes the copy below an empty range.
    x->count = av ? std::clamp(ac, 0L, kStatsMaxArgs) : 0;
    std::copy(av, av + x->count, x->args);
    return &x->ob;
}

void msg_stack_stats_free(object *stats)
{
    auto *x = reinterpret_cast<msg_stack_stats *>(stats);
    // The record owns its object, but one that was already freed elsewhere is left alone.
    if (kiv::object_header_alive(x->obj))
        object_free(x->obj);
    x->obj = nullptr;
}

} // extern "C"
